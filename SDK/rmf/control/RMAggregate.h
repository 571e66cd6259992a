// Aggregate resources: a floating or concurrent resource whose "NodeIDs"
// lists the nodes it spans, with one fixed constituent of the same class per
// node ("AggregateResource" holds the aggregate's handle). These functions
// keep the aggregate's node list in step with its constituents by recording
// changes of its "NodeIDs" in the class's versioned update object; they
// never write the table. A list already recorded for the aggregate in the
// same buffer is the starting point, so several changes in one buffer all
// stay. They run under the caller's write lock of that object; whatever
// they allocate is released before an exception goes on.
#pragma once

#include <cstdint>

#include "qz_cu_types.h"
#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMRccp;

// One aggregate of an undefinition and the constituents removed from it;
// the handle pointers point into the caller's request.
struct AggListEntry {
  AggListEntry* pNext;
  qz_resource_handle_t aggregateRH;
  uint16_t numHandles;
  uint16_t maxHandles;
  qz_resource_handle_t* pHandles[1];  // maxHandles
};

// Room of a new entry; a full one doubles.
constexpr uint16_t RMAGG_FIRST_ROOM = 8;

// Records the node appended to the aggregate's "NodeIDs" unless it is there.
QZ_RMF_EXPORT void addNodeIdToAggregate(RMRccp* pRccp, const qz_resource_handle_t* pAggregate, uint64_t nodeId);
// Records the aggregate's "NodeIDs" as the nodes of its constituents less
// the removed ones.
QZ_RMF_EXPORT void rebuildNodeIdList(RMRccp* pRccp, const qz_resource_handle_t* pAggregate,
                                     qz_resource_handle_t** ppRemoved, uint32_t numRemoved);
// Adds a removed constituent under its aggregate's entry (a new entry goes
// first). RMOperError when memory runs out; the list is then unchanged.
QZ_RMF_EXPORT void addRHToAggregateList(AggListEntry** ppList, const qz_resource_handle_t* pAggregate,
                                        qz_resource_handle_t* pRemoved);
QZ_RMF_EXPORT void freeAggregateList(AggListEntry** ppList);

}  // namespace RMF_NS
