// Dispatch of 1,000,000 instructions that do nothing (DisableQueueProcessing
// on the base interpreter) through the context's runProcedure, with and
// without an interpreter that is shown each instruction ahead (and does
// nothing with it), beside a hand-written switch over the same checked code
// calling the same operation.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect_inpmsg.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_procedure.h"
#include "support/inpmsg_vectors.h"

namespace {

using namespace QelPCode;
// Both the number of instructions built and the factor for items processed, so the two must stay
// the same constant or the reported rate is wrong.
constexpr unsigned int kInstructions = 1000000;

struct BaseInterpreter : Interpreter {};
struct LookingInterpreter : Interpreter {
  LookingInterpreter() { iv_fLooksAhead = true; }
  void lookAhead(const Context*, const unsigned int* pInstruction) const override {
    // DoNotOptimize makes the pointer count as used, so the compiler can't reduce this override to
    // nothing.
    benchmark::DoNotOptimize(pInstruction);
  }
};

// A preprocessed work item of kInstructions no-op instructions.
struct Setup {
  // The preprocessor and executive come first because preprocess and the runs need them. The
  // benchmarks share the one procedure located here, and its code lies in this work item.
  Setup() {
    setupPreprocessor();
    setupExecutive();
    WorkItemBuilder b(false, false);
    // An instruction is a length word, a code word and its operands. One operand makes 12 bytes,
    // so the code walked is about 12 MB.
    for (unsigned int i = 0; i < kInstructions; ++i) b.instr(instDisableQueueProcessing, {1});
    vector = b.build();
    msg = std::make_unique<QelDataVector::InpMsg>(&requestPart, &structureDictionary, nullptr);
    if (msg->preprocess(&context, vector.data(), static_cast<unsigned int>(vector.size() * 4), "BENCH") != 1) abort();
    procedure = static_cast<Procedure*>(msg->locateProcedure("MAIN"));
  }
  ~Setup() {
    // The message goes before the executive and preprocessor, the reverse of the order of setup.
    msg.reset();
    cleanupExecutive();
    cleanupPreprocessor();
  }
  QelPart::Request requestPart;
  QelThrdDictionary<QelPart::Request> structureDictionary{1};
  BaseInterpreter interpreter;
  Interpreter::Context context{&interpreter};
  LookingInterpreter looking;
  Interpreter::Context lookingContext{&looking};
  std::vector<uint32_t> vector;
  std::unique_ptr<QelDataVector::InpMsg> msg;
  Procedure* procedure = nullptr;
};

// Built once, on the first call, which each benchmark makes before its timed loop, so
// preprocessing is never part of a measured time.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_RunProcedure(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    s.context.runProcedure(s.procedure);
    benchmark::ClobberMemory();
  }
  if (s.context.getRetCode() != 0) state.SkipWithError("the run reported a problem");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInstructions);
}

void BM_RunProcedureLookingAhead(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    // The procedure was preprocessed with the other context. That is enough, since runProcedure
    // asks the procedure, not the context, whether the code is checked.
    s.lookingContext.runProcedure(s.procedure);
    benchmark::ClobberMemory();
  }
  if (s.lookingContext.getRetCode() != 0) state.SkipWithError("the run reported a problem");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInstructions);
}

// The anchor: the same code walked by a switch on the code word, each case
// calling the interpreter's operation with the context.
void BM_SwitchLoop(benchmark::State& state) {
  Setup& s = setup();
  Interpreter* interpreter = &s.interpreter;
  Interpreter::Context* context = &s.context;
  QelDataVector::Code* code = s.procedure->getCode();
  // uLength counts from the head of the code block, not from its first instruction, just as in
  // runProcedure.
  unsigned char* const end = reinterpret_cast<unsigned char*>(code) + code->uLength;
  for (auto _ : state) {
    unsigned int steps = 0;
    // The step is the last statement of the body: w[0] is the instruction's length in bytes, w[1]
    // its code and w[2] its first operand. A length of zero would never end the loop, so this
    // relies on code that preprocess has accepted.
    for (unsigned char* at = reinterpret_cast<unsigned char*>(code->firstInstruction()); at < end;) {
      const unsigned int* w = reinterpret_cast<const unsigned int*>(at);
      ++steps;
      switch (w[1]) {
        case instDisableQueueProcessing:
          interpreter->disableQueueProcessing(context, w[2]);
          break;
        case instEnableQueueProcessing:
          interpreter->enableQueueProcessing(context, w[2]);
          break;
        case instEvaluate:
          interpreter->evaluate(context);
          break;
        default:
          interpreter->bind(context);
          break;
      }
      at += w[0];
    }
    benchmark::DoNotOptimize(steps);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInstructions);
}

}  // namespace

BENCHMARK(BM_RunProcedure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunProcedureLookingAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
