// The evaluation cycle: brings the model to rest after a change.
//
// Instructions, timeouts, correlations and vote changes only queue the
// objects concerned; the cycle drains the queues in a fixed order, pass after
// pass, until a pass finds nothing to do, once for every evaluation phase of
// the cluster. A harvesting cycle then evaluates the changed requests'
// statuses and moves the agent proxies' orders, events and messages into the
// work item's response. Work the request statuses queue waits for the next
// cycle.
//
// Passes are not counted: the cycle ends when the model stops producing
// work. What a pass drains takes its element out of the queue, and the rank
// counters only fall back to "none" through the drains, so a pass that finds
// every queue empty is the last.
#include <string>
#include <vector>

#include "resource/QelLogic.h"
#include "structure/QelStructure.h"
#include "structure/QelStructureProcedure.h"

namespace {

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
  runEvaluationPhases(pContext);

  if (fHarvest) {
    evaluateRequests();
    harvestAgentProxies();
    closeCurrentHistory();
    releaseWorkitemTimestampId();
  }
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
    iv_suspendResetBindLoopProtection = false;
    return;
  }
  std::vector<QelResource*> resources;
  resources.swap(iv_collForBindLoopProtection);
  for (QelResource* pResource : resources)
    pResource->setVariable(QelLogic::BindParticipationFlag::cv_hVariableId, 0, static_cast<const char*>(nullptr),
                           0, nullptr);
}

void QelStructure::bindResources() {
  // The binder's bookkeeping: every queued resource takes part in this run
  // and the queue empties. No binding decisions are made here.
  while (QelResource* pResource = iv_collOfBindings.getFirstElement()) {
    iv_collOfBindings.remove(pResource);
    pResource->setVariable(QelLogic::BindParticipationFlag::cv_hVariableId, 1, static_cast<const char*>(nullptr), 0,
                           nullptr);
    iv_collForBindLoopProtection.push_back(pResource);
  }
}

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
