// Floods of fragments against node 1 of the fragmenting layer, each node in
// a process of its own on its own 127.0.0.N:
// - node 2 floods through its own core with fragments of messages it never
//   finishes, between whole messages; node 1 holds no more than a sender's
//   bounds and every whole message arrives;
// - a plain socket floods under many node numbers, or under node 2's own,
//   with first fragments, fragments up to the bytes in all, or whole small
//   messages, while node 2 sends real messages of 1 KB to 1 MB through the
//   layer; and node 2 sends messages at and around the largest it takes.
//   Every real message node 2 was told was sent arrives once, node 1 holds
//   no more than its bounds, and its memory follows what it holds.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "prm_testnet.h"
#include "qz2prm.h"
#include "qz2prm_int.h"

namespace {

constexpr uint16_t kPort = 7000;
constexpr int kWholeMessages = 8;
constexpr size_t kWholeLength = 65536;
constexpr size_t kJunkData = 30000;
constexpr uint32_t kJunkTotal = QZ2PRM_MAX_FRAGMENTS;
constexpr int kFirstFragmentsPerRound = 100;
constexpr int kFramesOfTheLargeMessage = 400;  // 12 MB, past a sender's bound

struct Shared {
  std::atomic<int> stop;
  std::atomic<int> sent;  // whole messages sent
};

struct Figures {
  size_t peakHeldBytes = 0, peakAssemblies = 0, peakAllocated = 0;
  uint32_t evicted = 0;
};

void ignore(PrmResult_t) {}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

size_t allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

std::string wholeMessage(int i) {
  std::string s(kWholeLength, '\0');
  for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>((k * 13 + static_cast<size_t>(i) * 7) & 0xff);
  return s;
}

bool startNode(topsvcs::TopoDaemon& d, const std::string& dir, int self, int other, int* rs) {
  if (!prmtest::startDaemon(d, dir + "/sock" + std::to_string(self), self, {other})) return false;
  *rs = prmtest::boundSocket(self, kPort);
  int icmp = -1;
  return *rs >= 0 && qz2PrmInit("node=7000", ignore, rs, &icmp, 0) == 0 && qz2PrmSet(1, 1000000, 0, 1) == 0;
}

// Handles what came in and the due retries for a millisecond.
int pump(int rs) {
  struct pollfd f{rs, POLLIN, 0};
  if (poll(&f, 1, 1) > 0) {
    struct iovec v{nullptr, 0};
    int node = -1, len = 0;
    unsigned long flags = 0;
    int rc = qz2PrmRecvMsg(&node, &v, 1, &len, &flags);
    if (v.iov_base != nullptr) qz2PrmMsgFree(v.iov_base);
    if (rc != 0 && rc != -2) return 3;
  } else if (PrmWorkQ.head != nullptr) {
    for (PrmNodeCB_t* cb = PrmWorkQ.head; cb != nullptr; cb = cb->next) cb->PrmSendWindow.NextTime = timeval{0, 1};
    if (qz2PrmRetry() != 0) return 4;
  }
  return 0;
}

// A frame of a message the flood never finishes, straight to the core with
// the layer's trailers. The core sends from the caller's memory until the
// frame completes: the trailers come from a ring far longer than what waits.
int sendJunk(int to, uint32_t id, uint32_t fragment) {
  static const std::string data(kJunkData, 'j');
  static std::vector<std::array<uint32_t, 7>> ring(1024);
  static size_t next = 0;
  uint32_t* trailer = ring[next++ % ring.size()].data();
  const uint32_t words[7] = {0, 8, 1, id, fragment, kJunkTotal, 20};
  for (int i = 0; i < 7; ++i) trailer[i] = htonl(words[i]);
  struct iovec v[3] = {{const_cast<char*>(data.data()), data.size()}, {trailer, 8}, {trailer + 2, 20}};
  // The completions name no message of the layer's.
  return PrmSendMsg(to, v, 3, 0x70000000u + id + fragment, PRM_FRAGMENTED);
}

int flood(const std::string& dir, Shared* shared) {
  // The layer reports each junk completion as a frame it has no record of.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 89;
  topsvcs::TopoDaemon d;
  int rs = -1;
  if (!startNode(d, dir, 2, 1, &rs)) return 90;
  uint32_t id = 1;
  const double deadline = now() + 120;
  for (int round = 1; shared->stop.load() == 0 && now() < deadline; ++round) {
    // One item at a time once little waits.
    auto paced = [&](auto send) {
      while (qz2PrmWaiting() >= 4 && shared->stop.load() == 0 && now() < deadline)
        if (pump(rs) != 0) return false;
      return send() == 0;
    };
    for (int k = 0; k < kFirstFragmentsPerRound; ++k, id += 2)
      if (!paced([&] { return sendJunk(1, id, 1); })) return 91;
    const uint32_t large = id;
    id += 2;
    for (uint32_t k = 1; k <= kFramesOfTheLargeMessage; ++k)
      if (!paced([&] { return sendJunk(1, large, k); })) return 92;
    const std::string m = wholeMessage(round);
    if (!paced([&] {
          return qz2PrmSendTo(1, m.data(), static_cast<int>(m.size()), static_cast<ApplicationHandle_t>(round), 0);
        }))
      return 93;
    shared->sent.store(round);
  }
  while (shared->stop.load() == 0 && now() < deadline)
    if (pump(rs) != 0) return 94;
  d.stop();
  return 0;
}

int receive(const std::string& dir, Shared* shared, Figures* fig) {
  topsvcs::TopoDaemon d;
  int rs = -1;
  if (!startNode(d, dir, 1, 2, &rs)) return 80;
  const size_t base = allocatedBytes();
  int received = 0;
  const double deadline = now() + 120;
  while (received < kWholeMessages && now() < deadline) {
    struct pollfd f{rs, POLLIN, 0};
    if (poll(&f, 1, 1) > 0) {
      struct iovec v{nullptr, 0};
      int node = -1, len = 0;
      unsigned long flags = 0;
      int rc = qz2PrmRecvMsg(&node, &v, 1, &len, &flags);
      if (rc == 0) {
        ++received;
        const bool whole = node == 2 && static_cast<size_t>(len) == kWholeLength &&
                           std::string(static_cast<char*>(v.iov_base), kWholeLength) == wholeMessage(received);
        if (!whole) {
          fprintf(stderr, "message %d: %d bytes from node %d, not the one sent\n", received, len, node);
          return 81;
        }
      } else if (rc != -2) {
        fprintf(stderr, "receive rc %d errno %d\n", rc, PrmErrno);
        return 82;
      }
      if (v.iov_base != nullptr) qz2PrmMsgFree(v.iov_base);
    } else if (PrmWorkQ.head != nullptr) {
      for (PrmNodeCB_t* cb = PrmWorkQ.head; cb != nullptr; cb = cb->next) cb->PrmSendWindow.NextTime = timeval{0, 1};
      if (qz2PrmRetry() != 0) return 83;
    }
    const qz2prm::AssemblyHold h = qz2prm::assemblyHold();
    fig->peakHeldBytes = std::max(fig->peakHeldBytes, h.bytes);
    fig->peakAssemblies = std::max(fig->peakAssemblies, h.assemblies);
    fig->evicted = h.evicted;
    const size_t a = allocatedBytes();
    fig->peakAllocated = std::max(fig->peakAllocated, a > base ? a - base : 0);
  }
  shared->stop.store(1);
  if (received < kWholeMessages) {
    fprintf(stderr, "%d whole messages of %d sent arrived\n", received, shared->sent.load());
    return 84;
  }
  d.stop();
  return 0;
}

TEST(Qz2PrmFlood, UnfinishedMessagesHeldWithinTheBoundsWholeOnesArrive) {
  char tmpl[] = "/tmp/qz2floodXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  void* mem = mmap(nullptr, sizeof(Shared) + sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                   -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* shared = new (mem) Shared{};
  auto* fig = new (static_cast<char*>(mem) + sizeof(Shared)) Figures{};
  int code = prmtest::inOwnNetwork([&] {
    pid_t a = fork();
    if (a == 0) _exit(flood(dir, shared));
    int rcReceiver = receive(dir, shared, fig);
    shared->stop.store(1);
    int status = 0;
    if (waitpid(a, &status, 0) != a || !WIFEXITED(status)) return 60;
    return rcReceiver != 0 ? rcReceiver : WEXITSTATUS(status);
  });
  EXPECT_EQ(code, 0);
  fprintf(stderr, "held under the flood: peak %zu bytes in %zu assemblies, %u evicted; allocated peak %zu bytes\n",
          fig->peakHeldBytes, fig->peakAssemblies, fig->evicted, fig->peakAllocated);
  EXPECT_LE(fig->peakHeldBytes, qz2prm::kDefaultAssemblyBytesPerSender);
  EXPECT_LE(fig->peakAssemblies, qz2prm::kDefaultAssembliesPerSender + qz2prm::kDeliveredPerSender);
  EXPECT_GT(fig->evicted, 0u);
  // What the process allocated besides: the bound and the receive buffers.
  EXPECT_LT(fig->peakAllocated, qz2prm::kDefaultAssemblyBytesPerSender + (size_t(2) << 20));
  munmap(mem, sizeof(Shared) + sizeof(Figures));
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// ---- a real sender beside a flood from a plain socket ----

constexpr int kMaxReal = 64;
constexpr uint32_t kRealMagic = 0x7265616c;
constexpr uint32_t kJunkTotal65536 = QZ2PRM_MAX_FRAGMENTS;

// Real message i: a magic word, its number and length, then bytes of i.
std::string realMessage(uint32_t i, size_t n) {
  std::string s(n, '\0');
  for (size_t k = 12; k < n; ++k) s[k] = static_cast<char>((k * 131 + i * 17 + k / 977) & 0xff);
  const uint32_t head[3] = {kRealMagic, i, static_cast<uint32_t>(n)};
  memcpy(&s[0], head, 12);
  return s;
}

// The number of a real message, -1 for anything else, -2 for a real one
// whose bytes are wrong.
int realNumber(const void* p, size_t n) {
  uint32_t head[3];
  if (n < 12) return -1;
  memcpy(head, p, 12);
  if (head[0] != kRealMagic) return -1;
  if (head[1] >= kMaxReal || head[2] != n || realMessage(head[1], n) != std::string(static_cast<const char*>(p), n))
    return -2;
  return static_cast<int>(head[1]);
}

struct Scenario {
  const char* name;
  std::vector<int> identities;  // node numbers of the flood; none: no flood
  size_t junkData;              // bytes of each fragment of the flood
  uint32_t junkFragments;       // sent of each message of the flood
  bool junkWhole;               // the flood's messages are complete
  int packetsPerMs;             // the flood's pace
  std::vector<size_t> sizes;    // of the real messages
};

void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.name; }

struct FloodRun {
  std::atomic<int> stop, receiverReady, senderDone;
  std::atomic<uint64_t> floodPackets;
  std::atomic<int> sent[kMaxReal], refused[kMaxReal], ok[kMaxReal], delivered[kMaxReal];
  std::atomic<int> corrupt, junkDelivered;
  // Node 1's figures: what the layer held, at its peak, and the memory the
  // process allocated and kept resident beyond what it had before.
  size_t peakHeld, peakAssemblies, peakSenderBytes, peakSenderAssemblies, peakAllocated, peakResident;
  size_t peakUnheld;  // allocated beyond what the layer held at the time
  uint32_t evicted, deliveredDropped;
  double seconds;
};

size_t residentBytes() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Frames of unfinished (or whole) messages under any node number, out of
// band, as a peer's socket can send them with security off.
int flood(const Scenario& sc, FloodRun* run) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F0000C8u);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return 70;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(prmtest::nodeAddr(1));
  const std::string junk(sc.junkData, 'j');
  // Ids apart from the real sender's: with packets not signed, a flood that
  // takes a sender's next ids spoils those messages whatever is held.
  std::vector<uint32_t> nextId(sc.identities.size(), 0x80000000u);
  const double start = now();
  uint64_t sentPackets = 0;
  for (size_t round = 0; run->stop.load() == 0 && now() < start + 120; ++round) {
    const size_t who = round % sc.identities.size();
    const uint32_t id = nextId[who];
    nextId[who] += sc.junkFragments + 1;
    for (uint32_t k = 1; k <= sc.junkFragments; ++k) {
      while (static_cast<double>(sentPackets) > (now() - start) * 1000 * sc.packetsPerMs) usleep(50);
      PrmHdr_t h{};
      h.MsgType = SET_ENDIAN_TO_MSGTYPE(PRM_DATA | PRM_OOB_MSG | PRM_FRAGMENTED_MSG, PRM_ENDIAN_LITTLE);
      h.Length = static_cast<int16_t>(16 + junk.size() + 28);
      h.SrcNode = static_cast<int16_t>(sc.identities[who]);
      h.DestNode = 1;
      const uint32_t words[7] = {0, 8, 1, id, k, sc.junkWhole ? sc.junkFragments : kJunkTotal65536, 20};
      uint32_t trailer[7];
      for (int i = 0; i < 7; ++i) trailer[i] = htonl(words[i]);
      struct iovec v[3] = {{&h, 16}, {const_cast<char*>(junk.data()), junk.size()}, {trailer, 28}};
      struct msghdr mh{};
      mh.msg_iov = v;
      mh.msg_iovlen = 3;
      EncodeEndianToMsgTransfer(&mh);
      mh.msg_name = &to;
      mh.msg_namelen = sizeof to;
      if (sendmsg(s, &mh, 0) < 0 && errno != ENOBUFS && errno != EAGAIN) return 71;
      run->floodPackets.store(++sentPackets);
    }
  }
  close(s);
  return 0;
}

FloodRun* runOfSender = nullptr;
void countCompletion(PrmResult_t r) {
  if (r.ApplHandle >= 1 && r.ApplHandle <= kMaxReal && r.RC == 0) runOfSender->ok[r.ApplHandle - 1]++;
}

int realSender(const std::string& dir, const Scenario& sc, FloodRun* run) {
  if (freopen("/dev/null", "w", stdout) == nullptr) return 59;
  runOfSender = run;
  topsvcs::TopoDaemon d;
  if (!prmtest::startDaemon(d, dir + "/sock2", 2, {1})) return 60;
  int rs = prmtest::boundSocket(2, kPort);
  int icmp = -1;
  if (rs < 0 || qz2PrmInit("node=7000", countCompletion, &rs, &icmp, 0) != 0 || qz2PrmSet(1, 1000000, 0, 1) != 0)
    return 61;
  const double deadline = now() + 150;
  // Into the thick of the flood first.
  while (!sc.identities.empty() && run->floodPackets.load() < 2000 && now() < deadline) usleep(1000);
  for (size_t i = 0; i < sc.sizes.size(); ++i) {
    while (qz2PrmWaiting() >= 2 && now() < deadline)
      if (pump(rs) != 0) return 62;
    const std::string m = realMessage(static_cast<uint32_t>(i), sc.sizes[i]);
    const int rc = qz2PrmSendTo(1, m.data(), static_cast<int>(m.size()), static_cast<ApplicationHandle_t>(i + 1), 0);
    if (rc == -1 && PrmErrno == EMSGSIZE)
      run->refused[i] = 1;
    else if (rc != 0)
      return 63;
    else
      run->sent[i] = 1;
  }
  while (qz2PrmWaiting() > 0 && now() < deadline)
    if (pump(rs) != 0) return 64;
  run->senderDone = 1;
  while (run->stop.load() == 0 && now() < deadline)
    if (pump(rs) != 0) return 65;
  d.stop();
  return 0;
}

int realReceiver(const std::string& dir, const Scenario& sc, FloodRun* run) {
  topsvcs::TopoDaemon d;
  if (!prmtest::startDaemon(d, dir + "/sock1", 1, {2})) return 50;
  int rs = prmtest::boundSocket(1, kPort);
  int icmp = -1;
  if (rs < 0 || qz2PrmInit("node=7000", ignore, &rs, &icmp, 0) != 0) return 51;
  const size_t base = allocatedBytes(), baseResident = residentBytes();
  run->receiverReady = 1;
  const double start = now(), deadline = start + 150;
  double doneAt = 0;
  unsigned long passes = 0;
  auto allArrived = [&] {
    for (size_t i = 0; i < sc.sizes.size(); ++i)
      if (run->ok[i].load() != 0 && run->delivered[i].load() == 0) return false;
    return true;
  };
  while (now() < deadline) {
    if (run->senderDone.load() != 0) {
      if (doneAt == 0) doneAt = now();
      if (allArrived() || now() > doneAt + 3) break;
    }
    struct pollfd f{rs, POLLIN, 0};
    if (poll(&f, 1, 1) <= 0) continue;
    struct iovec v{nullptr, 0};
    int node = -1, len = 0;
    unsigned long flags = 0;
    const int rc = qz2PrmRecvMsg(&node, &v, 1, &len, &flags);
    if (rc == 0) {
      const int n = node == 2 ? realNumber(v.iov_base, static_cast<size_t>(len)) : -1;
      if (n >= 0)
        run->delivered[n]++;
      else if (n == -2)
        run->corrupt++;
      else
        run->junkDelivered++;
    } else if (rc != -2) {
      fprintf(stderr, "receive rc %d errno %d\n", rc, PrmErrno);
      return 52;
    }
    if (v.iov_base != nullptr) qz2PrmMsgFree(v.iov_base);
    if ((++passes & 31) == 0 || rc == 0) {
      const qz2prm::AssemblyHold h = qz2prm::assemblyHold();
      run->peakHeld = std::max(run->peakHeld, h.bytes);
      run->peakAssemblies = std::max(run->peakAssemblies, h.assemblies);
      run->peakSenderBytes = std::max(run->peakSenderBytes, h.largestSenderBytes);
      run->peakSenderAssemblies = std::max(run->peakSenderAssemblies, h.largestSenderAssemblies);
      run->evicted = h.evicted;
      run->deliveredDropped = h.deliveredDropped;
      const size_t a = allocatedBytes(), r = residentBytes();
      run->peakAllocated = std::max(run->peakAllocated, a > base ? a - base : 0);
      run->peakUnheld = std::max(run->peakUnheld, a > base + h.bytes ? a - base - h.bytes : 0);
      run->peakResident = std::max(run->peakResident, r > baseResident ? r - baseResident : 0);
    }
  }
  run->seconds = now() - start;
  run->stop = 1;
  d.stop();
  return 0;
}

class Qz2PrmFloodBeside : public ::testing::TestWithParam<Scenario> {};

TEST_P(Qz2PrmFloodBeside, EveryRealMessageArrivesOnceWithinTheBounds) {
  const Scenario& sc = GetParam();
  ASSERT_LE(sc.sizes.size(), static_cast<size_t>(kMaxReal));
  char tmpl[] = "/tmp/qz2floodXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  void* mem = mmap(nullptr, sizeof(FloodRun), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  FloodRun* run = new (mem) FloodRun{};
  const int code = prmtest::inOwnNetwork([&] {
    pid_t receiver = fork();
    if (receiver == 0) _exit(realReceiver(dir, sc, run));
    while (run->receiverReady.load() == 0 && waitpid(receiver, nullptr, WNOHANG) == 0) usleep(1000);
    pid_t flooder = -1;
    if (!sc.identities.empty()) {
      flooder = fork();
      if (flooder == 0) _exit(flood(sc, run));
    }
    const int rcSender = realSender(dir, sc, run);
    run->stop = 1;
    int status = 0, rc = rcSender;
    for (pid_t p : {receiver, flooder}) {
      if (p < 0) continue;
      if (waitpid(p, &status, 0) != p || !WIFEXITED(status)) return 40;
      if (rc == 0) rc = WEXITSTATUS(status);
    }
    return rc;
  });
  EXPECT_EQ(code, 0);
  int sent = 0, refused = 0, ok = 0, lost = 0, twice = 0;
  for (size_t i = 0; i < sc.sizes.size(); ++i) {
    sent += run->sent[i];
    refused += run->refused[i];
    ok += run->ok[i] != 0;
    lost += run->ok[i] != 0 && run->delivered[i] == 0;
    twice += run->delivered[i] > 1;
  }
  fprintf(stderr,
          "%s: %d sent (%d refused), %d completed OK, %d lost, %d delivered twice, %d corrupt, %d of the flood's "
          "delivered; %llu flood packets in %.1f s; held at most %zu bytes, %zu assemblies (of a sender %zu bytes, %zu); "
          "%u evicted, %u delivered dropped; allocated at most %zu (%zu beyond what was held), resident at most %zu bytes "
          "more\n",
          sc.name, sent, refused, ok, lost, twice, run->corrupt.load(), run->junkDelivered.load(),
          static_cast<unsigned long long>(run->floodPackets.load()), run->seconds, run->peakHeld, run->peakAssemblies,
          run->peakSenderBytes, run->peakSenderAssemblies, run->evicted, run->deliveredDropped, run->peakAllocated,
          run->peakUnheld, run->peakResident);
  EXPECT_EQ(ok, sent);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(run->corrupt.load(), 0);
  for (size_t i = 0; i < sc.sizes.size(); ++i)
    EXPECT_EQ(run->refused[i] != 0, qz2prm::assemblyCharge(sc.sizes[i], 0) > qz2prm::assemblyBytesLimit())
        << sc.sizes[i] << " bytes";
  EXPECT_LE(run->peakHeld, qz2prm::kDefaultAssemblyBytesInAll);
  EXPECT_LE(run->peakAssemblies, qz2prm::kDefaultAssembliesInAll);
  EXPECT_LE(run->peakSenderBytes, qz2prm::kDefaultAssemblyBytesPerSender);
  EXPECT_LE(run->peakSenderAssemblies, qz2prm::kDefaultAssembliesPerSender);
  // Between messages, besides what the layer holds, only receive buffers; at
  // most, besides, the largest message handed over.
  EXPECT_LE(run->peakUnheld, size_t(1) << 20);
  const size_t largest = *std::max_element(sc.sizes.begin(), sc.sizes.end());
  EXPECT_LE(run->peakAllocated, run->peakHeld + 2 * largest + (size_t(2) << 20));
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed memory aside; the allocator alone returns it.
  EXPECT_LE(run->peakResident, run->peakHeld + 2 * largest + (size_t(8) << 20));
#endif
  munmap(mem, sizeof(FloodRun));
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// 1 KB to 1 MB, four times over.
std::vector<size_t> kilobyteToMegabyte() {
  std::vector<size_t> v;
  for (int round = 0; round < 4; ++round)
    for (int k = 0; k <= 10; ++k) v.push_back((size_t(1024) << k) - static_cast<size_t>(round * 7));
  return v;
}

std::vector<int> nodes(int from, int to) {
  std::vector<int> v;
  for (int n = from; n <= to; ++n) v.push_back(n);
  return v;
}

// The largest message node 2 takes at the default MTU and bounds, 8 MiB,
// and the sizes next to the largest.
std::vector<size_t> aroundTheLargest() {
  size_t largest = 8 << 20;
  while (qz2prm::assemblyCharge(largest + 1, 0) <= qz2prm::kDefaultAssemblyBytesPerSender) ++largest;
  return {size_t(8) << 20, largest - 1, largest, largest + 1, largest + 968};
}

INSTANTIATE_TEST_SUITE_P(
    Floods, Qz2PrmFloodBeside,
    ::testing::Values(
        Scenario{"first fragments under 126 numbers", nodes(3, 128), 1, 1, false, 40, kilobyteToMegabyte()},
        Scenario{"fragments under 20 numbers up to the bytes in all", nodes(3, 22), 30000, 4, false, 6,
                 kilobyteToMegabyte()},
        Scenario{"first fragments under node 2's own number", {2}, 1, 1, false, 40, kilobyteToMegabyte()},
        Scenario{"whole messages under 38 numbers", nodes(3, 40), 1, 2, true, 25, kilobyteToMegabyte()},
        Scenario{"no flood, the largest messages", {}, 0, 0, false, 0, aroundTheLargest()}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      std::string n;
      for (const char* c = info.param.name; *c != '\0'; ++c) n += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return n;
    });

}  // namespace
