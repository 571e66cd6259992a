// The packet-reading thread: node 1 with the thread, a peer socket for
// node 2; the pipe holds one byte per waiting message or completion.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/ioctl.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "prm_testnet.h"
#include "qz2prm.h"

#define CHECK(c)                                              \
  do {                                                        \
    if (!(c)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c); \
      return 1;                                               \
    }                                                         \
  } while (0)

namespace {

using prmtest::Packet;
using prmtest::Peer;

// Callbacks run in the test's own thread.
std::vector<PrmResult_t> results;
void onResult(PrmResult_t r) { results.push_back(r); }

class Qz2PrmThread : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qz2thrXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  // The body gets the UDP socket, the descriptor to wait on and what went
  // to standard error during the start.
  void run(const char* disable, const std::function<int(Peer&, int, int, const std::string&)>& body) {
    int code = prmtest::inOwnNetwork([&] {
      if (disable != nullptr) setenv("PRM_DISABLE_MULTITHREAD", disable, 1);
      topsvcs::TopoDaemon d;
      if (!prmtest::startDaemon(d, dir_ + "/sock", 1, {2})) return 90;
      const int udp = prmtest::boundSocket(1, 7000);
      int rs = udp, icmp = -1;
      const std::string err = dir_ + "/err";
      int saved = dup(2);
      int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      int rc = qz2PrmInitRT("node=7000", onResult, &rs, &icmp, 0);
      dup2(saved, 2);
      close(fd);
      close(saved);
      if (rc != 0 || qz2PrmSet(1, 5, 0, 1) != 0) return 91;
      std::ifstream in(err);
      std::stringstream text;
      text << in.rdbuf();
      Peer peer(2, 7000);
      if (!peer.ok()) return 92;
      int r = body(peer, udp, rs, text.str());
      d.stop();
      return r;
    });
    EXPECT_EQ(code, 0);
  }
  std::string dir_;
};

int pipeBytes(int fd) {
  int n = -1;
  ioctl(fd, FIONREAD, &n);
  return n;
}

// Waits until the pipe holds n bytes, then a moment more for strays.
bool waitBytes(int fd, int n) {
  for (int i = 0; i < 200 && pipeBytes(fd) < n; ++i) usleep(5000);
  usleep(30000);
  return pipeBytes(fd) == n;
}

void sendFragment(Peer& peer, const std::string& data, uint32_t id, uint32_t k, uint32_t total) {
  std::string payload = data;
  for (uint32_t w : {0u, 8u, 1u, id, k, total, 20u}) {
    uint32_t be = htonl(w);
    payload.append(reinterpret_cast<const char*>(&be), 4);
  }
  peer.send(PRM_DATA | PRM_OOB_MSG | PRM_FRAGMENTED_MSG, 1, 0, 0, payload);
}

// Sends a message from node 1 and lets the peer answer it; the reader
// thread takes the answers.
bool sendAcked(Peer& peer, ApplicationHandle_t h, bool first) {
  if (qz2PrmSendTo(2, "m", 1, h, 0) != 0) return false;
  Packet p;
  if (first) {
    if (!peer.recv(&p, 500) || (p.hdr.MsgType & PRM_TYPE_MASK) != PRM_SYN) return false;
    peer.send(PRM_SYNACK, 1, 500, 7);
  }
  if (!peer.recv(&p, 500) || (p.hdr.MsgType & PRM_TYPE_MASK) != PRM_DATA) return false;
  peer.send(PRM_DATAACK, 1, 0, static_cast<uint16_t>(p.hdr.SeqNbr1 + 1));
  return true;
}

TEST_F(Qz2PrmThread, DisabledByEnvironment) {
  run("1", [](Peer& peer, int udp, int readFD, const std::string& err) {
    CHECK(err.find("PRM_DISABLE_MULTITHREAD=1\n") != std::string::npos);
    CHECK(readFD == udp);
    peer.send(PRM_DATA | PRM_OOB_MSG, 1, 0, 0, "plain");
    static char buf[100 + PRM_MAX_TRAILER_SIZE];
    struct iovec v{buf, 100};
    int node = 0, len = 0;
    unsigned long flags = 0;
    CHECK(qz2PrmRecvMsgRT(&node, &v, 1, &len, &flags) == 0);
    CHECK(v.iov_base == buf && len == 5 && memcmp(buf, "plain", 5) == 0);
    return 0;
  });
}

TEST_F(Qz2PrmThread, PipeStaysBalanced) {
  run(nullptr, [](Peer& peer, int udp, int readFD, const std::string& err) {
    CHECK(err.find("PRM_DISABLE_MULTITHREAD=0\n") != std::string::npos);
    CHECK(readFD != udp);
    // Three frames: one byte, when the last arrives.
    sendFragment(peer, "abc", 50, 2, 3);
    sendFragment(peer, "de", 50, 3, 3);
    CHECK(waitBytes(readFD, 0));
    sendFragment(peer, "xy", 50, 1, 3);
    CHECK(waitBytes(readFD, 1));
    char mine[10];
    struct iovec v{mine, sizeof mine};
    int node = 0, len = 0;
    unsigned long flags = 0;
    CHECK(qz2PrmRecvMsgRT(&node, &v, 1, &len, &flags) == 0);
    CHECK(v.iov_base != mine && len == 7 && memcmp(v.iov_base, "xyabcde", 7) == 0 && node == 2);
    qz2PrmMsgFree(v.iov_base);
    CHECK(pipeBytes(readFD) == 0);

    // A completion and a packet: one call runs the one and returns the other.
    CHECK(sendAcked(peer, 5, true));
    peer.send(PRM_DATA | PRM_OOB_MSG, 1, 0, 0, "pkt");
    CHECK(waitBytes(readFD, 2));
    CHECK(results.empty());
    void* got = nullptr;
    len = 0;
    CHECK(qz2PrmRecvFromRT(&node, &got, &len, &flags) == 0);
    CHECK(results.size() == 1 && results[0].ApplHandle == 5 && results[0].RC == 0);
    CHECK(len == 3 && memcmp(got, "pkt", 3) == 0);
    qz2PrmMsgFree(got);
    CHECK(pipeBytes(readFD) == 0);

    // Only a completion waiting: run, then -2.
    CHECK(sendAcked(peer, 6, false));
    CHECK(waitBytes(readFD, 1));
    CHECK(qz2PrmRecvMsgRT(&node, &v, 1, &len, &flags) == -2);
    CHECK(results.size() == 2 && results[1].ApplHandle == 6 && pipeBytes(readFD) == 0);

    // A queued completion purged before delivery never comes.
    CHECK(sendAcked(peer, 7, false));
    CHECK(waitBytes(readFD, 1));
    CHECK(qz2PrmPurge(7) == 0);
    CHECK(qz2PrmRecvMsgRT(&node, &v, 1, &len, &flags) == -2);
    CHECK(results.size() == 2 && pipeBytes(readFD) == 0);

    // Stopped: the next packet ends the thread and stays unread.
    qz2PrmStopPacketReading();
    peer.send(PRM_DATA | PRM_OOB_MSG, 1, 0, 0, "late");
    CHECK(waitBytes(readFD, 0));
    struct pollfd f{udp, POLLIN, 0};
    CHECK(poll(&f, 1, 100) == 1);
    CHECK(qz2PrmRecvMsgRT(&node, &v, 1, &len, &flags) == -2);
    return 0;
  });
}

}  // namespace
