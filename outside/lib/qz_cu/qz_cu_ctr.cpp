// The cycle counter of the cluster utilities stand-in: CLOCK_MONOTONIC in
// nanoseconds, with its speed and the conversion of counts into times.
#include <time.h>

#include <atomic>

#include "qz_cu_ext.h"

namespace {
constexpr uint64_t kCountsPerSecond = 1000000000u;
std::atomic<uint64_t> g_speed{0};
std::atomic<unsigned> g_speedCalls{0};
}  // namespace

extern "C" int cu_get_procspeed_1(cu_timeinfo_t* pInfo) {
  g_speedCalls.fetch_add(1, std::memory_order_relaxed);
  if (pInfo == nullptr) return CU_EINVAL_ARG;
  const uint64_t set = g_speed.load(std::memory_order_relaxed);
  pInfo->cu_procspeed = set != 0 ? set : kCountsPerSecond;
  return CU_OK;
}

extern "C" void cu_get_ctr_1(uint64_t* pCtr) {
  if (pCtr == nullptr) return;
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  *pCtr = static_cast<uint64_t>(now.tv_sec) * kCountsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

extern "C" int cu_cvt_time_1(uint64_t ctr, const cu_timeinfo_t* pInfo, struct timespec* pTime) {
  if (pInfo == nullptr || pTime == nullptr || pInfo->cu_procspeed == 0) return CU_EINVAL_ARG;
  const uint64_t speed = pInfo->cu_procspeed;
  const uint64_t rest = ctr % speed;
  pTime->tv_sec = static_cast<time_t>(ctr / speed);
  // rest < speed, so the quotient is below 10^9; the product needs 128 bits.
  pTime->tv_nsec = static_cast<long>(static_cast<unsigned __int128>(rest) * kCountsPerSecond / speed);
  return CU_OK;
}

extern "C" void cu_test_set_procspeed(uint64_t speed) { g_speed.store(speed, std::memory_order_relaxed); }

extern "C" unsigned cu_test_procspeed_calls(void) { return g_speedCalls.load(std::memory_order_relaxed); }
