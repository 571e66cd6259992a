/*
 * Tests the chained hash table and the small string and allocation helpers declared beside it.
 * Entries hold the caller's pointers, and the tests compare those pointers, not copies of the
 * data. The global memchunks counts live blocks, so taking it before a test and comparing it after
 * the last free shows whether every allocation was given back.
 */
#include "hb_hash.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

TEST(HbHash, PrimeAndTableSizes) {
  struct { int in, out; } primes[] = {{0, 0}, {4, 4}, {5, 5}, {8, 9}, {9, 9}, {10, 11}, {24, 25},
                                      {120, 121}, {200, 211}, {514, 521}};
  for (auto c : primes) EXPECT_EQ(prime(c.in), c.out) << c.in;
  // Requests below 257 are raised to 257 buckets; a larger one such as 300 is used as given.
  struct { int in, buckets; } sizes[] = {{0, 257}, {10, 257}, {256, 257}, {257, 257}, {300, 300}};
  for (auto c : sizes) {
    H_table_str* t = Hash_init("t", c.in);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, c.buckets) << c.in;
    EXPECT_STREQ(t->name, "t");
    Hash_free(t);
  }
}

TEST(HbHash, ChainsInsertReplaceDeleteAndCountBlocks) {
  int before = memchunks;
  H_table_str* t = Hash_init("chains", 10);
  int a = 1, b = 2, c = 3;
  // With 257 buckets the keys 5, 262 and 519 all fall into bucket 5, which forces a chain.
  EXPECT_EQ(Hash_insert(5, t, &a), nullptr);
  EXPECT_EQ(Hash_insert(262, t, &b), nullptr);
  Hobj* o = nullptr;
  // The result is the bucket plus one, negative when the key is absent: bucket 5 gives 6 or -6.
  // The added one keeps the sign meaningful for bucket 0.
  EXPECT_EQ(FindHashLoc(262, t, &o), 6);
  EXPECT_EQ(FindHashLoc(519, t, &o), -6);
  EXPECT_EQ(o->pointer, &b);  // the chain's last entry
  EXPECT_EQ(Hash_insert(5, t, &c), &a);
  EXPECT_EQ(Hash_entries(t), 2);
  EXPECT_EQ(Hash_delete(5, t), &c);
  EXPECT_EQ(Hash_search(262, t), &b);
  // Key 5 headed the chain, so after its removal 262 must have become a head without a
  // predecessor.
  EXPECT_EQ(t->table[5]->prev, nullptr);
  EXPECT_EQ(Hash_delete(5, t), nullptr);
  // Two-word keys share the first word's bucket but stay distinct.
  EXPECT_EQ(Hash_insert2(7, 1, t, &a), nullptr);
  EXPECT_EQ(Hash_insert2(7, 2, t, &b), nullptr);
  EXPECT_EQ(Hash_search2(7, 1, t), &a);
  EXPECT_EQ(Hash_search2(7, 2, t), &b);
  // IPv6 keys: the wrapping sum of the words picks the bucket.
  H_IPv6_key_t k6{{0xFFFFFFFFu, 2, 0, 0}};
  EXPECT_EQ(Hash_insert_IPv6(&k6, t, &c), nullptr);
  // 0xFFFFFFFF + 2 wraps to 1, so the bucket is 1 and the result 2.
  EXPECT_EQ(FindHashLoc_IPv6(&k6, t, &o), 2);
  EXPECT_EQ(Hash_search_IPv6(&k6, t), &c);
  EXPECT_EQ(Hash_entries(t), 4);
  int seen = 0;
  H_cursor_str cur{};
  for (void* p = Hash_first(t, &cur); p != nullptr; p = Hash_next(t, &cur)) ++seen;
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(Hash_delete_IPv6(&k6, t), &c);
  Hash_clean(t);
  EXPECT_EQ(Hash_entries(t), 0);
  EXPECT_EQ(Hash_first(t, &cur), nullptr);
  EXPECT_EQ(Hash_next(t, &cur), nullptr);
  Hash_free(t);
  EXPECT_EQ(memchunks, before);
}

TEST(HbHash, DumpFormat) {
  H_table_str* t = Hash_init("names", 0);
  char item[] = "x";
  Hash_insert(0x1A, t, item);
  testing::internal::CaptureStderr();
  Hash_dump_table(t, Hash_dump_string);
  syntax_error("f");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nDumping Hash Table \"names\"\nBucket 26: key > 0x0000001A\nobject > \"x\"\n"
            "\n******************** f: syntax error *******\n\n");
  Hash_free(t);
}

TEST(HbStrings, WordsAndPairs) {
  // A trailing delimiter counts as part of the last word: "a/b/" loses "b/" and keeps "a/".
  struct { const char* in; char delim; bool last; const char* out; } cases[] = {
      {"a/b/c", '/', true, "a/b/"}, {"a/b/", '/', true, "a/"}, {"abc", '/', true, ""},
      {"/", '/', true, ""},         {"a b c", ' ', false, "b c"}, {"abc", ' ', false, ""},
  };
  for (auto c : cases) {
    char buf[16];
    strcpy(buf, c.in);
    EXPECT_STREQ(c.last ? remove_last_word(buf, c.delim) : remove_first_word(buf, c.delim), c.out)
        << c.in;
  }
  int before = memchunks;
  char* two = make_2_strings("ab", "c");
  // Both strings lie in one block, each with its terminator: 2 + 1 + 1 + 1 = 5 bytes.
  EXPECT_EQ(std::string(two, 5), std::string("ab\0c\0", 5));
  char *x, *y;
  get_2_strings(two, &x, &y);
  EXPECT_STREQ(x, "ab");
  EXPECT_STREQ(y, "c");
  my_free(x);
  my_free(y);
  my_free(two);
  EXPECT_EQ(memchunks, before);
  // Starts non-null, so the null afterwards must have been stored by the zero-size request.
  void* p = &before;
  cpp_malloc(&p, 0, "t");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(IndexHash("ab"), 'a' ^ ('b' << 8));
}

}  // namespace
