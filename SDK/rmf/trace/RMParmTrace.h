// Trace records of RM API request parameters, one record per element in
// category Info of "_RMF", written only when the category's level allows.
// Items are (pointer, length) pairs; an index is its 4 bytes, a token or
// pointer its native bytes.
#pragma once

#include <cstdint>

#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMRccp;
class RMRcp;

// Level 0, id 376 plus the data type: the typed value behind index and
// attribute id.
QZ_RMF_EXPORT void traceAttrValues(const rm_attribute_value_t* pValues, uint32_t count);
// Level 0: the options (id 89) when not null, then the values as above.
QZ_RMF_EXPORT void traceDefineParms(const qz_structured_data_t* pOptions, const rm_attribute_value_t* pValues,
                                    uint32_t count);
// Level 0, the given id: the structured data when not null.
QZ_RMF_EXPORT void traceSd(uint32_t traceId, const qz_structured_data_t* pSd);
// Level 0, id 0x390: index and node id; then the options as above.
QZ_RMF_EXPORT void traceOnlineParms(const qz_structured_data_t* pOptions, const uint64_t* pNodeIds,
                                    uint32_t count);
// Level 0: the options, then the handles as traceRHList.
QZ_RMF_EXPORT void traceUndefineParms(const qz_structured_data_t* pOptions, const qz_resource_handle_t* pHandles,
                                      uint32_t count);
// Level 0, id 0x27a for a removal, 0x27b otherwise: index and match-set id.
QZ_RMF_EXPORT void traceMatchSetList(const rm_match_set_change_t* pChanges, uint32_t count);
// Level 0, id 399: index and the 20-byte handle.
QZ_RMF_EXPORT void traceRHPtrList(qz_resource_handle_t** pHandles, uint32_t count);
QZ_RMF_EXPORT void traceRHList(const qz_resource_handle_t* pHandles, uint32_t count);
// Level 1, id 122: index, attribute id, reporting interval.
QZ_RMF_EXPORT void trace_start_mon_parms(const rm_monitoring_data_t* pData, uint32_t count);
// Level 1, the given id: index, attribute id.
QZ_RMF_EXPORT void traceAttrIds(uint32_t traceId, const int32_t* pIds, uint32_t count);
// Level 1, id 95: the ACL's bytes in one record; nothing for a null or
// empty ACL.
QZ_RMF_EXPORT void traceAclData(const qz_binary_t* pAcl);
// Level 2, id 71: index, library token, the 20-byte handle.
QZ_RMF_EXPORT void trace_bind_RCP_data(const rm_bind_RCP_data_t* pData, uint32_t count);
// Level 2, id 35: index, library token, the 2-byte class id.
QZ_RMF_EXPORT void trace_bind_RCCP_data(const rm_bind_RCCP_data_t* pData, uint32_t count);

// Level 2, id 75: index, the token, the resource's handle (zeros for a
// null token).
QZ_RMF_EXPORT void trace_unbind_RCP_data(RMRcp* const* ppRcps, uint32_t count);
// Level 2, id 39: index, the token, the class name with its NUL (an empty
// name for a null token).
QZ_RMF_EXPORT void trace_unbind_RCCP_data(RMRccp* const* ppRccps, uint32_t count);

}  // namespace RMF_NS
