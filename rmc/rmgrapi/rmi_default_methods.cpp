// The library's default method tables. Every flag word is 0. The RM slots'
// standard answers go through response objects; until a request reaches a
// slot through them, each default records its call in the Method category.
// DispatchRequests lends the calling thread to the dispatcher; the other
// library slots answer 2610-800 through the calling thread's error.
#include "rmi_api.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_trace.h"

namespace {

enum { kDefaultCalled = 60, kDefaultService = 61 };

void calledDefault(const char* name) { rmi_trace_string(RMI_TC_METHOD, kDefaultCalled, name); }

int unavailable(const char* name) {
  rmi_trace_string(RMI_TC_METHOD, kDefaultService, name);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  return RMI_ERR(&ctx, RM_E_SERVICE_NOT_AVAILABLE);
}

}  // namespace

#define RM_DEFAULT(name, ...) \
  extern "C" void __def_##name(rm_object_handle_t, ##__VA_ARGS__) { calledDefault(#name); }
#define LIB_DEFAULT(name, ...) \
  extern "C" int __def_##name(__VA_ARGS__) { return unavailable(#name); }

RM_DEFAULT(BindRCCP, rm_bind_RCCP_response_t*, rm_bind_RCCP_data_t*, uint32_t)
RM_DEFAULT(UnbindRCCP, rm_unbind_RCCP_response_t*, rm_object_handle_t*, uint32_t)
RM_DEFAULT(ConnectionChanged, rm_conn_changed_t)

// Lends the calling thread to the dispatcher. The token is compared with the
// library's before anything is read through it.
extern "C" int __def_DispatchRequests(rm_lib_token_t token, rm_dispatch_opts_t option) {
  rmi_api_once();
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  if (option > RM_DISPATCH_WAIT) return RMI_ERR(&ctx, RM_E_INVALID_PARAMETER);
  pthread_mutex_lock(&rmi_API.mutex);
  int state = rmi_API.state;
  bool ours = token != nullptr && token == rmi_API.rmcp;
  int rc = 0;
  if (state == RMI_STATE_UNINIT)
    rc = RM_E_NOT_INITIALIZED;
  else if (!ours || static_cast<rmi_rmcp_t*>(token)->base.kind != RMI_KIND_RMCP)
    rc = RM_E_INVALID_TOKEN;
  else if (state == RMI_STATE_QUIESCED)
    rc = RM_E_QUIESCED;
  else
    ++rmi_API.dispatcher_count;
  pthread_mutex_unlock(&rmi_API.mutex);
  if (rc != 0) return RMI_ERR(&ctx, rc);
  return rmi_dispatcher(option);
}
LIB_DEFAULT(GetDescriptor, rm_lib_token_t, int*)
LIB_DEFAULT(FreeDescriptor, rm_lib_token_t, int)
LIB_DEFAULT(GetResourceClassId, rm_lib_token_t, const char*, uint16_t*)
LIB_DEFAULT(GetResourceClassName, rm_lib_token_t, uint16_t, char*, uint32_t)
RM_DEFAULT(AsyncError, rm_async_error_level_t, int32_t, cu_error_t*)
RM_DEFAULT(RMCMessageReceived, int32_t, int32_t, void*, uint32_t)
LIB_DEFAULT(SendRMCMessage, rm_object_handle_t, rm_lib_token_t, int32_t, int32_t, void*, uint32_t)

RM_DEFAULT(BindRCP, rm_bind_RCP_response_t*, rm_bind_RCP_data_t*, uint32_t)
RM_DEFAULT(UnbindRCP, rm_unbind_RCP_response_t*, rm_object_handle_t*, uint32_t)
RM_DEFAULT(EnumerateResources, rm_enum_resources_response_t*)
RM_DEFAULT(EnumerateSelectResources, rm_enum_resources_response_t*, const char*)
RM_DEFAULT(StartMonitoringMatchSet, rm_enum_resources_response_t*, const char*, uint64_t,
           rm_match_set_monitor_opts_t)
RM_DEFAULT(StopMonitoringMatchSet, rm_simple_response_t*, uint64_t)
RM_DEFAULT(ValidateResourceHandles, rm_validate_handles_response_t*, qz_resource_handle_t*, uint32_t)
RM_DEFAULT(DefineResource, rm_define_resource_response_t*, qz_structured_data_t*, rm_attribute_value_t*,
           uint32_t)
RM_DEFAULT(UndefineResources, rm_undefine_resources_response_t*, qz_structured_data_t*,
           qz_resource_handle_t*, uint32_t)
RM_DEFAULT(RefreshConfig, rm_simple_response_t*)
RM_DEFAULT(PerformIntegrityChecks, rm_integrity_check_response_t*, uint32_t, uint32_t)
RM_DEFAULT(GetClassAttributeValues, rm_attribute_value_response_t*, int32_t*, uint32_t)
RM_DEFAULT(SetClassAttributeValues, rm_attribute_id_response_t*, rm_attribute_value_t*, uint32_t)
RM_DEFAULT(InvokeClassAction, rm_action_response_t*, int32_t, qz_structured_data_t*)
RM_DEFAULT(CoordinatorElected, rm_simple_response_t*)
LIB_DEFAULT(NotifyMatchSetsChanged, rm_object_handle_t, rm_lib_token_t, qz_resource_handle_t*, void*, uint32_t)
LIB_DEFAULT(NotifyResourcesUndefined, rm_object_handle_t, rm_lib_token_t, qz_resource_handle_t**, uint32_t)
LIB_DEFAULT(NotifyResourceMoved, rm_object_handle_t, rm_lib_token_t, qz_resource_handle_t*, uint64_t)
LIB_DEFAULT(NotifyPersistentClassAttrsModified, rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t*,
            uint32_t)
LIB_DEFAULT(NotifyDynamicClassAttrsModified, rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t*,
            uint32_t)
LIB_DEFAULT(NotifyNewCoordinator, rm_object_handle_t, rm_lib_token_t)
RM_DEFAULT(EnablePersClassAttrsNotification, rm_attribute_value_response_t*, int32_t*, uint32_t)
RM_DEFAULT(DisablePersClassAttrsNotification, rm_attribute_id_response_t*, int32_t*, uint32_t)
RM_DEFAULT(StartMonitoringClassAttrs, rm_attribute_value_response_t*, rm_monitoring_data_t*, uint32_t)
RM_DEFAULT(StopMonitoringClassAttrs, rm_attribute_id_response_t*, int32_t*, uint32_t)
RM_DEFAULT(MessageReceived, uint32_t, uint32_t, void*, uint32_t)
LIB_DEFAULT(SendMessage, rm_object_handle_t, rm_lib_token_t, uint32_t, uint64_t*, uint32_t, void*, uint32_t)
RM_DEFAULT(SendMessageError, uint32_t, void*, uint32_t, cu_error_t*)
RM_DEFAULT(GetClassACL, rm_get_acl_response_t*)
RM_DEFAULT(SetClassACL, rm_simple_response_t*, qz_binary_t*)
RM_DEFAULT(GetNewResourceACL, rm_get_acl_response_t*)
RM_DEFAULT(SetNewResourceACL, rm_simple_response_t*, qz_binary_t*)
RM_DEFAULT(BatchDefineResources, rm_batch_define_rsrc_data_t*, uint32_t)
RM_DEFAULT(BatchUndefineResources, rm_batch_undefine_rsrc_data_t*, uint32_t)
RM_DEFAULT(BatchSetResourceAttributeValues, rm_batch_set_attr_values_data_t*, uint32_t)

RM_DEFAULT(GetAttributeValues, rm_attribute_value_response_t*, int32_t*, uint32_t)
RM_DEFAULT(SetAttributeValues, rm_attribute_id_response_t*, rm_attribute_value_t*, uint32_t)
RM_DEFAULT(InvokeAction, rm_action_response_t*, int32_t, qz_structured_data_t*)
RM_DEFAULT(InjectError, rm_simple_response_t*, uint32_t, qz_structured_data_t*)
RM_DEFAULT(EnablePersResourceAttrsNotification, rm_attribute_value_response_t*, int32_t*, uint32_t)
RM_DEFAULT(DisablePersResourceAttrsNotification, rm_attribute_id_response_t*, int32_t*, uint32_t)
RM_DEFAULT(StartMonitoringResourceAttrs, rm_attribute_value_response_t*, rm_monitoring_data_t*, uint32_t)
RM_DEFAULT(StopMonitoringResourceAttrs, rm_attribute_id_response_t*, int32_t*, uint32_t)
RM_DEFAULT(Online, rm_simple_response_t*, uint64_t*, uint32_t, qz_structured_data_t*)
RM_DEFAULT(Offline, rm_simple_response_t*, rm_offline_opts_t, qz_structured_data_t*)
RM_DEFAULT(Reset, rm_simple_response_t*, qz_structured_data_t*)
RM_DEFAULT(GetControlLog, rm_get_control_log_response_t*, uint32_t)
LIB_DEFAULT(NotifyPersistentResourceAttrsModified, rm_object_handle_t, rm_lib_token_t,
            rm_attribute_value_t*, uint32_t)
LIB_DEFAULT(NotifyDynamicResourceAttrsModified, rm_object_handle_t, rm_lib_token_t,
            rm_attribute_value_t*, uint32_t)
RM_DEFAULT(GetResourceACL, rm_get_acl_response_t*)
RM_DEFAULT(SetResourceACL, rm_simple_response_t*, qz_binary_t*)

#define D(name) 0, __def_##name
#define L(name) __def_##name

const rm_RMCP_methods_t rmi_default_RMCP_methods = {
    D(BindRCCP),           D(UnbindRCCP),         D(ConnectionChanged),   L(DispatchRequests),
    L(GetDescriptor),      L(FreeDescriptor),     L(GetResourceClassId),  L(GetResourceClassName),
    D(AsyncError),         D(RMCMessageReceived), L(SendRMCMessage)};

const rm_RCCP_methods_t rmi_default_RCCP_methods = {
    D(BindRCP),
    D(UnbindRCP),
    D(EnumerateResources),
    D(EnumerateSelectResources),
    D(StartMonitoringMatchSet),
    D(StopMonitoringMatchSet),
    D(ValidateResourceHandles),
    D(DefineResource),
    D(UndefineResources),
    D(RefreshConfig),
    D(PerformIntegrityChecks),
    D(GetClassAttributeValues),
    D(SetClassAttributeValues),
    D(InvokeClassAction),
    D(CoordinatorElected),
    L(NotifyMatchSetsChanged),
    L(NotifyResourcesUndefined),
    L(NotifyResourceMoved),
    L(NotifyPersistentClassAttrsModified),
    L(NotifyDynamicClassAttrsModified),
    L(NotifyNewCoordinator),
    D(EnablePersClassAttrsNotification),
    D(DisablePersClassAttrsNotification),
    D(StartMonitoringClassAttrs),
    D(StopMonitoringClassAttrs),
    D(MessageReceived),
    L(SendMessage),
    D(SendMessageError),
    D(ConnectionChanged),
    D(GetClassACL),
    D(SetClassACL),
    D(GetNewResourceACL),
    D(SetNewResourceACL),
    D(BatchDefineResources),
    D(BatchUndefineResources),
    D(BatchSetResourceAttributeValues)};

const rm_RCP_methods_t rmi_default_RCP_methods = {
    D(GetAttributeValues),
    D(SetAttributeValues),
    D(InvokeAction),
    D(InjectError),
    D(EnablePersResourceAttrsNotification),
    D(DisablePersResourceAttrsNotification),
    D(StartMonitoringResourceAttrs),
    D(StopMonitoringResourceAttrs),
    D(Online),
    D(Offline),
    D(Reset),
    D(GetControlLog),
    L(NotifyPersistentResourceAttrsModified),
    L(NotifyDynamicResourceAttrsModified),
    D(GetResourceACL),
    D(SetResourceACL)};
