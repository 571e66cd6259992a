// Digit arithmetic and the number-theoretic layer, checked against GMP at
// lengths around the unrolling, Karatsuba and Montgomery thresholds, plus the
// documented edge cases.
#include <gmp.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <valgrind/memcheck.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "FyraBignum.h"
#include "FyraBnPrime.h"
#include "FyraObject.h"
#include "FyraRng.h"
#include "VectorFiles.h"

namespace {

using Digits = std::vector<bn_digit>;

// Owns a GMP integer for a scope. Copying is deleted because two copies would share the same
// storage and each would clear it.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  explicit Mpz(const Digits& d) : Mpz() { set(d.data(), d.size()); }
  Mpz(const bn_digit* d, size_t n) : Mpz() { set(d, n); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  // The order -1 says that the lowest digit comes first, as in the library's numbers; each digit
  // is in native byte order with no unused bits.
  void set(const bn_digit* d, size_t n) { mpz_import(v, n, -1, sizeof(bn_digit), 0, 0, d); }
  // The value as exactly n digits (the low n digits of v mod B^n).
  Digits digits(size_t n) const {
    Mpz m;
    // The floor remainder is never negative, so a negative value becomes its two's complement: -1
    // as two digits gives two of 0xFFFFFFFF, which is what a subtraction with borrow leaves.
    mpz_fdiv_r_2exp(m.v, v, 32 * n);
    // mpz_export writes the significant digits and nothing for zero, so the upper digits come from
    // this zero fill.
    Digits out(n + 1, 0);
    size_t count = 0;
    mpz_export(out.data(), &count, -1, sizeof(bn_digit), 0, 0, m.v);
    out.resize(n);
    return out;
  }
};

const int kLengths[] = {1, 15, 16, 17, 31, 32, 33, 64, 128};

class BignumTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each starts from the same seed, and its values do
  // not depend on which other tests ran.
  std::mt19937 gen{20261227};
  // Random digits; every fourth call gives all-ones or a top-heavy value so
  // the carry paths are exercised.
  Digits random(int32_t n, bool topNonZero = true) {
    Digits d(n);
    const unsigned kind = gen() % 4;
    for (auto& x : d) x = kind == 0 ? 0xFFFFFFFFu : static_cast<bn_digit>(gen());
    // Makes n the true length of the number, which a divisor and the trimming and bit length
    // checks need. Exponents pass false because their caller sets the top bit itself.
    if (topNonZero && d[n - 1] == 0) d[n - 1] = 1;
    return d;
  }
  // Makes a modulus: odd, as Montgomery arithmetic requires, and with one of its top eight bits
  // set, so that it has at least 32n - 7 bits and is above 1 even for one digit.
  Digits randomOdd(int32_t n) {
    Digits d = random(n);
    d[0] |= 1;
    d[n - 1] |= 0x80000000u >> (gen() % 8);
    return d;
  }
};

// Reports no CPU features, which turns the wide loop off. Whoever installs a source must set it
// back to null, since the setting outlasts the test.
uint32_t noFeatures() { return 0; }
uint32_t sseFeatures() { return (1u << 25) | (1u << 26); }

// Adapts the generator to the byte callback that the bignum routines take along with the context
// to pass to it.
int32_t contextByte(uint32_t ctx) { return Fyra_rngByte(ctx); }

struct Context {
  Fyra_obj ctx = 0;
  Context() { EXPECT_EQ(0, Fyra_getDefaultContext(&ctx)); }
  ~Context() { Fyra_dispose(&ctx); }
};

TEST_F(BignumTest, SumsAndDifferencesMatchGmp) {
  for (int n : kLengths) {
    SCOPED_TRACE(n);
    for (int round = 0; round < 4; ++round) {
      Digits a = random(n), b = random(n), r(n);
      Mpz A(a), B(b), want;
      const bn_digit k = static_cast<bn_digit>(gen());

      mpz_add(want.v, A.v, B.v);
      // There is a carry exactly when the sum needs more than 32n bits: 0xFFFFFFFF + 1 has 33 bits
      // at n = 1. The carry must be 1 itself, while the borrows below are tested for being
      // nonzero.
      EXPECT_EQ(mpz_sizeinbase(want.v, 2) > 32u * n, bn_add_n(r.data(), a.data(), b.data(), n));
      EXPECT_EQ(want.digits(n), r);

      mpz_sub(want.v, A.v, B.v);
      EXPECT_EQ(mpz_sgn(want.v) < 0, bn_sub_n(r.data(), a.data(), b.data(), n) != 0);
      EXPECT_EQ(want.digits(n), r);

      mpz_add_ui(want.v, A.v, k);
      EXPECT_EQ(mpz_sizeinbase(want.v, 2) > 32u * n, bn_add_1(r.data(), a.data(), n, k));
      EXPECT_EQ(want.digits(n), r);

      mpz_sub_ui(want.v, A.v, k);
      EXPECT_EQ(mpz_sgn(want.v) < 0, bn_sub_1(r.data(), a.data(), n, k) != 0);
      EXPECT_EQ(want.digits(n), r);

      // Two lengths, in place.
      const int32_t bn = std::max(1, n / 2);
      // The result overwrites the longer operand. For n = 1 the shorter one still gets one digit.
      Digits sum = a;
      Mpz Bh(b.data(), bn);
      mpz_add(want.v, A.v, Bh.v);
      EXPECT_EQ(mpz_sizeinbase(want.v, 2) > 32u * n,
                bn_add_nm(sum.data(), sum.data(), n, b.data(), bn));
      EXPECT_EQ(want.digits(n), sum);
      Digits diff = a;
      mpz_sub(want.v, A.v, Bh.v);
      EXPECT_EQ(mpz_sgn(want.v) < 0, bn_sub_nm(diff.data(), diff.data(), n, b.data(), bn) != 0);
      EXPECT_EQ(want.digits(n), diff);

      // Multiply-accumulate: the returned digit belongs at r[n].
      Digits acc = b;
      mpz_mul_ui(want.v, A.v, k);
      mpz_add(want.v, want.v, B.v);
      const bn_digit carry = bn_addmul_1(acc.data(), a.data(), n, k);
      acc.push_back(carry);
      EXPECT_EQ(want.digits(n + 1), acc);

      Digits sub = b;
      mpz_mul_ui(want.v, A.v, k);
      mpz_sub(want.v, B.v, want.v);  // negative: borrow digit is -floor(want / B^n)
      const bn_digit borrow = bn_submul_1(sub.data(), a.data(), n, k);
      EXPECT_EQ(want.digits(n), sub);
      Mpz hi;
      // Rounds towards minus infinity, to match the low digits. At n = 1 with 0 - 1 * 1 the low
      // digit is 0xFFFFFFFF, the floor quotient is -1 and the borrow is 1.
      mpz_fdiv_q_2exp(hi.v, want.v, 32 * n);
      mpz_neg(hi.v, hi.v);
      EXPECT_EQ(mpz_get_ui(hi.v), borrow);
    }
  }
}

TEST_F(BignumTest, ProductsAndSquaresMatchGmp) {
  for (int n : {1, 15, 16, 17, 31, 32, 33, 48, 64, 128, 256}) {
    SCOPED_TRACE(n);
    for (int round = 0; round < 3; ++round) {
      Digits a = random(n), b = random(n), r(2 * n);
      Mpz A(a), B(b), want;
      mpz_mul(want.v, A.v, B.v);
      bn_mul_n(r.data(), a.data(), b.data(), n);
      EXPECT_EQ(want.digits(2 * n), r);
      // Karatsuba splits each operand into two equal halves, so it is called for even lengths
      // alone.
      if (n % 2 == 0) {
        bn_karatsuba_mul_n(r.data(), a.data(), b.data(), n);
        EXPECT_EQ(want.digits(2 * n), r);
      }
      mpz_mul(want.v, A.v, A.v);
      bn_sqr_n(r.data(), a.data(), n);
      EXPECT_EQ(want.digits(2 * n), r);
      if (n % 2 == 0) {
        bn_karatsuba_sqr_n(r.data(), a.data(), n);
        EXPECT_EQ(want.digits(2 * n), r);
      }
      // The unequal product takes the longer operand first.
      const int32_t m = n + 3;
      Digits c = random(m), rm(m + n);
      Mpz C(c);
      mpz_mul(want.v, C.v, A.v);
      bn_mul_nm(rm.data(), c.data(), m, a.data(), n);
      EXPECT_EQ(want.digits(m + n), rm);
    }
  }
}

TEST_F(BignumTest, KaratsubaWithCarryingHalfSums) {
  for (int n : {64, 128}) {
    // Each half is all ones, so the sum of two halves needs one bit more than a half holds, and
    // that carry has to reach the middle product. The plain routines serve as the reference,
    // having been compared with GMP above.
    Digits a(n, 0xFFFFFFFFu), k(2 * n), s(2 * n);
    bn_karatsuba_mul_n(k.data(), a.data(), a.data(), n);
    bn_mul_n(s.data(), a.data(), a.data(), n);
    EXPECT_EQ(s, k);
    bn_karatsuba_sqr_n(k.data(), a.data(), n);
    bn_sqr_n(s.data(), a.data(), n);
    EXPECT_EQ(s, k);
  }
}

TEST_F(BignumTest, DivisionMatchesGmp) {
  for (int n : kLengths) {
    SCOPED_TRACE(n);
    for (int round = 0; round < 6; ++round) {
      // Odd rounds use equal lengths, which leaves one quotient digit; even rounds give n + 2
      // digits.
      const int32_t m = round % 2 ? n : 2 * n + 1;
      Digits a = random(m), d = random(n);
      if (round == 2) d[n - 1] |= 0x80000000u;  // no normalising shift
      if (round == 3) d[n - 1] = 1;             // a 31-bit shift
      Digits q(m - n + 1), r(n);
      bn_div_qr(q.data(), r.data(), a.data(), m, d.data(), n);
      Mpz A(a), D(d), Q, R;
      mpz_fdiv_qr(Q.v, R.v, A.v, D.v);
      EXPECT_EQ(Q.digits(m - n + 1), q);
      EXPECT_EQ(R.digits(n), r);
      // Setting the low bit keeps the one-digit divisor from being zero.
      const bn_digit k = d[0] | 1;
      EXPECT_EQ(mpz_fdiv_ui(A.v, k), bn_mod_1(a.data(), m, k));
      // In place: quotient over the dividend's storage, remainder over the divisor's.
      Digits a2 = a, d2 = d;
      // The quotient has m - n + 1 digits, which fit in the dividend's m, so the rest of a2 is not
      // compared.
      bn_div_qr(a2.data(), d2.data(), a2.data(), m, d2.data(), n);
      EXPECT_EQ(q, Digits(a2.begin(), a2.begin() + (m - n + 1)));
      EXPECT_EQ(r, d2);
    }
  }
}

TEST_F(BignumTest, DivisionEstimateCorrections) {
  // Top dividend digit equal to the divisor's (estimate >= B) and a case
  // whose refined estimate is one too large (add-back).
  struct Case {
    // Lowest digit first. In the first case the dividend is 2^95 + 0xFFFFFFFE * 2^32 and the
    // divisor 2^63 + 1, so the quotient is 2^32 + 1, the digits {1, 1}. The last case has one
    // digit on each side.
    Digits a, d;
  } cases[] = {
      {{0x00000000u, 0xFFFFFFFEu, 0x80000000u}, {0x00000001u, 0x80000000u}},
      {{0x00000000u, 0x00000000u, 0x80000000u, 0x7FFFFFFFu}, {0x00000001u, 0x00000000u, 0x80000000u}},
      {{0x00000003u, 0x00000000u, 0x80000000u}, {0x00000001u, 0x00000000u, 0x80000000u}},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}, {0xFFFFFFFFu, 0x80000000u}},
      {{0x12345678u}, {0x9u}},
  };
  for (const auto& c : cases) {
    const int32_t m = static_cast<int32_t>(c.a.size()), n = static_cast<int32_t>(c.d.size());
    Digits q(m - n + 1), r(n);
    bn_div_qr(q.data(), r.data(), c.a.data(), m, c.d.data(), n);
    Mpz A(c.a), D(c.d), Q, R;
    mpz_fdiv_qr(Q.v, R.v, A.v, D.v);
    EXPECT_EQ(Q.digits(m - n + 1), q);
    EXPECT_EQ(R.digits(n), r);
  }
}

TEST_F(BignumTest, ShiftsComparisonsAndBitLengths) {
  for (int n : kLengths) {
    Digits a = random(n), r(n);
    Mpz A(a), want;
    // Shifts stay between 1 and 31; with 0 the expected value would need a shift by 32, which C++
    // leaves undefined for a 32-bit digit.
    for (int s : {1, 13, 31}) {
      mpz_mul_2exp(want.v, A.v, s);
      // A left shift returns the bits pushed out at the top, aligned low; the right shift below
      // returns those pushed out at the bottom, aligned high.
      EXPECT_EQ(a[n - 1] >> (32 - s), bn_lshift(r.data(), a.data(), n, s));
      EXPECT_EQ(want.digits(n), r);
      mpz_fdiv_q_2exp(want.v, A.v, s);
      EXPECT_EQ(a[0] << (32 - s), bn_rshift(r.data(), a.data(), n, s));
      EXPECT_EQ(want.digits(n), r);
    }
    EXPECT_EQ(0, bn_lshift(r.data(), a.data(), 0, 5));
    EXPECT_EQ(0, bn_rshift(r.data(), a.data(), 0, 5));
    EXPECT_EQ(static_cast<int32_t>(mpz_sizeinbase(A.v, 2)), bn_bitLen(a.data(), n));
    EXPECT_EQ(static_cast<int32_t>((mpz_sizeinbase(A.v, 2) + 7) / 8), bn_byteLen(a.data(), n));
    Digits b = a;
    EXPECT_EQ(0, bn_cmp(a.data(), b.data(), n));
    // The two numbers differ in the lowest bit alone, so the comparison has to go down through all
    // the digits.
    b[0] ^= 1;
    EXPECT_EQ(mpz_cmp(A.v, Mpz(b).v) < 0 ? -1 : 1, bn_cmp(a.data(), b.data(), n));
    Digits padded = a;
    padded.resize(n + 3, 0);
    EXPECT_EQ(n, bn_trimDigits(padded.data(), n + 3));
    // Bit 32n + 40 is bit 8 of digit n + 1, inside the padding, so the bit length becomes 32n +
    // 41. Clearing it must bring the trimmed length back to n.
    bn_putBit(padded.data(), 32 * n + 40, 1);
    EXPECT_EQ(32 * n + 41, bn_bitLen(padded.data(), n + 3));
    bn_putBit(padded.data(), 32 * n + 40, 0);
    EXPECT_EQ(n, bn_trimDigits(padded.data(), n + 3));
  }
  Digits z(3, 0);
  EXPECT_EQ(0, bn_bitLen(z.data(), 3));
  EXPECT_EQ(0, bn_trimDigits(z.data(), 3));
}

TEST_F(BignumTest, CopiesAndOverlappingMoves) {
  Digits buf(40);
  for (int i = 0; i < 40; ++i) buf[i] = i;
  // The ranges overlap with the target above the source, so the copy must start at the top; from
  // the bottom it would repeat the first three digits. The move down needs the opposite order.
  bn_move(buf.data() + 3, buf.data(), 30);  // up
  for (int i = 0; i < 30; ++i) EXPECT_EQ(static_cast<bn_digit>(i), buf[i + 3]);
  bn_move(buf.data(), buf.data() + 3, 30);  // down
  for (int i = 0; i < 30; ++i) EXPECT_EQ(static_cast<bn_digit>(i), buf[i]);
  Digits c(30);
  bn_copy(c.data(), buf.data(), 30);
  EXPECT_EQ(Digits(buf.begin(), buf.begin() + 30), c);
  bn_clear(c.data(), 30);
  EXPECT_EQ(Digits(30, 0), c);
}

TEST_F(BignumTest, ByteConversions) {
  const uint8_t seven[] = {0, 0, 1, 2, 3, 4, 5};
  Digits r = {9, 9, 9, 9};
  // Returns the number of significant digits. Leading zero octets do not count, and the unused
  // digits are cleared.
  EXPECT_EQ(2, bn_readData(r.data(), 4, seven, 7));
  EXPECT_EQ((Digits{0x02030405u, 1, 0, 0}), r);
  const uint8_t zeros[] = {0, 0, 0};
  r = {9, 9};
  EXPECT_EQ(0, bn_readData(r.data(), 2, zeros, 3));
  EXPECT_EQ((Digits{0, 0}), r);
  EXPECT_EQ(0, bn_readData(r.data(), 2, zeros, 0));
  const uint8_t nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  r = {7, 7};
  // Nine significant octets do not fit in two digits, so the call fails before it changes the
  // target.
  EXPECT_EQ(-1, bn_readData(r.data(), 2, nine, 9));
  EXPECT_EQ((Digits{7, 7}), r);

  struct Minimal {
    bn_digit value;
    std::vector<uint8_t> bytes;
  } minimal[] = {{0, {0x00}}, {0x80, {0x00, 0x80}}, {0x7F, {0x7F}}, {0x01020304, {1, 2, 3, 4}}};
  for (const auto& c : minimal) {
    uint8_t out[8] = {};
    // With length 0 the pointer marks the end of the output: the shortest signed form is written
    // in front of it and its start is returned. So 0x80 becomes 00 80, and zero still takes one
    // octet.
    uint8_t* start = bn_writeData(out + 8, 0, &c.value, 1);
    EXPECT_EQ(c.bytes, std::vector<uint8_t>(start, out + 8));
  }
  const bn_digit v = 0x0102;
  uint8_t fixed[4] = {9, 9, 9, 9};
  EXPECT_EQ(fixed, bn_writeData(fixed, 4, &v, 1));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 2}), std::vector<uint8_t>(fixed, fixed + 4));
  uint8_t one = 9;
  // 0x0102 needs two octets; with room for one the result is null and the octet stays as it was.
  EXPECT_EQ(nullptr, bn_writeData(&one, 1, &v, 1));
  EXPECT_EQ(9, one);

  for (int n : kLengths) {
    Digits a = random(n);
    std::vector<uint8_t> bytes(4 * n + 2);
    ASSERT_NE(nullptr, bn_writeData(bytes.data(), 4 * n + 2, a.data(), n));
    Mpz A(a);
    std::vector<uint8_t> ref(4 * n + 2, 0);
    size_t count = 0;
    // The octets go to the right end of the zeroed buffer, because the fixed-length form pads on
    // the left.
    mpz_export(ref.data() + ref.size() - (mpz_sizeinbase(A.v, 256)), &count, 1, 1, 1, 0, A.v);
    EXPECT_EQ(ref, bytes);
    Digits back(n + 1);
    EXPECT_EQ(bn_trimDigits(a.data(), n), bn_readData(back.data(), n + 1, bytes.data(), 4 * n + 2));
    // back has n + 1 digits, so a needs a zero on top to compare equal.
    a.push_back(0);
    EXPECT_EQ(a, back);
  }
}

TEST_F(BignumTest, AddmulPathsMatchDigitByDigit) {
  for (int n : {16, 32, 17, 3}) {
    Digits a = random(n), r = random(n);
    const bn_digit k = 0xFFFFFFFFu;
    Digits want = r;
    uint64_t c = 0;
    for (int i = 0; i < n; ++i) {
      // Cannot overflow: with B = 2^32 the largest sum is (B - 1)^2 + 2(B - 1) = B^2 - 1, which
      // just fits in 64 bits.
      c += static_cast<uint64_t>(a[i]) * k + want[i];
      want[i] = static_cast<bn_digit>(c);
      c >>= 32;
    }
    EXPECT_EQ(static_cast<bn_digit>(c), bn_addmul_1(r.data(), a.data(), n, k));
    EXPECT_EQ(want, r);
  }
}

TEST_F(BignumTest, MontgomeryProductsAgreeAcrossPathsAndWithGmp) {
  for (int n : kLengths) {
    SCOPED_TRACE(n);
    Digits N = randomOdd(n), block(2 * n + 1);
    // The block holds nprime in digit 0, then R mod N and then R^2 mod N in n digits each, with R
    // = 2^(32n). The last argument is the power of R in the second part.
    bn_montgomeryParams(block.data(), N.data(), n, 2);
    const bn_digit nprime = block[0];
    EXPECT_EQ(0xFFFFFFFFu, N[0] * nprime);  // N nprime = -1 mod 2^32
    Mpz Nz(N), R, Rinv;
    mpz_setbit(R.v, 32 * n);
    ASSERT_NE(0, mpz_invert(Rinv.v, R.v, Nz.v));
    Mpz Rmod, R2;
    mpz_mod(Rmod.v, R.v, Nz.v);
    mpz_mul(R2.v, Rmod.v, Rmod.v);
    mpz_mod(R2.v, R2.v, Nz.v);
    EXPECT_EQ(Rmod.digits(n), Digits(block.begin() + 1, block.begin() + 1 + n));
    EXPECT_EQ(R2.digits(n), Digits(block.begin() + 1 + n, block.end()));
    for (int round = 0; round < 4; ++round) {
      Digits a = random(n), b = random(n);
      Mpz A(a), B(b);
      // The products expect operands below N.
      mpz_mod(A.v, A.v, Nz.v);
      mpz_mod(B.v, B.v, Nz.v);
      a = A.digits(n);
      b = B.digits(n);
      Mpz want;
      mpz_mul(want.v, A.v, B.v);
      mpz_mul(want.v, want.v, Rinv.v);
      mpz_mod(want.v, want.v, Nz.v);
      const Digits zeros(n, 0);
      // The public and the fixed product with and without the wide loop,
      // and the digit loop alone.
      uint32_t (*sources[5])() = {sseFeatures, noFeatures, sseFeatures, noFeatures, nullptr};
      for (int path = 0; path < 5; ++path) {
        SCOPED_TRACE(path);
        // The products work in 2n digits: the low half must be cleared by the caller and the
        // result arrives in the high half. The 0xAAAAAAAA left there shows that the high half
        // needs no clearing.
        Digits out(2 * n, 0xAAAAAAAAu);
        bn_clear(out.data(), n);
        // Paths 0 and 1 take the public product and 2 and 3 the fixed one, each with the wide loop
        // on and then off. Path 4 calls the digit loop directly.
        Fyra__setCpuFeatureSource(sources[path]);
        if (path == 4)
          bn_montgomeryMult_C(out.data(), a.data(), b.data(), N.data(), n, nprime);
        else if (path >= 2)
          bn_montgomeryMultFixed(out.data(), a.data(), b.data(), N.data(), n, nprime);
        else
          bn_montgomeryMult(out.data(), a.data(), b.data(), N.data(), n, nprime);
        // The low half comes back as zeros, ready for another product.
        EXPECT_EQ(zeros, Digits(out.begin(), out.begin() + n));
        EXPECT_EQ(want.digits(n), Digits(out.begin() + n, out.end()));
      }
      Fyra__setCpuFeatureSource(nullptr);
      // Reduction of the plain product.
      Digits t(2 * n);
      bn_mul_n(t.data(), a.data(), b.data(), n);
      // Reduces the 2n-digit product in place and leaves the result in the high half, as the
      // combined products do.
      bn_montgomeryMod(t.data(), N.data(), n, nprime);
      EXPECT_EQ(want.digits(n), Digits(t.begin() + n, t.end()));
    }
  }
}

TEST_F(BignumTest, MontgomeryProductOfNIsZero) {
  // N times the Montgomery image of 1 is N before the final subtraction.
  for (int n : {5, 16, 17, 32}) {
    Digits N = randomOdd(n), block(2 * n + 1);
    bn_montgomeryParams(block.data(), N.data(), n, 2);
    Digits Rmod(block.begin() + 1, block.begin() + 1 + n);
    for (auto* product : {bn_montgomeryMult, bn_montgomeryMultFixed}) {
      Digits out(2 * n, 0);
      // The value before the last step equals N exactly, so the subtraction must also run on
      // equality; one made for larger values alone would leave N in place of 0.
      product(out.data(), N.data(), Rmod.data(), N.data(), n, block[0]);
      EXPECT_EQ(Digits(n, 0), Digits(out.begin() + n, out.end())) << n;
      EXPECT_EQ(Digits(n, 0), Digits(out.begin(), out.begin() + n));
    }
  }
}

// The largest odd N of n digits: (N - 1)^2 / R leaves a carry out of the
// top digit, which the final subtraction takes away.
TEST_F(BignumTest, MontgomeryProductsWithACarryOutOfTheTop) {
  for (int n : {5, 16, 17, 32, 64}) {
    Digits N(n, 0xFFFFFFFFu), block(2 * n + 1), a = N;
    a[0] -= 1;
    bn_montgomeryParams(block.data(), N.data(), n, 2);
    Mpz Nz(N), A(a), R, want;
    mpz_setbit(R.v, 32 * n);
    // R is replaced by its inverse. As N is R - 1, R is 1 mod N and so is (N - 1)^2, which makes
    // the expected result 1. Before the subtraction the value is N + 1 = R: n zero digits and the
    // carry.
    ASSERT_NE(0, mpz_invert(R.v, R.v, Nz.v));
    mpz_mul(want.v, A.v, A.v);
    mpz_mul(want.v, want.v, R.v);
    mpz_mod(want.v, want.v, Nz.v);
    for (uint32_t (*source)() : {sseFeatures, noFeatures}) {
      Fyra__setCpuFeatureSource(source);
      for (auto* product : {bn_montgomeryMult, bn_montgomeryMultFixed}) {
        Digits out(2 * n, 0);
        product(out.data(), a.data(), a.data(), N.data(), n, block[0]);
        EXPECT_EQ(want.digits(n), Digits(out.begin() + n, out.end())) << n;
      }
    }
    Fyra__setCpuFeatureSource(nullptr);
  }
}

TEST_F(BignumTest, ExponentiationsMatchGmp) {
  for (int n : kLengths) {
    SCOPED_TRACE(n);
    Digits N = randomOdd(n), block2(2 * n + 1), block3(2 * n + 1);
    bn_montgomeryParams(block2.data(), N.data(), n, 2);
    bn_montgomeryParams(block3.data(), N.data(), n, 3);
    Mpz Nz(N), Rz;
    mpz_setbit(Rz.v, 32 * n);
    // Every window width at the smaller lengths; the largest moduli take
    // one short and one long exponent.
    const std::vector<int> allBits = {1, 2, 159, 160, 255, 256, 512, 513, 1024, 1025};
    const std::vector<int> someBits = {160, 1025};
    for (int bits : n >= 64 ? someBits : allBits) {
      // Rounds up to whole digits: 513 bits take 17.
      const int32_t elen = (bits + 31) / 32;
      Digits e = random(elen, false);
      // Clears the bits above the wanted length, and the next line sets the top one, so the
      // exponent has exactly the given number of bits, on which the choice of window may depend.
      if (bits % 32) e[elen - 1] &= (1u << (bits % 32)) - 1;
      e[elen - 1] |= 1u << ((bits - 1) % 32);
      // A last window cut short: the exponent ends in a 1 then zero bits.
      if (bits > 8) e[0] = (e[0] & ~0x3Fu) | 0x20u;
      Digits g = random(n);
      Mpz G(g), E(e), want;
      // The exponentiations take a base below N.
      mpz_mod(G.v, G.v, Nz.v);
      g = G.digits(n);
      mpz_powm(want.v, G.v, E.v, Nz.v);
      Digits r(n), r2(n);
      bn_montgomeryExp(r.data(), g.data(), e.data(), elen, N.data(), n, block2.data());
      EXPECT_EQ(want.digits(n), r) << bits;
      bn_sqrmulExp(r2.data(), g.data(), e.data(), elen, N.data(), n);
      EXPECT_EQ(want.digits(n), r2) << bits;
      // Factor 3: (g R)^e.
      Mpz gR;
      // With R^3 in the block the base is carried in as g R^2, which is the Montgomery form of g R
      // and not of g.
      mpz_mul(gR.v, G.v, Rz.v);
      mpz_powm(want.v, gR.v, E.v, Nz.v);
      bn_montgomeryExp(r.data(), g.data(), e.data(), elen, N.data(), n, block3.data());
      EXPECT_EQ(want.digits(n), r) << bits;
      // The fixed window, also over an exponent with zero top digits.
      Digits padded = e;
      // Two zero digits on top must not change the result, although the routine is told the longer
      // length.
      padded.resize(e.size() + 2, 0);
      bn_montgomeryExpFixed(r2.data(), g.data(), padded.data(), elen + 2, N.data(), n,
                            block3.data());
      EXPECT_EQ(want.digits(n), r2) << bits;
      mpz_powm(want.v, G.v, E.v, Nz.v);
      // The base is also the output here, so the routine must have read it before it writes the
      // result.
      r2 = g;
      bn_montgomeryExpFixed(r2.data(), r2.data(), e.data(), elen, N.data(), n, block2.data());
      EXPECT_EQ(want.digits(n), r2) << bits;
    }
    Digits g = random(n), zero(2, 0), one = {1}, r(n);
    Mpz G(g);
    mpz_mod(G.v, G.v, Nz.v);
    g = G.digits(n);
    // An exponent of zero, given as two zero digits, has no top bit to start from and must yield
    // 1.
    bn_montgomeryExp(r.data(), g.data(), zero.data(), 2, N.data(), n, block2.data());
    Digits unit(n, 0);
    unit[0] = 1;
    EXPECT_EQ(unit, r);
    bn_montgomeryExp(r.data(), g.data(), one.data(), 1, N.data(), n, block2.data());
    EXPECT_EQ(g, r);
    Digits inPlace = g;
    bn_montgomeryExp(inPlace.data(), inPlace.data(), one.data(), 1, N.data(), n, block2.data());
    EXPECT_EQ(g, inPlace);
    bn_sqrmulExp(r.data(), g.data(), one.data(), 1, N.data(), n);
    EXPECT_EQ(g, r);
    bn_montgomeryExpFixed(r.data(), g.data(), zero.data(), 2, N.data(), n, block2.data());
    EXPECT_EQ(unit, r);
    bn_montgomeryExpFixed(r.data(), g.data(), one.data(), 1, N.data(), n, block2.data());
    EXPECT_EQ(g, r);
  }
  // Even modulus for square-and-multiply.
  Digits N = random(16);
  // An even N has no inverse modulo 2^32, so the Montgomery routines cannot take it; bn_sqrmulExp
  // is the one that must cope.
  N[0] &= ~1u;
  Digits g = random(16), e = random(3), r(16);
  Mpz Nz(N), G(g), E(e), want;
  mpz_mod(G.v, G.v, Nz.v);
  g = G.digits(16);
  mpz_powm(want.v, G.v, E.v, Nz.v);
  bn_sqrmulExp(r.data(), g.data(), e.data(), 3, N.data(), 16);
  EXPECT_EQ(want.digits(16), r);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The fixed-window exponentiation under memcheck with the base and the
// exponent marked undefined: any branch or memory address that follows their
// values is an error, which fails the run. At the lengths of the DSA group
// and subgroup and the DH groups, on the wide and the digit loop. The test
// runs its own program under valgrind; sanitized builds cannot be run so.
TEST(BignumMemcheck, FixedExponentiationDoesNotBranchOnSecrets) {
  if (kSanitized) GTEST_SKIP() << "memcheck cannot run a sanitized program";
  // The test runs twice. The outer process starts this program again under valgrind with a filter
  // for this test and judges the exit status; the inner one finds itself under valgrind and goes
  // on to the arithmetic.
  if (!RUNNING_ON_VALGRIND) {
    if (std::system("valgrind --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no valgrind";
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(len, 0);
    // readlink does not terminate the path, and the size passed to it leaves room for this zero.
    exe[len] = 0;
    char log[] = "/tmp/fyra_memcheck_XXXXXX";
    const int fd = mkstemp(log);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string cmd = std::string("valgrind -q --error-exitcode=97 --log-file=") + log + " '" +
                            exe + "' --gtest_filter=BignumMemcheck.* > /dev/null 2>&1";
    // An error found by memcheck turns the exit code into 97, and the log then becomes the failure
    // message.
    EXPECT_EQ(0, std::system(cmd.c_str())) << fyratest::readFile(log);
    unlink(log);
    return;
  }
  std::mt19937 gen(74);
  struct Case {
    int32_t n, elen;
    uint32_t (*features)();
  } cases[] = {{5, 5, sseFeatures}, {16, 16, sseFeatures}, {16, 5, sseFeatures},
               {17, 17, sseFeatures}, {32, 32, sseFeatures}, {32, 32, noFeatures},
               {64, 5, sseFeatures}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.elen));
    Fyra__setCpuFeatureSource(c.features);
    Digits N(c.n), g(c.n), e(c.elen), block(2 * c.n + 1), want(c.n), r(c.n);
    for (auto& d : N) d = static_cast<bn_digit>(gen());
    for (auto& d : g) d = static_cast<bn_digit>(gen());
    for (auto& d : e) d = static_cast<bn_digit>(gen());
    N[0] |= 1;
    N[c.n - 1] |= 0x80000000u;
    // Puts the top digit of g below that of N, so g is below N without a full division.
    g[c.n - 1] %= N[c.n - 1];
    bn_montgomeryParams(block.data(), N.data(), c.n, 2);
    // The expected value is computed before the marks are set, because the plain routine is free
    // to follow the exponent.
    bn_montgomeryExp(want.data(), g.data(), e.data(), c.elen, N.data(), c.n, block.data());
    VALGRIND_MAKE_MEM_UNDEFINED(g.data(), sizeof(bn_digit) * g.size());
    VALGRIND_MAKE_MEM_UNDEFINED(e.data(), sizeof(bn_digit) * e.size());
    bn_montgomeryExpFixed(r.data(), g.data(), e.data(), c.elen, N.data(), c.n, block.data());
    // The result derives from undefined data, so it must be marked defined before the comparison,
    // which would otherwise be reported itself. N and block stay defined throughout, as the
    // modulus is no secret.
    VALGRIND_MAKE_MEM_DEFINED(r.data(), sizeof(bn_digit) * r.size());
    EXPECT_EQ(want, r);
  }
  Fyra__setCpuFeatureSource(nullptr);
}

TEST_F(BignumTest, ModularProductsInversesAndCoprimality) {
  for (int n : kLengths) {
    SCOPED_TRACE(n);
    Digits N = randomOdd(n);
    Mpz Nz(N);
    // One operand is about a third as long as the modulus, and both orders of the operands are
    // tried.
    const int32_t alen = std::max(1, n / 3), blen = n;
    Digits a = random(alen), b = random(blen), r(n);
    Mpz A(a), B(b), want;
    mpz_mul(want.v, A.v, B.v);
    mpz_mod(want.v, want.v, Nz.v);
    bn_mulmod(r.data(), a.data(), alen, b.data(), blen, N.data(), n);
    EXPECT_EQ(want.digits(n), r);
    bn_mulmod(r.data(), b.data(), blen, a.data(), alen, N.data(), n);
    EXPECT_EQ(want.digits(n), r);
    // A product of two one-digit numbers has at most two digits, and N has more than three.
    if (n > 3) {  // short operands: the product is below N already
      Digits s(1, 0xFFFFFFFFu);
      mpz_mul_ui(want.v, A.v, 0xFFFFFFFFu);
      bn_mulmod(r.data(), a.data(), 1, s.data(), 1, N.data(), n);
      Mpz A1(a.data(), 1);
      mpz_mul_ui(want.v, A1.v, 0xFFFFFFFFu);
      EXPECT_EQ(want.digits(n), r);
    }

    Digits x = random(n);
    Mpz X(x), inv;
    const bool invertible = mpz_invert(inv.v, X.v, Nz.v) != 0;
    // The filler shows that the upper digits are written even when the inverse is shorter than N.
    Digits ri(n, 0x55555555u);
    // Returns the inverse's length in digits, or 0 with r cleared when there is no inverse.
    const int32_t len = bn_modinv(ri.data(), x.data(), n, N.data(), n);
    if (invertible) {
      EXPECT_EQ(inv.digits(n), ri);
      EXPECT_EQ(static_cast<int32_t>((mpz_sizeinbase(inv.v, 2) + 31) / 32), len);
    } else {
      EXPECT_EQ(0, len);
      EXPECT_EQ(Digits(n, 0), ri);
    }
    Mpz gcd;
    mpz_gcd(gcd.v, X.v, Nz.v);
    EXPECT_EQ(mpz_cmp_ui(gcd.v, 1) == 0 ? 1 : 0, bn_gcdEq1(x.data(), n, N.data(), n));
    // Shared factor 3.
    Digits x3 = x, N3 = N;
    Mpz X3, N3z;
    mpz_mul_ui(X3.v, X.v, 3);
    mpz_mul_ui(N3z.v, Nz.v, 3);
    // A factor of 3 adds at most two bits, so one more digit is enough.
    x3 = X3.digits(n + 1);
    N3 = N3z.digits(n + 1);
    EXPECT_EQ(0, bn_gcdEq1(x3.data(), n + 1, N3.data(), n + 1));
    Digits r3(n + 1);
    EXPECT_EQ(0, bn_modinv(r3.data(), x3.data(), n + 1, N3.data(), n + 1));
  }
  struct Inv {
    bn_digit a, m, inv;
    int32_t len;
  } cases[] = {{3, 7, 5, 1}, {2, 4, 0, 0}};
  for (const auto& c : cases) {
    bn_digit r = 99;
    EXPECT_EQ(c.len, bn_modinv(&r, &c.a, 1, &c.m, 1));
    EXPECT_EQ(c.inv, r);
  }
  // The modulus 2^32 as two digits. The product r[0] * odd wraps at the same 2^32, so it must come
  // out as 1.
  const bn_digit two32[2] = {0, 1};
  for (bn_digit odd : {1u, 3u, 0xFFFFFFFFu, 0x12345679u}) {
    bn_digit r[2];
    bn_modinv(r, &odd, 1, two32, 2);
    EXPECT_EQ(1u, r[0] * odd);
  }
  const bn_digit f4 = 65537;
  // The value is 210 * 2^32, which does not contain the prime 65537; the second operand may thus
  // be even.
  Digits even = {0, 2 * 3 * 5 * 7};
  EXPECT_EQ(1, bn_gcdEq1(&f4, 1, even.data(), 2));
}

TEST_F(BignumTest, RandomValuesKeepTheirBitBound) {
  Context c;
  Digits r(2, 0xFFFFFFFFu);
  for (int i = 0; i < 16; ++i) {
    bn_random(r.data(), 2, 33, contextByte, c.ctx);
    // 33 bits are one full digit and a single bit of the next.
    EXPECT_LE(r[1], 1u);
  }
  Digits all(4, 0);
  bool topSeen = false;
  // A bit count of 0 means the full length. A random top digit can be zero by chance, so several
  // draws are allowed.
  for (int i = 0; i < 8 && !topSeen; ++i) {
    bn_random(all.data(), 4, 0, contextByte, c.ctx);
    topSeen = all[3] != 0;
  }
  EXPECT_TRUE(topSeen);
  Digits big(5, 0xFFFFFFFFu);
  bn_random(big.data(), 5, 40, contextByte, c.ctx);
  // 40 bits reach 8 bits into the second digit, and the digits above must be cleared, not left as
  // they were.
  EXPECT_EQ(0u, big[2] | big[3] | big[4]);
  EXPECT_LE(big[1], 0xFFu);
}

// Counts the bytes drawn: the Miller-Rabin iteration count is the number of
// bases drawn from a prime's tests.
int32_t gDrawn = 0;
uint32_t gCtx = 0;
// Ignores its argument and draws from gCtx, so gCtx must be set before use; the caller passes 0 as
// the context.
int32_t countedByte(uint32_t) {
  ++gDrawn;
  return Fyra_rngByte(gCtx);
}

TEST_F(BignumTest, PrimalityTestsAndIterationCounts) {
  Context c;
  for (bn_digit p : {5u, 7u, 65537u, 2147483647u}) {
    EXPECT_EQ(1, bn_isProbablePrime(80, &p, 1, contextByte, c.ctx)) << p;
    EXPECT_EQ(1, bn_isPseudoPrime(2, &p, 1)) << p;
  }
  // 561 and 1105 are Carmichael numbers, which pass Fermat's test for each base prime to them, so
  // it takes the stronger test to reject them.
  for (bn_digit p : {561u, 1105u, 9u, 15u}) {
    EXPECT_EQ(0, bn_isProbablePrime(80, &p, 1, contextByte, c.ctx)) << p;
  }
  bn_digit carmichael = 561;
  EXPECT_EQ(1, bn_isPseudoPrime(2, &carmichael, 1));  // fools Fermat
  for (int n : {1, 15, 16, 17, 32}) {
    Mpz start, p, q, pq;
    Digits seed = random(n);
    mpz_import(start.v, n, -1, 4, 0, 0, seed.data());
    mpz_nextprime(p.v, start.v);
    mpz_nextprime(q.v, p.v);
    // Measured from the prime itself, since the next prime after a start near the top may need
    // another digit.
    const size_t pn = (mpz_sizeinbase(p.v, 2) + 31) / 32;
    Digits pd = p.digits(pn);
    EXPECT_EQ(1, bn_isProbablePrime(80, pd.data(), pn, contextByte, c.ctx));
    mpz_mul(pq.v, p.v, q.v);
    const size_t qn = (mpz_sizeinbase(pq.v, 2) + 31) / 32;
    Digits pqd = pq.digits(qn);
    EXPECT_EQ(0, bn_isProbablePrime(80, pqd.data(), qn, contextByte, c.ctx));
    EXPECT_EQ(0, bn_isPseudoPrime(2, pqd.data(), qn));
  }
  Mpz big;
  mpz_ui_pow_ui(big.v, 2, 521);
  mpz_sub_ui(big.v, big.v, 1);  // a Mersenne prime
  Digits m521 = big.digits(17);
  gCtx = c.ctx;
  struct Count {
    int32_t t, iterations;
  } counts[] = {{1, 1}, {2, 1}, {3, 2}, {80, 40}};
  for (const auto& k : counts) {
    gDrawn = 0;
    EXPECT_EQ(1, bn_isProbablePrime(k.t, m521.data(), 17, countedByte, 0));
    // One base takes 17 digits of 4 octets, 68 in all, so t = 80 draws 40 * 68 = 2720. An odd t
    // rounds up: 3 gives two bases.
    EXPECT_EQ(k.iterations * 17 * 4, gDrawn) << k.t;
  }
}

TEST_F(BignumTest, PrimeSearches) {
  Context c;
  for (int n : {1, 4, 16}) {
    SCOPED_TRACE(n);
    Digits p = random(n);
    p[n - 1] |= 0x80000000u;
    // mpz_nextprime looks strictly above its start, so the start is made even; a prime start could
    // give the two searches different answers.
    p[0] &= ~1u;
    Mpz start(p), next;
    mpz_nextprime(next.v, start.v);
    const bool fits = mpz_sizeinbase(next.v, 2) <= 32u * n;
    // The result is 0 when the next prime no longer fits in 32n bits, and p is then not compared.
    ASSERT_EQ(fits ? 1 : 0, bn_findPrime(p.data(), n, 32 * n, -80, 0, contextByte, c.ctx));
    if (fits) {
      EXPECT_EQ(next.digits(n), p);
    }
  }
  // Past maxBits: the start is the top of a 32-bit range with no prime left.
  bn_digit top = 0xFFFFFFFCu;  // 0xFFFFFFFB is the last 32-bit prime
  EXPECT_EQ(0, bn_findPrime(&top, 1, 32, -80, 0, contextByte, c.ctx));
  // Safe primes.
  // Starts with headroom below the top of their lengths.
  auto start = [&](int32_t n) {
    Digits d(n);
    for (auto& x : d) x = static_cast<bn_digit>(gen());
    d[n - 1] = 0x80000000u | (d[n - 1] >> 4);
    return d;
  };
  Digits s = start(2);
  ASSERT_EQ(1, bn_findPrime(s.data(), 2, 64, -80, 1, contextByte, c.ctx));
  Mpz S(s), Q;
  // A safe prime S is one for which (S - 1) / 2 is prime too; S is odd, so the shift divides
  // exactly.
  mpz_sub_ui(Q.v, S.v, 1);
  mpz_fdiv_q_2exp(Q.v, Q.v, 1);
  EXPECT_NE(0, mpz_probab_prime_p(S.v, 30));
  EXPECT_NE(0, mpz_probab_prime_p(Q.v, 30));
  // Fermat-tested search.
  Digits f = start(4);
  ASSERT_EQ(1, bn_findPrime(f.data(), 4, 128, 2, 0, contextByte, c.ctx));
  EXPECT_NE(0, mpz_probab_prime_p(Mpz(f).v, 30));
  // Pairs q and f q + 1.
  Digits q = start(5), mult = random(11), out(16);
  // The multiplier must be even: q is odd, so an odd multiplier would make f q + 1 even.
  mult[0] &= ~1u;
  ASSERT_EQ(1, bn_findPrime2(q.data(), 5, 160, mult.data(), 11, out.data(), 12, 80, contextByte,
                             c.ctx));
  Mpz Qz(q), Fz(mult), Pz, Out(out);
  mpz_mul(Pz.v, Fz.v, Qz.v);
  mpz_add_ui(Pz.v, Pz.v, 1);
  EXPECT_EQ(0, mpz_cmp(Pz.v, Out.v));
  EXPECT_NE(0, mpz_probab_prime_p(Qz.v, 30));
  EXPECT_NE(0, mpz_probab_prime_p(Pz.v, 30));
}

TEST(BignumTables, TrailingZeroTable) {
  // Entry 0 is checked apart because __builtin_ctz is undefined for 0; the table gives 8, as all
  // eight bits are zero. An entry such as 0x0C holds 2.
  EXPECT_EQ(8, byte_lszb[0]);
  for (int i = 1; i < 256; ++i) EXPECT_EQ(__builtin_ctz(i), byte_lszb[i]) << i;
}

}  // namespace

namespace {

// Wycheproof's primality cases; values are big-endian two's complement.
TEST(BignumWycheproof, PrimalityCases) {
  const auto cases = fyratest::readWycheproofTests(fyratest::testDataDir() +
                                                   "/wycheproof/primality_test.json");
  // Keeps the test from passing on a file that was read as nearly empty.
  ASSERT_GT(cases.size(), 300u);
  Context c;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.at("tcId"));
    const fyratest::Bytes v = fyratest::fromHex(t.at("value"));
    const std::string& result = t.at("result");
    if (!v.empty() && (v[0] & 0x80)) {  // negative values are never valid primes
      EXPECT_NE("valid", result);
      continue;
    }
    // Leaves at least one spare digit, so even an empty value has a d[0] to look at.
    Digits d(v.size() / 4 + 2);
    const int32_t n = bn_readData(d.data(), static_cast<int32_t>(d.size()), v.data(),
                                  static_cast<int32_t>(v.size()));
    int32_t prime;
    // Values below 5 and even values are settled here, and the probabilistic test gets odd numbers
    // from 5 up. Zero has n = 0 and counts as not prime, like 1.
    if (n <= 1 && d[0] < 5)
      prime = d[0] == 2 || d[0] == 3;
    else if ((d[0] & 1) == 0)
      prime = 0;
    else
      // A prime must survive every base (six show that the arithmetic holds);
      // a composite must be caught within the full forty.
      prime = bn_isProbablePrime(result == "valid" ? 12 : 80, d.data(), n, contextByte, c.ctx);
    EXPECT_EQ(result == "valid" ? 1 : 0, prime) << t.at("value");
  }
}

}  // namespace
