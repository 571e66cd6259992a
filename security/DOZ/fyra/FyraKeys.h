// Key objects from and to their encodings: PKCS#1, PKCS#8,
// SubjectPublicKeyInfo (also inside certificates, certification requests and
// signed public keys and challenges), domain parameters and the raw
// length-prefixed form; and key material, the component octet strings of an
// encoding without an object.
#pragma once

#include <cstdint>

#include "FyraObject.h"

extern "C" {

enum {
  Fyra_KEYFMT_PKCS1 = 1,
  Fyra_KEYFMT_PKCS8 = 2,
  Fyra_KEYFMT_SPKI = 3,
  Fyra_KEYFMT_SPKAC = 4,
  Fyra_KEYFMT_PKCS10 = 5,
  Fyra_KEYFMT_X509 = 6,
  Fyra_KEYFMT_PARAMS = 7,
  Fyra_KEYFMT_RAW = 8,
};

enum {
  Fyra_KM_RSA_PRIVATE = 0,
  Fyra_KM_RSA_PUBLIC = 1,
  Fyra_KM_RSA_PKCS1 = 4,
  Fyra_KM_DSA_PRIVATE = 0x10,
  Fyra_KM_DSA_PUBLIC = 0x11,
  Fyra_KM_DSA_PARAMS = 0x12,
  Fyra_KM_DH_PRIVATE = 0x20,
  Fyra_KM_DH_PUBLIC = 0x21,
  Fyra_KM_DH_PARAMS = 0x22,
};

typedef struct Fyra_key_material {
  const uint8_t* bytes;  // big-endian octets
  int32_t length;
} Fyra_key_material;

extern const uint8_t AlgId_rsaEncryption[15];
extern const uint8_t AlgId_x9_57_dsa[13];
extern const uint8_t AlgId_dhKeyAgreement[15];
extern const uint8_t ASN1_v0[3];

// Imports an encoding into a new key object in *slot (a software context):
// 0 or an error. len < 0: the size the outer header gives (not for RAW). A
// Diffie-Hellman private value outside [1, p - 2] or public value outside
// [2, p - 2] gives Fyra_ERR_BAD_DATA.
int32_t Fyra_importKey(Fyra_obj* slot, Fyra_obj context, int32_t format, uint8_t* data,
                       int32_t len);
// Writes the key's encoding at the start of buffer: its length, bufferLen
// minus the length needed when it does not fit, or an error.
int32_t Fyra_exportKey(Fyra_obj key, int32_t format, uint8_t* buffer, int32_t bufferLen);
// The kind of an encoding with its components (up to eight records), or
// Fyra_ERR_BAD_DATA. Components point into data.
int32_t Fyra_key_decodeMaterial(uint8_t* data, int32_t len, Fyra_key_material* out);
// Formats the kind's encoding ending at offset end of buffer: the start
// offset, a negative shortfall, or an error.
int32_t Fyra_key_encodeMaterial(int32_t kind, uint8_t* buffer, int32_t end,
                                const Fyra_key_material* components);

}  // extern "C"
