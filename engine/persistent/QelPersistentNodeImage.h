// Saved images of the persistent storage's B-tree nodes.
//
// The trees keep native elements: a saved part (32-bit words) followed by
// native fields that only the live process uses (object and segment
// pointers). A saved node image holds the saved part of each element only,
// so its size follows the 32-bit layout of the storage whatever the native
// element size: the header of three words, the saved elements and, in an
// inner image, the child references.
//
// The tree writes and reads images with native elements; these helpers turn
// such an image into the saved one and back. Native fields come back zero.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "containers/QelBTree.h"

class QelPersistentNodeImage {
 public:
  // Bytes of the saved image of a node of scope in tree, whose elements save
  // their first nSavedElemSize bytes.
  static int savedSize(const QelBTree& tree, int scope, int nSavedElemSize) {
    const QelBTree::Ops& ops = tree.ops();
    return scope == QelBTree::INNER
               ? QelBTree::innerImageSize(nSavedElemSize, ops.nOrder[QelBTree::INNER])
               : QelBTree::leafImageSize(nSavedElemSize, ops.nOrder[QelBTree::OUTER]);
  }

  // Writes the saved image of pNode (savedSize bytes at pSaved); node
  // references are what remap returns for them.
  static void save(const QelBTree& tree, QelBTree::Node* pNode, int scope, void* pSaved,
                   int nSavedElemSize, QelBTree::RemapNodePtrFunc remap, void* pParam) {
    NativeImage native(static_cast<size_t>(tree.imageSize(scope)));
    tree.remapNode(pNode, scope, native.data(), remap, pParam);
    convert(tree, scope, native.data(), tree.ops().nElemSize, static_cast<unsigned char*>(pSaved),
            nSavedElemSize);
  }

  // Fills pNode from the saved image at pSaved (nSize bytes, at least
  // savedSize); false when the image is short or its count is out of range.
  static bool load(const QelBTree& tree, QelBTree::Node* pNode, int scope, const void* pSaved,
                   size_t nSize, int nSavedElemSize) {
    if (pSaved == nullptr || nSize < static_cast<size_t>(savedSize(tree, scope, nSavedElemSize)))
      return false;
    NativeImage native(static_cast<size_t>(tree.imageSize(scope)));
    std::memset(native.data(), 0, native.size());
    convert(tree, scope, static_cast<const unsigned char*>(pSaved), nSavedElemSize, native.data(),
            tree.ops().nElemSize);
    return tree.loadNodeImage(pNode, scope, native.data(), native.size());
  }

 private:
  // The saved part of the storage's map elements: two 32-bit words.
  static constexpr int kWordPair = 8;

  // A node image with native elements: on the stack up to the largest of the
  // storage's maps, on the heap beyond.
  class NativeImage {
   public:
    explicit NativeImage(size_t nSize) : iv_nSize(nSize) {
      if (nSize > sizeof iv_local) iv_heap.resize(nSize);
    }
    unsigned char* data() { return iv_nSize > sizeof iv_local ? iv_heap.data() : iv_local; }
    size_t size() const { return iv_nSize; }

   private:
    size_t iv_nSize;
    unsigned char iv_local[2560];
    std::vector<unsigned char> iv_heap;
  };

  // Copies header, elements (the common leading bytes of each) and child
  // references between two images that differ in element size. Element and
  // link slots are copied for the whole order, so a damaged count in the
  // source reads nothing beyond it.
  static void convert(const QelBTree& tree, int scope, const unsigned char* pSrc, int nSrcElem,
                      unsigned char* pDst, int nDstElem) {
    const QelBTree::Ops& ops = tree.ops();
    const int nOrder = ops.nOrder[scope];
    const int nCommon = nSrcElem < nDstElem ? nSrcElem : nDstElem;
    std::memcpy(pDst, pSrc, QelBTree::kImageHeaderSize);
    unsigned char* d = pDst + QelBTree::kImageHeaderSize;
    const unsigned char* s = pSrc + QelBTree::kImageHeaderSize;
    // Bytes of a destination slot beyond the common ones are zero.
    if (nCommon < nDstElem) std::memset(d, 0, static_cast<size_t>(nOrder) * nDstElem);
    if (nCommon == kWordPair) {
      for (int i = 0; i < nOrder; ++i) std::memcpy(d + i * nDstElem, s + i * nSrcElem, kWordPair);
    } else {
      for (int i = 0; i < nOrder; ++i)
        std::memcpy(d + i * nDstElem, s + i * nSrcElem, static_cast<size_t>(nCommon));
    }
    if (scope == QelBTree::INNER) {
      const int nInner = ops.nOrder[QelBTree::INNER];
      std::memcpy(pDst + QelBTree::imageLinkOffset(nDstElem, nInner),
                  pSrc + QelBTree::imageLinkOffset(nSrcElem, nInner),
                  static_cast<size_t>(nInner + 1) * sizeof(QelBTree::NodeRef));
    }
  }
};
