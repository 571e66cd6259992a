// RMSession: the resource manager's own session to the resource monitoring
// daemon. It keeps up to 16 dispatch threads inside dispatchAndStay, tells
// its listeners when the session is lost and established again, caches the
// daemon's class definitions and reports critical-resource changes to the
// peer domain's resource manager ("InformCritRsrc" of "Vantor.PeerDomain").
//
// One class for every interface version (namespace kelvo_rmf). disconnect
// and reconnect hold the session lock (recursive) for their whole length,
// listener calls included. The listener array, the class cache and the
// thread slots have no lock of their own: listeners register during
// start-up, and the slots change under the session lock or while the
// object is built or torn down.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "CRunnable.h"
#include "RMACCallbacks.h"
#include "RMACSessionV1.h"
#include "qz_cu.h"
#include "qz_rmfg_export.h"

namespace kelvo_rmf {

class RMSession;

constexpr int kRMSessionMaxThreads = 16;

// A listener of the session's state.
class QZ_RMFG_EXPORT RMSessionNotify {
 public:
  virtual void sessionEstablished(RMSession* pSession) = 0;
  virtual void sessionLost(RMSession* pSession) = 0;
  virtual ~RMSessionNotify() = default;
};

// One dispatch thread of the session: dispatchAndStay until the session
// ends. It marks itself finished as its body ends, so its slot can be
// reaped with a join.
class QZ_RMFG_EXPORT RMSessionRunnable : public kelvo_base::CRunnable {
 public:
  RMSessionRunnable(unsigned int stackSize, char privateStack, unsigned int redZone, int blockAsyncSigs);
  virtual ~RMSessionRunnable();
  bool isFinished() const { return __atomic_load_n(&itsFinished, __ATOMIC_ACQUIRE); }

 protected:
  // theRunData: the RMSession.
  void* run(void* theRunData) override;
  void markFinished() { __atomic_store_n(&itsFinished, true, __ATOMIC_RELEASE); }

 private:
  bool itsFinished = false;
};

struct RMSessionData {
  RMSessionNotify** pItsSessNotifyList;
  uint32_t itsNumSessNotify;
  uint32_t itsMaxSessNotify;
  mc_qdef_rsrc_class_rsp_t* pItsClassInfo;
  uint32_t itsNumClasses;
  uint32_t itsNumThreads;
  RMSessionRunnable* pItsRunnables[kRMSessionMaxThreads];
};

class QZ_RMFG_EXPORT RMSession : public RMACSessionV1 {
 public:
  // Connects (no host: the local daemon) and starts min(threads, 16)
  // dispatch threads. Throws what the session start throws, or
  // RMOperError; nothing is left behind.
  RMSession(const char* pHost, mc_session_opts_t options, uint32_t numThreads, uint32_t port);
  ~RMSession();

  // Puts pRunnable, or a new started dispatch thread when it is null, in a
  // free slot, reaping first the slots whose thread has finished.
  // RMTooManyThreads when all 16 hold live threads.
  void startCallbackThread(pthread_t* pThreadId, RMSessionRunnable* pRunnable);
  // Stops, joins and deletes every slot's runnable.
  void cleanupCallbackThreads();

  void regSessionChanges(RMSessionNotify* pNotify);
  void unregSessionChanges(RMSessionNotify* pNotify);

  // Ends a connected session and its threads; listeners hear sessionLost.
  void disconnect();
  // Restarts the session (attempts starts, 1 s apart while the start
  // answers 2), restores the dispatch threads, then listeners hear
  // sessionEstablished. The last failure passes on.
  void reconnect(uint32_t attempts);

  void reloadClassInfo();
  // A copy of the class's name (the caller frees it), or null.
  char* getClassNameById(uint16_t classId);

  // Invokes "InformCritRsrc" and waits for its answer: the answer's
  // QZ_UINT32 value, 1 when it carried none. An action error throws
  // CErrorException with the mapped error.
  int informCritRsrcChange(const char* pClassName, uint32_t code);

  uint32_t getNumThreads() const { return pItsData->itsNumThreads; }
  // Slots holding a runnable.
  uint32_t getNumRunnables() const;
  // Slots whose thread still runs.
  uint32_t getNumLiveRunnables() const;

 protected:
  RMSessionData* pItsData;
};

// Holds the session lock for its scope.
class RMSessionLock {
 public:
  explicit RMSessionLock(RMSession* s) : pItsSession(s) { pItsSession->lock(); }
  ~RMSessionLock() { pItsSession->unlock(); }
  RMSessionLock(const RMSessionLock&) = delete;
  RMSessionLock& operator=(const RMSessionLock&) = delete;

 private:
  RMSession* pItsSession;
};

// The answer of "InformCritRsrc".
class QZ_RMFG_EXPORT RMInformCritRsrcCallback : public RMACClassActionCallbackV1 {
 public:
  RMInformCritRsrcCallback() = default;
  ~RMInformCritRsrcCallback() override;
  int handleCallback(RMACResponseBaseV1* theResponse) override;
  int getResult() const { return itsResult; }
  // A duplicate of the held error (the caller releases it), or null.
  cu_error_t* getError();
  // Waits until an answer was handled; without dispatch threads the
  // session is dispatched on this thread.
  void waitForAnswer(RMSession* pSession);

 private:
  int32_t itsResult = 0;
  cu_error_t* pItsError = nullptr;
  std::mutex itsMutex;
  std::condition_variable itsCond;
  bool itsAnswered = false;
};

}  // namespace kelvo_rmf
