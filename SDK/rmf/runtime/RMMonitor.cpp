#include "runtime/RMMonitor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "runtime/RMTime.h"

namespace RMF_NS {

using kelvo_rmf::RMOperError;

namespace {

// Reports one entry's attributes on a thread of its own, from a copy of the
// entry's object and ids made before each start.
class RMUpdThread final : public kelvo_base::CRunnable {
 public:
  RMUpdThread() : CRunnable(0, 0, 1, 0) {}
  ~RMUpdThread() { syncStop(); }
  // Called while the thread is not running.
  void prepare(uint32_t type, void* object, const int32_t* ids, uint32_t count) {
    itsType = type;
    pItsObject = object;
    itsIds.assign(ids, ids + count);
  }

 protected:
  void* run(void*) override {
    if (itsType == 0) {
      auto* rcp = static_cast<RMRcp*>(pItsObject);
      if (!rcp->isDeleted())
        rcp->reportDynAttributeValues(itsIds.data(), uint32_t(itsIds.size()), nullptr);
    } else {
      static_cast<RMRccp*>(pItsObject)
          ->reportDynAttributeValues(itsIds.data(), uint32_t(itsIds.size()), nullptr);
    }
    return nullptr;
  }

 private:
  uint32_t itsType = 0;
  void* pItsObject = nullptr;
  std::vector<int32_t> itsIds;
};

}  // namespace

// One polling entry: the fields, then numberOfEntries id slots, one block.
struct RMMonitorEntry {
  RMMonitorEntry* pNext;
  uint32_t objectType;  // 0 RMRcp, 1 RMRccp
  void* pObject;
  int32_t reportingInterval;  // seconds
  timespec reportTime;
  RMUpdThread* pRunnable;
  uint32_t asyncExecution;
  uint32_t numberOfAttributes;
  uint32_t numberOfEntries;
  int32_t* attributeIds() { return reinterpret_cast<int32_t*>(this + 1); }
};

struct RMMonitorData {
  RMMonitorEntry* pItsAttrList;  // newest first
  pthread_cond_t itsCond;        // an entry was added
  pthread_mutex_t itsMutex;      // guards the list and every entry
  pthread_t itsThread;
};

namespace {

RMMonitorEntry* newEntry(uint32_t capacity) {
  return static_cast<RMMonitorEntry*>(
      malloc(sizeof(RMMonitorEntry) + size_t(capacity) * sizeof(int32_t)));
}

// Due when at most 0.2 ms after now.
bool isDue(const timespec& t, const timespec& now) {
  if (t.tv_sec < now.tv_sec) return true;
  if (t.tv_sec == now.tv_sec) return t.tv_nsec - now.tv_nsec < 200000;
  if (t.tv_sec == now.tv_sec + 1) return t.tv_nsec + 1000000000L - now.tv_nsec <= 200000;
  return false;
}

void stopUpdater(RMMonitorEntry* e) {
  if (e->pRunnable != nullptr) {
    e->pRunnable->syncStop();
    delete e->pRunnable;
    e->pRunnable = nullptr;
  }
}

void traceValues(unsigned id, int32_t a, int32_t b, bool two) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (two) c->recordMultInt32(kelvo_rmf::RMF_TRACE_INFO, 1, id, 2u, a, b);
    else c->recordInt32(kelvo_rmf::RMF_TRACE_INFO, 1, id, a);
  });
}

// The monitor thread's hold on the mutex; released by unwinding too.
struct Hold {
  pthread_mutex_t* m;
  bool held = false;
  ~Hold() {
    if (held) pthread_mutex_unlock(m);
  }
};

struct Unlocker {
  pthread_mutex_t* m;
  ~Unlocker() { pthread_mutex_unlock(m); }
};

}  // namespace

RMMonitor::RMMonitor() : CRunnable(0, 0, 1, 1), pItsData(nullptr) {
  auto* d = static_cast<RMMonitorData*>(malloc(sizeof(RMMonitorData)));
  if (d == nullptr) throw RMOperError("RMMonitor::RMMonitor", __LINE__, __FILE__, "malloc", 0);
  d->pItsAttrList = nullptr;
  d->itsThread = 0;
  int rc = pthread_mutex_init(&d->itsMutex, nullptr);
  if (rc != 0) {
    free(d);
    throw RMOperError("RMMonitor::RMMonitor", __LINE__, __FILE__, "pthread_mutex_init", rc);
  }
  rc = pthread_cond_init(&d->itsCond, nullptr);
  if (rc != 0) {
    pthread_mutex_destroy(&d->itsMutex);
    free(d);
    throw RMOperError("RMMonitor::RMMonitor", __LINE__, __FILE__, "pthread_cond_init", rc);
  }
  pItsData = d;
  auto undo = [&] {
    pthread_cond_destroy(&d->itsCond);
    pthread_mutex_destroy(&d->itsMutex);
    free(d);
    pItsData = nullptr;
  };
  try {
    d->itsThread = start(nullptr);
  } catch (kelvo_base::CErrorException& x) {
    cu_error_t* e = x.getError();
    RMOperError op("RMMonitor::RMMonitor", __LINE__, __FILE__,
                   e != nullptr ? e->cu_qvdr_id : nullptr, "CRunnable::start", x.what(),
                   e != nullptr ? e->cu_error_id : x.getErrorCode());
    cu_rel_error_1(e);
    undo();
    throw op;
  } catch (kelvo_base::CException& x) {
    undo();
    throw RMOperError("RMMonitor::RMMonitor", __LINE__, __FILE__, nullptr, "CRunnable::start",
                      x.what(), x.getErrorCode());
  } catch (std::exception& x) {
    undo();
    throw RMOperError("RMMonitor::RMMonitor", __LINE__, __FILE__, "CRunnable::start", x.what());
  }
}

RMMonitor::~RMMonitor() {
  RMMonitorData* d = pItsData;
  if (d->itsThread != 0) syncStop();
  while (RMMonitorEntry* e = d->pItsAttrList) {
    d->pItsAttrList = e->pNext;
    stopUpdater(e);
    free(e);
  }
  pthread_cond_destroy(&d->itsCond);
  pthread_mutex_destroy(&d->itsMutex);
  free(d);
}

void RMMonitor::mutexLock() {
  int rc = pthread_mutex_lock(&pItsData->itsMutex);
  if (rc != 0) throw RMOperError("RMMonitor::mutexLock", __LINE__, __FILE__, "pthread_mutex_lock", rc);
}

void RMMonitor::mutexUnlock() {
  int rc = pthread_mutex_unlock(&pItsData->itsMutex);
  if (rc != 0)
    kelvo_rmf::RMTraceError("RMMonitor::mutexUnlock", __LINE__, __FILE__, uint32_t(-1),
                            RMF_ERR_OPER_FAILED, nullptr, RMF_CATALOG, RMF_MSG_SET, 9,
                            kelvo_rmf::RMMsgDefault(9), "pthread_mutex_unlock", rc);
}

void RMMonitor::addRcpAttribute(RMRcp* pRcp, int interval, int attrId, uint32_t async) {
  traceValues(0x1d, attrId, interval, true);
  addAttribute(pRcp, 0, interval, attrId, async);
}

void RMMonitor::addRccpAttribute(RMRccp* pRccp, int interval, int attrId, uint32_t async) {
  traceValues(0x1e, attrId, interval, true);
  addAttribute(pRccp, 1, interval, attrId, async);
}

void RMMonitor::removeRcpAttribute(RMRcp* pRcp, int attrId) {
  traceValues(0x1f, attrId, 0, false);
  removeAttribute(pRcp, attrId);
}

void RMMonitor::removeRccpAttribute(RMRccp* pRccp, int attrId) {
  traceValues(0x20, attrId, 0, false);
  removeAttribute(pRccp, attrId);
}

void RMMonitor::addAttribute(void* pObject, uint32_t objectType, int interval, int attrId,
                             uint32_t async) {
  RMMonitorData* d = pItsData;
  {
    lockMonitor guard(this);
    RMMonitorEntry** link = &d->pItsAttrList;
    while (*link != nullptr && !((*link)->objectType == objectType &&
                                 (*link)->pObject == pObject &&
                                 (*link)->reportingInterval == interval))
      link = &(*link)->pNext;
    RMMonitorEntry* e = *link;
    if (e != nullptr) {
      if (e->numberOfAttributes == e->numberOfEntries) {
        uint32_t cap = e->numberOfEntries * 2;
        RMMonitorEntry* grown = newEntry(cap);
        if (grown == nullptr) throw RMOperError("addAttribute", __LINE__, __FILE__, "malloc", 0);
        memcpy(grown, e, sizeof(RMMonitorEntry) + e->numberOfAttributes * sizeof(int32_t));
        grown->numberOfEntries = cap;
        *link = grown;
        free(e);
        e = grown;
      }
      e->attributeIds()[e->numberOfAttributes++] = attrId;
    } else {
      e = newEntry(8);
      if (e == nullptr) throw RMOperError("addAttribute", __LINE__, __FILE__, "malloc", 0);
      e->objectType = objectType;
      e->pObject = pObject;
      e->reportingInterval = interval;
      kelvo_rmf::RMGetCurrentTime(&e->reportTime);
      e->reportTime.tv_sec += interval;
      e->pRunnable = nullptr;
      e->asyncExecution = async;
      e->numberOfAttributes = 1;
      e->numberOfEntries = 8;
      e->attributeIds()[0] = attrId;
      e->pNext = d->pItsAttrList;
      d->pItsAttrList = e;
    }
  }
  int rc = pthread_cond_signal(&d->itsCond);
  if (rc != 0) throw RMOperError("addAttribute", __LINE__, __FILE__, "pthread_cond_signal", rc);
}

void RMMonitor::removeAttribute(void* pObject, int attrId) {
  RMMonitorData* d = pItsData;
  int rc = pthread_mutex_lock(&d->itsMutex);
  if (rc != 0) throw RMOperError("addAttribute", __LINE__, __FILE__, "pthread_mutex_lock", rc);
  Unlocker unlocker{&d->itsMutex};
  for (RMMonitorEntry** link = &d->pItsAttrList; *link != nullptr; link = &(*link)->pNext) {
    RMMonitorEntry* e = *link;
    if (e->pObject != pObject) continue;
    int32_t* ids = e->attributeIds();
    uint32_t i = 0;
    while (i < e->numberOfAttributes && ids[i] != attrId) ++i;
    if (i == e->numberOfAttributes) continue;
    memmove(ids + i, ids + i + 1, (e->numberOfAttributes - i - 1) * sizeof(int32_t));
    if (--e->numberOfAttributes == 0) {
      stopUpdater(e);
      *link = e->pNext;
      free(e);
    }
    return;
  }
}

void* RMMonitor::run(void*) {
  RMMonitorData* d = pItsData;
  Hold h{&d->itsMutex};
  int rc = pthread_mutex_lock(&d->itsMutex);
  if (rc != 0) throw RMOperError("RMMonitor::run()", __LINE__, __FILE__, "pthread_mutex_lock", rc);
  h.held = true;
  for (;;) {
    timespec now;
    kelvo_rmf::RMGetCurrentTime(&now);
    timespec wake = now;
    wake.tv_sec += 604800;
    for (RMMonitorEntry* e = d->pItsAttrList; e != nullptr; e = e->pNext) {
      if (isDue(e->reportTime, now)) {
        try {
          if (!e->asyncExecution) {
            if (e->objectType == 0) {
              auto* rcp = static_cast<RMRcp*>(e->pObject);
              if (!rcp->isDeleted())
                rcp->reportDynAttributeValues(e->attributeIds(), e->numberOfAttributes, nullptr);
            } else {
              static_cast<RMRccp*>(e->pObject)
                  ->reportDynAttributeValues(e->attributeIds(), e->numberOfAttributes, nullptr);
            }
          } else {
            bool skip = false;
            if (e->pRunnable == nullptr) {
              e->pRunnable = new RMUpdThread;
            } else if (e->pRunnable->getRunning()) {
              skip = true;
            } else {
              e->pRunnable->syncStop();
            }
            if (!skip) {
              e->pRunnable->prepare(e->objectType, e->pObject, e->attributeIds(),
                                    e->numberOfAttributes);
              e->pRunnable->start(nullptr);
            }
          }
        } catch (std::exception& x) {
          cu_error_t* err = kelvo_rmf::RMMapExceptionToError(x);
          kelvo_rmf::RMTraceRecordError(1, "RMMonitor::run()", __LINE__, __FILE__, err);
          cu_rel_error_1(err);
        }
        timespec t;
        kelvo_rmf::RMGetCurrentTime(&t);
        e->reportTime = t;
        e->reportTime.tv_sec += e->reportingInterval;
      } else if (e->pRunnable != nullptr && !e->pRunnable->getRunning()) {
        stopUpdater(e);
      }
      if (kelvo_rmf::RMTimeBefore(e->reportTime, wake)) wake = e->reportTime;
    }
    rc = kelvo_rmf::RMTimedWait(&d->itsCond, &d->itsMutex, &wake);
    if (rc != 0 && rc != ETIMEDOUT && rc != EINTR)
      throw RMOperError("addAttribute", __LINE__, __FILE__, "pthread_cond_timedwait", rc);
  }
  return nullptr;
}

}  // namespace RMF_NS
