// Thread wrapper, integer event queue and market.
#include "GSThread.h"

#include <errno.h>
#include <stdio.h>

#include "GSDebug.h"
#include "qz_cu.h"

template class GSQueue<int>;
template class GSQueue<kelvo_gscl_V1::GSObject*>;
template class kelvo_gscl_V1::GSEventQueue<int>;

namespace kelvo_gscl_V1 {

namespace {
template <class T>
T load(const T* p) {
  T v;
  __atomic_load(p, &v, __ATOMIC_SEQ_CST);
  return v;
}
template <class T>
void store(T* p, T v) {
  __atomic_store(p, &v, __ATOMIC_SEQ_CST);
}
}  // namespace

// --- GSIntegerEventQueue -----------------------------------------------

GSIntegerEventQueue::~GSIntegerEventQueue() = default;
int GSIntegerEventQueue::post_event(int v) { return GSEventQueue<int>::post_event(v); }
int GSIntegerEventQueue::wait_event(int* out, int sec, int usec) {
  return GSEventQueue<int>::wait_event(out, sec, usec);
}

// --- GSThread ----------------------------------------------------------

GSThread::GSThread(unsigned stacksize) : innerData(new GSxThreadData) {
  innerData->stacksize = stacksize;
}

GSThread::~GSThread() {
  pthread_t self = pthread_self();
  pthread_t tid = getThreadId();
  GSdebugf(GSCL_DBG_DETAIL, "GSThread::~GSThread this=%p tid=%lx, self=%lx",
           static_cast<void*>(this), static_cast<unsigned long>(tid),
           static_cast<unsigned long>(self));
  if (tid != GS_NO_THREAD && !pthread_equal(tid, self)) {
    GSdebugf(GSCL_DBG_DETAIL, "GSThread::~GSThread stop (tid=%lx)", static_cast<unsigned long>(tid));
    // A successful stop has joined a joinable thread already.
    if (stop() != 0 && !innerData->started_detached) {
      GSdebugf(GSCL_DBG_DETAIL, "GSThread::~GSThread joining tid=%lx", static_cast<unsigned long>(tid));
      pthread_join(tid, nullptr);
    }
    GSdebugf(GSCL_DBG_DETAIL, "GSThread::~GSThread join done tid=%lx",
             static_cast<unsigned long>(tid));
  }
  delete innerData;
}

void* GSThread::stub_create_run_me(void* arg) {
  auto* t = static_cast<GSThread*>(arg);
  pthread_t self = pthread_self();
  GStracef(GSCL_DBG_GENERAL, "stub_run_thread tid=%lu\n", static_cast<unsigned long>(self));
  t->setThreadId(self);
  return t->run(t->innerData->start_args);
}

pthread_t GSThread::start(void* args) {
  GStracef(GSCL_DBG_GENERAL, "GSThread[%lx] starts\n", static_cast<unsigned long>(getThreadId()));
  pthread_attr_t attr;
  GSCL_ASSERT_RC(pthread_attr_init(&attr));
  pthread_attr_setdetachstate(&attr, innerData->detachstate);
  if (innerData->stacksize != 0)
    pthread_attr_setstacksize(&attr, cu_pick_thread_stacksize_1(innerData->stacksize));
  innerData->start_args = args;
  innerData->started_detached = innerData->detachstate == PTHREAD_CREATE_DETACHED;
  setThreadState(GS_THREAD_RUNNING);
  pthread_t t;
  int rc = pthread_create(&t, &attr, &GSThread::stub_create_run_me, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    setThreadState(GS_THREAD_IDLE);
    GStracef(GSCL_DBG_GENERAL, "Error on pthread_create rc=%d\n", rc);
    return GS_NO_THREAD;
  }
  // Stored here too, so that stop, join and the destructor find a thread
  // that has not yet stored its own identifier.
  setThreadId(t);
  return t;
}

int GSThread::stop() {
  if (getThreadState() != GS_THREAD_RUNNING) {
    GStracef(GSCL_DBG_GENERAL, "GSThread[%lx] is not running\n",
             static_cast<unsigned long>(getThreadId()));
    return -1;
  }
  pthread_t tid = getThreadId();
  if (tid == GS_NO_THREAD || pthread_equal(tid, pthread_self())) return -1;
  int rc = pthread_cancel(tid);
  if (rc != 0) return rc;
  // Joined here, so that the object never forgets a thread that may still
  // run on it, nor keeps an identifier that the system may reuse.
  if (!innerData->started_detached) pthread_join(tid, nullptr);
  setThreadState(GS_THREAD_IDLE);
  setThreadId(GS_NO_THREAD);
  return 0;
}

int GSThread::join(void** result) {
  pthread_t tid = getThreadId();
  if (tid == GS_NO_THREAD) return ESRCH;
  int rc = pthread_join(tid, result);
  setThreadState(GS_THREAD_IDLE);
  // A joined identifier is no longer valid: never cancel or join it again.
  if (rc == 0) setThreadId(GS_NO_THREAD);
  return rc;
}

GSThreadState GSThread::getThreadState() { return load(&innerData->state); }
void GSThread::setThreadState(GSThreadState s) { store(&innerData->state, s); }
pthread_t GSThread::getThreadId() { return load(&innerData->tid); }
void GSThread::setThreadId(pthread_t t) { store(&innerData->tid, t); }
int GSThread::getDetachState() { return innerData->detachstate; }

void GSThread::setDetachState(int state) {
  GStracef(GSCL_DBG_GENERAL, "GSThread::setDetachState(this=%p) state = %d",
           static_cast<void*>(this), state);
  innerData->detachstate = state;
}

int GSThread::SyncEventCount() { return innerData->sync_events.count(); }
int GSThread::postSyncEvent(int event) { return innerData->sync_events.post_event(event); }
int GSThread::waitSyncEvent(int* event, int sec) {
  return innerData->sync_events.wait_event(event, sec, 0);
}

GSString getTraceIdStr(const GSThread* t) {
  char buf[64];
  snprintf(buf, sizeof buf, "Thread[T=%lu]",
           static_cast<unsigned long>(const_cast<GSThread*>(t)->getThreadId()));
  return GSString(buf);
}

// --- GSMarket ----------------------------------------------------------

struct GSMarket::Probe {
  GSMarket* m;
  bool waiting;
  bool waited;
  static int ready(void* a) {
    auto* p = static_cast<Probe*>(a);
    if (load(&p->m->_running) != 0 && p->m->_queue.count() == 0) {
      p->waiting = p->waited = true;
      return 0;
    }
    return 1;
  }
};

GSMarket::GSMarket(int n) : _queue(n), _cond(new GSCondition) {}

GSMarket::~GSMarket() { delete _cond; }

void GSMarket::stopMarket() {
  GSdebugf(GSCL_DBG_GENERAL, "GSMarket::stopMarket \n");
  store(&_running, 0);
  _cond->broadcast();
}

void GSMarket::resumeMarket() {
  GSdebugf(GSCL_DBG_GENERAL, "GSMarket::resumeMarket \n");
  store(&_running, 1);
  _cond->broadcast();
}

int GSMarket::produce(GSObject* o) {
  int n = _queue.enqueue(o);
  _cond->broadcast();
  return n;
}

GSObject* GSMarket::consume(const timespec* abstime) {
  Probe p{this, false, false};
  for (;;) {
    for (;;) {
      p.waiting = false;
      int rc = _cond->wait_unless(&Probe::ready, &p, abstime);
      if (!p.waiting) break;
      if (rc != 0) return nullptr;
    }
    if (p.waited && load(&_running) == 0) return nullptr;
    GSObject* o = nullptr;
    _queue.dequeue(&o);
    if (load(&_running) != 0 && o == nullptr) continue;
    return o;
  }
}

int GSMarket::IsRunning() { return load(&_running); }
int GSMarket::QueueCount() { return _queue.count(); }

}  // namespace kelvo_gscl_V1

namespace kelvo_gscl_V2 {

int GSThread::waitSyncEvent(int* event, int sec, int usec) {
  return getInnerData()->sync_events.wait_event(event, sec, usec);
}
int GSThread::popSyncEvent(int* event) { return getInnerData()->sync_events.pop_event(event); }
int GSThread::pushSyncEvent(int event) { return getInnerData()->sync_events.push_event(event); }

}  // namespace kelvo_gscl_V2
