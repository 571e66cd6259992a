// Key import and export and key material: round trips of published
// encodings (Wycheproof's PKCS#8 and SubjectPublicKeyInfo keys), the raw
// form, completion of a key from e, p and q, DSA and DH forms, and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FyraAsn1.h"
#include "FyraDsa.h"
#include "FyraKeys.h"
#include "FyraObject.h"
#include "FyraRsa.h"
#include "JsonLite.h"
#include "VectorFiles.h"

namespace {

using fyratest::Bytes;
using fyratest::fromHex;

// Collects the handles made during a test and disposes them before the context. A test that adds
// its own object to owned must not dispose it as well.
class KeysTest : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0;
  std::vector<Fyra_obj> owned;
  void SetUp() override { ASSERT_EQ(0, Fyra_getDefaultContext(&ctx)); }
  void TearDown() override {
    for (auto& o : owned) Fyra_dispose(&o);
    Fyra_dispose(&ctx);
  }
  // Works on its own copy of the encoding and checks the result code against expect, which is 0
  // for success. The handle is recorded even after a refusal, when it may be 0.
  Fyra_obj import(int32_t format, Bytes der, int32_t expect = 0) {
    Fyra_obj o = 0;
    EXPECT_EQ(expect, Fyra_importKey(&o, ctx, format, der.data(), static_cast<int32_t>(der.size())));
    owned.push_back(o);
    return o;
  }
  // Exports into a generous buffer and cuts it to the returned length. On failure the result is
  // empty, so a later comparison fails as well.
  static Bytes exported(Fyra_obj key, int32_t format) {
    Bytes out(4096);
    const int32_t n = Fyra_exportKey(key, format, out.data(), static_cast<int32_t>(out.size()));
    EXPECT_GT(n, 0) << format;
    out.resize(n > 0 ? n : 0);
    return out;
  }
  static Bytes encoded(int32_t kind, const std::vector<Bytes>& parts) {
    std::vector<Fyra_key_material> m;
    for (const auto& p : parts) m.push_back({p.data(), static_cast<int32_t>(p.size())});
    // With no room given, the return value is minus the number of bytes missing, so its negation
    // is the exact size. The second call has exactly that room and must return 0.
    const int32_t size = -Fyra_key_encodeMaterial(kind, nullptr, 0, m.data());
    Bytes out(size > 0 ? size : 0);
    EXPECT_EQ(0, Fyra_key_encodeMaterial(kind, out.data(), size, m.data()));
    return out;
  }
};

fyratest::Json wycheproof(const std::string& file) {
  return fyratest::Json::parse(fyratest::readFile(fyratest::testDataDir() + "/wycheproof/" + file));
}

// The 512-bit key of the RSA tests: n, e, d, p, q, dp, dq, qinv.
const std::vector<Bytes>& rsa512() {
  static const std::vector<Bytes> key = {
      fromHex("00c7d88102b2718b1f8dfc5598bad0c777860df01435b77de481404de57a1921455c5f5f12b6873959d9bef6"
              "50941615c7c4d9cc98ea346207f563004b3d724abd"),
      fromHex("010001"),
      fromHex("5592f8d34dd3deedf91fa70b8a5b623e6511ccceea9d92f3e900bf1a5769315c3f56be121a01b479b8b31ef9"
              "ea4e198d8d0e9fe97cfd496c31a04318beb545e5"),
      fromHex("00e2f3f5a819b5dcdec4d0a5359a0ed4d2e4b36cfae9826d6cef7322de07178adb"),
      fromHex("00e16c6256c5529ecbd7153c530a3abdd12ca142be75fba6ab49b188da78e6d847"),
      fromHex("472ae742c2653410ab391e4573bce8e205137abe27d15d8d067d5d56b074a277"),
      fromHex("00875d082846d1781dbb883af33a7f4fa09e06300822dcfc967ae82adfd61df8dd"),
      fromHex("3de47ddb30300d1586aa451d6293fef1385219faaca08b4c423b42ce96d85306"),
  };
  return key;
}

TEST_F(KeysTest, Pkcs8AndSpkiRoundTripExactly) {
  const auto doc = wycheproof("rsa_pkcs1_2048_test.json");
  int keys = 0;
  for (const auto& g : doc["testGroups"].items) {
    const Bytes der = fromHex(g["privateKeyPkcs8"].str());
    Fyra_obj key = import(Fyra_KEYFMT_PKCS8, der);
    ASSERT_NE(0u, key);
    EXPECT_EQ(256, Fyra_getSize(key));
    EXPECT_EQ(der, exported(key, Fyra_KEYFMT_PKCS8));
    // Key material: PKCS#8 and the bare RSAPrivateKey inside give the same
    // eight components, and kind 0 encodes back to the PKCS#8 form.
    Bytes copy = der;
    // Decoding fills these entries with pointers into the buffer it was given, so copy and pkcs1
    // have to outlive them.
    Fyra_key_material m[8] = {}, bare[8] = {};
    // A length of -1 leaves it to the encoding's own header to say where the data ends.
    ASSERT_EQ(Fyra_KM_RSA_PRIVATE, Fyra_key_decodeMaterial(copy.data(), -1, m));
    Bytes pkcs1 = exported(key, Fyra_KEYFMT_PKCS1);
    ASSERT_EQ(Fyra_KM_RSA_PRIVATE, Fyra_key_decodeMaterial(pkcs1.data(), -1, bare));
    std::vector<Bytes> parts;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(Bytes(m[i].bytes, m[i].bytes + m[i].length),
                Bytes(bare[i].bytes, bare[i].bytes + bare[i].length));
      parts.emplace_back(m[i].bytes, m[i].bytes + m[i].length);
    }
    EXPECT_EQ(der, encoded(Fyra_KM_RSA_PRIVATE, parts));
    EXPECT_EQ(pkcs1, encoded(Fyra_KM_RSA_PKCS1, parts));
    // Three keys are enough; the count checked after the loop also fails if the file holds fewer.
    if (++keys == 3) break;
  }
  EXPECT_EQ(3, keys);
  const auto sig = wycheproof("rsa_pkcs1_1024_sig_gen_test.json");
  const Bytes spki = fromHex(sig["testGroups"].items[0]["keyDer"].str());
  Fyra_obj pub = import(Fyra_KEYFMT_SPKI, spki);
  EXPECT_EQ(128, Fyra_getSize(pub));
  EXPECT_EQ(spki, exported(pub, Fyra_KEYFMT_SPKI));
  uint8_t small[10];
  // A buffer that is too small yields the room minus the need: 10 - 162 = -152.
  EXPECT_EQ(10 - static_cast<int32_t>(spki.size()), Fyra_exportKey(pub, Fyra_KEYFMT_SPKI, small, 10));
  EXPECT_EQ(-152, 10 - static_cast<int32_t>(spki.size()));
  // A public key has no private components to put into a PKCS#8 form.
  EXPECT_EQ(Fyra_ERR_BAD_FORMAT, Fyra_exportKey(pub, Fyra_KEYFMT_PKCS8, small, 10));
  Bytes copy = spki;
  Fyra_key_material m[2];
  EXPECT_EQ(Fyra_KM_RSA_PUBLIC, Fyra_key_decodeMaterial(copy.data(), -1, m));
  // The raw form: 00 80 n 00 03 01 00 01.
  const Bytes raw = exported(pub, Fyra_KEYFMT_RAW);
  // Two length octets and 128 octets of n, then two length octets and 3 octets of e: 2 + 128 + 2 +
  // 3 = 135.
  ASSERT_EQ(135u, raw.size());
  EXPECT_EQ(fromHex("0080"), Bytes(raw.begin(), raw.begin() + 2));
  EXPECT_EQ(fromHex("0003010001"), Bytes(raw.end() - 5, raw.end()));
  Fyra_obj back = import(Fyra_KEYFMT_RAW, raw);
  EXPECT_EQ(spki, exported(back, Fyra_KEYFMT_SPKI));
}

TEST_F(KeysTest, RawFormsOfTheWrongShapeAreRefused) {
  struct Case {
    const char* hexData;
  } cases[] = {{"000105"}, {"0001050001030001070001090001011"}, {"00020105"}, {"0001"}, {""}};
  for (const auto& c : cases) {
    Bytes d = fromHex(c.hexData);
    d.push_back(0);  // room for a pointer; not part of the data
    Fyra_obj o = 0;
    EXPECT_EQ(Fyra_ERR_RANGE,
              Fyra_importKey(&o, ctx, Fyra_KEYFMT_RAW, d.data(), static_cast<int32_t>(d.size() - 1)))
        << c.hexData;
    EXPECT_EQ(0u, o);
  }
  // Five complete components of one octet each, with a two-octet length in front: 5 * 3 = 15
  // octets. The lengths add up, so it is the number of components that is refused.
  Bytes five = fromHex("0001050001030001070001090001" "0b");
  Fyra_obj o = 0;
  EXPECT_EQ(Fyra_ERR_RANGE, Fyra_importKey(&o, ctx, Fyra_KEYFMT_RAW, five.data(), 15));
}

TEST_F(KeysTest, VersionsAttributesAndAlgorithms) {
  const auto doc = wycheproof("rsa_pkcs1_2048_test.json");
  Bytes der = fromHex(doc["testGroups"].items[0]["privateKeyPkcs8"].str());
  // 30 82 LL LL 02 01 00 ...: the version octet is at offset 6.
  Bytes v1 = der;
  v1[6] = 1;
  import(Fyra_KEYFMT_PKCS8, v1, Fyra_ERR_VERSION);
  // With an empty [0] attributes element appended.
  Fyra_asn1_item it[4] = {};
  // Splits the key into version, algorithm identifier and key octets, so that the same pieces can
  // be put together again with one more element at the end.
  ASSERT_GT(Fyra_asn1_scan("30(02[0]X[1+]04[2])", der.data(), -1, it), 0);
  Bytes attr = fromHex("a000");
  Fyra_asn1_item f[4] = {};
  f[0].data = it[0].data;
  f[0].len = it[0].len;
  // Items marked with + are complete elements whose own header gives their length, so no len is
  // set for this one or for the attributes.
  f[1].data = it[1].data;
  f[2].data = it[2].data;
  f[2].len = it[2].len;
  f[3].data = attr.data();
  const int32_t size = -Fyra_asn1_format("30(02[0]X[1+]04[2]X[3+])", nullptr, 0, f);
  Bytes withAttrs(size);
  ASSERT_EQ(0, Fyra_asn1_format("30(02[0]X[1+]04[2]X[3+])", withAttrs.data(), size, f));
  Fyra_obj key = import(Fyra_KEYFMT_PKCS8, withAttrs);
  // The attributes are accepted on import but not kept: the export equals the encoding without
  // them.
  EXPECT_EQ(der, exported(key, Fyra_KEYFMT_PKCS8));
  Fyra_key_material m[8];
  EXPECT_EQ(Fyra_KM_RSA_PRIVATE, Fyra_key_decodeMaterial(withAttrs.data(), size, m));
  // An identifier of another algorithm (rsaEncryption's last octet changed).
  Bytes other = der;
  // 4 + 3 + 2 + 2 + 8 = 19. The final 8 skips the first eight of the identifier's nine octets, and
  // the next line confirms that the offset lands on its last one.
  const size_t at = 4 + 3 + 2 + 2 + 8;  // seq, version, algid seq, oid header, last oid octet
  ASSERT_EQ(0x01, other[at]);
  other[at] = 0x0b;
  import(Fyra_KEYFMT_PKCS8, other, Fyra_ERR_UNKNOWN_ALGORITHM);
  // A well-formed NULL element, which is valid DER but holds no key.
  Bytes bad = fromHex("0500");
  Fyra_key_material none[8];
  EXPECT_EQ(Fyra_ERR_BAD_DATA, Fyra_key_decodeMaterial(bad.data(), 2, none));
  Fyra_obj o = 0, dkr = 0;
  ASSERT_EQ(0, Fyra_getDkrContext(&dkr));
  // Refusals by argument: no data with a positive length, a context of the wrong kind, an unknown
  // format code and an unknown material kind. The last call passes a context where a key is
  // expected.
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_importKey(&o, ctx, Fyra_KEYFMT_PKCS8, nullptr, 10));
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_importKey(&o, dkr, Fyra_KEYFMT_PKCS8, der.data(), -1));
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_importKey(&o, ctx, 9, der.data(), -1));
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_key_encodeMaterial(3, nullptr, 0, m));
  EXPECT_EQ(Fyra_ERR_NOT_EXPORTABLE, Fyra_exportKey(ctx, Fyra_KEYFMT_SPKI, bad.data(), 2));
  Fyra_dispose(&dkr);
}

TEST_F(KeysTest, KeyCompletedFromExponentAndPrimes) {
  const std::vector<Bytes>& full = rsa512();
  const Bytes complete = encoded(Fyra_KM_RSA_PKCS1, full);
  Fyra_obj key = import(Fyra_KEYFMT_PKCS1, complete);
  EXPECT_EQ(64, Fyra_getSize(key));  // the modulus without its leading 00
  std::vector<Bytes> partial = full;
  // Clears n, d, dp, dq and qinv, leaving e, p and q. The import has to compute the other five,
  // and the export must then match the complete key byte for byte.
  for (int i : {0, 2, 5, 6, 7}) partial[i] = fromHex("00");
  Fyra_obj rebuilt = import(Fyra_KEYFMT_PKCS1, encoded(Fyra_KM_RSA_PKCS1, partial));
  EXPECT_EQ(complete, exported(rebuilt, Fyra_KEYFMT_PKCS1));
  // A component 00 00 FF is written as INTEGER 00 FF.
  Bytes der = encoded(Fyra_KM_DH_PARAMS, {fromHex("0000ff"), fromHex("02")});
  // In hex the expected element reads 02 (INTEGER), 02 (two octets), 00 ff. One of the two leading
  // zeros is dropped and the other stays because ff has its top bit set.
  EXPECT_NE(std::string::npos, fyratest::toHex(der).find("020200ff"));
}

// Every key component and parameter is positive: one written as a negative
// INTEGER (its first content octet's top bit set, lengths unchanged) is
// refused in every import form, whatever its magnitude would be.
TEST_F(KeysTest, NegativeComponentsAreRefused) {
  // The 512-bit RSA key, a generated DSA key and the DH values of the DH forms.
  const std::vector<Bytes>& rsa = rsa512();
  Fyra_obj dsa = 0;
  ASSERT_EQ(0, Fyra_dsaKeyGen(&dsa, ctx, 0, 512));
  owned.push_back(dsa);
  const Bytes dhP = fromHex(
      "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac32ab"
      "7aac49693dfbf83724c2ec0736ee31c80291");
  Bytes dhX(64, 0x5A);
  // A first octet of 3c keeps the private value below p, which starts with 8d, and leaves the top
  // bit clear, so it needs no 00 in front.
  dhX[0] = 0x3C;
  Fyra_obj dh = import(Fyra_KEYFMT_PKCS8, encoded(Fyra_KM_DH_PRIVATE, {dhP, fromHex("02"), dhX}));
  struct Case {
    const char* what;
    int32_t format;
    Bytes der;
  } cases[] = {
      {"RSA PKCS#1", Fyra_KEYFMT_PKCS1, encoded(Fyra_KM_RSA_PKCS1, rsa)},
      {"RSA PKCS#8", Fyra_KEYFMT_PKCS8, encoded(Fyra_KM_RSA_PRIVATE, rsa)},
      {"RSA SPKI", Fyra_KEYFMT_SPKI, encoded(Fyra_KM_RSA_PUBLIC, {rsa[0], rsa[1]})},
      {"DSA PKCS#8", Fyra_KEYFMT_PKCS8, exported(dsa, Fyra_KEYFMT_PKCS8)},
      {"DSA SPKI", Fyra_KEYFMT_SPKI, exported(dsa, Fyra_KEYFMT_SPKI)},
      {"DSA parameters", Fyra_KEYFMT_PARAMS, exported(dsa, Fyra_KEYFMT_PARAMS)},
      {"DH PKCS#8", Fyra_KEYFMT_PKCS8, exported(dh, Fyra_KEYFMT_PKCS8)},
      {"DH SPKI", Fyra_KEYFMT_SPKI, exported(dh, Fyra_KEYFMT_SPKI)},
      {"DH parameters", Fyra_KEYFMT_PARAMS, exported(dh, Fyra_KEYFMT_PARAMS)},
  };
  // The unaltered encoding must import first; otherwise a refusal of the altered one would prove
  // nothing about the sign.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    import(c.format, c.der);
    Bytes copy = c.der;
    Fyra_key_material m[8] = {};
    ASSERT_GE(Fyra_key_decodeMaterial(copy.data(), static_cast<int32_t>(copy.size()), m), 0);
    // The array starts out zeroed, so the first null pointer marks the end of the components this
    // form has.
    for (int i = 0; i < 8 && m[i].bytes != nullptr; ++i) {
      SCOPED_TRACE(i);
      Bytes negative = c.der;
      // The decoded pointers refer to copy, and their distance from its start is the component's
      // offset in the identical encoding being altered.
      uint8_t& first = negative[static_cast<size_t>(m[i].bytes - copy.data())];
      // The octet is changed in place and nothing moves: 00 8d becomes 80 8d, 01 00 01 becomes 81
      // 00 01 and 02 becomes 82.
      first = first == 0 && m[i].length > 1 ? 0x80 : first | 0x80;  // 00 8d ..: 80 8d ..
      import(c.format, negative, Fyra_ERR_BAD_DATA);
    }
  }
}

TEST_F(KeysTest, ImportReusesAnUnsharedLargerObject) {
  const auto doc = wycheproof("rsa_pkcs1_2048_test.json");
  const Bytes big = fromHex(doc["testGroups"].items[0]["privateKeyPkcs8"].str());
  const auto sig = wycheproof("rsa_pkcs1_1024_sig_gen_test.json");
  Bytes spki = fromHex(sig["testGroups"].items[0]["keyDer"].str());
  Fyra_obj slot = import(Fyra_KEYFMT_PKCS8, big);
  const Fyra_obj before = slot;
  // The handle leaves the list while the slot is imported into again, and the slot's final handle
  // is added afterwards. Otherwise the list could hold an outdated handle or the same one twice.
  owned.pop_back();
  ASSERT_EQ(0, Fyra_importKey(&slot, ctx, Fyra_KEYFMT_SPKI, spki.data(), -1));
  owned.push_back(slot);
  // The 1024-bit public key fits into the object of the 2048-bit private key, so the handle stays
  // and just the type changes.
  EXPECT_EQ(before, slot);
  EXPECT_EQ(Fyra_T_RSA_PUBLIC_KEY, Fyra_getType(slot));
  // A failing import early on leaves the slot alone.
  Bytes junk = fromHex("300100");
  EXPECT_LT(Fyra_importKey(&slot, ctx, Fyra_KEYFMT_SPKI, junk.data(), 3), 0);
  EXPECT_EQ(before, slot);
}

TEST_F(KeysTest, DsaFormsRoundTrip) {
  Fyra_obj key = 0;
  ASSERT_EQ(0, Fyra_dsaKeyGen(&key, ctx, 0, 512));
  owned.push_back(key);
  const Bytes pkcs8 = exported(key, Fyra_KEYFMT_PKCS8), spki = exported(key, Fyra_KEYFMT_SPKI),
              params = exported(key, Fyra_KEYFMT_PARAMS);
  EXPECT_EQ(params, exported(key, Fyra_KEYFMT_X509));  // any other code: parameters
  Fyra_obj priv = import(Fyra_KEYFMT_PKCS8, pkcs8);
  EXPECT_EQ(spki, exported(priv, Fyra_KEYFMT_SPKI));  // y computed from g and x
  Fyra_obj pub = import(Fyra_KEYFMT_SPKI, spki);
  // The public key lacks x and so has no PKCS#8 form, and the raw form is refused for DSA keys.
  EXPECT_EQ(Fyra_ERR_BAD_FORMAT, Fyra_exportKey(pub, Fyra_KEYFMT_PKCS8, nullptr, 0));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_exportKey(pub, Fyra_KEYFMT_RAW, nullptr, 0));
  Fyra_obj par = import(Fyra_KEYFMT_PARAMS, params);
  EXPECT_EQ(Fyra_T_DSA_PARAMS, Fyra_getType(par));
  EXPECT_EQ(params, exported(par, Fyra_KEYFMT_PARAMS));
  uint8_t sig[40];
  const uint8_t digest[20] = {9};
  // Signing with the imported private key and verifying with the imported public key shows that
  // the two still match after the round trip.
  ASSERT_EQ(40, Fyra_dsaSign(priv, 0, 0, digest, 20, sig));
  EXPECT_EQ(1, Fyra_dsaVerify(pub, 0, 0, digest, 20, sig, 40));
  Bytes copy = spki;
  Fyra_key_material m[4];
  EXPECT_EQ(Fyra_KM_DSA_PUBLIC, Fyra_key_decodeMaterial(copy.data(), -1, m));
  // Sizes: a q over 160 bits, a p of 504 bits.
  const Fyra_DsaKey* k = static_cast<Fyra_DsaKey*>(Fyra_data(key));
  Bytes p(64), q(20), g(64);
  bn_writeData(p.data(), 64, k->p, 16);
  bn_writeData(q.data(), 20, k->q, 5);
  bn_writeData(g.data(), 64, k->g, 16);
  // A 01 octet in front of the 20 octets of q makes a value of 161 bits.
  Bytes wideQ = fromHex("01");
  wideQ.insert(wideQ.end(), q.begin(), q.end());
  import(Fyra_KEYFMT_PARAMS, encoded(Fyra_KM_DSA_PARAMS, {p, wideQ, g}), Fyra_ERR_BAD_DATA);
  // Dropping the first octet of p leaves 63 octets, or 504 bits. The code differs from the one for
  // the wide q: a range error instead of bad data.
  Bytes shortP(p.begin() + 1, p.end());
  import(Fyra_KEYFMT_PARAMS, encoded(Fyra_KM_DSA_PARAMS, {shortP, q, g}), Fyra_ERR_RANGE);
}

TEST_F(KeysTest, DhFormsKeepTheirWidths) {
  // A 512-bit odd p (the DSA example prime), g = 2 and a private value as
  // wide as p.
  const Bytes p = fromHex(
      "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac32ab"
      "7aac49693dfbf83724c2ec0736ee31c80291");
  const Bytes g = fromHex("02");
  Bytes x(64, 0x5A);
  x[0] = 0x3C;
  const Bytes pkcs8 = encoded(Fyra_KM_DH_PRIVATE, {p, g, x});
  Fyra_obj priv = import(Fyra_KEYFMT_PKCS8, pkcs8);
  EXPECT_EQ(Fyra_T_DH_PRIVATE_KEY, Fyra_getType(priv));
  // Equality with the original shows that x keeps its full 64 octets and is not shortened or
  // reduced.
  EXPECT_EQ(pkcs8, exported(priv, Fyra_KEYFMT_PKCS8));
  // The private form held p, g and x, so the public value in this encoding had to be computed
  // during import or export.
  const Bytes spki = exported(priv, Fyra_KEYFMT_SPKI);
  Fyra_obj pub = import(Fyra_KEYFMT_SPKI, spki);
  EXPECT_EQ(spki, exported(pub, Fyra_KEYFMT_SPKI));
  const Bytes raw = exported(pub, Fyra_KEYFMT_RAW);
  // The raw form carries enough to rebuild the public key: its SubjectPublicKeyInfo export is
  // identical.
  Fyra_obj fromRaw = import(Fyra_KEYFMT_RAW, raw);
  EXPECT_EQ(spki, exported(fromRaw, Fyra_KEYFMT_SPKI));
  const Bytes params = exported(pub, Fyra_KEYFMT_PARAMS);
  Fyra_obj par = import(Fyra_KEYFMT_PARAMS, params);
  // Parameters alone include no public value, so they cannot be written in the raw form.
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_exportKey(par, Fyra_KEYFMT_RAW, nullptr, 0));
  Bytes copy = pkcs8;
  Fyra_key_material m[3];
  EXPECT_EQ(Fyra_KM_DH_PRIVATE, Fyra_key_decodeMaterial(copy.data(), -1, m));
}

}  // namespace
