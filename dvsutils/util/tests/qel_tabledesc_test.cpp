/*
 * Checks the life of a table descriptor: it starts empty, gets a map for fixed and one for
 * variable columns, and is released as a whole or map by map. The descriptor owns the map arrays
 * but not the strings that the qualifiers point to.
 */
#include "util/qel_tabledesc.h"

#include <gtest/gtest.h>

namespace {

TEST(TableDesc, MapsAndRelease) {
  qel_table_desc* d = qel_createQelTableDesc();
  EXPECT_EQ(d->tableid, 0u);
  EXPECT_EQ(d->nr_rows, 0u);
  EXPECT_EQ(d->fixcolentrymap.column_id, nullptr);
  EXPECT_EQ(d->varcolentrymap.len, 0u);

  qel_addFixColEntryMap(d, 3);
  EXPECT_EQ(d->fixcolentrymap.len, 3u);
  ASSERT_NE(d->fixcolentrymap.column_id, nullptr);
  ASSERT_NE(d->fixcolentrymap.qualifier, nullptr);
  // The last element is checked to show that new arrays are cleared to their end.
  EXPECT_EQ(d->fixcolentrymap.column_id[2], 0);
  EXPECT_EQ(d->fixcolentrymap.qualifier[2], nullptr);
  // Static storage makes a mistaken free of a qualifier an error that the run would expose.
  static char qualifier[] = "q";  // qualifiers stay their owner's
  d->fixcolentrymap.qualifier[0] = qualifier;

  qel_addVarColEntryMap(d, 2);
  EXPECT_EQ(d->varcolentrymap.len, 2u);
  ASSERT_NE(d->varcolentrymap.column_id, nullptr);
  // Only the fixed column map gets a qualifier array.
  EXPECT_EQ(d->varcolentrymap.qualifier, nullptr);
  d->varcolentrymap.column_id[1] = 42;

  qel_deleteQelTableDesc(d);  // ASan reports anything left
  EXPECT_STREQ(qualifier, "q");
  qel_deleteQelTableDesc(nullptr);
}

// Releasing a map empties it, so releasing the descriptor afterwards is safe.
TEST(TableDesc, MapReleaseThenDescriptorRelease) {
  qel_table_desc* d = qel_createQelTableDesc();
  // A map of length 0 must go through the same release without trouble.
  qel_addFixColEntryMap(d, 0);
  qel_addVarColEntryMap(d, 4);
  qel_deleteFixColEntryMap(d);
  qel_deleteVarColEntryMap(d);
  EXPECT_EQ(d->fixcolentrymap.len, 0u);
  EXPECT_EQ(d->varcolentrymap.column_id, nullptr);
  qel_deleteQelTableDesc(d);
}

}  // namespace
