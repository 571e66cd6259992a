// winnetconf's interface requests over the fake machine's adapters.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "helper_frame.h"
#include "plat_packet.h"
#include "ioctl_win_60.h"
#include "win32_iphlp.h"
#include "win32_svc.h"

namespace {

const char* kGuidA = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
const char* kGuidB = "{6A1B0F0E-1111-2222-3333-444455556666}";

void machine() {
  fake_net::Adapter a;
  a.name = kGuidA;
  a.friendlyName = u"Ethernet 1";
  a.addresses = {{"10.1.2.3", "255.255.0.0", 16},
                 {"192.168.7.9", "255.255.255.0", 24},
                 {"172.16.0.5", "255.240.0.0", 12, IFF_UP | IFF_POINTTOPOINT}};
  fake_net::Adapter lo;
  lo.name = "{Loopback Pseudo}";
  lo.addresses = {{"127.0.0.1", "255.0.0.0", 8, IFF_UP | IFF_BROADCAST | IFF_LOOPBACK}};
  fake_net::Adapter none;
  none.name = kGuidB;
  fake_net::setAdapters({a, lo, none});
}

std::string ip(const unsigned char* sa) {
  char text[16];
  inet_ntop(AF_INET, sa + 4, text, sizeof text);
  return text;
}

std::vector<unsigned char> ifreq(const std::string& name) {
  std::vector<unsigned char> r(IFREQ_SIZE, 0xEE);
  std::memset(r.data(), 0, IFNAME_SIZE);
  std::memcpy(r.data(), name.data(), name.size());
  return r;
}

// One request through the dispatcher; the reply packet's bytes.
std::vector<unsigned char> dispatch(int32_t cmd, std::vector<unsigned char> body) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  // Room for the whole reply, written before it is read.
  fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
  int saved = dup(1);
  dup2(p[1], 1);
  close(p[1]);
  siocg_reqhdr hdr{int32_t(8 + body.size()), cmd};
  body.resize(SIOCG_BODY_MAX, 0);
  handle_ioctl_request(&hdr, reinterpret_cast<char*>(body.data()), int(hdr.msglen - 8));
  dup2(saved, 1);
  close(saved);
  std::vector<unsigned char> out;
  unsigned char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  close(p[0]);
  return out;
}

int32_t word(const std::vector<unsigned char>& b, size_t off) {
  int32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

TEST(Netconf, InterfaceListNamesEveryAddress) {
  machine();
  std::vector<unsigned char> buf(10 * IFREQ_SIZE);
  int used = 0;
  ASSERT_EQ(ioctl_SIOCGIFCONF(buf.data(), int(buf.size()), &used), 0);
  ASSERT_EQ(used, 5 * IFREQ_SIZE);
  const std::string g = "4D36E972-E325-11CE-BFC1-08002BE10318";
  std::vector<std::pair<std::string, std::string>> expect = {
      {g, "10.1.2.3"}, {g + ":1", "192.168.7.9"}, {g + ":2", "172.16.0.5"},
      {"Loopback-Pseudo", "127.0.0.1"}, {"6A1B0F0E-1111-2222-3333-444455556666", "0.0.0.0"}};
  for (size_t i = 0; i < expect.size(); ++i) {
    const unsigned char* e = buf.data() + i * IFREQ_SIZE;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e)), expect[i].first);
    EXPECT_EQ(e[IFNAME_SIZE], 2);
    EXPECT_EQ(ip(e + IFNAME_SIZE), expect[i].second);
  }
  // One entry short of room.
  EXPECT_EQ(ioctl_SIOCGIFCONF(buf.data(), 4 * IFREQ_SIZE + 79, &used), -1);
  EXPECT_EQ(errno, WNC_EINVAL);
}

TEST(Netconf, SingleInterfaceReads) {
  machine();
  const std::string g = "4D36E972-E325-11CE-BFC1-08002BE10318";
  struct Case {
    int32_t cmd;
    std::string name;
    int rc, err;
    std::string addr;  // the union's address, or the flags in hex
  } cases[] = {
      {SIOCGIFADDR_CODE, g + ":2", 0, 0, "172.16.0.5"},
      {SIOCGIFADDR_CODE, "{" + g + "}", 0, 0, "10.1.2.3"},
      {SIOCGIFBRDADDR_CODE, g, 0, 0, "10.1.255.255"},
      {SIOCGIFNETMASK_CODE, g + ":1", 0, 0, "255.255.255.0"},
      {SIOCGIFDSTADDR_CODE, g, 0, 0, "0.0.0.0"},
      {SIOCGIFDSTADDR_CODE, g + ":2", 0, 0, "172.31.255.255"},
      {SIOCGIFFLAGS_CODE, g, 0, 0, "8043"},
      {SIOCGIFFLAGS_CODE, "Loopback-Pseudo", 0, 0, "49"},
      {SIOCGIFFLAGS_CODE, "no-such", 0, 0, "0"},
      {SIOCGIFADDR_CODE, "no-such", -1, WNC_EADDRNOTAVAIL, ""},
      {SIOCGIFADDR_CODE, g + ":3", -1, WNC_EADDRNOTAVAIL, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.cmd & 0xff));
    std::vector<unsigned char> r = ifreq(c.name);
    errno = 0;
    EXPECT_EQ(ioctl_SIOCGIF(c.cmd, r.data()), c.rc);
    EXPECT_EQ(errno, c.err);
    const unsigned char* u = r.data() + IFNAME_SIZE;
    if (c.cmd == SIOCGIFFLAGS_CODE) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%x", unsigned(u[0] | u[1] << 8));
      EXPECT_EQ(hex, c.addr);
    } else if (c.rc == 0) {
      EXPECT_EQ(ip(u), c.addr);
    }
    if (c.rc != 0 || c.addr == "0.0.0.0") {
      EXPECT_EQ(std::vector<unsigned char>(u, u + 16), std::vector<unsigned char>(16, 0));
    }
  }
}

TEST(Netconf, AddressListing) {
  machine();
  fake_net::Adapter down;
  down.name = "{Down}";
  down.operStatus = 2;
  down.addresses = {{"10.9.0.1", "255.255.240.0", 20, IFF_UP, false}};
  fake_net::Adapter quiet;
  quiet.name = "{Quiet}";
  quiet.flags = IP_ADAPTER_NO_MULTICAST;
  quiet.addresses = {{"10.8.0.1", "255.255.240.0", 20, IFF_UP, false}};
  fake_net::Adapter a;
  a.name = kGuidA;
  a.addresses = {{"10.1.2.3", "255.255.0.0", 16}, {"192.168.7.9", "255.255.255.0", 22, IFF_UP, false}};
  fake_net::Adapter lo;
  lo.name = "{Loopback}";
  lo.addresses = {{"127.0.0.1", "255.0.0.0", 8, IFF_UP | IFF_BROADCAST | IFF_LOOPBACK}};
  fake_net::setAdapters({a, lo, down, quiet});
  std::vector<unsigned char> req(4, 0);
  req[0] = 2;
  std::vector<unsigned char> out = dispatch(GETIFADDRS_CODE, req);
  ASSERT_EQ(out.size(), 16u + 8 + 16 + 6 * PLAT_IFADDR_SLOT_SIZE);
  EXPECT_EQ(word(out, 8), 0);
  EXPECT_EQ(word(out, 16), 5);
  EXPECT_EQ(word(out, 20), 6 * PLAT_IFADDR_SLOT_SIZE);
  const unsigned char* slots = out.data() + 16 + 8 + 16;
  const std::string g = "4D36E972-E325-11CE-BFC1-08002BE10318";
  struct Expect {
    std::string name, addr, mask;
    uint32_t flags;
  } expect[] = {
      {g, "10.1.2.3", "255.255.0.0", 0x8043},
      {g + ":1", "192.168.7.9", "255.255.252.0", 0x8041},
      {"Loopback", "127.0.0.1", "255.0.0.0", 0x49},
      {"Down", "10.9.0.1", "255.255.240.0", 0},
      {"Quiet", "10.8.0.1", "255.255.240.0", 0x41},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const unsigned char* s = slots + i * PLAT_IFADDR_SLOT_SIZE;
    EXPECT_EQ(word(out, 40 + i * PLAT_IFADDR_SLOT_SIZE + 4), PLAT_IFADDR_NAME_OFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + PLAT_IFADDR_NAME_OFF)), expect[i].name);
    EXPECT_EQ(ip(s + PLAT_IFADDR_ADDR_OFF), expect[i].addr);
    EXPECT_EQ(ip(s + PLAT_IFADDR_NETMASK_OFF), expect[i].mask);
    EXPECT_EQ(uint32_t(word(out, 40 + i * PLAT_IFADDR_SLOT_SIZE + 8)), expect[i].flags);
  }
  // The spare slot is zero.
  EXPECT_EQ(std::vector<unsigned char>(out.end() - PLAT_IFADDR_SLOT_SIZE, out.end()),
            std::vector<unsigned char>(PLAT_IFADDR_SLOT_SIZE, 0));
  // No adapter list: both packets, the second empty.
  fake_net::failAdapters(ERROR_NO_DATA);
  std::vector<unsigned char> failed = dispatch(GETIFADDRS_CODE, req);
  ASSERT_EQ(failed.size(), 16u + 8 + 16);
  EXPECT_EQ(word(failed, 8), -1);
  EXPECT_EQ(word(failed, 12), WNC_EINVAL);
  EXPECT_EQ(word(failed, 24), 16);
}

TEST(Netconf, AddressListingWithIpv6Slots) {
  fake_net::Adapter a;
  a.name = kGuidA;
  a.addresses = {{"10.1.2.3", "255.255.0.0", 16},
                 {"fe80::1", "", 64},
                 {"2001:db8::5", "", 56},
                 {"2001:db8::6", "", 200}};
  fake_net::Adapter quiet;
  quiet.name = "{Quiet}";
  quiet.flags = IP_ADAPTER_NO_MULTICAST;
  quiet.addresses = {{"::1", "", 128}};
  fake_net::setAdapters({a, quiet});
  const std::string g = "4D36E972-E325-11CE-BFC1-08002BE10318";
  struct Slot {
    std::string name, addr;
    int prefix;
    uint32_t flags;
  };
  struct Case {
    int family;
    std::vector<Slot> slots;
  };
  const Case cases[] = {
      // Aliases are counted per family: the first IPv6 address has the bare
      // name too.
      {0,
       {{g, "10.1.2.3", -1, 0x8043},
        {g, "fe80::1", 64, 0x8041},
        {g + ":1", "2001:db8::5", 56, 0x8041},
        {g + ":2", "2001:db8::6", 128, 0x8041},
        {"Quiet", "::1", 128, 0x41}}},
      {23,
       {{g, "fe80::1", 64, 0x8041},
        {g + ":1", "2001:db8::5", 56, 0x8041},
        {g + ":2", "2001:db8::6", 128, 0x8041},
        {"Quiet", "::1", 128, 0x41}}},
      {2, {{g, "10.1.2.3", -1, 0x8043}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    std::vector<unsigned char> req(4, 0);
    req[0] = uint8_t(c.family);
    std::vector<unsigned char> out = dispatch(GETIFADDRS_CODE, req);
    size_t n = c.slots.size();
    ASSERT_EQ(out.size(), 16u + 8 + 16 + (n + 1) * PLAT_IFADDR_SLOT_SIZE);
    EXPECT_EQ(word(out, 16), int32_t(n));
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const unsigned char* s = out.data() + 40 + i * PLAT_IFADDR_SLOT_SIZE;
      const Slot& e = c.slots[i];
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + PLAT_IFADDR_NAME_OFF)), e.name);
      EXPECT_EQ(uint32_t(word(out, 40 + i * PLAT_IFADDR_SLOT_SIZE + 8)), e.flags);
      if (e.prefix < 0) {
        EXPECT_EQ(ip(s + PLAT_IFADDR_ADDR_OFF), e.addr);
        continue;
      }
      // The Windows record: family 23, the address at byte 8.
      const unsigned char* a6 = s + PLAT_IFADDR_ADDR_OFF;
      EXPECT_EQ(a6[0] | a6[1] << 8, 23);
      char text[64];
      inet_ntop(AF_INET6, a6 + 8, text, sizeof text);
      EXPECT_EQ(std::string(text), e.addr);
      unsigned char mask[16] = {};
      for (int bit = 0; bit < e.prefix; ++bit) mask[bit / 8] |= uint8_t(0x80u >> (bit % 8));
      EXPECT_EQ(std::memcmp(s + PLAT_IFADDR_NETMASK_OFF + 8, mask, 16), 0);
      EXPECT_EQ(computePrefixFromNetmask(s + PLAT_IFADDR_NETMASK_OFF + 8), e.prefix);
    }
  }
}

TEST(Netconf, InterfaceLabel) {
  fake_net::Adapter a;
  a.name = kGuidA;
  a.friendlyName = u"R\u00e9seau \u2013 Ethernet";
  fake_net::Adapter b;
  b.name = kGuidB;
  b.friendlyName = std::u16string(300, u'\u00e9');
  fake_net::Adapter odd;
  odd.name = "{Odd}";
  odd.friendlyName = {u'A', char16_t(0xD800), u'B'};
  fake_net::setAdapters({a, b, odd});
  const std::string g = "4D36E972-E325-11CE-BFC1-08002BE10318";
  struct Case {
    std::string name;
    int retcode;
    std::string label;
  };
  const Case cases[] = {
      {g, 0, "R\xc3\xa9seau \xe2\x80\x93 Ethernet"},
      {g + ":2", 0, "R\xc3\xa9seau \xe2\x80\x93 Ethernet:2"},
      // Cut to the 256-byte field between characters, room kept for the alias.
      {"6A1B0F0E-1111-2222-3333-444455556666", 0, std::string(127 * 2, ' ')},
      {"6A1B0F0E-1111-2222-3333-444455556666:10", 0, std::string(126 * 2, ' ') + ":10"},
      {"Odd", 0, "A\xef\xbf\xbd" "B"},
      {"Unknown", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> body(IFREQ_LABEL_SIZE, 0xEE);
    std::memset(body.data(), 0, IFNAME_SIZE);
    std::memcpy(body.data(), c.name.data(), c.name.size());
    std::vector<unsigned char> out = dispatch(SIOCGIFLABEL_CODE, body);
    ASSERT_EQ(out.size(), 16u + IFREQ_LABEL_SIZE);
    EXPECT_EQ(word(out, 8), c.retcode);
    EXPECT_EQ(word(out, 12), c.retcode == 0 ? 0 : WNC_EINVAL);
    std::string label(reinterpret_cast<const char*>(out.data() + 16 + IFNAME_SIZE));
    std::string expect = c.label;
    if (expect.size() > 0 && expect[0] == ' ') {
      // Runs of e-acute.
      std::string run;
      for (size_t i = 0; i < expect.size() && expect[i] == ' '; i += 2) run += "\xc3\xa9";
      expect = run + expect.substr(run.size());
    }
    EXPECT_EQ(label, expect);
    EXPECT_LT(label.size(), size_t(IFLABEL_SIZE));
    EXPECT_EQ(out[16 + IFNAME_SIZE + IFLABEL_SIZE - 1], 0) << "the label field is cleared";
  }
  // No adapter list, and a name whose friendly name does not convert.
  fake_net::failAdapters(ERROR_NO_DATA);
  std::vector<unsigned char> body(IFREQ_LABEL_SIZE, 0);
  std::memcpy(body.data(), g.data(), g.size());
  std::vector<unsigned char> out = dispatch(SIOCGIFLABEL_CODE, body);
  EXPECT_EQ(word(out, 8), -1);
  EXPECT_EQ(word(out, 12), WNC_EINVAL);
  fake_svc::failCall("WideCharToMultiByte", ERROR_NOT_ENOUGH_MEMORY);
  out = dispatch(SIOCGIFLABEL_CODE, body);
  EXPECT_EQ(word(out, 8), -1);
  fake_svc::reset();
}

TEST(Netconf, MtuAndHardwareAddress) {
  fake_net::Adapter a;
  a.name = kGuidA;
  a.mtu = 9000;
  a.ifType = 71;
  a.mac = {0x00, 0x15, 0x5d, 0x01, 0x02, 0x03, 0x04, 0x05};
  fake_net::Adapter b;
  b.name = kGuidB;
  b.mac = {0xaa, 0xbb};
  fake_net::setAdapters({a, b});
  const std::string g = "4D36E972-E325-11CE-BFC1-08002BE10318:2";
  std::vector<unsigned char> r = ifreq(g);
  ASSERT_EQ(ioctl_SIOCGIF_EX(SIOCGIFMTU_CODE, r.data()), 0);
  EXPECT_EQ(word(r, IFNAME_SIZE), 9000);
  EXPECT_EQ(word(r, IFNAME_SIZE + 4), 0);
  ASSERT_EQ(ioctl_SIOCGIF_EX(SIOCGIFHWADDR_CODE, r.data()), 0);
  EXPECT_EQ(std::vector<unsigned char>(r.begin() + IFNAME_SIZE, r.end()),
            (std::vector<unsigned char>{71, 0, 0x00, 0x15, 0x5d, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}));
  r = ifreq("6A1B0F0E-1111-2222-3333-444455556666");
  ASSERT_EQ(ioctl_SIOCGIF_EX(SIOCGIFHWADDR_CODE, r.data()), 0);
  EXPECT_EQ(std::vector<unsigned char>(r.begin() + IFNAME_SIZE, r.begin() + IFNAME_SIZE + 8),
            (std::vector<unsigned char>{6, 0, 0xaa, 0xbb, 0, 0, 0, 0}));
  r = ifreq("missing");
  errno = 0;
  EXPECT_EQ(ioctl_SIOCGIF_EX(SIOCGIFMTU_CODE, r.data()), -1);
  EXPECT_EQ(errno, WNC_EINVAL);
}

TEST(Netconf, AddAndDeleteIpv4Addresses) {
  machine();
  const std::string g = "4D36E972-E325-11CE-BFC1-08002BE10318";
  auto aliasreq = [](const std::string& name, const char* addr, const char* mask) {
    std::vector<unsigned char> r(IN_ALIASREQ_SIZE, 0);
    std::memcpy(r.data(), name.data(), name.size());
    r[64] = r[96] = 2;
    inet_pton(AF_INET, addr, r.data() + 68);
    inet_pton(AF_INET, mask, r.data() + 100);
    return r;
  };
  auto delreq = [](const std::string& name, const char* addr) {
    std::vector<unsigned char> r = ifreq(name);
    std::memset(r.data() + 64, 0, 16);
    r[64] = 2;
    inet_pton(AF_INET, addr, r.data() + 68);
    return r;
  };
  struct Case {
    bool add;
    std::string name;
    const char* addr;
    int rc;
  } cases[] = {
      {true, g + ":7", "10.1.9.9", 0},   // the alias is ignored
      {true, "{" + g + "}", "10.1.2.3", 1},  // in use
      {true, "no-such", "10.1.9.10", -1},
      {false, g, "10.1.2.3", -1},        // not added here: the system refuses
      {false, g, "10.1.9.9", 0},
      {false, g, "10.1.9.9", -1},        // gone
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.add ? "add " : "delete ") + c.addr);
    errno = 0;
    int rc = c.add ? winnetconf_addIPAddress(aliasreq(c.name, c.addr, "255.255.0.0").data())
                   : winnetconf_deleteIPAddress(delreq(c.name, c.addr).data());
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(errno, rc == 0 ? 0 : WNC_EINVAL);
    if (c.add && c.rc == 0) {
      // The new address is the adapter's fourth.
      std::vector<unsigned char> r = ifreq(g + ":3");
      ASSERT_EQ(ioctl_SIOCGIF(SIOCGIFADDR_CODE, r.data()), 0);
      EXPECT_EQ(ip(r.data() + IFNAME_SIZE), c.addr);
    }
  }
}

TEST(Netconf, PrefixFromNetmask) {
  struct Case {
    const char* mask;
    int prefix;
  } cases[] = {{"ffff:ffff:ffff:ff00::", 56}, {"ffff:ffff:ffff:ffff::", 64}, {"::", 0},
               {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128}, {"8000::", 1}, {"ffff:ffff:ffff:ffff:ffff:fffe::", 95}};
  for (auto& c : cases) {
    unsigned char m[16];
    ASSERT_EQ(inet_pton(AF_INET6, c.mask, m), 1);
    EXPECT_EQ(computePrefixFromNetmask(m), c.prefix) << c.mask;
  }
}

TEST(Netconf, AddIpv6AddressOnTheAdaptersOwnInterface) {
  machine();
  std::vector<unsigned char> req(IN6_ALIASREQ_SIZE, 0);
  std::string name = "4D36E972-E325-11CE-BFC1-08002BE10318";
  std::memcpy(req.data(), name.data(), name.size());
  unsigned char addr[16], mask[16];
  inet_pton(AF_INET6, "fd00:1:2:3::9", addr);
  inet_pton(AF_INET6, "ffff:ffff:ffff:ff00::", mask);
  req[64] = 23;
  std::memcpy(req.data() + 64 + 8, addr, 16);
  req[120] = 23;
  std::memcpy(req.data() + 120 + 8, mask, 16);
  ASSERT_EQ(winnetconf_addIP6Address(req.data()), 0);
  auto rows = fake_net::createdRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::memcmp(rows[0].Address.Ipv6 + 8, addr, 16), 0);
  EXPECT_EQ(rows[0].OnLinkPrefixLength, 56);
  // The first adapter of the fake machine: its own LUID and IPv6 index.
  EXPECT_EQ(rows[0].InterfaceLuid.Value, 0x0006000000000001ull);
  EXPECT_EQ(rows[0].InterfaceIndex, 101u);
  struct Case {
    DWORD error;
    const char* name;
    int rc;
  } cases[] = {{1221, nullptr, 1}, {5, nullptr, -1}, {0, "4D36E972-E325-11CE-BFC1-08002BE10318:1", -1}};
  for (auto& c : cases) {
    std::vector<unsigned char> r = req;
    if (c.name) {
      std::memset(r.data(), 0, IFNAME_SIZE);
      std::memcpy(r.data(), c.name, std::strlen(c.name));
    }
    fake_net::failCreateRow(c.error);
    errno = 0;
    EXPECT_EQ(winnetconf_addIP6Address(r.data()), c.rc);
    EXPECT_EQ(errno, WNC_EINVAL);
    fake_net::failCreateRow(0);
  }
  EXPECT_EQ(fake_net::createdRows().size(), 1u);

  // Deleting by address alone; the name is not used.
  std::vector<unsigned char> del(IN6_IFREQ_SIZE, 0);
  del[64] = 23;
  std::memcpy(del.data() + 64 + 8, addr, 16);
  struct Del {
    DWORD tableError, deleteError;
    int rc;
  } dels[] = {{8, 0, -1}, {0, 5, -1}, {0, 0, 0}, {0, 0, -1}};
  for (auto& d : dels) {
    fake_net::failRowTable(d.tableError);
    fake_net::failDeleteRow(d.deleteError);
    errno = 0;
    EXPECT_EQ(winnetconf_delIP6Address(del.data()), d.rc);
    EXPECT_EQ(errno, d.rc == 0 ? 0 : WNC_EINVAL);
    fake_net::failDeleteRow(0);
  }
  EXPECT_TRUE(fake_net::createdRows().empty());
}

TEST(Netconf, InterfaceListRequestThroughTheDispatcher) {
  machine();
  auto req = [](int32_t ifcLen) {
    std::vector<unsigned char> b(8, 0);
    std::memcpy(b.data(), &ifcLen, 4);
    std::memset(b.data() + 4, 0x55, 4);
    return b;
  };
  // Room for all: exactly the entries come back.
  std::vector<unsigned char> ok = dispatch(SIOCGIFCONF_CODE, req(1000));
  ASSERT_EQ(ok.size(), 16u + 5 * IFREQ_SIZE);
  EXPECT_EQ(word(ok, 0), int32_t(ok.size()));
  EXPECT_EQ(word(ok, 8), 0);
  // Too little room: the requested length of zero bytes.
  std::vector<unsigned char> small = dispatch(SIOCGIFCONF_CODE, req(100));
  ASSERT_EQ(small.size(), 116u);
  EXPECT_EQ(word(small, 8), -1);
  EXPECT_EQ(word(small, 12), WNC_EINVAL);
  EXPECT_EQ(std::vector<unsigned char>(small.begin() + 16, small.end()), std::vector<unsigned char>(100, 0));
  // A huge length is capped; a negative one refused.
  fake_net::failAdapters(ERROR_NO_DATA);
  std::vector<unsigned char> huge = dispatch(SIOCGIFCONF_CODE, req(0x7fffffff));
  EXPECT_EQ(huge.size(), 16u + IFCONF_MAX);
  EXPECT_EQ(word(huge, 8), -1);
  std::vector<unsigned char> neg = dispatch(SIOCGIFCONF_CODE, req(-5));
  EXPECT_EQ(neg.size(), 16u);
  EXPECT_EQ(word(neg, 8), -1);
  EXPECT_EQ(word(neg, 12), WNC_EINVAL);
  // A single-interface read answers its 80-byte record in place.
  std::vector<unsigned char> brd = dispatch(SIOCGIFBRDADDR_CODE, ifreq("4D36E972-E325-11CE-BFC1-08002BE10318"));
  ASSERT_EQ(brd.size(), 96u);
  EXPECT_EQ(word(brd, 8), 0);
  EXPECT_EQ(ip(brd.data() + 16 + IFNAME_SIZE), "10.1.255.255");
}

}  // namespace
