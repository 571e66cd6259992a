// PKCS#7 signedData: signing with every signer info of a token, and checking
// the signer infos of a message against their certificates and the CRLs.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FyraAsn1.h"
#include "FyraDigest.h"
#include "FyraDsa.h"
#include "FyraP7.h"
#include "FyraRsa.h"
#include "FyraToken.h"
#include "FyraX509.h"

namespace {

// Sizes the digest buffers below, enough for SHA-1 (20) and MD5 (16).
constexpr int32_t kMaxDigest = 20;
constexpr int32_t kFlagData = 0x10;

// AlgorithmIdentifier contents written when signing, by code.
struct AlgId {
  // The content leaves out the outer SEQUENCE header, which the format templates add. digestLen 0
  // marks an entry that is not a digest.
  int32_t code;
  int32_t digestLen;
  uint8_t content[13];
  int32_t contentLen;
};
// The entry with code -1 ends the table and must stay last, since algId stops there.
const AlgId kAlgIds[] = {
    {Fyra_DIGEST_SHA1, 20, {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00}, 9},
    {Fyra_DIGEST_MD5, 16, {0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00},
     12},
    {Fyra_RSA_PKCS1,
     0,
     {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00},
     13},
    {-1, 0, {}, 0},
};

// dsa-with-sha1, without parameters.
const uint8_t kDsaWithSha1[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x03};
const uint8_t kSignedDataOid[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02};

// An unknown code returns the end entry, not null, so callers can test for a negative code.
const AlgId& algId(int32_t code) {
  const AlgId* a = kAlgIds;
  while (a->code >= 0 && a->code != code) ++a;
  return *a;
}

// A checked cast: null when the object has another type. T must be the structure that belongs to
// type, as nothing else ties the two together.
template <typename T>
T* as(Fyra_obj obj, int32_t type) {
  return Fyra_getType(obj) == type ? static_cast<T*>(Fyra_data(obj)) : nullptr;
}

bool sameBytes(const uint8_t* a, int32_t aLen, const uint8_t* b, int32_t bLen) {
  // The length test keeps memcmp away from null pointers when both runs are empty.
  return aLen == bLen && (aLen == 0 || std::memcmp(a, b, static_cast<size_t>(aLen)) == 0);
}

// The digest of data under code 2 (MD5) or 3 (SHA-1): its length or an error.
int32_t digestOf(int32_t code, const uint8_t* data, int32_t n, uint8_t* out) {
  static const uint8_t kNothing = 0;
  // Absent content is digested as zero octets through a valid pointer.
  if (data == nullptr) data = &kNothing;
  int32_t r;
  if (code == Fyra_DIGEST_MD5)
    r = Fyra_md5(0, data, n, out);
  else if (code == Fyra_DIGEST_SHA1)
    r = Fyra_sha(0, data, n, out);
  else
    return Fyra_ERR_UNKNOWN_DIGEST;
  if (r > kMaxDigest) return Fyra_ERR_UNSUPPORTED;
  return r;
}

// Content digests of one call, by digest code.
struct DigestCache {
  // 0 means not computed yet. Failures are not kept, so a later get tries again.
  int32_t len[8] = {};
  uint8_t value[8][kMaxDigest] = {};
  // Must be set, with dataLen, before the first get; the octets are borrowed and must stay
  // unchanged while the cache is in use.
  const uint8_t* data;
  int32_t dataLen;
  // The content digest under code: its length (value in *out) or an error.
  int32_t get(int32_t code, const uint8_t** out) {
    // Keeps the code inside both arrays; digestOf then decides which codes really have a digest.
    if (code < 0 || code > 7) return Fyra_ERR_UNKNOWN_DIGEST;
    if (len[code] == 0) {
      const int32_t r = digestOf(code, data, dataLen, value[code]);
      if (r <= 0) return r < 0 ? r : Fyra_ERR_UNKNOWN_DIGEST;
      len[code] = r;
    }
    *out = value[code];
    return len[code];
  }
};

// How a key signs or checks: the digest code and the RSA mode.
struct Plan {
  Fyra_obj key = 0;
  int32_t code = 0;
  int32_t rsaMode = 0;
  bool dsa = false;
};

// The digest code and mode for an RSA or DSA key of family rsaType/dsaType.
int32_t planFor(Fyra_obj key, int32_t algorithm, int32_t rsaType, int32_t dsaType, Plan* p) {
  // The key handle is only borrowed from the signer info or certificate.
  p->key = key;
  const int32_t type = Fyra_getType(key);
  if (type == rsaType) {
    // The top three bits of algorithm select the RSA padding and the low three the digest. Both
    // stay in rsaMode, since the RSA calls need them together. An unsupported digest code gets
    // through here and is refused when the digest is taken or its identifier written.
    if ((algorithm & 0xE0) != Fyra_RSA_PKCS1) return Fyra_ERR_UNKNOWN_DIGEST;
    p->code = algorithm & 7;
    p->rsaMode = algorithm & 0xE7;
    return 0;
  }
  if (type == dsaType) {
    // A DSA key settles the digest by itself; algorithm is not consulted.
    p->code = Fyra_DIGEST_SHA1;
    p->dsa = true;
    return 0;
  }
  return Fyra_ERR_UNKNOWN_DIGEST;
}

// The content and length of the element at p within end; -1 when malformed.
int32_t contentOf(const uint8_t* p, const uint8_t* end, const uint8_t** value) {
  const uint8_t* v = p;
  const int32_t n = asn1_rdLen(&v, end);
  // Compared with what remains after the header, so the content cannot run past end. The tag
  // itself is not checked.
  if (n < 0 || n > end - v) return -1;
  *value = v;
  return n;
}

// Backward writing of raw octets; nothing is stored below offset 0.
int32_t putBytes(uint8_t* out, int32_t pos, const uint8_t* src, int32_t n) {
  // The position doubles as the error channel. From 0 up it is an offset in out, below 0 it counts
  // the octets that lack room, and below Fyra_SHORTFALL_LIMIT it is an error code that each writer
  // passes on unchanged. Starting at 0 with no buffer, 5 octets give -5, which is how the sizing
  // pass measures.
  if (pos < Fyra_SHORTFALL_LIMIT) return pos;
  // A count that would run into the error range is refused before it can pass for an error code.
  if (static_cast<int64_t>(pos) - n < Fyra_SHORTFALL_LIMIT) return Fyra_ERR_BAD_ARGUMENT;
  for (int32_t i = n - 1; i >= 0; --i) {
    --pos;
    if (out != nullptr && pos >= 0) out[pos] = src[i];
  }
  return pos;
}

int32_t format(const char* fmt, uint8_t* out, int32_t pos, Fyra_asn1_item* items) {
  // Same convention as putBytes, so writers can be chained and the result tested once at the end.
  if (pos < Fyra_SHORTFALL_LIMIT) return pos;
  return asn1_formatRegion(fmt, static_cast<int32_t>(std::strlen(fmt)), out, pos, items, nullptr);
}

// The key a signer info signs with, and how.
int32_t signingPlan(const Fyra_SignerInfo* s, Plan* p) {
  // A key set on the signer info itself takes precedence over the private key of its certificate.
  Fyra_obj key = s->signingKey;
  if (key == 0) {
    if (const Fyra_Cert* c = as<Fyra_Cert>(s->signerCert, Fyra_T_CERT)) key = c->privateKey;
  }
  if (key == 0) return Fyra_ERR_NOT_FOUND;
  return planFor(key, s->algorithm, Fyra_T_RSA_PRIVATE_KEY, Fyra_T_DSA_PRIVATE_KEY, p);
}

// An attribute SET element's content as an item (data null when empty).
int32_t attributeItem(const uint8_t* element, int32_t len, Fyra_asn1_item* item) {
  *item = Fyra_asn1_item{};
  if (element == nullptr || len <= 0) return 0;
  const uint8_t* v = nullptr;
  const int32_t n = contentOf(element, element + len, &v);
  if (n < 0) return Fyra_ERR_BAD_ENCODING;
  // Only the content is returned, because the message carries the attributes under an A0 or A1 tag
  // in place of the SET tag. An empty SET (31 00) counts as no attributes.
  if (n > 0) {
    item->data = const_cast<uint8_t*>(v);
    item->len = n;
  }
  return 0;
}

bool hasAuthAttributes(const Fyra_SignerInfo* s) {
  Fyra_asn1_item it;
  // Malformed attributes also give false here; p7_writeSignerInfo reports them as an error.
  return attributeItem(s->authAttributes, s->authAttributesLen, &it) == 0 && it.data != nullptr;
}

int32_t p7_writeSignerInfo(uint8_t* out, int32_t position, const Fyra_SignerInfo* s,
                           const Plan& plan, const uint8_t* signature, int32_t signatureLen) {
  if (position < Fyra_SHORTFALL_LIMIT) return position;
  // The certificate is required even when a separate signing key is set, since its issuer and
  // serial identify the signer in the message.
  const Fyra_Cert* c = as<Fyra_Cert>(s->signerCert, Fyra_T_CERT);
  if (c == nullptr) return Fyra_ERR_WRONG_TYPE;
  static const uint8_t kOne = 1;
  Fyra_asn1_item it[8] = {};
  it[0].data = const_cast<uint8_t*>(&kOne);
  it[0].len = 1;
  it[1].data = c->issuer;
  it[1].len = c->issuerLen;
  it[2].data = c->serial;
  it[2].len = c->serialLen;
  const AlgId& digest = algId(plan.code);
  it[3].data = const_cast<uint8_t*>(digest.content);
  it[3].len = digest.contentLen;
  // Slots 4 and 7 stay null without attributes, and their parts of the template are optional.
  int32_t r = attributeItem(s->authAttributes, s->authAttributesLen, &it[4]);
  if (r >= 0) r = attributeItem(s->unauthAttributes, s->unauthAttributesLen, &it[7]);
  if (r < 0) return r;
  if (plan.dsa) {
    it[5].data = const_cast<uint8_t*>(kDsaWithSha1);
    it[5].len = sizeof kDsaWithSha1;
  } else {
    // Masking off the digest bits leaves the plain RSA code; the digest is named on its own in
    // slot 3.
    const AlgId& sig = algId(plan.rsaMode & 0xE0);
    it[5].data = const_cast<uint8_t*>(sig.content);
    it[5].len = sig.contentLen;
  }
  it[6].data = const_cast<uint8_t*>(signature);
  it[6].len = signatureLen;
  // Slot order: version, issuer and serial, digest algorithm, authenticated attributes, signature
  // algorithm, signature, unauthenticated attributes.
  return format("30(02[0]30(X[1+]02[2])30[3]A0?[4]30[5]04[6]A1?[7])", out, position, it);
}

int32_t p7_writeDigestAlgorithms(uint8_t* out, int32_t position, const std::vector<int32_t>& codes) {
  if (position < Fyra_SHORTFALL_LIMIT) return position;
  // The sizing pass computes no digest, so an unsupported code is caught here during that pass.
  for (int32_t code : codes)
    if (code == 0 || algId(code).code < 0 || algId(code).digestLen == 0) return Fyra_ERR_BAD_FORMAT;
  uint8_t scratch[256];
  int32_t at = sizeof scratch;
  // Going through the table instead of the signers lists an algorithm once however many signers
  // use it. Scratch fills from its end: SHA-1 takes 11 octets and MD5 14, so with both at is 231
  // and the set content 25 octets.
  for (const AlgId& a : kAlgIds) {
    if (a.digestLen == 0) continue;
    bool used = false;
    for (int32_t code : codes) used = used || code == a.code;
    if (!used) continue;
    Fyra_asn1_item it[1] = {};
    it[0].data = const_cast<uint8_t*>(a.content);
    it[0].len = a.contentLen;
    at = Fyra_asn1_format("30[0]", scratch, at, it);
    if (at < 0) return Fyra_ERR_BAD_FORMAT;
  }
  Fyra_asn1_item set[1] = {};
  set[0].data = scratch + at;
  set[0].len = static_cast<int32_t>(sizeof scratch) - at;
  if (set[0].len == 0) return Fyra_ERR_BAD_FORMAT;
  return format("31[0]", out, position, set);
}

// The octets the reader digests: raw data, or the content inside the [0] of
// a ContentInfo (none when it carries no content).
int32_t digestedContent(const uint8_t* content, int32_t contentLen, int32_t flags,
                        const uint8_t** data, int32_t* dataLen) {
  if (flags & kFlagData) {
    *data = content;
    *dataLen = contentLen;
    return 0;
  }
  const int32_t type = Fyra_p7_contentType(content, contentLen);
  if (type < 0) return type;
  Fyra_asn1_item f[1] = {};
  // The capture leaves out the tag and length of the element inside [0], so they are not digested.
  // The signedData template of Fyra_p7 captures content the same way, which makes signing and
  // verifying digest the same octets.
  const int32_t r = Fyra_asn1_scan("30(06:A0?(X[0]))", const_cast<uint8_t*>(content), contentLen, f);
  if (r < 0) return r;
  *data = f[0].data;
  *dataLen = f[0].data == nullptr ? 0 : f[0].len;
  return 0;
}

// Wraps the octets between position and mark with tag.
int32_t wrap(uint8_t* out, int32_t position, int32_t mark, int32_t tag) {
  if (position < Fyra_SHORTFALL_LIMIT) return position;
  // The octets already written from position up to mark become the content: position 60 and mark
  // 100 wrap 40 octets, and a two-octet header moves the position to 58.
  return asn1_prependTag(out, position, mark - position, tag);
}

// Builds the message from its last octet to its first, so each length is known when its header is
// written. The result is the offset of the first octet. A null out with outSize 0 runs the same
// steps without signing and returns minus the room needed, or an error below Fyra_SHORTFALL_LIMIT.
// Fyra_p7_sign calls it once each way with the same lists, which must not change in between.
int32_t p7_buildSignedData(const std::vector<Fyra_obj>& signerInfos,
                           const std::vector<Fyra_obj>& certs, const std::vector<Fyra_obj>& crls,
                           const uint8_t* content, int32_t contentLen, uint8_t* out,
                           int32_t outSize, int32_t flags) {
  const bool sizing = out == nullptr;
  DigestCache cache;
  int32_t r = digestedContent(content, contentLen, flags, &cache.data, &cache.dataLen);
  if (r < 0) return r;
  int32_t pos = outSize;
  std::vector<int32_t> codes(signerInfos.size());
  std::vector<uint8_t> sig;
  // Walking backward while writing backward leaves the signer infos in list order in the message.
  for (size_t i = signerInfos.size(); i-- > 0;) {
    const Fyra_SignerInfo* s = as<Fyra_SignerInfo>(signerInfos[i], Fyra_T_SIGNER_INFO);
    if (s == nullptr) return Fyra_ERR_WRONG_TYPE;
    Plan plan;
    r = signingPlan(s, &plan);
    if (r < 0) return r;
    codes[i] = plan.code;
    // Called without digest or output, the sign functions report the room a signature needs; for
    // DSA in DER that is an upper bound.
    const int32_t room = plan.dsa ? Fyra_dsaSign(plan.key, Fyra_DSA_DER, 0, nullptr, 0, nullptr)
                                  : Fyra_rsaSign(plan.key, plan.rsaMode, 0, nullptr, 0, nullptr);
    if (room < 0) return room;
    // In the sizing pass these zeros stand in for the signature, since only the length counts
    // there.
    sig.assign(static_cast<size_t>(room), 0);
    int32_t sigLen = room;
    if (!sizing) {
      const uint8_t* digest = nullptr;
      int32_t n = cache.get(plan.code, &digest);
      if (n < 0) return n;
      uint8_t attrDigest[kMaxDigest];
      if (hasAuthAttributes(s)) {
        // With authenticated attributes the signature covers them instead of the content. The
        // digest runs over the stored element with its own SET tag, not the A0 tag it is written
        // under, as verifySigner does too.
        n = digestOf(plan.code, s->authAttributes, s->authAttributesLen, attrDigest);
        if (n < 0) return n;
        digest = attrDigest;
      }
      sigLen = plan.dsa ? Fyra_dsaSign(plan.key, Fyra_DSA_DER, 0, digest, n, sig.data())
                        : Fyra_rsaSign(plan.key, plan.rsaMode, 0, digest, n, sig.data());
      if (sigLen < 0) return sigLen;
      if (sigLen > room) return Fyra_ERR_INCONSISTENT;
    } else {
      // The attribute SET must be readable before it is written.
      Fyra_asn1_item a;
      if (attributeItem(s->authAttributes, s->authAttributesLen, &a) < 0 ||
          attributeItem(s->unauthAttributes, s->unauthAttributesLen, &a) < 0)
        return Fyra_ERR_BAD_ENCODING;
    }
    // The actual length is written, so a short DSA signature shifts everything in front of it and
    // the message may start above offset 0.
    pos = p7_writeSignerInfo(out, pos, s, plan, sig.data(), sigLen);
    if (pos < Fyra_SHORTFALL_LIMIT) return pos;
  }
  // Nothing follows the signer infos, so their SET reaches to outSize.
  pos = wrap(out, pos, outSize, 0x31);
  const struct {
    const std::vector<Fyra_obj>* list;
    int32_t tag;
  } sets[] = {{&crls, 0xA1}, {&certs, 0xA0}};
  for (const auto& set : sets) {
    // An empty list writes no element at all instead of an empty one.
    if (set.list->empty()) continue;
    const int32_t mark = pos;
    for (size_t i = set.list->size(); i-- > 0;) {
      const Fyra_obj m = (*set.list)[i];
      if (const Fyra_Crl* c = as<Fyra_Crl>(m, Fyra_T_CRL))
        pos = putBytes(out, pos, c->encoding, c->encodingLen);
      else if (const Fyra_Cert* c = as<Fyra_Cert>(m, Fyra_T_CERT))
        pos = putBytes(out, pos, c->encoding, c->encodingLen);
      else
        return Fyra_ERR_WRONG_TYPE;
    }
    pos = wrap(out, pos, mark, set.tag);
  }
  if (pos < Fyra_SHORTFALL_LIMIT) return pos;
  if (flags & kFlagData) {
    const int32_t n = Fyra_p7_data(content, contentLen, nullptr, 0);
    if (n < 0) return n;
    // Checked before subtracting, for the same reason as in putBytes.
    if (static_cast<int64_t>(pos) - n < Fyra_SHORTFALL_LIMIT) return Fyra_ERR_BAD_ARGUMENT;
    pos -= n;
    if (out != nullptr) {
      // Fyra_p7_data writes its whole length without regard to positions below 0, so the full room
      // must be there.
      if (pos < 0) return Fyra_ERR_INCONSISTENT;
      r = Fyra_p7_data(content, contentLen, out + pos, n);
      if (r < 0) return r;
    }
  } else {
    // A complete ContentInfo goes in octet for octet, so what is embedded is exactly what
    // digestedContent scanned.
    pos = putBytes(out, pos, content, contentLen);
  }
  pos = p7_writeDigestAlgorithms(out, pos, codes);
  static const uint8_t kOne = 1;
  Fyra_asn1_item version[1] = {};
  version[0].data = const_cast<uint8_t*>(&kOne);
  version[0].len = 1;
  pos = format("02[0]", out, pos, version);
  // The remaining wrappers all end at outSize: the SignedData SEQUENCE, its explicit [0], then the
  // outer SEQUENCE that also takes in the OID.
  pos = wrap(out, pos, outSize, 0x30);
  pos = wrap(out, pos, outSize, 0xA0);
  pos = putBytes(out, pos, kSignedDataOid, sizeof kSignedDataOid);
  return wrap(out, pos, outSize, 0x30);
}

// The members of one list of a token.
int32_t members(int32_t (*list)(Fyra_obj, Fyra_obj*, int32_t), Fyra_obj token,
                std::vector<Fyra_obj>& out) {
  // The first call asks for the count, the second fills the space. Results are appended, which
  // lets Fyra_p7_verify gather the CRLs of two tokens in one list.
  const int32_t n = list(token, nullptr, 0);
  if (n <= 0) return n;
  const size_t old = out.size();
  out.resize(old + static_cast<size_t>(n));
  return list(token, out.data() + old, n);
}

// A signer's serial in the revokedCertificates of crl.
bool revokes(const Fyra_Crl* crl, const Fyra_SignerInfo* s) {
  // Serials are unique only within one issuer, so the CRL must come from the signer's issuer
  // before its serials mean anything.
  if (crl->revoked == nullptr ||
      !sameBytes(crl->issuer, crl->issuerLen, s->issuer, s->issuerLen))
    return false;
  const uint8_t* p = crl->revoked;
  const uint8_t* end = p + crl->revokedLen;
  while (p < end) {
    const uint8_t* v = nullptr;
    const int32_t n = contentOf(p, end, &v);
    if (n < 0) return false;
    // Header plus content gives the step to the next entry, as in addMembers of the reader.
    const int32_t size = static_cast<int32_t>(v - p) + n;
    Fyra_asn1_item f[1] = {};
    if (Fyra_asn1_scan("30(02[0]*)", const_cast<uint8_t*>(p), size, f) >= 0 &&
        sameBytes(f[0].data, f[0].len, s->serial, s->serialLen))
      return true;
    p += size;
  }
  return false;
}

int32_t checkSignature(const Plan& plan, const uint8_t* digest, int32_t digestLen,
                       const Fyra_SignerInfo* s) {
  if (!plan.dsa)
    return Fyra_rsaVerify(plan.key, plan.rsaMode, 0, digest, digestLen, s->signature,
                          s->signatureLen);
  // A DER SEQUENCE of r and s, or the 40 octets r || s.
  const int32_t r =
      Fyra_dsaVerify(plan.key, Fyra_DSA_DER, 0, digest, digestLen, s->signature, s->signatureLen);
  // Only a plain mismatch (0) on exactly 40 octets is tried again as raw r || s. An error or a
  // success from the DER attempt is final.
  if (r != 0 || s->signatureLen != 40) return r;
  return Fyra_dsaVerify(plan.key, 0, 0, digest, digestLen, s->signature, s->signatureLen);
}

// The status of one signer info.
int32_t verifySigner(const Fyra_SignerInfo* s, const std::vector<Fyra_obj>& crls,
                     const Fyra_P7Fields* p7, DigestCache& cache) {
  const Fyra_Cert* cert = as<Fyra_Cert>(s->signerCert, Fyra_T_CERT);
  if (cert == nullptr) return Fyra_ERR_NOT_FOUND;
  // Revocation is decided before any signature work, so a revoked signer gets Fyra_ERR_REVOKED
  // even if its signature would hold.
  for (Fyra_obj m : crls) {
    const Fyra_Crl* crl = as<Fyra_Crl>(m, Fyra_T_CRL);
    if (crl != nullptr && revokes(crl, s)) return Fyra_ERR_REVOKED;
  }
  Plan plan;
  int32_t r = planFor(cert->publicKey, s->algorithm, Fyra_T_RSA_PUBLIC_KEY, Fyra_T_DSA_PUBLIC_KEY,
                      &plan);
  if (r < 0) return r;
  const uint8_t* digest = nullptr;
  // The content digest is needed either way: as the signed value without attributes, or to compare
  // with the messageDigest attribute.
  const int32_t n = cache.get(plan.code, &digest);
  if (n < 0) return n;
  if (s->authAttributes == nullptr || s->authAttributesLen <= 0)
    return checkSignature(plan, digest, n, s);
  const uint8_t* p = nullptr;
  const int32_t setLen = contentOf(s->authAttributes, s->authAttributes + s->authAttributesLen, &p);
  if (setLen < 0) return Fyra_ERR_BAD_ENCODING;
  const uint8_t* end = p + setLen;
  // Becomes 1 once a messageDigest attribute equals the content digest. This ties the content to
  // the attributes, which are all the signature covers in this case.
  int32_t status = 0;
  while (p < end) {
    const uint8_t* v = nullptr;
    const int32_t len = contentOf(p, end, &v);
    if (len < 0) return Fyra_ERR_BAD_ENCODING;
    const int32_t size = static_cast<int32_t>(v - p) + len;
    uint8_t* attr = const_cast<uint8_t*>(p);
    Fyra_asn1_item f[1] = {};
    if (Fyra_asn1_scan("30(06(2A864886F70D010904)31(04[0])*)*", attr, size, f) >= 0) {
      if (sameBytes(f[0].data, f[0].len, digest, n)) status = 1;
    } else if (Fyra_asn1_scan("30(06(2A864886F70D010903)31(06[0+])*)*", attr, size, f) >= 0) {
      Fyra_asn1_item t[1] = {};
      if (Fyra_asn1_scan("06(2A864886F70D0107*[0])", f[0].data, f[0].len, t) < 0 || t[0].len != 1 ||
          t[0].data[0] != p7->innerType)
        return Fyra_ERR_UNKNOWN_ALGORITHM;
    }
    p += size;
  }
  // Without a matching messageDigest the status is 0, and the signature is not examined.
  if (status <= 0) return status;
  uint8_t attrDigest[kMaxDigest];
  r = digestOf(plan.code, s->authAttributes, s->authAttributesLen, attrDigest);
  if (r < 0) return r;
  return checkSignature(plan, attrDigest, r, s);
}

}  // namespace

extern "C" {

int32_t Fyra_p7_verify(Fyra_obj contextOrKeyEntry, const uint8_t* der, int32_t len,
                       Fyra_obj extraToken, Fyra_obj* slot) {
  const Fyra_obj context = Fyra_getType(contextOrKeyEntry) == Fyra_T_TOKEN_KEY
                               ? Fyra_getContext(contextOrKeyEntry)
                               : contextOrKeyEntry;
  if (der == nullptr || len <= 0) return Fyra_ERR_BAD_ARGUMENT;
  Fyra_obj local = 0;
  // With a slot, the caller owns the token and local stays 0; otherwise local holds it and finish
  // releases it.
  Fyra_obj* token = slot != nullptr ? slot : &local;
  int32_t r = Fyra_p7(token, context, der, len);
  if (r < 0) return r;
  auto finish = [&](int32_t result) {
    Fyra_dispose(&local);
    return result;
  };
  // Only signedData (2) has signers to check. A caller's slot keeps the decoded token on this and
  // the later errors.
  if (r != 2) return finish(Fyra_ERR_CONTENT_TYPE);
  std::vector<Fyra_obj> signerInfos, crls;
  r = members(Fyra_token_signerInfos, *token, signerInfos);
  if (r >= 0) r = members(Fyra_token_crls, *token, crls);
  if (r >= 0 && extraToken != 0) r = members(Fyra_token_crls, extraToken, crls);
  if (r < 0) return finish(r);
  // One cache for all signers, so the content is hashed once per digest algorithm. It points into
  // der through the token.
  DigestCache cache;
  const Fyra_P7Fields* p7 = Fyra_p7_fields(*token);
  cache.data = p7->content;
  cache.dataLen = p7->contentLen;
  int32_t verified = 0;
  for (Fyra_obj m : signerInfos) {
    Fyra_SignerInfo* s = as<Fyra_SignerInfo>(m, Fyra_T_SIGNER_INFO);
    s->status = 0;
    // One signer's failure does not stop the others. Callers find each outcome through the token
    // in slot: positive when the signature holds, 0 when it does not, negative for an error.
    s->status = verifySigner(s, crls, p7, cache);
    if (s->status > 0) ++verified;
  }
  return finish(verified);
}

int32_t Fyra_p7_sign(Fyra_obj token, const uint8_t* content, int32_t contentLen, uint8_t* out,
                     int32_t outSize, int32_t flags) {
  // Content must not overlap out either: the signer infos are written at the end of out before
  // content is copied in.
  if ((out == nullptr && outSize != 0) || outSize < 0 || (flags & ~0x1F) != 0 || contentLen < 0 ||
      (content == nullptr && contentLen != 0))
    return Fyra_ERR_BAD_ARGUMENT;
  std::vector<Fyra_obj> signerInfos, certs, crls;
  int32_t r = members(Fyra_token_signerInfos, token, signerInfos);
  if (r < 0) return r;
  if (signerInfos.empty()) return Fyra_ERR_BAD_ARGUMENT;
  r = members(Fyra_token_certs, token, certs);
  if (r >= 0) r = members(Fyra_token_crls, token, crls);
  if (r < 0) return r;
  const int32_t measured =
      p7_buildSignedData(signerInfos, certs, crls, content, contentLen, nullptr, 0, flags);
  // Values down to the limit are measurements, lower ones are errors, so the sign can be turned
  // only after this test.
  if (measured < Fyra_SHORTFALL_LIMIT) return measured;
  const int32_t total = -measured;
  if (out == nullptr) return total;
  // With outSize 100 and a total of 900 the result is -800, and nothing has been written.
  if (outSize < total) return outSize - total;
  // Passes total, not outSize, so the second pass works in exactly the measured room and leaves
  // the rest of out alone.
  const int32_t start =
      p7_buildSignedData(signerInfos, certs, crls, content, contentLen, out, total, flags);
  if (start < Fyra_SHORTFALL_LIMIT) return start;
  if (start < 0) return Fyra_ERR_INCONSISTENT;
  // DSA signatures in DER may come out shorter than the room measured.
  if (start > 0) std::memmove(out, out + start, static_cast<size_t>(total - start));
  return total - start;
}

}  // extern "C"
