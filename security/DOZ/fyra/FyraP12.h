// PKCS#12 key derivation with SHA-1 (RFC 7292 appendix B.2) and the
// password-based decryption of its pbeWithSHAAnd... schemes (the two
// triple-DES ones are carried out). Passwords are taken as given octets.
#pragma once
#include <cstdint>
#include "FyraObject.h"
extern "C" {

enum { Fyra_P12_KEY = 1, Fyra_P12_IV = 2, Fyra_P12_MAC = 3 };

// The largest iteration count an import pays for (process-wide; files in use
// take a few thousand). A larger count is refused with Fyra_ERR_RANGE before
// any derivation. The setter returns the previous bound; below 1 restores
// the default.
enum { Fyra_P12_DEFAULT_MAX_ITERATIONS = 1000000 };
int32_t Fyra_p12_setMaxIterations(int32_t max);
int32_t Fyra_p12_maxIterations(void);

// id 1 or 2: n derived octets to out. id 3: out gets the HMAC-SHA1 of data
// under the 20-octet MAC key derived. An iteration count below 1 counts as 1.
void p12_deriveKey(uint8_t* out, int32_t n, int32_t iterations, int32_t id, const uint8_t* password,
                   int32_t passwordLen, const uint8_t* salt, int32_t saltLen, const uint8_t* data,
                   int32_t dataLen);
// Decrypts data in place under the scheme whose OID element is oid (its index
// 0 to 5 stored first, -1 when not of the family): the plaintext length,
// Fyra_ERR_UNKNOWN_ALGORITHM, Fyra_ERR_RANGE (iterations above the bound),
// Fyra_ERR_INCONSISTENT (padding) or the cipher's error.
int32_t p12_pbeDecrypt(Fyra_obj context, int32_t* algorithmIndex, const uint8_t* oid,
                       int32_t iterations, uint8_t* data, int32_t dataLen, const uint8_t* salt,
                       int32_t saltLen, const uint8_t* password, int32_t passwordLen);

// The fields of a PKCS#12 token behind its lists (Fyra_Token).
typedef struct Fyra_P12Fields {
  int32_t safeAlgorithm;  // scheme index of the last encrypted safe, -1 none
  int32_t keyAlgorithm;   // scheme index of the last shrouded key, -1 none
  int32_t macIterations;
} Fyra_P12Fields;

Fyra_P12Fields* Fyra_p12_fields(Fyra_obj token);
// Imports a PFX in password integrity mode (len octets; negative: the length
// its header gives) into a new PKCS#12 token in *slot: 0 or an error. The
// MAC is checked before anything is made; the encrypted parts are decrypted
// in place and, once the token exists, the whole PFX is overwritten with
// zeros. A failure after that leaves the slot null, an earlier one leaves it
// untouched; an iteration count above the bound is Fyra_ERR_RANGE, before
// any derivation. password: the octets the key derivation takes (big-endian
// UTF-16 with its terminating zero for a text password).
int32_t Fyra_p12(Fyra_obj* slot, Fyra_obj context, uint8_t* der, int32_t len,
                 const uint8_t* password, int32_t passwordLen);
// The PBE scheme indexes and MAC iterations met; out pointers optional.
int32_t Fyra_p12_info(Fyra_obj token, int32_t* safeAlgorithm, int32_t* keyAlgorithm,
                      int32_t* macIterations);

}  // extern "C"
