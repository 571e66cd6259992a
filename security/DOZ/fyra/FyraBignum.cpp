// Digit arithmetic: sums, products (schoolbook and Karatsuba), long
// division, shifts, byte conversion and the Montgomery product.
#include "FyraBignum.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <cstring>
#include <functional>

#include "FyraBnStack.h"

namespace {

using u64 = uint64_t;
constexpr int kDigitBits = 32;

uint32_t realCpuEdx() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return d;
}

uint32_t (*cpuEdx)() = realCpuEdx;

int leadingZeros(bn_digit x) { return x == 0 ? kDigitBits : __builtin_clz(x); }

// Karatsuba splits a half of h digits again at these sizes (h even).
constexpr int32_t kMulThreshold = 32;
constexpr int32_t kSqrThreshold = 64;

void mulHalf(bn_digit* r, const bn_digit* a, const bn_digit* b, int32_t h) {
  if ((h & 1) == 0 && h >= kMulThreshold)
    bn_karatsuba_mul_n(r, a, b, h);
  else
    bn_mul_n(r, a, b, h);
}

void sqrHalf(bn_digit* r, const bn_digit* a, int32_t h) {
  if ((h & 1) == 0 && h >= kSqrThreshold)
    bn_karatsuba_sqr_n(r, a, h);
  else
    bn_sqr_n(r, a, h);
}

// r[h..4h) += M - z0 - z2, where z0 = r[0..2h) and z2 = r[2h..4h) hold the
// half products and M (2h + 2 digits) the product of the half sums. The
// middle term is below 2 B^2h, so it fits 2h + 1 digits.
void karatsubaCombine(bn_digit* r, bn_digit* M, int32_t h) {
  const int32_t n = 2 * h;
  bn_sub_nm(M, M, n + 2, r, n);
  bn_sub_nm(M, M, n + 2, r + n, n);
  bn_add_nm(r + h, r + h, 3 * h, M, n + 1);
}

// The vector inner loop of the Montgomery product: both products of a digit
// pair in one multiply, accumulated through two carry chains.
void montgomeryVector(bn_digit* out, const bn_digit* a, const bn_digit* b, const bn_digit* N,
                      int32_t n, bn_digit nprime) {
  bn_digit overflow = 0;
  for (int32_t i = 0; i < n; ++i) {
    bn_digit* w = out + i;
    const bn_digit ai = a[i];
    const bn_digit u = (w[0] + ai * b[0]) * nprime;
    const __m128i mult = _mm_set_epi32(0, static_cast<int>(u), 0, static_cast<int>(ai));
    u64 c1 = 0, c2 = 0;
    for (int32_t j = 0; j < n; j += 2) {
      const __m128i p0 = _mm_mul_epu32(
          mult, _mm_set_epi32(0, static_cast<int>(N[j]), 0, static_cast<int>(b[j])));
      const __m128i p1 = _mm_mul_epu32(
          mult, _mm_set_epi32(0, static_cast<int>(N[j + 1]), 0, static_cast<int>(b[j + 1])));
      const u64 ab0 = static_cast<u64>(_mm_cvtsi128_si64(p0));
      const u64 un0 = static_cast<u64>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p0, p0)));
      const u64 ab1 = static_cast<u64>(_mm_cvtsi128_si64(p1));
      const u64 un1 = static_cast<u64>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p1, p1)));
      u64 t = ab0 + w[j] + c1;
      c1 = t >> 32;
      t = un0 + static_cast<bn_digit>(t) + c2;
      c2 = t >> 32;
      w[j] = static_cast<bn_digit>(t);
      t = ab1 + w[j + 1] + c1;
      c1 = t >> 32;
      t = un1 + static_cast<bn_digit>(t) + c2;
      c2 = t >> 32;
      w[j + 1] = static_cast<bn_digit>(t);
    }
    const u64 top = c1 + c2 + overflow;
    w[n] = static_cast<bn_digit>(top);
    overflow = static_cast<bn_digit>(top >> 32);
  }
  bn_digit* hi = out + n;
  if (overflow != 0 || bn_cmp(hi, N, n) >= 0) bn_sub_n(hi, hi, N, n);
}

}  // namespace

extern "C" {

void Fyra__setCpuFeatureSource(uint32_t (*edx)(void)) { cpuEdx = edx ? edx : realCpuEdx; }

void bn_clear(bn_digit* r, int32_t n) {
  for (int32_t i = 0; i < n; ++i) r[i] = 0;
}

void bn_copy(bn_digit* r, const bn_digit* a, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) r[i] = a[i];
}

void bn_move(bn_digit* r, const bn_digit* a, int32_t n) {
  if (r == a || n <= 0) return;
  if (std::less<const bn_digit*>()(r, a)) {
    for (int32_t i = 0; i < n; ++i) r[i] = a[i];
  } else {
    for (int32_t i = n - 1; i >= 0; --i) r[i] = a[i];
  }
}

int32_t bn_trimDigits(const bn_digit* a, int32_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

int32_t bn_cmp(const bn_digit* a, const bn_digit* b, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

bn_digit bn_add_1(bn_digit* r, const bn_digit* a, int32_t n, bn_digit k) {
  int32_t i = 0;
  u64 c = k;
  for (; i < n && c != 0; ++i) {
    c += a[i];
    r[i] = static_cast<bn_digit>(c);
    c >>= 32;
  }
  if (r != a)
    for (; i < n; ++i) r[i] = a[i];
  return static_cast<bn_digit>(c);
}

bn_digit bn_sub_1(bn_digit* r, const bn_digit* a, int32_t n, bn_digit k) {
  int32_t i = 0;
  bn_digit borrow = k;
  for (; i < n && borrow != 0; ++i) {
    const u64 d = static_cast<u64>(a[i]) - borrow;
    r[i] = static_cast<bn_digit>(d);
    borrow = static_cast<bn_digit>(d >> 63);
  }
  if (r != a)
    for (; i < n; ++i) r[i] = a[i];
  return borrow;
}

bn_digit bn_add_n(bn_digit* r, const bn_digit* a, const bn_digit* b, int32_t n) {
  u64 c = 0;
  for (int32_t i = 0; i < n; ++i) {
    c += static_cast<u64>(a[i]) + b[i];
    r[i] = static_cast<bn_digit>(c);
    c >>= 32;
  }
  return static_cast<bn_digit>(c);
}

bn_digit bn_sub_n(bn_digit* r, const bn_digit* a, const bn_digit* b, int32_t n) {
  bn_digit borrow = 0;
  for (int32_t i = 0; i < n; ++i) {
    const u64 d = static_cast<u64>(a[i]) - b[i] - borrow;
    r[i] = static_cast<bn_digit>(d);
    borrow = static_cast<bn_digit>(d >> 63);
  }
  return borrow;
}

bn_digit bn_add_nm(bn_digit* r, const bn_digit* a, int32_t m, const bn_digit* b, int32_t n) {
  const bn_digit c = bn_add_n(r, a, b, n);
  return bn_add_1(r + n, a + n, m - n, c);
}

bn_digit bn_sub_nm(bn_digit* r, const bn_digit* a, int32_t m, const bn_digit* b, int32_t n) {
  const bn_digit borrow = bn_sub_n(r, a, b, n);
  return bn_sub_1(r + n, a + n, m - n, borrow);
}

#define FYRA_ADDMUL_STEP(j)                                      \
  do {                                                           \
    c += static_cast<u64>(a[j]) * k + r[j];                      \
    r[j] = static_cast<bn_digit>(c);                             \
    c >>= 32;                                                    \
  } while (0)

bn_digit bn_addmul_1(bn_digit* r, const bn_digit* a, int32_t n, bn_digit k) {
  u64 c = 0;
  int32_t i = 0;
  if ((n & 15) == 0) {
    for (; i < n; i += 16, a += 16, r += 16) {
      FYRA_ADDMUL_STEP(0); FYRA_ADDMUL_STEP(1); FYRA_ADDMUL_STEP(2); FYRA_ADDMUL_STEP(3);
      FYRA_ADDMUL_STEP(4); FYRA_ADDMUL_STEP(5); FYRA_ADDMUL_STEP(6); FYRA_ADDMUL_STEP(7);
      FYRA_ADDMUL_STEP(8); FYRA_ADDMUL_STEP(9); FYRA_ADDMUL_STEP(10); FYRA_ADDMUL_STEP(11);
      FYRA_ADDMUL_STEP(12); FYRA_ADDMUL_STEP(13); FYRA_ADDMUL_STEP(14); FYRA_ADDMUL_STEP(15);
    }
    return static_cast<bn_digit>(c);
  }
  for (; i + 4 <= n; i += 4, a += 4, r += 4) {
    FYRA_ADDMUL_STEP(0); FYRA_ADDMUL_STEP(1); FYRA_ADDMUL_STEP(2); FYRA_ADDMUL_STEP(3);
  }
  for (; i < n; ++i, ++a, ++r) FYRA_ADDMUL_STEP(0);
  return static_cast<bn_digit>(c);
}

#undef FYRA_ADDMUL_STEP

// Subtracts the product digit plus the running borrow; the borrow digit
// stays below B because a[j]*k + borrow < B^2.
#define FYRA_SUBMUL_STEP(j)                                        \
  do {                                                             \
    const u64 p = static_cast<u64>(a[j]) * k + borrow;             \
    const bn_digit lo = static_cast<bn_digit>(p);                  \
    borrow = (p >> 32) + (r[j] < lo ? 1 : 0);                      \
    r[j] -= lo;                                                    \
  } while (0)

bn_digit bn_submul_1(bn_digit* r, const bn_digit* a, int32_t n, bn_digit k) {
  u64 borrow = 0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, a += 4, r += 4) {
    FYRA_SUBMUL_STEP(0); FYRA_SUBMUL_STEP(1); FYRA_SUBMUL_STEP(2); FYRA_SUBMUL_STEP(3);
  }
  for (; i < n; ++i, ++a, ++r) FYRA_SUBMUL_STEP(0);
  return static_cast<bn_digit>(borrow);
}

#undef FYRA_SUBMUL_STEP

void bn_mul_nm(bn_digit* r, const bn_digit* a, int32_t m, const bn_digit* b, int32_t n) {
  bn_clear(r, n);
  for (int32_t i = 0; i < m; ++i) r[i + n] = bn_addmul_1(r + i, b, n, a[i]);
}

void bn_mul_n(bn_digit* r, const bn_digit* a, const bn_digit* b, int32_t n) {
  bn_mul_nm(r, a, n, b, n);
}

void bn_sqr_n(bn_digit* r, const bn_digit* a, int32_t n) {
  bn_clear(r, 2 * n);
  for (int32_t i = 1; i < n; ++i) r[2 * i] = bn_addmul_1(r + i, a, i, a[i]);
  // Double the off-diagonal sum while adding the squares of the digits.
  u64 c = 0;
  bn_digit top = 0;
  for (int32_t i = 0; i < n; ++i) {
    const u64 sq = static_cast<u64>(a[i]) * a[i];
    const bn_digit d0 = r[2 * i], d1 = r[2 * i + 1];
    const bn_digit s0 = (d0 << 1) | top;
    const bn_digit s1 = (d1 << 1) | (d0 >> 31);
    top = d1 >> 31;
    c += static_cast<u64>(s0) + static_cast<bn_digit>(sq);
    r[2 * i] = static_cast<bn_digit>(c);
    c >>= 32;
    c += static_cast<u64>(s1) + (sq >> 32);
    r[2 * i + 1] = static_cast<bn_digit>(c);
    c >>= 32;
  }
}

void bn_karatsuba_mul_n(bn_digit* r, const bn_digit* a, const bn_digit* b, int32_t n) {
  const int32_t h = n / 2;
  mulHalf(r, a, b, h);
  mulHalf(r + n, a + h, b + h, h);
  bn_digit* work = FYRA_STACK_DIGITS(4 * h + 4);
  bn_digit* M = work;               // 2h + 2 digits
  bn_digit* s1 = work + 2 * h + 2;  // h + 1
  bn_digit* s2 = s1 + h + 1;        // h + 1
  s1[h] = bn_add_n(s1, a, a + h, h);
  s2[h] = bn_add_n(s2, b, b + h, h);
  if (s1[h] | s2[h]) {
    bn_mul_n(M, s1, s2, h + 1);
  } else {
    mulHalf(M, s1, s2, h);
    M[n] = M[n + 1] = 0;
  }
  karatsubaCombine(r, M, h);
}

void bn_karatsuba_sqr_n(bn_digit* r, const bn_digit* a, int32_t n) {
  const int32_t h = n / 2;
  sqrHalf(r, a, h);
  sqrHalf(r + n, a + h, h);
  bn_digit* work = FYRA_STACK_DIGITS(3 * h + 3);
  bn_digit* M = work;              // 2h + 2 digits
  bn_digit* s = work + 2 * h + 2;  // h + 1
  s[h] = bn_add_n(s, a, a + h, h);
  if (s[h]) {
    bn_sqr_n(M, s, h + 1);
  } else {
    sqrHalf(M, s, h);
    M[n] = M[n + 1] = 0;
  }
  karatsubaCombine(r, M, h);
}

void bn_div_qr(bn_digit* q, bn_digit* r, const bn_digit* a, int32_t m, const bn_digit* d,
               int32_t n) {
  // D is preceded by one zero digit and A by two, so that the estimate may
  // read D[n-2] and A[j+n-2] for n = 1 and j = 0; A has one more top digit.
  bn_digit* work = FYRA_STACK_DIGITS(n + m + 4);
  bn_digit* D = work + 1;
  bn_digit* A = work + n + 3;
  work[0] = 0;
  A[-2] = A[-1] = 0;
  bn_copy(D, d, n);
  bn_copy(A, a, m);
  const int s = leadingZeros(d[n - 1]);
  if (s > 0) {
    bn_lshift(D, D, n, s);
    A[m] = bn_lshift(A, A, m, s);
  } else {
    A[m] = 0;
  }
  const bn_digit dTop = D[n - 1], dNext = D[n - 2];
  for (int32_t j = m - n; j >= 0; --j) {
    const bn_digit u = A[j + n];
    const u64 num = (static_cast<u64>(u) << 32) | A[j + n - 1];
    u64 qhat = num / dTop;
    u64 rhat = num % dTop;
    if (qhat >= (u64(1) << 32)) {
      qhat = 0xFFFFFFFFu;
    } else {
      while (qhat > 0 && qhat * dNext > ((rhat << 32) | A[j + n - 2])) {
        --qhat;
        rhat += dTop;
        if (rhat >> 32) break;
      }
    }
    if (qhat != 0) {
      const bn_digit borrow = bn_submul_1(A + j, D, n, static_cast<bn_digit>(qhat));
      int64_t top = static_cast<int64_t>(u) - borrow;
      while (top < 0) {  // the estimate was too large: add D back
        top += bn_add_n(A + j, A + j, D, n);
        --qhat;
      }
      A[j + n] = static_cast<bn_digit>(top);
    }
    if (q != nullptr) q[j] = static_cast<bn_digit>(qhat);
  }
  if (s > 0) bn_rshift(A, A, n, s);
  if (r != nullptr) bn_copy(r, A, n);
}

bn_digit bn_mod_1(const bn_digit* a, int32_t n, bn_digit k) {
  u64 rem = 0;
  for (int32_t i = n - 1; i >= 0; --i) rem = ((rem << 32) | a[i]) % k;
  return static_cast<bn_digit>(rem);
}

bn_digit bn_lshift(bn_digit* r, const bn_digit* a, int32_t n, int32_t s) {
  if (n <= 0) return 0;
  const bn_digit out = a[n - 1] >> (32 - s);
  for (int32_t i = n - 1; i > 0; --i) r[i] = (a[i] << s) | (a[i - 1] >> (32 - s));
  r[0] = a[0] << s;
  return out;
}

bn_digit bn_rshift(bn_digit* r, const bn_digit* a, int32_t n, int32_t s) {
  if (n <= 0) return 0;
  const bn_digit out = a[0] << (32 - s);
  for (int32_t i = 0; i < n - 1; ++i) r[i] = (a[i] >> s) | (a[i + 1] << (32 - s));
  r[n - 1] = a[n - 1] >> s;
  return out;
}

void bn_putBit(bn_digit* a, int32_t i, int32_t v) {
  const bn_digit bit = bn_digit(1) << (i & 31);
  if (v)
    a[i >> 5] |= bit;
  else
    a[i >> 5] &= ~bit;
}

int32_t bn_bitLen(const bn_digit* a, int32_t n) {
  n = bn_trimDigits(a, n);
  if (n == 0) return 0;
  return 32 * n - leadingZeros(a[n - 1]);
}

int32_t bn_byteLen(const bn_digit* a, int32_t n) { return (bn_bitLen(a, n) + 7) / 8; }

int32_t bn_readData(bn_digit* r, int32_t rlen, const uint8_t* data, int32_t len) {
  while (len > 0 && *data == 0) {
    ++data;
    --len;
  }
  const int32_t c = (len + 3) / 4;
  if (c > rlen) return -1;
  for (int32_t i = c; i < rlen; ++i) r[i] = 0;
  for (int32_t i = 0; i < c; ++i) {
    bn_digit v = 0;
    for (int32_t b = 0; b < 4; ++b) {
      const int32_t at = len - 1 - 4 * i - b;
      if (at >= 0) v |= static_cast<bn_digit>(data[at]) << (8 * b);
    }
    r[i] = v;
  }
  return c;
}

uint8_t* bn_writeData(uint8_t* out, int32_t outlen, const bn_digit* a, int32_t alen) {
  alen = bn_trimDigits(a, alen);
  const int32_t bytes = bn_byteLen(a, alen);
  auto byteAt = [&](int32_t i) {  // byte i from the least significant
    return static_cast<uint8_t>(a[i / 4] >> (8 * (i % 4)));
  };
  if (outlen > 0) {
    if (bytes > outlen) return nullptr;
    for (int32_t i = 0; i < outlen; ++i) out[outlen - 1 - i] = i < bytes ? byteAt(i) : 0;
    return out;
  }
  uint8_t* p = out;
  for (int32_t i = 0; i < bytes; ++i) *--p = byteAt(i);
  if (bytes == 0 || (*p & 0x80)) *--p = 0;
  return p;
}

void bn_montgomeryMult_C(bn_digit* out, const bn_digit* a, const bn_digit* b, const bn_digit* N,
                         int32_t n, bn_digit nprime) {
  bn_digit overflow = 0;
  for (int32_t i = 0; i < n; ++i) {
    bn_digit* w = out + i;
    const bn_digit u = (w[0] + a[i] * b[0]) * nprime;
    const bn_digit c1 = bn_addmul_1(w, b, n, a[i]);
    const bn_digit c2 = bn_addmul_1(w, N, n, u);
    const u64 top = static_cast<u64>(c1) + c2 + overflow;
    w[n] = static_cast<bn_digit>(top);
    overflow = static_cast<bn_digit>(top >> 32);
  }
  bn_digit* hi = out + n;
  if (overflow != 0 || bn_cmp(hi, N, n) >= 0) bn_sub_n(hi, hi, N, n);
}

void bn_montgomeryMult(bn_digit* out, const bn_digit* a, const bn_digit* b, const bn_digit* N,
                       int32_t n, bn_digit nprime) {
  constexpr uint32_t kSseAndSse2 = (1u << 25) | (1u << 26);
  if ((n & 15) == 0 && (cpuEdx() & kSseAndSse2) == kSseAndSse2) {
    montgomeryVector(out, a, b, N, n, nprime);
    return;
  }
  // The integer loop: bn_addmul_1 takes its 16-digit body for these lengths.
  bn_montgomeryMult_C(out, a, b, N, n, nprime);
}

void bn_montgomeryMod(bn_digit* t, const bn_digit* N, int32_t n, bn_digit nprime) {
  bn_digit carries = 0;
  for (int32_t i = 0; i < n; ++i) {
    const bn_digit u = t[i] * nprime;
    const bn_digit c = bn_addmul_1(t + i, N, n, u);
    carries += bn_add_1(t + i + n, t + i + n, n - i, c);
  }
  bn_digit* hi = t + n;
  if (carries != 0 || bn_cmp(hi, N, n) >= 0) bn_sub_n(hi, hi, N, n);
}

}  // extern "C"
