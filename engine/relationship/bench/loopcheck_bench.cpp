// The relationship classes' loop check against its anchor.
//
// 100,000 resources and 300,000 "DependsOn" links of one class, without a
// cycle (each link runs from a lower to a higher number), so every check
// walks the whole graph and removes nothing; beside the same graph as
// std::vector<std::vector<int>> walked by an iterative three-colour DFS.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/qelcfg.h"
#include "relationship/QelRelationship.h"
#include "relationship/QelRelationshipClass.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

namespace {

constexpr int kResources = 100000;
constexpr int kLinks = 300000;

class Res : public QelResource {
 public:
  explicit Res(QelConfig::Source* pSource) : QelResource(pSource) {}
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return nullptr; }
  void handlePersistentUpdate() override {}
};

// The graph's links, the same for both sides.
std::vector<std::pair<int, int>> makeLinks() {
  std::mt19937 rng(7);
  std::vector<std::pair<int, int>> links;
  links.reserve(kLinks);
  for (int i = 0; i + 1 < kResources && static_cast<int>(links.size()) < kLinks; ++i) links.emplace_back(i, i + 1);
  while (static_cast<int>(links.size()) < kLinks) {
    int a = static_cast<int>(rng() % kResources);
    int b = static_cast<int>(rng() % kResources);
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    links.emplace_back(a, b);
  }
  return links;
}

struct Model {
  Model() {
    QelStructure::createInstance();
    QelConfig::Source* pSource = nullptr;  // nothing configured: no owner
    std::vector<QelResource*> rs;
    for (int i = 0; i < kResources; ++i) {
      Res* r = new Res(pSource);
      QelStructure::current->addResource(r, ("r" + std::to_string(i)).c_str());
      rs.push_back(r);
    }
    QelImmStr rel("DependsOn", QelStructure::current);
    for (auto [a, b] : makeLinks()) rs[a]->addRelationship(rel.getHandle(), rs[b]->getId().getHandle(), rs[b]);
    pClass = QelStructure::current->createRelationshipClass("K");
    pClass->addRelationship("DependsOn", QelRelationship::FORWARD, 0);
  }
  ~Model() { QelStructure::destroyInstance(); }
  QelRelationshipClass* pClass = nullptr;
};

void BM_LoopCheck(benchmark::State& state) {
  Model model;
  QelPart::Request request;
  for (auto _ : state) benchmark::DoNotOptimize(QelStructure::current->checkForRelationshipLoops(nullptr, nullptr));
  state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_LoopCheck)->Unit(benchmark::kMillisecond);

// The anchor: three colours, an explicit stack of (node, next edge).
uint32_t vectorLoopCheck(const std::vector<std::vector<int>>& graph, std::vector<std::pair<int, int>>& removed) {
  std::vector<uint8_t> colour(graph.size(), 0);  // 0 new, 1 on the path, 2 done
  std::vector<std::pair<int, size_t>> stack;
  removed.clear();
  for (int root = static_cast<int>(graph.size()) - 1; root >= 0; --root) {
    if (colour[root] != 0) continue;
    colour[root] = 1;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      auto& [v, next] = stack.back();
      if (next < graph[v].size()) {
        int w = graph[v][next++];
        if (colour[w] == 0) {
          colour[w] = 1;
          stack.emplace_back(w, 0);
        } else if (colour[w] == 1) {
          removed.emplace_back(v, w);
        }
      } else {
        colour[v] = 2;
        stack.pop_back();
      }
    }
  }
  return static_cast<uint32_t>(removed.size());
}

void BM_VectorDfs(benchmark::State& state) {
  std::vector<std::vector<int>> graph(kResources);
  for (auto [a, b] : makeLinks()) graph[a].push_back(b);
  std::vector<std::pair<int, int>> removed;
  for (auto _ : state) benchmark::DoNotOptimize(vectorLoopCheck(graph, removed));
  state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_VectorDfs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
