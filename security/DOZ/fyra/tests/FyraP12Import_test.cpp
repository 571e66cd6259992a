// PKCS#12 import: bags in either order pair keys with certificates, labels
// and trust from the bag attributes, secrets as blobs, the MAC and its
// failures before anything is made, the input cleared afterwards, and files
// made by the openssl command.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "FyraKeys.h"
#include "FyraObject.h"
#include "FyraP12.h"
#include "FyraRsa.h"
#include "FyraToken.h"
#include "FyraX509.h"
#include "VectorFiles.h"

namespace {

using fyratest::Bytes;
using fyratest::fromHex;

// Builds one DER element. Lengths below 128 take a single octet, those up to 255 are preceded by
// 0x81, and longer ones by 0x82 and a high octet. A body of 300 octets gets 82 01 2C. The low
// octet is pushed last in all three forms, and two length octets reach up to 65535.
Bytes tlv(uint8_t tag, const Bytes& body) {
  Bytes out = {tag};
  if (body.size() >= 256) {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
  } else if (body.size() >= 128) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An empty part adds nothing, so callers can pass Bytes{} for a field that is to be left out.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

int32_t len(const Bytes& b) { return static_cast<int32_t>(b.size()); }

// A text password as the key derivation takes it.
Bytes bmp(const std::string& s) {
  // Each character becomes a zero octet and its code, and two zero octets end the text. "secret"
  // thus gives 14 octets, and the terminator takes part in the derivation.
  Bytes out;
  for (char c : s) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(c));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

const Bytes kPassword = bmp("secret");
const Bytes kOidData = fromHex("06092a864886f70d010701");

// The value is a BMPString with the high octet first and, unlike bmp(), without a terminator. As
// with the other attributes, it sits in a SET behind its identifier.
Bytes friendlyName(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c));
  }
  return tlv(0x30, cat({fromHex("06092a864886f70d010914"), tlv(0x31, tlv(0x1e, b))}));
}
Bytes trust(const Bytes& value) {
  return tlv(0x30, cat({fromHex("06092a864886f70d010916"), tlv(0x31, tlv(0x04, value))}));
}
// Used on both the key bag and the certificate bag, so the two carry the same id.
const Bytes kLocalKeyId = tlv(0x30, cat({fromHex("06092a864886f70d010915"), tlv(0x31, fromHex("040101"))}));

// A SafeBag of type n (1.2.840.113549.1.12.10.1.n) with its attributes.
Bytes bag(uint8_t n, const Bytes& value, const Bytes& attributes = {}) {
  // The last octet of the identifier is a placeholder that the bag type replaces. Without
  // attributes the whole SET is left out instead of being written empty.
  Bytes oid = fromHex("060b2a864886f70d010c0a0100");
  oid.back() = n;
  return tlv(0x30, cat({oid, tlv(0xa0, value), attributes.empty() ? Bytes{} : tlv(0x31, attributes)}));
}
Bytes certBag(const Bytes& der, const Bytes& attributes = {}) {
  return bag(3, tlv(0x30, cat({fromHex("060a2a864886f70d01091601"), tlv(0xa0, tlv(0x04, der))})),
             attributes);
}
// An unencrypted part of the file: the bags form a SEQUENCE whose encoding is wrapped in an OCTET
// STRING.
Bytes dataInfo(const Bytes& bags) { return tlv(0x30, cat({kOidData, tlv(0xa0, tlv(0x04, tlv(0x30, bags)))})); }

// Tests fill this by position, so the order of the fields matters. Apart from iterations and
// withMac the values are DER in hex, and the defaults make a file that the import accepts.
struct PfxOptions {
  int iterations = 0;  // 0: field absent
  std::string version = "020103";
  std::string macAlgorithm = "06052b0e03021a";
  bool withMac = true;
};

Bytes pfx(const Bytes& contentInfos, const PfxOptions& o = {}) {
  const Bytes authSafe = tlv(0x30, contentInfos);
  const Bytes salt = fromHex("0102030405060708");
  uint8_t mac[20];
  // Given the MAC purpose and the data, this call yields the finished 20-octet MAC. It covers the
  // content of the OCTET STRING, without that string's own tag and length. An iteration count of 0
  // goes in as it is and has to give the same MAC as the count of 1 that a reader assumes when the
  // field is absent.
  p12_deriveKey(mac, 20, o.iterations, Fyra_P12_MAC, kPassword.data(), len(kPassword), salt.data(),
                len(salt), authSafe.data(), len(authSafe));
  // DER integers are signed, so counts above 127 take two octets: 100 becomes 02 01 64 and 2048
  // becomes 02 02 08 00. Two octets stay positive up to 32767.
  Bytes iter;
  if (o.iterations > 0)
    iter = o.iterations > 127 ? tlv(0x02, {static_cast<uint8_t>(o.iterations >> 8),
                                           static_cast<uint8_t>(o.iterations)})
                              : tlv(0x02, {static_cast<uint8_t>(o.iterations)});
  const Bytes macData =
      tlv(0x30, cat({tlv(0x30, cat({tlv(0x30, cat({fromHex(o.macAlgorithm), fromHex("0500")})),
                                    tlv(0x04, Bytes(mac, mac + 20))})),
                     tlv(0x04, salt), iter}));
  // macAlgorithm changes just the name written into the file, since the MAC itself is computed the
  // same way for all files.
  return tlv(0x30, cat({fromHex(o.version), tlv(0x30, cat({kOidData, tlv(0xa0, tlv(0x04, authSafe))})),
                        o.withMac ? macData : Bytes{}}));
}

// Sets up two RSA keys, their PKCS#8 encodings and a certificate for the first one. The second key
// has no certificate, so it is the one to use where no pairing may happen. Tokens made by import()
// join the same list of owned objects.
class P12ImportTest : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0;
  std::vector<Fyra_obj> owned;
  Fyra_obj key = 0, other = 0;
  Bytes keyDer, otherDer, certDer;
  void SetUp() override {
    ASSERT_EQ(0, Fyra_getDefaultContext(&ctx));
    key = keep(rsaKey());
    other = keep(rsaKey());
    keyDer = pkcs8(key);
    otherDer = pkcs8(other);
    certDer = makeCert(key, 1);
  }
  void TearDown() override {
    // Releases in reverse order of creation: tokens first, then the keys, and the context last.
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) Fyra_dispose(&*it);
    Fyra_dispose(&ctx);
  }
  // Hands the object back so that a creating call can be wrapped in place.
  Fyra_obj keep(Fyra_obj o) {
    owned.push_back(o);
    return o;
  }
  Fyra_obj rsaKey() {
    Fyra_obj k = 0;
    EXPECT_EQ(0, Fyra_rsaKeyGen(&k, ctx, 512, Fyra_RSA_PUB_EXP_FERMAT4));
    return k;
  }
  static Bytes pkcs8(Fyra_obj k) {
    uint8_t out[2048];
    const int32_t n = Fyra_exportKey(k, Fyra_KEYFMT_PKCS8, out, sizeof out);
    EXPECT_GT(n, 0);
    return Bytes(out, out + (n > 0 ? n : 0));
  }
  // A self-signed certificate of k.
  Bytes makeCert(Fyra_obj k, uint8_t serial) {
    // The same name serves as issuer and subject, which makes the certificate self-signed in form
    // as well as by key.
    const Bytes name = tlv(0x30, tlv(0x31, tlv(0x30, cat({fromHex("0603550403"), tlv(0x13, {'p'})}))));
    uint8_t spki[1024];
    const int32_t n = Fyra_exportKey(k, Fyra_KEYFMT_SPKI, spki, sizeof spki);
    // One time value is used for both ends of the validity period. The bad-time case later looks
    // for its digits in the finished certificate.
    const Bytes utc = fromHex("170d3236303130313030303030305a");
    const Bytes tbs = tlv(0x30, cat({tlv(0x02, {serial}), fromHex("300d06092a864886f70d0101050500"),
                                     name, tlv(0x30, cat({utc, utc})), name, Bytes(spki, spki + n)}));
    uint8_t out[2048];
    // The signer fills the buffer from its end and answers the offset of the first octet, so the
    // certificate is the tail of out.
    const int32_t start = Fyra_x509_sign(k, 0x23, 0, tbs.data(), len(tbs), out, sizeof out);
    EXPECT_GE(start, 0);
    return Bytes(out + start, out + sizeof out);
  }
  // Imports a copy of der: the result, the token kept in *token.
  int32_t import(const Bytes& der, Fyra_obj* token, const Bytes& password = kPassword) {
    // The import changes its input, so it gets a copy and the same der can be used again.
    Bytes copy = der;
    const int32_t r = Fyra_p12(token, ctx, copy.data(), len(copy), password.data(), len(password));
    // Whatever is in the slot afterwards is kept, also after a failure. A caller that passes an
    // occupied slot must account for the extra entry in owned.
    if (*token != 0) keep(*token);
    return r;
  }
  // Keys, certificates and blobs are listed through functions of the same shape, so one helper
  // serves all three. It checks the count and answers the first entry, or 0 if there is none.
  Fyra_obj only(int32_t (*list)(Fyra_obj, Fyra_obj*, int32_t), Fyra_obj token, int32_t expect) {
    Fyra_obj m[4] = {};
    EXPECT_EQ(expect, list(token, m, 4));
    return m[0];
  }
};

// Key and certificate in either order end as one certificate holding the
// key; the key bag's friendlyName is not carried over to the certificate.
TEST_F(P12ImportTest, KeysPairWithCertificatesInEitherOrder) {
  const Bytes keyBag = bag(1, keyDer, cat({kLocalKeyId, friendlyName(u"the key")}));
  const Bytes cb = certBag(certDer, cat({friendlyName(u"zo\u00eb"), kLocalKeyId}));
  for (bool certFirst : {true, false}) {
    SCOPED_TRACE(certFirst);
    const Bytes bags = certFirst ? cat({cb, keyBag}) : cat({keyBag, cb});
    Fyra_obj t = 0;
    ASSERT_EQ(0, import(pfx(dataInfo(bags)), &t));
    // A null array with room for 0 asks just for the count. It is 0 because the key now hangs on
    // the certificate and is no longer an entry of its own.
    EXPECT_EQ(0, Fyra_token_keys(t, nullptr, 0));
    Fyra_obj c = only(Fyra_token_certs, t, 1);
    EXPECT_EQ(keyDer, pkcs8(Fyra_cert_subjectPrivateKey(c)));
    // U+00EB from the BMPString comes back as the two UTF-8 octets C3 AB.
    EXPECT_STREQ("zo\xc3\xab", Fyra_label_utf8(c));
  }
  // A key alone stays a labelled key entry; the same certificate twice is
  // held once; unknown bag types are skipped.
  Fyra_obj t = 0;
  // Spreads the bags over two content infos. The key is the one without a certificate, so nothing
  // pairs and each side is listed separately.
  ASSERT_EQ(0, import(pfx(cat({dataInfo(cat({bag(1, otherDer, friendlyName(u"k")), bag(4, fromHex("0500"))})),
                               dataInfo(cat({certBag(certDer), certBag(certDer)}))})),
                      &t));
  Fyra_obj entry = only(Fyra_token_keys, t, 1);
  EXPECT_STREQ("k", Fyra_label_utf8(entry));
  EXPECT_EQ(otherDer, pkcs8(Fyra_key_privateKey(entry)));
  Fyra_obj c = only(Fyra_token_certs, t, 1);
  EXPECT_EQ(0u, Fyra_cert_subjectPrivateKey(c));
  EXPECT_EQ(nullptr, Fyra_label_utf8(c));
}

// Secrets become blobs; the trust attribute sets a certificate's trust; the
// MAC iteration count and the schemes met are reported; the input is
// cleared once the token exists.
TEST_F(P12ImportTest, SecretsTrustInfoAndClearedInput) {
  // A secret bag holds its own type identifier and a value. The blob's type comes back without tag
  // and length (2a0304), while the data keeps the value's inner header (0403abcdef).
  const Bytes secret = bag(5, tlv(0x30, cat({fromHex("06032a0304"), tlv(0xa0, fromHex("0403abcdef"))})),
                           friendlyName(u"s"));
  // The trust octets are read as a signed number with the high octet first: 01 02 gives 1 * 256 +
  // 2 = 258, ff gives -1, and no octets give 0.
  struct Case {
    Bytes trustValue;
    int32_t trust;
  } cases[] = {{fromHex("0102"), 258}, {fromHex("ff"), -1}, {{}, 0}};
  for (const Case& k : cases) {
    Bytes der = pfx(dataInfo(cat({certBag(certDer, trust(k.trustValue)), secret})),
                    PfxOptions{2048});
    Fyra_obj t = 0;
    // A length of -1 makes the import take the length from the DER header. The call goes straight
    // to Fyra_p12 because the import() helper would clear its own copy and leave der unchanged.
    ASSERT_EQ(0, Fyra_p12(&t, ctx, der.data(), -1, kPassword.data(), len(kPassword)));
    keep(t);
    EXPECT_EQ(Bytes(der.size(), 0), der);
    EXPECT_EQ(k.trust, Fyra_cert_trust(only(Fyra_token_certs, t, 1)));
    Fyra_obj blob = only(Fyra_token_blobs, t, 1);
    const uint8_t* p = nullptr;
    ASSERT_EQ(3, Fyra_blob_type(blob, &p));
    EXPECT_EQ("2a0304", fyratest::toHex(p, 3));
    ASSERT_EQ(5, Fyra_blob_data(blob, &p));
    EXPECT_EQ("0403abcdef", fyratest::toHex(p, 5));
    EXPECT_STREQ("s", Fyra_label_utf8(blob));
    int32_t safe = 0, keyAlg = 0, iterations = 0;
    ASSERT_EQ(0, Fyra_p12_info(t, &safe, &keyAlg, &iterations));
    // No part of this file is encrypted, so no scheme was met for the certificates or the key, and
    // both report -1.
    EXPECT_EQ(-1, safe);
    EXPECT_EQ(-1, keyAlg);
    EXPECT_EQ(2048, iterations);
  }
  Fyra_obj t = 0;
  ASSERT_EQ(0, import(pfx(dataInfo(secret)), &t));
  int32_t iterations = 0;
  ASSERT_EQ(0, Fyra_p12_info(t, nullptr, nullptr, &iterations));
  // A file without the iteration field counts as one iteration. Outputs that are not wanted may be
  // null.
  EXPECT_EQ(1, iterations);
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_p12_info(ctx, nullptr, nullptr, nullptr));
}

// Iteration counts above the bound are refused before any derivation: the
// MAC's (slot and input untouched) and those of the encrypted parts.
TEST_F(P12ImportTest, IterationCountsAreBounded) {
  EXPECT_EQ(Fyra_P12_DEFAULT_MAX_ITERATIONS, Fyra_p12_maxIterations());
  const Bytes der = pfx(dataInfo(certBag(certDer)), PfxOptions{2048});
  struct Case {
    // The bound is inclusive: 2048 iterations fail against 2047 and pass against 2048. Setting 0
    // brings back the default, which the check after the loop relies on.
    int32_t bound, result;
  } cases[] = {{2047, Fyra_ERR_RANGE}, {2048, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    Fyra_p12_setMaxIterations(c.bound);
    Bytes copy = der;
    Fyra_obj t = 0;
    EXPECT_EQ(c.result, Fyra_p12(&t, ctx, copy.data(), len(copy), kPassword.data(), len(kPassword)));
    if (c.result < 0) {
      EXPECT_EQ(0u, t);
      EXPECT_EQ(der, copy);
    }
    Fyra_dispose(&t);
  }
  EXPECT_EQ(Fyra_P12_DEFAULT_MAX_ITERATIONS, Fyra_p12_maxIterations());
  // pbeWithSHAAnd3-KeyTripleDES-CBC over 16 octets: refused and left as is.
  const Bytes oid = fromHex("060a2a864886f70d010c0103"), salt = fromHex("0102");
  Bytes data(16, 0x5A);
  int32_t index = -1;
  Fyra_p12_setMaxIterations(100);
  // Asks for 101 iterations against a bound of 100. The untouched 0x5A octets show that nothing
  // was decrypted in place before the refusal.
  EXPECT_EQ(Fyra_ERR_RANGE, p12_pbeDecrypt(ctx, &index, oid.data(), 101, data.data(), 16,
                                           salt.data(), 2, kPassword.data(), len(kPassword)));
  EXPECT_EQ(Bytes(16, 0x5A), data);
  // The setter answers the previous bound. The bound outlives the test, so the default is put back
  // for those that follow.
  EXPECT_EQ(100, Fyra_p12_setMaxIterations(0));
}

// Failures before the MAC leave the slot and the input as they were; later
// ones release the token and clear the input.
TEST_F(P12ImportTest, Failures) {
  const Bytes good = pfx(dataInfo(certBag(certDer)));
  // These cases fail up to and including the MAC check. The passwords differ by one capital letter
  // or by the missing terminator, and both show up as a MAC mismatch because the derivation takes
  // the octets as they are.
  struct Early {
    const char* what;
    Bytes der;
    Bytes password;
    int32_t result;
  } early[] = {
      {"wrong password", good, bmp("Secret"), Fyra_ERR_INTEGRITY},
      {"no terminating zero", good, Bytes(kPassword.begin(), kPassword.end() - 2), Fyra_ERR_INTEGRITY},
      {"version 2", pfx(dataInfo(certBag(certDer)), PfxOptions{0, "020102"}), kPassword,
       Fyra_ERR_VERSION},
      {"MD5 MAC", pfx(dataInfo(certBag(certDer)), PfxOptions{0, "020103", "06082a864886f70d0205"}),
       kPassword, Fyra_ERR_UNKNOWN_ALGORITHM},
      {"no macData", pfx(dataInfo(certBag(certDer)), PfxOptions{0, "020103", "", false}), kPassword,
       Fyra_ERR_BAD_ENCODING},
  };
  for (const Early& e : early) {
    SCOPED_TRACE(e.what);
    Bytes der = e.der;
    Fyra_obj t = 0;
    EXPECT_EQ(e.result, Fyra_p12(&t, ctx, der.data(), len(der), e.password.data(), len(e.password)));
    EXPECT_EQ(0u, t);
    EXPECT_EQ(e.der, der);
  }
  // An altered byte of the authenticated safe, with an object in the slot.
  Bytes altered = good;
  // The macData takes the last 47 octets: 2 for its header, 35 for the digest part and 10 for the
  // salt. Counting 60 back therefore lands 13 octets before it, in the certificate's signature, so
  // the structure still parses and just the MAC disagrees.
  altered[altered.size() - 60] ^= 1;
  Fyra_obj held = 0;
  ASSERT_EQ(0, Fyra_getDefaultContext(&held));
  const Fyra_obj before = held;
  EXPECT_EQ(Fyra_ERR_INTEGRITY, import(altered, &held));
  EXPECT_EQ(before, held);
  Fyra_dispose(&held);
  // import() recorded the held context as well. It was disposed just above, so the entry has to go
  // or TearDown would give up a reference a second time.
  owned.pop_back();

  Bytes cut = good;
  Fyra_obj t = 0;
  // The buffer is whole but the length passed is one short, so the outer element claims more
  // octets than it may use.
  EXPECT_EQ(Fyra_ERR_BAD_ENCODING,
            Fyra_p12(&t, ctx, cut.data(), len(cut) - 1, kPassword.data(), len(kPassword)));
  Bytes indefinite = good;
  // The second octet is the outer length, and 0x80 there means the indefinite form, which BER
  // allows and DER does not.
  indefinite[1] = 0x80;
  EXPECT_EQ(Fyra_ERR_STRUCTURE, Fyra_p12(&t, ctx, indefinite.data(), len(indefinite),
                                         kPassword.data(), len(kPassword)));
  // A key stands where the context belongs. The earlier refusal left cut as it was, so the file
  // itself is still good.
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT,
            Fyra_p12(&t, key, cut.data(), len(cut), kPassword.data(), len(kPassword)));

  const Bytes envelopedInfo = tlv(0x30, cat({fromHex("06092a864886f70d010703"), tlv(0xa0, fromHex("3000"))}));
  // An encrypted part with a scheme the import does not handle. The 16 content octets are just
  // filler, because the refusal comes from the algorithm.
  const Bytes rc2 = tlv(
      0x30, cat({fromHex("06092a864886f70d010706"),
                 tlv(0xa0, tlv(0x30, cat({fromHex("020100"),
                                          tlv(0x30, cat({kOidData,
                                                         tlv(0x30, cat({fromHex("060a2a864886f70d010c0106"),
                                                                        tlv(0x30, fromHex("040401020304020101"))})),
                                                         tlv(0x80, Bytes(16, 0x11))}))})))}));
  // A certificate whose time does not parse (the object the reader leaves
  // behind is released).
  Bytes badTime = certDer;
  const std::string c(badTime.begin(), badTime.end());
  // Finds the first of the two times and replaces the first digit of its month. The length stays
  // the same, so the DER structure holds and only the reading of the time fails.
  badTime[c.find("260101") + 2] = 'x';
  // A result of 0 does not mean success here: it stands for any negative answer, where the exact
  // code is not pinned down.
  struct Late {
    const char* what;
    Bytes der;
    int32_t result;
  } late[] = {
      {"enveloped data", pfx(cat({dataInfo(certBag(certDer)), envelopedInfo})),
       Fyra_ERR_UNKNOWN_ALGORITHM},
      {"RC2-40", pfx(rc2), Fyra_ERR_UNKNOWN_ALGORITHM},
      {"certificate of another type",
       pfx(dataInfo(bag(3, tlv(0x30, cat({fromHex("060a2a864886f70d01091602"),
                                          tlv(0xa0, tlv(0x04, certDer))}))))),
       Fyra_ERR_UNKNOWN_ALGORITHM},
      {"bad certificate", pfx(dataInfo(certBag(fromHex("30030201ff")))), Fyra_ERR_BAD_ENCODING},
      {"bad attribute", pfx(dataInfo(certBag(certDer, fromHex("0400")))), Fyra_ERR_BAD_ENCODING},
      {"bad key", pfx(dataInfo(bag(1, fromHex("3003020100")))), 0},
      {"bad time", pfx(dataInfo(certBag(badTime))), 0},
  };
  for (const Late& e : late) {
    SCOPED_TRACE(e.what);
    Bytes der = e.der;
    Fyra_obj s = 0;
    const int32_t r = Fyra_p12(&s, ctx, der.data(), len(der), kPassword.data(), len(kPassword));
    if (e.result != 0) {
      EXPECT_EQ(e.result, r);
    } else {
      EXPECT_LT(r, 0);
    }
    EXPECT_EQ(0u, s);
    // By this point the MAC has passed, so the whole input is cleared although the import failed.
    EXPECT_EQ(Bytes(der.size(), 0), der);
  }
}

// Files made by openssl pkcs12 -export with triple-DES and a SHA-1 MAC.
TEST_F(P12ImportTest, FilesFromOpenssl) {
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  char tmpl[] = "/tmp/fyra_p12_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl;
  auto openssl = [&](const std::string& args) {
    return std::system(("cd '" + dir + "' && openssl " + args + " > out.log 2>&1").c_str()) == 0;
  };
  auto read = [&](const std::string& name) {
    const std::string s = fyratest::readFile(dir + "/" + name);
    return Bytes(s.begin(), s.end());
  };
  ASSERT_TRUE(openssl("genrsa -out k.pem 1024"));
  ASSERT_TRUE(openssl("req -x509 -new -sha1 -key k.pem -subj /CN=p12 -days 3 -out c.pem"));
  ASSERT_TRUE(openssl("pkcs8 -topk8 -nocrypt -in k.pem -outform DER -out k.p8"));
  ASSERT_TRUE(openssl("x509 -in c.pem -outform DER -out c.der"));
  const Bytes p8 = read("k.p8"), cder = read("c.der");
  const std::string common =
      "pkcs12 -export -in c.pem -inkey k.pem -name 'fyra key' -passout pass:secret "
      "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 ";
  // With -nomaciter openssl uses a single MAC iteration, which the import must report as 1.
  struct Case {
    std::string options;
    int32_t macIterations;
  } cases[] = {{"", 2048}, {"-nomaciter", 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    // Some versions of openssl want -legacy for these schemes and older ones do not know the
    // option, so it is added only when the plain command fails.
    if (!openssl(common + k.options + " -out f.p12")) {
      ASSERT_TRUE(openssl(common + k.options + " -legacy -out f.p12")) << fyratest::readFile(dir + "/out.log");
    }
    const Bytes file = read("f.p12");
    Fyra_obj t = 0;
    // The helper imports a copy, so this failed attempt leaves file usable for the right password.
    EXPECT_EQ(Fyra_ERR_INTEGRITY, import(file, &t, bmp("wrong")));
    EXPECT_EQ(0u, t);
    ASSERT_EQ(0, import(file, &t));
    EXPECT_EQ(0, Fyra_token_keys(t, nullptr, 0));
    Fyra_obj c = only(Fyra_token_certs, t, 1);
    // The call answers just a pointer, so the length to compare comes from openssl's own DER file.
    EXPECT_EQ(cder, Bytes(Fyra_cert_encoding(c), Fyra_cert_encoding(c) + cder.size()));
    EXPECT_EQ(p8, pkcs8(Fyra_cert_subjectPrivateKey(c)));
    EXPECT_STREQ("fyra key", Fyra_label_utf8(c));
    int32_t safe = 0, keyAlg = 0, iterations = 0;
    ASSERT_EQ(0, Fyra_p12_info(t, &safe, &keyAlg, &iterations));
    EXPECT_EQ(2, safe);  // pbeWithSHAAnd3-KeyTripleDES-CBC
    EXPECT_EQ(2, keyAlg);
    EXPECT_EQ(k.macIterations, iterations);
  }
  // RC2-protected certificates, where openssl can still write them.
  if (openssl("pkcs12 -export -legacy -in c.pem -inkey k.pem -passout pass:secret "
              "-certpbe PBE-SHA1-RC2-40 -keypbe PBE-SHA1-3DES -macalg sha1 -out r.p12")) {
    Fyra_obj t = 0;
    // The MAC uses SHA-1 and the password is right, so the import gets as far as the encrypted
    // certificates and stops at their scheme.
    EXPECT_EQ(Fyra_ERR_UNKNOWN_ALGORITHM, import(read("r.p12"), &t));
    EXPECT_EQ(0u, t);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
