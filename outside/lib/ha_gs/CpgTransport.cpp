/*
 * Carries group messages and membership changes over Corosync. attach and trackHosts each open a
 * service handle, add it to handles_ under mu_ and write to an eventfd, so that the thread in run
 * picks up the new descriptor. That thread dispatches the ready handles; the static callbacks find
 * the sink through the handle's context and pass on messages, configurations and host lists.
 * multicast sends on the handle opened for the group, so attach has to come first. start creates
 * the eventfd and the thread, and stop joins the thread before it finalizes the handles.
 */
#include "CpgTransport.h"

#include <corosync/cmap.h>
#include <corosync/cpg.h>
#include <corosync/quorum.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qel::hags {

// Corosync keeps a raw pointer to this object as the handle's context, so it lives behind a
// unique_ptr: when handles_ grows, its address stays the same. quorum tells which of the two APIs
// h belongs to.
struct CpgTransport::Handle {
  CpgTransport* owner = nullptr;
  bool quorum = false;
  uint64_t h = 0;
  int fd = -1;
  std::string group;
};

namespace {

std::vector<Endpoint> endpoints(const cpg_address* list, size_t n) {
  std::vector<Endpoint> v;
  for (size_t i = 0; i < n; ++i) v.push_back({list[i].nodeid, list[i].pid});
  return v;
}

CpgTransport::Handle* contextOf(cpg_handle_t h) {
  void* ctx = nullptr;
  if (cpg_context_get(h, &ctx) != CS_OK) return nullptr;
  return static_cast<CpgTransport::Handle*>(ctx);
}

}  // namespace

// Event callbacks run on the dispatch thread; they reach the sink through the
// handle's context.
struct CpgCallbacks {
  static void deliver(cpg_handle_t h, const cpg_name*, uint32_t nodeid, uint32_t pid, void* msg, size_t len);
  static void confchg(cpg_handle_t h, const cpg_name*, const cpg_address* m, size_t nm, const cpg_address* l,
                      size_t nl, const cpg_address* j, size_t nj);
  static void quorumNotify(quorum_handle_t h, uint32_t, uint64_t, uint32_t n, uint32_t* view);
  static TransportSink* sink(CpgTransport::Handle* hd);
};

CpgTransport::CpgTransport() = default;

CpgTransport::~CpgTransport() { stop(); }

bool CpgTransport::start(TransportSink* sink) {
  sink_ = sink;
  cpg_callbacks_t cbs{};
  cpg_handle_t h = 0;
  if (cpg_initialize(&h, &cbs) != CS_OK) return false;
  unsigned int node = 0;
  if (cpg_local_get(h, &node) != CS_OK) {
    cpg_finalize(h);
    return false;
  }
  control_ = h;
  // CPG names members and senders by node id and pid, so this pair lets the engine recognise its
  // own messages and its own join.
  self_ = {node, static_cast<uint32_t>(::getpid())};
  // Non-blocking, because run reads until the read fails; a blocking descriptor would hang the
  // dispatch thread there.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return false;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

TransportSink* CpgCallbacks::sink(CpgTransport::Handle* hd) {
  return hd && hd->owner ? hd->owner->sink_ : nullptr;
}

void CpgCallbacks::deliver(cpg_handle_t h, const cpg_name*, uint32_t nodeid, uint32_t pid, void* msg, size_t len) {
  CpgTransport::Handle* hd = contextOf(h);
  if (TransportSink* s = sink(hd))
    s->onMessage(hd->group, {nodeid, pid}, std::string(static_cast<const char*>(msg), len));
}

void CpgCallbacks::confchg(cpg_handle_t h, const cpg_name*, const cpg_address* m, size_t nm, const cpg_address* l,
                           size_t nl, const cpg_address* j, size_t nj) {
  CpgTransport::Handle* hd = contextOf(h);
  if (TransportSink* s = sink(hd)) s->onConfig(hd->group, endpoints(m, nm), endpoints(l, nl), endpoints(j, nj));
}

void CpgCallbacks::quorumNotify(quorum_handle_t h, uint32_t, uint64_t, uint32_t n, uint32_t* view) {
  const void* ctx = nullptr;
  if (quorum_context_get(h, &ctx) != CS_OK) return;
  auto* hd = static_cast<CpgTransport::Handle*>(const_cast<void*>(ctx));
  if (TransportSink* s = sink(hd)) s->onHosts(std::vector<uint32_t>(view, view + n));
}

bool CpgTransport::attach(const std::string& group) {
  // name.value has room for CPG_MAX_NAME_LENGTH bytes, so this check has to come before the
  // memcpy.
  if (group.size() >= CPG_MAX_NAME_LENGTH) return false;
  auto hd = std::make_unique<Handle>();
  hd->owner = this;
  hd->group = group;
  cpg_callbacks_t cbs{};
  cbs.cpg_deliver_fn = &CpgCallbacks::deliver;
  cbs.cpg_confchg_fn = &CpgCallbacks::confchg;
  cpg_handle_t h = 0;
  if (cpg_initialize(&h, &cbs) != CS_OK) return false;
  cpg_context_set(h, hd.get());
  cpg_name name{};
  name.length = static_cast<uint32_t>(group.size());
  std::memcpy(name.value, group.data(), group.size());
  cs_error_t rc;
  // Up to 101 tries with 10 ms between them, so a busy service holds the caller for about one
  // second at most before the join counts as failed.
  for (int i = 0; (rc = cpg_join(h, &name)) == CS_ERR_TRY_AGAIN && i < 100; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int fd = -1;
  if (rc != CS_OK || cpg_fd_get(h, &fd) != CS_OK) {
    cpg_finalize(h);
    return false;
  }
  hd->h = h;
  hd->fd = fd;
  {
    // h and fd are filled in before the handle is published, since run uses both as soon as it
    // finds the handle in the list.
    std::lock_guard g(mu_);
    handles_.push_back(std::move(hd));
  }
  wake();
  return true;
}

bool CpgTransport::multicast(const std::string& group, const std::string& bytes) {
  uint64_t h = 0;
  {
    std::lock_guard g(mu_);
    for (const auto& hd : handles_)
      if (!hd->quorum && hd->group == group) h = hd->h;
  }
  // 0 means that no attached group has this name. The lock is already released here, so the waits
  // below do not hold up run.
  if (!h) return false;
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  for (int i = 0; i < 500; ++i) {
    // Agreed order delivers messages in the same sequence to the members, which the engine's
    // replicated state depends on.
    cs_error_t rc = cpg_mcast_joined(h, CPG_TYPE_AGREED, &iov, 1);
    if (rc == CS_OK) return true;
    if (rc != CS_ERR_TRY_AGAIN) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// From the configured node list: the entry whose nodeid is node.
std::string CpgTransport::nodeAddress(uint32_t node) {
  cmap_handle_t h = 0;
  if (cmap_initialize(&h) != CS_OK) return {};
  std::string found;
  for (unsigned i = 0; i < 1024; ++i) {
    char key[CMAP_KEYNAME_MAXLEN];
    uint32_t id = 0;
    std::snprintf(key, sizeof key, "nodelist.node.%u.nodeid", i);
    // The first missing index ends the search, so entries have to be numbered without gaps: with
    // 0, 1 and 3 configured, entry 3 is not found.
    if (cmap_get_uint32(h, key, &id) != CS_OK) break;
    if (id != node) continue;
    std::snprintf(key, sizeof key, "nodelist.node.%u.ring0_addr", i);
    char* addr = nullptr;
    if (cmap_get_string(h, key, &addr) == CS_OK && addr) {
      found = addr;
      std::free(addr);
    }
    break;
  }
  cmap_finalize(h);
  return found;
}

bool CpgTransport::trackHosts() {
  auto hd = std::make_unique<Handle>();
  hd->owner = this;
  hd->quorum = true;
  quorum_callbacks_t cbs{};
  cbs.quorum_notify_fn = &CpgCallbacks::quorumNotify;
  quorum_handle_t h = 0;
  uint32_t type = 0;
  if (quorum_initialize(&h, &cbs, &type) != CS_OK) return false;
  quorum_context_set(h, hd.get());
  int fd = -1;
  if (quorum_trackstart(h, CS_TRACK_CURRENT | CS_TRACK_CHANGES) != CS_OK || quorum_fd_get(h, &fd) != CS_OK) {
    quorum_finalize(h);
    return false;
  }
  hd->h = h;
  hd->fd = fd;
  {
    std::lock_guard g(mu_);
    handles_.push_back(std::move(hd));
  }
  wake();
  return true;
}

void CpgTransport::wake() {
  uint64_t one = 1;
  // A failed write can be ignored: if the counter is full, the descriptor is readable already.
  if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void CpgTransport::run() {
  auto last = std::chrono::steady_clock::now();
  while (!stop_) {
    // Slot 0 is the eventfd, paired with a null handle so that fds and which share their indexes.
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
    std::vector<Handle*> which{nullptr};
    {
      std::lock_guard g(mu_);
      for (const auto& hd : handles_) {
        fds.push_back({hd->fd, POLLIN, 0});
        // The raw pointer is used after the lock is released. That works because attach and
        // trackHosts only append, and stop clears the list after joining this thread.
        which.push_back(hd.get());
      }
    }
    int n = ::poll(fds.data(), fds.size(), 100);
    if (stop_) break;
    bool lost = false;
    if (n > 0) {
      if (fds[0].revents) {
        uint64_t v;
        while (::read(wakeFd_, &v, sizeof v) > 0) {
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        Handle* hd = which[i];
        cs_error_t rc = hd->quorum ? quorum_dispatch(hd->h, CS_DISPATCH_ALL) : cpg_dispatch(hd->h, CS_DISPATCH_ALL);
        if (rc != CS_OK && rc != CS_ERR_TRY_AGAIN) lost = true;
      }
    }
    if (lost) {
      if (sink_) sink_->onLost();
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last >= std::chrono::milliseconds(100)) {
      last = now;
      if (tick_) tick_();
    }
  }
}

void CpgTransport::stop() {
  stop_ = true;
  wake();
  // Joined before mu_ is taken, because run locks mu_ on each round and would otherwise deadlock
  // with this call. For the same reason stop cannot be called from the dispatch thread, which
  // cannot join itself.
  if (thread_.joinable()) thread_.join();
  std::lock_guard g(mu_);
  for (const auto& hd : handles_) {
    if (hd->quorum) quorum_finalize(hd->h);
    else cpg_finalize(hd->h);
  }
  handles_.clear();
  if (control_) cpg_finalize(control_), control_ = 0;
  if (wakeFd_ >= 0) ::close(wakeFd_), wakeFd_ = -1;
  sink_ = nullptr;
}

}  // namespace qel::hags
