// RSA key records, the raw operation with the Chinese remainder, MGF1 and
// the block encodings (raw, PKCS#1 v1.5 type 2, OAEP with SHA-1).
#include "FyraRsa.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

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
  bn_montgomeryExpFixed(mq, t + h, k->dq, h, k->q, h, k->qMont);
  bn_clear(t, 2 * h);
  bn_copy(t, X, n);
  bn_montgomeryMod(t, k->p, h, k->pMont[0]);
  bn_montgomeryExpFixed(mp, t + h, k->dp, h, k->p, h, k->pMont);
  // sum = mp + p - mq >= 0 because mq < q < p.
  sum[h] = bn_add_n(sum, mp, k->p, h);
  bn_sub_nm(sum, sum, h + 1, mq, h);
  bn_mulmod(v, sum, h + 1, k->qinv, h, k->p, h);
  bn_mul_n(prod, k->q, v, h);
  bn_add_nm(prod, prod, 2 * h, mq, h);
  bn_copy(X, prod, n);
}

// The private operation without those components: X^d mod N in place.
void privatePlain(const Fyra_RsaKey* k, bn_digit* X) {
  const int32_t n = k->modDigits;
  bn_digit* block = FYRA_STACK_DIGITS(2 * n + 1);
  bn_montgomeryParams(block, k->modulus, n, 2);
  bn_montgomeryExpFixed(X, X, k->privExp, n, k->modulus, n, block);
}

// Random bytes for blinding, from the system: drawing them from the key's
// context would shift the stream its callers rely on.
bool systemRandom(uint8_t* out, size_t len) {
  while (len > 0) {
    const ssize_t got = getrandom(out, len, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    len -= static_cast<size_t>(got);
  }
  return true;
}

// A fresh blinding pair over N: r^e mod N into re and r^-1 mod N into rinv,
// for a random r prime to N. False when no random bytes can be had.
bool freshPair(const Fyra_RsaKey* k, bn_digit* re, bn_digit* rinv) {
  const int32_t n = k->modDigits;
  bn_digit* wide = FYRA_STACK_DIGITS(n + 1);
  bn_digit* r = FYRA_STACK_DIGITS(n);
  for (int tries = 0; tries < 64; ++tries) {
    if (!systemRandom(reinterpret_cast<uint8_t*>(wide), sizeof(bn_digit) * static_cast<size_t>(n + 1)))
      return false;
    bn_div_qr(nullptr, r, wide, n + 1, k->modulus, n);
    if (bn_trimDigits(r, n) == 0 || bn_modinv(rinv, r, n, k->modulus, n) == 0) continue;
    bn_sqrmulExp(re, r, k->pubExp, k->eDigits, k->modulus, n);
    bn_clear(r, n);
    bn_clear(wide, n + 1);
    return true;
  }
  return false;
}

// Each thread keeps the last pairs it used, by key: a kept pair is squared
// for the next use ((r^2)^e and r^-2 stay a pair), and replaced by a fresh
// one after kRefresh uses, so the inverse is paid once in that many
// operations. The record itself stays read-only.
constexpr int kRefresh = 32;
constexpr int kKept = 4;

struct Pair {
  Fyra_obj key = 0;
  int uses = 0;
  std::vector<bn_digit> modulus, exponent, re, rinv;
  void wipe() {
    for (auto* v : {&re, &rinv}) std::fill(v->begin(), v->end(), 0u);
    key = 0;
  }
};

struct Pairs {
  Pair slot[kKept];
  int next = 0;
  ~Pairs() {
    for (Pair& p : slot) p.wipe();
  }
};

bool sameKey(const Pair& p, Fyra_obj key, const Fyra_RsaKey* k) {
  return p.key == key && p.modulus.size() == static_cast<size_t>(k->modDigits) &&
         p.exponent.size() == static_cast<size_t>(k->eDigits) &&
         std::equal(p.modulus.begin(), p.modulus.end(), k->modulus) &&
         std::equal(p.exponent.begin(), p.exponent.end(), k->pubExp);
}

bool blindingPair(Fyra_obj key, const Fyra_RsaKey* k, bn_digit* re, bn_digit* rinv) {
  thread_local Pairs kept;
  const int32_t n = k->modDigits;
  for (Pair& p : kept.slot) {
    if (!sameKey(p, key, k) || p.uses >= kRefresh) continue;
    bn_mulmod(re, p.re.data(), n, p.re.data(), n, k->modulus, n);
    bn_mulmod(rinv, p.rinv.data(), n, p.rinv.data(), n, k->modulus, n);
    bn_copy(p.re.data(), re, n);
    bn_copy(p.rinv.data(), rinv, n);
    ++p.uses;
    return true;
  }
  if (!freshPair(k, re, rinv)) return false;
  Pair* p = nullptr;
  for (Pair& q : kept.slot)
    if (sameKey(q, key, k)) p = &q;
  if (p == nullptr) {
    p = &kept.slot[kept.next];
    kept.next = (kept.next + 1) % kKept;
  }
  p->wipe();
  p->key = key;
  p->uses = 0;
  p->modulus.assign(k->modulus, k->modulus + n);
  p->exponent.assign(k->pubExp, k->pubExp + k->eDigits);
  p->re.assign(re, re + n);
  p->rinv.assign(rinv, rinv + n);
  return true;
}

// The private operation on X (n digits, below N) in place, blinded: X r^e
// is raised to d and the result multiplied by r^-1.
int32_t privateOp(Fyra_obj key, const Fyra_RsaKey* k, bn_digit* X) {
  const int32_t n = k->modDigits;
  bn_digit* re = FYRA_STACK_DIGITS(n);
  bn_digit* rinv = FYRA_STACK_DIGITS(n);
  bn_digit* t = FYRA_STACK_DIGITS(n);
  if (!blindingPair(key, k, re, rinv)) return Fyra_ERR_NO_RANDOMNESS;
  bn_mulmod(t, X, n, re, n, k->modulus, n);
  if (k->primeDigits > 0)
    privateCrt(k, t);
  else
    privatePlain(k, t);
  bn_mulmod(X, t, n, rinv, n, k->modulus, n);
  bn_clear(rinv, n);
  bn_clear(t, n);
  return 0;
}

// Constant-time helpers: all ones when the condition holds, else zero.
uint32_t maskIsZero(uint32_t x) {
  uint32_t m = 0u - ((x | (0u - x)) >> 31 ^ 1u);
  __asm__("" : "+r"(m));
  return m;
}
uint32_t maskBelow(uint32_t a, uint32_t b) {  // a < b, both below 2^31
  uint32_t m = 0u - ((a - b) >> 31);
  __asm__("" : "+r"(m));
  return m;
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

int32_t Fyra__rsa(Fyra_obj key, int32_t flags, uint8_t* out, const uint8_t* in) {
  const Fyra_RsaKey* k = keyRecord(key, (flags & 1) != 0);
  if (k == nullptr) return Fyra_ERR_WRONG_TYPE;
  const int32_t n = k->modDigits;
  bn_digit* X = FYRA_STACK_DIGITS(n);
  bn_digit* Y = FYRA_STACK_DIGITS(n);
  bn_readData(X, n, in, k->modBytes);
  const bool priv = (flags & 1) != 0;
  if (priv) {
    const int32_t r = privateOp(key, k, X);
    if (r < 0) {
      bn_clear(X, n);
      return r;
    }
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
  bn_clear(X, n);
  bn_clear(Y, n);
  return 0;
}

void _Fyra_rsa(Fyra_obj key, int32_t flags, uint8_t* out, const uint8_t* in) {
  const Fyra_RsaKey* k = keyRecord(key, (flags & 1) != 0);
  if (k == nullptr) return;
  // A failed operation leaves no part of a result behind.
  if (Fyra__rsa(key, flags, out, in) < 0) std::memset(out, 0, static_cast<size_t>(k->modBytes));
}

int32_t Fyra_rsaEncrypt(Fyra_obj key, int32_t flags, int32_t /*reserved*/, const uint8_t* in,
                        int32_t inLen, uint8_t* out) {
  const Fyra_RsaKey* k = keyRecord(key, false);
  if (k == nullptr) return Fyra_ERR_WRONG_TYPE;
  const int32_t kb = k->modBytes;
  if (out == nullptr) return kb;
  if (!knownMode(flags)) return Fyra_ERR_BAD_ARGUMENT;
  if (inLen < 0 || (inLen > 0 && in == nullptr)) return Fyra_ERR_BAD_ARGUMENT;
  // The message goes to the end of the block first (in and out may overlap);
  // an empty one, which may come with a null pointer, moves nothing.
  auto place = [&] {
    if (inLen > 0) std::memmove(out + (kb - inLen), in, static_cast<size_t>(inLen));
  };
  const int32_t mode = flags & kModeMask;
  if (mode == Fyra_RSA_RAW) {
    // Refused before anything is written: longer than the modulus, or a
    // value that the operation could not give back.
    if (inLen > kb) return Fyra_ERR_KEY_SIZE;
    if (inLen > 0 && !belowModulus(k, in, inLen)) return Fyra_ERR_BAD_DATA;
    place();
    std::memset(out, 0, static_cast<size_t>(kb - inLen));
  } else if (mode == Fyra_RSA_PKCS1) {
    if (inLen > kb - 12) return Fyra_ERR_KEY_SIZE;
    const Fyra_obj ctx = paddingContext(key);
    if (ctx == 0) return Fyra_ERR_WRONG_TYPE;
    place();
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
    place();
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
  if (const int32_t r = Fyra__rsa(key, 0x01, out, in); r < 0) return r;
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
  // Every byte is examined whatever the block holds, and every fault gives
  // the one answer 0.
  uint32_t good = maskIsZero(out[0]) & maskIsZero(out[1] ^ 0x02u);
  uint32_t found = 0, sep = 0;
  for (int32_t i = 2; i < kb; ++i) {
    const uint32_t zero = maskIsZero(out[i]) & ~found;
    sep |= static_cast<uint32_t>(i) & zero;
    found |= zero;
  }
  good &= found & ~maskBelow(sep, 10);
  if (good == 0) return 0;
  const int32_t len = kb - static_cast<int32_t>(sep) - 1;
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
