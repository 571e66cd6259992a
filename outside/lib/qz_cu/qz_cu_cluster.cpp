// Cluster identity, node id and the process's UTF-8 mode.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qz_cu_ext.h"

namespace {

struct ClusterState {
  // Guards the three fields below; take it before touching them.
  std::mutex lock;
  bool custom = false;
  cu_cluster_info_t info{};
  // A result for the next valid cu_get_cluster_info_1 call to fail with. That call sets it back to
  // 0, so it works once.
  int failWith = 0;
};

ClusterState& cluster() {
  static ClusterState s;
  return s;
}

std::atomic<int> g_utf8{0};
std::atomic<unsigned> g_flushCalls{0};

bool parseHex64(const char* s, uint64_t& out) {
  if (s == nullptr) return false;
  uint64_t v = 0;
  int n = 0;
  // Stops after 16 digits so that v cannot overflow, or at the first other character: a 32-digit
  // machine id gives its first 16 digits, and "12g" gives 0x12.
  for (; *s != '\0' && n < 16; ++s, ++n) {
    char c = *s;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = v << 4 | uint64_t(d);
  }
  if (n == 0) return false;
  out = v;
  return true;
}

}  // namespace

extern "C" {

int cu_get_cluster_info_1(cu_cluster_info_t* pInfo) {
  if (pInfo == nullptr)
    return cu_set_error_1(CU_EINVAL_ARG, nullptr, "qz_cu.cat", 1, 1,
                          "A parameter was not a valid value.\n");
  ClusterState& s = cluster();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.failWith != 0) {
    int rc = s.failWith;
    s.failWith = 0;
    cu_set_error_1(rc, nullptr, "qz_cu.cat", 1, 2, "The cluster information is not available.\n");
    // Returns rc itself, as cu_set_error_1 gives -1 when memory for the error runs out.
    return rc;
  }
  if (s.custom) {
    *pInfo = s.info;
  } else {
    // Clears the whole structure so that fields not set here are 0; each memcpy below takes the
    // terminator too.
    memset(pInfo, 0, sizeof *pInfo);
    memcpy(pInfo->cu_cluster_ID, "IW", 3);
    memcpy(pInfo->cu_cluster_name, "IW", 3);
    pInfo->cu_node_number = 0;
  }
  return 0;
}

int cu_get_node_id_1(uint64_t* pNodeId) {
  if (pNodeId == nullptr) return CU_EINVAL_ARG;
  uint64_t v = 0;
  // The environment comes first, then the machine id, then a fixed number, so a non-null pointer
  // gets a value in every case.
  if (parseHex64(getenv("QZ_CU_NODE_ID"), v)) {
    *pNodeId = v;
    return 0;
  }
  char line[64] = {};
  if (FILE* f = fopen("/etc/machine-id", "re")) {
    // An empty line makes parseHex64 fail, which selects the fixed number.
    if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
    fclose(f);
  }
  *pNodeId = parseHex64(line, v) ? v : 0x0123456789abcdefULL;
  return 0;
}

int cu_flush_cached_constant_1(const char* pName) {
  if (pName == nullptr) return CU_EINVAL_ARG;
  ++g_flushCalls;
  return 0;
}

int cu_utf8_is_assumed_1(void) { return g_utf8.load(); }
void cu_do_not_modify_utf8_1(void) {}
void cu_prepare_locale_1(void) {}

void cu_test_set_cluster_info(const cu_cluster_info_t* pInfo) {
  ClusterState& s = cluster();
  std::lock_guard<std::mutex> g(s.lock);
  // Null goes back to the built-in identity; otherwise the structure is copied, so the caller need
  // not keep it.
  s.custom = pInfo != nullptr;
  if (pInfo != nullptr) s.info = *pInfo;
}

void cu_test_fail_cluster_info(int result) {
  ClusterState& s = cluster();
  std::lock_guard<std::mutex> g(s.lock);
  s.failWith = result;
}

void cu_test_set_utf8_assumed(int assumed) { g_utf8 = assumed != 0; }
unsigned cu_test_flush_calls(void) { return g_flushCalls.load(); }

}  // extern "C"
