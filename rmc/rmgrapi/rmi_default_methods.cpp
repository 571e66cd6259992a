// The library's default method tables. Every flag word is 0. The RM slots'
// standard answers go through response objects; until a request reaches a
// slot through them, each default records its call in the Method category.
// The library slots are the library's services: dispatch, the dispatch
// descriptor, class lookups and the notifications to the daemon.
#include <cstring>

#include "rmi_api.h"
#include "rmi_notify.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_trace.h"

namespace {

enum { kDefaultCalled = 60 };
// Entry records of the library slots; each exit record is the entry's + 1.
enum {
  kTrGetDescriptor = 620, kTrFreeDescriptor = 622, kTrGetClassId = 624, kTrGetClassName = 626,
  kTrSendRMCMessage = 628, kTrNotifyMatchSets = 630, kTrNotifyUndefined = 632, kTrNotifyMoved = 634,
  kTrNotifyPersistentClass = 636, kTrNotifyDynamicClass = 638, kTrNotifyNewCoordinator = 640,
  kTrSendMessage = 642, kTrNotifyPersistentRsrc = 644, kTrNotifyDynamicRsrc = 646
};
enum : int32_t { kInvalidClassName = 0x10009 };

void calledDefault(const char* name) { rmi_trace_string(RMI_TC_METHOD, kDefaultCalled, name); }

uint64_t word(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// With the API mutex held: the library's token in a state that serves
// requests (active or quiescing).
int servingToken(rm_lib_token_t token, rmi_error_context_t* pCtx) {
  int state = rmi_API.state;
  if (state == RMI_STATE_UNINIT) return RMI_ERR(pCtx, RM_E_NOT_INITIALIZED);
  if (token == nullptr || token != rmi_API.rmcp || static_cast<rmi_rmcp_t*>(token)->base.kind != RMI_KIND_RMCP)
    return RMI_ERR(pCtx, RM_E_INVALID_TOKEN);
  if (state == RMI_STATE_QUIESCED) return RMI_ERR(pCtx, RM_E_QUIESCED);
  return 0;
}

// Runs a notification routine under the entry-point convention.
template <typename F>
int notifyEntry(uint32_t entryId, rm_object_handle_t h, rm_lib_token_t token, F routine) {
  rmi_api_once();
  uint64_t args[2] = {word(h), word(token)};
  rmi_trace_api(entryId, 2, args);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc == 0) rc = routine(&ctx);
  return RMI_API_RETURN(entryId + 1, rc);
}

}  // namespace

#define RM_DEFAULT(name, ...) \
  extern "C" void __def_##name(rm_object_handle_t, ##__VA_ARGS__) { calledDefault(#name); }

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
RM_DEFAULT(AsyncError, rm_async_error_level_t, int32_t, cu_error_t*)
RM_DEFAULT(RMCMessageReceived, int32_t, int32_t, void*, uint32_t)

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
RM_DEFAULT(EnablePersClassAttrsNotification, rm_attribute_value_response_t*, int32_t*, uint32_t)
RM_DEFAULT(DisablePersClassAttrsNotification, rm_attribute_id_response_t*, int32_t*, uint32_t)
RM_DEFAULT(StartMonitoringClassAttrs, rm_attribute_value_response_t*, rm_monitoring_data_t*, uint32_t)
RM_DEFAULT(StopMonitoringClassAttrs, rm_attribute_id_response_t*, int32_t*, uint32_t)
RM_DEFAULT(MessageReceived, uint32_t, uint32_t, void*, uint32_t)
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
RM_DEFAULT(GetResourceACL, rm_get_acl_response_t*)
RM_DEFAULT(SetResourceACL, rm_simple_response_t*, qz_binary_t*)

// The dispatch descriptor: the library never creates one, so it stays -1.
// While a thread is inside DispatchRequests the answer is 0 with that value.
extern "C" int __def_GetDescriptor(rm_lib_token_t token, int* pDescriptor) {
  rmi_api_once();
  uint64_t args[2] = {word(token), word(pDescriptor)};
  rmi_trace_api(kTrGetDescriptor, 2, args);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc == 0 && pDescriptor == nullptr) rc = RMI_ERR(&ctx, RM_E_INVALID_PARAMETER);
  if (rc == 0) {
    pthread_mutex_lock(&rmi_API.mutex);
    rc = servingToken(token, &ctx);
    if (rc == 0) {
      if (rmi_API.dispatcher_count > 0 || rmi_API.dispatch_fd != -1) *pDescriptor = rmi_API.dispatch_fd;
      else rc = RMI_ERR(&ctx, RM_E_SERVICE_NOT_AVAILABLE);
    }
    pthread_mutex_unlock(&rmi_API.mutex);
  }
  return RMI_API_RETURN(kTrGetDescriptor + 1, rc);
}

extern "C" int __def_FreeDescriptor(rm_lib_token_t token, int descriptor) {
  rmi_api_once();
  uint64_t args[2] = {word(token), uint64_t(int64_t(descriptor))};
  rmi_trace_api(kTrFreeDescriptor, 2, args);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc == 0) {
    pthread_mutex_lock(&rmi_API.mutex);
    if (token == nullptr || token != rmi_API.rmcp || static_cast<rmi_rmcp_t*>(token)->base.kind != RMI_KIND_RMCP) {
      rc = RMI_ERR(&ctx, RM_E_INVALID_TOKEN);
    } else if (rmi_API.state != RMI_STATE_QUIESCING) {
      rc = RMI_ERR(&ctx, RM_E_QUIESCE_NOT_COMPLETE);
    } else if (descriptor == rmi_API.dispatch_fd) {
      rmi_API.dispatch_fd = -1;
      rc = RMI_ERR(&ctx, RM_E_SERVICE_NOT_AVAILABLE);
    }
    pthread_mutex_unlock(&rmi_API.mutex);
  }
  return RMI_API_RETURN(kTrFreeDescriptor + 1, rc);
}

// The first class slot, in class-table order, whose name is exactly pName.
extern "C" int __def_GetResourceClassId(rm_lib_token_t token, const char* pName, uint16_t* pClassId) {
  rmi_api_once();
  uint64_t args[3] = {word(token), word(pName), word(pClassId)};
  rmi_trace_api(kTrGetClassId, 3, args);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc == 0 && (pName == nullptr || pClassId == nullptr)) rc = RMI_ERR(&ctx, RM_E_INVALID_PARAMETER);
  if (rc == 0) {
    pthread_mutex_lock(&rmi_API.mutex);
    rc = servingToken(token, &ctx);
    if (rc == 0) {
      const rmi_cdb_t* cdb = rmi_API.cdb;
      int32_t found = -1;
      for (uint32_t id = 0; cdb != nullptr && id < cdb->class_table_size && found < 0; ++id) {
        const rsrc_class_t* c = cdb->class_table[id];
        if (c != nullptr && c->u_rc_name != nullptr && strcmp(c->u_rc_name, pName) == 0) found = int32_t(id);
      }
      if (found >= 0) *pClassId = uint16_t(found);
      else rc = RMI_ERR(&ctx, kInvalidClassName);
    }
    pthread_mutex_unlock(&rmi_API.mutex);
  }
  return RMI_API_RETURN(kTrGetClassId + 1, rc);
}

extern "C" int __def_GetResourceClassName(rm_lib_token_t token, uint16_t classId, char* pBuffer, uint32_t length) {
  rmi_api_once();
  uint64_t args[4] = {word(token), classId, word(pBuffer), length};
  rmi_trace_api(kTrGetClassName, 4, args);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc == 0) {
    pthread_mutex_lock(&rmi_API.mutex);
    rc = servingToken(token, &ctx);
    if (rc == 0) {
      const rmi_cdb_t* cdb = rmi_API.cdb;
      const rsrc_class_t* c = cdb != nullptr && classId < cdb->class_table_size ? cdb->class_table[classId] : nullptr;
      size_t need = c != nullptr && c->u_rc_name != nullptr ? strlen(c->u_rc_name) + 1 : 0;
      if (need == 0) rc = RMI_ERR(&ctx, RM_E_INVALID_CLASS_ID);
      else if (pBuffer == nullptr) rc = RMI_ERR(&ctx, RM_E_INVALID_PARAMETER);
      else if (length < need) rc = RMI_ERR(&ctx, RM_E_CLASS_NAME_TOO_LONG);
      else memcpy(pBuffer, c->u_rc_name, need);
    }
    pthread_mutex_unlock(&rmi_API.mutex);
  }
  return RMI_API_RETURN(kTrGetClassName + 1, rc);
}

extern "C" int __def_SendRMCMessage(rm_object_handle_t h, rm_lib_token_t token, int32_t a, int32_t b, void* pData,
                                    uint32_t length) {
  return notifyEntry(kTrSendRMCMessage, h, token,
                     [&](rmi_error_context_t* c) { return rmi_SendRMCMessage(h, token, a, b, pData, length, c); });
}

extern "C" int __def_NotifyMatchSetsChanged(rm_object_handle_t h, rm_lib_token_t token, qz_resource_handle_t* pHandle,
                                            void* pChanges, uint32_t count) {
  return notifyEntry(kTrNotifyMatchSets, h, token, [&](rmi_error_context_t* c) {
    return rmi_NotifyMatchSetsChanged(h, token, pHandle, static_cast<const rm_match_set_change_t*>(pChanges), count,
                                      c);
  });
}

extern "C" int __def_NotifyResourcesUndefined(rm_object_handle_t h, rm_lib_token_t token,
                                              qz_resource_handle_t** ppHandles, uint32_t count) {
  return notifyEntry(kTrNotifyUndefined, h, token,
                     [&](rmi_error_context_t* c) { return rmi_NotifyResourcesUndefined(h, token, ppHandles, count, c); });
}

extern "C" int __def_NotifyResourceMoved(rm_object_handle_t h, rm_lib_token_t token, qz_resource_handle_t* pHandle,
                                         uint64_t nodeId) {
  return notifyEntry(kTrNotifyMoved, h, token,
                     [&](rmi_error_context_t* c) { return rmi_NotifyResourceMoved(h, token, pHandle, nodeId, c); });
}

extern "C" int __def_NotifyPersistentClassAttrsModified(rm_object_handle_t h, rm_lib_token_t token,
                                                        rm_attribute_value_t* pValues, uint32_t count) {
  return notifyEntry(kTrNotifyPersistentClass, h, token, [&](rmi_error_context_t* c) {
    return rmi_NotifyPersistentAttrsModified(h, token, pValues, count, c);
  });
}

extern "C" int __def_NotifyDynamicClassAttrsModified(rm_object_handle_t h, rm_lib_token_t token,
                                                     rm_attribute_value_t* pValues, uint32_t count) {
  return notifyEntry(kTrNotifyDynamicClass, h, token, [&](rmi_error_context_t* c) {
    return rmi_NotifyDynamicAttrsModified(h, token, pValues, count, c);
  });
}

// Sends the new-coordinator notification, as the routine behind it does.
extern "C" int __def_NotifyNewCoordinator(rm_object_handle_t h, rm_lib_token_t token) {
  return notifyEntry(kTrNotifyNewCoordinator, h, token,
                     [&](rmi_error_context_t* c) { return rmi_NotifyNewCoordinator(h, token, c); });
}

// Sends the message to the other nodes, as the routine behind it does.
extern "C" int __def_SendMessage(rm_object_handle_t h, rm_lib_token_t token, uint32_t word, uint64_t* pNodeIds,
                                 uint32_t count, void* pData, uint32_t length) {
  return notifyEntry(kTrSendMessage, h, token, [&](rmi_error_context_t* c) {
    return rmi_SendMessage(h, token, word, pNodeIds, count, pData, length, c);
  });
}

extern "C" int __def_NotifyPersistentResourceAttrsModified(rm_object_handle_t h, rm_lib_token_t token,
                                                           rm_attribute_value_t* pValues, uint32_t count) {
  return notifyEntry(kTrNotifyPersistentRsrc, h, token, [&](rmi_error_context_t* c) {
    return rmi_NotifyPersistentAttrsModified(h, token, pValues, count, c);
  });
}

extern "C" int __def_NotifyDynamicResourceAttrsModified(rm_object_handle_t h, rm_lib_token_t token,
                                                        rm_attribute_value_t* pValues, uint32_t count) {
  return notifyEntry(kTrNotifyDynamicRsrc, h, token, [&](rmi_error_context_t* c) {
    return rmi_NotifyDynamicAttrsModified(h, token, pValues, count, c);
  });
}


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
