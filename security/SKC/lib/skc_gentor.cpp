// Key generator threads: the master that decides when keys are missing and
// the short-lived workers that make them in batches outside the lock.
#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "skc_int.h"

// Keeps the list of key doublets filled towards keyLimit. The master wakes on a signal or a
// timeout, compares the cached count with the limit and starts detached workers; a worker builds a
// private list without the mutex and splices it onto the shared tail under it. List, counters and
// thread records are shared under the context's mutex, which callers of the start and cancel
// routines must already hold. A started thread unregisters and frees its own record, so cancelling
// means setting a bit and waiting until the master pointer or the worker count clears.
#define SKC_SRC skc__srcfilename(__FILE__), __LINE__

namespace {

// Points into the context instead of copying, so a worker goes on reading the prekey after it
// drops the mutex. Null makes skc__generate_key_doublet keep the marshalled key unencrypted.
sec_key_t prekeyOf(skc_ctx* c) { return (c->state & SKC_ST_PREKEY) ? &c->prekey : nullptr; }

// Takes ownership of d; the mutex must be held. A null tail stands for an empty list, so head and
// tail have to become null together.
void appendTail(skc_ctx* c, skc_key_doublet* d) {
  d->next = nullptr;
  if (c->tail != nullptr)
    c->tail->next = d;
  else
    c->head = d;
  c->tail = d;
  ++c->cached;
}

void traceThreadFree(const skc_thread_arg* a, const skc_thread_record* rec) {
  if (!skc__tracing(SKC_TR_MEMORY, 1)) return;
  const int64_t v[] = {static_cast<int64_t>(reinterpret_cast<uintptr_t>(a)),
                       static_cast<int64_t>(reinterpret_cast<uintptr_t>(rec))};
  skc__trace_values(SKC_TR_ID_THREAD_FREE, "skc_thread_record", 2, v);
}

void freeThread(skc_thread_arg* a) {
  traceThreadFree(a, a->rec);
  free(a->rec);
  free(a);
}

// The private list's length, for the Memory records.
int64_t listLength(const skc_key_doublet* d) {
  int64_t n = 0;
  for (; d != nullptr; d = d->next) ++n;
  return n;
}

extern "C" void skc__cleanup_master_gentor(void* arg) {
  auto* a = static_cast<skc_thread_arg*>(arg);
  skc_ctx* c = a->ctx;
  pthread_mutex_lock(&c->mutex);
  skc__trace_locked("skc__cleanup_master_gentor");
  // Cleared before the broadcast and under the mutex: skc__cancel_master_gentor sleeps until this
  // pointer is null, and nobody can reach the record through it once it is freed.
  c->master = nullptr;
  c->state &= ~SKC_ST_MASTER;
  freeThread(a);
  skc__trace_signal("skc__cleanup_master_gentor", SKC_TR_COND_WAKEUP, 1);
  pthread_cond_broadcast(&c->wakeup);
  pthread_mutex_unlock(&c->mutex);
}

extern "C" void skc__cleanup_gentor(void* arg) {
  auto* a = static_cast<skc_thread_arg*>(arg);
  skc_ctx* c = a->ctx;
  pthread_mutex_lock(&c->mutex);
  skc__trace_locked("skc__cleanup_gentor");
  // A worker that completed its last spin has already left the list and the count; doing it again
  // here would take workerCount one too low.
  if (!(__atomic_load_n(&a->rec->state, __ATOMIC_ACQUIRE) & SKC_TH_FINISHED)) {
    skc__rem_elem_from_dllist(a->rec, &c->workers);
    --c->workerCount;
  }
  // skc__cancel_gentors waits on keysAvail for the count to reach zero, so a cancelled worker has
  // to wake it even though it brings no keys. The state must be read before the record is freed.
  if (__atomic_load_n(&a->rec->state, __ATOMIC_ACQUIRE) & SKC_TH_CANCEL) {
    skc__trace_signal("skc__cleanup_gentor", SKC_TR_COND_KEYS, 1);
    pthread_cond_broadcast(&c->keysAvail);
  }
  freeThread(a);
  pthread_mutex_unlock(&c->mutex);
}

// Runs without the mutex because the list is still private to its worker. After a delivery the
// list is null and nothing happens.
extern "C" void skc__cleanup_gentor_keylist(void* arg) {
  auto** list = static_cast<skc_key_doublet**>(arg);
  if (*list != nullptr && skc__tracing(SKC_TR_MEMORY, 2)) {
    const int64_t v[] = {listLength(*list)};
    skc__trace_values(SKC_TR_ID_KEYLIST_RELEASED, "skc__cleanup_gentor_keylist", 1, v);
  }
  for (skc_key_doublet* d = *list; d != nullptr;) {
    skc_key_doublet* next = d->next;
    skc__release_doublet(d);
    d = next;
  }
  *list = nullptr;
}

bool cancelled(skc_thread_record* r) { return (__atomic_load_n(&r->state, __ATOMIC_ACQUIRE) & SKC_TH_CANCEL) != 0; }
// An atomic OR, since the starter and a canceller set different bits in the same word and workers
// test it without the mutex.
void setState(skc_thread_record* r, uint32_t bits) { __atomic_fetch_or(&r->state, bits, __ATOMIC_RELEASE); }

// One pass of the master (mutex held).
void masterPass(skc_ctx* c, skc_thread_record* self) {
  skc__trace_counters("skc__master_key_gentor", c);
  if (c->state & SKC_ST_TERMINATING) return;
  const bool info = skc__tracing(SKC_TR_INFO, 1);
  // The count can pass the limit, because workers deliver whole batches without checking it; hence
  // the comparison is not for equality.
  if (c->cached >= c->keyLimit) {
    if (info) {
      const int64_t v[] = {c->cached, c->keyLimit};
      skc__trace_values(SKC_TR_ID_CACHE_FULL, "skc__master_key_gentor", 2, v);
    }
    skc__trace_signal("skc__master_key_gentor", SKC_TR_COND_FULL, 1);
    pthread_cond_broadcast(&c->full);
    return;
  }
  const int32_t deficit = c->keyLimit - c->cached;
  // Small gaps are left alone while nobody waits. With limit 100, threshold 10, 95 cached and 5
  // handed out, the deficit of 5 starts nothing; once 10 have been handed out since the last pass,
  // or the deficit reaches 10, a pass runs.
  if (c->waiting == 0 && c->cached > 0 && deficit < c->threshold && c->handedOut < c->threshold) {
    if (info) {
      const int64_t v[] = {deficit, c->handedOut};
      skc__trace_values(SKC_TR_ID_NO_PASS, "skc__master_key_gentor", 2, v);
    }
    return;
  }
  c->handedOut = 0;
  bool own = c->maxThreads == 0;
  if (!own) {
    const int64_t batch = int64_t{c->quota} * c->spins;
    // Rounds up to whole workers. With a deficit of 70, quota 10 and 2 spins, a batch is 20 and
    // (70 + 19) / 20 gives 4; if maxThreads is 3 and one worker runs, only 2 are started. Keys
    // still being made by running workers are not subtracted.
    const int64_t needed = (deficit + batch - 1) / batch;
    const int64_t n = std::min<int64_t>(needed, int64_t{c->maxThreads} - c->workerCount);
    int started = 0;
    for (int64_t i = 0; i < n; ++i)
      if (skc__start_keygentor_thread(c, 0) == 0) ++started;
    if (info) {
      const int64_t v[] = {n, started};
      skc__trace_values(SKC_TR_ID_PASS, "skc__master_key_gentor", 2, v);
    }
    own = n <= 0 || started == 0;
  }
  // Fallback for when no worker could be started: one key is made here with the mutex held, so it
  // is limited to an empty cache with a consumer waiting. One key serves one consumer, hence a
  // signal and not a broadcast.
  if (own && c->cached == 0 && c->waiting > 0 && !cancelled(self)) {
    skc_key_doublet* d = nullptr;
    const int rc = skc__generate_key_doublet(prekeyOf(c), c->keyType, &d);
    if (info) {
      const int64_t v[] = {rc};
      skc__trace_values(SKC_TR_ID_OWN_KEY, "skc__master_key_gentor", 1, v);
    }
    if (rc == 0) {
      appendTail(c, d);
      skc__trace_signal("skc__master_key_gentor", SKC_TR_COND_KEYS, 0);
      pthread_cond_signal(&c->keysAvail);
    }
  }
}

// Generator threads are cancelled through their records' cancel bit, which
// they test before each key, after each lock and after each wait; they then
// leave through their exit handlers.
void* skc__master_key_gentor(void* arg) {
  auto* a = static_cast<skc_thread_arg*>(arg);
  skc_ctx* c = a->ctx;
  pthread_mutex_lock(&c->mutex);
  skc__trace_locked("skc__master_key_gentor");
  while (!cancelled(a->rec)) {
    masterPass(c, a->rec);
    int secs = 10;
    // A cache short of keys, or one with waiting consumers, is looked at again after 2 seconds.
    // Only a full and idle one gets the 10 second pause and the automatic save, which needs more
    // than 30 seconds since lastLoad: with lastLoad at 1000, from 1031 on.
    if (c->cached < c->keyLimit || c->waiting > 0) {
      secs = 2;
    } else if (c->fileName != nullptr && c->autoSync != 0 && time(nullptr) > c->lastLoad + 30) {
      int rc = skc__write_keycache_file(c, 0);
      if (rc != 0) skc__trace_failure("skc__write_keycache_file", rc);
    }
    if (cancelled(a->rec)) break;
    struct timespec deadline {};
    // The wait takes an absolute time, and whole seconds cut it short: at 100.9 with secs 2 the
    // deadline is 102.0, a wait of 1.1 seconds.
    deadline.tv_sec = time(nullptr) + secs;
    skc__trace_wait("skc__master_key_gentor", SKC_TR_COND_WAKEUP, secs);
    int rc = pthread_cond_timedwait(&c->wakeup, &c->mutex, &deadline);
    // A timeout or a wakeup leads to another pass. EINVAL would come back at once each time and
    // turn the loop into a busy one.
    if (rc == EINVAL) break;
  }
  // The exit handler locks the mutex itself, so it must be free by then.
  pthread_mutex_unlock(&c->mutex);
  skc__cleanup_master_gentor(a);
  return nullptr;
}

void* skc__key_gentor(void* arg) {
  auto* a = static_cast<skc_thread_arg*>(arg);
  skc_ctx* c = a->ctx;
  skc_key_doublet* list = nullptr;
  pthread_mutex_lock(&c->mutex);
  skc__trace_locked("skc__key_gentor");
  // Settings are copied once under the mutex; a later change reaches only workers that start after
  // it.
  const uint32_t keyType = c->keyType;
  const int32_t quota = c->quota;
  const int32_t spins = c->spins;
  // The pre-encryption key cannot change while the context is started.
  sec_key_t prekey = prekeyOf(c);
  pthread_mutex_unlock(&c->mutex);
  for (int32_t spin = 0; spin < spins; ++spin) {
    skc_key_doublet* last = nullptr;
    int32_t made = 0;
    for (int32_t q = 0; q < quota && !cancelled(a->rec); ++q) {
      skc_key_doublet* d = nullptr;
      // A failed key still uses up its place in the quota, so made can end below quota.
      if (skc__generate_key_doublet(prekey, keyType, &d) != 0) continue;
      d->next = list;
      list = d;
      // The first key of the spin stays at the end of the private list: keys 1, 2, 3 give 3, 2, 1
      // with last at 1. The list is empty when a spin begins, so last->next is null and last can
      // become the shared tail.
      if (last == nullptr) last = d;
      ++made;
    }
    if (made > 0 && skc__tracing(SKC_TR_MEMORY, 2)) {
      const int64_t v[] = {listLength(list)};
      skc__trace_values(SKC_TR_ID_KEYLIST_BUILT, "skc__key_gentor", 1, v);
    }
    if (cancelled(a->rec)) break;
    const bool lastSpin = spin + 1 == spins;
    // An empty spin has nothing to deliver and skips the lock, but the last one must go on to
    // unregister the worker.
    if (made == 0 && !lastSpin) continue;
    pthread_mutex_lock(&c->mutex);
    skc__trace_locked("skc__key_gentor");
    // Tested again because the bit may have been set while this thread waited for the mutex.
    // Cancellers set it with the mutex held, so none can step in between this test and the
    // delivery.
    if (cancelled(a->rec)) {
      pthread_mutex_unlock(&c->mutex);
      break;
    }
    if (made > 0) {
      // The private list is newest first; it lands at the tail in that order.
      if (c->tail != nullptr)
        c->tail->next = list;
      else
        c->head = list;
      c->tail = last;
      c->cached += made;
      list = nullptr;
      if (skc__tracing(SKC_TR_MEMORY, 2)) {
        const int64_t v[] = {made};
        skc__trace_values(SKC_TR_ID_KEYLIST_DELIVERED, "skc__key_gentor", 1, v);
      }
      skc__trace_counters("skc__key_gentor", c);
      skc__trace_signal("skc__key_gentor", SKC_TR_COND_KEYS, 1);
      pthread_cond_broadcast(&c->keysAvail);
    }
    if (lastSpin) {
      // Done in the same locked stretch as the delivery, so the master sees the new keys and the
      // freed worker slot together. SKC_TH_FINISHED tells skc__cleanup_gentor not to repeat it.
      skc__rem_elem_from_dllist(a->rec, &c->workers);
      --c->workerCount;
      setState(a->rec, SKC_TH_FINISHED);
      skc__trace_signal("skc__key_gentor", SKC_TR_COND_WAKEUP, 0);
      pthread_cond_signal(&c->wakeup);
    }
    pthread_mutex_unlock(&c->mutex);
  }
  // Undelivered keys go first: a cancelled worker leaves the count only in the next call, so
  // skc__cancel_gentors does not return while such keys remain.
  skc__cleanup_gentor_keylist(&list);
  skc__cleanup_gentor(a);
  return nullptr;
}

}  // namespace

extern "C" {

void skc__add_elem_to_dllist(skc_thread_record* rec, skc_thread_record** head) {
  rec->prev = nullptr;
  rec->next = *head;
  if (*head != nullptr) (*head)->prev = rec;
  *head = rec;
}

// A record that is neither the head nor has neighbours leaves the list untouched.
void skc__rem_elem_from_dllist(skc_thread_record* rec, skc_thread_record** head) {
  if (rec->prev != nullptr)
    rec->prev->next = rec->next;
  else if (*head == rec)
    *head = rec->next;
  if (rec->next != nullptr) rec->next->prev = rec->prev;
  rec->prev = rec->next = nullptr;
}

// Returns 0 or the recorded error code. On success the new thread owns both allocations and frees
// them in its exit handler; on failure they are freed here and the context is unchanged.
int skc__start_keygentor_thread(skc_ctx* c, int isMaster) {
  auto* a = static_cast<skc_thread_arg*>(malloc(sizeof(skc_thread_arg)));
  if (a == nullptr)
    return SKC_ERROR(SEC_S_MEMORY_ERR, 89, "skc__start_keygentor_thread:0", static_cast<int>(sizeof *a));
  auto* rec = static_cast<skc_thread_record*>(calloc(1, sizeof(skc_thread_record)));
  if (rec == nullptr) {
    free(a);
    return SKC_ERROR(SEC_S_MEMORY_ERR, 89, "skc__start_keygentor_thread:1", static_cast<int>(sizeof *rec));
  }
  a->ctx = c;
  a->rec = rec;
  if (skc__tracing(SKC_TR_MEMORY, 1)) {
    const int64_t v[] = {static_cast<int64_t>(reinterpret_cast<uintptr_t>(a)), static_cast<int64_t>(sizeof *a),
                         static_cast<int64_t>(reinterpret_cast<uintptr_t>(rec)), static_cast<int64_t>(sizeof *rec),
                         isMaster ? 1 : 0};
    skc__trace_values(SKC_TR_ID_THREAD_ALLOC, "skc__start_keygentor_thread", 5, v);
  }
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    freeThread(a);
    return SKC_ERROR(SEC_S_INTERNAL_ERR, 502, "pthread_attr_init", rc, SKC_SRC);
  }
  int result = 0;
  // Linux threads have system scope only; a refused process scope is accepted.
  rc = pthread_attr_setscope(&attr, c->sysScope ? PTHREAD_SCOPE_SYSTEM : PTHREAD_SCOPE_PROCESS);
  if (rc != 0 && rc != ENOTSUP)
    result = SKC_ERROR(SEC_S_INTERNAL_ERR, 506, "pthread_attr_setscope", rc, SKC_SRC);
  if (result == 0 && isMaster) {
    // Without explicit scheduling the policy set below would be ignored. Workers inherit instead,
    // which for those started in masterPass means the master's policy.
    rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    if (rc != 0) result = SKC_ERROR(SEC_S_INTERNAL_ERR, 506, "pthread_attr_setinheritsched", rc, SKC_SRC);
    if (result == 0) {
      rc = pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
      if (rc != 0) result = SKC_ERROR(SEC_S_INTERNAL_ERR, 506, "pthread_attr_setschedpolicy", rc, SKC_SRC);
    }
  } else if (result == 0) {
    rc = pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    if (rc != 0) result = SKC_ERROR(SEC_S_INTERNAL_ERR, 506, "pthread_attr_setinheritsched", rc, SKC_SRC);
  }
  if (result == 0) {
    // Nobody joins these threads; their end is learnt from the master pointer and workerCount.
    rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc != 0) result = SKC_ERROR(SEC_S_INTERNAL_ERR, 507, "pthread_attr_setdetachstate", rc, SKC_SRC);
  }
  if (result == 0) {
    // The new thread needs the mutex, held here, before it touches the record.
    rc = pthread_create(&rec->tid, &attr, isMaster ? skc__master_key_gentor : skc__key_gentor, a);
    if (rc != 0) result = SKC_ERROR(SEC_S_INTERNAL_ERR, 508, "pthread_create", rc, SKC_SRC);
  }
  pthread_attr_destroy(&attr);
  if (result != 0) {
    freeThread(a);
    return result;
  }
  setState(rec, SKC_TH_RUNNING);
  if (isMaster) {
    c->master = rec;
    c->state |= SKC_ST_MASTER;
  } else {
    skc__add_elem_to_dllist(rec, &c->workers);
    ++c->workerCount;
  }
  return 0;
}

// Cancel the master or set SKC_ST_TERMINATING beforehand; otherwise the master can start more
// workers during the wait, and those carry no cancel bit.
void skc__cancel_gentors(skc_ctx* c) {
  const pthread_t self = pthread_self();
  for (skc_thread_record* r = c->workers; r != nullptr; r = r->next) {
    if (pthread_equal(r->tid, self)) continue;
    setState(r, SKC_TH_CANCEL);
  }
  while (c->workerCount > 0) {
    skc__trace_wait("skc__cancel_gentors", SKC_TR_COND_KEYS, 0);
    // Waiting releases the mutex, which the workers need in order to leave. Key deliveries use the
    // same condition, so the count is tested after each wakeup.
    pthread_cond_wait(&c->keysAvail, &c->mutex);
  }
}

void skc__cancel_master_gentor(skc_ctx* c) {
  if (c->master == nullptr || pthread_equal(c->master->tid, pthread_self())) return;
  setState(c->master, SKC_TH_CANCEL);
  skc__trace_signal("skc__cancel_master_gentor", SKC_TR_COND_WAKEUP, 1);
  // Wakes a master in its timed wait, which could otherwise sleep for up to 10 seconds before
  // seeing the bit.
  pthread_cond_broadcast(&c->wakeup);
  while (c->master != nullptr) {
    skc__trace_wait("skc__cancel_master_gentor", SKC_TR_COND_WAKEUP, 0);
    pthread_cond_wait(&c->wakeup, &c->mutex);
  }
}

}  // extern "C"
