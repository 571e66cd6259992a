/*
 * Passes trace start and stop on to kelvo_rmf, and sets up recursive mutexes, reporting pthread
 * failures as RMOperError.
 */
#include "RMTrace.h"

#include "RMExceptions.h"

namespace RMF_NS {

void RMTraceInit() { kelvo_rmf::RMTraceAcquire(); }

void RMTraceTerm() { kelvo_rmf::RMTraceRelease(); }

void RMInitMutex(pthread_mutex_t* pMutex) {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0)
    throw kelvo_rmf::RMOperError("RMInitMutex", __LINE__, __FILE__, "pthread_mutexattr_init", rc);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  rc = pthread_mutex_init(pMutex, &attr);
  // Destroyed before rc is tested, so the failure path releases it too; an initialized mutex no
  // longer needs it.
  pthread_mutexattr_destroy(&attr);
  if (rc != 0)
    throw kelvo_rmf::RMOperError("RMInitMutex", __LINE__, __FILE__, "pthread_mutex_init", rc);
}

}  // namespace RMF_NS
