// The lossy send seam.
#include "os_netseam.h"

#include <string.h>
#include <sys/uio.h>

#include <mutex>
#include <random>
#include <vector>

namespace {

// Passes datagrams to sendmsg or, once configured, loses, repeats or delays some by chance. A
// delayed datagram is copied into the single g_held slot and goes out after the next one that is
// really sent, or on a flush or new configuration. One mutex guards the settings, random
// generator, counters and slot, and the exported functions take it before they call the helpers.
struct Held {
  int fd = -1;
  int flags = 0;
  std::vector<unsigned char> name;
  std::vector<unsigned char> data;
};

std::mutex g_mutex;
bool g_on = false;
os_seam_config_t g_cfg{};
std::mt19937 g_rng;
os_seam_stats_t g_stats{};
bool g_haveHeld = false;
Held g_held;

// Draws from 0 to 99, so 30 is met by 0 to 29 and 100 by every draw. A rate of 0 returns without
// drawing and leaves the random sequence where it was.
bool chance(uint32_t pct) {
  if (pct == 0) return false;
  return std::uniform_int_distribution<uint32_t>(0, 99)(g_rng) < pct;
}

size_t total(const struct msghdr* m) {
  size_t n = 0;
  for (size_t i = 0; i < m->msg_iovlen; ++i) n += m->msg_iov[i].iov_len;
  return n;
}

void sendHeld() {
  if (!g_haveHeld) return;
  // The slot is freed whatever sendmsg returns; the caller was told of success when the datagram
  // was held.
  g_haveHeld = false;
  struct iovec iov{g_held.data.data(), g_held.data.size()};
  struct msghdr m{};
  // An empty name means the caller gave no address, as on a connected socket.
  m.msg_name = g_held.name.empty() ? nullptr : g_held.name.data();
  m.msg_namelen = static_cast<socklen_t>(g_held.name.size());
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  sendmsg(g_held.fd, &m, g_held.flags);
}

}  // namespace

extern "C" {

void os_seam_configure(const os_seam_config_t* pConfig) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Comes first so that a datagram held under the old settings is not left behind when the seam is
  // switched off.
  sendHeld();
  g_on = pConfig != nullptr;
  if (pConfig != nullptr) {
    g_cfg = *pConfig;
    if (g_cfg.drop_pct > 100) g_cfg.drop_pct = 100;
    if (g_cfg.dup_pct > 100) g_cfg.dup_pct = 100;
    if (g_cfg.reorder_pct > 100) g_cfg.reorder_pct = 100;
    // The same seed and the same calls give the same run of losses, repeats and delays.
    g_rng.seed(g_cfg.seed);
  }
  g_stats = os_seam_stats_t{};
}

ssize_t os_seam_sendmsg(int fd, const struct msghdr* pMsg, int flags) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_on) return sendmsg(fd, pMsg, flags);
  size_t len = total(pMsg);
  if (chance(g_cfg.drop_pct)) {
    ++g_stats.dropped;
    return static_cast<ssize_t>(len);
  }
  // While the slot is taken no draw is made, so at most one datagram waits at a time.
  if (!g_haveHeld && chance(g_cfg.reorder_pct)) {
    g_held.fd = fd;
    g_held.flags = flags;
    const auto* name = static_cast<const unsigned char*>(pMsg->msg_name);
    g_held.name.assign(name, name + (name != nullptr ? pMsg->msg_namelen : 0));
    g_held.data.clear();
    g_held.data.reserve(len);
    // The caller may reuse its buffers after the return, so the pieces are copied and joined into
    // one.
    for (size_t i = 0; i < pMsg->msg_iovlen; ++i) {
      const auto* p = static_cast<const unsigned char*>(pMsg->msg_iov[i].iov_base);
      g_held.data.insert(g_held.data.end(), p, p + pMsg->msg_iov[i].iov_len);
    }
    g_haveHeld = true;
    ++g_stats.reordered;
    return static_cast<ssize_t>(len);
  }
  ssize_t rc = sendmsg(fd, pMsg, flags);
  if (rc >= 0) {
    ++g_stats.passed;
    if (chance(g_cfg.dup_pct)) {
      sendmsg(fd, pMsg, flags);
      ++g_stats.duplicated;
    }
  }
  // Sending the held datagram after the current one makes the swap: A held, then B sent, arrives
  // as B, A.
  sendHeld();
  return rc;
}

void os_seam_flush(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  sendHeld();
}

void os_seam_get_stats(os_seam_stats_t* pStats) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (pStats != nullptr) *pStats = g_stats;
}

}  // extern "C"
