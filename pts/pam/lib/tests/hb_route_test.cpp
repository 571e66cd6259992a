#include "hb_route.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sem.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TopoDaemon.h"

using topsvcs::makeAdapter;
using topsvcs::v4Mapped;

namespace {

class RouteTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hbrouteXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("HB_SERVER_SOCKET", (dir_ + "/server_socket").c_str(), 1);
    unsetenv("HA_DOMAIN_NAME");
    unsetenv("HA_SYSPAR_NAME");
    SERVER_SOCK_FNAME_SEMA[0] = '\0';
    topsvcs::Script s;
    s.maxNodes = 10;
    s.adaptersPerNode = 1;
    for (uint32_t n : {0u, 3u, 4u, 5u, 7u, 9u})
      s.adapters.push_back(makeAdapter(n, 0x0A000000 + n, 0, "ether"));
    s.networks = {topsvcs::makeNetwork("net0", "ether")};
    ASSERT_TRUE(daemon_.start(dir_ + "/server_socket", s));
    ASSERT_EQ(hb_init(), Hb_Success) << hb_get_errno();
  }
  void TearDown() override {
    hb_terminate();
    daemon_.stop();
    ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0);
  }
  // The body of the last daemon routing request.
  std::vector<char> lastRouting(size_t n) {
    EXPECT_TRUE(daemon_.waitRequests(n, 2000));
    auto r = daemon_.requests();
    EXPECT_EQ(r.back().kind, HB_DAEMON_ROUTING_REQUEST);
    return r.back().body;
  }
  static int32_t word(const std::vector<char>& b, size_t off) {
    int32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
  }

  std::string dir_;
  topsvcs::TopoDaemon daemon_;
};

TEST_F(RouteTest, RoutesReadUnderTheSemaphores) {
  Hb_Source_Route r{};
  uint16_t len = 0;
  EXPECT_EQ(hb_read_route(3, &r, &len), Hb_Failure);  // header sequence 0
  EXPECT_EQ(hb_get_errno(), 6);
  daemon_.setRoute(3, {v4Mapped(0x0A000009), v4Mapped(0x0A000003)});
  daemon_.setRoute(5, {}, true);
  ASSERT_EQ(hb_read_ip_route(3, &r, &len), Hb_Success) << hb_get_errno();
  EXPECT_EQ(len, 2);
  EXPECT_EQ(r.hops[1].u.v4.v4_in_v6_ipv4, htonl(0x0A000003));
  EXPECT_EQ(hb_read_route(5, &r, &len), Hb_Success);
  EXPECT_EQ(hb_read_ip_route(5, &r, &len), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 49);
  EXPECT_EQ(semctl(hb_semaphore_id(), 0, GETVAL), 0);  // no reader left inside
  // Node 4 has no route; a number beyond 16 bits names no node, not the one
  // its low bits name (3 has a route).
  struct { int node; int err; } bad[] = {
      {4, 6}, {10, 4}, {-1, 4}, {65536 + 10, 4}, {65536 + 3, 4}};
  for (auto b : bad) {
    EXPECT_EQ(hb_read_route(b.node, &r, &len), Hb_Failure) << b.node;
    EXPECT_EQ(hb_get_errno(), b.err) << b.node;
  }
  // A node count raised after start-up does not reach beyond the table.
  daemon_.configHeader()->number_of_nodes = 129;
  daemon_.setRoute(9, {v4Mapped(9)});
  EXPECT_EQ(hb_read_route(9, &r, &len), Hb_Success);
  global_config_tbl.Hb_max_nodes = 129;
  EXPECT_EQ(hb_read_route(10, &r, &len), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 4);
  global_config_tbl.Hb_max_nodes = 10;
  daemon_.configHeader()->number_of_nodes = 10;
  // An entry lagging behind the header, and one longer than a route holds.
  daemon_.routes()[3].sequence_number -= 1;
  EXPECT_EQ(hb_read_route(3, &r, &len), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 6);
  daemon_.setRoute(3, {v4Mapped(1)});
  daemon_.routes()[3].length = 12;
  EXPECT_EQ(hb_read_route(3, &r, &len), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 10);
  // While the daemon rewrites the table, readers wait.
  int sem = hb_semaphore_id();
  sembuf bar{1, 1, 0};
  ASSERT_EQ(semop(sem, &bar, 1), 0);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    Hb_Source_Route rr;
    uint16_t l;
    hb_read_route(5, &rr, &l);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  sembuf lift{1, -1, 0};
  ASSERT_EQ(semop(sem, &lift, 1), 0);
  reader.join();
  EXPECT_TRUE(done);
}

// A read without the semaphores sees every change the daemon makes: a
// generation number reused after the table was invalidated, a cleared entry,
// bytes rewritten in place, a route turned non-IP.
TEST_F(RouteTest, EveryRouteChangeSeenWithoutTheSemaphores) {
  Hb_Source_Route r{};
  uint16_t len = 0;
  auto hop = [&](int i) { return ntohl(r.hops[i].u.v4.v4_in_v6_ipv4); };
  daemon_.setRoute(3, {v4Mapped(0x0A000001)});
  const uint32_t generation = daemon_.configHeader()->sequence_number;
  ASSERT_EQ(hb_read_ip_route(3, &r, &len), Hb_Success);
  // Unchanged since a thread's locked read, the route is taken even while
  // the daemon bars readers to rewrite the table.
  int sem = hb_semaphore_id();
  std::atomic<bool> barred{false}, done{false};
  std::thread reader([&] {
    Hb_Source_Route rr{};
    uint16_t l = 0;
    EXPECT_EQ(hb_read_ip_route(3, &rr, &l), Hb_Success);
    sembuf bar{1, 1, 0};
    EXPECT_EQ(semop(sem, &bar, 1), 0);
    barred = true;
    EXPECT_EQ(hb_read_ip_route(3, &rr, &l), Hb_Success);
    done = true;
  });
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool tookIt = done;
  while (!barred) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sembuf lift{1, -1, 0};
  ASSERT_EQ(semop(sem, &lift, 1), 0);
  reader.join();
  EXPECT_TRUE(tookIt);

  daemon_.invalidateRoutes();
  EXPECT_EQ(hb_read_ip_route(3, &r, &len), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 6);
  ASSERT_EQ(hb_read_ip_route(5, &r, &len), Hb_Failure);
  // The table rebuilt up to the same generation with another route for 3.
  daemon_.invalidateRoutes();
  for (uint32_t g = 1; g < generation; ++g) daemon_.setRoute(5, {v4Mapped(g)});
  daemon_.setRoute(3, {v4Mapped(0x0A000002)});
  ASSERT_EQ(daemon_.configHeader()->sequence_number, generation);
  ASSERT_EQ(hb_read_ip_route(3, &r, &len), Hb_Success);
  EXPECT_EQ(hop(0), 0x0A000002u);
  ASSERT_EQ(hb_read_ip_route(3, &r, &len), Hb_Success);
  EXPECT_EQ(hop(0), 0x0A000002u);
  // Cleared, then set again to the route it had.
  daemon_.clearRoute(3);
  EXPECT_EQ(hb_read_ip_route(3, &r, &len), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 6);
  daemon_.setRoute(3, {v4Mapped(0x0A000002)});
  ASSERT_EQ(hb_read_ip_route(3, &r, &len), Hb_Success);
  EXPECT_EQ(len, 1);
  // Bytes of the entry rewritten without a new generation.
  daemon_.routes()[3].ip_option.hops[1] = v4Mapped(0x0A000004);
  daemon_.routes()[3].length = 2;
  ASSERT_EQ(hb_read_ip_route(3, &r, &len), Hb_Success);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(hop(1), 0x0A000004u);
  daemon_.routes()[3].ip_option.hops[0] = v4Mapped(0x0A000005);
  ASSERT_EQ(hb_read_ip_route(3, &r, &len), Hb_Success);
  EXPECT_EQ(hop(0), 0x0A000005u);
  daemon_.setRoute(3, {}, true);
  ASSERT_EQ(hb_read_route(3, &r, &len), Hb_Success);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(hb_read_ip_route(3, &r, &len), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 49);
  EXPECT_EQ(semctl(sem, 0, GETVAL), 0);
}

// Reads while the daemon rewrites the entry from another thread: every route
// read whole is one the daemon wrote (n hops, each the address n), never a
// mix of two, and a read that fails names a missing route.
TEST_F(RouteTest, RouteReadWholeWhileTheDaemonRewritesIt) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint32_t i = 0; !stop; ++i) {
      const uint32_t n = 1 + i % 11;
      if (i % 97 == 0) daemon_.invalidateRoutes();
      if (i % 89 == 0) daemon_.clearRoute(3);
      daemon_.setRoute(3, std::vector<Hb_IP_address6>(n, v4Mapped(n)));
    }
  });
  int good = 0, missing = 0;
  for (int i = 0; i < 20000 || good < 100; ++i) {
    Hb_Source_Route r;
    memset(&r, 0xee, sizeof r);
    uint16_t len = 0;
    if (hb_read_ip_route(3, &r, &len) != Hb_Success) {
      ASSERT_EQ(hb_get_errno(), 6);
      ++missing;
      continue;
    }
    ++good;
    ASSERT_GE(len, 1);
    ASSERT_LE(len, 11);
    for (int h = 0; h < 11; ++h) {
      const Hb_IP_address6 want = h < len ? v4Mapped(len) : Hb_IP_address6{};
      ASSERT_EQ(memcmp(&r.hops[h], &want, sizeof want), 0) << "hop " << h << " of " << len;
    }
  }
  stop = true;
  writer.join();
  EXPECT_GT(good, 0);
  EXPECT_EQ(semctl(hb_semaphore_id(), 0, GETVAL), 0);
}

TEST_F(RouteTest, RouteAskedOfTheDaemon) {
  daemon_.setRoute(3, {v4Mapped(0x0A000003)});
  Hb_Source_Route r{};
  uint16_t len = 0;
  ASSERT_EQ(hb_get_route(3, &r, &len), Hb_Success) << hb_get_errno();
  EXPECT_EQ(len, 1);
  EXPECT_EQ(r.hops[0].u.v4.v4_in_v6_ipv4, htonl(0x0A000003));
  auto reqs = daemon_.requests();
  EXPECT_EQ(reqs.back().kind, HB_GET_ROUTE);
  EXPECT_EQ(reqs.back().len, 3);
  struct { int node; int err; } bad[] = {{4, 6}, {1, 9}, {10, 4}, {65536 + 3, 4}};
  for (auto b : bad) {
    EXPECT_EQ(hb_get_route(b.node, &r, &len), Hb_Failure) << b.node;
    EXPECT_EQ(hb_get_errno(), b.err) << b.node;
  }
  std::vector<char> shortReply(HB_REPLY_HEADER, 0);
  shortReply[0] = HB_ROUTE;
  shortReply[56] = 1;
  daemon_.queueReply(HB_GET_ROUTE, shortReply);
  EXPECT_EQ(hb_get_route(3, &r, &len), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 10);
}

TEST_F(RouteTest, DaemonRoutedMulticast) {
  char a[9928];
  memset(a, 'm', sizeof a);
  int nodes[3] = {7, 3, 5};
  iovec one{a, sizeof a};
  ASSERT_EQ(hb_daemon_route_mcast(&one, 1, htons(1234), nodes, 3), Hb_Success) << hb_get_errno();
  EXPECT_EQ(std::vector<int>(nodes, nodes + 3), (std::vector<int>{3, 5, 7}));
  auto body = lastRouting(2);
  ASSERT_EQ(body.size(), 10000u);
  EXPECT_EQ(word(body, 0), 1234);
  EXPECT_EQ(word(body, 4), 20);
  EXPECT_EQ(word(body, 8), 1);
  EXPECT_EQ(word(body, 48), 0);
  EXPECT_EQ(word(body, 52), 3);
  EXPECT_EQ(word(body, 56), 3);
  EXPECT_EQ(word(body, 60), 5);
  EXPECT_EQ(word(body, 64), 7);
  EXPECT_EQ(word(body, 68), 9928);
  EXPECT_EQ(body[72], 'm');
  // No pieces: a message of size 0.
  int single[1] = {4};
  ASSERT_EQ(hb_daemon_route_mcast(&one, 0, 0, single, 1), Hb_Success);
  body = lastRouting(3);
  EXPECT_EQ(body.size(), 64u);
  EXPECT_EQ(word(body, 60), 0);

  std::vector<char> big(6000, 'x');
  iovec over[2] = {{big.data(), 6000}, {big.data(), 4001}};
  iovec withFourNodes{a, sizeof a + 0};
  char b[9929];
  iovec oneMore{b, sizeof b};
  iovec empty{a, 0};
  // Lengths whose sum wraps to a small number: each is refused on its own.
  iovec wraps[2] = {{a, 16}, {a, SIZE_MAX - 15}};
  iovec wrapsBelow[3] = {{a, 100}, {a, SIZE_MAX}, {a, 1}};
  iovec seven[7];
  for (auto& s : seven) s = {a, 1};
  struct { const char* what; const iovec* p; int count; std::vector<int> nodes; int err; } bad[] = {
      {"two equal nodes", &one, 1, {4, 4}, 4},
      {"duplicates after sorting", &one, 1, {4, 9, 4}, 4},
      {"pieces over the limit", over, 2, {3}, 53},
      {"body one byte over", &oneMore, 1, {3, 5, 7}, 53},
      {"piece lengths wrap to 0", wraps, 2, {3}, 53},
      {"piece lengths wrap below the limit", wrapsBelow, 3, {3}, 53},
      {"body over by node list", &withFourNodes, 1, {3, 5, 7, 9}, 53},
      {"empty piece", &empty, 1, {3}, 4},
      {"seven pieces", seven, 7, {3}, 4},
      {"no pieces array", nullptr, 0, {3}, 4},
      {"no nodes", &one, 1, {}, 4},
  };
  for (auto& c : bad) {
    std::vector<int> n = c.nodes;
    set_hb_errno(0);
    EXPECT_EQ(hb_daemon_route_mcast(c.p, c.count, 0, n.empty() ? nullptr : n.data(),
                                    static_cast<int>(n.size())),
              Hb_Failure)
        << c.what;
    EXPECT_EQ(hb_get_errno(), c.err) << c.what;
  }
  EXPECT_EQ(daemon_.requests().size(), 3u);  // nothing more was sent
}

TEST_F(RouteTest, SecurityKeysFromTheSegment) {
  security_information* s = daemon_.security();
  s->sequence_number = 7;
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
  sec_key_desc key{SEC_C_KEYTYPE_AES128_MD5, 1, 16, bytes, nullptr};
  sec_buffer_desc m{};
  ASSERT_EQ(sec_marshal_typed_key(&key, &m), 0);
  ASSERT_LE(m.length, 256);
  s->current_sec_status.securityOn = Hb_True;
  s->current_sec_status.keyCount = 1;
  s->current_sec_status.key.length = m.length;
  memcpy(s->current_sec_status.key.value, m.value, static_cast<size_t>(m.length));
  s->cache.keyCache[4] = s->current_sec_status.key;
  s->cache.keyCacheCount = 1;
  sec_release_buffer(&m);

  Hb_Sequence_Number seq = 0;
  ASSERT_EQ(hb_get_security_sequence(&seq), Hb_Success);
  EXPECT_EQ(seq, 7u);
  Hb_Security_Status cur{}, prev{};
  Hb_Key_Cache cache{};
  ASSERT_EQ(hb_get_security_infomation(&cur, &prev, &cache), Hb_Success);
  EXPECT_EQ(cur.securityOn, Hb_True);
  EXPECT_EQ(cur.key.type, static_cast<uint32_t>(SEC_C_KEYTYPE_AES128_MD5));
  ASSERT_EQ(cur.key.length, 16);
  EXPECT_EQ(memcmp(cur.key.value, bytes, 16), 0);
  EXPECT_EQ(prev.key.length, 0);
  EXPECT_EQ(prev.key.value, nullptr);
  EXPECT_EQ(cache.keyCache[4].length, 16);
  EXPECT_EQ(cache.keyCacheCount, 1u);
  EXPECT_EQ(hb_free_security_info_keys(&cur, &prev, &cache), Hb_Success);
  EXPECT_EQ(hb_free_security_info_keys(nullptr, nullptr, nullptr), Hb_Success);

  // Keys that do not fit their buffer or do not unmarshal fail without a
  // code of their own; a count beyond the ten entries fails with 10 before
  // any key is taken.
  struct { int32_t length; uint32_t count; int err; } bad[] = {{300, 1, 0}, {-1, 1, 0},
                                                               {5, 1, 0}, {0, 11, 10}};
  for (auto b : bad) {
    s->previous_sec_status.key.length = b.length;
    s->cache.keyCacheCount = b.count;
    set_hb_errno(0);
    Hb_Security_Status c2{}, p2{};
    Hb_Key_Cache k2{};
    EXPECT_EQ(hb_get_security_infomation(&c2, &p2, &k2), Hb_Failure) << b.length;
    EXPECT_EQ(hb_get_errno(), b.err) << b.length;
    if (b.err == 10) {
      EXPECT_EQ(c2.key.value, nullptr);
    }
    hb_free_security_info_keys(&c2, &p2, &k2);
  }
}

}  // namespace
