// Lock primitives: mutex and condition wrappers, the self-contained
// condition, the recursive owner lock and the reader/writer lock.
#include "GSLock.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "GSRWLockImpl.h"

namespace kelvo_gscl {

pthread_t gscl_thread_self() { return pthread_self(); }

void do_assert_rc(int rc, const char* file, int line) {
  fprintf(stderr, "asserted: rc=%d in %s (line=%d)\n", rc, file, line);
  fflush(stderr);
  abort();
}

}  // namespace kelvo_gscl

namespace kelvo_gscl_V1 {

using kelvo_gscl::gscl_thread_self;

GSBaseMutex::GSBaseMutex() { GSCL_ASSERT_RC(pthread_mutex_init(&_mutex, nullptr)); }
GSBaseMutex::~GSBaseMutex() { pthread_mutex_destroy(&_mutex); }

GSBaseCondition::GSBaseCondition() { GSCL_ASSERT_RC(pthread_cond_init(&_cond, nullptr)); }
GSBaseCondition::~GSBaseCondition() { pthread_cond_destroy(&_cond); }

int GSBaseCondition::wait(GSBaseMutex* m, const timespec* abstime) {
  if (abstime == nullptr) return pthread_cond_wait(&_cond, m->native());
  return pthread_cond_timedwait(&_cond, m->native(), abstime);
}

// --- GSCondition -------------------------------------------------------

namespace {
// A waiter cancelled in its wait leaves the waiter count and the mutex.
struct WaitCleanup {
  GSBaseMutex* mutex;
  int* counter;
};
void wait_cleanup(void* arg) {
  auto* c = static_cast<WaitCleanup*>(arg);
  --*c->counter;
  c->mutex->unlock();
}
}  // namespace

int GSCondition::wait(const timespec* abstime) {
  GSCL_ASSERT_RC(_mutex.lock());
  ++_nwaiters;
  WaitCleanup c{&_mutex, &_nwaiters};
  int rc;
  pthread_cleanup_push(wait_cleanup, &c);
  rc = _cond.wait(&_mutex, abstime);
  pthread_cleanup_pop(0);
  --_nwaiters;
  GSCL_ASSERT_RC(_mutex.unlock());
  return rc;
}

int GSCondition::wait_unless(int (*ready)(void*), void* arg, const timespec* abstime) {
  GSCL_ASSERT_RC(_mutex.lock());
  int oldstate;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldstate);
  int r = ready(arg);
  pthread_setcancelstate(oldstate, nullptr);
  if (r != 0) {
    GSCL_ASSERT_RC(_mutex.unlock());
    return 0;
  }
  ++_nwaiters;
  WaitCleanup c{&_mutex, &_nwaiters};
  int rc;
  pthread_cleanup_push(wait_cleanup, &c);
  rc = _cond.wait(&_mutex, abstime);
  pthread_cleanup_pop(0);
  --_nwaiters;
  GSCL_ASSERT_RC(_mutex.unlock());
  return rc;
}

int GSCondition::signal() {
  GSCL_ASSERT_RC(_mutex.lock());
  if (_nwaiters > 0) _cond.signal();
  GSCL_ASSERT_RC(_mutex.unlock());
  return 0;
}

int GSCondition::broadcast() {
  GSCL_ASSERT_RC(_mutex.lock());
  if (_nwaiters > 0) _cond.broadcast();
  GSCL_ASSERT_RC(_mutex.unlock());
  return 0;
}

int GSCondition::broadcast_after(void (*change)(void*), void* arg) {
  GSCL_ASSERT_RC(_mutex.lock());
  int oldstate;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldstate);
  change(arg);
  if (_nwaiters > 0) _cond.broadcast();
  GSCL_ASSERT_RC(_mutex.unlock());
  pthread_setcancelstate(oldstate, nullptr);
  return 0;
}

// --- GSMutexLock -------------------------------------------------------

void gs_mutex_lock_cleanup(void* arg) {
  auto* l = static_cast<GSMutexLock*>(arg);
  --l->_nwaiters;
  l->_mutex.unlock();
}

void gs_mutex_unlock_cleanup(void* arg) {
  auto* l = static_cast<GSMutexLock*>(arg);
  --l->_nholders;
  l->_holder = pthread_t{};
  l->_mutex.unlock();
}

int GSMutexLock::lock(const timespec* abstime) {
  GSCL_ASSERT_RC(_mutex.lock());
  pthread_t self = gscl_thread_self();
  while (_nholders > 0 && !pthread_equal(_holder, self)) {
    ++_nwaiters;
    int rc;
    pthread_cleanup_push(gs_mutex_lock_cleanup, this);
    rc = _cond.wait(&_mutex, abstime);
    pthread_cleanup_pop(0);
    --_nwaiters;
    if (rc != 0) {
      _mutex.unlock();
      return rc;
    }
  }
  ++_nholders;
  _holder = self;
  GSCL_ASSERT_RC(_mutex.unlock());
  return 0;
}

int GSMutexLock::unlock() {
  GSCL_ASSERT_RC(_mutex.lock());
  if (_nholders <= 0) {
    // Nothing is held: refuse instead of driving the count negative.
    GSCL_ASSERT_RC(_mutex.unlock());
    return EPERM;
  }
  pthread_t self = gscl_thread_self();
  if (!pthread_equal(_holder, self)) {
    fprintf(stderr, " GSMutexLock::unlock holder(%lx) <> self(%lx)\n",
            static_cast<unsigned long>(_holder), static_cast<unsigned long>(self));
    kelvo_gscl::do_assert_rc(-1, __FILE__, __LINE__);
  }
  if (_nholders == 1) {
    if (_nwaiters > 0) {
      pthread_cleanup_push(gs_mutex_unlock_cleanup, this);
      _cond.signal();
      pthread_cleanup_pop(0);
    }
    _holder = pthread_t{};
  }
  --_nholders;
  GSCL_ASSERT_RC(_mutex.unlock());
  return 0;
}

// --- GSRWLockImpl ------------------------------------------------------

namespace {

// Read holds of the calling thread, per lock: lets a thread that already
// reads take a nested read past a waiting writer, and turns its own write
// request into EDEADLK instead of a wait for itself.
struct ReadHold {
  const GSRWLockImpl* lock;
  int count;
};
constexpr int kReadHoldSlots = 16;
thread_local ReadHold tl_reads[kReadHoldSlots];
thread_local int tl_reads_used = 0;  // slots in use

int readsHeld(const GSRWLockImpl* l) {
  if (tl_reads_used == 0) return 0;
  for (auto& h : tl_reads)
    if (h.lock == l) return h.count;
  return 0;
}

void noteRead(const GSRWLockImpl* l, int delta) {
  if (tl_reads_used == 0) {
    if (delta > 0) {
      tl_reads[0] = ReadHold{l, delta};
      tl_reads_used = 1;
    }
    return;
  }
  ReadHold* free = nullptr;
  for (auto& h : tl_reads) {
    if (h.lock == l) {
      h.count += delta;
      if (h.count <= 0) {
        h = ReadHold{nullptr, 0};
        --tl_reads_used;
      }
      return;
    }
    if (h.lock == nullptr && free == nullptr) free = &h;
  }
  // More locks read at once than slots: that thread just is not tracked.
  if (delta > 0 && free != nullptr) {
    *free = ReadHold{l, delta};
    ++tl_reads_used;
  }
}

}  // namespace

namespace {
struct RWWaitCleanup {
  GSBaseMutex* mutex;
  std::atomic<int>* counter;
  std::atomic<int64_t>* state;
};
}  // namespace

void rw_read_lock_cleanup(void* arg) {
  auto* c = static_cast<RWWaitCleanup*>(arg);
  c->counter->fetch_sub(1);
  c->state->fetch_sub(GSRWLockImpl::kWaiter);
  c->mutex->unlock();
}
void rw_write_lock_cleanup(void* arg) { rw_read_lock_cleanup(arg); }

// The hold count and the number of waiters share one word, changed by
// compare-and-swap. While nobody waits, a free or read lock is taken and
// given back without the mutex, and a release touches nothing of the lock
// after its swap (its owner may destroy it at once). A thread that has to
// wait counts itself in under the mutex before it looks at the count
// again; a release that sees a waiter gives the lock back under the mutex
// and wakes it there, so no wake-up is lost.
int GSRWLockImpl::readLock(bool tracked) {
  int64_t s = _state.load();
  if (countOf(s) >= 0 && waitersOf(s) == 0 && _state.compare_exchange_strong(s, s + 1)) {
    if (tracked) noteRead(this, 1);
    return 0;
  }
  if (countOf(s) < 0 && pthread_equal(_holder.load(), gscl_thread_self())) {
    // The writer reads: one more nested level, given back by one release.
    _state.fetch_sub(1);
    return 0;
  }
  const bool nested = readsHeld(this) > 0;
  GSCL_ASSERT_RC(_mutex.lock());
  _nreaders_waiting.fetch_add(1);
  _state.fetch_add(kWaiter);
  for (;;) {
    s = _state.load();
    if (countOf(s) >= 0 && (nested || _nwriters_waiting.load() == 0)) {
      if (_state.compare_exchange_strong(s, s + 1)) break;
      continue;
    }
    RWWaitCleanup c{&_mutex, &_nreaders_waiting, &_state};
    int rc;
    pthread_cleanup_push(rw_read_lock_cleanup, &c);
    rc = _readcond.wait(&_mutex, nullptr);
    pthread_cleanup_pop(0);
    if (rc != 0) {
      _nreaders_waiting.fetch_sub(1);
      _state.fetch_sub(kWaiter);
      _mutex.unlock();
      return rc;
    }
  }
  _nreaders_waiting.fetch_sub(1);
  _state.fetch_sub(kWaiter);
  if (tracked) noteRead(this, 1);
  GSCL_ASSERT_RC(_mutex.unlock());
  return 0;
}

int GSRWLockImpl::writeLock() {
  pthread_t self = gscl_thread_self();
  int64_t s = _state.load();
  if (s == 0 && _state.compare_exchange_strong(s, -1)) {
    _holder.store(self);
    return 0;
  }
  if (countOf(s) < 0 && pthread_equal(_holder.load(), self)) {
    _state.fetch_sub(1);
    return 0;
  }
  if (countOf(s) > 0 && readsHeld(this) > 0) return EDEADLK;
  GSCL_ASSERT_RC(_mutex.lock());
  _nwriters_waiting.fetch_add(1);
  _state.fetch_add(kWaiter);
  for (;;) {
    s = _state.load();
    if (countOf(s) == 0) {
      if (_state.compare_exchange_strong(s, s - 1)) break;
      continue;
    }
    RWWaitCleanup c{&_mutex, &_nwriters_waiting, &_state};
    int rc;
    pthread_cleanup_push(rw_write_lock_cleanup, &c);
    rc = _writecond.wait(&_mutex, nullptr);
    pthread_cleanup_pop(0);
    if (rc != 0) {
      _nwriters_waiting.fetch_sub(1);
      _state.fetch_sub(kWaiter);
      _mutex.unlock();
      return rc;
    }
  }
  _nwriters_waiting.fetch_sub(1);
  _state.fetch_sub(kWaiter);
  _holder.store(self);
  GSCL_ASSERT_RC(_mutex.unlock());
  return 0;
}

// One level of this thread's hold given back; false when the swap lost a
// race and the word must be read again. The writer's last level clears the
// holder first, so nobody sees a stale holder on a held lock.
bool GSRWLockImpl::releaseOnce(int64_t& s, bool tracked) {
  const int32_t r = countOf(s);
  if (r > 0) {
    if (!_state.compare_exchange_weak(s, s - 1)) return false;
    if (tracked) noteRead(this, -1);
    return true;
  }
  if (r == -1) _holder.store(pthread_t{});
  if (!_state.compare_exchange_weak(s, s + 1)) {
    if (r == -1) _holder.store(gscl_thread_self());
    return false;
  }
  return true;
}

int GSRWLockImpl::release(bool tracked) {
  int64_t s = _state.load();
  for (;;) {
    if (countOf(s) == 0) return 0;
    if (waitersOf(s) != 0) break;
    if (releaseOnce(s, tracked)) return 0;
  }
  // Somebody waits: give the lock back and wake under the mutex, which the
  // waiter needs before it can take the lock and let its owner end it.
  GSCL_ASSERT_RC(_mutex.lock());
  s = _state.load();
  while (countOf(s) != 0 && !releaseOnce(s, tracked)) {
  }
  if (_nwriters_waiting.load() > 0)
    _writecond.signal();
  else if (_nreaders_waiting.load() > 0)
    _readcond.broadcast();
  GSCL_ASSERT_RC(_mutex.unlock());
  return 0;
}

// pass() of a lock that was not free: one write hold taken and given back.
int GSRWLockImpl::passHeld() {
  int rc = writeLock();
  if (rc != 0) return rc;
  return release();
}

// --- GSRWLock and the objects ------------------------------------------

GSRWLock::GSRWLock() : pLockImpl(new GSRWLockImpl) {}
GSRWLock::GSRWLock(const GSRWLock&) : pLockImpl(new GSRWLockImpl) {}
GSRWLock::~GSRWLock() { delete pLockImpl; }
int GSRWLock::ReadLock(const timespec*) { return pLockImpl->readLock(); }
int GSRWLock::WriteLock(const timespec*) { return pLockImpl->writeLock(); }
int GSRWLock::ReadUnlock() { return pLockImpl->release(); }
int GSRWLock::WriteUnlock() { return pLockImpl->release(); }

GSObject::~GSObject() = default;
GSLockableObject::~GSLockableObject() = default;

}  // namespace kelvo_gscl_V1
