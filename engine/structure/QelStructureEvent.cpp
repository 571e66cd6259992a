#include "structure/QelStructureEvent.h"

#include "agent/QelAgentProxy.h"
#include "containers/QelKeySetCompare.h"
#include "resource/QelResource.h"

namespace {

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

}  // namespace

int QelStructureEvent::Key::operator-(const Key& other) const {
  const int n = qelCompareKeys(iv_uFamily, other.iv_uFamily);
  return n != 0 ? n : qelCompareKeys(iv_uType, other.iv_uType);
}

void QelStructureEvent::addParam(uint32_t uTypeId, QelImmStr::Handle* hQualifier) {
  iv_params.addAsLast(new Param(uTypeId, hQualifier));
}

void QelStructureEvent::addParam(uint32_t uTypeId, const char* szQualifier) {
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
    QelImmStr::Handle* hText = nullptr;
    const uint32_t uNumber = pResource->getVariable(pParam->getQualifier(), hText);
    if (uTypeId != ptVariableText) pTable->setData(0x16060, nullptr, uNumber);
    if (hText != nullptr && uTypeId != ptVariableNumber) pTable->setData(0x16071, nullptr, hText);
  }
}
