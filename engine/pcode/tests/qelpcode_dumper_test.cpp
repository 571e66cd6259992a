// The dumper: the text every instruction's operands take in a procedure's
// dump, through preprocessed work items dumped into their response.
#include "pcode/qelpcode_dumper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pcode/qelpcode_instructions.h"
#include "support/instruction_samples.h"
#include "support/outmsg_reader.h"
#include "support/pcode_fixture.h"

namespace {

using namespace QelPCode;
using outmsg_test::ReadTable;
using outmsg_test::ReadVector;
typedef std::vector<uint32_t> W;

// dumpMain finds the dump in the response by this table id and passes over tables with another
// one.
constexpr unsigned int uDumpTable = 0x8000020Cu;
// 31 December 2003, 23:59:59.999 and its text.
constexpr uint32_t kDate = (2003u << 16) | (12u << 8) | 31u;
// The hour is in the top byte, the minute in the next, and the low 16 bits count milliseconds
// within the minute, so 59,999 stands for 59.999 seconds. The year in the date word is the full
// 2003, not an offset.
constexpr uint32_t kTime = (23u << 24) | (59u << 16) | 59999u;
// The fraction is printed as milliseconds in four digits, so 999 ms reads .0999.
const std::string kTimeout = "2003-12-31, 23:59:59.0999";
// A zero date and time is printed as digits, not as NULL, and its year shrinks to a single digit.
const std::string kNoTimeout = "0-00-00, 00:00:00.0000";

// Adds the dumper to the p-code fixture: it is set up after the base and cleaned up before it. A
// test first builds and checks a work item, since dumpMain relies on the message and on MAIN being
// there, and may then dump repeatedly.
class DumperTest : public PCodeTest {
 protected:
  void SetUp() override {
    PCodeTest::SetUp();
    setupDumper();
  }
  void TearDown() override {
    cleanupDumper();
    PCodeTest::TearDown();
  }

  // Dumps MAIN into the response once more and gives the lines of that row.
  std::vector<std::string> dumpMain() {
    QelDataVector::OutMsg* out = msg->getOutMsg(0);
    // MAIN has to be added before makeDump, and the size is asked for after it so that it covers
    // the new dump. getExternalizedSize counts bytes, hence the division by 4 for the word buffer
    // and the multiplication when it is read back.
    out->addProcedureForDump(main());
    out->makeDump();
    std::vector<unsigned int> words(out->getExternalizedSize(0) / 4);
    out->externalize(words.data(), context().getRetCode(), context().getRetCodeReason(), 0);
    ReadVector v = outmsg_test::readBack(words.data(), words.size() * 4);
    std::vector<std::string> lines;
    for (const ReadTable& t : v.tables) {
      if (t.id != uDumpTable || t.blocks.empty()) continue;
      // Dumping again adds to the same response, so the last row is the one made by this call. The
      // first word of a block is the key of the line's text, and at() throws if the texts read
      // back lack it.
      for (const auto& block : t.blocks.back()) lines.push_back(v.texts.at(block[0]));
    }
    return lines;
  }
};

// Runs without the fixture, because DumperTest would have made the dumper already and the first
// assertion needs a null pointer.
TEST(DumperSetup, SetupMakesTheDumperAndCleanupClearsIt) {
  ASSERT_EQ(cv_pDumper, nullptr);
  setupDumper();
  EXPECT_NE(dynamic_cast<Dumper*>(cv_pDumper), nullptr);
  cleanupDumper();
  EXPECT_EQ(cv_pDumper, nullptr);
  cleanupDumper();  // nothing to delete
  EXPECT_EQ(cv_pDumper, nullptr);
}

// Each row pairs a call that appends one instruction with the line expected for it. The rows share
// one MAIN and are compared by position, so a row that appended two instructions or none would
// fail the count check. In the expected lines numbers are hexadecimal without leading zeros, null
// texts read NULL, and a list shows its entry type, its count and then its entries in braces.
TEST_F(DumperTest, EveryKindOfOperandAndKeywordHasItsText) {
  const std::vector<std::pair<std::function<void(WorkItemBuilder&)>, std::string>> rows = {
      {[](WorkItemBuilder& b) { b.footprint(instFootprint, "fp text"); }, "Footprint \"fp text\""},
      {[](WorkItemBuilder& b) {
         b.instr(instSetWarningSuppression, {instAddByName, 1, 1, 0x1008});
       },
       "SetWarningSuppression 2020001, SUPPRESS, uInt[ 1 ]={ 1008 }"},
      {[](WorkItemBuilder& b) {
         // An empty list ends after its count, with no equals sign or braces.
         b.instr(instSetWarningSuppression, {instAddByName, 0, 0});
       },
       "SetWarningSuppression 2020001, ENABLE, uInt[ 0 ]"},
      {[](WorkItemBuilder& b) {
         b.instr(instSetUserBranchCondition, {0x10000004u, 0});
       },
       "SetUserBranchCondition USER4, FALSE"},
      {[](WorkItemBuilder& b) {
         // A value other than 1 serves here to show that a nonzero word, not just 1, is printed as
         // TRUE.
         b.instr(instSetUserBranchCondition, {0x10000001u, 5});
       },
       "SetUserBranchCondition USER1, TRUE"},
      {[](WorkItemBuilder& b) { b.instr(instEvaluate); }, "Evaluate"},
      {[](WorkItemBuilder& b) { b.instr(instDestroyResource); }, "DestroyResource "},
      {[](WorkItemBuilder& b) { b.instr(instDstSwitched, {3600}); }, "DstSwitched"},
      {[](WorkItemBuilder& b) { b.instr(instQueryMoreData, {7}); }, "QueryMoreData 7"},
      {[](WorkItemBuilder& b) { b.instr(instSetClusterName, {b.text("cluster")}); }, "SetClusterName \"cluster\""},
      {[](WorkItemBuilder& b) { b.instr(instDisableQueueProcessing, {1}); }, "DisableQueueProcessing 1"},
      {[](WorkItemBuilder& b) {
         // After the two flags comes the list: a count, then pairs of relationship name and
         // direction, where 1 is BACKWARD and 0 is FORWARD.
         b.instr(instAddByRelationship, {1, 1, 1, b.text("rel"), 1});
       },
       "AddByRelationship WITH-SUBRELS, ONLY-CHILDREN, relSpec[ 1 ]={ ( \"rel\", BACKWARD ) }"},
      {[](WorkItemBuilder& b) {
         b.instr(instRemoveByRelationship, {0, 0, 1, b.text("rel"), 0});
       },
       "RemoveByRelationship WITHOUT-SUBRELS, ALL, relSpec[ 1 ]={ ( \"rel\", FORWARD ) }"},
      {[](WorkItemBuilder& b) {
         b.instr(instQueryRelationshipPartners, {9, 1, 1, b.text("rel"), 0});
       },
       "QueryRelationshipPartners 9, WITH-SUBRELS, relSpec[ 1 ]={ ( \"rel\", FORWARD ) }"},
      {[](WorkItemBuilder& b) {
         // One word per entry carries both keywords: 3 gives NO-SUB-RELS and BACKWARD, 0 gives
         // INCLUDING-SUB-RELS and FORWARD.
         b.instr(instAddRelationshipClass, {b.text("class"), 2, b.text("rel"), 3, b.text("r2"), 0});
       },
       "AddRelationshipClass \"class\", relSpec[ 2 ]={ ( \"rel\", NO-SUB-RELS, BACKWARD ), "
       "( \"r2\", INCLUDING-SUB-RELS, FORWARD ) }"},
      {[](WorkItemBuilder& b) {
         b.instr(instRemoveRelationshipClass, {b.text("class"), 0});
       },
       "RemoveRelationshipClass \"class\", relSpec[ 0 ]"},
      {[](WorkItemBuilder& b) {
         // The leading 36 is the byte length of the table descriptor: 24 for its fixed words, 8
         // for one fixed column and 4 for one block column, nine words in total. The string list
         // starts right after it. Neither the length nor the fourth word appears in the dump, so a
         // changed column count means a changed length here but no extra text.
         b.instr(instQueryData,
                 {36, 7, 0x80000001u, 0x80000000u, 1, 0x2011, b.text("var/q"), 1, 0x2020, 1, b.text("^r")});
       },
       "QueryData 7, 80000001, fixedCol[ 1 ]={ ( 2011, \"var/q\" ) }, blockCol[ 1 ]={ 2020 }, "
       "string[ 1 ]={ \"^r\" }"},
      {[](WorkItemBuilder& b) {
         // The column's second word is 0 here, which prints as NULL in place of the quoted text.
         b.instr(instDefineQuery, {36, 8, 0x80000001u, 0, 1, 0x2011, 0, 1, 0x2020});
       },
       "DefineQuery 8, 80000001, fixedCol[ 1 ]={ ( 2011, NULL ) }, blockCol[ 1 ]={ 2020 }"},
      {[](WorkItemBuilder& b) {
         b.instr(instSetTransientVariable, {1, 1, b.text("var/a"), 1, 0});
       },
       "SetTransientVariable IGNORE-CHANGE, var[ 1 ]={ ( \"var/a\", 1, NULL ) }"},
      {[](WorkItemBuilder& b) {
         b.instr(instSetTransientVariable, {0, 0});
       },
       "SetTransientVariable PROCESS-CHANGE, var[ 0 ]"},
      {[](WorkItemBuilder& b) {
         // The operands after the first two are a start stamp, an end stamp and a scope. The three
         // QueryHistory rows take the scope through 0, 1 and 2, and put the real stamp first in
         // one place and then in the other, so swapped stamps would be noticed.
         b.instr(instQueryHistory, {10, 0, kDate, kTime, 0, 0, 0});
       },
       "QueryHistory A, 0, " + kTimeout + ", " + kNoTimeout + ", ALL"},
      {[](WorkItemBuilder& b) {
         b.instr(instQueryHistory, {10, 3, 0, 0, 0, 0, 1});
       },
       "QueryHistory A, 3, " + kNoTimeout + ", " + kNoTimeout + ", FOR-SELECTED-RESOURCES"},
      {[](WorkItemBuilder& b) {
         b.instr(instQueryHistory, {10, 0, 0, 0, kDate, kTime, 2});
       },
       "QueryHistory A, 0, " + kNoTimeout + ", " + kTimeout + ", GLOBAL"},
      {[](WorkItemBuilder& b) {
         // The last word is read the opposite way to ClearHistoryLogData below: here 1 prints as *
         // and 0 as FOR-SELECTED-RESOURCES, while there 0 is ALL and 1 is FOR-SELECTED-RESOURCES.
         b.instr(instQueryHistoryLogData, {0, 1});
       },
       "QueryHistoryLogData 0, *"},
      {[](WorkItemBuilder& b) {
         b.instr(instQueryHistoryLogData, {5, 0});
       },
       "QueryHistoryLogData 5, FOR-SELECTED-RESOURCES"},
      {[](WorkItemBuilder& b) {
         b.instr(instClearHistoryLogData, {3, 0, 0, kDate, kTime, 0});
       },
       "ClearHistoryLogData 3, " + kNoTimeout + ", " + kTimeout + ", ALL"},
      {[](WorkItemBuilder& b) {
         b.instr(instClearHistoryLogData, {0, 0, 0, 0, 0, 1});
       },
       "ClearHistoryLogData 0, " + kNoTimeout + ", " + kNoTimeout + ", FOR-SELECTED-RESOURCES"},
      {[](WorkItemBuilder& b) {
         // The two words after the name have two forms, chosen by their value. Small ones such as
         // 2 and 0x3C are printed as separate numbers, while kDate and kTime in the third
         // StartTimer row become one date and time. Two zeros take the number form here, unlike
         // the zero stamps of the history instructions.
         b.instr(instStartTimer, {b.text("timer"), 2, 0x3C, b.text("ref")});
       },
       "StartTimer \"timer\", 2, 3C, \"ref\""},
      {[](WorkItemBuilder& b) {
         b.instr(instStartTimer, {b.text("timer"), 0, 0, 0});
       },
       "StartTimer \"timer\", 0, 0, NULL"},
      {[](WorkItemBuilder& b) {
         b.instr(instStartTimer, {b.text("timer"), kDate, kTime, b.text("ref")});
       },
       "StartTimer \"timer\", " + kTimeout + ", \"ref\""},
      {[](WorkItemBuilder& b) {
         b.instr(instUpdateConfiguration, {1, b.text("cfg")});
       },
       "UpdateConfiguration PARTIAL, \"cfg\""},
      {[](WorkItemBuilder& b) {
         b.instr(instUpdateConfiguration, {2, b.text("cfg")});
       },
       "UpdateConfiguration COMPLETE, \"cfg\""},
      {[](WorkItemBuilder& b) {
         b.instr(instAddRequestPropagation, {b.text("req"), 1, b.text("rel"), 1, 0, 2});
       },
       "AddRequestPropagation \"req\", 1, \"rel\", BACKWARD, WITHOUT-SUBRELS, 2"},
      {[](WorkItemBuilder& b) {
         b.instr(instRemoveRequestPropagation, {b.text("req"), 1, b.text("rel"), 0, 1});
       },
       "RemoveRequestPropagation \"req\", 1, \"rel\", FORWARD, WITH-SUBRELS"},
      {[](WorkItemBuilder& b) {
         // The fourth word picks the kind of result: 0 is TWO-STATE here, while the rows for
         // AddRelationshipCondition and CreateCorrelation cover 2 as NUMERIC and 1 as THREE-STATE.
         b.instr(instAddRelationshipDependency, {b.text("cond"), 1, 0x101, 0, 1});
       },
       "AddRelationshipDependency \"cond\", BACKWARD, 101, TWO-STATE, 1"},
      {[](WorkItemBuilder& b) {
         b.instr(instRemoveRelationshipDependency, {b.text("cond"), 0});
       },
       "RemoveRelationshipDependency \"cond\", FORWARD"},
      {[](WorkItemBuilder& b) {
         b.instr(instAddRelationshipCondition, {b.text("cond"), b.text("rel"), 0, 2, 15, 1, b.text("trg")});
       },
       "AddRelationshipCondition \"cond\", \"rel\", FORWARD, NUMERIC, F, string[ 1 ]={ \"trg\" }"},
      {[](WorkItemBuilder& b) {
         b.instr(instRemoveRelationshipCondition, {b.text("cond"), b.text("rel"), 1});
       },
       "RemoveRelationshipCondition \"cond\", \"rel\", BACKWARD"},
      {[](WorkItemBuilder& b) {
         // An operator entry takes four words: a code, a variable name, a second text that may be
         // null, and a number.
         b.instr(instAddRelationshipConditionOperator,
                 {b.text("cond"), b.text("rel"), 0, 1, 0x301, b.text("var/a"), 0, 5});
       },
       "AddRelationshipConditionOperator \"cond\", \"rel\", FORWARD, operator[ 1 ]={ ( 301, \"var/a\", NULL, 5 ) }"},
      {[](WorkItemBuilder& b) {
         b.instr(instCreateCorrelation, {b.text("trg"), b.text("cor"), 1, 3, 0});
       },
       "CreateCorrelation \"trg\", \"cor\", THREE-STATE, 3, string[ 0 ]"},
      {[](WorkItemBuilder& b) {
         b.instr(instAddAgentRole, {b.text("role"), 0, 2, 0});
       },
       "AddAgentRole \"role\", NON-SHARED:, 2, NULL"},
      {[](WorkItemBuilder& b) {
         b.instr(instAddAgentRole, {b.text("role"), 1, 0, b.text("trg")});
       },
       "AddAgentRole \"role\", SHARED, 0, \"trg\""},
      {[](WorkItemBuilder& b) {
         b.instr(instRemoveRelationship, {b.text("rel"), b.text("res/b"), 1});
       },
       "RemoveRelationship \"rel\", \"res/b\", WITH-SUBRELS"},
      {[](WorkItemBuilder& b) {
         b.instr(instRemoveRelationship, {b.text("rel"), b.text("res/b"), 0});
       },
       "RemoveRelationship \"rel\", \"res/b\", WITHOUT-SUBRELS"},
      {[](WorkItemBuilder& b) {
         // The date word holds its decimal digits as hexadecimal digits, so hexadecimal output
         // reads as the date itself, whereas the plain number 31 comes out as 1F.
         b.instr(instQueryOverride, {14, 1, b.text("sched"), 0x20261226u, 31});
       },
       "QueryOverride E, 1, \"sched\", 20261226, 1F"},
      {[](WorkItemBuilder& b) {
         b.instr(instReadConfiguration, {b.text("loc"), b.text("id"), 1, 0x4D});
       },
       "ReadConfiguration \"loc\", \"id\", REFRESH, 4D"},
      {[](WorkItemBuilder& b) {
         b.instr(instReadConfiguration, {b.text("loc"), b.text("id"), 2, 0x46});
       },
       "ReadConfiguration \"loc\", \"id\", RECOVER, 46"},
      {[](WorkItemBuilder& b) { b.instr(instApplyConfiguration, {1}); }, "ApplyConfiguration UPDATE"},
      {[](WorkItemBuilder& b) { b.instr(instApplyConfiguration, {2}); }, "ApplyConfiguration CANCEL"},
      {[](WorkItemBuilder& b) {
         // The two stamps take two words each and print as one text each. The 0 after them is a
         // null text, and the 1 that follows counts the variable entries of three words.
         b.instr(instAddRequest,
                 {b.text("req"), b.text("src"), 1, 2, 3, kDate, kTime, 0, 0, 0, 1, b.text("var/r"), 0, 0});
       },
       "AddRequest \"req\", \"src\", 1, 2, 3, " + kTimeout + ", " + kNoTimeout +
           ", NULL, var[ 1 ]={ ( \"var/r\", 0, NULL ) }"},
      {[](WorkItemBuilder& b) {
         // An interval takes 13 words: the date, a number and five UP words, then a number and
         // five DN words. The groups have a fixed length, so entries of 0xFFFFFFFF are printed
         // too, and 0x08001200 loses its leading zero.
         b.instr(instSetSchedule,
                 {1, b.text("sched"), 1, 0x20261226u, 1, 0x08001200u, 0x13001700u, 0xFFFFFFFFu, 0xFFFFFFFFu,
                  0xFFFFFFFFu, 2, 0x12001300u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
       },
       "SetSchedule 1, \"sched\", interval[ 1 ]={ ( 20261226, 1, UP( 8001200, 13001700, FFFFFFFF, FFFFFFFF, "
       "FFFFFFFF ), 2, DN( 12001300, FFFFFFFF, FFFFFFFF, FFFFFFFF, FFFFFFFF ) ) }"},
      {[](WorkItemBuilder& b) {
         b.instr(instDefineEvent, {1, 2, 2, 1, 0, 2, b.text("qual")});
       },
       "DefineEvent 1, 2, eventDataDescr[ 2 ]={ ( 1, NULL ), ( 2, \"qual\" ) }"},
      {[](WorkItemBuilder& b) {
         b.instr(instAddVariableHistory, {b.text("var/h"), 1, 1, b.text("msg")});
       },
       "AddVariableHistory \"var/h\", varHistoryMsg[ 1 ]={ ( 1, \"msg\" ) }"},
      {[](WorkItemBuilder& b) {
         b.instr(instCopyVariable, {1, b.text("var/a"), b.text("var/b")});
       },
       "CopyVariable copyVarSpec[ 1 ]={ ( \"var/a\", \"var/b\" ) }"},
      {[](WorkItemBuilder& b) {
         b.instr(instFilterByNumVariable, {1, b.text("var/n"), 5});
       },
       "FilterByNumVariable numVar[ 1 ]={ ( \"var/n\", 5 ) }"},
      {[](WorkItemBuilder& b) {
         b.instr(instFilterRequestsByTxtVariable, {b.text("req"), 1, b.text("var/t"), b.text("x+")});
       },
       "FilterRequestsByTxtVariable \"req\", txtVar[ 1 ]={ ( \"var/t\", \"x+\" ) }"},
      {[](WorkItemBuilder& b) {
         // Two lists follow one another, each led by its own count; the second count is found only
         // by stepping over the entries of the first.
         b.instr(instAddAgentOrder,
                 {b.text("role"), 1, 0xFF, 0, b.text("desc"), 1, b.text("var/o"), 1, b.text("var/r")});
       },
       "AddAgentOrder \"role\", 1, FF, NULL, \"desc\", string[ 1 ]={ \"var/o\" }, string[ 1 ]={ \"var/r\" }"},
      {[](WorkItemBuilder& b) {
         b.instr(instDestroyOverride, {1, b.text("sched"), 1, 0x20261226u});
       },
       "DestroyOverride 1, \"sched\", date[ 1 ]={ 20261226 }"},
      {[](WorkItemBuilder& b) {
         // There is no count here: the nine operands have fixed places, and a text left out must
         // still be passed as 0 to keep the later ones in position.
         b.instr(instCreateTimer, {b.text("timer"), 0, b.text("act"), b.text("var/d"), 0, 0, 0, 0, 1});
       },
       "CreateTimer \"timer\", NULL, \"act\", \"var/d\", NULL, NULL, NULL, NULL, 1"},
      {[](WorkItemBuilder& b) {
         b.instr(instRemoveVariableHistory, {b.text("var/h"), 2, 1, 0x1030});
       },
       "RemoveVariableHistory \"var/h\", uInt[ 2 ]={ 1, 1030 }"},
      {[](WorkItemBuilder& b) {
         b.instr(instDisconnectAgent, {0xFF, b.text("reason")});
       },
       "DisconnectAgent FF, \"reason\""},
  };
  WorkItemBuilder b(false, false);
  for (const auto& row : rows) row.first(b);
  ASSERT_EQ(check(b), "");
  // Taken after preprocessing, which may have reported problems of its own, so that the comparison
  // at the end covers the dump alone.
  const unsigned int uProblems = context().getNumberOfReportedProblems();
  const std::vector<std::string> lines = dumpMain();
  // Stops the test on a wrong count, because the loop below indexes lines by row number.
  ASSERT_EQ(lines.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(lines[i], rows[i].second) << "instruction " << i + 1;
  EXPECT_EQ(context().getNumberOfReportedProblems(), uProblems) << "the dumper reports nothing";
}

// A branch shows its condition and its target, and does not jump: every
// instruction is dumped once, in code order.
TEST_F(DumperTest, BranchShowsConditionAndTargetAndDoesNotJump) {
  WorkItemBuilder b(false, false);
  // The target is shown as instruction number and label: BranchLabel is the fifth instruction
  // counted from 1, which gives 5.LOOP. The second branch has a null label and so prints
  // EXIT-PROCEDURE. The instructions behind the unconditional branch must still show up.
  b.instr(instBranch, {0, b.text("LOOP"), 0, 0})
      .instr(instAddByName, {2, b.text("a"), b.text("b")})
      .instr(instBranch, {0x10000001u, 0, 0, 0})
      .instr(instEvaluate)
      .instr(instBranchLabel, {b.text("LOOP")})
      .instr(instAddByName, {0});
  ASSERT_EQ(check(b), "");
  EXPECT_EQ(dumpMain(), (std::vector<std::string>{
                            "Branch UNCONDITIONAL, 5.LOOP",
                            "AddByName string[ 2 ]={ \"a\", \"b\" }",
                            "Branch USER1, EXIT-PROCEDURE",
                            "Evaluate",
                            "BranchLabel \"LOOP\"",
                            "AddByName string[ 0 ]",
                        }));
  // Conditions the base context cannot check, set after preprocessing.
  const std::vector<std::pair<uint32_t, std::string>> conditions = {
      {1, "NO-RESOURCES-SELECTED"}, {2, "SOME-RESOURCES-SELECTED"},
      {3, "NO-AGENTS-SELECTED"},    {4, "SOME-AGENTS-SELECTED"},
      {0x10000002u, "USER2"},       {0x10000003u, "USER3"},
      {0x10000004u, "USER4"},       {5, "?????"},
      {0x10000005u, "?????"},
  };
  for (const auto& [uCondition, name] : conditions) {
    instruction(1)[2] = uCondition;
    EXPECT_EQ(dumpMain().at(0), "Branch " + name + ", 5.LOOP") << std::hex << uCondition;
  }
}

// Dumps one work item holding the sampled instructions and checks the form of the lines rather
// than their full text, then that the context looks as if nothing had run.
TEST_F(DumperTest, EverySampledInstructionDumpsWithoutTouchingTheRun) {
  WorkItemBuilder b(true, true);
  addEveryInstruction(b);
  ASSERT_EQ(check(b), "");
  // Remembered before the dump, since walking the code for it must leave the context's instruction
  // pointer where it was.
  unsigned int* before = context().getIP();
  const std::vector<std::string> lines = dumpMain();
  ASSERT_EQ(lines.size(), kSampledInstructions);
  for (const std::string& line : lines) {
    EXPECT_NE(line, "????");
    // Two commas with just a blank between them, or a comma at the end, would mean that an operand
    // was given a place but no text.
    EXPECT_EQ(line.find(", ,"), std::string::npos) << line;
    EXPECT_NE(line.back(), ',') << line;
  }
  EXPECT_EQ(lines[0], "Footprint \"every instruction\"");
  // Index 4 is the fifth instruction, and its label is the sixth, so the number in the target
  // counts from 1 while the vector counts from 0.
  EXPECT_EQ(lines[4], "Branch USER1, 6.L");
  EXPECT_EQ(context().getIP(), before);
  // The context must still belong to the interpreter of the fixture after the dump, not to the
  // dumper.
  EXPECT_EQ(context().getInterpreter(), &baseInterpreter);
  // An empty instruction dump and a step count of 0 show that the instructions were turned into
  // text without being executed.
  EXPECT_TRUE(context().getInstructionDump().empty());
  EXPECT_EQ(context().getExecutionStep(), 0u);
  EXPECT_EQ(context().getNumberOfReportedProblems(), 0u);
}

}  // namespace
