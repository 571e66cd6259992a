// Intrusive lists and sequences against the standard containers holding the
// same element pointers.
#include <benchmark/benchmark.h>

#include <deque>
#include <list>
#include <vector>

#include "containers/QelList.h"
#include "containers/QelSeq.h"

namespace {

struct Holder;
struct Item;
using ItemList = QelListFor<Holder, Item>;
using ItemSeq = QelSeqFor<Holder, Item>;

struct Item : ItemList::Element, ItemSeq::Element {
  int value = 0;
};

// Queue every element, then drain from the front.
void BM_QelListQueueDrain(benchmark::State& state) {
  std::vector<Item> items(state.range(0));
  ItemList list;
  for (auto _ : state) {
    for (Item& i : items) list.add(&i);
    while (Item* i = list.getFirstElement()) list.remove(i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdListQueueDrain(benchmark::State& state) {
  std::vector<Item> items(state.range(0));
  std::list<Item*> list;
  for (auto _ : state) {
    for (Item& i : items) list.push_back(&i);
    while (!list.empty()) list.pop_front();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Move a changed element to the tail, as the updated-objects lists do.
void BM_QelListMoveToTail(benchmark::State& state) {
  std::vector<Item> items(state.range(0));
  ItemList list;
  for (Item& i : items) list.add(&i);
  size_t k = 0;
  for (auto _ : state) {
    list.add(&items[k]);
    k = (k * 7 + 1) % items.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// The standard list needs an iterator per element to move it in constant time.
void BM_StdListMoveToTail(benchmark::State& state) {
  std::vector<Item> items(state.range(0));
  std::list<Item*> list;
  std::vector<std::list<Item*>::iterator> where;
  for (Item& i : items) where.push_back(list.insert(list.end(), &i));
  size_t k = 0;
  for (auto _ : state) {
    list.splice(list.end(), list, where[k]);
    k = (k * 7 + 1) % items.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Append records, then drain them from the front.
void BM_QelSeqAppendDrain(benchmark::State& state) {
  std::vector<Item> items(state.range(0));
  ItemSeq seq;
  for (auto _ : state) {
    for (Item& i : items) seq.add(&i);
    while (!seq.isEmpty()) seq.removeFirst();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdDequeAppendDrain(benchmark::State& state) {
  std::vector<Item> items(state.range(0));
  std::deque<Item*> seq;
  for (auto _ : state) {
    for (Item& i : items) seq.push_back(&i);
    while (!seq.empty()) seq.pop_front();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_QelListQueueDrain)->Arg(64)->Arg(4096);
BENCHMARK(BM_StdListQueueDrain)->Arg(64)->Arg(4096);
BENCHMARK(BM_QelListMoveToTail)->Arg(4096);
BENCHMARK(BM_StdListMoveToTail)->Arg(4096);
BENCHMARK(BM_QelSeqAppendDrain)->Arg(64)->Arg(4096);
BENCHMARK(BM_StdDequeAppendDrain)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
