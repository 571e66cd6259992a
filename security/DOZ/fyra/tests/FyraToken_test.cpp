// Tokens: members linked to each other as they arrive in either order,
// growth, duplicates, membership, deletion and release.
#include <gtest/gtest.h>

#include <dirent.h>
#include <initializer_list>
#include <string>
#include <vector>

#include "FyraKeys.h"
#include "FyraObject.h"
#include "FyraRsa.h"
#include "FyraToken.h"
#include "FyraX509.h"
#include "VectorFiles.h"

namespace {

using fyratest::Bytes;

// Only the CRL part below needs this directory, and it is left out when the directory cannot be
// opened.
const std::string kPkits = "/usr/lib/python3/dist-packages/cryptography_vectors/x509/PKITS_data/";

// DER element with the shortest length form: one octet below 128, 0x81 up to 255, 0x82 with two
// octets above. A body of 300 octets gets 82 01 2c. Bodies must stay below 65536 octets, as no
// longer form is written.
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

// Every test gets the default context and an empty PKCS#7 token. Certificates, keys and other
// objects made by a test go into owned; key entries and blobs created by the token do not, since
// they go when the token does.
class TokenTest : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0, token = 0;
  std::vector<Fyra_obj> owned;
  void SetUp() override {
    ASSERT_EQ(0, Fyra_getDefaultContext(&ctx));
    ASSERT_EQ(0, Fyra__newToken(&token, ctx, Fyra_T_P7, 0));
  }
  void TearDown() override {
    // The token goes first, while its members still exist, then the members, and the context they
    // were made in comes last.
    Fyra_dispose(&token);
    for (auto& o : owned) Fyra_dispose(&o);
    Fyra_dispose(&ctx);
  }
  Fyra_obj rsaKey() {
    Fyra_obj k = 0;
    EXPECT_EQ(0, Fyra_rsaKeyGen(&k, ctx, 512, Fyra_RSA_PUB_EXP_FERMAT4));
    owned.push_back(k);
    return k;
  }
  // A certificate for subject's key, signed by issuerKey.
  Fyra_obj makeCert(Fyra_obj subjectKey, const std::string& subject, Fyra_obj issuerKey,
                    const std::string& issuer, uint8_t serial) {
    auto name = [](const std::string& cn) {
      return tlv(0x30, tlv(0x31, tlv(0x30, cat({fyratest::fromHex("0603550403"),
                                                tlv(0x13, Bytes(cn.begin(), cn.end()))}))));
    };
    uint8_t spki[1024];
    const int32_t n = Fyra_exportKey(subjectKey, Fyra_KEYFMT_SPKI, spki, sizeof spki);
    EXPECT_GT(n, 0);
    // UTCTime 260101000000Z, used for both ends of the validity, as these tests do not look at the
    // dates.
    const Bytes utc = fyratest::fromHex("170d3236303130313030303030305a");
    // No version field, so this is a version 1 certificate. The algorithm written here is SHA-1
    // with RSA and has to agree with the mode 0x23 used for signing. The serial is one octet and
    // should stay below 0x80 to be positive.
    const Bytes tbs = tlv(0x30, cat({tlv(0x02, {serial}), fyratest::fromHex("300d06092a864886f70d0101050500"),
                                     name(issuer), tlv(0x30, cat({utc, utc})), name(subject),
                                     Bytes(spki, spki + n)}));
    // The signer fills the buffer from its end and returns the offset where the encoding starts,
    // so the certificate runs from out + start to the end of out.
    uint8_t out[2048];
    const int32_t start = Fyra_x509_sign(issuerKey, 0x23, 0, tbs.data(),
                                         static_cast<int32_t>(tbs.size()), out, sizeof out);
    EXPECT_GE(start, 0);
    Fyra_obj c = 0;
    EXPECT_EQ(0, Fyra_cert(&c, ctx, out + start, static_cast<int32_t>(sizeof out) - start));
    owned.push_back(c);
    return c;
  }
};

// Both orders are tried with fresh certificates each round, so that a signer link made in the
// first round cannot satisfy the second.
TEST_F(TokenTest, IssuersLinkInEitherOrder) {
  Fyra_obj caKey = rsaKey(), eeKey = rsaKey();
  for (bool issuerFirst : {false, true}) {
    SCOPED_TRACE(issuerFirst);
    Fyra_obj t = 0;
    ASSERT_EQ(0, Fyra__newToken(&t, ctx, Fyra_T_P12, 16));
    Fyra_obj ca = makeCert(caKey, "ca", caKey, "ca", 1);
    Fyra_obj ee = makeCert(eeKey, "ee", caKey, "ca", 2);
    if (issuerFirst) {
      EXPECT_EQ(1, Fyra_token_addCert(t, ca));
    }
    EXPECT_EQ(1, Fyra_token_addCert(t, ee));
    if (!issuerFirst) {
      EXPECT_EQ(1, Fyra_token_addCert(t, ca));
    }
    EXPECT_EQ(ca, Fyra_cert_signer(ee));
    // The CA certificate is self-signed and is linked to itself.
    EXPECT_EQ(ca, Fyra_cert_signer(ca));
    EXPECT_EQ(t, Fyra_inToken(ee));
    // A certificate belongs to one token at a time; it has to leave the first before another takes
    // it.
    EXPECT_EQ(Fyra_ERR_TOKEN_MEMBERSHIP, Fyra_token_addCert(token, ee));
    Fyra_dispose(&t);
    EXPECT_EQ(0u, Fyra_inToken(ee));
    EXPECT_EQ(ca, Fyra_cert_signer(ee));  // kept after the token went
  }
}

TEST_F(TokenTest, ListsGrowAndDuplicatesAreRefused) {
  Fyra_obj key = rsaKey();
  for (int i = 0; i < 100; ++i) {
    Fyra_obj c = makeCert(key, "s", key, "s", static_cast<uint8_t>(i + 1));
    ASSERT_EQ(1, Fyra_token_addCert(token, c));
  }
  EXPECT_EQ(100, Fyra_token_certs(token, nullptr, 0));
  Fyra_obj first[3] = {};
  // The total is returned even when the array has room for fewer, and only the first three handles
  // are stored.
  EXPECT_EQ(100, Fyra_token_certs(token, first, 3));
  // owned[0] is the key, so owned[1] is the first certificate added: the list keeps the order of
  // arrival.
  EXPECT_EQ(owned[1], first[0]);
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_token_certs(token, nullptr, 1));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_token_certs(ctx, nullptr, 0));
  // The same DER in a second object.
  Fyra_obj again = 0;
  // A length of -1 takes the size from the DER header. The copy differs in its handle only, so the
  // refusal below rests on the content.
  ASSERT_EQ(0, Fyra_cert(&again, ctx, Fyra_cert_encoding(owned[1]), -1));
  owned.push_back(again);
  EXPECT_EQ(Fyra_ERR_DUPLICATE_CERT, Fyra_token_addCert(token, again));
}

// A key either joins a certificate in the token (result 1, the slot holds the certificate) or gets
// an entry of its own (result 0, the slot holds the entry). Two different errors tell where a
// duplicate was found.
TEST_F(TokenTest, KeysMeetTheirCertificates) {
  Fyra_obj key = rsaKey(), other = rsaKey();
  Fyra_obj c = makeCert(key, "k", key, "k", 1);
  ASSERT_EQ(1, Fyra_token_addCert(token, c));
  Fyra_obj slot = 0;
  EXPECT_EQ(1, Fyra_token_addKey(&slot, token, key));
  EXPECT_EQ(c, slot);
  EXPECT_EQ(key, Fyra_cert_subjectPrivateKey(c));
  slot = 0;
  EXPECT_EQ(Fyra_ERR_DUPLICATE_CERT, Fyra_token_addKey(&slot, token, key));
  // A key first, its certificate later: the entry goes away.
  EXPECT_EQ(0, Fyra_token_addKey(&slot, token, other));
  EXPECT_EQ(Fyra_T_TOKEN_KEY, Fyra_getType(slot));
  EXPECT_EQ(token, Fyra_inToken(slot));
  // The handle is kept to show further down that the entry is gone once the certificate has taken
  // the key over.
  Fyra_obj entry = slot;
  slot = 0;
  EXPECT_EQ(Fyra_ERR_DUPLICATE, Fyra_token_addKey(&slot, token, other));
  EXPECT_EQ(1, Fyra_token_keys(token, nullptr, 0));
  Fyra_obj oc = makeCert(other, "o", other, "o", 2);
  // A key entry stands for its key; the certificate then holds it already
  // and the entry is dropped when the certificate arrives.
  EXPECT_EQ(0, Fyra_cert_matchingKey(c, entry));
  // A match does more than answer: it also hands the private key to the certificate, before that
  // certificate is in the token.
  EXPECT_EQ(1, Fyra_cert_matchingKey(oc, entry));
  ASSERT_EQ(1, Fyra_token_addCert(token, oc));
  EXPECT_EQ(other, Fyra_cert_subjectPrivateKey(oc));
  EXPECT_EQ(0, Fyra_token_keys(token, nullptr, 0));
  // The type of a released handle reads as -1.
  EXPECT_EQ(-1, Fyra_getType(entry));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_token_addKey(&slot, token, c));
}

TEST_F(TokenTest, SignerInfosCrlsAndBlobs) {
  Fyra_obj key = rsaKey();
  Fyra_obj c = makeCert(key, "k", key, "k", 7);
  Fyra_obj si = 0;
  // With null issuer and serial, both are taken from the certificate.
  ASSERT_EQ(0, Fyra_signerInfo_params(&si, c, 0, 0x23, nullptr, nullptr, 0, nullptr, nullptr));
  owned.push_back(si);
  auto* s = static_cast<Fyra_SignerInfo*>(Fyra_data(si));
  EXPECT_EQ(1, Fyra_token_addSignerInfo(token, si));
  // Although built from c, the signer info has no signer certificate here: after joining, the link
  // is limited to certificates of the token. Adding c sets it, deleting c clears it again.
  EXPECT_EQ(0u, s->signerCert);
  EXPECT_EQ(1, Fyra_token_addCert(token, c));
  EXPECT_EQ(c, s->signerCert);
  // Signer infos, and CRLs below, are listed by the token but do not report it as their owner,
  // unlike certificates, key entries and blobs.
  EXPECT_EQ(0u, Fyra_inToken(si));
  EXPECT_EQ(0, Fyra_token_delete(token, c));
  EXPECT_EQ(0u, s->signerCert);
  EXPECT_EQ(Fyra_ERR_TOKEN_MEMBERSHIP, Fyra_token_delete(token, c));
  EXPECT_EQ(0, Fyra_token_certs(token, nullptr, 0));

  const std::string crls = kPkits + "crls/";
  if (DIR* d = opendir(crls.c_str())) {
    closedir(d);
    const std::string der = fyratest::readFile(crls + "TrustAnchorRootCRL.crl");
    Fyra_obj a = 0, b = 0;
    ASSERT_EQ(0, Fyra_crl(&a, ctx, reinterpret_cast<const uint8_t*>(der.data()),
                          static_cast<int32_t>(der.size())));
    ASSERT_EQ(0, Fyra_crl(&b, ctx, reinterpret_cast<const uint8_t*>(der.data()),
                          static_cast<int32_t>(der.size())));
    owned.push_back(a);
    owned.push_back(b);
    EXPECT_EQ(1, Fyra_token_addCrl(token, a));
    // The same object twice is a membership error; a second object with the same content is a
    // duplicate.
    EXPECT_EQ(Fyra_ERR_TOKEN_MEMBERSHIP, Fyra_token_addCrl(token, a));
    EXPECT_EQ(Fyra_ERR_DUPLICATE_CRL, Fyra_token_addCrl(token, b));
    EXPECT_EQ(0u, Fyra_inToken(a));
    EXPECT_EQ(1, Fyra_token_crls(token, nullptr, 0));
  }

  const uint8_t type[] = {6, 1, 42}, value[] = {1, 2, 3, 4};
  Fyra_obj blob = 0;
  ASSERT_EQ(0, Fyra_token_addBlob(&blob, token, type, 3, value, 4));
  auto* b = static_cast<Fyra_TokenBlob*>(Fyra_data(blob));
  EXPECT_EQ(4, b->dataLen);
  EXPECT_EQ(4, b->data[3]);
  EXPECT_EQ(42, b->type[2]);
  EXPECT_EQ(token, Fyra_inToken(blob));
  // The slot still holds the first blob, so the call is refused and the token keeps a single blob.
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_token_addBlob(&blob, token, type, 3, value, 4));
  EXPECT_EQ(1, Fyra_token_blobs(token, nullptr, 0));
  EXPECT_EQ(0, Fyra_token_delete(token, blob));
  EXPECT_EQ(0, Fyra_token_blobs(token, nullptr, 0));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_token_delete(token, ctx));
}

// Labels live on certificates, key entries and blobs only; setting one again
// replaces (and frees) the old copy, and the members free theirs when they go.
TEST_F(TokenTest, LabelsAndBlobFields) {
  Fyra_obj key = rsaKey(), other = rsaKey();
  Fyra_obj c = makeCert(key, "k", key, "k", 3);
  Fyra_obj entry = 0, blob = 0;
  ASSERT_EQ(0, Fyra_token_addKey(&entry, token, other));
  const uint8_t type[] = {0x2a, 0x03}, value[] = {9, 8, 7};
  ASSERT_EQ(0, Fyra_token_addBlob(&blob, token, type, 2, value, 3));
  for (Fyra_obj o : {c, entry, blob}) {
    EXPECT_EQ(nullptr, Fyra_label_utf8(o));
    // The address of the label exists before any label is set; what is stored there is still null.
    ASSERT_NE(nullptr, Fyra__label_address(o));
    EXPECT_EQ(0, Fyra_setLabel_utf8(o, "first"));
    std::string text = "zw\xc3\xb6lf";
    EXPECT_EQ(0, Fyra_setLabel_utf8(o, text.c_str()));
    text[0] = 'X';  // the label is a copy
    EXPECT_STREQ("zw\xc3\xb6lf", Fyra_label_utf8(o));
    EXPECT_EQ(Fyra__label_address(o)[0], Fyra_label_utf8(o));
    // An empty label is a label: reading it gives an empty string and not null. A null label is
    // refused and leaves the previous text in place.
    EXPECT_EQ(0, Fyra_setLabel_utf8(o, ""));
    EXPECT_STREQ("", Fyra_label_utf8(o));
    EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, Fyra_setLabel_utf8(o, nullptr));
    EXPECT_STREQ("", Fyra_label_utf8(o));
  }
  EXPECT_EQ(0, Fyra_setLabel_utf8(c, "kept"));
  Fyra_obj si = 0;
  ASSERT_EQ(0, Fyra_signerInfo_params(&si, c, 0, 0x23, nullptr, nullptr, 0, nullptr, nullptr));
  owned.push_back(si);
  // Kinds without a label, the null handle among them, give null on reading and a type error on
  // writing.
  for (Fyra_obj o : {si, token, ctx, key, Fyra_obj{0}}) {
    EXPECT_EQ(nullptr, Fyra__label_address(o));
    EXPECT_EQ(nullptr, Fyra_label_utf8(o));
    EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_setLabel_utf8(o, "x"));
  }

  const uint8_t* p = nullptr;
  EXPECT_EQ(2, Fyra_blob_type(blob, &p));
  EXPECT_EQ(0x2a, p[0]);
  EXPECT_EQ(3, Fyra_blob_data(blob, &p));
  EXPECT_EQ(7, p[2]);
  // The output pointer may be null when just the length is wanted.
  EXPECT_EQ(3, Fyra_blob_data(blob, nullptr));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_blob_type(entry, &p));
  EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_blob_data(c, &p));
  EXPECT_EQ(other, Fyra_key_privateKey(entry));
  // Only a key entry answers here; a certificate or the bare key gives 0, even though other is
  // itself a private key.
  EXPECT_EQ(0u, Fyra_key_privateKey(c));
  EXPECT_EQ(0u, Fyra_key_privateKey(other));
  // The certificate's label outlives its token; the entry and blob go with it.
  ASSERT_EQ(1, Fyra_token_addCert(token, c));
  Fyra_dispose(&token);
  EXPECT_STREQ("kept", Fyra_label_utf8(c));
  // The blob was released together with its token, so its old handle has no label any more.
  EXPECT_EQ(nullptr, Fyra_label_utf8(blob));
}

}  // namespace
