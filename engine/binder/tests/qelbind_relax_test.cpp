// Relaxation on small problems worked out by hand: the group passes at the
// limits of their priorities, and the techniques that give resources up.
#include <stdint.h>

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
      if (g->priority < 300) EXPECT_EQ(g->temp_priority, stepTo(g->priority, 300)) << g->priority;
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
