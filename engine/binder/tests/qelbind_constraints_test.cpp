// Constraint codes of small problems, binding and constraint subgroups.
#include "binder_fixture.h"

namespace {

using Constraints = BinderTest;

// Checks the codes that say how two resources must be placed to each other, and the binding and
// constraint subgroups numbered from them. The first tests call constraint() on pairs of records,
// or read the codes problem() set up, for direct relationships, groups, nesting and membership
// cycles. The later ones run the numbering and look at the subgroup kept with each entry. Two of
// them draw random problems from a fixed seed, so a failure repeats, and compare the result with a
// plain scan or with the traced run. Tests that match trace lines clear the captured ones where
// older lines could interfere.
TEST_F(Constraints, DiagonalDirectAndConditionalCodes) {
  resource_structure* a = res("a", NAT_FIXED);
  resource_structure* b = res("b", NAT_FIXED);
  resource_structure* c = res("c", NAT_FIXED);
  relationship_structure* aff = rel(c, REL_AFFINITY, b, RELCOND_IFONLINE);
  rel(a, REL_COLLOCATED, b);
  binding_problem_structure* bp = problem({a, b, c}, BIND_TRACE_DETAIL);
  EXPECT_EQ(code(bp, a, a), CON_COLLOCATED);
  EXPECT_TRUE(logged("...self collocated..."));
  EXPECT_EQ(code(bp, a, b), CON_COLLOCATED);
  EXPECT_EQ(code(bp, b, a), 0);
  EXPECT_TRUE(logged("...direct collocation..."));
  EXPECT_TRUE(logged("...b->a..."));
  EXPECT_TRUE(logged("  none..."));
  EXPECT_EQ(code(bp, c, b), 0);  // c is online: the condition does not hold
  // With c no longer online its IfOnline affinity counts and carries the optional bit. Changing
  // the condition to IfOffline for the same state turns this around, and the code drops to 0.
  c->observed_status = 0x4;
  EXPECT_EQ(constraint(c, b, nullptr, 0), CON_AFFINITY | CON_OPTIONAL);
  aff->relcond = RELCOND_IFOFFLINE;
  EXPECT_EQ(constraint(c, b, nullptr, 0), 0);
  // A null resource is answered with a code of its own instead of being read.
  EXPECT_EQ(constraint(nullptr, b, nullptr, 0), CON_BAD_RESOURCE);
}

// The group places no members itself, so what is found between a and b comes from a's relationship
// to the group and is passed on to its member.
TEST_F(Constraints, ThroughAGroupWithoutPlacement) {
  resource_structure* a = res("a", NAT_FIXED);
  resource_structure* g = res("G", NAT_GROUP);
  resource_structure* b = res("b", NAT_FIXED);
  resource_structure* x = res("x", NAT_FIXED);
  rel(g, REL_BIND_HASMEMBER, b);
  rel(a, REL_COLLOCATED, g, RELCOND_IFONLINE);
  // The IfOnline relationship counts while a is at 0x4 and G at 0x200. The direct code to G keeps
  // the optional bit, but the code that reaches b through G does not. Once G is at 0x4 too, both
  // codes are 0.
  a->observed_status = 0x4;
  g->observed_status = 0x200;
  EXPECT_EQ(constraint(a, b, nullptr, 0), CON_COLLOCATED);
  EXPECT_EQ(constraint(a, g, nullptr, 0), CON_COLLOCATED | CON_OPTIONAL);
  g->observed_status = 0x4;
  EXPECT_EQ(constraint(a, b, nullptr, 0), 0);
  EXPECT_EQ(constraint(a, g, nullptr, 0), 0);

  resource_structure* a2 = res("a2", NAT_FIXED);
  rel(a2, REL_ANTI_COLLOCATED, g);
  EXPECT_EQ(constraint(a2, b, nullptr, 0), CON_ANTI_COLLOCATED);
  resource_structure* a3 = res("a3", NAT_FIXED);
  // IsStartable brings site collocation along, so the expected code has two bits.
  rel(a3, REL_ISSTARTABLE, g);
  EXPECT_EQ(constraint(a3, g, nullptr, 0), CON_IS_STARTABLE | CON_SITE_COLLOCATED);
  // A member inherits its holder's relationships.
  rel(g, REL_COLLOCATED, x);
  EXPECT_EQ(constraint(b, x, nullptr, 0), CON_COLLOCATED);
}

TEST_F(Constraints, MemberPlacementOfGroups) {
  // Each row pairs a member placement with the codes it must give between two members, from the
  // group to a member, and from a member to the group.
  struct Case {
    uint32_t placement;
    int32_t members, groupToMember, memberToGroup;
  } cases[] = {
      {NAT_COLLOCATED_MEMBERS, CON_COLLOCATED, CON_COLLOCATED, CON_COLLOCATED},
      {NAT_ANTI_COLLOCATED_MEMBERS, CON_ANTI_COLLOCATED, CON_ANTI_COLLOCATED, CON_ANTI_COLLOCATED},
      {NAT_AFFINITY_MEMBERS, CON_AFFINITY, CON_AFFINITY, CON_AFFINITY},
      {NAT_ANTI_AFFINITY_MEMBERS, CON_ANTI_AFFINITY, CON_ANTI_AFFINITY, CON_ANTI_AFFINITY},
  };
  for (const Case& c : cases) {
    resource_structure* g = res("G", NAT_GROUP | c.placement);
    resource_structure* b = res("b", NAT_FIXED);
    resource_structure* d = res("c", NAT_FIXED);
    rel(g, REL_BIND_HASMEMBER, b);
    rel(g, REL_BIND_HASMEMBER, d);
    // The groups of all rounds have the same name, so a line left from an earlier round would
    // satisfy the check below.
    lines.clear();
    EXPECT_EQ(constraint(b, d, nullptr, BIND_TRACE_DETAIL), c.members) << c.placement;
    EXPECT_EQ(constraint(d, b, nullptr, 0), c.members);
    EXPECT_TRUE(logged(" ... group member of G..."));
    EXPECT_EQ(constraint(g, b, nullptr, 0), c.groupToMember);
    EXPECT_EQ(constraint(b, g, nullptr, 0), c.memberToGroup);
  }
}

// The outer group keeps its members together and the inner one keeps its own apart; from inner to
// c the inner group's anti-collocation is what comes out.
TEST_F(Constraints, NestedPlacementMergesWithTheMembersOwn) {
  resource_structure* outer = res("outer", NAT_GROUP | NAT_COLLOCATED_MEMBERS);
  resource_structure* inner = res("inner", NAT_GROUP | NAT_ANTI_COLLOCATED_MEMBERS);
  resource_structure* c = res("c", NAT_FIXED);
  resource_structure* b = res("b", NAT_FIXED);
  rel(outer, REL_HASMEMBER, inner);
  rel(outer, REL_BIND_HASMEMBER, c);
  rel(inner, REL_BIND_HASMEMBER, b);
  EXPECT_EQ(constraint(inner, c, nullptr, 0), CON_ANTI_COLLOCATED);
  // Membership reaches through nesting: b is in inner and inner is in outer, one step by HasMember
  // and one by bind/HasMember. It does not run sideways, so c is not in inner, and a null group
  // has no members.
  EXPECT_EQ(isGroupMember(outer, b), 1);
  EXPECT_EQ(isGroupMember(inner, c), 0);
  EXPECT_EQ(isGroupMember(nullptr, b), 0);
}

// A group nested in one that keeps its members apart: its own members are
// placed by its own member placement alone, and the outer group's other
// members are kept apart from them.
TEST_F(Constraints, NestedGroupPlacesItsOwnMembers) {
  struct Case {
    uint32_t inner;
    int32_t between;
  } cases[] = {{0, 0}, {NAT_COLLOCATED_MEMBERS, CON_COLLOCATED}, {NAT_AFFINITY_MEMBERS, CON_AFFINITY}};
  for (const Case& c : cases) {
    resource_structure* outer = res("outer", NAT_GROUP | NAT_ANTI_COLLOCATED_MEMBERS);
    resource_structure* inner = res("inner", NAT_GROUP | c.inner);
    resource_structure* h = res("h", NAT_FIXED);
    resource_structure* x = res("x", NAT_FIXED);
    resource_structure* y = res("y", NAT_FIXED);
    rel(outer, REL_HASMEMBER, h);
    rel(outer, REL_HASMEMBER, inner);
    rel(inner, REL_HASMEMBER, x);
    rel(inner, REL_HASMEMBER, y);
    EXPECT_EQ(constraint(x, y, nullptr, 0), c.between) << c.inner;
    EXPECT_EQ(constraint(y, x, nullptr, 0), c.between) << c.inner;
    // h and y meet in outer, so its anti-collocation holds between them whatever inner asks for
    // its own members.
    EXPECT_EQ(constraint(h, y, nullptr, 0), CON_ANTI_COLLOCATED) << c.inner;
    if (c.inner == 0) EXPECT_EQ(constraint(x, h, nullptr, 0), CON_ANTI_COLLOCATED);
  }
}

TEST_F(Constraints, MergeTable) {
  // Opposite demands cancel to 0, while two equal ones stay as they are. Further down, a site
  // anti-collocation met by an affinity comes out as the weaker anti-affinity.
  EXPECT_EQ(merge_constraints(CON_COLLOCATED, CON_ANTI_COLLOCATED), 0);
  EXPECT_EQ(merge_constraints(CON_ANTI_COLLOCATED, CON_ANTI_COLLOCATED), CON_ANTI_COLLOCATED);
  EXPECT_EQ(merge_constraints(CON_COLLOCATED, 0x1011), 0x1011);
  EXPECT_EQ(merge_constraints(CON_AFFINITY, CON_GROUP_MEMBER), CON_AFFINITY);
  EXPECT_EQ(merge_constraints(CON_IS_STARTABLE, CON_COLLOCATED), 0x44);
  EXPECT_EQ(merge_constraints(CON_SITE_ANTI_COLLOCATED, CON_AFFINITY), CON_ANTI_AFFINITY);
  EXPECT_EQ(merge_constraints(CON_COLLOCATED, CON_VISITED), 0);
  EXPECT_EQ(merge_constraints(CON_OPTIONAL, CON_COLLOCATED), 0);
  // 0x4001 has to merge just as plain CON_COLLOCATED does behind each of these first codes, so its
  // higher bit must not influence the result.
  for (long con1 : {CON_COLLOCATED, CON_AFFINITY, CON_ANTI_COLLOCATED, CON_ANTI_AFFINITY, CON_IS_STARTABLE,
                    CON_SITE_COLLOCATED, CON_SITE_ANTI_COLLOCATED})
    EXPECT_EQ(merge_constraints(con1, 0x4001), merge_constraints(con1, CON_COLLOCATED)) << con1;
}

TEST_F(Constraints, WalksEndOnVisitedResourcesAndMembershipCycles) {
  resource_structure* g1 = res("G1", NAT_GROUP);
  resource_structure* g2 = res("G2", NAT_GROUP);
  resource_structure* x = res("x", NAT_FIXED);
  // The two collocations form a loop with no way to x. The walk from G1 goes to G2 and back to G1,
  // finds it visited, and ends with 0.
  rel(g1, REL_COLLOCATED, g2);
  rel(g2, REL_COLLOCATED, g1);
  EXPECT_EQ(constraint(g1, x, nullptr, BIND_TRACE_DETAIL), 0);
  EXPECT_TRUE(logged("...been here before..."));

  // A HasMember cycle: h1 holds h2 holds h1, and b is in h2.
  resource_structure* h1 = res("H1", NAT_GROUP | NAT_COLLOCATED_MEMBERS);
  resource_structure* h2 = res("H2", NAT_GROUP);
  resource_structure* b = res("b", NAT_FIXED);
  resource_structure* other = res("other", NAT_GROUP);
  rel(h1, REL_HASMEMBER, h2);
  rel(h2, REL_HASMEMBER, h1);
  rel(h2, REL_BIND_HASMEMBER, b);
  EXPECT_EQ(isGroupMember(other, b), 0);
  EXPECT_EQ(isGroupMember(h1, b), 1);
  // Ends; a holder reached again passes CON_VISITED through unmerged.
  EXPECT_EQ(constraint(b, x, nullptr, 0) & ~CON_VISITED, 0);
  binding_problem_structure* bp = problem({b, x});
  // Goes down from H1 through H2 to b and has to end although H2 leads back to H1; b still gets
  // the number passed in.
  EXPECT_EQ(prime_bind_subgroup(bp, h1, 1), 1);
  EXPECT_EQ(b->ct->bind_subgroup, 1);
}

TEST_F(Constraints, DeepMembershipCyclesEndPastTheInlineSlots) {
  // c0 holds c1 ... holds c23 holds c0; m is in c23. The climbs pass more
  // holders than the walks keep inline.
  std::vector<resource_structure*> chain;
  for (int i = 0; i < 24; ++i) chain.push_back(res(("C" + std::to_string(i)).c_str(), NAT_GROUP));
  // The remainder closes the ring: for i = 23 the index is 24 % 24 = 0, so C23 holds C0.
  for (int i = 0; i < 24; ++i) rel(chain[static_cast<size_t>(i)], REL_HASMEMBER, chain[static_cast<size_t>((i + 1) % 24)]);
  resource_structure* m = res("m", NAT_FIXED);
  resource_structure* other = res("other", NAT_GROUP);
  rel(chain.back(), REL_BIND_HASMEMBER, m);
  // From m the climb starts at C23 and needs 23 more steps to reach C0. For other there is no
  // match anywhere, so the climb goes round the whole ring and must stop at a holder it has
  // already seen.
  EXPECT_EQ(isGroupMember(chain[0], m), 1);
  EXPECT_EQ(isGroupMember(chain[1], m), 1);
  EXPECT_EQ(isGroupMember(other, m), 0);
  binding_problem_structure* bp = problem({m});
  // Starts in the middle of the ring: from C5 it takes 18 steps down to C23, which holds m.
  EXPECT_EQ(prime_bind_subgroup(bp, chain[5], 3), 1);
  EXPECT_EQ(m->ct->bind_subgroup, 3);
}

TEST_F(Constraints, BindingSubgroupsWithoutTiesAndTheSort) {
  resource_structure* a = res("a", NAT_FIXED);
  resource_structure* b = res("b", NAT_FIXED);
  resource_structure* i = res("i", NAT_FIXED);
  // An independent resource stays out of the numbering: it keeps subgroup 0 and is not counted, so
  // three resources give two subgroups.
  i->isIndependent = 1;
  binding_problem_structure* bp = problem({a, b, i});
  ASSERT_EQ(set_bind_subgroups(bp), 1);
  EXPECT_EQ(bp->num_bsg, 2);
  EXPECT_EQ(a->ct->bind_subgroup, 1);
  EXPECT_EQ(b->ct->bind_subgroup, 2);
  EXPECT_EQ(i->ct->bind_subgroup, 0);

  // a depends on b: b's subgroup comes first.
  rel(a, REL_BIND_DEPENDSON, b);
  binding_problem_structure* bp2 = problem({a, b});
  ASSERT_EQ(set_bind_subgroups(bp2), 1);
  EXPECT_EQ(b->ct->bind_subgroup, 1);
  EXPECT_EQ(a->ct->bind_subgroup, 2);

  // Mutual dependency: swapped until combined into one.
  rel(b, REL_BIND_DEPENDSON, a);
  lines.clear();
  binding_problem_structure* bp3 = problem({a, b}, BIND_TRACE_DETAIL);
  // Each swap puts one direction right and the other wrong. With two subgroups, the third attempt
  // exceeds the limit of two swaps and combines them instead, so the sort ends.
  ASSERT_EQ(set_bind_subgroups(bp3), 1);
  EXPECT_EQ(bp3->num_bsg, 1);
  EXPECT_EQ(a->ct->bind_subgroup, b->ct->bind_subgroup);
  EXPECT_TRUE(logged("   ...combining bind subgroups 1 and 2..."));
}

// The sort of binding subgroups against the scan it replaces (every
// subgroup's entries found by a scan of the whole problem), on random
// binding orders between single resources, cycles among them included:
// the same numbers, the same count and the same swap and combine lines.
TEST_F(Constraints, SubgroupSortMatchesTheScanOverTheWholeProblem) {
  // Four types that order subgroups and one, the plain DependsOn, that must not: the scan below
  // skips it, and the sort has to ignore it as well.
  const int32_t kTypes[] = {REL_BIND_DEPENDSON, REL_BIND_STARTSAFTER, REL_BIND_STOPSAFTER, REL_BIND_FORCEDOWN,
                            REL_DEPENDSON};
  uint32_t seed = 7;
  int swapped = 0, combined = 0;
  auto draw = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // Drops the low eight bits, which repeat after short periods in a generator of this kind.
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const uint32_t n = 3 + draw(30);
    std::vector<resource_structure*> rs;
    for (uint32_t i = 0; i < n; ++i) rs.push_back(res(("s" + std::to_string(round) + "_" + std::to_string(i)).c_str(), NAT_FIXED));
    const uint32_t links = draw(2 * n);
    for (uint32_t k = 0; k < links; ++k) {
      resource_structure* a = rs[draw(n)];
      resource_structure* b = rs[draw(n)];
      if (a != b) rel(a, kTypes[draw(5)], b);
    }
    binding_problem_structure* bp = new_bp(BIND_TRACE_DETAIL);
    for (resource_structure* r : rs) addRes(bp, r);
    ASSERT_EQ(setup_constraints(bp), 1);
    // One subgroup per resource, as set_bind_subgroups leaves them here.
    for (int32_t i = 0; i < bp->num_res; ++i) bp->mra[i]->bind_subgroup = i + 1;
    bp->num_bsg = bp->num_res;
    // The reference: the scan, on a copy of the numbers.
    std::vector<int32_t> want(static_cast<size_t>(bp->num_res));
    for (int32_t i = 0; i < bp->num_res; ++i) want[static_cast<size_t>(i)] = bp->mra[i]->bind_subgroup;
    auto at = [&](const resource_structure* r) { return index(bp, const_cast<resource_structure*>(r)); };
    std::vector<std::string> wantLines{"...sorting bind subgroups..."};
    int32_t num = bp->num_bsg, swaps = 0;
    bool done = false;
    // A swap or a combination changes the numbers the scan goes by, so done ends both inner loops
    // at the first change and the scan starts again at subgroup 1. A full pass without a change
    // ends it.
    while (!done && num > 1) {
      done = true;
      for (int32_t g = 1; g <= num && done; ++g)
        for (int32_t i = 0; i < bp->num_res && done; ++i) {
          if (want[static_cast<size_t>(i)] != g) continue;
          // A subgroup must not come before one that its entries rely on, so supporting subgroups
          // with a number above g are out of order. The highest of them is the partner for the
          // swap.
          int32_t highest = 0;
          for (relationship_structure* r = bp->mra[i]->resource->rels_out; r != nullptr; r = r->next_out) {
            if (r->reltype != REL_BIND_DEPENDSON && r->reltype != REL_BIND_STARTSAFTER &&
                r->reltype != REL_BIND_STOPSAFTER && r->reltype != REL_BIND_FORCEDOWN)
              continue;
            const int32_t h = want[static_cast<size_t>(at(r->supporting))];
            if (h > g && h > highest) highest = h;
          }
          if (highest == 0) continue;
          // Without a limit, a cycle of dependencies would be swapped forever. More swaps than
          // there are subgroups is taken as a cycle, and the pair is combined.
          if (++swaps > num) {
            wantLines.push_back("   ...combining bind subgroups " + std::to_string(g) + " and " +
                                std::to_string(highest) + "...");
            // Closes the gap left by the dropped number: combining 2 and 4 of five subgroups turns
            // 4 into 2 and 5 into 4, so the numbers run from 1 to num again.
            for (int32_t& v : want) v = v == highest ? g : v > highest ? v - 1 : v;
            --num;
            // The limit applies anew after each combination, now against the smaller count.
            swaps = 0;
            ++combined;
          } else {
            wantLines.push_back("   ...swapping bind subgroups " + std::to_string(g) + " and " +
                                std::to_string(highest) + "...");
            for (int32_t& v : want) v = v == g ? highest : v == highest ? g : v;
            ++swapped;
          }
          done = false;
        }
    }
    // Setting up the problem with the detail trace logs lines too; they have to go, since the
    // whole list is compared.
    lines.clear();
    ASSERT_EQ(sort_bind_subgroups(bp), 1);
    std::vector<int32_t> got(static_cast<size_t>(bp->num_res));
    for (int32_t i = 0; i < bp->num_res; ++i) got[static_cast<size_t>(i)] = bp->mra[i]->bind_subgroup;
    EXPECT_EQ(got, want);
    EXPECT_EQ(bp->num_bsg, num);
    EXPECT_EQ(lines, wantLines);
    free_bp(bp);
  }
  // Makes sure the random problems reached both branches; otherwise equal results would prove
  // little.
  EXPECT_GT(swapped, 0);
  EXPECT_GT(combined, 0);
}

// Binding subgroups numbered by merging sets come out as the detail trace's
// merges (every entry of the dropped number renumbered, in index order)
// give them: random ties, groups placing members (nested, shared and
// looping), and detached resources.
TEST_F(Constraints, SubgroupNumbersMatchTheTracedMerges) {
  uint32_t seed = 11;
  auto draw = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const int32_t kTies[] = {REL_COLLOCATED, REL_ANTI_COLLOCATED, REL_AFFINITY, REL_ANTI_AFFINITY};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const std::string p = "n" + std::to_string(round) + "_";
    const uint32_t n = 4 + draw(40), ng = draw(5);
    std::vector<resource_structure*> rs, gs;
    for (uint32_t i = 0; i < n; ++i) {
      rs.push_back(res((p + std::to_string(i)).c_str(), NAT_FIXED));
      // About one resource in nine is independent, so detached entries lie between the tied ones.
      if (draw(9) == 0) rs.back()->isIndependent = 1;
    }
    for (uint32_t g = 0; g < ng; ++g) gs.push_back(res((p + "G" + std::to_string(g)).c_str(), NAT_GROUP));
    for (uint32_t g = 0; g < ng; ++g) {
      for (uint32_t k = draw(6); k > 0; --k) rel(gs[g], REL_BIND_HASMEMBER, rs[draw(n)]);
      // The held group may be an earlier one or the group itself, which is how shared and looping
      // memberships come about.
      if (ng > 1 && draw(3) == 0) rel(gs[g], REL_HASMEMBER, gs[draw(ng)]);
    }
    for (uint32_t k = draw(n + n / 2); k > 0; --k) {
      resource_structure* a = rs[draw(n)];
      resource_structure* b = rs[draw(n)];
      if (a != b) rel(a, kTies[draw(4)], b);
    }
    std::vector<int32_t> numbers[2];
    int32_t count[2];
    // The same records go through two new problems, first without a trace and then with the detail
    // trace. Numbers and counts must agree, so tracing may not change the outcome.
    for (int k = 0; k < 2; ++k) {
      binding_problem_structure* bp = new_bp(k == 0 ? 0 : int32_t{BIND_TRACE_DETAIL});
      for (resource_structure* r : rs) addRes(bp, r);
      ASSERT_EQ(setup_constraints(bp), 1);
      // Appends through a pointer to the last link, so both problems list the groups in the same
      // order; the numbering could differ otherwise.
      group_data_structure** tail = &bp->groups;
      for (resource_structure* g : gs) {
        *tail = new_gd(g);
        tail = &(*tail)->next;
      }
      ASSERT_EQ(set_bind_subgroups(bp), 1);
      // Copied out before the problem is freed, because the number is kept in the problem's entry
      // and not in the resource itself.
      for (resource_structure* r : rs) numbers[k].push_back(r->ct->bind_subgroup);
      count[k] = bp->num_bsg;
      free_bp(bp);
    }
    EXPECT_EQ(numbers[0], numbers[1]);
    EXPECT_EQ(count[0], count[1]);
  }
}

// The entries alternate between the group's members and the collocated pair. The members get 1
// although a was added first, so groups are numbered before ties between single resources.
TEST_F(Constraints, TiesAndGroupsShareBindingSubgroups) {
  resource_structure* g = res("G", NAT_GROUP);
  resource_structure* m1 = res("m1", NAT_FIXED);
  resource_structure* m2 = res("m2", NAT_FIXED);
  resource_structure* a = res("a", NAT_FIXED);
  resource_structure* b = res("b", NAT_FIXED);
  rel(g, REL_BIND_HASMEMBER, m1);
  rel(g, REL_BIND_HASMEMBER, m2);
  rel(a, REL_COLLOCATED, b);
  binding_problem_structure* bp = problem({a, m1, b, m2});
  group_data_structure* gd = new_gd(g);
  // The group has to be in the problem's list before the numbering; m1 and m2 have no relationship
  // to each other and share a subgroup through G alone.
  bp->groups = gd;
  ASSERT_EQ(set_bind_subgroups(bp), 1);
  EXPECT_TRUE(g->nature & NAT_TOP_GROUP);
  EXPECT_EQ(m1->ct->bind_subgroup, 1);
  EXPECT_EQ(m2->ct->bind_subgroup, 1);
  EXPECT_EQ(a->ct->bind_subgroup, 2);
  EXPECT_EQ(b->ct->bind_subgroup, 2);
  EXPECT_EQ(bp->num_bsg, 2);
}

TEST_F(Constraints, ConstraintSubgroups) {
  resource_structure* a = res("a", NAT_FIXED);
  resource_structure* b = res("b", NAT_FIXED);
  resource_structure* c = res("c", NAT_FIXED);
  resource_structure* d = res("d", NAT_FIXED);
  rel(a, REL_COLLOCATED, b);
  rel(b, REL_COLLOCATED, a);
  // Anti-collocation does not join subgroups: c gets a number of its own behind the collocated
  // ones, as does d, which has no relationships.
  rel(c, REL_ANTI_COLLOCATED, a);
  binding_problem_structure* bp = problem({a, b, c, d});
  ASSERT_EQ(set_const_subgroups(bp), 1);
  EXPECT_EQ(a->ct->const_subgroup, 1);
  EXPECT_EQ(b->ct->const_subgroup, 1);
  // Both counters are one past the last number used. The pair a and b is the one collocated
  // subgroup, so num_ccsg is 2; c and d take the next two numbers, so num_csg is 4.
  EXPECT_EQ(bp->num_ccsg, 2);
  EXPECT_GE(c->ct->const_subgroup, 2);
  EXPECT_NE(d->ct->const_subgroup, c->ct->const_subgroup);
  EXPECT_EQ(bp->num_csg, 4);

  resource_structure* e = res("e", NAT_FIXED);
  resource_structure* f = res("f", NAT_FIXED);
  binding_problem_structure* none = problem({e, f});
  set_const_subgroups(none);
  // Nothing is collocated, so num_ccsg stays at its first value, 1. e and f get 1 and 2 as single
  // resources, which leaves num_csg at 3.
  EXPECT_EQ(none->num_ccsg, 1);
  EXPECT_EQ(none->num_csg, 3);
  EXPECT_EQ(f->ct->const_subgroup, 2);
}

}  // namespace
