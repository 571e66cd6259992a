// The structure's global queries called directly: the callback that lists a
// correlation's unresolved required triggers, and rows that come whatever
// the structure holds.
#include <gtest/gtest.h>

#include "structure/QelStructure.h"
#include "support/model_env.h"
#include "support/query_table.h"

namespace {

using namespace modeltest;

class StructureQueriesTest : public ModelTest {};

// Each call adds a block with the trigger id and status 1, and asks to go on.
TEST_F(StructureQueriesTest, BrokenDependencyCallbackAddsOneBlockPerTrigger) {
  QelImmStr t1 = str("T1"), t2 = str("T2");
  QueryTable t({0xE011}, {0xE071, 0xE080});
  t.table->addRow();
  EXPECT_EQ(1, QelStructure::doQueryBrokenDependencies(t1.getHandle(), t.table));
  EXPECT_EQ(1, QelStructure::doQueryBrokenDependencies(t2.getHandle(), t.table));
  outmsg_test::ReadVector v = t.read();
  ASSERT_EQ(1u, v.tables.size());
  ASSERT_EQ(1u, v.tables[0].blocks.size());
  const auto& blocks = v.tables[0].blocks[0];
  ASSERT_EQ(2u, blocks.size());
  EXPECT_EQ("T1", v.texts[blocks[0][0]]);
  EXPECT_EQ(1u, blocks[0][1]);
  EXPECT_EQ("T2", v.texts[blocks[1][0]]);
  EXPECT_EQ(1u, blocks[1][1]);
}

// Stats and the cluster name give one row each time, with the structure's
// values; an empty structure lists no roles, time references or events.
TEST_F(StructureQueriesTest, SingleRowProducersAlwaysAddTheirRow) {
  structure().setClusterName("cluster1");
  make("R1");
  make("R2");
  QueryTable t({0x17011, 0x14020, 0x6011}, {});
  structure().queryClusterName(t.table);
  structure().queryStats(t.table);
  structure().queryRoles(t.table);
  structure().queryTimeRefs(t.table);
  structure().queryEvents(t.table);
  structure().queryClusterName(t.table);
  outmsg_test::ReadVector v = t.read();
  ASSERT_EQ(1u, v.tables.size());
  const auto& rows = v.tables[0].rows;
  ASSERT_EQ(3u, rows.size());
  for (size_t i : {size_t(0), size_t(2)}) {
    ASSERT_EQ(3u, rows[i].size());
    ASSERT_LT(rows[i][0], v.texts.size());
    EXPECT_EQ("cluster1", v.texts[rows[i][0]]) << "row " << i;
    EXPECT_EQ(0u, rows[i][1]) << "row " << i;
    EXPECT_EQ(0u, rows[i][2]) << "row " << i;
  }
  ASSERT_EQ(3u, rows[1].size());
  EXPECT_EQ(0u, rows[1][0]) << "the stats row names no cluster";
  EXPECT_EQ(2u, rows[1][1]) << "resources";
  EXPECT_EQ(0u, rows[1][2]);
}

}  // namespace
