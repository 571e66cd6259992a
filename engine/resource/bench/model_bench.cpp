// Resource variables, vote evaluation and the lookup of "QelGlobals" that
// every event makes, against their anchors.
//
// Variables: 100,000 resources with 40 variables each; every step sets an
// existing variable watched by one dependent to a new number and reads
// another one, beside the same steps on one std::unordered_map per resource
// (find and assign, find).
//
// Votes: 10,000 resources with 16 votes of one request id each; every step
// queues the order-level evaluation of one resource and runs the structure's
// vote evaluation (order level, then request level), beside std::max_element
// over the same 16 votes with the same comparison.
//
// QelGlobals: among the variables' 100,000 resources, the structure's kept
// answer beside the name-space search it replaces and beside
// std::unordered_map<std::string, QelResource*>::find over the same names.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/qelcfg.h"
#include "resource/QelLogic.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

namespace {

constexpr int kResources = 100000;
constexpr int kVariables = 40;
constexpr int kVoteResources = 10000;
constexpr int kVotes = 16;

class Res : public QelResource {
 public:
  explicit Res(QelConfig::Source* pSource) : QelResource(pSource) {}
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return nullptr; }
  void handlePersistentUpdate() override {}
};

class Counter : public QelVariable::Dependent {
 public:
  void breakDependency(QelResource*) override {}
  void restoreDependency(QelResource*) override {}
  void variableChanged(QelVariable::ChangeDescriptor*) override { ++n; }
  uint64_t n = 0;
};

struct VariableWorld {
  VariableWorld() {
    QelStructure::createInstance();
    for (int j = 0; j < kVariables; ++j) ids.push_back(QelImmStr(("var/" + std::to_string(j)).c_str(), QelStructure::current));
    resources.reserve(kResources);
    maps.resize(kResources);
    for (int i = 0; i < kResources; ++i) {
      Res* r = new Res(nullptr);
      QelStructure::current->addResource(r, ("res" + std::to_string(i)).c_str());
      for (int j = 0; j < kVariables; ++j) {
        r->setVariable(ids[j].getHandle(), 1, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
        maps[i][ids[j].getHandle()] = 1;
      }
      r->addDependency(ids[i % kVariables].getHandle(), &watcher);
      resources.push_back(r);
      byName.emplace("res" + std::to_string(i), r);
    }
    Res* g = new Res(nullptr);
    QelStructure::current->addResource(g, "QelGlobals");
    byName.emplace("QelGlobals", g);
  }
  ~VariableWorld() {
    ids.clear();
    QelStructure::destroyInstance();
  }
  std::vector<QelImmStr> ids;
  std::vector<Res*> resources;
  std::vector<std::unordered_map<QelImmStr::Handle*, uint32_t>> maps;
  std::unordered_map<std::string, QelResource*> byName;
  Counter watcher;
};

VariableWorld& variableWorld() {
  static VariableWorld* w = new VariableWorld();
  return *w;
}

void BM_ResourceSetAndGetVariable(benchmark::State& state) {
  VariableWorld& w = variableWorld();
  uint32_t uValue = 2;
  int i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    Res* r = w.resources[i];
    r->setVariable(w.ids[i % kVariables].getHandle(), uValue, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
    sum += r->getVariable(w.ids[(i * 7 + 3) % kVariables].getHandle());
    if (++i == kResources) {
      i = 0;
      ++uValue;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResourceSetAndGetVariable);

void BM_UnorderedMapFindAssignAndFind(benchmark::State& state) {
  VariableWorld& w = variableWorld();
  uint32_t uValue = 2;
  int i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    auto& m = w.maps[i];
    auto it = m.find(w.ids[i % kVariables].getHandle());
    if (it != m.end() && it->second != uValue) {
      it->second = uValue;
      ++w.watcher.n;
    }
    auto jt = m.find(w.ids[(i * 7 + 3) % kVariables].getHandle());
    sum += jt != m.end() ? jt->second : 0;
    if (++i == kResources) {
      i = 0;
      ++uValue;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapFindAssignAndFind);

void BM_LocateGlobalsKept(benchmark::State& state) {
  variableWorld();
  for (auto _ : state) benchmark::DoNotOptimize(QelStructure::current->locateGlobalsResource());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocateGlobalsKept);

void BM_LocateGlobalsInNameSpace(benchmark::State& state) {
  variableWorld();
  for (auto _ : state)
    benchmark::DoNotOptimize(QelStructure::current->locateResource(QelLogic::Resource::QelGlobals::cv_hId));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocateGlobalsInNameSpace);

void BM_UnorderedMapFindGlobals(benchmark::State& state) {
  VariableWorld& w = variableWorld();
  const std::string name = "QelGlobals";
  for (auto _ : state) benchmark::DoNotOptimize(w.byName.find(name));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapFindGlobals);

struct VoteWorld {
  VoteWorld() {
    // The variable world goes first: one structure at a time.
    QelStructure::createInstance();
    for (int i = 0; i < kVoteResources; ++i) {
      Res* r = new Res(nullptr);
      QelStructure::current->addResource(r, ("res" + std::to_string(i)).c_str());
      std::vector<QelAgent::Request::Vote*> vs;
      for (int k = 0; k < kVotes; ++k) {
        QelResource::Request* q =
            r->createRequest("desiredStatus", ("src" + std::to_string(k)).c_str(), 8, (k * 37) % 11, 0);
        r->addRequest(q);
        vs.push_back(q->getExistingVote(8));
      }
      resources.push_back(r);
      votes.push_back(vs);
    }
    QelStructure::current->evaluateVotes();
  }
  std::vector<Res*> resources;
  std::vector<std::vector<QelAgent::Request::Vote*>> votes;
};

VoteWorld& voteWorld() {
  static VoteWorld* w = [] {
    delete &variableWorld();  // frees the first structure
    return new VoteWorld();
  }();
  return *w;
}

void BM_ResourceVoteEvaluation(benchmark::State& state) {
  VoteWorld& w = voteWorld();
  int i = 0;
  for (auto _ : state) {
    QelStructure::current->addForEvaluation(w.votes[i][0], w.resources[i]);
    QelStructure::current->evaluateVotes();
    if (++i == kVoteResources) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResourceVoteEvaluation);

void BM_MaxElementOfVotes(benchmark::State& state) {
  VoteWorld& w = voteWorld();
  int i = 0;
  const QelAgent::Request::Vote* pBest = nullptr;
  for (auto _ : state) {
    QelResource* r = w.resources[i];
    auto& vs = w.votes[i];
    pBest = *std::max_element(vs.begin(), vs.end(), [r](const QelAgent::Request::Vote* a, const QelAgent::Request::Vote* b) {
      return b->isBeating(a, r, 0);
    });
    benchmark::DoNotOptimize(pBest);
    if (++i == kVoteResources) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MaxElementOfVotes);

}  // namespace

BENCHMARK_MAIN();
