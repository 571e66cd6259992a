/*
 * Builds and tears down what a peer-domain control point needs around the framework's own: a group
 * services controller, a session, a node table, a scheduler and a list of connection listeners,
 * all held in one data block. After construction, connectSubsystems creates the first three and
 * starts the RM API last, because from then on connection changes can arrive through the installed
 * stub. The stub passes each change to the session, then to the listeners, then to the overridable
 * hook. The remaining code answers node lookups, routes quorum-set actions to update groups and
 * writes the group part of the daemon's status report.
 */
#include "RMRmcpGbl.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "RMController.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "RMFGTrace.h"
#include "control/RMRccp.h"
#include "runtime/RMSchedule.h"
#include "trace/RMTrace.h"
#include "update/RMVerUpd.h"
#include "os_platform.h"

namespace RMF_NS {

// Set once a constructor has its data block and cleared by the destructor only if it still points
// to that object, so destroying an older instance does not hide a newer one.
RMRmcpGbl* pRMRmcpGbl = nullptr;

namespace {

constexpr uint32_t kFirstListeners = 8;
// Counts starts, not waits: 20 failed starts have 19 waits of 5 s between them, so about 95 s of
// sleeping before the failure is passed on.
constexpr int kSessionAttempts = 20;
constexpr useconds_t kSessionRetryUs = 5000000;
constexpr uint32_t kMaxStatusClasses = 64;

// Calls f for each listener in registration order. A std::exception from one listener is dropped
// so that the ones after it still hear of the change; an exception of another type ends the loop
// and reaches the caller.
template <typename F>
void eachConnListener(RMRmcpGblData* d, F f) {
  for (uint32_t i = 0; i < d->itsNumConnNotify; ++i) {
    try {
      f(d->pItsConnNotifyList[i]);
    } catch (std::exception&) {
    }
  }
}

// The scheduler is always made here, as an RMSchedule (whose destructor is
// not virtual).
void deleteScheduler(RMSchedule* s) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
  delete s;
#pragma GCC diagnostic pop
}

}  // namespace

RMRmcpGbl::RMRmcpGbl(const char* pRMName, int version, RMClassList* pClassList, uint32_t numClasses, uint32_t flags)
    : RMRmcp(pRMName, version, pClassList, numClasses, static_cast<int>(flags)), pItsData(nullptr) {
  rmfg_trace::info(0x283, 0);
  // Process-wide, not per object: it applies to classes that have no action of their own,
  // whichever control point they belong to.
  pRMDefaultClassAction = defaultRMFGClassAction;
  rm_RMCP_methods_t methods;
  memset(&methods, 0, sizeof methods);
  methods.ConnectionChanged = stubConnectionChangedRmcpGbl;
  setInterface(&methods);
  // The zero fill matters: connectSubsystems loops while the session is null, startScheduler tests
  // for null, and the listener list starts with count and capacity 0.
  pItsData = static_cast<RMRmcpGblData*>(calloc(1, sizeof(RMRmcpGblData)));
  if (pItsData == nullptr) {
    rmfg_trace::info(0x285, 0);
    throw kelvo_rmf::RMOperError("RMRmcpGbl::RMRmcpGbl", __LINE__, __FILE__, "malloc", errno);
  }
  pRMRmcpGbl = this;
  rmfg_trace::info(0x284, 0);
}

RMRmcpGbl::~RMRmcpGbl() {
  rmfg_trace::info(0x286, 0);
  if (pItsData != nullptr) {
    cleanup();
    delete pItsData->pItsGSController;
    pItsData->pItsGSController = nullptr;
    delAllVerObj();
    // The session ends before the table goes: no dispatch thread can then
    // deliver a queued event to the deleted table.
    if (pItsData->pItsRMSession != nullptr) {
      // A failed disconnect must not leave the destructor, where it would end the process, nor
      // stop the releases below.
      try {
        pItsData->pItsRMSession->disconnect();
      } catch (std::exception&) {
      }
    }
    delete pItsData->pItsNodeTable;
    pItsData->pItsNodeTable = nullptr;
    delete pItsData->pItsRMSession;
    pItsData->pItsRMSession = nullptr;
    deleteScheduler(pItsData->pItsScheduler);
    pItsData->pItsScheduler = nullptr;
    free(pItsData->pItsConnNotifyList);
    free(pItsData);
    pItsData = nullptr;
  }
  // A newer instance may have taken the pointer over; it is then left alone.
  if (pRMRmcpGbl == this) pRMRmcpGbl = nullptr;
  rmfg_trace::info(0x287, 0);
}

// Called from connectSubsystems, not from the constructor, so a derived class's version is reached
// through virtual dispatch. The caller takes ownership and deletes the result.
RMController* RMRmcpGbl::makeController() { return new RMController(0); }

void RMRmcpGbl::startRMapi() { initRMapi(2); }

void RMRmcpGbl::connectSubsystems(RMDaemon* pDaemon, int numCallbackThreads) {
  static const char* const kRoutine = "RMRmcpGbl::connectSubsystems";
  try {
    pItsData->pItsGSController = makeController();
  } catch (std::exception&) {
    if (pDaemon != nullptr) pDaemon->exitNoRestart(255);
    throw;
  }
  try {
    int budget = kSessionAttempts;
    while (pItsData->pItsRMSession == nullptr) {
      // Tested before each start, so a daemon told to exit during a wait stops retrying after at
      // most that one sleep. The warning goes through the outer handler, which releases the
      // controller.
      if (pDaemon != nullptr && pDaemon->isExiting())
        throw kelvo_rmf::RMWarning(kRoutine, __LINE__, __FILE__, "RMDaemon::isExiting", 1);
      try {
        pItsData->pItsRMSession = new kelvo_rmf::RMSession(nullptr, MC_SESSION_OPTS_SR_SCOPE,
                                                           static_cast<uint32_t>(numCallbackThreads), 657);
      } catch (std::exception& e) {
        --budget;
        // The exception is turned into an error object only to read its return code; the object is
        // released before the wait or the rethrow, so repeated attempts do not pile them up.
        cu_error_t* err = kelvo_rmf::RMMapExceptionToError(e);
        int rc = kelvo_rmf::RMGetReturnCode(err, "mc_start_session");
        if (err != nullptr) cu_rel_error_1(err);
        // The budget is already lowered here: the first failure leaves 19 and retries, the
        // twentieth leaves 0 and rethrows. Any code other than 2 or 4 is passed on at once.
        if ((rc == 2 || rc == 4) && budget > 0) {
          __wrap_usleep(kSessionRetryUs);
          continue;
        }
        throw;
      }
    }
    pItsData->pItsNodeTable = new RMNodeTable(this);
    // Must stay last: connection changes use the session, and lookups made from callbacks need the
    // node table.
    startRMapi();
  } catch (std::exception&) {
    // The disconnect is needed only when a table exists for queued events to reach. If the table's
    // construction failed, its pointer is still null and deleting the session is enough.
    if (pItsData->pItsRMSession != nullptr && pItsData->pItsNodeTable != nullptr) {
      try {
        pItsData->pItsRMSession->disconnect();
      } catch (std::exception&) {
      }
    }
    delete pItsData->pItsNodeTable;
    // Each pointer is nulled after its delete, so the destructor does not free it again and a
    // later connectSubsystems starts from an empty state.
    pItsData->pItsNodeTable = nullptr;
    delete pItsData->pItsGSController;
    pItsData->pItsGSController = nullptr;
    delete pItsData->pItsRMSession;
    pItsData->pItsRMSession = nullptr;
    throw;
  }
}

void RMRmcpGbl::startScheduler() {
  // Repeated calls keep the existing scheduler. After stopScheduler has nulled the pointer, the
  // next call, or the next getScheduler, makes a new one.
  if (pItsData->pItsScheduler == nullptr) pItsData->pItsScheduler = new RMSchedule();
}

RMSchedule* RMRmcpGbl::getScheduler() {
  startScheduler();
  return pItsData->pItsScheduler;
}

// Pointers obtained earlier from getScheduler are invalid after this call. Calling it with no
// scheduler does nothing.
void RMRmcpGbl::stopScheduler() {
  deleteScheduler(pItsData->pItsScheduler);
  pItsData->pItsScheduler = nullptr;
}

// Stores the pointer without taking ownership, so the listener must live until it is unregistered.
// Duplicates are not filtered: a listener registered twice is called twice and needs two removals.
void RMRmcpGbl::regConnectionChanges(RMConnectionNotify* pNotify) {
  RMRmcpGblData& d = *pItsData;
  if (d.itsNumConnNotify == d.itsMaxConnNotify) {
    // Capacity goes 8, 16, 32 and so on. The member is replaced only after realloc succeeds, so on
    // failure the old list and its count stay valid.
    uint32_t n = d.itsMaxConnNotify == 0 ? kFirstListeners : d.itsMaxConnNotify * 2;
    void* grown = realloc(d.pItsConnNotifyList, n * sizeof(RMConnectionNotify*));
    if (grown == nullptr)
      throw kelvo_rmf::RMOperError("RMRmcpGbl::regConnectionChanges", __LINE__, __FILE__, "malloc", errno);
    d.pItsConnNotifyList = static_cast<RMConnectionNotify**>(grown);
    d.itsMaxConnNotify = n;
  }
  d.pItsConnNotifyList[d.itsNumConnNotify++] = pNotify;
}

void RMRmcpGbl::unregConnectionChanges(RMConnectionNotify* pNotify) {
  RMRmcpGblData& d = *pItsData;
  for (uint32_t i = 0; i < d.itsNumConnNotify; ++i) {
    if (d.pItsConnNotifyList[i] != pNotify) continue;
    // Closes the gap and keeps the order: removing index 0 of 3 moves 2 pointers down. Only the
    // first match goes, and an unknown pointer changes nothing.
    memmove(&d.pItsConnNotifyList[i], &d.pItsConnNotifyList[i + 1],
            (d.itsNumConnNotify - i - 1) * sizeof(RMConnectionNotify*));
    --d.itsNumConnNotify;
    return;
  }
}

void RMRmcpGbl::connChangedReq(rm_conn_changed_t state) {
  if (state == RM_RMC_CONNECTED) {
    // A session that does not come back is not the RM API's concern: the
    // failure is recorded and the listeners still hear of the connection.
    try {
      // Comes before the listeners are told, so that they find the session usable if the reconnect
      // succeeded.
      if (pItsData->pItsRMSession != nullptr) pItsData->pItsRMSession->reconnect(10);
    } catch (std::exception& e) {
      cu_error_t* err = kelvo_rmf::RMMapExceptionToError(e);
      int rc = kelvo_rmf::RMGetReturnCode(err, "mc_start_session");
      if (err != nullptr) cu_rel_error_1(err);
      rmfg_trace::info(0x2F, 1, &rc, sizeof rc);
    }
    eachConnListener(pItsData, [](RMConnectionNotify* l) { l->rmcConnected(); });
  } else if (state == RM_RMC_DISCONNECTED) {
    if (pItsData->pItsRMSession != nullptr) pItsData->pItsRMSession->disconnect();
    eachConnListener(pItsData, [](RMConnectionNotify* l) { l->rmcDisconnected(); });
  }
}

void RMRmcpGbl::connectionChanged(rm_conn_changed_t) {}

RMRccp* RMRmcpGbl::createRCCP(const char* pClassName, cu_error_t** ppError) {
  return RMRmcp::createRCCP(pClassName, ppError);
}

void RMRmcpGbl::bindRCCP(RMBindRCCPResponse* pResponse, rm_bind_RCCP_data_t* pData, uint32_t count) {
  RMRmcp::bindRCCP(pResponse, pData, count);
}

void RMRmcpGbl::unbindRCCP(RMUnbindRCCPResponse* pResponse, RMRccp** ppRccps, uint32_t count) {
  RMRmcp::unbindRCCP(pResponse, ppRccps, count);
}

void RMRmcpGbl::asyncError(rm_async_error_level_t level, int code, cu_error_t* pError) {
  RMRmcp::asyncError(level, code, pError);
}

// This and the lookups below also work while there is no node table, before connectSubsystems or
// after it failed. They then answer 0 for counts and ids, -1 for node numbers, since 0 is a valid
// number, and null for names.
uint32_t RMRmcpGbl::getNumNodes() {
  RMNodeTable* t = pItsData->pItsNodeTable;
  return t != nullptr ? t->getNumNodes() : 0;
}
uint64_t RMRmcpGbl::lookupNodeId(int nodeNumber) {
  RMNodeTable* t = pItsData->pItsNodeTable;
  return t != nullptr ? t->getNodeId(nodeNumber) : 0;
}
int RMRmcpGbl::lookupNodeNumber(uint64_t nodeId) {
  RMNodeTable* t = pItsData->pItsNodeTable;
  return t != nullptr ? t->getNodeNumber(nodeId) : -1;
}
char* RMRmcpGbl::lookupNodeName(int nodeNumber) {
  RMNodeTable* t = pItsData->pItsNodeTable;
  return t != nullptr ? t->getNodeName(nodeNumber) : nullptr;
}
char* RMRmcpGbl::lookupNodeName(uint64_t nodeId) {
  RMNodeTable* t = pItsData->pItsNodeTable;
  return t != nullptr ? t->getNodeName(nodeId) : nullptr;
}
int RMRmcpGbl::lookupNodeNumberAtIndex(uint32_t index) {
  RMNodeTable* t = pItsData->pItsNodeTable;
  return t != nullptr ? t->getNodeNumberAtIndex(index) : -1;
}
uint64_t RMRmcpGbl::lookupNodeIdAtIndex(uint32_t index) {
  RMNodeTable* t = pItsData->pItsNodeTable;
  return t != nullptr ? t->getNodeIdAtIndex(index) : 0;
}
char* RMRmcpGbl::lookupNodeNameAtIndex(uint32_t index) {
  RMNodeTable* t = pItsData->pItsNodeTable;
  return t != nullptr ? t->getNodeNameAtIndex(index) : nullptr;
}

void stubConnectionChangedRmcpGbl(rm_object_handle_t hRmcp, rm_conn_changed_t state) {
  int32_t s = state;
  rmfg_trace::info2(0x2C, 0x2D, 1, &s, sizeof s);
  // The handle is read as the base pointer first and then cast down, which applies any base
  // offset. It must belong to an RMRmcpGbl, as the cast is unchecked.
  auto* rmcp = static_cast<RMRmcpGbl*>(static_cast<RMRmcp*>(hRmcp));
  rmfg_trace::info2(0x2F, 0x30, 1, &s, sizeof s);
  rmcp->connChangedReq(state);
  rmfg_trace::info(0x31, 0);
  // Runs after the session and the listeners have been handled, so an override sees their updated
  // state.
  rmcp->connectionChanged(state);
  rmfg_trace::info(0x2E, 0);
}

void defaultRMFGClassAction(RMRccp* pRccp, RMActionResponse* pResponse, int actionId, qz_structured_data_t* pInput) {
  const void* r = pResponse;
  const void* in = pInput;
  rmfg_trace::info2(0x431, 0x432, 3, &r, sizeof r, &actionId, sizeof actionId, &in, sizeof in);
  RMUpdateGroupFace* group = nullptr;
  // Only these two action ids are routed. The group interface is not a base of RMVerUpd, so
  // dynamic_cast looks across the object; a class without an update object, or with one that is
  // not a group, falls through to the framework's default.
  if ((actionId == 0x7FFFFFFD || actionId == 0x7FFFFFFE) && pRccp != nullptr)
    group = dynamic_cast<RMUpdateGroupFace*>(pRccp->getVerUpd());
  if (group != nullptr)
    group->quorumSetCoordination(pResponse, actionId, pInput);
  else
    defaultRMFClassAction(pRccp, pResponse, actionId, pInput);
  rmfg_trace::info(0x433, 0);
}

void RMOutputGroupStatus(const std::function<void(const char*)>& out) {
  RMRmcp* rmcp = pRMRmcp;
  if (rmcp == nullptr) return;
  // Reused for each line, so out must consume or copy the text before it returns. Text beyond 511
  // characters is cut.
  char line[512];
  auto emit = [&](const char* fmt, auto... args) {
    snprintf(line, sizeof line, fmt, args...);
    out(line);
  };
  if (pRMRmcpGbl != nullptr && pRMRmcpGbl->getNodeTable() != nullptr) {
    RMNodeTable* t = pRMRmcpGbl->getNodeTable();
    emit("PeerNodes: %d\n", static_cast<int>(t->getNumNodes()));
    emit("QuorumNodes: %d\n\n", static_cast<int>(t->getNumQuorumNodes()));
  }
  struct Collect {
    RMRccp* list[kMaxStatusClasses];
    uint32_t count;
  } c{};
  // The classes are gathered first because the loop below must look ahead to find those sharing an
  // update object. Classes after the 64th are left out of the report.
  rmcp->enumerateRccps(
      [](void* arg, RMRccp* r, int) -> int {
        auto* col = static_cast<Collect*>(arg);
        if (col->count < kMaxStatusClasses) col->list[col->count++] = r;
        return 1;
      },
      &c);
  for (uint32_t i = 0; i < c.count; ++i) {
    if (c.list[i] == nullptr) continue;
    RMVerUpd* vu = c.list[i]->getVerUpd();
    if (vu == nullptr) continue;
    uint64_t version = 0;
    vu->getCommittedVersion(&version);
    auto vers = static_cast<unsigned long long>(version);
    if (auto* g = dynamic_cast<RMUpdateGroupFace*>(vu)) {
      const char* name = g->getGroupName();
      emit("Group %s:\n", name != nullptr ? name : "");
      emit("   ConfigVersion: 0x%llx\n", vers);
      emit("   Providers: %d\n", g->getMemberCount());
      emit("   QuorumMembers: %d\n", g->getQuorumMemberCount());
      // Both must be nonzero: a proposed set of 3 nodes with no member in the group yet prints
      // neither line.
      if (g->getProposedNodeCount() != 0 && g->getProposedMemberCount() != 0) {
        emit("   ProposedQuorumNodeCount: %d\n", g->getProposedNodeCount());
        emit("   ProposedMembers: %d\n", g->getProposedMemberCount());
      }
      uint64_t leader = g->getGroupLeaderNodeId();
      // The leader's 64-bit type selects the lookup by node id, not the one by node number. An
      // unknown leader prints an empty name.
      const char* leaderName = pRMRmcpGbl != nullptr ? pRMRmcpGbl->lookupNodeName(leader) : nullptr;
      emit("   Group Leader: %s, 0x%llx, %d\n", leaderName != nullptr ? leaderName : "",
           static_cast<unsigned long long>(leader), g->getGroupLeaderNodeNum());
    } else {
      const char* name = c.list[i]->getResourceClassName();
      emit("Class %s:\n", name != nullptr ? name : "");
      emit("   ConfigVersion: 0x%llx\n", vers);
    }
    out("\n");
    // An update object shared by several classes is reported once.
    for (uint32_t k = i + 1; k < c.count; ++k)
      if (c.list[k] != nullptr && c.list[k]->getVerUpd() == vu) c.list[k] = nullptr;
  }
}

RMDaemonGbl::RMDaemonGbl(const char* pRMName, unsigned int traceSize, long workspaceAllowance,
                         const char* pDefaultTrace, const char* pDefaultLongTrace, uint32_t useClusterPath)
    : RMDaemon(pRMName, traceSize, workspaceAllowance, pDefaultTrace, pDefaultLongTrace, useClusterPath) {
  rmfg_trace::info(0x3DB, 0);
  rmfg_trace::info(0x3DC, 0);
}

RMDaemonGbl::~RMDaemonGbl() {
  rmfg_trace::info(0x3DD, 0);
  rmfg_trace::info(0x3DE, 0);
}

void RMDaemonGbl::getStatus() {
  RMRmcp* rmcp = pRMRmcp;
  if (rmcp == nullptr) {
    printShortStatus();
    printString("\n");
    return;
  }
  // RMOutputGroupStatus takes no lock itself; here its walk over the classes runs under the
  // control point's lock, together with the other sections.
  rmcp->lock();
  outputBasicStatus();
  outputStatusString();
  outputGroupStatus();
  outputMemoryStatus();
  outputTraceLevel();
  rmcp->unlock();
}

void RMDaemonGbl::outputGroupStatus() {
  // The text goes through "%s" because it contains group and node names, in which a percent sign
  // must not be read as a format.
  RMOutputGroupStatus([this](const char* text) { printString("%s", text); });
}

}  // namespace RMF_NS
