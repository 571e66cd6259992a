// A management server and three managed nodes, each a process of its own in
// one network namespace, run sessions, grouped heartbeats and data. Managed
// node 1 listens on every address and is configured with two: one is taken
// away halfway and it stays up; managed node 3 falls silent for a while, goes
// down and recovers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "prm_testnet.h"
#include "qzrm_drc.h"
#include "qzrm_errno.h"
#include "qzrm_prm.h"

// A failed gtest assertion in a forked child would not reach the parent, so a failed check prints
// its place and makes the function return 1, which ends up as an exit code. It fits only functions
// that return int.
#define CHECK(c)                                                \
  do {                                                          \
    if (!(c)) {                                                 \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c); \
      return 1;                                                 \
    }                                                           \
  } while (0)

namespace {

constexpr uint16_t kPort = 7400;
constexpr PrmDRCNodeID_t kServerId = 100;
constexpr int32_t kServer = PRM_DRC_SERVER_BIT;
int32_t managed(int i) { return PRM_DRC_MANAGED_BIT | i; }

// Lives in a shared mapping made before the forks, so the four processes see the same flags. The
// members are volatile because the waiting loops must read them again on each pass.
struct Shared {
  volatile int stop;
  volatile int m3Silent;
  volatile int ready;
};

// The monotonic clock keeps the timeouts right when the system time is changed.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Each process has its own copies, empty at the fork. They are never cleared, so the counts taken
// from them cover the whole run.
std::vector<PrmResult_t> events;
std::vector<PrmIPStatus_t> ipEvents;
std::vector<std::pair<int, std::string>> received;
double startTime = 0;
void onResult(PrmResult_t r) {
  events.push_back(r);
  if (getenv("DRC_TRACE") && r.RC == -4)
    fprintf(stderr, "[%d] %.2f node 0x%x errno %d\n", getpid(), now() - startTime, r.Node, r.Errno);
}
void onIP(PrmIPStatus_t s) { ipEvents.push_back(s); }
int refresh(PrmDRCNodeToken_t, _PrmDRCSecKeyRefreshStatus* s) {
  *s = PRM_DRC_SECKEY_NO_CHANGE;
  return 0;
}
// Maps the server's id and ids 1 to 3 to tokens; another id is refused with a nonzero result.
int tokenOf(PrmDRCNodeID_t* id, PrmDRCNodeToken_t* token) {
  if (*id == kServerId) *token = kServer;
  else if (*id >= 1 && *id <= 3) *token = managed(static_cast<int>(*id));
  else return 1;
  return 0;
}
sec_key_desc dummyKey{};

// Builds an IPv4-mapped IPv6 address: bytes 10 and 11 are 0xff and the IPv4 address fills the last
// four.
in6_addr v4(const char* text) {
  in6_addr a{};
  a.s6_addr[10] = a.s6_addr[11] = 0xff;
  inet_pton(AF_INET, text, a.s6_addr + 12);
  return a;
}

int socketOn(const char* addr) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  // Node 1 binds the wildcard address on the port the others bind on specific addresses; Linux
  // allows that only when the sockets involved set this option. A datagram for a specific address
  // then goes to the socket bound to it.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  inet_pton(AF_INET, addr, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return s;
}

// An address of its own on the loopback (alias "lo:1"), and its removal.
bool alias(const char* addr, bool up) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq r{};
  strcpy(r.ifr_name, "lo:1");
  bool ok = true;
  if (up) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, addr, &sin->sin_addr);
    ok = ioctl(s, SIOCSIFADDR, &r) == 0;
    // A host mask keeps the alias to this one address.
    inet_pton(AF_INET, "255.255.255.255", &sin->sin_addr);
    ok = ok && ioctl(s, SIOCSIFNETMASK, &r) == 0;
  }
  // Flags and address share a union in ifreq, so the flags get a structure of their own.
  ifreq f{};
  strcpy(f.ifr_name, "lo:1");
  ok = ok && ioctl(s, SIOCGIFFLAGS, &f) == 0;
  // On Linux, taking an alias down deletes its address, so removal needs no address and callers
  // may pass null.
  if (up) f.ifr_flags |= IFF_UP; else f.ifr_flags &= ~IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &f) == 0;
  close(s);
  return ok;
}

// Drives the library for the given time: reads what arrives, heartbeats on
// schedule, retries, and recovers peers that went down.
void pump(double seconds) {
  // Static, so a heartbeat deadline outlives the call: the callers pump in slices of 0.1 s, which
  // may be shorter than the interval.
  static double due = 0;
  static bool scheduled = false;
  const double end = now() + seconds;
  char buf[4096];
  do {
    if (!scheduled) {
      timeval iv = PrmDRCNextHBTime();
      // A negative interval means no heartbeat is scheduled; the question is asked again on the
      // next pass.
      if (iv.tv_sec >= 0) {
        due = now() + iv.tv_sec + iv.tv_usec / 1e6;
        scheduled = true;
      }
    }
    double wait = scheduled ? due - now() : 0.05;
    // Waits are capped at 50 ms so that retries and the end time are still looked at: with a
    // heartbeat due in 0.3 s, the poll lasts 50 ms and the loop comes round again.
    if (wait > 0.05) wait = 0.05;
    if (wait < 0) wait = 0;
    pollfd p{PrmCb.ReadSock, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait * 1000)) > 0) {
      int node = 0, len = 0;
      unsigned long flags = 0;
      iovec v{buf, 2048};
      // Only a result of 0 carries data for the application; other results are not recorded.
      if (PrmRecvMsg(&node, &v, 1, &len, &flags) == 0) received.emplace_back(node, std::string(buf, len));
    }
    if (scheduled && now() >= due) {
      PrmDRCRedriveHB();
      // Clearing this makes the next pass ask for a fresh interval.
      scheduled = false;
    }
    PrmRetry();
    // Remembers how far events has been handled, so an old down event does not trigger a second
    // recovery.
    static size_t seen = 0;
    // Down nodes are gathered first and recovered after the loop, because a result delivered
    // during recovery would append to events and could invalidate the reference r.
    std::vector<int32_t> down;
    for (; seen < events.size(); ++seen) {
      const PrmResult_t& r = events[seen];
      if (r.RC == -4 && r.Errno != PRM_EDRCNODEUP && r.Errno != PRM_EDRCNODEREMOVED) down.push_back(r.Node);
    }
    for (int32_t t : down) PrmDRCNodeRecovered(t);
  } while (now() < end);
}

// Counts node status events, which carry RC -4 and the kind of change in Errno; completions()
// counts sends that ended with RC 0.
int count(int32_t node, int err) {
  int n = 0;
  for (const PrmResult_t& r : events) n += r.Node == node && r.RC == -4 && r.Errno == err;
  return n;
}
int completions(int32_t node) {
  int n = 0;
  for (const PrmResult_t& r : events) n += r.Node == node && r.RC == 0;
  return n;
}

bool start(int sock, PrmDRCNodeID_t id, int flags) {
  PrmDRCNodeID_t me = id;
  int rs = sock;
  // The node's id doubles as its user token, which the server reads back from node 2 at the end.
  if (PrmDRCInit("drc=7400", onResult, &rs, nullptr, &me, tokenOf, static_cast<PrmDRCUserToken_t>(id), nullptr,
                 refresh, &dummyKey, flags, onIP) != 0)
    return false;
  PrmSet(1, 40, 0, 1);
  PrmHBTuning_t t{1, 3, 0, 0};
  return PrmDRCTuneHeartbeat(&t) == 0;
}

// Row i - 1 belongs to managed node i. The first three texts go out at the start; a3 to a5 follow
// once node 1 has lost an address.
const std::string text[3][6] = {{"a0", "a1", "a2", "a3", "a4", "a5"}, {"b0", "b1", "b2"}, {"c0", "c1", "c2"}};

int runServer(Shared* sh) {
  startTime = now();
  int s = socketOn("127.0.0.2");
  CHECK(s >= 0);
  CHECK(start(s, kServerId, PRM_INIT_RR_IP_XMIT));
  // The managed nodes listen before the server names them.
  for (double t = now(); sh->ready < 3 && now() - t < 10;) usleep(10000);
  CHECK(sh->ready == 3);
  // These must match the addresses runManaged binds. Node 1 has two, and its wildcard socket
  // receives on both.
  std::vector<std::vector<in6_addr>> addrs = {{v4("10.0.0.6"), v4("127.0.0.3")}, {v4("127.0.0.4")}, {v4("127.0.0.5")}};
  for (int i = 1; i <= 3; ++i) {
    PrmDRCNodeID_t id = static_cast<PrmDRCNodeID_t>(i);
    CHECK(PrmDRCAddNode(managed(i), &id, addrs[i - 1].data(), static_cast<int>(addrs[i - 1].size()),
                        PRM_SECPOLICY_DISABLED, nullptr) == 0);
  }
  double t0 = now();
  auto allUp = [] { return count(managed(1), PRM_EDRCNODEUP) && count(managed(2), PRM_EDRCNODEUP) && count(managed(3), PRM_EDRCNODEUP); };
  while (!allUp() && now() - t0 < 10) pump(0.1);
  CHECK(allUp());
  // Three messages to each.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      CHECK(PrmSendTo(managed(i + 1), text[i][k].data(), 2, 10 * (i + 1) + k, 0) == 0);
  t0 = now();
  while ((completions(managed(1)) < 3 || completions(managed(2)) < 3 || completions(managed(3)) < 3) && now() - t0 < 15)
    pump(0.1);
  CHECK(completions(managed(1)) == 3 && completions(managed(2)) == 3 && completions(managed(3)) == 3);
  // Node 1 loses its first address once the server has found it up; three more messages.
  in6_addr lost = v4("10.0.0.6");
  auto lostState = [&](PrmIPState_t st) {
    for (const PrmIPStatus_t& e : ipEvents)
      if (e.Node == managed(1) && e.State == st && memcmp(&e.Ip, &lost, 16) == 0) return true;
    return false;
  };
  // The address must be reported up first; otherwise its loss might not show as a change to down.
  for (t0 = now(); !lostState(PRM_IP_UP) && now() - t0 < 20;) pump(0.1);
  CHECK(lostState(PRM_IP_UP));
  CHECK(alias(nullptr, false));
  if (getenv("DRC_TRACE")) fprintf(stderr, "%.2f address lost\n", now() - startTime);
  // Sent straight after the loss, before the server pumps again and can learn of it, so delivery
  // has to get over the dead address.
  for (int k = 3; k < 6; ++k) CHECK(PrmSendTo(managed(1), text[0][k].data(), 2, 10 + k, 0) == 0);
  auto lostSeen = [&] { return lostState(PRM_IP_DN); };
  // Complete when node 1 has finished 3 + 3 sends, the lost address was reported down, and node 3
  // has gone down once and come up twice, at the start and after its silence.
  auto done = [&] {
    return completions(managed(1)) == 6 && lostSeen() && count(managed(3), PRM_EDRCNODEDOWN) >= 1 &&
           count(managed(3), PRM_EDRCNODEUP) >= 2 && !sh->m3Silent;
  };
  t0 = now();
  while (!done() && now() - t0 < 40) pump(0.1);
  fprintf(stderr, "server: c1=%d lost=%d down3=%d up3=%d\n", completions(managed(1)), lostSeen(),
          count(managed(3), PRM_EDRCNODEDOWN), count(managed(3), PRM_EDRCNODEUP));
  if (!done()) {
    for (const PrmIPStatus_t& e : ipEvents) fprintf(stderr, "ip %x %u %d\n", e.Node, e.Ip.s6_addr[15], e.State);
    PrmDRCNodeCB_t* n = PrmGetDRCNodeCB(managed(1));
    for (int k = 0; k < n->IPCount; ++k)
      fprintf(stderr, "addr %u st=%d xmit=%d ackd=%d fl=%d\n", n->IPTable[k].IPAddr.s6_addr[15], n->IPTable[k].State,
              n->IPTable[k].HbXmit, n->IPTable[k].HbAckd, n->IPTable[k].Flags);
    fprintf(stderr, "flags %x chk %d cur %d hbcur %d\n", n->Flags, n->IPCheckCount, n->IPCurrent, n->HbIPCurrent);
  }
  CHECK(done());
  // Runs on for a moment so that a late, unwanted down event can still arrive before the checks
  // below.
  pump(1.0);
  sh->stop = 1;
  // Keeps answering while the managed nodes notice the stop flag, which they test between pumps.
  pump(0.5);
  // Nodes 1 and 2 never went down; every data message completed.
  for (int i = 1; i <= 2; ++i) {
    CHECK(count(managed(i), PRM_EDRCNODEDOWN) == 0);
    CHECK(count(managed(i), PRM_EDRCDOWNONXMIT) == 0);
    CHECK(count(managed(i), PRM_EDRCTOOOFTEN) == 0);
  }
  for (const PrmResult_t& r : events) CHECK(r.RC == 0 || r.RC == -4);
  PrmDRCUserToken_t ct = 0;
  CHECK(PrmDRCGetRemoteToken(managed(2), &ct) == 0 && ct == 2);
  return 0;
}

int runManaged(int i, Shared* sh) {
  int s = socketOn(i == 1 ? "0.0.0.0" : ("127.0.0." + std::to_string(2 + i)).c_str());
  CHECK(s >= 0);
  CHECK(start(s, static_cast<PrmDRCNodeID_t>(i), 0));
  PrmDRCNodeID_t id = kServerId;
  in6_addr srv = v4("127.0.0.2");
  CHECK(PrmDRCAddNode(kServer, &id, &srv, 1, PRM_SECPOLICY_DISABLED, nullptr) == 0);
  // Counted only once the socket is bound and the server added, so the server's first packets find
  // a peer that knows it. The increment is atomic because three processes make it.
  __sync_fetch_and_add(&sh->ready, 1);
  const size_t want = i == 1 ? 6 : 3;
  bool wasSilent = false;
  double t0 = now();
  // The time limit ends the process even if the stop flag is never set.
  while (!sh->stop && now() - t0 < 80) {
    pump(0.1);
    if (i == 3 && !wasSilent && received.size() >= 3) {
      // Silent: nothing read, nothing answered.
      wasSilent = true;
      sh->m3Silent = 1;
      if (getenv("DRC_TRACE")) fprintf(stderr, "M3 silent\n");
      // Sleeping stops the whole process, so heartbeats go unanswered for 5 s and the server must
      // declare the node down.
      sleep(5);
      sh->m3Silent = 0;
    }
  }
  // The exact number also catches a message delivered twice, and the loop below checks the order
  // of arrival.
  CHECK(received.size() == want);
  for (size_t k = 0; k < want; ++k) {
    CHECK(received[k].first == kServer);
    CHECK(received[k].second == text[i - 1][k]);
  }
  CHECK(count(kServer, PRM_EDRCNODEUP) >= 1);
  return 0;
}

TEST(PrmDrcExchange, ServerAndThreeManagedNodes) {
  int code = prmtest::inOwnNetwork([] {
    if (!alias("10.0.0.6", true)) return 90;
    // Mapped shared and before the forks, since a private page would be copied and the flags would
    // not be seen across processes.
    auto* sh = static_cast<Shared*>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (sh == MAP_FAILED) return 91;
    sh->stop = 0;
    sh->m3Silent = 0;
    sh->ready = 0;
    std::vector<pid_t> kids;
    for (int i = 1; i <= 3; ++i) {
      pid_t p = fork();
      // _exit keeps the child from running the exit handlers and flushing the buffers it
      // inherited.
      if (p == 0) _exit(runManaged(i, sh));
      kids.push_back(p);
    }
    int rc = runServer(sh);
    // Set again because a failed check leaves runServer early; without it the children would run
    // on to their own limit.
    sh->stop = 1;
    for (pid_t p : kids) {
      int st = 0;
      // A failed child turns a result of 0 into 2, while a failure of the server keeps its own
      // code.
      if (waitpid(p, &st, 0) != p || !WIFEXITED(st) || WEXITSTATUS(st) != 0) rc = rc ? rc : 2;
    }
    return rc;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
