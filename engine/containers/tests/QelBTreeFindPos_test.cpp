/*
 * Checks where a B-tree key search leaves its cursor, for keys the tree holds and for keys it does
 * not. Keys go in through insertKey, whose failed lookup supplies the position for addAt; find
 * then runs the search on a fresh cursor and returns the answer together with that cursor. A hit
 * ends on the element itself, which may lie above the leaves; a miss ends in a leaf, at the index
 * where the key would go. The tests compare node, index and level with trees small enough to lay
 * out by hand.
 */
#include "containers/QelBTreeFindPos.h"

#include <gtest/gtest.h>

#include "QelBTreeTestTree.h"

namespace {

using namespace qel_btree_test;
using Cursor = QelBTree::Cursor;

// The key must be absent: a duplicate fails the assertion, which returns before addAt can use a
// cursor standing on an element.
void insertKey(TestTree& tree, uint32_t key) {
  Cursor c(tree);
  ASSERT_FALSE(tree.locateElementWithKey(&key, c));
  tree.addAt(&key, c);
}

struct Found {
  bool found;
  Cursor cursor;
};

Found find(const QelBTree& tree, uint32_t key) {
  Cursor c(tree);
  bool found = QelBTreeFindPos<KeyOps<uint32_t>>::findPos(&key, &c);
  return {found, c};
}

TEST(BTreeFindPos, EmptyTreeGivesPositionZeroInTheRootLeaf) {
  QelBTree::Ops ops = makeOps<uint32_t>(8, 4);
  TestTree tree(ops);
  Found f = find(tree, 7);
  EXPECT_FALSE(f.found);
  EXPECT_EQ(Cursor::POSITION_FOUND, f.cursor.iv_state);
  EXPECT_EQ(0, f.cursor.iv_nElem);
  EXPECT_EQ(0, f.cursor.iv_nLevel);
  EXPECT_EQ(tree.edgeNode(QelBTree::ROOT), f.cursor.iv_pNode);
}

TEST(BTreeFindPos, OneElementLeafGivesIndexZeroBeforeAndOneAfter) {
  QelBTree::Ops ops = makeOps<uint32_t>(8, 4);
  TestTree tree(ops);
  insertKey(tree, 10);
  Found before = find(tree, 5), after = find(tree, 15), at = find(tree, 10);
  EXPECT_FALSE(before.found);
  EXPECT_EQ(0, before.cursor.iv_nElem);
  EXPECT_FALSE(after.found);
  EXPECT_EQ(1, after.cursor.iv_nElem);
  EXPECT_EQ(Cursor::POSITION_FOUND, after.cursor.iv_state);
  EXPECT_TRUE(at.found);
  EXPECT_EQ(Cursor::ELEMENT_FOUND, at.cursor.iv_state);
  EXPECT_EQ(0, at.cursor.iv_nElem);
}

// Three leaves under one root: [20 80]([10 11 12 13 14][30 40 45 50 60 70][90 91 92 93]).
class BTreeFindPosThreeLeaves : public ::testing::Test {
 protected:
  BTreeFindPosThreeLeaves() : ops(makeOps<uint32_t>(8, 4)), tree(ops) {
    for (uint32_t k : {10, 20, 30, 40, 50, 60, 70, 80, 90, 11, 12, 13, 14, 91, 92, 93, 45})
      insertKey(tree, k);
  }
  QelBTree::Node* leaf(int i) { return tree.link(tree.edgeNode(QelBTree::ROOT), i); }

  // Declared before tree, because members are initialized in this order and tree is constructed
  // from ops.
  QelBTree::Ops ops;
  TestTree tree;
};

// The other tests of this fixture rely on the leaf numbers and indexes of exactly this shape.
TEST_F(BTreeFindPosThreeLeaves, ShapeIsAsBuilt) {
  ASSERT_EQ("[20 80]([10 11 12 13 14][30 40 45 50 60 70][90 91 92 93])", shape<uint32_t>(tree));
}

TEST_F(BTreeFindPosThreeLeaves, KeysOutsideTheRangeGiveTheEdgesOfTheEdgeLeaves) {
  Found low = find(tree, 1), high = find(tree, 1000);
  EXPECT_FALSE(low.found);
  EXPECT_EQ(tree.edgeNode(QelBTree::FIRST), low.cursor.iv_pNode);
  EXPECT_EQ(0, low.cursor.iv_nElem);
  EXPECT_FALSE(high.found);
  EXPECT_EQ(tree.edgeNode(QelBTree::LAST), high.cursor.iv_pNode);
  EXPECT_EQ(4, high.cursor.iv_nElem);
}

TEST_F(BTreeFindPosThreeLeaves, KeyHeldInTheRootIsFoundThere) {
  for (int i = 0; i < 2; ++i) {
    uint32_t key = i == 0 ? 20 : 80;
    Found f = find(tree, key);
    EXPECT_TRUE(f.found);
    EXPECT_EQ(tree.edgeNode(QelBTree::ROOT), f.cursor.iv_pNode);
    EXPECT_EQ(i, f.cursor.iv_nElem);
    EXPECT_EQ(1, f.cursor.iv_nLevel);
  }
}

TEST_F(BTreeFindPosThreeLeaves, KeyBetweenSeparatorsDescendsTheLinkBetweenThem) {
  struct Case {
    uint32_t key;
    bool found;
    int leaf;
    int index;
  };
  // On a miss the index counts the smaller keys in the leaf: 46 follows 30, 40 and 45 and gives 3,
  // while 79 follows all six and gives 6, one past the end.
  const Case cases[] = {{15, false, 0, 5}, {21, false, 1, 0}, {46, false, 1, 3},
                        {45, true, 1, 2},  {79, false, 1, 6}, {81, false, 2, 0},
                        {93, true, 2, 3}};
  for (const Case& k : cases) {
    Found f = find(tree, k.key);
    EXPECT_EQ(k.found, f.found) << k.key;
    EXPECT_EQ(leaf(k.leaf), f.cursor.iv_pNode) << k.key;
    EXPECT_EQ(k.index, f.cursor.iv_nElem) << k.key;
    EXPECT_EQ(0, f.cursor.iv_nLevel) << k.key;
  }
}

TEST(BTreeFindPos, KeysAtTheEndsOfTheUnsignedRangeOrderAsNumbers) {
  QelBTree::Ops ops = makeOps<uint32_t>(4, 4);
  TestTree tree(ops);
  // Compared as signed numbers, 0x80000000 would sort below 0. Seven keys exceed the four a leaf
  // holds, so the comparisons also steer a descent.
  const uint32_t keys[] = {0xFFFFFFFFu, 0, 0x80000000u, 0x7FFFFFFFu, 1, 0xFFFFFFFEu, 0x80000001u};
  for (uint32_t k : keys) insertKey(tree, k);
  for (uint32_t k : keys) EXPECT_TRUE(find(tree, k).found) << k;
  EXPECT_EQ("", checkTree<uint32_t>(tree, tree.tracker, std::set<uint32_t>(std::begin(keys), std::end(keys))));
}

}  // namespace
