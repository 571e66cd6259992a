// Helpers of the class and resource control points' operations: the
// bucket of a handle, handle comparison, the release of values read from a
// table, the error of a caught exception, and the work area through which
// the attributes a resource control point needs are read from its row.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "errors/RMExceptions.h"
#include "control/RMRccp.h"
#include "qz_cu_api.h"
#include "qz_cu_types.h"

namespace RMF_NS {

inline uint32_t rcpBucket(const qz_resource_handle_t* h) { return h->qz_id.qz_id[3] & (RMRCP_HASH_SIZE - 1); }

inline int sameHandle(const qz_resource_handle_t* a, const qz_resource_handle_t* b) {
  ct_resource_handle_t x, y;
  static_assert(sizeof x == sizeof *a, "both handle forms are five words");
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return cu_rsrcs_are_same_1(x, y);
}

inline bool isPointerType(qz_data_type_t t) {
  return unsigned(t) < QZ_DATA_TYPE_COUNT && (cu_dtc_table_1[t] & CU_DTC_INDIRECT) != 0;
}

// Frees the block of a value of a pointer type read from a table.
inline void freeReadValue(qz_data_type_t t, qz_value_t* v) {
  if (isPointerType(t) && v->ptr_char != nullptr) {
    free(v->ptr_char);
    v->ptr_char = nullptr;
  }
}

// The error describing whatever the current catch handler caught; the
// caller releases it.
inline cu_error_t* errorOfCaught(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (std::exception& e) {
    return kelvo_rmf::RMMapExceptionToError(e);
  } catch (...) {
    std::exception e;
    return kelvo_rmf::RMMapExceptionToError(e);
  }
}

// The attributes read for a new resource control point: entries in id
// order with their names and value pointers; rh is the "ResourceHandle"
// entry.
struct RMReqdAttrArea {
  std::vector<rm_attribute_value_t> values;
  std::vector<const char*> names;
  std::vector<qz_value_t*> ptrs;
  uint32_t rh = 0;

  // Without a class definition: "ResourceHandle" alone. With one: the ids
  // whose bit is set in pReqdRcpAttrs, plus "ResourceHandle" when the list
  // lacks it (a row is always found by its handle).
  void build(const RMClassDef* d, int16_t rhId) {
    values.clear();
    names.clear();
    bool haveRh = false;
    if (d != nullptr && d->pPersResAttrs != nullptr) {
      for (uint32_t i = 0; i < d->persResAttrCount; ++i) {
        bool wanted = d->pReqdRcpAttrs != nullptr && ((d->pReqdRcpAttrs[i / 8] >> (i % 8)) & 1) != 0;
        if (!wanted && int32_t(i) != rhId) continue;
        if (int32_t(i) == rhId) {
          rh = uint32_t(values.size());
          haveRh = true;
        }
        rm_attribute_value_t v{};
        v.rm_attribute_id = int32_t(i);
        v.rm_data_type = d->pPersResAttrs[i].dataType;
        values.push_back(v);
        names.push_back(d->pPersResAttrs[i].pName);
      }
    }
    if (!haveRh) {
      rm_attribute_value_t v{};
      v.rm_attribute_id = rhId;
      v.rm_data_type = QZ_RSRC_HANDLE_PTR;
      rh = uint32_t(values.size());
      values.push_back(v);
      names.push_back("ResourceHandle");
    }
    ptrs.resize(values.size());
    for (size_t k = 0; k < values.size(); ++k) ptrs[k] = &values[k].rm_value;
  }
  uint32_t count() const { return uint32_t(values.size()); }
  void clearValues() {
    for (auto& v : values) v.rm_value.val_uint64 = 0;
  }
  void freeValues() {
    for (auto& v : values) freeReadValue(qz_data_type_t(v.rm_data_type), &v.rm_value);
  }
  qz_resource_handle_t* handle() { return values[rh].rm_value.ptr_rsrc_handle; }
};

}  // namespace RMF_NS
