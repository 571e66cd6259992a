// Echo requests, the checksum, the stimulation phases and the ping-only
// test. Raw sockets need a network namespace of the test's own, where the
// kernel answers echo requests on 127.0.0.1 and ::1.
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <poll.h>

#include "nm_testenv.h"

namespace {

using nmtest::ip;
using nmtest::isolated;
using nmtest::logged;

// The sum is in network order, so the bytes are compared as they lie in memory. In the odd case
// 0x0001 + 0xF200 is 0xF201, whose complement is 0x0DFE. With no bytes the sum is 0 and the result
// 0xFFFF.
TEST(NmStim, InternetChecksum) {
  // The example of RFC 1071: the sum is 0xDDF2, the checksum 0x220D.
  const unsigned char ex[8] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  uint16_t c = nmInCsum(ex, 8);
  unsigned char stored[2];
  memcpy(stored, &c, 2);
  EXPECT_EQ(stored[0], 0x22);
  EXPECT_EQ(stored[1], 0x0D);
  EXPECT_EQ(static_cast<uint16_t>(~ntohs(c)), 0xDDF2);
  // An odd final byte is padded with zero.
  const unsigned char odd[3] = {0x00, 0x01, 0xf2};
  c = nmInCsum(odd, 3);
  memcpy(stored, &c, 2);
  EXPECT_EQ(stored[0], 0x0D);
  EXPECT_EQ(stored[1], 0xFE);
  EXPECT_EQ(nmInCsum(ex, 0), 0xFFFF);
}

TEST(NmStim, EchoRequestLayouts) {
  unsigned char b[1024];
  pollCount = 7;
  // Eight header bytes, 32 characters of text and 21 zero bytes make 61. The text ends with the
  // poll count, so the length grows with its digits: 62 for 10 and 65 for 65546.
  EXPECT_EQ(nmBuildEcho(b, "en0"), 61);
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(b[1], 0);
  // The identifier is stored low byte first on any machine; foreignPing below relies on the same
  // order.
  EXPECT_EQ(b[4] | (b[5] << 8), getpid() & 0xFFFF);
  EXPECT_EQ(b[6], 7);
  EXPECT_EQ(b[7], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(b + 8), "NETMON ICMP ECHO for en0 Cycle:7");
  EXPECT_EQ(nmInCsum(b, 61), 0);  // the stored checksum makes the sum whole
  for (int i = 40; i < 61; ++i) EXPECT_EQ(b[i], 0);
  // The sequence number keeps the low 16 bits of pollCount: 0x1000A becomes 0x000A, whereas the
  // text shows the full count.
  pollCount = 0x1000A;
  EXPECT_EQ(nmBuildEcho(b, "en0"), 65);  // "Cycle:65546"
  EXPECT_EQ(b[6], 10);
  EXPECT_EQ(b[7], 0);
  pollCount = 10;
  EXPECT_EQ(nmBuildEcho(b, "en0"), 62);
  pollCount = 7;
  // Eight header bytes, 33 characters and one terminating zero; there is no further padding as in
  // the IPv4 form.
  EXPECT_EQ(nmBuildEcho6(b, "en0"), 42);
  EXPECT_EQ(b[0], 128);
  // The checksum stays zero because the kernel fills it in on raw ICMPv6 sockets.
  EXPECT_EQ(b[2] | b[3], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(b + 8), "NETMON ICMP6 ECHO for en0 Cycle:7");
  pollCount = 0;
}

// Two lists are read as one numbered sequence. By default the three configured targets come first,
// so entry 3 is the first peer; with ping_peers_first set, entries 0 and 1 are the peers and entry
// 2 is the first configured target. An index outside 0 to 4 gives the zero address.
TEST(NmStim, PingEntriesAndTheirOrder) {
  nmIPaddress6 peers[2] = {ip("10.0.1.1"), ip("10.0.1.2")};
  nm_ping_ip_list = peers;
  nm_num_ping_ip = 2;
  ping_array_count = 3;
  ping_array[0] = ip("10.0.0.1");
  ping_array[1] = ip("10.0.0.2");
  ping_array[2] = ip("10.0.0.3");
  char t[NM_ADDR_TEXTLEN];
  nmIPaddress6 e;
  EXPECT_STREQ(nmPrintAddress(*nmGetPingEntry(&e, 0), t), "10.0.0.1");
  EXPECT_STREQ(nmPrintAddress(*nmGetPingEntry(&e, 3), t), "10.0.1.1");
  ping_peers_first = 1;
  EXPECT_STREQ(nmPrintAddress(*nmGetPingEntry(&e, 0), t), "10.0.1.1");
  EXPECT_STREQ(nmPrintAddress(*nmGetPingEntry(&e, 1), t), "10.0.1.2");
  EXPECT_STREQ(nmPrintAddress(*nmGetPingEntry(&e, 2), t), "10.0.0.1");
  EXPECT_STREQ(nmPrintAddress(*nmGetPingEntry(&e, 4), t), "10.0.0.3");
  EXPECT_TRUE(nmIsZero(nmGetPingEntry(&e, 5)));
  EXPECT_TRUE(nmIsZero(nmGetPingEntry(&e, -1)));
  ping_peers_first = 0;
  // The global list pointer refers to the local array peers and must not outlive this test.
  nm_ping_ip_list = nullptr;
  nm_num_ping_ip = 0;
  ping_array_count = 0;
}

int acceptAll4(nmIPaddress6* a, char*) { return nmIsIPv4(a) ? 1 : -1; }

// The loopback adapter from the real interface list, made ping-only, its
// targets the given texts; waits of a thirtieth of the usual.
nmAdapter pingOnlyLoopback(const std::vector<const char*>& targets) {
  nmtest::capture();
  nmIPaddress6 mon = nmMapIPv4(htonl(INADDR_LOOPBACK));
  EXPECT_EQ(nmInit(mon, nullptr, acceptAll4, nullptr), 0);
  nmAdapter a = nmGetAdapterByPaddr(mon);
  EXPECT_NE(a, nullptr);
  if (a == nullptr) return nullptr;
  a->ping_only = 1;
  a->stimFunc = nmPingOnly;
  ping_array_count = 0;
  for (const char* t : targets) ping_array[ping_array_count++] = ip(t);
  delay_multiplier = 1;
  nmPoll(0);  // quiet from now on
  nmtest::lines().clear();
  return a;
}

TEST(NmPingOnly, AnsweringTargetMakesTheAdapterUp) {
  EXPECT_EQ(isolated([] {
              nmAdapter a = pingOnlyLoopback({"127.0.0.1"});
              if (a == nullptr) return 1;
              EXPECT_EQ(a->istate, NMISTATE_QUIET);
              // The status request finds the adapter quiet and runs nmPingOnly, whose reply then
              // sets the state to up.
              EXPECT_EQ(nmAdapterGetStatus(a), NMSTATUS_UP);
              EXPECT_EQ(nmtest::countLogged("Sending to array indices"), 1);
              EXPECT_TRUE(logged("Test succeeded: 1 pings received; Setting istate to UP."));
              EXPECT_EQ(a->rawSocket, -1);  // closed after success
              return nmtest::failed();
            }),
            0);
}

TEST(NmPingOnly, OnlyTheSeventhAnswers) {
  EXPECT_EQ(isolated([] {
              // Targets are sent in blocks of five, so the answering one, index 6, is in the
              // second block. The first block must run out without a reply before that one is
              // tried.
              nmAdapter a = pingOnlyLoopback(
                  {"10.9.9.1", "10.9.9.2", "10.9.9.3", "10.9.9.4", "10.9.9.5", "10.9.9.6", "127.0.0.1"});
              if (a == nullptr) return 1;
              nmPingOnly(a);
              EXPECT_TRUE(logged("Sending to array indices [0-4]"));
              EXPECT_TRUE(logged("Sending to array indices [5-6]"));
              EXPECT_TRUE(logged("Test succeeded: 1 pings received"));
              EXPECT_EQ(a->istate, NMISTATE_UP);
              return nmtest::failed();
            }),
            0);
}

TEST(NmPingOnly, NoTargetsFailsAfterFiveDrainCalls) {
  EXPECT_EQ(isolated([] {
              nmAdapter a = pingOnlyLoopback({});
              if (a == nullptr) return 1;
              // With no target nothing can be sent or answered, so the state stays quiet and the
              // status is unknown.
              EXPECT_EQ(nmAdapterGetStatus(a), NMSTATUS_UNKNOWN);
              EXPECT_FALSE(logged("Sending to array indices"));
              EXPECT_TRUE(logged("Test failed: 0 pings received; no change to istate."));
              return nmtest::failed();
            }),
            0);
}

// Sends an echo request with the given identifier from a socket of its own.
bool foreignPing(int family, uint16_t id) {
  // Needs a namespace in which raw sockets are allowed. The reply reaches the adapter's socket as
  // well, because the kernel gives a copy of an incoming ICMP packet to every matching raw socket;
  // that is how the tests feed packets to the receive routine.
  int s = family == AF_INET ? socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) : socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
  unsigned char b[1024];
  int len = family == AF_INET ? nmBuildEcho(b, "other") : nmBuildEcho6(b, "other");
  b[4] = static_cast<unsigned char>(id & 0xFF);
  b[5] = static_cast<unsigned char>(id >> 8);
  ssize_t n;
  if (family == AF_INET) {
    // The checksum made by nmBuildEcho no longer fits once the identifier has changed. Its field
    // has to be zero while the new sum is taken. The IPv6 branch needs none of this, as the kernel
    // computes that checksum.
    b[2] = b[3] = 0;
    uint16_t c = nmInCsum(b, len);
    memcpy(b + 2, &c, 2);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    n = sendto(s, b, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    n = sendto(s, b, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(s);
  // Gives the loopback reply time to be queued, since the tests then read with a poll that does
  // not wait.
  usleep(20000);
  return n == len;
}

// The sum of nmRecvPingOnly over every packet waiting on the socket.
int readAll(nmIPaddress6 own, int sock, int low, int high) {
  // Ends when a poll with zero timeout finds nothing more, so each receive call has to take a
  // packet off the socket, counted or not.
  int got = 0;
  struct pollfd f{sock, POLLIN, 0};
  while (poll(&f, 1, 0) > 0) got += nmRecvPingOnly(own, sock, low, high);
  return got;
}

TEST(NmPingOnly, RepliesCountOnlyForThisProcessAndAddressAndBlock) {
  EXPECT_EQ(isolated([] {
              nmAdapter a = pingOnlyLoopback({"10.9.9.1", "10.9.9.2", "127.0.0.1", "10.9.9.4"});
              if (a == nullptr) return 1;
              nmOpenRawSocket(a);
              EXPECT_GE(a->rawSocket, 0);
              uint16_t mine = static_cast<uint16_t>(getpid() & 0xFFFF);
              nmIPaddress6 own = ip("127.0.0.1");
              // Another process's echo of the same target.
              EXPECT_TRUE(foreignPing(AF_INET, static_cast<uint16_t>(mine ^ 0x5A5A)));
              EXPECT_EQ(readAll(own, a->rawSocket, 0, 4), 0);
              EXPECT_TRUE(logged("icmp_id doesn't match our id"));
              EXPECT_TRUE(logged("Not an ECHO_REPLY packet!"));  // the request itself
              // A reply to another local address.
              EXPECT_TRUE(foreignPing(AF_INET, mine));
              EXPECT_EQ(readAll(ip("127.0.0.5"), a->rawSocket, 0, 4), 0);
              EXPECT_TRUE(logged("Reply 'to' doesn't match our address."));
              // A target outside the block.
              EXPECT_TRUE(foreignPing(AF_INET, mine));
              EXPECT_EQ(readAll(own, a->rawSocket, 3, 4), 0);
              EXPECT_TRUE(foreignPing(AF_INET, mine));
              EXPECT_EQ(readAll(own, a->rawSocket, 0, 4), 1);

              // ICMPv6 over ::1.
              a->protocolAddress6 = sockaddr_in6{};
              a->protocolAddress6.sin6_family = AF_INET6;
              a->protocolAddress6.sin6_addr = in6addr_loopback;
              ping_array[3] = ip("::1");
              nmOpenRawSocket6(a);
              EXPECT_GE(a->rawSocket6, 0);
              EXPECT_TRUE(foreignPing(AF_INET6, static_cast<uint16_t>(mine ^ 0x5A5A)));
              EXPECT_EQ(readAll(ip("::1"), a->rawSocket6, 0, 4), 0);
              EXPECT_TRUE(logged("icmp6_id doesn't match our id"));
              EXPECT_TRUE(foreignPing(AF_INET6, mine));
              EXPECT_EQ(readAll(ip("::1"), a->rawSocket6, 0, 4), 1);
              // The routines refuse the other family.
              EXPECT_EQ(nmSendPingOnly(a, ip("::1")), -1);
              EXPECT_EQ(nmSendPingOnly6(a, ip("127.0.0.1")), -1);
              EXPECT_EQ(nmSendPingOnly6(a, ip("::1")), 1);
              return nmtest::failed();
            }),
            0);
}

// A hand-made adapter alone in the list, kept quiet by its minor polls.
struct QuietAdapter {
  // Held by value while adapterList points at it, so the object must stay where it was built for
  // as long as the list is in use.
  nmAdapterTag a{};
  explicit QuietAdapter(const char* name) {
    strcpy(a.interfaceName, name);
    a.supported = 1;
    a.ping_only = 1;  // minor polls leave it quiet
    a.istate = NMISTATE_QUIET;
    // Zero is a valid descriptor; -1 marks the sockets as not open, so that closing them later
    // does not hit standard input.
    a.rawSocket = a.rawSocket6 = a.nddSocket = -1;
    a.monitored_idx = -1;
    a.protocolAddress.sin_family = AF_INET;
    a.protocolAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    adapterList = &a;
    delay_multiplier = 0;
    nmtest::capture();
  }
  ~QuietAdapter() {
    // Closing comes first, while adapterList still leads to the adapter; the pointer is then
    // cleared because a ceases to exist with this object.
    nmCloseRawSockets();
    adapterList = nullptr;
    nmSetLogFunction(nullptr);
  }
};

TEST(NmStimPhases, PeersInGroupsOfTwenty) {
  EXPECT_EQ(isolated([] {
              QuietAdapter q("en0");
              std::vector<nmIPaddress6> peers;
              for (int i = 1; i <= 45; ++i) peers.push_back(nmMapIPv4(htonl(0x0A090000u + static_cast<uint32_t>(i))));
              nm_ping_ip_list = peers.data();
              nm_num_ping_ip = 45;
              ipStimFunc(&q.a);
              EXPECT_TRUE(logged("Sending ECHO_REQUEST to 45 reachable IP from en0"));
              EXPECT_TRUE(logged("Sending ECHO_REQUEST to 1-20'th IPs"));
              EXPECT_TRUE(logged("Sending ECHO_REQUEST to 21-40'th IPs"));
              EXPECT_TRUE(logged("Sending ECHO_REQUEST to 41-45'th IPs"));
              EXPECT_EQ(q.a.istate, NMISTATE_QUIET);
              // The list belongs to the local vector, so the global pointer is cleared before the
              // vector goes away.
              nm_ping_ip_list = nullptr;
              nm_num_ping_ip = 0;
              return nmtest::failed();
            }),
            0);
}

TEST(NmStimPhases, LocalPhaseSkipsAndBroadcastSwitch) {
  EXPECT_EQ(isolated([] {
              // For these two interface names the ping to the local interface is left out, and the
              // log says so.
              for (const char* name : {"sn0", "ib0"}) {
                QuietAdapter q(name);
                ipStimFunc(&q.a);
                EXPECT_TRUE(logged(std::string("Skipping local interface ping for ") + name)) << name;
              }
              struct Case {
                const char* env;
                // Only the exact text "NO" switches broadcasts off; "no" and an unset variable
                // both leave them on.
                bool sends;
              } cases[] = {{"NO", false}, {"no", true}, {nullptr, true}};
              for (const Case& c : cases) {
                QuietAdapter q("en0");
                q.a.flags = IFF_BROADCAST;
                q.a.broadcastAddress = ip("127.255.255.255");
                if (c.env != nullptr)
                  setenv("HA_NIM_BCAST_ENABLED", c.env, 1);
                else
                  unsetenv("HA_NIM_BCAST_ENABLED");
                ipStimFunc(&q.a);
                EXPECT_EQ(logged("Sending ECHO_REQUEST to bcast address from en0"), c.sends) << (c.env ? c.env : "unset");
                EXPECT_EQ(logged("Broadcast messages disabled."), !c.sends);
              }
              unsetenv("HA_NIM_BCAST_ENABLED");
              {
                QuietAdapter q("en0");
                // The flag promises a broadcast address but the field is still zero, which must be
                // logged as having none to use.
                q.a.flags = IFF_BROADCAST;
                ipStimFunc(&q.a);
                EXPECT_TRUE(logged("bcast flags appear to be set but there is no bcast address to use."));
              }
              return nmtest::failed();
            }),
            0);
}

TEST(NmStimPhases, ConfiguredTargetResponds) {
  EXPECT_EQ(isolated([] {
              QuietAdapter q("lo");
              // Undoes the constructor's setting: a ping-only adapter would stay quiet through the
              // minor polls, and the change to up expected below could not come.
              q.a.ping_only = 0;
              ping_array_count = 1;
              ping_array[0] = ip("127.0.0.1");
              ipStimFunc(&q.a);
              EXPECT_TRUE(logged("Trying to ping a dedicated remote adapter."));
              EXPECT_TRUE(logged("Point-to-point ping got a response."));
              EXPECT_FALSE(logged("reachable IP"));
              EXPECT_EQ(q.a.istate, NMISTATE_UP);
              // An exit request stops the next stimulation at once.
              q.a.istate = NMISTATE_QUIET;
              netmon_must_exit = 1;
              // The log of the first stimulation is dropped, so the abort message has to come from
              // the second.
              nmtest::lines().clear();
              ipStimFunc(&q.a);
              EXPECT_TRUE(logged("Aborting (phase 1) due to exit flag."));
              EXPECT_EQ(q.a.istate, NMISTATE_QUIET);
              // Both are globals, put back so that nothing run later in this process aborts early
              // or pings this target.
              netmon_must_exit = 0;
              ping_array_count = 0;
              return nmtest::failed();
            }),
            0);
}

}  // namespace
