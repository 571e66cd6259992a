/*
 * Checks the conversion of addresses between text and 16 bytes, and the clock with a test offset
 * added.
 */
#include "qz_cu_net.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>

namespace {

TEST(QzCuNet, AddressTexts) {
  struct Case {
    const char* in;
    int ok;
    const char* out;
  } cases[] = {{"127.0.0.2", 1, "127.0.0.2"},
               {"::1", 1, "::1"},
               {"fe80::1:2", 1, "fe80::1:2"},
               {"::ffff:10.1.2.3", 1, "10.1.2.3"},
               {"10.1.2", 0, ""},
               {"", 0, ""},
               {"node1", 0, ""}};
  for (const Case& c : cases) {
    unsigned char a[16];
    memset(a, 0xaa, sizeof a);
    ASSERT_EQ(cu_ipaddr_pton_1(c.in, a) != 0, c.ok != 0) << c.in;
    if (!c.ok) continue;
    char text[CU_IPADDR_TEXTLEN];
    cu_ipaddr_ntop_1(a, text);
    EXPECT_STREQ(text, c.out);
  }
  unsigned char v4[16];
  ASSERT_NE(cu_ipaddr_pton_1("1.2.3.4", v4), 0);
  const unsigned char want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
  EXPECT_EQ(memcmp(v4, want, 16), 0);
  EXPECT_EQ(cu_ipaddr_pton_1(nullptr, v4), 0);
}

TEST(QzCuNet, TimeOffset) {
  struct timeval a, b;
  ASSERT_EQ(cu_gettimeofday_1(&a), 0);
  // One hour in microseconds, 3600000000, does not fit a signed 32-bit int, hence the LL.
  cu_test_set_time_offset(3600LL * 1000000);
  ASSERT_EQ(cu_gettimeofday_1(&b), 0);
  cu_test_set_time_offset(0);
  // The two readings are taken at different moments and compared in whole seconds, so one second
  // of slack is allowed each way.
  EXPECT_GE(b.tv_sec - a.tv_sec, 3599);
  EXPECT_LE(b.tv_sec - a.tv_sec, 3601);
  EXPECT_GE(b.tv_usec, 0);
  EXPECT_LT(b.tv_usec, 1000000);
}

}  // namespace
