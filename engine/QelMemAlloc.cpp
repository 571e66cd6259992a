#include "QelMemAlloc.h"

#include <memory>

// ---- Pool

QelMemAlloc::Pool::Pool(uint32_t uBlockSize, QelMemAlloc* pMemAlloc)
    : iv_uPoolDim(0),
      iv_uBlockSize(uBlockSize),
      iv_pFreeBlock(nullptr),
      iv_pMemAlloc(pMemAlloc),
      iv_pLastSegment(nullptr) {}

QelMemAlloc::Pool::~Pool() { iv_pMemAlloc->removePool(this); }

QelMemAlloc::PoolSegment* QelMemAlloc::Pool::lookupSegment(void* ptr) {
  PoolSegment* pSegment = iv_pMemAlloc->locatePoolSegment(ptr);
  iv_pLastSegment = pSegment;
  return pSegment;
}

void QelMemAlloc::Pool::allocPoolSegment() {
  void* pMemory = ::operator new(PoolSegment::arraySize(iv_uPoolDim, iv_uBlockSize));
  PoolSegment* pSegment = ::new (pMemory) PoolSegment{iv_uPoolDim, 0};
  try {
    iv_pMemAlloc->addPoolSegment(pSegment);
  } catch (...) {
    ::operator delete(pMemory);  // the pool stays as it was
    throw;
  }
  // Thread from the last block to the first, so the list runs ascending and
  // the first block is handed out first.
  unsigned char* pBlocks = pSegment->blocks();
  Block* pNext = nullptr;
  for (uint32_t i = iv_uPoolDim; i-- > 0;)
    pNext = ::new (pBlocks + std::size_t(i) * iv_uBlockSize) Block{pNext, pSegment};
  iv_pFreeBlock = pNext;
}

void QelMemAlloc::Pool::freePoolSegment(Block* pBlock) {
  PoolSegment* pSegment = pBlock->pPoolSegment;
  uint32_t n = pSegment->uNumOfBlocks;
  // The leading run of this segment's blocks goes first.
  Block* pCurrent = pBlock;
  while (n > 0 && pCurrent != nullptr && pCurrent->pPoolSegment == pSegment) {
    pCurrent = pCurrent->pNext;
    --n;
  }
  iv_pFreeBlock = pCurrent;
  // Then every further run, linking around it; the other blocks keep their
  // order. All of the segment's blocks are free, so the walk ends with n.
  while (n > 0 && pCurrent != nullptr) {
    Block* pNext = pCurrent->pNext;
    if (pNext != nullptr && pNext->pPoolSegment == pSegment) {
      do {
        pNext = pNext->pNext;
        --n;
      } while (n > 0 && pNext != nullptr && pNext->pPoolSegment == pSegment);
      pCurrent->pNext = pNext;
    }
    pCurrent = pNext;
  }
  if (iv_pLastSegment == pSegment) iv_pLastSegment = nullptr;
  iv_pMemAlloc->removePoolSegment(pSegment);
  pSegment->~PoolSegment();
  ::operator delete(pSegment);
}

QelMemAlloc::BlockAllocator* QelMemAlloc::Pool::acquireBlockAllocator(uint32_t uPoolDim) {
  auto it = iv_collOfBlockAllocators.lower_bound(uPoolDim);
  BlockAllocator* pBlockAllocator;
  if (it != iv_collOfBlockAllocators.end() && it->first == uPoolDim) {
    pBlockAllocator = it->second;
  } else {
    std::unique_ptr<BlockAllocator> pNew(new BlockAllocator(this, uPoolDim, iv_uBlockSize, iv_pMemAlloc));
    iv_collOfBlockAllocators.emplace_hint(it, uPoolDim, pNew.get());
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
  auto it = iv_collOfBlockAllocators.find(pBlockAllocator->getPoolDim());
  if (it == iv_collOfBlockAllocators.end() || it->second != pBlockAllocator) return false;
  iv_collOfBlockAllocators.erase(it);
  if (iv_collOfBlockAllocators.empty()) delete this;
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
    : iv_pThrdAllocInfo(nullptr),
      iv_funcSetThrdAllocInfo(nullptr),
      iv_pBlockAllocatorDescriptorList(pBlockAllocatorDescriptorList) {
  acquireGlobBlockAllocatorsFromList();
}

QelMemAlloc::QelMemAlloc(SetThrdAllocInfoFunc funcSetThrdAllocInfo,
                         BlockAllocator::ThrdDescriptor* pBlockAllocatorDescriptorList)
    : iv_pThrdAllocInfo(nullptr),
      iv_funcSetThrdAllocInfo(funcSetThrdAllocInfo),
      iv_pBlockAllocatorDescriptorList(pBlockAllocatorDescriptorList) {
  acquireThrdBlockAllocatorsFromList();
}

QelMemAlloc::~QelMemAlloc() {
  if (iv_pThrdAllocInfo != nullptr)
    releaseThrdBlockAllocatorsFromList();
  else
    releaseGlobBlockAllocatorsFromList();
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
  auto it = iv_collOfPools.lower_bound(uSize);
  Pool* pPool;
  if (it != iv_collOfPools.end() && it->first == uSize) {
    pPool = it->second;
  } else {
    std::unique_ptr<Pool> pNew(new Pool(uSize, this));
    iv_collOfPools.emplace_hint(it, uSize, pNew.get());
    pPool = pNew.release();
  }
  return pPool->acquireBlockAllocator(uPoolDim);
}

QelMemAlloc::Pool* QelMemAlloc::locatePool(uint32_t uBlockSize) const {
  auto it = iv_collOfPools.find(uBlockSize);
  return it == iv_collOfPools.end() ? nullptr : it->second;
}

void QelMemAlloc::removePool(Pool* pPool) {
  auto it = iv_collOfPools.find(pPool->getBlockSize());
  if (it != iv_collOfPools.end() && it->second == pPool) iv_collOfPools.erase(it);
}

void QelMemAlloc::addPoolSegment(PoolSegment* pPoolSegment) { iv_collOfPoolSegments.insert(pPoolSegment); }

QelMemAlloc::PoolSegment* QelMemAlloc::locatePoolSegment(const void* pAddress) {
  auto it = iv_collOfPoolSegments.lower_bound(static_cast<PoolSegment*>(const_cast<void*>(pAddress)));
  if (it == iv_collOfPoolSegments.begin()) return nullptr;
  return *--it;
}

bool QelMemAlloc::removePoolSegment(PoolSegment* pPoolSegment) {
  return iv_collOfPoolSegments.erase(pPoolSegment) != 0;
}

void QelMemAlloc::addBlockAllocator(BlockAllocator* pBlockAllocator) {
  iv_collOfBlockAllocators.addAsLast(pBlockAllocator);
}

void QelMemAlloc::removeBlockAllocator(BlockAllocator* pBlockAllocator) {
  iv_collOfBlockAllocators.remove(pBlockAllocator);
}
