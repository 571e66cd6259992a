#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "forked_child.h"
#include "TopoDaemon.h"
#include "qzrm_errno.h"
#include "qzrm_prm.h"

namespace {

void onResult(PrmResult_t) {}

// Runs the body in a child with a network namespace of its own, so fixed
// ports clash with nobody; the body's result is the exit code.
int inOwnNetwork(const std::function<int()>& body) {
  return qel::testsupport::exitCodeInChild([&] { return unshare(CLONE_NEWNET) != 0 ? 100 : body(); });
}

int boundPort(int sock) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

class PrmInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/prminitXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    sock_ = dir_ + "/server_socket";
    setenv("HB_SERVER_SOCKET", sock_.c_str(), 1);
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  // Starts a daemon naming this node 2 of 4; call inside the child.
  bool startDaemon(topsvcs::TopoDaemon& d) {
    topsvcs::Script s;
    s.localNode = 2;
    s.maxNodes = 4;
    s.adaptersPerNode = 1;
    for (uint32_t n = 0; n < 4; ++n) s.adapters.push_back(topsvcs::makeAdapter(n, 0x7F000001 + n, 0, "e"));
    return d.start(sock_, s);
  }
  std::string dir_, sock_;
};

// Each form of the service name, and the listen port from the environment.
TEST_F(PrmInitTest, PortForms) {
  struct Case {
    const char* service;
    const char* listenEnv;
    int rc, err, port, bound;  // bound: port of ReadSock, 0 when not checked
  } cases[] = {
      {"12347", nullptr, 0, 0, 12347, 12347},
      {"12347", "0x303c", 0, 0, 12347, 12348},
      {"12347", "030075", 0, 0, 12347, 12349},
      {"12347", "12x", -1, EINVAL, 12347, 0},
      {"any=12350", nullptr, 0, 0, 12350, 40001},
      {"any=", nullptr, -1, PRM_ENOSERVICE, 0, 0},
      {"any=70000", nullptr, -1, PRM_ENOSERVICE, 0, 0},
      {"no-such-prm-service", nullptr, -1, PRM_ENOSERVICE, 0, 0},
      {"40000", nullptr, -1, PRM_ENOSERVICE, 0, 0},
      {nullptr, nullptr, -1, EINVAL, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service ? c.service : "(null)");
    int code = inOwnNetwork([&] {
      if (c.listenEnv) setenv("QZDORV_LISTEN_PORT", c.listenEnv, 1);
      int own = -1;
      if (c.service && strchr(c.service, '=')) {
        own = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(40001);
        if (bind(own, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 90;
      }
      int rs = own;
      int rc = PrmBaseInit(c.service, &rs, nullptr, 0);
      if (rc != c.rc) return 1;
      if (rc != 0) return PrmErrno == c.err ? 0 : 2;
      if (ntohs(PrmCb.Port) != c.port) return 3;
      if (rs != PrmCb.ReadSock || boundPort(rs) != c.bound) return 4;
      if (own >= 0) {
        if (rs != own || PrmCb.IPv4SRWriteSock != -1) return 5;
      } else if (PrmCb.IPv4SRWriteSock < 0 || boundPort(PrmCb.IPv4SRWriteSock) != 0) {
        return 6;
      }
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}

// A failed start after the daemon answered keeps the sockets and the node
// number; the next start reuses them, and a third is refused.
TEST_F(PrmInitTest, ClusterStartOnce) {
  int code = inOwnNetwork([&] {
    topsvcs::TopoDaemon d;
    if (!startDaemon(d)) return 90;
    setenv("PRM_DELAY_USEC_PER_KB_SEND", "100", 1);
    int rs = -1;
    if (PrmSvkInit("12347", nullptr, &rs, nullptr, PRM_INIT_ENABLE_EAGAIN) != -1 || PrmErrno != EINVAL)
      return 1;
    if (PrmCb.ThisNode != 2 || rs < 0 || (PrmClusterMode & PRM_CLUSTER_MODE)) return 2;
    if (PrmDelayUsecPerKB != 100) return 3;
    int other = -1;
    if (PrmSvkInit("not-looked-at", onResult, &other, nullptr, PRM_INIT_ENABLE_EAGAIN) != 0) return 4;
    if (other != -1 || PrmCb.ReadSock != rs || PrmCb.CbFn[0] != onResult) return 5;
    if (!(PrmCb.InitFlags & PRM_INIT_ENABLE_EAGAIN) || !(PrmClusterMode & PRM_CLUSTER_MODE)) return 6;
    if (PrmInit("12347", onResult, &rs, nullptr) != -1 || PrmErrno != EINVAL) return 7;
    PrmSetDelayFactor(7);
    if (PrmDelayUsecPerKB != 7) return 8;
    d.stop();
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// A node missing from the configuration cannot start.
TEST_F(PrmInitTest, NotInConfiguration) {
  int code = inOwnNetwork([&] {
    topsvcs::TopoDaemon d;
    topsvcs::Script s;
    s.localNode = -1;
    s.maxNodes = 2;
    if (!d.start(sock_, s)) return 90;
    int rs = -1;
    int rc = PrmInit("12347", onResult, &rs, nullptr);
    d.stop();
    return rc == -1 && PrmErrno == PRM_ENOTINCONFIG ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
