// Thread primitives of the recovery daemon over POSIX threads: a mutex with
// its own recursion and error checking, a read/write lock, a condition with
// its own mutex, a condition used with a caller's mutex, per-thread data
// slots and a mutex-guarded list of resource control points.
//
// Failures of initialisation and of timed waits throw kelvo_rmf::RMOperError;
// every other operation returns the POSIX error number. No class here has
// virtual operations; none may be copied.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <list>
#include <vector>

#define QEL_DAEMONLOCK_EXPORT __attribute__((visibility("default")))

namespace kelvo_rmf2v {
class RMRcp;
}

// A mutex over a plain (default-attribute) POSIX mutex. Recursive and
// error-checking behaviour is the class's own: it records the owner and, for
// a recursive mutex, how many more times the owner locked it.
class QEL_DAEMONLOCK_EXPORT Qel_Mutex {
 public:
  enum Type { fast = 0, recursive = 1, errorcheck = 2 };

  // A fast mutex; initialisation results are not examined.
  Qel_Mutex();
  // Throws RMOperError when the POSIX mutex cannot be initialised.
  explicit Qel_Mutex(Type type);
  // Unlocks the mutex when an owner is recorded, then destroys it.
  ~Qel_Mutex();
  Qel_Mutex(const Qel_Mutex&) = delete;
  Qel_Mutex& operator=(const Qel_Mutex&) = delete;

  // The POSIX result; 1 for an errorcheck mutex the caller holds already
  // (not locked again); 0 for a nested lock of a recursive mutex.
  int lock();
  // The POSIX result; never re-enters a mutex the caller holds.
  int trylock();
  // The POSIX result; 0 for a nested unlock of a recursive mutex.
  int unlock();

  pthread_mutex_t* getMutex() { return &_mutex; }
  // The owner, 0 when free.
  pthread_t getThreadId() const { return _thread_id.load(std::memory_order_relaxed); }

 private:
  friend class Qel_Synchronize;
  friend class Qel_SharedSynchronize;
  // A condition wait gives the mutex up and takes it back: the owner record
  // is cleared for the wait and restored, with the nesting count, after it.
  unsigned releaseForWait();
  void resumeAfterWait(unsigned count);

  pthread_mutex_t _mutex;
  pthread_mutexattr_t _mutex_attr;
  // Written by the owner only; others compare it with their own id, which
  // it can equal only when they wrote it themselves.
  std::atomic<pthread_t> _thread_id{0};
  Type _mtype;
  unsigned _mcount = 0;  // owner only
};

class QEL_DAEMONLOCK_EXPORT Qel_RWLock {
 public:
  enum Type { _SHARED = 0, _EXCLUSIVE = 1 };
  enum LockType { prefer_writer = 0, prefer_reader = 1 };

  Qel_RWLock();
  // Unlocks when a thread is recorded, then destroys the lock.
  ~Qel_RWLock();
  Qel_RWLock(const Qel_RWLock&) = delete;
  Qel_RWLock& operator=(const Qel_RWLock&) = delete;

  // Shared lock for _SHARED, exclusive otherwise; each returns the POSIX result.
  int lock(Type type);
  int trylock(Type type);
  int unlock();

  pthread_rwlock_t* getLock() { return &_rwlock; }
  // The thread that last took the lock, 0 when it is not held.
  pthread_t getThreadId() const { return _thread_id.load(std::memory_order_relaxed); }

 private:
  pthread_rwlock_t _rwlock;
  pthread_rwlockattr_t _rwlock_attr;
  std::atomic<pthread_t> _thread_id{0};
};

// A condition with its own fast mutex, which waiters hold through lock().
class QEL_DAEMONLOCK_EXPORT Qel_Synchronize : public Qel_Mutex {
 public:
  // Throws RMOperError when the condition cannot be initialised.
  Qel_Synchronize();
  // Wakes all waiters, then destroys the condition and the mutex.
  ~Qel_Synchronize();

  int signal();
  int broadcast();
  int wait();
  // Waits until the absolute time; returns 0, ETIMEDOUT or EINTR and throws
  // RMOperError for any other result.
  int timedwait(const struct timespec* time);

 private:
  pthread_cond_t _cond;
  pthread_condattr_t _condattr;
};

// A condition used with a caller's mutex, which the caller holds.
class QEL_DAEMONLOCK_EXPORT Qel_SharedSynchronize {
 public:
  // Initialisation results are not examined.
  Qel_SharedSynchronize();
  ~Qel_SharedSynchronize();
  Qel_SharedSynchronize(const Qel_SharedSynchronize&) = delete;
  Qel_SharedSynchronize& operator=(const Qel_SharedSynchronize&) = delete;

  int signal();
  int broadcast();
  int wait(Qel_Mutex& mutex);
  // Waits at most millisec hundredths of a second (0: no deadline); returns
  // 0, ETIMEDOUT or EINTR and throws RMOperError for any other result.
  int timedwait(Qel_Mutex& mutex, unsigned millisec);

 private:
  pthread_cond_t _cond;
  pthread_condattr_t _condattr;
  Qel_Mutex* _mutexPtr = nullptr;  // unused
};

// One value of type T per thread, made on first use. A thread's value is
// deleted when the thread ends, or by the destructor for the destroying thread.
template <class T>
class TSD {
 public:
  TSD() {
    pthread_key_create(&_key, &TSD::release);
    pthread_setspecific(_key, nullptr);
  }
  ~TSD() {
    delete static_cast<T*>(pthread_getspecific(_key));
    pthread_key_delete(_key);
  }
  TSD(const TSD&) = delete;
  TSD& operator=(const TSD&) = delete;

 protected:
  // The calling thread's value, made when it has none.
  T* value() const {
    T* v = static_cast<T*>(pthread_getspecific(_key));
    if (v == nullptr) {
      v = new T();
      pthread_setspecific(_key, v);
    }
    return v;
  }

 private:
  static void release(void* v) { delete static_cast<T*>(v); }

  pthread_key_t _key;
};

class QEL_DAEMONLOCK_EXPORT TSD_Bool : public TSD<bool> {
 public:
  // The calling thread's flag (false when it never set one).
  operator bool() const { return *value(); }
  operator unsigned int() const { return *value() ? 1u : 0u; }
  bool operator=(bool flag) {
    *value() = flag;
    return flag;
  }
};

using voidList = std::list<void*>;

class QEL_DAEMONLOCK_EXPORT TSD_List : public TSD<voidList> {
 public:
  // The calling thread's list (empty when it never used one).
  voidList* operator->() const { return value(); }
};

using RMRcpVect = std::vector<kelvo_rmf2v::RMRcp*>;

// Control-point pointers under a fast mutex; the list neither owns nor calls
// them. The inherited vector operations are not guarded.
class QEL_DAEMONLOCK_EXPORT RMRcpList_MT : public RMRcpVect {
 public:
  void push_back(kelvo_rmf2v::RMRcp* rcp);
  // Whether rcp is in the list; with _erase its first occurrence is removed.
  bool erase(kelvo_rmf2v::RMRcp* rcp, bool _erase);
  // Element i; null when i is at or beyond the size.
  kelvo_rmf2v::RMRcp* operator[](size_type i);

 private:
  Qel_Mutex _mut;
};
