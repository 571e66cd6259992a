// Where the segment-map nodes live: in the administration partition's pools
// when that partition was built before the storage (and so outlives it), as
// in the engine; on the heap for a storage on its own.
#include "persistent/QelPersistentStorage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memory/QelPart.h"
#include "persistent/QelPersistentStorageAllocator.h"

namespace {

using QelPersistent::Storage;
using SizeClass = QelMemAlloc::BlockAllocator::Descriptor;

// Four blocks to a 4000-byte segment: many segments quickly.
typedef QelPersistentStorageAllocator<1000> Alloc1000;

// Enough segments for the segment map to split its root: two leaves and an
// inner node.
constexpr int kBlocks = 4 * (Storage::SEGMENT_MAP_OUTER_ORDER + 20);

QelMemAlloc::Pool* poolOf(const QelMemAlloc& alloc, const SizeClass* pSizeClass) {
  return alloc.locatePool(QelMemAlloc::blockSizeFor(pSizeClass->getBlockSize()));
}

// Whether p is a block of pPool in one of alloc's segments.
bool isBlockOf(QelMemAlloc& alloc, const QelMemAlloc::Pool* pPool, const void* p) {
  QelMemAlloc::PoolSegment* pSegment = alloc.locatePoolSegment(p);
  if (pSegment == nullptr) return false;
  const uintptr_t uOffset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(pSegment->blocks());
  return uOffset % pPool->getBlockSize() == 0 && uOffset / pPool->getBlockSize() < pSegment->uNumOfBlocks;
}

std::vector<void*> allocBlocks() {
  std::vector<void*> blocks;
  for (int i = 0; i < kBlocks; ++i) blocks.push_back(Alloc1000::allocBlock());
  return blocks;
}

TEST(SegmentMapNodeTest, TwoSizeClassesOfTheAdministrationPartition) {
  const SizeClass* pCurrent = Storage::SegmentMapNode::sizeClass();
  const SizeClass* pLoaded = Storage::LoadedSegmentMapNode::sizeClass();
  // Header and B-tree node share a block.
  EXPECT_GE(pCurrent->getBlockSize(), Storage::SegmentMapNode::kNodeOffset + Storage::SEGMENT_MAP_NODE_SIZE);
  EXPECT_GE(pLoaded->getBlockSize(), Storage::LoadedSegmentMapNode::kNodeOffset + Storage::SEGMENT_MAP_NODE_SIZE);
  EXPECT_EQ(pCurrent->getPoolDim(), 64u);
  EXPECT_EQ(pLoaded->getPoolDim(), 64u);
  int nListed = 0;
  for (const SizeClass* p = QelGlobMemAllocDescriptor<QelPart::Admin>::getInstance().getBlockAllocatorDescriptorList();
       p != nullptr; p = p->getNext())
    nListed += (p == pCurrent) + (p == pLoaded);
  EXPECT_EQ(nListed, 2);
  if (sizeof(void*) == 8) {
    // LP64: 16-byte elements (key, size, segment pointer) in nodes of 2072
    // bytes, behind a header of 48 bytes (current: list links, virtual table,
    // location) or 16 (loaded: the old node's key).
    EXPECT_EQ(pCurrent->getBlockSize(), 2120u);
    EXPECT_EQ(pLoaded->getBlockSize(), 2088u);
  }
}

TEST(SegmentMapNodeTest, AStorageBuiltInTheAdministrationPartitionTakesItsNodesFromIt) {
  QelPart::Admin admin;
  QelMemAlloc::Pool* pPool = poolOf(admin, Storage::SegmentMapNode::sizeClass());
  ASSERT_NE(pPool, nullptr);
  EXPECT_EQ(pPool->getPoolDim(), 64u);
  const unsigned uSegments = admin.numberOfPoolSegments();
  {
    Storage storage(QelPersistent::MEDIA_FILES, 4000);
    std::vector<void*> blocks = allocBlocks();
    ASSERT_GT(storage.numberOfSegments(), unsigned(Storage::SEGMENT_MAP_OUTER_ORDER));
    const auto& nodes = storage.updatedSegmentMapNodes();
    ASSERT_EQ(nodes.numberOfElements(), 3u);  // a root and two leaves, all new
    QelListFor<Storage, Storage::SegmentMapNode>::Cursor cursor(nodes);
    for (bool f = cursor.setToFirst(); f; f = cursor.setToNext())
      EXPECT_TRUE(isBlockOf(admin, pPool, cursor.element()));
    EXPECT_EQ(admin.numberOfPoolSegments(), uSegments + 1);  // one segment of 64 nodes
    for (void* p : blocks) Alloc1000::freeBlock(p);
  }
  // The nodes went with the storage.
  EXPECT_EQ(admin.numberOfPoolSegments(), uSegments);
}

TEST(SegmentMapNodeTest, ALoadedMapTakesItsNodesFromTheirOwnClass) {
  QelPart::Admin admin;
  Storage::MemoryImage image;
  {
    Storage storage(QelPersistent::MEDIA_FILES, 4000);
    std::vector<void*> blocks = allocBlocks();
    storage.recordImage(image);
    for (void* p : blocks) Alloc1000::freeBlock(p);
  }
  QelMemAlloc::Pool* pPool = poolOf(admin, Storage::LoadedSegmentMapNode::sizeClass());
  ASSERT_NE(pPool, nullptr);
  ASSERT_NE(pPool, poolOf(admin, Storage::SegmentMapNode::sizeClass()));
  Storage storage(QelPersistent::MEDIA_FILES, 4000);
  const unsigned uSegments = admin.numberOfPoolSegments();
  ASSERT_TRUE(storage.loadImage(image));
  EXPECT_EQ(admin.numberOfPoolSegments(), uSegments + 1);
  EXPECT_NE(pPool->getFreeBlock(), nullptr);
  storage.cleanupLoad();
  EXPECT_EQ(admin.numberOfPoolSegments(), uSegments);
}

TEST(SegmentMapNodeTest, AStorageOnItsOwnKeepsItsNodesOnTheHeap) {
  // The partition comes after the storage and goes before it: the storage's
  // nodes never touch its pools.
  Storage storage(QelPersistent::MEDIA_FILES, 4000);
  std::vector<void*> blocks;
  {
    QelPart::Admin admin;
    const unsigned uSegments = admin.numberOfPoolSegments();
    blocks = allocBlocks();
    EXPECT_EQ(storage.updatedSegmentMapNodes().numberOfElements(), 3u);
    EXPECT_EQ(admin.numberOfPoolSegments(), uSegments);
  }
  for (void* p : blocks) Alloc1000::freeBlock(p);
}

}  // namespace
