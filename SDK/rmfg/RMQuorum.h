// RMQuorum: the update group's view of its members and leader, and its
// quorum in three modes: all nodes of the domain, the quorum nodes only
// (sub-cluster quorum), and either of those together with a proposed quorum
// set that must also have a majority.
//
// Members and the proposed set are bitmaps by node number (0 to 2047); a
// number outside that range is never a member and never in the set. The
// proposed set counts only its members (itsNumProposedMembers) against its
// size (itsProposedNodeCount). Membership changes come on a group services
// dispatch thread, node-table notices on the node table's thread, clean-ups
// on the scheduler's thread, quorum questions and the proposed-set actions
// on any thread: one mutex guards the view and the counters. The calls out
// to the group (notices, scheduling, clean-up) are made with it released,
// so a group may ask the bookkeeping again from them; the node table is
// read with it held.
//
// What the bookkeeping needs of the node table and of the update group is
// behind two narrow interfaces, RMQuorumNodes and RMQuorumGroup.
#pragma once

#include <bitset>
#include <cstdint>
#include <mutex>

#include "control/RMClasses.h"
#include "qz_rmfg_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMNodeTable;
struct RMNodeTableChange;

// 1 when the active version (version, release, modification and fix level
// one byte each from the top) supports sub-cluster quorum, else 0.
QZ_RMFG_EXPORT uint32_t isSubClusterQuorumSupported(uint32_t activeVersion);

// The node table as the quorum counts read it.
class QZ_RMFG_EXPORT RMQuorumNodes {
 public:
  virtual ~RMQuorumNodes() = default;
  virtual uint32_t getNumNodes() = 0;
  virtual uint32_t getNumQuorumNodes() = 0;
  virtual bool isQuorumNode(int nodeNumber) = 0;
  // 0 for a number the table does not hold.
  virtual uint64_t getNodeId(int nodeNumber) = 0;
  // -1 for an index past the end.
  virtual int getNodeNumberAtIndex(uint32_t index) = 0;
};

// RMQuorumNodes over the peer node table.
class QZ_RMFG_EXPORT RMNodeTableQuorumNodes : public RMQuorumNodes {
 public:
  explicit RMNodeTableQuorumNodes(RMNodeTable* pTable) : pItsTable(pTable) {}
  uint32_t getNumNodes() override;
  uint32_t getNumQuorumNodes() override;
  bool isQuorumNode(int nodeNumber) override;
  uint64_t getNodeId(int nodeNumber) override;
  int getNodeNumberAtIndex(uint32_t index) override;

 private:
  RMNodeTable* pItsTable;
};

// What the quorum bookkeeping asks of the update group that owns it.
class QZ_RMFG_EXPORT RMQuorumGroup {
 public:
  virtual ~RMQuorumGroup() = default;
  virtual uint32_t getActiveVersion() = 0;
  virtual uint64_t getOwnNodeId() = 0;
  virtual int getOwnNodeNumber() = 0;
  // The id of another node, from the control point.
  virtual uint64_t lookupNodeId(int nodeNumber) = 0;
  // The resource manager's name, for messages.
  virtual const char* getRMName() = 0;
  // Adds the operation "CleanupNodes" to the control point's scheduler,
  // to run after the given delay, calling RMQuorum::runScheduledCleanup.
  // Never blocks on the scheduler's thread. False when it was not added.
  virtual bool scheduleCleanup(uint32_t delayMicroseconds) = 0;
  // Removes what removed nodes left (count 0: nodes no longer in the
  // node table). False on failure; the caller retries.
  virtual bool cleanupRemovedNodes(const uint64_t* pNodeIds, uint32_t count) = 0;
  // Overridable notices; nothing by default.
  virtual void membershipChanged(const int* /*pJoined*/, uint32_t /*numJoined*/, const int* /*pLeft*/,
                                 uint32_t /*numLeft*/) {}
  virtual void groupLeaderChanged(int /*oldNum*/, uint64_t /*oldId*/, int /*newNum*/, uint64_t /*newId*/) {}
};

// Internal flags of the quorum bookkeeping.
enum : uint32_t {
  RMQ_ALWAYS_QUORUM = 0x2,    // quorum always granted
  RMQ_NO_SUBCLUSTER = 0x4,    // sub-cluster quorum and proposed sets off
  RMQ_SUBCLUSTER = 0x8,       // quorum counted over the quorum nodes
  RMQ_PROPOSED_SET = 0x10,    // a proposed quorum set is in force
};

// Class actions that check and end a proposed quorum set.
constexpr int RMQ_ACTION_CHECK_QUORUM_SET = 0x7FFFFFFE;
constexpr int RMQ_ACTION_END_QUORUM_SET = 0x7FFFFFFD;

// What an approved protocol changed of the group.
enum class RMQuorumChange { none, join, leave };

struct RMQuorumView {
  const int* pProviders = nullptr;  // node numbers, leader first
  uint32_t numProviders = 0;
  bool hasProviderList = false;
  RMQuorumChange change = RMQuorumChange::none;
  const int* pChanging = nullptr;  // joiners or leavers
  uint32_t numChanging = 0;
};

class QZ_RMFG_EXPORT RMQuorum {
 public:
  static constexpr uint32_t kMaxNodeNumber = 2047;
  // Scheduled clean-ups that fail are retried this many times, 100 ms
  // apart, before the bookkeeping waits for the next membership change.
  static constexpr uint32_t kMaxCleanupRetries = 50;
  static constexpr uint32_t kCleanupRetryMicroseconds = 100000;

  // Sets sub-cluster quorum when the domain has fewer quorum nodes than
  // nodes and the active version supports it.
  RMQuorum(RMQuorumGroup* pGroup, RMQuorumNodes* pNodes, uint32_t internalFlags);
  RMQuorum(const RMQuorum&) = delete;
  RMQuorum& operator=(const RMQuorum&) = delete;

  // Positive: more than half; 0: exactly half; negative: less than half.
  // numMembers -1: the current member count.
  int evalQuorum(int numMembers = -1) const;

  int getGroupLeaderNodeNum() const;
  uint64_t getGroupLeaderNodeId() const;
  uint32_t getMemberCount() const;
  // Quorum members under sub-cluster quorum, otherwise all members.
  uint32_t getQuorumMemberCount() const;
  // 0 unless a proposed quorum set is in force.
  uint32_t getProposedMemberCount() const;
  uint32_t getProposedNodeCount() const;
  uint32_t isMember(uint32_t nodeNumber) const;
  bool isProposed(uint32_t nodeNumber) const;
  uint32_t getPeerCount() const;
  void setPeerCount(uint32_t count);
  uint32_t getCheckNodeDelStatus() const;
  void setCheckNodeDelStatus(uint32_t status);
  uint32_t getInternalFlags() const;
  uint32_t getNumQuorumMembers() const;
  // Clears the view and the clean-up status before a join attempt.
  void reset();

  // Recounts the quorum bookkeeping from the node table.
  void initQuorumSet();

  // A joiner's count before it has a view: under sub-cluster quorum, with
  // no quorum member counted yet, the quorum nodes among the providers.
  void countQuorumProviders(const int* pNodes, uint32_t count);

  // The view after an approved protocol: members and leader, joiners and
  // leavers counted, the clean-up scheduled on the leader with quorum,
  // and the notices to the group.
  void approved(const RMQuorumView& view);

  // Node-table notices.
  void nodesAdded(const uint64_t* pNodeIds, uint32_t count);
  void nodesRemoved(const uint64_t* pNodeIds, uint32_t count);
  void nodesChanged(const RMNodeTableChange* pChanges, uint32_t count);

  // Answers the class actions that check (0x7FFFFFFE) and end
  // (0x7FFFFFFD) a proposed quorum set on the response, then completes it.
  void quorumSetCoordination(RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput);
  // The same decision: 0, or -1 with a new error in *ppError.
  int checkQuorumSet(int actionId, const qz_structured_data_t* pInput, cu_error_t** ppError);

  // The scheduled "CleanupNodes" operation (on the scheduler's thread).
  void runScheduledCleanup();

 private:
  using Guard = std::lock_guard<std::mutex>;
  // The operations below run with itsMutex held.
  int evalLocked(int numMembers) const;
  void initLocked();
  void viewLocked(const RMQuorumView& view, uint64_t leaderId);
  bool isLeaderWithQuorum() const;
  void countJoiners(const int* pNodes, uint32_t count);
  void countLeavers(const int* pNodes, uint32_t count);
  // True when the clean-up is to be scheduled now (status set to 1).
  bool cleanupDue();
  // Schedules a due clean-up with the mutex released; a refusal resets the status.
  void scheduleDue(uint32_t delayMicroseconds);

  RMQuorumGroup* pItsGroup;
  RMQuorumNodes* pItsNodes;
  mutable std::mutex itsMutex;

  // Group view.
  uint32_t itsPeerCount = 0;
  uint32_t itsNumMembers = 0;
  std::bitset<kMaxNodeNumber + 1> itsMembers;
  int itsGroupLeaderNodeNum = -1;
  uint64_t itsGroupLeaderNodeId = 0;

  // Quorum bookkeeping.
  uint32_t itsInternalFlags;
  uint32_t itsNumQuorumMembers = 0;
  std::bitset<kMaxNodeNumber + 1> itsProposedSet;
  uint32_t itsNumProposedMembers = 0;
  uint32_t itsProposedNodeCount = 0;

  // Clean-up: 0 none pending, 1 scheduled, 2 done while leading with quorum.
  uint32_t itsCheckNodeDelStatus = 0;
  uint32_t itsCleanupRetries = 0;
};

}  // namespace RMF_NS
