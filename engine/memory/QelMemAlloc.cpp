#include "memory/QelMemAlloc.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

// ---- Pool

QelMemAlloc::Pool::Pool(uint32_t uBlockSize, QelMemAlloc* pMemAlloc)
    : iv_uPoolDim(0),
      iv_uBlockSize(uBlockSize),
      iv_pFreeBlock(nullptr),
      iv_pMemAlloc(pMemAlloc),
      iv_uSpanMask(0),
      iv_uNumOfSegments(0),
      iv_auSegmentsBySpan() {}

QelMemAlloc::Pool::~Pool() { iv_pMemAlloc->removePool(this); }

void QelMemAlloc::Pool::countSegment(unsigned uSpanLog, bool fAdd) {
  if (fAdd) {
    ++iv_auSegmentsBySpan[uSpanLog];
    ++iv_uNumOfSegments;
  } else {
    --iv_auSegmentsBySpan[uSpanLog];
    --iv_uNumOfSegments;
  }
  iv_uSpanMask = 0;
  if (iv_uNumOfSegments == 0) return;
  unsigned uLog = uSpanLog;
  if (iv_auSegmentsBySpan[uLog] != iv_uNumOfSegments) {
    if (fAdd) return;  // a new span beside others: mixed
    for (uLog = 0; uLog < std::size(iv_auSegmentsBySpan) && iv_auSegmentsBySpan[uLog] != iv_uNumOfSegments;)
      ++uLog;
    if (uLog == std::size(iv_auSegmentsBySpan)) return;
  }
  iv_uSpanMask = ~((uintptr_t(1) << uLog) - 1);
}

void QelMemAlloc::Pool::allocPoolSegment() {
  const std::size_t uBytes = PoolSegment::arraySize(iv_uPoolDim, iv_uBlockSize);
  const unsigned uSpanLog = spanLogFor(uBytes);
  void* pMemory = nullptr;
  if (posix_memalign(&pMemory, std::size_t(1) << uSpanLog, uBytes) != 0) throw std::bad_alloc();
  PoolSegment* pSegment = ::new (pMemory) PoolSegment{iv_uPoolDim, 0};
  try {
    iv_pMemAlloc->addPoolSegment(pSegment);
  } catch (...) {
    std::free(pMemory);  // the pool stays as it was
    throw;
  }
  countSegment(uSpanLog, true);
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
  countSegment(spanLogFor(PoolSegment::arraySize(pSegment->uNumOfBlocks, iv_uBlockSize)), false);
  iv_pMemAlloc->removePoolSegment(pSegment);
  pSegment->~PoolSegment();
  std::free(pSegment);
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

unsigned QelMemAlloc::spanLogFor(std::size_t uBytes) {
  const std::size_t uSpan = std::bit_ceil(std::max<std::size_t>(uBytes, alignof(std::max_align_t)));
  return unsigned(std::countr_zero(uSpan));
}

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
