// Key sets of one million 32-bit keys (node orders 8/4 and 128/64) side by
// side with std::set<uint32_t>: insert, find and erase, in one run. After the
// runs it prints each key set's time relative to std::set and the heap bytes
// each container uses per element (malloc overhead included). Ascending
// inserts: add, addFromLast and std::set with the end as hint.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "containers/QelPtrSet.h"

namespace {

constexpr std::size_t kCount = 1000000;

// kCount distinct random keys in random order, and the same keys reshuffled
// for lookups and removals.
struct Keys {
  std::vector<std::uint32_t> insertOrder;
  std::vector<std::uint32_t> lookupOrder;
  Keys() {
    std::mt19937 rng(2026);
    std::set<std::uint32_t> seen;
    while (insertOrder.size() < kCount) {
      std::uint32_t k = rng();
      if (seen.insert(k).second) insertOrder.push_back(k);
    }
    lookupOrder = insertOrder;
    std::shuffle(lookupOrder.begin(), lookupOrder.end(), rng);
  }
};
Keys const& keys() {
  static Keys const s_keys;
  return s_keys;
}

// Uniform access to the containers compared.
template <int Outer, int Inner>
struct QelSetKind {
  using Set = QelGlobHeapPtrSet<unsigned int, Outer, Inner>;
  static std::string name() { return "QelKeySet<" + std::to_string(Outer) + "/" + std::to_string(Inner) + ">"; }
  static void insert(Set& s, std::uint32_t k) { s.add(k, false); }
  static bool find(Set const& s, std::uint32_t k) { return s.containsElementWithKey(k); }
  static void erase(Set& s, std::uint32_t k) { s.remove(k, false); }
};
struct StdSetKind {
  using Set = std::set<std::uint32_t>;
  static std::string name() { return "std::set"; }
  static void insert(Set& s, std::uint32_t k) { s.insert(k); }
  static bool find(Set const& s, std::uint32_t k) { return s.find(k) != s.end(); }
  static void erase(Set& s, std::uint32_t k) { s.erase(k); }
};

template <class Kind>
std::unique_ptr<typename Kind::Set> build() {
  auto p = std::make_unique<typename Kind::Set>();
  for (std::uint32_t k : keys().insertOrder) Kind::insert(*p, k);
  return p;
}

std::map<std::string, double> g_bytesPerElem;

template <class Kind>
void BM_Insert(benchmark::State& state) {
  keys();
  for (auto _ : state) {
    auto p = std::make_unique<typename Kind::Set>();
    for (std::uint32_t k : keys().insertOrder) Kind::insert(*p, k);
    benchmark::DoNotOptimize(p.get());
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

template <class Kind>
void BM_Find(benchmark::State& state) {
  std::size_t before = mallinfo2().uordblks;
  auto p = build<Kind>();
  g_bytesPerElem[Kind::name()] = static_cast<double>(mallinfo2().uordblks - before) / kCount;
  for (auto _ : state) {
    std::size_t nFound = 0;
    for (std::uint32_t k : keys().lookupOrder) nFound += Kind::find(*p, k);
    benchmark::DoNotOptimize(nFound);
    if (nFound != kCount) state.SkipWithError("a key went missing");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

template <class Kind>
void BM_Erase(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = build<Kind>();
    state.ResumeTiming();
    for (std::uint32_t k : keys().lookupOrder) Kind::erase(*p, k);
    benchmark::DoNotOptimize(p.get());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

#define QEL_KEYSET_BENCH(fn)                                                        \
  BENCHMARK_TEMPLATE(fn, StdSetKind)->Unit(benchmark::kMillisecond)->MinTime(0.3);  \
  BENCHMARK_TEMPLATE(fn, QelSetKind<8, 4>)->Unit(benchmark::kMillisecond)->MinTime(0.3); \
  BENCHMARK_TEMPLATE(fn, QelSetKind<128, 64>)->Unit(benchmark::kMillisecond)->MinTime(0.3);
QEL_KEYSET_BENCH(BM_Insert)
QEL_KEYSET_BENCH(BM_Find)
QEL_KEYSET_BENCH(BM_Erase)

// The keys in ascending order, as objects made one after another are filed:
// add (one search each), addFromLast (one comparison with the last element)
// and std::set's insert at the end as hint.
std::vector<std::uint32_t> const& ascendingKeys() {
  static std::vector<std::uint32_t> const s_keys = [] {
    std::vector<std::uint32_t> v = keys().insertOrder;
    std::sort(v.begin(), v.end());
    return v;
  }();
  return s_keys;
}

template <int Mode>  // 0 add, 1 addFromLast, 2 std::set
void BM_InsertAscending(benchmark::State& state) {
  ascendingKeys();
  for (auto _ : state) {
    if constexpr (Mode == 2) {
      auto p = std::make_unique<std::set<std::uint32_t>>();
      for (std::uint32_t k : ascendingKeys()) p->emplace_hint(p->end(), k);
      benchmark::DoNotOptimize(p.get());
      state.PauseTiming();
      p.reset();
    } else {
      auto p = std::make_unique<QelGlobHeapPtrSet<unsigned int, 128, 64>>();
      for (std::uint32_t k : ascendingKeys()) Mode == 1 ? p->addFromLast(k) : p->add(k, false);
      benchmark::DoNotOptimize(p.get());
      state.PauseTiming();
      p.reset();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK_TEMPLATE(BM_InsertAscending, 0)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK_TEMPLATE(BM_InsertAscending, 1)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK_TEMPLATE(BM_InsertAscending, 2)->Unit(benchmark::kMillisecond)->MinTime(0.3);

// Keeps the real time per iteration of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> timeOf;
  void ReportRuns(std::vector<Run> const& runs) override {
    for (Run const& r : runs) {
      std::string name = r.benchmark_name();
      timeOf[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nTime relative to std::set (below 1 is faster), %zu keys:\n", kCount);
  for (char const* op : {"BM_Insert", "BM_Find", "BM_Erase"}) {
    std::string base = std::string(op) + "<StdSetKind>";
    if (!reporter.timeOf.count(base)) continue;
    for (char const* kind : {"QelSetKind<8, 4>", "QelSetKind<128, 64>"}) {
      std::string name = std::string(op) + "<" + kind + ">";
      if (reporter.timeOf.count(name))
        std::printf("  %-10s %-20s %.2f  (std::set %.2fx as long)\n", op + 3, kind,
                    reporter.timeOf[name] / reporter.timeOf[base], reporter.timeOf[base] / reporter.timeOf[name]);
    }
  }
  std::printf("\nHeap bytes per element:\n");
  for (auto const& [name, bytes] : g_bytesPerElem) std::printf("  %-22s %.1f\n", name.c_str(), bytes);
  benchmark::Shutdown();
  return 0;
}
