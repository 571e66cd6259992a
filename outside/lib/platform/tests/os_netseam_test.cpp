#include "os_netseam.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace {

struct Pair {
  int rx = -1, tx = -1;
  sockaddr_in to{};
  Pair() {
    rx = socket(AF_INET, SOCK_DGRAM, 0);
    tx = socket(AF_INET, SOCK_DGRAM, 0);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to);
    socklen_t len = sizeof to;
    getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
    int big = 1 << 20;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  ~Pair() {
    close(rx);
    close(tx);
  }
  void send(uint32_t v) {
    iovec iov{&v, sizeof v};
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    ASSERT_EQ(os_seam_sendmsg(tx, &m, 0), 4);
  }
  std::vector<uint32_t> drain() {
    std::vector<uint32_t> got;
    pollfd p{rx, POLLIN, 0};
    while (poll(&p, 1, 50) == 1) {
      uint32_t v;
      if (recv(rx, &v, sizeof v, 0) == 4) got.push_back(v);
    }
    return got;
  }
};

TEST(OsNetSeam, PassThroughKeepsEverything) {
  os_seam_configure(nullptr);
  Pair p;
  for (uint32_t i = 0; i < 50; ++i) p.send(i);
  std::vector<uint32_t> got = p.drain();
  ASSERT_EQ(got.size(), 50u);
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
}

TEST(OsNetSeam, DropsDuplicatesAndReorders) {
  os_seam_config_t cfg{20, 10, 10, 42};
  os_seam_configure(&cfg);
  Pair p;
  const uint32_t n = 1000;
  for (uint32_t i = 0; i < n; ++i) p.send(i);
  os_seam_flush();
  os_seam_stats_t s;
  os_seam_get_stats(&s);
  os_seam_configure(nullptr);
  std::vector<uint32_t> got = p.drain();
  EXPECT_GT(s.dropped, 120u);
  EXPECT_LT(s.dropped, 280u);
  EXPECT_GT(s.duplicated, 30u);
  EXPECT_GT(s.reordered, 30u);
  EXPECT_EQ(got.size(), n - s.dropped + s.duplicated);
  size_t outOfOrder = 0, dups = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    if (got[i] < got[i - 1]) ++outOfOrder;
    if (got[i] == got[i - 1]) ++dups;
  }
  EXPECT_GT(outOfOrder, 0u);
  EXPECT_GT(dups, 0u);
}

TEST(OsNetSeam, EverythingDropped) {
  os_seam_config_t cfg{200, 0, 0, 1};
  os_seam_configure(&cfg);
  Pair p;
  for (uint32_t i = 0; i < 20; ++i) p.send(i);
  os_seam_configure(nullptr);
  EXPECT_TRUE(p.drain().empty());
}

}  // namespace
