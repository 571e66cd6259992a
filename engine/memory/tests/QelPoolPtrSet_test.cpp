/*
 * Checks that pointer sets built on B-trees take their nodes from the pools of a partition's
 * allocator and give them back. The tests for the global partition share a fixture that owns the
 * allocator, while the last test publishes a thread table for request sets. An allocator has to
 * exist before the first set is built and outlive the last one. Sets therefore live in inner
 * blocks, and the number of pool segments counted after such a block shows whether a node was left
 * behind.
 */
#include "memory/QelPoolPtrSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "containers/QelKeySetCompare.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"

namespace {

// A global partition of this test only.
struct TestPart {};

using W = QelKeySetWord;
using NodeOps = QelGlobPoolKeySetNodeOps<W, TestPart, 512, 16, 32, 4>;

struct Item {
  uint32_t id;
};

struct ItemKeyOps {
  typedef uint32_t Key;
  typedef Item* Elem;
  // The key is a reference into the item itself, so an item has to stay alive, with its id
  // unchanged, while a set holds it.
  static const Key& getKey(const Elem& e) { return e->id; }
  static int compare(const Key& k, const Elem& e) { return qelCompareKeys(k, e->id); }
};

using ItemKeySet = QelGlobPoolPtrKeySet<ItemKeyOps, TestPart, 8, 4, 8, 4>;
using ItemPtrSet = QelGlobPoolPtrSet<Item*, TestPart, 8, 4, 8, 4>;
using RequestSet = QelThrdPoolPtrSet<Item*, QelPart::Request, 64, 32, 16, 4>;
using SmallSeedOps = QelSmallSeededKeySetNodeOps<QelGlobPoolKeySetNodeOps<W, TestPart, 8, 4, 8, 4>, 2, 16>;
using SmallSeededSet = QelPtrKeySet<ItemKeyOps, SmallSeedOps>;

// The test partition's allocator for the length of one test.
class PoolPtrSetTest : public ::testing::Test {
 protected:
  // As a fixture member it is built before the test body and destroyed after it, so sets local to
  // the body still find their pools when they free their nodes.
  QelMemAlloc alloc{QelGlobMemAllocDescriptor<TestPart>::getInstance().getBlockAllocatorDescriptorList()};
};

TEST_F(PoolPtrSetTest, NodesComeFromTheSizeClassesOfTheirNodeSizeAndCount) {
  QelBTree::Node* inner = NodeOps::allocInnerNode(nullptr);
  QelBTree::Node* outer = NodeOps::allocOuterNode(nullptr);
  QelMemAlloc::Pool* innerPool = NodeOps::InnerAllocator::cv_descriptor->pPool;
  QelMemAlloc::Pool* outerPool = NodeOps::OuterAllocator::cv_descriptor->pPool;
  EXPECT_EQ(innerPool->getBlockSize(), QelMemAlloc::blockSizeFor(NodeOps::INNER_NODE_SIZE));
  EXPECT_EQ(outerPool->getBlockSize(), QelMemAlloc::blockSizeFor(NodeOps::OUTER_NODE_SIZE));
  // The pool dimensions are the third and fourth arguments of NodeOps, 512 for outer and 16 for
  // inner nodes; the last two, 32 and 4, are the node orders checked below.
  EXPECT_EQ(NodeOps::InnerAllocator::cv_descriptor->pBlockAllocator->getPoolDim(), 16u);
  EXPECT_EQ(NodeOps::OuterAllocator::cv_descriptor->pBlockAllocator->getPoolDim(), 512u);
  EXPECT_EQ(NodeOps::INNER_NODE_SIZE, QelBTree::innerNodeSize(sizeof(W), 4));
  EXPECT_EQ(NodeOps::OUTER_NODE_SIZE, QelBTree::leafNodeSize(sizeof(W), 32));
  ASSERT_NE(alloc.locatePoolSegment(inner), nullptr);
  // The inner node is the first block of its segment, so the next free block starts exactly one
  // block size behind it.
  EXPECT_EQ(innerPool->getFreeBlock(),
            reinterpret_cast<unsigned char*>(inner) + innerPool->getBlockSize());  // first block of a new segment
  EXPECT_EQ(alloc.locatePoolSegment(outer)->uNumOfBlocks, outerPool->getPoolDim());
  NodeOps::freeInnerNode(inner, nullptr);
  NodeOps::freeOuterNode(outer, nullptr);
  // Freeing a null node has to be accepted and must not disturb the segment count that follows.
  NodeOps::freeOuterNode(nullptr, nullptr);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
}

TEST_F(PoolPtrSetTest, RecordsHaveNodeSlotsButNoLoadOrUpdateSlots) {
  ItemKeySet keySet;
  ItemPtrSet ptrSet;
  for (const QelBTree::Ops* ops : {&keySet.ops(), &ptrSet.ops()}) {
    for (int scope : {QelBTree::INNER, QelBTree::OUTER}) {
      EXPECT_NE(ops->funcAllocNode[scope], nullptr);
      EXPECT_NE(ops->funcFreeNode[scope], nullptr);
      EXPECT_EQ(ops->funcLoadNode[scope], nullptr);
      EXPECT_EQ(ops->funcHandleNodeUpdate[scope], nullptr);
    }
    EXPECT_EQ(ops->nElemSize, int(sizeof(W)));
    EXPECT_EQ(ops->nOrder[QelBTree::INNER], 4);
    EXPECT_EQ(ops->nOrder[QelBTree::OUTER], 8);
  }
}

// Random adds and removes against std::set; every node is a pool block, and
// all of them are back when the sets are gone.
TEST_F(PoolPtrSetTest, SetsMatchStdSetAndGiveEveryNodeBack) {
  std::vector<Item> items(600);
  // 7 and 600 share no factor, so the ids are a permutation of 0 to 599 in which key order differs
  // from address order: item 85 has id 595, item 86 has id 2.
  for (uint32_t i = 0; i < items.size(); ++i) items[i].id = i * 7 % 600;
  std::mt19937 rng(7);
  {
    ItemKeySet keySet;
    ItemPtrSet ptrSet;
    std::set<uint32_t> ids;
    std::set<Item*> ptrs;
    for (int step = 0; step < 4000; ++step) {
      Item* it = &items[rng() % items.size()];
      // Two steps in three add, so the sets grow large while repeated adds and removals of absent
      // items still occur; for the latter both sides must report false.
      if (rng() % 3 != 0) {
        keySet.add(it);
        ptrSet.add(it);
        ids.insert(it->id);
        ptrs.insert(it);
      } else {
        EXPECT_EQ(keySet.remove(it), ids.erase(it->id) == 1);
        EXPECT_EQ(ptrSet.remove(it), ptrs.erase(it) == 1);
      }
    }
    // Guards the strength of the test: with a single inner node, splits of inner nodes would go
    // unexercised.
    ASSERT_GT(keySet.numberOfNodes(QelBTree::INNER), 1u);
    std::vector<uint32_t> got;
    ItemKeySet::Cursor c(keySet);
    for (bool f = c.setToFirst(); f; f = c.setToNext()) got.push_back(c.element()->id);
    EXPECT_EQ(got, std::vector<uint32_t>(ids.begin(), ids.end()));
    std::vector<Item*> gotPtrs;
    ItemPtrSet::Cursor p(ptrSet);
    for (bool f = p.setToFirst(); f; f = p.setToNext()) gotPtrs.push_back(p.element());
    EXPECT_EQ(gotPtrs, std::vector<Item*>(ptrs.begin(), ptrs.end()));
    EXPECT_GT(alloc.numberOfPoolSegments(), 0u);
    // Only the key set is emptied by hand. The pointer set goes out of scope still filled, so its
    // destructor has to return the nodes.
    keySet.removeAll();
    EXPECT_TRUE(keySet.isEmpty());
  }
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
}

// A set starts on a two-slot seed of its own size class, moves to a leaf of
// the full order at its third element and gives every node back.
TEST_F(PoolPtrSetTest, SmallSeedHoldsTwoElementsThenAFullLeafTakesOver) {
  EXPECT_EQ(SmallSeedOps::SEED_ORDER, 2);
  QelMemAlloc::Pool* seedPool = SmallSeedOps::SeedAllocator::cv_descriptor->pPool;
  QelMemAlloc::Pool* leafPool = SmallSeedOps::OuterAllocator::cv_descriptor->pPool;
  ASSERT_NE(seedPool, leafPool);
  EXPECT_EQ(seedPool->getBlockSize(), QelMemAlloc::blockSizeFor(QelBTree::leafNodeSize(sizeof(W), 2)));
  std::vector<Item> items(40);
  // Ids fall from 39 to 0 as the index rises, so each add puts a new smallest key in front.
  for (uint32_t i = 0; i < items.size(); ++i) items[i].id = 39 - i;
  {
    SmallSeededSet set;
    EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);  // the seed's
    set.add(&items[0]);
    set.add(&items[1]);
    EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);
    EXPECT_EQ(set.numberOfNodes(QelBTree::OUTER), 1u);
    set.add(&items[2]);  // the seed is full: a leaf of eight takes its place
    EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);  // the leaf's: the seed's went back
    // The segment count is 1 before and after the switch, so it cannot tell the seed from the
    // leaf; a seed pool without a free block can.
    EXPECT_EQ(seedPool->getFreeBlock(), nullptr);
    for (size_t i = 3; i < items.size(); ++i) set.add(&items[i]);
    std::vector<uint32_t> got;
    SmallSeededSet::Cursor c(set);
    for (bool f = c.setToFirst(); f; f = c.setToNext()) got.push_back(c.element()->id);
    std::vector<uint32_t> want(items.size());
    for (uint32_t i = 0; i < want.size(); ++i) want[i] = i;
    EXPECT_EQ(got, want);
    for (Item& it : items) EXPECT_TRUE(set.remove(&it));
    EXPECT_TRUE(set.isEmpty());
  }
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
}

TEST(ThrdPoolPtrSetTest, CopyIsIndependentAndEmptyingGivesNodesBack) {
  QelMemAlloc alloc(&QelPart::Request::setThrdAllocInfo,
                    QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList());
  // All ids are zero here, yet 300 elements are expected, because this set tells items apart by
  // pointer and not by id.
  std::vector<Item> items(300);
  {
    RequestSet source;
    for (Item& it : items) source.add(&it);
    const unsigned segmentsOfSource = alloc.numberOfPoolSegments();
    {
      RequestSet copy(source);
      EXPECT_EQ(copy.numberOfElements(), 300u);
      for (Item& it : items) EXPECT_TRUE(copy.contains(&it));
      RequestSet assigned;
      assigned.add(&items[0]);
      // The target already holds an element, so assignment has to replace existing content.
      // Emptying it later must leave the 150 odd-indexed items in the copy.
      assigned = copy;
      EXPECT_EQ(assigned.numberOfElements(), 300u);
      for (int i = 0; i < 300; i += 2) copy.remove(&items[i]);
      assigned.removeAll();
      EXPECT_EQ(copy.numberOfElements(), 150u);
    }
    EXPECT_EQ(source.numberOfElements(), 300u);
    for (Item& it : items) EXPECT_TRUE(source.contains(&it));
    EXPECT_EQ(alloc.numberOfPoolSegments(), segmentsOfSource);
    source.removeAll();
    // 300 elements need at least 19 leaves of 16 and so inner nodes as well; emptying the set has
    // to release the inner nodes' segment too.
    EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);  // the empty root leaf
  }
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
}

}  // namespace
