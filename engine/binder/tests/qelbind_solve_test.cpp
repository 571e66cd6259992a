// Whole bind cycles on small problems whose answers are worked out by hand:
// binding statuses, sacrifices, actualized relationships and the binder log.
#include "solve_fixture.h"
#include <set>

namespace {

using Solve = SolveTest;

TEST_F(Solve, SingleFixedResourceIsBoundWithoutRelaxation) {
  resource_structure* n1 = node("n1");
  resource_structure* a = fixed("a", n1);
  lines.clear();
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(a->binding_status, BST_BOUND);
  EXPECT_TRUE(logged("Fastpath - only 1 sub group"));
  EXPECT_TRUE(logged("Decide_offline succeeded!"));
  EXPECT_TRUE(logged("Actualizing Solution..."));
  EXPECT_TRUE(logged("Actualizing WAITING..."));
  EXPECT_EQ(bindLog(), "");
  free_bp(bp);
}

TEST_F(Solve, OnlineMemberKeepsItsPlaceAndCollocatedPartnerFollows) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2});
  resource_structure* g = floating("g", {n1, n2});
  rel(f, REL_COLLOCATED, g);
  member(f, n2)->observed_status = kOnline;
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(member(f, n2)->binding_status, BST_BOUND);
  EXPECT_EQ(member(f, n1)->binding_status, BST_UNWANTED);
  EXPECT_EQ(member(g, n2)->binding_status, BST_BOUND);
  EXPECT_EQ(member(g, n1)->binding_status, BST_UNWANTED);
  EXPECT_TRUE(logged("Decide_online succeeded!"));
  EXPECT_TRUE(logged("      ...unique resource already online! Only location: n2"));
  EXPECT_EQ(bindLog(), "");
  free_bp(bp);
}

TEST_F(Solve, CollocatedPairWithoutPreferenceTakesTheDrawnLocation) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2});
  resource_structure* g = floating("g", {n1, n2});
  rel(f, REL_COLLOCATED, g);
  draws = {1};  // the second candidate of the list
  binding_problem_structure* bp = run();
  resource_structure* fOn = member(f, n1)->binding_status == BST_BOUND ? n1 : n2;
  EXPECT_EQ(member(g, fOn)->binding_status, BST_BOUND);
  EXPECT_EQ(member(f, fOn == n1 ? n2 : n1)->binding_status, BST_UNWANTED);
  EXPECT_EQ(member(g, fOn == n1 ? n2 : n1)->binding_status, BST_UNWANTED);
  EXPECT_TRUE(logged("      ...no preference - random selection..."));
  EXPECT_TRUE(logged(std::string("   ...selected location ") + fOn->name));
  free_bp(bp);
}

TEST_F(Solve, AntiCollocatedPartnerGoesElsewhere) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2});
  resource_structure* g = floating("g", {n1, n2});
  rel(g, REL_ANTI_COLLOCATED, f);
  member(f, n1)->observed_status = kOnline;
  binding_problem_structure* bp = run();
  EXPECT_EQ(member(f, n1)->binding_status, BST_BOUND);
  EXPECT_EQ(member(g, n2)->binding_status, BST_BOUND);
  EXPECT_EQ(member(g, n1)->binding_status, BST_UNWANTED);
  free_bp(bp);
}

TEST_F(Solve, CapacityOfASupportingResourceLimitsItsUsers) {
  // Two floating users (members of one group) of a database d with usage
  // limit 1: the online user is decided first and charges d; the other is
  // rejected, and relaxation gives it up as a member that is not online.
  resource_structure* n1 = node("n1");
  resource_structure* d = fixed("d", n1);
  d->usage_limit = 1;
  resource_structure* u1 = floating("u1", {n1}, NAT_FLOATING);
  resource_structure* u2 = floating("u2", {n1}, NAT_FLOATING);
  rel(u1, REL_BIND_DEPENDSON, d);
  rel(u2, REL_BIND_DEPENDSON, d);
  resource_structure* grp = add("grp", NAT_GROUP);
  grp->mandatory = 1;
  rel(grp, REL_BIND_HASMEMBER, u1);
  rel(grp, REL_BIND_HASMEMBER, u2);
  member(u2, n1)->observed_status = kOnline;
  u2->observed_status = kOnline;
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(member(u2, n1)->binding_status, BST_BOUND);
  EXPECT_EQ(member(u1, n1)->binding_status, BST_SACRIFICED);
  EXPECT_EQ(d->binding_status, BST_BOUND);
  EXPECT_EQ(d->usage_test, 1u);
  EXPECT_TRUE(logged("      ...usage threshold exceeded for u1@n1!"));
  EXPECT_TRUE(bindLogHas("Relaxation technique Non mandatory Members\n"));
  EXPECT_TRUE(bindLogHas("Discarded u1\n"));
  // The bound user's dependency is actualized toward d.
  int dependsOn = 0;
  for (relationship_structure* r = bp->act_rels; r != nullptr; r = r->next_act)
    if (r->reltype == REL_DEPENDSON && r->supporting == d) {
      ++dependsOn;
      EXPECT_EQ(r->dependent, member(u2, n1));
    }
  EXPECT_EQ(dependsOn, 1);
  free_bp(bp);
}

TEST_F(Solve, ImpossibleCollocationWithoutGroupsCannotBeRelaxed) {
  // Two ungrouped fixed resources on different nodes that must share one:
  // no technique applies, every one is tried, and the problem fails.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* a = fixed("a", n1);
  resource_structure* b = fixed("b", n2);
  rel(a, REL_COLLOCATED, b);
  bool ok = true;
  binding_problem_structure* bp = run(&ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(a->binding_status, BST_UNBINDABLE);
  EXPECT_EQ(b->binding_status, BST_UNBINDABLE);
  EXPECT_EQ(bindLog(),
            "No location available for a\n"
            "Relaxation technique Non preferred\n"
            "Relaxation technique Affinities\n"
            "Relaxation technique Offline\n"
            "Relaxation technique Offline 2\n"
            "Relaxation technique Non mandatory Members\n"
            "Relaxation technique Server Groups\n"
            "Relaxation technique Groups\n"
            "Relaxation technique Cleanup\n"
            "Relaxation technique Floating resources\n"
            "Relaxation failed !\n"
            "Binding subgroup 1 not solved (Relaxation failed !): a, b\n");
  EXPECT_TRUE(logged("Actualizing Failure..."));
  // The failure is on the master for the host, and on the resources.
  ASSERT_NE(bp->failures, nullptr);
  EXPECT_EQ(bp->failures->bind_subgroup, 1);
  ASSERT_EQ(bp->failures->num_res, 2);
  EXPECT_STREQ(bp->failures->last_line, "Relaxation failed !");
  EXPECT_EQ(bp->failures->next, nullptr);
  EXPECT_EQ(bp->num_solved, 0);
  EXPECT_EQ(a->gave_up, BIND_GAVE_UP_PROBLEM);
  EXPECT_EQ(b->gave_up, BIND_GAVE_UP_PROBLEM);
  free_bp(bp);
}

TEST_F(Solve, SubgroupWithoutSolutionLeavesTheOthersSolved) {
  // Two fixed resources on different nodes that must share one, beside an
  // unrelated pair running on n1: only the impossible subgroup fails; the
  // master records it for the host, and the pair is placed.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* a = fixed("a", n1);
  resource_structure* b = fixed("b", n2);
  rel(a, REL_COLLOCATED, b);
  resource_structure* c = fixed("c", n1, kOnline);
  resource_structure* d = fixed("d", n1);
  rel(d, REL_COLLOCATED, c);
  binding_problem_structure* bp = discover();
  ASSERT_NE(bp, nullptr);
  ASSERT_EQ(bp->num_bsg, 2);
  EXPECT_EQ(binder_resolve(bp), 0);
  EXPECT_EQ(bp->num_solved, 1);
  EXPECT_EQ(c->binding_status, BST_BOUND);
  EXPECT_EQ(d->binding_status, BST_BOUND);
  EXPECT_EQ(c->gave_up, 0u);
  EXPECT_EQ(d->gave_up, 0u);
  EXPECT_EQ(a->gave_up, BIND_GAVE_UP_PROBLEM);
  EXPECT_EQ(b->gave_up, BIND_GAVE_UP_PROBLEM);
  ASSERT_NE(bp->failures, nullptr);
  EXPECT_EQ(bp->failures->next, nullptr);
  ASSERT_EQ(bp->failures->num_res, 2);
  const std::set<std::string> failed = {bp->failures->resources[0]->name, bp->failures->resources[1]->name};
  EXPECT_EQ(failed, (std::set<std::string>{"a", "b"}));
  const std::string line = "Binding subgroup " + std::to_string(bp->failures->bind_subgroup) +
                           " not solved (Relaxation failed !): ";
  EXPECT_TRUE(bindLogHas(line + "a, b\n") || bindLogHas(line + "b, a\n")) << bindLog();
  free_bp(bp);
}

TEST_F(Solve, GroupMemberThatIsNotOnlineIsGivenUp) {
  // A group with collocated members fixed on two nodes: the offline member
  // goes at the not-online case, the online one stays bound.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* a = add("a", NAT_FIXED, kOnline);
  rel(a, REL_RUNSON, n1);
  resource_structure* b = add("b", NAT_FIXED);
  rel(b, REL_RUNSON, n2);
  // A mandatory group: its members are given up case by case (a group
  // that is not mandatory loses all of them at once).
  resource_structure* grp = add("grp", NAT_GROUP | NAT_COLLOCATED_MEMBERS, kOnline);
  grp->mandatory = 1;
  rel(grp, REL_BIND_HASMEMBER, a);
  rel(grp, REL_BIND_HASMEMBER, b);
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(a->binding_status, BST_BOUND);
  EXPECT_EQ(b->binding_status, BST_SACRIFICED);
  EXPECT_EQ(grp->binding_status, BST_BOUND);
  EXPECT_TRUE(bindLogHas("Relaxation technique Non mandatory Members\nDiscarded b\nRelaxation successful !\n"));
  EXPECT_FALSE(bindLogHas("Discarded a"));
  free_bp(bp);
}

TEST_F(Solve, OnlineResourceGivenUpIsSacrificalAndTheOthersWait) {
  // a (online on n1) and b (offline on n2) must share a location: one has
  // to go. When the online one is given up it is stopped first (sacrifical)
  // and b waits.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* a = fixed("a", n1, kOnline);
  resource_structure* b = fixed("b", n2);
  rel(a, REL_COLLOCATED, b);
  a->mandatory = 0;
  binding_problem_structure* bp = run();
  if (a->binding_status == BST_SACRIFICAL) {
    EXPECT_EQ(b->binding_status, BST_WAITING);
    EXPECT_TRUE(logged("Actualizing STOPPING..."));
  } else {
    EXPECT_EQ(a->binding_status, BST_BOUND);
    EXPECT_EQ(b->binding_status, BST_SACRIFICED);
  }
  free_bp(bp);
}

TEST_F(Solve, MoveGroupMembersGoTogether) {
  // A group with collocated members: its two floating members share a node;
  // the online member decides which.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2}, NAT_FLOATING);
  resource_structure* g = floating("g", {n1, n2}, NAT_FLOATING);
  resource_structure* grp = add("grp", NAT_GROUP | NAT_COLLOCATED_MEMBERS);
  rel(grp, REL_BIND_HASMEMBER, f);
  rel(grp, REL_BIND_HASMEMBER, g);
  member(g, n2)->observed_status = kOnline;
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(member(f, n2)->binding_status, BST_BOUND);
  EXPECT_EQ(member(g, n2)->binding_status, BST_BOUND);
  EXPECT_EQ(member(f, n1)->binding_status, BST_UNWANTED);
  EXPECT_EQ(grp->binding_status, BST_BOUND);
  // The membership is actualized toward the chosen members.
  int hasMember = 0;
  for (relationship_structure* r = bp->act_rels; r != nullptr; r = r->next_act)
    if (r->reltype == REL_HASMEMBER && r->dependent == grp) ++hasMember;
  EXPECT_EQ(hasMember, 2);
  free_bp(bp);
}

TEST_F(Solve, ServerGroupGivesUpTheMandatoryMemberThatCannotBePlaced) {
  // A server group with two mandatory members that must share a node but
  // are fixed on different nodes: only the server-group pass may drop one.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* a = add("a", NAT_FIXED);
  rel(a, REL_RUNSON, n1);
  resource_structure* b = add("b", NAT_FIXED);
  rel(b, REL_RUNSON, n2);
  a->mandatory = b->mandatory = 1;
  resource_structure* grp = add("grp", NAT_GROUP | NAT_COLLOCATED_MEMBERS | NAT_SERVER_GROUP);
  grp->mandatory = 1;
  rel(grp, REL_BIND_HASMEMBER, a);
  rel(grp, REL_BIND_HASMEMBER, b);
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  // Both mandatory members are offline: the not-online case of the server
  // group pass gives up the first, b; a then runs alone. The group stays.
  EXPECT_TRUE(bindLogHas("Relaxation technique Server Groups\nDiscarded b\nRelaxation successful !\n")) << bindLog();
  EXPECT_FALSE(bindLogHas("Discarded a\n"));
  EXPECT_FALSE(bindLogHas("Relaxation technique Groups\n"));
  EXPECT_EQ(a->binding_status, BST_BOUND);
  EXPECT_EQ(b->binding_status, BST_SACRIFICED);
  EXPECT_EQ(grp->binding_status, BST_BOUND);
  free_bp(bp);
}

TEST_F(Solve, UncontrollableOnlineResourceIsKeptAndTheLoopEnds) {
  // An uncontrollable fixed resource online on n1 that must be collocated
  // with one fixed on n2: it cannot be discarded, which is no progress, so
  // relaxation moves on to the other resource.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* u = fixed("u", n1, kOnline);
  u->nature |= NAT_UNCONTROLLABLE;
  resource_structure* b = fixed("b", n2);
  rel(b, REL_COLLOCATED, u);
  resource_structure* grp = add("grp", NAT_GROUP);
  rel(grp, REL_BIND_HASMEMBER, b);
  bool ok = false;
  binding_problem_structure* bp = run(&ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(u->binding_status, BST_BOUND);
  EXPECT_EQ(b->binding_status, BST_SACRIFICED);
  EXPECT_FALSE(bindLogHas("Discarded u"));
  free_bp(bp);
}

TEST_F(Solve, UnplaceableNullElementAbandonsTheProblemAsSolved) {
  // An independent fixed resource whose node is failed has no option; that
  // null element cannot be relaxed away, so the problem is abandoned: it
  // counts as solved, with no decision taken.
  resource_structure* n1 = node("n1");
  resource_structure* a = fixed("a", n1, kFailed);
  a->isIndependent = 1;
  resource_structure* b = fixed("b", n1);
  rel(b, REL_COLLOCATED, a);
  binding_problem_structure* bp = discover();
  ASSERT_NE(bp, nullptr);
  EXPECT_EQ(binder_resolve(bp), 1);
  EXPECT_TRUE(logged("Abandoned : Eliminating null elements"));
  EXPECT_TRUE(bp->abandoned);
  EXPECT_TRUE(logged("Actualizing Solution..."));
  EXPECT_FALSE(logged("Checking online resources..."));
  EXPECT_EQ(bp->failures, nullptr);
  EXPECT_EQ(a->gave_up, 0u);
  EXPECT_EQ(b->gave_up, 0u);
  free_bp(bp);
}

TEST_F(Solve, FixedResourceThatCannotRunIsSolvedWithoutIt) {
  // A fixed resource that failed runs nowhere: the problem is solved
  // without it. The anti-collocation toward it holds wherever g runs; the
  // collocation toward it keeps h out.
  resource_structure* n1 = node("n1");
  resource_structure* a = fixed("a", n1, kFailed);
  resource_structure* g = floating("g", {n1});
  rel(g, REL_ANTI_COLLOCATED, a);
  resource_structure* h = floating("h", {n1});
  rel(h, REL_COLLOCATED, a);
  binding_problem_structure* bp = discover();
  ASSERT_NE(bp, nullptr);
  EXPECT_EQ(binder_resolve(bp), 1);
  EXPECT_FALSE(logged("Abandoned : Eliminating null elements"));
  EXPECT_FALSE(bp->abandoned);
  EXPECT_EQ(member(g, n1)->binding_status, BST_BOUND);
  EXPECT_NE(member(h, n1)->binding_status, BST_BOUND);
  free_bp(bp);
}

TEST_F(Solve, SubProblemsFoldBackAndTheDumpNamesEachTable) {
  // Two unrelated collocated pairs in two groups: two binding subgroups.
  resource_structure* n1 = node("n1");
  resource_structure* f = floating("f", {n1}, NAT_FLOATING);
  resource_structure* g = floating("g", {n1}, NAT_FLOATING);
  resource_structure* g1 = add("g1", NAT_GROUP | NAT_COLLOCATED_MEMBERS);
  resource_structure* g2 = add("g2", NAT_GROUP | NAT_COLLOCATED_MEMBERS);
  rel(g1, REL_BIND_HASMEMBER, f);
  rel(g2, REL_BIND_HASMEMBER, g);
  binding_problem_structure* bp = discover();
  ASSERT_NE(bp, nullptr);
  ASSERT_EQ(bp->num_bsg, 2);
  EXPECT_EQ(binder_resolve(bp), 1);
  EXPECT_TRUE(logged("Processing binding subgroup 2:"));
  EXPECT_EQ(count("Freed!"), 2);
  EXPECT_EQ(member(f, n1)->binding_status, BST_BOUND);
  EXPECT_EQ(member(g, n1)->binding_status, BST_BOUND);
  IString text;
  dump_bp(bp, text, "after");
  const std::string dump = text.c_str();
  EXPECT_NE(dump.find("option(s) for f (unique)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("option(s) for g (unique)"), std::string::npos) << dump;
  // The latest sub-problem's tables come first.
  auto second = std::find(lines.begin(), lines.end(), "Processing binding subgroup 2:");
  ASSERT_NE(second, lines.end());
  const std::string secondName = second[1].substr(std::string("   ...added to sbp: ").size());
  ASSERT_NE(bp->opt, nullptr);
  ASSERT_NE(bp->opt->next, nullptr);
  EXPECT_EQ(bp->opt->resource->name, secondName);
  EXPECT_EQ(bp->opt->next->next, nullptr);
  // The memberships actualized by the first sub-problem come first.
  ASSERT_NE(bp->act_rels, nullptr);
  EXPECT_NE(bp->act_rels->supporting->name, secondName + "@n1");
  free_bp(bp);
}

TEST_F(Solve, GroupWithoutMembersIsDiscardedBeforeTheFirstIteration) {
  resource_structure* n1 = node("n1");
  resource_structure* a = add("a", NAT_FIXED);
  rel(a, REL_RUNSON, n1);
  resource_structure* grp = add("grp", NAT_GROUP);
  grp->hasNoMember = 1;
  rel(grp, REL_BIND_HASMEMBER, a);
  binding_problem_structure* bp = run();
  EXPECT_TRUE(logged("Eliminating group grp with observed state unknown"));
  EXPECT_TRUE(grp->nature & NAT_DISCARDED);
  EXPECT_EQ(a->binding_status, BST_SACRIFICED);
  EXPECT_EQ(grp->binding_status, BST_SACRIFICED);
  EXPECT_EQ(bindLog(), "Discarded a\n");
  free_bp(bp);
}

}  // namespace

namespace {

// Bind cycles whose sub-problems meet a binder memory that runs out after
// `left` bytes: every give-up names its step and size, in the binder log
// and the bind history, and resolve then reports failure.
class SolveMemory : public SolveTest {
 protected:
  static constexpr int kPairs = 6;

  // kPairs independent collocated pairs of floating resources on two nodes.
  void build() {
    arr.clear();
    rels.clear();
    names.clear();
    resource_structure* n1 = node("n1");
    resource_structure* n2 = node("n2");
    for (int i = 0; i < kPairs; ++i) {
      resource_structure* f = floating(("f" + std::to_string(i)).c_str(), {n1, n2});
      resource_structure* g = floating(("g" + std::to_string(i)).c_str(), {n1, n2});
      rel(g, REL_COLLOCATED, f);
      rel(g, REL_STARTSAFTER, f);
    }
  }
  // One cycle; the binder memory, its ceiling at the first tier, keeps
  // `left` bytes (none with left < 0) once discovery is done.
  bool cycle(int32_t left) {
    mem.setMemoryCeiling(static_cast<uint64_t>(QelBinderMemory::kNumBlocks) * QelBinderMemory::kBlockSize);
    build();
    binder_begin_cycle();
    lines.clear();
    bp = discover();
    EXPECT_NE(bp, nullptr);
    if (bp == nullptr) return false;
    EXPECT_EQ(bp->num_bsg, kPairs);
    if (left >= 0) {
      while (mem.blocksTaken() < QelBinderMemory::kNumBlocks - 1) EXPECT_NE(mem.perm_mem(QelBinderMemory::kBlockSize), nullptr);
      EXPECT_NE(mem.perm_mem(QelBinderMemory::kBlockSize - left), nullptr);
    }
    const bool ok = binder_resolve(bp) != 0;
    binder_end_cycle(bp);
    return ok;
  }
  // The binder log's lines that report a give-up for want of memory.
  std::vector<std::string> noMemoryLines() {
    std::vector<std::string> out;
    const std::string log = bindLog();
    for (size_t at = 0, nl; at < log.size(); at = nl + 1) {
      nl = log.find('\n', at);
      if (nl == std::string::npos) nl = log.size();
      const std::string l = log.substr(at, nl - at);
      if (l.rfind("Binder memory cannot hold", 0) == 0) out.push_back(l);
    }
    return out;
  }

  binding_problem_structure* bp = nullptr;
};

TEST_F(SolveMemory, EverySubProblemThatDoesNotFitIsReported) {
  ASSERT_TRUE(cycle(-1));
  EXPECT_TRUE(noMemoryLines().empty());
  std::set<std::string> steps;
  std::set<int> subgroups;
  int fitted = -1;
  for (int32_t left = 0; left <= 16384 && fitted < 0; left += 8) {
    SCOPED_TRACE(left);
    const bool ok = cycle(left);
    const std::vector<std::string> reported = noMemoryLines();
    if (ok) {
      EXPECT_TRUE(reported.empty());
      fitted = left;
      continue;
    }
    // A stop for memory ends the cycle: one line, the same in the history.
    ASSERT_EQ(reported.size(), 1u) << bindLog();
    EXPECT_EQ(count(reported[0]), 1);
    // "... (<step> of binding subgroup <n>, <size> resources)"
    const std::string head = "Binder memory cannot hold the binding problem (", mid = " of binding subgroup ";
    const std::string& l = reported[0];
    const size_t at = l.find(mid), comma = l.find(", ", at == std::string::npos ? 0 : at);
    ASSERT_TRUE(l.rfind(head, 0) == 0 && at != std::string::npos && comma != std::string::npos) << l;
    const int n = atoi(l.c_str() + at + mid.size()), size = atoi(l.c_str() + comma + 2);
    steps.insert(l.substr(head.size(), at - head.size()));
    subgroups.insert(n);
    EXPECT_EQ(l, head + *steps.find(l.substr(head.size(), at - head.size())) + mid + std::to_string(n) + ", " +
                     std::to_string(size) + " resources)");
    EXPECT_GE(n, 1);
    EXPECT_LE(n, kPairs);
    EXPECT_GT(size, 0);
    // Resolve ends there.
    EXPECT_FALSE(logged("Processing binding subgroup " + std::to_string(n + 1) + ":"));
  }
  EXPECT_GT(fitted, 0) << "the problem never fitted";
  // The contribution rows are binder memory like the rest.
  EXPECT_EQ(steps, (std::set<std::string>{"sub-problem", "constraints", "options", "contributions"}));
  EXPECT_GT(subgroups.size(), 1u);
}

}  // namespace

namespace {

// The cluster benchmark's model at the size the binder memory stops holding:
// 8 nodes, chains of 5 floating resources with one fixed constituent per
// node ranked by Selects, each StartsAfter and Collocated with the one
// before it. Past what the memory holds the cycle must say so.
class SolveClusterChains : public SolveTest {
 protected:
  static constexpr int kNodes = 8, kChain = 5;

  void build(int floaters) {
    arr.reserve(static_cast<size_t>(floaters) * (kNodes + 1) + kNodes);
    std::vector<resource_structure*> nodes;
    for (int k = 0; k < kNodes; ++k) nodes.push_back(node(("n" + std::to_string(k)).c_str()));
    resource_structure* prev = nullptr;
    for (int i = 0; i < floaters; ++i) {
      const int chain = i / kChain;
      resource_structure* f = add(("f" + std::to_string(i)).c_str(), NAT_FLOATING | NAT_UNGROUPED);
      f->selPol = 0x80;
      for (int k = 0; k < kNodes; ++k) {
        resource_structure* n = nodes[static_cast<size_t>((chain + k) % kNodes)];
        resource_structure* m = fixed((std::string(f->name) + "@" + n->name).c_str(), n);
        rel(f, REL_SELECT, m, 0, k + 1);
        m->nature &= ~NAT_UNGROUPED;
      }
      if (i % kChain != 0) {
        rel(f, REL_STARTSAFTER, prev);
        rel(f, REL_COLLOCATED, prev);
      }
      prev = f;
    }
  }
};

TEST_F(SolveClusterChains, ALargeProblemIsPlacedWithinTheCeilingAndGivenUpPastIt) {
  // 20,000 floating resources: the problem's index of its entries and the
  // other arrays of one word per resource pass one block and come from the
  // heap tier; at the default ceiling the whole problem is placed.
  constexpr int kLargest = 20000;
  build(kLargest);
  mem.setTraceLevel(1);
  binder_begin_cycle();
  binding_problem_structure* bp = discover();
  ASSERT_NE(bp, nullptr);
  EXPECT_EQ(bp->num_res, kLargest);
  EXPECT_EQ(bp->num_bsg, kLargest / kChain);
  EXPECT_EQ(binder_resolve(bp), 1) << bindLog();
  EXPECT_EQ(bp->num_solved, kLargest / kChain);
  EXPECT_GT(mem.extraBlocks(), 0u);
  binder_end_cycle(bp);

  // With the ceiling at the first tier the same problem does not fit: the
  // discovery gives it up and the binder log names the step.
  mem.setMemoryCeiling(static_cast<uint64_t>(QelBinderMemory::kNumBlocks) * QelBinderMemory::kBlockSize);
  binder_begin_cycle();
  for (resource_structure& r : arr) r.ct = nullptr;
  mem.bindLog().set("");
  lines.clear();
  EXPECT_EQ(discover(), nullptr);
  EXPECT_NE(bindLog().find("Binder memory cannot hold the binding problem ("), std::string::npos) << bindLog();
  EXPECT_LE(mem.blocksTaken(), QelBinderMemory::kNumBlocks);
  binder_end_cycle(nullptr);

  // 1,450 of them with the memory taken but for half of what the
  // sub-problems need: the master fits, a late binding subgroup does not.
  constexpr int kFloaters = 1450;
  arr.clear();
  build(kFloaters);
  binder_begin_cycle();
  bp = discover();
  ASSERT_NE(bp, nullptr);
  const int32_t discovered = mem.blocksTaken();
  ASSERT_EQ(binder_resolve(bp), 1);
  const int32_t solving = mem.blocksTaken() - discovered;
  binder_end_cycle(bp);
  binder_begin_cycle();
  for (resource_structure& r : arr) r.ct = nullptr;
  mem.bindLog().set("");
  bp = discover();
  ASSERT_NE(bp, nullptr);
  while (mem.blocksTaken() < QelBinderMemory::kNumBlocks - solving / 2)
    ASSERT_NE(mem.perm_mem(QelBinderMemory::kBlockSize), nullptr);
  EXPECT_EQ(binder_resolve(bp), 0);
  EXPECT_EQ(mem.blocksTaken(), QelBinderMemory::kNumBlocks);
  const std::string head = "Binder memory cannot hold the binding problem (", mid = " of binding subgroup ";
  const std::string log = bindLog();
  const size_t at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(logged(line));
  const size_t sub = line.find(mid);
  ASSERT_NE(sub, std::string::npos) << line;
  const std::string step = line.substr(head.size(), sub - head.size());
  EXPECT_TRUE(step == "sub-problem" || step == "constraint table" || step == "constraints" || step == "options" ||
              step == "contributions")
      << line;
  const int n = atoi(line.c_str() + sub + mid.size());
  EXPECT_GT(n, 1);
  EXPECT_LT(n, kFloaters / kChain);
  RecordProperty("stopped_at_subgroup", n);
  binder_end_cycle(bp);

  // At the default ceiling, with the first tier taken as before, the blocks
  // past it hold the rest: every subgroup solved, every floating resource on
  // a node.
  mem.setMemoryCeiling(0);
  lines.clear();
  binder_begin_cycle();
  arr.clear();
  rels.clear();
  names.clear();
  build(kFloaters);
  bp = discover();
  ASSERT_NE(bp, nullptr);
  while (mem.blocksTaken() < QelBinderMemory::kNumBlocks - solving / 2)
    ASSERT_NE(mem.perm_mem(QelBinderMemory::kBlockSize), nullptr);
  EXPECT_EQ(binder_resolve(bp), 1);
  EXPECT_EQ(bp->num_solved, kFloaters / kChain);
  EXPECT_GT(mem.extraBlocks(), 0u);
  EXPECT_EQ(bindLog().find("Binder memory cannot hold"), std::string::npos);
  const auto bound = std::count_if(arr.begin(), arr.end(), [](const resource_structure& r) {
    return (r.nature & NAT_FIXED) && r.binding_status == BST_BOUND;
  });
  EXPECT_EQ(bound, kFloaters);
  binder_end_cycle(bp);
}

TEST_F(SolveClusterChains, DiscoveryTableIsTheOneAddResAndExpandListBuild) {
  build(60);
  // A partner outside the driver's array joins through the relationships.
  resource_structure* outside = res("outside", NAT_FLOATING | NAT_UNGROUPED);
  rel(&arr[20], REL_COLLOCATED, outside);
  rel(outside, REL_STARTSAFTER, &arr[40]);
  auto table = [](binding_problem_structure* bp) {
    std::vector<resource_structure*> out;
    for (constraint_table_structure* e = bp->mct; e != nullptr; e = e->next) out.push_back(e->resource);
    return out;
  };
  binder_begin_cycle();
  binding_problem_structure* ref = new_bp(0);
  for (resource_structure& r : arr) ASSERT_EQ(addRes(ref, &r), 1);
  ASSERT_EQ(expand_list(ref), 1);
  ASSERT_EQ(cullRes(ref), 1);
  const std::vector<resource_structure*> want = table(ref);
  const int32_t wantCount = ref->num_res;
  free_bp(ref);
  binder_end_cycle(nullptr);

  binder_begin_cycle();
  binding_problem_structure* bp = discover();
  ASSERT_NE(bp, nullptr);
  EXPECT_EQ(table(bp), want);
  EXPECT_EQ(bp->num_res, wantCount);
  EXPECT_EQ(bp->num_res, 61);
  EXPECT_NE(std::find(want.begin(), want.end(), outside), want.end());
  for (constraint_table_structure* e = bp->mct; e != nullptr; e = e->next) EXPECT_EQ(e->resource->ct, e);
  binder_end_cycle(bp);
}

}  // namespace

namespace {

// A decision does not land beside an online resource it must be apart
// from, whichever of the two holds the anti-collocation.
class Separation : public SolveTest {};

TEST_F(Separation, OnlinePartnerKeepsItsNodeToItself) {
  struct Case {
    bool aHolds;  // a AntiCollocated b, else b AntiCollocated a
    bool twoNodes;
    bool grouped;  // b a member of a group, which relaxation may thin
  };
  for (const Case& c : {Case{true, true, false}, Case{false, true, false}, Case{true, false, false},
                        Case{false, false, false}, Case{true, false, true}}) {
    arr.clear();
    lines.clear();
    mem.bindLog().set("");
    resource_structure* n1 = node("n1");
    resource_structure* n2 = c.twoNodes ? node("n2") : nullptr;
    resource_structure* a = c.twoNodes ? floating("a", {n1, n2}) : floating("a", {n1});
    const uint32_t bNature = c.grouped ? NAT_FLOATING : NAT_FLOATING | NAT_UNGROUPED;
    resource_structure* b = c.twoNodes ? floating("b", {n1, n2}, bNature) : floating("b", {n1}, bNature);
    b->selPol |= 0x1;  // ordered: n1 first
    if (c.grouped) {
      resource_structure* g = add("g", NAT_GROUP);
      g->mandatory = 1;
      rel(g, REL_BIND_HASMEMBER, b);
    }
    if (c.aHolds)
      rel(a, REL_ANTI_COLLOCATED, b);
    else
      rel(b, REL_ANTI_COLLOCATED, a);
    a->observed_status = kOnline;
    member(a, n1)->observed_status = kOnline;
    bool ok = false;
    binding_problem_structure* bp = run(&ok);
    const std::string what = std::string(c.aHolds ? "a holds" : "b holds") + (c.twoNodes ? ", two nodes" : ", one node") +
                             (c.grouped ? ", grouped" : "");
    EXPECT_TRUE(ok) << what;
    EXPECT_EQ(member(a, n1)->binding_status, BST_BOUND) << what;
    EXPECT_NE(member(b, n1)->binding_status, BST_BOUND) << what;
    if (c.twoNodes) {
      EXPECT_EQ(member(b, n2)->binding_status, BST_BOUND) << what;
      EXPECT_EQ(b->gave_up, 0u) << what;
    } else if (c.grouped) {
      EXPECT_TRUE(b->nature & NAT_DISCARDED) << what << ": the group gives its member up";
    } else {
      EXPECT_EQ(b->gave_up, BIND_GAVE_UP_RESOURCE) << what;
    }
    free_bp(bp);
  }
}

}  // namespace

namespace {

// Resolve finds each sub-problem's groups from its members' links; with
// detail tracing it scans every master group against the sub-problem's
// table instead. Generated problems with plain groups spanning subgroups,
// nested groups and groups with collocated or anti-collocated members come
// out the same either way, down to the chains of actualized relationships
// and failures.
class ResolveCut : public SolveTest {
 protected:
  uint32_t seed = 1;
  uint32_t below(uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return ((seed >> 8) & 0xFFFFFF) % n;
  }

  void build(uint32_t s) {
    seed = s;
    arr.clear();
    rels.clear();
    names.clear();
    std::vector<resource_structure*> ns;
    for (int k = 0; k < 3; ++k) ns.push_back(node(("n" + std::to_string(k)).c_str()));
    std::vector<resource_structure*> fs;
    const int count = 6 + static_cast<int>(below(10));
    for (int i = 0; i < count; ++i) {
      std::vector<resource_structure*> on;
      for (resource_structure* n : ns)
        if (below(4) != 0) on.push_back(n);
      if (on.empty()) on.push_back(ns[0]);
      resource_structure* f = add(("f" + std::to_string(i)).c_str(), NAT_FLOATING | NAT_UNGROUPED);
      f->selPol = 0x80;
      int order = 1;
      for (resource_structure* n : on) {
        resource_structure* m = fixed((std::string(f->name) + "@" + n->name).c_str(), n,
                                      below(7) == 0 ? kOnline : kOffline);
        rel(f, REL_SELECT, m, 0, order++);
        m->nature &= ~NAT_UNGROUPED;
      }
      fs.push_back(f);
    }
    for (int t = static_cast<int>(below(6)); t > 0; --t) {
      resource_structure* a = fs[below(static_cast<uint32_t>(count))];
      resource_structure* b = fs[below(static_cast<uint32_t>(count))];
      if (a != b) rel(a, below(2) == 0 ? REL_COLLOCATED : REL_ANTI_COLLOCATED, b);
    }
    const uint32_t kinds[] = {0, 0, NAT_COLLOCATED_MEMBERS, NAT_ANTI_COLLOCATED_MEMBERS};
    std::vector<resource_structure*> gs;
    for (int g = static_cast<int>(1 + below(3)); g > 0; --g) {
      resource_structure* grp = add(("g" + std::to_string(gs.size())).c_str(), NAT_GROUP | kinds[below(4)]);
      grp->mandatory = static_cast<QEL_BOOL>(below(2));
      for (int m = static_cast<int>(1 + below(3)); m > 0; --m) {
        resource_structure* f = fs[below(static_cast<uint32_t>(count))];
        rel(grp, REL_BIND_HASMEMBER, f);
        f->nature &= ~NAT_UNGROUPED;
      }
      if (!gs.empty() && below(2) == 0) rel(gs.back(), REL_HASMEMBER, grp);
      gs.push_back(grp);
    }
  }

  // What a resolve leaves: its answer, the statuses and decisions of the
  // records, the actualized relationships and the failures, in order.
  std::string outcome(int32_t trace) {
    binder_begin_cycle();
    std::string out;
    binding_problem_structure* bp = discover(trace);
    if (bp == nullptr) return "no problem";
    out += "resolve " + std::to_string(binder_resolve(bp)) + " of " + std::to_string(bp->num_bsg) + " solved " +
           std::to_string(bp->num_solved) + "\n";
    for (const resource_structure& r : arr) {
      out += std::string(r.name) + " " + std::to_string(r.binding_status) + " " + std::to_string(r.gave_up) + " " +
             std::to_string(r.usage_count);
      if (r.option != nullptr)
        for (option_structure* o = r.option->options; o != nullptr; o = o->next)
          out += " " + std::string(o->location != nullptr ? o->location->name : "-") + ":" +
                 std::to_string(o->option_state);
      out += "\n";
    }
    for (relationship_structure* a = bp->act_rels; a != nullptr; a = a->next_act)
      out += std::string("act ") + a->dependent->name + " " + std::to_string(a->reltype) + " " + a->supporting->name + "\n";
    for (bind_failure_structure* f = bp->failures; f != nullptr; f = f->next) {
      out += "failed " + std::to_string(f->bind_subgroup) + ":";
      for (int32_t k = 0; k < f->num_res; ++k) out += std::string(" ") + f->resources[k]->name;
      out += "\n";
    }
    binder_end_cycle(bp);
    return out;
  }
};

TEST_F(ResolveCut, GroupsOfASubProblemAreTheOnesTheDetailScanFinds) {
  int split = 0;
  for (uint32_t s = 1; s <= 60; ++s) {
    SCOPED_TRACE(s);
    build(s);
    const std::string plain = outcome(0);
    build(s);
    const std::string detail = outcome(BIND_TRACE_DETAIL);
    EXPECT_EQ(plain, detail);
    split += plain.find(" of 1 ") == std::string::npos && plain.find("act ") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(split, 10) << "too few problems of several subgroups with actualized relationships";
}

}  // namespace

namespace {

// A dependent is not placed while what its dependency or start order waits
// for cannot run; with a supporter placed it is, and one that runs after a
// start order keeps running.
class WaitingDependent : public SolveTest {};

TEST_F(WaitingDependent, StaysOutWithItsSupporter) {
  struct Case {
    int32_t order;        // REL_BIND_DEPENDSON or REL_BIND_STARTSAFTER
    bool supporterRuns;   // the supporter has a member, else none
    bool dependentRuns;   // the dependent's member is online
  };
  for (const Case& c : {Case{REL_BIND_DEPENDSON, false, false}, Case{REL_BIND_DEPENDSON, false, true},
                        Case{REL_BIND_STARTSAFTER, false, false}, Case{REL_BIND_STARTSAFTER, false, true},
                        Case{REL_BIND_DEPENDSON, true, false}, Case{REL_BIND_STARTSAFTER, true, true}})
    for (bool reversed : {false, true}) {
      arr.clear();
      lines.clear();
      mem.bindLog().set("");
      resource_structure* n1 = node("n1");
      resource_structure *s = nullptr, *d = nullptr;
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) != reversed)
          s = c.supporterRuns ? floating("s", {n1}) : floating("s", {});
        else
          d = floating("d", {n1});
      }
      rel(d, c.order, s);
      if (c.dependentRuns) {
        d->observed_status = kOnline;
        member(d, n1)->observed_status = kOnline;
      }
      bool ok = false;
      binding_problem_structure* bp = run(&ok);
      const std::string what = std::string(c.order == REL_BIND_DEPENDSON ? "DependsOn" : "StartsAfter") +
                               (c.supporterRuns ? ", supporter placed" : ", supporter without members") +
                               (c.dependentRuns ? ", dependent online" : "") + (reversed ? ", reversed" : "");
      EXPECT_TRUE(ok) << what;
      // A start order orders starts only: a dependent that runs runs on.
      if (c.supporterRuns || (c.order == REL_BIND_STARTSAFTER && c.dependentRuns)) {
        EXPECT_EQ(member(d, n1)->binding_status, BST_BOUND) << what;
        EXPECT_EQ(d->gave_up, 0u) << what;
      } else {
        EXPECT_NE(member(d, n1)->binding_status, BST_BOUND) << what;
        EXPECT_EQ(d->gave_up, BIND_GAVE_UP_RESOURCE) << what;
        EXPECT_TRUE(bindLogHas("Placement breaks a rule: d waits for s\n")) << what << "\n" << bindLog();
      }
      free_bp(bp);
    }
}

TEST_F(WaitingDependent, ADependencyGoesWithItsSupporterAStartOrderOnlyWaits) {
  // s cannot run: desired offline, or given up by the placement check in a
  // sub-problem solved before d's (s holds a collocation toward x, which
  // has no option; a start order or a dependency puts d in a binding
  // subgroup after s's). A dependent goes with s whether it runs or not; a
  // start order keeps one that does not run out and leaves one that runs.
  enum Why { kDesiredOffline, kGivenUpBefore };
  for (Why why : {kDesiredOffline, kGivenUpBefore})
    for (int32_t order : {REL_BIND_DEPENDSON, REL_BIND_STARTSAFTER})
      for (bool dependentRuns : {false, true})
        for (bool reversed : {false, true}) {
          arr.clear();
          lines.clear();
          mem.bindLog().set("");
          resource_structure* n1 = node("n1");
          resource_structure *s = nullptr, *d = nullptr;
          for (int k = 0; k < 2; ++k) {
            if ((k == 0) != reversed)
              s = floating("s", {n1});
            else
              d = floating("d", {n1});
          }
          if (why == kDesiredOffline) s->desired_status = 2;
          if (why == kGivenUpBefore) rel(s, REL_COLLOCATED, floating("x", {}));
          rel(d, order, s);
          if (dependentRuns) {
            d->observed_status = kOnline;
            member(d, n1)->observed_status = kOnline;
          }
          bool ok = false;
          binding_problem_structure* bp = run(&ok);
          const std::string what = std::string(why == kDesiredOffline ? "s desired offline" : "s given up before") +
                                   (order == REL_BIND_DEPENDSON ? ", DependsOn" : ", StartsAfter") +
                                   (dependentRuns ? ", d runs" : "") + (reversed ? ", reversed" : "");
          EXPECT_TRUE(ok) << what;
          if (order == REL_BIND_STARTSAFTER && dependentRuns) {
            EXPECT_EQ(member(d, n1)->binding_status, BST_BOUND) << what << "\n" << bindLog();
            EXPECT_EQ(d->gave_up, 0u) << what;
          } else {
            EXPECT_NE(member(d, n1)->binding_status, BST_BOUND) << what << "\n" << bindLog();
            EXPECT_NE(d->gave_up, 0u) << what;
          }
          free_bp(bp);
        }
}

TEST_F(WaitingDependent, AStartOrderHolderThatRunsIsNotGivenUpForItsSupporterInRelaxation) {
  // d runs and starts after s, which is desired offline; x and y cannot
  // both run on n2, so relaxation goes as far as the floating resources. d is
  // not given up as one waiting for s, and runs on.
  for (bool reversed : {false, true}) {
    arr.clear();
    lines.clear();
    mem.bindLog().set("");
    resource_structure* n1 = node("n1");
    resource_structure *s = nullptr, *d = nullptr;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) != reversed)
        s = floating("s", {n1});
      else
        d = floating("d", {n1});
    }
    s->desired_status = 2;
    rel(d, REL_BIND_STARTSAFTER, s);
    d->observed_status = kOnline;
    member(d, n1)->observed_status = kOnline;
    resource_structure* n2 = node("n2");
    resource_structure* x = floating("x", {n2});
    resource_structure* y = floating("y", {n2});
    rel(x, REL_ANTI_COLLOCATED, y);
    rel(y, REL_ANTI_COLLOCATED, d);  // met, and one binding subgroup with d
    bool ok = false;
    binding_problem_structure* bp = run(&ok);
    EXPECT_TRUE(ok) << reversed;
    EXPECT_EQ(member(d, n1)->binding_status, BST_BOUND) << reversed << "\n" << bindLog();
    EXPECT_FALSE(bindLogHas("Discarded d\n")) << reversed << "\n" << bindLog();
    free_bp(bp);
  }
}

}  // namespace
