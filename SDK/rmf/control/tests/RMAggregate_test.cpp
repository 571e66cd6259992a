// The aggregate list of an undefinition.
#include <gtest/gtest.h>

#include "control/RMAggregate.h"

namespace {

using namespace kelvo_rmf3v;

// Nine handles for a share one entry, and the first handle for b opens a new one at the head. The
// entries hold pointers to the removed handles, not copies, so the array must outlive the list.
TEST(RMAggregateList, EntriesGrowByDoublingAndTheNewestComesFirst) {
  qz_resource_handle_t a{}, b{};
  a.qz_id.qz_id[3] = 1;
  b.qz_id.qz_id[3] = 2;
  qz_resource_handle_t removed[10] = {};
  AggListEntry* list = nullptr;
  for (int i = 0; i < 9; ++i) addRHToAggregateList(&list, &a, &removed[i]);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->numHandles, 9);
  EXPECT_EQ(list->maxHandles, 16);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(list->pHandles[i], &removed[i]);
  addRHToAggregateList(&list, &b, &removed[9]);
  EXPECT_EQ(memcmp(&list->aggregateRH, &b, sizeof b), 0);
  EXPECT_EQ(list->numHandles, 1);
  EXPECT_EQ(list->maxHandles, RMAGG_FIRST_ROOM);
  ASSERT_NE(list->pNext, nullptr);
  EXPECT_EQ(list->pNext->numHandles, 9);
  EXPECT_EQ(list->pNext->pNext, nullptr);
  // Frees both entries and sets the caller's head pointer to null.
  freeAggregateList(&list);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
