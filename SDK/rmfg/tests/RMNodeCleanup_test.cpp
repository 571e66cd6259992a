// The removed-node clean-up decision: fixed resources of removed nodes
// deleted, "NodeIDs" lists shortened, and nothing judged from a node table
// that was not read again after the session came back.
#include "RMNodeCleanup.h"

#include <gtest/gtest.h>

#include <set>

#include "node_table_fixture.h"

namespace {

using namespace RMF_NS;

struct Nodes : RMCleanupNodes {
  std::set<uint64_t> ids;
  bool current = true;
  bool holdsNodeId(uint64_t id) override { return ids.count(id) != 0; }
  bool isCurrent() override { return current; }
};

RMCleanupRow fixedOn(uint64_t node) {
  RMCleanupRow r;
  r.fixed = true;
  r.nodeId = node;
  return r;
}

RMCleanupRow listing(std::vector<uint64_t> ids) {
  RMCleanupRow r;
  r.hasNodeIds = true;
  r.nodeIds = std::move(ids);
  return r;
}

const std::vector<RMCleanupRow> kRows = {
    fixedOn(4), fixedOn(2), listing({2, 4, 5}), listing({2, 5}), listing({4}), RMCleanupRow{},
};

TEST(RMNodeCleanup, GivenIdsDeleteFixedAndShortenLists) {
  Nodes nodes;
  nodes.current = false;  // not consulted when ids are given
  const uint64_t gone[] = {4};
  std::vector<RMCleanupAction> actions;
  ASSERT_EQ(decideNodeCleanup(gone, 1, kRows, &nodes, &actions), RMCleanupResult::decided);
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].kind, RMCleanupAction::deleteResource);
  EXPECT_EQ(actions[0].row, 0u);
  EXPECT_EQ(actions[1].kind, RMCleanupAction::changeNodeIds);
  EXPECT_EQ(actions[1].row, 2u);
  EXPECT_EQ(actions[1].nodeIds, (std::vector<uint64_t>{2, 5}));
  EXPECT_EQ(actions[2].row, 4u);
  EXPECT_TRUE(actions[2].nodeIds.empty());
}

TEST(RMNodeCleanup, WithoutIdsTheCurrentTableDecides) {
  struct {
    const char* what;
    bool current;
    std::set<uint64_t> held;
    RMCleanupResult result;
    std::vector<size_t> rows;  // rows acted on
  } cases[] = {
      {"node 4 absent", true, {2, 5}, RMCleanupResult::decided, {0, 2, 4}},
      {"every node held", true, {2, 4, 5}, RMCleanupResult::decided, {}},
      {"node 2 absent", true, {4, 5}, RMCleanupResult::decided, {1, 2, 3}},
      // A table kept across a lost session and not read again: node 4 may
      // have been added meanwhile, so nothing is deleted.
      {"table not read again", false, {2, 5}, RMCleanupResult::deferred, {}},
  };
  for (auto& c : cases) {
    Nodes nodes;
    nodes.current = c.current;
    nodes.ids = c.held;
    std::vector<RMCleanupAction> actions;
    EXPECT_EQ(decideNodeCleanup(nullptr, 0, kRows, &nodes, &actions), c.result) << c.what;
    std::vector<size_t> rows;
    for (auto& a : actions) rows.push_back(a.row);
    EXPECT_EQ(rows, c.rows) << c.what;
  }
  std::vector<RMCleanupAction> actions;
  EXPECT_EQ(decideNodeCleanup(nullptr, 0, kRows, nullptr, &actions), RMCleanupResult::deferred);
  EXPECT_TRUE(actions.empty());
}

// Over the peer node table: a node added while the session was down is
// not taken for removed, and a node removed meanwhile is once the table was
// read again.
using nt::NodeBed;
TEST_F(NodeBed, TheTableJudgesOnlyAfterItWasReadAgain) {
  RMNodeTable* t = open("a 1 0x1111 1 alpha\nb 2 0x2222 1 beta\n");
  kelvo_rmf::RMSession* s = rmcp->getRMSession();
  RMNodeTableCleanupNodes nodes(t, s);
  ASSERT_TRUE(nodes.isCurrent());
  const std::vector<RMCleanupRow> rows = {fixedOn(0x1111), fixedOn(0x2222), fixedOn(0x5555), listing({0x2222, 0x5555})};

  s->disconnect();
  EXPECT_FALSE(nodes.isCurrent());
  write("a 1 0x1111 1 alpha\ne 5 0x5555 1 eps\n");
  mc_test_nodes_changed();
  std::vector<RMCleanupAction> actions;
  EXPECT_EQ(decideNodeCleanup(nullptr, 0, rows, &nodes, &actions), RMCleanupResult::deferred);
  EXPECT_TRUE(actions.empty());

  s->reconnect(10);
  ASSERT_TRUE(nodes.isCurrent());
  EXPECT_TRUE(nodes.holdsNodeId(0x5555));
  EXPECT_FALSE(nodes.holdsNodeId(0x2222));
  ASSERT_EQ(decideNodeCleanup(nullptr, 0, rows, &nodes, &actions), RMCleanupResult::decided);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].kind, RMCleanupAction::deleteResource);
  EXPECT_EQ(actions[0].row, 1u);
  EXPECT_EQ(actions[1].row, 3u);
  EXPECT_EQ(actions[1].nodeIds, std::vector<uint64_t>{0x5555});
}

}  // namespace
