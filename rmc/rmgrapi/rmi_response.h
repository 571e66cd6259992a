// Response objects: the fifteen kinds, their initialisation for a command,
// the routines behind their slots, completion, partial sends and redirect.
// The object lives in its work item (a batch has one element a command);
// the RM borrows it until its completing call.
#pragma once

#include "rm_api.h"
#include "rmi_objects.h"
#include "rmi_work.h"

enum {
  RMI_RSP_BIND_RCCP = 1,
  RMI_RSP_BIND_RCP = 2,
  RMI_RSP_UNBIND_RCCP = 3,
  RMI_RSP_UNBIND_RCP = 4,
  RMI_RSP_ENUM = 5,
  RMI_RSP_VALIDATE = 6,
  RMI_RSP_DEFINE = 7,
  RMI_RSP_UNDEFINE = 8,
  RMI_RSP_SIMPLE = 9,
  RMI_RSP_GET_ACL = 10,
  RMI_RSP_INTEGRITY = 11,
  RMI_RSP_ATTR_VALUE = 12,
  RMI_RSP_ATTR_ID = 13,
  RMI_RSP_ACTION = 14,
  RMI_RSP_CONTROL_LOG = 15,
  RMI_RSP_KINDS = 16
};

// Words of the largest response object.
enum { RMI_RSP_OBJECT_WORDS = 8 };

// A batch element: its response object, then its own packet.
typedef struct rmi_batch_element {
  void* object[RMI_RSP_OBJECT_WORDS];
  rmi_pkt_buffers_t packet;
} rmi_batch_element_t;

// The templates, one per kind, in the library's order; data_p is null and
// every slot holds the library's entry for it.
typedef struct rmi_rspobjs {
  rm_bind_RCCP_response_t bind_rccp;
  rm_unbind_RCCP_response_t unbind_rccp;
  rm_bind_RCP_response_t bind_rcp;
  rm_unbind_RCP_response_t unbind_rcp;
  rm_simple_response_t simple;
  rm_define_resource_response_t define;
  rm_enum_resources_response_t enumerate;
  rm_get_acl_response_t get_acl;
  rm_attribute_value_response_t attr_value;
  rm_get_control_log_response_t control_log;
  rm_integrity_check_response_t integrity;
  rm_action_response_t action;
  rm_attribute_id_response_t attr_id;
  rm_undefine_resources_response_t undefine;
  rm_validate_handles_response_t validate;
} rmi_rspobjs_t;
extern const rmi_rspobjs_t rmi_default_rspobjs;
// The template of a kind and its size; null for an unknown kind.
const void* rmi_rsp_template(uint32_t kind, size_t* pSize);

// A command a reader found unreadable (a count or array past its end, a bad
// value record): marked in its header's class byte, answered with 2610-906.
enum { RMI_CMD_UNREADABLE = 0xEE };
int rmi_command_unreadable(const rmi_work_item_t* pItem);

// The response builder of each request kind (null: none).
typedef int (*rmi_response_builder_t)(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
extern const rmi_response_builder_t rmi_response_builders[RMI_REQUEST_KINDS];

int rmi_init_validate_handles_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_bind_rccp_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_unbind_rccp_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_enum_rsrcs_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_bind_rcp_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_unbind_rcp_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_define_rsrc_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_undefine_rsrcs_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_simple_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_integrity_ck_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_action_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_attribute_value_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_attribute_id_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_get_control_log_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);
int rmi_init_get_acl_rsp(rmi_work_item_t* pItem, rmi_error_context_t* pCtx);

// The item answers on its session (and has not given that up).
int rmi_item_replies(const rmi_work_item_t* pItem);
// The object lent to the RM (element index in a batch), its packet, and the
// batch elements with their count.
void* rmi_response_object(rmi_work_item_t* pItem, uint32_t index);
rmi_pkt_buffers_t* rmi_response_packet(rmi_work_item_t* pItem, uint32_t index);
rmi_batch_element_t* rmi_batch_elements(const rmi_work_item_t* pItem, uint32_t* pCount);
// Frees the element array and its packets (with the work item).
void rmi_free_response(rmi_work_item_t* pItem);
// Answers an unreadable command (every element of a batch) with 2610-906.
void rmi_answer_unreadable_command(rmi_work_item_t* pItem);

int rmi_ValidateResourceHandlesResponse(rmi_work_item_t* w, const qz_resource_handle_t* h, const cu_error_t* e,
                                        rmi_error_context_t* pCtx);
int rmi_DefineResourceResponse(rmi_work_item_t* w, uint32_t index, const qz_resource_handle_t* h,
                               const cu_error_t* e, rmi_error_context_t* pCtx);
int rmi_UndefineResourcesResponse(rmi_work_item_t* w, uint32_t index, const qz_resource_handle_t* h,
                                  const cu_error_t* e, rmi_error_context_t* pCtx);
int rmi_EnumerateResourcesResponse(rmi_work_item_t* w, const qz_resource_handle_t* h, rmi_error_context_t* pCtx);
int rmi_SimpleResponse(rmi_work_item_t* w, const cu_error_t* e, rmi_error_context_t* pCtx);
int rmi_GetAclResponse(rmi_work_item_t* w, const qz_binary_t* acl, const cu_error_t* e, rmi_error_context_t* pCtx);
int rmi_AttributeValueResponse(rmi_work_item_t* w, const rm_attribute_value_t* v, rmi_error_context_t* pCtx);
int rmi_AttributeValueWarningResponse(rmi_work_item_t* w, const rm_attribute_value_t* v, const cu_error_t* e,
                                      rmi_error_context_t* pCtx);
int rmi_AttributeValueErrorResponse(rmi_work_item_t* w, int32_t id, const cu_error_t* e, rmi_error_context_t* pCtx);
int rmi_AttributeIdResponse(rmi_work_item_t* w, uint32_t index, int32_t id, const cu_error_t* e,
                            rmi_error_context_t* pCtx);
int rmi_ActionResponse(rmi_work_item_t* w, int32_t value, qz_structured_data_t* out, rmi_error_context_t* pCtx);
int rmi_ActionErrorResponse(rmi_work_item_t* w, int32_t value, const cu_error_t* e, rmi_error_context_t* pCtx);
int rmi_IntegrityCheckResponse(rmi_work_item_t* w, const cu_error_t* e, uint32_t first, uint32_t second,
                               rmi_error_context_t* pCtx);
int rmi_GetControlLogResponse(rmi_work_item_t* w, const rm_control_log_entry_t* entry, rmi_error_context_t* pCtx);
int rmi_ResponseComplete(rmi_work_item_t* w, uint32_t index, rmi_error_context_t* pCtx);
int rmi_ResponseCompleteError(rmi_work_item_t* w, const cu_error_t* e, rmi_error_context_t* pCtx);
int rmi_SendResponse(rmi_work_item_t* w, rmi_error_context_t* pCtx);
int rmi_RedirectResponse(rmi_work_item_t* w, uint32_t index, uint64_t node, rmi_error_context_t* pCtx);
int rmi_GetClientLocale(rmi_work_item_t* w, rm_get_locale_type_t type, int number, char** ppResult,
                        rmi_error_context_t* pCtx);
int rmi_GetClientSecurityInfo(rmi_work_item_t* w, rm_sec_buffer_t** ppResult, rmi_error_context_t* pCtx);
int rmi_send_work_rsp(rmi_work_item_t* w, uint32_t index, int final, rmi_error_context_t* pCtx);

// Binding, monitoring and match sets: the answers that change the library's
// records as well as the packet.
int rmi_BindRCCPResponse(rmi_work_item_t* w, rm_lib_token_t token, rm_object_handle_t object,
                         const rm_RCCP_methods_t* pClass, const rm_RCP_methods_t* pRsrc, rmi_error_context_t* pCtx);
int rmi_BindRCCPErrorResponse(rmi_work_item_t* w, rm_lib_token_t token, const cu_error_t* e,
                              rmi_error_context_t* pCtx);
int rmi_UnbindRCCPResponse(rmi_work_item_t* w, rm_lib_token_t token, const cu_error_t* e, rmi_error_context_t* pCtx);
int rmi_BindRCPResponse(rmi_work_item_t* w, rm_lib_token_t token, rm_object_handle_t object,
                        rmi_error_context_t* pCtx);
int rmi_BindRCPErrorResponse(rmi_work_item_t* w, rm_lib_token_t token, const cu_error_t* e,
                             rmi_error_context_t* pCtx);
int rmi_UnbindRCPResponse(rmi_work_item_t* w, rm_lib_token_t token, const cu_error_t* e, rmi_error_context_t* pCtx);
int rmi_start_monitoring_attrs_rsp(rmi_work_item_t* w, const rm_attribute_value_t* v, const cu_error_t* warning,
                                   rmi_error_context_t* pCtx);
int rmi_start_monitoring_attrs_error_rsp(rmi_work_item_t* w, int32_t id, const cu_error_t* e,
                                         rmi_error_context_t* pCtx);
int rmi_stop_monitoring_attrs_rsp(rmi_work_item_t* w, int32_t id, const cu_error_t* e, rmi_error_context_t* pCtx);
int rmi_enable_pers_attr_notfication_response(rmi_work_item_t* w, const rm_attribute_value_t* v,
                                              rmi_error_context_t* pCtx);
int rmi_enable_pers_attr_notfication_error_rsp(rmi_work_item_t* w, int32_t id, const cu_error_t* e,
                                               rmi_error_context_t* pCtx);
int rmi_disable_pers_attr_notfication_rsp(rmi_work_item_t* w, int32_t id, const cu_error_t* e,
                                          rmi_error_context_t* pCtx);
void rmi_complete_start_monitor_match_set(rmi_work_item_t* w, int failed);
void rmi_complete_stop_monitor_match_set(rmi_work_item_t* w);

// An error is given when the pointer is set and its id is not 0.
static inline int rmi_error_given(const cu_error_t* e) { return e != nullptr && e->cu_error_id != 0; }
// A common error record as an error object (no arguments).
cu_error_t rmi_common_error(int32_t code);
