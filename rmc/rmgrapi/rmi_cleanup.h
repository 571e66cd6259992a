// The steps of an ended session's clean-up phases 2 to 7.
#pragma once

#include <stdint.h>

#include "rmi_error.h"

struct rmi_session;

// Runs the step of the phase on the scheduler's thread: the number of
// internal work items it scheduled (0 when it had nothing to do or failed;
// a failure is reported through the context).
uint32_t rmi_run_cleanup_step(int phase, struct rmi_session* s, rmi_error_context_t* pCtx);
