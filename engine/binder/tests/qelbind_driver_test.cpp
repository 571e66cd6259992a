// The binder driver's first half: relationship ids to binder numbers and
// back, the set to bind grown along the binder relationships, and the
// records a cycle builds from the model.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "binder/tests/driver_fixture.h"

namespace {

struct ParseCase {
  const char* id;
  int parsed;
  int32_t type, cond, order;
};

TEST(ParseRelForBinder, NamesConditionsAndOrders) {
  const ParseCase cases[] = {
      {"RunsOn", 1, REL_RUNSON, 0, -1},
      {"DependsOn/IfOnline", 1, REL_DEPENDSON, RELCOND_IFONLINE, -1},
      {"DependsOn/Chosen", 1, REL_DEPENDSON, 0, -1},
      {"DependsOn/Chosen/IfOnline", 1, REL_DEPENDSON, 0, -1},
      {"DependsOn/", 1, REL_DEPENDSON, 0, -1},
      {"StartsAfter/IfSomething", 1, REL_STARTSAFTER, 0, -1},
      {"StopsAfter/IfNotOffline", 1, REL_STOPSAFTER, RELCOND_IFNOTOFFLINE, -1},
      {"ForceDown/NoLocal", 1, REL_FORCEDOWN, RELCOND_NOLOCAL, -1},
      {"HasMember", 1, REL_HASMEMBER, 0, -1},
      {"bind/DependsOn/IfPossible", 1, REL_BIND_DEPENDSON, RELCOND_IFPOSSIBLE, -1},
      {"bind/StartsAfter", 1, REL_BIND_STARTSAFTER, 0, -1},
      {"bind/StopsAfter", 1, REL_BIND_STOPSAFTER, 0, -1},
      {"bind/ForceDown", 1, REL_BIND_FORCEDOWN, 0, -1},
      {"bind/HasMember", 1, REL_BIND_HASMEMBER, 0, -1},
      {"CollocatedSite/IfOnline", 1, REL_COLLOCATEDSITE, RELCOND_IFONLINE, -1},
      {"AntiCollocatedSite", 1, REL_ANTICOLLOCATEDSITE, 0, -1},
      {"Collocated/IfNotOnline", 1, REL_COLLOCATED, RELCOND_IFNOTONLINE, -1},
      {"AntiCollocated", 1, REL_ANTI_COLLOCATED, 0, -1},
      {"Affinity/IfOffline", 1, REL_AFFINITY, RELCOND_IFOFFLINE, -1},
      {"AntiAffinity", 1, REL_ANTI_AFFINITY, 0, -1},
      {"IsStartable", 1, REL_ISSTARTABLE, 0, -1},
      {"Selects/3", 1, REL_SELECT, 0, 3},
      {"Selects/-2", 1, REL_SELECT, 0, -2},
      {"Selects", 1, REL_SELECT, 0, -1},
      {"Selects/", 1, REL_SELECT, 0, -1},
      {"Selects/x", 1, REL_SELECT, 0, -1},
      {"Selects/ 7", 1, REL_SELECT, 0, 7},
      {"Selects/+4", 1, REL_SELECT, 0, 4},
      {"Selects/-", 1, REL_SELECT, 0, -1},
      {"Selects/12abc", 1, REL_SELECT, 0, 12},
      {"Selects/4294967297", 1, REL_SELECT, 0, 1},
      {"IsScheduling/Disabled", 0, 0, 0, 0},
      {"Uses", 0, 0, 0, 0},
      {"MakesWay", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
  };
  for (const ParseCase& c : cases) {
    int32_t type = 77, cond = 77, order = 77;
    QEL_BOOL mandatory = 77;
    EXPECT_EQ(c.parsed, parseRelForBinder(c.id, &type, &cond, &order, &mandatory)) << c.id;
    if (c.parsed) {
      EXPECT_EQ(c.type, type) << c.id;
      EXPECT_EQ(c.cond, cond) << c.id;
      EXPECT_EQ(c.order, order) << c.id;
      EXPECT_EQ(0, mandatory) << c.id;
    } else {
      EXPECT_EQ(77, type) << c.id << ": outputs untouched";
      EXPECT_EQ(77, order) << c.id;
    }
  }
  int32_t t, c, o;
  QEL_BOOL m;
  EXPECT_EQ(0, parseRelForBinder(nullptr, &t, &c, &o, &m));
}

// The records found by the identity of their name text, as the
// relationship records are linked: the first of a name, none for a text
// that names no record (even an equal one elsewhere), through the index's
// growth.
TEST(BindRecordIndex, FirstRecordOfTheSameText) {
  for (const uint32_t n : {0u, 1u, 11u, 12u, 13u, 1000u}) {
    std::vector<std::string> texts(n + 1);
    for (uint32_t k = 0; k <= n; ++k) texts[k] = "r" + std::to_string(k);
    std::vector<resource_structure> arr(n + 2);
    for (uint32_t k = 0; k < n; ++k) arr[k].name = texts[k].c_str();
    // A second record of the first text, and one without a name.
    if (n > 0) arr[n].name = texts[0].c_str();
    arr[n + 1].name = nullptr;
    const BindRecordIndex index(arr.data(), n + 2);
    for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(index.find(texts[k].c_str()), &arr[k]) << n << " " << k;
    const std::string copy = n > 0 ? texts[0] : "r0";
    EXPECT_EQ(index.find(copy.c_str()), nullptr);
    EXPECT_EQ(index.find(texts[n].c_str()), nullptr);
    EXPECT_EQ(index.find(nullptr), nullptr);
  }
}

TEST(ActualizedRelId, NamesAndConditions) {
  struct Case {
    int32_t type, cond;
    bool noPlain;
    const char* id;  // null: none
  };
  const Case cases[] = {
      {REL_DEPENDSON, 0, false, "DependsOn"},
      {REL_DEPENDSON, 0, true, "DependsOn/Chosen"},
      {REL_DEPENDSON, RELCOND_IFONLINE, true, "DependsOn/Chosen/IfOnline"},
      {REL_DEPENDSON, RELCOND_NOLOCAL, false, "DependsOn/NoLocal"},
      {REL_STARTSAFTER, 0, true, "StartsAfter"},
      {REL_HASMEMBER, 0, false, "HasMember"},
      {REL_COLLOCATED, RELCOND_IFPOSSIBLE, false, "Collocated/IfPossible"},
      {REL_AFFINITY, 0, false, "Affinity"},
      {REL_ANTI_COLLOCATED, 0, false, "AntiCollocated"},
      {REL_ANTI_AFFINITY, 0, false, "AntiAffinity"},
      {REL_ISSTARTABLE, 0, false, "IsStartable"},
      {REL_STOPSAFTER, 0, false, "StopsAfter"},
      {REL_FORCEDOWN, 0, false, "ForceDown"},
      {REL_COLLOCATEDSITE, 0, false, "CollocatedSite"},
      {REL_ANTICOLLOCATEDSITE, RELCOND_IFNOTOFFLINE, false, "AntiCollocatedSite/IfNotOffline"},
      {REL_RUNSON, 0, false, nullptr},
      {REL_BIND_DEPENDSON, 0, false, nullptr},
      {REL_SELECT, 0, false, nullptr},
      {REL_DEPENDSON, 6, false, nullptr},
      {REL_DEPENDSON, -1, false, nullptr},
  };
  for (const Case& c : cases) {
    const char* sz = actualizedRelId(c.type, c.cond, c.noPlain);
    if (c.id == nullptr) {
      EXPECT_EQ(nullptr, sz) << c.type << "/" << c.cond;
    } else {
      ASSERT_NE(nullptr, sz) << c.id;
      EXPECT_STREQ(c.id, sz);
    }
  }
  // The longest name fits: 31 characters.
  EXPECT_EQ(31u, strlen(actualizedRelId(REL_ANTICOLLOCATEDSITE, RELCOND_IFNOTOFFLINE, false)));
  // What it names parses back to the plain type.
  int32_t t, c, o;
  QEL_BOOL m;
  ASSERT_EQ(1, parseRelForBinder(actualizedRelId(REL_DEPENDSON, RELCOND_IFONLINE, true), &t, &c, &o, &m));
  EXPECT_EQ(REL_DEPENDSON, t);
}

// A copy of a cycle's records, taken by the solver stand-in.
struct Captured {
  std::vector<resource_structure> records;
  std::vector<std::string> names;
  std::set<std::string> relationships;  // "dep type/cond/order sup"
  int32_t numRes = -1;
  int32_t traceLevel = -1;
};

class CycleTest : public DriverTest {
 protected:
  // The next cycle's records are captured; the stand-in then answers
  // `solved`.
  void capture(QEL_BOOL solved = 0) {
    solver() = [this, solved](binding_problem_structure* bp) {
      uint32_t n = 0;
      resource_structure* arr = binder_cycle_records(&n);
      got.numRes = bp->num_res;
      got.traceLevel = bp->traceLevel;
      for (uint32_t i = 0; i < n; ++i) {
        got.records.push_back(arr[i]);
        got.names.emplace_back(arr[i].name);
        for (relationship_structure* r = arr[i].rels_out; r != nullptr; r = r->next_out) {
          EXPECT_EQ(&arr[i], r->dependent);
          got.relationships.insert(std::string(r->dependent->name) + " " + std::to_string(r->reltype) + "/" +
                                   std::to_string(r->relcond) + "/" + std::to_string(r->order) + " " +
                                   r->supporting->name);
        }
      }
      return solved;
    };
  }
  const resource_structure& of(const char* name) const {
    for (size_t i = 0; i < got.names.size(); ++i)
      if (got.names[i] == name) return got.records[i];
    static resource_structure none{};
    ADD_FAILURE() << name << " has no record";
    return none;
  }
  Res* node(const char* name, uint32_t nature, uint32_t observed = 0) {
    Res* r = make(name);
    r->setVarInt("resource/nature", static_cast<int32_t>(nature));
    if (observed != 0) r->setVarInt("status/observed", static_cast<int32_t>(observed));
    return r;
  }
  Captured got;
};

TEST_F(CycleTest, OneQueuedResourceIsAProblemOfOne) {
  Res* a = node("a", 1, 0x200);
  a->setVarInt("flag/primary", 1);
  structure().addForBinding(a);
  capture();
  evaluate();

  EXPECT_TRUE(traced("Added #1 resources to bind set"));
  ASSERT_EQ(1u, got.records.size());
  EXPECT_EQ(1, got.numRes);
  EXPECT_EQ(31, got.traceLevel);
  const resource_structure& r = got.records[0];
  EXPECT_EQ(static_cast<const char*>(a->getId().getText()), r.name) << "the interned id itself";
  EXPECT_EQ(a, r.resQEL);
  EXPECT_EQ(NAT_FIXED | NAT_UNGROUPED, r.nature);
  EXPECT_EQ(10, r.priority) << "online in the first cycle";
  EXPECT_EQ(1, r.primary);
  EXPECT_EQ(nullptr, r.rels_out);
  // The flag reached the binder once and is gone; the resource took part.
  EXPECT_EQ(0u, num(a, "flag/primary"));
  EXPECT_EQ(1u, num(a, "flag/bind/participation"));
  EXPECT_FALSE(structure().isFirstBindCycle());
  EXPECT_FALSE(structure().areBindingsPending());
  // No solution, no move: online means Sacrifical; the unsolved problem is
  // kept as the last result.
  EXPECT_EQ(0x20u, num(a, "status/binding"));
  EXPECT_EQ("Sacrifical", txt(a, "status/binding"));
  EXPECT_EQ(0u, num(a, "order/bind/phase"));
  EXPECT_NE(nullptr, structure().getLastBinderResults());
  ASSERT_EQ(1u, structure().getBindLoopProtectionData().size());
  EXPECT_EQ(a, structure().getBindLoopProtectionData()[0]);

  // The second cycle: no first-cycle raise without "%fd:membersUnbound".
  structure().addForBinding(a);
  got = Captured();
  capture();
  evaluate();
  ASSERT_EQ(1u, got.records.size());
  EXPECT_EQ(0, got.records[0].priority);
  EXPECT_EQ(0, got.records[0].primary);
  a->setVarInt("%fd:membersUnbound", 1);
  structure().addForBinding(a);
  got = Captured();
  capture();
  evaluate();
  EXPECT_EQ(10, got.records[0].priority);
}

// The online raise and the not-startable cut stop at the 32-bit limits: the
// most important group stays the most important.
TEST_F(CycleTest, PriorityAdjustmentHoldsAtTheLimits) {
  Res* top = node("top", 1, 0x200);  // online in the first cycle: +10
  top->setVarInt("correlation/group/priority", INT32_MAX);
  Res* low = node("low", 1, 0x4000);  // StandBy: -10
  low->setVarInt("correlation/group/priority", INT32_MIN);
  Res* near = node("near", 1, 0x200);
  near->setVarInt("correlation/group/priority", INT32_MAX - 10);
  for (Res* r : {top, low, near}) structure().addForBinding(r);
  capture();
  evaluate();
  EXPECT_EQ(INT32_MAX, of("top").priority);
  EXPECT_EQ(INT32_MIN, of("low").priority);
  EXPECT_EQ(INT32_MAX, of("near").priority);
}

TEST_F(CycleTest, RecordFieldsFollowTheVariables) {
  Res* x = node("x", 1, 0x200);  // binding exactly Excluded
  x->setVarInt("status/binding", 0x10000000);
  x->setVarInt("correlation/group/priority", 5);
  Res* y = node("y", 1, 0x4);  // Excluded plus Bound, with the was-bound marker
  y->setVarInt("status/binding", 0x10000202);
  Res* d = node("d", 1, 0x4);  // forced down while excluded
  d->setVarInt("status/desired", 2);
  d->setVarInt("correlation/required/online", 2);
  d->setVarInt("request/desiredStatus/forceDown", 1);
  d->setVarInt("flag/excluded", 1);
  Res* e = node("e", 1, 0x4);  // excluded and offline: keeps it
  e->setVarInt("flag/excluded", 1);
  Res* c = node("c", 1, 0x200);  // online, concurrent aggregate stopping its dependency
  c->setVarInt("flag/excluded", 1);
  c->setVarInt("%bd:aggConcurrent", 1);
  c->setVarInt("correlation/dependency/stop", 1);
  Res* g = node("g", 8 | 0x400);  // a group; the nature's bit 0x400 is ignored
  g->setVarInt("group/constraint", 8);
  Res* q = node("q", 16);  // an equivalency in a group acts concurrent
  q->setVarInt("%bd:inGroup", 2);
  q->setVarInt("policy/selection", 1);
  Res* f = node("f", 2, 0x8);  // floating, hard down
  f->setVarInt("resource/disallowed", 3);
  f->setVarInt("correlation/resource/controllable", 1);
  f->setVarInt("correlation/isInSync", 1);
  f->setVarInt("correlation/has/no/members", 2);
  f->setVarInt("%fd:noControlAndUnbindable", 2);
  f->setVarInt("correlation/has/no/dependencies", 2);
  f->setVarInt("flag/ordering", 3);
  f->setVarInt("usage/limit", 4);
  f->setVarInt("usage/count", 2);
  f->setVarInt("flag/color", 6);
  f->setVarInt("correlation/resource/mandatory", 1);
  Res* m = node("m", 1, 0x200);  // the origin of a move
  m->setVarInt("request/desiredMove", static_cast<int32_t>(0x80000001u));
  Res* n = node("n", 64);  // a cluster: no nature bits
  for (Res* r : {x, y, d, e, c, g, q, f, m, n}) structure().addForBinding(r);
  capture();
  evaluate();

  ASSERT_EQ(10u, got.records.size());
  EXPECT_TRUE(traced("Added #10 resources to bind set"));
  const std::vector<std::string> order = {"x", "y", "d", "e", "c", "g", "q", "f", "m", "n"};
  EXPECT_EQ(order, got.names) << "list order";

  EXPECT_EQ(0x4000u, of("x").observed_status);
  EXPECT_EQ(0x4u, of("x").binding_status);
  EXPECT_EQ(-5, of("x").priority) << "StandBy loses 10";
  EXPECT_EQ(0x10000002u, of("y").binding_status);
  EXPECT_EQ(0x4u, of("y").observed_status);
  EXPECT_EQ(1u, of("d").desired_status);
  EXPECT_EQ(1, of("d").required_online);
  EXPECT_EQ(1, of("d").inForceDown) << "reads the desired status as it stands";
  EXPECT_EQ(0, of("d").excluded);
  EXPECT_TRUE(traced(" Dropped excluded flag for resource d"));
  EXPECT_EQ(1, of("e").excluded);
  EXPECT_FALSE(traced(" Dropped excluded flag for resource e"));
  EXPECT_EQ(0, of("c").excluded);
  EXPECT_EQ(NAT_GROUP | NAT_ANTI_COLLOCATED_MEMBERS, of("g").nature & ~NAT_TOP_GROUP) << "discovery marks top groups";
  EXPECT_EQ(NAT_CONCURRENT | NAT_UNGROUPED, of("q").nature);
  EXPECT_TRUE(traced(" Concurrent q"));
  EXPECT_EQ(0x81u, of("q").selPol);
  const resource_structure& rf = of("f");
  EXPECT_EQ(NAT_FLOATING | NAT_UNGROUPED | NAT_DISALLOWED | NAT_UNCONTROLLABLE | NAT_NOT_IN_SYNC, rf.nature);
  EXPECT_EQ(0x80u, rf.selPol);
  EXPECT_EQ(-10, rf.priority) << "HardDown loses 10";
  EXPECT_EQ(1, rf.hasNoMember);
  EXPECT_EQ(1, rf.noControlAndUnbindable);
  EXPECT_EQ(1, rf.isIndependent);
  EXPECT_EQ(3u, rf.ordering);
  EXPECT_EQ(4u, rf.usage_limit);
  EXPECT_EQ(0u, rf.usage_count) << "the count written last cycle is charged again, not carried";
  EXPECT_EQ(0u, rf.usage_test);
  EXPECT_EQ(6u, rf.color);
  EXPECT_EQ(1, rf.mandatory);
  EXPECT_EQ(0, rf.inForceDown);
  EXPECT_EQ(1, of("m").move_origin);
  EXPECT_EQ(0, of("x").move_origin);
  EXPECT_EQ(0u, of("n").nature);
  for (const resource_structure& r : got.records) {
    EXPECT_EQ(0u, r.instances);
    EXPECT_EQ(0, r.actualized);
    EXPECT_EQ(0u, r.wasBound);
    EXPECT_EQ(nullptr, r.option);
  }

  // No solution during a move: only the moving resource changes.
  EXPECT_EQ(0x10u, num(m, "status/binding"));
  EXPECT_EQ("Sacrificed", txt(m, "status/binding"));
  EXPECT_EQ(0x10000000u, num(x, "status/binding"));
  EXPECT_EQ(0u, num(e, "status/binding"));
}

TEST_F(CycleTest, TheSetGrowsAlongBinderRelationshipsAndBecomesRecords) {
  Res* a = node("a", 1, 0x200);  // online fixed, queued
  Res* b = node("b", 1);         // the other member of the equivalency
  Res* eq = node("eq", 16);
  Res* n1 = node("n1", 32);
  Res* runner = node("runner", 1);  // runs on a: stays out
  Res* dep = node("dep", 1);        // depends on a: comes in
  Res* fl = node("fl", 2);          // floating, depends on fixed a
  Res* used = node("used", 1);      // not a binder relationship
  Res* g1 = node("g1", 8);
  Res* g2 = node("g2", 8);
  Res* lone = node("lone", 1);
  ASSERT_EQ(1, eq->addRelationship("Selects/1", h("a"), a));
  ASSERT_EQ(1, eq->addRelationship("Selects/2", h("b"), b));
  ASSERT_EQ(1, a->addRelationship("RunsOn", h("n1"), n1));
  ASSERT_EQ(1, runner->addRelationship("RunsOn", h("a"), a));
  ASSERT_EQ(1, dep->addRelationship("DependsOn/IfOnline", h("a"), a));
  ASSERT_EQ(1, fl->addRelationship("DependsOn", h("a"), a));
  ASSERT_EQ(1, a->addRelationship("Uses", h("used"), used));
  ASSERT_EQ(1, g1->addRelationship("HasMember", h("g2"), g2));
  ASSERT_EQ(1, g2->addRelationship("HasMember", h("lone"), lone));
  structure().addForBinding(a);
  structure().addForBinding(g1);
  capture();
  evaluate();

  ASSERT_GE(got.names.size(), 2u);
  EXPECT_EQ("a", got.names[0]);
  EXPECT_EQ("g1", got.names[1]);
  EXPECT_EQ("eq", got.names[2]) << "the fixed walk comes first";
  const std::set<std::string> members(got.names.begin(), got.names.end());
  EXPECT_EQ((std::set<std::string>{"a", "g1", "eq", "n1", "dep", "fl", "b", "g2", "lone"}), members);
  EXPECT_EQ(members.size(), got.names.size()) << "no duplicates";
  EXPECT_TRUE(traced("Added #9 resources to bind set"));

  const std::set<std::string> expected = {
      "eq 13/0/1 a",  "eq 13/0/2 b",   "a 1/0/-1 n1",      "dep 5/1/-1 a",  // fixed on fixed: the bind/ form
      "fl 2/0/-1 a",                                                         // floating on fixed stays plain
      "g1 4/0/-1 g2",                                                        // group on group stays plain
      "g2 7/0/-1 lone",
  };
  EXPECT_EQ(expected, got.relationships);
  // Targets of member and select relationships lose the not-a-member bit.
  EXPECT_EQ(NAT_FIXED, of("a").nature);
  EXPECT_EQ(NAT_FIXED, of("b").nature);
  EXPECT_EQ(NAT_FIXED, of("lone").nature);
  EXPECT_EQ(NAT_EQUIVALENCY | NAT_UNGROUPED, of("eq").nature);
  EXPECT_EQ(NAT_FLOATING | NAT_UNGROUPED, of("fl").nature);
}

TEST_F(CycleTest, PoliciesBecomeRecords) {
  Res* app1 = node("app1", 1);
  Res* app2 = node("app2", 1);
  Res* app3 = node("app3", 1);
  Res* site = node("site", 1);
  Res* mg = node("mg", 2);  // a move group and its members
  Res* m1 = node("m1", 1);
  Res* m2 = node("m2", 1);
  Res* sg = node("sg", 4);  // a server group
  Res* s1 = node("s1", 1);
  Res* vg = node("vg", 8);  // a collocated resource group
  vg->setVarInt("group/constraint", 1);
  ASSERT_EQ(1, app1->addRelationship("Collocated/IfOnline", h("app2"), app2));
  ASSERT_EQ(1, app1->addRelationship("AntiCollocated", h("app3"), app3));
  ASSERT_EQ(1, app2->addRelationship("AntiCollocatedSite/NoLocal", h("site"), site));
  ASSERT_EQ(1, app3->addRelationship("Affinity", h("site"), site));
  for (Res* m : {m1, m2}) ASSERT_EQ(1, mg->addRelationship("HasMember", m->getId().getHandle(), m));
  ASSERT_EQ(1, mg->addRelationship("Selects/1", h("m1"), m1));
  ASSERT_EQ(1, mg->addRelationship("Selects/2", h("m2"), m2));
  ASSERT_EQ(1, sg->addRelationship("HasMember", h("s1"), s1));
  ASSERT_EQ(1, vg->addRelationship("HasMember", h("app1"), app1));
  ASSERT_EQ(1, app1->addRelationship("StartsAfter/IfOnline", h("m1"), m1));
  structure().addForBinding(app1);
  structure().addForBinding(mg);
  structure().addForBinding(sg);
  capture();
  evaluate();

  const std::set<std::string> expected = {
      "app1 8/1/-1 app2",  "app1 10/0/-1 app3", "app2 21/8/-1 site", "app3 9/0/-1 site",
      "app1 6/1/-1 m1",                                                  // fixed on fixed: bind/StartsAfter
      "mg 4/0/-1 m1",      "mg 4/0/-1 m2",      "mg 13/0/1 m1",      "mg 13/0/2 m2",
      "sg 4/0/-1 s1",                                                    // concurrent on fixed stays plain
      "vg 7/0/-1 app1",                                                  // group on fixed: bind/HasMember
  };
  EXPECT_EQ(expected, got.relationships);
  EXPECT_EQ(10u, got.records.size());
  EXPECT_EQ(0x80u, of("mg").selPol);
  EXPECT_EQ(0x80u, of("sg").selPol);
  EXPECT_EQ(NAT_FIXED, of("m1").nature);
  EXPECT_EQ(NAT_FIXED, of("app1").nature) << "a member of vg";
  EXPECT_EQ(NAT_FIXED | NAT_UNGROUPED, of("app2").nature);
  EXPECT_EQ(NAT_GROUP | NAT_COLLOCATED_MEMBERS, of("vg").nature & ~NAT_TOP_GROUP);
}

TEST_F(CycleTest, ControllableSelectorsAndOfflineResourcesPullNothingBack) {
  Res* a = node("a", 1);  // offline: its selector is not pulled by the fixed walk
  Res* eq = node("eq", 16);
  Res* ctl = node("ctl", 16);  // selects a, controllable: stays out
  ctl->setVarInt("correlation/resource/controllable", 1);
  eq->setVarInt("correlation/resource/controllable", 0);
  ASSERT_EQ(1, eq->addRelationship("Selects", h("a"), a));
  ASSERT_EQ(1, ctl->addRelationship("Selects", h("a"), a));
  structure().addForBinding(a);
  capture();
  evaluate();
  EXPECT_EQ((std::vector<std::string>{"a", "eq"}), got.names);

  // Online, the fixed walk takes every selector.
  a->setVarInt("status/observed", 0x400);
  structure().addForBinding(a);
  got = Captured();
  capture();
  evaluate();
  EXPECT_EQ(3u, got.names.size());
}

TEST_F(CycleTest, AMoveExcludesTheMemberOnAnExcludedNode) {
  Res* n1 = node("n1", 32);
  Res* n2 = node("n2", 32);
  Res* m1 = node("m1", 1);
  Res* m2 = node("m2", 1);
  Res* eq = node("eq", 16);  // offline
  Res* grp = node("grp", 8);
  ASSERT_EQ(1, grp->addRelationship("HasMember", h("eq"), eq));
  grp->setVar("resource/exclude/list", 0, "n1");
  ASSERT_EQ(1, m1->addRelationship("RunsOn", h("n1"), n1));
  ASSERT_EQ(1, m2->addRelationship("RunsOn", h("n2"), n2));
  ASSERT_EQ(1, eq->addRelationship("Selects", h("m1"), m1));
  ASSERT_EQ(1, eq->addRelationship("Selects", h("m2"), m2));
  ASSERT_EQ(1, eq->hasVorlaGroupExcludedNode("n1")) << "the model's exclude test";
  // A member that runs on the node itself is excluded; a resource in no
  // group is not.
  Res* fx = node("fx", 1);
  Res* lone = node("lone", 1);
  ASSERT_EQ(1, grp->addRelationship("HasMember", h("fx"), fx));
  ASSERT_EQ(1, fx->addRelationship("RunsOn", h("n1"), n1));
  ASSERT_EQ(1, lone->addRelationship("RunsOn", h("n1"), n1));
  structure().addForBinding(eq);
  structure().addForBinding(lone);
  capture();
  evaluate();

  EXPECT_TRUE(traced("Move: Exclude m1"));
  EXPECT_FALSE(traced("Move: Exclude m2"));
  EXPECT_TRUE(traced("Move: Exclude fx"));
  EXPECT_FALSE(traced("Move: Exclude lone"));
  // Marked in the walk, so it enters this very cycle observed StandBy and
  // Unwanted, and is still part of the set.
  EXPECT_EQ(0x4000u, of("m1").observed_status);
  EXPECT_EQ(0x4u, of("m1").binding_status);
  EXPECT_EQ(0u, of("m2").binding_status);
}

TEST_F(CycleTest, NoProblemLeavesNoLastResult) {
  // A node alone is culled: discovery builds nothing, the solver is not run.
  Res* n1 = node("n1", 32, 0x200);
  n1->setVarInt("status/binding", 0x202);
  bool fRan = false;
  solver() = [&](binding_problem_structure*) {
    fRan = true;
    return 1;
  };
  structure().addForBinding(n1);
  evaluate();
  EXPECT_FALSE(fRan);
  EXPECT_EQ(nullptr, structure().getLastBinderResults());
  EXPECT_EQ(0x20u, num(n1, "status/binding")) << "the fallback status; no was-bound decision";
  EXPECT_EQ(1u, num(n1, "flag/bind/participation"));
}

TEST_F(CycleTest, TraceLevelZeroRecordsNoBindHistory) {
  structure().setTraceLevel(0);
  Res* a = node("a", 1, 0x200);
  structure().addForBinding(a);
  capture();
  evaluate();
  EXPECT_EQ(0, got.traceLevel);
  EXPECT_FALSE(traced("Added #1 resources to bind set"));
  structure().setTraceLevel(31);
  structure().addForBinding(a);
  evaluate();
  EXPECT_TRUE(traced("Added #1 resources to bind set"));
}

TEST_F(CycleTest, TheLastProblemStaysUntilTheNextCycle) {
  Res* a = node("a", 1, 0x200);
  structure().addForBinding(a);
  binding_problem_structure* seen = nullptr;
  solver() = [&](binding_problem_structure* bp) {
    seen = bp;
    return 1;
  };
  evaluate();
  ASSERT_NE(nullptr, seen);
  EXPECT_EQ(seen, structure().getLastBinderResults());
  EXPECT_EQ(1, structure().getLastBinderResults()->num_res);
  EXPECT_EQ(1u, num(a, "order/bind/phase"));
  // Released and replaced by the next cycle.
  structure().addForBinding(a);
  evaluate();
  EXPECT_NE(nullptr, structure().getLastBinderResults());
  EXPECT_EQ(1, structure().getLastBinderResults()->num_res);
}

TEST_F(CycleTest, ASolvedCycleBindsThroughTheModelAndAnUnboundOneReleases) {
  Res* a = node("a", 1, 0x200);
  Res* b = node("b", 1);
  Res* eq = node("eq", 16);
  Res* app = node("app", 1);
  ASSERT_EQ(1, eq->addRelationship("Selects/1", h("a"), a));
  ASSERT_EQ(1, eq->addRelationship("Selects/2", h("b"), b));
  ASSERT_EQ(1, app->addRelationship("DependsOn/IfOnline", h("eq"), eq));
  a->setVarInt("usage/limit", 2);
  // The stand-in binds app to a, the way the binder actualizes a choice.
  uint32_t uAppStatus = BST_BOUND;
  solver() = [&](binding_problem_structure* bp) {
    uint32_t n = 0;
    resource_structure* arr = binder_cycle_records(&n);
    resource_structure* rApp = locateBindResource(static_cast<const char*>(app->getId().getText()), n, arr);
    resource_structure* rA = locateBindResource(static_cast<const char*>(a->getId().getText()), n, arr);
    EXPECT_TRUE(rApp != nullptr && rA != nullptr);
    if (rApp == nullptr || rA == nullptr) return 0;
    for (uint32_t i = 0; i < n; ++i) arr[i].binding_status = BST_BOUND;
    rApp->binding_status = uAppStatus;
    if (uAppStatus == BST_BOUND) {
      auto* act = static_cast<relationship_structure*>(perm_mem(sizeof(relationship_structure)));
      memset(act, 0, sizeof *act);
      act->dependent = rApp;
      act->supporting = rA;
      act->reltype = REL_DEPENDSON;
      act->relcond = RELCOND_IFONLINE;
      act->next_act = bp->act_rels;
      bp->act_rels = act;
      rA->usage_test += 1;
    }
    return 1;
  };
  structure().addForBinding(app);
  evaluate();

  EXPECT_TRUE(hasRel(app, "DependsOn/Chosen/IfOnline", a));
  EXPECT_TRUE(traced("-- Actualize rel: app -> DependsOn/Chosen/IfOnline -> a"));
  for (Res* r : {app, a}) {
    EXPECT_EQ(1u, num(r, "flag/chosen"));
    EXPECT_EQ(1u, num(r, "flag/primary")) << "written after the cycle read and removed it";
  }
  EXPECT_EQ(1u, num(a, "correlation/isViable"));
  for (Res* r : {app, a, b, eq}) {
    EXPECT_EQ(2u, num(r, "status/binding"));
    EXPECT_EQ("Bound", txt(r, "status/binding"));
    EXPECT_EQ(1u, num(r, "order/bind/phase"));
  }
  EXPECT_EQ(1u, num(a, "usage/count"));
  EXPECT_EQ(4u, structure().getBindLoopProtectionData().size());

  // The next cycle unbinds app: its dynamic relationship goes first.
  uAppStatus = BST_UNBOUND;
  structure().addForBinding(app);
  evaluate();
  EXPECT_FALSE(hasRel(app, "DependsOn/Chosen/IfOnline", a));
  EXPECT_EQ(1u, num(app, "status/binding"));
  EXPECT_EQ(nullptr, a->locateVariable(h("usage/count"))) << "no holder is charged to a any more";
  EXPECT_TRUE(hasRel(app, "DependsOn/IfOnline", eq)) << "configured relationships stay";
}

// A floating resource that the last cycle gave up while it ran is not given
// up by a cycle that places it; the marks a cycle writes itself stay.
TEST_F(CycleTest, ALastCyclesSacrificalMarkGoesWhenTheCyclePlacesTheResource) {
  Res* placed = node("placed", 2);  // placed again: Unbound
  Res* member = node("member", 2);  // given up again with its group
  Res* inst = node("inst", 1, 0x200);  // a fixed resource's mark is the solve's
  for (Res* r : {placed, member, inst}) {
    r->setVarInt("status/binding", 0x20);
    structure().addForBinding(r);
  }
  solver() = [&](binding_problem_structure*) {
    uint32_t n = 0;
    resource_structure* arr = binder_cycle_records(&n);
    for (uint32_t i = 0; i < n; ++i) {
      const std::string name = arr[i].name;
      if (name == "inst") {
        EXPECT_EQ(BST_SACRIFICAL, arr[i].binding_status);
      }
      if (name == "placed" || name == "member") {
        EXPECT_EQ(BST_SACRIFICAL_BEFORE, arr[i].binding_status);
        EXPECT_NE(0u, arr[i].binding_status & BST_SACRIFICAL) << "still reads as Sacrifical";
      }
      if (name == "member") arr[i].binding_status = BST_SACRIFICAL;
    }
    return 1;
  };
  evaluate();
  EXPECT_EQ(1u, num(placed, "status/binding"));
  EXPECT_EQ("Unbound", txt(placed, "status/binding"));
  EXPECT_EQ(0x20u, num(member, "status/binding"));
  EXPECT_EQ(0x20u, num(inst, "status/binding"));
}

TEST_F(CycleTest, APartlySolvedCycleAppliesItsSolvedSubgroups) {
  // The binder solved one binding subgroup and gave the other up: the
  // solved resource is applied, the given-up one gets the fallback status.
  Res* a = node("a", 1, 0x200);
  Res* b = node("b", 1, 0x200);
  solver() = [&](binding_problem_structure* bp) {
    uint32_t n = 0;
    resource_structure* arr = binder_cycle_records(&n);
    resource_structure* rA = locateBindResource(static_cast<const char*>(a->getId().getText()), n, arr);
    resource_structure* rB = locateBindResource(static_cast<const char*>(b->getId().getText()), n, arr);
    EXPECT_TRUE(rA != nullptr && rB != nullptr);
    if (rA == nullptr || rB == nullptr) return 0;
    rA->binding_status = BST_BOUND;
    rB->binding_status = BST_UNBINDABLE;
    rB->gave_up = BIND_GAVE_UP_PROBLEM;
    bp->num_solved = 1;
    return 0;
  };
  structure().addForBinding(a);
  structure().addForBinding(b);
  evaluate();
  EXPECT_EQ(2u, num(a, "status/binding"));
  EXPECT_EQ(1u, num(a, "order/bind/phase"));
  EXPECT_EQ(0x20u, num(b, "status/binding"));
  EXPECT_EQ(0u, num(b, "order/bind/phase"));
  EXPECT_NE(nullptr, structure().getLastBinderResults());

  // Nothing solved: every record takes the fallback, as before.
  solver() = [](binding_problem_structure*) { return QEL_BOOL{0}; };
  structure().addForBinding(a);
  evaluate();
  EXPECT_EQ(0x20u, num(a, "status/binding"));
}

TEST_F(CycleTest, TheBinderKeepsASubgroupRunningBesideOneWithoutSolution) {
  // With the binder itself: a and b must share a node but are fixed on two;
  // c runs on n1 and is bound to nothing of theirs. c stays bound, a and b
  // get the fallback status.
  binder_set_resolver(nullptr);
  Res* n1 = node("n1", 0x20, 0x200);
  Res* n2 = node("n2", 0x20, 0x200);
  Res* a = node("a", 1);
  Res* b = node("b", 1);
  Res* c = node("c", 1, 0x200);
  Res* d = node("d", 1);
  ASSERT_EQ(1, a->addRelationship("RunsOn", h("n1"), n1));
  ASSERT_EQ(1, b->addRelationship("RunsOn", h("n2"), n2));
  ASSERT_EQ(1, c->addRelationship("RunsOn", h("n1"), n1));
  ASSERT_EQ(1, d->addRelationship("RunsOn", h("n1"), n1));
  ASSERT_EQ(1, a->addRelationship("Collocated", h("b"), b));
  ASSERT_EQ(1, d->addRelationship("Collocated", h("c"), c));
  for (Res* r : {a, b, c, d}) structure().addForBinding(r);
  evaluate();
  EXPECT_EQ(2u, num(c, "status/binding"));
  EXPECT_EQ(2u, num(d, "status/binding"));
  EXPECT_EQ(1u, num(c, "order/bind/phase"));
  EXPECT_EQ(0x10u, num(a, "status/binding"));
  EXPECT_EQ(0x10u, num(b, "status/binding"));
  EXPECT_EQ(0u, num(a, "order/bind/phase"));
  binding_problem_structure* bp = structure().getLastBinderResults();
  ASSERT_NE(nullptr, bp);
  EXPECT_EQ(1, bp->num_solved);
  ASSERT_NE(nullptr, bp->failures);
  EXPECT_EQ(2, bp->failures->num_res);
}

TEST_F(CycleTest, AUsageCountIsTheNumberOfBoundDependentsCycleAfterCycle) {
  // With the binder itself: d1 and d2 depend on s, whose one instance s@n1
  // takes two users. The count a state saved earlier carries (5) is not
  // added; each cycle writes the dependents bound, and one that loses its
  // binding is taken out.
  binder_set_resolver(nullptr);
  Res* n1 = node("n1", 0x20, 0x200);
  Res* n2 = node("n2", 0x20, 0x200);
  Res* si = node("s@n1", 1, 0x4);
  ASSERT_EQ(1, si->addRelationship("RunsOn", h("n1"), n1));
  si->setVarInt("usage/limit", 2);
  si->setVarInt("usage/count", 5);
  Res* s = node("s", 2);
  s->setVarInt("status/desired", 1);
  s->setVarInt("policy/selection", 1);
  ASSERT_EQ(1, s->addRelationship("Selects/1", h("s@n1"), si));
  std::vector<Res*> deps, insts;
  for (const char* name : {"d1", "d2"}) {
    Res* di = node((std::string(name) + "@n2").c_str(), 1, 0x4);
    ASSERT_EQ(1, di->addRelationship("RunsOn", h("n2"), n2));
    Res* d = node(name, 2);
    d->setVarInt("status/desired", 1);
    d->setVarInt("policy/selection", 1);
    ASSERT_EQ(1, d->addRelationship("Selects/1", di->getId().getHandle(), di));
    ASSERT_EQ(1, d->addRelationship("DependsOn", h("s"), s));
    deps.push_back(d);
    insts.push_back(di);
  }
  for (int cycle = 0; cycle < 3; ++cycle) {
    structure().addForBinding(si);
    evaluate();
    for (Res* di : insts) EXPECT_EQ(2u, num(di, "status/binding") & 0xFF) << "cycle " << cycle;
    EXPECT_EQ(2u, num(si, "usage/count")) << "cycle " << cycle;
  }
  insts[1]->setVarInt("status/observed", 0x8);  // d2 can run nowhere
  structure().addForBinding(si);
  evaluate();
  EXPECT_EQ(2u, num(insts[0], "status/binding") & 0xFF);
  EXPECT_NE(2u, num(insts[1], "status/binding") & 0xFF);
  EXPECT_EQ(1u, num(si, "usage/count")) << "d2 is no longer bound";
  structure().addForBinding(si);
  evaluate();
  EXPECT_EQ(1u, num(si, "usage/count"));
}

TEST_F(CycleTest, ASolveThatDropsABindingItHeldIsSolvedAgainWithoutIt) {
  // fK selects fK@n1, bound there by the last cycle. The stand-in holds
  // that binding where fK@n1 does not run and leaves it as the case says.
  struct Case {
    uint32_t observed;    // fK@n1's
    uint32_t afterSolve;  // fK@n1's binding status the first solve leaves
    int solves;
  };
  const Case cases[] = {
      {0x4, 0x10, 2},    // held and dropped: solved again
      {0x4, 0x2, 1},     // held and kept
      {0x200, 0x10, 1},  // runs there: nothing held
  };
  Res* n1 = node("n1", 0x20, 0x200);
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(k++), inst = name + "@n1";
    Res* fi = node(inst.c_str(), 1, c.observed);
    ASSERT_EQ(1, fi->addRelationship("RunsOn", h("n1"), n1));
    fi->setVarInt("status/binding", 2);
    Res* f = node(name.c_str(), 2);
    f->setVarInt("status/desired", 1);
    ASSERT_EQ(1, f->addRelationship("Selects/1", fi->getId().getHandle(), fi));
    structure().addForBinding(f);
    int solves = 0;
    std::vector<uint32_t> seen;
    std::vector<std::string> logs;
    solver() = [&](binding_problem_structure*) -> QEL_BOOL {
      ++solves;
      uint32_t n = 0;
      resource_structure* arr = binder_cycle_records(&n);
      const char* log = QelBinderMemory::current->bindLog().c_str();
      logs.emplace_back(log != nullptr ? log : "");
      QelBinderMemory::current->appendLog("solve\n");
      for (uint32_t i = 0; i < n; ++i) {
        if (arr[i].name == inst) {
          seen.push_back(arr[i].binding_status);
          arr[i].binding_status = c.afterSolve;
        }
        if (arr[i].name == name) arr[i].heldBinding = (c.observed & 0x200) == 0;
      }
      return 1;
    };
    evaluate();
    EXPECT_EQ(c.solves, solves) << name;
    ASSERT_EQ(static_cast<size_t>(c.solves), seen.size()) << name;
    EXPECT_EQ(2u, seen[0]);
    if (c.solves == 2) {
      EXPECT_EQ(0x10u, seen[1]) << "the binding goes as the first solve left it";
      EXPECT_EQ(logs[0], logs[1]) << "the binder log keeps the last solve's lines alone";
    }
    EXPECT_NE(nullptr, structure().getLastBinderResults());
  }
}

TEST_F(CycleTest, ACycleLeftByAnExceptionStillKeepsItsProblem) {
  Res* a = node("a", 1, 0x200);
  structure().addForBinding(a);
  binding_problem_structure* seen = nullptr;
  solver() = [&](binding_problem_structure* bp) -> QEL_BOOL {
    seen = bp;
    throw std::runtime_error("solver");
  };
  EXPECT_THROW(evaluate(), std::runtime_error);
  ASSERT_NE(nullptr, seen);
  EXPECT_EQ(seen, structure().getLastBinderResults());
  EXPECT_FALSE(structure().areBindingsPending());
  // The next cycle releases it as usual.
  solver() = nullptr;
  structure().addForBinding(a);
  evaluate();
  EXPECT_EQ(0x20u, num(a, "status/binding"));
}

// Queues another resource when told that its resource takes part.
class QueueingWatcher : public modeltest::Watcher {
 public:
  QueueingWatcher(QelResource* pResource, QelResource* pOther)
      : Watcher(pResource, "flag/bind/participation"), pOther(pOther) {}
  void variableChanged(QelVariable::ChangeDescriptor* d) override {
    Watcher::variableChanged(d);
    QelStructure::current->addForBinding(pOther);
  }
  QelResource* pOther;
};

TEST_F(CycleTest, AResourceQueuedWhileRecordsAreFilledWaitsForTheNextCycle) {
  Res* a = node("a", 1);
  Res* late = node("late", 1);
  QueueingWatcher watcher(a, late);
  std::vector<uint32_t> sizes;
  solver() = [&](binding_problem_structure*) {
    uint32_t n = 0;
    binder_cycle_records(&n);
    sizes.push_back(n);
    return 1;
  };
  structure().addForBinding(a);
  evaluate();
  EXPECT_EQ((std::vector<uint32_t>{1, 1}), sizes);
  EXPECT_EQ(1u, num(late, "order/bind/phase"));
  EXPECT_FALSE(structure().areBindingsPending());
}

TEST_F(CycleTest, BindHistoryGoesThroughTheStructure) {
  // The category and level of the history trace line with the bind text.
  auto find = [](const std::string& text, unsigned* category, unsigned* level) {
    const std::string line = std::to_string(0x5D2) + "|" + text + "|(none)";
    for (unsigned i = 0; i < qel_host_history_trace_count(); ++i) {
      const char* sz = qel_host_history_trace_line(i, category, level);
      if (sz != nullptr && line == sz) return true;
    }
    return false;
  };
  Res* a = node("a", 1, 0x200);
  structure().addForBinding(a);
  evaluate();
  unsigned category = 0, level = 0;
  EXPECT_TRUE(find("Added #1 resources to bind set", &category, &level)) << "traced as the text alone";
  EXPECT_EQ(1u, category);
  EXPECT_EQ(2u, level);
  EXPECT_NE(nullptr, structure().locateResourceHistory(nullptr)) << "a history of no resource";
  qel_host_trace_clear();
  recordAuditBindHistory(IString("audit line"));
  EXPECT_TRUE(find("audit line", &category, &level));
  EXPECT_EQ(4u, category);
}

TEST_F(CycleTest, TheStructuresBinderMemory) {
  QelBinderMemory* m = structure().getBinderMemory();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(m, QelBinderMemory::current);
  EXPECT_EQ(31u, structure().traceLevel());
  EXPECT_EQ(nullptr, m->perm_mem(-1)) << "a negative size is refused";
  EXPECT_EQ(0, m->blocksTaken());
  // The ceiling is the structure's binder setting; 0 brings the default back.
  EXPECT_EQ(QelBinderMemory::defaultMemoryCeiling(), structure().binderMemoryCeiling());
  structure().setBinderMemoryCeiling(uint64_t{1} << 33);
  EXPECT_EQ(uint64_t{1} << 33, m->memoryCeiling());
  structure().setBinderMemoryCeiling(0);
  EXPECT_EQ(QelBinderMemory::defaultMemoryCeiling(), m->memoryCeiling());
}

TEST_F(CycleTest, ArraysLargerThanABlockAreHeapRequestsUntilTheNextCycle) {
  const int n = static_cast<int>(QelBinderMemory::kBlockSize / sizeof(resource_structure)) + 1;
  std::vector<Res*> all;
  for (int i = 0; i < n; ++i) {
    Res* r = node(("r" + std::to_string(i)).c_str(), 1);
    structure().addForBinding(r);
    all.push_back(r);
  }
  uint32_t seen = 0;
  solver() = [&](binding_problem_structure*) {
    binder_cycle_records(&seen);
    return 1;
  };
  evaluate();
  EXPECT_EQ(static_cast<uint32_t>(n), seen);
  EXPECT_LT(0u, structure().getBinderMemory()->extraBlocks());
  EXPECT_EQ(1u, num(all.back(), "order/bind/phase"));
  structure().addForBinding(all[0]);
  evaluate();
  EXPECT_EQ(1u, seen);
  EXPECT_EQ(0u, structure().getBinderMemory()->extraBlocks());
}

}  // namespace
