// The framework's functions in the class and resource method tables. A stub
// traces the request, asks the control point which node serves it (a node
// other than 0 gets the request through the response's redirect), wraps the
// RM API's response structure in a response object and calls the control
// point's virtual operation. A resource stub answers for a deleted resource
// itself with 2610-810.
#include <cstdlib>
#include <cstring>
#include <new>

#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "trace/RMFTrace.h"
#include "trace/RMParmTrace.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "control/RMRmcp.h"
#include "control/RMStubs.h"
#include "trace/RMTrace.h"

namespace RMF_NS {

namespace {

using kelvo_rmf::RMF_TRACE_INFO;
using kelvo_rmf::RMTraceWith;

unsigned traceLevel() {
  unsigned level = 0;
  RMTraceWith([&](kelvo_base::CTraceComponent* c) { level = c->getDetailLevel(RMF_TRACE_INFO); });
  return level;
}

// Entry: the id alone at level 1; above, the data record (id + 1) of the
// given blocks, after which the caller traces the request's data.
template <typename... Pairs>
unsigned traceEntry(unsigned entryId, unsigned blocks, Pairs... pairs) {
  unsigned level = traceLevel();
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (level == 1) c->recordId(RMF_TRACE_INFO, 1, entryId);
    else if (level > 1) c->recordData(RMF_TRACE_INFO, 2, entryId + 1, blocks, pairs...);
  });
  return level;
}

void traceExit(unsigned id) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) { c->recordId(RMF_TRACE_INFO, 1, id); });
}

// Sends the request to the node when it is not this one.
template <typename S>
bool redirected(uint64_t node, S* pResponse, unsigned redirectId) {
  if (node == 0) return false;
  pResponse->RedirectResponse(pResponse, node);
  RMTraceWith([&](kelvo_base::CTraceComponent* c) { c->recordData(RMF_TRACE_INFO, 1, redirectId, &node, 8u); });
  return true;
}

// A response object that cannot be made ends the process.
[[noreturn]] void noWrapper(RMRmcp* pRmcp) {
  if (pRmcp != nullptr) pRmcp->asyncError(RM_ASYNC_SEVERE, 0x10001, nullptr);
  abort();
}

template <typename W, typename S>
W* wrap(S* pResponse, RMRmcp* pRmcp) {
  W* w = new (std::nothrow) W(pResponse);
  if (w == nullptr) noWrapper(pRmcp);
  return w;
}

RMRccp* rccpOf(rm_object_handle_t h) { return static_cast<RMRccp*>(h); }
RMRcp* rcpOf(rm_object_handle_t h) { return static_cast<RMRcp*>(h); }
RMRmcp* rmcpOfRcp(RMRcp* p) {
  RMRccp* c = p->getRccp();
  return c != nullptr ? c->getRmcp() : nullptr;
}

#define RMF_PTR(p) static_cast<const void*>(&(p)), unsigned(sizeof(p))
#define RMF_U32(v) static_cast<const void*>(&(v)), 4u

// --- Class stubs ---------------------------------------------------------------------------

void stubBindRCP(rm_object_handle_t h, rm_bind_RCP_response_t* r, rm_bind_RCP_data_t* pData, uint32_t count) {
  if (traceEntry(0x45, 2, RMF_PTR(r), RMF_U32(count)) > 1) trace_bind_RCP_data(pData, count);
  RMRccp* c = rccpOf(h);
  c->bindRCP(wrap<RMxBindRCPResponse>(r, c->getRmcp()), pData, count);
  traceExit(0x48);
}

void stubUnbindRCP(rm_object_handle_t h, rm_unbind_RCP_response_t* r, rm_object_handle_t* pRcps, uint32_t count) {
  RMRcp** rcps = reinterpret_cast<RMRcp**>(pRcps);
  if (traceEntry(0x49, 2, RMF_PTR(r), RMF_U32(count)) > 1) trace_unbind_RCP_data(rcps, count);
  RMRccp* c = rccpOf(h);
  c->unbindRCP(wrap<RMxUnbindRCPResponse>(r, c->getRmcp()), rcps, count);
  traceExit(0x4c);
}

void stubEnumerateResources(rm_object_handle_t h, rm_enum_resources_response_t* r) {
  traceEntry(0x4d, 1, RMF_PTR(r));
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_ENUMERATE_RESOURCES), r, 0x50)) return;
  c->enumerateResources(wrap<RMxEnumResourcesResponse>(r, c->getRmcp()));
  traceExit(0x4f);
}

void stubEnumerateSelectResources(rm_object_handle_t h, rm_enum_resources_response_t* r, const char* pSelect) {
  const char* s = pSelect != nullptr ? pSelect : "";
  traceEntry(0x51, 2, RMF_PTR(r), static_cast<const void*>(s), unsigned(strlen(s) + 1));
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_ENUMERATE_SELECT_RESOURCES), r, 0x54)) return;
  c->enumerateSelectResources(wrap<RMxEnumResourcesResponse>(r, c->getRmcp()), const_cast<char*>(pSelect));
  traceExit(0x53);
}

void stubStartMonitoringMatchSet(rm_object_handle_t h, rm_enum_resources_response_t* r, const char* pSelect,
                                 uint64_t id, rm_match_set_monitor_opts_t opts) {
  const char* s = pSelect != nullptr ? pSelect : "";
  uint32_t o = uint32_t(opts);
  traceEntry(0x26f, 4, RMF_PTR(r), static_cast<const void*>(s), unsigned(strlen(s) + 1), RMF_PTR(id), RMF_U32(o));
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_START_MATCHSET_MONITORING), r, 0x272)) return;
  c->startMonitoringMatchSet(wrap<RMxEnumResourcesResponse>(r, c->getRmcp()), const_cast<char*>(pSelect), id, opts);
  traceExit(0x271);
}

void stubStopMonitoringMatchSet(rm_object_handle_t h, rm_simple_response_t* r, uint64_t id) {
  traceEntry(0x273, 2, RMF_PTR(r), RMF_PTR(id));
  RMRccp* c = rccpOf(h);
  c->stopMonitoringMatchSet(wrap<RMxSimpleResponse>(r, c->getRmcp()), id);
  traceExit(0x275);
}

void stubValidateResourceHandles(rm_object_handle_t h, rm_validate_handles_response_t* r,
                                 qz_resource_handle_t* pHandles, uint32_t count) {
  if (traceEntry(0x55, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceRHList(pHandles, count);
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_VALIDATE_RESOURCE_HANDLES), r, 0x58)) return;
  c->validateResourceHandles(wrap<RMxValidateResourceHandlesResponse>(r, c->getRmcp()), pHandles, count);
  traceExit(0x57);
}

void stubDefineResource(rm_object_handle_t h, rm_define_resource_response_t* r, qz_structured_data_t* pOptions,
                        rm_attribute_value_t* pValues, uint32_t count) {
  if (traceEntry(0x61, 3, RMF_PTR(r), RMF_PTR(pOptions), RMF_U32(count)) > 1)
    traceDefineParms(pOptions, pValues, count);
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_DEFINE_RESOURCE), r, 0x64)) return;
  c->defineResource(wrap<RMxDefineResourceResponse>(r, c->getRmcp()), pOptions, pValues, count);
  traceExit(0x63);
}

void stubUndefineResources(rm_object_handle_t h, rm_undefine_resources_response_t* r, qz_structured_data_t* pOptions,
                           qz_resource_handle_t* pHandles, uint32_t count) {
  if (traceEntry(0x65, 3, RMF_PTR(r), RMF_PTR(pOptions), RMF_U32(count)) > 1)
    traceUndefineParms(pOptions, pHandles, count);
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_UNDEFINE_RESOURCES), r, 0x68)) return;
  c->undefineResources(wrap<RMxUndefineResourcesResponse>(r, c->getRmcp()), pOptions, pHandles, count);
  traceExit(0x67);
}

void stubRefreshConfig(rm_object_handle_t h, rm_simple_response_t* r) {
  traceEntry(0x69, 1, RMF_PTR(r));
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_REFRESH_CONFIG), r, 0x6c)) return;
  c->refreshConfig(wrap<RMxSimpleResponse>(r, c->getRmcp()));
  traceExit(0x6b);
}

void stubGetClassAttributeValues(rm_object_handle_t h, rm_attribute_value_response_t* r, int32_t* pIds,
                                 uint32_t count) {
  if (traceEntry(0x6d, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceAttrIds(0x79, pIds, count);
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_GET_ATTRIBUTE_VALUES), r, 0x70)) return;
  c->getClassAttributeValues(wrap<RMxAttributeValueResponse>(r, c->getRmcp()), pIds, count);
  traceExit(0x6f);
}

void stubSetClassAttributeValues(rm_object_handle_t h, rm_attribute_id_response_t* r, rm_attribute_value_t* pValues,
                                 uint32_t count) {
  if (traceEntry(0x71, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceAttrValues(pValues, count);
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_SET_ATTRIBUTE_VALUES), r, 0x74)) return;
  c->setClassAttributeValues(wrap<RMxAttributeIdResponse>(r, c->getRmcp()), pValues, count);
  traceExit(0x73);
}

void stubInvokeClassAction(rm_object_handle_t h, rm_action_response_t* r, int32_t actionId,
                           qz_structured_data_t* pInput) {
  if (traceEntry(0x75, 3, RMF_PTR(r), RMF_U32(actionId), RMF_PTR(pInput)) > 2) traceSd(0x5a, pInput);
  RMRccp* c = rccpOf(h);
  // The two reserved actions are the framework's, served on this node.
  if (actionId == 0x7ffffffd || actionId == 0x7ffffffe) {
    pRMDefaultClassAction(c, wrap<RMxActionResponse>(r, c->getRmcp()), actionId, pInput);
    traceExit(0x77);
    return;
  }
  if (redirected(c->getTargetNodeId(RM_CLSOPS_INVOKE_ACTION), r, 0x78)) return;
  c->invokeClassAction(wrap<RMxActionResponse>(r, c->getRmcp()), actionId, pInput);
  traceExit(0x77);
}

void stubEnablePersClassAttrsNotification(rm_object_handle_t h, rm_attribute_value_response_t* r, int32_t* pIds,
                                          uint32_t count) {
  if (traceEntry(0x7c, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceAttrIds(0x79, pIds, count);
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_ENABLE_PERS_ATTR_NOTIFICATION), r, 0x7f)) return;
  c->enablePersClassAttrsNotification(wrap<RMxAttributeValueResponse>(r, c->getRmcp()), pIds, count);
  traceExit(0x7e);
}

void stubDisablePersClassAttrsNotification(rm_object_handle_t h, rm_attribute_id_response_t* r, int32_t* pIds,
                                           uint32_t count) {
  if (traceEntry(0x80, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceAttrIds(0x79, pIds, count);
  RMRccp* c = rccpOf(h);
  c->disablePersClassAttrsNotification(wrap<RMxAttributeIdResponse>(r, c->getRmcp()), pIds, count);
  traceExit(0x82);
}

void stubStartMonitoringClassAttrs(rm_object_handle_t h, rm_attribute_value_response_t* r, rm_monitoring_data_t* pList,
                                   uint32_t count) {
  if (traceEntry(0x96, 2, RMF_PTR(r), RMF_U32(count)) > 1) trace_start_mon_parms(pList, count);
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_START_MONITORING), r, 0x99)) return;
  c->startMonitoringClassAttrs(wrap<RMxAttributeValueResponse>(r, c->getRmcp()), pList, count);
  traceExit(0x98);
}

void stubStopMonitoringClassAttrs(rm_object_handle_t h, rm_attribute_id_response_t* r, int32_t* pIds,
                                  uint32_t count) {
  if (traceEntry(0x9a, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceAttrIds(0x79, pIds, count);
  RMRccp* c = rccpOf(h);
  c->stopMonitoringClassAttrs(wrap<RMxAttributeIdResponse>(r, c->getRmcp()), pIds, count);
  traceExit(0x9c);
}

void stubConnectionChanged(rm_object_handle_t h, rm_conn_changed_t state) {
  uint32_t s = uint32_t(state);
  traceEntry(0x83, 1, RMF_U32(s));
  rccpOf(h)->connectionChanged(state);
  traceExit(0x85);
}

void stubGetClassACL(rm_object_handle_t h, rm_get_acl_response_t* r) {
  traceEntry(0x86, 1, RMF_PTR(r));
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_GET_ACL), r, 0x89)) return;
  c->getClassACL(wrap<RMxGetAclResponse>(r, c->getRmcp()));
  traceExit(0x88);
}

void stubSetClassACL(rm_object_handle_t h, rm_simple_response_t* r, qz_binary_t* pAcl) {
  if (traceEntry(0x8a, 1, RMF_PTR(r)) > 1) traceAclData(pAcl);
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_SET_ACL), r, 0x8d)) return;
  c->setClassACL(wrap<RMxSimpleResponse>(r, c->getRmcp()), pAcl);
  traceExit(0x8c);
}

void stubGetNewResourceACL(rm_object_handle_t h, rm_get_acl_response_t* r) {
  traceEntry(0x8e, 1, RMF_PTR(r));
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_GET_NEW_RES_ACL), r, 0x91)) return;
  c->getNewResourceACL(wrap<RMxGetAclResponse>(r, c->getRmcp()));
  traceExit(0x90);
}

void stubSetNewResourceACL(rm_object_handle_t h, rm_simple_response_t* r, qz_binary_t* pAcl) {
  if (traceEntry(0x92, 1, RMF_PTR(r)) > 1) traceAclData(pAcl);
  RMRccp* c = rccpOf(h);
  if (redirected(c->getTargetNodeId(RM_CLSOPS_SET_NEW_RES_ACL), r, 0x95)) return;
  c->setNewResourceACL(wrap<RMxSimpleResponse>(r, c->getRmcp()), pAcl);
  traceExit(0x94);
}

// --- Resource stubs ------------------------------------------------------------------------

// For a deleted resource: 2610-810, recorded under the stub's name, handed
// to answer, released; true when the request ends here.
template <typename Answer>
bool answeredDeleted(RMRcp* p, const char* stub, int line, unsigned exitId, Answer answer) {
  if (p->isDeleted() == 0) return false;
  cu_error_t* e = nullptr;
  kelvo_rmf::RMPkgCommonError(RM_E_NO_SUCH_RESOURCE, nullptr, stub, line, __FILE__, &e);
  answer(e);
  cu_rel_error_1(e);
  traceExit(exitId);
  return true;
}

void stubGetAttributeValues(rm_object_handle_t h, rm_attribute_value_response_t* r, int32_t* pIds, uint32_t count) {
  if (traceEntry(0xbf, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceAttrIds(0x79, pIds, count);
  RMRcp* p = rcpOf(h);
  if (answeredDeleted(p, "stubGetAttributeValues", __LINE__, 0xc1, [&](cu_error_t* e) {
        for (uint32_t i = 0; i < count; ++i) r->AttributeValueErrorResponse(r, pIds[i], e);
        r->ResponseComplete(r);
      }))
    return;
  if (redirected(p->getTargetNodeId(RM_RESOPS_GET_ATTRIBUTE_VALUES), r, 0xc2)) return;
  p->getAttributeValues(wrap<RMxAttributeValueResponse>(r, rmcpOfRcp(p)), pIds, count);
  traceExit(0xc1);
}

void stubSetAttributeValues(rm_object_handle_t h, rm_attribute_id_response_t* r, rm_attribute_value_t* pValues,
                            uint32_t count) {
  if (traceEntry(0xc3, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceAttrValues(pValues, count);
  RMRcp* p = rcpOf(h);
  if (answeredDeleted(p, "stubSetAttributeValues", __LINE__, 0xc5, [&](cu_error_t* e) {
        for (uint32_t i = 0; i < count; ++i) r->AttributeIdResponse(r, pValues[i].rm_attribute_id, e);
        r->ResponseComplete(r);
      }))
    return;
  if (redirected(p->getTargetNodeId(RM_RESOPS_SET_ATTRIBUTE_VALUES), r, 0xc6)) return;
  p->setAttributeValues(wrap<RMxAttributeIdResponse>(r, rmcpOfRcp(p)), pValues, count);
  traceExit(0xc5);
}

void stubInvokeAction(rm_object_handle_t h, rm_action_response_t* r, int32_t actionId, qz_structured_data_t* pInput) {
  if (traceEntry(0xc7, 3, RMF_PTR(r), RMF_U32(actionId), RMF_PTR(pInput)) > 2) traceSd(0x5a, pInput);
  RMRcp* p = rcpOf(h);
  if (answeredDeleted(p, "stubInvokeAction", __LINE__, 0xc9, [&](cu_error_t* e) {
        r->ActionErrorResponse(r, actionId, e);
        r->ResponseComplete(r);
      }))
    return;
  if (redirected(p->getTargetNodeId(RM_RESOPS_INVOKE_ACTION), r, 0xca)) return;
  p->invokeAction(wrap<RMxActionResponse>(r, rmcpOfRcp(p)), actionId, pInput);
  traceExit(0xc9);
}

void stubEnablePersResourceAttrsNotification(rm_object_handle_t h, rm_attribute_value_response_t* r, int32_t* pIds,
                                             uint32_t count) {
  if (traceEntry(0xd4, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceAttrIds(0x79, pIds, count);
  RMRcp* p = rcpOf(h);
  if (answeredDeleted(p, "stubEnablePersResourceAttrsNotification", __LINE__, 0xd6, [&](cu_error_t* e) {
        for (uint32_t i = 0; i < count; ++i) r->AttributeValueErrorResponse(r, pIds[i], e);
        r->ResponseComplete(r);
      }))
    return;
  if (redirected(p->getTargetNodeId(RM_RESOPS_ENABLE_PERS_ATTR_NOTIFICATION), r, 0xd7)) return;
  p->enablePersResourceAttrsNotification(wrap<RMxAttributeValueResponse>(r, rmcpOfRcp(p)), pIds, count);
  traceExit(0xd6);
}

void stubDisablePersResourceAttrsNotification(rm_object_handle_t h, rm_attribute_id_response_t* r, int32_t* pIds,
                                              uint32_t count) {
  if (traceEntry(0xd8, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceAttrIds(0x79, pIds, count);
  RMRcp* p = rcpOf(h);
  p->disablePersResourceAttrsNotification(wrap<RMxAttributeIdResponse>(r, rmcpOfRcp(p)), pIds, count);
  traceExit(0xda);
}

void stubStartMonitoringResourceAttrs(rm_object_handle_t h, rm_attribute_value_response_t* r,
                                      rm_monitoring_data_t* pList, uint32_t count) {
  if (traceEntry(0xdb, 2, RMF_PTR(r), RMF_U32(count)) > 1) trace_start_mon_parms(pList, count);
  RMRcp* p = rcpOf(h);
  if (answeredDeleted(p, "stubStartMonitoringResourceAttrs", __LINE__, 0xdd, [&](cu_error_t* e) {
        for (uint32_t i = 0; i < count; ++i) r->AttributeValueErrorResponse(r, pList[i].rm_attribute_id, e);
        r->ResponseComplete(r);
      }))
    return;
  if (redirected(p->getTargetNodeId(RM_RESOPS_START_MONITORING), r, 0xde)) return;
  p->startMonitoringResourceAttrs(wrap<RMxAttributeValueResponse>(r, rmcpOfRcp(p)), pList, count);
  traceExit(0xdd);
}

void stubStopMonitoringResourceAttrs(rm_object_handle_t h, rm_attribute_id_response_t* r, int32_t* pIds,
                                     uint32_t count) {
  if (traceEntry(0xdf, 2, RMF_PTR(r), RMF_U32(count)) > 1) traceAttrIds(0x7b, pIds, count);
  RMRcp* p = rcpOf(h);
  p->stopMonitoringResourceAttrs(wrap<RMxAttributeIdResponse>(r, rmcpOfRcp(p)), pIds, count);
  traceExit(0xe1);
}

void stubOnline(rm_object_handle_t h, rm_simple_response_t* r, uint64_t* pNodeIds, uint32_t numNodes,
                qz_structured_data_t* pOptions) {
  if (traceEntry(0xe2, 3, RMF_PTR(r), RMF_U32(numNodes), RMF_PTR(pOptions)) > 1)
    traceOnlineParms(pOptions, pNodeIds, numNodes);
  RMRcp* p = rcpOf(h);
  if (answeredDeleted(p, "stubOnline", __LINE__, 0xe4, [&](cu_error_t* e) { r->SimpleResponse(r, e); })) return;
  if (redirected(p->getTargetNodeId(RM_RESOPS_ONLINE), r, 0xe5)) return;
  static_assert(sizeof(unsigned long long) == sizeof(uint64_t), "node ids are 64-bit");
  p->online(wrap<RMxSimpleResponse>(r, rmcpOfRcp(p)), reinterpret_cast<unsigned long long*>(pNodeIds), numNodes,
            pOptions);
  traceExit(0xe4);
}

void stubOffline(rm_object_handle_t h, rm_simple_response_t* r, rm_offline_opts_t opts, qz_structured_data_t* pOptions) {
  if (traceEntry(0xe6, 3, RMF_PTR(r), RMF_U32(opts), RMF_PTR(pOptions)) > 2) traceSd(0x5d, pOptions);
  RMRcp* p = rcpOf(h);
  if (answeredDeleted(p, "stubOffline", __LINE__, 0xe8, [&](cu_error_t* e) { r->SimpleResponse(r, e); })) return;
  if (redirected(p->getTargetNodeId(RM_RESOPS_OFFLINE), r, 0xe9)) return;
  p->offline(wrap<RMxSimpleResponse>(r, rmcpOfRcp(p)), opts, pOptions);
  traceExit(0xe8);
}

void stubReset(rm_object_handle_t h, rm_simple_response_t* r, qz_structured_data_t* pOptions) {
  if (traceEntry(0xea, 2, RMF_PTR(r), RMF_PTR(pOptions)) > 2) traceSd(0x5e, pOptions);
  RMRcp* p = rcpOf(h);
  if (answeredDeleted(p, "stubReset", __LINE__, 0xec, [&](cu_error_t* e) { r->SimpleResponse(r, e); })) return;
  if (redirected(p->getTargetNodeId(RM_RESOPS_RESET), r, 0xed)) return;
  p->reset(wrap<RMxSimpleResponse>(r, rmcpOfRcp(p)), pOptions);
  traceExit(0xec);
}

void stubGetResourceACL(rm_object_handle_t h, rm_get_acl_response_t* r) {
  traceEntry(0xf4, 1, RMF_PTR(r));
  RMRcp* p = rcpOf(h);
  if (answeredDeleted(p, "stubGetResourceACL", __LINE__, 0xf6, [&](cu_error_t* e) { r->GetAclResponse(r, nullptr, e); }))
    return;
  if (redirected(p->getTargetNodeId(RM_RESOPS_GET_ACL), r, 0xf7)) return;
  p->getResourceACL(wrap<RMxGetAclResponse>(r, rmcpOfRcp(p)));
  traceExit(0xf6);
}

void stubSetResourceACL(rm_object_handle_t h, rm_simple_response_t* r, qz_binary_t* pAcl) {
  if (traceEntry(0xf8, 1, RMF_PTR(r)) > 1) traceAclData(pAcl);
  RMRcp* p = rcpOf(h);
  if (answeredDeleted(p, "stubSetResourceACL", __LINE__, 0xfa, [&](cu_error_t* e) { r->SimpleResponse(r, e); })) return;
  if (redirected(p->getTargetNodeId(RM_RESOPS_SET_ACL), r, 0xfb)) return;
  p->setResourceACL(wrap<RMxSimpleResponse>(r, rmcpOfRcp(p)), pAcl);
  traceExit(0xfa);
}

#undef RMF_PTR
#undef RMF_U32

}  // namespace

void setRCCPStubAddresses(rm_RCCP_methods_t* t) {
  t->BindRCP = stubBindRCP;
  t->UnbindRCP = stubUnbindRCP;
  t->EnumerateResources = stubEnumerateResources;
  t->EnumerateSelectResources = stubEnumerateSelectResources;
  t->StartMonitoringMatchSet = stubStartMonitoringMatchSet;
  t->StopMonitoringMatchSet = stubStopMonitoringMatchSet;
  t->ValidateResourceHandles = stubValidateResourceHandles;
  t->DefineResource = stubDefineResource;
  t->UndefineResources = stubUndefineResources;
  t->RefreshConfig = stubRefreshConfig;
  t->GetClassAttributeValues = stubGetClassAttributeValues;
  t->SetClassAttributeValues = stubSetClassAttributeValues;
  t->InvokeClassAction = stubInvokeClassAction;
  t->EnablePersClassAttrsNotification = stubEnablePersClassAttrsNotification;
  t->DisablePersClassAttrsNotification = stubDisablePersClassAttrsNotification;
  t->StartMonitoringClassAttrs = stubStartMonitoringClassAttrs;
  t->StopMonitoringClassAttrs = stubStopMonitoringClassAttrs;
  t->ConnectionChanged = stubConnectionChanged;
  t->GetClassACL = stubGetClassACL;
  t->SetClassACL = stubSetClassACL;
  t->GetNewResourceACL = stubGetNewResourceACL;
  t->SetNewResourceACL = stubSetNewResourceACL;
#if RMF_VERSION >= 3
  t->BatchDefineResources = stubBatchDefineResources;
  t->BatchUndefineResources = stubBatchUndefineResources;
  t->BatchSetResourceAttributeValues = stubBatchSetResourceAttributeValues;
#endif
}

void setRCPStubAddresses(rm_RCP_methods_t* t) {
  t->GetAttributeValues = stubGetAttributeValues;
  t->SetAttributeValues = stubSetAttributeValues;
  t->InvokeAction = stubInvokeAction;
  t->EnablePersResourceAttrsNotification = stubEnablePersResourceAttrsNotification;
  t->DisablePersResourceAttrsNotification = stubDisablePersResourceAttrsNotification;
  t->StartMonitoringResourceAttrs = stubStartMonitoringResourceAttrs;
  t->StopMonitoringResourceAttrs = stubStopMonitoringResourceAttrs;
  t->Online = stubOnline;
  t->Offline = stubOffline;
  t->Reset = stubReset;
  t->GetResourceACL = stubGetResourceACL;
  t->SetResourceACL = stubSetResourceACL;
}

}  // namespace RMF_NS
