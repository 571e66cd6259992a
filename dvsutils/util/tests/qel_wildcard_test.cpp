#include "util/qel_wildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qel::regex_t;

// The compiled entries, a star shown as "*" and a piece in brackets.
std::vector<std::string> entries(const regex_t& re) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < re.patterns->used; ++i) {
    const char* p = static_cast<const char*>(re.patterns->entries[i].string);
    out.push_back(p == nullptr ? "*" : "[" + std::string(p) + "]");
  }
  return out;
}

int match(const char* pattern, const char* text) {
  regex_t re;
  EXPECT_EQ(qel_regcomp(&re, pattern, 0), 0);
  int r = qel_regexec(&re, text, 0, nullptr, 0);
  qel_regfree(&re);
  return r;
}

TEST(Wildcard, CompilesPiecesAndStars) {
  struct Case {
    const char* pattern;
    std::vector<std::string> want;
  } cases[] = {
      {"ab*cd*", {"[ab]", "*", "[cd]", "*"}},
      {"*a", {"[]", "*", "[a]"}},
      {"a**b", {"[a]", "*", "[]", "*", "[b]"}},
      {"abc", {"[abc]"}},
      {"*", {"[]", "*"}},
      {"", {"[]"}},
      {nullptr, {}},
  };
  for (const Case& c : cases) {
    regex_t re;
    EXPECT_EQ(qel_regcomp(&re, c.pattern, 0), 0);
    EXPECT_EQ(entries(re), c.want) << (c.pattern ? c.pattern : "(null)");
    qel_regfree(&re);
    EXPECT_EQ(re.patterns, nullptr);
  }
}

TEST(Wildcard, Matches) {
  struct Case {
    const char* pattern;
    const char* text;
    int want;
  } cases[] = {
      {"*.log", "a.log", 0},
      {"*.log", "a.log.b.log", 0},
      {"*.log", "a.log.bak", 1},
      {"abc", "abc", 0},
      {"abc", "abcd", 1},
      {"abc", "ab", 1},
      {"*", "", 0},
      {"*", "anything at all", 0},
      {"a*c", "abc", 0},
      {"a*c", "ac", 0},
      {"a*c", "ab", 1},
      {"", "", 0},
      {"", "x", 1},
      {nullptr, "", 0},
      {nullptr, "x", 1},
      {"*aba", "ababa", 0},  // the end check overlaps the first occurrence
      {"a*aba", "aaba", 0},
      {"a*aba", "aab", 1},
      {"a*", "abc", 0},
      {"a*", "bc", 1},
      {"ab*cd*", "abxxcdyy", 0},
      {"ab*cd*", "abxxcyy", 1},
      {"a**b", "ab", 0},
      {"a**b", "axxb", 0},
      {"a*b*c", "aXbYc", 0},
      {"a*b*c", "aXbYcZ", 1},
      {"x*", "", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match(c.pattern, c.text), c.want) << (c.pattern ? c.pattern : "(null)") << " / " << c.text;
}

TEST(Wildcard, LongPatternGrowsAndMatches) {
  const char* pattern = "a*b*c*d*e*f*g*h*i*j*k*l*m";  // twelve stars
  regex_t re;
  qel_regcomp(&re, pattern, 0);
  EXPECT_EQ(re.patterns->used, 25u);
  EXPECT_EQ(qel_regexec(&re, "a1b2c3d4e5f6g7h8i9j0k-l+m", 0, nullptr, 0), 0);
  EXPECT_EQ(qel_regexec(&re, "abcdefghijklm", 0, nullptr, 0), 0);
  EXPECT_EQ(qel_regexec(&re, "abcdefghijkm", 0, nullptr, 0), 1);
  qel_regfree(&re);
}

TEST(Wildcard, ErrorTextAndPrint) {
  char buf[8] = "keep";
  EXPECT_EQ(qel_regerror(1, nullptr, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "keep");

  regex_t re;
  qel_regcomp(&re, "*x*", 0);
  testing::internal::CaptureStdout();
  qel_regprint(&re);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Entry 0: ''\n"
            "Entry 1: '*'\n"
            "Entry 2: 'x'\n"
            "Entry 3: '*'\n");
  qel_regfree(&re);
}

}  // namespace
