// RMAgRccp: constituent enumeration, critical-resource accounting, the
// target node of class requests, node changes of the update group, offline
// and reset of an aggregate's local constituents.
#include "RMAgRccp.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <exception>
#include <vector>

#include "RMAgRcp.h"
#include "registry/RMClassDef.h"
#include "errors/RMExceptions.h"
#include "RMFGTrace.h"
#include "RMRmcpGbl.h"
#include "RMSession.h"
#include "trace/RMTrace.h"
#include "registry/RMUtilsTable.h"
#include "update/RMVerUpd.h"
#include "qz_cu_api.h"
#include "qz_cu_rsrc.h"

namespace RMF_NS {

namespace {

// The two handle types are distinct structs, so the bytes are copied instead of casting the
// pointer; the assertion stops the build if their sizes ever differ.
ct_resource_handle_t ct(const qz_resource_handle_t* h) {
  ct_resource_handle_t c;
  static_assert(sizeof c == sizeof *h);
  memcpy(&c, h, sizeof c);
  return c;
}

// Splits the states in two for the critical-resource count: RMC_OPSTATE_FAILED_OFFLINE counts as
// offline, while pending, stuck, mixed and even unknown states count as active.
bool offlineState(uint32_t s) { return s == RMC_OPSTATE_OFFLINE || s == RMC_OPSTATE_FAILED_OFFLINE; }

// Appends to a list that starts null, with room for 8 entries at first and
// doubling when full; false when it cannot grow (it keeps what it had).
template <typename L>
bool grow(L** ppList, uint16_t num, uint16_t max, size_t head, size_t entry) {
  if (*ppList != nullptr && num < max) return true;
  // Capacity runs 8, 16, 32 and so on up to 32768; the next doubling gives 65536, which a uint16_t
  // count cannot hold, so growth is refused there.
  uint32_t room = *ppList == nullptr ? 8 : uint32_t(max) * 2;
  if (room > 0xFFFF) return false;
  auto* n = static_cast<L*>(realloc(*ppList, head + room * entry));
  if (n == nullptr) return false;
  // Only the head with its counters is cleared, and only for a new list; entries past the used
  // count stay uninitialized until they are appended.
  if (*ppList == nullptr) memset(n, 0, head);
  *ppList = n;
  return true;
}

bool appendRcp(RcpList** pp, RMAgRcp* r) {
  uint16_t num = *pp != nullptr ? (*pp)->numRcps : 0, max = *pp != nullptr ? (*pp)->maxRcps : 0;
  if (!grow(pp, num, max, offsetof(RcpList, pRcps), sizeof(RMAgRcp*))) return false;
  // Raised only after grow succeeded, and by the same rule grow used for the allocation. A null
  // list reads as num 0 and max 0, so it enters here too and gets 8.
  if (num == max) (*pp)->maxRcps = max == 0 ? 8 : uint16_t(max * 2);
  (*pp)->pRcps[(*pp)->numRcps++] = r;
  return true;
}

// Stores the pointer, not a copy of the handle, so an entry is valid only as long as the resource
// that owns the handle.
bool appendRH(RHList** pp, qz_resource_handle_t* h) {
  uint16_t num = *pp != nullptr ? (*pp)->numRHs : 0, max = *pp != nullptr ? (*pp)->maxRHs : 0;
  if (!grow(pp, num, max, offsetof(RHList, rhs), sizeof(qz_value_t))) return false;
  if (num == max) (*pp)->maxRHs = max == 0 ? 8 : uint16_t(max * 2);
  (*pp)->rhs[(*pp)->numRHs++].ptr_rsrc_handle = h;
  return true;
}

// Null when the process's control point is not an RMRmcpGbl; callers have to test for that before
// node lookups or session calls.
RMRmcpGbl* gblOf(RMRccp* c) { return dynamic_cast<RMRmcpGbl*>(c->getRmcp()); }

}  // namespace

RMAgRccp::RMAgRccp(kelvo_rmf::RMClassDef* pClassDef, RMRmcp* pRmcp, unsigned int flags)
    : RMRccp(pClassDef, pRmcp, flags), pItsData(nullptr) {
  init(pClassDef);
}

RMAgRccp::RMAgRccp(RMRmcp* pRmcp, kelvo_rmf::RMClassDef* pClassDef, uint16_t classId)
    : RMRccp(pRmcp, pClassDef != nullptr ? pClassDef->pClassName : nullptr, classId), pItsData(nullptr) {
  // This base constructor was given only the class name and id, so the definition is stored here
  // by hand.
  getData()->pItsClassDef = pClassDef;
  init(pClassDef);
}

void RMAgRccp::init(kelvo_rmf::RMClassDef* pClassDef) {
  // calloc gives the zero start for the critical-resource count and the notified mark; only fields
  // with another start value are set below.
  pItsData = static_cast<RMAgRccpData*>(calloc(1, sizeof(RMAgRccpData)));
  if (pItsData == nullptr) {
    // A throw from here skips ~RMAgRccp, so the cleanup that the destructor would do is done
    // first.
    destroyRcps();
    throw kelvo_rmf::RMOperError("RMAgRccp::RMAgRccp", __LINE__, __FILE__, "malloc", ENOMEM);
  }
  pItsData->itsOpStateId = -1;
  pItsData->itsCritRsrcId = -1;
  pItsData->bFirstNotification = 1;
  if (pClassDef != nullptr) {
    uint16_t op = kelvo_rmf::RMlookupDynAttrId(pClassDef->pDynResAttrs, pClassDef->dynResAttrCount, "OpState");
    uint16_t cr = kelvo_rmf::RMlookupPersAttrId(pClassDef->pPersResAttrs, pClassDef->persResAttrCount,
                                                "ProtectionMode");
    // The lookups give 0xFFFF for an attribute the class does not define; it is kept as -1, the
    // value that getOpStateId callers test for.
    pItsData->itsOpStateId = op == 0xFFFF ? -1 : int16_t(op);
    pItsData->itsCritRsrcId = cr == 0xFFFF ? -1 : int16_t(cr);
  }
  if (pItsData->itsOpStateId != -1 && pItsData->itsCritRsrcId != -1) {
    try {
      // Offline to offline leaves the count at 0, but with bFirstNotification set it still sends
      // the initial RMAG_CRIT_NONE_ACTIVE report.
      critRsrcChangedState(RMC_OPSTATE_OFFLINE, RMC_OPSTATE_OFFLINE);
    } catch (std::exception&) {
    }
  }
}

namespace {

// Enumeration callback that gathers the resources into the vector passed as token. It returns 1 to
// visit the whole class and skips resources of other types.
int collect(void* pToken, RMRcp* pRcp, int) {
  if (auto* r = dynamic_cast<RMAgRcp*>(pRcp)) static_cast<std::vector<RMAgRcp*>*>(pToken)->push_back(r);
  return 1;
}

}  // namespace

RMAgRccp::~RMAgRccp() {
  // The resources' scheduled operations enumerate this class: they end
  // before the resources are deleted under the class's mutex.
  std::vector<RMAgRcp*> rcps;
  try {
    enumerateRcps(collect, &rcps);
    for (RMAgRcp* r : rcps) r->stopScheduledOps();
  } catch (std::exception&) {
  }
  destroyRcps();
  // Freed only after the resources are gone, because ~RMAgRcp still reads the OpState id through
  // this data.
  free(pItsData);
  pItsData = nullptr;
}

// The update object is reached through its RMAgGroup interface; the result is null when there is
// no update object or it does not implement that interface, so callers check it.
RMAgGroup* RMAgRccp::getAgGroup() { return dynamic_cast<RMAgGroup*>(getVerUpd()); }

// ---- enumeration ------------------------------------------------------------

void RMAgRccp::enumerateCons(enumConsParms* pParms) { enumerateRcps(&RMAgRccp::enumCons, pParms); }

// Runs once per resource of the class and handles only constituents whose stored aggregate handle
// equals the requested one. Results go back through the union member that belongs to p->op, so the
// caller must fill and read that same member. Unusable input returns 1, which skips the resource
// without ending the enumeration.
int RMAgRccp::enumCons(void* pToken, RMRcp* pRcp, int) {
  auto* p = static_cast<enumConsParms*>(pToken);
  auto* r = dynamic_cast<RMAgRcp*>(pRcp);
  if (p == nullptr || r == nullptr || p->pAggregateRH == nullptr) return 1;
  if (p->op < 1 || p->op > 9) return 1;
  if (!cu_rsrcs_are_same_1(ct(r->getAggregateRH()), ct(p->pAggregateRH))) return 1;
  switch (p->op) {
    case RMAG_ENUM_CLEAR_EVENT_STATE:
      r->getAgData()->itsEventOpState = RMAG_NO_EVENT_STATE;
      return 1;
    case RMAG_ENUM_ACCUM_STATE: {
      uint8_t s = r->getAgData()->itsEventOpState;
      // The array has nine counters, so the index is limited to 8; a constituent with no event
      // state yet (0xFF) is left out of the sums.
      if (s != RMAG_NO_EVENT_STATE && s <= 8) p->u.accumState.opStateCounts[s] += 1;
      return 1;
    }
    case RMAG_ENUM_FIND_BY_NODE:
      if (r->getNodeId() != p->u.findByNodeId.nodeId) return 1;
      p->u.findByNodeId.pResultRcp = r;
      // An aggregate has one constituent per node, so the first hit ends the search.
      return 0;
    case RMAG_ENUM_ALL:
      // A list that cannot grow ends the enumeration, and the caller then holds the entries
      // gathered so far. The caller frees the list, not the resources in it.
      return appendRcp(&p->u.allRcps.pRcpList, r) ? 1 : 0;
    case RMAG_ENUM_CHECK_ONLINE: {
      const qz_resource_handle_t* ex = p->u.checkOnline.pExcludeRH;
      // Lets a constituent ask about its siblings without its own state deciding the answer.
      if (ex != nullptr && cu_rsrcs_are_same_1(ct(r->getResourceHandle()), ct(ex))) return 1;
      rmc_opstate_t s = r->getOpState();
      if (s != RMC_OPSTATE_UNKNOWN && s != RMC_OPSTATE_OFFLINE && s != RMC_OPSTATE_FAILED_OFFLINE)
        p->u.checkOnline.result = 1;
      return 1;
    }
    case RMAG_ENUM_MATCHING_RHS: {
      // An empty node list selects the constituents on all nodes; otherwise the node id must
      // appear in the list.
      bool match = p->u.matchingRHs.numberOfIds == 0;
      for (uint32_t i = 0; !match && i < p->u.matchingRHs.numberOfIds; ++i)
        match = p->u.matchingRHs.pNodeIds[i] == r->getNodeId();
      if (!match) return 1;
      return appendRH(&p->u.matchingRHs.pRHList, const_cast<qz_resource_handle_t*>(r->getResourceHandle())) ? 1
                                                                                                               : 0;
    }
    case RMAG_ENUM_CHECK_DONE: {
      // An event state has arrived, so this constituent is no longer waited for.
      if (r->getAgData()->itsEventOpState != RMAG_NO_EVENT_STATE) return 1;
      RMRmcpGbl* g = p->u.checkAgDone.pRmcp;
      RMAgGroup* grp = p->u.checkAgDone.pAgVerUpd;
      if (g == nullptr || grp == nullptr) return 1;
      int num = g->lookupNodeNumber(r->getNodeId());
      // Only nodes still in the update group are counted, so a node that has left cannot hold up
      // the completion check.
      if (num >= 0 && grp->agIsMember(uint32_t(num))) p->u.checkAgDone.numRemaining += 1;
      return 1;
    }
    case RMAG_ENUM_FIND_BY_SUPPORTER:
      for (uint32_t i = 0; i < p->u.findBySupporter.numSupporters; ++i) {
        const qz_resource_handle_t* h = p->u.findBySupporter.pSupporters[i].ptr_rsrc_handle;
        // A supporter bound to no node says nothing about where to start the aggregate.
        if (h == nullptr || !cu_rsrc_is_fixed_1(ct(h))) continue;
        // The enumeration order of the constituents decides, not the order of the supporters: with
        // supporters on nodes 5 and 3, the constituent on node 3 wins if it is visited first.
        if (cu_get_resource_node_id_1(ct(h)) == r->getNodeId()) {
          p->u.findBySupporter.pResultRcp = r;
          return 0;
        }
      }
      return 1;
    case RMAG_ENUM_ALL_BY_NODE:
      if (r->getNodeId() != p->u.allRcpsByNodeId.nodeId) return 1;
      return appendRcp(&p->u.allRcpsByNodeId.pRcpList, r) ? 1 : 0;
    default:
      return 1;
  }
}

int RMAgRccp::isAnyConsOnline(const qz_resource_handle_t* pAggregate, const qz_resource_handle_t* pExclude) {
  enumConsParms p{};
  p.op = RMAG_ENUM_CHECK_ONLINE;
  p.pAggregateRH = pAggregate;
  p.u.checkOnline.pExcludeRH = pExclude;
  enumerateCons(&p);
  return p.u.checkOnline.result != 0 ? 1 : 0;
}

namespace {

// Gathers this node's constituents first and queues the operation after the enumeration has ended,
// so a waiting queueOp does not block inside the enumeration callback. One constituent's failure
// does not keep the others from being tried.
void queueOnLocalCons(RMAgRccp* c, const qz_resource_handle_t* pAggregate, int op, kelvo_rmf::RMErrorList* pErrors,
                      int wait) {
  enumConsParms p{};
  p.op = RMAG_ENUM_ALL_BY_NODE;
  p.pAggregateRH = pAggregate;
  p.u.allRcpsByNodeId.nodeId = c->getRmcp()->getNodeId();
  c->enumerateCons(&p);
  RcpList* l = p.u.allRcpsByNodeId.pRcpList;
  for (uint16_t i = 0; l != nullptr && i < l->numRcps; ++i) {
    try {
      // No response object is passed. With wait nonzero, queueOp throws the operation's own error
      // after it ends; with wait 0, only a failure to queue shows up here.
      l->pRcps[i]->queueOp(op, nullptr, uint32_t(wait), nullptr, 0);
    } catch (std::exception& e) {
      cu_error_t* err = kelvo_rmf::RMMapExceptionToError(e);
      if (pErrors != nullptr && err != nullptr) pErrors->addError(err);
      if (err != nullptr) cu_rel_error_1(err);
    }
  }
  free(l);
}

}  // namespace

void RMAgRccp::offlineAllCons(const qz_resource_handle_t* pAggregate, int op, kelvo_rmf::RMErrorList* pErrors,
                              int wait) {
  queueOnLocalCons(this, pAggregate, op, pErrors, wait);
}

void RMAgRccp::resetAllCons(const qz_resource_handle_t* pAggregate, kelvo_rmf::RMErrorList* pErrors, int wait) {
  queueOnLocalCons(this, pAggregate, RMAG_OP_RESET, pErrors, wait);
}

// ---- critical resources ------------------------------------------------------

void RMAgRccp::informCrit(uint32_t code) {
  RMRmcpGbl* g = gblOf(this);
  kelvo_rmf::RMSession* s = g != nullptr ? g->getRMSession() : nullptr;
  if (s == nullptr)
    throw kelvo_rmf::RMOperError("RMAgRccp::informCrit", __LINE__, __FILE__, "getRMSession", ENOTCONN);
  s->informCritRsrcChange(getResourceClassName(), code);
}

// Keeps the number of active critical resources on this node and reports only when it leaves or
// reaches 0. Two resources starting give counts 1 and 2 with one RMAG_CRIT_ACTIVE report; pending
// online to online changes nothing; both stopping gives 1, then 0 and one RMAG_CRIT_NONE_ACTIVE.
// The class mutex is held across the reports, which keeps them in the order of the changes.
void RMAgRccp::critRsrcChangedState(rmc_opstate_t oldState, rmc_opstate_t newState) {
  lockInt guard(getIntMutex());
  RMAgRccpData* d = pItsData;
  if (offlineState(oldState) && !offlineState(newState)) {
    d->itsCritRsrcCount += 1;
  } else if (!offlineState(oldState) && offlineState(newState)) {
    d->itsCritRsrcCount -= 1;
    if (d->itsCritRsrcCount < 0) d->itsCritRsrcCount = 0;
  }
  if (d->itsCritRsrcCount > 0 && d->itsCritRsrcNotified == 0) {
    try {
      informCrit(RMAG_CRIT_ACTIVE);
      // Set only once the report went through. After a failure the mark stays 0 while the count
      // keeps its new value, so the next change with a count above 0 reports again.
      d->itsCritRsrcNotified = 1;
    } catch (std::exception& e) {
      d->itsCritRsrcNotified = 0;
      cu_error_t* err = kelvo_rmf::RMMapExceptionToError(e);
      if (err == nullptr)
        throw kelvo_rmf::RMOperError("RMAgRccp::critRsrcChangedState", __LINE__, __FILE__,
                                     "informCritRsrcChange is failed", 0);
      // An exception leaving this handler is not caught by the catch (...) below; it reaches the
      // caller, where RMAgRcp::setOpState uses it to hold back the online state.
      kelvo_rmf::RMException("RMAgRccp::critRsrcChangedState", __LINE__, __FILE__, err);
    } catch (...) {
      d->itsCritRsrcNotified = 0;
      throw kelvo_rmf::RMOperError("RMAgRccp::critRsrcChangedState", __LINE__, __FILE__,
                                   "informCritRsrcChange is failed", 0);
    }
  } else if (d->itsCritRsrcCount == 0 && (d->itsCritRsrcNotified != 0 || d->bFirstNotification != 0)) {
    // Both marks are cleared before the call, so this report is tried once and a failure is not
    // repeated on later offline changes.
    d->bFirstNotification = 0;
    d->itsCritRsrcNotified = 0;
    try {
      informCrit(RMAG_CRIT_NONE_ACTIVE);
    } catch (...) {
    }
  }
}

// Called before a critical resource starts. A nonzero answer is handed to the caller and leaves
// the mark at 0, so the next start asks again.
uint32_t RMAgRccp::reqStartCritRsrc() {
  lockInt guard(getIntMutex());
  // An earlier grant or active report covers the whole class, so a second critical resource starts
  // without asking.
  if (pItsData->itsCritRsrcNotified != 0) return 0;
  RMRmcpGbl* g = gblOf(this);
  kelvo_rmf::RMSession* s = g != nullptr ? g->getRMSession() : nullptr;
  if (s == nullptr)
    throw kelvo_rmf::RMOperError("RMAgRccp::reqStartCritRsrc", __LINE__, __FILE__, "getRMSession", ENOTCONN);
  uint32_t rc = uint32_t(s->informCritRsrcChange(getResourceClassName(), RMAG_CRIT_REQ_START));
  // A grant also sets the mark, so the first online change raises the count without sending
  // RMAG_CRIT_ACTIVE as well.
  if (rc == 0) pItsData->itsCritRsrcNotified = 1;
  return rc;
}

// ---- target node -------------------------------------------------------------

uint64_t RMAgRccp::getTargetNodeId(RMClassOps op) {
  switch (op) {
    case RM_CLSOPS_DEFINE_RESOURCE:
    case RM_CLSOPS_UNDEFINE_RESOURCES:
    case RM_CLSOPS_SET_ATTRIBUTE_VALUES:
    case RM_CLSOPS_SET_ACL:
    case RM_CLSOPS_SET_NEW_RES_ACL: {
      RMAgGroup* g = getAgGroup();
      uint64_t leader = g != nullptr ? g->agGroupLeaderNodeId() : 0;
      return leader == getRmcp()->getNodeId() ? 0 : leader;
    }
    default:
      return 0;
  }
}

// ---- node changes -------------------------------------------------------------

uint64_t* RMAgRccp::nodeIdsOf(int* pNodeNumbers, int count, const char* routine) {
  if (count <= 0) return nullptr;
  auto* ids = static_cast<uint64_t*>(malloc(sizeof(uint64_t) * size_t(count)));
  if (ids == nullptr) throw kelvo_rmf::RMOperError(routine, __LINE__, __FILE__, "malloc", errno);
  RMRmcpGbl* g = gblOf(this);
  for (int i = 0; i < count; ++i) ids[i] = g != nullptr ? g->lookupNodeId(pNodeNumbers[i]) : 0;
  return ids;
}

namespace {

// A fixed handle bound to one of the listed nodes other than this one.
bool onListedNode(const qz_resource_handle_t* h, const scanResourceParms* p, uint64_t* pNode) {
  if (!cu_rsrc_is_fixed_1(ct(h))) return false;
  uint64_t node = cu_get_resource_node_id_1(ct(h));
  // This node's own resources are left alone even when its number is in the list.
  if (node == p->localNodeId) return false;
  for (int32_t i = 0; i < p->numNodes; ++i)
    if (p->pNodeIds[i] == node) {
      *pNode = node;
      return true;
    }
  return false;
}

// Marks a departed peer's constituent as failed offline and tells its aggregate, which has to
// derive its own state anew. Without an aggregate control point, only the constituent's event
// state is recorded.
int updState(void* pToken, RMRcp* pRcp, int) {
  auto* p = static_cast<scanResourceParms*>(pToken);
  auto* r = dynamic_cast<RMAgRcp*>(pRcp);
  uint64_t node = 0;
  if (r == nullptr || !onListedNode(r->getResourceHandle(), p, &node)) return 1;
  r->setOpState(RMC_OPSTATE_FAILED_OFFLINE);
  RMAgRcp* ag = r->getAggregateRcp();
  if (ag != nullptr)
    ag->queueOpStateEvent(r, RMC_OPSTATE_FAILED_OFFLINE);
  else
    r->setEventOpState(RMC_OPSTATE_FAILED_OFFLINE);
  return 1;
}

struct MoveParms {
  scanResourceParms scan;
  RMRccp* pRccp;
};

int moveResource(void* pToken, RMRcp* pRcp, int) {
  auto* p = static_cast<MoveParms*>(pToken);
  uint64_t node = 0;
  if (pRcp == nullptr || !onListedNode(pRcp->getResourceHandle(), &p->scan, &node)) return 1;
  // Only resources that someone monitors or has notification enabled for need the move notice.
  if (!pRcp->isMonitored() && !pRcp->isNotificationEnabled()) return 1;
  p->pRccp->notifyResourceMoved(const_cast<qz_resource_handle_t*>(pRcp->getResourceHandle()), node);
  return 1;
}

}  // namespace

void RMAgRccp::updNonLocalResourceState(int* pNodeNumbers, int count) {
  uint64_t* ids = nodeIdsOf(pNodeNumbers, count, "RMAgRccp::updNonLocalResourceState");
  if (ids == nullptr) return;
  // The braces follow the member order of scanResourceParms: local node, count, ids.
  scanResourceParms p{getRmcp()->getNodeId(), count, ids};
  try {
    enumerateRcps(updState, &p);
  } catch (...) {
    // The callbacks may throw, and the id array has no other owner.
    free(ids);
    throw;
  }
  free(ids);
}

void RMAgRccp::moveNonLocalResources(int* pNodeNumbers, int count) {
  uint64_t* ids = nodeIdsOf(pNodeNumbers, count, "RMAgRccp::moveNonLocalResources");
  if (ids == nullptr) return;
  MoveParms p{{getRmcp()->getNodeId(), count, ids}, this};
  try {
    enumerateRcps(moveResource, &p);
  } catch (...) {
    free(ids);
    throw;
  }
  free(ids);
}

}  // namespace RMF_NS
