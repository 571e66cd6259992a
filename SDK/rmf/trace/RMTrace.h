// Trace set-up and lock guards of one interface version (see rmf_version.h).
//
// RMTraceInit and RMTraceTerm take and give back one reference on the
// framework's trace component "_RMF" (RMFTrace.h); every daemon and RM
// control point holds one while it lives. The guards hold a lock for their
// scope and report nothing.
#pragma once

#include <pthread.h>

#include "trace/RMFTrace.h"
#include "qz_cu_types.h"
#include "qz_rmf_export.h"
#include "rmf_version.h"

namespace RMF_NS {

// One reference on "_RMF"; throws RMNoTrace when no component results.
QZ_RMF_EXPORT void RMTraceInit();
// Gives the reference back; the component ends with its last reference.
QZ_RMF_EXPORT void RMTraceTerm();

// Initialises a recursive mutex; throws RMOperError naming the failed call.
QZ_RMF_EXPORT void RMInitMutex(pthread_mutex_t* pMutex);

// Holds a mutex for its scope.
class QZ_RMF_EXPORT lockInt {
 public:
  explicit lockInt(pthread_mutex_t* pMutex) : pItsMutex(pMutex) { pthread_mutex_lock(pItsMutex); }
  ~lockInt() { pthread_mutex_unlock(pItsMutex); }
  lockInt(const lockInt&) = delete;
  lockInt& operator=(const lockInt&) = delete;

 private:
  pthread_mutex_t* pItsMutex;
};

// Holds a read/write lock shared for its scope.
class QZ_RMF_EXPORT readLockInt {
 public:
  explicit readLockInt(pthread_rwlock_t* pLock) : pRWLock(pLock) { pthread_rwlock_rdlock(pRWLock); }
  ~readLockInt() { pthread_rwlock_unlock(pRWLock); }
  readLockInt(const readLockInt&) = delete;
  readLockInt& operator=(const readLockInt&) = delete;

 private:
  pthread_rwlock_t* pRWLock;
};

// Holds a read/write lock exclusively for its scope.
class QZ_RMF_EXPORT writeLockInt {
 public:
  explicit writeLockInt(pthread_rwlock_t* pLock) : pRWLock(pLock) { pthread_rwlock_wrlock(pRWLock); }
  ~writeLockInt() { pthread_rwlock_unlock(pRWLock); }
  writeLockInt(const writeLockInt&) = delete;
  writeLockInt& operator=(const writeLockInt&) = delete;

 private:
  pthread_rwlock_t* pRWLock;
};

class RMActionResponse;
class RMRccp;

// Answers any action with the common error 0x1000e ("The requested action
// is not supported.") and completes the response.
QZ_RMF_EXPORT void defaultRMFClassAction(RMRccp* pRccp, RMActionResponse* pResponse, int actionId,
                                         qz_structured_data_t* pInput);
// The handler of the class actions 0x7ffffffd and 0x7ffffffe; an RM may
// put its own in place.
using RMClassActionHandler = void (*)(RMRccp*, RMActionResponse*, int, qz_structured_data_t*);
QZ_RMF_EXPORT extern RMClassActionHandler pRMDefaultClassAction;

}  // namespace RMF_NS
