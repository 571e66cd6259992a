/*
 * Runs a monitoring session on a set of dispatch threads and keeps that set in step with the
 * session's life. The constructor fills thread slots, and each thread stays in the dispatch loop
 * until the session ends. For that reason the session is ended before the threads are joined, in
 * the constructor's failure path, the destructor and disconnect alike. A class action goes out
 * through submitRequest, and its answer comes back through a callback object that the caller waits
 * on. That answer is handled on a dispatch thread or, when none is live, on the waiting thread
 * itself.
 */
#include "RMSession.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <exception>
#include <new>
#include <thread>

#include "RMACChangeRequests.h"
#include "RMACQueryRequests.h"
#include "RMACResponses.h"
#include "RMACTrace.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "RMFGTrace.h"
#include "os_platform.h"

namespace kelvo_rmf {

namespace {

constexpr uint32_t kFirstListeners = 8;

// Return code of "mc_start_session" carried by a caught exception, -1 when
// it carries none.
int startCodeOf(std::exception& e) {
  cu_error_t* err = RMMapExceptionToError(e);
  int rc = RMGetReturnCode(err, "mc_start_session");
  // Released only after the return code has been read out of it.
  if (err != nullptr) cu_rel_error_1(err);
  return rc;
}

// Waits (bounded) for a thread that leaves on its own as its session ends.
void awaitFinish(RMSessionRunnable* r) {
  // At most 5000 naps of 1 ms, so roughly 5 seconds at the least before giving up. A runnable that
  // is not running is not waited for.
  for (int i = 0; r->getRunning() && !r->isFinished() && i < 5000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

RMSessionRunnable::RMSessionRunnable(unsigned int stackSize, char privateStack, unsigned int redZone,
                                     int blockAsyncSigs)
    : CRunnable(stackSize, privateStack, redZone, blockAsyncSigs) {}

// The thread is stopped here, while the derived part still exists, because run sets itsFinished in
// it as it ends.
RMSessionRunnable::~RMSessionRunnable() { syncStop(); }

void* RMSessionRunnable::run(void* theRunData) {
  // A guard object rather than a call at the end: its destructor marks the runnable finished on
  // the normal return and when an exception unwinds run.
  struct Finish {
    RMSessionRunnable* r;
    ~Finish() { r->markFinished(); }
  } finish{this};
  try {
    static_cast<RMSession*>(theRunData)->dispatchAndStay();
  } catch (std::exception&) {
    // The session ended or was lost: the thread ends quietly.
  }
  return nullptr;
}

// When the body throws, the destructor of RMSession does not run, only that of the base class. The
// catch block therefore has to undo the threads and the data itself.
RMSession::RMSession(const char* pHost, mc_session_opts_t options, uint32_t numThreads, uint32_t port)
    : RMACSessionV1(RMACTrace::RMAC_TRACE_LEVEL_FYI, pHost, port, options), pItsData(nullptr) {
  const void* self = this;
  rmfg_trace::info2(0x391, 0x392, 1, &self, sizeof self);
  try {
    // The zeroed block is the valid empty state: no listeners, no class cache and 16 null slots.
    pItsData = static_cast<RMSessionData*>(calloc(1, sizeof(RMSessionData)));
    if (pItsData == nullptr) throw RMOperError("RMSession::RMSession", __LINE__, __FILE__, "malloc", ENOMEM);
    // A request for 40 threads gives 16. With 0 no thread is started, and waitForAnswer then
    // dispatches on the caller's thread.
    pItsData->itsNumThreads = numThreads > kRMSessionMaxThreads ? kRMSessionMaxThreads : numThreads;
    for (uint32_t i = 0; i < pItsData->itsNumThreads; ++i) startCallbackThread(nullptr, nullptr);
  } catch (...) {
    // Null here means the allocation itself failed, so no thread has been started and there is
    // nothing to undo.
    if (pItsData != nullptr) {
      // The threads leave dispatchAndStay once the session has ended.
      try {
        endSession();
      } catch (std::exception&) {
      }
      cleanupCallbackThreads();
      free(pItsData);
      pItsData = nullptr;
    }
    rmfg_trace::info(0x394, 0);
    throw;
  }
  rmfg_trace::info(0x393, 0);
}

RMSession::~RMSession() {
  const void* self = this;
  rmfg_trace::info2(0x396, 0x395, 1, &self, sizeof self);
  if (pItsData != nullptr) {
    if (pItsData->pItsClassInfo != nullptr) mc_free_response_1(pItsData->pItsClassInfo);
    try {
      // Must come before the clean-up: ending the session is what lets the threads leave
      // dispatchAndStay. A failing end is ignored so that the memory is still released.
      endSession();
    } catch (std::exception&) {
    }
    cleanupCallbackThreads();
    free(pItsData->pItsSessNotifyList);
    free(pItsData);
    pItsData = nullptr;
  }
  rmfg_trace::info(0x397, 0);
}

uint32_t RMSession::getNumRunnables() const {
  uint32_t n = 0;
  for (RMSessionRunnable* r : pItsData->pItsRunnables) n += r != nullptr;
  return n;
}

// A thread that has left run no longer counts, though its runnable still holds the slot: 3
// runnables with 1 finished give 2.
uint32_t RMSession::getNumLiveRunnables() const {
  uint32_t n = 0;
  for (RMSessionRunnable* r : pItsData->pItsRunnables) n += r != nullptr && !r->isFinished();
  return n;
}

void RMSession::startCallbackThread(pthread_t* pThreadId, RMSessionRunnable* pRunnable) {
  static const char* const kRoutine = "RMSession::startCallbackThread";
  RMSessionRunnable** slots = pItsData->pItsRunnables;
  int slot = -1;
  // Goes through all the slots even after a free one is found, so that each finished thread is
  // reaped in the same pass.
  for (int i = 0; i < kRMSessionMaxThreads; ++i) {
    if (slots[i] != nullptr && slots[i]->isFinished()) {
      RMSessionRunnable* r = slots[i];
      slots[i] = nullptr;
      delete r;  // joins
    }
    // Comes after the reaping, so a slot emptied a moment ago can be taken. The lowest free one
    // wins.
    if (slots[i] == nullptr && slot < 0) slot = i;
  }
  if (slot < 0) throw RMTooManyThreads(kRoutine, __LINE__, __FILE__);
  pthread_t id{};
  if (pRunnable != nullptr) {
    // A runnable handed in is stored as it is and not started here. From now on the slot owns it,
    // and the reaping above or cleanupCallbackThreads deletes it.
    slots[slot] = pRunnable;
    id = pRunnable->getThreadId();
  } else {
    try {
      // The slot is written only once construction has succeeded, so a throw leaves it null.
      slots[slot] = new RMSessionRunnable(0, 0, 1, 1);
    } catch (std::exception& e) {
      RMMapException(kRoutine, __LINE__, __FILE__, "RMSessionRunnable::RMACRunnable", e);
    }
    try {
      // The id start gave: the thread may have ended already.
      id = slots[slot]->start(this);
    } catch (std::exception& e) {
      // A runnable that did not start must not keep its slot, or it would count as a live thread.
      delete slots[slot];
      slots[slot] = nullptr;
      RMMapException(kRoutine, __LINE__, __FILE__, "RMSessionRunnable::start", e);
    }
  }
  if (pThreadId != nullptr) *pThreadId = id;
}

void RMSession::cleanupCallbackThreads() {
  // A thread still inside the client's dispatch is not cancelled while the
  // session is gone: it returns by itself.
  bool ended = !isSessionConnected();
  // The loop variable is a reference, so setting it to null empties the slot itself.
  for (RMSessionRunnable*& r : pItsData->pItsRunnables) {
    if (r == nullptr) continue;
    if (ended) awaitFinish(r);
    r->syncStop();
    delete r;
    r = nullptr;
  }
}

// Duplicates are not filtered: a listener registered twice is called twice and must be
// unregistered twice.
void RMSession::regSessionChanges(RMSessionNotify* pNotify) {
  RMSessionData& d = *pItsData;
  if (d.itsNumSessNotify == d.itsMaxSessNotify) {
    // The capacity goes 0, 8, 16, 32 and so on, growing only when the list is full.
    uint32_t n = d.itsMaxSessNotify == 0 ? kFirstListeners : d.itsMaxSessNotify * 2;
    // Kept in a separate variable because realloc leaves the old block valid when it fails. The
    // list and its capacity change only after success.
    void* grown = realloc(d.pItsSessNotifyList, n * sizeof(RMSessionNotify*));
    if (grown == nullptr)
      throw RMOperError("RMSession::regSessionChanges", __LINE__, __FILE__, "malloc", errno);
    d.pItsSessNotifyList = static_cast<RMSessionNotify**>(grown);
    d.itsMaxSessNotify = n;
  }
  d.pItsSessNotifyList[d.itsNumSessNotify++] = pNotify;
}

void RMSession::unregSessionChanges(RMSessionNotify* pNotify) {
  RMSessionData& d = *pItsData;
  for (uint32_t i = 0; i < d.itsNumSessNotify; ++i) {
    if (d.pItsSessNotifyList[i] != pNotify) continue;
    // Closes the gap and keeps the calling order. With 5 entries and a match at index 1, 3
    // pointers move down; for the last entry the length is 0.
    memmove(&d.pItsSessNotifyList[i], &d.pItsSessNotifyList[i + 1],
            (d.itsNumSessNotify - i - 1) * sizeof(RMSessionNotify*));
    --d.itsNumSessNotify;
    return;
  }
}

void RMSession::disconnect() {
  RMSessionLock hold(this);
  if (isSessionConnected()) {
    try {
      endSession();
    } catch (std::exception&) {
      // The session is disconnected whatever the end answered.
    }
    cleanupCallbackThreads();
  }
  // Runs whether or not the session was still connected on entry. One listener's std::exception
  // does not keep the next from being called.
  for (uint32_t i = 0; i < pItsData->itsNumSessNotify; ++i) {
    try {
      pItsData->pItsSessNotifyList[i]->sessionLost(this);
    } catch (std::exception&) {
    }
  }
}

void RMSession::reconnect(uint32_t attempts) {
  RMSessionLock hold(this);
  while (!isSessionConnected() && attempts > 0) {
    try {
      startSession();
    } catch (std::exception& e) {
      --attempts;
      // With attempts at 3 and each start answering 2, the loop sleeps after the first and second
      // failure and passes on the third. Another code is passed on at once.
      if (startCodeOf(e) != 2 || attempts == 0) throw;
      __wrap_usleep(1000000);
    }
  }
  if (isSessionConnected()) {
    for (uint32_t n = getNumRunnables(); n < pItsData->itsNumThreads; ++n) startCallbackThread(nullptr, nullptr);
  }
  for (uint32_t i = 0; i < pItsData->itsNumSessNotify; ++i) {
    try {
      pItsData->pItsSessNotifyList[i]->sessionEstablished(this);
    } catch (std::exception&) {
    }
  }
}

void RMSession::reloadClassInfo() {
  if (pItsData->pItsClassInfo != nullptr) mc_free_response_1(pItsData->pItsClassInfo);
  // Emptied before the query, so no pointer to the freed response is left behind.
  pItsData->pItsClassInfo = nullptr;
  pItsData->itsNumClasses = 0;
  int rc = mc_qdef_resource_class_bp_1(sessionHandle, &pItsData->pItsClassInfo, &pItsData->itsNumClasses,
                                       MC_QDEF_OPTS_NODSCRP, nullptr);
  if (rc != 0) {
    // After a failure the cache is empty again, and the next getClassNameById repeats the query.
    pItsData->pItsClassInfo = nullptr;
    pItsData->itsNumClasses = 0;
    throw RMOperError("RMSession::reloadClassInfo", __LINE__, __FILE__, "mc_qdef_resource_class_bp", rc);
  }
}

char* RMSession::getClassNameById(uint16_t classId) {
  if (pItsData->pItsClassInfo == nullptr) reloadClassInfo();
  for (uint32_t i = 0; i < pItsData->itsNumClasses; ++i) {
    const mc_qdef_rsrc_class_rsp_t& c = pItsData->pItsClassInfo[i];
    if (c.mc_class_id != classId || c.mc_class_name == nullptr) continue;
    // A copy, since reloadClassInfo frees the cached names.
    char* copy = strdup(c.mc_class_name);
    if (copy == nullptr) throw RMOperError("RMSession::getClassNameById", __LINE__, __FILE__, "strdup", errno);
    return copy;
  }
  return nullptr;
}

int RMSession::informCritRsrcChange(const char* pClassName, uint32_t code) {
  const char* name = pClassName != nullptr ? pClassName : "";
  rmfg_trace::info(0x3E4, 2, name, strlen(name) + 1, &code, sizeof code);
  // Two elements: the class name, then the code.
  alignas(qz_structured_data_t) char block[sizeof(qz_structured_data_t) + sizeof(qz_sd_element_t)] = {};
  auto* sd = reinterpret_cast<qz_structured_data_t*>(block);
  sd->element_count = 2;
  sd->elements[0].data_type = QZ_CHAR_PTR;
  sd->elements[0].value.ptr_char = const_cast<char*>(name);
  sd->elements[1].data_type = QZ_UINT32;
  sd->elements[1].value.val_uint32 = code;
  // Both start as null so that the catch block can delete them whichever step failed.
  RMACInvokeClassActionRequestV1* request = nullptr;
  RMInformCritRsrcCallback* callback = nullptr;
  try {
    request = new RMACInvokeClassActionRequestV1(const_cast<char*>("Vantor.PeerDomain"),
                                                 const_cast<char*>("InformCritRsrc"), nullptr, 0, sd);
    callback = new RMInformCritRsrcCallback();
    submitRequest(request, callback);
    if (request->haveError()) {
      // No answer will come.
      cu_error_t* dup = nullptr;
      // Duplicated because the catch block deletes the request that holds the original.
      if (request->getErrorBlock() != nullptr) cu_dup_error_1(request->getErrorBlock(), &dup);
      if (dup == nullptr)
        throw RMOperError("RMSession::informCritRsrcChange", __LINE__, __FILE__, "mc_invoke_class_action",
                          request->getErrorCode());
      RMException("RMSession::informCritRsrcChange", __LINE__, __FILE__, dup);
    }
    callback->waitForAnswer(this);
    // Checked before the result, because handleCallback leaves the result at 1 for an action error
    // too.
    if (cu_error_t* err = callback->getError()) throw CErrorException(err);
    int result = callback->getResult();
    delete request;
    delete callback;
    rmfg_trace::info(0x3E6, 1, &result, sizeof result);
    return result;
  } catch (std::exception&) {
    delete request;
    delete callback;
    rmfg_trace::info(0x3E5, 0);
    throw;
  }
}

RMInformCritRsrcCallback::~RMInformCritRsrcCallback() {
  if (pItsError != nullptr) cu_rel_error_1(pItsError);
}

cu_error_t* RMInformCritRsrcCallback::getError() {
  std::lock_guard<std::mutex> g(itsMutex);
  cu_error_t* dup = nullptr;
  if (pItsError != nullptr) cu_dup_error_1(pItsError, &dup);
  return dup;
}

int RMInformCritRsrcCallback::handleCallback(RMACResponseBaseV1* theResponse) {
  rmfg_trace::info(0x3E2, 0);
  {
    std::lock_guard<std::mutex> g(itsMutex);
    auto* r = static_cast<RMACClassActionResponseV1*>(theResponse);
    mc_class_action_rsp_2_t* a = r != nullptr ? r->getClassAction() : nullptr;
    // The value for an answer with an error or without a usable first element. A first element of
    // 7 replaces it with 7.
    itsResult = 1;
    if (a != nullptr && a->mc_error.mc_errnum != 0) {
      if (pItsError == nullptr) pItsError = RMMapRspToError(&a->mc_error, RMRspMap, RMRspMapSize, 1);
    } else if (a != nullptr && a->mc_data != nullptr && a->mc_data_count > 0 && a->mc_data[0].element_count > 0 &&
               a->mc_data[0].elements[0].data_type == CT_UINT32) {
      itsResult = static_cast<int32_t>(a->mc_data[0].elements[0].value.val_uint32);
    }
    itsAnswered = true;
    // Under the mutex: the waiter deletes this object once it sees the answer.
    itsCond.notify_all();
  }
  rmfg_trace::info(0x3E3, 0);
  return 0;
}

void RMInformCritRsrcCallback::waitForAnswer(RMSession* pSession) {
  std::unique_lock<std::mutex> g(itsMutex);
  while (!itsAnswered) {
    // Asked anew each round, since the dispatch threads may end while this one waits.
    if (pSession->getNumLiveRunnables() == 0) {
      // Throws once the session is gone.
      g.unlock();
      // Called without the mutex: the dispatch may run handleCallback on this very thread, and
      // that locks itsMutex, which is not recursive.
      pSession->dispatchAndReturn();
      g.lock();
      if (!itsAnswered) itsCond.wait_for(g, std::chrono::milliseconds(10));
    } else {
      // Bounded, so that the loss of the last dispatch thread is noticed within about 100 ms even
      // if no notify comes.
      itsCond.wait_for(g, std::chrono::milliseconds(100));
    }
  }
}

}  // namespace kelvo_rmf
