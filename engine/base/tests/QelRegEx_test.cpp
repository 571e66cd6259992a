#include "base/QelRegEx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace QelRegEx;

std::string times(const std::string& s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// "(^n0$|^n1$|...)" with n alternatives.
std::string anchoredList(int n) {
  std::string r = "(";
  for (int i = 0; i < n; ++i) r += (i != 0 ? "|^n" : "^n") + std::to_string(i) + "$";
  return r + ")";
}

const char* verdictName(Verdict v) {
  switch (v) {
    case vWithinBudget:
      return "within budget";
    case vTooLong:
      return "too long";
    case vTooDeep:
      return "too deep";
    case vTooRepetitive:
      return "too repetitive";
    case vTooLarge:
      return "too large";
    case vTooManyAssertions:
      return "too many assertions";
  }
  return "?";
}

struct Case {
  std::string pattern;
  Verdict verdict;
};

TEST(QelRegEx, BudgetTable) {
  const Case cases[] = {
      // Ordinary policy patterns.
      {"^ab+c$", vWithinBudget},
      {"^(Online|Offline)$", vWithinBudget},
      {"node[0-9]{1,3}", vWithinBudget},
      {"^[a-z]{1,8}\\.log$", vWithinBudget},
      {"\\bword\\b|^other$", vWithinBudget},
      {"(a*)*", vWithinBudget},
      {"^([0-9]*)?$", vWithinBudget},
      {"^(foo|bar|)*$", vWithinBudget},
      {"^([a-z]*[0-9]*)*$", vWithinBudget},
      {"(a*|b*)(c*|d*)(e*|f*)(g*|h*)(i*|j*)", vWithinBudget},
      {"^.{0,1000}$", vWithinBudget},
      {anchoredList(40), vWithinBudget},  // a run reaches into one branch at a time
      {"^(a|b)\\1$", vWithinBudget},
      {"^(a?)(b?)(c?)(d?)(e?)(f?)(g?)(h?)$", vWithinBudget},
      {"", vWithinBudget},
      // At the budgets.
      {std::string(uMaxLength, 'x'), vWithinBudget},
      {times("(", uMaxDepth) + "a" + times(")", uMaxDepth), vWithinBudget},
      {"a{1,1000}", vWithinBudget},
      {"((a{1,10}){1,10}){1,10}", vWithinBudget},
      {"a{1,1000}a{1,1000}", vWithinBudget},
      {times("\\b", uMaxAssertionRun), vWithinBudget},
      {times("^a", 200), vWithinBudget},  // characters end each run
      {"^a?b*(\\<|\\>){3}c?$", vWithinBudget},
      // Brackets and escapes open no group and no interval.
      {"[" + times("(", 40) + "]", vWithinBudget},
      {"[]{(]{1,100}", vWithinBudget},
      {"[^](]x", vWithinBudget},
      {"[[:alpha:](]+x", vWithinBudget},
      {"[[.(.][=(=]]x", vWithinBudget},
      {"[\\(]{1,1000}", vWithinBudget},
      {times("\\(", 40), vWithinBudget},
      {times("\\{1,100\\}", 40), vWithinBudget},
      {")a)", vWithinBudget},  // an unmatched ')' is a character
      // Beyond them.
      {std::string(uMaxLength + 1, 'x'), vTooLong},
      {std::string(40000, '('), vTooLong},
      {times("(", uMaxDepth + 1) + "a" + times(")", uMaxDepth + 1), vTooDeep},
      {"((a{1,100}){1,100}){1,100}", vTooRepetitive},
      {"(((a{1,100}){1,100}){1,100}){1,100}", vTooRepetitive},
      {"a{1,100}{1,100}", vTooRepetitive},         // stacked bounds multiply
      {"((a{1,100}){1,100}){0}", vTooRepetitive},  // still compiled before it is dropped
      {"(a{1,1000}){2}", vTooRepetitive},
      {"a{2000}", vTooRepetitive},
      {"a{1,99999999999999999999999}", vTooRepetitive},
      {"a{40,}{40,}", vTooRepetitive},
      {"a{1,1000}a{1,1000}a{1,1000}", vTooLarge},
      {"(b{1,700}|c{1,700}|d{1,700})", vTooLarge},  // every branch is compiled
      {"(ab){1,700}(cd){1,700}", vTooLarge},
      {times("\\b", uMaxAssertionRun + 1), vTooManyAssertions},
      {times("^", uMaxAssertionRun + 1), vTooManyAssertions},
      {"(^|$){9}", vTooManyAssertions},
      {"(\\b|\\B|^|$|\\<|\\>|\\`|\\')(\\b|\\B|^|$|\\<|\\>|\\`|\\')", vTooManyAssertions},  // both branches meet the run
      {"^a?b*(\\<|\\>){5}c?$", vTooManyAssertions},        // a run through empty-matching pieces
      {"()*()*", vTooManyAssertions},                      // empty groups count as assertions
      {"^" + times("a?", 600) + "^", vTooManyAssertions},  // two assertions around a long run
      {times("a?*b*?", 4), vTooManyAssertions},            // ambiguous empty matches take exponential time
      {"(a?){1,100}\\1", vTooRepetitive},                  // each optional copy of an empty match costs a loop
      {"^(a?)(b?)(c?)(d?)(e?)(f?)(g?)(h?)\\1$", vTooManyAssertions},  // referenced groups are kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.size() > 60 ? c.pattern.substr(0, 60) + "..." : c.pattern);
    const Verdict v = check(c.pattern.c_str());
    EXPECT_STREQ(verdictName(v), verdictName(c.verdict));
    // Whatever the budget lets through compiles as ever.
    if (v == vWithinBudget) {
      regex_t re;
      ASSERT_EQ(compile(&re, c.pattern.c_str(), REG_EXTENDED | REG_NOSUB), 0);
      regfree(&re);
    }
  }
  EXPECT_EQ(check(nullptr), vWithinBudget);
}

TEST(QelRegEx, BombsAreRefusedBeforeCompiling) {
  const std::string bombs[] = {std::string(40000, '(') + "a" + std::string(40000, ')'), "((a{1,100}){1,100}){1,100}",
                               "(((a{1,100}){1,100}){1,100}){1,100}", times("\\b", 300)};
  for (const std::string& bomb : bombs) {
    SCOPED_TRACE(bomb.substr(0, 40));
    const auto start = std::chrono::steady_clock::now();
    regex_t re;
    EXPECT_EQ(compile(&re, bomb.c_str(), REG_EXTENDED | REG_NOSUB), REG_ESIZE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(QelRegEx, CompiledPatternsMatchAsBefore) {
  struct Match {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Match matches[] = {
      {"^ab+c$", "abbbc", true},
      {"^ab+c$", "ac", false},
      {"node[0-9]{1,3}$", "node42", true},
      {"node[0-9]{1,3}$", "node4242", false},
      {"[]{(]{2}", "x{(y", true},
      {"^(Online|Offline)$", "Online", true},
      {"^(Online|Offline)$", "Onlines", false},
  };
  for (const Match& m : matches) {
    SCOPED_TRACE(std::string(m.pattern) + " ~ " + m.text);
    regex_t re;
    ASSERT_EQ(compile(&re, m.pattern, REG_EXTENDED | REG_NOSUB), 0);
    EXPECT_EQ(regexec(&re, m.text, 0, nullptr, 0) == 0, m.matches);
    regfree(&re);
  }
  // A text within the budget that the library refuses keeps its own error.
  regex_t re;
  EXPECT_EQ(compile(&re, "(unclosed", REG_EXTENDED | REG_NOSUB), REG_EPAREN);
}

}  // namespace
