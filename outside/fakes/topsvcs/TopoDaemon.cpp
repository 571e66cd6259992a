#include "TopoDaemon.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <poll.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace topsvcs {

namespace {

bool readAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void semStep(int sem, unsigned short num, short op) {
  sembuf b{num, op, 0};
  while (semop(sem, &b, 1) != 0 && errno == EINTR) {
  }
}

}  // namespace

Hb_IP_address6 v4Mapped(uint32_t hostOrderV4) {
  Hb_IP_address6 a{};
  a.u.v4.filler[2] = htonl(0x0000FFFFu);
  a.u.v4.v4_in_v6_ipv4 = htonl(hostOrderV4);
  return a;
}

Hb_Adapter makeAdapter(uint32_t number, uint32_t v4, int16_t network, const char* type) {
  Hb_Adapter a{};
  a.Hb_ip_address = v4Mapped(v4);
  a.Hb_network = network;
  strncpy(a.Hb_adapter_type, type, sizeof a.Hb_adapter_type - 1);
  a.Hb_adapter_num = number;
  return a;
}

Hb_Network makeNetwork(const char* name, const char* type) {
  Hb_Network n{};
  strncpy(n.Hb_network_name, name, sizeof n.Hb_network_name - 1);
  strncpy(n.Hb_network_type, type, sizeof n.Hb_network_type - 1);
  return n;
}

std::vector<char> configurationPacket(const Script& s, int32_t kind) {
  const int32_t nA = static_cast<int32_t>(s.adapters.size());
  const int32_t nN = static_cast<int32_t>(s.networks.size());
  std::vector<char> p(static_cast<size_t>(HB_REPLY_HEADER) + static_cast<size_t>(HB_CONFIG_COUNTS) +
                      72u * nA + 64u * nN, 0);
  memcpy(p.data(), &kind, 4);
  char* pl = p.data() + HB_REPLY_HEADER;
  memcpy(pl, &s.localNode, 2);
  int32_t counts[4] = {s.maxNodes, s.adaptersPerNode, nA, nN};
  memcpy(pl + 4, counts, sizeof counts);
  if (nA > 0) memcpy(pl + HB_CONFIG_COUNTS, s.adapters.data(), 72u * nA);
  if (nN > 0) memcpy(pl + HB_CONFIG_COUNTS + 72 * nA, s.networks.data(), 64u * nN);
  return p;
}

bool parseScript(const std::string& text, Script* script,
                 std::vector<std::pair<int, std::vector<Hb_IP_address6>>>* routes,
                 std::vector<int>* nonipRoutes, int* badLine) {
  std::istringstream in(text);
  std::string line;
  int no = 0;
  auto v4 = [](const std::string& t, uint32_t* out) {
    in_addr a{};
    if (inet_pton(AF_INET, t.c_str(), &a) != 1) return false;
    *out = ntohl(a.s_addr);
    return true;
  };
  while (std::getline(in, line)) {
    ++no;
    *badLine = no;
    if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
    std::istringstream w(line);
    std::string word;
    if (!(w >> word)) continue;
    if (word == "node") {
      int local, maxNodes, perNode;
      if (!(w >> local >> maxNodes >> perNode) || maxNodes < 1 || maxNodes > HB_MAX_NODES ||
          perNode < 1 || perNode > HB_MAX_ADAPTERS_PER_NODE || local < 0 || local >= maxNodes)
        return false;
      script->localNode = static_cast<int16_t>(local);
      script->maxNodes = maxNodes;
      script->adaptersPerNode = perNode;
    } else if (word == "network") {
      std::string name, type;
      if (!(w >> name >> type) || name.size() > 47 || type.size() > 15) return false;
      script->networks.push_back(makeNetwork(name == "-" ? "" : name.c_str(), type.c_str()));
    } else if (word == "adapter") {
      long number;
      int network;
      std::string addr, type;
      uint32_t a;
      if (!(w >> number >> addr >> network >> type) || number < 0 || !v4(addr, &a) ||
          network < 0 || network >= HB_MAX_NETWORKS || type.size() > 47)
        return false;
      script->adapters.push_back(makeAdapter(static_cast<uint32_t>(number), a,
                                             static_cast<int16_t>(network), type.c_str()));
    } else if (word == "route") {
      int node;
      if (!(w >> node) || node < 0 || node >= HB_MAX_NODES) return false;
      std::vector<Hb_IP_address6> hops;
      std::string t;
      bool nonip = false;
      while (w >> t) {
        uint32_t a;
        if (t == "nonip" && hops.empty() && !nonip) {
          nonip = true;
        } else if (v4(t, &a) && hops.size() < 11) {
          hops.push_back(v4Mapped(a));
        } else {
          return false;
        }
      }
      routes->emplace_back(node, hops);
      if (nonip) nonipRoutes->push_back(node);
    } else {
      return false;
    }
  }
  *badLine = 0;
  return script->maxNodes > 0;
}

TopoDaemon::~TopoDaemon() { stop(); }

bool TopoDaemon::start(const std::string& socketPath, const Script& script) {
  path_ = socketPath;
  script_ = script;
  const int nodes = script.maxNodes > 0 ? script.maxNodes : 1;
  std::string key = keyFile();
  const int ids[3] = {HB_FTOK_CONFIG, HB_FTOK_ROUTES, HB_FTOK_SECURITY};
  const size_t sizes[3] = {sizeof(memory_configuration_data), nodes * sizeof(route_sequence),
                           sizeof(security_information)};
  // The keys come from the key file's inode. Objects left by a program that
  // died, or made by another program, may hold the keys of a reused inode:
  // such a key file is kept open (its inode stays taken) and replaced by a
  // new one. Creating exclusively is the check, so no other program can take
  // a key between a check and the creation.
  bool made = false;
  for (int attempt = 0; attempt < 16 && !made; ++attempt) {
    int kf = open(key.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (kf < 0) break;
    bool taken = false, failed = false;
    for (int i = 0; i < 3 && !taken && !failed; ++i) {
      key_t k = ftok(key.c_str(), ids[i]);
      shm_[i] = k == -1 ? -1 : shmget(k, sizes[i], IPC_CREAT | IPC_EXCL | 0644);
      if (shm_[i] < 0) (errno == EEXIST ? taken : failed) = true;
    }
    if (!taken && !failed) {
      key_t sk = ftok(key.c_str(), HB_FTOK_SEMS);
      sem_ = sk == -1 ? -1 : semget(sk, 2, IPC_CREAT | IPC_EXCL | 0666);
      if (sem_ < 0) (errno == EEXIST ? taken : failed) = true;
    }
    if (taken || failed) {
      for (int& id : shm_) {
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        id = -1;
      }
    }
    if (taken) {
      heldKeys_.push_back(kf);
      unlink(key.c_str());
      continue;
    }
    close(kf);
    if (failed) break;
    made = true;
  }
  if (!made) {
    stop();
    return false;
  }
  void* maps[3] = {};
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    maps[i] = shmat(shm_[i], nullptr, 0);
    ok = maps[i] != reinterpret_cast<void*>(-1);
    if (ok) memset(maps[i], 0, sizes[i]);
  }
  if (!ok) {
    for (int i = 0; i < 3; ++i)
      if (maps[i] != nullptr && maps[i] != reinterpret_cast<void*>(-1)) shmdt(maps[i]);
    header_ = nullptr;
    stop();
    return false;
  }
  header_ = static_cast<memory_configuration_data*>(maps[0]);
  routes_ = static_cast<route_sequence*>(maps[1]);
  security_ = static_cast<security_information*>(maps[2]);
  header_->number_of_nodes = static_cast<uint32_t>(nodes);
  routeCount_ = static_cast<uint32_t>(nodes);
  header_->number_of_adapters = static_cast<uint32_t>(script.adapters.size());
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (listen_ < 0 || path_.size() >= sizeof a.sun_path || pipe(wake_) != 0) {
    stop();
    return false;
  }
  memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
  unlink(path_.c_str());
  if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 16) != 0) {
    stop();
    return false;
  }
  thread_ = std::thread([this] { serve(); });
  return true;
}

void TopoDaemon::stop() {
  if (thread_.joinable()) {
    char c = 'x';
    (void)!write(wake_[1], &c, 1);
    thread_.join();
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    for (int fd : clients_) close(fd);
    clients_.clear();
    subscriptions_.clear();
  }
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (listen_ >= 0) {
    close(listen_);
    listen_ = -1;
    unlink(path_.c_str());
  }
  const void* maps[3] = {header_, routes_, security_};
  for (const void* m : maps)
    if (m != nullptr) shmdt(m);
  header_ = nullptr;
  routes_ = nullptr;
  security_ = nullptr;
  for (int& id : shm_) {
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    id = -1;
  }
  if (sem_ >= 0) semctl(sem_, 0, IPC_RMID);
  sem_ = -1;
  if (!path_.empty()) unlink(keyFile().c_str());
  for (int fd : heldKeys_) close(fd);
  heldKeys_.clear();
}

void TopoDaemon::serve() {
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> g(mu_);
      for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents & POLLIN) {
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        std::lock_guard<std::mutex> g(mu_);
        clients_.push_back(c);
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      int32_t n = 0;
      std::vector<char> frame;
      bool ok = readAll(fds[i].fd, &n, 4) && n >= 0 && n <= 76 + HB_REQUEST_BODY_MAX;
      if (ok) {
        frame.resize(static_cast<size_t>(n));
        ok = readAll(fds[i].fd, frame.data(), frame.size());
      }
      if (!ok) {
        std::lock_guard<std::mutex> g(mu_);
        for (size_t k = 0; k < clients_.size(); ++k) {
          if (clients_[k] == fds[i].fd) {
            forgetClient(clients_[k]);
            close(clients_[k]);
            clients_.erase(clients_.begin() + static_cast<long>(k));
            break;
          }
        }
        continue;
      }
      handle(fds[i].fd, frame);
    }
  }
}

void TopoDaemon::handle(int fd, const std::vector<char>& frame) {
  Request r;
  r.frameLength = static_cast<int>(frame.size());
  if (frame.size() >= HB_REQUEST_HEADER) {
    memcpy(&r.kind, frame.data() + 8, 4);
    memcpy(&r.len, frame.data() + 12, 4);
    memcpy(&r.pid, frame.data() + 64, 4);
    r.body.assign(frame.begin() + HB_REQUEST_HEADER, frame.end());
  }
  std::vector<char> reply;
  bool answer = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(r);
    noteSubscription(fd, r);
    for (size_t k = 0; k < queued_.size(); ++k) {
      if (queued_[k].first == r.kind) {
        reply = std::move(queued_[k].second);
        queued_.erase(queued_.begin() + static_cast<long>(k));
        answer = true;
        break;
      }
    }
  }
  if (!answer && r.kind == HB_GET_CONFIG_INFO && !silent_) {
    reply = configurationPacket(script_);
    answer = true;
  }
  if (!answer && r.kind == HB_GET_ROUTE) {
    reply.assign(HB_REPLY_HEADER + sizeof(Hb_Source_Route), 0);
    int32_t kind = HB_ROUTE, value = 0;
    if (r.len >= 0 && r.len < static_cast<int32_t>(routeCount_)) {
      lockWriter();
      const route_sequence& e = routes_[r.len];
      if (header_->sequence_number != 0 && e.sequence_number == header_->sequence_number) {
        value = e.length;
        memcpy(reply.data() + HB_REPLY_HEADER, &e.ip_option, sizeof e.ip_option);
      }
      unlockWriter();
    }
    memcpy(reply.data(), &kind, 4);
    memcpy(reply.data() + 56, &value, 4);
    answer = true;
  }
  if (!answer) answer = controlReply(r, &reply);
  if (answer) writeFrame(fd, reply);
}

void TopoDaemon::writeFrame(int fd, const std::vector<char>& packet) {
  int32_t n = static_cast<int32_t>(packet.size());
  std::vector<char> f(4 + packet.size());
  memcpy(f.data(), &n, 4);
  if (!packet.empty()) memcpy(f.data() + 4, packet.data(), packet.size());
  std::lock_guard<std::mutex> g(mu_);
  writeAll(fd, f.data(), f.size());
}

std::vector<Request> TopoDaemon::requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

bool TopoDaemon::waitRequests(size_t n, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (requests_.size() >= n) return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Writer side: bar new readers, wait for those inside to leave.
void TopoDaemon::lockWriter() {
  semStep(sem_, 1, 1);
  semStep(sem_, 0, 0);
}

void TopoDaemon::unlockWriter() { semStep(sem_, 1, -1); }

void TopoDaemon::setRoute(int node, const std::vector<Hb_IP_address6>& hops, bool nonip) {
  if (node < 0 || node >= static_cast<int>(routeCount_) || hops.size() > 11) return;
  lockWriter();
  uint32_t seq = header_->sequence_number + 1;
  if (seq == 0) seq = 1;
  // Entries left as they were keep the new sequence number valid.
  for (uint32_t n = 0; n < routeCount_; ++n)
    if (routes_[n].sequence_number == header_->sequence_number && header_->sequence_number != 0)
      routes_[n].sequence_number = seq;
  route_sequence& e = routes_[node];
  memset(&e.ip_option, 0, sizeof e.ip_option);
  for (size_t i = 0; i < hops.size(); ++i) e.ip_option.hops[i] = hops[i];
  e.length = static_cast<uint16_t>(hops.size());
  e.nonip = nonip ? 1 : 0;
  e.sequence_number = seq;
  header_->sequence_number = seq;
  unlockWriter();
}

void TopoDaemon::clearRoute(int node) {
  if (node < 0 || node >= static_cast<int>(routeCount_)) return;
  lockWriter();
  route_sequence& e = routes_[node];
  e.sequence_number = 0;
  e.length = 0;
  memset(&e.ip_option, 0, sizeof e.ip_option);
  unlockWriter();
}

void TopoDaemon::invalidateRoutes() {
  lockWriter();
  header_->sequence_number = 0;
  unlockWriter();
}

void TopoDaemon::sendToClients(const std::vector<char>& packet) {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> g(mu_);
    fds = clients_;
  }
  for (int fd : fds) writeFrame(fd, packet);
}

void TopoDaemon::sendRawToClients(const std::vector<char>& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  for (int fd : clients_) writeAll(fd, bytes.data(), bytes.size());
}

void TopoDaemon::dropClients() {
  std::lock_guard<std::mutex> g(mu_);
  for (int fd : clients_) shutdown(fd, SHUT_RDWR);
}

void TopoDaemon::queueReply(int32_t requestKind, const std::vector<char>& packet) {
  std::lock_guard<std::mutex> g(mu_);
  queued_.emplace_back(requestKind, packet);
}

}  // namespace topsvcs

namespace topsvcs {

namespace {

bool toShared(const sec_key_desc& key, Hb_sec_buffer_desc* out) {
  memset(out, 0, sizeof *out);
  if (key.length == 0) return true;
  sec_buffer_desc b{};
  if (sec_marshal_typed_key(&key, &b) != 0) return false;
  const bool fits = b.length <= static_cast<int32_t>(sizeof out->value);
  if (fits) {
    memcpy(out->value, b.value, static_cast<size_t>(b.length));
    out->length = b.length;
  }
  sec_release_buffer(&b);
  return fits;
}

bool hexBytes(const std::string& hex, std::vector<unsigned char>* out) {
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    long v = strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    out->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

}  // namespace

bool TopoDaemon::publishSecurityKeys(const sec_key_desc& current, const sec_key_desc& previous, bool kesh) {
  Hb_Shared_Security_Status now{}, before{};
  if (!toShared(current, &now.key) || !toShared(previous, &before.key)) return false;
  for (Hb_Shared_Security_Status* s : {&now, &before}) {
    s->securityOn = Hb_True;
    s->keyCount = previous.length > 0 ? 2 : 1;
    s->KESH_compatible = kesh ? Hb_True : Hb_False;
    s->is_valid_for_signing = s->key.length > 0 ? Hb_True : Hb_False;
    s->is_valid_for_authenticating = s->key.length > 0 ? Hb_True : Hb_False;
  }
  std::lock_guard<std::mutex> g(mu_);
  if (security_ == nullptr) return false;
  security_->current_sec_status = now;
  security_->previous_sec_status = before;
  __atomic_add_fetch(&security_->sequence_number, 1, __ATOMIC_RELEASE);
  return true;
}

bool TopoDaemon::loadSecurityKeys(const std::string& keyFile, bool kesh) {
  FILE* f = fopen(keyFile.c_str(), "r");
  if (f == nullptr) return false;
  std::vector<sec_key_desc> keys;
  std::vector<std::vector<unsigned char>> values;
  char line[1024];
  bool ok = true;
  while (ok && keys.size() < 2 && fgets(line, sizeof line, f) != nullptr) {
    char typeText[32], hex[900];
    if (line[0] == '#' || line[0] == '\n') continue;
    if (sscanf(line, "%31s %899s", typeText, hex) != 2) {
      ok = false;
      break;
    }
    std::vector<unsigned char> v;
    ok = hexBytes(hex, &v) && !v.empty();
    values.push_back(std::move(v));
    keys.push_back(sec_key_desc{static_cast<uint32_t>(strtoul(typeText, nullptr, 16)), 1, 0, nullptr, nullptr});
  }
  fclose(f);
  if (!ok || keys.empty()) return false;
  for (size_t i = 0; i < keys.size(); ++i) {
    keys[i].length = static_cast<int32_t>(values[i].size());
    keys[i].value = values[i].data();
  }
  return publishSecurityKeys(keys[0], keys.size() > 1 ? keys[1] : sec_key_desc{}, kesh);
}

void TopoDaemon::securityOff() {
  std::lock_guard<std::mutex> g(mu_);
  if (security_ == nullptr) return;
  security_->current_sec_status.securityOn = Hb_False;
  security_->previous_sec_status.securityOn = Hb_False;
  __atomic_add_fetch(&security_->sequence_number, 1, __ATOMIC_RELEASE);
}

}  // namespace topsvcs
