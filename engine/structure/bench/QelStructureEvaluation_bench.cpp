// The evaluation cycle and the timeouts against their anchors.
//
// Cycle: 100,000 resources linked to one trigger whose two-state
// correlation reads x == 4; every step sets x on each resource (as
// SetNumVariable does, alternating 4 and 5 so every result flips) and runs
// one harvesting cycle, which evaluates the correlation on each resource and
// stores its result. Beside it, the same 100,000 updates of x in one
// std::unordered_map per resource, each followed by the comparison and the
// result's store. Figures per resource: items are resources.
//
// Timeouts: 1,000,000 timeouts with distinct expiries in the past are added
// to the structure and fired by one evaluation (earliest first), beside a
// std::multiset under the same order, filled and emptied from its earliest
// end with the same due check.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/qelcfg.h"
#include "pcode/qelpcode_context.h"
#include "resource/QelResource.h"
#include "resource/QelResourceTriggers.h"
#include "structure/QelStructure.h"
#include "structure/QelTimeout.h"
#include "structure/QelTrigger.h"

namespace {

constexpr int kResources = 100000;
constexpr int kTimeouts = 1000000;

class Res : public QelResource {
 public:
  explicit Res(QelConfig::Source* pSource) : QelResource(pSource) {}
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return nullptr; }
  void handlePersistentUpdate() override {}
};

struct CycleWorld {
  CycleWorld() {
    QelStructure::createInstance();
    owner = std::make_unique<QelConfigFor<QelPart::Structure>::Owner>();
    QelConfig::Source* pSource = owner->locateOrAddConfigSource("src");
    x = QelImmStr("x", QelStructure::current);
    result = QelImmStr("correlation/c", QelStructure::current);
    QelResource::Trigger* t = QelStructure::current->createTrigger(QelImmStr("t", QelStructure::current).getHandle(), nullptr);
    QelTrigger::Correlation* c = t->createCorrelation("c", QelTrigger::Correlation::twoStateCorrelation, 0);
    c->addOperator(QelTrigger::Correlation::Operator::opEquals << 8, "x", nullptr, 4, nullptr);
    resources.reserve(kResources);
    maps.resize(kResources);
    for (int i = 0; i < kResources; ++i) {
      Res* r = new Res(pSource);
      QelStructure::current->addResource(r, ("res" + std::to_string(i)).c_str());
      r->setup();
      r->linkToTrigger(t, t->getId().getHandle(), pSource);
      resources.push_back(r);
      maps[i][x.getHandle()] = 0;
      maps[i][result.getHandle()] = 0;
    }
    QelStructure::current->evaluate(&context, 1);
  }
  QelPCode::Interpreter::Context context;
  std::unique_ptr<QelConfigFor<QelPart::Structure>::Owner> owner;
  QelImmStr x;
  QelImmStr result;
  std::vector<Res*> resources;
  std::vector<std::unordered_map<QelImmStr::Handle*, uint32_t>> maps;
};

CycleWorld& cycleWorld() {
  static CycleWorld* w = new CycleWorld();  // kept to the end of the run
  return *w;
}

void BM_CycleAfterSetNumVariable(benchmark::State& state) {
  CycleWorld& w = cycleWorld();
  uint32_t uValue = 4;
  for (auto _ : state) {
    for (Res* r : w.resources)
      r->setVariable(w.x.getHandle(), uValue, static_cast<QelImmStr::Handle*>(nullptr), 1, nullptr);
    QelStructure::current->evaluate(&w.context, 1);
    uValue ^= 1;  // 4, 5, 4, ...
  }
  benchmark::DoNotOptimize(w.resources[0]->getVariable(w.result.getHandle()));
  state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_CycleAfterSetNumVariable)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapUpdateAndCompare(benchmark::State& state) {
  CycleWorld& w = cycleWorld();
  QelImmStr::Handle* hX = w.x.getHandle();
  QelImmStr::Handle* hResult = w.result.getHandle();
  uint32_t uValue = 4;
  for (auto _ : state) {
    for (auto& m : w.maps) {
      m[hX] = uValue;
      m[hResult] = m.find(hX)->second == 4 ? 1 : 0;
    }
    benchmark::ClobberMemory();
    uValue ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_UnorderedMapUpdateAndCompare)->Unit(benchmark::kMillisecond);

// Timeouts.

class CountedTimeout : public QelTimeout {
 public:
  CountedTimeout(uint32_t uDate, uint32_t uTime) : QelTimeout(uDate, 0, uDate, uTime, QelImmStr()) {}
  void processTimeout() override { ++cv_nFired; }
  static inline uint64_t cv_nFired = 0;
};

struct TimeoutWorld {
  TimeoutWorld() {
    if (QelStructure::current == nullptr) QelStructure::createInstance();
    timeouts.reserve(kTimeouts);
    uint32_t uSeed = 12345;
    for (int i = 0; i < kTimeouts; ++i) {
      uSeed = uSeed * 1103515245u + 12345u;
      // 2000-01-01 to 2000-12-28 (years from 1900), any time of day.
      const uint32_t uDate = 100u << 16 | (1 + (uSeed >> 28) % 12) << 8 | (1 + (uSeed >> 8) % 28);
      const uint32_t uTime = (uSeed % 24) << 24 | ((uSeed >> 5) % 60) << 16 | ((uSeed >> 11) % 60000);
      timeouts.push_back(std::make_unique<CountedTimeout>(uDate, uTime));
    }
  }
  std::vector<std::unique_ptr<CountedTimeout>> timeouts;
};

TimeoutWorld& timeoutWorld() {
  static TimeoutWorld* w = new TimeoutWorld();
  return *w;
}

void BM_TimeoutsAddedAndFired(benchmark::State& state) {
  TimeoutWorld& w = timeoutWorld();
  QelStructure* s = QelStructure::current;
  for (auto _ : state) {
    for (auto& t : w.timeouts) s->addTimeout(t.get());
    s->evaluateTimeouts();
  }
  benchmark::DoNotOptimize(CountedTimeout::cv_nFired);
  state.SetItemsProcessed(state.iterations() * kTimeouts);
}
BENCHMARK(BM_TimeoutsAddedAndFired)->Unit(benchmark::kMillisecond);

// The structure's order: latest first, so the earliest is the last element.
struct LatestFirst {
  bool operator()(const QelTimeout* a, const QelTimeout* b) const { return (*b - *a) < 0; }
};

void BM_MultisetAddedAndFired(benchmark::State& state) {
  TimeoutWorld& w = timeoutWorld();
  for (auto _ : state) {
    std::multiset<QelTimeout*, LatestFirst> set;
    for (auto& t : w.timeouts) set.insert(t.get());
    QelTime::Stamp now;
    now.setToCurrentGMT();
    while (!set.empty()) {
      auto last = std::prev(set.end());
      QelTimeout* p = *last;
      if (p->getTimeoutDate() > now.getDate() ||
          (p->getTimeoutDate() == now.getDate() && p->getTimeoutTime() > now.getTime()))
        break;
      set.erase(last);
      p->processTimeout();
    }
  }
  benchmark::DoNotOptimize(CountedTimeout::cv_nFired);
  state.SetItemsProcessed(state.iterations() * kTimeouts);
}
BENCHMARK(BM_MultisetAddedAndFired)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
