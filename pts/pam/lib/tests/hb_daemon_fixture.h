// A topology client connected to the in-process daemon stand-in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "TopoDaemon.h"
#include "TopoEvents.h"
#include "hb_client.h"

// Eight nodes of four adapters; the local node 2 holds adapters 8 (network
// 0) and 10 (network 2); node 0 holds 0 and 1, node 3 holds 12. Networks are
// named at 0 and 2 only.
inline topsvcs::Script daemonScript() {
  using topsvcs::makeAdapter;
  using topsvcs::makeNetwork;
  topsvcs::Script s;
  s.localNode = 2;
  s.maxNodes = 8;
  s.adaptersPerNode = 4;
  s.adapters = {makeAdapter(0, 0x0A000001, 0, "ether"), makeAdapter(1, 0x0A010001, 2, "ether"),
                makeAdapter(8, 0x0A000003, 0, "ether"), makeAdapter(10, 0x0A010003, 2, "ether"),
                makeAdapter(12, 0x0A000004, 0, "ether")};
  s.networks = {makeNetwork("net0", "ether"), makeNetwork("", "x"), makeNetwork("net2", "ip")};
  return s;
}

class DaemonTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hbdaemonXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(daemon_.start(dir_ + "/server_socket", daemonScript()));
    setenv("HB_SERVER_SOCKET", (dir_ + "/server_socket").c_str(), 1);
    unsetenv("HA_DOMAIN_NAME");
    unsetenv("HA_SYSPAR_NAME");
    SERVER_SOCK_FNAME_SEMA[0] = '\0';
    ASSERT_EQ(hb_init(), Hb_Success) << hb_get_errno();
    ASSERT_TRUE(daemon_.waitRequests(1, 2000));
  }
  void TearDown() override {
    hb_terminate();
    daemon_.stop();
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Requests after the configuration request.
  std::vector<topsvcs::Request> sent(size_t n) {
    EXPECT_TRUE(daemon_.waitRequests(n + 1, 2000));
    auto all = daemon_.requests();
    return std::vector<topsvcs::Request>(all.begin() + 1, all.end());
  }

  std::string dir_;
  topsvcs::TopoDaemon daemon_;
};
