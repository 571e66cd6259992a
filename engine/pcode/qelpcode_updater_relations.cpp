// The updater's relationship and trigger operations: relationships of the
// selected resources, relationship classes, trigger links, triggers with
// their actions, correlations with their operators, actions and history
// messages, and the relationship dependencies and conditions held by the
// structure's two relationship triggers.
#include <string>

#include "config/qelcfg.h"
#include "pcode/qelpcode_updater.h"
#include "relationship/QelRelationshipClass.h"
#include "relationship/QelRelationshipTrigger.h"
#include "resource/QelResourceTriggers.h"
#include "structure/QelStructureProcedure.h"

// Changes the relationship side of the structure on behalf of pcode: relationships, relationship
// classes, triggers, correlations, and the dependencies and conditions kept by two special
// triggers. The interpreter methods check the gates and resolve the operands, then act on the
// structure or hand over to a context method, which mostly walks the selected resources. Additions
// need an open configuration update. Building goes from the outside in: a trigger before its
// correlations, a dependency before its conditions, and either kind of correlation before its
// operators. References to absent resources, triggers and procedures are often accepted by id,
// with a warning.
typedef QelStructure::UpdaterInterpreter UpdaterInterpreter;
typedef UpdaterInterpreter::Context UpdaterContext;
typedef UpdaterInterpreter::BaseContext BaseContext;

namespace {

using namespace QelDataVector;
typedef QelConfigFor<QelPart::Structure>::Owner ConfigOwner;
typedef QelTrigger::Correlation Correlation;

UpdaterContext* updater(BaseContext* pContext) { return static_cast<UpdaterContext*>(pContext); }

const char* textOf(const String& str) { return UpdaterContext::textOf(str); }

std::string str(const char* sz) { return sz != nullptr ? sz : ""; }

std::string nameOf(const QelResource* pResource) { return str(pResource->getId().getText().c_str()); }

// Null when there is no owner or no open update. Besides serving the gate, the source is passed
// along with trigger links when they are made and removed.
QelConfig::Source* updateSource() {
  ConfigOwner* pOwner = ConfigOwner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

// The configuration gate: an update must be open.
bool passConfig(UpdaterContext* c) {
  if (updateSource() != nullptr) return true;
  c->setRetCode(rcInstructionError, rsnConfigurationUpdateModeIsNotSet, nullptr);
  return false;
}

// The resource selection gate, a warning.
bool passSelection(UpdaterContext* c) {
  // Used after passConfig where both apply, so a closed update is reported before an empty
  // selection.
  if (!c->isResourceSelectionEmpty()) return true;
  c->setRetCode(rcWarning, rsnNoResourcesSelected, nullptr);
  return false;
}

// An operand interned in the structure dictionary (its own handle while a
// global procedure runs); null for a null operand.
QelImmStr intern(UpdaterContext* c, const String& s) {
  // A caller must hold the result for as long as it uses the handle. A null result is how the
  // operations below recognise a missing id.
  if (QelImmStr::Handle* h = c->globalHandle(s)) return QelImmStr(h);
  return QelImmStr(textOf(s), QelGlobPartFor<QelPart::Structure>::current);
}

// The selection is walked by cursor; nothing these operations do changes it.
template <class F>
void forEachSelected(const UpdaterContext::CollOfResources& coll, F f) {
  // The callback returns true to go on and false to stop. The cursor runs over the live
  // collection, not a copy, so a callback must not add to or remove from the selection.
  UpdaterContext::CollOfResources::Cursor c(coll);
  for (bool more = c.setToFirst(); more; more = c.setToNext())
    if (!f(c.element())) return;
}

// Only 0 is forward; any other value reads as backward. The callers clear the extra flag bit of a
// direction first, otherwise 2 would be shown as "BACKWARD".
const char* directionWord(unsigned int nDir) { return nDir == 0 ? "FORWARD" : "BACKWARD"; }

// "%fd:" or "%bd:" + condition id.
std::string dependencyKey(const char* szConditionId, unsigned int nDir) {
  // Condition "c1" gives "%fd:c1" for direction 0 and "%bd:c1" for 1. The key is used only in
  // reports here; the lookup itself takes id and direction separately.
  return (nDir == 0 ? "%fd:" : "%bd:") + str(szConditionId);
}

// "%fc:" or "%bc:" + condition id + "/" + relationship id.
std::string conditionKey(const char* szConditionId, const char* szRelationshipId, unsigned int nDir) {
  // Condition "c1" with relationship "uses" and direction 1 gives "%bc:c1/uses". A null id leaves
  // its place empty.
  return (nDir == 0 ? "%fc:" : "%bc:") + str(szConditionId) + "/" + str(szRelationshipId);
}

// The relationship condition of the ids and direction, or null after
// reporting the missing trigger or condition with the code.
QelRelationshipCondition* locateCondition(UpdaterContext* c, QelDataVector::RetCode uRetCode, const String& strConditionId,
                                          const String& strRelationshipId, unsigned int nDir) {
  // The return code is a parameter because removing a condition only warns when it is missing,
  // while adding operators to it is an error.
  QelRelationshipConditionTrigger* pTrigger = QelStructure::current->getRelConTrigger();
  if (pTrigger == nullptr) {
    c->setRetCode(uRetCode, rsnTriggerNotFound, "RelCon");
    return nullptr;
  }
  const char* szConditionId = textOf(strConditionId);
  const char* szRelationshipId = textOf(strRelationshipId);
  QelRelationshipCondition* pCondition =
      pTrigger->locateCondition(szConditionId, szRelationshipId, static_cast<int>(nDir));
  // The condition is looked up by both ids and the direction, so the report carries the three of
  // them in one key.
  if (pCondition == nullptr)
    c->setRetCode(uRetCode, rsnConditionNotFound, conditionKey(szConditionId, szRelationshipId, nDir).c_str());
  return pCondition;
}

// Null without a current structure, for an id without a handle, and for an id that names no
// trigger. Nothing is reported, so each caller chooses its own severity.
QelResource::Trigger* findTrigger(UpdaterContext* c, const String& strId) {
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hId = c->locateHandle(strId);
  return pStructure != nullptr && hId != nullptr ? pStructure->locateTrigger(hId) : nullptr;
}

// pTrigger must not be null; callers test the trigger first and report it on their own.
Correlation* locateCorrelation(UpdaterContext* c, QelTrigger* pTrigger, const String& strId) {
  QelImmStr::Handle* hId = c->locateHandle(strId);
  return hId != nullptr ? pTrigger->locateCorrelation(hId) : nullptr;
}

// The trigger, then its correlation, each unknown one reported with the code
// given; null when either is missing.
Correlation* locateTriggerCorrelation(UpdaterContext* c, const String& strTriggerId, const String& strCorrelationId,
                                      RetCode rc) {
  // The trigger comes first because correlation ids are looked up within it. At most one of the
  // two reports is made per call.
  QelResource::Trigger* pTrigger = findTrigger(c, strTriggerId);
  if (pTrigger == nullptr) {
    c->setRetCode(rc, rsnTriggerNotFound, textOf(strTriggerId));
    return nullptr;
  }
  Correlation* pCorrelation = locateCorrelation(c, pTrigger, strCorrelationId);
  if (pCorrelation == nullptr) c->setRetCode(rc, rsnCorrelationNotFound, textOf(strCorrelationId));
  return pCorrelation;
}

// One action slot of an owner: a null operand empties it; otherwise it names
// the global procedure of the id, or the id alone while there is none (4,
// "Procedure not found").
void assignAction(UpdaterContext* c, QelTrigger::Action::Owner* pOwner, int nSlot, const String& strActionId) {
  // A null operand is an order to clear, not "leave as it is". To keep one action while changing
  // the other, both ids have to be given again.
  if (strActionId.isNull()) {
    pOwner->resetAction(nSlot);
    return;
  }
  const QelImmStr strId = intern(c, strActionId);
  QelStructure::Procedure* pProcedure = QelStructure::current->locateProcedure(strId.getHandle());
  // Only a warning: setAction then gets a null procedure together with the id, so the slot still
  // carries the name.
  if (pProcedure == nullptr) c->setRetCode(rcWarning, rsnProcedureNotFound, textOf(strActionId));
  pOwner->setAction(nSlot, pProcedure, strId.getHandle());
}

// Each required trigger id added to the correlation; an id of no trigger is
// reported and still added (it is awaited).
void addRequiredTriggers(UpdaterContext* c, Correlation* pCorrelation, const ArrayOfStrings* pArrayOfStrings) {
  // A null array means that no triggers are required, and is no error.
  if (pArrayOfStrings == nullptr) return;
  for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
    const String& strId = (*pArrayOfStrings)[i];
    const QelImmStr strTriggerId = intern(c, strId);
    if (strTriggerId.isNull()) continue;
    // The lookup serves the warning alone. Only the handle is passed on, so known and unknown
    // triggers are added in the same way.
    if (QelStructure::current->locateTrigger(strTriggerId.getHandle()) == nullptr)
      c->setRetCode(rcWarning, rsnRequiredTriggerNotFound, textOf(strId));
    pCorrelation->addRequiredTrigger(strTriggerId.getHandle());
  }
}

// Configuration objects are deleted through their own factory rather than with delete. The pointer
// must not be used after this call.
void deleteConfigObject(QelConfig::Object* pObject) { pObject->getConfigObjectFactory()->deleteConfigObject(pObject); }

}  // namespace

// ---------------------------------------------------------------------------
// Context operations.

void UpdaterContext::addRelationship(const String& strRelationshipId, QelImmStr::Handle* hSupportingId,
                                     QelResource* pSupporting) {
  // A null relationship id or supporting id ends the operation without a report, before any
  // resource is touched.
  const QelImmStr strRelId = intern(this, strRelationshipId);
  if (strRelId.isNull() || hSupportingId == nullptr) return;
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    // pSupporting may be null, in which case the resource gets only the supporting id. The first
    // refusal stops the walk; resources handled earlier keep their new relationship.
    if (pResource->addRelationship(strRelId.getHandle(), hSupportingId, pSupporting)) return true;
    setRetCode(rcInstructionError, rsnRelationshipCouldNotBeAdded, textOf(strRelationshipId));
    return false;
  });
}

// Unlike the addition, this visits each selected resource whatever happens, as one without the
// relationship only draws a warning.
void UpdaterContext::removeRelationship(const String& strRelationshipId, QelImmStr::Handle* hSupportingId,
                                        const char* szSupportingId, int fIncludingSubRels) {
  QelImmStr::Handle* hRelId = locateHandle(strRelationshipId);
  forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
    // An id without a handle cannot be part of a relationship, so the null tests skip the call and
    // lead to the same warning. With two resources selected, an unknown relationship id is
    // reported twice.
    if (hRelId == nullptr || hSupportingId == nullptr ||
        pResource->removeRelationship(hRelId, hSupportingId, fIncludingSubRels) == 0) {
      // szSupportingId is passed besides the handle for this text alone, since the handle may be
      // null. A report reads "web -> uses -> db".
      const std::string text =
          nameOf(pResource) + " -> " + str(textOf(strRelationshipId)) + " -> " + str(szSupportingId);
      setRetCode(rcWarning, rsnRelationshipNotFound, text.c_str());
    }
    return true;
  });
}

void UpdaterContext::addRelationshipClass(const String& strClassId, const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  QelStructure* pStructure = QelStructure::current;
  const QelImmStr strId = intern(this, strClassId);
  QelRelationshipClass* pClass = strId.isNull() ? nullptr : pStructure->createRelationshipClass(strId.getHandle());
  // The class is created before the list is looked at, so a null list still leaves a class, just
  // without relationships added by this call.
  if (pClass == nullptr || pArrayOfRelSpecs == nullptr) return;
  for (unsigned int i = 0; i < pArrayOfRelSpecs->count(); ++i) {
    const ArrayOfRelSpecs::RelSpec& rel = (*pArrayOfRelSpecs)[i];
    const QelImmStr strRelId = intern(this, rel.strId);
    if (strRelId.isNull()) continue;
    // nDir packs two values: the bit of value 2 is a separate flag, and the rest is the direction.
    // 3 gives direction 1 and flag 1, 2 gives direction 0 and flag 1, and 1 gives direction 1 and
    // flag 0.
    pClass->addRelationship(strRelId.getHandle(), rel.nDir & ~2, (rel.nDir & 2) != 0 ? 1 : 0);
  }
}

// Has two modes: without relationships listed it deletes the class itself, otherwise it takes only
// those listed out of the class.
void UpdaterContext::removeRelationshipClass(const String& strClassId, const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  QelStructure* pStructure = QelStructure::current;
  QelImmStr::Handle* hId = locateHandle(strClassId);
  QelRelationshipClass* pClass = hId != nullptr ? pStructure->locateRelationshipClass(hId) : nullptr;
  if (pClass == nullptr) {
    setRetCode(rcWarning, rsnRelationshipClassNotFound, textOf(strClassId));
    return;
  }
  // A null list and an empty one mean the same. A caller must not pass an empty list to express
  // "remove nothing", since that deletes the class.
  if (pArrayOfRelSpecs == nullptr || pArrayOfRelSpecs->count() == 0) {
    deleteConfigObject(pClass);
    return;
  }
  for (unsigned int i = 0; i < pArrayOfRelSpecs->count(); ++i) {
    const ArrayOfRelSpecs::RelSpec& rel = (*pArrayOfRelSpecs)[i];
    // The flag bit is masked off as in the addition, so an entry given as 3 is looked for, and
    // reported, with direction 1.
    const int nDir = rel.nDir & ~2;
    QelImmStr::Handle* hRelId = locateHandle(rel.strId);
    // A relationship not in the class is reported and the next is tried. The text for class "k1"
    // reads "k1 -> uses:BACKWARD".
    if (hRelId == nullptr || pClass->removeRelationship(hRelId, nDir) == 0) {
      const std::string text = str(textOf(strClassId)) + " -> " + str(textOf(rel.strId)) + ":" +
                               directionWord(static_cast<unsigned int>(nDir));
      setRetCode(rcWarning, rsnRelationshipNotFound, text.c_str());
    }
  }
}

// The ids form the outer loop, so an unknown trigger is reported once, however many resources are
// selected.
void UpdaterContext::linkToTrigger(const ArrayOfStrings* pArrayOfStrings) {
  QelStructure* pStructure = QelStructure::current;
  QelConfig::Source* pSource = updateSource();
  for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
    const String& strId = (*pArrayOfStrings)[i];
    const QelImmStr strTriggerId = intern(this, strId);
    if (strTriggerId.isNull()) continue;
    // The link is made even without the trigger: the resource then gets a null pointer and the
    // handle. The id is therefore interned, not just located.
    QelResource::Trigger* pTrigger = pStructure->locateTrigger(strTriggerId.getHandle());
    if (pTrigger == nullptr) setRetCode(rcWarning, rsnTriggerNotFound, textOf(strId));
    forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
      pResource->linkToTrigger(pTrigger, strTriggerId.getHandle(), pSource);
      return true;
    });
  }
}

// The source of the open update goes with each removal. A missing link is reported per resource,
// so an unknown id with three resources selected gives three warnings.
void UpdaterContext::unlinkFromTrigger(const ArrayOfStrings* pArrayOfStrings) {
  QelConfig::Source* pSource = updateSource();
  for (unsigned int i = 0; i < pArrayOfStrings->count(); ++i) {
    const String& strId = (*pArrayOfStrings)[i];
    QelImmStr::Handle* hId = locateHandle(strId);
    forEachSelected(iv_collOfResources, [&](QelResource* pResource) {
      if (hId == nullptr || pResource->unlinkFromTrigger(hId, pSource) == 0) {
        const std::string text = nameOf(pResource) + " -> " + str(textOf(strId));
        setRetCode(rcWarning, rsnTriggerLinkNotFound, text.c_str());
      }
      return true;
    });
  }
}

// Turns a flat list into a tree of operators. pCurrent is the compound operator the next entry
// goes into, and null stands for the top level. The order of the entries therefore carries the
// nesting.
void UpdaterContext::addOperator(QelCorrelation* pCorrelation, const ArrayOfOperators* pArrayOfOperators) {
  if (pArrayOfOperators == nullptr) return;
  QelCorrelation::CompoundOperator* pCurrent = nullptr;
  for (unsigned int i = 0; i < pArrayOfOperators->count(); ++i) {
    const ArrayOfOperators::Operator& op = (*pArrayOfOperators)[i];
    // A closing entry adds nothing; it steps out by one level. At the top level pCurrent stays
    // null, so a surplus closing entry has no effect.
    if (op.uAttr == ArrayOfOperators::Operator::uAttrCloseGroup) {
      pCurrent = pCurrent != nullptr ? pCurrent->getOuterCompoundOperator() : nullptr;
      continue;
    }
    // What addOperator returns becomes the parent of the next entry. If the first entry returns a
    // compound G, the second is added under G; a closing entry then goes back to the operator
    // around G, or to the top level if there is none.
    pCurrent = pCorrelation->addOperator(op.uAttr, textOf(op.strLsVarId), textOf(op.strRsVarId), op.uRsConst, pCurrent);
  }
}

// ---------------------------------------------------------------------------
// Relationships and relationship classes.

void UpdaterInterpreter::addRelationship(BaseContext* pContext, const String& strRelationshipId,
                                         const String& strSupportingResourceId) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c) || !passSelection(c)) return;
  // Interned before the lookup, so that the relationship can refer to a supporting resource that
  // does not exist yet. The missing resource is a warning, and the context method gets a null
  // pointer with the id.
  const QelImmStr strSupportingId = intern(c, strSupportingResourceId);
  QelResource* pSupporting = QelStructure::current->locateResource(strSupportingId.getHandle());
  if (pSupporting == nullptr) c->setRetCode(rcWarning, rsnSupportingResourceNotFound, textOf(strSupportingResourceId));
  c->addRelationship(strRelationshipId, strSupportingId.getHandle(), pSupporting);
}

// Only the selection is required, not an open update. The supporting id goes as a handle for the
// lookup and as text for the report, and the flag is reduced to 0 or 1.
void UpdaterInterpreter::removeRelationship(BaseContext* pContext, const String& strRelationshipId,
                                            const String& strSupportingResourceId, s32 fIncludingSubRels) {
  UpdaterContext* c = updater(pContext);
  if (!passSelection(c)) return;
  c->removeRelationship(strRelationshipId, c->locateHandle(strSupportingResourceId), textOf(strSupportingResourceId),
                        fIncludingSubRels != 0 ? 1 : 0);
}

// Works on the structure, not on the selection, so only the update gate applies.
void UpdaterInterpreter::addRelationshipClass(BaseContext* pContext, const String& strClassId,
                                              const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  c->addRelationshipClass(strClassId, pArrayOfRelSpecs);
}

void UpdaterInterpreter::removeRelationshipClass(BaseContext* pContext, const String& strClassId,
                                                 const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  updater(pContext)->removeRelationshipClass(strClassId, pArrayOfRelSpecs);
}

// ---------------------------------------------------------------------------
// Trigger links and triggers.

void UpdaterInterpreter::linkToTrigger(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  // Past these gates the context method has a non-null update source to give to each link.
  if (!passConfig(c) || !passSelection(c)) return;
  c->linkToTrigger(pArrayOfStrings);
}

// Unlike the other removals in this group of operations, this one requires an open update, because
// the removal is made with that update's source.
void UpdaterInterpreter::unlinkFromTrigger(BaseContext* pContext, const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c) || !passSelection(c)) return;
  c->unlinkFromTrigger(pArrayOfStrings);
}

void UpdaterInterpreter::createTrigger(BaseContext* pContext, const String& strTriggerId,
                                       const String& strDescription) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  const QelImmStr strId = intern(c, strTriggerId);
  const QelImmStr strText = intern(c, strDescription);
  // A null trigger id creates nothing and reports nothing. A null description is allowed and is
  // passed as a null handle.
  if (!strId.isNull()) QelStructure::current->createTrigger(strId.getHandle(), strText.getHandle());
}

// No update gate here; an unknown trigger is only a warning. The trigger is deleted through its
// configuration factory.
void UpdaterInterpreter::destroyTrigger(BaseContext* pContext, const String& strTriggerId) {
  UpdaterContext* c = updater(pContext);
  QelResource::Trigger* pTrigger = findTrigger(c, strTriggerId);
  if (pTrigger == nullptr) {
    c->setRetCode(rcWarning, rsnTriggerNotFound, textOf(strTriggerId));
    return;
  }
  deleteConfigObject(pTrigger);
}

void UpdaterInterpreter::assignTriggerAction(BaseContext* pContext, const String& strTriggerId,
                                             const String& strSetupActionId, const String& strCleanupActionId) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  QelResource::Trigger* pTrigger = findTrigger(c, strTriggerId);
  if (pTrigger == nullptr) {
    c->setRetCode(rcInstructionError, rsnTriggerNotFound, textOf(strTriggerId));
    return;
  }
  // Slot 1 holds the setup action and slot 0 the cleanup action. Both are written on each call,
  // and a null id clears its slot.
  assignAction(c, pTrigger, 1, strSetupActionId);
  assignAction(c, pTrigger, 0, strCleanupActionId);
}

// ---------------------------------------------------------------------------
// Correlations.

void UpdaterInterpreter::createCorrelation(BaseContext* pContext, const String& strTriggerId,
                                           const String& strCorrelationId, u32 nStateModel, u32 uEvaluationRank,
                                           const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  // The trigger must exist, since the correlation is created inside it. This differs from
  // linkToTrigger, where the bare id is enough.
  QelResource::Trigger* pTrigger = findTrigger(c, strTriggerId);
  if (pTrigger == nullptr) {
    c->setRetCode(rcInstructionError, rsnTriggerNotFound, textOf(strTriggerId));
    return;
  }
  const QelImmStr strId = intern(c, strCorrelationId);
  if (strId.isNull()) return;
  Correlation* pCorrelation = pTrigger->createCorrelation(
      strId.getHandle(), static_cast<Correlation::StateModel>(nStateModel), uEvaluationRank);
  // The required triggers come last, as they are added to the finished correlation. If none was
  // created, they are passed over.
  if (pCorrelation != nullptr) addRequiredTriggers(c, pCorrelation, pArrayOfStrings);
}

void UpdaterInterpreter::destroyCorrelation(BaseContext* pContext, const String& strTriggerId,
                                            const String& strCorrelationId) {
  UpdaterContext* c = updater(pContext);
  Correlation* pCorrelation = locateTriggerCorrelation(c, strTriggerId, strCorrelationId, rcWarning);
  // A correlation goes back through its correlation factory, not through deleteConfigObject as
  // triggers, dependencies and conditions do.
  if (pCorrelation != nullptr) pCorrelation->getCorrelationFactory()->deleteCorrelation(pCorrelation);
}

void UpdaterInterpreter::addCorrelationOperator(BaseContext* pContext, const String& strTriggerId,
                                                const String& strCorrelationId,
                                                const ArrayOfOperators* pArrayOfOperators) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  // The lookup has already reported a missing trigger or correlation, so there is no else branch.
  if (Correlation* pCorrelation = locateTriggerCorrelation(c, strTriggerId, strCorrelationId, rcInstructionError))
    c->addOperator(pCorrelation, pArrayOfOperators);
}

void UpdaterInterpreter::assignCorrelationAction(BaseContext* pContext, const String& strTriggerId,
                                                 const String& strCorrelationId, const String& strSatisfiedActionId,
                                                 const String& strNonSatisfiedActionId) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  Correlation* pCorrelation = locateTriggerCorrelation(c, strTriggerId, strCorrelationId, rcInstructionError);
  if (pCorrelation == nullptr) return;
  // Numeric correlations take no actions. The test stands before both assignments, so a refused
  // call leaves the slots unchanged.
  if (pCorrelation->getStateModel() == Correlation::numericCorrelation) {
    c->setRetCode(rcInstructionError, rsnInvalidStateModel, textOf(strCorrelationId));
    return;
  }
  // The same slot scheme as for a trigger: 1 for satisfied, 0 for not satisfied.
  assignAction(c, pCorrelation, 1, strSatisfiedActionId);
  assignAction(c, pCorrelation, 0, strNonSatisfiedActionId);
}

void UpdaterInterpreter::assignCorrelationHistory(BaseContext* pContext, const String& strTriggerId,
                                                  const String& strCorrelationId, const String& strSatisfiedHistoryMsg,
                                                  const String& strNonSatisfiedHistoryMsg,
                                                  const String& strUnevaluatedHistoryMsg) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  Correlation* pCorrelation = locateTriggerCorrelation(c, strTriggerId, strCorrelationId, rcInstructionError);
  if (pCorrelation == nullptr) return;
  // The index is the state: 0 not satisfied, 1 satisfied, -1 unevaluated. Each temporary from
  // intern lasts until its call is done, and a null operand is passed as a null handle.
  pCorrelation->setHistoryMsg(0, intern(c, strNonSatisfiedHistoryMsg).getHandle());
  pCorrelation->setHistoryMsg(1, intern(c, strSatisfiedHistoryMsg).getHandle());
  // Only the three-state model has the unevaluated state. For other models the operand is ignored
  // without a report.
  if (pCorrelation->getStateModel() == Correlation::threeStateCorrelation)
    pCorrelation->setHistoryMsg(-1, intern(c, strUnevaluatedHistoryMsg).getHandle());
}

// ---------------------------------------------------------------------------
// Relationship dependencies and conditions: the ids always go as texts.

void UpdaterInterpreter::addRelationshipDependency(BaseContext* pContext, const String& strConditionId,
                                                   u32 nRelationshipDir, u32 nRelation, u32 nStateModel,
                                                   u32 uEvaluationRank) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  // The dependencies belong to one trigger of the structure, which has to exist already; it is not
  // created on demand. "RelDep" names it in the report.
  QelRelationshipDependencyTrigger* pTrigger = QelStructure::current->getRelDepTrigger();
  if (pTrigger == nullptr) {
    c->setRetCode(rcInstructionError, rsnTriggerNotFound, "RelDep");
    return;
  }
  pTrigger->createDependency(textOf(strConditionId), static_cast<int>(nRelationshipDir), nRelation,
                             static_cast<Correlation::StateModel>(nStateModel), uEvaluationRank);
}

void UpdaterInterpreter::removeRelationshipDependency(BaseContext* pContext, const String& strConditionId,
                                                      u32 nRelationshipDir) {
  UpdaterContext* c = updater(pContext);
  QelRelationshipDependencyTrigger* pTrigger = QelStructure::current->getRelDepTrigger();
  if (pTrigger == nullptr) {
    c->setRetCode(rcWarning, rsnTriggerNotFound, "RelDep");
    return;
  }
  // The same id can have a dependency in each direction, so the direction is part of the lookup,
  // and only the one given is deleted.
  QelRelationshipDependency* pDependency =
      pTrigger->locateDependency(textOf(strConditionId), static_cast<int>(nRelationshipDir));
  if (pDependency == nullptr) {
    c->setRetCode(rcWarning, rsnDependencyNotFound, dependencyKey(textOf(strConditionId), nRelationshipDir).c_str());
    return;
  }
  deleteConfigObject(pDependency);
}

// Checks run from the outside in: the dependency trigger, the dependency, then the condition
// trigger. Each failure is reported and ends the call before anything is created.
void UpdaterInterpreter::addRelationshipCondition(BaseContext* pContext, const String& strConditionId,
                                                  const String& strRelationshipId, u32 nRelationshipDir,
                                                  u32 nStateModel, u32 uEvaluationRank,
                                                  const ArrayOfStrings* pArrayOfStrings) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  QelStructure* pStructure = QelStructure::current;
  const char* szConditionId = textOf(strConditionId);
  const char* szRelationshipId = textOf(strRelationshipId);
  const int nDir = static_cast<int>(nRelationshipDir);
  QelRelationshipDependencyTrigger* pDepTrigger = pStructure->getRelDepTrigger();
  if (pDepTrigger == nullptr) {
    c->setRetCode(rcInstructionError, rsnTriggerNotFound, "RelDep");
    return;
  }
  // A condition needs a dependency with the same condition id and the same direction. With only
  // "%fd:c1" present, a condition on "c1" with direction 1 is refused, and the report names
  // "%bd:c1".
  if (pDepTrigger->locateDependency(szConditionId, nDir) == nullptr) {
    c->setRetCode(rcInstructionError, rsnDependencyNotFound, dependencyKey(szConditionId, nRelationshipDir).c_str());
    return;
  }
  QelRelationshipConditionTrigger* pConTrigger = pStructure->getRelConTrigger();
  if (pConTrigger == nullptr) {
    c->setRetCode(rcInstructionError, rsnTriggerNotFound, "RelCon");
    return;
  }
  QelRelationshipCondition* pCondition = pConTrigger->createCondition(
      szConditionId, szRelationshipId, nDir, static_cast<Correlation::StateModel>(nStateModel), uEvaluationRank);
  // A refused creation is reported here, whereas createCorrelation passes over it in silence.
  if (pCondition == nullptr) {
    c->setRetCode(rcInstructionError, rsnConditionCouldNotBeAdded,
                  conditionKey(szConditionId, szRelationshipId, nRelationshipDir).c_str());
    return;
  }
  // A relationship condition is itself a correlation, so it shares this helper, and its unknown
  // triggers are awaited in the same way.
  addRequiredTriggers(c, pCondition, pArrayOfStrings);
}

void UpdaterInterpreter::removeRelationshipCondition(BaseContext* pContext, const String& strConditionId,
                                                     const String& strRelationshipId, u32 nRelationshipDir) {
  UpdaterContext* c = updater(pContext);
  // A missing trigger or condition has been reported as a warning by the time null comes back. No
  // update gate is applied.
  if (QelRelationshipCondition* pCondition =
          locateCondition(c, rcWarning, strConditionId, strRelationshipId, nRelationshipDir))
    deleteConfigObject(pCondition);
}

void UpdaterInterpreter::addRelationshipConditionOperator(BaseContext* pContext, const String& strConditionId,
                                                          const String& strRelationshipId, u32 nRelationshipDir,
                                                          const ArrayOfOperators* pArrayOfOperators) {
  UpdaterContext* c = updater(pContext);
  if (!passConfig(c)) return;
  // Shares addOperator with the trigger correlations, so the list nests and closes groups by the
  // same rules. A missing condition is an error here.
  if (QelRelationshipCondition* pCondition =
          locateCondition(c, rcInstructionError, strConditionId, strRelationshipId, nRelationshipDir))
    c->addOperator(pCondition, pArrayOfOperators);
}
