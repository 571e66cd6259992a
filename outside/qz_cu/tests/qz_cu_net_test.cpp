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
  cu_test_set_time_offset(3600LL * 1000000);
  ASSERT_EQ(cu_gettimeofday_1(&b), 0);
  cu_test_set_time_offset(0);
  EXPECT_GE(b.tv_sec - a.tv_sec, 3599);
  EXPECT_LE(b.tv_sec - a.tv_sec, 3601);
  EXPECT_GE(b.tv_usec, 0);
  EXPECT_LT(b.tv_usec, 1000000);
}

TEST(QzCuNet, InterfaceListsHoldLoopbackAndCompare) {
  cu_ifs_list_t* a = nullptr;
  cu_ifs_list_t* b = nullptr;
  ASSERT_EQ(cu_ifs_getaddrs_2(CU_IFS_IPV4 | CU_IFS_IPV6, &a), 0);
  ASSERT_EQ(cu_ifs_getaddrs_2(CU_IFS_IPV4 | CU_IFS_IPV6, &b), 0);
  bool loop = false;
  for (uint32_t i = 0; i < a->count; ++i) {
    char text[CU_IPADDR_TEXTLEN];
    cu_ipaddr_ntop_1(a->entries[i].addr, text);
    if (strcmp(text, "127.0.0.1") == 0 && a->entries[i].family == AF_INET) loop = true;
  }
  EXPECT_TRUE(loop);
  EXPECT_EQ(cu_ifs_compare_2(a, b), 0);
  cu_ifs_list_t* v4 = nullptr;
  ASSERT_EQ(cu_ifs_getaddrs_2(CU_IFS_IPV4, &v4), 0);
  for (uint32_t i = 0; i < v4->count; ++i) EXPECT_EQ(v4->entries[i].family, AF_INET);
  if (b->count > 0) {
    b->entries[0].flags ^= 1;
    EXPECT_EQ(cu_ifs_compare_2(a, b), 1);
  }
  EXPECT_EQ(cu_ifs_compare_2(a, nullptr), -1);

  cu_ifs_entry_t e{};
  strcpy(e.name, "eth9");
  e.family = AF_INET;
  cu_ipaddr_pton_1("192.0.2.7", e.addr);
  cu_ifs_list_t fixed{1, &e};
  cu_test_set_ifs(&fixed);
  cu_ifs_list_t* c = nullptr;
  ASSERT_EQ(cu_ifs_getaddrs_2(CU_IFS_IPV4, &c), 0);
  cu_test_set_ifs(nullptr);
  ASSERT_EQ(c->count, 1u);
  EXPECT_STREQ(c->entries[0].name, "eth9");
  EXPECT_EQ(cu_ifs_compare_2(c, &fixed), 0);
  cu_ifs_free_2(a);
  cu_ifs_free_2(b);
  cu_ifs_free_2(c);
  cu_ifs_free_2(v4);
  cu_ifs_free_2(nullptr);
}

}  // namespace
