// Signing and encryption under session keys.
//
// A signature is HMAC-SHA-256 keyed with the key's value over the data (or
// the buffers in order), 32 bytes. Encryption (AES keys only) is
// encrypt-then-MAC: a random 16-byte IV, the data padded to whole blocks
// (PKCS#7) in CBC mode under the key's value, then HMAC-SHA-256 over IV and
// ciphertext under a MAC key derived from the key's value.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FyraAes.h"
#include "FyraDigest.h"
#include "FyraHmac.h"
#include "FyraObject.h"
#include "qz_sec.h"

namespace {

constexpr int32_t kMac = 32;
constexpr int32_t kBlock = 16;

// Rejects empty keys here, so the MAC and cipher code below can read key->value without checking
// it again.
bool usableKey(const sec_key_desc* key) { return key != nullptr && key->length > 0 && key->value != nullptr; }
// A zero-length buffer may carry a null pointer, and Mac::add returns before it would read one.
bool usableBuffer(const sec_buffer_desc* b) {
  return b != nullptr && b->length >= 0 && (b->length == 0 || b->value != nullptr);
}

// A running MAC that takes data of any length, carrying the part block.
class Mac {
 public:
  // The zero-length call without an output buffer yields the block size. It has to fit carry_,
  // since add stores up to one block there. A failure leaves ok_ false, which add and finish
  // check, so callers need to test only the result of finish.
  Mac(const uint8_t* key, int32_t keyLen) {
    ok_ = Fyra_hmacInit(&h_, 0, Fyra_DIGEST_SHA256, key, keyLen) == kMac;
    if (ok_) block_ = Fyra_hmac(h_, carry_, 0, nullptr);
    ok_ = ok_ && block_ > 0 && block_ <= static_cast<int32_t>(sizeof carry_);
  }
  ~Mac() { Fyra_dispose(&h_); }
  // The object owns h_ and disposes of it on destruction, so a copy would dispose of the same
  // handle twice.
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;

  // Between calls held_ stays below block_, because a carry that fills up is passed on at once.
  // With a 64-byte block, adding 10 and then 60 bytes takes 54 to fill the carry, passes that
  // block on and holds the remaining 6.
  void add(const uint8_t* p, int32_t n) {
    if (!ok_ || n <= 0) return;
    if (held_ > 0) {
      const int32_t take = n < block_ - held_ ? n : block_ - held_;
      memcpy(carry_ + held_, p, static_cast<size_t>(take));
      held_ += take;
      p += take;
      n -= take;
      if (held_ < block_) return;
      ok_ = Fyra_hmac(h_, carry_, block_, nullptr) == block_;
      held_ = 0;
    }
    // Whole blocks go to the library straight from the caller's memory; only the tail is copied.
    const int32_t whole = n / block_ * block_;
    if (whole > 0 && Fyra_hmac(h_, p, whole, nullptr) != block_) ok_ = false;
    if (n > whole) {
      memcpy(carry_, p + whole, static_cast<size_t>(n - whole));
      held_ = n - whole;
    }
  }
  // Passing an output buffer ends the MAC, with the 0 to block_ - 1 held bytes as its last input.
  // Call it once, after the last add.
  bool finish(uint8_t out[kMac]) { return ok_ && Fyra_hmac(h_, carry_, held_, out) == kMac; }

 private:
  Fyra_obj h_ = 0;
  bool ok_ = false;
  int32_t block_ = 0;
  int32_t held_ = 0;
  uint8_t carry_[128];
};

// Buffer boundaries do not enter the MAC: "ab", "c" gives the same result as "a", "bc".
bool macOver(const sec_key_desc* key, int count, const sec_buffer_desc* bufs, uint8_t out[kMac]) {
  Mac m(key->value, key->length);
  for (int i = 0; i < count; ++i) m.add(bufs[i].value, bufs[i].length);
  return m.finish(out);
}

int newItem(const uint8_t* p, int32_t n, sec_buffer_t out) {
  out->value = static_cast<unsigned char*>(malloc(static_cast<size_t>(n > 0 ? n : 1)));
  if (out->value == nullptr) return SEC_E_NOMEM;
  memcpy(out->value, p, static_cast<size_t>(n));
  out->length = n;
  return SEC_S_OK;
}

// Looks at all n bytes whatever they hold, so the running time does not tell where the first
// difference is.
bool equal(const uint8_t* a, const uint8_t* b, int32_t n) {
  unsigned char d = 0;
  for (int32_t i = 0; i < n; ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

bool aesKeyType(uint32_t type) { return type == SEC_C_KEYTYPE_AES256_MD5 || type == SEC_C_KEYTYPE_AES128_MD5; }

// The length must also match the type, so a 16-byte value labelled AES-256 is refused rather than
// used as AES-128.
bool encryptable(const sec_key_desc* key) {
  return usableKey(key) && aesKeyType(key->type) && key->length == sec_sym_key_length(key->type);
}

// The label is part of the message format: changing it makes every message encrypted earlier fail
// its MAC check. The terminating zero is left out.
bool macKey(const sec_key_desc* key, uint8_t out[kMac]) {
  static const char label[] = "qz_sec session encryption MAC";
  Mac m(key->value, key->length);
  m.add(reinterpret_cast<const uint8_t*>(label), static_cast<int32_t>(sizeof label - 1));
  return m.finish(out);
}

bool randomIv(uint8_t iv[kBlock]) {
  FILE* f = fopen("/dev/urandom", "rbe");
  if (f == nullptr) return false;
  const bool ok = fread(iv, 1, kBlock, f) == static_cast<size_t>(kBlock);
  fclose(f);
  return ok;
}

}  // namespace

extern "C" {

int sec_sign_message(const sec_key_desc* key, const sec_buffer_desc* data, sec_buffer_t sig) {
  return sec_sign_message_v(key, 1, data, sig);
}

int sec_sign_message_v(const sec_key_desc* key, int count, const sec_buffer_desc* bufs, sec_buffer_t sig) {
  if (sig == nullptr) return SEC_E_BADARG;
  // Cleared before any other check, so after a failure the caller holds an empty buffer and no
  // stale pointer.
  sig->length = 0;
  sig->value = nullptr;
  if (!usableKey(key) || count < 0 || (count > 0 && bufs == nullptr)) return SEC_E_BADARG;
  for (int i = 0; i < count; ++i)
    if (!usableBuffer(&bufs[i])) return SEC_E_BADARG;
  uint8_t m[kMac];
  if (!macOver(key, count, bufs, m)) return SEC_E_NOMEM;
  return newItem(m, kMac, sig);
}

int sec_check_typed_key(uint32_t type) { return aesKeyType(type) ? SEC_S_OK : SEC_E_BADKEYTYPE; }

int sec_encrypt_message(const sec_key_desc* key, const sec_buffer_desc* data, sec_buffer_t out) {
  if (out == nullptr) return SEC_E_BADARG;
  out->length = 0;
  out->value = nullptr;
  if (!usableBuffer(data) || !usableKey(key)) return SEC_E_BADARG;
  if (!encryptable(key)) return SEC_E_BADKEYTYPE;
  // There is always at least one byte of padding: 0 and 15 data bytes become 16, and 16 become 32.
  // The 64-bit arithmetic keeps lengths near INT32_MAX from overflowing before the check on total.
  const int64_t padded = (static_cast<int64_t>(data->length) / kBlock + 1) * kBlock;
  const int64_t total = kBlock + padded + kMac;
  if (total > INT32_MAX) return SEC_E_BADARG;
  auto* buf = static_cast<uint8_t*>(malloc(static_cast<size_t>(total)));
  if (buf == nullptr) return SEC_E_NOMEM;
  uint8_t iv[kBlock], mk[kMac];
  Fyra_obj aes = 0;
  bool ok = randomIv(iv) && macKey(key, mk) && Fyra_aesKey(&aes, 0, 0, key->value, key->length, kBlock) == 0;
  if (ok) {
    memcpy(buf, iv, kBlock);
    uint8_t* body = buf + kBlock;
    if (data->length > 0) memcpy(body, data->value, static_cast<size_t>(data->length));
    // The pad byte is its own count, 1 to 16: 15 data bytes get a single 1, 16 data bytes get
    // sixteen bytes of 16.
    const uint8_t pad = static_cast<uint8_t>(padded - data->length);
    memset(body + data->length, pad, pad);
    ok = Fyra_aes(aes, 0, iv, body, body, static_cast<int32_t>(padded)) >= 0;
  }
  Fyra_dispose(&aes);
  if (ok) {
    // Runs after the cipher, because the MAC covers the IV and the ciphertext as they are sent.
    Mac m(mk, kMac);
    m.add(buf, static_cast<int32_t>(kBlock + padded));
    ok = m.finish(buf + kBlock + padded);
  }
  memset(mk, 0, sizeof mk);
  if (!ok) {
    free(buf);
    return SEC_E_BADFORM;
  }
  out->value = buf;
  out->length = static_cast<int32_t>(total);
  return SEC_S_OK;
}

int sec_decrypt_message(const sec_key_desc* key, sec_buffer_t out, const sec_buffer_desc* item) {
  if (out == nullptr) return SEC_E_BADARG;
  out->length = 0;
  out->value = nullptr;
  if (!usableBuffer(item) || !usableKey(key)) return SEC_E_BADARG;
  if (!encryptable(key)) return SEC_E_BADKEYTYPE;
  // The smallest item is 64 bytes: IV, one block and MAC. The length is known not to be negative,
  // so the subtraction cannot overflow.
  const int32_t body = item->length - kBlock - kMac;
  if (body < kBlock || body % kBlock != 0) return SEC_E_BADFORM;
  uint8_t mk[kMac], m[kMac];
  bool ok = macKey(key, mk);
  if (ok) {
    Mac mac(mk, kMac);
    mac.add(item->value, kBlock + body);
    ok = mac.finish(m);
  }
  memset(mk, 0, sizeof mk);
  if (!ok) return SEC_E_NOMEM;
  // Must come before decryption, so that altered input never reaches the cipher or the padding
  // check.
  if (!equal(m, item->value + kBlock + body, kMac)) return SEC_E_SIGNATURE_MISMATCH;
  auto* plain = static_cast<uint8_t*>(malloc(static_cast<size_t>(body)));
  if (plain == nullptr) return SEC_E_NOMEM;
  uint8_t iv[kBlock];
  memcpy(iv, item->value, kBlock);
  Fyra_obj aes = 0;
  ok = Fyra_aesKey(&aes, 0, 0, key->value, key->length, kBlock) == 0 &&
       Fyra_aes(aes, 1, iv, item->value + kBlock, plain, body) >= 0;
  Fyra_dispose(&aes);
  // body is at least one block, so the last byte exists. A failed cipher call gives 0, which the
  // range check refuses.
  const uint8_t pad = ok ? plain[body - 1] : 0;
  ok = ok && pad >= 1 && pad <= kBlock;
  for (int32_t i = 0; ok && i < pad; ++i) ok = plain[body - 1 - i] == pad;
  if (!ok) {
    memset(plain, 0, static_cast<size_t>(body));
    free(plain);
    return SEC_E_BADFORM;
  }
  // The caller now owns the block. An empty message gives length 0 with a non-null value, which
  // still has to be released.
  out->value = plain;
  out->length = body - pad;
  return SEC_S_OK;
}

}  // extern "C"
