// Message encryption layer: envelopes of typed keys under DES, triple DES,
// AES and RSA, the typed-key checks, the "_SEM" trace component and the
// messages of "qzseclib.cat".
//
// Every routine returns 0 or a result code (4 bad argument, 6 memory, 7 a
// buffer not in the expected envelope, 27 unusable key, 29 a failure of the
// cryptographic library) and records the matching message for the calling
// thread. On success the output buffer receives a newly allocated value
// (released with free); on failure no output stays allocated.
//
// A symmetric key's `schedule` holds the handle of its cryptographic library
// key object (see doz__compute_des_schedule).
#pragma once

#include <stdint.h>

#include "qz_sec.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results.
enum {
  DOZ_S_OK = 0,
  DOZ_E_ARGS = 4,
  DOZ_E_MEMORY = 6,
  DOZ_E_BUFFER = 7,
  DOZ_E_KEY = 27,
  DOZ_E_CRYPTO = 29
};

// Symmetric ciphers: envelope form 1 (version 1, 32-bit big-endian length,
// CBC ciphertext zero-padded to whole blocks, the first block of the key
// value as the initial chaining value) and the random-IV form (a random
// first block, then the CBC ciphertext padded 1, 2, ..., n, n).
int doz_des_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_des_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_aes_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_aes_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_des_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_des_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_aes_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_aes_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_des_riv_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_des_riv_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_aes_riv_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_aes_riv_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);

// Inner routines: ciphertext length and area given by the caller.
int doz__sym_encrypt_message(sec_key_t key, sec_buffer_t in, int32_t ctLen, unsigned char* ct);
int doz__sym_decrypt_message(sec_key_t key, sec_buffer_t in, int32_t outLen, unsigned char* out);
int doz__sym_riv_encrypt_message(sec_key_t key, sec_buffer_t in, int32_t outLen,
                                 unsigned char* out);
int doz__sym_riv_decrypt_message(sec_key_t key, sec_buffer_t in, int32_t* outLen,
                                 unsigned char* out);

// Builds the key object from the key value into `schedule`; 0 or 29.
int doz__compute_des_schedule(sec_key_t key);
int doz__compute_aes_schedule(sec_key_t key);
// Disposes of the key object in `schedule` and clears it.
void doz__release_schedule(sec_key_t key);

// RSA: blocks of k bytes framed 0x00, data, 0xFF under the raw operation.
// Form 1: version 1, 32-bit big-endian length, the blocks; form 2: version 2,
// then the blocks of the length and the data.
int doz_rsa_encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_rsa_decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_rsa_encrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_rsa_decrypt_message2(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_rsa_encrypt_message3(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz_rsa_decrypt_message3(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int doz__rsa_encrypt_message(sec_key_t key, sec_buffer_t in, int32_t outLen, unsigned char* out);
int doz__rsa_decrypt_message(sec_key_t key, sec_buffer_t in, int32_t outLen, unsigned char* out);
// The RSA type (0x40305 or 0x50306) of a key value by its modulus length.
int doz__rsa_key_type(sec_buffer_t value, uint32_t* type);

// Typed-key tables and checks.
extern const uint32_t doz__key_types[7];
extern const uint32_t doz__sym_key_types[5];
extern const uint32_t doz__asym_key_types[2];
int doz__key_type_valid(uint32_t type);
int doz__sym_key_type_valid(uint32_t type);
int doz__asym_key_type_valid(uint32_t type);
int doz__key_valid(sec_key_t key);
int doz__key_valid2(sec_key_t key);
int doz__get_key_types(sec_buffer_t buffer, int32_t* count, uint32_t** types);
int doz__check_args(const char* routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out);

// Trace component "_SEM": categories Errors, Info, API, Perf, Cipher.
enum { DOZ_TR_ERRORS = 0, DOZ_TR_INFO = 1, DOZ_TR_API = 2, DOZ_TR_PERF = 3, DOZ_TR_CIPHER = 4 };
extern unsigned char doz__trace_detail_levels[5];
void doz__trace_register_qzmss(void);
void doz__trace_register(void);  // once per process
void doz__trace_unregister_qzmss(void);
// The API category: every public routine records its entry and its exit. At
// level 1 the routine's name (ids 1 and 2); at level 8 the entry with the
// key's type and length and the input's length (id 4), the exit with the
// result and the output's length (id 3). A null name records nothing.
enum { DOZ_TR_ID_ENTRY = 1, DOZ_TR_ID_EXIT = 2, DOZ_TR_ID_EXIT_RESULT = 3, DOZ_TR_ID_ENTRY_ARGS = 4 };
void doz__trace_routine_entry(const char* routine, sec_key_t key, sec_buffer_t in);
void doz__trace_routine_end(const char* routine, int result, sec_buffer_t out);
void doz__trace_cipher_header(sec_buffer_t buffer);
// The path from the source tree's top directory on.
const char* srcfilename(const char* path);

// Messages: the default texts of "qzseclib.cat", set 1, by number.
enum { DOZ_MSG_COUNT = 604 };
extern const char* const cu_mesgtbl_qzseclib_msg[DOZ_MSG_COUNT];
extern const char cu_badid_qzseclib_msg[];
// Records message `number` with its arguments for the calling thread under
// `code` and returns code; with the Errors level set the failure is traced
// with the source file and line.
int doz__error(const char* file, int line, int code, int number, ...);
#define DOZ_ERROR(code, ...) doz__error(__FILE__, __LINE__, code, __VA_ARGS__)

#ifdef __cplusplus
}
#endif
