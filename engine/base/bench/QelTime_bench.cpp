// Stamps ordered as packed words against plain 64-bit integers, and the
// calendar arithmetic of addMS against the standard library's calendar.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "base/QelTime.h"

namespace {

using Stamp = QelTime::Stamp;

std::vector<Stamp> randomStamps(size_t n) {
  // The fixed seed gives both sorting benchmarks the same stamps in the same order.
  std::mt19937 rng(7);
  std::vector<Stamp> v;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Years run from 100 to 149, that is 2000 to 2049 in the count from 1900. Days stop at 28 so
    // that they exist in every month.
    const uint32_t date = ((100 + rng() % 50) << 16) | ((1 + rng() % 12) << 8) | (1 + rng() % 28);
    // The low half holds seconds and milliseconds together, at most 59999, which fits its 16 bits
    // without touching the minutes.
    const uint32_t time = ((rng() % 24) << 24) | ((rng() % 60) << 16) | (rng() % 60000);
    v.emplace_back(date, time);
  }
  return v;
}

void BM_StampSort(benchmark::State& state) {
  const std::vector<Stamp> input = randomStamps(state.range(0));
  for (auto _ : state) {
    // Sorting works in place, so each pass needs a fresh unsorted copy; the copy is timed here and
    // in BM_Uint64Sort alike.
    std::vector<Stamp> v = input;
    std::sort(v.begin(), v.end(), [](const Stamp& a, const Stamp& b) { return a < b; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Uint64Sort(benchmark::State& state) {
  std::vector<uint64_t> input;
  for (const Stamp& s : randomStamps(state.range(0)))
    input.push_back(static_cast<uint64_t>(s.getDate()) << 32 | s.getTime());
  for (auto _ : state) {
    std::vector<uint64_t> v = input;
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StampAddMS(benchmark::State& state) {
  // 0x7C is 124, so this is 5 March 2024, 10:00:00.000, the same start as in BM_ChronoAddMS.
  Stamp t(0x007C0305u, 0x0A000000u);
  for (auto _ : state) {
    // One millisecond short of a day: the first step gives 6 March, 09:59:59.999, so nearly every
    // step carries into the date.
    t.addMS(86399999);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}

// The same step through std::chrono's civil calendar, fields to fields.
void BM_ChronoAddMS(benchmark::State& state) {
  namespace chr = std::chrono;
  chr::year_month_day ymd{chr::year(2024), chr::month(3), chr::day(5)};
  int64_t msOfDay = 10LL * 3600000;
  for (auto _ : state) {
    const int64_t count = chr::sys_days(ymd).time_since_epoch().count() * 86400000LL + msOfDay +
                          86399999;
    // Division truncates toward zero, which finds the right day only because count stays positive
    // for dates after 1970.
    const chr::sys_days day{chr::days(count / 86400000)};
    ymd = chr::year_month_day{day};
    msOfDay = count % 86400000;
    benchmark::DoNotOptimize(ymd);
    benchmark::DoNotOptimize(msOfDay);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StampSort)->Arg(1 << 16);
BENCHMARK(BM_Uint64Sort)->Arg(1 << 16);
BENCHMARK(BM_StampAddMS);
BENCHMARK(BM_ChronoAddMS);

}  // namespace

BENCHMARK_MAIN();
