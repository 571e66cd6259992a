/*
 * Runs a resource manager's session with the RM API and keeps the objects that serve it. The
 * constructor loads the cluster identity and the library's method table, normally opens the
 * session with rm_init, then opens the cluster tree and publishes the object in pRMRmcp. Requests
 * arrive through the stubs and the virtual operations, while methods such as dispatchRequests go
 * the other way, through the saved method table. State lives in one RMRmcpData block, whose lists
 * are guarded by the recursive itsIntMutex. Teardown has a fixed order: session, class control
 * points, update objects, trees, callback threads, then the block.
 */
#include "control/RMRmcp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "control/RMClasses.h"
#include "runtime/RMDaemon.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "control/RMRmcpData.h"
#include "runtime/RMRunnable.h"
#include "control/RMStubs.h"
#include "trace/RMTrace.h"
#include "update/RMVerUpd.h"
#include "os_platform.h"

namespace RMF_NS {

RMRmcp* pRMRmcp = nullptr;

namespace {

// Shared by the whole process and set only after cu_gen_rsrc_ids_init_1 succeeds, so a failed
// initialization is tried again by the next makeResourceHandles.
bool uuid_funcs_inited = false;

void traceId(unsigned id) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id);
  });
}

// Entry at level 1 alone, with the arguments at level 2 and above.
void traceEntry(unsigned entryId, unsigned dataId, int32_t a, int32_t b, unsigned n) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    // n tells how many of a and b to record. With n = 0 there is nothing to record, so the entry
    // id is written even at level 2.
    if (c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO) >= 2 && n > 0)
      c->recordMultInt32(kelvo_rmf::RMF_TRACE_INFO, 2, dataId, n, a, b);
    else
      c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, entryId);
  });
}

// Exit at level 1, with the result at level 2 and above.
int traceExit(unsigned exitId, unsigned dataId, int rc) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO) >= 2)
      c->recordInt32(kelvo_rmf::RMF_TRACE_INFO, 2, dataId, rc);
    else
      c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, exitId);
  });
  // Handed back unchanged, so a caller can trace and return a result in one expression.
  return rc;
}

// Packages rc as an error only to trace it, then releases it. Nothing is thrown, which lets
// termRMapiWithTimeout carry on after a failed step.
void traceFailure(const char* what, int line, const char* fmt, int rc) {
  cu_error_t* err = nullptr;
  cu_pkg_error_1(&err, rc, nullptr, nullptr, 1, 1, fmt, rc);
  kelvo_rmf::RMTraceRecordError(1, what, line, __FILE__, err);
  if (err != nullptr) cu_rel_error_1(err);
}

// A failed outside call: the thread's error is traced, then RMOperError.
[[noreturn]] void fail(const char* routine, int line, const char* call, int rc) {
  const char* qvdr = nullptr;
  kelvo_rmf::RMProcessError(rc, &qvdr, 1, routine, line, __FILE__);
  throw kelvo_rmf::RMOperError(routine, unsigned(line), __FILE__, qvdr, call, rc);
}

}  // namespace

RMRmcp::RMRmcp(const char* pRMName, int version, RMClassList* pClassList, uint32_t numClasses,
               int flags)
    : pItsData(nullptr) {
  RMTraceInit();
  traceEntry(0x24e, 0x24f, version, 0, pRMName != nullptr && *pRMName != '\0' ? 1 : 0);
  // The zeroed block matters for the failure path below: a null library token makes termRMapi skip
  // the library, and a null name is harmless to free.
  auto* d = static_cast<RMRmcpData*>(calloc(1, sizeof(RMRmcpData)));
  if (d == nullptr) {
    RMTraceTerm();
    throw kelvo_rmf::RMOperError("RMRmcp::RMRmcp", __LINE__, __FILE__, "malloc", ENOMEM);
  }
  try {
    RMInitMutex(&d->itsGblMutex);
    try {
      RMInitMutex(&d->itsIntMutex);
    } catch (...) {
      // The outer handler frees only the block, so the first mutex has to be destroyed here when
      // the second cannot be created.
      pthread_mutex_destroy(&d->itsGblMutex);
      throw;
    }
  } catch (...) {
    free(d);
    RMTraceTerm();
    throw;
  }
  d->itsVersion = version;
  d->pItsClassList = pClassList;
  d->itsNumClasses = numClasses;
  // Set before the calls below, because initRMapi and initClusterInfo reach the block through this
  // member.
  pItsData = d;
  try {
    if (pRMName != nullptr && (d->pItsName = strdup(pRMName)) == nullptr)
      throw kelvo_rmf::RMOperError("RMRmcp::RMRmcp", __LINE__, __FILE__, "malloc", ENOMEM);
    // While this constructor runs, virtual calls reach RMRmcp's own versions, not those of a
    // derived class. With RMRMCP_DEFER_RMAPI the derived class can finish construction and call
    // setInterface before it opens the session. Identity and method table are loaded here either
    // way: the tree needs the first, the library slots the second.
    if ((flags & RMRMCP_DEFER_RMAPI) == 0) {
      initRMapi(0);
    } else {
      initClusterInfo();
      int rc = rm_get_default_RMCP_methods(&d->itsRmcpMethods);
      if (rc != 0) fail("RMRmcp::RMRmcp", __LINE__, "rm_get_default_RMCP_methods", rc);
    }
    if ((flags & RMRMCP_NO_CLUSTER_TREE) == 0) {
      // A cluster named "IW" has its tree opened under that name, so the path starts from
      // /var/qz/IW; other clusters use their cluster id in that place.
      const char* cluster = d->itsClusterInfo.cu_cluster_name;
      d->pItsTree = openClusterTree(strcmp(cluster, "IW") == 0 ? "IW" : d->itsClusterInfo.cu_cluster_ID);
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so whatever was acquired is released
    // here. termRMapi comes first, while pItsData is still set, because it reads the token through
    // it.
    termRMapi();
    closeAllTrees(d);
    free(d->pItsName);
    pthread_mutex_destroy(&d->itsIntMutex);
    pthread_mutex_destroy(&d->itsGblMutex);
    free(d);
    pItsData = nullptr;
    RMTraceTerm();
    throw;
  }
  // Published to threads that read it unlocked (the daemon's status).
  __atomic_store_n(&pRMRmcp, this, __ATOMIC_RELEASE);
  traceId(0x250);
}

RMRmcp::~RMRmcp() {
  traceId(0x251);
  // The exchange clears pRMRmcp only if it still points to this object, so a control point
  // published later stays in place. It needs a local variable because a failed exchange writes the
  // value it found back into it.
  RMRmcp* self = this;
  __atomic_compare_exchange_n(&pRMRmcp, &self, nullptr, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  // The RM API instance ends before the registries' mutex is taken, so a
  // request in progress on a callback thread can still reach them.
  termRMapi();
  {
    // cleanup and delAllVerObj lock this mutex again, which works only because it is recursive.
    lockInt g(&pItsData->itsIntMutex);
    cleanup();
    delAllVerObj();
    closeAllTrees(pItsData);
  }
  // Runs after the lock is released, so a callback thread still waiting for the registries' mutex
  // can get it and finish.
  cleanupCallbackThreads();
  free(pItsData->pItsName);
  pthread_mutex_destroy(&pItsData->itsIntMutex);
  pthread_mutex_destroy(&pItsData->itsGblMutex);
  free(pItsData);
  pItsData = nullptr;
  traceId(0x252);
  RMTraceTerm();
}

// Ends the session, then empties the class control point list. A derived class may call it
// earlier, while its own members still exist; the destructor's later call then finds no token and
// an empty list and does nothing.
void RMRmcp::cleanup() {
  termRMapi();
  lockInt g(&pItsData->itsIntMutex);
  while (pItsData->pItsFirstRccp != nullptr) {
    RMRccp* rccp = pItsData->pItsFirstRccp->pRccp;
    // Resource control points are deleted first, while the class control point that enumerates
    // them still exists.
    rccp->enumerateRcps(
        [](void*, RMRcp* pRcp, int) {
          pRcp->deleteRcp();
          return 1;
        },
        nullptr);
    delete rccp;  // unregisters itself
    // A class control point that did not unregister must not loop forever.
    if (pItsData->pItsFirstRccp != nullptr && pItsData->pItsFirstRccp->pRccp == rccp)
      removeRccp(rccp);
  }
}

void RMRmcp::cleanupCallbackThreads() {
  for (RMRunnable*& r : pItsData->pItsRunnables) {
    if (r == nullptr) continue;
    // The runnable is stopped before it is deleted, and the slot is then cleared so that
    // getCallbackThread cannot return a deleted object.
    r->syncStop();
    delete r;
    r = nullptr;
  }
}

// --- Virtual operations --------------------------------------------------------

void RMRmcp::connectionChanged(rm_conn_changed_t) {}

kelvo_rmf::RMTree* RMRmcp::getTree() { return pItsData->pItsTree; }

// The caller owns the error placed in *ppError and releases it, as bindRCCP does.
RMRccp* RMRmcp::createRCCP(const char*, cu_error_t** ppError) {
  if (ppError != nullptr) kelvo_rmf::RMPkgCommonError(RM_E_INVALID_CLASS_NAME, nullptr, ppError);
  return nullptr;
}

// Answers each entry with either a control point or an error, so one failing class does not stop
// the rest. An already registered control point is reused. Otherwise the class id is turned into a
// name, and the control point comes from createRCCP when there is no class list, or from the first
// list entry with that name. With a list present, a name not on it gets the common error and
// createRCCP is not asked.
void RMRmcp::bindRCCP(RMBindRCCPResponse* pResponse, rm_bind_RCCP_data_t* pData, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    rm_bind_RCCP_data_t& entry = pData[i];
    cu_error_t* err = nullptr;
    RMRccp* rccp = findRccpById(entry.rm_class_id);
    if (rccp == nullptr) {
      char name[48];
      if (getResourceClassName(entry.rm_class_id, name, sizeof name) != 0) {
        kelvo_rmf::RMPkgCommonError(RM_E_INVALID_CLASS_NAME, nullptr, &err);
      } else if (pItsData->pItsClassList == nullptr || pItsData->itsNumClasses == 0) {
        rccp = createRCCP(name, &err);
      } else {
        for (uint32_t k = 0; k < pItsData->itsNumClasses; ++k) {
          RMClassList& c = pItsData->pItsClassList[k];
          if (c.pClassName == nullptr || strcmp(c.pClassName, name) != 0) continue;
          // The class's data initializer, if it has one, runs before the function that creates the
          // control point.
          if (c.pDataInit != nullptr) c.pDataInit(c.pClassName, this);
          rccp = c.pRccpInit(c.pClassName, this);
          break;
        }
      }
      // Covers an unlisted name and a creator that returned null without an error, so that the
      // error response has a reason to carry.
      if (rccp == nullptr && err == nullptr) kelvo_rmf::RMPkgCommonError(RM_E_INVALID_CLASS_NAME, nullptr, &err);
    }
    if (rccp == nullptr) {
      pResponse->bindRCCPErrorResponse(entry.rm_lib_token, err);
      if (err != nullptr) cu_rel_error_1(err);
      continue;
    }
    // A creator may return a control point and also set an error; the binding then counts as a
    // success and the error is just released.
    if (err != nullptr) cu_rel_error_1(err);
    pResponse->bindRCCPResponse(entry.rm_lib_token, rccp);
    rccp->setLibraryToken(entry.rm_lib_token);
  }
  // Sent once after the last entry, also when count is 0 or some entries failed.
  pResponse->responseComplete();
}

void RMRmcp::unbindRCCP(RMUnbindRCCPResponse* pResponse, RMRccp** ppRccps, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    RMRccp* rccp = ppRccps[i];
    // The library token marks a bound control point. It is cleared after a successful answer, so
    // if the same pointer appears twice in ppRccps, the second one is answered with the invalid
    // handle error.
    rm_lib_token_t token = rccp != nullptr ? rccp->getLibraryToken() : nullptr;
    if (token == nullptr) {
      cu_error_t* err = nullptr;
      cu_pkg_error_1(&err, 0x10008, nullptr, nullptr, 1, 1, "Invalid object handle.");
      pResponse->unbindRCCPResponse(nullptr, err);
      if (err != nullptr) cu_rel_error_1(err);
    } else {
      pResponse->unbindRCCPResponse(token, nullptr);
      rccp->setLibraryToken(nullptr);
    }
  }
  pResponse->responseComplete();
}

void RMRmcp::asyncError(rm_async_error_level_t level, int code, cu_error_t* pError) {
  // itsRmcpMethods holds the library's defaults, not the stubs. If it held stubAsyncError, that
  // stub would lead back to this method without end.
  if (pItsData->itsRmcpMethods.AsyncError != nullptr)
    pItsData->itsRmcpMethods.AsyncError(this, level, code, pError);
}

#if RMF_VERSION >= 2
void RMRmcp::RMCMessageReceived(int32_t a, int32_t b, void* pData, uint32_t length) {
  traceEntry(0x3fa, 0x3fb, a, b, 2);
  if (pItsData->itsRmcpMethods.RMCMessageReceived != nullptr)
    pItsData->itsRmcpMethods.RMCMessageReceived(this, a, b, pData, length);
  traceId(0x3fc);
}
#endif

// --- The RM API instance ---------------------------------------------------------

void RMRmcp::initRMapi() { initRMapi(0); }

void RMRmcp::initRMapi(uint32_t flags) {
  RMRmcpData* d = pItsData;
  // An open session is left as it is, so a repeated call does nothing and its flags are ignored.
  if (d->itsLibToken != nullptr) return;
  initClusterInfo();
  int rc = rm_get_default_RMCP_methods(&d->itsRmcpMethods);
  if (rc != 0) fail("RMRmcp::initRMapi", __LINE__, "rm_get_default_RMCP_methods", rc);
  // The stubs go into a copy handed to rm_init; the saved table keeps the library's own functions
  // for the default handlers and the library slots.
  rm_RMCP_methods_t m = d->itsRmcpMethods;
  m.BindRCCP = stubBindRCCP;
  m.UnbindRCCP = stubUnbindRCCP;
  m.ConnectionChanged = d->itsStubOverrides.ConnectionChanged != nullptr
                            ? d->itsStubOverrides.ConnectionChanged
                            : stubConnectionChangedRmcp;
  m.AsyncError = stubAsyncError;
#if RMF_VERSION >= 2
  m.RMCMessageReceived = stubRMCMessageReceived;
#endif
  rc = rm_init(d->pItsName, uint32_t(d->itsVersion), this, &m, flags, &d->itsLibToken);
  if (rc != 0) {
    d->itsLibToken = nullptr;
    fail("RMRmcp::initRMapi", __LINE__, "rm_init", rc);
  }
  // Without RM_INIT_OWN_SERVER the server counts as started already, and startCallbackThread then
  // skips rm_start_server.
  d->itsRMapiServerStarted = (flags & RM_INIT_OWN_SERVER) == 0 ? 1 : 0;
}

void RMRmcp::setInterface(const rm_RMCP_methods_t* pMethods) {
  // Null keeps an earlier override. initRMapi reads the copy when it builds the method table, so a
  // call made after the session is open has no effect on it.
  if (pMethods != nullptr) pItsData->itsStubOverrides = *pMethods;
}

void RMRmcp::start(pthread_t* pThreadId) { startCallbackThread(pThreadId, nullptr); }

// The slot table owns the runnables, including one passed in: it is deleted here once it no longer
// runs, or in cleanupCallbackThreads. A runnable passed in is stored but not started here.
void RMRmcp::startCallbackThread(pthread_t* pThreadId, RMRunnable* pRunnable) {
  RMRmcpData* d = pItsData;
  if (d->itsLibToken != nullptr && d->itsRMapiServerStarted == 0) {
    int rc = rm_start_server(d->itsLibToken);
    if (rc != 0) fail("RMRmcp::startCallbackThread", __LINE__, "rm_start_server", rc);
    d->itsRMapiServerStarted = 1;
  }
  int slot = -1;
  for (int i = 0; i < RMRMCP_MAX_THREADS; ++i) {
    RMRunnable*& r = d->pItsRunnables[i];
    if (r != nullptr) {
      // A slot is free once its runnable's own flag says the thread has
      // finished; asking the thread id after that is undefined.
      if (r->getRunning()) continue;
      delete r;
      r = nullptr;
    }
    // The scan goes on after the first free slot is found, so finished runnables in later slots
    // are deleted too.
    if (slot < 0) slot = i;
  }
  if (slot < 0) throw kelvo_rmf::RMTooManyThreads("RMRmcp::startCallbackThread", __LINE__, __FILE__);
  if (pRunnable == nullptr) {
    RMRunnable* r = new RMRunnable(0, 0, 1, 1);
    // Stored before start, so the slot already shows the runnable when its thread begins; a failed
    // start empties the slot again.
    d->pItsRunnables[slot] = r;
    try {
      r->start(this);
    } catch (...) {
      d->pItsRunnables[slot] = nullptr;
      delete r;
      throw;
    }
  } else {
    d->pItsRunnables[slot] = pRunnable;
  }
  if (pThreadId != nullptr) *pThreadId = d->pItsRunnables[slot]->getThreadId();
}

int RMRmcp::termRMapi() { return termRMapiWithTimeout(-1); }

// Quiesces the session, then repeats rm_term while the library answers that quiescing is not
// complete. The token is dropped whatever the outcome, so a second call skips the library and
// returns 0.
int RMRmcp::termRMapiWithTimeout(int seconds) {
  RMRmcpData* d = pItsData;
  // Counted in microseconds of sleep. For seconds = 1 the budget is 1000000 and each round takes
  // 10000; as a budget of 0 still allows a round, there are at most 101 retries. For seconds = 0
  // it is -1, so the first rm_term is the only one.
  long long budget = seconds >= 1 ? (long long)seconds * 1000000 : -1;
  int rc = 0;
  if (d->itsLibToken != nullptr) {
    int q = rm_quiesce(d->itsLibToken);
    // A failed quiesce is only traced; rm_term is tried regardless and decides the result.
    if (q != 0) traceFailure("rm_quiesce", __LINE__, "rm_quiesce rc=%1$d", q);
    rc = rm_term(d->itsLibToken);
    while (rc == RM_E_QUIESCE_NOT_COMPLETE && (seconds < 0 || budget >= 0)) {
      __wrap_usleep(10000);
      if (seconds >= 0) budget -= 10000;
      rc = rm_term(d->itsLibToken);
    }
    if (rc != 0) traceFailure("rm_term", __LINE__, "rm_term rc=%1$d", rc);
    // A session the library no longer knows counts as ended.
    if (rc == RM_E_NOT_INITIALIZED) rc = 0;
    d->itsLibToken = nullptr;
  }
  if (rc == 0) d->itsRMapiServerStarted = 0;
  return rc;
}

int RMRmcp::startIdleTimer() {
  traceId(0x427);
  return traceExit(0x428, 0x429, rm_start_idle_timer(pItsData->itsLibToken));
}

int RMRmcp::stopIdleTimer() {
  traceId(0x42a);
  return traceExit(0x42b, 0x42c, rm_stop_idle_timer(pItsData->itsLibToken));
}

// --- Library slots -----------------------------------------------------------------

int RMRmcp::dispatchRequests(rm_dispatch_opts_t option) {
  traceEntry(0x32, 0x33, int32_t(option), 0, 1);
  return traceExit(0x34, 0x35,
                   pItsData->itsRmcpMethods.DispatchRequests(pItsData->itsLibToken, option));
}

int RMRmcp::getDescriptor(int* pFd) {
  traceId(0x36);
  return traceExit(0x37, 0x38, pItsData->itsRmcpMethods.GetDescriptor(pItsData->itsLibToken, pFd));
}

int RMRmcp::freeDescriptor(int fd) {
  traceEntry(0x39, 0x3a, fd, 0, 1);
  return traceExit(0x3b, 0x3c, pItsData->itsRmcpMethods.FreeDescriptor(pItsData->itsLibToken, fd));
}

int RMRmcp::getResourceClassId(const char* pClassName, uint16_t* pClassId) {
  traceId(0x3d);
  return traceExit(0x3f, 0x40,
                   pItsData->itsRmcpMethods.GetResourceClassId(pItsData->itsLibToken, pClassName,
                                                               pClassId));
}

int RMRmcp::getResourceClassName(uint16_t classId, char* pBuffer, uint32_t size) {
  traceEntry(0x41, 0x42, classId, 0, 1);
  // Leaves an empty string in the buffer if the library call fails without writing to it.
  if (pBuffer != nullptr && size > 0) pBuffer[0] = '\0';
  return traceExit(0x43, 0x44,
                   pItsData->itsRmcpMethods.GetResourceClassName(pItsData->itsLibToken, classId,
                                                                 pBuffer, size));
}

#if RMF_VERSION >= 2
int RMRmcp::sendRMCMessage(int32_t a, int32_t b, void* pData, uint32_t length) {
  traceEntry(0x3f6, 0x3f7, a, b, 2);
  return traceExit(0x3f8, 0x3f9,
                   pItsData->itsRmcpMethods.SendRMCMessage(this, pItsData->itsLibToken, a, b,
                                                           pData, length));
}
#endif

// --- Registries ----------------------------------------------------------------------

void RMRmcp::addRccp(RMRccp* pRccp) {
  lockInt g(&pItsData->itsIntMutex);
  auto* e = static_cast<RccpList*>(malloc(sizeof(RccpList)));
  if (e == nullptr) throw kelvo_rmf::RMOperError("RMRmcp::addRccp", __LINE__, __FILE__, "malloc", ENOMEM);
  e->pRccp = pRccp;
  // New entries go to the front and duplicates are not checked, so searches meet the latest
  // addition first.
  e->pNext = pItsData->pItsFirstRccp;
  pItsData->pItsFirstRccp = e;
}

void RMRmcp::removeRccp(RMRccp* pRccp) {
  lockInt g(&pItsData->itsIntMutex);
  // pp points at the link that leads to the entry, so the head is unlinked like any other. Only
  // the list node is freed, not the control point; an absent one is ignored.
  for (RccpList** pp = &pItsData->pItsFirstRccp; *pp != nullptr; pp = &(*pp)->pNext) {
    if ((*pp)->pRccp == pRccp) {
      RccpList* e = *pp;
      *pp = e->pNext;
      free(e);
      return;
    }
  }
}

RMRccp* RMRmcp::findRccpById(uint16_t classId) {
  lockInt g(&pItsData->itsIntMutex);
  for (RccpList* e = pItsData->pItsFirstRccp; e != nullptr; e = e->pNext)
    if (e->pRccp->getResourceClassId() == classId) return e->pRccp;
  return nullptr;
}

RMRccp* RMRmcp::findRccpByName(const char* pClassName) {
  lockInt g(&pItsData->itsIntMutex);
  for (RccpList* e = pItsData->pItsFirstRccp; e != nullptr; e = e->pNext) {
    const char* n = e->pRccp->getResourceClassName();
    if (n != nullptr && pClassName != nullptr && strcmp(n, pClassName) == 0) return e->pRccp;
  }
  return nullptr;
}

// Calls back with the mutex held, until the callback returns 0 or the list ends.
void RMRmcp::enumerateRccps(int (*pCallback)(void*, RMRccp*, int), void* pArg) {
  lockInt g(&pItsData->itsIntMutex);
  for (RccpList* e = pItsData->pItsFirstRccp; e != nullptr;) {
    // Read before the callback, which may therefore remove the control point it is given, but must
    // not remove the one after it. One added meanwhile goes to the front and is not visited.
    RccpList* next = e->pNext;
    if (pCallback(pArg, e->pRccp, next == nullptr ? 1 : 0) == 0) return;
    e = next;
  }
}

void RMRmcp::addVerObj(RMVerUpd* pVerObj) {
  lockInt g(&pItsData->itsIntMutex);
  auto* e = static_cast<VerObjList*>(malloc(sizeof(VerObjList)));
  if (e == nullptr)
    throw kelvo_rmf::RMOperError("RMRmcp::addVerObj", __LINE__, __FILE__, "malloc", ENOMEM);
  e->pVerObj = pVerObj;
  e->pNext = pItsData->pItsFirstVerObj;
  pItsData->pItsFirstVerObj = e;
}

void RMRmcp::removeVerObj(RMVerUpd* pVerObj) {
  lockInt g(&pItsData->itsIntMutex);
  for (VerObjList** pp = &pItsData->pItsFirstVerObj; *pp != nullptr; pp = &(*pp)->pNext) {
    if ((*pp)->pVerObj == pVerObj) {
      VerObjList* e = *pp;
      *pp = e->pNext;
      free(e);
      return;
    }
  }
}

void RMRmcp::delAllVerObj() {
  lockInt g(&pItsData->itsIntMutex);
  while (pItsData->pItsFirstVerObj != nullptr) {
    RMVerUpd* v = pItsData->pItsFirstVerObj->pVerObj;
    // Unlinked before the delete, so the list never holds a deleted object and the loop moves on
    // by itself.
    removeVerObj(v);
    delete v;  // its own removeVerObj then finds nothing
  }
}

RMVerUpd* RMRmcp::findVerObjByClass(const char* pClassName, const char* pClusterName) {
  lockInt g(&pItsData->itsIntMutex);
  for (VerObjList* e = pItsData->pItsFirstVerObj; e != nullptr; e = e->pNext) {
    RMVerUpd* v = e->pVerObj;
    // Both the class and the cluster must match; a null cluster name matches nothing.
    if ((v->isObjectPresent(0xff, pClassName) || v->isObjectPresent(0xfe, pClassName)) &&
        pClusterName != nullptr && strcmp(v->getClusterName(), pClusterName) == 0)
      return v;
  }
  return nullptr;
}

// --- Identity and locking ---------------------------------------------------------------

const char* RMRmcp::getResourceManagerName() { return pItsData->pItsName; }
// This and the cluster name point into the control point's own block: they end with it, and a
// later initClusterInfo overwrites them in place.
const char* RMRmcp::getClusterId() { return pItsData->itsClusterInfo.cu_cluster_ID; }
const char* RMRmcp::getClusterName() { return pItsData->itsClusterInfo.cu_cluster_name; }
int RMRmcp::getNodeNumber() { return int(pItsData->itsClusterInfo.cu_node_number); }
uint64_t RMRmcp::getNodeId() { return pItsData->itsNodeId; }

void RMRmcp::initClusterInfo() {
  int rc = cu_get_cluster_info_1(&pItsData->itsClusterInfo);
  if (rc != 0) fail("RMRmcp::RMRmcp", __LINE__, "cu_get_cluster_info", rc);
  rc = cu_get_node_id_1(&pItsData->itsNodeId);
  if (rc != 0) fail("RMRmcp::RMRmcp", __LINE__, "cu_get_node_id", rc);
}

// A separate mutex from the one guarding the registries, which do not take it. Results are pthread
// codes, so trylock returns EBUSY when the mutex is held.
int RMRmcp::lock() { return pthread_mutex_lock(&pItsData->itsGblMutex); }
int RMRmcp::trylock() { return pthread_mutex_trylock(&pItsData->itsGblMutex); }
int RMRmcp::unlock() { return pthread_mutex_unlock(&pItsData->itsGblMutex); }
RMDaemon* RMRmcp::getRMDaemon() { return pRMDaemon; }
// Replaces the pointer only; the previous tree is not closed here.
void RMRmcp::setTree(kelvo_rmf::RMTree* pTree) { pItsData->pItsTree = pTree; }
RMRunnable* RMRmcp::getCallbackThread(uint32_t slot) {
  return slot < RMRMCP_MAX_THREADS ? pItsData->pItsRunnables[slot] : nullptr;
}
rm_lib_token_t RMRmcp::getLibToken() { return pItsData->itsLibToken; }

// Fills pHandles with count handles, each built from a newly generated id. If a step fails it
// throws, and the handles already written stay in the array.
void RMRmcp::makeResourceHandles(uint16_t classId, uint16_t nodeNumber, uint32_t flag,
                                 uint32_t count, qz_resource_handle_t* pHandles) {
  // With flag 0 the caller's node number is ignored: nodeNumber 3 becomes 0xffff in each handle,
  // and the ids come from the other generator below.
  if (flag == 0) nodeNumber = 0xffff;
  if (!uuid_funcs_inited) {
    int rc = cu_gen_rsrc_ids_init_1();
    if (rc != 0) fail("RMRccp::makeResourceHandle", __LINE__, "cu_create_uuids_init", rc);
    uuid_funcs_inited = true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    qz_resource_id_t id;
    int rc = flag == 0 ? cu_gen_rsrc_ids_with_icid_1(&id, 1) : cu_gen_rsrc_ids_1(&id, 1);
    if (rc != 0) fail("RMRccp::makeResourceHandle", __LINE__, "cu_create_uuids", rc);
    qz_resource_handle_t h;
    rc = cu_gen_resource_handle_ext_1(&h, id.qz_id[0], id.qz_id[1], id.qz_id[2], id.qz_id[3],
                                      classId, nodeNumber, flag);
    if (rc != 0) fail("RMRccp::makeResourceHandle", __LINE__, "cu_gen_resource_handle_ext", rc);
    memcpy(&pHandles[i], &h, sizeof h);
  }
}

}  // namespace RMF_NS
