// X.509 signing and verification, certificate and CRL objects.
#include "FyraX509.h"

#include <cstdlib>
#include <cstring>

#include "FyraAsn1.h"
#include "FyraDigest.h"
#include "FyraDsa.h"
#include "FyraKeys.h"
#include "FyraRsa.h"
#include "FyraToken.h"

namespace {

// Signature algorithms by their OID element.
struct SigAlg {
  uint8_t oid[11];
  int32_t rsaMode;  // 0: DSA with SHA-1
};
const SigAlg kSigAlgs[] = {
    {{0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x02}, 0x1021},
    {{0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x04}, 0x1022},
    {{0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x05}, 0x1023},
    {{0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1d}, 0x1023},
    {{0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x03}, 0},
    {{0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1b}, 0},
};

bool sameElement(const uint8_t* a, int32_t aLen, const uint8_t* b, int32_t bLen) {
  return aLen == bLen && std::memcmp(a, b, static_cast<size_t>(aLen)) == 0;
}

// Size of the element at der within len octets (len < 0: its header's word).
int32_t boundedSize(const uint8_t* der, int32_t len) {
  if (len < 0) return Fyra_asn1_size(der);
  if (len < 2) return Fyra_ERR_BAD_ENCODING;
  const uint8_t* pos = der;
  const int32_t valueLen = asn1_rdLen(&pos, der + len);
  if (valueLen < 0) return valueLen;
  const int64_t total = (pos - der) + static_cast<int64_t>(valueLen);
  if (total > len) return Fyra_ERR_BAD_ENCODING;
  return static_cast<int32_t>(total);
}

// A DSA INTEGER as a 20-octet field; false when it does not fit.
bool dsaField(const Fyra_asn1_item& it, uint8_t* field) {
  const uint8_t* p = it.data;
  int32_t n = it.len;
  if (n > 21) return false;
  if (n == 21) {
    if (p[0] != 0) return false;
    ++p;
    --n;
  }
  std::memset(field, 0, 20);
  std::memcpy(field + 20 - n, p, static_cast<size_t>(n));
  return true;
}

Fyra_Cert* certOf(Fyra_obj obj) {
  return Fyra_getType(obj) == Fyra_T_CERT ? static_cast<Fyra_Cert*>(Fyra_data(obj)) : nullptr;
}

// An INTEGER element whose content, a signed big-endian number of any
// length, is 1.
bool isIntegerOne(const Fyra_asn1_item& element) {
  const uint8_t* p = element.data;
  const uint8_t* const end = p + element.len;
  if (element.len < 3 || p[0] != 0x02) return false;
  p += 2;
  if (p[-1] & 0x80) {
    const int32_t octets = p[-1] & 0x7F;
    if (octets == 0 || octets > 4 || end - p < octets) return false;
    p += octets;
  }
  if (p == end || end[-1] != 1) return false;
  for (; p < end - 1; ++p)
    if (*p != 0) return false;
  return true;
}

Fyra_Crl* crlOf(Fyra_obj obj) {
  return Fyra_getType(obj) == Fyra_T_CRL ? static_cast<Fyra_Crl*>(Fyra_data(obj)) : nullptr;
}

void certDispose(void* data) {
  auto* c = static_cast<Fyra_Cert*>(data);
  Fyra_dispose(&c->privateKey);
  Fyra_dispose(&c->publicKey);
  if (c->signer != c->self) Fyra_dispose(&c->signer);
  c->signer = 0;
  std::free(c->label);
  c->label = nullptr;
}

int32_t startCopy(Fyra_obj* slot, Fyra_obj context, const uint8_t* der, int32_t len, int32_t type,
                  uint32_t head, void** data, int32_t* size) {
  if (slot == nullptr || der == nullptr || Fyra_getType(context) != Fyra_T_SW_CONTEXT)
    return Fyra_ERR_BAD_ARGUMENT;
  *size = boundedSize(der, len);
  if (*size < 0) return *size;
  *data = Fyra_new(slot, context, type, head + static_cast<uint32_t>(*size));
  if (*data == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memset(*data, 0, head);
  std::memcpy(static_cast<uint8_t*>(*data) + head, der, static_cast<size_t>(*size));
  return 0;
}

// The extension with OID element oid: 1 with its critical field (len -1 when
// absent) and extnValue content, 0 when absent, or a scan error.
int32_t getExtension(const uint8_t* oid, uint8_t* extensions, Fyra_asn1_item* out) {
  Fyra_asn1_item top[1] = {};
  int32_t r = Fyra_asn1_scan("30(*[0])", extensions, -1, top);
  if (r < 0) return r;
  uint8_t* p = top[0].data;
  int32_t left = top[0].len;
  while (left > 0) {
    Fyra_asn1_item one[2] = {};
    r = Fyra_asn1_scan("30[0]*[1]", p, left, one);
    if (r < 0) return r;
    Fyra_asn1_item f[3] = {};
    r = Fyra_asn1_scan("06[0+]01?[1]04[2]", one[0].data, one[0].len, f);
    if (r < 0) return r;
    if (sameElement(f[0].data, f[0].len, oid, 2 + oid[1])) {
      out[0] = f[1];
      out[1] = f[2];
      return 1;
    }
    p = one[1].data;
    left = one[1].len;
  }
  return 0;
}

// Looks up an extension of cert: 1 with its value, 0 when absent, or an error.
int32_t certExtension(Fyra_obj cert, const uint8_t* oid, int32_t* critical,
                      Fyra_asn1_item* value) {
  Fyra_Cert* c = certOf(cert);
  if (c == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (critical == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  if (c->extensions == nullptr) return 0;
  Fyra_asn1_item f[2] = {};
  const int32_t r = getExtension(oid, c->extensions, f);
  if (r <= 0) return r;
  *critical = f[0].len == 1 ? f[0].data[0] : 0;
  *value = f[1];
  return 1;
}

const uint8_t kOidSubjectKeyId[] = {0x06, 0x03, 0x55, 0x1d, 0x0e};
const uint8_t kOidKeyUsage[] = {0x06, 0x03, 0x55, 0x1d, 0x0f};
const uint8_t kOidBasicConstraints[] = {0x06, 0x03, 0x55, 0x1d, 0x13};
const uint8_t kOidAuthKeyId[] = {0x06, 0x03, 0x55, 0x1d, 0x23};

}  // namespace

extern "C" {

int32_t Fyra_x509_sign(Fyra_obj signer, int32_t mode, Fyra_obj rng, const uint8_t* tbs,
                       int32_t tbsLen, uint8_t* out, int32_t outSize) {
  if (Fyra_getType(signer) == Fyra_T_CERT) {
    signer = certOf(signer)->privateKey;
    if (signer == 0) return Fyra_ERR_WRONG_TYPE;
  }
  if (tbs == nullptr || outSize < 0 || (out == nullptr && outSize != 0))
    return Fyra_ERR_BAD_ARGUMENT;
  const int32_t length = boundedSize(tbs, tbsLen);
  if (length < 0) return length;
  const int32_t type = Fyra_getType(signer);
  if (type != Fyra_T_RSA_PRIVATE_KEY && type != Fyra_T_DSA_PRIVATE_KEY) return Fyra_ERR_WRONG_TYPE;
  Fyra_asn1_item it[3] = {};
  it[0].data = const_cast<uint8_t*>(tbs);
  it[0].len = length;
  if (type == Fyra_T_RSA_PRIVATE_KEY) {
    const int32_t digest = mode & 7;
    if ((mode & 0xE0) != Fyra_RSA_PKCS1 || (digest != Fyra_DIGEST_MD5 && digest != Fyra_DIGEST_SHA1))
      return Fyra_ERR_BAD_ARGUMENT;
    const int32_t size = Fyra_getSize(signer);
    if (size <= 0) return Fyra_ERR_WRONG_TYPE;
    uint8_t* sig = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (sig == nullptr) return Fyra_ERR_NO_MEMORY;
    int32_t r = Fyra_rsaSign(signer, (mode & 0xE7) | Fyra_RSA_HASH, static_cast<int32_t>(rng), tbs,
                             length, sig);
    if (r >= 0) {
      uint8_t arc = digest == Fyra_DIGEST_MD5 ? 4 : 5;
      it[1].data = sig;
      it[1].len = size;
      it[2].data = &arc;
      it[2].len = 1;
      r = Fyra_asn1_format("30(*[0]30(06(2a864886f70d0101*[2])0500)03(00*[1]))", out, outSize, it);
    }
    std::free(sig);
    return r;
  }
  uint8_t rs[40];
  const int32_t r = Fyra_dsaSign(signer, Fyra_DSA_SHA1, static_cast<int32_t>(rng), tbs, length, rs);
  if (r < 0) return r;
  it[1].data = rs;
  it[1].len = 20;
  it[1].encode = asn1_encodeIntFromBytes;
  it[2].data = rs + 20;
  it[2].len = 20;
  it[2].encode = asn1_encodeIntFromBytes;
  return Fyra_asn1_format("30(*[0]30(06072a8648ce3804030500)03(0030(02[1&]02[2&])))", out, outSize,
                          it);
}

int32_t Fyra_x509_verify(Fyra_obj verifier, const uint8_t* signedDer, int32_t len) {
  if (Fyra_getType(verifier) == Fyra_T_CERT) {
    verifier = certOf(verifier)->publicKey;
    if (verifier == 0) return Fyra_ERR_WRONG_TYPE;
  }
  if (signedDer == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  const int32_t size = boundedSize(signedDer, len);
  if (size < 0) return size;
  Fyra_asn1_item it[3] = {};
  // The scanner only rewrites indefinite values it joins; none is allowed here.
  int32_t r = Fyra_asn1_scan("30(30[0+]30(06[1+]X?:)03(00*[2]))", const_cast<uint8_t*>(signedDer),
                             size, it);
  if (r < 0) return r;
  const SigAlg* alg = nullptr;
  for (const SigAlg& a : kSigAlgs)
    if (sameElement(it[1].data, it[1].len, a.oid, 2 + a.oid[1])) alg = &a;
  if (alg == nullptr) return Fyra_ERR_UNKNOWN_ALGORITHM;
  if (alg->rsaMode != 0) {
    if (Fyra_isA(verifier, Fyra_T_RSA_KEY) < 0) return Fyra_ERR_WRONG_TYPE;
    return Fyra_rsaVerify(verifier, alg->rsaMode, 0, it[0].data, it[0].len, it[2].data, it[2].len);
  }
  if (Fyra_isA(verifier, Fyra_T_DSA_KEY) < 0) return Fyra_ERR_WRONG_TYPE;
  Fyra_asn1_item rs[3] = {};
  r = Fyra_asn1_scan("30(02[1]02[2])", it[2].data, it[2].len, rs);
  if (r < 0) return r;
  uint8_t sig[40];
  if (!dsaField(rs[1], sig) || !dsaField(rs[2], sig + 20)) return 0;
  return Fyra_dsaVerify(verifier, Fyra_DSA_SHA1, 0, it[0].data, it[0].len, sig, 40);
}

// Certificates --------------------------------------------------------------

int32_t Fyra_cert(Fyra_obj* slot, Fyra_obj context, const uint8_t* der, int32_t len) {
  void* data = nullptr;
  int32_t size = 0;
  int32_t r = startCopy(slot, context, der, len, Fyra_T_CERT, sizeof(Fyra_Cert), &data, &size);
  if (r < 0) return r;
  auto* c = static_cast<Fyra_Cert*>(data);
  c->self = *slot;
  c->encoding = reinterpret_cast<uint8_t*>(c + 1);
  c->encodingLen = size;
  Fyra_setDisposeHook(*slot, certDispose);
  Fyra_asn1_item f[8] = {};
  // The unique identifiers are IMPLICIT BIT STRINGs; the constructed forms are
  // taken too.
  r = Fyra_asn1_scan(
      "30(30(A0?:02[0]30:30[1+]30(X[3+]X[4+])30[2+]30[5+]81?:82?:A1?:A2?:A3?[6])30:03[7])",
                     c->encoding, size, f);
  if (r >= 0) r = Fyra_importKey(&c->publicKey, context, Fyra_KEYFMT_SPKI, f[5].data, f[5].len);
  if (r < 0) {
    Fyra_dispose(slot);
    return r;
  }
  c->serial = f[0].data;
  c->serialLen = f[0].len;
  c->issuer = f[1].data;
  c->issuerLen = f[1].len;
  c->subject = f[2].data;
  c->subjectLen = f[2].len;
  c->extensions = f[6].data;
  c->extensionsLen = f[6].data == nullptr ? 0 : f[6].len;
  c->signature = f[7].data;
  c->signatureLen = f[7].len;
  r = asn1_normalizeTime(f[3].data, c->notBefore);
  if (r >= 0) r = asn1_normalizeTime(f[4].data, c->notAfter);
  return r < 0 ? r : 0;
}

Fyra_obj Fyra_cert_subjectPublicKey(Fyra_obj cert) {
  const Fyra_Cert* c = certOf(cert);
  return c ? c->publicKey : 0;
}
Fyra_obj Fyra_cert_subjectPrivateKey(Fyra_obj cert) {
  const Fyra_Cert* c = certOf(cert);
  return c ? c->privateKey : 0;
}
Fyra_obj Fyra_cert_signer(Fyra_obj cert) {
  const Fyra_Cert* c = certOf(cert);
  return c ? c->signer : 0;
}
const uint8_t* Fyra_cert_issuerName(Fyra_obj cert) {
  const Fyra_Cert* c = certOf(cert);
  return c ? c->issuer : nullptr;
}
const uint8_t* Fyra_cert_subjectName(Fyra_obj cert) {
  const Fyra_Cert* c = certOf(cert);
  return c ? c->subject : nullptr;
}
const uint8_t* Fyra_cert_encoding(Fyra_obj cert) {
  const Fyra_Cert* c = certOf(cert);
  return c ? c->encoding : nullptr;
}

int32_t Fyra_cert_serialNumber(Fyra_obj cert, const uint8_t** out) {
  const Fyra_Cert* c = certOf(cert);
  if (c == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (out != nullptr) *out = c->serial;
  return c->serialLen;
}

int32_t Fyra_cert_validity(Fyra_obj cert, const char** notBefore, const char** notAfter) {
  const Fyra_Cert* c = certOf(cert);
  if (c == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (notBefore == nullptr || notAfter == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  *notBefore = c->notBefore;
  *notAfter = c->notAfter;
  return 0;
}

int32_t Fyra_cert_setTrust(Fyra_obj cert, int32_t value) {
  Fyra_Cert* c = certOf(cert);
  if (c == nullptr) return Fyra_ERR_WRONG_TYPE;
  c->trust = value;
  return 0;
}

int32_t Fyra_cert_trust(Fyra_obj cert) {
  const Fyra_Cert* c = certOf(cert);
  return c ? c->trust : 0;
}

int32_t Fyra_cert_matchingKey(Fyra_obj cert, Fyra_obj key) {
  Fyra_Cert* c = certOf(cert);
  if (c == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (Fyra_getType(key) == Fyra_T_TOKEN_KEY)
    key = static_cast<Fyra_TokenKey*>(Fyra_data(key))->key;
  const int32_t type = Fyra_getType(key);
  if (type != Fyra_T_RSA_PRIVATE_KEY && type != Fyra_T_DSA_PRIVATE_KEY) return 0;
  // The key matches when its public half encodes to the same octets.
  uint8_t mine[2048], theirs[2048];
  const int32_t a = Fyra_exportKey(c->publicKey, Fyra_KEYFMT_SPKI, mine, sizeof mine);
  const int32_t b = Fyra_exportKey(key, Fyra_KEYFMT_SPKI, theirs, sizeof theirs);
  if (a <= 0 || b <= 0 || !sameElement(mine, a, theirs, b)) return 0;
  if (c->privateKey == 0) {
    Fyra_link(key);
    c->privateKey = key;
  }
  return 1;
}

int32_t Fyra_cert_fingerprint(Fyra_obj cert, int32_t algorithm, uint8_t* out) {
  const Fyra_Cert* c = certOf(cert);
  if (c == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (out == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  Fyra_digestInitFn init;
  Fyra_digestUpdateFn update;
  if (algorithm == Fyra_DIGEST_MD5) {
    init = Fyra_md5Init;
    update = Fyra_md5;
  } else if (algorithm == Fyra_DIGEST_SHA1) {
    init = Fyra_shaInit;
    update = Fyra_sha;
  } else {
    return Fyra_ERR_BAD_ARGUMENT;
  }
  Fyra_Digest_t d;
  int32_t r = Fyra_digestInit(&d, Fyra_getContext(cert), init, update);
  if (r < 0) return r;
  r = Fyra_digestUpdate(&d, c->encoding, c->encodingLen);
  if (r >= 0) r = Fyra_digestFinish(&d, out);
  Fyra_digestDispose(&d);
  return r;
}

int32_t Fyra_cert_isSignerOf(Fyra_obj candidate, Fyra_obj cert) {
  Fyra_Cert* k = certOf(candidate);
  Fyra_Cert* c = certOf(cert);
  if (k == nullptr || c == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (c->signer == candidate) return 1;
  if (!sameElement(c->issuer, c->issuerLen, k->subject, k->subjectLen)) return 0;
  const int32_t r = Fyra_x509_verify(k->publicKey, c->encoding, c->encodingLen);
  if (r < 0) return r;
  if (r != 1) return 0;
  bool store = false;
  if (c->signer == 0) {
    store = true;
  } else {
    const Fyra_Cert* old = certOf(c->signer);
    if ((old == nullptr || old->token != c->token) && k->token == c->token) {
      if (c->signer != cert) Fyra_dispose(&c->signer);
      store = true;
    }
  }
  if (store) {
    if (candidate != cert) Fyra_link(candidate);
    c->signer = candidate;
  }
  return 1;
}

int32_t Fyra_cert_extnSubjectKeyIdentifier(Fyra_obj cert, int32_t* critical, uint8_t* out) {
  Fyra_asn1_item v = {};
  int32_t r = certExtension(cert, kOidSubjectKeyId, critical, &v);
  if (r <= 0) return r;
  Fyra_asn1_item f[1] = {};
  r = Fyra_asn1_scan("04[0]", v.data, v.len, f);
  if (r < 0) return r;
  if (out != nullptr) std::memcpy(out, f[0].data, static_cast<size_t>(f[0].len));
  return f[0].len;
}

int32_t Fyra_cert_extnAuthKeyIdentifier(Fyra_obj cert, int32_t* critical, uint8_t* out) {
  Fyra_asn1_item v = {};
  int32_t r = certExtension(cert, kOidAuthKeyId, critical, &v);
  if (r <= 0) return r;
  Fyra_asn1_item f[3] = {};
  // authorityCertIssuer is IMPLICIT GeneralNames, a constructed [1].
  r = Fyra_asn1_scan("30(80?[0]A1?[1]82?[2])", v.data, v.len, f);
  if (r < 0) return r;
  if (f[0].data == nullptr) return 0;
  if (out != nullptr) std::memcpy(out, f[0].data, static_cast<size_t>(f[0].len));
  return f[0].len;
}

int32_t Fyra_cert_extnBasicConstraints(Fyra_obj cert, int32_t* critical, int32_t* cA,
                                       int32_t* pathLen) {
  if (cA == nullptr || pathLen == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  Fyra_asn1_item v = {};
  int32_t r = certExtension(cert, kOidBasicConstraints, critical, &v);
  if (r <= 0) return r;
  // cA is DEFAULT FALSE, so DER leaves it out when false.
  Fyra_asn1_item f[2] = {};
  r = Fyra_asn1_scan("30(01?[0]02?[1])", v.data, v.len, f);
  if (r < 0) return r;
  if (f[0].data != nullptr && f[0].len != 1) return Fyra_ERR_BAD_ENCODING;
  int32_t path = -1;
  if (f[1].data != nullptr) {
    if (f[1].len < 1 || f[1].len > 4 || (f[1].data[0] & 0x80)) return Fyra_ERR_BAD_ENCODING;
    path = 0;
    for (int32_t i = 0; i < f[1].len; ++i) path = (path << 8) | f[1].data[i];
  }
  *cA = f[0].data == nullptr ? 0 : f[0].data[0];
  *pathLen = path;
  return 1;
}

int32_t Fyra_cert_extnKeyUsage(Fyra_obj cert, int32_t* critical, int32_t* usage) {
  if (usage == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  Fyra_asn1_item v = {};
  int32_t r = certExtension(cert, kOidKeyUsage, critical, &v);
  if (r <= 0) return r;
  Fyra_asn1_item f[1] = {};
  r = Fyra_asn1_scan("03[0]", v.data, v.len, f);
  if (r < 0) return r;
  int32_t bits = 0;
  if (f[0].len >= 2) bits = f[0].data[1];
  if (f[0].len >= 3 && (f[0].data[2] & 0x80)) bits |= 0x100;
  *usage = bits;
  return bits;
}

// CRLs ----------------------------------------------------------------------

int32_t Fyra_crl(Fyra_obj* slot, Fyra_obj context, const uint8_t* der, int32_t len) {
  void* data = nullptr;
  int32_t size = 0;
  int32_t r = startCopy(slot, context, der, len, Fyra_T_CRL, sizeof(Fyra_Crl), &data, &size);
  if (r < 0) return r;
  auto* c = static_cast<Fyra_Crl*>(data);
  c->encoding = reinterpret_cast<uint8_t*>(c + 1);
  c->encodingLen = size;
  Fyra_setDisposeHook(*slot, Fyra__illegalDispose);
  // Field 4 is whatever element follows thisUpdate: without nextUpdate, a
  // CRL with entries or extensions is refused when that element is read as
  // a time.
  Fyra_asn1_item f[9] = {};
  r = Fyra_asn1_scan("30(30(02?[0+]30[1]X[2+]X[3+]X?[4+]30?[5]A0?[6])30[7]03[8])", c->encoding,
                     size, f);
  if (r < 0) {
    Fyra_dispose(slot);
    return r;
  }
  c->issuer = f[2].data;
  c->issuerLen = f[2].len;
  c->revoked = f[5].data;
  c->revokedLen = f[5].data == nullptr ? 0 : f[5].len;
  c->crlExtensions = f[6].data;
  c->crlExtensionsLen = f[6].data == nullptr ? 0 : f[6].len;
  c->signatureAlgorithm = f[7].data;
  c->signatureAlgorithmLen = f[7].len;
  c->signature = f[8].data;
  c->signatureLen = f[8].len;
  if (f[0].data != nullptr && !isIntegerOne(f[0])) return Fyra_ERR_VERSION;  // 1: X.509 v2
  Fyra_asn1_item inner[1] = {}, outer[1] = {};
  if (Fyra_asn1_scan("06[0+]*", f[1].data, f[1].len, inner) < 0 ||
      Fyra_asn1_scan("06[0+]*", f[7].data, f[7].len, outer) < 0)
    return Fyra_ERR_BAD_ENCODING;
  if (!sameElement(inner[0].data, inner[0].len, outer[0].data, outer[0].len))
    return Fyra_ERR_INCONSISTENT;
  r = asn1_normalizeTime(f[3].data, c->thisUpdate);
  if (r >= 0 && f[4].data != nullptr) r = asn1_normalizeTime(f[4].data, c->nextUpdate);
  return r < 0 ? r : 0;
}

const uint8_t* Fyra_crl_issuerName(Fyra_obj crl) {
  const Fyra_Crl* c = crlOf(crl);
  return c ? c->issuer : nullptr;
}

}  // extern "C"

// Signer infos ----------------------------------------------------------------

namespace {

const uint8_t kOidSha1[] = {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a};
const uint8_t kOidMd5[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05};
const uint8_t kOidRsa[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
const uint8_t kOidDsa[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};
const uint8_t kOidDsaSha1[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x03};

Fyra_SignerInfo* signerInfoOf(Fyra_obj obj) {
  return Fyra_getType(obj) == Fyra_T_SIGNER_INFO ? static_cast<Fyra_SignerInfo*>(Fyra_data(obj))
                                                 : nullptr;
}

// The OID element opening an AlgorithmIdentifier's content matches oid.
bool algorithmIs(const Fyra_asn1_item& content, const uint8_t* oid) {
  Fyra_asn1_item f[1] = {};
  if (Fyra_asn1_scan("06[0+]*", content.data, content.len, f) < 0) return false;
  return sameElement(f[0].data, f[0].len, oid, 2 + oid[1]);
}

// The signed value of a version INTEGER element of one content octet, or -1.
int32_t smallVersion(const Fyra_asn1_item& element) {
  return element.len == 3 && element.data[1] == 1 && element.data[2] < 0x80 ? element.data[2] : -1;
}

void setSetTag(uint8_t* element, int32_t len, uint8_t from) {
  if (element != nullptr && len > 0 && element[0] == from) element[0] = 0x31;
}

// Length of an optional element read from its header; 0 for null.
int32_t optionalSize(const uint8_t* element) {
  if (element == nullptr) return 0;
  const int32_t n = Fyra_asn1_size(element);
  return n < 0 ? Fyra_ERR_BAD_ENCODING : n;
}

}  // namespace

extern "C" {

int32_t Fyra_signerInfo(Fyra_obj* slot, Fyra_obj context, const uint8_t* der, int32_t len) {
  void* data = nullptr;
  int32_t size = 0;
  int32_t r = startCopy(slot, context, der, len, Fyra_T_SIGNER_INFO, sizeof(Fyra_SignerInfo),
                        &data, &size);
  if (r < 0) return r;
  auto* s = static_cast<Fyra_SignerInfo*>(data);
  s->data = reinterpret_cast<uint8_t*>(s + 1);
  s->dataLen = size;
  Fyra_setDisposeHook(*slot, Fyra__illegalDispose);
  Fyra_asn1_item f[8] = {};
  bool full = false;
  r = Fyra_asn1_scan("30(02[0+]30(X[1+]02[2])30[5]04[6])", s->data, size, f);
  if (r < 0) {
    full = true;
    std::memset(f, 0, sizeof f);
    r = Fyra_asn1_scan("30(02[0+]30(X[1+]02[2])30[3]A0?[4+]30[5]04[6]A1?[7+])", s->data, size, f);
  }
  if (r >= 0 && smallVersion(f[0]) != (full ? 1 : 0)) r = Fyra_ERR_VERSION;
  int32_t digest = 0;
  if (r >= 0 && full) {
    if (algorithmIs(f[3], kOidSha1))
      digest = Fyra_DIGEST_SHA1;
    else if (algorithmIs(f[3], kOidMd5))
      digest = Fyra_DIGEST_MD5;
    else
      r = Fyra_ERR_UNKNOWN_DIGEST;
  }
  int32_t signer = 0;
  if (r >= 0) {
    if (algorithmIs(f[5], kOidRsa))
      signer = Fyra_RSA_PKCS1;
    else if ((algorithmIs(f[5], kOidDsaSha1) || algorithmIs(f[5], kOidDsa)) &&
             digest != Fyra_DIGEST_MD5)
      signer = Fyra_SI_DSA;  // DSA signs SHA-1 digests only
    else
      r = Fyra_ERR_UNKNOWN_DIGEST;
  }
  if (r < 0) {
    Fyra_dispose(slot);
    return r;
  }
  s->issuer = f[1].data;
  s->issuerLen = f[1].len;
  s->serial = f[2].data;
  s->serialLen = f[2].len;
  if (full && f[4].data != nullptr) {
    s->authAttributes = f[4].data;
    s->authAttributesLen = f[4].len;
  }
  if (full && f[7].data != nullptr) {
    s->unauthAttributes = f[7].data;
    s->unauthAttributesLen = f[7].len;
  }
  s->signature = f[6].data;
  s->signatureLen = f[6].len;
  s->algorithm = signer | digest;
  setSetTag(s->authAttributes, s->authAttributesLen, 0xA0);
  setSetTag(s->unauthAttributes, s->unauthAttributesLen, 0xA1);
  return 0;
}

int32_t Fyra_signerInfo_params(Fyra_obj* slot, Fyra_obj contextOrCert, Fyra_obj signingKey,
                               int32_t algorithm, const uint8_t* issuer, const uint8_t* serial,
                               int32_t serialLen, const uint8_t* authAttributes,
                               const uint8_t* unauthAttributes) {
  const Fyra_Cert* cert = certOf(contextOrCert);
  const Fyra_obj context = cert ? Fyra_getContext(contextOrCert) : contextOrCert;
  if (slot == nullptr || Fyra_getType(context) != Fyra_T_SW_CONTEXT) return Fyra_ERR_BAD_ARGUMENT;
  int32_t issuerLen;
  if (issuer == nullptr) {
    if (cert == nullptr) return Fyra_ERR_BAD_ARGUMENT;
    issuer = cert->issuer;
    issuerLen = cert->issuerLen;
  } else {
    issuerLen = Fyra_asn1_size(issuer);
    if (issuerLen < 0) return Fyra_ERR_BAD_ENCODING;
  }
  if (serial == nullptr) {
    if (serialLen != 0 || cert == nullptr) return Fyra_ERR_BAD_ARGUMENT;
    serial = cert->serial;
    serialLen = cert->serialLen;
  } else if (serialLen < 0) {
    return Fyra_ERR_BAD_ARGUMENT;
  }
  const int32_t authLen = optionalSize(authAttributes);
  const int32_t unauthLen = optionalSize(unauthAttributes);
  if (authLen < 0 || unauthLen < 0) return Fyra_ERR_BAD_ENCODING;
  const int64_t total = static_cast<int64_t>(issuerLen) + serialLen + authLen + unauthLen;
  if (total > 0x7FFFFFFF - static_cast<int64_t>(sizeof(Fyra_SignerInfo))) return Fyra_ERR_NO_MEMORY;
  void* data = Fyra_new(slot, context, Fyra_T_SIGNER_INFO,
                        static_cast<uint32_t>(sizeof(Fyra_SignerInfo) + total));
  if (data == nullptr) return Fyra_ERR_NO_MEMORY;
  auto* s = static_cast<Fyra_SignerInfo*>(data);
  std::memset(s, 0, sizeof *s);
  Fyra_setDisposeHook(*slot, Fyra__illegalDispose);
  s->data = reinterpret_cast<uint8_t*>(s + 1);
  s->dataLen = static_cast<int32_t>(total);
  uint8_t* p = s->data;
  auto place = [&p](const uint8_t* from, int32_t n) {
    uint8_t* at = p;
    if (n > 0) std::memcpy(at, from, static_cast<size_t>(n));
    p += n;
    return at;
  };
  s->issuer = place(issuer, issuerLen);
  s->issuerLen = issuerLen;
  s->serial = place(serial, serialLen);
  s->serialLen = serialLen;
  s->authAttributes = place(authAttributes, authLen);
  s->authAttributesLen = authLen;
  s->unauthAttributes = place(unauthAttributes, unauthLen);
  s->unauthAttributesLen = unauthLen;
  s->algorithm = algorithm;
  s->signerCert = cert ? contextOrCert : 0;
  s->signingKey = signingKey;
  setSetTag(s->authAttributes, authLen, 0xA0);
  setSetTag(s->unauthAttributes, unauthLen, 0xA1);
  return 0;
}

const uint8_t* Fyra_signerInfo_issuerName(Fyra_obj si) {
  const Fyra_SignerInfo* s = signerInfoOf(si);
  return s ? s->issuer : nullptr;
}

int32_t Fyra_signerInfo_serialNumber(Fyra_obj si, const uint8_t** out) {
  const Fyra_SignerInfo* s = signerInfoOf(si);
  if (s == nullptr) return Fyra_ERR_WRONG_TYPE;
  if (out != nullptr) *out = s->serial;
  return s->serialLen;
}

const uint8_t* Fyra_signerInfo_auth(Fyra_obj si) {
  const Fyra_SignerInfo* s = signerInfoOf(si);
  return s && s->authAttributesLen > 0 ? s->authAttributes : nullptr;
}

const uint8_t* Fyra_signerInfo_unauth(Fyra_obj si) {
  const Fyra_SignerInfo* s = signerInfoOf(si);
  return s && s->unauthAttributesLen > 0 ? s->unauthAttributes : nullptr;
}

int32_t Fyra_signerInfo_status(Fyra_obj si) {
  const Fyra_SignerInfo* s = signerInfoOf(si);
  return s ? s->status : Fyra_ERR_WRONG_TYPE;
}

}  // extern "C"

// PKCS#10 ---------------------------------------------------------------------

extern "C" {

int32_t Fyra_p10_encodeAndSign(Fyra_obj key, int32_t mode, Fyra_obj rng, const uint8_t* subject,
                               const uint8_t* attributes, uint8_t* out, int32_t outSize) {
  if (subject == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  const int32_t need = Fyra_exportKey(key, Fyra_KEYFMT_SPKI, nullptr, 0);
  if (need >= 0 || need < Fyra_SHORTFALL_LIMIT) return need >= 0 ? Fyra_ERR_BAD_ARGUMENT : need;
  static const uint8_t kNoAttributes[] = {0xA0, 0x00};
  if (attributes == nullptr) attributes = kNoAttributes;
  const int32_t subjectLen = Fyra_asn1_size(subject);
  const int32_t attributesLen = Fyra_asn1_size(attributes);
  if (subjectLen < 0 || attributesLen < 0) return Fyra_ERR_BAD_ENCODING;
  const int64_t infoSize = static_cast<int64_t>(subjectLen) + attributesLen - need + 32;
  if (infoSize > 0x7FFFFFFF) return Fyra_ERR_NO_MEMORY;
  uint8_t* spki = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(-need)));
  uint8_t* info = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(infoSize)));
  int32_t r = Fyra_ERR_NO_MEMORY;
  if (spki != nullptr && info != nullptr) r = Fyra_exportKey(key, Fyra_KEYFMT_SPKI, spki, -need);
  if (r >= 0) {
    Fyra_asn1_item it[3] = {};
    it[0].data = const_cast<uint8_t*>(subject);
    it[0].len = subjectLen;
    it[1].data = spki;
    it[1].len = r;
    // The content of the attributes element goes under [0].
    const uint8_t* content = attributes;
    const int32_t contentLen = asn1_rdLen(&content, attributes + attributesLen);
    if (contentLen < 0) {
      r = Fyra_ERR_BAD_ENCODING;
    } else {
      it[2].data = const_cast<uint8_t*>(content);
      it[2].len = contentLen;
      r = Fyra_asn1_format("30(020100*[0]*[1]A0[2])", info, static_cast<int32_t>(infoSize), it);
    }
    if (r >= 0) r = Fyra_x509_sign(key, mode, rng, info + r, static_cast<int32_t>(infoSize) - r,
                                   out, outSize);
  }
  std::free(spki);
  std::free(info);
  return r;
}

int32_t Fyra_p10_decodeAndVerify(Fyra_obj* slot, Fyra_obj context, const uint8_t** subjectOut,
                                 const uint8_t** attributesOut, const uint8_t* der, int32_t len) {
  if (slot == nullptr || der == nullptr || subjectOut == nullptr || attributesOut == nullptr)
    return Fyra_ERR_BAD_ARGUMENT;
  const int32_t size = boundedSize(der, len);
  if (size < 0) return size;
  Fyra_asn1_item f[3] = {};
  int32_t r = Fyra_asn1_scan("30(30(020100 30[0+]30[1+]A0[2+])30:03:)", const_cast<uint8_t*>(der),
                             size, f);
  if (r < 0) return r;
  r = Fyra_importKey(slot, context, Fyra_KEYFMT_SPKI, f[1].data, f[1].len);
  if (r < 0) return r;
  r = Fyra_x509_verify(*slot, der, size);
  if (r <= 0) return r;
  *subjectOut = f[0].data;
  *attributesOut = f[2].data;
  return r;
}

}  // extern "C"
