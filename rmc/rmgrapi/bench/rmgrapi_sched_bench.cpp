// Requests for one object: N exclusive work items queued behind the one that
// runs, then run one after another as each completes (the scheduler's
// ordering driven directly, no threads), beside a std::deque of N pointers
// pushed and popped. Arguments: 8k to 64k requests.
#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

#include "rmi_api.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_work.h"

namespace {

constexpr uint32_t kSet = RMI_REQ_SET_ATTRS;

struct Target {
  rmi_rccp_t cls{};
  rmi_rcp_t rsrc{};
  Target() {
    cls.base.kind = RMI_KIND_RCCP;
    cls.rsrc_rules[kSet] = RMI_RULE_ALLOWED | RMI_RULE_NO_INTERLEAVE;
    rsrc.base.kind = RMI_KIND_RCP;
    rsrc.rccp = &cls;
  }
};

rmi_work_item_t* newItem(Target& t) {
  rmi_error_context_t quiet = {RMI_MODE_NONE, 0, 0, nullptr};
  rmi_work_item_t* w = nullptr;
  if (rmi_alloc_work_item(&w, &quiet) != 0) return nullptr;
  rmi_init_internal_work_item(w, nullptr, &t.rsrc, kSet);
  return w;
}

void BM_QueueAndRunForOneObject(benchmark::State& state) {
  rmi_api_once();
  const int n = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Target t;
    rmi_sched_order_t order = {0, 1, 0};
    rmi_work_queue_t fresh, ready, done;
    rmi_queue_init(&fresh);
    rmi_queue_init(&ready);
    rmi_queue_init(&done);
    rmi_queue_push(&fresh, newItem(t));
    rmi_schedule_new_work(&order, &fresh, &ready);
    for (int i = 0; i < n; ++i) rmi_queue_push(&fresh, newItem(t));
    state.ResumeTiming();
    // Every request waits behind the running one ...
    rmi_schedule_new_work(&order, &fresh, &ready);
    // ... and each completion lets the next one run.
    while (rmi_work_item_t* w = rmi_queue_pop(&ready)) {
      rmi_queue_push(&done, w);
      rmi_process_completed_work(&order, &done, &ready);
    }
    if (t.rsrc.base.waiting != nullptr) state.SkipWithError("requests left waiting");
  }
  rmi_purge_work_pool();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_DequeAnchor(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<int> items(size_t(n) + 1);
  for (auto _ : state) {
    std::deque<int*> q;
    for (int i = 0; i <= n; ++i) q.push_back(&items[size_t(i)]);
    while (!q.empty()) {
      benchmark::DoNotOptimize(q.front());
      q.pop_front();
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_QueueAndRunForOneObject)->RangeMultiplier(2)->Range(8 << 10, 64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DequeAnchor)->RangeMultiplier(2)->Range(8 << 10, 64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
