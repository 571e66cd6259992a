// Software level and clock of the cluster utilities stand-in.
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

#include "qz_cu_ext.h"

namespace {
std::mutex g_level_mutex;
bool g_level_set = false;
cu_vrmf_t g_level;
thread_local cu_vrmf_t t_level;  // what the calling thread was handed

cu_vrmf_t default_level() {
  cu_vrmf_t v{2, 3, 0, 10};
  const char* env = getenv("QZ_CU_VRMF");
  unsigned a, b, c, d;
  if (env != nullptr && sscanf(env, "%u.%u.%u.%u", &a, &b, &c, &d) == 4)
    v = cu_vrmf_t{static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c),
                  static_cast<uint16_t>(d)};
  return v;
}
}  // namespace

extern "C" const cu_vrmf_t* cu_get_version_1(int which) {
  if (which != 0) return nullptr;
  std::lock_guard<std::mutex> g(g_level_mutex);
  t_level = g_level_set ? g_level : default_level();
  return &t_level;
}

extern "C" int cu_get_current_time_1(struct timespec* pNow) {
  if (pNow == nullptr) return -1;
  return clock_gettime(CLOCK_REALTIME, pNow) == 0 ? 0 : -1;
}

extern "C" void cu_test_set_version(const cu_vrmf_t* pLevel) {
  std::lock_guard<std::mutex> g(g_level_mutex);
  g_level_set = pLevel != nullptr;
  if (pLevel != nullptr) g_level = *pLevel;
}
