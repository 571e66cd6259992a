// A query of every resource of a 100,000-resource model through a regular
// expression on the names: a work item that selects all resources
// (AddByName "*"), keeps those whose name the expression matches
// (FilterByResourceName) and lists them in a nature table (QueryData), run
// by the query interpreter; beside the same expression compiled and run with
// regexec over a std::vector<std::string> of the names, keeping the matches.
#include <benchmark/benchmark.h>
#include <regex.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "config/qelcfg.h"
#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_procedure.h"
#include "pcode/qelpcode_query.h"
#include "structure/QelStructure.h"
#include "support/inpmsg_vectors.h"

namespace {

using namespace QelPCode;
constexpr unsigned int kResources = 100000;
// Matches the 1,000 names "r1...7".
const char* const kExpression = "^r1.*7$";

struct QueryInterpreter : QelStructure::QueryInterpreter {};
typedef QelStructure::QueryInterpreter::Context QueryContext;

struct Setup {
  Setup() {
    QelStructure::createInstance();
    owner = std::make_unique<QelConfigFor<QelPart::Structure>::Owner>();
    owner->prepareConfigUpdate("bench", QelConfig::PartialUpdate);
    char name[16];
    for (unsigned int i = 0; i < kResources; ++i) {
      snprintf(name, sizeof name, "r%05u", i);
      names.emplace_back(name);
      if (QelStructure::current->createResource(name, 0, nullptr) == nullptr) abort();
    }
    owner->completeConfigUpdate();
    setupPreprocessor();
    setupExecutive();
    context = std::make_unique<QueryContext>(&interpreter);
    context->setRunningLocalProcedure();
    WorkItemBuilder b(false, false);
    b.instr(instAddByName, {1, b.text("*")})
        .instr(instFilterByResourceName, {1, b.text(kExpression)})
        .instr(instQueryData, {24 + 8, 1, 0x8000000Du, 0, 1, 0x1011, 0, 0});
    vector = b.build();
  }
  ~Setup() {
    context.reset();
    cleanupExecutive();
    cleanupPreprocessor();
    owner.reset();
    QelStructure::destroyInstance();
  }
  // Reads, checks and runs the work item; the rows of its table.
  unsigned int run() {
    std::vector<uint32_t> words = vector;
    QelDataVector::InpMsg msg(&requestPart, QelStructure::current, nullptr);
    if (msg.preprocess(context.get(), words.data(), static_cast<unsigned int>(words.size() * 4), "BENCH") != 1)
      abort();
    context->setInpMsg(&msg);
    context->runProcedure(static_cast<Procedure*>(msg.locateProcedure("MAIN")));
    context->setInpMsg(nullptr);
    context->clearResourceSelection();
    QelDataVector::OutMsg* pOut = msg.getOutMsg(1);
    QelDataVector::OutMsg::Table* pTable = pOut != nullptr ? pOut->locateTable(1) : nullptr;
    // Rows are counted by their size: one fixed word each past the head.
    return pTable != nullptr ? pTable->getExternalizedSize() : 0;
  }

  std::unique_ptr<QelConfigFor<QelPart::Structure>::Owner> owner;
  std::vector<std::string> names;
  QelPart::Request requestPart;
  QueryInterpreter interpreter;
  std::unique_ptr<QueryContext> context;
  std::vector<uint32_t> vector;
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_QueryDataByRegex(benchmark::State& state) {
  Setup& s = setup();
  unsigned int uSize = 0;
  for (auto _ : state) {
    uSize = s.run();
    benchmark::DoNotOptimize(uSize);
  }
  if (s.context->getRetCode() != 0) state.SkipWithError("the run reported a problem");
  state.counters["table_bytes"] = uSize;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kResources);
}

// The anchor: the expression compiled as the filter compiles it and run over
// the names, the matches kept.
void BM_RegexecOverVector(benchmark::State& state) {
  Setup& s = setup();
  size_t uMatches = 0;
  std::vector<const std::string*> matches;
  for (auto _ : state) {
    regex_t re;
    if (regcomp(&re, kExpression, REG_EXTENDED | REG_NOSUB) != 0) abort();
    matches.clear();
    for (const std::string& n : s.names)
      if (regexec(&re, n.c_str(), 0, nullptr, 0) == 0) matches.push_back(&n);
    regfree(&re);
    uMatches = matches.size();
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["matches"] = static_cast<double>(uMatches);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kResources);
}

// Part of the query alone: every resource selected, then the selection
// emptied.
void BM_SelectAll(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.context->selectResourcesByName("*", 1));
    s.context->clearResourceSelection();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kResources);
}

BENCHMARK(BM_QueryDataByRegex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexecOverVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
