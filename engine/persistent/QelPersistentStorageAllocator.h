// Typed access to the storage's regions of fixed-size blocks.
//
// QelPersistentStorageAllocator<N> registers the block size N once at
// program start and serves blocks of that size from the region that the
// current storage keeps for it. QelPersistentStorageRegion<D>::Element is the
// empty base of every saved record (and section block) type D: new and
// delete of a D take and give back a block of exactly sizeof(D) bytes, and
// handleUpdate marks the block's segment changed before D is rewritten.
//
// Records are plain 32-bit words without a header; the smallest block holds
// the two chain words of a free block, so N is at least 8.
#pragma once

#include <cstddef>
#include <new>

#include "persistent/QelPersistentStorage.h"

template <unsigned N>
class QelPersistentStorageAllocator {
 public:
  static_assert(N >= sizeof(QelPersistent::Storage::Region::Block) && N % 4 == 0,
                "a block holds the two chain words and whole 32-bit words");

  // A block of N bytes, contents not cleared; its segment is marked changed.
  // Throws std::bad_alloc while no storage exists.
  static void* allocBlock() {
    QelPersistent::Storage::Region* pRegion = cv_descriptor.getRegion();
    if (pRegion == nullptr) throw std::bad_alloc();
    return pRegion->allocBlock();
  }
  // Gives a block back; nothing while no storage exists.
  static void freeBlock(void* p) {
    QelPersistent::Storage::Region* pRegion = cv_descriptor.getRegion();
    if (pRegion != nullptr && p != nullptr) pRegion->freeBlock(p);
  }
  // Marks the segment that holds the address p changed.
  static void handleBlockUpdate(const void* p) {
    QelPersistent::Storage::Region* pRegion = cv_descriptor.getRegion();
    if (pRegion != nullptr) pRegion->getStorage()->handleSegmentUpdate(p);
  }
  // The region of block size N in the current storage, or null.
  static QelPersistent::Storage::Region* getRegion() { return cv_descriptor.getRegion(); }

 private:
  static QelPersistent::Storage::Region::Descriptor cv_descriptor;
};

template <unsigned N>
QelPersistent::Storage::Region::Descriptor QelPersistentStorageAllocator<N>::cv_descriptor(
    N, *QelPersistent::Storage::Region::Descriptor::getList());

template <class D>
class QelPersistentStorageRegion {
 public:
  class Element {
   public:
    Element() {}

    // A block of D's size; the size argument is not looked at.
    static void* operator new(size_t) { return QelPersistentStorageAllocator<sizeof(D)>::allocBlock(); }
    // Gives the block back to the same allocator.
    static void operator delete(void* p) { QelPersistentStorageAllocator<sizeof(D)>::freeBlock(p); }
    // Marks the record's segment changed; called before it is rewritten.
    void handleUpdate() { QelPersistentStorageAllocator<sizeof(D)>::handleBlockUpdate(this); }
  };
};

// The engine's registered block sizes: instantiated, and so registered, in
// the allocator's own source.
extern template class QelPersistentStorageAllocator<8>;
extern template class QelPersistentStorageAllocator<12>;
extern template class QelPersistentStorageAllocator<16>;
extern template class QelPersistentStorageAllocator<20>;
extern template class QelPersistentStorageAllocator<24>;
extern template class QelPersistentStorageAllocator<28>;
extern template class QelPersistentStorageAllocator<32>;
extern template class QelPersistentStorageAllocator<36>;
extern template class QelPersistentStorageAllocator<44>;
extern template class QelPersistentStorageAllocator<52>;
extern template class QelPersistentStorageAllocator<64>;
extern template class QelPersistentStorageAllocator<68>;
extern template class QelPersistentStorageAllocator<72>;
extern template class QelPersistentStorageAllocator<80>;
extern template class QelPersistentStorageAllocator<100>;
extern template class QelPersistentStorageAllocator<132>;
extern template class QelPersistentStorageAllocator<196>;
extern template class QelPersistentStorageAllocator<400>;
extern template class QelPersistentStorageAllocator<524>;
