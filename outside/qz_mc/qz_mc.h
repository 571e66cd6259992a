// Resource monitoring client stand-in (libqz_mc.so): the client API's
// function table of 51 slots that libmcjava calls, its response records,
// and an in-process model behind it: sessions, a store of resources that
// tests fill, event registrations whose events tests queue and dispatch
// delivers on the calling thread, command groups, recorded calls and
// scripted failures.
//
// Handles of sessions, command groups and registrations are identifiers
// the stand-in issues, not addresses. Responses and events are owned by the
// caller and released whole through mc_free_response_1 (slot 5).
#ifndef QZ_MC_H
#define QZ_MC_H

#include <stdint.h>

#include "qz_cu.h"
#include "qz_cu_api.h"

#define QZ_MC_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t mc_sess_hndl_t;
typedef uint32_t mc_cmdgrp_hndl_t;
typedef int32_t mc_reg_id_t;

// Return codes.
enum {
  MC_OK = 0,
  MC_EINVAL = 1,         // bad argument
  MC_ESESSION = 2,       // no such session
  MC_ENOTSUPPORTED = 3,  // a slot the stand-in does not serve
  MC_ENOEVENT = 4        // dispatch found nothing to deliver
};

// Argument types of an error record.
enum { MC_ARG_INT = 0, MC_ARG_LONG = 1, MC_ARG_LONG_LONG = 2, MC_ARG_DOUBLE = 3, MC_ARG_TEXT = 5, MC_ARG_PTR = 6 };

typedef struct mc_error_arg {
  int32_t mc_arg_type;
  union {
    int32_t mc_int;
    long mc_long;
    long long mc_long_long;
    double mc_double;
    char* mc_text;
    void* mc_ptr;
  } mc_arg_value;
} mc_error_arg_t;

typedef struct mc_errnum {
  int32_t mc_errnum;
  char* mc_qvdr_id;
  char* mc_error_msg;
  mc_error_arg_t* mc_args;
  uint32_t mc_arg_count;
} mc_errnum_t;

// Data types of attribute values.
enum {
  CT_NONE = 1,
  CT_INT32 = 2,
  CT_UINT32 = 3,
  CT_INT64 = 4,
  CT_UINT64 = 5,
  CT_FLOAT32 = 6,
  CT_FLOAT64 = 7,
  CT_CHAR_PTR = 8,
  CT_BINARY_PTR = 9,
  CT_RSRC_HANDLE_PTR = 10
};

typedef union ct_value {
  int32_t val_int32;
  uint32_t val_uint32;
  int64_t val_int64;
  uint64_t val_uint64;
  float val_float32;
  double val_float64;
  char* ptr_char;
  ct_resource_handle_t* ptr_rsrc_handle;
} ct_value_t;

typedef struct mc_attribute {
  char* mc_at_name;
  int32_t mc_at_dtype;
  ct_value_t mc_at_value;
} mc_attribute_t;

typedef struct mc_reg_rsp {
  mc_errnum_t mc_error;
  mc_reg_id_t mc_reg_id;
} mc_reg_rsp_t;

typedef struct mc_unreg_rsp {
  mc_errnum_t mc_error;
  mc_reg_id_t mc_reg_id;
} mc_unreg_rsp_t;

typedef struct mc_query_event_rsp {
  mc_errnum_t mc_error;
  mc_reg_id_t mc_reg_id;
  int32_t mc_events_pending;
} mc_query_event_rsp_t;

typedef struct mc_enumerate_rsp {
  mc_errnum_t mc_error;
  char* mc_class_name;
  ct_resource_handle_t* mc_rsrc_hndls;
  uint32_t mc_count;
} mc_enumerate_rsp_t;

typedef struct mc_query_rsp {
  mc_errnum_t mc_error;
  ct_resource_handle_t mc_rsrc_hndl;
  mc_attribute_t* mc_attrs;
  uint32_t mc_attr_count;
} mc_query_rsp_t;

typedef struct mc_class_name_rsp {
  mc_errnum_t mc_error;
  char* mc_class_name;
} mc_class_name_rsp_t;

typedef struct mc_rsrc_hndl_rsp {
  mc_errnum_t mc_error;
  ct_resource_handle_t mc_rsrc_hndl;
} mc_rsrc_hndl_rsp_t;

typedef struct mc_event {
  mc_errnum_t mc_error;
  uint32_t mc_event_flags;
  mc_reg_id_t mc_reg_id;
  int64_t mc_timestamp;
  ct_resource_handle_t mc_rsrc_hndl;
  mc_attribute_t* mc_attrs;
  uint32_t mc_attr_count;
  char* mc_node_name;
} mc_event_t;

typedef struct mc_contact {
  int32_t mc_type;  // 0 IP (port and host), 1 local, 2 other
  int32_t mc_port;
  char* mc_host;
} mc_contact_t;

typedef void mc_event_cb_t(mc_sess_hndl_t session, const mc_event_t* event, void* arg);
typedef void mc_cmdgrp_cb_t(mc_cmdgrp_hndl_t group, void* arg, int32_t rc);

// Slots of the table.
enum {
  MC_SLOT_CANCEL_CMDGRP = 0,
  MC_SLOT_DISPATCH = 1,
  MC_SLOT_END_SESSION = 2,
  MC_SLOT_ENUMERATE_RESOURCES = 3,
  MC_SLOT_FREE_DESCRIPTOR = 4,
  MC_SLOT_FREE_RESPONSE = 5,
  MC_SLOT_GET_DESCRIPTOR = 6,
  MC_SLOT_QUERY_D_HANDLE = 20,
  MC_SLOT_QUERY_D_SELECT = 21,
  MC_SLOT_QUERY_EVENT = 22,
  MC_SLOT_QUERY_P_HANDLE = 23,
  MC_SLOT_QUERY_P_SELECT = 24,
  MC_SLOT_REFRESH_CONFIG = 25,
  MC_SLOT_UNREG_EVENT = 26,
  MC_SLOT_REG_EVENT_SELECT = 29,
  MC_SLOT_SEND_CMDGRP = 30,
  MC_SLOT_SEND_CMDGRP_WAIT = 31,
  MC_SLOT_SESSION_STATUS = 32,
  MC_SLOT_START_CMDGRP = 34,
  MC_SLOT_START_SESSION = 35,
  MC_SLOT_VALIDATE_RSRC_HANDLE = 37,
  MC_API_TB_SLOTS = 51
};

typedef void (*mc_api_fn)(void);
typedef struct mc_api_tb {
  mc_api_fn slot[MC_API_TB_SLOTS];
} mc_api_tb;

QZ_MC_EXPORT int mc_cancel_cmdgrp_1(mc_cmdgrp_hndl_t* group);
QZ_MC_EXPORT int mc_dispatch_1(mc_sess_hndl_t session, int32_t flags);
QZ_MC_EXPORT int mc_end_session_1(mc_sess_hndl_t session);
QZ_MC_EXPORT int mc_enumerate_resources_bp_1(mc_sess_hndl_t session, mc_enumerate_rsp_t** rsp, uint32_t* count,
                                             const char* className, const char* select);
QZ_MC_EXPORT int mc_free_descriptor_1(mc_sess_hndl_t session, int32_t fd);
QZ_MC_EXPORT void mc_free_response_1(void* rsp);
QZ_MC_EXPORT int mc_get_descriptor_1(mc_sess_hndl_t session, int32_t* fd);
// Persistent (p) and dynamic (d) attributes; names null or none for all.
QZ_MC_EXPORT int mc_query_p_handle_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, ct_resource_handle_t handle,
                                        const char** names, uint32_t nameCount);
QZ_MC_EXPORT int mc_query_d_handle_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, ct_resource_handle_t handle,
                                        const char** names, uint32_t nameCount);
QZ_MC_EXPORT int mc_query_p_select_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, uint32_t* count,
                                        const char* className, const char* select, const char** names,
                                        uint32_t nameCount);
QZ_MC_EXPORT int mc_query_d_select_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, uint32_t* count,
                                        const char* className, const char* select, const char** names,
                                        uint32_t nameCount);
QZ_MC_EXPORT int mc_query_event_bp_1(mc_sess_hndl_t session, mc_query_event_rsp_t** rsp, mc_reg_id_t id);
QZ_MC_EXPORT int mc_unreg_event_bp_1(mc_sess_hndl_t session, mc_unreg_rsp_t** rsp, mc_reg_id_t id);
QZ_MC_EXPORT int mc_reg_event_select_bp_1(mc_sess_hndl_t session, mc_reg_rsp_t** rsp, int32_t flags,
                                          const char* className, const char* select, const char** names,
                                          uint32_t nameCount, const char* expression, const char* rearm,
                                          int32_t options, mc_event_cb_t* callback, void* arg);
// One response per resource class of the store named by className (all
// classes for null): the classes whose configuration was refreshed.
QZ_MC_EXPORT int mc_refresh_config_bp_1(mc_sess_hndl_t session, mc_class_name_rsp_t** rsp, uint32_t* count,
                                        const char* className);
// One response per handle; a handle the store lacks gets error number 1.
QZ_MC_EXPORT int mc_validate_rsrc_hndl_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, uint32_t* count,
                                            const ct_resource_handle_t* handles, uint32_t handleCount);
QZ_MC_EXPORT int mc_send_cmdgrp_1(mc_cmdgrp_hndl_t group, mc_cmdgrp_cb_t* callback, void* arg);
QZ_MC_EXPORT int mc_send_cmdgrp_wait_1(mc_cmdgrp_hndl_t group);
QZ_MC_EXPORT int mc_session_status_1(mc_sess_hndl_t session, int32_t* status);
QZ_MC_EXPORT int mc_start_cmdgrp_1(mc_sess_hndl_t session, int32_t options, mc_cmdgrp_hndl_t* group);
QZ_MC_EXPORT int mc_start_session_1(const mc_contact_t* contacts, uint32_t count, int32_t options,
                                    mc_sess_hndl_t* session);

// The process's table (made on the first call, never freed), and the option
// text "-D<name>=<address>" in the caller's 64-character buffer, or null.
QZ_MC_EXPORT mc_api_tb* getMCFunctionTablePtr(void);
QZ_MC_EXPORT char* getMCFunctionTablePtrOption(const char* name, char* buffer);

// Hooks for tests.
// Clears resources, registrations, queued events, sessions and records.
QZ_MC_EXPORT void mc_test_reset(void);
// Calls of a slot since the last reset.
QZ_MC_EXPORT unsigned mc_test_calls(int slot);
// Responses and events handed out and not yet freed.
QZ_MC_EXPORT long mc_test_live_responses(void);
// The contact points and options of the last session started, as text
// ("type:port:host,..." and the options).
QZ_MC_EXPORT const char* mc_test_last_contacts(void);
// A resource of the store, with a persistent "Name" and a dynamic "OpState".
QZ_MC_EXPORT void mc_test_add_resource(const char* className, ct_resource_handle_t handle, const char* name,
                                       int32_t opState);
// The next call of the slot fails with rc, the calling thread's cluster
// error then carrying rc and the text.
QZ_MC_EXPORT void mc_test_fail_next(int slot, int rc, const char* text);
// The error record of the next response: number, message and one argument
// of type MC_ARG_LONG_LONG.
QZ_MC_EXPORT void mc_test_next_response_error(int32_t errnum, const char* message, long long argument);
// Queues an event of the registration (the resource's OpState) for the
// next dispatch of its session; false for an unknown registration.
QZ_MC_EXPORT int mc_test_queue_event(mc_reg_id_t id, ct_resource_handle_t handle, int32_t opState);

#ifdef __cplusplus
}
#endif

#endif
