// Operand checks, driven through real instructions: text operands, arrays,
// operators, dates, timeouts, interval slots and query descriptors, with
// their warnings and the errors that reject a vector.
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <string>

#include "inpmsg_fixture.h"

namespace {

using namespace QelDataVector;

// Shared driver for the tests below. The vector is a member so that its words outlive check(), and
// a test can then look at what the run did to the operands.
class OperandTest : public InpMsgTest {
 protected:
  // Runs a vector holding one instruction; returns the rejection text
  // without its "WI: MAIN.1( 0x... ): " prefix, or "" when accepted.
  std::string check(WorkItemBuilder& b) {
    vector = b.build();
    // Clearing the trace before the run keeps messages of an earlier case from being taken for
    // this one's.
    qel_host_trace_clear();
    if (run(vector) == 1) return "";
    std::string text = rejection();
    const size_t cut = text.find(" ): ");
    // The separator is four characters long, so the text starts at cut + 4. A message without it
    // is returned whole, so that an unexpected rejection still shows up in the comparison.
    return cut == std::string::npos ? text : text.substr(cut + 4);
  }
  std::vector<uint32_t> vector;
};

// A variable array is a count followed by three words per element: the id comes first and the text
// last. A null id is refused while a null text is accepted, and the index in the message counts
// from 0, so the entry 99 in the second element is reported as [ 1 ].
TEST_F(OperandTest, TextOperands) {
  struct Case {
    const char* name;
    // A function and not a ready list, because a text index is valid only in the builder that
    // handed it out, and each case gets a new builder. The lambdas capture nothing, so they
    // convert to plain pointers.
    std::vector<uint32_t> (*operands)(WorkItemBuilder&);
    const char* text;
  };
  const Case cases[] = {
      {"present", [](WorkItemBuilder& b) { return std::vector<uint32_t>{1, b.text("v"), 0, 0}; }, ""},
      {"null id", [](WorkItemBuilder&) { return std::vector<uint32_t>{1, 0, 0, 0}; },
       "INVALID PARAMETER 'VARIABLE ID'[ 0 ], REASON: NULL STRING IS NOT EXPECTED"},
      {"second element beyond the dictionary",
       [](WorkItemBuilder& b) { return std::vector<uint32_t>{2, b.text("v"), 0, 0, 99, 0, 0}; },
       "INVALID PARAMETER 'VARIABLE ID'[ 1 ], REASON: INVALID DICTIONARY ENTRY"},
      {"text beyond the dictionary",
       [](WorkItemBuilder& b) { return std::vector<uint32_t>{1, b.text("v"), 0, 1000}; },
       "INVALID PARAMETER 'VARIABLE TEXT'[ 0 ], REASON: INVALID DICTIONARY ENTRY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkItemBuilder b(false, false);
    b.instr(Preprocessor::icSetVariable, c.operands(b));
    EXPECT_EQ(check(b), c.text);
  }
}

TEST_F(OperandTest, RegularExpressions) {
  WorkItemBuilder ok(false, false);
  // The operands have the same shape as for icSetVariable. The instruction decides whether the
  // text must also compile as an expression.
  ok.instr(Preprocessor::icFilterByVariable, {1, ok.text("v"), 0, ok.text("^ab+c$")});
  EXPECT_EQ(check(ok), "");
  WorkItemBuilder bad(false, false);
  bad.instr(Preprocessor::icFilterByVariable, {1, bad.text("v"), 0, bad.text("(unclosed")});
  EXPECT_EQ(check(bad), "INVALID PARAMETER 'VARIABLE TEXT'[ 0 ], REASON: INVALID REGULAR EXPRESSION");
  // The same text where no expression is expected passes.
  WorkItemBuilder plain(false, false);
  plain.instr(Preprocessor::icSetVariable, {1, plain.text("v"), 0, plain.text("(unclosed")});
  EXPECT_EQ(check(plain), "");
}

// Texts that would overflow the compiler's stack or take gigabytes are
// refused before they reach it, as variable texts and as query filters.
TEST_F(OperandTest, RegularExpressionBombsAreRefusedQuickly) {
  // The first text nests 40000 groups. The others are short, but their repeats multiply: three
  // levels of 100 make 1,000,000 copies and four make 100,000,000. A limit on length alone would
  // let them through.
  const std::string bombs[] = {std::string(40000, '(') + std::string(40000, ')'), "((a{1,100}){1,100}){1,100}",
                               "(((a{1,100}){1,100}){1,100}){1,100}"};
  for (const std::string& bomb : bombs) {
    // Only the start is traced, as the first text is 80000 characters long.
    SCOPED_TRACE(bomb.substr(0, 30));
    const auto start = std::chrono::steady_clock::now();
    WorkItemBuilder text(false, false);
    text.instr(Preprocessor::icFilterByVariable, {1, text.text("v"), 0, text.text(bomb)});
    EXPECT_EQ(check(text), "INVALID PARAMETER 'VARIABLE TEXT'[ 0 ], REASON: INVALID REGULAR EXPRESSION");
    WorkItemBuilder filter(false, false);
    // The descriptor has one fixed and one block column, 24 + 8 + 4 = 36 bytes, and bit 31 of its
    // fourth word announces the filters. A good filter comes first, so the index 1 shows that
    // every element is compiled and not just the first.
    filter.instr(Preprocessor::icQueryData,
                 {24 + 8 + 4, 7, 0x80000001u, 0x80000000u, 1, 0x2011, 0, 1, 0x2020, 2, filter.text("^ok$"),
                  filter.text(bomb)});
    EXPECT_EQ(check(filter), "INVALID PARAMETER 'REGX FILTER'[ 1 ], REASON: INVALID REGULAR EXPRESSION");
    // The limit covers both runs of one text. It is the real point of the test, since a refusal
    // after an expensive attempt would give the same messages.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // Ordinary expressions still pass.
  WorkItemBuilder ok(false, false);
  ok.instr(Preprocessor::icFilterByVariable, {1, ok.text("v"), 0, ok.text("^node[0-9]{1,3}(\\.[a-z]+)?$")});
  EXPECT_EQ(check(ok), "");
}

TEST_F(OperandTest, EmptyArraysWarnUnlessAllowed) {
  struct Case {
    uint32_t code;
    std::vector<uint32_t> operands;
    const char* name;
  };
  // The count is not always the first operand: for icAddByRelationship and icDefineEvent two other
  // words precede it, so the last 0 is the empty array.
  const Case cases[] = {
      {Preprocessor::icSetVariable, {0}, "VAR-ARRAY"},
      {Preprocessor::icSetNumVariable, {0}, "NUMVAR-ARRAY"},
      {Preprocessor::icSetTxtVariable, {0}, "TXTVAR[]"},
      {Preprocessor::icCopyVariable, {0}, "COPYVARSPEC-ARRAY"},
      {Preprocessor::icAddByName, {0}, "STRING-ARRAY"},
      {Preprocessor::icAddByRelationship, {0, 0, 0}, "RELSPEC-ARRAY"},
      {Preprocessor::icDefineEvent, {1, 2, 0}, "EVENTDATADESCR-ARRAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The return code lives in the context and would carry over from the previous case. Destroying
    // the object and building it again in the same storage resets it while its address stays the
    // same.
    context.~Context();
    new (&context) QelPCode::Interpreter::Context;
    WorkItemBuilder b(false, false);
    b.instr(c.code, c.operands);
    // An empty array only warns: the vector is accepted, and the return code becomes 4.
    EXPECT_EQ(check(b), "");
    EXPECT_EQ(context.getRetCode(), 4u);
    // The trace line prints this reason in decimal: 0x114C is 4096 + 332 = 4428.
    EXPECT_EQ(context.getRetCodeReason(), 0x114Cu);
    EXPECT_EQ(std::string(qel_host_trace_line(1, nullptr, nullptr)),
              std::string("ZANDU-SETRETCODE 4:4428:Array is empty (") + c.name + ")");
    EXPECT_NE(msg->locateProcedure("MAIN"), nullptr) << "the vector still runs";
  }
  // AddRequest allows its variable array to be empty.
  context.~Context();
  new (&context) QelPCode::Interpreter::Context;
  WorkItemBuilder b(false, false);
  b.instr(Preprocessor::icAddRequest, {b.text("r"), b.text("s"), 1, 2, 3, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(check(b), "");
  EXPECT_EQ(context.getRetCode(), 0u);
}

TEST_F(OperandTest, StructuredArrayElements) {
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint32_t> (*operands)(WorkItemBuilder&);
    const char* text;
  };
  // Event parameters are pairs of type and qualifier behind the third word. In {1, 2, 2, 1, 0, 2,
  // 0} the first pair (1, null) passes and the second (2, null) fails, hence the index 1.
  // Relationships are pairs of text and direction, with the depth in the second operand; for both
  // values 1 passes and 2 is refused. A null text is an error for icSetTxtVariable, although
  // icSetVariable accepts one.
  const Case cases[] = {
      {"event type 5", Preprocessor::icDefineEvent,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{1, 2, 1, 5, 0}; },
       "INVALID PARAMETER 'EVENT PARAM TYPE ID'[ 0 ], REASON: 5 IS NOT VALID"},
      {"event type 1 without qualifier", Preprocessor::icDefineEvent,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{1, 2, 1, 1, 0}; }, ""},
      {"event type 2 without qualifier", Preprocessor::icDefineEvent,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{1, 2, 2, 1, 0, 2, 0}; },
       "INVALID PARAMETER 'EVENT DATA QUALIFIER'[ 1 ], REASON: NULL STRING IS NOT EXPECTED"},
      {"direction 1", Preprocessor::icAddByRelationship,
       [](WorkItemBuilder& b) { return std::vector<uint32_t>{1, 1, 1, b.text("rel"), 1}; }, ""},
      {"direction 2", Preprocessor::icAddByRelationship,
       [](WorkItemBuilder& b) { return std::vector<uint32_t>{0, 0, 1, b.text("rel"), 2}; },
       "INVALID PARAMETER 'DIRECTION'[ 0 ]"},
      {"depth 2", Preprocessor::icAddByRelationship,
       [](WorkItemBuilder& b) { return std::vector<uint32_t>{0, 2, 1, b.text("rel"), 0}; },
       "INVALID PARAMETER 'DEPTH'"},
      {"copy destination", Preprocessor::icCopyVariable,
       [](WorkItemBuilder& b) { return std::vector<uint32_t>{1, b.text("a"), 0}; },
       "INVALID PARAMETER 'DESTINATION VARIABLE ID'[ 0 ], REASON: NULL STRING IS NOT EXPECTED"},
      {"history message", Preprocessor::icAddVariableHistory,
       [](WorkItemBuilder& b) { return std::vector<uint32_t>{b.text("v"), 2, 1, b.text("m"), 2, 0}; },
       "INVALID PARAMETER 'HISTORY MESSAGE'[ 1 ], REASON: NULL STRING IS NOT EXPECTED"},
      {"text variable text", Preprocessor::icSetTxtVariable,
       [](WorkItemBuilder& b) { return std::vector<uint32_t>{1, b.text("v"), 0}; },
       "INVALID PARAMETER 'VARIABLE TEXT'[ 0 ], REASON: NULL STRING IS NOT EXPECTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkItemBuilder b(false, false);
    b.instr(c.code, c.operands(b));
    EXPECT_EQ(check(b), c.text);
  }
}

TEST_F(OperandTest, OperatorGroupsMustBalance) {
  typedef ArrayOfOperators::Operator Op;
  // The word 0 opens a group: operation 0 with relation 0. Operations start at bit 8, so set has a
  // nonzero operation and needs no matching close.
  const uint32_t open = 0x00000000u, close = Op::uAttrCloseGroup, set = Op::uOperationSet << 8;
  struct Case {
    const char* name;
    std::vector<std::vector<uint32_t>> ops;  // uAttr, left var (1: "x"), right var, constant
    const char* text;
  };
  // The first list goes one level deep and returns to zero. A lone close would go below zero, and
  // an open without a close ends at one; both are refused for the whole structure, without an
  // index. An invalid relation is reported for its own element.
  const Case cases[] = {
      {"open, compare, close", {{open, 0, 0, 0}, {3u << 8 | 1, 1, 0, 5}, {close, 0, 0, 0}}, ""},
      {"set opens nothing", {{set, 0, 0, 0}}, ""},
      {"lone close", {{close, 0, 0, 0}}, "INVALID OPERATORS STRUCTURE"},
      {"never closed", {{open, 0, 0, 0}, {3u << 8, 1, 0, 5}}, "INVALID OPERATORS STRUCTURE"},
      {"relation 4", {{3u << 8, 1, 0, 5}, {3u << 8 | 4, 1, 0, 5}}, "OPERATOR[ 1 ] IS NOT VALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkItemBuilder b(false, false);
    // The index of "x" is known only once this builder has stored it, so the tables hold 1 as a
    // marker.
    const uint32_t x = b.text("x");
    std::vector<uint32_t> w{b.text("trigger"), b.text("corr"), static_cast<uint32_t>(c.ops.size())};
    // The operator is copied, so replacing the marker leaves the table as it was. A 0 stays 0 and
    // means no variable.
    for (auto op : c.ops) {
      if (op[1]) op[1] = x;
      w.insert(w.end(), op.begin(), op.end());
    }
    b.instr(Preprocessor::icAddCorrelationOperator, w);
    EXPECT_EQ(check(b), c.text);
  }
}

// Timeout date words carry the year as years since 1900.
TEST_F(OperandTest, Timeouts) {
  struct Case {
    uint32_t date, time;
    const char* text;
  };
  const char* const badDate = "INVALID PARAMETER 'TIMEOUT DATE', REASON: DATE IS NOT VALID";
  // A date word is year, month and day from the top: 0x0064021D is year 100, month 2, day 29. Both
  // words zero mean that no timeout is set, but a time without a date is refused with a text of
  // its own. The last part of the time counts milliseconds, so 59999 is the highest value that
  // passes.
  const Case cases[] = {
      {0, 0, ""},
      {makeDate(126, 12, 31), makeTime(23, 59, 59999), ""},
      {0x0064021Du, 0, ""},       // 29 February 2000 (year 100)
      {0x00C8021Du, 0, badDate},  // 29 February 2100 (year 200)
      {0x007C021Du, 0, ""},       // 29 February 2024
      {0x007B021Du, 0, badDate},  // 29 February 2023
      {0x07D0021Du, 0, badDate},  // a full year 2000 is year 3900, not a leap year
      {0, 1, "INVALID PARAMETER 'TIMEOUT DATE/TIME (NULL DATE, NON-NULL TIME)', REASON: TIME OR DATE IS NOT VALID"},
      {makeDate(126, 13, 1), 0, badDate},
      {makeDate(126, 0, 1), 0, badDate},
      {makeDate(126, 4, 31), 0, badDate},
      {makeDate(126, 1, 1), makeTime(24, 0, 0), "INVALID PARAMETER 'TIMEOUT TIME', REASON: TIME IS NOT VALID"},
      {makeDate(126, 1, 1), makeTime(1, 60, 0), "INVALID PARAMETER 'TIMEOUT TIME', REASON: TIME IS NOT VALID"},
      {makeDate(126, 1, 1), makeTime(1, 0, 60000), "INVALID PARAMETER 'TIMEOUT TIME', REASON: TIME IS NOT VALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WorkItemBuilder b(false, false);
    // The sixth and seventh operands are the timeout date and time, and the next two are the
    // expiration pair, left null here.
    b.instr(Preprocessor::icAddRequest, {b.text("r"), b.text("s"), 1, 2, 3, c.date, c.time, 0, 0, 0, 0});
    EXPECT_EQ(check(b), c.text);
  }
  WorkItemBuilder e(false, false);
  // The timeout pair is null and valid, so the message can only come from the expiration pair,
  // whose time is 5 without a date.
  e.instr(Preprocessor::icAddRequest, {e.text("r"), e.text("s"), 1, 2, 3, 0, 0, 0, 5, 0, 0});
  EXPECT_EQ(check(e),
            "INVALID PARAMETER 'EXPIRATION DATE/TIME (NULL DATE, NON-NULL TIME)', REASON: TIME OR DATE IS NOT VALID");
}

// SetSchedule: type, schedule id, then one interval: date, then two slots of
// a priority and five times.
std::vector<uint32_t> schedule(WorkItemBuilder& b, uint32_t type, uint32_t date, std::vector<uint32_t> avail,
                               std::vector<uint32_t> unavail = {}) {
  // The 1 is the number of intervals. With two slots of six words the operands come to 4 + 12 = 16
  // words.
  std::vector<uint32_t> w{type, b.text("sched"), 1, date};
  for (auto* slot : {&avail, &unavail}) {
    // Each slot always has five times, so shorter lists are filled up with the unused marker. The
    // lists are parameters passed by value, so the caller's are not changed.
    slot->resize(5, ArrayOfIntervals::Interval::uTimeNotInUse);
    w.push_back(1);
    w.insert(w.end(), slot->begin(), slot->end());
  }
  return w;
}

TEST_F(OperandTest, DatesOfIntervals) {
  struct Case {
    uint32_t type, date;
    const char* text;
  };
  // The type decides how the date word is read. For type 0 it is a weekday from 1 to 7. For types
  // 1 and 2 its hex digits spell the date, so 0x20261231 is 31 December 2026, and 0x2026a101 fails
  // because a is not a decimal digit. The message prints the word in hex, which gives back the
  // date as written.
  const Case cases[] = {
      {0, 7, ""},
      {0, 1, ""},
      {0, 0, "INVALID PARAMETER 'WEEKDAY (AS DATE)'[ 0 ], REASON: 0 IS NOT VALID"},
      {0, 8, "INVALID PARAMETER 'WEEKDAY (AS DATE)'[ 0 ], REASON: 8 IS NOT VALID"},
      {1, 0x20261231u, ""},
      {2, 0x20261301u, "INVALID PARAMETER 'DATE'[ 0 ], REASON: 20261301 IS NOT VALID"},
      {1, 0x2026a101u, "INVALID PARAMETER 'DATE'[ 0 ], REASON: 2026a101 IS NOT VALID"},
      // Calendar dates spell the full year: leap years by the civil calendar.
      {1, 0x20000229u, ""},
      {1, 0x21000229u, "INVALID PARAMETER 'DATE'[ 0 ], REASON: 21000229 IS NOT VALID"},
      {1, 0x19000229u, "INVALID PARAMETER 'DATE'[ 0 ], REASON: 19000229 IS NOT VALID"},
      {1, 0x20240229u, ""},
      {2, 0x20230229u, "INVALID PARAMETER 'DATE'[ 0 ], REASON: 20230229 IS NOT VALID"},
      {1, 0x18960229u, ""},  // before 1900
      {1, 0x20260431u, "INVALID PARAMETER 'DATE'[ 0 ], REASON: 20260431 IS NOT VALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WorkItemBuilder b(false, false);
    // The one slot, 08:00 to 17:00, is valid, so the outcome depends on the date alone.
    b.instr(Preprocessor::icSetSchedule, schedule(b, c.type, c.date, {0x08001700u}));
    EXPECT_EQ(check(b), c.text);
  }
}

TEST_F(OperandTest, IntervalSlotsAreCheckedAndSorted) {
  struct Case {
    uint32_t time;
    const char* text;
  };
  // A time word holds the start in its upper half and the end in its lower half, each as hour and
  // minute digits: 0x23002400 is 23:00 to 24:00. 24:00 is allowed as an end but not as a start,
  // the minutes stop at 59, and the end must differ from the start.
  const Case cases[] = {
      {0x00002400u, ""},
      {0x23002400u, ""},
      {0x23002401u, "INVALID PARAMETER ' INTERVAL:0 AVAIL SLOT'[ 1 ], REASON: 23002401 IS NOT VALID"},
      {0x24002400u, "INVALID PARAMETER ' INTERVAL:0 AVAIL SLOT'[ 1 ], REASON: 24002400 IS NOT VALID"},
      {0x12001200u, "INVALID PARAMETER ' INTERVAL:0 AVAIL SLOT'[ 1 ], REASON: 12001200 IS NOT VALID"},
      {0x12601300u, "INVALID PARAMETER ' INTERVAL:0 AVAIL SLOT'[ 1 ], REASON: 12601300 IS NOT VALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WorkItemBuilder b(false, false);
    // The first time, 06:00 to 07:00, is valid, so errors of the case's own time carry the index
    // 1.
    b.instr(Preprocessor::icSetSchedule, schedule(b, 0, 3, {0x06000700u, c.time}));
    EXPECT_EQ(check(b), c.text);
  }
  WorkItemBuilder u(true, false);
  // All available times are unused and pass, so the check goes on to the second slot, where the
  // hour 25 is refused at index 2.
  u.instr(Preprocessor::icSetSchedule, schedule(u, 0, 3, {}, {0x08001200u, 0x06000700u, 0x25002600u}));
  EXPECT_EQ(check(u), "INVALID PARAMETER ' INTERVAL:0 UNAVAIL SLOT'[ 2 ], REASON: 25002600 IS NOT VALID");

  WorkItemBuilder s(true, false);
  // The unused marker comes first and the two times are out of order, so the sort has to move all
  // three.
  s.instr(Preprocessor::icSetSchedule,
          schedule(s, 0, 3, {ArrayOfIntervals::Interval::uTimeNotInUse, 0x08001200u, 0x06000700u}));
  // The times below are worth reading only if the vector was accepted, so a failure ends the test
  // here.
  ASSERT_EQ(check(s), "");
  // Two words of the instruction precede its operands; the rest of the sum skips the five operands
  // in front of the first time.
  const unsigned int* times = instruction(1) + 2 + 3 + 1 + 1;  // type, id, count, date, priority
  EXPECT_EQ(times[0], 0x06000700u);
  EXPECT_EQ(times[1], 0x08001200u);
  for (int j = 2; j < 5; ++j) EXPECT_EQ(times[j], ArrayOfIntervals::Interval::uTimeNotInUse);
}

// QueryData: table id, scope, rows (bit 31: filters follow), nF and its
// columns, nB and its columns, then the filter array.
TEST_F(OperandTest, QueryDescriptors) {
  // Builds nine words of descriptor, with the qualifier at index 6. The filter count is appended
  // only when bit 31 of the fourth word is set, because that bit alone says whether an array
  // follows. The length stays 36 either way, as it does not include the filters.
  auto query = [](WorkItemBuilder& b, uint32_t qualifier, std::vector<uint32_t> filters, bool withFilters) {
    std::vector<uint32_t> w{24 + 8 + 4, 7, 0x80000001u, withFilters ? 0x80000000u : 0u, 1, 0x2011, qualifier, 1, 0x2020};
    if (withFilters) {
      w.push_back(static_cast<uint32_t>(filters.size()));
      w.insert(w.end(), filters.begin(), filters.end());
    }
    return w;
  };
  WorkItemBuilder ok(true, true);
  ok.instr(Preprocessor::icQueryData, query(ok, ok.text("config/x"), {ok.text("^a.*")}, true));
  EXPECT_EQ(check(ok), "");
  // Operands start two words into the instruction. The qualifier is operand 6; the filter count is
  // operand 9, so the first filter is operand 10. Both words must lead to their texts after the
  // run.
  EXPECT_STREQ(textOf(instruction(1) + 2 + 6), "config/x");
  EXPECT_STREQ(textOf(instruction(1) + 2 + 10), "^a.*");

  WorkItemBuilder none(false, false);
  none.instr(Preprocessor::icQueryData, query(none, 0, {}, true));
  EXPECT_EQ(check(none), "");
  // Unlike the arrays that set return code 4 when empty, this one leaves the code at 0.
  EXPECT_EQ(context.getRetCode(), 0u) << "an empty filter array passes silently";

  WorkItemBuilder badRe(false, false);
  // Both filters are faulty, a bad expression and a null text. The first one is reported, so the
  // check stops at the first error.
  badRe.instr(Preprocessor::icQueryData, query(badRe, 0, {badRe.text("a("), 0}, true));
  EXPECT_EQ(check(badRe), "INVALID PARAMETER 'REGX FILTER'[ 0 ], REASON: INVALID REGULAR EXPRESSION");

  WorkItemBuilder nullRe(false, false);
  // With a valid expression in front, the null text is reached and reported at index 1.
  nullRe.instr(Preprocessor::icQueryData, query(nullRe, 0, {nullRe.text("a"), 0}, true));
  EXPECT_EQ(check(nullRe), "INVALID PARAMETER 'REGX FILTER'[ 1 ], REASON: NULL STRING IS NOT EXPECTED");

  WorkItemBuilder badQual(false, false);
  badQual.instr(Preprocessor::icQueryData, query(badQual, 77, {}, false));
  EXPECT_EQ(check(badQual), "INVALID PARAMETER 'FIXED COLUMN QUALIFIER'[ 0 ], REASON: INVALID DICTIONARY ENTRY");

  // A descriptor whose column counts reach beyond the instruction.
  WorkItemBuilder big(false, false);
  std::vector<uint32_t> w = query(big, 0, {}, false);
  // This word is the number of fixed columns. At 8 bytes each, 0x10000000 columns would need
  // 0x80000000 bytes, far more than the instruction has, so the descriptor must be refused before
  // any column is read.
  w[4] = 0x10000000u;
  big.instr(Preprocessor::icQueryData, w);
  EXPECT_EQ(check(big), "INVALID PARAMETER 'TABLE DESCRIPTOR', REASON: DESCRIPTOR EXCEEDS INSTRUCTION");
}

TEST_F(OperandTest, FootprintTextIsConvertedWithinItsInstruction) {
  WorkItemBuilder b(true, true);
  b.footprint(Preprocessor::icFootprint, "abc");
  std::vector<uint32_t> v = b.build();
  // Claim more characters than the instruction holds.
  unsigned int* length = v.data() + (88 + 12 + 8) / 4;
  *length = __builtin_bswap32(64u);
  // The edit changed the contents, so the check word is computed again. The rejection then comes
  // from the text length and not from the check word.
  setCheckWord(v.data(), static_cast<unsigned int>(v.size() * 4));
  // run() is called directly because check() would build the vector itself and leave no room for
  // the edit. The message therefore keeps its full prefix.
  EXPECT_EQ(run(v), 0);
  EXPECT_EQ(rejection(),
            "WI: MAIN.1( 0x01010001 ): INVALID PARAMETER 'FOOTPRINT', REASON: TEXT EXCEEDS INSTRUCTION");
}

}  // namespace

namespace {

// Walks the whole map and looks up each code again, then tries neighbouring codes that must not be
// found. A new instruction changes the total expected after the loop.
TEST(PreprocessorMap, LooksUpEveryCodeItHoldsAndNoOther) {
  QelPCode::Preprocessor p;
  unsigned int n = 0;
  QelPCode::Preprocessor::Map::Cursor c(p.getMap());
  for (bool more = c.setToFirst(); more; more = c.setToNext(), ++n) {
    const unsigned int code = c.element()->getInstructionCode();
    // Comparing addresses shows that the lookup returns this very element, so two elements with
    // the same code would fail here.
    EXPECT_EQ(p.locate(code), c.element()) << std::hex << code;
    EXPECT_EQ(p.locate(code + 1), nullptr) << std::hex << code;              // low half not 0x0001
    EXPECT_EQ(p.locate(code | 0x10000000u), nullptr) << std::hex << code;  // group beyond the table
  }
  EXPECT_EQ(n, 131u);
  // This code has the usual low half 0x0001 and still belongs to no instruction, so the low half
  // alone does not decide.
  EXPECT_EQ(p.locate(0x01090001u), nullptr);
  // A result of 0 means that the operands may not all be converted as words. A footprint contains
  // characters, and swapping the bytes of each word would scramble them.
  EXPECT_EQ(p.locate(Preprocessor::icFootprint)->canTranslateAllWords(), 0);
  EXPECT_EQ(p.locate(Preprocessor::icAddGlobalProcedure)->canTranslateAllWords(), 0);
  EXPECT_NE(p.locate(Preprocessor::icSetVariable)->canTranslateAllWords(), 0);
  // This has to come last, as it empties the map. Afterwards a code that was found before gives
  // null and not a stale element.
  p.cleanupMap();
  EXPECT_EQ(p.locate(Preprocessor::icSetVariable), nullptr);
}

}  // namespace
