// The library's default method tables. Every flag word is 0. The RM slots
// record their call in the Method category and give the standard answer
// through the request's response object, so every request completes; the
// notices to the RM only trace.
// The library slots are the library's services: dispatch, the dispatch
// descriptor, class lookups and the notifications to the daemon.
#include <cstring>

#include "rmi_api.h"
#include "rmi_notify.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_trace.h"

namespace {

// Supplies the functions behind the three method tables at the end, one table each for the RM
// control point, a class and a resource. A request slot traces its name through calledDefault,
// answers the items it was given, mostly with a common error record, and finishes the response.
// The library slots run in the other direction: they check the library's state and then read
// rmi_API under its mutex, enter the dispatcher, or go through notifyEntry to the routine that
// does the sending. The class and resource tables share the same notification routines, and the
// handle passed in tells the objects apart.
enum { kDefaultCalled = 60 };
// Entry records of the library slots; each exit record is the entry's + 1.
enum {
  // The ids go up in steps of two to leave room for the exit records: GetDescriptor enters with
  // 620 and leaves with 621, and the last pair here is 646 and 647. An odd id in this list would
  // collide with the exit record of the slot before it.
  kTrGetDescriptor = 620, kTrFreeDescriptor = 622, kTrGetClassId = 624, kTrGetClassName = 626,
  kTrSendRMCMessage = 628, kTrNotifyMatchSets = 630, kTrNotifyUndefined = 632, kTrNotifyMoved = 634,
  kTrNotifyPersistentClass = 636, kTrNotifyDynamicClass = 638, kTrNotifyNewCoordinator = 640,
  kTrSendMessage = 642, kTrNotifyPersistentRsrc = 644, kTrNotifyDynamicRsrc = 646
};
// In rmi_msg_num_of this code maps to message 10 (0x10009 - 0x10000 + 1), the text about an
// invalid class name.
enum : int32_t { kInvalidClassName = 0x10009 };

void calledDefault(const char* name) { rmi_trace_string(RMI_TC_METHOD, kDefaultCalled, name); }

// Widens a pointer for a trace argument. Going through uintptr_t makes the conversion unsigned, so
// a 32-bit pointer is filled with zeros instead of being sign-extended.
uint64_t word(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// With the API mutex held: the library's token in a state that serves
// requests (active or quiescing).
int servingToken(rm_lib_token_t token, rmi_error_context_t* pCtx) {
  // Checks run from the general to the specific: an uninitialized library is reported before the
  // token is looked at, and a quiesced one only to a caller whose token is right. The first
  // failing check decides the code.
  int state = rmi_API.state;
  if (state == RMI_STATE_UNINIT) return RMI_ERR(pCtx, RM_E_NOT_INITIALIZED);
  // The comparison with rmi_API.rmcp has to stay ahead of the cast. The || stops at the first true
  // part, so a foreign pointer is refused without being dereferenced and the kind is read only
  // from the library's own object.
  if (token == nullptr || token != rmi_API.rmcp || static_cast<rmi_rmcp_t*>(token)->base.kind != RMI_KIND_RMCP)
    return RMI_ERR(pCtx, RM_E_INVALID_TOKEN);
  if (state == RMI_STATE_QUIESCED) return RMI_ERR(pCtx, RM_E_QUIESCED);
  return 0;
}

// Runs a notification routine under the entry-point convention.
template <typename F>
int notifyEntry(uint32_t entryId, rm_object_handle_t h, rm_lib_token_t token, F routine) {
  // Neither the mutex nor a token check is applied here; the routine gets the handle and token as
  // the caller passed them.
  rmi_api_once();
  // Only the handle and the token are traced, so payloads, counts and node lists of the
  // notifications do not appear in the entry record.
  uint64_t args[2] = {word(h), word(token)};
  rmi_trace_api(entryId, 2, args);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  // A failed initialization check skips the routine, and its code still passes through the exit
  // record below. A routine that returns early therefore keeps the entry and exit records paired.
  if (rc == 0) rc = routine(&ctx);
  return RMI_API_RETURN(entryId + 1, rc);
}

// The error object of a default answer, built from the common error record.
struct CommonError {
  // Zeroing first leaves the fields that the constructor does not set at zero or null.
  cu_error_t e{};
  explicit CommonError(int32_t code) {
    // The lookup returns a row for every code: one outside the table, 0 included, gets the last
    // row. The pointer therefore needs no null check, and CommonError(0) can be built.
    const rm_common_error_t* r = rm_get_common_error(code);
    e.cu_error_id = r->rm_error_id;
    // The casts only fit the non-const fields of cu_error_t. The strings still belong to the
    // common table, so nobody may free or change them through this object, and a plain copy of e
    // stays usable after the object is gone.
    e.cu_msg_cat = const_cast<char*>(r->rm_msg_cat);
    e.cu_msg_set = r->rm_msg_set;
    e.cu_msg_num = r->rm_msg_num;
    e.cu_msg_default = const_cast<char*>(r->rm_msg_default);
  }
  // The overloaded & lets answers be written as &e while passing the inner cu_error_t. The address
  // of the wrapper itself can therefore not be taken with a plain &.
  const cu_error_t* operator&() const { return &e; }
};

// Each code selects a row of the common error table by its distance from 0x10000. For example
// kNoCreate, 0x1000c, is row 12 with message 13, and kBatchError, 0x10016, is row 22 with message
// 53.
enum : int32_t {
  kServiceNotAvailable = 0x10000, kBadAttrId = 0x10006, kBadClassId = 0x10007, kBadHandle = 0x10008,
  kNoSuchResource = 0x1000a, kNoCreate = 0x1000c, kNoUndefine = 0x1000d, kActionNotSupported = 0x1000e,
  kNoControl = 0x10010, kBatchError = 0x10016
};

// Each id (or element) gets the same error, then the response completes.
template <typename R, typename T, typename Id>
void answerEach(R* r, int (*R::*entry)(R*, int32_t, const cu_error_t*), const T* items, uint32_t count, Id id,
                int32_t code) {
  // One error object on this stack frame serves every item and lives until the response has
  // completed. The entry parameter is a pointer to a member that itself holds a function pointer,
  // so r->*entry fetches the slot from the response before calling it. Results of the single
  // answers are not looked at, so one failing answer does not stop the rest, and a count of 0 goes
  // straight to completion.
  CommonError e(code);
  for (uint32_t i = 0; i < count; ++i) (r->*entry)(r, id(items[i]), &e);
  r->ResponseComplete(r);
}
// The three readers here let answerEach take bare ids, attribute values or monitoring records with
// one loop; each picks out the attribute id.
int32_t plainId(int32_t id) { return id; }
int32_t valueId(const rm_attribute_value_t& v) { return v.rm_attribute_id; }
int32_t monitoredId(const rm_monitoring_data_t& m) { return m.rm_attribute_id; }

// For requests answered with values, which have a separate entry for an attribute in error. The
// response type is deduced, so a response without that entry fails to compile.
template <typename R>
void valueErrors(R* r, const int32_t* ids, uint32_t n) {
  answerEach(r, &R::AttributeValueErrorResponse, ids, n, plainId, kBadAttrId);
}
// For requests answered with ids only: the one entry takes the id together with the error.
template <typename R>
void idErrors(R* r, const int32_t* ids, uint32_t n) {
  answerEach(r, &R::AttributeIdResponse, ids, n, plainId, kBadAttrId);
}

}  // namespace

// Used for slots that have no response object, so there is nothing to complete. The #name form
// makes the traced string follow the slot name, and ##__VA_ARGS__, a GNU extension, would drop the
// comma for a slot without further parameters.
#define RM_TRACE_ONLY(name, ...) \
  extern "C" void __def_##name(rm_object_handle_t, ##__VA_ARGS__) { calledDefault(#name); }

// Refuses each requested class with code 0x10007. Each answer carries the token of its own
// element, which is how the refusals can be told apart.
extern "C" void __def_BindRCCP(rm_object_handle_t, rm_bind_RCCP_response_t* r, rm_bind_RCCP_data_t* d, uint32_t n) {
  calledDefault("BindRCCP");
  CommonError e(kBadClassId);
  for (uint32_t i = 0; i < n; ++i) r->BindRCCPErrorResponse(r, d[i].rm_lib_token, &e);
  r->ResponseComplete(r);
}

// Each handle of a class of the RM (first in class slot order) is answered;
// handles without a class get no answer.
extern "C" void __def_UnbindRCCP(rm_object_handle_t, rm_unbind_RCCP_response_t* r, rm_object_handle_t* handles,
                                 uint32_t n) {
  calledDefault("UnbindRCCP");
  CommonError e(kBadHandle);
  // Without a control point the loop does not run and the response completes with no answers.
  rmi_rmcp_t* rmcp = rmi_API.rmcp;
  for (uint32_t i = 0; i < n && rmcp != nullptr; ++i) {
    for (uint32_t c = 0; c < rmcp->class_table_size; ++c) {
      rmi_rccp_t* k = rmcp->class_table[c];
      // Class slots may be empty, so the null test comes before the handle is read.
      if (k != nullptr && k->base.rm_handle == handles[i]) {
        // The class is named in the answer by its library object k, not by the RM's handle that
        // was searched for.
        r->UnbindRCCPResponse(r, k, &e);
        break;
      }
    }
  }
  r->ResponseComplete(r);
}

// This one function fills the ConnectionChanged slot in both the control point's table and the
// class table, so the trace string alone does not tell which of them was called.
RM_TRACE_ONLY(ConnectionChanged, rm_conn_changed_t)

// Lends the calling thread to the dispatcher. The token is compared with the
// library's before anything is read through it.
extern "C" int __def_DispatchRequests(rm_lib_token_t token, rm_dispatch_opts_t option) {
  // This slot writes no entry or exit record of its own.
  rmi_api_once();
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  // The option is checked without the mutex since it is the caller's own value. Every value above
  // RM_DISPATCH_WAIT is refused before any shared state is touched.
  if (option > RM_DISPATCH_WAIT) return RMI_ERR(&ctx, RM_E_INVALID_PARAMETER);
  pthread_mutex_lock(&rmi_API.mutex);
  int state = rmi_API.state;
  bool ours = token != nullptr && token == rmi_API.rmcp;
  int rc = 0;
  // The code is only noted while the mutex is held; RMI_ERR reports it after the unlock. The order
  // of the tests matches servingToken, so the same state gives the same code in both places.
  if (state == RMI_STATE_UNINIT)
    rc = RM_E_NOT_INITIALIZED;
  else if (!ours || static_cast<rmi_rmcp_t*>(token)->base.kind != RMI_KIND_RMCP)
    rc = RM_E_INVALID_TOKEN;
  else if (state == RMI_STATE_QUIESCED)
    rc = RM_E_QUIESCED;
  else
    ++rmi_API.dispatcher_count;
  // The count was raised under the same hold of the mutex as the state check, so no state change
  // can slip in between. From here on GetDescriptor sees a dispatcher, even before rmi_dispatcher
  // has begun to run.
  pthread_mutex_unlock(&rmi_API.mutex);
  if (rc != 0) return RMI_ERR(&ctx, rc);
  // Entered with the mutex released and the dispatcher count already including this thread.
  return rmi_dispatcher(option);
}
RM_TRACE_ONLY(AsyncError, rm_async_error_level_t, int32_t, cu_error_t*)

// A message of the daemon to the RM control point goes back to it.
extern "C" void __def_RMCMessageReceived(rm_object_handle_t h, int32_t, int32_t b, void* pData, uint32_t length) {
  calledDefault("RMCMessageReceived");
  rmi_rmcp_t* rmcp = rmi_API.rmcp;
  // Only a message addressed to the control point's own handle is sent back. For any other handle,
  // or without a control point, the call ends after the trace.
  if (rmcp == nullptr || rmcp->base.rm_handle != h) return;
  // The context is built by hand in thread mode, so a failure to send stays behind as this
  // thread's error. The slot returns nothing, which is why the result is dropped. The second
  // integer, the data and the length go back unchanged, while the first integer received is
  // replaced by -1.
  rmi_error_context_t ctx = {RMI_MODE_THREAD, 0, 0, nullptr};
  (void)rmi_SendRMCMessage(h, rmcp, -1, b, pData, length, &ctx);
}

// Refuses each resource with 0x1000a, whose text (message 11) says that the handle matches no
// existing resource. The token of each element identifies its answer.
extern "C" void __def_BindRCP(rm_object_handle_t, rm_bind_RCP_response_t* r, rm_bind_RCP_data_t* d, uint32_t n) {
  calledDefault("BindRCP");
  CommonError e(kNoSuchResource);
  for (uint32_t i = 0; i < n; ++i) r->BindRCPErrorResponse(r, d[i].rm_lib_token, &e);
  r->ResponseComplete(r);
}

// The class whose RM handle is h answers each of its resources named.
extern "C" void __def_UnbindRCP(rm_object_handle_t h, rm_unbind_RCP_response_t* r, rm_object_handle_t* handles,
                                uint32_t n) {
  calledDefault("UnbindRCP");
  CommonError e(kBadHandle);
  rmi_rmcp_t* rmcp = rmi_API.rmcp;
  rmi_rccp_t* k = nullptr;
  // Finds the class first, because resource handles are looked up only within that class. The loop
  // ends as soon as k is set, so the lowest matching slot wins.
  for (uint32_t c = 0; rmcp != nullptr && c < rmcp->class_table_size && k == nullptr; ++c)
    if (rmcp->class_table[c] != nullptr && rmcp->class_table[c]->base.rm_handle == h) k = rmcp->class_table[c];
  // If no class has the handle h, no resource is answered and the response just completes.
  for (uint32_t i = 0; k != nullptr && i < n; ++i) {
    // The scan covers the whole capacity, since empty slots can lie between used ones.
    for (uint32_t t = 0; t < k->rsrc_capacity; ++t) {
      rmi_rcp_t* p = k->rsrc_table[t];
      if (p != nullptr && p->base.rm_handle == handles[i]) {
        r->UnbindRCPResponse(r, p, &e);
        break;
      }
    }
  }
  r->ResponseComplete(r);
}

extern "C" void __def_EnumerateResources(rm_object_handle_t, rm_enum_resources_response_t* r) {
  calledDefault("EnumerateResources");
  // A null error with no resource reported beforehand ends the enumeration as an empty list, in
  // contrast to the select variant below, which ends with an error.
  r->ResponseCompleteError(r, nullptr);
}
extern "C" void __def_EnumerateSelectResources(rm_object_handle_t, rm_enum_resources_response_t* r, const char*) {
  calledDefault("EnumerateSelectResources");
  CommonError e(kServiceNotAvailable);
  // A selection is refused outright rather than answered as empty, so the requester can tell "not
  // supported" from "nothing matched".
  r->ResponseCompleteError(r, &e);
}
extern "C" void __def_StartMonitoringMatchSet(rm_object_handle_t, rm_enum_resources_response_t* r, const char*,
                                              uint64_t, rm_match_set_monitor_opts_t) {
  // No match set is started by default, and the stop request further down is refused with the same
  // code.
  calledDefault("StartMonitoringMatchSet");
  CommonError e(kServiceNotAvailable);
  r->ResponseCompleteError(r, &e);
}

namespace {
// Answers requests whose whole result is one error or none. Code 0 means success and is passed on
// as a null error; the error object is built even then, from the table's last row, but not used.
// RefreshConfig is the one caller that passes 0.
void simpleAnswer(const char* name, rm_simple_response_t* r, int32_t code) {
  calledDefault(name);
  CommonError e(code);
  r->SimpleResponse(r, code != 0 ? &e : nullptr);
}
// An ACL request the RM does not handle is refused, so it never waits.
void aclRefused(const char* name, rm_get_acl_response_t* r) {
  calledDefault(name);
  CommonError e(kServiceNotAvailable);
  // The null ACL goes with the error; this single call is the whole answer.
  r->GetAclResponse(r, nullptr, &e);
}
}  // namespace

extern "C" void __def_StopMonitoringMatchSet(rm_object_handle_t, rm_simple_response_t* r, uint64_t) {
  simpleAnswer("StopMonitoringMatchSet", r, kServiceNotAvailable);
}
extern "C" void __def_ValidateResourceHandles(rm_object_handle_t, rm_validate_handles_response_t* r,
                                              qz_resource_handle_t* handles, uint32_t n) {
  calledDefault("ValidateResourceHandles");
  CommonError e(kNoSuchResource);
  // Each answer points at the caller's own array element. Every handle is reported as not
  // existing, which agrees with the empty list of EnumerateResources.
  for (uint32_t i = 0; i < n; ++i) r->ValidateResourceHandlesResponse(r, &handles[i], &e);
  r->ResponseComplete(r);
}
extern "C" void __def_DefineResource(rm_object_handle_t, rm_define_resource_response_t* r, qz_structured_data_t*,
                                     rm_attribute_value_t*, uint32_t) {
  calledDefault("DefineResource");
  CommonError e(kNoCreate);
  // The null stands where the new resource's handle would be. This one call ends the request, so
  // no ResponseComplete follows, unlike in the slots that answer several items.
  r->DefineResourceResponse(r, nullptr, &e);
}
extern "C" void __def_UndefineResources(rm_object_handle_t, rm_undefine_resources_response_t* r,
                                        qz_structured_data_t*, qz_resource_handle_t* handles, uint32_t n) {
  calledDefault("UndefineResources");
  CommonError e(kNoUndefine);
  // Each handle gets its own refusal with 0x1000d, and the completion is sent once after the loop,
  // also when n is 0.
  for (uint32_t i = 0; i < n; ++i) r->UndefineResourcesResponse(r, &handles[i], &e);
  r->ResponseComplete(r);
}
extern "C" void __def_RefreshConfig(rm_object_handle_t, rm_simple_response_t* r) {
  // The only request slot here that reports plain success through SimpleResponse.
  simpleAnswer("RefreshConfig", r, 0);
}
extern "C" void __def_PerformIntegrityChecks(rm_object_handle_t, rm_integrity_check_response_t* r, uint32_t,
                                             uint32_t) {
  calledDefault("PerformIntegrityChecks");
  // Reports an empty result, a null pointer with two zero values, and no error; the response must
  // still be completed separately.
  r->IntegrityCheckResponse(r, nullptr, 0, 0);
  r->ResponseComplete(r);
}
extern "C" void __def_GetClassAttributeValues(rm_object_handle_t, rm_attribute_value_response_t* r, int32_t* ids,
                                              uint32_t n) {
  calledDefault("GetClassAttributeValues");
  valueErrors(r, ids, n);
}
extern "C" void __def_SetClassAttributeValues(rm_object_handle_t, rm_attribute_id_response_t* r,
                                              rm_attribute_value_t* v, uint32_t n) {
  calledDefault("SetClassAttributeValues");
  // Only the attribute id of each value is read. The values themselves are neither examined nor
  // changed.
  answerEach(r, &rm_attribute_id_response_t::AttributeIdResponse, v, n, valueId, kBadAttrId);
}
extern "C" void __def_InvokeClassAction(rm_object_handle_t, rm_action_response_t* r, int32_t action,
                                        qz_structured_data_t*) {
  calledDefault("InvokeClassAction");
  CommonError e(kActionNotSupported);
  // The action's number is repeated in the answer so that the refusal can be matched to the
  // request.
  r->ActionErrorResponse(r, action, &e);
  r->ResponseComplete(r);
}
extern "C" void __def_CoordinatorElected(rm_object_handle_t, rm_simple_response_t* r) {
  simpleAnswer("CoordinatorElected", r, kServiceNotAvailable);
}
extern "C" void __def_EnablePersClassAttrsNotification(rm_object_handle_t, rm_attribute_value_response_t* r,
                                                       int32_t* ids, uint32_t n) {
  calledDefault("EnablePersClassAttrsNotification");
  // Enabling gets a value response and so uses valueErrors; the disabling slot below gets an id
  // response and uses idErrors. The same split holds for starting and stopping monitoring, and
  // again for the resource slots.
  valueErrors(r, ids, n);
}
extern "C" void __def_DisablePersClassAttrsNotification(rm_object_handle_t, rm_attribute_id_response_t* r,
                                                        int32_t* ids, uint32_t n) {
  calledDefault("DisablePersClassAttrsNotification");
  idErrors(r, ids, n);
}
extern "C" void __def_StartMonitoringClassAttrs(rm_object_handle_t, rm_attribute_value_response_t* r,
                                                rm_monitoring_data_t* d, uint32_t n) {
  calledDefault("StartMonitoringClassAttrs");
  // The monitoring settings of each record are ignored and only its attribute id is answered.
  answerEach(r, &rm_attribute_value_response_t::AttributeValueErrorResponse, d, n, monitoredId, kBadAttrId);
}
extern "C" void __def_StopMonitoringClassAttrs(rm_object_handle_t, rm_attribute_id_response_t* r, int32_t* ids,
                                               uint32_t n) {
  calledDefault("StopMonitoringClassAttrs");
  idErrors(r, ids, n);
}
RM_TRACE_ONLY(MessageReceived, uint32_t, uint32_t, void*, uint32_t)
RM_TRACE_ONLY(SendMessageError, uint32_t, void*, uint32_t, cu_error_t*)
extern "C" void __def_GetClassACL(rm_object_handle_t, rm_get_acl_response_t* r) { aclRefused("GetClassACL", r); }
extern "C" void __def_SetClassACL(rm_object_handle_t, rm_simple_response_t* r, qz_binary_t*) {
  simpleAnswer("SetClassACL", r, kServiceNotAvailable);
}
extern "C" void __def_GetNewResourceACL(rm_object_handle_t, rm_get_acl_response_t* r) {
  aclRefused("GetNewResourceACL", r);
}
extern "C" void __def_SetNewResourceACL(rm_object_handle_t, rm_simple_response_t* r, qz_binary_t*) {
  simpleAnswer("SetNewResourceACL", r, kServiceNotAvailable);
}
extern "C" void __def_BatchDefineResources(rm_object_handle_t, rm_batch_define_rsrc_data_t* d, uint32_t n) {
  calledDefault("BatchDefineResources");
  CommonError e(kBatchError);
  // A batch has no response object of its own: each element carries one, and each is answered
  // through it. The shared error object outlives the loop.
  for (uint32_t i = 0; i < n; ++i) d[i].p_response->DefineResourceResponse(d[i].p_response, nullptr, &e);
}
extern "C" void __def_BatchUndefineResources(rm_object_handle_t, rm_batch_undefine_rsrc_data_t* d, uint32_t n) {
  calledDefault("BatchUndefineResources");
  CommonError e(kBatchError);
  for (uint32_t i = 0; i < n; ++i) {
    rm_undefine_resources_response_t* r = d[i].p_response;
    // Each element has one handle and its own response. The completion is sent for an answer that
    // returned 0, and the loop goes on to the next element either way.
    if (r->UndefineResourcesResponse(r, d[i].p_handle, &e) == 0) r->ResponseComplete(r);
  }
}
// Every element is answered and completed: with the batch error while the
// answers succeed, and after the first failure with that failure's error
// (the per-thread error its entry left).
extern "C" void __def_BatchSetResourceAttributeValues(rm_object_handle_t, rm_batch_set_attr_values_data_t* d,
                                                      uint32_t n) {
  calledDefault("BatchSetResourceAttributeValues");
  CommonError batch(kBatchError);
  // Null means that nothing has failed yet. Once set it is not replaced, so later elements carry
  // the first failure and not the latest.
  cu_error_t* failure = nullptr;
  cu_error_t fallback{};
  // Called with the result of every answer and completion. It acts on the first nonzero result
  // only.
  auto failed = [&](int rc) {
    if (rc == 0 || failure != nullptr) return;
    // Fetches an object holding the error the failed entry left on this thread; it has to be
    // released with cu_rel_error_1. An object whose id is 0 holds no error, so it counts as no
    // answer.
    if (cu_get_error_1(&failure) != 0 || failure == nullptr || failure->cu_error_id == 0) {
      // An object without an error is released here, because the pointer to it is overwritten
      // next.
      if (failure != nullptr) cu_rel_error_1(failure);
      // The fallback lives on this stack frame and keeps failure non-null even when no thread
      // error could be fetched. Its strings come from the common table, so copying e out of the
      // temporary is enough.
      failure = &fallback;
      fallback = CommonError(kBatchError).e;
    }
  };
  for (uint32_t i = 0; i < n; ++i) {
    rm_attribute_id_response_t* r = d[i].p_response;
    // Take two elements with two values each, where the second answer of the first element fails.
    // Value one and value two were both sent with the batch error, the first element is still
    // completed, and both values of the second element then carry the fetched failure.
    for (uint32_t v = 0; v < d[i].number_of_values; ++v)
      failed(r->AttributeIdResponse(r, d[i].p_values[v].rm_attribute_id, failure != nullptr ? failure : &batch));
    // Completion runs whatever the answers returned, and its own failure also counts as the first
    // one if nothing failed before.
    failed(r->ResponseComplete(r));
  }
  // Only an object from cu_get_error_1 may be released; the fallback is a local variable.
  if (failure != nullptr && failure != &fallback) cu_rel_error_1(failure);
}

extern "C" void __def_GetAttributeValues(rm_object_handle_t, rm_attribute_value_response_t* r, int32_t* ids,
                                         uint32_t n) {
  calledDefault("GetAttributeValues");
  valueErrors(r, ids, n);
}
extern "C" void __def_SetAttributeValues(rm_object_handle_t, rm_attribute_id_response_t* r, rm_attribute_value_t* v,
                                         uint32_t n) {
  calledDefault("SetAttributeValues");
  // As in the class slot, just the ids are read and each is refused with 0x10006.
  answerEach(r, &rm_attribute_id_response_t::AttributeIdResponse, v, n, valueId, kBadAttrId);
}
extern "C" void __def_InvokeAction(rm_object_handle_t, rm_action_response_t* r, int32_t action,
                                   qz_structured_data_t*) {
  calledDefault("InvokeAction");
  CommonError e(kActionNotSupported);
  r->ActionErrorResponse(r, action, &e);
  r->ResponseComplete(r);
}
extern "C" void __def_InjectError(rm_object_handle_t, rm_simple_response_t* r, uint32_t, qz_structured_data_t*) {
  simpleAnswer("InjectError", r, kServiceNotAvailable);
}
extern "C" void __def_EnablePersResourceAttrsNotification(rm_object_handle_t, rm_attribute_value_response_t* r,
                                                          int32_t* ids, uint32_t n) {
  calledDefault("EnablePersResourceAttrsNotification");
  valueErrors(r, ids, n);
}
extern "C" void __def_DisablePersResourceAttrsNotification(rm_object_handle_t, rm_attribute_id_response_t* r,
                                                           int32_t* ids, uint32_t n) {
  calledDefault("DisablePersResourceAttrsNotification");
  idErrors(r, ids, n);
}
extern "C" void __def_StartMonitoringResourceAttrs(rm_object_handle_t, rm_attribute_value_response_t* r,
                                                   rm_monitoring_data_t* d, uint32_t n) {
  calledDefault("StartMonitoringResourceAttrs");
  answerEach(r, &rm_attribute_value_response_t::AttributeValueErrorResponse, d, n, monitoredId, kBadAttrId);
}
extern "C" void __def_StopMonitoringResourceAttrs(rm_object_handle_t, rm_attribute_id_response_t* r, int32_t* ids,
                                                  uint32_t n) {
  calledDefault("StopMonitoringResourceAttrs");
  idErrors(r, ids, n);
}
extern "C" void __def_Online(rm_object_handle_t, rm_simple_response_t* r, uint64_t*, uint32_t,
                             qz_structured_data_t*) {
  // Code 0x10010 leads to message 17, which says that control operations are not supported.
  // Offline, Reset and GetControlLog use the same code, so the whole control group gives one
  // consistent answer.
  simpleAnswer("Online", r, kNoControl);
}
extern "C" void __def_Offline(rm_object_handle_t, rm_simple_response_t* r, rm_offline_opts_t, qz_structured_data_t*) {
  simpleAnswer("Offline", r, kNoControl);
}
extern "C" void __def_Reset(rm_object_handle_t, rm_simple_response_t* r, qz_structured_data_t*) {
  simpleAnswer("Reset", r, kNoControl);
}
extern "C" void __def_GetControlLog(rm_object_handle_t, rm_get_control_log_response_t* r, uint32_t) {
  calledDefault("GetControlLog");
  rm_control_log_entry_t entry{};
  // The log response has no error parameter, so the refusal travels inside a single entry whose
  // other fields are zero. The block is copied by value, and its strings remain valid after the
  // temporary is gone.
  entry.rm_error_block = CommonError(kNoControl).e;
  r->GetControlLogResponse(r, &entry);
  r->ResponseComplete(r);
}
extern "C" void __def_GetResourceACL(rm_object_handle_t, rm_get_acl_response_t* r) {
  aclRefused("GetResourceACL", r);
}
extern "C" void __def_SetResourceACL(rm_object_handle_t, rm_simple_response_t* r, qz_binary_t*) {
  simpleAnswer("SetResourceACL", r, kServiceNotAvailable);
}

// The dispatch descriptor: the library never creates one, so it stays -1.
// While a thread is inside DispatchRequests the answer is 0 with that value.
extern "C" int __def_GetDescriptor(rm_lib_token_t token, int* pDescriptor) {
  rmi_api_once();
  uint64_t args[2] = {word(token), word(pDescriptor)};
  rmi_trace_api(kTrGetDescriptor, 2, args);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  // The output pointer is tested before the mutex is taken, so a null pointer is reported ahead of
  // a bad token.
  if (rc == 0 && pDescriptor == nullptr) rc = RMI_ERR(&ctx, RM_E_INVALID_PARAMETER);
  if (rc == 0) {
    pthread_mutex_lock(&rmi_API.mutex);
    rc = servingToken(token, &ctx);
    if (rc == 0) {
      // Either a counted dispatcher or an existing descriptor is enough. With a count of 0 and
      // dispatch_fd at -1 the call fails and leaves *pDescriptor unwritten.
      if (rmi_API.dispatcher_count > 0 || rmi_API.dispatch_fd != -1) *pDescriptor = rmi_API.dispatch_fd;
      else rc = RMI_ERR(&ctx, RM_E_SERVICE_NOT_AVAILABLE);
    }
    pthread_mutex_unlock(&rmi_API.mutex);
  }
  return RMI_API_RETURN(kTrGetDescriptor + 1, rc);
}

extern "C" int __def_FreeDescriptor(rm_lib_token_t token, int descriptor) {
  rmi_api_once();
  // The descriptor is widened as a signed number first, so -1 shows up in the trace as all one
  // bits.
  uint64_t args[2] = {word(token), uint64_t(int64_t(descriptor))};
  rmi_trace_api(kTrFreeDescriptor, 2, args);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int rc = rmi_init_check(&ctx);
  if (rc == 0) {
    pthread_mutex_lock(&rmi_API.mutex);
    // The checks are written out here because servingToken also admits an active library, while
    // this call is accepted only in the quiescing state. The token is judged first, so a wrong one
    // is reported in every state.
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
      // The -1 start value separates "not found" from class id 0, which is a valid result. It also
      // ends the loop at the first match, because the loop runs only while found is negative.
      int32_t found = -1;
      for (uint32_t id = 0; cdb != nullptr && id < cdb->class_table_size && found < 0; ++id) {
        const rsrc_class_t* c = cdb->class_table[id];
        // A slot may be empty or have no name; both are ruled out before strcmp, which must not
        // get a null pointer. The comparison is case-sensitive and covers the whole name.
        if (c != nullptr && c->u_rc_name != nullptr && strcmp(c->u_rc_name, pName) == 0) found = int32_t(id);
      }
      // The slot index is the class id. Narrowing it to 16 bits relies on ids staying below 65536.
      // When nothing matches, *pClassId keeps its old value.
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
      // The bound is tested before the table is indexed, so an id past the end gives a null class.
      const rsrc_class_t* c = cdb != nullptr && classId < cdb->class_table_size ? cdb->class_table[classId] : nullptr;
      // Counts the terminating null, so even an empty name needs 1 and 0 is free to mean "no such
      // class or no name". A four-letter name needs 5: a length of 4 is refused and a length of 5
      // is accepted.
      size_t need = c != nullptr && c->u_rc_name != nullptr ? strlen(c->u_rc_name) + 1 : 0;
      // The class is judged before the buffer, so an unknown id with a null buffer reports the id.
      // On each error branch the buffer stays untouched; a name is copied whole with its
      // terminator or not at all.
      if (need == 0) rc = RMI_ERR(&ctx, RM_E_INVALID_CLASS_ID);
      else if (pBuffer == nullptr) rc = RMI_ERR(&ctx, RM_E_INVALID_PARAMETER);
      else if (length < need) rc = RMI_ERR(&ctx, RM_E_CLASS_NAME_TOO_LONG);
      else memcpy(pBuffer, c->u_rc_name, need);
    }
    // Released only after the copy, since the name belongs to the shared class table.
    pthread_mutex_unlock(&rmi_API.mutex);
  }
  return RMI_API_RETURN(kTrGetClassName + 1, rc);
}

extern "C" int __def_SendRMCMessage(rm_object_handle_t h, rm_lib_token_t token, int32_t a, int32_t b, void* pData,
                                    uint32_t length) {
  // The lambda captures the parameters by reference, which holds because notifyEntry runs it
  // before returning and does not keep it.
  return notifyEntry(kTrSendRMCMessage, h, token,
                     [&](rmi_error_context_t* c) { return rmi_SendRMCMessage(h, token, a, b, pData, length, c); });
}

extern "C" int __def_NotifyMatchSetsChanged(rm_object_handle_t h, rm_lib_token_t token, qz_resource_handle_t* pHandle,
                                            void* pChanges, uint32_t count) {
  // The slot's signature passes the changes as void*; the cast gives them back the element type,
  // and count tells how many there are.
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
  // Calls the same routine as the resource slot further down. Here just the trace ids differ, 636
  // and 637 against 644 and 645, so h is what tells the routine whether a class or a resource
  // changed.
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
  // Inside this function the parameter named word hides the helper word(), so pointers cannot be
  // converted for the trace here; notifyEntry does that outside its scope.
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


// Expands to two initializers, the flag word and the function, for a slot of the RM.
#define D(name) 0, __def_##name
// Expands to the function alone, because library slots have no flag word in the tables.
#define L(name) __def_##name

// The initializers are matched to the structure by position. The five D entries give two values
// each and the six L entries one, 16 in all, so using the wrong macro shifts everything behind it.
const rm_RMCP_methods_t rmi_default_RMCP_methods = {
    D(BindRCCP),           D(UnbindRCCP),         D(ConnectionChanged),   L(DispatchRequests),
    L(GetDescriptor),      L(FreeDescriptor),     L(GetResourceClassId),  L(GetResourceClassName),
    D(AsyncError),         D(RMCMessageReceived), L(SendRMCMessage)};

// Keep the order in step with the structure. The compiler catches a swap only where the signatures
// differ: GetClassAttributeValues and EnablePersClassAttrsNotification have the same one, so
// exchanging them would compile and answer under the wrong name.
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

// The two notification slots sit between GetControlLog and the ACL slots and have no flag word, so
// new entries must respect that place as well as the order.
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
