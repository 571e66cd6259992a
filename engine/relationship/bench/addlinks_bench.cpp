// Adding relationships the way a policy's load does, against its anchor.
//
// 8 nodes and 10,000 resources that select 8 constituents each: every
// constituent runs on one node ("RunsOn") and is selected by its resource
// ("Selects/<rank>"), so 80,000 links run to a node (8 relationships of
// 10,000 links each) and 240,000 relationships hold one link. Each step
// builds the resources (not timed), adds the 160,000 links and tears the
// structure down again (not timed); beside it the same links in one
// std::unordered_map per resource and direction, from the relationship's
// name to a std::vector of partners.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "config/qelcfg.h"
#include "relationship/QelRelationship.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

namespace {

constexpr int kNodes = 8;
constexpr int kFloating = 10000;
constexpr int kLinks = 2 * kFloating * kNodes;

class Res : public QelResource {
 public:
  explicit Res(QelConfig::Source* pSource) : QelResource(pSource) {}
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return nullptr; }
  void handlePersistentUpdate() override {}
};

struct Model {
  Model() {
    QelStructure::createInstance();
    QelStructure* s = QelStructure::current;
    auto add = [&](const std::string& name) {
      Res* r = new Res(nullptr);
      s->addResource(r, name.c_str());
      r->setup();
      return r;
    };
    for (int k = 0; k < kNodes; ++k) nodes.push_back(add("node" + std::to_string(k + 1)));
    for (int i = 0; i < kFloating; ++i) {
      for (int k = 0; k < kNodes; ++k)
        constituents.push_back(add("r" + std::to_string(i) + "@node" + std::to_string(k + 1)));
      floating.push_back(add("r" + std::to_string(i)));
    }
    runsOn = QelImmStr("RunsOn", s);
    for (int k = 0; k < kNodes; ++k) selects.push_back(QelImmStr(("Selects/" + std::to_string(k + 7)).c_str(), s));
  }
  ~Model() {
    runsOn = QelImmStr();
    selects.clear();
    QelStructure::destroyInstance();
  }
  void link() {
    for (int i = 0; i < kFloating; ++i) {
      for (int k = 0; k < kNodes; ++k) {
        QelResource* c = constituents[i * kNodes + k];
        c->addRelationship(runsOn.getHandle(), nodes[k]->getId().getHandle(), nodes[k]);
      }
      for (int k = 0; k < kNodes; ++k) {
        QelResource* c = constituents[i * kNodes + k];
        floating[i]->addRelationship(selects[k].getHandle(), c->getId().getHandle(), c);
      }
    }
  }
  std::vector<QelResource*> nodes, constituents, floating;
  QelImmStr runsOn;
  std::vector<QelImmStr> selects;
};

void BM_AddRelationships(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* model = new Model;
    QelPart::Request request;
    state.ResumeTiming();
    model->link();
    state.PauseTiming();
    delete model;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_AddRelationships)->Unit(benchmark::kMillisecond)->Iterations(5);

// The anchor: per resource a map from the relationship's name to its
// partners, forward on the owner and backward on the partner.
void BM_UnorderedMapLinks(benchmark::State& state) {
  typedef std::unordered_map<const void*, std::vector<const void*>> Links;
  const int nResources = kNodes + kFloating * (kNodes + 1);
  std::vector<int> names(kNodes + 1);
  for (auto _ : state) {
    state.PauseTiming();
    auto* forward = new std::vector<Links>(nResources);
    auto* backward = new std::vector<Links>(nResources);
    state.ResumeTiming();
    for (int i = 0; i < kFloating; ++i) {
      const int f = kNodes + i * (kNodes + 1) + kNodes;
      for (int k = 0; k < kNodes; ++k) {
        const int c = kNodes + i * (kNodes + 1) + k;
        (*forward)[c][&names[kNodes]].push_back(&(*backward)[k]);
        (*backward)[k][&names[kNodes]].push_back(&(*forward)[c]);
      }
      for (int k = 0; k < kNodes; ++k) {
        const int c = kNodes + i * (kNodes + 1) + k;
        (*forward)[f][&names[k]].push_back(&(*backward)[c]);
        (*backward)[c][&names[k]].push_back(&(*forward)[f]);
      }
    }
    benchmark::DoNotOptimize(forward->data());
    state.PauseTiming();
    delete forward;
    delete backward;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_UnorderedMapLinks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
