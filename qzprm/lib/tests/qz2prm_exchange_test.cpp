// Two processes, each one node of the fragmenting layer on its own
// 127.0.0.N, exchange messages of many frames through the lossy send seam
// (drops, duplicates, reordering): reliably every message arrives whole; with
// the frames before the last sent out of band, lost fragments leave a
// message undelivered, never delivered wrong.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "os_netseam.h"
#include "prm_testnet.h"
#include "qz2prm.h"

namespace {

constexpr int kMessages = 150;
constexpr uint16_t kPort = 7000;

struct Shared {
  std::atomic<int> done[3];
};

int completed = 0;
bool completionFault = false;
std::vector<bool> seenHandle;
void onResult(PrmResult_t r) {
  if (r.RC != 0 || r.ApplHandle < 1 || r.ApplHandle > kMessages || seenHandle[r.ApplHandle]) completionFault = true;
  if (r.ApplHandle >= 1 && r.ApplHandle <= kMessages) seenHandle[r.ApplHandle] = true;
  ++completed;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Message i: its number, then bytes that depend on it; 1 to 8 frames.
std::string messageFor(int i) {
  size_t n = 4 + static_cast<size_t>((i * 977) % 7700);
  std::string s(n, '\0');
  memcpy(&s[0], &i, 4);
  for (size_t k = 4; k < n; ++k) s[k] = static_cast<char>((k * 31 + static_cast<size_t>(i)) & 0xff);
  return s;
}

int runNode(const std::string& dir, int self, int other, bool fast, Shared* shared) {
  topsvcs::TopoDaemon d;
  if (!prmtest::startDaemon(d, dir + "/sock" + std::to_string(self), self, {other})) return 90;
  int rs = prmtest::boundSocket(self, kPort);
  int icmp = -1;
  if (rs < 0 || qz2PrmInit("node=7000", onResult, &rs, &icmp, 0) != 0) return 91;
  if (qz2PrmSet(1, 1000000, 0, 1) != 0) return 92;
  seenHandle.assign(kMessages + 1, false);
  QZ2PRM_fastTransmit = fast;
  os_seam_config_t cfg{20, 10, 10, static_cast<uint32_t>(self) * 7919u + (fast ? 1u : 0u)};
  os_seam_configure(&cfg);
  for (int i = 1; i <= kMessages; ++i) {
    const std::string m = messageFor(i);
    if (qz2PrmSendTo(other, m.data(), static_cast<int>(m.size()), static_cast<ApplicationHandle_t>(i), 0) != 0)
      return 93;
  }
  std::vector<bool> got(kMessages + 1, false);
  int received = 0;
  const double deadline = now() + 120;
  bool announced = false;
  double quietUntil = 0;
  while (now() < deadline) {
    struct pollfd f{rs, POLLIN, 0};
    if (poll(&f, 1, 1) > 0) {
      struct iovec v{nullptr, 0};
      int node = -1, len = 0;
      unsigned long flags = 0;
      int rc = qz2PrmRecvMsg(&node, &v, 1, &len, &flags);
      if (rc == 0) {
        int i = 0;
        if (len >= 4) memcpy(&i, v.iov_base, 4);
        bool ok = node == other && i >= 1 && i <= kMessages && !got[i] &&
                  std::string(static_cast<char*>(v.iov_base), static_cast<size_t>(len)) == messageFor(i);
        qz2PrmMsgFree(v.iov_base);
        if (!ok) {
          fprintf(stderr, "node %d: wrong message %d of %d bytes\n", self, i, len);
          return 2;
        }
        got[i] = true;
        ++received;
      } else if (rc != -2) {
        fprintf(stderr, "node %d: receive rc %d errno %d\n", self, rc, PrmErrno);
        return 3;
      }
    } else {
      os_seam_flush();
      if (PrmWorkQ.head != nullptr) {
        for (PrmNodeCB_t* cb = PrmWorkQ.head; cb != nullptr; cb = cb->next) cb->PrmSendWindow.NextTime = timeval{0, 1};
        if (qz2PrmRetry() != 0) return 4;
      }
    }
    if (completionFault) return 5;
    // Out of band, a message whose earlier frames were lost never arrives:
    // done once everything is acknowledged and the line is quiet.
    const bool allIn = fast ? (completed == kMessages && PrmWorkQ.head == nullptr) : received == kMessages;
    if (!announced && completed == kMessages && allIn) {
      shared->done[self].store(1);
      announced = true;
    }
    if (announced && shared->done[other].load() == 1) {
      if (quietUntil == 0) quietUntil = now() + 0.3;
      if (now() > quietUntil) break;
    }
  }
  if (!announced) {
    fprintf(stderr, "node %d: completed %d received %d\n", self, completed, received);
    return 6;
  }
  if (completed != kMessages || qz2PrmWaiting() != 0 || PrmMessages() != 0) return 7;
  // Reliable: all in. Fast: the single-frame ones at least, and some lost.
  if (!fast && received != kMessages) return 8;
  if (fast && (received == kMessages || received == 0)) {
    fprintf(stderr, "node %d: fast transmit received %d\n", self, received);
    return 9;
  }
  d.stop();
  return 0;
}

void exchange(bool fast) {
  char tmpl[] = "/tmp/qz2xchgXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* shared = new (mem) Shared{};
  int code = prmtest::inOwnNetwork([&] {
    pid_t a = fork();
    if (a == 0) _exit(runNode(dir, 1, 2, fast, shared));
    int rcB = runNode(dir, 2, 1, fast, shared);
    int status = 0;
    if (waitpid(a, &status, 0) != a || !WIFEXITED(status)) return 60;
    int rcA = WEXITSTATUS(status);
    return rcA != 0 ? 10 + rcA : rcB;
  });
  EXPECT_EQ(code, 0);
  munmap(mem, sizeof(Shared));
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

TEST(Qz2PrmExchange, ReliableThroughLossySeam) { exchange(false); }

TEST(Qz2PrmExchange, OutOfBandFramesLostOrReorderedFailCleanly) { exchange(true); }

}  // namespace
