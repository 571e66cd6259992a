// Digit arithmetic: sums, products (schoolbook and Karatsuba), long
// division, shifts, byte conversion and the Montgomery product.
#include "FyraBignum.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cstring>
#include <functional>

#include "FyraBnStack.h"

namespace {

using u64 = uint64_t;
constexpr int kDigitBits = 32;

// CPUID is read once: under a hypervisor each execution traps, which would
// cost more than a whole Montgomery product.
uint32_t realCpuEdx() {
  static const uint32_t edx = [] {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) ? static_cast<uint32_t>(d) : 0u;
  }();
  return edx;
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

// The fast Montgomery product: the same digits taken in pairs as 64-bit
// limbs (R = B^n = (2^64)^(n/2), so every intermediate value and the result
// equal those of the digit loop), with the a[i] b and u N products of a limb
// interleaved on two carry chains. n is a multiple of 16.
typedef uint64_t __attribute__((may_alias, aligned(4))) Limb;
using u128 = unsigned __int128;

// M limbs; a constant M lets the compiler keep the accumulator in registers.
template <int M>
inline void montgomeryLimbs(uint64_t* out, const Limb* A, const Limb* Bv, const Limb* Nv,
                            uint64_t np, int32_t m) {
  const int32_t count = M > 0 ? M : m;
  uint64_t local[M > 0 ? M + 1 : 1];
  uint64_t* t = M > 0 ? local : out;
  for (int32_t j = 0; j <= count; ++j) t[j] = 0;
  #pragma GCC unroll 16
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t ai = A[i];
    u128 x1 = static_cast<u128>(ai) * Bv[0] + t[0];
    const uint64_t u = static_cast<uint64_t>(x1) * np;
    u128 x2 = static_cast<u128>(u) * Nv[0] + static_cast<uint64_t>(x1);
    uint64_t c1 = static_cast<uint64_t>(x1 >> 64), c2 = static_cast<uint64_t>(x2 >> 64);
#pragma GCC unroll 16
    for (int32_t j = 1; j < count; ++j) {
      x1 = static_cast<u128>(ai) * Bv[j] + t[j] + c1;
      c1 = static_cast<uint64_t>(x1 >> 64);
      x2 = static_cast<u128>(u) * Nv[j] + static_cast<uint64_t>(x1) + c2;
      c2 = static_cast<uint64_t>(x2 >> 64);
      t[j - 1] = static_cast<uint64_t>(x2);
    }
    const u128 top = static_cast<u128>(t[count]) + c1 + c2;
    t[count - 1] = static_cast<uint64_t>(top);
    t[count] = static_cast<uint64_t>(top >> 64);
  }
  if (M > 0)
    for (int32_t j = 0; j <= count; ++j) out[j] = t[j];
}

// A Montgomery square: the full square with each cross product formed once,
// then the reduction; t gets the M low limbs of the result and the top limb.
template <int M>
inline void montgomerySquareLimbs(uint64_t* out, const Limb* A, const Limb* Nv, uint64_t np) {
  uint64_t t[2 * M] = {};
  #pragma GCC unroll 16
  for (int32_t i = 0; i < M - 1; ++i) {
    uint64_t c = 0;
#pragma GCC unroll 16
    for (int32_t j = i + 1; j < M; ++j) {
      const u128 x = static_cast<u128>(A[i]) * A[j] + t[i + j] + c;
      t[i + j] = static_cast<uint64_t>(x);
      c = static_cast<uint64_t>(x >> 64);
    }
    t[i + M] = c;
  }
  uint64_t shifted = 0;
  #pragma GCC unroll 16
  for (int32_t k = 0; k < 2 * M; ++k) {
    const uint64_t next = t[k] >> 63;
    t[k] = (t[k] << 1) | shifted;
    shifted = next;
  }
  uint64_t c = 0;
  #pragma GCC unroll 16
  for (int32_t i = 0; i < M; ++i) {
    const u128 sq = static_cast<u128>(A[i]) * A[i];
    u128 x = static_cast<u128>(t[2 * i]) + static_cast<uint64_t>(sq) + c;
    t[2 * i] = static_cast<uint64_t>(x);
    x = static_cast<u128>(t[2 * i + 1]) + static_cast<uint64_t>(sq >> 64) + static_cast<uint64_t>(x >> 64);
    t[2 * i + 1] = static_cast<uint64_t>(x);
    c = static_cast<uint64_t>(x >> 64);
  }
  // Reduction; the carry out of limb i + M is added at the next row's top.
  uint64_t over = 0;
  #pragma GCC unroll 16
  for (int32_t i = 0; i < M; ++i) {
    const uint64_t u = t[i] * np;
    uint64_t cc = 0;
#pragma GCC unroll 16
    for (int32_t j = 0; j < M; ++j) {
      const u128 x = static_cast<u128>(u) * Nv[j] + t[i + j] + cc;
      t[i + j] = static_cast<uint64_t>(x);
      cc = static_cast<uint64_t>(x >> 64);
    }
    const u128 x = static_cast<u128>(t[i + M]) + cc + over;
    t[i + M] = static_cast<uint64_t>(x);
    over = static_cast<uint64_t>(x >> 64);
  }
  for (int32_t j = 0; j < M; ++j) out[j] = t[M + j];
  out[M] = over;
}

// The final step of a Montgomery product: hi (n digits) plus top B^n, below
// 2N, less N when it is N or more. The public form stops at the first digit
// that differs from N's.
void subtractOnce(bn_digit* hi, uint64_t top, const bn_digit* N, int32_t n) {
  if (top != 0 || bn_cmp(hi, N, n) >= 0) bn_sub_n(hi, hi, N, n);
}

// The same without a branch on, or a memory read chosen by, the values: the
// difference is always formed and a mask picks it or keeps hi.
void subtractOnceFixed(bn_digit* hi, uint64_t top, const bn_digit* N, int32_t n) {
  bn_digit* diff = FYRA_STACK_DIGITS(n);
  const bn_digit borrow = bn_sub_n(diff, hi, N, n);
  const bn_digit over = static_cast<bn_digit>((top | (0 - top)) >> 63);
  bn_digit take = 0u - ((borrow ^ 1u) | over);
  __asm__("" : "+r"(take));
  for (int32_t i = 0; i < n; ++i) hi[i] = (diff[i] & take) | (hi[i] & ~take);
  bn_clear(diff, n);
}

using FinalStep = void (*)(bn_digit*, uint64_t, const bn_digit*, int32_t);

void montgomeryWide(bn_digit* out, const bn_digit* a, const bn_digit* b, const bn_digit* N,
                    int32_t n, bn_digit nprime, bool masked) {
  const int32_t m = n / 2;
  const Limb* A = reinterpret_cast<const Limb*>(a);
  const Limb* Bv = reinterpret_cast<const Limb*>(b);
  const Limb* Nv = reinterpret_cast<const Limb*>(N);
  // -N^-1 mod 2^64 from its low half by one Newton step.
  const uint64_t inv32 = static_cast<uint64_t>(0u - nprime);  // N^-1 mod 2^32
  const uint64_t np = 0 - inv32 * (2 - Nv[0] * inv32);
  uint64_t fixed[17];
  uint64_t* t = m <= 16 ? fixed : static_cast<uint64_t*>(alloca(sizeof(uint64_t) * (m + 1)));
  if (m == 8 && a == b)
    montgomerySquareLimbs<8>(t, A, Nv, np);
  else if (m == 16 && a == b)
    montgomerySquareLimbs<16>(t, A, Nv, np);
  else if (m == 8)
    montgomeryLimbs<8>(t, A, Bv, Nv, np, m);
  else if (m == 16)
    montgomeryLimbs<16>(t, A, Bv, Nv, np, m);
  else
    montgomeryLimbs<0>(t, A, Bv, Nv, np, m);
  bn_digit* hi = out + n;
  if (masked) {
    // subtractOnceFixed over the limbs: t - N is formed whole, then a mask
    // writes it when t overflowed or did not borrow, else t itself.
    uint64_t fixedDiff[16];
    uint64_t* diff =
        m <= 16 ? fixedDiff : static_cast<uint64_t*>(alloca(sizeof(uint64_t) * static_cast<size_t>(m)));
    unsigned char borrow = 0;
    for (int32_t j = 0; j < m; ++j) {
      unsigned long long d;
      borrow = _subborrow_u64(borrow, t[j], Nv[j], &d);
      diff[j] = d;
    }
    uint64_t take = 0 - ((borrow ^ 1u) | ((t[m] | (0 - t[m])) >> 63));
    __asm__("" : "+r"(take));
    Limb* H = reinterpret_cast<Limb*>(hi);
    for (int32_t j = 0; j < m; ++j) H[j] = (diff[j] & take) | (t[j] & ~take);
    return;
  }
  std::memcpy(hi, t, sizeof(bn_digit) * static_cast<uint32_t>(n));
  subtractOnce(hi, t[m], N, n);
}

// The digit loop; bn_addmul_1 takes its 16-digit body for such lengths.
void montgomeryDigits(bn_digit* out, const bn_digit* a, const bn_digit* b, const bn_digit* N,
                      int32_t n, bn_digit nprime, FinalStep finish) {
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
  finish(out + n, overflow, N, n);
}

void montgomeryProduct(bn_digit* out, const bn_digit* a, const bn_digit* b, const bn_digit* N,
                       int32_t n, bn_digit nprime, bool masked) {
  constexpr uint32_t kSseAndSse2 = (1u << 25) | (1u << 26);
  if (n > 0 && (n & 15) == 0 && (cpuEdx() & kSseAndSse2) == kSseAndSse2)
    montgomeryWide(out, a, b, N, n, nprime, masked);
  else
    montgomeryDigits(out, a, b, N, n, nprime, masked ? subtractOnceFixed : subtractOnce);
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

// The multiply-accumulate loops take the digits in pairs as 64-bit words
// (one 64-by-32 product per pair); a single digit finishes an odd tail.
typedef uint64_t __attribute__((may_alias, aligned(4))) DigitPair;

#define FYRA_ADDMUL_PAIR(j)                                                        \
  do {                                                                             \
    const unsigned __int128 x = static_cast<unsigned __int128>(                    \
                                    reinterpret_cast<const DigitPair*>(a + (j))[0]) * k + \
                                reinterpret_cast<DigitPair*>(r + (j))[0] + c;      \
    reinterpret_cast<DigitPair*>(r + (j))[0] = static_cast<uint64_t>(x);           \
    c = static_cast<uint64_t>(x >> 64);                                            \
  } while (0)

bn_digit bn_addmul_1(bn_digit* r, const bn_digit* a, int32_t n, bn_digit k) {
  u64 c = 0;
  int32_t i = 0;
  if ((n & 15) == 0) {
    for (; i < n; i += 16, a += 16, r += 16) {
      FYRA_ADDMUL_PAIR(0); FYRA_ADDMUL_PAIR(2); FYRA_ADDMUL_PAIR(4); FYRA_ADDMUL_PAIR(6);
      FYRA_ADDMUL_PAIR(8); FYRA_ADDMUL_PAIR(10); FYRA_ADDMUL_PAIR(12); FYRA_ADDMUL_PAIR(14);
    }
    return static_cast<bn_digit>(c);
  }
  for (; i + 4 <= n; i += 4, a += 4, r += 4) {
    FYRA_ADDMUL_PAIR(0); FYRA_ADDMUL_PAIR(2);
  }
  for (; i < n; ++i, ++a, ++r) {
    c += static_cast<u64>(a[0]) * k + r[0];
    r[0] = static_cast<bn_digit>(c);
    c >>= 32;
  }
  return static_cast<bn_digit>(c);
}

#undef FYRA_ADDMUL_PAIR

// Subtracts the product pair plus the running borrow; the borrow stays
// below 2^33 because a*k + borrow < 2^96 + 2^64.
#define FYRA_SUBMUL_PAIR(j)                                                          \
  do {                                                                               \
    const unsigned __int128 p = static_cast<unsigned __int128>(                      \
                                    reinterpret_cast<const DigitPair*>(a + (j))[0]) * k + \
                                borrow;                                              \
    const uint64_t lo = static_cast<uint64_t>(p);                                    \
    const uint64_t was = reinterpret_cast<DigitPair*>(r + (j))[0];                   \
    reinterpret_cast<DigitPair*>(r + (j))[0] = was - lo;                             \
    borrow = static_cast<uint64_t>(p >> 64) + (was < lo ? 1 : 0);                    \
  } while (0)

bn_digit bn_submul_1(bn_digit* r, const bn_digit* a, int32_t n, bn_digit k) {
  u64 borrow = 0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, a += 4, r += 4) {
    FYRA_SUBMUL_PAIR(0); FYRA_SUBMUL_PAIR(2);
  }
  for (; i < n; ++i, ++a, ++r) {
    const u64 p = static_cast<u64>(a[0]) * k + borrow;
    const bn_digit lo = static_cast<bn_digit>(p);
    borrow = (p >> 32) + (r[0] < lo ? 1 : 0);
    r[0] -= lo;
  }
  return static_cast<bn_digit>(borrow);
}

#undef FYRA_SUBMUL_PAIR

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
  montgomeryDigits(out, a, b, N, n, nprime, subtractOnce);
}

void bn_montgomeryMult(bn_digit* out, const bn_digit* a, const bn_digit* b, const bn_digit* N,
                       int32_t n, bn_digit nprime) {
  montgomeryProduct(out, a, b, N, n, nprime, false);
}

void bn_montgomeryMultFixed(bn_digit* out, const bn_digit* a, const bn_digit* b,
                            const bn_digit* N, int32_t n, bn_digit nprime) {
  montgomeryProduct(out, a, b, N, n, nprime, true);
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
