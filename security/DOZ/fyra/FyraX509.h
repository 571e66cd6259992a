// X.509 signed constructs, certificates, certificate revocation lists and
// signer infos.
//
// Signing and verification work on any SEQUENCE of a to-be-signed element,
// an AlgorithmIdentifier and a BIT STRING (certificates, CRLs, requests).
// Certificate and CRL objects keep a private copy of their DER and point into
// it. Every reader takes the encoding with its buffer length (negative: the
// length its own header gives) and never reads past it. Algorithms and
// extensions are matched by their object identifier octets.
#pragma once
#include <cstdint>
#include "FyraObject.h"
extern "C" {

// Signs the to-be-signed element at tbs with an RSA or DSA private key (or a
// certificate holding one). mode: for RSA, Fyra_RSA_PKCS1 with digest code 2
// (MD5) or 3 (SHA-1); ignored for DSA. The encoding is written to end at
// out + outSize: its start offset, minus the missing bytes, or an error.
int32_t Fyra_x509_sign(Fyra_obj signer, int32_t mode, Fyra_obj rng, const uint8_t* tbs,
                       int32_t tbsLen, uint8_t* out, int32_t outSize);
// 1 the signature verifies, 0 it does not, or an error. verifier: an RSA or
// DSA key, or a certificate (its public key).
int32_t Fyra_x509_verify(Fyra_obj verifier, const uint8_t* signedDer, int32_t len);

// The data of a certificate object; the DER copy follows it.
typedef struct Fyra_Cert {
  char* label;          // heap string or null
  Fyra_obj token;       // not counted
  int32_t trust;
  Fyra_obj privateKey;  // counted
  Fyra_obj publicKey;   // owned
  Fyra_obj signer;      // counted unless it is the certificate itself
  Fyra_obj self;
  uint8_t* encoding;
  int32_t encodingLen;
  uint8_t* extensions;  // the Extensions SEQUENCE element, or null
  int32_t extensionsLen;
  uint8_t* serial;      // INTEGER content octets
  int32_t serialLen;
  uint8_t* issuer;      // Name elements
  int32_t issuerLen;
  uint8_t* subject;
  int32_t subjectLen;
  uint8_t* signature;   // BIT STRING content, unused-bits octet first
  int32_t signatureLen;
  char notBefore[15];   // YYYYMMDDHHMMSS
  char notAfter[15];
} Fyra_Cert;

int32_t Fyra_cert(Fyra_obj* slot, Fyra_obj context, const uint8_t* der, int32_t len);
Fyra_obj Fyra_cert_subjectPublicKey(Fyra_obj cert);
Fyra_obj Fyra_cert_subjectPrivateKey(Fyra_obj cert);
Fyra_obj Fyra_cert_signer(Fyra_obj cert);
const uint8_t* Fyra_cert_issuerName(Fyra_obj cert);
const uint8_t* Fyra_cert_subjectName(Fyra_obj cert);
const uint8_t* Fyra_cert_encoding(Fyra_obj cert);
// Serial content octet count (pointer through out when given).
int32_t Fyra_cert_serialNumber(Fyra_obj cert, const uint8_t** out);
int32_t Fyra_cert_validity(Fyra_obj cert, const char** notBefore, const char** notAfter);
int32_t Fyra_cert_setTrust(Fyra_obj cert, int32_t value);
int32_t Fyra_cert_trust(Fyra_obj cert);
// 1 when key (or a token key entry) is the private key of the certificate,
// linking it when none is stored yet; else 0.
int32_t Fyra_cert_matchingKey(Fyra_obj cert, Fyra_obj key);
// algorithm 2 MD5 (16 bytes) or 3 SHA-1 (20) over the DER: the length.
int32_t Fyra_cert_fingerprint(Fyra_obj cert, int32_t algorithm, uint8_t* out);
// 1 when candidate issued cert (names equal, signature verifies), else 0,
// or an error.
int32_t Fyra_cert_isSignerOf(Fyra_obj candidate, Fyra_obj cert);
// Extension readers: 0 when absent, negative on a decoding error, else the
// result named; *critical gets the critical flag.
int32_t Fyra_cert_extnSubjectKeyIdentifier(Fyra_obj cert, int32_t* critical, uint8_t* out);
int32_t Fyra_cert_extnAuthKeyIdentifier(Fyra_obj cert, int32_t* critical, uint8_t* out);
int32_t Fyra_cert_extnBasicConstraints(Fyra_obj cert, int32_t* critical, int32_t* cA,
                                       int32_t* pathLen);
int32_t Fyra_cert_extnKeyUsage(Fyra_obj cert, int32_t* critical, int32_t* usage);

// The data of a CRL object; the DER copy follows it.
typedef struct Fyra_Crl {
  Fyra_obj token;
  uint8_t* encoding;
  int32_t encodingLen;
  uint8_t* issuer;
  int32_t issuerLen;
  uint8_t* revoked;  // revokedCertificates content, or null
  int32_t revokedLen;
  uint8_t* crlExtensions;
  int32_t crlExtensionsLen;
  uint8_t* signatureAlgorithm;
  int32_t signatureAlgorithmLen;
  uint8_t* signature;
  int32_t signatureLen;
  char thisUpdate[15];
  char nextUpdate[15];  // empty when absent
} Fyra_Crl;

int32_t Fyra_crl(Fyra_obj* slot, Fyra_obj context, const uint8_t* der, int32_t len);
const uint8_t* Fyra_crl_issuerName(Fyra_obj crl);

// The data of a signer info object; the byte area follows it. Attribute
// elements carry the tag 0x31 in the object's copy.
typedef struct Fyra_SignerInfo {
  Fyra_obj token;
  uint8_t* data;
  int32_t dataLen;
  uint8_t* issuer;
  int32_t issuerLen;
  uint8_t* serial;
  int32_t serialLen;
  uint8_t* authAttributes;  // null when absent
  int32_t authAttributesLen;
  uint8_t* unauthAttributes;
  int32_t unauthAttributesLen;
  uint8_t* signature;       // encryptedDigest content, null before signing
  int32_t signatureLen;
  int32_t algorithm;        // Fyra_RSA_PKCS1 or Fyra_SI_DSA with the digest code
  Fyra_obj signerCert;      // not counted
  Fyra_obj signingKey;      // not counted
  int32_t status;
} Fyra_SignerInfo;

// Algorithm word of a DSA signer (dsa-with-sha1, a DER signature).
enum { Fyra_SI_DSA = 0x80 };

int32_t Fyra_signerInfo(Fyra_obj* slot, Fyra_obj context, const uint8_t* der, int32_t len);
// A signer info to sign with. contextOrCert: a software context or a
// certificate, whose issuer and serial stand in for null ones. Elements are
// read to the lengths their headers give.
int32_t Fyra_signerInfo_params(Fyra_obj* slot, Fyra_obj contextOrCert, Fyra_obj signingKey,
                               int32_t algorithm, const uint8_t* issuer, const uint8_t* serial,
                               int32_t serialLen, const uint8_t* authAttributes,
                               const uint8_t* unauthAttributes);
const uint8_t* Fyra_signerInfo_issuerName(Fyra_obj si);
int32_t Fyra_signerInfo_serialNumber(Fyra_obj si, const uint8_t** out);
const uint8_t* Fyra_signerInfo_auth(Fyra_obj si);
const uint8_t* Fyra_signerInfo_unauth(Fyra_obj si);
int32_t Fyra_signerInfo_status(Fyra_obj si);

// PKCS#10 certification requests. Building: the request of key's public
// half, subject (a Name element) and attributes (an element whose content is
// the attribute set, or null), signed by key; results as Fyra_x509_sign.
int32_t Fyra_p10_encodeAndSign(Fyra_obj key, int32_t mode, Fyra_obj rng, const uint8_t* subject,
                               const uint8_t* attributes, uint8_t* out, int32_t outSize);
// Reading: the request's public key in *slot and, when the signature
// verifies (1), pointers to its subject and [0] attributes elements; 0 when
// it does not verify (the key stays in the slot), or an error.
int32_t Fyra_p10_decodeAndVerify(Fyra_obj* slot, Fyra_obj context, const uint8_t** subjectOut,
                                 const uint8_t** attributesOut, const uint8_t* der, int32_t len);

}  // extern "C"
