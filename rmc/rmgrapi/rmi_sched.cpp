// The scheduler thread and the dispatch entry of the callback threads.
//
// Producers add new work and completed work to shared queues under the
// scheduler mutex; the thread takes both queues whole and decides outside
// the mutex. The ordering fields of the objects (running count, exclusive
// flag, waiting list) are touched by the scheduler thread alone. Items that
// may run go to the dispatch queue; an item is freed only once its method
// has returned and its response is complete.
//
// No library thread is cancelled (the session and server threads stop by
// socket shutdown and wake-up pipes), so the scheduler thread holds no mutex
// across a cancellation point. The RM's callback threads may be cancelled
// inside the dispatch entry: its wait runs with a clean-up handler that
// releases the dispatch mutex and the dispatcher count.
#include "rmi_sched.h"

#include "rmi_cleanup.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstring>

#include "rmi_api.h"
#include "rmi_notify.h"
#include "rmi_proc.h"
#include "rmi_session.h"
#include "rmi_shm.h"
#include "rmi_spin.h"
#include "rmi_trace.h"

namespace {

enum {
  kTrSchedStart = 300,
  kTrSchedEnd = 301,
  kTrAsyncLost = 302,
  kTrDropped = 303,
  kTrReady = 304,
  kTrWaiting = 305,
  kTrIdle = 306,
  kTrCleanupDone = 308
};

enum { kRefuseWork = 0x8 };
enum { kMethodDone = 0x1, kResponseDone = 0x2 };

// Reserve item for a memory shortage, guarded by the scheduler mutex.
rmi_work_item_t* g_reserve = nullptr;
int g_reserveBusy = 0;

// Sessions whose connection ended (their bits), guarded by the scheduler mutex.
uint8_t g_endedSessions = 0;

// Scheduler thread only: a quiesce was asked for; the session's clean-up
// ends in kSessionFinished and the scheduler then stops.
bool g_quiescing = false;
constexpr int kSessionFinished = 9;

// An announcement the daemon did not take is due again (under the scheduler
// mutex); the scheduler's timer retries it until it is delivered or the RM
// stops.
bool g_announceDue = false;

// Above this many new ready items every callback thread is woken at once.
constexpr uint32_t kWakeOneByOne = 16;

// Move with every wake-up of the scheduler (under the scheduler mutex) and
// every hand-over to the dispatch queue (under the dispatch mutex).
std::atomic<uint32_t> g_schedHint{0};
std::atomic<uint32_t> g_dispatchHint{0};
// Under the dispatch mutex: a callback thread spins for the next item (at
// most one at a time) and re-tests the queue before it blocks.
bool g_dispatchSpinning = false;

// With the scheduler mutex held.
void wakeScheduler() {
  g_schedHint.fetch_add(1, std::memory_order_release);
  pthread_cond_broadcast(&rmi_API.sched_cond);
}

rmi_base_object_t* objectOf(rmi_work_item_t* w) { return static_cast<rmi_base_object_t*>(w->target_object); }

// The method flag byte of the item's request kind on its object.
bool methodNoInterleave(const rmi_work_item_t* w) {
  const auto* o = static_cast<const rmi_base_object_t*>(w->target_object);
  if (o == nullptr || w->request_kind >= RMI_REQUEST_KINDS) return false;
  const uint8_t* rules = nullptr;
  switch (o->kind) {
    case RMI_KIND_RMCP: rules = reinterpret_cast<const rmi_rmcp_t*>(o)->rules; break;
    case RMI_KIND_RCCP: rules = reinterpret_cast<const rmi_rccp_t*>(o)->rules; break;
    case RMI_KIND_RCP: rules = reinterpret_cast<const rmi_rcp_t*>(o)->rccp->rsrc_rules; break;
    default: return false;
  }
  return (rules[w->request_kind] & RMI_RULE_NO_INTERLEAVE) != 0;
}

bool isExclusive(const rmi_work_item_t* w) {
  return (w->flags & RMI_WI_NO_INTERLEAVE) != 0 || methodNoInterleave(w);
}

void setExclusive(rmi_work_item_t* w) {
  if (isExclusive(w))
    w->flags |= RMI_WI_EXCLUSIVE;
  else
    w->flags &= uint16_t(~RMI_WI_EXCLUSIVE);
}

// 0: the item may be scheduled; 1: it is dropped.
int inspect(rmi_work_item_t* w) {
  if (w->kind == RMI_WI_INTERNAL) return 0;
  auto* s = static_cast<rmi_session_t*>(w->session);
  if (s == nullptr || (s->refusal_flags & kRefuseWork) != 0) return 1;
  if (w->target_object == nullptr) {
    int notFound = 0;
    w->target_object = rmi_find_obj_from_target(rmi_API.rmcp, w->target, &notFound);
    if (w->target_object == nullptr) {
      if (notFound != 0) s->refusal_flags |= kRefuseWork;
      rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
      RMI_INTERNAL(&ctx);
      return 1;
    }
  }
  if ((objectOf(w)->bound_sessions & s->session_bit) == 0) {
    s->refusal_flags |= kRefuseWork;
    return 1;
  }
  return 0;
}

// May the item run beside what its object runs now?
bool mayRun(const rmi_sched_order_t* o, const rmi_base_object_t* obj, const rmi_work_item_t* w) {
  if (obj->running_count == 0) return true;
  bool mine = (w->flags & RMI_WI_EXCLUSIVE) != 0, theirs = obj->exclusive_running != 0;
  return o->policy == 1 ? !(mine && theirs) : !(mine || theirs);
}

void runNow(rmi_base_object_t* obj, rmi_work_item_t* w, rmi_work_queue_t* pReady) {
  if (obj != nullptr) {
    if ((w->flags & RMI_WI_EXCLUSIVE) != 0)
      obj->exclusive_running = 1;
    else if (obj->running_count == 0)
      obj->exclusive_running = 0;
    ++obj->running_count;
  }
  int32_t v[2] = {int32_t(w->sequence), int32_t(w->request_kind)};
  rmi_trace_values(RMI_TC_WORK, kTrReady, 2, v);
  rmi_queue_push(pReady, w);
}

// Into the object's waiting list at its place by sequence number. New work
// is always the newest and goes to the end at once; only the next command
// of a group, which keeps its own older number, is placed from the front.
void wait(rmi_base_object_t* obj, rmi_work_item_t* w) {
  rmi_work_item_t* last = obj->waiting != nullptr ? obj->waiting_last : nullptr;
  if (last == nullptr || !rmi_seq_before(w->sequence, last->sequence)) {
    w->waiting_link = nullptr;
    if (last != nullptr)
      last->waiting_link = w;
    else
      obj->waiting = w;
    obj->waiting_last = w;
  } else {
    rmi_work_item_t** at = &obj->waiting;
    while (!rmi_seq_before(w->sequence, (*at)->sequence)) at = &(*at)->waiting_link;
    w->waiting_link = *at;
    *at = w;
  }
  int32_t v[2] = {int32_t(w->sequence), int32_t(w->request_kind)};
  rmi_trace_values(RMI_TC_WORK, kTrWaiting, 2, v);
}

void serveWaiting(const rmi_sched_order_t* o, rmi_base_object_t* obj, rmi_work_queue_t* pReady) {
  rmi_work_item_t** at = &obj->waiting;
  rmi_work_item_t* kept = nullptr;  // the last item left waiting so far
  while (*at != nullptr) {
    rmi_work_item_t* w = *at;
    if (mayRun(o, obj, w)) {
      *at = w->waiting_link;
      w->waiting_link = nullptr;
      if (w == obj->waiting_last) obj->waiting_last = kept;
      runNow(obj, w, pReady);
    } else if (o->policy == 0) {
      break;
    } else {
      kept = w;
      at = &w->waiting_link;
    }
  }
  if (obj->waiting == nullptr) obj->waiting_last = nullptr;
}

// The reserve item is kept for the next shortage, never freed here.
bool releaseReserve(rmi_work_item_t* w) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  bool reserve = w == g_reserve;
  if (reserve) g_reserveBusy = 0;
  pthread_mutex_unlock(&rmi_API.sched_mutex);
  return reserve;
}

void drop(rmi_work_item_t* w) {
  int32_t v = int32_t(w->request_kind);
  rmi_trace_values(RMI_TC_WORK, kTrDropped, 1, &v);
  rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
  rmi_free_work_item(w, &quiet);
}

// Clean-up phases of an ended session, run while it has no work in flight.
// Phases 2 to 7 undo what the session's requests set up through the RM's
// own methods; a step that scheduled work leaves its phase until that work
// has completed. Phase 8 ends the clean-up and announces the RM again.
void runSessionPhases(rmi_session_t* s) {
  while (s->work_in_flight == 0 && s->cleanup_phase >= 1 && s->cleanup_phase <= 7) {
    ++s->cleanup_phase;
    if (s->cleanup_phase > 7) break;
    // While quiescing the steps report nothing.
    rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
    if (g_quiescing) ctx = {RMI_MODE_QUIET, 0, 0, nullptr};
    if (rmi_run_cleanup_step(s->cleanup_phase, s, &ctx) > 0) return;
  }
  if (s->work_in_flight != 0 || s->cleanup_phase != 8) return;
  s->cleanup_phase = g_quiescing ? kSessionFinished : 0;
  s->refusal_flags = 0;
  pthread_mutex_lock(&s->mutex);
  bool invite = s->no_invite == 0;
  pthread_mutex_unlock(&s->mutex);
  pthread_mutex_lock(&rmi_API.mutex);
  invite = invite && rmi_API.state == RMI_STATE_ACTIVE;
  pthread_mutex_unlock(&rmi_API.mutex);
  rmi_trace_string(RMI_TC_COMMPATH, kTrCleanupDone, "session clean-up done");
  if (invite) rmi_detach_shmseg();
  if (invite) rmi_invite_clients();
}

}  // namespace

void rmi_schedule_new_work(rmi_sched_order_t* pOrder, rmi_work_queue_t* pNew, rmi_work_queue_t* pReady) {
  while (rmi_work_item_t* w = rmi_queue_pop(pNew)) {
    if (inspect(w) != 0) {
      drop(w);
      continue;
    }
    setExclusive(w);
    if (auto* s = static_cast<rmi_session_t*>(w->session)) ++s->work_in_flight;
    w->sequence = ++pOrder->sequence;
    rmi_base_object_t* obj = objectOf(w);
    if (obj == nullptr || obj->running_count == 0) {
      runNow(obj, w, pReady);
    } else if (pOrder->policy == 1) {
      if (mayRun(pOrder, obj, w))
        runNow(obj, w, pReady);
      else
        wait(obj, w);
    } else if (!mayRun(pOrder, obj, w) || obj->waiting != nullptr) {
      wait(obj, w);  // never overtakes older work
    } else {
      runNow(obj, w, pReady);
    }
  }
}

void rmi_process_completed_work(rmi_sched_order_t* pOrder, rmi_work_queue_t* pDone, rmi_work_queue_t* pReady) {
  rmi_work_queue_t finished;
  rmi_queue_init(&finished);
  while (rmi_work_item_t* w = rmi_queue_pop(pDone)) {
    rmi_base_object_t* obj = objectOf(w);
    if (obj != nullptr) {
      if (obj->running_count > 0) --obj->running_count;
      if (pOrder->policy == 0 || (w->flags & RMI_WI_EXCLUSIVE) != 0) obj->exclusive_running = 0;
    }
    if (w->registrations != 0) {
      int32_t n = int32_t(w->registrations);
      switch (w->request_kind) {
        case 30: case 32: case 35: pOrder->registrations += n; break;
        case 31: case 33: case 36:
          pOrder->registrations = pOrder->registrations > n ? pOrder->registrations - n : 0;
          break;
        default: break;
      }
    }
    rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
    int done = 1;
    rmi_init_next_work_task(w, &done, &ctx);
    if (done == 0 && obj != nullptr) {
      w->completion = 0;
      setExclusive(w);
      if ((w->flags & RMI_WI_NO_INTERLEAVE) != 0) {
        // The group keeps its object.
        obj->exclusive_running = 1;
        ++obj->running_count;
        rmi_queue_push(pReady, w);
      } else {
        wait(obj, w);
      }
    } else {
      if (auto* s = static_cast<rmi_session_t*>(w->session)) {
        if (s->work_in_flight > 0) --s->work_in_flight;
        if (s->work_in_flight == 0 && s->cleanup_phase != 0) runSessionPhases(s);
      }
      if (!releaseReserve(w)) rmi_queue_push(&finished, w);
    }
    if (obj != nullptr) serveWaiting(pOrder, obj, pReady);
  }
  rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
  rmi_free_queue_of_work_items(&finished, &quiet);
}

void rmi_free_waiting_work(void* pObject) {
  auto* obj = static_cast<rmi_base_object_t*>(pObject);
  rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
  while (rmi_work_item_t* w = obj->waiting) {
    obj->waiting = w->waiting_link;
    rmi_free_work_item(w, &quiet);
  }
  obj->waiting_last = nullptr;
}

namespace {

// Frees what still waits on the objects when the scheduler finishes.
void freeAllWaiting() {
  rmi_rmcp_t* rm = rmi_API.rmcp;
  if (rm == nullptr) return;
  rmi_free_waiting_work(rm);
  for (uint32_t i = 0; i < rm->class_table_size; ++i) {
    rmi_rccp_t* c = rm->class_table != nullptr ? rm->class_table[i] : nullptr;
    if (c == nullptr) continue;
    rmi_free_waiting_work(c);
    pthread_mutex_lock(&c->lock);
    for (uint32_t j = 0; j < c->rsrc_capacity; ++j)
      if (c->rsrc_table[j] != nullptr) rmi_free_waiting_work(c->rsrc_table[j]);
    pthread_mutex_unlock(&c->lock);
  }
}

void sendIdle() {
  rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
  rmi_trace_string(RMI_TC_WORK, kTrIdle, "idle");
  rmi_send_RM_idle_notification(&ctx);
}

timespec deadlineAfter(uint32_t seconds) {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += time_t(seconds);
  return t;
}

timespec deadlineAfterMsec(uint32_t msec) {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += time_t(msec / 1000);
  t.tv_nsec += long(msec % 1000) * 1000000;
  if (t.tv_nsec >= 1000000000) {
    t.tv_nsec -= 1000000000;
    ++t.tv_sec;
  }
  return t;
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

void finish() {
  rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
  pthread_mutex_lock(&rmi_API.sched_mutex);
  g_endedSessions = 0;
  g_announceDue = false;
  if (g_reserve != nullptr && g_reserveBusy == 0) rmi_free_work_item(g_reserve, &quiet);
  g_reserve = nullptr;  // a busy one is freed with the queue it is in
  pthread_mutex_unlock(&rmi_API.sched_mutex);
  freeAllWaiting();

  pthread_mutex_lock(&rmi_API.dispatch_mutex);
  rmi_API.dispatch_quiesced = 1;
  g_dispatchHint.fetch_add(1, std::memory_order_release);
  pthread_cond_broadcast(&rmi_API.dispatch_cond);
  pthread_mutex_unlock(&rmi_API.dispatch_mutex);

  rmi_trace_string(RMI_TC_THREAD, kTrSchedEnd, "scheduler");
  // The last thing this thread touches: rm_term may follow at once.
  pthread_mutex_lock(&rmi_API.mutex);
  if (rmi_API.state == RMI_STATE_QUIESCING || rmi_API.state == RMI_STATE_QUIESCED) rmi_API.sched_started = 0;
  if (rmi_API.dispatcher_count == 0 && rmi_API.state == RMI_STATE_QUIESCING)
    rmi_API.state = RMI_STATE_QUIESCED;
  pthread_mutex_unlock(&rmi_API.mutex);
}

void* schedMain(void*) {
  rmi_trace_string(RMI_TC_THREAD, kTrSchedStart, "scheduler");
  rmi_session_t* s = rmi_get_session();
  if (s != nullptr) {
    s->cleanup_phase = 0;
    s->work_in_flight = 0;
    s->refusal_flags = 0;
  }
  g_quiescing = false;
  rmi_sched_order_t order = {0, 1, 0};
  pthread_mutex_lock(&rmi_API.mutex);
  order.policy = rmi_API.sched_policy == 1 ? 1 : 0;
  bool serve = rmi_API.state == RMI_STATE_ACTIVE && (rmi_API.init_flags & RM_INIT_OWN_SERVER) == 0;
  pthread_mutex_unlock(&rmi_API.mutex);
  if (serve) {
    rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
    rmi_start_server(&ctx);
  }
  rmi_work_queue_t fresh, done, ready;
  rmi_queue_init(&fresh);
  rmi_queue_init(&done);
  rmi_queue_init(&ready);
  uint32_t idleTime = 0;
  bool idlePeriod = false;
  timespec idleEnd{};
  bool retryArmed = false;
  timespec retryAt{};
  for (;;) {
    pthread_mutex_lock(&rmi_API.sched_mutex);
    bool spun = false;
    for (;;) {
      rmi_queue_append(&fresh, &rmi_API.new_work);
      rmi_queue_append(&done, &rmi_API.completed_work);
      if (fresh.count > 0 || done.count > 0 || rmi_API.sched_quiesce != 0 || g_endedSessions != 0 ||
          rmi_API.sched_idle_time != idleTime)
        break;
      if (!spun) {
        spun = true;
        rmi_spin_unlocked(&rmi_API.sched_mutex, g_schedHint);
        continue;
      }
      bool timed = idleTime != 0 && !g_quiescing && (s == nullptr || s->work_in_flight == 0) && order.registrations == 0;
      bool retry = g_announceDue && !g_quiescing;
      if (!timed) idlePeriod = false;
      if (!retry) retryArmed = false;
      if (!timed && !retry) {
        pthread_cond_wait(&rmi_API.sched_cond, &rmi_API.sched_mutex);
        continue;
      }
      if (timed && !idlePeriod) {
        idlePeriod = true;
        idleEnd = deadlineAfter(idleTime);
      }
      if (retry && !retryArmed) {
        retryArmed = true;
        retryAt = deadlineAfterMsec(rmi_announce_retry_msec);
      }
      const timespec& until = !timed ? retryAt : !retry || earlier(idleEnd, retryAt) ? idleEnd : retryAt;
      if (pthread_cond_timedwait(&rmi_API.sched_cond, &rmi_API.sched_mutex, &until) != ETIMEDOUT ||
          rmi_API.new_work.count != 0 || rmi_API.completed_work.count != 0)
        continue;
      timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      if (retry && !earlier(now, retryAt)) {
        // One attempt that does not wait, so a quiesce is never held up.
        retryArmed = false;
        g_announceDue = false;
        pthread_mutex_unlock(&rmi_API.sched_mutex);
        bool again = rmi_retry_invite_clients() != 0;
        pthread_mutex_lock(&rmi_API.sched_mutex);
        if (again) g_announceDue = true;
      }
      if (timed && !earlier(now, idleEnd)) {
        pthread_mutex_unlock(&rmi_API.sched_mutex);
        sendIdle();
        pthread_mutex_lock(&rmi_API.sched_mutex);
        idleEnd = deadlineAfter(idleTime);
      }
    }
    bool quiesce = rmi_API.sched_quiesce != 0;
    rmi_API.sched_quiesce = 0;
    uint8_t ended = g_endedSessions;
    g_endedSessions = 0;
    idleTime = rmi_API.sched_idle_time;
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    if (fresh.count > 0 || done.count > 0) idlePeriod = false;

    // rm_quiesce stopped the server and the session before asking; an ended
    // session's clean-up runs to its end first, through the RM's methods.
    if (quiesce) g_quiescing = true;
    rmi_process_completed_work(&order, &done, &ready);
    rmi_schedule_new_work(&order, &fresh, &ready);
    if (s != nullptr && (ended & s->session_bit) != 0) {
      s->cleanup_phase = 1;
      runSessionPhases(s);
    }
    if (ready.count > 0) {
      // Each callback thread takes one item and looks again before it
      // waits: one wake-up per new item keeps every item moving without
      // waking the idle threads that would find nothing.
      uint32_t n = ready.count;
      pthread_mutex_lock(&rmi_API.dispatch_mutex);
      rmi_queue_append(&rmi_API.dispatch_queue, &ready);
      g_dispatchHint.fetch_add(1, std::memory_order_release);
      // A spinning thread takes one item without a wake-up.
      if (g_dispatchSpinning) --n;
      pthread_mutex_unlock(&rmi_API.dispatch_mutex);
      // Woken after the unlock, so a woken thread does not block on the mutex.
      if (n > kWakeOneByOne) pthread_cond_broadcast(&rmi_API.dispatch_cond);
      else
        for (uint32_t i = 0; i < n; ++i) pthread_cond_signal(&rmi_API.dispatch_cond);
    }
    if (g_quiescing && (s == nullptr || s->cleanup_phase == 0 || s->cleanup_phase == kSessionFinished)) {
      finish();
      return nullptr;
    }
  }
}

void initReserve(rmi_work_item_t* w) {
  rmi_init_internal_work_item(w, nullptr, rmi_API.rmcp, RMI_REQ_ASYNC_ERROR);
  rmi_store_arg_buffer(&w->arg_b, RMI_ARG_ASYNC_ERROR, nullptr, 0, 0);
  w->arg_b.word4 = RM_E_NOMEM;
  w->arg_b.word5 = nullptr;
}

}  // namespace

int rmi_start_scheduler(rmi_error_context_t* pCtx) {
  if (rmi_API.sched_started != 0) return RMI_INTERNAL(pCtx);
  rmi_work_item_t* reserve = nullptr;
  int rc = rmi_alloc_work_item(&reserve, pCtx);
  if (rc != 0) return rc;
  initReserve(reserve);
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_API.sched_quiesce = 0;
  g_reserve = reserve;
  g_reserveBusy = 0;
  pthread_mutex_unlock(&rmi_API.sched_mutex);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The thread inherits a mask that leaves asynchronous signals to the RM.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig = 1; sig <= 32; ++sig)
    if (sig != SIGILL && sig != SIGTRAP && sig != SIGABRT && sig != SIGFPE && sig != SIGKILL &&
        sig != SIGBUS && sig != SIGSEGV && sig != SIGPIPE)
      sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  rc = pthread_create(&rmi_API.sched_thread, &attr, schedMain, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
    pthread_mutex_lock(&rmi_API.sched_mutex);
    g_reserve = nullptr;
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    rmi_free_work_item(reserve, &quiet);
    return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, __LINE__, nullptr,
                                   RM_E_SYSCALL, 39, "pthread_create", rc, "");
  }
  rmi_API.sched_started = 1;
  return 0;
}

void rmi_sched_quiesce(void) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_API.sched_quiesce = 1;
  wakeScheduler();
  pthread_mutex_unlock(&rmi_API.sched_mutex);
}

void rmi_sched_set_idle_time(uint32_t seconds) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_API.sched_idle_time = seconds;
  wakeScheduler();
  pthread_mutex_unlock(&rmi_API.sched_mutex);
}

unsigned rmi_announce_retry_msec = 500;

void rmi_sched_retry_announcement(void) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  g_announceDue = true;
  wakeScheduler();
  pthread_mutex_unlock(&rmi_API.sched_mutex);
}

void rmi_inform_scheduler_client_session_ended(int lockHeld, void* pSession) {
  auto* s = static_cast<rmi_session_t*>(pSession);
  if (lockHeld == 0) pthread_mutex_lock(&rmi_API.sched_mutex);
  g_endedSessions |= s->session_bit;
  wakeScheduler();
  if (lockHeld == 0) pthread_mutex_unlock(&rmi_API.sched_mutex);
}

void rmi_schedule_work_item(rmi_work_item_t* pItem) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_queue_push(&rmi_API.new_work, pItem);
  g_schedHint.fetch_add(1, std::memory_order_release);
  pthread_mutex_unlock(&rmi_API.sched_mutex);
  // After the unlock, so the woken scheduler does not block on the mutex.
  pthread_cond_broadcast(&rmi_API.sched_cond);
}

void rmi_sched_add_work(rmi_work_item_t* pItem) { rmi_schedule_work_item(pItem); }

void rmi_schedule_work_items(rmi_work_queue_t* pQueue) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_queue_append(&rmi_API.new_work, pQueue);
  g_schedHint.fetch_add(1, std::memory_order_release);
  pthread_mutex_unlock(&rmi_API.sched_mutex);
  // After the unlock, so the woken scheduler does not block on the mutex.
  pthread_cond_broadcast(&rmi_API.sched_cond);
}

void rmi_schedule_async_error(rm_async_error_level_t level, int32_t code, int keep, cu_error_t* pError) {
  int32_t v = code;
  if (code == RM_E_NOMEM) {
    pthread_mutex_lock(&rmi_API.sched_mutex);
    rmi_work_item_t* w = g_reserve != nullptr && g_reserveBusy == 0 ? g_reserve : nullptr;
    if (w != nullptr) {
      g_reserveBusy = 1;
      w->arg_b.ptr = reinterpret_cast<void*>(intptr_t(level));
      w->completion = 0;
      rmi_queue_push(&rmi_API.new_work, w);
      wakeScheduler();
    }
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    if (w == nullptr) rmi_trace_values(RMI_TC_ERRORS, kTrAsyncLost, 1, &v);
    if (keep == 0) cu_rel_error_1(pError);
    return;
  }
  rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
  rmi_work_item_t* w = nullptr;
  if (rmi_API.state == RMI_STATE_UNINIT || rmi_alloc_work_item(&w, &quiet) != 0) {
    rmi_trace_values(RMI_TC_ERRORS, kTrAsyncLost, 1, &v);
    if (keep == 0) cu_rel_error_1(pError);
    return;
  }
  rmi_init_internal_work_item(w, nullptr, rmi_API.rmcp, RMI_REQ_ASYNC_ERROR);
  rmi_store_arg_buffer(&w->arg_b, RMI_ARG_ASYNC_ERROR, reinterpret_cast<void*>(intptr_t(level)), 0,
                       keep != 0 ? 0 : RMI_ARGF_OWNED);
  w->arg_b.word4 = code;
  w->arg_b.word5 = pError;
  rmi_schedule_work_item(w);
}

void rmi_sched_async_error(rm_async_error_level_t level, int32_t code, cu_error_t* pError) {
  rmi_schedule_async_error(level, code, 0, pError);
}

namespace {

// Under the scheduler mutex: hands a complete item back to the scheduler,
// which the caller wakes after the unlock (wakeAfterUnlock).
bool completeLocked(rmi_work_item_t* w) {
  w->completion = 0;
  rmi_queue_push(&rmi_API.completed_work, w);
  g_schedHint.fetch_add(1, std::memory_order_release);
  return true;
}

void wakeAfterUnlock(bool wake) {
  if (wake) pthread_cond_broadcast(&rmi_API.sched_cond);
}

}  // namespace

void rmi_dispatched_work_method_completed(rmi_work_item_t* pItem) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  pItem->completion |= kMethodDone;
  bool wake = false;
  if ((pItem->completion & kResponseDone) != 0 || (pItem->flags & RMI_WI_ANSWER_EXPECTED) == 0)
    wake = completeLocked(pItem);
  pthread_mutex_unlock(&rmi_API.sched_mutex);
  wakeAfterUnlock(wake);
}

int rmi_dispatched_work_response_completed(rmi_work_item_t* pItem) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  if ((pItem->completion & kResponseDone) != 0 || (pItem->flags & RMI_WI_ANSWER_EXPECTED) == 0) {
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    return 1;
  }
  bool responded = true, wake = false;
  if ((pItem->flags & RMI_WI_BATCH) != 0 && pItem->outstanding_batch > 0)
    responded = --pItem->outstanding_batch == 0;
  if (responded) {
    pItem->completion |= kResponseDone;
    if ((pItem->completion & kMethodDone) != 0) wake = completeLocked(pItem);
  }
  pthread_mutex_unlock(&rmi_API.sched_mutex);
  wakeAfterUnlock(wake);
  return 0;
}

namespace {

struct DispatchWait {
  bool sawQuiesced = false;
};

void leaveDispatcher(void* arg) {
  auto* d = static_cast<DispatchWait*>(arg);
  pthread_mutex_lock(&rmi_API.mutex);
  if (rmi_API.dispatcher_count > 0) --rmi_API.dispatcher_count;
  if (rmi_API.dispatcher_count == 0 && d->sawQuiesced && rmi_API.state == RMI_STATE_QUIESCING)
    rmi_API.state = RMI_STATE_QUIESCED;
  pthread_mutex_unlock(&rmi_API.mutex);
}

void unlockDispatch(void*) { pthread_mutex_unlock(&rmi_API.dispatch_mutex); }

}  // namespace

int rmi_dispatcher(rm_dispatch_opts_t option) {
  DispatchWait d;
  int rc = 0;
  // A callback thread cancelled while waiting still leaves the count.
  pthread_cleanup_push(leaveDispatcher, &d);
  for (;;) {
    rmi_work_item_t* w = nullptr;
    pthread_mutex_lock(&rmi_API.dispatch_mutex);
    bool spun = false;
    pthread_cleanup_push(unlockDispatch, nullptr);
    for (;;) {
      if (rmi_API.dispatch_quiesced != 0) {
        d.sawQuiesced = true;
        break;
      }
      w = rmi_queue_pop(&rmi_API.dispatch_queue);
      if (w != nullptr || option == RM_DISPATCH_WAIT) break;
      if (!g_dispatchSpinning && !spun) {
        // Spinning reaches no cancellation point: the clean-up handler
        // never runs while the mutex is released here.
        spun = true;
        g_dispatchSpinning = true;
        rmi_spin_unlocked(&rmi_API.dispatch_mutex, g_dispatchHint);
        g_dispatchSpinning = false;
        continue;
      }
      pthread_cond_wait(&rmi_API.dispatch_cond, &rmi_API.dispatch_mutex);
    }
    pthread_cleanup_pop(1);
    if (d.sawQuiesced) {
      rmi_error_context_t ctx = RMI_API_CONTEXT;
      rc = RMI_ERR(&ctx, RM_E_QUIESCED);
      break;
    }
    if (w != nullptr) rmi_dispatch_work_item(w);  // no library mutex held
    if (option == RM_DISPATCH_WAIT) break;
  }
  pthread_cleanup_pop(1);
  if (rc == 0 || rc == RM_E_QUIESCED) cu_set_no_error_1();
  return rc;
}
