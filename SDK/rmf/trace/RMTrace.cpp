/*
 * Gives one interface version its entry points to the shared trace component, a set-up function
 * for recursive mutexes and the default answer to class actions. The reference count lives in
 * kelvo_rmf, so versions calling these wrappers share it.
 */
#include "trace/RMTrace.h"

#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"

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
  // Done before rc is tested, so the attributes are released on failure too.
  pthread_mutexattr_destroy(&attr);
  if (rc != 0)
    throw kelvo_rmf::RMOperError("RMInitMutex", __LINE__, __FILE__, "pthread_mutex_init", rc);
}

RMClassActionHandler pRMDefaultClassAction = defaultRMFClassAction;

void defaultRMFClassAction(RMRccp*, RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput) {
  // Info level 2 or more records the arguments; below that just an id is offered, at level 1.
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO) >= 2)
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, 0x42e, 3u, &pResponse, unsigned(sizeof pResponse), &actionId,
                    4u, &pInput, unsigned(sizeof pInput));
    else
      c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, 0x42d);
  });
  cu_error_t* err = nullptr;
  kelvo_rmf::RMPkgCommonError(RM_E_ACTION_NOT_SUPPORTED, nullptr, &err);
  pResponse->actionErrorResponse(actionId, err);
  // The response may delete itself here, so pResponse is not used afterwards. The error stays
  // owned by this function and is released below.
  pResponse->responseComplete();
  if (err != nullptr) cu_rel_error_1(err);
  kelvo_rmf::RMTraceWith([](kelvo_base::CTraceComponent* c) {
    c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, 0x42f);
  });
}

}  // namespace RMF_NS
