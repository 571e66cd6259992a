// The constant operations records of the key sets, the element operations and
// the heap node storage.
#include "containers/QelBTreeKeySetOps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

#include "containers/QelBTreeKeySet.h"
#include "containers/QelGlobHeapKeySetNodeOps.h"
#include "containers/QelKeySet.h"
#include "containers/QelKeySetElemOps.h"
#include "containers/QelPtrSet.h"
#include "containers/QelSetKeyOps.h"
#include "support/btree_check.h"

namespace {

using Word = unsigned int;
using HeapOps = QelGlobHeapKeySetNodeOps<Word, 128, 32>;
using PtrSetRecord = QelBTreeKeySetOps<QelSetKeyOps<Word>, QelKeySetElemOps<Word>, HeapOps>;

// The record is compile-time data.
static_assert(PtrSetRecord::cv_ops.nElemSize == sizeof(Word));
static_assert(PtrSetRecord::cv_ops.funcFreeNode[QelBTree::OUTER] == &HeapOps::freeOuterNode);
static_assert(PtrSetRecord::cv_ops.funcLoadNode[QelBTree::OUTER] == nullptr);

// A typed set and its cursor are exactly the tree and its cursor.
static_assert(sizeof(QelGlobHeapPtrSet<unsigned int, 128, 32>) == sizeof(QelBTree));
// Equal sizes show that the typed layer adds no data of its own to the tree or the cursor.
static_assert(sizeof(QelGlobHeapPtrSet<void*, 8, 4>::Cursor) == sizeof(QelBTree::Cursor));
static_assert(sizeof(QelKeySetWordOf<void*>) == sizeof(void*));
static_assert(sizeof(QelKeySetWordOf<unsigned int>) == sizeof(unsigned int));

// An inner node with room for n elements needs n + 1 links, hence 5 links for order 4 and 33 for
// order 32. The links start at an offset aligned for pointers, so padding may follow the elements;
// that is why the first offset check is "at least", while the 8-byte elements further down are
// expected to leave no gap.
TEST(KeySetRecord, NodeSizesFollowFromHeaderElementsAndLinks) {
  using D = QelBTreeDefs<Word, Word, 4, 4>;
  EXPECT_EQ(D::OUTER_ORDER, 4);
  EXPECT_EQ(D::INNER_ORDER, 4);
  EXPECT_EQ(D::KEY_SIZE, static_cast<int>(sizeof(Word)));
  EXPECT_EQ(D::OUTER_NODE_SIZE, static_cast<int>(QelBTree::kElemOffset + 4 * sizeof(Word)));
  EXPECT_EQ(D::INNER_NODE_SIZE, static_cast<int>(D::LINK_OFFSET + 5 * sizeof(QelBTree::Node*)));
  EXPECT_GE(D::LINK_OFFSET, static_cast<int>(QelBTree::kElemOffset + 4 * sizeof(Word)));
  EXPECT_EQ(D::LINK_OFFSET % alignof(QelBTree::Node*), 0u);
  // An 8-byte element (a two-word map entry or a pointer) with the orders of the object map.
  using M = QelBTreeDefs<void*, std::uint64_t, 64, 32>;
  EXPECT_EQ(M::OUTER_NODE_SIZE, static_cast<int>(QelBTree::kElemOffset + 64 * 8));
  EXPECT_EQ(M::LINK_OFFSET, static_cast<int>(QelBTree::kElemOffset + 32 * 8));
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
  for (int scope : {QelBTree::INNER, QelBTree::OUTER}) {
    EXPECT_EQ(ops.funcLoadNode[scope], nullptr);
    EXPECT_EQ(ops.funcHandleNodeUpdate[scope], nullptr);
  }
  // The heap pointer set of numbers uses exactly this record.
  QelGlobHeapPtrSet<unsigned int, 128, 32> set;
  // Compares addresses, not contents: a set that carried its own equal copy of the record would
  // fail here.
  EXPECT_EQ(&set.ops(), &ops);
}

// Node operations of a saved map as it is built (no load operations) and as
// it is loaded (load and free only), to show how missing operations come out
// null; the loaded map reads its nodes from images saved in ImageStore.
struct Entry {
  std::uint32_t key;
  std::uint32_t value;
};
// Only the key takes part in lookups and ordering, so two entries with equal keys and different
// values count as the same element.
struct EntryKeyOps {
  typedef std::uint32_t Key;
  typedef Entry Elem;
  static Key const& getKey(Elem const& e) { return e.key; }
  static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e.key); }
};
using EntryDefs = QelBTreeDefs<std::uint32_t, Entry, 8, 4>;

// The bytes are uninitialized. They come from an array new of unsigned char, so they must be
// released with the matching delete[], as freeHeapNode does.
QelBTree::Node* heapNode(int nBytes) { return reinterpret_cast<QelBTree::Node*>(new unsigned char[nBytes]); }
void freeHeapNode(QelBTree::Node* p, QelBTree*) { delete[] reinterpret_cast<unsigned char*>(p); }

struct BuiltNodeOps : EntryDefs {
  // Enumerators of value 0 take the names the record looks up for the load functions, and the
  // record's entries for them come out null.
  enum NOPS { loadOuterNode = 0, loadInnerNode = 0 };
  // Shared by every tree using these operations, so a test has to reset it before counting.
  static inline int s_nUpdates = 0;
  static QelBTree::Node* allocOuterNode(QelBTree*) { return heapNode(OUTER_NODE_SIZE); }
  static QelBTree::Node* allocInnerNode(QelBTree*) { return heapNode(INNER_NODE_SIZE); }
  static void freeOuterNode(QelBTree::Node* p, QelBTree* t) { freeHeapNode(p, t); }
  static void freeInnerNode(QelBTree::Node* p, QelBTree* t) { freeHeapNode(p, t); }
  static void handleOuterNodeUpdate(QelBTree::Node*, QelBTree*) { ++s_nUpdates; }
  static void handleInnerNodeUpdate(QelBTree::Node*, QelBTree*) { ++s_nUpdates; }
};

// Keeps saved nodes as byte images under small numbers that replace node addresses. Saving and
// loading meet only through these two maps, so the images stay usable after the tree they came
// from is gone.
struct ImageStore {
  static inline std::map<QelBTree::Node*, QelBTree::NodeRef> s_refs;
  static inline std::map<QelBTree::NodeRef, std::vector<unsigned char> > s_images;
  static QelBTree::NodeRef remap(QelBTree::Node* p, void*) {
    // The new number is computed before the insertion, so the first node gets 1, the second 2, and
    // 0 is never handed out. A node met again keeps its number, so a link to it and its own image
    // agree whichever is handled first.
    return s_refs.try_emplace(p, static_cast<QelBTree::NodeRef>(s_refs.size() + 1)).first->second;
  }
  // Visitor for allNodesDo. It writes an image of the node with remap supplying the references,
  // then files it under the node's own reference, which is the key load searches for.
  static int save(QelBTree::Node* p, int scope, void*, QelBTree* pTree) {
    std::vector<unsigned char> image(static_cast<std::size_t>(pTree->imageSize(scope)));
    pTree->remapNode(p, scope, image.data(), &remap, nullptr);
    s_images[remap(p, nullptr)] = image;
    return 1;
  }
  // Returns a new heap node that the caller takes over, or null when the reference is unknown or
  // the image is refused; in the latter case the buffer is released here, since no one else knows
  // of it.
  static QelBTree::Node* load(QelBTree::NodeRef ref, int scope, int nBytes, QelBTree* pTree) {
    auto it = s_images.find(ref);
    if (it == s_images.end()) return nullptr;
    QelBTree::Node* p = heapNode(nBytes);
    if (!pTree->loadNodeImage(p, scope, it->second.data(), it->second.size())) {
      freeHeapNode(p, pTree);
      return nullptr;
    }
    return p;
  }
};

// Without allocation functions a tree on these operations has no way to obtain a new node except
// by loading one, so the test below only reads and removes.
struct LoadedNodeOps : EntryDefs {
  enum NOPS { allocOuterNode = 0, allocInnerNode = 0, handleOuterNodeUpdate = 0, handleInnerNodeUpdate = 0 };
  static QelBTree::Node* loadOuterNode(QelBTree::NodeRef ref, QelBTree* t) {
    return ImageStore::load(ref, QelBTree::OUTER, OUTER_NODE_SIZE, t);
  }
  static QelBTree::Node* loadInnerNode(QelBTree::NodeRef ref, QelBTree* t) {
    return ImageStore::load(ref, QelBTree::INNER, INNER_NODE_SIZE, t);
  }
  static void freeOuterNode(QelBTree::Node* p, QelBTree* t) { freeHeapNode(p, t); }
  static void freeInnerNode(QelBTree::Node* p, QelBTree* t) { freeHeapNode(p, t); }
};

TEST(KeySetRecord, MissingNodeOperationsAreNull) {
  using Built = QelBTreeKeySetOps<EntryKeyOps, QelKeySetElemOps<Entry>, BuiltNodeOps>;
  using Loaded = QelBTreeKeySetOps<EntryKeyOps, QelKeySetElemOps<Entry>, LoadedNodeOps>;
  for (int scope : {QelBTree::INNER, QelBTree::OUTER}) {
    EXPECT_NE(Built::cv_ops.funcAllocNode[scope], nullptr);
    EXPECT_NE(Built::cv_ops.funcFreeNode[scope], nullptr);
    EXPECT_EQ(Built::cv_ops.funcLoadNode[scope], nullptr);
    EXPECT_NE(Built::cv_ops.funcHandleNodeUpdate[scope], nullptr);
    EXPECT_EQ(Loaded::cv_ops.funcAllocNode[scope], nullptr);
    EXPECT_NE(Loaded::cv_ops.funcFreeNode[scope], nullptr);
    EXPECT_NE(Loaded::cv_ops.funcLoadNode[scope], nullptr);
    EXPECT_EQ(Loaded::cv_ops.funcHandleNodeUpdate[scope], nullptr);
  }
  EXPECT_EQ(Built::cv_ops.nElemSize, static_cast<int>(sizeof(Entry)));
  EXPECT_EQ(Built::cv_ops.funcCopyElem, &QelKeySetElemOps<Entry>::copyElem);
}

TEST(KeySetRecord, KeySetOfValuesRestoredFromItsDescriptor) {
  // References are keyed by node address, and the heap may reuse an address, so entries left from
  // an earlier tree could give a new node an old number.
  ImageStore::s_refs.clear();
  ImageStore::s_images.clear();
  BuiltNodeOps::s_nUpdates = 0;
  QelBTree::Descriptor desc;
  {
    QelKeySet<EntryKeyOps, BuiltNodeOps> built;
    // 211 is prime and k stays below it, so the 200 keys are distinct but arrive out of order: k =
    // 6 gives 222 % 211 = 11. Storing k as the value lets the loaded map be checked by recomputing
    // each key.
    for (std::uint32_t k = 0; k < 200; ++k) built.add(Entry{(k * 37) % 211, k}, false);
    EXPECT_GT(BuiltNodeOps::s_nUpdates, 0);
    ASSERT_TRUE(qelCheckBTree(built));
    // Makes sure the tree has inner nodes, so that links between nodes are saved and restored too.
    ASSERT_GT(built.numberOfNodes(QelBTree::INNER), 0u);
    ASSERT_TRUE(built.allNodesDo(&ImageStore::save, nullptr));
    // Must use the same remap as the saved images, so that the descriptor's references lead to
    // them. The built map is destroyed right after this, leaving only the descriptor and the
    // images to load from.
    built.setupDescriptor(&desc, &ImageStore::remap);
  }
  QelKeySet<EntryKeyOps, LoadedNodeOps> loaded(&desc);
  ASSERT_FALSE(loaded.restoreFailed());
  ASSERT_TRUE(qelCheckBTree(loaded));
  EXPECT_EQ(loaded.numberOfElements(), 200u);
  QelKeySet<EntryKeyOps, LoadedNodeOps>::Cursor c(loaded);
  int n = 0;
  for (bool f = c.setToFirst(); f; f = c.setToNext(), ++n) {
    EXPECT_EQ((c.element().value * 37) % 211, c.element().key);
  }
  EXPECT_EQ(n, 200);
  ASSERT_TRUE(loaded.locateElementWithKey(37u, c));
  EXPECT_EQ(c.element().value, 1u);
  // The stored value is 1, not 0: removal goes by key alone.
  EXPECT_TRUE(loaded.remove(Entry{37u, 0u}, false));
  EXPECT_FALSE(loaded.contains(Entry{37u, 0u}));
  ASSERT_TRUE(qelCheckBTree(loaded));
}

TEST(KeySetElemOps, MoveElemsOverOverlappingRanges) {
  std::vector<Word> v(10);
  std::iota(v.begin(), v.end(), 100u);
  // Moves indexes 0 to 7 up by one. Copying upward from the front would smear 100 over the whole
  // range; instead 100 to 107 arrive intact and 108 is overwritten.
  QelKeySetElemOps<Word>::moveElems(&v[1], &v[0], 8, nullptr);  // open a slot at 0
  EXPECT_EQ(v, (std::vector<Word>{100, 100, 101, 102, 103, 104, 105, 106, 107, 109}));
  // Moves indexes 1 to 9 down by one, the overlap in the other direction. Index 9 is not written,
  // so 109 stands there twice.
  QelKeySetElemOps<Word>::moveElems(&v[0], &v[1], 9, nullptr);  // close it again
  EXPECT_EQ(v, (std::vector<Word>{100, 101, 102, 103, 104, 105, 106, 107, 109, 109}));
  Entry a{1, 2}, b{0, 0};
  QelKeySetElemOps<Entry>::copyElem(&b, &a, nullptr);
  EXPECT_EQ(b.key, 1u);
  EXPECT_EQ(b.value, 2u);
}

// The tree argument is null throughout, so these operations must work without consulting a tree.
// Alignment is checked on an inner node because it holds an array of node pointers.
TEST(KeySetHeapNodes, FreeOfNullDoesNothingAndNodesAreAligned) {
  HeapOps::freeOuterNode(nullptr, nullptr);
  HeapOps::freeInnerNode(nullptr, nullptr);
  QelBTree::Node* p = HeapOps::allocInnerNode(nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(QelBTree::Node*), 0u);
  HeapOps::freeInnerNode(p, nullptr);
}

}  // namespace
