// Size classes: QelGlobPoolAllocator<P, BlockSize, Count> serves blocks of
// BlockSize bytes from global partition P; QelThrdPoolAllocator does the same
// for the request partition. Count is the number of blocks the class adds to
// its pool's dimension (the blocks of every new segment).
//
// A size class has no state beyond its static descriptor, which registers
// (Count, BlockSize) in P's list during static initialisation and is filled
// when P's allocator is built. Allocation is a record read and a free-list
// pop: the global kind reads the descriptor's own record, the request kind
// row getIndex() of the table P::getThrdAllocInfo() returns. A class may be
// used only while its partition's allocator exists (the request kind: while a
// table is installed); outside that its record is empty.
#pragma once

#include "memory/QelMemAlloc.h"
#include "memory/QelMemAllocDescriptor.h"

template <class P, unsigned int BlockSize, unsigned int Count>
class QelGlobPoolAllocator {
  static_assert(Count >= 1, "a size class adds at least one block to its pool");
  static_assert(BlockSize >= 1, "a size class serves blocks of at least one byte");

 public:
  // The size class's registration in P's list.
  class Descriptor : public QelMemAlloc::BlockAllocator::GlobDescriptor {
   public:
    Descriptor()
        : GlobDescriptor(Count, BlockSize, QelGlobMemAllocDescriptor<P>::getInstance().getBlockAllocatorDescriptorList()) {}
  };

  // One block of BlockSize bytes (at least); std::bad_alloc when a segment
  // cannot be made.
  static void* allocBlock() { return cv_descriptor->pPool->allocBlock(); }
  // Gives a block of this size class back.
  static void freeBlock(void* ptr) { cv_descriptor->pPool->freeBlock(ptr); }

  static Descriptor cv_descriptor;

 private:
  QelGlobPoolAllocator() = delete;
};

template <class P, unsigned int BlockSize, unsigned int Count>
typename QelGlobPoolAllocator<P, BlockSize, Count>::Descriptor QelGlobPoolAllocator<P, BlockSize, Count>::cv_descriptor;

template <class P, unsigned int BlockSize, unsigned int Count>
class QelThrdPoolAllocator {
  static_assert(Count >= 1, "a size class adds at least one block to its pool");
  static_assert(BlockSize >= 1, "a size class serves blocks of at least one byte");

 public:
  // The size class's registration in the request partition's list.
  class Descriptor : public QelMemAlloc::BlockAllocator::ThrdDescriptor {
   public:
    Descriptor()
        : ThrdDescriptor(Count, BlockSize, QelThrdMemAllocDescriptor<P>::getInstance().getBlockAllocatorDescriptorList()) {}

    // The size class's record in the installed table.
    const QelMemAlloc::AllocInfo* operator->() const { return P::getThrdAllocInfo() + getIndex(); }
  };

  // One block of BlockSize bytes (at least) from the installed table's pool.
  static void* allocBlock() { return cv_descriptor->pPool->allocBlock(); }
  // Gives a block of this size class back.
  static void freeBlock(void* ptr) { cv_descriptor->pPool->freeBlock(ptr); }

  static Descriptor cv_descriptor;

 private:
  QelThrdPoolAllocator() = delete;
};

template <class P, unsigned int BlockSize, unsigned int Count>
typename QelThrdPoolAllocator<P, BlockSize, Count>::Descriptor QelThrdPoolAllocator<P, BlockSize, Count>::cv_descriptor;
