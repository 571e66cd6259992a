// Procedures and their dump, the return-code table of a response and the
// warning suppressions, through preprocessed work items; procedures of a
// global-procedure factory and what they release.
#include "pcode/qelpcode_procedure.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <iterator>
#include <set>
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
typedef Interpreter::Context Context;

// Tests build a work item, preprocess and perhaps run it through the base fixture, then read back
// the externalized response, so they check the words a reader gets and not the engine's internal
// tables.
class ProcedureTest : public PCodeTest {
 protected:
  // The response of the work item as its reader would read it.
  ReadVector response() {
    QelDataVector::OutMsg* out = msg->getOutMsg(0);
    // The size is reported in bytes, so dividing by 4 gives the number of words; the read-back
    // below gets bytes again.
    std::vector<unsigned int> words(out->getExternalizedSize(0) / 4);
    // Return code and reason are taken from the context at this moment, so response() belongs
    // after the last run or setRetCode whose effect a test wants to see.
    out->externalize(words.data(), context().getRetCode(), context().getRetCodeReason(), 0);
    return outmsg_test::readBack(words.data(), words.size() * 4);
  }
  // Linear search by table id, null when the table is absent. The result points into v, so v must
  // outlive it.
  static const ReadTable* table(const ReadVector& v, unsigned int id) {
    for (const ReadTable& t : v.tables)
      if (t.id == id) return &t;
    return nullptr;
  }
  // The dump lines of row r of the dump table.
  static std::vector<std::string> dumpLines(const ReadVector& v, size_t r) {
    // A missing table or a row beyond the end yields an empty list, which then fails the
    // comparison without an out-of-range read. Cell 0 of each block is an index into v.texts, and
    // at() throws on a bad one.
    std::vector<std::string> lines;
    const ReadTable* t = table(v, 0x8000020Cu);
    if (t == nullptr || r >= t->blocks.size()) return lines;
    for (const auto& block : t->blocks[r]) lines.push_back(v.texts.at(block[0]));
    return lines;
  }
};

// Checks the preprocessed code first by walking it word by word, then runs it on the base
// interpreter, where each unsupported instruction reports one problem.
TEST_F(ProcedureTest, EveryInstructionPassesAndReachesTheBase) {
  WorkItemBuilder b(true, true);
  addEveryInstruction(b);
  ASSERT_EQ(check(b), "");
  std::set<unsigned int> codes;
  QelDataVector::Code* code = main()->getCode();
  // Word 0 of an instruction is its length in bytes and word 1 its op code, so adding word 0 leads
  // to the next instruction until uLength is used up. A length of zero would keep the loop on the
  // same spot.
  for (unsigned char* at = reinterpret_cast<unsigned char*>(code->firstInstruction());
       at < reinterpret_cast<unsigned char*>(code) + code->uLength; at += reinterpret_cast<unsigned int*>(at)[0])
    codes.insert(reinterpret_cast<unsigned int*>(at)[1]);
  // The set folds repeated op codes, so this compares the number of different instructions with
  // the sample count. AddGlobalProcedure is expected not to be among them.
  EXPECT_EQ(codes.size(), kSampledInstructions);
  EXPECT_EQ(codes.count(instAddGlobalProcedure), 0u);
  context().runProcedure(main());
  // All but the five control instructions and DisableQueueProcessing are
  // unsupported by the base.
  EXPECT_EQ(context().getNumberOfReportedProblems(), kSampledInstructions - 6);
  EXPECT_EQ(context().getRetCode(), 8u);
  // The same pair of 8 and 0x10A8 appears in the next test together with the text "Unsupported
  // instruction".
  EXPECT_EQ(context().getRetCodeReason(), 0x10A8u);
  EXPECT_STREQ(context().getFootprint(), "every instruction");
}

// Fills the return-code table from two sources: rows 0 and 1 come from two instructions the base
// does not support, rows 2 and 3 from direct setRetCode calls made after the run.
TEST_F(ProcedureTest, ReturnCodeRowsNameProcedureInstructionAndText) {
  WorkItemBuilder b(false, false);
  b.instr(instEvaluate).instr(instQueryHistoryLogData, {0, 0});
  ASSERT_EQ(preprocess(b), 1);
  context().runProcedure(main());
  // This overload names the procedure and index itself; the one below gives neither, only code,
  // reason and text.
  context().setRetCode("TIMERPROC", 4, QelDataVector::rcInformation, QelDataVector::rsnRoleNotFound, "r1");
  context().setRetCode(QelDataVector::rcWarning, QelDataVector::rsnBrokenRelationships, nullptr);
  // The dump has to be made before response() externalizes the message, or its table would not be
  // among those read back.
  msg->getOutMsg(0)->makeDump();
  ReadVector v = response();
  const ReadTable* rc = table(v, 0x80000401u);
  ASSERT_NE(rc, nullptr);
  ASSERT_EQ(rc->rows.size(), 4u);
  // Columns: code, reason, procedure, index, op code, mnemonic, step, text
  // (by the descriptor's order of fixed columns).
  auto col = [&](size_t row, unsigned int id) {
    // The cells of a row stand in the order of rc->fixed, so the position of the column id is also
    // the position of the cell.
    for (size_t c = 0; c < rc->fixed.size(); ++c)
      if (rc->fixed[c].first == id) return rc->rows[row][c];
    // A column that is absent gives a value no expectation below uses, and as a text index it
    // makes at() throw, so a lost column cannot pass unnoticed.
    return 0xFFFFFFFFu;
  };
  EXPECT_EQ(col(0, 0xB010), 8u);
  EXPECT_EQ(col(0, 0xB020), 0x10A8u);
  // The work item's id "WI" and the procedure's name "MAIN" are joined by a dot for failures
  // inside an instruction.
  EXPECT_EQ(v.texts.at(col(0, 0xB031)), "WI.MAIN");
  EXPECT_EQ(col(0, 0xB040), 1u);
  EXPECT_EQ(col(0, 0xB050), instEvaluate);
  EXPECT_EQ(v.texts.at(col(0, 0xB061)), "Evaluate");
  // Steps count from 1: Evaluate is step 1 here, and the second instruction, checked below, is
  // step 2.
  EXPECT_EQ(col(0, 0xB080), 1u);
  EXPECT_EQ(v.texts.at(col(0, 0xB071)), "Unsupported instruction");
  EXPECT_EQ(v.texts.at(col(1, 0xB061)), "QueryHistoryLogData");
  EXPECT_EQ(col(1, 0xB080), 2u);
  // Outside an instruction: no work-item prefix, no op code, no step.
  EXPECT_EQ(v.texts.at(col(2, 0xB031)), "TIMERPROC");
  EXPECT_EQ(col(2, 0xB040), 4u);
  EXPECT_EQ(col(2, 0xB050), 0u);
  EXPECT_EQ(v.texts.at(col(2, 0xB071)), "Role not found, r1") << "information has no PROBLEM WITH";
  EXPECT_EQ(col(3, 0xB020), 0x100Cu);
  // With no reporter's text this reason leaves the description empty, whereas rsnTableNotFound in
  // the next test still shows its own text.
  EXPECT_EQ(v.texts.at(col(3, 0xB071)), "");
  // The procedure that failed twice is dumped once.
  const ReadTable* dump = table(v, 0x8000020Cu);
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->rows.size(), 1u);
  // The comparison is exact, including the blank that follows QueryHistoryLogData although no
  // operand text comes after it.
  EXPECT_EQ(dumpLines(v, 0), (std::vector<std::string>{"Evaluate", "QueryHistoryLogData "}));
  // Four rows but three problems: the two instruction errors and the warning count, the
  // information row does not.
  EXPECT_EQ(context().getNumberOfReportedProblems(), 3u);
}

// The row's description puts the reporter's text behind the reason's text;
// the trace line carries the reason's text alone and the reporter's text in
// parentheses.
TEST_F(ProcedureTest, TheTraceLineCarriesTheReasonsTextAndTheRowTheWholeDescription) {
  // The work item is only preprocessed, not run, so the rows and trace lines come solely from the
  // setRetCode calls in the loop.
  WorkItemBuilder b(false, false);
  b.instr(instEvaluate);
  ASSERT_EQ(preprocess(b), 1);
  struct Case {
    QelDataVector::RetCode code;
    const char* text;
    const char* row;
    const char* line;
  } cases[] = {
      {QelDataVector::rcInstructionError, "77", "Table not found, PROBLEM WITH: 77",
       "ZANDU-SETRETCODE 8:4136:Table not found (77)"},
      {QelDataVector::rcInformation, "77", "Table not found, 77", "ZANDU-SETRETCODE 2:4136:Table not found (77)"},
      {QelDataVector::rcWarning, nullptr, "Table not found", "ZANDU-SETRETCODE 4:4136:Table not found"},
  };
  for (const Case& c : cases) {
    // Clearing the trace lets each pass compare against exactly one line. The rows are not cleared
    // and pile up in the order of the cases.
    qel_host_trace_clear();
    context().setRetCode(c.code, QelDataVector::rsnTableNotFound, c.text);
    EXPECT_EQ(traces(), std::vector<std::string>{c.line});
  }
  ReadVector v = response();
  const ReadTable* rc = table(v, 0x80000401u);
  ASSERT_NE(rc, nullptr);
  ASSERT_EQ(rc->rows.size(), std::size(cases));
  // Starts at the size as a "not found" mark, which the ASSERT_LT below turns into a failure
  // before the value is used as an index.
  size_t text = rc->fixed.size();
  for (size_t k = 0; k < rc->fixed.size(); ++k)
    if (rc->fixed[k].first == 0xB071u) text = k;
  ASSERT_LT(text, rc->fixed.size());
  // Row r belongs to case r, because each setRetCode call appended one row.
  for (size_t r = 0; r < std::size(cases); ++r) EXPECT_EQ(v.texts.at(rc->rows[r][text]), cases[r].row) << r;
}

// Suppressions are counted per op code and reason. Instructions 1 and 2 raise AddByName to two, 4
// lowers it to one, so 3 and 5 stay silent. Instruction 9 switches off with an empty reason list
// and thereby lifts what is left, so 10 reports. RemoveByName was not named and reports at 6.
TEST_F(ProcedureTest, WarningsAreSuppressedPerInstructionAndReason) {
  // The three operations report the same reason, so whether a line appears depends only on the op
  // code and on being a warning or an error.
  struct Warner : Interpreter {
    void addByName(Context* c, const ArrayOfStrings*) override {
      c->setRetCode(QelDataVector::rcWarning, QelDataVector::rsnNoMatches, nullptr);
    }
    void removeByName(Context* c, const ArrayOfStrings*) override {
      c->setRetCode(QelDataVector::rcWarning, QelDataVector::rsnNoMatches, nullptr);
    }
    void addByRole(Context* c, const ArrayOfStrings*) override {
      c->setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnNoMatches, nullptr);
    }
  } warner;
  Context ctx(&warner);
  WorkItemBuilder b(false, false);
  const uint32_t r = b.text("r");
  // The operands are the op code concerned, 1 to suppress or 0 to lift, the number of reasons and
  // then the reasons; 0x1008 is the reason the operations above report.
  b.instr(instSetWarningSuppression, {instAddByName, 1, 1, 0x1008})
      .instr(instSetWarningSuppression, {instAddByName, 1, 1, 0x1008})
      .instr(instAddByName, {1, r})
      .instr(instSetWarningSuppression, {instAddByName, 0, 1, 0x1008})
      .instr(instAddByName, {1, r})  // still suppressed once
      .instr(instRemoveByName, {1, r})
      .instr(instSetWarningSuppression, {instAddByRole, 1, 1, 0x1008})
      .instr(instAddByRole, {1, r})  // an error is recorded
      .instr(instSetWarningSuppression, {instAddByName, 0, 0})
      .instr(instAddByName, {1, r});
  // The words go into the fixture's member, not a local, because msg is preprocessed from this
  // buffer and outlives this scope.
  vector = b.build();
  ASSERT_EQ(msg->preprocess(&ctx, vector.data(), static_cast<unsigned int>(vector.size() * 4), "WI"), 1);
  qel_host_trace_clear();
  ctx.runProcedure(main());
  std::vector<std::string> mnemonics;
  for (const std::string& line : traces())
    if (line.rfind("ZANDU-PCODE ", 0) == 0) mnemonics.push_back(line.substr(12));
  EXPECT_EQ(mnemonics, (std::vector<std::string>{"WI.MAIN.6:RemoveByName", "WI.MAIN.8:AddByRole",
                                                 "WI.MAIN.10:AddByName"}));
  // The last report was a warning with code 4, yet the error's 8 stands: the context keeps the
  // worst code, not the latest.
  EXPECT_EQ(ctx.getRetCode(), 8u);
  // Suppressing with an empty list changes nothing.
  ctx.enableWarning(instAddByName, 0, nullptr);
  EXPECT_FALSE(ctx.isWarningSuppressed(instAddByName, 0x1008));
  // Resetting hands back the old code and clears code and reason, while the count of reported
  // problems keeps its three.
  EXPECT_EQ(ctx.resetRetCode(), 8u);
  EXPECT_EQ(ctx.getRetCode(), 0u);
  EXPECT_EQ(ctx.getRetCodeReason(), 0u);
  EXPECT_EQ(ctx.getNumberOfReportedProblems(), 3u);
  // The message was preprocessed with the local context, so it is dropped here while ctx and
  // warner still exist.
  msg.reset();
}

// A dumper stand-in for one instruction, to show operands come from the
// operations through the context's operand texts.
struct AddByNameDumper : Interpreter {
  void addByName(Context* c, const ArrayOfStrings* a) override { c->dumpInstructionParam(a); }
  // The order of the calls is the order of the operands in the dumped line; date and time go
  // together through dumpTimeout.
  void startTimer(Context* c, const String& id, u32 date, u32 time, const String& ref) override {
    c->dumpInstructionParam(id);
    c->dumpTimeout(date, time);
    c->dumpInstructionParam(ref);
  }
  // The fixed 255 and 0 show how numbers are written, in hexadecimal without leading zeros: 4144
  // becomes 1030, 255 becomes FF.
  void queryMoreData(Context* c, u32 id) override {
    c->dumpInstructionParam(id);
    c->dumpInstructionParam(255u);
    c->dumpInstructionParam(0u);
  }
};

// The dump calls the dumper's operations with the real operands and must leave the context as it
// was: instruction pointer, interpreter, operand text and step count.
TEST_F(ProcedureTest, DumpShowsMnemonicsAndTheDumpersOperands) {
  AddByNameDumper dumper;
  WorkItemBuilder b(false, false);
  // The date packs year, month and day as 16, 8 and 8 bits. The time packs hour and minute above
  // 16 bits of milliseconds within the minute, so 59999 is 59 seconds and 999, printed as 59.0999.
  // A reference of 0 prints as NULL.
  b.instr(instAddByName, {2, b.text("a"), b.text("b")})
      .instr(instAddByName, {0})
      .instr(instBranch, {0, b.text("L"), 0, 0})
      .instr(instEvaluate)
      .instr(instBranchLabel, {b.text("L")})
      .instr(instDestroyResource)
      .instr(instDstSwitched, {5})
      .instr(instStartTimer, {b.text("t"), (2003u << 16) | (12u << 8) | 31u, (23u << 24) | (59u << 16) | 59999u, 0})
      .instr(instQueryMoreData, {4144})
      .instr(instEvaluate);
  ASSERT_EQ(preprocess(b), 1);
  instruction(10)[1] = 0x07010001u;
  unsigned int* before = context().getIP();
  // The dumper is a local object behind a shared pointer, so the pointer is set just for makeDump
  // and cleared before the test goes on.
  cv_pDumper = &dumper;
  context().setFootprint("kept");
  // Nothing has failed here, so the procedure has to be put forward for the dump by hand.
  msg->getOutMsg(0)->addProcedureForDump(main());
  msg->getOutMsg(0)->makeDump();
  cv_pDumper = nullptr;
  EXPECT_EQ(context().getIP(), before);
  EXPECT_EQ(context().getInterpreter(), &baseInterpreter);
  EXPECT_TRUE(context().getInstructionDump().empty());
  EXPECT_EQ(context().getExecutionStep(), 0u) << "a dump runs nothing";
  ReadVector v = response();
  const ReadTable* dump = table(v, 0x8000020Cu);
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(v.texts.at(dump->rows[0][0]), "MAIN");
  EXPECT_EQ(dump->rows[0][1], 0u) << "a procedure of the vector being run names no source";
  EXPECT_EQ(dumpLines(v, 0), (std::vector<std::string>{
                                 "AddByName string[ 2 ]={ \"a\", \"b\" }",
                                 "AddByName string[ 0 ]",
                                 "Branch ",  // the stand-in has no operation of its own here
                                 "Evaluate",
                                 "BranchLabel ",
                                 "DestroyResource ",
                                 "DstSwitched",
                                 "StartTimer \"t\", 2003-12-31, 23:59:59.0999, NULL",
                                 "QueryMoreData 1030, FF, 0",
                                 "????",
                             }));
}

// A factory for global procedures of this class: the procedure owns the
// block the reader copied, with references on its texts.
struct GlobalFactory : QelDataVector::InpMsg::Procedure::Factory {
  struct Global : Procedure {
    Global(QelDataVector::InpMsg* m, QelDataVector::Code* c, QelDataVector::Dictionary* d) : Procedure(m, c, d) {}
  };
  QelDataVector::InpMsg::Procedure* newProcedure(QelDataVector::InpMsg* m, QelDataVector::Code* c,
                                                 QelDataVector::Dictionary* d) override {
    return new Global(m, c, d);
  }
  // The cast back to Global is valid because newProcedure above creates nothing else; a procedure
  // must return to the factory that made it.
  void deleteProcedure(QelDataVector::InpMsg::Procedure* p) override { delete static_cast<Global*>(p); }
};

class GlobalProcedureTest : public ProcedureTest {
 protected:
  void SetUp() override {
    // The factory is set before the base SetUp runs, so that it is already in place for what is
    // built there.
    globalFactory = &factory;
    ProcedureTest::SetUp();
  }
  // A work item carrying the global procedure GP1 that names "gtext".
  void preprocessGlobal() {
    WorkItemBuilder g(false, false);
    g.instr(instCreateResource, {g.text("gtext")});
    std::vector<unsigned char> area = g.area("GP1");
    WorkItemBuilder b(false, false);
    // The global procedure is a complete code area of its own, carried as raw bytes behind the
    // operands. The third operand is its size plus 8 bytes.
    b.instrWithRaw(instAddGlobalProcedure, {b.text("GP1"), 0, static_cast<uint32_t>(8 + area.size()), 0}, area);
    ASSERT_EQ(preprocess(b), 1);
  }
  unsigned int usageOf(const char* text) {
    // An unknown text and one without references both give 0, so the caller need not tell them
    // apart.
    QelImmStr::Handle* h = structureDictionary->locateHandle(text);
    return h != nullptr ? QelImmStr::getUsage(h) : 0u;
  }
  GlobalFactory factory;
};

TEST_F(GlobalProcedureTest, NeverMadeGlobalItReleasesItsBlockAndTexts) {
  preprocessGlobal();
  auto* gp = static_cast<Procedure*>(msg->locateProcedure("GP1"));
  ASSERT_NE(gp, nullptr);
  EXPECT_TRUE(gp->isChecked());
  EXPECT_FALSE(gp->isGlobal());
  EXPECT_NE(gp->getDictionary(), nullptr);
  // The count is taken before the reset and compared relatively, since other holders of the text
  // may exist.
  const unsigned int held = usageOf("gtext");
  EXPECT_GE(held, 1u);
  // This is the message's own reset(), not that of the smart pointer, so msg stays usable; gp
  // dangles from here on.
  msg->reset();  // deletes it through its factory, still local
  EXPECT_EQ(usageOf("gtext"), held - 1);
}

TEST_F(GlobalProcedureTest, SetGlobalMovesItOutOfItsVector) {
  preprocessGlobal();
  auto* gp = static_cast<Procedure*>(msg->locateProcedure("GP1"));
  ASSERT_NE(gp, nullptr);
  EXPECT_EQ(main()->setGlobal(structureDictionary.get()), 0) << "code in the vector stays local";
  // A result of 1 means the procedure has left the message: it is no longer found there, its id
  // lives in the structure's dictionary, and the caller now owns it.
  EXPECT_EQ(gp->setGlobal(structureDictionary.get()), 1);
  EXPECT_TRUE(gp->isGlobal());
  EXPECT_EQ(msg->locateProcedure("GP1"), nullptr);
  EXPECT_EQ(QelImmStr::getDictionary(gp->getId().getHandle()), structureDictionary.get());
  msg->reset();
  // It outlives its vector and runs on its own copy.
  BaseInterpreter base;
  Context ctx(&base);
  ctx.runProcedure(gp);
  // Its single CreateResource is unsupported by the base, hence code 8 and one problem, proof that
  // the code still runs after the vector's message was reset.
  EXPECT_EQ(ctx.getRetCode(), 8u);
  EXPECT_EQ(ctx.getNumberOfReportedProblems(), 1u);
  // The message no longer deletes it, so the test must, through the same factory; that gives back
  // the last reference on "gtext".
  factory.deleteProcedure(gp);
  EXPECT_EQ(usageOf("gtext"), 0u);
}

}  // namespace
