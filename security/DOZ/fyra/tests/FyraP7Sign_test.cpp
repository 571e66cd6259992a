// PKCS#7 signedData made and checked here: RSA and DSA signers with and
// without authenticated attributes, statuses for missing certificates,
// revoked serials and altered attributes, sizing, argument errors, and
// messages exchanged with the openssl command both ways.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "files.h"
#include "FyraAsn1.h"
#include "FyraDigest.h"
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
using fyratest::fromHex;

// DER lengths below 128 take one byte, up to 255 the prefix 81, and larger ones 82 with two bytes.
// A body of 200 bytes gives 81 c8 and one of 300 gives 82 01 2c. Two length bytes reach to 65535,
// which bounds the body.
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

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes name(const std::string& cn) {
  return tlv(0x30, tlv(0x31, tlv(0x30, cat({fromHex("0603550403"), tlv(0x13, Bytes(cn.begin(), cn.end()))}))));
}

int32_t len(const Bytes& b) { return static_cast<int32_t>(b.size()); }

const Bytes kHello = {'h', 'e', 'l', 'l', 'o'};
const Bytes kOidData = fromHex("06092a864886f70d010701");

// Authenticated attributes: contentType (of type number innerType) and
// messageDigest.
Bytes attributes(uint8_t innerType, const Bytes& digest) {
  Bytes type = kOidData;
  // The last byte of the identifier is the PKCS#7 type number, so 1 leaves data and 2 turns it
  // into signedData.
  type.back() = innerType;
  // The attributes carry the SET tag 31, the form over which PKCS#7 computes the signature.
  // contentType comes first because its shorter encoding sorts first, as DER asks of a SET OF. The
  // digest is stored as given, which lets a test put in a wrong one.
  return tlv(0x31, cat({tlv(0x30, cat({fromHex("06092a864886f70d010903"), tlv(0x31, type)})),
                        tlv(0x30, cat({fromHex("06092a864886f70d010904"), tlv(0x31, tlv(0x04, digest))}))}));
}

Bytes digest(int32_t code, const Bytes& data) {
  // 20 bytes hold either digest: MD5 returns 16 and SHA-1 returns 20, and the returned length
  // sizes the result. Any code other than MD5 takes the SHA-1 path.
  uint8_t out[20];
  const int32_t n = code == Fyra_DIGEST_MD5 ? Fyra_md5(0, data.data(), len(data), out)
                                            : Fyra_sha(0, data.data(), len(data), out);
  return Bytes(out, out + n);
}

// Holds the default context and the handles the tests create. Helpers pass new handles through
// keep, which makes the fixture their owner; a handle that was not kept, such as the token from
// Fyra_p7, is disposed by the test itself.
class P7SignTest : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0;
  std::vector<Fyra_obj> owned;
  void SetUp() override { ASSERT_EQ(0, Fyra_getDefaultContext(&ctx)); }
  void TearDown() override {
    // Objects go in reverse order of creation and the context last, as they were made from it.
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) Fyra_dispose(&*it);
    Fyra_dispose(&ctx);
  }
  Fyra_obj keep(Fyra_obj o) {
    owned.push_back(o);
    return o;
  }
  Fyra_obj rsaKey() {
    Fyra_obj k = 0;
    EXPECT_EQ(0, Fyra_rsaKeyGen(&k, ctx, 512, Fyra_RSA_PUB_EXP_FERMAT4));
    return keep(k);
  }
  Fyra_obj dsaKey() {
    Fyra_obj k = 0;
    EXPECT_EQ(0, Fyra_dsaKeyGen(&k, ctx, 0, 512));
    return keep(k);
  }
  // A certificate for subject's key with serial, signed by issuerKey.
  Fyra_obj makeCert(Fyra_obj subjectKey, Fyra_obj issuerKey, uint8_t serial) {
    uint8_t spki[1024];
    const int32_t n = Fyra_exportKey(subjectKey, Fyra_KEYFMT_SPKI, spki, sizeof spki);
    EXPECT_GT(n, 0);
    // The algorithm identifier inside the certificate must match the key that signs, so it follows
    // the issuer key and not the subject key. The DSA form has no parameters, while the RSA form
    // carries a NULL.
    const bool dsa = Fyra_getType(issuerKey) == Fyra_T_DSA_PRIVATE_KEY;
    const Bytes utc = fromHex("170d3236303130313030303030305a");
    // There is no version field, so this is a version 1 certificate. Issuer and subject names are
    // fixed to "ca" and "s", which leaves the serial as the only thing that tells signers apart:
    // use a different one for each certificate in a token. Serials below 0x80 stay positive in one
    // byte.
    const Bytes tbs = tlv(0x30, cat({tlv(0x02, {serial}),
                                     fromHex(dsa ? "300906072a8648ce380403" : "300d06092a864886f70d0101050500"),
                                     name("ca"), tlv(0x30, cat({utc, utc})), name("s"),
                                     Bytes(spki, spki + n)}));
    uint8_t out[2048];
    // The signed certificate is placed at the end of the buffer and the return value is the offset
    // where it starts, so it runs from out + start to the end of out.
    const int32_t start =
        Fyra_x509_sign(issuerKey, 0x23, 0, tbs.data(), len(tbs), out, sizeof out);
    EXPECT_GE(start, 0);
    Fyra_obj c = 0;
    EXPECT_EQ(0, Fyra_cert(&c, ctx, out + start, static_cast<int32_t>(sizeof out) - start));
    return keep(c);
  }
  Fyra_obj newToken() {
    Fyra_obj t = 0;
    EXPECT_EQ(0, Fyra__newToken(&t, ctx, Fyra_T_P7, sizeof(Fyra_P7Fields)));
    return keep(t);
  }
  // Adds cert, its private key and a signer info of algorithm to token.
  Fyra_obj addSigner(Fyra_obj token, Fyra_obj cert, Fyra_obj key, int32_t algorithm,
                     const Bytes& auth = {}) {
    // Each add returns 1 when the object was taken in. Signing needs all three: the certificate to
    // identify the signer, the key to sign with, and the signer info that joins them with an
    // algorithm.
    EXPECT_EQ(1, Fyra_token_addCert(token, cert));
    Fyra_obj entry = 0;
    EXPECT_EQ(1, Fyra_token_addKey(&entry, token, key));
    Fyra_obj si = 0;
    // Issuer and serial are left null because the certificate passed first supplies them; the test
    // with a lone signer info below gives them explicitly. The attributes need no length argument,
    // as their DER header states it.
    EXPECT_EQ(0, Fyra_signerInfo_params(&si, cert, 0, algorithm, nullptr, nullptr, 0,
                                        auth.empty() ? nullptr : auth.data(), nullptr));
    EXPECT_EQ(1, Fyra_token_addSignerInfo(token, si));
    return keep(si);
  }
  Bytes sign(Fyra_obj token, const Bytes& content, int32_t flags = 0x10) {
    const uint8_t* c = content.empty() ? nullptr : content.data();
    // The first call has no output buffer and only returns the size needed. The default flag 0x10
    // marks the content as raw bytes to be wrapped as data; with 0 the content must already be a
    // ContentInfo.
    const int32_t n = Fyra_p7_sign(token, c, len(content), nullptr, 0, flags);
    EXPECT_GT(n, 0);
    if (n <= 0) return {};
    Bytes out(static_cast<size_t>(n));
    const int32_t m = Fyra_p7_sign(token, c, len(content), out.data(), n, flags);
    EXPECT_GT(m, 0);
    // The size from the first call is an upper bound. A DSA signature consists of two INTEGERs
    // whose encoded lengths vary from one signing to the next, so the second call may write less.
    EXPECT_LE(m, n);
    out.resize(static_cast<size_t>(m > 0 ? m : 0));
    return out;
  }
  // The verify count and the statuses of the message's signer infos.
  int32_t verify(const Bytes& der, std::vector<int32_t>* statuses = nullptr,
                 Fyra_obj extra = 0) {
    Fyra_obj t = 0;
    const int32_t r = Fyra_p7_verify(ctx, der.data(), len(der), extra, &t);
    if (statuses != nullptr) {
      statuses->clear();
      Fyra_obj sis[4] = {};
      // The statuses are read before the token is disposed. The loop also stops at 4, so a count
      // above the array size cannot lead past its end.
      const int32_t n = Fyra_token_signerInfos(t, sis, 4);
      for (int32_t i = 0; i < n && i < 4; ++i) statuses->push_back(Fyra_signerInfo_status(sis[i]));
    }
    Fyra_dispose(&t);
    return r;
  }
};

// Every signer form signs and verifies; the content comes back out, and a
// changed content byte makes the signature fail.
TEST_F(P7SignTest, SignedDataVerifiesAndDetectsChanges) {
  Fyra_obj rsa = rsaKey(), dsa = dsaKey();
  struct Case {
    bool useDsa;
    int32_t algorithm;
    bool withAttributes;
  } cases[] = {
      {false, 0x23, false}, {false, 0x22, false}, {false, 0x23, true},
      {false, 0x22, true},  {true, Fyra_SI_DSA | 3, false}, {true, Fyra_SI_DSA | 3, true},
  };
  uint8_t serial = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.algorithm << " attributes " << k.withAttributes);
    Fyra_obj key = k.useDsa ? dsa : rsa;
    Fyra_obj token = newToken();
    // The low three bits of the algorithm give the digest code, so 0x23 yields 3 and 0x22 yields
    // 2. The messageDigest attribute has to use the same digest as the signer.
    const int32_t code = k.algorithm & 7;
    const Bytes auth = k.withAttributes ? attributes(1, digest(code, kHello)) : Bytes{};
    // The key signs its own certificate, and the serial moves on with each case.
    addSigner(token, makeCert(key, key, serial++), key, k.algorithm, auth);
    const Bytes der = sign(token, kHello);
    ASSERT_FALSE(der.empty());
    std::vector<int32_t> st;
    EXPECT_EQ(1, verify(der, &st));
    EXPECT_EQ(std::vector<int32_t>{1}, st);
    uint8_t* p = nullptr;
    ASSERT_EQ(5, Fyra_p7_extract(der.data(), len(der), &p, 0, 0x12, 0));
    EXPECT_EQ(0, std::memcmp(p, "hello", 5));
    // The signer info carries the algorithms a peer expects.
    Fyra_obj t = 0;
    // The return value is the type number of the message, 2 for signedData, and not a zero for
    // success.
    ASSERT_EQ(2, Fyra_p7(&t, ctx, der.data(), len(der)));
    Fyra_obj si = 0;
    ASSERT_EQ(1, Fyra_token_signerInfos(t, &si, 1));
    EXPECT_EQ(k.useDsa ? (Fyra_SI_DSA | 3) : k.algorithm,
              static_cast<Fyra_SignerInfo*>(Fyra_data(si))->algorithm);
    Fyra_dispose(&t);

    Bytes changed = der;
    // Building the string from iterators keeps zero bytes, so the search covers the whole message.
    // Swapping one letter leaves all lengths valid, which makes this a failed check with status 0
    // and not a decoding error.
    const size_t at = std::string(changed.begin(), changed.end()).find("hello");
    ASSERT_NE(std::string::npos, at);
    changed[at] = 'j';
    EXPECT_EQ(0, verify(changed, &st));
    EXPECT_EQ(std::vector<int32_t>{0}, st);
  }
}

// Signers with their own digests: the digestAlgorithms SET lists MD5 before
// SHA-1; a signer whose certificate the message lacks is NOT_FOUND and the
// other still counts.
TEST_F(P7SignTest, TwoSignersAndAMissingCertificate) {
  Fyra_obj a = rsaKey(), b = rsaKey();
  Fyra_obj token = newToken();
  // The SHA-1 signer is added first, so the order of the digest list checked below does not simply
  // follow the signers.
  addSigner(token, makeCert(a, a, 0x41), a, 0x23);
  addSigner(token, makeCert(b, b, 0x42), b, 0x22);
  const Bytes der = sign(token, kHello);
  EXPECT_EQ(2, verify(der));
  const std::string s(der.begin(), der.end());
  const std::string sets = fyratest::toHex(der);
  // The SET header 31 19 covers 25 bytes: 14 for the MD5 entry and 11 for the SHA-1 entry, each
  // with NULL parameters.
  const std::string expected = "3119300c06082a864886f70d02050500300906052b0e03021a0500";
  EXPECT_NE(std::string::npos, sets.find(expected));
  // The second signer info names serial 0x42 last in the message.
  Bytes other = der;
  // The bytes 02 01 42 also occur as the serial in the embedded certificate, which comes earlier,
  // so the search runs from the end. Changing the certificate instead would not test the lookup
  // from the signer info.
  const size_t at = s.rfind(std::string("\x02\x01\x42", 3));
  ASSERT_NE(std::string::npos, at);
  other[at + 2] = 0x43;
  std::vector<int32_t> st;
  EXPECT_EQ(1, verify(other, &st));
  EXPECT_EQ((std::vector<int32_t>{1, Fyra_ERR_NOT_FOUND}), st);
}

// Attributes: a wrong messageDigest gives 0, a contentType other than the
// inner content's UNKNOWN_ALGORITHM; attributes that cannot be read are
// refused when signing.
TEST_F(P7SignTest, AuthenticatedAttributeChecks) {
  Fyra_obj key = rsaKey();
  // The rows are a correct digest, the digest of other content, a contentType of signedData around
  // data, and a well-formed set that holds neither contentType nor messageDigest.
  struct Case {
    Bytes auth;
    int32_t status;
  } cases[] = {
      {attributes(1, digest(3, kHello)), 1},
      {attributes(1, digest(3, Bytes{'j', 'e', 'l', 'l', 'o'})), 0},
      {attributes(2, digest(3, kHello)), Fyra_ERR_UNKNOWN_ALGORITHM},
      {tlv(0x31, tlv(0x30, cat({fromHex("06092a864886f70d010905"), tlv(0x31, fromHex("0500"))}))), 0},
  };
  uint8_t serial = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(fyratest::toHex(k.auth));
    Fyra_obj token = newToken();
    addSigner(token, makeCert(key, key, serial++), key, 0x23, k.auth);
    std::vector<int32_t> st;
    // The attributes are signed as they stand, so a bad row still yields a message. The fault
    // shows in the signer's status, while the return value just counts good signers and stays 0
    // even when a status is negative.
    EXPECT_EQ(k.status > 0 ? 1 : 0, verify(sign(token, kHello), &st));
    EXPECT_EQ(std::vector<int32_t>{k.status}, st);
  }
}

// A CRL of the signer's issuer listing its serial: REVOKED whether it comes
// with the message or from the extra token; a CRL of another issuer is not
// consulted.
TEST_F(P7SignTest, RevokedSigners) {
  Fyra_obj key = rsaKey();
  auto makeCrl = [&](const std::string& issuer, uint8_t serial) {
    const Bytes utc = fromHex("170d3236303130313030303030305a");
    // The list has no version field. It revokes two serials, first 1 and then the wanted one, so a
    // lookup has to go past the first entry to find it.
    const Bytes tbs = tlv(0x30, cat({fromHex("300d06092a864886f70d0101050500"), name(issuer), utc, utc,
                                     tlv(0x30, cat({tlv(0x30, cat({fromHex("020101"), utc})),
                                                    tlv(0x30, cat({tlv(0x02, {serial}), utc}))}))}));
    uint8_t out[1024];
    const int32_t start = Fyra_x509_sign(key, 0x23, 0, tbs.data(), len(tbs), out, sizeof out);
    EXPECT_GE(start, 0);
    Fyra_obj c = 0;
    EXPECT_EQ(0, Fyra_crl(&c, ctx, out + start, static_cast<int32_t>(sizeof out) - start));
    return keep(c);
  };
  Fyra_obj token = newToken();
  addSigner(token, makeCert(key, key, 7), key, 0x23);
  // Signed before any CRL is added to the token, so this message carries none and the outcome
  // depends on the extra token alone.
  const Bytes clean = sign(token, kHello);
  Fyra_obj extra = newToken();
  // One list has the right serial under another issuer, the other the right issuer with serial 8.
  // Neither matches issuer "ca" with serial 7, so the signer still counts.
  ASSERT_EQ(1, Fyra_token_addCrl(extra, makeCrl("other", 7)));
  ASSERT_EQ(1, Fyra_token_addCrl(extra, makeCrl("ca", 8)));
  EXPECT_EQ(1, verify(clean, nullptr, extra));
  Fyra_obj revoking = newToken();
  ASSERT_EQ(1, Fyra_token_addCrl(revoking, makeCrl("ca", 7)));
  std::vector<int32_t> st;
  // The signature itself is intact, yet a revoked signer is left out of the count.
  EXPECT_EQ(0, verify(clean, &st, revoking));
  EXPECT_EQ(std::vector<int32_t>{Fyra_ERR_REVOKED}, st);
  // The same CRL carried by the message.
  ASSERT_EQ(1, Fyra_token_addCrl(token, makeCrl("ca", 7)));
  // Signing again picks up the CRL now held by the token and embeds it, so no extra token is
  // needed for the verification.
  const Bytes carried = sign(token, kHello);
  EXPECT_EQ(0, verify(carried, &st));
  EXPECT_EQ(std::vector<int32_t>{Fyra_ERR_REVOKED}, st);
  Fyra_obj t = 0;
  ASSERT_EQ(2, Fyra_p7(&t, ctx, carried.data(), len(carried)));
  // With a null array and size 0 the call just reports how many CRLs there are.
  EXPECT_EQ(1, Fyra_token_crls(t, nullptr, 0));
  Fyra_dispose(&t);
}

// Embedded ContentInfos, detached content, sizing and the argument errors.
TEST_F(P7SignTest, ContentFormsSizesAndErrors) {
  Fyra_obj key = rsaKey();
  Fyra_obj token = newToken();
  addSigner(token, makeCert(key, key, 3), key, 0x23);
  // A data ContentInfo embedded as it is verifies over its inner octets.
  Bytes info(static_cast<size_t>(Fyra_p7_data(kHello.data(), 5, nullptr, 0)));
  ASSERT_EQ(len(info), Fyra_p7_data(kHello.data(), 5, info.data(), len(info)));
  // Flag 0 takes info as a finished ContentInfo. The signature covers the five inner bytes, not
  // the wrapper, so the result is as long as the one made from raw "hello"; RSA signatures have a
  // fixed length, which makes the sizes comparable.
  const Bytes embedded = sign(token, info, 0);
  EXPECT_EQ(1, verify(embedded));
  EXPECT_EQ(sign(token, kHello).size(), embedded.size());
  uint8_t* p = nullptr;
  ASSERT_EQ(5, Fyra_p7_extract(embedded.data(), len(embedded), &p, 0, 0x12, 0));
  // Detached: the digest of no content.
  const Bytes detached = sign(token, {});
  // With no content the signature is made and checked over an empty digest input, so it verifies,
  // and extraction below returns length 0.
  EXPECT_EQ(1, verify(detached));
  p = nullptr;
  EXPECT_EQ(0, Fyra_p7_extract(detached.data(), len(detached), &p, 0, 0x12, 0));

  const int32_t n = Fyra_p7_sign(token, kHello.data(), 5, nullptr, 0, 0x10);
  Bytes out(static_cast<size_t>(n) + 8, 0xEE);
  // A buffer that is too small returns the shortfall as a negative number: size n - 3 gives -3.
  EXPECT_EQ(-3, Fyra_p7_sign(token, kHello.data(), 5, out.data(), n - 3, 0x10));
  EXPECT_EQ(n, Fyra_p7_sign(token, kHello.data(), 5, out.data(), n + 8, 0x10));
  // The buffer has eight spare bytes of EE. The output starts at the front and ends at n, so the
  // byte right after it must be unchanged even though the stated size allowed more.
  EXPECT_EQ(0xEE, out[static_cast<size_t>(n)]);
  // The rows are a null buffer with a nonzero size, a negative size, a flag value that is not
  // accepted, null content with a length, and raw bytes under flag 0. The last fails as encoding
  // because 'h' is 68, not the SEQUENCE tag 30.
  struct Bad {
    uint8_t* out;
    int32_t size, flags;
    const uint8_t* content;
    int32_t contentLen;
    int32_t result;
  } bad[] = {
      {nullptr, 4, 0x10, kHello.data(), 5, Fyra_ERR_BAD_ARGUMENT},
      {out.data(), -1, 0x10, kHello.data(), 5, Fyra_ERR_BAD_ARGUMENT},
      {nullptr, 0, 0x30, kHello.data(), 5, Fyra_ERR_BAD_ARGUMENT},
      {nullptr, 0, 0x10, nullptr, 5, Fyra_ERR_BAD_ARGUMENT},
      {nullptr, 0, 0, kHello.data(), 5, Fyra_ERR_BAD_ENCODING},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(b.result, Fyra_p7_sign(token, b.content, b.contentLen, b.out, b.size, b.flags))
        << b.size << " " << b.flags;
  }
  // A token without signer infos has nothing to sign with, and the context in the next call is no
  // token at all.
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_p7_sign(newToken(), kHello.data(), 5, nullptr, 0, 0x10));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_p7_sign(ctx, kHello.data(), 5, nullptr, 0, 0x10));

  // A signer info with a key but no certificate, then with the certificate
  // supplied by the token.
  Fyra_obj lone = newToken();
  // The pointer reaches into the certificate object, which stays alive because makeCert hands it
  // to the fixture.
  const Fyra_Cert* c = static_cast<Fyra_Cert*>(Fyra_data(makeCert(key, key, 4)));
  Fyra_obj si = 0;
  // Here the signer info gets the key directly, with issuer and serial taken from the
  // certificate's fields, so the token needs no key entry of its own.
  ASSERT_EQ(0, Fyra_signerInfo_params(&si, ctx, key, 0x23, c->issuer, c->serial, c->serialLen,
                                      nullptr, nullptr));
  keep(si);
  ASSERT_EQ(1, Fyra_token_addSignerInfo(lone, si));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_p7_sign(lone, kHello.data(), 5, nullptr, 0, 0x10));
  // The certificate was kept just before the signer info, so it is the last but one in owned.
  // Another keep between those two, or after them, would make this index pick the wrong object.
  ASSERT_EQ(1, Fyra_token_addCert(lone, owned[owned.size() - 2]));
  EXPECT_EQ(1, verify(sign(lone, kHello)));
  // Digests beyond MD5 and SHA-1 have no digestAlgorithms entry.
  Fyra_obj sha256 = newToken();
  // The signer info accepts algorithm 0x24; the refusal comes when the message is built.
  addSigner(sha256, makeCert(key, key, 5), key, 0x24);
  EXPECT_EQ(Fyra_ERR_BAD_FORMAT, Fyra_p7_sign(sha256, kHello.data(), 5, nullptr, 0, 0x10));

  // Verification errors; a caller's slot keeps a token of another type.
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_p7_verify(ctx, embedded.data(), 0, 0, nullptr));
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_p7_verify(ctx, nullptr, 5, 0, nullptr));
  Fyra_obj kept = 0;
  // A plain data message is the wrong type for verification, but the parsed token is still stored
  // in the slot and the caller must dispose it. With a null slot, as below, the result is the
  // same.
  EXPECT_EQ(Fyra_ERR_CONTENT_TYPE, Fyra_p7_verify(ctx, info.data(), len(info), 0, &kept));
  EXPECT_EQ(Fyra_T_P7, Fyra_getType(kept));
  Fyra_dispose(&kept);
  EXPECT_EQ(Fyra_ERR_CONTENT_TYPE, Fyra_p7_verify(ctx, info.data(), len(info), 0, nullptr));
  EXPECT_LT(Fyra_p7_verify(ctx, embedded.data(), len(embedded) - 1, 0, nullptr), 0);
  // The extra argument must be a token or 0, so passing the context is refused although the
  // message is good.
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_p7_verify(ctx, embedded.data(), len(embedded), ctx, nullptr));
}

// The openssl command both ways; skipped when it is absent.
class P7OpensslTest : public P7SignTest {
 protected:
  std::string dir;
  void SetUp() override {
    // The base set-up runs first because TearDown also runs after a skip and disposes the context.
    // A skip leaves dir empty, which tells TearDown that there is no directory to remove.
    P7SignTest::SetUp();
    if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/fyra_p7_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    P7SignTest::TearDown();
  }
  bool openssl(const std::string& args) const {
    // The command runs inside the temporary directory, so arguments use bare file names. Each call
    // overwrites out.log, which therefore holds the output of the latest command only. True means
    // that both cd and openssl exited with 0.
    return std::system(("cd '" + dir + "' && openssl " + args + " > out.log 2>&1").c_str()) == 0;
  }
  std::string text(const std::string& name) const { return fyratest::readFile(dir + "/" + name); }
  Bytes read(const std::string& name) const {
    const std::string s = text(name);
    return Bytes(s.begin(), s.end());
  }
  void write(const std::string& name, const Bytes& b) const {
    qel::testsupport::writeFile(dir + "/" + name, b);
  }
};

TEST_F(P7OpensslTest, SignedDataBothWays) {
  // DSA takes two steps, parameters first and then a key made from them. The 160-bit q matches the
  // 20 bytes of a SHA-1 digest.
  ASSERT_TRUE(openssl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
                      "-pkeyopt dsa_paramgen_q_bits:160 -out dp.pem") &&
              openssl("genpkey -paramfile dp.pem -out dsa.pem"));
  ASSERT_TRUE(openssl("genrsa -out rsa.pem 1024"));
  write("msg.txt", kHello);
  for (const std::string k : {"rsa", "dsa"}) {
    SCOPED_TRACE(k);
    // The certificate is self-signed, so the same file can serve as signer certificate and as the
    // trust anchor for -CAfile.
    ASSERT_TRUE(openssl("req -x509 -new -sha1 -key " + k + ".pem -subj /CN=" + k +
                        " -days 3 -outform DER -out " + k + ".der"));
    ASSERT_TRUE(openssl("x509 -inform DER -in " + k + ".der -out " + k + ".crt"));
    // Fyra_importKey is given unencrypted PKCS#8 in DER, so the PEM key is converted first. key.p8
    // is overwritten for each key type.
    ASSERT_TRUE(openssl("pkcs8 -topk8 -nocrypt -in " + k + ".pem -outform DER -out key.p8"));
    Bytes p8 = read("key.p8");
    const Bytes certDer = read(k + ".der");
    Fyra_obj key = 0;
    ASSERT_EQ(0, Fyra_importKey(&key, ctx, Fyra_KEYFMT_PKCS8, p8.data(), len(p8)));
    keep(key);
    // Level 0 lets OpenSSL accept 1024-bit keys and SHA-1, which its stricter security levels turn
    // down.
    const std::string verifyArgs = "cms -verify -inform DER -auth_level 0 -CAfile " + k + ".crt";

    // Ours, with and without attributes, verify with openssl; a changed
    // content byte is refused.
    for (bool withAttributes : {false, true}) {
      SCOPED_TRACE(withAttributes);
      // The certificate is the one openssl issued, because its verification has to build a chain
      // to the file given as -CAfile.
      Fyra_obj token = newToken(), cert = 0;
      ASSERT_EQ(0, Fyra_cert(&cert, ctx, certDer.data(), len(certDer)));
      keep(cert);
      const int32_t algorithm = k == "rsa" ? 0x23 : (Fyra_SI_DSA | 3);
      addSigner(token, cert, key, algorithm,
                withAttributes ? attributes(1, digest(3, kHello)) : Bytes{});
      const Bytes ours = sign(token, kHello);
      write("ours.p7", ours);
      EXPECT_TRUE(openssl(verifyArgs + " -in ours.p7 -out got.txt")) << text("out.log");
      EXPECT_EQ("hello", text("got.txt"));
      Bytes changed = ours;
      // The replacement keeps the length, so openssl meets a well-formed message whose digest no
      // longer fits.
      changed[std::string(ours.begin(), ours.end()).find("hello")] = 'j';
      write("changed.p7", changed);
      EXPECT_FALSE(openssl(verifyArgs + " -in changed.p7 -out got.txt"));
    }

    // Theirs, with and without attributes, verify here.
    for (const std::string attr : {"-noattr", ""}) {
      SCOPED_TRACE(attr);
      // -nodetach embeds the content, so the message can be checked alone and "hello" can be found
      // in it; -binary stops the conversion of line ends. Without -noattr openssl adds signed
      // attributes of its own, which exercises the attribute checks on foreign input.
      ASSERT_TRUE(openssl("cms -sign -md sha1 -nodetach -binary " + attr + " -in msg.txt -signer " +
                          k + ".crt -inkey " + k + ".pem -outform DER -out theirs.p7"))
          << text("out.log");
      const Bytes theirs = read("theirs.p7");
      std::vector<int32_t> st;
      EXPECT_EQ(1, verify(theirs, &st));
      EXPECT_EQ(std::vector<int32_t>{1}, st);
      Bytes changed = theirs;
      changed[std::string(theirs.begin(), theirs.end()).find("hello")] = 'j';
      // The certificate travels inside the message, so the signer is still found and the changed
      // content gives status 0 and not NOT_FOUND.
      EXPECT_EQ(0, verify(changed, &st));
      EXPECT_EQ(std::vector<int32_t>{0}, st);
    }
  }
}

}  // namespace
