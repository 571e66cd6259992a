/*
 * Keeps named GMT offsets in step with the structure. A new offset re-bases the timeouts bound to
 * the name, and destruction removes the reference from the structure. Saving copies the fields to
 * a descriptor, from which the factory builds a new reference and hands it over. Restoring and
 * destroying need QelStructure::current to be set.
 */
#include "structure/QelTimeRef.h"

#include "persistent/QelPersistentStoreSlots.h"
#include "structure/QelStructure.h"

namespace {

// Every storage saves and restores the references in their slot.
QelPersistentStoreRegistration<QelTime::Ref, QelPersistent::SLOT_TIME_REF> s_timeRefStore;

}  // namespace

void (*QelTime::Ref::Factory::completeRestoreMethod)(Ref*) = nullptr;

// iv_fLocal is declared before iv_uOffsetFromGMT and so is set before the offset's initializer
// reads it; swapping the two fields would break this.
QelTime::Ref::Ref(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription, uint32_t uOffsetFromGMT)
    : iv_strId(hId),
      iv_strDescription(hDescription),
      iv_fLocal(uOffsetFromGMT == kLocalOffset),
      iv_uOffsetFromGMT(iv_fLocal ? getLocalOffsetFromGMT() : uOffsetFromGMT) {}

// The offset is taken as saved, for a local reference too.
QelTime::Ref::Ref(const PersistentDescriptor* pDescriptor)
    : iv_strId(QelStructure::current->locateHandle(pDescriptor->hId)),
      iv_strDescription(QelStructure::current->locateHandle(pDescriptor->hDescription)),
      iv_fLocal(pDescriptor->fLocal != 0),
      iv_uOffsetFromGMT(pDescriptor->uOffsetFromGMT) {}

QelTime::Ref::~Ref() { QelStructure::current->removeTimeRef(this); }

bool QelTime::Ref::setOffsetFromGMT(uint32_t uOffsetFromGMT) {
  if (uOffsetFromGMT == kLocalOffset) {
    iv_fLocal = true;
    uOffsetFromGMT = getLocalOffsetFromGMT();
  } else {
    iv_fLocal = false;
  }
  if (uOffsetFromGMT == iv_uOffsetFromGMT) return false;
  // Needs both offsets, so it runs before the old one is overwritten.
  QelStructure::current->adjustTimeouts(iv_strId.getHandle(), iv_uOffsetFromGMT, uOffsetFromGMT);
  iv_uOffsetFromGMT = uOffsetFromGMT;
  return true;
}

void QelTime::Ref::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  pDescriptor->hId = iv_strId.getPersistentHandle();
  pDescriptor->hDescription = iv_strDescription.getPersistentHandle();
  pDescriptor->fLocal = iv_fLocal ? 1 : 0;
  pDescriptor->uOffsetFromGMT = iv_uOffsetFromGMT;
}

void QelTime::Ref::query(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(TimeRefName, nullptr, iv_strId.getHandle());
  pTable->setData(TimeRefDesc, nullptr, iv_strDescription.getHandle());
  if (iv_fLocal) pTable->setData(TimeRefLocalFlag, nullptr, static_cast<int32_t>(1));
  pTable->setData(TimeRefOffset, nullptr, iv_uOffsetFromGMT);
}

QelTime::Ref* QelTime::Ref::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  Ref* pRef = new Ref(pDescriptor);
  QelStructure::current->addOrReplaceTimeRef(pRef);
  return pRef;
}
