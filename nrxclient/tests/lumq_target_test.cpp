#include "lumq_target.h"

#include <arpa/inet.h>
#include <string.h>

#include "lumq_addr.h"
#include "nrx_socket_support.h"

namespace {

using namespace lumq;

class TargetTest : public nrxtest::NrxTest {
 protected:
  void SetUp() override {
    NrxTest::SetUp();
    enable_diag(nrxtest::socket_diag_config(path("diag.log")));
  }
};

sockaddr_storage addr(const char* text) {
  sockaddr_storage ss{};
  if (strchr(text, ':')) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &in6->sin6_addr), 1) << text;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &in->sin_addr), 1) << text;
  }
  return ss;
}

const sockaddr* sa(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr*>(&s); }

// A list of the given numeric addresses, built through the resolver.
addrinfo* list_of(std::initializer_list<const char*> texts) {
  addrinfo* head = nullptr;
  addrinfo* out = nullptr;
  std::vector<addrinfo*> parts;
  for (const char* t : texts) {
    addrinfo* one = nullptr;
    EXPECT_EQ(ipc_nrx_query_getaddrinfo(t, 0, AF_UNSPEC, SOCK_STREAM, AI_NUMERICHOST, &one, 0, nullptr,
                                        nullptr),
              0);
    parts.push_back(one);
  }
  // Chain the single-entry blocks into one list by cloning.
  for (size_t i = 0; i + 1 < parts.size(); ++i) parts[i]->ai_next = parts[i + 1];
  head = parts.empty() ? nullptr : parts[0];
  out = ipc_nrx_clone_addrinfo(head);
  for (addrinfo* p : parts) {
    p->ai_next = nullptr;
    ipc_nrx_free_addrinfo(p);
  }
  return out;
}

TEST_F(TargetTest, NumericLocationsAndHostNamesGetTheirKinds) {
  std::string canon;
  addrinfo* list = nullptr;
  EXPECT_EQ(name_resolute("127.0.0.1", canon, &list), kNumeric);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ipc_nrx_number_of_protocol(list, 1), 1);
  EXPECT_EQ(list->ai_family, AF_INET);
  ipc_nrx_free_addrinfo(list);

  EXPECT_EQ(name_resolute("::1", canon, &list), kNumeric);
  ipc_nrx_free_addrinfo(list);

  Target t;
  t.location = "localhost";
  EXPECT_EQ(resolve_target(t), kHostName);
  EXPECT_EQ(t.location_kind, kHostName);
  EXPECT_NE(t.addrs, nullptr);
  EXPECT_FALSE(t.canonical.empty());
  EXPECT_EQ(location_resolvable("localhost"), 1);

  Target bad;
  bad.location = "no-such-host.invalid";
  EXPECT_EQ(resolve_target(bad), kHostName);
  EXPECT_EQ(bad.addrs, nullptr);
  EXPECT_EQ(location_resolvable("no-such-host.invalid"), 0);
  EXPECT_NE(diag_log().find("name_resolute, ipc_nrx_query_getaddrinfo fails:"), std::string::npos);
}

TEST_F(TargetTest, AddressComparisonTreatsMappedIPv4AsEqual) {
  struct Case {
    const char* a;
    const char* b;
    int expect;
  } cases[] = {
      {"192.0.2.1", "::ffff:192.0.2.1", 0}, {"::ffff:192.0.2.1", "192.0.2.1", 0},
      {"192.0.2.1", "192.0.2.1", 0},        {"192.0.2.1", "192.0.2.2", -1},
      {"192.0.2.9", "192.0.2.2", 1},        {"192.0.2.1", "::ffff:192.0.2.2", -1},
      {"192.0.2.1", "::1", -1},             {"2001:db8::1", "2001:db8::2", -1},
      {"2001:db8::3", "2001:db8::2", 1},    {"::1", "::1", 0},
  };
  for (const Case& c : cases) {
    sockaddr_storage a = addr(c.a), b = addr(c.b);
    EXPECT_EQ(ipc_nrx_sock_cmp_ip_addr(sa(a), sa(b)), c.expect) << c.a << " vs " << c.b;
  }
  sockaddr_storage unix_addr{};
  unix_addr.ss_family = AF_UNIX;
  sockaddr_storage a = addr("192.0.2.1");
  EXPECT_EQ(ipc_nrx_sock_cmp_ip_addr(sa(a), sa(unix_addr)), -1);
  EXPECT_NE(diag_log().find("compare IPv4 mapped vs IPv6"), std::string::npos);
  EXPECT_NE(diag_log().find("unknown family, not ipv6 or ipv4"), std::string::npos);
}

TEST_F(TargetTest, ListsCountAndCompareByPosition) {
  addrinfo* a = list_of({"192.0.2.1", "2001:db8::1", "192.0.2.3"});
  addrinfo* b = list_of({"192.0.2.9", "2001:db8::1"});
  addrinfo* c = list_of({"198.51.100.1"});
  EXPECT_EQ(ipc_nrx_number_of_protocol(a, 1), 3);
  EXPECT_EQ(ipc_nrx_number_of_protocol(a, 2), 2);
  EXPECT_EQ(ipc_nrx_number_of_protocol(a, 4), 3);
  EXPECT_EQ(ipc_nrx_number_of_protocol(a, 8 | 0x20), 2);
  EXPECT_EQ(ipc_nrx_number_of_protocol(a, 16), 1);
  EXPECT_EQ(ipc_nrx_number_of_protocol(a, 3), 0);
  EXPECT_EQ(ipc_nrx_number_of_protocol(c, 2), 1);
  EXPECT_NE(diag_log().find("ipc_nrx_number_of_protocol, ip addres = 2001:db8::1"), std::string::npos);

  sockaddr_storage common{};
  EXPECT_TRUE(ipc_nrx_addr_lists_unchanged(a, b, &common));
  sockaddr_storage want = addr("2001:db8::1");
  EXPECT_EQ(ipc_nrx_sock_cmp_ip_addr(sa(common), sa(want)), 0);
  EXPECT_FALSE(ipc_nrx_addr_lists_unchanged(a, c, nullptr));
  EXPECT_FALSE(ipc_nrx_addr_lists_unchanged(a, nullptr, nullptr));
  EXPECT_EQ(ipc_nrx_host_addresses_text("h", a), "h@192.0.2.1,2001:db8::1,192.0.2.3");
  EXPECT_EQ(ipc_nrx_host_addresses_text(nullptr, nullptr), "NULL@");

  addrinfo* copy = ipc_nrx_clone_addrinfo(a);
  EXPECT_EQ(ipc_nrx_number_of_protocol(copy, 1), 3);
  EXPECT_TRUE(ipc_nrx_addr_lists_unchanged(a, copy, nullptr));
  for (addrinfo* l : {a, b, c, copy}) ipc_nrx_free_addrinfo(l);
}

TEST_F(TargetTest, HostCheckAcceptsOwnAndLoopbackAddressesOnly) {
  std::string text;
  sockaddr_storage foreign = addr("192.0.2.1");
  sockaddr_storage loop4 = addr("127.0.0.1"), loop6 = addr("::1"), mapped = addr("::ffff:127.0.0.1");
  EXPECT_EQ(ipcheck("192.0.2.1", sa(foreign), &text), 0);
  EXPECT_EQ(ipcheck("198.51.100.7", sa(foreign), &text), 1);
  EXPECT_EQ(ipcheck("localhost", sa(foreign), &text), 3);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(ipcheck("no-such-host.invalid", sa(foreign), &text), 2);
  for (const sockaddr_storage* l : {&loop4, &loop6, &mapped})
    EXPECT_EQ(ipcheck("198.51.100.7", sa(*l), nullptr), 0);

  Target local, remote, remote_name;
  local.location = "127.0.0.1";
  resolve_target(local);
  EXPECT_EQ(target_local_check("198.51.100.7", local), 0);
  remote.location = "192.0.2.1";
  resolve_target(remote);
  EXPECT_EQ(target_local_check("localhost", remote), 1);
  EXPECT_EQ(target_local_check("192.0.2.1", remote), 0);
  std::string log = diag_log();
  EXPECT_NE(log.find("ipcheck,node name 198.51.100.7 not match, invalid address cpu definition"),
            std::string::npos);
  EXPECT_NE(log.find("ipcheck, can not resolve the address no-such-host.invalid"), std::string::npos);
}

TEST_F(TargetTest, AddressTextsAndPorts) {
  unsigned char bytes[16];
  char text[64];
  EXPECT_EQ(ipc_inet_pton(AF_INET, "192.0.2.5", bytes), 1);
  EXPECT_STREQ(ipc_inet_ntop(AF_INET, bytes, text, sizeof text), "192.0.2.5");
  EXPECT_EQ(ipc_inet_pton(AF_INET6, "2001:db8::5", bytes), 1);
  EXPECT_STREQ(ipc_inet_ntop(AF_INET6, bytes, text, sizeof text), "2001:db8::5");
  EXPECT_EQ(ipc_inet_pton(AF_INET, "2001:db8::5", bytes), 0);
  EXPECT_EQ(ipc_inet_pton(AF_INET6, "localhost", bytes), 0);
  EXPECT_EQ(ipc_inet_pton(AF_UNIX, "x", bytes), 0);
  EXPECT_EQ(ipc_inet_ntop(AF_UNIX, bytes, text, sizeof text), nullptr);

  sockaddr_storage a = addr("2001:db8::5");
  EXPECT_EQ(ipc_nrx_sock_set_addr(reinterpret_cast<sockaddr*>(&a), sizeof(sockaddr_in6), htons(5529)), 0);
  EXPECT_EQ(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port, htons(5529));
  EXPECT_EQ(ipc_nrx_addr_port_text(sa(a), sizeof(sockaddr_in6), 5529), "2001:db8::5:5529");
  char host[64], serv[16];
  EXPECT_EQ(ipc_nrx_getnameinfo("peer", sa(a), sizeof(sockaddr_in6), host, sizeof host, serv, sizeof serv), 0);
  EXPECT_STREQ(host, "2001:db8::5");
  EXPECT_STREQ(serv, "5529");
  sockaddr_storage u{};
  u.ss_family = AF_UNIX;
  EXPECT_EQ(ipc_nrx_sock_set_addr(reinterpret_cast<sockaddr*>(&u), sizeof u, 1), -1);
  EXPECT_EQ(ipc_nrx_sock_ntop_host(sa(u), sizeof u, host, sizeof host), -1);

  char name[256];
  char* texts[4];
  ASSERT_EQ(ipc_nrx_gethostname(name, sizeof name, texts, 3), 0);
  EXPECT_GT(strlen(name), 0u);
  for (int i = 0; i < 4 && texts[i]; ++i) free(texts[i]);

  int err = 0;
  addrinfo* passive = ipc_nrx_passive_addresses(5529, AF_INET, &err);
  ASSERT_NE(passive, nullptr);
  EXPECT_EQ(reinterpret_cast<sockaddr_in*>(passive->ai_addr)->sin_addr.s_addr, htonl(INADDR_ANY));
  EXPECT_EQ(reinterpret_cast<sockaddr_in*>(passive->ai_addr)->sin_port, htons(5529));
  ipc_nrx_free_addrinfo(passive);
}

TEST_F(TargetTest, DescriptionHidesThePassword) {
  EXPECT_EQ(target_description(nullptr), "null target");
  Target t;
  t.channel = "nrx_target_01";
  t.location = "127.0.0.1";
  resolve_target(t);
  t.canonical = "loop";
  t.port = htons(5529);
  t.port_given = 1;
  EXPECT_EQ(target_description(&t), "[nrx_target_01] 127.0.0.1 <loop@127.0.0.1>:5529 1\n");
  t.pm_name = "tec";
  t.pm_number = 300000;
  t.secure.key_store = "ks.pem";
  t.secure.key_store_pw = "secret";
  t.secure.cipher_list = "TLS_RSA_WITH_AES_128_CBC_SHA";
  std::string d = target_description(&t);
  EXPECT_EQ(d,
            "[nrx_target_01] 127.0.0.1 <loop@127.0.0.1>:5529 1 --> pm tec 300000:0 --> ssl : "
            "key_store [ks.pem] key_store_pw [*******] SSL cipher list [TLS_RSA_WITH_AES_128_CBC_SHA]\n");
  EXPECT_EQ(d.find("secret"), std::string::npos);
  Target empty;
  EXPECT_EQ(target_description(&empty), "[NULL] NULL <NULL@>:0 0\n");
  t.location.assign(8000, 'x');
  EXPECT_EQ(target_description(&t).size(), 6143u);

  std::unique_ptr<Target> sub(copy_target(t));
  EXPECT_EQ(sub->pm_number, 300000u);
  EXPECT_TRUE(ipc_nrx_addr_lists_unchanged(sub->addrs, t.addrs, nullptr));
}

// One test owns the port mapper, so parallel test processes never race to
// start or stop it.
TEST_F(TargetTest, PortMapperGivesTheRegisteredPort) {
  nrxtest::Rpcbind rpcbind;
  if (!rpcbind.ok()) GTEST_SKIP() << "no rpcbind can be started on this host";
  const unsigned long kProg = 300000 + static_cast<unsigned long>(getpid() % 50000);
  struct Reg {
    unsigned long prog, vers;
    int port;
  } regs[] = {{kDefaultProgram, kDefaultProgram, 40111}, {kDefaultCtsProgram, kDefaultCtsProgram, 40112},
              {kProg, 1, 40113}, {kProg, 5, 40114}};
  for (const Reg& r : regs) ASSERT_TRUE(rpcbind.set(r.prog, r.vers, r.port)) << r.prog;

  Target t;
  t.location = "127.0.0.1";
  resolve_target(t);
  struct Case {
    uint32_t number, version;
    int cts;
    unsigned long prog, vers;
  } cases[] = {{0, 0, 0, kDefaultProgram, kDefaultProgram},
               {0, 0, 1, kDefaultCtsProgram, kDefaultCtsProgram},
               {static_cast<uint32_t>(kProg), 0, 0, kProg, 1},
               {static_cast<uint32_t>(kProg), 5, 0, kProg, 5}};
  for (const Case& c : cases) {
    t.pm_number = c.number;
    t.pm_version = c.version;
    t.cts = c.cts;
    int listed = nrxtest::Rpcbind::rpcinfo_port(c.prog, c.vers);
    EXPECT_NE(listed, 0);
    EXPECT_EQ(ntohs(lumq_get_port_for_target(t, 0)), listed) << c.prog << "v" << c.vers;
  }
  t.pm_number = static_cast<uint32_t>(kProg + 1);
  t.pm_version = 1;
  EXPECT_EQ(lumq_get_port_for_target(t, 0), 0);
  // Only the first address is asked: an unregistered answer there gives 0.
  t.pm_number = static_cast<uint32_t>(kProg);
  t.pm_version = 0;
  addrinfo* two = list_of({"127.0.0.1", "127.0.0.2"});
  ipc_nrx_free_addrinfo(t.addrs);
  t.addrs = two;
  EXPECT_EQ(ntohs(lumq_get_port_for_target(t, 0)), 40113);
  for (const Reg& r : regs) rpcbind.unset(r.prog, r.vers);
  EXPECT_EQ(lumq_get_port_for_target(t, 0), 0);
  EXPECT_NE(diag_log().find("pmap_getport [" + std::to_string(kProg) + "]v1"), std::string::npos);
}

}  // namespace
