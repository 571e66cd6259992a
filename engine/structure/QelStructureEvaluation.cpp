// The evaluation cycle: brings the model to rest after a change.
//
// Instructions, timeouts, correlations and vote changes only queue the
// objects concerned; the cycle drains the queues in a fixed order, pass after
// pass, until a pass finds nothing to do, once for every evaluation phase of
// the cluster. A harvesting cycle first looks at the clock for a timeout
// that fell due since the last cycle; at its end it evaluates the changed
// requests' statuses, moves the agent proxies' orders, events and messages
// into the work item's response and releases the work item's timestamp id.
// Work the request statuses queue waits for the next cycle.
//
// Passes are not counted: the cycle ends when the model stops producing
// work. What a pass drains takes its element out of the queue, and the rank
// counters only fall back to "none" through the drains, so a pass that finds
// every queue empty is the last.
#include <cstdio>
#include <string>
#include <vector>

#include "base/IString.h"
// Layering: the bind-loop reset writes the binder's bind history, one
// plain call up to binder/.
#include "binder/qelbind_memory.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"
#include "structure/QelStructureProcedure.h"

namespace {

// Whether the timeout expires after the stamp (date words, then time words).
bool isLater(const QelTimeout* pTimeout, const QelTime::Stamp& now) {
  return pTimeout->getTimeoutDate() > now.getDate() ||
         (pTimeout->getTimeoutDate() == now.getDate() && pTimeout->getTimeoutTime() > now.getTime());
}

// A link the loop check removed: 12, "Relationship loop detected", on the
// cycle's context.
void reportRelationshipLoop(const char* szText, void* pData) {
  static_cast<QelPCode::Interpreter::Context*>(pData)->setRetCode(
      QelDataVector::rcWorkItemError, QelDataVector::rsnRelationshipLoopDetected, szText);
}

}  // namespace

void QelStructure::evaluate(QelPCode::Interpreter::Context* pContext, int fHarvest) {
  if (pContext == nullptr) return;  // nothing to run procedures in or report to
  // The context current before comes back also when a step throws; what was
  // not drained stays queued.
  struct CurrentContext {
    QelStructure* pStructure;
    QelPCode::Interpreter::Context* pKept;
    ~CurrentContext() { pStructure->setCurrentContext(pKept); }
  } guard{this, getCurrentContext()};
  setCurrentContext(pContext);

  if (iv_fCheckForRelationshipLoopsPending) checkForRelationshipLoops(reportRelationshipLoop, pContext);
  resetBindParticipation();
  // Nothing marks a timeout that fell due between two work items; the
  // earliest one is compared with the clock here, so it fires in this cycle.
  if (fHarvest && !iv_fEvaluateTimeouts) {
    if (const QelTimeout* pEarliest = getEarliestTimeout()) {
      QelTime::Stamp now;
      now.setToCurrentGMT();
      if (!isLater(pEarliest, now)) iv_fEvaluateTimeouts = true;
    }
  }
  runEvaluationPhases(pContext);

  if (fHarvest) {
    evaluateRequests();
    harvestAgentProxies();
    closeCurrentHistory();
    releaseWorkitemTimestampId();
  }
}

QelImmStr::Handle* QelStructure::getWorkitemTimestampIdHandle() {
  if (iv_hTimestampId != nullptr) return iv_hTimestampId;
  if (iv_pCurrentContext == nullptr) return nullptr;
  const uint32_t uDate = iv_pCurrentContext->getStartDate();
  const uint32_t uTime = iv_pCurrentContext->getStartTime();
  // The counter cannot run out before memory does: each value taken by
  // someone else is a text held in the dictionary.
  for (uint32_t uCounter = 0;; ++uCounter) {
    char sz[25];
    std::snprintf(sz, sizeof sz, "%08X%08X%08X", uDate, uTime, uCounter);
    QelImmStr::Handle* h = acquireHandle(sz);
    if (QelImmStr::getUsage(h) == 1) {
      iv_hTimestampId = h;
      return h;
    }
    QelImmStr::releaseHandle(h);
  }
}

void QelStructure::releaseWorkitemTimestampId() {
  QelImmStr::Handle* h = iv_hTimestampId;
  iv_hTimestampId = nullptr;
  QelImmStr::releaseHandle(h);
}

bool QelStructure::isEvaluationPending() const {
  return iv_uCorrelationEvaluationRank <= 15 || iv_uProcedureEvaluationRank != 0 || !iv_collOfBindings.isEmpty() ||
         !iv_collOfEvaluations.isEmpty() || !iv_collOfGroups.isEmpty() || iv_fEvaluateTimeouts;
}

void QelStructure::runEvaluationPhases(QelPCode::Interpreter::Context* pContext) {
  QelImmStr::Handle* hActual = QelLogic::VorlaClusterActualEvalPhase::cv_hVariableId;
  QelImmStr::Handle* hMaximal = QelLogic::VorlaClusterMaximalEvalPhase::cv_hVariableId;
  // Both read once; "Cluster" is looked up again before every write, since a
  // pass may delete it.
  uint32_t uPhase = 0;
  uint32_t uLastPhase = 0;
  if (QelResource* pCluster = locateResource(QelLogic::Resource::Cluster::cv_szId)) {
    uPhase = pCluster->getVariable(hActual);
    uLastPhase = pCluster->getVariable(hMaximal);
  }
  while (uPhase <= uLastPhase) {
    if (QelResource* pCluster = locateResource(QelLogic::Resource::Cluster::cv_szId))
      pCluster->setVariable(hActual, uPhase, static_cast<const char*>(nullptr), 1, nullptr);
    while (isEvaluationPending()) {
      evaluateProcedures(pContext);
      evaluateGroups();  // and the votes after each group
      if (!iv_collOfBindings.isEmpty()) bindResources();
      evaluateVotes();
      evaluateCorrelationRank();
      if (iv_fEvaluateTimeouts) evaluateTimeouts();
    }
    if (uPhase == uLastPhase) break;  // a last phase of 0xFFFFFFFF must not wrap
    ++uPhase;
  }
  if (QelResource* pCluster = locateResource(QelLogic::Resource::Cluster::cv_szId))
    pCluster->setVariable(hActual, 0, static_cast<const char*>(nullptr), 1, nullptr);
}

void QelStructure::evaluateProcedures(QelPCode::Interpreter::Context* pContext) {
  // Rank 1 first; a rank-1 procedure queued while rank 0 drains raises the
  // counter, so the loop comes back to rank 1 before the step ends.
  while (iv_uProcedureEvaluationRank != 0) {
    CollOfQueuedProcedures& queue = iv_collOfQueuedProcedures[--iv_uProcedureEvaluationRank];
    while (Procedure* pProcedure = queue.getFirstElement()) pProcedure->evaluate(pContext);  // unlinks it
  }
}

void QelStructure::evaluateCorrelationRank() {
  // One rank a pass: the other queues get their turn between two ranks, and
  // a correlation queued at a lower rank meanwhile is the next pass's first.
  if (iv_uCorrelationEvaluationRank > 15) return;
  CollOfQueuedCorrelations& list = iv_collOfQueuedCorrelations[iv_uCorrelationEvaluationRank++];
  while (QelCorrelation* pCorrelation = list.getFirstElement()) {
    pCorrelation->evaluate();
    // Each evaluation leaves its list; one that stayed without work is
    // taken off, so the drain ends.
    if (list.contains(pCorrelation) &&
        (pCorrelation->addedForGlobalEvaluation() || !pCorrelation->hasPendingResources()))
      removeFromEvaluation(pCorrelation);
  }
}

void QelStructure::resetBindParticipation() {
  if (iv_suspendResetBindLoopProtection) {
    // The suspension covers this one cycle: list and flags stay.
    recordBindHistory(IString(" Reset Resources bind flag suppressed"));
    iv_suspendResetBindLoopProtection = false;
    return;
  }
  std::vector<QelResource*> resources;
  resources.swap(iv_collForBindLoopProtection);
  for (QelResource* pResource : resources) pResource->setInBindLoopList(false);
  // The line is built whole, then made one string: appending to the pool
  // string name by name costs its length each time.
  std::string log(" Reset Resources bind flag ");
  for (QelResource* pResource : resources) {
    if (const char* szId = pResource->getId().getText()) log += szId;
    log += ' ';
    pResource->setVariable(QelLogic::BindParticipationFlag::cv_hVariableId, 0, static_cast<const char*>(nullptr),
                           0, nullptr);
  }
  recordBindHistory(IString(log.c_str()));
}

// QelStructure::bindResources is the binder driver (binder/qelbind_driver.cpp).

void QelStructure::adjustLocalTimeRefs() {
  // Collected first: moving timeouts leaves the references' collection as
  // it is, but the cursor is not kept across the changes.
  std::vector<QelTime::Ref*> refs;
  CollOfTimeRefs::Cursor c(iv_collOfTimeRefs);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (c.element()->isLocal()) refs.push_back(c.element());
  for (QelTime::Ref* pRef : refs)
    if (pRef->setOffsetFromGMT(QelTime::kLocalOffset)) pRef->handlePersistentUpdate();
}
