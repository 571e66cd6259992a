// Operand checks of the instructions, driven through preprocessed work
// items: each rejection with its text, the boundaries of the range checks,
// and bounds of counts and lengths that run past their instruction.
#include "pcode/qelpcode_preprocessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pcode/qelpcode_instructions.h"
#include "support/pcode_fixture.h"

namespace {

using namespace QelPCode;
using QelDataVector::makeDate;

// The alias gives these tests their own suite name. GoogleTest builds one fixture object per test,
// not per table row, so the rows of a table run one after another on the same object.
class OperandCheckTest : public PCodeTest {};

// The rows are aggregate initialized, so the order of these fields must match the order of the
// values in each row.
struct Case {
  const char* name;
  unsigned int code;
  // This is a callable rather than a finished vector because a text operand is the value returned
  // by text() on the row's own builder, which does not exist yet when the table is built.
  std::function<std::vector<uint32_t>(WorkItemBuilder&)> operands;
  // The whole text is compared, including the spaces in "[ 0 ]". That index counts from 0, so a
  // null second resource is reported as [ 1 ].
  const char* text;  // the rejection, "" when accepted
};

// Range checks are pinned from both sides. User conditions 0x10000001 and 0x10000004 pass while
// 0x10000000 and 0x10000005 fail; 366 days pass while 0 and 367 fail. Override dates carry their
// decimal digits as hex digits, so 0x20040229 is 29 February of a leap year and passes, while
// 0x20030229 is rejected and printed as 20030229. Keep the other operands of a row acceptable, or
// the reported text may come from a different check.
TEST_F(OperandCheckTest, RejectionsAndBoundaries) {
  // The rows that need text capture this by reference, which holds because they are called in the
  // loop below, within the same scope. A braced list is evaluated left to right, so texts are
  // added in operand order, for example "l" before "i".
  auto t = [](WorkItemBuilder& b, const char* s) { return b.text(s); };
  // Array rows put a count before its elements. In the suppression rows a count of 5 followed by
  // one word is rejected, and a count of 1 with the same word passes. The order rows hold two
  // arrays in sequence: with counts 1 and 1 the second count is word 7, counted from 0. Cut off
  // after "x", no word is left for that count; with first count 0 the second moves to word 6,
  // where 3 claims more than the one word that follows. Null elements depend on the array: message
  // parameters accept one, resource ids do not.
  const Case cases[] = {
      {"suppression of a code that is no instruction", instSetWarningSuppression,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{0x07010001u, 1, 0}; }, "INVALID PARAMETER 'INSTRUCTION CODE'"},
      {"suppress flag 2", instSetWarningSuppression,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{instAddByName, 2, 0}; }, "INVALID PARAMETER 'SUPPRESS-STATE'"},
      {"suppression reasons beyond the instruction", instSetWarningSuppression,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{instAddByName, 1, 5, 0x1008}; },
       "INVALID PARAMETER 'UINT-ARRAY', REASON: ARRAY EXCEEDS INSTRUCTION"},
      {"suppression", instSetWarningSuppression,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{instAddByName, 1, 1, 0x1008}; }, ""},
      {"USER4", instSetUserBranchCondition, [](WorkItemBuilder&) { return std::vector<uint32_t>{0x10000004u, 1}; }, ""},
      {"USER1", instSetUserBranchCondition, [](WorkItemBuilder&) { return std::vector<uint32_t>{0x10000001u, 0}; }, ""},
      {"past USER4", instSetUserBranchCondition,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{0x10000005u, 1}; }, "USER BRANCH CONDITION IS NOT VALID"},
      {"before USER1", instSetUserBranchCondition,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{0x10000000u, 1}; }, "USER BRANCH CONDITION IS NOT VALID"},
      {"branch on USER4", instBranch, [](WorkItemBuilder&) { return std::vector<uint32_t>{0x10000004u, 0, 7, 7}; }, ""},
      {"branch on a selection the base cannot test", instBranch,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{1, 0, 0, 0}; }, "BRANCH CONDITION IS NOT SUPPORTED"},
      {"relation with high bits", instAddRelationshipDependency,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "c"), 0, 0x100, 0, 0}; }, ""},
      {"relation 2", instAddRelationshipDependency,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "c"), 0, 2, 0, 0}; }, "INVALID PARAMETER 'RELATION'"},
      {"rank 16", instAddRelationshipDependency,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "c"), 0, 0, 2, 16}; },
       "INVALID PARAMETER 'EVALUATIONRANK'"},
      {"read args M", instReadConfiguration,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "l"), t(b, "i"), 2, 0x4D}; }, ""},
      {"read args m", instReadConfiguration,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "l"), t(b, "i"), 0, 0x6D}; },
       "INVALID PARAMETER 'READ ACTION ARGS'"},
      {"read action 3", instReadConfiguration,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "l"), t(b, "i"), 3, 0x46}; },
       "INVALID PARAMETER 'READ ACTION'"},
      {"366 days", instQueryOverride,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{0, 0, t(b, "s"), 0x20040229u, 366}; }, ""},
      {"no days", instQueryOverride,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{0, 0, t(b, "s"), 0x20040229u, 0}; },
       "INVALID PARAMETER 'NUMOFDAYS'"},
      {"367 days", instQueryOverride,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{0, 2, t(b, "s"), 0x20040229u, 367}; },
       "INVALID PARAMETER 'NUMOFDAYS'"},
      {"override date", instQueryOverride,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{0, 1, t(b, "s"), 0x20030229u, 1}; },
       "INVALID PARAMETER 'DATE', REASON: 20030229 IS NOT VALID"},
      {"override type", instQueryOverride,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{0, 3, t(b, "s"), 0x20040229u, 1}; },
       "INVALID PARAMETER 'TYPE'"},
      {"timer stop marker", instStartTimer,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "t"), 2, 0xFFFFFFFFu, 0}; }, ""},
      {"timer stop date", instStartTimer,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "t"), makeDate(103, 2, 29), 0, 0}; },
       "INVALID PARAMETER 'TIMER DATE', REASON: DATE IS NOT VALID"},
      {"history log of table 0", instQueryHistoryLogData, [](WorkItemBuilder&) { return std::vector<uint32_t>{0, 1}; }, ""},
      {"history log selection 2", instQueryHistoryLogData,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{0, 2}; }, "INVALID PARAMETER 'FORSELECTEDRESOURCES'"},
      {"history selection 3", instQueryHistory,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 3}; },
       "INVALID PARAMETER 'FORSELECTEDRESOURCES'"},
      {"history end time without date", instClearHistoryLogData,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{0, 0, 0, 0, 5, 0}; },
       "INVALID PARAMETER 'HISTORY-END DATE/TIME (NULL DATE, NON-NULL TIME)', REASON: TIME OR DATE IS NOT VALID"},
      {"update mode 0", instUpdateConfiguration,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{0, t(b, "s")}; }, "INVALID PARAMETER 'UPDATE MODE'"},
      {"update without source", instUpdateConfiguration, [](WorkItemBuilder&) { return std::vector<uint32_t>{2, 0}; },
       "INVALID PARAMETER 'CONFIG SOURCE ID', REASON: NULL STRING IS NOT EXPECTED"},
      {"apply action 0", instApplyConfiguration, [](WorkItemBuilder&) { return std::vector<uint32_t>{0}; },
       "INVALID PARAMETER 'APPLY ACTION'"},
      {"enable queue 0x65", instEnableQueueProcessing, [](WorkItemBuilder&) { return std::vector<uint32_t>{0x65}; }, ""},
      {"enable queue 2", instEnableQueueProcessing, [](WorkItemBuilder&) { return std::vector<uint32_t>{2}; },
       "INVALID PARAMETER 'QUEUE-ID'"},
      {"disable queue 0", instDisableQueueProcessing, [](WorkItemBuilder&) { return std::vector<uint32_t>{0}; },
       "INVALID PARAMETER 'QUEUE-ID'"},
      {"shared 2", instAddAgentRole, [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "r"), 2, 0, 0}; },
       "INVALID PARAMETER 'SHARED'"},
      {"state model 3", instCreateCorrelation,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "t"), t(b, "c"), 3, 0, 0}; },
       "INVALID PARAMETER 'STATEMODEL'"},
      {"condition direction 2", instAddRelationshipCondition,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "c"), t(b, "r"), 2, 0, 0, 0}; },
       "INVALID PARAMETER 'DIRECTION'"},
      {"sub-relationships 2", instRemoveRelationship,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "r"), t(b, "s"), 2}; },
       "INVALID PARAMETER 'INCLUDINGSUBRELS'"},
      {"order with both arrays", instAddAgentOrder,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "r"), 1, 0, 0, 0, 1, t(b, "x"), 1, t(b, "y")}; },
       ""},
      {"order without its second array", instAddAgentOrder,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "r"), 1, 0, 0, 0, 1, t(b, "x")}; },
       "INVALID PARAMETER 'RESET VARIABLE ID', REASON: ARRAY EXCEEDS INSTRUCTION"},
      {"order whose second array runs past it", instAddAgentOrder,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "r"), 1, 0, 0, 0, 0, 3, t(b, "y")}; },
       "INVALID PARAMETER 'STRING-ARRAY', REASON: ARRAY EXCEEDS INSTRUCTION"},
      {"timer without action", instCreateTimer,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "t"), 0, 0, 0, 0, 0, 0, 0, 0}; },
       "INVALID PARAMETER 'ACTION ID', REASON: NULL STRING IS NOT EXPECTED"},
      {"selection direction 2", instAddByRelationship,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{0, 0, 1, t(b, "r"), 2}; },
       "INVALID PARAMETER 'DIRECTION'[ 0 ]"},
      {"class direction 3", instAddRelationshipClass,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "c"), 1, t(b, "r"), 3}; }, ""},
      {"event parameter type 5", instDefineEvent, [](WorkItemBuilder&) { return std::vector<uint32_t>{1, 1, 1, 5, 0}; },
       "INVALID PARAMETER 'EVENT PARAM TYPE ID'[ 0 ], REASON: 5 IS NOT VALID"},
      {"schedule type 3", instSetSchedule, [&](WorkItemBuilder& b) { return std::vector<uint32_t>{3, t(b, "s"), 0}; },
       "INVALID PARAMETER 'TYPE'"},
      {"override of 30 February", instDestroyOverride,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{0, t(b, "s"), 1, 0x20040230u}; },
       "INVALID PARAMETER 'DATE'[ 0 ], REASON: 20040230 IS NOT VALID"},
      {"message with null parameters", instSendMessage,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "m"), 2, 0, t(b, "p")}; }, ""},
      {"unclosed parenthesis", instFilterByResourceName,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{1, t(b, "(")}; },
       "INVALID PARAMETER 'RESOURCE ID FILTER'[ 0 ], REASON: INVALID REGULAR EXPRESSION"},
      {"null second resource", instAddByName, [&](WorkItemBuilder& b) { return std::vector<uint32_t>{2, t(b, "a"), 0}; },
       "INVALID PARAMETER 'RESOURCE ID'[ 1 ], REASON: NULL STRING IS NOT EXPECTED"},
      {"entry at the dictionary's count", instCreateResource, [](WorkItemBuilder&) { return std::vector<uint32_t>{2}; },
       "INVALID PARAMETER 'RESOURCE ID', REASON: INVALID DICTIONARY ENTRY"},
      {"order without its action word", instSendOrder, [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "r")}; },
       "INVALID INSTRUCTION LENGTH"},
      {"group closed without open", instAddCorrelationOperator,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "t"), t(b, "c"), 1, 0xFFFFFFFFu, 0, 0, 0}; },
       "INVALID OPERATORS STRUCTURE"},
      {"disconnect without reason", instDisconnectAgent, [](WorkItemBuilder&) { return std::vector<uint32_t>{0, 0}; },
       "INVALID PARAMETER 'REASON', REASON: NULL STRING IS NOT EXPECTED"},
      {"generated request without source", instGenerateRequest,
       [&](WorkItemBuilder& b) { return std::vector<uint32_t>{t(b, "i"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; },
       "INVALID PARAMETER 'VARID REQUEST SOURCE ID', REASON: NULL STRING IS NOT EXPECTED"},
      {"order id of order removal", instRemoveAgentOrder, [](WorkItemBuilder&) { return std::vector<uint32_t>{0, 1}; },
       "INVALID PARAMETER 'ORDER ID', REASON: NULL STRING IS NOT EXPECTED"},
      {"queue processing without its word", instEnableQueueProcessing,
       [](WorkItemBuilder&) { return std::vector<uint32_t>{}; }, "INVALID INSTRUCTION LENGTH"},
  };
  for (const Case& c : cases) {
    // Every row shares the one expectation below, so the row name in the trace is what identifies
    // a failure.
    SCOPED_TRACE(c.name);
    // A new builder per row keeps texts and instructions of earlier rows out of this item. The row
    // with dictionary entry 2 relies on this, as it must find no added text.
    WorkItemBuilder b(false, false);
    // Arguments are evaluated before the call, so the row's texts are already in the builder when
    // the instruction is appended.
    b.instr(c.code, c.operands(b));
    // An accepted branch gets an instruction behind it, so it is not the last one in the item. The
    // rejected branch row is left alone because its condition already decides the result. An empty
    // text is recognised by its first character being 0.
    if (c.code == instBranch && *c.text == 0) b.instr(instEvaluate);
    EXPECT_EQ(check(b), c.text);
  }
}

// Both byte orders reach the same checks: words are swapped before the
// handler for every instruction that allows it.
TEST_F(OperandCheckTest, ForeignByteOrderReachesTheSameChecks) {
  // The same expectations run for native and foreign items, so a word left unswapped shows up as a
  // different result. For example, 366 is 0x0000016E and would read as 0x6E010000, far outside the
  // accepted days.
  for (bool other : {false, true}) {
    SCOPED_TRACE(other);
    WorkItemBuilder b(other, other);
    b.instr(instAddRequestPropagation, {b.text("q"), 1, b.text("r"), 1, 1, 2});
    b.instr(instQueryOverride, {0, 0, b.text("s"), 0x20040229u, 366});
    EXPECT_EQ(check(b), "");
    // Instructions are numbered from 1 in the order they were added, and operands start at word 2,
    // so the fifth operand of the second instruction is word 6. Reading it after check() shows
    // that the swapped value stays in the item for later use. Keep this ahead of the next check(),
    // since instruction() is not told which item is meant.
    EXPECT_EQ(instruction(2)[6], 366u);
    // The rejected instruction gets its own item, so the accepted one above can still be expected
    // to yield an empty text.
    WorkItemBuilder bad(other, other);
    bad.instr(instRemoveRequestPropagation, {bad.text("q"), 1, bad.text("r"), 2, 0});
    EXPECT_EQ(check(bad), "INVALID PARAMETER 'DIRECTION'");
  }
}

// The footprint's text must end inside its instruction, since the run hands
// it on as a terminated text.
TEST_F(OperandCheckTest, FootprintTextEndsInsideItsInstruction) {
  // Only the second flag is set here, which exercises the text conversion without foreign byte
  // order.
  WorkItemBuilder ok(false, true);
  // Three characters and the terminating zero take exactly the four bytes of one word, the
  // tightest text that still passes.
  ok.footprint(instFootprint, "abc");
  EXPECT_EQ(check(ok), "");
  // The text starts at word 3, one word after the first operand. The comparison must follow
  // check(), because it expects the text to have been converted in place.
  EXPECT_STREQ(reinterpret_cast<const char*>(instruction(1) + 3), "abc") << "converted to ASCII";
  WorkItemBuilder unterminated(false, false);
  // Four characters fill the word completely and leave no room for a terminator inside the
  // instruction.
  unterminated.footprint(instFootprint, "abcd");
  EXPECT_EQ(check(unterminated), "INVALID PARAMETER 'FOOTPRINT', REASON: TEXT EXCEEDS INSTRUCTION");
}

// Both maps hold the same 131 codes; the preprocessor's translation flags
// are clear for the two instructions with inline data and the twelve
// without operands.
TEST(PreprocessorMapTest, MatchesTheInstructionSet) {
  Preprocessor p;
  // Starting previous at 0 also requires the first code to be above 0.
  unsigned int n = 0, clear = 0, previous = 0;
  Preprocessor::Map::Cursor c(p.getMap());
  // The count goes up after each completed pass, together with the step to the next element, so n
  // ends as the number of elements visited, and stays 0 for an empty map.
  for (bool more = c.setToFirst(); more; more = c.setToNext(), ++n) {
    const unsigned int code = c.element()->getInstructionCode();
    // Strictly ascending codes rule out duplicates, so the total below counts distinct
    // instructions.
    EXPECT_GT(code, previous);
    previous = code;
    // The comparison yields 1 for an instruction whose flag is clear and 0 otherwise, so the sum
    // is their number.
    clear += c.element()->canTranslateAllWords() == 0;
  }
  // Both totals are exact: adding or removing an instruction means updating 131, and also 14 if
  // its flag is clear.
  EXPECT_EQ(n, 131u);
  EXPECT_EQ(clear, 14u);
  // The total of 14 would still hold if two instructions had exchanged their flags, so three of
  // them are checked by name, two set and one clear.
  EXPECT_NE(p.locate(instDisableQueueProcessing)->canTranslateAllWords(), 0);
  EXPECT_NE(p.locate(instDstSwitched)->canTranslateAllWords(), 0);
  EXPECT_EQ(p.locate(instDestroyResource)->canTranslateAllWords(), 0);
}

}  // namespace
