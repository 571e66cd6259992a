// Quorum counting, the group view, node-table notices, the proposed
// quorum set check and the scheduling of the removed-node clean-up.
#include "RMQuorum.h"

#include <vector>

#include "errors/RMErrors.h"
#include "RMNodeTable.h"

namespace RMF_NS {

namespace {

int sign(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

bool inRange(int64_t nodeNumber) { return nodeNumber >= 0 && nodeNumber <= int64_t(RMQuorum::kMaxNodeNumber); }

constexpr int kErrQuorumSet = 0x1802C;       // 2645-070
constexpr uint32_t kMsgQuorumSet = 71;       // catalog number of 2645-070

}  // namespace

uint32_t isSubClusterQuorumSupported(uint32_t activeVersion) {
  const uint32_t version = activeVersion >> 24;
  const uint32_t release = (activeVersion >> 16) & 0xFF;
  const uint32_t modification = (activeVersion >> 8) & 0xFF;
  if (version != 2) return version > 2 ? 1 : 0;
  switch (release) {
    case 0:
    case 1:
    case 2:
      return 0;
    case 3:
      return modification >= 12 ? 1 : 0;
    case 4:
      return modification >= 8 ? 1 : 0;
    default:
      return 1;
  }
}

uint32_t RMNodeTableQuorumNodes::getNumNodes() { return pItsTable->getNumNodes(); }
uint32_t RMNodeTableQuorumNodes::getNumQuorumNodes() { return pItsTable->getNumQuorumNodes(); }
bool RMNodeTableQuorumNodes::isQuorumNode(int nodeNumber) { return pItsTable->isQuorumNode(nodeNumber); }
uint64_t RMNodeTableQuorumNodes::getNodeId(int nodeNumber) { return pItsTable->getNodeId(nodeNumber); }
int RMNodeTableQuorumNodes::getNodeNumberAtIndex(uint32_t index) { return pItsTable->getNodeNumberAtIndex(index); }

RMQuorum::RMQuorum(RMQuorumGroup* pGroup, RMQuorumNodes* pNodes, uint32_t internalFlags)
    : pItsGroup(pGroup), pItsNodes(pNodes), itsInternalFlags(internalFlags & ~(RMQ_SUBCLUSTER | RMQ_PROPOSED_SET)) {
  itsPeerCount = pItsNodes->getNumNodes();
  if (!(itsInternalFlags & RMQ_NO_SUBCLUSTER) && pItsNodes->getNumQuorumNodes() < itsPeerCount &&
      isSubClusterQuorumSupported(pItsGroup->getActiveVersion()))
    itsInternalFlags |= RMQ_SUBCLUSTER;
}

void RMQuorum::reset() {
  Guard g(itsMutex);
  itsNumMembers = 0;
  itsMembers.reset();
  itsGroupLeaderNodeNum = -1;
  itsGroupLeaderNodeId = 0;
  itsNumQuorumMembers = 0;
  itsCheckNodeDelStatus = 0;
  itsCleanupRetries = 0;
}

int RMQuorum::evalQuorum(int numMembers) const {
  Guard g(itsMutex);
  return evalLocked(numMembers);
}

int RMQuorum::evalLocked(int numMembers) const {
  if (itsInternalFlags & RMQ_ALWAYS_QUORUM) return 1;
  int q;
  if (itsInternalFlags & RMQ_SUBCLUSTER) {
    q = sign(2 * int64_t(itsNumQuorumMembers) - int64_t(pItsNodes->getNumQuorumNodes()));
  } else {
    const int64_t n = numMembers == -1 ? int64_t(itsNumMembers) : int64_t(numMembers);
    q = sign(2 * n - int64_t(itsPeerCount));
  }
  if (!(itsInternalFlags & RMQ_PROPOSED_SET)) return q;
  const int p = sign(2 * int64_t(itsNumProposedMembers) - int64_t(itsProposedNodeCount));
  if (q < 0 || p < 0) return -1;
  return (q == 1 && p == 1) ? 1 : 0;
}

int RMQuorum::getGroupLeaderNodeNum() const {
  Guard g(itsMutex);
  return itsGroupLeaderNodeNum;
}
uint64_t RMQuorum::getGroupLeaderNodeId() const {
  Guard g(itsMutex);
  return itsGroupLeaderNodeId;
}
uint32_t RMQuorum::getMemberCount() const {
  Guard g(itsMutex);
  return itsNumMembers;
}
uint32_t RMQuorum::getPeerCount() const {
  Guard g(itsMutex);
  return itsPeerCount;
}
void RMQuorum::setPeerCount(uint32_t count) {
  Guard g(itsMutex);
  itsPeerCount = count;
}
uint32_t RMQuorum::getCheckNodeDelStatus() const {
  Guard g(itsMutex);
  return itsCheckNodeDelStatus;
}
void RMQuorum::setCheckNodeDelStatus(uint32_t status) {
  Guard g(itsMutex);
  itsCheckNodeDelStatus = status;
}
uint32_t RMQuorum::getInternalFlags() const {
  Guard g(itsMutex);
  return itsInternalFlags;
}
uint32_t RMQuorum::getNumQuorumMembers() const {
  Guard g(itsMutex);
  return itsNumQuorumMembers;
}

uint32_t RMQuorum::getQuorumMemberCount() const {
  Guard g(itsMutex);
  return (itsInternalFlags & RMQ_SUBCLUSTER) ? itsNumQuorumMembers : itsNumMembers;
}

uint32_t RMQuorum::getProposedMemberCount() const {
  Guard g(itsMutex);
  return (itsInternalFlags & RMQ_PROPOSED_SET) ? itsNumProposedMembers : 0;
}

uint32_t RMQuorum::getProposedNodeCount() const {
  Guard g(itsMutex);
  return (itsInternalFlags & RMQ_PROPOSED_SET) ? itsProposedNodeCount : 0;
}

uint32_t RMQuorum::isMember(uint32_t nodeNumber) const {
  Guard g(itsMutex);
  return (nodeNumber <= kMaxNodeNumber && itsMembers.test(nodeNumber)) ? 1 : 0;
}

bool RMQuorum::isProposed(uint32_t nodeNumber) const {
  Guard g(itsMutex);
  return nodeNumber <= kMaxNodeNumber && itsProposedSet.test(nodeNumber);
}

void RMQuorum::initQuorumSet() {
  Guard g(itsMutex);
  initLocked();
}

void RMQuorum::initLocked() {
  if ((itsInternalFlags & RMQ_NO_SUBCLUSTER) || !isSubClusterQuorumSupported(pItsGroup->getActiveVersion())) {
    itsInternalFlags &= ~(RMQ_SUBCLUSTER | RMQ_PROPOSED_SET);
    return;
  }
  itsNumQuorumMembers = 0;
  // The proposed set stays a set of node numbers; the recount keeps the
  // numbers the table still holds and counts only those that are members,
  // as the check and the join and leave bookkeeping do.
  itsNumProposedMembers = 0;
  itsProposedNodeCount = 0;
  std::bitset<kMaxNodeNumber + 1> known;
  const uint32_t n = pItsNodes->getNumNodes();
  for (uint32_t i = 0; i < n; ++i) {
    const int num = pItsNodes->getNodeNumberAtIndex(i);
    if (!inRange(num) || known.test(size_t(num))) continue;
    known.set(size_t(num));
    const bool member = itsMembers.test(size_t(num));
    if (member && pItsNodes->isQuorumNode(num)) ++itsNumQuorumMembers;
    if (itsProposedSet.test(size_t(num))) {
      ++itsProposedNodeCount;
      if (member) ++itsNumProposedMembers;
    }
  }
  itsProposedSet &= known;
  if (pItsNodes->getNumQuorumNodes() < itsPeerCount) itsInternalFlags |= RMQ_SUBCLUSTER;
}

void RMQuorum::countJoiners(const int* pNodes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int num = pNodes[i];
    if (!inRange(num) || itsMembers.test(size_t(num))) continue;
    if ((itsInternalFlags & RMQ_SUBCLUSTER) && pItsNodes->isQuorumNode(num) &&
        itsNumQuorumMembers < pItsNodes->getNumQuorumNodes())
      ++itsNumQuorumMembers;
    if ((itsInternalFlags & RMQ_PROPOSED_SET) && itsProposedSet.test(size_t(num)) &&
        itsNumProposedMembers < itsProposedNodeCount)
      ++itsNumProposedMembers;
    itsMembers.set(size_t(num));
  }
}

void RMQuorum::countLeavers(const int* pNodes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int num = pNodes[i];
    if (!inRange(num) || !itsMembers.test(size_t(num))) continue;
    if ((itsInternalFlags & RMQ_SUBCLUSTER) && pItsNodes->isQuorumNode(num) && itsNumQuorumMembers > 0)
      --itsNumQuorumMembers;
    if ((itsInternalFlags & RMQ_PROPOSED_SET) && itsProposedSet.test(size_t(num)) && itsNumProposedMembers > 0)
      --itsNumProposedMembers;
    itsMembers.reset(size_t(num));
  }
}

void RMQuorum::countQuorumProviders(const int* pNodes, uint32_t count) {
  Guard g(itsMutex);
  if (!(itsInternalFlags & RMQ_SUBCLUSTER) || itsNumQuorumMembers != 0 || pNodes == nullptr) return;
  for (uint32_t i = 0; i < count; ++i)
    if (inRange(pNodes[i]) && pItsNodes->isQuorumNode(pNodes[i])) ++itsNumQuorumMembers;
}

bool RMQuorum::isLeaderWithQuorum() const {
  return evalLocked(-1) > 0 && itsGroupLeaderNodeId != 0 && itsGroupLeaderNodeId == pItsGroup->getOwnNodeId();
}

bool RMQuorum::cleanupDue() {
  if (evalLocked(-1) <= 0) {
    itsCheckNodeDelStatus = 0;
    return false;
  }
  if (itsCheckNodeDelStatus != 0 || !isLeaderWithQuorum()) return false;
  itsCheckNodeDelStatus = 1;
  itsCleanupRetries = 0;
  return true;
}

void RMQuorum::scheduleDue(uint32_t delayMicroseconds) {
  if (pItsGroup->scheduleCleanup(delayMicroseconds)) return;
  Guard g(itsMutex);
  if (itsCheckNodeDelStatus == 1) itsCheckNodeDelStatus = 0;
  itsCleanupRetries = 0;
}

void RMQuorum::approved(const RMQuorumView& view) {
  // The leader's id may come from the control point: looked up before the lock.
  uint64_t leaderId = 0;
  if (view.hasProviderList && view.numProviders > 0) {
    const int leader = view.pProviders[0];
    leaderId = leader == pItsGroup->getOwnNodeNumber() ? pItsGroup->getOwnNodeId() : pItsGroup->lookupNodeId(leader);
  }
  int oldLeaderNum, newLeaderNum;
  uint64_t oldLeaderId, newLeaderId;
  bool schedule = false;
  {
    Guard g(itsMutex);
    oldLeaderNum = itsGroupLeaderNodeNum;
    oldLeaderId = itsGroupLeaderNodeId;
    viewLocked(view, leaderId);
    if (view.change == RMQuorumChange::join) countJoiners(view.pChanging, view.numChanging);
    else if (view.change == RMQuorumChange::leave) countLeavers(view.pChanging, view.numChanging);
    if (view.change != RMQuorumChange::none) schedule = cleanupDue();
    newLeaderNum = itsGroupLeaderNodeNum;
    newLeaderId = itsGroupLeaderNodeId;
  }
  if (view.change == RMQuorumChange::join)
    pItsGroup->membershipChanged(view.pChanging, view.numChanging, nullptr, 0);
  else if (view.change == RMQuorumChange::leave)
    pItsGroup->membershipChanged(nullptr, 0, view.pChanging, view.numChanging);
  if (schedule) scheduleDue(0);
  if (newLeaderId != oldLeaderId) pItsGroup->groupLeaderChanged(oldLeaderNum, oldLeaderId, newLeaderNum, newLeaderId);
}

void RMQuorum::viewLocked(const RMQuorumView& view, uint64_t leaderId) {
  if (view.hasProviderList) {
    if (itsNumMembers == 0) {
      itsMembers.reset();
      for (uint32_t i = 0; i < view.numProviders; ++i)
        if (inRange(view.pProviders[i])) itsMembers.set(size_t(view.pProviders[i]));
      initLocked();
    }
    itsNumMembers = view.numProviders;
    if (view.numProviders > 0) {
      const int leader = view.pProviders[0];
      if (leader != itsGroupLeaderNodeNum || itsGroupLeaderNodeId == 0) {
        itsGroupLeaderNodeNum = leader;
        itsGroupLeaderNodeId = leaderId;
      }
    }
  } else {
    itsGroupLeaderNodeNum = -1;
    itsGroupLeaderNodeId = 0;
    itsNumMembers = 0;
    itsMembers.reset();
  }
}

void RMQuorum::nodesAdded(const uint64_t*, uint32_t) {
  Guard g(itsMutex);
  itsPeerCount = pItsNodes->getNumNodes();
  if (!(itsInternalFlags & RMQ_SUBCLUSTER) && pItsNodes->getNumQuorumNodes() < pItsNodes->getNumNodes() &&
      isSubClusterQuorumSupported(pItsGroup->getActiveVersion()))
    initLocked();
}

void RMQuorum::nodesRemoved(const uint64_t* pNodeIds, uint32_t count) {
  bool leading;
  {
    Guard g(itsMutex);
    itsPeerCount = pItsNodes->getNumNodes();
    if ((itsInternalFlags & RMQ_SUBCLUSTER) && pItsNodes->getNumQuorumNodes() >= itsPeerCount)
      itsInternalFlags &= ~RMQ_SUBCLUSTER;
    leading = count > 0 && isLeaderWithQuorum();
  }
  // The ids are given: the decision does not rest on the table's contents.
  if (leading) pItsGroup->cleanupRemovedNodes(pNodeIds, count);
}

void RMQuorum::nodesChanged(const RMNodeTableChange* pChanges, uint32_t count) {
  Guard g(itsMutex);
  if (itsInternalFlags & RMQ_NO_SUBCLUSTER) return;
  bool recount = false, drop = false;
  for (uint32_t i = 0; i < count; ++i) {
    recount |= (pChanges[i].whatChanged & RMNT_QUORUM_REPORTED) != 0;
    drop |= (pChanges[i].whatChanged & RMNT_STALE) != 0;
  }
  if (recount) initLocked();
  if (drop) itsInternalFlags &= ~RMQ_PROPOSED_SET;
}

int RMQuorum::checkQuorumSet(int actionId, const qz_structured_data_t* pInput, cu_error_t** ppError) {
  Guard g(itsMutex);
  if (actionId == RMQ_ACTION_END_QUORUM_SET) {
    itsInternalFlags &= ~RMQ_PROPOSED_SET;
    return 0;
  }
  if (actionId != RMQ_ACTION_CHECK_QUORUM_SET) {
    kelvo_rmf::RMPkgCommonError(RM_E_ACTION_NOT_SUPPORTED, nullptr, ppError);
    return -1;
  }
  if (!isSubClusterQuorumSupported(pItsGroup->getActiveVersion())) {
    kelvo_rmf::RMPkgCommonError(RM_E_SERVICE_NOT_AVAILABLE, nullptr, ppError);
    return -1;
  }
  if (pInput == nullptr || pInput->element_count != 2 || pInput->elements[0].data_type != QZ_UINT32_ARRAY ||
      pInput->elements[1].data_type != QZ_UINT32_ARRAY || pInput->elements[0].value.ptr_array == nullptr ||
      pInput->elements[1].value.ptr_array == nullptr) {
    kelvo_rmf::RMPkgCommonError(RM_E_INVALID_DATA, nullptr, ppError);
    return -1;
  }
  if (itsInternalFlags & RMQ_NO_SUBCLUSTER) return 0;

  // The start set, by node number.
  itsProposedSet.reset();
  if (itsInternalFlags & RMQ_SUBCLUSTER) {
    itsProposedNodeCount = 0;
    itsNumProposedMembers = 0;
    for (uint32_t i = 0; i < itsPeerCount; ++i) {
      const int num = pItsNodes->getNodeNumberAtIndex(i);
      if (!inRange(num) || itsProposedSet.test(size_t(num)) || !pItsNodes->isQuorumNode(num)) continue;
      itsProposedSet.set(size_t(num));
      ++itsProposedNodeCount;
      if (itsMembers.test(size_t(num))) ++itsNumProposedMembers;
    }
  } else {
    for (uint32_t i = 0; i < itsPeerCount; ++i) {
      const int num = pItsNodes->getNodeNumberAtIndex(i);
      if (inRange(num)) itsProposedSet.set(size_t(num));
    }
    itsProposedNodeCount = itsPeerCount;
    itsNumProposedMembers = itsNumMembers;
  }

  const qz_array_t* add = pInput->elements[0].value.ptr_array;
  const qz_array_t* remove = pInput->elements[1].value.ptr_array;
  for (uint32_t i = 0; i < add->element_count; ++i) {
    const uint32_t num = add->elements[i].val_uint32;
    if (num > kMaxNodeNumber || pItsNodes->getNodeId(int(num)) == 0 || itsProposedSet.test(num)) continue;
    itsProposedSet.set(num);
    ++itsProposedNodeCount;
    if (itsMembers.test(num)) ++itsNumProposedMembers;
  }
  for (uint32_t i = 0; i < remove->element_count; ++i) {
    const uint32_t num = remove->elements[i].val_uint32;
    if (num > kMaxNodeNumber || pItsNodes->getNodeId(int(num)) == 0 || !itsProposedSet.test(num)) continue;
    itsProposedSet.reset(num);
    if (itsProposedNodeCount > 0) --itsProposedNodeCount;
    if (itsMembers.test(num) && itsNumProposedMembers > 0) --itsNumProposedMembers;
  }

  itsInternalFlags |= RMQ_PROPOSED_SET;
  if (evalLocked(-1) == 1) return 0;
  itsInternalFlags &= ~RMQ_PROPOSED_SET;
  const bool sub = (itsInternalFlags & RMQ_SUBCLUSTER) != 0;
  const int currentMembers = int(sub ? itsNumQuorumMembers : itsNumMembers);
  const int currentNodes = int(sub ? pItsNodes->getNumQuorumNodes() : itsPeerCount);
  const char* name = pItsGroup->getRMName();
  kelvo_rmf::RMPkgError(kErrQuorumSet, kMsgQuorumSet, nullptr, "RMVerUpdGbl::quorumSetCoordination", __LINE__,
                        __FILE__, ppError, name != nullptr ? name : "", int(itsPeerCount), currentMembers,
                        currentNodes, int(itsNumProposedMembers), int(itsProposedNodeCount));
  return -1;
}

void RMQuorum::quorumSetCoordination(RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput) {
  cu_error_t* err = nullptr;
  if (checkQuorumSet(actionId, pInput, &err) != 0) {
    pResponse->actionErrorResponse(actionId, err);
    if (err != nullptr) cu_rel_error_1(err);
  } else {
    qz_structured_data_t empty{};
    pResponse->actionResponse(actionId, &empty);
  }
  pResponse->responseComplete();
}

void RMQuorum::runScheduledCleanup() {
  {
    Guard g(itsMutex);
    if (evalLocked(-1) <= 0) {
      if (itsCheckNodeDelStatus != 2) itsCheckNodeDelStatus = 0;
      return;
    }
    if (itsCheckNodeDelStatus == 2 || !isLeaderWithQuorum()) return;
  }
  const bool done = pItsGroup->cleanupRemovedNodes(nullptr, 0);
  bool retry = false;
  {
    Guard g(itsMutex);
    if (done) {
      itsCheckNodeDelStatus = 2;
      itsCleanupRetries = 0;
      return;
    }
    retry = ++itsCleanupRetries <= kMaxCleanupRetries;
    if (!retry) {
      // Given up for now: the next membership change with quorum schedules it again.
      itsCheckNodeDelStatus = 0;
      itsCleanupRetries = 0;
      return;
    }
  }
  if (pItsGroup->scheduleCleanup(kCleanupRetryMicroseconds)) return;
  Guard g(itsMutex);
  itsCheckNodeDelStatus = 0;
  itsCleanupRetries = 0;
}

}  // namespace RMF_NS
