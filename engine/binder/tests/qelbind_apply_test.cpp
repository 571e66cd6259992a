// The binder driver's second half: the binder's results written back into
// the model; the actualized relationships with their flags, dynamic
// relationships and group policies; the state the walk runs in.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>

#include "agent/QelAgentProxy.h"
#include "binder/qelbind_internal.h"
#include "binder/tests/driver_fixture.h"

namespace {

// Runs the step that writes the binder's results back into the model, on records filled in by hand
// instead of by the solver. Each test makes model resources, gives them records through rec(),
// sets the binding fields, and then calls the apply, no-solution or actualize function. The
// outcome is read back from the model's variables, relationships and group policies, and from the
// traced history lines. The records form one array and are handed over as a start and a count, so
// the order of the rec() calls is the order of the walk, and a smaller count leaves the last ones
// out.
typedef grouptest::MoveGroup MoveGroup;
typedef grouptest::ServerGroup ServerGroup;

class ApplyTest : public DriverTest {
 protected:
  // Value-initialized, so the list of actualized relationships starts empty, and a test that adds
  // none exercises the record walk alone.
  binding_problem_structure bp{};
};

// The usage count written is the sum of usage_count and usage_test: 2 + 1 gives 3 for a, while b's
// 0 + 0 removes the 4 it had before.
TEST_F(ApplyTest, StatusUsageAndPhaseForEveryRecord) {
  Res* a = make("a");
  Res* b = make("b");
  b->setVarInt("usage/count", 4);
  resource_structure* ra = rec(a, NAT_FIXED);
  resource_structure* rb = rec(b, NAT_FIXED);
  ra->binding_status = BST_BOUND;
  ra->wasBound = 1;
  ra->usage_count = 2;
  ra->usage_test = 1;
  rb->binding_status = BST_UNBOUND;
  rec(nullptr, 0, "none");  // a record of no resource is skipped
  binder_apply_solution(&bp, &records[0], static_cast<uint32_t>(records.size()));

  // 0x202 is the bound value 0x2 with the marker 0x200, which comes from wasBound; b was not bound
  // before and gets the plain 1.
  EXPECT_EQ(0x202u, num(a, "status/binding"));
  EXPECT_EQ("Bound", txt(a, "status/binding"));
  EXPECT_EQ(3u, num(a, "usage/count"));
  EXPECT_EQ(1u, num(a, "order/bind/phase"));
  EXPECT_EQ(1u, num(b, "status/binding"));
  EXPECT_EQ("Unbound", txt(b, "status/binding"));
  EXPECT_EQ(nullptr, b->locateVariable(h("usage/count"))) << "a sum of 0 removes it";
  EXPECT_EQ(1u, num(b, "order/bind/phase"));
  // The number in this line depends on the state of the pool, so the prefix alone is matched;
  // traced() would need the whole line.
  bool fMax = false;
  for (const std::string& l : lines()) fMax = fMax || l.rfind("Max IStrings: ", 0) == 0;
  EXPECT_TRUE(fMax);
}

// Trace lines are not copied onto the binder's string pool, yet the pool's
// high-water mark, which "Max IStrings" reports, counts each line as the
// copy would: a line raises it only while the strings taken reach it.
TEST_F(ApplyTest, TraceLinesCountInThePoolsHighWaterMark) {
  QelBinderMemory* m = structure().getBinderMemory();
  ASSERT_NE(nullptr, m);
  // The trace functions take no memory argument, so the memory whose pool is measured here is made
  // the current one first.
  QelBinderMemory::current = m;
  qel_mempool* pool = m->pool();
  // Holding the strings keeps them counted in objs. The loop takes strings until objs equals
  // max_objs, the point from which one more string sets a new high.
  std::deque<IString> held;
  while (pool->objs < pool->max_objs) held.emplace_back(pool, "x");
  const uint32_t mark = pool->max_objs;
  // The line counts as one string on top of a full level, so the mark goes up by one, while objs
  // stays as it was because no string was taken.
  qelbind::trace("first line");
  EXPECT_EQ(mark + 1, pool->max_objs);
  EXPECT_EQ(mark, pool->objs);
  // objs is now one below the raised mark, so counting this line just reaches the mark and does
  // not move it.
  qelbind::trace(std::string("second line"));
  EXPECT_EQ(mark + 1, pool->max_objs) << "one string fewer than the mark";
  // One more held string brings objs level with mark + 1. The next line is made of four pieces but
  // counts as a single string, so the mark ends at mark + 2 and not higher.
  held.emplace_back(pool, "y");
  qelbind::traceParts("third ", std::string("line"), ',', " in pieces");
  EXPECT_EQ(mark + 2, pool->max_objs);
  held.clear();
  EXPECT_TRUE(traced("first line"));
  EXPECT_TRUE(traced("second line"));
  EXPECT_TRUE(traced("third line, in pieces"));
  // At level 0 a line is neither recorded nor counted. The old level is put back before the
  // checks, so a failing check cannot leave the tracing off.
  const uint32_t level = m->traceLevel();
  m->setTraceLevel(0);
  qelbind::trace("not recorded");
  m->setTraceLevel(level);
  EXPECT_FALSE(traced("not recorded"));
  EXPECT_EQ(mark + 2, pool->max_objs);
}

// Both records were bound before, but one of them ends Sacrifical, so the statuses read 0x2 and
// 0x20 instead of 0x202 and 0x220. The sacrifical record stands second in the array, so the walk
// has to know of it before it writes the first record's status.
TEST_F(ApplyTest, OneSacrificalRecordDropsTheWasBoundMarkerForAll) {
  Res* a = make("a");
  Res* s = make("s");
  resource_structure* ra = rec(a, NAT_FIXED);
  resource_structure* rs = rec(s, NAT_FIXED);
  ra->binding_status = BST_BOUND;
  ra->wasBound = 1;
  rs->binding_status = BST_SACRIFICAL;
  rs->wasBound = 1;
  binder_apply_solution(&bp, &records[0], 2);
  EXPECT_EQ(0x2u, num(a, "status/binding"));
  EXPECT_EQ(0x20u, num(s, "status/binding"));
  EXPECT_EQ("Sacrifical", txt(s, "status/binding"));
}

TEST_F(ApplyTest, LostBindingsReleaseTheirDynamicRelationshipsFirst) {
  Res* fl = make("fl");    // floating, sacrificed: written Unbound
  Res* keep = make("keep");  // stays Bound: keeps its relationships
  Res* wait = make("wait");  // Waiting while it was Sacrifical
  Res* n1 = make("n1");
  // Relationships released by the walk can change this count, which is why the test has to tell a
  // release's effect from the count n1's own record writes.
  n1->setVarInt("usage/limit", 3);
  n1->setVarInt("usage/count", 2);
  fl->setVarInt("status/binding", 0x202);
  keep->setVarInt("status/binding", 2);
  wait->setVarInt("status/binding", 0x20);
  bound(fl, "DependsOn/Chosen", n1);
  bound(keep, "DependsOn/Chosen", n1);
  bound(wait, "StartsAfter", n1);
  resource_structure* rfl = rec(fl, NAT_FLOATING);
  resource_structure* rkeep = rec(keep, NAT_FIXED);
  resource_structure* rwait = rec(wait, NAT_FIXED);
  rec(n1, NAT_NODE);  // later in the array: writes its own count last
  rfl->binding_status = BST_SACRIFICED;
  rfl->wasBound = 1;
  rkeep->binding_status = BST_BOUND;
  rwait->binding_status = BST_WAITING;
  // 7 differs from the starting 2 and from anything that releases could lower it to, so finding it
  // afterwards shows that the record's own sum was written last.
  records[3].usage_count = 7;
  binder_apply_solution(&bp, &records[0], 4);

  EXPECT_FALSE(hasRel(fl, "DependsOn/Chosen", n1));
  // A floating record that was sacrificed is written as Unbound, 0x1, and wasBound adds 0x200. Its
  // old status said bound and the new one does not, so its Chosen relationship is gone as well.
  EXPECT_EQ(0x201u, num(fl, "status/binding"));
  EXPECT_EQ("Unbound", txt(fl, "status/binding"));
  EXPECT_TRUE(hasRel(keep, "DependsOn/Chosen", n1));
  EXPECT_FALSE(hasRel(wait, "StartsAfter", n1));
  EXPECT_EQ(0x40u, num(wait, "status/binding"));
  EXPECT_EQ(7u, num(n1, "usage/count")) << "its own sum overwrites the releases' count";
}

TEST_F(ApplyTest, AReleaseLaterInTheArrayDoesNotLowerTheCountWritten) {
  // n1's record comes first; keep stays charged to it, fl's binding goes.
  Res* n1 = make("n1");
  Res* fl = make("fl");
  Res* keep = make("keep");
  n1->setVarInt("usage/limit", 3);
  n1->setVarInt("usage/count", 2);
  fl->setVarInt("status/binding", 2);
  keep->setVarInt("status/binding", 2);
  bound(fl, "DependsOn/Chosen", n1);
  bound(keep, "DependsOn/Chosen", n1);
  resource_structure* rn1 = rec(n1, NAT_FIXED);
  resource_structure* rfl = rec(fl, NAT_FIXED);
  resource_structure* rkeep = rec(keep, NAT_FIXED);
  rn1->binding_status = BST_BOUND;
  // Stands for keep's charge: 0 + 1 gives the 1 written for n1 before the walk comes to fl. If
  // fl's release then took one more off, the count would end at 0 and the node would look free
  // while keep still uses it.
  rn1->usage_test = 1;
  rfl->binding_status = BST_UNBOUND;
  rkeep->binding_status = BST_BOUND;
  binder_apply_solution(&bp, &records[0], 3);

  EXPECT_FALSE(hasRel(fl, "DependsOn/Chosen", n1));
  EXPECT_TRUE(hasRel(keep, "DependsOn/Chosen", n1));
  EXPECT_EQ(1u, num(n1, "usage/count")) << "this cycle's charges leave fl out already";
}

// The first matching relationship in a moving group's outgoing chain decides. A bind/HasMember
// found first means a member is still needed and the move is sacrificed; a HasMember to a fixed
// member found first lets the group stay Bound. For mv3 the HasMember leads to a member with a
// further nature bit, so it is passed over and the bind/HasMember behind it decides.
TEST_F(ApplyTest, TheMoveCheckSacrificesAMoveThatStillNeedsAMember) {
  Res* mv1 = make("mv1");  // first match: bind/HasMember
  Res* mv2 = make("mv2");  // first match: HasMember to a fixed member
  Res* mv3 = make("mv3");  // a HasMember to a member of more than the fixed bit does not count
  Res* still = make("still");  // not moving: no check
  Res* m = make("m");
  resource_structure* r1 = rec(mv1, NAT_GROUP);
  resource_structure* r2 = rec(mv2, NAT_GROUP);
  resource_structure* r3 = rec(mv3, NAT_GROUP);
  resource_structure* r4 = rec(still, NAT_GROUP);
  resource_structure* fixedMember = rec(m, NAT_FIXED);
  resource_structure* disallowedMember = rec(nullptr, NAT_FIXED | NAT_DISALLOWED, "dm");
  // The chain runs from the last linked: link in reverse of the walk.
  link(r1, REL_HASMEMBER, fixedMember);
  link(r1, REL_BIND_HASMEMBER, fixedMember);
  link(r2, REL_BIND_HASMEMBER, fixedMember);
  link(r2, REL_HASMEMBER, fixedMember);
  link(r3, REL_BIND_HASMEMBER, fixedMember);
  link(r3, REL_HASMEMBER, disallowedMember);
  link(r4, REL_BIND_HASMEMBER, fixedMember);
  for (resource_structure* r : {r1, r2, r3, r4}) {
    r->binding_status = BST_BOUND;
    // Leaves still without the move mark. Its lone bind/HasMember would sacrifice it like mv1 if
    // the check ran for groups that are not moving.
    r->move_origin = r != r4;
  }
  // The count of 4 covers the groups; the two member records behind them are reached through the
  // links alone.
  binder_apply_solution(&bp, &records[0], 4);
  EXPECT_EQ(0x10u, num(mv1, "status/binding"));
  EXPECT_EQ("Sacrificed", txt(mv1, "status/binding"));
  EXPECT_EQ(0x2u, num(mv2, "status/binding"));
  EXPECT_EQ(0x10u, num(mv3, "status/binding"));
  EXPECT_EQ(0x2u, num(still, "status/binding"));
}

// The fallback depends on the observed status: on, at 0x200, becomes Sacrifical 0x20, and off, at
// 0x4, becomes Sacrificed 0x10. Since off was bound, the marker 0x200 is added and it reads 0x210.
// No bind phase is written on this path.
TEST_F(ApplyTest, WithoutASolution) {
  Res* on = make("on");
  Res* off = make("off");
  Res* mv = make("mv");
  resource_structure* ron = rec(on, NAT_FIXED);
  resource_structure* roff = rec(off, NAT_FIXED);
  rec(mv, NAT_FIXED);
  ron->observed_status = 0x200;
  roff->observed_status = 0x4;
  roff->wasBound = 1;
  // A count of 2 leaves mv's record out until the second call.
  binder_apply_no_solution(&records[0], 2, false);
  EXPECT_EQ(0x20u, num(on, "status/binding"));
  EXPECT_EQ("Sacrifical", txt(on, "status/binding"));
  EXPECT_EQ(0x210u, num(off, "status/binding"));
  EXPECT_EQ("Sacrificed", txt(off, "status/binding"));
  EXPECT_EQ(0u, num(on, "order/bind/phase"));
  EXPECT_FALSE(traced("Max IStrings: 0"));

  // During a move only the moving records change.
  records[2].move_origin = 1;
  records[2].wasBound = 1;
  // All three records are passed this time, but on is no move origin and keeps its 0x20. mv has an
  // observed status of 0, so it falls back to Sacrificed, and its wasBound adds nothing here,
  // giving 0x10 and not 0x210.
  binder_apply_no_solution(&records[0], 3, true);
  EXPECT_EQ(0x20u, num(on, "status/binding"));
  EXPECT_EQ(0x10u, num(mv, "status/binding")) << "no marker during a move";
}

TEST_F(ApplyTest, ARecordTheBinderGaveUpGetsTheFallbackAmidASolution) {
  // The solved records are applied; the given-up ones get the status of the
  // no-solution path, and no usage count or bind phase.
  Res* kept = make("kept");
  Res* on = make("on");
  Res* off = make("off");
  resource_structure* rk = rec(kept, NAT_FIXED);
  resource_structure* ron = rec(on, NAT_FIXED);
  resource_structure* roff = rec(off, NAT_FLOATING);
  rk->binding_status = BST_BOUND;
  ron->observed_status = 0x200;
  // gave_up outranks this status: on ends with the fallback's 0x20, not with the 0x8 that
  // Unbindable is written as.
  ron->binding_status = BST_UNBINDABLE;
  ron->gave_up = BIND_GAVE_UP_PROBLEM;
  // Would give a usage count of 1 if the record were treated as solved; the check below finds no
  // such variable.
  ron->usage_test = 1;
  roff->observed_status = 0x4;
  roff->wasBound = 1;
  // A sacrificed floating record in a solution is written as Unbound, 0x201, but one that was
  // given up takes the fallback and reads 0x210.
  roff->gave_up = BIND_GAVE_UP_RESOURCE;
  binder_apply_solution(&bp, &records[0], 3);
  EXPECT_EQ(0x2u, num(kept, "status/binding"));
  EXPECT_EQ(1u, num(kept, "order/bind/phase"));
  EXPECT_EQ(0x20u, num(on, "status/binding"));
  EXPECT_EQ("Sacrifical", txt(on, "status/binding"));
  EXPECT_EQ(0u, num(on, "order/bind/phase"));
  EXPECT_EQ(nullptr, on->locateVariable(h("usage/count")));
  EXPECT_EQ(0x210u, num(off, "status/binding")) << "the fallback keeps a floating record Sacrificed";
  // During a move a given-up record that is no move origin stays as it is.
  records[0].gave_up = BIND_GAVE_UP_PROBLEM;
  // A value that neither the record's Bound status (0x2) nor the fallback (0x10 or 0x20) would
  // write, so reading it back proves that the record was left alone.
  kept->setVarInt("status/binding", 0x4);
  binder_apply_solution(&bp, &records[0], 1, true);
  EXPECT_EQ(0x4u, num(kept, "status/binding"));
}

// Reads, when told of a change, the state the walk runs in.
class StateWatcher : public modeltest::Watcher {
 public:
  using Watcher::Watcher;
  // Called from inside the walk when the watched variable changes, which is when the temporary
  // state can be observed. fQuiet is combined with its earlier value, so one notice in the wrong
  // state keeps it false. The notice is recorded by the base class before anything is thrown.
  void variableChanged(QelVariable::ChangeDescriptor* d) override {
    Watcher::variableChanged(d);
    auto* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
    fQuiet = fQuiet && QelStructure::current->relationshipEventsSuppressed() && g_pVorlaAgent == nullptr &&
             pOwner->getUpdateConfigSource() == QelStructure::currentBinderRelsSource();
    if (fThrow) throw std::runtime_error("watcher");
  }
  bool fQuiet = true;
  bool fThrow = false;
};

// Gives a non-null address to compare with. The bytes hold no agent proxy, so the pointer must
// never be dereferenced.
QelAgentProxy* markerProxy() {
  alignas(std::max_align_t) static unsigned char marker[16];
  return reinterpret_cast<QelAgentProxy*>(marker);
}

// One walk ends normally and one by an exception thrown from a watcher. After each, the agent
// pointer, the update source and the suppression of relationship events must be what they were
// before the call, not merely switched off.
TEST_F(ApplyTest, TheWalkRunsQuietAndItsStateComesBackOnEveryExit) {
  Res* a = make("a");
  Res* b = make("b");
  resource_structure* ra = rec(a, NAT_FIXED);
  resource_structure* rb = rec(b, NAT_FIXED);
  ra->binding_status = rb->binding_status = BST_BOUND;
  actualized(&bp, ra, REL_DEPENDSON, rb);
  // The actualization sets this variable on the supporting resource, so watching it gives a notice
  // in the middle of the walk.
  StateWatcher watcher(b, "correlation/isViable");
  QelAgentProxy* const proxy = markerProxy();
  // Non-null, so that the null seen by the watcher is a real change and its return can be checked.
  g_pVorlaAgent = proxy;
  owner->setUpdateConfigSource(source);

  binder_apply_solution(&bp, &records[0], 2);
  ASSERT_EQ(1u, watcher.notices.size());
  EXPECT_TRUE(watcher.fQuiet);
  EXPECT_EQ(proxy, g_pVorlaAgent);
  EXPECT_FALSE(structure().relationshipEventsSuppressed());
  EXPECT_EQ(source, owner->getUpdateConfigSource());

  // Suppressed before: still suppressed after, also when the walk throws.
  structure().suppressRelationshipEvents();
  // Sets the variable back so that the second walk changes it again; without a change there is no
  // notice and nothing would throw. It has to come before fThrow is set, or a notice for this very
  // line could throw.
  b->setVarInt("correlation/isViable", 0);
  watcher.fThrow = true;
  EXPECT_THROW(binder_apply_solution(&bp, &records[0], 2), std::runtime_error);
  watcher.fThrow = false;
  EXPECT_EQ(proxy, g_pVorlaAgent);
  EXPECT_TRUE(structure().relationshipEventsSuppressed());
  EXPECT_EQ(source, owner->getUpdateConfigSource());
  structure().unsuppressRelationshipEvents();
  // The marker must not stay in the global, where later code could take it for a real proxy.
  g_pVorlaAgent = nullptr;
}

// No selector chose b, so the model gains no relationship. Chosen and primary are set on both
// ends, whereas isViable is set on the supporting end alone: a stays at 0 and b gets 1.
TEST_F(ApplyTest, AnActualizationWithoutASelectorSetsTheFlagsOnly) {
  Res* a = make("a");
  Res* b = make("b");
  resource_structure* ra = rec(a, NAT_FIXED);
  resource_structure* rb = rec(b, NAT_FIXED);
  actualized(&bp, ra, REL_DEPENDSON, rb, RELCOND_IFONLINE);
  // An entry without a dependent leaves one EMPTY RELATIONSHIP line in the history.
  actualized(&bp, nullptr, REL_DEPENDSON, rb);  // skipped
  binder_actualize_relationships(&bp);
  for (Res* r : {a, b}) {
    EXPECT_EQ(1u, num(r, "flag/chosen"));
    EXPECT_EQ(1u, num(r, "flag/primary"));
  }
  EXPECT_EQ(0u, num(a, "correlation/isViable"));
  EXPECT_EQ(1u, num(b, "correlation/isViable"));
  EXPECT_TRUE(traced("-- Actualize Flag for : a -> DependsOn/IfOnline -> b"));
  EXPECT_EQ(1, countTraced("EMPTY RELATIONSHIP"));
  EXPECT_FALSE(hasRel(a, "DependsOn/Chosen/IfOnline", b));
}

// One case: a selector of the first nature picks the supporting resource, and a dependent of the
// second nature has an actualized relationship of this type and condition to it.
struct DynamicCase {
  uint32_t selectorNature;
  uint32_t dependentNature;
  int32_t type, cond;
  const char* rel;  // null: none is added
};

// A relationship is added when an equivalency or concurrent group selected the supporting
// resource, the dependent is fixed, and the type is one of the four shown. The rows with null each
// differ from a working row in one point: the NoLocal condition, the HasMember type, a floating
// dependent, or a floating selector.
TEST_F(ApplyTest, DynamicRelationshipsToMembersOfEquivalenciesAndConcurrents) {
  const DynamicCase cases[] = {
      {NAT_EQUIVALENCY, NAT_FIXED, REL_DEPENDSON, RELCOND_IFONLINE, "DependsOn/Chosen/IfOnline"},
      {NAT_CONCURRENT, NAT_FIXED, REL_DEPENDSON, 0, "DependsOn/Chosen"},
      {NAT_EQUIVALENCY, NAT_FIXED, REL_DEPENDSON, RELCOND_NOLOCAL, nullptr},
      {NAT_EQUIVALENCY, NAT_FIXED, REL_STARTSAFTER, 0, "StartsAfter"},
      {NAT_EQUIVALENCY, NAT_FIXED, REL_STOPSAFTER, 0, "StopsAfter"},
      {NAT_EQUIVALENCY, NAT_FIXED | NAT_UNGROUPED, REL_FORCEDOWN, 0, "ForceDown"},
      {NAT_EQUIVALENCY, NAT_FIXED, REL_HASMEMBER, 0, nullptr},
      {NAT_EQUIVALENCY, NAT_FLOATING, REL_DEPENDSON, 0, nullptr},
      {NAT_FLOATING, NAT_FIXED, REL_DEPENDSON, 0, nullptr},
  };
  int i = 0;
  for (const DynamicCase& c : cases) {
    const std::string tag = std::to_string(i++);
    Res* dep = make(("dep" + tag).c_str());
    Res* sup = make(("sup" + tag).c_str());
    Res* sel = make(("sel" + tag).c_str());
    resource_structure* rdep = rec(dep, c.dependentNature);
    resource_structure* rsup = rec(sup, NAT_FIXED);
    resource_structure* rsel = rec(sel, c.selectorNature);
    link(rsel, REL_SELECT, rsup);
    // A fresh problem for each case, so that the relationships of earlier cases are not actualized
    // again.
    binding_problem_structure one{};
    actualized(&one, rdep, c.type, rsup, c.cond);
    // The count of 1 passes the dependent's record alone; the supporting record is reached through
    // the relationship and the selector through the incoming chain.
    binder_apply_solution(&one, rdep, 1);
    // Goes through all the names, so a relationship added under a wrong or second name fails too.
    for (const char* rel : {"DependsOn/Chosen/IfOnline", "DependsOn/Chosen", "DependsOn/Chosen/NoLocal", "StartsAfter",
                            "StopsAfter", "ForceDown", "HasMember", "DependsOn"}) {
      const bool fExpected = c.rel != nullptr && std::string(rel) == c.rel;
      EXPECT_EQ(fExpected, hasRel(dep, rel, sup)) << tag << " " << rel;
    }
    if (c.rel != nullptr) {
      EXPECT_TRUE(traced("-- Actualize rel: dep" + tag + " -> " + c.rel + " -> sup" + tag));
      // Owned by the binder's source: releasing the binding removes it.
      dep->unbindRels();
      EXPECT_FALSE(hasRel(dep, c.rel, sup)) << tag;
    }
  }
}

// The order inside one call matters here: the relationship is added first, as the trace line
// shows, and then dep's status goes from bound to Unbindable, which releases it. The line is
// therefore in the history although the model no longer has the relationship.
TEST_F(ApplyTest, ARelationshipAddedByTheWalkGoesAgainWhenTheBindingIsLost) {
  Res* dep = make("dep");
  Res* sup = make("sup");
  dep->setVarInt("status/binding", 2);
  resource_structure* rdep = rec(dep, NAT_FIXED);
  resource_structure* rsup = rec(sup, NAT_FIXED);
  // The selector's record is third in the array and outside the count of 2, so its own status is
  // not written.
  link(rec(make("eq"), NAT_EQUIVALENCY), REL_SELECT, rsup);
  rdep->binding_status = BST_UNBINDABLE;
  rsup->binding_status = BST_BOUND;
  actualized(&bp, rdep, REL_DEPENDSON, rsup);
  binder_apply_solution(&bp, &records[0], 2);
  EXPECT_TRUE(traced("-- Actualize rel: dep -> DependsOn/Chosen -> sup"));
  EXPECT_FALSE(hasRel(dep, "DependsOn/Chosen", sup));
  EXPECT_EQ(8u, num(dep, "status/binding"));
  EXPECT_EQ("Unbindable", txt(dep, "status/binding"));
}

// Linking puts a relationship at the head of the chain, so the floating selector, linked last, is
// found first. It adds nothing, and the equivalency behind it is not asked.
TEST_F(ApplyTest, OnlyTheFirstSelectorInTheIncomingChainCounts) {
  Res* dep = make("dep");
  Res* sup = make("sup");
  resource_structure* rdep = rec(dep, NAT_FIXED);
  resource_structure* rsup = rec(sup, NAT_FIXED);
  resource_structure* eq = rec(make("eq"), NAT_EQUIVALENCY);
  resource_structure* fl = rec(make("fl"), NAT_FLOATING);
  link(eq, REL_SELECT, rsup);
  link(fl, REL_SELECT, rsup);  // the head of the chain
  actualized(&bp, rdep, REL_DEPENDSON, rsup);
  binder_actualize_relationships(&bp);
  EXPECT_FALSE(hasRel(dep, "DependsOn/Chosen", sup));

  // Empties the incoming chain and links the same two selectors the other way round. With the
  // equivalency at the head, the unchanged actualized relationship now gives DependsOn/Chosen.
  rsup->rels_in = nullptr;
  link(fl, REL_SELECT, rsup);
  link(eq, REL_SELECT, rsup);
  binder_actualize_relationships(&bp);
  EXPECT_TRUE(hasRel(dep, "DependsOn/Chosen", sup));
}

// A move or server group S selecting members "m/a", "m/b" and "m/c", and a
// group G whose actualized member relationship chose one of them.
class GroupActualizationTest : public ApplyTest {
 protected:
  // Ties S to each member twice, by HASMEMBER and by SELECT: the select link leads from a chosen
  // member back to S, and the member links lead to the others that have to be reset. G gets no
  // links here; choose() relates it to a member.
  template <class Group>
  Group* setup(const char* name, QelResourceGroup::Factory* pFactory, uint32_t nature) {
    Group* g = makeGroup<Group>(name, pFactory);
    rS = rec(g, nature);
    rG = rec(make("G"), NAT_GROUP | NAT_FIXED);
    for (const char* m : {"m/a", "m/b", "m/c"}) {
      resource_structure* r = rec(make(m), NAT_FIXED);
      link(rS, REL_HASMEMBER, r);
      link(rS, REL_SELECT, r);
      members.push_back(r);
    }
    link(rS, REL_BIND_HASMEMBER, members[0]);  // another type: never reset
    return g;
  }
  // Acts as one choice of the binder, with a problem of its own that holds just G's relationship
  // to member i. Marks left on the records stay between calls, so repeated calls behave like
  // choices within one cycle.
  void choose(int i) {
    binding_problem_structure one{};
    actualized(&one, rG, REL_HASMEMBER, members[i]);
    binder_actualize_relationships(&one);
  }
  // A missing policy leaves this helper before the null pointer is read; the calling test goes on.
  static void expectPolicy(QelMoveGroup* g, const char* member, int32_t pref, int32_t adj) {
    QelMoveGroup::GroupMemberPolicy* p = g->locateGroupMemberPolicy(h(member));
    ASSERT_NE(nullptr, p) << member;
    EXPECT_EQ(pref, p->getPref()) << member;
    EXPECT_EQ(adj, p->getPrefAdj()) << member;
  }
  resource_structure* rS = nullptr;
  resource_structure* rG = nullptr;
  std::vector<resource_structure*> members;
};

TEST_F(GroupActualizationTest, AMoveGroupPrefersTheChosenMember) {
  MoveGroup* s = setup<MoveGroup>("S", moveFactory.get(), NAT_FLOATING);
  // Old values that the choice has to replace: m/a goes from 50 and 7 to 1 and 0, and m/b from 9
  // to 3200 and 500.
  s->setGroupMemberPolicy(h("m/a"), "PREF=50");
  s->setGroupMemberPolicy(h("m/a"), "PREFADJ=7");
  s->setGroupMemberPolicy(h("m/b"), "PREF=9");
  // Ends up between the dollar signs of S's chosen text: m/b after its slash, then G's desired
  // status, give b$Online$.
  rG->resQEL->setVar("request/desiredStatus", 0, "Online");
  choose(1);

  EXPECT_TRUE(traced("-- Actualize move group: S -> HasMember -> m/b"));
  EXPECT_TRUE(traced("-- Reset move group member: m/a"));
  EXPECT_TRUE(traced("-- Reset move group member: m/c"));
  EXPECT_FALSE(traced("-- Reset move group member: m/b"));
  EXPECT_TRUE(traced("-- choose move group member: m/b"));
  // Both targets are 1 although rS->instances is 0; a server group takes them from instances
  // instead.
  EXPECT_TRUE(traced("-- set group policy: AVTGT=1 SATTGT=1"));
  expectPolicy(s, "m/a", 1, 0);
  expectPolicy(s, "m/c", 1, 0);
  expectPolicy(s, "m/b", 3200, 500);
  EXPECT_EQ(0u, num(s, "flag/chosen"));
  EXPECT_EQ("b$Online$", txt(s, "flag/chosen"));
  EXPECT_EQ(1u, num(rG->resQEL, "flag/chosen")) << "the plain flags of the walk";
  EXPECT_FALSE(hasRel(rG->resQEL, "HasMember", members[1]->resQEL)) << "never a dynamic member relationship";

  // Chosen again in the same cycle: move group members carry no mark.
  choose(1);
  EXPECT_EQ(2, countTraced("-- Reset move group member: m/a"));
}

TEST_F(GroupActualizationTest, AServerGroupResetsEachMemberOnceACycle) {
  ServerGroup* s = setup<ServerGroup>("S", serverFactory.get(), NAT_CONCURRENT);
  // Becomes both targets of the server group, so the trace reads AVTGT=2 SATTGT=2.
  rS->instances = 2;
  choose(1);
  EXPECT_TRUE(traced("-- Actualize server group: S -> HasMember -> m/b"));
  EXPECT_TRUE(traced("-- set group policy: AVTGT=2 SATTGT=2"));
  EXPECT_EQ(2, s->getAvailTarget());
  EXPECT_EQ(2, s->getSatisTarget());
  // Resetting a member sets its instances to 1, which marks it as done for this cycle. The chosen
  // m/b was not reset and stays at 0, so a later choice can still reset it.
  EXPECT_EQ(1u, members[0]->instances);
  EXPECT_EQ(0u, members[1]->instances);
  EXPECT_EQ(1u, members[2]->instances);
  expectPolicy(s, "m/c", 1, 0);
  expectPolicy(s, "m/b", 3200, 500);
  EXPECT_EQ(nullptr, s->getVarStr("flag/chosen")) << "no chosen text for a server group";

  // C next: only unmarked members other than C are reset, so B is.
  choose(2);
  EXPECT_EQ(1, countTraced("-- Reset server group member: m/a"));
  EXPECT_EQ(1, countTraced("-- Reset server group member: m/c"));
  EXPECT_EQ(1, countTraced("-- Reset server group member: m/b"));
  // m/b loses the 3200 and 500 of the first choice, so one member at a time is preferred.
  expectPolicy(s, "m/b", 1, 0);
  expectPolicy(s, "m/c", 3200, 500);

  // A server group with no instances gets targets of 0; the value is not raised to 1.
  rS->instances = 0;
  choose(0);
  EXPECT_EQ(0, s->getAvailTarget());
  EXPECT_EQ(0, s->getSatisTarget());
}

// S is a plain resource with a floating nature, so it takes the move group path and the line is
// traced, but there are no member policies to change. The chosen text is still written: no part
// after a slash and no desired status leave the two dollar signs.
TEST_F(GroupActualizationTest, ASelectorThatIsNoGroupGetsOnlyTheChosenText) {
  Res* s = make("S");
  rS = rec(s, NAT_FLOATING);
  rG = rec(make("G"), NAT_GROUP);
  resource_structure* m = rec(make("plain"), NAT_FIXED);
  link(rS, REL_SELECT, m);
  binding_problem_structure one{};
  actualized(&one, rG, REL_HASMEMBER, m);
  binder_actualize_relationships(&one);
  EXPECT_TRUE(traced("-- Actualize move group: S -> HasMember -> plain"));
  EXPECT_EQ("$$", txt(s, "flag/chosen")) << "a name without a slash";
  EXPECT_FALSE(traced("-- choose move group member: plain"));
}

}  // namespace
