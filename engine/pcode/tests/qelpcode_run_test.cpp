// The instruction loop: preprocessed work items run through the executive's
// runners into a recording interpreter; branches, nesting, unknown and
// unsupported instructions, failures inside operations and refused code.
#include "pcode/qelpcode_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_instructions.h"
#include "support/pcode_fixture.h"

namespace {

using namespace QelPCode;
typedef Interpreter::Context Context;
constexpr unsigned int USER1 = 0x10000001u;

// Turns every interpreter call into one line of text, so a test can compare the whole run, its
// order included, with a single vector. The number in a line is the instruction's place in the
// procedure, counted from 1.
struct Recorder : Interpreter {
  std::vector<std::string> calls;
  std::function<void(Context*)> onEvaluate;
  // The line is recorded before the hook is called. A hook that throws or starts a nested run
  // therefore leaves its own line in front of whatever follows from it.
  void evaluate(Context* c) override {
    calls.push_back("evaluate " + std::to_string(c->getInstruction()));
    if (onEvaluate) onEvaluate(c);
  }
  void createResource(Context* c, const String& s) override {
    calls.push_back(std::string("create ") + s.getText() + " " + std::to_string(c->getInstruction()));
  }
  void addAgentOrder(Context*, const String&, u32, u32, const String&, const String&, const ArrayOfStrings* first,
                     const ArrayOfStrings* second) override {
    // Shows only the count of the first array and the first text of the second, which is enough to
    // prove that both were found. The second array must not be empty, since its element 0 is read
    // without a look at its count.
    calls.push_back("order " + std::to_string(first->count()) + " " + second->operator[](0).getText());
  }
  void dstSwitched(Context*, s32 offsetDiff) override { calls.push_back("dst " + std::to_string(offsetDiff)); }
};

class RunTest : public PCodeTest {
 protected:
  void SetUp() override {
    // The pointer is set before the base set-up runs, so that the recorder is already in place
    // there; the reset test later finds it again as the context's interpreter.
    interpreter = &recorder;
    PCodeTest::SetUp();
  }
  // Preprocesses and runs MAIN.
  void run(WorkItemBuilder& b) {
    // A failed assertion leaves only this helper, not the calling test: the procedure is then not
    // run, and the test goes on to its own expectations with an empty recorder.
    ASSERT_EQ(preprocess(b), 1);
    context().runProcedure(main());
  }
  // The state between runs: no procedure, no instruction pointer, instruction number 0 and the
  // global-procedure flag back at 1. Tests call it after a normal end, a branch out, a nested run
  // and an exception, as each of these has to put the same state back.
  void expectIdle() {
    EXPECT_EQ(context().getProcedure(), nullptr);
    EXPECT_EQ(context().getIP(), nullptr);
    EXPECT_EQ(context().getInstruction(), 0u);
    EXPECT_EQ(context().isRunningGlobalProcedure(), 1);
  }
  Recorder recorder;
};

TEST_F(RunTest, BranchBackRunsTheLoopUntilItsConditionClears) {
  int n = 0;
  recorder.onEvaluate = [&](Context* c) {
    // The third evaluation sets the condition to 0, so the branch that follows it falls through to
    // instruction 5.
    if (++n == 3) c->setUserBranchCondition(USER1, 0);
  };
  WorkItemBuilder b(false, false);
  // The value 7 is merely nonzero, which is what makes the branch go back to L.
  b.instr(instSetUserBranchCondition, {USER1, 7})
      .instr(instBranchLabel, {b.text("L")})
      .instr(instEvaluate)
      .instr(instBranch, {USER1, b.text("L"), 0, 0})
      .instr(instCreateResource, {b.text("after")});
  run(b);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"evaluate 3", "evaluate 3", "evaluate 3", "create after 5"}));
  // The first two instructions count once, the evaluate and branch pair three times and the last
  // create once: 2 + 6 + 1 = 9. The label is not counted again on the way back, because the run
  // resumes behind it.
  EXPECT_EQ(context().getExecutionStep(), 9u);
  EXPECT_EQ(context().getRetCode(), 0u);
  expectIdle();
}

TEST_F(RunTest, UnconditionalBranchWithoutLabelLeavesTheProcedure) {
  WorkItemBuilder b(false, false);
  // Condition 0 makes the branch unconditional and label 0 names no target, so the run ends at
  // instruction 2 and the create behind it is not reached.
  b.instr(instEvaluate).instr(instBranch, {0, 0, 0, 0}).instr(instCreateResource, {b.text("never")});
  run(b);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"evaluate 1"}));
  expectIdle();
}

TEST_F(RunTest, UnknownAndUnsupportedInstructionsAreReportedAndTheRunGoesOn) {
  WorkItemBuilder b(false, false);
  // Recorder has no override for QueryHistoryLogData, so instruction 1 ends in the unsupported
  // report, while the evaluate at 2 and the create at 4 show that the run continues behind each
  // error.
  b.instr(instQueryHistoryLogData, {0, 0}).instr(instEvaluate).instr(instEvaluate).instr(instCreateResource,
                                                                                        {b.text("r")});
  ASSERT_EQ(preprocess(b), 1);
  // Word 1 of an instruction is its code. It is overwritten after the preprocessing, as the
  // assertion above needs the code to pass first.
  instruction(3)[1] = 0x07010001u;  // no instruction, as if the code had changed after its check
  // Drops what the preprocessing traced, so that the comparison below sees lines of the run alone.
  qel_host_trace_clear();
  context().runProcedure(main());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"evaluate 2", "create r 4"}));
  EXPECT_EQ(context().getRetCode(), 8u);
  // Both errors have return code 8, so the reason decides: 4264 is 0x10A8 and 4268 is 0x10AC, and
  // the larger one is kept.
  EXPECT_EQ(context().getRetCodeReason(), 0x10ACu) << "the higher reason of the two errors";
  EXPECT_EQ(context().getNumberOfReportedProblems(), 2u);
  EXPECT_EQ(traces(), (std::vector<std::string>{"ZANDU-PCODE WI.MAIN.1:QueryHistoryLogData",
                                                "ZANDU-SETRETCODE 8:4264:Unsupported instruction",
                                                "ZANDU-PCODE WI.MAIN.3:????",
                                                "ZANDU-SETRETCODE 8:4268:Unknown instruction"}));
}

TEST_F(RunTest, AWorkItemErrorDoesNotStopTheRun) {
  recorder.onEvaluate = [](Context* c) {
    // Return code 12 set by an operation is only recorded and the next instruction still runs. An
    // exception also ends in 12 but stops the procedure, as a later test shows.
    c->setRetCode(QelDataVector::rcWorkItemError, QelDataVector::rsnNoMatches, nullptr);
  };
  WorkItemBuilder b(false, false);
  b.instr(instEvaluate).instr(instCreateResource, {b.text("r")});
  run(b);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"evaluate 1", "create r 2"}));
  EXPECT_EQ(context().getRetCode(), 12u);
}

TEST_F(RunTest, TheFirstFootprintStays) {
  WorkItemBuilder b(false, false);
  b.footprint(instFootprint, "one").footprint(instFootprint, "two");
  run(b);
  EXPECT_STREQ(context().getFootprint(), "one");
}

TEST_F(RunTest, ANestedRunKeepsTheOuterRunsPlace) {
  int depth = 0;
  recorder.onEvaluate = [&](Context* c) {
    // Only the first evaluation starts a run of the same procedure inside itself; without the
    // depth check the recursion would not end.
    if (depth++ == 0) c->runProcedure(c->getProcedure());
  };
  WorkItemBuilder b(false, false);
  b.instr(instCreateResource, {b.text("a")}).instr(instEvaluate).instr(instCreateResource, {b.text("b")});
  run(b);
  // The outer run gets as far as instruction 2, the inner run then does 1, 2 and 3, and the outer
  // one resumes at 3. That gives two "create b 3" lines at the end and 3 + 3 = 6 steps.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"create a 1", "evaluate 2", "create a 1", "evaluate 2",
                                                      "create b 3", "create b 3"}));
  EXPECT_EQ(context().getExecutionStep(), 6u) << "inner instructions count too";
  expectIdle();
}

TEST_F(RunTest, AFailureInsideAnOperationIsReportedAndTheStateIsPutBack) {
  int depth = 0;
  recorder.onEvaluate = [&](Context* c) {
    // The hook throws at both depths, so the restored state is tested for a failure in a nested
    // run as well as in the outer one. Neither run reaches its create.
    if (depth++ == 0) c->runProcedure(c->getProcedure());
    throw std::runtime_error("boom");
  };
  WorkItemBuilder b(false, false);
  b.instr(instEvaluate).instr(instCreateResource, {b.text("never")});
  run(b);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"evaluate 1", "evaluate 1"}));
  EXPECT_EQ(context().getRetCode(), 12u);
  EXPECT_EQ(context().getRetCodeReason(), 0x8000u);
  // Only the last trace line is compared. Reason 32768 is the 0x8000 checked above, and the
  // exception's text stands in the brackets while the place of the description stays empty.
  EXPECT_EQ(traces().back(), "ZANDU-SETRETCODE 12:32768: (EXCEPTION DURING INSTRUCTION: boom)");
  expectIdle();
}

TEST_F(RunTest, CodeThatWasNotPreprocessedIsRefused) {
  WorkItemBuilder b(false, false);
  b.instr(instEvaluate);
  // The preprocessing is needed although its result is not run: it supplies main(), whose code the
  // unchecked copy is made from.
  ASSERT_EQ(preprocess(b), 1);
  // The same code, handed to the factory without the reader's checks.
  QelDataVector::InpMsg::Procedure* copy = Procedure::cv_factory.newProcedure(msg.get(), main()->getCode(), nullptr);
  auto* unchecked = static_cast<Procedure*>(copy);
  EXPECT_FALSE(unchecked->isChecked());
  EXPECT_TRUE(main()->isChecked());
  context().runProcedure(unchecked);
  // The refusal comes before the first instruction: nothing is recorded, and the only sign is
  // return code 12.
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(context().getRetCode(), 12u);
  // The test owns the copy and gives it back to the factory that made it. Only EXPECT checks stand
  // in between, so a failed one does not skip this line.
  Procedure::cv_factory.deleteProcedure(copy);
}

TEST_F(RunTest, RunnersPassOperandsWhereTheyStand) {
  WorkItemBuilder b(false, false);
  // The arrays lie inline, each as a count and its texts: 2, x, y and then 1, z. The second array
  // can be found only by stepping over the first, so "order 2 z" proves that the runner did this.
  // The -3600 below travels as the unsigned word 0xFFFFF1F0 and has to arrive signed again.
  b.instr(instAddAgentOrder, {b.text("r"), 1, 0, 0, 0, 2, b.text("x"), b.text("y"), 1, b.text("z")})
      .instr(instDstSwitched, {static_cast<uint32_t>(-3600)});
  run(b);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"order 2 z", "dst -3600"}));
}

TEST_F(RunTest, ResetPreparesTheNextWorkItem) {
  WorkItemBuilder b(false, false);
  // Each instruction leaves a different kind of state behind: a footprint, a branch condition, a
  // suppressed warning and a reported problem.
  b.footprint(instFootprint, "fp")
      .instr(instSetUserBranchCondition, {USER1 + 3, 1})
      .instr(instSetWarningSuppression, {instAddByName, 1, 1, 0x1008})
      .instr(instQueryHistoryLogData, {0, 0});
  run(b);
  // Moves the flag away from its idle value, so that finding it at 1 after the reset means
  // something. The checks that follow prove in the same way that there is state to clear.
  context().setRunningLocalProcedure();
  EXPECT_EQ(context().checkBranchCondition(USER1 + 3), 1);
  EXPECT_TRUE(context().isWarningSuppressed(instAddByName, 0x1008));
  EXPECT_NE(context().getStartDate(), 0u);
  context().reset();
  // The interpreter is the one thing checked here that outlives the reset; the same context can go
  // on to the next work item without being set up again.
  EXPECT_EQ(context().getInterpreter(), &recorder);
  EXPECT_EQ(context().getFootprint(), nullptr);
  EXPECT_EQ(context().getStartDate(), 0u);
  EXPECT_EQ(context().getRetCode(), 0u);
  EXPECT_EQ(context().getNumberOfReportedProblems(), 0u);
  EXPECT_EQ(context().getExecutionStep(), 0u);
  EXPECT_EQ(context().checkBranchCondition(USER1 + 3), 0);
  EXPECT_FALSE(context().isWarningSuppressed(instAddByName, 0x1008));
  EXPECT_EQ(context().isRunningGlobalProcedure(), 1);
  EXPECT_EQ(context().getInpMsg(), nullptr);
  context().setIP(8);
  EXPECT_EQ(context().getIP(), nullptr) << "no procedure runs";
}

// A recorder that looks ahead: "ahead X" names the instruction shown (its
// resource for CreateResource, its mnemonic otherwise).
struct LookingRecorder : Recorder {
  LookingRecorder() { iv_fLooksAhead = true; }
  void lookAhead(const Context*, const unsigned int* ip) const override {
    // The pointer stands at the start of the instruction: word 1 is the code and the operands
    // begin at word 2. For CreateResource the first operand is read in place as a string.
    const std::string what = ip[1] == instCreateResource ? reinterpret_cast<const String*>(ip + 2)->getText()
                                                         : Executive::mnemonicOf(ip[1]);
    // The hook is const but has to record. The cast is well defined because the fixture's recorder
    // is not itself a const object.
    const_cast<LookingRecorder*>(this)->calls.push_back("ahead " + what);
  }
};

class LookAheadTest : public RunTest {
 protected:
  // Goes straight to the set-up of PCodeTest. Calling RunTest's set-up instead would point the
  // interpreter back at the plain recorder, and no "ahead" line would appear.
  void SetUp() override {
    interpreter = &looking;
    PCodeTest::SetUp();
  }
  LookingRecorder looking;
};

// Every instruction is shown once, before it runs and at most eight runs
// before, never past the end of the procedure.
TEST_F(LookAheadTest, ShowsEachInstructionOnceEightAhead) {
  WorkItemBuilder b(false, false);
  // Eleven names are two more than the first window holds, so the test sees both the filling at
  // the start and the refilling during the run.
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
  for (const std::string& name : names) b.instr(instCreateResource, {b.text(name)});
  run(b);
  std::vector<std::string> expected;
  // Before anything runs, nine instructions are shown: the one about to run and the eight after
  // it, here a to i.
  for (size_t i = 0; i < 9; ++i) expected.push_back("ahead " + names[i]);
  for (size_t i = 0; i < names.size(); ++i) {
    expected.push_back("create " + names[i] + " " + std::to_string(i + 1));
    // Each finished instruction lets one more in. After a comes j, after b comes k, and from c on
    // the index i + 9 lies past the end, so nothing more is shown.
    if (i + 9 < names.size()) expected.push_back("ahead " + names[i + 9]);
  }
  EXPECT_EQ(looking.calls, expected);
}

// A branch taken: the look-ahead starts again at the instruction after the
// label; a branch not taken goes on where it stood.
TEST_F(LookAheadTest, StartsAgainAfterABranchTaken) {
  int n = 0;
  // The first evaluation leaves the condition at 7 and the branch is taken; the second clears it
  // and the run goes on to x and y.
  looking.onEvaluate = [&](Context* c) {
    if (++n == 2) c->setUserBranchCondition(USER1, 0);
  };
  WorkItemBuilder b(false, false);
  b.instr(instSetUserBranchCondition, {USER1, 7})
      .instr(instBranchLabel, {b.text("L")})
      .instr(instEvaluate)
      .instr(instBranch, {USER1, b.text("L"), 0, 0})
      .instr(instCreateResource, {b.text("x")})
      .instr(instCreateResource, {b.text("y")});
  run(b);
  // All six instructions fit into the first window, so the second group of "ahead" lines can only
  // come from the restart. It begins at Evaluate and not at BranchLabel, and after the branch not
  // taken nothing is shown again.
  EXPECT_EQ(looking.calls,
            (std::vector<std::string>{"ahead SetUserBranchCondition", "ahead BranchLabel", "ahead Evaluate",
                                      "ahead Branch", "ahead x", "ahead y", "evaluate 3", "ahead Evaluate",
                                      "ahead Branch", "ahead x", "ahead y", "evaluate 3", "create x 5",
                                      "create y 6"}));
}

TEST(ExecutiveMapTest, HoldsTheInstructionSetInCodeOrder) {
  // The executive is one global object that this test sets up and takes down itself, as it uses no
  // fixture.
  setupExecutive();
  ASSERT_NE(cv_pExecutive, nullptr);
  unsigned int n = 0, previous = 0, withoutParams = 0;
  Executive::Map::Cursor c(cv_pExecutive->getMap());
  for (bool more = c.setToFirst(); more; more = c.setToNext(), ++n) {
    const Executive::MapElem* e = c.element();
    // Strictly greater means both sorted and free of duplicates; starting from 0 also rules out
    // the code 0.
    EXPECT_GT(e->getInstructionCode(), previous);
    previous = e->getInstructionCode();
    EXPECT_EQ(cv_pExecutive->locate(e->getInstructionCode()), e);
    // No two codes are neighbours, so a lookup that settled for the nearest entry would fail here.
    // A new instruction whose code directly follows another would fail here too.
    EXPECT_EQ(cv_pExecutive->locate(e->getInstructionCode() + 1), nullptr);
    withoutParams += e->hasInstructionParam() == 0;
  }
  // The counts are exact: adding or removing an instruction, or giving one its first operand,
  // means changing these numbers.
  EXPECT_EQ(n, 131u);
  EXPECT_EQ(withoutParams, 12u) << "eleven without operands and DstSwitched";
  c.setToFirst();
  EXPECT_STREQ(c.element()->getInstructionId(), "Footprint");
  c.setToLast();
  EXPECT_STREQ(c.element()->getInstructionId(), "DisableQueueProcessing");
  EXPECT_STREQ(Executive::mnemonicOf(0x08080001u), "StopDiagInfoRecording");
  EXPECT_STREQ(Executive::mnemonicOf(0x07010001u), "????");
  EXPECT_EQ(cv_pExecutive->locate(instDestroyResource)->hasInstructionParam(), 1);
  EXPECT_EQ(cv_pExecutive->locate(instDstSwitched)->hasInstructionParam(), 0);
  // Every code of one map is a code of the other.
  Preprocessor p;
  for (bool more = c.setToFirst(); more; more = c.setToNext())
    EXPECT_NE(p.locate(c.element()->getInstructionCode()), nullptr);
  cleanupExecutive();
  EXPECT_EQ(cv_pExecutive, nullptr);
  cleanupExecutive();
  EXPECT_STREQ(Executive::mnemonicOf(0x08080001u), "????");
}

}  // namespace
