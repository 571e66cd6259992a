// Interface version 1: changes reach only the listeners that take them
// (RMNodeTableNotify2); additions and removals reach every listener.
#define RMF_VERSION 1

#include <gtest/gtest.h>

#include "node_table_fixture.h"

namespace {

using namespace nt;

// Inherits no handler for changes, so its list of changes has to stay empty while Full, registered
// on the same table, gets the report.
struct Plain : Recorder<RMNodeTableNotify> {};
struct Full : Recorder<RMNodeTableNotify2> {
  void nodesChanged(RMNodeTableChange* c, uint32_t n) override { record(c, n); }
};

TEST_F(NodeBed, OnlySecondVersionListenersHearOfChanges) {
  RMNodeTable* t = open("a 1 0x1111 1 alpha\nb 2 0x2222 0 beta\n");
  Plain plain;
  Full full;
  t->regNodeTableChanges(&plain);
  t->regNodeTableChanges(&full);
  // This one edit leads to two reports, the quorum flag of b going from 0 to 1 and the addition of
  // c, hence the 2. The next edit takes out a, which leaves b as the one quorum node.
  ASSERT_TRUE(edit(full, "a 1 0x1111 1 alpha\nb 2 0x2222 1 beta\nc 3 0x3333 0 gamma\n", 2));
  ASSERT_TRUE(edit(full, "b 2 0x2222 1 beta\nc 3 0x3333 0 gamma\n"));
  EXPECT_EQ(plain.added, (std::vector<uint64_t>{0x3333}));
  EXPECT_EQ(plain.removed, (std::vector<uint64_t>{0x1111}));
  EXPECT_TRUE(plain.changes.empty());
  EXPECT_EQ(full.added, plain.added);
  EXPECT_EQ(full.removed, plain.removed);
  ASSERT_EQ(full.changes.size(), 1u);
  EXPECT_EQ(full.changes[0].what, 0x8u);
  EXPECT_EQ(t->getNumQuorumNodes(), 1u);
  t->unregNodeTableChanges(&plain);
  t->unregNodeTableChanges(&full);
}

}  // namespace
