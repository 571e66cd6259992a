// One n-phase notification through stub_nPhaseCb to a provider whose
// callback does nothing, with 1 and 20 registered clients, beside its
// anchor: a bare std::shared_mutex read plus one pthread_cond_broadcast.
// Each row also times the anchor in the same run and prints it beside the
// figure (baseline_ns, ratio).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "GSController.h"
#include "GSDebug.h"
#include "GSProvider.h"

using namespace kelvo_gscl_V1;

namespace kelvo_gscl_V1 {
struct GSClientTestPeer {
  static void joined(GSClient* c, ha_gs_token_t t) {
    c->setToken(t);
    c->setClientState(kelvo_gscl::GS_IAM_JOINED);
  }
};
}  // namespace kelvo_gscl_V1

namespace {

using Clock = std::chrono::steady_clock;

// The anchor: one shared read and one broadcast without waiters.
void anchorOnce(std::shared_mutex& m, pthread_cond_t& c) {
  m.lock_shared();
  benchmark::DoNotOptimize(&m);
  m.unlock_shared();
  pthread_cond_broadcast(&c);
}

double anchorNs(int64_t n) {
  std::shared_mutex m;
  pthread_cond_t c = PTHREAD_COND_INITIALIZER;
  auto t0 = Clock::now();
  for (int64_t i = 0; i < n; ++i) anchorOnce(m, c);
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

// Sets baseline_ns and ratio for a row that took ns per item.
void besideAnchor(benchmark::State& state, double ns) {
  double base = anchorNs(state.iterations());
  state.counters["baseline_ns"] = base;
  state.counters["ratio"] = base > 0 ? ns / base : 0;
}

class NoopProvider : public GSProvider {
 public:
  using GSProvider::GSProvider;
  void nPhaseCb(const ha_gs_n_phase_notification_t*) override {}
};

void BM_StubNPhaseCb(benchmark::State& state) {
  GSSetDebugLevel(0);
  GSController ctl;
  const int clients = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<NoopProvider>> all;
  for (int i = 0; i < clients; ++i) {
    all.push_back(std::make_unique<NoopProvider>("G", static_cast<short>(i), nullptr));
    GSClientTestPeer::joined(all.back().get(), 100 + i);
  }
  ha_gs_proposal_t prop{};
  prop.gs_phase_info.gs_num_phases = HA_GS_N_PHASE;
  prop.gs_phase_info.gs_phase_number = 2;
  // The target is the first registered (the list's last), or with a second
  // argument of 1 the newest, which the routing walk reaches last.
  const ha_gs_token_t target = state.range(1) != 0 ? 100 + clients - 1 : 100;
  ha_gs_n_phase_notification_t n{HA_GS_N_PHASE_NOTIFICATION, target, HA_GS_PROVIDER_MESSAGE,
                                 ha_gs_summary_code_t(0), 0, &prop};
  auto t0 = Clock::now();
  for (auto _ : state) GSController::stub_nPhaseCb(&n);
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
  besideAnchor(state, ns);
}
BENCHMARK(BM_StubNPhaseCb)->Args({1, 0})->Args({20, 0})->Args({20, 1})->Iterations(1000000);

void BM_SharedMutexReadAndBroadcast(benchmark::State& state) {
  std::shared_mutex m;
  pthread_cond_t c = PTHREAD_COND_INITIALIZER;
  for (auto _ : state) anchorOnce(m, c);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedMutexReadAndBroadcast)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
