// Time-outs, membership functions, per-thread scratch buffers and the
// identity strings of traces.
#pragma once

#include <time.h>

#include "GSString.h"
#include "GSTypes.h"

namespace kelvo_gscl {
// sec -1: ts = {-1, 0} and null (no limit); else now + sec + usec, where
// usec may be any count of either sign.
GSCL_EXPORT timespec* GSGetAbsTime(timespec* ts, int sec, int usec);
GSCL_EXPORT int gscl_find_membership(const ha_gs_membership_t* m, const ha_gs_provider_t& p);
GSCL_EXPORT ha_gs_membership_t* gscl_clone_membership(const ha_gs_membership_t* m);
// Frees the provider array and zeroes the count; the record stays the caller's.
GSCL_EXPORT void gscl_delete_membership(ha_gs_membership_t* m);
GSCL_EXPORT int gscl_thr_specific_init_buffer(int entries);
GSCL_EXPORT void* gscl_thr_specific_realloc_buffer(unsigned index, unsigned size);
GSCL_EXPORT int gscl_thr_specific_free_buffer(unsigned index);
}  // namespace kelvo_gscl

GSCL_EXPORT bool operator==(const ha_gs_provider_t& a, const ha_gs_provider_t& b);

namespace kelvo_gscl_V1 {
class GSClient;
GSCL_EXPORT GSString getTraceIdStr(const GSClient* c);
}  // namespace kelvo_gscl_V1
