// States, polling and start-up over the real interface list of a network
// namespace of the test's own: lo and a veth pair v0 (10.0.0.1/24) - v1.
#include "nm_testenv.h"

namespace {

using nmtest::isolated;
using nmtest::logged;

int acceptTen(nmIPaddress6* a, char*) {
  if (!nmIsIPv4(a)) return -1;
  uint32_t h = ntohl(a->v4.v4addr);
  return h == 0x0A000001 || h == 0x7F000001 ? 1 : -1;
}

// Stands in for the stimulation routine: it counts its calls and produces no traffic, so the
// adapter stays as quiet as it was.
int stimCalls = 0;
void countStim(nmAdapter) { ++stimCalls; }

// Both ends must be up for v0 to have a carrier. The result is false as soon as one command fails,
// and the later ones are then not run.
bool withVeth() {
  return nmtest::sh("ip link add v0 type veth peer name v1") && nmtest::sh("ip addr add 10.0.0.1/24 dev v0") &&
         nmtest::sh("ip link set v0 up") && nmtest::sh("ip link set v1 up");
}

TEST(NmState, FlagsDecideTheStatus) {
  EXPECT_EQ(isolated([] {
              EXPECT_TRUE(withVeth());
              nmtest::capture();
              nmIPaddress6 mon = nmMapIPv4(htonl(0x0A000001));
              EXPECT_EQ(nmInit(mon, nullptr, acceptTen, nullptr), 0);
              nmAdapter a = nmGetAdapterByPaddr(mon);
              EXPECT_NE(a, nullptr);
              if (a == nullptr) return 1;
              // The adapter holding the monitored address stands at the head of the list.
              EXPECT_EQ(adapterList, a);
              EXPECT_STREQ(a->interfaceName, "v0");
              EXPECT_EQ(a->istate, NMISTATE_UP);  // after the first poll
              EXPECT_EQ(nmAdapterGetStatus(a), NMSTATUS_UP);
              nmAdapter lo = nmGetAdapterByName("lo");
              EXPECT_NE(lo, nullptr);

              // Cleared after the last poll: reported at once.
              EXPECT_TRUE(nmtest::setUp("v0", false));
              EXPECT_EQ(nmAdapterGetStatus(a), NMSTATUS_DOWN);
              nmPoll(0);
              EXPECT_EQ(a->istate, NMISTATE_DOWN);
              EXPECT_TRUE(logged("Adapter v0 is DOWN."));
              // Back up: quiet until the next poll; a status request then
              // stimulates once.
              EXPECT_TRUE(nmtest::setUp("v0", true));
              a->stimFunc = countStim;
              EXPECT_EQ(nmAdapterGetStatusNP(a, 1), NMSTATUS_UP);
              EXPECT_EQ(stimCalls, 0);
              a->istate = NMISTATE_QUIET;
              // The request finds the adapter quiet and calls stimFunc once. As countStim causes
              // no traffic, the answer stays UNKNOWN.
              EXPECT_EQ(nmAdapterGetStatus(a), NMSTATUS_UNKNOWN);
              EXPECT_EQ(stimCalls, 1);
              EXPECT_TRUE(logged("v0 istate was QUIET, NO activity, pstate:UNKNOWN."));
              a->istate = NMISTATE_QUIET;
              // A quiet virtual adapter counts as up without being stimulated, so the counter
              // stays at 1.
              a->is_virtual = 1;
              EXPECT_EQ(nmAdapterGetStatus(a), NMSTATUS_UP);
              EXPECT_EQ(stimCalls, 1);
              a->is_virtual = 0;
              // Five is no known state; the request must report that instead of taking it for one
              // of the others.
              a->istate = 5;
              EXPECT_EQ(nmAdapterGetStatus(a), NMSTATUS_BADISTATE);
              EXPECT_TRUE(logged("Adapter has illegal istate of 5."));
              a->istate = NMISTATE_NEW;
              EXPECT_EQ(nmAdapterGetStatus(a), NMSTATUS_UNKNOWN);

              // The history is a ring of 16 entries: after 16 polls histIndex is back where it
              // began, while pollCount has simply gone up by 16.
              uint32_t before = pollCount, hi = histIndex;
              for (int i = 0; i < 16; ++i) nmPoll(0);
              EXPECT_EQ(histIndex, hi);
              EXPECT_EQ(pollCount, before + 16);
              // The arguments after the adapter are a start index and a number of entries, walked
              // backwards through the ring; with zero entries there is nothing to contradict
              // quiet.
              EXPECT_EQ(nmAdapterQuiet(a, 0, 0), 1);
              EXPECT_EQ(nmAdapterQuiet(a, 3, 16), 1);
              // One received frame in entry 2. Two entries from 3 are 3 and 2, so it is seen;
              // fifteen entries from 1 leave out just entry 2, so it is not.
              a->data.hist[2].rxFrames = 1;
              EXPECT_EQ(nmAdapterQuiet(a, 3, 2), 0);
              EXPECT_EQ(nmAdapterQuiet(a, 1, 15), 1);  // 1, 0, 15 ... 3 backwards
              return nmtest::failed();
            }),
            0);
}

TEST(NmInit, StartsFromTheInterfaceListAndReconfigures) {
  EXPECT_EQ(isolated([] {
              EXPECT_TRUE(withVeth());
              nmtest::capture();
              nmIPaddress6 mon = nmMapIPv4(htonl(0x0A000001));
              EXPECT_EQ(nmInit(mon, nullptr, acceptTen, nullptr), 0);
              // The low 16 bits of the process id sit above a low byte that counts starts. For a
              // process id of 0x1234 the first value is 0x123400, and the reconfiguration below
              // makes it 0x123401.
              EXPECT_EQ(nmContext, (static_cast<uint32_t>(getpid()) & 0xFFFF) << 8);
              EXPECT_EQ(delay_multiplier, 3);
              int sock = dgramSocket;
              uint32_t ctx = nmContext;
              // The first fetch reported no change; nothing changed since.
              ifs_info_array_t* l = nullptr;
              EXPECT_EQ(nmGetInterfaces(&l), 0);
              EXPECT_TRUE(nmtest::sh("ip addr add 10.0.0.7/24 dev v0"));
              // Polling notices the added address and says so through a nonzero result; the caller
              // is expected to reconfigure.
              EXPECT_NE(nmPoll(0), 0);
              // A second start keeps the first one's callbacks and socket.
              EXPECT_EQ(nmReconfigure(mon), 0);
              EXPECT_EQ(nmContext, ctx + 1);
              EXPECT_EQ(dgramSocket, sock);
              EXPECT_EQ(netMapFunc, &acceptTen);
              nmAdapter a = nmGetAdapterByPaddr(nmMapIPv4(htonl(0x0A000007)));
              EXPECT_NE(a, nullptr);
              EXPECT_EQ(a, adapterList);
              nmClose();
              // Null callbacks do not erase the ones set earlier, and nmClose leaves the datagram
              // socket open for the next start.
              EXPECT_EQ(nmInit(mon, nullptr, nullptr, nullptr), 0);
              EXPECT_EQ(netMapFunc, &acceptTen);
              EXPECT_EQ(dgramSocket, sock);

              // A partial list with data is used; without data, or failing,
              // the fetch fails.
              cu_test_fail_ifs(CU_IFS_PARTIAL);
              EXPECT_GE(nmGetInterfaces(&l), 0);
              EXPECT_TRUE(logged("treating remaining data as good"));
              // The injected error stays in force until it is set back to 0, so it fails both the
              // direct fetch and the one inside nmReconfigure.
              cu_test_fail_ifs(9);
              EXPECT_EQ(nmGetInterfaces(&l), -1);
              EXPECT_EQ(nmReconfigure(mon), NMCOND_NOIFS);
              cu_test_fail_ifs(0);

              // A monitored address on no interface: not an error of the
              // start, but no adapter holds it.
              nmIPaddress6 other = nmMapIPv4(htonl(0x0A000063));
              EXPECT_EQ(nmReconfigure(other), 0);
              EXPECT_TRUE(logged("monitored address could not be found in local addresses"));
              EXPECT_EQ(nmGetAdapterByPaddr(other), nullptr);
              nmClose();
              EXPECT_EQ(adapterList, nullptr);
              return nmtest::failed();
            }),
            0);
}

TEST(NmInit, MonitoredIpv6AddressIsFoundOnlyInIpv6Form) {
  EXPECT_EQ(isolated([] {
              nmtest::capture();
              // Bytes 0 to 14 stay zero, which makes this ::1. The callback accepts whatever it is
              // given, so the outcome depends on the address lookup alone.
              nmIPaddress6 loop6{};
              loop6.bytes[15] = 1;
              EXPECT_EQ(nmInit(loop6, nullptr, [](nmIPaddress6*, char*) { return 1; }, nullptr), 0);
              nmAdapter a = nmGetAdapterByPaddr(loop6);
              EXPECT_NE(a, nullptr);
              if (a != nullptr) {
                EXPECT_EQ(a->monitored_idx, 0);
                EXPECT_EQ(a->protocolAddress6.sin6_family, AF_INET6);
              }
              // ::1 read as IPv4-mapped would be 0.0.0.1: no entry.
              EXPECT_EQ(nmReconfigure(nmMapIPv4(htonl(1))), 0);
              EXPECT_TRUE(logged("monitored address could not be found"));
              return nmtest::failed();
            }),
            0);
}

}  // namespace
