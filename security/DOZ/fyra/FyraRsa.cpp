// RSA key records, the raw operation with the Chinese remainder, MGF1 and
// the block encodings (raw, PKCS#1 v1.5 type 2, OAEP with SHA-1).
#include "FyraRsa.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "FyraBnPrime.h"
#include "FyraBnStack.h"
#include "FyraDigest.h"
#include "FyraRng.h"

namespace {

constexpr uint8_t kEmptySha1[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                    0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};

constexpr int32_t kModeMask = 0xE0;

Fyra_RsaKey* keyRecord(Fyra_obj key, bool privateOnly) {
  const int32_t t = Fyra_getType(key);
  if (t == Fyra_T_RSA_PRIVATE_KEY || (!privateOnly && t == Fyra_T_RSA_PUBLIC_KEY))
    return static_cast<Fyra_RsaKey*>(Fyra_data(key));
  return nullptr;
}

bool knownMode(int32_t flags) {
  if (flags & ~kModeMask) return false;
  const int32_t mode = flags & kModeMask;
  return mode == Fyra_RSA_RAW || mode == Fyra_RSA_PKCS1 || mode == Fyra_RSA_OAEP;
}

// The k-byte block read as a number is below N.
bool belowModulus(const Fyra_RsaKey* k, const uint8_t* block, int32_t len) {
  const int32_t n = k->modDigits;
  bn_digit* x = FYRA_STACK_DIGITS(n);
  if (bn_readData(x, n, block, len) < 0) return false;
  return bn_cmp(x, k->modulus, n) < 0;
}

// The key's software context, for padding bytes; 0 when it has none.
Fyra_obj paddingContext(Fyra_obj key) {
  const Fyra_obj ctx = Fyra_getContext(key);
  return Fyra_getType(ctx) == Fyra_T_SW_CONTEXT ? ctx : 0;
}

// Significant digits of a big-endian byte string.
int32_t digitsOf(const Fyra_RsaParts& part) {
  int32_t len = part.len;
  const uint8_t* d = part.data;
  while (len > 0 && *d == 0) {
    ++d;
    --len;
  }
  return (len + 3) / 4;
}

bool present(const Fyra_RsaParts& part) { return part.data != nullptr && part.len > 0; }

// The private operation with the Chinese remainder: X (n digits) in place.
void privateCrt(const Fyra_RsaKey* k, bn_digit* X) {
  const int32_t h = k->primeDigits, n = k->modDigits;
  bn_digit* t = FYRA_STACK_DIGITS(2 * h);
  bn_digit* mq = FYRA_STACK_DIGITS(h);
  bn_digit* mp = FYRA_STACK_DIGITS(h);
  bn_digit* sum = FYRA_STACK_DIGITS(h + 1);
  bn_digit* v = FYRA_STACK_DIGITS(h);
  bn_digit* prod = FYRA_STACK_DIGITS(2 * h);
  // X R^-1 mod q by Montgomery reduction; the factor-3 block puts R back.
  bn_clear(t, 2 * h);
  bn_copy(t, X, n);
  bn_montgomeryMod(t, k->q, h, k->qMont[0]);
  bn_montgomeryExp(mq, t + h, k->dq, h, k->q, h, k->qMont);
  bn_clear(t, 2 * h);
  bn_copy(t, X, n);
  bn_montgomeryMod(t, k->p, h, k->pMont[0]);
  bn_montgomeryExp(mp, t + h, k->dp, h, k->p, h, k->pMont);
  // sum = mp + p - mq >= 0 because mq < q < p.
  sum[h] = bn_add_n(sum, mp, k->p, h);
  bn_sub_nm(sum, sum, h + 1, mq, h);
  bn_mulmod(v, sum, h + 1, k->qinv, h, k->p, h);
  bn_mul_n(prod, k->q, v, h);
  bn_add_nm(prod, prod, 2 * h, mq, h);
  bn_copy(X, prod, n);
}

}  // namespace

extern "C" {

void _Fyra_MGF1(uint8_t* buf, int32_t len, const uint8_t* seed, int32_t seedLen) {
  // The seed's whole blocks are hashed once into a digest object; each
  // counter value only finishes it. Without an object, seed and counter are
  // hashed in one call per block.
  Fyra_obj sha = 0;
  const int32_t whole = seedLen - seedLen % 64;
  const int32_t tail = seedLen - whole;
  bool object = Fyra_shaInit(&sha, 0) >= 0 && (whole == 0 || Fyra_sha(sha, seed, whole, nullptr) >= 0);
  uint8_t* joined = nullptr;
  if (!object) {
    joined = static_cast<uint8_t*>(alloca(static_cast<size_t>(seedLen) + 4));
    if (seedLen > 0) std::memcpy(joined, seed, static_cast<size_t>(seedLen));
  }
  uint8_t rest[64 + 4];
  if (tail > 0) std::memcpy(rest, seed + whole, static_cast<size_t>(tail));
  uint8_t digest[20];
  for (int32_t done = 0, counter = 0; done < len; done += 20, ++counter) {
    uint8_t* c = object ? rest + tail : joined + seedLen;
    c[0] = static_cast<uint8_t>(counter >> 24);
    c[1] = static_cast<uint8_t>(counter >> 16);
    c[2] = static_cast<uint8_t>(counter >> 8);
    c[3] = static_cast<uint8_t>(counter);
    if (object)
      Fyra_sha(sha, rest, tail + 4, digest);
    else
      Fyra_sha(0, joined, seedLen + 4, digest);
    for (int32_t i = 0; i < 20 && done + i < len; ++i) buf[done + i] ^= digest[i];
  }
  Fyra_dispose(&sha);
}

void _Fyra_rsa(Fyra_obj key, int32_t flags, uint8_t* out, const uint8_t* in) {
  const Fyra_RsaKey* k = keyRecord(key, (flags & 1) != 0);
  if (k == nullptr) return;
  const int32_t n = k->modDigits;
  bn_digit* X = FYRA_STACK_DIGITS(n);
  bn_digit* Y = FYRA_STACK_DIGITS(n);
  bn_readData(X, n, in, k->modBytes);
  const bool priv = (flags & 1) != 0;
  if (priv && k->primeDigits > 0) {
    privateCrt(k, X);
  } else if (priv) {
    bn_sqrmulExp(Y, X, k->privExp, n, k->modulus, n);
    bn_copy(X, Y, n);
  } else {
    bn_sqrmulExp(Y, X, k->pubExp, k->eDigits, k->modulus, n);
    bn_copy(X, Y, n);
  }
  if (flags & Fyra_RSA_ISO9796) {
    bn_sub_n(Y, k->modulus, X, n);
    const bool useComplement = priv ? bn_cmp(Y, X, n) < 0 : (X[0] & 15) != 6;
    if (useComplement) bn_copy(X, Y, n);
  }
  bn_writeData(out, k->modBytes, X, n);
}

int32_t Fyra_rsaEncrypt(Fyra_obj key, int32_t flags, int32_t /*reserved*/, const uint8_t* in,
                        int32_t inLen, uint8_t* out) {
  const Fyra_RsaKey* k = keyRecord(key, false);
  if (k == nullptr) return Fyra_ERR_WRONG_TYPE;
  const int32_t kb = k->modBytes;
  if (out == nullptr) return kb;
  if (!knownMode(flags)) return Fyra_ERR_BAD_ARGUMENT;
  if (inLen < 0 || (inLen > 0 && in == nullptr)) return Fyra_ERR_BAD_ARGUMENT;
  const int32_t mode = flags & kModeMask;
  if (mode == Fyra_RSA_RAW) {
    // Refused before anything is written: longer than the modulus, or a
    // value that the operation could not give back.
    if (inLen > kb) return Fyra_ERR_KEY_SIZE;
    if (!belowModulus(k, in, inLen)) return Fyra_ERR_BAD_DATA;
    std::memmove(out + (kb - inLen), in, static_cast<size_t>(inLen));
    std::memset(out, 0, static_cast<size_t>(kb - inLen));
  } else if (mode == Fyra_RSA_PKCS1) {
    if (inLen > kb - 12) return Fyra_ERR_KEY_SIZE;
    const Fyra_obj ctx = paddingContext(key);
    if (ctx == 0) return Fyra_ERR_WRONG_TYPE;
    std::memmove(out + (kb - inLen), in, static_cast<size_t>(inLen));
    out[0] = 0x00;
    out[1] = 0x02;
    for (int32_t i = 2; i < kb - inLen - 1; ++i) {
      int32_t b;
      do {
        b = Fyra_rngByte(ctx);
        if (b < 0) return b;  // no padding without randomness
      } while (b == 0);
      out[i] = static_cast<uint8_t>(b);
    }
    out[kb - inLen - 1] = 0x00;
  } else {  // OAEP
    if (inLen + 42 > kb) return Fyra_ERR_RANGE;
    const Fyra_obj ctx = paddingContext(key);
    if (ctx == 0) return Fyra_ERR_WRONG_TYPE;
    std::memmove(out + (kb - inLen), in, static_cast<size_t>(inLen));
    out[0] = 0x00;
    const int32_t r = Fyra_rng(ctx, out + 1, 20);
    if (r < 0) return r;
    uint8_t* db = out + 21;
    std::memcpy(db, kEmptySha1, 20);
    std::memset(db + 20, 0, static_cast<size_t>(kb - inLen - 42));
    out[kb - inLen - 1] = 0x01;
    _Fyra_MGF1(db, kb - 21, out + 1, 20);
    _Fyra_MGF1(out + 1, 20, db, kb - 21);
  }
  _Fyra_rsa(key, 0x02, out, out);
  return kb;
}

int32_t Fyra_rsaDecrypt(Fyra_obj key, int32_t flags, int32_t /*reserved*/, const uint8_t* in,
                        int32_t inLen, uint8_t* out) {
  const Fyra_RsaKey* k = keyRecord(key, true);
  if (k == nullptr) return Fyra_ERR_WRONG_TYPE;
  const int32_t kb = k->modBytes;
  if (out == nullptr) return kb;
  if (inLen != kb) return Fyra_ERR_KEY_SIZE;
  if (!knownMode(flags) || in == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  // A ciphertext not below N is no image of any block.
  if (!belowModulus(k, in, inLen)) return Fyra_ERR_BAD_DATA;
  _Fyra_rsa(key, 0x01, out, in);
  const int32_t mode = flags & kModeMask;
  if (mode == Fyra_RSA_RAW) return kb;
  if (mode == Fyra_RSA_OAEP) {
    if (kb < 42) return Fyra_ERR_BAD_DATA;
    uint8_t* db = out + 21;
    _Fyra_MGF1(out + 1, 20, db, kb - 21);
    _Fyra_MGF1(db, kb - 21, out + 1, 20);
    // Every cause is one answer, and the scan does not stop early.
    uint32_t bad = out[0];
    for (int i = 0; i < 20; ++i) bad |= db[i] ^ kEmptySha1[i];
    int32_t at = -1;
    for (int32_t i = 41; i < kb; ++i) {
      const bool first = at < 0 && out[i] != 0;
      at = first ? i : at;
    }
    if (at < 0 || out[at] != 0x01) bad |= 1;
    if (bad) return Fyra_ERR_BAD_DATA;
    const int32_t len = kb - at - 1;
    std::memmove(out, out + at + 1, static_cast<size_t>(len));
    return len;
  }
  // PKCS#1 v1.5: 00 02, at least eight padding bytes, a zero separator.
  if (out[0] != 0x00 || out[1] != 0x02) return 0;
  int32_t sep = -1;
  for (int32_t i = 2; i < kb; ++i) {
    if (out[i] == 0) {
      sep = i;
      break;
    }
  }
  if (sep < 10) return 0;
  const int32_t len = kb - sep - 1;
  std::memmove(out, out + sep + 1, static_cast<size_t>(len));
  return len;
}

int32_t Fyra__rsaNewKey(Fyra_obj* slot, Fyra_obj context, const Fyra_RsaParts parts[Fyra_RSA_PARTS]) {
  if (slot == nullptr || parts == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  const Fyra_RsaParts& N = parts[Fyra_RSA_N];
  const Fyra_RsaParts& E = parts[Fyra_RSA_E];
  if (!present(N) || !present(E)) return Fyra_ERR_BAD_DATA;
  const bool priv = present(parts[Fyra_RSA_D]);
  bool crt = priv;
  for (int i = Fyra_RSA_P; i <= Fyra_RSA_QINV; ++i) crt = crt && present(parts[i]);
  const int32_t n = digitsOf(N), eDigits = digitsOf(E);
  if (n == 0 || eDigits == 0) return Fyra_ERR_BAD_DATA;
  if (priv && digitsOf(parts[Fyra_RSA_D]) > n) return Fyra_ERR_BAD_DATA;
  const int32_t h = crt ? std::max(digitsOf(parts[Fyra_RSA_P]), digitsOf(parts[Fyra_RSA_Q])) : 0;

  // Components are read and checked on the stack before the object exists.
  bn_digit* mod = FYRA_STACK_DIGITS(n);
  bn_readData(mod, n, N.data, N.len);
  if ((mod[0] & 1) == 0 || bn_bitLen(mod, n) < 2) return Fyra_ERR_BAD_DATA;
  bn_digit* crtParts = FYRA_STACK_DIGITS(5 * h + 2 * h + 1);
  bn_digit* p = crtParts;
  bn_digit* q = p + h;
  bn_digit* dp = q + h;
  bn_digit* dq = dp + h;
  bn_digit* qinv = dq + h;
  bn_digit* prod = qinv + h;  // 2h + 1
  if (crt) {
    bn_digit* dst[5] = {p, q, dp, dq, qinv};
    for (int i = 0; i < 5; ++i) {
      const Fyra_RsaParts& part = parts[Fyra_RSA_P + i];
      if (bn_readData(dst[i], h, part.data, part.len) < 0) return Fyra_ERR_BAD_DATA;
    }
    if ((p[0] & 1) == 0 || (q[0] & 1) == 0 || bn_bitLen(p, h) < 2 || bn_bitLen(q, h) < 2)
      return Fyra_ERR_BAD_DATA;
    // The primes must make the modulus; this also bounds n by 2h.
    bn_mul_n(prod, p, q, h);
    prod[2 * h] = 0;
    if (n > 2 * h || bn_trimDigits(prod, 2 * h) != n || bn_cmp(prod, mod, n) != 0)
      return Fyra_ERR_BAD_DATA;
    if (bn_cmp(p, q, h) < 0) {
      // The recombination needs p > q: swap the primes and their exponents.
      for (int32_t i = 0; i < h; ++i) {
        std::swap(p[i], q[i]);
        std::swap(dp[i], dq[i]);
      }
      if (bn_modinv(qinv, q, h, p, h) == 0) return Fyra_ERR_BAD_DATA;
    }
    // The Montgomery blocks work over h digits: a shorter q is served by
    // the exponent d instead.
    crt = q[h - 1] != 0;
  }

  const int32_t digits = priv ? 2 * n + eDigits + (crt ? 5 * h + 2 * (2 * h + 1) : 0) : n + eDigits;
  const int32_t type = priv ? Fyra_T_RSA_PRIVATE_KEY : Fyra_T_RSA_PUBLIC_KEY;
  const uint32_t size = static_cast<uint32_t>(sizeof(Fyra_RsaKey) + sizeof(bn_digit) * digits);
  auto* k = static_cast<Fyra_RsaKey*>(Fyra_new(slot, context, type, size));
  if (k == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memset(k, 0, size);
  bn_digit* at = reinterpret_cast<bn_digit*>(k + 1);
  auto take = [&](int32_t count) {
    bn_digit* r = at;
    at += count;
    return r;
  };
  k->modBytes = bn_byteLen(mod, n);
  k->modDigits = n;
  k->eDigits = eDigits;
  k->modulus = take(n);
  bn_copy(k->modulus, mod, n);
  k->pubExp = take(eDigits);
  bn_readData(k->pubExp, eDigits, E.data, E.len);
  if (!priv) return 0;
  k->privExp = take(n);
  bn_readData(k->privExp, n, parts[Fyra_RSA_D].data, parts[Fyra_RSA_D].len);
  if (!crt) return 0;
  k->primeDigits = h;
  bn_digit** fields[5] = {&k->p, &k->q, &k->dp, &k->dq, &k->qinv};
  for (int i = 0; i < 5; ++i) {
    *fields[i] = take(h);
    bn_copy(*fields[i], crtParts + i * h, h);
  }
  k->pMont = take(2 * h + 1);
  k->qMont = take(2 * h + 1);
  bn_montgomeryParams(k->pMont, k->p, h, 3);
  bn_montgomeryParams(k->qMont, k->q, h, 3);
  return 0;
}

}  // extern "C"
