#include "lumq_socket.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "lumq_addr.h"
#include "lumq_brx.h"
#include "lumq_config.h"
#include "lumq_diag.h"
#include "lumq_handle.h"
#include "lumq_ipc.h"
#include "lumq_utf8.h"

namespace lumq {
namespace {

constexpr const char* kComp = "ed_socket";
using namespace diag;

bool is_yes(const char* v) { return v && (strcmp(v, "yes") == 0 || strcmp(v, "YES") == 0); }
bool is_no(const char* v) { return v && (strcmp(v, "no") == 0 || strcmp(v, "NO") == 0); }

SocketLocal* local_of(TransportInfo* info) {
  if (info == nullptr) {
    LUMQ_LOG(kComp, kWng, "NULL transport handle!");
    return nullptr;
  }
  if (info->local == nullptr) {
    LUMQ_LOG(kComp, kWng, "NULL local transport handle!");
    return nullptr;
  }
  return static_cast<SocketLocal*>(info->local);
}

AgentHandle* handle_of(TransportInfo* info) {
  if (info->record == nullptr) {
    LUMQ_LOG(kComp, kWng, "NULL common handle in transport!");
    return nullptr;
  }
  if (info->record->handle == nullptr) LUMQ_LOG(kComp, kWng, "NULL Lumq handle!");
  return info->record->handle;
}

void drop_connection(SocketLocal* l) {
  if (l->ipch != nullptr) {
    _imp_eipc_shutdown(l->ipch);
    eipc_free(l->ipch);
  }
  l->ipch = nullptr;
  l->current = -1;
  l->ev_count = 0;
}

std::string this_host() {
  char name[1025] = "";
  if (ipc_nrx_gethostname(name, sizeof name, nullptr, 0) != 0 || name[0] == '\0') return "localhost";
  return name;
}

uint16_t port_of(const char* text) {
  if (text == nullptr) return 0;
  long v = strtol(text, nullptr, 10);
  return v > 0 && v <= 65535 ? htons(static_cast<uint16_t>(v)) : 0;
}

// Makes one target; null when a sender's location does not resolve.
std::unique_ptr<Target> make_target(const std::string& name, const std::string& location, const char* port,
                                    const KeyList* channel, const char* cts_port, int use_pm, bool receiver) {
  auto t = std::make_unique<Target>();
  t->channel = name;
  t->location = location;
  resolve_target(*t);
  if (receiver) {
    // A receiver listens only on addresses of this host.
    std::string host = this_host();
    if (t->addrs == nullptr || (target_local_check(host.c_str(), *t) != 0 &&
                                target_local_check("localhost", *t) != 0)) {
      LUMQ_LOG(kComp, kWng, "invalid target encountered");
      return nullptr;
    }
  } else if (t->addrs == nullptr) {
    LUMQ_LOG(kComp, kWng, "Host unreachable %s", location.c_str());
    LUMQ_LOG(kComp, kWng, "skipping [%s@%s]", location.c_str(),
             ipc_nrx_host_addresses_text(nullptr, t->addrs).c_str());
    LUMQ_LOG(kComp, kWng, "invalid target encountered");
    return nullptr;
  }
  LUMQ_LOG(kComp, kTr2, "host acceptable - gathering port info");
  t->port = port_of(port);
  t->port_given = t->port != 0;
  t->use_port_mapper = t->port == 0 || use_pm;
  if (channel != nullptr) {
    const char* pm = channel->get("PortMapper");
    if (pm && (strcmp(pm, "YES") == 0 || strcmp(pm, "yes") == 0)) t->use_port_mapper = 1;
    if (pm && (strcmp(pm, "NO") == 0 || strcmp(pm, "no") == 0)) t->use_port_mapper = 0;
    if (const char* v = channel->get("PortMapperName")) t->pm_name = v;
    if (const char* v = channel->get("PortMapperNumber")) t->pm_number = static_cast<uint32_t>(strtoul(v, nullptr, 10));
    if (const char* v = channel->get("PortMapperVersion")) t->pm_version = static_cast<uint32_t>(strtoul(v, nullptr, 10));
    if (receiver && t->use_port_mapper) {
      LUMQ_LOG(kComp, kWng, "RCVR portmapper being disabled for this OS platform");
      t->use_port_mapper = 0;
    }
    SecureSettings& s = t->secure;
    s.req_client_auth = is_yes(channel->get("SSLRequireClientAuthentication"));
    const char* fips = channel->get("SSLFIPSMode");
    s.fips = fips && (strcmp(fips, "on") == 0 || strcmp(fips, "ON") == 0);
    auto copy = [&](const char* key, std::string& out) {
      const char* v = channel->get(key);
      if (v && *v) out = v;
    };
    copy("SSLKeystore", s.key_store);
    copy("SSLKeystorePW", s.key_store_pw);
    copy("SSLKeystoreStashFile", s.stash_file);
    copy("SSLKeyLabel", s.key_label);
    copy("SSLCipherList", s.cipher_list);
  }
  if (cts_port != nullptr && *cts_port && cts_port[0] != 'N') {
    LUMQ_LOG(kComp, kTr2, "adding CTS port %s to configuration", cts_port);
    Target* sub = copy_target(*t);
    sub->cts = 1;
    sub->port = port_of(cts_port);
    sub->port_given = sub->port != 0;
    sub->use_port_mapper = sub->port == 0;
    sub->pm_name.clear();
    sub->pm_number = 0;
    sub->pm_version = 0;
    if (channel != nullptr) {
      if (const char* v = channel->get("CTSPortMapperName")) sub->pm_name = v;
      if (const char* v = channel->get("CTSPortMapperNumber")) sub->pm_number = static_cast<uint32_t>(strtoul(v, nullptr, 10));
      if (const char* v = channel->get("CTSPortMapperVersion")) sub->pm_version = static_cast<uint32_t>(strtoul(v, nullptr, 10));
    }
    t->cts_target = sub;
  }
  return t;
}

std::string numbered(const char* base, int n) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s_%02d", base, n);
  return buf;
}

void establish_targets(SocketLocal* l, AgentHandle* h) {
  const Config* cfg = &h->config;
  const char* udl = cfg->keys.get("UseDefaultLocation");
  const bool rx = l->info->role == kRoleReceiver;
  bool use_default = rx || !(udl && strcmp(udl, "NO") == 0);
  bool have_sl = cfg->keys.get("ServerLocation") != nullptr;
  bool have_sp = cfg->keys.get("ServerPort") != nullptr;
  const TransportInfo* info = l->info;
  bool app = info->location.has_value() || info->port != 0;
  if (app) {
    char port[32];
    snprintf(port, sizeof port, "%.7g", static_cast<double>(info->port));
    std::string loc = info->location.value_or(this_host());
    LUMQ_LOG(kComp, kTr2, "%s Application requested target.[%s][%s]", "socket_target", loc.c_str(), port);
    if (auto t = make_target(numbered("nrx_target", 1), loc, port, nullptr, nullptr, l->use_port_mapper, rx))
      l->targets.push_back(std::move(t));
  }
  size_t from_channels = 0;
  for (const std::string& ch : info->channels) {
    LUMQ_LOG(kComp, kTr2, "Configuring channel [%s]", ch.c_str());
    KeyList keys = channel_config(cfg, ch);
    if (keys.size() == 0) {
      LUMQ_LOG(kComp, kErr, "channel definition not found for %s", ch.c_str());
      continue;
    }
    const char* loc = keys.get("ServerLocation");
    std::string location;
    if (loc) location = loc;
    else if (use_default && !have_sl && !have_sp && !app && l->targets.empty()) {
      location = this_host();
      LUMQ_LOG(kComp, kWng, "ServerLocation not specified, using %s", location.c_str());
    }
    if (location.empty()) continue;
    if (auto t = make_target(ch, location, keys.get("Port"), &keys, keys.get("CTSPort"), l->use_port_mapper, rx)) {
      l->targets.push_back(std::move(t));
      ++from_channels;
    }
  }
  std::vector<std::string> ports = split_locations(cfg->keys.get("ServerPort"));
  std::vector<std::string> cts = split_locations(cfg->keys.get("ServerPortCTS"));
  const std::vector<std::string>& locs = h->server_locations;
  size_t n = std::max(locs.size(), ports.size());
  int legacy = 0;
  for (size_t j = 0; j < n; ++j) {
    const char* loc = j < locs.size() ? locs[j].c_str() : nullptr;
    const char* port = j < ports.size() ? ports[j].c_str() : nullptr;
    const char* cport = j < cts.size() ? cts[j].c_str() : nullptr;
    if (from_channels > 0) {
      LUMQ_LOG(kComp, kTr2, "Ignoring legacy configuration %s:%s:%s", loc ? loc : "NULL", port ? port : "NULL",
               cport ? cport : "NULL");
      continue;
    }
    std::string location = loc ? loc : (use_default ? this_host() : "");
    if (location.empty()) continue;
    LUMQ_LOG(kComp, kTr2, "producing target %s:%s:%s", location.c_str(), port ? port : "NULL", cport ? cport : "NULL");
    auto t = make_target(numbered("legacy", legacy + 1), location, port, nullptr, cport, l->use_port_mapper, rx);
    if (!t) {
      LUMQ_LOG(kComp, kWng, "failed target %s:%s", location.c_str(), port ? port : "NULL");
      continue;
    }
    ++legacy;
    l->targets.push_back(std::move(t));
  }
  if (l->targets.empty() && !app && use_default) {
    LUMQ_LOG(kComp, kWng, "No targets have been identified. generate from NULL NULL");
    std::string host = this_host();
    LUMQ_LOG(kComp, kWng, "ServerLocation not specified, using %s", host.c_str());
    const char* c = cfg->keys.get("ServerPortCTS");
    if (auto t = make_target(numbered("nrx_target", 1), host, nullptr, nullptr, c, l->use_port_mapper, rx))
      l->targets.insert(l->targets.begin(), std::move(t));
  }
  LUMQ_LOG(kComp, kTr2, "%d targets considered, %d allocated", static_cast<int>(l->targets.size()),
           static_cast<int>(l->targets.size()));
  if (l->targets.empty()) LUMQ_LOG(kComp, kErr, "there are no destinations being considered");
}

// The reachability check of a target.
bool ping_ok(AgentHandle* h, const Target& t) {
  if (h->ping_timeout == 0) return true;
  bool ok = false;
  for (int call = 1; call <= h->ping_calls && !ok; ++call) {
    LUMQ_LOG(kComp, kTr2, "ping call #%d to <%s> timeout <%d>", call, t.location.c_str(), h->ping_timeout);
    for (const addrinfo* p = t.addrs; p && !ok; p = p->ai_next)
      ok = eipc_ping(p->ai_addr, p->ai_addrlen, h->ping_timeout) > 0;
    LUMQ_LOG(kComp, kTr2, "ping call #%d ended with %s", call, ok ? "SUCCESS" : "ERROR");
    if (!ok && call > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok;
}

std::string addr_text(const addrinfo* p) {
  char host[INET6_ADDRSTRLEN + 8];
  if (ipc_nrx_sock_ntop_host(p->ai_addr, p->ai_addrlen, host, sizeof host) != 0) return "unknown";
  return host;
}

// Walks the target's addresses; the connection or null.
IpcHandle* connect_target(SocketLocal* l, Target& t) {
  for (const addrinfo* p = t.addrs; p; p = p->ai_next) {
    std::string where = addr_text(p);
    if (Target* sub = t.cts_target) {
      uint16_t cport = sub->use_port_mapper ? lumq_get_port_for_target(*sub, 0) : sub->port;
      bool ok = false;
      for (const addrinfo* q = sub->addrs; q && !ok && cport != 0; q = q->ai_next) {
        LUMQ_LOG(kComp, kTr2, "Connecting to cts <%s>", addr_text(q).c_str());
        int err = 0;
        if (IpcHandle* c = eipc_connect(q->ai_addr, q->ai_addrlen, cport, &err)) {
          eipc_free(c);
          ok = true;
          LUMQ_LOG(kComp, kTr2, "CTS ok %s", addr_text(q).c_str());
        }
      }
      if (!ok) {
        LUMQ_LOG(kComp, kWng, "CTS failed %s", sub->location.c_str());
        LUMQ_LOG(kComp, kWng, "failed to connect to CTS for target %s", t.channel.c_str());
        LUMQ_LOG(kComp, kTr2, "failed to connect to CTS for dest %s", t.location.c_str());
        return nullptr;
      }
    }
    int err = 0;
    IpcHandle* c;
    if (l->timeout_cts < 0) {
      LUMQ_LOG(kComp, kTr2, "Connecting to <%s>", where.c_str());
      c = eipc_connect(p->ai_addr, p->ai_addrlen, t.port, &err);
    } else {
      LUMQ_LOG(kComp, kTr2, "Connecting with cts to <%s>", where.c_str());
      c = create_remote_client(p->ai_addr, p->ai_addrlen, t.port, &err, l->timeout_cts);
    }
    if (c != nullptr) {
      LUMQ_LOG(kComp, kTr0, "Connected to %s", t.location.c_str());
      LUMQ_LOG(kComp, kTr0, "used IP address: %s ", where.c_str());
      if (!l->secure) return c;
      LUMQ_LOG(kComp, kTr2, "Starting SSL initialization with %s", t.location.c_str());
      c->peer_name = t.location;
      c->peer_alt_name = t.canonical;
      if (ed_brx_environment_open(c, t, false) == 0) return c;
      LUMQ_LOG(kComp, kWng, "ssl initialization failed on channel: %s ", t.channel.c_str());
      eipc_free(c);
    } else {
      LUMQ_LOG(kComp, kWng, "failed to connect on channel: %s ", t.channel.c_str());
      LUMQ_LOG(kComp, kWng, "using IP address: %s ", where.c_str());
    }
    if (p->ai_next) LUMQ_LOG(kComp, kTr2, "Trying next ip address");
  }
  return nullptr;
}

// One connection attempt to target i; true when it became current.
bool attempt(SocketLocal* l, AgentHandle* h, int i, bool query) {
  Target& t = *l->targets[static_cast<size_t>(i)];
  if (!ping_ok(h, t)) {
    LUMQ_LOG(kComp, kTr2, "Ping failed - do not try to connect");
    return false;
  }
  if (query && t.use_port_mapper) {
    t.port = lumq_get_port_for_target(t, 0);
    if (t.port == 0) {
      LUMQ_LOG(kComp, kWng, "Connection attempt abandoned: the port [%d] cannot be used", 0);
      return false;
    }
  }
  if (t.port == 0) return false;
  IpcHandle* c = connect_target(l, t);
  if (c == nullptr) return false;
  l->ipch = c;
  l->current = i;
  l->current_channel = t.channel;
  return true;
}

bool get_connection(SocketLocal* l, AgentHandle* h, int i) {
  if (l->ipch != nullptr) return true;
  Target& t = *l->targets[static_cast<size_t>(i)];
  if (l->delivery == 1) {
    attempt(l, h, i, true);
  } else if (t.use_port_mapper) {
    if (t.port != 0 && l->remember_port) attempt(l, h, i, false);
    if (l->ipch == nullptr) attempt(l, h, i, true);
  } else {
    attempt(l, h, i, false);
  }
  if (l->ipch != nullptr) return true;
  const char* how = l->delivery == 1 ? "-oriented" : "less";
  if (t.location_kind == kHostName) {
    LUMQ_LOG(kComp, kTr2, "reResolving connection information");
    LUMQ_LOG(kComp, kTr2, "Evaluating: [%s]", t.location.c_str());
    std::string canon;
    addrinfo* fresh = nullptr;
    name_resolute(t.location.c_str(), canon, &fresh);
    sockaddr_storage same{};
    if (fresh == nullptr || t.addrs == nullptr || !ipc_nrx_addr_lists_unchanged(fresh, t.addrs, &same)) {
      LUMQ_LOG(kComp, kWng, "re-resolved host name to IP address for connection%s", how);
      LUMQ_LOG(kComp, kWng, "Hostname: %s ips are: %s", t.location.c_str(),
               ipc_nrx_host_addresses_text(canon.c_str(), fresh).c_str());
      ipc_nrx_free_addrinfo(t.addrs);
      t.addrs = fresh;
      if (!canon.empty()) t.canonical = canon;
      attempt(l, h, i, true);
    } else {
      LUMQ_LOG(kComp, kTr2, "Matched [%s] with [%s] ip address unchanged.", t.location.c_str(), t.location.c_str());
      LUMQ_LOG(kComp, kTr2, "connection information is the same");
      ipc_nrx_free_addrinfo(fresh);
    }
  } else {
    LUMQ_LOG(kComp, kWng, "host address was provided in numerical format - connection%s", how);
    LUMQ_LOG(kComp, kWng, "will not attempt to re-resolve host [%s]", t.location.c_str());
    LUMQ_LOG(kComp, kWng, "will not attempt to re-resolve");
  }
  return l->ipch != nullptr;
}

// A secure connection opens its session before a send and again when it lapsed.
int renew_session(SocketLocal* l) {
  if (!l->secure || l->ipch == nullptr) return 0;
  if (ed_brx_session_check(l->ipch) == 0) return 0;
  return ed_brx_secure_soc_open(l->ipch);
}

int send_to(SocketLocal* l, const std::string& data) {
  int err = 0;
  int rc;
  if (l->respect_rtss) {
    LUMQ_LOG(kComp, kTr1, "send rtss");
    rc = eipc_send(l->ipch, data.data(), static_cast<int>(data.size()), 0, 0, &err);
  } else {
    LUMQ_LOG(kComp, kTr1, "send no rtss");
    rc = eipc_send_msg(l->ipch, data.data(), static_cast<int>(data.size()), 0, 0, &err);
  }
  LUMQ_LOG(kComp, kTr2, "%d bytes: %.*s", static_cast<int>(data.size()), static_cast<int>(data.size()), data.data());
  if (rc == kIpcStopSend || l->delivery != 1) drop_connection(l);
  if (rc == kIpcStopSend) {
    LUMQ_LOG(kComp, kWng, "rcvd rtss, shutdown connection");
    return -1;
  }
  return rc;
}

int try_put_event(SocketLocal* l, AgentHandle* h, const std::string& data) {
  int result = 1;
  for (size_t i = 0; i < l->targets.size(); ++i) {
    if (!get_connection(l, h, static_cast<int>(i))) continue;
    int rv = renew_session(l);
    if (rv != 0) {
      LUMQ_LOG(kComp, kWng, "SSL handshake failed, rv=%d", rv);
      drop_connection(l);
      return -1;
    }
    result = send_to(l, data);
    if (result == 0) return 0;
    drop_connection(l);
  }
  return result;
}

void replace_connection(SocketLocal* l, AgentHandle* h) {
  IpcHandle* keep = l->ipch;
  int keep_current = l->current;
  std::string keep_channel = l->current_channel;
  for (int i = 0; i < keep_current; ++i) {
    l->ipch = nullptr;
    Target& t = *l->targets[static_cast<size_t>(i)];
    if (!ping_ok(h, t)) continue;
    if (t.use_port_mapper) {
      t.port = lumq_get_port_for_target(t, 0);
      if (t.port == 0) {
        LUMQ_LOG(kComp, kWng, "Connection attempt abandoned: the port [%d] is not valid", 0);
        continue;
      }
    }
    if (IpcHandle* c = connect_target(l, t)) {
      LUMQ_LOG(kComp, kTr2, "closing current connection");
      _imp_eipc_shutdown(keep);
      eipc_free(keep);
      l->ipch = c;
      l->current = i;
      l->current_channel = t.channel;
      l->ev_count = 0;
      return;
    }
  }
  l->ipch = keep;
  l->current = keep_current;
  l->current_channel = keep_channel;
}

int socket_put(SocketLocal* l, AgentHandle* h, const char* text, int len) {
  // TestMode reads no targets; its puts go to the test file.
  if (l->targets.empty() && !h->test_mode) {
    LUMQ_LOG(kComp, kErr, "no destinations to consider");
    return -1;
  }
  std::string prepared;
  LUMQ_LOG(kComp, kTr2, "preparing UTF8-nonUTF8 transmisson");
  if (!lumq_to_server_encoding_l(h, text, static_cast<size_t>(len), prepared))
    prepared.assign(text, static_cast<size_t>(len));
  if (h->test_mode) {
    FILE* out = h->test_out != nullptr ? h->test_out : stdout;
    bool ok = fwrite(prepared.data(), 1, prepared.size(), out) == prepared.size() && fputc('\n', out) != EOF &&
              fflush(out) == 0;
    return ok ? static_cast<int>(prepared.size()) : 0;
  }
  int rc = 1;
  if (l->delivery == 1) {
    if (l->current > 0) {
      LUMQ_LOG(kComp, kTr1, "CO primary is not currently NOT the active connection, active=%d", l->current);
      LUMQ_LOG(kComp, kWng, "attempting to replace active connection with higher priority connection");
      replace_connection(l, h);
    }
    if (l->ipch != nullptr && (l->current == 0 || l->ev_count < 64)) {
      int rv = renew_session(l);
      if (rv != 0) {
        LUMQ_LOG(kComp, kWng, "SSL handshake failed, rc=%d", rv);
        return 0;
      }
      rc = send_to(l, prepared);
    }
    if (rc != 0) {
      int wait = h->retry_interval;
      LUMQ_LOG(kComp, kWng, "Connection Oriented send failed will wait %d seconds before resend.", wait);
      auto start = std::chrono::system_clock::now();
      long waited_ms = 0;
      while (waited_ms < wait * 1000L && !h->being_destroyed) {
        lumq_sleep_ms(500);
        long by_clock = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now() - start).count()) * 1000;
        waited_ms = by_clock > waited_ms ? by_clock : waited_ms + 500;
        if (waited_ms % 10000 == 0)
          LUMQ_LOG(kComp, kTr0, "resend approximate time remaining: %d seconds",
                   static_cast<int>(wait - waited_ms / 1000));
      }
      drop_connection(l);
      rc = 1;
    }
  }
  if (rc > 0) rc = try_put_event(l, h, prepared);
  LUMQ_LOG(kComp, kTr2, "free translated message");
  return rc == 0 ? static_cast<int>(prepared.size()) : 0;
}

}  // namespace

int test_receive(AgentHandle* h, Message* m) {
  FILE* in = h->test_in != nullptr ? h->test_in : stdin;
  // The text and its 0x01 must fit the event size limit; 0 sets none.
  uint32_t limit = h->config.buffer.event_max_size;
  size_t room = limit == 0 ? SIZE_MAX : limit > 2 ? limit - 2 : 0;
  std::string text;
  while (text.size() < room) {
    int c = fgetc(in);
    if (c == EOF || c == 0x01) break;
    text.push_back(static_cast<char>(c));
  }
  if (text.empty()) return 0;
  text.push_back('\x01');
  m->data = text;
  m->length = static_cast<int32_t>(text.size());
  m->owned = 1;
  return m->length;
}

namespace {

int socket_createTransport(TransportInfo* info) {
  if (info == nullptr) {
    LUMQ_LOG(kComp, kWng, "NULL transport handle!");
    return 2;
  }
  if (info->local != nullptr) {
    TransportOps const* ops = socket_transport_ops();
    ops->destroy(info);
  }
  auto* l = new SocketLocal;
  info->local = l;
  return 1;
}

int socket_initTransport(TransportInfo* info) {
  if (info == nullptr) {
    LUMQ_LOG(kComp, kWng, "NULL transport handle!");
    return 2;
  }
  if (info->local == nullptr) {
    LUMQ_LOG(kComp, kWng, "NULL transport handle! called before creation");
    return 2;
  }
  auto* l = static_cast<SocketLocal*>(info->local);
  l->info = info;
  // Winsock resolves no name before it is started.
  ipc_startup();
  LUMQ_LOG(kComp, kTr2, "socket configure()");
  AgentHandle* h = info->record ? info->record->handle : nullptr;
  bool go = true;
  if (info->record == nullptr) {
    LUMQ_LOG(kComp, kWng, "NULL Transport Handle ");
    go = false;
  } else if (h == nullptr) {
    LUMQ_LOG(kComp, kWng, "NULL Lumq Handle ");
    go = false;
  }
  if (go && info->record->type == kTypeSsl) {
    l->secure = 1;
    if (brx_load() != 0) {
      LUMQ_LOG(kComp, kErr, "Failed to load BrxKit library");
      go = false;
    }
  }
  l->current = -1;
  l->ev_count = 0;
  if (go && h->test_mode) {
    LUMQ_LOG(kComp, kTr2, "testmode is configured - will not read targets");
    go = false;
  }
  if (go) {
    const KeyList& k = h->config.keys;
    const char* v = k.get("PORTMAPPER_REMEMBER_PORT");
    if (is_yes(v)) l->remember_port = 1;
    if (is_no(v)) l->remember_port = 0;
    v = k.get("RespectRTSS");
    if (is_yes(v)) l->respect_rtss = 1;
    if (is_no(v)) l->respect_rtss = 0;
    v = k.get("TimeoutCTS");
    if (v != nullptr) {
      l->timeout_cts = is_no(v) ? -1 : is_yes(v) ? 7000 : atoi(v);
      if (l->timeout_cts == 0) LUMQ_LOG(kComp, kWng, "Timeout CTS is set to indefinitely from value [%s]", v);
    }
    if (info->role == kRoleReceiver) {
      l->use_port_mapper = is_yes(h->config.keys.get("UsePortMapper"));
    }
    establish_targets(l, h);
    l->delivery = info->delivery_type;
    if (l->delivery == 2) {
      const char* mode = k.get("ConnectionMode");
      l->delivery = mode && (strcmp(mode, "co") == 0 || strcmp(mode, "CO") == 0 ||
                             strcmp(mode, "connection_oriented") == 0);
    }
    if (info->role == kRoleReceiver) receiver_configure(l, h);
    LUMQ_LOG(kComp, kTr1, "Transport report \n%s\n", socket_transport_report(*l).c_str());
    for (const auto& t : l->targets) LUMQ_LOG(kComp, kTr1, "Target: %s", target_description(t.get()).c_str());
  }
  if (info->role == kRoleReceiver && receiver_init(l, h) != 0) return 2;
  l->current = -1;
  l->initialised = 1;
  LUMQ_LOG(kComp, kTr2, "socket initialized");
  return 1;
}

int socket_openTransport(TransportInfo* info) {
  SocketLocal* l = local_of(info);
  if (l == nullptr) return 2;
  AgentHandle* h = handle_of(info);
  if (h == nullptr) return 2;
  if (h->test_mode) {
    LUMQ_LOG(kComp, kWng, "Testmode: will not establish connections");
    return 1;
  }
  if (info->role == kRoleReceiver) return receiver_open(l);
  LUMQ_LOG(kComp, kTr2, "Searching for connected channel");
  for (size_t i = 0; i < l->targets.size() && l->ipch == nullptr; ++i) get_connection(l, h, static_cast<int>(i));
  l->open = 1;
  return 1;
}

int socket_closeTransport(TransportInfo* info) {
  SocketLocal* l = local_of(info);
  if (l == nullptr) return -1;
  if (l->rx != nullptr) receiver_close(l);
  drop_connection(l);
  l->open = 0;
  return 0;
}

int socket_sendOnTransport(TransportInfo* info, Message* m) {
  SocketLocal* l = local_of(info);
  if (l == nullptr || m == nullptr) return -1;
  if (info->record == nullptr) {
    LUMQ_LOG(kComp, kWng, "NULL common handle in transport!");
    return -1;
  }
  int len = m->length < 0 ? 0 : std::min<int>(m->length, static_cast<int>(m->data.size()));
  if (info->record->handle == nullptr) {
    // No agent handle: a sender handle with the default settings serves this put.
    LUMQ_LOG(kComp, kWng, "NULL Lumq handle!");
    auto temp = std::make_unique<AgentHandle>();
    return socket_put(l, temp.get(), m->data.data(), len);
  }
  return socket_put(l, info->record->handle, m->data.data(), len);
}

int socket_receiveOnTransport(TransportInfo* info, Message* m) {
  SocketLocal* l = local_of(info);
  if (l == nullptr || m == nullptr) return -1;
  AgentHandle* h = handle_of(info);
  if (h == nullptr) return -1;
  if (h->test_mode) return test_receive(h, m);
  return l->rx != nullptr ? receiver_receive(l, m) : 0;
}

int socket_destroyTransport(TransportInfo* info) {
  SocketLocal* l = local_of(info);
  if (l == nullptr) return -1;
  if (l->open || l->ipch || l->rx) socket_closeTransport(info);
  if (l->rx != nullptr) receiver_destroy(l);
  delete l;
  info->local = nullptr;
  LUMQ_LOG(kComp, kTr2, "Transport Destroyed.");
  return 0;
}

int socket_connectionStatus(TransportInfo* info) {
  SocketLocal* l = local_of(info);
  if (l == nullptr) return -1;
  if (info->role != kRoleSender) return 0;
  return l->delivery == 0 || l->ipch != nullptr ? 1 : 0;
}

int socket_controlTransport(TransportInfo* info, int status, void*) {
  SocketLocal* l = local_of(info);
  if (l == nullptr) return -1;
  return l->rx != nullptr ? receiver_control(l, status) : 0;
}

const TransportOps kSocketOps = {socket_initTransport, socket_openTransport, socket_closeTransport,
                                 socket_sendOnTransport, socket_receiveOnTransport, socket_createTransport,
                                 socket_destroyTransport, socket_connectionStatus, nullptr,
                                 socket_controlTransport};

}  // namespace

std::string socket_transport_report(const SocketLocal& l) {
  std::string out;
  char line[256];
  const std::string dashes(25, '-');
  auto add = [&](const char* fmt, auto... args) {
    snprintf(line, sizeof line, fmt, args...);
    out += line;
    out += "\n";
  };
  out += dashes + "\n";
  add("open                   [%i]", l.open);
  add("current                [%i]", l.current);
  if (l.rx != nullptr) add("lumq_delivery type      [%d]", l.delivery);
  else add("lumq_delivery type      [%d] connection%s", l.delivery, l.delivery == 1 ? "oriented" : "less");
  add("ipch                   [%ld]", static_cast<long>(reinterpret_cast<intptr_t>(l.ipch)));
  add("ev_count               [%ld]", l.ev_count);
  out += dashes + "\n";
  add("usePortMapper          [%i]", l.use_port_mapper);
  add("max_targets            [%i]", static_cast<int>(l.targets.size()));
  if (l.rx != nullptr) {
    out += receiver_report(l);
  } else {
    add("respect_rtss           [%sABLED]", l.respect_rtss ? "EN" : "DIS");
    if (l.timeout_cts < 0) {
      add("connect_with_cts       disabled");
    } else {
      add("connect_with_cts       enabled");
      if (l.timeout_cts == 0) add("timeout_cts            idefinitely");
      else add("timeout_cts            [%d]", l.timeout_cts);
    }
  }
  out += dashes + "\n";
  for (size_t i = 0; i < l.targets.size(); ++i) {
    std::string d = target_description(l.targets[i].get());
    if (!d.empty() && d.back() == '\n') d.pop_back();
    out += "[" + std::to_string(i) + "] " + d + "\n";
  }
  add("[%d] targets registered.", static_cast<int>(l.targets.size()));
  if (out.size() > 12287) out.resize(12287);
  return out;
}

const TransportOps* socket_transport_ops() { return &kSocketOps; }

void install_socket_transports() {
  set_transport_ops(kTypeSocket, &kSocketOps);
  set_transport_ops(kTypeSsl, &kSocketOps);
}

namespace {
// The library's socket types are there from the start.
const bool kInstalled = (install_socket_transports(), true);
}  // namespace

}  // namespace lumq
