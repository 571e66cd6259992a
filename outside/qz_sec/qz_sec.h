// Security library stand-in: typed keys, buffers and their marshalling.
//
// What the library fills belongs to the caller, released with
// sec_release_buffer or sec_release_typed_key. Signing is not offered yet.
#ifndef QZ_SEC_H
#define QZ_SEC_H

#include <stdint.h>

#define QZ_SEC_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sec_key_s {
  uint32_t type;
  int32_t version;
  int32_t length;
  unsigned char* value;
  void* schedule;
} sec_key_desc, *sec_key_t;

typedef struct sec_buffer_s {
  int32_t length;
  unsigned char* value;
} sec_buffer_desc, *sec_buffer_t;

enum {
  SEC_C_KEYTYPE_DES_CBC = 0x10101,
  SEC_C_KEYTYPE_DES_MD5 = 0x10202,
  SEC_C_KEYTYPE_3DES_MD5 = 0x20203,
  SEC_C_KEYTYPE_AES256_MD5 = 0x30204,
  SEC_C_KEYTYPE_RSA512_SHA = 0x40305,
  SEC_C_KEYTYPE_RSA1024_SHA = 0x50306,
  SEC_C_KEYTYPE_AES128_MD5 = 0x60207
};

// Results.
enum {
  SEC_S_OK = 0,
  SEC_E_BADARG = 4,
  SEC_E_NOMEM = 6,
  SEC_E_BADKEYTYPE = 27,
  SEC_E_BADFORM = 29
};

// Key bytes of a symmetric type, or 0 for any other code.
QZ_SEC_EXPORT int32_t sec_sym_key_length(uint32_t type);

// A fresh random key of a symmetric type (version 1); its schedule is the
// key bytes expanded by the stand-in's own rule.
QZ_SEC_EXPORT int sec_generate_sym_key2(uint32_t type, sec_key_t pKey);

// The marshalled form: type, version and length as big-endian 32-bit words,
// then the key bytes.
QZ_SEC_EXPORT int sec_marshal_typed_key(const sec_key_desc* pKey, sec_buffer_t pOut);
// Rebuilds a key from its marshalled form, which must be whole and exact:
// SEC_E_BADFORM for a short, over-long or negative-length form.
QZ_SEC_EXPORT int sec_unmarshal_typed_key(const sec_buffer_desc* pIn, sec_key_t pKey);

QZ_SEC_EXPORT void sec_release_typed_key(sec_key_t pKey);
QZ_SEC_EXPORT void sec_release_buffer(sec_buffer_t pBuf);

// Seeds the random generator; the stand-in reads the kernel's, so there is
// nothing to seed. Counts the calls for tests.
QZ_SEC_EXPORT int sec_doz_seed_prng(void);
QZ_SEC_EXPORT unsigned sec_test_seed_calls(void);

#ifdef __cplusplus
}
#endif

#endif
