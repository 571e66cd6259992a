/*
 * Builds, saves and restores the definitions of automation events and writes them out. The ordered
 * parameter list drives three walks: generate fills an agent's table with a resource's values,
 * query writes the definition itself, and setupPersistentDescriptor saves it. Restoring goes the
 * other way: the constructor from a record turns each saved handle back into a dictionary handle
 * and appends a parameter, then the factory hands the finished object to the structure. The
 * destructor reaches the structure through QelStructure::current and skips that step when there is
 * none.
 */
#include "structure/QelStructureEvent.h"

#include <string>

#include "agent/QelAgentProxy.h"
#include "containers/QelKeySetCompare.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

namespace {

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

}  // namespace

// The type counts only between equal families: family 1, type 9 lies below family 2, type 0.
int QelStructureEvent::Key::operator-(const Key& other) const {
  const int n = qelCompareKeys(iv_uFamily, other.iv_uFamily);
  return n != 0 ? n : qelCompareKeys(iv_uType, other.iv_uType);
}

QelStructureEvent::QelStructureEvent(uint32_t uFamily, uint32_t uType)
    : QelConfigFor<QelPart::Structure>::Object(updateSource()), iv_key(uFamily, uType) {}

QelStructureEvent::QelStructureEvent(const PersistentDescriptor* pDescriptor)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor), iv_key(pDescriptor->uFamily, pDescriptor->uType) {
  // A constructor that throws gets no destructor call, so the parameters added so far are deleted
  // here before the exception goes on.
  try {
    PersistentDescriptor::ParamsSection::RestoreCursor c(pDescriptor->paramsSection);
    for (; c.isValid(); c.setToNext())
      addParam(c.element()->uTypeId, dictionary()->locateHandle(c.element()->hQualifier));
  } catch (...) {
    cleanupParams();
    throw;
  }
}

QelStructureEvent::~QelStructureEvent() {
  cleanupParams();
  if (QelStructure::current != nullptr) QelStructure::current->removeEvent(this);
}

QelStructureEvent* QelStructureEvent::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  QelStructureEvent* pEvent = new QelStructureEvent(pDescriptor);
  QelStructure::current->addOrReplaceEvent(pEvent);
  return pEvent;
}

void QelStructureEvent::addParam(uint32_t uTypeId, QelImmStr::Handle* hQualifier) {
  iv_params.addAsLast(new Param(uTypeId, hQualifier));
}

void QelStructureEvent::addParam(uint32_t uTypeId, const char* szQualifier) {
  // The local string keeps its use of the text until the new Param has taken its own.
  QelImmStr strQualifier(szQualifier, dictionary());
  addParam(uTypeId, strQualifier.getHandle());
}

void QelStructureEvent::cleanupParams() {
  while (Param* pParam = iv_params.getLastElement()) delete pParam;  // unlinks itself
}

void QelStructureEvent::generate(QelAgentProxy* pProxy, QelResource* pResource) const {
  if (pProxy == nullptr || pResource == nullptr) return;
  QelDataVector::OutMsg::Table* pTable = pProxy->getEventTable(getFamily(), getType());
  CollOfParams::Cursor c(iv_params);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const Param* pParam = c.element();
    const uint32_t uTypeId = pParam->getTypeId();
    pTable->addBlock(0, nullptr);
    pTable->setData(0x16040, nullptr, uTypeId);
    pTable->setData(0x16051, nullptr, pParam->getQualifier());
    if (uTypeId == ptResourceName) {
      pTable->setData(0x16071, nullptr, pResource->getId().getHandle());
      continue;
    }
    if (pParam->getQualifier() == nullptr) continue;  // names no variable
    // Stays null for a variable without text, and then no 0x16071 is written. For a variable with
    // number 7 and text "on", type 2 writes 7, type 3 writes "on" and type 4 writes both; an id
    // outside 1 to 4 is treated like 4.
    QelImmStr::Handle* hText = nullptr;
    const uint32_t uNumber = pResource->getVariable(pParam->getQualifier(), hText);
    if (uTypeId != ptVariableText) pTable->setData(0x16060, nullptr, uNumber);
    if (hText != nullptr && uTypeId != ptVariableNumber) pTable->setData(0x16071, nullptr, hText);
  }
}

void QelStructureEvent::query(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(0x16010, nullptr, getFamily());
  pTable->setData(0x16020, nullptr, getType());
  CollOfParams::Cursor c(iv_params);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addBlock(0, nullptr);
    pTable->setData(0x16040, nullptr, c.element()->getTypeId());
    pTable->setData(0x16051, nullptr, c.element()->getQualifier());
  }
}

void QelStructureEvent::getConfigObjectId(IString& strId) const {
  // Family 3 and type 12 give "3:12".
  strId = (std::to_string(getFamily()) + ":" + std::to_string(getType())).c_str();
}

void QelStructureEvent::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  pDescriptor->uFamily = getFamily();
  pDescriptor->uType = getType();
  PersistentDescriptor::ParamsSection::SetupCursor sc(pDescriptor->paramsSection);
  CollOfParams::Cursor c(iv_params);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    PersistentDescriptor::Param* p = sc.addElement();
    p->uTypeId = c.element()->getTypeId();
    // The handle is saved in its persistent form, which the restoring constructor passes to
    // locateHandle; the order of the elements is the order of the parameters after a restore.
    p->hQualifier = QelImmStr::getPersistentHandle(c.element()->getQualifier());
  }
}
