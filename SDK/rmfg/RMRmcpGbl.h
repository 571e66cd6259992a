// RMRmcpGbl and RMDaemonGbl: the control point and the daemon of a resource
// manager that runs on every node of a peer domain. The control point adds
// to the framework's the group services controller, the resource manager's
// own session, the peer node table, an on-demand scheduler, listeners of
// the connection to the monitoring daemon and node lookups; the daemon
// adds the peer nodes and update groups to the long status report.
//
// Connection listeners are read without a lock by the connection-change
// stub: register them before connectSubsystems starts the RM API session.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/RMDaemon.h"
#include "RMNodeTable.h"
#include "control/RMRmcp.h"
#include "RMSession.h"
#include "trace/RMTrace.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMController;
class RMSchedule;
class RMVerUpd;

// A listener of the connection between the resource manager and the
// monitoring daemon.
class QZ_RMFG_EXPORT RMConnectionNotify {
 public:
  virtual void rmcConnected() = 0;
  virtual void rmcDisconnected() = 0;
  virtual ~RMConnectionNotify() = default;
};

// What the control point reads of a peer-domain update group: its status
// lines and its quorum coordination. The update groups implement it beside
// their update object.
class QZ_RMFG_EXPORT RMUpdateGroupFace {
 public:
  virtual ~RMUpdateGroupFace() = default;
  virtual const char* getGroupName() = 0;
  virtual int getMemberCount() = 0;
  virtual int getQuorumMemberCount() = 0;
  virtual int getProposedNodeCount() = 0;
  virtual int getProposedMemberCount() = 0;
  virtual uint64_t getGroupLeaderNodeId() = 0;
  virtual int getGroupLeaderNodeNum() = 0;
  virtual void quorumSetCoordination(RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput) = 0;
};

struct RMRmcpGblData {
  kelvo_rmf::RMSession* pItsRMSession;
  RMController* pItsGSController;
  RMNodeTable* pItsNodeTable;
  RMSchedule* pItsScheduler;
  RMConnectionNotify** pItsConnNotifyList;
  uint32_t itsNumConnNotify;
  uint32_t itsMaxConnNotify;
};

class QZ_RMFG_EXPORT RMRmcpGbl : public RMRmcp {
 public:
  // The arguments go to RMRmcp unchanged.
  RMRmcpGbl(const char* pRMName, int version, RMClassList* pClassList, uint32_t numClasses, uint32_t flags);
  // Not virtual (as RMRmcp): delete through the most derived type.
  ~RMRmcpGbl();

  // Creates the controller, the session (retried while the start answers 2
  // or 4, 20 attempts 5 s apart), the node table, then starts the RM API
  // session. A failure leaves no subsystem behind and passes on; a failed
  // controller ends the process (exit code 255, no restart).
  void connectSubsystems(RMDaemon* pDaemon, int numCallbackThreads);

  kelvo_rmf::RMSession* getRMSession() { return pItsData->pItsRMSession; }
  RMController* getController() { return pItsData->pItsGSController; }
  RMNodeTable* getNodeTable() { return pItsData->pItsNodeTable; }

  void startScheduler();
  RMSchedule* getScheduler();
  void stopScheduler();

  void regConnectionChanges(RMConnectionNotify* pNotify);
  void unregConnectionChanges(RMConnectionNotify* pNotify);
  // Reconnects or disconnects the session, then tells the listeners. A
  // session that cannot be restarted stays disconnected (the failure is
  // recorded, not passed on to the RM API's thread).
  void connChangedReq(rm_conn_changed_t state);

  // The resource manager's hook; empty here.
  void connectionChanged(rm_conn_changed_t state) override;
  RMRccp* createRCCP(const char* pClassName, cu_error_t** ppError) override;
  void bindRCCP(RMBindRCCPResponse* pResponse, rm_bind_RCCP_data_t* pData, uint32_t count) override;
  void unbindRCCP(RMUnbindRCCPResponse* pResponse, RMRccp** ppRccps, uint32_t count) override;
  void asyncError(rm_async_error_level_t level, int code, cu_error_t* pError) override;

  uint32_t getNumNodes();
  uint64_t lookupNodeId(int nodeNumber);
  int lookupNodeNumber(uint64_t nodeId);
  char* lookupNodeName(int nodeNumber);
  char* lookupNodeName(uint64_t nodeId);
  int lookupNodeNumberAtIndex(uint32_t index);
  uint64_t lookupNodeIdAtIndex(uint32_t index);
  char* lookupNodeNameAtIndex(uint32_t index);

 protected:
  // The steps of connectSubsystems, replaceable by tests.
  virtual RMController* makeController();
  virtual void startRMapi();

 private:
  RMRmcpGblData* pItsData;
  friend struct RMRmcpGblTestPeer;
};

// The ConnectionChanged slot that the constructor installs.
QZ_RMFG_EXPORT void stubConnectionChangedRmcpGbl(rm_object_handle_t hRmcp, rm_conn_changed_t state);
// The default class action of every class of the process: the quorum
// coordination actions go to the class's update group.
QZ_RMFG_EXPORT void defaultRMFGClassAction(RMRccp* pRccp, RMActionResponse* pResponse, int actionId,
                                           qz_structured_data_t* pInput);

// The process's RMRmcpGbl, or null.
QZ_RMFG_EXPORT extern RMRmcpGbl* pRMRmcpGbl;

class QZ_RMFG_EXPORT RMDaemonGbl : public RMDaemon {
 public:
  RMDaemonGbl(const char* pRMName, unsigned int traceSize, long workspaceAllowance, const char* pDefaultTrace,
              const char* pDefaultLongTrace, uint32_t useClusterPath);
  ~RMDaemonGbl();
  void getStatus() override;
  void outputGroupStatus();

 private:
  void* pItsData = nullptr;
};

// The peer-domain lines of the long status report, each handed to out.
QZ_RMFG_EXPORT void RMOutputGroupStatus(const std::function<void(const char*)>& out);

}  // namespace RMF_NS
