// The resource monitoring client as the access client (libqz_rmac) sees
// it: the versioned names of the response records, the dispatch and
// command-group options, and the callback signature of each operation's
// stub. The records themselves are those of qz_mc.h; a stub receives the
// session handle the operation was sent on, its response record (which it
// then owns and releases with mc_free_response_1) and the cookie.
#pragma once

#include "qz_mc.h"
#include "qz_cu_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef mc_reg_id_t mc_registration_id_t;

typedef mc_event_t mc_event_2_t;
typedef mc_class_event_t mc_class_event_1_t;
typedef mc_qdef_p_attr_rsp_t mc_qdef_pattr_rsp_t;
typedef mc_qdef_d_attr_rsp_t mc_qdef_dattr_rsp_t;
typedef mc_qdef_valid_values_rsp_t mc_qdef_valid_vals_rsp_t;
typedef mc_class_query_rsp_t mc_class_query_rsp_1_t;
typedef mc_class_action_rsp_t mc_class_action_rsp_2_t;
typedef mc_class_set_rsp_t mc_class_set_rsp_1_t;

enum { MC_DISPATCH_OPTS_WAIT = 0, MC_DISPATCH_OPTS_ASSIGN = 1 };
enum {
  MC_CMD_GRP_OPTS_NONE = 0,
  MC_CMD_GRP_OPTS_ORDERED = 1,
  MC_CMD_GRP_OPTS_NO_INTERLEAVE = 2,
  MC_CMD_GRP_OPTS_STOP_ON_ERROR = 4
};

// A response stub of one operation; R is its response record.
#define MC_RMAC_CB(name, R) typedef void name(mc_sess_hndl_t session, R* response, void* cookie)
MC_RMAC_CB(mc_event_2_cb_t, mc_event_2_t);
MC_RMAC_CB(mc_class_event_1_cb_t, mc_class_event_1_t);
MC_RMAC_CB(mc_reg_cb_t, mc_reg_rsp_t);
MC_RMAC_CB(mc_unreg_cb_t, mc_unreg_rsp_t);
MC_RMAC_CB(mc_qdef_rsrc_class_cb_t, mc_qdef_rsrc_class_rsp_t);
MC_RMAC_CB(mc_qdef_pattr_cb_t, mc_qdef_pattr_rsp_t);
MC_RMAC_CB(mc_qdef_dattr_cb_t, mc_qdef_dattr_rsp_t);
MC_RMAC_CB(mc_qdef_sd_cb_t, mc_qdef_sd_rsp_t);
MC_RMAC_CB(mc_qdef_valid_vals_cb_t, mc_qdef_valid_vals_rsp_t);
MC_RMAC_CB(mc_qdef_actions_cb_t, mc_qdef_actions_rsp_t);
MC_RMAC_CB(mc_enumerate_cb_t, mc_enumerate_rsp_t);
MC_RMAC_CB(mc_query_cb_t, mc_query_rsp_t);
MC_RMAC_CB(mc_class_query_1_cb_t, mc_class_query_rsp_1_t);
MC_RMAC_CB(mc_define_rsrc_cb_t, mc_define_rsrc_rsp_t);
MC_RMAC_CB(mc_undefine_rsrc_cb_t, mc_undefine_rsrc_rsp_t);
MC_RMAC_CB(mc_class_action_2_cb_t, mc_class_action_rsp_2_t);
MC_RMAC_CB(mc_action_cb_t, mc_action_rsp_t);
MC_RMAC_CB(mc_rsrc_hndl_cb_t, mc_rsrc_hndl_rsp_t);
MC_RMAC_CB(mc_class_name_cb_t, mc_class_name_rsp_t);
MC_RMAC_CB(mc_set_cb_t, mc_set_rsp_t);
MC_RMAC_CB(mc_class_set_1_cb_t, mc_class_set_rsp_1_t);
#undef MC_RMAC_CB
typedef void mc_completion_cb_t(mc_sess_hndl_t session, int errorCode, void* cookie);

// Codes of the access client face beyond those of qz_mc.h.
enum { MC_ENOGROUP = 5 };  // no such command group, or one already sent

// Event flags: the resource is new, the resource was undefined, and an
// event that the immediate evaluation of a registration raised.
enum { MC_EVENT_IMMED_EVAL = 0x1, MC_EVENT_UNASSIGN_UNDEF = 64, MC_EVENT_ASSIGN_NEW_RESOURCE = 2048 };

enum {
  MC_REG_OPTS_NONE = 0,
  MC_REG_OPTS_NO_REG = 1,
  MC_REG_OPTS_IMMED_EVAL = 2,
  MC_REG_OPTS_REARM_EVENT = 4,
  MC_REG_OPTS_KEEP_REG = 8,
  MC_REG_OPTS_NO_TOGGLE = 16
};

// A contact point of a session: type QZ_CONTACT_IP (0), then the IP
// contact point, port and host name.
enum { QZ_CONTACT_IP = 0 };
typedef struct qz_contact {
  int32_t qz_contact_type;
  int32_t qz_port;
  char* qz_host;
} qz_contact_t;

// Operation numbers of the access client face, for mc_test_calls and
// mc_test_fail_next; the four forms of an operation share its number.
enum {
  MC_OP_TIMED_START_SESSION = 100,
  MC_OP_START_CMD_GRP,
  MC_OP_SEND_CMD_GRP,
  MC_OP_SEND_CMD_GRP_WAIT,
  MC_OP_CANCEL_CMD_GRP,
  MC_OP_REG_EVENT_SELECT,
  MC_OP_REG_EVENT_HANDLE,
  MC_OP_REG_CLASS_EVENT,
  MC_OP_UNREG_EVENT,
  MC_OP_QDEF_RESOURCE_CLASS,
  MC_OP_QDEF_P_ATTRIBUTE,
  MC_OP_QDEF_D_ATTRIBUTE,
  MC_OP_QDEF_SD,
  MC_OP_QDEF_VALID_VALUES,
  MC_OP_QDEF_ACTIONS,
  MC_OP_ENUMERATE_RESOURCES,
  MC_OP_QUERY_P_HANDLE,
  MC_OP_QUERY_P_SELECT,
  MC_OP_QUERY_D_HANDLE,
  MC_OP_QUERY_D_SELECT,
  MC_OP_CLASS_QUERY_P,
  MC_OP_CLASS_QUERY_D,
  MC_OP_DEFINE_RESOURCE,
  MC_OP_UNDEFINE_RESOURCE,
  MC_OP_INVOKE_CLASS_ACTION,
  MC_OP_INVOKE_ACTION,
  MC_OP_ONLINE,
  MC_OP_OFFLINE,
  MC_OP_RESET,
  MC_OP_VALIDATE_RSRC_HNDL,
  MC_OP_REFRESH_CONFIG,
  MC_OP_SET_HANDLE,
  MC_OP_SET_SELECT,
  MC_OP_CLASS_SET
};

// Sessions and command groups of the access client. A session's descriptor
// is the read end of a pipe that is readable while callbacks are pending.
// Dispatch with MC_DISPATCH_OPTS_WAIT runs what is pending and returns 0;
// with MC_DISPATCH_OPTS_ASSIGN it runs callbacks as they come until the
// session ends (4) or is lost (MC_ESESSION).
QZ_MC_EXPORT int mc_timed_start_session_2(const qz_contact_t* contacts, uint32_t count, int32_t options,
                                          uint32_t startTimeout, uint32_t cmdTimeout, mc_sess_hndl_t* session);
QZ_MC_EXPORT int mc_start_cmd_grp_1(mc_sess_hndl_t session, int32_t options, mc_cmdgrp_hndl_t* group);
// Runs the group's operations: output slots are written, callbacks queued for
// dispatch, then the completion callback. The group is gone afterwards.
QZ_MC_EXPORT int mc_send_cmd_grp_1(mc_cmdgrp_hndl_t group, mc_completion_cb_t* completion, void* cookie);
QZ_MC_EXPORT int mc_send_cmd_grp_wait_1(mc_cmdgrp_hndl_t group);
QZ_MC_EXPORT int mc_cancel_cmd_grp_1(mc_cmdgrp_hndl_t group);

// The four forms of an operation: on a session with a stub (bc) or an
// output slot (bp), added to a started group likewise (ac, ap).
#define MC_RMAC_FORMS_C(stem, n, R, CB, ...)                                                         \
  QZ_MC_EXPORT int mc_##stem##_bc_##n(mc_sess_hndl_t session, CB* stub, void* cookie, __VA_ARGS__); \
  QZ_MC_EXPORT int mc_##stem##_ac_##n(mc_cmdgrp_hndl_t group, CB* stub, void* cookie, __VA_ARGS__)
#define MC_RMAC_FORMS(stem, n, R, CB, ...)                                                        \
  MC_RMAC_FORMS_C(stem, n, R, CB, __VA_ARGS__);                                                   \
  QZ_MC_EXPORT int mc_##stem##_bp_##n(mc_sess_hndl_t session, R** rsp, __VA_ARGS__);              \
  QZ_MC_EXPORT int mc_##stem##_ap_##n(mc_cmdgrp_hndl_t group, R** rsp, __VA_ARGS__)
#define MC_RMAC_FORMS_N(stem, n, R, CB, ...)                                                       \
  MC_RMAC_FORMS_C(stem, n, R, CB, __VA_ARGS__);                                                    \
  QZ_MC_EXPORT int mc_##stem##_bp_##n(mc_sess_hndl_t session, R** rsp, uint32_t* rspCount, __VA_ARGS__); \
  QZ_MC_EXPORT int mc_##stem##_ap_##n(mc_cmdgrp_hndl_t group, R** rsp, uint32_t* rspCount, __VA_ARGS__)
// Operations whose session-response form has the name of an entry point of
// qz_mc.h: that form is qz_mc.h's own (same arguments) or, further below, an
// overload for the access client's argument types.
#define MC_RMAC_FORMS_AP(stem, n, R, CB, ...)  \
  MC_RMAC_FORMS_C(stem, n, R, CB, __VA_ARGS__); \
  QZ_MC_EXPORT int mc_##stem##_ap_##n(mc_cmdgrp_hndl_t group, R** rsp, __VA_ARGS__)
#define MC_RMAC_FORMS_APN(stem, n, R, CB, ...)  \
  MC_RMAC_FORMS_C(stem, n, R, CB, __VA_ARGS__); \
  QZ_MC_EXPORT int mc_##stem##_ap_##n(mc_cmdgrp_hndl_t group, R** rsp, uint32_t* rspCount, __VA_ARGS__)

// Registrations: events go to the event stub with its cookie in every form.
MC_RMAC_FORMS(reg_event_select, 2, mc_reg_rsp_t, mc_reg_cb_t, int32_t options, const char* className,
              const char* select, char** attrs, uint32_t attrCount, const char* expression, const char* rearm,
              mc_event_2_cb_t* eventStub, void* eventCookie);
MC_RMAC_FORMS(reg_event_handle, 2, mc_reg_rsp_t, mc_reg_cb_t, int32_t options, qz_resource_handle_t handle,
              char** attrs, uint32_t attrCount, const char* expression, const char* rearm,
              mc_event_2_cb_t* eventStub, void* eventCookie);
MC_RMAC_FORMS_AP(reg_class_event, 1, mc_reg_rsp_t, mc_reg_cb_t, int32_t options, const char* className,
                 char** attrs, uint32_t attrCount, const char* expression, const char* rearm,
                 mc_class_event_1_cb_t* eventStub, void* eventCookie);
MC_RMAC_FORMS_AP(unreg_event, 1, mc_unreg_rsp_t, mc_unreg_cb_t, mc_registration_id_t id);

// Definitions and queries.
MC_RMAC_FORMS_APN(qdef_resource_class, 1, mc_qdef_rsrc_class_rsp_t, mc_qdef_rsrc_class_cb_t, int32_t options,
                  const char* className);
MC_RMAC_FORMS_APN(qdef_p_attribute, 1, mc_qdef_pattr_rsp_t, mc_qdef_pattr_cb_t, int32_t options,
                  const char* className, int32_t classAttrs, const char** names, uint32_t count);
MC_RMAC_FORMS_APN(qdef_d_attribute, 1, mc_qdef_dattr_rsp_t, mc_qdef_dattr_cb_t, int32_t options,
                  const char* className, int32_t classAttrs, const char** names, uint32_t count);
MC_RMAC_FORMS_APN(qdef_sd, 1, mc_qdef_sd_rsp_t, mc_qdef_sd_cb_t, int32_t options, const char* className,
                  int32_t usage, const char** names, uint32_t count);
MC_RMAC_FORMS_APN(qdef_valid_values, 1, mc_qdef_valid_vals_rsp_t, mc_qdef_valid_vals_cb_t, int32_t options,
                  const char* className, int32_t usage, const char** names, uint32_t count);
MC_RMAC_FORMS_APN(qdef_actions, 1, mc_qdef_actions_rsp_t, mc_qdef_actions_cb_t, int32_t options,
                  const char* className, int32_t classActions, const char** names, uint32_t count);
MC_RMAC_FORMS_APN(enumerate_resources, 1, mc_enumerate_rsp_t, mc_enumerate_cb_t, const char* className,
                  const char* select);
MC_RMAC_FORMS_AP(query_p_handle, 1, mc_query_rsp_t, mc_query_cb_t, qz_resource_handle_t handle, char** names,
                 uint32_t count);
MC_RMAC_FORMS_AP(query_d_handle, 1, mc_query_rsp_t, mc_query_cb_t, qz_resource_handle_t handle, char** names,
                 uint32_t count);
MC_RMAC_FORMS_APN(query_p_select, 1, mc_query_rsp_t, mc_query_cb_t, const char* className, const char* select,
                  const char** names, uint32_t count);
MC_RMAC_FORMS_APN(query_d_select, 1, mc_query_rsp_t, mc_query_cb_t, const char* className, const char* select,
                  const char** names, uint32_t count);
MC_RMAC_FORMS_AP(class_query_p, 1, mc_class_query_rsp_1_t, mc_class_query_1_cb_t, const char* className,
                 char** names, uint32_t count);
MC_RMAC_FORMS_AP(class_query_d, 1, mc_class_query_rsp_1_t, mc_class_query_1_cb_t, const char* className,
                 char** names, uint32_t count);

// Changes and actions.
MC_RMAC_FORMS_AP(define_resource, 1, mc_define_rsrc_rsp_t, mc_define_rsrc_cb_t, const char* className,
                 mc_attribute_t* attrs, uint32_t count, qz_structured_data_t* options);
MC_RMAC_FORMS_AP(undefine_resource, 1, mc_undefine_rsrc_rsp_t, mc_undefine_rsrc_cb_t, qz_resource_handle_t handle,
                 qz_structured_data_t* options);
MC_RMAC_FORMS_N(invoke_class_action, 2, mc_class_action_rsp_2_t, mc_class_action_2_cb_t, const char* className,
                const char* action, char** nodes, uint32_t nodeCount, qz_structured_data_t* input);
MC_RMAC_FORMS_APN(invoke_action, 1, mc_action_rsp_t, mc_action_cb_t, qz_resource_handle_t handle,
                  const char* action, qz_structured_data_t* input);
MC_RMAC_FORMS(online, 2, mc_rsrc_hndl_rsp_t, mc_rsrc_hndl_cb_t, qz_resource_handle_t handle, char** nodes,
              uint32_t nodeCount, qz_structured_data_t* options);
MC_RMAC_FORMS(offline, 2, mc_rsrc_hndl_rsp_t, mc_rsrc_hndl_cb_t, int32_t offlineOptions,
              qz_resource_handle_t handle, qz_structured_data_t* options);
MC_RMAC_FORMS(reset, 2, mc_rsrc_hndl_rsp_t, mc_rsrc_hndl_cb_t, qz_resource_handle_t handle,
              qz_structured_data_t* options);
MC_RMAC_FORMS_APN(validate_rsrc_hndl, 1, mc_rsrc_hndl_rsp_t, mc_rsrc_hndl_cb_t, qz_resource_handle_t* handles,
                  uint32_t count);
MC_RMAC_FORMS_APN(refresh_config, 1, mc_class_name_rsp_t, mc_class_name_cb_t, const char* className);
MC_RMAC_FORMS_AP(set_handle, 1, mc_set_rsp_t, mc_set_cb_t, qz_resource_handle_t handle, mc_attribute_t* attrs,
                 uint32_t count);
MC_RMAC_FORMS_APN(set_select, 1, mc_set_rsp_t, mc_set_cb_t, const char* className, const char* select,
                  const mc_attribute_t* attrs, uint32_t count);
MC_RMAC_FORMS_AP(class_set, 1, mc_class_set_rsp_1_t, mc_class_set_1_cb_t, const char* className,
                 mc_attribute_t* attrs, uint32_t count);

#undef MC_RMAC_FORMS_C
#undef MC_RMAC_FORMS
#undef MC_RMAC_FORMS_N
#undef MC_RMAC_FORMS_AP
#undef MC_RMAC_FORMS_APN

// Hooks for tests of the access client face.
// The next `times` session starts answer rc (2 or 4, say) before one succeeds.
QZ_MC_EXPORT void mc_test_fail_starts(int rc, unsigned times);
// The daemon forgets the session: its calls answer MC_ESESSION and staying
// dispatchers return it.
QZ_MC_EXPORT void mc_test_drop_session(mc_sess_hndl_t session);
// Threads inside a staying dispatch of the session.
QZ_MC_EXPORT unsigned mc_test_staying_dispatchers(mc_sess_hndl_t session);
// The access client calls since the last reset, one line each: the entry
// point's name and its arguments in order.
QZ_MC_EXPORT const char* mc_test_rmac_calls(void);
// The array argument of the last call that took one (attributes, node
// names, handles), as passed.
QZ_MC_EXPORT const void* mc_test_rmac_last_array(void);
// The node fixture: one line per "Vantor.PeerNode" resource,
//   <key> <node number> <node id> <quorum flag> [<name> ...]
// with "-" for an unknown number or id (an empty array) and for a null
// name; '#' starts a comment. The handle follows from the key. The file
// is read again at every dispatch and by mc_test_nodes_changed; nodes that
// appeared, went or changed raise events of the registrations on the class
// ("ConfigChanged != 0"). Null clears the fixture.
QZ_MC_EXPORT void mc_test_set_node_file(const char* path);
QZ_MC_EXPORT void mc_test_nodes_changed(void);
// Raises one event with the flags on the registrations of the class for the
// node a fixture line describes (the fixture itself is left as it is);
// returns the number of registrations told.
QZ_MC_EXPORT int mc_test_raise_node_event(const char* line, uint32_t flags);
// The handle of a fixture node by key (false when there is none).
QZ_MC_EXPORT int mc_test_node_handle(const char* key, qz_resource_handle_t* handle);
// A further resource class of the definitions ("Vantor.PeerNode" and
// "Vantor.PeerDomain" are always there).
QZ_MC_EXPORT void mc_test_add_class(const char* className, int32_t classId);
// The answer of "InformCritRsrc": with a value, one QZ_UINT32 element.
QZ_MC_EXPORT void mc_test_crit_rsrc_answer(int withValue, uint32_t value);
// Resources with a dynamic "OpState" and a persistent "AggregateResource":
// sets the state of the resource of the class with the handle, adding it
// (with the aggregate's handle, null for none) when it is new. A new
// resource or a changed state raises one event on every registration with
// the expression "OpState != OpState@P" that watches it (by handle, or on
// its class with no selection or with the selection
// 'AggregateResource == "0x%x 0x%x 0x%x 0x%x 0x%x 0x%x"' of its aggregate:
// the two 16-bit halves of the header as stored, then the four id words);
// with MC_REG_OPTS_IMMED_EVAL such a registration gets one event per
// matching resource at once. Returns the registrations told (-1 for a null
// class or handle).
QZ_MC_EXPORT int mc_test_set_op_state(const char* className, const qz_resource_handle_t* handle,
                                      const qz_resource_handle_t* aggregate, int32_t opState);
// Forgets every such resource.
QZ_MC_EXPORT void mc_test_clear_op_resources(void);
// Registrations of the access client face that are live.
QZ_MC_EXPORT unsigned mc_test_rmac_registrations(void);

#ifdef __cplusplus
}

// Session-response forms of the access client whose names qz_mc.h uses for
// other argument types.
QZ_MC_EXPORT int mc_reg_class_event_bp_1(mc_sess_hndl_t session, mc_reg_rsp_t** rsp, int32_t options,
                                         const char* className, char** attrs, uint32_t attrCount,
                                         const char* expression, const char* rearm,
                                         mc_class_event_1_cb_t* eventStub, void* eventCookie);
QZ_MC_EXPORT int mc_query_p_handle_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, qz_resource_handle_t handle,
                                        char** names, uint32_t count);
QZ_MC_EXPORT int mc_query_d_handle_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, qz_resource_handle_t handle,
                                        char** names, uint32_t count);
QZ_MC_EXPORT int mc_class_query_p_bp_1(mc_sess_hndl_t session, mc_class_query_rsp_1_t** rsp, const char* className,
                                       char** names, uint32_t count);
QZ_MC_EXPORT int mc_class_query_d_bp_1(mc_sess_hndl_t session, mc_class_query_rsp_1_t** rsp, const char* className,
                                       char** names, uint32_t count);
QZ_MC_EXPORT int mc_define_resource_bp_1(mc_sess_hndl_t session, mc_define_rsrc_rsp_t** rsp, const char* className,
                                         mc_attribute_t* attrs, uint32_t count, qz_structured_data_t* options);
QZ_MC_EXPORT int mc_undefine_resource_bp_1(mc_sess_hndl_t session, mc_undefine_rsrc_rsp_t** rsp,
                                           qz_resource_handle_t handle, qz_structured_data_t* options);
QZ_MC_EXPORT int mc_invoke_action_bp_1(mc_sess_hndl_t session, mc_action_rsp_t** rsp, uint32_t* count,
                                       qz_resource_handle_t handle, const char* action, qz_structured_data_t* input);
QZ_MC_EXPORT int mc_validate_rsrc_hndl_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, uint32_t* count,
                                            qz_resource_handle_t* handles, uint32_t handleCount);
QZ_MC_EXPORT int mc_set_handle_bp_1(mc_sess_hndl_t session, mc_set_rsp_t** rsp, qz_resource_handle_t handle,
                                    mc_attribute_t* attrs, uint32_t count);
QZ_MC_EXPORT int mc_class_set_bp_1(mc_sess_hndl_t session, mc_class_set_rsp_1_t** rsp, const char* className,
                                   mc_attribute_t* attrs, uint32_t count);
#endif
