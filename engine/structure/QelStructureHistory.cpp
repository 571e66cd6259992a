// Histories of work items: recording, bounding, querying, clearing, saving
// and restoring, and the history file of the last work item.
#include "structure/QelStructureHistory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "vorla_host.h"
#include "persistent/QelPersistentStorage.h"
#include "resource/QelLogic.h"
#include "structure/QelStructure.h"

namespace {

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

// Null stays null here, so a caller that needs a string must test the result or put in its own
// default.
const char* textOf(QelImmStr::Handle* h) { return h != nullptr ? QelImmStr::getText(h).c_str() : nullptr; }

// The resource that a resource history's name gives, or null.
QelResource* resourceOf(const QelResource::History* pResourceHistory) {
  // A null id marks the global history, whose messages belong to no resource. A name that the
  // structure no longer finds also gives null, so the result alone does not tell the two cases
  // apart.
  QelImmStr::Handle* hId = pResourceHistory->getId().getHandle();
  return hId != nullptr && QelStructure::current != nullptr ? QelStructure::current->locateResource(hId) : nullptr;
}

// Where to read next in each resource history, by its index. Messages lie in one list per
// resource, while the order across resources lies only in the runs of iv_collOfRecords. A reader
// walks the runs and takes that many messages from the list each run names: A, A, B, A is stored
// as runs (0,2), (1,1), (0,1), and reading them in turn gives the four messages back in order. A
// null position means not selected or used up.
typedef std::vector<const QelResource::History::Record*> ReadPositions;

}  // namespace

// ---------------------------------------------------------------------------
// Selections.

bool QelStructureHistory::Selection::includes(const QelResource::History* pResourceHistory) const {
  switch (iv_kind) {
    case kAll:
      return true;
    case kGlobal:
      return pResourceHistory->getId().isNull();
    case kSet:
      break;
  }
  // A set is matched through the resource itself, not its name, so a history whose resource has
  // left the structure is in no set, and neither is the global one.
  QelResource* pResource = resourceOf(pResourceHistory);
  return pResource != nullptr && iv_pSet != nullptr && iv_pSet->contains(pResource);
}

// ---------------------------------------------------------------------------
// Histories.

QelStructureHistory::QelStructureHistory(const Key& key, QelImmStr::Handle* hFootprint)
    : iv_key(key), iv_strFootprint(hFootprint) {}

// Replays the saved messages through add in their recorded order, which rebuilds the runs, the
// indexes and the structure's record count without any of them being saved.
QelStructureHistory::QelStructureHistory(const PersistentDescriptor* pDescriptor)
    : iv_key(pDescriptor->uBegDate, pDescriptor->uBegTime, pDescriptor->uToken),
      iv_tmEnd(pDescriptor->uEndDate, pDescriptor->uEndTime),
      iv_strFootprint(dictionary()->locateHandle(pDescriptor->hFootprint)) {
  try {
    PersistentDescriptor::RecordsSection::RestoreCursor c(pDescriptor->recordsSection);
    for (; c.isValid(); c.setToNext()) {
      QelImmStr::Handle* hMessage = dictionary()->locateHandle(c.element()->hHistoryMsgId);
      if (hMessage == nullptr) continue;  // a damaged record holds no message
      add(dictionary()->locateHandle(c.element()->hResourceId), hMessage);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the records already
    // counted in the structure are given back here.
    cleanupRecords();
    cleanupResourceHistories(0);
    throw;
  }
}

// The contents go first, while the structure can still be told how many records leave its count;
// removeHistory then needs only the key and the address. The 0 keeps an ordinary deletion from
// marking the resources as having lost a discarded history.
QelStructureHistory::~QelStructureHistory() {
  cleanupRecords();
  cleanupResourceHistories(0);
  if (QelStructure::current != nullptr) QelStructure::current->removeHistory(this);
}

QelStructureHistory* QelStructureHistory::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  QelStructureHistory* pHistory = new QelStructureHistory(pDescriptor);
  QelStructure::current->addOrReplaceHistory(pHistory);
  return pHistory;
}

QelResource::History* QelStructureHistory::locateResourceHistory(QelImmStr::Handle* hResourceId) const {
  CollOfResourceHistories::Cursor c(iv_collOfResourceHistories);
  return iv_collOfResourceHistories.locateElementWithKey(hResourceId, c) ? c.element() : nullptr;
}

// Puts the message at the end of its resource's own list and notes its turn in the runs. The
// resource history used last is remembered, so a series of messages for one resource needs no
// lookup. Handles are compared, not texts; a null handle selects the global history.
void QelStructureHistory::add(QelImmStr::Handle* hResourceId, QelImmStr::Handle* hMessage) {
  QelResource::History* pResourceHistory = iv_pLastResourceHistory;
  if (pResourceHistory == nullptr || pResourceHistory->getId().getHandle() != hResourceId) {
    CollOfResourceHistories::Cursor c(iv_collOfResourceHistories);
    if (iv_collOfResourceHistories.locateElementWithKey(hResourceId, c)) {
      pResourceHistory = c.element();
    } else {
      // Room first, so that the push_back below cannot throw once the
      // collection holds the new one; grown geometrically, as push_back
      // would, so that each new one does not move the whole array.
      if (iv_resourceHistoriesByIndex.size() == iv_resourceHistoriesByIndex.capacity())
        iv_resourceHistoriesByIndex.reserve(std::max<size_t>(16, 2 * iv_resourceHistoriesByIndex.capacity()));
      // The index is the number of histories before this one, which is also its place in
      // iv_resourceHistoriesByIndex. This holds because resource histories are removed only all
      // together; removing a single one would break the indexes kept in the runs.
      pResourceHistory = new QelResource::History(hResourceId, iv_collOfResourceHistories.numberOfElements());
      try {
        iv_collOfResourceHistories.addAt(pResourceHistory, c);
      } catch (...) {
        delete pResourceHistory;
        throw;
      }
      iv_resourceHistoriesByIndex.push_back(pResourceHistory);
    }
    iv_pLastResourceHistory = pResourceHistory;
  }
  const uint32_t uIndex = pResourceHistory->getIndex();
  // Only the last run can grow. A message of another resource, or a full run, starts a new one, so
  // one long series may be spread over several runs with the same index; readers handle them like
  // any others.
  Record* pLast = iv_collOfRecords.getLastElement();
  if (pLast != nullptr && pLast->getIndex() == uIndex && !pLast->isFull())
    pLast->addOne();
  else
    iv_collOfRecords.addAsLast(new Record(uIndex));
  ++iv_uNumOfRecords;
  pResourceHistory->addRecord(hMessage);
  if (QelStructure::current != nullptr) QelStructure::current->countNewHistoryRecord();
}

// Null and the empty string both leave the history without a footprint.
void QelStructureHistory::setFootprint(const char* szFootprint) {
  if (szFootprint == nullptr || *szFootprint == '\0')
    iv_strFootprint.setToNull();
  else
    iv_strFootprint.setText(szFootprint, dictionary());
}

void QelStructureHistory::recordEnd() {
  QelTime::Stamp now;
  now.setToCurrentGMT();
  iv_tmEnd = now;
}

// Token, date and time in hexadecimal, the last two padded to eight digits so that the parts can
// be told apart from the right: token 1, date 0x12, time 0x34 give "10000001200000034". The buffer
// fits three full 32-bit values and the final zero.
void QelStructureHistory::buildId(std::string& strId) const {
  char sz[3 * 8 + 1];
  snprintf(sz, sizeof sz, "%x%08x%08x", getToken(), getBegDate(), getBegTime());
  strId = sz;
}

void QelStructureHistory::cleanupRecords() {
  while (Record* r = iv_collOfRecords.getFirstElement()) {
    iv_collOfRecords.removeFirst();
    delete r;
  }
  // The count is set to zero as it is read, so a second call, such as the destructor's after an
  // earlier cleanup, takes nothing more from the structure's total.
  const uint32_t uRecords = std::exchange(iv_uNumOfRecords, 0);
  if (QelStructure::current != nullptr) QelStructure::current->uncountHistoryRecords(uRecords);
}

// Deletes the resource histories; with fDiscarded set, each resource still found also gets a
// LastDiscarded variable naming this history. The text is the id from buildId, a space and the
// footprint if there is one, built once and shared by all the resources.
void QelStructureHistory::cleanupResourceHistories(int fDiscarded) {
  // The remembered history and the index array only point at objects the collection holds, so both
  // are emptied before those objects are deleted.
  iv_pLastResourceHistory = nullptr;
  iv_resourceHistoriesByIndex.clear();
  if (iv_collOfResourceHistories.isEmpty()) return;
  QelImmStr strText;
  if (fDiscarded) {
    std::string text;
    buildId(text);
    text += ' ';
    if (const char* szFootprint = textOf(iv_strFootprint.getHandle())) text += szFootprint;
    strText.setText(text.c_str(), dictionary());
  }
  CollOfResourceHistories::Cursor c(iv_collOfResourceHistories);
  while (c.setToFirst()) {
    QelResource::History* pResourceHistory = c.element();
    // Taken out before it is used and deleted, so the collection never holds a deleted element and
    // setToFirst moves on to the next one.
    iv_collOfResourceHistories.removeAt(c);
    if (fDiscarded) {
      if (QelResource* pResource = resourceOf(pResourceHistory))
        pResource->setVariable(QelLogic::History::LastDiscarded::cv_hVariableId, 1, strText.getHandle(), 0, nullptr);
    }
    delete pResourceHistory;
  }
}

// Queries.

void QelStructureHistory::query(QelDataVector::OutMsg::Table* pTable, const Selection& selection) const {
  switch (pTable->getScopeId()) {
    case scopeResource:
      queryResourceRecords(pTable, selection);
      break;
    case scopeWorkitem:
      queryWorkitemRecords(pTable, selection);
      break;
    case scopeSequence:
      queryAttributes(pTable);
      break;
    default:
      break;
  }
}

void QelStructureHistory::queryAttributes(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(0x8010, nullptr, getToken());
  pTable->setData(0x8020, nullptr, getBegDate());
  pTable->setData(0x8030, nullptr, getBegTime());
  pTable->setData(0x8040, nullptr, getEndDate());
  pTable->setData(0x8050, nullptr, getEndTime());
  pTable->setData(0x8061, nullptr, iv_strFootprint.getHandle());
}

// Writes one row for the history with a block per message, in the order of recording across all
// resources.
void QelStructureHistory::queryWorkitemRecords(QelDataVector::OutMsg::Table* pTable,
                                               const Selection& selection) const {
  // One read position per resource history, by its index; none for those
  // not included.
  ReadPositions positions(iv_collOfResourceHistories.numberOfElements(), nullptr);
  CollOfResourceHistories::Cursor c(iv_collOfResourceHistories);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const QelResource::History* pResourceHistory = c.element();
    if (pResourceHistory->getIndex() < positions.size() && selection.includes(pResourceHistory))
      positions[pResourceHistory->getIndex()] = pResourceHistory->getFirstRecord();
  }
  // Without a set the row is written even if no message follows. With a set it waits for the first
  // matching message, so a history that has nothing for the set leaves no row.
  bool fRowWritten = selection.getSet() == nullptr;
  if (fRowWritten) queryAttributes(pTable);
  for (const Record* r = iv_collOfRecords.getFirstElement(); r != nullptr; r = r->getNext()) {
    const uint32_t uIndex = r->getIndex();
    if (uIndex >= positions.size()) continue;
    const QelResource::History* pResourceHistory = iv_resourceHistoriesByIndex[uIndex];
    // The test of the position skips runs of resources that are not selected and ends a run early
    // should its list hold fewer messages than it counts.
    for (uint32_t k = 0; k < r->getCount() && positions[uIndex] != nullptr; ++k) {
      if (!fRowWritten) {
        queryAttributes(pTable);
        fRowWritten = true;
      }
      pTable->addBlock(0, nullptr);
      pTable->setData(0x1011, nullptr, pResourceHistory->getId().getHandle());
      pTable->setData(0x8071, nullptr, positions[uIndex]->getMessage());
      positions[uIndex] = positions[uIndex]->getNext();
    }
  }
  // The bind lines kept at its end (global messages), where a query reads
  // them unrecorded.
  if (QelStructure::current != nullptr && selection.getSet() == nullptr)
    QelStructure::current->queryKeptBindLines(this, pTable);
}

// Writes a row per selected resource history, repeating the attributes each time. The messages are
// grouped by resource here, so the lists are read directly and the runs are not needed.
void QelStructureHistory::queryResourceRecords(QelDataVector::OutMsg::Table* pTable,
                                               const Selection& selection) const {
  CollOfResourceHistories::Cursor c(iv_collOfResourceHistories);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const QelResource::History* pResourceHistory = c.element();
    if (!selection.includes(pResourceHistory)) continue;
    queryAttributes(pTable);
    pTable->setData(0x1011, nullptr, pResourceHistory->getId().getHandle());
    for (const QelResource::History::Record* r = pResourceHistory->getFirstRecord(); r != nullptr; r = r->getNext()) {
      pTable->addBlock(0, nullptr);
      pTable->setData(0x8071, nullptr, r->getMessage());
    }
  }
}

int QelStructureHistory::forEachResourceHistoryMsg(const QelResource* pResource, ForEachMsgFunc func,
                                                   void* pData) const {
  CollOfResourceHistories::Cursor c(iv_collOfResourceHistories);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const QelResource::History* pResourceHistory = c.element();
    // With a null pResource this matches the global history and also those whose resource is no
    // longer found.
    if (resourceOf(pResourceHistory) != pResource) continue;
    for (const QelResource::History::Record* r = pResourceHistory->getFirstRecord(); r != nullptr; r = r->getNext()) {
      // A 0 from the function ends the walk, and the 0 returned here makes the structure's walk
      // over the histories stop too.
      if (func(getToken(), getBegDate(), getBegTime(), getEndDate(), getEndTime(),
               textOf(iv_strFootprint.getHandle()), textOf(r->getMessage()), pData) == 0)
        return 0;
    }
  }
  return 1;
}

// Deletes the whole history or nothing. For a set, one included resource is enough, and the
// messages of the other resources go with it; without a set there is no test. After a result of 1
// the object is gone, so the caller must not touch it or a cursor standing on it.
int QelStructureHistory::clear(const Selection& selection) {
  if (selection.getSet() != nullptr) {
    bool fConcerned = false;
    CollOfResourceHistories::Cursor c(iv_collOfResourceHistories);
    for (bool f = c.setToFirst(); f && !fConcerned; f = c.setToNext()) fConcerned = selection.includes(c.element());
    if (!fConcerned) return 0;
  }
  if (QelStructure::current != nullptr) QelStructure::current->resetClearedCurrentHistory(this);
  delete this;
  return 1;
}

void QelStructureHistory::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  pDescriptor->uToken = getToken();
  pDescriptor->uBegDate = getBegDate();
  pDescriptor->uBegTime = getBegTime();
  pDescriptor->uEndDate = getEndDate();
  pDescriptor->uEndTime = getEndTime();
  pDescriptor->hFootprint = iv_strFootprint.getPersistentHandle();
  // Writes the messages one by one in recorded order, merging the lists by the runs as
  // queryWorkitemRecords does, but for every resource. Each element names its resource, because
  // runs and indexes are not saved.
  ReadPositions positions(iv_collOfResourceHistories.numberOfElements(), nullptr);
  CollOfResourceHistories::Cursor c(iv_collOfResourceHistories);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (c.element()->getIndex() < positions.size()) positions[c.element()->getIndex()] = c.element()->getFirstRecord();
  PersistentDescriptor::RecordsSection::SetupCursor sc(pDescriptor->recordsSection);
  for (const Record* r = iv_collOfRecords.getFirstElement(); r != nullptr; r = r->getNext()) {
    const uint32_t uIndex = r->getIndex();
    if (uIndex >= positions.size()) continue;
    const QelResource::History* pResourceHistory = iv_resourceHistoriesByIndex[uIndex];
    for (uint32_t k = 0; k < r->getCount() && positions[uIndex] != nullptr; ++k) {
      PersistentDescriptor::Record* e = sc.addElement();
      e->hResourceId = pResourceHistory->getId().getPersistentHandle();
      e->hHistoryMsgId = QelImmStr::getPersistentHandle(positions[uIndex]->getMessage());
      positions[uIndex] = positions[uIndex]->getNext();
    }
  }
}

// ---------------------------------------------------------------------------
// The structure's histories.

// Length, id, scope, rows, six fixed columns (none qualified), two block
// columns.
const unsigned int QelStructure::cv_historyTableDescriptorData[] = {
    24 + 8 * 6 + 4 * 2, QelStructureHistory::scopeWorkitem, QelStructureHistory::scopeWorkitem, 0,
    6, 0x8010u, 0, 0x8020u, 0, 0x8030u, 0, 0x8040u, 0, 0x8050u, 0, 0x8061u, 0,
    2, 0x1011u, 0x8071u};

void QelStructure::recordHistory(QelImmStr::Handle* hResourceId, QelImmStr::Handle* hMessage, uint32_t uCategory,
                                 uint32_t uDetailLevel, uint32_t uTemplate) {
  // Kept lines of the open history come before this record.
  if (iv_pCurrentHistory != nullptr && iv_pKeptBindLinesHistory == iv_pCurrentHistory) settleBindLines();
  // At trace level 0 nothing is recorded and no history is opened either.
  if (iv_fTraceLevel == 0) return;
  // The first record after a close opens the next history, so a work item that records nothing
  // leaves none behind.
  if (iv_pCurrentHistory == nullptr) {
    QelTime::Stamp now;
    now.setToCurrentGMT();
    History::Key key(now, 1);
    CollOfHistories::Cursor c(iv_collOfHistories);
    // A history begun in the second of the newest takes the token after it,
    // never one a discarded history left free: the new one sorts last.
    if (c.setToLast() && c.element()->getBegDate() == key.getDate() && c.element()->getBegTime() == key.getTime() &&
        c.element()->getToken() != UINT32_MAX)
      key = History::Key(now, c.element()->getToken() + 1);
    while (iv_collOfHistories.locateElementWithKey(key, c)) ++key;
    QelImmStr strFootprint;
    QelPersistent::Storage* pStorage = QelPersistent::Storage::current;
    // The footprint comes from the running context. Without a context, but during a restore, the
    // takeover message stands in; otherwise it stays null.
    if (iv_pCurrentContext != nullptr) {
      if (const char* sz = iv_pCurrentContext->getFootprint(); sz != nullptr && *sz != '\0')
        strFootprint.setText(sz, this);
    } else if (pStorage != nullptr && pStorage->isDoingRestore()) {
      strFootprint.setHandle(QelLogic::History::TakeoverProcess::cv_hMessage);
    }
    iv_pCurrentHistory = new History(key, strFootprint.getHandle());
    iv_collOfHistories.addAt(iv_pCurrentHistory, c);
  }
  // True at multiples of 1024, such as 0, 1024 and 2048, so the running total is traced only now
  // and then.
  if ((iv_uNumOfHistoryRecords & 0x3FFu) == 0)
    vorla_daemon_zandu_trace_temp(uCategory, uDetailLevel, 0x5d1, iv_uNumOfHistoryRecords);
  const char* szResource = textOf(hResourceId);
  // The general template takes a resource and a message, with an empty string for a global
  // message. A caller's own template gets the resource first, or just the message when there is no
  // resource.
  if (uTemplate == 0)
    vorla_daemon_zandu_trace_temps(uCategory, uDetailLevel, 0x5d0, szResource ? szResource : "", textOf(hMessage));
  else if (hResourceId != nullptr)
    vorla_daemon_zandu_trace_temps(uCategory, uDetailLevel, uTemplate, szResource, textOf(hMessage));
  else
    vorla_daemon_zandu_trace_temps(uCategory, uDetailLevel, uTemplate, textOf(hMessage), nullptr);
  // The test comes before the new record is added and drops at most one history per call. With a
  // limit of 1000, the total can reach 1001, and the next record then discards a history. While
  // the open history is the only one, nothing can be dropped and the total goes on growing.
  if (iv_uNumOfHistoryRecords > iv_uMaxNumOfHistoryRecords) discardOldestHistory();
  iv_pCurrentHistory->add(hResourceId, hMessage);
}

void QelStructure::discardOldestHistory() {
  // The oldest history but the open one, which may sort first when the
  // clock went back.
  CollOfHistories::Cursor c(iv_collOfHistories);
  bool fFound = c.setToFirst();
  if (fFound && c.element() == iv_pCurrentHistory) fFound = c.setToNext();
  if (fFound) {
    History* pOldest = c.element();
    // Run with 1 first, so that the resources learn of the loss while the id and footprint are
    // still there; the destructor then finds no resource histories left and adds nothing.
    pOldest->cleanupResourceHistories(1);
    delete pOldest;  // its records leave the count
  }
}

void QelStructure::recordHistory(QelImmStr::Handle* hResourceId, const char* szText) {
  // The local string keeps the text in use for the length of the call.
  QelImmStr strText(szText, this);
  recordHistory(hResourceId, strText.getHandle(), 1, 2, 0);
}

void QelStructure::setHistoryFootprint(const char* szFootprint) {
  if (iv_pCurrentHistory != nullptr) iv_pCurrentHistory->setFootprint(szFootprint);
}

QelResource::History* QelStructure::locateResourceHistory(QelImmStr::Handle* hResourceId) const {
  // Settling can change the structure, hence the cast. It comes first so that the lookup in the
  // open history also sees the lines kept until now.
  const_cast<QelStructure*>(this)->settleBindLines();
  return iv_pCurrentHistory != nullptr ? iv_pCurrentHistory->locateResourceHistory(hResourceId) : nullptr;
}

// Stamps the end, writes the history file and lets go of the open history, which stays in the
// collection for later queries. The end is set first because the file shows it. Without a request
// part, from the context's input message or the current one, no file is written.
void QelStructure::closeCurrentHistory() {
  if (iv_pCurrentHistory == nullptr) return;
  iv_pCurrentHistory->recordEnd();
  QelDataVector::InpMsg* pInpMsg = iv_pCurrentContext != nullptr ? iv_pCurrentContext->getInpMsg() : nullptr;
  QelPart::Request* pRequestPart = pInpMsg != nullptr ? pInpMsg->getRequestPart() : QelPart::Request::getCurrent();
  if (pRequestPart != nullptr) {
    std::unique_ptr<QelDataVector::OutMsg> pResponse(
        new QelDataVector::OutMsg(nullptr, pRequestPart, this, nullptr, 0, 0));
    QelDataVector::OutMsg::Table* pTable = pResponse->addTable(
        reinterpret_cast<const QelDataVector::TableDescriptor*>(cv_historyTableDescriptorData), nullptr, 0);
    // The response is written and gone before the kept lines can change.
    lookUpStagedBindLines();
    // Makes queryHistory leave the kept bind lines unsettled, so that the query reads them in
    // place instead of recording them. The flag must be off again on every way out, or later work
    // item queries would go on skipping the settling.
    iv_fQueryReadsKeptBindLines = true;
    try {
      queryHistory(pTable, History::Selection::all(), History::kOpenHistoryToken, 0, 0, 0, 0);
    } catch (...) {
      iv_fQueryReadsKeptBindLines = false;
      throw;
    }
    iv_fQueryReadsKeptBindLines = false;
    writeHistoryFile(*pResponse);
  }
  iv_pCurrentHistory = nullptr;
}

namespace {

// The history file's temporary, written in order, its check word patched
// in place. The pieces of the vector (a block of a row, a text) are small:
// they are gathered and written in large pieces.
class HistoryFileSink : public QelDataVector::OutMsg::Sink {
 public:
  explicit HistoryFileSink(int fd) : iv_fd(fd) { iv_buffer.reserve(kBufferSize); }
  bool write(const void* pData, size_t uBytes) override {
    const char* p = static_cast<const char*>(pData);
    // Keeps the bytes in order. Whatever does not fit beside the gathered bytes pushes those out
    // first, so a piece of 64 KB or more, which is written directly, never overtakes earlier ones.
    if (iv_buffer.size() + uBytes > kBufferSize && !flush()) return false;
    if (uBytes >= kBufferSize) return writeAll(p, uBytes);
    iv_buffer.insert(iv_buffer.end(), p, p + uBytes);
    return true;
  }
  // The bytes gathered so far reach the file first: the patch may lie in
  // them.
  bool patch(size_t uOffset, const void* pData, size_t uBytes) override {
    if (!flush()) return false;
    const char* p = static_cast<const char*>(pData);
    while (uBytes > 0) {
      // pwrite leaves the file position alone, so later writes still go on at the end of the file.
      const ssize_t n = pwrite(iv_fd, p, uBytes, static_cast<off_t>(uOffset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      uOffset += static_cast<size_t>(n);
      uBytes -= static_cast<size_t>(n);
    }
    return true;
  }
  // Writes what is gathered; false when the file took not all of it.
  bool flush() {
    // The buffer is emptied even after a failure, and those bytes are lost to the file; a false
    // result therefore means the file must not be committed.
    const bool fWritten = writeAll(iv_buffer.data(), iv_buffer.size());
    iv_buffer.clear();
    return fWritten;
  }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;
  bool writeAll(const char* p, size_t uBytes) {
    while (uBytes > 0) {
      // The system may take only part of the bytes, so the loop goes on with the rest; an
      // interrupted call is simply repeated.
      const ssize_t n = ::write(iv_fd, p, uBytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      uBytes -= static_cast<size_t>(n);
    }
    return true;
  }

  int iv_fd;
  std::vector<char> iv_buffer;
};

// The temporary's descriptor and name: on every way out the descriptor is
// closed and the temporary removed, unless it was committed.
class HistoryFileTemporary {
 public:
  HistoryFileTemporary(int fd, const std::string& strName) : iv_fd(fd), iv_strName(strName) {}
  ~HistoryFileTemporary() {
    if (iv_fd >= 0) ::close(iv_fd);
    if (!iv_fCommitted) unlink(iv_strName.c_str());
  }
  HistoryFileTemporary(const HistoryFileTemporary&) = delete;
  HistoryFileTemporary& operator=(const HistoryFileTemporary&) = delete;
  // False when the written bytes may not all have reached the file.
  bool close() {
    const int fd = iv_fd;
    // Cleared before the call, so the destructor does not close the same number again, which by
    // then could belong to another file.
    iv_fd = -1;
    return ::close(fd) == 0;
  }
  // The closed temporary takes the file's name.
  void commit(const std::string& strPath) { iv_fCommitted = rename(iv_strName.c_str(), strPath.c_str()) == 0; }

 private:
  int iv_fd;
  // A reference, so the string given to the constructor must outlive this object; the destructor
  // still needs it to remove the file.
  const std::string& iv_strName;
  bool iv_fCommitted = false;
};

}  // namespace

// The file goes to a new temporary in the directory, then takes the file's
// name, so a reader sees the old file or the new one whole. The temporary is
// created afresh, never reached through a symbolic link. A failed open is
// traced once until a write succeeds again. The vector is streamed to the
// temporary, never held whole.
void QelStructure::writeHistoryFile(QelDataVector::OutMsg& response) {
  std::string strPath = iv_strHistoryFileDirectory.empty() ? std::string(".") : iv_strHistoryFileDirectory;
  strPath += '/';
  strPath += kHistoryFileName;
  // A name of this process's own: engines sharing the directory never meet
  // in a temporary.
  static unsigned int s_uSerial = 0;
  // Process 1234 adds ".1234.1.tmp" to the path for its first file and ".1234.2.tmp" for its
  // second. The name stays in the same directory, since rename cannot move a file to another file
  // system.
  const std::string strTemp =
      strPath + "." + std::to_string(static_cast<long>(getpid())) + "." + std::to_string(++s_uSerial) + ".tmp";
  int fd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (!iv_fHistoryFileOpenFailed) {
      iv_fHistoryFileOpenFailed = true;
      const std::string text = "QelStructure: history file " + strTemp + " not written: " + strerror(errno);
      vorla_daemon_zandu_trace(1, 1, text.c_str());
    }
    return;
  }
  // Any successful open lets the next failure be traced again, whatever becomes of the bytes.
  iv_fHistoryFileOpenFailed = false;
  HistoryFileTemporary temporary(fd, strTemp);
  HistoryFileSink sink(fd);
  // The steps must keep this order: the vector is written out, the last gathered bytes are
  // flushed, the file is closed, and only then may it take the final name. A failure at any step
  // leaves the old file in place, and the temporary's destructor removes the new one.
  bool fWritten = response.externalizeTo(sink, 0, 0, 0);
  if (!sink.flush()) fWritten = false;
  if (!temporary.close()) fWritten = false;
  if (fWritten) temporary.commit(strPath);
}

// Strictly above: a history with exactly this key is passed over. Null when there is none.
QelStructure::History* QelStructure::firstHistoryAbove(const History::Key& key) const {
  CollOfHistories::Cursor c(iv_collOfHistories);
  return iv_collOfHistories.locateElementWithGreaterKey(key, c) ? c.element() : nullptr;
}

// The range includes its beginning and excludes its end. Token 0 puts the search key below the
// histories of that second, whose tokens start at 1. With keys (5,100,1), (5,100,2) and (5,200,1),
// from (5,100) to (5,200) starts at the first and stops before the third. A date of 0 leaves that
// side open, and a null rpStop means up to the last history.
bool QelStructure::locateHistoryRange(uint32_t uFromDate, uint32_t uFromTime, uint32_t uToDate, uint32_t uToTime,
                                      History*& rpStart, History*& rpStop) const {
  rpStop = uToDate != 0 ? firstHistoryAbove(History::Key(uToDate, uToTime, 0)) : nullptr;
  if (uFromDate != 0) {
    rpStart = firstHistoryAbove(History::Key(uFromDate, uFromTime, 0));
  } else {
    CollOfHistories::Cursor c(iv_collOfHistories);
    rpStart = c.setToFirst() ? c.element() : nullptr;
  }
  if (rpStart == nullptr) return false;
  // Both searches can land on the same history, or the start beyond the stop when the limits are
  // reversed; either way the range is empty.
  if (uToDate != 0 && (rpStop == nullptr ? false : !(rpStart->getKey() < rpStop->getKey()))) return false;
  return true;
}

// The token chooses the way: the open history, one history by its exact key, with the from date
// and time as its beginning, or for 0 a range. The result is 0 when no such history or range
// exists; a range gives 1 even if the selection matched nothing in it.
int QelStructure::queryHistory(QelDataVector::OutMsg::Table* pTable, const History::Selection& selection,
                               uint32_t uToken, uint32_t uFromDate, uint32_t uFromTime, uint32_t uToDate,
                               uint32_t uToTime) const {
  if (!iv_fQueryReadsKeptBindLines || pTable->getScopeId() != History::scopeWorkitem)
    const_cast<QelStructure*>(this)->settleBindLines();
  if (uToken == History::kOpenHistoryToken) {
    if (iv_pCurrentHistory == nullptr) return 0;
    iv_pCurrentHistory->query(pTable, selection);
    return 1;
  }
  if (uToken != 0) {
    CollOfHistories::Cursor c(iv_collOfHistories);
    if (!iv_collOfHistories.locateElementWithKey(History::Key(uFromDate, uFromTime, uToken), c)) return 0;
    c.element()->query(pTable, selection);
    return 1;
  }
  History* pStart = nullptr;
  History* pStop = nullptr;
  if (!locateHistoryRange(uFromDate, uFromTime, uToDate, uToTime, pStart, pStop)) return 0;
  CollOfHistories::Cursor c(iv_collOfHistories);
  iv_collOfHistories.locateElementWithKey(pStart->getKey(), c);
  // A null pStop equals no element, so the walk then runs to the end of the collection.
  for (bool f = c.isValid(); f && c.element() != pStop; f = c.setToNext()) c.element()->query(pTable, selection);
  return 1;
}

// Chooses histories as queryHistory does, but deletes those the selection concerns. The result
// says whether anything was deleted, not how many.
int QelStructure::clearHistory(const History::Selection& selection, uint32_t uToken, uint32_t uFromDate,
                               uint32_t uFromTime, uint32_t uToDate, uint32_t uToTime) {
  settleBindLines();
  if (uToken == History::kOpenHistoryToken) return iv_pCurrentHistory != nullptr ? iv_pCurrentHistory->clear(selection) : 0;
  if (uToken != 0) {
    CollOfHistories::Cursor c(iv_collOfHistories);
    if (!iv_collOfHistories.locateElementWithKey(History::Key(uFromDate, uFromTime, uToken), c)) return 0;
    return c.element()->clear(selection);
  }
  History* pStart = nullptr;
  History* pStop = nullptr;
  if (!locateHistoryRange(uFromDate, uFromTime, uToDate, uToTime, pStart, pStop)) return 0;
  // The stop history is never cleared here, so its key stays a valid end.
  const bool fStop = pStop != nullptr;
  const History::Key stopKey = fStop ? pStop->getKey() : History::Key();
  int nDeleted = 0;
  History* pHistory = pStart;
  while (pHistory != nullptr && !(fStop && pHistory->getKey() >= stopKey)) {
    // Copied before clear, which may delete the history. The walk goes on from this key and holds
    // no cursor across a deletion.
    const History::Key key = pHistory->getKey();
    if (pHistory->clear(selection)) {
      nDeleted = 1;
      pHistory = firstHistoryAbove(key);
    } else {
      CollOfHistories::Cursor c(iv_collOfHistories);
      iv_collOfHistories.locateElementWithKey(key, c);
      pHistory = c.setToNext() ? c.element() : nullptr;
    }
  }
  return nDeleted;
}

int QelStructure::forEachResourceHistoryMsg(const QelResource* pResource, History::ForEachMsgFunc func,
                                            void* pData) const {
  const_cast<QelStructure*>(this)->settleBindLines();
  CollOfHistories::Cursor c(iv_collOfHistories);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    if (c.element()->forEachResourceHistoryMsg(pResource, func, pData) == 0) return 0;
  return 1;
}

// The structure takes the history over; another one with the same key is deleted. Its destructor
// changes the collection through removeHistory, so the place for the new one is looked up again
// before addAt.
void QelStructure::addOrReplaceHistory(History* pHistory) {
  settleBindLines();
  CollOfHistories::Cursor c(iv_collOfHistories);
  if (iv_collOfHistories.locateElementWithKey(pHistory->getKey(), c)) {
    History* pOld = c.element();
    if (pOld == pHistory) return;
    delete pOld;  // takes itself out
    iv_collOfHistories.locateElementWithKey(pHistory->getKey(), c);
  }
  iv_collOfHistories.addAt(pHistory, c);
}

// Called from the destructor, so that no pointer to the dying history stays behind: not as owner
// of kept bind lines, not as the open history, not in the collection. The address is compared as
// well as the key, because a history being replaced or never added may share its key with another
// that must stay.
void QelStructure::removeHistory(History* pHistory) {
  if (pHistory == iv_pKeptBindLinesHistory) dropKeptBindLines();
  resetClearedCurrentHistory(pHistory);
  CollOfHistories::Cursor c(iv_collOfHistories);
  if (iv_collOfHistories.locateElementWithKey(pHistory->getKey(), c) && c.element() == pHistory)
    iv_collOfHistories.removeAt(c);
}

// Must run while QelStructure::current is this structure: the destructor reaches removeHistory
// only through that pointer, and the loop ends only because each deleted history leaves the
// collection.
void QelStructure::cleanupHistories() {
  CollOfHistories::Cursor c(iv_collOfHistories);
  while (c.setToFirst()) delete c.element();  // takes itself out
  iv_pCurrentHistory = nullptr;
}
