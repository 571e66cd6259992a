// Notifications the library sends to the RMC daemon: on the RM's behalf
// through the notification slots of its method tables, and on its own (the
// announcement, the shared-memory segment, the RM being idle). Each routine
// checks what it is given, builds one packet and hands it to a session;
// a check that fails sends nothing. A notification about an object that no
// session binds is dropped (0), except a message to other nodes.
#pragma once

#include <stdint.h>

#include "rm_api.h"
#include "rmi_error.h"

struct rmi_session;

// Slots of the class and resource tables (token: a class or resource).
int rmi_NotifyPersistentAttrsModified(rm_object_handle_t h, rm_lib_token_t token, const rm_attribute_value_t* pValues,
                                      uint32_t count, rmi_error_context_t* pCtx);
int rmi_NotifyDynamicAttrsModified(rm_object_handle_t h, rm_lib_token_t token, const rm_attribute_value_t* pValues,
                                   uint32_t count, rmi_error_context_t* pCtx);
// Class slots (token: a class).
int rmi_NotifyMatchSetsChanged(rm_object_handle_t h, rm_lib_token_t token, const qz_resource_handle_t* pHandle,
                               const rm_match_set_change_t* pChanges, uint32_t count, rmi_error_context_t* pCtx);
int rmi_NotifyResourcesUndefined(rm_object_handle_t h, rm_lib_token_t token, qz_resource_handle_t* const* ppHandles,
                                 uint32_t count, rmi_error_context_t* pCtx);
int rmi_NotifyResourceMoved(rm_object_handle_t h, rm_lib_token_t token, const qz_resource_handle_t* pHandle,
                            uint64_t nodeId, rmi_error_context_t* pCtx);
int rmi_NotifyNewCoordinator(rm_object_handle_t h, rm_lib_token_t token, rmi_error_context_t* pCtx);
// A message of a class to other nodes; 2610-916 when no session binds the class.
int rmi_SendMessage(rm_object_handle_t h, rm_lib_token_t token, uint32_t word, const uint64_t* pNodeIds,
                    uint32_t count, const void* pData, uint32_t length, rmi_error_context_t* pCtx);
// A message of the RM to the daemon (token: the RM); 2610-916 while not connected.
int rmi_SendRMCMessage(rm_object_handle_t h, rm_lib_token_t token, int32_t a, int32_t b, const void* pData,
                       uint32_t length, rmi_error_context_t* pCtx);

// The RM's announcement on a connection of its own to the daemon's socket
// at pPath. No daemon listening is no error; the result is 0 once the
// connection was made, whatever the write did. A daemon that does not take
// the connection within rmi_announce_connect_msec (one second by default;
// tests shorten it) fails the call with 2610-917 naming "connect".
int rmi_send_rmgr_id_notification(const char* pPath, rmi_error_context_t* pCtx);
extern unsigned rmi_announce_connect_msec;
// How an announcement's connect ended.
enum rmi_announce_outcome_t {
  RMI_ANNOUNCE_CONNECTED,  // the daemon took the connection (the message went out)
  RMI_ANNOUNCE_TIMED_OUT,  // a daemon was there but did not take it in time
  RMI_ANNOUNCE_FAILED,     // nobody listening, no socket, or any other failure
};
// The same, waiting at most msec milliseconds for the daemon to take the
// connection (0: one attempt); *pOutcome (may be null) tells how it ended.
int rmi_announce_rm(const char* pPath, unsigned msec, rmi_announce_outcome_t* pOutcome,
                    rmi_error_context_t* pCtx);
// The attached segment's id (-1 when none) to the session.
int rmi_send_shmseg_id_notification(struct rmi_session* pSession, rmi_error_context_t* pCtx);
void rmi_send_shmseg_exhausted_notification(rmi_error_context_t* pCtx);
void rmi_send_RM_idle_notification(rmi_error_context_t* pCtx);
