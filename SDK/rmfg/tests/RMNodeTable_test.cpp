// The peer node table over the monitoring stand-in: loading with null
// names, lookups, the deltas of events, quorum count bounds, the
// registration across a lost session, failed loads, and attribute values
// of the wrong type or without their elements.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "RMACExceptions.h"
#include "errors/RMExceptions.h"
#include "node_table_fixture.h"
#include "qz_tr.h"

namespace {

using namespace nt;

using Rec = Recorder<RMNodeTableNotify>;
// The override compiles because RMNodeTableNotify itself declares nodesChanged in this build, so
// no second interface is needed to hear of changes.
struct Listener : Rec {
  void nodesChanged(RMNodeTableChange* c, uint32_t n) override { record(c, n); }
};
// Throws from all three callbacks. Registered ahead of a recording listener, it shows that the
// table contains an exception per listener and goes on to the next.
struct Thrower : RMNodeTableNotify {
  void nodesAdded(uint64_t*, uint32_t) override { throw std::runtime_error("listener"); }
  void nodesRemoved(uint64_t*, uint32_t) override { throw std::runtime_error("listener"); }
  void nodesChanged(RMNodeTableChange*, uint32_t) override { throw std::runtime_error("listener"); }
};

// The columns are a key, the node number, the node id, the quorum flag and then the names, where
// "-" stands for a null name. Nodes a and c carry the flag, so a load of this text counts two
// quorum nodes.
const char kThree[] =
    "a 1 0x1111 1 alpha alpha.lan\n"
    "b 2 0x2222 0 beta\n"
    "c 3 0x3333 1 - gamma\n";

// Also pins what a failed lookup returns: -1 for a number, 0 for an id, nullptr for a name and
// false for the quorum question.
TEST_F(NodeBed, LoadsTheFixtureAndAnswersLookups) {
  RMNodeTable* t = open(kThree);
  EXPECT_EQ(t->getNumNodes(), 3u);
  EXPECT_EQ(t->getNumQuorumNodes(), 2u);
  EXPECT_TRUE(t->isRegistered());
  // The uint64_t type picks the lookup by node id. A plain int, as in getNodeId(3) or
  // isQuorumNode(7), is taken as a node number, so dropping the braces in such calls would ask a
  // different question.
  EXPECT_EQ(t->getNodeNumber(uint64_t{0x2222}), 2);
  EXPECT_EQ(t->getNodeNumber("alpha.lan"), 1);
  EXPECT_EQ(t->getNodeNumber("nobody"), -1);
  EXPECT_EQ(t->getNodeId(3), 0x3333u);
  EXPECT_EQ(t->getNodeId("beta"), 0x2222u);
  EXPECT_EQ(t->getNodeId(9), 0u);
  EXPECT_STREQ(t->getNodeName(3), "gamma");  // the null name is left out
  EXPECT_STREQ(t->getNodeName(uint64_t{0x1111}), "alpha");
  EXPECT_EQ(t->getNodeName(uint64_t{0x9999}), nullptr);
  EXPECT_TRUE(t->isQuorumNode(1));
  EXPECT_FALSE(t->isQuorumNode(uint64_t{0x2222}));
  EXPECT_FALSE(t->isQuorumNode(7));
  // Indexes count from 0 in load order and are not node numbers: index 1 is b, whose number is 2.
  // Index 3 equals the node count and so is the first one out of range.
  EXPECT_EQ(t->getNodeNumberAtIndex(1), 2);
  EXPECT_EQ(t->getNodeIdAtIndex(2), 0x3333u);
  EXPECT_STREQ(t->getNodeNameAtIndex(0), "alpha");
  EXPECT_EQ(t->getNodeNumberAtIndex(3), -1);
  EXPECT_EQ(t->getNodeIdAtIndex(3), 0u);
  EXPECT_EQ(t->getNodeNameAtIndex(3), nullptr);
  // The control point's lookups go to the table.
  EXPECT_EQ(rmcp->getNumNodes(), 3u);
  EXPECT_EQ(rmcp->lookupNodeNumber(uint64_t{0x3333}), 3);
  EXPECT_STREQ(rmcp->lookupNodeName(2), "beta");
  std::string calls = mc_test_rmac_calls();
  EXPECT_NE(calls.find("\"Vantor.PeerNode\""), std::string::npos);
  EXPECT_NE(calls.find("\"ConfigChanged != 0\""), std::string::npos) << calls;
}

// The edits build on each other: a case gives the whole fixture, but differs from the one before
// in a single resource. Moving or dropping a case changes the old values and the quorum count that
// the later ones expect.
TEST_F(NodeBed, EventsReportAdditionsChangesAndRemovals) {
  RMNodeTable* t = open(kThree);
  Thrower first;  // its exceptions do not keep the next listener from hearing
  Listener rec;
  t->regNodeTableChanges(&first);
  t->regNodeTableChanges(&rec);

  std::string nodes = std::string(kThree) + "d 4 0x4444 1 delta\n";
  ASSERT_TRUE(edit(rec, nodes));
  EXPECT_EQ(rec.added, (std::vector<uint64_t>{0x4444}));
  EXPECT_EQ(t->getNumNodes(), 4u);
  EXPECT_EQ(t->getNumQuorumNodes(), 3u);
  EXPECT_EQ(t->getNodeNumber("delta"), 4);

  // The wanted Change lists the mask, new and old number, new and old id, then new and old names.
  // In the mask 0x1 stands for the id, 0x2 for the number and 0x4 for the names. 0x8 is set in all
  // the rows, even where the quorum flag keeps its value, so a new number gives 0x8 + 0x2 = 0xA.
  struct Case {
    const char* name;
    const char* nodes;  // the whole fixture after the edit
    Change want;
    unsigned quorum;
  };
  const Case cases[] = {
      // A number the event does not carry: only the quorum flag is reported.
      {"quorum only", "a - 0x1111 1 alpha alpha.lan\nb 2 0x2222 0 beta\nc 3 0x3333 1 - gamma\nd 4 0x4444 1 delta\n",
       {0x8, 1, 1, 0x1111, 0x1111, {"alpha", "alpha.lan"}, {"alpha", "alpha.lan"}}, 3},
      {"quorum on", "a - 0x1111 1 alpha alpha.lan\nb 2 0x2222 1 beta\nc 3 0x3333 1 - gamma\nd 4 0x4444 1 delta\n",
       {0x8, 2, 2, 0x2222, 0x2222, {"beta"}, {"beta"}}, 4},
      {"number", "a - 0x1111 1 alpha alpha.lan\nb 5 0x2222 1 beta\nc 3 0x3333 1 - gamma\nd 4 0x4444 1 delta\n",
       {0xA, 5, 2, 0x2222, 0x2222, {"beta"}, {"beta"}}, 4},
      {"id", "a - 0x1111 1 alpha alpha.lan\nb 5 0x2222 1 beta\nc 3 0x3334 1 - gamma\nd 4 0x4444 1 delta\n",
       // c's names hold a null element, which always counts as a change.
       {0xD, 3, 3, 0x3334, 0x3333, {"gamma"}, {"gamma"}}, 4},
      {"names", "a - 0x1111 1 alpha alpha.lan\nb 5 0x2222 1 beta beta.lan\nc 3 0x3334 1 - gamma\nd 4 0x4444 1 delta\n",
       {0xC, 5, 5, 0x2222, 0x2222, {"beta", "beta.lan"}, {"beta"}}, 4},
      {"quorum off", "a - 0x1111 1 alpha alpha.lan\nb 5 0x2222 0 beta beta.lan\nc 3 0x3334 1 - gamma\nd 4 0x4444 1 delta\n",
       {0x8, 5, 5, 0x2222, 0x2222, {"beta", "beta.lan"}, {"beta", "beta.lan"}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied before the edit so that the size check below counts this case's report alone.
    rec.changes.clear();
    ASSERT_TRUE(edit(rec, c.nodes));
    ASSERT_EQ(rec.changes.size(), 1u);
    const Change& got = rec.changes[0];
    EXPECT_EQ(got.what, c.want.what);
    EXPECT_EQ(got.number, c.want.number);
    EXPECT_EQ(got.oldNumber, c.want.oldNumber);
    EXPECT_EQ(got.id, c.want.id);
    EXPECT_EQ(got.oldId, c.want.oldId);
    EXPECT_EQ(got.names, c.want.names);
    EXPECT_EQ(got.oldNames, c.want.oldNames);
    EXPECT_EQ(t->getNumQuorumNodes(), c.quorum);
    nodes = c.nodes;
  }
  // The lookups must follow the changed entries: b was renumbered from 2 to 5 and gained a name,
  // and c's id went from 0x3333 to 0x3334.
  EXPECT_EQ(t->getNodeNumber("beta.lan"), 5);
  EXPECT_EQ(t->getNodeId(3), 0x3334u);

  // The event's error number 0x40004 is flagged.
  rec.changes.clear();
  // Set before the edit, because the error has to be in place when the event caused by that edit
  // is made.
  mc_test_next_response_error(0x40004, "stale", 0);
  ASSERT_TRUE(edit(rec, "a - 0x1111 1 alpha alpha.lan\nb 5 0x2222 0 beta beta.lan\nc 3 0x3334 0 - gamma\n"
                        "d 4 0x4444 1 delta\n"));
  ASSERT_EQ(rec.changes.size(), 1u);
  // 0x1C is 0x10 for the flagged error, 0x8 for the quorum flag and 0x4 for the names. The names
  // did not change, but c's list holds a null element.
  EXPECT_EQ(rec.changes[0].what, 0x1Cu);

  // A removal names the entry's id (the event carries none).
  ASSERT_TRUE(edit(rec, "a - 0x1111 1 alpha alpha.lan\nc 3 0x3334 0 - gamma\nd 4 0x4444 1 delta\n"));
  EXPECT_EQ(rec.removed, (std::vector<uint64_t>{0x2222}));
  EXPECT_EQ(t->getNumNodes(), 3u);
  EXPECT_EQ(t->getNodeNumber("beta"), -1);
  EXPECT_EQ(t->getNodeIdAtIndex(1), 0x3334u);  // later entries moved down in order
  // The listeners are locals of the test and the table still exists, so they are taken off before
  // they go out of scope.
  t->unregNodeTableChanges(&first);
  t->unregNodeTableChanges(&rec);
}

// Events are raised by hand here and the fixture text stays as it was, which allows combinations
// an edit would not produce: an unknown handle without the new-resource flag, and a known handle
// with it.
TEST_F(NodeBed, UnknownHandlesAreIgnoredAndANewResourceAlreadyKnownIsAChange) {
  RMNodeTable* t = open(kThree);
  Listener rec;
  t->regNodeTableChanges(&rec);
  // Not in the table and not new: nothing happens; then a known one tells.
  ASSERT_EQ(mc_test_raise_node_event("z 9 0x9999 1 zeta", 0), 1);
  ASSERT_EQ(mc_test_raise_node_event("b 2 0x2222 1 beta", MC_EVENT_ASSIGN_NEW_RESOURCE), 1);
  // The event for z was raised before the one for b, so once b has been reported, z has had its
  // turn and the checks that it left no trace mean something.
  ASSERT_TRUE(eventually([&] { return rec.events() >= 1; }));
  EXPECT_TRUE(rec.added.empty());
  ASSERT_EQ(rec.changes.size(), 1u);
  EXPECT_EQ(rec.changes[0].what, 0x8u);
  EXPECT_EQ(t->getNumNodes(), 3u);
  EXPECT_EQ(t->getNodeNumber(uint64_t{0x9999}), -1);
  // Quorum flags repeated or turned on again never count a node twice.
  ASSERT_EQ(mc_test_raise_node_event("c 3 0x3333 1 - gamma", 0), 1);
  ASSERT_TRUE(eventually([&] { return rec.events() >= 2; }));
  // The count was 2 after the load and became 3 when b turned its flag on. The event for c repeats
  // a flag that was set already and must not make it 4.
  EXPECT_EQ(t->getNumQuorumNodes(), 3u);
  ASSERT_EQ(mc_test_raise_node_event("b 2 0x2222 0 beta", 0), 1);
  ASSERT_EQ(mc_test_raise_node_event("b 2 0x2222 1 beta", 0), 1);
  ASSERT_EQ(mc_test_raise_node_event("b 2 0x2222 1 beta", 0), 1);
  // Off, on and on again add three reports to the two before. The count goes 3, 2, 3 and then
  // stays at 3, because the last event does not alter the flag.
  ASSERT_TRUE(eventually([&] { return rec.events() >= 5; }));
  EXPECT_EQ(t->getNumQuorumNodes(), 3u);  // never above the node count
  t->unregNodeTableChanges(&rec);
}

TEST_F(NodeBed, QuorumCountStaysWithinItsBoundsAndTheTableGrowsByDoubling) {
  RMNodeTable* t = open("a 1 0x1 1 alpha\n");
  Listener rec;
  t->regNodeTableChanges(&rec);
  // Takes the quorum count from 1 to its lower bound of 0. The node added next has no quorum flag,
  // so the count must stay there.
  ASSERT_TRUE(edit(rec, ""));  // the only quorum node goes
  EXPECT_EQ(t->getNumNodes(), 0u);
  EXPECT_EQ(t->getNumQuorumNodes(), 0u);
  ASSERT_TRUE(edit(rec, "b 2 0x2 0 beta\n"));
  EXPECT_EQ(t->getNumQuorumNodes(), 0u);
  EXPECT_EQ(rec.removed, (std::vector<uint64_t>{0x1}));
  EXPECT_EQ(rec.added, (std::vector<uint64_t>{0x2}));
  t->unregNodeTableChanges(&rec);

  // The second half needs a table whose capacity was set by a load of known size, so the control
  // point is torn down and opened afresh. The listener was taken off the old table first.
  delete rmcp;
  rmcp = nullptr;
  std::string five;
  // The ids run from 1 to 5, so the decimal digits after "0x" give the same value in hexadecimal.
  // All five nodes share the name "n", which does no harm because no lookup by name follows.
  for (int i = 1; i <= 5; ++i) five += "n" + std::to_string(i) + " " + std::to_string(i) + " 0x" + std::to_string(i) + " 0 n\n";
  t = open(five);
  // A load allots just the room it needs, 5 entries for 5 nodes. The sixth node finds the table
  // full and doubles it to 10.
  EXPECT_EQ(t->getCapacity(), 5u);
  t->regNodeTableChanges(&rec);
  ASSERT_TRUE(edit(rec, five + "n6 6 0x6 0 six\n"));
  EXPECT_EQ(t->getCapacity(), 10u);
  EXPECT_EQ(t->getNumNodes(), 6u);
  t->unregNodeTableChanges(&rec);
}

// The entries kept from before the loss are what the new reading is compared with. Listeners
// therefore get the difference, not the whole table again, and an unchanged node such as a is not
// reported.
TEST_F(NodeBed, ALostSessionDropsTheRegistrationAndItsReturnReadsTheTableAgain) {
  RMNodeTable* t = open(kThree);
  Listener rec;
  t->regNodeTableChanges(&rec);
  kelvo_rmf::RMSession* s = rmcp->getRMSession();
  s->disconnect();
  EXPECT_FALSE(t->isRegistered());
  // Changes while the session is down raise no events.
  write("a 1 0x1111 1 alpha alpha.lan\nc 3 0x3333 0 - gamma\ne 5 0x5555 1 eps\n");
  mc_test_nodes_changed();
  // The checks that follow do not wait, so the registration, the new reading and the calls to the
  // listeners must all be done by the time reconnect returns.
  s->reconnect(10);
  EXPECT_TRUE(t->isRegistered());
  EXPECT_EQ(rec.removed, (std::vector<uint64_t>{0x2222}));
  EXPECT_EQ(rec.added, (std::vector<uint64_t>{0x5555}));
  ASSERT_EQ(rec.changes.size(), 1u);
  // Just the quorum flag, which went from 1 to 0. The null name of c adds no 0x4 here, unlike in a
  // change that comes with an event.
  EXPECT_EQ(rec.changes[0].what, 0x8u);
  EXPECT_EQ(rec.changes[0].id, 0x3333u);
  EXPECT_EQ(t->getNumNodes(), 3u);
  EXPECT_EQ(t->getNumQuorumNodes(), 2u);
  EXPECT_EQ(t->getNodeNumber("eps"), 5);
  // One registration, not two: the one from before the loss must not linger beside the new one, or
  // later events could be reported twice.
  EXPECT_EQ(mc_test_rmac_registrations(), 1u);
  // Later events still arrive.
  ASSERT_TRUE(edit(rec, "a 1 0x1111 1 alpha alpha.lan\nc 3 0x3333 0 - gamma\n"));
  EXPECT_EQ(rec.removed.back(), 0x5555u);
  t->unregNodeTableChanges(&rec);
}

// The control point and its session are put together by hand because the constructor of the table
// is what must throw. The first attempt meets an error carried in a response, the second a query
// call that fails outright.
TEST_F(NodeBed, AFailedLoadThrowsAndLeavesNothing) {
  write(kThree);
  rmcp = new RMRmcpGbl("RMT", 1, nullptr, 0, kLocal);
  RMRmcpGblData& d = RMRmcpGblTestPeer::data(*rmcp);
  d.pItsRMSession = new kelvo_rmf::RMSession(nullptr, MC_SESSION_OPTS_SR_SCOPE, 1, 657);
  mc_test_next_response_error(0x40011, "refused", 0);
  EXPECT_THROW(RMNodeTable t(rmcp), kelvo_base::CErrorException);
  mc_test_fail_next(MC_OP_QUERY_P_SELECT, 7, "query refused");
  EXPECT_THROW(RMNodeTable t(rmcp), kelvo_base::CErrorException);
  // Both throws leave a half-built object whose destructor does not run, so the constructor itself
  // has to undo any registration it made.
  EXPECT_EQ(mc_test_rmac_registrations(), 0u);
  // The session has no listener left behind.
  EXPECT_EQ(rmcp->getNumNodes(), 0u);
  EXPECT_EQ(rmcp->lookupNodeId(1), 0u);
}

// Some codes exit the process instead of throwing: 11 and 3 from the query call, 0x40008 and
// 0x4000D in a response. The failed-load test uses 7 and 0x40011, which do throw.
TEST_F(NodeBed, LoadCodesThatEndTheProcess) {
  // In this style the child runs the test binary anew instead of going on from a fork, which
  // matters in a process that may already have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write(kThree);
  // A zero op or errnum leaves that kind of failure out. The body runs in the child process of
  // EXPECT_EXIT, so the control point made here does not reach the parent or the next case.
  auto start = [&](int op, int rc, int errnum) {
    rmcp = new RMRmcpGbl("RMT", 1, nullptr, 0, kLocal);
    RMRmcpGblData& d = RMRmcpGblTestPeer::data(*rmcp);
    d.pItsRMSession = new kelvo_rmf::RMSession(nullptr, MC_SESSION_OPTS_SR_SCOPE, 0, 657);
    if (op != 0) mc_test_fail_next(op, rc, "gone");
    if (errnum != 0) mc_test_next_response_error(errnum, "gone", 0);
    RMNodeTable t(rmcp);
  };
  EXPECT_EXIT(start(MC_OP_QUERY_P_SELECT, 11, 0), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(start(MC_OP_QUERY_P_SELECT, 3, 0), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(start(0, 0, 0x40008), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(start(0, 0, 0x4000D), testing::ExitedWithCode(1), "");
}

// One resource's attributes in the records' layout, with storage that
// lives as long as the object: "NodeList" [7], "NodeIDs" [0x7777],
// "NodeNames" ["seven"], "IsQuorumNode" 1, until a case spoils one.
struct NodeAttrSet {
  NodeAttrSet() {
    list.resize(4);
    // The positions are fixed, 0 to 3 in this order, because the spoiling functions reach the
    // attributes by index.
    list[0] = array("NodeList", CT_UINT32_ARRAY, {value(7)});
    list[1] = array("NodeIDs", CT_UINT64_ARRAY, {value(0x7777)});
    ct_value_t name{};
    name.ptr_char = const_cast<char*>("seven");
    list[2] = array("NodeNames", CT_CHAR_PTR_ARRAY, {name});
    list[3] = attr("IsQuorumNode", CT_UINT32, value(1));
  }
  static ct_value_t value(uint64_t v) {
    ct_value_t c{};
    c.val_uint64 = v;
    return c;
  }
  static mc_attribute_t attr(const char* name, int32_t type, ct_value_t v) {
    mc_attribute_t a{};
    a.mc_at_name = const_cast<char*>(name);
    a.mc_at_dtype = type;
    a.mc_at_value = v;
    return a;
  }
  // Builds a chain of pointers: the attribute points to a ct_array_t, which points to the
  // elements. The elements are moved into values first, so that the address taken from them is the
  // one that lasts.
  mc_attribute_t array(const char* name, int32_t type, std::vector<ct_value_t> v) {
    values.push_back(std::move(v));
    arrays.push_back(ct_array_t{uint32_t(values.back().size()), values.back().data()});
    ct_value_t p{};
    p.ptr_array = &arrays.back();
    return attr(name, type, p);
  }
  std::vector<mc_attribute_t> list;
  // Deques, because adding at the end leaves the existing elements where they are. A spoiling
  // function may call array() again, and with a vector of ct_array_t that could move the headers
  // the other attributes point to. A copy of the set would still point into the original, so sets
  // are passed by reference.
  std::deque<std::vector<ct_value_t>> values;
  std::deque<ct_array_t> arrays;
  // The list stays filled and its size is still given as the count, so the reader meets a count of
  // 4 with a null array.
  bool noList = false;  // the attribute array itself missing
};

// A case must spoil a single attribute, since the tests expect exactly one error record for each
// spoiled resource or event.
struct BadCase {
  const char* what;
  const char* attribute;  // named by the error
  std::function<void(NodeAttrSet&)> spoil;
};

// Two kinds of damage besides the missing array: a type that does not fit the attribute, and a
// correct array type with a count of 1 whose elements pointer is null. "NodeIDs of strings" alters
// the type alone and leaves the data as it was.
const std::vector<BadCase>& badCases() {
  static const std::vector<BadCase> cases = {
      {"NodeIDs a plain number", "NodeIDs",
       [](NodeAttrSet& s) { s.list[1] = NodeAttrSet::attr("NodeIDs", CT_UINT64, NodeAttrSet::value(0x7777)); }},
      {"NodeList a plain number", "NodeList",
       [](NodeAttrSet& s) { s.list[0] = NodeAttrSet::attr("NodeList", CT_UINT32, NodeAttrSet::value(7)); }},
      {"NodeIDs of strings", "NodeIDs",
       [](NodeAttrSet& s) { s.list[1].mc_at_dtype = CT_CHAR_PTR_ARRAY; }},
      {"NodeNames one string", "NodeNames",
       [](NodeAttrSet& s) {
         // The value now holds the address of the text itself. Code that skipped the type check
         // would take those characters for an array header.
         ct_value_t v{};
         v.ptr_char = const_cast<char*>("seven");
         s.list[2] = NodeAttrSet::attr("NodeNames", CT_CHAR_PTR, v);
       }},
      {"IsQuorumNode an array", "IsQuorumNode",
       [](NodeAttrSet& s) { s.list[3] = s.array("IsQuorumNode", CT_UINT32_ARRAY, {NodeAttrSet::value(1)}); }},
      {"NodeList without its elements", "NodeList",
       [](NodeAttrSet& s) { s.list[0].mc_at_value.ptr_array->elements = nullptr; }},
      {"NodeNames without their elements", "NodeNames",
       [](NodeAttrSet& s) { s.list[2].mc_at_value.ptr_array->elements = nullptr; }},
      {"no attribute array", "mc_attrs", [](NodeAttrSet& s) { s.noList = true; }},
  };
  return cases;
}

// The error records of the framework's trace.
struct ErrorTrace {
  // The hook receives this object's address, so the destructor must clear it before the object
  // goes away.
  ErrorTrace() { tr_test_set_record_hook(&ErrorTrace::hook, this); }
  ~ErrorTrace() { tr_test_set_record_hook(nullptr, nullptr); }
  static void hook(const tr_test_record_t* r, void* self) {
    auto* t = static_cast<ErrorTrace*>(self);
    // Other trace records are dropped here, which lets the tests count exact numbers however much
    // else is traced.
    if (r->text == nullptr || strstr(r->text, "wrong data type") == nullptr) return;
    // A record may be written by a thread other than the one that calls take(), so both lock the
    // same mutex.
    std::lock_guard<std::mutex> g(t->m);
    t->lines.push_back(r->text);
  }
  // Records naming the attribute since the last call.
  size_t take(const std::string& attribute) {
    std::lock_guard<std::mutex> g(m);
    size_t n = 0;
    // The quotes make the whole name match, not a part of a longer one. All lines are cleared
    // afterwards, also those for other attributes, so the next case starts from zero.
    for (const std::string& l : lines) n += l.find("\"" + attribute + "\"") != std::string::npos;
    lines.clear();
    return n;
  }
  std::mutex m;
  std::vector<std::string> lines;
};

// Puts n in the last word of the id, where a test can read it back to tell which resource an entry
// came from.
qz_resource_handle_t handleOf(uint32_t n) {
  qz_resource_handle_t h{};
  h.qz_header = 0x50;
  h.qz_id.qz_id[3] = n;
  return h;
}

// The two handle types share one layout, so the bytes are copied over. The assertion stops the
// build should their sizes ever differ.
ct_resource_handle_t ct(const qz_resource_handle_t& h) {
  ct_resource_handle_t c;
  static_assert(sizeof c == sizeof h);
  memcpy(&c, &h, sizeof c);
  return c;
}

TEST_F(NodeBed, ALoadLeavesOutAResourceWhoseAttributeCannotBeRead) {
  open("");  // the control point and its trace
  ErrorTrace trace;
  for (const BadCase& c : badCases()) {
    SCOPED_TRACE(c.what);
    // A good resource on either side of the spoiled one.
    NodeAttrSet sets[3];
    c.spoil(sets[1]);
    mc_query_rsp_t q[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
      q[i].mc_rsrc_hndl = ct(handleOf(i));
      q[i].mc_attrs = sets[i].noList ? nullptr : sets[i].list.data();
      q[i].mc_attr_count = uint32_t(sets[i].list.size());
    }
    // The third resource gets number 8 in place of 7. Finding 8 at index 1 then proves that it
    // closed the gap left by the spoiled one.
    sets[2].list[0].mc_at_value.ptr_array->elements[0].val_uint32 = 8;
    // Starting at 99 shows that the response really writes all three, since none of the expected
    // results is 99.
    uint32_t count = 99, max = 99, quorum = 99;
    RMNodeTable_s* table = nullptr;
    cu_error_t* err = nullptr;
    {
      // The response fills these variables through their addresses. It is gone before they are
      // checked, so the table must outlive it.
      RMNodeTableResponse r(&count, &max, &table, &quorum, &err);
      r.setResourceQuery(q);
      *r.storeUint32At() = 3;
      EXPECT_EQ(r.processResponse(), 0);
      EXPECT_EQ(r.getErrnum(), 0u);
    }
    // A resource left out is not a failed load: no error is handed back, and the trace record is
    // the sign of it.
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(count, 2u);
    // The room was made for the three resources in the response, although two entries are in use.
    // The spoiled one does not count towards the quorum either.
    EXPECT_EQ(max, 3u);
    EXPECT_EQ(quorum, 2u);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0].nodeNumber, 7u);
    EXPECT_EQ(table[1].nodeNumber, 8u);
    EXPECT_EQ(table[1].rh.qz_id.qz_id[3], 2u);
    EXPECT_EQ(table[1].nodeId, 0x7777u);
    ASSERT_NE(table[1].pNodeNames, nullptr);
    EXPECT_STREQ(table[1].pNodeNames->pNames[0], "seven");
    EXPECT_EQ(trace.take(c.attribute), 1u);
    // The caller owns the result: one free for the names of an entry, and then one for the table
    // that holds the pointers to them.
    for (uint32_t i = 0; i < count; ++i) free(table[i].pNodeNames);
    free(table);
  }
}

TEST_F(NodeBed, AnEventWhoseAttributeCannotBeReadChangesNothing) {
  RMNodeTable* t = open(kThree);
  Listener rec;
  t->regNodeTableChanges(&rec);
  ErrorTrace trace;
  qz_resource_handle_t b{};
  // The handle under which the table knows b, so that these events reach an existing entry, while
  // handleOf(42) matches none.
  ASSERT_TRUE(mc_test_node_handle("b", &b));
  auto deliver = [&](NodeAttrSet& set, const qz_resource_handle_t& h, uint32_t flags) {
    mc_event_2_t ev{};
    ev.mc_event_flags = flags;
    ev.mc_rsrc_hndl = ct(h);
    ev.mc_attrs = set.noList ? nullptr : set.list.data();
    ev.mc_attr_count = uint32_t(set.list.size());
    RMACEventResponseV1 r(&ev);
    EXPECT_EQ(t->handleCallback(&r), 0);
  };
  for (const BadCase& c : badCases()) {
    SCOPED_TRACE(c.what);
    for (uint32_t flags : {0u, unsigned(MC_EVENT_ASSIGN_NEW_RESOURCE), unsigned(MC_EVENT_UNASSIGN_UNDEF)}) {
      // Made anew for each flag value, because spoiling alters the set in place.
      NodeAttrSet set;
      c.spoil(set);
      deliver(set, b, flags);  // a change or a removal of a known node
      deliver(set, handleOf(42), flags);  // an addition
      // One record for the known node and one for the unknown one, whichever of the three flag
      // values the events carry.
      EXPECT_EQ(trace.take(c.attribute), 2u);
    }
  }
  // Eight cases with three flag values and two handles make 48 events, and not one may reach the
  // listener.
  EXPECT_EQ(rec.events(), 0u);
  EXPECT_EQ(t->getNumNodes(), 3u);
  EXPECT_EQ(t->getNumQuorumNodes(), 2u);
  EXPECT_EQ(t->getNodeNumber(uint64_t{0x2222}), 2);
  EXPECT_STREQ(t->getNodeName(2), "beta");
  // The table goes on with the next event it can read.
  NodeAttrSet good;
  deliver(good, b, 0);
  ASSERT_EQ(rec.changes.size(), 1u);
  // Everything about b differs: the id goes from 0x2222 to 0x7777, the number from 2 to 7, the
  // name from beta to seven and the quorum flag from 0 to 1. That is 0x1 + 0x2 + 0x4 + 0x8 = 0xF,
  // and the quorum count rises from 2 to 3.
  EXPECT_EQ(rec.changes[0].what, 0xFu);
  EXPECT_EQ(t->getNodeNumber(uint64_t{0x7777}), 7);
  EXPECT_EQ(t->getNumQuorumNodes(), 3u);
  t->unregNodeTableChanges(&rec);
}

}  // namespace
