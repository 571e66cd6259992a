// The nichealth program, run in a network namespace of its own (lo, and a
// veth pair v0 10.0.0.1/24 - v1 where asked) with a private /var for the
// ping configuration file.
#include <dirent.h>
#include <fcntl.h>

#include <sstream>

#include "files.h"
#include "nm_testenv.h"

namespace {

// Gives each test a fresh temporary directory, in which the program runs and leaves its nmDiagFile
// files. The directory lasts until TearDown, so several runs within one test see each other's
// files; a test that needs a clean start must remove them itself.
class Nichealth : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/nichealthXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
  }
  void TearDown() override { nmtest::sh("rm -rf " + dir_); }

  struct Run {
    // Left implicit so that run({{"a", "b"}}) can build a Run straight from the argument list.
    Run(std::vector<std::string> a) : args(std::move(a)) {}
    std::vector<std::string> args;
    std::string netmonCf;  // written to /var/qz/cfg/netmon.cf when not empty
    bool veth = false;
    bool vethDown = false;
    std::string nmdiag;  // NMDIAG when not empty
  };

  // The exit status of one run (-1 when it did not run).
  int run(const Run& r) {
    // What the callback returns becomes the result of run(). Failures of the preparation use 101
    // to 104, which cannot be mistaken for the 0, 1 and 20 that the tests expect from the program.
    return nmtest::isolated(
        [&] {
          // v1 is brought up as well because a veth end has no carrier while its peer is down.
          // With vethDown the address is still assigned, and v0 alone stays down.
          if (r.veth && !(nmtest::sh("ip link add v0 type veth peer name v1") &&
                          nmtest::sh("ip addr add 10.0.0.1/24 dev v0") && nmtest::sh("ip link set v1 up") &&
                          (r.vethDown || nmtest::sh("ip link set v0 up"))))
            return 101;
          if (!r.netmonCf.empty()) {
            mkdir("/var/qz", 0755);
            mkdir("/var/qz/cfg", 0755);
            nmtest::writeFile("/var/qz/cfg/netmon.cf", r.netmonCf);
            // The realm must be set along with the file: CLUSTER in upper case is what makes the
            // reader look under /var/qz/cfg.
            setenv("HA_NIM_REALM", "CLUSTER", 1);
          }
          if (!r.nmdiag.empty()) setenv("NMDIAG", r.nmdiag.c_str(), 1);
          if (chdir(dir_.c_str()) != 0) return 102;
          pid_t pid = fork();
          if (pid == 0) {
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(NICHEALTH_PATH));
            for (const std::string& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
            // execv needs a null pointer at the end. The other pointers refer to strings in
            // r.args, which outlives the call.
            argv.push_back(nullptr);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execv(NICHEALTH_PATH, argv.data());
            // Reached when execv fails. _exit skips the exit handlers and stdio flushing that the
            // child inherited from the test program.
            _exit(103);
          }
          int status = 0;
          // Death by a signal also ends here, as there is no exit status to pass on.
          if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 104;
          return WEXITSTATUS(status);
        },
        true);
  }

  std::string diag(const std::string& ifname) {
    return qel::testsupport::readFile(dir_ + "/nmDiagFile." + ifname);
  }
  int files() {
    int n = 0;
    DIR* d = opendir(dir_.c_str());
    // Names starting with a dot are left out, which drops the "." and ".." entries.
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches would count too.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  std::string dir_;
};

const char kUsage[] = "Usage: nichealth <adapter addr> <adapter addr> ... <IP list> <Interface name>\n";

TEST_F(Nichealth, TooFewArgumentsGiveTheUsage) {
  // The last argument serves as the interface name even when there are too few, so the usage text
  // lands in nmDiagFile.b.
  EXPECT_EQ(run({{"a", "b"}}), 20);
  std::string d = diag("b");
  EXPECT_NE(d.find("started\n"), std::string::npos);
  EXPECT_NE(d.find(kUsage), std::string::npos);
}

TEST_F(Nichealth, RefusesWhatDoesNotFit) {
  std::vector<std::string> many;
  // Twenty-one adapter addresses are too many. The missing "nmInit" in the file shows that the
  // refusal comes before the library is started.
  for (int i = 0; i < 21; ++i) many.push_back("0x7F000001");
  many.push_back("FFFFFFFF");
  many.push_back("lo");
  EXPECT_EQ(run({many}), 20);
  EXPECT_NE(diag("lo").find(kUsage), std::string::npos);
  EXPECT_EQ(diag("lo").find("nmInit"), std::string::npos);

  // Names that cannot make a diagnostic file name in this directory: no
  // file is made at all.
  nmtest::sh("rm -f " + dir_ + "/*");
  // Sixty-five characters are one more than the longest accepted name, and the other names contain
  // a slash or are "..".
  for (const std::string& name : {std::string(65, 'e'), std::string("../escape"), std::string("a/b"), std::string("..")}) {
    EXPECT_EQ(run({{"0x7F000001", "FFFFFFFF", name}}), 20) << name;
    EXPECT_EQ(files(), 0) << name;
  }
  Run longPath{{"0x7F000001", "FFFFFFFF", "lo"}};
  // An overlong NMDIAG path ends the run with 20; the program does not fall back to a file in the
  // working directory.
  longPath.nmdiag = dir_ + "/" + std::string(1100, 'p');
  EXPECT_EQ(run(longPath), 20);
  EXPECT_EQ(files(), 0);
  // 64 characters still fit.
  EXPECT_EQ(run({{"a", "b", "c", std::string(64, 'e')}}), 20);
  EXPECT_EQ(files(), 1);
}

TEST_F(Nichealth, DiagnosticFileRotatesAtItsLimit) {
  std::string f = dir_ + "/nmDiagFile.b";
  // One byte below the limit, the run still appends: the file grows past 102399 bytes and no .001
  // appears.
  nmtest::writeFile(f, std::string(102399, 'x'));
  EXPECT_EQ(run({{"a", "b"}}), 20);
  EXPECT_GT(diag("b").size(), 102399u);
  EXPECT_NE(access((f + ".001").c_str(), F_OK), 0);

  // At 102400 bytes the files move up by one before writing: the full file becomes .001, "one"
  // goes to .002 and "two" to .003, while "three" is dropped.
  nmtest::writeFile(f, std::string(102400, 'y'));
  nmtest::writeFile(f + ".001", "one");
  nmtest::writeFile(f + ".002", "two");
  nmtest::writeFile(f + ".003", "three");
  EXPECT_EQ(run({{"a", "b"}}), 20);
  // Twenty dashes and a newline make 21 characters; finding them at the very start proves that the
  // file is new.
  EXPECT_EQ(diag("b").substr(0, 21), "--------------------\n");
  std::ifstream g1(f + ".001"), g2(f + ".002"), g3(f + ".003");
  std::string s1((std::istreambuf_iterator<char>(g1)), {}), s2((std::istreambuf_iterator<char>(g2)), {}),
      s3((std::istreambuf_iterator<char>(g3)), {});
  EXPECT_EQ(s1, std::string(102400, 'y'));
  EXPECT_EQ(s2, "one");
  EXPECT_EQ(s3, "two");
}

TEST_F(Nichealth, DiagnosticFileIsNotFollowedThroughALink) {
  std::string target = dir_ + "/victim";
  nmtest::writeFile(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/nmDiagFile.b").c_str()), 0);
  // Two arguments give 20 in any case, so the real check is that the link's target keeps its
  // content.
  EXPECT_EQ(run({{"a", "b"}}), 20);
  std::ifstream v(target);
  std::string s((std::istreambuf_iterator<char>(v)), {});
  EXPECT_EQ(s, "keep");
}

TEST_F(Nichealth, LiveAdapterIsUp) {
  // The address is given as hexadecimal in host order, while the log prints the stored
  // network-order value, hence 0x100007f on a little-endian machine. FFFFFFFF ends the IP list, so
  // alone it means no known IPs. Exit status 1 means up, and the first good answer ends the
  // attempts.
  EXPECT_EQ(run({{"0x7F000001", "FFFFFFFF", "lo"}}), 1);
  std::string d = diag("lo");
  EXPECT_NE(d.find("argv[2]:Pass in 0 known IPs to ping.\n"), std::string::npos);
  EXPECT_NE(d.find("myMapFunc: address 0x100007f (127.0.0.1) FOUND\n"), std::string::npos);
  EXPECT_NE(d.find("nmAdapterGetStatus() returned 1\n"), std::string::npos);
  EXPECT_EQ(count(d, "nmAdapterGetStatus() returned"), 1);
}

TEST_F(Nichealth, AdapterSetDownFailsFourTimes) {
  Run r{{"0x0A000001", "FFFFFFFF", "v0"}};
  r.veth = true;
  r.vethDown = true;
  EXPECT_EQ(run(r), 0);
  std::string d = diag("v0");
  // A down result is not believed at once: attempts 0 to 3 must fail before the program exits with
  // 0.
  EXPECT_EQ(count(d, "nmAdapterGetStatus() returned 0\n"), 4);
  for (int i = 0; i < 4; ++i) EXPECT_NE(d.find("Attempt " + std::to_string(i) + ": adapter failed\n"), std::string::npos);
}

TEST_F(Nichealth, PingOnlyAdapterNeedsItsRequiredTarget) {
  Run present{{"0x7F000001", "FFFFFFFF", "lo"}};
  present.netmonCf = "!REQD !ALL 127.0.0.1\n";
  EXPECT_EQ(run(present), 1);
  std::string d = diag("lo");
  EXPECT_NE(d.find("This is a ping-only adapter."), std::string::npos);
  EXPECT_NE(d.find("Test succeeded: 1 pings received"), std::string::npos);

  Run absent{{"0x0A000001", "FFFFFFFF", "v0"}};
  absent.veth = true;
  absent.netmonCf = "!REQD !ALL 10.0.0.2\n";
  EXPECT_EQ(run(absent), 0);
  d = diag("v0");
  EXPECT_EQ(count(d, "Test failed: 0 pings received"), 4);
  EXPECT_EQ(count(d, "nmAdapterGetStatus() returned -1\n"), 4);
}

TEST_F(Nichealth, UnknownAddressCannotBeTested) {
  EXPECT_EQ(run({{"0x0A000063", "FFFFFFFF", "lo"}}), 20);
  EXPECT_NE(diag("lo").find("nmGetAdapterByPaddr cannot find adapter with address 0xa000063\n"), std::string::npos);
}

TEST_F(Nichealth, KnownAddressLists) {
  struct Case {
    std::string list;
    std::vector<std::string> lines;
  } cases[] = {
      {"7F000002:7F000003:FFFFFFFF", {"argv[2]:Pass in 2 known IPs to ping.\n"}},
      {"0A000002X0A000003",
       {"argv[2]:The address list is corrupt at the 0 IP address. The corrupted string is :\n",
        "    0A000002X0A000003\n", "Only first 0 valid IPs are used.\n"}},
      {"0A000002:0A000003:",
       {"argv[2]:ARGV[2] The address list length is not multiple of length of valid IP address.\n",
        "This list is corrupt. No IP address list is used.\n", "    0A000002:0A000003:\n"}},
      {"0A000002:0A000003", {"The address list is corrupt at the end of list.\n"}},
  };
  for (const Case& c : cases) {
    // A corrupt list costs the program its known IPs but does not stop it: lo is still reported
    // up.
    EXPECT_EQ(run({{"0x7F000001", c.list, "lo"}}), 1) << c.list;
    std::string d = diag("lo");
    for (const std::string& l : c.lines) EXPECT_NE(d.find(l), std::string::npos) << c.list << ": " << l;
    // Runs append to the same file, so without this a line from an earlier case could satisfy a
    // later one.
    nmtest::sh("rm -f " + dir_ + "/nmDiagFile.lo");
  }
}

}  // namespace
