// The class requests of the class control point: persistent class
// attributes read and checked, notification and monitoring switches, match
// sets over the resource table's change monitors, the RM API's defaults for
// actions and access lists, and the notifications to the daemon.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "trace/RMFTrace.h"
#include "runtime/RMMonitor.h"
#include "trace/RMParmTrace.h"
#include "control/RMRccp.h"
#include "control/RMRcpTable.h"
#include "registry/RMTable.h"
#include "trace/RMTrace.h"
#include "registry/RMTree.h"
#include "update/RMVerUpd.h"
#include "control/RMOpHelpers.h"

namespace RMF_NS {

using kelvo_rmf::RMTraceWith;

namespace {

using rmop::commonError;
using rmop::namedError;
using rmop::traceSwallowed;
using rmop::completeAfterFailure;
using rmop::isPolled;

template <typename R>
void complete(R* pResponse, const char* routine) {
  try {
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed(routine, __LINE__, errorOfCaught(std::current_exception()));
  }
}

// Runs the RM API's default for the request; the response object no longer
// serves it afterwards.
template <typename R, typename Call>
void toDefault(R* pResponse, const char* routine, Call call) {
  try {
    call(pResponse->getLibResp());
  } catch (...) {
    traceSwallowed(routine, __LINE__, errorOfCaught(std::current_exception()));
  }
  delete pResponse;
}

// Reads the listed class attributes from row 0 of the class table.
void readClassRow(kelvo_rmf::RMBaseTable* table, const RMClassDef* def, std::vector<rm_attribute_value_t>& values) {
  std::vector<const char*> names(values.size());
  std::vector<qz_value_t*> ptrs(values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    values[k].rm_data_type = def->pPersClassAttrs[values[k].rm_attribute_id].dataType;
    names[k] = def->pPersClassAttrs[values[k].rm_attribute_id].pName;
    ptrs[k] = &values[k].rm_value;
  }
  table->getFieldsByIndex(0, names.data(), ptrs.data(), uint32_t(values.size()));
}

void freeValues(std::vector<rm_attribute_value_t>& values) {
  for (auto& v : values) freeReadValue(qz_data_type_t(v.rm_data_type), &v.rm_value);
}

// A selection's table and metadata, released on every path.
struct Selected {
  kelvo_rmf::RMBaseTable* table = nullptr;
  kelvo_rmf::RMTableMetadata* meta = nullptr;
  void release() {
    if (table == nullptr) return;
    kelvo_rmf::RMBaseTable* t = table;
    table = nullptr;
    try {
      t->freeMetadata(meta);
      meta = nullptr;
      t->getTree()->closeTable(t);
    } catch (...) {
      traceSwallowed("RMRccp::startMonitoringMatchSet", __LINE__, errorOfCaught(std::current_exception()));
    }
  }
  ~Selected() { release(); }
};

// The change callback of the resource table: the row key is the changed
// resource's handle.
void stubChangeCallback(void* token, qz_value_t* pKey, rm_match_set_change_t* pChanges, uint32_t count) {
  static_cast<RMRccp*>(token)->notifyMatchSetsChanged(pKey != nullptr ? pKey->ptr_rsrc_handle : nullptr, pChanges,
                                                      count);
}

}  // namespace

// --- Persistent class attributes -----------------------------------------------------------

void RMRccp::getClassAttributeValues(RMAttributeValueResponse* pResponse, int* pIds, unsigned int count) {
  static const char* const kRoutine = "RMRccp::getClassAttributeValues";
  try {
    RMVerUpd* vu = getVerUpd();
    RMVerUpdRdLock dataLock(vu);
    RMVerUpdRdLockForVU protocolLock(vu);
    const RMClassDef* def = getClassDef();
    kelvo_rmf::RMBaseTable* table = getClassTable();
    const bool available = def != nullptr && table != nullptr;
    const uint32_t n = available ? def->persClassAttrCount : 0;
    std::vector<uint8_t> seen(n / 8 + 1, 0);
    std::vector<rm_attribute_value_t> values;
    values.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
      const uint32_t id = uint32_t(pIds[i]);
      cu_error_t* err = nullptr;
      if (!available) err = commonError(RM_E_SERVICE_NOT_AVAILABLE);
      else if (id >= n) err = commonError(RM_E_INVALID_ATTR_ID);
      else if ((seen[id / 8] >> (id % 8)) & 1) err = namedError(RMF_ERR_ATTR_REPEATED, def->pPersClassAttrs[id].pName);
      if (err != nullptr) {
        pResponse->attributeValueErrorResponse(pIds[i], err);
        cu_rel_error_1(err);
        continue;
      }
      seen[id / 8] |= uint8_t(1u << (id % 8));
      rm_attribute_value_t v{};
      v.rm_attribute_id = int32_t(id);
      values.push_back(v);
    }
    if (!values.empty()) {
      try {
        readClassRow(table, def, values);
        for (auto& v : values) pResponse->attributeValueResponse(&v, 1);
      } catch (...) {
        cu_error_t* err = errorOfCaught(std::current_exception());
        for (auto& v : values) pResponse->attributeValueErrorResponse(v.rm_attribute_id, err);
        cu_rel_error_1(err);
      }
      freeValues(values);
    }
  } catch (...) {
    completeAfterFailure(pResponse, kRoutine, __LINE__);
    return;
  }
  complete(pResponse, kRoutine);
}

namespace {

bool checkErrorList(cu_error_t* const* ppErrors, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i)
    if (ppErrors[i] != nullptr) return true;
  return false;
}

void releaseErrors(std::vector<cu_error_t*>& errors) {
  for (cu_error_t*& e : errors) {
    cu_rel_error_1(e);
    e = nullptr;
  }
}

}  // namespace

void RMRccp::setClassAttributeValues(RMAttributeIdResponse* pResponse, rm_attribute_value_t* pValues,
                                     unsigned int count) {
  static const char* const kRoutine = "RMRccp::setClassAttributeValues";
  cu_error_t* failure = nullptr;  // the request's own error
  bool failed = false;
  std::vector<cu_error_t*> own;      // per request attribute
  std::vector<cu_error_t*> byHook;   // per attribute id
  try {
    RMVerUpd* vu = getVerUpd();
    RMVerUpdWrLock dataLock(vu);
    const RMClassDef* def = getClassDef();
    if (def == nullptr || vu == nullptr) {
      failure = commonError(RM_E_DEFINE_NOT_SUPPORTED);
      failed = true;
    } else {
      const uint32_t n = def->persClassAttrCount;
      std::vector<rm_attribute_value_t> work;
      try {
        own.assign(count, nullptr);
        byHook.assign(n, nullptr);
        work.resize(n);
      } catch (std::bad_alloc&) {
        failure = commonError(RM_E_NOMEM);
        failed = true;
      }
      if (!failed) {
        validateSetClassParmsCommon(const_cast<RMClassDef*>(def), pValues, own.data(), count);
        failed = checkErrorList(own.data(), count);
      }
      if (!failed) {
        for (uint32_t i = 0; i < n; ++i) {
          work[i].rm_attribute_id = int32_t(i);
          work[i].rm_data_type = QZ_UNKNOWN;
        }
        for (unsigned int k = 0; k < count; ++k) work[uint32_t(pValues[k].rm_attribute_id)] = pValues[k];
        validateSetClassParms(work.data(), byHook.data(), n);
        failed = checkErrorList(byHook.data(), n);
      }
      if (!failed) {
        try {
          vu->chgClass(pItsData->itsObjectId, work.data(), n, nullptr);
          char* locale = nullptr;
          if (pResponse->getClientLocale(RM_LOCALE_CATEGORY, 6, &locale) != 0) locale = nullptr;
          vu->doUpdates(locale);
        } catch (...) {
          failure = errorOfCaught(std::current_exception());
          failed = true;
          try {
            vu->clearUpdates();
          } catch (...) {
            traceSwallowed(kRoutine, __LINE__, errorOfCaught(std::current_exception()));
          }
        }
      }
    }
  } catch (...) {
    cu_rel_error_1(failure);
    failure = errorOfCaught(std::current_exception());
    failed = true;
  }
  if (failure != nullptr)
    kelvo_rmf::RMMapError(kelvo_rmf::RM_CTX_SET_CLASS_ATTRS, &failure, kelvo_rmf::RMErrorMapTable,
                          kelvo_rmf::RMErrorMapCount);
  try {
    for (unsigned int k = 0; k < count; ++k) {
      const int id = pValues[k].rm_attribute_id;
      if (!failed) {
        pResponse->attributeIdResponse(id, nullptr);
        continue;
      }
      cu_error_t* e = k < own.size() ? own[k] : nullptr;
      if (e == nullptr && uint32_t(id) < byHook.size()) e = byHook[uint32_t(id)];
      if (e == nullptr) e = failure;
      if (e != nullptr) {
        pResponse->attributeIdResponse(id, e);
        continue;
      }
      const RMClassDef* def = getClassDef();
      cu_error_t* other = namedError(RMF_ERR_OTHER_ATTR_FAILED, def != nullptr && uint32_t(id) < def->persClassAttrCount
                                                                     ? def->pPersClassAttrs[id].pName
                                                                     : "");
      pResponse->attributeIdResponse(id, other);
      cu_rel_error_1(other);
    }
  } catch (...) {
    traceSwallowed(kRoutine, __LINE__, errorOfCaught(std::current_exception()));
  }
  complete(pResponse, kRoutine);
  releaseErrors(own);
  releaseErrors(byHook);
  cu_rel_error_1(failure);
}

void RMRccp::validateSetClassParms(rm_attribute_value_t*, cu_error_t**, unsigned int) {}

void RMRccp::validateSetClassParmsCommon(RMClassDef* pClassDef, rm_attribute_value_t* pValues, cu_error_t** ppErrors,
                                         unsigned int count) {
  const RMClassDef* def = pClassDef != nullptr ? pClassDef : getClassDef();
  const uint32_t n = def != nullptr ? def->persClassAttrCount : 0;
  std::vector<uint8_t> seen(n / 8 + 1, 0);
  for (unsigned int i = 0; i < count; ++i) {
    const uint32_t id = uint32_t(pValues[i].rm_attribute_id);
    if (id >= n) {
      ppErrors[i] = commonError(RM_E_INVALID_ATTR_ID);
      continue;
    }
    const kelvo_rmf::RMPersAttrDefs& d = def->pPersClassAttrs[id];
    const bool repeated = ((seen[id / 8] >> (id % 8)) & 1) != 0;
    seen[id / 8] |= uint8_t(1u << (id % 8));
    if ((d.properties & RMPATTR_READ_ONLY) != 0) ppErrors[i] = commonError(RM_E_READ_ONLY_ATTR);
    else if (uint32_t(pValues[i].rm_data_type) != uint32_t(d.dataType)) ppErrors[i] = commonError(RM_E_DATA_TYPE);
    else if (repeated) ppErrors[i] = namedError(RMF_ERR_ATTR_REPEATED, d.pName);
  }
}

// --- Notification ---------------------------------------------------------------------------

void RMRccp::enablePersClassAttrsNotification(RMAttributeValueResponse* pResponse, int* pIds, unsigned int count) {
  static const char* const kRoutine = "RMRccp::enablePersClassAttrsNotification";
  try {
    const RMClassDef* def = getClassDef();
    std::vector<int> collected;
    collected.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
      cu_error_t* err = nullptr;
      if (def == nullptr) err = commonError(RM_E_SERVICE_NOT_AVAILABLE);
      else if (uint32_t(pIds[i]) >= def->persClassAttrCount) err = commonError(RM_E_INVALID_ATTR_ID);
      if (err != nullptr) {
        pResponse->attributeValueErrorResponse(pIds[i], err);
        cu_rel_error_1(err);
      } else if (!testNotificationFlag(pIds[i])) {
        setNotificationFlag(pIds[i]);
        collected.push_back(pIds[i]);
      }
    }
    if (!collected.empty()) {
      try {
        reportPersAttributeValues(collected.data(), unsigned(collected.size()), pResponse);
      } catch (...) {
        traceSwallowed(kRoutine, __LINE__, errorOfCaught(std::current_exception()));
      }
    }
  } catch (...) {
    completeAfterFailure(pResponse, kRoutine, __LINE__);
    return;
  }
  complete(pResponse, kRoutine);
}

void RMRccp::disablePersClassAttrsNotification(RMAttributeIdResponse* pResponse, int* pIds, unsigned int count) {
  static const char* const kRoutine = "RMRccp::disablePersClassAttrsNotification";
  try {
    const RMClassDef* def = getClassDef();
    for (unsigned int i = 0; i < count; ++i) {
      cu_error_t* err = nullptr;
      if (def == nullptr) err = commonError(RM_E_SERVICE_NOT_AVAILABLE);
      else if (uint32_t(pIds[i]) >= def->persClassAttrCount) err = commonError(RM_E_INVALID_ATTR_ID);
      else clearNotificationFlag(pIds[i]);
      pResponse->attributeIdResponse(pIds[i], err);
      cu_rel_error_1(err);
    }
  } catch (...) {
    completeAfterFailure(pResponse, kRoutine, __LINE__);
    return;
  }
  complete(pResponse, kRoutine);
}

void RMRccp::reportPersAttributeValues(int* pIds, unsigned int count, RMAttributeValueResponse* pResponse) {
  const RMClassDef* def = getClassDef();
  if (def == nullptr) return;
  kelvo_rmf::RMBaseTable* table = getClassTable();
  if (table == nullptr) return;  // no stored values to report
  std::vector<rm_attribute_value_t> values;
  values.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    const uint32_t id = uint32_t(pIds[i]);
    if (id >= def->persClassAttrCount || !testNotificationFlag(int(id))) continue;
    bool earlier = false;
    for (unsigned int j = 0; j < i && !earlier; ++j) earlier = pIds[j] == pIds[i];
    if (earlier) continue;
    rm_attribute_value_t v{};
    v.rm_attribute_id = int32_t(id);
    values.push_back(v);
  }
  if (values.empty()) return;
  try {
    readClassRow(table, def, values);
    if (pResponse != nullptr) pResponse->attributeValueResponse(values.data(), unsigned(values.size()));
    else notifyPersistentClassAttrsModified(values.data(), unsigned(values.size()));
  } catch (...) {
    freeValues(values);
    throw;
  }
  freeValues(values);
}

// --- Monitoring of dynamic class attributes ---------------------------------------------------

void RMRccp::startMonitoring(int, unsigned int) {}
void RMRccp::stopMonitoring(int) {}

void RMRccp::startMonitoringClassAttrs(RMAttributeValueResponse* pResponse, rm_monitoring_data_t* pList,
                                       unsigned int count) {
  static const char* const kRoutine = "RMRccp::startMonitoringClassAttrs";
  std::vector<int32_t> ids;
  std::vector<int32_t> intervals;
  const RMClassDef* def = getClassDef();
  bool completed = false;
  try {
    rmop::startEachMonitored(pResponse, pList, count, def, def != nullptr ? def->dynClassAttrCount : 0, ids, intervals,
                             [&](int32_t id, const rm_monitoring_data_t& e) {
                               setMonitoringFlag(id);
                               startMonitoring(id, unsigned(e.rm_reporting_interval));
                             });
    if (!ids.empty()) reportDynAttributeValues(ids.data(), uint32_t(ids.size()), pResponse);
  } catch (...) {
    completeAfterFailure(pResponse, kRoutine, __LINE__);
    completed = true;
  }
  if (!completed) complete(pResponse, kRoutine);
  RMMonitor* mon = def != nullptr ? getMonitor() : nullptr;
  for (size_t k = 0; k < ids.size() && mon != nullptr; ++k) {
    if (!isPolled(def->pDynClassAttrs[ids[k]])) continue;
    try {
      mon->addRccpAttribute(this, intervals[k], ids[k], 0);
    } catch (...) {
      traceSwallowed(kRoutine, __LINE__, errorOfCaught(std::current_exception()));
    }
  }
}

void RMRccp::stopMonitoringClassAttrs(RMAttributeIdResponse* pResponse, int* pIds, unsigned int count) {
  static const char* const kRoutine = "RMRccp::stopMonitoringClassAttrs";
  try {
    const RMClassDef* def = getClassDef();
    RMMonitor* mon = def != nullptr ? getMonitor() : nullptr;
    for (unsigned int i = 0; i < count; ++i) {
      const int id = pIds[i];
      cu_error_t* err = nullptr;
      if (def == nullptr) {
        err = commonError(RM_E_SERVICE_NOT_AVAILABLE);
      } else if (uint32_t(id) >= def->dynClassAttrCount) {
        err = commonError(RM_E_INVALID_ATTR_ID);
      } else if (testMonitoringFlag(id)) {
        if (mon != nullptr && isPolled(def->pDynClassAttrs[id])) {
          try {
            mon->removeRccpAttribute(this, id);
          } catch (...) {
            traceSwallowed(kRoutine, __LINE__, errorOfCaught(std::current_exception()));
          }
        }
        clearMonitoringFlag(id);
        try {
          stopMonitoring(id);
        } catch (...) {
          err = errorOfCaught(std::current_exception());
        }
      }
      pResponse->attributeIdResponse(id, err);
      cu_rel_error_1(err);
    }
  } catch (...) {
    completeAfterFailure(pResponse, kRoutine, __LINE__);
    return;
  }
  complete(pResponse, kRoutine);
}

// --- Match sets ---------------------------------------------------------------------------------

void RMRccp::startMonitoringMatchSet(RMEnumResourcesResponse* pResponse, char* pSelectString, uint64_t matchSetId,
                                     rm_match_set_monitor_opts_t options) {
  static const char* const kRoutine = "RMRccp::startMonitoringMatchSet";
  cu_error_t* failure = nullptr;
  try {
    RMVerUpd* vu = getVerUpd();
    RMVerUpdRdLock dataLock(vu);
    RMVerUpdRdLockForVU protocolLock(vu);
    kelvo_rmf::RMBaseTable* table = pItsData->pItsResourceTable;
    if (table == nullptr) {
      failure = commonError(RM_E_SERVICE_NOT_AVAILABLE);
    } else {
      kelvo_rmf::RMTree* tree = table->getTree();
      kelvo_rmf::RMBaseTable* exclusive[] = {table};
      kelvo_rmf::RMLockSet_t lockSet = tree->lockTables(nullptr, 0, exclusive, 1, kelvo_rmf::RM_SCOPE_LOCAL);
      bool registered = false;
      Selected s;
      try {
        table->setChangeCallback(stubChangeCallback, this);
        table->addChangeMonitor(pSelectString, matchSetId, options);
        registered = true;
        const char* columns[] = {"ResourceHandle"};
        // The client's selection reaches the registry as given.
        s.table = table->selectAsGiven(columns, 1, pSelectString);
        s.meta = s.table->getMetadata(0);
        const int32_t rows = s.meta != nullptr ? s.meta->number_of_rows : 0;
        for (int32_t r = 0; r < rows; ++r) {
          qz_value_t v{};
          s.table->getFieldByIndex(r, "ResourceHandle", &v);
          if (v.ptr_rsrc_handle == nullptr) continue;
          int rc = pResponse->enumResourcesResponse(v.ptr_rsrc_handle);
          free(v.ptr_rsrc_handle);
          (void)rc;
        }
        s.release();
        tree->unlockTables(lockSet);
      } catch (...) {
        failure = errorOfCaught(std::current_exception());
        s.release();
        if (registered) {
          try {
            table->removeChangeMonitor(matchSetId);
          } catch (...) {
            traceSwallowed(kRoutine, __LINE__, errorOfCaught(std::current_exception()));
          }
        }
        try {
          tree->unlockTables(lockSet);
        } catch (...) {
          traceSwallowed(kRoutine, __LINE__, errorOfCaught(std::current_exception()));
        }
      }
    }
  } catch (...) {
    if (failure == nullptr) failure = errorOfCaught(std::current_exception());
  }
  try {
    if (failure != nullptr) pResponse->responseCompleteError(failure);
    else pResponse->responseComplete();
  } catch (...) {
    traceSwallowed(kRoutine, __LINE__, errorOfCaught(std::current_exception()));
  }
  cu_rel_error_1(failure);
}

void RMRccp::stopMonitoringMatchSet(RMSimpleResponse* pResponse, uint64_t matchSetId) {
  static const char* const kRoutine = "RMRccp::stopMonitoringMatchSet";
  cu_error_t* err = nullptr;
  try {
    RMVerUpd* vu = getVerUpd();
    RMVerUpdRdLock dataLock(vu);
    RMVerUpdRdLockForVU protocolLock(vu);
    if (pItsData->pItsResourceTable == nullptr) err = commonError(RM_E_SERVICE_NOT_AVAILABLE);
    else pItsData->pItsResourceTable->removeChangeMonitor(matchSetId);
  } catch (...) {
    err = errorOfCaught(std::current_exception());
  }
  try {
    pResponse->simpleResponse(err);
  } catch (...) {
    traceSwallowed(kRoutine, __LINE__, errorOfCaught(std::current_exception()));
  }
  cu_rel_error_1(err);
}

// --- The RM API's defaults and hooks -------------------------------------------------------------

void RMRccp::invokeClassAction(RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput) {
  toDefault(pResponse, "RMRccp::invokeClassAction", [&](rm_action_response_t* r) {
    pItsData->itsRccpMethods.InvokeClassAction(this, r, actionId, pInput);
  });
}

void RMRccp::getClassACL(RMGetAclResponse* pResponse) {
  toDefault(pResponse, "RMRccp::getClassACL",
            [&](rm_get_acl_response_t* r) { pItsData->itsRccpMethods.GetClassACL(this, r); });
}

void RMRccp::setClassACL(RMSimpleResponse* pResponse, qz_binary_t* pAcl) {
  toDefault(pResponse, "RMRccp::setClassACL",
            [&](rm_simple_response_t* r) { pItsData->itsRccpMethods.SetClassACL(this, r, pAcl); });
}

void RMRccp::getNewResourceACL(RMGetAclResponse* pResponse) {
  toDefault(pResponse, "RMRccp::getNewResourceACL",
            [&](rm_get_acl_response_t* r) { pItsData->itsRccpMethods.GetNewResourceACL(this, r); });
}

void RMRccp::setNewResourceACL(RMSimpleResponse* pResponse, qz_binary_t* pAcl) {
  toDefault(pResponse, "RMRccp::setNewResourceACL",
            [&](rm_simple_response_t* r) { pItsData->itsRccpMethods.SetNewResourceACL(this, r, pAcl); });
}

void RMRccp::connectionChanged(rm_conn_changed_t) {}


// --- Notifications to the daemon -------------------------------------------------------------------

namespace {

// Entry and exit records around one notification; values or changes are
// traced by the caller's routine above detail level 1.
template <typename Body, typename Detail>
int traced(RMRccpData* d, unsigned entryId, unsigned exitId, unsigned int count, Detail detail, Body body) {
  const void* data = d;
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1) {
      c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, entryId);
    } else if (level > 1) {
      detail(c, &data, count);
    }
  });
  int rc = body();
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, exitId);
    else if (level > 1) c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, exitId + 1, &rc, 4u);
  });
  return rc;
}

int notifyValues(RMRccp* self, RMRccpData* d, rm_attribute_value_t* pValues, unsigned int count, unsigned entryId,
                 int (*rm_RCCP_methods_t::*slot)(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t*,
                                                 uint32_t)) {
  auto detail = [&](kelvo_base::CTraceComponent* c, const void** data, unsigned int n) {
    c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, entryId + 1, 2u, data, unsigned(sizeof *data), &n, 4u);
    traceAttrValues(pValues, n);
  };
  return traced(d, entryId, entryId + 2, count, detail, [&] {
    rm_lib_token_t token = d->itsLibToken;
    return token != nullptr ? (d->itsRccpMethods.*slot)(self, token, pValues, count) : -1;
  });
}

}  // namespace

int RMRccp::notifyPersistentClassAttrsModified(rm_attribute_value_t* pValues, unsigned int count) {
  return notifyValues(this, pItsData, pValues, count, 0xaf, &rm_RCCP_methods_t::NotifyPersistentClassAttrsModified);
}

int RMRccp::notifyDynamicClassAttrsModified(rm_attribute_value_t* pValues, unsigned int count) {
  return notifyValues(this, pItsData, pValues, count, 0xb3, &rm_RCCP_methods_t::NotifyDynamicClassAttrsModified);
}

int RMRccp::notifyMatchSetsChanged(qz_resource_handle_t* pHandle, rm_match_set_change_t* pChanges,
                                   unsigned int count) {
  auto detail = [&](kelvo_base::CTraceComponent* c, const void** data, unsigned int n) {
    if (pHandle != nullptr)
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, 0x277, 3u, data, unsigned(sizeof *data), &n, 4u, pHandle,
                    unsigned(sizeof *pHandle));
    else
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, 0x277, 2u, data, unsigned(sizeof *data), &n, 4u);
    traceMatchSetList(pChanges, n);
  };
  return traced(pItsData, 0x276, 0x278, count, detail, [&] {
    rm_lib_token_t token = pItsData->itsLibToken;
    return token != nullptr ? pItsData->itsRccpMethods.NotifyMatchSetsChanged(this, token, pHandle, pChanges, count)
                            : -1;
  });
}

}  // namespace RMF_NS
