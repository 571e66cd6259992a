// Event definitions in the structure: created and redefined in the update
// source, ordered from the greatest key down, queried, deleted through their
// factory, saved and restored.
#include "structure/QelStructureEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persistent/QelPersistentStorage.h"
#include "structure/QelStructure.h"
#include "support/model_env.h"
#include "support/query_table.h"
#include "support/table_rows.h"

namespace {

using namespace modeltest;
typedef QelStructure::Event Event;

// The helpers flatten definitions into strings, so a test compares a whole list at once and a
// failure prints both sides.
class EventDefinitionTest : public ModelTest {
 protected:
  // Each parameter as "type:qualifier".
  static std::vector<std::string> params(const Event* e) {
    std::vector<std::string> v;
    Event::CollOfParams::Cursor c(e->getParams());
    // With no parameters setToFirst gives false and the result stays empty.
    for (bool f = c.setToFirst(); f; f = c.setToNext()) {
      QelImmStr::Handle* hQ = c.element()->getQualifier();
      // A null qualifier prints as nothing after the colon, so ptResourceName without one reads
      // "1:", the same as an empty text would.
      v.push_back(std::to_string(c.element()->getTypeId()) + ":" + (hQ ? text(hQ) : ""));
    }
    return v;
  }
  static std::string id(const Event* e) {
    // The std::string returned is a copy, since s and its text end with this call.
    IString s;
    e->getConfigObjectId(s);
    return static_cast<const char*>(s);
  }
  std::vector<std::string> queryAll() {
    // The first list names the columns of a row, the second those of the block written for each
    // parameter: key 3, 1 with two parameters reads "3|1 {2|n} {3|t}".
    QueryTable q({0x16010, 0x16020}, {0x16040, 0x16051});
    structure().queryEvents(q.table);
    return tableRows(q.read(), 1);
  }
};

// A redefinition keeps the object, empties it and moves it into the update
// source; the instruction then appends the new parameters.
TEST_F(EventDefinitionTest, RedefiningAKeyKeepsOneDefinitionWithTheNewParameters) {
  owner->prepareConfigUpdate("first", QelConfig::PartialUpdate);
  Event* e = structure().createEvent(7, 1);
  e->addParam(Event::ptVariableNumber, "A");
  e->addParam(Event::ptVariableText, "B");
  owner->completeConfigUpdate();
  ASSERT_NE(nullptr, e->getConfigSource());
  EXPECT_EQ("first", text(e->getConfigSource()->getId().getHandle()));
  // Taken while the definition still holds "A", as the baseline for the count after the
  // redefinition.
  const unsigned int uUsesOfA = QelImmStr::getUsage(h("A"));

  owner->prepareConfigUpdate("second", QelConfig::PartialUpdate);
  // The same pointer comes back, so e stays usable below.
  EXPECT_EQ(e, structure().createEvent(7, 1));
  e->addParam(Event::ptVariableBoth, "C");
  owner->completeConfigUpdate();
  EXPECT_EQ(1u, structure().getNumOfEvents());
  EXPECT_EQ(e, structure().locateEvent(7, 1));
  EXPECT_EQ((std::vector<std::string>{"4:C"}), params(e));
  EXPECT_EQ("second", text(e->getConfigSource()->getId().getHandle()));
  // If the definition held the last use, the text has left the dictionary and h gives null, which
  // counts as 0: a baseline of 1 then expects 1 - 1 = 0.
  EXPECT_EQ(uUsesOfA - 1, h("A") != nullptr ? QelImmStr::getUsage(h("A")) : 0u);
  // The two numbers of a key are not interchangeable: 7, 1 exists and 1, 7 does not.
  EXPECT_EQ(nullptr, structure().locateEvent(1, 7));
}

TEST_F(EventDefinitionTest, QueryListsDefinitionsFromTheGreatestKeyDown) {
  // The cast selects the handle form of addParam, which is also called with plain text.
  structure().createEvent(1, 2)->addParam(Event::ptResourceName, static_cast<QelImmStr::Handle*>(nullptr));
  Event* e = structure().createEvent(3, 1);
  e->addParam(Event::ptVariableNumber, "n");
  e->addParam(Event::ptVariableText, "t");
  structure().createEvent(1, 5);
  // The greatest unsigned value must list first; compared as signed it would be -1 and come last.
  structure().createEvent(0xFFFFFFFFu, 0);
  // The second number decides between equal first ones, so 1, 5 precedes 1, 2. A definition
  // without parameters has no block, while a null qualifier leaves an empty column in its block.
  EXPECT_EQ((std::vector<std::string>{"4294967295|0", "3|1 {2|n} {3|t}", "1|5", "1|2 {1|}"}), queryAll());
  EXPECT_EQ("3:1", id(e));
  // Created after the query, so this key is absent from the rows above.
  EXPECT_EQ("0:0", id(structure().createEvent(0, 0)));
  EXPECT_EQ("Event", text(e->getNatureId().getHandle()));
}

// Deleting through the factory takes the definition out; a definition put
// in under a held key replaces the one held.
TEST_F(EventDefinitionTest, FactoryDeletesAndAddOrReplaceReplaces) {
  Event* e = structure().createEvent(12, 3);
  // e must not be used after this; the checks go by key.
  e->getConfigObjectFactory()->deleteConfigObject(e);
  EXPECT_EQ(nullptr, structure().locateEvent(12, 3));
  EXPECT_EQ(0u, structure().getNumOfEvents());

  structure().createEvent(12, 3)->addParam(Event::ptVariableNumber, "old");
  Event* pNew = new Event(12, 3);
  pNew->addParam(Event::ptVariableNumber, "new");
  structure().addOrReplaceEvent(pNew);
  EXPECT_EQ(pNew, structure().locateEvent(12, 3));
  EXPECT_EQ(1u, structure().getNumOfEvents());
  // Only the replaced definition used "old", so the lookup finds nothing once its use is given
  // back.
  EXPECT_EQ(nullptr, h("old")) << "the replaced definition released its qualifier";
}

// Saved with their parameters in order; restoring a definition of a key
// that exists replaces the existing object.
TEST(EventDefinitionPersistence, RestoredDefinitionsKeepTheirParametersAndReplaceNamesakes) {
  using QelPersistent::Storage;
  // Declared outside the block because it carries the saved state from the first storage and
  // structure to the second pair.
  Storage::MemoryImage image;
  {
    Storage::registerStore(QelPersistent::SLOT_STRUCTURE_EVENT, &QelPersistentStore<QelStructure::Event>::create);
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    Event* e = QelStructure::current->createEvent(7, 1);
    e->addParam(Event::ptResourceName, static_cast<QelImmStr::Handle*>(nullptr));
    e->addParam(Event::ptVariableBoth, "v/both");
    QelStructure::current->createEvent(2, 9);
    // The stores are brought up to date before the image is recorded, so that it includes the
    // definitions just made.
    storage.updateStores();
    storage.recordImage(image);
    QelStructure::destroyInstance();
  }
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  Event* pOld = QelStructure::current->createEvent(7, 1);
  // Type and text differ from the saved ones; were this object kept, the list below would show
  // "3:stale".
  pOld->addParam(Event::ptVariableText, "stale");
  ASSERT_TRUE(storage.loadImage(image));
  storage.restore();
  // Looked up again, since the restore replaces the object pOld pointed to.
  Event* e = QelStructure::current->locateEvent(7, 1);
  ASSERT_NE(nullptr, e);
  std::vector<std::string> got;
  Event::CollOfParams::Cursor c(e->getParams());
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    QelImmStr::Handle* hQ = c.element()->getQualifier();
    got.push_back(std::to_string(c.element()->getTypeId()) + ":" +
                  (hQ ? static_cast<const char*>(QelImmStr::getText(hQ)) : ""));
  }
  EXPECT_EQ((std::vector<std::string>{"1:", "4:v/both"}), got);
  EXPECT_NE(nullptr, QelStructure::current->locateEvent(2, 9));
  // Two saved definitions and one existing make 2, not 3, as key 7, 1 is shared.
  EXPECT_EQ(2u, QelStructure::current->getNumOfEvents());
  QelStructure::destroyInstance();
}

}  // namespace
