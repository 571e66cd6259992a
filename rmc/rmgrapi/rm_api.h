// The resource manager API: what a resource manager process links to serve
// the RMC daemon. One resource manager per process. Every entry point
// returns 0 or an error code (RM_E_* below) and reports a failure through
// the calling thread's error object of the cluster utilities; success clears
// that object.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "qz_cu_ext.h"
#include "qz_pmsg.h"

#define RM_API_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Common errors (0x10000 + k, message 2610-(800 + k)) and the library's own
// errors (0x1000000 + k, message 2610-(899 + k)).
enum {
  RM_E_SERVICE_NOT_AVAILABLE = 0x10000,
  RM_E_NOMEM = 0x10001,
  RM_E_TOO_MANY_RESOURCES = 0x10004,
  RM_E_READ_ONLY_ATTR = 0x10005,           // the attribute is read-only
  RM_E_INVALID_ATTR_ID = 0x10006,
  RM_E_INVALID_CLASS_ID = 0x10007,
  RM_E_INVALID_HANDLE = 0x10008,           // the class or resource handle is not valid
  RM_E_INVALID_CLASS_NAME = 0x10009,
  RM_E_NO_SUCH_RESOURCE = 0x1000a,         // the handle names no existing resource
  RM_E_DEFINE_NOT_SUPPORTED = 0x1000c,     // the class does not create resources
  RM_E_UNDEFINE_NOT_SUPPORTED = 0x1000d,
  RM_E_ACTION_NOT_SUPPORTED = 0x1000e,     // the requested action is not supported
  RM_E_INVALID_DATA = 0x1000f,             // the data is not correct for the operation
  RM_E_DATA_TYPE = 0x10014,
  RM_E_CMDGRP_FAILED = 0x10013,
  RM_E_BATCH_FAILED = 0x10016,             // 2610-821: processing a command batch failed
  RM_E_ALREADY_INITIALIZED = 0x1000001,
  RM_E_NOT_INITIALIZED = 0x1000002,
  RM_E_NO_AUTHORITY = 0x1000003,
  RM_E_RM_LOCKED = 0x1000004,
  RM_E_QUIESCED = 0x1000005,
  RM_E_QUIESCE_NOT_COMPLETE = 0x1000006,
  RM_E_INTERNAL = 0x1000007,
  RM_E_CLASS_NAME_TOO_LONG = 0x1000009,
  RM_E_CDB_LOAD = 0x100000a,
  RM_E_INVALID_PARAMETER = 0x100000b,
  RM_E_INVALID_TOKEN = 0x100000c,
  RM_E_RM_NOT_FOUND = 0x100000d,
  RM_E_INVALID_RSPOBJ = 0x100000e,
  RM_E_NOT_CONNECTED = 0x1000011,
  RM_E_SYSCALL = 0x1000012,
  RM_E_NOT_REQUESTED = 0x1000013,
  RM_E_TOO_MUCH_DATA = 0x1000014,
  RM_E_NO_RESPONSE_DATA = 0x1000015,
  RM_E_INVALID_RSP_METHOD = 0x1000016,
  RM_E_NOT_ENABLED = 0x1000019,
  RM_E_PAIR_NOT_MATCHED = 0x100001a
};

typedef struct rm_common_error {
  int32_t rm_error_id;
  const char* rm_msg_cat;
  int32_t rm_msg_set;
  int32_t rm_msg_num;
  const char* rm_msg_default;
} rm_common_error_t;

// The record of a common error id (0x10000..0x1003e), else the record of
// 2610-910. The record belongs to the library.
RM_API_EXPORT const rm_common_error_t* rm_get_common_error(int32_t error_id);

// Default texts of the message set qz_rm_set of "qz_rm.cat", by message
// number (54 entries), and the text for numbers outside them.
extern RM_API_EXPORT const char* const cu_mesgtbl_qz_rm_set[54];
extern RM_API_EXPORT const char cu_badid_qz_rm_set[];

// A debug text "[file:line] ..." cut to 260 bytes, recorded as record 5.
RM_API_EXPORT void rmi_db_trace(const char* pFile, int line, const char* pFormat, ...);

// --- Objects and method tables ---------------------------------------------

typedef void* rm_object_handle_t;  // the RM's own handle of an object
typedef void* rm_lib_token_t;      // the library's token of an object
typedef uint32_t rm_method_flags_t;
#define rm_no_interleave 0x1u

typedef enum rm_object_type { RM_OBJECT_BASIC = 0 } rm_object_type_t;
typedef enum rm_conn_changed {
  RM_RMC_DISCONNECTED = 0,
  RM_RMC_CONNECTED = 1,
  RM_RMC_RECOVERY_COMPLETE = 2
} rm_conn_changed_t;
typedef enum rm_async_error_level { RM_ASYNC_WARNING = 0, RM_ASYNC_SEVERE = 1 } rm_async_error_level_t;
typedef uint32_t rm_dispatch_opts_t;
#define RM_DISPATCH_ASSIGN_THREAD 0u  // run work until quiesced
#define RM_DISPATCH_WAIT 1u           // run what is queued, never wait
typedef uint32_t rm_match_set_monitor_opts_t;
typedef enum rm_match_set_change_type {
  RM_MATCH_SET_CHANGE_REMOVE = 0,
  RM_MATCH_SET_CHANGE_ADD_ATTR_CHG = 1,
  RM_MATCH_SET_CHANGE_ADD_NEW_RSRC = 2,
  RM_MATCH_SET_CHANGE_REMOVE_UNDEF = 3
} rm_match_set_change_type_t;
// An element of NotifyMatchSetsChanged's array.
typedef struct rm_match_set_change {
  uint64_t rm_match_set_id;
  rm_match_set_change_type_t rm_change_type;
} rm_match_set_change_t;
typedef uint32_t rm_offline_opts_t;

// Response objects and values, built by the library's response functions.
typedef struct rm_simple_response rm_simple_response_t;
typedef struct rm_bind_RCCP_response rm_bind_RCCP_response_t;
typedef struct rm_unbind_RCCP_response rm_unbind_RCCP_response_t;
typedef struct rm_bind_RCP_response rm_bind_RCP_response_t;
typedef struct rm_unbind_RCP_response rm_unbind_RCP_response_t;
typedef struct rm_enum_resources_response rm_enum_resources_response_t;
typedef struct rm_validate_handles_response rm_validate_handles_response_t;
typedef struct rm_define_resource_response rm_define_resource_response_t;
typedef struct rm_undefine_resources_response rm_undefine_resources_response_t;
typedef struct rm_integrity_check_response rm_integrity_check_response_t;
typedef struct rm_attribute_value_response rm_attribute_value_response_t;
typedef struct rm_attribute_id_response rm_attribute_id_response_t;
typedef struct rm_action_response rm_action_response_t;
typedef struct rm_get_acl_response rm_get_acl_response_t;
typedef struct rm_get_control_log_response rm_get_control_log_response_t;
// An entry of the control log.
typedef struct rm_control_log_entry {
  uint32_t rm_entry_type;  // rmc_log_entry_type_t
  uint32_t rm_time_stamp;
  cu_error_t rm_error_block;  // stored when its id is non-zero
} rm_control_log_entry_t;

typedef struct rm_bind_RCCP_data {
  uint16_t rm_class_id;
  rm_lib_token_t rm_lib_token;
} rm_bind_RCCP_data_t;
typedef struct rm_bind_RCP_data {
  qz_resource_handle_t* p_resource_handle;
  rm_lib_token_t rm_lib_token;
} rm_bind_RCP_data_t;
typedef struct rm_monitoring_data {
  int32_t rm_attribute_id;
  int32_t rm_reporting_interval;
} rm_monitoring_data_t;
typedef struct rm_attribute_value {
  int32_t rm_attribute_id;
  uint32_t rm_data_type;
  qz_value_t rm_value;  // the client value in place (pointer types by address)
} rm_attribute_value_t;
typedef struct rm_batch_define_rsrc_data {
  rm_define_resource_response_t* p_response;
  qz_structured_data_t* p_options;
  rm_attribute_value_t* p_values;
  uint32_t number_of_values;
} rm_batch_define_rsrc_data_t;
typedef struct rm_batch_undefine_rsrc_data {
  rm_undefine_resources_response_t* p_response;
  qz_structured_data_t* p_options;
  qz_resource_handle_t* p_handle;
} rm_batch_undefine_rsrc_data_t;
typedef struct rm_batch_set_attr_values_data {
  rm_object_handle_t h_RCP_object;
  rm_attribute_id_response_t* p_response;
  rm_attribute_value_t* p_values;
  uint32_t number_of_values;
} rm_batch_set_attr_values_data_t;


struct rm_RCCP_methods;
struct rm_RCP_methods;

// Response objects: data_p (the library's) then the response slots; every
// slot takes the object first and returns 0 or an error code. The object is
// lent to the RM from the method's call until its completing call.
typedef enum rm_get_locale_type {
  RM_LOCALE_CATEGORY = 0,
  RM_LANGINFO_ITEM = 1,
  RM_LOCALE_TYPE_WIDTH = 0x7FFFFFFF  // int-wide, so that any value passed can be checked
} rm_get_locale_type_t;
typedef struct rm_sec_buffer {
  uint32_t length;
  void* value;
} rm_sec_buffer_t;

#define RM_RSP_LOCALE(T) int (*GetClientLocale)(T*, rm_get_locale_type_t, int, char**)
#define RM_RSP_SECURITY(T) int (*GetClientSecurityInfo)(T*, rm_sec_buffer_t**)
#define RM_RSP_COMPLETE(T) int (*ResponseComplete)(T*)
#define RM_RSP_REDIRECT(T) int (*RedirectResponse)(T*, uint64_t)
#define RM_RSP_SEND(T) int (*SendResponse)(T*)

struct rm_bind_RCCP_response {
  void* data_p;
  int (*BindRCCPResponse)(rm_bind_RCCP_response_t*, rm_lib_token_t, rm_object_handle_t,
                          const struct rm_RCCP_methods*, const struct rm_RCP_methods*);
  int (*BindRCCPErrorResponse)(rm_bind_RCCP_response_t*, rm_lib_token_t, const cu_error_t*);
  RM_RSP_COMPLETE(rm_bind_RCCP_response_t);
};
struct rm_bind_RCP_response {
  void* data_p;
  int (*BindRCPResponse)(rm_bind_RCP_response_t*, rm_lib_token_t, rm_object_handle_t);
  int (*BindRCPErrorResponse)(rm_bind_RCP_response_t*, rm_lib_token_t, const cu_error_t*);
  RM_RSP_COMPLETE(rm_bind_RCP_response_t);
};
struct rm_unbind_RCCP_response {
  void* data_p;
  int (*UnbindRCCPResponse)(rm_unbind_RCCP_response_t*, rm_lib_token_t, const cu_error_t*);
  RM_RSP_COMPLETE(rm_unbind_RCCP_response_t);
};
struct rm_unbind_RCP_response {
  void* data_p;
  int (*UnbindRCPResponse)(rm_unbind_RCP_response_t*, rm_lib_token_t, const cu_error_t*);
  RM_RSP_COMPLETE(rm_unbind_RCP_response_t);
};
struct rm_enum_resources_response {
  void* data_p;
  int (*EnumerateResourcesResponse)(rm_enum_resources_response_t*, const qz_resource_handle_t*);
  RM_RSP_SEND(rm_enum_resources_response_t);
  int (*ResponseCompleteError)(rm_enum_resources_response_t*, const cu_error_t*);
  RM_RSP_COMPLETE(rm_enum_resources_response_t);
  RM_RSP_REDIRECT(rm_enum_resources_response_t);
  RM_RSP_LOCALE(rm_enum_resources_response_t);
};
struct rm_validate_handles_response {
  void* data_p;
  int (*ValidateResourceHandlesResponse)(rm_validate_handles_response_t*, const qz_resource_handle_t*,
                                         const cu_error_t*);
  RM_RSP_COMPLETE(rm_validate_handles_response_t);
  RM_RSP_REDIRECT(rm_validate_handles_response_t);
  RM_RSP_LOCALE(rm_validate_handles_response_t);
};
struct rm_define_resource_response {
  void* data_p;
  int (*DefineResourceResponse)(rm_define_resource_response_t*, const qz_resource_handle_t*, const cu_error_t*);
  RM_RSP_REDIRECT(rm_define_resource_response_t);
  RM_RSP_LOCALE(rm_define_resource_response_t);
  RM_RSP_SECURITY(rm_define_resource_response_t);
};
struct rm_undefine_resources_response {
  void* data_p;
  int (*UndefineResourcesResponse)(rm_undefine_resources_response_t*, const qz_resource_handle_t*,
                                   const cu_error_t*);
  RM_RSP_COMPLETE(rm_undefine_resources_response_t);
  RM_RSP_REDIRECT(rm_undefine_resources_response_t);
  RM_RSP_LOCALE(rm_undefine_resources_response_t);
  RM_RSP_SECURITY(rm_undefine_resources_response_t);
};
struct rm_simple_response {
  void* data_p;
  int (*SimpleResponse)(rm_simple_response_t*, const cu_error_t*);
  RM_RSP_REDIRECT(rm_simple_response_t);
  RM_RSP_LOCALE(rm_simple_response_t);
};
struct rm_get_acl_response {
  void* data_p;
  int (*GetAclResponse)(rm_get_acl_response_t*, const qz_binary_t*, const cu_error_t*);
  RM_RSP_REDIRECT(rm_get_acl_response_t);
  RM_RSP_LOCALE(rm_get_acl_response_t);
};
struct rm_integrity_check_response {
  void* data_p;
  int (*IntegrityCheckResponse)(rm_integrity_check_response_t*, const cu_error_t*, uint32_t, uint32_t);
  RM_RSP_SEND(rm_integrity_check_response_t);
  RM_RSP_COMPLETE(rm_integrity_check_response_t);
  RM_RSP_REDIRECT(rm_integrity_check_response_t);
  RM_RSP_LOCALE(rm_integrity_check_response_t);
};
struct rm_attribute_value_response {
  void* data_p;
  int (*AttributeValueResponse)(rm_attribute_value_response_t*, const rm_attribute_value_t*);
  int (*AttributeValueWarningResponse)(rm_attribute_value_response_t*, const rm_attribute_value_t*,
                                       const cu_error_t*);
  int (*AttributeValueErrorResponse)(rm_attribute_value_response_t*, int32_t, const cu_error_t*);
  RM_RSP_COMPLETE(rm_attribute_value_response_t);
  RM_RSP_REDIRECT(rm_attribute_value_response_t);
  RM_RSP_LOCALE(rm_attribute_value_response_t);
};
struct rm_attribute_id_response {
  void* data_p;
  int (*AttributeIdResponse)(rm_attribute_id_response_t*, int32_t, const cu_error_t*);
  RM_RSP_COMPLETE(rm_attribute_id_response_t);
  RM_RSP_REDIRECT(rm_attribute_id_response_t);
  RM_RSP_LOCALE(rm_attribute_id_response_t);
};
struct rm_action_response {
  void* data_p;
  int (*ActionResponse)(rm_action_response_t*, int32_t, qz_structured_data_t*);
  int (*ActionErrorResponse)(rm_action_response_t*, int32_t, const cu_error_t*);
  RM_RSP_SEND(rm_action_response_t);
  RM_RSP_COMPLETE(rm_action_response_t);
  RM_RSP_REDIRECT(rm_action_response_t);
  RM_RSP_LOCALE(rm_action_response_t);
  RM_RSP_SECURITY(rm_action_response_t);
};
struct rm_get_control_log_response {
  void* data_p;
  int (*GetControlLogResponse)(rm_get_control_log_response_t*, const rm_control_log_entry_t*);
  RM_RSP_COMPLETE(rm_get_control_log_response_t);
  RM_RSP_REDIRECT(rm_get_control_log_response_t);
  RM_RSP_LOCALE(rm_get_control_log_response_t);
};

#undef RM_RSP_LOCALE
#undef RM_RSP_SECURITY
#undef RM_RSP_COMPLETE
#undef RM_RSP_REDIRECT
#undef RM_RSP_SEND

#define RM_SLOT(name, ...) rm_method_flags_t name##Flags; void (*name)(rm_object_handle_t, ##__VA_ARGS__)

// The RM control point's table, in slot order. An RM slot is preceded by its
// flag word; library slots have none.
typedef struct rm_RMCP_methods {
  RM_SLOT(BindRCCP, rm_bind_RCCP_response_t*, rm_bind_RCCP_data_t*, uint32_t);
  RM_SLOT(UnbindRCCP, rm_unbind_RCCP_response_t*, rm_object_handle_t*, uint32_t);
  RM_SLOT(ConnectionChanged, rm_conn_changed_t);
  int (*DispatchRequests)(rm_lib_token_t, rm_dispatch_opts_t);
  int (*GetDescriptor)(rm_lib_token_t, int*);
  int (*FreeDescriptor)(rm_lib_token_t, int);
  int (*GetResourceClassId)(rm_lib_token_t, const char*, uint16_t*);
  int (*GetResourceClassName)(rm_lib_token_t, uint16_t, char*, uint32_t);
  RM_SLOT(AsyncError, rm_async_error_level_t, int32_t, cu_error_t*);
  RM_SLOT(RMCMessageReceived, int32_t, int32_t, void*, uint32_t);
  int (*SendRMCMessage)(rm_object_handle_t, rm_lib_token_t, int32_t, int32_t, void*, uint32_t);
} rm_RMCP_methods_t;

typedef struct rm_RCCP_methods {
  RM_SLOT(BindRCP, rm_bind_RCP_response_t*, rm_bind_RCP_data_t*, uint32_t);
  RM_SLOT(UnbindRCP, rm_unbind_RCP_response_t*, rm_object_handle_t*, uint32_t);
  RM_SLOT(EnumerateResources, rm_enum_resources_response_t*);
  RM_SLOT(EnumerateSelectResources, rm_enum_resources_response_t*, const char*);
  RM_SLOT(StartMonitoringMatchSet, rm_enum_resources_response_t*, const char*, uint64_t,
          rm_match_set_monitor_opts_t);
  RM_SLOT(StopMonitoringMatchSet, rm_simple_response_t*, uint64_t);
  RM_SLOT(ValidateResourceHandles, rm_validate_handles_response_t*, qz_resource_handle_t*, uint32_t);
  RM_SLOT(DefineResource, rm_define_resource_response_t*, qz_structured_data_t*, rm_attribute_value_t*,
          uint32_t);
  RM_SLOT(UndefineResources, rm_undefine_resources_response_t*, qz_structured_data_t*,
          qz_resource_handle_t*, uint32_t);
  RM_SLOT(RefreshConfig, rm_simple_response_t*);
  RM_SLOT(PerformIntegrityChecks, rm_integrity_check_response_t*, uint32_t, uint32_t);
  RM_SLOT(GetClassAttributeValues, rm_attribute_value_response_t*, int32_t*, uint32_t);
  RM_SLOT(SetClassAttributeValues, rm_attribute_id_response_t*, rm_attribute_value_t*, uint32_t);
  RM_SLOT(InvokeClassAction, rm_action_response_t*, int32_t, qz_structured_data_t*);
  RM_SLOT(CoordinatorElected, rm_simple_response_t*);
  int (*NotifyMatchSetsChanged)(rm_object_handle_t, rm_lib_token_t, qz_resource_handle_t*, void*, uint32_t);
  int (*NotifyResourcesUndefined)(rm_object_handle_t, rm_lib_token_t, qz_resource_handle_t**, uint32_t);
  int (*NotifyResourceMoved)(rm_object_handle_t, rm_lib_token_t, qz_resource_handle_t*, uint64_t);
  int (*NotifyPersistentClassAttrsModified)(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t*, uint32_t);
  int (*NotifyDynamicClassAttrsModified)(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t*, uint32_t);
  int (*NotifyNewCoordinator)(rm_object_handle_t, rm_lib_token_t);
  RM_SLOT(EnablePersClassAttrsNotification, rm_attribute_value_response_t*, int32_t*, uint32_t);
  RM_SLOT(DisablePersClassAttrsNotification, rm_attribute_id_response_t*, int32_t*, uint32_t);
  RM_SLOT(StartMonitoringClassAttrs, rm_attribute_value_response_t*, rm_monitoring_data_t*, uint32_t);
  RM_SLOT(StopMonitoringClassAttrs, rm_attribute_id_response_t*, int32_t*, uint32_t);
  RM_SLOT(MessageReceived, uint32_t, uint32_t, void*, uint32_t);
  int (*SendMessage)(rm_object_handle_t, rm_lib_token_t, uint32_t, uint64_t*, uint32_t, void*, uint32_t);
  RM_SLOT(SendMessageError, uint32_t, void*, uint32_t, cu_error_t*);
  RM_SLOT(ConnectionChanged, rm_conn_changed_t);
  RM_SLOT(GetClassACL, rm_get_acl_response_t*);
  RM_SLOT(SetClassACL, rm_simple_response_t*, qz_binary_t*);
  RM_SLOT(GetNewResourceACL, rm_get_acl_response_t*);
  RM_SLOT(SetNewResourceACL, rm_simple_response_t*, qz_binary_t*);
  RM_SLOT(BatchDefineResources, rm_batch_define_rsrc_data_t*, uint32_t);
  RM_SLOT(BatchUndefineResources, rm_batch_undefine_rsrc_data_t*, uint32_t);
  rm_method_flags_t BatchSetRsrcAttributeValuesFlags;
  void (*BatchSetResourceAttributeValues)(rm_object_handle_t, rm_batch_set_attr_values_data_t*, uint32_t);
} rm_RCCP_methods_t;

typedef struct rm_RCP_methods {
  RM_SLOT(GetAttributeValues, rm_attribute_value_response_t*, int32_t*, uint32_t);
  RM_SLOT(SetAttributeValues, rm_attribute_id_response_t*, rm_attribute_value_t*, uint32_t);
  RM_SLOT(InvokeAction, rm_action_response_t*, int32_t, qz_structured_data_t*);
  RM_SLOT(InjectError, rm_simple_response_t*, uint32_t, qz_structured_data_t*);
  RM_SLOT(EnablePersResourceAttrsNotification, rm_attribute_value_response_t*, int32_t*, uint32_t);
  RM_SLOT(DisablePersResourceAttrsNotification, rm_attribute_id_response_t*, int32_t*, uint32_t);
  RM_SLOT(StartMonitoringResourceAttrs, rm_attribute_value_response_t*, rm_monitoring_data_t*, uint32_t);
  RM_SLOT(StopMonitoringResourceAttrs, rm_attribute_id_response_t*, int32_t*, uint32_t);
  RM_SLOT(Online, rm_simple_response_t*, uint64_t*, uint32_t, qz_structured_data_t*);
  RM_SLOT(Offline, rm_simple_response_t*, rm_offline_opts_t, qz_structured_data_t*);
  RM_SLOT(Reset, rm_simple_response_t*, qz_structured_data_t*);
  RM_SLOT(GetControlLog, rm_get_control_log_response_t*, uint32_t);
  int (*NotifyPersistentResourceAttrsModified)(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t*, uint32_t);
  int (*NotifyDynamicResourceAttrsModified)(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t*, uint32_t);
  RM_SLOT(GetResourceACL, rm_get_acl_response_t*);
  RM_SLOT(SetResourceACL, rm_simple_response_t*, qz_binary_t*);
} rm_RCP_methods_t;

#undef RM_SLOT

RM_API_EXPORT int rm_get_default_RMCP_methods(rm_RMCP_methods_t* pMethods);
RM_API_EXPORT int rm_get_default_RCCP_methods(rm_object_type_t type, rm_RCCP_methods_t* pMethods);
RM_API_EXPORT int rm_get_default_RCP_methods(rm_object_type_t type, rm_RCP_methods_t* pMethods);

// --- Life cycle --------------------------------------------------------------

// Flags of rm_init.
#define RM_INIT_INTERLEAVE 0x1u    // interleaving scheduling policy
#define RM_INIT_OWN_SERVER 0x2u    // the RM calls rm_start_server itself

RM_API_EXPORT int rm_init(const char* pRMName, uint32_t rmId, rm_object_handle_t hRM,
                          const rm_RMCP_methods_t* pMethods, uint32_t flags, rm_lib_token_t* pToken);
RM_API_EXPORT int rm_quiesce(rm_lib_token_t token);
RM_API_EXPORT int rm_term(rm_lib_token_t token);
// Starts the server socket and thread and announces the RM (also done by
// the scheduler unless RM_INIT_OWN_SERVER was given).
RM_API_EXPORT int rm_start_server(rm_lib_token_t token);
RM_API_EXPORT int rm_start_idle_timer(rm_lib_token_t token);
RM_API_EXPORT int rm_stop_idle_timer(rm_lib_token_t token);
// Fills ids with the library's threads; *pCount holds the capacity on entry
// and the number filled on return.
RM_API_EXPORT int rm_query_threads(pthread_t* pIds, uint32_t* pCount);

// --- Fixed-block pools ---------------------------------------------------------

// Blocks of one size taken from chunks that are never returned before
// mp_purge. A free block's first word links the next free block of its
// chunk. The routines take no lock.
typedef struct mp_chunk_entry {
  char* mem;       // null: the entry is free
  void* freeHead;  // first free block of the chunk
} mp_chunk_entry_t;

typedef struct mp_pool {
  uint32_t eyecatcher;  // 0x10101010
  uint16_t blockSize;
  uint16_t blocksPerChunk;
  uint32_t freeBlocks;
  int32_t chunkLimit;   // stored; no limit is applied
  int32_t hint;         // a chunk with a free block, -1 when not known
  uint32_t chunks;
  uint32_t tableSize;
  mp_chunk_entry_t* table;
  // Finding a block's chunk: the entries by chunk address, the chunk of the
  // last lookup, the chunk size and the reciprocal of the block size.
  uint32_t* byAddress;
  uint32_t lastChunk;
  uint32_t chunkBytes;
  uint64_t divMagic;
} mp_pool_t;

typedef struct mp_stats {
  uint16_t totalBlocks;
  uint16_t freeBlocks;
} mp_stats_t;

enum { MP_OK = 0, MP_NOMEM = 1, MP_NOT_POOL = 2, MP_NOT_BLOCK = 3, MP_NO_FREE = 4 };

RM_API_EXPORT void mp_init_pool(mp_pool_t* pPool, uint16_t blockSize, uint16_t blocksPerChunk,
                                int32_t chunkLimit);
// A block (not cleared), or null with the result in *pResult.
RM_API_EXPORT void* mp_alloc_block(mp_pool_t* pPool, uint32_t* pIndex, int* pResult);
RM_API_EXPORT int mp_free_block(mp_pool_t* pPool, void* pBlock);
RM_API_EXPORT int mp_stat(mp_pool_t* pPool, mp_stats_t* pStats);
// The block's chunk in bits 0-15 and its number in the chunk in bits 16-23.
RM_API_EXPORT int mp_block_index(mp_pool_t* pPool, void* pBlock, uint32_t* pIndex);
RM_API_EXPORT void* mem_pool_index_to_block(mp_pool_t* pPool, uint32_t index);
RM_API_EXPORT int mp_purge(mp_pool_t* pPool);

#ifdef __cplusplus
}
#endif
