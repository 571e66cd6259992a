#include "FyraDh.h"

#include <gtest/gtest.h>

#include <string>

#include "FyraBnPrime.h"
#include "FyraKeys.h"
#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

Bytes der(uint8_t tag, const Bytes& content) {
  Bytes out = {tag};
  const size_t n = content.size();
  if (n < 128) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    Bytes len;
    for (size_t v = n; v > 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes integer(Bytes v) {
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  if (v.empty() || v[0] & 0x80) v.insert(v.begin(), 0);
  return der(0x02, v);
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Big-endian bytes of a decimal number.
Bytes decimal(const std::string& s) {
  Bytes out;
  for (char c : s) {
    unsigned carry = static_cast<unsigned>(c - '0');
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
      const unsigned v = *it * 10u + carry;
      *it = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
    while (carry) {
      out.insert(out.begin(), static_cast<uint8_t>(carry));
      carry >>= 8;
    }
  }
  return out;
}

class Dh : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0;
  std::vector<Fyra_obj> owned;
  void SetUp() override { ASSERT_EQ(0, Fyra_getDefaultContext(&ctx)); }
  void TearDown() override {
    for (auto& o : owned) Fyra_dispose(&o);
    Fyra_dispose(&ctx);
  }
  Fyra_obj keep(Fyra_obj o) {
    owned.push_back(o);
    return o;
  }
  // A private key from PKCS#8 (x keeps its width), a public one from the
  // raw form.
  Fyra_obj privateKey(const Bytes& p, const Bytes& g, const Bytes& x) {
    const Bytes alg = der(0x30, cat({fromHex("06092a864886f70d010301"),
                                     der(0x30, cat({integer(p), integer(g)}))}));
    Bytes pkcs8 = der(0x30, cat({fromHex("020100"), alg, der(0x04, integer(x))}));
    Fyra_obj o = 0;
    EXPECT_EQ(Fyra_importKey(&o, ctx, Fyra_KEYFMT_PKCS8, pkcs8.data(),
                             static_cast<int32_t>(pkcs8.size())),
              0);
    return keep(o);
  }
  Fyra_obj publicKey(const Bytes& p, const Bytes& g, const Bytes& y) {
    Bytes raw;
    for (const Bytes* v : {&p, &g, &y}) {
      raw.push_back(static_cast<uint8_t>(v->size() >> 8));
      raw.push_back(static_cast<uint8_t>(v->size()));
      raw.insert(raw.end(), v->begin(), v->end());
    }
    Fyra_obj o = 0;
    EXPECT_EQ(Fyra_importKey(&o, ctx, Fyra_KEYFMT_RAW, raw.data(), static_cast<int32_t>(raw.size())),
              0);
    return keep(o);
  }
  static int32_t pBytes(Fyra_obj key) {
    return static_cast<const Fyra_DsaKey*>(Fyra_data(key))->pBytes;
  }
  static Bytes own(Fyra_obj key) {
    Bytes out(static_cast<size_t>(pBytes(key)));
    EXPECT_EQ(Fyra_dh(key, nullptr, 0, out.data()), pBytes(key));
    return out;
  }
  static Bytes agree(Fyra_obj key, const Bytes& peer) {
    Bytes out(static_cast<size_t>(pBytes(key)));
    EXPECT_EQ(Fyra_dh(key, peer.data(), static_cast<int32_t>(peer.size()), out.data()),
              pBytes(key));
    return out;
  }
};

Bytes padded(const Bytes& v, size_t n) {
  Bytes out(n > v.size() ? n - v.size() : 0, 0);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

// The RFC 5114 groups with private values of 160, 224 and 256 bits: both
// public values and the shared value, from either side.
TEST_F(Dh, Rfc5114) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  int checked = 0;
  // Blank lines split a case: its fields gather until "Result".
  fyratest::Record r;
  for (const auto& part : fyratest::readRsp(root + "/asymmetric/DH/RFC5114.txt")) {
    for (const auto& kv : part.fields) r.fields[kv.first] = kv.second;
    if (!part.has("Result")) continue;
    const Bytes p = fromHex(r["P"]), g = fromHex(r["G"]);
    Fyra_obj iut = privateKey(p, g, fromHex(r["XstatIUT"]));
    Fyra_obj cavs = privateKey(p, g, fromHex(r["XstatCAVS"]));
    const size_t n = p.size();
    EXPECT_EQ(toHex(own(iut)), toHex(padded(fromHex(r["YstatIUT"]), n))) << r["COUNT"];
    EXPECT_EQ(toHex(own(cavs)), toHex(padded(fromHex(r["YstatCAVS"]), n)));
    const std::string z = toHex(padded(fromHex(r["Z"]), n));
    EXPECT_EQ(toHex(agree(iut, fromHex(r["YstatCAVS"]))), z) << r["COUNT"];
    EXPECT_EQ(toHex(agree(cavs, fromHex(r["YstatIUT"]))), z);
    r.fields.clear();
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

// The RFC 3526 groups (1536 to 8192 bits): two keys agree.
TEST_F(Dh, Rfc3526) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  int checked = 0;
  for (const auto& r : fyratest::readRsp(root + "/asymmetric/DH/rfc3526.txt")) {
    if (!r.has("P")) continue;
    const Bytes p = fromHex(r["P"]), g = fromHex("0" + r["G"]);
    Bytes xa(32), xb(40);
    for (size_t i = 0; i < xa.size(); ++i) xa[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < xb.size(); ++i) xb[i] = static_cast<uint8_t>(i * 11 + 3);
    Fyra_obj a = privateKey(p, g, xa), b = privateKey(p, g, xb);
    EXPECT_EQ(agree(a, own(b)), agree(b, own(a))) << p.size() * 8;
    ++checked;
  }
  EXPECT_EQ(checked, 6);
}

TEST_F(Dh, BadExchanges) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  auto records = fyratest::readRsp(root + "/asymmetric/DH/bad_exchange.txt");
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    const Bytes g = decimal(r["G"]);
    Fyra_obj k1 = privateKey(decimal(r["P1"]), g, decimal(r["X1"]));
    Fyra_obj k2 = privateKey(decimal(r["P2"]), g, decimal(r["X2"]));
    Bytes out(static_cast<size_t>(pBytes(k1)) + 8);
    const Bytes y2 = decimal(r["Y2"]), y1 = decimal(r["Y1"]);
    if (r["COUNT"] == "0") {
      // Y2 is above P1: no shared value.
      EXPECT_EQ(Fyra_dh(k1, y2.data(), static_cast<int32_t>(y2.size()), out.data()),
                Fyra_ERR_BAD_DATA);
    } else {
      // Different parameters: the two sides disagree.
      EXPECT_NE(agree(k1, y2), agree(k2, y1));
    }
  }
}

TEST_F(Dh, FixedGroupsAndPeerValues) {
  Fyra_obj params = 0;
  ASSERT_EQ(Fyra_dhParamGen(&params, ctx, Fyra_DH_GROUP_1024), 0);
  keep(params);
  EXPECT_EQ(Fyra_getType(params), Fyra_T_DH_PARAMS);
  const auto* rp = static_cast<const Fyra_DsaKey*>(Fyra_data(params));
  Bytes p(128);
  bn_writeData(p.data(), 128, rp->p, rp->pDigits);
  // 2^1024 - 1093337 = 2^1024 - 0x10AED9.
  EXPECT_EQ(toHex(p), std::string(250, 'f') + "ef5127");
  EXPECT_EQ(rp->g[0], 7u);
  EXPECT_EQ(Fyra_dhParamGen(&params, ctx, -4), Fyra_ERR_BAD_ARGUMENT);

  for (int32_t group : {Fyra_DH_GROUP_512, Fyra_DH_GROUP_1024, Fyra_DH_GROUP_2048}) {
    Fyra_obj a = 0, b = 0;
    ASSERT_EQ(Fyra_dhKeyGen(&a, ctx, 0, group), 0);
    ASSERT_EQ(Fyra_dhKeyGen(&b, ctx, 0, group), 0);
    keep(a);
    keep(b);
    EXPECT_EQ(Fyra_getType(a), Fyra_T_DH_PRIVATE_KEY);
    EXPECT_EQ(pBytes(a), 64 << (-group - 1));
    EXPECT_EQ(agree(a, own(b)), agree(b, own(a))) << group;
  }

  Fyra_obj key = 0;
  ASSERT_EQ(Fyra_dhKeyGen(&key, ctx, 0, Fyra_DH_GROUP_1024), 0);
  keep(key);
  Bytes y = own(key);
  ASSERT_EQ(y.size(), 128u);
  // Peer values: too long, and the values that leak or are no value.
  Bytes out(128), pm1 = p, one(128, 0), zero(1, 0);
  pm1.back() -= 1;
  one.back() = 1;
  Bytes longer(129, 0);
  longer.back() = 2;
  EXPECT_EQ(Fyra_dh(key, longer.data(), 129, out.data()), Fyra_ERR_BAD_ARGUMENT);
  for (const Bytes* bad : {&zero, &one, &pm1, &p})
    EXPECT_EQ(Fyra_dh(key, bad->data(), static_cast<int32_t>(bad->size()), out.data()),
              Fyra_ERR_BAD_DATA);
  Bytes two = {2}, pm2 = pm1;
  pm2.back() -= 1;
  EXPECT_EQ(Fyra_dh(key, two.data(), 1, out.data()), 128);
  EXPECT_EQ(Fyra_dh(key, pm2.data(), 128, out.data()), 128);

  // A public key gives its stored value and agrees with nothing.
  Fyra_obj pub = publicKey(p, {7}, y);
  EXPECT_EQ(own(pub), y);
  EXPECT_EQ(Fyra_dh(pub, two.data(), 1, out.data()), Fyra_ERR_WRONG_TYPE);
  EXPECT_EQ(Fyra_dh(ctx, nullptr, 0, out.data()), Fyra_ERR_WRONG_TYPE);
}

// A private or public value written as a negative INTEGER is outside its
// range whatever its octets (OpenSSL reads "02 01 ff" as -1, and its check
// calls such a private key invalid); the same octets as a positive value
// are in range.
TEST_F(Dh, NegativeValuesAreRefused) {
  Bytes p(64, 0xFF);  // 2^512 - 38117
  p[62] = 0x6B;
  p[63] = 0x1B;
  const Bytes alg =
      der(0x30, cat({fromHex("06092a864886f70d010301"), der(0x30, cat({integer(p), integer({7})}))}));
  struct Case {
    const char* value;
    int32_t result;
  } cases[] = {
      {"0201ff", Fyra_ERR_BAD_DATA},    // -1
      {"020180", Fyra_ERR_BAD_DATA},    // -128
      {"0202ff01", Fyra_ERR_BAD_DATA},  // -255
      {"020200ff", 0},                  // 255
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    Bytes pkcs8 = der(0x30, cat({fromHex("020100"), alg, der(0x04, fromHex(k.value))}));
    Bytes spki = der(0x30, cat({alg, der(0x03, cat({Bytes{0}, fromHex(k.value)}))}));
    Fyra_obj o = 0;
    EXPECT_EQ(Fyra_importKey(&o, ctx, Fyra_KEYFMT_PKCS8, pkcs8.data(), static_cast<int32_t>(pkcs8.size())),
              k.result);
    Fyra_dispose(&o);
    EXPECT_EQ(Fyra_importKey(&o, ctx, Fyra_KEYFMT_SPKI, spki.data(), static_cast<int32_t>(spki.size())),
              k.result);
    Fyra_dispose(&o);
  }
}

// Generated parameters: q of 160 bits divides p - 1, and keys made from them
// (or with them in one call) agree.
TEST_F(Dh, GeneratedParameters) {
  Fyra_obj params = 0;
  ASSERT_EQ(Fyra_dhParamGen(&params, ctx, 512), 0);
  keep(params);
  EXPECT_EQ(Fyra_getType(params), Fyra_T_DH_PARAMS);
  const auto* k = static_cast<const Fyra_DsaKey*>(Fyra_data(params));
  EXPECT_EQ(bn_bitLen(k->q, 5), 160);
  std::vector<bn_digit> pm1(k->pDigits), rem(5);
  bn_sub_1(pm1.data(), k->p, k->pDigits, 1);
  bn_div_qr(nullptr, rem.data(), pm1.data(), k->pDigits, k->q, 5);
  EXPECT_EQ(bn_trimDigits(rem.data(), 5), 0);

  Fyra_obj a = 0, b = 0;
  ASSERT_EQ(Fyra_dhKeyGen(&a, ctx, params, 0), 0);
  ASSERT_EQ(Fyra_dhKeyGen(&b, ctx, params, 0), 0);
  keep(a);
  keep(b);
  EXPECT_EQ(agree(a, own(b)), agree(b, own(a)));
  // A key made with new parameters in one call, and one made from its
  // parameters afterwards.
  Fyra_obj c = 0, d = 0;
  ASSERT_EQ(Fyra_dhKeyGen(&c, ctx, 0, 512), 0);
  keep(c);
  EXPECT_EQ(Fyra_getType(c), Fyra_T_DH_PRIVATE_KEY);
  ASSERT_EQ(Fyra_dhKeyGen(&d, ctx, c, 0), 0);
  keep(d);
  EXPECT_NE(own(c), own(d));
  EXPECT_EQ(agree(c, own(d)), agree(d, own(c)));
  // A key of other parameters does not agree with d: the value is refused
  // when it lies past a's prime, else the secrets differ.
  const Bytes peer = own(d);
  Bytes other(static_cast<size_t>(pBytes(a)));
  const int32_t n = Fyra_dh(a, peer.data(), static_cast<int32_t>(peer.size()), other.data());
  EXPECT_TRUE(n < 0 || other != agree(c, peer));
}

// A generated key's private value leaves and comes back through PKCS#8 as
// the same key: the same own value and the same agreement.
TEST_F(Dh, GeneratedKeysSurviveExport) {
  Fyra_obj a = 0, b = 0;
  ASSERT_EQ(Fyra_dhKeyGen(&a, ctx, 0, Fyra_DH_GROUP_512), 0);
  ASSERT_EQ(Fyra_dhKeyGen(&b, ctx, 0, Fyra_DH_GROUP_512), 0);
  keep(a);
  keep(b);
  Bytes pkcs8(512);
  const int32_t len = Fyra_exportKey(a, Fyra_KEYFMT_PKCS8, pkcs8.data(), static_cast<int32_t>(pkcs8.size()));
  ASSERT_GT(len, 0);
  Fyra_obj back = 0;
  ASSERT_EQ(Fyra_importKey(&back, ctx, Fyra_KEYFMT_PKCS8, pkcs8.data(), len), 0);
  keep(back);
  EXPECT_EQ(toHex(own(back)), toHex(own(a)));
  EXPECT_EQ(toHex(agree(back, own(b))), toHex(agree(a, own(b))));
}

}  // namespace
