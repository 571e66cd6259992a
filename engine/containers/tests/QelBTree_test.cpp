/*
 * Exercises QelBTree through its cursor interface: a cursor is first set by a key search, then
 * passed to addAt, appendAt or removeAt, and the outcome is judged by the shape printer, the
 * structural checker or a std::set kept in step. Small fixed trees pin down exact splits, shifts
 * and merges, while seeded random runs compare long operation sequences with the reference. The
 * tracker inside each TestTree supplies allocation counts, update reports and forced allocation
 * failures. It also reports nodes that are leaked or freed through the wrong hook, which is why
 * nearly every test ends in a structural check.
 */
#include "containers/QelBTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QelBTreeTestTree.h"

namespace {

using namespace qel_btree_test;
using Cursor = QelBTree::Cursor;

// Adds a key that must not be held yet. The failed search leaves the cursor at the insertion
// position, which addAt then uses. A failed ASSERT here ends only this helper, so the calling test
// runs on.
template <class E>
void insertKey(TestTree& tree, uint32_t key, bool fSeq = false) {
  Cursor c(tree);
  ASSERT_FALSE(tree.locateElementWithKey(&key, c)) << key;
  E e = makeElem<E>(key);
  tree.addAt(&e, c, fSeq);
}

// Counterpart of insertKey: the key must be held, and the search sets the cursor on its element.
// With fNoBalance, a leaf that still keeps elements is left as it is, which lets tests build thin
// leaves on purpose.
template <class E>
void removeKey(TestTree& tree, uint32_t key, bool fNoBalance = false) {
  Cursor c(tree);
  ASSERT_TRUE(tree.locateElementWithKey(&key, c)) << key;
  tree.removeAt(c, fNoBalance);
}

// The element type has a default because it cannot be deduced from a braced key list; trees of
// Wide elements have to name it. Keys go in one by one in list order, so the order decides which
// splits happen.
template <class E = uint32_t>
void insertKeys(TestTree& tree, std::initializer_list<uint32_t> keys) {
  for (uint32_t k : keys) insertKey<E>(tree, k);
}

// Collects the keys by cursor steps from first to last, reading each element as a plain 4-byte
// key. The set sorts and drops duplicates, so a walk in the wrong order is not visible in the
// result itself.
std::set<uint32_t> heldKeys(QelBTree& tree) {
  std::set<uint32_t> out;
  Cursor c(tree);
  for (bool ok = c.setToFirst(); ok; ok = c.setToNext()) out.insert(keyAt<uint32_t>(tree, c.iv_pNode, c.iv_nElem));
  return out;
}

// Compares the checker's descent through the links with the keys found by cursor steps. The
// expected keys come from the tree itself, so a lost element goes unnoticed here; tests that must
// rule that out also compare with a reference set.
std::string check(TestTree& tree) { return checkTree<uint32_t>(tree, tree.tracker, heldKeys(tree)); }

// Leaf order 8, inner order 4; the basic two-leaf tree
// [50]([10 20 30 40][60 70 80 90]) that the shape tests start from.
class BTreeShapes : public ::testing::Test {
 protected:
  // Keys 10 to 80 fill the single leaf of order 8, and 90 splits it: 10 to 40 stay, 50 rises into
  // a new root, and 60 to 80 move to the new leaf, where 90 follows.
  BTreeShapes() : ops(makeOps<uint32_t>(8, 4)), tree(ops) {
    insertKeys(tree, {10, 20, 30, 40, 50, 60, 70, 80, 90});
  }
  std::string shapeOf() { return shape<uint32_t>(tree); }

  // Declared before the tree because members are initialised in declaration order and the tree is
  // constructed from these operations.
  QelBTree::Ops ops;
  TestTree tree;
};

// The empty tree is one leaf with no elements, serving as root, first and last leaf at once. A
// search in it still yields a usable insertion position, index 0 of that leaf, whereas moving to
// the first or last element invalidates the cursor.
TEST(BTreeEmpty, OneLeafThatIsFirstLastAndRoot) {
  QelBTree::Ops ops = makeOps<uint32_t>(8, 4);
  TestTree tree(ops);
  QelBTree::Node* root = tree.edgeNode(QelBTree::ROOT);
  EXPECT_EQ(root, tree.edgeNode(QelBTree::FIRST));
  EXPECT_EQ(root, tree.edgeNode(QelBTree::LAST));
  EXPECT_EQ(0, root->nChild);
  EXPECT_EQ(nullptr, root->pParent);
  EXPECT_EQ(0, root->nNumOfElems);
  EXPECT_EQ(1u, tree.numberOfNodes(QelBTree::OUTER));
  EXPECT_EQ(0u, tree.numberOfNodes(QelBTree::INNER));
  EXPECT_TRUE(tree.isEmpty());
  EXPECT_EQ(0u, tree.numberOfElements());

  Cursor c(tree);
  EXPECT_FALSE(c.setToFirst());
  EXPECT_EQ(Cursor::INVALID, c.iv_state);
  EXPECT_FALSE(c.setToLast());
  EXPECT_EQ(Cursor::INVALID, c.iv_state);
  uint32_t key = 5;
  EXPECT_FALSE(tree.locateElementWithKey(&key, c));
  EXPECT_EQ(Cursor::POSITION_FOUND, c.iv_state);
  EXPECT_EQ(0, c.iv_nElem);
  EXPECT_EQ(root, c.iv_pNode);
  EXPECT_FALSE(tree.containsElementWithKey(&key));
  EXPECT_FALSE(tree.locateElementWithLessKey(&key, c));
  EXPECT_FALSE(tree.locateElementWithGreaterKey(&key, c));
}

TEST(BTreeNodeLayout, SizesFollowFromTheNativeHeaderAndLinks) {
  // An odd inner order makes the element area 5 * 4 = 20 bytes. With 8-byte pointers that is no
  // multiple of the alignment, so the links must start after padding; hence the offset is tested
  // with "at least" and not with equality.
  QelBTree::Ops ops = makeOps<uint32_t>(8, 5);
  EXPECT_EQ(static_cast<int>(sizeof(QelBTree::Node)), QelBTree::kElemOffset);
  // Links are pointer-aligned even after an odd number of 4-byte elements.
  EXPECT_EQ(0, ops.nLinkOffset % static_cast<int>(alignof(QelBTree::Node*)));
  EXPECT_GE(ops.nLinkOffset, QelBTree::kElemOffset + 5 * 4);
  // Five elements separate six children, so an inner node ends after 6 links. A leaf has no link
  // area and ends after its 8 elements.
  EXPECT_EQ(ops.nLinkOffset + 6 * static_cast<int>(sizeof(QelBTree::Node*)),
            ops.nNodeSize[QelBTree::INNER]);
  EXPECT_EQ(QelBTree::kElemOffset + 8 * 4, ops.nNodeSize[QelBTree::OUTER]);
}

// Keys 0, 2, ... 62 fill the leaf, and 63 belongs at its end. The 16 keys 0 to 30 stay, 32 becomes
// the separator, and the 15 keys 34 to 62 move to the new leaf, with 63 as its sixteenth.
TEST(BTreeInsert, FullLeafRootOfOrder32SplitsInTwoUnderANewRoot) {
  QelBTree::Ops ops = makeOps<uint32_t>(32, 16);
  TestTree tree(ops);
  for (uint32_t k = 0; k < 32; ++k) insertKey<uint32_t>(tree, 2 * k);
  QelBTree::Node* oldLeaf = tree.edgeNode(QelBTree::ROOT);
  // Forgets the reports of the 32 earlier insertions, so that the checks on reported nodes below
  // speak of the split alone.
  tree.tracker.resetOp();
  insertKey<uint32_t>(tree, 63);

  QelBTree::Node* root = tree.edgeNode(QelBTree::ROOT);
  ASSERT_EQ(1, root->nChild);
  ASSERT_EQ(1, root->nNumOfElems);
  EXPECT_EQ(32u, keyAt<uint32_t>(tree, root, 0));
  EXPECT_EQ(oldLeaf, tree.edgeNode(QelBTree::FIRST));
  EXPECT_EQ(oldLeaf, tree.link(root, 0));
  EXPECT_EQ(16, oldLeaf->nNumOfElems);
  QelBTree::Node* newLeaf = tree.link(root, 1);
  EXPECT_EQ(newLeaf, tree.edgeNode(QelBTree::LAST));
  EXPECT_EQ(16, newLeaf->nNumOfElems);  // 15 moved, then the new element
  EXPECT_EQ(63u, keyAt<uint32_t>(tree, newLeaf, 15));
  EXPECT_EQ(1u, tree.numberOfElements(QelBTree::INNER));
  // The separator counts as an element of the inner scope, so the 33 keys held are 32 in leaves
  // plus 1 in the root.
  EXPECT_EQ(32u, tree.numberOfElements(QelBTree::OUTER));
  EXPECT_EQ(1u, tree.numberOfNodes(QelBTree::INNER));
  EXPECT_EQ(2u, tree.numberOfNodes(QelBTree::OUTER));
  // The new root is reported as the parent of its split; the new leaf is not.
  EXPECT_TRUE(tree.tracker.wasReported(root, QelBTree::INNER));
  EXPECT_TRUE(tree.tracker.wasReported(oldLeaf, QelBTree::OUTER));
  EXPECT_FALSE(tree.tracker.wasReported(newLeaf, QelBTree::OUTER));
  EXPECT_EQ("", check(tree));
}

// The shift passes through the separator: 50 comes down to the left leaf, 60 follows it, and 70
// rises in its place. That frees two slots on the right, and 95 takes one of them.
TEST_F(BTreeShapes, FullLeafShiftsIntoItsEmptierNeighbourWithoutAllocating) {
  ASSERT_EQ("[50]([10 20 30 40][60 70 80 90])", shapeOf());
  insertKeys(tree, {91, 92, 93, 94});
  unsigned allocs = tree.tracker.nAllocs;
  insertKey<uint32_t>(tree, 95);
  // Count difference 4: (4 - 1) / 2 + 1 = 2 elements move left.
  EXPECT_EQ("[70]([10 20 30 40 50 60][80 90 91 92 93 94 95])", shapeOf());
  EXPECT_EQ(allocs, tree.tracker.nAllocs);
  EXPECT_EQ("", check(tree));
}

// A full leaf and a neighbour with 7 elements, the separator and the new key make 8 + 7 + 1 + 1 =
// 17 elements. Two of them become separators and the other 15 spread over three leaves as 5, 6 and
// 4, at the cost of one new leaf.
TEST_F(BTreeShapes, EndOfLeftmostLeafSplitsThreeWaysWhenTheNeighbourHasOneSlot) {
  insertKeys(tree, {11, 12, 13, 14, 91, 92, 93});
  ASSERT_EQ("[50]([10 11 12 13 14 20 30 40][60 70 80 90 91 92 93])", shapeOf());
  unsigned allocs = tree.tracker.nAllocs;
  insertKey<uint32_t>(tree, 45);
  EXPECT_EQ("[20 80]([10 11 12 13 14][30 40 45 50 60 70][90 91 92 93])", shapeOf());
  EXPECT_EQ(allocs + 1, tree.tracker.nAllocs);
  EXPECT_EQ("", check(tree));
}

// Shifting needs two free slots on the right here. 40 rises, 50 comes down to the right leaf, and
// 45, which now sorts after the separator 40, also lands there, filling it from 6 to 8.
TEST_F(BTreeShapes, EndOfLeftmostLeafShiftsWhenTheNeighbourHasTwoSlots) {
  insertKeys(tree, {11, 12, 13, 14, 91, 92});
  insertKey<uint32_t>(tree, 45);
  EXPECT_EQ("[40]([10 11 12 13 14 20 30][45 50 60 70 80 90 91 92])", shapeOf());
  EXPECT_EQ("", check(tree));
}

// Mirror image of the three-way split at the left edge: again 17 elements, now spread as 4, 6 and
// 5 around the separators 20 and 80.
TEST_F(BTreeShapes, StartOfRightmostLeafSplitsThreeWaysWhenTheNeighbourHasOneSlot) {
  insertKeys(tree, {11, 12, 13, 91, 92, 93, 94});
  ASSERT_EQ("[50]([10 11 12 13 20 30 40][60 70 80 90 91 92 93 94])", shapeOf());
  insertKey<uint32_t>(tree, 55);
  EXPECT_EQ("[20 80]([10 11 12 13][30 40 50 55 60 70][90 91 92 93 94])", shapeOf());
  EXPECT_EQ("", check(tree));
}

TEST(BTreeInsert, FullLeafUnderFullParentMakesRoomUpwardsFirst) {
  // Random insertions into a 4/4 tree until both kinds of drill-down were
  // met: a full parent below the root, and a full root that grows.
  QelBTree::Ops ops = makeOps<uint32_t>(4, 4);
  TestTree tree(ops);
  std::set<uint32_t> ref;
  std::mt19937 rng(7);
  int belowRoot = 0, atRoot = 0;
  for (int i = 0; i < 4000 && (belowRoot < 3 || atRoot < 1); ++i) {
    uint32_t key = rng() % 100000;
    Cursor c(tree);
    if (tree.locateElementWithKey(&key, c)) continue;
    QelBTree::Node* leaf = c.iv_pNode;
    QelBTree::Node* parent = leaf->pParent;
    // Crowded means that neither the leaf nor its parent has a free slot. The neighbours are
    // examined next, since a neighbour with room could take elements without any new separator in
    // the parent.
    bool crowded = leaf->nNumOfElems == 4 && parent != nullptr && parent->nNumOfElems == 4;
    if (crowded) {
      // The parent is known to be full here, so its links run from 0 to 4, and the two index tests
      // keep the neighbour lookups inside that range.
      int idx = leaf->nChild;
      if (idx > 0 && tree.link(parent, idx - 1)->nNumOfElems < 4) crowded = false;
      if (idx < 4 && tree.link(parent, idx + 1)->nNumOfElems < 4) crowded = false;
    }
    int levelBefore = tree.rootLevel();
    // Taken before the insertion, because addAt may put a new root above the old one and the
    // comparison would then give another answer.
    bool parentIsRoot = parent == tree.edgeNode(QelBTree::ROOT);
    uint32_t e = key;
    tree.addAt(&e, c);
    ref.insert(key);
    ASSERT_EQ(key, keyAt<uint32_t>(tree, c.iv_pNode, c.iv_nElem));
    ASSERT_EQ("", checkTree<uint32_t>(tree, tree.tracker, ref)) << i;
    if (crowded) {
      bool grew = tree.rootLevel() == levelBefore + 1;
      // With leaf, neighbours and root all full, no place is left for another separator, so the
      // tree has to gain a level. For a parent below the root the case is only counted, as growth
      // then depends on the ancestors above.
      if (parentIsRoot) {
        EXPECT_TRUE(grew);
        ++atRoot;
      } else {
        ++belowRoot;
      }
    }
  }
  EXPECT_GE(belowRoot, 3);
  EXPECT_GE(atRoot, 1);
}

// The last removal leaves 0 elements beside 8, too many to merge with the separator into one leaf
// of 8. By the count rule (8 - 1) / 2 + 1 = 4 elements move: 50 comes down, 60, 70 and 80 follow,
// and 90 rises.
TEST_F(BTreeShapes, EmptiedLeafTakesHalfOfItsFullNeighbour) {
  insertKeys(tree, {91, 92, 93, 94});
  removeKey<uint32_t>(tree, 20, true);
  removeKey<uint32_t>(tree, 30, true);
  removeKey<uint32_t>(tree, 40, true);
  // Without balancing, a node that keeps elements stays as it is.
  ASSERT_EQ("[50]([10][60 70 80 90 91 92 93 94])", shapeOf());
  removeKey<uint32_t>(tree, 10);
  EXPECT_EQ("[90]([50 60 70 80][91 92 93 94])", shapeOf());
  EXPECT_EQ("", check(tree));
}

// fNoBalance does not let a leaf stay empty beneath a parent. Removing 10 leaves 0 + 1 + 4 = 5
// elements with the separator, which fit in one leaf, so the leaves merge and the root goes.
TEST_F(BTreeShapes, EmptiedLeafIsRebalancedEvenWithoutBalancing) {
  removeKey<uint32_t>(tree, 20, true);
  removeKey<uint32_t>(tree, 30, true);
  removeKey<uint32_t>(tree, 40, true);
  ASSERT_EQ("[50]([10][60 70 80 90])", shapeOf());
  removeKey<uint32_t>(tree, 10, true);
  EXPECT_EQ("[50 60 70 80 90]", shapeOf());
  EXPECT_EQ("", check(tree));
}

// After the removal, 4 elements on the left, the separator and 3 on the right make exactly 8, the
// leaf order, so the merge just fits. The left leaf survives and becomes the root, with its parent
// link and index reset.
TEST_F(BTreeShapes, LeafThatFitsWithItsNeighbourMergesAndTheTreeShrinksToALeaf) {
  QelBTree::Node* left = tree.edgeNode(QelBTree::FIRST);
  removeKey<uint32_t>(tree, 90);
  EXPECT_EQ("[10 20 30 40 50 60 70 80]", shapeOf());
  EXPECT_EQ(left, tree.edgeNode(QelBTree::ROOT));
  EXPECT_EQ(left, tree.edgeNode(QelBTree::FIRST));
  EXPECT_EQ(left, tree.edgeNode(QelBTree::LAST));
  EXPECT_EQ(0, left->nChild);
  EXPECT_EQ(nullptr, left->pParent);
  EXPECT_EQ(0u, tree.numberOfNodes(QelBTree::INNER));
  EXPECT_EQ(1u, tree.numberOfNodes(QelBTree::OUTER));
  EXPECT_EQ("", check(tree));
}

// An element in an inner node cannot simply vanish, as it separates two children, so the greatest
// key of the left leaf takes its place. Removing 40 with balancing first leaves 10 and 20 under
// 30, against 8 on the right; then (6 - 1) / 2 + 1 = 3 elements move and 80 rises.
TEST_F(BTreeShapes, RemovedInnerElementIsReplacedByItsPredecessor) {
  insertKeys(tree, {91, 92, 93, 94});
  removeKey<uint32_t>(tree, 50, true);
  EXPECT_EQ("[40]([10 20 30][60 70 80 90 91 92 93 94])", shapeOf());
  removeKey<uint32_t>(tree, 40);
  EXPECT_EQ("[80]([10 20 30 60 70][90 91 92 93 94])", shapeOf());
  std::vector<uint32_t> fwd, bwd;
  Cursor c(tree);
  for (bool ok = c.setToFirst(); ok; ok = c.setToNext()) fwd.push_back(keyAt<uint32_t>(tree, c.iv_pNode, c.iv_nElem));
  // The backward walk must yield the same keys reversed, which exercises the steps between leaves
  // and root in both directions.
  for (bool ok = c.setToLast(); ok; ok = c.setToPrev()) bwd.push_back(keyAt<uint32_t>(tree, c.iv_pNode, c.iv_nElem));
  EXPECT_EQ((std::vector<uint32_t>{10, 20, 30, 60, 70, 80, 90, 91, 92, 93, 94}), fwd);
  EXPECT_EQ(std::vector<uint32_t>(fwd.rbegin(), fwd.rend()), bwd);
  EXPECT_EQ("", check(tree));
}

// Runs both neighbour searches for keys at leaf edges, where the answer lies in the parent and not
// in the leaf the search ended in. Where no neighbour exists, the key in the table is a filler
// that is not compared, and the cursor must be invalid.
TEST_F(BTreeShapes, NeighbourSearchesAtTheEdges) {
  struct Case {
    uint32_t key;
    bool less;
    uint32_t lessKey;
    bool greater;
    uint32_t greaterKey;
  };
  const Case cases[] = {
      {5, false, 0, true, 10},     // below the smallest
      {100, true, 90, false, 0},   // above the largest
      {45, true, 40, true, 50},    // end of a leaf that is not the last
      {40, true, 30, true, 50},    // held, greater is the separator above
      {60, true, 50, true, 70},    // held, less is the separator above
      {50, true, 40, true, 60},    // held in the root
      {55, true, 50, true, 60},    // start of a leaf
  };
  for (const Case& k : cases) {
    Cursor c(tree);
    EXPECT_EQ(k.less, tree.locateElementWithLessKey(&k.key, c)) << k.key;
    if (k.less) {
      EXPECT_EQ(Cursor::ELEMENT_FOUND, c.iv_state);
      EXPECT_EQ(k.lessKey, *static_cast<uint32_t*>(c.element())) << k.key;
    } else {
      EXPECT_EQ(Cursor::INVALID, c.iv_state);
    }
    EXPECT_EQ(k.greater, tree.locateElementWithGreaterKey(&k.key, c)) << k.key;
    if (k.greater) {
      EXPECT_EQ(Cursor::ELEMENT_FOUND, c.iv_state);
      EXPECT_EQ(k.greaterKey, *static_cast<uint32_t*>(c.element())) << k.key;
    } else {
      EXPECT_EQ(Cursor::INVALID, c.iv_state);
    }
  }
  // The key greater than 45 is the separator 50, so the cursor must stand on the root, at level 1,
  // and not on a leaf.
  uint32_t key = 45;
  Cursor c(tree);
  ASSERT_TRUE(tree.locateElementWithGreaterKey(&key, c));
  EXPECT_EQ(tree.edgeNode(QelBTree::ROOT), c.iv_pNode);
  EXPECT_EQ(1, c.iv_nLevel);
}

// The inner root cannot serve as the empty tree, so a new leaf replaces the whole tree. One more
// allocation and a single live node together show that the three old nodes were freed. The
// insertions afterwards show that the tree can be used again.
TEST_F(BTreeShapes, RemoveAllOfAnInnerRootLeavesOneNewLeaf) {
  unsigned allocs = tree.tracker.nAllocs;
  tree.removeAll();
  EXPECT_EQ(allocs + 1, tree.tracker.nAllocs);
  EXPECT_EQ(1u, tree.tracker.live.size());
  EXPECT_EQ("[]", shapeOf());
  EXPECT_EQ(1u, tree.numberOfNodes(QelBTree::OUTER));
  EXPECT_EQ(0u, tree.numberOfNodes(QelBTree::INNER));
  EXPECT_EQ("", check(tree));
  insertKeys(tree, {3, 1, 2});
  EXPECT_EQ("[1 2 3]", shapeOf());
}

// A tree of one leaf is emptied in place: the same node remains the root, with nothing allocated
// and nothing freed.
TEST(BTreeRemoveAll, OneLeafTreeKeepsAndEmptiesItsLeaf) {
  QelBTree::Ops ops = makeOps<uint32_t>(8, 4);
  TestTree tree(ops);
  insertKeys(tree, {1, 2, 3});
  QelBTree::Node* leaf = tree.edgeNode(QelBTree::ROOT);
  unsigned allocs = tree.tracker.nAllocs;
  tree.removeAll();
  EXPECT_EQ(allocs, tree.tracker.nAllocs);
  EXPECT_EQ(0u, tree.tracker.nFrees);
  EXPECT_EQ(leaf, tree.edgeNode(QelBTree::ROOT));
  EXPECT_TRUE(tree.isEmpty());
  EXPECT_EQ("", check(tree));
}

// --- Differential test against std::set -----------------------------------

struct Config {
  // Also used as the suffix of the test name, so it must be unique among the configurations and
  // consist of letters, digits and underscores.
  const char* name;
  int leafOrder;
  int innerOrder;
  bool wide;      // 8-byte elements
  int maxSize;    // elements the tree grows to
  bool seqOften;  // use the sequential insertion mode often
  bool reports;   // check update reports after every operation
  // Number of runs; they use the random seeds 1 up to this value.
  uint32_t seeds;
  int minLevel = 2;  // root level the tree must reach
  bool appendOften = false;  // draw rising keys often and insert by appendAt
};

// Applies one random sequence to the tree and to a std::set, and compares the two after each
// change. The generator is seeded once and drives every choice, so a failure repeats with the same
// configuration and seed, and the printed op number tells where it happened. Adding or reordering
// draws changes all sequences.
template <class E>
void runDifferential(const Config& cfg, uint32_t seed) {
  QelBTree::Ops ops = makeOps<E>(cfg.leafOrder, cfg.innerOrder);
  std::mt19937 rng(seed);
  std::set<uint32_t> ref;
  std::vector<uint32_t> sorted;  // ref as an array, for the checker
  // Three times as many keys as the tree will hold, so that random keys hit both held and missing
  // ones: at full size, about one in three is held.
  const uint32_t keySpace = static_cast<uint32_t>(cfg.maxSize) * 3;
  TestTree tree(ops);
  ASSERT_EQ("", checkTree<E>(tree, tree.tracker, ref));
  int maxLevel = 0;

  // Grow to the size, shrink to nothing, grow again to half, with the
  // probabilities of insertion of each phase.
  struct Phase {
    unsigned target;
    // An operation inserts when its dice, 0 to 99, is below this value; otherwise it removes.
    int insertPercent;
  };
  const Phase phases[] = {{static_cast<unsigned>(cfg.maxSize), 75},
                          {0, 25},
                          {static_cast<unsigned>(cfg.maxSize / 2), 65},
                          {static_cast<unsigned>(cfg.maxSize / 4), 40}};
  long op = 0;
  for (const Phase& phase : phases) {
    // Fixed at the start of each phase. With maxSize 400 the size goes up to 400, down to 0, up to
    // 200 and down to 100, so the final removeAll meets a tree that still holds elements.
    bool growing = phase.target > ref.size();
    while (growing ? ref.size() < phase.target : ref.size() > phase.target) {
      ++op;
      uint32_t key = rng() % keySpace;
      int dice = static_cast<int>(rng() % 100);
      // Two out of three insertions take a key 1 to 3 above the greatest one held, so most appends
      // land at the right end. The emptiness test must come first, as rbegin of an empty set may
      // not be read.
      if (cfg.appendOften && dice < phase.insertPercent && !ref.empty() && rng() % 3 != 0)
        key = *ref.rbegin() + 1 + rng() % 3;
      if (dice >= phase.insertPercent && !ref.empty() && rng() % 4 != 0) {
        // Mostly remove held keys, so that shrinking ends.
        auto it = ref.lower_bound(key);
        // Takes the next held key at or above the drawn one, or the smallest if there is none.
        // With 10, 20 and 30 held, a draw of 15 removes 20 and a draw of 35 removes 10.
        key = it != ref.end() ? *it : *ref.begin();
      }
      // Declared outside the condition because the tracker keeps a pointer to it during the
      // operation. The snapshot has to precede the change, and the reset has to drop the reports
      // of the previous operation, or checkReports would mix the two.
      Snapshot before;
      if (cfg.reports) before = snapshot(tree, tree.tracker);
      tree.tracker.resetOp();
      tree.tracker.pBefore = cfg.reports ? &before : nullptr;
      Cursor c(tree);
      bool found = tree.locateElementWithKey(&key, c);
      ASSERT_EQ(found, ref.count(key) == 1) << "op " << op;
      if (found) {
        ASSERT_EQ(Cursor::ELEMENT_FOUND, c.iv_state);
        ASSERT_EQ(key, keyAt<E>(tree, c.iv_pNode, c.iv_nElem));
      } else {
        // A missing key leaves the cursor at an insertion position, which must be in a leaf, level
        // 0, since new elements enter the tree there.
        ASSERT_EQ(Cursor::POSITION_FOUND, c.iv_state);
        ASSERT_EQ(0, c.iv_nLevel);
      }
      if (dice < phase.insertPercent) {
        if (found) {
          // Neighbours of a held key by cursor steps.
          Cursor n = c;
          // A held key is not inserted again. The step checks use copies of the cursor and change
          // nothing in the tree, so the loop goes on without the structural check.
          auto it = ref.find(key);
          bool hasNext = std::next(it) != ref.end();
          ASSERT_EQ(hasNext, n.setToNext()) << "op " << op;
          if (hasNext) {
            ASSERT_EQ(*std::next(it), keyAt<E>(tree, n.iv_pNode, n.iv_nElem));
          }
          Cursor p = c;
          bool hasPrev = it != ref.begin();
          ASSERT_EQ(hasPrev, p.setToPrev()) << "op " << op;
          if (hasPrev) {
            ASSERT_EQ(*std::prev(it), keyAt<E>(tree, p.iv_pNode, p.iv_nElem));
          }
          continue;
        }
        bool fSeq = cfg.seqOften ? rng() % 2 == 0 : rng() % 64 == 0;
        E e = makeElem<E>(key);
        if (cfg.appendOften)
          tree.appendAt(&e, c);
        else
          tree.addAt(&e, c, fSeq);
        ref.insert(key);
        // Kept equal to ref by inserting at the sorted position, which spares building a new array
        // from the set for each check.
        sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), key), key);
        // After an insertion the cursor must stand on the new element itself, in a leaf, even if
        // splits or shifts moved it to another node.
        ASSERT_EQ(Cursor::ELEMENT_FOUND, c.iv_state);
        ASSERT_EQ(key, keyAt<E>(tree, c.iv_pNode, c.iv_nElem)) << "op " << op;
        ASSERT_EQ(0, c.iv_nLevel);
      } else {
        // Neighbour searches of the key before it may go.
        Cursor l(tree), g(tree);
        // lower_bound gives the first key not below the wanted one, so its predecessor is the
        // greatest smaller key; upper_bound gives the smallest greater key. For 20 in {10, 20, 30}
        // these are 10 and 30. Separate cursors leave c untouched for the removal below.
        auto lo = ref.lower_bound(key);
        bool hasLess = lo != ref.begin();
        ASSERT_EQ(hasLess, tree.locateElementWithLessKey(&key, l)) << "op " << op;
        if (hasLess) {
          ASSERT_EQ(*std::prev(lo), keyAt<E>(tree, l.iv_pNode, l.iv_nElem));
        } else {
          ASSERT_EQ(Cursor::INVALID, l.iv_state);
        }
        auto hi = ref.upper_bound(key);
        bool hasGreater = hi != ref.end();
        ASSERT_EQ(hasGreater, tree.locateElementWithGreaterKey(&key, g)) << "op " << op;
        if (hasGreater) {
          ASSERT_EQ(*hi, keyAt<E>(tree, g.iv_pNode, g.iv_nElem));
        }
        if (!found) continue;
        // One removal in sixteen skips balancing, so that later operations also meet thinly filled
        // nodes.
        tree.removeAt(c, rng() % 16 == 0);
        ref.erase(key);
        sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), key));
        ASSERT_EQ(Cursor::INVALID, c.iv_state);
      }
      ASSERT_EQ("", checkTree<E>(tree, tree.tracker, sorted)) << "op " << op << "\n" << shape<E>(tree);
      if (cfg.reports) {
        ASSERT_EQ("", checkReports(tree, tree.tracker, before)) << "op " << op;
      }
      maxLevel = std::max(maxLevel, tree.rootLevel());
      ASSERT_EQ(ref.size(), tree.numberOfElements());
      // The walks visit every element, so they run only at every 97th operation, and not at all if
      // that one ended early without a change.
      if (op % 97 == 0) {
        // Full walks both ways.
        std::vector<uint32_t> fwd, bwd;
        Cursor w(tree);
        for (bool ok = w.setToFirst(); ok; ok = w.setToNext()) fwd.push_back(keyAt<E>(tree, w.iv_pNode, w.iv_nElem));
        for (bool ok = w.setToLast(); ok; ok = w.setToPrev()) bwd.push_back(keyAt<E>(tree, w.iv_pNode, w.iv_nElem));
        ASSERT_TRUE(std::equal(fwd.begin(), fwd.end(), ref.begin(), ref.end())) << "op " << op;
        ASSERT_TRUE(std::equal(bwd.begin(), bwd.end(), ref.rbegin(), ref.rend())) << "op " << op;
      }
    }
  }
  // Deep enough that inner levels split, shift and merge.
  EXPECT_GE(maxLevel, cfg.minLevel) << cfg.name;
  tree.removeAll();
  ref.clear();
  ASSERT_EQ("", checkTree<E>(tree, tree.tracker, ref));
  ASSERT_EQ(1u, tree.tracker.live.size());
}

// Found by GoogleTest through argument-dependent lookup, so that messages show the configuration's
// name instead of its raw bytes.
void PrintTo(const Config& cfg, std::ostream* os) { *os << cfg.name; }

class BTreeDifferential : public ::testing::TestWithParam<Config> {};

TEST_P(BTreeDifferential, MatchesStdSetWithInvariantsAfterEveryOperation) {
  const Config& cfg = GetParam();
  for (uint32_t seed = 1; seed <= cfg.seeds; ++seed) {
    if (cfg.wide)
      runDifferential<Wide>(cfg, seed);
    else
      runDifferential<uint32_t>(cfg, seed);
    // A fatal failure returns only from runDifferential, so without this test the remaining seeds
    // would run on after it.
    if (HasFatalFailure()) return;
  }
}

// Small orders make splits and merges frequent at small sizes. A tree of level 1 holds at most
// (inner + 1) * leaf + inner elements: for L64_I32_wide 33 * 64 + 32 = 2144, so 4000 elements
// force level 2, whereas 2000 elements of L128_I85_wide fit in level 1. Report checks hash every
// live node around each operation, and are off for the largest trees.
INSTANTIATE_TEST_SUITE_P(
    Orders, BTreeDifferential,
    ::testing::Values(Config{"L4_I4", 4, 4, false, 400, false, true, 2},
                      Config{"L5_I4", 5, 4, false, 400, false, true, 2},
                      Config{"L4_I5_wide", 4, 5, true, 400, false, true, 2},
                      Config{"L8_I4", 8, 4, false, 600, false, true, 2},
                      Config{"L8_I4_seq", 8, 4, false, 600, true, true, 2},
                      Config{"L4_I4_seq_wide", 4, 4, true, 300, true, true, 2},
                      Config{"L16_I4", 16, 4, false, 800, false, true, 2},
                      Config{"L32_I8_wide", 32, 8, true, 1500, false, true, 1},
                      Config{"L64_I32_wide", 64, 32, true, 4000, false, false, 1},
                      Config{"L128_I64", 128, 64, false, 9000, false, false, 1},
                      Config{"L128_I85_wide", 128, 85, true, 2000, false, true, 1, 1},
                      Config{"L4_I4_append", 4, 4, false, 400, false, true, 2, 2, true},
                      Config{"L8_I4_append_wide", 8, 4, true, 600, false, true, 2, 2, true},
                      Config{"L8_I5_append", 8, 5, false, 600, false, true, 2, 2, true},
                      Config{"L128_I64_append", 128, 64, false, 9000, false, false, 1, 1, true}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// An insertion whose node allocation fails leaves the tree as it was (only
// splits of full ancestors already done remain) and leaks no node.
TEST(BTreeAllocationFailure, InsertionLeavesAWholeTree) {
  // Each round lets nFailAt allocations succeed and fails the next. The counter is set after
  // construction, so the first leaf is not counted. At most 1 + 39 = 40 nodes of 4 elements, 160
  // keys, exist before a failure, so 400 draws are ample.
  for (int nFailAt = 0; nFailAt < 40; ++nFailAt) {
    QelBTree::Ops ops = makeOps<uint32_t>(4, 4);
    TestTree tree(ops);
    std::set<uint32_t> keys;
    std::mt19937 rng(static_cast<unsigned>(nFailAt));
    bool fFailed = false;
    tree.tracker.nFailAt = nFailAt;
    for (int i = 0; i < 400 && !fFailed; ++i) {
      uint32_t key = rng() % 100000;
      if (keys.count(key) != 0) continue;
      Cursor c(tree);
      ASSERT_FALSE(tree.locateElementWithKey(&key, c));
      try {
        tree.addAt(&key, c, false);
        // Reached only if addAt returned, so a key whose insertion threw is not expected in the
        // tree.
        keys.insert(key);
      } catch (const std::bad_alloc&) {
        fFailed = true;
      }
      ASSERT_EQ(check(tree), "") << "fail at " << nFailAt << ", step " << i;
      // Needed besides check, which draws its expected keys from the tree and would not notice a
      // lost one.
      ASSERT_EQ(heldKeys(tree), keys);
    }
    ASSERT_TRUE(fFailed) << nFailAt;
    tree.tracker.nFailAt = -1;
    // These keys lie above the random range, so insertKey's demand that the key is missing holds.
    for (uint32_t k = 100000; k < 100050; ++k) insertKey<uint32_t>(tree, k);  // still usable
    EXPECT_EQ(check(tree), "");
  }
}

}  // namespace

namespace {

// Keys appended in order leave every node off the rightmost path full but
// one element, and the tree matches one built by ordinary insertion.
TEST(BTreeAppend, KeysInOrderLeaveNodesFullButOne) {
  for (const auto& [nLeaf, nInner] : {std::pair{4, 4}, std::pair{8, 4}, std::pair{8, 5}, std::pair{16, 8}}) {
    QelBTree::Ops ops = makeOps<uint32_t>(nLeaf, nInner);
    TestTree tree(ops);
    std::set<uint32_t> keys;
    for (uint32_t k = 1; k <= 2000; ++k) {
      Snapshot before = snapshot(tree, tree.tracker);
      tree.tracker.resetOp();
      tree.tracker.pBefore = &before;
      Cursor c(tree);
      ASSERT_FALSE(tree.locateElementWithKey(&k, c));
      tree.appendAt(&k, c);
      keys.insert(k);
      ASSERT_EQ(Cursor::ELEMENT_FOUND, c.iv_state);
      ASSERT_EQ(k, keyAt<uint32_t>(tree, c.iv_pNode, c.iv_nElem));
      ASSERT_EQ("", check(tree)) << nLeaf << "/" << nInner << " key " << k << "\n" << shape<uint32_t>(tree);
      ASSERT_EQ("", checkReports(tree, tree.tracker, before)) << k;
    }
    EXPECT_EQ(keys, heldKeys(tree));
    EXPECT_GE(tree.rootLevel(), 2);
    // Off the rightmost path: order - 1 elements in every node.
    for (const auto& [node, scope] : tree.tracker.live) {
      bool fRightmost = false;
      // Climbing from the last leaf by parent links passes exactly the nodes on the rightmost
      // path, which may be partly filled.
      for (QelBTree::Node* p = tree.edgeNode(QelBTree::LAST); p != nullptr; p = p->pParent) fRightmost |= p == node;
      if (!fRightmost) {
        // With leaf order 4 the first leaf ends as 1 2 3, and 4 is the separator above it. An
        // ordinary split would leave leaves about half full.
        EXPECT_EQ(ops.nOrder[scope] - 1, node->nNumOfElems) << nLeaf << "/" << nInner;
      }
    }
    // Anywhere else an append is an ordinary insertion.
    uint32_t k = 0;
    // Key 0 belongs before all others, so its position is in the first leaf and not at the end of
    // the tree.
    Cursor c(tree);
    ASSERT_FALSE(tree.locateElementWithKey(&k, c));
    tree.appendAt(&k, c);
    EXPECT_EQ("", check(tree));
    EXPECT_EQ(2001u, tree.numberOfElements());
  }
}

// An append whose node allocation fails leaves the tree exactly as it was
// and leaks no node.
TEST(BTreeAppend, FailedAllocationLeavesTheTree) {
  for (int nFailAt = 0; nFailAt < 40; ++nFailAt) {
    QelBTree::Ops ops = makeOps<uint32_t>(4, 4);
    TestTree tree(ops);
    std::set<uint32_t> keys;
    tree.tracker.nFailAt = nFailAt;
    bool fFailed = false;
    for (uint32_t k = 1; k < 400 && !fFailed; ++k) {
      // An append that grows several levels needs several nodes, and a later allocation may fail
      // after earlier ones succeeded. The count must return to this value; unlike with addAt, no
      // finished split of an ancestor may remain.
      const size_t nLive = tree.tracker.live.size();
      Cursor c(tree);
      ASSERT_FALSE(tree.locateElementWithKey(&k, c));
      try {
        tree.appendAt(&k, c);
        keys.insert(k);
      } catch (const std::bad_alloc&) {
        fFailed = true;
        EXPECT_EQ(nLive, tree.tracker.live.size());
      }
      ASSERT_EQ(check(tree), "") << "fail at " << nFailAt << ", key " << k;
      ASSERT_EQ(heldKeys(tree), keys);
    }
    ASSERT_TRUE(fFailed) << nFailAt;
    tree.tracker.nFailAt = -1;
    // Above all keys held, so these insertions take the append path again after the failure.
    for (uint32_t k = 1000; k < 1050; ++k) {
      Cursor c(tree);
      ASSERT_FALSE(tree.locateElementWithKey(&k, c));
      tree.appendAt(&k, c);
    }
    EXPECT_EQ(check(tree), "");
  }
}

}  // namespace

namespace {

// A seeded tree starts on a seed leaf, keeps it while it fits, moves into a
// leaf of the full order at the first insertion into a full seed, and then
// behaves as any tree; removeAll of an inner root starts on a seed again.
TEST(BTreeSeedLeaf, GrowsIntoAFullLeafAndMatchesTheReference) {
  QelBTree::Ops ops = makeSeededOps<uint32_t>(8, 4, 3);
  TestTree tree(ops);
  QelBTree::Node* seed = tree.edgeNode(QelBTree::ROOT);
  ASSERT_EQ(1u, tree.tracker.seeds.count(seed));
  EXPECT_EQ(1u, tree.numberOfNodes(QelBTree::OUTER));
  insertKeys(tree, {30, 10, 20});
  // Three elements fill the seed of 3 slots exactly, and a full seed is still kept; only the next
  // insertion moves the tree.
  EXPECT_EQ(seed, tree.edgeNode(QelBTree::ROOT));
  EXPECT_EQ("[10 20 30]", shape<uint32_t>(tree));
  EXPECT_EQ(check(tree), "");

  insertKey<uint32_t>(tree, 15);
  QelBTree::Node* leaf = tree.edgeNode(QelBTree::ROOT);
  EXPECT_NE(seed, leaf);
  // The seed must have gone through its own free hook. Freeing it as an ordinary leaf would put an
  // error in the tracker, which the check below returns.
  EXPECT_TRUE(tree.tracker.seeds.empty());
  EXPECT_EQ(leaf, tree.edgeNode(QelBTree::FIRST));
  EXPECT_EQ(leaf, tree.edgeNode(QelBTree::LAST));
  EXPECT_EQ("[10 15 20 30]", shape<uint32_t>(tree));
  EXPECT_EQ(1u, tree.numberOfNodes(QelBTree::OUTER));
  EXPECT_EQ(check(tree), "");

  // Random insertions and removals against std::set, down to empty.
  std::set<uint32_t> keys = {10, 15, 20, 30};
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const uint32_t key = rng() % 500;
    // Changing the reference also decides whether the tree is changed: a key already held is not
    // inserted and a missing one not removed, as the helpers would fail on either.
    if (i < 2000 ? keys.insert(key).second : keys.erase(key) != 0) {
      if (i < 2000)
        insertKey<uint32_t>(tree, key);
      else
        removeKey<uint32_t>(tree, key);
      ASSERT_EQ(check(tree), "") << "step " << i;
    }
  }
  // Iterates over a copy, because erasing from keys inside the loop would invalidate the iterator
  // in use.
  for (uint32_t k : std::set<uint32_t>(keys)) {
    removeKey<uint32_t>(tree, k);
    keys.erase(k);
  }
  ASSERT_EQ(check(tree), "");
  EXPECT_TRUE(tree.tracker.seeds.empty());  // an emptied tree keeps its full leaf

  for (uint32_t k = 0; k < 40; ++k) insertKey<uint32_t>(tree, k);
  ASSERT_GT(tree.rootLevel(), 0);
  tree.removeAll();
  EXPECT_EQ(1u, tree.tracker.seeds.count(tree.edgeNode(QelBTree::ROOT)));
  EXPECT_EQ(check(tree), "");
  // Five keys exceed the 3 slots of the new seed, so the growth into a full leaf happens a second
  // time in the same tree.
  insertKeys(tree, {5, 4, 3, 2, 1});
  EXPECT_EQ(check(tree), "");
  EXPECT_EQ("[1 2 3 4 5]", shape<uint32_t>(tree));
}

// Seeds of one slot up: each stays while it fits, grows at the first
// insertion into it when full, and the tree then holds what std::set holds.
TEST(BTreeSeedLeaf, EverySeedOrderGrowsWhenFullAndMatchesTheReference) {
  for (int nSeed : {1, 2, 7}) {
    SCOPED_TRACE(nSeed);
    QelBTree::Ops ops = makeSeededOps<uint32_t>(8, 4, nSeed);
    TestTree tree(ops);
    QelBTree::Node* seed = tree.edgeNode(QelBTree::ROOT);
    std::set<uint32_t> keys;
    // Falling keys put each new element at the front, so the elements already in the seed have to
    // move up within its few slots.
    for (int i = 0; i < nSeed; ++i) {
      insertKey<uint32_t>(tree, 1000 - static_cast<uint32_t>(i));
      keys.insert(1000 - static_cast<uint32_t>(i));
    }
    EXPECT_EQ(seed, tree.edgeNode(QelBTree::ROOT));
    EXPECT_EQ(checkTree<uint32_t>(tree, tree.tracker, keys), "");
    // With 7 slots this is the eighth element, which just fills the new leaf of order 8 without a
    // split.
    insertKey<uint32_t>(tree, 1);
    keys.insert(1);
    EXPECT_TRUE(tree.tracker.seeds.empty());
    EXPECT_EQ(checkTree<uint32_t>(tree, tree.tracker, keys), "");
    std::mt19937 rng(static_cast<unsigned>(nSeed));
    for (int i = 0; i < 1500; ++i) {
      const uint32_t key = rng() % 300;
      // Two of three operations insert. Keys are drawn below 300, so the seed's first keys, 994
      // and above, stay in the tree throughout.
      const bool fAdd = rng() % 3 != 0;
      if (fAdd ? keys.insert(key).second : keys.erase(key) != 0) {
        if (fAdd)
          insertKey<uint32_t>(tree, key);
        else
          removeKey<uint32_t>(tree, key);
      }
    }
    EXPECT_EQ(checkTree<uint32_t>(tree, tree.tracker, keys), "");
  }
}

// removeAll of a one-leaf tree keeps the seed it is on.
TEST(BTreeSeedLeaf, RemoveAllOfASeedKeepsIt) {
  QelBTree::Ops ops = makeSeededOps<uint32_t>(8, 4, 2);
  TestTree tree(ops);
  insertKeys(tree, {1, 2});
  QelBTree::Node* seed = tree.edgeNode(QelBTree::ROOT);
  tree.removeAll();
  EXPECT_EQ(seed, tree.edgeNode(QelBTree::ROOT));
  EXPECT_EQ(1u, tree.tracker.seeds.count(seed));
  EXPECT_EQ(check(tree), "");
  // The third key exceeds the kept seed's 2 slots, so the emptied seed must still be able to grow.
  insertKeys(tree, {9, 8, 7});
  EXPECT_EQ(check(tree), "");
}

// A failed allocation of the full leaf leaves the seed and its elements.
TEST(BTreeSeedLeaf, FailedGrowthLeavesTheSeed) {
  QelBTree::Ops ops = makeSeededOps<uint32_t>(8, 4, 2);
  TestTree tree(ops);
  insertKeys(tree, {1, 2});
  QelBTree::Node* seed = tree.edgeNode(QelBTree::ROOT);
  // Set only once the seed is full, so the very next allocation, that of the full leaf, is the one
  // that throws.
  tree.tracker.nFailAt = 0;
  uint32_t key = 3;
  Cursor c(tree);
  ASSERT_FALSE(tree.locateElementWithKey(&key, c));
  EXPECT_THROW(tree.addAt(&key, c, false), std::bad_alloc);
  tree.tracker.nFailAt = -1;
  EXPECT_EQ(seed, tree.edgeNode(QelBTree::ROOT));
  EXPECT_EQ("[1 2]", shape<uint32_t>(tree));
  EXPECT_EQ(check(tree), "");
  // Searches again with a fresh cursor instead of relying on the one that went through the failed
  // insertion.
  insertKey<uint32_t>(tree, 3);
  EXPECT_EQ(check(tree), "");
}

}  // namespace
