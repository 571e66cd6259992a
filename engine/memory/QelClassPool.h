// Class pools: a class C that derives publicly from
// QelGlobClassPool<P, C, Count>::Element (global partition P) or
// QelThrdClassPool<P, C, Count>::Element (the request partition) gets its
// operator new and operator delete from the size class (P, sizeof(C), Count),
// so every new of C takes one block of exactly its size from P's pools.
// Classes of equal size and count in one partition share the size class, and
// all classes of one size in a partition share its pool.
//
// A class derived from C that does not declare operators of its own, and so
// has another size, is served by the general heap instead of a block too small
// for it; C's own objects always come from the pool. Blocks are aligned for C
// (see QelMemAlloc); over-aligned classes are refused at compile time.
#pragma once

#include <cstddef>
#include <new>

#include "memory/QelPoolAllocator.h"

// The operators of a pooled class C, served by the size class
// Alloc<P, sizeof(C), Count> (a global or a request pool allocator).
template <template <class, unsigned int, unsigned int> class Alloc, class P, class C, unsigned int Count>
class QelClassPoolElement {
 public:
  // A block of C's size class; the general heap for an object of another size.
  static void* operator new(std::size_t uSize) {
    static_assert(alignof(C) <= alignof(std::max_align_t), "pooled classes are not over-aligned");
    if (uSize != sizeof(C)) return ::operator new(uSize);
    return Alloc<P, sizeof(C), Count>::allocBlock();
  }
  // Gives the block back to where operator new took it from.
  static void operator delete(void* ptr, std::size_t uSize) {
    if (ptr == nullptr) return;
    if (uSize != sizeof(C)) return ::operator delete(ptr);
    Alloc<P, sizeof(C), Count>::freeBlock(ptr);
  }
  // The size class that serves C.
  static constexpr const QelMemAlloc::BlockAllocator::Descriptor* sizeClass() {
    return &Alloc<P, sizeof(C), Count>::cv_descriptor;
  }
};

template <class P, class C, unsigned int Count>
class QelGlobClassPool {
 public:
  class Element : public QelClassPoolElement<QelGlobPoolAllocator, P, C, Count> {
   public:
    Element() = default;
  };

  QelGlobClassPool() = default;
};

// The request family: blocks come from the installed request table.
template <class P, class C, unsigned int Count>
class QelThrdClassPool {
 public:
  class Element : public QelClassPoolElement<QelThrdPoolAllocator, P, C, Count> {
   public:
    Element() = default;
  };
};
