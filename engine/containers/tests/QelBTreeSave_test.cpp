/*
 * Tests that a B-tree can be written out as a descriptor plus one byte image per node, and rebuilt
 * from them through load hooks. save() walks the tree, gives each node a made-up reference and
 * collects the images in an ImageStore; a second TestTree is then constructed from that descriptor
 * and store. While it is being built, it calls back into loadScope(), which finds the images again
 * and records the order of requests. The remaining tests compare the result with the source tree,
 * or damage the saved bytes first and expect a failed restore that leaves an empty, usable tree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "containers/QelBTree.h"
#include "QelBTreeTestTree.h"

namespace {

using namespace qel_btree_test;
using Cursor = QelBTree::Cursor;
using Node = QelBTree::Node;
using NodeRef = QelBTree::NodeRef;

// Saved node images by reference, as a storage would keep them, and how the
// load hooks hand them out.
struct ImageStore {
  std::map<NodeRef, std::vector<unsigned char>> images;
  // When false, each request builds a fresh node, so one reference can stand for several nodes.
  // When true, a repeated request returns the node built earlier, and a bad link can lead back to
  // a node already in the tree.
  bool cached = false;  // one live node per reference, as an address map would give
  std::map<NodeRef, Node*> loaded;
  std::vector<NodeRef> loadOrder;
};

// Turns a reference into a live node, or returns nullptr when the reference is unknown or
// loadNodeImage() refuses the bytes. The reference is logged before any lookup, so loadOrder also
// counts requests that fail or are answered from the cache.
Node* loadScope(NodeRef ref, QelBTree* pTree, int scope) {
  NodeTracker& t = TestTree::of(pTree);
  // The tracker holds the store as a const void pointer, yet this function writes loadOrder and
  // loaded. The cast is valid because the stores handed to the trees here are themselves non-const
  // objects.
  auto* store = static_cast<ImageStore*>(const_cast<void*>(t.pImages));
  store->loadOrder.push_back(ref);
  if (store->cached) {
    auto it = store->loaded.find(ref);
    if (it != store->loaded.end()) return it->second;
  }
  auto img = store->images.find(ref);
  if (img == store->images.end()) return nullptr;
  Node* node = allocScope(pTree, scope);
  if (!pTree->loadNodeImage(node, scope, img->second.data(), img->second.size())) {
    // The node was allocated for this image, so it must be freed before giving up. Otherwise the
    // check in expectRejected() that frees equal allocations minus one would fail.
    freeScope(node, pTree, scope);
    return nullptr;
  }
  store->loaded[ref] = node;
  return node;
}
Node* loadInner(NodeRef ref, QelBTree* p) { return loadScope(ref, p, QelBTree::INNER); }
Node* loadLeaf(NodeRef ref, QelBTree* p) { return loadScope(ref, p, QelBTree::OUTER); }

template <class E>
QelBTree::Ops makeLoadOps(int leafOrder, int innerOrder) {
  QelBTree::Ops ops = makeOps<E>(leafOrder, innerOrder);
  ops.funcLoadNode[QelBTree::INNER] = &loadInner;
  ops.funcLoadNode[QelBTree::OUTER] = &loadLeaf;
  return ops;
}

// A saved tree: descriptor and images, nodes named by their place in the walk.
struct Saved {
  QelBTree::Descriptor desc;
  ImageStore store;
  std::vector<std::pair<Node*, int>> walk;
  std::unordered_map<Node*, NodeRef> ids;
};

int recordVisit(Node* node, int scope, void* param, QelBTree*) {
  auto* walk = static_cast<std::vector<std::pair<Node*, int>>*>(param);
  walk->emplace_back(node, scope);
  return 1;
}

// Maps a node to its reference and anything unknown to 0. The root depends on this: its parent is
// null, which is not in the map, so its image gets 0 in the parent word.
NodeRef idOf(Node* node, void* param) {
  auto* ids = static_cast<std::unordered_map<Node*, NodeRef>*>(param);
  auto it = ids->find(node);
  return it != ids->end() ? it->second : 0;
}

// Fills a Saved from a tree. Pass a fresh one: the walk is cleared here, but ids and images are
// added to what is already there.
void save(QelBTree& tree, Saved& out) {
  out.walk.clear();
  EXPECT_TRUE(tree.allNodesDo(&recordVisit, &out.walk));
  // References must exist for the whole walk before the first image is written, because an image
  // names its parent and children, which may come later in the walk. For [50]([10 20 30 40][60 70
  // 80 90]) the left leaf becomes 0x1000, the root 0x1001 and the right leaf 0x1002. Starting at
  // 0x1000 keeps them apart from 0, the null reference.
  for (size_t i = 0; i < out.walk.size(); ++i)
    out.ids[out.walk[i].first] = static_cast<NodeRef>(0x1000 + i);
  for (const auto& [node, scope] : out.walk) {
    // The filler is non-zero, so a slot that remapNode() leaves unwritten shows up where a test
    // expects a cleared word.
    std::vector<unsigned char> image(static_cast<size_t>(tree.imageSize(scope)), 0xEE);
    tree.remapNode(node, scope, image.data(), &idOf, &out.ids);
    out.store.images[out.ids[node]] = std::move(image);
  }
  tree.setupDescriptor(&out.desc, &idOf, &out.ids);
}

// Reads four bytes in host byte order at a byte offset. memcpy avoids alignment trouble, but
// nothing checks the range, so offset + 4 must not exceed the image size.
uint32_t word(const std::vector<unsigned char>& image, size_t offset) {
  uint32_t w;
  std::memcpy(&w, image.data() + offset, 4);
  return w;
}
void setWord(std::vector<unsigned char>& image, size_t offset, uint32_t w) {
  std::memcpy(image.data() + offset, &w, 4);
}

std::vector<uint32_t> keysOf(QelBTree& tree, bool backward = false) {
  std::vector<uint32_t> out;
  Cursor c(tree);
  for (bool ok = backward ? c.setToLast() : c.setToFirst(); ok;
       ok = backward ? c.setToPrev() : c.setToNext())
    out.push_back(keyAt<uint32_t>(tree, c.iv_pNode, c.iv_nElem));
  return out;
}

template <class E>
void insertRandom(TestTree& tree, std::set<uint32_t>& ref, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  // Runs until the set holds n keys, so a later call with a larger n tops up the same tree. Keys
  // come from 0 to 4n - 1, which leaves enough distinct values to finish. Tree and set must agree
  // at the start, since a key found in the tree is skipped without being counted.
  while (ref.size() < static_cast<size_t>(n)) {
    uint32_t key = rng() % (static_cast<uint32_t>(n) * 4);
    Cursor c(tree);
    // A failed search is still useful: it leaves the cursor at the place where addAt() has to put
    // the new element.
    if (tree.locateElementWithKey(&key, c)) continue;
    E e = makeElem<E>(key);
    tree.addAt(&e, c);
    ref.insert(key);
  }
}

// Reference walk order: the leftmost path bottom-up, each node just before
// the rest of its subtrees; every other subtree in pre-order.
void preorder(QelBTree& tree, Node* node, int level, std::vector<Node*>& out) {
  out.push_back(node);
  if (level > 0)
    for (int i = 0; i <= node->nNumOfElems; ++i) preorder(tree, tree.link(node, i), level - 1, out);
}
// For a tree of height 2 this gives first leaf, its parent, that parent's other leaves, the root,
// and then the root's other subtrees through preorder(). A node with n elements has n + 1 links,
// hence the inclusive bounds.
void leftmostOrder(QelBTree& tree, Node* node, int level, std::vector<Node*>& out) {
  if (level > 0) leftmostOrder(tree, tree.link(node, 0), level - 1, out);
  out.push_back(node);
  if (level > 0)
    for (int i = 1; i <= node->nNumOfElems; ++i) preorder(tree, tree.link(node, i), level - 1, out);
}

TEST(BTreeSave, DescriptorIsSixWords) {
  EXPECT_EQ(24u, sizeof(QelBTree::Descriptor));
  EXPECT_EQ(0u, offsetof(QelBTree::Descriptor, pFirstNode));
  EXPECT_EQ(4u, offsetof(QelBTree::Descriptor, nRootLevel));
  EXPECT_EQ(8u, offsetof(QelBTree::Descriptor, uNumOfElems));
  EXPECT_EQ(16u, offsetof(QelBTree::Descriptor, uNumOfNodes));
}

TEST(BTreeSave, ImageSizesKeepTheSavedLayout) {
  struct Case {
    int elemSize, leafOrder, innerOrder, leafBytes, innerBytes;
  };
  // A leaf image is a 12-byte header plus its elements: 12 + 8 * 4 = 44. An inner image adds one
  // link more than its order, four bytes each: 12 + 4 * 4 + 5 * 4 = 48, and for wide elements 12 +
  // 32 * 8 + 33 * 4 = 400.
  const Case cases[] = {{4, 8, 4, 44, 48},    {4, 16, 4, 76, 48},  {4, 128, 64, 524, 528},
                        {4, 4, 4, 28, 48},    {8, 64, 32, 524, 400}, {8, 128, 85, 1036, 1036}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.leafBytes, QelBTree::leafImageSize(c.elemSize, c.leafOrder));
    EXPECT_EQ(c.innerBytes, QelBTree::innerImageSize(c.elemSize, c.innerOrder));
  }
  QelBTree::Ops ops = makeOps<Wide>(64, 32);
  TestTree tree(ops);
  EXPECT_EQ(524, tree.imageSize(QelBTree::OUTER));
  EXPECT_EQ(400, tree.imageSize(QelBTree::INNER));
}

TEST(BTreeSave, NodeImagesHoldHeaderElementsAndLinkReferences) {
  QelBTree::Ops ops = makeOps<uint32_t>(8, 4);
  TestTree tree(ops);
  // Nine ascending keys overflow one leaf of order 8, so the tree splits and 50 moves up into the
  // root. The offsets checked below rely on exactly this shape.
  for (uint32_t k : {10, 20, 30, 40, 50, 60, 70, 80, 90}) {
    Cursor c(tree);
    tree.locateElementWithKey(&k, c);
    tree.addAt(&k, c);
  }
  ASSERT_EQ("[50]([10 20 30 40][60 70 80 90])", shape<uint32_t>(tree));
  Saved s;
  save(tree, s);
  Node* root = tree.edgeNode(QelBTree::ROOT);
  Node* left = tree.link(root, 0);
  Node* right = tree.link(root, 1);
  // With inner order 4 the elements fill bytes 12 to 27 and the five links start at byte 28. One
  // element means two links in use, so the word at 36 is the first unused link.
  const auto& rootImage = s.store.images[s.ids[root]];
  ASSERT_EQ(48u, rootImage.size());
  EXPECT_EQ(1u, word(rootImage, 0));   // the root's level
  EXPECT_EQ(0u, word(rootImage, 4));   // no parent
  EXPECT_EQ(1u, word(rootImage, 8));
  EXPECT_EQ(50u, word(rootImage, 12));
  EXPECT_EQ(0u, word(rootImage, 16));  // unused slots are cleared
  EXPECT_EQ(s.ids[left], word(rootImage, 28));
  EXPECT_EQ(s.ids[right], word(rootImage, 32));
  EXPECT_EQ(0u, word(rootImage, 36));
  const auto& rightImage = s.store.images[s.ids[right]];
  ASSERT_EQ(44u, rightImage.size());
  // Below the root the first word is the node's link index in its parent. It is 1 here because
  // this is the second child, not because of a level.
  EXPECT_EQ(1u, word(rightImage, 0));
  EXPECT_EQ(s.ids[root], word(rightImage, 4));
  EXPECT_EQ(4u, word(rightImage, 8));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(60u + 10u * i, word(rightImage, 12 + 4 * i));
  EXPECT_EQ(s.ids[left], s.desc.pFirstNode);
  EXPECT_EQ(1, s.desc.nRootLevel);
  EXPECT_EQ(1u, s.desc.uNumOfElems[QelBTree::INNER]);
  EXPECT_EQ(8u, s.desc.uNumOfElems[QelBTree::OUTER]);
  EXPECT_EQ(1u, s.desc.uNumOfNodes[QelBTree::INNER]);
  EXPECT_EQ(2u, s.desc.uNumOfNodes[QelBTree::OUTER]);
}

TEST(BTreeSave, OneLeafTreeWalksSavesAndRestoresAsOneLeaf) {
  QelBTree::Ops ops = makeLoadOps<uint32_t>(8, 4);
  TestTree tree(ops);
  for (uint32_t k : {3, 1, 2}) {
    Cursor c(tree);
    tree.locateElementWithKey(&k, c);
    tree.addAt(&k, c);
  }
  Saved s;
  save(tree, s);
  ASSERT_EQ(1u, s.walk.size());
  EXPECT_EQ(tree.edgeNode(QelBTree::ROOT), s.walk[0].first);
  // A root without children counts as a leaf, so it is saved in leaf format and the inner counts
  // stay 0.
  EXPECT_EQ(QelBTree::OUTER, s.walk[0].second);
  EXPECT_EQ(0, s.desc.nRootLevel);
  EXPECT_EQ(0u, s.desc.uNumOfElems[QelBTree::INNER]);
  EXPECT_EQ(3u, s.desc.uNumOfElems[QelBTree::OUTER]);
  EXPECT_EQ(0u, s.desc.uNumOfNodes[QelBTree::INNER]);
  EXPECT_EQ(1u, s.desc.uNumOfNodes[QelBTree::OUTER]);

  TestTree restored(ops, &s.desc, &s.store);
  ASSERT_FALSE(restored.restoreFailed());
  Node* leaf = restored.edgeNode(QelBTree::ROOT);
  EXPECT_EQ(leaf, restored.edgeNode(QelBTree::FIRST));
  EXPECT_EQ(leaf, restored.edgeNode(QelBTree::LAST));
  EXPECT_EQ(nullptr, leaf->pParent);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), keysOf(restored));
  EXPECT_EQ("", checkTree<uint32_t>(restored, restored.tracker, std::set<uint32_t>{1, 2, 3}));
}

// An empty tree still owns one leaf, so there is an image to save and a first node for the
// descriptor to name.
TEST(BTreeSave, EmptyTreeRoundTrips) {
  QelBTree::Ops ops = makeLoadOps<uint32_t>(4, 4);
  TestTree tree(ops);
  Saved s;
  save(tree, s);
  TestTree restored(ops, &s.desc, &s.store);
  ASSERT_FALSE(restored.restoreFailed());
  EXPECT_TRUE(restored.isEmpty());
  EXPECT_EQ("", checkTree<uint32_t>(restored, restored.tracker, std::set<uint32_t>{}));
}

TEST(BTreeSave, HeightTwoTreeIsWalkedLeftmostPathFirst) {
  QelBTree::Ops ops = makeOps<uint32_t>(4, 4);
  TestTree tree(ops);
  std::set<uint32_t> ref;
  // Each round adds ten keys (30, 40, 50 and so on) until the root reaches level 2. The assertion
  // after it guards the hand-built order below, which fits exactly two levels above the leaves.
  for (int n = 30; tree.rootLevel() < 2; n += 10) insertRandom<uint32_t>(tree, ref, n, 3);
  ASSERT_EQ(2, tree.rootLevel());
  Node* root = tree.edgeNode(QelBTree::ROOT);
  Node* p0 = tree.link(root, 0);
  std::vector<Node*> expected = {tree.edgeNode(QelBTree::FIRST), p0};
  for (int i = 1; i <= p0->nNumOfElems; ++i) expected.push_back(tree.link(p0, i));
  expected.push_back(root);
  for (int j = 1; j <= root->nNumOfElems; ++j) {
    Node* pj = tree.link(root, j);
    expected.push_back(pj);
    for (int i = 0; i <= pj->nNumOfElems; ++i) expected.push_back(tree.link(pj, i));
  }
  Saved s;
  save(tree, s);
  std::vector<Node*> visited;
  for (const auto& [node, scope] : s.walk) {
    visited.push_back(node);
    EXPECT_EQ(tree.tracker.live.at(node), scope);
  }
  EXPECT_EQ(expected, visited);
}

TEST(BTreeSave, WalkStopsWhenTheVisitReturnsZero) {
  QelBTree::Ops ops = makeOps<uint32_t>(4, 4);
  TestTree tree(ops);
  std::set<uint32_t> ref;
  // Sixty elements at no more than four per node need at least 15 nodes, so a walk that ignored
  // the zero would make more than three calls.
  insertRandom<uint32_t>(tree, ref, 60, 5);
  int calls = 0;
  auto stopAtThird = [](Node*, int, void* param, QelBTree*) -> int {
    return ++*static_cast<int*>(param) == 3 ? 0 : 1;
  };
  EXPECT_FALSE(tree.allNodesDo(stopAtThird, &calls));
  EXPECT_EQ(3, calls);
}

TEST(BTreeSave, DescriptorNamesTheFirstLeafByTheRemapFunction) {
  QelBTree::Ops ops = makeOps<uint32_t>(4, 4);
  TestTree tree(ops);
  auto remap = [](Node* node, void* param) -> NodeRef {
    return node == static_cast<QelBTree*>(param)->edgeNode(QelBTree::FIRST) ? 0xC0DE0001u : 7u;
  };
  QelBTree::Descriptor d;
  // The cast to the base class matters: the callback turns the void pointer back into a QelBTree
  // pointer, which is valid only if that same type went in.
  EXPECT_EQ(&d, tree.setupDescriptor(&d, remap, static_cast<QelBTree*>(&tree)));
  EXPECT_EQ(0xC0DE0001u, d.pFirstNode);
}

struct RoundTrip {
  const char* name;
  int leafOrder, innerOrder;
  bool wide;
  int size;
};

class BTreeRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

template <class E>
void roundTrip(const RoundTrip& p) {
  QelBTree::Ops ops = makeLoadOps<E>(p.leafOrder, p.innerOrder);
  TestTree tree(ops);
  std::set<uint32_t> ref;
  insertRandom<E>(tree, ref, p.size, 11);
  // Removals leave nodes of every fill.
  std::mt19937 rng(12);
  for (int i = 0; i < p.size / 3; ++i) {
    // Takes the first key at or above a random value and wraps to the smallest when there is none,
    // so the search below must succeed. With size 600 this removes 200 keys and leaves 400.
    auto it = ref.lower_bound(rng() % (static_cast<uint32_t>(p.size) * 4));
    uint32_t key = it != ref.end() ? *it : *ref.begin();
    Cursor c(tree);
    ASSERT_TRUE(tree.locateElementWithKey(&key, c));
    // Every fifth removal passes true, so both values of the flag are exercised.
    tree.removeAt(c, i % 5 == 0);
    ref.erase(key);
  }
  ASSERT_EQ("", checkTree<E>(tree, tree.tracker, ref));
  std::vector<Node*> expectedWalk;
  leftmostOrder(tree, tree.edgeNode(QelBTree::ROOT), tree.rootLevel(), expectedWalk);

  Saved s;
  save(tree, s);
  std::vector<Node*> visited;
  for (const auto& v : s.walk) visited.push_back(v.first);
  EXPECT_EQ(expectedWalk, visited);

  TestTree restored(ops, &s.desc, &s.store);
  ASSERT_FALSE(restored.restoreFailed());
  EXPECT_TRUE(restored.tracker.reported.empty());  // restoring reports nothing
  // Loaded in walk order, each reference once.
  ASSERT_EQ(s.walk.size(), s.store.loadOrder.size());
  for (size_t i = 0; i < s.walk.size(); ++i) EXPECT_EQ(s.ids[s.walk[i].first], s.store.loadOrder[i]);
  ASSERT_EQ("", checkTree<E>(restored, restored.tracker, ref));
  EXPECT_EQ(shape<E>(tree), shape<E>(restored));
  EXPECT_EQ(keysOf(tree, true), keysOf(restored, true));
  for (int s2 = 0; s2 < 2; ++s2) {
    EXPECT_EQ(tree.numberOfNodes(s2), restored.numberOfNodes(s2));
    EXPECT_EQ(tree.numberOfElements(s2), restored.numberOfElements(s2));
  }
  // The rebuilt tree saves to the same images.
  Saved again;
  save(restored, again);
  // Images of two separate trees can be compared because save() names nodes by walk position, not
  // by address. The same shape therefore gives the same references.
  EXPECT_EQ(s.store.images, again.store.images);
  // And it works as a tree.
  for (int i = 0; i < p.size / 2; ++i) {
    uint32_t key = rng() % (static_cast<uint32_t>(p.size) * 4);
    Cursor c(restored);
    if (restored.locateElementWithKey(&key, c)) {
      restored.removeAt(c);
      ref.erase(key);
    } else {
      E e = makeElem<E>(key);
      restored.addAt(&e, c);
      ref.insert(key);
    }
    // Checking after each change stops at the first operation that breaks the tree, and the
    // printed index tells which one it was.
    ASSERT_EQ("", checkTree<E>(restored, restored.tracker, ref)) << i;
  }
}

TEST_P(BTreeRoundTrip, RestoredTreeEqualsTheSavedOneAndStaysUsable) {
  if (GetParam().wide)
    roundTrip<Wide>(GetParam());
  else
    roundTrip<uint32_t>(GetParam());
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const RoundTrip& p, std::ostream* os) { *os << p.name; }

INSTANTIATE_TEST_SUITE_P(Orders, BTreeRoundTrip,
                         ::testing::Values(RoundTrip{"L4_I4", 4, 4, false, 600},
                                           RoundTrip{"L8_I4", 8, 4, false, 800},
                                           RoundTrip{"L64_I32_wide", 64, 32, true, 3000},
                                           RoundTrip{"L16_I5_wide", 16, 5, true, 1500}),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                           return std::string(info.param.name);
                         });

// --- Damaged saved trees ------------------------------------------------

// A 4/4 tree of height 3 saved; each case damages the descriptor or images.
class BTreeDamagedRestore : public ::testing::Test {
 public:
  // The source tree ends with this constructor, so the node pointers left in saved.walk and
  // saved.ids must not be followed afterwards. That is why the interesting nodes are kept as
  // references.
  BTreeDamagedRestore() : ops(makeLoadOps<uint32_t>(4, 4)) {
    TestTree tree(ops);
    std::set<uint32_t> ref;
    for (int n = 60; tree.rootLevel() < 3; n += 20) insertRandom<uint32_t>(tree, ref, n, 9);
    save(tree, saved);
    root = saved.ids[tree.edgeNode(QelBTree::ROOT)];
    first = saved.ids[tree.edgeNode(QelBTree::FIRST)];
    Node* r = tree.edgeNode(QelBTree::ROOT);
    Node* p0 = tree.link(r, 0);
    firstParent = saved.ids[tree.edgeNode(QelBTree::FIRST)->pParent];
    secondChildOfRoot = saved.ids[tree.link(r, 1)];
    // The root is at level 3, so two steps down its first child reach a level 1 node, and link 1
    // of that is a leaf. Its image therefore holds link index 1, which the "wrong child index"
    // case changes to 2.
    secondLeaf = saved.ids[tree.link(tree.link(p0, 0), 1)];
    leafCount = tree.edgeNode(QelBTree::LAST)->nNumOfElems;
    lastLeaf = saved.ids[tree.edgeNode(QelBTree::LAST)];
  }

  // Restores the damaged save and checks that nothing was kept.
  void expectRejected(const char* what) {
    SCOPED_TRACE(what);
    TestTree tree(ops, &saved.desc, &saved.store);
    EXPECT_TRUE(tree.restoreFailed());
    EXPECT_TRUE(tree.isEmpty());
    // One live node is the empty leaf the tree falls back to. Together with the next line this
    // shows that each node loaded before the damage was noticed has been freed.
    EXPECT_EQ(1u, tree.tracker.live.size());
    EXPECT_EQ(tree.tracker.nAllocs - 1, tree.tracker.nFrees);
    EXPECT_EQ("", checkTree<uint32_t>(tree, tree.tracker, std::set<uint32_t>{}));
    // Adding a key shows that the fallback tree is usable, not merely empty.
    uint32_t k = 1;
    Cursor c(tree);
    tree.locateElementWithKey(&k, c);
    tree.addAt(&k, c);
    EXPECT_EQ("[1]", shape<uint32_t>(tree));
  }

  std::vector<unsigned char>& image(NodeRef ref) { return saved.store.images.at(ref); }
  static size_t linkAt(int i) { return QelBTree::imageLinkOffset(4, 4) + 4u * i; }

  QelBTree::Ops ops;
  Saved saved;
  NodeRef root = 0, first = 0, firstParent = 0, secondChildOfRoot = 0, secondLeaf = 0, lastLeaf = 0;
  int leafCount = 0;
};

TEST_F(BTreeDamagedRestore, UndamagedSaveRestores) {
  TestTree tree(ops, &saved.desc, &saved.store);
  EXPECT_FALSE(tree.restoreFailed());
  EXPECT_EQ(3, tree.rootLevel());
}

TEST_F(BTreeDamagedRestore, DescriptorThatDisagreesWithTheNodesIsRejected) {
  const std::pair<const char*, std::function<void(QelBTree::Descriptor&)>> cases[] = {
      {"leaf elements", [](auto& d) { ++d.uNumOfElems[QelBTree::OUTER]; }},
      {"inner elements", [](auto& d) { --d.uNumOfElems[QelBTree::INNER]; }},
      {"fewer inner nodes", [](auto& d) { --d.uNumOfNodes[QelBTree::INNER]; }},
      {"more leaves", [](auto& d) { ++d.uNumOfNodes[QelBTree::OUTER]; }},
      {"no leaves", [](auto& d) { d.uNumOfNodes[QelBTree::OUTER] = 0; }},
      {"root level above", [](auto& d) { ++d.nRootLevel; }},
      {"root level below", [](auto& d) { --d.nRootLevel; }},
      {"negative root level", [](auto& d) { d.nRootLevel = -1; }},
      {"huge root level", [](auto& d) { d.nRootLevel = 0x7FFFFFFF; }},
      {"no first node", [](auto& d) { d.pFirstNode = 0; }},
      {"unknown first node", [](auto& d) { d.pFirstNode = 0xDEAD; }},
  };
  const QelBTree::Descriptor good = saved.desc;
  for (const auto& [what, damage] : cases) {
    // Restoring the good descriptor keeps damages from adding up. The store may be reused here:
    // its leftover node pointers are not read while cached is false.
    saved.desc = good;
    damage(saved.desc);
    expectRejected(what);
  }
}

TEST_F(BTreeDamagedRestore, ImagesThatDoNotFormTheTreeAreRejected) {
  // Each case breaks one rule a rebuild has to check: counts within the order and above zero,
  // header words that match the node's place, links and parents that resolve, and an image long
  // enough for its node (20 bytes instead of 28). The descriptor names just the first leaf, so the
  // upper levels are reached through parent references, which is why the leftmost path has cases
  // of its own.
  const std::pair<const char*, std::function<void(BTreeDamagedRestore&)>> cases[] = {
      {"leaf count above its order", [](auto& t) { setWord(t.image(t.secondLeaf), 8, 5); }},
      {"negative count", [](auto& t) { setWord(t.image(t.secondLeaf), 8, 0xFFFFFFFFu); }},
      {"empty leaf below the root", [](auto& t) { setWord(t.image(t.lastLeaf), 8, 0); }},
      {"empty inner node", [](auto& t) { setWord(t.image(t.secondChildOfRoot), 8, 0); }},
      {"wrong child index", [](auto& t) { setWord(t.image(t.secondLeaf), 0, 2); }},
      {"root level in the root image", [](auto& t) { setWord(t.image(t.root), 0, 1); }},
      {"unknown link", [](auto& t) { setWord(t.image(t.root), linkAt(1), 0xBAD); }},
      {"null link", [](auto& t) { setWord(t.image(t.root), linkAt(1), 0); }},
      {"unknown parent on the leftmost path", [](auto& t) { setWord(t.image(t.first), 4, 0xBAD); }},
      {"parent whose first link is another node",
       [](auto& t) { setWord(t.image(t.firstParent), linkAt(0), t.secondLeaf); }},
      {"a subtree linked twice",
       [](auto& t) { setWord(t.image(t.root), linkAt(1), word(t.image(t.root), linkAt(0))); }},
      {"short image", [](auto& t) { t.image(t.secondLeaf).resize(20); }},
  };
  const auto good = saved.store.images;
  for (const auto& [what, damage] : cases) {
    // A new store also drops the load log and the node pointers left by the previous case.
    saved.store = ImageStore();
    saved.store.images = good;
    damage(*this);
    expectRejected(what);
  }
}

TEST_F(BTreeDamagedRestore, LinkBackToALoadedNodeIsRejected) {
  // With one live node per reference, a link to an ancestor would make a
  // cycle; the rebuild refuses a node it was given before.
  saved.store.cached = true;
  setWord(image(secondChildOfRoot), linkAt(1), root);
  expectRejected("link to the root");
}

// A child named by two parents (at the same link index, so it fits both
// places) is refused at its second reference: its subtree is not loaded
// again, whether the counts are those saved or as large as they go.
TEST_F(BTreeDamagedRestore, ChildSharedByTwoParentsIsRefusedAtItsSecondReference) {
  // This is the second child of the root's first child. Its new parent sits on the same level and
  // links it at index 1 as well, so level and index give no reason to refuse it.
  const NodeRef shared = word(image(word(image(root), linkAt(0))), linkAt(1));
  const auto good = saved.store.images;
  const QelBTree::Descriptor goodDesc = saved.desc;
  for (bool fHugeCounts : {false, true}) {
    SCOPED_TRACE(fHugeCounts ? "counts 0xFFFFFFFF" : "counts as saved");
    saved.store = ImageStore();
    saved.store.images = good;
    saved.desc = goodDesc;
    setWord(image(secondChildOfRoot), linkAt(1), shared);
    // With the largest counts, a limit taken from the descriptor cannot end the walk early, so the
    // repeated reference itself has to be noticed.
    if (fHugeCounts)
      for (int nScope = QelBTree::INNER; nScope <= QelBTree::OUTER; ++nScope)
        saved.desc.uNumOfNodes[nScope] = saved.desc.uNumOfElems[nScope] = 0xFFFFFFFFu;
    expectRejected("shared child");
    // Requests are logged even when they fail, so equal sizes prove that no reference was asked
    // for twice.
    const std::set<NodeRef> distinct(saved.store.loadOrder.begin(), saved.store.loadOrder.end());
    EXPECT_EQ(distinct.size(), saved.store.loadOrder.size()) << "a reference was loaded twice";
  }
}

// Two nodes a level, each inner node linking both nodes of the level below:
// every reference has two parents, so a walk that loaded a subtree under
// each would double its loads with every level (2^20 here). With counts of
// 0xFFFFFFFF only the references themselves bound the walk.
TEST(BTreeSave, SharedReferencesCannotMultiplyTheLoads) {
  QelBTree::Ops ops = makeLoadOps<uint32_t>(4, 4);
  const int kDepth = 20;
  // Gives each node its own reference: level 0 has 0x100 and 0x101, level 1 has 0x102 and 0x103,
  // and the single root at level 20 has 0x128.
  auto ref = [](int nLevel, int i) { return static_cast<NodeRef>(0x100 + 2 * nLevel + i); };
  auto linkAt = [](int i) { return static_cast<size_t>(QelBTree::imageLinkOffset(4, 4) + 4 * i); };
  ImageStore store;
  for (int nLevel = 0; nLevel <= kDepth; ++nLevel)
    for (int i = 0; i < (nLevel == kDepth ? 1 : 2); ++i) {
      std::vector<unsigned char> image(
          static_cast<size_t>(nLevel == 0 ? QelBTree::leafImageSize(4, 4) : QelBTree::innerImageSize(4, 4)), 0);
      // The headers are made plausible so that the sharing is what stands out: the root holds its
      // level, the others their link index, and the parent is the first node of the level above.
      // One element per node makes both links count.
      setWord(image, 0, static_cast<uint32_t>(nLevel == kDepth ? kDepth : i));
      setWord(image, 4, nLevel == kDepth ? 0 : ref(nLevel + 1, 0));
      setWord(image, 8, 1);
      setWord(image, 12, static_cast<uint32_t>(1000 + nLevel));
      if (nLevel > 0) {
        setWord(image, linkAt(0), ref(nLevel - 1, 0));
        setWord(image, linkAt(1), ref(nLevel - 1, 1));
      }
      store.images[ref(nLevel, i)] = std::move(image);
    }
  const QelBTree::Descriptor d = {ref(0, 0), kDepth, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  TestTree tree(ops, &d, &store);
  EXPECT_TRUE(tree.restoreFailed());
  // There are 20 * 2 + 1 = 41 images, so at most 41 loads are accepted, however many paths lead to
  // a node.
  EXPECT_LE(store.loadOrder.size(), store.images.size());
  EXPECT_EQ(1u, tree.tracker.live.size());
  EXPECT_EQ(tree.tracker.nAllocs - 1, tree.tracker.nFrees);
}

}  // namespace
