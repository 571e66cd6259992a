// Qel_Lock: the recursive owner lock the host daemon uses to serialise its
// threads' calls into the engine. The owner may obtain it again (the nesting
// is counted); another thread sleeps until it is free, or is answered busy
// (4) when it asked not to wait. The engine itself never takes it.
//
// Invariant: the lock is held exactly when iv_uLockCount is not 0, and then
// by iv_tidLockOwner (compared with pthread_equal). The mutex guards the
// three other fields and is held only within one call.
//
// Every change is reported to the host's numbered trace (category 1, level
// 2, records 1476 to 1486 while the mutex is held); a failing thread
// primitive, or a release by a thread that does not hold the lock, is
// traced (category 0, level 1) and then ends the process by abort().
#pragma once

#include <pthread.h>
#include <stdint.h>

class Qel_Lock {
 public:
  // The thread primitives the lock calls; tests replace them to make one
  // fail.
  struct Primitives {
    int (*mutexInit)(pthread_mutex_t*, const pthread_mutexattr_t*);
    int (*condInit)(pthread_cond_t*, const pthread_condattr_t*);
    int (*mutexLock)(pthread_mutex_t*);
    int (*mutexUnlock)(pthread_mutex_t*);
    int (*condWait)(pthread_cond_t*, pthread_mutex_t*);
    int (*condSignal)(pthread_cond_t*);
  };
  // The primitives in use; the default ones when given null.
  static void setPrimitives(const Primitives* pPrimitives);
  static const Primitives cv_defaultPrimitives;

  // Trace records (template numbers of the host).
  enum Record : uint32_t {
    recInitFailed = 1474,
    recObtainFailed = 1475,
    recObtainedAgainWait = 1476,
    recObtainedAgainNoWait = 1477,
    recWaiting = 1478,
    recObtainedAfterWait = 1479,
    recBusy = 1480,
    recObtainedWait = 1481,
    recObtainedNoWait = 1482,
    recReleaseFailed = 1483,
    recReleaseNotOwner = 1484,
    recReleasedFree = 1485,
    recReleasedStillHeld = 1486,
    recSignalFailed = 1487,
  };

  // A free lock.
  Qel_Lock();
  // Destroys the condition variable, then the mutex (results ignored).
  ~Qel_Lock();
  Qel_Lock(const Qel_Lock&) = delete;
  Qel_Lock& operator=(const Qel_Lock&) = delete;

  // 0 when the caller holds the lock on return; 4 when another thread holds
  // it and wait is 0.
  int32_t ObtainLock(int wait);
  // One level released by the owner; 0 whenever it returns.
  int32_t ReleaseLock();

 private:
  // The failure record, then the end of the process.
  [[noreturn]] static void fail(uint32_t uRecord, int nError);

  uint32_t iv_uLockCount;
  pthread_mutex_t iv_mtxLock;
  pthread_cond_t iv_cndLockFree;
  pthread_t iv_tidLockOwner;
};
