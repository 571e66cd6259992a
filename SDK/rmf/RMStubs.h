// The framework's functions in the RM API's RM control point method table:
// each turns the call into a virtual operation of the RMRmcp that the RM
// API hands back as the first argument.
#ifndef QZ_RMF_RMSTUBS_H
#define QZ_RMF_RMSTUBS_H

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
#if RMF_VERSION >= 2
QZ_RMF_EXPORT void stubRMCMessageReceived(rm_object_handle_t hRmcp, int32_t a, int32_t b,
                                          void* pData, uint32_t length);
#endif

}  // namespace RMF_NS

#endif
