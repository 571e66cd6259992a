// Discovery, the problem dump, options, contributions and the memory cap.
#include "binder_fixture.h"

namespace {

using Problem = BinderTest;

// Nodes and groups by themselves leave nothing to bind, so discovery returns null. The culling
// lines appear only with BIND_TRACE_DETAIL: the same two resources are run without it, then with
// it. A count of zero also gives null, and its log still ends with the invocation line.
TEST_F(Problem, OnlyNodesAndGroupsGiveNoProblem) {
  resource_structure* n = res("n1", NAT_NODE);
  resource_structure* g = res("g", NAT_GROUP);
  (void)n;
  (void)g;
  EXPECT_EQ(binder_discovery(&resources[0], 2, 0), nullptr);
  EXPECT_EQ(count("Culled Node n1"), 0);
  EXPECT_EQ(binder_discovery(&resources[0], 2, BIND_TRACE_DETAIL), nullptr);
  EXPECT_TRUE(logged("Culled Node n1"));
  EXPECT_TRUE(logged("Culled Group g"));
  EXPECT_EQ(binder_discovery(&resources[0], 0, 0), nullptr);
  // rfind with position 0 can match only at the start of the string, so this is a prefix test that
  // leaves the rest of the line open.
  EXPECT_EQ(lines.back().rfind("Invoking binder compiled:", 0), 0u);
}

TEST_F(Problem, ExpansionCullingAndGroups) {
  // Array: a, e.  Reached: p (Bind_DependsOn), q from p (transitive); not d (DependsOn).
  resource_structure* a = res("a", NAT_FIXED);
  resource_structure* e = res("e", NAT_EQUIVALENCY);
  resource_structure* p = res("p", NAT_FIXED);
  resource_structure* q = res("q", NAT_FIXED);
  resource_structure* d = res("d", NAT_FIXED);
  resource_structure* sel = res("sel", NAT_FIXED);
  resource_structure* kept = res("kept", NAT_FIXED);
  resource_structure* inner = res("inner", NAT_GROUP);
  resource_structure* outer = res("outer", NAT_GROUP);
  rel(a, REL_BIND_DEPENDSON, p);
  rel(p, REL_COLLOCATED, q);
  rel(a, REL_DEPENDSON, d);
  rel(e, REL_SELECT, sel);
  rel(e, REL_SELECT, kept);
  rel(inner, REL_BIND_HASMEMBER, kept);
  rel(outer, REL_HASMEMBER, inner);
  // kept differs from sel in two ways: it is mandatory and it is a member of inner. Of the two
  // selectable resources of e, kept alone enters the problem.
  kept->mandatory = 1;
  lines.clear();
  // The count of 2 hands over only a and e. Whatever else ends up in the problem has to be reached
  // through their relationships.
  binding_problem_structure* bp = binder_discovery(&resources[0], 2, BIND_TRACE_DETAIL);
  ASSERT_NE(bp, nullptr);
  EXPECT_EQ(bp->problem_state, 1);
  std::vector<std::string> order;
  for (constraint_table_structure* c = bp->mct; c != nullptr; c = c->next) order.push_back(c->resource->name);
  // Entries are appended while the list is being walked, which gives a breadth-first order: a
  // brings p, e brings kept, and only then does p bring q.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "e", "p", "kept", "q"}));
  EXPECT_TRUE(logged("Culled selectable resource sel"));
  EXPECT_EQ(d->ct, nullptr);
  // inner was culled first and pulled outer in; culling outer adds nothing.
  EXPECT_EQ(count("      ...Adding group outer..."), 1);
  ASSERT_NE(bp->groups, nullptr);
  // Groups go in at the head of the list: inner was added before outer, yet outer comes first. The
  // member counts follow from that, with inner as the one member of outer that is not mandatory,
  // and the mandatory kept leaving inner at 0.
  EXPECT_EQ(bp->groups->group, outer);
  EXPECT_EQ(bp->groups->non_mand_member_count, 1u);  // inner, not mandatory
  EXPECT_EQ(bp->groups->next->group, inner);
  EXPECT_EQ(bp->groups->next->non_mand_member_count, 0u);
  // Both calls tolerate a repeat. Adding a, which is already in the problem, returns 1 and leaves
  // the count at 5. Removing d, which never was in it, also returns 1, so the drop to 4 comes from
  // q alone.
  EXPECT_EQ(addRes(bp, a), 1);
  EXPECT_EQ(bp->num_res, 5);
  EXPECT_EQ(removeRes(bp, d), 1);
  EXPECT_EQ(removeRes(bp, q), 1);
  EXPECT_EQ(bp->num_res, 4);
  EXPECT_EQ(q->ct, nullptr);
  free_bp(bp);
}

// The dumps are compared as whole strings, so a change in spacing, flag order or the closing rule
// fails here. A null problem gets the heading and one line without the closing rule, while an
// empty one gets a line for each missing part and the rule.
TEST_F(Problem, DumpOfEmptyAndOfAProblemWithOptions) {
  IString out;
  binding_problem_structure* empty = new_bp(0);
  dump_bp(empty, out, "t");
  EXPECT_STREQ(out.c_str(),
               "------------------------------------------- ---------------\n*** t ***\n"
               "Binding problem has no groups.\nBinding problem has no resources.\nBinding problem has no options.\n"
               "----------------------------------------------------------");
  IString nul;
  dump_bp(nullptr, nul, "n");
  EXPECT_STREQ(nul.c_str(),
               "------------------------------------------- ---------------\n*** n ***\nDump of a null binding problem\n");

  resource_structure* n1 = res("n1", NAT_NODE);
  resource_structure* a = res("a", NAT_FIXED);
  resource_structure* g = res("G", NAT_GROUP);
  resource_structure* c = res("c", NAT_CONCURRENT);
  // The dump prints the priority as an unsigned 32-bit number, so -1 is expected as 4294967295.
  g->priority = -1;
  rel(a, REL_RUNSON, n1);
  binding_problem_structure* bp = problem({a, c});
  bp->groups = new_gd(g);
  // The second argument is the position of the resource in the problem, here 0 for a and 1 for c.
  option_table_structure* t = new_ot(bp, 0);
  option_table_structure* tc = new_ot(bp, 1);
  tc->unique = 0;
  tc->instances = 3;
  t->next = tc;
  bp->opt = t;
  addOption(t, a, n1);
  // Adding the same resource and node twice gives two options, not one. The newest is at the head,
  // so the state and sequence set next belong to the first option printed, and the other prints
  // "No flags".
  addOption(t, a, n1);
  t->options->option_state = OPT_BIND_HERE | OPT_ONLINE | OPT_FORBIDDEN;
  t->options->sequence = 2;
  a->usage_limit = 5;
  IString text;
  dump_bp(bp, text, "p");
  // The numbers after a resource are its constraint row, one cell for each resource of the
  // problem. Nothing ties a to c, so only the diagonal is set: 1 0 for a and 0 1 for c. The
  // relationship to n1 adds no cell, since n1 is not in the problem.
  EXPECT_STREQ(text.c_str(),
               "------------------------------------------- ---------------\n*** p ***\n"
               "\nGroups:\n    G Pri:4294967295\n"
               "2 resource(s):\n   a (Bsg: 0  Csg: 0)\n 00000001 00000000   c (Bsg: 0  Csg: 0)\n 00000000 00000001"
               "\nOptions:\n   2 option(s) for a (unique):\n"
               "      a on n1\n         (Forbidden) (Online) (BIND_HERE 2) (5/0/0)\n"
               "      a on n1\n         (No flags) (5/0/0)\n"
               "   0 option(s) for c (multiple 3):\n"
               "----------------------------------------------------------");
}

TEST_F(Problem, FixedOptionsAndUnbindableReasons) {
  resource_structure* n1 = res("n1", NAT_NODE);
  resource_structure* nx = res("nx", NAT_NODE);
  nx->excluded = 1;
  // One row is one fixed resource with a single RunsOn relationship. The nature is added to
  // NAT_FIXED, excludedNode chooses between nx and n1, and a null reason marks a resource that
  // must get its option. The rows "unknown" and "unk_excl" share a status and differ only in the
  // node, so the excluded node is what turns the first outcome into the second.
  struct Case {
    const char* name;
    uint32_t obs, nature;
    bool excludedNode, options;
    const char* reason;
  } cases[] = {
      {"ok", 0x200, 0, false, true, nullptr},
      {"unknown", 0x1, 0, false, true, nullptr},
      {"unk_excl", 0x1, 0, true, false, " unbindable - OpState Unknown..."},
      {"excl", 0x200, 0, true, false, " unbindable - Node Excluded..."},
      {"failed", 0x8, 0, false, false, " unbindable - Failed_Offline..."},
      {"gone", 0x2, 0, false, false, " unbindable - Node Offline..."},
      {"standby", 0x4000, 0, false, false, " unbindable - OpState Unusable..."},
      {"disallowed", 0x200, NAT_DISALLOWED, false, false, " unbindable - Disallowed..."},
      {"unctl", 0x4, NAT_UNCONTROLLABLE, false, false, " unbindable - Uncontrollable and Not Online..."},
      {"inhibited", 0x8000, 0, false, false, " unbindable - Node Excluded..."},
  };
  for (const Case& c : cases) {
    resource_structure* r = res(c.name, NAT_FIXED | c.nature);
    r->observed_status = c.obs;
    rel(r, REL_RUNSON, c.excludedNode ? nx : n1);
    binding_problem_structure* bp = problem({r});
    lines.clear();
    // An unbindable resource is not an error of the build: the call still returns 1, and the
    // outcome shows in an option table with no options and in the binding status.
    ASSERT_EQ(build_options(bp), 1) << c.name;
    ASSERT_NE(bp->opt, nullptr);
    EXPECT_EQ(bp->opt->total_options, c.options ? 1 : 0) << c.name;
    if (c.reason != nullptr) {
      EXPECT_TRUE(logged(std::string("      ...") + c.name + c.reason)) << c.name;
      EXPECT_EQ(r->binding_status, BST_UNBINDABLE);
    }
  }
}

TEST_F(Problem, FixedResourceWithoutRelationshipsIsUnbindableAndTheCycleGoesOn) {
  resource_structure* n1 = res("n1", NAT_NODE);
  resource_structure* lone = res("lone", NAT_FIXED);
  resource_structure* b = res("b", NAT_FIXED);
  rel(b, REL_RUNSON, n1);
  binding_problem_structure* bp = problem({lone, b});
  // lone has nowhere to run, but the build returns 1 and goes on to b, so one resource without
  // options does not stop the others.
  ASSERT_EQ(build_options(bp), 1);
  EXPECT_EQ(lone->binding_status, BST_UNBINDABLE);
  EXPECT_EQ(b->option->total_options, 1);
  EXPECT_EQ(bp->opt, b->option);  // last resource first
  EXPECT_TRUE(logged("Adding options for lone (00010000)..."));
}

TEST_F(Problem, FloatingEquivalencyAndConcurrentOptions) {
  resource_structure* n[4] = {res("n1", NAT_NODE), res("n10", NAT_NODE), res("n2", NAT_NODE), res("n3", NAT_NODE)};
  resource_structure* f = res("f", NAT_FLOATING);
  resource_structure* k[3];
  for (int i = 0; i < 3; ++i) {
    k[i] = res(("k" + std::to_string(i + 1)).c_str(), NAT_FIXED);
    rel(k[i], REL_RUNSON, n[i]);
    // The last argument is the order of the selection, 1 to 3. Only order 1 counts as preferred,
    // so k1 ends with nonPreferred 0 and the other two with 1.
    rel(f, REL_SELECT, k[i], 0, i + 1);
  }
  binding_problem_structure* bp = problem({f});
  ASSERT_EQ(build_options(bp), 1);
  option_table_structure* ot = f->option;
  ASSERT_EQ(ot->total_options, 3);
  EXPECT_EQ(ot->unique, 1);
  // Two reversals cancel out. The chain is read as k3, k2, k1, and since options are put in at the
  // head too, k1 is again in front.
  EXPECT_EQ(ot->options->resource, k[0]);  // Selects chain is newest first, options too
  EXPECT_EQ(k[0]->nonPreferred, 0);  // order 1
  EXPECT_EQ(k[1]->nonPreferred, 1);
  EXPECT_EQ(k[2]->nonPreferred, 1);

  // Equivalency of uncontrollable node members: the exclude list names whole entries.
  resource_structure* e = res("e", NAT_EQUIVALENCY);
  for (resource_structure* m : {n[0], n[1]}) {
    m->nature |= NAT_UNCONTROLLABLE;
    m->observed_status = 0x800;  // Problem: active
    rel(e, REL_SELECT, m);
  }
  // Static, so that the lambda below can read it without a capture. With this list n10 stays as
  // the one option and n1 becomes unbindable, so the member the list names is the one kept.
  // Because "n1" is also the beginning of "n10", a plain substring search would have kept both.
  static const char* list = "n10, n3";
  mem.setExcludeList([](void*, resource_structure*) { return list; }, nullptr);
  binding_problem_structure* eq = problem({e});
  lines.clear();
  ASSERT_EQ(build_options(eq), 1);
  ASSERT_EQ(e->option->total_options, 1);
  EXPECT_EQ(e->option->options->resource, n[1]);
  EXPECT_EQ(e->option->options->location, n[1]);
  EXPECT_EQ(e->option->unique, 0);
  EXPECT_EQ(n[0]->binding_status, BST_UNBINDABLE);
  // A null list restricts nothing, so both members get an option again.
  mem.setExcludeList([](void*, resource_structure*) -> const char* { return nullptr; }, nullptr);
  binding_problem_structure* eq2 = problem({e});
  ASSERT_EQ(build_options(eq2), 1);
  EXPECT_EQ(e->option->total_options, 2);

  // Concurrent in a group: instances follow the usable members.
  resource_structure* c = res("c", NAT_CONCURRENT);
  resource_structure* g = res("G", NAT_GROUP);
  c->selPol = 0x180;
  // The three fixed members have options of their own, and c gets one instance for each. The group
  // asked for 0 and is given 3, and the selection policy stays as it was set.
  for (int i = 0; i < 3; ++i) rel(c, REL_SELECT, k[i]);
  rel(g, REL_BIND_HASMEMBER, c);
  binding_problem_structure* cp = problem({c});
  lines.clear();
  ASSERT_EQ(build_options(cp), 1);
  EXPECT_TRUE(logged("      ...group G wants 0..."));
  EXPECT_TRUE(logged("      ...group G gets 3..."));
  EXPECT_EQ(c->instances, 3u);
  EXPECT_EQ(c->selPol, 0x180u);
  resource_structure* c1 = res("c1", NAT_CONCURRENT);
  // Outside a group the resource cannot be placed as master and slave. The build still succeeds
  // but takes the 0x200 bit out of the policy, so 0x280 becomes 0x80.
  c1->selPol = 0x280;
  binding_problem_structure* cp1 = problem({c1});
  ASSERT_EQ(build_options(cp1), 1);
  EXPECT_TRUE(logged("      ...not in a group..."));
  EXPECT_TRUE(logged("Master slave resource c1 cannot be placed "));
  EXPECT_EQ(c1->selPol, 0x80u);
}

// A table is unusable when it has no options, when its only option is a bad choice, or when its
// master_index lies outside the problem. The problem has one resource, so index 0 is valid and
// index 1 is not.
TEST_F(Problem, IsUnusable) {
  resource_structure* n1 = res("n1", NAT_NODE);
  resource_structure* a = res("a", NAT_FIXED);
  binding_problem_structure* bp = problem({a});
  option_table_structure* ot = new_ot(bp, 0);
  EXPECT_EQ(is_unusable(bp, ot), 1);  // no options
  addOption(ot, a, n1);
  EXPECT_EQ(is_unusable(bp, ot), 0);
  ot->options->option_state = OPT_BAD_CHOICE;
  EXPECT_EQ(is_unusable(bp, ot), 1);
  ot->options->option_state = OPT_ONLINE;
  ot->master_index = 1;  // outside the problem
  EXPECT_EQ(is_unusable(bp, ot), 1);
}

TEST_F(Problem, ContributionsKeepStateAndOpenCount) {
  resource_structure* n1 = res("n1", NAT_NODE);
  resource_structure* a = res("a", NAT_FIXED);
  resource_structure* b = res("b", NAT_FIXED);
  binding_problem_structure* bp = problem({a, b});
  option_table_structure* ot = new_ot(bp, 0);
  addOption(ot, a, n1);
  option_structure* od = ot->options;
  // The row has one slot for each resource of the problem. option_state is the union of the slots,
  // and open_options counts the options that are not forbidden.
  od->contributions = new_contribution_row(2);
  ASSERT_NE(od->contributions, nullptr);
  ot->open_options = 1;
  set_contribution(bp, ot, od, 0, OPT_FORBIDDEN);
  // The option is already forbidden through slot 0, so a second contributor must not lower the
  // count again: it stays at 0 and does not go to -1.
  set_contribution(bp, ot, od, 1, OPT_FORBIDDEN | OPT_REQUESTED);
  EXPECT_EQ(ot->open_options, 0);
  // This flag is set on the state directly and belongs to no slot. The next removal rebuilds the
  // state from the slots, so the flag is gone afterwards, while OPT_FORBIDDEN stays because slot 1
  // still holds it.
  od->option_state |= OPT_AC3_BLOCKED;
  remove_contribution(bp, ot, od, 0, OPT_FORBIDDEN);
  EXPECT_EQ(od->option_state, OPT_FORBIDDEN | OPT_REQUESTED);
  EXPECT_EQ(ot->open_options, 0);
  // With the last forbidding contributor gone the option opens again and the count returns to 1.
  // OPT_REQUESTED, from the same slot, is untouched.
  remove_contribution(bp, ot, od, 1, OPT_FORBIDDEN);
  EXPECT_EQ(ot->open_options, 1);
  EXPECT_EQ(od->option_state, OPT_REQUESTED);
  EXPECT_EQ(set_contribution(bp, nullptr, od, 0, 1), 0);
}

// A row listing the indices that contributed keeps the same flags and the
// same union as a row over every index, also once it has grown past its
// list into one: each index its own flag, taken back one at a time.
TEST_F(Problem, ContributionRowsMatchARowOverEveryIndex) {
  resource_structure* n1 = res("n1", NAT_NODE);
  resource_structure* a = res("a", NAT_FIXED);
  binding_problem_structure* bp = problem({a});
  option_table_structure* ot = new_ot(bp, 0);
  addOption(ot, a, n1);
  option_structure* od = ot->options;
  constexpr int32_t kIndices = 40;
  for (int32_t used : {1, 3, 16, 17, kIndices}) {
    SCOPED_TRACE(used);
    od->contributions = new_contribution_row(kIndices);
    ASSERT_NE(od->contributions, nullptr);
    od->option_state = 0;
    std::vector<int32_t> dense(kIndices, 0);
    // Flags repeat after 24, so two indices can hold the same bit. With 40 in use, i = 0 (index 0)
    // and i = 24 (index 168 % 40 = 8) both hold bit 0, and taking back the first must leave the
    // bit in the state until the second is taken back.
    auto flag = [](int32_t i) { return int32_t{1} << (i % 24); };
    for (int32_t i = used - 1; i >= 0; --i) {
      // 7 and 40 have no common factor, so different values of i land on different indices: 1 goes
      // to 7, 6 goes to 2.
      const int32_t at = (i * 7) % kIndices;  // not in index order
      set_contribution(bp, ot, od, at, flag(i));
      dense[static_cast<size_t>(at)] |= flag(i);
    }
    for (int32_t j = 0; j < kIndices; ++j) EXPECT_EQ(contribution_at(od, j), dense[static_cast<size_t>(j)]) << j;
    for (int32_t i = 0; i < used; ++i) {
      const int32_t at = (i * 7) % kIndices;
      remove_contribution(bp, ot, od, at, flag(i));
      dense[static_cast<size_t>(at)] &= ~flag(i);
      // The expected state is built anew from the plain array after each removal, so a bit dropped
      // too early or kept too long is caught at the step that caused it.
      int32_t all = 0;
      for (int32_t v : dense) all |= v;
      ASSERT_EQ(od->option_state, all) << i;
    }
    set_contribution(bp, ot, od, 5, OPT_REQUESTED);
    clear_contributions(od->contributions);
    EXPECT_EQ(contribution_at(od, 5), 0);
  }
  EXPECT_FALSE(bp->contrib_no_memory);
}

TEST_F(Problem, SelectorsFindTheBoundMember) {
  resource_structure* n1 = res("n1", NAT_NODE);
  resource_structure* n2 = res("n2", NAT_NODE);
  resource_structure* x = res("x", NAT_FIXED);
  resource_structure* f = res("f", NAT_FLOATING);
  resource_structure* e = res("e", NAT_EQUIVALENCY);
  resource_structure* m1 = res("m1", NAT_FIXED);
  resource_structure* m2 = res("m2", NAT_FIXED);
  relationship_structure* xf = rel(x, REL_BIND_DEPENDSON, f);
  relationship_structure* xe = rel(x, REL_COLLOCATED, e);
  binding_problem_structure* bp = problem({x, f, e});
  option_table_structure* tx = new_ot(bp, 0);
  option_table_structure* tf = new_ot(bp, 1);
  option_table_structure* te = new_ot(bp, 2);
  tx->next = tf;
  tf->next = te;
  bp->opt = tx;
  addOption(tx, x, n1);
  addOption(tf, m1, n2);
  // f has an option, but none is marked OPT_BIND_HERE, so there is no member to return. After the
  // mark is set, the same table yields m1.
  EXPECT_EQ(single_select(bp, x, tx->options, f), nullptr);  // not bound yet
  tf->options->option_state = OPT_BIND_HERE;
  EXPECT_EQ(supporting(bp, x, tx->options, xf), m1);
  addOption(te, m2, n1);
  addOption(te, m1, n2);
  te->options->option_state = OPT_BIND_HERE;        // m1 on n2
  te->options->next->option_state = OPT_BIND_HERE;  // m2 on n1
  // x is collocated with e: the bound member on x's node is chosen.
  EXPECT_EQ(supporting(bp, x, tx->options, xe), m2);
  EXPECT_TRUE(logged("...constraint is 00000001..."));
  EXPECT_TRUE(logged("...Collocated with e..."));
  // The head option, m1, is now blocked and moved to n1, the node of x. Selecting there has to
  // report the trouble through the bad argument.
  te->options->option_state |= OPT_AC3_BLOCKED;
  te->options->location = n1;
  QEL_BOOL bad = 0;
  multi_select(bp, x, tx->options, e, &bad, 0);
  EXPECT_EQ(bad, 1);
  // A dependent being bound in this problem is refused.
  relationship_structure* fx = rel(f, REL_BIND_DEPENDSON, x);
  EXPECT_EQ(dependent(bp, x, tx->options, fx), nullptr);
  EXPECT_TRUE(logged("...rejected - also being bound..."));
}

// Bump allocation as the binder memory does it, to find where a problem of
// n resources without relationships stops fitting in the given blocks.
bool fits(int64_t n, int64_t blocks) {
  const int64_t block = QelBinderMemory::kBlockSize, align = QelBinderMemory::kAlign;
  int64_t used = 0, left = 0, large = 0;
  auto take = [&](int64_t size) {
    // Rounds up to the next multiple of the alignment, so a request of one byte costs a whole
    // alignment unit.
    int64_t need = (size + align - 1) / align * align;
    if (need > block) {
      // A heap allocation of its own, charged as the blocks it spans.
      large += (need + block - 1) / block;
      return used + large <= blocks;
    }
    // A request that does not fit in the rest of the block opens a new one, and the tail of the
    // old block is lost. The result therefore depends on the order of the calls below, which has
    // to stay the order in which discovery allocates.
    if (used == 0 || need > left) {
      if (used + large >= blocks) return false;
      ++used;
      left = block;
    }
    left -= need;
    return true;
  };
  if (!take(sizeof(binding_problem_structure))) return false;
  for (int64_t i = 0; i < n; ++i)
    if (!take(sizeof(constraint_table_structure))) return false;
  if (!take(n * static_cast<int64_t>(sizeof(constraint_table_structure*)))) return false;
  if (!take(sizeof(resource_list_structure))) return false;  // the visited list, reused after
  // Each row holds its diagonal alone: sparse, an index and a code, once
  // that is smaller than the dense row.
  for (int64_t i = 0; i < n; ++i)
    if (n > 2 ? !take(sizeof(int32_t)) || !take(sizeof(int32_t)) : !take(n * static_cast<int64_t>(sizeof(int32_t))))
      return false;
  return true;
}

TEST_F(Problem, LargestProblemThatFitsTheBinderMemory) {
  // The fit only shrinks as the problem grows: search for its end.
  auto largest = [](int64_t blocks) {
    // Binary search in which most is taken to fit and past not to. Neither starting value is
    // tested. The first probe is 1 + 1048575 / 2 = 524288, and the loop ends when the two are
    // neighbours.
    int32_t most = 1, past = 1 << 20;
    while (past - most > 1) {
      const int32_t mid = most + (past - most) / 2;
      (fits(mid, blocks) ? most : past) = mid;
    }
    return most;
  };
  // This limit is only recorded and printed. The problem actually built below uses the smaller
  // ceiling.
  const int32_t firstTier = largest(QelBinderMemory::kNumBlocks);
  RecordProperty("largest_problem", firstTier);
  std::cout << "largest problem that fits the first tier: " << firstTier << " resources\n";
  // A ceiling of 24 blocks keeps the problem small for the sanitizers and
  // still needs an index of its entries larger than one block.
  constexpr int64_t kBlocks = 24;
  mem.setMemoryCeiling(static_cast<uint64_t>(kBlocks) * QelBinderMemory::kBlockSize);
  const int32_t most = largest(kBlocks);
  // One element more than fits, so the same array serves the largest problem and the one just past
  // it. The names point into ids, which must not be resized after they are taken.
  std::vector<resource_structure> arr(static_cast<size_t>(most) + 1);
  std::vector<std::string> ids(arr.size());
  for (size_t i = 0; i < arr.size(); ++i) {
    ids[i] = "r" + std::to_string(i);
    memset(&arr[i], 0, sizeof arr[i]);
    arr[i].name = ids[i].c_str();
    arr[i].nature = NAT_FIXED;
  }
  mem.setTraceLevel(1);
  binder_begin_cycle();
  binding_problem_structure* bp = binder_discovery(arr.data(), most, 0);
  ASSERT_NE(bp, nullptr) << most;
  EXPECT_EQ(bp->num_res, most);
  // Without relationships no two resources are tied, so each forms a bind subgroup of its own.
  EXPECT_EQ(bp->num_bsg, most);
  binder_end_cycle(bp);

  binder_begin_cycle();
  // Entry pointers left from the cycle before are dropped, so that no resource looks as if it were
  // already in a problem.
  for (auto& r : arr) r.ct = nullptr;
  lines.clear();
  // One resource more has to fail in a controlled way, with a null result and a log line naming
  // the stage and the size. The cycle is then ended with no problem to hand over.
  EXPECT_EQ(binder_discovery(arr.data(), most + 1, 0), nullptr);
  EXPECT_TRUE(logged("Binder memory cannot hold the binding problem (constraints, " + std::to_string(most + 1) +
                     " resources)"));
  binder_end_cycle(nullptr);

  // The problem's index of its entries passes one block and comes from the
  // heap; at the default ceiling the problem one past that limit fits.
  EXPECT_GT(most, static_cast<int32_t>(QelBinderMemory::kBlockSize / sizeof(constraint_table_structure*)));
  // Zero brings back the default ceiling. The size that was just refused now fits, and the extra
  // blocks show that it went beyond the first tier.
  mem.setMemoryCeiling(0);
  binder_begin_cycle();
  for (auto& r : arr) r.ct = nullptr;
  lines.clear();
  bp = binder_discovery(arr.data(), most + 1, 0);
  ASSERT_NE(bp, nullptr);
  EXPECT_EQ(bp->num_res, most + 1);
  EXPECT_EQ(bp->num_bsg, most + 1);
  EXPECT_GT(mem.extraBlocks(), 0u);
  binder_end_cycle(bp);
}

}  // namespace
