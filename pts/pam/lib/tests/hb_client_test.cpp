#include "hb_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "TopoDaemon.h"
#include "hb_hash.h"
#include "hb_test_data.h"

using topsvcs::makeAdapter;
using topsvcs::makeNetwork;
using topsvcs::TopoDaemon;

namespace {

// Eight nodes of four adapters: node 0 has offsets 0 and 1, node 2 offset 3
// (adapter 11), node 3 offset 0; networks are named at 0 and 2 only.
topsvcs::Script sampleScript() {
  topsvcs::Script s;
  s.localNode = 2;
  s.maxNodes = 8;
  s.adaptersPerNode = 4;
  s.adapters = {makeAdapter(0, 0x0A000001, 0, "ether"), makeAdapter(1, 0x0A010001, 2, "ether"),
                makeAdapter(11, 0x0A000003, 0, "token"), makeAdapter(12, 0x0A000004, 2, "ether")};
  s.networks = {makeNetwork("net0", "ether"), makeNetwork("", "x"), makeNetwork("net2", "ip")};
  return s;
}

class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hbclientXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    base_ = dir_ + "/server_socket";
    setenv("HB_SERVER_SOCKET", base_.c_str(), 1);
    unsetenv("HA_DOMAIN_NAME");
    unsetenv("HA_SYSPAR_NAME");
    SERVER_SOCK_FNAME_SEMA[0] = '\0';
  }
  void TearDown() override {
    hb_terminate();
    daemon_.stop();
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void startDaemon(const topsvcs::Script& s = sampleScript()) {
    ASSERT_TRUE(daemon_.start(base_, s));
  }
  void connect(const topsvcs::Script& s = sampleScript()) {
    startDaemon(s);
    ASSERT_EQ(hb_init(), Hb_Success) << hb_get_errno();
  }

  std::string dir_, base_;
  TopoDaemon daemon_;
};

TEST_F(ClientTest, StartUpOnceWithComposedPaths) {
  EXPECT_EQ(hb_terminate(), Hb_Success);
  setenv("HA_DOMAIN_NAME", "", 1);
  setenv("HA_SYSPAR_NAME", "p1", 1);
  ASSERT_TRUE(daemon_.start(base_ + ".p1", sampleScript()));
  ASSERT_EQ(hb_init(), Hb_Success) << hb_get_errno();
  EXPECT_EQ(std::string(SERVER_SOCK_FNAME), base_ + ".p1");
  EXPECT_EQ(std::string(SERVER_SOCK_FNAME_SEMA), base_ + ".p1.sema");
  EXPECT_EQ(hb_init(), Hb_Success);
  ASSERT_TRUE(daemon_.waitRequests(1, 2000));
  auto reqs = daemon_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].kind, HB_GET_CONFIG_INFO);
  EXPECT_EQ(reqs[0].frameLength, 76);
  EXPECT_EQ(reqs[0].pid, getpid());
  int fd = -1;
  EXPECT_EQ(hb_get_socket_descriptor(&fd), Hb_Success);
  EXPECT_GE(fd, 0);
  // Without its socket the connection fails every request until shut down.
  EXPECT_EQ(hb_remove_socket(), Hb_Success);
  EXPECT_EQ(hb_get_socket_descriptor(&fd), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 16);
  EXPECT_EQ(hb_node_is_down(0), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 16);
  // After shut-down the next call starts again with a new connection.
  EXPECT_EQ(hb_terminate(), Hb_Success);
  EXPECT_EQ(hb_init(), Hb_Success);
  EXPECT_TRUE(daemon_.waitRequests(2, 2000));
}

TEST_F(ClientTest, RequestFramesByteForByte) {
  connect();
  ASSERT_EQ(hb_node_is_down(3), Hb_Success) << hb_get_errno();
  std::vector<char> body(16460, 'b');
  body[0] = 'a';
  ASSERT_EQ(hb_send(HB_SUBSCRIBE, body.data(), 16460), Hb_Success);
  EXPECT_EQ(hb_send(HB_SUBSCRIBE, body.data(), 16461), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 4);
  ASSERT_TRUE(daemon_.waitRequests(3, 2000));
  auto reqs = daemon_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].frameLength, 79);
  EXPECT_EQ(reqs[1].kind, HB_NODE_IS_DOWN);
  EXPECT_EQ(reqs[1].len, 3);
  EXPECT_EQ(reqs[1].body, std::vector<char>(3, 0));
  EXPECT_EQ(reqs[2].frameLength, 76 + 16460);
  EXPECT_EQ(reqs[2].body, body);
  // Node checks of the node reports.
  struct { int node; int err; } bad[] = {{8, 4}, {-1, 4}, {1, 9}, {65536 + 1, 9}};
  for (auto b : bad) {
    EXPECT_EQ(hb_node_may_be_down(b.node), Hb_Failure) << b.node;
    EXPECT_EQ(hb_get_errno(), b.err) << b.node;
  }
}

TEST_F(ClientTest, RepliesOfTheWrongKindTimeOutsAndBadFrames) {
  connect();
  client_packet* p = nullptr;
  const timeval shortWait{0, 100000};
  EXPECT_EQ(hb_get_reply_from_server(HB_ADAPTER_STATE, p, &shortWait), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 2);
  std::vector<char> wrong(HB_REPLY_HEADER, 0);
  wrong[0] = HB_CONFIG_ADAPTER;
  daemon_.sendToClients(wrong);
  EXPECT_EQ(hb_get_reply_from_server(HB_ADAPTER_STATE, p, &reply_from_server_deftimeout),
            Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 10);
  EXPECT_EQ(p, nullptr);
  // Shorter than a reply header: not taken for any kind.
  daemon_.sendToClients(std::vector<char>(4, 0));
  EXPECT_EQ(hb_get_reply_from_server(HB_CONFIGURATION_INFO, p, nullptr), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 10);
  std::vector<char> right(HB_REPLY_HEADER + 4, 0);
  right[0] = HB_ADAPTER_STATE;
  daemon_.sendToClients(right);
  int len = 0;
  ASSERT_EQ(hb_get_reply_from_server_len(HB_ADAPTER_STATE, p, &len, nullptr), Hb_Success);
  EXPECT_EQ(len, HB_REPLY_HEADER + 4);
  delete[] reinterpret_cast<char*>(p);
  // A negative length word is refused.
  int32_t negative = -5;
  daemon_.sendRawToClients(std::vector<char>(reinterpret_cast<char*>(&negative),
                                             reinterpret_cast<char*>(&negative) + 4));
  EXPECT_EQ(hb_get_reply_from_server(HB_ADAPTER_STATE, p, nullptr), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 12);
  daemon_.dropClients();
  EXPECT_EQ(hb_get_reply_from_server(HB_ADAPTER_STATE, p, nullptr), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 16);
}

TEST_F(ClientTest, ConfigurationQueries) {
  connect();
  int n = 0;
  ASSERT_EQ(hb_get_number_of_configured_nodes(&n), Hb_Success);
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(global_node_tbl[1]);
  EXPECT_FALSE(global_node_tbl[5]);
  Hb_Node_Number me = -1;
  hb_get_my_node_number(&me);
  EXPECT_EQ(me, 2);
  Hb_Adapter_Number a = 0;
  ASSERT_EQ(hb_get_adapter_number_by_node_number(2, 3, &a), Hb_Success);
  EXPECT_EQ(a, 11u);
  Hb_Node_Number node = -1;
  ASSERT_EQ(hb_get_node_number_by_adapter_number(11, &node), Hb_Success);
  EXPECT_EQ(node, 2);
  struct { const char* what; std::function<Hb_Rc()> call; int err; } errs[] = {
      {"offset equal to A", [&] { return hb_get_adapter_number_by_node_number(2, 4, &a); }, 4},
      {"node out of range", [&] { return hb_get_adapter_number_by_node_number(8, 0, &a); }, 4},
      {"free slot", [&] { return hb_get_adapter_number_by_node_number(2, 0, &a); }, 7},
      {"adapter out of range", [&] { return hb_get_node_number_by_adapter_number(32, &node); }, 4},
      {"adapter absent", [&] { return hb_get_node_number_by_adapter_number(2, &node); }, 7},
      {"node without adapters", [&] { return hb_get_number_of_configured_adapters_in_node(1, &n); }, 9},
      {"missing result", [&] { return hb_get_my_node_number(nullptr); }, 4},
      {"network out of range", [&] { char b[16]; return hb_get_network_type_by_number(4, b); }, 4},
  };
  for (auto& e : errs) {
    set_hb_errno(0);
    EXPECT_EQ(e.call(), Hb_Failure) << e.what;
    EXPECT_EQ(hb_get_errno(), e.err) << e.what;
  }
  ASSERT_EQ(hb_get_number_of_configured_adapters_in_node(0, &n), Hb_Success);
  EXPECT_EQ(n, 2);
  // Networks named at 0 and 2 only.
  std::vector<int> nets;
  Hb_Network_Number net = 0;
  Hb_Cursor c = 0;
  for (Hb_Rc rc = hb_get_first_configured_network_number(&net, &c); rc == Hb_Success;
       rc = hb_get_next_configured_network_number(&net, &c))
    nets.push_back(net);
  EXPECT_EQ(nets, (std::vector<int>{0, 2}));
  EXPECT_EQ(net, -1);
  EXPECT_EQ(hb_get_errno(), 1);
  EXPECT_EQ(hb_get_next_configured_network_number(&net, &c), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 1);
  char buf[48];
  EXPECT_EQ(hb_get_network_name_by_number(1, buf), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 8);
  ASSERT_EQ(hb_get_network_type_by_number(3, buf), Hb_Success);
  EXPECT_STREQ(buf, "");
  Hb_Network_Number byName = 0;
  ASSERT_EQ(hb_get_network_number_by_name("net2", &byName), Hb_Success);
  EXPECT_EQ(byName, 2);
  EXPECT_EQ(hb_get_network_number_by_name("", &byName), Hb_Failure);
  EXPECT_EQ(byName, -1);
  EXPECT_EQ(hb_get_errno(), 8);
  // Adapter iterations.
  auto collect = [](auto first, auto next) {
    std::vector<uint32_t> out;
    Hb_Adapter_Number x = 0;
    Hb_Cursor cur = 0;
    for (Hb_Rc rc = first(&x, &cur); rc == Hb_Success; rc = next(&x, &cur)) out.push_back(x);
    EXPECT_EQ(x, 0xFFFFFFFFu);
    return out;
  };
  EXPECT_EQ(collect(hb_get_first_configured_adapter_number, hb_get_next_configured_adapter_number),
            (std::vector<uint32_t>{0, 1, 11, 12}));
  EXPECT_EQ(collect([](auto* x, auto* c) { return hb_get_first_configured_adapter_in_node(0, x, c); },
                    [](auto* x, auto* c) { return hb_get_next_configured_adapter_in_node(0, x, c); }),
            (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(
      collect([](auto* x, auto* c) { return hb_get_first_configured_adapter_in_network(2, x, c); },
              [](auto* x, auto* c) { return hb_get_next_configured_adapter_in_network(2, x, c); }),
      (std::vector<uint32_t>{1, 12}));
  EXPECT_EQ(hb_get_first_configured_adapter_in_network(1, &a, &c), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 8);
  std::vector<int> nodes;
  Hb_Node_Number nn = 0;
  for (Hb_Rc rc = hb_get_first_configured_node_number(&nn, &c); rc == Hb_Success;
       rc = hb_get_next_configured_node_number(&nn, &c))
    nodes.push_back(nn);
  EXPECT_EQ(nodes, (std::vector<int>{0, 2, 3}));
  // Addresses and types.
  Hb_IP_address6 addr{};
  ASSERT_EQ(hb_get_adapter_address_by_number(11, &addr), Hb_Success);
  ASSERT_EQ(hb_get_adapter_number_by_address(addr, &a), Hb_Success);
  EXPECT_EQ(a, 11u);
  ASSERT_EQ(hb_get_adapter_type_by_number(11, buf), Hb_Success);
  EXPECT_STREQ(buf, "token");
  EXPECT_EQ(hb_get_adapter_number_by_address(topsvcs::v4Mapped(0x7F000001), &a), Hb_Failure);
  EXPECT_EQ(a, 0xFFFFFFFFu);
  EXPECT_EQ(hb_get_errno(), 7);
  EXPECT_EQ(hb_get_adap_entry(5)->Hb_adapter_num, HB_INVALID_ADAP.Hb_adapter_num);
}

TEST_F(ClientTest, ConfigurationPacketsAreCheckedAgainstTheirLength) {
  connect();
  topsvcs::Script dup = sampleScript();
  dup.adapters.push_back(makeAdapter(11, 0x0A000009, 0, "later"));
  auto pkt = topsvcs::configurationPacket(dup);
  ASSERT_EQ(hb_get_adapter_network(pkt.data(), static_cast<int>(pkt.size())), Hb_Success);
  EXPECT_STREQ(hb_get_adap_entry(11)->Hb_adapter_type, "later");
  EXPECT_EQ(global_config_tbl.Hb_num_adapters, 5);
  EXPECT_EQ(global_config_tbl.adap_hash->size, 257);

  auto withCounts = [](int maxNodes, int perNode, int nA, int nN) {
    topsvcs::Script s = sampleScript();
    auto p = topsvcs::configurationPacket(s);
    int32_t counts[4] = {maxNodes, perNode, nA, nN};
    memcpy(p.data() + HB_REPLY_HEADER + 4, counts, sizeof counts);
    return p;
  };
  struct { std::vector<char> p; const char* what; } bad[] = {
      {std::vector<char>(HB_REPLY_HEADER + 19, 0), "short of the counts"},
      {withCounts(8, 4, 5, 3), "one adapter more than received"},
      {withCounts(8, 4, 4, 4), "one network more than received"},
      {withCounts(8, 4, -1, 3), "negative adapters"},
      {withCounts(130, 4, 4, 3), "too many nodes"},
      {withCounts(8, 49, 4, 3), "too many adapters a node"},
      {withCounts(3, 4, 4, 3), "adapter 12 beyond node 2"},
      {withCounts(8, 4, 0, 49), "too many networks"},
      {withCounts(8, 4, INT32_MAX, 3), "adapter bytes beyond 32 bits"},
      {wrappingConfigReply(), "72 times the adapter count wraps to fit"},
  };
  for (auto& b : bad) {
    set_hb_errno(0);
    EXPECT_EQ(hb_get_adapter_network(b.p.data(), static_cast<int>(b.p.size())), Hb_Failure)
        << b.what;
    EXPECT_EQ(hb_get_errno(), 10) << b.what;
  }
  // The table in force stays the last good one.
  EXPECT_STREQ(hb_get_adap_entry(11)->Hb_adapter_type, "later");
}

TEST_F(ClientTest, StartUpFailures) {
  EXPECT_EQ(hb_init(), Hb_Failure);  // no daemon
  EXPECT_EQ(hb_get_errno(), 15);
  // Paths that do not fit are refused, not cut.
  struct { std::string base; const char* domain; } tooLong[] = {
      {"/tmp/" + std::string(110, 'b'), nullptr}, {"/tmp/" + std::string(95, 'b'), "dom"}};
  for (auto& t : tooLong) {
    setenv("HB_SERVER_SOCKET", t.base.c_str(), 1);
    if (t.domain) setenv("HA_DOMAIN_NAME", t.domain, 1);
    set_hb_errno(0);
    EXPECT_EQ(hb_init(), Hb_Failure) << t.base.size();
    EXPECT_EQ(hb_get_errno(), 15) << t.base.size();
    unsetenv("HA_DOMAIN_NAME");
  }
  setenv("HB_SERVER_SOCKET", base_.c_str(), 1);
  startDaemon();
  // Segments the daemon has not created.
  int hdr = shmget(ftok(daemon_.keyFile().c_str(), HB_FTOK_CONFIG), 0, 0);
  ASSERT_GE(hdr, 0);
  ASSERT_EQ(shmctl(hdr, IPC_RMID, nullptr), 0);
  EXPECT_EQ(hb_init(), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 33);
  // A header segment created by another, unprivileged user is not trusted.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  pid_t child = fork();
  if (child == 0) {
    if (setuid(65534) != 0) _exit(2);
    key_t k = ftok(daemon_.keyFile().c_str(), HB_FTOK_CONFIG);
    if (k == -1) _exit(3);
    int id = shmget(k, 12, IPC_CREAT | 0644);
    if (id < 0) _exit(3);
    auto* h = static_cast<memory_configuration_data*>(shmat(id, nullptr, 0));
    h->number_of_nodes = 8;
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(hb_init(), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 31);
  int foreign = shmget(ftok(daemon_.keyFile().c_str(), HB_FTOK_CONFIG), 0, 0);
  ASSERT_EQ(shmctl(foreign, IPC_RMID, nullptr), 0);
  daemon_.stop();
  // A daemon that does not answer the configuration request with it.
  startDaemon();
  std::vector<char> wrong(HB_REPLY_HEADER, 0);
  wrong[0] = HB_ROUTE;
  daemon_.queueReply(HB_GET_CONFIG_INFO, wrong);
  EXPECT_EQ(hb_init(), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 10);
  // A configuration whose adapter count wraps the size check.
  daemon_.queueReply(HB_GET_CONFIG_INFO, wrappingConfigReply());
  set_hb_errno(0);
  EXPECT_EQ(hb_init(), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 10);
  EXPECT_EQ(hb_init(), Hb_Success) << hb_get_errno();
}

TEST_F(ClientTest, DaemonOfAnotherUserIsRefused) {
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(done[1]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    TopoDaemon d;
    if (!d.start(base_, sampleScript())) _exit(3);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(4);
    (void)!read(done[0], &c, 1);
    d.stop();
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(hb_init(), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 15);
  close(done[1]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  close(ready[0]);
}

}  // namespace
