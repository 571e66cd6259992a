// The scheduler thread as far as the library's life cycle needs it: it is
// started by rm_init, takes internal work, and on quiesce stops and lets the
// state become quiesced once no callback thread is inside the dispatch.
#ifndef RMI_SCHED_H
#define RMI_SCHED_H

#include "rmi_error.h"

int rmi_start_scheduler(rmi_error_context_t* pCtx);
void rmi_sched_quiesce(void);
void rmi_sched_set_idle_time(uint32_t seconds);
// Hands an asynchronous error to the RM (the error object, owned, may be null).
void rmi_sched_async_error(rm_async_error_level_t level, int32_t code, cu_error_t* pError);
// Queues an internal work item for scheduling.
struct rmi_work_item;
void rmi_sched_add_work(struct rmi_work_item* pItem);

#endif
