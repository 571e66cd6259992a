// Lock primitives of the group services client, built on POSIX threads.
//
// Every lock operation returns 0 or the POSIX error of a failed wait.
// A failed acquisition or release of an internal mutex is fatal
// (do_assert_rc): the process writes "asserted: rc=..." and aborts.
// GSRWLock prefers writers: a new reader waits while any writer waits.
#pragma once

#include <pthread.h>
#include <time.h>

#define GSCL_EXPORT __attribute__((visibility("default")))

namespace kelvo_gscl {
// The calling thread's identifier.
GSCL_EXPORT pthread_t gscl_thread_self();
// Writes "asserted: rc=%d in %s (line=%d)\n" to standard error and aborts.
[[noreturn]] GSCL_EXPORT void do_assert_rc(int rc, const char* file, int line);
}  // namespace kelvo_gscl

#define GSCL_ASSERT_RC(expr)                                          \
  do {                                                                \
    int gscl_rc_ = (expr);                                            \
    if (gscl_rc_ != 0) kelvo_gscl::do_assert_rc(gscl_rc_, __FILE__, __LINE__); \
  } while (0)

namespace kelvo_gscl_V1 {

class GSCL_EXPORT GSBaseMutex {
 public:
  GSBaseMutex();
  ~GSBaseMutex();
  GSBaseMutex(const GSBaseMutex&) = delete;
  GSBaseMutex& operator=(const GSBaseMutex&) = delete;
  int lock() { return pthread_mutex_lock(&_mutex); }
  int unlock() { return pthread_mutex_unlock(&_mutex); }
  pthread_mutex_t* native() { return &_mutex; }

 private:
  pthread_mutex_t _mutex;
};

class GSCL_EXPORT GSBaseCondition {
 public:
  GSBaseCondition();
  ~GSBaseCondition();
  GSBaseCondition(const GSBaseCondition&) = delete;
  GSBaseCondition& operator=(const GSBaseCondition&) = delete;
  // Unbounded wait for a null time-out, else until that absolute time.
  int wait(GSBaseMutex* m, const timespec* abstime);
  int signal() { return pthread_cond_signal(&_cond); }
  int broadcast() { return pthread_cond_broadcast(&_cond); }

 private:
  pthread_cond_t _cond;
};

// A condition with its own mutex. It keeps no predicate: a signal given
// while nobody waits is lost.
class GSCL_EXPORT GSCondition {
 public:
  int wait(const timespec* abstime);
  // Under the condition's mutex: returns 0 at once when ready(arg) is not
  // 0, else waits once and returns the wait's result. A signal or broadcast
  // given after ready() ran cannot be lost. ready runs with cancellation
  // disabled and must not wait on this condition.
  int wait_unless(int (*ready)(void*), void* arg, const timespec* abstime);
  int signal();
  int broadcast();
  // Under the condition's mutex: runs change(arg), then wakes every waiter.
  // A waiter that sees the change returns only after this call has let the
  // condition go, so it may destroy the condition at once.
  int broadcast_after(void (*change)(void*), void* arg);

 protected:
  GSBaseMutex _mutex;
  GSBaseCondition _cond;
  int _nwaiters = 0;
};

// A recursive owner lock with a time-out. Only the owner may release it;
// releasing a free lock is refused with EPERM.
class GSCL_EXPORT GSMutexLock {
 public:
  int lock(const timespec* abstime);
  int unlock();

 private:
  friend void gs_mutex_lock_cleanup(void*);
  friend void gs_mutex_unlock_cleanup(void*);
  GSBaseMutex _mutex;
  GSBaseCondition _cond;
  int _nwaiters = 0;
  int _nholders = 0;
  pthread_t _holder{};
};

class GSRWLockImpl;
struct GSLockAccess;

// Reader/writer lock preferring writers; the write hold nests for its
// holder. Time-outs are accepted and ignored: acquisitions wait without limit.
class GSCL_EXPORT GSRWLock {
 public:
  GSRWLock();
  // A copy is a new, free lock.
  GSRWLock(const GSRWLock&);
  GSRWLock& operator=(const GSRWLock&) = delete;
  ~GSRWLock();
  int ReadLock(const timespec* abstime = nullptr);
  int WriteLock(const timespec* abstime = nullptr);
  int ReadUnlock();
  int WriteUnlock();

 private:
  friend class GSRWLockTestPeer;
  friend class GSClient;  // passes its transaction lock (GSRWLockImpl::pass)
  friend struct GSLockAccess;
  GSRWLockImpl* pLockImpl;
};

class GSCL_EXPORT GSObject {
 public:
  GSObject() = default;
  virtual ~GSObject();
};

class GSCL_EXPORT GSLockableObject : public GSObject {
 public:
  ~GSLockableObject() override;
  int ReadLock(const timespec* abstime = nullptr) { return _locker.ReadLock(abstime); }
  int WriteLock(const timespec* abstime = nullptr) { return _locker.WriteLock(abstime); }
  int ReadUnlock() { return _locker.ReadUnlock(); }
  int WriteUnlock() { return _locker.WriteUnlock(); }

 private:
  friend struct GSLockAccess;
  GSRWLock _locker;
};

}  // namespace kelvo_gscl_V1
