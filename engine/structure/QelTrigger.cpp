#include "structure/QelTrigger.h"

#include "structure/QelStructure.h"

// Actions.

QelTrigger::Action::Action(QelImmStr::Handle* hId) : iv_strId(hId) {}

QelTrigger::Action::~Action() {
  breakDependencies();
  delete iv_pCollOfActionOwners[0];
  delete iv_pCollOfActionOwners[1];
}

void QelTrigger::Action::registerOwner(int nSlot, Owner* pOwner) {
  if (iv_pCollOfActionOwners[nSlot] == nullptr) iv_pCollOfActionOwners[nSlot] = new CollOfOwners;
  if (!iv_pCollOfActionOwners[nSlot]->contains(pOwner)) iv_pCollOfActionOwners[nSlot]->add(pOwner);
}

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

// Owners.

QelTrigger::Action::Owner::~Owner() {
  for (int nSlot = 0; nSlot < 2; ++nSlot)
    if (iv_pAction[nSlot] != nullptr) iv_pAction[nSlot]->unregisterOwner(nSlot, this);
  if (hasBrokenActions() && QelStructure::current != nullptr) QelStructure::current->removeBrokenDependencies(this);
}

void QelTrigger::Action::Owner::setAction(int nSlot, Action* pAction, QelImmStr::Handle* hId) {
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

void QelTrigger::Action::Owner::breakDependency(int nSlot) {
  Action* pAction = iv_pAction[nSlot];
  if (pAction == nullptr) return;
  pAction->unregisterOwner(nSlot, this);
  QelStructure::current->addBrokenDependency(iv_strActionId[nSlot].getHandle(), this);
  iv_pAction[nSlot] = nullptr;
}

void QelTrigger::Action::Owner::restoreDependency(Action* pAction) {
  QelImmStr::Handle* hId = pAction->getActionId().getHandle();
  for (int nSlot = 1; nSlot >= 0; --nSlot) {
    if (iv_strActionId[nSlot].getHandle() != hId) continue;
    iv_pAction[nSlot] = pAction;
    pAction->registerOwner(nSlot, this);
  }
  QelStructure::current->removeBrokenDependency(hId, this);
}
