/*
 * Feeds made-up interface entries to nmNewAdapter and checks which adapter objects result, which
 * alias slots their addresses take and what status they report. The fixture opens the datagram
 * socket that flag queries use, installs a filter that decides which addresses may be monitored,
 * and captures the log. Since the interfaces are invented, several tests read the captured
 * messages as evidence of the path taken. The library keeps its adapter list in globals, so each
 * test ends with nmClose.
 */
#include "nm_testenv.h"

namespace {

using nmtest::entry;
using nmtest::ip;
using nmtest::logged;

// Accepts the addresses of 10.0.0.0/24 and 2001:db8::/64-style test nets.
int acceptTestNets(nmIPaddress6* a, char*) {
  if (nmIsIPv4(a)) return (ntohl(a->v4.v4addr) >> 8) == 0x0A0000 ? 1 : -1;
  // Only the first byte is compared, so fe80::1 and 2001:db8::1 pass, and ff02::1 and ::1 do not.
  return a->bytes[0] == 0x20 || a->bytes[0] == 0xFE ? 1 : -1;
}

class NmAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    dgramSocket = socket(AF_INET, SOCK_DGRAM, 0);
    netMapFunc = acceptTestNets;
    nmtest::capture();
  }
  void TearDown() override {
    // Runs while the socket and the log capture are still in place.
    nmClose();
    close(dgramSocket);
    nmSetLogFunction(nullptr);
  }
  // nmNewAdapter returns 1 whether it makes an object or adds to an existing one. A null result
  // here means that the entry joined an adapter already in the list.
  nmAdapter add(nmAdapter prev, const ifs_info_t& e) {
    nmAdapter a = nullptr;
    EXPECT_EQ(nmNewAdapter(&a, prev, &e, 77), 1);
    return a;
  }
};

TEST_F(NmAdapter, AliasInterfaceJoinsItsObject) {
  nmAdapter a = add(nullptr, entry("en0", "10.0.0.1", "10.0.0.1", "10.0.0.255"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(add(a, entry("en0:1", "10.0.0.2", "10.0.0.1")), nullptr);
  EXPECT_EQ(adapterList, a);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_EQ(a->nalias, 2);
  EXPECT_EQ(a->monitored_idx, 0);
  EXPECT_EQ(a->ipv4_base_idx, 0);
  EXPECT_EQ(a->context, 77u);
  EXPECT_STREQ(a->interfaceName, "en0");
  EXPECT_EQ(a->supported, 1);
  EXPECT_EQ(a->pstate, NMPSTATE_UNKNOWN);
  EXPECT_EQ(a->stimFunc, &ipStimFunc);
  EXPECT_EQ(a->networkID, 1);
  char text[NM_ADDR_TEXTLEN];
  EXPECT_STREQ(nmPrintAddress(a->broadcastAddress, text), "10.0.0.255");
  // Found by any of its addresses, not only the monitored one.
  EXPECT_EQ(nmGetAdapterByPaddr(ip("10.0.0.2")), a);
  EXPECT_EQ(nmGetAdapterByPaddr(ip("10.0.0.3")), nullptr);
  EXPECT_EQ(nmGetAdapterByName("en0"), a);
  // The interface en0 does not exist here: its flags say down.
  EXPECT_TRUE(logged("SIOCGIFFLAGS ioctl failed for en0"));
  EXPECT_EQ(a->istate, NMISTATE_DOWN);
}

TEST_F(NmAdapter, UnselectedAdapterHasNoStatus) {
  nmAdapter m = add(nullptr, entry("en0", "10.0.0.1"));
  // The filter refuses this address, so the object is created but has no monitored alias.
  nmAdapter o = add(m, entry("en1", "192.168.9.1"));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(m->next, o);
  EXPECT_EQ(o->supported, 0);
  EXPECT_STREQ(o->deviceName, "<None>");
  EXPECT_EQ(o->pstate, NMPSTATE_NONE);
  EXPECT_EQ(o->monitored_idx, -1);
  EXPECT_EQ(nmAdapterGetStatus(o), NMSTATUS_NOSTATUS);
  EXPECT_EQ(nmAdapterGetStatus(nullptr), NMSTATUS_NOADAPTER);
  EXPECT_EQ(nmAdapterGetNetwork(nullptr), -2);
  EXPECT_TRUE(logged("Interface 'en1' was not selected to be monitored, no status."));
}

TEST_F(NmAdapter, Ipv6Classification) {
  nmAdapter a = add(nullptr, entry("en0", "10.0.0.1"));
  // The multicast and loopback addresses fill slots 1 and 2 without being classified. That puts
  // fe80::1 in slot 3 and 2001:db8::1 in slot 4, and the later fe80::2 must not displace the first
  // link-local entry.
  add(a, entry("en0", "ff02::1", "fe80::1"));
  add(a, entry("en0", "::1", "fe80::1"));
  EXPECT_EQ(a->ipv6_linkl_idx, -1);
  EXPECT_EQ(a->ipv6_global_idx, -1);
  add(a, entry("en0", "fe80::1"));
  add(a, entry("en0", "2001:db8::1", "fe80::1"));
  add(a, entry("en0", "fe80::2", "fe80::1"));
  EXPECT_EQ(a->ipv6_linkl_idx, 3);
  EXPECT_EQ(a->ipv6_global_idx, 4);
  EXPECT_EQ(a->ipv6_base_idx, 3);
  EXPECT_EQ(a->nalias, 6);

  // A new object of an IPv6 entry classifies its first slot.
  nmAdapter b = add(a, entry("en1", "fe80::9"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ipv6_linkl_idx, 0);
  EXPECT_EQ(b->ipv6_global_idx, -1);
  EXPECT_EQ(b->ipv4_base_idx, -1);
}

TEST_F(NmAdapter, FullAliasTableKeepsMonitoredAndBase) {
  // The monitored entry comes last: the object is made by a base entry.
  nmAdapter head = add(nullptr, entry("en9", "10.0.0.99"));
  nmAdapter a = add(head, entry("en0", "192.168.0.1", "192.168.0.1"));
  ASSERT_NE(a, nullptr);
  for (int i = 1; i < NM_MAX_ALIASES; ++i) {
    char t[32];
    snprintf(t, sizeof t, "192.168.%d.%d", 1 + i / 250, 1 + i % 250);
    add(head, entry("en0", t, "192.168.0.1"));
  }
  ASSERT_EQ(a->nalias, NM_MAX_ALIASES);
  add(head, entry("en0", "192.168.200.1", "192.168.0.1"));  // dropped
  EXPECT_EQ(a->nalias, NM_MAX_ALIASES);
  EXPECT_EQ(nmGetAdapterByPaddr(ip("192.168.200.1")), nullptr);
  EXPECT_TRUE(logged("Exceeded NM_MAX_ALIASES."));

  // A base address takes the last slot; a monitored one then gives way to it.
  a->ipv4_base_idx = -1;
  add(head, entry("en0", "192.168.201.1", "192.168.201.1"));
  EXPECT_EQ(a->ipv4_base_idx, 255);
  nmAdapter dummy = nullptr;
  ifs_info_t mon = entry("en0", "10.0.0.5", "192.168.0.1");
  ASSERT_EQ(nmNewAdapter(&dummy, nullptr, &mon, 1), 1);
  // Slot 255 now holds the base address, so the monitored address has to take the one before it.
  EXPECT_EQ(a->monitored_idx, 254);
  EXPECT_TRUE(logged("Replaced aliasAddress[254] with 10.0.0.5"));
}

TEST_F(NmAdapter, OnlyTheFirstIbAdapterConsultsPeersFirst) {
  setenv("HA_NIM_NETMON_PING_PEERS_1ST", "", 1);
  nmAdapter a = add(nullptr, entry("ib0", "10.0.0.1"));
  EXPECT_EQ(a->ping_only_peers, 1);
  EXPECT_EQ(ping_peers_first, 1);
  // Cleared by hand so that a second adapter setting it again would show.
  ping_peers_first = 0;
  nmAdapter b = add(a, entry("ib1", "10.0.0.2"));
  EXPECT_EQ(b->ping_only_peers, 1);
  EXPECT_EQ(ping_peers_first, 0);
  EXPECT_EQ(nmtest::countLogged("Alternate order set"), 1);
  unsetenv("HA_NIM_NETMON_PING_PEERS_1ST");
}

TEST_F(NmAdapter, OtherFamiliesAreIgnored) {
  ifs_info_t e{};
  strcpy(e.ifs_name, "en0");
  e.ifs_addr.sa.sa_family = AF_UNIX;
  // A non-null start value proves that nmNewAdapter itself writes the null; the pointer is never
  // followed.
  nmAdapter a = reinterpret_cast<nmAdapter>(1);
  EXPECT_EQ(nmNewAdapter(&a, nullptr, &e, 0), 1);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(adapterList, nullptr);
  EXPECT_TRUE(logged("Unknown Address Family 1; returning"));
}

}  // namespace
