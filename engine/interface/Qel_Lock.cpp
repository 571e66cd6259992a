/*
 * Keeps a nesting count and an owning thread under a briefly held mutex, and lets waiting threads
 * sleep on a condition variable until the count is 0. The mutex and condition calls go through a
 * replaceable table, except in the destructor, and a nonzero answer ends in fail, which does not
 * return.
 */
#include "interface/Qel_Lock.h"

#include <errno.h>
#include <stdlib.h>

#include "interface/qel_zandu.h"
#include "vorla_host.h"

namespace {

const Qel_Lock::Primitives* s_pPrimitives = &Qel_Lock::cv_defaultPrimitives;

const Qel_Lock::Primitives& primitives() { return *s_pPrimitives; }

void trace(uint32_t uRecord, uint32_t uValue) { vorla_daemon_zandu_trace_temp(1, 2, uRecord, uValue); }

}  // namespace

const Qel_Lock::Primitives Qel_Lock::cv_defaultPrimitives = {
    &pthread_mutex_init, &pthread_cond_init, &pthread_mutex_lock, &pthread_mutex_unlock,
    &pthread_cond_wait,  &pthread_cond_signal,
};

// One table serves all locks and is kept by address, not copied, so it must outlive its use.
void Qel_Lock::setPrimitives(const Primitives* pPrimitives) {
  s_pPrimitives = pPrimitives != nullptr ? pPrimitives : &cv_defaultPrimitives;
}

void Qel_Lock::fail(uint32_t uRecord, int nError) {
  vorla_daemon_zandu_trace_temp(0, 1, uRecord, static_cast<uint32_t>(nError));
  abort();
}

Qel_Lock::Qel_Lock() : iv_uLockCount(0), iv_tidLockOwner() {
  // The primitives answer their error number; errno carries it for the
  // record as well.
  if (int rc = primitives().mutexInit(&iv_mtxLock, nullptr); rc != 0) {
    errno = rc;
    fail(recInitFailed, errno);
  }
  if (int rc = primitives().condInit(&iv_cndLockFree, nullptr); rc != 0) {
    errno = rc;
    fail(recInitFailed, errno);
  }
}

Qel_Lock::~Qel_Lock() {
  pthread_cond_destroy(&iv_cndLockFree);
  pthread_mutex_destroy(&iv_mtxLock);
}

int32_t Qel_Lock::ObtainLock(int wait) {
  if (int rc = primitives().mutexLock(&iv_mtxLock); rc != 0) fail(recObtainFailed, rc);
  const pthread_t self = pthread_self();
  int32_t nResult = 0;
  // The count is tested first because a release leaves the old owner in place: with a count of 0
  // that field means nothing.
  if (iv_uLockCount != 0 && pthread_equal(iv_tidLockOwner, self)) {
    ++iv_uLockCount;
    trace(wait != 0 ? recObtainedAgainWait : recObtainedAgainNoWait, iv_uLockCount);
  } else if (iv_uLockCount != 0) {
    if (wait != 0) {
      trace(recWaiting, iv_uLockCount);
      // The count is tested again after each wake-up, since a wait may end without a signal and
      // another thread may take the lock first.
      while (iv_uLockCount != 0)
        if (int rc = primitives().condWait(&iv_cndLockFree, &iv_mtxLock); rc != 0) fail(recObtainFailed, rc);
      iv_uLockCount = 1;
      iv_tidLockOwner = self;
      trace(recObtainedAfterWait, 0);
    } else {
      trace(recBusy, 0);
      nResult = 4;
    }
  } else {
    iv_uLockCount = 1;
    iv_tidLockOwner = self;
    trace(wait != 0 ? recObtainedWait : recObtainedNoWait, 0);
  }
  if (int rc = primitives().mutexUnlock(&iv_mtxLock); rc != 0) fail(recObtainFailed, rc);
  return nResult;
}

int32_t Qel_Lock::ReleaseLock() {
  if (int rc = primitives().mutexLock(&iv_mtxLock); rc != 0) fail(recReleaseFailed, rc);
  if (iv_uLockCount == 0 || !pthread_equal(iv_tidLockOwner, pthread_self())) fail(recReleaseNotOwner, 0);
  // The record for a lock still held gives the count before the release: from 2 to 1 it reports 2.
  const uint32_t uBefore = iv_uLockCount--;
  if (iv_uLockCount == 0)
    trace(recReleasedFree, 0);
  else
    trace(recReleasedStillHeld, uBefore);
  // Read while the mutex is held; after the unlock another thread may already have changed the
  // count.
  const bool fFree = iv_uLockCount == 0;
  if (int rc = primitives().mutexUnlock(&iv_mtxLock); rc != 0) fail(recReleaseFailed, rc);
  if (fFree)
    if (int rc = primitives().condSignal(&iv_cndLockFree); rc != 0) fail(recSignalFailed, rc);
  return 0;
}

// Exported functions.

Qel_Lock* new_Qel_Lock(void) { return new Qel_Lock; }

void delete_Qel_Lock(Qel_Lock* _lock) { delete _lock; }

Qel_Int QelLockObtain(Qel_Lock* _lock, int wait) { return _lock->ObtainLock(wait); }

Qel_Int QelLockRelease(Qel_Lock* _lock) { return _lock->ReleaseLock(); }
