// RMAgRcp: the monitoring queue, an aggregate's own monitoring of "OpState"
// through its constituents' events, the event queue and the evaluation of
// the aggregate's state.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "RMACEventRequests.h"
#include "RMAgRcp.h"
#include "registry/RMClassDef.h"
#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "RMRmcpGbl.h"
#include "RMSession.h"
#include "runtime/RMTime.h"
#include "trace/RMTrace.h"

namespace RMF_NS {

namespace {

constexpr int kErrInvalidAttr = 0x10015;
constexpr int kErrRmcAnswer = 0x18028;
constexpr uint32_t kMsgRmcAnswer = 46;  // 2645-045
constexpr uint32_t kErrNoSession = 0x18030;
constexpr uint32_t kMsgNoSession = 54;  // 2645-053
// In an RMC expression "@P" stands for the value at the previous evaluation, so the event fires
// when a constituent's state differs from the one seen before.
const char kOpStateExpr[] = "OpState != OpState@P";

// Gives null when the control point is of another type; the callers that need a session test for
// that before they use it.
RMRmcpGbl* gblOf(RMRcp* r) { return dynamic_cast<RMRmcpGbl*>(r->getRmcp()); }

// A zero offset makes the operation due at once, but it still runs on the aggregate scheduler and
// not nested in the caller, who may hold the resource's mutex.
void addOp(const char* name, RMScheduleFunc fn, void* target) {
  timespec when;
  kelvo_rmf::RMGetFutureTime(&when, 0, 0);
  RMAgSchedule()->addOperation(name, fn, target, &when, 1, target);
}

// The caller owns the block and releases it with cu_rel_error_1. When the common error can't be
// packaged, an exception object that is never thrown is mapped to a block instead, so that the
// attribute is still answered with an error.
cu_error_t* invalidAttrError(int id) {
  cu_error_t* e = nullptr;
  if (kelvo_rmf::RMPkgCommonError(kErrInvalidAttr, nullptr, &e, id) != 0 || e == nullptr) {
    kelvo_rmf::RMOperError x("RMAgRcp::processMonOp", __LINE__, __FILE__, "attribute id", kErrInvalidAttr);
    e = kelvo_rmf::RMMapExceptionToError(x);
  }
  return e;
}

// Without a class control point or definition the count is 0, and processMonOp then rejects each
// id as invalid.
uint32_t numDynAttrs(RMAgRcp* r) {
  RMAgRccp* c = r->getRccp();
  kelvo_rmf::RMClassDef* d = c != nullptr ? c->getClassDef() : nullptr;
  return d != nullptr ? d->dynResAttrCount : 0;
}

// Covers both aggregate types, unlike isAggregateResource(), which is true for type 1 alone.
bool isAggregate(RMAgRcp* r) {
  return r->getResourceType() == RMAG_AGGREGATE_ONE || r->getResourceType() == RMAG_AGGREGATE_MANY;
}

void packageAnswerError(const mc_errnum_t& e, cu_error_t** ppError) {
  kelvo_rmf::RMPkgError(kErrRmcAnswer, kMsgRmcAnswer, nullptr, "RMAgRegResponse::processResponse", __LINE__,
                        __FILE__, ppError, uint32_t(e.mc_errnum),
                        e.mc_error_msg != nullptr ? e.mc_error_msg : "");
}

}  // namespace

// A resource that is going is left alone: its class may be deleting it
// under the class's mutex, which the operations take.
void stubProcMonOp(void* pResource) {
  auto* r = static_cast<RMAgRcp*>(pResource);
  if (r != nullptr && !r->isDeleted()) r->processMonOp();
}

void stubProcOpStateEvents(void* pResource) {
  auto* r = static_cast<RMAgRcp*>(pResource);
  if (r != nullptr && !r->isDeleted()) r->processOpStateEvents();
}

// ---- the monitoring queue ----------------------------------------------------------

void RMAgRcp::startMonitoringResourceAttrs(RMAttributeValueResponse* pResponse, rm_monitoring_data_t* pList,
                                           unsigned int count) {
  try {
    // An exception thrown while queueing must not reach the caller. It becomes one error answer
    // for each attribute, then responseComplete; a null list gets responseComplete alone.
    queueStartMon(pResponse, count, pList);
  } catch (std::exception& e) {
    cu_error_t* err = kelvo_rmf::RMMapExceptionToError(e);
    if (pResponse != nullptr) {
      for (unsigned int i = 0; pList != nullptr && i < count; ++i)
        pResponse->attributeValueErrorResponse(pList[i].rm_attribute_id, err);
      pResponse->responseComplete();
    }
    if (err != nullptr) cu_rel_error_1(err);
  }
}

void RMAgRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse* pResponse, int* pIds, unsigned int count) {
  try {
    queueStopMon(pResponse, count, pIds);
  } catch (std::exception& e) {
    cu_error_t* err = kelvo_rmf::RMMapExceptionToError(e);
    if (pResponse != nullptr) {
      for (unsigned int i = 0; pIds != nullptr && i < count; ++i) pResponse->attributeIdResponse(pIds[i], err);
      pResponse->responseComplete();
    }
    if (err != nullptr) cu_rel_error_1(err);
  }
}

namespace {

// One block: the element, then its lists.
MonOpQueueElm* newMonElm(int op, uint32_t count, size_t perAttr) {
  // The lists share the element's block, so a single free releases them all. A start with 3
  // attributes takes the element, 3 rm_monitoring_data_t and 3 int32_t. calloc also gives pNext,
  // numComplete and numNotify the zero they must begin with.
  size_t bytes = sizeof(MonOpQueueElm) + size_t(count) * perAttr;
  auto* e = static_cast<MonOpQueueElm*>(calloc(1, bytes));
  if (e == nullptr) throw kelvo_rmf::RMOperError("RMAgRcp::queueMon", __LINE__, __FILE__, "malloc", errno);
  e->op = op;
  return e;
}

// Appends e to the monitoring queue; true when the queue was empty.
bool appendMonElm(RMAgRcpData* d, MonOpQueueElm* e) {
  // Tells the caller who has to run the element: on an empty queue the caller does it at once,
  // otherwise finishFirst schedules it when the elements before it are done. Starting it in both
  // cases would break the one-at-a-time order.
  bool wasEmpty = d->pItsMonQueueBeg == nullptr;
  if (d->pItsMonQueueEnd != nullptr)
    d->pItsMonQueueEnd->pNext = e;
  else
    d->pItsMonQueueBeg = e;
  d->pItsMonQueueEnd = e;
  return wasEmpty;
}

}  // namespace

void RMAgRcp::queueStartMon(RMAttributeValueResponse* pResponse, uint32_t count, rm_monitoring_data_t* pList) {
  // The mutex stays held into processMonOp, which locks it again, so it has to allow re-entry by
  // the same thread.
  lockInt guard(getIntMutex());
  if (pList == nullptr) count = 0;
  MonOpQueueElm* e = newMonElm(1, count, sizeof(rm_monitoring_data_t) + sizeof(int32_t));
  auto* attrs = reinterpret_cast<rm_monitoring_data_t*>(e + 1);
  e->data.startMon.pResponse = pResponse;
  e->data.startMon.numAttrs = count;
  e->data.startMon.pAttrData = attrs;
  // The ids follow the attribute records in the same block, one slot for each attribute.
  // startMonitoringComplete fills them with the attributes whose value has still to be read.
  e->data.startMon.pNotifyList = reinterpret_cast<int32_t*>(attrs + count);
  // The list is copied because the element may wait in the queue long after the caller's list is
  // gone.
  if (count > 0) memcpy(attrs, pList, sizeof(rm_monitoring_data_t) * count);
  if (appendMonElm(pItsData, e)) processMonOp();
}

void RMAgRcp::queueStopMon(RMAttributeIdResponse* pResponse, uint32_t count, int32_t* pIds) {
  lockInt guard(getIntMutex());
  if (pIds == nullptr) count = 0;
  MonOpQueueElm* e = newMonElm(2, count, sizeof(int32_t));
  auto* ids = reinterpret_cast<int32_t*>(e + 1);
  e->data.stopMon.pResponse = pResponse;
  e->data.stopMon.numAttrs = count;
  e->data.stopMon.pIds = ids;
  if (count > 0) memcpy(ids, pIds, sizeof(int32_t) * count);
  // As for a start, the request runs in the caller's thread when nothing is ahead of it. Starts
  // and stops share one queue, so a stop can't overtake the start it belongs to.
  if (appendMonElm(pItsData, e)) processMonOp();
}

namespace {

// Unlinks and frees the first element; the next one is scheduled.
void finishFirst(RMAgRcpData* d, RMAgRcp* r) {
  // Needs the resource's mutex and a non-empty queue. Pointers into the element, its attribute
  // lists included, are dead after this call.
  MonOpQueueElm* e = d->pItsMonQueueBeg;
  d->pItsMonQueueBeg = e->pNext;
  // Both ends must become null together, or appendMonElm would link the next element behind freed
  // memory.
  if (d->pItsMonQueueBeg == nullptr) d->pItsMonQueueEnd = nullptr;
  free(e);
  if (d->pItsMonQueueBeg != nullptr) {
    try {
      // The next element is scheduled and not called directly, so a long queue doesn't nest one
      // processMonOp inside another.
      addOp("ProcMonOp", stubProcMonOp, r);
    } catch (std::exception&) {
    }
  }
}

}  // namespace

// Starts the work of the first element but leaves it queued. Each attribute must be answered by
// one call of startMonitoringComplete or stopMonitoringComplete, made from here or later by the
// operation that was started; the call that brings numComplete up to numAttrs removes the element.
void RMAgRcp::processMonOp() {
  lockInt guard(getIntMutex());
  MonOpQueueElm* e = pItsData->pItsMonQueueBeg;
  if (e == nullptr) return;
  uint32_t numDyn = numDynAttrs(this);
  // -1 matches no attribute that passes the range test below, so without a class control point no
  // id is treated as "OpState".
  int opStateId = getRccp() != nullptr ? getRccp()->getOpStateId() : -1;
  if (e->op == 1) {
    uint32_t n = e->data.startMon.numAttrs;
    rm_monitoring_data_t* list = e->data.startMon.pAttrData;
    // With no attributes no completion would ever come, and the element would block the queue, so
    // it is answered and removed here.
    if (n == 0) {
      if (e->data.startMon.pResponse != nullptr) e->data.startMon.pResponse->responseComplete();
      finishFirst(pItsData, this);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      int32_t id = list[i].rm_attribute_id;
      rm_attribute_value_t v{};
      v.rm_attribute_id = id;
      // QZ_UNKNOWN marks a value that isn't supplied; startMonitoringComplete then notes the id
      // and has the value read when the request ends.
      v.rm_data_type = QZ_UNKNOWN;
      bool last = i + 1 == n;
      // Valid ids run from 0 to numDyn - 1: with numDyn 3, both -1 and 3 are refused. Flags 0
      // makes this a plain error, and the attribute doesn't count as monitored.
      if (id < 0 || uint32_t(id) >= numDyn) {
        cu_error_t* err = invalidAttrError(id);
        startMonitoringComplete(&v, err, 0);
        if (err != nullptr) cu_rel_error_1(err);
      } else if (testMonitoringFlag(id)) {
        // Already monitored, so nothing is started again. The completion still has the current
        // value reported and, for "OpState", raises the count of users.
        startMonitoringComplete(&v, nullptr, 0);
      } else {
        try {
          // Only an aggregate's "OpState" is derived from constituent events; a constituent's own
          // "OpState" goes to startMonitoring like other attributes.
          if (isAggregate(this) && id == opStateId)
            startMonitoringAgOpState(id);
          else
            startMonitoring(id, uint32_t(list[i].rm_reporting_interval));
        } catch (std::exception& ex) {
          cu_error_t* err = kelvo_rmf::RMMapExceptionToError(ex);
          // Flags 1 answers with a warning and still marks the attribute as monitored, so a later
          // stop request is carried through.
          startMonitoringComplete(&v, err, 1);
          if (err != nullptr) cu_rel_error_1(err);
        }
      }
      // The element is gone once its last attribute is answered.
      if (last || pItsData->pItsMonQueueBeg != e) break;
    }
  } else {
    uint32_t n = e->data.stopMon.numAttrs;
    int32_t* ids = e->data.stopMon.pIds;
    if (n == 0) {
      if (e->data.stopMon.pResponse != nullptr) e->data.stopMon.pResponse->responseComplete();
      finishFirst(pItsData, this);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      int32_t id = ids[i];
      bool last = i + 1 == n;
      if (id < 0 || uint32_t(id) >= numDyn) {
        cu_error_t* err = invalidAttrError(id);
        stopMonitoringComplete(id, err);
        if (err != nullptr) cu_rel_error_1(err);
      } else if ((id == opStateId && pItsData->itsOpStateMonCnt == 1) ||
                 (id != opStateId && testMonitoringFlag(id))) {
        // "OpState" gets here only for its last user: at a count of 2 the stop merely lowers the
        // count in the branch below, at 1 the monitoring really ends. Other attributes have no
        // count and get here whenever their flag is set.
        try {
          if (isAggregate(this) && id == opStateId)
            stopMonitoringAgOpState(id);
          else
            stopMonitoring(id);
        } catch (std::exception& ex) {
          cu_error_t* err = kelvo_rmf::RMMapExceptionToError(ex);
          stopMonitoringComplete(id, err);
          if (err != nullptr) cu_rel_error_1(err);
        }
      } else {
        // Nothing to stop, or "OpState" still has other users; the attribute is answered as a
        // success because the element waits for one completion per attribute.
        stopMonitoringComplete(id, nullptr);
      }
      if (last || pItsData->pItsMonQueueBeg != e) break;
    }
  }
}

void RMAgRcp::startMonitoringComplete(rm_attribute_value_t* pValue, cu_error_t* pError, uint32_t flags) {
  lockInt guard(getIntMutex());
  MonOpQueueElm* e = pItsData->pItsMonQueueBeg;
  // A completion that doesn't meet a start at the head of the queue is dropped, as there is no
  // request it could be counted against.
  if (e == nullptr || e->op != 1 || pValue == nullptr) return;
  auto& s = e->data.startMon;
  s.numComplete += 1;
  int32_t id = pValue->rm_attribute_id;
  bool started;
  if (pError != nullptr) {
    // With an error, flags decides: 1 is a warning and monitoring counts as on, other values mean
    // that it did not start.
    started = flags == 1;
    if (s.pResponse != nullptr) {
      if (started)
        s.pResponse->attributeValueWarningResponse(pError, pValue);
      else
        s.pResponse->attributeValueErrorResponse(id, pError);
    }
  } else {
    started = true;
    // A supplied value is answered at once. One of type QZ_UNKNOWN is put on the notify list and
    // read together with the others at the end.
    if (pValue->rm_data_type != QZ_UNKNOWN) {
      if (s.pResponse != nullptr) s.pResponse->attributeValueResponse(pValue, 1);
    } else if (s.numNotify < s.numAttrs) {
      s.pNotifyList[s.numNotify++] = id;
    }
  }
  if (started) {
    // The count has 8 bits and stops at 255; one more step would wrap to 0 and make "OpState" look
    // unused.
    if (getRccp() != nullptr && id == getRccp()->getOpStateId() && pItsData->itsOpStateMonCnt < 0xFF)
      pItsData->itsOpStateMonCnt += 1;
    // For "OpState" this flag also keeps checkAgOpStateReady from completing the same start a
    // second time when further events arrive.
    setMonitoringFlag(id);
  }
  // Completions may come in any order. With 3 attributes the first two return here and the third
  // ends the request.
  if (s.numComplete < s.numAttrs) return;
  if (s.pResponse != nullptr) {
    // Must come before responseComplete, which closes the answer, and before finishFirst, which
    // frees the notify list.
    if (s.numNotify > 0) reportDynAttributeValues(s.pNotifyList, s.numNotify, s.pResponse);
    s.pResponse->responseComplete();
  }
  finishFirst(pItsData, this);
}

void RMAgRcp::stopMonitoringComplete(int attrId, cu_error_t* pError) {
  lockInt guard(getIntMutex());
  MonOpQueueElm* e = pItsData->pItsMonQueueBeg;
  if (e == nullptr || e->op != 2) return;
  auto& s = e->data.stopMon;
  s.numComplete += 1;
  if (s.pResponse != nullptr) s.pResponse->attributeIdResponse(attrId, pError);
  // "OpState" is counted by user: after two starts the first stop takes the count from 2 to 1 and
  // keeps the flag, the second takes it to 0 and clears it. The test for 0 keeps a surplus stop
  // from wrapping to 255. An error in pError changes none of this.
  if (getRccp() != nullptr && attrId == getRccp()->getOpStateId()) {
    if (pItsData->itsOpStateMonCnt > 0) pItsData->itsOpStateMonCnt -= 1;
    if (pItsData->itsOpStateMonCnt == 0) clearMonitoringFlag(attrId);
  } else if (attrId >= 0) {
    clearMonitoringFlag(attrId);
  }
  if (s.numComplete < s.numAttrs) return;
  if (s.pResponse != nullptr) s.pResponse->responseComplete();
  finishFirst(pItsData, this);
}

// ---- the aggregate's "OpState" --------------------------------------------------------

void RMAgRcp::startMonitoringAgOpState(int attrId) {
  static const char kRoutine[] = "RMAgRcp::startMonitoringAgOpState";
  RMAgRccp* c = getRccp();
  // The last reported states are reset before the registration is made, because events may arrive
  // while it is being submitted and a later reset would lose them.
  enumConsParms p{};
  p.op = RMAG_ENUM_CLEAR_EVENT_STATE;
  p.pAggregateRH = getResourceHandle();
  c->enumerateCons(&p);
  cu_error_t* err = nullptr;
  RMACEventRegSelectRequestV1* request = nullptr;
  RMAgRegResponse* response = nullptr;
  try {
    RMRmcpGbl* g = gblOf(this);
    kelvo_rmf::RMSession* session = g != nullptr ? g->getRMSession() : nullptr;
    // This call has to throw, since the code below uses session without another test.
    if (session == nullptr) kelvo_rmf::RMExceptionMsg(kRoutine, __LINE__, __FILE__, kErrNoSession, kMsgNoSession);
    uint16_t half[2];
    const qz_resource_handle_t* h = getResourceHandle();
    // The selection string writes a handle as six hexadecimal numbers: the two 16-bit halves of
    // its header, then the four id words. At full width it takes 80 characters, which fits the
    // buffer.
    memcpy(half, &h->qz_header, sizeof half);
    char select[128];
    snprintf(select, sizeof select, "AggregateResource == \"0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\"", half[0], half[1],
             h->qz_id.qz_id[0], h->qz_id.qz_id[1], h->qz_id.qz_id[2], h->qz_id.qz_id[3]);
    // The response writes the registration id straight into the resource and a refusal into err,
    // which must therefore outlive the response.
    response = new RMAgRegResponse(&err, &pItsData->itsRegistrationId);
    // Kept until the resource goes: events queued before an unregistration
    // may still be dispatched to it.
    if (pItsData->pItsEventCb == nullptr) pItsData->pItsEventCb = new RMAgEventCallback(this);
    // Selects the constituents by their aggregate's handle. The option asks for an evaluation at
    // registration, instead of waiting for the next change of state.
    request = new RMACEventRegSelectRequestV1(MC_REG_OPTS_IMMED_EVAL, const_cast<char*>(c->getResourceClassName()),
                                              select, nullptr, 0, const_cast<char*>(kOpStateExpr), nullptr,
                                              pItsData->pItsEventCb);
    session->submitRequest(request, response);
    // Two kinds of failure are told apart: err holds what RMC answered, while haveError() below
    // covers a request that failed itself.
    if (err != nullptr) {
      cu_error_t* e = err;
      // Ownership passes to the exception; without the reset the handler would release the same
      // block again.
      err = nullptr;
      throw kelvo_base::CErrorException(e);
    }
    if (request->haveError()) {
      cu_error_t* dup = nullptr;
      // The request owns its error block and is deleted in the handler, so the exception needs a
      // copy.
      if (request->getErrorBlock() != nullptr) cu_dup_error_1(request->getErrorBlock(), &dup);
      if (dup == nullptr)
        throw kelvo_rmf::RMOperError(kRoutine, __LINE__, __FILE__, "mc_reg_event_select", request->getErrorCode());
      kelvo_rmf::RMException(kRoutine, __LINE__, __FILE__, dup);
    }
    delete request;
    // Both pointers are cleared after their delete because checkAgOpStateReady may still throw,
    // and the handler deletes them again.
    request = nullptr;
    delete response;
    response = nullptr;
    // If no constituent's state is outstanding, the start ends here; otherwise
    // processOpStateEvents repeats this test after each event.
    checkAgOpStateReady();
  } catch (std::exception& ex) {
    cu_error_t* e = kelvo_rmf::RMMapExceptionToError(ex);
    rm_attribute_value_t v{};
    v.rm_attribute_id = attrId;
    v.rm_data_type = QZ_UNKNOWN;
    delete request;
    delete response;
    if (err != nullptr) cu_rel_error_1(err);
    // An id may have been stored before the failure, and that registration would otherwise go on
    // sending events.
    if (pItsData->itsRegistrationId != 0) unregisterAgEvents();
    // Flags 1 leaves "OpState" marked as monitored. A later stop then finds registration id 0 in
    // stopMonitoringAgOpState and simply completes.
    startMonitoringComplete(&v, e, 1);
    if (e != nullptr) cu_rel_error_1(e);
  }
}

// Removes the registration; a failure is ignored.
void RMAgRcp::unregisterAgEvents() {
  // Used where no stop request is waiting: it sends no completion and leaves the count and flag of
  // "OpState" alone.
  cu_error_t* err = nullptr;
  RMRmcpGbl* g = gblOf(this);
  kelvo_rmf::RMSession* session = g != nullptr ? g->getRMSession() : nullptr;
  if (pItsData->itsRegistrationId != 0 && session != nullptr) {
    RMACUnregEventRequestV1* request = nullptr;
    RMAgUnregResponse* response = nullptr;
    try {
      request = new RMACUnregEventRequestV1(pItsData->itsRegistrationId);
      response = new RMAgUnregResponse(&err);
      session->submitRequest(request, response);
    } catch (std::exception&) {
    }
    delete request;
    delete response;
    if (err != nullptr) cu_rel_error_1(err);
  }
  // 0 means no registration and is set even without a session, so the resource never tries this id
  // again.
  pItsData->itsRegistrationId = 0;
}

void RMAgRcp::stopMonitoringAgOpState(int attrId) {
  static const char kRoutine[] = "RMAgRcp::stopMonitoringAgOpState";
  RMRmcpGbl* g = gblOf(this);
  kelvo_rmf::RMSession* session = g != nullptr ? g->getRMSession() : nullptr;
  // With no registration or no session there is nothing to withdraw, but the stop request still
  // needs its completion.
  if (pItsData->itsRegistrationId == 0 || session == nullptr) {
    stopMonitoringComplete(attrId, nullptr);
    return;
  }
  cu_error_t* err = nullptr;
  RMACUnregEventRequestV1* request = nullptr;
  RMAgUnregResponse* response = nullptr;
  try {
    // stopMonitoringAgOpStatePending() reports this flag while the request is under way; both the
    // normal path and the handler clear it.
    pItsData->itsFlags |= RMAG_FLAG_UNREG_PENDING;
    response = new RMAgUnregResponse(&err);
    request = new RMACUnregEventRequestV1(pItsData->itsRegistrationId);
    session->submitRequest(request, response);
    if (err != nullptr) {
      cu_error_t* e = err;
      err = nullptr;
      throw kelvo_base::CErrorException(e);
    }
    delete request;
    request = nullptr;
    delete response;
    response = nullptr;
    // The id and the flag are settled before the completion, which may free the element and
    // schedule the next one, perhaps a new start that stores a new id.
    pItsData->itsRegistrationId = 0;
    pItsData->itsFlags &= uint8_t(~RMAG_FLAG_UNREG_PENDING);
    stopMonitoringComplete(attrId, nullptr);
  } catch (std::exception& ex) {
    cu_error_t* e = kelvo_rmf::RMMapExceptionToError(ex);
    delete request;
    delete response;
    if (err != nullptr) cu_rel_error_1(err);
    // The registration is forgotten anyway.
    pItsData->itsRegistrationId = 0;
    pItsData->itsFlags &= uint8_t(~RMAG_FLAG_UNREG_PENDING);
    stopMonitoringComplete(attrId, e);
    if (e != nullptr) cu_rel_error_1(e);
  }
  (void)kRoutine;
}

int RMAgRegResponse::processResponse() {
  mc_reg_rsp_t* r = getRegistration();
  *ppItsError = nullptr;
  // Without a registration block neither the error nor the id is set; the submitter then depends
  // on the request's haveError().
  if (r == nullptr) return 0;
  if (r->mc_error.mc_errnum != 0)
    packageAnswerError(r->mc_error, ppItsError);
  else
    *pItsId = r->mc_reg_id;
  return 0;
}

int RMAgUnregResponse::processResponse() {
  mc_unreg_rsp_t* r = getUnregEventResp();
  *ppItsError = nullptr;
  // Only the error is passed on; the code that submitted the request clears the registration id.
  if (r != nullptr && r->mc_error.mc_errnum != 0) packageAnswerError(r->mc_error, ppItsError);
  return 0;
}

// ---- constituent events ---------------------------------------------------------------

int RMAgEventCallback::handleCallback(RMACResponseBaseV1* pResponse) {
  auto* r = static_cast<RMACEventResponseV1*>(pResponse);
  mc_event_2_t* ev = r != nullptr ? r->getEvent() : nullptr;
  if (ev == nullptr || pItsRcp == nullptr || pItsRcp->getRccp() == nullptr) return 0;
  qz_resource_handle_t h;
  // The event's handle is of a different type and is copied as bytes, which is valid only while
  // both have the same size.
  static_assert(sizeof h == sizeof ev->mc_rsrc_hndl);
  memcpy(&h, &ev->mc_rsrc_hndl, sizeof h);
  // Constituents are looked up in the aggregate's own class; an event for a handle not found there
  // is dropped.
  auto* cons = dynamic_cast<RMAgRcp*>(pItsRcp->getRccp()->findRcpByHandle(&h));
  if (cons == nullptr) return 0;
  // This value stays when the event carries another error or no "OpState", and one unknown
  // constituent makes the whole aggregate unknown.
  rmc_opstate_t state = RMC_OPSTATE_UNKNOWN;
  // This one error is skipped altogether, so the constituent keeps its last reported state.
  if (ev->mc_error.mc_errnum == 0x40015) return 0;
  if (ev->mc_error.mc_errnum == 0) {
    for (uint32_t i = 0; i < ev->mc_attr_count; ++i) {
      const mc_attribute_t& a = ev->mc_attrs[i];
      if (a.mc_at_name != nullptr && strcmp(a.mc_at_name, "OpState") == 0) {
        state = static_cast<rmc_opstate_t>(a.mc_at_value.val_uint32);
        break;
      }
    }
  }
  // The state is only queued here. Evaluating it needs the resource's mutex, which a thread may be
  // holding while it waits in submitRequest for RMC.
  pItsRcp->queueOpStateEvent(cons, state);
  return 0;
}

void RMAgRcp::queueOpStateEvent(RMAgRcp* pConstituent, rmc_opstate_t state) {
  auto* ev = static_cast<OpStateEvent*>(calloc(1, sizeof(OpStateEvent)));
  if (ev == nullptr) {
    // The process ends rather than lose an event, since the aggregate's state would then rest on
    // an outdated report.
    fprintf(stderr, "asserted: malloc(OpStateEvent_t) failed\n");
    abort();
  }
  ev->pConsRcp = pConstituent;
  ev->newState = state;
  lockInt guard(&pItsData->itsEventQueueMutex);
  if (pItsData->pItsEventQueueEnd != nullptr)
    pItsData->pItsEventQueueEnd->pNextEvent = ev;
  else
    pItsData->pItsEventQueueBeg = ev;
  pItsData->pItsEventQueueEnd = ev;
  // One pass serves all events queued before it runs: of three quick events the first schedules it
  // and the others just join the list. If scheduling throws, itsEventOp stays 0 and the next event
  // tries again.
  if (pItsData->itsEventOp == 0) {
    try {
      timespec when;
      kelvo_rmf::RMGetFutureTime(&when, 0, 0);
      pItsData->itsEventOp = RMAgSchedule()->addOperation("ProcOpStateEvents", stubProcOpStateEvents, this, &when, 1,
                                                          static_cast<void*>(this));
      // 0 is reserved for no pass scheduled, so an operation id of 0 is replaced by a non-zero
      // mark.
      if (pItsData->itsEventOp == 0) pItsData->itsEventOp = 0xFFFFFFFFu;
    } catch (std::exception&) {
    }
  }
}

void RMAgRcp::processOpStateEvents() {
  lockInt guard(getIntMutex());
  OpStateEvent* list;
  {
    // Held just long enough to detach the whole list, so that new events can be queued during the
    // evaluation.
    lockInt q(&pItsData->itsEventQueueMutex);
    list = pItsData->pItsEventQueueBeg;
    pItsData->pItsEventQueueBeg = pItsData->pItsEventQueueEnd = nullptr;
    // Cleared under the same lock that empties the queue: an event arriving after this schedules a
    // new pass, and one that came before is in the detached list.
    pItsData->itsEventOp = 0;
  }
  while (list != nullptr) {
    OpStateEvent* next = list->pNextEvent;
    // The order matters: the state is stored, the aggregate evaluated, then the pending start
    // checked, so that a start completed here reports a state which includes this event. Events
    // are taken one by one, so intermediate states reach setOpState too.
    list->pConsRcp->setEventOpState(list->newState);
    evalAgOpState();
    checkAgOpStateReady();
    free(list);
    list = next;
  }
}

void RMAgRcp::evalAgOpState() {
  lockInt guard(getIntMutex());
  enumConsParms p{};
  p.op = RMAG_ENUM_ACCUM_STATE;
  p.pAggregateRH = getResourceHandle();
  getRccp()->enumerateCons(&p);
  const uint16_t* c = p.u.accumState.opStateCounts;
  uint32_t n = 0;
  // n is the number of constituents over the states 0 to 8. The tests below take groups out of it
  // step by step, so their order can't be changed freely.
  for (int i = 0; i <= 8; ++i) n += c[i];
  rmc_opstate_t s;
  if (n == 0) {
    // An aggregate without constituents counts as offline.
    s = RMC_OPSTATE_OFFLINE;
  } else if (c[RMC_OPSTATE_UNKNOWN] > 0 || c[RMC_OPSTATE_MIXED] > 0) {
    // A single constituent in either state is enough, whatever the others report.
    s = RMC_OPSTATE_UNKNOWN;
  } else if (c[RMC_OPSTATE_FAILED_OFFLINE] == n) {
    s = RMC_OPSTATE_FAILED_OFFLINE;
  } else if ((n -= c[RMC_OPSTATE_FAILED_OFFLINE], c[RMC_OPSTATE_OFFLINE] == n)) {
    // Failed constituents are left out unless all have failed: with 1 failed and 2 offline, n
    // drops from 3 to 2 and the result is offline.
    s = RMC_OPSTATE_OFFLINE;
  } else if ((n -= c[RMC_OPSTATE_OFFLINE], c[8] == n)) {
    // Offline constituents are now left out as well: 1 offline and 2 in state 8 give state 8.
    s = static_cast<rmc_opstate_t>(8);
  } else {
    // n can't be 0 here, as the tests above caught that case. With 1 offline and 2 online it is
    // now 2, and the loop below finds that all of them agree on online.
    n -= c[8];
    s = RMC_OPSTATE_MIXED;
    bool agreed = false;
    for (uint32_t st : {RMC_OPSTATE_ONLINE, RMC_OPSTATE_STUCK_ONLINE, RMC_OPSTATE_PENDING_ONLINE,
                        RMC_OPSTATE_PENDING_OFFLINE}) {
      if (c[st] == n) {
        s = static_cast<rmc_opstate_t>(st);
        agreed = true;
        break;
      }
    }
    // Without agreement the first state present wins, in the order stuck online, online, pending
    // online: 1 online and 2 pending online give online.
    if (!agreed) {
      if (c[RMC_OPSTATE_STUCK_ONLINE] > 0)
        s = RMC_OPSTATE_STUCK_ONLINE;
      else if (c[RMC_OPSTATE_ONLINE] > 0)
        s = RMC_OPSTATE_ONLINE;
      else if (c[RMC_OPSTATE_PENDING_ONLINE] > 0)
        s = RMC_OPSTATE_PENDING_ONLINE;
    }
  }
  setOpState(s);
}

void RMAgRcp::checkAgOpStateReady() {
  lockInt guard(getIntMutex());
  RMAgRccp* c = getRccp();
  MonOpQueueElm* e = pItsData->pItsMonQueueBeg;
  // There is something to complete only while a start request is at the head of an aggregate's
  // queue.
  if (c == nullptr || !isAggregate(this) || e == nullptr || e->op != 1) return;
  int id = c->getOpStateId();
  bool asked = false;
  for (uint32_t i = 0; i < e->data.startMon.numAttrs && !asked; ++i)
    asked = e->data.startMon.pAttrData[i].rm_attribute_id == id;
  // A set flag means "OpState" was already answered for this request; completing it again would
  // raise numComplete too far and end the request before its other attributes are done.
  if (!asked || id == -1 || testMonitoringFlag(id)) return;
  enumConsParms p{};
  p.op = RMAG_ENUM_CHECK_DONE;
  p.pAggregateRH = getResourceHandle();
  p.u.checkAgDone.pRmcp = gblOf(this);
  p.u.checkAgDone.pAgVerUpd = c->getAgGroup();
  c->enumerateCons(&p);
  // Some constituents have still to report; the event that brings the next state leads back here.
  if (p.u.checkAgDone.numRemaining != 0) return;
  rm_attribute_value_t v{};
  v.rm_attribute_id = id;
  // No value is passed, so the start request reads "OpState" when it ends, after evalAgOpState has
  // set it.
  v.rm_data_type = QZ_UNKNOWN;
  startMonitoringComplete(&v, nullptr, 0);
}

}  // namespace RMF_NS
