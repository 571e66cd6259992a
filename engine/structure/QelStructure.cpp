#include "structure/QelStructure.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "vorla_host.h"
#include "agent/QelAgentProxy.h"
#include "dvect/qeldvect_outmsg.h"
#include "memory/QelMemAlloc.h"
#include "persistent/QelPersistentStorage.h"
#include "relationship/QelRelationship.h"
#include "relationship/QelRelationshipClass.h"
#include "relationship/QelRelationshipTrigger.h"
#include "resource/QelResourceTriggers.h"
#include "resource/QelLogic.h"
#include "resource/QelResourceInstance.h"
#include "resource/QelResourceTimers.h"
#include "structure/QelStructureProcedure.h"
// Layering: the structure owns the binder's memory (binder/ is above it).
#include "binder/qelbind_memory.h"

QelStructure* QelStructure::current = nullptr;
QelConfig::Source* gv_pCfgSourceForCurrentDynamicBinderRels = nullptr;
QelConfig::Source* gv_pCfgSourceForUnboundDynamicBinderRels = nullptr;

namespace {

const char kCurrentBinderRelsSource[] = "CurrentDynamicBinderRels";
const char kUnboundBinderRelsSource[] = "UnboundDynamicBinderRels";

// A bind history line: interned, recorded without a resource.
constexpr uint32_t kBindHistoryTemplate = 0x5D2;
void sinkBindLine(void* pStructure, uint32_t uCategory, const char* szText) {
  static_cast<QelStructure*>(pStructure)->recordBindLine(uCategory, szText);
}
void sinkBindLinePieces(void* pStructure, const QelTextPiece* pieces, size_t count, size_t n) {
  static_cast<QelStructure*>(pStructure)->recordBindLine(pieces, count, n);
}


}  // namespace

// The texts of kept bind lines that the dictionary did not hold when they
// came: bare records carved from large chunks, in the order they were made,
// each with the issue number of its making, so it sorts where the
// dictionary's entry made then would have; and an index of them by text.
// The closing's query enters them in its response as they are; a settle
// makes them entries of that number.
class QelStructure::BindLineTexts {
 public:
  // The record's text (its length, then a NUL) follows it.
  class Text final : public QelIssueNumber {
   public:
    Text(uint32_t n, uint32_t uOrdinal) : iv_uLength(n), iv_uOrdinal(uOrdinal) {}
    const char* getText() const { return reinterpret_cast<const char*>(this + 1); }
    uint32_t getTextLength() const { return iv_uLength; }
    // How many texts were made before it.
    uint32_t getOrdinal() const { return iv_uOrdinal; }

   private:
    uint32_t iv_uLength;
    uint32_t iv_uOrdinal;
  };

  BindLineTexts() = default;
  ~BindLineTexts() {
    // The records hold nothing of their own.
    for (const Chunk& chunk : iv_chunks) free(chunk.pBegin);
    unmap(iv_pSlots, capacity());
  }
  BindLineTexts(const BindLineTexts&) = delete;
  BindLineTexts& operator=(const BindLineTexts&) = delete;

  bool isEmpty() const { return iv_uTexts == 0; }
  size_t size() const { return iv_uTexts; }
  // The text of the n bytes at text (hash their QelImmStrIndex::hashOf),
  // or null.
  const Text* find(const char* text, size_t n, uint32_t uHash) const {
    if (iv_uTexts == 0) return nullptr;
    for (size_t i = uHash & iv_uMask;; i = (i + 1) & iv_uMask) {
      const Slot& slot = iv_pSlots[i];
      if (slot.uPlace == 0) return nullptr;
      if (slot.uHash != uHash) continue;
      const Text* t = textAt(slot.uPlace);
      if (t->getTextLength() == n && memcmp(t->getText(), text, n) == 0) return t;
    }
  }
  // Starts reading the slot where a lookup of the hash begins.
  void prefetch(uint32_t uHash) const {
    if (iv_pSlots != nullptr) __builtin_prefetch(&iv_pSlots[uHash & iv_uMask], 1);
  }
  // Reads the slots where lookups of the n hashes begin, all at once.
  void touch(const uint32_t* pHashes, size_t n) const {
    if (iv_pSlots == nullptr) return;
    uint32_t u = 0;
    for (size_t k = 0; k < n; ++k) u |= iv_pSlots[pHashes[k] & iv_uMask].uPlace;
    __asm__ volatile("" : : "r"(u));
  }
  // A new text of the n bytes at text, which none of these holds.
  const Text* make(const char* text, size_t n, uint32_t uHash) {
    if (n > UINT32_MAX || iv_uTexts >= UINT32_MAX - 1) throw std::bad_alloc();
    if ((iv_uTexts + 1) * 4 > capacity() * 3) grow();
    const size_t uBytes = recordSize(n);
    if (iv_chunks.empty() || static_cast<size_t>(iv_pEnd - iv_chunks.back().pEnd) < uBytes) {
      if (iv_chunks.size() >= kMaxChunks) throw std::bad_alloc();
      // The rest of the chunk, too short for this record, is left unused.
      // A longer record has a chunk of its own.
      const size_t uChunkBytes = std::max(kChunkBytes, uBytes);
      iv_chunks.reserve(iv_chunks.size() + 1);
      char* pChunk = static_cast<char*>(malloc(uChunkBytes));
      if (pChunk == nullptr) throw std::bad_alloc();
      // The chunk is filled front to back soon after.
      QelMemAlloc::populate(pChunk, uChunkBytes);
      iv_chunks.push_back(Chunk{pChunk, pChunk});
      iv_pEnd = pChunk + uChunkBytes;
    }
    Chunk& chunk = iv_chunks.back();
    const uint32_t uPlace = placeOf(iv_chunks.size() - 1, static_cast<size_t>(chunk.pEnd - chunk.pBegin));
    Text* t = new (chunk.pEnd) Text(static_cast<uint32_t>(n), static_cast<uint32_t>(iv_uTexts));
    char* pText = chunk.pEnd + sizeof(Text);
    memcpy(pText, text, n);
    pText[n] = '\0';
    chunk.pEnd += uBytes;
    ++iv_uTexts;
    insert(uPlace, uHash);
    return t;
  }

 private:
  static_assert(sizeof(Text) % 8 == 0 && alignof(Text) <= 8, "a record's text follows it, 8-aligned");
  static constexpr size_t kChunkBytes = 1024 * 1024;
  // The bytes of the record of an n-byte text, a multiple of 8.
  static size_t recordSize(size_t n) { return (sizeof(Text) + n + 1 + 7) & ~size_t{7}; }

  // A chunk of records, in the order they were made, up to pEnd.
  struct Chunk {
    char* pBegin;
    char* pEnd;
  };
  std::vector<Chunk> iv_chunks;
  char* iv_pEnd = nullptr;  // the end of the newest chunk
  size_t iv_uTexts = 0;

  // A record's place: its chunk's number in the high bits, its offset in
  // the chunk in 8-byte units in the low ones, plus 1 (0: none). A record
  // lies at a chunk's first byte or within its first kChunkBytes.
  static constexpr unsigned kOffsetBits = 17;
  static_assert(kChunkBytes >> 3 == size_t{1} << kOffsetBits, "an offset fills its bits");
  static constexpr size_t kMaxChunks = (size_t{1} << (32 - kOffsetBits)) - 1;
  static uint32_t placeOf(size_t uChunk, size_t uOffset) {
    return static_cast<uint32_t>((uChunk << kOffsetBits) + (uOffset >> 3) + 1);
  }
  const Text* textAt(uint32_t uPlace) const {
    const uint32_t u = uPlace - 1;
    return reinterpret_cast<const Text*>(iv_chunks[u >> kOffsetBits].pBegin +
                                         (size_t{u & ((1u << kOffsetBits) - 1)} << 3));
  }

  // The index: open addressing, linear probes, at most 3/4 full; a slot
  // holds a text's hash and its record's place (0: empty).
  struct Slot {
    uint32_t uHash;
    uint32_t uPlace;
  };
  Slot* iv_pSlots = nullptr;
  size_t iv_uMask = 0;
  size_t capacity() const { return iv_pSlots != nullptr ? iv_uMask + 1 : 0; }
  void insert(uint32_t uPlace, uint32_t uHash) {
    size_t i = uHash & iv_uMask;
    while (iv_pSlots[i].uPlace != 0) i = (i + 1) & iv_uMask;
    iv_pSlots[i] = Slot{uHash, uPlace};
  }
  void grow() {
    const size_t uOld = capacity();
    const size_t uNew = uOld == 0 ? 1024 : uOld * 2;
    Slot* pSlots = map(uNew);
    Slot* pOld = std::exchange(iv_pSlots, pSlots);
    iv_uMask = uNew - 1;
    for (size_t i = 0; i < uOld; ++i)
      if (pOld[i].uPlace != 0) insert(pOld[i].uPlace, pOld[i].uHash);
    unmap(pOld, uOld);
  }
  // Zeroed slots; a table of a huge page or more asks for huge pages (its
  // lookups land on random slots).
  static constexpr size_t kHugePage = size_t(2) << 20;
  static Slot* map(size_t uSlots) {
    const size_t uBytes = uSlots * sizeof(Slot);
    if (uBytes < kHugePage) {
      void* p = calloc(uSlots, sizeof(Slot));
      if (p == nullptr) throw std::bad_alloc();
      return static_cast<Slot*>(p);
    }
    void* p = aligned_alloc(kHugePage, uBytes);
    if (p == nullptr) throw std::bad_alloc();
    const int nErrno = errno;  // advice that is not taken changes nothing
#ifdef MADV_HUGEPAGE
    madvise(p, uBytes, MADV_HUGEPAGE);
#endif
    errno = nErrno;
    memset(p, 0, uBytes);
    return static_cast<Slot*>(p);
  }
  static void unmap(Slot* pSlots, size_t) { free(pSlots); }
};

inline bool QelStructure::keepsBindLine() const {
  // A line is kept only where recording it would do nothing but intern it,
  // trace it, discard the oldest history when over the limit and add it to
  // the open history: a history to open (its key is the current time) is
  // done at once, and so is a line of another history than the kept ones'.
  return iv_fBindLinesMayWait && iv_fTraceLevel != 0 && iv_pCurrentHistory != nullptr &&
         (!hasKeptBindLines() || iv_pKeptBindLinesHistory == iv_pCurrentHistory);
}

inline char* QelStructure::stageBindLineText(size_t n) {
  if (iv_uNumOfStagedBindLines == kStagedBindLines) lookUpStagedBindLines();
  // The texts' buffer is emptied as the first line is staged.
  if (iv_uNumOfStagedBindLines == 0) iv_uStagedBytes = 0;
  if (__builtin_expect(iv_uStagedBytes + n + 8 > iv_uStagedCapacity, 0)) growStagedTexts(n);
  return iv_pStagedTexts.get() + iv_uStagedBytes;
}

void QelStructure::growStagedTexts(size_t n) {
  if (n > UINT32_MAX - 8 - iv_uStagedBytes) throw std::bad_alloc();
  const size_t uCapacity = std::max({iv_uStagedBytes + n + 8, 2 * iv_uStagedCapacity, size_t{4096}});
  std::unique_ptr<char[]> pTexts(new char[uCapacity]);
  if (iv_uStagedBytes != 0) memcpy(pTexts.get(), iv_pStagedTexts.get(), iv_uStagedBytes);
  iv_pStagedTexts = std::move(pTexts);
  iv_uStagedCapacity = uCapacity;
}

void QelStructure::recordBindLine(uint32_t uCategory, const char* szText) {
  if (!keepsBindLine()) {
    QelImmStr strText(szText, this);
    recordHistory(nullptr, strText.getHandle(), uCategory, 2, kBindHistoryTemplate);
    return;
  }
  const size_t n = strlen(szText);
  char* pText = stageBindLineText(n);
  memcpy(pText, szText, n);
  memset(pText + n, 0, 8);
  stageBindLine(uCategory, pText, n);
}

void QelStructure::recordBindLine(const QelTextPiece* pieces, size_t count, size_t n) {
  if (!keepsBindLine()) {
    std::string text;
    text.reserve(n);
    for (size_t k = 0; k < count; ++k) text.append(pieces[k].text, pieces[k].length);
    recordBindLine(1, text.c_str());
    return;
  }
  char* pText = stageBindLineText(n);
  char* p = pText;
  for (size_t k = 0; k < count; ++k) {
    const size_t uLength = pieces[k].length;
    if (uLength <= 16)
      copySmall(p, pieces[k].text, uLength);
    else
      memcpy(p, pieces[k].text, uLength);
    p += uLength;
  }
  memset(p, 0, 8);
  stageBindLine(1, pText, n);
}

inline void QelStructure::stageBindLine(uint32_t uCategory, const char* pText, size_t n) {
  // The steps of recordHistory, in its order, the record kept; the lookup
  // of the text waits (lookUpStagedBindLines), its slots fetched meanwhile.
  StagedBindLine& line = iv_stagedBindLines[iv_uNumOfStagedBindLines];
  line.uAt = static_cast<uint32_t>(pText - iv_pStagedTexts.get());
  line.uLength = static_cast<uint32_t>(n);
  iv_uStagedBytes = line.uAt + n + 1;
  line.uHash = QelImmStrIndex::hashOfZeroPadded(pText, n);
  prefetchHashed(line.uHash);
  if (iv_pBindLineTexts != nullptr) iv_pBindLineTexts->prefetch(line.uHash);
  if ((iv_uNumOfHistoryRecords & 0x3FFu) == 0)
    vorla_daemon_zandu_trace_temp(uCategory, 2, 0x5d1, iv_uNumOfHistoryRecords);
  vorla_daemon_zandu_trace_temps(uCategory, 2, kBindHistoryTemplate, pText, nullptr);
  const bool fDiscard = iv_uNumOfHistoryRecords > iv_uMaxNumOfHistoryRecords && getNumOfHistories() > 1;
  ++iv_uNumOfStagedBindLines;
  ++iv_uNumOfHistoryRecords;
  QelGlobDictionary<QelPart::Structure>::cv_pfnBeforeUse = &lookUpStagedBindLinesOf;
  QelGlobDictionary<QelPart::Structure>::cv_pBeforeUseCtx = this;
  if (iv_pKeptBindLinesHistory != iv_pCurrentHistory) {
    iv_pKeptBindLinesHistory = iv_pCurrentHistory;
    hookKeptBindLines(true);
  }
  // The text is taken before the discard releases any (its own records
  // stay: it is the open history).
  if (fDiscard) {
    lookUpStagedBindLines();
    discardOldestHistory();
  }
}

void QelStructure::lookUpStagedBindLines() {
  typedef QelGlobDictionary<QelPart::Structure> Dictionary;
  if (Dictionary::cv_pBeforeUseCtx == this) {
    Dictionary::cv_pfnBeforeUse = nullptr;
    Dictionary::cv_pBeforeUseCtx = nullptr;
  }
  const unsigned int uStaged = std::exchange(iv_uNumOfStagedBindLines, 0);
  if (uStaged == 0) return;
  // The index slots of the lines are read together first.
  uint32_t hashes[kStagedBindLines];
  for (unsigned int k = 0; k < uStaged; ++k) hashes[k] = iv_stagedBindLines[k].uHash;
  touchHashed(hashes, uStaged);
  if (iv_pBindLineTexts != nullptr) iv_pBindLineTexts->touch(hashes, uStaged);
  unsigned int k = 0;
  try {
    iv_keptBindLines.reserveMore(uStaged);
    if (iv_pBindLineTexts == nullptr) iv_pBindLineTexts = new BindLineTexts;
    for (; k < uStaged; ++k) {
      const StagedBindLine& line = iv_stagedBindLines[k];
      const char* text = iv_pStagedTexts.get() + line.uAt;
      const size_t n = line.uLength;
      // Both pushes are within the room reserved. A text of the structure's
      // own is none of the dictionary's (its lookup settles them first), so
      // a line of such a text again asks the dictionary nothing.
      if (const BindLineTexts::Text* t = iv_pBindLineTexts->find(text, n, line.uHash)) {
        iv_keptBindLines.push_back(t, true);
      } else if (QelImmStr::Handle* h = findHashed(text, n, line.uHash)) {
        h->incUsage();
        iv_keptBindLines.push_back(h, false);
      } else {
        iv_keptBindLines.push_back(iv_pBindLineTexts->make(text, n, line.uHash), true);
      }
    }
  } catch (...) {
    // The line that failed and those after it are lost.
    iv_uNumOfHistoryRecords -= uStaged - k;
    throw;
  }
}

void QelStructure::queryKeptBindLines(const History* pHistory, QelDataVector::OutMsg::Table* pTable) const {
  if (pHistory != iv_pKeptBindLinesHistory || iv_keptBindLines.empty()) return;
  QelDataVector::OutMsg* pResponse = pTable->getOutMsg();
  // The response's index of each text of the structure's own, by ordinal
  // (0: not entered yet).
  const size_t uTexts = iv_pBindLineTexts != nullptr ? iv_pBindLineTexts->size() : 0;
  std::vector<unsigned int> indexes(uTexts, 0);
  // Each text is appended once at most.
  pResponse->reserveDictionaryAppends(uTexts);
  // An entry's text is entered only where its block takes it.
  const bool fEnter = pTable->takesBlockValue(0x8071);
  // The lines' blocks go in a batch at a time.
  constexpr size_t kBatch = 1024;
  unsigned int values[kBatch];
  for (size_t k = 0; k < iv_keptBindLines.size();) {
    const size_t uBatch = std::min(kBatch, iv_keptBindLines.size() - k);
    for (size_t b = 0; b < uBatch; ++b, ++k) {
      if (iv_keptBindLines.isOwnText(k)) {
        const BindLineTexts::Text* t = static_cast<const BindLineTexts::Text*>(iv_keptBindLines.pointer(k));
        unsigned int& uIndex = indexes[t->getOrdinal()];
        if (uIndex == 0) uIndex = pResponse->appendDictionaryText(t->getText(), t->getTextLength(), *t);
        values[b] = uIndex;
      } else {
        values[b] = fEnter ? pResponse->getDictionaryEntryIndex(iv_keptBindLines.handle(k)) : 0;
      }
    }
    pTable->addBlocks(0x8071, values, uBatch);
  }
}

void QelStructure::lookUpStagedBindLinesOf(void* pStructure) {
  static_cast<QelStructure*>(pStructure)->lookUpStagedBindLines();
}

void QelStructure::hookKeptBindLines(bool fHook) {
  typedef QelGlobDictionary<QelPart::Structure> Dictionary;
  if (fHook) {
    Dictionary::cv_pfnOnMiss = &settleBindLinesOnMiss;
    Dictionary::cv_pOnMissCtx = this;
    QelPersistent::Storage::cv_pfnKeptObjects = &settleBindLinesForUpdate;
  } else if (Dictionary::cv_pOnMissCtx == this) {
    Dictionary::cv_pfnOnMiss = nullptr;
    Dictionary::cv_pOnMissCtx = nullptr;
    QelPersistent::Storage::cv_pfnKeptObjects = nullptr;
  }
}

void QelStructure::recordKeptBindLines() {
  lookUpStagedBindLines();
  hookKeptBindLines(false);
  History* pHistory = std::exchange(iv_pKeptBindLinesHistory, nullptr);
  KeptBindLines lines = std::move(iv_keptBindLines);
  std::unique_ptr<BindLineTexts> pTexts(std::exchange(iv_pBindLineTexts, nullptr));
  // The entry made of each text, by ordinal.
  std::vector<QelImmStr::Handle*> entries(pTexts != nullptr ? pTexts->size() : 0, nullptr);
  size_t k = 0;
  try {
    for (; k < lines.size(); ++k) {
      QelImmStr::Handle* h = lines.handle(k);
      if (lines.isOwnText(k)) {
        const BindLineTexts::Text* pText = static_cast<const BindLineTexts::Text*>(lines.pointer(k));
        QelImmStr::Handle*& rpEntry = entries[pText->getOrdinal()];
        if (rpEntry == nullptr) {
          const char* text = pText->getText();
          const size_t n = pText->getTextLength();
          rpEntry = acquireIssued(text, n, QelImmStrIndex::hashOf(text, n), *pText);
        } else {
          rpEntry->incUsage();
        }
        h = rpEntry;
      }
      lines.clear(k);  // its use is h's now
      --iv_uNumOfHistoryRecords;  // add counts it again
      try {
        pHistory->add(nullptr, h);
      } catch (...) {
        QelImmStr::releaseHandle(h);
        throw;
      }
      QelImmStr::releaseHandle(h);
    }
  } catch (...) {
    for (; k < lines.size(); ++k) {
      if (lines.handle(k) == nullptr) continue;
      --iv_uNumOfHistoryRecords;
      if (!lines.isOwnText(k)) QelImmStr::releaseHandle(lines.handle(k));
    }
    throw;
  }
}

void QelStructure::dropKeptBindLines() {
  iv_uNumOfHistoryRecords -= std::exchange(iv_uNumOfStagedBindLines, 0);
  if (QelGlobDictionary<QelPart::Structure>::cv_pBeforeUseCtx == this) {
    QelGlobDictionary<QelPart::Structure>::cv_pfnBeforeUse = nullptr;
    QelGlobDictionary<QelPart::Structure>::cv_pBeforeUseCtx = nullptr;
  }
  hookKeptBindLines(false);
  iv_pKeptBindLinesHistory = nullptr;
  KeptBindLines lines = std::move(iv_keptBindLines);
  iv_uNumOfHistoryRecords -= static_cast<uint32_t>(lines.size());
  std::unique_ptr<BindLineTexts> pTexts(std::exchange(iv_pBindLineTexts, nullptr));
  for (size_t k = 0; k < lines.size(); ++k)
    if (!lines.isOwnText(k)) QelImmStr::releaseHandle(lines.handle(k));
}

bool QelStructure::settleBindLinesOnMiss(void* pStructure, const char* text, size_t n, uint32_t uHash) {
  QelStructure* s = static_cast<QelStructure*>(pStructure);
  s->lookUpStagedBindLines();
  if (s->iv_pBindLineTexts == nullptr) return false;
  if (text != nullptr && s->iv_pBindLineTexts->find(text, n, uHash) == nullptr) return false;
  s->settleBindLines();
  return true;
}

bool QelStructure::settleBindLinesForUpdate(bool fMake) {
  QelStructure* s = QelStructure::current;
  if (s == nullptr) return false;
  s->lookUpStagedBindLines();
  if (s->iv_pBindLineTexts == nullptr || s->iv_pBindLineTexts->isEmpty()) return false;
  if (fMake) s->settleBindLines();
  return true;
}

QelStructure::QelStructure()
    : iv_pHistoryMapFactory(nullptr), iv_pForwardLinkFactory(nullptr), iv_pPropagationDescriptorFactory(nullptr), iv_uBindLoopResets(0), iv_fEvaluateTimeouts(false),
      iv_pProcessedTimeout(nullptr), iv_pTimerFactory(nullptr), iv_pCurrentContext(nullptr) {
  current = this;
  try {
    QelLogic::acquireHandles();
    createConfigFactories();
    QelResourceGroup::registerGroups();
    setupInternalConfigSources();
    QelPersistent::Storage::cv_pfnBetweenRestoreGroups = &setupCurrentInternalConfigSources;
    iv_pRelDepTrigger = new QelRelationshipDependencyTrigger;
    iv_pRelConTrigger = new QelRelationshipConditionTrigger;
    iv_pBinderMemory = new QelBinderMemory;
    iv_pBinderMemory->setHistorySink(&sinkBindLine, this);
    iv_pBinderMemory->setHistoryLineSink(&sinkBindLinePieces);
  } catch (...) {
    delete iv_pRelDepTrigger;
    iv_pRelDepTrigger = nullptr;
    delete iv_pRelConTrigger;
    iv_pRelConTrigger = nullptr;
    // The handles acquired so far go back; the members go with the object.
    cleanupResourceGroupFactories();
    cleanupConfigFactories();
    QelLogic::releaseHandles();
    current = nullptr;
    throw;
  }
}

namespace {

QelResHNS::TestRemove removeAndDelete(QelResource*, void*) { return QelResHNS::trRemoveAndDelete; }
void deleteResource(QelResource* pResource, void*) {
  QelConfig::Object::Factory* pFactory = pResource->getConfigObjectFactory();
  if (pFactory != nullptr)
    pFactory->deleteConfigObject(pResource);
  else
    delete pResource;
}

}  // namespace

QelStructure::~QelStructure() {
  // The kept lines go with the histories, unrecorded.
  iv_fBindLinesMayWait = false;
  dropKeptBindLines();
  iv_fKeepGlobals = false;
  iv_fGlobalsKnown = false;
  // Everything left lives in this partition: delete it while it exists.
  // Resources that go now leave no disconnect orders, and no events: no
  // work item is left to harvest them.
  iv_fSuppressAgentDisconnectOrders = true;
  iv_fRelationshipEventsSuppressed = true;
  // Every resource goes: the bind-loop list goes whole, not one search of
  // it per resource.
  iv_collForBindLoopProtection.clear();
  // The last problem's records lie in the binder's blocks and point at no
  // live object beyond the resources, which go below.
  delete iv_pBinderMemory;
  iv_pBinderMemory = nullptr;
  releaseWorkitemTimestampId();
  // The binder's sources go with the others; nothing may reach them.
  gv_pCfgSourceForCurrentDynamicBinderRels = nullptr;
  gv_pCfgSourceForUnboundDynamicBinderRels = nullptr;
  // The configuration first: its objects unlink themselves as they go.
  deleteConfiguration();
  // Timers first: their timeouts leave the resources.
  while (!iv_collOfTimers.isEmpty()) {
    CollOfTimers::Cursor c(iv_collOfTimers);
    c.setToFirst();
    delete c.element();  // takes itself out
  }
  iv_hnsResources.removeAll(&removeAndDelete, &deleteResource, nullptr);
  while (!iv_collOfRoles.isEmpty()) {
    CollOfRoles::Cursor c(iv_collOfRoles);
    c.setToFirst();
    delete c.element();  // takes itself out
  }
  // Triggers once no resource is linked: their links break, their
  // correlations go; the dependency levels delete their conditions.
  while (!iv_collOfTriggers.isEmpty()) {
    CollOfTriggers::Cursor c(iv_collOfTriggers);
    c.setToFirst();
    QelResource::Trigger* pTrigger = c.element();
    iv_collOfTriggers.removeAt(c);
    delete pTrigger;
  }
  delete iv_pRelDepTrigger;
  iv_pRelDepTrigger = nullptr;
  delete iv_pRelConTrigger;
  iv_pRelConTrigger = nullptr;
  while (!iv_collOfEvaluations.isEmpty()) {
    CollOfEvaluations::Cursor c(iv_collOfEvaluations);
    c.setToFirst();
    delete c.element();  // takes itself out
  }
  while (!iv_collOfRequestSources.isEmpty()) {
    CollOfRequestSources::Cursor c(iv_collOfRequestSources);
    c.setToFirst();
    delete c.element();  // its last request takes it out, or its destructor does
  }
  while (!iv_collOfPropagations.isEmpty()) {
    CollOfPropagations::Cursor c(iv_collOfPropagations);
    c.setToFirst();
    Request::Propagation* p = c.element();
    iv_collOfPropagations.removeAt(c);
    delete p;  // and its rules
  }
  while (!iv_collOfRelationshipClasses.isEmpty()) {
    CollOfRelationshipClasses::Cursor c(iv_collOfRelationshipClasses);
    c.setToFirst();
    delete c.element();  // takes itself out
  }
  while (!iv_collOfHistoryMaps.isEmpty()) {
    CollOfHistoryMaps::Cursor c(iv_collOfHistoryMaps);
    c.setToFirst();
    delete c.element();
  }
  while (!iv_collOfMessages.isEmpty()) {
    CollOfMessages::Cursor c(iv_collOfMessages);
    c.setToFirst();
    delete c.element();  // takes itself out
  }
  while (!iv_collOfEvents.isEmpty()) {
    CollOfEvents::Cursor c(iv_collOfEvents);
    c.setToFirst();
    delete c.element();  // takes itself out
  }
  iv_collForOrdersHarvesting.removeAll();
  iv_collForEventsHarvesting.removeAll();
  iv_collForMessageHarvesting.removeAll();
  iv_strClusterName.setToNull();
  iv_collOfStatusRequests.removeAll();
  iv_collOfBindings.removeAll();
  iv_collOfGroups.removeAll();
  cleanupResourceGroupFactories();
  while (!iv_collOfProcedures.isEmpty()) {
    CollOfProcedures::Cursor c(iv_collOfProcedures);
    c.setToFirst();
    deleteProcedure(c.element());  // takes itself out
  }
  // The references take themselves out of the collection.
  CollOfTimeRefs::Cursor cursor(iv_collOfTimeRefs);
  while (cursor.setToFirst()) delete cursor.element();
  iv_collOfTimeouts.removeAll();
  cleanupHistories();
  cleanupConfigFactories();
  iv_brokenResourceDeps.cleanupDeps();
  iv_brokenTriggerDeps.cleanupDeps();
  iv_brokenRoleDeps.cleanupDeps();
  iv_brokenActionDeps.cleanupDeps();
  QelLogic::releaseHandles();
  gv_pCfgSourceForCurrentDynamicBinderRels = nullptr;
  gv_pCfgSourceForUnboundDynamicBinderRels = nullptr;
  if (QelPersistent::Storage::cv_pfnBetweenRestoreGroups == &setupCurrentInternalConfigSources)
    QelPersistent::Storage::cv_pfnBetweenRestoreGroups = nullptr;
  current = nullptr;
}

void QelStructure::setupCurrentInternalConfigSources() {
  if (current != nullptr) current->setupInternalConfigSources();
}

void QelStructure::setupInternalConfigSources() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  gv_pCfgSourceForCurrentDynamicBinderRels =
      pOwner != nullptr ? pOwner->locateOrAddConfigSource(kCurrentBinderRelsSource) : nullptr;
  gv_pCfgSourceForUnboundDynamicBinderRels =
      pOwner != nullptr ? pOwner->locateOrAddConfigSource(kUnboundBinderRelsSource) : nullptr;
}

namespace {

// The global while the owner still holds it under its name; else it is
// cleared. It is compared, never followed: the owner may have deleted or
// replaced the source since it was set.
QelConfig::Source* liveSource(QelConfig::Source*& rpSource, const char* szId) {
  if (rpSource == nullptr) return nullptr;
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  if (pOwner == nullptr || pOwner->locateConfigSource(szId) != rpSource) rpSource = nullptr;
  return rpSource;
}

}  // namespace

QelConfig::Source* QelStructure::currentBinderRelsSource() {
  return liveSource(gv_pCfgSourceForCurrentDynamicBinderRels, kCurrentBinderRelsSource);
}

QelConfig::Source* QelStructure::unboundBinderRelsSource() {
  return liveSource(gv_pCfgSourceForUnboundDynamicBinderRels, kUnboundBinderRelsSource);
}

// The configuration factories in the order of their natures' table; each
// is its class's factory while it exists.
void QelStructure::createConfigFactories() {
  iv_pResourceInstanceFactory = new QelResourceInstance::Factory(this);
  iv_pAgentProxyFactory = new QelAgentProxy::Factory(this);
  iv_pTriggerFactory = new QelResource::Trigger::Factory(this);
  iv_pCorrelationFactory = new QelResource::Trigger::Correlation::Factory(this);
  iv_pExplicitLinkFactory = new QelResource::TriggerLinks::ExplicitLink::Factory(this);
  iv_pMessageFactory = new QelResource::Message::Factory(this);
  iv_pProcedureFactory = new Procedure::ConfigFactory(this);
  iv_pHistoryMapFactory = new QelVariable::HistoryMap::Factory(this);
  iv_pRelationshipClassFactory = new QelRelationshipClass::Factory(this);
  iv_pDependencyFactory = new QelRelationshipDependency::Factory(this);
  iv_pConditionFactory = new QelRelationshipCondition::Factory(this);
  iv_pForwardLinkFactory = new QelRelationship::ForwardLink::Factory(this);
  iv_pOrderFactory = new QelAgent::Order::Factory(this);
  iv_pRoleFactory = new QelAgent::Role::Factory(this);
  iv_pPropagationDescriptorFactory = new Request::Propagation::Descriptor::Factory(this);
  iv_pTimerFactory = new QelResource::Timer::Factory(this);
  iv_pEventFactory = new Event::Factory(this);
}

void QelStructure::cleanupResourceGroupFactories() {
  // Each takes itself out.
  while (!iv_collOfResourceGroupFactories.isEmpty()) {
    CollOfResourceGroupFactories::Cursor c(iv_collOfResourceGroupFactories);
    c.setToFirst();
    delete const_cast<QelResourceGroup::Factory*>(c.element());
  }
}

void QelStructure::cleanupConfigFactories() {
  for (QelConfig::Object::Factory** pp :
       {&iv_pResourceInstanceFactory, &iv_pAgentProxyFactory, &iv_pTriggerFactory, &iv_pCorrelationFactory, &iv_pExplicitLinkFactory, &iv_pMessageFactory,
        &iv_pProcedureFactory, &iv_pHistoryMapFactory, &iv_pRelationshipClassFactory, &iv_pDependencyFactory,
        &iv_pConditionFactory, &iv_pForwardLinkFactory, &iv_pOrderFactory, &iv_pRoleFactory,
        &iv_pPropagationDescriptorFactory, &iv_pTimerFactory, &iv_pEventFactory}) {
    delete *pp;
    *pp = nullptr;
  }
}

// Resources.

QelResource* QelStructure::locateResource(QelImmStr::Handle* hId) const {
  return hId != nullptr ? iv_hnsResources.locate(hId) : nullptr;
}

QelResource* QelStructure::locateResource(QelImmStr::Handle* hId, QelResHNS::Place& place) const {
  return hId != nullptr ? iv_hnsResources.locate(hId, place) : nullptr;
}

QelResource* QelStructure::locateGlobalsResource() const {
  QelImmStr::Handle* hId = QelLogic::Resource::QelGlobals::cv_hId;
  if (hId == nullptr) return nullptr;
  if (!iv_fKeepGlobals) return iv_hnsResources.locate(hId);
  if (!iv_fGlobalsKnown) {
    iv_pGlobals = iv_hnsResources.locate(hId);
    iv_fGlobalsKnown = true;
  }
  return iv_pGlobals;
}

void QelStructure::forgetGlobalsFor(QelImmStr::Handle* hName) {
  QelImmStr::Handle* hId = QelLogic::Resource::QelGlobals::cv_hId;
  if (!iv_fGlobalsKnown || hId == nullptr || hName == hId) {
    iv_fGlobalsKnown = false;
    return;
  }
  // A handle of another dictionary may carry the same text.
  const char* szName = QelImmStr::getText(hName);
  const char* szId = QelImmStr::getText(hId);
  if (szName == nullptr || szId == nullptr || strcmp(szName, szId) == 0) iv_fGlobalsKnown = false;
}

QelResource* QelStructure::locateResource(const char* szId) const {
  return szId != nullptr ? iv_hnsResources.locate(szId) : nullptr;
}

bool QelStructure::locateSchedule(const char* szName, IString& strPartner) {
  QelResource* pResource = szName != nullptr ? locateResource(locateHandle(szName)) : nullptr;
  if (pResource == nullptr) return false;
  QelRelationship* pRel = pResource->locateRelationship(QelRelationship::BACKWARD, "IsScheduling");
  if (pRel == nullptr) pRel = pResource->locateRelationship(QelRelationship::BACKWARD, "IsScheduling/Disabled");
  QelRelationship::Link* pLink = pRel != nullptr ? pRel->locateFirstLink() : nullptr;
  if (pLink == nullptr) return false;
  strPartner = pLink->getId().getText();
  return true;
}

QelResource* QelStructure::addResource(QelResource* pResource, const char* szName) {
  // A path that another resource holds is refused: filing would take the
  // holder out of the name space unnoticed, to outlive it there. The path is
  // interned once, for the lookup and the filing.
  QelImmStr strName;
  if (szName != nullptr && *szName != '\0') strName.setText(szName, this);
  QelResource* pHolder = strName.isNull() ? nullptr : iv_hnsResources.locate(strName.getHandle());
  if (!strName.isNull()) forgetGlobalsFor(strName.getHandle());
  if (strName.isNull() || (pHolder != nullptr && pHolder != pResource) ||
      iv_hnsResources.addInterned(strName.getHandle(), pResource) == nullptr) {
    deleteResource(pResource, nullptr);
    return nullptr;
  }
  iv_brokenResourceDeps.restore(pResource, pResource->getId().getHandle());
  return pResource;
}

void QelStructure::addOrReplaceResource(QelResource* pResource) {
  QelImmStr strId(pResource->getId());
  const char* szId = strId.getText();
  QelPersistent::Storage* pStorage = QelPersistent::CurrentStorage::current;
  const uint32_t uSerial = pStorage != nullptr && pStorage->isDoingRestore() ? pStorage->restoreSerial() : 0;
  QelResource* pHolder = locateResource(strId.getHandle());
  if (pHolder == nullptr && szId != nullptr) pHolder = locateResource(szId);
  const bool fNamed = szId != nullptr && *szId != '\0';
  if (!fNamed || (pHolder != nullptr && pHolder != pResource && uSerial != 0 &&
                  pHolder->getRestoreSerial() == uSerial)) {
    // Two records of one image for one name: the first keeps it with every
    // link made to it so far; the other has been entered nowhere.
    if (uSerial != 0)
      pStorage->refuseRestoredRecord((std::string("RESOURCE ") + (fNamed ? szId : "WITHOUT NAME")).c_str());
    deleteResource(pResource, nullptr);
    return;
  }
  // A resource from before the restore gives way to the saved one; going,
  // it unlinks itself from everything.
  if (pHolder != nullptr && pHolder != pResource) deleteResource(pHolder, nullptr);
  if (addResource(pResource, szId) == nullptr) return;
  pResource->setRestoreSerial(uSerial);
  pResource->setup();
}

namespace {

QelConfig::Source* updateConfigSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

QelConfig::Source* externalAgentsSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->locateOrAddConfigSource("ExternalAgents") : nullptr;
}

// Whether the resource is of the kind asked for.
bool isOfKind(QelResource* pResource, int fAgentProxy, QelResourceGroup::Factory* pGroupFactory) {
  QelResource* pGroup = pResource->castToResourceGroup();
  if (pGroup != nullptr ? static_cast<QelResourceGroup*>(pGroup)->getResourceGroupFactory() != pGroupFactory
                        : pGroupFactory != nullptr)
    return false;
  QelAgent* pAgent = pResource->castToAgent();
  const bool fProxy = pAgent != nullptr && pAgent->castToProxy() != nullptr;
  return fProxy == (fAgentProxy != 0);
}

}  // namespace

QelResource* QelStructure::createResource(QelImmStr::Handle* hId, int fAgentProxy,
                                          QelResourceGroup::Factory* pGroupFactory) {
  QelResHNS::Place place;
  locateResource(hId, place);
  return createResource(hId, fAgentProxy, pGroupFactory, place);
}

QelResource* QelStructure::createResource(QelImmStr::Handle* hId, int fAgentProxy,
                                          QelResourceGroup::Factory* pGroupFactory, const QelResHNS::Place& place) {
  if (hId == nullptr) return nullptr;
  // Held: the old resource may hold the only other use of the name.
  const QelImmStr strId(hId);
  const char* szId = strId.getText();
  if (fAgentProxy && !QelAgentProxy::mayCreate(szId)) return nullptr;
  bool fNatureChange = false;
  if (QelResource* pOld = locateResource(hId)) {
    if (isOfKind(pOld, fAgentProxy, pGroupFactory)) {
      pOld->performConfigUpdate(fAgentProxy ? externalAgentsSource() : updateConfigSource());
      return pOld;
    }
    // A nature change: the old resource's agent links come back on the new
    // one, and going they leave no disconnect orders.
    FIX_GROUP_NATURE_CHANGE_SaveAgentLinksInfo();
    fNatureChange = true;
    iv_fSuppressAgentDisconnectOrders = true;
    deleteResource(pOld, nullptr);
    iv_fSuppressAgentDisconnectOrders = false;
  }
  QelResource* pNew;
  if (fAgentProxy)
    pNew = new QelAgentProxy(externalAgentsSource());
  else if (pGroupFactory != nullptr)
    pNew = pGroupFactory->createResourceGroup();
  else
    pNew = new QelResourceInstance(updateConfigSource());
  QelResource* pFiled = nullptr;
  if (pNew != nullptr && !fNatureChange && !fAgentProxy && pGroupFactory == nullptr && szId != nullptr &&
      *szId != '\0' && QelImmStr::getDictionary(hId) == static_cast<QelImmStr::Dictionary*>(this)) {
    // No resource holds the name (looked up above) and the handle is this
    // dictionary's: filed under the handle itself, as addResource would.
    forgetGlobalsFor(hId);
    if (iv_hnsResources.addInterned(hId, pNew, place) == nullptr) {
      deleteResource(pNew, nullptr);
    } else {
      iv_brokenResourceDeps.restore(pNew, pNew->getId().getHandle());
      pFiled = pNew;
    }
  } else if (pNew != nullptr) {
    pFiled = addResource(pNew, szId);
  }
  if (pFiled == nullptr) {
    if (fNatureChange) FIX_GROUP_NATURE_CHANGE_RestoreAgentLinksInfo(nullptr);
    return nullptr;
  }
  pNew->setup();
  if (fNatureChange) FIX_GROUP_NATURE_CHANGE_RestoreAgentLinksInfo(pNew);
  return pNew;
}

QelResource* QelStructure::createResource(const char* szId, int fAgentProxy, QelResourceGroup::Factory* pGroupFactory) {
  if (szId == nullptr) return nullptr;
  QelImmStr strId(szId, this);
  return createResource(strId.getHandle(), fAgentProxy, pGroupFactory);
}

int QelStructure::removeResourceFromHNS(const char* szName) {
  iv_fGlobalsKnown = false;
  return szName != nullptr ? iv_hnsResources.remove(szName) : 0;
}

int QelStructure::renameResource(QelResource* pResource, const char* szNewName) {
  if (szNewName == nullptr || locateResource(szNewName) != nullptr) return 0;
  QelImmStr strOld(pResource->getId());
  if (strOld.isNull() || locateResource(strOld.getHandle()) != pResource) return 0;
  iv_fGlobalsKnown = false;
  iv_hnsResources.remove(strOld.getText());
  if (iv_hnsResources.add(szNewName, pResource) != nullptr) return 1;
  // The resource is not left outside the name space.
  iv_hnsResources.add(strOld.getText(), pResource);
  return 0;
}

int QelStructure::renameResource(QelResource* pResource, QelImmStr::Handle* hNewName) {
  return hNewName != nullptr ? renameResource(pResource, QelImmStr::getText(hNewName)) : 0;
}

int QelStructure::allResourcesDo(AllResourcesFunc func, void* pData) const {
  return iv_hnsResources.allObjectsDo(func, pData, 0);
}

// Policy messages.

QelResource::Message* QelStructure::locateMessage(QelImmStr::Handle* hId) const {
  if (hId == nullptr) return nullptr;
  CollOfMessages::Cursor c(iv_collOfMessages);
  return iv_collOfMessages.locateElementWithKey(hId, c) ? const_cast<QelResource::Message*>(c.element()) : nullptr;
}

QelResource::Message* QelStructure::createMessage(QelImmStr::Handle* hId, QelImmStr::Handle* hText) {
  if (hId == nullptr) return nullptr;
  if (QelResource::Message* pMessage = locateMessage(hId)) {
    QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
    pMessage->performConfigUpdate(pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr);
    pMessage->setText(hText);
    return pMessage;
  }
  QelResource::Message* pMessage = new QelResource::Message(hId, hText);
  iv_collOfMessages.add(pMessage);
  return pMessage;
}

void QelStructure::addOrReplaceMessage(QelResource::Message* pMessage) {
  CollOfMessages::Cursor c(iv_collOfMessages);
  if (iv_collOfMessages.locate(pMessage, c)) {
    QelResource::Message* pOld = const_cast<QelResource::Message*>(c.element());
    if (pOld == pMessage) return;
    pOld->getConfigObjectFactory()->deleteConfigObject(pOld);  // takes itself out
  }
  iv_collOfMessages.add(pMessage);
}

void QelStructure::removeMessage(QelResource::Message* pMessage) {
  CollOfMessages::Cursor c(iv_collOfMessages);
  if (iv_collOfMessages.locate(pMessage, c) && c.element() == pMessage) iv_collOfMessages.removeAt(c);
}

void QelStructure::queryMessages(QelDataVector::OutMsg::Table* pTable) const {
  CollOfMessages::Cursor c(iv_collOfMessages);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->query(pTable);
}

// Time references and the work item's timestamp id.

QelTime::Ref* QelStructure::createTimeRef(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription,
                                          uint32_t uOffsetFromGMT) {
  if (hId == nullptr) return nullptr;
  if (QelTime::Ref* pRef = locateTimeRef(hId)) {
    pRef->setDescription(hDescription);
    pRef->setOffsetFromGMT(uOffsetFromGMT);
    pRef->handlePersistentUpdate();
    return pRef;
  }
  QelTime::Ref* pRef = new QelTime::Ref(hId, hDescription, uOffsetFromGMT);
  addOrReplaceTimeRef(pRef);
  return pRef;
}


// The structure's trace level: 0 records no histories; each bind cycle
// takes it as the binder's trace level.
void QelStructure::setTraceLevel(uint32_t uLevel) {
  iv_fTraceLevel = uLevel;  // kept lines were traced and counted under the level they came under
  if (iv_pBinderMemory != nullptr) iv_pBinderMemory->setTraceLevel(uLevel);
}

uint64_t QelStructure::binderMemoryCeiling() const {
  return iv_pBinderMemory != nullptr ? iv_pBinderMemory->memoryCeiling() : 0;
}

void QelStructure::setBinderMemoryCeiling(uint64_t uBytes) {
  if (iv_pBinderMemory != nullptr) iv_pBinderMemory->setMemoryCeiling(uBytes);
}

binding_problem_structure* QelStructure::getLastBinderResults() const {
  return iv_pBinderMemory != nullptr ? iv_pBinderMemory->iv_last_bp : nullptr;
}

// Event definitions.

QelStructure::Event* QelStructure::createEvent(uint32_t uFamily, uint32_t uType) {
  const Event::Key key(uFamily, uType);
  CollOfEvents::Cursor c(iv_collOfEvents);
  if (iv_collOfEvents.locateElementWithKey(key, c)) {
    Event* pEvent = c.element();
    QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
    pEvent->performConfigUpdate(pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr);
    return pEvent;
  }
  Event* pEvent = new Event(uFamily, uType);
  iv_collOfEvents.addAt(pEvent, c);
  return pEvent;
}

QelStructure::Event* QelStructure::locateEvent(uint32_t uFamily, uint32_t uType) const {
  CollOfEvents::Cursor c(iv_collOfEvents);
  return iv_collOfEvents.locateElementWithKey(Event::Key(uFamily, uType), c) ? c.element() : nullptr;
}

void QelStructure::addOrReplaceEvent(Event* pEvent) {
  CollOfEvents::Cursor c(iv_collOfEvents);
  if (iv_collOfEvents.locateElementWithKey(pEvent->getKey(), c)) {
    Event* pOld = c.element();
    if (pOld == pEvent) return;
    pOld->getConfigObjectFactory()->deleteConfigObject(pOld);  // takes itself out
    iv_collOfEvents.locateElementWithKey(pEvent->getKey(), c);
  }
  iv_collOfEvents.addAt(pEvent, c);
}

void QelStructure::removeEvent(Event* pEvent) {
  CollOfEvents::Cursor c(iv_collOfEvents);
  if (iv_collOfEvents.locateElementWithKey(pEvent->getKey(), c) && c.element() == pEvent) iv_collOfEvents.removeAt(c);
}

void QelStructure::queryEvents(QelDataVector::OutMsg::Table* pTable) const {
  CollOfEvents::Cursor c(iv_collOfEvents);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->query(pTable);
}

// Relationship classes.

QelImmStr::Handle* const& QelStructure::RelationshipClassCollKeyOps::getKey(Elem const& e) {
  return e->getId().getHandle();
}

int QelStructure::RelationshipClassCollKeyOps::compare(Key const& k, Elem const& e) {
  return qelCompareKeys(k, e->getId().getHandle());
}

QelRelationshipClass* QelStructure::locateRelationshipClass(QelImmStr::Handle* hId) const {
  CollOfRelationshipClasses::Cursor c(iv_collOfRelationshipClasses);
  return hId != nullptr && iv_collOfRelationshipClasses.locateElementWithKey(hId, c)
             ? c.element()
             : nullptr;
}

QelRelationshipClass* QelStructure::locateRelationshipClass(const char* szId) const {
  return szId != nullptr ? locateRelationshipClass(const_cast<QelStructure*>(this)->locateHandle(szId)) : nullptr;
}

QelRelationshipClass* QelStructure::createRelationshipClass(QelImmStr::Handle* hId) {
  if (hId == nullptr) return nullptr;
  if (QelRelationshipClass* pClass = locateRelationshipClass(hId)) {
    QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
    pClass->performConfigUpdate(pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr);
    return pClass;
  }
  QelRelationshipClass* pClass = new QelRelationshipClass(hId);
  iv_collOfRelationshipClasses.add(pClass);
  pClass->handlePersistentUpdate();
  return pClass;
}

QelRelationshipClass* QelStructure::createRelationshipClass(const char* szId) {
  if (szId == nullptr) return nullptr;
  QelImmStr strId(szId, this);
  return createRelationshipClass(strId.getHandle());
}

void QelStructure::addOrReplaceRelationshipClass(QelRelationshipClass* pClass) {
  CollOfRelationshipClasses::Cursor c(iv_collOfRelationshipClasses);
  if (iv_collOfRelationshipClasses.locate(pClass, c)) {
    QelRelationshipClass* pOld = c.element();
    if (pOld == pClass) return;
    pOld->getConfigObjectFactory()->deleteConfigObject(pOld);  // takes itself out
  }
  iv_collOfRelationshipClasses.add(pClass);
}

void QelStructure::removeRelationshipClass(QelRelationshipClass* pClass) {
  CollOfRelationshipClasses::Cursor c(iv_collOfRelationshipClasses);
  if (iv_collOfRelationshipClasses.locate(pClass, c) && c.element() == pClass)
    iv_collOfRelationshipClasses.removeAt(c);
}

void QelStructure::queryRelationshipClasses(QelDataVector::OutMsg::Table* pTable) const {
  CollOfRelationshipClasses::Cursor c(iv_collOfRelationshipClasses);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->query(pTable);
}

uint32_t QelStructure::checkForRelationshipLoops(RelationshipLoopFunc func, void* pData) {
  uint32_t uRemoved = 0;
  // Collected first: a check deletes links only, never a class, but the
  // cursor would not survive a change of the collection anyway.
  std::vector<QelRelationshipClass*> classes;
  CollOfRelationshipClasses::Cursor c(iv_collOfRelationshipClasses);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) classes.push_back(c.element());
  for (QelRelationshipClass* pClass : classes) uRemoved += pClass->checkForRelationshipLoops(func, pData);
  iv_fCheckForRelationshipLoopsPending = false;
  return uRemoved;
}

// Variable history maps.

QelVariable::HistoryMap* QelStructure::locateVariableHistoryMap(QelImmStr::Handle* hId) const {
  CollOfHistoryMaps::Cursor c(iv_collOfHistoryMaps);
  return iv_collOfHistoryMaps.locateElementWithKey(hId, c) ? c.element() : nullptr;
}

QelVariable::HistoryMap* QelStructure::createVariableHistoryMap(QelImmStr::Handle* hId) {
  if (QelVariable::HistoryMap* pMap = locateVariableHistoryMap(hId)) {
    QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
    pMap->performConfigUpdate(pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr);
    return pMap;
  }
  QelVariable::HistoryMap* pMap = new QelVariable::HistoryMap(hId);
  iv_collOfHistoryMaps.add(pMap);
  return pMap;
}

void QelStructure::addOrReplaceVariableHistoryMap(QelVariable::HistoryMap* pMap) {
  CollOfHistoryMaps::Cursor c(iv_collOfHistoryMaps);
  if (iv_collOfHistoryMaps.locate(pMap, c)) {
    QelVariable::HistoryMap* pOld = c.element();
    if (pOld == pMap) return;
    delete pOld;  // takes itself out
  }
  iv_collOfHistoryMaps.add(pMap);
}

void QelStructure::removeVariableHistoryMap(QelVariable::HistoryMap* pMap) {
  CollOfHistoryMaps::Cursor c(iv_collOfHistoryMaps);
  if (iv_collOfHistoryMaps.locate(pMap, c) && c.element() == pMap) iv_collOfHistoryMaps.removeAt(c);
}

void QelStructure::queryVariableHistoryMaps(QelDataVector::OutMsg::Table* pTable) const {
  CollOfHistoryMaps::Cursor c(iv_collOfHistoryMaps);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->query(pTable);
}

// Request sources.

QelAgent::Request::Source* QelStructure::locateOrAddRequestSource(QelImmStr::Handle* hId, int fLocateOnly) {
  CollOfRequestSources::Cursor c(iv_collOfRequestSources);
  if (iv_collOfRequestSources.locateElementWithKey(hId, c)) return c.element();
  if (fLocateOnly != 0) return nullptr;
  Request::Source* pSource = new Request::Source(hId);
  iv_collOfRequestSources.addAt(pSource, c);
  return pSource;
}

QelAgent::Request::Source* QelStructure::locateOrAddRequestSource(const char* szId, int fLocateOnly) {
  QelImmStr strId(szId, this);
  return locateOrAddRequestSource(strId.getHandle(), fLocateOnly);
}

void QelStructure::removeRequestSource(Request::Source* pSource) {
  CollOfRequestSources::Cursor c(iv_collOfRequestSources);
  if (iv_collOfRequestSources.locate(pSource, c) && c.element() == pSource) iv_collOfRequestSources.removeAt(c);
}

#define QEL_EACH_SOURCE(f)                                                        \
  void QelStructure::f(QelDataVector::OutMsg::Table* pTable) const {              \
    CollOfRequestSources::Cursor c(iv_collOfRequestSources);                     \
    for (bool b = c.setToFirst(); b; b = c.setToNext()) c.element()->f(pTable);  \
  }
QEL_EACH_SOURCE(queryRequests)
QEL_EACH_SOURCE(queryQualifiedRequests)
QEL_EACH_SOURCE(queryRequestPropagation)
QEL_EACH_SOURCE(queryQualifiedRequestPropagation)
#undef QEL_EACH_SOURCE

// Vote evaluation.

void QelStructure::addForEvaluation(const Evaluation::Key& key, QelResource* pResource, const Vote* pVote,
                                    const Evaluation* pEvaluation, const Request::WinningVoteDescriptor* pDescriptor) {
  CollOfEvaluations::Cursor c(iv_collOfEvaluations);
  Evaluation* pEval;
  if (iv_collOfEvaluations.locateElementWithKey(key, c)) {
    pEval = c.element();
  } else {
    pEval = pVote != nullptr         ? new Evaluation(key, pVote)
            : pEvaluation != nullptr ? new Evaluation(key, pEvaluation)
                                     : new Evaluation(key, pDescriptor);
    iv_collOfEvaluations.addAt(pEval, c);
  }
  pEval->addForEvaluation(pResource);
}

void QelStructure::addForEvaluation(const Vote* pVote, QelResource* pResource) {
  addForEvaluation(Evaluation::Key{pVote->getRequest()->getId(), pVote->getOrderId()}, pResource, pVote, nullptr,
                   nullptr);
}

void QelStructure::addForEvaluation(const Evaluation* pEvaluation, QelResource* pResource) {
  addForEvaluation(Evaluation::Key{pEvaluation->key().iv_strRequestId, Evaluation::kRequestLevel}, pResource,
                   nullptr, pEvaluation, nullptr);
}

void QelStructure::addForEvaluation(const Request::WinningVoteDescriptor* pDescriptor, QelResource* pResource) {
  addForEvaluation(Evaluation::Key{pDescriptor->getRequestId(), Evaluation::kRequestLevel}, pResource, nullptr,
                   nullptr, pDescriptor);
}

void QelStructure::removeFromEvaluation(Evaluation* pEvaluation) {
  CollOfEvaluations::Cursor c(iv_collOfEvaluations);
  if (iv_collOfEvaluations.locate(pEvaluation, c) && c.element() == pEvaluation) iv_collOfEvaluations.removeAt(c);
}

void QelStructure::removeFromEvaluation(QelResource* pResource, int fBindLoop) {
  CollOfEvaluations::Cursor c(iv_collOfEvaluations);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->removeFromEvaluation(pResource);
  // Kept queued: the queues are not changed under the walk.
  for (CollOfQueuedProcedures& queue : iv_collOfQueuedProcedures) {
    CollOfQueuedProcedures::Cursor pc(queue);
    for (bool f = pc.setToFirst(); f; f = pc.setToNext()) pc.element()->removeFromEvaluation(pResource, 1);
  }
  if (iv_collOfBindings.contains(pResource)) iv_collOfBindings.remove(pResource);
  if (fBindLoop != 0 && pResource->isInBindLoopList()) {
    pResource->setInBindLoopList(false);
    std::erase(iv_collForBindLoopProtection, pResource);
  }
}

void QelStructure::evaluateVotes() {
  while (!iv_collOfEvaluations.isEmpty()) {
    CollOfEvaluations::Cursor c(iv_collOfEvaluations);
    c.setToFirst();
    c.element()->evaluate();  // deletes itself
  }
}

// Request status.

// Groups.

void QelStructure::evaluateGroups() {
  while (QelResourceGroup* pGroup = iv_collOfGroups.getFirstElement()) {
    pGroup->evaluate();
    // A group that stayed queued would be evaluated for ever.
    if (iv_collOfGroups.getFirstElement() == pGroup) iv_collOfGroups.remove(pGroup);
    evaluateVotes();
  }
}

QelResourceGroup::Factory* QelStructure::locateResourceGroupFactory(QelImmStr::Handle* hNatureName) const {
  CollOfResourceGroupFactories::Cursor c(iv_collOfResourceGroupFactories);
  return iv_collOfResourceGroupFactories.locateElementWithKey(hNatureName, c)
             ? const_cast<QelResourceGroup::Factory*>(c.element())
             : nullptr;
}

void QelStructure::addForRequestStatusEvaluation(QelResource::Request* pRequest) {
  if (!iv_collOfStatusRequests.contains(pRequest)) iv_collOfStatusRequests.addAsLast(pRequest);
}

void QelStructure::removeFromRequestStatusEvaluation(QelResource::Request* pRequest) {
  iv_collOfStatusRequests.remove(pRequest);
}

void QelStructure::evaluateRequests() {
  while (QelResource::Request* pRequest = iv_collOfStatusRequests.getFirstElement()) pRequest->evaluateStatus();
}

void QelStructure::createInstance() {
  destroyInstance();
  new QelStructure();
}

void QelStructure::destroyInstance() {
  delete current;
  current = nullptr;
}

QelTime::Ref* QelStructure::locateTimeRef(QelImmStr::Handle* hId) const {
  CollOfTimeRefs::Cursor cursor(iv_collOfTimeRefs);
  return iv_collOfTimeRefs.locateElementWithKey(QelImmStr(hId), cursor) ? cursor.element()
                                                                       : nullptr;
}

void QelStructure::removeTimeRef(QelTime::Ref* pRef) {
  // Only the reference itself leaves: a namesake that was never added must
  // not take the registered one with it.
  CollOfTimeRefs::Cursor cursor(iv_collOfTimeRefs);
  if (iv_collOfTimeRefs.locate(pRef, cursor) && cursor.element() == pRef)
    iv_collOfTimeRefs.removeAt(cursor);
}

void QelStructure::addOrReplaceTimeRef(QelTime::Ref* pRef) {
  CollOfTimeRefs::Cursor cursor(iv_collOfTimeRefs);
  if (iv_collOfTimeRefs.locate(pRef, cursor)) {
    QelTime::Ref* pOld = cursor.element();
    if (pOld == pRef) return;
    if (pOld->getOffsetFromGMT() != pRef->getOffsetFromGMT())
      adjustTimeouts(pRef->getId().getHandle(), pOld->getOffsetFromGMT(),
                     pRef->getOffsetFromGMT());
    delete pOld;  // takes itself out of the collection
    iv_collOfTimeRefs.locate(pRef, cursor);
  }
  iv_collOfTimeRefs.addAt(pRef, cursor);
}

void QelStructure::addTimeout(QelTimeout* pTimeout) {
  if (pTimeout == iv_pProcessedTimeout) {
    // Queued again by its own processing (a re-arm): one expiry per
    // evaluation, so a delay shorter than the work item's run cannot loop.
    if (std::find(iv_deferredTimeouts.begin(), iv_deferredTimeouts.end(), pTimeout) == iv_deferredTimeouts.end())
      iv_deferredTimeouts.push_back(pTimeout);
    return;
  }
  iv_collOfTimeouts.add(pTimeout);
  iv_fEvaluateTimeouts = true;
}

bool QelStructure::removeTimeout(QelTimeout* pTimeout) {
  auto it = std::find(iv_deferredTimeouts.begin(), iv_deferredTimeouts.end(), pTimeout);
  if (it != iv_deferredTimeouts.end()) {
    iv_deferredTimeouts.erase(it);
    return true;
  }
  return iv_collOfTimeouts.remove(pTimeout);
}

void QelStructure::evaluateTimeouts() {
  QelTime::Stamp now;
  now.setToCurrentGMT();
  CollOfTimeouts::Cursor cursor(iv_collOfTimeouts);
  while (cursor.setToLast()) {
    QelTimeout* pTimeout = cursor.element();
    if (pTimeout->getTimeoutDate() > now.getDate() ||
        (pTimeout->getTimeoutDate() == now.getDate() && pTimeout->getTimeoutTime() > now.getTime()))
      break;
    iv_collOfTimeouts.removeAt(cursor);
    iv_pProcessedTimeout = pTimeout;
    pTimeout->processTimeout();  // may delete it
    iv_pProcessedTimeout = nullptr;
  }
  std::vector<QelTimeout*> deferred;
  deferred.swap(iv_deferredTimeouts);
  for (QelTimeout* pTimeout : deferred) addTimeout(pTimeout);
  // Re-armed ones wait for the next marked evaluation: a due re-arm must not
  // keep the evaluation cycle going.
  iv_fEvaluateTimeouts = false;
}

QelTimeout* QelStructure::getEarliestTimeout() const {
  CollOfTimeouts::Cursor cursor(iv_collOfTimeouts);
  return cursor.setToLast() ? cursor.element() : nullptr;
}

void QelStructure::adjustTimeouts(QelImmStr::Handle* hId, uint32_t uOldOffset,
                                  uint32_t uNewOffset) {
  // Collect first: moving a timeout changes its place in the collection,
  // which would leave a walking cursor without a position.
  QelTimeout* pChain = nullptr;
  CollOfTimeouts::Cursor cursor(iv_collOfTimeouts);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    QelTimeout* pTimeout = cursor.element();
    if (pTimeout->getTimeRefId().getHandle() != hId) continue;
    pTimeout->setNextTimeout(pChain);
    pChain = pTimeout;
  }
  for (QelTimeout* p = pChain; p != nullptr; p = p->getNextTimeout()) {
    iv_collOfTimeouts.remove(p);
    p->addOffsetFromGMT(uOldOffset);
    p->subOffsetFromGMT(uNewOffset);
    iv_collOfTimeouts.add(p);
  }
  if (pChain != nullptr) iv_fEvaluateTimeouts = true;
}

// Vote propagation.

QelAgent::Request::Propagation* QelStructure::locatePropagation(QelImmStr::Handle* hRequestId,
                                                               uint32_t uSourceOrderId) const {
  if (hRequestId == nullptr) return nullptr;
  CollOfPropagations::Cursor c(iv_collOfPropagations);
  return iv_collOfPropagations.locateElementWithKey(Request::Propagation::Key{QelImmStr(hRequestId), uSourceOrderId}, c)
             ? c.element()
             : nullptr;
}

QelAgent::Request::Propagation* QelStructure::locateOrAddPropagation(QelImmStr::Handle* hRequestId,
                                                                    uint32_t uSourceOrderId) {
  if (hRequestId == nullptr) return nullptr;
  if (Request::Propagation* p = locatePropagation(hRequestId, uSourceOrderId)) return p;
  Request::Propagation* p = new Request::Propagation(hRequestId, uSourceOrderId);
  iv_collOfPropagations.add(p);
  return p;
}

QelAgent::Request::Propagation::Descriptor* QelStructure::createPropagation(QelImmStr::Handle* hRequestId,
                                                                           uint32_t uSourceOrderId,
                                                                           QelImmStr::Handle* hRelId, int nDir,
                                                                           int fIncludingSubRels,
                                                                           uint32_t uTargetOrderId) {
  if (hRelId == nullptr || nDir < 0 || nDir >= QelResource::NUM_OF_REL_DIRECTIONS) return nullptr;
  Request::Propagation* p = locateOrAddPropagation(hRequestId, uSourceOrderId);
  return p != nullptr ? p->createDescriptor(hRelId, nDir, fIncludingSubRels, uTargetOrderId) : nullptr;
}

int QelStructure::destroyPropagation(QelImmStr::Handle* hRequestId, uint32_t uSourceOrderId,
                                     QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels) {
  Request::Propagation* p = locatePropagation(hRequestId, uSourceOrderId);
  return p != nullptr ? p->removeDescriptor(hRelId, nDir, fIncludingSubRels) : 0;
}

QelAgent::Request::Propagation::Descriptor* QelStructure::createPropagation(const char* szRequestId,
                                                                           uint32_t uSourceOrderId,
                                                                           const char* szRelId, int nDir,
                                                                           int fIncludingSubRels,
                                                                           uint32_t uTargetOrderId) {
  if (szRequestId == nullptr || szRelId == nullptr) return nullptr;
  QelImmStr strRequestId(szRequestId, this);
  QelImmStr strRelId(szRelId, this);
  return createPropagation(strRequestId.getHandle(), uSourceOrderId, strRelId.getHandle(), nDir, fIncludingSubRels,
                           uTargetOrderId);
}

int QelStructure::destroyPropagation(const char* szRequestId, uint32_t uSourceOrderId, const char* szRelId,
                                     int nDir, int fIncludingSubRels) {
  QelImmStr::Handle* hRequestId = szRequestId != nullptr ? locateHandle(szRequestId) : nullptr;
  QelImmStr::Handle* hRelId = szRelId != nullptr ? locateHandle(szRelId) : nullptr;
  if (hRequestId == nullptr || hRelId == nullptr) return 0;
  return destroyPropagation(hRequestId, uSourceOrderId, hRelId, nDir, fIncludingSubRels);
}

void QelStructure::destroyPropagation(Request::Propagation* pPropagation) {
  CollOfPropagations::Cursor c(iv_collOfPropagations);
  if (iv_collOfPropagations.locateElementWithKey(pPropagation->key(), c) && c.element() == pPropagation)
    iv_collOfPropagations.removeAt(c);
  delete pPropagation;
}

void QelStructure::propagateVote(Vote* pVote, QelResource* pResource, int fWithdraw) {
  if (pVote == nullptr || pResource == nullptr) return;
  if (Request::Propagation* p = locatePropagation(pVote->getRequest()->getId().getHandle(), pVote->getOrderId()))
    p->propagateVote(pVote, pResource, fWithdraw);
}

void QelStructure::propagateWinningVote(QelResource* pPartner, Vote* pVote, QelRelationship* pRel, int fWithdraw) {
  if (pVote == nullptr || pPartner == nullptr || pRel == nullptr) return;
  if (Request::Propagation* p = locatePropagation(pVote->getRequest()->getId().getHandle(), pVote->getOrderId()))
    p->propagateWinningVote(pVote, pPartner, pRel, fWithdraw);
}

void QelStructure::queryRequestPropagationDescriptors(QelDataVector::OutMsg::Table* pTable) const {
  CollOfPropagations::Cursor c(iv_collOfPropagations);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const Request::Propagation* p = c.element();
    pTable->addRow();
    pTable->setData(0x4011, nullptr, p->getRequestId().getHandle());
    pTable->setData(0x4040, nullptr, p->getSourceOrderId());
    p->queryDescriptors(pTable);
  }
}

// Agent roles.

QelAgent::Role* QelStructure::locateRole(QelImmStr::Handle* hId) const {
  if (hId == nullptr) return nullptr;
  CollOfRoles::Cursor c(iv_collOfRoles);
  return iv_collOfRoles.locateElementWithKey(hId, c) ? c.element() : nullptr;
}

QelAgent::Role* QelStructure::createRole(QelImmStr::Handle* hId, int fShared, uint32_t uDisconnectOrderId) {
  if (hId == nullptr) return nullptr;
  if (QelAgent::Role* pRole = locateRole(hId)) {
    // Claimed without a reset: orders, links and required triggers stay.
    QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
    QelConfig::Source* pSource = pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
    if (pSource == pRole->getConfigSource()) {
      if (pSource != nullptr) pSource->add(pRole);
    } else {
      pRole->setConfigSource(pSource);
    }
    pRole->setShared(fShared);
    pRole->setDisconnectOrderId(uDisconnectOrderId);
    pRole->handlePersistentUpdate();
    return pRole;
  }
  QelAgent::Role* pRole = new QelAgent::Role(hId, fShared, uDisconnectOrderId);
  iv_collOfRoles.add(pRole);
  pRole->handlePersistentUpdate();
  iv_brokenRoleDeps.restore(pRole, hId);
  return pRole;
}

void QelStructure::addOrReplaceRole(QelAgent::Role* pRole) {
  CollOfRoles::Cursor c(iv_collOfRoles);
  if (iv_collOfRoles.locateElementWithKey(pRole->getId().getHandle(), c)) {
    QelAgent::Role* pOld = c.element();
    if (pOld == pRole) return;
    pOld->getConfigObjectFactory()->deleteConfigObject(pOld);  // takes itself out
  }
  iv_collOfRoles.add(pRole);
  iv_brokenRoleDeps.restore(pRole, pRole->getId().getHandle());
}

void QelStructure::removeRole(QelAgent::Role* pRole) {
  CollOfRoles::Cursor c(iv_collOfRoles);
  if (iv_collOfRoles.locateElementWithKey(pRole->getId().getHandle(), c) && c.element() == pRole)
    iv_collOfRoles.removeAt(c);
}

void QelStructure::queryRolesAndOrders(QelDataVector::OutMsg::Table* pTable) const {
  CollOfRoles::Cursor c(iv_collOfRoles);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const QelAgent::Role* pRole = c.element();
    pTable->addRow();
    pTable->setData(0x6011, nullptr, pRole->getId().getHandle());
    if (!pRole->isShared()) pTable->setData(0x6030, nullptr, 1u);
    if (pRole->getDisconnectOrderId() != 0) pTable->setData(0x6050, nullptr, pRole->getDisconnectOrderId());
    pRole->queryOrders(pTable);
  }
}

void QelStructure::queryRolesAndOrderDetails(QelDataVector::OutMsg::Table* pTable) const {
  CollOfRoles::Cursor c(iv_collOfRoles);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryDetails(pTable);
}

void QelStructure::queryRolesAndResources(QelDataVector::OutMsg::Table* pTable) const {
  CollOfRoles::Cursor c(iv_collOfRoles);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryGlobalResources(pTable);
}

// Global procedures.

QelStructure::ProcedureKeyOps::Key const& QelStructure::ProcedureKeyOps::getKey(Elem const& e) {
  return e->getId().getHandle();
}
int QelStructure::ProcedureKeyOps::compare(Key const& k, Elem const& e) {
  return qelCompareKeys(k, e->getId().getHandle());
}

QelStructure::Procedure* QelStructure::locateProcedure(QelImmStr::Handle* hId) const {
  if (hId == nullptr) return nullptr;
  CollOfProcedures::Cursor c(iv_collOfProcedures);
  return iv_collOfProcedures.locateElementWithKey(hId, c) ? c.element() : nullptr;
}

QelStructure::Procedure* QelStructure::locateProcedure(const char* szId) const {
  return locateProcedure(QelVariable::locateHandle(szId));
}

void QelStructure::addOrReplaceProcedure(Procedure* pProcedure) {
  QelImmStr strId(pProcedure->getId());
  if (Procedure* pOld = locateProcedure(strId.getHandle())) {
    if (pOld == pProcedure) return;
    deleteProcedure(pOld);  // takes itself out
  }
  iv_collOfProcedures.add(pProcedure);
  iv_brokenActionDeps.restore(pProcedure, strId.getHandle());
}

bool QelStructure::addProcedure(Procedure* pProcedure, uint32_t uRank) {
  if (pProcedure == nullptr || pProcedure->isGlobal() || !pProcedure->setGlobal(this)) return false;
  pProcedure->setActionId(pProcedure->getId().getHandle());
  pProcedure->setEvaluationRank(uRank);
  addOrReplaceProcedure(pProcedure);
  pProcedure->performConfigUpdate(updateConfigSource());
  return true;
}

void QelStructure::deleteProcedure(Procedure* pProcedure) {
  if (QelConfig::Object::Factory* pFactory = pProcedure->getConfigObjectFactory())
    pFactory->deleteConfigObject(pProcedure);
  else
    Procedure::getFactory()->deleteProcedure(pProcedure);
}

bool QelStructure::destroyProcedure(const char* szId) {
  Procedure* pProcedure = szId != nullptr ? locateProcedure(szId) : nullptr;
  if (pProcedure == nullptr) return false;
  deleteProcedure(pProcedure);
  return true;
}

bool QelStructure::removeProcedure(const char* szId) {
  Procedure* pProcedure = szId != nullptr ? locateProcedure(locateHandle(szId)) : nullptr;
  if (pProcedure == nullptr) return false;
  removeProcedure(pProcedure);
  return true;
}

void QelStructure::removeProcedure(Procedure* pProcedure) {
  CollOfProcedures::Cursor c(iv_collOfProcedures);
  if (iv_collOfProcedures.locate(pProcedure, c) && c.element() == pProcedure) iv_collOfProcedures.removeAt(c);
}

void QelStructure::addForEvaluation(Procedure* pProcedure) {
  const uint32_t uRank = pProcedure->getEvaluationRank() != 0 ? 1 : 0;
  CollOfQueuedProcedures& queue = iv_collOfQueuedProcedures[uRank];
  if (!queue.contains(pProcedure)) queue.addAsLast(pProcedure);
  if (uRank >= iv_uProcedureEvaluationRank) iv_uProcedureEvaluationRank = uRank + 1;
}

QelStructure::Procedure* QelStructure::getFirstQueuedProcedure(uint32_t uRank) const {
  return iv_collOfQueuedProcedures[uRank != 0 ? 1 : 0].getFirstElement();
}

void QelStructure::removeFromEvaluation(Procedure* pProcedure) {
  for (CollOfQueuedProcedures& queue : iv_collOfQueuedProcedures)
    if (queue.contains(pProcedure)) queue.remove(pProcedure);
}

// Timers.

QelStructure::TimerKeyOps::Key const& QelStructure::TimerKeyOps::getKey(Elem const& e) {
  return e->getId().getHandle();
}
int QelStructure::TimerKeyOps::compare(Key const& k, Elem const& e) {
  return qelCompareKeys(k, e->getId().getHandle());
}

QelResource::Timer* QelStructure::locateTimer(QelImmStr::Handle* hId) const {
  if (hId == nullptr) return nullptr;
  CollOfTimers::Cursor c(iv_collOfTimers);
  return iv_collOfTimers.locateElementWithKey(hId, c) ? c.element() : nullptr;
}

QelResource::Timer* QelStructure::createTimer(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription,
                                              QelImmStr::Handle* hDelayVariableId,
                                              QelImmStr::Handle* hStopDateVariableId,
                                              QelImmStr::Handle* hStopTimeVariableId,
                                              QelImmStr::Handle* hTimeRefVariableId,
                                              QelImmStr::Handle* hVariableResourceId, uint32_t uModifiers,
                                              QelTrigger::Action* pAction, QelImmStr::Handle* hActionId,
                                              QelResource* pVariableResource) {
  if (hId == nullptr) return nullptr;
  if (QelResource::Timer* pTimer = locateTimer(hId)) {
    QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
    pTimer->performConfigUpdate(pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr);
    pTimer->setDescription(hDescription);
    pTimer->setModifiers(uModifiers);
    pTimer->setVariables(hDelayVariableId, hStopDateVariableId, hStopTimeVariableId, hTimeRefVariableId,
                         hVariableResourceId, pVariableResource);
    pTimer->setAction(pAction, hActionId);
    return pTimer;
  }
  QelResource::Timer* pTimer =
      new QelResource::Timer(hId, hDescription, hDelayVariableId, hStopDateVariableId, hStopTimeVariableId,
                             hTimeRefVariableId, hVariableResourceId, uModifiers, pAction, hActionId,
                             pVariableResource);
  iv_collOfTimers.add(pTimer);
  return pTimer;
}

void QelStructure::addOrReplaceTimer(QelResource::Timer* pTimer) {
  QelImmStr strId(pTimer->getId());
  if (QelResource::Timer* pOld = locateTimer(strId.getHandle())) {
    if (pOld == pTimer) return;
    pOld->getConfigObjectFactory()->deleteConfigObject(pOld);  // takes itself out
  }
  iv_collOfTimers.add(pTimer);
}

void QelStructure::removeTimer(QelResource::Timer* pTimer) {
  CollOfTimers::Cursor c(iv_collOfTimers);
  if (iv_collOfTimers.locate(pTimer, c) && c.element() == pTimer) iv_collOfTimers.removeAt(c);
}

void QelStructure::queryTimers(QelDataVector::OutMsg::Table* pTable) const {
  CollOfTimers::Cursor c(iv_collOfTimers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->query(pTable);
}

void QelStructure::queryQualifiedTimers(QelDataVector::OutMsg::Table* pTable) const {
  CollOfTimers::Cursor c(iv_collOfTimers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryQualified(pTable);
}

// Agent proxies to harvest.

void QelStructure::addForOrdersHarvesting(QelAgentProxy* pProxy) {
  if (!iv_collForOrdersHarvesting.contains(pProxy)) iv_collForOrdersHarvesting.addAsLast(pProxy);
}

void QelStructure::removeFromOrdersHarvesting(QelAgentProxy* pProxy) { iv_collForOrdersHarvesting.remove(pProxy); }

void QelStructure::addForEventsHarvesting(QelAgentProxy* pProxy) {
  if (!iv_collForEventsHarvesting.contains(pProxy)) iv_collForEventsHarvesting.addAsLast(pProxy);
}

void QelStructure::removeFromEventsHarvesting(QelAgentProxy* pProxy) { iv_collForEventsHarvesting.remove(pProxy); }

void QelStructure::addForMessageHarvesting(QelAgentProxy* pProxy) {
  if (!iv_collForMessageHarvesting.contains(pProxy)) iv_collForMessageHarvesting.addAsLast(pProxy);
}

void QelStructure::removeFromMessageHarvesting(QelAgentProxy* pProxy) { iv_collForMessageHarvesting.remove(pProxy); }

bool QelStructure::isOnOrdersHarvesting(const QelAgentProxy* pProxy) const {
  return iv_collForOrdersHarvesting.contains(pProxy);
}

bool QelStructure::isOnEventsHarvesting(const QelAgentProxy* pProxy) const {
  return iv_collForEventsHarvesting.contains(pProxy);
}

bool QelStructure::isOnMessageHarvesting(const QelAgentProxy* pProxy) const {
  return iv_collForMessageHarvesting.contains(pProxy);
}

void QelStructure::harvestAgentProxies() {
  while (QelAgentProxy* p = iv_collForOrdersHarvesting.getFirstElement()) p->harvestOrders();
  while (QelAgentProxy* p = iv_collForEventsHarvesting.getFirstElement()) p->harvestEvents();
  while (QelAgentProxy* p = iv_collForMessageHarvesting.getFirstElement()) p->harvestMessages();
}

void QelStructure::setClusterName(const char* szName) {
  if (szName == nullptr) {
    iv_strClusterName.setToNull();
    return;
  }
  QelImmStr strName(szName, this);
  iv_strClusterName = strName;
}

// Resource triggers.

QelStructure::TriggerKeyOps::Key const& QelStructure::TriggerKeyOps::getKey(Elem const& e) {
  return e->getId().getHandle();
}
int QelStructure::TriggerKeyOps::compare(Key const& k, Elem const& e) {
  return qelCompareKeys(k, e->getId().getHandle());
}

QelResource::Trigger* QelStructure::locateTrigger(QelImmStr::Handle* hId) const {
  if (hId == nullptr) return nullptr;
  CollOfTriggers::Cursor c(iv_collOfTriggers);
  return iv_collOfTriggers.locateElementWithKey(hId, c) ? c.element() : nullptr;
}

QelResource::Trigger* QelStructure::locateTrigger(const char* szId) const {
  return locateTrigger(QelVariable::locateHandle(szId));
}

QelResource::Trigger* QelStructure::createTrigger(QelImmStr::Handle* hId, QelImmStr::Handle* hDescription) {
  if (hId == nullptr) return nullptr;
  if (QelResource::Trigger* pTrigger = locateTrigger(hId)) {
    QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
    pTrigger->performConfigUpdate(pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr);
    pTrigger->setDescription(hDescription);
    return pTrigger;
  }
  auto* pTrigger = new QelResource::Trigger(hId, hDescription);
  iv_collOfTriggers.add(pTrigger);
  iv_brokenTriggerDeps.restore(pTrigger, hId);
  return pTrigger;
}

void QelStructure::addOrReplaceTrigger(QelResource::Trigger* pTrigger) {
  QelImmStr strId(pTrigger->getId());
  if (QelResource::Trigger* pOld = locateTrigger(strId.getHandle())) {
    if (pOld == pTrigger) return;
    pOld->getConfigObjectFactory()->deleteConfigObject(pOld);  // takes itself out
  }
  iv_collOfTriggers.add(pTrigger);
  iv_brokenTriggerDeps.restore(pTrigger, strId.getHandle());
}

void QelStructure::removeTrigger(QelResource::Trigger* pTrigger) {
  CollOfTriggers::Cursor c(iv_collOfTriggers);
  if (iv_collOfTriggers.locate(pTrigger, c) && c.element() == pTrigger) iv_collOfTriggers.removeAt(c);
}

void QelStructure::queryTriggers(QelDataVector::OutMsg::Table* pTable) const {
  CollOfTriggers::Cursor c(iv_collOfTriggers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->query(pTable);
}

void QelStructure::queryTriggerUsage(QelDataVector::OutMsg::Table* pTable) const {
  CollOfTriggers::Cursor c(iv_collOfTriggers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryUsage(pTable);
}

void QelStructure::queryTriggerLinks(QelDataVector::OutMsg::Table* pTable) const {
  CollOfTriggers::Cursor c(iv_collOfTriggers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->queryLinks(pTable);
}

void QelStructure::queryRelationshipConditions(QelDataVector::OutMsg::Table* pTable) const {
  if (iv_pRelConTrigger != nullptr) iv_pRelConTrigger->queryCorrelations(pTable, nullptr);
}

// Correlations queued for evaluation.

void QelStructure::addForLocalEvaluation(QelCorrelation* pCorrelation) {
  const uint32_t uRank = pCorrelation->getEvaluationRank() % 16;
  CollOfQueuedCorrelations& list = iv_collOfQueuedCorrelations[uRank];
  if (!list.contains(pCorrelation)) list.addAsLast(pCorrelation);
  if (iv_uCorrelationEvaluationRank > uRank) iv_uCorrelationEvaluationRank = uRank;
}

void QelStructure::addForGlobalEvaluation(QelCorrelation* pCorrelation) {
  pCorrelation->setAddedForGlobalEvaluation(1);
  if (addedForEvaluation(pCorrelation)) {
    pCorrelation->resetEvaluation();
    return;
  }
  const uint32_t uRank = pCorrelation->getEvaluationRank() % 16;
  iv_collOfQueuedCorrelations[uRank].addAsLast(pCorrelation);
  if (iv_uCorrelationEvaluationRank > uRank) iv_uCorrelationEvaluationRank = uRank;
}

void QelStructure::removeFromEvaluation(QelCorrelation* pCorrelation) {
  for (CollOfQueuedCorrelations& list : iv_collOfQueuedCorrelations)
    if (list.contains(pCorrelation)) list.remove(pCorrelation);
  pCorrelation->setAddedForGlobalEvaluation(0);
}

bool QelStructure::addedForEvaluation(const QelCorrelation* pCorrelation) const {
  for (const CollOfQueuedCorrelations& list : iv_collOfQueuedCorrelations)
    if (list.contains(pCorrelation)) return true;
  return false;
}

bool QelStructure::areCorrelationsPending() const {
  for (const CollOfQueuedCorrelations& list : iv_collOfQueuedCorrelations)
    if (!list.isEmpty()) return true;
  return false;
}

void QelStructure::evaluateCorrelations() {
  for (;;) {
    QelCorrelation* pCorrelation = nullptr;
    for (CollOfQueuedCorrelations& list : iv_collOfQueuedCorrelations)
      if ((pCorrelation = list.getFirstElement()) != nullptr) break;
    if (pCorrelation == nullptr) return;
    pCorrelation->evaluate();
    // Every evaluation leaves its list; one that stayed is taken off, so the
    // drain ends.
    if (addedForEvaluation(pCorrelation) && !pCorrelation->hasPendingResources() &&
        !pCorrelation->addedForGlobalEvaluation())
      removeFromEvaluation(pCorrelation);
    else if (addedForEvaluation(pCorrelation) && pCorrelation->addedForGlobalEvaluation())
      removeFromEvaluation(pCorrelation);
  }
}
