// The resource's side of requests and votes: placing, replacing, filtering
// and removing requests, casting and withdrawing votes, the winners of a
// request id, and the persistent request placed on a resource.
#include <string>

#include "resource/QelLogic.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"
#include "vorla_host.h"

namespace {

typedef QelAgent::Request ARequest;
typedef QelAgent::Request::Vote Vote;

// The dictionary is looked up afresh on each call. Handles are compared by pointer throughout, so
// request ids and variable names have to come from this one dictionary to match.
QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

std::string text(QelImmStr::Handle* h) { return static_cast<const char*>(QelImmStr::getText(h)); }

// The counter is named by the text of the request id, so requests of different sources with the
// same id share it. addRequest passes 1 and removeRequest passes 0; the two calls have to stay
// paired for the count to hold.
void updateCounter(ARequest* pRequest, int fIncrement, QelResource* pResource) {
  ARequest::CounterDescriptor counter(QelImmStr::getText(pRequest->getId().getHandle()));
  counter.updateRequestCounter(fIncrement, pResource);
}

// Deletes the request and, without placing them again, the requests it
// suspends.
void deleteWithSuspended(ARequest* pRequest) {
  // The held request is detached before its holder is deleted. With A holding B and B holding C, B
  // is taken from A, A is deleted, then C is taken from B before B goes. A holder deleted while
  // still linked could put its held request back.
  ARequest* pHeld = pRequest->releasePendingRequest();
  pRequest->getFactory()->deleteRequest(pRequest);
  while (pHeld != nullptr) {
    ARequest* pNext = pHeld->releasePendingRequest();
    pHeld->getFactory()->deleteRequest(pHeld);
    pHeld = pNext;
  }
}

// Builds the name of the variable that counts the locks on a request id: for the id "Pool" it is
// "request/Pool/lock". lockWinningRequest and unlockWinningRequest both use it, so they work on
// the same variable.
QelImmStr lockVariable(const char* szRequestId) {
  return QelImmStr(("request/" + std::string(szRequestId) + "/lock").c_str(), dictionary());
}

}  // namespace

// Finds or adds the source, builds the request for this resource and registers it with the source.
// addRequest is not called here: the caller has to do that before the request votes or can be
// found by locateRequest.
QelResource::Request* QelResource::createRequest(QelImmStr::Handle* hRequestId, QelImmStr::Handle* hSourceId,
                                                 uint32_t uOrderId, uint32_t uPriority, uint32_t uModifiers,
                                                 uint32_t uTimeoutDate, uint32_t uTimeoutTime, uint32_t uExpiredDate,
                                                 uint32_t uExpiredTime, QelImmStr::Handle* hExpiredTimeRefId) {
  ARequest::Source* pSource = QelStructure::current->locateOrAddRequestSource(hSourceId, 0);
  Request* pRequest = new Request(hRequestId, pSource, uOrderId, uPriority, this, uModifiers, uTimeoutDate,
                                  uTimeoutTime, uExpiredDate, uExpiredTime, hExpiredTimeRefId);
  pSource->addRequest(pRequest);
  return pRequest;
}

QelResource::Request* QelResource::createRequest(const char* szRequestId, const char* szSourceId, uint32_t uOrderId,
                                                 uint32_t uPriority, uint32_t uModifiers, uint32_t uTimeoutDate,
                                                 uint32_t uTimeoutTime, uint32_t uExpiredDate, uint32_t uExpiredTime,
                                                 const char* szExpiredTimeRefId) {
  // The three strings are locals, so their handles are certain to be held only until the other
  // overload returns.
  QelImmStr strRequestId(szRequestId, dictionary()), strSourceId(szSourceId, dictionary()),
      strRef(szExpiredTimeRefId, dictionary());
  return createRequest(strRequestId.getHandle(), strSourceId.getHandle(), uOrderId, uPriority, uModifiers,
                       uTimeoutDate, uTimeoutTime, uExpiredDate, uExpiredTime, strRef.getHandle());
}

// Places a request, replacing or suspending one with the same id and source. The order is vote,
// old request, collection, counter, timeout, notification, event. It always returns true.
bool QelResource::addRequest(ARequest* pRequest) {
  // A void request casts no vote but is otherwise placed like any other. The vote is cast before
  // an old request under the same key is dealt with, so the new vote is already there when the old
  // one is withdrawn.
  if (!pRequest->isVoid()) addVote(pRequest->getVote(pRequest->getOrderId()), 0);
  ARequest* pOld = locateRequest(pRequest->getId().getHandle(), pRequest->getSource());
  // Id and source form the key, so one source has one active request per id on a resource. A test
  // request keeps the old one as pending; any other request deletes it together with whatever it
  // was holding.
  if (pOld != nullptr && pOld != pRequest) {
    if (pRequest->isTest())
      pRequest->setPendingRequest(pOld);
    else
      deleteWithSuspended(pOld);  // the key is free then: nothing comes back under it
  }
  // This test has to follow the deletion above: if the old request was the last one, removeRequest
  // has freed the collection and cleared the pointer.
  if (iv_pCollOfRequests == nullptr) iv_pCollOfRequests = new CollOfRequests;
  iv_pCollOfRequests->add(pRequest);
  updateCounter(pRequest, 1, this);
  // An ordinary timeout is handed to the structure's timeout list. Without one, or when the
  // timeout already is the expiration, the expiration is set up at once; otherwise that waits
  // until processTimeout or evaluateStatus.
  if (pRequest->hasTimeout() && !pRequest->hasExpirationTimeout())
    QelStructure::current->addTimeout(pRequest);
  else
    pRequest->setupExpirationTimeout();
  if (pRequest->isNotifyVorlaAdd()) pRequest->notifyVorla(ARequest::modNotifyVorlaAdd);
  if (!pRequest->isNoEvents()) {
    // With this modifier the creation event is held back until evaluateStatus has settled whether
    // the request wins.
    if (pRequest->isEventAfterEval()) {
      if (Request* p = dynamic_cast<Request*>(pRequest)) QelStructure::current->addForRequestStatusEvaluation(p);
    } else {
      // The event is raised last, when the request is already in the collection, counted and
      // timed.
      generateRequestCreationEvent(pRequest);
    }
  }
  return true;
}

// Takes the request out of the collection but does not delete the object; the overloads that take
// an id go through the factory's deleteRequest instead. Returns 0 and changes nothing if the
// request is not placed here.
int QelResource::removeRequest(ARequest* pRequest) {
  if (iv_pCollOfRequests == nullptr) return 0;
  CollOfRequests::Cursor c(*iv_pCollOfRequests);
  // The key alone is not enough: another request with the same id and source may stand in its
  // place, and that one must stay.
  if (!iv_pCollOfRequests->locateElementWithKey(pRequest->key(), c) || c.element() != pRequest) return 0;
  iv_pCollOfRequests->removeAt(c);
  // The collection exists only while it has elements. The other methods read a null pointer as "no
  // requests", and loops such as cleanupRequests end on it.
  if (iv_pCollOfRequests->isEmpty()) {
    delete iv_pCollOfRequests;
    iv_pCollOfRequests = nullptr;
  }
  // A lock request takes its lock count with it, so the request id is no longer locked once the
  // request is gone.
  if (pRequest->isLock()) resetVariable(pRequest->getLockVariable(), nullptr);
  updateCounter(pRequest, 0, this);
  if (pRequest->isNotifyVorlaDel()) pRequest->notifyVorla(ARequest::modNotifyVorlaDel);
  // While the event-after-evaluation flag is still set, evaluateStatus has not yet raised the
  // creation event, so no deletion event is raised for a creation nobody has seen.
  if (!pRequest->isNoEvents() && !pRequest->isEventAfterEval()) generateRequestDeletionEvent(pRequest);
  return 1;
}

QelAgent::Request* QelResource::locateRequest(QelImmStr::Handle* hRequestId, ARequest::Source* pSource) const {
  if (iv_pCollOfRequests == nullptr) return nullptr;
  ARequest::Key key{QelImmStr(hRequestId), pSource};
  CollOfRequests::Cursor c(*iv_pCollOfRequests);
  return iv_pCollOfRequests->locateElementWithKey(key, c) ? c.element() : nullptr;
}

int QelResource::removeRequest(QelImmStr::Handle* hRequestId, ARequest::Source* pSource) {
  ARequest* pRequest = locateRequest(hRequestId, pSource);
  if (pRequest == nullptr) return 0;
  pRequest->getFactory()->deleteRequest(pRequest);
  return 1;
}

int QelResource::removeRequest(const char* szRequestId, ARequest::Source* pSource) {
  // A text with no handle in the dictionary cannot be the id of a placed request, so the search
  // ends here with 0.
  QelImmStr::Handle* hId = dictionary()->locateHandle(szRequestId);
  return hId != nullptr ? removeRequest(hId, pSource) : 0;
}

int QelResource::filterRequests(QelImmStr::Handle* hName, const regex_t* pRegEx, QelImmStr::Handle* hVarId,
                                const uint32_t* puMask) {
  if (iv_pCollOfRequests == nullptr) return 0;
  int nDeleted = 0;
  // Deletes the requests whose variable passes the tests given and returns how many. When both a
  // mask and an expression are given, both have to match. With neither, the state stays undecided
  // and nothing is deleted.
  CollOfRequests::Cursor c(*iv_pCollOfRequests);
  bool f = c.setToFirst();
  while (f) {
    ARequest* pRequest = c.element();
    // Only the requests of the id are tested (null: every request).
    if (hName != nullptr && pRequest->getId().getHandle() != hName) {
      f = c.setToNext();
      continue;
    }
    enum { UNDECIDED, MATCHED, REJECTED } state = UNDECIDED;
    QelImmStr::Handle* hText = nullptr;
    uint32_t uNumber = hVarId != nullptr ? pRequest->getVariable(hVarId, &hText) : 0;
    // A mask other than zero matches when at least one of its bits is set in the value: mask 6
    // matches value 4 (4 & 6 = 4) but not value 1. A zero mask matches only the value 0. Without a
    // variable the mask is not looked at.
    if (hVarId != nullptr && puMask != nullptr)
      state = (*puMask != 0 ? (uNumber & *puMask) != 0 : uNumber == 0) ? MATCHED : REJECTED;
    // The expression is tried only if the mask has not rejected the request. A request whose
    // variable has no text is rejected.
    if (state != REJECTED && pRegEx != nullptr)
      state = hText != nullptr && regexec(pRegEx, QelImmStr::getText(hText), 0, nullptr, 0) == 0 ? MATCHED : REJECTED;
    if (state != MATCHED) {
      f = c.setToNext();
      continue;
    }
    // The key is copied because the request, and with it its own key, is gone after the deletion,
    // yet the walk has to go on from that position.
    ARequest::Key key = pRequest->key();
    ++nDeleted;
    pRequest->getFactory()->deleteRequest(pRequest);
    // Deleting the last request frees the collection, so the pointer is tested before a new cursor
    // is made on it.
    if (iv_pCollOfRequests == nullptr) break;
    // The old cursor is not used after a deletion. The walk resumes at the next greater key, so a
    // request that comes back under the deleted key is passed over and the loop moves forward.
    c = CollOfRequests::Cursor(*iv_pCollOfRequests);
    f = iv_pCollOfRequests->locateElementWithGreaterKey(key, c);
  }
  return nDeleted;
}

// Votes.

void QelResource::addVote(Vote* pVote, int fGroupVote) {
  if (iv_pCollOfVotes == nullptr) iv_pCollOfVotes = new CollOfVotes;
  // A vote can reach this resource more than once. Repeats only raise its usage count, and
  // removeVote lowers it again, so the vote stays until the last use is withdrawn.
  if (iv_pCollOfVotes->contains(pVote)) {
    pVote->incUsage(this, fGroupVote);
    return;
  }
  iv_pCollOfVotes->add(pVote);
  pVote->addResource(this, fGroupVote);
  QelImmStr::Handle* hWinner = nullptr;
  (void)hWinner;
  // The descriptor variable holds the identity of the current winner. An unset variable reads as
  // 0, for which locateVote returns null. Evaluation is queued only if the new vote beats that
  // winner, since otherwise the result cannot change.
  Vote* pWinner = locateVote(getVariable(pVote->getDescriptorVariable()));
  if (pVote->isBeating(pWinner, this, 0)) QelStructure::current->addForEvaluation(pVote, this);
}

// Withdraws one use of the vote. With a usage of 2 the first call leaves the vote in place and the
// second removes it; both return 1. Zero means the vote was not on this resource.
int QelResource::removeVote(Vote* pVote) {
  Vote::UsageDescriptor* ud = pVote->getUsageDescriptor(this);
  if (ud == nullptr) return 0;
  if (ud->decUsage() == 0) removeVote(pVote, ud->getVoteStatus());
  return 1;
}

void QelResource::makeLockRequest(Vote* pVote) {
  // The lock request is built from the order and request of a winning vote, so that its outcome
  // stays in force here after the vote itself loses or leaves.
  Request* pLock = new Request(pVote->getOrderId(), pVote->getRequest(), this);
  addRequest(pLock);
}

// Removes the vote whatever its usage count. The caller passes the status because it decides which
// winning states and propagated copies have to be undone.
int QelResource::removeVote(Vote* pVote, uint32_t uStatus) {
  if (iv_pCollOfVotes == nullptr || !iv_pCollOfVotes->contains(pVote)) return 0;
  // The vote leaves the collection before evaluation is queued, so the search for a new winner
  // cannot find it again.
  iv_pCollOfVotes->remove(pVote);
  ARequest* pRequest = pVote->getRequest();
  // A pending or missing vote has no winning state here, so there is nothing to reset, propagate
  // or evaluate.
  if (uStatus != Vote::PENDING && uStatus != Vote::MISSING) {
    bool fWasRequestWinner = (uStatus & Vote::WINNING_REQUEST) != 0;
    pVote->resetWinningState(this, 1, fWasRequestWinner ? 1 : 0);
    // Local requests are not propagated. With isNoSubWinPropagation set, a vote counts beyond this
    // resource only as winner of the whole request id, so only then is there something to take
    // back.
    if (!pRequest->isLocal() && (fWasRequestWinner || !pRequest->isNoSubWinPropagation()))
      QelStructure::current->propagateVote(pVote, this, 1);
    QelStructure::current->addForEvaluation(pVote, this);
    if (fWasRequestWinner) checkForRequestStatusEvaluation(pVote);
    // A leaving lock request clears its own lock count. If another request was the winner while
    // the id is locked, a lock request takes its place so the locked outcome survives the removal.
    if (pRequest->isLock())
      resetVariable(pRequest->getLockVariable(), nullptr);
    else if (fWasRequestWinner && getVariable(pRequest->getLockVariable()) != 0)
      makeLockRequest(pVote);
  }
  pVote->removeResource(this);
  // This is tested only now because makeLockRequest may have added a vote, in which case the
  // collection has to stay.
  if (iv_pCollOfVotes != nullptr && iv_pCollOfVotes->isEmpty()) {
    delete iv_pCollOfVotes;
    iv_pCollOfVotes = nullptr;
  }
  return 1;
}

void QelResource::checkForRequestStatusEvaluation(Vote* pVote) {
  ARequest* pRequest = pVote->getRequest();
  // The vote may stem from a request on another resource, or its request may already be out of the
  // collection on its way to deletion. Neither is queued here.
  if (pRequest->getResource() != this || locateRequest(pRequest->getId().getHandle(), pRequest->getSource()) != pRequest)
    return;
  if (Request* p = dynamic_cast<Request*>(pRequest)) QelStructure::current->addForRequestStatusEvaluation(p);
}

// Deletes the winner only if its request is placed on this resource. A winning vote that arrived
// from elsewhere is left alone and gives 0, as does an id without a winner.
int QelResource::removeWinningRequest(const char* szRequestId) {
  ARequest::WinningVoteDescriptor descriptor(szRequestId);
  Vote* pVote = descriptor.getWinningVote(this);
  if (pVote == nullptr) return 0;
  ARequest* pRequest = pVote->getRequest();
  if (pRequest->getResource() != this) return 0;
  pRequest->getFactory()->deleteRequest(pRequest);
  return 1;
}

int QelResource::satisfyWinningRequest(const char* szRequestId) {
  ARequest::WinningVoteDescriptor descriptor(szRequestId);
  Vote* pVote = descriptor.getWinningVote(this);
  if (pVote == nullptr) return 0;
  ARequest* pRequest = pVote->getRequest();
  if (pRequest->getResource() != this) return 0;
  // The status changes and evaluation is queued only the first time. A repeated call still
  // notifies and returns 1.
  if ((pRequest->getStatus() & ARequest::stsSatisfied) == 0) {
    pRequest->setStatus(pRequest->getStatus() | ARequest::stsSatisfied);
    if (Request* p = dynamic_cast<Request*>(pRequest)) QelStructure::current->addForRequestStatusEvaluation(p);
  }
  if (pRequest->isNotifyVorlaAdd() || pRequest->isNotifyVorlaDel()) pRequest->notifyVorla(0);
  return 1;
}

// Locks are counted in the number of the lock variable, and its text is carried along: the first
// call sets 1, a second sets 2 with the text unchanged. The evaluations read a number other than 0
// as locked.
void QelResource::lockWinningRequest(const char* szRequestId) {
  QelImmStr strLock = lockVariable(szRequestId);
  QelImmStr::Handle* hText = nullptr;
  uint32_t uCount = getVariable(strLock.getHandle(), hText) + 1u;
  if (uCount == 1) {
    ARequest::WinningVoteDescriptor descriptor(szRequestId);
    // The default text is set only when there is no winner at the time of the first lock.
    QelImmStr::Handle* hDefault =
        descriptor.getWinningVote(this) == nullptr ? QelLogic::AgentRequest::cv_hVarDefaultRequestLockText : nullptr;
    setVariable(strLock.getHandle(), 1, hDefault, 1, nullptr);
  } else {
    setVariable(strLock.getHandle(), uCount, hText, 1, nullptr);
  }
}

// Takes back one lock: a count of 2 becomes 1 and nothing else happens, while 1 becomes 0 and
// releases the id. Returns 0 if it was not locked.
int QelResource::unlockWinningRequest(const char* szRequestId) {
  QelImmStr strLock = lockVariable(szRequestId);
  QelImmStr::Handle* hText = nullptr;
  uint32_t uCount = getVariable(strLock.getHandle(), hText);
  if (uCount == 0) return 0;
  --uCount;
  if (uCount != 0) {
    setVariable(strLock.getHandle(), uCount, hText, 1, nullptr);
    return 1;
  }
  ARequest::WinningVoteDescriptor descriptor(szRequestId);
  Vote* pVote = descriptor.getWinningVote(this);
  // A winning lock request existed only to hold the outcome, so it goes with the last lock.
  if (pVote != nullptr && pVote->getRequest()->isLock()) {
    ARequest* pRequest = pVote->getRequest();
    pRequest->getFactory()->deleteRequest(pRequest);
    // A lock request placed elsewhere leaves the variable here.
    resetVariable(strLock.getHandle(), nullptr);
  } else {
    resetVariable(strLock.getHandle(), nullptr);
    // While the id was locked without a winner, evaluateRequests turned new winners away. They get
    // their chance only if the id is evaluated again now.
    if (pVote == nullptr) QelStructure::current->addForEvaluation(&descriptor, this);
  }
  return 1;
}

// Returns 1 after a full walk, also over no requests, and 0 as soon as func returns 0. The cursor
// is held across the calls, so func must not delete requests: removing the last one frees the
// collection being walked.
int QelResource::forEachRequest(ForEachRequestFunc func, void* pData) const {
  if (iv_pCollOfRequests == nullptr) return 1;
  CollOfRequests::Cursor c(*iv_pCollOfRequests);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (!func(c.element(), pData)) return 0;
  return 1;
}

int QelResource::forEachVote(ForEachVoteFunc func, void* pData) const {
  if (iv_pCollOfVotes == nullptr) return 1;
  CollOfVotes::Cursor c(*iv_pCollOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (!func(c.element(), pData)) return 0;
  return 1;
}

uint32_t QelResource::getNumOfVotes() const {
  return iv_pCollOfVotes != nullptr ? iv_pCollOfVotes->numberOfElements() : 0;
}
uint32_t QelResource::getNumOfRequests() const {
  return iv_pCollOfRequests != nullptr ? iv_pCollOfRequests->numberOfElements() : 0;
}

void QelResource::cleanupRequests() {
  // Takes the first request again on each pass rather than moving a cursor, because each deletion
  // changes the collection. The loop ends when the last removal has set the pointer to null.
  while (iv_pCollOfRequests != nullptr) {
    CollOfRequests::Cursor c(*iv_pCollOfRequests);
    if (!c.setToFirst()) break;
    ARequest* pRequest = c.element();
    // Cleared first so that removeRequest sends no deletion notification for requests dropped in a
    // cleanup.
    pRequest->resetNotifyVorlaDel();
    deleteWithSuspended(pRequest);
  }
}

void QelResource::cleanupVotes() {
  // Withdraws all votes regardless of usage. Unlike removeVote it queues no evaluation of the
  // votes and makes no lock request, so the cleanup itself places nothing new here.
  while (iv_pCollOfVotes != nullptr) {
    CollOfVotes::Cursor c(*iv_pCollOfVotes);
    if (!c.setToFirst()) break;
    Vote* pVote = c.element();
    uint32_t uStatus = pVote->getStatusOn(this);
    if (uStatus != Vote::PENDING && uStatus != Vote::MISSING) {
      bool fWasRequestWinner = (uStatus & Vote::WINNING_REQUEST) != 0;
      pVote->resetWinningState(this, 1, fWasRequestWinner ? 1 : 0);
      ARequest* pRequest = pVote->getRequest();
      if (!pRequest->isLocal() && (fWasRequestWinner || !pRequest->isNoSubWinPropagation()))
        QelStructure::current->propagateVote(pVote, this, 1);
      if (fWasRequestWinner) checkForRequestStatusEvaluation(pVote);
    }
    // Collection and membership are tested again after the calls above, so a vote that has already
    // gone is not removed twice.
    if (iv_pCollOfVotes != nullptr && iv_pCollOfVotes->contains(pVote)) {
      iv_pCollOfVotes->remove(pVote);
      pVote->removeResource(this);
    }
    if (iv_pCollOfVotes != nullptr && iv_pCollOfVotes->isEmpty()) {
      delete iv_pCollOfVotes;
      iv_pCollOfVotes = nullptr;
    }
  }
}

// Queries.

void QelResource::queryVotes(QelDataVector::OutMsg::Table* pTable, int nDetails) const {
  // Writes one row per vote. Detail 0 adds a block and no variables, 1 adds the request's
  // variables and 2 the qualified ones. A vote without a usage descriptor shows 0 for status and
  // usage.
  if (iv_pCollOfVotes == nullptr) return;
  CollOfVotes::Cursor c(*iv_pCollOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const Vote* v = c.element();
    const Vote::UsageDescriptor* ud = v->getUsageDescriptor(const_cast<QelResource*>(this));
    pTable->addRow();
    pTable->setData(0x1011, nullptr, iv_strId.getHandle());
    if (nDetails == 0) pTable->addBlock(0, nullptr);
    v->getRequest()->query(pTable);
    pTable->setData(0x5010, nullptr, v->getOrderId());
    pTable->setData(0x5030, nullptr, v->getUnmaskedOrderId());
    pTable->setData(0x4060, nullptr, ud != nullptr ? ud->getVoteStatus() : 0u);
    pTable->setData(0x4070, nullptr, ud != nullptr ? ud->getUsage() : 0u);
    if (nDetails == 1) v->getRequest()->queryVariables(pTable);
    if (nDetails == 2) v->getRequest()->queryQualifiedVariables(pTable);
  }
}

void QelResource::queryVotes(QelDataVector::OutMsg::Table* pTable) const { queryVotes(pTable, 0); }
void QelResource::queryVoteDetails(QelDataVector::OutMsg::Table* pTable) const { queryVotes(pTable, 1); }
void QelResource::queryQualifiedVoteDetails(QelDataVector::OutMsg::Table* pTable) const { queryVotes(pTable, 2); }

void QelResource::queryRequests(QelDataVector::OutMsg::Table* pTable) const {
  if (iv_pCollOfRequests == nullptr) return;
  CollOfRequests::Cursor c(*iv_pCollOfRequests);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addRow();
    c.element()->query(pTable);
    c.element()->queryVariables(pTable);
  }
}

void QelResource::queryQualifiedRequests(QelDataVector::OutMsg::Table* pTable) const {
  if (iv_pCollOfRequests == nullptr) return;
  CollOfRequests::Cursor c(*iv_pCollOfRequests);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addRow();
    c.element()->query(pTable);
    c.element()->queryQualifiedVariables(pTable);
  }
}

// Winners.

Vote* QelResource::locateVote(QelAgent::Identified::Identity uVote) const {
  // Identity 0 stands for "no vote", which lets callers pass the value of an unset winner variable
  // directly.
  if (iv_pCollOfVotes == nullptr || uVote == 0) return nullptr;
  CollOfVotes::Cursor c(*iv_pCollOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (c.element()->getIdentity() == uVote) return c.element();
  return nullptr;
}

Vote* QelResource::locateVote(QelAgent::Identified::Identity uRequest, uint32_t uOrderWord) const {
  if (iv_pCollOfVotes == nullptr || uRequest == 0) return nullptr;
  CollOfVotes::Cursor c(*iv_pCollOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    Vote* v = c.element();
    // The order is compared unmasked here, whereas findWinningVote groups votes by getOrderId.
    if (v->getUnmaskedOrderId() == uOrderWord && v->getRequest()->getIdentity() == uRequest) return v;
  }
  return nullptr;
}

// Finds the best vote among those with the same request id and the same order. The search starts
// from null, so isBeating has to accept a missing rival.
Vote* QelResource::findWinningVote(QelImmStr::Handle* hRequestId, uint32_t uOrderId) const {
  if (iv_pCollOfVotes == nullptr) return nullptr;
  Vote* pBest = nullptr;
  CollOfVotes::Cursor c(*iv_pCollOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    Vote* v = c.element();
    if (v->getOrderId() != uOrderId || v->getRequest()->getId().getHandle() != hRequestId) continue;
    if (v->isBeating(pBest, const_cast<QelResource*>(this), 0)) pBest = v;
  }
  return pBest;
}

// Finds the best vote for the request id across all orders, with the last argument of isBeating
// set to 1. Votes of pExcluded are skipped; null excludes none.
Vote* QelResource::findRequestWinningVote(QelImmStr::Handle* hRequestId, const ARequest* pExcluded) const {
  if (iv_pCollOfVotes == nullptr) return nullptr;
  Vote* pBest = nullptr;
  CollOfVotes::Cursor c(*iv_pCollOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    Vote* v = c.element();
    if (v->getRequest() == pExcluded || v->getRequest()->getId().getHandle() != hRequestId) continue;
    if (v->isBeating(pBest, const_cast<QelResource*>(this), 1)) pBest = v;
  }
  return pBest;
}

// Settles the winner among the votes of one request id and order; evaluateRequests does so for the
// whole id. The old winner is reset before the new one is set.
void QelResource::evaluateVotes(Vote::Evaluation* pEvaluation) {
  pEvaluation->removeFromEvaluation(this);
  // Queued again before the winners are compared, so this happens even when the winner stays the
  // same.
  QelStructure::current->addForEvaluation(pEvaluation, this);
  QelImmStr::Handle* hRequestId = pEvaluation->key().iv_strRequestId.getHandle();
  Vote* pOld = pEvaluation->getWinningVote(this);
  Vote* pNew = findWinningVote(hRequestId, pEvaluation->key().iv_uOrderId);
  if (pOld == pNew) return;
  bool fWasRequestWinner = false;
  if (pOld != nullptr) {
    // Read before the reset below, which would take this state away; the lock test further down
    // still needs it.
    fWasRequestWinner = (pOld->getStatusOn(this) & Vote::WINNING_REQUEST) != 0;
    pOld->resetWinningState(this, 0, fWasRequestWinner ? 1 : 0);
    if (!pOld->getRequest()->isLocal() && !pOld->getRequest()->isNoSubWinPropagation())
      QelStructure::current->propagateVote(pOld, this, 1);
    if (fWasRequestWinner) checkForRequestStatusEvaluation(pOld);
  } else {
    // A winner named by a stale identity leaves its variable behind.
    resetVariable(pEvaluation->getVoteDescriptorVariable(), nullptr);
  }
  if (pNew == nullptr) return;
  // The old winner held a locked request id. A lock request made from it is placed instead, and
  // the new vote is not declared winner. A new winner that is itself a lock request is let
  // through.
  if (fWasRequestWinner && !pNew->getRequest()->isLock() && getVariable(pOld->getRequest()->getLockVariable()) != 0) {
    makeLockRequest(pOld);
    return;
  }
  pNew->setWinningState(this, 0);
  // Votes with isNoSubWinPropagation are left out here; evaluateRequests propagates them if they
  // win the whole request id.
  if (!pNew->getRequest()->isLocal() && !pNew->getRequest()->isNoSubWinPropagation())
    QelStructure::current->propagateVote(pNew, this, 0);
}

void QelResource::evaluateRequests(Vote::Evaluation* pEvaluation) {
  pEvaluation->removeFromEvaluation(this);
  Vote* pOld = pEvaluation->getRequestWinningVote(this);
  Vote* pNew = findRequestWinningVote(pEvaluation->key().iv_strRequestId.getHandle(), nullptr);
  if (pOld == pNew) return;
  if (pOld != nullptr) {
    pOld->resetWinningState(this, 0, -1);
    if (pOld->getRequest()->isNoSubWinPropagation() && !pOld->getRequest()->isLocal())
      QelStructure::current->propagateVote(pOld, this, 1);
    checkForRequestStatusEvaluation(pOld);
  }
  if (pNew == nullptr) return;
  QelImmStr::Handle* hLock = pNew->getRequest()->getLockVariable();
  // Under a lock only a lock request may become the new winner. An old winner is carried on as a
  // lock request; without one the id stays without a winner until unlockWinningRequest queues it
  // again.
  if (!pNew->getRequest()->isLock() && getVariable(hLock) != 0) {
    if (pOld != nullptr) makeLockRequest(pOld);
    return;
  }
  pNew->setWinningState(this, 1);
  if (pNew->getRequest()->isNoSubWinPropagation() && !pNew->getRequest()->isLocal())
    QelStructure::current->propagateVote(pNew, this, 0);
  checkForRequestStatusEvaluation(pNew);
}

// The persistent request of a resource.

QelResource::Request::Request(QelImmStr::Handle* hRequestId, ARequest::Source* pSource, uint32_t uOrderId,
                              uint32_t uPriority, QelResource* pResource, uint32_t uModifiers, uint32_t uTimeoutDate,
                              uint32_t uTimeoutTime, uint32_t uExpiredDate, uint32_t uExpiredTime,
                              QelImmStr::Handle* hExpiredTimeRefId)
    : ARequest(hRequestId, pSource, uOrderId, uPriority, pResource, uModifiers, uTimeoutDate, uTimeoutTime,
               uExpiredDate, uExpiredTime, hExpiredTimeRefId) {
  // Each constructor counts test requests and the destructor takes them off again, so isTest must
  // not change during the object's life.
  if (isTest()) ++cv_uNumOfTestRequests;
}

QelResource::Request::Request(uint32_t uOrderId, const ARequest* pRequest, QelResource* pResource)
    : ARequest(uOrderId, pRequest, pResource) {
  if (isTest()) ++cv_uNumOfTestRequests;
}

QelResource::Request::Request(const PersistentDescriptor* pDescriptor) : ARequest(pDescriptor) {
  if (isTest()) ++cv_uNumOfTestRequests;
}

QelResource::Request::~Request() {
  // This is the request's own cleanupVotes, not the resource's method of that name.
  cleanupVotes();
  // The structure may already be gone. If it is there, its evaluation and timeout lists have to
  // drop the request, or they would keep a pointer to a deleted object.
  if (QelStructure* pStructure = QelStructure::current) {
    pStructure->removeFromRequestStatusEvaluation(this);
    pStructure->removeTimeout(this);
  }
  if (isTest()) --cv_uNumOfTestRequests;
}

QelResource::Request* QelResource::Request::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  Request* pRequest = new Request(pDescriptor);
  QelResource* pResource = pRequest->getResource();
  // A request restored without its resource has nowhere to be placed. It is traced, deleted
  // directly and reported as null, so callers have to expect that.
  if (pResource == nullptr) {
    std::string strText = "Restored request " + text(pRequest->getId().getHandle()) + " of source " +
                          text(pRequest->getSource()->getId().getHandle()) + " dropped: its resource is gone";
    vorla_daemon_zandu_trace(1, 1, strText.c_str());
    delete pRequest;
    return nullptr;
  }
  pResource->addOrReplaceRequest(pRequest);
  return pRequest;
}

void QelResource::Request::evaluateStatus() {
  // A satisfied request no longer needs its ordinary timeout, so that is cancelled and the
  // expiration starts. The notify flag is cleared after the message, so later evaluations do not
  // send it again.
  if ((getStatus() & stsSatisfied) != 0) {
    if (hasTimeout() && !hasExpirationTimeout()) resetTimeout();
    setupExpirationTimeout();
    if (isSatisfyNotify()) {
      sendNotifyMessage(QelLogic::Message::RequestSatisfy::cv_hId);
      resetSatisfyNotify();
    }
  }
  QelResource* pResource = getResource();
  // Winning clears the lost flag, and lost is set only on a request that was winning before. One
  // that has never won gets neither.
  if (pResource != nullptr && isWinningOn(pResource))
    setStatus((getStatus() & ~uint32_t(stsLost)) | stsWinning);
  else if ((getStatus() & stsWinning) != 0)
    setStatus((getStatus() & ~uint32_t(stsWinning)) | stsLost);
  // The creation event held back by addRequest is raised now that the status is settled. Clearing
  // the flag also lets removeRequest raise the deletion event later.
  if (isEventAfterEval()) {
    if (!isNoEvents() && pResource != nullptr) pResource->generateRequestCreationEvent(this);
    resetEventAfterEval();
  }
  // Saved after all changes to status and flags, so that the stored form includes them.
  handlePersistentUpdate();
  QelStructure::current->removeFromRequestStatusEvaluation(this);
}

void QelResource::Request::processTimeout() {
  // Read before the base method runs, so the choice below rests on the timeout that has just
  // fired.
  bool fExpiry = hasExpirationTimeout();
  ARequest::processTimeout();
  if (fExpiry) {
    sendNotifyMessage(QelLogic::Message::RequestExpired::cv_hId);
    // This deletes the object itself, so the message is sent before and the method returns at once
    // without touching a member.
    getFactory()->deleteRequest(this);
    return;
  }
  if (isTimeoutCancel()) {
    sendNotifyMessage(QelLogic::Message::RequestTimeoutCancel::cv_hId);
    getFactory()->deleteRequest(this);
    return;
  }
  if (isTimeoutNotify()) sendNotifyMessage(QelLogic::Message::RequestTimeout::cv_hId);
  // The request outlived its ordinary timeout, so its expiration period is set up next and the new
  // state is stored.
  setupExpirationTimeout();
  handlePersistentUpdate();
}

void QelResource::Request::resetTimeout() {
  QelStructure::current->removeTimeout(this);
  setToNull();
}

void QelResource::Request::sendNotifyMessage(QelImmStr::Handle* hMessageId) {
  QelStructure* pStructure = QelStructure::current;
  QelResource::Message* pMessage = pStructure != nullptr ? pStructure->locateMessage(hMessageId) : nullptr;
  // An undefined message is reported as an error if a command context is active; otherwise the
  // notification is dropped silently.
  if (pMessage == nullptr) {
    QelPCode::Interpreter::Context* pContext = pStructure != nullptr ? pStructure->getCurrentContext() : nullptr;
    if (pContext != nullptr)
      pContext->setRetCode("sendNotifyMessage", 0, QelDataVector::rcWorkItemError, QelDataVector::rsnMessageNotFound,
                           static_cast<const char*>(QelImmStr::getText(hMessageId)));
    return;
  }
  QelResource* pResource = getResource();
  if (pResource == nullptr) return;
  // Request id, the order's history text, request source id.
  const QelImmStr strHistory =
      pResource->formatVariableHistory(nullptr, getOrderHistoryVariable(), getOrderId(), nullptr);
  // The array holds bare handles. strHistory has to live until both sends are done, because it
  // owns the formatted text.
  QelImmStr::Handle* const ahParams[] = {getId().getHandle(), strHistory.getHandle(),
                                         getSource() != nullptr ? getSource()->getId().getHandle() : nullptr};
  const uint32_t uNumOfParams = sizeof(ahParams) / sizeof(ahParams[0]);
  QelImmStr::Handle* hResourceId = pResource->getId().getHandle();
  pResource->sendMessage(pMessage, hResourceId, ahParams, uNumOfParams);
  QelResource* pGlobals = pStructure->locateResource(QelLogic::Resource::QelGlobals::cv_hId);
  // The globals resource gets the same message, with the id of the resource concerned. The
  // comparison keeps a request placed on the globals resource itself from sending it twice.
  if (pGlobals != nullptr && pGlobals != pResource)
    pGlobals->sendMessage(pMessage, hResourceId, ahParams, uNumOfParams);
}
