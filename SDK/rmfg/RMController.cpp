/*
 * Runs the process's group services client: the constructor connects it and starts one dispatch
 * thread, further threads take slots in a fixed array, and the destructor quits the client before
 * it joins them. A version change enters through domainControlCb, which stores it and hands it to
 * the registered targets under the mutex that registration also takes. A target therefore gets the
 * stored version when it registers and later changes from the callback. Host membership calls go
 * to a subscriber object that the controller owns.
 */
#include "RMController.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <exception>
#include <new>
#include <thread>

#include "HostMembershipSubscriber.h"
#include "errors/RMExceptions.h"
#include "RMFGTrace.h"
#include "trace/RMTrace.h"

namespace RMF_NS {

namespace {
struct Hold {
  explicit Hold(pthread_mutex_t* m) : m(m) { pthread_mutex_lock(m); }
  ~Hold() { pthread_mutex_unlock(m); }
  pthread_mutex_t* m;
};

// The registry grows by a fixed step when it is full: 0, 4, 8, 12 slots.
constexpr uint32_t kVuGrowth = 4;
}  // namespace

// Each finished step leaves a mark (the record pointer, initialized, bVuMutexInited), and the
// catch block undoes just the steps that are marked before it rethrows.
RMController::RMController(int) : kelvo_gscl_V3::GSController(kClientVersion), pItsData(nullptr) {
  static const char* const kRoutine = "RMController::RMController";
  bool initialized = false;
  try {
    // The zeros from calloc mean empty thread slots, no subscriber and no mutex yet, so the catch
    // block can read the record whichever step failed.
    pItsData = static_cast<RMControllerData*>(calloc(1, sizeof(RMControllerData)));
    if (pItsData == nullptr) throw kelvo_rmf::RMOperError(kRoutine, __LINE__, __FILE__, "malloc", ENOMEM);
    ha_gs_rc_t rc = initialize();
    if (rc != HA_GS_OK)
      throw kelvo_rmf::RMOperError(kRoutine, __LINE__, __FILE__, "GSController::initialize()", rc);
    initialized = true;
    RMInitMutex(&pItsData->itsVuMutex);
    pItsData->bVuMutexInited = true;
    {
      Hold hold(&pItsData->itsVuMutex);
      pItsData->itsVuObjects = nullptr;
      pItsData->itsVuSize = 0;
      pItsData->itsVuCount = 0;
      try {
        pItsData->pItsHostSubscriber = new HostMembershipSubscriber();
      } catch (std::bad_alloc&) {
        throw kelvo_rmf::RMOperError(kRoutine, __LINE__, __FILE__, "new HostMembershipSubscriber",
                                     ENOMEM);
      }
      ha_gs_kelvo_version_t v{};
      if (get_kelvo_active_version(&v) != HA_GS_OK) get_kelvo_installed_version(&v);
      pItsData->itsActiveVersion = v.quick_version;
    }
    // The thread starts last because its callbacks may use the mutex, the registry and the stored
    // version at once.
    startCallbackThread(&pItsData->itsCBThreadId, nullptr);
  } catch (...) {
    // Threads go before the client, the subscriber and the mutex, which their callbacks may still
    // be using.
    if (pItsData != nullptr) cleanupCallbackThreads();
    if (initialized) quit();
    if (pItsData != nullptr) {
      delete pItsData->pItsHostSubscriber;
      if (pItsData->bVuMutexInited) pthread_mutex_destroy(&pItsData->itsVuMutex);
      free(pItsData);
      pItsData = nullptr;
    }
    throw;
  }
}

RMController::~RMController() {
  // Quitting makes every dispatch return: the threads end on their own
  // (a thread cancelled inside the library could leave its locks held).
  // They are joined before the subscriber goes, as a notification may
  // still be running in its callback.
  quit();
  for (GSRunnable* r : pItsData->pItsRunnables) {
    // Allows a running thread up to 5000 sleeps of 1 ms, about 5 seconds, to end by itself;
    // cleanupCallbackThreads then stops and joins whatever is left.
    for (int i = 0; r != nullptr && r->getRunning() && !r->isFinished() && i < 5000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  cleanupCallbackThreads();
  delete pItsData->pItsHostSubscriber;
  pItsData->pItsHostSubscriber = nullptr;
  if (pItsData->bVuMutexInited) {
    {
      // The inner scope releases the lock before the mutex is destroyed, as destroying a locked
      // mutex is undefined.
      Hold hold(&pItsData->itsVuMutex);
      free(pItsData->itsVuObjects);
      pItsData->itsVuObjects = nullptr;
      pItsData->itsVuSize = 0;
      pItsData->itsVuCount = 0;
    }
    pthread_mutex_destroy(&pItsData->itsVuMutex);
  }
  free(pItsData);
}

ha_gs_callback_rc_t RMController::responsivenessCb(const ha_gs_responsiveness_notification_t* n) {
  return kelvo_gscl_V3::GSController::responsivenessCb(n);
}

void RMController::queryCb(const ha_gs_query_notification_t* n) {
  kelvo_gscl_V3::GSController::queryCb(n);
}

void RMController::domainControlCb(const ha_gs_domain_control_notification_t* n) {
  if (n == nullptr || n->notification_type != HA_GS_DOMAIN_NOTIFICATION ||
      n->domain_event_type != HA_GS_DOMAIN_VERSION)
    return;
  Hold hold(&pItsData->itsVuMutex);
  // Stored before the targets are called, so one that asks for the active version during its call
  // gets the new value.
  pItsData->itsActiveVersion = n->info.vers.quick_version;
  // Runs over the array's size, not the count, because unregistering leaves null holes between
  // targets.
  for (uint32_t i = 0; i < pItsData->itsVuSize; ++i)
    if (RMActiveVersionTarget* g = pItsData->itsVuObjects[i]) g->setKELVOActiveVersion(pItsData->itsActiveVersion);
}

// One pass both reaps finished threads and picks the lowest free slot. With slots 0 to 2 taken and
// thread 1 finished, slot 1 is emptied and reused. A runnable passed in is only stored, not
// started, and cleanupCallbackThreads deletes it later.
void RMController::startCallbackThread(pthread_t* pThreadId, GSRunnable* pRunnable) {
  static const char* const kRoutine = "RMController::startCallbackThread";
  GSRunnable** slots = pItsData->pItsRunnables;
  int slot = -1;
  for (int i = 0; i < kRMControllerMaxThreads; ++i) {
    // A finished thread is joined (not cancelled: it may still be leaving
    // its body) and its slot reused.
    if (slots[i] != nullptr && slots[i]->isFinished()) {
      GSRunnable* r = slots[i];
      // Emptied before the join, so that if join throws, no slot still points to the deleted
      // runnable.
      slots[i] = nullptr;
      try {
        r->join(nullptr);
      } catch (std::exception& e) {
        delete r;
        kelvo_rmf::RMMapException(kRoutine, __LINE__, __FILE__, "GSRunnable::join", e);
      }
      delete r;
    }
    if (slots[i] == nullptr && slot < 0) slot = i;
  }
  if (slot < 0) throw kelvo_rmf::RMTooManyThreads(kRoutine, __LINE__, __FILE__);
  if (pRunnable != nullptr) {
    slots[slot] = pRunnable;
  } else {
    try {
      slots[slot] = new GSRunnable(0, 0, 1, 1);
    } catch (std::exception& e) {
      kelvo_rmf::RMMapException(kRoutine, __LINE__, __FILE__, "GSRunnable::GSRunnable", e);
    }
    try {
      slots[slot]->start(this);
    } catch (std::exception& e) {
      // A runnable that failed to start must not stay in its slot, or the clean-up would stop and
      // delete it again.
      delete slots[slot];
      slots[slot] = nullptr;
      kelvo_rmf::RMMapException(kRoutine, __LINE__, __FILE__, "GSRunnable::start", e);
    }
  }
  if (pThreadId != nullptr) *pThreadId = slots[slot]->getThreadId();
}

void RMController::cleanupCallbackThreads() {
  // The loop variable is a reference, so the null is written to the array and a second call finds
  // nothing to delete.
  for (GSRunnable*& r : pItsData->pItsRunnables) {
    if (r == nullptr) continue;
    r->syncStop();
    delete r;
    r = nullptr;
  }
}

void RMController::lockVuObjects() { pthread_mutex_lock(&pItsData->itsVuMutex); }
void RMController::unlockVuObjects() { pthread_mutex_unlock(&pItsData->itsVuMutex); }

// Registration and the read of the version share one lock, so no change can slip in between them
// unseen. A null pGroup adds nothing but still gets the version.
void RMController::registerForKELVOActiveVersionChange(RMActiveVersionTarget* pGroup, uint32_t* pVersion) {
  Hold hold(&pItsData->itsVuMutex);
  RMControllerData& d = *pItsData;
  // The room is made before the search for a duplicate, so a repeated registration can also
  // enlarge a full registry.
  if (d.itsVuCount == d.itsVuSize) {
    uint32_t n = d.itsVuSize + kVuGrowth;
    auto* grown = static_cast<RMActiveVersionTarget**>(calloc(n, sizeof(RMActiveVersionTarget*)));
    if (grown == nullptr)
      throw kelvo_rmf::RMOperError("RMController::registerForKELVOActiveVersionChange", __LINE__,
                                   __FILE__, "malloc", ENOMEM);
    if (d.itsVuSize > 0) memcpy(grown, d.itsVuObjects, d.itsVuSize * sizeof(RMActiveVersionTarget*));
    free(d.itsVuObjects);
    d.itsVuObjects = grown;
    d.itsVuSize = n;
  }
  bool found = false;
  long freeAt = -1;
  for (uint32_t i = 0; i < d.itsVuSize; ++i) {
    if (d.itsVuObjects[i] == pGroup) {
      found = true;
      break;
    }
    // Remembers the first hole: with A, null, B in the array, a new target goes to index 1.
    if (d.itsVuObjects[i] == nullptr && freeAt < 0) freeAt = i;
  }
  if (!found && pGroup != nullptr && freeAt >= 0) {
    d.itsVuObjects[freeAt] = pGroup;
    ++d.itsVuCount;
  }
  if (pVersion != nullptr) *pVersion = d.itsActiveVersion;
}

void RMController::unregisterForKELVOActiveVersionChange(RMActiveVersionTarget* pGroup) {
  if (pGroup == nullptr) return;
  Hold hold(&pItsData->itsVuMutex);
  for (uint32_t i = 0; i < pItsData->itsVuSize; ++i) {
    if (pItsData->itsVuObjects[i] == pGroup) {
      // The hole is left open rather than closed up, so a target that unregisters during
      // domainControlCb does not shift the ones still to be called.
      pItsData->itsVuObjects[i] = nullptr;
      --pItsData->itsVuCount;
      return;
    }
  }
}

uint32_t RMController::getKELVOActiveVersion() {
  Hold hold(&pItsData->itsVuMutex);
  return pItsData->itsActiveVersion;
}

int RMController::subscribeHostMembership() {
  HostMembershipSubscriber* s = pItsData->pItsHostSubscriber;
  if (s->getClientState() == kelvo_gscl::GS_IAM_SUBSCRIBED) {
    rmfg_trace::info(0x44D, 0);
    return 0;
  }
  return s->subscribeGroup();
}

bool RMController::isInHostMembership(int nodeNumber) {
  return pItsData->pItsHostSubscriber->isInMembership(nodeNumber);
}

}  // namespace RMF_NS
