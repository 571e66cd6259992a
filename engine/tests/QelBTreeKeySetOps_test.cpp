// The constant operations records of the key sets, the element operations and
// the heap node storage.
#include "QelBTreeKeySetOps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "QelBTreeKeySet.h"
#include "QelGlobHeapKeySetNodeOps.h"
#include "QelKeySet.h"
#include "QelKeySetElemOps.h"
#include "QelPtrSet.h"
#include "QelSetKeyOps.h"
#include "support/btree_check.h"

namespace {

using Word = unsigned int;
using HeapOps = QelGlobHeapKeySetNodeOps<Word, 128, 32>;
using PtrSetRecord = QelBTreeKeySetOps<QelSetKeyOps<Word>, QelKeySetElemOps<Word>, HeapOps>;

// The record is compile-time data.
static_assert(PtrSetRecord::cv_ops.nElemSize == sizeof(Word));
// These comparisons compile only while the record is a constant expression, so a record filled at
// run time would break the build here.
static_assert(PtrSetRecord::cv_ops.funcFreeNode[QelBTree::OUTER] == &HeapOps::freeOuterNode);
static_assert(PtrSetRecord::cv_ops.funcLoadNode[QelBTree::OUTER] == nullptr);

TEST(KeySetRecord, NodeSizesFollowFromHeaderElementsAndLinks) {
  using D = QelBTreeDefs<Word, Word, 4, 4>;
  EXPECT_EQ(D::OUTER_ORDER, 4);
  EXPECT_EQ(D::INNER_ORDER, 4);
  EXPECT_EQ(D::KEY_SIZE, static_cast<int>(sizeof(Word)));
  // A leaf is the header followed by its elements, with no room for links.
  EXPECT_EQ(D::OUTER_NODE_SIZE, static_cast<int>(QelBTree::ELEM_OFFSET + 4 * sizeof(Word)));
  // An inner node has one more link than elements: order 4 gives 5 child pointers.
  EXPECT_EQ(D::INNER_NODE_SIZE, static_cast<int>(D::LINK_OFFSET + 5 * sizeof(QelBTree::Node*)));
  // Only a lower bound, because padding may follow the elements to bring the links to pointer
  // alignment, which the next check requires.
  EXPECT_GE(D::LINK_OFFSET, static_cast<int>(QelBTree::ELEM_OFFSET + 4 * sizeof(Word)));
  EXPECT_EQ(D::LINK_OFFSET % alignof(QelBTree::Node*), 0u);
  // An 8-byte element (a two-word map entry or a pointer) with the orders of the object map.
  using M = QelBTreeDefs<void*, std::uint64_t, 64, 32>;
  // With 8-byte elements the sizes are exact: 64 * 8 = 512 bytes after the header in a leaf, and
  // 32 * 8 = 256 bytes before the 33 links of an inner node.
  EXPECT_EQ(M::OUTER_NODE_SIZE, static_cast<int>(QelBTree::ELEM_OFFSET + 64 * 8));
  EXPECT_EQ(M::LINK_OFFSET, static_cast<int>(QelBTree::ELEM_OFFSET + 32 * 8));
  EXPECT_EQ(M::INNER_NODE_SIZE, static_cast<int>(M::LINK_OFFSET + 33 * sizeof(QelBTree::Node*)));
}

TEST(KeySetRecord, HeapPointerSetRecord) {
  QelBTree::Ops const& ops = PtrSetRecord::cv_ops;
  using D = QelBTreeDefs<Word, Word, 128, 32>;
  EXPECT_EQ(ops.nElemSize, static_cast<int>(sizeof(Word)));
  EXPECT_EQ(ops.nOrder[QelBTree::INNER], 32);
  EXPECT_EQ(ops.nOrder[QelBTree::OUTER], 128);
  EXPECT_EQ(ops.nLinkOffset, D::LINK_OFFSET);
  EXPECT_EQ(ops.nNodeSize[QelBTree::INNER], D::INNER_NODE_SIZE);
  EXPECT_EQ(ops.nNodeSize[QelBTree::OUTER], D::OUTER_NODE_SIZE);
  EXPECT_EQ(ops.funcFindPos, &QelBTreeFindPos<QelSetKeyOps<Word> >::findPos);
  EXPECT_EQ(ops.funcCopyElem, &QelKeySetElemOps<Word>::copyElem);
  EXPECT_EQ(ops.funcMoveElem, &QelKeySetElemOps<Word>::moveElem);
  EXPECT_EQ(ops.funcMoveElems, &QelKeySetElemOps<Word>::moveElems);
  EXPECT_EQ(ops.funcAllocNode[QelBTree::INNER], &HeapOps::allocInnerNode);
  EXPECT_EQ(ops.funcAllocNode[QelBTree::OUTER], &HeapOps::allocOuterNode);
  EXPECT_EQ(ops.funcFreeNode[QelBTree::INNER], &HeapOps::freeInnerNode);
  EXPECT_EQ(ops.funcFreeNode[QelBTree::OUTER], &HeapOps::freeOuterNode);
  // Heap nodes are used where they were allocated, so the record has neither a load step nor an
  // update hook for them.
  for (int scope : {QelBTree::INNER, QelBTree::OUTER}) {
    EXPECT_EQ(ops.funcLoadNode[scope], nullptr);
    EXPECT_EQ(ops.funcHandleNodeUpdate[scope], nullptr);
  }
  // The heap pointer set of numbers uses exactly this record.
  QelGlobHeapPtrSet<unsigned int, 128, 32> set;
  // Compares addresses, not contents: the set must refer to the one static record of its type
  // combination instead of holding a copy.
  EXPECT_EQ(&set.iv_ops, &ops);
}

// Node operations of a saved map as it is built (no load operations) and as
// it is loaded (load only), to show how missing operations come out null.
struct Entry {
  std::uint32_t key;
  std::uint32_t value;
};
// Orders entries by key alone. The value takes no part in the search, so the tests can use it to
// see whether an entry moved as a whole.
struct EntryKeyOps {
  typedef std::uint32_t Key;
  typedef Entry Elem;
  static Key const& getKey(Elem const& e) { return e.key; }
  static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e.key); }
};
// Can allocate nodes and count updates but neither loads nor frees. The names of the operations it
// lacks are declared as enumerators of value 0 instead of functions, and the record must turn
// these into null pointers.
struct BuiltNodeOps : QelBTreeDefs<std::uint32_t, Entry, 8, 4> {
  enum NOPS { loadOuterNode = 0, loadInnerNode = 0, freeOuterNode = 0, freeInnerNode = 0 };
  static inline std::vector<QelBTree::Node*> s_nodes;  // owned here, released by the loaded map
  static inline int s_nUpdates = 0;
  // Nodes are raw arrays of unsigned char, and LoadedNodeOps deletes them as such; the two forms
  // have to stay matched.
  static QelBTree::Node* take(int n) {
    s_nodes.push_back(reinterpret_cast<QelBTree::Node*>(new unsigned char[n]));
    return s_nodes.back();
  }
  static QelBTree::Node* allocOuterNode(QelBTree*) { return take(OUTER_NODE_SIZE); }
  static QelBTree::Node* allocInnerNode(QelBTree*) { return take(INNER_NODE_SIZE); }
  static void handleOuterNodeUpdate(QelBTree::Node*, QelBTree*) { ++s_nUpdates; }
  static void handleInnerNodeUpdate(QelBTree::Node*, QelBTree*) { ++s_nUpdates; }
};
// The counterpart of BuiltNodeOps: it loads and frees, and declares no allocation or update
// operation, for which the record must also hold null.
struct LoadedNodeOps : QelBTreeDefs<std::uint32_t, Entry, 8, 4> {
  // Built and loaded map live in the same process, so a saved node address is still the real one
  // and needs no translation.
  static QelBTree::Node* loadOuterNode(QelBTree::Node* p, QelBTree*) { return p; }
  static QelBTree::Node* loadInnerNode(QelBTree::Node* p, QelBTree*) { return p; }
  static void freeOuterNode(QelBTree::Node* p, QelBTree*) { delete[] reinterpret_cast<unsigned char*>(p); }
  static void freeInnerNode(QelBTree::Node* p, QelBTree*) { delete[] reinterpret_cast<unsigned char*>(p); }
};

TEST(KeySetRecord, MissingNodeOperationsAreNull) {
  using Built = QelBTreeKeySetOps<EntryKeyOps, QelKeySetElemOps<Entry>, BuiltNodeOps>;
  using Loaded = QelBTreeKeySetOps<EntryKeyOps, QelKeySetElemOps<Entry>, LoadedNodeOps>;
  for (int scope : {QelBTree::INNER, QelBTree::OUTER}) {
    EXPECT_NE(Built::cv_ops.funcAllocNode[scope], nullptr);
    EXPECT_EQ(Built::cv_ops.funcFreeNode[scope], nullptr);
    EXPECT_EQ(Built::cv_ops.funcLoadNode[scope], nullptr);
    EXPECT_NE(Built::cv_ops.funcHandleNodeUpdate[scope], nullptr);
    EXPECT_EQ(Loaded::cv_ops.funcAllocNode[scope], nullptr);
    EXPECT_NE(Loaded::cv_ops.funcFreeNode[scope], nullptr);
    EXPECT_NE(Loaded::cv_ops.funcLoadNode[scope], nullptr);
    EXPECT_EQ(Loaded::cv_ops.funcHandleNodeUpdate[scope], nullptr);
  }
  EXPECT_EQ(Built::cv_ops.nElemSize, static_cast<int>(sizeof(Entry)));
}

TEST(KeySetRecord, KeySetOfValuesRestoredFromItsDescriptor) {
  // The hooks work on static members, which outlive any one map, so the test starts them from a
  // known state.
  BuiltNodeOps::s_nodes.clear();
  BuiltNodeOps::s_nUpdates = 0;
  QelBTree::Descriptor desc;
  {
    QelKeySet<EntryKeyOps, BuiltNodeOps> built;
    // 37 and 211 have no common factor and k stays below 211, so the 200 keys are distinct and
    // arrive out of order: k = 5 gives 185, k = 6 gives 222 % 211 = 11. That is far more than one
    // node of 8 holds, so the map has to split nodes.
    for (std::uint32_t k = 0; k < 200; ++k) built.add(Entry{(k * 37) % 211, k}, false);
    EXPECT_GT(BuiltNodeOps::s_nUpdates, 0);
    ASSERT_TRUE(qelCheckBTree(built));
    // Has to happen while the map still exists; the descriptor is all that the loaded map gets to
    // find the nodes.
    built.setupDescriptor(&desc, nullptr);
  }  // the built map frees nothing: its nodes now belong to the saved image
  QelKeySet<EntryKeyOps, LoadedNodeOps> loaded(&desc);
  ASSERT_TRUE(qelCheckBTree(loaded));
  EXPECT_EQ(loaded.numberOfElements(), 200u);
  QelKeySet<EntryKeyOps, LoadedNodeOps>::Cursor c(loaded);
  std::uint32_t prev = 0;
  int n = 0;
  for (bool f = c.setToFirst(); f; f = c.setToNext(), ++n) {
    if (n > 0) {
      // Strictly rising keys show both the order and the absence of duplicates. The first element
      // has no predecessor to compare with.
      EXPECT_LT(prev, c.element().key);
    }
    prev = c.element().key;
    // The value is the k the key was computed from, so computing the key again shows that both
    // halves of the entry stayed together.
    EXPECT_EQ((c.element().value * 37) % 211, c.element().key);
  }
  EXPECT_EQ(n, 200);
  // k = 1 gives the key 37, so that entry must carry the value 1.
  ASSERT_TRUE(loaded.locateElementWithKey(37u, c));
  EXPECT_EQ(c.element().value, 1u);
}

TEST(KeySetElemOps, MoveElemsOverOverlappingRanges) {
  std::vector<Word> v(10);
  std::iota(v.begin(), v.end(), 100u);
  // Target and source share seven elements, so the move must act like memmove: a plain ascending
  // copy would spread 100 over the whole range. Element 9 lies outside and keeps 109.
  QelKeySetElemOps<Word>::moveElems(&v[1], &v[0], 8, nullptr);  // open a slot at 0
  EXPECT_EQ(v, (std::vector<Word>{100, 100, 101, 102, 103, 104, 105, 106, 107, 109}));
  // The opposite overlap, where a descending copy would spread 109. The last slot is not written,
  // so 109 is left there twice.
  QelKeySetElemOps<Word>::moveElems(&v[0], &v[1], 9, nullptr);  // close it again
  EXPECT_EQ(v, (std::vector<Word>{100, 101, 102, 103, 104, 105, 106, 107, 109, 109}));
  Entry a{1, 2}, b{0, 0};
  QelKeySetElemOps<Entry>::copyElem(&b, &a, nullptr);
  EXPECT_EQ(b.key, 1u);
  EXPECT_EQ(b.value, 2u);
}

TEST(KeySetHeapNodes, FreeOfNullDoesNothingAndNodesAreAligned) {
  HeapOps::freeOuterNode(nullptr, nullptr);
  HeapOps::freeInnerNode(nullptr, nullptr);
  QelBTree::Node* p = HeapOps::allocInnerNode(nullptr);
  // Inner nodes store child pointers, so the storage itself must have pointer alignment for
  // LINK_OFFSET to be aligned too.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(QelBTree::Node*), 0u);
  HeapOps::freeInnerNode(p, nullptr);
}

}  // namespace
