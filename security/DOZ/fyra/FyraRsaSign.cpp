// RSA signatures: the data (or its digest) is formatted into a k-byte block,
// raw, as PKCS#1 v1.5 block type 1 with a DigestInfo prefix, or as the
// ISO/IEC 9796-1 representative, and put through the raw operation.
#include <cstring>
#include <vector>

#include "FyraBnStack.h"
#include "FyraDigest.h"
#include "FyraRsa.h"

namespace {

// One row of digestOf: a one-shot digest function, its output length, and the bytes that precede
// the digest in a PKCS#1 block. prefix is null when prefixLength is 0, so users test the length
// before copying or comparing.
struct DigestChoice {
  Fyra_digestUpdateFn fn;
  int32_t length;
  const uint8_t* prefix;
  int32_t prefixLength;
};

constexpr uint8_t kMd5Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t kSha384Prefix[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr uint8_t kSha512Prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// Indexes 2 to 7; 0 and 1 have no function.
bool digestOf(int32_t index, DigestChoice* c) {
  switch (index) {
    case Fyra_DIGEST_MD5: *c = {Fyra_md5, 16, kMd5Prefix, 18}; return true;
    case Fyra_DIGEST_SHA1: *c = {Fyra_sha, 20, kSha1Prefix, 15}; return true;
    case Fyra_DIGEST_SHA256: *c = {Fyra_sha256, 32, kSha256Prefix, 19}; return true;
    case Fyra_DIGEST_SHA384: *c = {Fyra_sha384, 48, kSha384Prefix, 19}; return true;
    case Fyra_DIGEST_SHA512: *c = {Fyra_sha512, 64, kSha512Prefix, 19}; return true;
    // 36 bytes with no prefix: the bare digest directly follows the padding, but its length is
    // still checked because the index counts as known.
    case Fyra_DIGEST_MD5_SHA1: *c = {Fyra_md5sha, 36, nullptr, 0}; return true;
    default: return false;
  }
}

constexpr uint8_t kShadow[16] = {0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF,
                                 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1};

// Maps each half of the byte on its own through kShadow: 0x4F gives 9 for the 4 and 1 for the F,
// so 0x91.
inline uint8_t shadow(uint8_t b) {
  return static_cast<uint8_t>(kShadow[b >> 4] << 4 | kShadow[b & 15]);
}

// Signing passes privateOnly = true; verifying accepts either key type. Any other object gives
// null, which callers turn into Fyra_ERR_WRONG_TYPE.
const Fyra_RsaKey* record(Fyra_obj key, bool privateOnly) {
  const int32_t t = Fyra_getType(key);
  if (t == Fyra_T_RSA_PRIVATE_KEY || (!privateOnly && t == Fyra_T_RSA_PUBLIC_KEY))
    return static_cast<const Fyra_RsaKey*>(Fyra_data(key));
  return nullptr;
}

// The ISO/IEC 9796-1 representative of msg (z bytes) in block (k bytes).
int32_t iso9796(const Fyra_RsaKey* k, const uint8_t* msg, int32_t z, uint8_t* block) {
  const int32_t bitlen = bn_bitLen(k->modulus, k->modDigits);
  // Each message byte takes two block bytes, itself and its shadow, hence 16 * z bits. A 1024-bit
  // modulus allows z up to 64. The limit also keeps kb - 2 * z below from going negative.
  if (16 * z > bitlen + 4) return Fyra_ERR_KEY_SIZE;
  if (z == 0) return Fyra_ERR_BAD_ARGUMENT;
  const std::vector<uint8_t> m(msg, msg + z);  // block may hold msg
  const int32_t kb = k->modBytes;
  for (int32_t pos = 0; pos < kb; ++pos) {
    // Fills from the right, restarting at the last message byte when the message runs out. With z
    // = 2 the bytes from the right are m[1], shadow(m[1]), m[0], shadow(m[0]), then m[1] again.
    const uint8_t b = m[static_cast<size_t>(z - 1 - (pos / 2) % z)];
    block[kb - 1 - pos] = (pos & 1) ? shadow(b) : b;
  }
  // Flips a bit in the shadow of m[0], the leftmost byte of the first copy. This marks where the
  // message ends and its repetition begins, so z can be told from the block.
  block[kb - 2 * z] ^= 0x01;
  // Keep bitlen - 1 bits with the top one set.
  const int32_t ks = bitlen - 1;
  // For bitlen 1024, ks is 1023: the top byte has low = 1016, is masked with 0x7F and gets bit
  // 0x40. For bitlen 1025 the top byte becomes 0 and the next one gets 0x80.
  for (int32_t pos = 0; pos < kb; ++pos) {
    const int32_t low = 8 * pos;  // bit number of this byte's bit 0
    uint8_t& b = block[kb - 1 - pos];
    if (low >= ks) {
      b = 0;
    } else if (low + 8 > ks) {
      b &= static_cast<uint8_t>((1u << (ks - low)) - 1);
    }
    if (ks - 1 >= low && ks - 1 < low + 8) b |= static_cast<uint8_t>(1u << (ks - 1 - low));
  }
  // Overwrites the lowest byte last: a final message byte 0x4F becomes 0xF6. The high half lost
  // here survives through its shadow in the neighbouring byte.
  block[kb - 1] = static_cast<uint8_t>((m[static_cast<size_t>(z - 1)] & 15) << 4 | 6);
  return 0;
}

bool belowModulus(const Fyra_RsaKey* k, const uint8_t* block) {
  bn_digit* x = FYRA_STACK_DIGITS(k->modDigits);
  bn_readData(x, k->modDigits, block, k->modBytes);
  return bn_cmp(x, k->modulus, k->modDigits) < 0;
}

bool knownMode(int32_t mode) {
  return mode == Fyra_RSA_RAW || mode == Fyra_RSA_PKCS1 || mode == Fyra_RSA_ISO9796;
}

}  // namespace

extern "C" {

// Returns the block size on success, or a negative error. data may overlap out: each mode moves or
// copies it before writing anything else there.
int32_t Fyra_rsaSign(Fyra_obj key, int32_t flags, int32_t /*reserved*/, const uint8_t* data,
                     int32_t dataLen, uint8_t* out) {
  const Fyra_RsaKey* k = record(key, true);
  if (k == nullptr) return Fyra_ERR_WRONG_TYPE;
  const int32_t kb = k->modBytes;
  // A null out is a size query, answered before flags and data are looked at.
  if (out == nullptr) return kb;
  const int32_t mode = flags & 0xE0;
  if (!knownMode(mode) || dataLen < 0 || (dataLen > 0 && data == nullptr))
    return Fyra_ERR_BAD_ARGUMENT;
  const int32_t index = flags & 7;
  DigestChoice dc{};
  const bool known = digestOf(index, &dc);
  uint8_t digest[64];
  if (flags & Fyra_RSA_HASH) {
    if (!known) return Fyra_ERR_BAD_ARGUMENT;
    // Object 0 asks for a one-shot digest. From here data and dataLen describe the digest, and 64
    // bytes hold the longest one, SHA-512.
    dataLen = dc.fn(0, data, dataLen, digest);
    data = digest;
  }
  if (dataLen > kb) return Fyra_ERR_BAD_ARGUMENT;
  if (mode == Fyra_RSA_PKCS1) {
    // Index 0 is allowed here and means the data goes in without a prefix and with no fixed
    // length; index 1 is refused.
    if (index == 1) return Fyra_ERR_BAD_ARGUMENT;
    if (known && dataLen != dc.length) return Fyra_ERR_BAD_ARGUMENT;
    const int32_t t = dataLen + (known ? dc.prefixLength : 0);
    // Leaves at least nine 0xFF bytes, above the eight Fyra_rsaVerify demands. With kb = 128 and
    // SHA-256, t = 19 + 32 = 51: 0xFF fills bytes 2 to 75, the zero is at 76, the prefix starts at
    // 77 and the digest at 96.
    if (t > kb - 12) return Fyra_ERR_KEY_SIZE;
    // The data moves first, since the prefix and padding writes could overwrite it if it lies
    // inside out.
    if (dataLen > 0) std::memmove(out + kb - dataLen, data, static_cast<size_t>(dataLen));
    if (known && dc.prefixLength > 0)
      std::memcpy(out + kb - t, dc.prefix, static_cast<size_t>(dc.prefixLength));
    out[0] = 0x00;
    out[1] = 0x01;
    std::memset(out + 2, 0xFF, static_cast<size_t>(kb - t - 3));
    out[kb - t - 1] = 0x00;
  } else if (mode == Fyra_RSA_ISO9796) {
    // No belowModulus check is needed: the representative has bitlen - 1 bits, so it is smaller
    // than N.
    int32_t rc = iso9796(k, data, dataLen, out);
    if (rc < 0) return rc;
  } else {
    if (dataLen > 0) std::memmove(out + kb - dataLen, data, static_cast<size_t>(dataLen));
    std::memset(out, 0, static_cast<size_t>(kb - dataLen));
    // The raw operation is defined on values below N only.
    if (!belowModulus(k, out)) {
      std::memset(out, 0, static_cast<size_t>(kb));
      return Fyra_ERR_BAD_DATA;
    }
  }
  const int32_t rc = Fyra__rsa(key, 0x01 | (mode == Fyra_RSA_ISO9796 ? 0x40 : 0), out, out);
  if (rc < 0) {
    std::memset(out, 0, static_cast<size_t>(kb));
    return rc;
  }
  return kb;
}

// Returns 1 for a match, 0 for a signature that does not match, and a negative error for a bad
// key, bad arguments or a message that cannot be formatted.
int32_t Fyra_rsaVerify(Fyra_obj key, int32_t flags, int32_t /*reserved*/, const uint8_t* data,
                       int32_t dataLen, const uint8_t* sig, int32_t sigLen) {
  const Fyra_RsaKey* k = record(key, false);
  if (k == nullptr) return Fyra_ERR_WRONG_TYPE;
  const int32_t mode = flags & 0xE0;
  if (!knownMode(mode) || dataLen < 0 || (dataLen > 0 && data == nullptr))
    return Fyra_ERR_BAD_ARGUMENT;
  const int32_t kb = k->modBytes;
  if (sigLen != kb || sig == nullptr) return 0;
  const int32_t index = flags & 7;
  DigestChoice dc{};
  const bool known = digestOf(index, &dc);
  uint8_t digest[64];
  if (flags & Fyra_RSA_HASH) {
    if (!known) return Fyra_ERR_BAD_ARGUMENT;
    dataLen = dc.fn(0, data, dataLen, digest);
    data = digest;
  }
  if (mode == Fyra_RSA_PKCS1 && index == 1) return Fyra_ERR_BAD_ARGUMENT;
  std::vector<uint8_t> r(static_cast<size_t>(kb)), want;
  if (mode == Fyra_RSA_ISO9796) {
    want.resize(static_cast<size_t>(kb));
    // The expected block is rebuilt from the data and compared whole, so nothing has to be parsed
    // out of the recovered one.
    int32_t rc = iso9796(k, data, dataLen, want.data());
    if (rc < 0) return rc;
  }
  // s and s + N give the same result modulo N, so only the value below N is accepted.
  if (!belowModulus(k, sig)) return 0;
  _Fyra_rsa(key, 0x02 | (mode == Fyra_RSA_ISO9796 ? 0x40 : 0), r.data(), sig);
  if (mode == Fyra_RSA_ISO9796) return r == want ? 1 : 0;
  if (mode == Fyra_RSA_RAW) {
    if (dataLen > kb) return 0;
    // Every byte left of the data must be zero; otherwise a larger number with the same tail would
    // match.
    for (int32_t i = 0; i < kb - dataLen; ++i)
      if (r[static_cast<size_t>(i)] != 0) return 0;
    return dataLen == 0 ||
                   std::memcmp(r.data() + kb - dataLen, data, static_cast<size_t>(dataLen)) == 0
               ? 1
               : 0;
  }
  if (r[0] != 0x00 || r[1] != 0x01) return 0;
  int32_t i = 2;
  while (i < kb && r[static_cast<size_t>(i)] == 0xFF) ++i;
  // i is the first byte after the 0xFF run, which starts at 2, so i < 10 means fewer than eight
  // padding bytes. Reaching kb means there is no separator.
  if (i >= kb || i < 10 || r[static_cast<size_t>(i)] != 0x00) return 0;
  const uint8_t* t = r.data() + i + 1;
  const int32_t tLen = kb - i - 1;
  if (known) {
    // Prefix and digest must fill the rest of the block exactly, so no extra bytes can follow the
    // digest.
    if (tLen != dc.prefixLength + dc.length || dataLen != dc.length) return 0;
    if (dc.prefixLength > 0 && std::memcmp(t, dc.prefix, static_cast<size_t>(dc.prefixLength)))
      return 0;
    t += dc.prefixLength;
  } else if (tLen != dataLen) {
    return 0;
  }
  return dataLen == 0 || std::memcmp(t, data, static_cast<size_t>(dataLen)) == 0 ? 1 : 0;
}

}  // extern "C"
