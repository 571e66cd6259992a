#include "memory/QelStaticSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "memory/QelDynamicPtrColl.h"
#include "memory/QelPart.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStore.h"
#include "persistent/QelPersistentStoreSlots.h"
#include "structure/QelStructure.h"
#include "structure/QelTimeRef.h"
#include "dvect/qeldvect_outmsg.h"
#include "namespace/qelhns.h"

// This program defines no pooled class of its own: the lists hold what the
// engine registers.

namespace {

typedef QelMemAlloc::BlockAllocator::Descriptor SizeClass;
typedef std::pair<uint32_t, uint32_t> SizeAndCount;

// The classes of a list, first registered first.
template <class Descriptor>
std::vector<const SizeClass*> classesOf(Descriptor* pHead) {
  std::vector<const SizeClass*> classes;
  for (const SizeClass* p = pHead; p != nullptr; p = p->getNext()) classes.push_back(p);
  std::reverse(classes.begin(), classes.end());
  return classes;
}

template <class P>
std::vector<const SizeClass*> globClasses() {
  return classesOf(QelGlobMemAllocDescriptor<P>::getInstance().getBlockAllocatorDescriptorList());
}

std::vector<const SizeClass*> requestClasses() {
  return classesOf(QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList());
}

std::set<SizeAndCount> sizesAndCounts(const std::vector<const SizeClass*>& classes) {
  std::set<SizeAndCount> result;
  for (const SizeClass* p : classes) result.insert({p->getBlockSize(), p->getPoolDim()});
  return result;
}

// Nothing was built yet, and the lists are full.
TEST(StaticSetupTest, CompleteBeforeTheFirstCall) {
  EXPECT_EQ(QelGlobPartFor<QelPart::Structure>::current, nullptr);
  EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
  EXPECT_TRUE(QelStaticSetup::isComplete());
}

TEST(StaticSetupTest, IndexesRunInRegistrationOrderAndEachClassStandsOnce) {
  const std::vector<std::vector<const SizeClass*> > lists = {
      globClasses<QelPart::Structure>(), globClasses<QelPart::Admin>(), globClasses<QelPart::Schedule>(),
      requestClasses()};
  for (const auto& classes : lists) {
    ASSERT_FALSE(classes.empty());
    for (size_t i = 0; i < classes.size(); ++i) EXPECT_EQ(classes[i]->getIndex(), i);
    EXPECT_EQ(sizesAndCounts(classes).size(), classes.size()) << "a size class registered twice";
  }
}

std::set<const SizeClass*> tableOf(const QelStaticSetup::SizeClassTable& table) {
  return std::set<const SizeClass*>(table.ppClasses, table.ppClasses + table.uNumOfClasses);
}

template <class List>
std::set<const SizeClass*> asSet(const List& classes) {
  return std::set<const SizeClass*>(classes.begin(), classes.end());
}

TEST(StaticSetupTest, ListsHoldTheClassesOfTheTables) {
  // The resource structure's own collections and the name spaces register in
  // their own objects, which these uses link in: the table must name them too.
  QelStructure::createInstance();
  {
    QelResHNS::RootDir resources;
    QelRelHNS::RootDir relationships;
  }
  QelStructure::destroyInstance();
  EXPECT_EQ(asSet(globClasses<QelPart::Structure>()), tableOf(QelStaticSetup::cv_structureClasses));
  EXPECT_EQ(asSet(globClasses<QelPart::Admin>()), tableOf(QelStaticSetup::cv_adminClasses));
  EXPECT_EQ(asSet(globClasses<QelPart::Schedule>()), tableOf(QelStaticSetup::cv_scheduleClasses));
  EXPECT_EQ(asSet(requestClasses()), tableOf(QelStaticSetup::cv_requestClasses));
}

TEST(StaticSetupTest, ClassesFollowTheSizesOfWhatTheyServe) {
  typedef QelBTreeDefs<QelKeySetWord, QelKeySetWord, 128, 64> DictionaryNodes;
  typedef QelBTreeDefs<QelKeySetWord, QelKeySetWord, 32, 8> DynamicPtrCollNodes;
  const std::set<SizeAndCount> dictionary = {{sizeof(QelGlobDictionary<QelPart::Structure>::Entry), 512},
                                             {DictionaryNodes::OUTER_NODE_SIZE, 64},
                                             {DictionaryNodes::INNER_NODE_SIZE, 32}};
  const std::set<SizeAndCount> dynamicPtrColl = {
      {sizeof(QelDynamicPtrColl<QelPart::Structure, int>::Coll), 32},
      {DynamicPtrCollNodes::OUTER_NODE_SIZE, 32},
      {DynamicPtrCollNodes::INNER_NODE_SIZE, 8}};
  const std::set<SizeAndCount> structure = sizesAndCounts(globClasses<QelPart::Structure>());
  for (const SizeAndCount& c : dictionary) EXPECT_EQ(structure.count(c), 1u) << c.first << "x" << c.second;
  for (const SizeAndCount& c : dynamicPtrColl) EXPECT_EQ(structure.count(c), 1u) << c.first << "x" << c.second;
  EXPECT_EQ(structure.count({sizeof(QelTime::Ref), 64}), 1u);
  for (const std::set<SizeAndCount>& list :
       {sizesAndCounts(globClasses<QelPart::Admin>()), sizesAndCounts(globClasses<QelPart::Schedule>())})
    for (const SizeAndCount& c : dictionary) EXPECT_EQ(list.count(c), 1u) << c.first << "x" << c.second;
  const std::set<SizeAndCount> request = sizesAndCounts(requestClasses());
  EXPECT_EQ(request.count({sizeof(QelThrdDictionary<QelPart::Request>::Entry), 512}), 1u);
  EXPECT_EQ(request.count({sizeof(QelDataVector::OutMsg::Table), 64}), 1u);
  EXPECT_EQ(request.count({sizeof(QelDataVector::OutMsg::Dictionary::Entry), 512}), 1u);
}

TEST(StaticSetupTest, EveryPersistentBlockSizeOnce) {
  std::vector<uint32_t> sizes;
  for (const QelPersistent::Storage::Region::Descriptor* p = *QelPersistent::Storage::Region::Descriptor::getList();
       p != nullptr; p = p->iv_pNext) {
    sizes.push_back(p->iv_uBlockSize);
    EXPECT_EQ(p->iv_pRegion, nullptr);
  }
  std::sort(sizes.begin(), sizes.end());
  const std::vector<uint32_t> expected = {8, 12, 16, 20, 24, 28, 32, 36, 44, 52, 64, 68, 72, 80, 100, 132, 196, 400, 524};
  EXPECT_EQ(sizes, expected);
}

TEST(StaticSetupTest, TheDictionaryStoresAreTheStoragesFirst) {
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

TEST(StaticSetupTest, PartitionsBuildAPoolForEveryBlockSizeOfTheirList) {
  QelPart::Structure structure;
  std::set<uint32_t> blockSizes;
  for (const SizeClass* p : globClasses<QelPart::Structure>())
    blockSizes.insert(QelMemAlloc::blockSizeFor(p->getBlockSize()));
  EXPECT_EQ(structure.numberOfPools(), blockSizes.size());
  // A pool's dimension is the sum of the counts of its classes.
  for (uint32_t uBlockSize : blockSizes) {
    uint32_t uDim = 0;
    for (const SizeClass* p : globClasses<QelPart::Structure>())
      if (QelMemAlloc::blockSizeFor(p->getBlockSize()) == uBlockSize) uDim += p->getPoolDim();
    ASSERT_NE(structure.locatePool(uBlockSize), nullptr);
    EXPECT_EQ(structure.locatePool(uBlockSize)->getPoolDim(), uDim);
  }
}

}  // namespace
