// The agents of one response's orders, as vorla-sim reads them after each
// work item: n rows set (resource "rK@nodeJ", role "Automation", agent
// "agent1"), then every one found once, the table cleared for the next
// response. Beside it, the std::unordered_map keyed by resource, NUL and
// role that it replaces. Items are rows.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "sim_agents.h"

namespace {

std::vector<std::string> resources(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) {
    std::string r("r");
    r += std::to_string(i);
    r += "@node";
    r += std::to_string(1 + i % 8);
    v.push_back(std::move(r));
  }
  return v;
}

void BM_AgentTableSetFind(benchmark::State& state) {
  const std::vector<std::string> names = resources(static_cast<int>(state.range(0)));
  vorlasim::AgentTable t;
  for (auto _ : state) {
    t.clear();
    for (const std::string& r : names) t.set(r, "Automation", "agent1");
    size_t found = 0;
    for (const std::string& r : names) found += t.find(r, "Automation").has_value();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AgentTableSetFind)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_UnorderedMapSetFind(benchmark::State& state) {
  const std::vector<std::string> names = resources(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, std::string> m;
  auto key = [](const std::string& r) {
    std::string k(r);
    k.push_back('\0');
    k.append("Automation");
    return k;
  };
  for (auto _ : state) {
    m.clear();
    for (const std::string& r : names) m[key(r)] = "agent1";
    size_t found = 0;
    for (const std::string& r : names) found += m.find(key(r)) != m.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnorderedMapSetFind)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
