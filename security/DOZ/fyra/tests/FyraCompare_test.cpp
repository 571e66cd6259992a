// Equality, key pairs and the ordering of keys.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "FyraDh.h"
#include "FyraDsa.h"
#include "FyraObject.h"
#include "FyraRsa.h"
#include "FyraText.h"
#include "FyraToken.h"
#include "FyraX509.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixed width: four bytes for each digit, with leading zeros kept, so 16 digits always give 64
// bytes, however small the number is.
Bytes bytesOf(const bn_digit* a, int32_t n) {
  Bytes b(static_cast<size_t>(4 * n));
  bn_writeData(b.data(), 4 * n, a, n);
  return b;
}

// The DER of the first PEM block of a file; empty when it is missing.
Bytes pemFile(const std::string& path) {
  const std::string s = qel::testsupport::readFile(path);
  const size_t b = s.find("-----BEGIN");
  // Content without a PEM marker is handed back as it stands, so a file that is already DER passes
  // through and empty content stays empty.
  if (b == std::string::npos) return Bytes(s.begin(), s.end());
  // Skips the rest of the BEGIN line, whose label would otherwise be read as base64. The text runs
  // from that newline up to the END marker.
  const size_t start = s.find('\n', b);
  const std::string text = s.substr(start, s.find("-----END", start) - start);
  // Called twice: without a buffer the decoder gives the size to allocate, and the count returned
  // by the second call trims the result to what was written.
  Bytes out(static_cast<size_t>(Fyra_decodeBase64(text.c_str(), -1, nullptr)));
  out.resize(static_cast<size_t>(Fyra_decodeBase64(text.c_str(), -1, out.data())));
  return out;
}

const std::string kX509 = "/usr/lib/python3/dist-packages/cryptography_vectors/x509/custom/";

class Compare : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0;
  // Handles to dispose after the test. Everything passed to keep() ends up here, so a test must
  // not dispose such a handle itself.
  std::vector<Fyra_obj> owned;
  void SetUp() override { ASSERT_EQ(0, Fyra_getDefaultContext(&ctx)); }
  // The objects were made in ctx, so they go first and the context last.
  void TearDown() override {
    for (Fyra_obj& o : owned) Fyra_dispose(&o);
    Fyra_dispose(&ctx);
  }
  Fyra_obj keep(Fyra_obj o) {
    owned.push_back(o);
    return o;
  }
  Fyra_obj rsaKey() {
    Fyra_obj k = 0;
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
    // failure the test goes on with whatever k holds.
    EXPECT_EQ(0, Fyra_rsaKeyGen(&k, ctx, 512, Fyra_RSA_PUB_EXP_FERMAT4));
    return keep(k);
  }
  // The public half (count 2) or a copy of the private key (8).
  Fyra_obj rsaFrom(Fyra_obj key, int count) {
    // Takes the key apart into byte strings and builds a new object from them, so equality with
    // the source must come from the values and not from the handle. The exponent d has the width
    // of the modulus; the primes and the three CRT values have primeDigits digits.
    const auto* k = static_cast<const Fyra_RsaKey*>(Fyra_data(key));
    const int32_t h = k->primeDigits;
    const Bytes b[Fyra_RSA_PARTS] = {bytesOf(k->modulus, k->modDigits), bytesOf(k->pubExp, k->eDigits),
                                     bytesOf(k->privExp, k->modDigits), bytesOf(k->p, h),
                                     bytesOf(k->q, h), bytesOf(k->dp, h), bytesOf(k->dq, h),
                                     bytesOf(k->qinv, h)};
    Fyra_RsaParts parts[Fyra_RSA_PARTS] = {};
    // Parts from count on stay null with length 0. The order matters: the first two are the
    // modulus and the public exponent, which is all a public key needs. The pointers lead into b,
    // which must live until the key is made.
    for (int i = 0; i < count; ++i) parts[i] = {b[i].data(), static_cast<int32_t>(b[i].size())};
    Fyra_obj o = 0;
    EXPECT_EQ(0, Fyra__rsaNewKey(&o, ctx, parts));
    return keep(o);
  }
  // The parameters (11), public (12) or private (13) form of a DSA key.
  Fyra_obj dsaFrom(Fyra_obj key, int32_t type) {
    // q and x are written as 5 digits, that is 20 bytes or 160 bits; p, g and y take the width of
    // p.
    const auto* k = static_cast<const Fyra_DsaKey*>(Fyra_data(key));
    const int32_t n = k->pDigits;
    const Bytes b[Fyra_DSA_PARTS] = {bytesOf(k->p, n), bytesOf(k->q, 5), bytesOf(k->g, n),
                                     bytesOf(k->y, n), bytesOf(k->x, 5)};
    Fyra_DsaParts parts[Fyra_DSA_PARTS] = {};
    for (int i = 0; i < Fyra_DSA_PARTS; ++i) parts[i] = {b[i].data(), static_cast<int32_t>(b[i].size())};
    // Type 13 keeps all five parts, 12 loses x, and 11 loses both x and y.
    if (type != Fyra_T_DSA_PRIVATE_KEY) parts[Fyra_DSA_X] = {};
    if (type == Fyra_T_DSA_PARAMS) parts[Fyra_DSA_Y] = {};
    Fyra_obj o = 0;
    EXPECT_EQ(0, Fyra__dsaNewKey(&o, ctx, type, parts));
    return keep(o);
  }
};

TEST_F(Compare, RsaKeys) {
  const Fyra_obj priv = rsaKey(), other = rsaKey();
  const Fyra_obj pub = rsaFrom(priv, 2), copy = rsaFrom(priv, 8), otherPub = rsaFrom(other, 2);
  EXPECT_EQ(1, Fyra_equals(priv, priv));
  EXPECT_EQ(1, Fyra_equals(priv, copy));
  EXPECT_EQ(0, Fyra_equals(priv, pub));  // types differ
  EXPECT_EQ(0, Fyra_equals(pub, otherPub));
  EXPECT_EQ(0, Fyra_equals(priv, 0));
  // Two null handles are not equal here, although Fyra_compare in the table below gives 3 for
  // them.
  EXPECT_EQ(0, Fyra_equals(0, 0));
  EXPECT_EQ(1, Fyra_isKeyPair(priv, pub));
  EXPECT_EQ(1, Fyra_isKeyPair(pub, priv));
  EXPECT_EQ(0, Fyra_isKeyPair(other, pub));
  // A pair needs one public and one private half, in either order; two private objects with the
  // same values are refused.
  EXPECT_EQ(0, Fyra_isKeyPair(priv, copy));
  // The expected results depend on direction. 3 is the same key, 2 means b is the private key to
  // the public a, 1 is a different key of the same algorithm, and 0 is no ranking. So (pub, priv)
  // gives 2 but (priv, pub) gives 0.
  struct Case {
    Fyra_obj a, b;
    int32_t result;
  } cases[] = {
      {0, 0, 3},          {priv, 0, 0},     {0, priv, 0},       {pub, priv, 2},
      {priv, pub, 0},     {priv, copy, 3},  {pub, pub, 3},      {pub, otherPub, 1},
      {pub, other, 1},    {priv, other, 1}, {ctx, ctx, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, Fyra_compare(c.a, c.b)) << c.a << " " << c.b;
}

TEST_F(Compare, DiscreteLogKeys) {
  Fyra_obj dsa = 0, dsa2 = 0, dh = 0, dh2 = 0;
  ASSERT_EQ(0, Fyra_dsaKeyGen(&dsa, ctx, 0, 512));
  keep(dsa);
  ASSERT_EQ(0, Fyra_dsaKeyGen(&dsa2, ctx, 0, 512));
  keep(dsa2);
  // Both DH keys use the same fixed group, so the checks below show that sharing a group makes two
  // keys neither equal nor a pair.
  ASSERT_EQ(0, Fyra_dhKeyGen(&dh, ctx, 0, Fyra_DH_GROUP_512));
  keep(dh);
  ASSERT_EQ(0, Fyra_dhKeyGen(&dh2, ctx, 0, Fyra_DH_GROUP_512));
  keep(dh2);
  const Fyra_obj params = dsaFrom(dsa, Fyra_T_DSA_PARAMS), pub = dsaFrom(dsa, Fyra_T_DSA_PUBLIC_KEY),
                 copy = dsaFrom(dsa, Fyra_T_DSA_PRIVATE_KEY);
  EXPECT_EQ(1, Fyra_equals(dsa, copy));
  EXPECT_EQ(0, Fyra_equals(dsa, dsa2));
  EXPECT_EQ(0, Fyra_equals(params, dsaFrom(dsa, Fyra_T_DSA_PARAMS)));  // parameters: by reference
  EXPECT_EQ(0, Fyra_equals(dh, dh2));
  EXPECT_EQ(1, Fyra_equals(dh, dh));
  EXPECT_EQ(1, Fyra_isKeyPair(pub, dsa));
  EXPECT_EQ(0, Fyra_isKeyPair(pub, dsa2));
  EXPECT_EQ(0, Fyra_isKeyPair(dh, dh2));
  EXPECT_EQ(0, Fyra_isKeyPair(dh, dh));
  // Parameters rank below their private key just as a public key does, hence 2. Keys of different
  // algorithms give 0 in both orders, while different keys of one algorithm give 1.
  struct Case {
    Fyra_obj a, b;
    int32_t result;
  } cases[] = {
      {params, dsa, 2}, {pub, dsa, 2},  {dsa, pub, 0},    {dsa, copy, 3}, {pub, dsa2, 1},
      {dsa, dsa2, 1},   {dh, dh, 3},    {dh, dh2, 1},     {dsa, dh, 0},   {dh, dsa, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, Fyra_compare(c.a, c.b)) << c.a << " " << c.b;
}

// Certificates by signature, CRLs by signature algorithm and signature,
// token key entries by their keys.
TEST_F(Compare, CertificatesCrlsAndKeyEntries) {
  const Bytes certA = pemFile(kX509 + "all_key_usages.pem"), certB = pemFile(kX509 + "bc_path_length_zero.pem");
  const Bytes crlA = pemFile(kX509 + "crl_empty.pem"), crlB = pemFile(kX509 + "crl_all_reasons.pem");
  if (certA.empty() || certB.empty() || crlA.empty() || crlB.empty())
    GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  // Fyra_cert and Fyra_crl have the same signature, so one helper serves both. Loading the same
  // DER twice gives two objects, which makes the equality checks compare contents.
  auto load = [&](int32_t (*make)(Fyra_obj*, Fyra_obj, const uint8_t*, int32_t), const Bytes& der) {
    Fyra_obj o = 0;
    EXPECT_EQ(0, make(&o, ctx, der.data(), static_cast<int32_t>(der.size())));
    return keep(o);
  };
  const Fyra_obj a1 = load(Fyra_cert, certA), a2 = load(Fyra_cert, certA), b = load(Fyra_cert, certB);
  const Fyra_obj c1 = load(Fyra_crl, crlA), c2 = load(Fyra_crl, crlA), d = load(Fyra_crl, crlB);
  EXPECT_EQ(1, Fyra_equals(a1, a2));
  EXPECT_EQ(0, Fyra_equals(a1, b));
  EXPECT_EQ(1, Fyra_equals(c1, c2));
  EXPECT_EQ(0, Fyra_equals(c1, d));
  EXPECT_EQ(0, Fyra_equals(a1, c1));
  EXPECT_EQ(0, Fyra_compare(a1, a2));  // not keys

  const Fyra_obj key = rsaKey(), copy = rsaFrom(key, 8), other = rsaKey();
  Fyra_obj tokens[3] = {}, entries[3] = {};
  const Fyra_obj keys[3] = {key, copy, other};
  // Every entry gets a token of its own, and key and copy are separate objects, so entries 0 and 1
  // can match only through the key values. The token is kept before the key is added, so a failure
  // there still disposes it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, Fyra__newToken(&tokens[i], ctx, Fyra_T_P12, 0));
    keep(tokens[i]);
    ASSERT_EQ(0, Fyra_token_addKey(&entries[i], tokens[i], keys[i]));
  }
  EXPECT_EQ(1, Fyra_equals(entries[0], entries[1]));
  EXPECT_EQ(0, Fyra_equals(entries[0], entries[2]));
  EXPECT_EQ(0, Fyra_equals(entries[0], key));  // an entry is not its key
}

}  // namespace
