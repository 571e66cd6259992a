// Objects of the cryptographic library: every object is one heap block of a
// header and its data, created into a caller's slot, shared by reference
// counting and disposed through the slot.
//
// Objects are named by handles: 32-bit identifiers that the library issues
// and resolves through its table of live objects. A handle carries a slot
// index and a generation, so a stale or made-up handle resolves to nothing.
// Handle 0 is the null object. Disposal clears the whole block, header and
// data, before freeing it.
//
// Every function that can fail returns an int32: zero or positive is
// success, 0x80000000 to 0x8000001E an error code.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef uint32_t Fyra_obj;

// Return codes.
#define Fyra_ERR_VERSION            ((int32_t)0x80000001)
#define Fyra_ERR_UNKNOWN_ALGORITHM  ((int32_t)0x80000002)
#define Fyra_ERR_BAD_ARGUMENT       ((int32_t)0x80000003)
#define Fyra_ERR_WRONG_TYPE         ((int32_t)0x80000004)
#define Fyra_ERR_BAD_DATA           ((int32_t)0x80000005)
#define Fyra_ERR_NO_MEMORY          ((int32_t)0x80000006)
#define Fyra_ERR_KEY_SIZE           ((int32_t)0x80000007)
#define Fyra_ERR_RANGE              ((int32_t)0x80000008)
#define Fyra_ERR_UNSUPPORTED        ((int32_t)0x8000000A)
#define Fyra_ERR_BAD_FORMAT         ((int32_t)0x8000000B)
#define Fyra_ERR_NOT_EXPORTABLE     ((int32_t)0x8000000C)
#define Fyra_ERR_NOT_FOUND          ((int32_t)0x8000000D)
#define Fyra_ERR_INTEGRITY          ((int32_t)0x8000000E)
#define Fyra_ERR_NO_RANDOMNESS      ((int32_t)0x8000000F)
#define Fyra_ERR_INCONSISTENT       ((int32_t)0x80000010)
#define Fyra_ERR_TOKEN_MEMBERSHIP   ((int32_t)0x80000011)
#define Fyra_ERR_DUPLICATE          ((int32_t)0x80000012)
#define Fyra_ERR_DUPLICATE_CERT     ((int32_t)0x80000013)
#define Fyra_ERR_SYNTAX             ((int32_t)0x80000014)
#define Fyra_ERR_BAD_ENCODING       ((int32_t)0x80000015)
#define Fyra_ERR_CONTENT_TYPE       ((int32_t)0x80000016)
#define Fyra_ERR_UNKNOWN_DIGEST     ((int32_t)0x80000018)
#define Fyra_ERR_DUPLICATE_CRL      ((int32_t)0x8000001B)
#define Fyra_ERR_REVOKED            ((int32_t)0x8000001D)
#define Fyra_ERR_STRUCTURE          ((int32_t)0x8000001E)
// Results from this value up to -1 are shortfalls (minus the missing bytes).
#define Fyra_SHORTFALL_LIMIT        ((int32_t)0x8000001F)

// Type codes.
enum {
  Fyra_T_OBJECT = 0,
  Fyra_T_CONTEXT = 1,
  Fyra_T_SW_CONTEXT = 2,
  Fyra_T_KEY = 6,
  Fyra_T_RSA_KEY = 7,
  Fyra_T_RSA_PUBLIC_KEY = 8,
  Fyra_T_RSA_PRIVATE_KEY = 9,
  Fyra_T_DSA_KEY = 10,
  Fyra_T_DSA_PARAMS = 11,
  Fyra_T_DSA_PUBLIC_KEY = 12,
  Fyra_T_DSA_PRIVATE_KEY = 13,
  Fyra_T_DH_KEY = 14,
  Fyra_T_DH_PARAMS = 15,
  Fyra_T_DH_PUBLIC_KEY = 16,
  Fyra_T_DH_PRIVATE_KEY = 17,
  Fyra_T_DIGEST = 26,
  Fyra_T_MD5 = 28,
  Fyra_T_SHA1 = 29,
  Fyra_T_SHA256 = 30,
  Fyra_T_SHA384 = 31,
  Fyra_T_SHA512 = 32,
  Fyra_T_MD5_SHA1 = 33,
  Fyra_T_HMAC = 38,
  Fyra_T_RNG = 50,
  Fyra_T_SYM_KEY = 53,
  Fyra_T_DES_KEY = 54,
  Fyra_T_AES_KEY = 56,
  Fyra_T_TOKEN_KEY = 73,
  Fyra_T_CERT = 74,
  Fyra_T_TOKEN_BLOB = 75,
  Fyra_T_CRL = 76,
  Fyra_T_SIGNER_INFO = 77,
  Fyra_T_TOKEN = 79,
  Fyra_T_P12 = 80,
  Fyra_T_P7 = 81,
  Fyra_T_DKR_CONTEXT = 86,
};

// Parent type code of every type code 0 to 95 (0 for a root).
extern const uint8_t Fyra_RTI[96];

typedef void (*Fyra_disposeHook)(void* data);

// Life cycle ----------------------------------------------------------------

// Creates an object of `type` with `size` data bytes in *slot and returns its
// data, or null when memory is exhausted. Context 0 takes the context of the
// object now in the slot. An object in the slot with refCount 1 and room
// enough is re-created in place (same handle, same block, data kept).
void* Fyra_new(Fyra_obj* slot, Fyra_obj context, int32_t type, uint32_t size);
// Adds a holder; returns the new reference count (-1 for an unknown handle).
int32_t Fyra_link(Fyra_obj obj);
// Drops the slot's reference; at the last one clears and frees the object
// and nulls the slot. A null slot or null content does nothing.
void Fyra_dispose(Fyra_obj* slot);
// Duplicates a digest object into *slot: 0, Fyra_ERR_WRONG_TYPE or
// Fyra_ERR_NO_MEMORY.
int32_t Fyra_copy(Fyra_obj* slot, Fyra_obj source);
// Dispose hook that does nothing.
void Fyra__illegalDispose(void* data);

// Data address of a live object, null for 0 or an unknown handle.
void* Fyra_data(Fyra_obj obj);
// Context, capacity, reference count and hook of a live object.
Fyra_obj Fyra_getContext(Fyra_obj obj);
uint32_t Fyra_getCapacity(Fyra_obj obj);
int32_t Fyra_getRefCount(Fyra_obj obj);
void Fyra_setDisposeHook(Fyra_obj obj, Fyra_disposeHook hook);
Fyra_disposeHook Fyra_getDisposeHook(Fyra_obj obj);

// Type and size queries -----------------------------------------------------

// The type code, -1 for 0 or an unknown handle.
int32_t Fyra_getType(Fyra_obj obj);
// t >= 0: the object's type when it is t or descends from t, else -1.
// t < 0: the type code -t steps up the parent chain.
int32_t Fyra_isA(Fyra_obj obj, int32_t t);
// Size in bytes or bits; 0 for a null object, Fyra_ERR_BAD_ARGUMENT for a
// type without a size.
int32_t Fyra_getSize(Fyra_obj obj);
int32_t Fyra_getBitSize(Fyra_obj obj);

// Comparisons ---------------------------------------------------------------
// 1 when equal: the same object; or of one type and, for certificates, the
// same signature; CRLs, the same signature algorithm and signature; signer
// infos, the same issuer and serial; token key entries, equal keys; RSA
// keys, the same modulus; DSA public and private keys, the same y. Else 0.
int32_t Fyra_equals(Fyra_obj a, Fyra_obj b);
// 1 when one is an RSA (DSA) private key and the other the RSA (DSA) public
// key of the same modulus (y), in either order; else 0.
int32_t Fyra_isKeyPair(Fyra_obj a, Fyra_obj b);
// Asymmetric keys of one family, a's type not above b's: 3 when b holds the
// same components as a and has a's type, 2 when it holds them with a higher
// type (a public key against its private key), 1 when a component differs.
// 0 for anything else (one of them null, other families, a above b); 3 for
// two nulls.
int32_t Fyra_compare(Fyra_obj a, Fyra_obj b);

// Contexts ------------------------------------------------------------------

// A software context whose generator is seeded.
int32_t Fyra_getDefaultContext(Fyra_obj* slot);
// A software context whose generator refuses every request for random bytes.
int32_t Fyra_getUnseededSwContext(Fyra_obj* slot);
// The worker of both; flags bit 0 set means unseeded.
int32_t Fyra_internalGetDefaultContext(Fyra_obj* slot, uint32_t flags);
// A hardware-architecture context (accepted by no operation).
int32_t Fyra_getDkrContext(Fyra_obj* slot);

// Options (objects of types 54, 56, 67 and 68) ------------------------------

typedef struct Fyra_option {
  int32_t id;
  int32_t value;
} Fyra_option;

int32_t Fyra_getOption(Fyra_obj obj, int32_t id, int32_t value);
int32_t Fyra_setOption(Fyra_obj obj, int32_t id, int32_t value);
int32_t Fyra_unsetOption(Fyra_obj obj, int32_t id, int32_t value);
int32_t forceOption(Fyra_obj obj, int32_t id, int32_t value, int32_t replace);
// The pair count, and the list through *list when list is given.
int32_t optionCount(Fyra_obj obj, Fyra_option** list);
// Stores a new list pointer and count (the object owns the list from then on).
int32_t setOptionPtr(Fyra_obj obj, Fyra_option* list, int32_t count);

// Labels and blobs (certificates, token key entries and token blobs) --------

// Address of the object's label field (the first word of its data); null for
// objects without one.
char** Fyra__label_address(Fyra_obj obj);
// The label (NUL-terminated UTF-8) or null.
const char* Fyra_label_utf8(Fyra_obj obj);
// Stores a copy of text as the label: 0, Fyra_ERR_WRONG_TYPE (no label
// field), Fyra_ERR_BAD_ARGUMENT (null text) or Fyra_ERR_NO_MEMORY (the old
// label is kept).
int32_t Fyra_setLabel_utf8(Fyra_obj obj, const char* text);
// typeLen or dataLen of a token blob, its pointer through *out when out is
// given; Fyra_ERR_WRONG_TYPE for any other object.
int32_t Fyra_blob_type(Fyra_obj blob, const uint8_t** out);
int32_t Fyra_blob_data(Fyra_obj blob, const uint8_t** out);
// The private key of a token key entry (no new reference); 0 otherwise.
Fyra_obj Fyra_key_privateKey(Fyra_obj entry);

// Formatting ----------------------------------------------------------------

// printf-style; the length written, or -1 when size is 0 or the text did not
// fit (the text is then truncated and terminated).
int32_t Fyra_snprintf(char* buffer, size_t size, const char* format, ...);

}  // extern "C"
