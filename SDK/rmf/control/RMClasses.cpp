// Response objects over the RM API's response structures.
#include "control/RMClasses.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors/RMExceptions.h"
#include "trace/RMFTrace.h"
#include "trace/RMParmTrace.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"

namespace RMF_NS {

using kelvo_rmf::RMTraceWith;

namespace {

// Entry record: at level 1 the id, above it id + 1 with the items. Returns the level.
template <typename... Pairs>
unsigned traceEntry(unsigned id, unsigned n, Pairs... pairs) {
  // Stays 0 if the lambda is not run, so callers that test the result add no detail records. Each
  // item is a pointer and a byte length, so n items need 2n arguments in pairs. With id 0x104,
  // level 1 writes 0x104 and level 2 writes 0x105 with the items.
  unsigned level = 0;
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id);
    else if (level > 1) c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, id + 1, n, pairs...);
  });
  return level;
}

// Uses the entry's numbering scheme with the return code as the single 4-byte item: 0x106 at level
// 1, 0x107 above it. It needs no response object, so it can run after the object has been deleted.
void traceExit(unsigned id, int rc) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id);
    else if (level > 1) c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, id + 1, 1u, &rc, 4u);
  });
}

// A missing error and an error with id 0 both give 0, which the traces show as success.
int32_t errorId(const cu_error_t* e) { return e != nullptr ? int32_t(e->cu_error_id) : 0; }
// A non-null error is not enough to count as a failure; its id must also be non-zero.
bool failed(const cu_error_t* e) { return e != nullptr && e->cu_error_id != 0; }

template <typename Obj, typename S>
Obj* objectOf(S* s) {
  // Obj must be exactly the type whose pointer ownStructure stored, because a cast from an untyped
  // pointer makes no adjustment for base classes.
  return static_cast<Obj*>(s->data_p);
}

// Stubs shared by the families: back from the structure to the object.
template <typename Obj, typename S>
int stubResponseComplete(S* s) {
  // The stubs lead from the structure's function pointer to the object's operation. The RMx
  // methods below go the other way, from an operation to the function pointer of the structure
  // they hold.
  return objectOf<Obj>(s)->responseComplete();
}
template <typename Obj, typename S>
int stubRedirectResponse(S* s, uint64_t nodeId) {
  return objectOf<Obj>(s)->redirectResponse(nodeId);
}
template <typename Obj, typename S>
int stubGetClientLocale(S* s, rm_get_locale_type_t type, int n, char** ppOut) {
  return objectOf<Obj>(s)->getClientLocale(type, n, ppOut);
}
template <typename Obj, typename S>
int stubSendResponse(S* s) {
  return objectOf<Obj>(s)->sendResponse();
}
#if RMF_VERSION >= 3
template <typename Obj, typename S>
int stubGetClientSecurityInfo(S* s, rm_sec_buffer_t** ppOut) {
  return objectOf<Obj>(s)->getClientSecurityInfo(ppOut);
}
#endif

// A zeroed structure whose data_p is the object, with the stubs of the
// operations the family shares (those its structure and its class both have).
template <typename O, typename S>
S* ownStructure(const char* routine, O* self) {
  // Zeroing matters: an operation that neither the checks below nor the constructor fills in stays
  // a null pointer.
  auto* s = static_cast<S*>(calloc(1, sizeof(S)));
  if (s == nullptr) throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "malloc", errno);
  // Must be set before any of the function pointers is used, since the stubs find the object
  // through it.
  s->data_p = self;
  // Decided at compile time: the pointer is set only if the class has the operation and the
  // structure has the field. A family lacking either still compiles and leaves out the assignment.
  if constexpr (requires(O* o, S* t) {
                  o->responseComplete();
                  t->ResponseComplete;
                })
    s->ResponseComplete = stubResponseComplete<O, S>;
  if constexpr (requires(O* o, S* t) {
                  o->redirectResponse(0ull);
                  t->RedirectResponse;
                })
    s->RedirectResponse = stubRedirectResponse<O, S>;
  // The arguments in the check only test that such a call would compile; nothing is called here.
  if constexpr (requires(O* o, S* t, char** out) {
                  o->getClientLocale(RM_LOCALE_CATEGORY, 0, out);
                  t->GetClientLocale;
                })
    s->GetClientLocale = stubGetClientLocale<O, S>;
  if constexpr (requires(O* o, S* t) {
                  o->sendResponse();
                  t->SendResponse;
                })
    s->SendResponse = stubSendResponse<O, S>;
#if RMF_VERSION >= 3
  // Guarded by the version as well, because the stub it names is defined only from version 3 on.
  if constexpr (requires(O* o, S* t, rm_sec_buffer_t** out) {
                  o->getClientSecurityInfo(out);
                  t->GetClientSecurityInfo;
                })
    s->GetClientSecurityInfo = stubGetClientSecurityInfo<O, S>;
#endif
  return s;
}

// The shared operations of the implementations.
template <typename Obj, typename S>
int completeAndDelete(Obj* self, S* p) {
  // Ends the response: the object is deleted whatever the call returns, so it must have been
  // created with new and the caller must not touch it afterwards.
  traceEntry(0x120, 1u, &p, uint32_t(sizeof p));
  int rc = p->ResponseComplete(p);
  // Only p, a copy of the pointer, and rc were needed from here on, so the exit record does not
  // read the deleted object.
  delete self;
  traceExit(0x122, rc);
  return rc;
}

// A refused redirect leaves the response open.
template <typename Obj, typename S>
int redirect(Obj* self, S* p, unsigned long long nodeId) {
  // Copied into a 64-bit variable because the trace reads exactly 8 bytes from its address.
  uint64_t node = nodeId;
  traceEntry(0x124, 2u, &p, uint32_t(sizeof p), &node, 8u);
  int rc = p->RedirectResponse(p, node);
  // The object goes only when the result is 0. A caller must check the return code: after 0 the
  // object is gone, and after another value it still has to be completed.
  if (rc == 0) delete self;
  traceExit(0x126, rc);
  return rc;
}

template <typename S>
int clientLocale(S* p, rm_get_locale_type_t type, int n, char** ppOut) {
  // The value before the call, recorded at entry; a null ppOut is traced as a null pointer instead
  // of being read.
  char* current = ppOut != nullptr ? *ppOut : nullptr;
  // The enumeration is copied to an int so that the traced 4 bytes have a fixed type.
  int t = int(type);
  traceEntry(0x128, 4u, &p, uint32_t(sizeof p), &t, 4u, &n, 4u, &current, uint32_t(sizeof current));
  int rc = p->GetClientLocale(p, type, n, ppOut);
  // Written out instead of using traceExit because this exit record carries the locale text, not
  // the return code.
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1) {
      c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, 0x12a);
    } else if (level > 1) {
      // The substitute text covers both a null ppOut and a call that left no string.
      const char* s = ppOut != nullptr && *ppOut != nullptr ? *ppOut : "No Locale";
      // The length includes the terminating zero, so a locale of 5 characters is recorded as 6
      // bytes.
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, 0x12b, 1u, s, uint32_t(strlen(s) + 1));
    }
  });
  return rc;
}

template <typename S>
int sendNow(S* p) {
  // Does not delete the object, so further operations, and in the end the completing one, can
  // follow.
  traceEntry(0x158, 1u, &p, uint32_t(sizeof p));
  int rc = p->SendResponse(p);
  traceExit(0x15a, rc);
  return rc;
}

#if RMF_VERSION >= 3
template <typename S>
int securityInfo(S* p, rm_sec_buffer_t** ppOut) {
  // Records the address given for the result, not the security data itself.
  traceEntry(0x41b, 2u, &p, uint32_t(sizeof p), &ppOut, uint32_t(sizeof ppOut));
  int rc = p->GetClientSecurityInfo(p, ppOut);
  traceExit(0x41d, rc);
  return rc;
}
#endif

// A handle with its result: entry id (handle) or id + 2 (error), exit id + 4.
template <typename S>
void handleEntry(unsigned id, S* p, const qz_resource_handle_t* h, const cu_error_t* e) {
  // For id 0x138 a handle is traced as 0x138 or 0x139 and an error as 0x13a or 0x13b, by level;
  // the caller's exit id is then 0x13c. On an error the handle is left out of the record.
  if (failed(e)) {
    int32_t eid = errorId(e);
    traceEntry(id + 2, 2u, &p, uint32_t(sizeof p), &eid, 4u);
  } else {
    // A null handle is recorded with length 0, so nothing is read through it.
    traceEntry(id, 2u, &p, uint32_t(sizeof p), h, h != nullptr ? 20u : 0u);
  }
}

}  // namespace

// Bind classes.
RMBindRCCPResponse::RMBindRCCPResponse(rm_bind_RCCP_response_t* resp) : RMResponseBase(resp) {
  // With a structure given, the base works on that one and nothing is built. Without one, the
  // object makes its own structure, whose functions call back into the object; the constructors
  // below follow the same pattern.
  if (resp != nullptr) return;
  using S = rm_bind_RCCP_response_t;
  using O = RMBindRCCPResponse;
  // Throws RMOperError when memory runs out, so construction fails rather than leaving an object
  // without a structure.
  S* s = ownStructure<O, S>("RMBindRCCPResponse::RMBindRCCPResponse", this);
  // The method tables are the control point's own: the object's operation takes the control point only.
  s->BindRCCPResponse = [](S* r, rm_lib_token_t t, rm_object_handle_t h, const rm_RCCP_methods_t*,
                           const rm_RCP_methods_t*) {
    // The object handle is the control point's address, as bindRCCPResponse passes it, so it can
    // be cast back to RMRccp.
    return objectOf<O>(r)->bindRCCPResponse(t, static_cast<RMRccp*>(h));
  };
  s->BindRCCPErrorResponse = [](S* r, rm_lib_token_t t, const cu_error_t* e) {
    // The structure's functions take the error as const and the object's operations do not; the
    // cast only removes the qualifier, so an operation must not change the error.
    return objectOf<O>(r)->bindRCCPErrorResponse(t, const_cast<cu_error_t*>(e));
  };
  // Handed over last, when the function pointers are in place.
  adopt(s);
}
RMBindRCCPResponse::~RMBindRCCPResponse() = default;

int RMxBindRCCPResponse::bindRCCPResponse(rm_lib_token_t token, RMRccp* pRccp) {
  rm_bind_RCCP_response_t* p = p_resp;
  traceEntry(0x104, 2u, &p, uint32_t(sizeof p), &pRccp, uint32_t(sizeof pRccp));
  // Stored before the response goes out, so that the control point already has its token when the
  // receiver learns of it. pRccp must not be null, as it is used here without a check.
  pRccp->setLibraryToken(token);
  // Passes the control point itself as the object handle, with both of its method tables. The
  // object stays alive, so responseComplete must still be called.
  int rc = p->BindRCCPResponse(p, token, pRccp, pRccp->getRccpMethods(), pRccp->getRcpMethods());
  traceExit(0x106, rc);
  return rc;
}
int RMxBindRCCPResponse::bindRCCPErrorResponse(rm_lib_token_t token, cu_error_t* pError) {
  rm_bind_RCCP_response_t* p = p_resp;
  int32_t eid = errorId(pError);
  traceEntry(0x108, 2u, &p, uint32_t(sizeof p), &eid, 4u);
  // Reports the failure for this token only; the response remains open for other tokens and for
  // completion.
  int rc = p->BindRCCPErrorResponse(p, token, pError);
  traceExit(0x10a, rc);
  return rc;
}
// Deletes the object as well, so this must be the last call on it.
int RMxBindRCCPResponse::responseComplete() { return completeAndDelete(this, p_resp); }

// Unbind classes.
RMUnbindRCCPResponse::RMUnbindRCCPResponse(rm_unbind_RCCP_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_unbind_RCCP_response_t;
  using O = RMUnbindRCCPResponse;
  S* s = ownStructure<O, S>("RMUnbindRCCPResponse::RMUnbindRCCPResponse", this);
  // One function serves both outcomes: a null error or one with id 0 is traced as success.
  s->UnbindRCCPResponse = [](S* r, rm_lib_token_t t, const cu_error_t* e) {
    return objectOf<O>(r)->unbindRCCPResponse(t, const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMUnbindRCCPResponse::~RMUnbindRCCPResponse() = default;

int RMxUnbindRCCPResponse::unbindRCCPResponse(rm_lib_token_t token, cu_error_t* pError) {
  rm_unbind_RCCP_response_t* p = p_resp;
  int32_t eid = errorId(pError);
  // The entry record holds the token here, where the bind records hold the structure's address.
  traceEntry(0x110, 2u, &token, uint32_t(sizeof token), &eid, 4u);
  // The answer leaves the object in place; responseComplete ends it.
  int rc = p->UnbindRCCPResponse(p, token, pError);
  traceExit(0x112, rc);
  return rc;
}
int RMxUnbindRCCPResponse::responseComplete() { return completeAndDelete(this, p_resp); }

// Bind resources.
RMBindRCPResponse::RMBindRCPResponse(rm_bind_RCP_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_bind_RCP_response_t;
  using O = RMBindRCPResponse;
  S* s = ownStructure<O, S>("RMBindRCPResponse::RMBindRCPResponse", this);
  s->BindRCPResponse = [](S* r, rm_lib_token_t t, rm_object_handle_t h) {
    // The handle is the address that bindRCPResponse sends, here of an RMRcp.
    return objectOf<O>(r)->bindRCPResponse(t, static_cast<RMRcp*>(h));
  };
  s->BindRCPErrorResponse = [](S* r, rm_lib_token_t t, const cu_error_t* e) {
    return objectOf<O>(r)->bindRCPErrorResponse(t, const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMBindRCPResponse::~RMBindRCPResponse() = default;

int RMxBindRCPResponse::bindRCPResponse(rm_lib_token_t token, RMRcp* pRcp) {
  rm_bind_RCP_response_t* p = p_resp;
  traceEntry(0x118, 2u, &p, uint32_t(sizeof p), &pRcp, uint32_t(sizeof pRcp));
  // The token is set before the answer is sent, as for a class, and pRcp must not be null.
  pRcp->setLibraryToken(token);
  int rc = p->BindRCPResponse(p, token, pRcp);
  traceExit(0x11a, rc);
  return rc;
}
int RMxBindRCPResponse::bindRCPErrorResponse(rm_lib_token_t token, cu_error_t* pError) {
  rm_bind_RCP_response_t* p = p_resp;
  int32_t eid = errorId(pError);
  traceEntry(0x11c, 2u, &p, uint32_t(sizeof p), &eid, 4u);
  // No RMRcp is involved on this path, so no token is stored anywhere.
  int rc = p->BindRCPErrorResponse(p, token, pError);
  traceExit(0x11e, rc);
  return rc;
}
int RMxBindRCPResponse::responseComplete() { return completeAndDelete(this, p_resp); }

// Unbind resources.
RMUnbindRCPResponse::RMUnbindRCPResponse(rm_unbind_RCP_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_unbind_RCP_response_t;
  using O = RMUnbindRCPResponse;
  S* s = ownStructure<O, S>("RMUnbindRCPResponse::RMUnbindRCPResponse", this);
  // There is a single callback for success and failure, told apart by the error's id.
  s->UnbindRCPResponse = [](S* r, rm_lib_token_t t, const cu_error_t* e) {
    return objectOf<O>(r)->unbindRCPResponse(t, const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMUnbindRCPResponse::~RMUnbindRCPResponse() = default;

int RMxUnbindRCPResponse::unbindRCPResponse(rm_lib_token_t token, cu_error_t* pError) {
  rm_unbind_RCP_response_t* p = p_resp;
  int32_t eid = errorId(pError);
  traceEntry(0x12c, 2u, &token, uint32_t(sizeof token), &eid, 4u);
  // Sends one answer and keeps the object, so several resources can be answered before
  // responseComplete.
  int rc = p->UnbindRCPResponse(p, token, pError);
  traceExit(0x12e, rc);
  return rc;
}
int RMxUnbindRCPResponse::responseComplete() { return completeAndDelete(this, p_resp); }

// Enumeration.
RMEnumResourcesResponse::RMEnumResourcesResponse(rm_enum_resources_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_enum_resources_response_t;
  using O = RMEnumResourcesResponse;
  S* s = ownStructure<O, S>("RMEnumResourcesResponse::RMEnumResourcesResponse", this);
  s->EnumerateResourcesResponse = [](S* r, const qz_resource_handle_t* h) {
    return objectOf<O>(r)->enumResourcesResponse(const_cast<qz_resource_handle_t*>(h));
  };
  // This ends the enumeration through the object's operation, which may delete the object; the
  // structure must not be used again after it.
  s->ResponseCompleteError = [](S* r, const cu_error_t* e) {
    return objectOf<O>(r)->responseCompleteError(const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMEnumResourcesResponse::~RMEnumResourcesResponse() = default;

int RMxEnumResourcesResponse::enumResourcesResponse(qz_resource_handle_t* pHandle) {
  rm_enum_resources_response_t* p = p_resp;
  // A null handle is accepted by the trace, with length 0, and is passed on unchanged.
  traceEntry(0x130, 2u, &p, uint32_t(sizeof p), pHandle, pHandle != nullptr ? 20u : 0u);
  int rc = p->EnumerateResourcesResponse(p, pHandle);
  traceExit(0x132, rc);
  return rc;
}
int RMxEnumResourcesResponse::responseCompleteError(cu_error_t* pError) {
  rm_enum_resources_response_t* p = p_resp;
  int32_t eid = errorId(pError);
  traceEntry(0x134, 2u, &p, uint32_t(sizeof p), &eid, 4u);
  int rc = p->ResponseCompleteError(p, pError);
  // This call takes the place of responseComplete: it deletes the object too, so calling both
  // would use a deleted object.
  delete this;
  traceExit(0x136, rc);
  return rc;
}
int RMxEnumResourcesResponse::responseComplete() { return completeAndDelete(this, p_resp); }
// After a result of 0 the object is gone and the enumeration must not be completed here as well.
int RMxEnumResourcesResponse::redirectResponse(unsigned long long nodeId) { return redirect(this, p_resp, nodeId); }
int RMxEnumResourcesResponse::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return clientLocale(p_resp, type, n, ppOut);
}
#if RMF_VERSION >= 2
// Sends without ending the response, so more handles can follow.
int RMxEnumResourcesResponse::sendResponse() { return sendNow(p_resp); }
#endif

// Handle validation.
RMValidateResourceHandlesResponse::RMValidateResourceHandlesResponse(rm_validate_handles_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_validate_handles_response_t;
  using O = RMValidateResourceHandlesResponse;
  S* s = ownStructure<O, S>("RMValidateResourceHandlesResponse::RMValidateResourceHandlesResponse", this);
  // Handle and error travel together; which of them counts is decided by the error's id.
  s->ValidateResourceHandlesResponse = [](S* r, const qz_resource_handle_t* h, const cu_error_t* e) {
    return objectOf<O>(r)->validateResourceHandlesResponse(const_cast<qz_resource_handle_t*>(h),
                                                           const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMValidateResourceHandlesResponse::~RMValidateResourceHandlesResponse() = default;

int RMxValidateResourceHandlesResponse::validateResourceHandlesResponse(qz_resource_handle_t* pHandle,
                                                                        cu_error_t* pError) {
  rm_validate_handles_response_t* p = p_resp;
  // The base id 0x138 fixes the exit id below at 0x13c, four higher; the two must be changed
  // together.
  handleEntry(0x138, p, pHandle, pError);
  // Answers for one handle and keeps the object, so a request with several handles calls this
  // repeatedly and then responseComplete.
  int rc = p->ValidateResourceHandlesResponse(p, pHandle, pError);
  traceExit(0x13c, rc);
  return rc;
}
int RMxValidateResourceHandlesResponse::responseComplete() { return completeAndDelete(this, p_resp); }
int RMxValidateResourceHandlesResponse::redirectResponse(unsigned long long nodeId) {
  return redirect(this, p_resp, nodeId);
}
int RMxValidateResourceHandlesResponse::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return clientLocale(p_resp, type, n, ppOut);
}

// Define.
RMDefineResourceResponse::RMDefineResourceResponse(rm_define_resource_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_define_resource_response_t;
  using O = RMDefineResourceResponse;
  S* s = ownStructure<O, S>("RMDefineResourceResponse::RMDefineResourceResponse", this);
  // The answer function is also the end of this response, since the operation it reaches deletes
  // the object in RMxDefineResourceResponse.
  s->DefineResourceResponse = [](S* r, const qz_resource_handle_t* h, const cu_error_t* e) {
    return objectOf<O>(r)->defineResourceResponse(const_cast<qz_resource_handle_t*>(h), const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMDefineResourceResponse::~RMDefineResourceResponse() = default;

int RMxDefineResourceResponse::defineResourceResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) {
  rm_define_resource_response_t* p = p_resp;
  handleEntry(0x13e, p, pHandle, pError);
  int rc = p->DefineResourceResponse(p, pHandle, pError);
  // A definition has one answer, so the object is deleted right after it, even when rc is not 0.
  // The exit record uses only rc, a local.
  delete this;
  traceExit(0x142, rc);
  return rc;
}
// A redirect that returns 0 replaces the answer; defineResourceResponse must then not be called.
int RMxDefineResourceResponse::redirectResponse(unsigned long long nodeId) { return redirect(this, p_resp, nodeId); }
int RMxDefineResourceResponse::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return clientLocale(p_resp, type, n, ppOut);
}
#if RMF_VERSION >= 3
int RMxDefineResourceResponse::getClientSecurityInfo(rm_sec_buffer_t** ppOut) { return securityInfo(p_resp, ppOut); }
#endif

// Undefine.
RMUndefineResourcesResponse::RMUndefineResourcesResponse(rm_undefine_resources_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_undefine_resources_response_t;
  using O = RMUndefineResourcesResponse;
  S* s = ownStructure<O, S>("RMUndefineResourcesResponse::RMUndefineResourcesResponse", this);
  s->UndefineResourcesResponse = [](S* r, const qz_resource_handle_t* h, const cu_error_t* e) {
    return objectOf<O>(r)->undefineResourcesResponse(const_cast<qz_resource_handle_t*>(h),
                                                     const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMUndefineResourcesResponse::~RMUndefineResourcesResponse() = default;

int RMxUndefineResourcesResponse::undefineResourcesResponse(qz_resource_handle_t* pHandle, cu_error_t* pError) {
  rm_undefine_resources_response_t* p = p_resp;
  handleEntry(0x144, p, pHandle, pError);
  // Unlike a definition, this keeps the object, so several handles can be answered before
  // responseComplete.
  int rc = p->UndefineResourcesResponse(p, pHandle, pError);
  traceExit(0x148, rc);
  return rc;
}
int RMxUndefineResourcesResponse::responseComplete() { return completeAndDelete(this, p_resp); }
int RMxUndefineResourcesResponse::redirectResponse(unsigned long long nodeId) { return redirect(this, p_resp, nodeId); }
int RMxUndefineResourcesResponse::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return clientLocale(p_resp, type, n, ppOut);
}
#if RMF_VERSION >= 3
int RMxUndefineResourcesResponse::getClientSecurityInfo(rm_sec_buffer_t** ppOut) {
  return securityInfo(p_resp, ppOut);
}
#endif

// Simple.
RMSimpleResponse::RMSimpleResponse(rm_simple_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_simple_response_t;
  using O = RMSimpleResponse;
  S* s = ownStructure<O, S>("RMSimpleResponse::RMSimpleResponse", this);
  // The structure's function carries only an error, so success is reported with a null error or
  // one with id 0.
  s->SimpleResponse = [](S* r, const cu_error_t* e) {
    return objectOf<O>(r)->simpleResponse(const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMSimpleResponse::~RMSimpleResponse() = default;

int RMxSimpleResponse::simpleResponse(cu_error_t* pError) {
  rm_simple_response_t* p = p_resp;
  int32_t eid = errorId(pError);
  traceEntry(0x14a, 2u, &p, uint32_t(sizeof p), &eid, 4u);
  int rc = p->SimpleResponse(p, pError);
  // The single answer ends the response, and no separate completion follows.
  delete this;
  traceExit(0x14c, rc);
  return rc;
}
int RMxSimpleResponse::redirectResponse(unsigned long long nodeId) { return redirect(this, p_resp, nodeId); }
int RMxSimpleResponse::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return clientLocale(p_resp, type, n, ppOut);
}

// ACL.
RMGetAclResponse::RMGetAclResponse(rm_get_acl_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_get_acl_response_t;
  using O = RMGetAclResponse;
  S* s = ownStructure<O, S>("RMGetAclResponse::RMGetAclResponse", this);
  // The ACL and the error both arrive as const and are passed on without being copied here.
  s->GetAclResponse = [](S* r, const qz_binary_t* acl, const cu_error_t* e) {
    return objectOf<O>(r)->getAclResponse(const_cast<qz_binary_t*>(acl), const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMGetAclResponse::~RMGetAclResponse() = default;

int RMxGetAclResponse::getAclResponse(qz_binary_t* pAcl, cu_error_t* pError) {
  rm_get_acl_response_t* p = p_resp;
  // A failure is traced under 0x150 with the error id; otherwise 0x14e records the ACL's address,
  // and above level 1 the ACL's contents follow in a record of their own.
  if (failed(pError)) {
    int32_t eid = errorId(pError);
    traceEntry(0x150, 2u, &p, uint32_t(sizeof p), &eid, 4u);
  } else if (traceEntry(0x14e, 2u, &p, uint32_t(sizeof p), &pAcl, uint32_t(sizeof pAcl)) > 1) {
    traceAclData(pAcl);
  }
  int rc = p->GetAclResponse(p, pAcl, pError);
  // Deleted whatever rc says, so a failed answer cannot be sent again through this object.
  delete this;
  traceExit(0x152, rc);
  return rc;
}
int RMxGetAclResponse::redirectResponse(unsigned long long nodeId) { return redirect(this, p_resp, nodeId); }
int RMxGetAclResponse::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return clientLocale(p_resp, type, n, ppOut);
}

// Attribute values.
RMAttributeValueResponse::RMAttributeValueResponse(rm_attribute_value_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_attribute_value_response_t;
  using O = RMAttributeValueResponse;
  S* s = ownStructure<O, S>("RMAttributeValueResponse::RMAttributeValueResponse", this);
  s->AttributeValueResponse = [](S* r, const rm_attribute_value_t* v) {
    // The structure's function carries one value, while the operation takes an array, hence the
    // count of 1.
    return objectOf<O>(r)->attributeValueResponse(const_cast<rm_attribute_value_t*>(v), 1);
  };
  // The structure gives the value first, the object's operation the warning first.
  s->AttributeValueWarningResponse = [](S* r, const rm_attribute_value_t* v, const cu_error_t* w) {
    return objectOf<O>(r)->attributeValueWarningResponse(const_cast<cu_error_t*>(w),
                                                         const_cast<rm_attribute_value_t*>(v));
  };
  s->AttributeValueErrorResponse = [](S* r, int32_t id, const cu_error_t* e) {
    return objectOf<O>(r)->attributeValueErrorResponse(id, const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMAttributeValueResponse::~RMAttributeValueResponse() = default;

int RMxAttributeValueResponse::attributeValueResponse(rm_attribute_value_t* pValues, unsigned int count) {
  rm_attribute_value_response_t* p = p_resp;
  // The null check protects only the trace; with a count above 0 the loop below still needs a
  // valid array.
  if (traceEntry(0x15c, 1u, &p, uint32_t(sizeof p)) > 1 && pValues != nullptr) traceAttrValues(pValues, count);
  int rc = 0;
  // Sends the values one at a time and stops at the first non-zero result. With three values and a
  // failure on the second, the third is not sent and that code is returned. A count of 0 sends
  // nothing and returns 0.
  for (unsigned int k = 0; k < count && rc == 0; ++k) rc = p->AttributeValueResponse(p, &pValues[k]);
  traceExit(0x15e, rc);
  return rc;
}
int RMxAttributeValueResponse::attributeValueErrorResponse(int attrId, cu_error_t* pError) {
  rm_attribute_value_response_t* p = p_resp;
  int32_t eid = errorId(pError);
  // Records the error id but not the attribute id, which goes only to the response function.
  traceEntry(0x160, 2u, &p, uint32_t(sizeof p), &eid, 4u);
  int rc = p->AttributeValueErrorResponse(p, attrId, pError);
  traceExit(0x162, rc);
  return rc;
}
// Needed after the last value or error, since the other answers here leave the object alive.
int RMxAttributeValueResponse::responseComplete() { return completeAndDelete(this, p_resp); }
int RMxAttributeValueResponse::redirectResponse(unsigned long long nodeId) { return redirect(this, p_resp, nodeId); }
int RMxAttributeValueResponse::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return clientLocale(p_resp, type, n, ppOut);
}
int RMxAttributeValueResponse::attributeValueWarningResponse(cu_error_t* pWarning, rm_attribute_value_t* pValue) {
  rm_attribute_value_response_t* p = p_resp;
  int32_t eid = errorId(pWarning);
  // The value gets a record of its own, above level 1 only, so the entry record keeps its fixed
  // items.
  if (traceEntry(0x3ee, 2u, &p, uint32_t(sizeof p), &eid, 4u) > 1 && pValue != nullptr) traceAttrValues(pValue, 1);
  // The arguments change places again here, back to the structure's order with the value first.
  int rc = p->AttributeValueWarningResponse(p, pValue, pWarning);
  traceExit(0x3f0, rc);
  return rc;
}

// Attribute ids.
RMAttributeIdResponse::RMAttributeIdResponse(rm_attribute_id_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_attribute_id_response_t;
  using O = RMAttributeIdResponse;
  S* s = ownStructure<O, S>("RMAttributeIdResponse::RMAttributeIdResponse", this);
  s->AttributeIdResponse = [](S* r, int32_t id, const cu_error_t* e) {
    return objectOf<O>(r)->attributeIdResponse(id, const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMAttributeIdResponse::~RMAttributeIdResponse() = default;

int RMxAttributeIdResponse::attributeIdResponse(int attrId, cu_error_t* pError) {
  rm_attribute_id_response_t* p = p_resp;
  int32_t eid = errorId(pError);
  // Both ids are recorded; an error id of 0 means the attribute was accepted.
  traceEntry(0x164, 3u, &p, uint32_t(sizeof p), &attrId, 4u, &eid, 4u);
  // Answers for one attribute and keeps the object, so responseComplete has to follow the last
  // one.
  int rc = p->AttributeIdResponse(p, attrId, pError);
  traceExit(0x166, rc);
  return rc;
}
int RMxAttributeIdResponse::responseComplete() { return completeAndDelete(this, p_resp); }
int RMxAttributeIdResponse::redirectResponse(unsigned long long nodeId) { return redirect(this, p_resp, nodeId); }
int RMxAttributeIdResponse::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return clientLocale(p_resp, type, n, ppOut);
}

// Actions.
RMActionResponse::RMActionResponse(rm_action_response_t* resp) : RMResponseBase(resp) {
  if (resp != nullptr) return;
  using S = rm_action_response_t;
  using O = RMActionResponse;
  S* s = ownStructure<O, S>("RMActionResponse::RMActionResponse", this);
  // The output data is not const in the structure's function either, so no cast is needed.
  s->ActionResponse = [](S* r, int32_t id, qz_structured_data_t* out) {
    return objectOf<O>(r)->actionResponse(id, out);
  };
  s->ActionErrorResponse = [](S* r, int32_t id, const cu_error_t* e) {
    return objectOf<O>(r)->actionErrorResponse(id, const_cast<cu_error_t*>(e));
  };
  adopt(s);
}
RMActionResponse::~RMActionResponse() = default;

int RMxActionResponse::actionResponse(int id, qz_structured_data_t* pOut) {
  rm_action_response_t* p = p_resp;
  // The output data itself only from level 3 on.
  if (traceEntry(0x168, 3u, &p, uint32_t(sizeof p), &id, 4u, &pOut, uint32_t(sizeof pOut)) > 2) traceSd(0x5b, pOut);
  // The level affects only the trace; id and output data are passed on unchanged, a null pOut
  // included.
  int rc = p->ActionResponse(p, id, pOut);
  traceExit(0x16a, rc);
  return rc;
}
int RMxActionResponse::actionErrorResponse(int id, cu_error_t* pError) {
  rm_action_response_t* p = p_resp;
  int32_t eid = errorId(pError);
  // The error id is recorded along with the action's id, so a failed action can be found in the
  // trace even at level 2.
  traceEntry(0x16c, 3u, &p, uint32_t(sizeof p), &id, 4u, &eid, 4u);
  int rc = p->ActionErrorResponse(p, id, pError);
  traceExit(0x16e, rc);
  return rc;
}
// Does not end the response: responseComplete is still needed to release the object.
int RMxActionResponse::sendResponse() { return sendNow(p_resp); }
int RMxActionResponse::responseComplete() { return completeAndDelete(this, p_resp); }
int RMxActionResponse::redirectResponse(unsigned long long nodeId) { return redirect(this, p_resp, nodeId); }
int RMxActionResponse::getClientLocale(rm_get_locale_type_t type, int n, char** ppOut) {
  return clientLocale(p_resp, type, n, ppOut);
}
#if RMF_VERSION >= 3
// Built only from version 3 on, the same condition that guards the helper and its stub above.
int RMxActionResponse::getClientSecurityInfo(rm_sec_buffer_t** ppOut) { return securityInfo(p_resp, ppOut); }
#endif

}  // namespace RMF_NS
