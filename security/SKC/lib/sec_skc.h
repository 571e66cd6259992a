// Session key cache: one context per process holding a stock of fresh
// symmetric session keys, refilled by generator threads and optionally kept
// in a key cache file between runs.
//
// Every call returns 0 or a result code and records the matching message of
// "qzseclib.cat" for the calling thread (cleared at the start of each call).
// The context token is the address of the library's one context. Keys and
// buffers handed out belong to the caller (sec_release_typed_key,
// sec_release_buffer). Any thread may call any function.
#pragma once

#include <stdint.h>

#include "qz_sec.h"

#define SEC_SKC_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void* sec_token_t;

// A session key with its key buffer: the marshalled key, encrypted under
// the pre-encryption key when the context has one.
typedef struct sec_skc_key_s {
  sec_key_desc key;
  sec_buffer_desc enckey;
} sec_skc_key_desc, *sec_skc_key_t;

// Results.
enum {
  SEC_S_SUCCESS = 0,
  SEC_S_PARTIAL = 1,
  SEC_S_ARGS_ERR = 4,
  SEC_S_TOKEN_ERR = 5,
  SEC_S_MEMORY_ERR = 6,
  SEC_S_INTERNAL_ERR = 23,
  SEC_S_KEY_ERR = 27,
  SEC_S_CRYPTO_ERR = 29,
  SEC_S_LOCK_TIMEOUT = 30,
  SEC_S_FILE_IO_ERR = 37,
  SEC_S_FILE_ERR = 105
};

// Context attributes.
enum {
  SEC_C_SKC_ATTR_FILENAME = 1,    // const char*, at most 512 characters as an absolute path
  SEC_C_SKC_ATTR_AUTOSYNC = 2,    // uint32_t flag
  SEC_C_SKC_ATTR_KEYTYPE = 3,     // uint32_t: DES_MD5, 3DES_MD5 or AES256_MD5
  SEC_C_SKC_ATTR_PREKEY = 4,      // sec_key_desc
  SEC_C_SKC_ATTR_KEYLIMIT = 5,    // int32_t, 1 or more
  SEC_C_SKC_ATTR_MAXTHREADS = 6,  // uint32_t, 0 to 8
  SEC_C_SKC_ATTR_PRIORITY = 7,    // uint32_t, 0 to 10 (kept, steers nothing)
  SEC_C_SKC_ATTR_QUOTA = 8,       // int32_t, 1 to 10: keys a worker makes per spin
  SEC_C_SKC_ATTR_SPINS = 9,       // int32_t, 1 to 10: spins of a worker
  SEC_C_SKC_ATTR_THRESHOLD = 10,  // int32_t, 1 to 10
  SEC_C_SKC_ATTR_KEYCOUNT = 11,   // int32_t, read only
  SEC_C_SKC_ATTR_SYSSCOPE = 12    // uint32_t flag, set only
};

enum { SEC_C_SKC_FILENAME_MAX = 512, SEC_C_SKC_SYNC_CHUNKED = 1 };

SEC_SKC_EXPORT int sec_skc_alloc_context(sec_token_t* token);
// Starts the master generator and loads the key cache file when one is
// named; 1 when that load failed (the context is started all the same).
SEC_SKC_EXPORT int sec_skc_start_context(sec_token_t token);
// Saves the cached keys to the file; flags bit 0 writes through a 4096-byte
// buffer. 1 when not every key was written.
SEC_SKC_EXPORT int sec_skc_sync_context(sec_token_t token, uint32_t flags);
// Stops the generators, saves when automatic save is on (1 when that save
// fails), releases the keys and restores the defaults.
SEC_SKC_EXPORT int sec_skc_end_context(sec_token_t token);
SEC_SKC_EXPORT int sec_skc_set_ctx_attribute(sec_token_t token, int32_t id, const void* value);
// Id 1 needs a 513-byte buffer; id 4 gives a private copy of the key.
SEC_SKC_EXPORT int sec_skc_get_ctx_attribute(sec_token_t token, int32_t id, void* value);
// Takes up to *count keys (waiting while the cache is empty) into a new
// array, also stored in *out. 1 with *count lowered when fewer were cached.
SEC_SKC_EXPORT int sec_skc_get_keys(sec_token_t token, int32_t* count, sec_buffer_t out,
                                    sec_skc_key_t* keys);
// The same into the caller's buffer of *length bytes (at least *count
// doublets; else 6 with *length set to the size needed).
SEC_SKC_EXPORT int sec_skc_get_keys2(sec_token_t token, void* buffer, int32_t* length, int32_t* count,
                                     sec_skc_key_t* keys);
// The doublet's key buffer in envelope form 1 under the peer's key.
SEC_SKC_EXPORT int sec_skc_prepare_key(sec_key_t key, sec_skc_key_t doublet, sec_buffer_t out);
// The session key from a wrapped buffer: decrypted under key, then under the
// pre-encryption key (each only when given), then unmarshalled.
SEC_SKC_EXPORT int sec_skc_process_key(sec_key_t key, sec_key_t prekey, sec_buffer_t in, sec_key_t out);
// Waits until the cache holds its key limit.
SEC_SKC_EXPORT int sec__skc_fullcache_wait(sec_token_t token);
// Reads the header of a key cache file; outputs may be none.
SEC_SKC_EXPORT int sec__skc_read_keycache_header(const char* name, int32_t* version, int32_t* readCount,
                                                 uint32_t* keyType, int32_t* keyCount, uint32_t* flags);

#ifdef __cplusplus
}
#endif
