/*
 * Ties owners to actions and correlations to triggers, and updates both sides when one of them
 * goes. An owner keeps an action pointer and an id per slot while the action keeps a set of owners
 * per slot; binding, breaking and restoring change both, along with the broken records in
 * QelStructure::current. A trigger finds its correlations by id, and by variable name when a
 * change arrives. Walks whose calls may alter the set copy it first or start again from its first
 * element.
 */
#include "structure/QelTrigger.h"

#include <vector>

#include "structure/QelStructure.h"

// Actions.

QelTrigger::Action::Action(QelImmStr::Handle* hId) : iv_strId(hId) {}

// The owners must be told first: they call back into unregisterOwner, which uses the sets. Usually
// that has already freed both sets, and the deletes then act on null.
QelTrigger::Action::~Action() {
  breakDependencies();
  delete iv_pCollOfActionOwners[0];
  delete iv_pCollOfActionOwners[1];
}

// The sets are separate per slot, so an owner that uses this action for both slots is in both and
// leaves each on its own.
void QelTrigger::Action::registerOwner(int nSlot, Owner* pOwner) {
  if (iv_pCollOfActionOwners[nSlot] == nullptr) iv_pCollOfActionOwners[nSlot] = new CollOfOwners;
  if (!iv_pCollOfActionOwners[nSlot]->contains(pOwner)) iv_pCollOfActionOwners[nSlot]->add(pOwner);
}

// May delete the slot's set, so a caller must not use a set pointer it took earlier without
// checking the slot again.
int QelTrigger::Action::unregisterOwner(int nSlot, Owner* pOwner) {
  CollOfOwners* pColl = iv_pCollOfActionOwners[nSlot];
  if (pColl == nullptr || !pColl->remove(pOwner)) return 0;
  if (pColl->isEmpty()) {
    delete pColl;
    iv_pCollOfActionOwners[nSlot] = nullptr;
  }
  return 1;
}

void QelTrigger::Action::breakDependencies(int nSlot) {
  // Each owner leaves the set, which goes with the last one.
  while (CollOfOwners* pColl = iv_pCollOfActionOwners[nSlot]) {
    CollOfOwners::Cursor c(*pColl);
    if (!c.setToFirst()) break;
    Owner* pOwner = c.element();
    pOwner->breakDependency(nSlot);
    // Removes an owner that did not unregister itself, for instance because its slot pointer was
    // already null; otherwise the loop would meet it forever. The pointer comparison comes first
    // because the set may have been deleted by the call above.
    if (iv_pCollOfActionOwners[nSlot] == pColl && pColl->contains(pOwner)) unregisterOwner(nSlot, pOwner);
  }
}

void QelTrigger::Action::breakDependencies() {
  breakDependencies(0);
  breakDependencies(1);
}

bool QelTrigger::Action::hasOwner(int nSlot, const Owner* pOwner) const {
  return iv_pCollOfActionOwners[nSlot] != nullptr &&
         iv_pCollOfActionOwners[nSlot]->contains(const_cast<Owner*>(pOwner));
}

void QelTrigger::Action::queryOwners(int nSlot, QelDataVector::OutMsg::Table* pTable) const {
  const CollOfOwners* pColl = iv_pCollOfActionOwners[nSlot];
  if (pColl == nullptr) return;
  CollOfOwners::Cursor c(*pColl);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addBlock(ActionOwnerName, c.element()->getActionOwnerId().getHandle());
    // Slot 0 gives type 1 and slot 1 gives type 2, so neither is a zero, which the table would not
    // store.
    pTable->setData(ActionOwnerType, nullptr, static_cast<unsigned int>(nSlot + 1));
  }
}

// Owners.

QelTrigger::Action::Owner::~Owner() {
  // The slot pointers stay set after unregistering, so hasBrokenActions below still counts just
  // the slots that were broken before.
  for (int nSlot = 0; nSlot < 2; ++nSlot)
    if (iv_pAction[nSlot] != nullptr) iv_pAction[nSlot]->unregisterOwner(nSlot, this);
  if (hasBrokenActions() && QelStructure::current != nullptr) QelStructure::current->removeBrokenDependencies(this);
}

// Releases the old binding or broken record before the new id is stored, as both steps need the
// old values. One record serves both slots: if both await A and slot 0 changes to B, A's record
// stays for slot 1 and one for B is added. When slot 1 is then reset, A's record goes.
void QelTrigger::Action::Owner::setAction(int nSlot, Action* pAction, QelImmStr::Handle* hId) {
  // Compares the id alone, so passing an action for an id that the slot already awaits does not
  // bind it; restoreDependency does that.
  if (iv_strActionId[nSlot].getHandle() == hId) return;
  QelImmStr::Handle* hOther = iv_strActionId[1 - nSlot].getHandle();
  QelStructure* pStructure = QelStructure::current;
  if (iv_pAction[nSlot] != nullptr) {
    iv_pAction[nSlot]->unregisterOwner(nSlot, this);
  } else if (!iv_strActionId[nSlot].isNull() && iv_strActionId[nSlot].getHandle() != hOther) {
    pStructure->removeBrokenDependency(iv_strActionId[nSlot].getHandle(), this);
  }
  iv_pAction[nSlot] = pAction;
  iv_strActionId[nSlot].setHandle(hId);
  if (pAction != nullptr)
    pAction->registerOwner(nSlot, this);
  else if (hId != nullptr && hId != hOther)
    pStructure->addBrokenDependency(hId, this);
}

// Clears the pointer but keeps the id, which is what marks the slot as broken. A slot without an
// action returns early and adds no record.
void QelTrigger::Action::Owner::breakDependency(int nSlot) {
  Action* pAction = iv_pAction[nSlot];
  if (pAction == nullptr) return;
  pAction->unregisterOwner(nSlot, this);
  QelStructure::current->addBrokenDependency(iv_strActionId[nSlot].getHandle(), this);
  iv_pAction[nSlot] = nullptr;
}

// Checks both slots, since both may await the same id; the one record they share is removed once,
// after the loop.
void QelTrigger::Action::Owner::restoreDependency(Action* pAction) {
  QelImmStr::Handle* hId = pAction->getActionId().getHandle();
  for (int nSlot = 1; nSlot >= 0; --nSlot) {
    if (iv_strActionId[nSlot].getHandle() != hId) continue;
    iv_pAction[nSlot] = pAction;
    pAction->registerOwner(nSlot, this);
  }
  QelStructure::current->removeBrokenDependency(hId, this);
}

// Triggers.

namespace {

// Read anew on each call, so lookups and new texts use the partition that is current at that
// moment.
QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

}  // namespace

QelTrigger::QelTrigger(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription)
    : iv_strId(hId), iv_strDescription(hDescription) {}

QelTrigger::QelTrigger(QelImmStr::Handle* hId, const char* szDescription)
    : iv_strId(hId), iv_strDescription(szDescription, dictionary()) {}

// The derived part is already gone here, so correlations deleted now can no longer reach the
// derived kind's overrides. After an earlier cleanup the set is empty and nothing happens.
QelTrigger::~QelTrigger() { cleanup(); }

QelTrigger::Correlation* QelTrigger::locateCorrelation(const char* szId) const {
  return szId != nullptr ? locateCorrelation(dictionary()->locateHandle(szId)) : nullptr;
}

QelTrigger::Correlation* QelTrigger::locateCorrelation(QelImmStr::Handle* hId) const {
  if (hId == nullptr) return nullptr;
  CollOfCorrelations::Cursor c(iv_collOfCorrelations);
  return iv_collOfCorrelations.locateElementWithKey(hId, c) ? const_cast<Correlation*>(c.element()) : nullptr;
}

void QelTrigger::addOrReplaceCorrelation(Correlation* pCorrelation, int fNoEvaluation) {
  Correlation* pOld = locateCorrelation(pCorrelation->getId().getHandle());
  if (pOld != nullptr && pOld != pCorrelation) {
    pOld->getCorrelationFactory()->deleteCorrelation(pOld);  // leaves the set
    pOld = nullptr;
  }
  // pOld is still set only if this very correlation is already in the set; it is then not added
  // twice but can still be queued.
  if (pOld == nullptr) iv_collOfCorrelations.add(pCorrelation);
  if (fNoEvaluation == 0) QelStructure::current->addForGlobalEvaluation(pCorrelation);
}

// The pointer is compared as well as the id, so a correlation that is not in the set cannot take
// out another one of the same id.
void QelTrigger::removeCorrelation(Correlation* pCorrelation) {
  CollOfCorrelations::Cursor c(iv_collOfCorrelations);
  if (iv_collOfCorrelations.locateElementWithKey(pCorrelation->getId().getHandle(), c) &&
      c.element() == pCorrelation)
    iv_collOfCorrelations.removeAt(c);
}

// The callback returns non-zero to go on; 0 ends the walk at once. Correlations added by the
// callback are not visited, as the list is complete before the first call.
int QelTrigger::allCorrelationsDo(CorrelationFunc func, void* pData) const {
  // Most triggers have no correlation: nothing to collect.
  if (iv_collOfCorrelations.isEmpty()) return 1;
  // Collected first: the callback may change the set.
  std::vector<Correlation*> v;
  CollOfCorrelations::Cursor c(iv_collOfCorrelations);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(const_cast<Correlation*>(c.element()));
  for (Correlation* p : v)
    if (locateCorrelation(p->getId().getHandle()) == p && !func(p, pData)) return 0;
  return 1;
}

// Only correlations are registered here, which is what allows variableChanged to cast a Dependent
// back to a Correlation. A null variable is ignored.
void QelTrigger::addDependency(QelImmStr::Handle* hVariable, Correlation* pCorrelation) {
  if (hVariable != nullptr) iv_varDependencies.add(hVariable, static_cast<QelVariable::Dependent*>(pCorrelation));
}

void QelTrigger::removeDependency(QelImmStr::Handle* hVariable, Correlation* pCorrelation) {
  if (hVariable != nullptr) iv_varDependencies.remove(hVariable, static_cast<QelVariable::Dependent*>(pCorrelation));
}

void QelTrigger::variableChanged(QelVariable::ChangeDescriptor* pDescriptor) {
  VarDeps::Deps* pDeps = iv_varDependencies.locate(pDescriptor->iv_hVariable);
  if (pDeps == nullptr) return;
  VarDeps::Cursor c(pDeps->getCollOfDependents());
  if (!c.setToFirst()) return;
  QelVariable::Dependent* pFirst = c.element();
  if (!c.setToNext()) {
    // One correlation reads the variable, the common case: told at once,
    // with no list to keep.
    static_cast<Correlation*>(pFirst)->triggerVariableChanged(pDescriptor);
    return;
  }
  // Those registered now, each told once while it is still registered.
  std::vector<QelVariable::Dependent*> v;
  for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(c.element());
  for (QelVariable::Dependent* p : v) {
    // Looked up again each time because the previous call may have changed the registrations. If
    // A, B and C are registered and A's call withdraws B, B is skipped by its address alone and C
    // is still told.
    VarDeps::Deps* pNow = iv_varDependencies.locate(pDescriptor->iv_hVariable);
    if (pNow == nullptr) break;
    if (pNow->contains(p)) static_cast<Correlation*>(p)->triggerVariableChanged(pDescriptor);
  }
}

// A lambda without captures converts to CorrelationFunc, so the resource travels through the void
// pointer. Returning 1 keeps the walk going to the last correlation.
void QelTrigger::addForEvaluation(QelResource* pResource) {
  allCorrelationsDo(
      [](Correlation* p, void* r) {
        p->addForEvaluation(static_cast<QelResource*>(r));
        return 1;
      },
      pResource);
}

// Uses |= and not a short-circuiting test, so the resource is withdrawn from the remaining
// correlations even after one has reported it pending. The cursor runs on the live set, so the
// calls must not add or remove correlations.
int QelTrigger::removeFromEvaluation(QelResource* pResource, int fDeleted) {
  int nResult = 0;
  CollOfCorrelations::Cursor c(iv_collOfCorrelations);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    nResult |= const_cast<Correlation*>(c.element())->removeFromEvaluation(pResource, fDeleted);
  return nResult;
}

// Starts again from the first element each round, because a deletion changes the set under the
// cursor.
void QelTrigger::cleanup() {
  CollOfCorrelations::Cursor c(iv_collOfCorrelations);
  while (c.setToFirst()) {
    Correlation* p = const_cast<Correlation*>(c.element());
    p->getCorrelationFactory()->deleteCorrelation(p);
    // A correlation that stayed would be met again.
    if (c.setToFirst() && c.element() == p) iv_collOfCorrelations.removeAt(c);
  }
}

// Writes into the current row, so the caller adds the row first.
void QelTrigger::queryCorrelationInfo(Correlation* pCorrelation, QelDataVector::OutMsg::Table* pTable) {
  pTable->setData(0xD011, nullptr, iv_strId.getHandle());
  pTable->setData(0xD021, nullptr, iv_strDescription.getHandle());
  pTable->setData(0xE011, nullptr, pCorrelation->getId().getHandle());
}

void QelTrigger::queryCorrelations(QelDataVector::OutMsg::Table* pTable, QelResource* pResource) {
  CollOfCorrelations::Cursor c(iv_collOfCorrelations);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    Correlation* p = const_cast<Correlation*>(c.element());
    pTable->addRow();
    queryCorrelationInfo(p, pTable);
    // The two-state model has the value 0 and is left out; three-state writes 1 and numeric writes
    // 2.
    if (p->getStateModel() != Correlation::twoStateCorrelation)
      pTable->setData(0xE020, nullptr, static_cast<unsigned int>(p->getStateModel()));
    IString strExpression;
    pTable->setData(0xE041, nullptr, static_cast<const char*>(p->buildExpression(strExpression)));
    // Slot 1, the satisfied action, goes before slot 0, the unsatisfied one.
    pTable->setData(0xE051, nullptr, p->getActionId(1).getHandle());
    pTable->setData(0xE061, nullptr, p->getActionId(0).getHandle());
    if (pResource != nullptr) {
      pTable->setData(0x1011, nullptr, pResource->getId().getHandle());
      // The cast keeps the bits of a negative result: -1 is written as 0xFFFFFFFF.
      pTable->setData(0xE030, nullptr, static_cast<unsigned int>(pResource->getVariable(p->getVariable())));
    }
    p->queryRequiredTriggersStatus(pTable);
  }
}
