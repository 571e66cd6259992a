// Configuration parts: the sources a part owns, its message while it is new,
// and its saved record.
//
// Layering: a restored part joins the engine's manager, which the
// administration structure (structure/) holds.
#include "persistent/QelPersistentStoreSlots.h"
#include "config/qelcfg.h"
#include "structure/QelAdmStructure.h"

namespace {

QelPersistentStoreRegistration<QelConfig::Part, QelPersistent::SLOT_CONFIG_PART> s_partStore;

}  // namespace

QelConfig::Part::Part(QelImmStr::Handle* hId, Type type, PartMessage* pInpMsg)
    : iv_strId(hId), iv_type(type), iv_pInpMsg(pInpMsg), iv_pData(nullptr) {}

QelConfig::Part::Part(const PersistentDescriptor* pDescriptor)
    : iv_strId(), iv_type(pDescriptor->uType == Schedule ? Schedule : Structure), iv_pInpMsg(nullptr), iv_pData(nullptr) {
  QelImmStr::Dictionary* pDictionary = QelGlobPartFor<QelPart::Admin>::current;
  if (pDictionary != nullptr) iv_strId.setHandle(pDictionary->locateHandle(pDescriptor->hId));
}

QelConfig::Part::~Part() {
  delete iv_pInpMsg;
  iv_pInpMsg = nullptr;
  cleanupConfigSources(nullptr);
  if (iv_pData != nullptr) iv_pData->release();
}

void QelConfig::Part::addConfigSource(Source* pSource) {
  if (!iv_collOfSources.contains(pSource)) iv_collOfSources.addAsLast(pSource);
}

bool QelConfig::Part::removeConfigSource(Source* pSource) { return iv_collOfSources.remove(pSource); }

void QelConfig::Part::cleanupConfigSources(WorkItem* pWorkItem) {
  while (Source* pSource = iv_collOfSources.getFirstElement()) {
    pSource->getConfigSourceFactory()->deleteConfigSource(pSource);
    // A factory that keeps the source still takes it off this part.
    if (iv_collOfSources.getFirstElement() == pSource) pSource->setConfigPart(nullptr);
    if (pWorkItem != nullptr && iv_type == Structure) pWorkItem->evaluateStructure();
  }
}

void QelConfig::Part::holdData(PartData* pData) {
  if (pData != nullptr) pData->acquire();
  if (iv_pData != nullptr) iv_pData->release();
  iv_pData = pData;
}

void QelConfig::Part::query(Table* pTable) const {
  pTable->addRow();
  pTable->setData(colInfoKind, nullptr, static_cast<unsigned int>(infoPart));
  pTable->setData(colInfoText, nullptr, iv_strId.getHandle());
  SourceList::Cursor cursor(iv_collOfSources);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext())
    pTable->addBlock(colSourceId, cursor.element()->getId().getHandle());
}

void QelConfig::Part::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  pDescriptor->hId = iv_strId.getPersistentHandle();
  pDescriptor->uType = iv_type;
}

QelConfig::Part* QelConfig::Part::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  Part* pPart = new Part(pDescriptor);
  QelAdmStructure* pAdmin = QelAdmStructure::current;
  Manager* pManager = pAdmin != nullptr ? pAdmin->getConfigManager() : nullptr;
  if (pPart->getId().isNull() || pManager == nullptr) {
    // A part whose id is lost, or with no manager to keep it, is not restored.
    delete pPart;
    return nullptr;
  }
  pManager->addOrReplaceConfigPart(pPart);
  return pPart;
}
