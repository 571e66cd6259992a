/*
 * Turns request parameters into trace records, by two routes. Lists of plain items go through
 * eachRecord, which checks the Info level once and then runs the whole loop under one hold of the
 * trace lock. Typed values and structured data go to RMTraceValue instead, and the define, online
 * and undefine functions combine these pieces. Null handles and tokens are replaced by zeros or an
 * empty name, so each element still gets a record with its own index.
 */
#include "trace/RMParmTrace.h"

#include <cstring>

#include "trace/RMFTrace.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "registry/RMUtils.h"

namespace RMF_NS {

namespace {

// Used as the record length for handles, so the assertion stops the build if the structure's size
// ever differs from what is written.
constexpr unsigned kHandleBytes = 20;
static_assert(sizeof(qz_resource_handle_t) == kHandleBytes, "a resource handle travels as 20 bytes");

// Runs f once for the whole list, not once per element, and skips it when there is no component or
// the level is too low. With Info at level 1, calls for levels 0 and 1 run and those for level 2
// do not. The trace lock is held shared while f runs, so f must not acquire or release a trace
// reference.
template <typename F>
void eachRecord(unsigned level, F&& f) {
  kelvo_rmf::RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    if (level <= c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO)) f(c);
  });
}

constexpr uint32_t kOptionsId = 89;

}  // namespace

void traceAttrValues(const rm_attribute_value_t* pValues, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    kelvo_rmf::RMTraceValue(0x178, qz_data_type_t(pValues[i].rm_data_type), &pValues[i].rm_value, 2, &i, 4u,
                            &pValues[i].rm_attribute_id, 4u);
}

void traceDefineParms(const qz_structured_data_t* pOptions, const rm_attribute_value_t* pValues,
                      uint32_t count) {
  traceSd(kOptionsId, pOptions);
  traceAttrValues(pValues, count);
}

// RMTraceValue takes a typed value, so the pointer is wrapped in one; the const_cast is needed
// because the union member is not const. The closing 0 means no items go in front, where
// traceAttrValues passes 2.
void traceSd(uint32_t traceId, const qz_structured_data_t* pSd) {
  if (pSd == nullptr) return;
  qz_value_t v{};
  v.ptr_sd = const_cast<qz_structured_data_t*>(pSd);
  kelvo_rmf::RMTraceValue(traceId, QZ_SD_PTR, &v, 0);
}

// The node ids come before the options here, while the define and undefine functions record the
// options first.
void traceOnlineParms(const qz_structured_data_t* pOptions, const uint64_t* pNodeIds, uint32_t count) {
  eachRecord(0, [&](kelvo_base::CTraceComponent* c) {
    for (uint32_t i = 0; i < count; ++i)
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 0, 0x390, 2u, &i, 4u, &pNodeIds[i], 8u);
  });
  traceSd(kOptionsId, pOptions);
}

void traceUndefineParms(const qz_structured_data_t* pOptions, const qz_resource_handle_t* pHandles,
                        uint32_t count) {
  traceSd(kOptionsId, pOptions);
  traceRHList(pHandles, count);
}

void traceMatchSetList(const rm_match_set_change_t* pChanges, uint32_t count) {
  eachRecord(0, [&](kelvo_base::CTraceComponent* c) {
    for (uint32_t i = 0; i < count; ++i) {
      const rm_match_set_change_type_t t = pChanges[i].rm_change_type;
      // Both kinds of removal share one id, so the record does not show which of them it was.
      const unsigned id =
          t == RM_MATCH_SET_CHANGE_REMOVE || t == RM_MATCH_SET_CHANGE_REMOVE_UNDEF ? 0x27a : 0x27b;
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 0, id, 2u, &i, 4u, &pChanges[i].rm_match_set_id, 8u);
    }
  });
}

void traceRHPtrList(qz_resource_handle_t** pHandles, uint32_t count) {
  eachRecord(0, [&](kelvo_base::CTraceComponent* c) {
    // Stands in for a null entry: if entry 1 of 3 is null, index 1 is recorded with 20 zero bytes
    // and index 2 keeps its place.
    static const qz_resource_handle_t zero{};
    for (uint32_t i = 0; i < count; ++i) {
      const qz_resource_handle_t* h = pHandles[i] != nullptr ? pHandles[i] : &zero;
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
  // Tested before the level, so a null pointer is never read inside the record.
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

void trace_unbind_RCP_data(RMRcp* const* ppRcps, uint32_t count) {
  eachRecord(2, [&](kelvo_base::CTraceComponent* c) {
    static const qz_resource_handle_t zero{};
    for (uint32_t i = 0; i < count; ++i) {
      // Reads the handle from the control point itself, so non-null entries must still point to
      // living objects when this is called.
      const qz_resource_handle_t* h = ppRcps[i] != nullptr ? ppRcps[i]->getResourceHandle() : &zero;
      // The second item is the address of the array slot, so the record holds the pointer's own
      // bytes, not the object's contents.
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, 75, 3u, &i, 4u, &ppRcps[i], unsigned(sizeof(RMRcp*)), h,
                    kHandleBytes);
    }
  });
}

void trace_unbind_RCCP_data(RMRccp* const* ppRccps, uint32_t count) {
  eachRecord(2, [&](kelvo_base::CTraceComponent* c) {
    for (uint32_t i = 0; i < count; ++i) {
      const char* name = ppRccps[i] != nullptr ? ppRccps[i]->getResourceClassName() : nullptr;
      // Keeps strlen valid for a null entry or a null name. The record then carries 1 byte, the
      // NUL; a name such as "Kv.Res" carries 7.
      if (name == nullptr) name = "";
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, 39, 3u, &i, 4u, &ppRccps[i], unsigned(sizeof(RMRccp*)), name,
                    unsigned(strlen(name) + 1));
    }
  });
}

}  // namespace RMF_NS
