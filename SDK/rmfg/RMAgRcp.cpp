// RMAgRcp: construction, states, the RM API's online, offline and reset
// requests, the target node of resource requests and the control operation
// queue.
#include "RMAgRcp.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <exception>
#include <vector>

#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "RMRmcpGbl.h"
#include "runtime/RMTime.h"
#include "trace/RMTrace.h"
#include "qz_cu_api.h"
#include "qz_cu_rsrc.h"

namespace RMF_NS {

namespace {

constexpr uint32_t kErrControl = 0x1802d;
// Catalog numbers of 2645-054 .. 2645-057 and 2645-059.
constexpr uint32_t kMsgBadNodeList = 55, kMsgNodeInactive = 56, kMsgBadOptions = 57, kMsgNoNodes = 58,
                   kMsgCritNoQuorum = 60;
// These values index the message table in RMAgRcp::answer, so kErrNoNodes (4) selects its fifth
// entry; the two lists must change together.
enum { kErrNodeList = 1, kErrInactive = 2, kErrOptions = 3, kErrNoNodes = 4 };

// 31 days: a waiter's deadline, renewed when it passes.
constexpr time_t kWaitSlice = 2678400;

ct_resource_handle_t ct(const qz_resource_handle_t* h) {
  ct_resource_handle_t c;
  memcpy(&c, h, sizeof c);
  return c;
}

// True for a handle bound to a node, as a constituent's is; an aggregate's handle gives false.
bool isFixed(const qz_resource_handle_t* h) { return cu_rsrc_is_fixed_1(ct(h)) != 0; }

RMRmcpGbl* gblOf(RMRcp* r) { return dynamic_cast<RMRmcpGbl*>(r->getRmcp()); }

// Schedules fn on the shared scheduler after the given delay. The target is the resource itself,
// the same pointer by which stopScheduledOps removes its operations.
void addOp(const char* name, RMScheduleFunc fn, void* target, int seconds, int micros) {
  timespec when;
  kelvo_rmf::RMGetFutureTime(&when, seconds, micros);
  RMAgSchedule()->addOperation(name, fn, target, &when, 1, target);
}

// An option structure: element 0 a QZ_UINT32 form, then its arrays.
const qz_sd_element_t* element(const qz_structured_data_t* o, uint32_t i) {
  // A missing structure and an index past its end both give null, so the readers below need no
  // length checks of their own.
  return o != nullptr && i < o->element_count ? &o->elements[i] : nullptr;
}
// The form (element 0), -1 when there is none.
long formOf(const qz_structured_data_t* o) {
  const qz_sd_element_t* e = element(o, 0);
  if (e == nullptr || e->data_type != QZ_UINT32) return -1;
  return long(e->value.val_uint32);
}
const qz_array_t* arrayOf(const qz_structured_data_t* o, uint32_t i, uint32_t type) {
  const qz_sd_element_t* e = element(o, i);
  // An element of another type counts as absent, which keeps the union from being read as the
  // wrong member.
  if (e == nullptr || e->data_type != type) return nullptr;
  return e->value.ptr_array;
}

}  // namespace

// ---- the scheduler of aggregate operations ----------------------------------

RMSchedule* RMAgSchedule() {
  static RMSchedule* s = new RMSchedule();  // lives as long as the process
  return s;
}

// Scheduler entry point; it runs processOp for the queue's head and relies on stopScheduledOps
// having removed it before the resource goes away.
void stubProcOp(void* pResource) {
  if (pResource != nullptr) static_cast<RMAgRcp*>(pResource)->processOp();
}

// ---- construction --------------------------------------------------------------

RMAgRcp::RMAgRcp(const qz_resource_handle_t* pHandle, RMRccp* pRccp, uint64_t nodeId,
                 qz_resource_handle_t* pAggregate, uint32_t resourceType, uint32_t, uint32_t variety)
    : RMRcp(const_cast<qz_resource_handle_t*>(pHandle), pRccp, variety), pItsData(nullptr) {
  auto* d = static_cast<RMAgRcpData*>(calloc(1, sizeof(RMAgRcpData)));
  if (d == nullptr) throw kelvo_rmf::RMOperError("RMAgRcp::RMAgRcp", __LINE__, __FILE__, "malloc", ENOMEM);
  d->itsNodeId = nodeId;
  if (pAggregate != nullptr) {
    d->itsAggregateRH = *pAggregate;
  } else {
    // Marks a resource without an aggregate; getAggregateRcp tests the class id for the same
    // 0x1FFF.
    d->itsAggregateRH.qz_header = 0x1FFF;
  }
  d->itsResourceType = uint8_t(resourceType & 0xFF);
  d->itsOpState = RMC_OPSTATE_UNKNOWN;
  // The reported state starts as unknown, but the accounting starts from offline. A first
  // setOpState(RMC_OPSTATE_ONLINE) is then counted as offline to online, and a first offline as no
  // change.
  d->itsCurOpState = d->itsPrevOpState = RMC_OPSTATE_OFFLINE;
  // This is the unknown state, not RMAG_NO_EVENT_STATE, so the completion check does not wait for
  // this constituent until its event state has been cleared.
  d->itsEventOpState = 0;
  // Decided once, here: a resource is local only if its handle is fixed and the given node is this
  // one.
  if (isFixed(getResourceHandle()) && getRmcp() != nullptr && nodeId == getRmcp()->getNodeId())
    d->itsFlags |= RMAG_FLAG_LOCAL;
  try {
    RMInitMutex(&d->itsEventQueueMutex);
  } catch (...) {
    // pItsData is not set yet and no destructor runs for a throwing constructor, so the block is
    // freed here.
    free(d);
    throw;
  }
  pItsData = d;
}

RMAgRcp::~RMAgRcp() {
  RMAgRccp* c = getRccp();
  // Ends the OpState monitoring that setProtectionMode starts for a local critical resource. This
  // comes first, while the class data and the queues still exist.
  if (isLocal() && isCritical() && c != nullptr && c->getOpStateId() != -1) {
    int32_t id = c->getOpStateId();
    try {
      queueStopMon(nullptr, 1, &id);
    } catch (std::exception&) {
    }
  }
  // Called before the internal mutex is taken, because an operation that is still running needs
  // that mutex in processOp.
  stopScheduledOps();
  {
    lockInt guard(getIntMutex());
    // Requests still queued are answered before their elements go; the mutex is held because
    // waiters in queueOp sleep on it.
    drainOpQueue();
    for (MonOpQueueElm* m = pItsData->pItsMonQueueBeg; m != nullptr;) {
      MonOpQueueElm* next = m->pNext;
      free(m);
      m = next;
    }
    pItsData->pItsMonQueueBeg = pItsData->pItsMonQueueEnd = nullptr;
  }
  delete pItsData->pItsEventCb;
  for (OpStateEvent* e = pItsData->pItsEventQueueBeg; e != nullptr;) {
    OpStateEvent* next = e->pNextEvent;
    free(e);
    e = next;
  }
  pthread_mutex_destroy(&pItsData->itsEventQueueMutex);
  free(pItsData);
  pItsData = nullptr;
}

void RMAgRcp::stopScheduledOps() {
  // Events are cut off first, so they cannot lead to new scheduled operations after the removal
  // below.
  unregisterAgEvents();
  RMAgSchedule()->removeOperationsWait(this, 0);
  lockInt guard(&pItsData->itsEventQueueMutex);
  pItsData->itsEventOp = 0;
}

// Answers every queued request with success; a waiting caller is woken and
// frees its own element.
void RMAgRcp::drainOpQueue() {
  // The caller holds the internal mutex. The list is detached first, so the queue already reads as
  // empty while the responses go out.
  OpQueueElm* e = pItsData->pItsOpQueueBeg;
  pItsData->pItsOpQueueBeg = pItsData->pItsOpQueueEnd = nullptr;
  while (e != nullptr) {
    // Read before the element is freed or handed to its waiter, since it may not be touched after
    // that.
    OpQueueElm* next = e->pNext;
    if (e->pResponse != nullptr) e->pResponse->simpleResponse(nullptr);
    if (pthread_cond_t* c = e->pCond) {
      // queueOp tests for this null after waking, so it must be set before the broadcast; the
      // condition itself is on the waiter's stack.
      e->pCond = nullptr;  // done: the waiter frees it
      pthread_cond_broadcast(c);
    } else {
      free(e);
    }
    e = next;
  }
}

// ---- states -------------------------------------------------------------------

rmc_opstate_t RMAgRcp::getOpState() {
  // processOp reaches this and setOpState with the same mutex already held, so the mutex has to
  // allow nested locking by one thread.
  lockInt guard(getIntMutex());
  // Failed offline is derived: a stored offline state plus the failed flag reads as
  // RMC_OPSTATE_FAILED_OFFLINE. A stored failed offline, set for a lost peer, is returned as it
  // is.
  if (pItsData->itsOpState == RMC_OPSTATE_OFFLINE && (pItsData->itsFlags & RMAG_FLAG_FAILED) != 0)
    return RMC_OPSTATE_FAILED_OFFLINE;
  return static_cast<rmc_opstate_t>(pItsData->itsOpState);
}

// Sends the state only if the class defines OpState and somebody monitors it on this resource.
void RMAgRcp::reportOpState() {
  RMAgRccp* c = getRccp();
  if (c == nullptr || c->getOpStateId() == -1 || !testMonitoringFlag(c->getOpStateId())) return;
  int32_t id = c->getOpStateId();
  reportDynAttributeValues(&id, 1, nullptr);
}

// Stores the new state, passes a local critical resource's change to the class and reports the
// value. itsOpState is what is shown, while itsCurOpState and itsPrevOpState hold the last two
// known states for the accounting.
void RMAgRcp::setOpState(rmc_opstate_t state) {
  lockInt guard(getIntMutex());
  RMAgRcpData* d = pItsData;
  // A resource that starts or runs is no longer failed. Pending offline keeps the flag.
  if (state == RMC_OPSTATE_PENDING_ONLINE || state == RMC_OPSTATE_STUCK_ONLINE || state == RMC_OPSTATE_ONLINE)
    d->itsFlags &= uint8_t(~RMAG_FLAG_FAILED);
  uint8_t old = d->itsOpState, oldCur = d->itsCurOpState, oldPrev = d->itsPrevOpState;
  d->itsOpState = uint8_t(state);
  bool success = true;
  // Unknown changes only the shown state. For online, unknown, online, the current state stays
  // online throughout, so the critical count does not move.
  if (state != RMC_OPSTATE_UNKNOWN) {
    d->itsPrevOpState = d->itsCurOpState;
    d->itsCurOpState = uint8_t(state);
    // itsForceCritEval, set by processOp around an online operation, sends even an unchanged state
    // to the class.
    if ((d->itsPrevOpState != d->itsCurOpState || d->itsForceCritEval != 0) && isLocal() && isCritical()) {
      try {
        getRccp()->critRsrcChangedState(static_cast<rmc_opstate_t>(d->itsPrevOpState),
                                        static_cast<rmc_opstate_t>(d->itsCurOpState));
      } catch (...) {
        success = false;
        // The report to the peer domain failed, so online is shown as pending online. The class
        // has already raised its count, and pending online counts as active too, so a later online
        // is not counted twice but does try the report again.
        if (state == RMC_OPSTATE_ONLINE) {
          d->itsOpState = d->itsCurOpState = RMC_OPSTATE_PENDING_ONLINE;
          // It was pending before this call, so the earlier pair is restored. The next
          // setOpState(RMC_OPSTATE_ONLINE) is then a change again and reaches the class.
          if (old == RMC_OPSTATE_PENDING_ONLINE) {
            d->itsPrevOpState = oldPrev;
            d->itsCurOpState = oldCur;
          }
        }
      }
    }
  }
  // Pending states are reported even when they repeat; other states only when the shown value
  // differs.
  if (old != d->itsOpState || d->itsOpState == RMC_OPSTATE_PENDING_ONLINE ||
      d->itsOpState == RMC_OPSTATE_PENDING_OFFLINE)
    reportOpState();
  // Kept after a failure, so the next setOpState goes to the class even without a change of state.
  if (success) d->itsForceCritEval = 0;
}

// Sets or clears the failed flag and reports only if it really changed, since getOpState turns
// offline into failed offline and back with it.
void RMAgRcp::setOfflineFlag(int failed) {
  lockInt guard(getIntMutex());
  bool now = (pItsData->itsFlags & RMAG_FLAG_FAILED) != 0;
  if (now == (failed != 0)) return;
  if (failed != 0)
    pItsData->itsFlags |= RMAG_FLAG_FAILED;
  else
    pItsData->itsFlags &= uint8_t(~RMAG_FLAG_FAILED);
  reportOpState();
}

int RMAgRcp::getOfflineFlag() {
  lockInt guard(getIntMutex());
  return (pItsData->itsFlags & RMAG_FLAG_FAILED) != 0 ? 1 : 0;
}

// For doReset to tell processOp how the reset went: nonzero keeps the failed flag, zero lets it be
// cleared.
void RMAgRcp::resetResult(int result) {
  lockInt guard(getIntMutex());
  if (result != 0)
    pItsData->itsFlags |= RMAG_FLAG_RESET_RESULT;
  else
    pItsData->itsFlags &= uint8_t(~RMAG_FLAG_RESET_RESULT);
}

void RMAgRcp::setAggregateRH(qz_resource_handle_t* pHandle) {
  if (pHandle != nullptr) pItsData->itsAggregateRH = *pHandle;
}

// Finds the aggregate's control point through the stored handle on each call. Null when the
// resource has no aggregate or the class does not know that handle.
RMAgRcp* RMAgRcp::getAggregateRcp() {
  if (cu_get_resource_class_id_1(ct(&pItsData->itsAggregateRH)) == 0x1FFF || getRccp() == nullptr) return nullptr;
  return dynamic_cast<RMAgRcp*>(getRccp()->findRcpByHandle(&pItsData->itsAggregateRH));
}

// Mode 1 makes the resource critical, any other value takes that back, and repeating the present
// mode does nothing. On other nodes only the flag changes, because the count and the monitoring
// cover local resources.
void RMAgRcp::setProtectionMode(uint32_t mode) {
  lockInt guard(getIntMutex());
  RMAgRccp* c = getRccp();
  int32_t id = c != nullptr ? c->getOpStateId() : -1;
  if (mode == 1 && !isCritical()) {
    pItsData->itsFlags |= RMAG_FLAG_CRITICAL;
    if (!isLocal()) return;
    // Entering the accounting is treated as a move from offline to the current state: a resource
    // that is already online adds 1, an offline one adds nothing.
    c->critRsrcChangedState(RMC_OPSTATE_OFFLINE, static_cast<rmc_opstate_t>(pItsData->itsCurOpState));
    if (id != -1) {
      rm_monitoring_data_t m{id, 0};
      queueStartMon(nullptr, 1, &m);
    }
  } else if (mode != 1 && isCritical()) {
    pItsData->itsFlags &= uint8_t(~RMAG_FLAG_CRITICAL);
    if (!isLocal()) return;
    // Leaving the accounting is the reverse move, so an online resource gives back the 1 it added.
    c->critRsrcChangedState(static_cast<rmc_opstate_t>(pItsData->itsCurOpState), RMC_OPSTATE_OFFLINE);
    if (id != -1) queueStopMon(nullptr, 1, &id);
  }
}

// ---- requests -----------------------------------------------------------------

void RMAgRcp::answer(RMSimpleResponse* pResponse, int error) {
  // Turns one of the kErr values into a catalog error naming the class, sends it and releases it.
  // The first entry only fills index 0, as the codes start at 1.
  static const uint32_t msgs[] = {0, kMsgBadNodeList, kMsgNodeInactive, kMsgBadOptions, kMsgNoNodes};
  cu_error_t* err = nullptr;
  const char* cls = getRccp() != nullptr ? getRccp()->getResourceClassName() : "";
  kelvo_rmf::RMPkgError(int(kErrControl), msgs[error], nullptr, "RMAgRcp::answer", __LINE__, __FILE__, &err, cls);
  if (pResponse != nullptr) pResponse->simpleResponse(err);
  if (err != nullptr) cu_rel_error_1(err);
}

// Hands the command to the update group, which waits for its end, then answers the request once.
// Without an update group the request is answered with an error as well, not with an exception.
void RMAgRcp::sendAggregateCmd(RMSimpleResponse* pResponse, uint32_t op, uint32_t numTargets, qz_value_t* pTargets,
                               qz_value_t* pCounts, qz_value_t* pSupporters, uint32_t numSupporters) {
  cu_error_t* err = nullptr;
  try {
    RMAgGroup* g = getRccp() != nullptr ? getRccp()->getAgGroup() : nullptr;
    if (g == nullptr) throw kelvo_rmf::RMOperError("RMAgRcp::sendAggregateCmd", __LINE__, __FILE__, "getVerUpd", 0);
    g->agSendCmd(op, numTargets, pTargets, pCounts, pSupporters, numSupporters, &err);
  } catch (std::exception& e) {
    // agSendCmd may have set an error before throwing; it is released before the pointer is
    // overwritten.
    if (err != nullptr) cu_rel_error_1(err);
    err = kelvo_rmf::RMMapExceptionToError(e);
  }
  if (pResponse != nullptr) pResponse->simpleResponse(err);
  if (err != nullptr) cu_rel_error_1(err);
}

namespace {

// Form 2: targets, one count per target, all supporters; the counts add up
// to the supporters. For one target (single) exactly one handle and count.
struct Form2 {
  // The three pointers lead into the caller's option structure and own nothing.
  const qz_array_t* targets = nullptr;
  const qz_array_t* counts = nullptr;
  const qz_array_t* supporters = nullptr;
};

bool readForm2(const qz_structured_data_t* o, Form2* f) {
  f->targets = arrayOf(o, 1, QZ_RSRC_HANDLE_PTR_ARRAY);
  f->counts = arrayOf(o, 2, QZ_UINT32_ARRAY);
  f->supporters = arrayOf(o, 3, QZ_RSRC_HANDLE_PTR_ARRAY);
  return f->targets != nullptr && f->counts != nullptr && f->supporters != nullptr;
}

// Accepts one target whose count covers all supporters: counts {3} with 3 supporters passes,
// counts {2} with 3 supporters does not.
bool singleForm2(const Form2& f) {
  return f.targets->element_count == 1 && f.counts->element_count == 1 &&
         f.counts->elements[0].val_uint32 == f.supporters->element_count;
}

}  // namespace

// Starts a constituent here or redirects to its node, and leaves aggregates to the two methods
// below. A local start is only queued; its response is sent later by opComplete.
void RMAgRcp::online(RMSimpleResponse* pResponse, unsigned long long* pNodeIds, unsigned int numNodes,
                     qz_structured_data_t* pOptions) {
  switch (pItsData->itsResourceType) {
    case RMAG_CONSTITUENT:
      break;
    case RMAG_AGGREGATE_ONE:
      onlineAggregateOne(pResponse, pNodeIds, numNodes, pOptions);
      return;
    case RMAG_AGGREGATE_MANY:
      onlineAggregateMany(pResponse, pNodeIds, numNodes, pOptions);
      return;
    default:
      if (pResponse != nullptr) pResponse->simpleResponse(nullptr);
      return;
  }
  try {
    RMRmcpGbl* g = gblOf(this);
    if (!isLocal()) {
      // A node number below 0 means the node is not known, which is a bad node list; a known node
      // outside the update group is reported as inactive.
      int num = g != nullptr ? g->lookupNodeNumber(pItsData->itsNodeId) : -1;
      if (num < 0) return answer(pResponse, kErrNodeList);
      RMAgGroup* grp = getRccp()->getAgGroup();
      if (grp == nullptr || !grp->agIsMember(uint32_t(num))) return answer(pResponse, kErrInactive);
      pResponse->redirectResponse(pItsData->itsNodeId);
      return;
    }
    // A constituent can start only on its own node, so the list must be empty or name exactly that
    // node.
    if (numNodes > 1 || (numNodes == 1 && pNodeIds[0] != pItsData->itsNodeId)) return answer(pResponse, kErrNodeList);
    long form = formOf(pOptions);
    if (form == 1) {
      const qz_array_t* s = arrayOf(pOptions, 1, QZ_RSRC_HANDLE_PTR_ARRAY);
      if (s == nullptr) return answer(pResponse, kErrOptions);
      queueOp2(RMAG_OP_ONLINE, pResponse, 0, const_cast<qz_value_t*>(s->elements), s->element_count);
    } else if (form == 2) {
      Form2 f;
      // The single target named in form 2 must be this very resource.
      if (!readForm2(pOptions, &f) || !singleForm2(f) || f.targets->elements[0].ptr_rsrc_handle == nullptr ||
          !cu_rsrcs_are_same_1(ct(f.targets->elements[0].ptr_rsrc_handle), ct(getResourceHandle())))
        return answer(pResponse, kErrOptions);
      queueOp2(RMAG_OP_ONLINE, pResponse, 0, const_cast<qz_value_t*>(f.supporters->elements),
               f.supporters->element_count);
    } else {
      // No options, or an unrecognized form, starts the resource without supporters.
      queueOp(RMAG_OP_ONLINE, pResponse, 0, nullptr, 0);
    }
  } catch (std::exception& e) {
    // When queueOp throws, it has already unlinked and freed its element, so the response has not
    // been used and is sent here.
    cu_error_t* err = kelvo_rmf::RMMapExceptionToError(e);
    if (pResponse != nullptr) pResponse->simpleResponse(err);
    if (err != nullptr) cu_rel_error_1(err);
  }
}

// Picks one constituent and sends the start to it. The target comes from form 2 or the node list
// if given, then from a supporter's node, and last from the first constituent that can be reached.
void RMAgRcp::onlineAggregateOne(RMSimpleResponse* pResponse, unsigned long long* pNodeIds, unsigned int numNodes,
                                 qz_structured_data_t* pOptions) {
  RMAgRccp* c = getRccp();
  RMAgRcp* target = nullptr;
  qz_value_t* supporters = nullptr;
  uint32_t numSupporters = 0;
  long form = formOf(pOptions);
  if (form == 1) {
    const qz_array_t* s = arrayOf(pOptions, 1, QZ_RSRC_HANDLE_PTR_ARRAY);
    if (s == nullptr) return answer(pResponse, kErrOptions);
    supporters = const_cast<qz_value_t*>(s->elements);
    numSupporters = s->element_count;
  } else if (form == 2) {
    Form2 f;
    if (!readForm2(pOptions, &f) || !singleForm2(f) || f.targets->elements[0].ptr_rsrc_handle == nullptr)
      return answer(pResponse, kErrOptions);
    target = dynamic_cast<RMAgRcp*>(c->findRcpByHandle(f.targets->elements[0].ptr_rsrc_handle));
    if (target == nullptr) return answer(pResponse, kErrOptions);
    supporters = const_cast<qz_value_t*>(f.supporters->elements);
    // Equal to the number of supporters, as singleForm2 has just checked.
    numSupporters = f.counts->elements[0].val_uint32;
  }
  // Form 2 already names the target, so a node list beside it would be a second answer to the same
  // question; without form 2, at most one node is allowed.
  if ((target != nullptr && numNodes > 0) || numNodes > 1) return answer(pResponse, kErrNodeList);
  RMRmcpGbl* g = gblOf(this);
  if (numNodes == 1) {
    if (g == nullptr || g->lookupNodeNumber(pNodeIds[0]) < 0) return answer(pResponse, kErrNodeList);
    enumConsParms p{};
    p.op = RMAG_ENUM_FIND_BY_NODE;
    p.pAggregateRH = getResourceHandle();
    p.u.findByNodeId.nodeId = pNodeIds[0];
    c->enumerateCons(&p);
    target = p.u.findByNodeId.pResultRcp;
    if (target == nullptr) return answer(pResponse, kErrNodeList);
  }
  // Supporters that match no constituent's node are not an error here; the target stays null and
  // the general choice below follows.
  if (target == nullptr && numSupporters > 0) {
    enumConsParms p{};
    p.op = RMAG_ENUM_FIND_BY_SUPPORTER;
    p.pAggregateRH = getResourceHandle();
    p.u.findBySupporter.pSupporters = supporters;
    p.u.findBySupporter.numSupporters = numSupporters;
    c->enumerateCons(&p);
    target = p.u.findBySupporter.pResultRcp;
  }
  if (target == nullptr) {
    enumConsParms p{};
    p.op = RMAG_ENUM_ALL;
    p.pAggregateRH = getResourceHandle();
    c->enumerateCons(&p);
    RcpList* l = p.u.allRcps.pRcpList;
    RMAgGroup* grp = c->getAgGroup();
    for (uint16_t i = 0; l != nullptr && i < l->numRcps && target == nullptr; ++i) {
      RMAgRcp* r = l->pRcps[i];
      int num = g != nullptr ? g->lookupNodeNumber(r->getNodeId()) : -1;
      // The first local constituent or one on a member node is taken. A local one needs no
      // membership check.
      if (r->isLocal() || (num >= 0 && grp != nullptr && grp->agIsMember(uint32_t(num)))) target = r;
    }
    // Frees only the list; target points at a control point that the class owns.
    free(l);
    if (target == nullptr) return answer(pResponse, kErrNoNodes);
  }
  qz_value_t t;
  t.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(target->getResourceHandle());
  qz_value_t n;
  n.val_uint32 = numSupporters;
  // Without supporters the count array is null as well, otherwise the single count gives them all
  // to the one target.
  sendAggregateCmd(pResponse, RMAG_OP_ONLINE, 1, &t, numSupporters > 0 ? &n : nullptr, supporters, numSupporters);
}

// Starts several constituents with one command. Form 2 brings its own targets; otherwise the node
// list selects them, and no list means all constituents of the aggregate.
void RMAgRcp::onlineAggregateMany(RMSimpleResponse* pResponse, unsigned long long* pNodeIds, unsigned int numNodes,
                                  qz_structured_data_t* pOptions) {
  RMAgRccp* c = getRccp();
  qz_value_t* supporters = nullptr;
  uint32_t numSupporters = 0;
  long form = formOf(pOptions);
  // Form 0 also needs a supporter array here, while for a single constituent it starts without
  // one.
  if (form == 0 || form == 1) {
    const qz_array_t* s = arrayOf(pOptions, 1, QZ_RSRC_HANDLE_PTR_ARRAY);
    if (s == nullptr) return answer(pResponse, kErrOptions);
    supporters = const_cast<qz_value_t*>(s->elements);
    numSupporters = s->element_count;
  } else if (form == 2) {
    Form2 f;
    if (!readForm2(pOptions, &f) || f.targets->element_count == 0 ||
        f.counts->element_count != f.targets->element_count)
      return answer(pResponse, kErrOptions);
    if (numNodes > 0) return answer(pResponse, kErrNodeList);
    // Summed in 64 bits so that large 32-bit counts cannot wrap to a matching total: 0xFFFFFFFF
    // plus 2 would be 1 in 32 bits. Counts {2, 1} need exactly 3 supporters.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < f.counts->element_count; ++i) sum += f.counts->elements[i].val_uint32;
    if (sum != f.supporters->element_count) return answer(pResponse, kErrOptions);
    // All targets are checked before the command goes out, so a bad handle does not leave part of
    // them started.
    for (uint32_t i = 0; i < f.targets->element_count; ++i) {
      qz_resource_handle_t* h = f.targets->elements[i].ptr_rsrc_handle;
      if (h == nullptr || c->findRcpByHandle(h) == nullptr) return answer(pResponse, kErrOptions);
    }
    sendAggregateCmd(pResponse, RMAG_OP_ONLINE, f.targets->element_count,
                     const_cast<qz_value_t*>(f.targets->elements), const_cast<qz_value_t*>(f.counts->elements),
                     const_cast<qz_value_t*>(f.supporters->elements), f.supporters->element_count);
    return;
  }
  enumConsParms p{};
  p.op = RMAG_ENUM_MATCHING_RHS;
  p.pAggregateRH = getResourceHandle();
  // A null pointer gives an empty vector whatever numNodes says, and zero ids match the
  // constituents on all nodes.
  std::vector<uint64_t> ids(pNodeIds != nullptr ? pNodeIds : nullptr, pNodeIds != nullptr ? pNodeIds + numNodes : nullptr);
  p.u.matchingRHs.numberOfIds = uint32_t(ids.size());
  p.u.matchingRHs.pNodeIds = ids.data();
  c->enumerateCons(&p);
  RHList* l = p.u.matchingRHs.pRHList;
  // Nothing to start counts as success, and no command is sent.
  if (l == nullptr || l->numRHs == 0) {
    free(l);
    if (pResponse != nullptr) pResponse->simpleResponse(nullptr);
    return;
  }
  // Without the counts of form 2 there is no rule for sharing supporters among several targets.
  if (numSupporters > 0 && l->numRHs > 1) {
    free(l);
    return answer(pResponse, kErrOptions);
  }
  if (l->numRHs == 1) {
    qz_value_t n;
    n.val_uint32 = numSupporters;
    sendAggregateCmd(pResponse, RMAG_OP_ONLINE, 1, l->rhs, numSupporters > 0 ? &n : nullptr, supporters,
                     numSupporters);
  } else {
    sendAggregateCmd(pResponse, RMAG_OP_ONLINE, l->numRHs, l->rhs, nullptr, nullptr, 0);
  }
  // The list must live until the command has ended, because its entries were passed as the
  // targets.
  free(l);
}

namespace {

bool anyElements(const qz_structured_data_t* o) { return o != nullptr && o->element_count > 0; }

}  // namespace

void RMAgRcp::offline(RMSimpleResponse* pResponse, rm_offline_opts_t opts, qz_structured_data_t* pOptions) {
  // Any option element is refused; a null or empty structure is fine.
  if (anyElements(pOptions)) return answer(pResponse, kErrOptions);
  offlineOrReset(pResponse, (opts & RM_OFFLINE_FAILED) != 0 ? RMAG_OP_OFFLINE_FAILED : RMAG_OP_OFFLINE);
}

void RMAgRcp::reset(RMSimpleResponse* pResponse, qz_structured_data_t* pOptions) {
  if (anyElements(pOptions)) return answer(pResponse, kErrOptions);
  offlineOrReset(pResponse, RMAG_OP_RESET);
}

// A fixed resource runs op itself or redirects to its node; any other one
// sends op to its constituents.
void RMAgRcp::offlineOrReset(RMSimpleResponse* pResponse, uint32_t op) {
  try {
    if (isFixed(getResourceHandle())) {
      // Returns at once; opComplete answers when the operation has ended.
      if (isLocal()) return queueOp(int(op), pResponse, 0, nullptr, 0);
      RMRmcpGbl* g = gblOf(this);
      int num = g != nullptr ? g->lookupNodeNumber(pItsData->itsNodeId) : -1;
      RMAgGroup* grp = getRccp()->getAgGroup();
      if (num >= 0 && (grp == nullptr || !grp->agIsMember(uint32_t(num)))) return answer(pResponse, kErrInactive);
      pResponse->redirectResponse(pItsData->itsNodeId);
      return;
    }
  } catch (std::exception& e) {
    cu_error_t* err = kelvo_rmf::RMMapExceptionToError(e);
    if (pResponse != nullptr) pResponse->simpleResponse(err);
    if (err != nullptr) cu_rel_error_1(err);
    return;
  }
  // Only a resource that is not fixed gets here, since each path above returns. The aggregate's
  // own handle is the single target, with no supporters.
  qz_value_t t;
  t.ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(getResourceHandle());
  sendAggregateCmd(pResponse, op, 1, &t, nullptr, nullptr, 0);
}

// Names the node that should handle a request, with 0 when no other node is chosen. Attribute and
// ACL changes go to the leader for fixed and floating resources alike; control and monitoring of a
// fixed resource go to its own node.
uint64_t RMAgRcp::getTargetNodeId(RMResourceOps op) {
  RMAgGroup* grp = getRccp() != nullptr ? getRccp()->getAgGroup() : nullptr;
  uint64_t self = getRmcp()->getNodeId();
  uint64_t leader = grp != nullptr ? grp->agGroupLeaderNodeId() : 0;
  if (leader == self) leader = 0;
  switch (op) {
    case RM_RESOPS_SET_ATTRIBUTE_VALUES:
    case RM_RESOPS_SET_ACL:
      return leader;
    case RM_RESOPS_ENABLE_PERS_ATTR_NOTIFICATION:
    case RM_RESOPS_START_MONITORING:
    case RM_RESOPS_ONLINE:
    case RM_RESOPS_OFFLINE:
    case RM_RESOPS_RESET: {
      // A floating resource has no node of its own, so the group's leader takes the request.
      if (!isFixed(getResourceHandle())) return leader;
      uint64_t node = cu_get_resource_node_id_1(ct(getResourceHandle()));
      if (node == self) return 0;
      RMRmcpGbl* g = gblOf(this);
      int num = g != nullptr ? g->lookupNodeNumber(node) : -1;
      if (num < 0 || grp == nullptr) return 0;
      // Monitoring needs the node only in the host membership; the other operations need it in the
      // update group. An inactive node gives 0, and online or offlineOrReset makes its own
      // membership check.
      bool active = op == RM_RESOPS_START_MONITORING ? grp->agIsInHostMembership(num) : grp->agIsMember(uint32_t(num)) != 0;
      return active ? node : 0;
    }
    default:
      return 0;
  }
}

// ---- the control operation queue ------------------------------------------------

void RMAgRcp::queueOp2(int op, RMSimpleResponse* pResponse, uint32_t wait, qz_value_t* pSupporters, uint32_t count) {
  std::vector<qz_resource_handle_t> handles;
  for (uint32_t i = 0; pSupporters != nullptr && i < count; ++i)
    if (pSupporters[i].ptr_rsrc_handle != nullptr) handles.push_back(*pSupporters[i].ptr_rsrc_handle);
  queueOp(op, pResponse, wait, handles.empty() ? nullptr : handles.data(), uint32_t(handles.size()));
}

// Queues one operation and, with wait nonzero, sleeps until it is complete and throws its error.
// Operations of a resource run one at a time in queue order. A waiting caller must not already
// hold the internal mutex, because the wait has to release it for processOp and opComplete to run.
void RMAgRcp::queueOp(int op, RMSimpleResponse* pResponse, uint32_t wait, qz_resource_handle_t* pSupporters,
                      uint32_t count) {
  static const char kRoutine[] = "RMAgRcp::queueOp";
  if (pSupporters == nullptr) count = 0;
  // The handles follow the element in the same block, with room for at least one: 3 supporters
  // need the offset plus 3 handles.
  size_t bytes = offsetof(OpQueueElm, supporters) + sizeof(qz_resource_handle_t) * (count > 0 ? count : 1);
  lockInt guard(getIntMutex());
  auto* e = static_cast<OpQueueElm*>(calloc(1, bytes));
  if (e == nullptr) throw kelvo_rmf::RMOperError(kRoutine, __LINE__, __FILE__, "malloc", errno);
  e->op = uint32_t(op);
  e->pResponse = pResponse;
  e->numSupporters = count;
  if (count > 0) memcpy(e->supporters, pSupporters, sizeof(qz_resource_handle_t) * count);
  pthread_cond_t cond;
  bool condInit = false;
  bool queued = false;
  // Takes a failed element out wherever it stands, keeping the predecessor so that the end pointer
  // stays right when the element was last.
  auto unlink = [&] {
    OpQueueElm** pp = &pItsData->pItsOpQueueBeg;
    OpQueueElm* prev = nullptr;
    while (*pp != nullptr && *pp != e) {
      prev = *pp;
      pp = &(*pp)->pNext;
    }
    if (*pp == e) {
      *pp = e->pNext;
      if (pItsData->pItsOpQueueEnd == e) pItsData->pItsOpQueueEnd = prev;
    }
  };
  try {
    if (wait != 0) {
      int rc = pthread_cond_init(&cond, nullptr);
      if (rc != 0) throw kelvo_rmf::RMOperError(kRoutine, __LINE__, __FILE__, "pthread_cond_init", rc);
      condInit = true;
      // The condition can live on this stack because the method leaves only after pCond became
      // null or the element was unlinked.
      e->pCond = &cond;
    }
    bool wasEmpty = pItsData->pItsOpQueueBeg == nullptr;
    // Only an empty queue needs scheduling; otherwise opComplete schedules the next one. This is
    // done before linking, so a throw leaves the queue as it was, and processOp cannot look at the
    // queue until this method gives up the mutex.
    if (wasEmpty) addOp("ProcOp", stubProcOp, this, 0, 0);
    if (pItsData->pItsOpQueueEnd != nullptr)
      pItsData->pItsOpQueueEnd->pNext = e;
    else
      pItsData->pItsOpQueueBeg = e;
    pItsData->pItsOpQueueEnd = e;
    queued = true;
    if (wait == 0) return;
    // Woken when opComplete (or the resource's end) has unlinked the element.
    for (;;) {
      timespec deadline;
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += kWaitSlice;
      int rc = pthread_cond_timedwait(&cond, getIntMutex(), &deadline);
      // A null pCond is the only sign of completion, so it is tested before the return code;
      // spurious wakeups and passed deadlines just wait again.
      if (e->pCond == nullptr) break;
      if (rc == 0 || rc == EINTR || rc == ETIMEDOUT) continue;
      throw kelvo_rmf::RMOperError(kRoutine, __LINE__, __FILE__, "pthread_cond_timedwait", rc);
    }
  } catch (...) {
    // The element must leave the queue before it is freed, or processOp would find a dangling
    // head.
    if (queued) unlink();
    free(e);
    if (condInit) pthread_cond_destroy(&cond);
    throw;
  }
  // Taken out before the element is freed; opComplete stored a duplicate here that now belongs to
  // this caller.
  cu_error_t* err = e->pError;
  pthread_cond_destroy(&cond);
  free(e);
  if (err != nullptr) kelvo_rmf::RMException(kRoutine, __LINE__, __FILE__, err);
}

// Starts the operation at the head of the queue but leaves it there. On failure opComplete is
// called here; on success the element stays until opComplete is called, and that keeps the next
// operation from starting.
void RMAgRcp::processOp() {
  lockInt guard(getIntMutex());
  if (isDeleted() || pItsData->pItsOpQueueBeg == nullptr) return;
  OpQueueElm* e = pItsData->pItsOpQueueBeg;
  try {
    switch (e->op) {
      case RMAG_OP_ONLINE:
        if (isLocal() && isCritical()) {
          try {
            // Permission is asked before doOnline, so a refused critical resource is not started.
            if (getRccp()->reqStartCritRsrc() != 0)
              kelvo_rmf::RMExceptionMsg("RMAgRcp::processOp", __LINE__, __FILE__, kErrControl, kMsgCritNoQuorum);
            doOnline(e->numSupporters > 0 ? e->supporters : nullptr, e->numSupporters);
            // The grant has set the class's notified mark but not its count. The forced evaluation
            // lets the next setOpState settle both, even if the state turns out unchanged.
            pItsData->itsForceCritEval = 1;
          } catch (...) {
            pItsData->itsForceCritEval = 1;
            // Withdraws the grant after a failed start: an offline resource sends offline to
            // offline to the class, where count 0 with the mark still set produces
            // RMAG_CRIT_NONE_ACTIVE.
            setOpState(getOpState());
            throw;
          }
        } else {
          doOnline(e->numSupporters > 0 ? e->supporters : nullptr, e->numSupporters);
        }
        break;
      case RMAG_OP_OFFLINE:
      case RMAG_OP_OFFLINE_FAILED: {
        bool failed = e->op == RMAG_OP_OFFLINE_FAILED;
        doOffline();
        // Set only after doOffline returned; if it throws, the resource is not marked as failed.
        if (failed) setOfflineFlag(1);
        break;
      }
      case RMAG_OP_RESET:
        // Cleared first so that only a mark set during this doReset counts.
        pItsData->itsFlags &= uint8_t(~RMAG_FLAG_RESET_RESULT);
        doReset();
        // Without a mark from resetResult the reset succeeded and the failed flag goes; with one,
        // the failed flag stays and the mark is used up.
        if ((pItsData->itsFlags & RMAG_FLAG_RESET_RESULT) == 0)
          setOfflineFlag(0);
        else
          pItsData->itsFlags &= uint8_t(~RMAG_FLAG_RESET_RESULT);
        break;
      default:
        break;
    }
  } catch (std::exception& ex) {
    pItsData->itsFlags &= uint8_t(~RMAG_FLAG_RESET_RESULT);
    cu_error_t* err = kelvo_rmf::RMMapExceptionToError(ex);
    // Answers the requester with the error and moves the queue on, so a failed operation does not
    // block those behind it.
    opComplete(err);
    if (err != nullptr) cu_rel_error_1(err);
  }
}

// Ends the operation at the head: unlinks it, answers its response or wakes its waiter, then
// schedules the next. It must be called once per started operation, since a second call would take
// the following request off the queue.
void RMAgRcp::opComplete(cu_error_t* pError) {
  lockInt guard(getIntMutex());
  if (isDeleted()) {
    // A deleted resource runs nothing more, so the remaining requests are all answered with
    // success, whatever pError says.
    drainOpQueue();
    return;
  }
  OpQueueElm* e = pItsData->pItsOpQueueBeg;
  if (e == nullptr) return;
  pItsData->pItsOpQueueBeg = e->pNext;
  if (pItsData->pItsOpQueueBeg == nullptr) pItsData->pItsOpQueueEnd = nullptr;
  if (e->pResponse != nullptr) e->pResponse->simpleResponse(pError);
  if (pthread_cond_t* c = e->pCond) {
    // The waiter gets its own copy, because the caller of opComplete releases pError after the
    // call.
    if (pError != nullptr) cu_dup_error_1(pError, &e->pError);
    e->pCond = nullptr;  // done: the waiter frees it
    pthread_cond_broadcast(c);
  } else {
    free(e);
  }
  if (pItsData->pItsOpQueueBeg != nullptr) {
    try {
      // With A running and B queued, A's completion makes B the head and this starts it 10
      // microseconds later from the scheduler, not from inside A's completion.
      addOp("ProcOp", stubProcOp, this, 0, 10);
    } catch (std::exception&) {
    }
  }
}

#if RMF_VERSION >= 3
// Slots for resource managers that take the options; the framework calls
// the plain ones.
void RMAgRcp::doOnline(qz_resource_handle_t* pSupporters, uint32_t count, const RMDoControlOpts*,
                       qz_structured_data_t*) {
  // Drops the two option arguments, so a resource manager that overrides only the plain form is
  // still reached through this one.
  doOnline(pSupporters, count);
}
void RMAgRcp::doOffline(const RMDoControlOpts*, qz_structured_data_t*) { doOffline(); }
void RMAgRcp::doReset(const RMDoControlOpts*, qz_structured_data_t*) { doReset(); }

#endif

}  // namespace RMF_NS
