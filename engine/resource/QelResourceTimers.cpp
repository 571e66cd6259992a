// Timers, their timeouts, and the resource's side of them.
#include "resource/QelResourceTimers.h"

#include <string>

#include "structure/QelStructure.h"
#include "structure/QelStructureProcedure.h"
#include "structure/QelTimeRef.h"
#include "vorla_host.h"

namespace {

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

// Copies the text into a std::string so that messages can be joined with +. The text must not be
// null, since a std::string cannot be built from a null pointer.
std::string text(const QelImmStr& str) { return static_cast<const char*>(str.getText()); }

// The running work item's start, or the current GMT outside a work item.
QelTime::Stamp startStamp() {
  QelTime::Stamp stamp;
  QelPCode::Interpreter::Context* pContext = QelStructure::current->getCurrentContext();
  // One non-zero part is enough for the context's start to count; a date and time that are both 0
  // are taken as no start. Timers started in the same work item thus share one start stamp.
  if (pContext != nullptr && (pContext->getStartDate() != 0 || pContext->getStartTime() != 0))
    stamp.set(pContext->getStartDate(), pContext->getStartTime());
  else
    stamp.setToCurrentGMT();
  return stamp;
}

}  // namespace

// Timers.

QelResource::Timer::Timer(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription,
                          QelImmStr::Handle* hDelayVariableId, QelImmStr::Handle* hStopDateVariableId,
                          QelImmStr::Handle* hStopTimeVariableId, QelImmStr::Handle* hTimeRefVariableId,
                          QelImmStr::Handle* hVariableResourceId, uint32_t uModifiers, QelTrigger::Action* pAction,
                          QelImmStr::Handle* hActionId, QelResource* pVariableResource)
    : QelConfigFor<QelPart::Structure>::Object(updateSource()),
      iv_strId(hId),
      iv_strDescription(hDescription),
      iv_uModifiers(uModifiers),
      iv_pResource(nullptr) {
  // setVariables first cleans up the previous dependency and tests iv_pResource for it, so that
  // pointer has to be null from the initialiser list on.
  setVariables(hDelayVariableId, hStopDateVariableId, hStopTimeVariableId, hTimeRefVariableId, hVariableResourceId,
               pVariableResource);
  setAction(pAction, hActionId);
}

// Rebuilds the timer from persistent handles, which are turned back into dictionary handles one by
// one. If the variable resource cannot be located, its id is still kept and setVariables registers
// the dependency as broken.
QelResource::Timer::Timer(const PersistentDescriptor* pDescriptor)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor),
      iv_strId(dictionary()->locateHandle(pDescriptor->hId)),
      iv_strDescription(dictionary()->locateHandle(pDescriptor->hDescription)),
      iv_uModifiers(pDescriptor->uModifiers),
      iv_pResource(nullptr) {
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hVariableResourceId = dictionary()->locateHandle(pDescriptor->hVariableResourceId);
  setVariables(dictionary()->locateHandle(pDescriptor->hDelayVariableId),
               dictionary()->locateHandle(pDescriptor->hStopDateVariableId),
               dictionary()->locateHandle(pDescriptor->hStopTimeVariableId),
               dictionary()->locateHandle(pDescriptor->hTimeRefVariableId), hVariableResourceId,
               pStructure->locateResource(hVariableResourceId));
  if (QelImmStr::Handle* hActionId = dictionary()->locateHandle(pDescriptor->hActionId))
    setAction(pStructure->locateProcedure(hActionId), hActionId);
}

// The timeouts go first, while the collection is still alive, because each one's destructor calls
// back into removeTimeout of this timer.
QelResource::Timer::~Timer() {
  cleanupTimeouts();
  cleanupResourceDependency();
  if (QelStructure::current != nullptr) QelStructure::current->removeTimer(this);
}

// Resets everything configurable but the id. Passing nulls to setVariables also withdraws the
// dependency on the old variable resource; timeouts already running are not touched.
void QelResource::Timer::setDefaultConfigState() {
  iv_uModifiers = 0;
  iv_strDescription.setToNull();
  setVariables(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  resetAction();
}

// Stores ids as persistent handles, not pointers. The fields have to match those read by the
// constructor that takes a descriptor, so a new field needs a line in both.
void QelResource::Timer::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  pDescriptor->hId = iv_strId.getPersistentHandle();
  pDescriptor->hDescription = iv_strDescription.getPersistentHandle();
  pDescriptor->hActionId = getActionId().getPersistentHandle();
  pDescriptor->hDelayVariableId = iv_strDelayVariableId.getPersistentHandle();
  pDescriptor->hStopDateVariableId = iv_strStopDateVariableId.getPersistentHandle();
  pDescriptor->hStopTimeVariableId = iv_strStopTimeVariableId.getPersistentHandle();
  pDescriptor->hTimeRefVariableId = iv_strTimeRefVariableId.getPersistentHandle();
  pDescriptor->hVariableResourceId = iv_strVariableResourceId.getPersistentHandle();
  pDescriptor->uModifiers = iv_uModifiers;
}

void QelResource::Timer::setVariables(QelImmStr::Handle* hDelayVariableId, QelImmStr::Handle* hStopDateVariableId,
                                      QelImmStr::Handle* hStopTimeVariableId, QelImmStr::Handle* hTimeRefVariableId,
                                      QelImmStr::Handle* hVariableResourceId, QelResource* pVariableResource) {
  // Has to run before the ids change: a broken dependency is registered under the old variable
  // resource id and could not be found under the new one.
  cleanupResourceDependency();
  iv_strDelayVariableId.setHandle(hDelayVariableId);
  iv_strStopDateVariableId.setHandle(hStopDateVariableId);
  iv_strStopTimeVariableId.setHandle(hStopTimeVariableId);
  iv_strTimeRefVariableId.setHandle(hTimeRefVariableId);
  iv_strVariableResourceId.setHandle(hVariableResourceId);
  setupResourceDependency(pVariableResource);
}

// Leaves the timer in one of three states: no id and no dependency; an id and a resource,
// registered with that resource; or an id without a resource, registered with the structure as
// broken. cleanupResourceDependency tells them apart by the same two fields.
void QelResource::Timer::setupResourceDependency(QelResource* pResource) {
  if (iv_strVariableResourceId.isNull()) {
    iv_pResource = nullptr;
    return;
  }
  iv_pResource = pResource;
  if (pResource != nullptr)
    pResource->addDependency(nullptr, this);
  else
    QelStructure::current->addBrokenDependency(iv_strVariableResourceId.getHandle(),
                                               static_cast<QelDependentOn<QelResource>*>(this));
}

// Keeps the id, so afterwards the fields look like those of a broken dependency although none is
// registered. Callers therefore replace the id or destroy the timer right after.
void QelResource::Timer::cleanupResourceDependency() {
  if (iv_pResource != nullptr) {
    iv_pResource->removeDependency(nullptr, this);
    iv_pResource = nullptr;
  } else if (!iv_strVariableResourceId.isNull() && QelStructure::current != nullptr) {
    QelStructure::current->removeBrokenDependency(iv_strVariableResourceId.getHandle(),
                                                  static_cast<QelDependentOn<QelResource>*>(this));
  }
}

// Moves the timer from the resource's dependents to the structure's broken ones. The id stays, as
// it is the key under which restoreDependency later takes the entry out again. A resource other
// than the one in use is ignored.
void QelResource::Timer::breakDependency(QelResource* pResource) {
  if (pResource == nullptr || pResource != iv_pResource) return;
  pResource->removeDependency(nullptr, this);
  QelStructure::current->addBrokenDependency(iv_strVariableResourceId.getHandle(),
                                             static_cast<QelDependentOn<QelResource>*>(this));
  iv_pResource = nullptr;
}

// Counterpart of breakDependency. The resource must not be null, and the timer is expected to be
// registered as broken under its variable resource id.
void QelResource::Timer::restoreDependency(QelResource* pResource) {
  iv_pResource = pResource;
  pResource->addDependency(nullptr, this);
  QelStructure::current->removeBrokenDependency(iv_strVariableResourceId.getHandle(),
                                                static_cast<QelDependentOn<QelResource>*>(this));
}

// The resource is the key, so a timer has at most one timeout for each resource.
QelResource::Timer::Timeout* QelResource::Timer::locateTimeout(QelResource* pResource) const {
  CollOfTimeouts::Cursor c(iv_collOfTimeouts);
  return iv_collOfTimeouts.locateElementWithKey(pResource, c) ? c.element() : nullptr;
}

void QelResource::Timer::addOrReplaceTimeout(Timeout* pTimeout) {
  Timeout* pOld = locateTimeout(pTimeout->getResource());
  // Without this test, adding a timeout that is already held would delete it and then put the
  // dangling pointer back.
  if (pOld == pTimeout) return;
  // Null when the resource had no timeout yet; delete then does nothing.
  delete pOld;  // leaves the collection
  iv_collOfTimeouts.add(pTimeout);
}

int QelResource::Timer::removeTimeout(Timeout* pTimeout) {
  // Only the timeout itself: a namesake on the same resource stays.
  CollOfTimeouts::Cursor c(iv_collOfTimeouts);
  // The lookup may stop at another timeout that compares equal, hence the pointer test. It matters
  // when a timeout that was never added is destroyed: its destructor also comes here and must not
  // push out the registered one.
  if (!iv_collOfTimeouts.locate(pTimeout, c) || c.element() != pTimeout) return 0;
  iv_collOfTimeouts.removeAt(c);
  return 1;
}

// The cursor goes back to the first element each round because the deletion changes the
// collection. The loop ends only because each destructor takes its timeout out through
// removeTimeout.
void QelResource::Timer::cleanupTimeouts() {
  CollOfTimeouts::Cursor c(iv_collOfTimeouts);
  while (c.setToFirst()) delete c.element();  // leaves the collection
}

// Inside a work item the message becomes that item's return code; outside one it goes to the
// trace. For timer T1 on resource R1, a report from processTimeout is traced as "processTimeout:
// T1 on R1".
void QelResource::Timer::report(const char* szOperation, QelDataVector::RetCodeReason nReason,
                                const std::string& strText) {
  QelPCode::Interpreter::Context* pContext = QelStructure::current->getCurrentContext();
  if (pContext != nullptr) {
    pContext->setRetCode(QelDataVector::rcWorkItemError, nReason, strText.c_str(), nullptr, szOperation, 0, 0,
                         nullptr);
    return;
  }
  std::string strLine = std::string(szOperation) + ": " + strText;
  vorla_daemon_zandu_trace(1, 1, strLine.c_str());
}

// Computes begin, end and time reference. uFirst is either one of the three mode constants or, for
// any other value, the stop date with uSecond as the stop time. Returns 0 on failure, by which
// time begin and end may already be overwritten, so a caller that needs the old values has to work
// on a copy.
int QelResource::Timer::setupTimeout(QelTimeout& timeout, uint32_t uFirst, uint32_t uSecond, QelTime::Ref* pTimeRef,
                                     QelResource* pResource) {
  // Variables are read from the timer's variable resource if it has one, else from the resource
  // the timer is started on.
  QelResource* pVariables = iv_pResource != nullptr ? iv_pResource : pResource;
  QelTime::Stamp start = startStamp();
  QelTime::Stamp& beg = timeout.getBeg();
  QelTime::Stamp& end = timeout.getEnd();
  switch (uFirst) {
    case startDelayVariable:
      // Refused before anything is written, so in this mode a failure leaves the timeout as it
      // was; processTimeout relies on that when it passes itself.
      if (isBroken()) return 0;
      beg = start;
      end = start;
      end.addMS(pVariables->getVariable(iv_strDelayVariableId.getHandle()));
      // The end is derived from the start stamp, so a time reference handed in by the caller is
      // dropped.
      pTimeRef = nullptr;
      break;
    case startStopVariables: {
      if (isBroken()) return 0;
      beg = start;
      end.set(pVariables->getVariable(iv_strStopDateVariableId.getHandle()),
              pVariables->getVariable(iv_strStopTimeVariableId.getHandle()));
      QelImmStr::Handle* hRefName = nullptr;
      pVariables->getVariable(iv_strTimeRefVariableId.getHandle(), hRefName);
      pTimeRef = nullptr;
      // No name means a stop time without a time reference and is accepted. A name the structure
      // does not know fails the set-up, so the timeout is not started with a different meaning of
      // its stop time.
      if (hRefName != nullptr) {
        pTimeRef = QelStructure::current->locateTimeRef(hRefName);
        if (pTimeRef == nullptr) {
          report("setupTimeout", QelDataVector::rsnTimeRefNotFound,
                 static_cast<const char*>(QelImmStr::getText(hRefName)) + text(iv_strId) + " on " +
                     text(pVariables->getId()));
          return 0;
        }
      }
      break;
    }
    // Reads no variables and so also works for a broken timer. With uSecond 5000 the end is the
    // start stamp advanced by addMS(5000).
    case startDelay:
      beg = start;
      end = start;
      end.addMS(uSecond);
      pTimeRef = nullptr;
      break;
    default:
      // The one mode in which the caller's time reference is kept.
      beg = start;
      end.set(uFirst, uSecond);
      break;
  }
  timeout.setTimeRef(pTimeRef);
  return 1;
}

// Starts the timer on a resource or, if it already runs there and override is enabled, restarts it
// in place. Returns 0 with nothing changed when override is disabled or the set-up fails.
int QelResource::Timer::startOn(QelResource* pResource, uint32_t uFirst, uint32_t uSecond, QelTime::Ref* pTimeRef) {
  if (Timeout* pRunning = locateTimeout(pResource)) {
    if (!isOverrideEnabled()) return 0;
    // Computed aside: a failed set-up leaves the running timeout as it was.
    QelTimeout computed(*pRunning);
    if (setupTimeout(computed, uFirst, uSecond, pTimeRef, pResource) == 0) return 0;
    // Taken out before its stamps change and put back afterwards, so the structure does not hold
    // the timeout while its expiry is being altered.
    QelStructure::current->removeTimeout(pRunning);
    // Assigning through the base copies the stamps and the time reference alone; the links to
    // timer and resource stay.
    static_cast<QelTimeout&>(*pRunning) = computed;
    // Comes after the assignment because the persistent descriptor is filled from the object's
    // current stamps.
    pRunning->handlePersistentUpdate();
    QelStructure::current->addTimeout(pRunning);
    return 1;
  }
  QelTimeout computed;
  if (setupTimeout(computed, uFirst, uSecond, pTimeRef, pResource) == 0) return 0;
  Timeout* pTimeout = new Timeout(this, computed, pResource);
  // The new timeout is entered in three places: this timer, the resource and the structure. Its
  // destructor withdraws it from the same three, so deleting it is enough to stop it.
  iv_collOfTimeouts.add(pTimeout);
  pResource->addTimeout(pTimeout);
  QelStructure::current->addTimeout(pTimeout);
  return 1;
}

// Ends the timeout without running the timer's action. Returns 0 when the timer is not running on
// the resource.
int QelResource::Timer::stopOn(QelResource* pResource) {
  Timeout* pTimeout = locateTimeout(pResource);
  if (pTimeout == nullptr) return 0;
  delete pTimeout;
  return 1;
}

// Fills the row the caller has just added. The resource's own query writes the same timer columns,
// so a column added here is usually needed there too.
void QelResource::Timer::queryInfo(QelDataVector::OutMsg::Table* pTable) const {
  pTable->setData(colTimerId, nullptr, iv_strId.getHandle());
  pTable->setData(colDescription, nullptr, iv_strDescription.getHandle());
  pTable->setData(colActionId, nullptr, getActionId().getHandle());
  pTable->setData(colDelayVariableId, nullptr, iv_strDelayVariableId.getHandle());
  pTable->setData(colStopDateVariableId, nullptr, iv_strStopDateVariableId.getHandle());
  pTable->setData(colStopTimeVariableId, nullptr, iv_strStopTimeVariableId.getHandle());
  pTable->setData(colTimeRefVariableId, nullptr, iv_strTimeRefVariableId.getHandle());
  pTable->setData(colVariableResourceId, nullptr, iv_strVariableResourceId.getHandle());
  pTable->setData(colModifiers, nullptr, iv_uModifiers);
  // The column is set for broken timers alone; others leave it unset.
  if (isBroken()) pTable->setData(colBroken, nullptr, 1u);
  if (QelConfig::Source* pSource = getConfigSource()) pTable->setData(colSourceId, nullptr, pSource->getId().getHandle());
}

// One row for each timer, with its own data written once and a block for each running timeout.
void QelResource::Timer::query(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  queryInfo(pTable);
  CollOfTimeouts::Cursor c(iv_collOfTimeouts);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->query(pTable);
}

// Here the request's cursor picks the resources. Unknown ids and resources on which the timer is
// not running are passed over, but the timer's row is there even if none matches.
void QelResource::Timer::queryQualified(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  queryInfo(pTable);
  auto& c = pTable->qualifyCursor();
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    QelResource* pResource = QelStructure::current->locateResource(c.element());
    if (pResource == nullptr) continue;
    if (Timeout* pTimeout = locateTimeout(pResource)) pTimeout->query(pTable);
  }
}

QelResource::Timer* QelResource::Timer::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  Timer* pTimer = new Timer(pDescriptor);
  // The id is the one field a timer cannot do without. Other ids missing from the dictionary do
  // not stop the restore.
  if (pTimer->getId().isNull()) {
    vorla_daemon_zandu_trace(1, 1, "Restored timer dropped: its id is not in the dictionary");
    delete pTimer;
    return nullptr;
  }
  QelStructure::current->addOrReplaceTimer(pTimer);
  return pTimer;
}

// Timeouts.

QelResource::TimerTimeout::TimerTimeout(Timer* pTimer, const QelTimeout& timeout, QelResource* pResource)
    : QelTimeout(timeout), iv_pTimer(pTimer), iv_pResource(pResource) {}

// The timer is looked up in the persistent store and the resource in the structure, so both have
// to be restored before their timeouts. Either pointer may stay null; restoreObject checks them
// before the timeout is used.
QelResource::TimerTimeout::TimerTimeout(const PersistentDescriptor* pDescriptor)
    : QelTimeout(pDescriptor->uStartDate, pDescriptor->uStartTime, pDescriptor->uStopDate, pDescriptor->uStopTime,
                 QelImmStr(dictionary()->locateHandle(pDescriptor->hTimeRefId))),
      iv_pTimer(nullptr),
      iv_pResource(nullptr) {
  if (QelPersistentStore<Timer>* pStore = QelPersistentStore<Timer>::current)
    iv_pTimer = pStore->locateObject(pDescriptor->hTimer);
  iv_pResource = QelStructure::current->locateResource(dictionary()->locateHandle(pDescriptor->hResourceId));
}

// The null tests serve timeouts that were restored without a timer or resource. Removal compares
// the pointer itself, so destroying a timeout that was never added leaves others in place.
QelResource::TimerTimeout::~TimerTimeout() {
  if (iv_pTimer != nullptr) iv_pTimer->removeTimeout(this);
  if (iv_pResource != nullptr) iv_pResource->removeTimeout(this);
  if (QelStructure::current != nullptr) QelStructure::current->removeTimeout(this);
}

// Hands the timer's action over for evaluation, then either ends the timeout or arms it again. It
// may delete this object, so a caller must not use the timeout afterwards without knowing that it
// still exists.
void QelResource::TimerTimeout::processTimeout() {
  Timer* pTimer = iv_pTimer;
  QelTrigger::Action* pAction = pTimer->getAction();
  if (pAction != nullptr) {
    // The cast is unchecked, so the action set on a timer has to be a procedure.
    static_cast<QelStructure::Procedure*>(pAction)->addForEvaluation(iv_pResource);
  } else {
    // A missing action is reported but does not end a permanent timer; it is armed again below.
    Timer::report("processTimeout", QelDataVector::rsnProcedureNotFound,
                  text(pTimer->getId()) + " on " + text(iv_pResource->getId()));
  }
  if (!pTimer->isPermanent()) {
    delete this;
    return;
  }
  // A permanent timer is armed again from its delay variable, whichever way it was first started.
  // Started with startDelay and 5000, it runs that delay once and then takes each later one from
  // the variable, read anew every time.
  if (pTimer->setupTimeout(*this, Timer::startDelayVariable, 0, nullptr, iv_pResource) == 0) {
    Timer::report("processTimeout", QelDataVector::rsnTimerIsNotRunning,
                  text(pTimer->getId()) + " on " + text(iv_pResource->getId()));
    // Nothing may touch the members after this, hence the immediate return.
    delete this;
    return;
  }
  QelStructure::current->addTimeout(this);
  handlePersistentUpdate();
}

// Needs both timer and resource, which restoreObject guarantees for restored timeouts by dropping
// those that lack one.
void QelResource::TimerTimeout::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  pDescriptor->hTimer = iv_pTimer->getPersistentHandle();
  pDescriptor->uStartDate = getStartDate();
  pDescriptor->uStartTime = getStartTime();
  pDescriptor->uStopDate = getTimeoutDate();
  pDescriptor->uStopTime = getTimeoutTime();
  pDescriptor->hTimeRefId = getTimeRefId().getPersistentHandle();
  pDescriptor->hResourceId = iv_pResource->getId().getPersistentHandle();
}

void QelResource::TimerTimeout::queryStamps(QelDataVector::OutMsg::Table* pTable) const {
  pTable->setData(Timer::colStartDate, nullptr, getStartDate());
  pTable->setData(Timer::colStartTime, nullptr, getStartTime());
  pTable->setData(Timer::colExpiryDate, nullptr, getTimeoutDate());
  pTable->setData(Timer::colExpiryTime, nullptr, getTimeoutTime());
  pTable->setData(Timer::colTimeRefId, nullptr, getTimeRefId().getHandle());
}

// The timer's view: a block keyed by the resource, inside the row the timer has added. The
// resource's view uses the timer as key and shares queryStamps.
void QelResource::TimerTimeout::query(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addBlock(Timer::colResourceId, iv_pResource->getId().getHandle());
  queryStamps(pTable);
}

QelResource::TimerTimeout* QelResource::TimerTimeout::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  TimerTimeout* pTimeout = new TimerTimeout(pDescriptor);
  Timer* pTimer = pTimeout->getTimer();
  QelResource* pResource = pTimeout->getResource();
  // If both are missing, the trace names the timer. The timeout is not registered anywhere yet, so
  // deleting it is all the clean-up needed.
  if (pTimer == nullptr || pResource == nullptr) {
    std::string strText = "Restored timeout dropped: its ";
    strText += pTimer == nullptr ? "timer" : "resource";
    strText += " is gone";
    vorla_daemon_zandu_trace(1, 1, strText.c_str());
    delete pTimeout;
    return nullptr;
  }
  // Replacing at the timer first deletes an older timeout of the same pair, which also leaves the
  // resource and the structure, so the two calls below add to places already cleared of it.
  pTimer->addOrReplaceTimeout(pTimeout);
  pResource->addTimeout(pTimeout);
  QelStructure::current->addTimeout(pTimeout);
  return pTimeout;
}

// The resource's side.

void QelResource::addTimeout(TimerTimeout* pTimeout) {
  // Keyed by timer here, as the timer's collection is keyed by resource: one timeout for each
  // pair.
  if (TimerTimeout* pOld = locateTimeout(pTimeout->getTimer())) {
    if (pOld == pTimeout) return;
    delete pOld;  // leaves timer, resource and structure
  }
  // Tested after the deletion above on purpose: if the old timeout was the last one, removeTimeout
  // has freed the collection and a new one is needed.
  if (iv_pCollOfTimeouts == nullptr) iv_pCollOfTimeouts = new CollOfTimeouts;
  iv_pCollOfTimeouts->add(pTimeout);
}

int QelResource::removeTimeout(TimerTimeout* pTimeout) {
  if (iv_pCollOfTimeouts == nullptr) return 0;
  CollOfTimeouts::Cursor c(*iv_pCollOfTimeouts);
  if (!iv_pCollOfTimeouts->locate(pTimeout, c) || c.element() != pTimeout) return 0;
  iv_pCollOfTimeouts->removeAt(c);
  // An empty collection is freed, so a resource without timeouts holds just a null pointer.
  // Callers must read iv_pCollOfTimeouts again after any removal.
  if (iv_pCollOfTimeouts->isEmpty()) {
    delete iv_pCollOfTimeouts;
    iv_pCollOfTimeouts = nullptr;
  }
  return 1;
}

QelResource::TimerTimeout* QelResource::locateTimeout(const Timer* pTimer) const {
  if (iv_pCollOfTimeouts == nullptr) return nullptr;
  CollOfTimeouts::Cursor c(*iv_pCollOfTimeouts);
  // The const_cast merely matches the key type of the collection.
  return iv_pCollOfTimeouts->locateElementWithKey(const_cast<Timer*>(pTimer), c) ? c.element() : nullptr;
}

uint32_t QelResource::getNumOfTimeouts() const {
  return iv_pCollOfTimeouts != nullptr ? iv_pCollOfTimeouts->numberOfElements() : 0;
}

void QelResource::cleanupTimeouts() {
  // The pointer is read again each round and the cursor built anew, because a deletion may free
  // the collection. With two timeouts, the first round leaves one and the second leaves a null
  // pointer, which ends the loop.
  while (iv_pCollOfTimeouts != nullptr) {
    CollOfTimeouts::Cursor c(*iv_pCollOfTimeouts);
    // Guards against an endless loop should the collection exist but be empty.
    if (!c.setToFirst()) break;
    delete c.element();  // the last one takes the collection with it
  }
}

// Adds a block for one timer to the resource's row, with the timer's settings followed by the
// stamps of its timeout here.
void QelResource::query(QelDataVector::OutMsg::Table* pTable, const TimerTimeout* pTimeout) const {
  const Timer* pTimer = pTimeout->getTimer();
  pTable->addBlock(Timer::colTimerId, pTimer->getId().getHandle());
  pTable->setData(Timer::colDescription, nullptr, pTimer->getDescription().getHandle());
  pTable->setData(Timer::colActionId, nullptr, pTimer->getActionId().getHandle());
  pTable->setData(Timer::colDelayVariableId, nullptr, pTimer->getDelayVariableId().getHandle());
  pTable->setData(Timer::colStopDateVariableId, nullptr, pTimer->getStopDateVariableId().getHandle());
  pTable->setData(Timer::colStopTimeVariableId, nullptr, pTimer->getStopTimeVariableId().getHandle());
  pTable->setData(Timer::colTimeRefVariableId, nullptr, pTimer->getTimeRefVariableId().getHandle());
  pTable->setData(Timer::colVariableResourceId, nullptr, pTimer->getResourceId().getHandle());
  pTable->setData(Timer::colModifiers, nullptr, pTimer->getModifiers());
  if (pTimer->isBroken()) pTable->setData(Timer::colBroken, nullptr, 1u);
  if (QelConfig::Source* pSource = pTimer->getConfigSource())
    pTable->setData(Timer::colSourceId, nullptr, pSource->getId().getHandle());
  pTimeout->queryStamps(pTable);
}

void QelResource::queryTimers(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(Timer::colResourceId, nullptr, iv_strId.getHandle());
  // A resource without timeouts still yields a row with its id.
  if (iv_pCollOfTimeouts == nullptr) return;
  CollOfTimeouts::Cursor c(*iv_pCollOfTimeouts);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) query(pTable, c.element());
}

// The request's cursor supplies timer ids here. Unknown timers and those not running on this
// resource add no block.
void QelResource::queryQualifiedTimers(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(Timer::colResourceId, nullptr, iv_strId.getHandle());
  auto& c = pTable->qualifyCursor();
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    QelResource::Timer* pTimer = QelStructure::current->locateTimer(c.element());
    if (pTimer == nullptr) continue;
    if (const TimerTimeout* pTimeout = locateTimeout(pTimer)) query(pTable, pTimeout);
  }
}
