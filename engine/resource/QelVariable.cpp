#include "resource/QelVariable.h"

#include <cstring>
#include <string>

#include "resource/QelResource.h"
#include "structure/QelStructure.h"

QelImmStr::Handle* QelVariable::acquireHandle(const char* szName, QelResource*& pResource,
                                              QelImmStr::Handle*& hResourceId) {
  hResourceId = nullptr;
  pResource = nullptr;
  if (szName == nullptr) return nullptr;
  const char* pAt = std::strchr(szName, '@');
  if (pAt == nullptr) return acquireHandle(szName);
  pResource = QelStructure::current->locateResource(pAt + 1);
  if (pResource == nullptr) hResourceId = dictionary()->acquireHandle(pAt + 1);
  return acquireHandle(std::string(szName, pAt - szName).c_str());
}

// History maps.

namespace {

int32_t insertsText(QelImmStr::Handle* hMessage) {
  return hMessage != nullptr &&
         std::strstr(static_cast<const char*>(QelImmStr::getText(hMessage)), QelVariable::HistoryMap::cv_szInsertText) !=
             nullptr;
}

QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

}  // namespace

QelVariable::HistoryMap::HistoryMap(QelImmStr::Handle* hId)
    : QelConfigFor<QelPart::Structure>::Object(updateSource()), iv_strId(hId) {}

QelVariable::HistoryMap::HistoryMap(const PersistentDescriptor* pDescriptor)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor),
      iv_strId(dictionary()->locateHandle(pDescriptor->hId)) {
  PersistentDescriptor::MapSection::RestoreCursor c(pDescriptor->mapSection);
  for (; c.isValid(); c.setToNext()) {
    const PersistentDescriptor::MapElem& e = *c.element();
    MapElem* pElem = new MapElem(e.uNumber, dictionary()->locateHandle(e.hMessageId),
                                 static_cast<int32_t>(e.fInsertText));
    typename Map::Cursor mc(iv_map);
    if (iv_map.locateElementWithKey(e.uNumber, mc))
      delete pElem;  // a damaged record repeats a number: the first holds
    else
      iv_map.addAt(pElem, mc);
  }
}

QelVariable::HistoryMap::~HistoryMap() {
  cleanupMap();
  if (QelStructure::current != nullptr) QelStructure::current->removeVariableHistoryMap(this);
}

void QelVariable::HistoryMap::addMessage(uint32_t uNumber, QelImmStr::Handle* hMessage) {
  Map::Cursor c(iv_map);
  if (iv_map.locateElementWithKey(uNumber, c)) {
    MapElem* pElem = c.element();
    pElem->iv_strMessage.setHandle(hMessage);
    pElem->iv_fInsertText = insertsText(hMessage);
    return;
  }
  MapElem* pElem = new MapElem(uNumber, hMessage, insertsText(hMessage));
  try {
    iv_map.addAt(pElem, c);
  } catch (...) {
    delete pElem;
    throw;
  }
}

void QelVariable::HistoryMap::addMessage(uint32_t uNumber, const char* szMessage) {
  QelImmStr strMessage(szMessage, dictionary());
  addMessage(uNumber, strMessage.getHandle());
}

int QelVariable::HistoryMap::removeMessage(uint32_t uNumber) {
  Map::Cursor c(iv_map);
  if (!iv_map.locateElementWithKey(uNumber, c)) return 0;
  MapElem* pElem = c.element();
  iv_map.removeAt(c);
  delete pElem;
  handlePersistentUpdate();
  return 1;
}

QelImmStr::Handle* QelVariable::HistoryMap::locateMessage(uint32_t uNumber, int32_t& fInsertText) const {
  Map::Cursor c(iv_map);
  if (!iv_map.locateElementWithKey(uNumber, c)) {
    fInsertText = 0;
    return nullptr;
  }
  fInsertText = c.element()->iv_fInsertText;
  return c.element()->iv_strMessage.getHandle();
}

void QelVariable::HistoryMap::query(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(0x2011, nullptr, iv_strId.getHandle());
  if (QelConfig::Source* pSource = getConfigSource())
    pTable->setData(QelConfig::colSourceId, nullptr, pSource->getId().getHandle());
  Map::Cursor c(iv_map);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addBlock(0, nullptr);
    pTable->setData(0x2020, nullptr, c.element()->iv_uNumber);
    pTable->setData(0x2051, nullptr, c.element()->iv_strMessage.getHandle());
  }
}

void QelVariable::HistoryMap::cleanupMap() {
  Map::Cursor c(iv_map);
  while (c.setToLast()) {
    MapElem* pElem = c.element();
    iv_map.removeAt(c);
    delete pElem;
  }
}

void QelVariable::HistoryMap::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  pDescriptor->hId = iv_strId.getPersistentHandle();
  PersistentDescriptor::MapSection::SetupCursor sc(pDescriptor->mapSection);
  Map::Cursor c(iv_map);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    PersistentDescriptor::MapElem* e = sc.addElement();
    e->uNumber = c.element()->iv_uNumber;
    e->hMessageId = c.element()->iv_strMessage.getPersistentHandle();
    e->fInsertText = static_cast<uint32_t>(c.element()->iv_fInsertText);
  }
}

QelVariable::HistoryMap* QelVariable::HistoryMap::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  HistoryMap* pMap = new HistoryMap(pDescriptor);
  QelStructure::current->addOrReplaceVariableHistoryMap(pMap);
  return pMap;
}
