// The scheduler thread's part in the life cycle: it moves new internal work
// to the dispatch queue and, once a quiesce is asked for, stops; the library
// becomes quiesced when no callback thread is inside the dispatch.
#include "rmi_sched.h"

#include <pthread.h>

#include "rmi_api.h"
#include "rmi_session.h"
#include "rmi_trace.h"

namespace {

enum { kTrSchedStart = 300, kTrSchedEnd = 301, kTrAsyncLost = 302 };

void* schedMain(void*) {
  rmi_trace_string(RMI_TC_THREAD, kTrSchedStart, "scheduler");
  pthread_mutex_lock(&rmi_API.mutex);
  bool serve = rmi_API.state == RMI_STATE_ACTIVE && (rmi_API.init_flags & RM_INIT_OWN_SERVER) == 0;
  pthread_mutex_unlock(&rmi_API.mutex);
  if (serve) {
    rmi_error_context_t ctx = RMI_THREAD_CONTEXT;
    rmi_start_server(&ctx);
  }
  pthread_mutex_lock(&rmi_API.sched_mutex);
  for (;;) {
    while (rmi_API.sched_quiesce == 0 && rmi_API.new_work.count == 0)
      pthread_cond_wait(&rmi_API.sched_cond, &rmi_API.sched_mutex);
    if (rmi_API.new_work.count > 0) {
      rmi_work_queue_t ready = rmi_API.new_work;
      rmi_queue_init(&rmi_API.new_work);
      pthread_mutex_lock(&rmi_API.dispatch_mutex);
      rmi_queue_append(&rmi_API.dispatch_queue, &ready);
      pthread_cond_broadcast(&rmi_API.dispatch_cond);
      pthread_mutex_unlock(&rmi_API.dispatch_mutex);
    }
    if (rmi_API.sched_quiesce != 0) break;
  }
  pthread_mutex_unlock(&rmi_API.sched_mutex);

  pthread_mutex_lock(&rmi_API.dispatch_mutex);
  rmi_API.dispatch_quiesced = 1;
  pthread_cond_broadcast(&rmi_API.dispatch_cond);
  pthread_mutex_unlock(&rmi_API.dispatch_mutex);

  rmi_trace_string(RMI_TC_THREAD, kTrSchedEnd, "scheduler");
  // The last thing this thread touches: rm_term may follow at once.
  pthread_mutex_lock(&rmi_API.mutex);
  if (rmi_API.dispatcher_count == 0 && rmi_API.state == RMI_STATE_QUIESCING)
    rmi_API.state = RMI_STATE_QUIESCED;
  pthread_mutex_unlock(&rmi_API.mutex);
  return nullptr;
}

}  // namespace

int rmi_start_scheduler(rmi_error_context_t* pCtx) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_API.sched_quiesce = 0;
  pthread_mutex_unlock(&rmi_API.sched_mutex);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&rmi_API.sched_thread, &attr, schedMain, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return rmi_set_error_condition(RMI_SRC_LIBRARY, pCtx, 0, __FILE__, RMI_VERSION, __LINE__, nullptr,
                                   RM_E_SYSCALL, 39, "pthread_create", rc, "");
  rmi_API.sched_started = 1;
  return 0;
}

void rmi_sched_quiesce(void) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_API.sched_quiesce = 1;
  pthread_cond_broadcast(&rmi_API.sched_cond);
  pthread_mutex_unlock(&rmi_API.sched_mutex);
}

void rmi_sched_set_idle_time(uint32_t seconds) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_API.sched_idle_time = seconds;
  pthread_mutex_unlock(&rmi_API.sched_mutex);
}

void rmi_sched_add_work(rmi_work_item_t* pItem) {
  pthread_mutex_lock(&rmi_API.sched_mutex);
  rmi_queue_push(&rmi_API.new_work, pItem);
  pthread_cond_broadcast(&rmi_API.sched_cond);
  pthread_mutex_unlock(&rmi_API.sched_mutex);
}

void rmi_sched_async_error(rm_async_error_level_t level, int32_t code, cu_error_t* pError) {
  rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
  rmi_work_item_t* w = nullptr;
  if (rmi_API.state == RMI_STATE_UNINIT || rmi_alloc_work_item(&w, &quiet) != 0) {
    int32_t v = code;
    rmi_trace_values(RMI_TC_ERRORS, kTrAsyncLost, 1, &v);
    cu_rel_error_1(pError);
    return;
  }
  rmi_init_internal_work_item(w, nullptr, rmi_API.rmcp, RMI_REQ_ASYNC_ERROR);
  rmi_store_arg_buffer(&w->arg_b, RMI_ARG_ASYNC_ERROR, reinterpret_cast<void*>(intptr_t(level)), 0,
                       RMI_ARGF_OWNED);
  w->arg_b.word4 = code;
  w->arg_b.word5 = pError;
  rmi_sched_add_work(w);
}
