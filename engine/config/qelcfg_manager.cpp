// The configuration manager: registering the parts of a set that was read,
// applying or cancelling the read, and saving the outcome with the storage.
#include <string>

#include "persistent/QelPersistentStorage.h"
#include "config/qelcfg.h"

namespace {

std::string text(const IString& s) { return s.empty() ? std::string() : std::string(s.c_str()); }

// Deletes the data of a part file on every path until released on purpose.
class PartDataRef {
 public:
  // Takes over the caller's reference. The pointer must not be null: the destructor calls release
  // without a test.
  explicit PartDataRef(QelConfig::PartData* pData) : iv_pData(pData) {}
  ~PartDataRef() { iv_pData->release(); }
  PartDataRef(const PartDataRef&) = delete;
  PartDataRef& operator=(const PartDataRef&) = delete;
  QelConfig::PartData* get() const { return iv_pData; }

 private:
  QelConfig::PartData* iv_pData;
};

}  // namespace

// The first word works out to 24 + 40 = 64, the size of the 16 words at four bytes each: six words
// outside the columns and a pair for each of the five columns. A further column changes the array
// bound, both fives and the pairs, and has to agree with the row that endRead fills.
const unsigned int QelConfig::Manager::cv_readConfigResponseTableDescriptorData[16] = {
    24 + 8 * 5, kReadResponseTableId, kReadResponseTableId, 0,
    5, kReadResponseColumns[0], 0, kReadResponseColumns[1], 0, kReadResponseColumns[2], 0,
    kReadResponseColumns[3], 0, kReadResponseColumns[4], 0,
    0};

QelConfig::Manager::Manager()
    : iv_nListToggle(0),
      iv_pListOfCurrentParts(&iv_arrListOfParts[0]),
      iv_pListOfUpdatedParts(&iv_arrListOfParts[1]),
      iv_pCurrentConfigPart(nullptr),
      iv_fObsoletePartsFound(false),
      iv_fNonPartsConfigChange(false) {}

// Parts still pending are freed too, since registerPartLine puts them into the collection as well
// as into a list.
QelConfig::Manager::~Manager() { cleanupParts(); }

QelConfig::Part* QelConfig::Manager::locatePart(const char* szPartId) const {
  QelImmStr::Dictionary* pDictionary = QelGlobPartFor<QelPart::Admin>::current;
  if (pDictionary == nullptr || szPartId == nullptr) return nullptr;
  QelImmStr::Handle* hId = pDictionary->locateHandle(szPartId);
  PartColl::Cursor cursor(iv_collOfParts);
  return hId != nullptr && iv_collOfParts.locateElementWithKey(hId, cursor) ? const_cast<Part*>(cursor.element())
                                                                            : nullptr;
}

// Runs the read in order: location, map, set with its parts, then endRead. New parts are not
// processed yet; they wait in the updated list until updateConfig takes them or a cancel drops
// them.
void QelConfig::Manager::readConfig(WorkItem* pWorkItem, const char* szConfigId, const char* szConfigLocation) {
  // A read starts from the applied state: a pending read is thrown away, so
  // its parts are neither lost nor made current unapplied.
  if (iv_fObsoletePartsFound || iv_fNonPartsConfigChange || !iv_pListOfUpdatedParts->isEmpty())
    cancelConfigUpdate(nullptr);
  try {
    IString strConfigPDS, strConfigMAP, strConfigSET;
    parseConfigLocation(strConfigPDS, strConfigMAP, szConfigLocation);
    getConfigSet(szConfigId, strConfigSET, strConfigPDS, strConfigMAP);
    int fNewPartsFound = 0;
    readConfigSet(pWorkItem, strConfigSET, strConfigPDS, fNewPartsFound);
    endRead(pWorkItem, strConfigPDS, strConfigSET, fNewPartsFound);
  } catch (const ConfigReadError& error) {
    // Undo what the read registered; the new texts go even when no part was.
    if (!cancelConfigUpdate(nullptr)) completeConfigUpdate(1);
    if (pWorkItem != nullptr)
      pWorkItem->setRetCode(QelDataVector::rcInstructionError, error.getRetCodeReason(), text(error.getDetails()).c_str());
  }
  saveChanges();
}

// Sorts a line into one of three cases. An unknown id has its file read and becomes a new part;
// one already in the updated list is a repeated line; any other is a current part, which moves to
// the updated list without its file being read, as the signature in the id is the same.
void QelConfig::Manager::registerPartLine(WorkItem* pWorkItem, const IString& strPartName, Part::Type type,
                                          const IString& strConfigPART, const IString& strPartId,
                                          int& fNewPartsFound) {
  QelImmStr strId(strPartId.c_str(), QelGlobPartFor<QelPart::Admin>::current);
  PartColl::Cursor cursor(iv_collOfParts);
  Part* pPart = iv_collOfParts.locateElementWithKey(strId.getHandle(), cursor) ? const_cast<Part*>(cursor.element())
                                                                               : nullptr;
  if (pPart == nullptr) {
    PartMessage* pInpMsg = readConfigPart(pWorkItem, type, strConfigPART, strPartId);
    if (pInpMsg == nullptr) throw ConfigReadError(QelDataVector::rsnConfigPartIsNotValid, strPartId);
    // The message belongs to this method until the Part is built, hence the delete; afterwards
    // deleting the part is what cleans up.
    try {
      pPart = new Part(strId.getHandle(), type, pInpMsg);
    } catch (...) {
      delete pInpMsg;
      throw;
    }
    pPart->holdData(pInpMsg->getWorkItemData());
    try {
      iv_collOfParts.add(pPart);
    } catch (...) {
      delete pPart;
      throw;
    }
    fNewPartsFound = 1;
    iv_pListOfUpdatedParts->addAsLast(pPart);
    return;
  }
  const std::string details = text(strPartName) + ": " + text(strPartId);
  if (iv_pListOfUpdatedParts->contains(pPart)) {
    if (pWorkItem != nullptr)
      pWorkItem->setRetCode(QelDataVector::rcInformation, QelDataVector::rsnConfigPartDuplicateSkip, details.c_str());
    return;
  }
  if (pWorkItem != nullptr)
    pWorkItem->setRetCode(QelDataVector::rcInformation, QelDataVector::rsnConfigPartNoUpdateSkip, details.c_str());
  // A part stands in one list at a time, so adding it here takes it out of the current list;
  // endRead relies on that to find obsolete parts.
  iv_pListOfUpdatedParts->addAsLast(pPart);
}

// The file is read even without a work item, so file errors show first; the null result then makes
// registerPartLine fail the read.
QelConfig::PartMessage* QelConfig::Manager::readConfigPart(WorkItem* pWorkItem, Part::Type partType,
                                                           const IString& strConfigPART,
                                                           const IString& strConfigPartId) {
  PartDataRef data(readConfigPartFile(strConfigPART));
  if (pWorkItem == nullptr) return nullptr;
  pWorkItem->recordDiagInfo(partType == Part::Schedule ? WorkItem::RECORD_CONFIG_PART_SCHED
                                                       : WorkItem::RECORD_CONFIG_PART_STRUC,
                            data.get());
  return pWorkItem->preprocessPart(partType, data.get(), strConfigPartId.c_str());
}

void QelConfig::Manager::endRead(WorkItem* pWorkItem, const IString& strConfigPDS, const IString& strConfigSET,
                                 int fNewPartsFound) {
  // Parts the set named have moved to the updated list, so what is left here is obsolete. With A
  // and B current and a set naming A and C, B is left over and C is new.
  iv_fObsoletePartsFound = !iv_pListOfCurrentParts->isEmpty();
  std::string location = text(strConfigPDS);
  if (!location.empty() && location.back() == '(') location.pop_back();
  if (!location.empty() && location[0] == '\'') location += '\'';
  iv_strNewConfigLocation = location.c_str();
  iv_strNewConfigSet = strConfigSET;
  iv_fNonPartsConfigChange = text(iv_strNewConfigSet) != text(iv_strConfigSet) ||
                             text(iv_strNewConfigLevel) != text(iv_strConfigLevel) ||
                             text(iv_strNewConfigVersion) != text(iv_strConfigVersion) ||
                             text(iv_strNewConfigLocation) != text(iv_strConfigLocation);
  if (pWorkItem != nullptr) {
    const std::string level = text(iv_strNewConfigLevel);
    WorkItem::ReadResponse row{level.c_str(), location.c_str(), fNewPartsFound ? 1 : 0,
                               iv_fObsoletePartsFound ? 1 : 0, iv_fNonPartsConfigChange ? 1 : 0};
    pWorkItem->addReadResponseTable(row);
  }
  // Nothing to apply for the parts: every part is current again at once.
  if (!fNewPartsFound && !iv_fObsoletePartsFound) toggleListsOfParts();
}

void QelConfig::Manager::updateConfig(WorkItem* pWorkItem) {
  // No part is waiting: endRead has already made the kept parts current, or nothing was read. Only
  // changed texts can be left to adopt; without them the request is an error.
  if (!iv_fObsoletePartsFound && iv_pListOfUpdatedParts->isEmpty()) {
    if (iv_fNonPartsConfigChange) {
      completeConfigUpdate(0);
      saveChanges();
    } else if (pWorkItem != nullptr) {
      pWorkItem->setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnNoConfigPartsFoundForUpdate, nullptr);
    }
    return;
  }

  // New parts first, in the order of the set's lines.
  PartList::Cursor cursor(*iv_pListOfUpdatedParts);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    Part* pPart = cursor.element();
    if (!pPart->isNew()) continue;
    iv_pCurrentConfigPart = pPart;
    const std::string id = text(pPart->getId().getText());
    PartMessage* pInpMsg = pPart->getInpMsg();
    // Taken out of the part before use: processPart gets the message, or it is deleted here, and
    // the part must not keep a pointer to it.
    pPart->setInpMsg(nullptr);
    if (pWorkItem != nullptr) {
      pWorkItem->setRetCode(QelDataVector::rcInformation, QelDataVector::rsnProcessingConfigPart, id.c_str());
      // A failing part does not stop the loop: later parts are still processed, and the set
      // becomes current in the end.
      unsigned int uPartRetCode = pWorkItem->processPart(pPart->getType(), pInpMsg);
      // A failing part shows as a warning; its own rows are in the response.
      if (uPartRetCode > pWorkItem->getRetCode()) pWorkItem->raiseRetCode(QelDataVector::rcWarning);
    } else {
      delete pInpMsg;
    }
    iv_pCurrentConfigPart = nullptr;
  }

  // Then the parts the set no longer names go, with what they configured.
  if (iv_fObsoletePartsFound) {
    while (Part* pPart = iv_pListOfCurrentParts->getFirstElement()) {
      // Removed while the part still exists, as the collection looks parts up by their id. The
      // delete below takes the part out of the list, which is what ends this loop.
      iv_collOfParts.remove(pPart);
      if (pWorkItem != nullptr) {
        const std::string id = text(pPart->getId().getText());
        pWorkItem->setRetCode(QelDataVector::rcInformation, QelDataVector::rsnDeletingConfigPart, id.c_str());
      }
      pPart->cleanupConfigSources(pWorkItem);
      delete pPart;
    }
    iv_fObsoletePartsFound = false;
  }
  // The current list is empty by now, so the swap makes the updated parts current and leaves an
  // empty list for the next read.
  toggleListsOfParts();
  completeConfigUpdate(0);
  saveChanges();
}

int QelConfig::Manager::cancelConfigUpdate(WorkItem* pWorkItem) {
  if (!discardConfigUpdate()) {
    if (pWorkItem != nullptr)
      pWorkItem->setRetCode(QelDataVector::rcWarning, QelDataVector::rsnNoConfigPartsFoundForUpdate, nullptr);
    return 0;
  }
  saveChanges();
  return 1;
}

// Undoes a read without touching what is applied: new parts are deleted, the others return to the
// end of the current list. With A and B current and a read of A and C, C goes and the list becomes
// B, A.
bool QelConfig::Manager::discardConfigUpdate() {
  if (!iv_fObsoletePartsFound && !iv_fNonPartsConfigChange && iv_pListOfUpdatedParts->isEmpty()) return false;
  while (Part* pPart = iv_pListOfUpdatedParts->getFirstElement()) {
    if (pPart->isNew())
      removePart(pPart);
    else
      iv_pListOfCurrentParts->addAsLast(pPart);
  }
  completeConfigUpdate(1);
  return true;
}

// Ends a read either way. With 0 the new texts become the applied ones and go to the storage, if
// there is one; with 1 they are dropped. The new texts and both flags are cleared in both cases.
void QelConfig::Manager::completeConfigUpdate(int fCanceled) {
  if (!fCanceled) {
    iv_strConfigSet = iv_strNewConfigSet;
    iv_strConfigLevel = iv_strNewConfigLevel;
    iv_strConfigVersion = iv_strNewConfigVersion;
    iv_strConfigLocation = iv_strNewConfigLocation;
    if (QelPersistent::Storage* pStorage = QelPersistent::CurrentStorage::current)
      pStorage->saveConfigInfo(text(iv_strConfigSet).c_str(), text(iv_strConfigLevel).c_str(),
                               text(iv_strConfigVersion).c_str(), text(iv_strConfigLocation).c_str());
  }
  iv_strNewConfigSet.erase();
  iv_strNewConfigLevel.erase();
  iv_strNewConfigVersion.erase();
  iv_strNewConfigLocation.erase();
  iv_fNonPartsConfigChange = false;
  iv_fObsoletePartsFound = false;
}

// Moves no part, only the roles: from toggle 0 the updated pointer goes to list 0, the toggle
// becomes 1 and the current pointer goes to list 1.
void QelConfig::Manager::toggleListsOfParts() {
  iv_pListOfUpdatedParts = &iv_arrListOfParts[iv_nListToggle];
  iv_nListToggle = 1 - iv_nListToggle;
  iv_pListOfCurrentParts = &iv_arrListOfParts[iv_nListToggle];
}

void QelConfig::Manager::saveChanges() {
  QelPersistent::Storage* pStorage = QelPersistent::CurrentStorage::current;
  if (pStorage != nullptr && pStorage->isUpdateRequired()) pStorage->completeUpdate(pStorage->update(0));
}

void QelConfig::Manager::saveConfig(QelPersistent::Media media) {
  QelPersistent::Storage* pStorage = QelPersistent::CurrentStorage::current;
  if (pStorage == nullptr) return;
  pStorage->enableUpdates(media, 1);
  saveChanges();
}

// The part is entered as current, not as pending. Another part with the same id is deleted first;
// the same part passed again changes nothing.
void QelConfig::Manager::addOrReplaceConfigPart(Part* pPart) {
  PartColl::Cursor cursor(iv_collOfParts);
  if (iv_collOfParts.locateElementWithKey(pPart->getId().getHandle(), cursor)) {
    Part* pOld = const_cast<Part*>(cursor.element());
    if (pOld == pPart) return;
    removePart(pOld);
  }
  iv_collOfParts.add(pPart);
  iv_pListOfCurrentParts->addAsLast(pPart);
}

void QelConfig::Manager::removePart(Part* pPart) {
  iv_collOfParts.remove(pPart);
  delete pPart;
}

void QelConfig::Manager::cleanupParts() {
  PartColl::Cursor cursor(iv_collOfParts);
  while (cursor.setToFirst()) {
    Part* pPart = const_cast<Part*>(cursor.element());
    iv_collOfParts.removeAt(cursor);
    delete pPart;
  }
}

// Reports the applied state alone: the texts come from the last completed update, and parts still
// waiting for updateConfig are left out. The location has no row here.
void QelConfig::Manager::queryConfigInfo(Table* pTable) const {
  const std::pair<InfoKind, const IString*> rows[] = {
      {infoSetName, &iv_strConfigSet}, {infoLevel, &iv_strConfigLevel}, {infoVersion, &iv_strConfigVersion}};
  for (const auto& row : rows) {
    pTable->addRow();
    pTable->setData(colInfoKind, nullptr, static_cast<unsigned int>(row.first));
    pTable->setData(colInfoText, nullptr, text(*row.second).c_str());
  }
  PartColl::Cursor cursor(iv_collOfParts);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext())
    if (!cursor.element()->isNew()) cursor.element()->query(pTable);
}
