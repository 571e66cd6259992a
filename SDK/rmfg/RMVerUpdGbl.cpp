// RMVerUpdGbl: construction (joining the group), the dispatch of the group
// services notifications, the wait for one's own protocol, the quorum and
// node-table wiring, and destruction (leaving the group).
#include "RMVerUpdGbl.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "RMController.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "RMFGTrace.h"
#include "runtime/RMSchedule.h"
#include "runtime/RMTime.h"
#include "RMVuInternal.h"
#include "os_platform.h"
#include "qz_cu_ext.h"

namespace RMF_NS {

using kelvo_gscl::GS_IAM_IDLE;
using kelvo_gscl::GS_IAM_JOINED;

// What the quorum bookkeeping asks of its update group.
class RMVerUpdGbl::QuorumLink : public RMQuorumGroup {
 public:
  explicit QuorumLink(RMVerUpdGbl* g) : pItsGroup(g) {}
  // The qualified call goes straight to the base class and bypasses an override in a derived
  // class.
  uint32_t getActiveVersion() override { return pItsGroup->RMVerUpd::getKELVOActiveVersion(); }
  uint64_t getOwnNodeId() override { return pItsGroup->pItsData->itsOwnNodeId; }
  int getOwnNodeNumber() override { return pItsGroup->pItsData->itsOwnNodeNumber; }
  uint64_t lookupNodeId(int nodeNumber) override { return rmvu::lookupId(pItsGroup, nodeNumber); }
  const char* getRMName() override {
    RMRmcp* r = pItsGroup->getRmcp();
    const char* n = r != nullptr ? r->getResourceManagerName() : nullptr;
    // The quorum code gets an empty string instead of null when there is no control point or it
    // has no name.
    return n != nullptr ? n : "";
  }
  // Reports a failure as false instead of throwing, so an exception from the scheduler does not
  // reach the quorum bookkeeping. A control point that is not an RMRmcpGbl has no scheduler to
  // offer and gives false too.
  bool scheduleCleanup(uint32_t delayMicroseconds) override {
    try {
      auto* rmcp = dynamic_cast<RMRmcpGbl*>(pItsGroup->getRmcp());
      if (rmcp == nullptr) return false;
      timespec when{};
      // Splits the delay into whole seconds and remaining microseconds: 2500000 becomes 2 and
      // 500000.
      RMGetFutureTime(&when, int(delayMicroseconds / 1000000), int(delayMicroseconds % 1000000));
      // The group pointer is handed over twice: as the token that stubCleanupNodes gets back, and
      // as the last argument. The destructor passes the same pointer to removeOpsFromAllSchedulers
      // to withdraw the operation.
      rmcp->getScheduler()->addOperation("CleanupNodes", &stubCleanupNodes, pItsGroup, &when, 1, pItsGroup);
      return true;
    } catch (...) {
      return false;
    }
  }
  bool cleanupRemovedNodes(const uint64_t* pNodeIds, uint32_t count) override {
    try {
      pItsGroup->cleanupRemovedNodes(pNodeIds, count);
      return true;
    } catch (...) {
      return false;
    }
  }
  void membershipChanged(const int* pJoined, uint32_t numJoined, const int* pLeft, uint32_t numLeft) override {
    try {
      // The casts only fit the parameter types of the virtual handler, which takes non-const
      // pointers. What the handler throws is dropped here, so the quorum bookkeeping carries on
      // with its own update.
      pItsGroup->membershipChanged(const_cast<int*>(pJoined), numJoined, const_cast<int*>(pLeft), numLeft);
    } catch (...) {
    }
  }
  void groupLeaderChanged(int oldNum, uint64_t oldId, int newNum, uint64_t newId) override {
    try {
      pItsGroup->groupLeaderChanged(oldNum, oldId, newNum, newId);
    } catch (...) {
    }
  }
  static void stubCleanupNodes(void* pToken) {
    // The token must have been passed as an RMVerUpdGbl pointer. The class has several bases, so a
    // base pointer turned into void* could hold a different address.
    auto* g = static_cast<RMVerUpdGbl*>(pToken);
    // Needs pItsData and the quorum to be alive, which is why scheduled operations are withdrawn
    // before releaseAll.
    g->pItsData->pItsQuorum->runScheduledCleanup();
  }

 private:
  RMVerUpdGbl* pItsGroup;
};

namespace {

// The node table as the quorum counts read it; a control point without a
// node table reads as an empty domain.
class GroupNodes : public RMQuorumNodes {
 public:
  explicit GroupNodes(RMRmcpGbl* r) : pItsRmcp(r) {}
  uint32_t getNumNodes() override { return table() ? table()->getNumNodes() : 0; }
  uint32_t getNumQuorumNodes() override { return table() ? table()->getNumQuorumNodes() : 0; }
  bool isQuorumNode(int n) override { return table() ? table()->isQuorumNode(n) : false; }
  uint64_t getNodeId(int n) override { return table() ? table()->getNodeId(n) : 0; }
  // Without a table the index yields -1, as 0 could be taken for a node number.
  int getNodeNumberAtIndex(uint32_t i) override { return table() ? table()->getNodeNumberAtIndex(i) : -1; }

 private:
  // Looked up again at each call and not cached, so the counts follow whatever table the control
  // point holds at that moment.
  RMNodeTable* table() { return pItsRmcp != nullptr ? pItsRmcp->getNodeTable() : nullptr; }
  RMRmcpGbl* pItsRmcp;
};

// Holds the dispatch mutex for a scope, early returns and exceptions included. The mutex is set up
// as recursive, so a thread already inside a notification may take it again.
struct DispatchLock {
  explicit DispatchLock(pthread_mutex_t* m) : pItsMutex(m) { pthread_mutex_lock(m); }
  ~DispatchLock() { pthread_mutex_unlock(pItsMutex); }
  DispatchLock(const DispatchLock&) = delete;
  DispatchLock& operator=(const DispatchLock&) = delete;
  pthread_mutex_t* pItsMutex;
};

// Node numbers of a membership list.
std::vector<int> nodeNumbers(const ha_gs_membership_t* m) {
  // One entry for each provider, in the order of the list. Two providers on the same node give
  // that node's number twice. A missing list gives an empty vector, the same as a list with no
  // members.
  std::vector<int> out;
  if (m == nullptr || m->gs_providers == nullptr) return out;
  out.reserve(m->gs_count);
  for (unsigned i = 0; i < m->gs_count; ++i) out.push_back(m->gs_providers[i]._gs_provider_info._gs_node_number);
  return out;
}

}  // namespace

namespace rmvu {

uint64_t lookupId(RMVerUpdGbl* g, int nodeNumber) {
  // The own node is answered from the group's data, so this works without a control point or a
  // node table. For other nodes 0 means that no id could be found.
  if (nodeNumber == g->getGblData()->itsOwnNodeNumber) return g->getGblData()->itsOwnNodeId;
  auto* rmcp = dynamic_cast<RMRmcpGbl*>(g->getRmcp());
  return rmcp != nullptr ? rmcp->lookupNodeId(nodeNumber) : 0;
}

// Reads the message, the current state and the proposed state out of a proposal. Each is handled
// on its own: one that is missing or has no length keeps its default value in the result, and the
// others are still read.
Decoded decode(const ha_gs_proposal_t* p) {
  Decoded d;
  if (p == nullptr) return d;
  if (const ha_gs_provider_message_t* m = p->gs_provider_message;
      m != nullptr && m->gs_message != nullptr && m->gs_length > 0)
    d.msg = RMvuReadMessage(m->gs_message, uint32_t(m->gs_length));
  if (const ha_gs_state_value_t* s = p->gs_current_state_value;
      s != nullptr && s->gs_state != nullptr && s->gs_length > 0)
    d.cur = RMvuReadState(s->gs_state, uint32_t(s->gs_length));
  if (const ha_gs_state_value_t* s = p->gs_proposed_state_value;
      s != nullptr && s->gs_state != nullptr && s->gs_length > 0)
    d.prop = RMvuReadState(s->gs_state, uint32_t(s->gs_length));
  return d;
}

// To be called only while an exception is being handled, as it rethrows that exception to learn
// its type. Without one, the bare throw would end the process. The caller gets an error that it
// must release.
cu_error_t* taggedCurrentError(RMVerUpdGbl* g, const char* locale) {
  cu_error_t* err = nullptr;
  try {
    throw;
  } catch (std::exception& e) {
    err = RMMapExceptionToError(e);
  } catch (...) {
    // Something not derived from std::exception carries no description, so an internal error
    // stands in for it.
    RMInternalError internal("RMVerUpdGbl::taggedCurrentError", __LINE__, __FILE__, kMsgInternal);
    err = RMMapExceptionToError(internal);
  }
  RMVerGblData& d = *g->getGblData();
  auto* rmcp = dynamic_cast<RMRmcpGbl*>(g->getRmcp());
  const char* name = rmcp != nullptr ? rmcp->lookupNodeName(d.itsOwnNodeId) : nullptr;
  RMErrorListEntry entry{};
  char* copy = name != nullptr ? strdup(name) : nullptr;
  if (copy != nullptr) {
    // The node is identified by name when a name is found and could be copied (type 2), else by
    // its number (type 1).
    entry.identityType = 2;
    entry.nodeIdentity.pName = copy;
  } else {
    entry.identityType = 1;
    entry.nodeIdentity.number = d.itsOwnNodeNumber;
  }
  entry.pError = err;
  cu_error_t* tagged = nullptr;
  // Tagging is an extra: when it fails, the untagged error is returned so that the cause is not
  // lost.
  try {
    RMConcatErrors(&tagged, kErrNodeTagged, nullptr, locale, 1, &entry);
  } catch (...) {
    tagged = nullptr;
  }
  free(copy);
  if (tagged == nullptr) return err;
  // The caller releases a single error, so the untagged one has to go here.
  cu_rel_error_1(err);
  return tagged;
}

// Tells whether this provider's error is seen for the first time in the accumulation, and
// remembers it. Messages from providers 3, 5 and 3 give true, true and false. voteError empties
// the list when a new accumulation starts.
bool firstErrorRound(RMVerGblData& d, const RMvuMsgHdr* pMsg) {
  const uint32_t provider = pMsg->provider;
  for (uint32_t p : d.itsErrorProviders)
    if (p == provider) return false;
  d.itsErrorProviders.push_back(provider);
  return true;
}

const char* localeOf(const RMvuMsgHdr* pMsg) {
  if (pMsg == nullptr) return nullptr;
  const char* l = RMvuMsgLocale(pMsg);
  // An empty locale counts as none, so callers have only null to deal with.
  return l != nullptr && l[0] != '\0' ? l : nullptr;
}

}  // namespace rmvu

// Construction.

RMVerUpdGbl::RMVerUpdGbl(RMVuObject* pObjects, uint32_t numObjects, RMRmcpGbl* pRmcp, const char* pClusterName,
                         RMController* pController, const char* pProviderName, uint32_t peerCount,
                         const char* pSubName, uint32_t flags)
    : RMVerUpd(pObjects, numObjects, pRmcp, pClusterName, pSubName),
      GSProvider(pProviderName, 1, nullptr),
      pItsData(nullptr),
      pItsQuorumLink(nullptr),
      pItsQuorumNodes(nullptr) {
  // This form has no selector and no join delay.
  RMVerUpdGblCommon(pRmcp, pController, peerCount, flags, nullptr, 0);
}

RMVerUpdGbl::RMVerUpdGbl(RMVuObject* pObjects, uint32_t numObjects, RMRmcpGbl* pRmcp, const char* pClusterName,
                         RMController* pController, const char* pProviderName, uint32_t peerCount,
                         const char* pSubName, uint32_t flags, RMSelectJoinCfg_t pSelector, uint32_t joinDelay)
    : RMVerUpd(pObjects, numObjects, pRmcp, pClusterName, pSubName),
      GSProvider(pProviderName, 1, nullptr),
      pItsData(nullptr),
      pItsQuorumLink(nullptr),
      pItsQuorumNodes(nullptr) {
  RMVerUpdGblCommon(pRmcp, pController, peerCount, flags, pSelector, joinDelay);
}

// The shared part of both constructors. If it throws, the destructor of this class does not run,
// so the catch block below takes over its work: leave the group, cancel the registrations, then
// release the data. The pointers are null on entry, so releaseAll can delete whatever exists by
// then.
void RMVerUpdGbl::RMVerUpdGblCommon(RMRmcpGbl* pRmcp, RMController* pController, uint32_t peerCount,
                                    uint32_t flags, RMSelectJoinCfg_t pSelector, uint32_t joinDelay) {
  pItsData = new (std::nothrow) RMVerGblData();
  if (pItsData == nullptr) throw RMOperError("RMVerUpdGbl::RMVerUpdGbl", __LINE__, __FILE__, "malloc", ENOMEM);
  RMVerGblData& d = *pItsData;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so that code running inside a notification can lock again on the same thread.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&d.itsDispatchMutex, &attr);
  pthread_mutexattr_destroy(&attr);
  d.pItsController = pController;
  // The value -1 means not known yet. The node table is asked first, then group services, and
  // after the join the provider id is the last source.
  d.itsOwnNodeNumber = -1;
  cu_get_node_id_1(&d.itsOwnNodeId);
  d.itsClientNotification = HA_GS_RESPONSIVENESS_NOTIFICATION;
  d.itsClientSummaryCode = ha_gs_summary_code_t(0);
  d.itsSendMsgProtocolState = SENDMSG_PROTO_STATE_BEGIN;
  d.itsJoinProtocolState = JOIN_PROTO_STATE_BEGIN;
  d.itsStartingState = GS_IAM_IDLE;
  RMVerUpd::getCommittedVersion(&d.itsLocalVersion);
  d.itsJoinCfgSelector = pSelector;
  d.itsJoinDelay = joinDelay;
  // With a selector the delay is at least 1.5 seconds: 200000 is raised to 1500000, while 2000000
  // stays. Without a selector the given delay is used unchanged.
  if (pSelector != nullptr && d.itsJoinDelay < 1500000) d.itsJoinDelay = 1500000;
  // Remembered for the destructor, which must not call into this controller once the control point
  // has let go of it.
  if (pRmcp != nullptr && pController != nullptr && pRmcp->getController() == pController)
    d.itsInternalFlags |= RMVU_OWN_CONTROLLER;
  const char* cluster = getClusterName();
  // For this cluster name the object is local only: it joins no group, registers with neither the
  // node table nor the controller, and has no group to leave later.
  d.bItsLocalOnly = cluster != nullptr && strcmp(cluster, "IW") == 0;

  RMNodeTable* table = pRmcp != nullptr ? pRmcp->getNodeTable() : nullptr;
  try {
    uint32_t qflags = 0;
    // Either flag turns off the subcluster rule in the quorum object.
    if (flags & (RMVU_GBL_ALWAYS_QUORUM | RMVU_GBL_NO_SUBCLUSTER)) qflags |= RMQ_NO_SUBCLUSTER;
    if (!d.bItsLocalOnly) {
      if (table != nullptr) {
        int n = table->getNodeNumber(d.itsOwnNodeId);
        if (n >= 0) d.itsOwnNodeNumber = n;
      }
      if (d.itsOwnNodeNumber < 0) {
        int n = -1;
        if (kelvo_gscl_V1::GSController::get_node_number(&n) == HA_GS_OK) d.itsOwnNodeNumber = n;
      }
      ha_gs_limits limits{};
      // A failed query or a limit of 0 leaves itsMsgLimit at its initial value.
      if (kelvo_gscl_V1::GSController::getLimits(&limits) == HA_GS_OK && limits.max_provider_message_length > 0)
        d.itsMsgLimit = uint32_t(limits.max_provider_message_length);

      ha_gs_group_attributes_t attrs{};
      getGroupAttributes(&attrs);  // gs_version and gs_merge_default_vote stay the provider's
      attrs.gs_sizeof_group_attributes = short(sizeof(ha_gs_group_attributes_t));
      attrs.gs_client_version = 0;
      attrs.gs_batch_control = HA_GS_BATCH_BOTH;
      attrs.gs_num_phases = HA_GS_N_PHASE;
      attrs.gs_source_reflection_num_phases = HA_GS_1_PHASE;
      // The vote that stays in force when voteError cannot cast one of its own.
      attrs.gs_group_default_vote = HA_GS_VOTE_REJECT;
      attrs.gs_merge_control = HA_GS_DISSOLVE_MERGE;
      attrs.gs_time_limit = 0;
      attrs.gs_source_reflection_time_limit = 0;
      attrs.gs_group_name = const_cast<char*>(GSClient::getGroupName());
      attrs.gs_source_group_name = nullptr;
      setGroupAttributes(&attrs);

      // Only a group member needs a controller; a local-only object accepts null.
      if (pController == nullptr)
        throw RMOperError("RMVerUpdGbl::RMVerUpdGbl", __LINE__, __FILE__, "RMController", EINVAL);
      // Comes before joinLoop, which waits for a callback to report the end of the join protocol.
      pController->startCallbackThread(nullptr, nullptr);
      uint32_t active = 0;
      // Registering also returns the version active now, so the base class has it before the first
      // join attempt.
      pController->registerForKELVOActiveVersionChange(this, &active);
      RMVerUpd::setKELVOActiveVersion(active);
    }
    if (!d.bItsLocalOnly && table != nullptr && pRmcp->getRMSession() != nullptr)
      d.pItsCleanupNodes = new RMNodeTableCleanupNodes(table, pRmcp->getRMSession());
    pItsQuorumNodes = new GroupNodes(pRmcp);
    pItsQuorumLink = new QuorumLink(this);
    // The quorum object is given the link and the node view, so both are created before it and
    // deleted after it.
    d.pItsQuorum = new RMQuorum(pItsQuorumLink, pItsQuorumNodes, qflags);
    d.pItsQuorum->setPeerCount(peerCount);
    // Node-table notices reach the quorum bookkeeping from here on.
    if (!d.bItsLocalOnly && table != nullptr) table->regNodeTableChanges(this);
    if (!d.bItsLocalOnly) {
      if (d.itsJoinDelay != 0) __wrap_usleep(d.itsJoinDelay);
      // The node-table notices are already registered, so changes during the join reach the quorum
      // bookkeeping. The host membership is subscribed to only as a joined member, and a failure
      // there makes the catch block leave the group.
      joinLoop();
      if (pController->subscribeHostMembership() != 0)
        throw RMOperError("RMVerUpdGbl::RMVerUpdGbl", __LINE__, __FILE__, "RMController::subscribeHostMembership",
                          -1);
    }
    // Set only after a successful join. During the join evalQuorum still asks the quorum object.
    if (flags & RMVU_GBL_ALWAYS_QUORUM) d.itsInternalFlags |= RMQ_ALWAYS_QUORUM;
  } catch (...) {
    // A member that cannot finish its construction leaves the group again.
    try {
      // Without a quorum object the join was not reached. If it was reached but did not succeed,
      // leaveLoop returns at once because the client is not joined.
      if (!d.bItsLocalOnly && d.pItsQuorum != nullptr) leaveLoop();
    } catch (...) {
    }
    if (table != nullptr) table->unregNodeTableChanges(this);
    if (pController != nullptr && !d.bItsLocalOnly) pController->unregisterForKELVOActiveVersionChange(this);
    // The approved join may have scheduled the clean-up.
    RMSchedule::removeOpsFromAllSchedulers(this, 0);
    // Taking the lock once waits for a notification still being handled on another thread, since
    // releaseAll destroys the data and the mutex.
    pthread_mutex_lock(&d.itsDispatchMutex);
    pthread_mutex_unlock(&d.itsDispatchMutex);
    releaseAll();
    throw;
  }
}

// Repeats the join until the client is a member. A collision, or a rejection that did not come
// from this node, is retried after a second. A start that fails otherwise, or a rejection this
// node caused itself, throws.
void RMVerUpdGbl::joinLoop() {
  RMVerGblData& d = *pItsData;
  while (getClientState() != GS_IAM_JOINED) {
    // Raised before the call, because the callback that clears it may run before joinGroup
    // returns. Raising it afterwards could overwrite that end and leave the wait hanging.
    d.itsClientProtocolActive = 1;
    // Each attempt starts with fresh quorum bookkeeping, so nothing from a rejected attempt is
    // carried over.
    d.pItsQuorum->reset();
    ha_gs_rc_t rc = joinGroup();
    if (rc != HA_GS_OK) {
      d.itsClientProtocolActive = 0;
      if (rc != HA_GS_COLLIDE) throw RMOperError("RMVerUpdGbl::RMVerUpdGbl", __LINE__, __FILE__, "join", rc);
      rmfg_trace::info(0x4A1, 0);
    } else {
      waitForProtocolComplete();
      ha_gs_notification_type_t type;
      ha_gs_summary_code_t summary;
      uint32_t rejection = 0;
      cu_error_t* err = nullptr;
      if (getProtocolResults(&type, &summary, &rejection, &err) == 0) {
        // The rejection value comes from itsLocalRejection through endRejected, so it is nonzero
        // only when this node hit an error of its own. Trying again would not be the answer to
        // that, so the gathered error is thrown.
        if (type == HA_GS_REJECTED_NOTIFICATION && rejection != 0) {
          if (err == nullptr)
            throw RMInternalError("RMVerUpdGbl::RMVerUpdGbl", __LINE__, __FILE__, rmvu::kMsgInternal);
          throw CErrorException(err);
        }
        // Another node's rejection or a delayed error: getProtocolResults handed over the
        // ownership, so the error is released before the next attempt.
        if (err != nullptr) cu_rel_error_1(err);
      }
    }
    if (getClientState() != GS_IAM_JOINED) __wrap_usleep(1000000);
  }
  d.bItsIsMember = true;
  ha_gs_provider_t id = getId();
  // The last source for the own node number, used only when the earlier ones gave none.
  if (rmvu::nodeOf(id) >= 0 && d.itsOwnNodeNumber < 0) d.itsOwnNodeNumber = rmvu::nodeOf(id);
}

// Destruction.

void RMVerUpdGbl::leaveLoop() {
  RMVerGblData& d = *pItsData;
  for (;;) {
    // Also ends the loop after a retry during which the membership went away by itself.
    if (getClientState() != GS_IAM_JOINED) return;
    d.itsClientProtocolActive = 1;
    ha_gs_rc_t rc = leaveGroup(0, HA_GS_1_PHASE, 10);
    // Another protocol was in the way, so the leave is proposed again after a second.
    if (rc == HA_GS_COLLIDE) {
      d.itsClientProtocolActive = 0;
      __wrap_usleep(1000000);
      continue;
    }
    if (rc != HA_GS_OK) {
      d.itsClientProtocolActive = 0;
      // Other failures are given up silently, as the callers are tearing the object down and could
      // do nothing with an error.
      return;
    }
    waitForProtocolComplete();
    // The wait can end with the flag still up, for instance when the client is no longer a member.
    // Without this, getProtocolResults would return -1 and leave type unset for the test below.
    d.itsClientProtocolActive = 0;
    ha_gs_notification_type_t type;
    ha_gs_summary_code_t summary;
    uint32_t rejection = 0;
    cu_error_t* err = nullptr;
    getProtocolResults(&type, &summary, &rejection, &err);
    // delayedErrorCb builds no error for a collision, so a null error here means the leave should
    // be tried again. With a real error the attempt is given up.
    if (type == HA_GS_DELAYED_ERROR_NOTIFICATION) {
      if (err != nullptr) {
        cu_rel_error_1(err);
        return;
      }
      continue;
    }
    if (err != nullptr) cu_rel_error_1(err);
    return;
  }
}

// The order matters: leave the group, cancel the registrations, withdraw scheduled operations,
// wait for a running notification, and only then release the data that all of these use.
RMVerUpdGbl::~RMVerUpdGbl() {
  if (pItsData == nullptr) return;
  RMVerGblData& d = *pItsData;
  try {
    if (!d.bItsLocalOnly) leaveLoop();
  } catch (...) {
  }
  d.bItsIsMember = false;
  auto* rmcp = dynamic_cast<RMRmcpGbl*>(getRmcp());
  // A controller belonging to the control point is skipped when the control point is gone or no
  // longer has it, as the stored pointer may then be stale. A controller passed in separately is
  // unregistered in any case.
  if (d.pItsController != nullptr && !d.bItsLocalOnly &&
      !((d.itsInternalFlags & RMVU_OWN_CONTROLLER) && (rmcp == nullptr || rmcp->getController() == nullptr)))
    d.pItsController->unregisterForKELVOActiveVersionChange(this);
  // After this the table no longer sends its notices to a quorum object that is about to be
  // deleted.
  if (rmcp != nullptr && rmcp->getNodeTable() != nullptr) rmcp->getNodeTable()->unregNodeTableChanges(this);
  // No scheduled clean-up may run on a deleted group, and no notification
  // may still be in hand.
  RMSchedule::removeOpsFromAllSchedulers(this, 0);
  pthread_mutex_lock(&d.itsDispatchMutex);
  pthread_mutex_unlock(&d.itsDispatchMutex);
  releaseAll();
}

// Frees everything the group data owns. A second call returns at the first line. The dispatch
// mutex must be free at this point, because it is destroyed here.
void RMVerUpdGbl::releaseAll() {
  if (pItsData == nullptr) return;
  RMVerGblData& d = *pItsData;
  if (d.pItsClientError != nullptr) cu_rel_error_1(d.pItsClientError);
  if (d.pItsProtoError != nullptr) cu_rel_error_1(d.pItsProtoError);
  RMvuFreeBuffer(d.itsSendMsg);
  RMvuFreeBuffer(d.pItsProtoMsg);
  RMvuFreeRecvArea(d.itsRecv);
  free(d.pItsJoinConfigBlob);
  // Deleted before the link and the node view, since it was constructed with pointers to both.
  delete d.pItsQuorum;
  delete d.pItsCleanupNodes;
  delete pItsQuorumLink;
  delete pItsQuorumNodes;
  pItsQuorumLink = nullptr;
  pItsQuorumNodes = nullptr;
  pthread_mutex_destroy(&d.itsDispatchMutex);
  delete pItsData;
  // The notification callbacks test this pointer and return when it is null.
  pItsData = nullptr;
}

// Waiting for one's own protocol.

void RMVerUpdGbl::waitForProtocolComplete() {
  RMVerGblData& d = *pItsData;
  // The flag is lowered by the callback that ends this node's protocol, and the loop runs until
  // then or until the client reports that there is nothing to wait for.
  for (unsigned round = 1; d.itsClientProtocolActive != 0; ++round) {
    bool stop = false;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    // An absolute time 5 seconds ahead, set anew each round. If the rounds all run out, the trace
    // below appears about every 5 minutes (60 times 5 seconds).
    deadline.tv_sec += 5;
    ha_gs_notification_type_t type{};
    ha_gs_notification_summary_t summary{};
    kelvo_gscl::GSWaitForRC rc =
        waitForNotification(kelvo_gscl::GS_TRIGGER_AFTER_CALLBACK, &deadline, &type, &summary);
    if (round % 60 == 0) rmfg_trace::info(0x4A2, 1, static_cast<const void*>(&round), unsigned(sizeof round));
    switch (rc) {
      case kelvo_gscl::GS_WAITFOR_PENDING:
        // Belongs to the for loop: no notification arrived in time, so another round begins.
        continue;
      case kelvo_gscl::GS_WAITFOR_NOT_A_MEMBER:
        // The client turns idle (a rejected join, an approved leave) before
        // the callback that ends the protocol runs: wait for that callback,
        // within the longest time limit of these protocols.
        for (int i = 0; i < 1100 && d.itsClientProtocolActive != 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Then for the delivery after it, which still uses the client.
        for (int i = 0; i < 1000; ++i) {
          // At most 1000 tries with a pause of 1 ms. The first answer other than "not a member"
          // ends them early.
          kelvo_gscl::GSWaitForRC again = waitForNotification(kelvo_gscl::GS_TRIGGER_AFTER_CALLBACK, &deadline,
                                                              nullptr, nullptr);
          if (again != kelvo_gscl::GS_WAITFOR_NOT_A_MEMBER) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop = true;
        break;
      case kelvo_gscl::GS_WAITFOR_NOT_REQUESTED:
        stop = true;
        break;
      case kelvo_gscl::GS_WAITFOR_RECEIVED: {
        const auto t = summary.gs_notification_type;
        // A final notification alone is not enough, as it may belong to another member's protocol.
        // Only when the flag is down as well was it the one this node waits for.
        stop = (t == HA_GS_APPROVED_NOTIFICATION || t == HA_GS_REJECTED_NOTIFICATION ||
                t == HA_GS_DELAYED_ERROR_NOTIFICATION) &&
               d.itsClientProtocolActive == 0;
        break;
      }
      default:
        throw RMOperError("RMVerUpdGbl::waitforProtocolComplete", __LINE__, __FILE__, "waitFor", rc);
    }
    if (stop) break;
  }
  // The callback that ended the protocol has returned once its lock is free.
  pthread_mutex_lock(&d.itsDispatchMutex);
  pthread_mutex_unlock(&d.itsDispatchMutex);
}

int RMVerUpdGbl::getProtocolResults(ha_gs_notification_type_t* pType, ha_gs_summary_code_t* pSummary,
                                    uint32_t* pLocalRejection, cu_error_t** ppError) {
  RMVerGblData& d = *pItsData;
  // While the protocol still runs the answer is -1, the error is set to null, and the other
  // outputs are not written. Callers must not read them in that case.
  if (d.itsClientProtocolActive != 0) {
    if (ppError != nullptr) *ppError = nullptr;
    return -1;
  }
  if (pType != nullptr) *pType = d.itsClientNotification;
  if (pSummary != nullptr) *pSummary = d.itsClientSummaryCode;
  if (pLocalRejection != nullptr) *pLocalRejection = d.itsClientRejection;
  if (ppError != nullptr) {
    *ppError = d.pItsClientError;
    // The caller now owns the error and releases it; a second call gets null.
    d.pItsClientError = nullptr;
  }
  return 0;
}

// Notifications.

void RMVerUpdGbl::nPhaseCb(const ha_gs_n_phase_notification_t* n) {
  if (n == nullptr || pItsData == nullptr) return;
  // Held for the whole notification. The tear-down takes the same mutex to wait for the handler to
  // finish.
  DispatchLock lock(&pItsData->itsDispatchMutex);
  RMTraceGSNotification(n);
  rmvu::Decoded m = rmvu::decode(n->gs_proposal);
  try {
    switch (n->gs_protocol_type) {
      case HA_GS_JOIN:
        handleNPhaseJoin(n, m.msg, m.cur, m.prop);
        break;
      case HA_GS_FAILURE_LEAVE:
      case HA_GS_LEAVE:
        // A leave needs no agreement, so it is approved without a state or a message.
        castVote(HA_GS_VOTE_APPROVE, nullptr, nullptr);
        break;
      case HA_GS_STATE_VALUE_CHANGE:
        break;
      case HA_GS_PROVIDER_MESSAGE:
        handleNPhaseSendMsg(n, m.msg, m.cur, m.prop);
        break;
      default:
        // No member of this group starts other protocols: refuse them.
        rmfg_trace::info(0x4A3, 0);
        castVote(HA_GS_VOTE_REJECT, nullptr, nullptr);
        break;
    }
  } catch (std::exception&) {
    // Nothing is passed on to the group services client that made the call. The failure is traced,
    // and the dispatch goes on with the next notification.
    rmfg_trace::info(0x4A4, 0);
  } catch (...) {
    rmfg_trace::info(0x4A4, 0);
  }
}

void RMVerUpdGbl::approvedCb(const ha_gs_approved_notification_t* n) {
  if (n == nullptr || pItsData == nullptr) return;
  DispatchLock lock(&pItsData->itsDispatchMutex);
  RMVerGblData& d = *pItsData;
  const ha_gs_proposal_t* p = n->gs_proposal;
  rmvu::Decoded m = rmvu::decode(p);
  std::vector<int> providers = nodeNumbers(p != nullptr ? p->gs_current_providers : nullptr);
  std::vector<int> changing = nodeNumbers(p != nullptr ? p->gs_changing_providers : nullptr);
  // The view only points into the two vectors above, so it must not be kept beyond this function.
  RMQuorumView view;
  // Tells a proposal without a provider list from one with an empty list; the vector is empty in
  // both cases.
  view.hasProviderList = p != nullptr && p->gs_current_providers != nullptr;
  view.pProviders = providers.data();
  view.numProviders = uint32_t(providers.size());
  view.pChanging = changing.data();
  view.numChanging = uint32_t(changing.size());
  try {
    switch (n->gs_protocol_type) {
      case HA_GS_JOIN:
        // The join handler runs before the quorum is told. For provider messages it is the other
        // way round, so the handler there sees the counts already updated.
        handleJoinApproved(n, m.msg, m.cur, m.prop);
        view.change = RMQuorumChange::join;
        d.pItsQuorum->approved(view);
        break;
      case HA_GS_FAILURE_LEAVE:
      case HA_GS_LEAVE: {
        view.change = RMQuorumChange::leave;
        // This provider's own leave, by its group services id.
        bool mine = false;
        // Compared by provider id and not by node number, so another provider on the same node is
        // not mistaken for this one.
        const int self = getId().gs_provider_id;
        if (p != nullptr && p->gs_changing_providers != nullptr && p->gs_changing_providers->gs_providers != nullptr)
          for (unsigned i = 0; i < p->gs_changing_providers->gs_count; ++i)
            mine |= p->gs_changing_providers->gs_providers[i].gs_provider_id == self;
        d.pItsQuorum->approved(view);
        // Only a requested leave finishes a protocol this node is waiting for. A failure leave
        // updates the quorum and goes no further here.
        if (mine && n->gs_protocol_type == HA_GS_LEAVE) {
          d.bItsIsMember = false;
          d.itsClientNotification = n->gs_notification_type;
          d.itsClientSummaryCode = n->gs_summary_code;
          d.itsClientProtocolActive = 0;  // last: the destructor waits for it
        }
        break;
      }
      case HA_GS_PROVIDER_MESSAGE:
        d.pItsQuorum->approved(view);
        handleSendMsgApproved(n, m.msg, m.cur, m.prop);
        break;
      default:
        d.pItsQuorum->approved(view);
        break;
    }
  } catch (...) {
    rmfg_trace::info(0x4A4, 0);
  }
}

void RMVerUpdGbl::rejectedCb(const ha_gs_rejected_notification_t* n) {
  if (n == nullptr || pItsData == nullptr) return;
  DispatchLock lock(&pItsData->itsDispatchMutex);
  RMVerGblData& d = *pItsData;
  rmvu::Decoded m = rmvu::decode(n->gs_proposal);
  try {
    switch (n->gs_protocol_type) {
      case HA_GS_JOIN:
        handleJoinRejected(n, m.msg, m.cur, m.prop);
        break;
      case HA_GS_PROVIDER_MESSAGE:
        handleSendMsgRejected(n, m.msg, m.cur, m.prop);
        break;
      case HA_GS_LEAVE:
        // Only the proposer waits for the end of its leave. Other members see the same rejection
        // and ignore it.
        if (n->gs_proposal != nullptr && n->gs_proposal->gs_proposed_by.gs_provider_id == getId().gs_provider_id) {
          d.itsClientNotification = n->gs_notification_type;
          d.itsClientSummaryCode = n->gs_summary_code;
          // Lowered after the notification and summary are stored, since the waiter reads both as
          // soon as it sees 0.
          d.itsClientProtocolActive = 0;
        }
        break;
      default:
        break;
    }
  } catch (...) {
    rmfg_trace::info(0x4A4, 0);
  }
}

void RMVerUpdGbl::delayedErrorCb(const ha_gs_delayed_error_notification_t* n) {
  if (n == nullptr || pItsData == nullptr) return;
  DispatchLock lock(&pItsData->itsDispatchMutex);
  RMVerGblData& d = *pItsData;
  d.itsClientNotification = HA_GS_DELAYED_ERROR_NOTIFICATION;
  d.itsClientSummaryCode = ha_gs_summary_code_t(0);
  if (d.pItsClientError != nullptr) cu_rel_error_1(d.pItsClientError);
  d.pItsClientError = nullptr;
  // A collision leaves the error null, which leaveLoop reads as a reason to try again. Any other
  // return code is packed into an error for the client.
  if (n->gs_delayed_return_code != HA_GS_COLLIDE)
    kelvo_rmf::RMPkgCommonError(RMF_ERR_OPER_FAILED, nullptr, &d.pItsClientError, int(n->gs_delayed_return_code),
                                "ha_gs_delayed_error_cb");
  d.itsClientProtocolActive = 0;
}

// Acts only on the death of group services, and then ends the process: membership and quorum can
// no longer be followed. Other announcements are ignored.
void RMVerUpdGbl::announcementCb(const ha_gs_announcement_notification_t* n) {
  if (n == nullptr || n->gs_summary_code != HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY) return;
  rmfg_trace::info(0x4A5, 0);
  RMRmcp* r = getRmcp();
  if (RMDaemon* daemon = r != nullptr ? r->getRMDaemon() : nullptr) daemon->exitNoRestart(1);
  // Reached when there is no daemon object or its exit call returns. _exit runs no exit handlers
  // and no static destructors.
  _exit(1);
}

// Votes with an optional state and an optional message; a null pointer means that part is not
// proposed. The structures are locals and stay alive until vote has returned.
void RMVerUpdGbl::castVote(ha_gs_vote_value_t value, const RMvuGrpState* pState, const RMVuMsgBuffer* pMsg) {
  RMvuGrpState state{};
  ha_gs_state_value_t sv{};
  ha_gs_provider_message_t pm{};
  if (pState != nullptr) {
    // The state is completed in a copy, so the caller's structure stays as it was.
    state = *pState;
    RMvuCompleteState(state, int(getProtocolVersion()));
    sv.gs_length = int(sizeof state);
    sv.gs_state = reinterpret_cast<char*>(&state);
  }
  if (pMsg != nullptr) {
    pm.gs_length = int(pMsg->msgU.pV2->length);
    pm.gs_message = reinterpret_cast<char*>(pMsg->msgU.pV2);
  }
  ha_gs_rc_t rc = vote(value, HA_GS_NULL_VOTE, pState != nullptr ? &sv : nullptr, pMsg != nullptr ? &pm : nullptr);
  // A vote that could not be cast is thrown, and voteError and nPhaseCb rely on that to trace it.
  if (rc != HA_GS_OK) throw RMOperError("RMVerUpdGbl::vote", __LINE__, __FILE__, "vote", rc);
}

void RMVerUpdGbl::voteWithVersion(ha_gs_vote_value_t value, uint64_t version) {
  RMvuGrpState s{};
  // The other fields are zero until castVote completes the state.
  s.version = version;
  castVote(value, &s, nullptr);
}

void RMVerUpdGbl::voteWithMessage(ha_gs_vote_value_t value, const RMVuMsgBuffer& msg) {
  castVote(value, nullptr, &msg);
}

RMvuSender RMVerUpdGbl::sender() {
  RMvuSender s{};
  s.nodeId = pItsData->itsOwnNodeId;
  // An unknown node number of -1 becomes 4294967295 here. errorRound converts the provider field
  // back to int before it compares it with the own number.
  s.nodeNumber = uint32_t(pItsData->itsOwnNodeNumber);
  s.protocolVersion = int(getProtocolVersion());
  s.limit = pItsData->itsMsgLimit;
  return s;
}

void RMVerUpdGbl::resetRecv() {
  RMvuFreeRecvArea(pItsData->itsRecv);
  // Cleared together with the data, as the mark refers to the area just freed.
  pItsData->itsApplyDone = 0;
}

// Node's error tagged with its node, in the locale given, into the error
// message buffer; the state goes to error accumulation elsewhere.
void RMVerUpdGbl::gatherError(const RMvuMsgHdr* pMsg, uint32_t msgLen) {
  RMVerGblData& d = *pItsData;
  cu_error_t* err = nullptr;
  RMvuConvertMsgToError(pMsg, msgLen, &err);
  // The first error is kept as it is. Later ones are joined to it one at a time, so three errors
  // take two joins.
  if (d.pItsProtoError == nullptr) {
    d.pItsProtoError = err;
    return;
  }
  cu_error_t* joined = nullptr;
  RMErrorListEntry entries[2] = {};
  // The entries name no node, because each sender has already tagged its error in
  // taggedCurrentError.
  entries[0].pError = d.pItsProtoError;
  entries[1].pError = err;
  RMConcatErrors(&joined, rmvu::kErrNodeTagged, nullptr, rmvu::localeOf(pMsg), 2, entries);
  // The joined error replaces both parts, which are released only after it has been built.
  cu_rel_error_1(d.pItsProtoError);
  cu_rel_error_1(err);
  d.pItsProtoError = joined;
}

// One phase of error accumulation: gathers a new error (only one addressed
// to this node when initiatorOnly), drops this node's own error once it has
// gone round, and votes continue with what is left of it.
void RMVerUpdGbl::errorRound(const RMvuMsgHdr* pMsg, bool initiatorOnly) {
  RMVerGblData& d = *pItsData;
  // No new error message: every error has gone round.
  if (pMsg == nullptr || (pMsg->reqCode == kRMvuReqError && !rmvu::firstErrorRound(d, pMsg))) {
    castVote(HA_GS_VOTE_REJECT, nullptr, nullptr);
    return;
  }
  if (pMsg->reqCode == kRMvuReqError) {
    if (!initiatorOnly) {
      gatherError(pMsg, pMsg->length);
    } else {
      // The initiator field names the node that gathers the errors.
      const auto* em = reinterpret_cast<const RMvuErrorMsg*>(pMsg);
      // The length is tested first, so the initiator field is read only from a message long enough
      // to hold it.
      if (pMsg->length >= kRMvuErrFixed && int(em->initiator) == d.itsOwnNodeNumber)
        gatherError(pMsg, pMsg->length);
    }
    // This node's own error has come back, so the others have received it too. Setting the code
    // and length to 0 marks the buffer as sent without freeing it.
    if (int(pMsg->provider) == d.itsOwnNodeNumber && d.pItsProtoMsg.msgU.pV2 != nullptr) {
      d.pItsProtoMsg.msgU.pV2->reqCode = 0;
      d.pItsProtoMsg.msgU.pV2->length = 0;
    }
  }
  RMvuMsgHdr* own = d.pItsProtoMsg.msgU.pV2;
  // An own error that has not come round yet is proposed again with each vote, as another node's
  // message may have been the one delivered.
  if (own != nullptr && own->reqCode == kRMvuReqError && own->length != 0)
    voteWithMessage(HA_GS_VOTE_CONTINUE, d.pItsProtoMsg);
  else
    castVote(HA_GS_VOTE_CONTINUE, nullptr, nullptr);
}

// Inside a catch block: rejects when the protocol is already accumulating
// errors; otherwise rejects locally, builds this node's error message for
// the initiator, enters error accumulation and votes continue with it. When
// even that fails, traces failTrace and leaves the group's default vote.
void RMVerUpdGbl::voteError(bool accumulating, uint32_t initiator, const char* locale,
                            void (*enterAccum)(RMVerGblData&), uint32_t failTrace) {
  RMVerGblData& d = *pItsData;
  try {
    // During accumulation a further failure builds no second message; the reject vote ends the
    // protocol.
    if (accumulating) {
      castVote(HA_GS_VOTE_REJECT, nullptr, nullptr);
      return;
    }
    // Handed to the client by endRejected, where it tells joinLoop that the failure was this
    // node's own.
    d.itsLocalRejection = 1;
    cu_error_t* err = rmvu::taggedCurrentError(this, locale);
    try {
      // The error is released on both ways out: in the catch block when the build throws, and
      // after it when the message is ready.
      RMvuBuildErrorMsg(sender(), initiator, d.pItsProtoMsg, locale, err);
    } catch (...) {
      cu_rel_error_1(err);
      throw;
    }
    cu_rel_error_1(err);
    // The protocol's own step into its accumulating state. It runs after the message has been
    // built, so a failed build leaves the state as it was.
    enterAccum(d);
    // Starts the list of firstErrorRound afresh, so providers from an earlier accumulation do not
    // count as already seen.
    d.itsErrorProviders.clear();
    voteWithMessage(HA_GS_VOTE_CONTINUE, d.pItsProtoMsg);
  } catch (...) {
    rmfg_trace::info(failTrace, 0);
  }
}

// Applies the received data on the mounted tree; unmounts it again when the
// apply fails.
void RMVerUpdGbl::applyReceived() {
  RMVerGblData& d = *pItsData;
  getTree()->mountTree();
  try {
    applyUpdates(d.itsRecv.pItsRecvdMsgBlob, d.itsRecv.itsRecvdMsgLength, 0);
  } catch (...) {
    getTree()->unmountTree();
    throw;
  }
  // On success the tree stays mounted, and this mark records that the updates have been applied.
  d.itsApplyDone = 1;
}

// The end of a rejected protocol: the client (when this node's) gets the
// notification, the gathered error and whether this node rejected; else the
// error goes.
void RMVerUpdGbl::endRejected(const ha_gs_rejected_notification_t* n, bool client) {
  RMVerGblData& d = *pItsData;
  if (client) {
    d.itsClientNotification = n->gs_notification_type;
    d.itsClientSummaryCode = n->gs_summary_code;
    if (d.pItsClientError != nullptr) cu_rel_error_1(d.pItsClientError);
    // The gathered error moves to the client, which fetches it through getProtocolResults. The old
    // holder is set to null so that it is not released twice.
    d.pItsClientError = d.pItsProtoError;
    d.pItsProtoError = nullptr;
    // Copied before the reset at the end, which applies to clients and other members alike.
    d.itsClientRejection = d.itsLocalRejection;
    d.itsClientProtocolActive = 0;
  } else if (d.pItsProtoError != nullptr) {
    cu_rel_error_1(d.pItsProtoError);
    d.pItsProtoError = nullptr;
  }
  d.itsLocalRejection = 0;
}

// Quorum, membership and the node table.

int RMVerUpdGbl::evalQuorum(int numMembers) {
#if RMF_VERSION >= 2
  // From this version on, the constructor flag answers yes without a look at the member count.
  if (pItsData->itsInternalFlags & RMQ_ALWAYS_QUORUM) return 1;
#endif
  return pItsData->pItsQuorum->evalQuorum(numMembers);
}

// Empty defaults for derived classes to override; QuorumLink forwards the quorum's events to these
// two.
void RMVerUpdGbl::groupLeaderChanged(int, uint64_t, int, uint64_t) {}
void RMVerUpdGbl::membershipChanged(int*, uint32_t, int*, uint32_t) {}

void RMVerUpdGbl::nodesAdded(uint64_t* pNodeIds, uint32_t count) {
  // The table may still send a notice when the group data is gone; it is then ignored.
  if (pItsData != nullptr) pItsData->pItsQuorum->nodesAdded(pNodeIds, count);
}
void RMVerUpdGbl::nodesRemoved(uint64_t* pNodeIds, uint32_t count) {
  if (pItsData != nullptr) pItsData->pItsQuorum->nodesRemoved(pNodeIds, count);
}
void RMVerUpdGbl::nodesChanged(RMNodeTableChange* pChanges, uint32_t count) {
  if (pItsData != nullptr) pItsData->pItsQuorum->nodesChanged(pChanges, count);
}

uint32_t RMVerUpdGbl::isMember(uint32_t nodeNumber) { return pItsData->pItsQuorum->isMember(nodeNumber); }
uint32_t RMVerUpdGbl::getPeerCount() { return pItsData->pItsQuorum->getPeerCount(); }
void RMVerUpdGbl::setPeerCount(uint32_t count) { pItsData->pItsQuorum->setPeerCount(count); }
uint32_t RMVerUpdGbl::getCheckNodeDelStatus() { return pItsData->pItsQuorum->getCheckNodeDelStatus(); }
void RMVerUpdGbl::setCheckNodeDelStatus(uint32_t status) { pItsData->pItsQuorum->setCheckNodeDelStatus(status); }
bool RMVerUpdGbl::isInHostMembership(int nodeNumber) {
  // Without a controller, as a local-only object may have, no node counts as a host member.
  return pItsData->pItsController != nullptr && pItsData->pItsController->isInHostMembership(nodeNumber);
}
uint64_t RMVerUpdGbl::getLocalVersion() { return pItsData->itsLocalVersion; }

const char* RMVerUpdGbl::getGroupName() { return GSClient::getGroupName(); }
int RMVerUpdGbl::getMemberCount() { return int(pItsData->pItsQuorum->getMemberCount()); }
int RMVerUpdGbl::getQuorumMemberCount() { return int(pItsData->pItsQuorum->getQuorumMemberCount()); }
int RMVerUpdGbl::getProposedNodeCount() { return int(pItsData->pItsQuorum->getProposedNodeCount()); }
int RMVerUpdGbl::getProposedMemberCount() { return int(pItsData->pItsQuorum->getProposedMemberCount()); }
uint64_t RMVerUpdGbl::getGroupLeaderNodeId() { return pItsData->pItsQuorum->getGroupLeaderNodeId(); }
int RMVerUpdGbl::getGroupLeaderNodeNum() { return pItsData->pItsQuorum->getGroupLeaderNodeNum(); }
void RMVerUpdGbl::quorumSetCoordination(RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput) {
  pItsData->pItsQuorum->quorumSetCoordination(pResponse, actionId, pInput);
}

// The qualification is needed: without it the function would call itself without end.
void RMVerUpdGbl::setKELVOActiveVersion(uint32_t version) { RMVerUpd::setKELVOActiveVersion(version); }

void RMTraceGSNotification(const ha_gs_n_phase_notification_t* n) {
  if (n == nullptr) return;
  // One fixed record of six words, 24 bytes. The last two, phase number and proposer id, stay 0
  // when the notification has no proposal.
  int32_t words[6] = {n->gs_provider_token, int32_t(n->gs_protocol_type), int32_t(n->gs_summary_code),
                      int32_t(n->gs_time_limit), 0, 0};
  if (const ha_gs_proposal_t* p = n->gs_proposal) {
    words[4] = p->gs_phase_info.gs_phase_number;
    words[5] = p->gs_proposed_by.gs_provider_id;
  }
  rmfg_trace::info(0x4A0, 1, static_cast<const void*>(words), unsigned(sizeof words));
}

}  // namespace RMF_NS
