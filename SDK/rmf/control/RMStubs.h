// The framework's functions in the RM API's method tables: each turns the
// call into a virtual operation of the object that the RM API hands back as
// the first argument (the RMRmcp, or the RMRccp for the class slots).
#pragma once

#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace RMF_NS {

// Wrap the RM API's response object and call bindRCCP / unbindRCCP.
QZ_RMF_EXPORT void stubBindRCCP(rm_object_handle_t hRmcp, rm_bind_RCCP_response_t* pResponse,
                                rm_bind_RCCP_data_t* pData, uint32_t count);
QZ_RMF_EXPORT void stubUnbindRCCP(rm_object_handle_t hRmcp, rm_unbind_RCCP_response_t* pResponse,
                                  rm_object_handle_t* pRccps, uint32_t count);

QZ_RMF_EXPORT void stubConnectionChangedRmcp(rm_object_handle_t hRmcp, rm_conn_changed_t state);
QZ_RMF_EXPORT void stubAsyncError(rm_object_handle_t hRmcp, rm_async_error_level_t level,
                                  int32_t code, cu_error_t* pError);
// Put the framework's class and resource stubs into a table obtained from
// the RM API; flag words and the other slots stay as they were.
QZ_RMF_EXPORT void setRCCPStubAddresses(rm_RCCP_methods_t* pMethods);
QZ_RMF_EXPORT void setRCPStubAddresses(rm_RCP_methods_t* pMethods);

#if RMF_VERSION >= 3
// Run the batch on the class control point, or redirect every entry's
// response to the node that serves the operation.
QZ_RMF_EXPORT void stubBatchDefineResources(rm_object_handle_t hRccp, rm_batch_define_rsrc_data_t* pEntries,
                                            uint32_t count);
QZ_RMF_EXPORT void stubBatchUndefineResources(rm_object_handle_t hRccp, rm_batch_undefine_rsrc_data_t* pEntries,
                                              uint32_t count);
QZ_RMF_EXPORT void stubBatchSetResourceAttributeValues(rm_object_handle_t hRccp,
                                                       rm_batch_set_attr_values_data_t* pEntries, uint32_t count);
#endif
#if RMF_VERSION >= 2
QZ_RMF_EXPORT void stubRMCMessageReceived(rm_object_handle_t hRmcp, int32_t a, int32_t b,
                                          void* pData, uint32_t length);
#endif

}  // namespace RMF_NS
