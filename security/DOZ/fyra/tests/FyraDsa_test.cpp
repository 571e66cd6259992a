// DSA: parameter regeneration and search, key pairs, signatures in both
// forms, the refusals, and the FIPS 186-2 vectors (PQGGen, SigGen, SigVer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FyraBnPrime.h"
#include "FyraDigest.h"
#include "FyraDsa.h"
#include "FyraObject.h"
#include "FyraRng.h"
#include "FyraRsa.h"
#include "VectorFiles.h"

namespace {

using fyratest::Bytes;
using fyratest::fromHex;

// Writes n digits, least significant first in memory, as big-endian bytes of a fixed width. A
// digit holds 4 bytes, so 5 digits pair with width 20 and 16 digits with width 64. The fixed width
// keeps leading zeros, which the comparisons with hex strings depend on.
Bytes bytesOf(const bn_digit* v, int32_t n, int32_t width) {
  Bytes b(width);
  bn_writeData(b.data(), width, v, n);
  return b;
}

// Gives each test a default context of its own. Objects made in a test body are disposed there,
// before TearDown drops the context.
class DsaTest : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0;
  void SetUp() override { ASSERT_EQ(0, Fyra_getDefaultContext(&ctx)); }
  void TearDown() override { Fyra_dispose(&ctx); }
  // Reads the key record inside an object without checking the type, so the caller must pass a DSA
  // object. The pointer is borrowed and must not be used after that object is disposed.
  static const Fyra_DsaKey* record(Fyra_obj o) { return static_cast<Fyra_DsaKey*>(Fyra_data(o)); }

  // A key of the given type from hex components (p, q, g, y, x).
  Fyra_obj make(int32_t type, const std::vector<std::string>& hexParts) {
    std::vector<Bytes> b;
    // An odd number of hex digits gets a leading zero so that they pair up into bytes: "abc"
    // becomes 0a bc.
    for (const auto& h : hexParts) b.push_back(fromHex(h.size() % 2 ? "0" + h : h));
    // Zero-initialised, so components the caller leaves out stay null with length 0. A public key
    // passes four strings and leaves x empty.
    Fyra_DsaParts parts[Fyra_DSA_PARTS] = {};
    // The parts point into b, which therefore has to be complete here and stay alive until the key
    // has been built.
    for (size_t i = 0; i < b.size(); ++i) parts[i] = {b[i].data(), static_cast<int32_t>(b[i].size())};
    Fyra_obj o = 0;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(0, Fyra__dsaNewKey(&o, ctx, type, parts));
    return o;
  }
};

TEST_F(DsaTest, RegenerationOfTheSmallExample) {
  uint8_t seed[20];
  const Bytes s = fromHex("d5014e4b60ef2ba8b6211b4062ba3224e0427dd3");
  std::memcpy(seed, s.data(), 20);
  // A counter of 0 or more asks for regeneration: the prime p must turn up at exactly this step of
  // the sequence that the seed starts.
  int32_t counter = 105;
  Fyra_obj params = 0;
  ASSERT_EQ(0, Fyra_dsaParamGen(&params, ctx, 512, seed, &counter));
  const Fyra_DsaKey* k = record(params);
  EXPECT_EQ(64, k->pBytes);
  EXPECT_EQ("c773218c737ec8ee993b4f2ded30f48edace915f", fyratest::toHex(bytesOf(k->q, 5, 20)));
  EXPECT_EQ(
      "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac32ab"
      "7aac49693dfbf83724c2ec0736ee31c80291",
      fyratest::toHex(bytesOf(k->p, 16, 64)));
  EXPECT_EQ(64, Fyra_getSize(params));
  // One step earlier the same seed has no matching prime, so the call must fail and leave the
  // output slot at 0.
  counter = 104;
  Fyra_obj wrong = 0;
  EXPECT_EQ(Fyra_ERR_BAD_DATA, Fyra_dsaParamGen(&wrong, ctx, 512, seed, &counter));
  EXPECT_EQ(0u, wrong);
  Fyra_dispose(&params);
}

TEST_F(DsaTest, SearchReportsASeedAndCounterThatRegenerate) {
  uint8_t seed[20] = {};
  // With -1 the function searches from a seed of its own and writes both seed and counter back.
  // The next call feeds those two values in again and must arrive at the same p and q.
  int32_t counter = -1;
  Fyra_obj searched = 0, again = 0;
  ASSERT_EQ(0, Fyra_dsaParamGen(&searched, ctx, 512, seed, &counter));
  EXPECT_GE(counter, 0);
  // The counter runs from 0 to 4095; ParameterArgumentsAreChecked shows that 4096 is refused.
  EXPECT_LE(counter, 4095);
  ASSERT_EQ(0, Fyra_dsaParamGen(&again, ctx, 512, seed, &counter));
  EXPECT_EQ(0, bn_cmp(record(searched)->p, record(again)->p, 16));
  EXPECT_EQ(0, bn_cmp(record(searched)->q, record(again)->q, 5));
  // From the caller's seed (-2): the same seed gives the same result.
  int32_t fromSeed = -2;
  Fyra_obj third = 0;
  ASSERT_EQ(0, Fyra_dsaParamGen(&third, ctx, 512, seed, &fromSeed));
  // The -2 has been overwritten with the counter found, which equals the first one because the
  // search began from the same seed.
  EXPECT_EQ(counter, fromSeed);
  EXPECT_EQ(0, bn_cmp(record(searched)->p, record(third)->p, 16));
  Fyra_dispose(&searched);
  Fyra_dispose(&again);
  Fyra_dispose(&third);
}

// Null seed and counter select a generation that reports neither, so the result cannot be checked
// by regenerating it. The test checks the mathematical properties of p, q and g instead.
TEST_F(DsaTest, FastModeGivesExactLengthsAndADividingQ) {
  for (int32_t L : {512, 576}) {
    Fyra_obj params = 0;
    ASSERT_EQ(0, Fyra_dsaParamGen(&params, ctx, L, nullptr, nullptr));
    const Fyra_DsaKey* k = record(params);
    const int32_t n = L / 32;
    EXPECT_EQ(L, bn_bitLen(k->p, n));
    EXPECT_EQ(160, bn_bitLen(k->q, 5));
    // Dividing n digits by 5 leaves a quotient of n - 5 + 1 = n - 4 digits: 12 for 512 bits (n =
    // 16) and 14 for 576 bits (n = 18).
    std::vector<bn_digit> pm1(n), quo(n - 4), rem(5);
    bn_sub_1(pm1.data(), k->p, n, 1);
    bn_div_qr(quo.data(), rem.data(), pm1.data(), n, k->q, 5);
    // No digits left after trimming means a zero remainder, so q divides p - 1.
    EXPECT_EQ(0, bn_trimDigits(rem.data(), 5));
    // g has order q: g^q = 1, g != 1.
    std::vector<bn_digit> gq(n);
    bn_montgomeryExp(gq.data(), k->g, k->q, 5, k->p, n, k->pMont);
    // Lowest digit 1 and a trimmed length of 1 together say that the whole number is 1; the first
    // check alone would miss nonzero higher digits.
    EXPECT_EQ(1u, gq[0]);
    EXPECT_EQ(1, bn_trimDigits(gq.data(), n));
    // More than one bit rules out g = 0 and g = 1. As q is prime, g^q = 1 then makes the order of
    // g exactly q and not a smaller divisor.
    EXPECT_GT(bn_bitLen(k->g, n), 1);
    Fyra_dispose(&params);
  }
}

TEST_F(DsaTest, ParameterArgumentsAreChecked) {
  // The 1 sits in the most significant byte, so this seed has 153 significant bits and passes the
  // 32-bit minimum tested below.
  uint8_t seed[20] = {1};
  int32_t counter = 0;
  Fyra_obj o = 0, dkr = 0;
  ASSERT_EQ(0, Fyra_getDkrContext(&dkr));
  // 448 is a multiple of 64 but below 512, and 520 = 8 * 64 + 8 lies between two multiples. The
  // next two cases pass a seed without a counter and a counter without a seed, and the last uses a
  // context of the wrong kind.
  struct Case {
    Fyra_obj context;
    int32_t bits;
    uint8_t* seed;
    int32_t* counter;
  } cases[] = {
      {ctx, 448, nullptr, nullptr}, {ctx, 520, nullptr, nullptr}, {ctx, 512, seed, nullptr},
      {ctx, 512, nullptr, &counter}, {dkr, 512, nullptr, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_dsaParamGen(&o, c.context, c.bits, c.seed, c.counter))
        << c.bits;
  // A seed of fewer than 32 significant bits cannot be regenerated.
  uint8_t small[20] = {};
  // Setting the last byte gives the value 7, which has three significant bits. The counter is
  // still 0 here, so the seed alone causes the refusal.
  small[19] = 7;
  EXPECT_EQ(Fyra_ERR_BAD_DATA, Fyra_dsaParamGen(&o, ctx, 512, small, &counter));
  // The assignment yields counter itself, so its address is passed with 4096 already stored, one
  // past the largest accepted value.
  EXPECT_EQ(Fyra_ERR_BAD_DATA, Fyra_dsaParamGen(&o, ctx, 512, seed, &(counter = 4096)));
  Fyra_dispose(&dkr);
}

// Adds domain parameters and a key pair made from them. The last argument of the key generation is
// 0 because the length comes from the parameters; a test that passes no parameters gives the
// length there.
class DsaKeyTest : public DsaTest {
 protected:
  Fyra_obj params = 0, key = 0;
  void SetUp() override {
    DsaTest::SetUp();
    ASSERT_EQ(0, Fyra_dsaParamGen(&params, ctx, 512, nullptr, nullptr));
    ASSERT_EQ(0, Fyra_dsaKeyGen(&key, ctx, params, 0));
  }
  void TearDown() override {
    // Key and parameters go first and the context last, through the base class.
    Fyra_dispose(&key);
    Fyra_dispose(&params);
    DsaTest::TearDown();
  }
};

TEST_F(DsaKeyTest, KeyPairsFromParametersAndWithout) {
  const Fyra_DsaKey* k = record(key);
  EXPECT_EQ(Fyra_T_DSA_PRIVATE_KEY, Fyra_getType(key));
  EXPECT_EQ(0, bn_cmp(k->p, record(params)->p, 16));
  // Recomputes y = g^x mod p from the private value, which shows that the two halves of the pair
  // belong together.
  std::vector<bn_digit> y(16);
  bn_montgomeryExp(y.data(), k->g, k->x, 5, k->p, 16, k->pMont);
  EXPECT_EQ(0, bn_cmp(y.data(), k->y, 16));
  Fyra_obj own = 0;
  // Without parameters the function generates its own for the given 512-bit length.
  ASSERT_EQ(0, Fyra_dsaKeyGen(&own, ctx, 0, 512));
  EXPECT_EQ(Fyra_T_DSA_PRIVATE_KEY, Fyra_getType(own));
  uint8_t sig[40];
  const uint8_t msg[] = "message";
  ASSERT_EQ(40, Fyra_dsaSign(own, Fyra_DSA_SHA1, 0, msg, 7, sig));
  EXPECT_EQ(1, Fyra_dsaVerify(own, Fyra_DSA_SHA1, 0, msg, 7, sig, 40));
  Fyra_dispose(&own);
  // Parameters of another context, or the slot's own object.
  Fyra_obj other = 0, fromOther = 0;
  ASSERT_EQ(0, Fyra_getDefaultContext(&other));
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_dsaKeyGen(&fromOther, other, params, 0));
  // A copy of the handle makes the output slot name the very object that is also the input. The
  // fixture's own variable is untouched and is still disposed in TearDown.
  Fyra_obj same = params;
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_dsaKeyGen(&same, ctx, params, 0));
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_dsaKeyGen(&fromOther, ctx, ctx, 0));
  Fyra_dispose(&other);
}

TEST_F(DsaKeyTest, SignaturesVerifyInBothFormsAndDigestModes) {
  const uint8_t msg[] = "The quick brown fox";
  // Leaves out the string's terminating zero byte.
  const int32_t len = sizeof msg - 1;
  uint8_t digest[20];
  Fyra_sha(0, msg, len, digest);
  // A null output buffer asks for the space needed. The raw form is r and s at 20 bytes each, 40
  // in all. The DER form can reach 2 + 2 * (2 + 21) = 48, where 21 allows for a 0x00 in front of a
  // 20-byte value.
  EXPECT_EQ(40, Fyra_dsaSign(key, 0, 0, nullptr, 0, nullptr));
  EXPECT_EQ(48, Fyra_dsaSign(key, Fyra_DSA_DER, 0, nullptr, 0, nullptr));
  // Signatures differ from round to round, and with them the DER lengths, so several rounds give
  // both the padded and the unpadded INTEGER a chance to appear.
  for (int round = 0; round < 8; ++round) {
    uint8_t raw[40];
    ASSERT_EQ(40, Fyra_dsaSign(key, Fyra_DSA_SHA1, 0, msg, len, raw));
    EXPECT_EQ(1, Fyra_dsaVerify(key, Fyra_DSA_SHA1, 0, msg, len, raw, 40));
    // The signature made over the message must also verify when the caller hashes the message and
    // passes the 20-byte digest without the SHA-1 flag.
    EXPECT_EQ(1, Fyra_dsaVerify(key, 0, 0, digest, 20, raw, 40));
    uint8_t der[48];
    const int32_t dl = Fyra_dsaSign(key, Fyra_DSA_DER | Fyra_DSA_SHA1, 0, msg, len, der);
    // The smallest encoding has two one-byte INTEGERs: 2 + 2 * (2 + 1) = 8.
    ASSERT_GE(dl, 8);
    ASSERT_LE(dl, 48);
    EXPECT_EQ(1, Fyra_dsaVerify(key, Fyra_DSA_DER, 0, digest, 20, der, dl));
    // Each INTEGER is minimal with a 0x00 only in front of a set top bit.
    EXPECT_EQ(0x30, der[0]);
    EXPECT_EQ(dl - 2, der[1]);
    // The layout is 30 len 02 rl r 02 sl s. So r starts at 4, the second tag is at 4 + rl, its
    // length at 5 + rl and s at 6 + rl, and the total is rl + sl + 6.
    const int32_t rl = der[3], sl = der[5 + rl];
    EXPECT_EQ(dl, rl + sl + 6);
    for (const uint8_t* c : {der + 4, der + 6 + rl}) {
      const int32_t l = c == der + 4 ? rl : sl;
      if (c[0] == 0) {
        // A leading 0x00 is allowed only if the next byte would otherwise make the number
        // negative.
        EXPECT_TRUE(l > 1 && (c[1] & 0x80));
      } else {
        EXPECT_FALSE(c[0] & 0x80);
      }
    }
    // Flipped bits of r, s or the data.
    for (int at : {0, 19, 20, 39}) {
      uint8_t bad[40];
      std::memcpy(bad, raw, 40);
      bad[at] ^= 0x04;
      EXPECT_EQ(0, Fyra_dsaVerify(key, Fyra_DSA_SHA1, 0, msg, len, bad, 40)) << at;
    }
    uint8_t otherDigest[20];
    std::memcpy(otherDigest, digest, 20);
    otherDigest[7] ^= 1;
    EXPECT_EQ(0, Fyra_dsaVerify(key, 0, 0, otherDigest, 20, raw, 40));
  }
}

TEST_F(DsaKeyTest, OutOfRangeAndMalformedSignaturesAreInvalid) {
  const uint8_t digest[20] = {1, 2, 3};
  uint8_t good[40];
  ASSERT_EQ(40, Fyra_dsaSign(key, 0, 0, digest, 20, good));
  const Bytes q = bytesOf(record(key)->q, 5, 20);
  // Replaces r, the first 20 bytes of the good signature, and leaves s alone; withS does the
  // opposite. One bad half is thus enough to explain each refusal.
  auto withR = [&](const Bytes& r) {
    Bytes s(good, good + 40);
    std::copy(r.begin(), r.end(), s.begin());
    return s;
  };
  auto withS = [&](const Bytes& v) {
    Bytes s(good, good + 40);
    std::copy(v.begin(), v.end(), s.begin() + 20);
    return s;
  };
  const Bytes zero(20, 0), ones(20, 0xFF);
  // Both r and s must lie in [1, q - 1]. Zero is just below that range, q just above it, and
  // twenty 0xFF bytes are the largest value the field can hold.
  for (const Bytes& sig : {withR(zero), withS(zero), withR(q), withS(q), withR(ones), withS(ones)})
    EXPECT_EQ(0, Fyra_dsaVerify(key, 0, 0, digest, 20, sig.data(), 40));
  EXPECT_EQ(0, Fyra_dsaVerify(key, 0, 0, digest, 20, good, 39));
  EXPECT_EQ(0, Fyra_dsaVerify(key, 0, 0, digest, 19, good, 40));
  // An unknown flag makes verification answer 0, whereas signing with the same flag returns an
  // argument error (see TypeAndArgumentErrors).
  EXPECT_EQ(0, Fyra_dsaVerify(key, 2, 0, digest, 20, good, 40));
  // DER forms whose lengths do not add up, or run past the signature.
  uint8_t der[48];
  const int32_t dl = Fyra_dsaSign(key, Fyra_DSA_DER, 0, digest, 20, der);
  ASSERT_EQ(1, Fyra_dsaVerify(key, Fyra_DSA_DER, 0, digest, 20, der, dl));
  // One changed byte for each entry: a wrong outer tag, outer lengths that are too short or too
  // long, and lengths of r that overrun the signature or are zero. The content takes 6 to 46
  // bytes, so 5 and 47 are wrong for any signature, and der[1] + 1 is wrong by exactly one.
  struct Edit {
    int at;
    uint8_t value;
  } edits[] = {{0, 0x31}, {1, 5}, {1, 47}, {3, 0x7F}, {3, 0}, {1, static_cast<uint8_t>(der[1] + 1)}};
  for (const auto& e : edits) {
    uint8_t bad[48];
    std::memcpy(bad, der, 48);
    bad[e.at] = e.value;
    EXPECT_EQ(0, Fyra_dsaVerify(key, Fyra_DSA_DER, 0, digest, 20, bad, dl)) << e.at;
  }
  // The bytes are intact here and only the stated length is short, first by one byte and then down
  // to the outer tag alone.
  EXPECT_EQ(0, Fyra_dsaVerify(key, Fyra_DSA_DER, 0, digest, 20, der, dl - 1));
  EXPECT_EQ(0, Fyra_dsaVerify(key, Fyra_DSA_DER, 0, digest, 20, der, 1));
}

TEST_F(DsaKeyTest, TypeAndArgumentErrors) {
  const uint8_t digest[20] = {};
  uint8_t sig[48];
  // Signing reports a 19-byte digest as an error, while verification in the test above simply
  // answers 0.
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_dsaSign(key, 0, 0, digest, 19, sig));
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_dsaSign(key, 2, 0, digest, 20, sig));
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_dsaSign(key, 3, 0, digest, 20, sig));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_dsaSign(params, 0, 0, digest, 20, sig));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_dsaVerify(params, 0, 0, digest, 20, sig, 40));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_dsaVerify(ctx, 0, 0, digest, 20, sig, 40));
  // A key of an unseeded context signs nothing.
  Fyra_obj unseeded = 0, weak = 0;
  ASSERT_EQ(0, Fyra_getUnseededSwContext(&unseeded));
  const Fyra_DsaKey* k = record(key);
  // The order p, q, g, y, x is the order in which Fyra__dsaNewKey takes its parts.
  const std::vector<std::string> parts = {
      fyratest::toHex(bytesOf(k->p, 16, 64)), fyratest::toHex(bytesOf(k->q, 5, 20)),
      fyratest::toHex(bytesOf(k->g, 16, 64)), fyratest::toHex(bytesOf(k->y, 16, 64)),
      fyratest::toHex(bytesOf(k->x, 5, 20))};
  std::vector<Bytes> b;
  for (const auto& h : parts) b.push_back(fromHex(h));
  Fyra_DsaParts dp[Fyra_DSA_PARTS];
  for (int i = 0; i < Fyra_DSA_PARTS; ++i) dp[i] = {b[i].data(), static_cast<int32_t>(b[i].size())};
  // The copy holds the same numbers as the working key, so the refusal below comes from the
  // missing randomness and not from the key.
  ASSERT_EQ(0, Fyra__dsaNewKey(&weak, unseeded, Fyra_T_DSA_PRIVATE_KEY, dp));
  EXPECT_EQ(Fyra_ERR_NO_RANDOMNESS, Fyra_dsaSign(weak, 0, 0, digest, 20, sig));
  Fyra_dispose(&weak);
  Fyra_dispose(&unseeded);
}

// Nonces are uniform in [1, q - 1] over q's whole bit length: for each q,
// the share of nonces of q's full length and the mean of k / q match the
// uniform distribution, and none falls outside the range. The generator is
// seeded by the test and never reseeds, so the draws are always the same.
TEST_F(DsaTest, NoncesAreUniformBelowQ) {
  Fyra_obj rng = 0;
  ASSERT_EQ(0, Fyra_rngNew(&rng, ctx, 0, 0));
  const uint8_t seed[20] = {0x6b, 0x03, 0x11, 0x5e};
  ASSERT_EQ(0, Fyra_rngSeed(rng, seed, 20));
  // bits is the expected bit length of q. The expected shares of full-length nonces differ widely:
  // 0.2 for the first q, about 0.5 for the second, almost 0 for the third and 1/3 for the last.
  // Reducing 160 random bits modulo the first q would give 0.125 instead of 0.2, well outside the
  // tolerance.
  struct Case {
    const char* q;  // hex
    int32_t bits;
  } cases[] = {
      {"a000000000000000000000000000000000000001", 160},  // 2^159 + 2^157 + 1
      {"ffffffffffffffffffffffffffffffffffffffff", 160},
      {"8000000000000000000000000000000000000001", 160},
      {"000000018000000000000000000000000000000f", 129},  // 1.5 * 2^128 + 15
  };
  // With 20000 draws the standard deviation is at most 0.0036 for the share and about 0.002 for
  // the mean, so the tolerances of 0.02 and 0.01 are roughly five deviations or more.
  constexpr int kDraws = 20000;
  // Folds the five digits, most significant first, into a double. Low bits are lost, which ratios
  // can bear; the range check in the loop compares digits with bn_cmp instead.
  auto value = [](const bn_digit* d) {
    double v = 0;
    for (int i = 4; i >= 0; --i) v = v * 4294967296.0 + d[i];
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    bn_digit q[5];
    const Bytes qb = fromHex(c.q);
    // The result is 5 digits even for the 129-bit q, whose top digit holds just the value 1.
    ASSERT_EQ(5, bn_readData(q, 5, qb.data(), 20));
    ASSERT_EQ(c.bits, bn_bitLen(q, 5));
    const double qv = value(q), half = std::ldexp(1.0, c.bits - 1);
    int full = 0, outside = 0;
    double sum = 0;
    for (int i = 0; i < kDraws; ++i) {
      bn_digit k[5];
      ASSERT_EQ(0, Fyra__dsaNonce(rng, q, k));
      // A nonce of 0 or one not below q counts as outside.
      if (bn_trimDigits(k, 5) == 0 || bn_cmp(k, q, 5) >= 0) ++outside;
      if (bn_bitLen(k, 5) == c.bits) ++full;
      sum += value(k) / qv;
    }
    EXPECT_EQ(0, outside);
    // Uniform over [1, q - 1]: (q - 2^(bits-1)) / (q - 1) have the full length.
    const double want = (qv - half) / (qv - 1);
    EXPECT_NEAR(want, double(full) / kDraws, 0.02);
    EXPECT_NEAR(0.5, sum / kDraws, 0.01);
  }
  // Without randomness there is no nonce.
  Fyra_obj unseeded = 0;
  ASSERT_EQ(0, Fyra_getUnseededSwContext(&unseeded));
  // The digits give q = 2^159 + 1, a usable value. The sevens in k make it visible that a failing
  // call clears the output instead of leaving old data there.
  bn_digit q[5] = {1, 0, 0, 0, 0x80000000u}, k[5] = {7, 7, 7, 7, 7};
  EXPECT_EQ(Fyra_ERR_NO_RANDOMNESS, Fyra__dsaNonce(unseeded, q, k));
  EXPECT_EQ(0, bn_trimDigits(k, 5));
  // Nor for a q with no value between 1 and q - 1.
  for (bn_digit low : {0u, 1u}) {
    const bn_digit tiny[5] = {low, 0, 0, 0, 0};
    EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra__dsaNonce(rng, tiny, k)) << low;
  }
  Fyra_dispose(&unseeded);
  Fyra_dispose(&rng);
}

// Runs against the installed vector files. A skip raised in SetUp keeps the test body from
// running, so the bodies can rely on root naming the vector directory.
class DsaVectors : public DsaTest {
 protected:
  void SetUp() override {
    DsaTest::SetUp();
    root = fyratest::cavpRoot();
    if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    root += "/asymmetric/DSA/FIPS_186-2/";
  }
  std::string root;
};

TEST_F(DsaVectors, PqgGenerationRegenerates) {
  int checked = 0;
  for (const auto& r : fyratest::readRsp(root + "PQGGen.rsp")) {
    // Records without a seed carry no parameters to regenerate.
    if (!r.has("Seed")) continue;
    const Bytes s = fromHex(r["Seed"]);
    uint8_t seed[20];
    std::memcpy(seed, s.data(), 20);
    int32_t counter = std::stoi(r["c"]);
    Fyra_obj params = 0;
    ASSERT_EQ(0, Fyra_dsaParamGen(&params, ctx, 1024, seed, &counter));
    const Fyra_DsaKey* k = record(params);
    EXPECT_EQ(r["P"], fyratest::toHex(bytesOf(k->p, 32, 128)));
    EXPECT_EQ(r["Q"], fyratest::toHex(bytesOf(k->q, 5, 20)));
    Fyra_dispose(&params);
    ++checked;
  }
  // Guards against a file that yields no records, which would otherwise pass without checking
  // anything.
  EXPECT_GE(checked, 5);
}

TEST_F(DsaVectors, SignaturesVerify) {
  struct File {
    const char* name;
    bool hasResult;
  } files[] = {{"SigGen.rsp", false}, {"SigVer.rsp", true}};
  for (const auto& f : files) {
    // Declared outside the loop because P, Q and G are given once and apply to the records that
    // follow until the next set replaces them.
    std::string p, q, g;
    int checked = 0;
    for (const auto& r : fyratest::readRsp(root + f.name)) {
      if (r.has("P")) p = r["P"], q = r["Q"], g = r["G"];
      if (!r.has("Msg") || !r.has("Y")) continue;  // the files end in a partial record
      Fyra_obj pub = make(Fyra_T_DSA_PUBLIC_KEY, {p, q, g, r["Y"]});
      const Bytes msg = fromHex(r["Msg"]);
      // R and S are joined into the raw form, r first, that verification expects.
      Bytes sig = fromHex(r["R"]);
      const Bytes s = fromHex(r["S"]);
      sig.insert(sig.end(), s.begin(), s.end());
      // A result that starts with "P" stands for a valid signature and any other for an invalid
      // one. SigGen has no result field, and all its signatures must verify.
      const int want = f.hasResult ? (r["Result"].rfind("P", 0) == 0 ? 1 : 0) : 1;
      EXPECT_EQ(want, Fyra_dsaVerify(pub, Fyra_DSA_SHA1, 0, msg.data(),
                                     static_cast<int32_t>(msg.size()), sig.data(), 40))
          << f.name << " " << r["Msg"].substr(0, 16);
      Fyra_dispose(&pub);
      ++checked;
    }
    EXPECT_GE(checked, 10) << f.name;
  }
}

}  // namespace
