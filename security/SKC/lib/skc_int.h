// Inside the session key cache: the context, its key list, the generator
// thread records, the key cache file routines and error recording.
//
// Every field of skc_ctx past the mutex is read and written with the mutex
// held. The file routines take the context explicitly so tests can run them
// on a context of their own.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "sec_skc.h"

// Context state bits.
enum : uint32_t {
  SKC_ST_READY = 1u << 0,
  SKC_ST_PREKEY = 1u << 1,
  SKC_ST_MASTER = 1u << 9,
  SKC_ST_ALLOCATED = 1u << 24,
  SKC_ST_STARTED = 1u << 25,
  SKC_ST_TERMINATING = 1u << 31
};

// Thread record state bits.
enum : uint32_t { SKC_TH_RUNNING = 1u << 0, SKC_TH_FINISHED = 1u << 1, SKC_TH_CANCEL = 1u << 2 };

struct skc_key_doublet {
  sec_key_desc key;
  sec_buffer_desc enckey;
  skc_key_doublet* next;
};

struct skc_thread_record {
  skc_thread_record* prev;
  skc_thread_record* next;
  uint32_t state;
  pthread_t tid;
};

struct skc_ctx;
struct skc_thread_arg {
  skc_ctx* ctx;
  skc_thread_record* rec;
};

struct skc_ctx {
  uint32_t state;
  pthread_mutex_t mutex;
  // Consumers wait on keysAvail (also the wait for workers to end); the
  // master on wakeup (also the wait for the master and consumers to leave);
  // sec__skc_fullcache_wait on full.
  pthread_cond_t keysAvail;
  pthread_cond_t wakeup;
  pthread_cond_t full;

  // Generator threads.
  skc_thread_record* master;
  int32_t workerCount;
  skc_thread_record* workers;

  int32_t waiting;

  // The cached doublets: handed out from the head, generated ones appended
  // at the tail, loaded ones pushed at the head.
  int32_t cached;
  skc_key_doublet* head;
  skc_key_doublet* tail;

  char* fileName;
  uint32_t autoSync;
  time_t lastLoad;
  uint32_t keyType;
  sec_key_desc prekey;
  int32_t keyLimit;
  uint32_t sysScope;
  uint32_t priority;
  uint32_t maxThreads;
  int32_t quota;
  int32_t spins;
  int32_t threshold;

  // Keys handed out since the master's last generation pass.
  int32_t handedOut;
};

// Bytes of one doublet as handed to callers.
constexpr int32_t kSkcDoubletSize = static_cast<int32_t>(sizeof(sec_skc_key_desc));

extern "C" {

// The process's one context.
extern skc_ctx skc__ctx;
extern skc_ctx* skc_ctxp;

// Attribute defaults; state bits untouched.
void skc__ctx_defaults(skc_ctx* ctx);
int skc__is_session_key_type(uint32_t type);

// Error recording: records `number` of "qzseclib.cat" under `objCode` for the
// calling thread, traces it under Errors and returns objCode.
int skc__error(const char* file, int line, int objCode, int number, ...);
#define SKC_ERROR(code, ...) skc__error(__FILE__, __LINE__, code, __VA_ARGS__)
const char* skc__srcfilename(const char* path);

// Trace component "_SEK".
enum { SKC_TR_ERRORS = 0, SKC_TR_INFO = 1, SKC_TR_API = 2, SKC_TR_PERF = 3, SKC_TR_MEMORY = 4 };
extern unsigned char skc__trace_detail_levels[5];
void skc__trace_register_component(void);
void skc__trace_register(void);  // once per process
void skc__trace_unregister_component(void);
// Records a failing call under Errors (name, code, the thread's message).
void skc__trace_failure(const char* call, int code);

// Encryption under a typed key of any of the seven types, on a copy of the
// key carrying this library's own key object: 0 or the routine's result;
// -1 when the type selects no routine (nothing recorded then).
int skc__encrypt(sec_key_t key, sec_buffer_t in, sec_buffer_t out);
int skc__decrypt(sec_key_t key, sec_buffer_t in, sec_buffer_t out);

// Doublets.
int skc__generate_key_doublet(sec_key_t prekey, uint32_t keyType, skc_key_doublet** out);
void skc__release_doublet(skc_key_doublet* d);

// Generator threads (mutex held).
int skc__start_keygentor_thread(skc_ctx* ctx, int isMaster);
void skc__cancel_master_gentor(skc_ctx* ctx);
void skc__cancel_gentors(skc_ctx* ctx);
void skc__add_elem_to_dllist(skc_thread_record* rec, skc_thread_record** head);
void skc__rem_elem_from_dllist(skc_thread_record* rec, skc_thread_record** head);
void skc__unlock_mutex(void* ctx);

// Key cache file (mutex held).
int skc__read_keycache_file(skc_ctx* ctx);
int skc__write_keycache_file(skc_ctx* ctx, int chunked);
int skc__read_keycache_header(const char* name, int32_t* version, int32_t* readCount, uint32_t* keyType,
                              int32_t* keyCount, uint32_t* flags);
// withKey 0 leaves the key part empty (a pre-encryption key is in use).
// Without a buffer: 6 with the record's length in *length. With one, *length
// is the room in it on entry (6 when the record does not fit) and the
// record's length on return.
int skc__marshal_keydblet(const skc_key_doublet* d, int withKey, unsigned char* buf, int32_t* length);
int skc__unmarshal_keydblet(const unsigned char* rec, int32_t length, sec_key_t prekey, skc_key_doublet* d);
int skc__keycache_generate_challenge(sec_key_t prekey, int32_t keyCount, sec_buffer_t out);
int skc__lock_keycache_file(const char* name, int fd, int mode);

// Tests: called at each step of a save with the step's number (see
// skc_file.cpp); none by default.
extern void (*skc__test_save_step)(int step);

}  // extern "C"
