// Node operations of the key sets whose B-tree nodes come from the block pools
// of a memory partition, so that a collection's nodes live with its holder.
//
// QelGlobPoolKeySetNodeOps<W, P, OuterDim, InnerDim, OuterOrder, InnerOrder>
// takes leaves from the size class (P, OUTER_NODE_SIZE, OuterDim) and inner
// nodes from (P, INNER_NODE_SIZE, InnerDim) of global partition P;
// QelThrdPoolKeySetNodeOps does the same with the request partition's size
// classes. W is the word that carries an element, so all collections of one
// partition, orders and counts share one class and two size classes. The node
// sizes are those of the tree's native layout. These nodes are never saved:
// the load and update operations are absent (NOPS). A node goes back to the
// size class it came from as long as the tree frees leaves and inner nodes
// through their own slots; a set must be emptied or destroyed while its
// partition exists.
#pragma once

#include "containers/QelBTree.h"
#include "containers/QelBTreeKeySetOps.h"
#include "memory/QelPoolAllocator.h"

// The node operations over the two size classes Alloc<P, node size, dim>.
template <template <class, unsigned int, unsigned int> class Alloc, class W, class P, unsigned int OuterDim,
          unsigned int InnerDim, int OuterOrder, int InnerOrder>
class QelPoolKeySetNodeOps : public QelBTreeDefs<W, W, OuterOrder, InnerOrder> {
  typedef QelBTreeDefs<W, W, OuterOrder, InnerOrder> Defs;

 public:
  // The two size classes the nodes come from.
  typedef Alloc<P, Defs::OUTER_NODE_SIZE, OuterDim> OuterAllocator;
  typedef Alloc<P, Defs::INNER_NODE_SIZE, InnerDim> InnerAllocator;
  // Another size class of the same partition and kind.
  template <unsigned int BlockSize, unsigned int Dim>
  using SizeClass = Alloc<P, BlockSize, Dim>;

  // Node operations this class does not supply: their record slots are null.
  enum NOPS { loadOuterNode = 0, loadInnerNode = 0, handleOuterNodeUpdate = 0, handleInnerNodeUpdate = 0 };

  // A leaf block of the outer size class.
  static QelBTree::Node* allocOuterNode(QelBTree*) {
    return static_cast<QelBTree::Node*>(OuterAllocator::allocBlock());
  }
  // An inner-node block of the inner size class.
  static QelBTree::Node* allocInnerNode(QelBTree*) {
    return static_cast<QelBTree::Node*>(InnerAllocator::allocBlock());
  }
  // Give a node back to its size class; nothing for null.
  static void freeOuterNode(QelBTree::Node* pNode, QelBTree*) {
    if (pNode != nullptr) OuterAllocator::freeBlock(pNode);
  }
  static void freeInnerNode(QelBTree::Node* pNode, QelBTree*) {
    if (pNode != nullptr) InnerAllocator::freeBlock(pNode);
  }

 private:
  QelPoolKeySetNodeOps() = delete;
};

template <class W, class P, unsigned int OuterDim, unsigned int InnerDim, int OuterOrder, int InnerOrder>
using QelGlobPoolKeySetNodeOps =
    QelPoolKeySetNodeOps<QelGlobPoolAllocator, W, P, OuterDim, InnerDim, OuterOrder, InnerOrder>;

template <class W, class P, unsigned int OuterDim, unsigned int InnerDim, int OuterOrder, int InnerOrder>
using QelThrdPoolKeySetNodeOps =
    QelPoolKeySetNodeOps<QelThrdPoolAllocator, W, P, OuterDim, InnerDim, OuterOrder, InnerOrder>;

// NodeOps whose trees start on a seed leaf from the inner-node size class,
// for sets that mostly hold fewer elements than an inner node has room for
// while their leaves are much larger: the seed holds as many slots as an
// inner-node block fits, and the first leaf of the full order is taken when
// it is full. The size classes are NodeOps's own.
template <class NodeOps>
class QelSeededKeySetNodeOps : public NodeOps {
 public:
  enum SeedOrder : int {
    SEED_ORDER = (static_cast<int>(NodeOps::INNER_NODE_SIZE) - QelBTree::kElemOffset) / static_cast<int>(NodeOps::ELEM_SIZE)
  };
  static_assert(SEED_ORDER >= 1 && SEED_ORDER < static_cast<int>(NodeOps::OUTER_ORDER),
                "a seed leaf is smaller than a leaf and holds an element");

  static QelBTree::Node* allocSeedNode(QelBTree* pTree) { return NodeOps::allocInnerNode(pTree); }
  static void freeSeedNode(QelBTree::Node* pNode, QelBTree* pTree) { NodeOps::freeInnerNode(pNode, pTree); }

 private:
  QelSeededKeySetNodeOps() = delete;
};

// NodeOps whose trees start on a seed leaf of SeedOrder slots from the size
// class of the seed's block size and SeedDim blocks, for sets that mostly
// hold one or two elements while even an inner-node block is several times
// larger: the first leaf of the full order is taken when the seed is full.
template <class NodeOps, int SeedOrder, unsigned int SeedDim>
class QelSmallSeededKeySetNodeOps : public NodeOps {
 public:
  enum SeedOrderValue : int { SEED_ORDER = SeedOrder };
  static_assert(SEED_ORDER >= 1 && SEED_ORDER < static_cast<int>(NodeOps::OUTER_ORDER),
                "a seed leaf is smaller than a leaf and holds an element");
  typedef typename NodeOps::template SizeClass<QelBTree::leafNodeSize(NodeOps::ELEM_SIZE, SeedOrder), SeedDim>
      SeedAllocator;

  static QelBTree::Node* allocSeedNode(QelBTree*) { return static_cast<QelBTree::Node*>(SeedAllocator::allocBlock()); }
  static void freeSeedNode(QelBTree::Node* pNode, QelBTree*) {
    if (pNode != nullptr) SeedAllocator::freeBlock(pNode);
  }

 private:
  QelSmallSeededKeySetNodeOps() = delete;
};
