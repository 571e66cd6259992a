/*
 * Checks the interface list calls, first against the machine's real interfaces and then against a
 * list and result codes scripted by the test. Lists from cu_ifs_getaddrs_2 belong to the caller
 * and go back through cu_ifs_free_2, which also takes null.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <string.h>

#include "qz_cu_net.h"

namespace {

// Builds an IPv4 address from text that must be valid, as the result of inet_pton is not looked
// at.
cu_ifs_addr_t v4(const char* text) {
  cu_ifs_addr_t a{};
  a.sin.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin.sin_addr);
  return a;
}

TEST(QzCuIfs, MachineListHoldsLoopbackAndComparesEqual) {
  ifs_info_array_t* a = nullptr;
  ifs_info_array_t* b = nullptr;
  ASSERT_EQ(cu_ifs_getaddrs_2(&a, CU_IFS_IPV4 | CU_IFS_IPV6), 0);
  ASSERT_EQ(cu_ifs_getaddrs_2(&b, CU_IFS_IPV4 | CU_IFS_IPV6), 0);
  cu_ifs_addr_t lo = v4("127.0.0.1");
  int i = cu_ifs_search_by_name_addr_2(a, nullptr, &lo);
  ASSERT_GE(i, 0);
  EXPECT_STREQ(a->ifs_i_entries[i]->ifs_name, "lo");
  EXPECT_EQ(a->ifs_i_entries[i]->ifs_base_addr.sin.sin_addr.s_addr, lo.sin.sin_addr.s_addr);
  EXPECT_EQ(cu_ifs_search_by_name_addr_2(a, "lo", &lo), i);
  EXPECT_EQ(cu_ifs_search_by_name_addr_2(a, "nosuch0", &lo), -1);
  EXPECT_EQ(cu_ifs_compare_2(a, b, 0), 0);
  // Flipping one flag makes the full comparison answer 1, while CU_IFS_CMP_ADDRS still finds the
  // lists equal until an address differs too.
  b->ifs_i_entries[i]->ifs_flags ^= IFF_UP;
  EXPECT_EQ(cu_ifs_compare_2(a, b, 0), 1);
  EXPECT_EQ(cu_ifs_compare_2(a, b, CU_IFS_CMP_ADDRS), 0);
  b->ifs_i_entries[i]->ifs_addr = v4("127.0.0.9");
  EXPECT_EQ(cu_ifs_compare_2(a, b, CU_IFS_CMP_ADDRS), 1);
  EXPECT_EQ(cu_ifs_compare_2(a, nullptr, 0), -1);

  char cur[CU_IFS_NAMELEN];
  EXPECT_EQ(cu_ifs_get_actual_ifname_2("lo", &lo, cur), 0);
  // A wrong name with a known address answers 1 and writes the real name to cur; an address on no
  // interface answers -1.
  EXPECT_EQ(cu_ifs_get_actual_ifname_2("eth7", &lo, cur), 1);
  EXPECT_STREQ(cur, "lo");
  cu_ifs_addr_t none = v4("192.0.2.250");
  EXPECT_EQ(cu_ifs_get_actual_ifname_2("lo", &none, cur), -1);

  ifs_info_array_t* only4 = nullptr;
  ASSERT_EQ(cu_ifs_getaddrs_2(&only4, CU_IFS_IPV4), 0);
  for (int32_t k = 0; k < only4->ifs_i_nelems; ++k) EXPECT_EQ(only4->ifs_i_entries[k]->ifs_addr.sa.sa_family, AF_INET);
  cu_ifs_free_2(a);
  cu_ifs_free_2(b);
  cu_ifs_free_2(only4);
  cu_ifs_free_2(nullptr);
}

TEST(QzCuIfs, TestListAndScriptedResults) {
  ifs_info_t e{};
  strcpy(e.ifs_name, "en0:1");
  e.ifs_addr = v4("192.0.2.7");
  // Lays out a count and one entry pointer like ifs_info_array_t, which the cast below depends on.
  struct {
    int32_t n;
    ifs_info_t* p[1];
  } raw{1, {&e}};
  cu_test_set_ifs(reinterpret_cast<ifs_info_array_t*>(&raw));
  ifs_info_array_t* l = nullptr;
  ASSERT_EQ(cu_ifs_getaddrs_2(&l, 3), 0);
  ASSERT_EQ(l->ifs_i_nelems, 1);
  EXPECT_STREQ(l->ifs_i_entries[0]->ifs_name, "en0:1");
  cu_ifs_free_2(l);
  // CU_IFS_PARTIAL still hands out a list that must be freed; another code such as 5 leaves the
  // pointer null.
  cu_test_fail_ifs(CU_IFS_PARTIAL);
  EXPECT_EQ(cu_ifs_getaddrs_2(&l, 3), CU_IFS_PARTIAL);
  ASSERT_NE(l, nullptr);
  cu_ifs_free_2(l);
  cu_test_fail_ifs(5);
  EXPECT_EQ(cu_ifs_getaddrs_2(&l, 3), 5);
  EXPECT_EQ(l, nullptr);
  // Puts the real interface list back for tests that run later in this process.
  cu_test_fail_ifs(0);
  cu_test_set_ifs(nullptr);
}

}  // namespace
