// Node operations of the key sets whose nodes come from the process heap
// (the memory manager's own collections, the storage's regions and obsolete
// images, the p-code instruction maps).
//
// W is the word that carries an element: every pointer collection with the
// same orders shares one class. Nodes are byte arrays of the node size; the
// tree fills them. Exhausted memory surfaces as std::bad_alloc from the
// allocation that needed it. These nodes are never saved, so the class lacks
// the load and update operations (NOPS).
#pragma once

#include <cstddef>

#include "containers/QelBTreeKeySetOps.h"

template <class W, int OuterOrder, int InnerOrder>
class QelGlobHeapKeySetNodeOps : public QelBTreeDefs<W, W, OuterOrder, InnerOrder> {
  typedef QelBTreeDefs<W, W, OuterOrder, InnerOrder> Defs;

 public:
  // Node operations this class does not supply: their record slots are null.
  enum NOPS { loadOuterNode = 0, loadInnerNode = 0, handleOuterNodeUpdate = 0, handleInnerNodeUpdate = 0 };

  // A new leaf of OUTER_NODE_SIZE uninitialised bytes.
  static QelBTree::Node* allocOuterNode(QelBTree*) { return allocBytes(Defs::OUTER_NODE_SIZE); }

  // A new inner node of INNER_NODE_SIZE uninitialised bytes.
  static QelBTree::Node* allocInnerNode(QelBTree*) { return allocBytes(Defs::INNER_NODE_SIZE); }

  // Gives a leaf back; nothing for null.
  static void freeOuterNode(QelBTree::Node* pNode, QelBTree*) { freeBytes(pNode); }

  // Gives an inner node back; nothing for null.
  static void freeInnerNode(QelBTree::Node* pNode, QelBTree*) { freeBytes(pNode); }

 private:
  QelGlobHeapKeySetNodeOps() = delete;

  static QelBTree::Node* allocBytes(std::size_t nBytes) {
    // operator new[] of bytes gives memory aligned for any node field.
    return reinterpret_cast<QelBTree::Node*>(new unsigned char[nBytes]);
  }

  static void freeBytes(QelBTree::Node* pNode) {
    if (pNode != nullptr) delete[] reinterpret_cast<unsigned char*>(pNode);
  }
};
