// QelBTree against std::set on 32-bit keys: random insertion, lookup and
// removal, at the orders the engine uses most (8/4, 64/8, 128/64); and
// insertion in key order, by addAt and by appendAt, against std::set's
// insertion at its end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "containers/QelBTree.h"
#include "containers/QelBTreeFindPos.h"

namespace {

// The entry points that findPos needs for plain 32-bit numbers: the element is its own key, so a
// search key and a stored element share one type.
struct U32KeyOps {
  typedef uint32_t Key;
  typedef uint32_t Elem;
  static int compare(const Key& key, const Elem& elem) {
    // Compared rather than subtracted, because an unsigned difference wraps: key 1 against element
    // 4294967295 gives -1 here, while 1 - 4294967295 would wrap to 2 and order them the wrong way
    // round.
    return key < elem ? -1 : (key > elem ? 1 : 0);
  }
};

void copyElem(void* d, const void* s, QelBTree*) { std::memcpy(d, s, 4); }
void moveElem(void* d, void* s, QelBTree*) { std::memcpy(d, s, 4); }
// n counts elements, not bytes. memmove lets source and target overlap, as when elements shift
// within one node; memcpy would not.
void moveElems(void* d, void* s, int n, QelBTree*) { std::memmove(d, s, 4u * n); }
template <int Scope>
QelBTree::Node* allocNode(QelBTree* t) {
  // The size comes from the tree's own table, so one template serves every order; Scope only picks
  // the inner or the outer entry.
  return static_cast<QelBTree::Node*>(std::malloc(t->ops().nNodeSize[Scope]));
}
void freeNode(QelBTree::Node* n, QelBTree*) { std::free(n); }

QelBTree::Ops makeOps(int leafOrder, int innerOrder) {
  QelBTree::Ops ops = {};
  ops.nElemSize = 4;
  ops.nOrder[QelBTree::INNER] = innerOrder;
  ops.nOrder[QelBTree::OUTER] = leafOrder;
  // The link offset and the inner node size must come from the same element size and inner order,
  // or the links would not fit the block that allocNode obtains.
  ops.nLinkOffset = QelBTree::linkOffset(4, innerOrder);
  ops.nNodeSize[QelBTree::INNER] = QelBTree::innerNodeSize(4, innerOrder);
  ops.nNodeSize[QelBTree::OUTER] = QelBTree::leafNodeSize(4, leafOrder);
  ops.funcFindPos = &QelBTreeFindPos<U32KeyOps>::findPos;
  ops.funcCopyElem = &copyElem;
  ops.funcMoveElem = &moveElem;
  ops.funcMoveElems = &moveElems;
  ops.funcAllocNode[QelBTree::INNER] = &allocNode<QelBTree::INNER>;
  ops.funcAllocNode[QelBTree::OUTER] = &allocNode<QelBTree::OUTER>;
  ops.funcFreeNode[QelBTree::INNER] = &freeNode;
  ops.funcFreeNode[QelBTree::OUTER] = &freeNode;
  return ops;
}

std::vector<uint32_t> randomKeys(size_t n) {
  // The fixed seed gives the tree and std::set the same keys in the same order on every run. Keys
  // may repeat.
  std::mt19937 rng(42);
  std::vector<uint32_t> keys(n);
  for (auto& k : keys) k = rng();
  return keys;
}

// One round: insert all keys, look each up, remove each.
void BM_BTree(benchmark::State& state) {
  const QelBTree::Ops ops = makeOps(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const std::vector<uint32_t> keys = randomKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    QelBTree tree(ops);
    QelBTree::Cursor c(tree);
    // A failed search leaves the cursor at the insertion position, which addAt then uses without
    // searching again. A repeated key is found and skipped.
    for (uint32_t k : keys)
      if (!tree.locateElementWithKey(&k, c)) tree.addAt(&k, c);
    size_t found = 0;
    for (uint32_t k : keys) found += tree.containsElementWithKey(&k);
    benchmark::DoNotOptimize(found);
    // The second occurrence of a repeated key is no longer found, so nothing is removed twice.
    for (uint32_t k : keys)
      if (tree.locateElementWithKey(&k, c)) tree.removeAt(c);
  }
  // An item is one key taken through insertion, lookup and removal, not a single operation.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSet(benchmark::State& state) {
  const std::vector<uint32_t> keys = randomKeys(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::set<uint32_t> set;
    for (uint32_t k : keys) set.insert(k);
    size_t found = 0;
    for (uint32_t k : keys) found += set.count(k);
    benchmark::DoNotOptimize(found);
    for (uint32_t k : keys) set.erase(k);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One round: rising keys, each inserted where its search from the last
// ended (appendAt with range 3 nonzero, else addAt).
void BM_BTreeRising(benchmark::State& state) {
  const QelBTree::Ops ops = makeOps(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const bool fAppend = state.range(3) != 0;
  size_t nodes = 0;
  for (auto _ : state) {
    QelBTree tree(ops);
    QelBTree::Cursor c(tree);
    for (uint32_t k = 0; k < n; ++k) {
      // The result is ignored: keys rise from 0 without repeats, so each is absent and the call
      // serves only to place the cursor.
      tree.locateElementWithKey(&k, c);
      if (fAppend)
        tree.appendAt(&k, c);
      else
        tree.addAt(&k, c);
    }
    // Read before the tree goes out of scope; the counter reports the last round, and every round
    // builds the same tree.
    nodes = tree.numberOfNodes(QelBTree::INNER) + tree.numberOfNodes(QelBTree::OUTER);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSetRising(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    std::set<uint32_t> set;
    // The end hint is right for each rising key, so std::set inserts in amortized constant time
    // without a descent from the root.
    for (uint32_t k = 0; k < n; ++k) set.insert(set.end(), k);
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Arguments are key count, leaf order and inner order.
BENCHMARK(BM_BTree)->Args({100000, 8, 4})->Args({100000, 64, 8})->Args({100000, 128, 64});
BENCHMARK(BM_StdSet)->Arg(100000);
BENCHMARK(BM_BTreeRising)
    ->Args({5000, 8, 4, 0})
    ->Args({5000, 8, 4, 1})
    ->Args({100000, 128, 64, 0})
    ->Args({100000, 128, 64, 1});
BENCHMARK(BM_StdSetRising)->Arg(5000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
