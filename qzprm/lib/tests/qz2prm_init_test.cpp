// Start of the layer from its environment, the settings report, run-time
// parameters and statistics; each case in a process (and network) of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "prm_testnet.h"
#include "qz2prm.h"
#include "qz2prm_model.h"
#include "qzrm_errno.h"

// Each test hands the fixture's run an environment, init flags and a body. The run starts a
// topology daemon, calls qz2PrmInit while standard output points to a file, then gives the
// captured text to the body, which checks it together with the layer's globals. Bodies report
// through their return value, 0 for success, so CHECK prints the failed condition to standard
// error and returns 1 from the enclosing function; it fits only where an int is returned.
#define CHECK(c)                                              \
  do {                                                        \
    if (!(c)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c); \
      return 1;                                               \
    }                                                         \
  } while (0)

namespace {

void onResult(PrmResult_t) {}

// Cleared before each start, so that a value inherited from the shell cannot change the expected
// defaults. A variable missing here would leak into the cases that do not set it.
const char* const kVariables[] = {"QZRM_DEFAULT_MTU",      "QZRM_DEFAULT_ASSEMBLY",     "QZ2RM_FAST_FRAME_TRANSMIT",
                                  "QZ2RM_REMOVE_FLAG_MASK", "QZ2RM_INSERT_FLAG_MASK",    "QZ2RM_DRAIN_DELAY",
                                  "QZRM_SINGLE_MCAST_CALLBACK", "QZ2RM_RESET_SESSIONS", "QZ2RM_MAX_SENDS",
                                  "QZ2RM_UDP_RECV_SPACE",   "PRM_DBGLVL"};

// The scratch directory belongs to the test, not to one start: successive runs within a test reuse
// the same socket path and output file.
class Qz2PrmInit : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qz2initXXXXXX";
    // mkdtemp writes the final name into its argument, hence the writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  // Starts node 1 with the environment and the flags (its socket's receive
  // buffer made small first); the body gets what went to standard output.
  void run(const std::vector<std::pair<const char*, const char*>>& env, int flags,
           const std::function<int(const std::string&)>& body) {
    // The code tells the stages apart: 90 for the daemon, 91 for qz2PrmInit, otherwise what the
    // body returned.
    int code = prmtest::inOwnNetwork([&] {
      for (const char* v : kVariables) unsetenv(v);
      for (const auto& e : env) setenv(e.first, e.second, 1);
      topsvcs::TopoDaemon d;
      if (!prmtest::startDaemon(d, dir_ + "/sock", 1, {2})) return 90;
      int rs = prmtest::boundSocket(1, 7000);
      int small = 4096;
      setsockopt(rs, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      const std::string out = dir_ + "/out";
      // Text still buffered from before would otherwise land in the file and break the case that
      // expects no output.
      fflush(stdout);
      int saved = dup(1);
      // Truncation matters because an earlier run of the same test may have left its report here.
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      int icmp = -1;
      int rc = qz2PrmInit("node=7000", onResult, &rs, &icmp, flags);
      // The report may still sit in the stdio buffer; flushed after the descriptor is restored, it
      // would miss the file.
      fflush(stdout);
      dup2(saved, 1);
      close(fd);
      close(saved);
      if (rc != 0) return 91;
      std::ifstream in(out);
      std::stringstream text;
      text << in.rdbuf();
      int r = body(text.str());
      d.stop();
      return r;
    });
    EXPECT_EQ(code, 0);
  }
  std::string dir_;
};

// Plain substring search, so an expected text may begin in the middle of a line or span several.
bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

// The remove mask lists the bits that are kept: 2147483647 is 0x7fffffff, so only the top bit,
// PRM_NOACKS, is stripped by default.
TEST_F(Qz2PrmInit, DefaultsReport) {
  run({{"PRM_DBGLVL", "0"}}, 0, [](const std::string& out) {
    const char* lines[] = {
        "qz2PrmInit - reconfigurable global settings:\n",
        "\tQZ2PRM_removeFlagMask = 2147483647\n\tQZ2PRM_insertFlagMask = 0\n"
        "\t\tPRM_NOACKS flag will be stripped\n\tQZ2PRM_fastTransmit = 0\n",
        "\tQZ2PRM_mcastFastTransmit = 0\n\tQZRM_Message::defaultMTU = 968\n",
        "\tQZRM_Message::defaultAssemblyTimeout = 300\n\tBuffer drain delay = ",
        "\tOnly one callback per multicast = 0\n",
        "\tMinimum UDP receive buffer size = 4194304 bytes\n",
        "Permanent, compile-time-specified capabilities:\n\tMaximum elements in iovec array = 8\n"
        "\tDefault MTU = 968 bytes\n\tDefault assembly lifetime = 300 seconds\n"
        "\tPer-destination acknowledgement tracking disabled\n\tSupport for per-host MTUs enabled\n"
        "\tSupport for mismatched MTUs enabled\n",
    };
    for (const char* l : lines)
      if (!has(out, l)) {
        fprintf(stderr, "missing: %s\nin:\n%s", l, out.c_str());
        return 1;
      }
    CHECK(!has(out, "EXPEDITE flag") && !has(out, "added"));
    CHECK(PRM_onlyOneCallbackPerMulticast == 0);
    return 0;
  });
  // No report without PRM_DBGLVL.
  run({}, 0, [](const std::string& out) { return out.empty() ? 0 : 1; });
}

// Mask variables are read letter by letter. For removal, "en" clears 0x40000000 (PRM_EXPEDITE) and
// 0x20000000 (PRM_NODEDOWN) from 0xffffffff, giving 0x9fffffff or 2684354559. For insertion, "aXe"
// sets 0x80000000 and 0x40000000, giving 3221225472; the X adds nothing. Numbers may be
// hexadecimal (0x400 is 1024), and "junk" leaves the MTU at 968. The receive space is not simply
// echoed: 0x8000 is 32768 but 65536 is reported.
TEST_F(Qz2PrmInit, SettingsTable) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<const char*> lines;
    // Reads the globals themselves; cases that return true rely on the report alone.
    std::function<bool()> settings;
  } cases[] = {
      {{{"QZ2RM_REMOVE_FLAG_MASK", "en"}},
       {"removeFlagMask = 2684354559\n", "\t\tPRM_EXPEDITE flag will be stripped\n\t\tPRM_NODEDOWN flag will be stripped\n"},
       [] { return QZ2PRM_removeFlagMask == 0x9fffffffu; }},
      {{{"QZ2RM_REMOVE_FLAG_MASK", ""}}, {"removeFlagMask = 4294967295\n"}, [] { return true; }},
      {{{"QZ2RM_INSERT_FLAG_MASK", "aXe"}},
       {"insertFlagMask = 3221225472\n", "\t\tPRM_NOACKS flag will be added\n\t\tPRM_EXPEDITE flag will be added\n"},
       [] { return QZ2PRM_insertFlagMask == 0xc0000000u; }},
      {{{"QZ2RM_UDP_RECV_SPACE", "0x8000"}}, {"buffer size = 65536 bytes\n"}, [] { return true; }},
      {{{"QZ2RM_UDP_RECV_SPACE", "8388608"}}, {"buffer size = 4194304 bytes\n"}, [] { return true; }},
      {{{"QZ2RM_FAST_FRAME_TRANSMIT", "2"}, {"QZRM_DEFAULT_MTU", "0x400"}, {"QZRM_DEFAULT_ASSEMBLY", "60"}},
       {"fastTransmit = 0\n\tQZ2PRM_mcastFastTransmit = 1\n\tQZRM_Message::defaultMTU = 1024\n",
        "defaultAssemblyTimeout = 60\n"},
       [] { return !QZ2PRM_fastTransmit && QZ2PRM_mcastFastTransmit; }},
      {{{"QZ2RM_DRAIN_DELAY", "5000"}, {"QZRM_SINGLE_MCAST_CALLBACK", "1"}, {"QZ2RM_RESET_SESSIONS", "0"},
        {"QZ2RM_MAX_SENDS", "77"}},
       {"Buffer drain delay = 5000 microseconds.\n\tOnly one callback per multicast = 1\n"
        "\tReset sessions on purge = 0\n\tMaximum sends without pause = 77\n"},
       [] { return PRM_bufferSpaceDelay == 5000 && PRM_maximumSendsWithoutPause == 77; }},
      {{{"QZRM_DEFAULT_MTU", "junk"}}, {"defaultMTU = 968\n"}, [] { return true; }},
  };
  for (Case& c : cases) {
    // Without this variable there is no report, and each expected line would be missing.
    c.env.push_back({"PRM_DBGLVL", "0"});
    run(c.env, 0, [&](const std::string& out) {
      for (const char* l : c.lines)
        if (!has(out, l)) {
          fprintf(stderr, "missing: %s\nin:\n%s", l, out.c_str());
          return 1;
        }
      // Must be called inside the body: the globals were set in the process that ran qz2PrmInit.
      return c.settings() ? 0 : 1;
    });
  }
}

// The rows of the parameter table depend on their order, since each expects the old value its
// predecessors left. For "mtu", 0 restores the default: 968 stays, 500 replaces it, and the next 0
// returns 500 and brings back 968. For "assemblyLifetime", 0 is stored as it is. Names are
// case-sensitive, so "MTU" returns 0 and changes nothing.
TEST_F(Qz2PrmInit, ParametersStatisticsAndFlags) {
  run({}, PRM_INIT_ENABLE_EAGAIN, [](const std::string&) {
    CHECK((PrmCb.InitFlags & PRM_INIT_ENABLE_EAGAIN) == 0);  // only with IPv6 sockets
    struct Case {
      const char* name;
      unsigned value, old;
      std::function<bool()> now;
    } cases[] = {
        {"mtu", 0, 968, [] { return QZRM_Message::getDefaultMTU() == 968; }},
        {"mtu", 500, 968, [] { return QZRM_Message::getDefaultMTU() == 500; }},
        {"mtu", 0, 500, [] { return QZRM_Message::getDefaultMTU() == 968; }},
        {"removeFlagMask", 5, 0x7fffffff, [] { return QZ2PRM_removeFlagMask == 5; }},
        {"fastTransmit", 7, 0, [] { return QZ2PRM_fastTransmit; }},
        {"mcastFastTransmit", 1, 0, [] { return QZ2PRM_mcastFastTransmit; }},
        {"assemblyLifetime", 0, 300, [] { return QZRM_Message::getDefaultAssemblyLifetime() == 0; }},
        {"bufferDrainDelay", 42, 10000, [] { return PRM_bufferSpaceDelay == 42; }},
        {"resetSessions", 0, 1, [] { return PRM_resetSessionsOnPurge == 0; }},
        {"MTU", 9, 0, [] { return QZRM_Message::getDefaultMTU() == 968; }},
    };
    for (const Case& c : cases) {
      unsigned old = qz2PrmSetParameter(c.name, c.value);
      if (old != c.old || !c.now()) {
        fprintf(stderr, "%s: old %u\n", c.name, old);
        return 1;
      }
    }
    // The 0 for an unusable name looks the same as a genuine old value of 0, as "fastTransmit"
    // returns above.
    CHECK(qz2PrmSetParameter(nullptr, 1) == 0);
    // Counters are written directly, so the lookup by name is checked without any traffic.
    PRM_statistics.PRMsendmsgCalls = 123;
    PRM_statistics.PRMretriedData = 9;
    CHECK(qz2PrmGetStatistic("PRMsendmsgCalls") == 123 && qz2PrmGetStatistic("PRMretriedData") == 9);
    // Here an unknown name gives all ones, since 0 is an ordinary count.
    CHECK(qz2PrmGetStatistic("prmsendmsgcalls") == 0xffffffffu && qz2PrmGetStatistic(nullptr) == 0xffffffffu);
    CHECK(qz2PrmSet(2, 3, 0, 4) == 0 && PrmCb.SendWindow == 1 && PrmCb.Intervals == 3);
    // Nothing has been sent, so no timer is pending, which a tv_sec of -1 expresses.
    CHECK(qz2PrmNextTime().tv_sec == -1 && qz2PrmWaiting() == 0);
    return 0;
  });
  // The counterpart of the first run: with the IPv6 flag beside it, the EAGAIN flag survives
  // initialization.
  run({}, PRM_INIT_ENABLE_EAGAIN | PRM_INIT_USE_AF_INET6_SOCK, [](const std::string&) {
    CHECK((PrmCb.InitFlags & PRM_INIT_ENABLE_EAGAIN) != 0);
    return 0;
  });
}

}  // namespace
