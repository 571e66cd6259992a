// The one key cache context of the process: initialisation, allocation,
// start and end, attributes and handing out keys.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "qz_cu_ext.h"
#include "skc_int.h"

// Expands to two arguments, the source name and the line, so one use fills two places of a
// message.
#define SKC_SRC skc__srcfilename(__FILE__), __LINE__

namespace {

pthread_once_t g_initOnce = PTHREAD_ONCE_INIT;
// Set once by the initialisation when the mutex and conditions exist.
std::atomic<bool> g_ready{false};

// Runs once per process through pthread_once. Each failed step destroys what the earlier ones made
// and leaves g_ready false; since the once control never runs it again, later calls that need the
// context keep answering 23 with message 500.
void skc__context_init() {
  (void)sec_doz_seed_prng();
  skc_ctx* c = &skc__ctx;
  memset(c, 0, sizeof *c);
  skc__ctx_defaults(c);
  if (pthread_mutex_init(&c->mutex, nullptr) != 0) return;
  if (pthread_cond_init(&c->keysAvail, nullptr) != 0) {
    pthread_mutex_destroy(&c->mutex);
    return;
  }
  if (pthread_cond_init(&c->wakeup, nullptr) != 0) {
    pthread_cond_destroy(&c->keysAvail);
    pthread_mutex_destroy(&c->mutex);
    return;
  }
  if (pthread_cond_init(&c->full, nullptr) != 0) {
    pthread_cond_destroy(&c->wakeup);
    pthread_cond_destroy(&c->keysAvail);
    pthread_mutex_destroy(&c->mutex);
    return;
  }
  // The state is complete before g_ready is set, because other threads test that flag without
  // holding the mutex, which might not exist.
  c->state = SKC_ST_READY;
  g_ready.store(true);
}

// Comes first in each routine below that does the work of a public call: it clears the calling
// thread's last error and makes sure the context was initialised.
void init() {
  cu_set_no_error_1();
  pthread_once(&g_initOnce, skc__context_init);
}

int badArg(const char* routine, int position) { return SKC_ERROR(SEC_S_ARGS_ERR, 478, routine, position); }

// Checks the token and takes the mutex; on success the context is neither
// unready nor terminating and the mutex is held.
int enter(sec_token_t token, const char* routine) {
  // The address is only compared, never followed, so any token value may be passed, null included.
  // On each failure return the mutex is not held, so callers must not unlock.
  if (token != skc_ctxp) return SKC_ERROR(SEC_S_TOKEN_ERR, 487);
  if (!g_ready.load()) return SKC_ERROR(SEC_S_INTERNAL_ERR, 500);
  int rc = pthread_mutex_lock(&skc__ctx.mutex);
  if (rc != 0) return SKC_ERROR(SEC_S_INTERNAL_ERR, 499, "pthread_mutex_lock", rc, SKC_SRC);
  skc__trace_locked(routine);
  if (skc__ctx.state & SKC_ST_TERMINATING) {
    pthread_mutex_unlock(&skc__ctx.mutex);
    return SKC_ERROR(SEC_S_TOKEN_ERR, 488);
  }
  return 0;
}

void unlock() { pthread_mutex_unlock(&skc__ctx.mutex); }

// Result 5 with 2650-215 whose error object carries 1.
int notAllocated() {
  SKC_ERROR(1, 501);
  return SEC_S_TOKEN_ERR;
}

// Needs the mutex. It frees the doublets together with their keys, unlike copyOut, which frees
// only the list elements.
void releaseList(skc_ctx* c) {
  for (skc_key_doublet* d = c->head; d != nullptr;) {
    skc_key_doublet* next = d->next;
    skc__release_doublet(d);
    d = next;
  }
  c->head = c->tail = nullptr;
  c->cached = 0;
}

// A private copy of a typed key through its marshalled form.
int copyKey(const sec_key_desc* from, sec_key_t to) {
  sec_buffer_desc b{};
  int rc = sec_marshal_typed_key(from, &b);
  if (rc != 0) {
    skc__trace_failure("sec_marshal_typed_key", rc);
    return rc;
  }
  rc = sec_unmarshal_typed_key(&b, to);
  if (rc != 0) skc__trace_failure("sec_unmarshal_typed_key", rc);
  sec_release_buffer(&b);
  return rc;
}

// Cancellation handler for a thread waiting in takeKeys. pthread_cond_wait takes the mutex again
// before handlers run, so the count changes under the lock; the broadcast lets endContext see that
// one waiter fewer remains.
void leaveWaiting(void* arg) {
  auto* c = static_cast<skc_ctx*>(arg);
  --c->waiting;
  skc__trace_signal("sec_skc_get_keys", SKC_TR_COND_WAKEUP, 1);
  pthread_cond_broadcast(&c->wakeup);
}

bool masterAlive(skc_ctx* c) {
  // Signal 0 delivers nothing and only checks that the thread exists.
  return (c->state & SKC_ST_MASTER) && c->master != nullptr && pthread_kill(c->master->tid, 0) != ESRCH;
}

// Detaches up to `want` doublets from the head (mutex held, waiting while the
// cache is empty). 0 with *got > 0, or the failure.
int takeKeys(skc_ctx* c, int32_t want, skc_key_doublet** first, int32_t* got, const char* routine) {
  *first = nullptr;
  *got = 0;
  // Waits only for the first key, not for the full number wanted: with 2 cached and 10 wanted the
  // caller gets 2 at once. The callers have already refused counts below 1, so at least one
  // doublet is taken further down.
  if (c->cached == 0) {
    ++c->waiting;
    // Without a master nobody would refill the cache and the wait could last forever, so this
    // fails with 512 after taking back the waiting count.
    if (!masterAlive(c)) {
      --c->waiting;
      return SKC_ERROR(SEC_S_INTERNAL_ERR, 512, SKC_SRC);
    }
    skc__trace_signal(routine, SKC_TR_COND_WAKEUP, 0);
    pthread_cond_signal(&c->wakeup);
    // Handlers run in reverse order: on cancellation leaveWaiting runs first and the caller's
    // skc__unlock_mutex after it, so the count is corrected while the mutex is still held.
    pthread_cleanup_push(leaveWaiting, c);
    // The condition is tested again after each wake, since another taker may have emptied the
    // cache first or the context may be ending.
    while (c->cached == 0 && !(c->state & SKC_ST_TERMINATING)) {
      skc__trace_wait(routine, SKC_TR_COND_KEYS, 0);
      pthread_cond_wait(&c->keysAvail, &c->mutex);
    }
    // Drops the handler without running it, so the normal path lowers the count itself on the next
    // line.
    pthread_cleanup_pop(0);
    --c->waiting;
    // Ending wins even if keys arrived meanwhile; nothing has been detached yet, so the list is
    // left whole for endContext.
    if (c->state & SKC_ST_TERMINATING) {
      // The master waits on the same condition; the end must hear it too.
      skc__trace_signal(routine, SKC_TR_COND_WAKEUP, 1);
      pthread_cond_broadcast(&c->wakeup);
      return SKC_ERROR(SEC_S_TOKEN_ERR, 510, SKC_SRC);
    }
  }
  const int32_t n = std::min(want, c->cached);
  skc_key_doublet* last = c->head;
  // Steps to the last doublet to detach. With 5 cached and 3 wanted, n is 3 and two steps reach
  // the third; the fourth becomes the head and 2 stay cached. With 8 wanted, n is 5, the head
  // becomes null and the tail is cleared too.
  for (int32_t i = 1; i < n; ++i) last = last->next;
  *first = c->head;
  c->head = last->next;
  last->next = nullptr;
  c->cached -= n;
  if (c->cached == 0) c->tail = nullptr;
  c->handedOut += n;
  skc__trace_counters(routine, c);
  // Tells the master that the stock went down, so it can decide about a refill.
  skc__trace_signal(routine, SKC_TR_COND_WAKEUP, 0);
  pthread_cond_signal(&c->wakeup);
  *got = n;
  return 0;
}

// Puts detached doublets back at the head.
void putBack(skc_ctx* c, skc_key_doublet* first, int32_t n) {
  skc_key_doublet* last = first;
  while (last->next != nullptr) last = last->next;
  last->next = c->head;
  // Only an emptied cache needs a new tail; otherwise the doublets behind the returned ones still
  // end the list.
  if (c->head == nullptr) c->tail = last;
  c->head = first;
  c->cached += n;
  c->handedOut -= n;
}

// Moves ownership: the descriptors are copied with their pointers and only the list element is
// freed, so the key and buffer storage now belongs to the caller. The array must have room for the
// whole list. No mutex is needed, as the list is already detached.
void copyOut(skc_key_doublet* first, sec_skc_key_desc* out) {
  for (skc_key_doublet* d = first; d != nullptr; ++out) {
    out->key = d->key;
    out->enckey = d->enckey;
    skc_key_doublet* next = d->next;
    free(d);
    d = next;
  }
}

int64_t addr(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }
// API level 8 shows values; only then are the callers' values read for it.
bool showValues() {
  skc__trace_register();
  return skc__trace_detail_levels[SKC_TR_API] == 8;
}
// Returns -1 in place of a value that is not shown, either because the pointer is null or because
// the level is not 8. The caller's memory is not read in those cases.
int64_t valueOf(const int32_t* p) { return p != nullptr && showValues() ? *p : -1; }

// The error object carries code 5 while the call itself returns 1, so callers can tell a short
// delivery from a failure.
int partial(int32_t asked, int32_t got) {
  SKC_ERROR(SEC_S_TOKEN_ERR, 479, asked, got);
  return SEC_S_PARTIAL;
}

}  // namespace

extern "C" {

// The only context; its address is the token handed to callers. Its list, counters, state and
// attributes are read and changed under its own mutex.
skc_ctx skc__ctx;
skc_ctx* skc_ctxp = &skc__ctx;

int skc__is_session_key_type(uint32_t type) {
  return type == SEC_C_KEYTYPE_DES_MD5 || type == SEC_C_KEYTYPE_3DES_MD5 || type == SEC_C_KEYTYPE_AES256_MD5;
}

// Overwrites the file name and pre-encryption key without releasing them, so an owner must free
// both first. It leaves the mutex, conditions, state bits and key list alone; endContext and the
// initialisation handle those separately.
void skc__ctx_defaults(skc_ctx* c) {
  c->fileName = nullptr;
  c->autoSync = 0;
  c->lastLoad = 0;
  c->sysScope = 0;
  c->keyLimit = 32;
  c->keyType = SEC_C_KEYTYPE_DES_MD5;
  c->priority = 0;
  c->prekey = sec_key_desc{};
  c->maxThreads = 4;
  c->quota = 2;
  c->spins = 4;
  c->threshold = 8;
  c->handedOut = 0;
  c->waiting = 0;
  c->master = nullptr;
  c->workers = nullptr;
  c->workerCount = 0;
}

// Has the signature of a cancellation handler, so a thread cancelled inside a locked section does
// not leave the mutex held.
void skc__unlock_mutex(void* arg) { pthread_mutex_unlock(&static_cast<skc_ctx*>(arg)->mutex); }

// Locks by hand instead of through enter, since the caller has no token yet. A second allocation
// fails with 498 until endContext has reset the state; *token is written only on success.
static int allocContext(sec_token_t* token) {
  init();
  if (token == nullptr) return badArg("sec_skc_alloc_context", 1);
  if (!g_ready.load()) return SKC_ERROR(SEC_S_INTERNAL_ERR, 500);
  int rc = pthread_mutex_lock(&skc__ctx.mutex);
  if (rc != 0) return SKC_ERROR(SEC_S_INTERNAL_ERR, 499, "pthread_mutex_lock", rc, SKC_SRC);
  skc__trace_locked("sec_skc_alloc_context");
  if (skc__ctx.state & SKC_ST_TERMINATING) {
    unlock();
    return SKC_ERROR(SEC_S_TOKEN_ERR, 488);
  }
  if (skc__ctx.state & SKC_ST_ALLOCATED) {
    unlock();
    return SKC_ERROR(SEC_S_TOKEN_ERR, 498);
  }
  skc__ctx.state |= SKC_ST_ALLOCATED;
  *token = skc_ctxp;
  unlock();
  return 0;
}

static int startContext(sec_token_t token) {
  init();
  int rc = enter(token, "sec_skc_start_context");
  if (rc != 0) return rc;
  skc_ctx* c = &skc__ctx;
  // This push and the pop below form one block that must not be left by a return, so results are
  // collected in rc and returned after the pop, which also unlocks. The other locked sections
  // using this pair follow the same rule.
  pthread_cleanup_push(skc__unlock_mutex, c);
  if (!(c->state & SKC_ST_ALLOCATED)) {
    rc = SKC_ERROR(SEC_S_TOKEN_ERR, 501);
  } else if (!(c->state & SKC_ST_STARTED)) {
    rc = skc__start_keygentor_thread(c, 1);
    if (rc == 0) {
      // Set before the file is loaded, so a failed load gives 1 but leaves a running context that
      // must still be ended.
      c->state |= SKC_ST_STARTED;
      if (c->fileName != nullptr && skc__read_keycache_file(c) != 0) rc = SEC_S_PARTIAL;
    }
  }
  pthread_cleanup_pop(1);
  return rc;
}

static int syncContext(sec_token_t token, uint32_t flags) {
  init();
  int rc = enter(token, "sec_skc_sync_context");
  if (rc != 0) return rc;
  skc_ctx* c = &skc__ctx;
  pthread_cleanup_push(skc__unlock_mutex, c);
  // The mutex stays held during the write, so keys are neither taken nor added while the list is
  // saved; other callers wait for the file to finish.
  if (!(c->state & SKC_ST_STARTED))
    rc = SKC_ERROR(SEC_S_TOKEN_ERR, 537);
  else
    rc = skc__write_keycache_file(c, (flags & SEC_C_SKC_SYNC_CHUNKED) != 0);
  pthread_cleanup_pop(1);
  return rc;
}

// Ending a null token, or a context that another thread is already ending, returns 0 at once; the
// latter does not wait for that other thread. This is why enter is not used here: it would answer
// 488.
static int endContext(sec_token_t token) {
  init();
  if (token == nullptr) return 0;
  if (token != skc_ctxp) return SKC_ERROR(SEC_S_TOKEN_ERR, 487);
  if (!g_ready.load()) return SKC_ERROR(SEC_S_INTERNAL_ERR, 500);
  skc_ctx* c = &skc__ctx;
  int oldCancel = 0;
  // The condition wait below is a cancellation point. Being cancelled there would leave the
  // terminating bit set for good, so cancellation stays off until the end, and each return from
  // here on restores the earlier setting.
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldCancel);
  int rc = pthread_mutex_lock(&c->mutex);
  if (rc != 0) {
    pthread_setcancelstate(oldCancel, nullptr);
    return SKC_ERROR(SEC_S_INTERNAL_ERR, 499, "pthread_mutex_lock", rc, SKC_SRC);
  }
  skc__trace_locked("sec_skc_end_context");
  if (c->state & SKC_ST_TERMINATING) {
    unlock();
    pthread_setcancelstate(oldCancel, nullptr);
    return 0;
  }
  if (!(c->state & SKC_ST_ALLOCATED)) {
    unlock();
    pthread_setcancelstate(oldCancel, nullptr);
    return notAllocated();
  }
  // From now on enter turns callers away, so no new thread can join the waiting ones and their
  // count only falls.
  c->state |= SKC_ST_TERMINATING;
  // Each waiter in takeKeys wakes, lowers the count and broadcasts wakeup. With 3 waiting, this
  // loop goes on until the third has left; only then may the list and attributes be taken down.
  while (c->waiting > 0) {
    skc__trace_signal("sec_skc_end_context", SKC_TR_COND_KEYS, 1);
    pthread_cond_broadcast(&c->keysAvail);
    skc__trace_wait("sec_skc_end_context", SKC_TR_COND_WAKEUP, 0);
    pthread_cond_wait(&c->wakeup, &c->mutex);
  }
  // The generators are stopped before the save and the release, so those work on a list that no
  // longer grows.
  skc__cancel_gentors(c);
  skc__cancel_master_gentor(c);
  // An empty cache is not saved, so an existing file is left as it is. A failed save only turns
  // the result into 1; the teardown goes on and the unsaved keys are released.
  if (c->fileName != nullptr && c->autoSync != 0 && c->cached > 0)
    rc = skc__write_keycache_file(c, 0) != 0 ? SEC_S_PARTIAL : 0;
  releaseList(c);
  // The key and the name are released before skc__ctx_defaults clears their fields; the other way
  // round both would leak. The save above still needed them.
  if (c->state & SKC_ST_PREKEY) sec_release_typed_key(&c->prekey);
  free(c->fileName);
  skc__ctx_defaults(c);
  // Drops the allocated, started, pre-encryption key and terminating bits in one step, so the
  // context can be allocated again.
  c->state = SKC_ST_READY;
  // Wake anyone still waiting for a full cache of the ended context.
  skc__trace_signal("sec_skc_end_context", SKC_TR_COND_FULL, 1);
  pthread_cond_broadcast(&c->full);
  unlock();
  pthread_setcancelstate(oldCancel, nullptr);
  return rc;
}

static int setAttribute(sec_token_t token, int32_t id, const void* value) {
  init();
  // Id 11, the key count, can only be read, so it is refused here together with ids out of range,
  // before the mutex is taken.
  if (id < 1 || id > 12 || id == SEC_C_SKC_ATTR_KEYCOUNT) return badArg("sec_skc_set_ctx_attribute", 2);
  int rc = enter(token, "sec_skc_set_ctx_attribute");
  if (rc != 0) return rc;
  skc_ctx* c = &skc__ctx;
  const bool started = (c->state & SKC_ST_STARTED) != 0;
  bool wake = false;
  if (!(c->state & SKC_ST_ALLOCATED)) {
    // From here on errors are collected in rc instead of returned, so that each path reaches the
    // one unlock at the end.
    rc = notAllocated();
  } else if (started && (id == SEC_C_SKC_ATTR_KEYTYPE || id == SEC_C_SKC_ATTR_PREKEY ||
                         id == SEC_C_SKC_ATTR_PRIORITY || id == SEC_C_SKC_ATTR_SYSSCOPE)) {
    // These four stay fixed while the context is started. The test comes before the null check, so
    // a null value for one of them gives 489 here, not 490.
    rc = SKC_ERROR(SEC_S_TOKEN_ERR, 489, id);
  } else if (value == nullptr) {
    rc = SKC_ERROR(SEC_S_ARGS_ERR, 490, id, "<nil>");
  } else {
    // The name and the key are not integers and must not be read as one. For the other ids the
    // same 32 bits serve as signed and unsigned: -1 as thread limit becomes 4294967295, which the
    // test for more than 8 refuses, while the message shows -1.
    const int32_t i32 = id == SEC_C_SKC_ATTR_FILENAME || id == SEC_C_SKC_ATTR_PREKEY
                            ? 0 : *static_cast<const int32_t*>(value);
    const uint32_t u32 = static_cast<uint32_t>(i32);
    switch (id) {
      case SEC_C_SKC_ATTR_FILENAME: {
        const char* name = static_cast<const char*>(value);
        const size_t len = strlen(name);
        // Room for 512 characters and the zero byte. A longer working directory makes getcwd fail,
        // which ends in 152.
        char cwd[SEC_C_SKC_FILENAME_MAX + 1];
        char* copy = nullptr;
        if (len == 0) {
          rc = SKC_ERROR(SEC_S_ARGS_ERR, 490, id, name);
        } else if (len > SEC_C_SKC_FILENAME_MAX) {
          rc = SKC_ERROR(SEC_S_ARGS_ERR, 491, name, "");
        } else if (name[0] == '/') {
          copy = strdup(name);
          // -1 is an internal mark for a failed allocation; it is turned into 6 below and never
          // reaches the caller.
          if (copy == nullptr) rc = -1;
        } else if (getcwd(cwd, sizeof cwd) == nullptr) {
          rc = SKC_ERROR(SEC_S_FILE_ERR, 152, "getcwd()", errno);
        } else {
          const size_t clen = strlen(cwd);
          // The slash is always counted, even if the directory already ends in one. For "/tmp" and
          // "keys" this is 4 + 4 + 1 = 9 characters, and the allocation of 4 + 4 + 2 = 10 bytes
          // adds the zero byte.
          if (clen + len + 1 > SEC_C_SKC_FILENAME_MAX) {
            rc = SKC_ERROR(SEC_S_ARGS_ERR, 491, name, cwd);
          } else {
            const bool slash = clen > 0 && cwd[clen - 1] == '/';
            copy = static_cast<char*>(malloc(clen + len + 2));
            if (copy == nullptr) {
              rc = -1;
            } else {
              memcpy(copy, cwd, clen);
              size_t at = clen;
              if (!slash) copy[at++] = '/';
              // Copies the zero byte along with the name. The path is made absolute now, so a
              // later change of the working directory does not move the file.
              memcpy(copy + at, name, len + 1);
            }
          }
        }
        if (rc == -1) {
          // The old name is released first, so none stays set.
          free(c->fileName);
          c->fileName = nullptr;
          SKC_ERROR(SEC_S_ARGS_ERR, 89, "sec_skc_set_ctx_attribute", static_cast<int>(len + 1));
          rc = SEC_S_MEMORY_ERR;
        } else if (rc == 0) {
          // The old name goes only once the new one is complete; a name refused for its length or
          // a failed getcwd leaves the old one set.
          free(c->fileName);
          c->fileName = copy;
          wake = true;
        }
        break;
      }
      case SEC_C_SKC_ATTR_AUTOSYNC:
        c->autoSync = u32;
        wake = true;
        break;
      case SEC_C_SKC_ATTR_KEYTYPE:
        if (!skc__is_session_key_type(u32))
          rc = SKC_ERROR(SEC_S_ARGS_ERR, 493, u32);
        else
          c->keyType = u32;
        break;
      case SEC_C_SKC_ATTR_PREKEY: {
        sec_key_desc copy{};
        // Copied first and swapped in only on success, so a key that cannot be copied leaves the
        // earlier one in use. The state bit records that prekey holds a key to release.
        rc = copyKey(static_cast<const sec_key_desc*>(value), &copy);
        if (rc == 0) {
          if (c->state & SKC_ST_PREKEY) sec_release_typed_key(&c->prekey);
          c->prekey = copy;
          c->state |= SKC_ST_PREKEY;
        }
        break;
      }
      case SEC_C_SKC_ATTR_KEYLIMIT:
        if (i32 < 1) {
          rc = SKC_ERROR(SEC_S_ARGS_ERR, 492, i32);
        } else {
          // Lowering the limit drops no cached keys here; the master is only woken to look at the
          // new value.
          c->keyLimit = i32;
          wake = true;
        }
        break;
      case SEC_C_SKC_ATTR_MAXTHREADS:
        if (u32 > 8) {
          rc = SKC_ERROR(SEC_S_ARGS_ERR, 494, i32, 8);
        } else {
          c->maxThreads = u32;
          wake = true;
        }
        break;
      case SEC_C_SKC_ATTR_PRIORITY:
        if (u32 > 10)
          rc = SKC_ERROR(SEC_S_ARGS_ERR, 496, i32, 10);
        else
          c->priority = u32;
        break;
      case SEC_C_SKC_ATTR_QUOTA:
        if (i32 < 1 || i32 > 10)
          rc = SKC_ERROR(SEC_S_ARGS_ERR, 495, i32, 10);
        else
          c->quota = i32;
        break;
      case SEC_C_SKC_ATTR_SPINS:
        if (i32 < 1 || i32 > 10)
          rc = SKC_ERROR(SEC_S_ARGS_ERR, 514, i32, 10);
        else
          c->spins = i32;
        break;
      case SEC_C_SKC_ATTR_THRESHOLD:
        if (i32 < 1 || i32 > 10)
          rc = SKC_ERROR(SEC_S_ARGS_ERR, 497, i32, 10);
        else
          c->threshold = i32;
        break;
      case SEC_C_SKC_ATTR_SYSSCOPE:
        c->sysScope = u32;
        break;
    }
  }
  // Only changes to the name, automatic save, key limit and thread limit wake the master. Before
  // the start there is no master to wake.
  if (rc == 0 && wake && started) {
    skc__trace_signal("sec_skc_set_ctx_attribute", SKC_TR_COND_WAKEUP, 0);
    pthread_cond_signal(&c->wakeup);
  }
  unlock();
  return rc;
}

static int getAttribute(sec_token_t token, int32_t id, void* value) {
  init();
  // Id 12 can be set but not read, so the range ends at 11 here.
  if (id < 1 || id > 11) return badArg("sec_skc_get_ctx_attribute", 2);
  if (value == nullptr) return badArg("sec_skc_get_ctx_attribute", 3);
  int rc = enter(token, "sec_skc_get_ctx_attribute");
  if (rc != 0) return rc;
  skc_ctx* c = &skc__ctx;
  if (!(c->state & SKC_ST_ALLOCATED)) {
    rc = notAllocated();
  } else {
    uint32_t v = 0;
    switch (id) {
      case SEC_C_SKC_ATTR_FILENAME: {
        auto* out = static_cast<char*>(value);
        const char* name = c->fileName != nullptr ? c->fileName : "";
        memcpy(out, name, strlen(name) + 1);
        break;
      }
      case SEC_C_SKC_ATTR_PREKEY:
        // The caller receives a copy of its own and must release it, whatever later happens to the
        // context.
        rc = copyKey(&c->prekey, static_cast<sec_key_t>(value));
        break;
      case SEC_C_SKC_ATTR_AUTOSYNC: v = c->autoSync; break;
      case SEC_C_SKC_ATTR_KEYTYPE: v = c->keyType; break;
      case SEC_C_SKC_ATTR_KEYLIMIT: v = static_cast<uint32_t>(c->keyLimit); break;
      case SEC_C_SKC_ATTR_MAXTHREADS: v = c->maxThreads; break;
      case SEC_C_SKC_ATTR_PRIORITY: v = c->priority; break;
      case SEC_C_SKC_ATTR_QUOTA: v = static_cast<uint32_t>(c->quota); break;
      case SEC_C_SKC_ATTR_SPINS: v = static_cast<uint32_t>(c->spins); break;
      case SEC_C_SKC_ATTR_THRESHOLD: v = static_cast<uint32_t>(c->threshold); break;
      case SEC_C_SKC_ATTR_KEYCOUNT: v = static_cast<uint32_t>(c->cached); break;
    }
    // The remaining attributes are all 32 bits wide, so copying four bytes fits signed and
    // unsigned ones alike.
    if (id != SEC_C_SKC_ATTR_FILENAME && id != SEC_C_SKC_ATTR_PREKEY) memcpy(value, &v, sizeof v);
  }
  unlock();
  return rc;
}

static int getKeys(sec_token_t token, int32_t* count, sec_buffer_t out, sec_skc_key_t* keys) {
  init();
  if (count == nullptr) return badArg("sec_skc_get_keys", 2);
  if (*count <= 0) return SKC_ERROR(SEC_S_ARGS_ERR, 509, *count);
  if (out == nullptr) return badArg("sec_skc_get_keys", 3);
  if (keys == nullptr) return badArg("sec_skc_get_keys", 4);
  // Cleared before the token check, so each failure from here on leaves no stale pointer in the
  // caller's outputs. Failures of the argument checks above leave them unchanged.
  out->length = 0;
  out->value = nullptr;
  *keys = nullptr;
  const int32_t asked = *count;
  int rc = enter(token, "sec_skc_get_keys");
  if (rc != 0) return rc;
  skc_ctx* c = &skc__ctx;
  skc_key_doublet* first = nullptr;
  int32_t got = 0;
  sec_skc_key_desc* array = nullptr;
  pthread_cleanup_push(skc__unlock_mutex, c);
  if (!(c->state & SKC_ST_STARTED)) {
    rc = SKC_ERROR(SEC_S_TOKEN_ERR, 513);
  } else {
    rc = takeKeys(c, asked, &first, &got, "sec_skc_get_keys");
    if (rc == 0 && got > 0) {
      // Sized by what was really taken, known only now, which is why the allocation happens under
      // the mutex: if it fails, the doublets can go back before anyone else sees the list. Asking
      // for 10 with 6 cached allocates 6.
      const size_t size = static_cast<size_t>(got) * sizeof(sec_skc_key_desc);
      array = static_cast<sec_skc_key_desc*>(malloc(size));
      if (array == nullptr) {
        putBack(c, first, got);
        first = nullptr;
        SKC_ERROR(SEC_S_ARGS_ERR, 89, "sec_skc_get_keys", static_cast<int>(size));
        rc = SEC_S_MEMORY_ERR;
      }
    }
  }
  pthread_cleanup_pop(1);
  if (rc != 0) return rc;
  if (got == 0) {
    SKC_ERROR(SEC_S_TOKEN_ERR, 511, SKC_SRC);
    return SEC_S_INTERNAL_ERR;
  }
  // Runs after the unlock, so copying does not hold up other threads; the detached list belongs to
  // this call alone.
  copyOut(first, array);
  out->value = reinterpret_cast<unsigned char*>(array);
  out->length = got * kSkcDoubletSize;
  *keys = array;
  if (got < asked) {
    *count = got;
    return partial(asked, got);
  }
  return 0;
}

static int getKeys2(sec_token_t token, void* buffer, int32_t* length, int32_t* count, sec_skc_key_t* keys) {
  init();
  if (length == nullptr) return badArg("sec_skc_get_keys2", 3);
  if (count == nullptr) return badArg("sec_skc_get_keys2", 4);
  if (*count <= 0) return SKC_ERROR(SEC_S_ARGS_ERR, 509, *count);
  // Computed in 64 bits, since a large count times the doublet size can exceed 32 bits. Such a
  // need is always above *length and is refused; the size reported back is capped at INT32_MAX.
  const int64_t need64 = int64_t{*count} * kSkcDoubletSize;
  const int32_t need = need64 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(need64);
  // Comes before the token check, so a null buffer can be used to ask for the size: the answer is
  // 6 with *length set, no keys are taken and the context need not be started.
  if (buffer == nullptr || *length < need64) {
    SKC_ERROR(SEC_S_MEMORY_ERR, 505, static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), *length,
              *count, need);
    *length = need;
    return SEC_S_MEMORY_ERR;
  }
  if (keys == nullptr) return badArg("sec_skc_get_keys2", 5);
  const int32_t asked = *count;
  int rc = enter(token, "sec_skc_get_keys2");
  if (rc != 0) return rc;
  skc_ctx* c = &skc__ctx;
  skc_key_doublet* first = nullptr;
  int32_t got = 0;
  pthread_cleanup_push(skc__unlock_mutex, c);
  if (!(c->state & SKC_ST_STARTED))
    rc = notAllocated();
  else
    rc = takeKeys(c, asked, &first, &got, "sec_skc_get_keys2");
  pthread_cleanup_pop(1);
  if (rc != 0) return rc;
  if (got == 0) return SKC_ERROR(SEC_S_INTERNAL_ERR, 511, SKC_SRC);
  auto* out = static_cast<sec_skc_key_desc*>(buffer);
  copyOut(first, out);
  *keys = out;
  // *count is changed only for a short delivery, and *length keeps the caller's value whenever
  // keys are delivered.
  if (got < asked) {
    *count = got;
    return partial(asked, got);
  }
  return 0;
}

static int fullcacheWait(sec_token_t token) {
  init();
  int rc = enter(token, "sec__skc_fullcache_wait");
  if (rc != 0) return rc;
  skc_ctx* c = &skc__ctx;
  pthread_cleanup_push(skc__unlock_mutex, c);
  if (!(c->state & SKC_ST_STARTED)) {
    rc = SKC_ERROR(SEC_S_TOKEN_ERR, 537);
  } else {
    // Ends when the stock reaches the limit, which is read again after each wake, or when the
    // context has ended; both give 0. These threads are not in the waiting count, so endContext
    // does not wait for them but clears the started bit and broadcasts.
    while ((c->state & SKC_ST_STARTED) && c->cached < c->keyLimit) {
      skc__trace_wait("sec__skc_fullcache_wait", SKC_TR_COND_FULL, 0);
      pthread_cond_wait(&c->full, &c->mutex);
    }
  }
  pthread_cleanup_pop(1);
  return rc;
}

static int readHeader(const char* name, int32_t* version, int32_t* readCount, uint32_t* keyType,
                      int32_t* keyCount, uint32_t* flags) {
  init();
  // Needs no token and no allocated context, only a name. If no output is wanted it returns 0
  // without touching the file.
  if (name == nullptr || name[0] == '\0') return badArg("sec__skc_read_keycache_header", 1);
  if (version == nullptr && readCount == nullptr && keyType == nullptr && keyCount == nullptr && flags == nullptr)
    return 0;
  return skc__read_keycache_header(name, version, readCount, keyType, keyCount, flags);
}

// The public routines, traced at entry and exit under API. Level 8 shows
// argument values: tokens and buffers as addresses, attributes by value
// (the pre-encryption key by its type and length), never key bytes.
int sec_skc_alloc_context(sec_token_t* token) {
  const int64_t args[] = {addr(token)};
  skc__trace_entry(SKC_API_ALLOC, 1, args);
  const int rc = allocContext(token);
  const int64_t outs[] = {addr(token != nullptr ? *token : nullptr)};
  skc__trace_exit(SKC_API_ALLOC, rc, 1, outs);
  return rc;
}

int sec_skc_start_context(sec_token_t token) {
  const int64_t args[] = {addr(token)};
  skc__trace_entry(SKC_API_START, 1, args);
  const int rc = startContext(token);
  skc__trace_exit(SKC_API_START, rc, 0, nullptr);
  return rc;
}

int sec_skc_sync_context(sec_token_t token, uint32_t flags) {
  const int64_t args[] = {addr(token), flags};
  skc__trace_entry(SKC_API_SYNC, 2, args);
  const int rc = syncContext(token, flags);
  skc__trace_exit(SKC_API_SYNC, rc, 0, nullptr);
  return rc;
}

int sec_skc_end_context(sec_token_t token) {
  const int64_t args[] = {addr(token)};
  skc__trace_entry(SKC_API_END, 1, args);
  const int rc = endContext(token);
  skc__trace_exit(SKC_API_END, rc, 0, nullptr);
  return rc;
}

int sec_skc_set_ctx_attribute(sec_token_t token, int32_t id, const void* value) {
  int64_t shown = addr(value);
  int64_t extra = 0;
  // The value is read before setAttribute has checked anything, so this depends on the id: a key
  // shows its type and length, the other settable ids their 32-bit value, and a file name only its
  // address.
  if (value != nullptr && showValues()) {
    if (id == SEC_C_SKC_ATTR_PREKEY) {
      shown = static_cast<const sec_key_desc*>(value)->type;
      extra = static_cast<const sec_key_desc*>(value)->length;
    } else if (id >= 2 && id <= 12 && id != SEC_C_SKC_ATTR_KEYCOUNT) {
      shown = *static_cast<const int32_t*>(value);
    }
  }
  const int64_t args[] = {addr(token), id, shown, extra};
  skc__trace_entry(SKC_API_SET_ATTR, 4, args);
  const int rc = setAttribute(token, id, value);
  skc__trace_exit(SKC_API_SET_ATTR, rc, 0, nullptr);
  return rc;
}

int sec_skc_get_ctx_attribute(sec_token_t token, int32_t id, void* value) {
  const int64_t args[] = {addr(token), id, addr(value)};
  skc__trace_entry(SKC_API_GET_ATTR, 3, args);
  const int rc = getAttribute(token, id, value);
  int64_t shown = 0;
  // The caller's buffer is read back only after success, because otherwise nothing was stored in
  // it. A file name shows as 0.
  if (rc == 0 && showValues()) {
    if (id == SEC_C_SKC_ATTR_PREKEY)
      shown = static_cast<const sec_key_desc*>(value)->type;
    else if (id != SEC_C_SKC_ATTR_FILENAME)
      shown = *static_cast<const int32_t*>(value);
  }
  const int64_t outs[] = {shown};
  skc__trace_exit(SKC_API_GET_ATTR, rc, 1, outs);
  return rc;
}

int sec_skc_get_keys(sec_token_t token, int32_t* count, sec_buffer_t out, sec_skc_key_t* keys) {
  const int64_t args[] = {addr(token), valueOf(count), addr(out), addr(keys)};
  skc__trace_entry(SKC_API_GET_KEYS, 4, args);
  const int rc = getKeys(token, count, out, keys);
  const int64_t outs[] = {valueOf(count), out != nullptr && showValues() ? out->length : -1};
  skc__trace_exit(SKC_API_GET_KEYS, rc, 2, outs);
  return rc;
}

int sec_skc_get_keys2(sec_token_t token, void* buffer, int32_t* length, int32_t* count, sec_skc_key_t* keys) {
  const int64_t args[] = {addr(token), addr(buffer), valueOf(length), valueOf(count)};
  skc__trace_entry(SKC_API_GET_KEYS2, 4, args);
  const int rc = getKeys2(token, buffer, length, count, keys);
  const int64_t outs[] = {valueOf(count), valueOf(length)};
  skc__trace_exit(SKC_API_GET_KEYS2, rc, 2, outs);
  return rc;
}

int sec__skc_fullcache_wait(sec_token_t token) {
  const int64_t args[] = {addr(token)};
  skc__trace_entry(SKC_API_FULLCACHE_WAIT, 1, args);
  const int rc = fullcacheWait(token);
  skc__trace_exit(SKC_API_FULLCACHE_WAIT, rc, 0, nullptr);
  return rc;
}

int sec__skc_read_keycache_header(const char* name, int32_t* version, int32_t* readCount, uint32_t* keyType,
                                  int32_t* keyCount, uint32_t* flags) {
  const int64_t args[] = {addr(name)};
  skc__trace_entry(SKC_API_READ_HEADER, 1, args);
  const int rc = readHeader(name, version, readCount, keyType, keyCount, flags);
  // The count is shown only on success, as a failed read may not have set it.
  const int64_t outs[] = {rc == 0 ? valueOf(keyCount) : -1};
  skc__trace_exit(SKC_API_READ_HEADER, rc, 1, outs);
  return rc;
}

}  // extern "C"
