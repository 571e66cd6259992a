// The persistent storage: address space, segments, segment map, change
// tracking, and images of the whole storage in memory.
#include "persistent/QelPersistentStorage.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "memory/QelPart.h"
#include "memory/QelPoolAllocator.h"
#include "persistent/QelPersistentDummy.h"
#include "persistent/QelPersistentNodeImage.h"
#include "persistent/QelPersistentStore.h"

namespace QelPersistent {

// Set while a storage exists, so that node operators and tree callbacks that get no storage
// argument can find it. There is one pointer for the program: a second storage would take it over,
// and its end would clear it.
Storage* CurrentStorage::current = nullptr;

// Runs as the base constructor, ahead of the storage's own members, so segment-map nodes made in
// the body of Storage's constructor already find their storage here.
CurrentStorage::CurrentStorage(Media, Storage* pStorage) { current = pStorage; }

// The base destructor runs after the body of ~Storage, so release() still has a current storage
// while it deletes stores, segments and map nodes.
CurrentStorage::~CurrentStorage() { current = nullptr; }

namespace {

// Saved addresses name blocks and records, which begin on 32-bit words.
const uint32_t kWordAlign = 4;

// Copying through memcpy puts no demand on the alignment or declared type of the bytes. The word
// is taken in the machine's own order.
uint32_t getWord(const void* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

void putWord(void* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

// EBCDIC to ASCII, one entry per EBCDIC byte.
const unsigned char s_e2a[256] = {
    0x00, 0x01, 0x02, 0x03, 0xCF, 0x09, 0xD3, 0x7F, 0xD4, 0xD5, 0xC3, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0xC7, 0xB4, 0x08, 0xC9, 0x18, 0x19, 0xCC, 0xCD, 0x83, 0x1D, 0xD2, 0x1F,
    0x81, 0x82, 0x1C, 0x84, 0x86, 0x0A, 0x17, 0x1B, 0x89, 0x91, 0x92, 0x95, 0xA2, 0x05, 0x06, 0x07,
    0xE0, 0xEE, 0x16, 0xE5, 0xD0, 0x1E, 0xEA, 0x04, 0x8A, 0xF6, 0xC6, 0xC2, 0x14, 0x15, 0xC1, 0x1A,
    0x20, 0xA6, 0xE1, 0x80, 0xEB, 0x90, 0x9F, 0xE2, 0xAB, 0x8B, 0x9B, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xA9, 0xAA, 0x9C, 0xDB, 0xA5, 0x99, 0xE3, 0xA8, 0x9E, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xDF, 0xDC, 0x9A, 0xDD, 0xDE, 0x98, 0x9D, 0xAC, 0xBA, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xD7, 0x88, 0x94, 0xB0, 0xB1, 0xB2, 0xFC, 0xD6, 0xFB, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xF8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x96, 0xA4, 0xF3, 0xAF, 0xAE, 0xC5,
    0x8C, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x97, 0x87, 0xCE, 0x93, 0xF1, 0xFE,
    0xC8, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xEF, 0xC0, 0xDA, 0x5B, 0xF2, 0xF9,
    0xB5, 0xB6, 0xFD, 0xB7, 0xB8, 0xB9, 0xE6, 0xBB, 0xBC, 0xBD, 0x8D, 0xD9, 0xBF, 0x5D, 0xD8, 0xC4,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xCB, 0xCA, 0xBE, 0xE8, 0xEC, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xA1, 0xAD, 0xF5, 0xF4, 0xA3, 0x8F,
    0x5C, 0xE7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xA0, 0x85, 0x8E, 0xE9, 0xE4, 0xD1,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xF7, 0xF0, 0xFA, 0xA7, 0xFF};

// Creators of the stores by slot; the placeholder class fills two slots.
Storage::StoreFactory s_storeFactories[Storage::TOTAL_STORES] = {};

Store* createDummyStore(Storage* pStorage) {
  return new QelPersistentStore<QelPersistentDummy>(pStorage);
}

// Registers during static initialization. The factory table is constant-initialized, so
// registrations made from other source files stay in place whichever initializer runs first.
struct DummySlots {
  DummySlots() {
    Storage::registerStore(32, &createDummyStore);
    Storage::registerStore(33, &createDummyStore);
  }
} s_dummySlots;

// The step a need not be a power of two. For example, roundUp(20, 16) is 35 / 16 * 16 = 32, while
// roundUp(32, 16) stays 32.
constexpr size_t roundUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

typedef QelBTreeDefs<Handle, Storage::SegmentMapElem, Storage::SEGMENT_MAP_OUTER_ORDER,
                     Storage::SEGMENT_MAP_INNER_ORDER>
    SegmentMapDefs;
// One block size serves leaves and inner nodes alike, because the nodes' operator new is not told
// which kind it allocates for.
const size_t kNodeBytes = SegmentMapDefs::INNER_NODE_SIZE > SegmentMapDefs::OUTER_NODE_SIZE
                              ? SegmentMapDefs::INNER_NODE_SIZE
                              : SegmentMapDefs::OUTER_NODE_SIZE;

// writeNodeImage hands the saver a buffer of exactly SEGMENT_MAP_NODE_SIZE bytes, so a change of
// order or of the saved element size has to keep both kinds of node at that size.
static_assert(QelBTree::leafImageSize(Storage::kSavedSegmentMapElemSize,
                                      Storage::SEGMENT_MAP_OUTER_ORDER) ==
                  Storage::SEGMENT_MAP_NODE_SIZE,
              "saved segment-map leaf image");
static_assert(QelBTree::innerImageSize(Storage::kSavedSegmentMapElemSize,
                                       Storage::SEGMENT_MAP_INNER_ORDER) ==
                  Storage::SEGMENT_MAP_NODE_SIZE,
              "saved segment-map inner image");
// An image takes just the leading bytes of an element. The native pointer lies behind them because
// it means nothing to a later process.
static_assert(offsetof(Storage::SegmentMapElem, iv_pNative) >= Storage::kSavedSegmentMapElemSize,
              "saved part of a segment-map element comes first");

// Gives the saver the storage address that addSegmentMapNode issued, so node images refer to one
// another by address and not by pointer.
QelBTree::NodeRef segmentMapNodeRef(QelBTree::Node* pNode, void*) {
  return Storage::SegmentMapNode::locateFor(pNode)->getAddress();
}

}  // namespace

// Issues and takes back ranges of the storage's address space. The space
// is cut into slots of one segment's span, so every segment has a slot of
// its own and an address finds its segment by one division; a range of
// several slots serves anything larger (a segment-map node of a storage with
// small segments). The lowest free slots are issued first, so a freed range
// is the next one handed out.
class Storage::AddressSpace {
 public:
  // Rounding the stride to 8 keeps issued addresses multiples of 8, as kFirst is one too. A span
  // of 4100 bytes, for example, gives a stride of 4104.
  explicit AddressSpace(uint32_t uSegmentSpan)
      : iv_uStride(static_cast<uint32_t>(roundUp(uSegmentSpan, 8))) {}

  // First fit from the lowest slot. With slots 2 to 4 free, a request for one slot returns the
  // address of slot 2 and leaves the range (3, 2); a request for four slots passes that range by
  // and extends the top.
  Handle allocate(uint32_t nSize) {
    const uint32_t n = slots(nSize);
    for (auto it = iv_free.begin(); it != iv_free.end(); ++it) {
      if (it->second < n) continue;
      uint32_t first = it->first, rest = it->second - n;
      iv_free.erase(it);
      if (rest != 0) iv_free.emplace(first + n, rest);
      return address(first);
    }
    // Computed in 64 bits because the product can exceed 32. The check comes before the top moves,
    // so a refused request leaves the space as it was.
    if ((static_cast<uint64_t>(iv_uTop) + n) * iv_uStride + kFirst > kLimit) throw std::bad_alloc();
    uint32_t first = iv_uTop;
    iv_uTop += n;
    // setSegment indexes this vector without a bounds check, so it must reach the top before the
    // address is given out. New slots hold null until a segment is entered.
    iv_slots.resize(iv_uTop, nullptr);
    return address(first);
  }

  // Needs the size that was given to allocate, since the slot count is worked out from it again.
  // Neighbouring free ranges are merged: with (1, 1) and (4, 2) free and the top at 8, releasing
  // slots 2 and 3 first joins (4, 2), then (1, 1), and leaves the single range (1, 5).
  void release(Handle a, uint32_t nSize) {
    uint32_t first = slotOf(a), n = slots(nSize);
    auto next = iv_free.lower_bound(first);
    if (next != iv_free.end() && first + n == next->first) {
      n += next->second;
      next = iv_free.erase(next);
    }
    if (next != iv_free.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == first) {
        first = prev->first;
        n += prev->second;
        iv_free.erase(prev);
      }
    }
    // Tested after merging, so a free range never ends at the top. Releasing slots 2 and 3 with
    // (1, 1) free and the top at 4 lowers the top to 1 and enters no range.
    if (first + n == iv_uTop) {
      iv_uTop = first;
      iv_slots.resize(iv_uTop);
    } else {
      iv_free.emplace(first, n);
    }
  }

  // The segment entered for the slot holding the address, or null.
  Segment* segmentAt(Handle a) const {
    // Without this test the unsigned subtraction in slotOf would wrap for small addresses. Slots
    // that belong to segment-map nodes also yield null, as no segment is entered for them.
    if (a < kFirst) return nullptr;
    uint32_t slot = slotOf(a);
    return slot < iv_slots.size() ? iv_slots[slot] : nullptr;
  }
  // Enters (or, with null, clears) the segment for the slots of its range.
  void setSegment(Handle a, uint32_t nSize, Segment* pSegment) {
    // The range must be allocated at the time of the call; slots at or beyond the top are not in
    // the vector.
    for (uint32_t i = slotOf(a), n = slots(nSize); n > 0; ++i, --n) iv_slots[i] = pSegment;
  }

 private:
  // Lowest address issued; everything below, 0 included, names nothing.
  static const Handle kFirst = 0x10000;
  // Addresses stay below 2^31, so signed differences order them too.
  static const uint64_t kLimit = 0x80000000u;

  // An empty range still takes one slot, so its address is its own. With a stride of 4104, a size
  // of 4104 needs one slot and 4105 needs two.
  uint32_t slots(uint32_t nSize) const { return nSize == 0 ? 1 : (nSize + iv_uStride - 1) / iv_uStride; }
  // Any address inside a slot gives that slot: with a stride of 264, kFirst + 600 lies in slot 2.
  // Callers must pass an address of at least kFirst.
  uint32_t slotOf(Handle a) const { return (a - kFirst) / iv_uStride; }
  Handle address(uint32_t slot) const { return kFirst + slot * iv_uStride; }

  const uint32_t iv_uStride;
  // Free ranges of slots (first slot, count) below the top.
  std::map<uint32_t, uint32_t> iv_free;
  // One past the highest slot in use; iv_slots has this many entries.
  uint32_t iv_uTop = 0;
  // The segment of every slot below the top.
  std::vector<Segment*> iv_slots;
};

// Node operations of the segment maps.

QelBTree::Node* Storage::CurrentSegmentMapNodeOps::allocOuterNode(QelBTree*) {
  // The constructor enters the node with the current storage, which gives it an address. The tree
  // gets just its own node part, and locateFor leads back to the holder when the tree frees or
  // changes it.
  return (new SegmentMapNode(QelBTree::OUTER))->getBTreeNode();
}
QelBTree::Node* Storage::CurrentSegmentMapNodeOps::allocInnerNode(QelBTree*) {
  return (new SegmentMapNode(QelBTree::INNER))->getBTreeNode();
}
void Storage::CurrentSegmentMapNodeOps::freeOuterNode(QelBTree::Node* pNode, QelBTree*) {
  delete SegmentMapNode::locateFor(pNode);
}
void Storage::CurrentSegmentMapNodeOps::freeInnerNode(QelBTree::Node* pNode, QelBTree*) {
  delete SegmentMapNode::locateFor(pNode);
}
void Storage::CurrentSegmentMapNodeOps::handleOuterNodeUpdate(QelBTree::Node* pNode, QelBTree*) {
  SegmentMapNode::locateFor(pNode)->handleUpdate();
}
void Storage::CurrentSegmentMapNodeOps::handleInnerNodeUpdate(QelBTree::Node* pNode, QelBTree*) {
  SegmentMapNode::locateFor(pNode)->handleUpdate();
}

QelBTree::Node* Storage::LoadedSegmentMapNodeOps::loadOuterNode(QelBTree::NodeRef ref,
                                                                QelBTree* pTree) {
  // A tree callback has no storage argument, so the node is loaded through the current storage;
  // with none, the tree is told null.
  Storage* p = CurrentStorage::current;
  return p != nullptr ? p->loadSegmentMapNodeImage(ref, pTree, QelBTree::OUTER) : nullptr;
}
QelBTree::Node* Storage::LoadedSegmentMapNodeOps::loadInnerNode(QelBTree::NodeRef ref,
                                                                QelBTree* pTree) {
  Storage* p = CurrentStorage::current;
  return p != nullptr ? p->loadSegmentMapNodeImage(ref, pTree, QelBTree::INNER) : nullptr;
}
QelBTree::Node* Storage::LoadedSegmentMapNodeOps::allocOuterNode(QelBTree*) {
  return (new LoadedSegmentMapNode(0))->getBTreeNode();
}
QelBTree::Node* Storage::LoadedSegmentMapNodeOps::allocInnerNode(QelBTree*) {
  return (new LoadedSegmentMapNode(0))->getBTreeNode();
}
void Storage::LoadedSegmentMapNodeOps::freeOuterNode(QelBTree::Node* pNode, QelBTree*) {
  delete LoadedSegmentMapNode::locateFor(pNode);
}
void Storage::LoadedSegmentMapNodeOps::freeInnerNode(QelBTree::Node* pNode, QelBTree*) {
  delete LoadedSegmentMapNode::locateFor(pNode);
}

// Segments.

const size_t Storage::Segment::kDataOffset = roundUp(sizeof(Storage::Segment), 16);

// An address of 0 marks a segment that is not entered yet. addSegment fills in the address and
// settles the image it is saved to.
Storage::Segment::Segment(size_t nSize, uint32_t uNumOfBlocks)
    : iv_nSize(nSize),
      iv_nLocation(0),
      iv_fWasSaved(false),
      iv_uNumOfBlocks(uNumOfBlocks),
      iv_uNumOfBlocksUsed(0),
      iv_hAddress(0) {}

// The segment object and its blocks share one allocation, with the data starting kDataOffset bytes
// in, a multiple of 16. The caller owns the result and still has to enter it with addSegment.
Storage::Segment* Storage::Segment::create(size_t nSize, uint32_t uNumOfBlocks) {
  void* pMemory = ::operator new(kDataOffset + nSize);
  return ::new (pMemory) Segment(nSize, uNumOfBlocks);
}

Storage::Segment::~Segment() = default;

// The memory is larger than sizeof(Segment), so it is given back by pointer alone and not through
// a delete that is told the object's size.
void Storage::Segment::operator delete(void* p) { ::operator delete(p); }

// Segment-map nodes.

const size_t Storage::SegmentMapNode::kNodeOffset =
    roundUp(sizeof(Storage::SegmentMapNode), alignof(std::max_align_t));
// The tree node follows its holder at the strictest standard alignment. Both offsets must be
// constant expressions defined above the allocator types, which take them as template arguments.
const size_t Storage::LoadedSegmentMapNode::kNodeOffset =
    roundUp(sizeof(Storage::LoadedSegmentMapNode), alignof(std::max_align_t));

// Requires a current storage. An address is issued and the node is marked as updated before the
// tree first sees it.
Storage::SegmentMapNode::SegmentMapNode(QelBTree::Scopes eScope)
    : iv_eScope(eScope), iv_nLocation(0), iv_fWasSaved(false), iv_hAddress(0) {
  CurrentStorage::current->addSegmentMapNode(this);
}

Storage::SegmentMapNode::~SegmentMapNode() {
  if (CurrentStorage::current != nullptr) CurrentStorage::current->removeSegmentMapNode(this);
}

namespace {
// The administration partition's size classes of the two kinds of node.
typedef QelGlobPoolAllocator<QelPart::Admin, unsigned(Storage::SegmentMapNode::kNodeOffset + kNodeBytes),
                             Storage::SEGMENT_MAP_NODE_POOL_DIM>
    SegmentMapNodeAllocator;
typedef QelGlobPoolAllocator<QelPart::Admin, unsigned(Storage::LoadedSegmentMapNode::kNodeOffset + kNodeBytes),
                             Storage::SEGMENT_MAP_NODE_POOL_DIM>
    LoadedSegmentMapNodeAllocator;
}  // namespace

// The size argument is ignored because the block must also hold the tree node behind the object.
// The flag must read the same here and in operator delete, or a pool block would go to the global
// heap or the reverse.
void* Storage::SegmentMapNode::operator new(size_t) {
  if (CurrentStorage::current->iv_fPooledSegmentMapNodes) return SegmentMapNodeAllocator::allocBlock();
  return ::operator new(kNodeOffset + kNodeBytes);
}

void Storage::SegmentMapNode::operator delete(void* p) {
  if (CurrentStorage::current->iv_fPooledSegmentMapNodes)
    SegmentMapNodeAllocator::freeBlock(p);
  else
    ::operator delete(p);
}

const QelMemAlloc::BlockAllocator::Descriptor* Storage::SegmentMapNode::sizeClass() {
  return &SegmentMapNodeAllocator::cv_descriptor;
}

void Storage::SegmentMapNode::handleUpdate() {
  CurrentStorage::current->handleSegmentMapNodeUpdate(this);
}

void* Storage::LoadedSegmentMapNode::operator new(size_t) {
  if (CurrentStorage::current->iv_fPooledSegmentMapNodes) return LoadedSegmentMapNodeAllocator::allocBlock();
  return ::operator new(kNodeOffset + kNodeBytes);
}

void Storage::LoadedSegmentMapNode::operator delete(void* p) {
  if (CurrentStorage::current->iv_fPooledSegmentMapNodes)
    LoadedSegmentMapNodeAllocator::freeBlock(p);
  else
    ::operator delete(p);
}

const QelMemAlloc::BlockAllocator::Descriptor* Storage::LoadedSegmentMapNode::sizeClass() {
  return &LoadedSegmentMapNodeAllocator::cv_descriptor;
}

Storage::LoadedSegmentMapNode::~LoadedSegmentMapNode() {
  if (CurrentStorage::current != nullptr) CurrentStorage::current->removeLoadedSegmentMapNode(this);
}

// Region descriptors and regions.

namespace {
// Constant-initialized to null, so descriptors constructed during the static initialization of
// other files can put themselves on the list.
Storage::Region::Descriptor* s_pRegionDescriptorList = nullptr;
}

// Links itself in at the head: iv_pNext takes the old head before the caller's head variable,
// passed by reference, is changed. The latest descriptor therefore comes first.
Storage::Region::Descriptor::Descriptor(uint32_t uBlockSize, Descriptor*& pDescriptorList)
    : iv_pNext(pDescriptorList), iv_uBlockSize(uBlockSize), iv_pRegion(nullptr) {
  pDescriptorList = this;
}

Storage::Region::Descriptor** Storage::Region::Descriptor::getList() {
  return &s_pRegionDescriptorList;
}

// Descriptors with equal block sizes share one region, and each of them adds a use to it.
void Storage::Region::Descriptor::acquireRegion(Storage* pStorage) {
  iv_pRegion = pStorage->acquireRegion(iv_uBlockSize);
}

// The null test covers a storage whose construction failed before its regions were acquired.
// Clearing the pointer keeps a use from being given back twice.
void Storage::Region::Descriptor::releaseRegion(Storage* pStorage) {
  if (iv_pRegion != nullptr) pStorage->releaseRegion(iv_pRegion);
  iv_pRegion = nullptr;
}

// Only whole blocks go into a segment. With a segment size of 4096 and blocks of 52 bytes, the
// region has 78 blocks per segment and allocates 4056 bytes; a block size above 4096 gives a
// dimension of 0.
Storage::Region::Region(Storage* pStorage, uint32_t uBlockSize)
    : iv_uUsage(0),
      iv_uRegionDim(pStorage->getSegmentSize() / uBlockSize),
      iv_uBlockSize(uBlockSize),
      iv_uSegmentSize(uBlockSize * (pStorage->getSegmentSize() / uBlockSize)),
      iv_pFreeBlock(0),
      iv_pStorage(pStorage) {
  // A free block holds two words, the address of the next free block and that of its segment, so a
  // smaller block could not be chained.
  assert(uBlockSize >= sizeof(Block));
}

// Leaves the storage's collection by itself, which is what lets the loop in release() delete
// regions until the collection is empty.
Storage::Region::~Region() { iv_pStorage->removeRegion(this); }

void* Storage::Region::allocBlockFromChain() {
  // A block larger than a segment can never be had.
  if (iv_uRegionDim == 0) throw std::bad_alloc();
  Segment* pSegment;
  if (iv_pFreeBlock == 0) {
    pSegment = allocSegment();
  } else {
    // The chain mostly runs on through the segment of the block before.
    pSegment = iv_pChainSegment != nullptr && iv_pChainSegment->holds(iv_pFreeBlock, iv_uBlockSize)
                   ? iv_pChainSegment
                   : iv_pStorage->locateSegment(iv_pFreeBlock);
    // A segment just made was marked by addSegment already. One taken from the chain is marked
    // here, since its contents are about to change.
    if (pSegment != nullptr) iv_pStorage->handleSegmentUpdate(pSegment);
  }
  iv_pChainSegment = pSegment;
  // The chain is read from words stored inside free blocks, so its head is tested before it is
  // turned into a pointer. The exception remains where assertions are compiled out.
  if (pSegment == nullptr || !pSegment->holds(iv_pFreeBlock, iv_uBlockSize)) {
    assert(!"free chain names no block");
    throw std::bad_alloc();
  }
  char* p = pSegment->nativeOf(iv_pFreeBlock);
  // Remembers the block and its address, so that addressOf for the block just allocated needs no
  // search.
  iv_pStorage->iv_pLastBlock = p;
  iv_pStorage->iv_hLastBlock = iv_pFreeBlock;
  // The link lies in the block itself and must be read before the caller gets the block and writes
  // over it.
  iv_pFreeBlock = getWord(p + offsetof(Block, pNext));
  pSegment->incNumOfBlocksUsed();
  return p;
}

// The bytes of a new segment's free blocks: 0x7E, in stores of 64 bits (a
// segment's data is a whole number of them), never a string instruction
// that steps once per byte.
static __attribute__((optimize("no-tree-loop-distribute-patterns"))) void fillFreeSegment(char* p,
                                                                                        size_t nSize) {
  const uint64_t uFill = 0x7E7E7E7E7E7E7E7Eull;
  size_t i = 0;
  for (; i + sizeof uFill <= nSize; i += sizeof uFill) std::memcpy(p + i, &uFill, sizeof uFill);
  // Writes what is left when the size is not a multiple of 8, for example the last 4 bytes of
  // 1020.
  for (; i < nSize; ++i) p[i] = 0x7E;
}

// To be called only with an empty chain, because the head is overwritten at the end. The blocks
// are chained in ascending order of address.
Storage::Segment* Storage::Region::allocSegment() {
  Segment* pSegment = Segment::create(iv_uSegmentSize, iv_uRegionDim);
  try {
    // Gives the segment its address, which the links below are computed from. If that fails the
    // segment belongs to nobody and is deleted here.
    iv_pStorage->addSegment(pSegment);
  } catch (...) {
    delete pSegment;
    throw;
  }
  // The fill has to come before the chaining, as it would wipe out the links.
  fillFreeSegment(pSegment->data(), iv_uSegmentSize);
  const Handle first = pSegment->getAddress() + kSegmentHeaderSize;
  for (uint32_t k = 0; k < iv_uRegionDim; ++k) {
    char* p = pSegment->data() + static_cast<size_t>(k) * iv_uBlockSize;
    // The last block ends the chain with 0. Three blocks of 16 bytes hold the links first + 16,
    // first + 32 and 0.
    Handle next = k + 1 < iv_uRegionDim ? first + (k + 1) * iv_uBlockSize : 0;
    putWord(p + offsetof(Block, pNext), next);
    putWord(p + offsetof(Block, pSegment), pSegment->getAddress());
  }
  iv_pFreeBlock = first;
  return pSegment;
}

void Storage::Region::freeBlock(void* pBlockPtr) {
  Segment* pSegment = iv_pStorage->locateSegment(static_cast<const void*>(pBlockPtr));
  if (pSegment == nullptr) {
    assert(!"block of no segment");
    return;
  }
  char* p = static_cast<char*>(pBlockPtr);
  Handle hBlock = pSegment->addressOf(p);
  // The links are written before the count is looked at: freeSegment starts its walk at this block
  // and reaches the old chain through it.
  putWord(p + offsetof(Block, pNext), iv_pFreeBlock);
  putWord(p + offsetof(Block, pSegment), pSegment->getAddress());
  // While other blocks of the segment are in use, the freed one becomes the head of the chain and
  // is the next to be allocated. With none left, the whole segment goes.
  if (pSegment->decNumOfBlocksUsed() > 0) {
    iv_pFreeBlock = hBlock;
    return;
  }
  freeSegment(pSegment, hBlock);
}

// Takes every block of the segment out of the chain that starts with the
// block just freed (hFreed), then removes the segment. All of its blocks are
// in the chain, so counting them down ends the walk.
void Storage::Region::freeSegment(Segment* pSegment, Handle hFreed) {
  auto inSegment = [&](Handle a) { return a != 0 && pSegment->holds(a, sizeof(Block)); };
  // Blocks of this segment are resolved directly and others through the storage. An address that
  // names no block gives null, which next() turns into 0, so the walk ends there.
  auto native = [&](Handle a) -> char* {
    return inSegment(a) ? pSegment->nativeOf(a)
                        : static_cast<char*>(iv_pStorage->resolveAddress(a, sizeof(Block)));
  };
  auto next = [&](Handle a) -> Handle {
    char* p = native(a);
    return p != nullptr ? getWord(p + offsetof(Block, pNext)) : 0;
  };
  // Example with segment A of three blocks and the chain a3, a1, b1, a2, b2, where a3 was just
  // freed. The first loop drops a3 and a1 and makes b1 the head; the second finds a2 behind b1 and
  // links b1 to b2. The count is then 0 and the rest of the chain is not visited.
  uint32_t uLeft = pSegment->getNumOfBlocks();
  Handle h = hFreed;
  while (uLeft > 0 && inSegment(h)) {
    h = next(h);
    --uLeft;
  }
  iv_pFreeBlock = h;
  Handle prev = h;
  while (uLeft > 0 && prev != 0) {
    Handle n = next(prev);
    Handle m = n;
    while (uLeft > 0 && inSegment(m)) {
      m = next(m);
      --uLeft;
    }
    // Rewrites a link only where blocks were skipped, so the other blocks of the chain are not
    // written to.
    if (m != n) {
      char* p = native(prev);
      if (p != nullptr) putWord(p + offsetof(Block, pNext), m);
    }
    prev = m;
  }
  // Must precede the delete, because it reads the segment's address, data pointer and image
  // location.
  iv_pStorage->removeSegment(pSegment);
  delete pSegment;
}

// Called for each region when a segment is removed; allocBlockFromChain would otherwise ask a
// deleted segment whether it holds the chain's head.
void Storage::Region::forgetSegment(const Segment* pSegment) {
  if (iv_pChainSegment == pSegment) iv_pChainSegment = nullptr;
}

// The storage.

void Storage::registerStore(int nSlot, StoreFactory factory) {
  // A later registration for the same slot replaces the earlier one. Storages already built keep
  // the stores they have.
  assert(nSlot >= 0 && nSlot < TOTAL_STORES);
  s_storeFactories[nSlot] = factory;
}

Storage::Storage(Media media, uint32_t uSegmentSize)
    : CurrentStorage(media, this),
      iv_uSegmentSize(uSegmentSize),
      iv_media(media),
      iv_fTranslateWords(false),
      iv_fDoingRestore(false),
      iv_fTranslateChars(false),
      iv_fUpdatesDisabled(false),
      iv_fDescriptorUpdated(false),
      iv_fDescriptorWasSaved(false),
      iv_fDeleteLoadedImages(false),
      iv_fPooledSegmentMapNodes(SegmentMapNodeAllocator::cv_descriptor->pPool != nullptr &&
                                LoadedSegmentMapNodeAllocator::cv_descriptor->pPool != nullptr),
      iv_nDescriptorLocation(1),
      iv_nLastImageLocation(1),
      iv_pMediaIO(nullptr),
      iv_pMediaAccess(nullptr),
      iv_pAddressSpace(nullptr),
      iv_pLoadedSegmentMap(nullptr),
      iv_pCurrentSegmentMap(nullptr),
      iv_pCurrentDescriptor(nullptr),
      iv_pLoadedDescriptor(nullptr),
      iv_pStore() {
  // A constructor that throws gets no destructor call, so the handler takes the partly built
  // storage apart. The pointers set to null above let release() run from any point reached.
  try {
    // Comes first because segment-map nodes and segments draw their addresses from it.
    iv_pAddressSpace = new AddressSpace(kSegmentHeaderSize + uSegmentSize);
    iv_pCurrentDescriptor = new Descriptor();
    iv_pCurrentSegmentMap = new CurrentSegmentMap();
    acquireRegionsFromList();
    Descriptor& d = *iv_pCurrentDescriptor;
    d.uWordEnc = kWordEncoding;
    d.uCharEnc = kCharEncodingAscii;
    d.uVersionMajor = VERSION_MAJOR;
    d.uVersionMinor = VERSION_MINOR;
    for (int i = 0; i < TOTAL_STORES; ++i)
      if (s_storeFactories[i] != nullptr) iv_pStore[i] = s_storeFactories[i](this);
  } catch (...) {
    // A storage that was never built erases no images.
    release(false);
    throw;
  }
}

Storage::~Storage() { release(true); }

// The order follows use: stores go before the regions, segments before the segment map that lists
// them, and the address space last, since removed segments and nodes return their ranges to it.
void Storage::release(bool fEraseImages) {
  for (int i = TOTAL_STORES - 1; i >= 0; --i) {
    delete iv_pStore[i];
    iv_pStore[i] = nullptr;
  }
  cleanupLoad();
  releaseRegionsFromList();
  // Regions other holders kept, and segments whose blocks outlived their
  // objects, go with the storage.
  while (!iv_collOfRegions.empty()) delete iv_collOfRegions.begin()->second;
  while (!iv_collOfSegmentData.empty()) {
    Segment* pSegment = iv_collOfSegmentData.begin()->second;
    // Takes the entry out of iv_collOfSegmentData, which is what brings this loop to its end.
    removeSegment(pSegment);
    delete pSegment;
  }
  delete iv_pCurrentSegmentMap;
  iv_pCurrentSegmentMap = nullptr;
  if (fEraseImages) {
    try {
      eraseImagesAtDestruction();
    } catch (...) {
      // Out of memory while erasing: the images stay, as after an abnormal end.
    }
  }
  delete iv_pCurrentDescriptor;
  iv_pCurrentDescriptor = nullptr;
  delete iv_pAddressSpace;
  iv_pAddressSpace = nullptr;
}

Storage::Region* Storage::acquireRegion(uint32_t uBlockSize) {
  Region* pRegion = locateRegion(uBlockSize);
  if (pRegion == nullptr) {
    // Held by the unique_ptr until it is entered. If emplace throws, the region is deleted, and
    // its destructor calls removeRegion for a region that is not in the collection.
    std::unique_ptr<Region> pNew(new Region(this, uBlockSize));
    iv_collOfRegions.emplace(uBlockSize, pNew.get());
    pRegion = pNew.release();
  }
  pRegion->incUsage();
  return pRegion;
}

void Storage::releaseRegion(Region* pRegion) {
  if (pRegion->decUsage() == 0) delete pRegion;
}

bool Storage::removeRegion(Region* pRegion) {
  // Compares the pointer as well as the block size, so a region that was never entered cannot take
  // out another one of the same size.
  auto it = iv_collOfRegions.find(pRegion->getBlockSize());
  if (it == iv_collOfRegions.end() || it->second != pRegion) return false;
  iv_collOfRegions.erase(it);
  return true;
}

Storage::Region* Storage::locateRegion(uint32_t uBlockSize) const {
  auto it = iv_collOfRegions.find(uBlockSize);
  return it == iv_collOfRegions.end() ? nullptr : it->second;
}

void Storage::acquireRegionsFromList() {
  for (Region::Descriptor* p = *Region::Descriptor::getList(); p != nullptr; p = p->getNext())
    p->acquireRegion(this);
}

void Storage::releaseRegionsFromList() {
  for (Region::Descriptor* p = *Region::Descriptor::getList(); p != nullptr; p = p->getNext())
    p->releaseRegion(this);
}

void Storage::addSegment(Segment* pSegment) {
  // Entering a segment a second time does nothing and keeps its address.
  if (pSegment->iv_hAddress != 0 && locateSegment(pSegment->iv_hAddress) == pSegment) return;
  // The header takes up room in the address space, though the native data starts with the first
  // block.
  const uint32_t nSpan = kSegmentHeaderSize + static_cast<uint32_t>(pSegment->getSize());
  Handle address = iv_pAddressSpace->allocate(nSpan);
  SegmentMapElem elem = {address, static_cast<uint32_t>(pSegment->getSize()), pSegment};
  CurrentSegmentMap::Cursor cursor(*iv_pCurrentSegmentMap);
  try {
    iv_pCurrentSegmentMap->locateElementWithKey(address, cursor);
    iv_pCurrentSegmentMap->addAt(elem, cursor);
    iv_collOfSegmentData.emplace(reinterpret_cast<uintptr_t>(pSegment->data()), pSegment);
    iv_pAddressSpace->setSegment(address, nSpan, pSegment);
  } catch (...) {
    iv_pAddressSpace->release(address, nSpan);
    throw;
  }
  // What follows settles the segment's image. On file media it gets a location, perhaps a reused
  // one. Otherwise images are known by address: if a removed owner of this address left an
  // obsolete image, the segment takes it over as saved, and it is no longer listed as obsolete.
  pSegment->iv_hAddress = address;
  if (iv_media == MEDIA_FILE)
    pSegment->markSaved(assignImageLocation(pSegment->location()));
  else if (iv_collOfObsoleteImages.erase(address) != 0)
    pSegment->markSaved(true);
  handleSegmentUpdate(pSegment);
}

bool Storage::removeSegment(Segment* pSegment) {
  Handle address = pSegment->iv_hAddress;
  // A segment that is not in the map under its own address is refused with false before anything
  // is changed.
  CurrentSegmentMap::Cursor cursor(*iv_pCurrentSegmentMap);
  if (address == 0 || !iv_pCurrentSegmentMap->locateElementWithKey(address, cursor) ||
      cursor.element().iv_pNative != pSegment)
    return false;
  // Removed from the list of updated segments and from the regions' memory, so that no later save
  // or allocation reaches a deleted segment.
  iv_collOfUpdatedSegments.remove(pSegment);
  for (auto& entry : iv_collOfRegions) entry.second->forgetSegment(pSegment);
  iv_pCurrentSegmentMap->removeAt(cursor);
  iv_collOfSegmentData.erase(reinterpret_cast<uintptr_t>(pSegment->data()));
  // A later segment may get the same native memory, and the remembered block address would then be
  // wrong.
  iv_pLastBlock = nullptr;
  // The remembered ones stay packed at the front.
  Segment** pEnd = std::remove(iv_pSegmentsFound, iv_pSegmentsFound + kSegmentsRemembered, pSegment);
  // std::remove leaves old pointers behind the new end. They are set to null, which is where the
  // search in locateSegment stops.
  std::fill(pEnd, iv_pSegmentsFound + kSegmentsRemembered, nullptr);
  // The slots are cleared before the range is released, since release may shrink the slot vector
  // to below them.
  iv_pAddressSpace->setSegment(address, kSegmentHeaderSize + static_cast<uint32_t>(pSegment->getSize()),
                               nullptr);
  addObsoleteImage(pSegment->wasSaved(), pSegment->location(), address);
  iv_pAddressSpace->release(address, kSegmentHeaderSize + static_cast<uint32_t>(pSegment->getSize()));
  return true;
}

Storage::Segment* Storage::locateSegment(Handle address) const {
  return iv_pAddressSpace->segmentAt(address);
}

Storage::Segment* Storage::locateSegment(const void* p) const {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  for (int i = 0; i < kSegmentsRemembered; ++i) {
    Segment* pFound = iv_pSegmentsFound[i];
    if (pFound == nullptr) break;
    // The subtraction is unsigned: an address below the segment's data wraps to a huge value, so
    // one comparison tests both ends.
    if (a - reinterpret_cast<uintptr_t>(pFound->data()) < pFound->getSize()) {
      // Moves the segment found to the front and the ones before it back by one. A hit on C in A,
      // B, C gives C, A, B.
      if (i > 0) std::rotate(iv_pSegmentsFound, iv_pSegmentsFound + i, iv_pSegmentsFound + i + 1);
      return pFound;
    }
  }
  // upper_bound finds the first segment that starts beyond the address, so the one before it is
  // the only candidate. Its size is tested too, because segments need not adjoin in native memory.
  auto it = iv_collOfSegmentData.upper_bound(a);
  if (it == iv_collOfSegmentData.begin()) return nullptr;
  --it;
  Segment* pSegment = it->second;
  if (a - it->first >= pSegment->getSize()) return nullptr;
  // The least recently used entry is rotated to the front and overwritten: A, B, C, D becomes D,
  // A, B, C and then the new segment, A, B, C.
  std::rotate(iv_pSegmentsFound, iv_pSegmentsFound + kSegmentsRemembered - 1,
              iv_pSegmentsFound + kSegmentsRemembered);
  iv_pSegmentsFound[0] = pSegment;
  return pSegment;
}


void Storage::handleSegmentUpdate(const void* p) {
  Segment* pSegment = locateSegment(p);
  if (pSegment != nullptr) handleSegmentUpdate(pSegment);
}

// Gives null for 0, for an address off a word boundary, for one in no segment, and where the
// segment does not hold nSize bytes from there.
void* Storage::resolveAddress(Handle address, size_t nSize) const {
  if (address == 0 || address % kWordAlign != 0) return nullptr;
  Segment* pSegment = locateSegment(address);
  if (pSegment == nullptr || !pSegment->holds(address, nSize)) return nullptr;
  return pSegment->nativeOf(address);
}

Handle Storage::addressOf(const void* p) const {
  // The test for null matters because removeSegment resets iv_pLastBlock to null but leaves
  // iv_hLastBlock; a null pointer would otherwise get that old address.
  if (p == iv_pLastBlock && p != nullptr) return iv_hLastBlock;
  Segment* pSegment = locateSegment(p);
  return pSegment != nullptr ? pSegment->addressOf(p) : 0;
}

void Storage::addSegmentMapNode(SegmentMapNode* pNode) {
  // Nodes share the address space with segments, but no segment is entered for their slots. Their
  // images are taken over by the same rules as in addSegment.
  pNode->iv_hAddress = iv_pAddressSpace->allocate(SEGMENT_MAP_NODE_SIZE);
  iv_collOfSegmentMapNodes[pNode->iv_hAddress] = pNode;
  if (iv_media == MEDIA_FILE)
    pNode->markSaved(assignImageLocation(pNode->location()));
  else if (iv_collOfObsoleteImages.erase(pNode->iv_hAddress) != 0)
    pNode->markSaved(true);
  handleSegmentMapNodeUpdate(pNode);
}

void Storage::removeSegmentMapNode(SegmentMapNode* pNode) {
  // Runs from the node's destructor, so the lists must let go of the node here. A saved image
  // becomes obsolete, and the address may be issued again.
  iv_collOfUpdatedSegmentMapNodes.remove(pNode);
  iv_collOfSegmentMapNodes.erase(pNode->iv_hAddress);
  addObsoleteImage(pNode->wasSaved(), pNode->location(), pNode->iv_hAddress);
  iv_pAddressSpace->release(pNode->iv_hAddress, SEGMENT_MAP_NODE_SIZE);
}

// A node that was the last to be marked is not added again, which makes a run of changes to one
// node cheap.
void Storage::handleSegmentMapNodeUpdate(SegmentMapNode* pNode) {
  if (iv_collOfUpdatedSegmentMapNodes.getLastElement() != pNode)
    iv_collOfUpdatedSegmentMapNodes.add(pNode);
}

// Chooses where a file image goes and returns whether a saved image already exists there. Freed
// locations are used up before the file grows.
bool Storage::assignImageLocation(int32_t& nLocation) {
  if (iv_collOfObsoleteImages.empty()) {
    // The counter starts at 1, so the first location issued is 2.
    nLocation = ++iv_nLastImageLocation;
    return false;
  }
  // Saved images are listed as negative numbers in unsigned form and therefore sort last and are
  // reused first. Among 5, 9, -7 and -3 the pick is -3; 9 and 5 follow after the negative ones are
  // gone.
  auto last = std::prev(iv_collOfObsoleteImages.end());
  nLocation = static_cast<int32_t>(*last);
  iv_collOfObsoleteImages.erase(last);
  if (nLocation >= 0) return false;
  // The reuser's first write must miss the freed image's committed copy,
  // which the old descriptor still names until the next commit.
  if (iv_collOfFirstSlotLocations.erase(static_cast<uint32_t>(-static_cast<int64_t>(nLocation))) != 0)
    nLocation = -nLocation;
  return true;
}

// Off file media the key is the address, and just saved images are listed. On file media the key
// is the location's magnitude, negated if saved, while iv_collOfFirstSlotLocations records that a
// saved location was positive. Freed as 7 and saved, it is listed as -7 and reused as 7; freed as
// -7, it is reused as -7.
void Storage::addObsoleteImage(bool fSaved, int32_t nLocation, Handle key) {
  if (iv_media != MEDIA_FILE) {
    if (fSaved) iv_collOfObsoleteImages.insert(key);
    return;
  }
  // Negated in 64 bits, so the lowest 32-bit value does not overflow.
  const uint32_t uMagnitude = static_cast<uint32_t>(nLocation < 0 ? -static_cast<int64_t>(nLocation) : nLocation);
  if (fSaved) {
    iv_collOfObsoleteImages.insert(static_cast<uint32_t>(-static_cast<int64_t>(uMagnitude)));
    if (nLocation > 0)
      iv_collOfFirstSlotLocations.insert(uMagnitude);
    else
      iv_collOfFirstSlotLocations.erase(uMagnitude);
  } else {
    iv_collOfObsoleteImages.insert(uMagnitude);
  }
}

// Store i writes its tree's description to entry 1 + i, because entry 0 is the segment map's.
// Slots without a store leave their entry untouched.
void Storage::updateStores() {
  if (cv_pfnKeptObjects != nullptr) cv_pfnKeptObjects(true);
  for (int i = 0; i < TOTAL_STORES; ++i)
    if (iv_pStore[i] != nullptr) iv_pStore[i]->update(&iv_pCurrentDescriptor->btreeDescriptor[1 + i]);
}

void Storage::setupSegmentMapDescriptor() {
  iv_pCurrentSegmentMap->setupDescriptor(&iv_pCurrentDescriptor->btreeDescriptor[0],
                                         &segmentMapNodeRef);
}

// Images in memory.

bool Storage::MemoryImage::read(Handle key, void* pBuffer, size_t nSize) const {
  // A missing or too short image fails and leaves the buffer alone. From a longer one only the
  // first nSize bytes are copied.
  auto it = images.find(key);
  if (it == images.end() || it->second.size() < nSize) return false;
  if (nSize != 0) std::memcpy(pBuffer, it->second.data(), nSize);
  return true;
}

size_t Storage::MemoryImage::sizeOf(Handle key) const {
  auto it = images.find(key);
  return it == images.end() ? 0 : it->second.size();
}

void Storage::writeNodeImage(QelBTree::Node* pNode, int scope, MemoryImage& image) {
  std::vector<unsigned char>& bytes = image.images[SegmentMapNode::locateFor(pNode)->getAddress()];
  // The buffer is zeroed first, so bytes the saver does not write have a fixed value and equal
  // nodes give equal images.
  bytes.assign(SEGMENT_MAP_NODE_SIZE, 0);
  QelPersistentNodeImage::save(*iv_pCurrentSegmentMap, pNode, scope, bytes.data(),
                               kSavedSegmentMapElemSize, &segmentMapNodeRef, nullptr);
}

void Storage::recordImage(MemoryImage& image) {
  // Stores are updated before the segment map is described and written, as their update may
  // allocate or free blocks and so change the map.
  updateStores();
  setupSegmentMapDescriptor();
  image.images.clear();
  const unsigned char* pDescriptor = reinterpret_cast<const unsigned char*>(iv_pCurrentDescriptor);
  // Key 0 is free for the descriptor, since no segment or node is ever given that address.
  image.images[0].assign(pDescriptor, pDescriptor + sizeof(Descriptor));
  struct Visit {
    static int node(QelBTree::Node* pNode, int scope, void* pParam, QelBTree*) {
      auto* p = static_cast<std::pair<Storage*, MemoryImage*>*>(pParam);
      p->first->writeNodeImage(pNode, scope, *p->second);
      return 1;
    }
  };
  std::pair<Storage*, MemoryImage*> param(this, &image);
  iv_pCurrentSegmentMap->allNodesDo(&Visit::node, &param);
  CurrentSegmentMap::Cursor cursor(*iv_pCurrentSegmentMap);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    const SegmentMapElem& e = cursor.element();
    const Segment* pSegment = static_cast<const Segment*>(e.iv_pNative);
    // Copies just the blocks, without the segment object in front of them. The words stay in this
    // machine's order.
    image.images[e.iv_pSegment].assign(pSegment->data(), pSegment->data() + pSegment->getSize());
  }
}

// Slots 35 and 34 exist only from certain versions on, and they are restored ahead of slots 7 and
// 22. For version 0x02020000 the order is 0 to 21, 34, 22 to 33; for 0x0201FFFF it is plainly 0 to
// 33.
std::vector<int> Storage::restoreOrder(uint32_t uMinorVersion) {
  std::vector<int> order;
  for (int i = 0; i <= 6; ++i) order.push_back(i);
  if (uMinorVersion > 0x02030000) order.push_back(35);
  for (int i = 7; i <= 21; ++i) order.push_back(i);
  if (uMinorVersion > 0x0201FFFF) order.push_back(34);
  for (int i = 22; i <= 33; ++i) order.push_back(i);
  return order;
}

uint32_t Storage::restoreFromVersion() const {
  return iv_pLoadedDescriptor != nullptr ? iv_pLoadedDescriptor->uVersionMinor : 0;
}

void* Storage::remapLoadedAddress(Handle address, size_t nSize) const {
  if (address == 0 || iv_pLoadedSegmentMap == nullptr) return nullptr;
  LoadedSegmentMap::Cursor cursor(*iv_pLoadedSegmentMap);
  // Looks for the nearest segment that starts below the address. A block lies behind its segment's
  // header, so the segment's own key is always lower than the address.
  if (!iv_pLoadedSegmentMap->locateElementWithLessKey(address, cursor)) return nullptr;
  const SegmentMapElem& e = cursor.element();
  // Worked out in 64 bits so that neither the start nor the end of the range can wrap. A block 104
  // bytes behind the saved header maps to iv_pNative + 104, provided 104 + nSize fits in the
  // segment.
  uint64_t uFirst = static_cast<uint64_t>(e.iv_pSegment) + kSegmentHeaderSize;
  if (e.iv_pNative == nullptr || address < uFirst || address - uFirst + nSize > e.iv_uSegmentSize ||
      (address - uFirst) % kWordAlign != 0)
    return nullptr;
  return static_cast<char*>(e.iv_pNative) + (address - uFirst);
}

// Reverses the bytes of each word in place: 01 02 03 04 becomes 04 03 02 01, and a second call
// restores it. One to three bytes left at the end are not touched.
void Storage::translateWords(void* pData, unsigned int uDataSize) {
  unsigned char* p = static_cast<unsigned char*>(pData);
  for (unsigned int i = 0; i + 4 <= uDataSize; i += 4) {
    std::swap(p[i], p[i + 3]);
    std::swap(p[i + 1], p[i + 2]);
  }
}

void Storage::translateChars(char* pChar, unsigned int uNumOfChars) const {
  // Loading swapped characters along with the words, and swapping again puts them back in reading
  // order. The text must therefore begin on a word boundary and be a multiple of 4 long, or its
  // last characters stay out of place.
  if (iv_fTranslateWords) translateWords(pChar, uNumOfChars);
  if (iv_fTranslateChars)
    for (unsigned int i = 0; i < uNumOfChars; ++i)
      pChar[i] = static_cast<char>(s_e2a[static_cast<unsigned char>(pChar[i])]);
}

}  // namespace QelPersistent
