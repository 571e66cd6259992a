// The poller: a registered list of sockets and the read and exception sets
// of the last poll. The sets are filled with poll() rather than select(), so
// socket numbers above FD_SETSIZE stay safe.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "lumq_diag.h"
#include "lumq_ipc.h"
#include "lumq_net.h"

namespace lumq {

namespace {

constexpr const char* kComp = "ed_ipc";
using namespace diag;

constexpr size_t kPollMax = 2048;

struct Poller {
  std::mutex lock;
  bool started = false;
  std::vector<int> registered;
  std::vector<int> read_set;
  std::vector<int> except_set;
};

Poller& poller() {
  static Poller p;
  return p;
}

bool take(std::vector<int>& set, int fd) {
  auto it = std::find(set.begin(), set.end(), fd);
  if (it == set.end()) return false;
  set.erase(it);
  return true;
}

}  // namespace

int eipc_input_init() {
  Poller& p = poller();
  std::lock_guard<std::mutex> g(p.lock);
  if (p.started) return 0;
  LUMQ_LOG(kComp, kTr2, "_imp_eipc_default_input_init");
  if (ipc_startup() != 0) {
    LUMQ_LOG(kComp, kWng, "winsock init failed!");
    return -1;
  }
  p.registered.clear();
  p.registered.reserve(10);
  p.read_set.clear();
  p.except_set.clear();
  p.started = true;
  return 0;
}

void eipc_input_init_close() {
  Poller& p = poller();
  std::lock_guard<std::mutex> g(p.lock);
  p.started = false;
  p.registered.clear();
  p.read_set.clear();
  p.except_set.clear();
}

int eipc_set_input(IpcHandle* h, int which) {
  if (h == nullptr || h->fd < 0) {
    LUMQ_LOG(kComp, kErr, "eipc_set_input nvalid handle handle->fd < 0");
    return -1;
  }
  if (which != 0) return 0;
  if (eipc_input_init() != 0) return -1;
  Poller& p = poller();
  std::lock_guard<std::mutex> g(p.lock);
  if (std::find(p.registered.begin(), p.registered.end(), h->fd) == p.registered.end()) {
    if (p.registered.size() == p.registered.capacity()) p.registered.reserve(p.registered.size() + 25);
    p.registered.push_back(h->fd);
    LUMQ_LOG(kComp, kTr2, "poller set to receive for %d", h->fd);
  }
  return 0;
}

int eipc_clear_input(IpcHandle* h, int which) {
  if (h == nullptr || h->fd < 0) {
    LUMQ_LOG(kComp, kErr, "eipc_clear_input nvalid handle->fd < 0");
    return -1;
  }
  if (which != 0) return 0;
  Poller& p = poller();
  std::lock_guard<std::mutex> g(p.lock);
  auto it = std::find(p.registered.begin(), p.registered.end(), h->fd);
  if (it != p.registered.end()) {
    LUMQ_LOG(kComp, kTr2, "poller removing %d from receive", h->fd);
    *it = p.registered.back();
    p.registered.pop_back();
  }
  // The socket may be closed and its number reused: forget it in the sets too.
  take(p.read_set, h->fd);
  take(p.except_set, h->fd);
  return 0;
}

int eipc_poll_input(const timeval* timeout) {
  Poller& p = poller();
  std::vector<pollfd> fds;
  {
    std::lock_guard<std::mutex> g(p.lock);
    p.read_set.clear();
    p.except_set.clear();
    for (int fd : p.registered) {
      if (fds.size() >= kPollMax) break;
      fds.push_back(poll_entry(fd, static_cast<short>(POLLIN | kPollPriority)));
    }
  }
  long sec = timeout != nullptr ? static_cast<long>(timeout->tv_sec) : -1;
  long usec = timeout != nullptr ? static_cast<long>(timeout->tv_usec) : 0;
  // In 64 bits: a long has 32 on Windows.
  int ms = timeout != nullptr ? static_cast<int>(std::min<long long>(sec * 1000LL + usec / 1000, 2147483647LL)) : -1;
  if (fds.empty()) {
    LUMQ_LOG(kComp, kTr2, "No sockets in select list just sleeping for %ld.%6.6ld seconds", sec, usec);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
  }
  LUMQ_LOG(kComp, kTr2, "Calling select with timeout of %ld.%6.6ld seconds", sec, usec);
  int rc = sock_poll(fds.data(), fds.size(), ms);
  if (rc <= 0) return rc < 0 ? -1 : 0;
  std::lock_guard<std::mutex> g(p.lock);
  for (const pollfd& f : fds) {
    // A socket at end of file or in error reads as ready, as with select.
    if (f.revents & (POLLIN | POLLHUP | POLLERR)) p.read_set.push_back(static_cast<int>(f.fd));
    if (f.revents & (kPollPriority | POLLHUP | POLLERR | POLLNVAL)) p.except_set.push_back(static_cast<int>(f.fd));
  }
  return rc;
}

int eipc_check_input(IpcHandle* h, int which) {
  if (h == nullptr) {
    LUMQ_LOG(kComp, kErr, "check input on INVALID_SOCKET");
    return -1;
  }
  if (h->fd < 0) {
    LUMQ_LOG(kComp, kTr2, "eipc_check_input handle->fd < 0");
    return 1;
  }
  if (!sock_is_open(h->fd)) {
    LUMQ_LOG(kComp, kErr, "check input on INVALID_SOCKET");
    return -1;
  }
  Poller& p = poller();
  std::lock_guard<std::mutex> g(p.lock);
  if (which == 0) return take(p.read_set, h->fd) ? 1 : 0;
  if (!take(p.except_set, h->fd)) return 0;
  unsigned long unread = 0;
  if (ioctlsocket(h->fd, FIONREAD, &unread) != 0 || unread == 0) {
    h->flags |= kIpcClosedFlag;
    h->last_error = kIpcClosed;
    return -1;
  }
  return 1;
}

}  // namespace lumq
