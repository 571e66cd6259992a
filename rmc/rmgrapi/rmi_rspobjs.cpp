// The library's response entries and the read-only templates that every
// response object is copied from. Each entry checks that it was given a live
// response object of its kind (in a batch, one of the work item's
// elements), traces entry and exit, and passes the call on.
#include <cstring>

#include "rmi_response.h"
#include "rmi_trace.h"

namespace {

// Gives every response object its methods and guards the way into the library. A caller invokes a
// function pointer in a response object; the matching entry goes through the shared entry
// template, which traces the call, has check find the work item from the object's first word, and
// only then runs the lambda that calls the library function. The exit is traced whether or not the
// checks passed. The table of templates supplies these pointers with an empty first word, and
// rmi_rsp_template hands out the one for a given kind, which must be tied to a work item before
// its methods can succeed.
#define RMI_ARG_ERR(ctx, code)                                                                          \
  rmi_set_error_condition(RMI_SRC_LIBRARY, (ctx), RMI_ERR_INTERNAL_ONLY, __FILE__, RMI_VERSION, __LINE__, \
                          nullptr, (code), rmi_msg_num_of(code))

// Trace identifiers by slot name: E at entry, E+2 at exit at level 1; E+1
// and E+3 with the values at levels 4 and 8.
enum : uint32_t {
  // Values are 4 apart because each slot uses four identifiers: kBindRCCP covers 0x26 to 0x29, and
  // kBindRCCPError starts at 0x2A. A new slot has to keep that distance or its traces will mix
  // with a neighbour's.
  kBindRCCP = 0x26, kBindRCCPError = 0x2A, kUnbindRCCP = 0x2E, kBindRCP = 0x32, kBindRCPError = 0x36,
  kUnbindRCP = 0x3A, kEnumerate = 0x3E, kValidate = 0x42, kDefine = 0x46, kUndefine = 0x4A, kSimple = 0x4E,
  kGetAcl = 0x52, kIntegrity = 0x56, kValue = 0x5A, kWarning = 0x5E, kValueError = 0x62, kAttrId = 0x66,
  kAction = 0x6A, kActionError = 0x6E, kControlLog = 0x72, kComplete = 0x76, kCompleteError = 0x7A,
  kSend = 0x7E, kRedirect = 0x82, kLocale = 0x86, kSecurity = 0x8A
};

uint64_t tv(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }
// Going through uint32_t prevents sign extension: -1 is traced as 0xFFFFFFFF and not as 64 one
// bits. These overloads must stay above traceIn, since for built-in types a template finds only
// the functions declared before it.
uint64_t tv(int32_t v) { return uint64_t(uint32_t(v)); }
uint64_t tv(uint32_t v) { return v; }
uint64_t tv(uint64_t v) { return v; }

template <typename... A>
void traceIn(uint32_t e, A... args) {
  // Levels other than 1, 4 and 8 write nothing at entry. The values are converted to 64 bits only
  // when they are going to be traced.
  unsigned level = rmi_trace_detail_levels[RMI_TC_API];
  if (level == 1) {
    rmi_trace_api(e, 0, nullptr);
  } else if (level == 4 || level == 8) {
    const uint64_t v[] = {tv(args)...};
    rmi_trace_api(e + 1, sizeof...(A), v);
  }
}

int traceOut(uint32_t e, int rc) {
  unsigned level = rmi_trace_detail_levels[RMI_TC_API];
  // Every level but 1 selects e + 3, including those at which traceIn is silent; the decision
  // whether to write is left to RMI_API_RETURN.
  uint32_t id = level == 1 ? e + 2 : e + 3;
  return RMI_API_RETURN(id, rc);
}

// The checks common to every entry; the work item and element index on success.
int check(const void* r, uint32_t kind, rmi_work_item_t** ppItem, uint32_t* pIndex, rmi_error_context_t* pCtx) {
  if (r == nullptr) return RMI_ARG_ERR(pCtx, RM_E_INVALID_PARAMETER);
  // The first word of a response object points to its work item. In the templates that word is
  // null, so a copy that was never tied to a work item is refused on the next line.
  auto* w = static_cast<rmi_work_item_t*>(*static_cast<void* const*>(r));
  if (w == nullptr || w->eyecatcher != RMI_WORK_EYECATCHER) return RMI_ERR(pCtx, RM_E_INVALID_RSPOBJ);
  // Every slot passes the kind it was written for, so a method taken from one type of response
  // object and called with another is refused here.
  if (w->response_kind != kind) return RMI_ARG_ERR(pCtx, RM_E_INVALID_RSP_METHOD);
  *pIndex = 0;
  // In a batch many response objects share one work item, and the object's address tells which
  // element is meant. An object two element sizes past the base has index 2, valid if there are at
  // least 3 elements. A copy outside the array is refused, as is an address that is not the start
  // of an element.
  if ((w->flags & RMI_WI_BATCH) != 0 && w->request_kind >= 38 && w->request_kind <= 40) {
    uint32_t n = 0;
    rmi_batch_element_t* e = rmi_batch_elements(w, &n);
    auto at = reinterpret_cast<uintptr_t>(r), base = reinterpret_cast<uintptr_t>(e);
    // The comparison with base comes before the subtraction, which would wrap to a huge value for
    // a lower address.
    if (e == nullptr || at < base || (at - base) % sizeof(rmi_batch_element_t) != 0 ||
        (at - base) / sizeof(rmi_batch_element_t) >= n)
      return RMI_ARG_ERR(pCtx, RM_E_INVALID_RSP_METHOD);
    *pIndex = uint32_t((at - base) / sizeof(rmi_batch_element_t));
  } else if ((__atomic_load_n(&w->completion, __ATOMIC_ACQUIRE) & 0x2) != 0) {
    // A copy of an object whose response is complete.
    return RMI_ERR(pCtx, RM_E_INVALID_RSPOBJ);
  }
  *ppItem = w;
  return 0;
}

// One entry: checks, then runs call with the work item and element index.
template <typename T, typename F, typename... A>
int entry(T* r, uint32_t kind, uint32_t e, F call, A... traced) {
  // Each call has its own error context on the stack, handed through the checks to the library
  // function.
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  // Traced before any check, so a refused call shows up as well. r is recorded as a bare address
  // and not read, which makes a null or stale pointer harmless at this point.
  traceIn(e, static_cast<const void*>(r), traced...);
  rmi_work_item_t* w = nullptr;
  uint32_t index = 0;
  int rc = check(r, kind, &w, &index, &ctx);
  // call runs only with a live work item of the right kind, so the lambdas below need no checks of
  // their own for it. They run before entry returns, which is why capturing the caller's pointers
  // by value is enough.
  if (rc == 0) rc = call(w, index, &ctx);
  return traceOut(e, rc);
}

// Slots that several kinds share.
template <typename T, uint32_t K>
int eComplete(T* r) {
  // K is part of the instantiation, so each kind gets its own function that accepts only that kind
  // although the body is shared. The index is passed on because completion applies to a single
  // batch element.
  return entry(r, K, kComplete, [](rmi_work_item_t* w, uint32_t i, rmi_error_context_t* c) {
    return rmi_ResponseComplete(w, i, c);
  });
}
template <typename T, uint32_t K>
int eSend(T* r) {
  // Takes no index: sending concerns the work item as a whole.
  return entry(r, K, kSend, [](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_SendResponse(w, c);
  });
}
template <typename T, uint32_t K>
int eRedirect(T* r, uint64_t node) {
  // Redirection is per element, so the index goes along; the node number is traced as a full
  // 64-bit value.
  return entry(r, K, kRedirect, [node](rmi_work_item_t* w, uint32_t i, rmi_error_context_t* c) {
    return rmi_RedirectResponse(w, i, node, c);
  }, node);
}
template <typename T, uint32_t K>
int eLocale(T* r, rm_get_locale_type_t type, int number, char** out) {
  // The enum and the int are cast to fixed-width types to match one of the tv overloads exactly;
  // out is traced as an address, not as the string it receives.
  return entry(r, K, kLocale, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_GetClientLocale(w, type, number, out, c);
  }, uint32_t(type), int32_t(number), static_cast<const void*>(out));
}
template <typename T, uint32_t K>
int eSecurity(T* r, rm_sec_buffer_t** out) {
  // As with the locale, the result describes the client of the whole work item, so the element
  // index is dropped.
  return entry(r, K, kSecurity, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_GetClientSecurityInfo(w, out, c);
  }, static_cast<const void*>(out));
}

using cerr = const cu_error_t*;
using chandle = const qz_resource_handle_t*;
// Gives all pointer arguments one type, so that entries with the same number of pointers share one
// instantiation of traceIn. Only addresses are traced, never what they point to.
const void* P(const void* p) { return p; }

int eBindRCCP(rm_bind_RCCP_response_t* r, rm_lib_token_t t, rm_object_handle_t o, const rm_RCCP_methods_t* mc,
              const rm_RCP_methods_t* mr) {
  // Both bind slots check for the same kind, so either the success or the error form may be called
  // on this object; the trace identifier tells them apart.
  return entry(r, RMI_RSP_BIND_RCCP, kBindRCCP, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_BindRCCPResponse(w, t, o, mc, mr, c);
  }, P(t), P(o), P(mc), P(mr));
}
int eBindRCCPError(rm_bind_RCCP_response_t* r, rm_lib_token_t t, cerr e) {
  return entry(r, RMI_RSP_BIND_RCCP, kBindRCCPError, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_BindRCCPErrorResponse(w, t, e, c);
  }, P(t), P(e));
}
int eUnbindRCCP(rm_unbind_RCCP_response_t* r, rm_lib_token_t t, cerr e) {
  return entry(r, RMI_RSP_UNBIND_RCCP, kUnbindRCCP, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_UnbindRCCPResponse(w, t, e, c);
  }, P(t), P(e));
}
int eBindRCP(rm_bind_RCP_response_t* r, rm_lib_token_t t, rm_object_handle_t o) {
  return entry(r, RMI_RSP_BIND_RCP, kBindRCP, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_BindRCPResponse(w, t, o, c);
  }, P(t), P(o));
}
int eBindRCPError(rm_bind_RCP_response_t* r, rm_lib_token_t t, cerr e) {
  return entry(r, RMI_RSP_BIND_RCP, kBindRCPError, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_BindRCPErrorResponse(w, t, e, c);
  }, P(t), P(e));
}
int eUnbindRCP(rm_unbind_RCP_response_t* r, rm_lib_token_t t, cerr e) {
  return entry(r, RMI_RSP_UNBIND_RCP, kUnbindRCP, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_UnbindRCPResponse(w, t, e, c);
  }, P(t), P(e));
}
int eEnumerate(rm_enum_resources_response_t* r, chandle h) {
  // Adds one handle per call; the enumeration is ended by the completion slots of the same object.
  return entry(r, RMI_RSP_ENUM, kEnumerate, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_EnumerateResourcesResponse(w, h, c);
  }, P(h));
}
int eCompleteError(rm_enum_resources_response_t* r, cerr e) {
  // Only the enumeration response has this slot. It lets the caller end the list with an error in
  // one call, where eComplete carries none.
  return entry(r, RMI_RSP_ENUM, kCompleteError, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_ResponseCompleteError(w, e, c);
  }, P(e));
}
int eValidate(rm_validate_handles_response_t* r, chandle h, cerr e) {
  return entry(r, RMI_RSP_VALIDATE, kValidate, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_ValidateResourceHandlesResponse(w, h, e, c);
  }, P(h), P(e));
}
int eDefine(rm_define_resource_response_t* r, chandle h, cerr e) {
  // One of the entries that pass the element index, as are eUndefine and eAttrId: the library
  // function needs it to know which request of a batch is being answered.
  return entry(r, RMI_RSP_DEFINE, kDefine, [=](rmi_work_item_t* w, uint32_t i, rmi_error_context_t* c) {
    return rmi_DefineResourceResponse(w, i, h, e, c);
  }, P(h), P(e));
}
int eUndefine(rm_undefine_resources_response_t* r, chandle h, cerr e) {
  return entry(r, RMI_RSP_UNDEFINE, kUndefine, [=](rmi_work_item_t* w, uint32_t i, rmi_error_context_t* c) {
    return rmi_UndefineResourcesResponse(w, i, h, e, c);
  }, P(h), P(e));
}
int eSimple(rm_simple_response_t* r, cerr e) {
  // Handle, token and value are absent here: the error, or its absence, is the whole answer.
  return entry(r, RMI_RSP_SIMPLE, kSimple, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_SimpleResponse(w, e, c);
  }, P(e));
}
int eGetAcl(rm_get_acl_response_t* r, const qz_binary_t* acl, cerr e) {
  return entry(r, RMI_RSP_GET_ACL, kGetAcl, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_GetAclResponse(w, acl, e, c);
  }, P(acl), P(e));
}
int eIntegrity(rm_integrity_check_response_t* r, cerr e, uint32_t a, uint32_t b) {
  // The error comes first in this signature, ahead of the two numbers, unlike the other entries
  // where it is last.
  return entry(r, RMI_RSP_INTEGRITY, kIntegrity, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_IntegrityCheckResponse(w, e, a, b, c);
  }, P(e), a, b);
}
int eValue(rm_attribute_value_response_t* r, const rm_attribute_value_t* v) {
  return entry(r, RMI_RSP_ATTR_VALUE, kValue, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_AttributeValueResponse(w, v, c);
  }, P(v));
}
int eWarning(rm_attribute_value_response_t* r, const rm_attribute_value_t* v, cerr e) {
  // Passes a value together with an error, whereas eValue has only the value and eValueError only
  // the attribute id and the error.
  return entry(r, RMI_RSP_ATTR_VALUE, kWarning, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_AttributeValueWarningResponse(w, v, e, c);
  }, P(v), P(e));
}
int eValueError(rm_attribute_value_response_t* r, int32_t id, cerr e) {
  return entry(r, RMI_RSP_ATTR_VALUE, kValueError, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    // The id goes through the int32_t overload of tv, so a negative one appears as 32 bits in the
    // trace.
    return rmi_AttributeValueErrorResponse(w, id, e, c);
  }, id, P(e));
}
int eAttrId(rm_attribute_id_response_t* r, int32_t id, cerr e) {
  return entry(r, RMI_RSP_ATTR_ID, kAttrId, [=](rmi_work_item_t* w, uint32_t i, rmi_error_context_t* c) {
    return rmi_AttributeIdResponse(w, i, id, e, c);
  }, id, P(e));
}
int eAction(rm_action_response_t* r, int32_t v, qz_structured_data_t* out) {
  // Carries the output without an error; eActionError is its counterpart for a failed action, and
  // both accept the same kind.
  return entry(r, RMI_RSP_ACTION, kAction, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_ActionResponse(w, v, out, c);
  }, v, P(out));
}
int eActionError(rm_action_response_t* r, int32_t v, cerr e) {
  return entry(r, RMI_RSP_ACTION, kActionError, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_ActionErrorResponse(w, v, e, c);
  }, v, P(e));
}
int eControlLog(rm_get_control_log_response_t* r, const rm_control_log_entry_t* entryP) {
  return entry(r, RMI_RSP_CONTROL_LOG, kControlLog, [=](rmi_work_item_t* w, uint32_t, rmi_error_context_t* c) {
    return rmi_GetControlLogResponse(w, entryP, c);
  }, P(entryP));
}

using enumT = rm_enum_resources_response_t;
using valT = rm_attribute_value_response_t;

}  // namespace

// The initialisers are matched by position, so their order must follow the members of each
// response type. The compiler does not catch every mistake: eSend and eComplete for one type have
// the same signature and could be swapped unnoticed. The kind given as template argument must also
// belong to the object type beside it, or check will refuse each call. The leading null is the
// word that later points to the work item.
const rmi_rspobjs_t rmi_default_rspobjs = {
    {nullptr, eBindRCCP, eBindRCCPError, eComplete<rm_bind_RCCP_response_t, RMI_RSP_BIND_RCCP>},
    {nullptr, eUnbindRCCP, eComplete<rm_unbind_RCCP_response_t, RMI_RSP_UNBIND_RCCP>},
    {nullptr, eBindRCP, eBindRCPError, eComplete<rm_bind_RCP_response_t, RMI_RSP_BIND_RCP>},
    {nullptr, eUnbindRCP, eComplete<rm_unbind_RCP_response_t, RMI_RSP_UNBIND_RCP>},
    {nullptr, eSimple, eRedirect<rm_simple_response_t, RMI_RSP_SIMPLE>,
     eLocale<rm_simple_response_t, RMI_RSP_SIMPLE>},
    {nullptr, eDefine, eRedirect<rm_define_resource_response_t, RMI_RSP_DEFINE>,
     eLocale<rm_define_resource_response_t, RMI_RSP_DEFINE>, eSecurity<rm_define_resource_response_t, RMI_RSP_DEFINE>},
    {nullptr, eEnumerate, eSend<enumT, RMI_RSP_ENUM>, eCompleteError, eComplete<enumT, RMI_RSP_ENUM>,
     eRedirect<enumT, RMI_RSP_ENUM>, eLocale<enumT, RMI_RSP_ENUM>},
    {nullptr, eGetAcl, eRedirect<rm_get_acl_response_t, RMI_RSP_GET_ACL>,
     eLocale<rm_get_acl_response_t, RMI_RSP_GET_ACL>},
    {nullptr, eValue, eWarning, eValueError, eComplete<valT, RMI_RSP_ATTR_VALUE>, eRedirect<valT, RMI_RSP_ATTR_VALUE>,
     eLocale<valT, RMI_RSP_ATTR_VALUE>},
    {nullptr, eControlLog, eComplete<rm_get_control_log_response_t, RMI_RSP_CONTROL_LOG>,
     eRedirect<rm_get_control_log_response_t, RMI_RSP_CONTROL_LOG>,
     eLocale<rm_get_control_log_response_t, RMI_RSP_CONTROL_LOG>},
    {nullptr, eIntegrity, eSend<rm_integrity_check_response_t, RMI_RSP_INTEGRITY>,
     eComplete<rm_integrity_check_response_t, RMI_RSP_INTEGRITY>,
     eRedirect<rm_integrity_check_response_t, RMI_RSP_INTEGRITY>,
     eLocale<rm_integrity_check_response_t, RMI_RSP_INTEGRITY>},
    {nullptr, eAction, eActionError, eSend<rm_action_response_t, RMI_RSP_ACTION>,
     eComplete<rm_action_response_t, RMI_RSP_ACTION>, eRedirect<rm_action_response_t, RMI_RSP_ACTION>,
     eLocale<rm_action_response_t, RMI_RSP_ACTION>, eSecurity<rm_action_response_t, RMI_RSP_ACTION>},
    {nullptr, eAttrId, eComplete<rm_attribute_id_response_t, RMI_RSP_ATTR_ID>,
     eRedirect<rm_attribute_id_response_t, RMI_RSP_ATTR_ID>, eLocale<rm_attribute_id_response_t, RMI_RSP_ATTR_ID>},
    {nullptr, eUndefine, eComplete<rm_undefine_resources_response_t, RMI_RSP_UNDEFINE>,
     eRedirect<rm_undefine_resources_response_t, RMI_RSP_UNDEFINE>,
     eLocale<rm_undefine_resources_response_t, RMI_RSP_UNDEFINE>,
     eSecurity<rm_undefine_resources_response_t, RMI_RSP_UNDEFINE>},
    {nullptr, eValidate, eComplete<rm_validate_handles_response_t, RMI_RSP_VALIDATE>,
     eRedirect<rm_validate_handles_response_t, RMI_RSP_VALIDATE>,
     eLocale<rm_validate_handles_response_t, RMI_RSP_VALIDATE>},
};

// Returns the shared read-only template and its size in bytes, so that a caller can copy it
// without knowing the type. The pointer refers to static data and must not be freed.
const void* rmi_rsp_template(uint32_t kind, size_t* pSize) {
  const rmi_rspobjs_t& t = rmi_default_rspobjs;
// Expands to two statements, the second a return. That is why the cases need no break, and also
// why the macro cannot be used as the body of an if without braces.
#define TEMPLATE(field) \
  *pSize = sizeof t.field; \
  return &t.field
  switch (kind) {
    case RMI_RSP_BIND_RCCP: TEMPLATE(bind_rccp);
    case RMI_RSP_BIND_RCP: TEMPLATE(bind_rcp);
    case RMI_RSP_UNBIND_RCCP: TEMPLATE(unbind_rccp);
    case RMI_RSP_UNBIND_RCP: TEMPLATE(unbind_rcp);
    case RMI_RSP_ENUM: TEMPLATE(enumerate);
    case RMI_RSP_VALIDATE: TEMPLATE(validate);
    case RMI_RSP_DEFINE: TEMPLATE(define);
    case RMI_RSP_UNDEFINE: TEMPLATE(undefine);
    case RMI_RSP_SIMPLE: TEMPLATE(simple);
    case RMI_RSP_GET_ACL: TEMPLATE(get_acl);
    case RMI_RSP_INTEGRITY: TEMPLATE(integrity);
    case RMI_RSP_ATTR_VALUE: TEMPLATE(attr_value);
    case RMI_RSP_ATTR_ID: TEMPLATE(attr_id);
    case RMI_RSP_ACTION: TEMPLATE(action);
    case RMI_RSP_CONTROL_LOG: TEMPLATE(control_log);
    // An unknown kind gives null and size 0, so the size is set on every path.
    default: *pSize = 0; return nullptr;
  }
#undef TEMPLATE
}

// Only the action response is measured because it has the most entries in the table above: the
// work item word and seven methods. If another type outgrows it, the assertion has to name that
// type instead.
static_assert(sizeof(rm_action_response_t) <= sizeof(void*) * RMI_RSP_OBJECT_WORDS, "room for every response");
