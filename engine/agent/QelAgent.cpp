/*
 * Turns requests into votes on resources and publishes the winners as variables of those
 * resources. A Request keeps one Vote per order word, and a Vote keeps one usage descriptor per
 * resource it reaches. Winning votes write their identity and order into variables, and
 * WinningVoteDescriptor and Evaluation read these back to find the live vote, so writers and
 * readers must agree on names and formats. A request may suspend another, which leaves its
 * resource until its holder gives it back. Destruction follows the same links, so the order of
 * detaching matters.
 */
#include "agent/QelAgent.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/QelTime.h"
#include "resource/QelLogic.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"
#include "vorla_host.h"

namespace {

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

// Callers pass null for a missing source or resource, so this relies on getText giving a readable
// string for a null handle.
std::string text(QelImmStr::Handle* h) { return static_cast<const char*>(QelImmStr::getText(h)); }

// The handle is acquired, so whoever stores it owes a releaseHandle.
QelImmStr::Handle* acquireVar(const std::string& s) { return QelVariable::acquireHandle(s.c_str()); }

// Nine characters hold the longest result, eight digits and the terminator; 300 gives "12C".
std::string hex(uint32_t u) {
  char sz[9];
  std::snprintf(sz, sizeof sz, "%X", u);
  return sz;
}

}  // namespace

// Identities.

QelAgent::Identified::Registry* QelAgent::Identified::registry() {
  if (cv_pRegistry == nullptr) cv_pRegistry = new Registry;
  return cv_pRegistry;
}

// Gives the object a nonzero number under which resolve finds it while it lives. Variables carry
// this number instead of a pointer, so a stale one resolves to null, or to a later object once the
// counter has wrapped and reused it.
QelAgent::Identified::Identified() {
  Registry* pRegistry = registry();
  // The counter wraps: skip 0 and identities still in use.
  do {
    // After 0xFFFFFFFF the counter becomes 0, which is skipped because resolve treats 0 as no
    // object; the next try is 1, then 2 if 1 is still registered.
    ++cv_uLastIdentity;
  } while (cv_uLastIdentity == 0 || pRegistry->count(cv_uLastIdentity) != 0);
  iv_uIdentity = cv_uLastIdentity;
  pRegistry->emplace(iv_uIdentity, this);
  ++cv_uLive;
}

QelAgent::Identified::~Identified() {
  cv_pRegistry->erase(iv_uIdentity);
  // The last object to go takes the registry with it, and registry() builds a new one on demand.
  // cv_uLastIdentity is not reset, so numbering continues where it stopped.
  if (--cv_uLive == 0) {
    delete cv_pRegistry;
    cv_pRegistry = nullptr;
  }
}

QelAgent::Identified* QelAgent::Identified::resolve(Identity uIdentity) {
  if (cv_pRegistry == nullptr || uIdentity == 0) return nullptr;
  auto it = cv_pRegistry->find(uIdentity);
  return it != cv_pRegistry->end() ? it->second : nullptr;
}

// Requests and votes share one number space, so the kind is checked before the cast: 1 is a
// request, 2 a vote. The identity of a vote yields null here.
QelAgent::Request* QelAgent::Request::resolve(Identity uIdentity) {
  Identified* p = Identified::resolve(uIdentity);
  return p != nullptr && p->identifiedKind() == 1 ? static_cast<Request*>(p) : nullptr;
}

QelAgent::Request::Vote* QelAgent::Request::Vote::resolve(Identity uIdentity) {
  Identified* p = Identified::resolve(uIdentity);
  return p != nullptr && p->identifiedKind() == 2 ? static_cast<Vote*>(p) : nullptr;
}

// Requests.

int QelAgent::Request::compareKeys(const Key& a, const Key& b) {
  // The request id decides first and the source breaks the tie, so two sources can use the same
  // request id without their keys being equal.
  int n = qelCompareKeys(a.iv_strRequestId.getHandle(), b.iv_strRequestId.getHandle());
  return n != 0 ? n : qelCompareKeys(a.iv_pRequestSource, b.iv_pRequestSource);
}

// Builds a new pending request. Unlike the two other constructors, it does not add itself to its
// source's list; the body sets up only the variable handles, the global id and the count.
QelAgent::Request::Request(QelImmStr::Handle* hRequestId, Source* pSource, uint32_t uOrderId, uint32_t uPriority,
                           QelResource* pResource, uint32_t uModifiers, uint32_t uTimeoutDate, uint32_t uTimeoutTime,
                           uint32_t uExpiredDate, uint32_t uExpiredTime, QelImmStr::Handle* hExpiredTimeRefId)
    : QelTimeout(0, 0, uTimeoutDate, uTimeoutTime, QelImmStr()),
      iv_key{QelImmStr(hRequestId), pSource},
      iv_uGIdLO(0),
      iv_uGIdHI(0),
      iv_uStatus(stsPending),
      iv_uOrderId(uOrderId),
      iv_uPriority(uPriority),
      iv_pResource(pResource),
      iv_uModifiers(uModifiers),
      iv_uCreationDate(0),
      iv_uCreationTime(0),
      iv_uExpiredDate(uExpiredDate),
      iv_uExpiredTime(uExpiredTime),
      iv_strExpiredTimeRefId(hExpiredTimeRefId),
      iv_pPendingRequest(nullptr),
      iv_pPendOwnerRequest(nullptr) {
  setupVariableHandles();
  genGId();
  ++cv_uNumOfRequests;
}

// Builds the lock request that goes with pRequest: same request id, a copy of its variables, local
// modifier and priority 0. The low priority does no harm, since isBeating lets a lock win before
// priorities are compared.
QelAgent::Request::Request(uint32_t uOrderId, const Request* pRequest, QelResource* pResource)
    : QelTimeout(),
      iv_key{pRequest->getId(), nullptr},
      iv_uGIdLO(0),
      iv_uGIdHI(0),
      iv_uStatus(stsLock),
      iv_uOrderId(uOrderId),
      iv_uPriority(0),
      iv_pResource(pResource),
      iv_uModifiers(modLocal),
      iv_uCreationDate(0),
      iv_uCreationTime(0),
      iv_uExpiredDate(0),
      iv_uExpiredTime(0),
      iv_pPendingRequest(nullptr),
      iv_pPendOwnerRequest(nullptr) {
  // The lock gets a source of its own, named after the original one: source S1 gives "LOCK-S1".
  // The two requests share an id, so the source is what keeps their keys apart.
  std::string strSource = "LOCK-" + text(pRequest->getSource() != nullptr ? pRequest->getSource()->getId().getHandle()
                                                                          : nullptr);
  iv_key.iv_pRequestSource = QelStructure::current->locateOrAddRequestSource(strSource.c_str(), 0);
  addVariables(pRequest);
  iv_key.iv_pRequestSource->addRequest(this);
  setupVariableHandles();
  genGId();
  ++cv_uNumOfRequests;
}

// Rebuilds a request from its saved record, the counterpart of setupPersistentDescriptor. Names
// are looked up through the structure's dictionary, so the dictionary must be restored first, and
// the resource must exist already to be found. The resource is only recorded here; this
// constructor does not add the request to it. The identity is a new one, as it is not part of the
// record.
QelAgent::Request::Request(const PersistentDescriptor* d)
    : QelTimeout(0, 0, d->uTimeoutDate, d->uTimeoutTime, QelImmStr()),
      iv_key{QelImmStr(dictionary()->locateHandle(d->hRequestId)), nullptr},
      iv_uGIdLO(d->uGIdLO),
      iv_uGIdHI(d->uGIdHI),
      iv_uStatus(d->uStatus),
      iv_uOrderId(d->uOrderId),
      iv_uPriority(d->uPriority),
      iv_pResource(nullptr),
      iv_uModifiers(d->uModifiers),
      iv_uCreationDate(d->uCreationDate),
      iv_uCreationTime(d->uCreationTime),
      iv_uExpiredDate(d->uExpiredDate),
      iv_uExpiredTime(d->uExpiredTime),
      iv_strExpiredTimeRefId(dictionary()->locateHandle(d->hExpiredTimeRefId)),
      iv_pPendingRequest(nullptr),
      iv_pPendOwnerRequest(nullptr) {
  iv_key.iv_pRequestSource =
      QelStructure::current->locateOrAddRequestSource(dictionary()->locateHandle(d->hSourceId), 0);
  if (d->hResourceId != 0)
    iv_pResource = QelStructure::current->locateResource(dictionary()->locateHandle(d->hResourceId));
  iv_key.iv_pRequestSource->addRequest(this);
  PersistentDescriptor::VariablesSection::RestoreCursor c(d->variablesSection);
  for (; c.isValid(); c.setToNext()) {
    QelImmStr::Handle* hId = dictionary()->locateHandle(c.element()->hId);
    // A variable whose name the dictionary no longer finds is dropped, and the rest of the request
    // is still restored.
    if (hId != nullptr) addVariable(hId, c.element()->uNumber, dictionary()->locateHandle(c.element()->hText));
  }
  setupVariableHandles();
  // A restored request keeps its saved global id and creation stamps, so genGId is not called; the
  // counter is moved past the id instead.
  trackGId();
  ++cv_uNumOfRequests;
}

// Detaches the request step by step: votes first, then its place on the resource, then the request
// it holds, which can re-enter the resource only after this one has left. Source and variables go
// last, because the earlier steps may still use them.
QelAgent::Request::~Request() {
  // Destroyed while suspended: the test request forgets it first, since
  // giving back the request this one holds may delete that test request.
  if (iv_pPendOwnerRequest != nullptr) {
    iv_pPendOwnerRequest->iv_pPendingRequest = nullptr;
    iv_pPendOwnerRequest = nullptr;
  }
  cleanupVotes();
  if (iv_pResource != nullptr) iv_pResource->removeRequest(this);
  if (iv_pPendingRequest != nullptr) {
    Request* pPending = iv_pPendingRequest;
    // The link is cleared before the call because pendingIsOver may delete the request it points
    // to.
    iv_pPendingRequest = nullptr;
    pPending->pendingIsOver();
  }
  if (Source* pSource = iv_key.iv_pRequestSource) {
    // An emptied source goes with its last request, except while cleanupRequests is walking it,
    // which iv_fCleaning signals.
    if (pSource->removeRequest(this) && pSource->isEmpty() && !pSource->iv_fCleaning) delete pSource;
  }
  cleanupVariables();
  releaseVariableHandles();
  --cv_uNumOfRequests;
}

// Acquires the variable names derived from the request id. For id R1 the descriptor is
// "request/R1" and the lock "request/R1/lock"; WinningVoteDescriptor builds these same two names
// from the id alone, so both places must change together.
void QelAgent::Request::setupVariableHandles() {
  std::string id = text(getId().getHandle());
  iv_hVarLock = acquireVar("request/" + id + "/lock");
  iv_hVarDescriptor = acquireVar("request/" + id);
  iv_hVarOrderHistory = acquireVar("request/history/" + id);
  iv_hVarRequestChanged = acquireVar("request/" + id + "/changed");
  iv_hVarRequestPriority = acquireVar("request/" + id + "/priority");
}

void QelAgent::Request::releaseVariableHandles() {
  for (QelImmStr::Handle* h :
       {iv_hVarLock, iv_hVarDescriptor, iv_hVarOrderHistory, iv_hVarRequestChanged, iv_hVarRequestPriority})
    QelVariable::releaseHandle(h);
  iv_hVarLock = iv_hVarDescriptor = iv_hVarOrderHistory = iv_hVarRequestChanged = iv_hVarRequestPriority = nullptr;
}

// Gives the request the next global id and stamps its creation in GMT. Ids rise with time, and
// isBeating uses them to let the older of two equal priorities win.
void QelAgent::Request::genGId() {
  // The low word never holds 0xFFFFFFFF: after (0, 0xFFFFFFFE) comes (1, 0), so the pair keeps
  // rising across the carry.
  if (++cv_uGIdLO == 0xFFFFFFFFu) {
    ++cv_uGIdHI;
    cv_uGIdLO = 0;
  }
  iv_uGIdLO = cv_uGIdLO;
  iv_uGIdHI = cv_uGIdHI;
  QelTime::Stamp now;
  now.setToCurrentGMT();
  iv_uCreationDate = now.getDate();
  iv_uCreationTime = now.getTime();
}

// Raises the counter to a restored id if that is higher, so that later requests count as younger.
// With the counter at (0, 900), a restored (1, 5) moves it to (1, 5) and the next new id is (1,
// 6); a restored (0, 7) changes nothing.
void QelAgent::Request::trackGId() {
  if (iv_uGIdHI > cv_uGIdHI || (iv_uGIdHI == cv_uGIdHI && iv_uGIdLO > cv_uGIdLO)) {
    cv_uGIdHI = iv_uGIdHI;
    cv_uGIdLO = iv_uGIdLO;
  }
}

void QelAgent::Request::processTimeout() {
  // The queue is ordered by the stamps: out of it before they change.
  if (QelStructure::current != nullptr) QelStructure::current->removeTimeout(this);
  iv_uStatus |= stsTimedout;
  setToNull();
}

// Queues the request for its expiry and returns 1, or returns 0 when it has none.
int QelAgent::Request::setupExpirationTimeout() {
  if (!hasExpiration()) return 0;
  QelStructure* pStructure = QelStructure::current;
  if (hasExpirationTimeout()) {
    // Armed already (a restored request): the stamps are the expiry in GMT.
    pStructure->addTimeout(this);
    return 1;
  }
  // Leaves the queue before the stamps change, for the same reason as in processTimeout.
  pStructure->removeTimeout(this);
  iv_tmBeg.setToNull();
  iv_tmEnd.set(iv_uExpiredDate, iv_uExpiredTime);
  // The expiry is given in its time reference's time.
  if (QelTime::Ref* pRef = pStructure->locateTimeRef(iv_strExpiredTimeRefId.getHandle())) setTimeRef(pRef);
  // The bit is saved with the status, as are the timeout stamps. After a restore it selects the
  // branch above, which queues the stamps as they are instead of applying the time reference a
  // second time.
  iv_uStatus |= stsExpirationTimeout;
  pStructure->addTimeout(this);
  return 1;
}

// Variables.

void QelAgent::Request::addVariable(QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText) {
  // A variable without a name is ignored.
  if (hId == nullptr) return;
  CollOfVariables::Cursor c(iv_collOfVariables);
  // A name stands once in the collection: an existing variable gets the new number and text. After
  // a failed search the cursor marks the place where addAt inserts, so nothing may change the
  // collection in between.
  if (iv_collOfVariables.locateElementWithKey(hId, c)) {
    c.element()->setNumber(uNumber);
    c.element()->setText(hText);
    return;
  }
  Variable* v = new Variable(hId, uNumber, hText);
  try {
    iv_collOfVariables.addAt(v, c);
  } catch (...) {
    delete v;
    throw;
  }
}

void QelAgent::Request::addVariable(const char* szId, uint32_t uNumber, const char* szText) {
  QelImmStr strId(szId, dictionary());
  QelImmStr strText(szText, dictionary());
  addVariable(strId.getHandle(), uNumber, strText.getHandle());
}

void QelAgent::Request::addVariables(const Request* pRequest) {
  CollOfVariables::Cursor c(pRequest->iv_collOfVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    addVariable(c.element()->getHandle(), c.element()->getNumber(), c.element()->getText().getHandle());
}

// Returns 0 for a missing variable as well as for one whose number is 0. The text is set to null
// first, so a caller never reads an old handle after a miss.
uint32_t QelAgent::Request::getVariable(QelImmStr::Handle* hId, QelImmStr::Handle** phText) const {
  if (phText != nullptr) *phText = nullptr;
  CollOfVariables::Cursor c(iv_collOfVariables);
  if (!iv_collOfVariables.locateElementWithKey(hId, c)) return 0;
  if (phText != nullptr) *phText = c.element()->getText().getHandle();
  return c.element()->getNumber();
}

void QelAgent::Request::cleanupVariables() {
  CollOfVariables::Cursor c(iv_collOfVariables);
  // Starts from the first element again after each removal, so no cursor position has to survive
  // removeAt.
  while (c.setToFirst()) {
    Variable* v = c.element();
    iv_collOfVariables.removeAt(c);
    delete v;
  }
}

// Publishes the request as winner on pResource: its own variables, then descriptor, priority and
// change mark. resetVariables takes back the same set.
void QelAgent::Request::setVariables(QelResource* pResource, Vote* pVote) {
  CollOfVariables::Cursor c(iv_collOfVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    pResource->setVariable(c.element()->getHandle(), c.element()->getNumber(), c.element()->getText().getHandle(), 0,
                           nullptr);
  // The top two bits tell how the request stands to this resource: 0x80000000 on its owner,
  // 0x40000000 on its group entry point. Order 5 on the owner is stored as 0x80000005, and readers
  // mask with 0x3FFFFFFF to get 5 back, so order ids must stay below bit 30.
  uint32_t uFlags = pResource == getOwnerResource()          ? 0x80000000u
                    : isGroupRequestEntryPoint(pResource) ? 0x40000000u
                                                          : 0u;
  QelResource* pOwner = getOwnerResource();
  // The identity must stay first and in decimal, because WinningVoteDescriptor::getWinningVote
  // parses it up to the first blank. Identity 12, source S1, owner RES, order 10 and priority 300
  // give "12 S1 RES A 12C".
  std::string strText = std::to_string(getIdentity()) + " " +
                        text(getSource() != nullptr ? getSource()->getId().getHandle() : nullptr) + " " +
                        text(pOwner != nullptr ? pOwner->getId().getHandle() : nullptr) + " " + hex(iv_uOrderId) +
                        " " + hex(pVote->getEffectiveRequestPriority());
  pResource->setVariable(iv_hVarDescriptor, pVote->getOrderId() | uFlags, strText.c_str(), 0, nullptr);
  pResource->setVariable(iv_hVarRequestPriority, pVote->getEffectiveRequestPriority(),
                         static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  pResource->setVariable(iv_hVarRequestChanged, 1, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
}

void QelAgent::Request::resetVariables(QelResource* pResource) {
  CollOfVariables::Cursor c(iv_collOfVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) pResource->resetVariable(c.element()->getHandle(), nullptr);
  pResource->resetVariable(iv_hVarDescriptor, nullptr);
  pResource->resetVariable(iv_hVarRequestPriority, nullptr);
  // The mark is set to 1 here too, since losing the winner is a change just as gaining one is.
  pResource->setVariable(iv_hVarRequestChanged, 1, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
}

// Votes of the request.

QelAgent::Request::Vote* QelAgent::Request::getVote(uint32_t uOrderWord) {
  // One vote exists per order word, so repeated calls with the same word return the same object;
  // the request owns it until cleanupVotes.
  if (Vote* v = getExistingVote(uOrderWord)) return v;
  Vote* v = new Vote(this, uOrderWord);
  iv_collOfVotes.add(v);
  return v;
}

QelAgent::Request::Vote* QelAgent::Request::getExistingVote(uint32_t uOrderWord) const {
  CollOfVotes::Cursor c(iv_collOfVotes);
  return iv_collOfVotes.locateElementWithKey(uOrderWord, c) ? c.element() : nullptr;
}

// On the request's own resource only the vote for its own order counts. On other resources a vote
// with any order word will do, since the action propagated there may differ from the requested
// one.
bool QelAgent::Request::isWinningOn(QelResource* pResource) const {
  if (pResource == iv_pResource) {
    Vote* v = getExistingVote(iv_uOrderId);
    return v != nullptr && (v->getStatusOn(pResource) & Vote::WINNING_REQUEST) != 0;
  }
  CollOfVotes::Cursor c(iv_collOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if ((c.element()->getStatusOn(pResource) & Vote::WINNING_REQUEST) != 0) return true;
  return false;
}

void QelAgent::Request::removeVotes(QelResource* pResource) {
  CollOfVotes::Cursor c(iv_collOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->removeFrom(pResource);
}

// Takes away only the group's share of the votes, while removeVotes withdraws them from the
// resource whatever their usage.
void QelAgent::Request::removeGroupVotes(QelResource* pResource) {
  CollOfVotes::Cursor c(iv_collOfVotes);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->removeFromGroupMember(pResource);
}

void QelAgent::Request::cleanupVotes() {
  for (;;) {
    CollOfVotes::Cursor c(iv_collOfVotes);
    if (!c.setToFirst()) break;
    Vote* v = c.element();
    // The vote leaves the collection before it is deleted, because its destructor calls into
    // resources and the collection must not show a vote being destroyed.
    iv_collOfVotes.removeAt(c);
    delete v;
  }
}

// Test requests.

void QelAgent::Request::setPendingRequest(Request* pRequest) {
  // Setting the same request again skips the re-linking, which would otherwise tie the chain into
  // a ring.
  if (iv_pPendingRequest != nullptr && iv_pPendingRequest != pRequest) {
    // Given back while still holding one (its own test request went): what
    // it held goes beneath the chain of the request it suspends now.
    Request* pBottom = pRequest;
    while (pBottom->iv_pPendingRequest != nullptr) pBottom = pBottom->iv_pPendingRequest;
    // Example: this holds B and now suspends C, which itself holds D. The chain becomes this, C,
    // D, B, so B returns only after C and D have gone.
    pBottom->iv_pPendingRequest = iv_pPendingRequest;
    iv_pPendingRequest->iv_pPendOwnerRequest = pBottom;
  }
  iv_pPendingRequest = pRequest;
  pRequest->setPending(this);
}

// Suspends the request: it loses its votes and its place on the resource, but iv_pResource stays
// set so that pendingIsOver knows where to return it.
void QelAgent::Request::setPending(Request* pOwner) {
  iv_pPendOwnerRequest = pOwner;
  cleanupVotes();
  if (iv_pResource != nullptr) iv_pResource->removeRequest(this);
}

// Unlinks both directions without putting the request back on its resource; the caller takes over
// what happens to it.
QelAgent::Request* QelAgent::Request::releasePendingRequest() {
  Request* pPending = iv_pPendingRequest;
  if (pPending != nullptr) pPending->iv_pPendOwnerRequest = nullptr;
  iv_pPendingRequest = nullptr;
  return pPending;
}

// May delete this request, namely when its resource refuses to take it back, so callers must not
// use it afterwards.
void QelAgent::Request::pendingIsOver() {
  iv_pPendOwnerRequest = nullptr;
  if (iv_pResource != nullptr && !iv_pResource->addRequest(this)) getFactory()->deleteRequest(this);
}

// Histories and the host.

QelImmStr QelAgent::Request::formatHistory(QelResource* pResource, const Vote* pVote) const {
  auto H = [&](QelImmStr::Handle* hVar, uint32_t uNumber) {
    return text(pResource->formatVariableHistory(nullptr, hVar, uNumber, nullptr).getHandle());
  };
  QelResource* pOwner = getOwnerResource();
  Source* pSource = getSource();
  // Owner and source are shown only when both are known. If either is missing, both lines say
  // UNKNOWN and the request variables are left out.
  bool fKnown = pOwner != nullptr && pSource != nullptr;
  std::string s = "QELL6182I Winning vote for ";
  s += text(getId().getHandle());
  s += " changed\nPropagated action: ";
  s += H(iv_hVarOrderHistory, pVote->getOrderId());
  s += "\nRequest action: ";
  s += H(iv_hVarOrderHistory, iv_uOrderId);
  s += "\nRequest entry: ";
  s += fKnown ? text(pOwner->getId().getHandle()) : std::string("UNKNOWN OWNER");
  s += "\nRequest priority: ";
  s += H(iv_hVarRequestPriority, iv_uPriority);
  s += "\nRequest source: ";
  s += fKnown ? text(pSource->getId().getHandle()) : std::string("UNKNOWN SOURCE");
  if (fKnown) {
    CollOfVariables::Cursor c(iv_collOfVariables);
    for (bool f = c.setToFirst(); f; f = c.setToNext()) {
      const Variable* v = c.element();
      s += '\n';
      s += text(pResource->formatVariableHistory("Request variable ", v->getHistoryId(), v->getNumber(),
                                                 v->getText().getHandle())
                    .getHandle());
    }
  }
  return QelImmStr(s.c_str(), dictionary());
}

// Does nothing without a resource or when the resource has no text in the host variable.
void QelAgent::Request::notifyVorla(uint32_t uKind) {
  if (iv_pResource == nullptr) return;
  QelImmStr::Handle* hText = nullptr;
  iv_pResource->getVariable(QelLogic::VorlaConfigPointer::cv_hVariableId, hText);
  if (hText == nullptr) return;
  // This comes before the text is parsed, so the protection is reset even when the text turns out
  // to hold no usable number and the host is not told.
  if (iv_uOrderId == QelLogic::AgentRequest::DesiredStatus::OrderId::MakeUnavailableSO && uKind == 0)
    QelStructure::current->resetBindLoopProtection();
  // The text names the host's object as a number; it is handed back to the
  // host as it is and never dereferenced here.
  const char* sz = QelImmStr::getText(hText);
  char* pEnd = nullptr;
  unsigned long long u = std::strtoull(sz, &pEnd, 16);
  if (pEnd == sz || *pEnd != '\0' || u == 0 || u > UINTPTR_MAX) return;
  void* pHost = reinterpret_cast<void*>(static_cast<uintptr_t>(u));
  VORLA_notifyNewRequest(pHost, iv_uPriority, iv_uOrderId, getSource() != nullptr ? static_cast<const char*>(getSource()->getId().getText()) : "",
                         uKind);
}

// Saves names as persistent handles, with 0 for a missing source or resource; the restoring
// constructor looks up a resource only if its handle is not 0. Votes, identity and the links
// between suspended requests are not written.
void QelAgent::Request::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hRequestId = getId().getPersistentHandle();
  d->hSourceId = getSource() != nullptr ? getSource()->getId().getPersistentHandle() : 0;
  d->uGIdLO = iv_uGIdLO;
  d->uGIdHI = iv_uGIdHI;
  d->uStatus = iv_uStatus;
  d->uOrderId = iv_uOrderId;
  d->uPriority = iv_uPriority;
  d->hResourceId = iv_pResource != nullptr ? iv_pResource->getId().getPersistentHandle() : 0;
  d->uModifiers = iv_uModifiers;
  d->uCreationDate = iv_uCreationDate;
  d->uCreationTime = iv_uCreationTime;
  d->uTimeoutDate = getTimeoutDate();
  d->uTimeoutTime = getTimeoutTime();
  d->uExpiredDate = iv_uExpiredDate;
  d->uExpiredTime = iv_uExpiredTime;
  d->hExpiredTimeRefId = iv_strExpiredTimeRefId.getPersistentHandle();
  PersistentDescriptor::VariablesSection::SetupCursor sc(d->variablesSection);
  CollOfVariables::Cursor c(iv_collOfVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    PersistentDescriptor::Variable* e = sc.addElement();
    e->hId = c.element()->getId().getPersistentHandle();
    e->uNumber = c.element()->getNumber();
    e->hText = c.element()->getText().getPersistentHandle();
  }
}

// Sources and counters.

QelAgent::Request::Source::~Source() {
  cleanupRequests();
  if (QelStructure::current != nullptr) QelStructure::current->removeRequestSource(this);
}

void QelAgent::Request::Source::cleanupRequests() {
  // Each request leaves the list as it goes; the last one must not delete
  // the source that is walking it.
  bool fCleaning = iv_fCleaning;
  // The former value is put back at the end, so a nested call does not lift the guard of the outer
  // one.
  iv_fCleaning = true;
  while (Request* pRequest = iv_collOfRequests.getFirstElement()) pRequest->getFactory()->deleteRequest(pRequest);
  iv_fCleaning = fCleaning;
}

QelAgent::Request::CounterDescriptor::CounterDescriptor(const char* szRequestId)
    : iv_hVarCounterDescriptor(acquireVar("request/" + std::string(szRequestId) + "/counter")) {}

// Adds one if fIncrement is nonzero, otherwise subtracts one: 3 becomes 4 or 2. The count lives in
// the resource's variable, so descriptors built for the same request id work on one count per
// resource.
void QelAgent::Request::CounterDescriptor::updateRequestCounter(int fIncrement, QelResource* pResource) {
  uint32_t u = pResource->getVariable(iv_hVarCounterDescriptor);
  u = fIncrement != 0 ? u + 1u : u - 1u;
  pResource->setVariable(iv_hVarCounterDescriptor, u, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
}

// Votes.

QelAgent::Request::Vote::Vote(Request* pRequest, uint32_t uOrderWord)
    : iv_uOrderId(uOrderWord),
      iv_pRequest(pRequest),
      iv_hVarDescriptor(acquireVar("request/" + text(pRequest->getId().getHandle()) + "/" +
                                   std::to_string(uOrderWord & 0xFFu))) {}

// Withdraws the vote from each resource it still reaches. The loop ends because each turn takes
// one usage descriptor away: either removeVote has it removed, or, when the resource does not know
// the vote, removeResource does it directly.
QelAgent::Request::Vote::~Vote() {
  for (;;) {
    CollOfUsageDescriptors::Cursor c(iv_collOfUsageDescriptors);
    if (!c.setToFirst()) break;
    UsageDescriptor* ud = c.element();
    // Read before removeVote, because the usage descriptor may be gone after that call.
    QelResource* pResource = ud->getResource();
    if (!pResource->removeVote(this, ud->getVoteStatus())) removeResource(pResource);
  }
  QelVariable::releaseHandle(iv_hVarDescriptor);
}

QelAgent::Request::Vote::UsageDescriptor* QelAgent::Request::Vote::getUsageDescriptor(QelResource* pResource) const {
  CollOfUsageDescriptors::Cursor c(iv_collOfUsageDescriptors);
  return iv_collOfUsageDescriptors.locateElementWithKey(pResource, c) ? c.element() : nullptr;
}

// Must come before incUsage and setWinningState, which do nothing for a resource the vote has no
// descriptor for. A second call for the same resource changes nothing, not even the group bit;
// incUsage sets that later.
void QelAgent::Request::Vote::addResource(QelResource* pResource, int fGroupVote) {
  CollOfUsageDescriptors::Cursor c(iv_collOfUsageDescriptors);
  if (iv_collOfUsageDescriptors.locateElementWithKey(pResource, c)) return;
  UsageDescriptor* ud = new UsageDescriptor(pResource, PENDING | (fGroupVote != 0 ? kGroupVoteBit : 0u));
  try {
    iv_collOfUsageDescriptors.addAt(ud, c);
  } catch (...) {
    delete ud;
    throw;
  }
}

uint32_t QelAgent::Request::Vote::incUsage(QelResource* pResource, int fGroupVote) {
  UsageDescriptor* ud = getUsageDescriptor(pResource);
  if (ud == nullptr) return 0;
  if (fGroupVote != 0) ud->setGroupVote();
  return ud->incUsage();
}

// Drops only the vote's own record of the resource and does not tell the resource; removeFrom is
// the way that goes through the resource.
int QelAgent::Request::Vote::removeResource(QelResource* pResource) {
  CollOfUsageDescriptors::Cursor c(iv_collOfUsageDescriptors);
  if (!iv_collOfUsageDescriptors.locateElementWithKey(pResource, c)) return 0;
  UsageDescriptor* ud = c.element();
  iv_collOfUsageDescriptors.removeAt(c);
  delete ud;
  return 1;
}

int QelAgent::Request::Vote::removeFrom(QelResource* pResource) {
  UsageDescriptor* ud = getUsageDescriptor(pResource);
  if (ud == nullptr) return 0;
  pResource->removeVote(this, ud->getVoteStatus());
  return 1;
}

int QelAgent::Request::Vote::removeFromGroupMember(QelResource* pResource) {
  UsageDescriptor* ud = getUsageDescriptor(pResource);
  if (ud == nullptr) return 0;
  // The order of the tests matters: usage goes down only if resetGroupVoteStatus reports a group
  // share. Usage 2 falls to 1 and the vote stays; usage 1 falls to 0 and the vote is withdrawn.
  // The result 1 says that the vote was on the resource, not that it was removed.
  if (ud->resetGroupVoteStatus() && ud->decUsage() == 0) pResource->removeVote(this, ud->getVoteStatus());
  return 1;
}

// A request-level winner publishes the whole request. A winner among votes stores just its
// identity as the number of its descriptor variable, where Evaluation::getWinningVote looks it up.
void QelAgent::Request::Vote::setWinningState(QelResource* pResource, int fRequestLevel) {
  UsageDescriptor* ud = getUsageDescriptor(pResource);
  if (ud == nullptr) return;
  if (fRequestLevel != 0) {
    ud->setVoteStatus(WINNING | WINNING_REQUEST);
    iv_pRequest->setVariables(pResource, this);
  } else {
    ud->setVoteStatus(WINNING);
    pResource->setVariable(iv_hVarDescriptor, getIdentity(), static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  }
}

// With nMode -1 only the request level is lost: the status goes to WINNING and the vote's variable
// stays. With 0 the vote's variable is reset and the request's variables stay. Other modes reset
// both. fKeepStatus leaves the status alone but not the variables.
void QelAgent::Request::Vote::resetWinningState(QelResource* pResource, int fKeepStatus, int nMode) {
  if (fKeepStatus == 0) {
    if (UsageDescriptor* ud = getUsageDescriptor(pResource)) ud->setVoteStatus(nMode == -1 ? WINNING : PENDING);
  }
  if (nMode != -1) pResource->resetVariable(iv_hVarDescriptor, nullptr);
  if (nMode != 0) iv_pRequest->resetVariables(pResource);
}

// Decides whether this vote wins over pOther, which may be null for no rival. A lock wins first,
// then the higher priority, then the older global id: at equal priority, id (0, 7) beats (0, 9).
// Equal ids give false.
bool QelAgent::Request::Vote::isBeating(const Vote* pOther, QelResource* pResource, int fRequestLevel) const {
  const Request* a = iv_pRequest;
  if (a->isLock()) return true;
  if (fRequestLevel != 0) {
    // These two tests come before the null check, so such a request cannot win at request level on
    // this resource even without a rival.
    if (a->getResource() == nullptr && a->getOwnerResource() == pResource) return false;
    if (a->getResource() == pResource && a->isVoidLocally()) return false;
    if (pOther == nullptr) return true;
    const Request* b = pOther->iv_pRequest;
    // A rival that is void locally on this resource loses whatever its priority.
    if (b->getResource() == pResource && b->isVoidLocally()) return true;
  }
  if (pOther == nullptr) return true;
  const Request* b = pOther->iv_pRequest;
  if (b->isLock()) return false;
  uint32_t pa = getPriority(), pb = pOther->getPriority();
  if (pa != pb) return pa > pb;
  if (a->getGIdHI() != b->getGIdHI()) return a->getGIdHI() < b->getGIdHI();
  return a->getGIdLO() < b->getGIdLO();
}

// Winning-vote descriptors.

QelAgent::Request::WinningVoteDescriptor::WinningVoteDescriptor(QelImmStr::Handle* hRequestId)
    : iv_strRequestId(hRequestId) {
  setup();
}

QelAgent::Request::WinningVoteDescriptor::WinningVoteDescriptor(const char* szRequestId)
    : iv_strRequestId(szRequestId, dictionary()) {
  setup();
}

void QelAgent::Request::WinningVoteDescriptor::setup() {
  std::string id = text(iv_strRequestId.getHandle());
  iv_hVarRequestLock = acquireVar("request/" + id + "/lock");
  iv_hVarRequestDescriptor = acquireVar("request/" + id);
}

QelAgent::Request::WinningVoteDescriptor::~WinningVoteDescriptor() {
  QelVariable::releaseHandle(iv_hVarRequestLock);
  QelVariable::releaseHandle(iv_hVarRequestDescriptor);
}

// Reads back what setVariables stored: the identity leads the text, the order id is in the number.
// "12 S1 RES A 12C" with 0x80000005 looks for vote 12 with order 5.
QelAgent::Request::Vote* QelAgent::Request::WinningVoteDescriptor::getWinningVote(QelResource* pResource,
                                                                                  QelImmStr::Handle* hVarDescriptor) {
  QelImmStr::Handle* hText = nullptr;
  uint32_t uNumber = pResource->getVariable(hVarDescriptor, hText);
  if (hText == nullptr) return nullptr;
  const char* sz = QelImmStr::getText(hText);
  char* pEnd = nullptr;
  unsigned long u = std::strtoul(sz, &pEnd, 10);
  // The number must end at a blank or at the end of the text and fit an identity; anything else
  // counts as no winner.
  if (pEnd == sz || (*pEnd != ' ' && *pEnd != '\0') || u > 0xFFFFFFFFul) return nullptr;
  return pResource->locateVote(static_cast<Identity>(u), uNumber & 0x3FFFFFFFu);
}

// Evaluations.

QelAgent::Request::Vote::Evaluation::Evaluation(const Key& key, const Vote* pVote)
    : iv_key(key),
      iv_hVarVoteDescriptor(QelVariable::acquireHandle(pVote->getDescriptorVariable())),
      iv_hVarRequestDescriptor(QelVariable::acquireHandle(pVote->getRequest()->getDescriptorVariable())) {}

// Carries on an evaluation from the request's descriptor variable alone; without a vote there is
// no vote variable to take. The handle is acquired again, so each evaluation releases its own.
QelAgent::Request::Vote::Evaluation::Evaluation(const Key& key, const Evaluation* pEvaluation)
    : iv_key(key),
      iv_hVarVoteDescriptor(nullptr),
      iv_hVarRequestDescriptor(QelVariable::acquireHandle(pEvaluation->iv_hVarRequestDescriptor)) {}

QelAgent::Request::Vote::Evaluation::Evaluation(const Key& key, const WinningVoteDescriptor* pDescriptor)
    : iv_key(key),
      iv_hVarVoteDescriptor(nullptr),
      iv_hVarRequestDescriptor(QelVariable::acquireHandle(pDescriptor->getRequestDescriptorVariable())) {}

// Leaves the structure first, so that it cannot hand out an evaluation whose handles are already
// released.
QelAgent::Request::Vote::Evaluation::~Evaluation() {
  if (QelStructure::current != nullptr) QelStructure::current->removeFromEvaluation(this);
  QelVariable::releaseHandle(iv_hVarVoteDescriptor);
  QelVariable::releaseHandle(iv_hVarRequestDescriptor);
}

QelAgent::Request::Vote* QelAgent::Request::Vote::Evaluation::getWinningVote(QelResource* pResource) const {
  // The variable name holds just the low byte of the order word, so orders 0x105 and 0x205 both
  // use "5". The vote found may therefore belong to another key.
  Vote* v = pResource->locateVote(pResource->getVariable(iv_hVarVoteDescriptor));
  // Only a vote of this key is the winner.
  if (v == nullptr || v->getRequest()->getId() != iv_key.iv_strRequestId || v->getOrderId() != iv_key.iv_uOrderId)
    return nullptr;
  return v;
}

// Removes the owner and group bits that setVariables adds to the order id.
uint32_t QelAgent::Request::Vote::Evaluation::getWinningOrderId(QelResource* pResource) const {
  return pResource->getVariable(iv_hVarRequestDescriptor) & 0x3FFFFFFFu;
}

// Runs the queued resources until none is left and then deletes itself, so it must live on the
// heap and the caller must not touch it afterwards.
void QelAgent::Request::Vote::Evaluation::evaluate() {
  for (;;) {
    CollOfResources::Cursor c(iv_collForEvaluation);
    if (!c.setToFirst()) break;
    QelResource* pResource = c.element();
    // The resource leaves first: what its evaluation queues again under
    // this key runs in this loop.
    iv_collForEvaluation.remove(pResource);
    // The order id kRequestLevel is a marker, not an order: it makes the resource choose among
    // whole requests instead of among the votes for one order.
    if (iv_key.iv_uOrderId == kRequestLevel)
      pResource->evaluateRequests(this);
    else
      pResource->evaluateVotes(this);
  }
  delete this;
}
