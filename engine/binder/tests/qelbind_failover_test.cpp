// The move of a collocated set after a failure (failover_given_up): a chain
// or a collocated group whose member's constituent fails where the set runs
// moves whole; a set whose member never could run there, or that fits on
// no node together, stays as it is. Each case in both definition orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solve_fixture.h"

namespace {

class Failover : public SolveTest {
 protected:
  // A chain of count resources, each collocated with and starting after the
  // one before, every one selecting nodes in that order; defined in the
  // order given or the reverse.
  std::vector<resource_structure*> chain(int count, std::initializer_list<resource_structure*> nodes, bool reversed) {
    std::vector<resource_structure*> r(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
      const int i = reversed ? count - 1 - k : k;
      r[static_cast<size_t>(i)] = floating(("r" + std::to_string(i)).c_str(), nodes);
    }
    for (int i = 1; i < count; ++i) {
      rel(r[static_cast<size_t>(i)], REL_COLLOCATED, r[static_cast<size_t>(i - 1)]);
      rel(r[static_cast<size_t>(i)], REL_BIND_STARTSAFTER, r[static_cast<size_t>(i - 1)]);
    }
    return r;
  }
  void reset() {
    arr.clear();
    mem.bindLog().set("");
  }
};

TEST_F(Failover, BoundChainMovesWholeWhenALinkFails) {
  // The chain is bound on n1, not started yet; the last link's, a middle
  // link's or the first link's constituent on n1 fails: all of it is bound
  // on n2 at once. (Where it runs, its links are stopped first and placed
  // by the next cycle: the failover table of vorla-sim shows that.)
  for (int failed : {0, 1, 2})
    for (bool reversed : {false, true}) {
      reset();
      resource_structure* n1 = node("n1");
      resource_structure* n2 = node("n2");
      std::vector<resource_structure*> r = chain(3, {n1, n2}, reversed);
      for (resource_structure* f : r) member(f, n1)->binding_status = BST_BOUND;
      member(r[static_cast<size_t>(failed)], n1)->observed_status = kFailed;
      bool ok = false;
      binding_problem_structure* bp = run(&ok);
      EXPECT_TRUE(ok);
      for (resource_structure* f : r) {
        EXPECT_EQ(member(f, n2)->binding_status, BST_BOUND) << f->name << " " << failed << reversed << "\n"
                                                            << bindLog();
        EXPECT_NE(member(f, n1)->binding_status, BST_BOUND) << f->name << " " << failed << reversed;
        EXPECT_EQ(f->gave_up, 0u) << f->name;
      }
      free_bp(bp);
    }
}

TEST_F(Failover, CollocatedGroupMovesWholeWhenALaterMemberFails) {
  // Three members of a group with collocated members run on n1; the
  // constituent of the last one fails there: the group goes to n2.
  for (bool reversed : {false, true}) {
    reset();
    resource_structure* n1 = node("n1");
    resource_structure* n2 = node("n2");
    std::vector<resource_structure*> m(3);
    const char* names[] = {"ip", "fs", "srv"};
    for (int k = 0; k < 3; ++k) {
      const int i = reversed ? 2 - k : k;
      m[static_cast<size_t>(i)] = floating(names[i], {n1, n2}, NAT_FLOATING);
    }
    resource_structure* g = add("service", NAT_GROUP | NAT_TOP_GROUP | NAT_COLLOCATED_MEMBERS, kOnline);
    for (resource_structure* f : m) rel(g, REL_HASMEMBER, f);
    for (resource_structure* f : m) online(f, n1);
    member(m[2], n1)->observed_status = kFailed;
    bool ok = false;
    binding_problem_structure* bp = run(&ok);
    EXPECT_TRUE(ok);
    for (resource_structure* f : m) {
      EXPECT_EQ(member(f, n2)->binding_status, BST_BOUND) << f->name << reversed << "\n" << bindLog();
      EXPECT_NE(member(f, n1)->binding_status, BST_BOUND) << f->name << reversed;
    }
    free_bp(bp);
  }
}

TEST_F(Failover, SetStaysWhereItRunsWhenAMemberNeverCouldRunThere) {
  // a runs on n1; b, collocated with a, has a constituent on n2 only:
  // nothing failed, so a keeps running and b stays out.
  for (bool reversed : {false, true}) {
    reset();
    resource_structure* n1 = node("n1");
    resource_structure* n2 = node("n2");
    resource_structure* a = nullptr;
    resource_structure* b = nullptr;
    if (reversed) b = floating("b", {n2});
    a = floating("a", {n1, n2});
    if (!reversed) b = floating("b", {n2});
    rel(b, REL_COLLOCATED, a);
    online(a, n1);
    bool ok = false;
    binding_problem_structure* bp = run(&ok);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(bindLogHas("moved together")) << bindLog();
    EXPECT_EQ(member(a, n1)->binding_status, BST_BOUND) << reversed;
    EXPECT_NE(member(b, n2)->binding_status, BST_BOUND) << reversed;
    free_bp(bp);
  }
}

TEST_F(Failover, SetThatFitsNowhereTogetherStays) {
  // The chain runs on n1, r2's constituent there fails and r1 cannot run on
  // n2: no node takes all three, so nothing moves; and a resource kept
  // apart from r0 on n2 keeps a chain from moving there.
  for (bool apart : {false, true})
    for (bool reversed : {false, true}) {
      reset();
      resource_structure* n1 = node("n1");
      resource_structure* n2 = node("n2");
      std::vector<resource_structure*> r = chain(3, {n1, n2}, reversed);
      resource_structure* x = floating("x", {n2});
      if (apart) {
        rel(x, REL_ANTI_COLLOCATED, r[0]);
        online(x, n2);
      } else {
        member(r[1], n2)->observed_status = kFailed;
      }
      for (resource_structure* f : r) online(f, n1);
      member(r[2], n1)->observed_status = kFailed;
      bool ok = false;
      binding_problem_structure* bp = run(&ok);
      EXPECT_TRUE(ok);
      EXPECT_FALSE(bindLogHas("moved together")) << apart << reversed << "\n" << bindLog();
      EXPECT_EQ(member(r[0], n1)->binding_status, BST_BOUND) << apart << reversed;
      EXPECT_NE(member(r[2], n2)->binding_status, BST_BOUND) << apart << reversed;
      if (apart) {
        EXPECT_EQ(member(x, n2)->binding_status, BST_BOUND) << reversed;
      }
      free_bp(bp);
    }
}

}  // namespace
