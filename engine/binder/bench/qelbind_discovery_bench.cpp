// One bind cycle's discovery at trace level 0 on synthetic policies (16
// nodes, groups of 10 with collocated members, every fifth resource
// collocated or anti-collocated with a resource of another group), side by
// side with a bitset BFS that derives the same constraint table from the same
// records. The binder runs as the driver runs it: begin the cycle, take and
// fill the record arrays, link the relationships, discover, end the cycle.
//
// Heap allocations are counted through replaced allocation functions and
// reported per cycle (the whole cycle, and discovery alone). A policy over
// the binder memory gives no problem: that run reports the outcome.
//
// The resolve benchmark runs the whole cycle, discovery and binder_resolve,
// beside a plain backtracking solver of the same hard-constraint model
// (each member on its RunsOn node, a collocated group's members on one
// node, the collocations and anti-collocations between members), built
// from the same records. In these policies a group's members run on ten
// different nodes, so the model has no solution: the anchor proves that,
// the binder relaxes the problem group by group until it is solved.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "binder/qelbind.h"
#include "binder/qelbind_cycle.h"
#include "binder/qelbind_internal.h"
#include "binder/qelbind_memory.h"

// Allocation counter. Under AddressSanitizer the sanitizer owns malloc, so
// only operator new is counted there.
namespace {
std::atomic<uint64_t> g_allocs{0};
}

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t s) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, s);
}
void* realloc(void* p, size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
}
#else
void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// This operator new takes its memory from malloc, so free matches it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
#pragma GCC diagnostic pop
#endif

namespace {

constexpr int kNodes = 16;
constexpr int kGroupSize = 10;

// The names and the shape of one policy of n member resources.
struct Policy {
  // aligned: a group's members on one node and only anti-collocated ties,
  // a variant whose model has a solution.
  explicit Policy(int n, bool aligned = false) : n(n), groups(n / kGroupSize), aligned(aligned) {
    for (int i = 0; i < n; ++i) names.push_back("res" + std::to_string(i));
    for (int g = 0; g < groups; ++g) names.push_back("grp" + std::to_string(g));
    for (int k = 0; k < kNodes; ++k) names.push_back("node" + std::to_string(k));
  }
  int records() const { return n + groups + kNodes; }
  // RunsOn and HasMember for each member, one tie for every fifth.
  int relationships() const { return 2 * n + (n + 4) / 5; }
  // Members first (master index = array index), then groups, then nodes.
  void fill(resource_structure* rs, relationship_structure* rl) const {
    for (int i = 0; i < records(); ++i) {
      rs[i].name = names[static_cast<size_t>(i)].c_str();
      rs[i].observed_status = 0x200;
      rs[i].nature = i < n ? NAT_FIXED : i < n + groups ? NAT_GROUP | NAT_COLLOCATED_MEMBERS : NAT_NODE;
    }
    int k = 0;
    for (int i = 0; i < n; ++i) {
      const int node = aligned ? (i / kGroupSize) % kNodes : i % kNodes;
      binder_link_relationship(&rl[k++], &rs[i], &rs[n + groups + node], REL_RUNSON, 0, -1);
      binder_link_relationship(&rl[k++], &rs[n + i / kGroupSize], &rs[i], REL_HASMEMBER, 0, -1);
      if (i % 5 == 0) {
        const int to = (i + 3 * kGroupSize + 7) % n;
        const bool anti = aligned || (i / 5) % 2;
        binder_link_relationship(&rl[k++], &rs[i], &rs[to], anti ? REL_ANTI_COLLOCATED : REL_COLLOCATED, 0, -1);
      }
    }
  }
  int n, groups;
  bool aligned;
  std::vector<std::string> names;
};

// One cycle as the driver runs it; the problem, or null when none was made.
binding_problem_structure* binderCycle(const Policy& p, uint64_t* discoveryAllocs) {
  binder_begin_cycle();
  resource_structure* rs = binder_resource_array(p.records());
  relationship_structure* rl = binder_relationship_array(p.relationships());
  if (rs == nullptr || rl == nullptr) return nullptr;
  p.fill(rs, rl);
  const uint64_t before = g_allocs.load(std::memory_order_relaxed);
  binding_problem_structure* bp = binder_discovery(rs, p.records(), 0);
  *discoveryAllocs += g_allocs.load(std::memory_order_relaxed) - before;
  binder_end_cycle(bp);
  return bp;
}

// The anchor: each row by a BFS over the records with a visited bitset.
// Self and the members reached from a collocated-placement holder (down
// through nested groups) get CON_COLLOCATED, the direct ties their bits.
struct Anchor {
  Anchor(const Policy& p) : n(p.n), rs(static_cast<size_t>(p.records())), rl(static_cast<size_t>(p.relationships())) {
    memset(rs.data(), 0, rs.size() * sizeof rs[0]);
    memset(rl.data(), 0, rl.size() * sizeof rl[0]);
    p.fill(rs.data(), rl.data());
    table.resize(static_cast<size_t>(n) * static_cast<size_t>(n));
    seen.resize((rs.size() + 63) / 64);
    queue.resize(rs.size());
  }
  static int32_t tieBit(int32_t type) {
    switch (type) {
      case REL_COLLOCATED: return CON_COLLOCATED;
      case REL_ANTI_COLLOCATED: return CON_ANTI_COLLOCATED;
      case REL_AFFINITY: return CON_AFFINITY;
      case REL_ANTI_AFFINITY: return CON_ANTI_AFFINITY;
      default: return 0;
    }
  }
  static bool membership(int32_t t) { return t == REL_HASMEMBER || t == REL_BIND_HASMEMBER; }
  size_t at(const resource_structure* r) const { return static_cast<size_t>(r - rs.data()); }
  bool mark(size_t i) {
    uint64_t bit = uint64_t{1} << (i % 64);
    if (seen[i / 64] & bit) return false;
    seen[i / 64] |= bit;
    return true;
  }
  void derive() {
    for (int i = 0; i < n; ++i) {
      int32_t* row = &table[static_cast<size_t>(i) * static_cast<size_t>(n)];
      memset(row, 0, static_cast<size_t>(n) * sizeof *row);
      memset(seen.data(), 0, seen.size() * sizeof seen[0]);
      resource_structure* r = &rs[static_cast<size_t>(i)];
      row[i] = CON_COLLOCATED;
      for (relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out)
        if (int32_t bit = tieBit(rel->reltype); bit != 0 && at(rel->supporting) < static_cast<size_t>(n))
          row[at(rel->supporting)] |= bit | (rel->relcond != 0 ? CON_OPTIONAL : 0);
      size_t head = 0, tail = 0;
      for (relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in)
        if (membership(rel->reltype) && (rel->dependent->nature & NAT_COLLOCATED_MEMBERS) &&
            mark(at(rel->dependent)))
          queue[tail++] = at(rel->dependent);
      while (head < tail) {
        resource_structure* g = &rs[queue[head++]];
        for (relationship_structure* rel = g->rels_out; rel != nullptr; rel = rel->next_out) {
          if (!membership(rel->reltype)) continue;
          const size_t m = at(rel->supporting);
          if (m < static_cast<size_t>(n))
            row[m] |= CON_COLLOCATED;
          else if ((rel->supporting->nature & NAT_GROUP) && mark(m))
            queue[tail++] = m;
        }
      }
    }
  }
  int n;
  std::vector<resource_structure> rs;
  std::vector<relationship_structure> rl;
  std::vector<int32_t> table;
  std::vector<uint64_t> seen;
  std::vector<size_t> queue;
};

// The binder memory of the run, silent at trace level 0.
QelBinderMemory& memory() {
  static QelBinderMemory* m = [] {
    auto* mem = new QelBinderMemory;
    mem->setTraceLevel(0);
    return mem;
  }();
  QelBinderMemory::current = m;
  return *m;
}

// The binder's table against the anchor's; false on the first difference.
bool sameTable(binding_problem_structure* bp, const Anchor& a) {
  if (bp == nullptr || bp->num_res != a.n) return false;
  for (int i = 0; i < a.n; ++i)
    for (int j = 0; j < a.n; ++j)
      if (qelbind::conCode(bp, i, j) != a.table[static_cast<size_t>(i) * static_cast<size_t>(a.n) + static_cast<size_t>(j)])
        return false;
  return true;
}

void BM_BinderDiscovery(benchmark::State& state) {
  memory();
  const Policy p(static_cast<int>(state.range(0)));
  uint64_t discoveryAllocs = 0;
  binding_problem_structure* bp = binderCycle(p, &discoveryAllocs);
  if (bp == nullptr) {
    state.SkipWithError("no problem: the policy exceeds the binder memory");
    return;
  }
  // The anchor's square table is checked against up to 5,000 resources.
  if (state.range(0) <= 5000) {
    Anchor check(p);
    check.derive();
    if (!sameTable(bp, check)) {
      state.SkipWithError("the binder's table differs from the anchor's");
      return;
    }
  }
  discoveryAllocs = 0;
  const uint64_t before = g_allocs.load(std::memory_order_relaxed);
  for (auto _ : state) benchmark::DoNotOptimize(binderCycle(p, &discoveryAllocs));
  const double cycles = static_cast<double>(state.iterations());
  state.counters["allocs_per_cycle"] = static_cast<double>(g_allocs.load(std::memory_order_relaxed) - before) / cycles;
  state.counters["discovery_allocs"] = static_cast<double>(discoveryAllocs) / cycles;
  state.counters["blocks"] = memory().blocksTaken();
  state.SetComplexityN(state.range(0));
}

void BM_BitsetBfsAnchor(benchmark::State& state) {
  const Policy p(static_cast<int>(state.range(0)));
  Anchor a(p);
  const uint64_t before = g_allocs.load(std::memory_order_relaxed);
  for (auto _ : state) {
    a.derive();
    benchmark::DoNotOptimize(a.table.data());
  }
  state.counters["allocs_per_cycle"] =
      static_cast<double>(g_allocs.load(std::memory_order_relaxed) - before) / static_cast<double>(state.iterations());
  state.SetComplexityN(state.range(0));
}

// The cycle with the solve: discovery and resolve; counters for the
// outcome, the allocations of resolve alone and the statuses written.
binding_problem_structure* resolveCycle(const Policy& p, uint64_t* resolveAllocs, int* solved) {
  binder_begin_cycle();
  resource_structure* rs = binder_resource_array(p.records());
  relationship_structure* rl = binder_relationship_array(p.relationships());
  if (rs == nullptr || rl == nullptr) return nullptr;
  p.fill(rs, rl);
  binding_problem_structure* bp = binder_discovery(rs, p.records(), 0);
  if (bp != nullptr) {
    const uint64_t before = g_allocs.load(std::memory_order_relaxed);
    *solved += binder_resolve(bp) != 0;
    *resolveAllocs += g_allocs.load(std::memory_order_relaxed) - before;
  }
  binder_end_cycle(bp);
  return bp;
}

void BM_BinderResolve(benchmark::State& state) {
  memory();
  const Policy p(static_cast<int>(state.range(0)), state.range(1) != 0);
  uint64_t resolveAllocs = 0;
  int solved = 0;
  if (resolveCycle(p, &resolveAllocs, &solved) == nullptr) {
    state.SkipWithError("no problem: the policy exceeds the binder memory");
    return;
  }
  resolveAllocs = 0;
  solved = 0;
  const uint64_t before = g_allocs.load(std::memory_order_relaxed);
  for (auto _ : state) benchmark::DoNotOptimize(resolveCycle(p, &resolveAllocs, &solved));
  const double cycles = static_cast<double>(state.iterations());
  state.counters["allocs_per_cycle"] = static_cast<double>(g_allocs.load(std::memory_order_relaxed) - before) / cycles;
  state.counters["resolve_allocs"] = static_cast<double>(resolveAllocs) / cycles;
  state.counters["solved"] = solved / cycles;
  state.counters["blocks"] = memory().blocksTaken();
  state.SetComplexityN(state.range(0));
}

// The anchor: chronological backtracking over the members in index order,
// each tried on its candidate nodes, checked against the members already
// placed. Its model is read from the records: RunsOn gives the candidates,
// a collocated-placement group ties its members, Collocated and
// AntiCollocated tie two members.
struct BacktrackAnchor {
  explicit BacktrackAnchor(const Policy& p)
      : n(p.n), rs(static_cast<size_t>(p.records())), rl(static_cast<size_t>(p.relationships())) {
    memset(rs.data(), 0, rs.size() * sizeof rs[0]);
    memset(rl.data(), 0, rl.size() * sizeof rl[0]);
    p.fill(rs.data(), rl.data());
    candidates.resize(static_cast<size_t>(n));
    ties.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      resource_structure* r = &rs[static_cast<size_t>(i)];
      for (relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out) {
        const int j = static_cast<int>(rel->supporting - rs.data());
        if (rel->reltype == REL_RUNSON) candidates[static_cast<size_t>(i)].push_back(j);
        if ((rel->reltype == REL_COLLOCATED || rel->reltype == REL_ANTI_COLLOCATED) && j < n) tie(i, j, rel->reltype == REL_COLLOCATED);
      }
      for (relationship_structure* rel = r->rels_in; rel != nullptr; rel = rel->next_in) {
        if (rel->reltype != REL_HASMEMBER || !(rel->dependent->nature & NAT_COLLOCATED_MEMBERS)) continue;
        for (relationship_structure* m = rel->dependent->rels_out; m != nullptr; m = m->next_out) {
          const int j = static_cast<int>(m->supporting - rs.data());
          if (m->reltype == REL_HASMEMBER && j != i && j < n) tie(i, j, true);
        }
      }
    }
    at.assign(static_cast<size_t>(n), -1);
    choice.assign(static_cast<size_t>(n), 0);
  }
  void tie(int i, int j, bool together) {
    ties[static_cast<size_t>(i)].push_back({j, together});
    ties[static_cast<size_t>(j)].push_back({i, together});
  }
  bool fits(int i, int node) const {
    for (const Tie& t : ties[static_cast<size_t>(i)]) {
      const int other = at[static_cast<size_t>(t.other)];
      if (other < 0) continue;
      if (t.together ? other != node : other == node) return false;
    }
    return true;
  }
  // True when every member is placed.
  bool solve() {
    std::fill(at.begin(), at.end(), -1);
    std::fill(choice.begin(), choice.end(), 0);
    int i = 0;
    while (i >= 0 && i < n) {
      const std::vector<int>& c = candidates[static_cast<size_t>(i)];
      size_t& k = choice[static_cast<size_t>(i)];
      at[static_cast<size_t>(i)] = -1;
      while (k < c.size() && !fits(i, c[k])) ++k;
      if (k < c.size()) {
        at[static_cast<size_t>(i)] = c[k++];
        ++i;
      } else {
        k = 0;
        --i;
      }
    }
    return i == n;
  }
  struct Tie {
    int other;
    bool together;
  };
  int n;
  std::vector<resource_structure> rs;
  std::vector<relationship_structure> rl;
  std::vector<std::vector<int>> candidates;
  std::vector<std::vector<Tie>> ties;
  std::vector<int> at;
  std::vector<size_t> choice;
};

void BM_BacktrackAnchor(benchmark::State& state) {
  const Policy p(static_cast<int>(state.range(0)), state.range(1) != 0);
  BacktrackAnchor a(p);
  int solved = 0;
  const uint64_t before = g_allocs.load(std::memory_order_relaxed);
  for (auto _ : state) solved += a.solve();
  const double cycles = static_cast<double>(state.iterations());
  state.counters["allocs_per_cycle"] = static_cast<double>(g_allocs.load(std::memory_order_relaxed) - before) / cycles;
  state.counters["solved"] = solved / cycles;
  state.SetComplexityN(state.range(0));
}

// Over the cap: discovery gives the problem up and the cycle keeps none.
void BM_BinderDiscoveryOverCap(benchmark::State& state) {
  memory();
  const Policy p(static_cast<int>(state.range(0)));
  uint64_t discoveryAllocs = 0;
  int made = 0;
  for (auto _ : state) made += binderCycle(p, &discoveryAllocs) != nullptr;
  state.counters["problems_made"] = made;
  state.SetLabel(made == 0 ? "no problem (binder memory cap)" : "problem made");
}

// The largest policy (a multiple of the group size) whose problem fits.
int largestFit() {
  memory();
  int lo = kGroupSize, hi = 5000;
  uint64_t ignored = 0;
  while (lo + kGroupSize <= hi) {
    int mid = (lo + hi) / 2 / kGroupSize * kGroupSize;
    if (mid <= lo) mid = lo + kGroupSize;
    if (binderCycle(Policy(mid), &ignored) != nullptr)
      lo = mid;
    else
      hi = mid - kGroupSize;
  }
  return lo;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int fit = largestFit();
  for (auto* b : {benchmark::RegisterBenchmark("BM_BinderDiscovery", BM_BinderDiscovery),
                  benchmark::RegisterBenchmark("BM_BitsetBfsAnchor", BM_BitsetBfsAnchor)})
    b->Arg(250)->Arg(500)->Arg(1000)->Arg(fit)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNSquared);
  benchmark::RegisterBenchmark("BM_BitsetBfsAnchor/over_cap", BM_BitsetBfsAnchor)->Arg(5000)->Unit(benchmark::kMillisecond);
  // Second argument: 0 the discovery policy, 1 its aligned variant.
  for (auto* b : {benchmark::RegisterBenchmark("BM_BinderResolve", BM_BinderResolve),
                  benchmark::RegisterBenchmark("BM_BacktrackAnchor", BM_BacktrackAnchor)})
  {
    for (int aligned : {0, 1})
      b->Args({250, aligned})->Args({500, aligned})->Args({1000, aligned})->Args({fit, aligned});
    b->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_BacktrackAnchor/over_cap", BM_BacktrackAnchor)
      ->Args({5000, 0})
      ->Args({5000, 1})
      ->Unit(benchmark::kMicrosecond);
  // Past the dense table's cap: what the binder memory holds with sparse rows.
  benchmark::RegisterBenchmark("BM_BinderDiscovery", BM_BinderDiscovery)
      ->Arg(5000)
      ->Arg(20000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_BinderResolve", BM_BinderResolve)
      ->Args({5000, 0})
      ->Args({5000, 1})
      ->Args({20000, 0})
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_BinderDiscoveryOverCap", BM_BinderDiscoveryOverCap)
      ->Arg(5000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
