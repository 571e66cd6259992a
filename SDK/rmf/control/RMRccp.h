// RMRccp: the class control point, one per resource class a resource
// manager serves. It holds the class's definition, id and name, its class
// and resource tables, the versioned update object through which the
// class's changes travel, the monitor that polls dynamic attributes, the
// table of the class's resource control points (16384 chains keyed by the
// low 14 bits of the handle's fourth id word), the attribute flag sets and
// the two method tables handed to the RM API at bind time.
//
// Locks: itsRWDataLock guards the resource control point table (shared for
// finds and walks, exclusive for insertion and removal); itsIntMutex guards
// the enumeration registry, the deferred unreserves and the flag sets;
// itsGblMutex is the public lock of resource managers (lock, unlock).
// Walks defer the unreserves asked for while any thread enumerates, so no
// resource control point is deleted while a walk holds the table.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <list>
#include <set>

#include "registry/RMClassDef.h"
#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace kelvo_rmf {
class RMBaseTable;
}

namespace RMF_NS {

class RMActionResponse;
class RMAttributeIdResponse;
class RMAttributeValueResponse;
class RMGetAclResponse;
class RMDefineResourceResponse;
class RMUndefineResourcesResponse;
class RMSimpleResponse;
class RMBindRCPResponse;
class RMUnbindRCPResponse;
class RMEnumResourcesResponse;
class RMValidateResourceHandlesResponse;
class RMxBatchDefineResourcesData;
class RMxBatchUndefineResourcesData;
class RMxBatchSetAttributeValuesData;
class RMMonitor;
class RMRcp;
class RMRmcp;
class RMVerUpd;

using kelvo_rmf::RMClassDef;

// Class requests that may be served on another node.
enum RMClassOps {
  RM_CLSOPS_ENUMERATE_RESOURCES = 1,
  RM_CLSOPS_ENUMERATE_SELECT_RESOURCES = 2,
  RM_CLSOPS_VALIDATE_RESOURCE_HANDLES = 3,
  RM_CLSOPS_DEFINE_RESOURCE = 4,
  RM_CLSOPS_UNDEFINE_RESOURCES = 5,
  RM_CLSOPS_REFRESH_CONFIG = 6,
  RM_CLSOPS_GET_ATTRIBUTE_VALUES = 7,
  RM_CLSOPS_SET_ATTRIBUTE_VALUES = 8,
  RM_CLSOPS_INVOKE_ACTION = 9,
  RM_CLSOPS_START_MATCHSET_MONITORING = 10,
  RM_CLSOPS_ENABLE_PERS_ATTR_NOTIFICATION = 11,
  RM_CLSOPS_START_MONITORING = 12,
  RM_CLSOPS_GET_ACL = 13,
  RM_CLSOPS_SET_ACL = 14,
  RM_CLSOPS_GET_NEW_RES_ACL = 15,
  RM_CLSOPS_SET_NEW_RES_ACL = 16,
};

// Options of the class-definition constructor.
enum : uint32_t {
  RMRCCP_NO_VERUPD = 2,      // no versioned update object; tables in the RM control point's tree
  RMRCCP_NO_TABLES = 4,      // no class or resource table
  RMRCCP_WITH_MONITOR = 8,   // a monitor whatever the attributes say
};

// Dynamic attribute property: the framework's monitor polls the attribute.
constexpr uint32_t RMDATTR_POLLED = 0x100;

// Bits of itsTableFlags: tables opened by the constructor (closed by the destructor).
enum : uint32_t { RMRCCP_CLASS_TABLE_OPENED = 1, RMRCCP_RESOURCE_TABLE_OPENED = 2 };

// Values of "ResourceType".
enum : uint32_t { RMC_TYPE_FIXED = 0, RMC_TYPE_FLOATING = 1, RMC_TYPE_CONCURRENT = 2, RMF_TYPE_NODELESS = 4 };
// Persistent attribute property: clients may not set the attribute.
constexpr uint32_t RMPATTR_READ_ONLY = 0x20;
// Results of the per-request workers doDefineResource, doUndefineResources
// and doSetAttributeValues.
enum : int32_t { RMREQ_RECORDED = 0, RMREQ_FAILED = 1, RMREQ_FAILED_RECORDED = 2 };

// Number of chains of the resource control point table.
constexpr uint32_t RMRCP_HASH_SIZE = 16384;

struct RMRcpNode {
  RMRcpNode* pNext;
  RMRcp* pRcp;
};

struct RMRccpData {
  void* itsLibToken;  // the RM API's token while the class is bound
  RMClassDef* pItsClassDef;  // not owned; null for a class-name control point
  RMRmcp* pItsRmcp;
  rm_RCCP_methods_t itsRccpMethods;     // the library's defaults, unchanged
  rm_RCCP_methods_t itsOwnRccpMethods;  // with the framework's stubs: handed to the RM API
  rm_RCP_methods_t itsRcpMethods;
  rm_RCP_methods_t itsOwnRcpMethods;
  pthread_mutex_t itsGblMutex;  // recursive
  pthread_mutex_t itsIntMutex;  // recursive
  pthread_rwlock_t itsRWDataLock;
  RMRcpNode** itsRcpHashTbl;  // RMRCP_HASH_SIZE chain heads
  uint16_t itsId;
  char* pItsClassName;
  RMMonitor* pItsMonitor;  // owned
  std::multiset<pthread_t>* threadsInEnumeration;
  std::list<RMRcp*>* delayedUnreserveRcps;
  kelvo_rmf::RMBaseTable* pItsResourceTable;
  kelvo_rmf::RMBaseTable* pItsClassTable;
  uint32_t itsTableFlags;
  // Ids of the standard persistent resource attributes, -1 when absent.
  int16_t itsAggregateId, itsNodeIDsId, itsVarietyId, itsRHId, itsNameId, itsOpStateId, itsResourceTypeId,
      itsConfigChangedId, itsChangedAttributesId, itsManualModeId;
  RMVerUpd* pItsVerUpd;  // not owned: the RM control point keeps it
  uint32_t itsObjectId;
  // The monitoring set (itsDynFlagsNum bits), then the notification set.
  uint8_t* pItsFlags;
  int16_t itsDynFlagsNum;
  int16_t itsPersFlagsNum;
  uint32_t itsEnumThreshold;
};

// Room of the table path buffers.
constexpr size_t RMRCCP_PATH_SIZE = 128;

// "A.B" to "/A/B/Class" and "/A/B/Resources" (split at the first "."):
// 0, -1 for a name without "." or with an empty part, -2 for a name whose
// paths do not fit RMRCCP_PATH_SIZE bytes.
QZ_RMF_EXPORT int RMClassTablePaths(const char* pClassName, char* pClassPath, char* pResourcePath);

class QZ_RMF_EXPORT RMRccp {
 public:
  // A class without definition: no tables, no update object, no monitor.
  // Throws RMClassNameMissing, RMRmcpMissing, RMOperError.
  RMRccp(const char* pClassName, rm_object_type_t objectType, RMRmcp* pRmcp);
  // A defined class: its update object (found or created), its tables
  // created or migrated, and its monitor, as the options ask. Throws
  // RMClassDefMissing (also for a name that gives no table paths),
  // RMRmcpMissing, RMOperError and what the tables and the update object
  // throw; whatever was acquired is released first.
  RMRccp(RMClassDef* pClassDef, RMRmcp* pRmcp, unsigned int options);
  // A class without definition whose id is known (no RM API lookup);
  // registered with pRmcp when it is not null.
  RMRccp(RMRmcp* pRmcp, const char* pClassName, uint16_t classId);
  // Neither named nor registered.
  RMRccp();
  // Deletes the resource control points and everything the object owns.
  virtual ~RMRccp();
  RMRccp(const RMRccp&) = delete;
  RMRccp& operator=(const RMRccp&) = delete;

  virtual kelvo_rmf::RMBaseTable* getClassTable();
  virtual kelvo_rmf::RMBaseTable* getResourceTable();
  virtual RMMonitor* getMonitor();

  // Resource control point table.
  // Factories of resource control points for createRCPs and bindRCP; the
  // defaults return null. The arguments are valid only during the call.
  virtual RMRcp* createRCP(qz_resource_handle_t* pHandle, cu_error_t** ppError);
  virtual RMRcp* createRCP(qz_resource_handle_t* pHandle, rm_attribute_value_t* pValues, unsigned int count);
  // Called by the RMRcp constructor and destructor.
  virtual void addRcp(RMRcp* pRcp);
  virtual void removeRcp(RMRcp* pRcp);
  // The live control point of the handle, or null; the second form
  // reserves it before the table lock is released.
  virtual RMRcp* findRcpByHandle(qz_resource_handle_t* pHandle);
  virtual RMRcp* findAndReserveRcp(qz_resource_handle_t* pHandle);
  // Calls pCallback for each live control point until it returns 0; last is
  // 1 for the last live one. A callback's exception ends the walk and is
  // thrown once the deferred unreserves are done.
  virtual void enumerateRcps(int (*pCallback)(void* pArg, RMRcp* pRcp, int last), void* pArg);
  // Binds and unbinds resources for the daemon; each element is answered,
  // then the response completed.
  virtual void bindRCP(RMBindRCPResponse* pResponse, rm_bind_RCP_data_t* pData, unsigned int count);
  virtual void unbindRCP(RMUnbindRCPResponse* pResponse, RMRcp** ppRcps, unsigned int count);

  // Enumeration and validation; each answers and ends its response.
  virtual void enumerateResources(RMEnumResourcesResponse* pResponse);
  virtual void enumerateSelectResources(RMEnumResourcesResponse* pResponse, char* pSelectString);
  virtual void validateResourceHandles(RMValidateResourceHandlesResponse* pResponse, qz_resource_handle_t* pHandles,
                                       unsigned int count);

  // Class requests. Each answers every element and ends its response; an
  // exception inside is mapped and answered, never passed to the caller.
  // Reads hold the update object's data and protocol read locks.
  virtual void getClassAttributeValues(RMAttributeValueResponse* pResponse, int* pIds, unsigned int count);
  // Checks the change (validateSetClassParmsCommon, then the resource
  // manager's validateSetClassParms), records it with the update object and
  // applies it; every attribute is answered (2645-043 for one held back by
  // another's error). Holds the update object's data write lock.
  virtual void setClassAttributeValues(RMAttributeIdResponse* pResponse, rm_attribute_value_t* pValues,
                                       unsigned int count);
  // The resource manager's check of a class-attribute change: pValues is
  // indexed by attribute id (unset entries QZ_UNKNOWN), one error slot per
  // id. The default does nothing.
  virtual void validateSetClassParms(rm_attribute_value_t* pValues, cu_error_t** ppErrors, unsigned int count);
  // The framework's checks of a class-attribute change, one error slot per
  // request attribute: id out of range, repeated id, read-only, data type.
  void validateSetClassParmsCommon(RMClassDef* pClassDef, rm_attribute_value_t* pValues, cu_error_t** ppErrors,
                                   unsigned int count);
  virtual void invokeClassAction(RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput);
  virtual void enablePersClassAttrsNotification(RMAttributeValueResponse* pResponse, int* pIds, unsigned int count);
  virtual void disablePersClassAttrsNotification(RMAttributeIdResponse* pResponse, int* pIds, unsigned int count);
  // The listed class attributes that have notification on, each once, read
  // and answered through pResponse, or notified to the daemon when it is null.
  virtual void reportPersAttributeValues(int* pIds, unsigned int count, RMAttributeValueResponse* pResponse);
  virtual void startMonitoringClassAttrs(RMAttributeValueResponse* pResponse, rm_monitoring_data_t* pList,
                                         unsigned int count);
  virtual void stopMonitoringClassAttrs(RMAttributeIdResponse* pResponse, int* pIds, unsigned int count);
  // Hooks: the resource manager starts or stops producing a dynamic class
  // attribute's values; the defaults do nothing.
  virtual void startMonitoring(int attrId, unsigned int interval);
  virtual void stopMonitoring(int attrId);
  // Registers the match set on the resource table (the selection taken as
  // given) and enumerates its members, both under the table's exclusive lock.
  virtual void startMonitoringMatchSet(RMEnumResourcesResponse* pResponse, char* pSelectString, uint64_t matchSetId,
                                       rm_match_set_monitor_opts_t options);
  virtual void stopMonitoringMatchSet(RMSimpleResponse* pResponse, uint64_t matchSetId);
  virtual void connectionChanged(rm_conn_changed_t state);
  // Access lists: the RM API's defaults.
  virtual void getClassACL(RMGetAclResponse* pResponse);
  virtual void setClassACL(RMSimpleResponse* pResponse, qz_binary_t* pAcl);
  virtual void getNewResourceACL(RMGetAclResponse* pResponse);
  virtual void setNewResourceACL(RMSimpleResponse* pResponse, qz_binary_t* pAcl);

  // Changes reported to the daemon through the RM API; -1 without a call
  // while the class is not bound.
  int notifyPersistentClassAttrsModified(rm_attribute_value_t* pValues, unsigned int count);
  int notifyDynamicClassAttrsModified(rm_attribute_value_t* pValues, unsigned int count);
  int notifyMatchSetsChanged(qz_resource_handle_t* pHandle, rm_match_set_change_t* pChanges, unsigned int count);

  // Obtains and reports the current values of the listed dynamic class
  // attributes; the default does nothing.
  virtual void reportDynAttributeValues(const int32_t* pAttrIds, uint32_t count,
                                        RMAttributeValueResponse* pResponse);
  // The node that must serve a class request; 0 is this node.
  virtual uint64_t getTargetNodeId(RMClassOps op);

#if RMF_VERSION >= 3
  // Batch requests; each takes the batch object, which deletes itself once
  // every request is answered (an empty one is deleted here). Definitions
  // and undefinitions are recorded request by request and applied together
  // once; a request that fails after recording fails the whole batch.
  // Attribute values are set through the resource control point each
  // request names, in the same way.
  virtual void batchDefineResources(RMxBatchDefineResourcesData* pBatch);
  virtual void batchUndefineResources(RMxBatchUndefineResourcesData* pBatch);
  virtual void batchSetResourceAttributeValues(RMxBatchSetAttributeValuesData* pBatch);
#endif

  // Definition and undefinition. Every change is recorded in the class's
  // versioned update object and applied through its doUpdates; the table is
  // never written here. The request is answered on every path (the batch
  // flag 1 defers the answers of recorded requests to the batch) and
  // nothing is thrown. Results: RMREQ_*.
  virtual void defineResource(RMDefineResourceResponse* pResponse, qz_structured_data_t* pOptions,
                              rm_attribute_value_t* pValues, unsigned int count);
  // The RM's check of a new resource: the full vector by attribute id; may
  // set *ppError, the variety (pVariety null without "Variety") and the
  // resource type. The default does nothing.
  virtual void validateDefineParms(rm_attribute_value_t* pValues, unsigned int count, qz_structured_data_t* pOptions,
                                   cu_error_t** ppError, unsigned int* pVariety, unsigned int* pType);
  int32_t doDefineResource(RMDefineResourceResponse* pResponse, qz_structured_data_t* pOptions,
                           rm_attribute_value_t* pValues, unsigned int count, unsigned int batch,
                           qz_resource_handle_t* pOutHandle);
  virtual void undefineResources(RMUndefineResourcesResponse* pResponse, qz_structured_data_t* pOptions,
                                 qz_resource_handle_t* pHandles, unsigned int count);
  int32_t doUndefineResources(RMUndefineResourcesResponse* pResponse, qz_structured_data_t* pOptions,
                              qz_resource_handle_t* pHandles, unsigned int count, unsigned int batch);
  // Answers success.
  virtual void refreshConfig(RMSimpleResponse* pResponse);
  // 1 when the vector's "ResourceType" is RMC_TYPE_FLOATING.
  int32_t isAggregateResource(rm_attribute_value_t* pValues, unsigned int count);
  // Reports to the daemon: the RM API's result, -1 while the class is unbound.
  int32_t notifyResourcesUndefined(qz_resource_handle_t** ppHandles, unsigned int count);
  int32_t notifyResourceMoved(qz_resource_handle_t* pHandle, uint64_t nodeId);
  // Hooks of applied, committed and aborted updates; the defaults do nothing.
  virtual void newResourceApplied(qz_resource_handle_t* pHandle, rm_attribute_value_t* pValues, unsigned int count,
                                  qz_structured_data_t* pOptions);
  virtual void newResourceCommitted(qz_resource_handle_t* pHandle, rm_attribute_value_t* pValues,
                                    unsigned int count, qz_structured_data_t* pOptions);
  virtual void newResourceAborted(qz_resource_handle_t* pHandle, rm_attribute_value_t* pValues, unsigned int count,
                                  qz_structured_data_t* pOptions);
  virtual void delResourceApplied(qz_resource_handle_t* pHandle, qz_structured_data_t* pOptions);
  virtual void delResourceCommitted(qz_resource_handle_t* pHandle, qz_structured_data_t* pOptions);
  virtual void delResourceAborted(qz_resource_handle_t* pHandle, qz_structured_data_t* pOptions);
  virtual void chgClassApplied(rm_attribute_value_t* pValues, unsigned int count, qz_structured_data_t* pOptions);
  virtual void chgClassCommitted(rm_attribute_value_t* pValues, unsigned int count, qz_structured_data_t* pOptions);
  virtual void chgClassAborted(rm_attribute_value_t* pValues, unsigned int count, qz_structured_data_t* pOptions);

  // One resource control point per row of the resource table.
  void createRCPs();
  // Deletes every resource control point and frees the table.
  void destroyRcps();

  // Checks of new resource data; *ppError is null or the first error.
  // pClassDef null: the object's own definition. resourceType 0 is a
  // resource fixed to nodeId. validateDefineParmsCommon only sets *ppError
  // when it finds an error.
  void validateName(RMClassDef* pClassDef, char* pName, unsigned int resourceType, uint64_t nodeId,
                    const qz_resource_handle_t* pAggregate, cu_error_t** ppError);
  void validateDefineParmsCommon(RMClassDef* pClassDef, qz_structured_data_t* pOptions,
                                 rm_attribute_value_t* pValues, unsigned int count, cu_error_t** ppError);

  RMRccpData* getData() { return pItsData; }
  RMRmcp* getRmcp() const { return pItsData->pItsRmcp; }
  RMClassDef* getClassDef() const { return pItsData->pItsClassDef; }
  RMVerUpd* getVerUpd() const { return pItsData->pItsVerUpd; }
  uint32_t getObjectId() const { return pItsData->itsObjectId; }
  void setVerUpd(RMVerUpd* pVerUpd);
  // A table given this way is not closed by the destructor.
  void setResourceTable(kelvo_rmf::RMBaseTable* pTable) { pItsData->pItsResourceTable = pTable; }
  rm_lib_token_t getLibraryToken() const;
  void setLibraryToken(rm_lib_token_t token);
  int isBoundTo() const { return getLibraryToken() != nullptr; }
  uint16_t getResourceClassId() const { return pItsData->itsId; }
  const char* getResourceClassName() const { return pItsData->pItsClassName; }
  // The tables handed to the RM API: its defaults with the framework's stubs.
  const rm_RCCP_methods_t* getRccpMethods() const { return &pItsData->itsOwnRccpMethods; }
  const rm_RCP_methods_t* getRcpMethods() const { return &pItsData->itsOwnRcpMethods; }
  pthread_mutex_t* getIntMutex() { return &pItsData->itsIntMutex; }
  int lock() { return pthread_mutex_lock(&pItsData->itsGblMutex); }
  int trylock() { return pthread_mutex_trylock(&pItsData->itsGblMutex); }
  int unlock() { return pthread_mutex_unlock(&pItsData->itsGblMutex); }
#if RMF_VERSION >= 2
  // 0 leaves the threshold unchanged.
  void setSendEnumThreshold(unsigned int n);
  unsigned int getSendEnumThreshold() const { return pItsData->itsEnumThreshold; }
#endif
  // count new handles of this class (RMRmcp::makeResourceHandles).
  void makeResourceHandles(unsigned int a, unsigned int b, unsigned int count, qz_resource_handle_t* pHandles);

  // Persistent attribute values read from the tables by attribute id: class
  // attributes from row 0 of the class table, resource attributes by handle,
  // by a selection (taken as given) or by a key attribute's value, each of
  // which must match exactly one resource. No lock of this object is taken.
  // Pointer data read belongs to the caller (freeAttributeValues, or free
  // for a single value). Throws RMClassDefMissing, common error 0x10006 for
  // an id out of range or a null key, 0x18034 when no resource matches,
  // 0x10004 when several do, and what the tables throw.
  qz_value_t getAttributeValue(int attrId);
  void getAttributeValues(rm_attribute_value_t* pValues, unsigned int count);
  qz_value_t getAttributeValue(qz_resource_handle_t* pHandle, int attrId);
  void getAttributeValues(qz_resource_handle_t* pHandle, rm_attribute_value_t* pValues, unsigned int count);
  qz_value_t getAttributeValues(char* pSelectString, int attrId);
  void getAttributeValues(char* pSelectString, rm_attribute_value_t* pValues, unsigned int count);
  qz_value_t getAttributeValues(unsigned int keyAttrId, char* pKey, int attrId);
  void getAttributeValues(unsigned int keyAttrId, char* pKey, rm_attribute_value_t* pValues, unsigned int count);
  // Frees the pointer data of the entries and sets those pointers to null.
  void freeAttributeValues(rm_attribute_value_t* pValues, unsigned int count);

  // Attribute flag sets: bit i is bit i % 8 of byte i / 8 of its set. A set
  // grows (by doubling, both start at 32 bits) under itsIntMutex, which
  // every flag operation holds. RMOperError when a set cannot grow.
  void setMonitoringFlag(int id);
  int testMonitoringFlag(int id);
  void clearMonitoringFlag(int id);
  int isMonitored();
  void setNotificationFlag(int id);
  int testNotificationFlag(int id);
  void clearNotificationFlag(int id);
  int isNotificationEnabled();

 private:
  RMRcp* walkBucket(const qz_resource_handle_t* pHandle);
  RMRccpData* pItsData;
};

// Holds a class control point's public lock for its scope.
class QZ_RMF_EXPORT lockRccp {
 public:
  explicit lockRccp(RMRccp* p) : pItsRccp(p) { pItsRccp->lock(); }
  ~lockRccp() { pItsRccp->unlock(); }
  lockRccp(const lockRccp&) = delete;
  lockRccp& operator=(const lockRccp&) = delete;

 private:
  RMRccp* pItsRccp;
};

}  // namespace RMF_NS
