// Configuration objects, sources, parts and the partition owners: the update
// transactions, deletion through the factories, and saving and restoring
// with the storage.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStore.h"
#include "support/qelcfg_env.h"

namespace {

using namespace cfgtest;
using Names = std::vector<std::string>;

// Gives each test its own configuration directory and an engine built on it. Tests either declare
// objects directly through a work item or go the longer way through a part file, a set and the
// manager, which also ties the source to a part.
class ConfigSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kStoresRegistered);
    // The counter is static and outlives the engine of a test, while the tests compare absolute
    // values.
    Thing::cv_nDeleted = 0;
  }

  // Opens an update of the source, declares the names and completes it.
  QelConfig::Source* declare(const char* szSource, QelConfig::UpdateMode mode, const Names& declared) {
    // The work item gets one line of text: source S1, CompleteUpdate and the names X and Y give
    // "S1:C:X,Y". Without names the list stays empty, as in "S2:C:", which still creates the
    // source. A mode other than PartialUpdate is written as C.
    WorkItem item(*engine);
    std::string w = std::string(szSource) + (mode == QelConfig::PartialUpdate ? ":P:" : ":C:");
    for (size_t i = 0; i < declared.size(); ++i) w += (i ? "," : "") + declared[i];
    item.run(w);
    return engine->strucOwner.locateConfigSource(szSource);
  }

  // Reads and applies a set of one structure part with the payload; the part.
  QelConfig::Part* applyPart(const std::string& payload) {
    // The part file has to be written before the set that names it is read. Reading only brings
    // the part in; updateConfig then applies it. The id looked up at the end joins the location,
    // the part name, the type and the signature S1 from the set line.
    dir.write("P1", partFile(payload));
    dir.writeSet("CFGLEVEL=1\nP1 STRUCTURE S1\n");
    WorkItem item(*engine);
    engine->manager.readConfig(&item, "CFG1", dir.location().c_str());
    engine->manager.updateConfig(&item);
    return engine->manager.locatePart((dir.location() + "P1.STRUCTURE.S1").c_str());
  }

  ConfigDir dir;
  // Declared after dir because it is built from its images, and therefore destroyed before it.
  std::unique_ptr<Engine> engine = std::make_unique<Engine>(dir.images());
};

TEST_F(ConfigSourceTest, CompleteUpdateDeletesWhatWasNotDeclaredAgain) {
  QelConfig::Source* s = declare("S1", QelConfig::CompleteUpdate, {"X", "Y", "Z"});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(names(s->currentObjects()), (Names{"X", "Y", "Z"}));
  EXPECT_EQ(Thing::cv_nDeleted, 0);

  // From here the update is driven by hand, so that its state can be looked at between opening and
  // completing.
  Struc::Owner& owner = engine->strucOwner;
  owner.prepareConfigUpdate("S1", QelConfig::CompleteUpdate);
  EXPECT_EQ(owner.getUpdateConfigSource(), s);
  Thing* x = static_cast<Thing*>(s->currentObjects().getFirstElement());
  Thing* z = static_cast<Thing*>(s->currentObjects().getLastElement());
  // Z is declared before X, the reverse of the order in the current list, to show that the new
  // order follows the declarations.
  z->performConfigUpdate(s);
  x->performConfigUpdate(s);
  EXPECT_TRUE(s->wasUpdated(x));
  // A declared object moves from the current to the updated list, so Y is now the only one left in
  // the current list. Completing deletes what is left there and makes the updated list the current
  // one.
  EXPECT_EQ(names(s->updatedObjects()), (Names{"Z", "X"}));
  EXPECT_EQ(x->resets(), 1);
  owner.completeConfigUpdate();

  EXPECT_EQ(Thing::cv_nDeleted, 1) << "Y went through its factory";
  EXPECT_EQ(names(s->currentObjects()), (Names{"Z", "X"}));
  EXPECT_TRUE(s->updatedObjects().isEmpty());
  EXPECT_EQ(s->getConfigPart(), nullptr) << "no part is being applied";
  EXPECT_EQ(s->getUpdateMode(), QelConfig::NoUpdate);
  EXPECT_EQ(owner.getUpdateConfigSource(), nullptr);
}

TEST_F(ConfigSourceTest, PartialUpdateDeletesNothingAndLeavesThePart) {
  // The source is updated while the part is being applied, which links the two in both directions.
  QelConfig::Part* part = applyPart("S1:C:X");
  ASSERT_NE(part, nullptr);
  QelConfig::Source* s = engine->strucOwner.locateConfigSource("S1");
  ASSERT_EQ(s->getConfigPart(), part) << "completed during the part's apply";
  ASSERT_TRUE(part->configSources().contains(s));

  // This update runs outside the apply of a part, so completing it cuts the link on both sides. X
  // stays although it is not declared again, and W is added behind it.
  declare("S1", QelConfig::PartialUpdate, {"W"});
  EXPECT_EQ(names(s->currentObjects()), (Names{"X", "W"}));
  EXPECT_EQ(Thing::cv_nDeleted, 0);
  EXPECT_EQ(s->getConfigPart(), nullptr);
  EXPECT_FALSE(part->configSources().contains(s));
}

TEST_F(ConfigSourceTest, OpeningAnotherUpdateCompletesTheOpenOneFirst) {
  declare("S1", QelConfig::CompleteUpdate, {"A", "B"});
  Struc::Owner& owner = engine->strucOwner;
  owner.prepareConfigUpdate("S1", QelConfig::CompleteUpdate);
  QelConfig::Source* s1 = owner.getUpdateConfigSource();
  // An owner has one open update at a time. S1 is therefore completed here, and as neither A nor B
  // was declared again, both are deleted.
  owner.prepareConfigUpdate("S2", QelConfig::PartialUpdate);
  EXPECT_EQ(Thing::cv_nDeleted, 2) << "S1 completed with nothing declared again";
  EXPECT_TRUE(s1->currentObjects().isEmpty());
  EXPECT_EQ(s1->getUpdateMode(), QelConfig::NoUpdate);
  EXPECT_EQ(owner.getUpdateConfigSource(), owner.locateConfigSource("S2"));

  // The update source can be swapped without completing anything.
  EXPECT_EQ(owner.setUpdateConfigSource(s1), owner.locateConfigSource("S2"));
  // S2 keeps its mode although it is no longer the owner's update source: the swap changes the
  // owner's pointer and not the transaction. The setter returns the source it displaces, so a
  // caller can put it back.
  EXPECT_EQ(owner.locateConfigSource("S2")->getUpdateMode(), QelConfig::PartialUpdate);
  EXPECT_EQ(owner.setUpdateConfigSource(nullptr), s1);
}

TEST_F(ConfigSourceTest, ObjectsMoveBetweenSourcesAndLeaveOnDestruction) {
  QelConfig::Source* s1 = declare("S1", QelConfig::CompleteUpdate, {"A"});
  QelConfig::Source* s2 = declare("S2", QelConfig::CompleteUpdate, {});
  Thing* a = static_cast<Thing*>(s1->currentObjects().getFirstElement());
  EXPECT_EQ(a->getNatureId().getText(), IString("Thing"));
  // No update of S2 is open at this point, so the object goes straight into its current list and
  // leaves that of S1.
  a->performConfigUpdate(s2);
  EXPECT_EQ(a->getConfigSource(), s2);
  EXPECT_TRUE(s1->currentObjects().isEmpty());
  EXPECT_EQ(names(s2->currentObjects()), (Names{"A"}));
  // A source that does not hold the object reports false.
  EXPECT_FALSE(s1->remove(a));
  // Taking the source away only unlinks the object; it stays alive and can join another source.
  a->setConfigSource(nullptr);
  EXPECT_TRUE(s2->currentObjects().isEmpty());
  a->setConfigSource(s1);
  EXPECT_EQ(names(s1->currentObjects()), (Names{"A"}));
  // The destructor takes the object out of its source, which would otherwise keep a dangling
  // element.
  delete a;
  EXPECT_TRUE(s1->currentObjects().isEmpty());
}

TEST_F(ConfigSourceTest, LookupsDoNotInternAndReplaceBySameId) {
  Struc::Owner& owner = engine->strucOwner;
  // Counted before the lookups, to show that asking for an unknown name adds no text to the
  // dictionary.
  const unsigned uEntries = engine->strucDict.numberOfEntries();
  EXPECT_EQ(owner.locateConfigSource("never seen"), nullptr);
  EXPECT_EQ(engine->strucDict.locateHandle("never seen"), nullptr);
  EXPECT_EQ(engine->strucDict.numberOfEntries(), uEntries);
  EXPECT_EQ(engine->schedOwner.locateConfigSource("S1"), nullptr);

  QelConfig::Source* s = owner.locateOrAddConfigSource("S1");
  EXPECT_EQ(owner.locateOrAddConfigSource("S1"), s);
  new Thing("T", s);
  // The twin is made from the same id handle, which is what makes it replace the first source
  // instead of standing beside it. The object T goes with the replaced source, so s is not used
  // after the next line.
  QelConfig::Source* twin = new Struc::Source(s->getId().getHandle());
  owner.addOrReplaceConfigSource(twin);
  EXPECT_EQ(owner.locateConfigSource("S1"), twin);
  EXPECT_EQ(Thing::cv_nDeleted, 1) << "the replaced source took its objects";

  // Each owner keeps its own sources: the same name gives a different object here, and deleting
  // this owner's configuration is checked on this owner alone.
  QelConfig::Source* sched = engine->schedOwner.locateOrAddConfigSource("S1");
  EXPECT_NE(sched, twin);
  EXPECT_EQ(engine->schedOwner.locateConfigSource("S1"), sched);
  engine->schedOwner.deleteConfiguration();
  EXPECT_EQ(engine->schedOwner.locateConfigSource("S1"), nullptr);
}

TEST_F(ConfigSourceTest, DeletingAStructurePartEvaluatesOncePerSource) {
  for (QelConfig::Part::Type type : {QelConfig::Part::Structure, QelConfig::Part::Schedule}) {
    for (bool fWithWorkItem : {true, false}) {
      QelImmStr partId("P.X.1", &engine->adminDict);
      QelConfig::Part* part = new QelConfig::Part(partId.getHandle(), type, nullptr);
      // The cleanup removes both sources from their owner, so they are made anew in each round.
      QelConfig::Source* s1 = engine->strucOwner.locateOrAddConfigSource("S1");
      QelConfig::Source* s2 = engine->strucOwner.locateOrAddConfigSource("S2");
      new Thing("T1", s1);
      new Thing("T2", s2);
      part->addConfigSource(s1);
      part->addConfigSource(s2);
      WorkItem item(*engine);
      part->cleanupConfigSources(fWithWorkItem ? &item : nullptr);
      // Evaluation needs both a structure part and a work item to run it: two sources give 2, and
      // the other three combinations give 0.
      EXPECT_EQ(item.evaluations, fWithWorkItem && type == QelConfig::Part::Structure ? 2 : 0);
      EXPECT_EQ(engine->strucOwner.locateConfigSource("S1"), nullptr);
      EXPECT_EQ(engine->strucOwner.locateConfigSource("S2"), nullptr);
      delete part;
    }
  }
  // Two types, with and without a work item, make four rounds of two objects: 8. The objects go in
  // every round, whether or not anything is evaluated.
  EXPECT_EQ(Thing::cv_nDeleted, 8) << "two objects each round";
}

// An object saved during an open complete update, declared again, comes back
// in the updated list with the transaction open again.
TEST_F(ConfigSourceTest, RestoreReopensTheTransactionAndTheUpdatedList) {
  QelConfig::Part* part = applyPart("S1:C:X,Y");
  QelConfig::Source* s = engine->strucOwner.locateConfigSource("S1");
  ASSERT_TRUE(part->configSources().contains(s));
  // The update is opened outside the apply and left open, so the image catches it halfway: X in
  // the updated list, Y still in the current one.
  engine->strucOwner.prepareConfigUpdate(s, QelConfig::CompleteUpdate, 1);
  static_cast<Thing*>(s->currentObjects().getFirstElement())->performConfigUpdate(s);  // X
  // The other owner has its own open update at the same time, and both must come back.
  engine->schedOwner.prepareConfigUpdate("Q1", QelConfig::PartialUpdate);

  Storage::MemoryImage image;
  engine->storage->recordImage(image);
  // The first engine goes before the second is built, so what is found later can only come from
  // the image. The pointers s and part are dead from here on.
  engine.reset();

  engine = std::make_unique<Engine>(dir.images());
  ASSERT_TRUE(engine->storage->loadImage(image));
  engine->storage->restore();

  QelConfig::Source* r = engine->strucOwner.locateConfigSource("S1");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getUpdateMode(), QelConfig::CompleteUpdate);
  EXPECT_EQ(engine->strucOwner.getUpdateConfigSource(), r);
  EXPECT_EQ(names(r->updatedObjects()), (Names{"X"}));
  EXPECT_EQ(names(r->currentObjects()), (Names{"Y"}));
  QelConfig::Part* rp = engine->manager.locatePart((dir.location() + "P1.STRUCTURE.S1").c_str());
  ASSERT_NE(rp, nullptr);
  // The part was applied before the save, so it does not come back as one waiting for an update.
  EXPECT_FALSE(rp->isNew());
  EXPECT_EQ(r->getConfigPart(), rp);
  EXPECT_TRUE(engine->manager.currentParts().contains(rp));
  QelConfig::Source* q = engine->schedOwner.locateConfigSource("Q1");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(engine->schedOwner.getUpdateConfigSource(), q);

  // Reset here so that only the deletions made by completing the restored update are counted.
  Thing::cv_nDeleted = 0;
  engine->strucOwner.completeConfigUpdate();
  EXPECT_EQ(Thing::cv_nDeleted, 1) << "Y was not declared again";
  EXPECT_EQ(names(r->currentObjects()), (Names{"X"}));
  EXPECT_EQ(r->getConfigPart(), nullptr) << "completed outside an apply";
}

// Where character nIndex of an interned text lies in the images the storage
// recorded last: the key of the segment image and the offset in it.
std::pair<QelPersistent::Handle, size_t> savedCharOf(Storage& storage, const QelImmStr& str, size_t nIndex) {
  // The text lies in a chain of blocks of 15 characters each. Index 20, for example, is one block
  // further on (20 / 15 = 1) at position 5 (20 % 15). The result is {0, 0} if the string, a block
  // or its segment cannot be found.
  typedef QelPersistentRecord::ImmStrTextSection::Block Block;
  const auto* d = static_cast<const QelPersistentRecord::ImmStrString*>(
      storage.resolveAddress(str.getPersistentHandle(), sizeof(QelPersistentRecord::ImmStrString)));
  if (d == nullptr) return {0, 0};
  QelPersistent::Handle h = d->textSection.firstBlock();
  for (size_t i = 0; i < nIndex / 15 && h != 0; ++i)
    h = static_cast<const Block*>(storage.resolveAddress(h, sizeof(Block)))->pNext;
  const Storage::Segment* pSegment = h != 0 ? storage.locateSegment(h) : nullptr;
  if (pSegment == nullptr) return {0, 0};
  // The handle counts from the segment's address, header included, while the offset counts without
  // it; the header size is therefore taken off.
  return {pSegment->getAddress(),
          h - pSegment->getAddress() - Storage::kSegmentHeaderSize + offsetof(Block, elem) + nIndex % 15};
}

// A damaged image in which two saved parts, or two sources, carry one id
// (one byte of an interned id changed): the second replaces the first, and
// nothing restored after it joins the replaced one.
TEST_F(ConfigSourceTest, DuplicateIdsInADamagedImageNeverYieldTheReplacedObject) {
  dir.write("P1", partFile("SRC-A:C:X,Y"));
  dir.write("P2", partFile("SRC-B:C:Z"));
  dir.writeSet("CFGLEVEL=1\nP1 STRUCTURE S1\nP2 STRUCTURE S1\n");
  {
    // The work item ends with this block, before the image is recorded.
    WorkItem item(*engine);
    engine->manager.readConfig(&item, "CFG1", dir.location().c_str());
    engine->manager.updateConfig(&item);
  }
  const std::string p2 = dir.location() + "P2.STRUCTURE.S1";
  QelConfig::Part* part2 = engine->manager.locatePart(p2.c_str());
  QelConfig::Source* sourceB = engine->strucOwner.locateConfigSource("SRC-B");
  ASSERT_TRUE(part2 != nullptr && sourceB != nullptr);
  Storage::MemoryImage image;
  engine->storage->recordImage(image);
  struct Case {
    const char* what;
    std::pair<QelPersistent::Handle, size_t> at;
    char from, to;
  };
  // The places are looked up through the live storage and must be known before the engine goes. In
  // the part id the location is followed by "P2", so its size plus 1 is the digit; in "SRC-B"
  // index 4 is the last letter.
  const Case cases[] = {
      {"two parts of one id", savedCharOf(*engine->storage, part2->getId(), dir.location().size() + 1), '2', '1'},
      {"two sources of one id", savedCharOf(*engine->storage, sourceB->getId(), 4), 'B', 'A'},
  };
  engine.reset();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so the changes do not add up.
    Storage::MemoryImage damaged = image;
    // Checked before the access below, where an unknown key would insert an empty image and a
    // large offset would run past the end.
    ASSERT_TRUE(damaged.images.count(c.at.first) && c.at.second < damaged.images[c.at.first].size());
    unsigned char& b = damaged.images[c.at.first][c.at.second];
    // Proves that the computed place holds the expected character before it is changed.
    ASSERT_EQ(b, static_cast<unsigned char>(c.from));
    b = static_cast<unsigned char>(c.to);
    engine = std::make_unique<Engine>(dir.images());
    ASSERT_TRUE(engine->storage->loadImage(damaged));
    engine->storage->restore();

    // Every part a source names is registered and lists it, and back.
    std::set<const QelConfig::Source*> sources;
    Struc::Owner::SourceColl::Cursor sc(engine->strucOwner.configSources());
    for (bool f = sc.setToFirst(); f; f = sc.setToNext()) sources.insert(sc.element());
    std::set<const QelConfig::Part*> parts;
    QelConfig::Manager::PartList::Cursor pc(engine->manager.currentParts());
    for (bool f = pc.setToFirst(); f; f = pc.setToNext()) parts.insert(pc.element());
    // The list and the manager's own count have to agree, so no replaced part is left in one of
    // them.
    EXPECT_EQ(parts.size(), engine->manager.numberOfParts());
    for (const QelConfig::Source* s : sources)
      if (QelConfig::Part* p = s->getConfigPart()) {
        // The set only compares addresses. A pointer to a deleted part must stop the test here,
        // before the next line follows it.
        ASSERT_TRUE(parts.count(p)) << "a source joined a part that is gone";
        EXPECT_TRUE(p->configSources().contains(const_cast<QelConfig::Source*>(s)));
      }
    for (const QelConfig::Part* p : parts) {
      QelConfig::Part::SourceList::Cursor c2(p->configSources());
      for (bool f = c2.setToFirst(); f; f = c2.setToNext()) EXPECT_TRUE(sources.count(c2.element()));
    }
    // Every object's source is registered and holds it; objects whose
    // source went are left without one.
    std::vector<Thing*> orphans;
    // The objects are taken from their store and not from the sources, because an object without a
    // source could not be found through one.
    QelListFor<QelPersistent::Store, QelPersistent::Object>::Cursor oc(
        QelPersistentStore<Thing>::current->updatedObjects());
    // The count goes up in the loop's step, so objects skipped by continue are counted too.
    int nThings = 0;
    for (bool f = oc.setToFirst(); f; f = oc.setToNext(), ++nThings) {
      Thing* t = static_cast<Thing*>(oc.element());
      QelConfig::Source* s = t->getConfigSource();
      if (s == nullptr) {
        orphans.push_back(t);
        continue;
      }
      ASSERT_TRUE(sources.count(s)) << t->name() << " joined a source that is gone";
      EXPECT_TRUE(s->currentObjects().contains(t) || s->updatedObjects().contains(t));
    }
    // X, Y and Z come back in both cases, whatever happened to their part or source.
    EXPECT_EQ(nThings, 3);
    // With P2 renamed to P1 one part is left, but SRC-A and SRC-B both remain. With SRC-B renamed
    // to SRC-A one source replaces the other, and X and Y, which belonged to the replaced one, are
    // left over.
    if (c.to == '1') {
      EXPECT_EQ(parts.size(), 1u);
      EXPECT_EQ(sources.size(), 2u);
    } else {
      EXPECT_EQ(sources.size(), 1u);
      EXPECT_EQ(orphans.size(), 2u) << "X and Y lost their source";
    }
    // No source holds these objects any more, so the test deletes them itself while the engine is
    // still there.
    for (Thing* t : orphans) delete t;
    engine.reset();
  }
  engine = std::make_unique<Engine>(dir.images());
}

}  // namespace
