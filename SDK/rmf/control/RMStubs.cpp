/*
 * Forwards the RM API's C-style calls to the C++ control points, with a trace record before and
 * after. Bind and unbind first wrap the RM API's response in a new object, which the called
 * operation takes over. The three batch stubs share one template that either runs the batch here
 * or sends its responses to another node. No state is kept; what a call needs comes through its
 * handle and arguments.
 */
#include "control/RMStubs.h"

#include "control/RMClasses.h"
#include "trace/RMParmTrace.h"
#include "control/RMRccp.h"
#include "control/RMRccpBatch.h"
#include "control/RMRmcp.h"
#include "trace/RMTrace.h"

namespace RMF_NS {

namespace {

// Entry: the id alone at level 1, the arguments (4 bytes each) at level 2.
void traceEntry(unsigned entryId, unsigned dataId, unsigned n, int32_t a, int32_t b = 0,
                int32_t c3 = 0, int32_t d = 0) {
  // One record or the other is written, not both. n is the number of arguments that count; the
  // rest are default zeros. Pointers arrive cast to 32 bits, so on a 64-bit platform the trace
  // shows only the lower half of an address.
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO) >= 2)
      c->recordMultInt32(kelvo_rmf::RMF_TRACE_INFO, 2, dataId, n, a, b, c3, d);
    else
      c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, entryId);
  });
}

void traceExit(unsigned id) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id);
  });
}

#if RMF_VERSION >= 3
// Node 0: the batch runs here on a new batch object; any other node: every
// entry's response is redirected there, in array order.
template <typename Batch, typename Entry, typename Op>
void runOrRedirect(rm_object_handle_t hRccp, Entry* pEntries, uint32_t count, RMClassOps op, Op run,
                   unsigned entryId, unsigned exitId, unsigned nodeId) {
  // The data record's id has to be the entry id plus one: 0x40f is followed by 0x410 at level 2.
  traceEntry(entryId, entryId + 1, 2, int32_t(reinterpret_cast<uintptr_t>(pEntries)), int32_t(count));
  // The handle must have been made from an RMRccp pointer, since a static_cast from an untyped
  // pointer adjusts nothing.
  auto* rccp = static_cast<RMRccp*>(hRccp);
  const uint64_t node = rccp->getTargetNodeId(op);
  if (node == 0) {
    (rccp->*run)(new Batch(pEntries, count));
    traceExit(exitId);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) pEntries[i].p_response->RedirectResponse(pEntries[i].p_response, node);
  // A redirected batch ends with this record, the 8 bytes of the node id, in place of the exit
  // record.
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, 1, nodeId, &node, 8u);
  });
}
#endif

}  // namespace

void stubBindRCCP(rm_object_handle_t hRmcp, rm_bind_RCCP_response_t* pResponse,
                  rm_bind_RCCP_data_t* pData, uint32_t count) {
  traceEntry(0x21, 0x22, 2, int32_t(reinterpret_cast<uintptr_t>(pResponse)),
             int32_t(reinterpret_cast<uintptr_t>(pData)));
  trace_bind_RCCP_data(pData, count);
  // The stub keeps no pointer to the new response object; answering and ending it is up to
  // bindRCCP.
  static_cast<RMRmcp*>(hRmcp)->bindRCCP(new RMxBindRCCPResponse(pResponse), pData, count);
  traceExit(0x24);
}

void stubUnbindRCCP(rm_object_handle_t hRmcp, rm_unbind_RCCP_response_t* pResponse,
                    rm_object_handle_t* pRccps, uint32_t count) {
  traceEntry(0x25, 0x26, 2, int32_t(reinterpret_cast<uintptr_t>(pResponse)),
             int32_t(reinterpret_cast<uintptr_t>(pRccps)));
  // The array can be reinterpreted as a whole because each handle in it is itself an RMRccp
  // pointer.
  trace_unbind_RCCP_data(reinterpret_cast<RMRccp* const*>(pRccps), count);
  static_cast<RMRmcp*>(hRmcp)->unbindRCCP(new RMxUnbindRCCPResponse(pResponse),
                                           reinterpret_cast<RMRccp**>(pRccps), count);
  traceExit(0x28);
}

void stubConnectionChangedRmcp(rm_object_handle_t hRmcp, rm_conn_changed_t state) {
  traceEntry(0x2c, 0x2d, 1, int32_t(state));
  static_cast<RMRmcp*>(hRmcp)->connectionChanged(state);
  traceExit(0x2e);
}

void stubAsyncError(rm_object_handle_t hRmcp, rm_async_error_level_t level, int32_t code,
                    cu_error_t* pError) {
  traceEntry(0x29, 0x2a, 2, int32_t(level), code);
  static_cast<RMRmcp*>(hRmcp)->asyncError(level, code, pError);
  traceExit(0x2b);
}

#if RMF_VERSION >= 3
void stubBatchDefineResources(rm_object_handle_t hRccp, rm_batch_define_rsrc_data_t* pEntries, uint32_t count) {
  // Only the Batch type is named; the entry and operation types are deduced. The last three ids
  // are entry, exit and redirect, with entry plus one (0x410) left for the data record.
  runOrRedirect<RMxBatchDefineResourcesData>(hRccp, pEntries, count, RM_CLSOPS_DEFINE_RESOURCE,
                                             &RMRccp::batchDefineResources, 0x40f, 0x411, 0x412);
}

void stubBatchUndefineResources(rm_object_handle_t hRccp, rm_batch_undefine_rsrc_data_t* pEntries,
                                uint32_t count) {
  runOrRedirect<RMxBatchUndefineResourcesData>(hRccp, pEntries, count, RM_CLSOPS_UNDEFINE_RESOURCES,
                                               &RMRccp::batchUndefineResources, 0x413, 0x415, 0x416);
}

void stubBatchSetResourceAttributeValues(rm_object_handle_t hRccp, rm_batch_set_attr_values_data_t* pEntries,
                                         uint32_t count) {
  runOrRedirect<RMxBatchSetAttributeValuesData>(hRccp, pEntries, count, RM_CLSOPS_SET_ATTRIBUTE_VALUES,
                                                &RMRccp::batchSetResourceAttributeValues, 0x417, 0x419, 0x41a);
}
#endif

#if RMF_VERSION >= 2
void stubRMCMessageReceived(rm_object_handle_t hRmcp, int32_t a, int32_t b, void* pData,
                            uint32_t length) {
  traceEntry(0x3fa, 0x3fb, 4, a, b, int32_t(reinterpret_cast<uintptr_t>(pData)), int32_t(length));
  static_cast<RMRmcp*>(hRmcp)->RMCMessageReceived(a, b, pData, length);
  traceExit(0x3fc);
}
#endif

}  // namespace RMF_NS
