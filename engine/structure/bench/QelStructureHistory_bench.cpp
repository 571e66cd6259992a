// The open work-item history as a work item that touches many resources
// fills it: one new resource history for each resource.
//
// Deleting: n resources of one configuration source are deleted in one
// work item; each deletion records its message in the open history, under
// the resource's name (what a DeleteConfiguration of n resources does).
// Recording: n messages, each to a resource name of its own. The anchor is
// the same n names and messages kept in a std::map of per-name vectors with
// the recording order in a std::vector. Figures at 20,000, 40,000 and 80,000:
// the time per resource stays flat as n doubles.
//
// Bind lines: n lines as a bind writes them, each built in a buffer first,
// three in five new, the others the text of a line a few dozen before;
// recorded at once and, as while a bind runs, 16 at a time (the index slot
// of each text fetched meanwhile). The anchor builds the same
// lines into a std::unordered_set<std::string>.
#include <benchmark/benchmark.h>

#include <map>
#include <unordered_set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/qelcfg.h"
#include "resource/QelResource.h"
#include "binder/qelbind_memory.h"
#include "structure/QelStructure.h"

namespace {

class Res : public QelResource {
 public:
  explicit Res(QelConfig::Source* pSource) : QelResource(pSource) {}
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return nullptr; }
  void handlePersistentUpdate() override {}
};

struct World {
  World() {
    QelStructure::createInstance();
    owner = std::make_unique<QelConfigFor<QelPart::Structure>::Owner>();
    pSource = owner->locateOrAddConfigSource("src");
    message = QelImmStr("deleted", QelStructure::current);
  }
  std::unique_ptr<QelConfigFor<QelPart::Structure>::Owner> owner;
  QelConfig::Source* pSource;
  QelImmStr message;
};

World& world() {
  static World* w = new World();  // kept to the end of the run
  return *w;
}

std::string name(int i) {
  char sz[16];
  snprintf(sz, sizeof sz, "r%d", i);
  return sz;
}

void BM_DeleteResourcesInOneWorkItem(benchmark::State& state) {
  World& w = world();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Res*> resources;
    resources.reserve(n);
    for (int i = 0; i < n; ++i) {
      Res* r = new Res(w.pSource);
      QelStructure::current->addResource(r, name(i).c_str());
      r->setup();
      resources.push_back(r);
    }
    QelStructure::current->cleanupHistories();
    state.ResumeTiming();
    for (Res* r : resources) delete r;
    benchmark::DoNotOptimize(QelStructure::current->getNumOfHistoryRecords());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DeleteResourcesInOneWorkItem)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_RecordOnePerResource(benchmark::State& state) {
  World& w = world();
  const int n = static_cast<int>(state.range(0));
  std::vector<QelImmStr> names;
  for (int i = 0; i < n; ++i) names.emplace_back(name(i).c_str(), QelStructure::current);
  for (auto _ : state) {
    state.PauseTiming();
    QelStructure::current->cleanupHistories();
    state.ResumeTiming();
    for (const QelImmStr& s : names) QelStructure::current->recordHistory(s.getHandle(), w.message.getHandle(), 1, 2, 0);
    benchmark::DoNotOptimize(QelStructure::current->getNumOfHistoryRecords());
  }
  QelStructure::current->cleanupHistories();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RecordOnePerResource)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_MapOfVectorsAnchor(benchmark::State& state) {
  World& w = world();
  const int n = static_cast<int>(state.range(0));
  std::vector<QelImmStr> names;
  for (int i = 0; i < n; ++i) names.emplace_back(name(i).c_str(), QelStructure::current);
  for (auto _ : state) {
    std::map<QelImmStr::Handle*, std::pair<uint32_t, std::vector<QelImmStr::Handle*>>> byName;
    std::vector<uint32_t> order;
    for (const QelImmStr& s : names) {
      auto [it, fNew] = byName.try_emplace(s.getHandle(), static_cast<uint32_t>(byName.size()),
                                           std::vector<QelImmStr::Handle*>());
      it->second.second.push_back(w.message.getHandle());
      order.push_back(it->second.first);
    }
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MapOfVectorsAnchor)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

// The text of bind line i in buf; its length.
size_t bindLine(char* buf, size_t size, int i) {
  const int k = i % 5 < 2 ? i - 32 - i % 7 : i;
  return static_cast<size_t>(snprintf(buf, size, "...relationship %d to r%d@node%d from r%d (considered %d)",
                                      13 + k % 3, k / 8, k % 8 + 1, k / 8 + 1, k));
}

// Mode 0: each line recorded at once; 1: kept while the bind runs, then
// gone with the history; 2: kept, then recorded (their texts made entries);
// 3: as 1, each line handed over as the binder's lines are, in pieces of
// known length (here the built text in two). The histories' deletion is
// timed too.
void BM_BindLines(benchmark::State& state) {
  world();
  const int n = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  char buf[128];
  for (auto _ : state) {
    QelStructure::current->letBindLinesWait(mode != 0);
    for (int i = 0; i < n; ++i) {
      const size_t uLength = bindLine(buf, sizeof buf, i);
      if (mode == 3) {
        const QelTextPiece pieces[] = {{buf, 15}, {buf + 15, uLength - 15}};
        QelStructure::current->recordBindLine(pieces, 2, uLength);
      } else {
        QelStructure::current->recordBindLine(1, buf);
      }
    }
    QelStructure::current->letBindLinesWait(false);
    if (mode == 2) QelStructure::current->settleBindLines();
    benchmark::DoNotOptimize(QelStructure::current->getNumOfHistoryRecords());
    QelStructure::current->cleanupHistories();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BindLines)
    ->Args({200000, 0})->Args({200000, 1})->Args({200000, 2})->Args({200000, 3})
    ->Args({800000, 0})->Args({800000, 1})->Args({800000, 2})->Args({800000, 3})
    ->Unit(benchmark::kMillisecond);

void BM_BindLinesUnorderedSetAnchor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  char buf[128];
  for (auto _ : state) {
    std::unordered_set<std::string> lines;
    for (int i = 0; i < n; ++i) {
      bindLine(buf, sizeof buf, i);
      lines.emplace(buf);
    }
    benchmark::DoNotOptimize(lines.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BindLinesUnorderedSetAnchor)->Arg(200000)->Arg(800000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
