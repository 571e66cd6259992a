// The ping configuration file, read from /var/qz/cfg/netmon.cf in a private
// mount namespace.
#include "nm_testenv.h"

namespace {

using nmtest::ip;
using nmtest::logged;

// A name passes when a known prefix is followed by one to four digits and nothing else: en1234
// passes, en12345 and en0a do not. The prefix has to match whole, so cs1 fails although css12
// passes.
TEST(NmPingCfg, InterfaceNameShapes) {
  struct Case {
    const char* name;
    int want;
  } cases[] = {{"en0", 1},   {"css12", 1}, {"ib3", 1},   {"en1234", 1}, {"en", 0},  {"en12345", 0},
               {"eth0", 0},  {"e0", 0},    {"lo0", 0},   {"en0a", 0},   {"", 0},    {"sn9", 1},
               {"vi7", 1},   {"cs1", 0},   {"10.0.0.1", 0}};
  for (const Case& c : cases) EXPECT_EQ(looks_like_ifname(c.name), c.want) << c.name;
}

// One configuration file, the adapter that reads it, and the state expected afterwards. The
// targets are compared as a complete list, so a surplus entry or a different order fails as well.
struct Rule {
  const char* what;
  const char* file;
  const char* ifname;   // the adapter's interface
  const char* monitor;  // its monitored address
  std::vector<const char*> targets;
  int pingOnly;
  const char* logLine;  // a line the reading must log, or null
};

// Turns the global ping_array into strings, so that a mismatch prints readable addresses. The
// buffer t is reused on each round; the vector holds copies.
std::vector<std::string> texts() {
  std::vector<std::string> v;
  for (int i = 0; i < ping_array_count; ++i) {
    char t[NM_ADDR_TEXTLEN];
    v.push_back(nmPrintAddress(ping_array[i], t));
  }
  return v;
}

TEST(NmPingCfg, RulesOfTheFile) {
  std::string forty;
  for (int i = 1; i <= 40; ++i) forty += "10.1.0." + std::to_string(i) + "\n";
  const Rule rules[] = {
      {"plain targets give way to required ones", "10.0.0.5\n10.0.0.6\n!REQD !ALL 10.0.0.7\n", "en0", "10.0.0.1",
       {"10.0.0.7"}, 1, "Clearing ping_array"},
      {"plain lines after a required one are skipped", "!REQD !ALL 10.0.0.7\n10.0.0.8\n", "en0", "10.0.0.1",
       {"10.0.0.7"}, 1, "Ping_only is set; skipping normal line."},
      {"an owner naming another interface", "!REQD en0 10.0.0.7\n", "en1", "10.0.0.1", {}, 0,
       "\"en0\" doesn't match our adapter."},
      {"an owner naming this interface", "!REQD en1 10.0.0.7 more words\n", "en1", "10.0.0.1", {"10.0.0.7"}, 1,
       nullptr},
      {"an owner by address, a target by host name", "!REQD 10.0.0.1 pingtarget.test\n", "en0", "10.0.0.1",
       {"10.0.0.42"}, 1, "Target \"pingtarget.test\" resolved successfully."},
      {"an owner by another address", "!REQD 10.0.0.2 10.0.0.7\n", "en0", "10.0.0.1", {}, 0, nullptr},
      {"comments", "10.0.0.9 # the router\n# 10.0.0.10\n\n   \n", "en0", "10.0.0.1", {"10.0.0.9"}, 0, nullptr},
      {"only the first word of a plain line", "10.0.0.9 10.0.0.10\n", "en0", "10.0.0.1", {"10.0.0.9"}, 0, nullptr},
      {"IPv6 targets", "2001:db8::7\n", "en0", "10.0.0.1", {"2001:db8::7"}, 0, nullptr},
      {"at most 32 entries", forty.c_str(), "en0", "10.0.0.1",
       {"10.1.0.1",  "10.1.0.2",  "10.1.0.3",  "10.1.0.4",  "10.1.0.5",  "10.1.0.6",  "10.1.0.7",  "10.1.0.8",
        "10.1.0.9",  "10.1.0.10", "10.1.0.11", "10.1.0.12", "10.1.0.13", "10.1.0.14", "10.1.0.15", "10.1.0.16",
        "10.1.0.17", "10.1.0.18", "10.1.0.19", "10.1.0.20", "10.1.0.21", "10.1.0.22", "10.1.0.23", "10.1.0.24",
        "10.1.0.25", "10.1.0.26", "10.1.0.27", "10.1.0.28", "10.1.0.29", "10.1.0.30", "10.1.0.31", "10.1.0.32"},
       0, "Read 32 ping addresses."},
      {"an unknown flag", "!REQUIRED !ALL 10.0.0.7\n10.0.0.8\n", "en0", "10.0.0.1", {"10.0.0.8"}, 0,
       "Flag not recognized."},
      {"too few fields", "!REQD !ALL\n", "en0", "10.0.0.1", {}, 0,
       "Ignoring \"!REQD\" line; wrong number of fields."},
      {"an unresolvable target", "no-such-host.invalid\n10.0.0.3\n", "en0", "10.0.0.1", {"10.0.0.3"}, 0,
       "Target \"no-such-host.invalid\" was unresolvable to an IP address."},
  };
  // The callback ends with nmtest::failed(), and comparing that with 0 is how a failed expectation
  // inside reaches this test.
  EXPECT_EQ(nmtest::isolated(
                [&rules] {
                  setenv("HA_NIM_REALM", "CLUSTER", 1);
                  mkdir("/var/qz", 0755);
                  mkdir("/var/qz/cfg", 0755);
                  // Host names from a hosts file of the test's own.
                  nmtest::writeFile("/var/hosts", "10.0.0.42 pingtarget.test\n");
                  EXPECT_EQ(mount("/var/hosts", "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
                  for (const Rule& r : rules) {
                    nmtest::writeFile("/var/qz/cfg/netmon.cf", r.file);
                    nmtest::capture();
                    nmAdapterTag a{};
                    strcpy(a.interfaceName, r.ifname);
                    a.nalias = 1;
                    a.aliasAddress[0] = ip(r.monitor);
                    // Points at the address just stored, which an owner given as an address is
                    // compared with.
                    a.monitored_idx = 0;
                    read_ping_configuration(&a);
                    std::vector<std::string> want(r.targets.begin(), r.targets.end());
                    EXPECT_EQ(texts(), want) << r.what;
                    EXPECT_EQ(a.ping_only, r.pingOnly) << r.what;
                    if (r.logLine != nullptr) {
                      EXPECT_TRUE(logged(r.logLine)) << r.what << ": " << r.logLine;
                    }
                  }
                  // Only the upper-case realm selects the first path; no
                  // file opens then and the array is kept.
                  setenv("HA_NIM_REALM", "cluster", 1);
                  nmtest::capture();
                  nmAdapterTag a{};
                  strcpy(a.interfaceName, "en0");
                  a.monitored_idx = -1;
                  int before = ping_array_count;
                  read_ping_configuration(&a);
                  EXPECT_FALSE(logged("/var/qz/cfg/netmon.cf"));
                  EXPECT_TRUE(logged("Failed to open /usr/sbin/cluster/netmon.cf"));
                  EXPECT_EQ(ping_array_count, before);
                  return nmtest::failed();
                },
                true),
            0);
}

}  // namespace
