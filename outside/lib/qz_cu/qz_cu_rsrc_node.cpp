// Resource handles by node, and cluster ids by name.
#include <cstring>

#include "qz_cu_rsrc.h"

static_assert(sizeof(ct_resource_id_t) == sizeof(qz_resource_id_t), "one id layout");

extern "C" {

int cu_rsrc_is_fixed_1(ct_resource_handle_t handle) {
  return (handle.ct_rsrc_id.ct_id[0] >> 28) == CU_RSRC_KIND_FIXED;
}

uint64_t cu_get_resource_node_id_1(ct_resource_handle_t handle) {
  if (!cu_rsrc_is_fixed_1(handle)) return 0;
  return uint64_t(handle.ct_rsrc_id.ct_id[0] & 0x0FFFFFFFu) << 32 | handle.ct_rsrc_id.ct_id[1];
}

int cu_gen_rsrc_ids_for_specified_node_1(uint64_t node_id, ct_resource_id_t* pIds, uint32_t count) {
  if (pIds == nullptr || count == 0) return CU_EINVAL_ARG;
  // The generator's serials are unique in the process; only the node words differ.
  int rc = cu_gen_rsrc_ids_1(reinterpret_cast<qz_resource_id_t*>(pIds), count);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    pIds[i].ct_id[0] = uint32_t(node_id >> 32) & 0x0FFFFFFFu;
    pIds[i].ct_id[1] = uint32_t(node_id);
  }
  return 0;
}

ct_resource_handle_t cu_mk_resource_handle_1(ct_resource_id_t id, uint16_t class_id, uint16_t value) {
  ct_resource_handle_t h;
  h.ct_header = uint32_t(class_id) | uint32_t(value) << 16;
  h.ct_rsrc_id = id;
  return h;
}

int cu_get_cluster_ID_1(const char* pName, char* pId) {
  if (pName == nullptr || pId == nullptr)
    return cu_set_error_1(CU_EINVAL_ARG, nullptr, "qz_cu.cat", 1, 1, "A parameter was not a valid value.\n");
  cu_cluster_info_t info{};
  int rc = cu_get_cluster_info_1(&info);
  if (rc != 0) return rc;
  info.cu_cluster_ID[sizeof info.cu_cluster_ID - 1] = '\0';
  info.cu_cluster_name[sizeof info.cu_cluster_name - 1] = '\0';
  if (strcmp(pName, info.cu_cluster_name) != 0 && strcmp(pName, info.cu_cluster_ID) != 0)
    return cu_set_error_1(CU_CLUSTER_NOT_FOUND, nullptr, "qz_cu.cat", 1, 3,
                          "The cluster %1$s is not known.\n", pName);
  memcpy(pId, info.cu_cluster_ID, sizeof info.cu_cluster_ID);
  return 0;
}

}  // extern "C"
