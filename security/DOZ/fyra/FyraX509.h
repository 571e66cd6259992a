// X.509 signed constructs, certificates and certificate revocation lists.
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

}  // extern "C"
