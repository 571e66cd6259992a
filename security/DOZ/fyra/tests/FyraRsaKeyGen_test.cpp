/*
 * Generates RSA keys with randomness from a default context and checks them from three sides. The
 * checkKey helper verifies the arithmetic of the key record and compares the two private-key paths
 * on one block. Other tests cover refused sizes, exponents and contexts, and draw many tiny keys
 * to provoke equal primes. The last test exports keys as PKCS#1 and lets the openssl command judge
 * them, if it is installed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "FyraBnPrime.h"
#include "FyraKeys.h"
#include "FyraRsa.h"
#include "VectorFiles.h"

using fyratest::Bytes;

namespace {

class RsaKeyGen : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0;
  void SetUp() override { ASSERT_EQ(0, Fyra_getDefaultContext(&ctx)); }
  void TearDown() override { Fyra_dispose(&ctx); }
};

// The pointer refers to the key object's own data and is good only until that key is disposed.
const Fyra_RsaKey* rec(Fyra_obj key) { return static_cast<const Fyra_RsaKey*>(Fyra_data(key)); }

// The record's arithmetic: N = p q with exactly `bits` bits, p > q, and a
// block signed with and without the Chinese remainder recovers.
void checkKey(Fyra_obj ctx, Fyra_obj key, int32_t bits) {
  const Fyra_RsaKey* k = rec(key);
  ASSERT_EQ(Fyra_getType(key), Fyra_T_RSA_PRIVATE_KEY);
  EXPECT_EQ(bn_bitLen(k->modulus, k->modDigits), bits);
  // Rounds up to whole bytes: 34 bits take 5 bytes and 1022 bits take 128.
  EXPECT_EQ(k->modBytes, (bits + 7) / 8);
  const int32_t h = k->primeDigits;
  // Zero would mean a key without primes, and the comparison of the two private paths below would
  // then prove nothing.
  ASSERT_GT(h, 0);
  EXPECT_GT(bn_cmp(k->p, k->q, h), 0);
  // The product of two h-digit numbers can need 2h digits.
  std::vector<bn_digit> pq(2 * h);
  bn_mul_n(pq.data(), k->p, k->q, h);
  EXPECT_EQ(bn_cmp(pq.data(), k->modulus, k->modDigits), 0);

  const int32_t kb = k->modBytes;
  Bytes block(kb), crt(kb), plain(kb), back(kb);
  // Byte 0 stays zero, which keeps the block below the modulus; the rest runs 0x12, 0x23 and so
  // on.
  for (int32_t i = 1; i < kb; ++i) block[i] = static_cast<uint8_t>(i * 17 + 1);
  _Fyra_rsa(key, 0x01, crt.data(), block.data());
  // The same key without its primes takes the exponent path.
  Bytes nb(kb), eb(4 * k->eDigits), db(kb);
  bn_writeData(nb.data(), kb, k->modulus, k->modDigits);
  bn_writeData(eb.data(), static_cast<int32_t>(eb.size()), k->pubExp, k->eDigits);
  bn_writeData(db.data(), kb, k->privExp, k->modDigits);
  // The remaining entries are zero-initialised, meaning absent, which is what makes this a key
  // without primes.
  Fyra_RsaParts parts[Fyra_RSA_PARTS] = {{nb.data(), kb},
                                         {eb.data(), static_cast<int32_t>(eb.size())},
                                         {db.data(), kb}};
  Fyra_obj noCrt = 0;
  ASSERT_EQ(Fyra__rsaNewKey(&noCrt, ctx, parts), 0);
  _Fyra_rsa(noCrt, 0x01, plain.data(), block.data());
  // A wrong prime exponent or coefficient would show up here, since only the first result depends
  // on them.
  EXPECT_EQ(plain, crt);
  _Fyra_rsa(key, 0x02, back.data(), crt.data());
  EXPECT_EQ(back, block);
  Fyra_dispose(&noCrt);
}

TEST_F(RsaKeyGen, KeysOfEverySizeAndExponent) {
  // 34 is the smallest size covered; 32 and odd sizes are in the list of refusals below.
  const struct { int32_t bits; const uint8_t* e; } cases[] = {
      {34, Fyra_RSA_PUB_EXP_FERMAT4}, {34, Fyra_RSA_PUB_EXP_3},
      {512, Fyra_RSA_PUB_EXP_3},      {512, Fyra_RSA_PUB_EXP_FERMAT4},
      {1022, Fyra_RSA_PUB_EXP_3},     {1024, Fyra_RSA_PUB_EXP_FERMAT4},
      {2048, Fyra_RSA_PUB_EXP_FERMAT4},
  };
  for (const auto& c : cases) {
    Fyra_obj key = 0;
    ASSERT_EQ(Fyra_rsaKeyGen(&key, ctx, c.bits, c.e), 0) << c.bits;
    checkKey(ctx, key, c.bits);
    if (c.bits == 34) {
      // A 17-bit prime fits one digit, which SmallKeysNeverShareTheirPrimes relies on when it
      // compares only digit 0.
      EXPECT_EQ(rec(key)->primeDigits, 1);
    }
    Fyra_dispose(&key);
  }
}

TEST_F(RsaKeyGen, RefusesWhatCannotMakeAKey) {
  Fyra_obj key = 0, unseeded = 0;
  // Exponents are given as a tag 0x02, a length and a big-endian value. Here they are 4, 0, 2^32 +
  // 1 (five bytes), 1, and 1 with a leading zero byte, which must be recognised as 1 all the same.
  const uint8_t even[] = {0x02, 0x01, 0x04}, zero[] = {0x02, 0x01, 0x00},
                wide[] = {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x01},
                one[] = {0x02, 0x01, 0x01}, paddedOne[] = {0x02, 0x02, 0x00, 0x01};
  const struct { int32_t bits; const uint8_t* e; } cases[] = {
      {32, Fyra_RSA_PUB_EXP_3}, {1023, Fyra_RSA_PUB_EXP_3}, {0, Fyra_RSA_PUB_EXP_3},
      {512, even},              {512, zero},                {34, wide},
      {512, one},               {512, paddedOne},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Fyra_rsaKeyGen(&key, ctx, c.bits, c.e), Fyra_ERR_BAD_ARGUMENT) << c.bits;
  // None of the refusals may leave a handle in the slot.
  EXPECT_EQ(key, 0u);
  Fyra_obj notContext = 0;
  // A valid object of the wrong kind: a key passed where a context belongs.
  ASSERT_EQ(Fyra_rsaKeyGen(&notContext, ctx, 34, Fyra_RSA_PUB_EXP_3), 0);
  EXPECT_EQ(Fyra_rsaKeyGen(&key, notContext, 512, Fyra_RSA_PUB_EXP_3), Fyra_ERR_BAD_ARGUMENT);
  Fyra_dispose(&notContext);
  // A generator without randomness is reported, not drawn from for ever.
  ASSERT_EQ(Fyra_getUnseededSwContext(&unseeded), 0);
  EXPECT_EQ(Fyra_rsaKeyGen(&key, unseeded, 512, Fyra_RSA_PUB_EXP_3), Fyra_ERR_NO_RANDOMNESS);
  Fyra_dispose(&unseeded);
}

// 34-bit keys have 17-bit primes: enough draws that p and q meet now and
// then, which must give a new q rather than a key with p = q.
TEST_F(RsaKeyGen, SmallKeysNeverShareTheirPrimes) {
  for (int i = 0; i < 3000; ++i) {
    Fyra_obj key = 0;
    ASSERT_EQ(Fyra_rsaKeyGen(&key, ctx, 34, Fyra_RSA_PUB_EXP_3), 0);
    const Fyra_RsaKey* k = rec(key);
    // Strictly greater, so equal primes fail as well as unordered ones.
    ASSERT_GT(k->p[0], k->q[0]);
    ASSERT_EQ(bn_bitLen(k->modulus, k->modDigits), 34);
    Fyra_dispose(&key);
  }
}

TEST_F(RsaKeyGen, OpensslChecksGeneratedKeys) {
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  char tmpl[] = "/tmp/fyra_keygen_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // Copied after mkdtemp, which replaces the X characters in tmpl with the real name.
  const std::string dir = tmpl;
  for (int32_t bits : {512, 1024, 2048}) {
    Fyra_obj key = 0;
    ASSERT_EQ(Fyra_rsaKeyGen(&key, ctx, bits, bits == 512 ? Fyra_RSA_PUB_EXP_3
                                                           : Fyra_RSA_PUB_EXP_FERMAT4),
              0);
    Bytes der(8192);
    const int32_t n = Fyra_exportKey(key, Fyra_KEYFMT_PKCS1, der.data(), 8192);
    ASSERT_GT(n, 0);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before openssl reads it.
    std::ofstream(dir + "/key.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), n);
    EXPECT_EQ(std::system(("openssl pkey -inform DER -in '" + dir +
                           "/key.der' -check -noout > /dev/null 2>&1")
                              .c_str()),
              0)
        << bits;
    Fyra_dispose(&key);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
