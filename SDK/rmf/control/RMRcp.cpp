// The resource control point: construction, reservation and deferred
// deletion, flag sets, persistent attribute reads, notification and
// monitoring bookkeeping, the RM API's default answers and notifications.
#include "control/RMRcp.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "trace/RMFTrace.h"
#include "runtime/RMMonitor.h"
#include "trace/RMParmTrace.h"
#include "control/RMRccp.h"
#include "control/RMRcpFlags.h"
#include "control/RMRcpTable.h"
#include "runtime/RMSchedule.h"
#include "registry/RMTable.h"
#include "trace/RMTrace.h"
#include "registry/RMUtilsTable.h"
#include "update/RMVerUpd.h"
#include "control/RMOpHelpers.h"

namespace RMF_NS {

using kelvo_rmf::RMOperError;
using kelvo_rmf::RMTraceWith;

namespace {

using rmop::commonError;
using rmop::traceSwallowed;
using rmop::completeAfterFailure;
using rmop::isPolled;

void traceId(unsigned id) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) { c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id); });
}

void traceHandle(unsigned id, const qz_resource_handle_t* h) {
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1 || (level > 1 && h == nullptr)) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, id);
    else if (level > 1) c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, id + 1, h, unsigned(sizeof *h));
  });
}

// The library's default resource methods, for a control point of no class.
const rm_RCP_methods_t* libraryDefaults() {
  static const rm_RCP_methods_t t = [] {
    rm_RCP_methods_t m{};
    rm_get_default_RCP_methods(RM_OBJECT_BASIC, &m);
    return m;
  }();
  return &t;
}

kelvo_rmf::RMFlagSets flagsOf(RMRcpData* d) { return {&d->pItsFlags, &d->itsDynFlagsNum, &d->itsPersFlagsNum}; }

}  // namespace

// --- Construction ------------------------------------------------------------------------

void RMRcp::init(const qz_resource_handle_t* pHandle, RMRccp* pRccp) {
  traceHandle(0x242, pHandle);
  auto* d = static_cast<RMRcpData*>(calloc(1, sizeof(RMRcpData)));
  if (d == nullptr) throw RMOperError("RMRcp::RMRcp", __LINE__, __FILE__, "malloc", 0);
  d->itsRefCount = 1;
  d->itsVariety = 1;
  d->pItsRccp = pRccp;
  d->pItsRmcp = pRccp != nullptr ? pRccp->getRmcp() : nullptr;
  d->pItsRcpMethods = pRccp != nullptr ? &pRccp->getData()->itsRcpMethods : libraryDefaults();
  if (pHandle != nullptr) d->itsResourceHandle = *pHandle;
  try {
    RMInitMutex(&d->itsGblMutex);
  } catch (...) {
    free(d);
    throw;
  }
  try {
    RMInitMutex(&d->itsIntMutex);
  } catch (...) {
    pthread_mutex_destroy(&d->itsGblMutex);
    free(d);
    throw;
  }
  pItsData = d;
}

void RMRcp::enter() {
  if (pItsData->pItsRccp != nullptr) {
    try {
      pItsData->pItsRccp->addRcp(this);
    } catch (...) {
      pthread_mutex_destroy(&pItsData->itsIntMutex);
      pthread_mutex_destroy(&pItsData->itsGblMutex);
      free(pItsData);
      pItsData = nullptr;
      throw;
    }
  }
  traceId(0x244);
}

RMRcp::RMRcp(qz_resource_handle_t* pHandle, RMRccp* pRccp, uint32_t variety) : pItsData(nullptr) {
  init(pHandle, pRccp);
  pItsData->itsVariety = variety;
  enter();
}

RMRcp::RMRcp(qz_resource_handle_t* pHandle, RMRccp* pRccp, rm_attribute_value_t* pValues, unsigned int count)
    : pItsData(nullptr) {
  init(pHandle, pRccp);
  const RMClassDef* def = pRccp != nullptr ? pRccp->getClassDef() : nullptr;
  if (def != nullptr && def->pPersResAttrs != nullptr) {
    uint16_t id = kelvo_rmf::RMlookupPersAttrId(def->pPersResAttrs, def->persResAttrCount, "Variety");
    if (id != 0xFFFF) {
      bool found = false;
      for (unsigned int i = 0; i < count && pValues != nullptr; ++i) {
        if (pValues[i].rm_attribute_id == int32_t(id)) {
          pItsData->itsVariety = pValues[i].rm_value.val_uint32;
          found = true;
          break;
        }
      }
      const void* dflt = def->pPersResAttrs[id].pDefaultValue;
      if (!found && dflt != nullptr) memcpy(&pItsData->itsVariety, dflt, sizeof(uint32_t));
    }
  }
  enter();
}

RMRcp::RMRcp() : pItsData(nullptr) {
  init(nullptr, nullptr);
  traceId(0x244);
}

// Takes the object's monitored attributes out of the class's monitor (and
// clears their flags), so its thread never reports on a deleted object.
void RMRcp::leaveMonitor() {
  RMRccp* c = pItsData->pItsRccp;
  RMMonitor* mon = c != nullptr ? c->getMonitor() : nullptr;
  if (mon == nullptr) return;
  const int32_t n = pItsData->itsDynFlagsNum;
  for (int32_t id = 0; id < n; ++id) {
    if (!testMonitoringFlag(id)) continue;
    try {
      mon->removeRcpAttribute(this, id);
    } catch (...) {
      traceSwallowed("RMRcp::leaveMonitor", __LINE__, errorOfCaught(std::current_exception()));
    }
    clearMonitoringFlag(id);
  }
}

RMRcp::~RMRcp() {
  RMRcpData* d = pItsData;
  if (d == nullptr) return;
  traceHandle(0x245, &d->itsResourceHandle);
  leaveMonitor();
  if (d->pItsRccp != nullptr) d->pItsRccp->removeRcp(this);
  free(d->pItsFlags);
  pthread_mutex_destroy(&d->itsGblMutex);
  pthread_mutex_destroy(&d->itsIntMutex);
  free(d);
  pItsData = nullptr;
  traceId(0x247);
}

void RMRcp::setResourceVariety(uint32_t variety) { pItsData->itsVariety = variety; }
uint32_t RMRcp::getResourceVariety() { return pItsData->itsVariety; }

// --- Reservation -------------------------------------------------------------------------

void RMRcp::reserve() {
  lockInt g(&pItsData->itsIntMutex);
  ++pItsData->itsRefCount;
}

void RMRcp::unreserve() {
  RMRccp* c = pItsData->pItsRccp;
  RMRccpData* cd = c != nullptr ? c->getData() : nullptr;
  if (cd != nullptr) {
    lockInt g(&cd->itsIntMutex);
    if (!cd->threadsInEnumeration->empty()) {
      cd->delayedUnreserveRcps->push_back(this);
      return;
    }
  }
  {
    lockInt g(&pItsData->itsIntMutex);
    if (pItsData->itsRefCount > 0) --pItsData->itsRefCount;
    if (pItsData->itsRefCount > 0) return;
    pItsData->itsProperties |= RMRCP_IS_DELETED;
  }
  // A deleted object leaves the monitor before the class's mutex is taken
  // (the monitor's thread may wait for that mutex inside a report).
  leaveMonitor();
  if (cd == nullptr) {
    RMSchedule::removeOpsFromAllSchedulers(this, 0);
    delete this;
    return;
  }
  {
    lockInt classGuard(&cd->itsIntMutex);
    // A walk that began meanwhile may hold this object: leave it to the walk's end.
    if (!cd->threadsInEnumeration->empty()) {
      cd->delayedUnreserveRcps->push_back(this);
      return;
    }
    lockInt g(&pItsData->itsIntMutex);
    if (pItsData->itsRefCount != 0) return;
    RMSchedule::removeOpsFromAllSchedulers(this, 0);
  }
  // Lock order: the class's table lock, then its itsIntMutex (a walk's
  // callbacks unreserve under the table lock). The destructor takes the
  // table lock to unlink the object, so it runs after the class mutex is
  // released; a walk beginning meanwhile skips the object, marked deleted.
  delete this;
}

void RMRcp::deleteRcp() {
  pItsData->itsProperties |= RMRCP_IS_DELETED;
  unreserve();
}

// --- Flag sets ---------------------------------------------------------------------------

void RMRcp::setMonitoringFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  flagsOf(pItsData).setBit(0, id, "RMRcp::setMonitoringFlag");
}
int RMRcp::testMonitoringFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  return flagsOf(pItsData).testBit(0, id);
}
void RMRcp::clearMonitoringFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  flagsOf(pItsData).clearBit(0, id);
}
int RMRcp::isMonitored() {
  lockInt g(&pItsData->itsIntMutex);
  return flagsOf(pItsData).any(0);
}
void RMRcp::setNotificationFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  flagsOf(pItsData).setBit(1, id, "RMRcp::setNotificationFlag");
}
int RMRcp::testNotificationFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  return flagsOf(pItsData).testBit(1, id);
}
void RMRcp::clearNotificationFlag(int id) {
  lockInt g(&pItsData->itsIntMutex);
  flagsOf(pItsData).clearBit(1, id);
}
int RMRcp::isNotificationEnabled() {
  lockInt g(&pItsData->itsIntMutex);
  return flagsOf(pItsData).any(1);
}

// --- Persistent attribute values ---------------------------------------------------------

void RMRcp::getAttributeValues(RMAttributeValueResponse* pResponse, int* pIds, unsigned int count) {
  try {
    RMRccp* c = pItsData->pItsRccp;
    RMVerUpd* vu = c != nullptr ? c->getVerUpd() : nullptr;
    RMVerUpdRdLock dataLock(vu);
    RMVerUpdRdLockForVU protocolLock(vu);
    const RMClassDef* def = c != nullptr ? c->getClassDef() : nullptr;
    kelvo_rmf::RMBaseTable* table = c != nullptr ? c->getResourceTable() : nullptr;
    const bool available = def != nullptr && c->getClassTable() != nullptr && table != nullptr;
    const uint32_t n = def != nullptr ? def->persResAttrCount : 0;
    std::vector<rm_attribute_value_t> byId(n);
    std::vector<uint8_t> requested(n / 8 + 1, 0);
    std::vector<const char*> names;
    std::vector<qz_value_t*> ptrs;
    std::vector<int> readIds;
    for (unsigned int i = 0; i < count; ++i) {
      const uint32_t id = uint32_t(pIds[i]);
      cu_error_t* err = nullptr;
      if (!available) err = commonError(RM_E_SERVICE_NOT_AVAILABLE);
      else if (id >= n) err = commonError(RM_E_INVALID_ATTR_ID);
      if (err != nullptr) {
        pResponse->attributeValueErrorResponse(pIds[i], err);
        cu_rel_error_1(err);
        continue;
      }
      if ((requested[id / 8] >> (id % 8)) & 1) continue;
      requested[id / 8] |= uint8_t(1u << (id % 8));
      byId[id].rm_attribute_id = int32_t(id);
      byId[id].rm_data_type = def->pPersResAttrs[id].dataType;
      names.push_back(def->pPersResAttrs[id].pName);
      ptrs.push_back(&byId[id].rm_value);
      readIds.push_back(int(id));
    }
    if (!names.empty()) {
      try {
        qz_value_t key;
        key.ptr_rsrc_handle = &pItsData->itsResourceHandle;
        table->getFieldsByKey(key, names.data(), ptrs.data(), uint32_t(names.size()));
        for (unsigned int i = 0; i < count; ++i) {
          const uint32_t id = uint32_t(pIds[i]);
          if (id < n && ((requested[id / 8] >> (id % 8)) & 1)) pResponse->attributeValueResponse(&byId[id], 1);
        }
      } catch (...) {
        cu_error_t* err = errorOfCaught(std::current_exception());
        for (int id : readIds) pResponse->attributeValueErrorResponse(id, err);
        cu_rel_error_1(err);
      }
      for (int id : readIds) freeReadValue(qz_data_type_t(byId[id].rm_data_type), &byId[id].rm_value);
    }
  } catch (...) {
    completeAfterFailure(pResponse, "RMRcp::getAttributeValues", __LINE__);
    return;
  }
  try {
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed("RMRcp::getAttributeValues", __LINE__, errorOfCaught(std::current_exception()));
  }
}

void RMRcp::validateSetResourceParms(rm_attribute_value_t*, cu_error_t**, unsigned int) {}

// --- The RM API's default answers ---------------------------------------------------------

namespace {

// Runs the library's default for the request, then disposes of the response object.
template <typename R, typename Call>
void toDefault(R* pResponse, const char* routine, Call call) {
  try {
    call(pResponse->getLibResp());
  } catch (...) {
    traceSwallowed(routine, __LINE__, errorOfCaught(std::current_exception()));
  }
  delete pResponse;
}

}  // namespace

void RMRcp::invokeAction(RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput) {
  toDefault(pResponse, "RMRcp::invokeAction",
            [&](rm_action_response_t* r) { pItsData->pItsRcpMethods->InvokeAction(this, r, actionId, pInput); });
}

void RMRcp::online(RMSimpleResponse* pResponse, unsigned long long* pNodeIds, unsigned int numNodes,
                   qz_structured_data_t* pOptions) {
  static_assert(sizeof(unsigned long long) == sizeof(uint64_t), "node ids are 64-bit");
  toDefault(pResponse, "RMRcp::online", [&](rm_simple_response_t* r) {
    pItsData->pItsRcpMethods->Online(this, r, reinterpret_cast<uint64_t*>(pNodeIds), numNodes, pOptions);
  });
}

void RMRcp::offline(RMSimpleResponse* pResponse, rm_offline_opts_t opts, qz_structured_data_t* pOptions) {
  toDefault(pResponse, "RMRcp::offline",
            [&](rm_simple_response_t* r) { pItsData->pItsRcpMethods->Offline(this, r, opts, pOptions); });
}

void RMRcp::reset(RMSimpleResponse* pResponse, qz_structured_data_t* pOptions) {
  toDefault(pResponse, "RMRcp::reset",
            [&](rm_simple_response_t* r) { pItsData->pItsRcpMethods->Reset(this, r, pOptions); });
}

void RMRcp::getResourceACL(RMGetAclResponse* pResponse) {
  toDefault(pResponse, "RMRcp::getResourceACL",
            [&](rm_get_acl_response_t* r) { pItsData->pItsRcpMethods->GetResourceACL(this, r); });
}

void RMRcp::setResourceACL(RMSimpleResponse* pResponse, qz_binary_t* pAcl) {
  toDefault(pResponse, "RMRcp::setResourceACL",
            [&](rm_simple_response_t* r) { pItsData->pItsRcpMethods->SetResourceACL(this, r, pAcl); });
}

uint64_t RMRcp::getTargetNodeId(RMResourceOps) { return 0; }

void RMRcp::chgResourceApplied(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}
void RMRcp::chgResourceCommitted(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}
void RMRcp::chgResourceAborted(rm_attribute_value_t*, unsigned int, qz_structured_data_t*) {}

// --- Notification ------------------------------------------------------------------------

void RMRcp::enablePersResourceAttrsNotification(RMAttributeValueResponse* pResponse, int* pIds,
                                                unsigned int count) {
  try {
    const RMClassDef* def = pItsData->pItsRccp != nullptr ? pItsData->pItsRccp->getClassDef() : nullptr;
    cu_error_t* shared = def == nullptr ? commonError(RM_E_SERVICE_NOT_AVAILABLE) : nullptr;
    std::vector<int> collected;
    try {
      collected.reserve(count);
    } catch (...) {
      if (shared == nullptr) shared = commonError(RM_E_NOMEM);
    }
    for (unsigned int i = 0; i < count; ++i) {
      if (shared != nullptr) {
        pResponse->attributeValueErrorResponse(pIds[i], shared);
      } else if (uint32_t(pIds[i]) >= def->persResAttrCount) {
        cu_error_t* e = commonError(RM_E_INVALID_ATTR_ID);
        pResponse->attributeValueErrorResponse(pIds[i], e);
        cu_rel_error_1(e);
      } else if (!testNotificationFlag(pIds[i])) {
        setNotificationFlag(pIds[i]);
        collected.push_back(pIds[i]);
      }
    }
    cu_rel_error_1(shared);
    if (!collected.empty()) {
      try {
        reportPersAttributeValues(collected.data(), unsigned(collected.size()), pResponse);
      } catch (...) {
        traceSwallowed("RMRcp::enablePersResourceAttrsNotification", __LINE__,
                       errorOfCaught(std::current_exception()));
      }
    }
  } catch (...) {
    completeAfterFailure(pResponse, "RMRcp::enablePersResourceAttrsNotification", __LINE__);
    return;
  }
  try {
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed("RMRcp::enablePersResourceAttrsNotification", __LINE__, errorOfCaught(std::current_exception()));
  }
}

void RMRcp::disablePersResourceAttrsNotification(RMAttributeIdResponse* pResponse, int* pIds, unsigned int count) {
  try {
    const RMClassDef* def = pItsData->pItsRccp != nullptr ? pItsData->pItsRccp->getClassDef() : nullptr;
    cu_error_t* shared = def == nullptr ? commonError(RM_E_SERVICE_NOT_AVAILABLE) : nullptr;
    for (unsigned int i = 0; i < count; ++i) {
      cu_error_t* own = nullptr;
      if (shared == nullptr) {
        if (uint32_t(pIds[i]) >= def->persResAttrCount) own = commonError(RM_E_INVALID_ATTR_ID);
        else clearNotificationFlag(pIds[i]);
      }
      pResponse->attributeIdResponse(pIds[i], shared != nullptr ? shared : own);
      cu_rel_error_1(own);
    }
    cu_rel_error_1(shared);
  } catch (...) {
    completeAfterFailure(pResponse, "RMRcp::disablePersResourceAttrsNotification", __LINE__);
    return;
  }
  try {
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed("RMRcp::disablePersResourceAttrsNotification", __LINE__, errorOfCaught(std::current_exception()));
  }
}

void RMRcp::reportPersAttributeValues(int* pIds, unsigned int count, RMAttributeValueResponse* pResponse) {
  const RMClassDef* def = pItsData->pItsRccp != nullptr ? pItsData->pItsRccp->getClassDef() : nullptr;
  if (def == nullptr) return;
  kelvo_rmf::RMBaseTable* table = pItsData->pItsRccp->getResourceTable();
  // A class without a resource table has no stored values to report.
  if (table == nullptr) return;
  std::vector<rm_attribute_value_t> values;
  std::vector<const char*> names;
  values.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    const uint32_t id = uint32_t(pIds[i]);
    if (id >= def->persResAttrCount || !testNotificationFlag(int(id))) continue;
    bool earlier = false;
    for (unsigned int j = 0; j < i && !earlier; ++j) earlier = pIds[j] == pIds[i];
    if (earlier) continue;
    rm_attribute_value_t v{};
    v.rm_attribute_id = int32_t(id);
    v.rm_data_type = def->pPersResAttrs[id].dataType;
    values.push_back(v);
    names.push_back(def->pPersResAttrs[id].pName);
  }
  if (values.empty()) return;
  std::vector<qz_value_t*> ptrs(values.size());
  for (size_t k = 0; k < values.size(); ++k) ptrs[k] = &values[k].rm_value;
  try {
    qz_value_t key;
    key.ptr_rsrc_handle = &pItsData->itsResourceHandle;
    table->getFieldsByKey(key, names.data(), ptrs.data(), uint32_t(names.size()));
    if (pResponse != nullptr) pResponse->attributeValueResponse(values.data(), unsigned(values.size()));
    else notifyPersistentResourceAttrsModified(values.data(), unsigned(values.size()));
  } catch (...) {
    for (auto& v : values) freeReadValue(qz_data_type_t(v.rm_data_type), &v.rm_value);
    throw;
  }
  for (auto& v : values) freeReadValue(qz_data_type_t(v.rm_data_type), &v.rm_value);
}

// --- Monitoring --------------------------------------------------------------------------

void RMRcp::startMonitoring(int, unsigned int) {}
void RMRcp::stopMonitoring(int) {}
void RMRcp::reportDynAttributeValues(const int32_t*, uint32_t, RMAttributeValueResponse*) {}

void RMRcp::startMonitoringResourceAttrs(RMAttributeValueResponse* pResponse, rm_monitoring_data_t* pList,
                                         unsigned int count) {
  std::vector<int32_t> ids;
  std::vector<int32_t> intervals;
  const RMClassDef* def = pItsData->pItsRccp != nullptr ? pItsData->pItsRccp->getClassDef() : nullptr;
  bool completed = false;
  try {
    rmop::startEachMonitored(pResponse, pList, count, def, def != nullptr ? def->dynResAttrCount : 0, ids, intervals,
                             [&](int32_t id, const rm_monitoring_data_t& e) {
                               setMonitoringFlag(id);
                               startMonitoring(id, e.rm_reporting_interval);
                             });
    if (!ids.empty()) reportDynAttributeValues(ids.data(), uint32_t(ids.size()), pResponse);
  } catch (...) {
    completeAfterFailure(pResponse, "RMRcp::startMonitoringResourceAttrs", __LINE__);
    completed = true;
  }
  if (!completed) {
    try {
      pResponse->responseComplete();
    } catch (...) {
      traceSwallowed("RMRcp::startMonitoringResourceAttrs", __LINE__, errorOfCaught(std::current_exception()));
    }
  }
  RMMonitor* mon = pItsData->pItsRccp != nullptr ? pItsData->pItsRccp->getMonitor() : nullptr;
  for (size_t k = 0; k < ids.size() && mon != nullptr; ++k) {
    if (!isPolled(def->pDynResAttrs[ids[k]])) continue;
    try {
      mon->addRcpAttribute(this, int(intervals[k]), ids[k], 0);
    } catch (...) {
      traceSwallowed("RMRcp::startMonitoringResourceAttrs", __LINE__, errorOfCaught(std::current_exception()));
    }
  }
}

void RMRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse* pResponse, int* pIds, unsigned int count) {
  try {
    RMRccp* c = pItsData->pItsRccp;
    const RMClassDef* def = c != nullptr ? c->getClassDef() : nullptr;
    cu_error_t* shared = def == nullptr ? commonError(RM_E_SERVICE_NOT_AVAILABLE) : nullptr;
    RMMonitor* mon = c != nullptr ? c->getMonitor() : nullptr;
    for (unsigned int i = 0; i < count; ++i) {
      const int id = pIds[i];
      cu_error_t* own = nullptr;
      if (shared == nullptr) {
        if (uint32_t(id) >= def->dynResAttrCount) {
          own = commonError(RM_E_INVALID_ATTR_ID);
        } else if (testMonitoringFlag(id)) {
          if (mon != nullptr && isPolled(def->pDynResAttrs[id])) {
            try {
              mon->removeRcpAttribute(this, id);
            } catch (...) {
              traceSwallowed("RMRcp::stopMonitoringResourceAttrs", __LINE__, errorOfCaught(std::current_exception()));
            }
          }
          clearMonitoringFlag(id);
          try {
            stopMonitoring(id);
          } catch (...) {
            own = errorOfCaught(std::current_exception());
          }
        }
      }
      pResponse->attributeIdResponse(id, shared != nullptr ? shared : own);
      cu_rel_error_1(own);
    }
    cu_rel_error_1(shared);
  } catch (...) {
    completeAfterFailure(pResponse, "RMRcp::stopMonitoringResourceAttrs", __LINE__);
    return;
  }
  try {
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed("RMRcp::stopMonitoringResourceAttrs", __LINE__, errorOfCaught(std::current_exception()));
  }
}

// --- Notifications to the daemon -----------------------------------------------------------

namespace {

int notify(RMRcp* self, RMRcpData* d, rm_attribute_value_t* pValues, unsigned int count, unsigned entryId,
           int (*rm_RCP_methods_t::*slot)(rm_object_handle_t, rm_lib_token_t, rm_attribute_value_t*, uint32_t)) {
  rm_lib_token_t token = d->itsLibToken;
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, entryId);
    else if (level > 1)
      c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, entryId + 1, 2u, &token, unsigned(sizeof token), &count, 4u);
  });
  if (token != nullptr) traceAttrValues(pValues, count);
  int rc = token != nullptr ? (d->pItsRcpMethods->*slot)(self, token, pValues, count) : -1;
  RMTraceWith([&](kelvo_base::CTraceComponent* c) {
    unsigned level = c->getDetailLevel(kelvo_rmf::RMF_TRACE_INFO);
    if (level == 1) c->recordId(kelvo_rmf::RMF_TRACE_INFO, 1, entryId + 2);
    else if (level > 1) c->recordData(kelvo_rmf::RMF_TRACE_INFO, 2, entryId + 3, &rc, 4u);
  });
  return rc;
}

}  // namespace

int RMRcp::notifyPersistentResourceAttrsModified(rm_attribute_value_t* pValues, unsigned int count) {
  return notify(this, pItsData, pValues, count, 0xfc, &rm_RCP_methods_t::NotifyPersistentResourceAttrsModified);
}

int RMRcp::notifyDynamicResourceAttrsModified(rm_attribute_value_t* pValues, unsigned int count) {
  return notify(this, pItsData, pValues, count, 0x100, &rm_RCP_methods_t::NotifyDynamicResourceAttrsModified);
}

}  // namespace RMF_NS
