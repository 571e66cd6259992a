// PKCS#12 key derivation and password-based decryption.
#include "FyraP12.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "FyraDes.h"
#include "FyraDigest.h"

namespace {

// Digest length and block length of SHA-1 in octets.
constexpr int32_t kU = 20, kV = 64;

// Relaxed order is enough, as the bound stands alone and no other data is published through it.
std::atomic<int32_t> maxIterations{Fyra_P12_DEFAULT_MAX_ITERATIONS};

// src repeated to the next multiple of 64 octets of its length.
void appendRepeated(std::vector<uint8_t>& to, const uint8_t* src, int32_t len) {
  // An empty salt or password adds nothing to the buffer, not a block of zeros.
  if (len <= 0) return;
  // Rounds up to whole blocks: 8 octets of salt fill 64, and 65 would fill 128.
  const int32_t n = kV * ((len + kV - 1) / kV);
  for (int32_t i = 0; i < n; ++i) to.push_back(src[i % len]);
}

void sha1(const uint8_t* data, size_t len, uint8_t* out) {
  Fyra_sha(0, data, static_cast<int32_t>(len), out);
}

}  // namespace

extern "C" {

int32_t Fyra_p12_setMaxIterations(int32_t max) {
  return maxIterations.exchange(max >= 1 ? max : int32_t{Fyra_P12_DEFAULT_MAX_ITERATIONS},
                                std::memory_order_relaxed);
}

int32_t Fyra_p12_maxIterations(void) { return maxIterations.load(std::memory_order_relaxed); }

void p12_deriveKey(uint8_t* out, int32_t n, int32_t iterations, int32_t id, const uint8_t* password,
                   int32_t passwordLen, const uint8_t* salt, int32_t saltLen, const uint8_t* data,
                   int32_t dataLen) {
  // The MAC key is 20 octets whatever n was passed, and out then receives a 20-octet HMAC.
  if (id == Fyra_P12_MAC) n = kU;
  if (n <= 0) return;
  // D || I, I = S || P.
  std::vector<uint8_t> buf(kV, static_cast<uint8_t>(id));
  appendRepeated(buf, salt, saltLen);
  appendRepeated(buf, password, passwordLen);
  uint8_t* I = buf.data() + kV;
  const size_t iLen = buf.size() - kV;
  std::vector<uint8_t> key(static_cast<size_t>(n));
  uint8_t A[kU];
  // One round yields 20 octets, so a 24-octet key takes two rounds and uses 4 octets of the
  // second.
  for (int32_t done = 0; done < n; done += kU) {
    sha1(buf.data(), buf.size(), A);
    // The hash above is the first iteration, hence the start at 1: a count of 1000 adds 999 more.
    for (int32_t k = 1; k < iterations; ++k) sha1(A, kU, A);
    std::memcpy(key.data() + done, A, static_cast<size_t>(n - done < kU ? n - done : kU));
    // The last round needs no new I, so the update below is skipped.
    if (done + kU >= n) break;
    uint8_t B[kV];
    for (int32_t i = 0; i < kV; ++i) B[i] = A[i % kU];
    for (size_t j = iLen; j >= kV; j -= kV) {
      uint8_t* Ij = I + j - kV;
      // Starting the carry at 1 supplies the + 1. An octet FF plus 01 plus carry 1 is 0x101: 01 is
      // stored and 1 carried on.
      unsigned carry = 1;
      for (int32_t i = kV - 1; i >= 0; --i) {
        carry += static_cast<unsigned>(Ij[i]) + B[i];
        Ij[i] = static_cast<uint8_t>(carry);
        carry >>= 8;
      }
    }
  }
  if (id != Fyra_P12_MAC) {
    std::memcpy(out, key.data(), static_cast<size_t>(n));
    return;
  }
  // HMAC by hand: the 20-octet key is padded with zeros to a block, XORed with 0x36 ahead of the
  // data, then with 0x5C ahead of the inner digest.
  std::vector<uint8_t> msg(kV);
  for (int32_t i = 0; i < kV; ++i) msg[i] = static_cast<uint8_t>((i < kU ? key[i] : 0) ^ 0x36);
  if (dataLen > 0) msg.insert(msg.end(), data, data + dataLen);
  uint8_t inner[kU];
  sha1(msg.data(), msg.size(), inner);
  uint8_t outer[kV + kU];
  for (int32_t i = 0; i < kV; ++i) outer[i] = static_cast<uint8_t>((i < kU ? key[i] : 0) ^ 0x5C);
  std::memcpy(outer + kV, inner, kU);
  sha1(outer, sizeof outer, out);
  std::memset(key.data(), 0, key.size());
}

int32_t p12_pbeDecrypt(Fyra_obj context, int32_t* algorithmIndex, const uint8_t* oid,
                       int32_t iterations, uint8_t* data, int32_t dataLen, const uint8_t* salt,
                       int32_t saltLen, const uint8_t* password, int32_t passwordLen) {
  // 1.2.840.113549.1.12.1.n
  static const uint8_t kFamily[] = {0x06, 0x0a, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                    0x0d, 0x01, 0x0c, 0x01};
  int32_t index = -1;
  // The 0x0a in the prefix gives ten content octets, so octet 11 is the last of the element. It is
  // read only after the prefix has matched.
  if (oid != nullptr && std::memcmp(oid, kFamily, sizeof kFamily) == 0 && oid[11] >= 1 &&
      oid[11] <= 6)
    index = oid[11] - 1;
  // Stored before the scheme is judged, so the caller learns the index of a refused scheme too.
  if (algorithmIndex != nullptr) *algorithmIndex = index;
  if (index != 2 && index != 3) return Fyra_ERR_UNKNOWN_ALGORITHM;
  if (data == nullptr || dataLen < 0) return Fyra_ERR_BAD_ARGUMENT;
  // Must precede the derivations, whose cost grows with the count: a 24-octet key and its IV take
  // three times that many hashes.
  if (iterations > Fyra_p12_maxIterations()) return Fyra_ERR_RANGE;
  // Three-key triple DES takes 24 octets, two-key 16.
  const int32_t keyLen = index == 2 ? 24 : 16;
  uint8_t key[24], iv[8];
  p12_deriveKey(key, keyLen, iterations, Fyra_P12_KEY, password, passwordLen, salt, saltLen,
                nullptr, 0);
  // Password and salt are the same as for the key; the id octets alone make the IV differ.
  p12_deriveKey(iv, 8, iterations, Fyra_P12_IV, password, passwordLen, salt, saltLen, nullptr, 0);
  Fyra_obj des = 0;
  int32_t r = Fyra_desKey(&des, context, 0, key, keyLen);
  // Cleared before the result is tested, so the error path leaves no key on the stack either.
  std::memset(key, 0, sizeof key);
  if (r < 0) return r;
  r = Fyra_des(des, 1, iv, data, data, dataLen);
  Fyra_dispose(&des);
  if (r < 0) return r;
  // Without this test an empty input would read the octet before the buffer.
  if (dataLen == 0) return Fyra_ERR_INCONSISTENT;
  // The last octet tells how many to drop, 1 to 8: 16 octets ending in 3 leave 13.
  const uint8_t pad = data[dataLen - 1];
  if (pad == 0 || pad > 8) return Fyra_ERR_INCONSISTENT;
  return dataLen - pad;
}

}  // extern "C"
