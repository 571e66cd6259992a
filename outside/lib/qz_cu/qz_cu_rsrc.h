// Resource handles by node, and cluster ids by name.
//
// A resource id's first word carries its kind in the top four bits:
// CU_RSRC_KIND_FIXED ids belong to one node, whose 64-bit id the id holds
// (the node id's bits 32-59 in the rest of word 0, its low word in word 1);
// CU_RSRC_KIND_AGGREGATE ids (cu_gen_rsrc_ids_with_icid_1) belong to no node
// and report node id 0.
#pragma once

#include <stdint.h>

#include "qz_cu_api.h"
#include "qz_cu_ext.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { CU_RSRC_KIND_FIXED = 0, CU_RSRC_KIND_AGGREGATE = 1 };
// Result of cu_get_cluster_ID_1 for a name of no known cluster.
enum { CU_CLUSTER_NOT_FOUND = 24 };

// Non-zero when the handle's resource is fixed to a node.
QZ_CU_EXPORT int cu_rsrc_is_fixed_1(ct_resource_handle_t handle);
// The node id of a fixed resource's handle; 0 for any other.
QZ_CU_EXPORT uint64_t cu_get_resource_node_id_1(ct_resource_handle_t handle);
// Fills count new ids fixed to the given node (its top four bits are not kept).
QZ_CU_EXPORT int cu_gen_rsrc_ids_for_specified_node_1(uint64_t node_id, ct_resource_id_t* pIds,
                                                      uint32_t count);
// The handle of a resource id in a class; value goes to the header's high half.
QZ_CU_EXPORT ct_resource_handle_t cu_mk_resource_handle_1(ct_resource_id_t id, uint16_t class_id,
                                                          uint16_t value);
// The id text (at most 63 characters) of the cluster of that name into a
// 64-byte buffer: the current cluster's id, so "IW" outside any domain.
// CU_CLUSTER_NOT_FOUND, with the thread's error set, for any other name.
QZ_CU_EXPORT int cu_get_cluster_ID_1(const char* pName, char* pId);

#ifdef __cplusplus
}
#endif
