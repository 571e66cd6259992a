// Quorum of the update group over a node-table double and a group double:
// support by version level, the three counting modes, the group view as
// members join and leave, node-table notices, the proposed quorum set
// check and the scheduled clean-up.
#include "RMQuorum.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RMNodeTable.h"

namespace {

using namespace RMF_NS;

// One row of the node-table double. The lookups below search by `number`, so rows can carry
// numbers that differ from their index, such as 10, 20, 30, 40.
struct Node {
  int number;
  uint64_t id;
  bool quorum;
};

// Answers come straight from the public vector, so a test edits `nodes` and then calls
// `nodesAdded`, `nodesChanged` or `nodesRemoved` itself; the double sends no notice of its own.
struct Nodes : RMQuorumNodes {
  std::vector<Node> nodes;
  uint32_t getNumNodes() override { return uint32_t(nodes.size()); }
  uint32_t getNumQuorumNodes() override {
    uint32_t n = 0;
    for (auto& x : nodes) n += x.quorum;
    return n;
  }
  bool isQuorumNode(int num) override {
    for (auto& x : nodes)
      if (x.number == num) return x.quorum;
    // A number that is in no row is answered as not being a quorum node, which lets tests pass
    // unknown numbers such as 9999.
    return false;
  }
  uint64_t getNodeId(int num) override {
    for (auto& x : nodes)
      if (x.number == num) return x.id;
    return 0;
  }
  int getNodeNumberAtIndex(uint32_t i) override { return i < nodes.size() ? nodes[i].number : -1; }
};

// Records what the quorum object asks for instead of acting on it. Nothing scheduled here runs by
// itself: a test calls `runScheduledCleanup` by hand, and `scheduleOk` and `cleanupOk` choose the
// answers the quorum object gets.
struct Group : RMQuorumGroup {
  // The default level is one at which sub-cluster quorum is supported, so a test has to pass a
  // lower version to see the fallback to counting all nodes.
  explicit Group(uint32_t v = 0x03010000) : version(v) {}
  uint32_t version;
  int ownNumber = 1;
  std::vector<uint32_t> scheduled;  // delays asked
  bool scheduleOk = true;
  std::vector<std::vector<uint64_t>> cleanups;
  bool cleanupOk = true;
  std::vector<std::pair<std::vector<int>, std::vector<int>>> changes;
  std::vector<std::vector<uint64_t>> leaders;  // old num, old id, new num, new id

  uint32_t getActiveVersion() override { return version; }
  // Same rule as in `makeNodes`, 0x100 + number, so the ids of the group and of the table agree:
  // node 3 is 0x103 in both.
  uint64_t getOwnNodeId() override { return 0x100 + uint64_t(ownNumber); }
  int getOwnNodeNumber() override { return ownNumber; }
  uint64_t lookupNodeId(int num) override { return 0x100 + uint64_t(num); }
  const char* getRMName() override { return "TestRM"; }
  bool scheduleCleanup(uint32_t delay) override {
    scheduled.push_back(delay);
    return scheduleOk;
  }
  bool cleanupRemovedNodes(const uint64_t* ids, uint32_t n) override {
    // With `n` zero this still appends an empty list, so a test can tell a clean-up without ids
    // from no clean-up at all.
    cleanups.emplace_back(ids, ids + n);
    return cleanupOk;
  }
  void membershipChanged(const int* j, uint32_t nj, const int* l, uint32_t nl) override {
    changes.emplace_back(std::vector<int>(j, j + nj), std::vector<int>(l, l + nl));
  }
  void groupLeaderChanged(int on, uint64_t oi, int nn, uint64_t ni) override {
    // The numbers pass through `int64_t` so that -1, the number for no leader, is recorded as
    // `uint64_t(-1)` and all four values fit in one vector.
    leaders.push_back({uint64_t(int64_t(on)), oi, uint64_t(int64_t(nn)), ni});
  }
};

// Nodes 1..count with ids 0x100 + number; quorum nodes as listed (none
// listed: every node is one).
Nodes makeNodes(int count, std::vector<int> quorum = {}) {
  Nodes n;
  for (int i = 1; i <= count; ++i) {
    // An empty list starts `q` as true and the loop leaves it so. With {1, 2, 3} and a count of 5,
    // nodes 4 and 5 end up false.
    bool q = quorum.empty();
    for (int x : quorum) q |= x == i;
    n.nodes.push_back({i, 0x100 + uint64_t(i), q});
  }
  return n;
}

// The member order matters: `quorum` is given the addresses of `nodes` and `group`, so both must
// be built before it and destroyed after it.
struct Fixture {
  Nodes nodes;
  Group group;
  RMQuorum quorum;
  // A single number after the nodes is taken as flags, not as a version; the version comes first
  // only in the three-argument form.
  Fixture(Nodes n, uint32_t flags = 0) : nodes(std::move(n)), quorum(&group, &nodes, flags) {}
  Fixture(Nodes n, uint32_t version, uint32_t flags)
      : nodes(std::move(n)), group(version), quorum(&group, &nodes, flags) {}
  // The first view: the providers, the last of them joining.
  void view(std::vector<int> providers) {
    RMQuorumView v;
    v.pProviders = providers.data();
    v.numProviders = uint32_t(providers.size());
    v.hasProviderList = true;
    v.change = RMQuorumChange::join;
    // Only the last provider is marked as changing; the ones before it are known from the provider
    // list alone. The list must not be empty, as the pointer is taken one before its end.
    v.pChanging = providers.data() + providers.size() - 1;
    v.numChanging = 1;
    quorum.approved(v);
  }
  void join(std::vector<int> providers, std::vector<int> joiners) {
    // The values follow the field order of the view: providers and their count, the has-list mark,
    // the change, then the changing nodes and their count. The pointers refer to the by-value
    // parameters, which live until `approved` has returned.
    RMQuorumView v{providers.data(), uint32_t(providers.size()), true, RMQuorumChange::join, joiners.data(),
                   uint32_t(joiners.size())};
    quorum.approved(v);
  }
  void leave(std::vector<int> providers, std::vector<int> leavers) {
    // `providers` is the membership after the change, so the leavers are passed only in the second
    // list.
    RMQuorumView v{providers.data(), uint32_t(providers.size()), true, RMQuorumChange::leave, leavers.data(),
                   uint32_t(leavers.size())};
    quorum.approved(v);
  }
};

// Support does not simply grow with the number: 0x0203FF00 has it while the higher 0x02040700 does
// not. Within 2.3 it starts at 0x02030C00, within 2.4 at 0x02040800, and from 2.5 on each level
// tried has it.
TEST(RMQuorumSupport, ByVersionLevel) {
  struct {
    uint32_t version;
    uint32_t expected;
  } cases[] = {
      {0x01FFFFFF, 0}, {0x02000000, 0}, {0x0202FF00, 0}, {0x02030B00, 0}, {0x02030C00, 1}, {0x0203FF00, 1},
      {0x02040700, 0}, {0x02040800, 1}, {0x02050000, 1}, {0x02FF0000, 1}, {0x03000000, 1}, {0xFF000000, 1},
  };
  for (auto& c : cases) EXPECT_EQ(isSubClusterQuorumSupported(c.version), c.expected) << std::hex << c.version;
}

// Every node is a quorum node here, so plain membership is measured against 4: 3 members are a
// majority (1), 2 are exactly half (0) and 1 is a minority (-1).
TEST(RMQuorumEval, AllNodesMajorityAndTie) {
  struct {
    std::vector<int> members;
    int expected;
  } cases[] = {{{1, 2}, 0}, {{1, 2, 3}, 1}, {{1}, -1}, {{1, 2, 3, 4}, 1}};
  for (auto& c : cases) {
    Fixture f(makeNodes(4));
    f.view(c.members);
    EXPECT_EQ(f.quorum.getInternalFlags() & RMQ_SUBCLUSTER, 0u);
    EXPECT_EQ(f.quorum.evalQuorum(), c.expected) << c.members.size();
    EXPECT_EQ(f.quorum.getQuorumMemberCount(), c.members.size());
  }
  // No view has been approved on this object, so the answers can come only from the count passed
  // in: 2 of 4 gives 0, 3 gives 1 and 0 gives -1.
  Fixture f(makeNodes(4));
  EXPECT_EQ(f.quorum.evalQuorum(2), 0);
  EXPECT_EQ(f.quorum.evalQuorum(3), 1);
  EXPECT_EQ(f.quorum.evalQuorum(0), -1);
}

// The case {1, 2, 5, 6} tells the two ways of counting apart: 4 of 6 nodes would be a majority,
// but only 1 and 2 are among the 4 quorum nodes, which is a tie and gives 0.
TEST(RMQuorumEval, SubClusterCountsQuorumNodesOnly) {
  struct {
    int nodes;
    std::vector<int> quorumNodes, members;
    int expected;
  } cases[] = {
      {5, {1, 2, 3}, {1, 4}, -1},
      {5, {1, 2, 3}, {1, 2, 5}, 1},
      {5, {1, 2, 3}, {4, 5}, -1},
      {6, {1, 2, 3, 4}, {1, 2, 5, 6}, 0},
      {6, {1, 2, 3, 4}, {1, 2, 3}, 1},
  };
  for (auto& c : cases) {
    Fixture f(makeNodes(c.nodes, c.quorumNodes));
    // Checked before the view because the expected values hold only in this mode; it comes on here
    // since some nodes are not quorum nodes.
    ASSERT_NE(f.quorum.getInternalFlags() & RMQ_SUBCLUSTER, 0u);
    f.view(c.members);
    EXPECT_EQ(f.quorum.evalQuorum(), c.expected);
    // The member count passed in plays no part.
    EXPECT_EQ(f.quorum.evalQuorum(c.nodes), c.expected);
  }
}

TEST(RMQuorumEval, AJoinerCountsTheQuorumNodesAmongTheProvidersOnce) {
  Fixture f(makeNodes(5, {1, 2, 3}));
  // Node 4 is not a quorum node and 9999 is not in the table, so 2 of these 4 providers count.
  const int providers[] = {1, 2, 4, 9999};
  f.quorum.countQuorumProviders(providers, 4);
  EXPECT_EQ(f.quorum.getNumQuorumMembers(), 2u);
  // No view has been approved yet; the count taken from the provider list is already enough for an
  // answer.
  EXPECT_EQ(f.quorum.evalQuorum(), 1);  // 2 of 3 quorum nodes
  f.quorum.countQuorumProviders(providers, 4);  // already counted
  EXPECT_EQ(f.quorum.getNumQuorumMembers(), 2u);
  Fixture all(makeNodes(3));  // no sub-cluster quorum: nothing counted
  all.quorum.countQuorumProviders(providers, 4);
  EXPECT_EQ(all.quorum.getNumQuorumMembers(), 0u);
}

TEST(RMQuorumEval, SubClusterNeedsSupportAndAlwaysFlagWins) {
  // The level just below support. Members 1, 4 and 5 hold only 1 of the 3 quorum nodes, which
  // would be -1, so the result 1 shows that all nodes are counted instead.
  Fixture old(makeNodes(5, {1, 2, 3}), 0x02030B00, 0);
  EXPECT_EQ(old.quorum.getInternalFlags() & RMQ_SUBCLUSTER, 0u);
  old.view({1, 4, 5});
  EXPECT_EQ(old.quorum.evalQuorum(), 1);  // 3 of 5 nodes

  Fixture off(makeNodes(5, {1, 2, 3}), RMQ_NO_SUBCLUSTER);
  EXPECT_EQ(off.quorum.getInternalFlags() & RMQ_SUBCLUSTER, 0u);

  // There are no members at all, 0 of 5, and the flag still turns the answer into 1.
  Fixture always(makeNodes(5), RMQ_ALWAYS_QUORUM);
  EXPECT_EQ(always.quorum.evalQuorum(), 1);
}

TEST(RMQuorumMembership, JoinersAndLeaversAreCountedOnce) {
  Fixture f(makeNodes(5, {1, 2, 3}));
  f.view({1, 2});  // the first view already holds joiner 2
  EXPECT_EQ(f.quorum.getNumQuorumMembers(), 2u);
  ASSERT_EQ(f.group.changes.size(), 1u);
  // Provider 1 is in the list too, but only the node marked as changing is reported as a joiner.
  EXPECT_EQ(f.group.changes[0].first, std::vector<int>{2});

  f.join({1, 2, 4}, {4});
  f.join({1, 2, 4}, {2});  // already a member: not counted again
  EXPECT_EQ(f.quorum.getNumQuorumMembers(), 2u);
  EXPECT_EQ(f.quorum.getMemberCount(), 3u);
  // The repeated join changes no count, yet the group is still told about it: the last notice was
  // {4} before and is {2} now.
  EXPECT_EQ(f.group.changes.back().first, std::vector<int>{2});
  EXPECT_EQ(f.quorum.evalQuorum(), 1);

  f.leave({1, 4}, {2});
  EXPECT_EQ(f.quorum.getNumQuorumMembers(), 1u);
  EXPECT_EQ(f.quorum.isMember(2), 0u);
  EXPECT_EQ(f.group.changes.back().second, std::vector<int>{2});
  // Quorum node 1 is the only one left, 1 of 3; node 4 is a member but does not count.
  EXPECT_EQ(f.quorum.evalQuorum(), -1);
  f.leave({1, 4}, {2});  // not a member any more
  EXPECT_EQ(f.quorum.getNumQuorumMembers(), 1u);

  f.join({1, 4, 2}, {2});  // returns
  EXPECT_EQ(f.quorum.getNumQuorumMembers(), 2u);
  EXPECT_EQ(f.quorum.evalQuorum(), 1);

  // Numbers outside the bitmap are never members.
  f.join({1, 4, 2, 5000}, {5000, -1});
  EXPECT_EQ(f.quorum.isMember(5000), 0u);
  EXPECT_EQ(f.quorum.isMember(2048), 0u);
}

// The leader is the first entry of the provider list, not the lowest number: {3, 2} makes node 3
// the leader although node 2 is present.
TEST(RMQuorumMembership, LeaderFromFirstProvider) {
  Fixture f(makeNodes(3));
  f.group.ownNumber = 2;
  f.view({3, 2});
  EXPECT_EQ(f.quorum.getGroupLeaderNodeNum(), 3);
  EXPECT_EQ(f.quorum.getGroupLeaderNodeId(), 0x103u);
  ASSERT_EQ(f.group.leaders.size(), 1u);
  // With no earlier leader the old number is -1 and the old id 0.
  EXPECT_EQ(f.group.leaders[0], (std::vector<uint64_t>{uint64_t(-1), 0, 3, 0x103}));

  f.leave({2}, {3});
  EXPECT_EQ(f.quorum.getGroupLeaderNodeId(), 0x102u);
  EXPECT_EQ(f.group.leaders.back(), (std::vector<uint64_t>{3, 0x103, 2, 0x102}));
  size_t notices = f.group.leaders.size();
  f.join({2, 1}, {1});
  EXPECT_EQ(f.group.leaders.size(), notices);  // same leader

  // A default-built view brings no providers. It empties the group: the leader goes back to -1,
  // the count to 0, and earlier members are no longer reported.
  RMQuorumView none;
  f.quorum.approved(none);
  EXPECT_EQ(f.quorum.getGroupLeaderNodeNum(), -1);
  EXPECT_EQ(f.quorum.getMemberCount(), 0u);
  EXPECT_EQ(f.quorum.isMember(2), 0u);
}

// The status moves from 0 (nothing pending) to 1 (scheduled) to 2 (done), and falls back to 0 when
// quorum is lost. Leading the group and having quorum are both needed to leave 0.
TEST(RMQuorumCleanup, ScheduledOnLeaderWithQuorumOnly) {
  Fixture f(makeNodes(3));
  f.view({1});  // leader, but 1 of 3
  EXPECT_TRUE(f.group.scheduled.empty());
  EXPECT_EQ(f.quorum.getCheckNodeDelStatus(), 0u);

  f.join({1, 2}, {2});
  // The first request is made with delay 0, at the moment when 2 of 3 nodes give quorum.
  ASSERT_EQ(f.group.scheduled, std::vector<uint32_t>{0});
  EXPECT_TRUE(f.group.cleanups.empty());  // only scheduled, never run on the calling thread
  EXPECT_EQ(f.quorum.getCheckNodeDelStatus(), 1u);
  f.join({1, 2, 3}, {3});
  EXPECT_EQ(f.group.scheduled.size(), 1u);  // already pending

  f.quorum.runScheduledCleanup();
  ASSERT_EQ(f.group.cleanups.size(), 1u);
  // The scheduled clean-up passes no ids, unlike the one that `nodesRemoved` starts with the ids
  // it was given.
  EXPECT_TRUE(f.group.cleanups[0].empty());
  EXPECT_EQ(f.quorum.getCheckNodeDelStatus(), 2u);
  // The status is 2 by now, so a second run finds nothing to do.
  f.quorum.runScheduledCleanup();
  EXPECT_EQ(f.group.cleanups.size(), 1u);

  // Quorum lost: the status goes back; nothing runs until it returns.
  f.leave({1}, {2, 3});
  EXPECT_EQ(f.quorum.getCheckNodeDelStatus(), 0u);
  f.quorum.runScheduledCleanup();
  EXPECT_EQ(f.group.cleanups.size(), 1u);
  f.join({1, 3}, {3});
  EXPECT_EQ(f.group.scheduled.size(), 2u);
  f.quorum.runScheduledCleanup();
  EXPECT_EQ(f.group.cleanups.size(), 2u);

  // Another node leads: no clean-up there.
  Fixture g(makeNodes(3));
  g.group.ownNumber = 2;
  g.view({1, 2});
  g.join({1, 2, 3}, {3});
  EXPECT_TRUE(g.group.scheduled.empty());
  // Sets the pending status by force, so that only the leader check inside `runScheduledCleanup`
  // can hold the clean-up back: node 2 is this node, but node 1 leads.
  g.quorum.setCheckNodeDelStatus(1);
  g.quorum.runScheduledCleanup();
  EXPECT_TRUE(g.group.cleanups.empty());
}

TEST(RMQuorumCleanup, FailuresRetryBoundedAndSchedulingFailureResets) {
  Fixture f(makeNodes(3));
  f.group.cleanupOk = false;
  f.view({1, 2});
  ASSERT_EQ(f.group.scheduled.size(), 1u);
  // One first try plus `kMaxCleanupRetries` more. Each failure but the last schedules another run,
  // so the requests number 1 + the retries as well, and the last failure sets the status back to
  // 0.
  for (uint32_t i = 0; i <= RMQuorum::kMaxCleanupRetries; ++i) f.quorum.runScheduledCleanup();
  EXPECT_EQ(f.group.cleanups.size(), 1u + RMQuorum::kMaxCleanupRetries);
  EXPECT_EQ(f.group.scheduled.size(), 1u + RMQuorum::kMaxCleanupRetries);
  // Starts at 1 because entry 0 is the original request with delay 0; just the retries wait
  // 100000.
  for (size_t i = 1; i < f.group.scheduled.size(); ++i) EXPECT_EQ(f.group.scheduled[i], 100000u);
  EXPECT_EQ(f.quorum.getCheckNodeDelStatus(), 0u);

  // The next membership change schedules it afresh.
  f.group.cleanupOk = true;
  f.join({1, 2, 3}, {3});
  f.quorum.runScheduledCleanup();
  EXPECT_EQ(f.quorum.getCheckNodeDelStatus(), 2u);

  Fixture g(makeNodes(3));
  // When the request is refused the status returns to 0, as a pending status with no run behind it
  // would block later scheduling.
  g.group.scheduleOk = false;
  g.view({1, 2});
  EXPECT_EQ(g.quorum.getCheckNodeDelStatus(), 0u);
}

// Input of the check: node numbers to add, then to remove.
struct SetInput {
  std::vector<qz_array_t*> arrays;
  qz_structured_data_t* sd = nullptr;
  // `type1` changes only the declared type of the second element, and `count` only the declared
  // number of elements. Both arrays are always built and filled as 32-bit values, so a test can
  // send a wrong description over the same data.
  SetInput(std::vector<uint32_t> add, std::vector<uint32_t> remove, uint32_t type1 = QZ_UINT32_ARRAY,
           uint32_t count = 2) {
    // Reserves room for two elements beyond the structure itself, whatever `count` declares, since
    // the loop below writes both.
    sd = static_cast<qz_structured_data_t*>(calloc(1, sizeof(qz_structured_data_t) + 2 * sizeof(qz_sd_element_t)));
    sd->element_count = count;
    const std::vector<uint32_t>* lists[] = {&add, &remove};
    for (int e = 0; e < 2; ++e) {
      qz_array_t* a = static_cast<qz_array_t*>(calloc(1, sizeof(qz_array_t) + lists[e]->size() * sizeof(qz_value_t)));
      a->element_count = uint32_t(lists[e]->size());
      for (size_t i = 0; i < lists[e]->size(); ++i) a->elements[i].val_uint32 = (*lists[e])[i];
      arrays.push_back(a);
      sd->elements[e].data_type = e == 1 ? type1 : uint32_t(QZ_UINT32_ARRAY);
      sd->elements[e].value.ptr_array = a;
    }
  }
  ~SetInput() {
    // The structure only points at the arrays, so they are freed through the separate list. `sd`
    // can be used as long as this object lives.
    for (auto* a : arrays) free(a);
    free(sd);
  }
};

// Keeps the last answer for the test to check. `answered` stays -1 until one arrives, and
// `errorId` stays 0 if the answer was a success.
struct Response : RMActionResponse {
  Response() : RMActionResponse(nullptr) {}
  int answered = -1;
  int errorId = 0;
  std::string name;         // the first argument
  std::vector<int> counts;  // the others
  std::string text;
  int completed = 0;
  int actionResponse(int id, qz_structured_data_t* out) override {
    answered = id;
    // A successful answer must carry an empty output structure.
    EXPECT_EQ(out->element_count, 0u);
    return 0;
  }
  int actionErrorResponse(int id, cu_error_t* e) override {
    answered = id;
    errorId = e->cu_error_id;
    // The default text can be null, and a `std::string` must not be assigned from a null pointer.
    text = e->cu_msg_default != nullptr ? e->cu_msg_default : "";
    for (uint32_t i = 0; i < e->cu_arg_cnt; ++i) {
      // Arguments are sorted by type: the string goes to `name`, and the rest are read as 32-bit
      // integers and kept in order.
      if (e->cu_args[i].cu_arg_type == CU_ARG_CHAR_STR)
        name = e->cu_args[i].cu_arg_value.cu_str;
      else
        counts.push_back(e->cu_args[i].cu_arg_value.cu_int32);
    }
    return 0;
  }
  int sendResponse() override { return 0; }
  // Counts the calls, so a test can require exactly one completion for a request, errors included.
  int responseComplete() override { return ++completed, 0; }
  int redirectResponse(unsigned long long) override { return 0; }
  int getClientLocale(rm_get_locale_type_t, int, char**) override { return 0; }
#if RMF_VERSION >= 3
  int getClientSecurityInfo(rm_sec_buffer_t**) override { return 0; }
#endif
};

TEST(RMQuorumNodeTable, NoticesRecountAndDropTheProposedSet) {
  Fixture f(makeNodes(3));  // all quorum nodes
  f.view({1, 2});
  EXPECT_EQ(f.quorum.getInternalFlags() & RMQ_SUBCLUSTER, 0u);

  f.nodes.nodes.push_back({4, 0x104, false});
  // No ids are passed, yet the counts change: they are taken afresh from the table. Node 4 is not
  // a quorum node, so quorum nodes and nodes now differ and sub-cluster counting comes on.
  f.quorum.nodesAdded(nullptr, 0);
  EXPECT_EQ(f.quorum.getPeerCount(), 4u);
  EXPECT_NE(f.quorum.getInternalFlags() & RMQ_SUBCLUSTER, 0u);
  EXPECT_EQ(f.quorum.getNumQuorumMembers(), 2u);
  EXPECT_EQ(f.quorum.evalQuorum(), 1);  // 2 of 3 quorum nodes

  // Node 2 no longer a quorum node: the change record recounts.
  f.nodes.nodes[1].quorum = false;
  RMNodeTableChange change{};
  // The record names no node, so the new count can only come from asking the table again.
  change.whatChanged = RMNT_QUORUM_REPORTED;
  f.quorum.nodesChanged(&change, 1);
  EXPECT_EQ(f.quorum.getNumQuorumMembers(), 1u);
  // Quorum nodes are now 1 and 3, and only 1 is a member: 1 of 2 is a tie.
  EXPECT_EQ(f.quorum.evalQuorum(), 0);

  // Removed: every remaining node is a quorum node again.
  f.nodes.nodes.erase(f.nodes.nodes.begin() + 1, f.nodes.nodes.end());
  f.nodes.nodes.push_back({3, 0x103, true});
  uint64_t gone[] = {0x102, 0x104};
  f.quorum.nodesRemoved(gone, 2);
  EXPECT_EQ(f.quorum.getPeerCount(), 2u);
  EXPECT_EQ(f.quorum.getInternalFlags() & RMQ_SUBCLUSTER, 0u);
  // This node leads 2 members of 2 peers: the removed ids are cleaned up.
  ASSERT_EQ(f.group.cleanups.size(), 1u);
  EXPECT_EQ(f.group.cleanups[0], (std::vector<uint64_t>{0x102, 0x104}));
  f.leave({1}, {3});  // 1 of 2: no quorum, no clean-up
  f.quorum.nodesRemoved(gone, 2);
  EXPECT_EQ(f.group.cleanups.size(), 1u);

  // A stale change record drops a proposed set.
  Fixture g(makeNodes(4));
  g.view({1, 2, 3});
  // Empty lists leave the set as it is, so the proposal is the 4 nodes of the table, and 3 members
  // are enough for it to be accepted.
  SetInput in({}, {});
  cu_error_t* err = nullptr;
  ASSERT_EQ(g.quorum.checkQuorumSet(RMQ_ACTION_CHECK_QUORUM_SET, in.sd, &err), 0);
  EXPECT_EQ(g.quorum.getProposedNodeCount(), 4u);
  change.whatChanged = RMNT_STALE;
  g.quorum.nodesChanged(&change, 1);
  EXPECT_EQ(g.quorum.getProposedNodeCount(), 0u);
}

// The input is validated only for the check action: "end" succeeds with a wrong type and a single
// element. With sub-cluster quorum switched off by flag the check also answers success, while an
// unsupported version is an error.
TEST(RMQuorumSet, CoordinationAnswers) {
  struct {
    const char* what;
    uint32_t version;
    uint32_t flags;
    int action;
    uint32_t type1, count;
    int expectedError;  // 0: success
  } cases[] = {
      {"supported", 0x03000000, 0, RMQ_ACTION_CHECK_QUORUM_SET, QZ_UINT32_ARRAY, 2, 0},
      {"version 2.3.11", 0x02030B00, 0, RMQ_ACTION_CHECK_QUORUM_SET, QZ_UINT32_ARRAY, 2, 0x10000},
      {"uint64 array", 0x03000000, 0, RMQ_ACTION_CHECK_QUORUM_SET, QZ_UINT64_ARRAY, 2, 0x1000F},
      {"one element", 0x03000000, 0, RMQ_ACTION_CHECK_QUORUM_SET, QZ_UINT32_ARRAY, 1, 0x1000F},
      {"sub-cluster off", 0x03000000, RMQ_NO_SUBCLUSTER, RMQ_ACTION_CHECK_QUORUM_SET, QZ_UINT32_ARRAY, 2, 0},
      {"end", 0x03000000, 0, RMQ_ACTION_END_QUORUM_SET, QZ_UINT64_ARRAY, 1, 0},
      {"other action", 0x03000000, 0, 7, QZ_UINT32_ARRAY, 2, 0x1000E},
  };
  for (auto& c : cases) {
    Fixture f(makeNodes(3), c.version, c.flags);
    f.view({1, 2, 3});
    SetInput in({}, {}, c.type1, c.count);
    Response r;
    f.quorum.quorumSetCoordination(&r, c.action, in.sd);
    EXPECT_EQ(r.answered, c.action) << c.what;
    EXPECT_EQ(r.errorId, c.expectedError) << c.what;
    EXPECT_EQ(r.completed, 1) << c.what;
  }
  Fixture f(makeNodes(3));
  Response r;
  // Null input gets the same error as a badly shaped one.
  f.quorum.quorumSetCoordination(&r, RMQ_ACTION_CHECK_QUORUM_SET, nullptr);
  EXPECT_EQ(r.errorId, 0x1000F);
}

TEST(RMQuorumSet, ProposedSetByNumberCountsMembers) {
  // Nodes numbered apart from their index, to tell numbers from indexes.
  Nodes n;
  for (int num : {10, 20, 30, 40}) n.nodes.push_back({num, 0x100 + uint64_t(num), true});
  Fixture f(std::move(n));
  f.view({10, 20, 30});
  {
    // Remove 30 and 40, add an unknown node and one already in.
    SetInput in({99, 10}, {30, 40, 77}, QZ_UINT32_ARRAY, 2);
    cu_error_t* err = nullptr;
    ASSERT_EQ(f.quorum.checkQuorumSet(RMQ_ACTION_CHECK_QUORUM_SET, in.sd, &err), 0);
    // From {10, 20, 30, 40}, 99 is not in the table and 10 is already in, so nothing is added; 30
    // and 40 go and the unknown 77 is ignored. That leaves {10, 20}, both of them members.
    EXPECT_EQ(f.quorum.getProposedNodeCount(), 2u);
    EXPECT_EQ(f.quorum.getProposedMemberCount(), 2u);
    EXPECT_TRUE(f.quorum.isProposed(10));
    EXPECT_FALSE(f.quorum.isProposed(30));
    EXPECT_FALSE(f.quorum.isProposed(1));  // an index, not a number
  }
  // Quorum 1 and proposed exactly half: 0; any negative: -1.
  f.leave({10, 30}, {20});
  EXPECT_EQ(f.quorum.getProposedMemberCount(), 1u);
  // Members are 10 and 30: 2 of 4 nodes and 1 of the 2 proposed.
  EXPECT_EQ(f.quorum.evalQuorum(), 0);
  f.leave({30}, {10});
  // Only 30 is left, 1 of 4 nodes and none of the proposed ones.
  EXPECT_EQ(f.quorum.evalQuorum(), -1);
  f.join({30, 20}, {20});
  EXPECT_EQ(f.quorum.evalQuorum(), 0);  // all-nodes half, proposed half
  f.join({30, 20, 10}, {10});
  // Both counts must be a majority for 1: here 3 of 4 nodes and 2 of 2 proposed.
  EXPECT_EQ(f.quorum.evalQuorum(), 1);
  f.join({30, 20, 10, 40}, {40});  // not in the proposed set
  EXPECT_EQ(f.quorum.getProposedMemberCount(), 2u);

  // A recount keeps the set by number and counts only its members.
  f.leave({30, 20, 40}, {10});
  f.quorum.initQuorumSet();
  EXPECT_EQ(f.quorum.getProposedNodeCount(), 2u);
  EXPECT_EQ(f.quorum.getProposedMemberCount(), 1u);

  Response r;
  SetInput none({}, {});
  f.quorum.quorumSetCoordination(&r, RMQ_ACTION_END_QUORUM_SET, none.sd);
  EXPECT_EQ(r.errorId, 0);
  // With the set gone, only the normal count decides. Members 20, 30 and 40 held 1 of 2 proposed
  // nodes, a tie that no longer matters.
  EXPECT_EQ(f.quorum.getProposedNodeCount(), 0u);
  EXPECT_EQ(f.quorum.evalQuorum(), 1);  // 3 of 4
}

TEST(RMQuorumSet, RejectionNamesTheCounts) {
  // Sub-cluster: quorum nodes 1, 2, 3 of 5; members 1, 2, 4.
  Fixture f(makeNodes(5, {1, 2, 3}));
  f.view({1, 2, 4});
  // The lists apply to the quorum nodes {1, 2, 3}, not to all five nodes. Of the members 1, 2 and
  // 4 only 4 is in the result, a minority, so the check is refused.
  SetInput in({4, 5}, {1, 2}, QZ_UINT32_ARRAY, 2);  // proposed {3, 4, 5}: 1 of 3
  Response r;
  f.quorum.quorumSetCoordination(&r, RMQ_ACTION_CHECK_QUORUM_SET, in.sd);
  EXPECT_EQ(r.errorId, 0x1802C);
  EXPECT_NE(r.text.find("2645-070"), std::string::npos);
  EXPECT_EQ(r.name, "TestRM");
  // In order: 5 nodes, 2 members among the 3 current quorum nodes, and 1 member among the 3
  // proposed ones.
  EXPECT_EQ(r.counts, (std::vector<int>{5, 2, 3, 1, 3}));
  EXPECT_EQ(f.quorum.getProposedNodeCount(), 0u);  // dropped
  // The refusal leaves the current quorum as it was: 2 of 3.
  EXPECT_EQ(f.quorum.evalQuorum(), 1);
}

}  // namespace

// The group double of the threaded test: its notices come from several
// threads at once.
struct SharedGroup : Group {
  // Atomic because the callbacks overlap. The overrides below replace each callback that appends
  // to a vector of `Group`, as those vectors have no lock.
  std::atomic<int> notices{0};
  bool scheduleCleanup(uint32_t) override {
    ++notices;
    return true;
  }
  bool cleanupRemovedNodes(const uint64_t*, uint32_t) override {
    ++notices;
    return true;
  }
  void membershipChanged(const int*, uint32_t, const int*, uint32_t) override { ++notices; }
  void groupLeaderChanged(int, uint64_t, int, uint64_t) override { ++notices; }
};

// Membership on a dispatch thread, node-table notices, the scheduled
// clean-up, the proposed-set actions and the quorum questions of other
// threads all at once: every answer stays within the domain, and the
// counts are right once the changes stop. (A data race here is found by
// the ThreadSanitizer build.)
TEST(RMQuorumThreads, CountersStayConsistentUnderConcurrentChangesAndQuestions) {
  // The table is not edited after this, so the threads can read it through the quorum object
  // without a lock.
  Nodes nodes = makeNodes(6, {1, 2, 3, 4});
  SharedGroup group;
  group.version = 0x03010000;
  RMQuorum quorum(&group, &nodes, 0);
  ASSERT_NE(quorum.getInternalFlags() & RMQ_SUBCLUSTER, 0u);
  // Node 1 joins first and never leaves, so it remains the first provider throughout.
  std::vector<int> all{1};
  RMQuorumView first{all.data(), 1, true, RMQuorumChange::join, all.data(), 1};
  quorum.approved(first);

  constexpr int kRounds = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread dispatch([&] {
    // Each round grows the group from 1 to 6 members and shrinks it back to node 1, so the end
    // state is known however the threads interleave.
    for (int r = 0; r < kRounds; ++r) {
      for (int n = 2; n <= 6; ++n) {
        std::vector<int> providers;
        for (int k = 1; k <= n; ++k) providers.push_back(k);
        RMQuorumView j{providers.data(), uint32_t(n), true, RMQuorumChange::join, &providers[size_t(n - 1)], 1};
        quorum.approved(j);
      }
      for (int n = 6; n >= 2; --n) {
        std::vector<int> providers;
        for (int k = 1; k < n; ++k) providers.push_back(k);
        int leaver = n;
        RMQuorumView l{providers.data(), uint32_t(n - 1), true, RMQuorumChange::leave, &leaver, 1};
        quorum.approved(l);
      }
    }
  });
  std::thread table([&] {
    RMNodeTableChange change{};
    change.whatChanged = RMNT_QUORUM_REPORTED;
    // The id of a node 7, which the six-node table does not hold: the notices force recounts while
    // the true counts stay the same.
    uint64_t gone = 0x107;
    while (!stop) {
      quorum.nodesChanged(&change, 1);
      quorum.nodesAdded(nullptr, 0);
      quorum.nodesRemoved(&gone, 1);
    }
  });
  std::thread scheduler([&] {
    while (!stop) quorum.runScheduledCleanup();
  });
  std::thread actions([&] {
    SetInput in({}, {});
    while (!stop) {
      cu_error_t* err = nullptr;
      // The check can be refused while few nodes are members, for example 1 of 4 quorum nodes. The
      // error then belongs to this caller and is released here.
      if (quorum.checkQuorumSet(RMQ_ACTION_CHECK_QUORUM_SET, in.sd, &err) != 0 && err != nullptr) cu_rel_error_1(err);
      quorum.checkQuorumSet(RMQ_ACTION_END_QUORUM_SET, nullptr, nullptr);
    }
  });
  std::thread questions([&] {
    while (!stop) {
      // The values are read one after another while the group changes, so they may stem from
      // different moments. Only the range of each one is checked, not how they relate.
      const int q = quorum.evalQuorum();
      const uint32_t members = quorum.getMemberCount(), quorumMembers = quorum.getQuorumMemberCount();
      if (q < -1 || q > 1 || members > 6 || quorumMembers > 6 || quorum.getProposedMemberCount() > 6 ||
          quorum.getProposedNodeCount() > 6)
        ++bad;
      quorum.isMember(3);
      quorum.getGroupLeaderNodeId();
      quorum.getPeerCount();
      quorum.getCheckNodeDelStatus();
    }
  });
  dispatch.join();
  // Set only after the dispatch thread has ended, so the others run alongside all of its changes,
  // and before the joins, as their loops end on nothing else.
  stop = true;
  for (std::thread* t : {&table, &scheduler, &actions, &questions}) t->join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(quorum.getMemberCount(), 1u);
  EXPECT_EQ(quorum.isMember(1), 1u);
  EXPECT_EQ(quorum.isMember(2), 0u);
  EXPECT_EQ(quorum.getNumQuorumMembers(), 1u);  // node 1 of the four quorum nodes
  EXPECT_LT(quorum.evalQuorum(), 0);
  EXPECT_GT(group.notices.load(), 0);
}
