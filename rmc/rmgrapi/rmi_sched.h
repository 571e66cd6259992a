// The scheduler: one thread orders the work of each control point object
// and hands work that may run to the RM's callback threads, which take it
// through the dispatch entry (rmi_dispatcher).
#pragma once

#include "rmi_error.h"
#include "rmi_objects.h"
#include "rmi_work.h"

int rmi_start_scheduler(rmi_error_context_t* pCtx);
void rmi_sched_quiesce(void);
void rmi_sched_set_idle_time(uint32_t seconds);
// Hands an asynchronous error to the RM (the error object, owned, may be null).
void rmi_sched_async_error(rm_async_error_level_t level, int32_t code, cu_error_t* pError);
// The same; keep leaves the error object with the caller.
void rmi_schedule_async_error(rm_async_error_level_t level, int32_t code, int keep, cu_error_t* pError);
// Queues new work for scheduling (a queue keeps its order and is emptied).
void rmi_sched_add_work(rmi_work_item_t* pItem);
void rmi_schedule_work_item(rmi_work_item_t* pItem);
void rmi_schedule_work_items(rmi_work_queue_t* pQueue);

// An announcement timed out: the scheduler tries it again every
// rmi_announce_retry_msec milliseconds (500 by default; tests shorten it)
// until it is delivered, a session begins, or the RM quiesces.
void rmi_sched_retry_announcement(void);
extern unsigned rmi_announce_retry_msec;

// The session's connection ended: the scheduler runs its clean-up phases
// once its work in flight has drained, then announces the RM again (unless
// the session was stopped for a quiesce). lockHeld: the caller holds the
// scheduler mutex.
void rmi_inform_scheduler_client_session_ended(int lockHeld, void* pSession);

// Completion of a dispatched item: the request routine returned, or the
// response is complete. A second response completion is refused (non-zero).
void rmi_dispatched_work_method_completed(rmi_work_item_t* pItem);
int rmi_dispatched_work_response_completed(rmi_work_item_t* pItem);

// The dispatch loop of a callback thread already counted in the
// dispatcher count, which it leaves on return (RM_DISPATCH_ASSIGN_THREAD: run
// work until quiesced; RM_DISPATCH_WAIT: run at most one item, never wait).
int rmi_dispatcher(rm_dispatch_opts_t option);

// Wrap-safe order of 32-bit sequence numbers: a was given before b.
static inline int rmi_seq_before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

// The ordering, done by the scheduler thread alone: new items become ready
// or wait on their object; completed items go on with their next command,
// let waiting work run, or are freed.
typedef struct rmi_sched_order {
  int policy;              // 0 ordered, 1 interleaving
  uint32_t sequence;       // the last number given
  int32_t registrations;   // active monitoring and notification registrations
} rmi_sched_order_t;
void rmi_schedule_new_work(rmi_sched_order_t* pOrder, rmi_work_queue_t* pNew, rmi_work_queue_t* pReady);
void rmi_process_completed_work(rmi_sched_order_t* pOrder, rmi_work_queue_t* pDone, rmi_work_queue_t* pReady);
// Frees the items waiting on the object.
void rmi_free_waiting_work(void* pObject);
