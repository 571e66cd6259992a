// Helpers of the control points' operations, which answer every request and
// throw nothing: the packaged common errors they answer with, the record of
// an error that can only be traced, a selection released on every path, and
// the start of monitoring over a list of attributes.
#pragma once

#include <vector>

#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "trace/RMFTrace.h"
#include "control/RMRccp.h"
#include "control/RMRcpTable.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "registry/RMUtilsTable.h"

namespace RMF_NS {
namespace rmop {

// A new packaged common error; the caller releases it.
inline cu_error_t* commonError(int code) {
  cu_error_t* e = nullptr;
  kelvo_rmf::RMPkgCommonError(code, nullptr, &e);
  return e;
}

// The same with a name as its one argument (null: an empty name).
inline cu_error_t* namedError(int code, const char* pName) {
  cu_error_t* e = nullptr;
  kelvo_rmf::RMPkgCommonError(code, nullptr, &e, pName != nullptr ? pName : "");
  return e;
}

// Traces an error no one can be told of, at the caller's file, and releases it.
inline void traceSwallowed(const char* routine, int line, cu_error_t* e, const char* file = __builtin_FILE()) {
  kelvo_rmf::RMTraceRecordError(0xffffffffu, routine, line, file, e);
  cu_rel_error_1(e);
}

// Whether the monitor polls a dynamic attribute of this definition.
inline bool isPolled(const kelvo_rmf::RMDynAttrDefs& d) {
  return d.varType == 0 || d.varType == 1 || (d.properties & RMDATTR_POLLED) != 0;
}

// Ends a response whose operation failed before it completed it; what
// fails here can only be recorded.
template <typename R>
void completeAfterFailure(R* pResponse, const char* routine, int line, const char* file = __builtin_FILE()) {
  traceSwallowed(routine, line, errorOfCaught(std::current_exception()), file);
  try {
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed(routine, line, errorOfCaught(std::current_exception()), file);
  }
}

// A selection's temporary table with its metadata, released on every path;
// what fails in the release is dropped (a destructor throws nothing).
struct Selection {
  kelvo_rmf::RMBaseTable* table = nullptr;
  kelvo_rmf::RMTableMetadata* meta = nullptr;
  Selection() = default;
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  ~Selection() {
    if (table == nullptr) return;
    try {
      table->freeMetadata(meta);
      table->getTree()->closeTable(table);
    } catch (...) {
    }
  }
};

// Starts monitoring each listed dynamic attribute with an id below dynCount
// (def null: none is known). A refused id is answered with its error, one
// that fails to start with a warning; the ids started and their intervals
// are collected. startOne(id, entry) sets the attribute's flag and starts it.
template <typename Start>
void startEachMonitored(RMAttributeValueResponse* pResponse, const rm_monitoring_data_t* pList, unsigned int count,
                        const RMClassDef* def, uint32_t dynCount, std::vector<int32_t>& ids,
                        std::vector<int32_t>& intervals, Start startOne) {
  cu_error_t* shared = def == nullptr ? commonError(RM_E_SERVICE_NOT_AVAILABLE) : nullptr;
  try {
    ids.reserve(count);
    intervals.reserve(count);
  } catch (...) {
    if (shared == nullptr) shared = commonError(RM_E_NOMEM);
  }
  for (unsigned int i = 0; i < count; ++i) {
    const int32_t id = pList[i].rm_attribute_id;
    if (shared != nullptr) {
      pResponse->attributeValueErrorResponse(id, shared);
      continue;
    }
    if (uint32_t(id) >= dynCount) {
      cu_error_t* e = commonError(RM_E_INVALID_ATTR_ID);
      pResponse->attributeValueErrorResponse(id, e);
      cu_rel_error_1(e);
      continue;
    }
    try {
      startOne(id, pList[i]);
      ids.push_back(id);
      intervals.push_back(pList[i].rm_reporting_interval);
    } catch (...) {
      cu_error_t* e = errorOfCaught(std::current_exception());
      rm_attribute_value_t v{};
      v.rm_attribute_id = id;
      v.rm_data_type = QZ_UNKNOWN;
      pResponse->attributeValueWarningResponse(e, &v);
      cu_rel_error_1(e);
    }
  }
  cu_rel_error_1(shared);
}

}  // namespace rmop
}  // namespace RMF_NS
