// What partitions and storages build from the set-up's lists: a pool for
// every block size of a partition's classes, and the dictionaries' entry
// stores as every storage's first stores.
#include "memory/QelStaticSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "memory/QelPart.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStore.h"
#include "persistent/QelPersistentStoreSlots.h"

namespace {

typedef QelMemAlloc::BlockAllocator::Descriptor SizeClass;

std::vector<const SizeClass*> structureClasses() {
  std::vector<const SizeClass*> classes;
  for (const SizeClass* p =
           QelGlobMemAllocDescriptor<QelPart::Structure>::getInstance().getBlockAllocatorDescriptorList();
       p != nullptr; p = p->getNext())
    classes.push_back(p);
  return classes;
}

TEST(StaticSetupPoolsTest, TheDictionaryStoresAreTheStoragesFirst) {
  QelPersistent::Storage storage(QelPersistent::MEDIA_MEMFILE, 4096);
  EXPECT_EQ(storage.getStore(QelPersistent::SLOT_ADMIN_DICTIONARY_ENTRY),
            QelPersistentStore<QelGlobDictionary<QelPart::Admin>::Entry>::current);
  EXPECT_EQ(storage.getStore(QelPersistent::SLOT_STRUCTURE_DICTIONARY_ENTRY),
            QelPersistentStore<QelGlobDictionary<QelPart::Structure>::Entry>::current);
  EXPECT_EQ(storage.getStore(QelPersistent::SLOT_SCHEDULE_DICTIONARY_ENTRY),
            QelPersistentStore<QelGlobDictionary<QelPart::Schedule>::Entry>::current);
  for (int nSlot : {0, 1, 2}) EXPECT_NE(storage.getStore(nSlot), nullptr);
  // The first slots in restore order.
  const std::vector<int> order = QelPersistent::Storage::restoreOrder(QelPersistent::Storage::VERSION_MINOR);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), (std::vector<int>{0, 1, 2}));
}

TEST(StaticSetupPoolsTest, PartitionsBuildAPoolForEveryBlockSizeOfTheirList) {
  QelPart::Structure structure;
  std::set<uint32_t> blockSizes;
  for (const SizeClass* p : structureClasses()) blockSizes.insert(QelMemAlloc::blockSizeFor(p->getBlockSize()));
  EXPECT_EQ(structure.numberOfPools(), blockSizes.size());
  // A pool's dimension is the sum of the counts of its classes.
  for (uint32_t uBlockSize : blockSizes) {
    uint32_t uDim = 0;
    for (const SizeClass* p : structureClasses())
      if (QelMemAlloc::blockSizeFor(p->getBlockSize()) == uBlockSize) uDim += p->getPoolDim();
    ASSERT_NE(structure.locatePool(uBlockSize), nullptr);
    EXPECT_EQ(structure.locatePool(uBlockSize)->getPoolDim(), uDim);
  }
}

}  // namespace
