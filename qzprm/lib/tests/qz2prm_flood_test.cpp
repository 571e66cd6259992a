// Two processes, each one node of the fragmenting layer on its own
// 127.0.0.N: node 2 floods node 1 with fragments of messages it never
// finishes (first fragments of ever new messages, and most of the frames of
// one message far larger than a sender may hold), between whole messages.
// Node 1 holds no more than its bounds the whole time, and every whole
// message arrives.
#include <arpa/inet.h>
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
  return mallinfo2().uordblks;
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
  EXPECT_LE(fig->peakAssemblies, qz2prm::kDefaultAssembliesPerSender);
  EXPECT_GT(fig->evicted, 0u);
  // What the process allocated besides: the bound and the receive buffers.
  EXPECT_LT(fig->peakAllocated, qz2prm::kDefaultAssemblyBytesPerSender + (size_t(2) << 20));
  munmap(mem, sizeof(Shared) + sizeof(Figures));
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
