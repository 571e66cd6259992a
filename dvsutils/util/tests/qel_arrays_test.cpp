/*
 * Exercises the typed arrays, each a single block holding a count and then its elements. The usual
 * path is to create room, fill elements, set len and delete; len, not the room, decides which
 * texts deletion releases. Growing hands back the pointer to use from then on. Several checks have
 * no assertion of their own and rely on a memory checker to report a leak, a double free or a
 * write outside the block.
 */
#include "util/qel_arrays.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cstddef>

#include "util/qel_memory.h"

namespace {

// Deleting an array frees its texts, so they must be heap copies; a literal could not be freed.
char* text(const char* s) { return qel::strdupOrDie(s); }

// In-memory layouts take native sizes: the elements follow the count at the
// alignment of the element type.
TEST(TypedArrays, Layouts) {
  EXPECT_EQ(sizeof(qel_time_slot), 4u);
  // With slots of 4 bytes this is 4 + 5 * 4 = 24 bytes.
  EXPECT_EQ(sizeof(qel_schedule), 4u + 5 * sizeof(qel_time_slot));
  EXPECT_EQ(sizeof(qel_SVP), 13 * sizeof(int32_t));
  EXPECT_EQ(sizeof(_daily_schedule), sizeof(qel_SVP));
  EXPECT_EQ(offsetof(qel_int_array, content), sizeof(uint32_t));
  // Where pointers take 8 bytes, the elements start at 8 rather than 4, leaving a gap after the
  // count.
  EXPECT_EQ(offsetof(qel_string_array, content), alignof(char*));
  EXPECT_EQ(offsetof(qel_comparitor, left), alignof(char*));
  // The size has to start from the offset of content, so that the gap after the count is included.
  EXPECT_EQ(qel::arrayBytes<qel_var_array>(3), offsetof(qel_var_array, content) + 3 * sizeof(qel_var));
}

TEST(TypedArrays, CreateGivesZeroFilledRoomAndLenZero) {
  qel_string_array* s = qel_createQelStringArray(3);
  EXPECT_EQ(s->len, 0u);
  // All three elements can be read although len is 0, because the room is there before it is
  // counted.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s->content[i], nullptr);
  qel_deleteQelStringArray(s);

  qel_interval* iv = qel_createQelInterval(2);
  EXPECT_EQ(iv->len, 0u);
  EXPECT_EQ(iv->content[1].daily.schedule[1].timeSlot[4].start, 0);
  // Index 12 is the last of the 13 words of the second element, so a block sized too small would
  // be overrun here.
  iv->content[1].arr[12] = 7;  // the last word of the room is writable
  qel_deleteQelInterval(iv);

  qel_int_array* ia = qel_createQelIntArray(0);
  EXPECT_EQ(ia->len, 0u);
  qel_deleteQelIntArray(ia);

  qel_comparitor_array* c = qel_createQelComparitorArray(3);
  // Unlike the other arrays here, this one starts with len equal to its room, so the tests below
  // fill it without setting len.
  EXPECT_EQ(c->len, 3u);
  EXPECT_EQ(c->content[2].left, nullptr);
  EXPECT_EQ(c->content[2].relation, 0);
  qel_deleteQelComparitorArray(c);
}

// Deleting releases the texts of the first len elements (ASan reports any
// leak) and skips null texts.
TEST(TypedArrays, DeleteReleasesTextsOfLenElements) {
  qel_var_array* v = qel_createQelVarArray(3);
  // The third element has room but is not counted.
  v->len = 2;
  v->content[0] = {text("k0"), 1, text("q0")};
  v->content[1] = {text("k1"), 2, nullptr};
  qel_deleteQelVarArray(v);

  qel_string_array* s = qel_createQelStringArray(2);
  s->len = 2;
  // The second element is counted but keeps the null text from creation, which deletion has to
  // skip.
  s->content[0] = text("a");
  qel_deleteQelStringArray(s);

  qel_int_var_array* iv = qel_createQelIntVarArray(1);
  iv->len = 1;
  iv->content[0] = {text("k"), 5};
  qel_deleteQelIntVarArray(iv);

  qel_string_var_array* sv = qel_createQelStringVarArray(1);
  sv->len = 1;
  sv->content[0] = {text("k"), text("q")};
  qel_deleteQelStringVarArray(sv);

  qel_comparitor_array* c = qel_createQelComparitorArray(2);
  c->content[0] = {3, text("l"), text("r"), 0};
  c->content[1] = {QEL_CMP_CLOSE, nullptr, nullptr, 0};
  qel_deleteQelComparitorArray(c);

  qel_relspec_array* r = qel_createQelRelSpecArray(1);
  r->len = 1;
  r->content[0] = {text("rel"), 1};
  qel_deleteQelRelSpecArray(r);

  qel_copyspec_array* cp = qel_createQelCopySpecArray(1);
  cp->len = 1;
  cp->content[0] = {text("from"), text("to")};
  qel_deleteQelCopySpecArray(cp);

  qel_varmap_array* m = qel_createQelVarMapArray(1);
  m->len = 1;
  m->content[0] = {4, text("map")};
  qel_deleteQelVarMapArray(m);

  qel_eventdesc_array* e = qel_createQelEventDescArray(1);
  e->len = 1;
  e->content[0] = {2, text("q")};
  qel_deleteQelEventDescArray(e);

  // A text beyond len is not the array's: it stays for its owner.
  char* outside = text("outside");
  qel_relspec_array* r2 = qel_createQelRelSpecArray(2);
  r2->len = 1;
  r2->content[1].rel = outside;
  qel_deleteQelRelSpecArray(r2);
  // Reading the text after the deletion shows that it was not released; the test then frees it
  // itself.
  EXPECT_STREQ(outside, "outside");
  qel_free(outside);

  // Deleting null must do nothing.
  qel_deleteQelIntArray(nullptr);
  qel_deleteQelInterval(nullptr);
  qel_deleteQelStringArray(nullptr);
  qel_deleteQelVarArray(nullptr);
  qel_deleteQelComparitorArray(nullptr);
  qel_deleteQelEventDescArray(nullptr);
}

TEST(TypedArrays, GrowKeepsEntriesAndLen) {
  qel_eventdesc_array* e = qel_createQelEventDescArray(1);
  e->len = 1;
  e->content[0] = {9, text("q")};
  // The block may move, so the old pointer must not be used after this call.
  e = qel_growQelEventDescArray(e, 100);
  EXPECT_EQ(e->len, 1u);
  EXPECT_EQ(e->content[0].type, 9);
  EXPECT_STREQ(e->content[0].qualifier, "q");
  e->content[99] = {1, nullptr};  // the new room is usable
  qel_deleteQelEventDescArray(e);

  qel_comparitor_array* c = qel_createQelComparitorArray(1);
  c = qel_growQelComparitorArray(c, 5);
  // Growing adds room without counting it, even for this array whose creation does count its room.
  EXPECT_EQ(c->len, 1u);
  qel_deleteQelComparitorArray(c);

  // Growth must also work from an array that was created with no room.
  qel_relspec_array* r = qel_growQelRelSpecArray(qel_createQelRelSpecArray(0), 2);
  qel_deleteQelRelSpecArray(r);
  qel_copyspec_array* cp = qel_growQelCopySpecArray(qel_createQelCopySpecArray(0), 2);
  qel_deleteQelCopySpecArray(cp);
  qel_varmap_array* m = qel_growQelVarMapArray(qel_createQelVarMapArray(0), 2);
  qel_deleteQelVarMapArray(m);
}

// A grow below len would leave counted elements outside the block; the block
// keeps room for len.
TEST(TypedArrays, GrowNeverCutsBelowLen) {
  qel_varmap_array* m = qel_createQelVarMapArray(4);
  m->len = 4;
  for (int i = 0; i < 4; ++i) m->content[i] = {i, text("m")};
  m = qel_growQelVarMapArray(m, 1);
  EXPECT_EQ(m->len, 4u);
  // Index 3 lies outside the requested room of 1, so this reads an element that a literal shrink
  // would have cut off.
  EXPECT_STREQ(m->content[3].map, "m");
  qel_deleteQelVarMapArray(m);
}

}  // namespace
