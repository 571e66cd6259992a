// Binder memory, free chains, the bind cycle frame and the record operations.
#include "binder_fixture.h"

namespace {

using Model = BinderTest;

// Takes the pool through its first tier: one full block, two small requests sharing the next, then
// full blocks until kNumBlocks are taken, and last a reset that starts over.
TEST_F(Model, PermMemServesBlocksAndRoundsRequests) {
  char* a = static_cast<char*>(mem.perm_mem(QelBinderMemory::kBlockSize));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(mem.blocksTaken(), 1);
  // Requests are rounded to the pointer alignment; a misfit takes the next block.
  char* b = static_cast<char*>(mem.perm_mem(4));
  char* c = static_cast<char*>(mem.perm_mem(4));
  // The distance between two neighbours shows the rounding: 4 bytes were asked for, yet c starts
  // kAlign bytes after b.
  EXPECT_EQ(c - b, static_cast<ptrdiff_t>(QelBinderMemory::kAlign));
  EXPECT_EQ(mem.blocksTaken(), 2);
  // A request for 0 bytes still gets a pointer, so null stays the sign of a refusal.
  EXPECT_NE(mem.perm_mem(0), nullptr);
  while (mem.blocksTaken() < QelBinderMemory::kNumBlocks) ASSERT_NE(mem.perm_mem(QelBinderMemory::kBlockSize), nullptr);
  EXPECT_EQ(mem.extraBlocks(), 0u);
  mem.bindLog() = "x";
  mem.perm_mem_reset();
  // The reset rewinds to the first block, so the same address comes back and pointers from before
  // the reset now alias new data. It empties the bind log as well.
  EXPECT_EQ(mem.perm_mem(QelBinderMemory::kBlockSize), a);
  EXPECT_TRUE(mem.bindLog().empty());
}

TEST_F(Model, RequestsOverOneBlockAreHeapAllocationsChargedAgainstTheCeiling) {
  const int32_t block = QelBinderMemory::kBlockSize;
  // The ceiling is exactly the first tier, so each block charged to the heap request below is one
  // block less for the others.
  mem.setMemoryCeiling(static_cast<uint64_t>(QelBinderMemory::kNumBlocks) * static_cast<uint64_t>(block));
  char* a = static_cast<char*>(mem.perm_mem(8));
  // One byte more than a block is the smallest request that no block can hold. With the block
  // opened for a, the count goes from 1 to 1 + 2 = 3.
  char* big = static_cast<char*>(mem.perm_mem(block + 1));
  ASSERT_NE(big, nullptr);
  memset(big, 0x5A, static_cast<size_t>(block) + 1);
  // It spans two blocks of the ceiling and leaves the open block to the next request.
  EXPECT_EQ(mem.blocksTaken(), 3);
  EXPECT_EQ(mem.extraBlocks(), 1u);
  // a and this request are 8 bytes apart although the large one came between them: a heap
  // allocation does not close the block being filled.
  EXPECT_EQ(static_cast<char*>(mem.perm_mem(8)) - a, static_cast<ptrdiff_t>(8));
  // What would pass the ceiling is refused, whole blocks still fit up to it.
  EXPECT_EQ(mem.perm_mem((QelBinderMemory::kNumBlocks - 2) * block), nullptr);
  // Three blocks are charged, so kNumBlocks - 3 more reach the ceiling exactly, while kNumBlocks -
  // 2 would end one above it. That this one fits also shows that the refused request charged
  // nothing.
  EXPECT_NE(mem.perm_mem((QelBinderMemory::kNumBlocks - 3) * block), nullptr);
  EXPECT_EQ(mem.blocksTaken(), QelBinderMemory::kNumBlocks);
  EXPECT_EQ(mem.perm_mem(block), nullptr);
  // A negative size is refused like one that does not fit, with null.
  EXPECT_EQ(mem.perm_mem(-1), nullptr);
  // The reset frees them; the first tier is whole again.
  mem.perm_mem_reset();
  EXPECT_EQ(mem.extraBlocks(), 0u);
  EXPECT_EQ(mem.blocksTaken(), 0);
  while (mem.blocksTaken() < QelBinderMemory::kNumBlocks) ASSERT_NE(mem.perm_mem(block), nullptr);
}

TEST_F(Model, BlocksPastTheFirstTierComeFromTheHeapUpToTheCeiling) {
  // The product is computed in 64 bits, the width the ceiling is compared in.
  const uint64_t block = QelBinderMemory::kBlockSize, tier = QelBinderMemory::kNumBlocks * block;
  EXPECT_GE(mem.memoryCeiling(), tier);
  EXPECT_EQ(mem.memoryCeiling(), QelBinderMemory::defaultMemoryCeiling());
  // Two blocks past the first tier, and part of a third that the ceiling refuses.
  mem.setMemoryCeiling(tier + 2 * block + block / 2);
  std::vector<char*> got;
  // Drains the pool until it refuses. The ceiling leaves room for two and a half blocks past the
  // tier, and since blocks are taken whole, the half yields nothing: kNumBlocks + 2 pointers.
  for (char* p; (p = static_cast<char*>(mem.perm_mem(QelBinderMemory::kBlockSize))) != nullptr;) got.push_back(p);
  ASSERT_EQ(got.size(), static_cast<size_t>(QelBinderMemory::kNumBlocks) + 2);
  EXPECT_EQ(mem.blocksTaken(), QelBinderMemory::kNumBlocks + 2);
  EXPECT_EQ(mem.extraBlocks(), 2u);
  // Every block handed out was filled completely, so even 8 bytes would need a new block, which
  // the ceiling forbids.
  EXPECT_EQ(mem.perm_mem(8), nullptr);
  // Every block is usable whole (the sanitizer sees a write past one).
  for (char* p : got) memset(p, 0xA5, QelBinderMemory::kBlockSize);
  mem.perm_mem_reset();
  EXPECT_EQ(mem.extraBlocks(), 0u);
  EXPECT_EQ(mem.perm_mem(QelBinderMemory::kBlockSize), got[0]);

  // A ceiling below the first tier holds its blocks back; 0 is the default.
  mem.perm_mem_reset();
  // The ceiling binds inside the first tier too: two blocks are served and the third is refused.
  // The reset before it matters, because the block taken just above would otherwise count as one
  // of the two.
  mem.setMemoryCeiling(2 * block);
  EXPECT_NE(mem.perm_mem(QelBinderMemory::kBlockSize), nullptr);
  EXPECT_NE(mem.perm_mem(QelBinderMemory::kBlockSize), nullptr);
  EXPECT_EQ(mem.perm_mem(8), nullptr);
  mem.setMemoryCeiling(0);
  EXPECT_EQ(mem.memoryCeiling(), QelBinderMemory::defaultMemoryCeiling());
  // Raising the ceiling works at once, without a reset: the same 8 bytes that were refused three
  // lines up are now served.
  EXPECT_NE(mem.perm_mem(8), nullptr);
}

// Freeing the head of a linked list of tables recycles the whole list, and new_ot then hands the
// tables out in list order, whatever index is asked for.
TEST_F(Model, FreedTableChainIsReusedInOrder) {
  resource_structure* r[3] = {res("a", NAT_FIXED), res("b", NAT_FIXED), res("c", NAT_FIXED)};
  binding_problem_structure* bp = problem({r[0], r[1], r[2]});
  option_table_structure* t[3];
  for (int i = 0; i < 3; ++i) t[i] = new_ot(bp, i);
  // Gives the first table an option, so that freeing the table has an option record to recycle as
  // well.
  ASSERT_EQ(addOption(t[0], r[0], r[1]), 1);
  option_structure* od = t[0]->options;
  option_table_structure* before = new_ot(bp, 0);
  free_ot(before, 1);  // alone: stays off the chain
  EXPECT_EQ(mem.iv_free_ot_chain, nullptr);
  t[0]->next = t[1];
  t[1]->next = t[2];
  t[2]->next = nullptr;
  // With 0 as the second argument the call follows next and puts all three tables on the free
  // chain. The option goes to its own chain, and the resource's option pointer is cleared so that
  // it does not lead to a recycled record.
  free_ot(t[0], 0);
  EXPECT_EQ(r[0]->option, nullptr);
  EXPECT_EQ(mem.iv_free_od_chain, od);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(new_ot(bp, i), t[i]);
  EXPECT_EQ(new_ot(bp, 3), nullptr);  // outside the table
}

// Recycled records differ in what they keep: a group record carries temp_priority over and takes
// priority from its group again, while a problem record is cleared when it is reused.
TEST_F(Model, GroupRecordKeepsTempPriorityAndProblemStartsClean) {
  resource_structure* g = res("g", NAT_GROUP);
  g->priority = 7;
  group_data_structure* gd = new_gd(g);
  gd->temp_priority = 42;
  free_gd(gd, 0);
  group_data_structure* again = new_gd(g);
  EXPECT_EQ(again, gd);
  EXPECT_EQ(again->temp_priority, 42);
  EXPECT_EQ(again->priority, 7);

  binding_problem_structure* bp = new_bp(3);
  bp->abandoned = true;
  bp->master = bp;
  free_bp(bp);
  // free_bp releases the audit trail but leaves the other state readable; abandoned and master are
  // cleared by the next new_bp, not by the free.
  EXPECT_TRUE(bp->abandoned);
  EXPECT_EQ(bp->auditTrail, nullptr);
  binding_problem_structure* reused = new_bp(5);
  EXPECT_EQ(reused, bp);
  EXPECT_FALSE(reused->abandoned);
  EXPECT_EQ(reused->master, nullptr);
  EXPECT_EQ(reused->traceLevel, 5);
}

TEST_F(Model, AddRelLinksAndTraces) {
  resource_structure* a = res("a", NAT_FIXED);
  resource_structure* b = res("b", NAT_FIXED);
  relationship_structure* r1 = add_rel(a, b, REL_DEPENDSON, 0, BIND_TRACE_DETAIL);
  relationship_structure* r2 = add_rel(a, b, REL_COLLOCATED, 0, 0);
  ASSERT_NE(r2, nullptr);
  // New relationships go to the head of both lists, so the later r2 comes first and leads on to
  // r1.
  EXPECT_EQ(a->rels_out, r2);
  EXPECT_EQ(r2->next_out, r1);
  EXPECT_EQ(b->rels_in, r2);
  EXPECT_EQ(r2->order, -1);
  EXPECT_EQ(b->usage_count, 0u) << "the decision charged the use already";
  // Two relationships lead to b, yet actualized reads 1, not 2.
  EXPECT_EQ(b->actualized, 1);
  EXPECT_TRUE(logged("Link: a DependsOn b"));
  EXPECT_EQ(count("Link: a Collocated b"), 0);
  // The search goes by kind along the list: it passes r2 at the head and finds r1. A kind that is
  // not there gives null.
  EXPECT_EQ(findForwardRel(a->rels_out, REL_DEPENDSON), r1);
  EXPECT_EQ(findBackwardRel(b->rels_in, REL_SELECT), nullptr);
  EXPECT_EQ(add_rel(nullptr, b, REL_X, 0, 0), nullptr);
}

TEST_F(Model, RelationshipConditions) {
  resource_structure* d = res("d", NAT_FIXED);
  resource_structure* s = res("s", NAT_FIXED);
  relationship_structure* r = rel(d, REL_COLLOCATED, s);
  struct Case {
    int32_t cond;
    // The observed statuses put on the two ends, d (dep) and s (sup), before the condition is
    // evaluated.
    uint32_t dep, sup;
    QEL_BOOL ok;
  } cases[] = {
      {RELCOND_NONE, 0x200, 0x200, 1},      {RELCOND_NONE, 0x4, 0x4, 1},
      {RELCOND_IFONLINE, 0x200, 0x200, 0},  // the dependent is online
      {RELCOND_IFONLINE, 0x4, 0x200, 1},    {RELCOND_IFONLINE, 0x4, 0x4, 0},
      {RELCOND_IFNOTONLINE, 0x4, 0x4, 1},   {RELCOND_IFOFFLINE, 0x4, 0x8, 1},
      {RELCOND_IFNOTOFFLINE, 0x4, 0x100, 1}, {RELCOND_IFNOTOFFLINE, 0x4, 0x1, 0},
      {RELCOND_IFPOSSIBLE, 0x4, 0x200, 0},  {RELCOND_NOLOCAL, 0x4, 0x200, 0},
  };
  // One relationship is rewritten for each row, so every row must set all three inputs. IfOnline,
  // for instance, holds for 0x4 toward 0x200, but not toward 0x4, nor when the dependent itself
  // has 0x200.
  for (const Case& c : cases) {
    r->relcond = c.cond;
    d->observed_status = c.dep;
    s->observed_status = c.sup;
    EXPECT_EQ(relCondOk(r), c.ok) << c.cond << " " << c.dep << " " << c.sup;
  }
  EXPECT_EQ(relCondOk(nullptr), 0);
}

TEST_F(Model, OptionComparisonsAndLists) {
  resource_structure* n1 = res("n1", NAT_NODE);
  resource_structure* n2 = res("n2", NAT_NODE);
  resource_structure* x = res("x", NAT_FIXED);
  // Three options of one resource: a and c on n1, b on n2. The pairs a, b and a, c thus cover
  // different nodes and the same node.
  option_structure a{x, n1, 0, -1, nullptr, nullptr}, b{x, n2, 0, -1, nullptr, nullptr}, c{x, n1, 0, -1, nullptr, nullptr};
  EXPECT_EQ(optionIsSiteCollocated(&a, &b), 1);  // no sites
  EXPECT_EQ(optionIsSiteAntiCollocated(&a, &b), 1);
  EXPECT_EQ(optionIsSiteCollocated(&a, &c), 1);
  EXPECT_EQ(optionIsSiteAntiCollocated(&a, &c), 0);
  // A node's color is its site. With both at 1, a and b are on different nodes of one site, so
  // they no longer count as apart; with 1 and 2 they no longer count as together.
  n1->color = 1;
  n2->color = 1;
  EXPECT_EQ(optionIsSiteAntiCollocated(&a, &b), 0);
  n2->color = 2;
  EXPECT_EQ(optionIsSiteCollocated(&a, &b), 0);
  EXPECT_EQ(optionIsCollocated(&a, &c), 1);
  EXPECT_EQ(optionIsAntiCollocated(&a, &b), 1);

  resource_list_structure* l = new_rl(n1);
  resource_list_structure* e2 = add_reslist(l, n2);
  // Adding a resource already listed returns its existing entry and leaves the list as it was, so
  // e2 is still the last.
  EXPECT_EQ(add_reslist(l, n2), e2);
  EXPECT_EQ(l->next, e2);
  EXPECT_EQ(e2->next, nullptr);
  EXPECT_EQ(add_reslist(nullptr, n2), nullptr);
  EXPECT_EQ(find_resource(l, n2), 1);
  EXPECT_EQ(find_resource(l, x), 0);
}

TEST_F(Model, SetAggrMembersMarksFloatingAndConcurrentPartners) {
  resource_structure* g = res("g", NAT_GROUP);
  resource_structure* f = res("f", NAT_FLOATING);
  resource_structure* c = res("c", NAT_CONCURRENT);
  resource_structure* x = res("x", NAT_FIXED);
  rel(g, REL_BIND_HASMEMBER, f);
  rel(g, REL_COLLOCATED, c);
  rel(g, REL_BIND_HASMEMBER, x);
  // The partner's nature decides, not the kind of relationship: f and x are both members, but x is
  // fixed and keeps 0, while c is reached through Collocated and is marked.
  setAggrMembers(g, BST_BOUND);
  EXPECT_EQ(f->binding_status, BST_BOUND);
  EXPECT_EQ(c->binding_status, BST_BOUND);
  EXPECT_EQ(x->binding_status, 0u);
}

TEST_F(Model, AuditTrailOutlivesThePoolClearAndIsReleasedOnce) {
  binder_begin_cycle();
  binding_problem_structure* bp = new_bp(0);
  bp_audit_append(bp, "first line\n");
  // Pool strings of the cycle are dropped at its end; the audit trail is not one.
  qel_varstring* s = qel_createVarStringFromPool(mem.pool(), 64);
  (void)s;
  // The ended problem stays reachable through iv_last_bp, so its audit trail can be read until the
  // next cycle begins.
  binder_end_cycle(bp);
  ASSERT_NE(mem.iv_last_bp, nullptr);
  EXPECT_STREQ(mem.iv_last_bp->auditTrail->value, "first line\n");
  binder_begin_cycle();  // frees the last problem
  EXPECT_EQ(mem.iv_last_bp, nullptr);
  EXPECT_EQ(bp->auditTrail, nullptr);
  binding_problem_structure* kept = new_bp(0);
  bp_audit_append(kept, "kept");
  binder_end_cycle(kept);  // the destructor releases it
}

TEST_F(Model, HistoryCategoriesAndTraceLevelZero) {
  recordBindHistory(IString("trace"));
  recordAuditBindHistory(IString("audit"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(categories[0], 1u);
  EXPECT_EQ(categories[1], 4u);
  // Level 0 silences the trace record: the third call adds no line and the count stays 2.
  mem.setTraceLevel(0);
  recordBindHistory(IString("quiet"));
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(Model, RandomDrawsGoThroughTheSeam) {
  int script[] = {3, 1, 4};
  struct Ctx {
    int* p;
  } ctx{script};
  // The lambda captures nothing, so its state travels through the context pointer, and each draw
  // advances p. The script must hold at least as many values as are drawn, and ctx must outlive
  // the last draw.
  mem.setRand([](void* c) { return *static_cast<Ctx*>(c)->p++; }, &ctx);
  EXPECT_EQ(mem.rand(), 3);
  EXPECT_EQ(mem.rand(), 1);
  EXPECT_EQ(mem.rand(), 4);
}

TEST_F(Model, DriverArraysOverOneBlockAreChargedAgainstTheCeiling) {
  binder_begin_cycle();
  resource_structure* small = binder_resource_array(4);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(mem.extraBlocks(), 0u);
  // The smallest count whose array no longer fits one block. It goes to the heap and is charged as
  // two blocks.
  int32_t many = QelBinderMemory::kBlockSize / static_cast<int32_t>(sizeof(resource_structure)) + 1;
  const int32_t before = mem.blocksTaken();
  resource_structure* big = binder_resource_array(many);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(mem.extraBlocks(), 1u);
  EXPECT_EQ(mem.blocksTaken(), before + 2);
  EXPECT_EQ(big[many - 1].nature, 0u);
  relationship_structure* r = binder_relationship_array(2);
  binder_link_relationship(&r[0], &small[0], &small[1], REL_SELECT, 0, 1);
  // Set by hand so that the next link has something to clear: HasMember takes NAT_UNGROUPED off
  // the member and leaves NAT_FIXED.
  small[1].nature = NAT_FIXED | NAT_UNGROUPED;
  binder_link_relationship(&r[1], &small[0], &small[1], REL_HASMEMBER, 0, -1);
  EXPECT_EQ(small[1].nature, static_cast<uint32_t>(NAT_FIXED));
  EXPECT_EQ(small[0].rels_out, &r[1]);
  // Past the ceiling there is no array, and no heap beside it.
  mem.setMemoryCeiling(static_cast<uint64_t>(mem.blocksTaken()) * QelBinderMemory::kBlockSize);
  EXPECT_EQ(binder_resource_array(many), nullptr);
  EXPECT_EQ(mem.extraBlocks(), 1u);
  mem.setMemoryCeiling(0);
  binder_begin_cycle();
  EXPECT_EQ(mem.extraBlocks(), 0u);
}

// A line is its pieces in order, whatever their kind; a text array counts
// to its end, not its size; a line longer than any before it keeps its first
// pieces as it grows, and a short one after it is only itself.
TEST_F(Model, TraceLinesAreTheirPiecesInOrder) {
  char buffer[32] = "ab";
  const char* none = nullptr;
  const std::string longName(700, 'n');
  lines.clear();
  // The null text adds nothing and buffer gives 2 characters of its 32, so the pieces join to
  // "[decision -12, bind ab x!".
  qelbind::traceParts("[decision ", qelbind::dec(-12), ", bind ", buffer, ' ', none, "x", '!');
  qelbind::traceParts("head ", longName, " middle ", longName, " tail");
  qelbind::traceParts("short");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[decision -12, bind ab x!");
  EXPECT_EQ(lines[1], "head " + longName + " middle " + longName + " tail");
  EXPECT_EQ(lines[2], "short");
  mem.setTraceLevel(0);
  qelbind::traceParts("not ", "recorded");
  mem.setTraceLevel(0xFF);
  EXPECT_EQ(lines.size(), 3u);
}

// The arrays start zeroed, also in a block the last cycle wrote and where
// an array over one block reuses heap the last cycle freed.
TEST_F(Model, DriverArraysStartZeroedAfterAReset) {
  const int32_t many = QelBinderMemory::kBlockSize / static_cast<int32_t>(sizeof(resource_structure)) + 1;
  // The first pass may meet untouched memory; the later two meet what the memset calls at the end
  // of the previous pass left behind.
  for (int cycle = 0; cycle < 3; ++cycle) {
    binder_begin_cycle();
    resource_structure* small = binder_resource_array(4);
    resource_structure* big = binder_resource_array(many);
    relationship_structure* rels = binder_relationship_array(3);
    ASSERT_TRUE(small != nullptr && big != nullptr && rels != nullptr);
    // Comparing raw bytes covers padding and every field, so a field added to the structure later
    // is checked without changing the test.
    const std::string zeros(sizeof(resource_structure), '\0');
    for (const resource_structure* r : {&small[0], &small[3], &big[0], &big[many / 2], &big[many - 1]})
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), sizeof *r), zeros) << "cycle " << cycle;
    const std::string relZeros(sizeof(relationship_structure), '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rels[2]), sizeof *rels), relZeros) << "cycle " << cycle;
    memset(static_cast<void*>(small), 0xA5, 4 * sizeof *small);
    memset(static_cast<void*>(big), 0x5A, static_cast<size_t>(many) * sizeof *big);
    memset(static_cast<void*>(rels), 0xC3, 3 * sizeof *rels);
  }
  // Gives the overwritten arrays back before the test ends.
  binder_begin_cycle();
}

}  // namespace
