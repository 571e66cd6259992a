// Interned names side by side with std::string names: locating a name in the
// request dictionary beside std::map<std::string> find, interning a text
// (find or add) beside std::unordered_set<std::string>, and comparing two
// references beside comparing two strings of the same length. The hash index
// of the global dictionaries at the size of a large cluster's bind history
// (a million texts and more, in tables of many MiB) beside
// std::unordered_set<std::string_view>.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "memory/QelMemAlloc.h"
#include "memory/QelMemAllocDescriptor.h"
#include "memory/QelPart.h"
#include "containers/QelImmStrIndex.h"
#include "containers/QelThrdDictionary.h"

namespace {

constexpr int kNames = 20000;

// Resource-like names of varied lengths, and the same names reshuffled.
struct Names {
  std::vector<std::string> names;
  std::vector<std::string> lookupOrder;
  Names() {
    std::mt19937 rng(2026);
    for (int i = 0; i < kNames; ++i) {
      std::string s = "App.Resource:res" + std::to_string(i);
      s.append(rng() % 12, 'x');
      names.push_back(s);
    }
    lookupOrder = names;
    std::shuffle(lookupOrder.begin(), lookupOrder.end(), rng);
  }
};
const Names& names() {
  static const Names s_names;
  return s_names;
}

struct Request {
  QelMemAlloc alloc{&QelPart::Request::setThrdAllocInfo,
                    QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList()};
  QelThrdDictionary<QelPart::Request> dict{1};
  std::vector<QelImmStr> refs;
  std::vector<std::unique_ptr<QelImmStr::String>> keys;
  Request() {
    for (const std::string& s : names().names) refs.emplace_back(s.c_str(), &dict);
    for (const std::string& s : names().lookupOrder)
      keys.push_back(std::make_unique<QelImmStr::String>(s.c_str()));
  }
};

void BM_DictionaryLocate(benchmark::State& state) {
  Request r;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.dict.locateHandle(*r.keys[i]));
    if (++i == r.keys.size()) i = 0;
  }
}
BENCHMARK(BM_DictionaryLocate);

void BM_StdMapFind(benchmark::State& state) {
  std::map<std::string, int> m;
  for (const std::string& s : names().names) m.emplace(s, 1);
  const std::vector<std::string>& keys = names().lookupOrder;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_StdMapFind);

void BM_ImmStrEqual(benchmark::State& state) {
  Request r;
  size_t i = 0;
  const size_t n = r.refs.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.refs[i] == r.refs[(i * 7 + 1) % n]);
    if (++i == n) i = 0;
  }
}
BENCHMARK(BM_ImmStrEqual);

void BM_StdStringEqual(benchmark::State& state) {
  const std::vector<std::string>& v = names().names;
  size_t i = 0;
  const size_t n = v.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(v[i] == v[(i * 7 + 1) % n]);
    if (++i == n) i = 0;
  }
}
BENCHMARK(BM_StdStringEqual);

// Interning a text that is already there: what every name taken from a work
// item costs.
void BM_InternExisting(benchmark::State& state) {
  Request r;
  const std::vector<std::string>& keys = names().lookupOrder;
  size_t i = 0;
  for (auto _ : state) {
    QelImmStr ref(keys[i].c_str(), &r.dict);
    benchmark::DoNotOptimize(ref);
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_InternExisting);

void BM_UnorderedSetInternExisting(benchmark::State& state) {
  std::unordered_set<std::string> set;
  for (const std::string& s : names().names) set.insert(s);
  const std::vector<std::string>& keys = names().lookupOrder;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(set.insert(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_UnorderedSetInternExisting);

// Interning 20,000 new texts into an empty dictionary, then releasing them.
void BM_InternNew(benchmark::State& state) {
  const std::vector<std::string>& v = names().names;
  for (auto _ : state) {
    Request r;
    std::vector<QelImmStr> refs;
    refs.reserve(v.size());
    for (const std::string& s : v) refs.emplace_back(s.c_str(), &r.dict);
    benchmark::DoNotOptimize(refs.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_InternNew)->Unit(benchmark::kMillisecond);

void BM_UnorderedSetInternNew(benchmark::State& state) {
  const std::vector<std::string>& v = names().names;
  for (auto _ : state) {
    std::unordered_set<std::string> set;
    for (const std::string& s : v) set.insert(s);
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_UnorderedSetInternNew)->Unit(benchmark::kMillisecond);

// Bind-history-like lines, each a text of its own, in a table of handles
// made once; the same lines reshuffled for the lookups.
struct IndexLines {
  struct Handle : QelImmStr::Handle {
    explicit Handle(const std::string& s) : QelImmStr::Handle(s.data(), static_cast<unsigned int>(s.size())) {}
    QelImmStr::Dictionary* getDictionary() const override { return nullptr; }
  };
  std::vector<std::string> lines;
  std::vector<std::unique_ptr<Handle>> handles;
  std::vector<uint32_t> hashes;
  std::vector<size_t> lookupOrder;
  explicit IndexLines(size_t n) {
    std::mt19937 rng(75);
    for (size_t i = 0; i < n; ++i) {
      lines.push_back("Resource r" + std::to_string(rng() % 20000) + "@node" + std::to_string(i % 8 + 1) +
                      " vote " + std::to_string(i) + " for location node" + std::to_string(rng() % 8 + 1));
      handles.push_back(std::make_unique<Handle>(lines.back()));
      hashes.push_back(QelImmStrIndex::hashOf(lines.back().data(), lines.back().size()));
      lookupOrder.push_back(i);
    }
    std::shuffle(lookupOrder.begin(), lookupOrder.end(), rng);
  }
};
const IndexLines& indexLines(size_t n) {
  static std::map<size_t, std::unique_ptr<IndexLines>> s_lines;
  std::unique_ptr<IndexLines>& p = s_lines[n];
  if (!p) p = std::make_unique<IndexLines>(n);
  return *p;
}

// Every line looked up (absent) and inserted into an empty index, then
// looked up again in another order: what each new bind-history line costs.
void BM_GlobalIndexInternNew(benchmark::State& state) {
  const IndexLines& l = indexLines(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    QelImmStrIndex index;
    for (size_t i = 0; i < l.lines.size(); ++i) {
      const std::string& s = l.lines[i];
      if (index.find(s.data(), s.size(), l.hashes[i]) == nullptr) {
        index.reserve();
        index.insert(l.handles[i].get(), l.hashes[i]);
      }
    }
    for (size_t i : l.lookupOrder) benchmark::DoNotOptimize(index.find(l.lines[i].data(), l.lines[i].size(), l.hashes[i]));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(l.lines.size()));
}
BENCHMARK(BM_GlobalIndexInternNew)->Arg(1 << 16)->Arg(1 << 21)->Unit(benchmark::kMillisecond);

void BM_UnorderedSetViewInternNew(benchmark::State& state) {
  const IndexLines& l = indexLines(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_set<std::string_view> set;
    for (const std::string& s : l.lines) set.insert(s);
    for (size_t i : l.lookupOrder) benchmark::DoNotOptimize(set.find(l.lines[i]));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(l.lines.size()));
}
BENCHMARK(BM_UnorderedSetViewInternNew)->Arg(1 << 16)->Arg(1 << 21)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
