// RMDaemon: its directories, and the test RM started through svkctl
// against the fake RMC daemon (start, messages on several callback
// threads, binding its class and a class action, status, trace, debug
// options, stop, a failed start-up).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/RMDaemon.h"
#include "errors/RMExceptions.h"
#include "rm_test_support.h"
#include "rmcd_support.h"

namespace {

using namespace kelvo_rmf3v;
namespace fs = std::filesystem;

TEST(RMDaemon, DirectoriesUseTheClusterPartAndFitIn512Bytes) {
  // "/var/qz/IW/log/mc/" is 18 bytes: a 493-byte name fills 511 and the NUL.
  struct {
    // The longer cluster part takes four characters from the name: 22 + 489 = 511 still leaves
    // room for the NUL, 490 does not.
    const char* cluster;
    size_t nameLength;
    bool fits;
  } cases[] = {{"IW", 3, true}, {"C0FFEE", 3, true}, {"IW", 493, true}, {"IW", 494, false},
               {"C0FFEE", 489, true}, {"C0FFEE", 490, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cluster) + " " + std::to_string(c.nameLength));
    std::string name(c.nameLength, 'r');
    char run[512], trace[512];
    if (!c.fits) {
      EXPECT_THROW(RMDaemon::makeDirectories(c.cluster, name.c_str(), run, trace),
                   kelvo_rmf::RMPathTooLong);
      continue;
    }
    RMDaemon::makeDirectories(c.cluster, name.c_str(), run, trace);
    EXPECT_EQ(std::string(run), "/var/qz/" + std::string(c.cluster) + "/run/mc/" + name);
    EXPECT_EQ(std::string(trace), "/var/qz/" + std::string(c.cluster) + "/log/mc/" + name);
  }
}

// The run directory makeDirectories builds for cluster IW and name RMT; the tests and the RM
// signal each other through files in it (ready, go, failed).
const char kRun[] = "/var/qz/IW/run/mc/RMT";

// Starts argv[0] with its standard output going to outFile, truncated on each run so a reader sees
// just the latest output. The caller must reap the returned pid.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outFile) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    // Reached when execv fails. _exit keeps the child from running the exit handlers and flushing
    // the stdio buffers it copied from the test process.
    _exit(127);
  }
  return pid;
}

// Returns -1 while a child polled without blocking still runs, or when waitpid fails; no exit code
// (0 to 255) can be mistaken for it. Death by a signal adds 128: SIGKILL (9) gives 137.
int waitStatus(pid_t pid, bool block = true) {
  int st = 0;
  if (waitpid(pid, &st, block ? 0 : WNOHANG) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

class RMDaemonSvk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::freshTrees();
    rmtest::ClassSpec a;
    a.id = 2;
    a.name = "Kv.A";
    rmtest::installRM("RMT", 0x21, {a});
    fs::create_directories(kRun);
    fs::create_directories("/var/qz/IW/log/mc/RMT");
    fs::create_directories("/var/qz/svk");
    setenv("SVK_DIR", "/var/qz/svk", 1);
  }
  void TearDown() override {
    // Covers a test that an ASSERT ended early. The pid must be positive: ctl_ is -1 once reaped,
    // and kill(-1) would signal every process it may reach.
    if (ctl_ > 0) {
      kill(ctl_, SIGKILL);
      waitStatus(ctl_);
    }
  }
  // Starts the RM through svkctl; true once its initialisation is done
  // (or, with "fail", once svkctl has ended).
  bool start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {SVKCTL, "-s", sock_, "-n", "RMT", "start", "-w", "--", TESTRM};
    argv.insert(argv.end(), args.begin(), args.end());
    ctl_ = spawn(argv, "/var/qz/svkctl.out");
    rmtest::eventually([&] {
      // A child can be reaped once, so its status is kept in status_ for finish() and ctl_ becomes
      // -1.
      if ((status_ = waitStatus(ctl_, false)) != -1) ctl_ = -1;
      return ctl_ < 0 || fs::exists(std::string(kRun) + "/ready");
    }, 10000);
    return ctl_ > 0 && fs::exists(std::string(kRun) + "/ready");
  }
  // Runs one svkctl command to its end and returns what it printed. The exit status is dropped, so
  // a failed command shows up as text the caller does not find.
  std::string ctl(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {SVKCTL, "-s", sock_, "-t", "5000"};
    argv.insert(argv.end(), words.begin(), words.end());
    waitStatus(spawn(argv, "/var/qz/ctl.out"));
    return qel::testsupport::readFile("/var/qz/ctl.out");
  }
  // The RM's exit status, as svkctl reports it.
  int finish() {
    // If start() already reaped svkctl, this returns at once with the status kept there; if svkctl
    // is still running at the time limit, the result is -1.
    rmtest::eventually([&] {
      if (ctl_ > 0 && (status_ = waitStatus(ctl_, false)) != -1) ctl_ = -1;
      return ctl_ < 0;
    }, 10000);
    return status_;
  }
  std::string sock_ = "/var/qz/svk/RMT.sock";
  pid_t ctl_ = -1;
  int status_ = -1;
};

TEST_F(RMDaemonSvk, TestRMServesMessagesStatusTraceDebugAndStop) {
  rmtest::Daemon d;
  ASSERT_TRUE(d.start("hello 1 0\nrmcmsg 1 2 a\nsleep 250\nrmcmsg 3 4 b\nsleep 250\nrmcmsg 5 6 c\nsleep 250\nrmcmsg 7 8 d\nsleep 4000\nend\n"));
  ASSERT_TRUE(start()) << qel::testsupport::readFile("/var/qz/svkctl.out");
  std::string status;
  // The RM can be ready before the script has sent its fourth message, so the status is asked for
  // until the count gets there.
  ASSERT_TRUE(rmtest::eventually([&] {
    status = ctl({"status"});
    return status.find("messages 4 ") != std::string::npos;
  }, 10000)) << status;
  for (const char* line :
       {"Subsystem         : RMT", "Cluster Name      : IW", "Node Number       : ",
        "Daemon start time : ", "Daemon State: serving 3 threads", "Information about trace levels:",
        "   _RMF Errors=1 Info=1 Debug=1", "Trace file spooling: OFF", "debug 0 0",
        // nine categories: six on the first line
        "   _RMA Errors=0 Info=0 API=0 Thread=0 Method=0 Object=0 \\n        Protocol=0 Work=0 CommPath=0\\n"})
    EXPECT_NE(status.find(line), std::string::npos) << line << "\n" << status;
  int pid = 0;
  ASSERT_EQ(sscanf(qel::testsupport::readFile("/var/qz/svkctl.out").c_str(), "pid %d", &pid), 1);
  // The backslash and n are matched as two characters, which is how svkctl's output shows the line
  // ends of the status.
  EXPECT_NE(status.find("PID               : " + std::to_string(pid) + "\\n"), std::string::npos);
  // Arriving 250 ms apart, the messages were taken by more than one
  // waiting callback thread.
  size_t at = status.find("threads ", status.find("messages 4 "));
  // The search began at the message count to pass over earlier mentions of threads, such as the
  // daemon state's; + 8 skips "threads " to the number.
  ASSERT_NE(at, std::string::npos);
  EXPECT_GE(atoi(status.c_str() + at + 8), 2) << status;

  ctl({"trace", "on", "-l"});
  EXPECT_NE(ctl({"status"}).find("   _RMF Errors=8 Info=8 Debug=8"), std::string::npos);
  // 0x10 shows up as 16, and the unknown word does not stop the others. noallocs then lowers the 3
  // to 1 and leaves the 16.
  ctl({"req", "1002", "ALLOCS=0x10,memmap,bogus"});
  EXPECT_NE(ctl({"status"}).find("debug 3 16"), std::string::npos);
  ctl({"req", "1002", "noallocs"});
  EXPECT_NE(ctl({"status"}).find("debug 1 16"), std::string::npos);
  ctl({"stop"});
  EXPECT_EQ(finish(), 1);  // a normal stop ends the RM at once with 1
}

// The daemon binds class 2 ("Kv.A", made by the RM on the bind) and asks it
// for the reserved action 0x7ffffffd twice: the stub hands each to the
// default class action on a callback thread, which answers 2610-814.
TEST_F(RMDaemonSvk, TestRMBindsItsClassAndAnswersAClassActionOnACallbackThread) {
  const std::string action = "build 0\ntarget 2 0 2 0\ncommand 4011 40\nw32 8 ffffffff\nw32 16 7ffffffd\n"
                             "w32 24 b\nw32 32 ffffffff\nsend\nexpect 1\n";  // no input
  rmtest::Daemon d;
  ASSERT_TRUE(d.start("hello 1 0\nexpect 1\n"
                      "build 0\ntarget 1 0 0 0\ncommand 4002 16\nw32 8 1\nw16 14 2\nsend\nexpect 1\n" +
                      action + action + "sleep 3000\nend\n"));
  ASSERT_TRUE(start()) << qel::testsupport::readFile("/var/qz/svkctl.out");
  std::string status;
  EXPECT_TRUE(rmtest::eventually([&] {
    status = ctl({"status"});
    return status.find("actions 2 ") != std::string::npos;
  }, 10000)) << status;
  EXPECT_NE(status.find("class Kv.A bound actions 2 on callback threads 2"), std::string::npos) << status;
  std::string log = d.finish();
  std::vector<std::string> bind, act;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("class=3 code=0x4002 ") != std::string::npos) bind.push_back(line);
    if (line.find("class=3 code=0x4011 ") != std::string::npos) act.push_back(line);
  }
  // ASSERT, not EXPECT: reading bind[0] from an empty vector would be undefined.
  ASSERT_EQ(bind.size(), 1u) << log;
  EXPECT_NE(bind[0].find("count=1 el=2:ok"), std::string::npos) << bind[0];
  ASSERT_EQ(act.size(), 2u) << log;
  // 0x7ffffffd from the script is 2147483645 in the log.
  for (const std::string& a : act) EXPECT_NE(a.find("el=2147483645:2610-814"), std::string::npos) << a;
  ctl({"stop"});
  EXPECT_EQ(finish(), 1);
}

// With "late" the RM is ready before its full status is available. Writing the go file lets it
// carry on, at its own pace, so the full status is polled for.
TEST_F(RMDaemonSvk, StatusBeforeTheControlPointIsTheShortStatus) {
  ASSERT_TRUE(start({"late"}));
  std::string status = ctl({"status"});
  EXPECT_EQ(status.find("Subsystem         :"), std::string::npos) << status;
  EXPECT_NE(status.find("entry objtype=0 status=0 name=\" RMT\""), std::string::npos) << status;
  rmtest::writeFile(std::string(kRun) + "/go", "");
  EXPECT_TRUE(rmtest::eventually([&] { return ctl({"status"}).find("Subsystem         : RMT") != std::string::npos; }))
      << ctl({"status"});
  ctl({"stop"});
  EXPECT_EQ(finish(), 1);
}

// start() returns false because svkctl has ended, and finish() hands back the 7 kept there; the
// failed file holds the error as text.
TEST_F(RMDaemonSvk, AFailedStartUpEndsTheDaemonWithItsError) {
  EXPECT_FALSE(start({"fail"}));
  EXPECT_EQ(finish(), 7);
  EXPECT_EQ(qel::testsupport::readFile((std::string(kRun) + "/failed").c_str()), "0x18001");
}

}  // namespace
