// The socket transport's receiver role: one listening server per target,
// an accept thread per server that adds connections to the bounded pool,
// and the receive slot that reads the framed events of whichever channel
// has data. The socket_plocal lock serialises all use of the pool.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "lumq_brx.h"
#include "lumq_diag.h"
#include "lumq_event.h"
#include "lumq_handle.h"
#include "lumq_ipc.h"
#include "lumq_net.h"
#include "lumq_pool.h"
#include "lumq_socket.h"

namespace lumq {

// One pool element per accepted connection.
struct Channel {
  char kind;  // 'I'
  IpcHandle* ipc;
  char type;  // 'E'
  char kind2;
  long id;
  int user;
  unsigned flags;  // 0x2: data waiting
};

namespace {

// A lock that one thread may take and another release: the stop control
// holds an accept thread still with it, and close lets the thread go.
class HoldLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [&] { return !held_; });
    held_ = true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> g(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

}  // namespace

struct Receiver {
  int target = 0;
  // The listening server; freed and cleared only under handle_lock.
  IpcHandle* server = nullptr;
  std::mutex handle_lock;
  std::atomic<int> shutdown{0};  // 0 running, 1 shutdown requested, 2 CTS server closed
  bool cts = false;
  int pm_request = 0;
  std::string pm_name;
  uint32_t pm_number = 100033077;
  uint32_t pm_version = 1;
  int backlog = 1000;
  // Held by the accept thread except during a batch.
  HoldLock accept_lock;
  std::atomic<bool> accept_held{false};  // taken by the stop control
  std::thread thread;
  bool had_thread = false;  // an accept thread was started for it
  // Set by close: the accept thread ends after its batch; naps end early.
  std::atomic<bool> stop{false};
  std::mutex nap_mu;
  std::condition_variable nap_cv;  // also tells that the thread is done
  bool done = false;               // the accept thread's last step (under nap_mu)
  // Secure connections of the batch in hand borrow the server's environment
  // (lending), so a free of the server asked for meanwhile waits until the
  // batch is pooled or closed (free_pending, shut_pending); handshake_fd is
  // the connection in its handshake (-1: none); cut_handshakes: the wait
  // for the thread ran out, so a handshake it begins later fails at once.
  // Under handle_lock.
  bool lending = false;
  int handshake_fd = -1;
  bool cut_handshakes = false;
  bool free_pending = false, shut_pending = false;
  // The thread outlived the wait for it and runs detached; it keeps the
  // receiver state alive until it ends.
  bool straggler = false;
  long recognized = 0, pooled = 0, after_shutdown = 0, closed = 0;
};

struct ReceiverState {
  std::mutex plocal;
  std::unique_ptr<Pool> pool;
  std::vector<std::unique_ptr<Receiver>> receivers;
  std::unique_ptr<Receiver> cts;
  // Receivers replaced at a reopen while their straggling thread still ran.
  std::vector<std::unique_ptr<Receiver>> retired;
  int max_connections = 128, safety = 80, queued = 1000;
  int send_rtss = 1, stop_accept = 0, send_cts = 0, timeout_rtss = 300;
  int quick_normal = -1, quick_shutdown = -1;
  int poll_s = 0, poll_us = 200000;
  int port_unavail = 2;
  int receive_retries = 0, retry_interval = 1;
  uint32_t event_limit = 0;
  uint32_t frame_limit = 0;  // longest frame payload accepted (0: no limit)
  long connections = 0;
  long next_id = 1;
};

uint32_t receiver_frame_limit(uint32_t event_max, uint32_t packet_max) {
  // Without an event limit a single event, and so a frame, has no bound.
  if (event_max == 0) return 0;
  // One event grows up to threefold in its conversion to UTF-8 and gains the
  // end marker; every frame gains the leading UTF-8 byte.
  constexpr uint64_t kEventExtra = 8;
  uint64_t event = 3 * uint64_t{event_max} + kEventExtra;
  uint64_t packet = uint64_t{packet_max} + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(std::max(event, packet), 0x7FFFFFFF));
}

namespace {

constexpr const char* kComp = "ed_socket";
using namespace diag;

// How long the end of the receiver waits for each accept thread.
std::atomic<long long> g_thread_wait_ms{10000};

// Accept threads not yet ended, of every receiver of the process.
std::mutex g_threads_mu;
std::condition_variable g_threads_cv;
int g_threads = 0;

int yes_no(const char* v, int dflt) {
  if (v && (strcmp(v, "yes") == 0 || strcmp(v, "YES") == 0)) return 1;
  if (v && (strcmp(v, "no") == 0 || strcmp(v, "NO") == 0)) return 0;
  return dflt;
}

int bounded(const char* key, const char* v, int dflt, int lo, int hi, bool keep_low) {
  if (v == nullptr) return dflt;
  int n = atoi(v);
  if (keep_low && n <= 0) return n;
  if (n < lo) {
    LUMQ_LOG(kComp, kWng, "%s value %d is less than minimum of %d setting to minimum", key, n, lo);
    return lo;
  }
  if (n > hi) {
    LUMQ_LOG(kComp, kWng, "%s value %d is greater than maximum of %d setting to maximum", key, n, hi);
    return hi;
  }
  return n;
}

void shut_channel(ReceiverState* rx, Channel* ch) {
  LUMQ_LOG(kComp, kTr2, "Shutdown communication with %c ...", ch->type);
  eipc_clear_input(ch->ipc, 0);
  _imp_eipc_shutdown(ch->ipc);
  eipc_free(ch->ipc);
  rx->pool->remove(ch);
  rx->pool->safety_signal();
  LUMQ_LOG(kComp, kTr2, "Shutdown communication succeeded");
}

bool has_server(Receiver* r) {
  std::lock_guard<std::mutex> g(r->handle_lock);
  return r->server != nullptr;
}

// Frees the receiver's server; the accept thread ends at its next test. A
// server whose environment a batch borrows goes when the batch is gone.
void free_server(Receiver* r, bool shut_first) {
  std::lock_guard<std::mutex> g(r->handle_lock);
  LUMQ_LOG(kComp, kTr2, "LOCK server_handle");
  if (r->server != nullptr && r->lending) {
    r->free_pending = true;
    r->shut_pending = shut_first;
    LUMQ_LOG(kComp, kTr2, "server handle freed when the accepted connections are gone");
  } else if (r->server != nullptr) {
    if (shut_first) _imp_eipc_shutdown(r->server);
    eipc_free(r->server);
    r->server = nullptr;
  }
  LUMQ_LOG(kComp, kTr2, "UNLOCK server_handle");
}

// Lends the server's secure environment to a new connection for its
// handshake and its life in the batch; false when the server has none.
bool begin_handshake(Receiver* r, IpcHandle* c) {
  std::lock_guard<std::mutex> g(r->handle_lock);
  c->env = r->server != nullptr ? r->server->env : nullptr;
  if (c->env == nullptr) return false;
  r->lending = true;
  r->handshake_fd = c->fd;
  // Accepted just as the wait ran out: the handshake must not hold the
  // thread either.
  if (r->cut_handshakes) shutdown(c->fd, SD_BOTH);
  return true;
}

// The handshake is over; false when a free of the server was asked for
// meanwhile.
bool end_handshake(Receiver* r) {
  std::lock_guard<std::mutex> g(r->handle_lock);
  r->handshake_fd = -1;
  return !r->free_pending;
}

// The batch is pooled or closed: a free of the server that waited for it
// happens now.
void end_lending(Receiver* r) {
  std::lock_guard<std::mutex> g(r->handle_lock);
  r->lending = false;
  if (!r->free_pending) return;
  if (r->shut_pending) _imp_eipc_shutdown(r->server);
  eipc_free(r->server);
  r->server = nullptr;
  r->free_pending = false;
  LUMQ_LOG(kComp, kTr2, "server handle freed after its accepted connections");
}

void nap(Receiver* r, int ms) {
  std::unique_lock<std::mutex> g(r->nap_mu);
  r->nap_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return r->stop.load(); });
}

// Waits while the pool is full; close releases the wait.
void wait_while_full(ReceiverState* rx, Receiver* r) {
  bool full;
  {
    std::lock_guard<std::mutex> lock(rx->plocal);
    if (r->stop) return;  // the pool is being emptied
    full = rx->pool->full();
    if (full) {
      LUMQ_LOG(kComp, kTr2, "Number of connections [%d] meets or exceeds [%d]", static_cast<int>(rx->pool->size()),
               rx->pool->max());
      LUMQ_LOG(kComp, kTr2, "Waiting for pool of [%d] elements to be reduced.", static_cast<int>(rx->pool->size()));
    }
  }
  if (full) rx->pool->wait_safety();
}

// One accept step: 0 with a connection in *out; -2 none (or a CTS batch
// closed), -3 none during shutdown, -1 the server failed for good.
int accept_one(Receiver* r, const char* name, IpcHandle** out) {
  std::lock_guard<std::mutex> g(r->handle_lock);
  if (r->server == nullptr) return -2;
  timeval none{0, 0};
  if (__check_read(r->server, &none) != 1) {
    LUMQ_LOG(kComp, kTr2, "no cnnctns avlbl to accpt - %s", name);
    return r->shutdown ? -3 : -2;
  }
  // Stopped accepting: a connection that arrives now waits in the backlog.
  if (r->accept_held) return -2;
  LUMQ_LOG(kComp, kTr2, "conn available %s, call timed-accept @ %d.%d", name, 0, 50000);
  int err = 0;
  if (r->cts) {
    int count = r->shutdown ? 192 : 64, closed = 0;
    for (; closed < count; ++closed) {
      IpcHandle* c = __imp_eipc_timed_accept_fd(r->server, 50, &err);
      if (c == nullptr) break;
      LUMQ_LOG(kComp, kTr2, "%s cts cnnctn #[%d] close fd %d", name, closed, c->fd);
      eipc_free(c);
    }
    LUMQ_LOG(kComp, kTr2, "%d cts connections closed %s", closed, name);
    r->recognized += closed;
    r->closed += closed;
    return -2;
  }
  IpcHandle* c = __imp_eipc_timed_accept_fd(r->server, 50, &err);
  if (c == nullptr) {
    if (err == kIpcClosed) {
      LUMQ_LOG(kComp, kErr, "ipc_nrx_accept failed (error %d) %s", err, name);
      return -1;
    }
    LUMQ_LOG(kComp, kWng, "ipc_nrx_accept alert status (%d) %s", err, name);
    return -2;
  }
  ++r->recognized;
  *out = c;
  return 0;
}

// Adds a batch of accepted connections to the pool (under socket_plocal).
void pool_batch(ReceiverState* rx, Receiver* r, std::vector<IpcHandle*>& got) {
  std::lock_guard<std::mutex> lock(rx->plocal);
  LUMQ_LOG(kComp, kTr2, "LOCKED %s", "info");
  if (r->stop) {
    // Close has begun: the pool is being emptied.
    for (IpcHandle* c : got) {
      _imp_eipc_shutdown(c);
      eipc_free(c);
    }
    r->closed += static_cast<long>(got.size());
    LUMQ_LOG(kComp, kTr2, "UNLOCKED %s", "info");
    return;
  }
  LUMQ_LOG(kComp, kTr2, "*** ACCEPT *** %d more connections for a total %d ", static_cast<int>(got.size()),
           static_cast<int>(rx->pool->size() + got.size()));
  long late = 0;
  for (IpcHandle* c : got) {
    auto* ch = static_cast<Channel*>(rx->pool->add());
    ch->kind = 'I';
    ch->kind2 = 'I';
    ch->type = 'E';
    ch->ipc = c;
    ch->id = rx->next_id++;
    eipc_set_frame_limit(c, rx->frame_limit, 0);
    ipc_nrx_get_sockopts(c, nullptr);
    ++r->pooled;
    LUMQ_LOG(kComp, kTr2, "connection Made [%ld]", ++rx->connections);
    int e = 0;
    if (r->shutdown) {
      if (rx->send_rtss) {
        LUMQ_LOG(kComp, kTr2, "send shutdown message for new connecetion");
        eipc_send_control(c, "SHUTDOWN", 8, &e);
        ++late;
      }
      if (rx->send_cts) LUMQ_LOG(kComp, kWng, "will NOT advertise 'connected' while in shutdown");
    } else if (rx->send_cts) {
      LUMQ_LOG(kComp, kTr2, "send 'connected' for new connection");
      if (eipc_send_control(c, "CONNECTED", 9, &e) != 0)
        LUMQ_LOG(kComp, kErr, "ERROR %d: could not send CONNECTED message", e);
    }
  }
  LUMQ_LOG(kComp, kTr2, "UNLOCKED %s", "info");
  if (late > 0) {
    r->after_shutdown += late;
    LUMQ_LOG(kComp, kTr2, "connections accepted after shutdown %ld  (%s)", r->after_shutdown,
             r->cts ? "CTS_port" : "working_port");
  }
}

void accept_loop(ReceiverState* rx, Receiver* r, bool secure) {
  const char* name = r->cts ? "CTS_port" : "working_port";
  // A count of 0 would never accept; below 1 counts as 1.
  const int normal = rx->quick_normal < 1 ? 1 : rx->quick_normal;
  const int in_shutdown = rx->quick_shutdown < 1 ? 1 : rx->quick_shutdown;
  LUMQ_LOG(kComp, kTr2, "EdIpcAcceptThread (%s) begins waiting for connections", name);
  LUMQ_LOG(kComp, kTr2, "quick loops normal   %d", normal);
  LUMQ_LOG(kComp, kTr2, "quick loops shutdown %d", in_shutdown);
  r->accept_lock.lock();
  while (!r->stop && has_server(r)) {
    int n = std::min(r->shutdown ? in_shutdown : normal, 64);
    r->accept_lock.unlock();
    std::vector<IpcHandle*> got;
    int status = -2;
    for (int i = 0; i < n && !r->stop; ++i) {
      if (i == 0 && !r->cts) wait_while_full(rx, r);
      IpcHandle* c = nullptr;
      status = accept_one(r, name, &c);
      if (status < 0) break;
      if (secure) {
        c->secure = 1;
        c->env_owner = 0;
        bool ok = begin_handshake(r, c);
        if (ok) {
          ok = ed_brx_secure_soc_open(c) == 0;
          if (!end_handshake(r)) {
            // Closed meanwhile: the batch goes, then the server.
            eipc_free(c);
            ++r->closed;
            status = -2;
            break;
          }
        }
        if (!ok) {
          LUMQ_LOG(kComp, kErr, "SSL handshake failed");
          eipc_free(c);
          ++r->closed;
          status = -2;
          break;
        }
      }
      got.push_back(c);
      LUMQ_LOG(kComp, kTr2, "cnnctn %d added", static_cast<int>(got.size()));
    }
    if (!got.empty()) pool_batch(rx, r, got);
    end_lending(r);
    if (!got.empty()) {
      // Pooled (or closed in a close).
    } else if (status == -3) {
      // The lock first: while the stop control holds it the server stays.
      r->accept_lock.lock();
      LUMQ_LOG(kComp, kWng, "shutdown request causing receiver server to end abruptly");
      free_server(r, true);
      break;
    } else if (status == -1) {
      r->accept_lock.lock();
      break;
    } else if (!r->cts) {
      nap(r, 800);
    } else if (!r->shutdown) {
      nap(r, 1500);
    }
    r->accept_lock.lock();
  }
  r->accept_lock.unlock();
  LUMQ_LOG(kComp, kTr0, "Accept Connections process stopped - %s.", name);
  LUMQ_LOG(kComp, kTr0, "%s - connections recognized     : %d", name, static_cast<int>(r->recognized));
  LUMQ_LOG(kComp, kTr0, "%s - connections pooled         : %d", name, static_cast<int>(r->pooled));
  LUMQ_LOG(kComp, kTr0, "%s - connections after shutdown : %d", name, static_cast<int>(r->after_shutdown));
  LUMQ_LOG(kComp, kTr0, "%s - connections closed         : %d", name, static_cast<int>(r->closed));
  LUMQ_LOG(kComp, kTr0, "EdIpcAcceptThread exiting - %s", name);
  {
    std::lock_guard<std::mutex> g(r->nap_mu);
    r->done = true;
  }
  r->nap_cv.notify_all();
}

// The accept thread. It holds the receiver state, not the transport: a
// thread that outlives the wait for it ends on its own, after the transport,
// and then releases the state.
void accept_thread(std::shared_ptr<ReceiverState> state, Receiver* r, bool secure) {
  accept_loop(state.get(), r, secure);
  state.reset();
  {
    std::lock_guard<std::mutex> g(g_threads_mu);
    --g_threads;
  }
  g_threads_cv.notify_all();
}

// Waits a bounded time for the receiver's accept thread to end. A thread
// still running then (held in a handshake with a silent peer, say) is told
// to stop: its handshake is cut short and it ends detached.
void await_accept_thread(Receiver* r) {
  if (!r->thread.joinable()) return;
  LUMQ_LOG(kComp, kTr2, "Wait 10 seconds for thread to stop! %d", r->target);
  bool ended;
  {
    std::unique_lock<std::mutex> g(r->nap_mu);
    const std::chrono::milliseconds bound(g_thread_wait_ms.load());
    ended = r->nap_cv.wait_for(g, bound, [&] { return r->done; });
  }
  if (ended) {
    r->thread.join();
    LUMQ_LOG(kComp, kTr2, "It Stopped!");
    return;
  }
  LUMQ_LOG(kComp, kTr2, "  WAIT_TIMEOUT!");
  {
    // The descriptor stays the thread's to close; this only ends its reads.
    std::lock_guard<std::mutex> g(r->handle_lock);
    r->cut_handshakes = true;
    if (r->handshake_fd >= 0) shutdown(r->handshake_fd, SD_BOTH);
  }
  r->thread.detach();
  r->straggler = true;
}

// A receiver like r for a new accept thread, r's own still running.
std::unique_ptr<Receiver> renewed(const Receiver& r) {
  auto n = std::make_unique<Receiver>();
  n->target = r.target;
  n->cts = r.cts;
  n->pm_request = r.pm_request;
  n->pm_name = r.pm_name;
  n->pm_number = r.pm_number;
  n->pm_version = r.pm_version;
  n->backlog = r.backlog;
  return n;
}

// True while an accept thread that outlived its wait still runs.
bool stragglers_run(ReceiverState* rx) {
  auto runs = [](Receiver* r) {
    if (!r->straggler) return false;
    std::lock_guard<std::mutex> g(r->nap_mu);
    return !r->done;
  };
  for (auto& r : rx->receivers)
    if (runs(r.get())) return true;
  for (auto& r : rx->retired)
    if (runs(r.get())) return true;
  return rx->cts && runs(rx->cts.get());
}

bool start_server(SocketLocal* l, Receiver* r, const Target& t) {
  ReceiverState* rx = l->rx.get();
  int port = ntohs(t.port);
  if (r->pm_request) {
    // A receiver cannot register its port with a port mapper.
    LUMQ_LOG(kComp, kWng, "portmapper not supported on this $INTERP");
    LUMQ_LOG(kComp, kErr, "failed portmapper");
    return false;
  }
  int err = 0;
  IpcHandle* server = eipc_create_remote_server(port, r->backlog, &err);
  if (server == nullptr) {
    LUMQ_LOG(kComp, kWng, "Could not create ipc server on port %d", port);
    return false;
  }
  int bound = ntohs(server->bound_port);
  printf(r->cts ? "<%d>cts\n" : "<%d>\n", bound);
  fflush(stdout);
  LUMQ_LOG(kComp, kTr0, r->cts ? "cts Server on port [%d]" : "Server on port [%d]", bound);
  if (l->secure && !r->cts) {
    if (int rc = ed_brx_environment_open(server, t, true); rc != 0) {
      LUMQ_LOG(kComp, kErr, "SSL initialization failed, error code=%d", rc);
      eipc_free(server);
      return false;
    }
  }
  (void)rx;
  std::lock_guard<std::mutex> g(r->handle_lock);
  r->server = server;
  return true;
}

// The port-mapper request of a receiver, copied from its target.
void take_port_mapper(SocketLocal* l, Receiver* r, const Target& t) {
  if (!l->use_port_mapper && !t.use_port_mapper && !r->pm_request) return;
  r->pm_request = 1;
  if (!t.pm_name.empty()) r->pm_name = t.pm_name;
  if (t.pm_number != 0) r->pm_number = t.pm_number;
  if (t.pm_version != 0) r->pm_version = t.pm_version;
  LUMQ_LOG(kComp, kTr2, "portmapper is to be attempted for port %d", ntohs(t.port));
}

std::vector<Receiver*> all_receivers(ReceiverState* rx) {
  std::vector<Receiver*> all;
  for (auto& r : rx->receivers) all.push_back(r.get());
  if (rx->cts) all.push_back(rx->cts.get());
  return all;
}

}  // namespace

void receiver_configure(SocketLocal* l, AgentHandle* h) {
  if (l->rx == nullptr) l->rx = std::make_shared<ReceiverState>();
  ReceiverState* rx = l->rx.get();
  const KeyList& k = h->config.keys;
  rx->send_rtss = yes_no(k.get("SendRTSS"), 1);
  rx->stop_accept = yes_no(k.get("StopAccept"), 0);
  rx->send_cts = yes_no(k.get("SendCTS"), 0);
  if (const char* v = k.get("TimeoutRTSS")) rx->timeout_rtss = atoi(v);
  if (const char* v = k.get("QuickLoopsNormal")) rx->quick_normal = atoi(v);
  if (const char* v = k.get("QuickLoopsShutdown")) rx->quick_shutdown = atoi(v);
  LUMQ_LOG(kComp, kTr2, "Allocating %d receiver-handles", static_cast<int>(l->targets.size()) + 1);
  if (const char* v = k.get("PollTimeout")) rx->poll_s = atoi(v);
  if (const char* v = k.get("PollTimeout_u")) rx->poll_us = atoi(v);
  const char* opt = k.get("OptionPortNotAvailable");
  if (opt && (strcmp(opt, "ERROR") == 0 || strcmp(opt, "error") == 0)) rx->port_unavail = 2;
  if (opt && (strcmp(opt, "WAIT") == 0 || strcmp(opt, "wait") == 0)) rx->port_unavail = 1;
  rx->max_connections = bounded("ActiveConnections", k.get("ActiveConnections"), 128, 2, 10000, true);
  rx->safety = bounded("ActiveConnectionsSafety", k.get("ActiveConnectionsSafety"), 80, 10, 90, false);
  rx->queued = bounded("ConnectionsQueued", k.get("ConnectionsQueued"), 1000, 1, 1000, false);
}

int receiver_init(SocketLocal* l, AgentHandle* h) {
  if (l->rx == nullptr) l->rx = std::make_shared<ReceiverState>();
  ReceiverState* rx = l->rx.get();
  rx->event_limit = h->config.buffer.event_max_size;
  rx->frame_limit = receiver_frame_limit(h->config.buffer.event_max_size, h->config.buffer.max_packet_size);
  rx->pool = std::make_unique<Pool>(sizeof(Channel), rx->max_connections, rx->safety);
  LUMQ_LOG(kComp, kTr2, "%s Receive mode ", "socket_imp");
  LUMQ_LOG(kComp, kTr2, "resetting receivers for %d targets", static_cast<int>(l->targets.size()));
  for (size_t i = 0; i < l->targets.size(); ++i) {
    LUMQ_LOG(kComp, kTr2, "trying target @ [%d]", static_cast<int>(i));
    auto r = std::make_unique<Receiver>();
    LUMQ_LOG(kComp, kTr2, "creating receiver %s", "receiver accept lock");
    r->target = static_cast<int>(i);
    r->backlog = rx->queued;
    LUMQ_LOG(kComp, kTr0, "receiver %d max Q", r->backlog);
    rx->receivers.push_back(std::move(r));
    if (!rx->cts && l->targets[i]->cts_target) {
      LUMQ_LOG(kComp, kTr2, "Creating CTS receiver %s", "cts receiver accept lock");
      rx->cts = std::make_unique<Receiver>();
      rx->cts->target = static_cast<int>(i);
      rx->cts->cts = true;
      rx->cts->backlog = rx->queued;
    }
  }
  return 0;
}

int receiver_open(SocketLocal* l) {
  ReceiverState* rx = l->rx.get();
  if (l->open) return 1;
  LUMQ_LOG(kComp, kTr2, "Start Receiver Servers");
  // A receiver whose accept thread outlived the last close makes way for a new one.
  auto renew = [&](std::unique_ptr<Receiver>& slot) {
    if (!slot || !slot->straggler) return;
    std::unique_ptr<Receiver> fresh = renewed(*slot);
    rx->retired.push_back(std::move(slot));
    slot = std::move(fresh);
  };
  for (auto& r : rx->receivers) renew(r);
  renew(rx->cts);
  eipc_input_init();
  int started = 0;
  for (auto& r : rx->receivers) {
    const Target& t = *l->targets[static_cast<size_t>(r->target)];
    take_port_mapper(l, r.get(), t);
    LUMQ_LOG(kComp, kTr2, "starting listener on [%d]", ntohs(t.port));
    if (start_server(l, r.get(), t)) ++started;
  }
  if (rx->cts) {
    LUMQ_LOG(kComp, kTr2, "Start CTS Receiver Server");
    const Target& sub = *l->targets[static_cast<size_t>(rx->cts->target)]->cts_target;
    take_port_mapper(l, rx->cts.get(), sub);
    start_server(l, rx->cts.get(), sub);
  }
  if (started > 0) {
    for (Receiver* r : all_receivers(rx)) {
      r->stop = false;
      LUMQ_LOG(kComp, kTr2, "Spinning wait_for_connection thread");
      try {
        {
          std::lock_guard<std::mutex> g(g_threads_mu);
          ++g_threads;
        }
        {
          std::lock_guard<std::mutex> g(r->nap_mu);
          r->done = false;
        }
        r->thread = std::thread(accept_thread, l->rx, r, l->secure != 0);
        r->had_thread = true;
        LUMQ_LOG(kComp, kTr2, "wait_for_connection thread spun %ld", static_cast<long>(r->target));
      } catch (const std::system_error&) {
        {
          std::lock_guard<std::mutex> g(g_threads_mu);
          --g_threads;
        }
        // The server stays without accept thread; close frees it.
        LUMQ_LOG(kComp, kErr, "runThread() failed!!!!");
      }
    }
  }
  LUMQ_LOG(kComp, kTr2, "[%d] servers started.", started);
  l->open = started > 0;
  if (started == 0 && rx->port_unavail == 2) {
    LUMQ_LOG(kComp, kErr, "A reception server could not be created!");
    return 2;
  }
  return 1;
}

int receiver_receive(SocketLocal* l, Message* m) {
  ReceiverState* rx = l->rx.get();
  if (!l->open && receiver_open(l) != 1) return 0;
  if (!l->open) return 0;
  // The wait runs without the pool lock so that accept threads can add
  // connections meanwhile; only this thread removes channels.
  std::vector<Channel*> chans;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(rx->plocal);
    PoolIterator* it = rx->pool->new_iterator();
    while (void* e = rx->pool->next(it)) {
      auto* ch = static_cast<Channel*>(e);
      chans.push_back(ch);
      if (ch->flags & 0x2) waiting = true;
    }
    rx->pool->end_iterator(it);
    if (!waiting)
      for (Channel* ch : chans) eipc_set_input(ch->ipc, 0);
  }
  if (!waiting) {
    timeval tv{rx->poll_s, rx->poll_us};
    int ready = eipc_poll_input(&tv);
    if (ready < 0) LUMQ_LOG(kComp, kTr2, "poll returned -1");
    if (ready <= 0) return 0;
  }
  LUMQ_LOG(kComp, kTr2, "data ready: proceed  EDC_IPC_recv()");
  std::lock_guard<std::mutex> lock(rx->plocal);
  for (Channel* ch : chans)
    if (eipc_check_input(ch->ipc, 0) == 1) ch->flags |= 0x2;
  for (Channel* ch : chans) {
    if (!(ch->flags & 0x2)) continue;
    ch->flags &= ~0x2u;
    LUMQ_LOG(kComp, kTr2, ">>>>>>>> Clearing flags ipc_nrx_clear_input");
    eipc_clear_input(ch->ipc, 0);
    LUMQ_LOG(kComp, kTr2, "Receiving data on channel %c of type = %c", ch->kind, ch->type);
    int status = 0;
    std::string events;
    for (int n = 0; n < 30; ++n) {
      char* data = nullptr;
      uint32_t len = 0, type = 0, w8 = 0;
      int err = 0;
      LUMQ_LOG(kComp, kTr2, "Reading IPC...");
      if (eipc_recv(ch->ipc, &data, &len, &type, &w8, &err) != 0) {
        status = 2;
        break;
      }
      if (type == 0 && len > 0) {
        LUMQ_LOG(kComp, kTr2, "calling EDC_MSG_recv");
        events = evmsg_evaluate_received(data, len);
        LUMQ_LOG(kComp, kTr0, "transport package [%s]", events.c_str());
        free(data);
        break;
      }
      free(data);
      if (type == 1) {
        status = 1;
        break;
      }
      pollfd more = poll_entry(ch->ipc->fd, POLLIN);
      if (sock_poll(&more, 1, 0) <= 0) break;
    }
    if (status != 0) {
      LUMQ_LOG(kComp, kWng, "Comm. with Lumq Agent broken (error %d)", 0);
      shut_channel(rx, ch);
    }
    if (!events.empty()) {
      LUMQ_LOG(kComp, kTr2, "Receiver data   bytes:\n%s", events.c_str());
      m->data = events;
      m->length = static_cast<int32_t>(events.size());
      m->owned = 1;
      return m->length;
    }
  }
  return 0;
}

int receiver_control(SocketLocal* l, int status) {
  ReceiverState* rx = l->rx.get();
  std::lock_guard<std::mutex> lock(rx->plocal);
  if (status != 0) {
    LUMQ_LOG(kComp, kTr2, "rqust status stop_receivers");
    int pending = 0;
    timeval none{0, 0};
    LUMQ_LOG(kComp, kTr2, "EDC_IPC_check_server_input");
    for (auto& r : rx->receivers) {
      std::lock_guard<std::mutex> g(r->handle_lock);
      if (r->server && __check_read(r->server, &none) == 1) ++pending;
    }
    if (pending > 0) {
      LUMQ_LOG(kComp, kTr2, "rcvr srvrs status: %d srvrs with data.", pending);
      return pending;
    }
    std::vector<pollfd> fds;
    PoolIterator* it = rx->pool->new_iterator();
    while (void* e = rx->pool->next(it)) fds.push_back(poll_entry(static_cast<Channel*>(e)->ipc->fd, POLLIN));
    rx->pool->end_iterator(it);
    bool ready = !fds.empty() && sock_poll(fds.data(), fds.size(), 50) > 0;
    LUMQ_LOG(kComp, kTr2, ready ? "rcvr srvrs status: data ready in pool" : "rcvr srvrs status: data NOT ready in pool");
    return ready ? 1 : 0;
  }
  LUMQ_LOG(kComp, kTr2, "stop new connections");
  if (rx->cts) {
    rx->cts->shutdown = 1;
    free_server(rx->cts.get(), false);
    rx->cts->shutdown = 2;
  }
  std::vector<std::pair<Receiver*, int>> running;
  for (auto& r : rx->receivers) {
    std::lock_guard<std::mutex> g(r->handle_lock);
    if (!r->server) continue;
    r->shutdown = 1;
    running.emplace_back(r.get(), ntohs(r->server->bound_port));
    LUMQ_LOG(kComp, kTr2, "shutdown requested for receiver using port [%d]", running.back().second);
  }
  if (rx->stop_accept) {
    for (auto& [r, port] : running) {
      if (r->accept_held) continue;
      LUMQ_LOG(kComp, kTr2, "requesting stop receiver accepting new connections on [%d]", port);
      r->accept_lock.lock();
      r->accept_held = true;
    }
  } else {
    LUMQ_LOG(kComp, kWng, "stop accept is disabled!");
  }
  if (rx->send_rtss) {
    LUMQ_LOG(kComp, kTr0, "blocking senders for all socket receiver connections");
    LUMQ_LOG(kComp, kTr2, "Shutdown GENTLY all connected channels ...");
    PoolIterator* it = rx->pool->new_iterator();
    while (void* e = rx->pool->next(it)) {
      int err = 0;
      if (eipc_send_control(static_cast<Channel*>(e)->ipc, "SHUTDOWN", 8, &err) != 0)
        LUMQ_LOG(kComp, kWng, "ERROR %d: could not send data SHUTDOWN_MSG", err);
    }
    rx->pool->end_iterator(it);
    LUMQ_LOG(kComp, kTr0, "senders blocked");
  } else {
    LUMQ_LOG(kComp, kWng, "send rtss is disabled!");
  }
  return 0;
}

void receiver_close(SocketLocal* l) {
  ReceiverState* rx = l->rx.get();
  std::vector<Receiver*> all = all_receivers(rx);
  {
    // Channels go before the servers whose secure environment they borrow;
    // a batch accepted from here on is closed instead of pooled.
    std::lock_guard<std::mutex> lock(rx->plocal);
    for (Receiver* r : all) r->stop = true;
    PoolIterator* it = rx->pool->new_iterator();
    while (void* e = rx->pool->next(it)) shut_channel(rx, static_cast<Channel*>(e));
    rx->pool->end_iterator(it);
  }
  eipc_input_init_close();
  rx->pool->release_waiters();
  for (Receiver* r : all) {
    {
      std::lock_guard<std::mutex> g(r->nap_mu);
    }
    r->nap_cv.notify_all();
    if (r->accept_held) {
      LUMQ_LOG(kComp, kTr2, "resume appl accepting connections for receiver.");
      r->accept_held = false;
      r->accept_lock.unlock();
    }
  }
  // The accept threads end before the servers whose environments their
  // handshakes use; a thread that does not end in time is left to end alone.
  for (Receiver* r : all) await_accept_thread(r);
  for (Receiver* r : all) {
    int port = 0;
    {
      std::lock_guard<std::mutex> g(r->handle_lock);
      if (r->server) port = ntohs(r->server->bound_port);
    }
    if (port != 0) LUMQ_LOG(kComp, kTr2, "Stopping listener on [%d]", port);
    free_server(r, false);
  }
  rx->pool->rearm_waiters();
  l->open = 0;
}

std::string receiver_report(const SocketLocal& l) {
  const ReceiverState* rx = l.rx.get();
  std::string out;
  char line[128];
  auto add = [&](const char* fmt, auto... args) {
    snprintf(line, sizeof line, fmt, args...);
    out += line;
    out += "\n";
  };
  auto able = [](int on) { return on ? "EN" : "DIS"; };
  add("retryInterval          [%i]", rx->retry_interval);
  add("max_receivers          [%i]", static_cast<int>(l.targets.size()));
  add("max_connections        [%i]", rx->max_connections);
  add("max_connections_safety [%i]", rx->safety);
  add("max_conn_queued        [%i]", rx->queued);
  add("port_unavail_option    [%s]", rx->port_unavail == 2 ? "ennor" : rx->port_unavail == 1 ? "WAIT" : "UNDEFINED");
  add("send_rtss              [%sABLED]", able(rx->send_rtss));
  add("stop_accept            [%sABLED]", able(rx->stop_accept));
  add("send_cts               [%sABLED]", able(rx->send_cts));
  add("timeout_rtss           [%d]", rx->timeout_rtss);
  return out;
}

void receiver_destroy(SocketLocal* l) {
  ReceiverState* rx = l->rx.get();
  // Close has waited for the accept threads (a transport that is destroyed is
  // closed first); one it never saw is waited for here.
  for (Receiver* r : all_receivers(rx)) {
    if (!r->had_thread) {
      LUMQ_LOG(kComp, kTr2, "NO THREAD HANDLE! %d", r->target);
      continue;
    }
    await_accept_thread(r);
  }
  {
    std::lock_guard<std::mutex> lock(rx->plocal);
    LUMQ_LOG(kComp, kTr2, "LOCK tr");
    // A straggling thread may still wait on the pool: it goes with the state.
    if (!stragglers_run(rx)) rx->pool.reset();
    LUMQ_LOG(kComp, kTr2, "UNLOCK tr");
  }
  l->rx.reset();
}

void receiver_set_thread_wait(std::chrono::milliseconds wait) { g_thread_wait_ms = wait.count(); }

bool receiver_threads_ended(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> g(g_threads_mu);
  return g_threads_cv.wait_for(g, wait, [] { return g_threads == 0; });
}

}  // namespace lumq
