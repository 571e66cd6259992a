// Certificates and CRLs: the published X.509 vectors (PKITS included) decode
// or are refused with an error, their accessors and extensions read right,
// signatures made here verify with the openssl command and the other way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "FyraAsn1.h"
#include "FyraDsa.h"
#include "FyraKeys.h"
#include "FyraObject.h"
#include "FyraP7.h"
#include "FyraRsa.h"
#include "FyraText.h"
#include "FyraToken.h"
#include "FyraX509.h"
#include "VectorFiles.h"

namespace {

using fyratest::Bytes;

// Tests that read from here skip themselves when the directory is absent or empty.
const std::string kX509 = "/usr/lib/python3/dist-packages/cryptography_vectors/x509";

// The DER of a file: the first block of a PEM file, or the file itself.
Bytes loadDer(const std::string& path) {
  // A file without a BEGIN line is taken as DER unchanged.
  const std::string s = fyratest::readFile(path);
  const size_t b = s.find("-----BEGIN");
  if (b == std::string::npos) return Bytes(s.begin(), s.end());
  // The text starts at the break that ends the BEGIN line, so that letters of the label are not
  // read as base64. The break itself is skipped by the decoder.
  const size_t start = s.find('\n', b);
  const size_t end = s.find("-----END", start);
  const std::string text = s.substr(start, end - start);
  // The first call gives an upper bound for the buffer, and the second gives the real count to
  // which it is cut.
  Bytes out(static_cast<size_t>(Fyra_decodeBase64(text.c_str(), -1, nullptr)));
  out.resize(static_cast<size_t>(Fyra_decodeBase64(text.c_str(), -1, out.data())));
  return out;
}

// A directory that cannot be opened gives an empty list, which the tests take as the sign to skip.
// Names starting with a dot are left out, and with them "." and "..". The order is whatever the
// system returns.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

int32_t len(const Bytes& b) { return static_cast<int32_t>(b.size()); }

// Supplies the context and two helpers that create an object, check the result code and leave the
// release to TearDown. Objects go before the context they were made in.
class X509Test : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0;
  std::vector<Fyra_obj> owned;
  void SetUp() override { ASSERT_EQ(0, Fyra_getDefaultContext(&ctx)); }
  void TearDown() override {
    for (auto& o : owned) Fyra_dispose(&o);
    Fyra_dispose(&ctx);
  }
  // The handle is kept in owned even when an error is expected, because some errors leave an
  // object in the slot that still has to be released.
  Fyra_obj cert(const Bytes& der, int32_t expect = 0) {
    Fyra_obj c = 0;
    EXPECT_EQ(expect, Fyra_cert(&c, ctx, der.data(), len(der)));
    owned.push_back(c);
    return c;
  }
  Fyra_obj crl(const Bytes& der, int32_t expect = 0) {
    Fyra_obj c = 0;
    EXPECT_EQ(expect, Fyra_crl(&c, ctx, der.data(), len(der)));
    owned.push_back(c);
    return c;
  }
};

TEST_F(X509Test, PkitsCertificatesAndCrlsDecode) {
  const std::string root = kX509 + "/PKITS_data/";
  const auto certs = listDir(root + "certs"), crls = listDir(root + "crls");
  if (certs.empty()) GTEST_SKIP() << "no vectors";
  for (const auto& name : certs) {
    Fyra_obj c = 0;
    const Bytes der = loadDer(root + "certs/" + name);
    // A DSA key that inherits its parameters from the issuer cannot be
    // imported on its own.
    const int32_t r = Fyra_cert(&c, ctx, der.data(), len(der));
    if (name.find("Inherit") != std::string::npos)
      EXPECT_LT(r, 0) << name;
    else
      EXPECT_EQ(0, r) << name;
    // Every truncation is refused without reading past the buffer.
    for (int32_t n : {0, 1, len(der) / 2, len(der) - 1}) {
      // A refused certificate leaves the slot at 0, so nothing needs releasing here.
      Fyra_obj t = 0;
      EXPECT_LT(Fyra_cert(&t, ctx, der.data(), n), 0) << name << " " << n;
      EXPECT_EQ(0u, t);
    }
    Fyra_dispose(&c);
  }
  for (const auto& name : crls) {
    Fyra_obj c = 0;
    const Bytes der = loadDer(root + "crls/" + name);
    EXPECT_EQ(0, Fyra_crl(&c, ctx, der.data(), len(der))) << name;
    Fyra_obj t = 0;
    EXPECT_LT(Fyra_crl(&t, ctx, der.data(), len(der) - 1), 0) << name;
    Fyra_dispose(&c);
    // A refused CRL can leave its object in the slot, so t is released as well.
    Fyra_dispose(&t);
  }
}

// Every other certificate and CRL file decodes or is refused with an error.
TEST_F(X509Test, OtherVectorsDecodeOrAreRefused) {
  if (listDir(kX509).empty()) GTEST_SKIP() << "no vectors";
  // Counts successes so that the test cannot pass by having every file refused.
  int decoded = 0;
  for (const std::string& dir : {kX509, kX509 + "/custom"}) {
    for (const auto& name : listDir(dir)) {
      // Names without a dot are taken for directories and passed over.
      if (name.find('.') == std::string::npos) continue;
      const Bytes der = loadDer(dir + "/" + name);
      if (der.size() < 2) continue;
      Fyra_obj c = 0;
      // The file name decides which decoder is tried. A file that is neither a certificate nor a
      // CRL has to be refused like broken data.
      const int32_t r = name.find("crl") != std::string::npos
                            ? Fyra_crl(&c, ctx, der.data(), len(der))
                            : Fyra_cert(&c, ctx, der.data(), len(der));
      // A failure must be one of the library's own codes, which lie between -1 and just below the
      // version error, and not some stray negative number.
      EXPECT_TRUE(r == 0 || (r < 0 && r >= Fyra_ERR_VERSION - 1)) << name << " " << r;
      if (r == 0) ++decoded;
      Fyra_dispose(&c);
    }
  }
  EXPECT_GT(decoded, 0);
}

TEST_F(X509Test, CustomCrlCases) {
  const std::string d = kX509 + "/custom/";
  if (listDir(d).empty()) GTEST_SKIP() << "no vectors";
  // Without nextUpdate the extensions are read as the next update, which
  // fails; the object stays in the slot.
  Fyra_obj c = crl(loadDer(d + "crl_no_next_update.pem"), Fyra_ERR_BAD_ENCODING);
  // The object can be read although decoding failed: the fields before the failing one are filled
  // in, and nextUpdate is an empty string.
  auto* data = static_cast<Fyra_Crl*>(Fyra_data(c));
  ASSERT_NE(nullptr, data);
  EXPECT_STREQ("", data->nextUpdate);
  // Times are kept as 14 digits, year to second, whatever form the encoding used.
  EXPECT_EQ(14u, std::strlen(data->thisUpdate));
  EXPECT_NE(nullptr, Fyra_crl_issuerName(c));
  EXPECT_EQ(nullptr, Fyra_crl_issuerName(ctx));
  crl(loadDer(d + "crl_bad_version.pem"), Fyra_ERR_VERSION);
  Fyra_obj empty = crl(loadDer(d + "crl_empty.pem"));
  // A list without entries has a null pointer here, not a pointer to an empty sequence.
  EXPECT_EQ(nullptr, static_cast<Fyra_Crl*>(Fyra_data(empty))->revoked);
  Fyra_obj many = crl(loadDer(d + "crl_almost_10k.pem"));
  EXPECT_GT(static_cast<Fyra_Crl*>(Fyra_data(many))->revokedLen, 100000);
}

TEST_F(X509Test, CustomCertificateExtensions) {
  const std::string d = kX509 + "/custom/";
  if (listDir(d).empty()) GTEST_SKIP() << "no vectors";
  // The outputs start at -5, a value the calls do not produce, so that an untouched output can be
  // told from one that was set.
  int32_t crit = -5, ca = -5, path = -5, usage = 0;
  Fyra_obj bc0 = cert(loadDer(d + "bc_path_length_zero.pem"));
  EXPECT_EQ(1, Fyra_cert_extnBasicConstraints(bc0, &crit, &ca, &path));
  EXPECT_NE(0, ca);
  // A path length of 0 is a real limit. A missing one reads as -1, as the test with openssl
  // certificates shows.
  EXPECT_EQ(0, path);
  Fyra_obj all = cert(loadDer(d + "all_key_usages.pem"));
  // The usage bits are both returned and stored. The first octet of the BIT STRING gives the low
  // eight bits and the ninth usage is 0x100, so all nine make 0x1FF.
  EXPECT_EQ(0x1FF, Fyra_cert_extnKeyUsage(all, &crit, &usage));
  EXPECT_EQ(0x1FF, usage);
  Fyra_obj v1 = cert(loadDer(kX509 + "/v1_cert.pem"));
  crit = ca = path = usage = -5;
  uint8_t id[64];
  EXPECT_EQ(0, Fyra_cert_extnBasicConstraints(v1, &crit, &ca, &path));
  EXPECT_EQ(0, Fyra_cert_extnKeyUsage(v1, &crit, &usage));
  EXPECT_EQ(0, Fyra_cert_extnSubjectKeyIdentifier(v1, &crit, id));
  EXPECT_EQ(0, Fyra_cert_extnAuthKeyIdentifier(v1, &crit, id));
  // All four outputs must still be -5: their sum is -20, and adding 15 gives -5 again.
  EXPECT_EQ(-5, crit + ca + path + usage + 15);
  Fyra_obj aki = cert(loadDer(d + "authority_key_identifier.pem"));
  EXPECT_GT(Fyra_cert_extnAuthKeyIdentifier(aki, &crit, id), 0);
  Fyra_obj noKeyId = cert(loadDer(d + "authority_key_identifier_no_keyid.pem"));
  // An extension that is present but has no key identifier gives 0, the same result as no
  // extension at all.
  EXPECT_EQ(0, Fyra_cert_extnAuthKeyIdentifier(noKeyId, &crit, id));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_cert_extnKeyUsage(ctx, &crit, &usage));
}

TEST_F(X509Test, DsaSignaturesOfPkits) {
  const std::string d = kX509 + "/PKITS_data/certs/";
  if (listDir(d).empty()) GTEST_SKIP() << "no vectors";
  Fyra_obj ca = cert(loadDer(d + "DSACACert.crt"));
  Fyra_obj good = cert(loadDer(d + "ValidDSASignaturesTest4EE.crt"));
  Fyra_obj bad = cert(loadDer(d + "InvalidDSASignatureTest6EE.crt"));
  EXPECT_EQ(1, Fyra_cert_isSignerOf(ca, good));
  // A successful check also records the signer on the checked certificate; the failed one below
  // leaves it at 0.
  EXPECT_EQ(ca, Fyra_cert_signer(good));
  // Its signature BIT STRING carries octets after the SEQUENCE.
  EXPECT_EQ(Fyra_ERR_BAD_ENCODING, Fyra_cert_isSignerOf(ca, bad));
  EXPECT_EQ(0u, Fyra_cert_signer(bad));
  // Names differ: refused before any signature check.
  EXPECT_EQ(0, Fyra_cert_isSignerOf(good, ca));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_cert_isSignerOf(ctx, good));
  // The root signs with an algorithm outside the table.
  Fyra_obj root = cert(loadDer(d + "TrustAnchorRootCertificate.crt"));
  // An algorithm that is not supported is reported as an error and not as 0, which would mean that
  // this certificate is not the signer.
  EXPECT_EQ(Fyra_ERR_UNKNOWN_ALGORITHM, Fyra_cert_isSignerOf(root, ca));
}

TEST_F(X509Test, SignedEncodingEdgeCases) {
  Fyra_obj key = 0;
  ASSERT_EQ(0, Fyra_rsaKeyGen(&key, ctx, 512, Fyra_RSA_PUB_EXP_FERMAT4));
  owned.push_back(key);
  // The signer accepts a to-be-signed part that is no certificate: a SEQUENCE holding the integer
  // 7. Its five octets make the offsets used below easy to follow.
  const Bytes tbs = {0x30, 0x03, 0x02, 0x01, 0x07};
  // Without a buffer the result is the needed size as a negative number.
  const int32_t need = Fyra_x509_sign(key, 0x23, 0, tbs.data(), len(tbs), nullptr, 0);
  ASSERT_LT(need, 0);
  Bytes out(static_cast<size_t>(-need));
  // In a buffer of exactly the needed size the encoding starts at offset 0. This is also what
  // allows out to be treated as the plain encoding from its first octet on.
  EXPECT_EQ(0, Fyra_x509_sign(key, 0x23, 0, tbs.data(), len(tbs), out.data(), len(out)));
  EXPECT_EQ(1, Fyra_x509_verify(key, out.data(), len(out)));
  // The negative result is the number of octets lacking, here one.
  EXPECT_EQ(-1, Fyra_x509_sign(key, 0x23, 0, tbs.data(), len(tbs), out.data(), len(out) - 1));
  for (int32_t mode : {0x24, 0x03, 0x43, 0x21})
    EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_x509_sign(key, mode, 0, tbs.data(), len(tbs),
                                                    out.data(), len(out)))
        << mode;
  // The MD5 form and a tampered one.
  EXPECT_EQ(0, Fyra_x509_sign(key, 0x22, 0, tbs.data(), len(tbs), out.data(), len(out)));
  // The MD5 form has the same length as the SHA-1 form, so it again fills the whole buffer from
  // offset 0.
  EXPECT_EQ(1, Fyra_x509_verify(key, out.data(), len(out)));
  // Offset 4 is the tag of the integer inside the signed part. The outer structure stays readable,
  // so the result is 0 for a wrong signature and not an encoding error.
  out[4] ^= 1;
  EXPECT_EQ(0, Fyra_x509_verify(key, out.data(), len(out)));
  // The change is undone because the cases that follow are copies of the valid encoding.
  out[4] ^= 1;
  // Without the NULL parameters, with an unknown OID, with unused bits.
  Bytes noNull = out;
  // The algorithm starts at 2 + 5 = 7: two octets of header, eleven of identifier, then the NULL
  // at 20 and 21. Taking it out shortens the inner length from 13 to 11 and the outer one by 2.
  noNull.erase(noNull.begin() + 2 + len(tbs) + 13, noNull.begin() + 2 + len(tbs) + 15);
  noNull[2 + len(tbs) + 1] = 11;
  noNull[1] -= 2;
  // The signature covers the to-be-signed part alone, so a changed algorithm encoding still
  // verifies as long as it names the same algorithm.
  EXPECT_EQ(1, Fyra_x509_verify(key, noNull.data(), len(noNull)));
  Bytes unknown = out;
  // Offset 19 holds the last octet of the identifier, the one that tells the RSA signature
  // algorithms apart.
  unknown[2 + len(tbs) + 12] = 0x0b;
  EXPECT_EQ(Fyra_ERR_UNKNOWN_ALGORITHM, Fyra_x509_verify(key, unknown.data(), len(unknown)));
  Bytes md2 = out;
  md2[2 + len(tbs) + 12] = 0x02;
  // This identifier is recognised, but its digest cannot be used, hence a different error from the
  // unknown one above.
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_x509_verify(key, md2.data(), len(md2)));
  Bytes unused = out;
  // Offset 24 is the octet of the BIT STRING that gives its number of unused bits. It has to be 0
  // for a signature.
  unused[2 + len(tbs) + 17] = 1;
  EXPECT_EQ(Fyra_ERR_BAD_ENCODING, Fyra_x509_verify(key, unused.data(), len(unused)));
  EXPECT_LT(Fyra_x509_verify(key, out.data(), len(out) - 1), 0);
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_x509_verify(ctx, out.data(), len(out)));
}

TEST_F(X509Test, DsaSignaturesCarryMinimalIntegers) {
  // An integer needs its zero byte when its top bit is set; how often that
  // happens below q depends on q (rarely, when q lies just above a power of
  // two), so a key whose 40 signatures show none is replaced by another.
  const Bytes tbs = {0x30, 0x00};
  bool sawPadded = false;
  // At most eight keys with 40 signatures apiece. The loop ends early once a padded integer has
  // been seen, as that is the case the test is after.
  for (int keys = 0; keys < 8 && !sawPadded; ++keys) {
    Fyra_obj key = 0;
    ASSERT_EQ(0, Fyra_dsaKeyGen(&key, ctx, 0, 512));
    owned.push_back(key);
    for (int i = 0; i < 40; ++i) {
      uint8_t out[128];
      // The length of the signature changes from call to call, so it is written to the end of a
      // larger buffer and used from start on.
      const int32_t start = Fyra_x509_sign(key, 0, 0, tbs.data(), len(tbs), out, sizeof out);
      ASSERT_GE(start, 0);
      ASSERT_EQ(1, Fyra_x509_verify(key, out + start, static_cast<int32_t>(sizeof out) - start));
      Fyra_asn1_item it[3] = {}, rs[3] = {};
      // The first scan takes the content of the signature BIT STRING behind its zero octet for
      // unused bits; the second splits that into the two integers, stored at indexes 1 and 2.
      ASSERT_GT(Fyra_asn1_scan("30(30:30:03(00*[0]))", out + start, -1, it), 0);
      ASSERT_GT(Fyra_asn1_scan("30(02[1]02[2])", it[0].data, it[0].len, rs), 0);
      for (int k = 1; k <= 2; ++k) {
        // At most 20 octets of value and one zero octet in front.
        ASSERT_LE(rs[k].len, 21);
        // A zero byte only where the next one has its top bit set.
        if (rs[k].len > 1 && rs[k].data[0] == 0) {
          EXPECT_TRUE(rs[k].data[1] & 0x80);
          sawPadded = true;
        }
      }
    }
  }
  EXPECT_TRUE(sawPadded);
}

// The openssl command both ways; skipped when it is absent.
class X509OpensslTest : public X509Test {
 protected:
  // Stays empty until the temporary directory exists, which TearDown uses to decide whether there
  // is something to remove.
  std::string dir;
  void SetUp() override {
    X509Test::SetUp();
    // The skip leaves before a directory is created, but TearDown still runs, so the base part has
    // to be set up first.
    if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
    char tmpl[] = "/tmp/fyra_x509_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    X509Test::TearDown();
  }
  // Runs inside the temporary directory, so the arguments use plain file names. Output goes to
  // out.log, which every call overwrites: text("out.log") shows the last command only.
  bool openssl(const std::string& args) const {
    return std::system(("cd '" + dir + "' && openssl " + args + " > out.log 2>&1").c_str()) == 0;
  }
  // Goes through loadDer, so PEM and DER files can both be read this way.
  Bytes read(const std::string& name) const { return loadDer(dir + "/" + name); }
  std::string text(const std::string& name) const { return fyratest::readFile(dir + "/" + name); }
  void write(const std::string& name, const Bytes& b) const {
    qel::testsupport::writeFile(dir + "/" + name, b);
  }
  // Converts the PEM key to unencrypted PKCS#8 in DER and imports it. The file key.p8 is reused,
  // so it always belongs to the key imported last.
  Fyra_obj privateKey(const std::string& pem) {
    EXPECT_TRUE(openssl("pkcs8 -topk8 -nocrypt -in " + pem + " -outform DER -out key.p8"));
    Bytes der = read("key.p8");
    Fyra_obj k = 0;
    EXPECT_EQ(0, Fyra_importKey(&k, ctx, Fyra_KEYFMT_PKCS8, der.data(), len(der)));
    owned.push_back(k);
    return k;
  }
};

std::string lowerHex(const uint8_t* p, int32_t n) { return fyratest::toHex(p, static_cast<size_t>(n)); }

// openssl's fingerprint line as lower-case hex without colons.
std::string fingerprintOf(const std::string& out) {
  // Starts behind the "=", because the words before it contain letters that are hex digits too.
  // "SHA1 Fingerprint=AB:CD" gives "abcd".
  std::string h;
  for (size_t i = out.find('=') + 1; i < out.size(); ++i)
    if (std::isxdigit(static_cast<unsigned char>(out[i]))) h += static_cast<char>(std::tolower(out[i]));
  return h;
}

// Runs for RSA and DSA: certificates made by openssl are read here, and the same content signed
// here is checked by openssl. The DSA parameters use a q of 160 bits, the size of a SHA-1 digest.
TEST_F(X509OpensslTest, CertificatesBothWays) {
  ASSERT_TRUE(openssl("genrsa -out rsa.pem 1024"));
  ASSERT_TRUE(openssl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
                      "-pkeyopt dsa_paramgen_q_bits:160 -out dp.pem") &&
              openssl("genpkey -paramfile dp.pem -out dsa.pem"));
  for (const std::string k : {"rsa", "dsa"}) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(openssl("req -x509 -new -sha1 -key " + k + ".pem -subj /CN=fyra/O=t -days 30 " +
                        "-set_serial 0x0123456789 -addext basicConstraints=critical,CA:TRUE " +
                        "-addext keyUsage=digitalSignature,keyCertSign -outform DER -out c.der"));
    const Bytes der = read("c.der");
    Fyra_obj c = cert(der);
    const uint8_t* serial = nullptr;
    ASSERT_EQ(5, Fyra_cert_serialNumber(c, &serial));
    EXPECT_EQ("0123456789", lowerHex(serial, 5));
    const char *nb = nullptr, *na = nullptr;
    ASSERT_EQ(0, Fyra_cert_validity(c, &nb, &na));
    // With a fixed width of 14 digits, comparing the strings compares the times.
    EXPECT_LT(std::string(nb), std::string(na));
    int32_t crit = 0, ca = 0, path = 0, usage = 0;
    EXPECT_EQ(1, Fyra_cert_extnBasicConstraints(c, &crit, &ca, &path));
    // Booleans are passed on as their DER octet, so true is 0xFF and not 1.
    EXPECT_EQ(0xFF, crit);
    EXPECT_EQ(0xFF, ca);
    EXPECT_EQ(-1, path);
    // digitalSignature is bit 0 and keyCertSign bit 5 of the BIT STRING, counted from the top:
    // 0x80 + 0x04.
    EXPECT_EQ(0x84, Fyra_cert_extnKeyUsage(c, &crit, &usage));
    uint8_t fp[20];
    ASSERT_TRUE(openssl("x509 -inform DER -in c.der -noout -fingerprint -sha1 -out fp.txt"));
    // Digest 3 is SHA-1 with 20 octets and digest 2 is MD5 with 16; the same numbers appear in the
    // low digit of the signing modes 0x23 and 0x22. The digest covers the whole certificate.
    EXPECT_EQ(20, Fyra_cert_fingerprint(c, 3, fp));
    EXPECT_EQ(fingerprintOf(text("fp.txt")), lowerHex(fp, 20));
    ASSERT_TRUE(openssl("x509 -inform DER -in c.der -noout -fingerprint -md5 -out fp.txt"));
    EXPECT_EQ(16, Fyra_cert_fingerprint(c, 2, fp));
    EXPECT_EQ(fingerprintOf(text("fp.txt")), lowerHex(fp, 16));
    EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_cert_fingerprint(c, 4, fp));
    // Self-signed: its own signer, without a reference on itself.
    const int32_t refs = Fyra_getRefCount(c);
    EXPECT_EQ(1, Fyra_cert_isSignerOf(c, c));
    EXPECT_EQ(c, Fyra_cert_signer(c));
    // A reference of the certificate on itself would keep its count above zero for good, so the
    // self-signed case must leave the count unchanged.
    EXPECT_EQ(refs, Fyra_getRefCount(c));
    // Signing needs the private key, which only a matching key provides.
    EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_x509_sign(c, 0x23, 0, der.data(), -1, nullptr, 0));
    Fyra_obj other = 0;
    ASSERT_EQ(0, Fyra_rsaKeyGen(&other, ctx, 512, Fyra_RSA_PUB_EXP_FERMAT4));
    owned.push_back(other);
    // A key that does not belong to the certificate gives 0 and no error.
    EXPECT_EQ(0, Fyra_cert_matchingKey(c, other));
    Fyra_obj key = privateKey(k + ".pem");
    // The match stores the private key in the certificate, and the signing further down depends on
    // it: the certificate is passed there in place of a key.
    EXPECT_EQ(1, Fyra_cert_matchingKey(c, key));
    EXPECT_EQ(key, Fyra_cert_subjectPrivateKey(c));
    // The same to-be-signed part signed here verifies with openssl.
    Fyra_asn1_item it[1] = {};
    // Takes the to-be-signed element with its header out of the encoding, in the form the signer
    // expects.
    ASSERT_GT(Fyra_asn1_scan("30(30[0+]30:03:)", const_cast<uint8_t*>(Fyra_cert_encoding(c)), -1,
                             it), 0);
    // DSA signatures vary in length with their random value: a roomy buffer.
    uint8_t buf[2048];
    const int32_t start = Fyra_x509_sign(c, 0x23, 0, it[0].data, it[0].len, buf, sizeof buf);
    ASSERT_GE(start, 0);
    const Bytes ours(buf + start, buf + sizeof buf);
    write("ours.der", ours);
    // The certificate is self-signed, so the same PEM file serves as the trusted CA and as the
    // certificate to check. Level 0 is needed for openssl to accept SHA-1 and keys this short.
    ASSERT_TRUE(openssl("x509 -inform DER -in ours.der -out ours.pem"));
    EXPECT_TRUE(openssl("verify -auth_level 0 -CAfile ours.pem ours.pem")) << text("out.log");
    Fyra_obj back = cert(ours);
    EXPECT_EQ(1, Fyra_cert_isSignerOf(c, back));
  }
}

// openssl's ca command needs a small database: a configuration, an empty index, which means no
// revoked certificates, and a file with the next CRL number.
TEST_F(X509OpensslTest, CrlFromOpensslVerifies) {
  ASSERT_TRUE(openssl("req -x509 -new -sha1 -newkey rsa:1024 -nodes -keyout ca.key "
                      "-subj /CN=ca -days 30 -out ca.pem"));
  std::ofstream(dir + "/ca.cnf") << "[ca]\ndefault_ca=c\n[c]\ndatabase=index.txt\n"
                                    "crlnumber=crlnumber\ndefault_md=sha1\n";
  std::ofstream(dir + "/index.txt");
  std::ofstream(dir + "/crlnumber") << "01\n";
  Fyra_obj caCert = cert(read("ca.pem"));
  Fyra_obj key = privateKey("ca.key");
  // Checks that certificate and key belong together before the CRL is made with both.
  ASSERT_EQ(1, Fyra_cert_matchingKey(caCert, key));
  {
    ASSERT_TRUE(openssl("ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -crldays 7"
                        " -out crl.pem")) << text("out.log");
    const Bytes der = read("crl.pem");
    Fyra_obj c = crl(der);
    auto* data = static_cast<Fyra_Crl*>(Fyra_data(c));
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(14u, std::strlen(data->nextUpdate));
    // A certificate can stand in for the public key when verifying.
    EXPECT_EQ(1, Fyra_x509_verify(caCert, der.data(), len(der)));
  }
}

// DER of a tag and its content.
Bytes tlv(uint8_t tag, const Bytes& content) {
  // Up to 127 octets the length is one octet, up to 255 it follows 0x81, and above that 0x82 and
  // two octets: a content of 200 gives 81 c8. Contents of 65536 octets or more do not fit this
  // form.
  Bytes out = {tag};
  const size_t n = content.size();
  if (n >= 256) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8)});
  } else if (n >= 128) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// A CRL of the tbsCertList content given in hex, signed with key.
Bytes signedCrl(Fyra_obj key, const std::string& tbsContent) {
  // The content is signed as it is, well formed or not, so that an error in the tests below comes
  // from the list itself and not from its signature.
  const Bytes tbs = tlv(0x30, fyratest::fromHex(tbsContent));
  uint8_t out[1024];
  const int32_t start = Fyra_x509_sign(key, 0x23, 0, tbs.data(), len(tbs), out, sizeof out);
  EXPECT_GE(start, 0);
  return start < 0 ? Bytes() : Bytes(out + start, out + sizeof out);
}

// A degenerate PKCS#7 signedData (no signers) carrying one CRL.
Bytes p7WithCrl(const Bytes& crl) {
  // Version 1, an empty set of digest algorithms and an inner content of type data without any
  // data.
  Bytes sd = fyratest::fromHex("0201013100300b06092a864886f70d010701");
  // The CRLs go into the field tagged 1. The order is fixed: they follow the inner content and
  // stand before the set of signer infos, which is empty here.
  const Bytes crls = tlv(0xA1, crl);
  sd.insert(sd.end(), crls.begin(), crls.end());
  sd.insert(sd.end(), {0x31, 0x00});
  Bytes ci = fyratest::fromHex("06092a864886f70d010702");
  const Bytes content = tlv(0xA0, tlv(0x30, sd));
  ci.insert(ci.end(), content.begin(), content.end());
  return tlv(0x30, ci);
}

// Hand-made CRLs: the version and the optional fields after thisUpdate,
// each decoded on its own and inside a PKCS#7 message. A version or time
// error leaves the object in the slot; a scan error releases it.
TEST_F(X509Test, CrlVersionsAndFieldsAfterThisUpdate) {
  Fyra_obj key = 0;
  ASSERT_EQ(0, Fyra_rsaKeyGen(&key, ctx, 512, Fyra_RSA_PUB_EXP_FERMAT4));
  owned.push_back(key);
  // The lists are signed with SHA-1. Naming MD5 inside the signed part therefore contradicts the
  // algorithm outside it, which the last case expects to be refused.
  const std::string sha1 = "300d06092a864886f70d0101050500", md5 = "300d06092a864886f70d0101040500";
  const std::string name = "300c310a3008060355040313017a";
  // The two times are one day apart and in different forms, UTCTime for the 1st and
  // GeneralizedTime for the 2nd of January 2026, so the expected strings tell which one was read.
  const std::string utc = "170d3236303130313030303030305a";
  const std::string gen = "180f32303236303130323030303030305a";
  // One entry with serial 1 and a revocation date: 3 + 15 octets make 0x12 inside and 0x14
  // outside.
  const std::string revoked = "30143012020101" + utc;
  const std::string extensions = "a00e300c300a0603551d140403020101";
  // The parts of one list in encoded order; name and thisUpdate are the same for every case and
  // are put in between. The version cases cover leading zero octets and a long length form, which
  // are accepted, and an empty, a negative and a larger number, which are refused.
  struct Case {
    std::string version, alg, next, rest;
    int32_t result;
    const char* nextUpdate;
  } cases[] = {
      {"", sha1, "", "", 0, ""},
      {"020101", sha1, utc, "", 0, "20260101000000"},
      {"", sha1, gen, "", 0, "20260102000000"},
      {"", sha1, "170b323630313031303030305a", "", 0, "20260101000000"},
      {"", sha1, utc, revoked, 0, "20260101000000"},
      {"020101", sha1, gen, revoked + extensions, 0, "20260102000000"},
      // Without nextUpdate, entries or extensions take its place.
      {"", sha1, "", revoked, Fyra_ERR_BAD_ENCODING, ""},
      {"020101", sha1, "", revoked + extensions, Fyra_ERR_BAD_ENCODING, ""},
      {"020101", sha1, "", extensions, Fyra_ERR_BAD_ENCODING, ""},
      {"", sha1, "020101", "", Fyra_ERR_BAD_ENCODING, ""},
      // The version is a signed number of any length that must be 1.
      {"02020001", sha1, utc, revoked, 0, "20260101000000"},
      {"020400000001", sha1, utc, "", 0, "20260101000000"},
      {"02810101", sha1, utc, "", 0, "20260101000000"},
      {"020100", sha1, "", "", Fyra_ERR_VERSION, ""},
      {"0200", sha1, utc, "", Fyra_ERR_VERSION, ""},
      {"020102", sha1, utc, "", Fyra_ERR_VERSION, ""},
      {"02020101", sha1, utc, "", Fyra_ERR_VERSION, ""},
      {"0202ff01", sha1, utc, "", Fyra_ERR_VERSION, ""},
      {"020201ff", sha1, utc, "", Fyra_ERR_VERSION, ""},
      {"020401000001", sha1, utc, "", Fyra_ERR_VERSION, ""},
      {"", md5, "", "", Fyra_ERR_INCONSISTENT, ""},
  };
  for (const Case& k : cases) {
    const std::string body = k.version + k.alg + name + utc + k.next + k.rest;
    SCOPED_TRACE(body);
    const Bytes der = signedCrl(key, body);
    Fyra_obj c = 0;
    EXPECT_EQ(k.result, Fyra_crl(&c, ctx, der.data(), len(der)));
    // Also valid in the failing cases, since a version or time error leaves the object to be
    // examined and released.
    auto* data = static_cast<Fyra_Crl*>(Fyra_data(c));
    ASSERT_NE(nullptr, data);
    EXPECT_STREQ(k.nextUpdate, data->nextUpdate);
    if (k.result == 0) {
      EXPECT_STREQ("20260101000000", data->thisUpdate);
      // rfind with position 0 asks whether rest begins with the entries. Without entries the
      // pointer has to be null.
      EXPECT_EQ(k.rest.rfind(revoked, 0) == 0, data->revoked != nullptr);
    }
    Fyra_dispose(&c);
    // The same list carried by a message: kept, or the message refused.
    const Bytes p7 = p7WithCrl(der);
    Fyra_obj t = 0;
    // Success returns 2, the type for signed data. An error inside the CRL is passed on unchanged
    // and not replaced by a general one.
    EXPECT_EQ(k.result == 0 ? 2 : k.result, Fyra_p7(&t, ctx, p7.data(), len(p7)));
    // After a refusal there is no token in t, which is why listing its CRLs gives a type error and
    // not 0.
    EXPECT_EQ(k.result == 0 ? 1 : Fyra_ERR_WRONG_TYPE, Fyra_token_crls(t, nullptr, 0));
    Fyra_dispose(&t);
  }
  // Two times after thisUpdate do not match the template: nothing is kept.
  const Bytes two = signedCrl(key, sha1 + name + utc + utc + gen);
  Fyra_obj c = 0;
  // The exact error is left open here; what counts is that it is negative and that the slot stays
  // empty, in contrast to the cases above.
  EXPECT_LT(Fyra_crl(&c, ctx, two.data(), len(two)), 0);
  EXPECT_EQ(0u, c);
}

}  // namespace

namespace {

// A SignerInfo of the given version, algorithms and extra fields.
Bytes signerInfo(const std::string& version, const std::string& digest, const std::string& auth,
                 const std::string& sigAlg, const std::string& unauth) {
  // Works on hex text on both sides, so that results can be joined like the constants. It writes
  // the one-octet length only, which suffices as these signer infos stay well below 128 octets.
  auto tlv = [](uint8_t tag, const std::string& hexBody) {
    Bytes b = fyratest::fromHex(hexBody);
    Bytes out = {tag, static_cast<uint8_t>(b.size())};
    out.insert(out.end(), b.begin(), b.end());
    return fyratest::toHex(out);
  };
  // Issuer and serial number 5, the two values by which a signer's certificate is found.
  const std::string ias = tlv(0x30, "300c310a3008060355040313017a" "020105");
  return fyratest::fromHex(tlv(0x30, "0201" + version + ias + digest + auth + sigAlg + "0402aabb" +
                                     unauth));
}

TEST_F(X509Test, SignerInfoForms) {
  // The digest, authenticated fields and signature algorithm are complete elements; an empty
  // string leaves the field out.
  const std::string sha1 = "300906052b0e03021a0500", md5 = "300c06082a864886f70d02050500",
                    sha256 = "300d06096086480165030402010500",
                    rsa = "300d06092a864886f70d0101010500", dsaSha1 = "300906072a8648ce380403",
                    dsa = "300906072a8648ce380401", auth = "a0053003060100", unauth = "a1023100";
  // Version and digest depend on each other: version 0 goes without a digest algorithm and version
  // 1 needs one. The resulting algorithm joins the kind of signature with the digest number, as in
  // 0x20 | 3 = 0x23, and for DSA only SHA-1 is accepted.
  struct Case {
    std::string version, digest, auth, sigAlg, unauth;
    int32_t result, algorithm;
  } cases[] = {
      {"00", "", "", rsa, "", 0, 0x20},
      {"01", "", "", rsa, "", Fyra_ERR_VERSION, 0},
      {"01", sha1, auth, rsa, unauth, 0, 0x23},
      {"01", md5, "", rsa, "", 0, 0x22},
      {"00", sha1, "", rsa, "", Fyra_ERR_VERSION, 0},
      {"01", sha256, "", rsa, "", Fyra_ERR_UNKNOWN_DIGEST, 0},
      {"01", sha1, auth, dsaSha1, "", 0, Fyra_SI_DSA | 3},
      {"01", sha1, "", dsa, "", 0, Fyra_SI_DSA | 3},
      {"01", md5, "", dsa, "", Fyra_ERR_UNKNOWN_DIGEST, 0},
  };
  for (const Case& k : cases) {
    const Bytes der = signerInfo(k.version, k.digest, k.auth, k.sigAlg, k.unauth);
    SCOPED_TRACE(fyratest::toHex(der));
    Fyra_obj si = 0;
    ASSERT_EQ(k.result, Fyra_signerInfo(&si, ctx, der.data(), len(der)));
    // Every failure leaves the slot empty, so there are no fields to look at.
    if (k.result != 0) {
      EXPECT_EQ(0u, si);
      continue;
    }
    auto* s = static_cast<Fyra_SignerInfo*>(Fyra_data(si));
    EXPECT_EQ(k.algorithm, s->algorithm);
    EXPECT_EQ("aabb", fyratest::toHex(s->signature, 2));
    const uint8_t* serial = nullptr;
    EXPECT_EQ(1, Fyra_signerInfo_serialNumber(si, &serial));
    EXPECT_EQ(5, serial[0]);
    EXPECT_EQ(0x30, Fyra_signerInfo_issuerName(si)[0]);
    const uint8_t* a = Fyra_signerInfo_auth(si);
    EXPECT_EQ(k.auth.empty(), a == nullptr);
    if (a) {
      // The message carries this field under tag 0xA0, but it is handed out as a SET, 0x31, the
      // form over which PKCS#7 computes the digest. The unauthenticated field, 0xA1, is changed in
      // the same way.
      EXPECT_EQ(0x31, a[0]);
    }
    const uint8_t* u = Fyra_signerInfo_unauth(si);
    EXPECT_EQ(k.unauth.empty(), u == nullptr);
    if (u) {
      EXPECT_EQ(0x31, u[0]);
    }
    EXPECT_EQ(0, Fyra_signerInfo_status(si));
    Fyra_obj cut = 0;
    // Losing the last octet must be noticed even when the final field is an optional one.
    EXPECT_LT(Fyra_signerInfo(&cut, ctx, der.data(), len(der) - 1), 0);
    EXPECT_EQ(0u, cut);
    Fyra_dispose(&si);
  }
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_signerInfo_status(ctx));
}

TEST_F(X509Test, SignerInfoFromParameters) {
  const std::string d = kX509 + "/PKITS_data/certs/";
  if (listDir(d).empty()) GTEST_SKIP() << "no vectors";
  Fyra_obj c = cert(loadDer(d + "ValidDSASignaturesTest4EE.crt"));
  const uint8_t auth[] = {0xa0, 0x00};
  Fyra_obj si = 0;
  // The issuer and serial are null, so they come from the certificate, which is also recorded as
  // the signer.
  ASSERT_EQ(0, Fyra_signerInfo_params(&si, c, 0, 0x23, nullptr, nullptr, 0, auth, nullptr));
  owned.push_back(si);
  auto* s = static_cast<Fyra_SignerInfo*>(Fyra_data(si));
  const uint8_t* serial = nullptr;
  const int32_t n = Fyra_cert_serialNumber(c, &serial);
  ASSERT_EQ(n, Fyra_signerInfo_serialNumber(si, &serial));
  EXPECT_EQ(0, std::memcmp(s->serial, serial, static_cast<size_t>(n)));
  const uint8_t* issuer = Fyra_cert_issuerName(c);
  ASSERT_EQ(Fyra_asn1_size(issuer), s->issuerLen);
  EXPECT_EQ(0, std::memcmp(s->issuer, issuer, static_cast<size_t>(s->issuerLen)));
  // The contents are equal but the address differs: the signer info has its own copy of the
  // issuer.
  EXPECT_NE(issuer, s->issuer);
  EXPECT_EQ(c, s->signerCert);
  // The field was passed with tag 0xA0 and comes back as a SET even when it is empty.
  EXPECT_EQ(0x31, Fyra_signerInfo_auth(si)[0]);
  EXPECT_EQ(nullptr, Fyra_signerInfo_unauth(si));
  // Without a certificate the issuer and serial must both be given. The three calls lack the
  // issuer, lack the serial, and pass a negative length; the slot has to stay empty after them.
  Fyra_obj bad = 0;
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT,
            Fyra_signerInfo_params(&bad, ctx, 0, 0x23, nullptr, serial, n, nullptr, nullptr));
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT,
            Fyra_signerInfo_params(&bad, ctx, 0, 0x23, issuer, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT,
            Fyra_signerInfo_params(&bad, ctx, 0, 0x23, issuer, serial, -1, nullptr, nullptr));
  EXPECT_EQ(0u, bad);
}

}  // namespace

namespace {

TEST_F(X509OpensslTest, CertificationRequestsBothWays) {
  ASSERT_TRUE(openssl("genrsa -out rsa.pem 1024"));
  ASSERT_TRUE(openssl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
                      "-pkeyopt dsa_paramgen_q_bits:160 -out dp.pem") &&
              openssl("genpkey -paramfile dp.pem -out dsa.pem"));
  const Bytes subject = fyratest::fromHex("300c310a3008060355040313017a");
  // An empty SET, to be compared with passing no attributes at all. Both must end as the same
  // empty field with tag 0xA0.
  const Bytes attributes = fyratest::fromHex("3100");
  for (const std::string k : {"rsa", "dsa"}) {
    for (const Bytes* attrs : {static_cast<const Bytes*>(nullptr), &attributes}) {
      SCOPED_TRACE(k + (attrs ? " with attributes" : ""));
      Fyra_obj key = privateKey(k + ".pem");
      const uint8_t* a = attrs ? attrs->data() : nullptr;
      const int32_t need = Fyra_p10_encodeAndSign(key, 0x23, 0, subject.data(), a, nullptr, 0);
      ASSERT_LT(need, 0);
      uint8_t buf[2048];
      const int32_t start = Fyra_p10_encodeAndSign(key, 0x23, 0, subject.data(), a, buf, sizeof buf);
      ASSERT_GE(start, 0);
      Bytes req(buf + start, buf + sizeof buf);
      // Only an RSA request has a fixed size. With DSA the integers of the signature vary in
      // length, so the measured size need not equal the written one.
      if (k == "rsa") {
        EXPECT_EQ(-need, len(req));
      }
      write("req.der", req);
      EXPECT_TRUE(openssl("req -inform DER -in req.der -verify -noout")) << text("out.log");
      Fyra_obj pub = 0;
      const uint8_t *subj = nullptr, *att = nullptr;
      EXPECT_EQ(1, Fyra_p10_decodeAndVerify(&pub, ctx, &subj, &att, req.data(), len(req)));
      owned.push_back(pub);
      ASSERT_NE(nullptr, att);
      // The field is present even when no attributes were passed, with a length of 0.
      EXPECT_EQ(0xA0, att[0]);
      EXPECT_EQ(0, att[1]);
      EXPECT_EQ(0, std::memcmp(subj, subject.data(), subject.size()));
      // One octet of the subject changed: not verified, the key stays.
      Bytes bad = req;
      // subj points into the request, so the difference gives its offset. The octet changed is the
      // last letter of the name, which leaves the structure readable.
      const size_t at = static_cast<size_t>(subj - req.data()) + subject.size() - 1;
      bad[at] ^= 1;
      Fyra_obj pub2 = 0;
      EXPECT_EQ(0, Fyra_p10_decodeAndVerify(&pub2, ctx, &subj, &att, bad.data(), len(bad)));
      // The key is delivered although the signature is wrong, so a caller has to look at the
      // result 1 and not at the slot, and has to release the key either way.
      EXPECT_NE(0u, pub2);
      Fyra_dispose(&pub2);
    }
    // openssl's own request.
    ASSERT_TRUE(openssl("req -new -sha1 -key " + k + ".pem -subj /CN=o -outform DER -out o.der"));
    const Bytes theirs = read("o.der");
    Fyra_obj pub = 0;
    const uint8_t *subj = nullptr, *att = nullptr;
    EXPECT_EQ(1, Fyra_p10_decodeAndVerify(&pub, ctx, &subj, &att, theirs.data(), len(theirs)));
    Fyra_dispose(&pub);
    // Version 1 does not match the literal version.
    Bytes v1 = theirs;
    ASSERT_EQ(0x82, theirs[1]);
    // The outer header takes four octets, as checked just before, so the inner SEQUENCE starts at
    // 4. Its header is 4, 3 or 2 octets long depending on its length form, and the version value
    // lies two octets behind that.
    const size_t versionAt = theirs[5] == 0x82 ? 10 : theirs[5] == 0x81 ? 9 : 8;
    ASSERT_EQ("020100", fyratest::toHex(&theirs[versionAt - 2], 3));
    v1[versionAt] = 1;
    EXPECT_EQ(Fyra_ERR_BAD_ENCODING,
              Fyra_p10_decodeAndVerify(&pub, ctx, &subj, &att, v1.data(), len(v1)));
    Fyra_dispose(&pub);
  }
}

}  // namespace

#include "FyraP7.h"
#include "FyraToken.h"

namespace {

// The header for 200 octets takes 20: three for the SEQUENCE, eleven for the type and three each
// for the two wrappers. The lengths nest as c8 = 200, cb = 203 and d9 = 217.
TEST(P7Data, WrapsWithDefiniteLengths) {
  Bytes data(200, 0x5a);
  Bytes out(220);
  // Measuring gives a positive size here, unlike the signing calls, which return it negated. Too
  // small a buffer gives the number of octets lacking as a negative number.
  EXPECT_EQ(220, Fyra_p7_data(data.data(), 200, nullptr, 0));
  EXPECT_EQ(-1, Fyra_p7_data(data.data(), 200, out.data(), 219));
  ASSERT_EQ(220, Fyra_p7_data(data.data(), 200, out.data(), 220));
  EXPECT_EQ("3081d906092a864886f70d010701a081cb0481c8", fyratest::toHex(out.data(), 20));
  EXPECT_EQ(Bytes(200, 0x5a), Bytes(out.begin() + 20, out.end()));
  // In place: the data already behind the header.
  Bytes inPlace(220, 0x5a);
  ASSERT_EQ(220, Fyra_p7_data(inPlace.data() + 20, 200, inPlace.data(), 220));
  EXPECT_EQ(out, inPlace);
  // Empty data leaves out the content field altogether, so just the type remains: 2 + 11 octets.
  ASSERT_EQ(13, Fyra_p7_data(nullptr, 0, out.data(), 13));
  EXPECT_EQ("300b06092a864886f70d010701", fyratest::toHex(out.data(), 13));
  EXPECT_EQ(1, Fyra_p7_contentType(out.data(), 13));
  uint8_t* p = nullptr;
  // A message without content yields 0 octets and no error.
  EXPECT_EQ(0, Fyra_p7_extract(out.data(), 13, &p, 0, 0, 0));
}

TEST_F(X509OpensslTest, Pkcs7FromOpenssl) {
  ASSERT_TRUE(openssl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
                      "-pkeyopt dsa_paramgen_q_bits:160 -out dp.pem") &&
              openssl("genpkey -paramfile dp.pem -out dsa.pem"));
  ASSERT_TRUE(openssl("genrsa -out rsa.pem 1024"));
  std::ofstream(dir + "/msg.txt") << "hello";
  for (const std::string k : {"rsa", "dsa"}) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(openssl("req -x509 -new -sha1 -key " + k + ".pem -subj /CN=" + k +
                        " -days 3 -out " + k + ".crt"));
    // The content is embedded, its line ends are left alone and no signed attributes are added, so
    // the signature is over the five octets themselves.
    ASSERT_TRUE(openssl("cms -sign -md sha1 -nodetach -binary -noattr -in msg.txt -signer " + k +
                        ".crt -inkey " + k + ".pem -outform DER -out s.p7"))
        << text("out.log");
    Bytes der = read("s.p7");
    Fyra_obj t = 0;
    ASSERT_EQ(2, Fyra_p7(&t, ctx, der.data(), len(der)));
    owned.push_back(t);
    Fyra_obj certs[2] = {}, sis[2] = {};
    ASSERT_EQ(1, Fyra_token_certs(t, certs, 2));
    ASSERT_EQ(1, Fyra_token_signerInfos(t, sis, 2));
    auto* si = static_cast<Fyra_SignerInfo*>(Fyra_data(sis[0]));
    // The signer info was linked to the certificate carried in the same message.
    EXPECT_EQ(certs[0], si->signerCert);
    EXPECT_EQ(k == "rsa" ? 0x23 : (Fyra_SI_DSA | 3), si->algorithm);
    EXPECT_EQ(1, Fyra_p7_fields(t)->innerType);
    uint8_t* p = nullptr;
    // With a null pointer nothing is copied: p is set to the content. Selector 0x12 gives the bare
    // octets, while 2 gives the inner message with its own type and header.
    ASSERT_EQ(5, Fyra_p7_extract(der.data(), len(der), &p, 0, 0x12, 0));
    EXPECT_EQ(0, std::memcmp(p, "hello", 5));
    // Cleared again, because a pointer that is not null is taken as the place to copy to.
    p = nullptr;
    const int32_t inner = Fyra_p7_extract(der.data(), len(der), &p, 0, 2, 0);
    ASSERT_GT(inner, 5);
    EXPECT_EQ(1, Fyra_p7_contentType(p, inner));
    // The outer type is signed data, so asking for type 1, plain data, is refused.
    EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_p7_extract(der.data(), len(der), &p, 0, 1, 0));
    uint8_t copy[8];
    uint8_t* to = copy;
    EXPECT_EQ(5, Fyra_p7_extract(der.data(), len(der), &to, 8, 0x12, 0));
    // Room for 3 of 5 octets gives -2, the number lacking.
    EXPECT_EQ(-2, Fyra_p7_extract(der.data(), len(der), &to, 3, 0x12, 0));
    Fyra_obj cut = 0;
    EXPECT_LT(Fyra_p7(&cut, ctx, der.data(), len(der) - 1), 0);
    EXPECT_EQ(0u, cut);
  }
  // Certificates and a CRL without signers; a certificate twice is refused.
  ASSERT_TRUE(openssl("crl2pkcs7 -nocrl -certfile rsa.crt -certfile dsa.crt -outform DER -out c.p7"));
  Bytes two = read("c.p7");
  Fyra_obj t = 0;
  ASSERT_EQ(2, Fyra_p7(&t, ctx, two.data(), len(two)));
  EXPECT_EQ(2, Fyra_token_certs(t, nullptr, 0));
  Fyra_dispose(&t);
  ASSERT_TRUE(openssl("crl2pkcs7 -nocrl -certfile rsa.crt -certfile rsa.crt -outform DER -out d.p7"));
  Bytes dup = read("d.p7");
  // The second copy of the certificate fails the whole message, and the partly filled token is not
  // handed out.
  EXPECT_EQ(Fyra_ERR_DUPLICATE_CERT, Fyra_p7(&t, ctx, dup.data(), len(dup)));
  EXPECT_EQ(0u, t);
  // No input at all is not an error: the result is an empty token, and it has to be released like
  // any other.
  EXPECT_EQ(0, Fyra_p7(&t, ctx, nullptr, 0));
  EXPECT_EQ(0, Fyra_token_certs(t, nullptr, 0));
  Fyra_dispose(&t);
}

}  // namespace
