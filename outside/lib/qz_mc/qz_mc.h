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
#pragma once

#include <stdint.h>

#include "qz_cu.h"
#include "qz_cu_api.h"

#define QZ_MC_EXPORT __attribute__((visibility("default")))

// The records are public types: templates over them (the access client's
// response classes) keep default visibility in libraries built with hidden
// visibility.
#pragma GCC visibility push(default)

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
  CT_RSRC_HANDLE_PTR = 10,
  CT_SD_PTR = 11,
  CT_SBS_PTR = 12,
  CT_INT32_ARRAY = 13,
  CT_UINT32_ARRAY = 14,
  CT_INT64_ARRAY = 15,
  CT_UINT64_ARRAY = 16,
  CT_FLOAT32_ARRAY = 17,
  CT_FLOAT64_ARRAY = 18,
  CT_CHAR_PTR_ARRAY = 19,
  CT_BINARY_PTR_ARRAY = 20,
  CT_RSRC_HANDLE_PTR_ARRAY = 21,
  CT_SD_PTR_ARRAY = 22
};

typedef struct ct_binary {
  uint32_t length;
  unsigned char* data;
} ct_binary_t;

struct ct_structured_data;
struct ct_sbs;
struct ct_array;

typedef union ct_value {
  int32_t val_int32;
  uint32_t val_uint32;
  int64_t val_int64;
  uint64_t val_uint64;
  float val_float32;
  double val_float64;
  char* ptr_char;
  ct_binary_t* ptr_binary;
  ct_resource_handle_t* ptr_rsrc_handle;
  struct ct_structured_data* ptr_sd;
  struct ct_sbs* ptr_sbs;
  struct ct_array* ptr_array;
} ct_value_t;

// Structured data: typed elements in order.
typedef struct ct_sd_element {
  int32_t data_type;
  ct_value_t value;
} ct_sd_element_t;

typedef struct ct_structured_data {
  uint32_t element_count;
  ct_sd_element_t* elements;
} ct_structured_data_t;

// A structured byte string: fields of bytes, each with its data type and
// serial number.
typedef struct ct_sbs_field {
  int32_t data_type;
  int32_t serial_number;
  uint32_t length;
  unsigned char* data;
} ct_sbs_field_t;

typedef struct ct_sbs {
  uint32_t field_count;
  uint32_t total_length;  // of every field's bytes
  ct_sbs_field_t* fields;
} ct_sbs_t;

// An array value (types 13 to 22): elements of the array's element type
// (ct_value_t members val_int32 ... ptr_sd).
typedef struct ct_array {
  uint32_t element_count;
  ct_value_t* elements;
} ct_array_t;

// 24 bytes: the name, its id, the data type, 4 bytes of alignment and the
// value slot.
typedef struct mc_attribute {
  char* mc_at_name;
  int32_t mc_at_id;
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

typedef struct mc_error_attr {
  mc_errnum_t mc_error;
  char* mc_at_name;
} mc_error_attr_t;

typedef struct mc_set_rsp {
  mc_errnum_t mc_error;
  ct_resource_handle_t mc_rsrc_hndl;
  mc_error_attr_t* mc_err_attrs;
  uint32_t mc_err_attr_count;
} mc_set_rsp_t;

typedef struct mc_class_query_rsp {
  mc_errnum_t mc_error;
  char* mc_class_name;
  char* mc_node_name;
  mc_attribute_t* mc_attrs;
  uint32_t mc_attr_count;
} mc_class_query_rsp_t;

// Definitions of a resource class and of its parts.
typedef struct mc_rsrc_mgr {
  char* mc_mgr_name;
  int32_t mc_first_key;
  int32_t mc_second_key;
} mc_rsrc_mgr_t;

typedef struct mc_qdef_rsrc_class_rsp {
  mc_errnum_t mc_error;
  int32_t mc_class_id;
  char* mc_class_name;
  int16_t mc_class_version;
  char* mc_display_name;
  char* mc_description;
  char* mc_locator;
  int32_t mc_class_properties;
  int32_t mc_display_properties;
  int32_t mc_p_attr_count;
  int32_t mc_d_attr_count;
  int32_t mc_action_count;
  int32_t mc_error_inject_count;
  int32_t mc_rsrc_mgr_count;
  mc_rsrc_mgr_t* mc_rsrc_mgrs;
} mc_qdef_rsrc_class_rsp_t;

typedef struct mc_qdef_p_attr_rsp {
  mc_errnum_t mc_error;
  int32_t mc_at_id;
  char* mc_at_name;
  char* mc_display_name;
  char* mc_group_name;
  char* mc_description;
  int32_t mc_properties;
  int32_t mc_at_dtype;
  int32_t mc_group_id;
  ct_value_t mc_default_value;  // of mc_at_dtype
  int32_t* mc_varieties;
  uint32_t mc_variety_count;
} mc_qdef_p_attr_rsp_t;

typedef struct mc_qdef_d_attr_rsp {
  mc_errnum_t mc_error;
  int32_t mc_at_id;
  char* mc_at_name;
  char* mc_display_name;
  char* mc_group_name;
  char* mc_description;
  int32_t mc_properties;
  int32_t mc_at_dtype;
  int32_t mc_variable_type;
  int32_t mc_group_id;
  int32_t* mc_varieties;
  uint32_t mc_variety_count;
  ct_value_t mc_init_value;  // the three of mc_at_dtype
  ct_value_t mc_min_value;
  ct_value_t mc_max_value;
  char* mc_expression;
  char* mc_rearm_expression;
} mc_qdef_d_attr_rsp_t;

typedef struct mc_sbs_field_def {
  char* mc_field_name;
  char* mc_display_name;
  char* mc_description;
  int32_t mc_field_dtype;
  ct_value_t mc_default_value;  // both of mc_field_dtype
  ct_value_t mc_max_value;
  int8_t mc_properties;
} mc_sbs_field_def_t;

typedef struct mc_qdef_sbs_rsp {
  mc_errnum_t mc_error;
  mc_sbs_field_def_t* mc_fields;
  uint32_t mc_field_count;
} mc_qdef_sbs_rsp_t;

typedef struct mc_sd_element_def {
  char* mc_element_name;
  char* mc_display_name;
  char* mc_description;
  int32_t mc_element_dtype;
  int32_t mc_element_id;
} mc_sd_element_def_t;

typedef struct mc_qdef_sd_rsp {
  mc_errnum_t mc_error;
  mc_sd_element_def_t* mc_elements;
  uint32_t mc_element_count;
  int32_t mc_sd_usage;
  char* mc_at_name;
  int32_t mc_at_id;
} mc_qdef_sd_rsp_t;

typedef struct mc_valid_value {
  ct_value_t mc_value;  // both of mc_value_dtype
  ct_value_t mc_upper_value;
  char* mc_label;
  int32_t mc_options;
  int32_t mc_value_dtype;
} mc_valid_value_t;

typedef struct mc_qdef_valid_values_rsp {
  mc_errnum_t mc_error;
  mc_valid_value_t* mc_values;
  uint32_t mc_value_count;
  int32_t mc_at_dtype;
  int32_t mc_properties;
  char* mc_at_name;
  int32_t mc_at_id;
} mc_qdef_valid_values_rsp_t;

typedef struct mc_action_def {
  int32_t mc_action_id;
  char* mc_action_name;
  char* mc_display_name;
  char* mc_description;
  char* mc_confirm_prompt;
  int32_t mc_properties;
  int32_t* mc_varieties;
  uint32_t mc_variety_count;
  int32_t mc_timeout;
  int32_t mc_permissions;
} mc_action_def_t;

typedef struct mc_qdef_actions_rsp {
  mc_errnum_t mc_error;
  mc_action_def_t* mc_actions;
  uint16_t mc_action_count;
} mc_qdef_actions_rsp_t;

typedef struct mc_error_injection_def {
  int32_t mc_error_id;
  char* mc_error_name;
  char* mc_display_name;
  char* mc_description;
  int32_t mc_properties;
  int32_t* mc_varieties;
  uint32_t mc_variety_count;
  int32_t mc_permissions;
} mc_error_injection_def_t;

typedef struct mc_qdef_err_inject_rsp {
  mc_errnum_t mc_error;
  mc_error_injection_def_t* mc_errors;
  uint16_t mc_error_count;
} mc_qdef_err_inject_rsp_t;

typedef struct mc_qdef_rsrc_deps_rsp {
  mc_errnum_t mc_error;
  int16_t* mc_class_ids;  // the classes the class depends on
  uint16_t mc_class_count;
} mc_qdef_rsrc_deps_rsp_t;

typedef struct mc_define_rsrc_rsp {
  mc_errnum_t mc_error;
  char* mc_class_name;
  ct_resource_handle_t mc_rsrc_hndl;
} mc_define_rsrc_rsp_t;

typedef mc_define_rsrc_rsp_t mc_undefine_rsrc_rsp_t;

typedef struct mc_integrity_check_rsp {
  mc_errnum_t mc_error;
  char* mc_class_name;
  int32_t mc_checked;  // resources checked
  int32_t mc_repaired;
} mc_integrity_check_rsp_t;

typedef struct mc_class_set_rsp {
  mc_errnum_t mc_error;
  char* mc_class_name;
  char* mc_node_name;
  mc_error_attr_t* mc_err_attrs;
  uint32_t mc_err_attr_count;
} mc_class_set_rsp_t;

typedef struct mc_action_rsp {
  mc_errnum_t mc_error;
  ct_resource_handle_t mc_rsrc_hndl;
  ct_structured_data_t* mc_data;  // the action's results
  uint32_t mc_data_count;
} mc_action_rsp_t;

typedef struct mc_class_action_rsp {
  mc_errnum_t mc_error;
  char* mc_class_name;
  char* mc_action_name;
  ct_structured_data_t* mc_data;
  uint32_t mc_data_count;
  char* mc_node_name;
} mc_class_action_rsp_t;

// A constraint of a resource (the source) on another (the target).
typedef struct mc_constraint {
  int32_t mc_type;
  ct_resource_handle_t mc_source;
  int32_t mc_options;
  ct_resource_handle_t mc_target;
  int32_t mc_priority;
  uint32_t mc_member_count;
  ct_resource_handle_t* mc_members;
} mc_constraint_t;

typedef struct mc_constraint_rsp {
  mc_errnum_t mc_error;
  ct_resource_handle_t mc_rsrc_hndl;
  mc_constraint_t* mc_constraints;
  uint32_t mc_constraint_count;
} mc_constraint_rsp_t;

typedef struct mc_control_log_entry {
  mc_errnum_t mc_error;
  int32_t mc_operation;  // the slot of the control operation
  int64_t mc_time;
} mc_control_log_entry_t;

typedef struct mc_control_log_rsp {
  mc_errnum_t mc_error;
  ct_resource_handle_t mc_rsrc_hndl;
  mc_control_log_entry_t* mc_entries;
  uint32_t mc_entry_count;
} mc_control_log_rsp_t;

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

typedef struct mc_class_event {
  mc_errnum_t mc_error;
  uint32_t mc_event_flags;
  mc_reg_id_t mc_reg_id;
  int64_t mc_timestamp;
  char* mc_class_name;
  char* mc_node_name;
  mc_attribute_t* mc_attrs;
  uint32_t mc_attr_count;
} mc_class_event_t;

typedef struct mc_contact {
  int32_t mc_type;  // 0 IP (port and host), 1 local, 2 other
  int32_t mc_port;
  char* mc_host;
} mc_contact_t;

typedef void mc_event_cb_t(mc_sess_hndl_t session, const mc_event_t* event, void* arg);
typedef void mc_class_event_cb_t(mc_sess_hndl_t session, const mc_class_event_t* event, void* arg);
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
  MC_SLOT_CLASS_QUERY_D = 7,
  MC_SLOT_CLASS_QUERY_P = 8,
  MC_SLOT_DEFINE_RESOURCE = 9,
  MC_SLOT_DO_INTEGRITY_CHECK = 10,
  MC_SLOT_QDEF_ACTIONS = 11,
  MC_SLOT_QDEF_D_ATTRIBUTE = 12,
  MC_SLOT_QDEF_DEPENDENCIES = 13,
  MC_SLOT_QDEF_ERR_INJECT = 14,
  MC_SLOT_QDEF_P_ATTRIBUTE = 15,
  MC_SLOT_QDEF_RESOURCE_CLASS = 16,
  MC_SLOT_QDEF_SBS = 17,
  MC_SLOT_QDEF_SD = 18,
  MC_SLOT_QDEF_VALID_VALUES = 19,
  MC_SLOT_QUERY_D_HANDLE = 20,
  MC_SLOT_QUERY_D_SELECT = 21,
  MC_SLOT_QUERY_EVENT = 22,
  MC_SLOT_QUERY_P_HANDLE = 23,
  MC_SLOT_QUERY_P_SELECT = 24,
  MC_SLOT_REFRESH_CONFIG = 25,
  MC_SLOT_UNREG_EVENT = 26,
  MC_SLOT_REG_CLASS_EVENT = 27,
  MC_SLOT_REG_EVENT_HANDLE = 28,
  MC_SLOT_REG_EVENT_SELECT = 29,
  MC_SLOT_SEND_CMDGRP = 30,
  MC_SLOT_SEND_CMDGRP_WAIT = 31,
  MC_SLOT_SESSION_STATUS = 32,
  MC_SLOT_SET_SELECT = 33,
  MC_SLOT_START_CMDGRP = 34,
  MC_SLOT_START_SESSION = 35,
  MC_SLOT_VALIDATE_RSRC_HANDLE = 37,
  MC_SLOT_UNDEFINE_RESOURCE = 36,
  MC_SLOT_SET_HANDLE = 38,
  MC_SLOT_CLASS_SET = 39,
  MC_SLOT_INVOKE_ACTION = 40,
  MC_SLOT_ENUM_CONSTRAINTS = 41,
  MC_SLOT_DEFINE_CONSTRAINT = 42,
  MC_SLOT_UNDEFINE_CONSTRAINT = 43,
  MC_SLOT_ONLINE = 44,
  MC_SLOT_OFFLINE = 45,
  MC_SLOT_RESET = 46,
  MC_SLOT_CONSTRAINT_ADVISORY = 47,
  MC_SLOT_GET_CONTROL_LOG = 48,
  MC_SLOT_INJECT_ERROR = 49,
  MC_SLOT_INVOKE_CLASS_ACTION = 50,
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
// Sets persistent "Name" (a text) and dynamic "OpState" (an int32) of the
// resource; any other attribute or type comes back as an error attribute
// (error number 2), an unknown resource as the response's error number 1.
QZ_MC_EXPORT int mc_set_handle_bp_1(mc_sess_hndl_t session, mc_set_rsp_t** rsp, ct_resource_handle_t handle,
                                    const mc_attribute_t* attrs, uint32_t count);
// Events of one resource: its OpState changes.
QZ_MC_EXPORT int mc_reg_event_handle_bp_1(mc_sess_hndl_t session, mc_reg_rsp_t** rsp, int32_t flags,
                                          ct_resource_handle_t handle, const char** names, uint32_t nameCount,
                                          const char* expression, const char* rearm, int32_t options,
                                          mc_event_cb_t* callback, void* arg);
// Events of a resource class's own attributes.
QZ_MC_EXPORT int mc_reg_class_event_bp_1(mc_sess_hndl_t session, mc_reg_rsp_t** rsp, int32_t flags,
                                         const char* className, const char** names, uint32_t nameCount,
                                         const char** names2, uint32_t nameCount2, const char* expression,
                                         const char* rearm, int32_t options, mc_class_event_cb_t* callback,
                                         void* arg);
// The same for every resource of the class: one response each.
QZ_MC_EXPORT int mc_set_select_bp_1(mc_sess_hndl_t session, mc_set_rsp_t** rsp, uint32_t* count,
                                    const char* className, const char* select, const mc_attribute_t* attrs,
                                    uint32_t attrCount);
// Class attributes: persistent "ResourceCount" (an int32) and dynamic
// "Generation" (an int32) of a class of the store, one response for each
// node named in nodes (one for "node1" without nodes); a class the store
// lacks gets error number 1.
QZ_MC_EXPORT int mc_class_query_p_bp_1(mc_sess_hndl_t session, mc_class_query_rsp_t** rsp, uint32_t* count,
                                       const char* className, const char** names, uint32_t nameCount,
                                       const char** nodes, uint32_t nodeCount);
QZ_MC_EXPORT int mc_class_query_d_bp_1(mc_sess_hndl_t session, mc_class_query_rsp_t** rsp, uint32_t* count,
                                       const char* className, const char** names, uint32_t nameCount,
                                       const char** nodes, uint32_t nodeCount);
// Definitions: every class of the store has the same fixed definitions
// (class id 7, persistent "Name" and "Samples", dynamic "OpState",
// actions "Restart" and "Probe", error injection "DiskFull", valid values
// 1 and 2 of "OpState"); the options word is ignored. One response per
// definition named (all for null), in the order asked; a name the class
// lacks gets error number 1. An unknown class gives no response.
QZ_MC_EXPORT int mc_qdef_resource_class_bp_1(mc_sess_hndl_t session, mc_qdef_rsrc_class_rsp_t** rsp, uint32_t* count,
                                             int32_t options, const char* className);
QZ_MC_EXPORT int mc_qdef_p_attribute_bp_1(mc_sess_hndl_t session, mc_qdef_p_attr_rsp_t** rsp, uint32_t* count,
                                          int32_t options, const char* className, int32_t properties,
                                          const char** names, uint32_t nameCount);
QZ_MC_EXPORT int mc_qdef_d_attribute_bp_1(mc_sess_hndl_t session, mc_qdef_d_attr_rsp_t** rsp, uint32_t* count,
                                          int32_t options, const char* className, int32_t properties,
                                          const char** names, uint32_t nameCount);
QZ_MC_EXPORT int mc_qdef_sbs_bp_1(mc_sess_hndl_t session, mc_qdef_sbs_rsp_t** rsp, uint32_t* count, int32_t options,
                                  const char* className, int32_t properties, const char** names, uint32_t nameCount);
QZ_MC_EXPORT int mc_qdef_sd_bp_1(mc_sess_hndl_t session, mc_qdef_sd_rsp_t** rsp, uint32_t* count, int32_t options,
                                 const char* className, int32_t properties, const char** names, uint32_t nameCount);
QZ_MC_EXPORT int mc_qdef_valid_values_bp_1(mc_sess_hndl_t session, mc_qdef_valid_values_rsp_t** rsp, uint32_t* count,
                                           int32_t options, const char* className, int32_t properties,
                                           const char** names, uint32_t nameCount);
QZ_MC_EXPORT int mc_qdef_actions_bp_1(mc_sess_hndl_t session, mc_qdef_actions_rsp_t** rsp, uint32_t* count,
                                      int32_t options, const char* className, int32_t properties,
                                      const char** names, uint32_t nameCount);
QZ_MC_EXPORT int mc_qdef_err_inject_bp_1(mc_sess_hndl_t session, mc_qdef_err_inject_rsp_t** rsp, uint32_t* count,
                                         int32_t options, const char* className);
QZ_MC_EXPORT int mc_qdef_dependencies_bp_1(mc_sess_hndl_t session, mc_qdef_rsrc_deps_rsp_t** rsp, uint32_t* count,
                                           const char* className);
// A new resource of the class, its "Name" taken from the attributes (the
// options' first element, a text, when there is no "Name"); the handle is
// issued by the stand-in. An attribute other than a text "Name" or an int32
// "OpState" gives error number 2 and no resource.
QZ_MC_EXPORT int mc_define_resource_bp_1(mc_sess_hndl_t session, mc_define_rsrc_rsp_t** rsp, const char* className,
                                         const mc_attribute_t* attrs, uint32_t count,
                                         const ct_structured_data_t* options);
// Removes the resource; an unknown one gets error number 1.
QZ_MC_EXPORT int mc_undefine_resource_bp_1(mc_sess_hndl_t session, mc_undefine_rsrc_rsp_t** rsp,
                                           ct_resource_handle_t handle, const ct_structured_data_t* options);
// One response per class of the store (or the class named): its resources
// counted as checked, none repaired; mode 1 repairs: the resources whose
// OpState is negative get 0 and count as repaired.
QZ_MC_EXPORT int mc_do_integrity_check_bp_1(mc_sess_hndl_t session, mc_integrity_check_rsp_t** rsp, uint32_t* count,
                                            int32_t mode, int32_t options, const char* className);
// Sets dynamic "Generation" (an int32) of a class of the store, one response
// per node named (one for "node1" without nodes); anything else is an error
// attribute (error number 2).
QZ_MC_EXPORT int mc_class_set_bp_1(mc_sess_hndl_t session, mc_class_set_rsp_t** rsp, uint32_t* count,
                                   const char* className, const char** nodes, uint32_t nodeCount,
                                   const mc_attribute_t* attrs, uint32_t attrCount);
// Actions: "Restart" brings the resource online (OpState 1), "Probe"
// changes nothing; each answers one response whose results are a copy of
// the input (an empty structured data for none) and the action's name with
// the resource's OpState. Another action, or an unknown resource, gets
// error number 1 and no result.
QZ_MC_EXPORT int mc_invoke_action_bp_1(mc_sess_hndl_t session, mc_action_rsp_t** rsp, uint32_t* count,
                                       ct_resource_handle_t handle, const char* action,
                                       const ct_structured_data_t* input);
// One response per node named (one for "node1" without nodes), each with a
// copy of the input as its result; an unknown class gets error number 1.
QZ_MC_EXPORT int mc_invoke_class_action_bp_1(mc_sess_hndl_t session, mc_class_action_rsp_t** rsp, uint32_t* count,
                                             const char* className, const char* action, const char** nodes,
                                             uint32_t nodeCount, int32_t options, const ct_structured_data_t* input);
// The constraints whose source is the resource, in the order defined.
QZ_MC_EXPORT int mc_enum_constraints_bp_1(mc_sess_hndl_t session, mc_constraint_rsp_t** rsp,
                                          ct_resource_handle_t handle);
// Defines a constraint of the resource (its source is the resource);
// undefining removes the one of the same type and target (error number 1
// when there is none).
QZ_MC_EXPORT int mc_define_constraint_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp,
                                           ct_resource_handle_t handle, const mc_constraint_t* constraint);
QZ_MC_EXPORT int mc_undefine_constraint_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp,
                                             ct_resource_handle_t handle, const mc_constraint_t* constraint);
// Control operations: online sets OpState 1, offline and reset 2; each one
// that finds its resource is added to the resource's control log, and an
// unknown resource gets error number 1.
QZ_MC_EXPORT int mc_online_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, ct_resource_handle_t handle,
                                const char** nodes, uint32_t nodeCount, const ct_structured_data_t* options);
QZ_MC_EXPORT int mc_offline_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, int32_t flags,
                                 ct_resource_handle_t handle, const ct_structured_data_t* options);
QZ_MC_EXPORT int mc_reset_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, ct_resource_handle_t handle,
                               const ct_structured_data_t* options);
// Keeps the advice text (mc_test_last_advisory) and logs the operation.
QZ_MC_EXPORT int mc_constraint_advisory_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp,
                                             ct_resource_handle_t handle, const char* advice);
QZ_MC_EXPORT int mc_get_control_log_bp_1(mc_sess_hndl_t session, mc_control_log_rsp_t** rsp,
                                         ct_resource_handle_t handle);
// "DiskFull" sets OpState -1 (and is logged); another name gets error
// number 1.
QZ_MC_EXPORT int mc_inject_error_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, ct_resource_handle_t handle,
                                      const char* name, const ct_structured_data_t* options);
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
// Clears resources, registrations, queued events, sessions and records; the
// access client face's identifiers start again (sessions 0x10001, groups
// 0x20001, registrations 0x30001).
QZ_MC_EXPORT void mc_test_reset(void);
// Calls of a slot since the last reset.
QZ_MC_EXPORT unsigned mc_test_calls(int slot);
// Calls of mc_free_response_1 with this address since the last reset,
// whoever allocated it.
QZ_MC_EXPORT unsigned mc_test_frees(const void* rsp);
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

// Queues a class event (its "Generation" attribute) for a class event
// registration; false for an unknown one.
QZ_MC_EXPORT int mc_test_queue_class_event(mc_reg_id_t id, int32_t generation);

// While held, dispatch of the session waits inside slot 1 until released;
// mc_test_held_dispatchers counts the calls waiting.
// The dynamic "Generation" of a class (0 until set).
QZ_MC_EXPORT int32_t mc_test_class_generation(const char* className);
// The number of resources of a class in the store.
QZ_MC_EXPORT unsigned mc_test_resource_count(const char* className);

// The text of the last constraint advisory.
QZ_MC_EXPORT const char* mc_test_last_advisory(void);

QZ_MC_EXPORT void mc_test_hold_dispatch(mc_sess_hndl_t session);
QZ_MC_EXPORT unsigned mc_test_held_dispatchers(void);
QZ_MC_EXPORT void mc_test_release_dispatch(void);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
