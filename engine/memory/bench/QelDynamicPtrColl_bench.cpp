// A dependency record's dependents: fill a collection with n pointers, test
// membership of each, then empty it in a remove-cursor loop; beside the same
// work on std::set<T*>. The small sizes are the common case (a record with a
// handful of dependents); the set and its nodes are taken and given back on
// every round. Another record keeps a collection of its own throughout, as
// the many records of a live structure do, so the partition's segments stay
// and a round measures blocks, not segments, coming and going.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "memory/QelDynamicPtrColl.h"
#include "memory/QelPart.h"

namespace {

struct Dependent {
  int n;
};
typedef QelDynamicPtrColl<QelPart::Structure, Dependent> Coll;

std::vector<Dependent*> shuffled(std::vector<Dependent>& objects) {
  std::vector<Dependent*> order;
  for (Dependent& d : objects) order.push_back(&d);
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

void BM_DynamicPtrColl(benchmark::State& state) {
  QelPart::Structure part;
  std::vector<Dependent> objects(state.range(0));
  const std::vector<Dependent*> order = shuffled(objects);
  Dependent other;
  Coll keeper;
  keeper.add(&other);
  for (auto _ : state) {
    Coll coll;
    for (Dependent* p : order) coll.add(p);
    int n = 0;
    for (Dependent* p : order) n += coll.contains(p);
    Coll::RemoveCursor cursor(coll);
    while (cursor.setToFirst()) coll.remove(cursor.element());
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSet(benchmark::State& state) {
  std::vector<Dependent> objects(state.range(0));
  const std::vector<Dependent*> order = shuffled(objects);
  for (auto _ : state) {
    std::set<Dependent*> coll;
    for (Dependent* p : order) coll.insert(p);
    int n = 0;
    for (Dependent* p : order) n += int(coll.count(p));
    while (!coll.empty()) coll.erase(coll.begin());
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_DynamicPtrColl)->Arg(1)->Arg(4)->Arg(32)->Arg(1000);
BENCHMARK(BM_StdSet)->Arg(1)->Arg(4)->Arg(32)->Arg(1000);

BENCHMARK_MAIN();
