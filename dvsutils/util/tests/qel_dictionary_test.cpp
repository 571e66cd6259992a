/*
 * Exercises the dictionary, a growing list of entries whose payloads are numbers, borrowed
 * pointers or owned data with a release function. Adding may move the dictionary, so each test
 * stores the returned pointer back before going on. Ownership is checked through a counting
 * release function and by freeing each dictionary once at the end of its test.
 */
#include "util/qel_dictionary.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "util/qel_memory.h"

namespace {

// Shared by the tests, so each one resets it just before the call whose releases it counts.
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
  // The entry refers to a local variable, so freeing the dictionary must leave the payload alone.
  d = qel_add_refentry(d, &x);
  for (int i = 0; i < 100; ++i) d = qel_add_numentry(d, -i);
  EXPECT_EQ(d->used, 101u);
  EXPECT_EQ(qel_last_element(d), 100);
  EXPECT_EQ(qel_get_entry(d, 0).string, &x);
  // One reference and 100 numbers fill indexes 0 to 100, and the last number added is -99.
  EXPECT_EQ(qel_get_entry(d, 100).num, -99);
  // An index past the end gives a zeroed entry instead of failing.
  DictEntry none = qel_get_entry(d, 101);
  EXPECT_EQ(none.num, 0);
  EXPECT_EQ(none._free_entry, nullptr);
  qel_free_dict(d);
}

TEST(Dictionary, FreeCallsOwnedPayloadFunctions) {
  // Starting without room makes the first append grow from zero.
  Dictionary* d = qel_create_dicti(0);
  DictEntry e{};
  e.string = qel_malloc(8);
  e._free_entry = countFree;
  d = qel::dictAppend(d, e);
  d = qel_add_refentry(d, nullptr);
  s_freed = 0;
  qel_free_dict(d);
  EXPECT_EQ(s_freed, 1);
  qel_free_dict(nullptr);
}

TEST(Dictionary, TextEntriesAndOffsets) {
  Dictionary* d = qel_create_dict();
  EXPECT_EQ(d->len, 10u);
  EXPECT_EQ(d->size_inc, 10u);
  d->compute_offset = 1;
  d = qel_add_entry(d, nullptr);  // a copy of ""
  d = qel_add_entry(d, "ab");
  d = qel_add_entry(d, "c");
  EXPECT_STREQ(static_cast<const char*>(qel_get_entry(d, 0).string), "");
  EXPECT_EQ(qel_get_entry(d, 0).offset, 0u);
  EXPECT_EQ(qel_get_entry(d, 1).offset, 1u);
  // Offsets count each text with its zero byte: "" takes 1 and "ab" takes 3, so "c" starts at 1 +
  // 3 = 4.
  EXPECT_EQ(qel_get_entry(d, 2).offset, 4u);
  EXPECT_EQ(qel_find_entry(d, "c"), 2);
  EXPECT_EQ(qel_find_entry(d, "x"), -1);
  DictEntry past = qel_get_entry(d, d->used);
  EXPECT_EQ(past.num, 0);
  EXPECT_EQ(past.offset, 0u);
  qel_free_dict(d);  // frees the three copies (asan checks)
}

TEST(Dictionary, GrowthAtLeastDoubles) {
  Dictionary* d = qel_create_dicti(1);
  uint32_t grows = 0, room = d->len;
  for (int i = 0; i < 100000; ++i) {
    d = qel_add_numentry(d, i);
    if (d->len != room) ++grows, room = d->len;
  }
  // Doubling from 1 reaches 131072 after 17 steps, so 20 leaves some slack, while growth by a
  // fixed step of 1 would need thousands.
  EXPECT_LE(grows, 20u);
  EXPECT_EQ(qel_get_entry(d, 99999).num, 99999);
  d = qel_shrink_dict(d, 3);
  // Shrinking keeps the 100000 used entries plus the 3 spare ones asked for.
  EXPECT_EQ(d->len, 100003u);
  qel_free_dict(d);
}

TEST(Dictionary, LvalueSlotsAreReused) {
  Dictionary* d = qel_create_dicti(2);
  DictEntry a{}, b{};
  d = qel_add_lval_entry(d, 2, countFree, qel_malloc(4), &a);
  d = qel_add_lval_entry(d, 3, nullptr, nullptr, &b);
  // The slot index comes back in num of the caller's entry.
  EXPECT_EQ(a.num, 0);
  EXPECT_EQ(b.num, 1);
  EXPECT_EQ(b.type, 3u);
  EXPECT_EQ(qel_find_invalid_entry(d), -1);
  s_freed = 0;
  // Invalidating releases the payload and sets the type to 0, which marks the slot as free for the
  // next add.
  qel_invalidate_entry(d, &a);
  EXPECT_EQ(s_freed, 1);
  EXPECT_EQ(a.type, 0u);
  EXPECT_EQ(qel_find_invalid_entry(d), 0);
  DictEntry c{};
  d = qel_add_lval_entry(d, 4, nullptr, &c, &c);
  EXPECT_EQ(c.num, 0);
  EXPECT_EQ(d->len, 2u);  // no growth
  qel_set_entry(d, 9, nullptr, nullptr, 7);  // past used: nothing
  qel_free_dict(d);
}

int cmpText(const void* a, const void* b) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}
// Serves only as a function different from cmpText, to make two dictionaries incompatible.
int otherCmp(const void*, const void*) { return 0; }
void* dupText(void* data, void (*)(void*)) { return qel::strdupOrDie(static_cast<const char*>(data)); }

Dictionary* texts(std::initializer_list<const char*> list) {
  Dictionary* d = qel_create_dicti(static_cast<uint32_t>(list.size()));
  d->uniqueness = cmpText;
  for (const char* t : list) d = qel_add_entry(d, t);
  return d;
}

TEST(Dictionary, CopyMergeCompare) {
  Dictionary* a = texts({"x", "y", "z"});
  Dictionary* b = texts({"x", "y"});
  EXPECT_EQ(qel_compare_dict(a, b), 1);
  EXPECT_EQ(qel_compare_dict(b, a), -1);

  // Without a copy function the payloads move: each text is freed once.
  Dictionary* c = qel_copy_dict(a, nullptr);
  EXPECT_EQ(c->used, 3u);
  EXPECT_EQ(qel_get_entry(a, 0)._free_entry, nullptr);
  c->uniqueness = cmpText;
  // The texts of a can still be read here because c, which now owns them, has not been freed.
  EXPECT_EQ(qel_compare_dict(a, c), 0);

  // Merge replaces equal entries and appends the rest.
  Dictionary* big = qel_create_dicti(10);
  big->uniqueness = cmpText;
  big = qel_add_entry(big, "y");
  // "y" is replaced and "x" appended, giving 2 entries; dupText copies the texts, so b keeps its
  // own.
  Dictionary* m = qel_merge_dict(big, b, dupText);
  EXPECT_EQ(m, big);  // room enough: not moved
  EXPECT_EQ(m->used, 2u);
  EXPECT_EQ(m->len, 10u);

  Dictionary* other = texts({"q"});
  other->uniqueness = otherCmp;
  // Differing uniqueness functions make the merge return null and change neither side, so storing
  // this result in m would lose the dictionary.
  EXPECT_EQ(qel_merge_dict(m, other, nullptr), nullptr);
  EXPECT_EQ(other->used, 1u);
  EXPECT_EQ(m->used, 2u);
  EXPECT_EQ(qel_compare_dict(m, other), 1);

  // big is left out because m is the same dictionary and would be freed twice.
  for (Dictionary* d : {a, b, c, m, other}) qel_free_dict(d);
}

TEST(Dictionary, DumpShowsEmptyEntries) {
  Dictionary* d = texts({"one"});
  d = qel_add_refentry(d, nullptr);
  // The callback is a lambda without captures, so it can reach this string only because it is
  // static.
  static std::string out;
  out.clear();
  qel_dump_dict(d, [](uint32_t pos, void* data, const char* text) {
    out += std::to_string(pos) + (data != nullptr ? ":" : "-") + text + ";";
  });
  // The second entry reads as position 1, "-" for null data, then the text "--empty--".
  EXPECT_EQ(out, "0:one;1---empty--;");
  qel_free_dict(d);
}

}  // namespace
