/*
 * Checks how an owner's two action slots stay linked to actions by id, whether or not the action
 * exists yet. A slot given an id without an action leaves a record in the structure's table of
 * broken dependencies; adding the action binds the waiting slots from that table, and destroying
 * it turns them broken again. Owners and actions refer to each other and both depend on the
 * structure instance, so the fixture keeps them in separate vectors and takes them down in a fixed
 * order.
 */
#include <gtest/gtest.h>

#include <memory>

#include "structure/QelStructure.h"
#include "structure/QelTrigger.h"
#include "support/query_table.h"

namespace {

using Action = QelTrigger::Action;
using Owner = QelTrigger::Action::Owner;

// Smallest concrete owner: it supplies just the id that queryOwners reports, while the slot
// handling under test is inherited.
class NamedOwner : public Owner {
 public:
  explicit NamedOwner(const char* id) : iv_strId(id, QelStructure::current) {}
  const QelImmStr& getActionOwnerId() const override { return iv_strId; }

 private:
  QelImmStr iv_strId;
};

class ActionOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override { QelStructure::createInstance(); }
  // Owners go first, so that their slots can still leave the actions' sets and the broken records.
  // The ids outlive the actions created from their handles, and the structure goes last because
  // the ids were made with it.
  void TearDown() override {
    owners.clear();
    actions.clear();
    names.clear();
    QelStructure::destroyInstance();
  }

  static QelStructure& structure() { return *QelStructure::current; }
  // The entry in names keeps the text alive for the rest of the test, so the raw handle stays
  // usable after the return. Calls with equal text must lead to the same record, which hasRecord
  // relies on.
  QelImmStr::Handle* id(const char* text) { return names.emplace_back(text, QelStructure::current).getHandle(); }
  NamedOwner* owner(const char* name) { return owners.emplace_back(std::make_unique<NamedOwner>(name)).get(); }
  // An action of the id as the structure adds it: the owners waiting for the
  // id get it.
  Action* addAction(const char* text) {
    Action* a = actions.emplace_back(std::make_unique<Action>(id(text))).get();
    structure().getBrokenActionDependencies().restore(a, a->getActionId().getHandle());
    return a;
  }
  bool hasRecord(const char* text, Owner* pOwner) {
    auto* deps = structure().getBrokenActionDependencies().locate(id(text));
    // No set at all means that nobody waits for the id, which counts as no record.
    return deps != nullptr && deps->contains(pOwner);
  }

  std::vector<QelImmStr> names;
  std::vector<std::unique_ptr<Action>> actions;
  std::vector<std::unique_ptr<NamedOwner>> owners;
};

TEST_F(ActionOwnerTest, BothSlotsNamingOneMissingActionShareOneRecord) {
  NamedOwner* o = owner("o");
  o->setAction(0, nullptr, id("p"));
  o->setAction(1, nullptr, id("p"));
  EXPECT_TRUE(hasRecord("p", o));
  EXPECT_EQ(1, o->hasBrokenAction(0));
  EXPECT_EQ(1, o->hasBrokenAction(1));
  // The record belongs to the pair of owner and id, not to a slot, so it may go only with the last
  // slot that names the id.
  o->resetAction(0);
  EXPECT_TRUE(hasRecord("p", o)) << "slot 1 still names it";
  EXPECT_EQ(0, o->hasBrokenAction(0));
  o->resetAction(1);
  EXPECT_FALSE(hasRecord("p", o));
  EXPECT_TRUE(structure().getBrokenActionDependencies().isEmpty());
}

TEST_F(ActionOwnerTest, SettingTheHeldIdChangesNothing) {
  NamedOwner* o = owner("o");
  o->setAction(1, nullptr, id("p"));
  // Never passed to restore, so setAction would be the only way for it to get bound.
  Action other(id("p"));
  o->setAction(1, &other, id("p"));  // same id, another pointer: ignored
  EXPECT_EQ(nullptr, o->getAction(1));
  EXPECT_FALSE(other.hasOwner(1, o));
  EXPECT_TRUE(hasRecord("p", o));
  o->resetAction(1);
}

TEST_F(ActionOwnerTest, AddedActionBindsEveryBrokenSlotAndGoingBreaksThem) {
  NamedOwner* both = owner("both");
  NamedOwner* one = owner("one");
  both->setAction(0, nullptr, id("p"));
  both->setAction(1, nullptr, id("p"));
  one->setAction(0, nullptr, id("p"));
  // This owner waits for two ids, so adding p must bind slot 0 and leave slot 1 waiting for q.
  one->setAction(1, nullptr, id("q"));

  Action* p = addAction("p");
  EXPECT_EQ(p, both->getAction(0));
  EXPECT_EQ(p, both->getAction(1));
  EXPECT_EQ(p, one->getAction(0));
  EXPECT_EQ(nullptr, one->getAction(1));
  EXPECT_TRUE(p->hasOwner(0, both) && p->hasOwner(1, both) && p->hasOwner(0, one));
  EXPECT_FALSE(p->hasOwner(1, one));
  EXPECT_FALSE(hasRecord("p", both));
  EXPECT_FALSE(hasRecord("p", one));
  EXPECT_TRUE(hasRecord("q", one));

  // The action goes: every slot naming it turns broken, ids kept.
  actions.clear();
  EXPECT_EQ(1, both->hasBrokenAction(0));
  EXPECT_EQ(1, both->hasBrokenAction(1));
  EXPECT_EQ(1, one->hasBrokenAction(0));
  EXPECT_TRUE(hasRecord("p", both));
  EXPECT_TRUE(hasRecord("p", one));

  // Re-added, it binds them again.
  p = addAction("p");
  EXPECT_EQ(p, both->getAction(1));
  EXPECT_EQ(p, one->getAction(0));
  EXPECT_FALSE(hasRecord("p", both));

  // A bound slot moved to a missing id leaves the action's set.
  one->setAction(0, nullptr, id("r"));
  EXPECT_FALSE(p->hasOwner(0, one));
  EXPECT_TRUE(hasRecord("r", one));
}

TEST_F(ActionOwnerTest, DestroyedOwnerLeavesActionsAndRecords) {
  Action* p = addAction("p");
  NamedOwner* o = owner("o");
  o->setAction(1, p, id("p"));
  // With one slot bound and the other broken, destroying the owner has to clear both an action's
  // set and a record.
  o->setAction(0, nullptr, id("missing"));
  ASSERT_TRUE(p->hasOwner(1, o));
  owners.clear();
  EXPECT_FALSE(p->hasOwner(1, o));
  EXPECT_TRUE(structure().getBrokenActionDependencies().isEmpty());
}

TEST_F(ActionOwnerTest, UnregisteringAnUnknownOwnerReturnsZero) {
  Action* p = addAction("p");
  NamedOwner* o = owner("o");
  NamedOwner* stranger = owner("x");
  EXPECT_EQ(0, p->unregisterOwner(0, o)) << "no set yet";
  // Registered directly, without a slot holding p. The duplicate call must not count, since a
  // single unregister below has to remove the owner.
  p->registerOwner(0, o);
  p->registerOwner(0, o);  // once only
  EXPECT_EQ(0, p->unregisterOwner(0, stranger));
  EXPECT_TRUE(p->hasOwner(0, o));
  EXPECT_EQ(1, p->unregisterOwner(0, o));
  EXPECT_EQ(0, p->unregisterOwner(0, o)) << "the emptied set is gone";
  // Now registered through a slot, so that teardown finds it consistent.
  o->setAction(0, p, id("p"));
}

TEST_F(ActionOwnerTest, OwnerQueryGivesTypeOneForSlotZeroAndTwoForSlotOne) {
  Action* p = addAction("p");
  owner("cleanup")->setAction(0, p, id("p"));
  owner("setup")->setAction(1, p, id("p"));
  modeltest::QueryTable q({0x12011}, {Action::ActionOwnerName, Action::ActionOwnerType});
  q.table->addRow();
  q.table->setData(0x12011, nullptr, p->getActionId().getHandle());
  // Slot 1 is queried first, so its owner fills the first row with type 2 and slot 0 follows with
  // type 1.
  p->queryOwners(1, q.table);
  p->queryOwners(0, q.table);
  Action idle(id("idle"));
  q.table->addRow();
  idle.queryOwners(0, q.table);  // no owners: no block
  idle.queryOwners(1, q.table);
  outmsg_test::ReadVector v = q.read();
  ASSERT_EQ(1u, v.tables.size());
  const auto& t = v.tables[0];
  ASSERT_EQ(2u, t.blocks.size());
  ASSERT_EQ(2u, t.blocks[0].size());
  EXPECT_EQ("setup", v.texts.at(t.blocks[0][0][0]));
  EXPECT_EQ(2u, t.blocks[0][0][1]);
  EXPECT_EQ("cleanup", v.texts.at(t.blocks[0][1][0]));
  EXPECT_EQ(1u, t.blocks[0][1][1]);
  EXPECT_TRUE(t.blocks[1].empty());
}

}  // namespace
