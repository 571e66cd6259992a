// Current time of day with an offset, as an absolute time value.
//
// The result is always normalized (0 <= tv_nsec < 1,000,000,000), so it can be
// handed straight to a timed condition wait. Keeps no state; safe to call from
// several threads at once.
#pragma once

#include <stdint.h>
#include <time.h>

#include "util/qel_export.h"

QEL_C_BEGIN

// Stores in *out the current time of day plus seconds and nanoseconds
// (nanoseconds below 1,000,000,000 in magnitude; either may be negative).
QEL_EXPORT void qel_getCurrentTime(struct timespec* out, int32_t seconds, int32_t nanoseconds);

QEL_C_END

#ifdef __cplusplus
struct timeval;
namespace qel {
// Source of the time of day (gettimeofday's shape); tests install a fixed clock.
using TimeOfDayFn = int (*)(struct timeval* tv);
extern TimeOfDayFn g_timeOfDay;
}  // namespace qel
#endif
