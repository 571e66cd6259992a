// Tokens: the containers of certificates, CRLs, private keys, signer infos
// and blobs that PKCS#7 and PKCS#12 structures carry. Adding members keeps
// them linked: certificates to their issuers, private keys to the
// certificates of their public halves, signer infos to the certificates they
// name. Members record their token (not counted); the token holds one
// reference on each and releases them when it goes.
#pragma once
#include <cstdint>
#include "FyraObject.h"
extern "C" {

typedef struct Fyra_TokenList_t {
  int32_t count;
  int32_t capacity;
  Fyra_obj* items;  // heap array, null until the first member
} Fyra_TokenList_t;

typedef struct Fyra_Token {
  Fyra_TokenList_t certs, crls, keys, signerInfos, blobs;
} Fyra_Token;

// Key entry: a private key without a certificate.
typedef struct Fyra_TokenKey {
  char* label;
  Fyra_obj token;
  Fyra_obj key;  // counted
} Fyra_TokenKey;

typedef struct Fyra_TokenBlob {
  char* label;
  Fyra_obj token;
  uint8_t* data;
  uint8_t* type;
  int32_t dataLen;
  int32_t typeLen;
} Fyra_TokenBlob;

// An empty token of type Fyra_T_P7 or Fyra_T_P12 in *slot, with extra data
// bytes behind the token fields for the reader's own use.
int32_t Fyra__newToken(Fyra_obj* slot, Fyra_obj context, int32_t type, uint32_t extra);

// 1, or Fyra_ERR_TOKEN_MEMBERSHIP, Fyra_ERR_DUPLICATE_CERT /
// Fyra_ERR_DUPLICATE_CRL, Fyra_ERR_WRONG_TYPE, Fyra_ERR_NO_MEMORY.
int32_t Fyra_token_addCert(Fyra_obj token, Fyra_obj cert);
int32_t Fyra_token_addCrl(Fyra_obj token, Fyra_obj crl);
int32_t Fyra_token_addSignerInfo(Fyra_obj token, Fyra_obj si);
// 0: a new key entry in *slot; 1: the key went to a certificate of the token,
// now in *slot. The slot shares the token's reference.
int32_t Fyra_token_addKey(Fyra_obj* slot, Fyra_obj token, Fyra_obj key);
// 0: the new blob in *slot (which must hold null), sharing the token's reference.
int32_t Fyra_token_addBlob(Fyra_obj* slot, Fyra_obj token, const uint8_t* type, int32_t typeLen,
                           const uint8_t* data, int32_t dataLen);
// The member count; the first min(count, max) members copied to array.
int32_t Fyra_token_certs(Fyra_obj token, Fyra_obj* array, int32_t max);
int32_t Fyra_token_crls(Fyra_obj token, Fyra_obj* array, int32_t max);
int32_t Fyra_token_keys(Fyra_obj token, Fyra_obj* array, int32_t max);
int32_t Fyra_token_signerInfos(Fyra_obj token, Fyra_obj* array, int32_t max);
int32_t Fyra_token_blobs(Fyra_obj token, Fyra_obj* array, int32_t max);
int32_t Fyra_token_delete(Fyra_obj token, Fyra_obj member);
// The token of a certificate, key entry or blob; 0 for anything else.
Fyra_obj Fyra_inToken(Fyra_obj obj);
void token_disposeHook(void* data);

}  // extern "C"
