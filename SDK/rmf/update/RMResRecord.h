// Recording of resource changes into a class's versioned update object
// (its addResource, chgResource and delResource, in the form of its
// protocol), and clearResUpdates, which drops what was recorded or handed
// out.
//
// pendingNodeIds finds the newest "NodeIDs" value already recorded for a
// resource, so that node-list changes made one after another in the same
// buffer build on each other instead of on the table's older list.
#pragma once

#include <cstdint>

#include "qz_cu_types.h"
#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMVerUpd;

// Throw what the record writers throw; the buffer keeps complete records.
QZ_RMF_EXPORT void recAddResource(RMVerUpd* pVerUpd, uint32_t objectId, const qz_resource_handle_t* pRH,
                                  const rm_attribute_value_t* pAttrs, uint32_t count,
                                  const qz_structured_data_t* pOptions);
QZ_RMF_EXPORT void recChgResource(RMVerUpd* pVerUpd, uint32_t objectId, const qz_resource_handle_t* pRH,
                                  const rm_attribute_value_t* pAttrs, uint32_t count,
                                  const qz_structured_data_t* pOptions);
QZ_RMF_EXPORT void recDelResource(RMVerUpd* pVerUpd, uint32_t objectId, const qz_resource_handle_t* pRH,
                                  const qz_structured_data_t* pOptions);
// The end of the last record in the recording buffer, 0 while it holds
// none: a request recorded something when this grew.
QZ_RMF_EXPORT uint32_t recordedEnd(RMVerUpd* pVerUpd);
// Drops the recorded and handed-out updates.
QZ_RMF_EXPORT void clearResUpdates(RMVerUpd* pVerUpd);
// 1 and a copy of the newest recorded "NodeIDs" (attribute nodeIdsId) of the
// resource in *ppArray (the caller frees it; null for a null array); 0 when
// the buffer holds none, or when the resource's newest record deletes it
// (then *pDeleted is 1).
QZ_RMF_EXPORT int pendingNodeIds(RMVerUpd* pVerUpd, uint32_t objectId, const qz_resource_handle_t* pRH,
                                 int32_t nodeIdsId, qz_array_t** ppArray, int* pDeleted);

}  // namespace RMF_NS
