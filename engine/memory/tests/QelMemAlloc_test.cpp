/*
 * Checks the allocator that carves heap segments into blocks of one size. acquireBlockAllocator
 * returns a counted handle whose pool's dimension is the sum of the counts asked for; allocBlock
 * takes the head of the pool's free list or makes a segment when the list is empty, and freeBlock
 * puts a block at the head and withdraws its segment when no block of it is in use. The tests
 * predict addresses and list orders, by hand or through a model. The last ones cover descriptor
 * lists and the request kind's table.
 */
#include "memory/QelMemAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <random>
#include <vector>

namespace {

using Pool = QelMemAlloc::Pool;
using Block = QelMemAlloc::Pool::Block;
using Segment = QelMemAlloc::PoolSegment;
using BlockAllocator = QelMemAlloc::BlockAllocator;
using GlobDescriptor = BlockAllocator::GlobDescriptor;
using ThrdDescriptor = BlockAllocator::ThrdDescriptor;

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The pool's free list, head first; checks the backward links on the way.
std::vector<void*> freeList(const Pool& pool) {
  std::vector<void*> out;
  Block* prev = nullptr;
  // A free block carries its links in its own bytes. The loop step saves b in prev before b moves
  // on, and the head is expected to have a null pPrev.
  for (auto* b = static_cast<Block*>(pool.getFreeBlock()); b != nullptr; prev = b, b = b->pNext) {
    EXPECT_EQ(b->pPrev, prev);
    out.push_back(b);
  }
  return out;
}

// A global-kind allocator over no descriptors: pools come only from direct
// acquisitions.
class MemAllocTest : public ::testing::Test {
 protected:
  QelMemAlloc alloc{static_cast<GlobDescriptor*>(nullptr)};
};

TEST_F(MemAllocTest, NewSegmentHandsOutAscendingAndReusesLastReturned) {
  BlockAllocator* ba = alloc.acquireBlockAllocator(48, 4);
  Pool* pool = ba->getPool();
  std::vector<void*> got;
  for (int i = 0; i < 4; ++i) got.push_back(pool->allocBlock());
  Segment* seg = alloc.locatePoolSegment(got[0]);
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(addr(got[0]), addr(seg) + QelMemAlloc::SEGMENT_HEADER_SIZE);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(addr(got[i]), addr(got[i - 1]) + 48);
  EXPECT_EQ(seg->uNumOfBlocks, 4u);
  EXPECT_EQ(seg->uNumOfBlocksUsed, 4u);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);

  pool->freeBlock(got[2]);
  EXPECT_EQ(pool->allocBlock(), got[2]);
  for (void* p : got) pool->freeBlock(p);
  ba->release();
}

TEST_F(MemAllocTest, LastBlockBackFreesOnlySegmentAndNextAllocationMakesOne) {
  BlockAllocator* ba = alloc.acquireBlockAllocator(32, 3);
  Pool* pool = ba->getPool();
  void* a = pool->allocBlock();
  void* b = pool->allocBlock();
  Segment* seg = alloc.locatePoolSegment(a);
  pool->freeBlock(a);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);
  EXPECT_EQ(pool->getSpareSegment(), nullptr);
  pool->freeBlock(b);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
  EXPECT_EQ(pool->getFreeBlock(), nullptr);
  // Kept aside for the next segment, outside the free list and the set.
  EXPECT_EQ(pool->getSpareSegment(), seg);
  EXPECT_EQ(alloc.locatePoolSegment(a), nullptr);
  // b was returned last, yet a is handed out: a spare put back to use gets a fresh free list in
  // address order, not the old one.
  void* c = pool->allocBlock();
  EXPECT_EQ(alloc.numberOfPoolSegments(), 1u);
  EXPECT_EQ(pool->getSpareSegment(), nullptr);
  EXPECT_EQ(alloc.locatePoolSegment(c), seg);
  EXPECT_EQ(c, a);  // made anew: its first block first
  EXPECT_EQ(seg->uNumOfBlocksUsed, 1u);
  EXPECT_EQ(freeList(*pool), (std::vector<void*>{seg->blocks() + 32, seg->blocks() + 64}));
  pool->freeBlock(c);
  ba->release();  // the pool goes, and its spare with it (the leak check)
}

// Of two wholly free segments the pool keeps the one at the higher address,
// whichever comes back first.
TEST_F(MemAllocTest, OfTwoWhollyFreeSegmentsTheHigherIsKept) {
  for (bool fLowerFirst : {true, false}) {
    SCOPED_TRACE(fLowerFirst);
    BlockAllocator* ba = alloc.acquireBlockAllocator(48, 2);
    Pool* pool = ba->getPool();
    // With two blocks a segment, b[0] and b[1] fill one segment and b[2] and b[3] the next.
    void* b[4];
    for (void*& p : b) p = pool->allocBlock();
    Segment* s0 = alloc.locatePoolSegment(b[0]);
    Segment* s1 = alloc.locatePoolSegment(b[2]);
    ASSERT_NE(s0, s1);
    // std::less orders pointers into separate heap arrays, for which the built-in < gives no
    // guaranteed order.
    const bool f0Lower = std::less<Segment*>()(s0, s1);
    Segment* lower = f0Lower ? s0 : s1;
    Segment* higher = f0Lower ? s1 : s0;
    // b belongs to s0. If s0 is the lower one, b goes first when the lower is wanted first; if s0
    // is the higher one, b goes first when the higher is wanted. Both cases come down to the two
    // flags being equal.
    void* const* first = fLowerFirst == f0Lower ? b : b + 2;
    void* const* second = fLowerFirst == f0Lower ? b + 2 : b;
    pool->freeBlock(first[0]);
    pool->freeBlock(first[1]);
    EXPECT_EQ(pool->getSpareSegment(), fLowerFirst ? lower : higher);
    pool->freeBlock(second[0]);
    pool->freeBlock(second[1]);
    EXPECT_EQ(pool->getSpareSegment(), higher);
    EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
    EXPECT_EQ(pool->getFreeBlock(), nullptr);
    ba->release();
  }
}

// The spare serves only segments of its own block count.
TEST_F(MemAllocTest, ASegmentOfAnotherCountIsNeitherKeptNorReused) {
  BlockAllocator* b4 = alloc.acquireBlockAllocator(16, 4);
  Pool* pool = b4->getPool();
  void* p = pool->allocBlock();
  pool->freeBlock(p);
  ASSERT_NE(pool->getSpareSegment(), nullptr);
  // The dimension becomes 4 + 2 = 6 while the spare still has four blocks.
  BlockAllocator* b2 = alloc.acquireBlockAllocator(16, 2);
  void* q = pool->allocBlock();  // six blocks now: the four-block spare goes
  EXPECT_EQ(alloc.locatePoolSegment(q)->uNumOfBlocks, 6u);
  EXPECT_EQ(pool->getSpareSegment(), nullptr);
  // b4 keeps the pool alive; its dimension falls back to four, while the segment of q keeps the
  // six blocks it was made with.
  b2->release();
  pool->freeBlock(q);  // six blocks, but the next segment holds four
  EXPECT_EQ(pool->getSpareSegment(), nullptr);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
  b4->release();
}

TEST_F(MemAllocTest, FreedSegmentLeavesInterleavedBlocksOfOthersInOrder) {
  BlockAllocator* ba = alloc.acquireBlockAllocator(16, 3);
  Pool* pool = ba->getPool();
  std::vector<void*> b;
  for (int i = 0; i < 9; ++i) b.push_back(pool->allocBlock());  // segments A: 0-2, B: 3-5, C: 6-8
  ASSERT_EQ(alloc.numberOfPoolSegments(), 3u);
  Segment* const segA = alloc.locatePoolSegment(b[2]);
  Segment* const segB = alloc.locatePoolSegment(b[5]);
  Segment* const segC = alloc.locatePoolSegment(b[8]);
  // Free list built as B3 A0 C6 B4 A1 C7, then B5 comes back last.
  for (int i : {7, 1, 4, 6, 0, 3}) pool->freeBlock(b[i]);
  // Each return goes to the head, so the list reads in the reverse of the order 7, 1, 4, 6, 0, 3.
  EXPECT_EQ(freeList(*pool), (std::vector<void*>{b[3], b[0], b[6], b[4], b[1], b[7]}));
  // This is the last used block of B: b[5], b[3] and b[4] all leave the list, from its head and
  // its middle, and the others keep their order.
  pool->freeBlock(b[5]);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 2u);
  // B is gone (what its old addresses find depends on where the heap put
  // the segments); A and C stay.
  EXPECT_NE(alloc.locatePoolSegment(b[5]), segB);
  EXPECT_EQ(alloc.locatePoolSegment(b[2]), segA);
  EXPECT_EQ(alloc.locatePoolSegment(b[8]), segC);
  EXPECT_EQ(freeList(*pool), (std::vector<void*>{b[0], b[6], b[1], b[7]}));
  for (int i : {2, 8}) pool->freeBlock(b[i]);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
  EXPECT_EQ(pool->getFreeBlock(), nullptr);
  ba->release();
}

// A model of one pool's free list: what the next allocation hands out and in
// which order the free blocks stand, segment by segment.
class PoolModel {
 public:
  // The pool must have no free and no used blocks when the model starts, and from then on every
  // allocation and return must go through the model.
  PoolModel(QelMemAlloc& alloc, Pool& pool) : alloc_(alloc), pool_(pool) {}

  // An empty model list means the pool must make a segment: the first block is returned and the
  // rest are queued in address order. With three blocks of 24 bytes, offset 0 is returned and 24
  // and 48 are queued; with one block nothing is queued.
  void* alloc() {
    if (free_.empty()) {
      void* p = pool_.allocBlock();
      Segment* seg = alloc_.locatePoolSegment(p);
      EXPECT_EQ(addr(p), addr(seg) + QelMemAlloc::SEGMENT_HEADER_SIZE);
      EXPECT_EQ(seg->uNumOfBlocks, pool_.getPoolDim());
      const uint32_t n = seg->uNumOfBlocks;
      used_[seg] = 1;
      for (uint32_t i = 1; i < n; ++i) {
        void* q = seg->blocks() + std::size_t(i) * pool_.getBlockSize();
        free_.push_back(q);
        segOf_[q] = seg;
      }
      segOf_[p] = seg;
      return p;
    }
    void* expected = free_.front();
    free_.pop_front();
    void* p = pool_.allocBlock();
    EXPECT_EQ(p, expected);
    ++used_[segOf_[p]];
    return p;
  }

  void release(void* p) {
    // Overwriting the block must come before freeBlock, which puts the free-list links into the
    // same bytes.
    std::memset(p, 0xA5, pool_.getBlockSize());  // the caller owns every byte
    pool_.freeBlock(p);
    // The segment is taken from the model, since the pool may already have withdrawn it; from here
    // its address serves only as a key.
    Segment* seg = segOf_[p];
    free_.push_front(p);
    if (--used_[seg] == 0) {
      // The list is cleaned first because its test reads segOf_; the block just pushed goes too.
      // The old entries must go as the heap may place a later segment at the same address.
      free_.remove_if([&](void* q) { return segOf_[q] == seg; });
      for (auto it = segOf_.begin(); it != segOf_.end();) it = it->second == seg ? segOf_.erase(it) : ++it;
      used_.erase(seg);
    }
  }

  void check() const {
    EXPECT_EQ(freeList(pool_), std::vector<void*>(free_.begin(), free_.end()));
    EXPECT_EQ(alloc_.numberOfPoolSegments(), used_.size());
    for (auto [seg, n] : used_) EXPECT_EQ(seg->uNumOfBlocksUsed, n);
  }

 private:
  QelMemAlloc& alloc_;
  Pool& pool_;
  std::list<void*> free_;
  std::map<void*, Segment*> segOf_;
  std::map<Segment*, uint32_t> used_;
};

struct OrderCase {
  const char* name;
  uint32_t blockSize;
  uint32_t dim;
  bool randomOrder;
};

class MemAllocOrderTest : public MemAllocTest, public ::testing::WithParamInterface<OrderCase> {};

// Rounds of allocations and returns in the case's order, with the pool's
// dimension changed between rounds so that segments of different sizes
// coexist; every step is checked against the model, and at the end every
// segment is back on the heap.
TEST_P(MemAllocOrderTest, EveryBlockComesBackAndEverySegmentGoes) {
  const OrderCase& c = GetParam();
  std::mt19937 rng(12345);
  BlockAllocator* ba = alloc.acquireBlockAllocator(c.blockSize, c.dim);
  Pool* pool = ba->getPool();
  PoolModel model(alloc, *pool);
  std::vector<void*> live;
  BlockAllocator* extra = nullptr;
  for (int round = 0; round < 6; ++round) {
    const int n = 20 + int(rng() % 60);
    for (int i = 0; i < n; ++i) {
      live.push_back(model.alloc());
      // x & -x keeps the lowest set bit, the largest power of two that divides the block size: 48
      // gives 16, 24 gives 8 and 528 gives 16. It is capped at the strictest fundamental
      // alignment.
      EXPECT_EQ(addr(live.back()) % std::min<uint32_t>(pool->getBlockSize() & -pool->getBlockSize(),
                                                     alignof(std::max_align_t)),
                0u);
    }
    model.check();
    if (c.randomOrder) std::shuffle(live.begin(), live.end(), rng);
    // Rounds 0, 2 and 4 keep a third of the blocks, so that older segments are still live when the
    // dimension changes after rounds 2 and 4; the odd rounds return everything.
    const std::size_t keep = round % 2 == 0 ? live.size() / 3 : 0;
    while (live.size() > keep) {
      model.release(live.back());
      live.pop_back();
      if (live.size() % 7 == 0) model.check();
    }
    model.check();
    // For a count of 8 the dimension goes from 8 to 8 + 13 = 21 here and back to 8 after round 4.
    if (round == 2) extra = alloc.acquireBlockAllocator(c.blockSize, c.dim + 5);
    if (round == 4) extra->release();
  }
  while (!live.empty()) {
    model.release(live.back());
    live.pop_back();
  }
  model.check();
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
  ba->release();
  EXPECT_EQ(alloc.numberOfPools(), 0u);
}

// A count of one starts with a segment for each block, so at first each return empties one. A
// request of 20 bytes is served by 24-byte blocks.
INSTANTIATE_TEST_SUITE_P(Orders, MemAllocOrderTest,
                         ::testing::Values(OrderCase{"lifo48", 48, 8, false}, OrderCase{"random48", 48, 8, true},
                                           OrderCase{"lifo24", 24, 1, false}, OrderCase{"random20", 20, 3, true},
                                           OrderCase{"random16x1", 16, 1, true},
                                           OrderCase{"random528", 528, 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Small segments made while large ones live make the pool's index finer; a
// block of either size is still counted in its own segment.
TEST_F(MemAllocTest, SmallSegmentsBesideLargeOnesAreToldApart) {
  BlockAllocator* big = alloc.acquireBlockAllocator(32, 200);
  BlockAllocator* one = alloc.acquireBlockAllocator(32, 1);
  PoolModel model(alloc, *big->getPool());
  std::vector<void*> live;
  // 603 blocks fill exactly three segments of 200 + 1 blocks, so the free list is empty when the
  // dimension drops and each later block gets a segment of its own: 43 segments in all.
  for (int i = 0; i < 3 * 201; ++i) live.push_back(model.alloc());
  big->release();  // one block a segment from here on
  for (int i = 0; i < 40; ++i) live.push_back(model.alloc());
  model.check();
  std::shuffle(live.begin(), live.end(), std::mt19937(7));
  while (!live.empty()) {
    model.release(live.back());
    live.pop_back();
    if (live.size() % 50 == 0) model.check();
  }
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
  one->release();
}

// Segments that share granules, freed in random order, then more made so
// that the index grows: an entry moved up its probe run leaves nothing of
// itself behind, so growing finds only live segments, each once, and no
// freed one is read (ASan) or found again.
TEST(MemAllocIndexTest, SegmentsFreedInAnyOrderLeaveNoTraceInTheIndex) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 300; ++trial) {
    QelMemAlloc alloc{static_cast<GlobDescriptor*>(nullptr)};
    const uint32_t dim = 1 + trial % 7;
    BlockAllocator* ba = alloc.acquireBlockAllocator(16, dim);
    Pool* pool = ba->getPool();
    std::vector<void*> live;
    BlockAllocator* extra = nullptr;
    for (std::size_t n : {40u, 160u, 640u, 1280u}) {
      // Segments of another size beside them from the second round on.
      if (extra == nullptr && n > 40) extra = alloc.acquireBlockAllocator(16, 1 + trial % 5);
      while (live.size() < n * dim) live.push_back(pool->allocBlock());
      // The shuffle spreads the returns over the segments, so they become empty in no fixed order;
      // in the first round of a one-block trial 40 segments fall to 13.
      std::shuffle(live.begin(), live.end(), rng);
      while (live.size() > n * dim / 3) {
        pool->freeBlock(live.back());
        live.pop_back();
      }
    }
    std::map<Segment*, uint32_t> used;
    for (void* p : live) {
      Segment* seg = alloc.locatePoolSegment(p);
      ASSERT_NE(seg, nullptr);
      // The block must lie between the first block and the end of the last one, so a neighbouring
      // segment is not accepted.
      ASSERT_GE(addr(p), addr(seg->blocks()));
      ASSERT_LT(addr(p), addr(seg->blocks()) + std::size_t(seg->uNumOfBlocks) * pool->getBlockSize());
      ++used[seg];
    }
    for (auto [seg, n] : used) ASSERT_EQ(seg->uNumOfBlocksUsed, n);
    // Equal counts mean that no segment without a live block is still registered.
    ASSERT_EQ(alloc.numberOfPoolSegments(), used.size());
    std::shuffle(live.begin(), live.end(), rng);
    for (void* p : live) pool->freeBlock(p);
    ASSERT_EQ(alloc.numberOfPoolSegments(), 0u);
    // When 1 + trial % 5 equals dim, as in trial 0, extra and ba are the same handle counted
    // twice, so both releases are due.
    extra->release();
    ba->release();
  }
}

TEST_F(MemAllocTest, TwoDimensionsOfOneBlockSizeShareAPool) {
  BlockAllocator* b8 = alloc.acquireBlockAllocator(48, 8);
  BlockAllocator* b16 = alloc.acquireBlockAllocator(48, 16);
  ASSERT_NE(b8, b16);
  EXPECT_EQ(b8->getPool(), b16->getPool());
  Pool* pool = b8->getPool();
  EXPECT_EQ(alloc.numberOfPools(), 1u);
  EXPECT_EQ(pool->numberOfBlockAllocators(), 2u);
  EXPECT_EQ(alloc.numberOfBlockAllocators(), 2u);
  EXPECT_EQ(pool->getPoolDim(), 24u);
  void* p = pool->allocBlock();
  EXPECT_EQ(alloc.locatePoolSegment(p)->uNumOfBlocks, 24u);
  b8->release();
  EXPECT_EQ(pool->getPoolDim(), 16u);
  EXPECT_EQ(alloc.locatePoolSegment(p)->uNumOfBlocks, 24u);
  EXPECT_EQ(alloc.numberOfBlockAllocators(), 1u);
  pool->freeBlock(p);
  b16->release();
  EXPECT_EQ(alloc.numberOfPools(), 0u);
}

TEST_F(MemAllocTest, SameSizeAndDimensionGiveOneHandleCountedTwice) {
  BlockAllocator* a = alloc.acquireBlockAllocator(24, 512);
  BlockAllocator* b = alloc.acquireBlockAllocator(24, 512);
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->getUsage(), 2u);
  EXPECT_EQ(a->getPool()->getPoolDim(), 1024u);
  // a and b are one pointer, still valid after this release because the count only falls to one;
  // the pool loses 512 of its 1024.
  a->release();
  EXPECT_EQ(b->getUsage(), 1u);
  EXPECT_EQ(b->getPool()->getPoolDim(), 512u);
  EXPECT_EQ(alloc.numberOfPools(), 1u);
  b->release();
  EXPECT_EQ(alloc.numberOfPools(), 0u);
  EXPECT_EQ(alloc.locatePool(QelMemAlloc::blockSizeFor(24)), nullptr);
  EXPECT_EQ(alloc.numberOfBlockAllocators(), 0u);
}

TEST_F(MemAllocTest, DimensionZeroMakesNothing) {
  EXPECT_EQ(alloc.acquireBlockAllocator(48, 0), nullptr);
  EXPECT_EQ(alloc.numberOfPools(), 0u);
  EXPECT_EQ(alloc.numberOfBlockAllocators(), 0u);
}

// The free-block overlay fits in every block and stays aligned; block sizes
// that round to the same size share a pool.
TEST_F(MemAllocTest, BlockSizesHoldTheOverlayAndKeepAlignment) {
  struct Case {
    uint32_t requested, served, align;
  };
  const uint32_t kMax = alignof(std::max_align_t);
  // Requests below two pointers are raised to the overlay's size, and others are rounded up: 20 to
  // 24, 44 to 48. Blocks of 24 bytes can promise only 8, because every second one starts off a
  // multiple of 16.
  const Case cases[] = {
      {1, uint32_t(sizeof(Block)), std::min<uint32_t>(sizeof(Block), kMax)},
      {8, uint32_t(sizeof(Block)), std::min<uint32_t>(sizeof(Block), kMax)},
      {12, uint32_t(sizeof(Block)), std::min<uint32_t>(sizeof(Block), kMax)},
      {20, 24, 8},
      {24, 24, 8},
      {44, 48, std::min<uint32_t>(16, kMax)},
      {48, 48, std::min<uint32_t>(16, kMax)},
      {524, 528, std::min<uint32_t>(16, kMax)},
      {1064, 1064, 8},
  };
  static_assert(sizeof(Block) == 2 * sizeof(void*));
  // The first block starts one header past the segment, so the header must be a multiple of the
  // strictest alignment and large enough for the segment's fields.
  static_assert(QelMemAlloc::SEGMENT_HEADER_SIZE % alignof(std::max_align_t) == 0);
  static_assert(QelMemAlloc::SEGMENT_HEADER_SIZE >= sizeof(Segment));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(QelMemAlloc::blockSizeFor(c.requested), c.served);
    BlockAllocator* ba = alloc.acquireBlockAllocator(c.requested, 3);
    Pool* pool = ba->getPool();
    EXPECT_EQ(pool->getBlockSize(), c.served);
    std::vector<void*> v;
    for (int i = 0; i < 7; ++i) {
      v.push_back(pool->allocBlock());
      EXPECT_EQ(addr(v.back()) % c.align, 0u);
      std::memset(v.back(), 0x5A, c.requested);
    }
    for (void* p : v) pool->freeBlock(p);
    ba->release();
  }
  BlockAllocator* a = alloc.acquireBlockAllocator(20, 2);
  BlockAllocator* b = alloc.acquireBlockAllocator(24, 2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(alloc.numberOfPools(), 1u);
  a->release();
  b->release();
}

// The figures of the LP64 layout, written out.
TEST(MemAllocLayoutTest, LP64Figures) {
  if (sizeof(void*) != 8 || alignof(std::max_align_t) != 16) GTEST_SKIP() << "not the LP64 layout of x86-64";
  EXPECT_EQ(sizeof(Block), 16u);
  EXPECT_EQ(QelMemAlloc::SEGMENT_HEADER_SIZE, 16u);
  const uint32_t requested[] = {1, 8, 12, 16, 20, 24, 28, 44, 48, 52, 524, 528, 1040, 1064};
  const uint32_t served[] = {16, 16, 16, 16, 24, 24, 32, 48, 48, 56, 528, 528, 1040, 1064};
  for (std::size_t i = 0; i < std::size(requested); ++i)
    EXPECT_EQ(QelMemAlloc::blockSizeFor(requested[i]), served[i]) << requested[i];
  // Heap arrays of the header and the blocks.
  EXPECT_EQ(Segment::arraySize(509, 48), 24448u);
  EXPECT_EQ(Segment::arraySize(64, 2120), 135696u);
  EXPECT_EQ(Segment::arraySize(1, 16), 32u);
  QelMemAlloc alloc(static_cast<GlobDescriptor*>(nullptr));
  BlockAllocator* ba = alloc.acquireBlockAllocator(44, 509);
  void* p = ba->getPool()->allocBlock();
  Segment* seg = alloc.locatePoolSegment(p);
  EXPECT_EQ(seg->uNumOfBlocks, 509u);
  // The end of the last block: 16 + 509 * 48 = 24448, the requested 44 bytes being served as 48.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(seg->blocks() + 508 * 48 + 48) - reinterpret_cast<uintptr_t>(seg), 24448u);
  ba->getPool()->freeBlock(p);
  ba->release();
}

TEST_F(MemAllocTest, SegmentRegistryFindsTheSegmentBelowAnAddress) {
  alignas(16) static unsigned char area[3][64];
  auto* s0 = reinterpret_cast<Segment*>(area[0]);
  auto* s2 = reinterpret_cast<Segment*>(area[2]);
  EXPECT_EQ(alloc.locatePoolSegment(area[1]), nullptr);
  alloc.addPoolSegment(s2);
  // Added in descending order and s0 twice: the registry keeps one entry for a segment.
  alloc.addPoolSegment(s0);
  alloc.addPoolSegment(s0);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 2u);
  EXPECT_EQ(alloc.locatePoolSegment(area[0]), nullptr);  // strictly below
  EXPECT_EQ(alloc.locatePoolSegment(area[0] + 8), s0);
  // A segment's own address finds the one below it. Real blocks start after the header, so a
  // block's address finds its own segment.
  EXPECT_EQ(alloc.locatePoolSegment(area[2]), s0);
  EXPECT_EQ(alloc.locatePoolSegment(area[2] + 56), s2);
  EXPECT_TRUE(alloc.removePoolSegment(s0));
  EXPECT_FALSE(alloc.removePoolSegment(s0));
  EXPECT_TRUE(alloc.removePoolSegment(s2));
}

TEST(MemAllocDescriptorTest, IndicesFollowRegistrationAndListReadsFromTheLast) {
  GlobDescriptor* head = nullptr;
  // Each constructor puts its descriptor at the head and takes the next index, which leaves the
  // list running d2, d1, d0.
  GlobDescriptor d0(4, 48, head), d1(8, 48, head), d2(2, 80, head);
  EXPECT_EQ(head, &d2);
  EXPECT_EQ(d0.getIndex(), 0u);
  EXPECT_EQ(d1.getIndex(), 1u);
  EXPECT_EQ(d2.getIndex(), 2u);
  EXPECT_EQ(d2.getNext(), &d1);
  EXPECT_EQ(d1.getNext(), &d0);
  EXPECT_EQ(d0.getNext(), nullptr);
  EXPECT_EQ(d0->pPool, nullptr);
  {
    // A global-kind allocator fills every record; one pool per block size,
    // of the summed counts.
    QelMemAlloc alloc(head);
    ASSERT_NE(d0->pPool, nullptr);
    EXPECT_EQ(d0->pPool, d1->pPool);
    EXPECT_EQ(d0->pPool->getPoolDim(), 12u);
    EXPECT_EQ(d2->pPool->getPoolDim(), 2u);
    // The handle keeps its own count of 8 while the shared pool has 4 + 8 = 12.
    EXPECT_EQ(d1->pBlockAllocator->getPoolDim(), 8u);
    EXPECT_EQ(alloc.numberOfPools(), 2u);
    EXPECT_EQ(alloc.numberOfBlockAllocators(), 3u);
    EXPECT_EQ(alloc.getThrdAllocInfo(), nullptr);
    void* p = d2->pPool->allocBlock();
    d2->pPool->freeBlock(p);
  }
  for (GlobDescriptor* d : {&d0, &d1, &d2}) {
    EXPECT_EQ((*d)->pPool, nullptr);
    EXPECT_EQ((*d)->pBlockAllocator, nullptr);
  }
}

// What the install hook saw.
struct InstallLog {
  std::vector<QelMemAlloc::AllocInfo*> calls;
  QelMemAlloc* alloc = nullptr;
  // The value ~0u marks a call made while the log knew no allocator.
  std::vector<uint32_t> blockAllocatorsAtCall;
};
// The hook gets nothing but the table, so its log has to live at namespace scope; each test that
// uses it clears it first.
InstallLog s_log;

void installHook(QelMemAlloc::AllocInfo* pTable) {
  s_log.calls.push_back(pTable);
  s_log.blockAllocatorsAtCall.push_back(s_log.alloc == nullptr ? ~0u : s_log.alloc->numberOfBlockAllocators());
}

TEST(MemAllocDescriptorTest, RequestKindBuildsAndWithdrawsATableByIndex) {
  s_log = {};
  ThrdDescriptor* head = nullptr;
  ThrdDescriptor d0(4, 32, head), d1(16, 48, head), d2(8, 48, head);
  // Raw storage gives the allocator's address before its constructor runs. The hook is called from
  // inside the constructor and needs it there to read the handle count.
  alignas(QelMemAlloc) unsigned char storage[sizeof(QelMemAlloc)];
  auto* alloc = static_cast<QelMemAlloc*>(static_cast<void*>(storage));
  s_log.alloc = alloc;
  ::new (storage) QelMemAlloc(&installHook, head);
  QelMemAlloc::AllocInfo* table = alloc->getThrdAllocInfo();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(s_log.calls, std::vector<QelMemAlloc::AllocInfo*>{table});
  EXPECT_EQ(s_log.blockAllocatorsAtCall[0], 3u);
  // Rows are addressed by descriptor index, not by list order: row 1 is d1, whose 16 and d2's 8
  // make the shared pool's 24.
  EXPECT_EQ(table[1].pPool->getBlockSize(), 48u);
  EXPECT_EQ(table[1].pBlockAllocator->getPoolDim(), 16u);
  EXPECT_EQ(table[2].pBlockAllocator->getPoolDim(), 8u);
  EXPECT_EQ(table[1].pPool, table[2].pPool);
  EXPECT_EQ(table[1].pPool->getPoolDim(), 24u);
  EXPECT_EQ(table[0].pPool->getBlockSize(), 32u);
  // An object built in place must be destroyed by hand; the log still points to it, so the second
  // call can be recorded.
  alloc->~QelMemAlloc();
  ASSERT_EQ(s_log.calls.size(), 2u);
  EXPECT_EQ(s_log.calls[1], nullptr);
  EXPECT_EQ(s_log.blockAllocatorsAtCall[1], 0u);  // null goes out after every row is released
}

TEST(MemAllocDescriptorTest, RequestKindOverEmptyListNeverInstalls) {
  s_log = {};
  {
    QelMemAlloc alloc(&installHook, static_cast<ThrdDescriptor*>(nullptr));
    EXPECT_EQ(alloc.getThrdAllocInfo(), nullptr);
  }
  // Checked after the allocator is destroyed, so the withdrawal with null is covered as well as
  // the installation.
  EXPECT_TRUE(s_log.calls.empty());
}

}  // namespace
