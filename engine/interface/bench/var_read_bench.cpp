// The host's by-name variable reads (QELResourceGetVarInt) against their
// anchor.
//
// 20,000 resources with 12 variables each; every step reads one variable of
// the next resource by name. Beside it: the read that interns the name for
// the call and releases it (as the call did before it looked the name up),
// the read by a handle held by the caller, the by-name read of a name no
// variable uses, and std::unordered_map<std::string, long>::find over the
// same names, one map a resource. "status/observed" is a text of the
// engine's vocabulary, whose handle is found without the dictionary;
// "status/var1" is not, and takes the dictionary's search.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "interface/qel_zandu.h"
#include "resource/QelResource.h"
#include "resource/QelVariable.h"
#include "structure/QelStructure.h"

namespace {

constexpr int kResources = 20000;
constexpr int kVariables = 12;

class Res : public QelResource {
 public:
  explicit Res(QelConfig::Source* pSource) : QelResource(pSource) {}
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return nullptr; }
  void handlePersistentUpdate() override {}
};

std::string variableName(int j) { return j == 0 ? "status/observed" : "status/var" + std::to_string(j); }

struct World {
  World() {
    QelStructure::createInstance();
    for (int j = 0; j < kVariables; ++j) ids.emplace_back(variableName(j).c_str(), QelStructure::current);
    resources.reserve(kResources);
    maps.resize(kResources);
    for (int i = 0; i < kResources; ++i) {
      Res* r = new Res(nullptr);
      QelStructure::current->addResource(r, ("res" + std::to_string(i)).c_str());
      for (int j = 0; j < kVariables; ++j) {
        r->setVariable(ids[j].getHandle(), static_cast<uint32_t>(i + j), static_cast<QelImmStr::Handle*>(nullptr), 0,
                       nullptr);
        maps[i][variableName(j)] = i + j;
      }
      resources.push_back(r);
    }
  }
  ~World() {
    ids.clear();
    QelStructure::destroyInstance();
  }
  std::vector<QelImmStr> ids;
  std::vector<Res*> resources;
  std::vector<std::unordered_map<std::string, long>> maps;
};

World& world() {
  static World* w = new World;
  return *w;
}

template <class Read>
void readEach(benchmark::State& state, Read read) {
  World& w = world();
  size_t i = 0;
  long sum = 0;
  for (auto _ : state) {
    sum += read(w, i);
    if (++i == w.resources.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
}

void BM_GetVarIntByName(benchmark::State& state) {
  readEach(state, [](World& w, size_t i) { return QELResourceGetVarInt(w.resources[i], "status/observed"); });
}
BENCHMARK(BM_GetVarIntByName);

void BM_GetVarIntByNameOutsideVocabulary(benchmark::State& state) {
  readEach(state, [](World& w, size_t i) { return QELResourceGetVarInt(w.resources[i], "status/var1"); });
}
BENCHMARK(BM_GetVarIntByNameOutsideVocabulary);

void BM_GetVarIntInterningTheName(benchmark::State& state) {
  readEach(state, [](World& w, size_t i) {
    QelImmStr::Handle* h = QelVariable::acquireHandle("status/observed");
    const long n = static_cast<int32_t>(w.resources[i]->getVariable(h));
    QelVariable::releaseHandle(h);
    return n;
  });
}
BENCHMARK(BM_GetVarIntInterningTheName);

void BM_GetVarIntByHandle(benchmark::State& state) {
  readEach(state, [](World& w, size_t i) {
    return static_cast<long>(static_cast<int32_t>(w.resources[i]->getVariable(w.ids[0].getHandle())));
  });
}
BENCHMARK(BM_GetVarIntByHandle);

void BM_GetVarIntByNameNeverSet(benchmark::State& state) {
  readEach(state, [](World& w, size_t i) { return QELResourceGetVarInt(w.resources[i], "status/never-set"); });
}
BENCHMARK(BM_GetVarIntByNameNeverSet);

void BM_GetVarIntInterningNeverSet(benchmark::State& state) {
  readEach(state, [](World& w, size_t i) {
    QelImmStr::Handle* h = QelVariable::acquireHandle("status/never-set");
    const long n = static_cast<int32_t>(w.resources[i]->getVariable(h));
    QelVariable::releaseHandle(h);
    return n;
  });
}
BENCHMARK(BM_GetVarIntInterningNeverSet);

void BM_AnchorUnorderedMapFind(benchmark::State& state) {
  const std::string name = "status/observed";
  readEach(state, [&](World& w, size_t i) {
    auto it = w.maps[i].find(name);
    return it != w.maps[i].end() ? it->second : 0L;
  });
}
BENCHMARK(BM_AnchorUnorderedMapFind);

}  // namespace

BENCHMARK_MAIN();
