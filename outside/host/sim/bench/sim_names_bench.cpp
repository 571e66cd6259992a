// The names of a model as vorla-sim reads one after a work item: n
// resources ("rK@nodeJ", texts in heap blocks of their own, made in the
// walk's order as the engine interns them) made entries in the walk's
// order, then each found again, from the last. The walk adds one name after another, or
// first starts reading the slot of the name a few places ahead, as the host
// does; beside them, std::unordered_map from the name to its number. Items
// are names (each added once and found once). Then the names found again by
// their texts' addresses, beside by their bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim_names.h"

namespace {

struct Names {
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::string_view> listed;
  explicit Names(int n) {
    for (int i = 0; i < n; ++i) {
      auto t = std::make_unique<std::string>("r");
      *t += std::to_string(i / 8);
      *t += "@node";
      *t += std::to_string(1 + i % 8);
      texts.push_back(std::move(t));
    }
    for (const auto& t : texts) listed.emplace_back(*t);
  }
};

void fill(benchmark::State& state, bool fPrefetch) {
  const Names names(static_cast<int>(state.range(0)));
  const std::vector<std::string_view>& v = names.listed;
  constexpr size_t kAhead = 8;
  for (auto _ : state) {
    vorlasim::NameTable t;
    t.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      if (fPrefetch && i + kAhead < v.size()) t.prefetch(v[i + kAhead]);
      benchmark::DoNotOptimize(t.add(v[i]));
    }
    for (size_t i = 0; i < v.size(); ++i) {
      if (fPrefetch && i + kAhead < v.size()) t.prefetch(v[v.size() - 1 - i - kAhead]);
      benchmark::DoNotOptimize(t.add(v[v.size() - 1 - i]));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NameTableAdd(benchmark::State& state) { fill(state, false); }
BENCHMARK(BM_NameTableAdd)->Arg(45000)->Arg(180000)->Unit(benchmark::kMillisecond);

void BM_NameTableAddPrefetched(benchmark::State& state) { fill(state, true); }
BENCHMARK(BM_NameTableAddPrefetched)->Arg(45000)->Arg(180000)->Unit(benchmark::kMillisecond);

// A model's options found again after the walk listed every name: by the
// address of the text the engine gave (byText), beside by the text's bytes
// (add, which finds the entry made). Items are names (each found once).
void findAgain(benchmark::State& state, bool fByText) {
  const Names names(static_cast<int>(state.range(0)));
  const std::vector<std::string_view>& v = names.listed;
  vorlasim::NameTable t;
  t.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) t.indexText(t.add(v[i]));
  // The options in the order a walk over the floating resources meets them.
  std::vector<std::string_view> options;
  for (size_t i = 0; i < v.size(); ++i) options.push_back(v[(i % 8) * (v.size() / 8) + i / 8]);
  for (auto _ : state)
    for (std::string_view o : options) benchmark::DoNotOptimize(fByText ? t.byText(o.data()) : t.add(o));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NameTableFindByBytes(benchmark::State& state) { findAgain(state, false); }
BENCHMARK(BM_NameTableFindByBytes)->Arg(45000)->Arg(180000)->Unit(benchmark::kMillisecond);

void BM_NameTableFindByText(benchmark::State& state) { findAgain(state, true); }
BENCHMARK(BM_NameTableFindByText)->Arg(45000)->Arg(180000)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapAdd(benchmark::State& state) {
  const Names names(static_cast<int>(state.range(0)));
  const std::vector<std::string_view>& v = names.listed;
  for (auto _ : state) {
    std::unordered_map<std::string_view, uint32_t> m;
    m.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) benchmark::DoNotOptimize(m.emplace(v[i], static_cast<uint32_t>(m.size())));
    for (size_t i = 0; i < v.size(); ++i) benchmark::DoNotOptimize(m.emplace(v[v.size() - 1 - i], 0u));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnorderedMapAdd)->Arg(45000)->Arg(180000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
