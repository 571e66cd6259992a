// Error recording of the mechanism modules: the code becomes the error id of
// the calling thread's current error, with catalogue "qzhba.cat", set 1, the
// message number and its default text from the shared table.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "mpm_messages.h"
#include "mpm_trace.h"

namespace mpm {

enum { kMaxErrorText = 8192 };

// Records the error and, when the component's Errors category (0) traces,
// the formatted text (at most 8 KB). Returns code.
int recordError(TraceComponent* trace, int code, int32_t msgnum, ...);
int vrecordError(TraceComponent* trace, int code, int32_t msgnum, va_list ap);

// Records the error without tracing it; returns the id the error facility
// answers, which is the code given.
int setError(int code, int32_t msgnum, ...);

// Traces the thread's current error after a failed outside call.
void traceCurrentError(TraceComponent* trace, const char* where);

}  // namespace mpm
