// topo_adapter and topo_keys run as programs against an in-process
// topology daemon stand-in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TopoDaemon.h"

using topsvcs::makeAdapter;
using topsvcs::makeNetwork;

namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

Result runProgram(const char* exe, const std::vector<std::string>& args, const std::string& socket) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  std::vector<std::string> envText = {"HB_SERVER_SOCKET=" + socket, "PATH=/usr/bin:/bin"};
  if (const char* a = getenv("ASAN_OPTIONS")) envText.push_back(std::string("ASAN_OPTIONS=") + a);
  if (const char* u = getenv("UBSAN_OPTIONS")) envText.push_back(std::string("UBSAN_OPTIONS=") + u);
  std::vector<char*> argv = {const_cast<char*>("topo_adapter")}, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    execve(exe, argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  Result r;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && poll(fds, 2, 20000) > 0) {
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      } else {
        (k == 0 ? r.out : r.err).append(buf, size_t(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string usageText() {
  std::string t;
  for (const char* l : {"Usage: %s -g grace address1", "Usage: %s [-g grace] -d address1", "Usage: %s -e|-u address1",
                        "Usage: %s -c|-s address1 address2", "Usage: %s -i interface", "Usage: %s -l interface",
                        "Usage: %s -M|m [interface]"}) {
    std::string line = l;
    line.replace(line.find("%s"), 2, "topo_adapter");
    t += line + "\n";
  }
  t += "    where:\n      grace = grace period in seconds\n      address1 = address of local adapter\n"
       "      address2 = new address or address of a second local adapter\n"
       "      interface = interface name for local adapter\n";
  return t;
}

// A reply packet of a kind with a status and an optional 4-byte payload.
std::vector<char> reply(int32_t kind, int32_t status, const int32_t* payload = nullptr) {
  std::vector<char> p(HB_REPLY_HEADER + (payload != nullptr ? 4 : 0), 0);
  memcpy(&p[0], &kind, 4);
  memcpy(&p[56], &status, 4);
  if (payload != nullptr) memcpy(&p[HB_REPLY_HEADER], payload, 4);
  return p;
}

class TopoAdapter : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/topoadapterXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    socket_ = dir_ + "/server_socket";
    // Node 1 of four, four adapters a node: 4 and 5 are local, 6 is local
    // with an IPv6 address, 0 belongs to node 0.
    topsvcs::Script s;
    s.localNode = 1;
    s.maxNodes = 4;
    s.adaptersPerNode = 4;
    Hb_Adapter v6 = makeAdapter(6, 0, 2, "eth2");
    inet_pton(AF_INET6, "2001:db8::6", v6.Hb_ip_address.u.bytes);
    s.adapters = {makeAdapter(0, 0x0A000001, 0, "eth0"), makeAdapter(4, 0x0A000005, 0, "eth0"),
                  makeAdapter(5, 0x0A000105, 1, "eth1"), v6};
    s.networks = {makeNetwork("net0", "ether"), makeNetwork("net1", "ether"), makeNetwork("net2", "ether")};
    ASSERT_TRUE(daemon_.start(socket_, s));
  }
  void TearDown() override {
    daemon_.stop();
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  Result run(const std::vector<std::string>& args) { return runProgram(TOPO_ADAPTER, args, socket_); }
  // The requests after the configuration request, once at least atLeast of
  // them have arrived (or after 5 s): a request the program sends without
  // waiting for an answer may still be on its way when the program ends.
  std::vector<topsvcs::Request> control(size_t atLeast = 0) {
    std::vector<topsvcs::Request> out;
    for (int waited = 0;; waited += 5) {
      out.clear();
      for (auto& r : daemon_.requests())
        if (r.kind != HB_GET_CONFIG_INFO) out.push_back(r);
      if (out.size() >= atLeast || waited >= 5000) return out;
      usleep(5000);
    }
  }

  std::string dir_, socket_;
  topsvcs::TopoDaemon daemon_;
};

TEST_F(TopoAdapter, UsageErrors) {
  const std::string usage = usageText();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, usage},
      {{"-x", "-y", "10.0.0.5"}, usage + usage},  // once per unexpected option
      {{"-g", "5", "-g", "6", "10.0.0.5"}, usage},
      {{"-e", "-u", "10.0.0.5"}, usage},
      {{"-e"}, "1 address argument required, you gave me 0\n"},
      {{"-g", "5", "10.0.0.5", "10.0.0.6"}, "1 address argument required, you gave me 2\n"},
      {{"-s", "10.0.0.5"}, "2 address arguments required, you gave me 1\n"},
      {{"-c", "10.0.0.5", "10.0.0.5"}, "Adapter not allowed to take over itself\n"},
      {{"-e", "not-an-address"}, "Unknown address type: not-an-address\n"},
      {{"-i", std::string(256, 'e')}, usage},
      {{"-l", std::string(300, 'e')}, usage},
      {{"-e", std::string(256, '1')}, usage},
      {{"-M", std::string(48, 'n')}, "Name of manually controlled adapter " + std::string(48, 'n') + " is too long.\n"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0] + " ... (" + std::to_string(c.args.size()) + ")";
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.out, "") << what;
  }
  EXPECT_TRUE(control().empty());  // none of these reached the daemon
}

TEST_F(TopoAdapter, ConfigureSwapAndUnconfigure) {
  daemon_.queueReply(HB_CONFIGURE_ADAPTER, reply(HB_CONFIG_ADAPTER, 0));
  Result r = run({"-c", "10.0.0.5", "10.0.0.9"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err + r.out, "");
  auto reqs = control(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].kind, HB_CONFIGURE_ADAPTER);
  ASSERT_EQ(reqs[0].body.size(), 8u);
  int16_t network;
  uint32_t addr;
  memcpy(&network, &reqs[0].body[0], 2);
  memcpy(&addr, &reqs[0].body[4], 4);
  EXPECT_EQ(network, 0);
  EXPECT_EQ(addr, inet_addr("10.0.0.9"));

  daemon_.queueReply(HB_CONFIGURE_ADAPTER, reply(HB_CONFIG_ADAPTER, 6));
  r = run({"-c", "10.0.0.5", "10.0.0.9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot configure adapter with address 10.0.0.5\nAdapter not allowed to take over itself\n");

  daemon_.queueReply(HB_SWAP_ADAPTERS, reply(HB_CONFIG_ADAPTER, 4));
  r = run({"-s", "10.0.1.5", "10.0.0.5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot swap adapters 10.0.1.5 and 10.0.0.5\nAdapter is not in configuration\n");

  daemon_.queueReply(HB_UNCONFIGURE_ADAPTER, reply(HB_CONFIG_ADAPTER, 0));
  r = run({"-u", "10.0.1.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  reqs = control(4);
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].kind, HB_UNCONFIGURE_ADAPTER);
  ASSERT_EQ(reqs[3].body.size(), 2u);
  memcpy(&network, &reqs[3].body[0], 2);
  EXPECT_EQ(network, 1);
}

TEST_F(TopoAdapter, AddressKindsAndLookups) {
  Result r = run({"-e", "2001:db8::6"});  // -e takes IPv6
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"-u", "2001:db8::6"});  // -u takes IPv4 only
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("adapter with address 2001:db8::6 not found\n", 0), 0u) << r.err;
  r = run({"-e", "10.0.0.1"});  // node 0's adapter
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot enable adapter with address 10.0.0.1\nCannot configure adapter: not local\n");
  auto reqs = control(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].kind, HB_ENABLE_ADAPTER);
  ASSERT_EQ(reqs[0].body.size(), 2u);
}

TEST_F(TopoAdapter, GraceThenDisableInEitherOrder) {
  for (auto args : {std::vector<std::string>{"-g", "5", "-d", "10.0.0.5"},
                    std::vector<std::string>{"-d", "-g", "5", "10.0.0.5"}}) {
    daemon_.queueReply(HB_ADAPTER_GRACE_REQ, reply(HB_ADAPTER_GRACE, 0));
    Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  auto reqs = control(4);
  ASSERT_EQ(reqs.size(), 4u);
  for (int k : {0, 2}) {
    EXPECT_EQ(reqs[k].kind, HB_ADAPTER_GRACE_REQ);
    int32_t seconds;
    memcpy(&seconds, &reqs[k].body[4], 4);
    EXPECT_EQ(seconds, 5);
    EXPECT_EQ(reqs[k + 1].kind, HB_DISABLE_ADAPTER);
  }
  daemon_.queueReply(HB_ADAPTER_GRACE_REQ, reply(HB_ADAPTER_GRACE, 9));
  Result r = run({"-g", "7", "10.0.0.5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Unable to establish grace period for address 10.0.0.5\n"
            "Time out waiting for response to grace interval request\n");
}

TEST_F(TopoAdapter, InterfaceAddressAndState) {
  Result r = run({"-i", "eth1", "-x", "junk"});  // nothing after -i is parsed
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10.0.1.5\n");
  r = run({"-i", "eth2"});
  EXPECT_EQ(r.out, "2001:db8::6\n");
  r = run({"-i", "eth9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No address found for eth9\n");

  struct {
    int32_t state;
    const char* name;
  } states[] = {{2, "UP\n"}, {11, "CANNOT_OPEN_DEV\n"}, {99, "INVALID\n"}};
  for (auto s : states) {
    daemon_.queueReply(HB_GET_ADAPTER_STATE, reply(HB_ADAPTER_STATE, 0, &s.state));
    r = run({"-l", "eth0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.name);
  }
  // A reply without its payload is refused.
  daemon_.queueReply(HB_GET_ADAPTER_STATE, reply(HB_ADAPTER_STATE, 0));
  r = run({"-l", "eth0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot get state of adapter with interface eth0\nProblem with NEMB daemon\n");
}

TEST_F(TopoAdapter, ManualControl) {
  EXPECT_EQ(run({"-M"}).status, 0);
  EXPECT_EQ(run({"-m", std::string(47, 'n')}).status, 0);
  auto reqs = control(2);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].kind, HB_ENABLE_MANUAL_CONTROL_NIMS);
  EXPECT_EQ(reqs[0].len, 0);
  EXPECT_EQ(reqs[1].kind, HB_DISABLE_MANUAL_CONTROL_NIMS);
  EXPECT_EQ(std::string(reqs[1].body.begin(), reqs[1].body.end()), std::string(47, 'n'));
}

TEST_F(TopoAdapter, NoDaemon) {
  daemon_.stop();
  Result r = run({"-M"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error in enabling manually controlled adapters\n", 0), 0u) << r.err;
  r = run({"-i", "eth0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("hb_get_my_node_number failed: ", 0), 0u) << r.err;
}

TEST(TopoKeys, ExitsZeroSilently) {
  Result r = runProgram(TOPO_KEYS, {"-x", "anything"}, "/nonexistent");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
