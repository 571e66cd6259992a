// RMAgRcp: the resource control point of every resource of an aggregate
// resource class, aggregates (types 1 and 2) and constituents (type 0)
// alike, on every node.
//
// A constituent is controlled on its own node: requests arriving elsewhere
// are redirected there; on its node a request becomes a queued control
// operation (one at a time, in order) that calls doOnline, doOffline or
// doReset and is answered when the resource manager calls opComplete. An
// aggregate is controlled by an aggregate command to every peer of the
// update group (RMAgVerUpd), which runs the operation on the constituents'
// own nodes.
//
// Monitoring requests are serialised per resource; an aggregate monitors
// its own "OpState" by registering, through the resource manager's RMC
// session, for the "OpState" events of its constituents and computing its
// state from their last reported states.
//
// The queued operations ("ProcOp", "ProcMonOp", "ProcOpStateEvents") run on
// a scheduler of their own (RMAgSchedule), never on the control point's,
// whose "CleanupNodes" may wait for a group protocol while the group
// services thread waits in queueOp for an operation.
//
// Lock order: the resource's internal mutex, then the class's; the event
// queue mutex is taken last and alone.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "RMACCallbacks.h"
#include "RMACResponses.h"
#include "RMAgRccp.h"
#include "control/RMRcp.h"
#include "runtime/RMSchedule.h"
#include "qz_rmfg_export.h"
#include "rm_api.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMAgRcp;

constexpr rm_offline_opts_t RM_OFFLINE_FAILED = 1;

// Resource types.
enum : uint32_t { RMAG_CONSTITUENT = 0, RMAG_AGGREGATE_ONE = 1, RMAG_AGGREGATE_MANY = 2 };

// Control operations.
enum : uint32_t { RMAG_OP_ONLINE = 1, RMAG_OP_OFFLINE = 2, RMAG_OP_OFFLINE_FAILED = 3, RMAG_OP_RESET = 4 };

// itsFlags.
enum : uint8_t {
  RMAG_FLAG_LOCAL = 0x01,
  RMAG_FLAG_CRITICAL = 0x02,
  RMAG_FLAG_FAILED = 0x04,
  RMAG_FLAG_UNREG_PENDING = 0x08,
  RMAG_FLAG_RESET_RESULT = 0x10,
};

struct OpQueueElm {
  OpQueueElm* pNext;
  uint32_t op;
  RMSimpleResponse* pResponse;
  pthread_cond_t* pCond;
  cu_error_t* pError;
  uint32_t numSupporters;
  qz_resource_handle_t supporters[1];  // numSupporters
};

struct MonOpQueueElm {
  MonOpQueueElm* pNext;
  int op;  // 1 start, 2 stop
  union {
    struct {
      RMAttributeValueResponse* pResponse;
      uint32_t numAttrs;
      uint32_t numComplete;
      rm_monitoring_data_t* pAttrData;
      int32_t* pNotifyList;
      uint32_t numNotify;
    } startMon;
    struct {
      RMAttributeIdResponse* pResponse;
      uint32_t numAttrs;
      uint32_t numComplete;
      int32_t* pIds;
    } stopMon;
  } data;
};

struct OpStateEvent {
  RMAgRcp* pConsRcp;
  rmc_opstate_t newState;
  OpStateEvent* pNextEvent;
};

struct RMDoControlOpts {
  uint16_t version;
  uint16_t flags;
};

class RMAgEventCallback;

struct RMAgRcpData {
  uint8_t itsOpState;
  uint8_t itsCurOpState;
  uint8_t itsPrevOpState;
  uint8_t itsEventOpState;  // RMAG_NO_EVENT_STATE: none yet
  uint8_t itsFlags;
  uint8_t itsResourceType;
  uint8_t itsOpStateMonCnt;
  uint8_t itsForceCritEval;
  uint64_t itsNodeId;
  qz_resource_handle_t itsAggregateRH;
  OpQueueElm* pItsOpQueueBeg;
  OpQueueElm* pItsOpQueueEnd;
  MonOpQueueElm* pItsMonQueueBeg;
  MonOpQueueElm* pItsMonQueueEnd;
  RMAgEventCallback* pItsEventCb;
  mc_registration_id_t itsRegistrationId;
  char* itsName;
  pthread_mutex_t itsEventQueueMutex;
  OpStateEvent* pItsEventQueueBeg;
  OpStateEvent* pItsEventQueueEnd;
  uint32_t itsEventOp;  // the scheduled pass over the event queue, 0 when none
};

// The scheduler of the aggregate operations (one per process and version,
// started at first use).
QZ_RMFG_EXPORT RMSchedule* RMAgSchedule();

class QZ_RMFG_EXPORT RMAgRcp : public RMRcp {
 public:
  // pHandle in pRccp, bound to nodeId; pAggregate is a constituent's
  // aggregate (a handle of class 0x1FFF or null: none). The unnamed
  // argument is ignored.
  RMAgRcp(const qz_resource_handle_t* pHandle, RMRccp* pRccp, uint64_t nodeId, qz_resource_handle_t* pAggregate,
          uint32_t resourceType, uint32_t, uint32_t variety);
  ~RMAgRcp() override;

  RMAgRccp* getRccp() const { return static_cast<RMAgRccp*>(RMRcp::getRccp()); }
  RMAgRcpData* getAgData() { return pItsData; }

  rmc_opstate_t getOpState();
  void setOpState(rmc_opstate_t state);
  void setOfflineFlag(int failed);
  int getOfflineFlag();
  void resetResult(int result);

  qz_resource_handle_t* getAggregateRH() { return &pItsData->itsAggregateRH; }
  void setAggregateRH(qz_resource_handle_t* pHandle);
  RMAgRcp* getAggregateRcp();
  uint32_t getResourceType() const { return pItsData->itsResourceType; }
  int isAggregateResource() const { return pItsData->itsResourceType == RMAG_AGGREGATE_ONE; }
  uint64_t getNodeId() const { return pItsData->itsNodeId; }
  uint32_t isLocal() const { return pItsData->itsFlags & RMAG_FLAG_LOCAL; }
  uint32_t isCritical() const { return (pItsData->itsFlags & RMAG_FLAG_CRITICAL) != 0 ? 1 : 0; }
  char* getName() const { return pItsData->itsName; }
  void setName(char* pName) { pItsData->itsName = pName; }
  void setProtectionMode(uint32_t mode);

  // The RM API's requests.
  void startMonitoringResourceAttrs(RMAttributeValueResponse* pResponse, rm_monitoring_data_t* pList,
                                    unsigned int count) override;
  void stopMonitoringResourceAttrs(RMAttributeIdResponse* pResponse, int* pIds, unsigned int count) override;
  void online(RMSimpleResponse* pResponse, unsigned long long* pNodeIds, unsigned int numNodes,
              qz_structured_data_t* pOptions) override;
  void offline(RMSimpleResponse* pResponse, rm_offline_opts_t opts, qz_structured_data_t* pOptions) override;
  void reset(RMSimpleResponse* pResponse, qz_structured_data_t* pOptions) override;
  uint64_t getTargetNodeId(RMResourceOps op) override;

  // The resource manager's operations: start the operation and return;
  // opComplete reports its end.
  virtual void doOnline(qz_resource_handle_t* pSupporters, uint32_t count) = 0;
  virtual void doOffline() = 0;
  virtual void doReset() = 0;
#if RMF_VERSION >= 3
  // With options, for resource managers that want them; these call the
  // three above (the framework calls those).
  virtual void doOnline(qz_resource_handle_t* pSupporters, uint32_t count, const RMDoControlOpts* pOpts,
                        qz_structured_data_t* pOptions);
  virtual void doOffline(const RMDoControlOpts* pOpts, qz_structured_data_t* pOptions);
  virtual void doReset(const RMDoControlOpts* pOpts, qz_structured_data_t* pOptions);
#endif
  virtual void startMonitoringAgOpState(int attrId);
  virtual void stopMonitoringAgOpState(int attrId);

  // The control operation queue.
  void queueOp(int op, RMSimpleResponse* pResponse, uint32_t wait, qz_resource_handle_t* pSupporters,
               uint32_t count);
  void queueOp2(int op, RMSimpleResponse* pResponse, uint32_t wait, qz_value_t* pSupporters, uint32_t count);
  void processOp();
  void opComplete(cu_error_t* pError);

  // The monitoring queue.
  void queueStartMon(RMAttributeValueResponse* pResponse, uint32_t count, rm_monitoring_data_t* pList);
  void queueStopMon(RMAttributeIdResponse* pResponse, uint32_t count, int32_t* pIds);
  void processMonOp();
  void startMonitoringComplete(rm_attribute_value_t* pValue, cu_error_t* pError, uint32_t flags);
  void stopMonitoringComplete(int attrId, cu_error_t* pError);
  int stopMonitoringAgOpStatePending() const { return (pItsData->itsFlags & RMAG_FLAG_UNREG_PENDING) != 0; }

  // Ends the event registration and takes the resource's operations off
  // the aggregate scheduler, waiting for one that runs. Its class calls it
  // before it deletes its resources, without holding its own mutex, which
  // the operations take.
  void stopScheduledOps();

  // The aggregate's state from its constituents' events.
  void checkAgOpStateReady();
  void evalAgOpState();
  void queueOpStateEvent(RMAgRcp* pConstituent, rmc_opstate_t state);
  void processOpStateEvents();
  // Set by the event thread, read by others without the object's lock.
  void setEventOpState(rmc_opstate_t state) {
    __atomic_store_n(&pItsData->itsEventOpState, static_cast<uint8_t>(state), __ATOMIC_RELEASE);
  }
  rmc_opstate_t getEventOpState() const {
    return static_cast<rmc_opstate_t>(__atomic_load_n(&pItsData->itsEventOpState, __ATOMIC_ACQUIRE));
  }

 private:
  void reportOpState();
  void answer(RMSimpleResponse* pResponse, int error);
  void sendAggregateCmd(RMSimpleResponse* pResponse, uint32_t op, uint32_t numTargets, qz_value_t* pTargets,
                        qz_value_t* pCounts, qz_value_t* pSupporters, uint32_t numSupporters);
  void onlineAggregateOne(RMSimpleResponse* pResponse, unsigned long long* pNodeIds, unsigned int numNodes,
                          qz_structured_data_t* pOptions);
  void onlineAggregateMany(RMSimpleResponse* pResponse, unsigned long long* pNodeIds, unsigned int numNodes,
                           qz_structured_data_t* pOptions);
  void offlineOrReset(RMSimpleResponse* pResponse, uint32_t op);
  void drainOpQueue();
  void unregisterAgEvents();
  RMAgRcpData* pItsData;
};

// Scheduler entries; a null resource does nothing.
QZ_RMFG_EXPORT void stubProcOp(void* pResource);
QZ_RMFG_EXPORT void stubProcMonOp(void* pResource);
QZ_RMFG_EXPORT void stubProcOpStateEvents(void* pResource);

// The aggregate's events of its constituents' "OpState".
class QZ_RMFG_EXPORT RMAgEventCallback : public RMACEventCallbackV1 {
 public:
  explicit RMAgEventCallback(RMAgRcp* pAggregate) : pItsRcp(pAggregate) {}
  int handleCallback(RMACResponseBaseV1* pResponse) override;

 private:
  RMAgRcp* pItsRcp;
};

class QZ_RMFG_EXPORT RMAgRegResponse : public RMACRegistrationResponseV1 {
 public:
  RMAgRegResponse(cu_error_t** ppError, mc_registration_id_t* pId) : ppItsError(ppError), pItsId(pId) {}
  int processResponse() override;

 private:
  cu_error_t** ppItsError;
  mc_registration_id_t* pItsId;
};

class QZ_RMFG_EXPORT RMAgUnregResponse : public RMACUnregEventResponseV1 {
 public:
  explicit RMAgUnregResponse(cu_error_t** ppError) : ppItsError(ppError) {}
  int processResponse() override;

 private:
  cu_error_t** ppItsError;
};

}  // namespace RMF_NS
