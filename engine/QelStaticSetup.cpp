#include "QelStaticSetup.h"

#include <cassert>

#include "QelDynamicPtrColl.h"
#include "QelPart.h"
#include "QelPersistentStorage.h"
#include "QelPersistentStorageAllocator.h"
#include "QelPersistentStore.h"
#include "QelPoolAllocator.h"

namespace {

typedef QelMemAlloc::BlockAllocator::Descriptor SizeClass;
typedef QelPersistent::Storage::Region::Descriptor RegionDescriptor;

// The size classes of each partition, by the classes they serve. Naming a
// class's descriptor instantiates it, and its constructor registers the class
// in its partition's list during static initialisation; a class that several
// parts of the engine use is one descriptor and stands once in the list.

// A global partition's dictionary: its entries (512 a segment) and the outer
// and inner nodes of the entry collection.
template <class P>
struct GlobDictionaryClasses {
  typedef QelGlobDictionary<P> Dictionary;
  typedef typename Dictionary::EntryColl::NodeOps Nodes;
  static constexpr const SizeClass* entries = &QelGlobPoolAllocator<P, sizeof(typename Dictionary::Entry), 512>::cv_descriptor;
  static constexpr const SizeClass* outerNodes = &Nodes::OuterAllocator::cv_descriptor;
  static constexpr const SizeClass* innerNodes = &Nodes::InnerAllocator::cv_descriptor;
};

// The dynamic pointer collections of the resource structure: the set (32 a
// segment) and its nodes. Every element type gives the same sizes.
typedef QelDynamicPtrColl<QelPart::Structure, void>::Coll DynamicPtrColl;

const SizeClass* const s_apStructureClasses[] = {
    GlobDictionaryClasses<QelPart::Structure>::entries,
    GlobDictionaryClasses<QelPart::Structure>::outerNodes,
    GlobDictionaryClasses<QelPart::Structure>::innerNodes,
    &QelGlobPoolAllocator<QelPart::Structure, sizeof(DynamicPtrColl), 32>::cv_descriptor,
    &DynamicPtrColl::NodeOps::OuterAllocator::cv_descriptor,
    &DynamicPtrColl::NodeOps::InnerAllocator::cv_descriptor,
};

const SizeClass* const s_apAdminClasses[] = {
    GlobDictionaryClasses<QelPart::Admin>::entries,
    GlobDictionaryClasses<QelPart::Admin>::outerNodes,
    GlobDictionaryClasses<QelPart::Admin>::innerNodes,
};

const SizeClass* const s_apScheduleClasses[] = {
    GlobDictionaryClasses<QelPart::Schedule>::entries,
    GlobDictionaryClasses<QelPart::Schedule>::outerNodes,
    GlobDictionaryClasses<QelPart::Schedule>::innerNodes,
};

// The request partition's dictionary: entries and the entry collection's nodes.
typedef QelThrdDictionary<QelPart::Request> RequestDictionary;

const SizeClass* const s_apRequestClasses[] = {
    &QelThrdPoolAllocator<QelPart::Request, sizeof(RequestDictionary::Entry), 512>::cv_descriptor,
    &RequestDictionary::EntryColl::NodeOps::OuterAllocator::cv_descriptor,
    &RequestDictionary::EntryColl::NodeOps::InnerAllocator::cv_descriptor,
};

// The block sizes of the persistent storage's regions, in registration order.
// Saved records keep their designed sizes, so these are plain numbers. The
// allocators are instantiated (and register) in their own source; the
// table's references to them link that object in wherever the set-up goes.
struct PersistentBlockSize {
  unsigned uBlockSize;
  QelPersistent::Storage::Region* (*funcGetRegion)();
};
template <unsigned N>
constexpr PersistentBlockSize blockSize() {
  return {N, &QelPersistentStorageAllocator<N>::getRegion};
}
[[gnu::used]] const PersistentBlockSize s_aPersistentBlockSizes[] = {
    blockSize<52>(), blockSize<72>(),  blockSize<28>(), blockSize<12>(),  blockSize<20>(),
    blockSize<24>(), blockSize<36>(),  blockSize<132>(), blockSize<68>(), blockSize<100>(),
    blockSize<524>(), blockSize<400>(), blockSize<16>(), blockSize<32>(),  blockSize<44>(),
    blockSize<8>(),  blockSize<196>(), blockSize<64>(), blockSize<80>(),
};

// The entry stores of the three global dictionaries: the storage creates and
// restores them before every other store.
struct DictionaryStores {
  bool fRegistered = false;
  DictionaryStores() {
    using QelPersistent::Storage;
    Storage::registerStore(QelStaticSetup::ADMIN_DICTIONARY_SLOT,
                           &QelPersistentStore<QelGlobDictionary<QelPart::Admin>::Entry>::create);
    Storage::registerStore(QelStaticSetup::STRUCTURE_DICTIONARY_SLOT,
                           &QelPersistentStore<QelGlobDictionary<QelPart::Structure>::Entry>::create);
    Storage::registerStore(QelStaticSetup::SCHEDULE_DICTIONARY_SLOT,
                           &QelPersistentStore<QelGlobDictionary<QelPart::Schedule>::Entry>::create);
    fRegistered = true;
  }
} s_dictionaryStores;

// Whether pClass stands in the list that begins at pHead.
bool isListed(const SizeClass* pHead, const SizeClass* pClass) {
  for (; pHead != nullptr; pHead = pHead->getNext())
    if (pHead == pClass) return true;
  return false;
}

template <class Head, std::size_t N>
bool allListed(Head* pHead, const SizeClass* const (&apClasses)[N]) {
  for (const SizeClass* pClass : apClasses)
    if (!isListed(pHead, pClass)) return false;
  return true;
}

bool isRegionListed(unsigned uBlockSize) {
  for (const RegionDescriptor* p = *RegionDescriptor::getList(); p != nullptr; p = p->iv_pNext)
    if (p->iv_uBlockSize == uBlockSize) return true;
  return false;
}

}  // namespace

bool QelStaticSetup::isComplete() {
  if (!allListed(QelGlobMemAllocDescriptor<QelPart::Structure>::getInstance().getBlockAllocatorDescriptorList(),
                 s_apStructureClasses) ||
      !allListed(QelGlobMemAllocDescriptor<QelPart::Admin>::getInstance().getBlockAllocatorDescriptorList(),
                 s_apAdminClasses) ||
      !allListed(QelGlobMemAllocDescriptor<QelPart::Schedule>::getInstance().getBlockAllocatorDescriptorList(),
                 s_apScheduleClasses) ||
      !allListed(QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList(),
                 s_apRequestClasses))
    return false;
  for (const PersistentBlockSize& blockSize : s_aPersistentBlockSizes)
    if (!isRegionListed(blockSize.uBlockSize)) return false;
  return s_dictionaryStores.fRegistered;
}

void QelStaticSetup::confirm() {
  // The lists are complete before main; a partition built earlier, from
  // another object's static initialisation, would miss classes.
  assert(isComplete());
}
