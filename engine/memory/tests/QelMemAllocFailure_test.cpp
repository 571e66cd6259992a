// Heap exhaustion inside the allocator's own bookkeeping: every allocation of
// an operation is made to fail in turn, and each time the operation raises
// std::bad_alloc and leaves the allocator consistent and leak-free.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "memory/QelMemAlloc.h"
#include "failing_new.h"

namespace {

using BlockAllocator = QelMemAlloc::BlockAllocator;
using GlobDescriptor = BlockAllocator::GlobDescriptor;
using ThrdDescriptor = BlockAllocator::ThrdDescriptor;

using qel::testsupport::failEachAllocation;
using qel::testsupport::s_allocationsBeforeFailure;

TEST(MemAllocFailureTest, AcquiringABlockAllocatorFailsCleanly) {
  QelMemAlloc alloc(static_cast<GlobDescriptor*>(nullptr));
  BlockAllocator* got = nullptr;
  int failures = failEachAllocation([&] { got = alloc.acquireBlockAllocator(48, 8); },
                                    [&] {
                                      EXPECT_EQ(alloc.numberOfBlockAllocators(), 0u);
                                      QelMemAlloc::Pool* pool = alloc.locatePool(48);
                                      if (pool != nullptr) {
                                        EXPECT_EQ(pool->numberOfBlockAllocators(), 0u);
                                        EXPECT_EQ(pool->getPoolDim(), 0u);
                                      }
                                    });
  EXPECT_GT(failures, 1);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->getUsage(), 1u);
  EXPECT_EQ(got->getPool()->getPoolDim(), 8u);
  got->release();
}

TEST(MemAllocFailureTest, BuildingFromDescriptorListsGivesBackWhatItGot) {
  GlobDescriptor* globHead = nullptr;
  GlobDescriptor g0(4, 48, globHead), g1(8, 80, globHead), g2(2, 48, globHead);
  int failures = failEachAllocation([&] { QelMemAlloc alloc(globHead); },
                                    [&] {
                                      for (GlobDescriptor* d : {&g0, &g1, &g2}) EXPECT_EQ((*d)->pPool, nullptr);
                                    });
  EXPECT_GT(failures, 3);

  ThrdDescriptor* thrdHead = nullptr;
  ThrdDescriptor t0(4, 48, thrdHead), t1(8, 80, thrdHead);
  static int s_installs;
  s_installs = 0;
  failures = failEachAllocation([&] { QelMemAlloc alloc([](QelMemAlloc::AllocInfo*) { ++s_installs; }, thrdHead); },
                                [&] { EXPECT_EQ(s_installs, 0); });
  EXPECT_GT(failures, 3);
  EXPECT_EQ(s_installs, 2);  // the table, then null
}

TEST(MemAllocFailureTest, ASegmentThatCannotBeRegisteredLeavesThePoolAsItWas) {
  QelMemAlloc alloc(static_cast<GlobDescriptor*>(nullptr));
  BlockAllocator* ba = alloc.acquireBlockAllocator(16, 1);
  QelMemAlloc::Pool* pool = ba->getPool();
  // One-block segments until the segment set's root leaf is full, so that
  // registering the next segment needs a new node.
  std::vector<void*> blocks;
  blocks.reserve(256);  // no allocation of the test's own fails
  for (int i = 0; i < 128; ++i) blocks.push_back(pool->allocBlock());
  const unsigned segments = alloc.numberOfPoolSegments();
  // Only the first node allocation fails: the tree does not survive a failure
  // between the two allocations of a root split.
  s_allocationsBeforeFailure = 0;
  EXPECT_THROW(pool->allocBlock(), std::bad_alloc);
  s_allocationsBeforeFailure = -1;
  EXPECT_EQ(pool->getFreeBlock(), nullptr);
  EXPECT_EQ(alloc.numberOfPoolSegments(), segments);
  blocks.push_back(pool->allocBlock());
  EXPECT_EQ(alloc.numberOfPoolSegments(), segments + 1);
  for (void* p : blocks) pool->freeBlock(p);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
  ba->release();
}

// Every allocation of making a segment fails in turn (the segment index
// growing, the segment set's first node): the pool stays as it was, and the
// spare stays its spare. The segment set has fewer than one leaf of segments,
// so it never splits a node here.
TEST(MemAllocFailureTest, MakingASegmentFailsCleanlyAtEveryAllocation) {
  QelMemAlloc alloc(static_cast<GlobDescriptor*>(nullptr));
  BlockAllocator* ba = alloc.acquireBlockAllocator(16, 1);
  QelMemAlloc::Pool* pool = ba->getPool();
  std::vector<void*> blocks;
  blocks.reserve(256);
  int failures = 0;
  for (int i = 0; i < 60; ++i) {
    const unsigned segments = alloc.numberOfPoolSegments();
    failures += failEachAllocation([&] { blocks.push_back(pool->allocBlock()); },
                                   [&] {
                                     EXPECT_EQ(pool->getFreeBlock(), nullptr);
                                     EXPECT_EQ(alloc.numberOfPoolSegments(), segments);
                                   });
    EXPECT_EQ(alloc.numberOfPoolSegments(), segments + 1);
  }
  EXPECT_GT(failures, 3);  // the set's root and several growths of the index
  // Every block is still found in its segment.
  for (void* p : blocks) EXPECT_EQ(alloc.locatePoolSegment(p)->uNumOfBlocksUsed, 1u);
  for (void* p : blocks) pool->freeBlock(p);
  EXPECT_EQ(alloc.numberOfPoolSegments(), 0u);
  const QelMemAlloc::PoolSegment* spare = pool->getSpareSegment();
  ASSERT_NE(spare, nullptr);
  void* p = nullptr;
  failEachAllocation([&] { p = pool->allocBlock(); }, [&] { EXPECT_EQ(pool->getSpareSegment(), spare); });
  EXPECT_EQ(pool->getSpareSegment(), nullptr);
  EXPECT_EQ(alloc.locatePoolSegment(p), spare);
  pool->freeBlock(p);
  ba->release();
}

}  // namespace
