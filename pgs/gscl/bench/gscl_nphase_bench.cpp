// One n-phase notification through stub_nPhaseCb to a provider whose
// callback does nothing, with 1 and 20 registered clients, beside its
// anchor: a bare std::shared_mutex read plus one pthread_cond_broadcast.
#include <benchmark/benchmark.h>
#include <pthread.h>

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
  // The target is the first registered (last in the list walked).
  ha_gs_n_phase_notification_t n{HA_GS_N_PHASE_NOTIFICATION, 100, HA_GS_PROVIDER_MESSAGE,
                                 ha_gs_summary_code_t(0), 0, &prop};
  for (auto _ : state) GSController::stub_nPhaseCb(&n);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StubNPhaseCb)->Arg(1)->Arg(20)->Iterations(1000000);

void BM_SharedMutexReadAndBroadcast(benchmark::State& state) {
  std::shared_mutex m;
  pthread_cond_t c = PTHREAD_COND_INITIALIZER;
  for (auto _ : state) {
    m.lock_shared();
    benchmark::DoNotOptimize(&m);
    m.unlock_shared();
    pthread_cond_broadcast(&c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedMutexReadAndBroadcast)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
