#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TopoDaemon.h"
#include "hb_client.h"

extern char** environ;

namespace {

TEST(TopsvcsScript, StatementsAndErrors) {
  topsvcs::Script s;
  std::vector<std::pair<int, std::vector<Hb_IP_address6>>> routes;
  std::vector<int> nonip;
  int bad = -1;
  ASSERT_TRUE(topsvcs::parseScript("node 1 4 2  # comment\nnetwork net0 ether\nnetwork - x\n"
                                   "adapter 2 10.0.0.2 0 ether\nroute 0 10.0.0.1\nroute 3 nonip\n",
                                   &s, &routes, &nonip, &bad));
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(s.localNode, 1);
  ASSERT_EQ(s.adapters.size(), 1u);
  EXPECT_EQ(s.adapters[0].Hb_ip_address.u.v4.v4_in_v6_ipv4, htonl(0x0A000002));
  EXPECT_STREQ(s.networks[1].Hb_network_name, "");
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].second.size(), 1u);
  EXPECT_EQ(nonip, std::vector<int>{3});
  struct { const char* text; int line; } errors[] = {
      {"node 0 130 4\n", 1},
      {"node 0 4 4\nadapter 1 10.0.0.300 0 e\n", 2},
      {"node 0 4 4\nroute 1 1.1.1.1 1.1.1.1 1.1.1.1 1.1.1.1 1.1.1.1 1.1.1.1 1.1.1.1 1.1.1.1 "
       "1.1.1.1 1.1.1.1 1.1.1.1 1.1.1.1\n", 2},
      {"node 0 4 4\nfrobnicate\n", 2},
      {"network n e\n", 0},  // no node statement
  };
  for (auto e : errors) {
    topsvcs::Script t;
    routes.clear();
    EXPECT_FALSE(topsvcs::parseScript(e.text, &t, &routes, &nonip, &bad)) << e.text;
    EXPECT_EQ(bad, e.line) << e.text;
  }
}

// The program serves a scripted node until SIGTERM and then leaves nothing.
TEST(TopsvcsProgram, ServesAndCleansUp) {
  char tmpl[] = "/tmp/topsvcsXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, sock = dir + "/server_socket", script = dir + "/node.script";
  std::ofstream(script) << "node 0 2 2\nnetwork net0 ether\n"
                           "adapter 0 10.0.0.1 0 ether\nadapter 2 10.0.0.2 0 ether\n";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const char* argv[] = {TOPSVCS_PROGRAM, "--socket", sock.c_str(), "--script", script.c_str(),
                        nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, TOPSVCS_PROGRAM, &fa, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  char ready[6] = {};
  ASSERT_EQ(read(out[0], ready, 6), 6);
  EXPECT_EQ(std::string(ready, 5), "ready");
  close(out[0]);

  setenv("HB_SERVER_SOCKET", sock.c_str(), 1);
  ASSERT_EQ(hb_init(), Hb_Success) << hb_get_errno();
  int nodes = 0;
  hb_get_number_of_configured_nodes(&nodes);
  EXPECT_EQ(nodes, 2);
  ASSERT_NE(hb_shared_config(), nullptr);
  EXPECT_EQ(hb_shared_config()->number_of_nodes, 2u);
  const int routes = shmget(ftok((sock + ".sema").c_str(), HB_FTOK_ROUTES), 0, 0);
  ASSERT_GE(routes, 0);
  hb_terminate();

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  struct stat st;
  EXPECT_NE(stat(sock.c_str(), &st), 0);
  EXPECT_NE(stat((sock + ".sema").c_str(), &st), 0);
  // Gone, or still attached here and so marked for removal. (Its key may be
  // another program's by now: the key file's inode is free again.)
  shmid_ds ds{};
  if (shmctl(routes, IPC_STAT, &ds) == 0) {
    EXPECT_NE(ds.shm_perm.mode & SHM_DEST, 0u);
  }
  unlink(script.c_str());
  rmdir(dir.c_str());
}

// Objects left by a program that died hold the keys of the key file's inode;
// the daemon takes a key file of its own and the client follows it.
TEST(TopsvcsDaemon, KeysOfLeftoverObjectsAreAvoided) {
  char tmpl[] = "/tmp/topsvcskeysXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, sock = dir + "/server_socket", key = sock + ".sema";
  // Other programs' objects may already hold a key file's keys: such a file
  // is moved aside (its inode stays taken) until one with a free key is made.
  key_t leftover = -1;
  int stale = -1;
  for (int spare = 0; spare < 64 && stale < 0; ++spare) {
    int fd = open(key.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    leftover = ftok(key.c_str(), HB_FTOK_CONFIG);
    stale = shmget(leftover, 12, IPC_CREAT | IPC_EXCL | 0644);
    if (stale < 0) {
      ASSERT_EQ(errno, EEXIST);
      ASSERT_EQ(rename(key.c_str(), (dir + "/spare" + std::to_string(spare)).c_str()), 0);
    }
  }
  ASSERT_GE(stale, 0);
  topsvcs::Script s;
  s.maxNodes = 2;
  s.adaptersPerNode = 1;
  s.adapters = {topsvcs::makeAdapter(0, 0x0A000001, 0, "ether")};
  s.networks = {topsvcs::makeNetwork("net0", "ether")};
  topsvcs::TopoDaemon d;
  EXPECT_TRUE(d.start(sock, s));
  EXPECT_NE(ftok(key.c_str(), HB_FTOK_CONFIG), leftover);
  setenv("HB_SERVER_SOCKET", sock.c_str(), 1);
  unsetenv("HA_DOMAIN_NAME");
  unsetenv("HA_SYSPAR_NAME");
  SERVER_SOCK_FNAME_SEMA[0] = '\0';
  EXPECT_EQ(hb_init(), Hb_Success) << hb_get_errno();
  hb_terminate();
  d.stop();
  EXPECT_EQ(shmctl(stale, IPC_RMID, nullptr), 0);
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
