// Relaxation on small problems worked out by hand: the group passes at the
// limits of their priorities, and the techniques that give resources up.
#include <stdint.h>

#include <set>

#include "solve_fixture.h"

namespace {

// The first step of 20 from p that reaches at least target.
int32_t stepTo(int32_t p, int64_t target) {
  int64_t v = p;
  const int64_t steps = target - v <= 20 ? 1 : (target - v + 19) / 20;
  return static_cast<int32_t>(v + 20 * steps);
}

std::string hexOf(int32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%x", static_cast<uint32_t>(v));
  return b;
}

class GroupPasses : public SolveTest {
 protected:
  GroupPasses() { n1 = node("n1"); }
  // A group that yields nothing: its member is mandatory and needed by a
  // live dependent, and a live resource depends on the group.
  resource_structure* stuck(const char* name, int32_t priority, bool mandatory = true) {
    resource_structure* g = add(name, NAT_GROUP);
    g->priority = priority;
    g->mandatory = mandatory;
    resource_structure* m = fixed((std::string(name) + "-m").c_str(), n1);
    m->mandatory = 1;
    rel(g, REL_BIND_HASMEMBER, m);
    resource_structure* user = fixed((std::string(name) + "-user").c_str(), n1);
    rel(user, REL_DEPENDSON, m);
    rel(user, REL_DEPENDSON, g);
    return g;
  }
  // A group whose non-mandatory member cannot start: the first case gives
  // the member up.
  resource_structure* yielding(const char* name, int32_t priority) {
    resource_structure* g = add(name, NAT_GROUP);
    g->priority = priority;
    g->mandatory = 1;
    resource_structure* m = fixed((std::string(name) + "-m").c_str(), n1, kFailed);
    rel(g, REL_BIND_HASMEMBER, m);
    return g;
  }
  binding_problem_structure* prepared() {
    binding_problem_structure* bp = discover(0xFF);
    EXPECT_NE(bp, nullptr);
    EXPECT_TRUE(build_options(bp));
    EXPECT_TRUE(setup_contributions(bp));
    lines.clear();
    return bp;
  }
  std::vector<std::string> startingWith(const std::string& head) const {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(head, 0) == 0) out.push_back(l);
    return out;
  }
  resource_structure* n1;
};

TEST_F(GroupPasses, NonMandatoryPassJumpsToTheNextGroupAtTheLowestPriority) {
  // A stuck group at the lowest priority goes straight past the next group;
  // that group gives its member up. Groups at 300 and above are never taken.
  resource_structure* a = stuck("A", INT32_MIN);
  resource_structure* b = yielding("B", 0);
  resource_structure* top = yielding("TOP", INT32_MAX);
  resource_structure* edge = yielding("EDGE", 300);
  binding_problem_structure* bp = prepared();
  EXPECT_EQ(discard_groups_nonmand(bp, 0, 0), 1);
  EXPECT_TRUE(b->rels_out->supporting->nature & NAT_DISCARDED);
  EXPECT_FALSE(top->rels_out->supporting->nature & NAT_DISCARDED);
  EXPECT_FALSE(edge->rels_out->supporting->nature & NAT_DISCARDED);
  // A has no non-mandatory member, B has one: A keeps the tie at 0 and
  // has to pass it.
  const std::vector<std::string> raised = startingWith(" discard_groups_nonmand(): Increase temp priority of group ");
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], " discard_groups_nonmand(): Increase temp priority of group A nature: " + hexOf(a->nature) +
                           " mandatory: 1 priority: " + hexOf(stepTo(INT32_MIN, 1)));
  EXPECT_EQ(stepTo(INT32_MIN, 1), 12);
  EXPECT_EQ(startingWith(" discard_groups_nonmand: Consider B").size(), 1u);
  free_bp(bp);
}

TEST_F(GroupPasses, StuckGroupsAtTheLimitsLeaveTheRangeInOneJumpEach) {
  // Priorities at and near the 32-bit limits, and two stuck groups sharing
  // the lowest one: every case ends after a bounded number of jumps.
  struct Case {
    std::vector<int32_t> priorities;
    size_t raisesPerCase;
  };
  const Case cases[] = {
      {{INT32_MIN}, 1},
      {{INT32_MIN + 19}, 1},
      {{-10000000}, 1},
      {{299}, 1},
      {{INT32_MIN, INT32_MIN}, 3},  // the first passes the second, which leaves; then the first leaves
      {{INT32_MIN, INT32_MAX}, 1},
  };
  for (const Case& c : cases) {
    arr.clear();
    lines.clear();
    n1 = node("n1");
    std::vector<resource_structure*> groups;
    int i = 0;
    for (int32_t p : c.priorities) groups.push_back(stuck(("G" + std::to_string(i++)).c_str(), p));
    binding_problem_structure* bp = prepared();
    EXPECT_EQ(discard_groups_nonmand(bp, 0, 0), 0);
    const std::vector<std::string> raised = startingWith(" discard_groups_nonmand(): Increase temp priority of group ");
    EXPECT_EQ(raised.size(), 3 * c.raisesPerCase) << c.priorities[0];
    // The last raise of each group lands on the first step at 300 or above.
    for (group_data_structure* g = bp->groups; g != nullptr; g = g->next)
      if (g->priority < 300) {
        EXPECT_EQ(g->temp_priority, stepTo(g->priority, 300)) << g->priority;
      }
    EXPECT_EQ(discard_groups(bp, 0), 0);
    free_bp(bp);
  }
}

TEST_F(GroupPasses, GroupsPassJumpsOverItsRepeatsToTheNextGroup) {
  // discard_groups: the stuck group at the lowest priority would repeat its
  // pass 107 million times; one pass and one jump take it to B's priority,
  // where B gives its member up.
  resource_structure* a = stuck("A", INT32_MIN, false);
  resource_structure* b = yielding("B", 100);
  binding_problem_structure* bp = prepared();
  EXPECT_EQ(discard_groups(bp, 0), 1);
  EXPECT_TRUE(b->rels_out->supporting->nature & NAT_DISCARDED);
  EXPECT_FALSE(a->nature & NAT_DISCARDED);
  EXPECT_EQ(startingWith("discard_groups(): discard non-mandatory and mandatory resources... - Retry: ").size(), 2u);
  const std::vector<std::string> raised = startingWith(" discard_groups(): Increase temp priority of group A");
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], " discard_groups(): Increase temp priority of group A nature: " + hexOf(a->nature) +
                           " mandatory: 0 priority: " + hexOf(stepTo(INT32_MIN + 20, 100)));
  free_bp(bp);
}

}  // namespace

namespace {

// The last technique: plain floating resources given up one at a time.
class GiveUp : public SolveTest {
 protected:
  // The resources given up, in the order of the binder log.
  std::vector<std::string> discarded() {
    std::vector<std::string> out;
    const std::string log = bindLog();
    for (size_t at = log.find("Discarded "); at != std::string::npos; at = log.find("Discarded ", at + 1))
      out.push_back(log.substr(at + 10, log.find('\n', at) - at - 10));
    return out;
  }
};

TEST_F(GiveUp, AntiCollocatedResourceLeftWithoutANodeGoesAlone) {
  // a runs on n1, b must be elsewhere, n2 fails: b is given up and a keeps
  // running.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* a = floating("a", {n1, n2});
  resource_structure* b = floating("b", {n1, n2});
  rel(b, REL_ANTI_COLLOCATED, a);
  online(a, n1);
  member(a, n2)->observed_status = kFailed;
  member(b, n2)->observed_status = kFailed;
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(member(a, n1)->binding_status, BST_BOUND);
  EXPECT_EQ(a->gave_up, 0u);
  EXPECT_EQ(b->gave_up, BIND_GAVE_UP_RESOURCE);
  EXPECT_EQ(member(b, n1)->gave_up, BIND_GAVE_UP_RESOURCE);
  EXPECT_TRUE(bindLogHas("Relaxation technique Cleanup\nRelaxation technique Floating resources\nDiscarded b\n"
                         "Relaxation successful !\n"))
      << bindLog();
  EXPECT_EQ(discarded(), std::vector<std::string>{"b"});
  free_bp(bp);
}

TEST_F(GiveUp, ThreeMutuallySeparatedResourcesOnTwoNodes) {
  // Two can run; the one of lowest priority goes, then the later in the
  // master order.
  struct Case {
    int32_t pa, pb, pc;
    const char* gone;
  };
  const Case cases[] = {{0, 0, -1, "c"}, {0, -5, 0, "b"}, {-1, 3, 3, "a"}};
  for (const Case& c : cases) {
    arr.clear();
    mem.bindLog().set("");
    resource_structure* n1 = node("n1");
    resource_structure* n2 = node("n2");
    resource_structure* a = floating("a", {n1, n2});
    resource_structure* b = floating("b", {n1, n2});
    resource_structure* cc = floating("c", {n1, n2});
    a->priority = c.pa;
    b->priority = c.pb;
    cc->priority = c.pc;
    rel(a, REL_ANTI_COLLOCATED, b);
    rel(b, REL_ANTI_COLLOCATED, cc);
    rel(cc, REL_ANTI_COLLOCATED, a);
    bool ok = false;
    binding_problem_structure* bp = run(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(discarded(), std::vector<std::string>{c.gone}) << bindLog();
    // The two that stay are on different nodes.
    std::set<std::string> used;
    int bound = 0;
    for (resource_structure* f : {a, b, cc})
      for (resource_structure* n : {n1, n2})
        if (member(f, n)->binding_status == BST_BOUND) {
          ++bound;
          used.insert(n->name);
        }
    EXPECT_EQ(bound, 2) << c.gone;
    EXPECT_EQ(used.size(), 2u) << c.gone;
    free_bp(bp);
  }
}

TEST_F(GiveUp, OnlineResourceGoesLast) {
  // Of two resources that cannot share the only node, the one not online
  // goes although it has the higher priority and comes first.
  resource_structure* n1 = node("n1");
  resource_structure* b = floating("b", {n1});
  resource_structure* a = floating("a", {n1});
  b->priority = 100;
  rel(b, REL_ANTI_COLLOCATED, a);
  online(a, n1);
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(discarded(), std::vector<std::string>{"b"});
  EXPECT_EQ(member(a, n1)->binding_status, BST_BOUND);
  free_bp(bp);
}

TEST_F(GiveUp, GroupMemberBannedEverywhereLeavesTheOthersRunning) {
  // A group with collocated members; y cannot run anywhere. The group
  // techniques give y up, the online members stay.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* x = floating("x", {n1, n2}, NAT_FLOATING);
  resource_structure* y = floating("y", {n1, n2}, NAT_FLOATING);
  resource_structure* z = floating("z", {n1, n2}, NAT_FLOATING);
  resource_structure* grp = add("grp", NAT_GROUP | NAT_COLLOCATED_MEMBERS, kOnline);
  grp->mandatory = 1;
  for (resource_structure* m : {x, y, z}) rel(grp, REL_BIND_HASMEMBER, m);
  member(y, n1)->observed_status = kFailed;
  member(y, n2)->observed_status = kFailed;
  online(x, n1);
  online(z, n1);
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(discarded(), std::vector<std::string>{"y"});
  EXPECT_EQ(member(x, n1)->binding_status, BST_BOUND);
  EXPECT_EQ(member(z, n1)->binding_status, BST_BOUND);
  EXPECT_EQ(grp->binding_status, BST_BOUND);
  free_bp(bp);
}

TEST_F(GiveUp, GroupMemberThatCannotBePlacedGoesAlone) {
  // A collocated group of x, y and z; y has no usable member. Whatever the
  // group's priority, whether it is mandatory and whether x and z run, only
  // y goes and x and z run together.
  struct Case {
    bool mandatory;
    int32_t priority;
    bool running;
  };
  const Case cases[] = {{false, 0, false},        {true, 0, false},        {true, INT32_MIN, false},
                        {true, INT32_MAX, true}, {false, INT32_MAX, false}, {true, 300, true}};
  for (const Case& c : cases) {
    arr.clear();
    mem.bindLog().set("");
    resource_structure* n1 = node("n1");
    resource_structure* n2 = node("n2");
    resource_structure* x = floating("x", {n1, n2}, NAT_FLOATING);
    resource_structure* y = floating("y", {n1, n2}, NAT_FLOATING);
    resource_structure* z = floating("z", {n1, n2}, NAT_FLOATING);
    resource_structure* grp = add("grp", NAT_GROUP | NAT_COLLOCATED_MEMBERS);
    grp->mandatory = c.mandatory;
    grp->priority = c.priority;
    for (resource_structure* m : {x, y, z}) rel(grp, REL_BIND_HASMEMBER, m);
    member(y, n1)->excluded = 1;
    member(y, n2)->excluded = 1;
    if (c.running) {
      online(x, n1);
      online(z, n1);
    }
    const std::string what = std::to_string(c.mandatory) + " " + std::to_string(c.priority);
    bool ok = false;
    binding_problem_structure* bp = run(&ok);
    EXPECT_TRUE(ok) << what;
    EXPECT_EQ(discarded(), std::vector<std::string>{"y"}) << what << "\n" << bindLog();
    EXPECT_EQ(member(x, n1)->binding_status, BST_BOUND) << what;
    EXPECT_EQ(member(z, n1)->binding_status, BST_BOUND) << what;
    EXPECT_FALSE(grp->nature & NAT_DISCARDED) << what;
    free_bp(bp);
  }
}

TEST_F(GiveUp, DiscardCaseGivesUpOneMemberACall) {
  // Every member of the group is allowed by the case: one goes per call, one
  // without options first, else the first in table order.
  struct Case {
    unsigned int discardCase;
    bool mandatory;
    bool noOptionsForB;
  };
  const Case cases[] = {{1, true, false}, {2, false, false}, {6, true, false}, {6, true, true}, {0, true, true}};
  for (const Case& c : cases) {
    arr.clear();
    lines.clear();
    resource_structure* n1 = node("n1");
    resource_structure* a = floating("a", {n1}, NAT_FLOATING);
    resource_structure* b = floating("b", {n1}, NAT_FLOATING);
    resource_structure* grp = add("grp", NAT_GROUP);
    grp->mandatory = c.mandatory;
    rel(grp, REL_BIND_HASMEMBER, a);
    rel(grp, REL_BIND_HASMEMBER, b);
    if (c.noOptionsForB) member(b, n1)->excluded = 1;
    binding_problem_structure* bp = discover();
    ASSERT_NE(bp, nullptr);
    ASSERT_TRUE(build_options(bp));
    ASSERT_NE(bp->groups, nullptr);
    EXPECT_EQ(discard_non_mandatory(bp, bp->groups, c.discardCase, 0), 1) << c.discardCase;
    const int gone = ((a->nature & NAT_DISCARDED) ? 1 : 0) + ((b->nature & NAT_DISCARDED) ? 1 : 0);
    EXPECT_EQ(gone, 1) << c.discardCase;
    if (c.noOptionsForB) {
      EXPECT_TRUE(b->nature & NAT_DISCARDED) << c.discardCase;
    }
    // The next call takes the other one.
    if (c.discardCase != 0) {
      EXPECT_EQ(discard_non_mandatory(bp, bp->groups, c.discardCase, 0), 1) << c.discardCase;
      EXPECT_TRUE((a->nature & NAT_DISCARDED) && (b->nature & NAT_DISCARDED)) << c.discardCase;
    }
    free_bp(bp);
  }
}

TEST_F(GiveUp, MemberThatCannotBeDiscardedIsPassedOver) {
  // u, first in table order, is uncontrollable and online: it stays, and
  // the call gives up b instead.
  resource_structure* n1 = node("n1");
  resource_structure* grp = add("grp", NAT_GROUP);
  resource_structure* b = add("b", NAT_FIXED);
  rel(b, REL_RUNSON, n1);
  resource_structure* u = add("u", NAT_FIXED | NAT_UNCONTROLLABLE, kOnline);
  rel(u, REL_RUNSON, n1);
  rel(grp, REL_BIND_HASMEMBER, b);
  rel(grp, REL_BIND_HASMEMBER, u);
  binding_problem_structure* bp = discover();
  ASSERT_NE(bp, nullptr);
  ASSERT_TRUE(build_options(bp));
  ASSERT_NE(bp->groups, nullptr);
  EXPECT_EQ(discard_non_mandatory(bp, bp->groups, 2, 0), 1);
  EXPECT_TRUE(b->nature & NAT_DISCARDED);
  EXPECT_FALSE(u->nature & NAT_DISCARDED);
  free_bp(bp);
}

TEST_F(GiveUp, PartnersOfAPrimaryWhoseBansCannotAllBeMet) {
  // x, y and z follow p and are each banned from one of the three nodes:
  // the last of them goes, p runs with the other two on the node they share.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* n3 = node("n3");
  resource_structure* p = floating("p", {n1, n2, n3});
  resource_structure* x = floating("x", {n1, n2, n3});
  resource_structure* y = floating("y", {n1, n2, n3});
  resource_structure* z = floating("z", {n1, n2, n3});
  for (resource_structure* f : {x, y, z}) rel(f, REL_COLLOCATED, p);
  member(x, n1)->observed_status = kFailed;
  member(y, n2)->observed_status = kFailed;
  member(z, n3)->observed_status = kFailed;
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(discarded(), std::vector<std::string>{"z"});
  EXPECT_EQ(member(p, n3)->binding_status, BST_BOUND);
  EXPECT_EQ(member(x, n3)->binding_status, BST_BOUND);
  EXPECT_EQ(member(y, n3)->binding_status, BST_BOUND);
  EXPECT_EQ(p->gave_up, 0u);
  free_bp(bp);
}

TEST_F(GiveUp, ResourceThatFitsBesideTheFinalPlacementIsRestored) {
  // a and b run on n1 and both need db, which takes one user. c, not
  // online, is given up first, then b; c fits beside what stays and is
  // placed after all.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* db = fixed("db", n1);
  db->usage_limit = 1;
  resource_structure* a = floating("a", {n1});
  resource_structure* b = floating("b", {n1});
  resource_structure* c = floating("c", {n1, n2});
  rel(a, REL_BIND_DEPENDSON, db);
  rel(b, REL_BIND_DEPENDSON, db);
  rel(c, REL_ANTI_COLLOCATED, b);
  online(a, n1);
  online(b, n1);
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(discarded(), (std::vector<std::string>{"c", "b"}));
  EXPECT_TRUE(bindLogHas("Restored c on n1\n")) << bindLog();
  EXPECT_EQ(member(a, n1)->binding_status, BST_BOUND);
  // b is stopped first: c waits for it.
  EXPECT_EQ(member(b, n1)->binding_status, BST_SACRIFICAL);
  EXPECT_EQ(member(c, n1)->binding_status, BST_WAITING);
  // The decision stands in c's table: its member on n1.
  ASSERT_NE(c->option, nullptr);
  bool decided = false;
  for (option_structure* o = c->option->options; o != nullptr; o = o->next)
    if (o->option_state & OPT_BIND_HERE) {
      EXPECT_EQ(o->location, n1);
      decided = true;
    }
  EXPECT_TRUE(decided);
  EXPECT_EQ(c->gave_up, 0u);
  EXPECT_EQ(b->gave_up, BIND_GAVE_UP_RESOURCE);
  EXPECT_EQ(db->usage_test, 1u);
  free_bp(bp);
}

TEST_F(GiveUp, ResourceBoundOnOneNodeAndRunningOnAnotherStaysWhereItRuns) {
  // a was bound on n1 and is found running on n2: it is restored on n2
  // alone, and n1 is no longer bound.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* a = floating("a", {n1, n2});
  member(a, n1)->binding_status = BST_BOUND;
  online(a, n2);
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(bindLogHas("Restored a on n2\n")) << bindLog();
  EXPECT_EQ(member(a, n2)->binding_status, BST_BOUND);
  EXPECT_NE(member(a, n1)->binding_status, BST_BOUND);
  EXPECT_EQ(a->gave_up, 0u);
  free_bp(bp);
}

TEST_F(GiveUp, ResourceThatStillConflictsStaysGivenUp) {
  // c must be apart from a, which keeps the only node.
  resource_structure* n1 = node("n1");
  resource_structure* db = fixed("db", n1);
  db->usage_limit = 1;
  resource_structure* a = floating("a", {n1});
  resource_structure* b = floating("b", {n1});
  resource_structure* c = floating("c", {n1});
  rel(a, REL_BIND_DEPENDSON, db);
  rel(b, REL_BIND_DEPENDSON, db);
  rel(c, REL_ANTI_COLLOCATED, a);
  online(a, n1);
  online(b, n1);
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(discarded(), (std::vector<std::string>{"c", "b"}));
  EXPECT_FALSE(bindLogHas("Restored"));
  EXPECT_EQ(c->gave_up, BIND_GAVE_UP_RESOURCE);
  free_bp(bp);
}

TEST_F(GiveUp, NoCandidateLeavesTheSubgroupWithoutSolution) {
  // Fixed resources and an uncontrollable floating one are not the
  // technique's to give up.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* a = fixed("a", n1);
  resource_structure* b = fixed("b", n2);
  rel(a, REL_COLLOCATED, b);
  resource_structure* u = floating("u", {n1});
  u->nature |= NAT_UNCONTROLLABLE;
  rel(u, REL_COLLOCATED, b);
  bool ok = true;
  binding_problem_structure* bp = run(&ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(discarded().empty()) << bindLog();
  EXPECT_TRUE(bindLogHas("Relaxation technique Floating resources\nRelaxation failed !\n"));
  free_bp(bp);
}

}  // namespace

TEST_F(GiveUp, RunningResourcesApartFromTheirRuleAreSettledInEitherOrder) {
  // Both running where they break a rule. The holder of the collocation (b,
  // only on n1, a on n2) is given up and kept: a moves to n1 beside it; of
  // two anti-collocated ones on n1 one moves or stops. Defined in either
  // order, the same outcome.
  for (bool together : {true, false}) {
    std::string outcome[2];
    for (bool reversed : {false, true}) {
      arr.clear();
      mem.bindLog().set("");
      resource_structure* n1 = node("n1");
      resource_structure* n2 = node("n2");
      resource_structure* a = nullptr;
      resource_structure* b = nullptr;
      auto makeA = [&] { a = floating("a", {n2, n1}); };
      auto makeB = [&] { b = together ? floating("b", {n1}) : floating("b", {n1, n2}); };
      if (reversed) makeB(), makeA(); else makeA(), makeB();
      rel(b, together ? REL_COLLOCATED : REL_ANTI_COLLOCATED, a);
      online(a, together ? n2 : n1);
      online(b, n1);
      bool ok = false;
      binding_problem_structure* bp = run(&ok);
      EXPECT_TRUE(ok);
      for (resource_structure* m : {member(a, n1), member(a, n2), member(b, n1)})
        outcome[reversed] += std::string(m->name) + "=" + std::to_string(m->binding_status) + " ";
      if (together) {
        EXPECT_TRUE(bindLogHas("Discarded b\nMoved a to n1\nRestored b on n1\n")) << bindLog();
        EXPECT_EQ(member(a, n1)->binding_status, BST_BOUND);
        EXPECT_EQ(member(b, n1)->binding_status, BST_BOUND);  // runs on
      } else {
        EXPECT_FALSE(member(a, n1)->binding_status == BST_BOUND && member(b, n1)->binding_status == BST_BOUND)
            << bindLog();
      }
      free_bp(bp);
    }
    EXPECT_EQ(outcome[0], outcome[1]);
  }
}

TEST_F(GiveUp, SupporterOfAChainThatCannotRunIsRestored) {
  // r1 <- r2 <- r3, each collocated with the one before; r2 cannot run:
  // r1 runs, r2 and r3 stay out.
  for (bool reversed : {false, true}) {
    arr.clear();
    mem.bindLog().set("");
    resource_structure* n1 = node("n1");
    std::vector<resource_structure*> r(3);
    for (int k = 0; k < 3; ++k) {
      const int i = reversed ? 2 - k : k;
      r[static_cast<size_t>(i)] = floating(("r" + std::to_string(i + 1)).c_str(), {n1});
    }
    rel(r[1], REL_COLLOCATED, r[0]);
    rel(r[1], REL_BIND_STARTSAFTER, r[0]);
    rel(r[2], REL_COLLOCATED, r[1]);
    rel(r[2], REL_BIND_STARTSAFTER, r[1]);
    member(r[1], n1)->observed_status = kFailed;
    bool ok = false;
    binding_problem_structure* bp = run(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(member(r[0], n1)->binding_status, BST_BOUND) << reversed << "\n" << bindLog();
    EXPECT_NE(member(r[1], n1)->binding_status, BST_BOUND);
    EXPECT_NE(member(r[2], n1)->binding_status, BST_BOUND);
    free_bp(bp);
  }
}

TEST_F(GiveUp, DependentOfAPlacedFloatingResourceIsRestoredOnItsMember) {
  // s runs on n2 (site 2); d DependsOn s and must be on another site, but
  // takes n2 first and is given up: it is placed again on n1, its
  // dependency charged to s@n2 while that member has room.
  for (uint32_t used : {0u, 1u}) {
    arr.clear();
    mem.bindLog().set("");
    resource_structure* n1 = node("n1");
    resource_structure* n2 = node("n2");
    n1->color = 1;
    n2->color = 2;
    resource_structure* s = floating("s", {n2, n1});
    resource_structure* d = floating("d", {n2, n1});
    d->priority = 100;
    rel(d, REL_BIND_DEPENDSON, s);
    rel(s, REL_ANTICOLLOCATEDSITE, d);
    online(s, n2);
    member(s, n2)->usage_limit = 1;
    member(s, n2)->usage_count = used;
    bool ok = false;
    binding_problem_structure* bp = run(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(member(s, n2)->binding_status, BST_BOUND) << used << "\n" << bindLog();
    if (used == 0) {
      EXPECT_TRUE(bindLogHas("Restored d on n1\n")) << bindLog();
      EXPECT_EQ(member(d, n1)->binding_status, BST_BOUND);
      EXPECT_EQ(member(s, n2)->usage_test, 1u);
    } else {
      // The member is full: d stays out.
      EXPECT_FALSE(bindLogHas("Restored d")) << bindLog();
      EXPECT_NE(member(d, n1)->binding_status, BST_BOUND);
      EXPECT_NE(member(d, n2)->binding_status, BST_BOUND);
    }
    free_bp(bp);
  }
}

TEST_F(GiveUp, SupporterMovedForASiteHolderTakesItsDependentsCharges) {
  // h (only on n1, site 1) is site-collocated with s, which the last cycle
  // bound on n2 (site 2, not started), so the online phase keeps it there;
  // u DependsOn s and is kept apart from it (which puts it in the same
  // sub-problem). h is given up, then placed by moving s to n1: u's charge
  // goes from s@n2 to s@n1.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* n3 = node("n3");
  n1->color = 1;
  n2->color = 2;
  n3->color = 3;
  resource_structure* s = floating("s", {n2, n1});
  resource_structure* h = floating("h", {n1});
  resource_structure* u = floating("u", {n3});
  rel(h, REL_COLLOCATEDSITE, s);
  rel(u, REL_BIND_DEPENDSON, s);
  rel(u, REL_ANTI_COLLOCATED, s);
  member(s, n2)->binding_status = BST_BOUND;
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(bindLogHas("Moved s to n1\n")) << bindLog();
  EXPECT_EQ(member(s, n1)->binding_status, BST_BOUND);
  EXPECT_EQ(member(h, n1)->binding_status, BST_BOUND);
  EXPECT_EQ(member(u, n3)->binding_status, BST_BOUND);
  EXPECT_EQ(member(s, n2)->usage_test, 0u);
  EXPECT_EQ(member(s, n1)->usage_test, 1u);
  free_bp(bp);
}

TEST_F(GroupPasses, GroupGoesWholeWhenAMemberWentBefore) {
  // g's member a was given up before; then the group goes. Discarding x
  // takes its orphan o, the table after it, with it, and the walk over the
  // tables, which follows a discarded table's chain, meets x and a among
  // the discarded ones: a member gone already does not count as kept, so g
  // goes too.
  for (bool aFirst : {true, false}) {
    arr.clear();
    n1 = node("n1");
    resource_structure* g = add("g", NAT_GROUP);
    auto member = [&](const char* name) {
      resource_structure* m = fixed(name, n1);
      m->nature &= ~NAT_UNGROUPED;
      rel(g, REL_BIND_HASMEMBER, m);
      return m;
    };
    resource_structure* a = member(aFirst ? "a" : "y");
    resource_structure* y = member(aFirst ? "y" : "a");
    if (!aFirst) std::swap(a, y);
    // Tables are listed newest first: x, then o.
    resource_structure* o = fixed("o", n1);
    resource_structure* x = member("x");
    rel(x, REL_BIND_DEPENDSON, o);
    binding_problem_structure* bp = prepared();
    ASSERT_NE(bp->opt, nullptr);
    ASSERT_EQ(bp->opt->resource, x);
    ASSERT_NE(a->option, nullptr);
    EXPECT_EQ(discard_option(bp, a->option, 0), 1);
    unsigned int state = 0;
    EXPECT_EQ(discard_group(bp, g, 0, &state), 2u) << aFirst;
    EXPECT_EQ(state, 2u) << aFirst;
    EXPECT_TRUE(g->nature & NAT_DISCARDED) << aFirst;
    EXPECT_TRUE(o->nature & NAT_DISCARDED) << aFirst;
    EXPECT_TRUE(y->nature & NAT_DISCARDED) << aFirst;
    free_bp(bp);
  }
}
