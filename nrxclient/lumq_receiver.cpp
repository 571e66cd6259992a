// The socket transport's receiver role: one listening server per target,
// an accept thread per server that adds connections to the bounded pool,
// and the receive slot that reads the framed events of whichever channel
// has data. The socket_plocal lock serialises all use of the pool.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lumq_brx.h"
#include "lumq_diag.h"
#include "lumq_event.h"
#include "lumq_handle.h"
#include "lumq_ipc.h"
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

struct Receiver {
  int target = 0;
  IpcHandle* server = nullptr;
  std::atomic<int> shutdown{0};
  bool cts = false;
  std::thread thread;
  std::atomic<bool> stop{false};
};

struct ReceiverState {
  std::mutex plocal;
  std::unique_ptr<Pool> pool;
  std::vector<std::unique_ptr<Receiver>> receivers;
  std::unique_ptr<Receiver> cts;
  int max_connections = 128, safety = 80, queued = 1000;
  int send_rtss = 1, stop_accept = 0, send_cts = 0, timeout_rtss = 300;
  int poll_s = 0, poll_us = 200000;
  int port_unavail = 2;
  uint32_t event_limit = 0;
  long connections = 0;
  long next_id = 1;
};

namespace {

constexpr const char* kComp = "ed_socket";
using namespace diag;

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
  _imp_eipc_shutdown(ch->ipc);
  eipc_free(ch->ipc);
  rx->pool->remove(ch);
  rx->pool->safety_signal();
  LUMQ_LOG(kComp, kTr2, "Shutdown communication succeeded");
}

void accept_loop(SocketLocal* l, Receiver* r) {
  ReceiverState* rx = l->rx;
  const char* name = r->cts ? "CTS_port" : "working_port";
  LUMQ_LOG(kComp, kTr2, "EdIpcAcceptThread (%s) begins waiting for connections", name);
  while (!r->stop) {
    if (!r->cts) {
      bool full;
      {
        std::lock_guard<std::mutex> lock(rx->plocal);
        full = rx->pool->full();
        if (full) LUMQ_LOG(kComp, kTr2, "Number of connections [%d] meets or exceeds [%d]",
                           static_cast<int>(rx->pool->size()), rx->pool->max());
      }
      if (full) rx->pool->wait_safety();
    }
    if (r->stop) break;
    int err = 0;
    IpcHandle* c = __imp_eipc_timed_accept_fd(r->server, 50, &err);
    if (c == nullptr) continue;
    if (r->cts) {
      eipc_free(c);
      continue;
    }
    if (l->secure) {
      c->secure = 1;
      c->env_owner = 0;
      c->env = r->server->env;
      if (ed_brx_secure_soc_open(c) != 0) {
        LUMQ_LOG(kComp, kErr, "SSL handshake failed");
        eipc_free(c);
        continue;
      }
    }
    std::lock_guard<std::mutex> lock(rx->plocal);
    auto* ch = static_cast<Channel*>(rx->pool->add());
    ch->kind = 'I';
    ch->kind2 = 'I';
    ch->type = 'E';
    ch->ipc = c;
    ch->id = rx->next_id++;
    eipc_set_frame_limit(c, rx->event_limit, 0);
    ipc_nrx_get_sockopts(c, nullptr);
    LUMQ_LOG(kComp, kTr2, "connection Made [%ld]", ++rx->connections);
    int e = 0;
    if (r->shutdown) {
      if (rx->send_rtss) eipc_send_control(c, "SHUTDOWN", 8, &e);
      if (rx->send_cts) LUMQ_LOG(kComp, kWng, "will NOT advertise 'connected' while in shutdown");
    } else if (rx->send_cts && eipc_send_control(c, "CONNECTED", 9, &e) != 0) {
      LUMQ_LOG(kComp, kErr, "ERROR %d: could not send CONNECTED message", e);
    }
  }
  LUMQ_LOG(kComp, kTr0, "EdIpcAcceptThread exiting - %s", name);
}

bool start_server(SocketLocal* l, Receiver* r, const Target& t) {
  ReceiverState* rx = l->rx;
  int err = 0;
  int port = ntohs(t.port);
  r->server = eipc_create_remote_server(port, rx->queued, &err);
  if (r->server == nullptr) {
    LUMQ_LOG(kComp, kWng, "Could not create ipc server on port %d", port);
    return false;
  }
  int bound = ntohs(r->server->bound_port);
  printf(r->cts ? "<%d>cts\n" : "<%d>\n", bound);
  fflush(stdout);
  LUMQ_LOG(kComp, kTr0, r->cts ? "cts Server on port [%d]" : "Server on port [%d]", bound);
  if (l->secure && !r->cts) {
    if (int rc = ed_brx_environment_open(r->server, t, true); rc != 0) {
      LUMQ_LOG(kComp, kErr, "SSL initialization failed, error code=%d", rc);
      eipc_free(r->server);
      r->server = nullptr;
      return false;
    }
  }
  return true;
}

void stop_receiver(Receiver* r) {
  r->stop = true;
  if (r->thread.joinable()) r->thread.join();
  if (r->server != nullptr) eipc_free(r->server);
  r->server = nullptr;
  r->stop = false;
}

}  // namespace

int receiver_init(SocketLocal* l, AgentHandle* h) {
  auto* rx = new ReceiverState;
  l->rx = rx;
  const KeyList& k = h->config.keys;
  rx->send_rtss = yes_no(k.get("SendRTSS"), 1);
  rx->stop_accept = yes_no(k.get("StopAccept"), 0);
  rx->send_cts = yes_no(k.get("SendCTS"), 0);
  if (const char* v = k.get("TimeoutRTSS")) rx->timeout_rtss = atoi(v);
  if (const char* v = k.get("PollTimeout")) rx->poll_s = atoi(v);
  if (const char* v = k.get("PollTimeout_u")) rx->poll_us = atoi(v);
  const char* opt = k.get("OptionPortNotAvailable");
  if (opt && (strcmp(opt, "ERROR") == 0 || strcmp(opt, "error") == 0)) rx->port_unavail = 2;
  if (opt && (strcmp(opt, "WAIT") == 0 || strcmp(opt, "wait") == 0)) rx->port_unavail = 1;
  rx->max_connections = bounded("ActiveConnections", k.get("ActiveConnections"), 128, 2, 10000, true);
  rx->safety = bounded("ActiveConnectionsSafety", k.get("ActiveConnectionsSafety"), 80, 10, 90, false);
  rx->queued = bounded("ConnectionsQueued", k.get("ConnectionsQueued"), 1000, 1, 1000, false);
  rx->event_limit = h->config.buffer.event_max_size;
  rx->pool = std::make_unique<Pool>(sizeof(Channel), rx->max_connections, rx->safety);
  LUMQ_LOG(kComp, kTr2, "%s Receive mode ", "socket_imp");
  LUMQ_LOG(kComp, kTr2, "resetting receivers for %d targets", static_cast<int>(l->targets.size()));
  for (size_t i = 0; i < l->targets.size(); ++i) {
    auto r = std::make_unique<Receiver>();
    r->target = static_cast<int>(i);
    rx->receivers.push_back(std::move(r));
    if (!rx->cts && l->targets[i]->cts_target) {
      rx->cts = std::make_unique<Receiver>();
      rx->cts->target = static_cast<int>(i);
      rx->cts->cts = true;
    }
  }
  return 0;
}

int receiver_open(SocketLocal* l) {
  ReceiverState* rx = l->rx;
  if (l->open) return 1;
  LUMQ_LOG(kComp, kTr2, "Start Receiver Servers");
  int started = 0;
  for (auto& r : rx->receivers) {
    const Target& t = *l->targets[static_cast<size_t>(r->target)];
    LUMQ_LOG(kComp, kTr2, "starting listener on [%d]", ntohs(t.port));
    if (start_server(l, r.get(), t)) ++started;
  }
  if (rx->cts) start_server(l, rx->cts.get(), *l->targets[static_cast<size_t>(rx->cts->target)]->cts_target);
  if (started > 0) {
    for (auto& r : rx->receivers)
      if (r->server) r->thread = std::thread(accept_loop, l, r.get());
    if (rx->cts && rx->cts->server) rx->cts->thread = std::thread(accept_loop, l, rx->cts.get());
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
  ReceiverState* rx = l->rx;
  if (!l->open && receiver_open(l) != 1) return 0;
  if (!l->open) return 0;
  // The wait runs without the pool lock so that accept threads can add
  // connections meanwhile; only this thread removes channels.
  std::vector<pollfd> fds;
  std::vector<Channel*> chans;
  {
    std::lock_guard<std::mutex> lock(rx->plocal);
    PoolIterator* it = rx->pool->new_iterator();
    while (void* e = rx->pool->next(it)) {
      auto* ch = static_cast<Channel*>(e);
      fds.push_back({ch->ipc->fd, POLLIN, 0});
      chans.push_back(ch);
    }
    rx->pool->end_iterator(it);
  }
  int ms = rx->poll_s * 1000 + rx->poll_us / 1000;
  if (fds.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
  }
  if (poll(fds.data(), fds.size(), ms) <= 0) return 0;
  std::lock_guard<std::mutex> lock(rx->plocal);
  for (size_t i = 0; i < chans.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    Channel* ch = chans[i];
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
        free(data);
        break;
      }
      free(data);
      if (type == 1) {
        status = 1;
        break;
      }
      pollfd more{ch->ipc->fd, POLLIN, 0};
      if (poll(&more, 1, 0) <= 0) break;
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
  ReceiverState* rx = l->rx;
  std::lock_guard<std::mutex> lock(rx->plocal);
  if (status != 0) {
    LUMQ_LOG(kComp, kTr2, "rqust status stop_receivers");
    int pending = 0;
    timeval none{0, 0};
    for (auto& r : rx->receivers)
      if (r->server && __check_read(r->server, &none) == 1) ++pending;
    if (pending > 0) {
      LUMQ_LOG(kComp, kTr2, "rcvr srvrs status: %d srvrs with data.", pending);
      return pending;
    }
    std::vector<pollfd> fds;
    PoolIterator* it = rx->pool->new_iterator();
    while (void* e = rx->pool->next(it)) fds.push_back({static_cast<Channel*>(e)->ipc->fd, POLLIN, 0});
    rx->pool->end_iterator(it);
    bool ready = !fds.empty() && poll(fds.data(), fds.size(), 50) > 0;
    LUMQ_LOG(kComp, kTr2, ready ? "rcvr srvrs status: data ready in pool" : "rcvr srvrs status: data NOT ready in pool");
    return ready ? 1 : 0;
  }
  LUMQ_LOG(kComp, kTr2, "stop new connections");
  if (rx->cts) {
    rx->cts->shutdown = 1;
    stop_receiver(rx->cts.get());
    rx->cts->shutdown = 2;
  }
  for (auto& r : rx->receivers) {
    if (!r->server) continue;
    r->shutdown = 1;
    LUMQ_LOG(kComp, kTr2, "shutdown requested for receiver using port [%d]", ntohs(r->server->bound_port));
  }
  if (rx->send_rtss) {
    LUMQ_LOG(kComp, kTr0, "blocking senders for all socket receiver connections");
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
  ReceiverState* rx = l->rx;
  std::vector<Receiver*> all;
  for (auto& r : rx->receivers) all.push_back(r.get());
  if (rx->cts) all.push_back(rx->cts.get());
  for (Receiver* r : all) {
    r->stop = true;
    if (r->thread.joinable()) r->thread.join();
  }
  {
    // Channels go before the servers whose secure environment they borrow.
    std::lock_guard<std::mutex> lock(rx->plocal);
    PoolIterator* it = rx->pool->new_iterator();
    while (void* e = rx->pool->next(it)) shut_channel(rx, static_cast<Channel*>(e));
    rx->pool->end_iterator(it);
  }
  for (Receiver* r : all) {
    LUMQ_LOG(kComp, kTr2, "Stopping listener on [%d]", r->server ? ntohs(r->server->bound_port) : 0);
    stop_receiver(r);
  }
  l->open = 0;
}

void receiver_destroy(SocketLocal* l) {
  delete l->rx;
  l->rx = nullptr;
}

}  // namespace lumq
