// The request routines of the commands: each checks what the library can
// check itself, answers at once what needs no RM, and calls one slot of the
// target's method table with the response object. Commands arrive with
// their counts and arrays already checked against the command's length;
// an unreadable command never reaches a routine.
#include <cstdlib>
#include <cstring>

#include "rmi_api.h"
#include "rmi_proc.h"
#include "rmi_response.h"
#include "rmi_rsp.h"
#include "rmi_session.h"
#include "rmi_trace.h"

namespace {

enum { kTrMethodIn = 62, kTrMethodOut = 63 };
constexpr int32_t kEndMarker = 0x7FFFFFFE;
// The fixed offsets below depend on this size: a bind entry is 20 + 4 = 24 bytes, and the handle
// arrays of the validate and undefine commands are laid out with a stride of 20.
static_assert(sizeof(qz_resource_handle_t) == 20, "a bind entry holds a 20-byte handle");

// Copying the bytes reads a field at any alignment, where a cast and dereference would need an
// aligned address. The value is taken in the host's byte order.
uint32_t rd32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint16_t rd16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
uint64_t rd64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
// Gives a pointer into the command itself, not a copy, so whatever a slot receives this way is
// valid only as long as the command's memory is.
template <typename T>
T* at(unsigned char* c, uint32_t off) {
  return reinterpret_cast<T*>(c + off);
}
// Copies a field out of the command. With a pointer type it yields the pointer stored in the
// command, which is how structured data and ACLs are passed, while at() yields the address of the
// field.
template <typename T>
T valueAt(const unsigned char* c, uint32_t off) {
  T v;
  memcpy(&v, c + off, sizeof v);
  return v;
}

// Null marks an internal item, which has no command bytes. The unbind, disable and stop routines
// use this to switch to the item's argument list; routines that read the result unchecked need a
// real command.
unsigned char* cmd(rmi_work_item_t* w) {
  return w->kind == RMI_WI_COMMAND_GROUP ? static_cast<unsigned char*>(w->u.msg.command) : nullptr;
}
// The cast is unchecked: the type named by the caller must be the response type that belongs to
// the item's request kind.
template <typename T>
T* rsp(rmi_work_item_t* w) {
  return reinterpret_cast<T*>(w->response_area);
}
// Both flags must be set. An item whose group has failed but which lacks the stop flag still runs
// normally.
bool groupFailed(const rmi_work_item_t* w) {
  return (w->flags & (RMI_WI_STOP_ON_FAILURE | RMI_WI_GROUP_FAILED)) == (RMI_WI_STOP_ON_FAILURE | RMI_WI_GROUP_FAILED);
}
// One bit per session in the 8-bit masks of objects and attributes. Without a session it is 0, so
// setting it changes nothing and a test for it fails, which makes the unbind routines treat the
// object as not bound.
uint8_t sessionBit(const rmi_work_item_t* w) {
  const auto* s = static_cast<const rmi_session_t*>(w->session);
  return s != nullptr ? s->session_bit : 0;
}

rmi_base_object_t* target(rmi_work_item_t* w) { return static_cast<rmi_base_object_t*>(w->target_object); }
// The cast works because the base is the first member of the class object. Null comes back for a
// null object or another kind, so routines serving both kinds can try the class first and then the
// resource.
rmi_rccp_t* asClass(rmi_base_object_t* o) {
  return o != nullptr && o->kind == RMI_KIND_RCCP ? reinterpret_cast<rmi_rccp_t*>(o) : nullptr;
}
rmi_rcp_t* asResource(rmi_base_object_t* o) {
  return o != nullptr && o->kind == RMI_KIND_RCP ? reinterpret_cast<rmi_rcp_t*>(o) : nullptr;
}

void methodIn(const char* slot) { rmi_trace_string(RMI_TC_METHOD, kTrMethodIn, slot); }
void methodOut(const char* slot) { rmi_trace_string(RMI_TC_METHOD, kTrMethodOut, slot); }
// The do/while wrapper makes the three steps one statement, so the macro can stand unbraced
// between if and else. The out trace is written when the slot returns, which says nothing about
// whether the RM has answered yet.
#define CALL_SLOT(name, call) \
  do {                        \
    methodIn(name);           \
    call;                     \
    methodOut(name);          \
  } while (0)

// The response is given up: nothing is sent for the command.
int completeFailed(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  // The flag has to be set before the completion below, which would otherwise treat the response
  // as one to be sent.
  w->flags |= RMI_WI_NO_ANSWER;
  // Completion gets a context of its own, so that an error raised there cannot replace the one
  // already recorded in the caller's context.
  rmi_error_context_t quiet = {RMI_MODE_NONE, 1, 0, nullptr};
  rmi_ResponseComplete(w, 0, &quiet);
  (void)pCtx;
  return 0;
}
// Records the error first and completes afterwards, then hands the code back so that the routine
// can return it directly.
int internalFailure(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  int rc = RMI_INTERNAL(pCtx);
  completeFailed(w, pCtx);
  return rc;
}

// The result points to storage owned by the thread: concurrent callback threads do not disturb
// each other, but the next call on the same thread overwrites it. Use it at once and do not keep
// two results side by side.
const cu_error_t* common(int32_t code) {
  static thread_local cu_error_t e;
  e = rmi_common_error(code);
  return &e;
}

// A list of the given argument kind in the work item's argument buffer; on
// failure the response is completed as failed.
template <typename T>
T* list(rmi_work_item_t* w, int kind, uint32_t count, rmi_error_context_t* pCtx) {
  // The buffer belongs to the work item, not to the routine. As a failure is already completed
  // here, callers return 0 straight away and must not complete the response a second time.
  if (rmi_alloc_arg_buffer(&w->arg_a, kind, count, pCtx) != 0) {
    completeFailed(w, pCtx);
    return nullptr;
  }
  return static_cast<T*>(w->arg_a.ptr);
}

// Ids of an internal item (its argument list), else of the command.
template <typename T>
const T* idsOf(rmi_work_item_t* w, uint32_t countAt, uint32_t arrayAt, uint32_t* pCount) {
  // The two offsets matter only for a command. An internal item's count comes from the byte size
  // of its list: 12 bytes of 4-byte ids give 12 / 4 = 3.
  if (unsigned char* c = cmd(w)) {
    *pCount = rd32(c + countAt);
    return reinterpret_cast<const T*>(c + arrayAt);
  }
  const rmi_arg_buffer_t& a = w->u.arg_c;
  *pCount = a.size / sizeof(T);
  return static_cast<const T*>(a.ptr);
}

// --- Family 1: calls with the command's fields -------------------------------

int procValidate(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_rccp_t* c = asClass(target(w));
  unsigned char* k = cmd(w);
  // The count is at 8 and the handles start at 12, so the third handle lies at 12 + 2 * 20 = 52.
  // As in the other direct calls, the routine does not complete the response itself; the answer is
  // left to the RM, through the response object.
  CALL_SLOT("ValidateResourceHandles",
            c->methods.ValidateResourceHandles(c->base.rm_handle, rsp<rm_validate_handles_response_t>(w),
                                               at<qz_resource_handle_t>(k, 12), rd32(k + 8)));
  return 0;
}

int procEnum(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_rccp_t* c = asClass(target(w));
  CALL_SLOT("EnumerateResources", c->methods.EnumerateResources(c->base.rm_handle, rsp<rm_enum_resources_response_t>(w)));
  return 0;
}

// The selection string is passed in place from offset 8, without a copy.
int procEnumSelect(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_rccp_t* c = asClass(target(w));
  CALL_SLOT("EnumerateSelectResources",
            c->methods.EnumerateSelectResources(c->base.rm_handle, rsp<rm_enum_resources_response_t>(w),
                                                at<const char>(cmd(w), 8)));
  return 0;
}

int procDefine(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_rccp_t* c = asClass(target(w));
  unsigned char* k = cmd(w);
  // The values begin at 40. With a count of 0 the slot gets null instead of an address that may
  // lie past the end of the command.
  uint32_t n = rd32(k + 32);
  CALL_SLOT("DefineResource",
            c->methods.DefineResource(c->base.rm_handle, rsp<rm_define_resource_response_t>(w),
                                      valueAt<qz_structured_data_t*>(k, 24),
                                      n != 0 ? at<rm_attribute_value_t>(k, 40) : nullptr, n));
  return 0;
}

int procUndefine(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_rccp_t* c = asClass(target(w));
  unsigned char* k = cmd(w);
  // Unlike the values of a define command, the handles follow the count at 32 directly and begin
  // at 36.
  CALL_SLOT("UndefineResources",
            c->methods.UndefineResources(c->base.rm_handle, rsp<rm_undefine_resources_response_t>(w),
                                         valueAt<qz_structured_data_t*>(k, 24), at<qz_resource_handle_t>(k, 36),
                                         rd32(k + 32)));
  return 0;
}

int procRefresh(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_rccp_t* c = asClass(target(w));
  CALL_SLOT("RefreshConfig", c->methods.RefreshConfig(c->base.rm_handle, rsp<rm_simple_response_t>(w)));
  return 0;
}

int procIntegrity(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_rccp_t* c = asClass(target(w));
  unsigned char* k = cmd(w);
  CALL_SLOT("PerformIntegrityChecks",
            c->methods.PerformIntegrityChecks(c->base.rm_handle, rsp<rm_integrity_check_response_t>(w),
                                              rd32(k + 8), rd32(k + 12)));
  return 0;
}

int procAction(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  unsigned char* k = cmd(w);
  int32_t id = int32_t(rd32(k + 16));
  auto* r = rsp<rm_action_response_t>(w);
  // Once the group has failed the RM is not called. The action still gets an answer that carries
  // its id and the group error; if that answer cannot be built, the response is given up and the
  // builder's error returned.
  if (groupFailed(w)) {
    int rc = rmi_ActionErrorResponse(w, id, &rmi_ECMDGRP, pCtx);
    if (rc != 0) return completeFailed(w, pCtx), rc;
    return rmi_ResponseComplete(w, 0, pCtx);
  }
  auto* input = valueAt<qz_structured_data_t*>(k, 32);
  rmi_base_object_t* o = target(w);
  if (rmi_rccp_t* c = asClass(o))
    CALL_SLOT("InvokeClassAction", c->methods.InvokeClassAction(c->base.rm_handle, r, id, input));
  else if (rmi_rcp_t* s = asResource(o))
    CALL_SLOT("InvokeAction", s->methods->InvokeAction(s->base.rm_handle, r, id, input));
  return 0;
}

int procGetAttrs(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  unsigned char* k = cmd(w);
  uint32_t n = rd32(k + 8);
  auto* ids = at<int32_t>(k, 12);
  if (groupFailed(w)) {
    // Each requested id gets its own error entry. If adding one fails the loop stops, but the
    // response is still completed with the entries added so far.
    for (uint32_t i = 0; i < n; ++i)
      if (rmi_AttributeValueErrorResponse(w, ids[i], &rmi_ECMDGRP, pCtx) != 0) break;
    return rmi_ResponseComplete(w, 0, pCtx);
  }
  rmi_base_object_t* o = target(w);
  auto* r = rsp<rm_attribute_value_response_t>(w);
  // A class request goes to the RM with its ids unchanged; the end marker is handled only for
  // resources.
  if (rmi_rccp_t* c = asClass(o)) {
    CALL_SLOT("GetClassAttributeValues", c->methods.GetClassAttributeValues(c->base.rm_handle, r, ids, n));
    return 0;
  }
  rmi_rcp_t* s = asResource(o);
  // Only the last id is looked at, and n > 0 is tested first because n - 1 would wrap for an empty
  // list. With ids 4, 7 and the marker, the marker gets a warning here, n drops from 3 to 2, and
  // the RM sees 4 and 7.
  if (n > 0 && ids[n - 1] == kEndMarker) {
    // The end marker is answered here, the ids before it by the RM.
    rm_attribute_value_t marker{};
    marker.rm_attribute_id = kEndMarker;
    int rc = rmi_AttributeValueWarningResponse(w, &marker, common(RM_E_INVALID_ATTR_ID), pCtx);
    if (rc != 0) return completeFailed(w, pCtx), rc;
    // If the marker was the only id, nothing is left for the RM to answer, so the response has to
    // be completed here.
    if (--n == 0) return rmi_ResponseComplete(w, 0, pCtx);
  }
  CALL_SLOT("GetAttributeValues", s->methods->GetAttributeValues(s->base.rm_handle, r, ids, n));
  return 0;
}

int procSetAttrs(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  unsigned char* k = cmd(w);
  uint32_t n = rd32(k + 16);
  // Null for an empty list is harmless to the loop below, which then makes no pass.
  auto* values = n != 0 ? at<rm_attribute_value_t>(k, 24) : nullptr;
  if (groupFailed(w)) {
    // A set is answered by attribute id, so every value in the command is reported as not applied
    // with the group error, up to the first entry that cannot be added.
    for (uint32_t i = 0; i < n; ++i)
      if (rmi_AttributeIdResponse(w, 0, values[i].rm_attribute_id, &rmi_ECMDGRP, pCtx) != 0) break;
    return rmi_ResponseComplete(w, 0, pCtx);
  }
  rmi_base_object_t* o = target(w);
  auto* r = rsp<rm_attribute_id_response_t>(w);
  if (rmi_rccp_t* c = asClass(o))
    CALL_SLOT("SetClassAttributeValues", c->methods.SetClassAttributeValues(c->base.rm_handle, r, values, n));
  else if (rmi_rcp_t* s = asResource(o))
    CALL_SLOT("SetAttributeValues", s->methods->SetAttributeValues(s->base.rm_handle, r, values, n));
  return 0;
}

// Simple commands that a failed group answers with the group error.
bool answeredForGroup(rmi_work_item_t* w, rmi_error_context_t* pCtx, int* pRc) {
  // True means the command has been answered and the caller must return *pRc without calling the
  // RM. On false *pRc is left alone. Callers make this test before they touch the target or the
  // command.
  if (!groupFailed(w)) return false;
  *pRc = rmi_SimpleResponse(w, &rmi_ECMDGRP, pCtx);
  return true;
}

int procOnline(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  int rc = 0;
  if (answeredForGroup(w, pCtx, &rc)) return rc;
  rmi_rcp_t* s = asResource(target(w));
  unsigned char* k = cmd(w);
  CALL_SLOT("Online", s->methods->Online(s->base.rm_handle, rsp<rm_simple_response_t>(w), at<uint64_t>(k, 40),
                                         rd32(k + 32), valueAt<qz_structured_data_t*>(k, 24)));
  return 0;
}

// A resource command with a word at 16 and structured data at 32 for a
// slot answered with a simple response.
using OptionAndDataSlot = void (*rm_RCP_methods_t::*)(rm_object_handle_t, rm_simple_response_t*, uint32_t,
                                                       qz_structured_data_t*);
// The slot is named by a pointer to member and looked up in the method table of the target
// resource itself. A resource holds a pointer to its table, while a class holds its table inside
// the object, hence the different access elsewhere.
int procOptionAndData(rmi_work_item_t* w, rmi_error_context_t* pCtx, const char* name, OptionAndDataSlot slot) {
  int rc = 0;
  if (answeredForGroup(w, pCtx, &rc)) return rc;
  rmi_rcp_t* s = asResource(target(w));
  unsigned char* k = cmd(w);
  CALL_SLOT(name, (s->methods->*slot)(s->base.rm_handle, rsp<rm_simple_response_t>(w), rd32(k + 16),
                                      valueAt<qz_structured_data_t*>(k, 32)));
  return 0;
}

int procOffline(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return procOptionAndData(w, pCtx, "Offline", &rm_RCP_methods_t::Offline);
}

// The rules table allows this kind, 23, for resources only, so the result of asResource is used
// without a null test.
int procReset(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  int rc = 0;
  if (answeredForGroup(w, pCtx, &rc)) return rc;
  rmi_rcp_t* s = asResource(target(w));
  CALL_SLOT("Reset", s->methods->Reset(s->base.rm_handle, rsp<rm_simple_response_t>(w),
                                       valueAt<qz_structured_data_t*>(cmd(w), 24)));
  return 0;
}

int procInjectError(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  return procOptionAndData(w, pCtx, "InjectError", &rm_RCP_methods_t::InjectError);
}

int procControlLog(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  // A failed group completes the log request with no entry added, not even the group error, unlike
  // the simple commands above.
  if (groupFailed(w)) return rmi_ResponseComplete(w, 0, pCtx);
  rmi_rcp_t* s = asResource(target(w));
  CALL_SLOT("GetControlLog",
            s->methods->GetControlLog(s->base.rm_handle, rsp<rm_get_control_log_response_t>(w), rd32(cmd(w) + 8)));
  return 0;
}

int procGetAcl(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_base_object_t* o = target(w);
  auto* r = rsp<rm_get_acl_response_t>(w);
  if (rmi_rccp_t* c = asClass(o)) CALL_SLOT("GetClassACL", c->methods.GetClassACL(c->base.rm_handle, r));
  else if (rmi_rcp_t* s = asResource(o)) CALL_SLOT("GetResourceACL", s->methods->GetResourceACL(s->base.rm_handle, r));
  return 0;
}

int procSetAcl(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_base_object_t* o = target(w);
  auto* r = rsp<rm_simple_response_t>(w);
  // The field at 24 holds a pointer to the ACL, not the ACL bytes, and the same pointer is passed
  // on whether the target is a class or a resource.
  auto* acl = valueAt<qz_binary_t*>(cmd(w), 24);
  if (rmi_rccp_t* c = asClass(o)) CALL_SLOT("SetClassACL", c->methods.SetClassACL(c->base.rm_handle, r, acl));
  else if (rmi_rcp_t* s = asResource(o))
    CALL_SLOT("SetResourceACL", s->methods->SetResourceACL(s->base.rm_handle, r, acl));
  return 0;
}

// This kind and its set counterpart, 27 and 28, are allowed for classes only, so there is no
// resource branch as in the plain ACL routines.
int procGetNewAcl(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_rccp_t* c = asClass(target(w));
  CALL_SLOT("GetNewResourceACL", c->methods.GetNewResourceACL(c->base.rm_handle, rsp<rm_get_acl_response_t>(w)));
  return 0;
}

int procSetNewAcl(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_rccp_t* c = asClass(target(w));
  CALL_SLOT("SetNewResourceACL", c->methods.SetNewResourceACL(c->base.rm_handle, rsp<rm_simple_response_t>(w),
                                                              valueAt<qz_binary_t*>(cmd(w), 24)));
  return 0;
}

int procCoordinator(rmi_work_item_t* w, rmi_error_context_t*) {
  rmi_rccp_t* c = asClass(target(w));
  CALL_SLOT("CoordinatorElected", c->methods.CoordinatorElected(c->base.rm_handle, rsp<rm_simple_response_t>(w)));
  return 0;
}

// --- Family 2: binding --------------------------------------------------------

rmi_rccp_t* classById(uint32_t id) {
  // Null covers three cases: there is no RM object, the id is beyond the table, or the table entry
  // is empty. With a table size of 8, ids 0 to 7 are looked up and 8 gives null.
  rmi_rmcp_t* rm = rmi_API.rmcp;
  return rm != nullptr && id < rm->class_table_size ? rm->class_table[id] : nullptr;
}

int procBindClasses(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  unsigned char* k = cmd(w);
  uint32_t n = rd32(k + 8);
  // Sized for the worst case, in which every id has to go to the RM; listed counts the entries
  // really filled.
  auto* data = list<rm_bind_RCCP_data_t>(w, RMI_ARG_BIND_RCCP, n, pCtx);
  if (data == nullptr) return 0;
  uint8_t bit = sessionBit(w);
  uint32_t listed = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The ids are 2 bytes each from offset 14, so the third is read at 14 + 2 * 2 = 18.
    uint16_t id = rd16(k + 14 + 2 * size_t(i));
    rmi_rccp_t* c = classById(id);
    int rc = 0;
    if (c == nullptr) {
      // An unknown class gets its own error entry and does not stop the remaining ids from being
      // bound.
      rc = rmi_copy_data_to_simple_class_id_rsp_pkt(&w->packet, id, common(RM_E_INVALID_CLASS_ID), pCtx);
    } else {
      c->base.pending_sessions |= bit;
      // Some session already has the class bound, so the RM need not be asked again: this session
      // is added and a success entry written. Only a class with no bound session is passed on,
      // with its object as the library token.
      if (c->base.bound_sessions != 0) {
        rmi_bind_object_to_session(&c->base, w->session, bit);
        rc = rmi_copy_data_to_simple_class_id_rsp_pkt(&w->packet, id, nullptr, pCtx);
      } else {
        data[listed].rm_class_id = id;
        data[listed].rm_lib_token = c;
        ++listed;
      }
    }
    if (rc != 0) return completeFailed(w, pCtx), rc;
  }
  // When every id was answered above, no RM call follows that could complete the response, so it
  // is completed here. The other list routines end the same way.
  if (listed == 0) return rmi_ResponseComplete(w, 0, pCtx);
  rmi_rmcp_t* rm = rmi_API.rmcp;
  // With one unknown id, one class already bound and one new class, the RM receives a single
  // entry. The RM object is not null here, since an entry is listed only after classById found a
  // class through it.
  CALL_SLOT("BindRCCP", rm->methods.BindRCCP(rm->base.rm_handle, rsp<rm_bind_RCCP_response_t>(w), data, listed));
  return 0;
}

int procUnbindClasses(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  uint32_t n = 0;
  const uint16_t* ids = nullptr;
  unsigned char* k = cmd(w);
  // A command keeps its ids from offset 14, an internal item in a plain array from the start of
  // its argument list; the loop picks the matching source for each id.
  if (k != nullptr)
    n = rd32(k + 8);
  else
    ids = idsOf<uint16_t>(w, 0, 0, &n);
  auto* handles = list<rm_object_handle_t>(w, RMI_ARG_UNBIND_TOKENS, n, pCtx);
  if (handles == nullptr) return 0;
  uint8_t bit = sessionBit(w);
  uint32_t listed = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t id = k != nullptr ? rd16(k + 14 + 2 * size_t(i)) : ids[i];
    rmi_rccp_t* c = classById(id);
    int rc = 0;
    if (c == nullptr) {
      rc = rmi_copy_data_to_simple_class_id_rsp_pkt(&w->packet, id, common(RM_E_INVALID_CLASS_ID), pCtx);
    } else if ((c->base.bound_sessions & bit) == 0) {
      // Unbinding a class this session does not hold counts as an internal error, not as a per-id
      // error: the whole request is given up with no answer sent.
      return internalFailure(w, pCtx);
    } else if ((c->base.bound_sessions & uint8_t(~bit)) != 0) {
      // Other sessions still hold the class, so the RM must keep it bound and the answer is made
      // here. The cast cuts the widened complement back to 8 bits: with bound 0x05 and bit 0x04,
      // 0x05 & 0xFB = 0x01, so one other session remains.
      c->base.pending_sessions |= bit;
      rc = rmi_UnbindRCCPResponse(w, c, nullptr, pCtx);
    } else {
      c->base.pending_sessions |= bit;
      // This session is the last holder, so the RM is asked to unbind the class by its own handle.
      handles[listed++] = c->base.rm_handle;
    }
    if (rc != 0) return completeFailed(w, pCtx), rc;
  }
  if (listed == 0) return rmi_ResponseComplete(w, 0, pCtx);
  rmi_rmcp_t* rm = rmi_API.rmcp;
  CALL_SLOT("UnbindRCCP",
            rm->methods.UnbindRCCP(rm->base.rm_handle, rsp<rm_unbind_RCCP_response_t>(w), handles, listed));
  return 0;
}

int procBindResources(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = asClass(target(w));
  unsigned char* k = cmd(w);
  uint32_t n = rd32(k + 8);
  auto* data = list<rm_bind_RCP_data_t>(w, RMI_ARG_BIND_RCP, n, pCtx);
  if (data == nullptr) return 0;
  uint8_t bit = sessionBit(w);
  for (uint32_t i = 0; i < n; ++i) {
    // Entries are 24 bytes from offset 12, a 20-byte handle followed by a word. The second entry
    // begins at 36 and its word is read at 56.
    unsigned char* e = k + 12 + 24 * size_t(i);
    rmi_rcp_t* r = nullptr;
    // Each entry gets a new resource object, and no handle is passed in or compared, so the same
    // handle listed twice yields two objects.
    int rc = rmi_create_rcp(&r, 0, c, pCtx);
    if (rc != 0) return completeFailed(w, pCtx), rc;
    r->daemon_value = rd32(e + 20);
    // The handle is copied into the object because the RM is given its address below; that address
    // then depends on the object's lifetime and not on the command's.
    memcpy(&r->handle_copy, e, sizeof r->handle_copy);
    r->handle = &r->handle_copy;
    r->base.pending_sessions |= bit;
    data[i].p_resource_handle = r->handle;
    // The object itself serves as the library token, which ties the RM's answer for this entry
    // back to it.
    data[i].rm_lib_token = r;
  }
  if (n == 0) return rmi_ResponseComplete(w, 0, pCtx);
  CALL_SLOT("BindRCP", c->methods.BindRCP(c->base.rm_handle, rsp<rm_bind_RCP_response_t>(w), data, n));
  return 0;
}

int procUnbindResources(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = asClass(target(w));
  unsigned char* k = cmd(w);
  uint32_t n = 0;
  const uint32_t* tokens = nullptr;
  rmi_rcp_t* const* objects = nullptr;
  // A command names resources by token, an internal item by object pointer. Exactly one of the two
  // lists is set, and the loop below tells them apart by whether tokens is null.
  if (k != nullptr) {
    n = rd32(k + 8);
    tokens = at<const uint32_t>(k, 12);
  } else {
    objects = idsOf<rmi_rcp_t*>(w, 0, 0, &n);
  }
  auto* handles = list<rm_object_handle_t>(w, RMI_ARG_UNBIND_TOKENS, n, pCtx);
  if (handles == nullptr) return 0;
  uint8_t bit = sessionBit(w);
  uint32_t listed = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Only the low 24 bits of a token take part in the lookup: 0x05000012 is looked up as
    // 0x000012.
    rmi_rcp_t* r = tokens != nullptr ? rmi_find_rcp_by_token(0, c, tokens[i] & 0xFFFFFF) : objects[i];
    // The order matters, as the null test guards the two reads after it. One resource that is
    // missing, of another kind or not bound to this session gives up the whole request.
    if (r == nullptr || r->base.kind != RMI_KIND_RCP || (r->base.bound_sessions & bit) == 0)
      return internalFailure(w, pCtx);
    r->base.pending_sessions |= bit;
    // The same split as for classes: while another session holds the resource the answer is made
    // here, and only the last holder's unbind reaches the RM.
    if ((r->base.bound_sessions & uint8_t(~bit)) != 0) {
      int rc = rmi_UnbindRCPResponse(w, r, nullptr, pCtx);
      if (rc != 0) return completeFailed(w, pCtx), rc;
    } else {
      handles[listed++] = r->base.rm_handle;
    }
  }
  if (listed == 0) return rmi_ResponseComplete(w, 0, pCtx);
  CALL_SLOT("UnbindRCP", c->methods.UnbindRCP(c->base.rm_handle, rsp<rm_unbind_RCP_response_t>(w), handles, listed));
  return 0;
}

// --- Family 3: notification and monitoring -----------------------------------

int procEnableNotify(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = target(w);
  unsigned char* k = cmd(w);
  uint32_t n = rd32(k + 8);
  const auto* ids = at<const int32_t>(k, 12);
  // The accepted ids are gathered in a separate list, because rejected ones are dropped and the RM
  // must see a list without gaps.
  auto* out = list<int32_t>(w, RMI_ARG_ATTR_IDS, n, pCtx);
  if (out == nullptr) return 0;
  uint8_t bit = sessionBit(w);
  uint32_t listed = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t id = ids[i];
    // The range tests come first, since they guard the table read after them. The count is cast to
    // signed so that the comparison stays signed. An id that already has notification on for some
    // session is answered with the same error as one out of range.
    if (id < 0 || id >= int32_t(o->pattr_count) || o->pattrs[id].notifying != 0) {
      int rc = rmi_copy_error_to_attr_value_rsp_pkt(&w->packet, id, common(RM_E_INVALID_ATTR_ID), pCtx);
      if (rc != 0) return completeFailed(w, pCtx), rc;
      continue;
    }
    // Marks the attribute as having a request of this session under way; notifying itself is not
    // changed here.
    o->pattrs[id].pending |= bit;
    out[listed++] = id;
  }
  if (listed == 0) return rmi_ResponseComplete(w, 0, pCtx);
  auto* r = rsp<rm_attribute_value_response_t>(w);
  if (rmi_rccp_t* c = asClass(o))
    CALL_SLOT("EnablePersClassAttrsNotification",
              c->methods.EnablePersClassAttrsNotification(c->base.rm_handle, r, out, listed));
  else if (rmi_rcp_t* s = asResource(o))
    CALL_SLOT("EnablePersResourceAttrsNotification",
              s->methods->EnablePersResourceAttrsNotification(s->base.rm_handle, r, out, listed));
  return 0;
}

int procDisableNotify(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = target(w);
  uint32_t n = 0;
  // The offsets 8 and 12 apply to a command; an internal item supplies the ids to disable in its
  // argument list.
  const int32_t* ids = idsOf<int32_t>(w, 8, 12, &n);
  auto* out = list<int32_t>(w, RMI_ARG_ATTR_IDS, n, pCtx);
  if (out == nullptr) return 0;
  uint8_t bit = sessionBit(w);
  uint32_t listed = 0;
  // With this mode the error is left as an object in pkg.packaged, so it can be placed in the
  // answer for a single id without touching the caller's context.
  rmi_error_context_t pkg = {RMI_MODE_PACKAGE, 1, 0, nullptr};
  for (uint32_t i = 0; i < n; ++i) {
    int32_t id = ids[i];
    int rc = 0;
    if (id < 0 || id >= int32_t(o->pattr_count)) {
      rc = rmi_copy_data_to_attr_id_rsp_pkt(&w->packet, id, common(RM_E_INVALID_ATTR_ID), pCtx);
    } else if ((o->pattrs[id].notifying & bit) == 0) {
      RMI_ERR(&pkg, RM_E_NOT_ENABLED);
      rc = rmi_copy_data_to_attr_id_rsp_pkt(&w->packet, id, pkg.packaged, pCtx);
      // The packaged error belongs to this routine and is released once it has been put into the
      // packet, before the next id can package another.
      cu_rel_error_1(pkg.packaged);
    } else if ((o->pattrs[id].notifying & uint8_t(~bit)) != 0) {
      // Other sessions still want the notifications, so only this session's bit is cleared and the
      // RM is not told. With notifying 0x03 and bit 0x01 the mask becomes 0x02.
      o->pattrs[id].notifying &= uint8_t(~bit);
      rc = rmi_copy_data_to_attr_id_rsp_pkt(&w->packet, id, nullptr, pCtx);
    } else {
      // This session is the only one left, so the RM has to turn the notification off. The
      // notifying bit stays set here while the request is pending.
      o->pattrs[id].pending |= bit;
      out[listed++] = id;
    }
    if (rc != 0) return completeFailed(w, pCtx), rc;
  }
  if (listed == 0) return rmi_ResponseComplete(w, 0, pCtx);
  auto* r = rsp<rm_attribute_id_response_t>(w);
  if (rmi_rccp_t* c = asClass(o))
    CALL_SLOT("DisablePersClassAttrsNotification",
              c->methods.DisablePersClassAttrsNotification(c->base.rm_handle, r, out, listed));
  else if (rmi_rcp_t* s = asResource(o))
    CALL_SLOT("DisablePersResourceAttrsNotification",
              s->methods->DisablePersResourceAttrsNotification(s->base.rm_handle, r, out, listed));
  return 0;
}

int procStartMonitor(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = target(w);
  unsigned char* k = cmd(w);
  uint32_t n = rd32(k + 12);
  auto* out = list<rm_monitoring_data_t>(w, RMI_ARG_MONITORING, n, pCtx);
  if (out == nullptr) return 0;
  uint8_t bit = sessionBit(w);
  uint32_t listed = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Entries are 8 bytes from offset 16: a 16-bit interval at 0 and the id at 4. The second entry
    // begins at 24, with its id at 28.
    const unsigned char* e = k + 16 + 8 * size_t(i);
    int32_t id = int32_t(rd32(e + 4));
    int16_t interval = int16_t(rd16(e));
    int rc = 0;
    if (id < 0 || id >= int32_t(o->dattr_count)) {
      rc = rmi_copy_error_to_monitor_rsp_pkt(&w->packet, id, common(RM_E_INVALID_ATTR_ID), pCtx);
    } else {
      o->dattrs[id].pending |= bit;
      // An attribute already monitored for some session is answered here with an error; only ids
      // with no monitoring session go to the RM with their interval.
      if (o->dattrs[id].monitoring != 0) {
        rc = rmi_copy_error_to_monitor_rsp_pkt(&w->packet, id, common(RM_E_INVALID_ATTR_ID), pCtx);
      } else {
        out[listed].rm_attribute_id = id;
        out[listed].rm_reporting_interval = interval;
        ++listed;
      }
    }
    if (rc != 0) return completeFailed(w, pCtx), rc;
  }
  if (listed == 0) return rmi_ResponseComplete(w, 0, pCtx);
  auto* r = rsp<rm_attribute_value_response_t>(w);
  if (rmi_rccp_t* c = asClass(o))
    CALL_SLOT("StartMonitoringClassAttrs", c->methods.StartMonitoringClassAttrs(c->base.rm_handle, r, out, listed));
  else if (rmi_rcp_t* s = asResource(o))
    CALL_SLOT("StartMonitoringResourceAttrs",
              s->methods->StartMonitoringResourceAttrs(s->base.rm_handle, r, out, listed));
  return 0;
}

int procStopMonitor(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_base_object_t* o = target(w);
  uint32_t n = 0;
  const int32_t* ids = idsOf<int32_t>(w, 12, 16, &n);
  auto* out = list<int32_t>(w, RMI_ARG_ATTR_IDS, n, pCtx);
  if (out == nullptr) return 0;
  uint8_t bit = sessionBit(w);
  uint32_t listed = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t id = ids[i];
    int rc = 0;
    if (id < 0 || id >= int32_t(o->dattr_count)) {
      rc = rmi_copy_data_to_attr_id_rsp_pkt(&w->packet, id, common(RM_E_INVALID_ATTR_ID), pCtx);
    } else {
      rmi_dattr_state_t& a = o->dattrs[id];
      a.pending |= bit;
      // Three cases for bit 0x01: monitoring 0x02 means this session is not monitoring and gets an
      // error, 0x03 means another session goes on and the stop is answered without the RM, and
      // 0x01 alone passes the id to the RM.
      if ((a.monitoring & bit) == 0)
        rc = rmi_copy_data_to_attr_id_rsp_pkt(&w->packet, id, common(RM_E_INVALID_ATTR_ID), pCtx);
      else if ((a.monitoring & uint8_t(~bit)) != 0)
        rc = rmi_stop_monitoring_attrs_rsp(w, id, nullptr, pCtx);
      else
        out[listed++] = id;
    }
    if (rc != 0) return completeFailed(w, pCtx), rc;
  }
  if (listed == 0) return rmi_ResponseComplete(w, 0, pCtx);
  auto* r = rsp<rm_attribute_id_response_t>(w);
  if (rmi_rccp_t* c = asClass(o))
    CALL_SLOT("StopMonitoringClassAttrs", c->methods.StopMonitoringClassAttrs(c->base.rm_handle, r, out, listed));
  else if (rmi_rcp_t* s = asResource(o))
    CALL_SLOT("StopMonitoringResourceAttrs",
              s->methods->StopMonitoringResourceAttrs(s->base.rm_handle, r, out, listed));
  return 0;
}

// --- Family 4: match sets ------------------------------------------------------

enum { kMatchSetStep = 10 };

// Reserves an entry in the class's match set table, growing the table if it is full, then starts
// the match set under the entry's index. The RM is given that index, not the client's id, which is
// kept in the entry for the later stop command.
int procStartMatchSet(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = asClass(target(w));
  unsigned char* k = cmd(w);
  // The lock covers the table pointer, its capacity, the use count and the entries. Growing
  // replaces the array, so a pointer to an entry must not be kept after unlocking; the index stays
  // valid.
  pthread_mutex_lock(&c->lock);
  if (c->match_sets_used >= c->match_set_capacity) {
    // The capacity goes from 0 to 10, then 20 and so on.
    uint32_t grown = c->match_set_capacity + kMatchSetStep;
    // Zeroed memory matters: state 0 marks an entry as free, so the added entries can be used at
    // once.
    auto* t = static_cast<rmi_match_set_t*>(calloc(grown, sizeof(rmi_match_set_t)));
    if (t == nullptr) {
      // The lock is released before the error and completion calls, so neither runs while it is
      // held.
      pthread_mutex_unlock(&c->lock);
      int rc = RMI_ERR(pCtx, RM_E_NOMEM);
      completeFailed(w, pCtx);
      return rc;
    }
    // The test avoids a copy from the null table of a class that has had no match set yet.
    if (c->match_set_capacity > 0) memcpy(t, c->match_sets, c->match_set_capacity * sizeof(rmi_match_set_t));
    free(c->match_sets);
    c->match_sets = t;
    c->match_set_capacity = grown;
  }
  // The check above leaves the use count below the capacity, so the search finds a free entry and
  // the index needs no further test. This holds only while match_sets_used equals the number of
  // entries whose state is not 0.
  uint32_t i = 0;
  while (i < c->match_set_capacity && c->match_sets[i].state != 0) ++i;
  c->match_sets[i].state = 1;
  c->match_sets[i].session = w->session;
  c->match_sets[i].id = rd64(k + 8);
  ++c->match_sets_used;
  // Kept in the item so that later handling of the answer can find the entry again.
  w->match_set_index = i;
  // The entry is already reserved by its state, so the RM can be called without the lock and no
  // other start can take the same index.
  pthread_mutex_unlock(&c->lock);
  CALL_SLOT("StartMonitoringMatchSet",
            c->methods.StartMonitoringMatchSet(c->base.rm_handle, rsp<rm_enum_resources_response_t>(w),
                                               at<const char>(k, 20), uint64_t(i), rd32(k + 16)));
  return 0;
}

int procStopMatchSet(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = asClass(target(w));
  unsigned char* k = cmd(w);
  pthread_mutex_lock(&c->lock);
  // The capacity is one past the last index and so stands for not found if neither branch below
  // sets i.
  uint32_t i = c->match_set_capacity;
  if (k != nullptr) {
    uint64_t id = rd64(k + 8);
    // A command names the match set by the client's id, and only entries in state 3 count. One
    // still in state 1 from its start, or in state 2 from an earlier stop, is not matched.
    for (uint32_t j = 0; j < c->match_set_capacity; ++j)
      if (c->match_sets[j].state == 3 && c->match_sets[j].id == id) {
        i = j;
        break;
      }
  } else if (w->u.arg_c.size >= sizeof(uint32_t) && w->u.arg_c.ptr != nullptr) {
    // An internal item carries the table index directly, so no search by id is needed.
    memcpy(&i, w->u.arg_c.ptr, sizeof i);
  }
  // This one test serves both ways in: it rejects the not-found value, an index from an internal
  // item beyond the table, and an entry that is free.
  bool found = i < c->match_set_capacity && c->match_sets[i].state != 0;
  // Set under the lock, so that a second stop command for the same id no longer finds the entry.
  if (found) c->match_sets[i].state = 2;
  pthread_mutex_unlock(&c->lock);
  if (!found) return internalFailure(w, pCtx);
  w->match_set_index = i;
  CALL_SLOT("StopMonitoringMatchSet",
            c->methods.StopMonitoringMatchSet(c->base.rm_handle, rsp<rm_simple_response_t>(w), uint64_t(i)));
  return 0;
}

// --- Family 6: batches -----------------------------------------------------------

// Completes every element of a batch.
int completeBatch(rmi_work_item_t* w, bool failed, rmi_error_context_t* pCtx) {
  // As for a single request, the flag must be in place before the first element is completed.
  if (failed) w->flags |= RMI_WI_NO_ANSWER;
  uint32_t n = 0;
  rmi_batch_elements(w, &n);
  rmi_error_context_t quiet = {RMI_MODE_NONE, 1, 0, nullptr};
  // Three elements complete indexes 0, 1 and 2. A batch without elements still completes index 0,
  // so that the item itself is finished.
  for (uint32_t i = 0; i < (n > 0 ? n : 1); ++i) rmi_ResponseComplete(w, i, &quiet);
  (void)pCtx;
  return 0;
}

// The group packet has 8-byte entries from offset 56, one for each command, so command 2 is
// reached through offset 56 + 16 = 72. The index is not checked here; callers must keep it below
// the number of commands.
const unsigned char* groupCommand(const rmi_work_item_t* w, uint32_t j) {
  return rmi_group_field(static_cast<const unsigned char*>(w->u.msg.packet), 56 + 8 * j);
}

// Turns a group of define commands into one RM call, in which element i takes its fields from
// command i and its answer goes to that element's own response object.
int procBatchDefine(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = asClass(target(w));
  uint32_t n = 0;
  rmi_batch_element_t* e = rmi_batch_elements(w, &n);
  auto* data = static_cast<rm_batch_define_rsrc_data_t*>(nullptr);
  // Without the argument list no element can reach the RM, so all of them are completed as failed
  // here.
  if (rmi_alloc_arg_buffer(&w->arg_a, RMI_ARG_BATCH_DEFINE, n, pCtx) != 0) return completeBatch(w, true, pCtx);
  data = static_cast<rm_batch_define_rsrc_data_t*>(w->arg_a.ptr);
  for (uint32_t i = 0; i < n; ++i) {
    auto* k = const_cast<unsigned char*>(groupCommand(w, i));
    uint32_t values = rd32(k + 32);
    data[i].p_response = reinterpret_cast<rm_define_resource_response_t*>(e[i].object);
    data[i].p_options = valueAt<qz_structured_data_t*>(k, 24);
    // The same layout and null rule as in the single define command.
    data[i].p_values = values != 0 ? at<rm_attribute_value_t>(k, 40) : nullptr;
    data[i].number_of_values = values;
  }
  CALL_SLOT("BatchDefineResources", c->methods.BatchDefineResources(c->base.rm_handle, data, n));
  return 0;
}

int procBatchUndefine(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = asClass(target(w));
  uint32_t n = 0;
  rmi_batch_element_t* e = rmi_batch_elements(w, &n);
  if (rmi_alloc_arg_buffer(&w->arg_a, RMI_ARG_BATCH_UNDEFINE, n, pCtx) != 0) return completeBatch(w, true, pCtx);
  auto* data = static_cast<rm_batch_undefine_rsrc_data_t*>(w->arg_a.ptr);
  for (uint32_t i = 0; i < n; ++i) {
    auto* k = const_cast<unsigned char*>(groupCommand(w, i));
    data[i].p_response = reinterpret_cast<rm_undefine_resources_response_t*>(e[i].object);
    data[i].p_options = valueAt<qz_structured_data_t*>(k, 24);
    // Each element passes exactly one handle, the first in its command; the count at 32 is not
    // read.
    data[i].p_handle = at<qz_resource_handle_t>(k, 36);
  }
  CALL_SLOT("BatchUndefineResources", c->methods.BatchUndefineResources(c->base.rm_handle, data, n));
  return 0;
}

int procBatchSetAttrs(rmi_work_item_t* w, rmi_error_context_t* pCtx) {
  rmi_rccp_t* c = asClass(target(w));
  uint32_t n = 0;
  rmi_batch_element_t* e = rmi_batch_elements(w, &n);
  if (rmi_alloc_arg_buffer(&w->arg_a, RMI_ARG_BATCH_SET_ATTRS, n, pCtx) != 0) return completeBatch(w, true, pCtx);
  auto* data = static_cast<rm_batch_set_attr_values_data_t*>(w->arg_a.ptr);
  const auto* g = static_cast<const unsigned char*>(w->u.msg.packet);
  // Elements are not tied to commands by position here. A table of 16-byte entries gives the
  // command index at 2 and the resource token at 8, so several resources can share one command's
  // values. For the second entry these lie at 18 and 24.
  const unsigned char* t = rmi_group_field(g, 48);
  uint8_t bit = sessionBit(w);
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char* ti = t + 16 * size_t(i);
    uint32_t j = rd16(ti + 2);
    rmi_rcp_t* r = rmi_find_rcp_by_token(0, c, rd32(ti + 8) & 0xFFFFFF);
    // The command index has to be checked before groupCommand uses it, and the resource before its
    // handle is read. One bad element fails the whole batch, since the RM is called just once,
    // after the loop.
    if (j >= rd32(g + 20) || r == nullptr || (r->base.bound_sessions & bit) == 0) {
      // The error is recorded before the elements are completed, because that step reports into a
      // context of its own.
      int rc = RMI_INTERNAL(pCtx);
      completeBatch(w, true, pCtx);
      return rc;
    }
    auto* k = const_cast<unsigned char*>(groupCommand(w, j));
    uint32_t values = rd32(k + 16);
    // The slot belongs to the class, so each element must carry the handle of its own resource.
    data[i].h_RCP_object = r->base.rm_handle;
    data[i].p_response = reinterpret_cast<rm_attribute_id_response_t*>(e[i].object);
    data[i].p_values = values != 0 ? at<rm_attribute_value_t>(k, 24) : nullptr;
    data[i].number_of_values = values;
  }
  CALL_SLOT("BatchSetResourceAttributeValues", c->methods.BatchSetResourceAttributeValues(c->base.rm_handle, data, n));
  return 0;
}

}  // namespace

// Entries for kinds not listed here are left as they are. A new kind needs both an entry here and
// a cell in the request rules for its target types.
void rmi_register_request_routines(void) {
  rmi_request_routine_t* r = rmi_request_routines;
  r[RMI_REQ_VALIDATE_HANDLES] = procValidate;
  r[RMI_REQ_BIND_RCCP] = procBindClasses;
  r[RMI_REQ_UNBIND_RCCP] = procUnbindClasses;
  r[RMI_REQ_ENUM_RSRCS] = procEnum;
  r[RMI_REQ_ENUM_SELECT_RSRCS] = procEnumSelect;
  r[RMI_REQ_BIND_RCP] = procBindResources;
  r[RMI_REQ_UNBIND_RCP] = procUnbindResources;
  r[RMI_REQ_DEFINE_RSRC] = procDefine;
  r[RMI_REQ_UNDEFINE_RSRCS] = procUndefine;
  r[RMI_REQ_REFRESH_CONFIG] = procRefresh;
  r[RMI_REQ_INTEGRITY_CHECK] = procIntegrity;
  r[RMI_REQ_INVOKE_ACTION] = procAction;
  r[RMI_REQ_GET_ATTRS] = procGetAttrs;
  r[RMI_REQ_SET_ATTRS] = procSetAttrs;
  r[RMI_REQ_ONLINE] = procOnline;
  r[RMI_REQ_OFFLINE] = procOffline;
  r[23] = procReset;
  r[RMI_REQ_GET_CONTROL_LOG] = procControlLog;
  r[25] = procGetAcl;
  r[26] = procSetAcl;
  r[27] = procGetNewAcl;
  r[28] = procSetNewAcl;
  r[29] = procInjectError;
  r[30] = procEnableNotify;
  r[31] = procDisableNotify;
  r[RMI_REQ_START_MONITOR_ATTRS] = procStartMonitor;
  r[RMI_REQ_STOP_MONITOR_ATTRS] = procStopMonitor;
  r[34] = procCoordinator;
  r[RMI_REQ_START_MONITOR_MATCH_SET] = procStartMatchSet;
  r[RMI_REQ_STOP_MONITOR_MATCH_SET] = procStopMatchSet;
  r[38] = procBatchDefine;
  r[39] = procBatchUndefine;
  r[40] = procBatchSetAttrs;
}
