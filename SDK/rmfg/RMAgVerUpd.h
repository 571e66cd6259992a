// RMAgVerUpd: the update object of aggregate resource classes. Besides the
// replication of configuration updates (RMVerUpdGbl) it carries aggregate
// commands (CmdMsg) to every member as data of the send-message protocol
// with request code 64: each member runs the command on the constituents
// it owns, and the members' failures come back to the sender as one error.
// It also tells its classes of members leaving and joining the group. On a
// node of an "IW" cluster (no group) a command runs on this node alone.
//
// applyMessage, commitMessage, abortMessage and membershipChanged run on
// the group services dispatch thread; while a local constituent is brought
// online, offline or reset that thread waits for the resource manager's
// opComplete. The operations it waits for run on the aggregate scheduler
// (RMAgSchedule), never behind a "CleanupNodes" of the control point's
// scheduler that itself waits for a group protocol.
#pragma once

#include <cstdint>

#include "RMAgCmdMsg.h"
#include "RMAgRccp.h"
#include "RMVerUpdGbl.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

// Request code of aggregate commands.
constexpr uint32_t RMAG_CMD_REQCODE = 64;

class QZ_RMFG_EXPORT RMAgVerUpd : public RMVerUpdGbl, public RMAgGroup {
 public:
  RMAgVerUpd(RMVuObject* pObjects, uint32_t numObjects, RMRmcpGbl* pRmcp, const char* pClusterName,
             RMController* pController, const char* pProviderName, uint32_t peerCount, const char* pSubName);
#if RMF_VERSION >= 2
  RMAgVerUpd(RMVuObject* pObjects, uint32_t numObjects, RMRmcpGbl* pRmcp, const char* pClusterName,
             RMController* pController, const char* pProviderName, uint32_t peerCount, const char* pSubName,
             uint32_t flags);
  RMAgVerUpd(RMVuObject* pObjects, uint32_t numObjects, RMRmcpGbl* pRmcp, const char* pClusterName,
             RMController* pController, const char* pProviderName, uint32_t peerCount, const char* pSubName,
             uint32_t flags, RMSelectJoinCfg_t pSelector, uint32_t joinDelay);
#endif
  ~RMAgVerUpd() override;

  // Send a command and wait for its end; *ppError (null: done on every
  // member) is the caller's. One target, no supporters (exceptions pass).
  void sendCmd(uint32_t op, const qz_resource_handle_t* pTarget, cu_error_t** ppError);
  // One target with supporters (null entries left out); failures become
  // the returned error.
  void sendCmd(uint32_t op, const qz_resource_handle_t* pTarget, uint32_t count, qz_value_t* pSupporters,
               cu_error_t** ppError);
  // Several targets; counts[i] supporters belong to target i (counts null:
  // no supporters); null supporters are left out and not counted.
  void sendCmd(uint32_t op, uint32_t numTargets, qz_value_t* pTargets, qz_value_t* pCounts, qz_value_t* pSupporters,
               cu_error_t** ppError);

  int applyMessage(int phase, uint32_t reqCode, int sender, void* pData, uint32_t length) override;
  void commitMessage(uint32_t reqCode, int sender, void* pData, uint32_t length) override;
  void abortMessage(uint32_t reqCode, int sender, void* pData, uint32_t length) override;
  void membershipChanged(int* pJoined, uint32_t numJoined, int* pLeft, uint32_t numLeft) override;

  // RMAgGroup.
  uint32_t agIsMember(uint32_t nodeNumber) override { return isMember(nodeNumber); }
  bool agIsInHostMembership(int nodeNumber) override { return isInHostMembership(nodeNumber); }
  uint64_t agGroupLeaderNodeId() override { return getGroupLeaderNodeId(); }
  void agSendCmd(uint32_t op, uint32_t numTargets, qz_value_t* pTargets, qz_value_t* pCounts,
                 qz_value_t* pSupporters, uint32_t numSupporters, cu_error_t** ppError) override;

  // Collision retries of one command before it fails.
  static constexpr uint32_t kMaxSendRetries = 50;
  // Phases an "IW" node runs for one command at most.
  static constexpr int kMaxLocalPhases = 16;

 private:
  RMRccp* findRccp(qz_resource_handle_t* pHandle, cu_error_t** ppError);
  void sendBuilt(CmdMsg* pCmd, uint32_t length, cu_error_t** ppError);
  void runLocally(CmdMsg* pCmd, uint32_t length, cu_error_t** ppError);
  friend struct RMAgApply;
};

}  // namespace RMF_NS
