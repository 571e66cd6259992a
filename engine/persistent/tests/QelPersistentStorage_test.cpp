// Regions, blocks, segments and address resolution of the persistent storage.
#include "persistent/QelPersistentStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "persistent/QelPersistentStorageAllocator.h"

namespace {

using QelPersistent::Handle;
using QelPersistent::Storage;

// Four blocks to a 4000-byte segment: small chains to look at.
typedef QelPersistentStorageAllocator<1000> Alloc1000;

Handle nextFree(Storage& storage, Handle h) {
  void* p = storage.resolveAddress(h, sizeof(Storage::Region::Block));
  EXPECT_NE(p, nullptr);
  Storage::Region::Block b;
  std::memcpy(&b, p, sizeof b);
  return b.pNext;
}

std::vector<Handle> freeChain(Storage& storage, Storage::Region* pRegion) {
  std::vector<Handle> chain;
  for (Handle h = pRegion->getFreeBlock(); h != 0 && chain.size() < 10000; h = nextFree(storage, h))
    chain.push_back(h);
  return chain;
}

class StorageTest : public ::testing::Test {
 protected:
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  Storage::Region* region() { return Alloc1000::getRegion(); }
  Handle addr(void* p) { return storage.addressOf(p); }
};

TEST(StorageRegions, EveryRegisteredSizeHasItsRegionWhileAStorageExists) {
  struct Row {
    uint32_t uBlockSize, uDim, uSegmentSize;
  };
  const Row rows[] = {{8, 500, 4000},  {12, 333, 3996}, {16, 250, 4000}, {20, 200, 4000},
                      {24, 166, 3984}, {28, 142, 3976}, {32, 125, 4000}, {36, 111, 3996},
                      {44, 90, 3960},  {52, 76, 3952},  {64, 62, 3968},  {68, 58, 3944},
                      {72, 55, 3960},  {80, 50, 4000},  {100, 40, 4000}, {132, 30, 3960},
                      {196, 20, 3920}, {400, 10, 4000}, {524, 7, 3668}};
  EXPECT_EQ(QelPersistentStorageAllocator<524>::getRegion(), nullptr);
  {
    Storage storage(QelPersistent::MEDIA_FILES, 4000);
    for (const Row& r : rows) {
      Storage::Region* pRegion = storage.locateRegion(r.uBlockSize);
      ASSERT_NE(pRegion, nullptr) << r.uBlockSize;
      EXPECT_EQ(pRegion->getRegionDim(), r.uDim) << r.uBlockSize;
      EXPECT_EQ(pRegion->getSegmentSize(), r.uSegmentSize) << r.uBlockSize;
      EXPECT_EQ(pRegion->getUsage(), 1u) << r.uBlockSize;
    }
    EXPECT_EQ(QelPersistentStorageAllocator<524>::getRegion(), storage.locateRegion(524));
  }
  EXPECT_EQ(QelPersistentStorageAllocator<524>::getRegion(), nullptr);
  EXPECT_EQ(QelPersistent::CurrentStorage::current, nullptr);
}

TEST(StorageRegions, DescriptorsOfOneSizeShareTheRegion) {
  Storage::Region::Descriptor* pList = nullptr;
  Storage::Region::Descriptor a(48, pList), b(48, pList);
  EXPECT_EQ(pList, &b);
  EXPECT_EQ(b.getNext(), &a);
  Storage storage(QelPersistent::MEDIA_FILES, 4000);
  a.acquireRegion(&storage);
  b.acquireRegion(&storage);
  ASSERT_NE(a.getRegion(), nullptr);
  EXPECT_EQ(a.getRegion(), b.getRegion());
  EXPECT_EQ(a->getUsage(), 2u);
  a.releaseRegion(&storage);
  EXPECT_EQ(a.getRegion(), nullptr);
  EXPECT_EQ(storage.locateRegion(48), b.getRegion());
  b.releaseRegion(&storage);
  EXPECT_EQ(storage.locateRegion(48), nullptr);
}

TEST(StorageRegions, NoStorageOrNoRoomMeansNoBlocks) {
  EXPECT_THROW(Alloc1000::allocBlock(), std::bad_alloc);
  Alloc1000::freeBlock(nullptr);
  Alloc1000::handleBlockUpdate(nullptr);
  // A block larger than the segments gives a region without blocks.
  Storage storage(QelPersistent::MEDIA_FILES, 900);
  EXPECT_EQ(Alloc1000::getRegion()->getRegionDim(), 0u);
  const unsigned nSegments = storage.numberOfSegments();
  EXPECT_THROW(Alloc1000::allocBlock(), std::bad_alloc);
  EXPECT_EQ(storage.numberOfSegments(), nSegments);
}

TEST_F(StorageTest, FreshSegmentIsFilledAndHandsOutBlocksInAscendingOrder) {
  // The placeholder stores' object maps already hold a segment of leaves.
  const unsigned nSegments = storage.numberOfSegments();
  char* p[4];
  for (char*& q : p) q = static_cast<char*>(Alloc1000::allocBlock());
  EXPECT_EQ(storage.numberOfSegments(), nSegments + 1);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(p[i] - p[i - 1], 1000);
    EXPECT_EQ(addr(p[i]) - addr(p[i - 1]), 1000u);
  }
  // Behind the chain words nothing has been written.
  for (char* q : p)
    EXPECT_TRUE(std::all_of(q + 8, q + 1000, [](char c) { return c == 0x7E; }));
  Storage::Segment* pSegment = storage.locateSegment(addr(p[0]));
  ASSERT_NE(pSegment, nullptr);
  EXPECT_EQ(addr(p[0]), pSegment->getAddress() + Storage::kSegmentHeaderSize);
  EXPECT_EQ(pSegment->getNumOfBlocksUsed(), 4u);
  EXPECT_EQ(region()->getFreeBlock(), 0u);
  // One more block needs a second segment.
  char* q = static_cast<char*>(Alloc1000::allocBlock());
  Storage::Segment* pSecond = storage.locateSegment(addr(q));
  ASSERT_NE(pSecond, nullptr);
  EXPECT_NE(pSecond, pSegment);
  for (char* b : p) Alloc1000::freeBlock(b);
  Alloc1000::freeBlock(q);
}

TEST_F(StorageTest, FreedBlockIsHandedOutNextAndItsSegmentStays) {
  void* p[3];
  for (void*& q : p) q = Alloc1000::allocBlock();
  Storage::Segment* pSegment = storage.locateSegment(p[1]);
  Alloc1000::freeBlock(p[1]);
  EXPECT_EQ(storage.locateSegment(p[0]), pSegment);
  EXPECT_EQ(pSegment->getNumOfBlocksUsed(), 2u);
  EXPECT_EQ(region()->getFreeBlock(), addr(p[1]));
  EXPECT_EQ(Alloc1000::allocBlock(), p[1]);
  for (void* q : p) Alloc1000::freeBlock(q);
}

// Native lookups that go round more segments than a few, in several
// strides, each find the segment holding the byte; a segment removed is
// found no more, also right after a lookup found it.
TEST_F(StorageTest, NativeLookupFindsTheHoldingSegmentAndForgetsRemovedOnes) {
  const int kSegments = 7;
  char* blk[4 * kSegments];
  for (char*& q : blk) q = static_cast<char*>(Alloc1000::allocBlock());
  auto holds = [](const Storage::Segment* s, const char* p) {
    return s != nullptr && p >= s->data() && p < s->data() + s->getSize();
  };
  for (int stride : {1, 3, 4, 5, 9}) {
    for (int k = 0; k < 4 * kSegments * 2; ++k) {
      const int i = (k * stride) % (4 * kSegments);
      const char* p = blk[i] + (k % 2 == 0 ? 0 : 999);
      Storage::Segment* s = storage.locateSegment(static_cast<const void*>(p));
      EXPECT_TRUE(holds(s, p)) << "stride " << stride << ", block " << i;
      EXPECT_EQ(s, storage.locateSegment(static_cast<const void*>(blk[4 * (i / 4)])));
    }
  }
  const unsigned nSegments = storage.numberOfSegments();
  EXPECT_NE(storage.locateSegment(static_cast<const void*>(blk[8])), nullptr);
  for (int i = 8; i < 12; ++i) Alloc1000::freeBlock(blk[i]);
  EXPECT_EQ(storage.numberOfSegments(), nSegments - 1);
  EXPECT_EQ(storage.locateSegment(static_cast<const void*>(blk[8])), nullptr);
  EXPECT_EQ(storage.locateSegment(static_cast<const void*>(blk[11] + 999)), nullptr);
  EXPECT_TRUE(holds(storage.locateSegment(static_cast<const void*>(blk[12])), blk[12]));
  for (int i = 0; i < 4 * kSegments; ++i)
    if (i < 8 || i >= 12) Alloc1000::freeBlock(blk[i]);
}

// Three segments A, B and C with mixed free blocks of A and C in the chain;
// freeing all of B in any order takes exactly B's blocks out of the chain.
TEST_F(StorageTest, FreeingTheLastBlockRemovesTheSegmentFromChainMapAndList) {
  const int orders[][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}, {1, 3, 0, 2}};
  for (const auto& order : orders) {
    void* blk[12];
    for (void*& q : blk) q = Alloc1000::allocBlock();
    unsigned nSegments = storage.numberOfSegments();
    // Free some blocks of A and C, interleaved with one of B.
    Alloc1000::freeBlock(blk[9]);
    Alloc1000::freeBlock(blk[4 + order[0]]);
    Alloc1000::freeBlock(blk[1]);
    Alloc1000::freeBlock(blk[10]);
    Alloc1000::freeBlock(blk[2]);
    Storage::Segment* pB = storage.locateSegment(blk[5]);
    std::vector<Handle> before = freeChain(storage, region());
    for (int i = 1; i < 4; ++i) Alloc1000::freeBlock(blk[4 + order[i]]);
    EXPECT_EQ(storage.numberOfSegments(), nSegments - 1);
    EXPECT_EQ(storage.locateSegment(blk[5]), nullptr);
    for (const Storage::Segment* s = storage.updatedSegments().getFirstElement(); s != nullptr;
         s = s->getListNextElement())
      EXPECT_NE(s, pB);
    std::vector<Handle> expected;
    for (Handle h : before)
      if (storage.resolveAddress(h, 8) != nullptr) expected.push_back(h);
    EXPECT_EQ(expected.size(), before.size() - 1);
    EXPECT_EQ(freeChain(storage, region()), expected);
    for (int i : {0, 3, 8, 11}) Alloc1000::freeBlock(blk[i]);
    EXPECT_EQ(region()->getFreeBlock(), 0u);
  }
}

// The address of the block handed out last is the one its segment gives,
// and once that segment is gone it is no address at all.
TEST_F(StorageTest, AddressOfTheNewestBlockHoldsOnlyWhileItsSegmentDoes) {
  void* a = Alloc1000::allocBlock();
  const Handle hA = addr(a);
  ASSERT_NE(hA, 0u);
  EXPECT_EQ(storage.resolveAddress(hA, 1000), a);
  void* b = Alloc1000::allocBlock();
  EXPECT_EQ(addr(b), hA + 1000);
  EXPECT_EQ(addr(a), hA);
  EXPECT_EQ(addr(static_cast<char*>(b) + 4), hA + 1004);
  const unsigned nSegments = storage.numberOfSegments();
  Alloc1000::freeBlock(a);
  Alloc1000::freeBlock(b);  // the segment's last: it goes
  ASSERT_EQ(storage.numberOfSegments(), nSegments - 1);
  EXPECT_EQ(addr(b), 0u);
  EXPECT_EQ(addr(a), 0u);
}

TEST_F(StorageTest, AddressesResolveOnlyInsideSegmentData) {
  char* p = static_cast<char*>(Alloc1000::allocBlock());
  Handle h = addr(p);
  Storage::Segment* pSegment = storage.locateSegment(p);
  ASSERT_NE(pSegment, nullptr);
  const Handle key = pSegment->getAddress();
  EXPECT_EQ(storage.resolveAddress(h, 1000), p);
  EXPECT_EQ(storage.resolveAddress(h + 8, 4), p + 8);
  EXPECT_EQ(storage.resolveAddress(h + 3000, 1000), p + 3000);
  struct Case {
    Handle address;
    size_t nSize;
  };
  const Case unknown[] = {
      {0, 1},                                  // none
      {4, 4},                                  // below every segment
      {key, 4},                                // the header, not data
      {h + 1, 4},                              // not a word boundary
      {h + 3000, 1004},                        // runs past the data
      {h + 4000, 4},                           // behind the data
      {0x7ffffff0u, 4},                        // never issued
  };
  for (const Case& c : unknown)
    EXPECT_EQ(storage.resolveAddress(c.address, c.nSize), nullptr) << std::hex << c.address;
  int local = 0;
  EXPECT_EQ(storage.addressOf(&local), 0u);
  EXPECT_EQ(storage.addressOf(p - 1), 0u);
  EXPECT_EQ(storage.remapLoadedAddress(h), nullptr);  // no load
  Alloc1000::freeBlock(p);
  EXPECT_EQ(storage.resolveAddress(h, 4), nullptr);
}

TEST_F(StorageTest, ChangedSegmentsAreListedOnceInOrderOfTheirLatestChange) {
  void* a = Alloc1000::allocBlock();
  void* b = QelPersistentStorageAllocator<20>::allocBlock();
  Storage::Segment* sa = storage.locateSegment(a);
  Storage::Segment* sb = storage.locateSegment(b);
  auto listed = [&] {
    std::vector<const Storage::Segment*> v;
    for (const Storage::Segment* s = storage.updatedSegments().getFirstElement(); s != nullptr;
         s = s->getListNextElement())
      v.push_back(s);
    return v;
  };
  // The segment map's own blocks come first; look at the last two.
  std::vector<const Storage::Segment*> v = listed();
  ASSERT_GE(v.size(), 2u);
  EXPECT_EQ(v[v.size() - 2], sa);
  EXPECT_EQ(v.back(), sb);
  Alloc1000::handleBlockUpdate(a);
  Alloc1000::handleBlockUpdate(static_cast<char*>(a) + 500);
  v = listed();
  EXPECT_EQ(v.back(), sa);
  EXPECT_EQ(std::count(v.begin(), v.end(), sa), 1);
  EXPECT_EQ(std::count(v.begin(), v.end(), sb), 1);
  // Allocating from a segment with a free block marks it too.
  void* c = QelPersistentStorageAllocator<20>::allocBlock();
  EXPECT_EQ(listed().back(), sb);
  QelPersistentStorageAllocator<20>::freeBlock(c);
  QelPersistentStorageAllocator<20>::freeBlock(b);
  Alloc1000::freeBlock(a);
}

TEST(StorageSegments, ObsoleteAddressIsReusedAndMarkedSaved) {
  Storage storage(QelPersistent::MEDIA_FILES, 4000);
  void* p = Alloc1000::allocBlock();
  Storage::Segment* pSegment = storage.locateSegment(p);
  const Handle key = pSegment->getAddress();
  pSegment->markSaved(true);  // as an update would after writing its image
  Alloc1000::freeBlock(p);
  EXPECT_EQ(storage.obsoleteImages().count(key), 1u);
  p = Alloc1000::allocBlock();
  pSegment = storage.locateSegment(p);
  EXPECT_EQ(pSegment->getAddress(), key);
  EXPECT_TRUE(pSegment->wasSaved());
  EXPECT_EQ(storage.obsoleteImages().count(key), 0u);
  // A segment that was never saved leaves nothing obsolete.
  pSegment->markSaved(false);
  Alloc1000::freeBlock(p);
  EXPECT_EQ(storage.obsoleteImages().count(key), 0u);
}

TEST(StorageSegments, SingleFileLocationsCountUpAndSavedOnesAreReusedFirst) {
  Storage storage(QelPersistent::MEDIA_FILE, 4000);
  // The segment map's first node took location 2.
  ASSERT_EQ(storage.updatedSegmentMapNodes().getFirstElement()->getAddress() != 0, true);
  EXPECT_EQ(const_cast<Storage::SegmentMapNode*>(storage.updatedSegmentMapNodes().getFirstElement())
                ->location(),
            2);
  void* a = Alloc1000::allocBlock();
  void* b = QelPersistentStorageAllocator<20>::allocBlock();
  Storage::Segment* sa = storage.locateSegment(a);
  Storage::Segment* sb = storage.locateSegment(b);
  const int32_t la = sa->location(), lb = sb->location();
  EXPECT_GT(la, 2);
  EXPECT_EQ(lb, la + 1);
  sb->markSaved(true);
  QelPersistentStorageAllocator<20>::freeBlock(b);  // saved: -lb
  Alloc1000::freeBlock(a);                          // never saved: la
  EXPECT_EQ(storage.obsoleteImages().count(static_cast<uint32_t>(-lb)), 1u);
  EXPECT_EQ(storage.obsoleteImages().count(static_cast<uint32_t>(la)), 1u);
  int32_t n = 0;
  // The reuser is saved; its location keeps the sign of the freed image's
  // newest slot (the first one), so its first write goes to the other slot.
  EXPECT_TRUE(storage.assignImageLocation(n));
  EXPECT_EQ(n, lb);
  EXPECT_FALSE(storage.assignImageLocation(n));
  EXPECT_EQ(n, la);
  EXPECT_FALSE(storage.assignImageLocation(n));
  EXPECT_EQ(n, lb + 1);
}

// Enough segments for a segment map of inner and outer nodes; the image of
// the whole storage loads back and resolves every saved block, and nothing
// else.
TEST(StorageImages, ManySegmentsLoadBackAndResolve) {
  Storage storage(QelPersistent::MEDIA_FILES, 4000);
  std::vector<void*> blocks;
  std::vector<Handle> handles;
  for (uint32_t i = 0; i < 800; ++i) {
    void* p = Alloc1000::allocBlock();
    std::memcpy(static_cast<char*>(p) + 8, &i, sizeof i);
    blocks.push_back(p);
    handles.push_back(storage.addressOf(p));
  }
  EXPECT_GT(storage.numberOfSegments(), 200u);
  for (size_t i = 0; i < blocks.size(); ++i)
    ASSERT_EQ(storage.resolveAddress(handles[i], 1000), blocks[i]);
  Storage::MemoryImage image;
  storage.recordImage(image);
  const QelBTree::Descriptor& map = storage.currentDescriptor().btreeDescriptor[0];
  EXPECT_GE(map.nRootLevel, 1);
  EXPECT_GE(map.uNumOfNodes[QelBTree::INNER], 1u);
  // Every node is new, so every node is listed as changed, once.
  EXPECT_EQ(storage.updatedSegmentMapNodes().numberOfElements(), map.uNumOfNodes[0] + map.uNumOfNodes[1]);
  EXPECT_EQ(image.images.size(),
            1 + storage.numberOfSegments() + map.uNumOfNodes[0] + map.uNumOfNodes[1]);
  // Segment-map nodes have addresses of their own, which name no data.
  for (const auto& kv : image.images) {
    if (kv.first != 0 && kv.second.size() == Storage::SEGMENT_MAP_NODE_SIZE) {
      EXPECT_EQ(storage.resolveAddress(kv.first, 4), nullptr);
    }
  }

  Storage::MemoryImage swapped = image;
  for (auto& kv : swapped.images)
    Storage::translateWords(kv.second.data(), static_cast<unsigned>(kv.second.size()));
  for (const Storage::MemoryImage* m : {&image, &swapped}) {
    ASSERT_TRUE(storage.loadImage(*m));
    for (uint32_t i = 0; i < handles.size(); ++i) {
      const char* p = static_cast<const char*>(storage.remapLoadedAddress(handles[i], 1000));
      ASSERT_NE(p, nullptr) << i;
      EXPECT_NE(static_cast<const void*>(p), blocks[i]);
      uint32_t v;
      std::memcpy(&v, p + 8, sizeof v);
      EXPECT_EQ(v, i);
    }
    const Handle key = storage.locateSegment(handles[0])->getAddress();
    EXPECT_EQ(storage.remapLoadedAddress(key), nullptr);
    EXPECT_EQ(storage.remapLoadedAddress(key + Storage::kSegmentHeaderSize + 4000), nullptr);
    EXPECT_EQ(storage.remapLoadedAddress(handles[0], 4001), nullptr);
    EXPECT_EQ(storage.remapLoadedAddress(handles[0] + 2), nullptr);
    EXPECT_EQ(storage.remapLoadedAddress(0), nullptr);
    EXPECT_EQ(storage.remapLoadedAddress(0x7ffffff0u), nullptr);
    storage.cleanupLoad();
  }
  EXPECT_EQ(storage.remapLoadedAddress(handles[0]), nullptr);
  for (void* p : blocks) Alloc1000::freeBlock(p);
  // The map shrank back to one leaf; the freed nodes left the list.
  storage.setupSegmentMapDescriptor();
  EXPECT_EQ(map.nRootLevel, 0);
  EXPECT_EQ(storage.updatedSegmentMapNodes().numberOfElements(), 1u);
}

TEST(StorageImages, WordAndCharacterTranslation) {
  unsigned char w[6] = {1, 2, 3, 4, 5, 6};
  Storage::translateWords(w, sizeof w);
  const unsigned char swapped[6] = {4, 3, 2, 1, 5, 6};
  EXPECT_EQ(std::memcmp(w, swapped, sizeof w), 0);
  Storage storage(QelPersistent::MEDIA_FILES, 4000);
  char text[] = "ABC";
  storage.translateChars(text, 3);  // nothing loaded: local form already
  EXPECT_STREQ(text, "ABC");
}

}  // namespace
