/*
 * Checks that a dictionary grows past its initial capacity without losing entries, and that
 * freeing it runs the release function an entry carries.
 */
#include "qel_dictionary.h"

#include <gtest/gtest.h>

#include "qel_memory.h"

namespace {

int s_freed = 0;
void countFree(void* p) {
  ++s_freed;
  qel_free(p);
}

TEST(Dictionary, GrowsAndKeepsEntries) {
  Dictionary* d = qel_create_dicti(1);
  EXPECT_EQ(d->len, 1u);
  EXPECT_EQ(d->size_inc, 1u);
  EXPECT_EQ(qel_last_element(d), -1);
  int x = 0;
  d = qel_add_refentry(d, &x);
  // Slot 0 already holds &x, so -i lands in slot i + 1: slot 100 gets -99.
  for (int i = 0; i < 100; ++i) d = qel_add_numentry(d, -i);
  EXPECT_EQ(d->used, 101u);
  EXPECT_EQ(qel_last_element(d), 100);
  EXPECT_EQ(qel_get_entry(d, 0).string, &x);
  EXPECT_EQ(qel_get_entry(d, 100).num, -99);
  DictEntry none = qel_get_entry(d, 101);
  EXPECT_EQ(none.num, 0);
  EXPECT_EQ(none._free_entry, nullptr);
  qel_free_dict(d);
}

TEST(Dictionary, FreeCallsOwnedPayloadFunctions) {
  Dictionary* d = qel_create_dicti(0);
  DictEntry e{};
  e.string = qel_malloc(8);
  e._free_entry = countFree;
  d = qel::dictAppend(d, e);
  d = qel_add_refentry(d, nullptr);
  // The counter is shared file state, so it is zeroed right before the free being measured.
  s_freed = 0;
  qel_free_dict(d);
  EXPECT_EQ(s_freed, 1);
  qel_free_dict(nullptr);
}

}  // namespace
