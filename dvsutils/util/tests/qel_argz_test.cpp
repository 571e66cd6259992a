/*
 * Checks building, walking, counting and extracting vectors of zero-separated entries whose extent
 * is given by a length. The helpers turn a vector into a list of strings by two routes, stepping
 * and extraction, so both can be held against one expected list. The tests free each vector that a
 * call builds.
 */
#include "util/qel_argz.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A null entry starts the walk; after that each entry found is passed back to get the one
// following it.
std::vector<std::string> walk(const char* argz, size_t len) {
  std::vector<std::string> out;
  for (char* e = qel_argz_next(argz, len, nullptr); e != nullptr; e = qel_argz_next(argz, len, e)) {
    out.emplace_back(e);
  }
  return out;
}

std::vector<std::string> extract(const char* argz, size_t len) {
  // Sized by the count: extraction must not write past it.
  size_t n = qel_argz_count(argz, len);
  std::vector<char*> argv(n);
  qel_argz_extract(argz, len, argv.data());
  return std::vector<std::string>(argv.begin(), argv.end());
}

using Entries = std::vector<std::string>;

TEST(ArgzTest, SeparatedText) {
  // A separator at the end only closes the entry before it, so "a:" has one entry, while one at
  // the start or a doubled one yields an empty entry.
  struct Case {
    const char* text;
    Entries entries;
  } cases[] = {
      {"a:b", {"a", "b"}},
      {"abc", {"abc"}},
      {"a::b", {"a", "", "b"}},
      {"a:", {"a"}},
      {":a", {"", "a"}},
  };
  for (const Case& c : cases) {
    char* argz = nullptr;
    size_t len = 99;
    EXPECT_EQ(qel_argz_create_sep(c.text, ':', &argz, &len), 0);
    // Each separator turns into one zero byte and the final zero byte is not counted, so "a:b" has
    // length 3.
    EXPECT_EQ(len, strlen(c.text));
    EXPECT_EQ(walk(argz, len), c.entries) << c.text;
    EXPECT_EQ(qel_argz_count(argz, len), c.entries.size()) << c.text;
    EXPECT_EQ(extract(argz, len), c.entries) << c.text;
    free(argz);
  }
}

TEST(ArgzTest, EmptyAndNull) {
  char* argz = nullptr;
  size_t len = 1;
  qel_argz_create_sep("", ':', &argz, &len);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(qel_argz_next(argz, len, nullptr), nullptr);
  EXPECT_EQ(qel_argz_count(argz, len), 0u);
  free(argz);
  // argz still holds the freed address here, so the null expected below proves that the call
  // overwrites it.
  qel_argz_create_sep(nullptr, ':', &argz, &len);
  EXPECT_EQ(argz, nullptr);
  EXPECT_EQ(len, 0u);
}

TEST(ArgzTest, NextStopsAtTheLength) {
  char v[] = "ab\0cd\0ef";  // only the first 6 bytes belong to the vector
  EXPECT_EQ(walk(v, 6), (Entries{"ab", "cd"}));
  EXPECT_EQ(qel_argz_next(v, 6, v + 6), nullptr);  // beyond the length
  EXPECT_EQ(qel_argz_next(v, 6, v + 1), v + 3);    // from inside an entry
  EXPECT_EQ(qel_argz_count(v, 6), 2u);
}

TEST(ArgzTest, GatherStrings) {
  // A closing quote ends an entry and an opening quote just disappears: "x'ab'" gives one entry
  // "xab".
  struct Case {
    const char* text;
    std::string vector;  // with its zero bytes
  } cases[] = {
      {"abc", std::string("abc\0", 4)},  // the last character stays
      {"'ab''cd'", std::string("ab\0cd\0", 6)},
      {"'ab' x", std::string("ab\0 x\0", 6)},
      {"x'ab'", std::string("xab\0", 4)},
      {"''", std::string("\0", 1)},
      {"'ab", std::string("ab\0", 3)},
      {"", std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    char* argz = nullptr;
    size_t len = 0;
    size_t r = qel_argz_gather_strings(c.text, &argz, &len);
    EXPECT_EQ(r, len) << c.text;
    // Built with an explicit length so that zero bytes inside the vector are compared too.
    EXPECT_EQ(std::string(argz, len), c.vector) << c.text;
    free(argz);
  }
  // Neither start value is a valid result, so a call that left them alone would be noticed.
  char* argz = reinterpret_cast<char*>(1);
  size_t len = 1;
  EXPECT_EQ(qel_argz_gather_strings(nullptr, &argz, &len), 0u);
  EXPECT_EQ(argz, nullptr);
}

TEST(ArgzTest, GatheredVectorWalksAndExtracts) {
  char* argz = nullptr;
  size_t len = 0;
  qel_argz_gather_strings("'one' 'two'", &argz, &len);
  // The blank between the quoted parts is kept and leads the second entry.
  Entries want{"one", " two"};
  EXPECT_EQ(walk(argz, len), want);
  EXPECT_EQ(extract(argz, len), want);
  free(argz);
}

}  // namespace
