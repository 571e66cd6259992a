// RMRccp: the class control point, one per resource class. This part holds
// what the runtime uses of it: the report of dynamic class attribute values,
// the class's identity, its RM API token, its lock, the walk over its
// resource control points and the target node of a class request. The
// control point itself is completed with the class and resource control
// points.
#ifndef QZ_RMF_RMRCCP_H
#define QZ_RMF_RMRCCP_H

#include <pthread.h>

#include <cstdint>

#include "qz_rmf_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMAttributeValueResponse;
class RMxBatchDefineResourcesData;
class RMxBatchUndefineResourcesData;
class RMxBatchSetAttributeValuesData;
class RMRcp;
class RMRmcp;

// Class requests that may be served on another node.
enum RMClassOps {
  RM_CLSOPS_DEFINE_RESOURCE = 4,
  RM_CLSOPS_UNDEFINE_RESOURCES = 5,
  RM_CLSOPS_SET_ATTRIBUTE_VALUES = 8,
};

class QZ_RMF_EXPORT RMRccp {
 public:
  // Not registered with any RM control point.
  RMRccp();
  // Registered with pRmcp (addRccp) until destroyed.
  RMRccp(RMRmcp* pRmcp, const char* pClassName, uint16_t classId);
  virtual ~RMRccp();
  RMRccp(const RMRccp&) = delete;
  RMRccp& operator=(const RMRccp&) = delete;

  // Obtains and reports the current values of the listed dynamic class
  // attributes; the default does nothing.
  virtual void reportDynAttributeValues(const int32_t* pAttrIds, uint32_t count,
                                        RMAttributeValueResponse* pResponse);
  // Calls pCallback for each resource control point until it returns 0;
  // this part holds none.
  virtual void enumerateRcps(int (*pCallback)(void* pArg, RMRcp* pRcp, int last), void* pArg);
  // The node that must serve a class request; 0 is this node.
  virtual uint64_t getTargetNodeId(RMClassOps op);

#if RMF_VERSION >= 3
  // Batch requests; each takes the batch object and deletes it once every
  // entry is answered. The defaults hand the entries to the RM API's
  // default for the slot.
  virtual void batchDefineResources(RMxBatchDefineResourcesData* pBatch);
  virtual void batchUndefineResources(RMxBatchUndefineResourcesData* pBatch);
  virtual void batchSetResourceAttributeValues(RMxBatchSetAttributeValuesData* pBatch);
#endif

  uint16_t getResourceClassId() const { return itsClassId; }
  const char* getResourceClassName() const { return pItsClassName; }
  rm_lib_token_t getLibraryToken();
  void setLibraryToken(rm_lib_token_t token);
  int isBoundTo();
  int lock() { return pthread_mutex_lock(&itsMutex); }
  int unlock() { return pthread_mutex_unlock(&itsMutex); }
  RMRmcp* getRmcp() const { return pItsRmcp; }
  // The method tables handed to the RM API when the class is bound: its
  // defaults with the framework's stubs in place.
  const rm_RCCP_methods_t* getRccpMethods() const { return &itsRccpMethods; }
  const rm_RCP_methods_t* getRcpMethods() const { return &itsRcpMethods; }

 private:
  RMRmcp* pItsRmcp = nullptr;
  char* pItsClassName = nullptr;
  uint16_t itsClassId = 0;
  rm_lib_token_t itsLibToken = nullptr;
  pthread_mutex_t itsMutex;
  rm_RCCP_methods_t itsRccpMethods{};
  rm_RCP_methods_t itsRcpMethods{};
};

}  // namespace RMF_NS

#endif
