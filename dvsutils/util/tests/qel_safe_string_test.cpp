/*
 * Checks the string helpers that accept null: comparisons, length and the copy without trailing
 * blanks. Null sorts before any string and equals another null.
 */
#include "util/qel_safe_string.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace {

// Reduces a result to -1, 0 or 1, since the comparisons are checked for their sign and not for a
// particular value.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(SafeStringTest, NullsOrderFirst) {
  using Cmp = int (*)(const char*, const char*);
  // The lambda fixes the count at 3 so that the four comparisons fit one signature.
  Cmp cmps[] = {qel_strcmp, qel_strcasecmp, qel_str2casecmp,
                [](const char* a, const char* b) { return qel_strncasecmp(a, b, 3); }};
  for (Cmp cmp : cmps) {
    EXPECT_EQ(cmp(nullptr, nullptr), 0);
    EXPECT_EQ(cmp(nullptr, "a"), -1);
    EXPECT_EQ(cmp("a", nullptr), 1);
  }
}

TEST(SafeStringTest, Comparisons) {
  EXPECT_EQ(sign(qel_strcmp("abc", "abd")), -1);
  EXPECT_EQ(sign(qel_strcmp("abc", "ABC")), 1);
  EXPECT_EQ(qel_strcasecmp("abc", "ABC"), 0);
  EXPECT_EQ(qel_strncasecmp("abcX", "ABCy", 3), 0);
  EXPECT_NE(qel_strncasecmp("abcX", "ABCy", 4), 0);
  // The second argument acts as a prefix: only its length is compared, so swapping the two fails
  // and an empty one matches anything.
  EXPECT_EQ(qel_str2casecmp("Hello world", "hello"), 0);
  EXPECT_NE(qel_str2casecmp("hello", "Hello world"), 0);
  EXPECT_EQ(qel_str2casecmp("anything", ""), 0);
  EXPECT_EQ(qel_strlen(nullptr), 0u);
  EXPECT_EQ(qel_strlen("abc"), 3u);
}

TEST(SafeStringTest, EraseBlanks) {
  struct Case {
    const char* in;
    // Only the end is trimmed, and control characters such as \x01 and \x7f count as blanks there.
    // The result is a heap block that the caller frees.
    const char* out;
  } cases[] = {{"ab \t\r\n", "ab"}, {"  a b  ", "  a b"}, {" \x01\x7f ", ""}, {"", ""}, {"x", "x"}};
  for (const Case& c : cases) {
    char* r = _erase_blanks(c.in);
    EXPECT_STREQ(r, c.out);
    free(r);
  }
  EXPECT_EQ(_erase_blanks(nullptr), nullptr);
}

}  // namespace
