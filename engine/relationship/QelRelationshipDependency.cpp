// Relationship dependencies: the levels, their aggregation and the
// dependency trigger.
#include <cstring>
#include <vector>

#include "relationship/QelRelationshipTrigger.h"
#include "structure/QelStructure.h"

namespace {

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

// A saved value other than BACKWARD becomes FORWARD, so a restored level holds one of the two
// directions.
QelRelationshipKinds::DIRECTION direction(uint32_t u) {
  return u == QelRelationshipKinds::BACKWARD ? QelRelationshipKinds::BACKWARD : QelRelationshipKinds::FORWARD;
}

QelTrigger* depTrigger() { return QelStructure::current->getRelDepTrigger(); }

// Name "dep" and FORWARD give "%fd:dep". Sub-levels extend this id with their path, as in
// "%fd:dep/a/b".
IString dependencyId(const char* szName, int nDir) {
  IString str(nDir == QelRelationshipKinds::FORWARD ? "%fd:" : "%bd:");
  str += szName != nullptr ? szName : "";
  return str;
}

typedef QelTrigger::Correlation::Operator Op;

int32_t wrap(uint32_t u) { return static_cast<int32_t>(u); }

struct AggrigatorFactory : Op::Factory {
  void deleteOperator(Op* p) override { delete static_cast<QelRelationshipDependency::Aggrigator*>(p); }
} s_aggrigatorFactory;

}  // namespace

// Only a top level takes the update source. The constructor sets the parent pointer but does not
// enter the level in the parent's collection; createDependency does that afterwards.
QelRelationshipDependency::QelRelationshipDependency(uint32_t uRel, QelRelationshipDependency* pParent,
                                                     DIRECTION nDir, const char* szId, const char* szRelId,
                                                     QelRelationshipCondition* pCondition, StateModel model,
                                                     uint32_t uRank)
    : QelConfigFor<QelPart::Structure>::Object(pParent == nullptr ? updateSource() : nullptr),
      QelRelationshipTrigger::Correlation(depTrigger(), nDir, szId, szRelId, model, uRank),
      iv_nRel(uRel),
      iv_pParent(pParent),
      iv_pCondition(pCondition) {
  // Sub-levels are taken out of the persistent store because they are rebuilt from the paths of
  // the conditions when those are restored.
  if (pParent != nullptr)
    if (QelPersistentStore<QelRelationshipDependency>* pStore = QelPersistentStore<QelRelationshipDependency>::current)
      pStore->removeObject(this);
  // For a numeric level the operation sits above the low 8 bits of the relation: 0x0300 gives
  // operation 3.
  if (isNumeric()) getCompoundOperator().setOperation(iv_nRel >> 8);
}

// Only top levels are saved, so there is no parent, relationship name or condition to restore. A
// saved model above numericCorrelation falls back to the three-state model.
QelRelationshipDependency::QelRelationshipDependency(const PersistentDescriptor* d)
    : QelConfigFor<QelPart::Structure>::Object(d),
      QelRelationshipTrigger::Correlation(depTrigger(), direction(d->uDir),
                                          QelImmStr::getText(dictionary()->locateHandle(d->hDependencyId)), nullptr,
                                          d->uStateModel <= numericCorrelation ? static_cast<StateModel>(d->uStateModel)
                                                                               : threeStateCorrelation,
                                          d->uEvaluationRank),
      iv_nRel(d->uRel),
      iv_pParent(nullptr),
      iv_pCondition(nullptr) {
  if (isNumeric()) getCompoundOperator().setOperation(iv_nRel >> 8);
}

QelRelationshipDependency::~QelRelationshipDependency() {
  if (getNumOfBrokenVarDependencies() == 0) getTrigger()->resetVariables(this);
  // Both pointers are cleared before the condition is deleted. Otherwise its destructor would call
  // setCondition and collectGarbage on this level while it is being destroyed.
  if (QelRelationshipCondition* pCondition = iv_pCondition) {
    iv_pCondition = nullptr;
    pCondition->setDependency(nullptr);
    pCondition->getCorrelationFactory()->deleteCorrelation(pCondition);
  }
  cleanupSubDeps();
  // cleanupSubDeps and collectGarbage clear iv_pParent before they delete a level, so this removal
  // matters only when a sub-level is deleted in another way.
  if (iv_pParent != nullptr) iv_pParent->iv_collOfDependencies.remove(this);
  cleanupRequiredTriggers();
}

QelRelationshipDependency* QelRelationshipDependency::Factory::restoreObject(const PersistentDescriptor* d) {
  auto* p = new QelRelationshipDependency(d);
  QelStructure::current->getRelDepTrigger()->addOrReplaceDependency(p);
  return p;
}

QelTrigger::Correlation::Factory* QelRelationshipDependency::getCorrelationFactory() const {
  return static_cast<Factory*>(cv_pFactory);
}

void QelRelationshipDependency::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(d);
  d->uRel = iv_nRel;
  d->uDir = getDirection();
  d->hDependencyId = getId().getPersistentHandle();
  d->uStateModel = getStateModel();
  d->uEvaluationRank = getEvaluationRank();
}

// Relation, model and rank are passed down through the whole tree, which keeps sub-levels in step
// with their top level. Only the top level is claimed with a source; sub-levels get null.
void QelRelationshipDependency::setConfigState(uint32_t uRel, StateModel model, uint32_t uRank) {
  performConfigUpdate(iv_pParent == nullptr ? updateSource() : nullptr);
  iv_nRel = uRel;
  setStateModel(model);
  setEvaluationRank(uRank);
  // The new relation is the new operation of a numeric level.
  if (isNumeric()) getCompoundOperator().setOperation(iv_nRel >> 8);
  // The sub-levels are copied out first, so no cursor is open on the collection while they are
  // changed.
  std::vector<QelRelationshipDependency*> v;
  CollOfDependencies::Cursor c(iv_collOfDependencies);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(const_cast<QelRelationshipDependency*>(c.element()));
  for (QelRelationshipDependency* p : v) p->setConfigState(uRel, model, uRank);
}

void QelRelationshipDependency::setDefaultConfigState() {
  setEvaluationRank(0);
  // Only a sub-level is queued here; a top level just gets its rank back to 0.
  if (iv_pParent != nullptr) QelStructure::current->addForGlobalEvaluation(this);
}

// Call this once for each new level, since every call adds another aggregator to the compound
// operator. It comes after construction because the aggregator sets up its dependencies from the
// finished level.
void QelRelationshipDependency::setup() {
  auto* p = new Aggrigator;
  p->setupDependencies(this);
  getCompoundOperator().addOperator(p);
}

void QelRelationshipDependency::setCondition(QelRelationshipCondition* pCondition) {
  // The operator's dependencies must be cleaned up while the old condition is still in place and
  // set up again once the new one is stored. In between, the rank becomes one above the
  // condition's: a condition of rank 2 gives a level of rank 3. Null leaves the rank alone.
  getCompoundOperator().cleanupDependencies(this);
  iv_pCondition = pCondition;
  if (pCondition != nullptr) setEvaluationRank(pCondition->getEvaluationRank() + 1);
  getCompoundOperator().setupDependencies(this);
}

// The key is the handle of the sub-level's full id, such as "%fd:dep/a", not the bare relationship
// name.
QelRelationshipDependency* QelRelationshipDependency::locateSubDependency(QelImmStr::Handle* hId) const {
  if (hId == nullptr) return nullptr;
  CollOfDependencies::Cursor c(iv_collOfDependencies);
  return iv_collOfDependencies.locateElementWithKey(hId, c) ? const_cast<QelRelationshipDependency*>(c.element())
                                                            : nullptr;
}

// Evaluation.

int QelRelationshipDependency::isEvaluationRequired(QelResource* pResource) {
  return pResource->hasRelationship(getDirection(), getRelationshipId().getHandle());
}

// Tells whether some direct sub-level still applies to the resource. resetDepVariables passes the
// level it has just reset as pLeftOut. Without sub-levels the result is 0.
int QelRelationshipDependency::isSubEvaluationRequired(QelResource* pResource,
                                                       const QelRelationshipDependency* pLeftOut) const {
  CollOfDependencies::Cursor c(iv_collOfDependencies);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    auto* p = const_cast<QelRelationshipDependency*>(c.element());
    if (p != pLeftOut && p->isEvaluationRequired(pResource)) return 1;
  }
  return 0;
}

// A level's own condition counts only below the top, with a condition present and the relationship
// itself located on the resource. A level that fails this can still pass on the results of its
// sub-levels.
int QelRelationshipDependency::isAggrigationRequired(QelResource* pResource) const {
  return iv_pParent != nullptr && iv_pCondition != nullptr &&
                 pResource->locateRelationship(getDirection(), getRelationshipId().getHandle()) != nullptr
             ? 1
             : 0;
}

void QelRelationshipDependency::evaluate(QelResource* pResource) {
  // A level's result feeds its parent's, so evaluation starts from the top whichever level was
  // queued.
  QelRelationshipDependency* pTop = this;
  while (pTop->iv_pParent != nullptr) pTop = pTop->iv_pParent;
  pTop->evaluateSubDeps(pResource);
  // The walk from the top skips levels whose relationship the resource does not have, so it may
  // not reach this one. Without this call such a level would stay queued.
  removeFromEvaluation(pResource, 0);
}

// An acc of -1 means no value yet, so the first value is taken over unchanged: for OR, -1 with 0
// gives 0, then 0 with 1 gives 1. A v of -1 would count as true, so callers must keep it out. Any
// relation other than relOR works as AND.
int QelRelationshipDependency::combine(int acc, int v) const {
  if (acc == -1) return v;
  if (iv_nRel == relOR) return acc == 0 && v == 0 ? 0 : 1;
  return acc != 0 && v != 0 ? 1 : 0;
}

// Works from the bottom up: sub-levels first, then the level's own condition, then the variable.
// The unshifted result is returned so that the parent can tell -1, no result, from 0. For AND, a
// sub-level result of 0 and an own value of 1 give 0, which a three-state level stores as 1.
int QelRelationshipDependency::evaluateSubDeps(QelResource* pResource) {
  int acc = isNumeric() ? getNumericEvaluationInitialValue(iv_nRel >> 8) : -1;
  std::vector<QelRelationshipDependency*> v;
  CollOfDependencies::Cursor c(iv_collOfDependencies);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(const_cast<QelRelationshipDependency*>(c.element()));
  for (QelRelationshipDependency* p : v) {
    if (!pResource->hasRelationship(p->getDirection(), p->getRelationshipId().getHandle())) continue;
    const int nSub = p->evaluateSubDeps(pResource);
    // For a numeric level -1 is an ordinary number and is folded in; for the others it means that
    // the sub-level has no result and is left out.
    if (isNumeric())
      numericAggregate(acc, static_cast<uint32_t>(nSub));
    else if (nSub != -1)
      acc = combine(acc, nSub);
  }
  // Read before the evaluation and before the level is taken off the queue below, because it
  // decides whether the stored state may be used.
  const bool fQueued = addedForGlobalEvaluation() || addedForEvaluation(pResource);
  if (isAggrigationRequired(pResource)) {
    if (isNumeric()) {
      // Numeric levels keep no state for reuse, so their condition is aggregated over the partners
      // on each pass. It goes in after the sub-levels, straight into acc.
      getCompoundOperator().evaluate(pResource, this, acc);
    } else {
      int nOwn;
      // Partners are asked only when this level was queued. If just a sibling or another level
      // changed, the result stored by the last queued evaluation is used. A level with broken
      // variable dependencies counts as 0.
      if (fQueued) {
        nOwn = getNumOfBrokenVarDependencies() == 0 && getCompoundOperator().evaluate(pResource, this) != 0 ? 1 : 0;
        setLevelAggrigationState(pResource, nOwn);
      } else {
        nOwn = getLevelAggrigationState(pResource);
      }
      acc = combine(acc, nOwn);
    }
  }
  if (fQueued) removeFromEvaluation(pResource, 0);
  uint32_t uValue;
  // Two-state levels store "no result" as 0, the same as false. Three-state levels shift by one,
  // so -1, 0 and 1 become 0, 1 and 2. Numeric levels store the bits of acc unchanged.
  switch (getStateModel()) {
    case twoStateCorrelation:
      uValue = acc == 1 ? 1 : 0;
      break;
    case threeStateCorrelation:
      uValue = static_cast<uint32_t>(acc + 1);
      break;
    default:
      uValue = static_cast<uint32_t>(acc);
      break;
  }
  pResource->setVariable(getVariable(), uValue, static_cast<QelImmStr::Handle*>(nullptr), 0, this);
  return acc;
}

void QelRelationshipDependency::numericAggregate(int& acc, uint32_t uArgument) const {
  // Signed 32-bit arithmetic that wraps instead of overflowing.
  const uint32_t a = static_cast<uint32_t>(acc);
  // Maximum and minimum need the signed value: 0xFFFFFFFF is -1 here and does not beat an acc of
  // 0. Sums may wrap, so 2147483647 plus 1 gives -2147483648. With opSet the last argument wins,
  // and an operation not listed leaves acc as it was.
  const int32_t v = wrap(uArgument);
  switch (iv_nRel >> 8) {
    case Op::opPlus: acc = wrap(a + uArgument); break;
    case Op::opMinus: acc = wrap(a - uArgument); break;
    case Op::opTimes: acc = wrap(a * uArgument); break;
    case Op::opMax: if (v > acc) acc = v; break;
    case Op::opMin: if (v < acc) acc = v; break;
    case Op::opUnion: acc = wrap(a | uArgument); break;
    case Op::opSet: acc = v; break;
    default: break;
  }
}

// The collection holds just the resources for which the level's own condition was last true.
// Absence therefore means either false or not yet evaluated, and getLevelAggrigationState returns
// 0 for both.
void QelRelationshipDependency::setLevelAggrigationState(QelResource* pResource, int fState) {
  if (fState != 0) {
    if (!iv_collOfResources.contains(pResource)) iv_collOfResources.add(pResource);
  } else {
    iv_collOfResources.remove(pResource);
  }
}

int QelRelationshipDependency::getLevelAggrigationState(QelResource* pResource) const {
  return iv_collOfResources.contains(pResource) ? 1 : 0;
}

void QelRelationshipDependency::resetVariables(QelResource* pResource) {
  QelTrigger::Correlation::resetVariables(pResource);
  if (!isNumeric()) iv_collOfResources.remove(pResource);
}

// The set holds plain pointers. An entry left behind could match a later resource at the same
// address and report a true state for it.
void QelRelationshipDependency::resourceDeleted(QelResource* pResource) { iv_collOfResources.remove(pResource); }

void QelRelationshipDependency::cleanupSubDeps() {
  CollOfDependencies::Cursor c(iv_collOfDependencies);
  // The cursor starts again from the first element after each removal, until the collection is
  // empty. The parent pointer is cleared before the delete so that the sub-level's destructor does
  // not go back to this collection.
  while (c.setToFirst()) {
    auto* p = const_cast<QelRelationshipDependency*>(c.element());
    p->cleanupSubDeps();
    iv_collOfDependencies.removeAt(c);
    p->iv_pParent = nullptr;
    p->getCorrelationFactory()->deleteCorrelation(p);
  }
}

// Empties this level, so deleting it afterwards leaves the moved sub-levels alive. The new parent
// must be a different level: moving to itself would add back each element it removes and never
// end.
void QelRelationshipDependency::moveSubDeps(QelRelationshipDependency* pNewParent) {
  CollOfDependencies::Cursor c(iv_collOfDependencies);
  while (c.setToFirst()) {
    auto* p = const_cast<QelRelationshipDependency*>(c.element());
    iv_collOfDependencies.removeAt(c);
    p->iv_pParent = pNewParent;
    pNewParent->iv_collOfDependencies.add(p);
  }
}

// Take path "a/b" with its condition gone: level "a/b" is deleted, then "a" if it has no condition
// or other sub-level, and the walk ends at the top level, which is neither deleted nor queued. If
// "a" must stay, it is queued because it lost an input. The caller must not use the passed pointer
// afterwards.
void QelRelationshipDependency::collectGarbage(QelRelationshipDependency* d) {
  while (d != nullptr) {
    if (d->iv_pParent == nullptr) return;
    if (d->iv_pCondition != nullptr || !d->iv_collOfDependencies.isEmpty()) break;
    QelRelationshipDependency* pParent = d->iv_pParent;
    pParent->iv_collOfDependencies.remove(d);
    // The level has just been removed from its parent; clearing the pointer keeps the destructor
    // from doing it again. pParent was saved beforehand for the next step up.
    d->iv_pParent = nullptr;
    d->getCorrelationFactory()->deleteCorrelation(d);
    d = pParent;
  }
  if (d != nullptr) QelStructure::current->addForGlobalEvaluation(d);
}

// The aggregator.

Op::Factory& QelRelationshipDependency::Aggrigator::cv_factory =
    s_aggrigatorFactory;

Op::Factory* QelRelationshipDependency::Aggrigator::getFactory() const { return &s_aggrigatorFactory; }

int QelRelationshipDependency::Aggrigator::evaluate(QelResource* pResource, QelTrigger::Correlation* pCorrelation) {
  auto* d = static_cast<QelRelationshipDependency*>(static_cast<QelRelationshipTrigger::Correlation*>(pCorrelation));
  // With no condition or no such relationship the result is the neutral one, 1 for AND and 0
  // otherwise. The numeric overload below leaves acc untouched in the same cases.
  if (d->getCondition() == nullptr) return d->hasAndRelation();
  QelRelationship* pRel = pResource->locateRelationship(d->getDirection(), d->getRelationshipId().getHandle());
  if (pRel == nullptr) return d->hasAndRelation();
  return pRel->checkCondition(d->getRelation(), d->getCondition());
}

void QelRelationshipDependency::Aggrigator::evaluate(QelResource* pResource, QelTrigger::Correlation* pCorrelation,
                                                     int& acc) {
  auto* d = static_cast<QelRelationshipDependency*>(static_cast<QelRelationshipTrigger::Correlation*>(pCorrelation));
  if (d->getCondition() == nullptr) return;
  if (QelRelationship* pRel = pResource->locateRelationship(d->getDirection(), d->getRelationshipId().getHandle()))
    pRel->aggregateCondition(d->getCondition(), acc);
}

// The dependency trigger.

QelRelationshipDependency* QelRelationshipDependencyTrigger::locateDependency(const char* szName, int nDir) const {
  IString strId = dependencyId(szName, nDir);
  return static_cast<QelRelationshipDependency*>(
      static_cast<QelRelationshipTrigger::Correlation*>(locateCorrelation(static_cast<const char*>(strId))));
}

QelRelationshipDependency* QelRelationshipDependencyTrigger::createDependency(const char* szName, int nDir,
                                                                              uint32_t uRel,
                                                                              QelTrigger::Correlation::StateModel model,
                                                                              uint32_t uRank) {
  // An existing top level keeps its place and its sub-levels, and setConfigState hands the new
  // values down to them.
  if (QelRelationshipDependency* p = locateDependency(szName, nDir)) {
    p->setConfigState(uRel, model, uRank);
    return p;
  }
  IString strId = dependencyId(szName, nDir);
  auto* p = new QelRelationshipDependency(uRel, nullptr, static_cast<DIRECTION>(nDir), strId, nullptr, nullptr, model,
                                          uRank);
  p->setup();
  addOrReplaceCorrelation(p, 0);
  return p;
}

QelRelationshipDependency* QelRelationshipDependencyTrigger::createDependency(const char* szName, const char* szPath,
                                                                              int nDir,
                                                                              QelRelationshipCondition* pCondition) {
  QelRelationshipDependency* pTop = locateDependency(szName, nDir);
  // A condition may arrive before its dependency is configured. The top level is then made with
  // AND, the three-state model and a rank one above the condition's; a later createDependency with
  // values or a restored top level replaces these settings.
  if (pTop == nullptr) {
    IString strId = dependencyId(szName, nDir);
    pTop = new QelRelationshipDependency(QelRelationshipDependency::relAND, nullptr, static_cast<DIRECTION>(nDir),
                                         strId, nullptr, nullptr, QelTrigger::Correlation::threeStateCorrelation,
                                         pCondition->getEvaluationRank() + 1);
    pTop->setup();
    addOrReplaceCorrelation(pTop, 0);
  }
  QelRelationshipDependency* pCurrent = pTop;
  IString strFullPath = pTop->getId().getText();
  strFullPath += "/";
  IString strRest = szPath != nullptr ? szPath : "";
  // Each pass handles one part of the path. Name "dep" with path "a/b" and FORWARD goes from
  // "%fd:dep" to "%fd:dep/a" for relationship "a", then to "%fd:dep/a/b" for "a/b", and only this
  // last level gets the condition. Positions are 1-based: the slash is at 2, so one character is
  // taken and two are removed, leaving "b".
  for (unsigned nPass = 1;; ++nPass) {
    if (nPass > 1) strFullPath += "/";
    const unsigned nPos = strRest.indexOf("/");
    IString strPart = nPos == 0 ? strRest : nPos == 1 ? IString("") : strRest.subString(1, nPos - 1);
    const bool fLast = nPos == 0;
    // An empty part (a leading, doubled or trailing "/", or no path at
    // all) names no relationship.
    if (strPart.length() == 0) {
      // Levels made for earlier parts are cleared away again if nothing else uses them. For "a//b"
      // that is level "a", unless it already had a condition or sub-levels.
      QelRelationshipDependency::collectGarbage(pCurrent);
      return nullptr;
    }
    if (!fLast) strRest.remove(1, nPos);
    strFullPath += strPart;
    QelImmStr strId(static_cast<const char*>(strFullPath), dictionary());
    if (QelRelationshipDependency* pSub = pCurrent->locateSubDependency(strId.getHandle())) {
      pCurrent = pSub;
      if (fLast) pSub->setCondition(pCondition);
    } else {
      const char* sz = strFullPath;
      // The first slash in the id ends the dependency name and the rest is the relationship name,
      // so "%fd:dep/a/b" gives "a/b". This relies on a dependency name without a slash.
      const char* szRel = std::strchr(sz, '/');
      auto* pNew = new QelRelationshipDependency(pCurrent->getRelation(), pCurrent, static_cast<DIRECTION>(nDir), sz,
                                                 szRel != nullptr ? szRel + 1 : "", fLast ? pCondition : nullptr,
                                                 pCurrent->getStateModel(), pCurrent->getEvaluationRank());
      pNew->setup();
      addOrReplaceCorrelation(pNew, 1);
      // From here on the parent owns the new level and deletes it with its other sub-levels.
      pCurrent->iv_collOfDependencies.add(pNew);
      pCurrent = pNew;
    }
    if (fLast) return pCurrent;
  }
}

void QelRelationshipDependencyTrigger::addOrReplaceDependency(QelRelationshipDependency* pDependency) {
  auto* pOld = static_cast<QelRelationshipDependency*>(
      static_cast<QelRelationshipTrigger::Correlation*>(locateCorrelation(pDependency->getId().getHandle())));
  if (pOld != nullptr && pOld != pDependency) {
    // The sub-levels must move before the old top level is deleted, since its destructor deletes
    // those it still has together with their conditions. The check above also keeps a level from
    // being moved into itself.
    pOld->moveSubDeps(pDependency);
    pOld->getCorrelationFactory()->deleteCorrelation(pOld);
  }
  addOrReplaceCorrelation(pDependency, 0);
}

void QelRelationshipDependencyTrigger::resetDepVariables(int nDir, QelImmStr::Handle* hRelId, QelResource* pResource) {
  if (hRelId == nullptr) return;
  std::vector<QelRelationshipDependency*> v;
  allCorrelationsDo(
      [](QelTrigger::Correlation* p, void* d) {
        static_cast<std::vector<QelRelationshipDependency*>*>(d)->push_back(
            static_cast<QelRelationshipDependency*>(static_cast<QelRelationshipTrigger::Correlation*>(p)));
        return 1;
      },
      &v);
  for (QelRelationshipDependency* pDep : v) {
    if (locateCorrelation(pDep->getId().getHandle()) != pDep) continue;
    if (pDep->getDirection() != nDir || pDep->getRelationshipId().getHandle() != hRelId) continue;
    // Climbs from the level of the lost relationship towards the top and resets each level that no
    // longer applies. If "a/b" is lost while the resource still has "a", level "a/b" is reset and
    // the climb stops at "a".
    QelRelationshipDependency* d = pDep;
    QelRelationshipDependency* pLast = nullptr;
    while (d != nullptr) {
      if (d->getParent() == nullptr) {
        // The top level has no relationship of its own, so it applies as long as a sub-level other
        // than the one just reset does.
        if (d->isSubEvaluationRequired(pResource, pLast)) break;
      } else if (pResource->hasRelationship(nDir, d->getRelationshipId().getHandle())) {
        break;
      }
      d->resetVariables(pResource);
      d->removeFromEvaluation(pResource, 0);
      pLast = d;
      d = d->getParent();
    }
    // The level where the climb stopped has lost an input and must be evaluated again. A null d
    // means the whole tree was reset for this resource, so nothing is queued.
    if (d != nullptr) d->addForEvaluation(pResource);
  }
}
