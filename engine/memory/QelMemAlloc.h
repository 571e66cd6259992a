// QelMemAlloc: the fixed-size block allocator of one memory partition.
//
// Blocks come from pools, one pool per block size. A pool grows by whole
// segments taken from the heap and gives a segment back as soon as the last of
// its blocks is returned. Callers reach a pool through a block allocator, a
// use-counted handle on the pool for one pool dimension (the number of blocks
// a handle adds to every new segment); a pool lives while it has a block
// allocator, a block allocator while its usage is above 0.
//
// The size classes of a partition register static descriptors before any
// allocator exists; an allocator acquires one block allocator per descriptor
// when it is built and releases them when it is destroyed. A global-kind
// allocator writes each pool into its descriptor's own allocation record; a
// request-kind allocator keeps a table of records indexed by descriptor index
// and publishes it through an install function (one table, or none, at a
// time for the whole process).
//
// Layout: a segment is one heap array, a header of two 32-bit counts padded to
// SEGMENT_HEADER_SIZE, then its blocks back to back with no header while in
// use. A free block holds the overlay Block, its two free-list links, so a
// pool's block size is the requested size raised to hold the overlay and
// rounded to the overlay's alignment (blockSizeFor). Every block is aligned to
// the largest power of two that divides the block size, up to
// alignof(std::max_align_t): enough for any object whose size is the block
// size.
//
// Speed: a pool finds a block's segment in its own segment index, a small
// hash table of the address granules its live segments cover, in constant
// time, after trying the segment it found last; the allocator's
// address-ordered segment set answers the same question by a search. So segments need no alignment and take from the heap only
// their own bytes: a granule is a power of two no larger than any live
// segment, so it meets at most two of them. The free list is linked both
// ways, so a segment that becomes wholly free leaves the list by unlinking
// its own blocks, without walking the rest; the other free blocks keep their
// order.
//
// A wholly free segment leaves the free list and the segment set at once, but
// a pool keeps one of them aside as its spare, for the next segment of the
// same size to reuse, so that use swinging across a segment boundary does not
// take the heap's pages and fault them in again. Of two candidates it keeps
// the one at the higher address: the heap gives back memory from its top,
// and a spare kept there holds the others' pages for reuse. The spare goes
// back to the heap with its pool.
//
// Nothing is checked: a block goes back once, to the pool of the allocator and
// block size it came from, while that pool exists; every block of a pool is
// back before the pool's last block allocator is released; block allocators
// acquired directly are released before the allocator is destroyed. Heap
// exhaustion surfaces as std::bad_alloc. Single-threaded; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "containers/QelKeySetCompare.h"
#include "containers/QelList.h"
#include "containers/QelPtrKeySet.h"
#include "containers/QelPtrSet.h"

class QelMemAlloc {
 public:
  class Pool;
  class PoolSegment;
  class BlockAllocator;

  // Faults in at once the pages of memory about to be written front to
  // back (one call, not a fault a page); nothing for a single page or a
  // kernel without the advice. errno stays as it was.
  static void populate(void* pMemory, std::size_t uBytes);

  // Header of a segment; its blocks follow at SEGMENT_HEADER_SIZE.
  class PoolSegment {
   public:
    uint32_t uNumOfBlocks;      // blocks in the segment, fixed when it is made
    uint32_t uNumOfBlocksUsed;  // blocks currently handed out

    // The first block.
    unsigned char* blocks() { return reinterpret_cast<unsigned char*>(this) + SEGMENT_HEADER_SIZE; }
    // Bytes of the whole array for uNumOfBlocks blocks of uBlockSize.
    static std::size_t arraySize(uint32_t uNumOfBlocks, uint32_t uBlockSize) {
      return SEGMENT_HEADER_SIZE + std::size_t(uNumOfBlocks) * uBlockSize;
    }
  };

  // The header padded so that the first block is aligned for any object.
  static constexpr std::size_t SEGMENT_HEADER_SIZE =
      (sizeof(PoolSegment) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
      alignof(std::max_align_t);

  // The pool of one block size.
  class Pool {
   public:
    // The overlay of a free block, written into the block itself.
    struct Block {
      Block* pNext;  // next free block of the pool, null at the end
      Block* pPrev;  // previous free block, null at the head
    };

    // Block allocators of a pool by their dimension.
    class BlockAllocatorCollKeyOps {
     public:
      typedef uint32_t Key;
      typedef BlockAllocator* Elem;
      static const Key& getKey(const Elem& pBlockAllocator);
      static int compare(const Key& uPoolDim, const Elem& pBlockAllocator);
    };

    // An empty pool of dimension 0 for blocks of uBlockSize bytes (already
    // raised by blockSizeFor).
    Pool(uint32_t uBlockSize, QelMemAlloc* pMemAlloc);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    // Deregisters the pool from its allocator; its segments are not touched.
    ~Pool();

    // One block; makes a segment when none is free.
    void* allocBlock();
    // Takes a block of this pool back; frees its segment when that was the
    // segment's last block in use.
    void freeBlock(void* ptr);

    const uint32_t& getBlockSize() const { return iv_uBlockSize; }
    // Blocks the next segment will hold.
    const uint32_t& getPoolDim() const { return iv_uPoolDim; }
    // Head of the free list, null when no block is free.
    void* getFreeBlock() const { return iv_pFreeBlock; }
    // Number of block allocators on this pool.
    unsigned numberOfBlockAllocators() const { return iv_collOfBlockAllocators.numberOfElements(); }
    // The wholly free segment kept for reuse, or null. It is neither in the
    // free list nor in the allocator's segment set.
    const PoolSegment* getSpareSegment() const { return iv_pSpareSegment; }

    // The block allocator of dimension uPoolDim with one more use, made when
    // absent; adds uPoolDim to the pool's dimension.
    BlockAllocator* acquireBlockAllocator(uint32_t uPoolDim);
    // Gives one use of pBlockAllocator back; at usage 0 it is deleted, and
    // with the pool's last block allocator the pool deletes itself.
    void releaseBlockAllocator(BlockAllocator* pBlockAllocator);
    // Takes pBlockAllocator out of the pool; false when it was not in it.
    // When the pool is left without block allocators it deletes itself.
    bool removeBlockAllocator(BlockAllocator* pBlockAllocator);

   private:
    // The pool's live segments by the address granules they cover: open
    // addressing with linear probing, at most half full. The granules are
    // never larger than the smallest segment indexed since the index was last
    // empty, so one meets at most two segments; an entry holds them in
    // address order.
    class SegmentIndex {
     public:
      explicit SegmentIndex(uint32_t uBlockSize) : iv_uBlockSize(uBlockSize) {}
      SegmentIndex(const SegmentIndex&) = delete;
      SegmentIndex& operator=(const SegmentIndex&) = delete;
      ~SegmentIndex() { delete[] iv_pEntries; }

      // The segment holding the block at ptr; the block must be in one.
      PoolSegment* locate(const void* ptr) const;
      // Makes room for a segment of uNumOfBlocks blocks, so that add cannot
      // fail; may make the granules smaller. std::bad_alloc leaves the index
      // as it was.
      void reserve(uint32_t uNumOfBlocks);
      // Indexes a live segment (reserved).
      void add(PoolSegment* pSegment);
      // Takes a segment out.
      void remove(PoolSegment* pSegment);

     private:
      struct Entry {
        uintptr_t uGranule;
        PoolSegment* apSegment[2];  // apSegment[0] null: the entry is free
      };
      std::size_t slotOf(uintptr_t uGranule) const {
        return std::size_t((uGranule * UINT64_C(0x9E3779B97F4A7C15)) >> (64 - iv_uCapacityLog));
      }
      Entry* find(uintptr_t uGranule) const;
      // Rebuilds the table with 2^uCapacityLog entries and granules of
      // 2^uGranuleLog bytes.
      void rebuild(unsigned uCapacityLog, unsigned uGranuleLog);
      void insert(PoolSegment* pSegment);
      // The first and the last granule of a segment.
      uintptr_t firstGranule(const PoolSegment* pSegment) const {
        return reinterpret_cast<uintptr_t>(pSegment) >> iv_uGranuleLog;
      }
      uintptr_t lastGranule(const PoolSegment* pSegment) const {
        return (reinterpret_cast<uintptr_t>(pSegment) + PoolSegment::arraySize(pSegment->uNumOfBlocks, iv_uBlockSize) -
                1) >>
               iv_uGranuleLog;
      }

      uint32_t iv_uBlockSize;
      Entry* iv_pEntries = nullptr;
      unsigned iv_uCapacityLog = 0;
      unsigned iv_uGranuleLog = 0;
      std::size_t iv_uUsed = 0;      // entries in use
      std::size_t iv_uSegments = 0;  // live segments
    };

    // Makes a segment of iv_uPoolDim blocks (the spare when it has that
    // many) and threads them, ascending, into the empty free list.
    void allocPoolSegment();
    // Unlinks every block of the wholly free pSegment from the free list and
    // deregisters it; then keeps it as the spare or gives it to the heap.
    void freePoolSegment(PoolSegment* pSegment);
    // The segment holding the block at ptr: the last one found, else the
    // index's.
    PoolSegment* segmentOf(const void* ptr);

    uint32_t iv_uPoolDim;
    uint32_t iv_uBlockSize;
    Block* iv_pFreeBlock;
    QelMemAlloc* iv_pMemAlloc;
    // Live segments by address granule; the wholly free segment kept aside.
    SegmentIndex iv_segmentIndex;
    PoolSegment* iv_pSpareSegment;
    // The segment segmentOf found last and its bytes (0: none), since
    // consecutive blocks mostly share one.
    uintptr_t iv_uLastSegment;
    uintptr_t iv_uLastSegmentBytes;
    // Block allocators of this pool by dimension; owns nothing.
    QelGlobHeapPtrKeySet<BlockAllocatorCollKeyOps, 32, 8> iv_collOfBlockAllocators;
  };

  // A use-counted handle on a pool for one pool dimension.
  class BlockAllocator : public QelListFor<QelMemAlloc, BlockAllocator>::Element {
   public:
    // Static registration of one size class in its partition's list.
    class Descriptor {
     public:
      // Where a size class finds its pool; both null while no allocator
      // holds it.
      struct AllocInfo {
        Pool* pPool = nullptr;
        BlockAllocator* pBlockAllocator = nullptr;
      };

      // A descriptor in front of pNextDescriptor: index 0 at the end of a
      // list, else the next one's index plus 1.
      Descriptor(uint32_t uPoolDim, uint32_t uBlockSize, Descriptor* pNextDescriptor);
      Descriptor(const Descriptor&) = delete;
      Descriptor& operator=(const Descriptor&) = delete;

      // Fills pAllocInfo with the block allocator and pool pMemAlloc gives
      // for this size class (both null for dimension 0).
      void acquireAllocator(QelMemAlloc* pMemAlloc, AllocInfo* pAllocInfo) const;
      // Gives pAllocInfo's block allocator back and empties the record.
      void releaseAllocator(QelMemAlloc* pMemAlloc, AllocInfo* pAllocInfo) const;

      Descriptor* const& getNext() const { return iv_pNext; }
      const uint32_t& getIndex() const { return iv_uIndex; }
      const uint32_t& getPoolDim() const { return iv_uPoolDim; }
      const uint32_t& getBlockSize() const { return iv_uBlockSize; }

     private:
      Descriptor* iv_pNext;
      uint32_t iv_uIndex;
      uint32_t iv_uPoolDim;
      uint32_t iv_uBlockSize;
    };

    // A descriptor of a global partition: it carries its own record.
    class GlobDescriptor : public Descriptor {
     public:
      // Pushes the new descriptor at the head of the list.
      GlobDescriptor(uint32_t uPoolDim, uint32_t uBlockSize, GlobDescriptor*& pBlockAllocatorDescriptorList);

      const AllocInfo* operator->() const { return &iv_allocInfo; }
      AllocInfo& getAllocInfo() { return iv_allocInfo; }

     private:
      AllocInfo iv_allocInfo;
    };

    // A descriptor of the request partition: its record is row getIndex() of
    // the installed table.
    class ThrdDescriptor : public Descriptor {
     public:
      // Pushes the new descriptor at the head of the list.
      ThrdDescriptor(uint32_t uPoolDim, uint32_t uBlockSize, ThrdDescriptor*& pBlockAllocatorDescriptorList);
    };

    // A handle of usage 0.
    BlockAllocator(Pool* pPool, uint32_t uPoolDim, uint32_t uBlockSize, QelMemAlloc* pMemAlloc);
    BlockAllocator(const BlockAllocator&) = delete;
    BlockAllocator& operator=(const BlockAllocator&) = delete;
    // Takes the handle out of its pool and out of its allocator's list.
    ~BlockAllocator() override;

    Pool* const& getPool() const { return iv_pPool; }
    const uint32_t& getBlockSize() const { return iv_uBlockSize; }
    const uint32_t& getPoolDim() const { return iv_uPoolDim; }
    const uint32_t& getUsage() const { return iv_uUsage; }

    // Gives one use back through the pool; the handle may be gone afterwards.
    void release() { iv_pPool->releaseBlockAllocator(this); }
    uint32_t& incUsage() { return ++iv_uUsage; }
    uint32_t& decUsage() { return --iv_uUsage; }

   private:
    Pool* iv_pPool;
    uint32_t iv_uUsage;
    uint32_t iv_uPoolDim;
    uint32_t iv_uBlockSize;
    QelMemAlloc* iv_pMemAlloc;
  };

  typedef BlockAllocator::Descriptor::AllocInfo AllocInfo;

  // Pools by their block size.
  class PoolCollKeyOps {
   public:
    typedef uint32_t Key;
    typedef Pool* Elem;
    static const Key& getKey(const Elem& pPool) { return pPool->getBlockSize(); }
    static int compare(const Key& uBlockSize, const Elem& pPool) {
      return qelCompareKeys(uBlockSize, pPool->getBlockSize());
    }
  };
  // The request kind's install function: takes the first record of a table,
  // or null.
  typedef void (*SetThrdAllocInfoFunc)(AllocInfo* pThrdAllocInfo);

  // Global kind: acquires a block allocator for every descriptor of the list
  // into the descriptor's own record.
  explicit QelMemAlloc(BlockAllocator::GlobDescriptor* pBlockAllocatorDescriptorList);
  // Request kind: acquires a block allocator for every descriptor of the list
  // into a table row per descriptor index and installs the table; an empty
  // list makes no table and installs nothing.
  QelMemAlloc(SetThrdAllocInfoFunc funcSetThrdAllocInfo,
              BlockAllocator::ThrdDescriptor* pBlockAllocatorDescriptorList);
  QelMemAlloc(const QelMemAlloc&) = delete;
  QelMemAlloc& operator=(const QelMemAlloc&) = delete;
  // Releases the descriptors' block allocators (the request kind then frees
  // its table and installs null). Segments are not freed here.
  ~QelMemAlloc();

  // The block allocator of uBlockSize and uPoolDim with one more use, making
  // the pool and the handle when absent; null, making nothing, when uPoolDim
  // is 0.
  BlockAllocator* acquireBlockAllocator(uint32_t uBlockSize, uint32_t uPoolDim);

  // The block size a pool serves for a request of uBlockSize bytes: room for
  // the free-block overlay, rounded to the overlay's alignment.
  static constexpr uint32_t blockSizeFor(uint32_t uBlockSize) {
    uint32_t u = uBlockSize < sizeof(Pool::Block) ? uint32_t(sizeof(Pool::Block)) : uBlockSize;
    return (u + alignof(Pool::Block) - 1) / alignof(Pool::Block) * alignof(Pool::Block);
  }

  // Bookkeeping of pools and block allocators.
  void removePool(Pool* pPool);
  // Registers a segment unless it is registered already.
  void addPoolSegment(PoolSegment* pPoolSegment);
  // The registered segment with the greatest address below pAddress, or null.
  PoolSegment* locatePoolSegment(const void* pAddress);
  // Deregisters a segment; false when it was not registered.
  bool removePoolSegment(PoolSegment* pPoolSegment);
  void addBlockAllocator(BlockAllocator* pBlockAllocator);
  void removeBlockAllocator(BlockAllocator* pBlockAllocator);

  // Inspection.
  // The pool of uBlockSize (a size from blockSizeFor), or null.
  Pool* locatePool(uint32_t uBlockSize) const;
  unsigned numberOfPools() const { return iv_collOfPools.numberOfElements(); }
  unsigned numberOfPoolSegments() const { return iv_collOfPoolSegments.numberOfElements(); }
  uint32_t numberOfBlockAllocators() const { return iv_collOfBlockAllocators.numberOfElements(); }
  AllocInfo* getThrdAllocInfo() const { return iv_pThrdAllocInfo; }

 private:
  void acquireGlobBlockAllocatorsFromList();
  void releaseGlobBlockAllocatorsFromList();
  void acquireThrdBlockAllocatorsFromList();
  void releaseThrdBlockAllocatorsFromList();
  // Deletes the pools left without block allocators.
  void deleteEmptyPools();

  // Pools by block size; owns nothing, pools delete themselves. Its nodes,
  // like those of the other sets here, come from the heap, never from a pool.
  QelGlobHeapPtrKeySet<PoolCollKeyOps, 32, 8> iv_collOfPools;
  // Every live segment of every pool, by address, and the cursor that every
  // segment lookup, insertion and removal reuses.
  QelGlobHeapPtrSet<PoolSegment*, 128, 32> iv_collOfPoolSegments;
  QelGlobHeapPtrSet<PoolSegment*, 128, 32>::Cursor iv_cursorForPoolSegments;
  // Every block allocator made for this allocator; owns nothing.
  QelListFor<QelMemAlloc, BlockAllocator> iv_collOfBlockAllocators;
  // Request kind: the table and its install function; null for the global kind.
  AllocInfo* iv_pThrdAllocInfo;
  SetThrdAllocInfoFunc iv_funcSetThrdAllocInfo;
  // Head of the descriptor list the allocator was built from.
  BlockAllocator::Descriptor* iv_pBlockAllocatorDescriptorList;
};

inline const uint32_t& QelMemAlloc::Pool::BlockAllocatorCollKeyOps::getKey(const Elem& pBlockAllocator) {
  return pBlockAllocator->getPoolDim();
}

inline int QelMemAlloc::Pool::BlockAllocatorCollKeyOps::compare(const Key& uPoolDim, const Elem& pBlockAllocator) {
  return qelCompareKeys(uPoolDim, pBlockAllocator->getPoolDim());
}

inline QelMemAlloc::Pool::SegmentIndex::Entry* QelMemAlloc::Pool::SegmentIndex::find(uintptr_t uGranule) const {
  const std::size_t uMask = (std::size_t(1) << iv_uCapacityLog) - 1;
  for (std::size_t i = slotOf(uGranule);; i = (i + 1) & uMask) {
    Entry* pEntry = iv_pEntries + i;
    if (pEntry->apSegment[0] == nullptr || pEntry->uGranule == uGranule) return pEntry;
  }
}

inline QelMemAlloc::PoolSegment* QelMemAlloc::Pool::SegmentIndex::locate(const void* ptr) const {
  const uintptr_t uAddress = reinterpret_cast<uintptr_t>(ptr);
  const Entry* pEntry = find(uAddress >> iv_uGranuleLog);
  PoolSegment* pUpper = pEntry->apSegment[1];
  return pUpper != nullptr && uAddress >= reinterpret_cast<uintptr_t>(pUpper) ? pUpper : pEntry->apSegment[0];
}

inline QelMemAlloc::PoolSegment* QelMemAlloc::Pool::segmentOf(const void* ptr) {
  if (reinterpret_cast<uintptr_t>(ptr) - iv_uLastSegment < iv_uLastSegmentBytes)
    return reinterpret_cast<PoolSegment*>(iv_uLastSegment);
  PoolSegment* pSegment = iv_segmentIndex.locate(ptr);
  iv_uLastSegment = reinterpret_cast<uintptr_t>(pSegment);
  iv_uLastSegmentBytes = PoolSegment::arraySize(pSegment->uNumOfBlocks, iv_uBlockSize);
  return pSegment;
}

inline void* QelMemAlloc::Pool::allocBlock() {
  if (iv_pFreeBlock == nullptr) allocPoolSegment();
  Block* pBlock = iv_pFreeBlock;
  iv_pFreeBlock = pBlock->pNext;
  if (iv_pFreeBlock != nullptr) iv_pFreeBlock->pPrev = nullptr;
  ++segmentOf(pBlock)->uNumOfBlocksUsed;
  return pBlock;
}

inline void QelMemAlloc::Pool::freeBlock(void* ptr) {
  PoolSegment* pSegment = segmentOf(ptr);
  // The caller has overwritten the block: the overlay is written anew.
  Block* pBlock = ::new (ptr) Block{iv_pFreeBlock, nullptr};
  if (iv_pFreeBlock != nullptr) iv_pFreeBlock->pPrev = pBlock;
  iv_pFreeBlock = pBlock;
  if (--pSegment->uNumOfBlocksUsed == 0) freePoolSegment(pSegment);
}
