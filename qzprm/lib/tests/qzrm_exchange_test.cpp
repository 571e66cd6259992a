// Two processes, each one node on its own 127.0.0.N, exchange messages
// through the lossy send seam.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "os_netseam.h"
#include "prm_testnet.h"

namespace {

constexpr int kMessages = 10000;
constexpr uint16_t kPort = 7000;

// Lives in memory shared by both processes. The flags are indexed by node number, 1 and 2, hence
// three slots.
struct Shared {
  std::atomic<int> done[3];
};

int completed = 0;
bool completionFault = false;
// Handles are sent as 1, 2, 3 and so on, so the next completion must carry completed + 1. A
// mismatch is only recorded here, and runNode() turns it into an exit code.
void onResult(PrmResult_t r) {
  if (r.RC != 0 || r.ApplHandle != completed + 1 || r.UseCnt != 0) completionFault = true;
  ++completed;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// One node: sends kMessages to the other while taking in the other's.
int runNode(const std::string& dir, int self, int other, Shared* shared) {
  topsvcs::TopoDaemon d;
  if (!prmtest::startDaemon(d, dir + "/sock" + std::to_string(self), self, {other})) return 90;
  int rs = prmtest::boundSocket(self, kPort);
  if (rs < 0 || PrmInit("node=7000", onResult, &rs, nullptr) != 0) return 91;
  // The retry limit is set so high that lost packets do not make a message fail with a timeout
  // during the run.
  if (PrmSet(1, 1000000, 0, 1) != 0) return 92;
  os_seam_config_t cfg{20, 10, 10, static_cast<uint32_t>(self) * 7919u};
  os_seam_configure(&cfg);
  // Each message has its own slot for the whole run, so its data stays unchanged however long it
  // waits.
  static uint32_t payload[kMessages];
  for (int i = 0; i < kMessages; ++i) {
    payload[i] = static_cast<uint32_t>(i);
    if (PrmSendTo(other, &payload[i], sizeof payload[i], i + 1, 0) != 0) return 93;
  }
  int received = 0;
  const double deadline = now() + 240;
  bool announced = false;
  double quietUntil = 0;
  while (now() < deadline) {
    struct pollfd f{rs, POLLIN, 0};
    if (poll(&f, 1, 1) > 0) {
      // len names only the four data bytes, while the buffer also has room for the largest
      // trailer.
      uint32_t buf[4 + PRM_MAX_TRAILER_SIZE / 4];
      int node = -1, len = sizeof(uint32_t);
      unsigned long flags = 0;
      int rc = PrmRecvFrom(&node, buf, &len, &flags);
      if (rc == 0) {
        // The payload is the message's index, so this one comparison catches loss, duplicates and
        // wrong order.
        if (node != other || len != 4 || buf[0] != static_cast<uint32_t>(received)) {
          fprintf(stderr, "node %d: got %u, want %d\n", self, buf[0], received);
          return 2;
        }
        ++received;
      } else if (rc != -2) {
        fprintf(stderr, "node %d: receive rc %d errno %d\n", self, rc, PrmErrno);
        return 3;
      }
    } else {
      // Nothing came for 1 ms. Flushing the seam and moving on to the next retry keeps lost
      // packets from costing real waiting time.
      os_seam_flush();
      if (PrmWorkQ.head != nullptr && prmtest::fastForward() != 0) return 4;
    }
    if (completionFault) return 5;
    if (!announced && completed == kMessages && received == kMessages) {
      shared->done[self].store(1);
      announced = true;
    }
    // A finished node keeps serving until the other is done too, because the other may still need
    // an acknowledgement sent again.
    if (announced && shared->done[other].load() == 1) {
      // Serve late retransmissions for a moment, then stop.
      if (quietUntil == 0) quietUntil = now() + 0.2;
      if (now() > quietUntil) break;
    }
  }
  if (!announced) {
    fprintf(stderr, "node %d: completed %d received %d\n", self, completed, received);
    return 6;
  }
  if (completed != kMessages || PrmWaiting() != 0 || PrmMessages() != 0) return 7;
  os_seam_stats_t st{};
  os_seam_get_stats(&st);
  // Without a drop, a duplicate and a reordering the run would not have tested recovery, so that
  // counts as a failure.
  if (st.dropped == 0 || st.duplicated == 0 || st.reordered == 0) return 8;
  d.stop();
  return 0;
}

TEST(PrmExchange, TenThousandInOrderThroughLossySeam) {
  char tmpl[] = "/tmp/prmxchgXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // Mapped before the fork, so that both processes see the same flags.
  void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* shared = new (mem) Shared{};
  int code = prmtest::inOwnNetwork([&] {
    pid_t a = fork();
    // _exit keeps the child from returning into the test framework.
    if (a == 0) _exit(runNode(dir, 1, 2, shared));
    int rcB = runNode(dir, 2, 1, shared);
    int status = 0;
    if (waitpid(a, &status, 0) != a || !WIFEXITED(status)) return 60;
    int rcA = WEXITSTATUS(status);
    // Node 1's failures appear as 10 plus its code, so 16 means node 1 did not finish, while 6
    // means node 2 did not. If both fail, node 1's is shown.
    return rcA != 0 ? 10 + rcA : rcB;
  });
  EXPECT_EQ(code, 0);
  munmap(mem, sizeof(Shared));
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
