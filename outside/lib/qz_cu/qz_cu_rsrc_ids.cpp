// Resource ids and handles. Ids are unique per node as long as the clock
// moves on between two starts of the generator faster than ids are issued.
#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "qz_cu_ext.h"

static_assert(sizeof(qz_resource_handle_t) == 20, "a handle travels as 20 bytes");

namespace {

std::once_flag g_once;
std::atomic<uint64_t> g_next{0};

void startGenerator() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  g_next = uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint32_t fnv1a(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s != '\0'; ++s) h = (h ^ uint8_t(*s)) * 16777619u;
  return h;
}

int generate(qz_resource_id_t* pIds, uint32_t count, bool icid) {
  if (pIds == nullptr || count == 0) return CU_EINVAL_ARG;
  std::call_once(g_once, startGenerator);
  uint64_t node = 0;
  cu_get_node_id_1(&node);
  uint32_t first = uint32_t(node >> 32);
  if (icid) {
    cu_cluster_info_t info{};
    if (cu_get_cluster_info_1(&info) != 0) return CU_EINVAL_ARG;
    info.cu_cluster_ID[sizeof info.cu_cluster_ID - 1] = '\0';
    first = fnv1a(info.cu_cluster_ID);
  }
  uint64_t serial = g_next.fetch_add(count);
  for (uint32_t i = 0; i < count; ++i, ++serial) {
    pIds[i].qz_id[0] = (first & 0x0FFFFFFFu) | (icid ? 1u << 28 : 0u);  // kind 1: no node's
    pIds[i].qz_id[1] = uint32_t(node);
    pIds[i].qz_id[2] = uint32_t(serial >> 32);
    pIds[i].qz_id[3] = uint32_t(serial);
  }
  return 0;
}

}  // namespace

extern "C" {

int cu_gen_rsrc_ids_init_1(void) {
  std::call_once(g_once, startGenerator);
  return 0;
}

int cu_gen_rsrc_ids_1(qz_resource_id_t* pIds, uint32_t count) { return generate(pIds, count, false); }

int cu_gen_rsrc_ids_with_icid_1(qz_resource_id_t* pIds, uint32_t count) {
  return generate(pIds, count, true);
}

int cu_gen_resource_handle_ext_1(qz_resource_handle_t* pHandle, uint32_t w0, uint32_t w1, uint32_t w2,
                                 uint32_t w3, uint16_t class_id, uint16_t value, uint32_t kind) {
  if (pHandle == nullptr || kind > 15) return CU_EINVAL_ARG;
  pHandle->qz_header = uint32_t(class_id) | uint32_t(value) << 16;
  pHandle->qz_id.qz_id[0] = (w0 & 0x0FFFFFFFu) | kind << 28;
  pHandle->qz_id.qz_id[1] = w1;
  pHandle->qz_id.qz_id[2] = w2;
  pHandle->qz_id.qz_id[3] = w3;
  return 0;
}

}  // extern "C"
