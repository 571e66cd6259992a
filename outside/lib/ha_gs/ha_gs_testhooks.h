/* Test hooks of the group services stand-in (exported beside the 24
 * routines): choose the in-process transport, set limits, versions and
 * failures, inject announcements and delayed errors, read the call record. */
#pragma once

#include <stddef.h>

#include "ha_gs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* on != 0: the next ha_gs_setup runs over a private in-process transport
 * with this node number instead of Corosync. */
HA_GS_EXPORT void gsx_use_inprocess(int on, unsigned int node);
/* In-process only: sets the host list that "HostMembership" reports. */
HA_GS_EXPORT void gsx_set_hosts(const unsigned int* nodes, int count);
/* The next count calls of the routine (by name, "ha_gs_join") return rc
 * without effect; count < 0: every call; count 0 clears. */
HA_GS_EXPORT void gsx_set_failure(const char* routine, ha_gs_rc_t rc, int count);
HA_GS_EXPORT void gsx_set_limits(const ha_gs_limits* limits);
HA_GS_EXPORT void gsx_set_versions(const ha_gs_kelvo_version_t* active, const ha_gs_kelvo_version_t* installed);
/* Queue a notification for a client of this process; 0 when unknown. */
HA_GS_EXPORT int gsx_inject_announcement(ha_gs_token_t provider, int summary_code);
HA_GS_EXPORT int gsx_inject_delayed_error(ha_gs_token_t token, ha_gs_request_t protocol, ha_gs_rc_t rc);
/* Ends the phases whose time limit has passed (the Corosync transport does
 * this on its own every 100 ms). */
HA_GS_EXPORT void gsx_tick(void);
/* Calls of one routine so far; the latest 4096 calls as lines "name" or
 * "name token" ("ha_gs_setup count") into buf (NUL-terminated, cut to len), returning the length
 * the whole text needs. */
HA_GS_EXPORT int gsx_call_count(const char* routine);
HA_GS_EXPORT size_t gsx_call_log(char* buf, size_t len);
/* Clears calls, failures, limits and versions to their defaults. */
HA_GS_EXPORT void gsx_reset(void);

#ifdef __cplusplus
}
#endif
