// Decisions, their undoing and usage charges; the choice rules; arc
// consistency; backtracking; the discard primitives and the relaxation
// guard. Problems come from discovery with their options and contribution
// rows set up; constraint codes are set by hand where a case needs one.
#include "solve_fixture.h"

namespace {

class Decide : public SolveTest {
 protected:
  binding_problem_structure* prepare() {
    binding_problem_structure* bp = discover();
    EXPECT_NE(bp, nullptr);
    EXPECT_EQ(build_options(bp), 1);
    EXPECT_EQ(setup_contributions(bp), 1);
    EXPECT_EQ(reset_contributions(bp, 1), 1);
    return bp;
  }
  static option_structure* at(resource_structure* r, resource_structure* loc) {
    for (option_structure* o = r->option != nullptr ? r->option->options : nullptr; o != nullptr; o = o->next)
      if (o->location == loc) return o;
    ADD_FAILURE() << "no option of " << r->name << " at " << loc->name;
    return nullptr;
  }
  // The code's slot, for a test to set any code: the row is made dense.
  int32_t& con(binding_problem_structure* bp, resource_structure* from, resource_structure* to) {
    constraint_table_structure* e = bp->mra[index(bp, from)];
    if (e->rescon == nullptr) {
      auto* row = static_cast<int32_t*>(perm_mem(static_cast<int32_t>(sizeof(int32_t)) * bp->num_res));
      for (int32_t j = 0; j < bp->num_res; ++j) row[j] = qelbind::rowCode(e, j);
      e->rescon = row;
      e->num_listed = -1;
      bp->col_start = nullptr;  // the rows changed shape: discarding indexes them again
    }
    return e->rescon[index(bp, to)];
  }
  long bind(binding_problem_structure* bp, resource_structure* r, resource_structure* loc, bool online = false) {
    return decision_bind(bp, r->option, at(r, loc), online);
  }
};

TEST_F(Decide, SupportingRejectionTakesBackEveryChargeOfThePhase) {
  resource_structure* n1 = node("n1");
  resource_structure* f = floating("f", {n1});
  resource_structure* s1 = fixed("s1", n1);
  resource_structure* s2 = fixed("s2", n1);
  s1->usage_limit = 5;
  s2->usage_limit = 1;
  // Chain order (newest first): s2, s1, s1.
  rel(f, REL_BIND_DEPENDSON, s1);
  rel(f, REL_BIND_DEPENDSON, s1);
  rel(f, REL_BIND_DEPENDSON, s2);
  binding_problem_structure* bp = prepare();
  // The supporters are decided first, so f's decision charges them.
  ASSERT_EQ(bind(bp, s1, n1), 2);
  ASSERT_EQ(bind(bp, s2, n1), 2);
  // s2 is at its limit: the phase charges nothing before it rejects.
  s2->usage_test = 1;
  EXPECT_EQ(bind(bp, f, n1), 3);
  EXPECT_EQ(s1->usage_test, 0u);
  EXPECT_EQ(s2->usage_test, 1u);
  EXPECT_TRUE(logged("      ...usage threshold exceeded for f@n1!"));
  EXPECT_EQ(undecide_bind(bp, f->option, at(f, n1)), 2);
  EXPECT_EQ(s1->usage_test, 0u);
  EXPECT_EQ(s2->usage_test, 1u);
  free_bp(bp);
}

TEST_F(Decide, SupportingRejectionAfterChargesTakesThemAllBack) {
  resource_structure* n1 = node("n1");
  resource_structure* f = floating("f", {n1});
  resource_structure* s1 = fixed("s1", n1);
  resource_structure* s2 = fixed("s2", n1);
  s1->usage_limit = 5;
  s2->usage_limit = 1;
  // Chain order (newest first): s1, s1, s2: s1 is charged twice first.
  rel(f, REL_BIND_DEPENDSON, s2);
  rel(f, REL_BIND_DEPENDSON, s1);
  rel(f, REL_BIND_DEPENDSON, s1);
  binding_problem_structure* bp = prepare();
  ASSERT_EQ(bind(bp, s1, n1), 2);
  ASSERT_EQ(bind(bp, s2, n1), 2);
  s2->usage_test = 1;
  EXPECT_EQ(bind(bp, f, n1), 3);
  EXPECT_EQ(s1->usage_test, 0u);
  EXPECT_EQ(undecide_bind(bp, f->option, at(f, n1)), 2);
  EXPECT_EQ(s1->usage_test, 0u);
  EXPECT_EQ(s2->usage_test, 1u);
  free_bp(bp);
}

TEST_F(Decide, UndoTakesBackExactlyTheDecisionsChargesAndNeverGoesBelowZero) {
  resource_structure* n1 = node("n1");
  resource_structure* f = floating("f", {n1});
  resource_structure* s = fixed("s", n1);
  resource_structure* d = fixed("d", n1);
  rel(f, REL_BIND_DEPENDSON, s);
  rel(f, REL_BIND_DEPENDSON, s);
  rel(d, REL_BIND_DEPENDSON, f);  // a fixed dependent decided before counts toward the delta
  binding_problem_structure* bp = prepare();
  resource_structure* m = member(f, n1);
  ASSERT_EQ(bind(bp, s, n1), 2);
  ASSERT_EQ(bind(bp, d, n1), 2);
  EXPECT_EQ(m->usage_test, 0u) << "f is not decided: d's decision charges nothing yet";
  EXPECT_EQ(bind(bp, f, n1), 2);
  EXPECT_EQ(s->usage_test, 2u);
  EXPECT_EQ(m->usage_test, 1u);
  // Another decision's charge on s stays when f's decision is undone.
  s->usage_test += 3;
  EXPECT_EQ(undecide_bind(bp, f->option, at(f, n1)), 2);
  EXPECT_EQ(s->usage_test, 3u);
  EXPECT_EQ(m->usage_test, 0u);
  // A counter lowered by someone else meanwhile stops at zero.
  EXPECT_EQ(bind(bp, f, n1), 2);
  s->usage_test = 1;
  EXPECT_EQ(undecide_bind(bp, f->option, at(f, n1)), 2);
  EXPECT_EQ(s->usage_test, 0u);
  EXPECT_EQ(undecide_bind(bp, f->option, at(f, n1)), 3);
  free_bp(bp);
}

TEST_F(Decide, AResetTakesBackTheChargesOfTheDecisionsItVoids) {
  // A relaxation round decides again from a reset: the decisions of the
  // round before charge nothing any more.
  resource_structure* n1 = node("n1");
  resource_structure* f = floating("f", {n1});
  resource_structure* s = fixed("s", n1);
  s->usage_limit = 1;
  rel(f, REL_BIND_DEPENDSON, s);
  binding_problem_structure* bp = prepare();
  ASSERT_EQ(bind(bp, s, n1), 2);
  ASSERT_EQ(bind(bp, f, n1), 2);
  EXPECT_EQ(s->usage_test, 1u);
  EXPECT_EQ(reset_contributions(bp, 1), 1);
  EXPECT_EQ(s->usage_test, 0u) << "a voided decision holds no user";
  free_bp(bp);
}

TEST_F(Decide, UnusableOptionResultsByOnlineBindingAndMandate) {
  struct Case {
    bool online;
    QEL_BOOL mandatory;
    uint32_t nature;
    long want;
  } cases[] = {{false, 0, NAT_FLOATING, 3},   {true, 0, NAT_FLOATING, 6}, {true, 1, NAT_FLOATING, 3},
               {true, 1, NAT_CONCURRENT, 4}};
  for (const Case& c : cases) {
    arr.clear();
    mem.bindLog().set("");
    resource_structure* n1 = node("n1");
    resource_structure* f = floating("f", {n1}, c.nature | NAT_UNGROUPED);
    f->mandatory = c.mandatory;
    binding_problem_structure* bp = prepare();
    option_structure* o = at(f, n1);
    o->option_state |= OPT_AC3_BLOCKED;
    EXPECT_EQ(decision_bind(bp, f->option, o, c.online), c.want) << c.online << c.mandatory << c.nature;
    const std::string tail = std::string("  Online Binding: ") + (c.online ? "1" : "0") + "\n";
    EXPECT_NE(bindLog().find("[decision 1, bind f@n1 to n1] ...forbidden or failed!  - OptionState: 10402" + tail),
              std::string::npos)
        << bindLog();
    free_bp(bp);
  }
}

TEST_F(Decide, OneInstanceResourceOnlineElsewhereCannotMove) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2});
  member(f, n1)->observed_status = kOnline;
  binding_problem_structure* bp = prepare();
  EXPECT_EQ(bind(bp, f, n2), 3);
  EXPECT_TRUE(bindLogHas("[decision 1, bind f@n2 to n2]    ...other option required, Online or Prebound!\n"));
  free_bp(bp);
}

TEST_F(Decide, CoConstraintsForbidAndUndoReleases) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2});
  resource_structure* g = floating("g", {n1, n2});
  rel(g, REL_ANTI_COLLOCATED, f);
  binding_problem_structure* bp = prepare();
  const int32_t open = g->option->open_options;
  EXPECT_EQ(bind(bp, f, n1), 2);
  EXPECT_TRUE(at(g, n1)->option_state & OPT_FORBIDDEN);
  EXPECT_FALSE(at(g, n2)->option_state & OPT_FORBIDDEN);
  EXPECT_TRUE(at(f, n2)->option_state & OPT_FORBIDDEN);
  EXPECT_EQ(g->option->open_options, open - 1);
  EXPECT_EQ(bp->sequence, 1);
  EXPECT_EQ(undecide_bind(bp, f->option, at(f, n1)), 2);
  EXPECT_FALSE(at(g, n1)->option_state & OPT_FORBIDDEN);
  EXPECT_FALSE(at(f, n2)->option_state & OPT_FORBIDDEN);
  EXPECT_EQ(g->option->open_options, open);
  EXPECT_EQ(bp->sequence, 0);
  free_bp(bp);
}

TEST_F(Decide, OptionalCollocationRejectsAgainstAHeldPartnerAsWritten) {
  // Rule 5.1 as specified: a collocated partner online and prebound
  // elsewhere rejects the decision when the constraint is optional, even
  // though the decided option itself is online.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2});
  resource_structure* g = floating("g", {n1, n2});
  member(f, n1)->observed_status = kOnline;
  member(g, n2)->observed_status = kOnline;
  member(g, n2)->binding_status = BST_BOUND;
  binding_problem_structure* bp = prepare();
  con(bp, g, f) = CON_COLLOCATED | CON_OPTIONAL;
  EXPECT_EQ(bind(bp, f, n1, true), 3);
  EXPECT_TRUE(logged("         ...oh-oh: g@n2 is Required and collocated!"));
  EXPECT_TRUE(bindLogHas("   ...not-online and violating a non-optional constraint!\n"));
  undecide_bind(bp, f->option, at(f, n1));
  // Not optional: the held partner option is forbidden and the decision stands.
  con(bp, g, f) = CON_COLLOCATED;
  con(bp, f, g) = 0;
  EXPECT_EQ(bind(bp, f, n1, true), 2);
  EXPECT_TRUE(at(g, n2)->option_state & OPT_FORBIDDEN);
  free_bp(bp);
}

TEST_F(Decide, SiteCollocationViolationIsLoggedWithoutRejection) {
  // Rule 5.2 as specified: the violation goes to the binder log, the
  // partner's option is forbidden, and the decision is not rejected.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  n1->color = 1;
  n2->color = 2;
  resource_structure* f = floating("f", {n1, n2});
  resource_structure* g = floating("g", {n1, n2});
  member(g, n2)->observed_status = kOnline;
  member(g, n2)->binding_status = BST_BOUND;
  binding_problem_structure* bp = prepare();
  con(bp, g, f) = CON_SITE_COLLOCATED;
  EXPECT_EQ(bind(bp, f, n1), 2);
  EXPECT_TRUE(bindLogHas("[decision 1, bind f@n1 to n1]    ...not-online and violating a non-optional constraint!\n"));
  EXPECT_TRUE(logged("ZKVW: forbid: g@n2 due to collocated site constraints !"));
  EXPECT_TRUE(at(g, n2)->option_state & OPT_FORBIDDEN);
  free_bp(bp);
}

TEST_F(Decide, StatusForbidReadsBitFourOfTheDesiredStatus) {
  // As specified: bit 0x4 of desired_status (never set by the driver, whose
  // values are 1 and 2) forbids the option; 2 (unavailable) does not.
  resource_structure* n1 = node("n1");
  resource_structure* a = fixed("a", n1);
  resource_structure* b = fixed("b", n1);
  a->desired_status = 2;
  b->desired_status = 4;
  binding_problem_structure* bp = prepare();
  EXPECT_FALSE(at(a, n1)->option_state & OPT_FORBIDDEN);
  EXPECT_TRUE(at(b, n1)->option_state & OPT_FORBIDDEN);
  free_bp(bp);
}

TEST_F(Decide, PrimaryPenaltyHasOppositeSensesInChoiceAndVote) {
  // pref_ordered_option adds 200 to a primary member that is not online
  // there; vote_ordered_location adds 200 to a primary member that is.
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2});
  f->selPol |= 0x1 | 0x400;
  member(f, n1)->primary = 1;  // order 1, primary
  binding_problem_structure* bp = prepare();
  EXPECT_EQ(pref_ordered_option(bp, f->option, nullptr), at(f, n2));  // 1 + 200 > 2
  resource_list_structure* list = new_rl(n1);
  add_reslist(list, n2);
  EXPECT_EQ(vote_ordered_location(bp, f->option, list, static_cast<long>(f->selPol)), 1);
  EXPECT_EQ(list->votes, 1);  // not started: plain order 1 wins
  EXPECT_EQ(list->next->votes, 0);
  member(f, n1)->observed_status = kOnline;
  reset_contributions(bp, 1);
  EXPECT_EQ(pref_ordered_option(bp, f->option, nullptr), at(f, n1));  // online: no penalty
  list->votes = 0;
  EXPECT_EQ(vote_ordered_location(bp, f->option, list, static_cast<long>(f->selPol)), 1);
  EXPECT_EQ(list->votes, 0);  // started primary: 1 + 200
  EXPECT_EQ(list->next->votes, 1);
  free_rl(list, 0);
  free_bp(bp);
}

TEST_F(Decide, VoteWithThePenaltyBitAloneRanksPlainMembersByOrder) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n2, n1});  // n2 order 1, n1 order 2
  binding_problem_structure* bp = prepare();
  resource_list_structure* list = new_rl(n1);
  add_reslist(list, n2);
  EXPECT_EQ(vote_ordered_location(bp, f->option, list, 0x1 | 0x400), 1);
  EXPECT_EQ(list->votes, 0);
  EXPECT_EQ(list->next->votes, 1);
  free_rl(list, 0);
  free_bp(bp);
}

TEST_F(Decide, RandomChoiceTakesTheScriptedDraw) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* n3 = node("n3");
  resource_structure* f = floating("f", {n1, n2, n3});
  binding_problem_structure* bp = prepare();
  // Options are newest first: n3, n2, n1; draw 4 % 3 + 1 = 2 takes n2.
  draws = {4};
  EXPECT_EQ(pref_any_option(bp, f->option, nullptr), at(f, n2));
  EXPECT_TRUE(logged("            ...selected number 2..."));
  at(f, n1)->option_state |= OPT_REQUESTED;
  EXPECT_EQ(pref_any_option(bp, f->option, nullptr), at(f, n1));
  EXPECT_TRUE(logged("         ...fast path for f@n1!"));
  free_bp(bp);
}

TEST_F(Decide, BacktrackOverABadChoiceLevelAndFromNothing) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2});
  binding_problem_structure* bp = prepare();
  EXPECT_EQ(backtrack(bp), -1);
  EXPECT_TRUE(logged("   ...backtracked to decision 0 (csg -1)"));
  ASSERT_EQ(set_const_subgroups(bp), 1);
  EXPECT_EQ(bind(bp, f, n1), 2);                                    // level 1
  EXPECT_EQ(decision_bad_choice(bp, f->option, at(f, n2)), 2);     // level 2
  lines.clear();
  const long csg = backtrack(bp);
  EXPECT_TRUE(logged("   ...nothing unbound, backtracking further..."));
  EXPECT_TRUE(logged("      ...undoing bad choice for f@n2 on n2..."));
  EXPECT_TRUE(logged("      ...unbinding f@n1 from n1..."));
  EXPECT_EQ(csg, bp->mra[index(bp, f)]->const_subgroup);
  EXPECT_TRUE(at(f, n1)->option_state & OPT_BAD_CHOICE);
  EXPECT_FALSE(at(f, n2)->option_state & OPT_BAD_CHOICE);
  EXPECT_EQ(bp->sequence, 1);
  free_bp(bp);
}

TEST_F(Decide, ArcConsistencyBlocksUnsupportedOptions) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2});
  resource_structure* g = floating("g", {n1});
  binding_problem_structure* bp = prepare();
  con(bp, f, g) = CON_COLLOCATED;
  at(g, n1)->option_state |= OPT_FORBIDDEN;
  ac_3_check(bp);
  EXPECT_TRUE(at(f, n1)->option_state & OPT_AC3_BLOCKED);  // forbidden partner option
  EXPECT_TRUE(at(f, n2)->option_state & OPT_AC3_BLOCKED);  // no partner option there
  EXPECT_STREQ(bp->auditTrail->value, "Resource f has no usable options\nResource g has no usable options\n");
  reset_contributions(bp, 1);
  at(g, n1)->option_state |= OPT_FORBIDDEN;
  con(bp, f, g) = CON_COLLOCATED | CON_IS_STARTABLE;
  ac_3_check(bp);
  EXPECT_FALSE(at(f, n1)->option_state & OPT_AC3_BLOCKED);  // IsStartable: forbidden still supports
  EXPECT_TRUE(at(f, n2)->option_state & OPT_AC3_BLOCKED);
  free_bp(bp);
}

TEST_F(Decide, UncontrollableOnlineResourceIsNoProgressForDiscards) {
  resource_structure* n1 = node("n1");
  resource_structure* u = add("u", NAT_FIXED, kOnline);
  u->nature |= NAT_UNCONTROLLABLE;
  rel(u, REL_RUNSON, n1);
  resource_structure* grp = add("grp", NAT_GROUP);
  rel(grp, REL_BIND_HASMEMBER, u);
  binding_problem_structure* bp = prepare();
  EXPECT_EQ(discard_option(bp, u->option, 1), 0);
  EXPECT_EQ(bp->opt, u->option);
  EXPECT_FALSE(u->nature & NAT_DISCARDED);
  EXPECT_TRUE(logged("      ...resource ucannot be discarded (uncontrollable)..."));
  unsigned int status = 9;
  EXPECT_EQ(discard_group(bp, grp, 1, &status), 0u);
  EXPECT_EQ(status, 0u);  // handled, none discarded
  EXPECT_EQ(bp->groups->group, grp);
  EXPECT_EQ(relax_nonPreferred(bp), 0);
  EXPECT_EQ(bindLog(), "");
  free_bp(bp);
}

TEST_F(Decide, NestedGroupDiscardEndsOnAMembershipLoop) {
  resource_structure* n1 = node("n1");
  resource_structure* a = add("a", NAT_FIXED);
  rel(a, REL_RUNSON, n1);
  resource_structure* g1 = add("g1", NAT_GROUP);
  resource_structure* g2 = add("g2", NAT_GROUP);
  rel(g1, REL_BIND_HASMEMBER, a);
  rel(g1, REL_HASMEMBER, g2);
  rel(g2, REL_HASMEMBER, g1);
  binding_problem_structure* bp = prepare();
  unsigned int status = 9;
  const unsigned int r = discard_group(bp, g1, 1, &status);
  EXPECT_TRUE(a->nature & NAT_DISCARDED);
  EXPECT_EQ(r, status);
  EXPECT_EQ(count("discard_group(): group g1..."), 1);
  EXPECT_EQ(count("discard_group(): group g2..."), 1);
  free_bp(bp);
}

TEST_F(Decide, RelaxationRoundsAreBounded) {
  resource_structure* n1 = node("n1");
  fixed("a", n1);
  binding_problem_structure* bp = prepare();
  bp->relax_rounds = 2 * (bp->num_res + 0) + 16;
  EXPECT_EQ(relax(bp, 0), 0);
  EXPECT_EQ(bp->relax, 9);
  EXPECT_EQ(bindLog(), "Relaxation stopped after " + std::to_string(bp->relax_rounds - 1) +
                           " rounds\nRelaxation failed !\n");
  free_bp(bp);
}

TEST_F(Decide, OrphanOfADiscardedResourceGoesWithIt) {
  resource_structure* n1 = node("n1");
  resource_structure* a = fixed("a", n1);
  resource_structure* b = fixed("b", n1);
  resource_structure* c = fixed("c", n1);
  rel(a, REL_BIND_DEPENDSON, b);
  rel(b, REL_BIND_DEPENDSON, c);
  binding_problem_structure* bp = prepare();
  EXPECT_EQ(discard_option(bp, a->option, 0), 1);
  EXPECT_TRUE(b->nature & NAT_DISCARDED);
  EXPECT_TRUE(c->nature & NAT_DISCARDED);
  EXPECT_EQ(bindLog(), "Discarded a\nDiscarded b\nDiscarded c\n");
  for (int i = 0; i < bp->num_res; ++i) EXPECT_EQ(con(bp, a, bp->mra[i]->resource), 0);
  EXPECT_EQ(discard_option(bp, a->option, 0), 0);
  EXPECT_EQ(bp->opt, nullptr);
  free_bp(bp);
}

// Discarding clears exactly the resource's row and column, in dense and
// sparse rows alike, and leaves every other code as it was.
TEST_F(Decide, DiscardClearsTheRowAndColumnOfItsResourceOnly) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  std::vector<resource_structure*> r;
  for (int i = 0; i < 8; ++i) r.push_back(fixed(("r" + std::to_string(i)).c_str(), i % 2 ? n2 : n1));
  // r0 tied to most others (a dense row), r5 and r6 apart, r7 after r6.
  for (int i : {1, 2, 3, 4}) rel(r[0], REL_COLLOCATED, r[static_cast<size_t>(i)]);
  rel(r[5], REL_ANTI_COLLOCATED, r[6]);
  rel(r[7], REL_AFFINITY, r[6]);
  binding_problem_structure* bp = prepare();
  const int32_t n = bp->num_res;
  auto codes = [&] {
    std::vector<int32_t> all;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) all.push_back(qelbind::conCode(bp, i, j));
    return all;
  };
  std::vector<int32_t> want = codes();
  ASSERT_NE(bp->mra[index(bp, r[0])]->rescon, nullptr);
  for (resource_structure* gone : {r[6], r[0], r[3]}) {
    SCOPED_TRACE(gone->name);
    const int32_t g = index(bp, gone);
    ASSERT_EQ(discard_option(bp, gone->option, 0), 1);
    for (int32_t k = 0; k < n; ++k) {
      want[static_cast<size_t>(g * n + k)] = 0;
      want[static_cast<size_t>(k * n + g)] = 0;
    }
    EXPECT_EQ(codes(), want);
  }
  EXPECT_NE(bp->col_start, nullptr);
  free_bp(bp);
}

// A table's partners found from the codes are the tables of the list, in
// list order, with a code toward or from it; a discarded table is none,
// and without stamps the whole list is walked.
TEST_F(Decide, PartnersFromTheCodesAreTheListsTablesWithACode) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  std::vector<resource_structure*> r;
  for (int i = 0; i < 9; ++i) r.push_back(fixed(("p" + std::to_string(i)).c_str(), i % 2 ? n2 : n1));
  for (int i : {1, 2, 3, 4, 5}) rel(r[0], REL_COLLOCATED, r[static_cast<size_t>(i)]);
  rel(r[6], REL_ANTI_COLLOCATED, r[7]);
  rel(r[8], REL_AFFINITY, r[3]);
  binding_problem_structure* bp = prepare();
  ASSERT_TRUE(bp->opt_stamped);
  auto walked = [&](option_table_structure* ot) {
    std::vector<option_table_structure*> all;
    for (qelbind::TableWalk w(bp, ot, ot->master_index); option_table_structure* t = w.next();) all.push_back(t);
    return all;
  };
  auto expected = [&](option_table_structure* ot) {
    std::vector<option_table_structure*> all;
    for (option_table_structure* t = bp->opt; t != nullptr; t = t->next)
      if (t != ot && (qelbind::conCode(bp, t->master_index, ot->master_index) != 0 ||
                      qelbind::conCode(bp, ot->master_index, t->master_index) != 0))
        all.push_back(t);
    return all;
  };
  for (resource_structure* gone : {r[3], r[6], static_cast<resource_structure*>(nullptr)}) {
    for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
      SCOPED_TRACE(ot->resource->name);
      EXPECT_EQ(walked(ot), expected(ot));
    }
    if (gone != nullptr) {
      ASSERT_EQ(discard_option(bp, gone->option, 0), 1);
    }
  }
  EXPECT_EQ(r[3]->option->listed_in, nullptr);
  bp->opt_stamped = false;
  std::vector<option_table_structure*> all;
  for (option_table_structure* t = bp->opt; t != nullptr; t = t->next) all.push_back(t);
  EXPECT_EQ(walked(r[0]->option), all);
  free_bp(bp);
}

// A group's members found from its links are discarded as the walk of the
// list discards them (which the history keeps, for its lines): the same
// order, the same result, also where an orphan that goes with a member is
// the table after it and the walk follows it out of the list.
TEST_F(Decide, GroupDiscardFindsItsMembersAsTheWalkOfTheListDoes) {
  resource_structure* n1 = node("n1");
  std::vector<resource_structure*> groups;
  for (const char* copy : {"A.", "B."}) {
    const std::string p = copy;
    resource_structure* g = add((p + "G").c_str(), NAT_GROUP);
    groups.push_back(g);
    for (int i = 0; i < 3; ++i) {
      // Each member between two orphans of its own, whichever way the list runs.
      resource_structure* x = fixed((p + "x" + std::to_string(i)).c_str(), n1);
      resource_structure* m = fixed((p + "m" + std::to_string(i)).c_str(), n1);
      resource_structure* y = fixed((p + "y" + std::to_string(i)).c_str(), n1);
      rel(g, REL_HASMEMBER, m);
      rel(m, REL_BIND_DEPENDSON, x);
      rel(m, REL_BIND_DEPENDSON, y);
    }
  }
  binding_problem_structure* bp = prepare();
  ASSERT_TRUE(bp->opt_stamped);
  std::string logs[2];
  unsigned int results[2], statuses[2];
  for (int k = 0; k < 2; ++k) {
    mem.bindLog().set("");
    mem.setTraceLevel(k == 0 ? 0 : 0xFF);  // the second with the history, so the walk
    results[k] = discard_group(bp, groups[static_cast<size_t>(k)], 0, &statuses[k]);
    logs[k] = bindLog();
    const std::string copy = k == 0 ? "A." : "B.";
    for (size_t at; (at = logs[k].find(copy)) != std::string::npos;) logs[k].erase(at, copy.size());
  }
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(statuses[0], statuses[1]);
  EXPECT_NE(logs[0].find("Discarded m"), std::string::npos) << logs[0];
  free_bp(bp);
}

TEST_F(Decide, ActualizedDependencyGoesToTheChosenConstituentWithItsCondition) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* f = floating("f", {n1, n2});
  resource_structure* a = fixed("a", n1);
  rel(a, REL_BIND_DEPENDSON, f, RELCOND_IFONLINE);
  rel(a, REL_BIND_STARTSAFTER, f, RELCOND_IFONLINE);
  binding_problem_structure* bp = prepare();
  ASSERT_EQ(bind(bp, f, n2), 2);
  ASSERT_EQ(bind(bp, a, n1), 2);
  EXPECT_EQ(actualize(bp, 1), 1);
  resource_structure* c = member(f, n2);
  int dependsOn = 0, startsAfter = 0;
  for (relationship_structure* r = bp->act_rels; r != nullptr; r = r->next_act) {
    EXPECT_EQ(r->dependent, a);
    EXPECT_EQ(r->supporting, c);
    if (r->reltype == REL_DEPENDSON) {
      ++dependsOn;
      EXPECT_EQ(r->relcond, RELCOND_IFONLINE);
    }
    if (r->reltype == REL_STARTSAFTER) {
      ++startsAfter;
      EXPECT_EQ(r->relcond, 0);
    }
  }
  EXPECT_EQ(dependsOn, 1);
  EXPECT_EQ(startsAfter, 1);
  EXPECT_EQ(c->usage_test, 1u) << "the decision's charge; the actualized relationship is the same use";
  EXPECT_EQ(c->usage_count, 0u);
  EXPECT_EQ(c->binding_status, BST_BOUND);
  EXPECT_EQ(member(f, n1)->binding_status, BST_UNWANTED);
  EXPECT_EQ(a->binding_status, BST_BOUND);
  free_bp(bp);
}

TEST_F(Decide, ActualizationOfHotStandbyAndOfAnUncontrollableSacrifice) {
  resource_structure* n1 = node("n1");
  resource_structure* n2 = node("n2");
  resource_structure* e = floating("e", {n1, n2}, NAT_EQUIVALENCY | NAT_UNGROUPED);
  e->selPol = 0x4;  // hot standby
  resource_structure* f = floating("f", {n1});
  member(f, n1)->nature |= NAT_UNCONTROLLABLE;
  member(f, n1)->observed_status = kOnline;
  binding_problem_structure* bp = prepare();
  ASSERT_EQ(bind(bp, e, n1), 2);
  ASSERT_EQ(discard_option(bp, f->option, 0), 1);
  lines.clear();
  actualize(bp, 1);
  EXPECT_EQ(member(e, n1)->binding_status, BST_BOUND);
  EXPECT_EQ(member(e, n2)->binding_status, BST_BOUND);  // not chosen, still bound
  EXPECT_TRUE(logged("      ...bind e@n2 to n2 (hotstandby equivalency resource)..."));
  EXPECT_EQ(member(f, n1)->binding_status, BST_BOUND);
  EXPECT_TRUE(logged("      ...f@n1 cannot be sacrificed on n1; Uncontrollable..."));
  EXPECT_TRUE(logged("Actualizing WAITING..."));
  free_bp(bp);
}

TEST_F(Decide, LowestPriorityGroupWithFewerNonMandatoryMembersIsTakenFirst) {
  resource_structure* n1 = node("n1");
  resource_structure* a = add("a", NAT_FIXED);
  rel(a, REL_RUNSON, n1);
  resource_structure* g1 = add("g1", NAT_GROUP);
  resource_structure* g2 = add("g2", NAT_GROUP);
  resource_structure* g3 = add("g3", NAT_GROUP);
  g3->priority = 300;
  rel(g1, REL_BIND_HASMEMBER, a);
  rel(g2, REL_BIND_HASMEMBER, a);
  rel(g3, REL_BIND_HASMEMBER, a);
  binding_problem_structure* bp = prepare();
  group_data_structure* r1 = nullptr;
  group_data_structure* r2 = nullptr;
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) {
    g->temp_priority = g->priority;
    if (g->group == g1) r1 = g;
    if (g->group == g2) r2 = g;
  }
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  r1->non_mand_member_count = 2;
  r2->non_mand_member_count = 1;
  EXPECT_EQ(find_min_pri_group(bp, 0), r2);
  r2->non_mand_member_count = 2;  // equal: the first in the list
  EXPECT_EQ(find_min_pri_group(bp, 0), bp->groups->group == g3 ? bp->groups->next : bp->groups);
  r1->temp_priority = r2->temp_priority = 320;
  EXPECT_EQ(find_min_pri_group(bp, 0), nullptr);  // g3 at 300 only ties with the start
  EXPECT_EQ(find_min_pri_group(bp, 1), nullptr);  // no server group
  free_bp(bp);
}

TEST_F(Decide, RelaxationLevelsAdvanceAndAffinitiesGoOnce) {
  resource_structure* n1 = node("n1");
  resource_structure* a = fixed("a", n1);
  resource_structure* b = fixed("b", n1);
  binding_problem_structure* bp = prepare();
  con(bp, a, b) = CON_AFFINITY | CON_ANTI_AFFINITY;
  lines.clear();
  EXPECT_EQ(relax(bp, 0), 1);
  EXPECT_EQ(bp->relax, 2);
  EXPECT_EQ(con(bp, a, b), CON_ANTI_AFFINITY);
  EXPECT_EQ(count("   ...removing non preferred options ..."), 3);
  EXPECT_EQ(bindLog(), "Relaxation technique Non preferred\nRelaxation technique Affinities\nRelaxation successful !\n");
  mem.bindLog().set("");
  EXPECT_EQ(relax(bp, 0), 0);
  EXPECT_EQ(bp->relax, 9);
  EXPECT_EQ(con(bp, a, b), CON_ANTI_AFFINITY);
  EXPECT_EQ(bindLog().rfind("Relaxation technique Offline\n", 0), 0u);
  lines.clear();
  EXPECT_EQ(relax(bp, 0), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"Relaxing problem...", "Relaxation failed !"}));
  free_bp(bp);
}

// A mandatory member desired offline is not started either: the second pass
// takes it too; what a live resource depends on stays.
TEST_F(Decide, DesiredOfflineResourcesGoUnlessNeeded) {
  resource_structure* n1 = node("n1");
  resource_structure* off = fixed("off", n1);
  resource_structure* mand = fixed("mand", n1);
  resource_structure* needed = fixed("needed", n1);
  resource_structure* user = fixed("user", n1);
  off->desired_status = mand->desired_status = needed->desired_status = 2;
  mand->mandatory = 1;
  rel(user, REL_DEPENDSON, needed);
  binding_problem_structure* bp = prepare();
  EXPECT_EQ(discard_offline(bp, 0, 0), 0);  // without discard_more only tables without options
  EXPECT_EQ(discard_offline(bp, 0, 1), 1);
  EXPECT_TRUE(off->nature & NAT_DISCARDED);
  EXPECT_TRUE(mand->nature & NAT_DISCARDED);
  EXPECT_FALSE(needed->nature & NAT_DISCARDED);
  EXPECT_EQ(bindLog(), "Discarded mand\nDiscarded off\n");
  free_bp(bp);
}

TEST_F(Decide, CleanupKeepsAMemberThatAnOutsideResourceDependsOn) {
  resource_structure* n1 = node("n1");
  resource_structure* a = add("a", NAT_FIXED);
  rel(a, REL_RUNSON, n1);
  resource_structure* b = add("b", NAT_FIXED);
  rel(b, REL_RUNSON, n1);
  resource_structure* outside = fixed("outside", n1);
  resource_structure* g = add("g", NAT_GROUP);
  rel(g, REL_BIND_HASMEMBER, a);
  rel(g, REL_BIND_HASMEMBER, b);
  rel(outside, REL_DEPENDSON, a);
  binding_problem_structure* bp = prepare();
  // Move g to the given-up groups by hand, its members still in play.
  group_data_structure* rec = bp->groups;
  ASSERT_EQ(rec->group, g);
  bp->groups = rec->next;
  rec->next = nullptr;
  bp->gdiscard = rec;
  // Members newest first: b goes, and one call discards one member.
  EXPECT_EQ(discard_cleanup(bp, 1), 1);
  EXPECT_TRUE(b->nature & NAT_DISCARDED);
  EXPECT_FALSE(a->nature & NAT_DISCARDED);
  EXPECT_EQ(discard_cleanup(bp, 1), 0);
  EXPECT_TRUE(logged("discard_cleanup() cannot discard a because it is blocked by outside"));
  EXPECT_FALSE(a->nature & NAT_DISCARDED);
  free_bp(bp);
}

TEST_F(Decide, GroupPassEndsWithOneForcedPass) {
  // A mandatory nested group g2 inside a mandatory top group g1 that a live
  // resource depends on: the normal passes raise both groups until every
  // one went through the last case, then one forced pass runs and the call
  // ends without a discard. g2's pass at 0 raises it by 40 to 40, where it
  // would repeat alone; that repeat is left out and g2 goes to 80.
  resource_structure* n1 = node("n1");
  resource_structure* a = add("a", NAT_FIXED);
  rel(a, REL_RUNSON, n1);
  a->mandatory = 1;
  resource_structure* user = fixed("user", n1);
  resource_structure* g1 = add("g1", NAT_GROUP);
  resource_structure* g2 = add("g2", NAT_GROUP);
  g1->mandatory = g2->mandatory = 1;
  g1->priority = 50;
  rel(g1, REL_HASMEMBER, g2);
  rel(g2, REL_BIND_HASMEMBER, a);
  rel(user, REL_BIND_DEPENDSON, g1);
  binding_problem_structure* bp = prepare();
  ASSERT_EQ(set_bind_subgroups(bp), 1);
  lines.clear();
  EXPECT_EQ(discard_groups(bp, 0), 0);
  EXPECT_EQ(count("discard_groups(): discard non-mandatory and mandatory resources... - Retry: 0"), 2);
  char g2Nature[16];
  snprintf(g2Nature, sizeof g2Nature, "%x", g2->nature);
  EXPECT_EQ(count(std::string(" discard_groups(): Increase temp priority of group g2 nature: ") + g2Nature +
                  " mandatory: 1 priority: 50"),
            1);
  EXPECT_EQ(count("discard_groups(): discard non-mandatory and mandatory resources... - Retry: 2"), 1);
  EXPECT_TRUE(logged("discard_group(): group cannot be discarded as relationship supporterg1..."));
  EXPECT_FALSE(a->nature & NAT_DISCARDED);
  for (group_data_structure* g = bp->groups; g != nullptr; g = g->next) EXPECT_EQ(g->try_relax, 0u);
  free_bp(bp);
}

}  // namespace
