// Locating resources in the resource name space beside std::unordered_map:
// 100,000 resources filed under three-level paths, found by path text and by
// interned handle in a shuffled order, against a hash map from path string to
// resource pointer looked up with prebuilt std::string keys. The dictionary
// lookup alone shows the part of a lookup by text that finds the handle.
//
// Filing as a load does: 180,000 flat names, each looked up (in vain) and
// then filed into an empty root, with the lookup's place (one search) or
// without (a second search in the filing), beside find and emplace on a
// std::unordered_map from handle to resource.
//
// Filing each name and then looking up the one filed five before, beside the
// same on std::unordered_map. Selecting the 180,000 names by text in filing
// order, one find a name or findEach over the list, beside
// std::unordered_map's find.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "containers/QelGlobDictionary.h"
#include "memory/QelPart.h"
#include "memory/QelMemAlloc.h"
#include "memory/QelMemAllocDescriptor.h"
#include "memory/QelPart.h"
#include "namespace/qelhns.h"
#include "support/hns_objects.h"

namespace {

constexpr int kGroups = 100;
constexpr int kSubGroups = 10;
constexpr int kResources = 100;  // per sub-group: 100,000 in all

// The structure partition with its dictionary and a filled resource space;
// members go in reverse order: the space, the resources, the dictionary.
struct Structure {
  QelMemAlloc alloc{QelGlobMemAllocDescriptor<QelPart::Structure>::getInstance().getBlockAllocatorDescriptorList()};
  QelGlobDictionary<QelPart::Structure> dict{&QelGlobPartFor<QelPart::Structure>::current, 1};
  std::vector<std::unique_ptr<TestResource>> resources;
  TestResHNS::RootDir root;
  std::unordered_map<std::string, TestResource*> map;
  std::vector<std::string> lookupOrder;
  std::vector<QelImmStr::Handle*> handles;

  Structure() {
    std::vector<std::string> paths;
    for (int g = 0; g < kGroups; ++g)
      for (int s = 0; s < kSubGroups; ++s)
        for (int r = 0; r < kResources; ++r)
          paths.push_back("Group" + std::to_string(g) + "/Sub" + std::to_string(s) + "/Res" + std::to_string(r));
    for (const std::string& path : paths) {
      resources.push_back(std::make_unique<TestResource>());
      root.add(path.c_str(), resources.back().get(), nullptr);
      map.emplace(path, resources.back().get());
    }
    lookupOrder = paths;
    std::shuffle(lookupOrder.begin(), lookupOrder.end(), std::mt19937(2026));
    for (const std::string& path : lookupOrder) handles.push_back(dict.locateHandle(path.c_str()));
  }
};

Structure& structure() {
  static Structure s_structure;
  return s_structure;
}

void BM_HnsLocateByText(benchmark::State& state) {
  Structure& s = structure();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.root.locate(s.lookupOrder[i].c_str()));
    if (++i == s.lookupOrder.size()) i = 0;
  }
}
BENCHMARK(BM_HnsLocateByText);

void BM_HnsLocateByHandle(benchmark::State& state) {
  Structure& s = structure();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.root.locate(s.handles[i]));
    if (++i == s.handles.size()) i = 0;
  }
}
BENCHMARK(BM_HnsLocateByHandle);

void BM_DictionaryLocateHandle(benchmark::State& state) {
  Structure& s = structure();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.dict.locateHandle(s.lookupOrder[i].c_str()));
    if (++i == s.lookupOrder.size()) i = 0;
  }
}
BENCHMARK(BM_DictionaryLocateHandle);

void BM_UnorderedMapFind(benchmark::State& state) {
  Structure& s = structure();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.map.find(s.lookupOrder[i]));
    if (++i == s.lookupOrder.size()) i = 0;
  }
}
BENCHMARK(BM_UnorderedMapFind);

constexpr int kFlat = 180000;

struct Flat {
  std::vector<std::unique_ptr<TestResource>> resources;
  std::vector<QelImmStr> names;
  Flat() {
    for (int i = 0; i < kFlat; ++i) {
      resources.push_back(std::make_unique<TestResource>());
      names.emplace_back(("r" + std::to_string(i / 9) + "@node" + std::to_string(i % 9)).c_str(), &structure().dict);
    }
  }
};

Flat& flat() {
  static Flat s_flat;
  return s_flat;
}

void BM_HnsFileLookedUp(benchmark::State& state) {
  Flat& f = flat();
  const bool fPlace = state.range(0) != 0;
  for (auto _ : state) {
    auto root = std::make_unique<TestResHNS::RootDir>();
    for (int i = 0; i < kFlat; ++i) {
      QelImmStr::Handle* h = f.names[i].getHandle();
      if (fPlace) {
        TestResHNS::Place place;
        if (root->locate(h, place) == nullptr) root->addInterned(h, f.resources[i].get(), place);
      } else if (root->locate(h) == nullptr) {
        root->addInterned(h, f.resources[i].get());
      }
    }
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFlat);
}
BENCHMARK(BM_HnsFileLookedUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapFileLookedUp(benchmark::State& state) {
  Flat& f = flat();
  for (auto _ : state) {
    auto map = std::make_unique<std::unordered_map<const void*, TestResource*>>();
    for (int i = 0; i < kFlat; ++i) {
      QelImmStr::Handle* h = f.names[i].getHandle();
      if (map->find(h) == map->end()) map->emplace(h, f.resources[i].get());
    }
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFlat);
}
BENCHMARK(BM_UnorderedMapFileLookedUp)->Unit(benchmark::kMillisecond);

// Filing as a load does with a relationship to a resource made just before:
// each of the 180,000 flat names filed into an empty root, then the name
// filed five before it looked up by handle, beside the same on a
// std::unordered_map from handle to resource.
void BM_HnsFileThenLocatePartner(benchmark::State& state) {
  Flat& f = flat();
  for (auto _ : state) {
    auto root = std::make_unique<TestResHNS::RootDir>();
    for (int i = 0; i < kFlat; ++i) {
      QelImmStr::Handle* h = f.names[i].getHandle();
      TestResHNS::Place place;
      if (root->locate(h, place) == nullptr) root->addInterned(h, f.resources[i].get(), place);
      benchmark::DoNotOptimize(root->locate(f.names[i >= 5 ? i - 5 : 0].getHandle()));
    }
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFlat);
}
BENCHMARK(BM_HnsFileThenLocatePartner)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapFileThenLocatePartner(benchmark::State& state) {
  Flat& f = flat();
  for (auto _ : state) {
    auto map = std::make_unique<std::unordered_map<const void*, TestResource*>>();
    for (int i = 0; i < kFlat; ++i) {
      QelImmStr::Handle* h = f.names[i].getHandle();
      if (map->find(h) == map->end()) map->emplace(h, f.resources[i].get());
      benchmark::DoNotOptimize(map->find(f.names[i >= 5 ? i - 5 : 0].getHandle()));
    }
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFlat);
}
BENCHMARK(BM_UnorderedMapFileThenLocatePartner)->Unit(benchmark::kMillisecond);

// Selecting by name as a load's AddByName does: the 180,000 flat names filed,
// then every name's text looked up in filing order and its resource added to
// a set, by find for each name or by findEach over the list, beside find on
// a std::unordered_map from path string to resource.
struct FlatFiled {
  // The request partition the result sets take their nodes from.
  QelMemAlloc requestAlloc{&QelPart::Request::setThrdAllocInfo,
                           QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList()};
  std::vector<std::unique_ptr<TestResource>> resources;
  TestResHNS::RootDir root;
  std::vector<std::string> texts;
  std::unordered_map<std::string, TestResource*> map;
  FlatFiled() {
    Flat& f = flat();
    for (int i = 0; i < kFlat; ++i) {
      resources.push_back(std::make_unique<TestResource>());
      root.addInterned(f.names[i].getHandle(), resources.back().get());
      texts.push_back(static_cast<const char*>(f.names[i].getText()));
      map.emplace(texts.back(), resources.back().get());
    }
  }
};

FlatFiled& flatFiled() {
  static FlatFiled s_filed;
  return s_filed;
}

void BM_HnsSelectByNames(benchmark::State& state) {
  FlatFiled& f = flatFiled();
  const bool fEach = state.range(0) != 0;
  for (auto _ : state) {
    TestResHNS::ObjectSet set;
    if (fEach) {
      benchmark::DoNotOptimize(
          f.root.findEach(set, kFlat, [&](unsigned int i) { return f.texts[i].c_str(); }, 1));
    } else {
      for (int i = 0; i < kFlat; ++i) benchmark::DoNotOptimize(f.root.find(set, f.texts[i].c_str(), 1));
    }
    state.PauseTiming();
    set.removeAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFlat);
}
BENCHMARK(BM_HnsSelectByNames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapSelectByNames(benchmark::State& state) {
  FlatFiled& f = flatFiled();
  for (auto _ : state) {
    for (int i = 0; i < kFlat; ++i) benchmark::DoNotOptimize(f.map.find(f.texts[i]));
  }
  state.SetItemsProcessed(state.iterations() * kFlat);
}
BENCHMARK(BM_UnorderedMapSelectByNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
