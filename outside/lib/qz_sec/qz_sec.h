// Security library stand-in: typed keys, buffers, their marshalling and
// signatures.
//
// What the library fills belongs to the caller, released with
// sec_release_buffer or sec_release_typed_key.
#pragma once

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
  SEC_E_BADFORM = 29,
  SEC_E_SIGNATURE = 31  // the signature does not match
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

// Signatures of at most 32 bytes: a keyed digest (HMAC-SHA-256 keyed with
// the key's value) over the message, or over the buffers taken in order,
// cut to *sigLen bytes (at least 8; the length made is stored back).
// Verifying takes the signature's length from its buffer: 0 when it
// matches, SEC_E_SIGNATURE when not, SEC_E_BADARG for a key without a value.
QZ_SEC_EXPORT int sec_sign_message2(const sec_key_desc* key, const sec_buffer_desc* msg, unsigned char* sig,
                                    int32_t* sigLen);
QZ_SEC_EXPORT int sec_verify_message(const sec_key_desc* key, const sec_buffer_desc* msg,
                                     const sec_buffer_desc* sig);
QZ_SEC_EXPORT int sec_sign_message2_v(const sec_key_desc* key, int count, const sec_buffer_desc* bufs,
                                      unsigned char* sig, int32_t* sigLen);
QZ_SEC_EXPORT int sec_verify_message_v(const sec_key_desc* key, int count, const sec_buffer_desc* bufs,
                                       const sec_buffer_desc* sig);

// Seeds the random generator; the stand-in reads the kernel's, so there is
// nothing to seed. Counts the calls for tests.
QZ_SEC_EXPORT int sec_doz_seed_prng(void);
QZ_SEC_EXPORT unsigned sec_test_seed_calls(void);

// Client identity. A service token from sec_start and an identity context
// from sec_create_id_context, both ended by their callers; the names that
// sec_get_client_identity returns are the library's, freed with
// sec_release_name.
//
// The stand-in reads the client identity buffer as the text
// "mech:net:mapped" (an empty mapped part: no mapped identity); an absent or
// empty buffer, or the text "unauthenticated", is a client that is not
// authenticated (sec_get_client_identity gives SEC_E_NOTAUTH).
typedef struct sec_status_s {
  uint32_t maj_stat;
  uint32_t min_stat;
  uint32_t mech_code;
  char desc[64];
} sec_status_desc, *sec_status_t;

typedef void* sec_token_t;

enum {
  SEC_E_NOTAUTH = 12,  // the client is not authenticated
  SEC_E_BADTOKEN = 14,
  SEC_C_ATTR_MECH_NAME = 4  // the mechanism's name, at most 16 characters and a NUL
};

QZ_SEC_EXPORT int sec_start(sec_status_t st, uint32_t flags, sec_token_t* pSvc);
QZ_SEC_EXPORT int sec_create_id_context(sec_status_t st, sec_token_t svc, uint32_t flags,
                                        const sec_buffer_desc* pCIDB, sec_token_t* pCtx);
QZ_SEC_EXPORT int sec_get_ctx_attribute(sec_status_t st, sec_token_t ctx, uint32_t attr, void* pBuf);
// Either output may be null; a mapped identity is given only when the
// context was created asking for it (flag 0x10) and the client has one.
QZ_SEC_EXPORT int sec_get_client_identity(sec_status_t st, sec_token_t ctx, char** pNetId, char** pMappedId,
                                          uint32_t flags);
QZ_SEC_EXPORT void sec_release_name(char* name);
QZ_SEC_EXPORT int sec_end_context(sec_status_t st, sec_token_t ctx, uint32_t flags);
QZ_SEC_EXPORT int sec_end(sec_status_t st, uint32_t flags, sec_token_t svc);

// Test hooks of the identity calls. The log holds one line a call, "name" or
// "name flags" (flags in hex) for the calls that take flags, in order.
QZ_SEC_EXPORT void sec_test_identity_reset(void);
// The next call of the named function fails with rc (once).
QZ_SEC_EXPORT void sec_test_fail_next(const char* call, int rc);
// The log since the last reset, lines joined by '\n'; the caller frees it.
QZ_SEC_EXPORT char* sec_test_identity_log(void);
// Service tokens, contexts and names handed out and not yet released.
QZ_SEC_EXPORT unsigned sec_test_live_objects(void);

#ifdef __cplusplus
}
#endif


// Signing and encryption under session keys, and cluster membership.
#ifdef __cplusplus
extern "C" {
#endif

enum { SEC_E_SIGNATURE_MISMATCH = 34 };

// A new 32-byte signature (HMAC-SHA-256 keyed with the key's value) over
// the data, or over count buffers taken in order.
QZ_SEC_EXPORT int sec_sign_message(const sec_key_desc* key, const sec_buffer_desc* data, sec_buffer_t sig);
QZ_SEC_EXPORT int sec_sign_message_v(const sec_key_desc* key, int count, const sec_buffer_desc* bufs,
                                     sec_buffer_t sig);
// They verify with sec_verify_message and sec_verify_message_v above.
// 0 when keys of the type can encrypt (the AES types), else 27.
QZ_SEC_EXPORT int sec_check_typed_key(uint32_t type);
// A new item: IV, AES-CBC ciphertext and a MAC over both. Decrypting checks
// the MAC first (34 on a mismatch) and gives the data in a new buffer.
QZ_SEC_EXPORT int sec_encrypt_message(const sec_key_desc* key, const sec_buffer_desc* data, sec_buffer_t out);
QZ_SEC_EXPORT int sec_decrypt_message(const sec_key_desc* key, sec_buffer_t out, const sec_buffer_desc* item);

// Membership of a host name (ignoring case): 1 member, 0 not, negative on
// failure. The lists are space-separated host names; the active cluster's
// hosts belong to "any cluster" too.
QZ_SEC_EXPORT void sec_set_cluster_members(const char* active, const char* any);
QZ_SEC_EXPORT int sec_is_in_active_cluster(const char* host);
QZ_SEC_EXPORT int sec_is_in_any_cluster(const char* host);
// Tests: a negative result both membership calls answer (0 clears it).
QZ_SEC_EXPORT void sec_test_fail_cluster(int result);

#ifdef __cplusplus
}
#endif
