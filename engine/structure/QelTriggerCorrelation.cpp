// Correlations: queueing, evaluation, required triggers, named resources,
// history messages, saving and restoring.
#include <climits>
#include <vector>

#include "resource/QelResource.h"
#include "structure/QelStructure.h"
#include "resource/QelResourceTriggers.h"
#include "structure/QelStructureProcedure.h"
#include "structure/QelTrigger.h"

namespace {

// Fetched anew on each call, so a handle is looked up in whichever dictionary is current at that
// moment.
QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

// Ranks index the structure's sixteen lists; a larger one (a damaged record)
// takes the last.
uint32_t boundedRank(uint32_t uRank) {
  // With sixteen ranks, 0 to 15 pass unchanged, while 16 or 200 becomes 15.
  return uRank < QelCorrelation::kNumOfRanks ? uRank : QelCorrelation::kNumOfRanks - 1;
}

// Checks the range before the cast, so a stored number above numericCorrelation becomes the
// two-state model instead of an enum value without a name.
QelCorrelation::StateModel boundedModel(uint32_t uModel) {
  return uModel <= QelCorrelation::numericCorrelation ? static_cast<QelCorrelation::StateModel>(uModel)
                                                      : QelCorrelation::twoStateCorrelation;
}

// The top-level compound operator: opSet, OR, not negated.
constexpr uint32_t kTopAttr = QelCorrelation::Operator::opSet << 8;

}  // namespace

// The ID is set in the initializer list because setupVariable() builds the variable's name from
// it. init() supplies the top-level compound operator that later add calls fall back on.
QelCorrelation::QelCorrelation(QelTrigger* pTrigger, const char* szId, const char* szVarPrefix, StateModel model,
                               uint32_t uRank)
    : iv_strId(szId, dictionary()), iv_pTrigger(pTrigger), iv_stateModel(model), iv_uEvaluationRank(boundedRank(uRank)) {
  init(nullptr);
  setupVariable(szVarPrefix);
}

QelCorrelation::QelCorrelation(QelTrigger* pTrigger, QelImmStr::Handle* hId, const char* szVarPrefix,
                               StateModel model, uint32_t uRank)
    : iv_strId(hId), iv_pTrigger(pTrigger), iv_stateModel(model), iv_uEvaluationRank(boundedRank(uRank)) {
  init(nullptr);
  setupVariable(szVarPrefix);
}

// Rebuilds a correlation from its saved record. QelStructure::current must already be set, since
// procedures, resources and required triggers are looked up in it. init() has to come before
// restoreOperators(), which hangs the restored operators under the top-level compound operator.
QelCorrelation::QelCorrelation(QelTrigger* pTrigger, const PersistentDescriptor* d)
    : iv_strId(dictionary()->locateHandle(d->hId)),
      iv_pTrigger(pTrigger),
      iv_stateModel(boundedModel(d->uStateModel)),
      iv_uEvaluationRank(boundedRank(d->uEvaluationRank)) {
  init(nullptr);
  // The variable's saved name is used as it stands; the prefix it was once built with is not part
  // of the record.
  iv_hVariable = QelVariable::acquireHandle(d->hVariableId);
  for (int i = 0; i < 3; ++i) iv_strHistoryMsg[i].setHandle(dictionary()->locateHandle(d->hHistoryMsgId[i]));
  QelStructure* pStructure = QelStructure::current;
  for (int nSlot = 0; nSlot < 2; ++nSlot) {
    QelImmStr::Handle* hAction = dictionary()->locateHandle(d->hActionId[nSlot]);
    if (hAction == nullptr) continue;
    QelStructure::Procedure* pProcedure = pStructure->locateProcedure(hAction);
    setAction(nSlot, pProcedure, hAction);
  }
  restoreOperators(d);
  QelPersistentRecord::TextsSection::RestoreCursor c(d->requiredTriggersSection);
  for (; c.isValid(); c.setToNext())
    if (QelImmStr::Handle* hId = dictionary()->locateHandle(*c.element())) addRequiredTrigger(hId);
}

// The top-level operator has no outer one, and restoreOperators() relies on that null to tell that
// it has reached the top.
void QelCorrelation::init(QelImmStr::Handle*) { iv_pCompoundOperator = new CompoundOperator(kTopAttr, nullptr); }

// cleanup() goes first, while the variable handle and the trigger's entry for this correlation
// still exist, because it may reset variables through the trigger. It gets 0 since the operators
// go with the top-level compound operator, deleted further down.
QelCorrelation::~QelCorrelation() {
  cleanup(0);
  QelVariable::releaseHandle(iv_hVariable);
  iv_hVariable = nullptr;
  iv_pTrigger->removeCorrelation(this);
  if (QelStructure::current != nullptr) QelStructure::current->removeFromEvaluation(this);
  delete iv_pCompoundOperator;
  for (;;) {
    CollOfTriggerIds::Cursor c(iv_collOfRequiredTriggerIds);
    if (!c.setToFirst()) break;
    QelImmStr::Handle* h = c.element();
    iv_collOfRequiredTriggerIds.removeAt(c);
    QelImmStr::decUsage(h);
  }
}

// The variable is named by prefix plus ID: prefix "x." and ID "load" give "x.load", and a null
// prefix gives just "load". The handle held so far is released first, so a repeated call still
// leaves one handle in use.
void QelCorrelation::setupVariable(const char* szVarPrefix) {
  IString strName;
  if (szVarPrefix != nullptr) strName = szVarPrefix;
  strName += iv_strId.getText();
  QelVariable::releaseHandle(iv_hVariable);
  iv_hVariable = QelVariable::acquireHandle(static_cast<const char*>(strName));
}

// Changes the rank even while the correlation is queued. The structure's lists are indexed by
// rank, so going from 3 to 7 means leaving list 3 while the rank still says 3, and only then
// joining list 7. The bound is applied before the comparison, so asking for 20 when the rank is 15
// does nothing.
void QelCorrelation::setEvaluationRank(uint32_t uRank) {
  uRank = boundedRank(uRank);
  if (uRank == iv_uEvaluationRank) return;
  QelStructure* pStructure = QelStructure::current;
  if (pStructure == nullptr || !pStructure->addedForEvaluation(this)) {
    iv_uEvaluationRank = uRank;
    return;
  }
  // Read before the withdrawal, so that the correlation is queued again in the same way, global or
  // local, whatever the withdrawal does to the flag.
  const bool fGlobal = iv_fAddedForGlobalEvaluation;
  pStructure->removeFromEvaluation(this);
  iv_uEvaluationRank = uRank;
  if (fGlobal)
    pStructure->addForGlobalEvaluation(this);
  else
    pStructure->addForLocalEvaluation(this);
}

// Gives the neutral start value for folding operands, so that the first operand comes through
// unchanged. For opMax, INT32_MIN and -5 give -5, where a start of 0 would wrongly win. The
// default of 0 suits sums and bitwise OR.
int32_t QelCorrelation::getNumericEvaluationInitialValue(uint32_t uOperation) {
  switch (uOperation) {
    case Operator::opTimes:
      return 1;
    case Operator::opMax:
      return INT32_MIN;
    case Operator::opMin:
      return INT32_MAX;
    case Operator::opIntersect:
      return -1;  // all ones: the operands' bits are intersected, not 0's
    default:
      return 0;
  }
}

// Evaluation.

void QelCorrelation::evaluate(QelResource* pResource) {
  // While a named resource is missing the expression can't be computed, so the variable is left
  // alone. The resource is still withdrawn below, otherwise it would stay queued.
  if (iv_uNumOfBrokenVarDependencies == 0) {
    uint32_t uValue;
    if (iv_stateModel == numericCorrelation) {
      int acc = 0;
      iv_pCompoundOperator->evaluate(pResource, this, acc);
      // The cast keeps the bit pattern, so a numeric result of -1 is stored as 0xFFFFFFFF.
      uValue = static_cast<uint32_t>(acc);
    } else {
      // The logical result is shifted by the model's own number: under a model numbered 1, results
      // 0 and 1 are stored as 1 and 2.
      uValue = static_cast<uint32_t>(iv_pCompoundOperator->evaluate(pResource, this)) + iv_stateModel;
    }
    pResource->setVariable(iv_hVariable, uValue, static_cast<QelImmStr::Handle*>(nullptr), 0, this);
  }
  removeFromEvaluation(pResource, 0);
}

void QelCorrelation::resetVariables(QelResource* pResource) { pResource->resetVariable(iv_hVariable, this); }

// A global evaluation already covers the resource, and a resource waiting here is not added twice.
// The correlation joins the structure's queue only when its first resource arrives: adding A, B
// and A again leaves two resources and makes one call to the structure.
void QelCorrelation::addForEvaluation(QelResource* pResource) {
  if (iv_fAddedForGlobalEvaluation || iv_collForEvaluation.contains(pResource)) return;
  iv_collForEvaluation.add(pResource);
  if (iv_collForEvaluation.numberOfElements() == 1) QelStructure::current->addForLocalEvaluation(this);
}

// Returns 0 only if the resource was not waiting. During a global evaluation it returns 1 and
// leaves the queue entry in place, so finishing one resource does not end the pass for the others.
// Otherwise the last resource to leave takes the correlation out of the structure's queue.
int QelCorrelation::removeFromEvaluation(QelResource* pResource, int fDeleted) {
  if (fDeleted) resourceDeleted(pResource);
  if (iv_fAddedForGlobalEvaluation) return 1;
  if (!iv_collForEvaluation.remove(pResource)) return 0;
  if (iv_collForEvaluation.isEmpty() && QelStructure::current != nullptr) QelStructure::current->removeFromEvaluation(this);
  return 1;
}

void QelCorrelation::evaluate() {
  if (iv_fAddedForGlobalEvaluation) {
    iv_pTrigger->evaluateGlobally(this);
    return;
  }
  CollOfResources::Cursor c(iv_collForEvaluation);
  // Starts again from the first element each round, because evaluate(pResource) removes elements
  // from the collection the cursor runs over.
  while (c.setToFirst()) {
    QelResource* pResource = c.element();
    evaluate(pResource);
    // Each evaluation withdraws its resource; one that did not is withdrawn
    // here, so the drain ends.
    CollOfResources::Cursor c2(iv_collForEvaluation);
    if (c2.setToFirst() && c2.element() == pResource) removeFromEvaluation(pResource, 0);
  }
}

// A queued global evaluation counts as pending for whichever resource is asked about.
int QelCorrelation::isEvaluationPending(QelResource* pResource) const {
  return iv_fAddedForGlobalEvaluation || iv_collForEvaluation.contains(pResource) ? 1 : 0;
}

// Does not look at what changed: the correlation is queued for global evaluation. With a named
// resource missing nothing is queued, as evaluate() would set no value; restoreDependency() queues
// the correlation once the last gap closes.
void QelCorrelation::variableChanged(QelVariable::ChangeDescriptor*) {
  if (iv_uNumOfBrokenVarDependencies != 0) return;
  QelStructure::current->addForGlobalEvaluation(this);
}

// A change without a resource concerns the trigger as a whole and leads to a global evaluation. A
// change on one resource queues just that resource, and only if isEvaluationRequired() agrees.
void QelCorrelation::triggerVariableChanged(QelVariable::ChangeDescriptor* pDescriptor) {
  if (iv_uNumOfBrokenVarDependencies != 0) return;
  if (pDescriptor->iv_pResource == nullptr) {
    QelStructure::current->addForGlobalEvaluation(this);
  } else if (isEvaluationRequired(pDescriptor->iv_pResource)) {
    addForEvaluation(pDescriptor->iv_pResource);
  }
}

// Named resources.

void QelCorrelation::breakDependency(QelResource* pResource) {
  // Tested before the operators are told, because the count is left for them to raise. The
  // variables are thus reset at the first break and not again at later ones.
  if (iv_uNumOfBrokenVarDependencies == 0) iv_pTrigger->resetVariables(this);
  iv_pCompoundOperator->breakDependency(this, pResource);
  // Filed under the resource's ID, so the wait can outlast the resource object. The cast selects
  // the resource base, as the correlation also depends on triggers through a second base of the
  // same template.
  QelStructure::current->addBrokenDependency(pResource->getId().getHandle(),
                                             static_cast<QelDependentOn<QelResource>*>(this));
}

void QelCorrelation::restoreDependency(QelResource* pResource) {
  iv_pCompoundOperator->restoreDependency(this, pResource);
  QelStructure::current->removeBrokenDependency(pResource->getId().getHandle(),
                                                static_cast<QelDependentOn<QelResource>*>(this));
  // Tested after the operators have reattached. If the count goes from 2 to 1 nothing happens yet;
  // when it reaches 0, a global evaluation brings back the values reset at the break.
  if (iv_uNumOfBrokenVarDependencies == 0) QelStructure::current->addForGlobalEvaluation(this);
}

// Required triggers.

void QelCorrelation::addRequiredTrigger(const char* szTriggerId) {
  // strId keeps the handle in use for the length of the call; the overload takes its own usage
  // count for the entry it stores.
  QelImmStr strId(szTriggerId, dictionary());
  addRequiredTrigger(strId.getHandle());
}

// The ID is stored whether or not the trigger exists, with one usage count per entry that
// cleanupRequiredTriggers() gives back. An existing trigger is linked in both directions at once;
// a missing one is registered with the structure and counted. Null and repeated IDs are ignored,
// which keeps the usage counts matched to the entries.
void QelCorrelation::addRequiredTrigger(QelImmStr::Handle* hTriggerId) {
  if (hTriggerId == nullptr || iv_collOfRequiredTriggerIds.contains(hTriggerId)) return;
  QelImmStr::incUsage(hTriggerId);
  iv_collOfRequiredTriggerIds.add(hTriggerId);
  QelTrigger* pRequired = QelStructure::current->locateTrigger(hTriggerId);
  if (pRequired != nullptr) {
    if (iv_collOfRequiredTriggers.contains(pRequired)) return;
    iv_pTrigger->linkRequiredTrigger(pRequired, this);
    pRequired->addTriggerDependent(iv_strId.getHandle(), this);
    iv_collOfRequiredTriggers.add(pRequired);
  } else {
    QelStructure::current->addBrokenDependency(hTriggerId, static_cast<QelDependentOn<QelTrigger>*>(this));
    // This count does not hold back evaluate(), which tests only the count of missing named
    // resources.
    ++iv_uNumOfBrokenTriDependencies;
  }
}

// Reaches only the required triggers that exist at present; missing ones are known by ID alone and
// have no object to link.
void QelCorrelation::linkRequiredTriggers(QelResource* pResource) {
  CollOfTriggers::Cursor c(iv_collOfRequiredTriggers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->linkToResource(pResource, nullptr);
}

void QelCorrelation::unlinkRequiredTriggers(QelResource* pResource) {
  CollOfTriggers::Cursor c(iv_collOfRequiredTriggers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->unlinkFromResource(pResource, nullptr);
}

// A trigger that is not linked is ignored, so a second call can't raise the count again. The ID
// stays in iv_collOfRequiredTriggerIds, and so the requirement is still saved, reported as missing
// and open to being restored.
void QelCorrelation::breakDependency(QelTrigger* pRequired) {
  if (!iv_collOfRequiredTriggers.remove(pRequired)) return;
  ++iv_uNumOfBrokenTriDependencies;
  pRequired->removeTriggerDependent(iv_strId.getHandle(), this);
  iv_pTrigger->unlinkRequiredTrigger(pRequired, this);
  QelStructure::current->addBrokenDependency(pRequired->getId().getHandle(),
                                             static_cast<QelDependentOn<QelTrigger>*>(this));
}

void QelCorrelation::restoreDependency(QelTrigger* pRequired) {
  if (iv_collOfRequiredTriggers.contains(pRequired)) return;
  iv_collOfRequiredTriggers.add(pRequired);
  pRequired->addTriggerDependent(iv_strId.getHandle(), this);
  iv_pTrigger->linkRequiredTrigger(pRequired, this);
  QelStructure::current->removeBrokenDependency(pRequired->getId().getHandle(),
                                                static_cast<QelDependentOn<QelTrigger>*>(this));
  // The count is unsigned; the test keeps it from wrapping round below 0.
  if (iv_uNumOfBrokenTriDependencies != 0) --iv_uNumOfBrokenTriDependencies;
}

void QelCorrelation::cleanupRequiredTriggers() {
  CollOfTriggers::Cursor c(iv_collOfRequiredTriggers);
  while (c.setToFirst()) {
    QelTrigger* pRequired = c.element();
    // Taken out before the unlinking, so a breakDependency() call for this trigger arriving
    // meanwhile finds nothing to remove and returns.
    iv_collOfRequiredTriggers.removeAt(c);
    iv_pTrigger->unlinkRequiredTrigger(pRequired, this);
    pRequired->removeTriggerDependent(iv_strId.getHandle(), this);
  }
  if (iv_uNumOfBrokenTriDependencies != 0) {
    // The structure's list of broken dependencies refers to this object, so its entries have to go
    // along with the count.
    if (QelStructure::current != nullptr)
      QelStructure::current->removeBrokenDependencies(static_cast<QelDependentOn<QelTrigger>*>(this));
    iv_uNumOfBrokenTriDependencies = 0;
  }
  CollOfTriggerIds::Cursor ci(iv_collOfRequiredTriggerIds);
  while (ci.setToFirst()) {
    QelImmStr::Handle* h = ci.element();
    // The entry leaves the collection before its usage count is dropped, so the collection doesn't
    // hold a handle that may no longer be in use.
    iv_collOfRequiredTriggerIds.removeAt(ci);
    QelImmStr::decUsage(h);
  }
}

// Reports the linked triggers first, then the missing ones with an extra 0xE080 value of 1. With
// A, B and C required and B missing, the blocks come in the order A, C, B, whatever the order of
// the IDs.
void QelCorrelation::queryRequiredTriggersStatus(QelDataVector::OutMsg::Table* pTable) {
  CollOfTriggers::Cursor c(iv_collOfRequiredTriggers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) pTable->addBlock(0xE071, c.element()->getId().getHandle());
  if (iv_uNumOfBrokenTriDependencies == 0) return;
  CollOfTriggerIds::Cursor ci(iv_collOfRequiredTriggerIds);
  for (bool f = ci.setToFirst(); f; f = ci.setToNext()) {
    QelImmStr::Handle* h = ci.element();
    bool fPresent = false;
    // An ID counts as missing if no linked trigger has the same handle. The cursor from the first
    // loop is reused, which is fine as that loop has ended.
    for (bool g = c.setToFirst(); g && !fPresent; g = c.setToNext()) fPresent = c.element()->getId().getHandle() == h;
    if (fPresent) continue;
    pTable->addBlock(0xE071, h);
    pTable->setData(0xE080, nullptr, 1u);
  }
}

// History messages.

void QelCorrelation::setHistoryMsg(int nType, const char* szMessage) {
  QelImmStr str(szMessage, dictionary());
  setHistoryMsg(nType, str.getHandle());
}

// Two-state types are used as slots directly, 0 to 2; the other models are shifted by one, so
// their types -1 to 1 fill the same three slots. Type -1 therefore lands in slot 0 for a numeric
// correlation and is ignored for a two-state one.
void QelCorrelation::setHistoryMsg(int nType, QelImmStr::Handle* hMessage) {
  const int nSlot = iv_stateModel == twoStateCorrelation ? nType : nType + 1;
  if (nSlot >= 0 && nSlot < 3) iv_strHistoryMsg[nSlot].setHandle(hMessage);
}

void QelCorrelation::resetHistoryMsg(int nType) { setHistoryMsg(nType, static_cast<QelImmStr::Handle*>(nullptr)); }

// Expression building.

QelCorrelation::CompoundOperator* QelCorrelation::addOperator(uint32_t uAttr, const char* szLsVarId,
                                                              const char* szRsVarId, uint32_t uRsConst,
                                                              CompoundOperator* pCompoundOperator) {
  if (pCompoundOperator == nullptr) pCompoundOperator = iv_pCompoundOperator;
  // The operation sits above the low eight bits of uAttr. Without variables it opens a nested
  // compound operator, which is returned so that the caller can fill it. opSet is excepted: with
  // no variables it is an operand made from the constant, and the compound operator it was added
  // to is returned.
  if (szLsVarId == nullptr && szRsVarId == nullptr && (uAttr >> 8) != Operator::opSet)
    return addCompoundOperator(uAttr, pCompoundOperator);
  QelResource* pLs = nullptr;
  QelResource* pRs = nullptr;
  QelImmStr::Handle* hLsRes = nullptr;
  QelImmStr::Handle* hRsRes = nullptr;
  QelImmStr::Handle* hLs = szLsVarId != nullptr ? QelVariable::acquireHandle(szLsVarId, pLs, hLsRes) : nullptr;
  QelImmStr::Handle* hRs = szRsVarId != nullptr ? QelVariable::acquireHandle(szRsVarId, pRs, hRsRes) : nullptr;
  // One side that names a resource, found or not, is enough to make the whole operator global.
  if (pLs != nullptr || pRs != nullptr || hLsRes != nullptr || hRsRes != nullptr)
    addGlobalOperator(uAttr, hLs, hRs, uRsConst, pLs, pRs, hLsRes, hRsRes, pCompoundOperator);
  else
    addLocalOperator(uAttr, hLs, hRs, uRsConst, pCompoundOperator);
  // Gives back the usage counts taken by acquireHandle() above, so whatever the operator keeps has
  // to rest on counts of its own.
  QelVariable::releaseHandle(hLs);
  QelVariable::releaseHandle(hRs);
  QelImmStr::decUsage(hLsRes);
  QelImmStr::decUsage(hRsRes);
  return pCompoundOperator;
}

void QelCorrelation::addLocalOperator(uint32_t uAttr, QelImmStr::Handle* hLsVar, QelImmStr::Handle* hRsVar,
                                      uint32_t uRsConst, CompoundOperator* pCompoundOperator) {
  if (pCompoundOperator == nullptr) pCompoundOperator = iv_pCompoundOperator;
  Operator* p = new LocalOperator(uAttr, hLsVar, hRsVar, uRsConst);
  p->setupDependencies(this);
  pCompoundOperator->addOperator(p);
}

void QelCorrelation::addGlobalOperator(uint32_t uAttr, QelImmStr::Handle* hLsVar, QelImmStr::Handle* hRsVar,
                                       uint32_t uRsConst, QelResource* pLsResource, QelResource* pRsResource,
                                       QelImmStr::Handle* hLsResource, QelImmStr::Handle* hRsResource,
                                       CompoundOperator* pCompoundOperator) {
  if (pCompoundOperator == nullptr) pCompoundOperator = iv_pCompoundOperator;
  // A side with its resource is attached; a name alone waits for it.
  if (pLsResource != nullptr) hLsResource = nullptr;
  if (pRsResource != nullptr) hRsResource = nullptr;
  Operator* p = new GlobalOperator(uAttr, hLsVar, hRsVar, uRsConst, pLsResource, pRsResource, hLsResource, hRsResource);
  p->setupDependencies(this);
  pCompoundOperator->addOperator(p);
  // A name that is still set stands for a resource not found. Each such side raises the count by
  // one and registers its name, so one found and one missing side add 1, and two missing sides add
  // 2. Until these are restored, evaluate() sets no value.
  for (QelImmStr::Handle* hName : {hLsResource, hRsResource}) {
    if (hName == nullptr) continue;
    countBrokenDependencies(1);
    QelStructure::current->addBrokenDependency(hName, static_cast<QelDependentOn<QelResource>*>(this));
  }
}

// Returns the new operator, not the outer one, so that following operators can be placed inside
// it.
QelCorrelation::CompoundOperator* QelCorrelation::addCompoundOperator(uint32_t uAttr,
                                                                      CompoundOperator* pOuterCompoundOperator) {
  if (pOuterCompoundOperator == nullptr) pOuterCompoundOperator = iv_pCompoundOperator;
  CompoundOperator* p = new CompoundOperator(uAttr, pOuterCompoundOperator);
  pOuterCompoundOperator->addOperator(p);
  return p;
}

IString& QelCorrelation::buildExpression(IString& str) {
  // Cleared first, so text the caller left in the string does not end up in the expression.
  str = "";
  iv_pCompoundOperator->buildExpression(str);
  return str;
}

// Saving and restoring.

void QelCorrelation::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hId = iv_strId.getPersistentHandle();
  d->uStateModel = iv_stateModel;
  d->hVariableId = QelImmStr::getPersistentHandle(iv_hVariable);
  d->uEvaluationRank = iv_uEvaluationRank;
  for (int nSlot = 0; nSlot < 2; ++nSlot) d->hActionId[nSlot] = getActionId(nSlot).getPersistentHandle();
  for (int i = 0; i < 3; ++i) d->hHistoryMsgId[i] = iv_strHistoryMsg[i].getPersistentHandle();
  PersistentDescriptor::OperatorSection::SetupCursor so(d->operatorSection);
  iv_pCompoundOperator->setupPersistentDescriptor(so);
  QelPersistentRecord::TextsSection::SetupCursor st(d->requiredTriggersSection);
  // Saves the required IDs rather than the linked triggers, so a requirement whose trigger is
  // missing right now is kept too.
  CollOfTriggerIds::Cursor c(iv_collOfRequiredTriggerIds);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) *st.addElement() = QelImmStr::getPersistentHandle(c.element());
}

// Turns the flat list of records back into a tree. pCurrent is the compound operator being filled:
// a compound record descends into a new one, an end record climbs back out. For the records
// compound, operand, end, operand, the first operand goes inside the nested operator and the
// second into the top-level one.
void QelCorrelation::restoreOperators(const PersistentDescriptor* d) {
  QelStructure* pStructure = QelStructure::current;
  CompoundOperator* pCurrent = iv_pCompoundOperator;
  PersistentDescriptor::OperatorSection::RestoreCursor c(d->operatorSection);
  for (; c.isValid(); c.setToNext()) {
    const PersistentDescriptor::Operator& r = *c.element();
    if (r.uAttr == 0xFFFFFFFFu) {
      // An end record without its start (a damaged record) stays at the top.
      if (pCurrent->getOuterCompoundOperator() != nullptr) pCurrent = pCurrent->getOuterCompoundOperator();
      continue;
    }
    QelImmStr::Handle* hLs = dictionary()->locateHandle(r.hLsVarId);
    QelImmStr::Handle* hRs = dictionary()->locateHandle(r.hRsVarId);
    // The same test as in addOperator(), so saved records are sorted into compound operators and
    // operands by the rule used when the expression was built.
    if (hLs == nullptr && hRs == nullptr && (r.uAttr >> 8) != Operator::opSet) {
      pCurrent = addCompoundOperator(r.uAttr, pCurrent);
      continue;
    }
    QelImmStr::Handle* hLsRes = dictionary()->locateHandle(r.hLsResId);
    QelImmStr::Handle* hRsRes = dictionary()->locateHandle(r.hRsResId);
    // Pointer and name are both passed on; addGlobalOperator() drops the name where the resource
    // was found and registers it as missing where it was not.
    if (hLsRes != nullptr || hRsRes != nullptr)
      addGlobalOperator(r.uAttr, hLs, hRs, r.uRsConst, pStructure->locateResource(hLsRes),
                        pStructure->locateResource(hRsRes), hLsRes, hRsRes, pCurrent);
    else
      addLocalOperator(r.uAttr, hLs, hRs, r.uRsConst, pCurrent);
  }
}

// Detaches the correlation from whatever refers to it: the operators' dependencies, the required
// triggers and the structure's lists of broken dependencies. The structure may already be gone,
// hence the null tests. A nonzero argument also deletes the operators but leaves the top-level
// compound operator, so a new expression can be built.
void QelCorrelation::cleanup(int fDeleteOperators) {
  iv_pCompoundOperator->cleanupDependencies(this);
  QelStructure* pStructure = QelStructure::current;
  if (iv_uNumOfBrokenTriDependencies != 0) {
    if (pStructure != nullptr) pStructure->removeBrokenDependencies(static_cast<QelDependentOn<QelTrigger>*>(this));
    iv_uNumOfBrokenTriDependencies = 0;
  }
  cleanupRequiredTriggers();
  if (iv_uNumOfBrokenVarDependencies != 0) {
    if (pStructure != nullptr) pStructure->removeBrokenDependencies(static_cast<QelDependentOn<QelResource>*>(this));
    iv_uNumOfBrokenVarDependencies = 0;
  } else {
    // Needed only if no named resource is missing, since breakDependency() has already reset the
    // variables at the first break.
    iv_pTrigger->resetVariables(this);
  }
  if (fDeleteOperators) iv_pCompoundOperator->deleteOperators();
}
