// Relationship conditions, the condition trigger, and the relationship's
// condition services.
#include <vector>

#include "relationship/QelRelationshipTrigger.h"
#include "structure/QelStructure.h"

namespace {

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

// Null when the Structure part has no current config owner. The constructor and createCondition
// pass that null on as the source, so a condition can be made without one.
QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

QelRelationshipKinds::DIRECTION opposite(int nDir) {
  return nDir == QelRelationshipKinds::FORWARD ? QelRelationshipKinds::BACKWARD : QelRelationshipKinds::FORWARD;
}

// The direction here is the dependency's, not the condition's. Name "dep", path "a/b" and FORWARD
// give "%fc:dep/a/b". A null name or path counts as empty, so two nulls give "%fc:/".
IString conditionId(const char* szName, const char* szPath, int nDir) {
  IString str(nDir == QelRelationshipKinds::FORWARD ? "%fc:" : "%bc:");
  str += szName != nullptr ? szName : "";
  str += "/";
  str += szPath != nullptr ? szPath : "";
  return str;
}

// The casts are not checked at run time, so the condition trigger must hold nothing but
// relationship conditions.
QelRelationshipCondition* asCondition(QelTrigger::Correlation* p) {
  return static_cast<QelRelationshipCondition*>(static_cast<QelRelationshipTrigger::Correlation*>(p));
}

}  // namespace

// iv_strConditionId keeps the dependency's name, which addOrReplaceCondition later uses to find
// the tree. The constructor does not attach the condition to a level.
QelRelationshipCondition::QelRelationshipCondition(DIRECTION nDir, const char* szDependencyName, const char* szId,
                                                   const char* szPath, StateModel model, uint32_t uRank)
    : QelConfigFor<QelPart::Structure>::Object(updateSource()),
      QelRelationshipTrigger::Correlation(QelStructure::current->getRelConTrigger(), nDir, szId, szPath, model, uRank),
      iv_strConditionId(szDependencyName, dictionary()) {}

QelRelationshipCondition::QelRelationshipCondition(const PersistentDescriptor* d)
    : QelConfigFor<QelPart::Structure>::Object(d),
      QelRelationshipTrigger::Correlation(QelStructure::current->getRelConTrigger(), d),
      iv_strConditionId(dictionary()->locateHandle(d->hConditionId)) {}

QelRelationshipCondition::~QelRelationshipCondition() {
  // The level must forget this condition before garbage collection. While its pointer is set,
  // collectGarbage would keep the level, and the level's destructor would delete the condition a
  // second time. When the level itself is being deleted it has already cleared iv_pDependency, so
  // this block is skipped.
  if (QelRelationshipDependency* pLevel = iv_pDependency) {
    iv_pDependency = nullptr;
    pLevel->setCondition(nullptr);
    QelRelationshipDependency::collectGarbage(pLevel);
  }
  cleanupRequiredTriggers();
}

// A restored condition goes through the same attachment as a new one, which rebuilds the unsaved
// sub-levels of its path. The result is null if the path cannot be attached, and the object is
// then already deleted.
QelRelationshipCondition* QelRelationshipCondition::Factory::restoreObject(const PersistentDescriptor* d) {
  return QelStructure::current->getRelConTrigger()->addOrReplaceCondition(new QelRelationshipCondition(d));
}

QelTrigger::Correlation::Factory* QelRelationshipCondition::getCorrelationFactory() const {
  return static_cast<Factory*>(cv_pFactory);
}

void QelRelationshipCondition::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(d);
  QelRelationshipTrigger::Correlation::setupPersistentDescriptor(d);
  d->hConditionId = iv_strConditionId.getPersistentHandle();
}

void QelRelationshipCondition::setDefaultConfigState() {
  cleanup(1);
  QelStructure::current->addForGlobalEvaluation(this);
  setEvaluationRank(0);
  resetAction(0);
  resetAction(1);
  resetHistoryMsg(0);
  resetHistoryMsg(1);
  // The two-state model skips the reset for -1.
  if (getStateModel() != twoStateCorrelation) resetHistoryMsg(-1);
}

int QelRelationshipCondition::isEvaluationRequired(QelResource* pResource) {
  return pResource->locateRelationship(getDirection(), getRelationshipId().getHandle()) != nullptr ? 1 : 0;
}

// The condition trigger.

QelRelationshipCondition* QelRelationshipConditionTrigger::locateCondition(const char* szDependencyName,
                                                                           const char* szPath, int nDir) const {
  IString strId = conditionId(szDependencyName, szPath, nDir);
  QelTrigger::Correlation* p = locateCorrelation(static_cast<const char*>(strId));
  return p != nullptr ? asCondition(p) : nullptr;
}

// An existing condition is updated in place, so it stays attached to its level and pointers to it
// stay valid. For a new one the direction is turned twice: a FORWARD dependency gets a BACKWARD
// condition here, and addOrReplaceCondition turns it back to FORWARD to find the tree.
QelRelationshipCondition* QelRelationshipConditionTrigger::createCondition(const char* szDependencyName,
                                                                           const char* szPath, int nDir,
                                                                           QelTrigger::Correlation::StateModel model,
                                                                           uint32_t uRank) {
  if (QelRelationshipCondition* p = locateCondition(szDependencyName, szPath, nDir)) {
    p->performConfigUpdate(updateSource());
    p->setStateModel(model);
    p->setEvaluationRank(uRank);
    return p;
  }
  IString strId = conditionId(szDependencyName, szPath, nDir);
  return addOrReplaceCondition(new QelRelationshipCondition(opposite(nDir), szDependencyName, strId, szPath, model, uRank));
}

// Callers must go on with the returned pointer, because a condition whose path has an empty part,
// such as "a//b", is deleted here and null comes back.
QelRelationshipCondition* QelRelationshipConditionTrigger::addOrReplaceCondition(QelRelationshipCondition* pCondition) {
  addOrReplaceCorrelation(pCondition, 0);
  QelRelationshipDependency* pLevel = QelStructure::current->getRelDepTrigger()->createDependency(
      pCondition->getConditionId().getText(), pCondition->getRelationshipId().getText(),
      opposite(pCondition->getDirection()), pCondition);
  if (pLevel == nullptr) {
    removeCorrelation(pCondition);
    pCondition->getCorrelationFactory()->deleteCorrelation(pCondition);
    return nullptr;
  }
  // This closes the link between the two: createDependency has already stored the condition in the
  // level.
  pCondition->setDependency(pLevel);
  return pCondition;
}

void QelRelationshipConditionTrigger::resetConVariables(int nDir, QelImmStr::Handle* hRelId, QelResource* pResource) {
  if (hRelId == nullptr) return;
  struct Context {
    int nDir;
    QelImmStr::Handle* hRelId;
    QelResource* pResource;
  } ctx{nDir, hRelId, pResource};
  allCorrelationsDo(
      [](QelTrigger::Correlation* p, void* d) {
        auto* c = static_cast<Context*>(d);
        QelRelationshipCondition* pCondition = asCondition(p);
        // Names are compared by handle, so hRelId must come from the same dictionary. A mismatch
        // returns the same 1 as a match, and the walk goes on to the next condition.
        if (pCondition->getDirection() != c->nDir || pCondition->getRelationshipId().getHandle() != c->hRelId) return 1;
        pCondition->unlinkRequiredTriggers(c->pResource);
        pCondition->resetVariables(c->pResource);
        pCondition->removeFromEvaluation(c->pResource, 0);
        return 1;
      },
      &ctx);
}

void QelRelationshipConditionTrigger::queryCorrelationInfo(QelTrigger::Correlation* pCorrelation,
                                                           QelDataVector::OutMsg::Table* pTable) {
  QelRelationshipCondition* p = asCondition(pCorrelation);
  pTable->setData(0x3011, nullptr, p->getRelationshipId().getHandle());
  // The entry is written for backward conditions alone; a table without it means forward.
  if (p->getDirection() == QelRelationshipKinds::BACKWARD) pTable->setData(0x3020, nullptr, 1u);
  IString strId = p->getId().getText();
  // The dependency name is cut out of the id with 1-based positions. From "%fc:dep/a/b" the part
  // from position 5 is "dep/a/b"; its first slash is at 4, so three characters, "dep", are taken.
  // No slash, or a slash in first place, gives an empty name.
  IString strRest = strId.length() > 4 ? strId.subString(5, 0) : IString("");
  const unsigned nPos = strRest.indexOf("/");
  IString strName = nPos == 0 ? IString("") : nPos == 1 ? IString("") : strRest.subString(1, nPos - 1);
  pTable->setData(0x3041, nullptr, static_cast<const char*>(strName));
}

// The relationship's condition services.

void QelRelationship::supportingConditionChanged(Dependency* pDependency) const {
  if (pDependency == nullptr) return;
  forEachLink([&](const Link* pLink) {
    if (QelResource* pPartner = pLink->getLinkedResource()) pDependency->addForEvaluation(pPartner);
    return true;
  });
}

int QelRelationship::checkCondition(uint32_t uRel, Condition* pCondition) const {
  // r is the result when no partner decides otherwise: 1 for AND, 0 for OR. With no links at all
  // it is returned as it is.
  const int r = uRel == QelRelationshipDependency::relAND ? 1 : 0;
  std::vector<QelResource*> v;
  forEachLink([&](const Link* pLink) {
    v.push_back(pLink->getLinkedResource());
    return true;
  });
  // The first partner that differs from r settles the result. For AND with partner values 1, 0, 1
  // the second returns 0 and the third is not asked. A link without a resource counts as 0, so it
  // makes AND fail and leaves OR open.
  for (QelResource* pPartner : v) {
    const int nValue = pPartner != nullptr && pPartner->checkCondition(pCondition) ? 1 : 0;
    if (nValue != r) return nValue;
  }
  return r;
}

void QelRelationship::aggregateCondition(Condition* pCondition, int& acc) const {
  std::vector<QelResource*> v;
  forEachLink([&](const Link* pLink) {
    if (QelResource* pPartner = pLink->getLinkedResource()) v.push_back(pPartner);
    return true;
  });
  // Unlike checkCondition there is no early end: every partner with a resource folds its value
  // into acc, in the order of the links, and missing ones are left out instead of counting as 0.
  for (QelResource* pPartner : v) pPartner->aggregateCondition(pCondition, acc);
}
