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

#include "qz_cu_ext.h"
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
// The counter's speed, read at registration; converts counts into times.
extern cu_timeinfo_t skc__timeinfo;
void skc__trace_register_component(void);
void skc__trace_register(void);  // once per process
void skc__trace_unregister_component(void);
// Records a failing call under Errors: its name, its code, the thread's
// message, the source file and the line.
void skc__trace_failure_at(const char* file, int line, const char* call, int code);
#define skc__trace_failure(call, code) skc__trace_failure_at(__FILE__, __LINE__, call, code)

// Record ids. Records made without category handles carry no category in
// the trace file, so no two kinds share an id. Value records hold a name
// (a routine, a call or a file) and 64-bit values; no record holds key bytes.
enum : uint32_t {
  SKC_TR_ID_ERROR = 0,     // Errors: the thread's error; Perf: the level, at registration
  SKC_TR_ID_FAILURE = 1,   // Errors: call, code, message
  // Info: counters: state bits, cached, handed out, running workers, waiting consumers.
  SKC_TR_ID_COUNTERS = 2,
  SKC_TR_ID_NO_PASS = 3,        // deficit, handed out
  SKC_TR_ID_PASS = 4,           // workers wanted, workers started
  SKC_TR_ID_OWN_KEY = 5,        // result
  SKC_TR_ID_CACHE_FULL = 6,     // cached, limit
  SKC_TR_ID_HEADER_READ = 7,    // version, read count, key type, key count, flags
  SKC_TR_ID_RECORDS_READ = 8,   // records loaded
  SKC_TR_ID_RECORDS_WRITTEN = 9,  // records written, keys cached
  SKC_TR_ID_SHORT_READ = 10,    // bytes read, bytes asked
  // Info above 4.
  SKC_TR_ID_LOCKED = 11,  // thread id
  SKC_TR_ID_SIGNAL = 12,  // condition (SKC_TR_COND_*), 1 broadcast / 0 signal
  SKC_TR_ID_WAIT = 13,    // condition, seconds (0: until signalled)
  // Perf: counts, seconds, nanoseconds.
  SKC_TR_ID_PERF_GENERATE = 20,
  SKC_TR_ID_PERF_LOCK = 21,
  SKC_TR_ID_PERF_HEADER = 22,
  SKC_TR_ID_PERF_LOAD = 23,
  SKC_TR_ID_PERF_SAVE = 24,
  SKC_TR_ID_PERF_ENCODE = 25,
  SKC_TR_ID_PERF_DECODE = 26,
  SKC_TR_ID_PERF_READ = 27,
  SKC_TR_ID_PERF_WRITE = 28,       // a write with its forcing to disk
  SKC_TR_ID_PERF_WRITE_DATA = 29,  // the write alone
  SKC_TR_ID_PERF_FORCE = 30,       // the forcing to disk alone
  // Memory: address and size; a private key list's length.
  SKC_TR_ID_THREAD_ALLOC = 40,  // argument, its size, record, its size, 1 master / 0 worker
  SKC_TR_ID_THREAD_FREE = 41,   // argument, record
  SKC_TR_ID_KEYLIST_BUILT = 42,      // keys in the private list
  SKC_TR_ID_KEYLIST_DELIVERED = 43,  // keys handed to the cache
  SKC_TR_ID_KEYLIST_RELEASED = 44,   // keys released undelivered
  // API: routine r enters with SKC_TR_ID_API + 2r and leaves with the next id.
  SKC_TR_ID_API = 64
};
enum { SKC_TR_COND_KEYS = 1, SKC_TR_COND_WAKEUP = 2, SKC_TR_COND_FULL = 3 };
enum {
  SKC_API_ALLOC, SKC_API_START, SKC_API_SYNC, SKC_API_END, SKC_API_SET_ATTR, SKC_API_GET_ATTR,
  SKC_API_GET_KEYS, SKC_API_GET_KEYS2, SKC_API_PREPARE_KEY, SKC_API_PROCESS_KEY, SKC_API_FULLCACHE_WAIT,
  SKC_API_READ_HEADER
};

// 1 when the category's level is at least `level` (registers first).
int skc__tracing(int category, int level);
// A value record under `id`: a name and n values. Keeps errno.
void skc__trace_values(uint32_t id, const char* name, int n, const int64_t* values);
// Info records.
void skc__trace_counters(const char* where, const skc_ctx* c);
void skc__trace_locked(const char* routine);
void skc__trace_signal(const char* routine, int cond, int broadcast);
void skc__trace_wait(const char* routine, int cond, int64_t seconds);
// Perf: a measurement begun when the level allows it.
struct skc_perf {
  uint64_t start;
  int on;
};
void skc__perf_begin(skc_perf* p, int level);
void skc__perf_end(skc_perf* p, uint32_t id, const char* name);
// A measurement of the enclosing scope.
struct skc_perf_scope {
  skc_perf p;
  uint32_t id;
  const char* name;
  skc_perf_scope(int level, uint32_t traceId, const char* what) : id(traceId), name(what) {
    skc__perf_begin(&p, level);
  }
  skc_perf_scope(const skc_perf_scope&) = delete;
  skc_perf_scope& operator=(const skc_perf_scope&) = delete;
  ~skc_perf_scope() { skc__perf_end(&p, id, name); }
};
// Elapsed time from start to end counts, each converted at info's speed; a
// negative nanosecond difference borrows a second. 0, or the conversion's
// failure.
int skc__elapsed(const cu_timeinfo_t* info, uint64_t start, uint64_t end, int64_t* sec, int64_t* nsec);
// API entry and exit: the ids at level 1; at level 8 the values (arguments
// at entry, the result and outputs at exit).
void skc__trace_entry(int routine, int n, const int64_t* args);
void skc__trace_exit(int routine, int result, int n, const int64_t* outs);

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
