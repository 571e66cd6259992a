/*
 * Writes request parameters to the trace, mostly one record per list entry with the entry's index
 * in front. Each function goes through eachRecord, which checks the detail level before any entry
 * is visited, so a list that is not traced costs no loop.
 */
#include "RMParmTrace.h"

#include "RMFTrace.h"

namespace RMF_NS {

namespace {

// Handles are recorded with this fixed length, so the assertion stops the build if the structure's
// size ever changes.
constexpr unsigned kHandleBytes = 20;
static_assert(sizeof(qz_resource_handle_t) == kHandleBytes, "a resource handle travels as 20 bytes");

// Calls f once per component it is given, not once per entry; f does its own loop. A level 2 list
// is skipped at detail level 1, while level 0 passes at any unsigned level.
template <typename F>
void eachRecord(unsigned level, F&& f) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (level <= c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO)) f(c);
  });
}

}  // namespace

void traceRHPtrList(qz_resource_handle_t** pHandles, uint32_t count) {
  eachRecord(0, [&](kelvo_base::CTraceComponent* c) {
    static const qz_resource_handle_t zero{};
    for (uint32_t i = 0; i < count; ++i) {
      // A null entry is recorded as 20 zero bytes, which keeps every record the same shape and the
      // indexes without gaps.
      const qz_resource_handle_t* h = pHandles[i] != nullptr ? pHandles[i] : &zero;
      // 2u is the number of address and length pairs that follow: the index with 4 bytes, then the
      // handle with 20.
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 0, 399, 2u, &i, 4u, h, kHandleBytes);
    }
  });
}

void traceRHList(const qz_resource_handle_t* pHandles, uint32_t count) {
  eachRecord(0, [&](kelvo_base::CTraceComponent* c) {
    for (uint32_t i = 0; i < count; ++i)
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 0, 399, 2u, &i, 4u, &pHandles[i], kHandleBytes);
  });
}

void trace_start_mon_parms(const rm_monitoring_data_t* pData, uint32_t count) {
  eachRecord(1, [&](kelvo_base::CTraceComponent* c) {
    for (uint32_t i = 0; i < count; ++i)
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 1, 122, 3u, &i, 4u, &pData[i].rm_attribute_id, 4u,
                    &pData[i].rm_reporting_interval, 4u);
  });
}

void traceAttrIds(uint32_t traceId, const int32_t* pIds, uint32_t count) {
  eachRecord(1, [&](kelvo_base::CTraceComponent* c) {
    for (uint32_t i = 0; i < count; ++i)
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 1, traceId, 2u, &i, 4u, &pIds[i], 4u);
  });
}

void traceAclData(const qz_binary_t* pAcl) {
  // A missing or empty ACL leaves no record.
  if (pAcl == nullptr || pAcl->length == 0) return;
  eachRecord(1, [&](kelvo_base::CTraceComponent* c) {
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, 1, 95, pAcl->data, pAcl->length);
  });
}

void trace_bind_RCP_data(const rm_bind_RCP_data_t* pData, uint32_t count) {
  eachRecord(2, [&](kelvo_base::CTraceComponent* c) {
    static const qz_resource_handle_t zero{};
    for (uint32_t i = 0; i < count; ++i) {
      const qz_resource_handle_t* h =
          pData[i].p_resource_handle != nullptr ? pData[i].p_resource_handle : &zero;
      // Records the token's own bytes, not what it may point to.
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, 71, 3u, &i, 4u, &pData[i].rm_lib_token,
                    unsigned(sizeof(rm_lib_token_t)), h, kHandleBytes);
    }
  });
}

void trace_bind_RCCP_data(const rm_bind_RCCP_data_t* pData, uint32_t count) {
  eachRecord(2, [&](kelvo_base::CTraceComponent* c) {
    for (uint32_t i = 0; i < count; ++i)
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, 35, 3u, &i, 4u, &pData[i].rm_lib_token,
                    unsigned(sizeof(rm_lib_token_t)), &pData[i].rm_class_id, 2u);
  });
}

}  // namespace RMF_NS
