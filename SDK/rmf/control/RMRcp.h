// RMRcp: the resource control point, one per resource of a class, kept in
// its class control point's table. It carries the resource's handle, its
// reservation count and deletion mark, its variety, and the flag sets of
// monitored dynamic and notification-enabled persistent attributes.
//
// Lifetime: the creator holds the first reservation; each user reserves
// while it uses the object, a bind holds one until the unbind. deleteRcp
// marks the object deleted (finds and walks skip it from then on) and drops
// the creator's reservation; the unreserve that drops the last one deletes
// it, deferred to the end of the class's walks while any runs.
//
// The request operations answer every failure through their response and
// throw nothing to the caller.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qz_cu_ext.h"
#include "qz_cu_types.h"
#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace kelvo_rmf {
struct RMClassDef;
}

namespace RMF_NS {

class RMAttributeValueResponse;
class RMAttributeIdResponse;
class RMActionResponse;
class RMSimpleResponse;
class RMGetAclResponse;
class RMRccp;
class RMRmcp;

// Resource requests that may be served on another node.
enum RMResourceOps {
  RM_RESOPS_GET_ATTRIBUTE_VALUES = 0,
  RM_RESOPS_SET_ATTRIBUTE_VALUES = 1,
  RM_RESOPS_INVOKE_ACTION = 2,
  RM_RESOPS_ENABLE_PERS_ATTR_NOTIFICATION = 3,
  RM_RESOPS_START_MONITORING = 4,
  RM_RESOPS_ONLINE = 5,
  RM_RESOPS_OFFLINE = 6,
  RM_RESOPS_RESET = 7,
  RM_RESOPS_GET_ACL = 8,
  RM_RESOPS_SET_ACL = 9,
};

constexpr uint32_t RMRCP_IS_DELETED = 0x80000000u;

struct RMRcpData {
  rm_lib_token_t itsLibToken;  // while the daemon has the resource bound
  RMRccp* pItsRccp;            // null for a control point of no class
  RMRmcp* pItsRmcp;
  const rm_RCP_methods_t* pItsRcpMethods;  // the class's unchanged library defaults
  pthread_mutex_t itsGblMutex;             // recursive; the RM's
  pthread_mutex_t itsIntMutex;             // recursive; the reservation count and the flag sets
  qz_resource_handle_t itsResourceHandle;
  uint32_t itsProperties;  // RMRCP_IS_DELETED
  uint32_t itsRefCount;
  uint32_t itsVariety;
  // The monitoring set (itsDynFlagsNum bits), then the notification set.
  uint8_t* pItsFlags;
  int16_t itsDynFlagsNum;
  int16_t itsPersFlagsNum;
};

class QZ_RMF_EXPORT RMRcp {
 public:
  // Entered into the class's table with the creator's reservation. Throws
  // RMOperError, or what the class's addRcp throws (nothing is left).
  RMRcp(qz_resource_handle_t* pHandle, RMRccp* pRccp, uint32_t variety);
  // The variety comes from the "Variety" value, else the attribute's
  // default, else 1.
  RMRcp(qz_resource_handle_t* pHandle, RMRccp* pRccp, rm_attribute_value_t* pValues, unsigned int count);
  // A control point of no class, in no table (zero handle, variety 1).
  RMRcp();
  // Takes the object out of its class's table.
  virtual ~RMRcp();
  RMRcp(const RMRcp&) = delete;
  RMRcp& operator=(const RMRcp&) = delete;

  virtual void setResourceVariety(uint32_t variety);
  virtual uint32_t getResourceVariety();
  // Marks the object deleted and drops the creator's reservation.
  virtual void deleteRcp();
  // Persistent attribute values from the resource table, then complete.
  virtual void getAttributeValues(RMAttributeValueResponse* pResponse, int* pIds, unsigned int count);
  // Hooks and operations served elsewhere; the defaults answer or do nothing.
  virtual void validateSetResourceParms(rm_attribute_value_t* pValues, cu_error_t** ppErrors, unsigned int count);
  // Sets persistent attribute values: validated, recorded as a change of
  // this resource (with what follows for aggregates and their
  // constituents) in the class's versioned update object and applied; each
  // value is answered, then the response completed. Holds the update
  // object's write lock.
  virtual void setAttributeValues(RMAttributeIdResponse* pResponse, rm_attribute_value_t* pValues,
                                  unsigned int count);
  // The setting itself. In batch mode (batch 1, under the caller's lock) a
  // request recorded without error is not answered. Results: RMREQ_*.
  int32_t doSetAttributeValues(RMAttributeIdResponse* pResponse, rm_attribute_value_t* pValues, unsigned int count,
                               unsigned int batch);
  // The framework's checks of the client's values, one error slot per value.
  void validateSetResourceParmsCommon(const kelvo_rmf::RMClassDef* pClassDef, rm_attribute_value_t* pValues,
                                      cu_error_t** ppErrors, unsigned int count);
  // The RM API's default answer; the response object is deleted.
  virtual void invokeAction(RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput);
  virtual void enablePersResourceAttrsNotification(RMAttributeValueResponse* pResponse, int* pIds,
                                                   unsigned int count);
  virtual void disablePersResourceAttrsNotification(RMAttributeIdResponse* pResponse, int* pIds,
                                                    unsigned int count);
  // The current values of the ids whose notification flag is set: as
  // answers to pResponse (not completed), or without one as a notification.
  virtual void reportPersAttributeValues(int* pIds, unsigned int count, RMAttributeValueResponse* pResponse);
  virtual void startMonitoringResourceAttrs(RMAttributeValueResponse* pResponse, rm_monitoring_data_t* pList,
                                            unsigned int count);
  virtual void startMonitoring(int attrId, unsigned int interval);
  virtual void stopMonitoringResourceAttrs(RMAttributeIdResponse* pResponse, int* pIds, unsigned int count);
  virtual void stopMonitoring(int attrId);
  // Obtains and reports the current values of the listed dynamic attributes
  // (as a notification when pResponse is null). The default does nothing.
  virtual void reportDynAttributeValues(const int32_t* pAttrIds, uint32_t count,
                                        RMAttributeValueResponse* pResponse);
  // The RM API's default answers; the response object is deleted.
  virtual void online(RMSimpleResponse* pResponse, unsigned long long* pNodeIds, unsigned int numNodes,
                      qz_structured_data_t* pOptions);
  virtual void offline(RMSimpleResponse* pResponse, rm_offline_opts_t opts, qz_structured_data_t* pOptions);
  virtual void reset(RMSimpleResponse* pResponse, qz_structured_data_t* pOptions);
  virtual void getResourceACL(RMGetAclResponse* pResponse);
  virtual void setResourceACL(RMSimpleResponse* pResponse, qz_binary_t* pAcl);
  // The node that must serve a resource request; 0 is this node.
  virtual uint64_t getTargetNodeId(RMResourceOps op);
  virtual void chgResourceApplied(rm_attribute_value_t* pValues, unsigned int count, qz_structured_data_t* pOptions);
  virtual void chgResourceCommitted(rm_attribute_value_t* pValues, unsigned int count,
                                    qz_structured_data_t* pOptions);
  virtual void chgResourceAborted(rm_attribute_value_t* pValues, unsigned int count, qz_structured_data_t* pOptions);

  void reserve();
  // The last reservation of a deleted object deletes it.
  void unreserve();
  int isDeleted() const { return (pItsData->itsProperties & RMRCP_IS_DELETED) != 0; }

  // Flag sets: bit n is bit n % 8 of byte n / 8 of its set. A set grows (by
  // doubling, both start at 32 bits) under itsIntMutex, which every flag
  // operation holds. RMOperError when a set cannot grow.
  void setMonitoringFlag(int id);
  int testMonitoringFlag(int id);
  void clearMonitoringFlag(int id);
  int isMonitored();
  void setNotificationFlag(int id);
  int testNotificationFlag(int id);
  void clearNotificationFlag(int id);
  int isNotificationEnabled();

  // Unasked reports to the daemon: the RM API's result, -1 when unbound.
  int notifyPersistentResourceAttrsModified(rm_attribute_value_t* pValues, unsigned int count);
  int notifyDynamicResourceAttrsModified(rm_attribute_value_t* pValues, unsigned int count);

  RMRcpData* getData() { return pItsData; }
  RMRccp* getRccp() const { return pItsData->pItsRccp; }
  RMRmcp* getRmcp() const { return pItsData->pItsRmcp; }
  const qz_resource_handle_t* getResourceHandle() const { return &pItsData->itsResourceHandle; }
  // The RM API's token of the resource; set while the resource is bound.
  void* getLibraryToken() const { return pItsData->itsLibToken; }
  void setLibraryToken(void* token) { pItsData->itsLibToken = token; }
  int isBoundTo() const { return pItsData->itsLibToken != nullptr; }
  int lock() { return pthread_mutex_lock(&pItsData->itsGblMutex); }
  int trylock() { return pthread_mutex_trylock(&pItsData->itsGblMutex); }
  int unlock() { return pthread_mutex_unlock(&pItsData->itsGblMutex); }
  pthread_mutex_t* getMutex() { return &pItsData->itsGblMutex; }
  pthread_mutex_t* getIntMutex() { return &pItsData->itsIntMutex; }

 private:
  void init(const qz_resource_handle_t* pHandle, RMRccp* pRccp);
  void enter();
  void leaveMonitor();
  RMRcpData* pItsData;
};

// Holds a resource control point's public lock for its scope.
class QZ_RMF_EXPORT lockRcp {
 public:
  explicit lockRcp(RMRcp* p) : pItsRcp(p) { pItsRcp->lock(); }
  ~lockRcp() { pItsRcp->unlock(); }
  lockRcp(const lockRcp&) = delete;
  lockRcp& operator=(const lockRcp&) = delete;

 private:
  RMRcp* pItsRcp;
};

}  // namespace RMF_NS
