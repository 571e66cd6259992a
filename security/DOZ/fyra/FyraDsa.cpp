// DSA parameter generation (FIPS 186-2 seed and counter, and the fast
// search), key pairs, signing and checking over the discrete-logarithm
// key record.
#include "FyraDsa.h"

#include <cstring>

#include "FyraBnPrime.h"
#include "FyraBnStack.h"
#include "FyraDigest.h"
#include "FyraRng.h"

namespace {

constexpr int32_t kQDigits = 5;
constexpr int32_t kMaxCounter = 4095;
// Nonces before a signature gives up on the generator.
constexpr int kMaxSignAttempts = 64;
// Draws of q's bit length for one nonce; each falls in range with
// probability above 1/2.
constexpr int kMaxNonceDraws = 64;

int32_t contextByte(uint32_t ctx) { return Fyra_rngByte(ctx); }

void sha1(const uint8_t* data, int32_t len, uint8_t out[20]) { Fyra_sha(0, data, len, out); }

bool isOne(const bn_digit* a, int32_t n) { return a[0] == 1 && bn_trimDigits(a + 1, n - 1) == 0; }

// The record's layout in an object of `digits` digits after the fields.
uint32_t recordSize(int32_t digits) {
  return static_cast<uint32_t>(sizeof(Fyra_DsaKey) + sizeof(bn_digit) * digits);
}

bn_digit* digitsOf(Fyra_DsaKey* k) { return reinterpret_cast<bn_digit*>(k + 1); }

// p, q, g and the Montgomery block at the start of the digits.
void layoutParams(Fyra_DsaKey* k, int32_t n) {
  bn_digit* at = digitsOf(k);
  k->pDigits = n;
  k->p = at;
  k->q = at + n;
  k->g = k->q + kQDigits;
  k->pMont = k->g + n;
  k->y = k->x = nullptr;
}

// x then y after the Montgomery block.
void layoutKey(Fyra_DsaKey* k) {
  const int32_t n = k->pDigits;
  k->x = k->pMont + 2 * n + 1;
  k->y = k->x + kQDigits;
}

int32_t paramDigits(int32_t n) { return n + kQDigits + n + 2 * n + 1; }

// The state of one parameter search: SEED, its bit length and the hash of
// (SEED + add) mod 2^gl in its 20-byte form.
struct Seed {
  bn_digit s[kQDigits];
  int32_t gl;
  void set(const uint8_t bytes[20]) {
    bn_readData(s, kQDigits, bytes, 20);
    gl = bn_bitLen(s, kQDigits);
  }
  void bytes(uint8_t out[20]) const { bn_writeData(out, 20, s, kQDigits); }
  void hashAt(uint32_t add, uint8_t out[20]) const {
    bn_digit t[kQDigits];
    bn_add_1(t, s, kQDigits, add);
    for (int32_t i = 0; i < kQDigits; ++i) {
      const int32_t low = 32 * i;
      if (low >= gl)
        t[i] = 0;
      else if (gl - low < 32)
        t[i] &= (bn_digit(1) << (gl - low)) - 1;
    }
    uint8_t b[20];
    bn_writeData(b, 20, t, kQDigits);
    sha1(b, 20, out);
  }
};

// One candidate p for the counter at `offset`: true when p (n digits, L
// bits) and q are found; Qt = (p - 1) / q (n - 4 digits).
bool candidate(const Seed& seed, int32_t L, uint32_t offset, bool certified, bn_digit* q,
               bn_digit* p, bn_digit* Qt, Fyra_obj ctx) {
  const int32_t n = L / 32, nb = (L + 159) / 160;
  bn_digit* W = FYRA_STACK_DIGITS(kQDigits * nb);
  for (int32_t j = 0; j < nb; ++j) {
    uint8_t v[20];
    seed.hashAt(offset + static_cast<uint32_t>(j), v);
    bn_readData(W + kQDigits * j, kQDigits, v, 20);
  }
  bn_digit* X = FYRA_STACK_DIGITS(n);
  bn_copy(X, W, n);
  bn_putBit(X, L - 1, 1);
  // p = X - (X mod 2q) + 1 through Qt = X / q and R = X mod q.
  bn_digit R[kQDigits];
  bn_div_qr(Qt, R, X, n, q, kQDigits);
  if (Qt[0] & 1) {
    bn_sub_nm(X, X, n, q, kQDigits);
    bn_sub_1(Qt, Qt, n - 4, 1);
  }
  bn_sub_nm(p, X, n, R, kQDigits);
  bn_add_1(p, p, n, 1);
  if (bn_bitLen(p, n) != L) return false;
  if (certified) return bn_isProbablePrime(12, p, n, contextByte, ctx) != 0;
  bn_digit* out = FYRA_STACK_DIGITS(n + 1);
  if (!bn_findPrime2(q, kQDigits, 160, Qt, n - 4, out, 12, 80, contextByte, ctx)) return false;
  if (bn_bitLen(out, n + 1) != L) return false;
  bn_copy(p, out, n);
  return true;
}

// q from SEED: SHA-1(SEED) xor SHA-1(SEED + 1), top and bottom bits set.
void qFromSeed(const Seed& seed, bn_digit* q) {
  uint8_t a[20], b[20];
  seed.hashAt(0, a);
  seed.hashAt(1, b);
  for (int i = 0; i < 20; ++i) a[i] ^= b[i];
  bn_readData(q, kQDigits, a, 20);
  q[4] |= 0x80000000u;
  q[0] |= 1;
}

// k uniform in [1, q - 1]: draws of q's bit length from the generator until
// one falls in range. The range test reads every digit whatever k is.
int32_t drawNonce(bn_digit k[kQDigits], const bn_digit q[kQDigits], Fyra_obj rng);

// x, y of a private key: x uniform in [1, q - 1] as a nonce is drawn, or
// 160 random bits where the record has no subgroup order (q points at p, as
// in Diffie-Hellman groups); y = g^x mod p.
int32_t makeKeyPair(Fyra_DsaKey* k, Fyra_obj ctx, bool hasOrder) {
  if (hasOrder) {
    const int32_t r = drawNonce(k->x, k->q, ctx);
    if (r < 0) return r;
  } else {
    uint8_t xb[20];
    const int32_t r = Fyra_rng(ctx, xb, 20);
    if (r < 0) return r;
    bn_readData(k->x, kQDigits, xb, 20);
    std::memset(xb, 0, sizeof xb);
  }
  bn_montgomeryExpFixed(k->y, k->g, k->x, kQDigits, k->p, k->pDigits, k->pMont);
  return 0;
}

int32_t drawNonce(bn_digit k[kQDigits], const bn_digit q[kQDigits], Fyra_obj rng) {
  const int32_t bits = bn_bitLen(q, kQDigits);
  if (bits < 2) return Fyra_ERR_BAD_ARGUMENT;  // no value in [1, q - 1]
  const int32_t bytes = (bits + 7) / 8;
  const uint8_t topMask = static_cast<uint8_t>(0xFFu >> (8 * bytes - bits));
  uint8_t kb[20] = {};
  uint8_t* at = kb + 20 - bytes;
  int32_t result = Fyra_ERR_NO_RANDOMNESS;
  for (int draw = 0; draw < kMaxNonceDraws; ++draw) {
    const int32_t rc = Fyra_rng(rng, at, bytes);
    if (rc < 0) {
      result = rc;
      break;
    }
    at[0] &= topMask;
    bn_readData(k, kQDigits, kb, 20);
    bn_digit any = 0, diff[kQDigits];
    for (int32_t i = 0; i < kQDigits; ++i) any |= k[i];
    const bn_digit nonZero = (any | (0u - any)) >> 31;
    const bn_digit below = bn_sub_n(diff, k, q, kQDigits);
    bn_clear(diff, kQDigits);
    if ((nonZero & below) != 0) {
      result = 0;
      break;
    }
  }
  std::memset(kb, 0, sizeof kb);
  if (result != 0) bn_clear(k, kQDigits);
  return result;
}

const Fyra_DsaKey* dsaRecord(Fyra_obj key, bool privateOnly) {
  const int32_t t = Fyra_getType(key);
  if (t == Fyra_T_DSA_PRIVATE_KEY || (!privateOnly && t == Fyra_T_DSA_PUBLIC_KEY))
    return static_cast<Fyra_DsaKey*>(Fyra_data(key));
  return nullptr;
}

// The digest of the data by the flags' mode: false for an unusable mode or
// a digest of the wrong length.
bool digestOf(int32_t flags, const uint8_t* data, int32_t dataLen, bn_digit H[kQDigits]) {
  uint8_t h[20];
  switch (flags & 3) {
    case 0:
      if (dataLen != 20 || data == nullptr) return false;
      std::memcpy(h, data, 20);
      break;
    case Fyra_DSA_SHA1:
      if (dataLen < 0 || (dataLen > 0 && data == nullptr)) return false;
      sha1(data, dataLen, h);
      break;
    default:
      return false;
  }
  bn_readData(H, kQDigits, h, 20);
  return true;
}

// v mod q for an m-digit v (m >= 5).
void modQ(bn_digit* r, const bn_digit* v, int32_t m, const bn_digit* q) {
  bn_div_qr(nullptr, r, v, m, q, kQDigits);
}

}  // namespace

extern "C" {

int32_t Fyra_dsaParamGen(Fyra_obj* slot, Fyra_obj context, int32_t bits, uint8_t* seed,
                         int32_t* counterPtr) {
  const int32_t L = bits & 0x7FFF;
  if (Fyra_getType(context) != Fyra_T_SW_CONTEXT || L < 512 || L % 64 != 0 ||
      (seed == nullptr) != (counterPtr == nullptr) || slot == nullptr)
    return Fyra_ERR_BAD_ARGUMENT;
  const bool certified = seed != nullptr;
  const bool regenerate = certified && *counterPtr >= 0;
  if (regenerate && *counterPtr > kMaxCounter) return Fyra_ERR_BAD_DATA;
  const int32_t n = L / 32, nb = (L + 159) / 160;
  bn_digit q[kQDigits];
  bn_digit* p = FYRA_STACK_DIGITS(n);
  bn_digit* Qt = FYRA_STACK_DIGITS(n - 4);
  Seed s{};
  bool randomSeed = !certified || (*counterPtr != -2 && !regenerate);
  int32_t counter = 0;
  for (bool found = false; !found;) {
    uint8_t seedBytes[20];
    if (randomSeed) {
      const int32_t r = Fyra_rng(context, seedBytes, 20);
      if (r < 0) return r;
    } else {
      std::memcpy(seedBytes, seed, 20);
    }
    s.set(seedBytes);
    if (s.gl < 32) {
      // Too few significant bits; a regeneration cannot draw another seed.
      if (regenerate) return Fyra_ERR_BAD_DATA;
      randomSeed = true;
      continue;
    }
    qFromSeed(s, q);
    while (certified && !bn_isProbablePrime(80, q, kQDigits, contextByte, context)) {
      if (regenerate) return Fyra_ERR_BAD_DATA;
      bn_add_1(s.s, s.s, kQDigits, 1);
      s.gl = bn_bitLen(s.s, kQDigits);
      if (s.gl < 32) break;  // wrapped past 2^160
      qFromSeed(s, q);
    }
    if (s.gl < 32) {
      randomSeed = true;
      continue;
    }
    counter = regenerate ? *counterPtr : 0;
    for (; counter <= kMaxCounter; ++counter) {
      const uint32_t offset = static_cast<uint32_t>(counter * nb + 2);
      bn_digit qc[kQDigits];
      bn_copy(qc, q, kQDigits);
      if (candidate(s, L, offset, certified, qc, p, Qt, context)) {
        bn_copy(q, qc, kQDigits);
        found = true;
        break;
      }
      if (regenerate) return Fyra_ERR_BAD_DATA;
    }
    randomSeed = true;
  }
  if (certified && !regenerate) {
    *counterPtr = counter;
    s.bytes(seed);
  }

  const int32_t f = (bits & 0x8000) ? 1 : 0;
  const int32_t digits = paramDigits(n) + f * (kQDigits + n);
  auto* k = static_cast<Fyra_DsaKey*>(
      Fyra_new(slot, context, Fyra_T_DSA_PARAMS, recordSize(digits)));
  if (k == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memset(k, 0, recordSize(digits));
  k->pBytes = L / 8;
  layoutParams(k, n);
  bn_copy(k->p, p, n);
  bn_copy(k->q, q, kQDigits);
  bn_montgomeryParams(k->pMont, k->p, n, 2);
  // g = h^((p - 1) / q) for the first h above a random odd start giving g != 1.
  bn_digit* h = FYRA_STACK_DIGITS(n);
  bn_clear(h, n);
  uint8_t hb[20];
  const int32_t r = Fyra_rng(context, hb, 20);
  if (r < 0) {
    Fyra_dispose(slot);
    return r;
  }
  bn_readData(h, kQDigits, hb, 20);
  h[0] |= 1;
  do {
    bn_add_1(h, h, n, 1);
    bn_montgomeryExp(k->g, h, Qt, n - 4, k->p, n, k->pMont);
  } while (isOne(k->g, n));
  return 0;
}

int32_t Fyra_dsaKeyGen(Fyra_obj* slot, Fyra_obj context, Fyra_obj params, int32_t bits) {
  if (Fyra_getType(context) != Fyra_T_SW_CONTEXT || slot == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  if (params == 0) {
    const int32_t r = Fyra_dsaParamGen(slot, context, bits | 0x8000, nullptr, nullptr);
    if (r < 0) return r;
    // The parameter object becomes the key in place: same block, data kept.
    auto* k = static_cast<Fyra_DsaKey*>(
        Fyra_new(slot, context, Fyra_T_DSA_PRIVATE_KEY, Fyra_getCapacity(*slot)));
    if (k == nullptr) return Fyra_ERR_NO_MEMORY;
    layoutKey(k);
    return makeKeyPair(k, context, true);
  }
  const int32_t pt = Fyra_getType(params);
  const bool record = pt >= 0 && pt < 96 &&
                      (Fyra_RTI[pt] == Fyra_T_DSA_KEY || Fyra_RTI[pt] == Fyra_T_DH_KEY);
  if (!record || Fyra_getContext(params) != context || params == *slot)
    return Fyra_ERR_BAD_ARGUMENT;
  const auto* src = static_cast<const Fyra_DsaKey*>(Fyra_data(params));
  const int32_t n = src->pDigits;
  const int32_t digits = paramDigits(n) + kQDigits + n;
  auto* k = static_cast<Fyra_DsaKey*>(
      Fyra_new(slot, context, Fyra_T_DSA_PRIVATE_KEY, recordSize(digits)));
  if (k == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memset(k, 0, recordSize(digits));
  k->pBytes = src->pBytes;
  layoutParams(k, n);
  bn_copy(k->p, src->p, n);
  bn_copy(k->q, src->q, kQDigits);
  bn_copy(k->g, src->g, n);
  if (src->pMont != nullptr)
    bn_copy(k->pMont, src->pMont, 2 * n + 1);
  else
    bn_montgomeryParams(k->pMont, k->p, n, 2);
  layoutKey(k);
  const int32_t r = makeKeyPair(k, context, src->q != src->p);
  if (r < 0) Fyra_dispose(slot);
  return r;
}

int32_t Fyra_dsaSign(Fyra_obj key, int32_t flags, int32_t /*reserved*/, const uint8_t* data,
                     int32_t dataLen, uint8_t* out) {
  const Fyra_DsaKey* k = dsaRecord(key, true);
  if (k == nullptr) return Fyra_ERR_WRONG_TYPE;
  const bool der = (flags & Fyra_DSA_DER) != 0;
  if (out == nullptr) return der ? 48 : 40;
  bn_digit H[kQDigits];
  if (!digestOf(flags, data, dataLen, H)) return Fyra_ERR_BAD_ARGUMENT;
  const Fyra_obj ctx = Fyra_getContext(key);
  const int32_t n = k->pDigits;
  bn_digit* gk = FYRA_STACK_DIGITS(n);
  bn_digit kk[kQDigits], kinv[kQDigits], r[kQDigits], s[kQDigits], t[kQDigits];
  bn_digit xr[2 * kQDigits + 1];
  // k^-1 = k^(q - 2) mod q (q prime) by the fixed window, whose time does not
  // follow k as Euclid's steps do; an even q, which no parameters have, keeps
  // the division form.
  const bool oddQ = (k->q[0] & 1) != 0;
  bn_digit qBlock[2 * kQDigits + 1], qm2[kQDigits];
  if (oddQ) {
    bn_montgomeryParams(qBlock, k->q, kQDigits, 2);
    bn_sub_1(qm2, k->q, kQDigits, 2);
  }
  bool done = false;
  for (int attempt = 0; attempt < kMaxSignAttempts && !done; ++attempt) {
    const int32_t rc = drawNonce(kk, k->q, ctx);
    if (rc < 0) return rc;
    // All 160 bits of k, leading zeros included.
    bn_montgomeryExpFixed(gk, k->g, kk, kQDigits, k->p, n, k->pMont);
    modQ(r, gk, n, k->q);
    if (bn_trimDigits(r, kQDigits) == 0) continue;
    if (oddQ)
      bn_montgomeryExpFixed(kinv, kk, qm2, kQDigits, k->q, kQDigits, qBlock);
    else
      bn_modinv(kinv, kk, kQDigits, k->q, kQDigits);
    // s = k^-1 (H + x r) mod q, the products formed in full.
    bn_mul_n(xr, k->x, r, kQDigits);
    xr[2 * kQDigits] = bn_add_nm(xr, xr, 2 * kQDigits, H, kQDigits);
    modQ(t, xr, 2 * kQDigits + 1, k->q);
    bn_mulmod(s, kinv, kQDigits, t, kQDigits, k->q, kQDigits);
    done = bn_trimDigits(s, kQDigits) != 0;
  }
  bn_clear(kk, kQDigits);
  bn_clear(kinv, kQDigits);
  if (!done) return Fyra_ERR_NO_RANDOMNESS;
  if (!der) {
    bn_writeData(out, 20, r, kQDigits);
    bn_writeData(out + 20, 20, s, kQDigits);
    return 40;
  }
  uint8_t area[48];
  uint8_t* at = bn_writeData(area + 48, 0, s, kQDigits);
  const int32_t sLen = static_cast<int32_t>(area + 48 - at);
  *--at = static_cast<uint8_t>(sLen);
  *--at = 0x02;
  uint8_t* rEnd = at;
  at = bn_writeData(rEnd, 0, r, kQDigits);
  const int32_t rLen = static_cast<int32_t>(rEnd - at);
  *--at = static_cast<uint8_t>(rLen);
  *--at = 0x02;
  *--at = static_cast<uint8_t>(rLen + sLen + 4);
  *--at = 0x30;
  const int32_t len = static_cast<int32_t>(area + 48 - at);
  std::memmove(out, at, static_cast<size_t>(len));
  return len;
}

int32_t Fyra_dsaVerify(Fyra_obj key, int32_t flags, int32_t /*reserved*/, const uint8_t* data,
                       int32_t dataLen, const uint8_t* sig, int32_t sigLen) {
  const Fyra_DsaKey* k = dsaRecord(key, false);
  if (k == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (sig == nullptr || sigLen < 0) return 0;
  // r and s as at most 41 content bytes each, checked against q below.
  constexpr int32_t kWide = 11;
  bn_digit r[kWide], s[kWide];
  if (flags & Fyra_DSA_DER) {
    if (sigLen < 2 || sig[0] != 0x30 || sig[1] <= 5 || sig[1] > 46 || sigLen != sig[1] + 2)
      return 0;
    const int32_t rLen = sig[3];
    // The second INTEGER's length byte follows its tag after r's content.
    if (5 + rLen >= sigLen) return 0;
    const int32_t sLen = sig[5 + rLen];
    if (rLen + sLen + 6 != sigLen) return 0;
    if (bn_readData(r, kWide, sig + 4, rLen) < 0 || bn_readData(s, kWide, sig + 6 + rLen, sLen) < 0)
      return 0;
  } else {
    if (sigLen != 40) return 0;
    bn_readData(r, kWide, sig, 20);
    bn_readData(s, kWide, sig + 20, 20);
  }
  bn_digit H[kQDigits];
  if (!digestOf(flags, data, dataLen, H)) return 0;
  auto inRange = [&](const bn_digit* v) {
    return bn_trimDigits(v, kWide) != 0 && bn_trimDigits(v, kWide) <= kQDigits &&
           bn_cmp(v, k->q, kQDigits) < 0;
  };
  if (!inRange(r) || !inRange(s)) return 0;
  const int32_t n = k->pDigits;
  const bn_digit* pMont = k->pMont;
  if (pMont == nullptr) {
    bn_digit* block = FYRA_STACK_DIGITS(2 * n + 1);
    bn_montgomeryParams(block, k->p, n, 2);
    pMont = block;
  }
  bn_digit w[kQDigits], u1[kQDigits], u2[kQDigits], v[kQDigits];
  if (bn_modinv(w, s, kQDigits, k->q, kQDigits) == 0) return 0;
  bn_mulmod(u1, H, kQDigits, w, kQDigits, k->q, kQDigits);
  bn_mulmod(u2, r, kQDigits, w, kQDigits, k->q, kQDigits);
  bn_digit* a = FYRA_STACK_DIGITS(n);
  bn_digit* b = FYRA_STACK_DIGITS(n);
  bn_digit* ab = FYRA_STACK_DIGITS(n);
  bn_montgomeryExp(a, k->g, u1, kQDigits, k->p, n, pMont);
  bn_montgomeryExp(b, k->y, u2, kQDigits, k->p, n, pMont);
  bn_mulmod(ab, a, n, b, n, k->p, n);
  modQ(v, ab, n, k->q);
  return bn_cmp(v, r, kQDigits) == 0 ? 1 : 0;
}

int32_t Fyra__dsaNewKey(Fyra_obj* slot, Fyra_obj context, int32_t type,
                        const Fyra_DsaParts parts[Fyra_DSA_PARTS]) {
  if (slot == nullptr || parts == nullptr ||
      (type != Fyra_T_DSA_PARAMS && type != Fyra_T_DSA_PUBLIC_KEY && type != Fyra_T_DSA_PRIVATE_KEY))
    return Fyra_ERR_BAD_ARGUMENT;
  const bool hasY = type != Fyra_T_DSA_PARAMS, hasX = type == Fyra_T_DSA_PRIVATE_KEY;
  auto present = [&](int i) { return parts[i].data != nullptr && parts[i].len > 0; };
  if (!present(Fyra_DSA_P) || !present(Fyra_DSA_Q) || !present(Fyra_DSA_G) ||
      (hasY && !hasX && !present(Fyra_DSA_Y)) || (hasX && !present(Fyra_DSA_X)))
    return Fyra_ERR_BAD_DATA;
  const bool computeY = hasX && !present(Fyra_DSA_Y);
  const Fyra_DsaParts& P = parts[Fyra_DSA_P];
  int32_t pLen = P.len;
  const uint8_t* pData = P.data;
  while (pLen > 0 && *pData == 0) {
    ++pData;
    --pLen;
  }
  const int32_t n = (pLen + 3) / 4;
  if (n < kQDigits + 1) return Fyra_ERR_BAD_DATA;
  bn_digit* p = FYRA_STACK_DIGITS(n);
  bn_digit q[kQDigits];
  bn_readData(p, n, pData, pLen);
  if ((p[0] & 1) == 0) return Fyra_ERR_BAD_DATA;
  if (bn_readData(q, kQDigits, parts[Fyra_DSA_Q].data, parts[Fyra_DSA_Q].len) < 0 ||
      q[kQDigits - 1] == 0)
    return Fyra_ERR_BAD_DATA;
  const int32_t digits = paramDigits(n) + (hasY ? n : 0) + (hasX ? kQDigits : 0);
  bn_digit* g = FYRA_STACK_DIGITS(n);
  bn_digit* y = FYRA_STACK_DIGITS(n);
  bn_digit x[kQDigits] = {};
  if (bn_readData(g, n, parts[Fyra_DSA_G].data, parts[Fyra_DSA_G].len) < 0 ||
      (hasY && !computeY &&
       bn_readData(y, n, parts[Fyra_DSA_Y].data, parts[Fyra_DSA_Y].len) < 0) ||
      (hasX && bn_readData(x, kQDigits, parts[Fyra_DSA_X].data, parts[Fyra_DSA_X].len) < 0))
    return Fyra_ERR_BAD_DATA;
  auto* k = static_cast<Fyra_DsaKey*>(Fyra_new(slot, context, type, recordSize(digits)));
  if (k == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memset(k, 0, recordSize(digits));
  k->pBytes = pLen;
  layoutParams(k, n);
  bn_copy(k->p, p, n);
  bn_copy(k->q, q, kQDigits);
  bn_copy(k->g, g, n);
  bn_montgomeryParams(k->pMont, k->p, n, 2);
  bn_digit* at = k->pMont + 2 * n + 1;
  if (hasX) {
    k->x = at;
    bn_copy(k->x, x, kQDigits);
    at += kQDigits;
  }
  if (hasY) {
    k->y = at;
    if (computeY)
      bn_montgomeryExpFixed(k->y, k->g, k->x, kQDigits, k->p, n, k->pMont);
    else
      bn_copy(k->y, y, n);
  }
  return 0;
}

int32_t Fyra__dsaNonce(Fyra_obj rng, const bn_digit q[5], bn_digit k[5]) {
  return drawNonce(k, q, rng);
}

}  // extern "C"
