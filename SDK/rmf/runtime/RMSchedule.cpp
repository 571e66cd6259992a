#include "runtime/RMSchedule.h"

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

RMCallback::~RMCallback() = default;

enum : uint16_t { kOneShot = 1, kPeriodic = 2 };
enum : uint16_t { kRunning = 1, kDone = 2 };
constexpr size_t kNotQueued = size_t(-1);

// One operation: the fixed fields, then numTargets target pointers, then the
// name with its NUL, in one block.
struct RMScheduleEntry {
  RMScheduleEntry* pNext;  // list of all operations, newest first
  RMScheduleEntry* pPrev;
  char* pName;
  RMScheduleFunc pFunc;
  RMCallback* pCallback;
  void* pToken;
  uint16_t scheduleType;
  uint16_t flags;
  uint32_t schedulePeriod;
  timespec scheduleTime;
  uint32_t itsId;
  uint32_t numTargets;
  size_t heapIndex;  // position in the due-time heap while pending
  void** targets() { return reinterpret_cast<void**>(this + 1); }
};

struct RMScheduleData {
  RMScheduleEntry* pItsList;  // newest first
  pthread_cond_t itsCond;     // an operation was added
  pthread_mutex_t itsMutex;   // guards this block and the entries
  uint32_t itsPredicate;
  pthread_t itsThread;
  pthread_cond_t itsRmOpCond;  // broadcast after every run
  RMScheduleEntry* pItsActiveEntry;
  uint32_t itsActiveId;  // id of the running operation, 0 when none
  uint32_t itsNextId;
  RMSchedule* itsNext;  // list of all schedulers
  RMSchedule* itsPrev;
  // Pending operations as a binary min-heap by due time, so that a scan
  // visits only the operations that are due.
  std::vector<RMScheduleEntry*> heap;
};

namespace {

struct StaticData {
  pthread_mutex_t itsDataLock = PTHREAD_MUTEX_INITIALIZER;  // the list of schedulers
  RMSchedule* itsList = nullptr;
};
StaticData& statics() {
  static StaticData* s = new StaticData;
  return *s;
}

void traceName(unsigned level, unsigned id, const char* name) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordString(kelvo_rmf::RMF_TRACE_INFO, level, id, name != nullptr ? name : "");
  });
}
void traceId(unsigned level, unsigned id) {
  kelvo_rmf::RMTraceWith(
      [&](kelvo_base::CTraceComponent* c) { c->recordId(kelvo_rmf::RMF_TRACE_INFO, level, id); });
}

// Takes the scheduler's mutex; a failure records the exit trace `exitId`
// before it is passed on.
void lockTraced(RMSchedule* s, unsigned exitId) {
  try {
    s->mutexLock();
  } catch (...) {
    traceId(1, exitId);
    throw;
  }
}

// Releases a mutex held by the calling thread when its scope ends, also when
// the thread is cancelled in a wait inside it (the cancellation clean-up).
struct Unlocker {
  pthread_mutex_t* m;
  ~Unlocker() { pthread_mutex_unlock(m); }
};

// Due when at most about 20 microseconds ahead of now.
bool isDue(const timespec& t, const timespec& now) {
  if (t.tv_sec < now.tv_sec) return true;
  if (t.tv_sec == now.tv_sec) return t.tv_nsec < now.tv_nsec + 20000;
  if (t.tv_sec == now.tv_sec + 1) return t.tv_nsec + 1000000000L <= now.tv_nsec + 20000;
  return false;
}

bool earlier(const RMScheduleEntry* a, const RMScheduleEntry* b) {
  return kelvo_rmf::RMTimeBefore(a->scheduleTime, b->scheduleTime);
}

void heapSwap(std::vector<RMScheduleEntry*>& h, size_t i, size_t j) {
  std::swap(h[i], h[j]);
  h[i]->heapIndex = i;
  h[j]->heapIndex = j;
}
void siftUp(std::vector<RMScheduleEntry*>& h, size_t i) {
  while (i > 0) {
    size_t p = (i - 1) / 2;
    if (!earlier(h[i], h[p])) break;
    heapSwap(h, i, p);
    i = p;
  }
}
void siftDown(std::vector<RMScheduleEntry*>& h, size_t i) {
  for (;;) {
    size_t l = 2 * i + 1, r = l + 1, m = i;
    if (l < h.size() && earlier(h[l], h[m])) m = l;
    if (r < h.size() && earlier(h[r], h[m])) m = r;
    if (m == i) return;
    heapSwap(h, i, m);
    i = m;
  }
}
void heapPush(std::vector<RMScheduleEntry*>& h, RMScheduleEntry* e) {
  e->heapIndex = h.size();
  h.push_back(e);
  siftUp(h, e->heapIndex);
}
void heapErase(std::vector<RMScheduleEntry*>& h, RMScheduleEntry* e) {
  size_t i = e->heapIndex;
  if (i == kNotQueued) return;
  e->heapIndex = kNotQueued;
  if (i + 1 == h.size()) {
    h.pop_back();
    return;
  }
  h[i] = h.back();
  h[i]->heapIndex = i;
  h.pop_back();
  siftDown(h, i);
  siftUp(h, i);
}

// The due operation with the highest id below `below` (the next one in list
// order), or null. Only the due part of the heap is visited.
RMScheduleEntry* nextDue(const std::vector<RMScheduleEntry*>& h, const timespec& now,
                         uint32_t below) {
  RMScheduleEntry* best = nullptr;
  size_t stack[64];
  size_t top = 0;
  if (!h.empty()) stack[top++] = 0;
  std::vector<size_t> spill;
  while (top > 0 || !spill.empty()) {
    size_t i;
    if (top > 0) {
      i = stack[--top];
    } else {
      i = spill.back();
      spill.pop_back();
    }
    RMScheduleEntry* e = h[i];
    if (!isDue(e->scheduleTime, now)) continue;
    if (e->itsId < below && (best == nullptr || e->itsId > best->itsId)) best = e;
    for (size_t c : {2 * i + 1, 2 * i + 2}) {
      if (c >= h.size()) continue;
      if (top < 64) stack[top++] = c;
      else spill.push_back(c);
    }
  }
  return best;
}

void unlinkEntry(RMScheduleData* d, RMScheduleEntry* e) {
  if (e->pPrev != nullptr) e->pPrev->pNext = e->pNext;
  else d->pItsList = e->pNext;
  if (e->pNext != nullptr) e->pNext->pPrev = e->pPrev;
  heapErase(d->heap, e);
}

void freeEntry(RMScheduleData* d, RMScheduleEntry* e) {
  unlinkEntry(d, e);
  free(e);
}

bool hasTarget(RMScheduleEntry* e, void* target) {
  for (uint32_t i = 0; i < e->numTargets; ++i)
    if (e->targets()[i] == target) return true;
  return false;
}

timespec secondsFromNow(uint32_t seconds) {
  timespec t;
  kelvo_rmf::RMGetCurrentTime(&t);
  t.tv_sec += seconds;
  return t;
}

// Waits until the operation `id` no longer runs, in slices of `seconds`.
void waitNotRunning(RMScheduleData* d, uint32_t id, uint32_t seconds) {
  while (d->itsActiveId == id) {
    timespec deadline = secondsFromNow(seconds);
    int rc = kelvo_rmf::RMTimedWait(&d->itsRmOpCond, &d->itsMutex, &deadline);
    if (rc != 0 && rc != ETIMEDOUT && rc != EINTR) return;
  }
}

// The scheduler thread's hold on its mutex; released by unwinding too
// (cancellation in a wait).
struct Hold {
  pthread_mutex_t* m;
  bool held = false;
  void lock() {
    int rc = pthread_mutex_lock(m);
    if (rc != 0) throw RMOperError("RMSchedule::run", __LINE__, __FILE__, "pthread_mutex_lock", rc);
    held = true;
  }
  void unlock() {
    held = false;
    pthread_mutex_unlock(m);
  }
  ~Hold() {
    if (held) pthread_mutex_unlock(m);
  }
};

}  // namespace

void RMSchedule::initStaticVars() { statics(); }

RMSchedule::RMSchedule() : CRunnable(0, 0, 1, 1), pItsData(nullptr) {
  initStaticVars();
  auto* d = static_cast<RMScheduleData*>(malloc(sizeof(RMScheduleData)));
  if (d == nullptr) throw RMOperError("RMSchedule::RMSchedule", __LINE__, __FILE__, "malloc", errno);
  d->pItsList = nullptr;
  d->itsPredicate = 0;
  d->itsThread = 0;
  d->pItsActiveEntry = nullptr;
  d->itsActiveId = 0;
  d->itsNextId = 1;
  d->itsNext = d->itsPrev = nullptr;
  new (&d->heap) std::vector<RMScheduleEntry*>();
  int rc = pthread_mutex_init(&d->itsMutex, nullptr);
  const char* failed = "pthread_mutex_init";
  if (rc == 0) {
    failed = "pthread_cond_init";
    rc = pthread_cond_init(&d->itsCond, nullptr);
    if (rc == 0) {
      rc = pthread_cond_init(&d->itsRmOpCond, nullptr);
      if (rc != 0) pthread_cond_destroy(&d->itsCond);
    }
    if (rc != 0) pthread_mutex_destroy(&d->itsMutex);
  }
  if (rc != 0) {
    d->heap.~vector();
    free(d);
    throw RMOperError("RMSchedule::RMSchedule", __LINE__, __FILE__, failed, rc);
  }
  pItsData = d;
  try {
    d->itsThread = start(nullptr);
  } catch (...) {
    pthread_cond_destroy(&d->itsRmOpCond);
    pthread_cond_destroy(&d->itsCond);
    pthread_mutex_destroy(&d->itsMutex);
    d->heap.~vector();
    free(d);
    pItsData = nullptr;
    throw;
  }
  StaticData& s = statics();
  pthread_mutex_lock(&s.itsDataLock);
  d->itsNext = s.itsList;
  if (s.itsList != nullptr) s.itsList->pItsData->itsPrev = this;
  s.itsList = this;
  pthread_mutex_unlock(&s.itsDataLock);
}

RMSchedule::~RMSchedule() {
  RMScheduleData* d = pItsData;
  StaticData& s = statics();
  pthread_mutex_lock(&s.itsDataLock);
  if (d->itsPrev != nullptr) d->itsPrev->pItsData->itsNext = d->itsNext;
  else if (s.itsList == this) s.itsList = d->itsNext;
  if (d->itsNext != nullptr) d->itsNext->pItsData->itsPrev = d->itsPrev;
  pthread_mutex_unlock(&s.itsDataLock);
  if (d->itsThread != 0) syncStop();
  while (d->pItsList != nullptr) {
    RMScheduleEntry* e = d->pItsList;
    d->pItsList = e->pNext;
    free(e);
  }
  pthread_cond_destroy(&d->itsCond);
  pthread_cond_destroy(&d->itsRmOpCond);
  pthread_mutex_destroy(&d->itsMutex);
  d->heap.~vector();
  free(d);
}

RMSchedule* RMSchedule::getNext() { return pItsData->itsNext; }
void RMSchedule::setNext(RMSchedule* p) { pItsData->itsNext = p; }
RMSchedule* RMSchedule::getPrev() { return pItsData->itsPrev; }
void RMSchedule::setPrev(RMSchedule* p) { pItsData->itsPrev = p; }

void RMSchedule::mutexLock() {
  int rc = pthread_mutex_lock(&pItsData->itsMutex);
  if (rc != 0) throw RMOperError("RMSchedule::mutexLock", __LINE__, __FILE__, "pthread_mutex_lock", rc);
}

void RMSchedule::mutexUnlock() {
  int rc = pthread_mutex_unlock(&pItsData->itsMutex);
  if (rc != 0)
    kelvo_rmf::RMTraceError("RMSchedule::mutexUnlock", __LINE__, __FILE__, uint32_t(-1),
                            RMF_ERR_OPER_FAILED, nullptr, RMF_CATALOG, RMF_MSG_SET, 9,
                            kelvo_rmf::RMMsgDefault(9), "pthread_mutex_unlock", rc);
}

uint32_t RMSchedule::add(const char* pName, RMScheduleFunc pFunc, RMCallback* pCallback,
                         void* pToken, const timespec* pWhen, uint32_t periodMs,
                         uint32_t numTargets, va_list targets) {
  traceName(3, 0x16, pName);
  bool hasOp = pFunc != nullptr || pCallback != nullptr;
  if (pWhen != nullptr) {
    if (!hasOp) throw kelvo_rmf::RMNoFunction("RMSchedule::addOperation", __LINE__, __FILE__);
    if (pName == nullptr)
      throw kelvo_rmf::RMNoOperationName("RMSchedule::addOperation", __LINE__, __FILE__);
  } else {
    if (periodMs == 0)
      throw kelvo_rmf::RMInvalidPeriod("RMSchedule::addOperation", int(periodMs), __LINE__,
                                       __FILE__);
    if (pName == nullptr)
      throw kelvo_rmf::RMNoOperationName("RMSchedule::addOperation", __LINE__, __FILE__);
    if (!hasOp) throw kelvo_rmf::RMNoFunction("RMSchedule::addOperation", __LINE__, __FILE__);
  }
  RMScheduleData* d = pItsData;
  uint32_t id;
  {
    lockSchedule guard(this);
    size_t nameLen = strlen(pName) + 1;
    auto* e = static_cast<RMScheduleEntry*>(
        malloc(sizeof(RMScheduleEntry) + numTargets * sizeof(void*) + nameLen));
    if (e == nullptr)
      throw RMOperError("RMSchedule::addOperation", __LINE__, __FILE__, "malloc", errno);
    for (uint32_t i = 0; i < numTargets; ++i) e->targets()[i] = va_arg(targets, void*);
    e->pName = reinterpret_cast<char*>(e->targets() + numTargets);
    memcpy(e->pName, pName, nameLen);
    e->pFunc = pFunc;
    e->pCallback = pFunc != nullptr ? nullptr : pCallback;
    e->pToken = pToken;
    e->flags = 0;
    e->numTargets = numTargets;
    if (pWhen != nullptr) {
      e->scheduleType = kOneShot;
      e->schedulePeriod = 0;
      e->scheduleTime = *pWhen;
    } else {
      e->scheduleType = kPeriodic;
      e->schedulePeriod = periodMs;
      timespec now;
      kelvo_rmf::RMGetCurrentTime(&now);
      e->scheduleTime = kelvo_rmf::RMAddMillis(now, periodMs);
    }
    id = e->itsId = d->itsNextId++;
    e->pPrev = nullptr;
    e->pNext = d->pItsList;
    if (d->pItsList != nullptr) d->pItsList->pPrev = e;
    d->pItsList = e;
    heapPush(d->heap, e);
  }
  int rc = pthread_cond_signal(&d->itsCond);
  if (rc != 0)
    throw RMOperError("RMSchedule::addOperation", __LINE__, __FILE__, "pthread_cond_signal", rc);
  traceName(3, 0x17, pName);
  return id;
}

uint32_t RMSchedule::addOperation(const char* pName, RMScheduleFunc pFunc, void* pToken,
                                  const timespec* pWhen, uint32_t numTargets, ...) {
  va_list ap;
  va_start(ap, numTargets);
  struct End {
    va_list& a;
    ~End() { va_end(a); }
  } end{ap};
  if (pWhen == nullptr)
    throw RMOperError("RMSchedule::addOperation", __LINE__, __FILE__, "addOperation", EINVAL);
  return add(pName, pFunc, nullptr, pToken, pWhen, 0, numTargets, ap);
}

uint32_t RMSchedule::addOperation(const char* pName, RMScheduleFunc pFunc, void* pToken,
                                  uint32_t periodMs, uint32_t numTargets, ...) {
  va_list ap;
  va_start(ap, numTargets);
  struct End {
    va_list& a;
    ~End() { va_end(a); }
  } end{ap};
  return add(pName, pFunc, nullptr, pToken, nullptr, periodMs, numTargets, ap);
}

uint32_t RMSchedule::addOperation(const char* pName, RMCallback* pCallback, void* pToken,
                                  const timespec* pWhen, uint32_t numTargets, ...) {
  va_list ap;
  va_start(ap, numTargets);
  struct End {
    va_list& a;
    ~End() { va_end(a); }
  } end{ap};
  if (pWhen == nullptr)
    throw RMOperError("RMSchedule::addOperation", __LINE__, __FILE__, "addOperation", EINVAL);
  return add(pName, nullptr, pCallback, pToken, pWhen, 0, numTargets, ap);
}

uint32_t RMSchedule::addOperation(const char* pName, RMCallback* pCallback, void* pToken,
                                  uint32_t periodMs, uint32_t numTargets, ...) {
  va_list ap;
  va_start(ap, numTargets);
  struct End {
    va_list& a;
    ~End() { va_end(a); }
  } end{ap};
  return add(pName, nullptr, pCallback, pToken, nullptr, periodMs, numTargets, ap);
}

void* RMSchedule::run(void*) {
  RMScheduleData* d = pItsData;
  Hold h{&d->itsMutex};
  h.lock();
  for (;;) {
    timespec now;
    kelvo_rmf::RMGetCurrentTime(&now);
    uint32_t below = UINT32_MAX;
    while (RMScheduleEntry* e = nextDue(d->heap, now, below)) {
      heapErase(d->heap, e);
      e->flags |= kRunning;
      d->pItsActiveEntry = e;
      d->itsActiveId = e->itsId;
      h.unlock();
      traceName(3, 0x1a, e->pName);
      try {
        if (e->pFunc != nullptr) e->pFunc(e->pToken);
        else e->pCallback->callback(e->pToken);
        traceName(3, 0x1b, e->pName);
      } catch (std::exception& x) {
        kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
          c->recordString(kelvo_rmf::RMF_TRACE_INFO, 3, 0x1c, 2u, e->pName, x.what());
        });
      }
      h.lock();
      e->flags &= uint16_t(~kRunning);
      d->pItsActiveEntry = nullptr;
      d->itsActiveId = 0;
      pthread_cond_broadcast(&d->itsRmOpCond);
      kelvo_rmf::RMGetCurrentTime(&now);
      below = e->itsId;
      if (e->scheduleType == kOneShot || (e->flags & kDone)) {
        freeEntry(d, e);
      } else {
        e->scheduleTime = kelvo_rmf::RMAddMillis(now, e->schedulePeriod);
        heapPush(d->heap, e);
      }
    }
    timespec wake = now;
    wake.tv_sec += 604800;
    if (!d->heap.empty() && kelvo_rmf::RMTimeBefore(d->heap[0]->scheduleTime, wake))
      wake = d->heap[0]->scheduleTime;
    kelvo_rmf::RMGetCurrentTime(&now);
    if (!kelvo_rmf::RMTimeBefore(now, wake)) continue;
    int rc = kelvo_rmf::RMTimedWait(&d->itsCond, &d->itsMutex, &wake);
    if (rc != 0 && rc != ETIMEDOUT && rc != EINTR) {
      h.unlock();
      throw RMOperError("RMSchedule::run", __LINE__, __FILE__, "pthread_cond_timedwait", rc);
    }
  }
  return nullptr;
}

void RMSchedule::removeOperation(uint32_t id, RMRemoveOpResult* pResult) {
  RMRemoveOpResult result = RM_OP_UNKNOWN;
  RMScheduleData* d = pItsData;
  bool found = false;
  mutexLock();
  {
  Unlocker unlocker{&d->itsMutex};
  for (RMScheduleEntry* e = d->pItsList; e != nullptr; e = e->pNext) {
    if (e->itsId != id) continue;
    found = true;
    traceName(3, 0x18, e->pName);
    if (e->flags & kRunning) {
      e->flags |= kDone;
      result = RM_OP_REMPEND;
    } else {
      freeEntry(d, e);
      result = RM_OP_REMOVED;
    }
    break;
  }
  }
  if (found) traceId(3, 0x19);
  if (pResult != nullptr) *pResult = result;
}

void RMSchedule::removeOperationWait(uint32_t id, uint32_t seconds, RMRemoveOpResult* pResult) {
  RMRemoveOpResult result = RM_OP_UNKNOWN;
  if (seconds == 0) seconds = 30;
  RMScheduleData* d = pItsData;
  traceId(1, 0x446);
  lockTraced(this, 0x447);
  {
  Unlocker unlocker{&d->itsMutex};
  bool self = pthread_equal(pthread_self(), d->itsThread) != 0;
  for (RMScheduleEntry* e = d->pItsList; e != nullptr; e = e->pNext) {
    if (e->itsId != id) continue;
    bool running = (e->flags & kRunning) != 0;
    kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
      c->recordMultInt32(kelvo_rmf::RMF_TRACE_INFO, 1, 0x448, 4u, int32_t(id), int32_t(!running),
                         int32_t(running && !self), int32_t(e->flags));
    });
    if (!running) {
      freeEntry(d, e);
      result = RM_OP_REMOVED;
    } else {
      e->flags |= kDone;
      if (!self) {
        waitNotRunning(d, id, seconds);
        result = RM_OP_REMOVED;
      }
    }
    break;
  }
  }
  traceId(1, 0x447);
  if (pResult != nullptr) *pResult = result;
}

void RMSchedule::removeOperationsWait(void* pTarget, uint32_t seconds) {
  if (seconds == 0) seconds = 30;
  RMScheduleData* d = pItsData;
  traceId(1, 0x43b);
  lockTraced(this, 0x43c);
  {
  Unlocker unlocker{&d->itsMutex};
  bool self = pthread_equal(pthread_self(), d->itsThread) != 0;
  bool waited = false;
  for (;;) {
    uint32_t waitFor = 0;
    for (RMScheduleEntry* e = d->pItsList; e != nullptr;) {
      RMScheduleEntry* next = e->pNext;
      if (hasTarget(e, pTarget)) {
        traceName(1, 0x43d, e->pName);
        if (e->flags & kRunning) {
          e->flags |= kDone;
          if (!self) waitFor = e->itsId;
        } else {
          freeEntry(d, e);
          traceId(1, 0x43e);
        }
      }
      e = next;
    }
    if (waitFor == 0) break;
    if (!waited) traceId(1, 0x43f);
    waited = true;
    waitNotRunning(d, waitFor, seconds);
  }
  }
  traceId(1, 0x43c);
}

void RMSchedule::removeOpsFromAllSchedulers(void* pTarget, uint32_t seconds) {
  traceId(1, 0x440);
  StaticData& s = statics();
  pthread_mutex_lock(&s.itsDataLock);
  {
  Unlocker unlocker{&s.itsDataLock};
  for (RMSchedule* p = s.itsList; p != nullptr; p = p->pItsData->itsNext)
    p->removeOperationsWait(pTarget, seconds);
  }
  traceId(1, 0x441);
}

void RMSchedule::waitOp(int kind, int count, va_list items) {
  RMScheduleData* d = pItsData;
  traceId(1, 0x443);
  lockTraced(this, 0x444);
  {
  Unlocker unlocker{&d->itsMutex};
  RMScheduleEntry* e = d->pItsActiveEntry;
  if (e != nullptr && !pthread_equal(pthread_self(), d->itsThread)) {
    bool match = false;
    for (int i = 0; i < count && !match; ++i) {
      switch (kind) {
        case 1: {
          const char* n = va_arg(items, const char*);
          match = n != nullptr && strcmp(n, e->pName) == 0;
          break;
        }
        case 2:
          match = va_arg(items, uint32_t) == e->itsId;
          break;
        case 3:
          match = hasTarget(e, va_arg(items, void*));
          break;
        default:
          break;
      }
    }
    if (match) {
      traceId(1, 0x445);
      waitNotRunning(d, e->itsId, 120);
    }
  }
  }
  traceId(1, 0x444);
}

void RMSchedule::waitOperation(int count, ...) {
  va_list ap;
  va_start(ap, count);
  waitOp(1, count, ap);
  va_end(ap);
}

void RMSchedule::waitOperationIds(int count, ...) {
  va_list ap;
  va_start(ap, count);
  waitOp(2, count, ap);
  va_end(ap);
}

void RMSchedule::waitOperationTargets(int count, ...) {
  va_list ap;
  va_start(ap, count);
  waitOp(3, count, ap);
  va_end(ap);
}

}  // namespace RMF_NS
