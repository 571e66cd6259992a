// Move groups: avoided and excluded systems, member policy texts and
// setters, registration with member links, the policy queries, and member
// policies saved and restored.
#include "group/QelMoveGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "group_fixture.h"
#include "persistent/QelPersistentStorage.h"
#include "support/query_table.h"

namespace grouptest {
namespace {

typedef QelMoveGroup::GroupMemberPolicy Policy;
typedef QelMoveGroup::MoveGroupObserverLink MoveLink;

class MoveGroupTest : public GroupTest {
 protected:
  // A null text comes back as "<null>", so an expectation can tell a list that became null from
  // one that is merely an empty text.
  static std::string list(const QelImmStr& s) { return s.isNull() ? "<null>" : static_cast<const char*>(s.getText()); }
  Policy* policy(QelMoveGroup* g, const char* szMember) { return g->locateGroupMemberPolicy(h(szMember)); }
  // The static cast relies on a move group's links to the observer role being MoveLink objects.
  // The observer role must exist by then, which is why each test of this fixture starts with
  // makeRoles().
  MoveLink* link(QelMoveGroup* g, QelResource* m) {
    return static_cast<MoveLink*>(g->locateOrAddLink(observer, m, 1));
  }
};

TEST_F(MoveGroupTest, AvoidExcludeAndInclude) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* m = member(g, "M", Status::Available);
  g->setGroupMemberPolicy("M", "PREF=700");
  // This evaluation also takes the group off the queue, so finding it queued further down is the
  // effect of the AVOID text alone.
  evaluate();
  EXPECT_EQ(1, g->setGroupPolicy("AVOID = A B"));
  EXPECT_EQ("A B", list(g->getPolicyAvoid()));
  EXPECT_EQ(0, g->isInRecoveryMode());
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(g));
  // The count is taken after AVOID was stored. EXCLUDE=B then changes two lists, because B leaves
  // the avoided systems and joins the excluded ones, yet it must cause just one persistent update.
  int nSaved = g->nPersistentUpdates;
  EXPECT_EQ(1, g->setGroupPolicy(" EXCLUDE= B"));
  EXPECT_EQ(nSaved + 1, g->nPersistentUpdates);
  EXPECT_EQ("A", list(g->getPolicyAvoid()));
  EXPECT_EQ("B", list(g->getPolicyExclude()));
  EXPECT_EQ(1, g->isInRecoveryMode()) << "a newly excluded system";
  // One matching word is enough: X is in no list, but B is excluded, so the answer is 1.
  EXPECT_EQ(1, g->hasExcludedSystems("X B"));
  EXPECT_EQ(0, g->hasExcludedSystems("A"));
  EXPECT_EQ(1, g->hasAvoidedSystems("A"));
  // The evaluation leaves recovery (a member of preference 700 is selected);
  // a second EXCLUDE of B adds nothing and keeps it off.
  evaluate();
  EXPECT_EQ(0, g->isInRecoveryMode());
  EXPECT_EQ(1u, num(m, "group/selected/G"));
  EXPECT_EQ(1, g->setGroupPolicy("EXCLUDE=B"));
  EXPECT_EQ(0, g->isInRecoveryMode());
  // INCLUDE takes its words out of both lists, whatever their order: A leaves the avoided systems
  // and B the excluded ones. A list that loses its last word becomes null, not an empty text.
  EXPECT_EQ(1, g->setGroupPolicy("INCLUDE=B A"));
  EXPECT_EQ("<null>", list(g->getPolicyAvoid()));
  EXPECT_EQ("<null>", list(g->getPolicyExclude()));
  EXPECT_EQ(0, g->hasExcludedSystems("B"));
  // Other keys are the basic group's.
  EXPECT_EQ(1, g->setGroupPolicy("PASSIVE=YES"));
  EXPECT_EQ(1, g->isPassive());
  // A text without "=" is refused, and so is PREF, which is a key of member policies and not of
  // the group.
  EXPECT_EQ(0, g->setGroupPolicy("AVOID A"));
  EXPECT_EQ(0, g->setGroupPolicy("PREF=1"));
}

TEST_F(MoveGroupTest, MemberPolicyTexts) {
  makeRoles();
  MoveGroup* g = move("G");
  // The first accepted text for an id creates its policy. Later texts change that same object, so
  // p stays valid throughout this test.
  EXPECT_EQ(1, g->setGroupMemberPolicy("M", "PREF=700"));
  Policy* p = policy(g, "M");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(700, p->getPref());
  EXPECT_EQ(0, p->getPrefAdj());
  EXPECT_TRUE(p->getSystems().isNull());
  EXPECT_EQ(1, g->setGroupMemberPolicy("M", "PREFADJ=50"));
  EXPECT_EQ(750, p->getAdjPref());
  // Setting the preference recalculates the adjustment: the adjusted value was 700 + 50 = 750, so
  // with a preference of 900 the adjustment becomes 750 - 900 = -150.
  EXPECT_EQ(1, g->setGroupMemberPolicy("M", "PREF=900"));
  EXPECT_EQ(750, p->getAdjPref()) << "the adjustment keeps the adjusted preference";
  EXPECT_EQ(-150, p->getPrefAdj());
  EXPECT_EQ(1, g->setGroupMemberPolicy("M", "SYSTEMS= SYS1  SYS2"));
  EXPECT_EQ("SYS1  SYS2", list(p->getSystems())) << "taken unchanged";
  EXPECT_EQ(p, policy(g, "M")) << "changed in place";

  struct Case {
    const char* szText;
    int nResult;
    int32_t nPref, nPrefAdj;  // of a fresh member
  };
  // Numbers are read up to the first character that does not fit, so "-7x" gives -7 and "abc"
  // gives 0, and both texts are still accepted. Keys apply in the order written: PREFADJ=5 first
  // makes the adjusted value 5, and PREF=10 then leaves an adjustment of 5 - 10 = -5.
  const Case cases[] = {
      {"PREF=900", 1, 900, 0},
      {"PREF =42", 1, 42, 0},
      {" PREF\t= -7x", 1, -7, 0},
      {"PREF=abc", 1, 0, 0},
      {"PREF=4294967295", 1, INT32_MAX, 0},  // held at the 32-bit limit
      {"PREFADJ=+12", 1, 0, 12},
      {"PREF=1 PREFADJ=0", 1, 1, 0},
      {"PREF=3200 PREFADJ=500", 1, 3200, 500},
      {"PREFADJ=5 PREF=10", 1, 10, -5},  // setPref keeps the adjusted value 5
      {"PREF 42", 0, 0, 0},
      {"MODE=1", 0, 0, 0},
      {"PREF=1 MODE=2", 0, 0, 0},  // nothing of a refused text applies
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szText);
    // Each row gets a member id of its own, made from its index (N0, N1 and so on), so no row sees
    // values left by another.
    std::string name = "N" + std::to_string(&c - cases);
    EXPECT_EQ(c.nResult, g->setGroupMemberPolicy(name.c_str(), c.szText));
    Policy* q = policy(g, name.c_str());
    // A refused text must not leave an empty policy behind for an id that had none.
    if (c.nResult == 0) {
      EXPECT_EQ(nullptr, q);
      continue;
    }
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(c.nPref, q->getPref());
    EXPECT_EQ(c.nPrefAdj, q->getPrefAdj());
  }
  // N8 is the row "PREFADJ=5 PREF=10", counted from zero. Inserting or moving rows above it shifts
  // this name.
  Policy* q = policy(g, "N8");
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(5, q->getAdjPref());
  // A list keeps its "=" and blanks.
  EXPECT_EQ(1, g->setGroupMemberPolicy("L", "SYSTEMS=A PREF=3"));
  EXPECT_EQ("A PREF=3", list(policy(g, "L")->getSystems()));
  // Everything after "SYSTEMS=" belongs to the list, so the PREF=3 in it is not read as a key and
  // the preference stays 0. A preference has to be set by a text of its own, or ahead of the list.
  EXPECT_EQ(0, policy(g, "L")->getPref());
}

TEST_F(MoveGroupTest, PoliciesReachTheirMembersLinks) {
  makeRoles();
  MoveGroup* g = move("G");
  // The policy is set before M joins, so the link has to look it up when it is made.
  EXPECT_EQ(1, g->setGroupMemberPolicy("M", "PREF=700"));
  modeltest::Res* m = member(g, "M", Status::SoftDown);
  MoveLink* l = link(g, m);
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(policy(g, "M"), l->getGroupMemberPolicy()) << "found by id when linked";
  // A second policy of the id replaces and deletes the first.
  uint32_t n = Policy::getNumOfPolicies();
  // Evaluating first empties the queue, so the check below shows that replacing the policy queued
  // the group again.
  evaluate();
  // The constructor files the policy with the group, which takes ownership, so the test never
  // deletes pNew. The count stays at n because one policy is added and the old one deleted.
  // "Later" then raises it to n + 1, removing M's policy brings it back to n, and Later's
  // departure leaves n - 1.
  Policy* pNew = new Policy(h("M"), 800, 0, nullptr, g);
  EXPECT_EQ(n, Policy::getNumOfPolicies());
  EXPECT_EQ(pNew, policy(g, "M"));
  EXPECT_EQ(pNew, l->getGroupMemberPolicy());
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(g));
  // A policy for a member yet to come takes effect once it is linked.
  EXPECT_EQ(1, g->setGroupMemberPolicy("Later", "PREF=900"));
  modeltest::Res* later = member(g, "Later", Status::SoftDown);
  EXPECT_EQ(policy(g, "Later"), link(g, later)->getGroupMemberPolicy());
  // Removing the policy leaves the link without one.
  EXPECT_EQ(1, g->removeGroupMemberPolicy(h("M")));
  EXPECT_EQ(0, g->removeGroupMemberPolicy(h("M")));
  // M itself is still a member, so its link l remains valid and only loses its policy.
  EXPECT_EQ(nullptr, l->getGroupMemberPolicy());
  EXPECT_EQ(n, Policy::getNumOfPolicies());
  // Leaving the group takes the member's policy with it.
  EXPECT_EQ(1, g->removeGroupMember(later, later->getId().getHandle()));
  EXPECT_EQ(nullptr, policy(g, "Later"));
  EXPECT_EQ(n - 1, Policy::getNumOfPolicies());
}

TEST_F(MoveGroupTest, LinksReadTheirMembersStatus) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* a = member(g, "A", Status::Available);
  modeltest::Res* b = make("B");
  setStatus(b, Status::Unknown);
  // The link does not simply repeat the member's status: B reports Unknown, but with this variable
  // set its link reads SysGone.
  b->setVarInt("flag/sysgone", 1);
  ASSERT_EQ(1, g->addGroupMember(b, b->getId().getHandle()));
  EXPECT_EQ(uint32_t(Status::Available), link(g, a)->getObservedStatus());
  EXPECT_EQ(uint32_t(Status::SysGone), link(g, b)->getObservedStatus());
  // A member without a policy counts with an adjusted preference of 0, and nothing is selected
  // because no evaluation has run.
  EXPECT_EQ(0, link(g, a)->getAdjPref());
  EXPECT_FALSE(link(g, a)->isSelected());
}

TEST_F(MoveGroupTest, PolicyQueries) {
  makeRoles();
  MoveGroup* g = move("G");
  modeltest::Res* m = member(g, "M", Status::SoftDown);
  g->setGroupPolicy("EXCLUDE=S2");
  g->setGroupMemberPolicy("M", "PREF=1200");
  g->setGroupMemberPolicy("M", "SYSTEMS=S1 S2");
  // "Gone" has a policy but no resource of that name, while "Other" below gets a resource that
  // never joins the group. The query must list both and tell them apart by their flags.
  g->setGroupMemberPolicy("Gone", "PREFADJ=-1");
  g->setGroupMemberPolicy("Other", "PREF=5");
  make("Other");  // a resource, but no member
  modeltest::QueryTable t({0xC011, 0xC021, 0xC040}, {0xC031});
  g->queryPolicy(t.table);
  outmsg_test::ReadVector r = t.read();
  // An index beyond the texts yields "?", so a wrong cell fails its comparison instead of reading
  // past the vector.
  auto text = [&](uint32_t u) { return u < r.texts.size() ? r.texts[u] : std::string("?"); };
  const auto& rows = r.tables[0].rows;
  const auto& blocks = r.tables[0].blocks;
  // Row 0 describes the group and the other three describe one member policy each. Columns 0 and 1
  // hold text indexes of the group and member names, column 2 holds flags, and each row's block
  // carries its policy texts.
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ("G", text(rows[0][0]));
  EXPECT_EQ(4u, rows[0][2]);
  ASSERT_EQ(3u, blocks[0].size());
  EXPECT_EQ("PASSIVE = NO", text(blocks[0][0][0]));
  EXPECT_EQ("AVOID = ", text(blocks[0][1][0]));
  EXPECT_EQ("EXCLUDE = S2", text(blocks[0][2][0]));
  // One row per policy in the collection's order (by handle).
  std::vector<std::string> names;
  for (size_t i = 1; i < rows.size(); ++i) {
    std::string name = text(rows[i][1]);
    names.push_back(name);
    EXPECT_EQ("G", text(rows[i][0]));
    ASSERT_EQ(3u, blocks[i].size());
    // The value 2 is set for both policies whose member is not in the group, and 1 is added when
    // there is no such resource either: 0 for M, 2 for Other, 3 for Gone.
    uint32_t uFlags = name == "M" ? 0u : name == "Gone" ? 3u : 2u;
    EXPECT_EQ(uFlags, rows[i][2]) << name;
    if (name == "M") {
      EXPECT_EQ("PREF = 1200", text(blocks[i][0][0]));
      EXPECT_EQ("PREFADJ = 0", text(blocks[i][1][0]));
      EXPECT_EQ("SYSTEMS = S1 S2", text(blocks[i][2][0]));
    } else if (name == "Gone") {
      EXPECT_EQ("PREF = 0", text(blocks[i][0][0]));
      // The adjustment is written as an unsigned 32-bit number, so -1 appears as 4294967295.
      EXPECT_EQ("PREFADJ = 4294967295", text(blocks[i][1][0]));
      EXPECT_EQ("SYSTEMS = ", text(blocks[i][2][0]));
    }
  }
  std::vector<std::string> expected;
  // Handle order need not follow the names or the order of setting, so the expected sequence is
  // read from the collection instead of being written out.
  QelMoveGroup::CollOfGroupMemberPolicies::Cursor c(g->getGroupMemberPolicies());
  for (bool f = c.setToFirst(); f; f = c.setToNext()) expected.push_back(static_cast<const char*>(c.element()->getId().getText()));
  EXPECT_EQ(expected, names);
  EXPECT_NE(nullptr, m);
}

// Member policies through the storage: a move group saved in its instance
// record (the test's stand-in for the instance class) and its policies.
class SavedMoveGroup : public QelMoveGroup, public QelPersistentInstance<SavedMoveGroup> {
 public:
  typedef QelPersistentRecord::MoveGroupInstance PersistentDescriptor;
  struct Factory {
    // The group has to be in the structure before its member policies are restored, because a
    // policy that finds no group is dropped.
    static SavedMoveGroup* restoreObject(const PersistentDescriptor* d) {
      auto* g = new SavedMoveGroup(d);
      QelStructure::current->addOrReplaceResource(g);
      return g;
    }
    static constexpr void (*completeRestoreMethod)(SavedMoveGroup*) = nullptr;
  };
  SavedMoveGroup() = default;
  explicit SavedMoveGroup(const PersistentDescriptor* d) : QelMoveGroup(d) {}
  QelResourceGroup::Factory* getResourceGroupFactory() const override { return nullptr; }
  // The group reports its changes through this virtual method. Forwarding it to the persistent
  // base is what gets a changed group saved.
  void handlePersistentUpdate() override { QelPersistentInstance<SavedMoveGroup>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* d) const { QelMoveGroup::setupPersistentDescriptor(d); }
};

struct SavedModel {
  // The structure has to exist first: the resource factory takes a pointer to it, and restored
  // groups are filed in it. Without an image, or when loading fails, nothing is restored and
  // fLoaded stays false.
  explicit SavedModel(const QelPersistent::Storage::MemoryImage* pImage)
      : storage(QelPersistent::MEDIA_FILES, 4000) {
    QelStructure::createInstance();
    factory = std::make_unique<modeltest::Res::Factory>(QelStructure::current);
    owner = std::make_unique<QelConfigFor<QelPart::Structure>::Owner>();
    if (pImage != nullptr) {
      fLoaded = storage.loadImage(*pImage);
      if (fLoaded) storage.restore();
    }
  }
  // The owner and the factory go while the structure still exists. The storage is a member, so it
  // is destroyed only after this body, when the structure is already gone.
  ~SavedModel() {
    owner.reset();
    factory.reset();
    QelStructure::destroyInstance();
  }
  // This has to run before a SavedModel is built, since its constructor may restore at once and
  // the storage then needs a store for each slot.
  static void registerStores() {
    modeltest::registerStores();
    QelPersistent::Storage::registerStore(QelPersistent::SLOT_MOVE_GROUP_INSTANCE,
                                          &QelPersistentStore<SavedMoveGroup>::create);
    QelPersistent::Storage::registerStore(QelPersistent::SLOT_GROUP_MEMBER_POLICY, &QelPersistentStore<Policy>::create);
  }
  // The stores are brought up to date before the image is recorded, so that it holds the changes
  // made so far.
  QelPersistent::Storage::MemoryImage save() {
    storage.updateStores();
    QelPersistent::Storage::MemoryImage image;
    storage.recordImage(image);
    return image;
  }
  SavedMoveGroup* group(const char* name) {
    auto* g = new SavedMoveGroup;
    EXPECT_EQ(g, QelStructure::current->addResource(g, name));
    g->setup();
    return g;
  }

  QelPersistent::Storage storage;
  std::unique_ptr<modeltest::Res::Factory> factory;
  std::unique_ptr<QelConfigFor<QelPart::Structure>::Owner> owner;
  bool fLoaded = false;
};

TEST(MoveGroupPersistence, GroupsAndMemberPoliciesComeBack) {
  SavedModel::registerStores();
  QelPersistent::Storage::MemoryImage image, second;
  {
    SavedModel m(nullptr);
    SavedMoveGroup* g = m.group("G");
    ASSERT_EQ(1, g->setGroupPolicy("AVOID=S1 S2"));
    ASSERT_EQ(1, g->setGroupPolicy("EXCLUDE=S3"));
    ASSERT_EQ(1, g->setGroupMemberPolicy("A", "PREF=1200 PREFADJ=-200"));
    ASSERT_EQ(1, g->setGroupMemberPolicy("A", "SYSTEMS=S1"));
    // PREF=0 equals the default but still creates a policy, so two policies must come back.
    ASSERT_EQ(1, g->setGroupMemberPolicy("B", "PREF=0"));
    image = m.save();
  }
  {
    SavedModel m(&image);
    ASSERT_TRUE(m.fLoaded);
    auto* g = dynamic_cast<QelMoveGroup*>(QelStructure::current->locateResource("G"));
    ASSERT_NE(nullptr, g);
    // The newly excluded S3 put the group into recovery and no evaluation ended it, so the
    // restored group is in recovery as well.
    EXPECT_EQ(1, g->isInRecoveryMode());
    EXPECT_STREQ("S1 S2", g->getPolicyAvoid().getText());
    EXPECT_STREQ("S3", g->getPolicyExclude().getText());
    EXPECT_EQ(1u, g->getAdjAvailTarget());
    ASSERT_EQ(2u, g->getNumOfGroupMemberPolicies());
    Policy* a = g->locateGroupMemberPolicy(QelStructure::current->locateHandle("A"));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1200, a->getPref());
    EXPECT_EQ(-200, a->getPrefAdj());
    EXPECT_STREQ("S1", a->getSystems().getText());
    EXPECT_EQ(g, a->getMoveGroup());
    // A changed policy is saved again.
    a->setPrefAdj(10);
    second = m.save();
  }
  SavedModel m(&second);
  auto* g = dynamic_cast<QelMoveGroup*>(QelStructure::current->locateResource("G"));
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(10, g->locateGroupMemberPolicy(QelStructure::current->locateHandle("A"))->getPrefAdj());
}

// A group that is not saved: its policies are, and find no group on restore.
class UnsavedMoveGroup : public QelMoveGroup {
 public:
  QelResourceGroup::Factory* getResourceGroupFactory() const override { return nullptr; }
  void handlePersistentUpdate() override {}
};

TEST(MoveGroupPersistence, APolicyWhoseGroupIsGoneIsTracedAndDropped) {
  SavedModel::registerStores();
  QelPersistent::Storage::MemoryImage image, second;
  {
    SavedModel m(nullptr);
    auto* g = new UnsavedMoveGroup;
    ASSERT_EQ(g, QelStructure::current->addResource(g, "Lost"));
    g->setup();
    ASSERT_EQ(1, g->setGroupMemberPolicy("A", "PREF=5"));
    image = m.save();
  }
  // The first model is gone by now, so any policy kept by the restore below would raise this
  // count.
  uint32_t n = Policy::getNumOfPolicies();
  {
    // The trace is cleared before the restore so that the message is counted for this run alone.
    qel_host_trace_clear();
    SavedModel m(&image);
    ASSERT_TRUE(m.fLoaded);
    EXPECT_EQ(n, Policy::getNumOfPolicies()) << "nothing owns it";
    std::vector<std::string> lines;
    for (unsigned i = 0; i < qel_host_trace_count(); ++i) lines.push_back(qel_host_trace_line(i, nullptr, nullptr));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                            "GroupMemberPolicy::restoreObject: no move group Lost for member A"));
    // Saving after the failed restore must leave the orphaned policy out, which the third model
    // checks by finding no trace line about it.
    second = m.save();
  }
  qel_host_trace_clear();
  SavedModel m(&second);
  ASSERT_TRUE(m.fLoaded);
  for (unsigned i = 0; i < qel_host_trace_count(); ++i)
    EXPECT_EQ(std::string::npos, std::string(qel_host_trace_line(i, nullptr, nullptr)).find("GroupMemberPolicy"))
        << "the record went with the image after";
}

}  // namespace
}  // namespace grouptest
