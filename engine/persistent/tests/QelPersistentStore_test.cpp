// Typed stores and persistent instances: the changed list, updates that
// write saved forms, restores through the factories, and the order in which
// the storage creates, restores and completes its stores.
#include "persistent/QelPersistentStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "persistent/QelPersistentDummy.h"

namespace {

using QelPersistent::Handle;
using QelPersistent::Storage;

// A persistent class with a reference to another object of its class.
class Thing : public QelPersistentInstance<Thing> {
 public:
  // Saved form of a Thing. setupPersistentDescriptor fills uValue and hOther but leaves uUnwritten
  // alone, so whatever that field reads in a new record comes from the storage.
  struct PersistentDescriptor : QelPersistentStorageRegion<PersistentDescriptor>::Element {
    uint32_t uValue;
    Handle hOther;
    uint32_t uUnwritten;
  };
  // Restoring takes two steps. restoreObject runs record by record, when the object behind hOther
  // may not exist yet, so it just keeps the handle; completeRestore turns the handle into a
  // pointer once the objects are there.
  struct Factory {
    static Thing* restoreObject(const PersistentDescriptor* d) {
      // A null result tells the store that the record yields no object. The Thing is then not
      // entered in restored either, so freeRestored has nothing to delete for it.
      if (d->uValue == kNoObject) return nullptr;
      Thing* t = new Thing(d->uValue);
      t->hSavedOther = d->hOther;
      restored.push_back(t);
      return t;
    }
    static void completeRestore(Thing* t) {
      completed.push_back(t->value);
      // Works only while the load is open, because locateObject finds nothing once the load has
      // been cleaned up. A saved 0, or the handle of an object destroyed meanwhile, gives nullptr.
      t->other = QelPersistentStore<Thing>::current->locateObject(t->hSavedOther);
    }
    // A pointer rather than a plain call, so that a class can set it to null and have no
    // completion step.
    static void (*completeRestoreMethod)(Thing*);
  };

  // Has no definition outside the class, so use it as a value; binding it to a reference, as
  // make_unique or EXPECT_EQ would, needs one.
  static const uint32_t kNoObject = 0xdead;
  // Raw pointers owned by the running test: freeRestored deletes them. SetUp empties the vector
  // without deleting.
  static std::vector<Thing*> restored;
  static std::vector<uint32_t> completed;

  explicit Thing(uint32_t v) : value(v) {}
  // Called by the store for each queued object when it writes the record. setups counts these
  // calls, which lets tests tell one write from several marks.
  void setupPersistentDescriptor(PersistentDescriptor* d) {
    d->uValue = value;
    // An object that has not been saved has handle 0, so a reference to one that is queued later
    // is written as 0. It gets its real value only when the referring object is marked and written
    // again.
    d->hOther = other != nullptr ? other->getPersistentHandle() : 0;
    ++setups;
  }
  // Queues the object for the next update. Construction queues it already; later changes to value
  // or other reach the record only after this call.
  void handlePersistentUpdate() { QelPersistentStore<Thing>::current->handleUpdate(this); }

  uint32_t value;
  Thing* other = nullptr;
  Handle hSavedOther = 0;
  int setups = 0;
};
std::vector<Thing*> Thing::restored;
std::vector<uint32_t> Thing::completed;
void (*Thing::Factory::completeRestoreMethod)(Thing*) = &Thing::Factory::completeRestore;

// The object map of slot n is kept in btreeDescriptor[1 + n], entry 0 being the segment map, so
// things are described by entry 11.
const int kThingSlot = 10;

// One persistent class per slot, logging store creation and destruction,
// restores and completions.
std::vector<std::string> s_log;
// Owns the probes made by restoreObject. They pile up over the rounds of the restore order test,
// which clears them at its end.
std::vector<std::unique_ptr<QelPersistent::Object>> s_probes;

// Each SLOT gives a class of its own, with its own store and record type, so a log line can be
// traced back to one slot.
template <int SLOT>
class Probe : public QelPersistentInstance<Probe<SLOT>> {
 public:
  struct PersistentDescriptor : QelPersistentStorageRegion<PersistentDescriptor>::Element {
    uint32_t uSlot;
    uint32_t uPad;
  };
  struct Factory {
    static Probe* restoreObject(const PersistentDescriptor* d) {
      // Adds " outside" to the log line when the storage does not report a restore in progress.
      // The restore order test expects lines without it, so a wrong flag shows up as a log
      // mismatch.
      const bool fDoing = QelPersistent::CurrentStorage::current->isDoingRestore();
      // The number is read from the record, whereas completion logs the template argument; the
      // expected log agrees only if both do.
      s_log.push_back("restore " + std::to_string(d->uSlot) + (fDoing ? "" : " outside"));
      Probe* p = new Probe;
      s_probes.emplace_back(p);
      return p;
    }
    static void complete(Probe*) { s_log.push_back("complete " + std::to_string(SLOT)); }
    static void (*completeRestoreMethod)(Probe*);
  };
  void setupPersistentDescriptor(PersistentDescriptor* d) { d->uSlot = SLOT; }

  // The base constructor has run when "create" is logged, and the base destructor has not yet run
  // when "delete" is, so the log shows the order of whole stores.
  class Store : public QelPersistentStore<Probe> {
   public:
    explicit Store(Storage* p) : QelPersistentStore<Probe>(p) {
      s_log.push_back("create " + std::to_string(SLOT));
    }
    ~Store() override { s_log.push_back("delete " + std::to_string(SLOT)); }
    // Has the signature registerStore takes. The storage deletes the store it gets from here when
    // it is destroyed itself.
    static QelPersistent::Store* create(Storage* p) { return new Store(p); }
  };
};
// Slot 7 has no completion step.
template <int SLOT>
void (*Probe<SLOT>::Factory::completeRestoreMethod)(Probe*) =
    SLOT == 7 ? nullptr : &Probe<SLOT>::Factory::complete;

// Ascending, because the creation test derives its expected log from this order. A slot added here
// also needs a line in Registrations and a place in the restore order cases. Slot 10 is left out
// since the store of Thing logs nothing.
const int kProbeSlots[] = {0, 1, 2, 3, 6, 7, 21, 22, 31, 34, 35};

// Filled in during static initialisation, before gtest runs a test: the Storage constructor
// creates its stores from the registered functions, so a later registration would come too late
// for the fixture.
struct Registrations {
  Registrations() {
    Storage::registerStore(kThingSlot, &QelPersistentStore<Thing>::create);
    Storage::registerStore(0, &Probe<0>::Store::create);
    Storage::registerStore(1, &Probe<1>::Store::create);
    Storage::registerStore(2, &Probe<2>::Store::create);
    Storage::registerStore(3, &Probe<3>::Store::create);
    Storage::registerStore(6, &Probe<6>::Store::create);
    Storage::registerStore(7, &Probe<7>::Store::create);
    Storage::registerStore(21, &Probe<21>::Store::create);
    Storage::registerStore(22, &Probe<22>::Store::create);
    Storage::registerStore(31, &Probe<31>::Store::create);
    Storage::registerStore(34, &Probe<34>::Store::create);
    Storage::registerStore(35, &Probe<35>::Store::create);
  }
} s_registrations;

// Looked up at each call because tests replace the storage and its stores with it. Do not keep the
// result across storage.reset().
QelPersistentStore<Thing>* things() { return QelPersistentStore<Thing>::current; }

// Follows the links from the first element, so the front of the result is the object that has
// waited longest. The list is left as it was.
std::vector<const QelPersistent::Object*> queued() {
  std::vector<const QelPersistent::Object*> v;
  for (const QelPersistent::Object* o = things()->updatedObjects().getFirstElement(); o != nullptr;
       o = o->getListNextElement())
    v.push_back(o);
  return v;
}

// Points into the storage's own memory, so it shows the record as last written. The thing must
// have been saved, since an unsaved one has handle 0.
const Thing::PersistentDescriptor* record(Storage& storage, const Thing* t) {
  return static_cast<const Thing::PersistentDescriptor*>(
      storage.resolveAddress(t->getPersistentHandle(), sizeof(Thing::PersistentDescriptor)));
}

// Returns a copy, so that entries taken before and after an update can be compared.
QelBTree::Descriptor thingEntry(Storage& storage) {
  return storage.currentDescriptor().btreeDescriptor[1 + kThingSlot];
}

class StoreTest : public ::testing::Test {
 protected:
  // The storage member is built before SetUp runs, so clearing the log here drops the "create"
  // lines of that construction. RestoreTest calls it again for each round.
  void SetUp() override {
    s_log.clear();
    Thing::restored.clear();
    Thing::completed.clear();
  }
  // Held by pointer so a test can end the storage and start another. Reset it before assigning a
  // new one: make_unique would otherwise build the second storage while the first still exists.
  std::unique_ptr<Storage> storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
};

TEST_F(StoreTest, ChangedObjectsAreListedOnceOldestFirst) {
  EXPECT_FALSE(things()->isUpdateRequired());
  // Constructing a Thing is enough to queue it; neither object is marked here.
  Thing a(1), b(2);
  EXPECT_TRUE(things()->isUpdateRequired());
  EXPECT_EQ(queued(), (std::vector<const QelPersistent::Object*>{&a, &b}));
  // Marking a queued object moves it to the end instead of adding it twice: {a, b} becomes {b, a}.
  // Marking a again changes nothing, and marking b gives {a, b}, which a second mark of b keeps.
  a.handlePersistentUpdate();
  EXPECT_EQ(queued(), (std::vector<const QelPersistent::Object*>{&b, &a}));
  a.handlePersistentUpdate();
  b.handlePersistentUpdate();
  b.handlePersistentUpdate();
  EXPECT_EQ(queued(), (std::vector<const QelPersistent::Object*>{&a, &b}));
  {
    Thing c(3);  // destroyed while queued: gone from the list
  }
  EXPECT_EQ(queued().size(), 2u);
  // Calls the store directly with its own entry, where updateStores would go through the storage.
  // The list is empty afterwards.
  things()->update(&storage->currentDescriptor().btreeDescriptor[1 + kThingSlot]);
  EXPECT_FALSE(things()->isUpdateRequired());
  // Each object was queued by its constructor and marked twice more, yet is written once.
  EXPECT_EQ(a.setups, 1);
  EXPECT_EQ(b.setups, 1);
}

TEST_F(StoreTest, FirstUpdateAssignsHandlesAndLaterOnesRewriteInPlace) {
  // b, written after a, refers to it; a's reference to a thing not yet
  // saved would be 0.
  Thing a(10), b(20);
  // The list is written oldest first, so a already has its handle when b's record is filled in.
  b.other = &a;
  EXPECT_EQ(a.getPersistentHandle(), 0u);
  storage->updateStores();
  ASSERT_NE(a.getPersistentHandle(), 0u);
  ASSERT_NE(b.getPersistentHandle(), 0u);
  EXPECT_NE(a.getPersistentHandle(), b.getPersistentHandle());
  ASSERT_NE(record(*storage, &a), nullptr);
  EXPECT_EQ(record(*storage, &a)->uValue, 10u);
  EXPECT_EQ(record(*storage, &b)->hOther, a.getPersistentHandle());
  EXPECT_EQ(record(*storage, &a)->hOther, 0u);
  EXPECT_EQ(things()->currentObjectMap().numberOfElements(), 2u);
  // Two elements fit in a single leaf, counted under OUTER. The copy in d serves as the reference
  // for the comparison at the end of the test.
  QelBTree::Descriptor d = thingEntry(*storage);
  EXPECT_EQ(d.uNumOfElems[QelBTree::OUTER], 2u);
  EXPECT_EQ(d.uNumOfNodes[QelBTree::OUTER], 1u);
  EXPECT_NE(d.pFirstNode, 0u);

  // Marked five times, written once, under the same handle.
  const Handle h = a.getPersistentHandle();
  a.value = 11;
  for (int i = 0; i < 5; ++i) a.handlePersistentUpdate();
  storage->updateStores();
  // One more than after the first update, despite five marks; b was not marked and stays at 1.
  EXPECT_EQ(a.setups, 2);
  EXPECT_EQ(b.setups, 1);
  EXPECT_EQ(a.getPersistentHandle(), h);
  EXPECT_EQ(record(*storage, &a)->uValue, 11u);

  // Nothing changed: the entry records the same tree.
  storage->updateStores();
  // Two updates lie between d and e: one rewrote a's record in place, the other had nothing to
  // write. Neither may touch the tree, so the entries must agree byte for byte.
  QelBTree::Descriptor e = thingEntry(*storage);
  EXPECT_EQ(std::memcmp(&d, &e, sizeof d), 0);
}

TEST_F(StoreTest, NewRecordsStartZeroAndDestroyedObjectsLeaveNoTrace) {
  // The lambda ends t's life while the storage is still there, which frees its record; the handle
  // is returned so that reuse of the block can be recognised.
  const Handle hOld = [&] {
    Thing t(99);
    storage->updateStores();
    Thing::PersistentDescriptor* r = const_cast<Thing::PersistentDescriptor*>(record(*storage, &t));
    // Leaves a mark in the field that no setup writes. If a reused block were not zeroed, the last
    // check would read 0x5555.
    r->uUnwritten = 0x5555;
    return t.getPersistentHandle();
  }();
  EXPECT_EQ(things()->currentObjectMap().numberOfElements(), 0u);
  {
    // Must be taken off the changed list by its destructor; otherwise the next update would write
    // through a dangling pointer and count two elements.
    Thing fleeting(5);  // created and destroyed between two updates
  }
  Thing t(7);
  storage->updateStores();
  EXPECT_EQ(things()->currentObjectMap().numberOfElements(), 1u);
  EXPECT_EQ(t.getPersistentHandle(), hOld);  // the freed block came back
  EXPECT_EQ(record(*storage, &t)->uUnwritten, 0u);
}

// A class of its own store, outside the storage's table.
class Loose : public QelPersistentInstance<Loose> {
 public:
  struct PersistentDescriptor : QelPersistentStorageRegion<PersistentDescriptor>::Element {
    uint32_t uWords[11];
  };
  // No image of this class is loaded, so the factory has nothing to build and there is no
  // completion step.
  struct Factory {
    static Loose* restoreObject(const PersistentDescriptor*) { return nullptr; }
    static constexpr void (*completeRestoreMethod)(Loose*) = nullptr;
  };
  void setupPersistentDescriptor(PersistentDescriptor*) {}
};

TEST_F(StoreTest, DestroyingAStoreGivesBackItsMapNodes) {
  // Made by hand rather than by the storage, so the test owns it and can delete it while the
  // storage lives on.
  auto* pStore = new QelPersistentStore<Loose>(storage.get());
  std::vector<std::unique_ptr<Loose>> objects;
  for (int i = 0; i < 200; ++i) objects.push_back(std::make_unique<Loose>());
  // Loose has no slot, so a reserved entry of the descriptor takes the map's description.
  pStore->update(&storage->currentDescriptor().btreeDescriptorReserved[0]);
  ASSERT_GE(pStore->currentObjectMap().numberOfNodes(QelBTree::INNER), 1u);
  // Only this map has inner nodes: their region has a segment of its own.
  Storage::Region* pInner = QelPersistentStorageAllocator<400>::getRegion();
  // Shows that the region has a segment before the delete; without that, the 0 expected afterwards
  // would prove nothing.
  ASSERT_NE(pInner->getFreeBlock(), 0u);
  delete pStore;
  EXPECT_EQ(pInner->getFreeBlock(), 0u);
  objects.clear();  // no store any more: the records go with the storage
}

// Per node of a tree, in allNodesDo order: its scope and its elements' keys.
template <class Map>
std::vector<std::pair<int, std::vector<Handle>>> shapeOf(const Map& map) {
  // allNodesDo takes a plain function and a void pointer, so the result vector travels through
  // pParam and is cast back.
  struct Visit {
    static int node(QelBTree::Node* pNode, int scope, void* pParam, QelBTree* pTree) {
      auto* v = static_cast<std::vector<std::pair<int, std::vector<Handle>>>*>(pParam);
      // The node's entry is added before its keys are read, so back() refers to this node in the
      // loop.
      v->push_back({scope, {}});
      for (int i = 0; i < pNode->nNumOfElems; ++i)
        v->back().second.push_back(static_cast<QelPersistent::Store::ObjectMapElem*>(pTree->elem(pNode, i))->getHandle());
      return 1;
    }
  };
  std::vector<std::pair<int, std::vector<Handle>>> shape;
  // allNodesDo is not const, but the visitor only reads, so the map is unchanged.
  const_cast<Map&>(map).allNodesDo(&Visit::node, &shape);
  return shape;
}

// Records made in rising addresses, then in freed blocks below them and
// fresh ones above, in the order the objects were queued: the object map is
// the tree that inserting each handle at its searched place builds.
TEST_F(StoreTest, ObjectMapIsTheTreeOfItsHandlesWhateverOrderTheyComeIn) {
  std::vector<std::unique_ptr<Thing>> live;
  // Handles in the order in which new objects received them, which is the order of insertion into
  // the map.
  std::vector<Handle> inserted;
  // Takes down the queue and who is new before updateStores, because the update empties the list
  // and gives every queued object a handle. In the second round 151 objects are queued but live[1]
  // is not new, so 150 handles are added.
  auto update = [&] {
    std::vector<Thing*> order;
    for (const QelPersistent::Object* o = things()->updatedObjects().getFirstElement(); o != nullptr;
         o = o->getListNextElement())
      order.push_back(static_cast<Thing*>(const_cast<QelPersistent::Object*>(o)));
    std::vector<bool> fNew;
    for (Thing* t : order) fNew.push_back(t->getPersistentHandle() == 0);
    storage->updateStores();
    for (size_t i = 0; i < order.size(); ++i)
      if (fNew[i]) inserted.push_back(order[i]->getPersistentHandle());
  };
  for (uint32_t i = 0; i < 300; ++i) live.push_back(std::make_unique<Thing>(i));
  update();
  // Every third of the first 200 goes (its block is freed, its element
  // removed); the new ones and a changed old one are queued among each other.
  std::vector<Handle> removed;
  // Indices 0, 3, ... 198, that is 67 things. The handle is read before reset destroys the object;
  // the empty pointers stay in live and are skipped later.
  for (size_t i = 0; i < 200; i += 3) removed.push_back(live[i]->getPersistentHandle()), live[i].reset();
  for (uint32_t i = 0; i < 150; ++i) {
    live.push_back(std::make_unique<Thing>(1000 + i));
    // Puts an object that already has a handle between the new ones numbered 1070 and 1071. Its
    // record is rewritten, but the map must gain no element for it.
    if (i == 70) live[1]->handlePersistentUpdate();
  }
  update();

  // The same insertions and removals, each at its searched place.
  ASSERT_EQ(inserted.size(), 450u);
  // Stands on its own without a store. The object pointers can be null because shapeOf compares
  // handles alone.
  QelPersistent::Store::LoadedObjectMap reference;
  // The replay keeps the real sequence: 300 insertions, 67 removals, then 150 insertions. The
  // shape of a B-tree depends on that order, not just on the keys it ends up with.
  for (size_t i = 0; i < 300; ++i) reference.add(QelPersistent::Store::ObjectMapElem(inserted[i], nullptr));
  for (Handle h : removed) EXPECT_TRUE(reference.remove(QelPersistent::Store::ObjectMapElem(h, nullptr)));
  for (size_t i = 300; i < inserted.size(); ++i)
    reference.add(QelPersistent::Store::ObjectMapElem(inserted[i], nullptr));
  // Guards the test itself: if the second batch came in rising order, insertion out of order would
  // not be exercised.
  EXPECT_FALSE(std::is_sorted(inserted.begin() + 300, inserted.end())) << "the freed blocks come back first";
  EXPECT_EQ(shapeOf(things()->currentObjectMap()), shapeOf(reference));
  // 300 - 67 + 150 = 383 things.
  const size_t nLive = std::count_if(live.begin(), live.end(), [](const auto& p) { return p != nullptr; });
  ASSERT_EQ(things()->currentObjectMap().numberOfElements(), nLive);
  for (const auto& t : live)
    if (t != nullptr) {
      // The shapes say nothing about the objects, so each handle is looked up to see that its
      // element points at the right thing.
      QelPersistent::Store::CurrentObjectMap::Cursor c(things()->currentObjectMap());
      ASSERT_TRUE(things()->currentObjectMap().locateElementWithKey(t->getPersistentHandle(), c));
      EXPECT_EQ(c.element().getObject(), t.get());
    }
}

// The new records of an update entered into an empty map (in rising handles,
// or falling where freed blocks come back) give the tree that inserting each
// at its searched place builds, for one leaf up to four levels; every node's
// image is written, and the map takes further objects after it.
TEST_F(StoreTest, FirstUpdateOfAnEmptyMapBuildsTheTreeOfItsInsertions) {
  struct Case {
    int nBefore;  // objects updated and destroyed first, their blocks freed
    int nNew;
  };
  for (const Case c : {Case{0, 1}, Case{0, 64}, Case{0, 65}, Case{0, 200}, Case{0, 3000}, Case{0, 70000},
                       Case{40, 300}}) {
    SCOPED_TRACE(::testing::Message() << c.nBefore << " then " << c.nNew);
    // Each case needs an empty map, hence a new storage, and the old one has to go first.
    storage.reset();
    storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
    if (c.nBefore > 0) {
      // Destroyed at the end of this block, before the new things are made, so their freed records
      // are there to be handed out again.
      std::vector<std::unique_ptr<Thing>> gone;
      for (int i = 0; i < c.nBefore; ++i) gone.push_back(std::make_unique<Thing>(static_cast<uint32_t>(i)));
      storage->updateStores();
      // A block of the records' size keeps their segment when they go.
      ASSERT_NE(QelPersistentStorageAllocator<sizeof(Thing::PersistentDescriptor)>::allocBlock(), nullptr);
    }
    std::vector<std::unique_ptr<Thing>> live;
    for (int i = 0; i < c.nNew; ++i) live.push_back(std::make_unique<Thing>(static_cast<uint32_t>(i)));
    storage->updateStores();
    QelPersistent::Store::LoadedObjectMap reference;
    // live is in construction order, which is also the order of the queue, so this repeats the
    // insertions of the update.
    for (const auto& t : live) reference.add(QelPersistent::Store::ObjectMapElem(t->getPersistentHandle(), nullptr));
    if (c.nBefore > 0) {
      EXPECT_FALSE(std::is_sorted(live.begin(), live.end(), [](const auto& a, const auto& b) {
        return a->getPersistentHandle() < b->getPersistentHandle();
      })) << "the freed blocks come back first";
    }
    const QelPersistent::Store::CurrentObjectMap& map = things()->currentObjectMap();
    ASSERT_EQ(shapeOf(map), shapeOf(reference));
    EXPECT_EQ(map.numberOfNodes(QelBTree::INNER), reference.numberOfNodes(QelBTree::INNER));
    EXPECT_EQ(map.numberOfNodes(QelBTree::OUTER), reference.numberOfNodes(QelBTree::OUTER));
    EXPECT_EQ(map.numberOfElements(QelBTree::INNER), reference.numberOfElements(QelBTree::INNER));
    const QelBTree::Descriptor d = thingEntry(*storage);
    EXPECT_EQ(d.nRootLevel, reference.rootLevel());
    // Elements sit in inner nodes as well as in leaves, so only the sum over both scopes equals
    // the number of things.
    EXPECT_EQ(d.uNumOfElems[QelBTree::INNER] + d.uNumOfElems[QelBTree::OUTER], static_cast<uint32_t>(c.nNew));
    for (const auto& t : live) {
      QelPersistent::Store::CurrentObjectMap::Cursor cursor(map);
      ASSERT_TRUE(map.locateElementWithKey(t->getPersistentHandle(), cursor));
      ASSERT_EQ(cursor.element().getObject(), t.get());
    }
    // The saved images name what the map holds: a load of them finds every record.
    Storage::MemoryImage image;
    // Taken before the two further things are added, so the load at the end expects nNew elements
    // and not nNew + 2.
    storage->recordImage(image);
    live.push_back(std::make_unique<Thing>(1u << 20));
    live.push_back(std::make_unique<Thing>((1u << 20) + 1));
    storage->updateStores();
    reference.add(QelPersistent::Store::ObjectMapElem(live[live.size() - 2]->getPersistentHandle(), nullptr));
    reference.add(QelPersistent::Store::ObjectMapElem(live.back()->getPersistentHandle(), nullptr));
    EXPECT_EQ(shapeOf(things()->currentObjectMap()), shapeOf(reference));
    // The things go while their storage still exists; the image is a separate copy and keeps their
    // records.
    live.clear();
    storage.reset();
    storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
    ASSERT_TRUE(storage->loadImage(image));
    Handle hUnresolved = 0;
    // On failure the handle of the unresolved record is printed.
    EXPECT_TRUE(things()->resolvesLoadedRecords(&hUnresolved)) << hUnresolved;
    ASSERT_NE(things()->loadedObjectMap(), nullptr);
    EXPECT_EQ(things()->loadedObjectMap()->numberOfElements(), static_cast<unsigned>(c.nNew));
    // Ends the load without restoring, so no Thing was created and none has to be freed.
    storage->cleanupLoad();
  }
}

// Saves objects, ends the storage, and restores them into a new one.
class RestoreTest : public StoreTest {
 protected:
  Storage::MemoryImage image;
  // handles[i] belongs to the thing with value i. saveThings appends, so a test that calls it
  // repeatedly must clear this first.
  std::vector<Handle> handles;

  void saveThings(int n) {
    std::vector<std::unique_ptr<Thing>> live;
    for (int i = 0; i < n; ++i) live.push_back(std::make_unique<Thing>(static_cast<uint32_t>(i)));
    // Links the things in a ring: for n = 3, 0 refers to 1, 1 to 2 and 2 to 0; for n = 1 the thing
    // refers to itself.
    for (int i = 0; i < n; ++i) live[i]->other = live[(i + 1) % n].get();
    // The first update writes forward references as 0; the second, with
    // every handle known, writes them all.
    storage->updateStores();
    for (auto& t : live) t->handlePersistentUpdate();
    // recordImage brings the stores up to date before copying, so the things marked just above are
    // written by it and no updateStores is needed.
    storage->recordImage(image);
    for (auto& t : live) handles.push_back(t->getPersistentHandle());
    live.clear();
    storage.reset();
    storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
  }
  // Clears the vector as well, so that a later SetUp does not lose pointers to living things.
  void freeRestored() {
    for (Thing* t : Thing::restored) delete t;
    Thing::restored.clear();
  }
};

TEST_F(RestoreTest, ObjectsComeBackInHandleOrderAndAreCompletedWithTheirReferences) {
  for (int n : {1, 3, 200}) {  // 200 objects need inner nodes
    SetUp();
    handles.clear();
    saveThings(n);
    ASSERT_TRUE(storage->loadImage(image));
    // loadImage only makes the records available; objects come into being in restore.
    EXPECT_EQ(things()->locateObject(handles[0]), nullptr);  // not restored yet
    storage->restore();
    ASSERT_EQ(Thing::restored.size(), static_cast<size_t>(n));
    // A fresh storage hands out ascending addresses, so the values were
    // saved in handle order.
    EXPECT_TRUE(std::is_sorted(handles.begin(), handles.end()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(Thing::restored[i]->value, static_cast<uint32_t>(i));
    EXPECT_EQ(Thing::completed.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(Thing::restored[i]->other, Thing::restored[(i + 1) % n]) << n << " " << i;
    // The load is over: handles find nothing; restored objects are new ones.
    EXPECT_EQ(things()->locateObject(handles[0]), nullptr);
    // A restored object does not take over its saved handle. It starts at 0, is queued like any
    // new object, and receives a handle at the next update.
    for (Thing* t : Thing::restored) EXPECT_EQ(t->getPersistentHandle(), 0u);
    EXPECT_EQ(queued().size(), static_cast<size_t>(n));
    storage->updateStores();
    for (Thing* t : Thing::restored) EXPECT_NE(t->getPersistentHandle(), 0u);
    EXPECT_EQ(things()->currentObjectMap().numberOfElements(), static_cast<unsigned>(n));
    // Deleting the things removes their elements one by one, and the tree must shrink until no
    // inner node is left.
    freeRestored();
    EXPECT_EQ(things()->currentObjectMap().numberOfElements(), 0u);
    EXPECT_EQ(things()->currentObjectMap().numberOfNodes(QelBTree::INNER), 0u);
  }
}

TEST_F(RestoreTest, LocateObjectDuringTheLoad) {
  saveThings(3);
  ASSERT_TRUE(storage->loadImage(image));
  // Calls the store's own restore, since Storage::restore would also complete the objects and end
  // the load, after which no handle could be found.
  storage->getStore(kThingSlot)->restore();
  for (int i = 0; i < 3; ++i) {
    Thing* t = things()->locateObject(handles[i]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->value, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(things()->locateObject(0), nullptr);
  // Only the exact handle of a record matches; an address inside the record does not.
  EXPECT_EQ(things()->locateObject(handles[0] + 4), nullptr);
  EXPECT_EQ(things()->locateObject(0x7ffffff0u), nullptr);
  storage->cleanupLoad();
  EXPECT_EQ(things()->locateObject(handles[0]), nullptr);
  freeRestored();
}

// An object restored and destroyed before the load ends (a damaged image's
// duplicate replaced it) is no longer found by its saved handle, and the
// completion step passes it over.
TEST_F(RestoreTest, ObjectDestroyedDuringTheLoadIsNotFoundAgain) {
  saveThings(3);
  ASSERT_TRUE(storage->loadImage(image));
  storage->getStore(kThingSlot)->restore();
  ASSERT_EQ(Thing::restored.size(), 3u);
  delete Thing::restored[1];
  // After the erase, restored[1] is the thing with value 2, while handles keeps its three entries;
  // hence handles[2] is compared with restored[1].
  Thing::restored.erase(Thing::restored.begin() + 1);
  EXPECT_EQ(things()->locateObject(handles[1]), nullptr);
  EXPECT_EQ(things()->locateObject(handles[0]), Thing::restored[0]);
  EXPECT_EQ(things()->locateObject(handles[2]), Thing::restored[1]);
  // In the ring 0 to 1 to 2 to 0, thing 1 is gone. Thing 0 therefore completes with a null
  // reference, and thing 2 still finds thing 0.
  storage->getStore(kThingSlot)->completeRestore();
  EXPECT_EQ(Thing::completed, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(Thing::restored[1]->other, Thing::restored[0]);
  EXPECT_EQ(Thing::restored[0]->other, nullptr) << "its reference went with the object";
  storage->cleanupLoad();
  freeRestored();
}

TEST_F(RestoreTest, ImageOfTheOtherByteOrderRestoresTheSame) {
  saveThings(70);
  // Turns every image in place, including image 0 with the descriptor, so loadImage has to
  // recognise the order and turn the words back.
  for (auto& kv : image.images)
    Storage::translateWords(kv.second.data(), static_cast<unsigned>(kv.second.size()));
  ASSERT_TRUE(storage->loadImage(image));
  storage->restore();
  ASSERT_EQ(Thing::restored.size(), 70u);
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(Thing::restored[i]->value, static_cast<uint32_t>(i));
    EXPECT_EQ(Thing::restored[i]->other, Thing::restored[(i + 1) % 70]);
  }
  freeRestored();
}

TEST_F(RestoreTest, FactoryGivingNoObjectLeavesTheElementEmpty) {
  {
    Thing none(Thing::kNoObject), some(1);
    // Neither thing was updated before; recordImage saves them and thereby gives them the handles
    // read on the next line.
    storage->recordImage(image);
    handles = {none.getPersistentHandle(), some.getPersistentHandle()};
  }
  storage.reset();  // one storage at a time
  storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
  ASSERT_TRUE(storage->loadImage(image));
  storage->getStore(kThingSlot)->restore();
  // The record is in the loaded map, but its element holds no object, so the lookup gives null
  // just as for an unknown handle.
  EXPECT_EQ(things()->locateObject(handles[0]), nullptr);
  EXPECT_NE(things()->locateObject(handles[1]), nullptr);
  storage->cleanupLoad();
  freeRestored();
}

TEST_F(RestoreTest, PlaceholderSlotsRestoreToNoObject) {
  saveThings(4);
  // The image holds the things' map in a placeholder slot too.
  Storage::Descriptor d;
  // Image 0 holds the storage descriptor as raw bytes. It is copied into a real Descriptor,
  // changed and copied back, which avoids reading the byte buffer through a foreign type.
  std::memcpy(&d, image.images[0].data(), sizeof d);
  // Slot 32 now names the same tree as slot 10. Restoring it as well would give 8 things instead
  // of 4.
  d.btreeDescriptor[1 + 32] = d.btreeDescriptor[1 + kThingSlot];
  std::memcpy(image.images[0].data(), &d, sizeof d);
  ASSERT_TRUE(storage->loadImage(image));
  storage->restore();
  EXPECT_EQ(Thing::restored.size(), 4u);
  storage->updateStores();
  // The next update must describe the slot as empty and not carry over what the image said.
  const QelBTree::Descriptor& e = storage->currentDescriptor().btreeDescriptor[1 + 32];
  EXPECT_EQ(e.uNumOfElems[QelBTree::OUTER] + e.uNumOfElems[QelBTree::INNER], 0u);
  freeRestored();
}

TEST_F(RestoreTest, MalformedImagesAreRefusedWithNothingLoaded) {
  saveThings(3);
  // Works on a copy, so each bad image differs from the good one by a single change and image
  // itself stays loadable for the check at the end.
  auto damaged = [&](auto change) {
    Storage::MemoryImage copy = image;
    change(copy);
    return copy;
  };
  auto editDescriptor = [](Storage::MemoryImage& m, auto edit) {
    Storage::Descriptor d;
    std::memcpy(&d, m.images[0].data(), sizeof d);
    edit(d);
    std::memcpy(m.images[0].data(), &d, sizeof d);
  };
  std::vector<Storage::MemoryImage> bad;
  bad.push_back(damaged([](Storage::MemoryImage& m) { m.images.erase(0); }));
  bad.push_back(damaged([](Storage::MemoryImage& m) { m.images[0].resize(100); }));
  bad.push_back(damaged([&](Storage::MemoryImage& m) {
    editDescriptor(m, [](Storage::Descriptor& d) { d.uVersionMajor = Storage::VERSION_MAJOR + 1; });
  }));
  bad.push_back(damaged([&](Storage::MemoryImage& m) {
    // The address no longer falls on the start of the first node.
    editDescriptor(m, [](Storage::Descriptor& d) { d.btreeDescriptor[1 + kThingSlot].pFirstNode += 8; });
  }));
  bad.push_back(damaged([&](Storage::MemoryImage& m) {
    editDescriptor(m, [](Storage::Descriptor& d) { d.btreeDescriptor[0].pFirstNode = 0x7ffffff0u; });
  }));
  // Counts far beyond what the images hold, in an object map and in the
  // segment map.
  for (int nEntry : {1 + kThingSlot, 0})
    bad.push_back(damaged([&](Storage::MemoryImage& m) {
      editDescriptor(m, [&](Storage::Descriptor& d) {
        // Sets all four counts to 4294967295, whose product with any size above 1 does not fit in
        // 32 bits. The loop relies on INNER and OUTER being consecutive.
        QelBTree::Descriptor& e = d.btreeDescriptor[nEntry];
        for (int nScope = QelBTree::INNER; nScope <= QelBTree::OUTER; ++nScope)
          e.uNumOfNodes[nScope] = e.uNumOfElems[nScope] = 0xFFFFFFFFu;
      });
    }));
  // Object-map leaves that need more bytes than the segments hold.
  bad.push_back(damaged([&](Storage::MemoryImage& m) {
    editDescriptor(m, [](Storage::Descriptor& d) { d.btreeDescriptor[1 + kThingSlot].uNumOfNodes[QelBTree::OUTER] = 100; });
  }));
  bad.push_back(damaged([&](Storage::MemoryImage& m) {
    // A segment image shorter than its map says.
    for (auto& kv : m.images)
      if (kv.first != 0 && kv.second.size() > 1036) {
        // Cuts one word off the first segment image that is large enough, then stops. Image 0 is
        // passed over because it is the descriptor.
        kv.second.resize(kv.second.size() - 4);
        break;
      }
  }));
  // All cases run on the same storage, so a refused load must also leave it able to take the next
  // image; the accepted one at the end confirms that.
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(storage->loadImage(bad[i])) << i;
    EXPECT_EQ(storage->restoreFromVersion(), 0u) << i;
    storage->restore();  // nothing to restore
    EXPECT_TRUE(Thing::restored.empty()) << i;
  }
  // An older major version is accepted.
  Storage::MemoryImage older = damaged([&](Storage::MemoryImage& m) {
    editDescriptor(m, [](Storage::Descriptor& d) { d.uVersionMajor = 0x02000000; });
  });
  EXPECT_TRUE(storage->loadImage(older));
  storage->cleanupLoad();
}

TEST_F(StoreTest, StoresAreCreatedInSlotOrderAndDeletedInReverse) {
  // SetUp has emptied the log, so it now holds just the lines of this destruction.
  storage.reset();
  std::vector<std::string> expected;
  for (int s : kProbeSlots) expected.push_back("delete " + std::to_string(s));
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(s_log, expected);
  s_log.clear();
  storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
  expected.clear();
  for (int s : kProbeSlots) expected.push_back("create " + std::to_string(s));
  EXPECT_EQ(s_log, expected);
  // Slots 32 and 33 get stores although nothing is registered for them here, whereas slot 4,
  // equally unregistered, stays null.
  EXPECT_NE(storage->getStore(32), nullptr);
  EXPECT_NE(storage->getStore(33), nullptr);
  EXPECT_EQ(storage->getStore(33), QelPersistentStore<QelPersistentDummy>::current);
  EXPECT_EQ(storage->getStore(4), nullptr);
}

// A minor version and the slots that are restored for it, in order.
struct OrderCase {
  uint32_t uMinor;
  std::vector<int> order;
};

TEST_F(StoreTest, RestoreAndCompletionFollowTheRestoreOrderOfTheImageVersion) {
  // Slot 35 is restored from 0x02030001 on and comes between 6 and 7. At 0x0201FFFF slot 34 drops
  // out too; where it is present it precedes 22. Slots outside the order are skipped even though
  // the image holds a record for each.
  const OrderCase cases[] = {{0x02030001, {0, 1, 2, 3, 6, 35, 7, 21, 34, 22, 31}},
                             {0x02030000, {0, 1, 2, 3, 6, 7, 21, 34, 22, 31}},
                             {0x0201FFFF, {0, 1, 2, 3, 6, 7, 21, 22, 31}}};
  Storage::MemoryImage image;
  {
    // Constructed in slot order, one per store, and alive only until the image is recorded. The
    // restored probes are separate objects owned by s_probes.
    Probe<0> p0;
    Probe<1> p1;
    Probe<2> p2;
    Probe<3> p3;
    Probe<6> p6;
    Probe<7> p7;
    Probe<21> p21;
    Probe<22> p22;
    Probe<31> p31;
    Probe<34> p34;
    Probe<35> p35;
    storage->recordImage(image);
  }
  for (const OrderCase& c : cases) {
    Storage::MemoryImage m = image;
    Storage::Descriptor d;
    std::memcpy(&d, m.images[0].data(), sizeof d);
    // The same records are loaded in every round; the minor version alone decides which slots are
    // restored and in what order.
    d.uVersionMinor = c.uMinor;
    std::memcpy(m.images[0].data(), &d, sizeof d);
    s_log.clear();
    ASSERT_TRUE(storage->loadImage(m));
    EXPECT_EQ(storage->restoreFromVersion(), c.uMinor);
    // Loading does not count as restoring; the flag is set during restore and down again when it
    // returns.
    EXPECT_FALSE(storage->isDoingRestore());
    storage->restore();
    EXPECT_FALSE(storage->isDoingRestore());
    std::vector<std::string> expected;
    // All restores come before the first completion, so a completion step may refer to objects of
    // any restored slot. Slot 7 is restored but has no completion line.
    for (int s : c.order) expected.push_back("restore " + std::to_string(s));
    for (int s : c.order)
      if (s != 7) expected.push_back("complete " + std::to_string(s));
    EXPECT_EQ(s_log, expected) << std::hex << c.uMinor;
  }
  // s_probes is global and would otherwise keep the probes alive after the fixture's storage is
  // gone.
  s_probes.clear();
}

}  // namespace
