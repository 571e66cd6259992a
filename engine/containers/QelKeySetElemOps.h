// Element operations of the key sets: elements stored by value in node slots.
//
// The tree moves elements only through these functions. An element is copied
// as its bytes, so a pointer element may be carried by the word type of its
// width (QelKeySetWord) and all pointer collections share one class.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

class QelBTree;

// The word that carries a pointer element in a node slot: as wide as a pointer.
using QelKeySetWord = std::uintptr_t;

// The word as wide as T: unsigned int for 32-bit numbers, QelKeySetWord for
// pointers.
template <class T>
using QelKeySetWordOf =
    std::conditional_t<sizeof(T) == sizeof(unsigned int), unsigned int, QelKeySetWord>;

template <class E>
class QelKeySetElemOps {
  static_assert(std::is_trivially_copyable_v<E>, "key-set elements are copied as bytes");

 public:
  // Copies the new element at pSrcElem into the slot at pDstElem.
  static void copyElem(void* pDstElem, const void* pSrcElem, QelBTree*) {
    std::memcpy(pDstElem, pSrcElem, sizeof(E));
  }

  // Moves one element from slot to slot.
  static void moveElem(void* pDstElem, void* pSrcElem, QelBTree*) {
    std::memcpy(pDstElem, pSrcElem, sizeof(E));
  }

  // Moves nCount consecutive elements; the two ranges may overlap.
  static void moveElems(void* pDstElem, void* pSrcElem, int nCount, QelBTree*) {
    std::memmove(pDstElem, pSrcElem, static_cast<std::size_t>(nCount) * sizeof(E));
  }

 private:
  QelKeySetElemOps() = delete;
};
