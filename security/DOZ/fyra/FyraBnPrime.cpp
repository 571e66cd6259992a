// Montgomery parameters and exponentiation, square-and-multiply, modular
// products and inverses, random values, primality tests and the sieving
// prime searches.
#include "FyraBnPrime.h"

#include <array>
#include <cstring>
#include <utility>

#include "FyraBnStack.h"

namespace {

using u64 = uint64_t;

// Zero is set apart because the bit scan below would never end on it. Every other index gets the
// position of its lowest set bit, so 40 (101000 in binary) maps to 3.
constexpr std::array<uint8_t, 256> makeLszb() {
  std::array<uint8_t, 256> t{};
  t[0] = 8;
  for (int i = 1; i < 256; ++i) {
    int z = 0;
    while (((i >> z) & 1) == 0) ++z;
    t[i] = static_cast<uint8_t>(z);
  }
  return t;
}

// The 1025 smallest odd primes, 3 through 8171.
constexpr int kSmallPrimes = 1025;
constexpr std::array<uint16_t, kSmallPrimes> makeSmallPrimes() {
  std::array<uint16_t, kSmallPrimes> t{};
  int count = 0;
  // Trial division by odd d up to the square root, which is enough because a composite c has a
  // factor no larger than that. For c = 9 the test d = 3 still runs (9 <= 9) and rejects it.
  for (int c = 3; count < kSmallPrimes; c += 2) {
    bool prime = true;
    for (int d = 3; d * d <= c; d += 2) {
      if (c % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) t[count++] = static_cast<uint16_t>(c);
  }
  return t;
}
constexpr std::array<uint16_t, kSmallPrimes> kPrimes = makeSmallPrimes();
static_assert(kPrimes[kSmallPrimes - 1] == 8171);

// Top-level choice of square and product by length.
void square(bn_digit* t, const bn_digit* x, int32_t n) {
  // The Karatsuba routine is chosen for even lengths from 64 digits up; odd or shorter lengths go
  // to bn_sqr_n. The product below switches over earlier, at 32 digits.
  if ((n & 1) == 0 && n >= 64)
    bn_karatsuba_sqr_n(t, x, n);
  else
    bn_sqr_n(t, x, n);
}

void multiply(bn_digit* t, const bn_digit* x, const bn_digit* y, int32_t n) {
  if ((n & 1) == 0 && n >= 32)
    bn_karatsuba_mul_n(t, x, y, n);
  else
    bn_mul_n(t, x, y, n);
}

bool isZero(const bn_digit* a, int32_t n) { return bn_trimDigits(a, n) == 0; }

bool isOne(const bn_digit* a, int32_t n) { return a[0] == 1 && bn_trimDigits(a + 1, n - 1) == 0; }

// Width w costs a table of 2^(w-1) odd powers, so longer exponents earn wider windows: 512 bits
// give w = 5 and 16 entries, 513 bits give w = 6 and 32. Width 1 is plain square-and-multiply with
// g alone in the table.
int windowWidth(int32_t bits) {
  if (bits < 160) return 1;
  if (bits < 256) return 3;
  if (bits <= 512) return 5;
  if (bits <= 1024) return 6;
  return 7;
}

// Bit i of e (elen digits); zero below the end.
int bitAt(const bn_digit* e, int32_t i) { return i < 0 ? 0 : (e[i >> 5] >> (i & 31)) & 1; }

// One Miller-Rabin round with base a: true when p passes.
bool millerRabinRound(const bn_digit* a, const bn_digit* p, int32_t n, const bn_digit* m,
                      int32_t s) {
  // With p - 1 = 2^s m, x starts as a^m mod p and is squared at most s - 1 times. For p = 13 (m =
  // 3, s = 2) and a = 2, x is 8, then 64 mod 13 = 12 = p - 1, which passes.
  bn_digit* x = FYRA_STACK_DIGITS(n);
  bn_digit* t = FYRA_STACK_DIGITS(2 * n);
  bn_sqrmulExp(x, a, m, n, p, n);
  // x = p - 1 is tested as x with its low bit flipped equal to p (p odd).
  auto isMinusOne = [&] {
    // The flip must be undone before returning, because the squaring loop goes on using x.
    x[0] ^= 1;
    const bool eq = bn_cmp(x, p, n) == 0;
    x[0] ^= 1;
    return eq;
  };
  if (isOne(x, n) || isMinusOne()) return true;
  for (int32_t i = 1; i < s; ++i) {
    bn_sqr_n(t, x, n);
    bn_div_qr(nullptr, x, t, 2 * n, p, n);
    if (isMinusOne()) return true;
    // Once x is 1 all further squares are 1, so p - 1 can no longer appear. A 1 reached from
    // something other than p - 1 is a square root of 1 that a prime modulus does not have.
    if (isOne(x, n)) return false;
  }
  return false;
}

// The candidate test of the searches.
int32_t candidatePasses(int32_t t, const bn_digit* p, int32_t n, bn_byteSource src,
                        uint32_t arg) {
  // The sign of t picks the test: a positive t is itself the Fermat base, while zero or a negative
  // t becomes a Miller-Rabin certainty.
  if (t > 0) return bn_isPseudoPrime(static_cast<bn_digit>(t), p, n);
  return bn_isProbablePrime(-t, p, n, src, arg);
}

}  // namespace

extern "C" {

constexpr std::array<uint8_t, 256> kLszb = makeLszb();
const uint8_t byte_lszb[256] = {
#define X(i) kLszb[i]
#define X8(i) X(i), X(i + 1), X(i + 2), X(i + 3), X(i + 4), X(i + 5), X(i + 6), X(i + 7)
#define X64(i) X8(i), X8(i + 8), X8(i + 16), X8(i + 24), X8(i + 32), X8(i + 40), X8(i + 48), X8(i + 56)
    X64(0), X64(64), X64(128), X64(192)
#undef X64
#undef X8
#undef X
};

// Each power of B is built as a single 1 digit above zeros and reduced by N. The offsets follow
// the block layout: digit 0 for nprime, 1 for R mod N, n + 1 for the factor-k power.
void bn_montgomeryParams(bn_digit* block, const bn_digit* N, int32_t n, int32_t k) {
  const int32_t len = k * n + 1;
  bn_digit* power = FYRA_STACK_DIGITS(len);
  bn_clear(power, len);
  power[k * n] = 1;
  bn_div_qr(nullptr, block + n + 1, power, len, N, n);
  // Only the low n + 1 digits are used again, so a 1 left higher up at digit k n does no harm.
  bn_clear(power, n + 1);
  power[n] = 1;
  bn_div_qr(nullptr, block + 1, power, n + 1, N, n);
  // The digits {0, 1} spell 2^32. Only the lowest digit of N matters for this modulus, and the
  // inverse exists because N is odd. If N[0] is 3, the inverse is 0xAAAAAAAB and the stored
  // negative is 0x55555555.
  const bn_digit mod32[2] = {0, 1};
  bn_digit inv[2];
  bn_modinv(inv, N, 1, mod32, 2);
  block[0] = 0u - inv[0];
}

void bn_montgomeryExp(bn_digit* r, const bn_digit* g, const bn_digit* e, int32_t elen,
                      const bn_digit* N, int32_t n, const bn_digit* block) {
  elen = bn_trimDigits(e, elen);
  if (elen == 0) {
    bn_clear(r, n);
    r[0] = 1;
    return;
  }
  const int32_t bits = bn_bitLen(e, elen);
  const int w = windowWidth(bits);
  const int32_t entries = 1 << (w - 1);
  const bn_digit nprime = block[0];
  // Two double-length product buffers take 4n digits and the odd powers take the rest. The buffers
  // swap roles after each product, so a result stays readable as an operand of the next one.
  bn_digit* work = FYRA_STACK_DIGITS((entries + 4) * n);
  bn_digit* acc = work;          // 2n digits, low half zero
  bn_digit* tgt = work + 2 * n;  // 2n digits, low half zero
  bn_digit* table = work + 4 * n;
  bn_clear(acc, 4 * n);
  // Montgomery product of x and y into the target, which becomes the new
  // accumulator; its value is in acc + n.
  auto mont = [&](const bn_digit* x, const bn_digit* y) {
    bn_montgomeryMult(tgt, x, y, N, n, nprime);
    bn_digit* t = acc;
    acc = tgt;
    tgt = t;
  };
  // A Montgomery product divides by R, so a factor-2 block turns g into g R, its Montgomery form.
  // A factor-3 block gives g R^2, the Montgomery form of g R, which is why the result is then (g
  // R)^e.
  mont(g, block + n + 1);
  bn_copy(table, acc + n, n);
  if (w > 1) {
    mont(table, table);
    bn_digit* S = FYRA_STACK_DIGITS(n);
    // The square needs its own copy, because the swapping buffers soon overwrite it. Multiplying
    // by g^2 each time makes table entry i hold g^(2i + 1).
    bn_copy(S, acc + n, n);
    for (int32_t i = 1; i < entries; ++i) {
      mont(S, table + (i - 1) * n);
      bn_copy(table + i * n, acc + n, n);
    }
  }
  bool first = true;
  int32_t pos = bits - 1;
  // The scan runs from the top bit down. A zero bit costs one squaring; a set bit opens a window
  // of w bits that is then shortened to end on a set bit.
  while (pos >= 0) {
    if (!bitAt(e, pos)) {
      mont(acc + n, acc + n);
      --pos;
      continue;
    }
    unsigned v = 0;
    for (int b = 0; b < w; ++b) v = (v << 1) | static_cast<unsigned>(bitAt(e, pos - b));
    // Trailing zeros are handed back to the scan so that the looked-up power is odd. With w = 3
    // and bits 110, v = 6, z = 1, u = 3 and used = 2: entry 1 (g^3) is multiplied in and the last
    // 0 is squared on the next pass. Bits read below position 0 are zeros and are dropped the same
    // way, so pos never goes below -1.
    const int z = byte_lszb[v];
    const unsigned u = v >> z;
    const int used = w - z;
    pos -= used;
    const bn_digit* entry = table + ((u - 1) / 2) * n;
    // The top bit of e is set, so the first pass always lands here before any squaring. Loading
    // the entry directly replaces squaring and multiplying a 1.
    if (first) {
      bn_copy(acc + n, entry, n);
      first = false;
    } else {
      // Squaring once per consumed bit shifts the exponent built so far left by that many places;
      // the product with the entry then adds u to it.
      for (int i = 0; i < used; ++i) mont(acc + n, acc + n);
      mont(acc + n, entry);
    }
  }
  bn_digit* one = FYRA_STACK_DIGITS(n);
  bn_clear(one, n);
  one[0] = 1;
  // Multiplying by a plain 1 divides out the remaining R and leaves Montgomery form. r is written
  // only after this, which lets it be the same array as g.
  mont(acc + n, one);
  bn_copy(r, acc + n, n);
}

}  // extern "C"

namespace {

// The fixed-window exponentiation with 2^W table entries. The table is kept
// digit by digit (the W entries' digit j side by side), so that a lookup
// reads every entry with one pass of masked ORs per digit.
template <int W>
void expFixed(bn_digit* r, const bn_digit* g, const bn_digit* e, int32_t elen, const bn_digit* N,
              int32_t n, const bn_digit* block) {
  constexpr int32_t kEntries = 1 << W;
  const bn_digit nprime = block[0];
  // The first 6n digits are two product buffers, the picked entry and the constant one; two full
  // tables of kEntries n digits follow. Only the first part is cleared, since the tables are
  // written completely before they are read.
  bn_digit* work = FYRA_STACK_DIGITS((2 * kEntries + 6) * n);
  bn_digit* acc = work;          // 2n digits, low half zero
  bn_digit* tgt = work + 2 * n;  // 2n digits, low half zero
  bn_digit* picked = work + 4 * n;
  bn_digit* one = work + 5 * n;
  bn_digit* powers = work + 6 * n;                 // entry by entry
  bn_digit* columns = powers + kEntries * n;       // digit by digit
  bn_clear(work, 6 * n);
  auto mont = [&](const bn_digit* x, const bn_digit* y) {
    bn_montgomeryMultFixed(tgt, x, y, N, n, nprime);
    bn_digit* t = acc;
    acc = tgt;
    tgt = t;
  };
  // powers[i] = the Montgomery form of g^i; powers[0] is R mod N.
  bn_copy(powers, block + 1, n);
  mont(g, block + n + 1);
  bn_copy(powers + n, acc + n, n);
  // All powers are kept, even ones and g^0 included, so that each window value has an entry and no
  // window can skip its product.
  for (int32_t i = 2; i < kEntries; ++i) {
    mont(powers + (i - 1) * n, powers + n);
    bn_copy(powers + i * n, acc + n, n);
  }
  // Entry i's digit j moves to j * kEntries + i. With 16 entries, digit 2 of entry 3 lands at
  // index 35.
  for (int32_t i = 0; i < kEntries; ++i)
    for (int32_t j = 0; j < n; ++j) columns[j * kEntries + i] = powers[i * n + j];
  bn_clear(powers, kEntries * n);
  // Four lanes at a time; the masks keep the one wanted entry.
  typedef bn_digit Lanes __attribute__((vector_size(16)));
  // The entry count must be a multiple of four for the lanes to cover it, so W has to be at least
  // 2.
  constexpr int32_t kGroups = kEntries / 4;
  bn_digit masks[kEntries];
  Lanes maskLanes[kGroups];
  auto select = [&](uint32_t v) {
    for (int32_t i = 0; i < kEntries; ++i) {
      // Only i == v makes the XOR zero, and subtracting 1 then wraps and sets bit 31, giving a
      // mask of all ones. For i = 4, v = 5 the XOR is 1, the subtraction gives 0 and so does the
      // mask.
      bn_digit m = 0u - static_cast<bn_digit>(((static_cast<uint32_t>(i) ^ v) - 1u) >> 31);
      // The empty asm hides from the compiler how m was computed, so it cannot turn the masking
      // back into a branch on v.
      __asm__("" : "+r"(m));
      masks[i] = m;
    }
    std::memcpy(maskLanes, masks, sizeof masks);
    for (int32_t j = 0; j < n; ++j) {
      const bn_digit* col = columns + j * kEntries;
      Lanes d = {0, 0, 0, 0};
      for (int32_t q = 0; q < kGroups; ++q) {
        Lanes c;
        // The column address need not be 16-byte aligned, so the lanes are loaded by memcpy and
        // not through a vector pointer.
        std::memcpy(&c, col + 4 * q, sizeof c);
        d |= c & maskLanes[q];
      }
      // At most one lane is nonzero here, so OR-ing the four yields the wanted digit.
      picked[j] = d[0] | d[1] | d[2] | d[3];
    }
  };
  const int32_t bits = 32 * elen;
  // The start is rounded up to a multiple of W. For W = 5 and 16 digits, 512 bits become 515, and
  // the top window reads positions 512 to 514 as zeros. That range check depends on the position
  // alone.
  int32_t pos = (bits + W - 1) / W * W;
  // R mod N is 1 in Montgomery form, so the first window and leading zero windows run the same
  // products as the others.
  bn_copy(acc + n, block + 1, n);
  while (pos > 0) {
    pos -= W;
    uint32_t v = 0;
    for (int b = W - 1; b >= 0; --b) {
      const int32_t i = pos + b;
      const uint32_t bit = i < bits ? (e[i >> 5] >> (i & 31)) & 1u : 0u;
      v = v << 1 | bit;
    }
    for (int i = 0; i < W; ++i) mont(acc + n, acc + n);
    select(v);
    // This product happens for v = 0 as well: the picked entry is then R mod N, which leaves the
    // value unchanged modulo N.
    mont(acc + n, picked);
  }
  one[0] = 1;
  mont(acc + n, one);
  bn_copy(r, acc + n, n);
  bn_clear(columns, kEntries * n);
  bn_clear(picked, n);
  bn_clear(masks, kEntries);
  std::memset(maskLanes, 0, sizeof maskLanes);
}

}  // namespace

extern "C" {

void bn_montgomeryExpFixed(bn_digit* r, const bn_digit* g, const bn_digit* e, int32_t elen,
                           const bn_digit* N, int32_t n, const bn_digit* block) {
  // The width follows the public sizes only.
  if (n >= 16)
    expFixed<5>(r, g, e, elen, N, n, block);
  else
    expFixed<4>(r, g, e, elen, N, n, block);
}

// No Montgomery form is used, so N may be even. r starts as g to account for the top bit, hence
// the loop begins at bitLen - 2. For e = 5 (101) it goes g, g^2, g^4, g^5. g is read again at each
// set bit, so r must not overwrite it.
void bn_sqrmulExp(bn_digit* r, const bn_digit* g, const bn_digit* e, int32_t elen,
                  const bn_digit* N, int32_t n) {
  elen = bn_trimDigits(e, elen);
  if (elen == 0) {
    bn_clear(r, n);
    r[0] = 1;
    return;
  }
  bn_digit* t = FYRA_STACK_DIGITS(2 * n);
  bn_copy(r, g, n);
  for (int32_t i = bn_bitLen(e, elen) - 2; i >= 0; --i) {
    square(t, r, n);
    bn_div_qr(nullptr, r, t, 2 * n, N, n);
    if (bitAt(e, i)) {
      multiply(t, r, g, n);
      bn_div_qr(nullptr, r, t, 2 * n, N, n);
    }
  }
}

void bn_mulmod(bn_digit* r, const bn_digit* a, int32_t alen, const bn_digit* b, int32_t blen,
               const bn_digit* N, int32_t n) {
  if (alen < blen) {
    std::swap(a, b);
    std::swap(alen, blen);
  }
  if (alen == 0 || blen == 0) {
    bn_clear(r, n);
    return;
  }
  // A product with fewer digits than N is already below N, given that N's top digit is nonzero, so
  // no division is needed. At exactly n digits it may still exceed N and must be reduced.
  if (alen + blen < n) {
    bn_mul_nm(r, a, alen, b, blen);
    bn_clear(r + alen + blen, n - alen - blen);
    return;
  }
  bn_digit* t = FYRA_STACK_DIGITS(alen + blen);
  bn_mul_nm(t, a, alen, b, blen);
  bn_div_qr(nullptr, r, t, alen + blen, N, n);
}

// Extended Euclid on (m, a). Modulo m, v equals a times the signed x0 and w equals a times the
// signed x1 throughout. For a = 3, m = 10 the remainders run 10, 3, 1, 0 and x0 ends as -3, which
// becomes 7; 3 * 7 = 21 = 1 mod 10.
int32_t bn_modinv(bn_digit* r, const bn_digit* a, int32_t alen, const bn_digit* m, int32_t mlen) {
  const int32_t len = mlen + 2;
  bn_digit* work = FYRA_STACK_DIGITS(6 * len);
  bn_digit* v = work;
  bn_digit* w = v + len;
  bn_digit* x0 = w + len;
  bn_digit* x1 = x0 + len;
  bn_digit* qt = x1 + len;
  bn_digit* t = qt + len;
  bn_clear(work, 6 * len);
  bn_copy(v, m, mlen);
  bn_copy(w, a, alen);
  x1[0] = 1;
  bool neg0 = false, neg1 = false;
  int32_t wl;
  while ((wl = bn_trimDigits(w, len)) != 0) {
    const int32_t vl = bn_trimDigits(v, len);
    // qt = v / w, t = v mod w.
    bn_clear(qt, len);
    if (vl < wl) {
      bn_copy(t, v, len);
    } else {
      bn_clear(t, len);
      bn_div_qr(qt, t, v, vl, w, wl);
    }
    bn_copy(v, w, len);
    bn_copy(w, t, len);
    // new = x0 - qt x1 on magnitudes with sign flags; qt x1 <= m.
    const int32_t ql = bn_trimDigits(qt, len), xl = bn_trimDigits(x1, len);
    bn_clear(t, len);
    if (ql != 0 && xl != 0) bn_mul_nm(t, qt, ql, x1, xl);
    bool negNew = neg0;
    // Unlike signs make the subtraction an addition of magnitudes that keeps x0's sign. With like
    // signs the smaller magnitude is taken from the larger, and the sign flips when qt x1 was the
    // larger.
    if (neg0 != neg1) {
      bn_add_n(t, t, x0, len);
    } else if (bn_cmp(x0, t, len) >= 0) {
      bn_sub_n(t, x0, t, len);
    } else {
      bn_sub_n(t, t, x0, len);
      negNew = !neg0;
    }
    bn_copy(x0, x1, len);
    neg0 = neg1;
    bn_copy(x1, t, len);
    neg1 = negNew;
  }
  // When w reaches zero, v is the gcd; any value but 1 means a has no inverse.
  if (!isOne(v, len)) {
    bn_clear(r, mlen);
    return 0;
  }
  bn_digit* mm = t;
  bn_clear(mm, len);
  bn_copy(mm, m, mlen);
  const int32_t ml = bn_trimDigits(mm, len);
  if (bn_cmp(x0, mm, len) >= 0) bn_div_qr(nullptr, x0, x0, bn_trimDigits(x0, len), mm, ml);
  // A negative coefficient is brought into range as m - x0. Zero is left out because it would
  // become m itself.
  if (neg0 && !isZero(x0, len)) bn_sub_n(x0, mm, x0, len);
  bn_copy(r, x0, mlen);
  return bn_trimDigits(r, mlen);
}

// Plain Euclid, ending with the gcd in x. For a = 0 the loop does not run and the gcd is b, so the
// answer is 1 only if b is 1.
int32_t bn_gcdEq1(const bn_digit* a, int32_t alen, const bn_digit* b, int32_t n) {
  bn_digit* work = FYRA_STACK_DIGITS(3 * n);
  bn_digit* x = work;
  bn_digit* y = x + n;
  bn_digit* t = y + n;
  bn_clear(work, 3 * n);
  bn_copy(x, b, n);
  bn_copy(y, a, alen);
  int32_t yl;
  while ((yl = bn_trimDigits(y, n)) != 0) {
    const int32_t xl = bn_trimDigits(x, n);
    bn_clear(t, n);
    if (xl < yl)
      bn_copy(t, x, n);
    else
      bn_div_qr(nullptr, t, x, xl, y, yl);
    bn_copy(x, y, n);
    bn_copy(y, t, n);
  }
  return isOne(x, n) ? 1 : 0;
}

void bn_random(bn_digit* r, int32_t n, int32_t bits, bn_byteSource src, uint32_t arg) {
  if (bits == 0) bits = 32 * n;
  // top is the digit holding the highest wanted bit. Whole digits are drawn from there down, four
  // source calls each, even if the top one keeps only a few bits.
  const int32_t top = (bits - 1) / 32;
  for (int32_t i = top + 1; i < n; ++i) r[i] = 0;
  for (int32_t i = top; i >= 0; --i) {
    bn_digit d = 0;
    for (int b = 0; b < 4; ++b) d = (d << 8) | (static_cast<uint32_t>(src(arg)) & 0xFF);
    r[i] = d;
  }
  // For bits = 100 the top digit is 3 and is shifted right by 28, leaving 4 random bits. The
  // highest bit is not forced, so the value may be shorter than bits.
  if (bits % 32) r[top] >>= 32 - bits % 32;
}

int32_t bn_isPseudoPrime(bn_digit base, const bn_digit* p, int32_t n) {
  n = bn_trimDigits(p, n);
  if (n == 0) return 0;
  bn_digit* g = FYRA_STACK_DIGITS(n);
  bn_digit* e = FYRA_STACK_DIGITS(n);
  bn_digit* x = FYRA_STACK_DIGITS(n);
  bn_clear(g, n);
  // The exponentiation needs g < p. A one-digit base can only break that when p has one digit too.
  // Composites can pass this test: 2^340 mod 341 is 1 although 341 = 11 * 31.
  g[0] = n == 1 ? base % p[0] : base;
  bn_sub_1(e, p, n, 1);
  bn_sqrmulExp(x, g, e, n, p, n);
  return isOne(x, n) ? 1 : 0;
}

int32_t bn_isProbablePrime(int32_t t, const bn_digit* p, int32_t n, bn_byteSource src,
                           uint32_t arg) {
  n = bn_trimDigits(p, n);
  const int32_t iterations = t <= 1 ? 1 : (t + 1) / 2;
  bn_digit* m = FYRA_STACK_DIGITS(n);
  bn_digit* a = FYRA_STACK_DIGITS(n);
  bn_sub_1(m, p, n, 1);
  int32_t s = 0;
  while ((m[s / 32] >> (s % 32) & 1) == 0) ++s;
  // m = (p - 1) / 2^s
  for (int32_t whole = s / 32; whole > 0; --whole) {
    // Whole zero digits are moved out first, and the bit shift handles the remaining 0 to 31
    // places: s = 37 is one digit move and a shift by 5.
    bn_move(m, m + 1, n - 1);
    m[n - 1] = 0;
  }
  if (s % 32) bn_rshift(m, m, n, s % 32);
  // One bit fewer than p keeps each base below p without a division. Bases 0 and 1 say nothing
  // about p and are drawn again. For p = 3 only those two could be drawn and the loop would not
  // end, hence the lower limit on p.
  const int32_t baseBits = bn_bitLen(p, n) - 1;
  for (int32_t it = 0; it < iterations; ++it) {
    do {
      bn_random(a, n, baseBits, src, arg);
    } while (bn_trimDigits(a, n) == 0 || isOne(a, n));
    if (!millerRabinRound(a, p, n, m, s)) return 0;
  }
  return 1;
}

int32_t bn_findPrime(bn_digit* p, int32_t n, int32_t maxBits, int32_t t, int32_t safe,
                     bn_byteSource src, uint32_t arg) {
  const bn_digit step = safe ? 4 : 2;
  // The low bits are set to 1, or to 3 for a safe prime, so that (p - 1) / 2 is odd as well. Steps
  // of 2 or 4 preserve this.
  p[0] |= step - 1;
  bn_digit* base = FYRA_STACK_DIGITS(n);
  bn_digit* half = FYRA_STACK_DIGITS(n);
  bn_copy(base, p, n);
  // Residues of the starting point are computed once. Each candidate is then sieved with small
  // sums of residue and delta, and big-number work is left for the survivors.
  uint32_t rho[kSmallPrimes];
  auto residues = [&] {
    if (safe) {
      bn_rshift(half, base, n, 1);  // (p - 1) / 2, p odd
      for (int i = 0; i < kSmallPrimes; ++i) rho[i] = bn_mod_1(half, n, kPrimes[i]);
    } else {
      for (int i = 0; i < kSmallPrimes; ++i) rho[i] = bn_mod_1(base, n, kPrimes[i]);
    }
  };
  residues();
  for (u64 delta = 0;; delta += step) {
    // delta is added as a single digit, so it is folded into base before it could outgrow 32 bits.
    // The same candidate is then tested with delta = 0, so none is skipped.
    if (delta >= (u64(1) << 32) - step) {
      if (bn_add_1(base, base, n, static_cast<bn_digit>(delta))) return 0;
      residues();
      delta = 0;
    }
    bool rejected = false;
    for (int i = 0; i < kSmallPrimes && !rejected; ++i) {
      const u64 pr = kPrimes[i];
      if (safe) {
        // In safe mode rho belongs to (base - 1) / 2, which grows by delta / 2, and p is twice
        // that plus 1. For base 15 the half is 7, its residue mod 3 is 1, and 2 * 1 + 1 = 3
        // rejects 15. A number equal to a table prime is rejected too, so primes up to 8171 are
        // not found.
        const u64 qm = (rho[i] + delta / 2) % pr;
        rejected = qm == 0 || (2 * qm + 1) % pr == 0;
      } else {
        rejected = (rho[i] + delta) % pr == 0;
      }
    }
    if (rejected) continue;
    if (bn_add_1(p, base, n, static_cast<bn_digit>(delta))) return 0;
    // Candidates only grow, so the first one that is too long ends the search. p has already been
    // overwritten by then.
    if (bn_bitLen(p, n) > maxBits) return 0;
    if (!candidatePasses(t, p, n, src, arg)) continue;
    if (safe) {
      bn_rshift(half, p, n, 1);
      if (!candidatePasses(t, half, n, src, arg)) continue;
    }
    return 1;
  }
}

// Sieves q and f q + 1 together, using residues of both q and f. f has to be even for a result: q
// is odd, so an odd f would make out even for each candidate.
int32_t bn_findPrime2(bn_digit* q, int32_t n, int32_t maxBits, const bn_digit* f, int32_t flen,
                      bn_digit* out, int32_t t1, int32_t t2, bn_byteSource src, uint32_t arg) {
  q[0] |= 1;
  bn_digit* base = FYRA_STACK_DIGITS(n);
  bn_copy(base, q, n);
  uint32_t rho[kSmallPrimes], phi[kSmallPrimes];
  for (int i = 0; i < kSmallPrimes; ++i) {
    rho[i] = bn_mod_1(base, n, kPrimes[i]);
    phi[i] = bn_mod_1(f, flen, kPrimes[i]);
  }
  for (u64 delta = 0;; delta += 2) {
    if (delta >= (u64(1) << 32) - 2) {
      if (bn_add_1(base, base, n, static_cast<bn_digit>(delta))) return 0;
      for (int i = 0; i < kSmallPrimes; ++i) rho[i] = bn_mod_1(base, n, kPrimes[i]);
      delta = 0;
    }
    bool rejected = false;
    for (int i = 0; i < kSmallPrimes && !rejected; ++i) {
      const u64 pr = kPrimes[i];
      const u64 qm = (rho[i] + delta) % pr;
      // The residue of out comes from the two small ones. With pr = 5, q = 2 and f = 2 modulo 5, 2
      // * 2 + 1 = 5 rejects the candidate.
      rejected = qm == 0 || (qm * phi[i] + 1) % pr == 0;
    }
    if (rejected) continue;
    if (bn_add_1(q, base, n, static_cast<bn_digit>(delta))) return 0;
    if (bn_bitLen(q, n) > maxBits) return 0;
    if (!bn_isProbablePrime(t1, q, n, src, arg)) continue;
    bn_mul_nm(out, f, flen, q, n);
    // The carry can be ignored: a product of flen and n digits is always below the largest value
    // of flen + n digits.
    bn_add_1(out, out, flen + n, 1);
    if (!bn_isProbablePrime(t2, out, flen + n, src, arg)) continue;
    return 1;
  }
}

}  // extern "C"
