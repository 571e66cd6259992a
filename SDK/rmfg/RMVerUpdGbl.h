// RMVerUpdGbl: the peer-domain update group. It is the versioned update
// object of a set of replicated objects and, at the same time, a group
// services provider of the group that every instance of the same resource
// manager joins. Through the group it
//  - brings a joining node's configuration into line with the group's (the
//    join protocol: version negotiation, then the winner's whole
//    configuration in pieces);
//  - sends every pending update, or a derived class's data, to all members
//    (the send-message protocol: every member applies and votes, then all
//    commit or all abort, errors come back to the sender as one composite
//    error in the requester's locale);
//  - keeps members, leader and quorum (RMQuorum) and has removed nodes
//    cleaned up by the leader.
// On a node whose cluster name is "IW" it joins no group and works as a
// plain local RMVerUpd.
//
// Construction returns only once the node is a member (or raises);
// destruction leaves the group. The protocol handlers run on the group
// services dispatch threads, one notification of a group at a time (a
// per-group dispatch mutex serialises them); they never take the update
// object's mutex, which doUpdates, sendMessage and broadcastMessage hold for
// a whole protocol. Only one protocol started by a node runs at a time.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "GSProvider.h"
#include "RMActiveVersion.h"
#include "RMNodeCleanup.h"
#include "RMNodeTable.h"
#include "RMQuorum.h"
#include "RMRmcpGbl.h"
#include "update/RMVerUpd.h"
#include "RMvuMessages.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMController;
class RMVerUpdGbl;

// Construction flags.
constexpr uint32_t RMVU_GBL_ALWAYS_QUORUM = 1;  // quorum always granted, no sub-cluster quorum
constexpr uint32_t RMVU_GBL_NO_SUBCLUSTER = 2;  // no sub-cluster quorum

// Internal flags (itsInternalFlags); 2, 4, 8 and 16 are RMQuorum's.
constexpr uint32_t RMVU_OWN_CONTROLLER = 1;  // the controller is the control point's

enum SendMsgProtocolStates : uint32_t { SENDMSG_PROTO_STATE_BEGIN = 0, SENDMSG_PROTO_STATE_ERROR_ACCUM = 1 };

enum JoinProtocolStates : uint32_t {
  JOIN_PROTO_STATE_BEGIN = 0,
  JOIN_PROTO_STATE_VERSION_NEGOTIATION = 1,
  JOIN_PROTO_STATE_CONFIG_PROPAGATION = 2,
  JOIN_PROTO_STATE_ERROR_ACCUM = 3
};

// What a join configuration selector decides.
enum RMvuConfig : uint32_t { RMVU_CFG_PROPOSED = 0, RMVU_CFG_LOCAL = 1 };

// What a selector is told in a join protocol phase.
struct RMvuConfigInfo {
  uint32_t numMembers;       // current group members
  uint32_t localNodeNumber;
  uint64_t localNodeId;
  uint64_t localVersion;     // this node's committed version
  uint64_t proposedVersion;  // the group's proposal, 0 when none
};

// A resource manager's join configuration selector.
using RMSelectJoinCfg_t = RMvuConfig (*)(RMVerUpdGbl* pGroup, RMvuConfigInfo* pInfo);

// The data block of an update group.
struct RMVerGblData {
  RMController* pItsController;

  // This node in the group: its number and id, whether it is a member, and
  // whether the object works locally only (cluster "IW").
  int itsOwnNodeNumber;
  uint64_t itsOwnNodeId;
  bool bItsIsMember;
  bool bItsLocalOnly;
  uint32_t itsMsgLimit;  // provider message limit, 0 when unknown

  // Result of the protocol this node started (join, send, leave); the
  // flag is set by the starter and cleared on a dispatch thread.
  std::atomic<uint32_t> itsClientProtocolActive;
  ha_gs_notification_type_t itsClientNotification;
  ha_gs_summary_code_t itsClientSummaryCode;
  uint32_t itsClientRejection;
  cu_error_t* pItsClientError;

  // The message this node sends (not owned) and its pieces.
  const void* pItsSendMsgBlob;
  uint32_t itsSendMsgBlobLen;
  RMVuMsgBuffer itsSendMsg;

  // Members, leader and quorum; the node table as the clean-up reads it.
  RMQuorum* pItsQuorum;
  RMCleanupNodes* pItsCleanupNodes;
  uint64_t itsLocalVersion;  // committed configuration version of this node

  // The running protocol.
  cu_error_t* pItsProtoError;  // errors gathered so far
  uint32_t itsLocalRejection;  // this node failed in the running protocol
  SendMsgProtocolStates itsSendMsgProtocolState;
  JoinProtocolStates itsJoinProtocolState;
  kelvo_gscl::GSClientState itsStartingState;  // client state when the join protocol began
  RMvuGrpState itsProposedState;   // only version is used
  void* pItsJoinConfigBlob;        // from bldChanges, freed at the end of the join
  uint32_t itsJoinConfigBlobLen;
  RMVuMsgBuffer pItsProtoMsg;      // configuration pieces and this node's error message
  RMvuRecvArea itsRecv;            // reassembly of the message being received
  uint32_t itsApplyDone;           // this node voted approve on the received data
  int itsProposer;                 // node number of the running protocol's proposer
  std::vector<uint32_t> itsErrorProviders;  // whose error message went round in it

  // Construction options.
  uint32_t itsJoinDelay;  // microseconds
  RMSelectJoinCfg_t itsJoinCfgSelector;
  uint32_t itsInternalFlags;

  // One notification of the group at a time (recursive).
  pthread_mutex_t itsDispatchMutex;
};

class QZ_RMFG_EXPORT RMVerUpdGbl : public RMVerUpd,
                                   public kelvo_gscl_V1::GSProvider,
#if RMF_VERSION >= 3
                                   public RMNodeTableNotify,
#else
                                   public RMNodeTableNotify2,
#endif
                                   public RMUpdateGroupFace,
                                   public RMActiveVersionTarget {
 public:
  // Joins the group pProviderName as a provider (after the optional join
  // delay, retrying collisions every second) and returns once a member.
  // Raises RMOperError ("malloc", "join", "waitFor",
  // "RMController::subscribeHostMembership") and, when this node's own
  // failure rejected the join, CErrorException with every node's error.
  RMVerUpdGbl(RMVuObject* pObjects, uint32_t numObjects, RMRmcpGbl* pRmcp, const char* pClusterName,
              RMController* pController, const char* pProviderName, uint32_t peerCount, const char* pSubName,
              uint32_t flags = 0);
  // The same with a join configuration selector (may be null) and a join
  // delay in microseconds (raised to at least 1.5 s with a selector).
  RMVerUpdGbl(RMVuObject* pObjects, uint32_t numObjects, RMRmcpGbl* pRmcp, const char* pClusterName,
              RMController* pController, const char* pProviderName, uint32_t peerCount, const char* pSubName,
              uint32_t flags, RMSelectJoinCfg_t pSelector, uint32_t joinDelay);
  // Leaves the group (retrying collisions every second) and frees all.
  ~RMVerUpdGbl() override;
  RMVerUpdGbl(const RMVerUpdGbl&) = delete;
  RMVerUpdGbl& operator=(const RMVerUpdGbl&) = delete;

  // Sends the pending updates to every member and returns once committed
  // everywhere (then the pending buffer is cleared). Raises CErrorException
  // with the composite error of a rejection, RMInternalError 2645-069 when
  // the group has no quorum (the pending buffer stays in both cases).
  void doUpdates(char* pLocale) override;

  // Positive: quorum; 0: exactly half; negative: none. numMembers -1: the
  // current member count.
  virtual int evalQuorum(int numMembers);

  // Derived-class data (reqCode other than 1), called on every member.
  // applyMessage: in the phase that completed the data and, while it
  // returns non-zero (vote continue), again in each next phase with the
  // next phase number; 0 votes approve; an exception rejects the protocol.
  virtual int applyMessage(int phase, uint32_t reqCode, int sender, void* pData, uint32_t length);
  // On approval, with the whole data.
  virtual void commitMessage(uint32_t reqCode, int sender, void* pData, uint32_t length);
  // On rejection, with whatever was received; exceptions are ignored.
  virtual void abortMessage(uint32_t reqCode, int sender, void* pData, uint32_t length);

  // Notices of an approved protocol; nothing by default.
  virtual void groupLeaderChanged(int oldNum, uint64_t oldId, int newNum, uint64_t newId);
  virtual void membershipChanged(int* pJoined, uint32_t numJoined, int* pLeft, uint32_t numLeft);

  // Group services notifications.
  void nPhaseCb(const ha_gs_n_phase_notification_t* n) override;
  void approvedCb(const ha_gs_approved_notification_t* n) override;
  void rejectedCb(const ha_gs_rejected_notification_t* n) override;
  void announcementCb(const ha_gs_announcement_notification_t* n) override;
  void delayedErrorCb(const ha_gs_delayed_error_notification_t* n) override;

  // Node-table notices.
  void nodesAdded(uint64_t* pNodeIds, uint32_t count) override;
  void nodesRemoved(uint64_t* pNodeIds, uint32_t count) override;
  void nodesChanged(RMNodeTableChange* pChanges, uint32_t count) override;

  // Starts an n-phase provider-message protocol with the data (kept by the
  // caller until the protocol ends): 0 started, -1 busy or collision.
  // Other failures raise RMOperError "GSProvider::send_message".
  int sendMessage(uint32_t reqCode, const void* pData, uint32_t length, const char* pLocale);
  // The same as one one-phase message; data longer than one piece (the
  // provider message limit minus 40) is refused with RMOperError EMSGSIZE.
  int broadcastMessage(uint32_t reqCode, const void* pData, uint32_t length, const char* pLocale);
  // Blocks until the protocol this node started has ended.
  void waitForProtocolComplete();
  // -1 (and no error) while the protocol runs; else 0 with its outcome.
  // The error (or null) passes to the caller, once.
  int getProtocolResults(ha_gs_notification_type_t* pType, ha_gs_summary_code_t* pSummary,
                         uint32_t* pLocalRejection, cu_error_t** ppError);

  // 1 when the node number is a member of the group.
  uint32_t isMember(uint32_t nodeNumber);
  uint32_t getPeerCount();
  void setPeerCount(uint32_t count);
  uint32_t getCheckNodeDelStatus();
  void setCheckNodeDelStatus(uint32_t status);
  bool isInHostMembership(int nodeNumber);
  // The committed version this node holds.
  uint64_t getLocalVersion();
  // Removes what removed nodes left in the classes of the update object
  // (count 0: nodes no longer in the node table) and distributes it.
  void cleanupRemovedNodes(const uint64_t* pNodeIds, uint32_t count);

  // The data block (for derived classes and the protocol steps).
  RMVerGblData* getGblData() { return pItsData; }

  // RMUpdateGroupFace.
  const char* getGroupName() override;
  int getMemberCount() override;
  int getQuorumMemberCount() override;
  int getProposedNodeCount() override;
  int getProposedMemberCount() override;
  uint64_t getGroupLeaderNodeId() override;
  int getGroupLeaderNodeNum() override;
  void quorumSetCoordination(RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput) override;

  // RMActiveVersionTarget: the version goes to RMVerUpd.
  void setKELVOActiveVersion(uint32_t version) override;
  using RMVerUpd::getKELVOActiveVersion;
  using RMVerUpd::lock;
  using RMVerUpd::unlock;

 protected:
  // The protocol steps, on a dispatch thread (notification, native
  // message or null, current and proposed state values or null).
  void handleNPhaseJoin(const ha_gs_n_phase_notification_t* n, RMvuMsgHdr* pMsg, RMvuGrpState* pCur,
                        RMvuGrpState* pProposed);
  void handleJoinApproved(const ha_gs_approved_notification_t* n, RMvuMsgHdr* pMsg, RMvuGrpState* pCur,
                          RMvuGrpState* pProposed);
  void handleJoinRejected(const ha_gs_rejected_notification_t* n, RMvuMsgHdr* pMsg, RMvuGrpState* pCur,
                          RMvuGrpState* pProposed);
  void handleNPhaseSendMsg(const ha_gs_n_phase_notification_t* n, RMvuMsgHdr* pMsg, RMvuGrpState* pCur,
                           RMvuGrpState* pProposed);
  void handleSendMsgApproved(const ha_gs_approved_notification_t* n, RMvuMsgHdr* pMsg, RMvuGrpState* pCur,
                             RMvuGrpState* pProposed);
  void handleSendMsgRejected(const ha_gs_rejected_notification_t* n, RMvuMsgHdr* pMsg, RMvuGrpState* pCur,
                             RMvuGrpState* pProposed);

  // This node's identity and layout as a message writer.
  RMvuSender sender();

 private:
  class QuorumLink;
  friend class QuorumLink;
  friend struct RMVerUpdGblTestPeer;

  void RMVerUpdGblCommon(RMRmcpGbl* pRmcp, RMController* pController, uint32_t peerCount, uint32_t flags,
                         RMSelectJoinCfg_t pSelector, uint32_t joinDelay);
  void joinLoop();
  void leaveLoop();
  void releaseAll();
  void castVote(ha_gs_vote_value_t value, const RMvuGrpState* pState, const RMVuMsgBuffer* pMsg);
  void voteWithVersion(ha_gs_vote_value_t value, uint64_t version);
  void voteWithMessage(ha_gs_vote_value_t value, const RMVuMsgBuffer& msg);
  void joinErrorPath(const RMvuMsgHdr* pMsg);
  void sendErrorPath(const RMvuMsgHdr* pMsg);
  void errorRound(const RMvuMsgHdr* pMsg, bool initiatorOnly);
  void voteError(bool accumulating, uint32_t initiator, const char* locale, void (*enterAccum)(RMVerGblData&),
                 uint32_t failTrace);
  void applyReceived();
  void endRejected(const ha_gs_rejected_notification_t* n, bool client);
  void gatherError(const RMvuMsgHdr* pMsg, uint32_t msgLen);
  void resetRecv();
  int startMessage(uint32_t reqCode, const void* pData, uint32_t length, const char* pLocale, bool onePhase);

  RMVerGblData* pItsData;
  QuorumLink* pItsQuorumLink;
  RMQuorumNodes* pItsQuorumNodes;
};

// Records an n-phase notification in the framework trace.
QZ_RMFG_EXPORT void RMTraceGSNotification(const ha_gs_n_phase_notification_t* n);

}  // namespace RMF_NS
