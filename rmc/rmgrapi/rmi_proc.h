// Request processing: the routine of each request kind, run on a callback
// thread by rmi_dispatch_work_item.
#pragma once

#include "rmi_objects.h"
#include "rmi_work.h"

enum { RMI_REQ_RMC_MSG_RECEIVED = 37 };

// A kind's routine: 0 or a library error (reported through the context).
typedef int (*rmi_request_routine_t)(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
// By request kind; null where the kind has no routine.
extern rmi_request_routine_t rmi_request_routines[RMI_REQUEST_KINDS];

// Fills the routines of the commands.
void rmi_register_request_routines(void);

// Runs one item and reports its method completed.
void rmi_dispatch_work_item(rmi_work_item_t* pItem);

int rmi_proc_async_error(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_proc_connection_changed(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_proc_message_received(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_proc_send_message_error(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_proc_rmc_msg_received(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
