#include "memory/QelMemAlloc.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// Faults in every page the memory touches in one call: a fresh segment's
// blocks are threaded right away (a text chunk is filled soon after), so each
// of those pages is written at once anyway, and a page taken one fault at a
// time costs several times more. Pages already present are left as they
// are. Not worth a call for a single page; a kernel without the advice is
// asked once. The caller's errno stays as it was.
void QelMemAlloc::populate(void* pMemory, std::size_t uBytes) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t uPage = [] {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? uintptr_t(n) : uintptr_t(4096);
  }();
  static std::atomic<bool> fUnsupported{false};
  const uintptr_t uBegin = reinterpret_cast<uintptr_t>(pMemory) & ~(uPage - 1);
  const uintptr_t uEnd = (reinterpret_cast<uintptr_t>(pMemory) + uBytes + uPage - 1) & ~(uPage - 1);
  if (uEnd - uBegin < 2 * uPage || fUnsupported.load(std::memory_order_relaxed)) return;
  const int nErrno = errno;
  if (madvise(reinterpret_cast<void*>(uBegin), uEnd - uBegin, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
    fUnsupported.store(true, std::memory_order_relaxed);
  errno = nErrno;
#else
  (void)pMemory;
  (void)uBytes;
#endif
}

// ---- Pool::SegmentIndex

void QelMemAlloc::Pool::SegmentIndex::rebuild(unsigned uCapacityLog, unsigned uGranuleLog) {
  Entry* pOld = iv_pEntries;
  const std::size_t uOldCapacity = pOld == nullptr ? 0 : std::size_t(1) << iv_uCapacityLog;
  Entry* pNew = new Entry[std::size_t(1) << uCapacityLog]();
  // Every segment once: from the entry of the granule it starts in.
  std::vector<PoolSegment*> segments;
  try {
    segments.reserve(iv_uSegments);
  } catch (...) {
    delete[] pNew;
    throw;
  }
  for (std::size_t i = 0; i < uOldCapacity; ++i)
    if (pOld[i].apSegment[0] != nullptr)
      for (PoolSegment* pSegment : pOld[i].apSegment)
        if (pSegment != nullptr && firstGranule(pSegment) == pOld[i].uGranule) segments.push_back(pSegment);
  iv_pEntries = pNew;
  iv_uCapacityLog = uCapacityLog;
  iv_uGranuleLog = uGranuleLog;
  iv_uUsed = 0;
  for (PoolSegment* pSegment : segments) insert(pSegment);
  delete[] pOld;
}

void QelMemAlloc::Pool::SegmentIndex::reserve(uint32_t uNumOfBlocks) {
  const bool fEmpty = iv_uSegments == 0;
  // Granules no larger than the smallest segment, so that one meets at most
  // two; the new segment then covers at most three.
  unsigned uGranuleLog = unsigned(std::bit_width(PoolSegment::arraySize(uNumOfBlocks, iv_uBlockSize)) - 1);
  if (!fEmpty) uGranuleLog = std::min(uGranuleLog, iv_uGranuleLog);
  // Smaller granules split every entry into at most as many as they divide it.
  const std::size_t uEntries = (fEmpty ? 0 : iv_uUsed << (iv_uGranuleLog - uGranuleLog)) + 3;
  unsigned uCapacityLog = std::max(iv_uCapacityLog, 3u);
  while (uEntries * 2 > std::size_t(1) << uCapacityLog) ++uCapacityLog;
  if (iv_pEntries == nullptr || uCapacityLog != iv_uCapacityLog || (!fEmpty && uGranuleLog != iv_uGranuleLog))
    rebuild(uCapacityLog, uGranuleLog);
  else if (fEmpty)
    iv_uGranuleLog = uGranuleLog;  // no entries: the granules follow the new segment
}

void QelMemAlloc::Pool::SegmentIndex::insert(PoolSegment* pSegment) {
  for (uintptr_t g = firstGranule(pSegment), uLast = lastGranule(pSegment); g <= uLast; ++g) {
    Entry* pEntry = find(g);
    if (pEntry->apSegment[0] == nullptr) {
      *pEntry = Entry{g, {pSegment, nullptr}};
      ++iv_uUsed;
    } else if (std::less<PoolSegment*>()(pEntry->apSegment[0], pSegment)) {
      pEntry->apSegment[1] = pSegment;
    } else {
      pEntry->apSegment[1] = pEntry->apSegment[0];
      pEntry->apSegment[0] = pSegment;
    }
  }
}

void QelMemAlloc::Pool::SegmentIndex::add(PoolSegment* pSegment) {
  insert(pSegment);
  ++iv_uSegments;
}

void QelMemAlloc::Pool::SegmentIndex::remove(PoolSegment* pSegment) {
  const std::size_t uMask = (std::size_t(1) << iv_uCapacityLog) - 1;
  for (uintptr_t g = firstGranule(pSegment), uLast = lastGranule(pSegment); g <= uLast; ++g) {
    Entry* pEntry = find(g);
    if (pEntry->apSegment[1] == pSegment) {
      pEntry->apSegment[1] = nullptr;
      continue;
    }
    pEntry->apSegment[0] = pEntry->apSegment[1];
    pEntry->apSegment[1] = nullptr;
    if (pEntry->apSegment[0] != nullptr) continue;
    // Free slot: move back every later entry of the probe run that may
    // stand here, so that no lookup stops short of its entry.
    --iv_uUsed;
    std::size_t uHole = std::size_t(pEntry - iv_pEntries);
    for (std::size_t i = (uHole + 1) & uMask; iv_pEntries[i].apSegment[0] != nullptr; i = (i + 1) & uMask) {
      const std::size_t uHome = slotOf(iv_pEntries[i].uGranule);
      // Unless its home lies cyclically in (uHole, i], it may stand in the hole.
      if (((i - uHome) & uMask) >= ((i - uHole) & uMask)) {
        iv_pEntries[uHole] = iv_pEntries[i];
        iv_pEntries[i] = Entry{};  // free, and naming no segment
        uHole = i;
      }
    }
  }
  --iv_uSegments;
}

// ---- Pool

QelMemAlloc::Pool::Pool(uint32_t uBlockSize, QelMemAlloc* pMemAlloc)
    : iv_uPoolDim(0),
      iv_uBlockSize(uBlockSize),
      iv_pFreeBlock(nullptr),
      iv_pMemAlloc(pMemAlloc),
      iv_segmentIndex(uBlockSize),
      iv_pSpareSegment(nullptr),
      iv_uLastSegment(0),
      iv_uLastSegmentBytes(0) {}

QelMemAlloc::Pool::~Pool() {
  std::free(iv_pSpareSegment);
  iv_pMemAlloc->removePool(this);
}

void QelMemAlloc::Pool::allocPoolSegment() {
  const std::size_t uBytes = PoolSegment::arraySize(iv_uPoolDim, iv_uBlockSize);
  iv_segmentIndex.reserve(iv_uPoolDim);
  void* pMemory;
  if (iv_pSpareSegment != nullptr && iv_pSpareSegment->uNumOfBlocks == iv_uPoolDim) {
    pMemory = iv_pSpareSegment;
  } else {
    pMemory = std::malloc(uBytes);
    if (pMemory == nullptr) throw std::bad_alloc();
    populate(pMemory, uBytes);
  }
  PoolSegment* pSegment = ::new (pMemory) PoolSegment{iv_uPoolDim, 0};
  try {
    iv_pMemAlloc->addPoolSegment(pSegment);
  } catch (...) {
    if (pMemory != iv_pSpareSegment) std::free(pMemory);  // the pool stays as it was
    throw;
  }
  if (pMemory == iv_pSpareSegment) {
    iv_pSpareSegment = nullptr;
  } else if (iv_pSpareSegment != nullptr) {
    // A spare of another size would never be reused.
    std::free(iv_pSpareSegment);
    iv_pSpareSegment = nullptr;
  }
  iv_segmentIndex.add(pSegment);
  // The list is empty: it becomes the segment's blocks in ascending order, so
  // the first block is handed out first.
  unsigned char* pBlocks = pSegment->blocks();
  Block* pPrev = nullptr;
  for (uint32_t i = 0; i < iv_uPoolDim; ++i) {
    Block* pBlock = ::new (pBlocks + std::size_t(i) * iv_uBlockSize) Block{nullptr, pPrev};
    if (pPrev != nullptr)
      pPrev->pNext = pBlock;
    else
      iv_pFreeBlock = pBlock;
    pPrev = pBlock;
  }
}

void QelMemAlloc::Pool::freePoolSegment(PoolSegment* pSegment) {
  // Every block of the segment is free: unlink each where it stands.
  unsigned char* pBlocks = pSegment->blocks();
  for (uint32_t i = 0; i < pSegment->uNumOfBlocks; ++i) {
    Block* pBlock = reinterpret_cast<Block*>(pBlocks + std::size_t(i) * iv_uBlockSize);
    if (pBlock->pPrev != nullptr)
      pBlock->pPrev->pNext = pBlock->pNext;
    else
      iv_pFreeBlock = pBlock->pNext;
    if (pBlock->pNext != nullptr) pBlock->pNext->pPrev = pBlock->pPrev;
  }
  iv_segmentIndex.remove(pSegment);
  iv_pMemAlloc->removePoolSegment(pSegment);
  if (iv_uLastSegment == reinterpret_cast<uintptr_t>(pSegment)) iv_uLastSegment = iv_uLastSegmentBytes = 0;
  // Keep a segment of the next segment's size, the higher of two.
  if (pSegment->uNumOfBlocks != iv_uPoolDim) {
    std::free(pSegment);
  } else if (iv_pSpareSegment == nullptr) {
    iv_pSpareSegment = pSegment;
  } else if (std::less<PoolSegment*>()(iv_pSpareSegment, pSegment)) {
    std::free(iv_pSpareSegment);
    iv_pSpareSegment = pSegment;
  } else {
    std::free(pSegment);
  }
}

QelMemAlloc::BlockAllocator* QelMemAlloc::Pool::acquireBlockAllocator(uint32_t uPoolDim) {
  decltype(iv_collOfBlockAllocators)::Cursor cursor(iv_collOfBlockAllocators);
  BlockAllocator* pBlockAllocator;
  if (iv_collOfBlockAllocators.locateElementWithKey(uPoolDim, cursor)) {
    pBlockAllocator = cursor.element();
  } else {
    std::unique_ptr<BlockAllocator> pNew(new BlockAllocator(this, uPoolDim, iv_uBlockSize, iv_pMemAlloc));
    BlockAllocator* pRaw = pNew.get();
    iv_collOfBlockAllocators.addAt(pRaw, cursor);
    pBlockAllocator = pNew.release();
    iv_pMemAlloc->addBlockAllocator(pBlockAllocator);
  }
  pBlockAllocator->incUsage();
  iv_uPoolDim += uPoolDim;
  return pBlockAllocator;
}

void QelMemAlloc::Pool::releaseBlockAllocator(BlockAllocator* pBlockAllocator) {
  iv_uPoolDim -= pBlockAllocator->getPoolDim();
  if (pBlockAllocator->decUsage() == 0) delete pBlockAllocator;  // may delete this pool
}

bool QelMemAlloc::Pool::removeBlockAllocator(BlockAllocator* pBlockAllocator) {
  decltype(iv_collOfBlockAllocators)::Cursor cursor(iv_collOfBlockAllocators);
  if (!iv_collOfBlockAllocators.locateElementWithKey(pBlockAllocator->getPoolDim(), cursor) ||
      cursor.element() != pBlockAllocator)
    return false;
  iv_collOfBlockAllocators.removeAt(cursor);
  if (iv_collOfBlockAllocators.isEmpty()) delete this;
  return true;
}

// ---- BlockAllocator

QelMemAlloc::BlockAllocator::BlockAllocator(Pool* pPool, uint32_t uPoolDim, uint32_t uBlockSize,
                                            QelMemAlloc* pMemAlloc)
    : iv_pPool(pPool), iv_uUsage(0), iv_uPoolDim(uPoolDim), iv_uBlockSize(uBlockSize), iv_pMemAlloc(pMemAlloc) {}

QelMemAlloc::BlockAllocator::~BlockAllocator() {
  iv_pPool->removeBlockAllocator(this);
  iv_pMemAlloc->removeBlockAllocator(this);
}

// ---- Descriptors

QelMemAlloc::BlockAllocator::Descriptor::Descriptor(uint32_t uPoolDim, uint32_t uBlockSize,
                                                    Descriptor* pNextDescriptor)
    : iv_pNext(pNextDescriptor),
      iv_uIndex(pNextDescriptor == nullptr ? 0 : pNextDescriptor->iv_uIndex + 1),
      iv_uPoolDim(uPoolDim),
      iv_uBlockSize(uBlockSize) {}

void QelMemAlloc::BlockAllocator::Descriptor::acquireAllocator(QelMemAlloc* pMemAlloc, AllocInfo* pAllocInfo) const {
  BlockAllocator* pBlockAllocator = pMemAlloc->acquireBlockAllocator(iv_uBlockSize, iv_uPoolDim);
  pAllocInfo->pBlockAllocator = pBlockAllocator;
  pAllocInfo->pPool = pBlockAllocator == nullptr ? nullptr : pBlockAllocator->getPool();
}

void QelMemAlloc::BlockAllocator::Descriptor::releaseAllocator(QelMemAlloc*, AllocInfo* pAllocInfo) const {
  if (pAllocInfo->pBlockAllocator != nullptr) pAllocInfo->pBlockAllocator->release();
  pAllocInfo->pBlockAllocator = nullptr;
  pAllocInfo->pPool = nullptr;
}

QelMemAlloc::BlockAllocator::GlobDescriptor::GlobDescriptor(uint32_t uPoolDim, uint32_t uBlockSize,
                                                            GlobDescriptor*& pBlockAllocatorDescriptorList)
    : Descriptor(uPoolDim, uBlockSize, pBlockAllocatorDescriptorList), iv_allocInfo() {
  pBlockAllocatorDescriptorList = this;
}

QelMemAlloc::BlockAllocator::ThrdDescriptor::ThrdDescriptor(uint32_t uPoolDim, uint32_t uBlockSize,
                                                            ThrdDescriptor*& pBlockAllocatorDescriptorList)
    : Descriptor(uPoolDim, uBlockSize, pBlockAllocatorDescriptorList) {
  pBlockAllocatorDescriptorList = this;
}

// ---- QelMemAlloc

QelMemAlloc::QelMemAlloc(BlockAllocator::GlobDescriptor* pBlockAllocatorDescriptorList)
    : iv_cursorForPoolSegments(iv_collOfPoolSegments),
      iv_pThrdAllocInfo(nullptr),
      iv_funcSetThrdAllocInfo(nullptr),
      iv_pBlockAllocatorDescriptorList(pBlockAllocatorDescriptorList) {
  acquireGlobBlockAllocatorsFromList();
}

QelMemAlloc::QelMemAlloc(SetThrdAllocInfoFunc funcSetThrdAllocInfo,
                         BlockAllocator::ThrdDescriptor* pBlockAllocatorDescriptorList)
    : iv_cursorForPoolSegments(iv_collOfPoolSegments),
      iv_pThrdAllocInfo(nullptr),
      iv_funcSetThrdAllocInfo(funcSetThrdAllocInfo),
      iv_pBlockAllocatorDescriptorList(pBlockAllocatorDescriptorList) {
  acquireThrdBlockAllocatorsFromList();
}

QelMemAlloc::~QelMemAlloc() {
  if (iv_pThrdAllocInfo != nullptr)
    releaseThrdBlockAllocatorsFromList();
  else
    releaseGlobBlockAllocatorsFromList();
  deleteEmptyPools();
}

void QelMemAlloc::deleteEmptyPools() {
  // A pool whose first block allocator could not be made stays registered
  // without one; nothing else would delete it.
  std::vector<Pool*> empty;
  decltype(iv_collOfPools)::Cursor cursor(iv_collOfPools);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext())
    if (cursor.element()->numberOfBlockAllocators() == 0) empty.push_back(cursor.element());
  for (Pool* pPool : empty) delete pPool;
}

void QelMemAlloc::acquireGlobBlockAllocatorsFromList() {
  BlockAllocator::Descriptor* pDescriptor = iv_pBlockAllocatorDescriptorList;
  try {
    for (; pDescriptor != nullptr; pDescriptor = pDescriptor->getNext()) {
      auto* pGlob = static_cast<BlockAllocator::GlobDescriptor*>(pDescriptor);
      pGlob->acquireAllocator(this, &pGlob->getAllocInfo());
    }
  } catch (...) {
    // Give back what was acquired before the failure; no destructor will.
    for (BlockAllocator::Descriptor* p = iv_pBlockAllocatorDescriptorList; p != pDescriptor; p = p->getNext()) {
      auto* pGlob = static_cast<BlockAllocator::GlobDescriptor*>(p);
      pGlob->releaseAllocator(this, &pGlob->getAllocInfo());
    }
    deleteEmptyPools();
    throw;
  }
}

void QelMemAlloc::releaseGlobBlockAllocatorsFromList() {
  for (BlockAllocator::Descriptor* p = iv_pBlockAllocatorDescriptorList; p != nullptr; p = p->getNext()) {
    auto* pGlob = static_cast<BlockAllocator::GlobDescriptor*>(p);
    pGlob->releaseAllocator(this, &pGlob->getAllocInfo());
  }
}

void QelMemAlloc::acquireThrdBlockAllocatorsFromList() {
  BlockAllocator::Descriptor* pHead = iv_pBlockAllocatorDescriptorList;
  if (pHead == nullptr) return;
  AllocInfo* pTable = new AllocInfo[std::size_t(pHead->getIndex()) + 1]();
  BlockAllocator::Descriptor* pDescriptor = pHead;
  try {
    for (; pDescriptor != nullptr; pDescriptor = pDescriptor->getNext())
      pDescriptor->acquireAllocator(this, &pTable[pDescriptor->getIndex()]);
  } catch (...) {
    for (BlockAllocator::Descriptor* p = pHead; p != pDescriptor; p = p->getNext())
      p->releaseAllocator(this, &pTable[p->getIndex()]);
    delete[] pTable;
    deleteEmptyPools();
    throw;
  }
  iv_pThrdAllocInfo = pTable;
  if (iv_funcSetThrdAllocInfo != nullptr) iv_funcSetThrdAllocInfo(pTable);
}

void QelMemAlloc::releaseThrdBlockAllocatorsFromList() {
  for (BlockAllocator::Descriptor* p = iv_pBlockAllocatorDescriptorList; p != nullptr; p = p->getNext())
    p->releaseAllocator(this, &iv_pThrdAllocInfo[p->getIndex()]);
  delete[] iv_pThrdAllocInfo;
  iv_pThrdAllocInfo = nullptr;
  if (iv_funcSetThrdAllocInfo != nullptr) iv_funcSetThrdAllocInfo(nullptr);
}

QelMemAlloc::BlockAllocator* QelMemAlloc::acquireBlockAllocator(uint32_t uBlockSize, uint32_t uPoolDim) {
  if (uPoolDim == 0) return nullptr;
  const uint32_t uSize = blockSizeFor(uBlockSize);
  decltype(iv_collOfPools)::Cursor cursor(iv_collOfPools);
  Pool* pPool;
  if (iv_collOfPools.locateElementWithKey(uSize, cursor)) {
    pPool = cursor.element();
  } else {
    std::unique_ptr<Pool> pNew(new Pool(uSize, this));
    Pool* pRaw = pNew.get();
    iv_collOfPools.addAt(pRaw, cursor);
    pPool = pNew.release();
  }
  return pPool->acquireBlockAllocator(uPoolDim);
}

QelMemAlloc::Pool* QelMemAlloc::locatePool(uint32_t uBlockSize) const {
  decltype(iv_collOfPools)::Cursor cursor(iv_collOfPools);
  return iv_collOfPools.locateElementWithKey(uBlockSize, cursor) ? cursor.element() : nullptr;
}

void QelMemAlloc::removePool(Pool* pPool) {
  decltype(iv_collOfPools)::Cursor cursor(iv_collOfPools);
  if (iv_collOfPools.locateElementWithKey(pPool->getBlockSize(), cursor) && cursor.element() == pPool)
    iv_collOfPools.removeAt(cursor);
}

void QelMemAlloc::addPoolSegment(PoolSegment* pPoolSegment) {
  if (!iv_collOfPoolSegments.locateElementWithKey(pPoolSegment, iv_cursorForPoolSegments))
    iv_collOfPoolSegments.addAt(pPoolSegment, iv_cursorForPoolSegments);
}

QelMemAlloc::PoolSegment* QelMemAlloc::locatePoolSegment(const void* pAddress) {
  PoolSegment* pKey = static_cast<PoolSegment*>(const_cast<void*>(pAddress));
  if (!iv_collOfPoolSegments.locateElementWithLessKey(pKey, iv_cursorForPoolSegments)) return nullptr;
  return iv_cursorForPoolSegments.element();
}

bool QelMemAlloc::removePoolSegment(PoolSegment* pPoolSegment) {
  if (!iv_collOfPoolSegments.locateElementWithKey(pPoolSegment, iv_cursorForPoolSegments)) return false;
  iv_collOfPoolSegments.removeAt(iv_cursorForPoolSegments);
  return true;
}

void QelMemAlloc::addBlockAllocator(BlockAllocator* pBlockAllocator) {
  iv_collOfBlockAllocators.addAsLast(pBlockAllocator);
}

void QelMemAlloc::removeBlockAllocator(BlockAllocator* pBlockAllocator) {
  iv_collOfBlockAllocators.remove(pBlockAllocator);
}
