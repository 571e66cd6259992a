// PKCS#7 ContentInfo: content type, decoding into a PKCS#7 token of the
// certificates, CRLs and signer infos carried, content extraction, and
// wrapping bytes into a data ContentInfo.
#pragma once
#include <cstdint>
#include "FyraObject.h"
extern "C" {

// The fields of a PKCS#7 token behind its lists (Fyra_Token).
typedef struct Fyra_P7Fields {
  const uint8_t* content;  // inside the caller's input
  int32_t contentLen;
  int32_t innerType;       // 1 to 6, 0 none, or Fyra_ERR_UNKNOWN_ALGORITHM
} Fyra_P7Fields;

Fyra_P7Fields* Fyra_p7_fields(Fyra_obj token);
// The content type number 1 to 6 (1.2.840.113549.1.7.n) or an error.
int32_t Fyra_p7_contentType(const uint8_t* der, int32_t len);
// Decodes der (exactly len octets; null and 0 for an empty token): the
// content type number and the token in *slot, or an error (slot null).
int32_t Fyra_p7(Fyra_obj* slot, Fyra_obj contextOrKeyEntry, const uint8_t* der, int32_t len);
// The content of a data, signedData or digestedData ContentInfo: its length;
// *out null receives a pointer into der, else the content is copied there.
// flags: bits 0-3 the required type (0 any), 0x10 the data inside.
int32_t Fyra_p7_extract(const uint8_t* der, int32_t len, uint8_t** out, int32_t outSize,
                        int32_t flags, int32_t reserved);
// Writes the data ContentInfo of data at out: its length (out null, size 0:
// the length only); outSize minus the length when it does not fit.
int32_t Fyra_p7_data(const uint8_t* data, int32_t len, uint8_t* out, int32_t outSize);

// Checks every signer info of a signedData ContentInfo (len > 0) against its
// certificate in the message and the CRLs of the message and of extraToken
// (optional), storing each outcome in the signer info's status: the number
// whose signature holds, or an error. contextOrKeyEntry: a software context
// or a token key entry (its context). slot (optional) receives the token.
int32_t Fyra_p7_verify(Fyra_obj contextOrKeyEntry, const uint8_t* der, int32_t len,
                       Fyra_obj extraToken, Fyra_obj* slot);
// Signs content with every signer info of token (RSA PKCS#1 v1.5 with MD5 or
// SHA-1, DSA with SHA-1 and a DER signature) and writes the signedData
// ContentInfo, with the token's certificates and CRLs, at the start of out:
// its length; out null and outSize 0: the room needed (an upper bound when a
// DSA signer takes part); outSize minus the room when out is too small.
// flags 0x10: content is raw data (wrapped as data); otherwise content is a
// whole ContentInfo, embedded as it is.
int32_t Fyra_p7_sign(Fyra_obj token, const uint8_t* content, int32_t contentLen, uint8_t* out,
                     int32_t outSize, int32_t flags);

}  // extern "C"
