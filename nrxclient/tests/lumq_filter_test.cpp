/*
 * Tests event filtering from the bottom up: the regular expression engine, the tokenizer that
 * splits event and filter text, and the filter lines of a configuration file applied to real
 * handles. The engine is compared with the system's regcomp on shared syntax and with a
 * backtracking matcher on the rest, including random patterns. The filter tests write a
 * default.conf, create a handle that reads it, and look at the verdict, the output file or the
 * parsed configuration.
 */
#include "lumq_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex.h>

#include <cstring>
#include <functional>
#include <random>

#include "lumq_agent.h"
#include "lumq_config.h"
#include "lumq_handle.h"
#include "lumq_regex.h"
#include "nrx_test_support.h"
#include "regex_backtrack.h"

using ::testing::HasSubstr;

namespace lumq {
namespace {

// Patterns whose meaning regexp(3) and POSIX extended expressions share.
const char* const kPatterns[] = {
    "abc", "^abc", "abc$", "^abc$", "a.c", "a*", "ab*c", "ab+c", "ab?c", "a|b", "(ab)+", "(a|b)*c",
    "^(db)[0-9]+$", "[abc]+", "[^abc]", "[a-z]+[0-9]", "[]x]", "[^]x]", "[-a]", "[a-]", "x(y|z)?w",
    "((a|b)c)+d", "\\.", "a\\*b", "^$", "^", "$", "(foo|foobar)baz", "(a*b)+c", "[0-9][0-9]*$",
    "(((((((((x)))))))))", "h.*o", "(.)(.)(.)",
};
const char* const kTexts[] = {
    "", "abc", "xabcx", "ac", "abbbc", "db12", "db12x", "a", "b", "c", "ababc", "]", "x", "-", "xw",
    "xyw", "xzw", "acbcd", "a.b", "a*b", "foobarbaz", "aabbc", "123", "hello", "AbC",
};

TEST(RegexTest, SearchAgreesWithRegcomp) {
  for (const char* p : kPatterns) {
    auto re = Regex::compile(p);
    ASSERT_NE(re, nullptr) << p;
    regex_t posix;
    // REG_NOSUB is enough because only match or no match is compared, never positions.
    ASSERT_EQ(regcomp(&posix, p, REG_EXTENDED | REG_NOSUB), 0) << p;
    for (const char* t : kTexts)
      EXPECT_EQ(re->search(t, std::strlen(t)), regexec(&posix, t, 0, nullptr, 0) == 0) << p << " on " << t;
    regfree(&posix);
  }
}

// Patterns of the accepted syntax, POSIX or not ('^' and '$' inside, '?' on
// an anchor), against the backtracking matcher the automaton replaced.
TEST(RegexTest, AutomatonAgreesWithBacktracking) {
  std::vector<std::string> patterns(std::begin(kPatterns), std::end(kPatterns));
  for (const char* p : {"(a|a)*b", "(a+)+b", "a^b", "a$b", "^?a", "a$?", "(^a|b)c", "(a|$)", "x(^|y)z", "(|a)b",
                        "(a|)b", "a||b", "[^a]*$", "(.+)*x", "((a|b)+)?c", "(a?b)+$", "a(b|c|d)+e", "\\^\\$"})
    patterns.push_back(p);
  std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
  for (const char* t : {"aab", "aaa", "xz", "xyz", "ab", "bc", "ac", "x", "abcbde", "^$"}) texts.push_back(t);
  for (const std::string& p : patterns) {
    auto re = Regex::compile(p);
    ASSERT_NE(re, nullptr) << p;
    // The reference matcher is built from the Regex object and not from the pattern text, so this
    // checks the search; the comparison with regcomp above is the one that is independent of our
    // parser.
    for (const std::string& t : texts)
      EXPECT_EQ(re->search(t), nrxtest::BacktrackMatcher(*re, t.data(), t.size()).search()) << p << " on " << t;
  }
  // Random patterns over a small alphabet, on random short texts.
  std::mt19937 rng(57);
  const char atoms[] = "ab.";
  const char ops[] = "*+?";
  int compiled = 0;
  for (int round = 0; round < 3000; ++round) {
    // A std::function is used because the generator calls itself for groups. Of ten kinds, 0 to 4
    // give a literal or dot, 5 an anchor, 6 a class and 7 to 9 a group. From depth 3 on, groups
    // become a plain 'a', which bounds the nesting.
    std::function<std::string(int)> gen = [&](int depth) {
      std::string out;
      int pieces = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < pieces; ++i) {
        int kind = static_cast<int>(rng() % 10);
        if (kind < 5) out += atoms[rng() % 3];
        else if (kind == 5) out += rng() % 2 ? "^" : "$";
        else if (kind == 6) out += "[ab]";
        else if (depth < 3) out += "(" + gen(depth + 1) + (rng() % 2 ? "|" + gen(depth + 1) : "") + ")";
        else out += 'a';
        if (rng() % 3 == 0) out += ops[rng() % 3];
      }
      return out;
    };
    std::string p = gen(0);
    auto re = Regex::compile(p);
    // The generator also produces refused forms, such as a star on an anchor; those rounds are
    // skipped.
    if (re == nullptr) continue;
    ++compiled;
    for (int i = 0; i < 5; ++i) {
      std::string t;
      // Texts have 0 to 7 characters. The 'c' is in no literal or class of the generator, so only
      // a dot can match it.
      for (size_t n = rng() % 8; n > 0; --n) t += "abc"[rng() % 3];
      ASSERT_EQ(re->search(t), nrxtest::BacktrackMatcher(*re, t.data(), t.size()).search()) << p << " on " << t;
    }
  }
  // Guards against a test that passes because nearly everything was skipped: over a third of the
  // 3000 patterns must compile.
  EXPECT_GT(compiled, 1000);
}

// Patterns that take the backtracking matcher exponential time finish on
// long texts.
TEST(RegexTest, NestedRepetitionOnALongTextCompletes) {
  const std::string as(20000, 'a');
  for (const char* p : {"(a|a)*b", "(a+)+b", "(a|aa)+b", "((a|a)(a|a))*$x"}) {
    auto re = Regex::compile(p);
    ASSERT_NE(re, nullptr) << p;
    EXPECT_FALSE(re->search(as)) << p;
    // The three patterns without an x end in b, so appending that last character to the run of a's
    // must turn the failure into a match. The fourth needs an x after the end of the text and can
    // never match.
    if (std::strchr(p, 'x') == nullptr) {
      EXPECT_TRUE(re->search(as + std::string(1, p[std::strlen(p) - 1]))) << p;
    }
  }
}

TEST(RegexTest, RejectedExpressions) {
  // Besides broken syntax, the list holds repetitions without an operand, doubled operators, and
  // star or plus on something that can match the empty text, such as (^)* or x(a|)*. A question
  // mark on an anchor is accepted, as ^?a shows above.
  const char* const bad[] = {"(a", "a)", "[a", "[z-a]", "a\\", "*a", "+", "a**", "a+?", "(|*)", "(^)*",
                             "x(a|)*", "$+", "(((((((((((a)))))))))))", "a||*"};
  for (const char* p : bad) EXPECT_EQ(Regex::compile(p), nullptr) << p;
  // The ones POSIX also refuses.
  for (const char* p : {"(a", "[a", "[z-a]", "a\\"}) {
    regex_t posix;
    EXPECT_NE(regcomp(&posix, p, REG_EXTENDED | REG_NOSUB), 0) << p;
  }
  // The program size is bounded: 5000 literals stay below kMaxProgram, while 7000 make compile
  // return null instead of a larger program.
  auto fits = Regex::compile(std::string(5000, 'a'));
  ASSERT_NE(fits, nullptr);
  EXPECT_LT(fits->program_size(), Regex::kMaxProgram);
  EXPECT_EQ(Regex::compile(std::string(7000, 'a')), nullptr);
}

TEST(TokenizerTest, EventTextParses) {
  // The leading bare word becomes the Class slot and END adds no slot, hence four entries. A
  // doubled quote inside quotes stands for one, while re:'x' in an event stays plain text and
  // keeps its quotes.
  const std::string text = "Net_Down;severity=CRITICAL;msg='it''s down';note=re:'x';END";
  Filter ev = parse_event(text.data(), text.size());
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].name, "Class");
  EXPECT_EQ(ev[0].value, "Net_Down");
  EXPECT_EQ(ev[1].name, "severity");
  EXPECT_EQ(ev[1].value, "CRITICAL");
  EXPECT_EQ(ev[2].value, "it's down");
  EXPECT_EQ(ev[3].value, "re:'x'");

  size_t pos = 0;
  // Each call advances pos past the token it returns. Outer blanks are trimmed but the one inside
  // "a b" stays, an escaped quote does not end the regex and keeps its backslash, and a quote that
  // is never closed gives a value that still has its opening quote.
  const char* t = "  a b  ;re:'x\\'y' 'cut";
  Token k = next_token(t, std::strlen(t), pos, true);
  EXPECT_EQ(k.text, "a b");
  EXPECT_EQ(next_token(t, std::strlen(t), pos, true).kind, kTokSemicolon);
  k = next_token(t, std::strlen(t), pos, true);
  EXPECT_EQ(k.kind, kTokRegex);
  EXPECT_EQ(k.text, "x\\'y");
  k = next_token(t, std::strlen(t), pos, true);
  EXPECT_EQ(k.kind, kTokValue);
  EXPECT_TRUE(k.unterminated);
  EXPECT_EQ(k.text, "'cut");
  EXPECT_EQ(next_token(t, std::strlen(t), pos, true).kind, kTokEnd);
}

class FilterTest : public nrxtest::NrxTest {
 protected:
  // The case's lines are appended to a base configuration whose FILE transport writes to "out", so
  // a test can read back what was sent.
  LUMQ_HANDLE handle(const std::string& conf) {
    config("BufferEvents=NO\nNO_UTF8_CONVERSION=yes\nTransportList=t1\nt1Type=FILE\nt1Channels=c\ncFileName=" +
               path("out") + "\n" + conf,
           "default.conf");
    return lumq_create_handle_win(nullptr, 0, 0, 0);
  }
  // Returns 1 if the event is dropped and 0 if it passes, judged by the submit list alone.
  int drop(LUMQ_HANDLE h, const std::string& e) {
    return lumq_filter(static_cast<AgentHandle*>(h), e.data(), e.size(), FilterList::kSubmit);
  }
};

// Without FilterMode a matching event is dropped, as with OUT; IN drops what does not match, so IN
// with no filter drops everything. All slots of one line must match and a missing slot does not,
// whereas one matching line out of several is enough. For example, db12x fails '^db[0-9]+$', so it
// passes by default and is dropped with IN. Values are case sensitive, the mode name is not.
TEST_F(FilterTest, ModesAndMatching) {
  struct Case {
    const char* conf;
    const char* event;
    int dropped;
  } cases[] = {
      {"FilterMode=IN\n", "Any;a=1", 1},
      {"FilterMode=OUT\n", "Any;a=1", 0},
      {"Filter:Class=Disk_Full;host=re:'^db[0-9]+$'\n", "Disk_Full;host=db12", 1},
      {"Filter:Class=Disk_Full;host=re:'^db[0-9]+$'\n", "Disk_Full;host=db12x", 0},
      {"FilterMode=in\nFilter:Class=Disk_Full;host=re:'^db[0-9]+$'\n", "Disk_Full;host=db12x", 1},
      {"FilterMode=IN\nFilter:Class=Disk_Full;host=re:'^db[0-9]+$'\n", "Disk_Full;host=db7;END\n\x01", 0},
      {"Filter:Class=Disk_Full;sev=HIGH\n", "Disk_Full;host=db1", 0},
      {"FilterMode=IN\nFilter:Class=Disk_Full;sev=HIGH\n", "Disk_Full;host=db1", 1},
      {"Filter:Class=re:'^Disk';msg='it''s'\n", "Disk_Full;msg='it''s'", 1},
      {"Filter:Class=Disk\nFilter:Class=Net\n", "Net;a=b", 1},
      {"Filter:Class=disk\n", "Disk", 0},
  };
  for (const Case& c : cases) {
    // Each case writes its own default.conf, so the configuration state is cleared before the next
    // handle is created.
    reset_config_state();
    LUMQ_HANDLE h = handle(c.conf);
    ASSERT_NE(h, nullptr) << c.conf;
    EXPECT_EQ(drop(h, c.event), c.dropped) << c.conf << " / " << c.event;
    lumq_destroy_handle_win(h);
  }
}

TEST_F(FilterTest, DroppedEventsAreNotSent) {
  LUMQ_HANDLE h = handle("Filter:Class=Noise\n");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lumq_put_event_win(h, "Noise;a=1"), 0);
  // The return value counts the bytes written: 10 for the text, 4 for ";END" and 2 for the
  // terminator.
  EXPECT_EQ(lumq_put_event_win(h, "Signal;a=1"), 16);
  lumq_destroy_handle_win(h);
  EXPECT_EQ(nrxtest::readFile(path("out")), "Signal;a=1;END\n\x01");
}

TEST_F(FilterTest, BadLinesAreReportedWithTheirNumber) {
  enable_diag();
  std::string p = config(
      "Filter:Host=x\n"
      "FilterCache:Class=A;x=re:'(open'\n"
      "# comment\n"
      "Filter:Class=B;x\n"
      "Filter:Class=C;=v\n"
      "PreFilter:Category=1\n"
      "Filter:Class=Good\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(lumq_agent_init_win(p.c_str()), 0);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("Configuration file syntax error in Filter:, line 1 ignored\n"));
  EXPECT_THAT(out, HasSubstr("Configuration file syntax error in FilterCache:, line 2 ignored\n"));
  EXPECT_THAT(out, HasSubstr("Configuration file syntax error in Filter:, line 5 ignored\n"));
  EXPECT_THAT(out, HasSubstr("Configuration file syntax error in PreFilter:, line 6 ignored\n"));
  EXPECT_THAT(out, Not(HasSubstr("line 4")));  // a name without value at the end is dropped
  EXPECT_THAT(err, HasSubstr("PreFilter:contains illegal character.\n"));
  EXPECT_THAT(diag_log(), HasSubstr("Configuration file syntax error in Filter:, line 1 ignored."));
  const Config& cfg = process_config();
  // The filter on B survives with its Class slot alone, since only the trailing name without a
  // value was lost.
  ASSERT_EQ(cfg.filters.size(), 2u);
  EXPECT_EQ(cfg.filters[0][0].value, "B");
  EXPECT_EQ(cfg.filters[0].size(), 1u);
  EXPECT_EQ(cfg.filters[1][0].value, "Good");
  EXPECT_TRUE(cfg.filter_cache.empty());
  EXPECT_TRUE(cfg.prefilters.empty());
}

TEST_F(FilterTest, PreFilterRecords) {
  Config cfg;
  testing::internal::CaptureStderr();
  // FRS is a short form that is expanded in both Log and Source. The unknown log name is reported
  // but does not discard the record, and the blank after the comma in EventID is accepted.
  EXPECT_EQ(parse_prefilter_line(cfg, "Log=Application,FRS,Bogus;EventID=1, 2;Source=FRS;EventType=Error"), 0);
  EXPECT_EQ(parse_prefilter_line(cfg, "Source=x"), 0);  // no log: no record
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("PreFilter: s values 'Bogus' not recognized.\n"));
  ASSERT_EQ(cfg.prefilters.size(), 1u);
  const PreFilter& r = cfg.prefilters[0];
  EXPECT_EQ(r.logs, (std::vector<std::string>{"Application", "File Replication Service"}));
  EXPECT_EQ(r.event_ids, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.sources, std::vector<std::string>{"File Replication Service"});
  EXPECT_EQ(r.types, std::vector<std::string>{"Error"});
}

}  // namespace
}  // namespace lumq
