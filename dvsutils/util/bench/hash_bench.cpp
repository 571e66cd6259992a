// Name lookups (_FIND on a kind-1 table) against std::unordered_map, hits and
// misses, over tables of 10k and 100k names VAR_<n>. The byte-sum bucket
// hash piles such names into a few hundred buckets; the table's side index
// is to keep _FIND within 3x of std::unordered_map::find. The table's runs
// also report the index's memory per name (index_B_per_name). Beside them,
// the key of a text (length, byte sum and index hash) over the texts of a
// cluster's policy, 3 to 40 bytes, against std::hash of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/qel_hash.h"
#include "util/qel_hash_index.h"

namespace {

struct Data {
  std::vector<std::string> hits, misses;
  qel_hash_data* table = nullptr;
  std::unordered_map<std::string, uint32_t> map;
  ~Data() { qel_hash_destroy(table, 1); }
};

// One data set per size, built on first use and kept for the run.
const Data& dataFor(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Data>> s_cache;
  auto& slot = s_cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Data>();
  Data& d = *slot;
  d.table = qel_hash_create(static_cast<uint32_t>(n), 1);
  for (int64_t i = 0; i < n; ++i) {
    std::string name = "VAR_" + std::to_string(i);
    qel_hash_searchv(d.table, name.c_str(), nullptr, static_cast<int32_t>(i), 1, _ENTER, nullptr);
    d.map.emplace(name, static_cast<uint32_t>(i));
    d.hits.push_back(name);
    // Same byte sum as the hit of the same number: the miss falls in its bucket.
    d.misses.push_back("VBQ_" + std::to_string(i));
  }
  std::mt19937 rng(42);
  std::shuffle(d.hits.begin(), d.hits.end(), rng);
  std::shuffle(d.misses.begin(), d.misses.end(), rng);
  return d;
}

void qelFind(benchmark::State& state, bool hit) {
  const Data& d = dataFor(state.range(0));
  const auto& keys = hit ? d.hits : d.misses;
  size_t i = 0;
  for (auto _ : state) {
    VarEntry* e = qel_hash_searchv(d.table, keys[i].c_str(), nullptr, 0, 0, _FIND, nullptr);
    benchmark::DoNotOptimize(e);
    if (++i == keys.size()) i = 0;
  }
  state.counters["index_B_per_name"] =
      static_cast<double>(qel::hashIndexBytes(d.table)) / static_cast<double>(state.range(0));
}

void stdFind(benchmark::State& state, bool hit) {
  const Data& d = dataFor(state.range(0));
  const auto& keys = hit ? d.hits : d.misses;
  size_t i = 0;
  for (auto _ : state) {
    auto it = d.map.find(keys[i]);
    benchmark::DoNotOptimize(it);
    if (++i == keys.size()) i = 0;
  }
}

// Texts as a cluster's policy names them: resources, their instances on
// nodes, relationships and variables.
const std::vector<std::string>& policyTexts() {
  static const std::vector<std::string> s_texts = [] {
    std::vector<std::string> t;
    for (int i = 0; i < 4096; ++i) {
      const std::string n = std::to_string(i), node = std::to_string(i % 8 + 1);
      std::string text;
      switch (i % 4) {
        case 0: text.append("r").append(n).append("@node").append(node); break;
        case 1: text.append("Selects/").append(std::to_string(i % 16)); break;
        case 2: text.append(i % 8 == 2 ? "resource/nature" : "policy/selection"); break;
        default: text.append("resource_group_").append(n).append("/member/node").append(node); break;
      }
      t.push_back(text);
    }
    return t;
  }();
  return s_texts;
}

void BM_TextKey(benchmark::State& state) {
  const auto& texts = policyTexts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::textKey(texts[i].data(), texts[i].size()));
    i = (i + 1) & 4095;
  }
}

void BM_StdHashText(benchmark::State& state) {
  const auto& texts = policyTexts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::hash<std::string_view>{}(texts[i]));
    i = (i + 1) & 4095;
  }
}

void BM_QelHashFindHit(benchmark::State& s) { qelFind(s, true); }
void BM_StdUnorderedMapFindHit(benchmark::State& s) { stdFind(s, true); }
void BM_QelHashFindMiss(benchmark::State& s) { qelFind(s, false); }
void BM_StdUnorderedMapFindMiss(benchmark::State& s) { stdFind(s, false); }

BENCHMARK(BM_QelHashFindHit)->Arg(10000)->Arg(100000);
BENCHMARK(BM_StdUnorderedMapFindHit)->Arg(10000)->Arg(100000);
BENCHMARK(BM_QelHashFindMiss)->Arg(10000)->Arg(100000);
BENCHMARK(BM_StdUnorderedMapFindMiss)->Arg(10000)->Arg(100000);
BENCHMARK(BM_TextKey);
BENCHMARK(BM_StdHashText);

}  // namespace

BENCHMARK_MAIN();
