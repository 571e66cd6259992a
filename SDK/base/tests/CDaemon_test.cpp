// CDaemon inside the test process: what runs without dae_init. Requests
// through the Svk are in CDaemonSvk_test.cpp.
#include "CDaemon.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "forked_child.h"
#include "CException.h"
#include "CTraceManager.h"

using namespace kelvo_base;
namespace fs = std::filesystem;

namespace {

using qel::testsupport::exitCodeInChild;

// Opens the static callbacks and pCDaemon to the tests. The 42 from debugControl shows that this
// override's result travels back through stubOtherRequest, since the other requests below give 0.
class ProbeDaemon : public CDaemon {
 public:
  explicit ProbeDaemon(int flags = 0) : CDaemon(flags) {}
  int debugControl(char* s) override {
    lastDebug = s;
    return 42;
  }
  // The callbacks are static and take no object, so they work through pCDaemon; a test sets it
  // here before it calls other or cancel.
  static void reach(CDaemon* d) { pCDaemon = d; }
  static int other(short code, const char* data) {
    return stubOtherRequest(code, 0, 0, data, data != nullptr ? int(strlen(data)) : 0);
  }
  static void cancel() { stubStopCancel(SIGTERM); }
  static CDaemon* reached() { return pCDaemon; }
  std::string lastDebug;
};

TEST(CDaemon, HandleSvkBeforeInitThrowsCodeOne) {
  ProbeDaemon d;
  try {
    d.handleSVK(0);
    // FAIL returns from the test, so a call that does not throw cannot slip past the catch and
    // pass.
    FAIL();
  } catch (CException& e) {
    EXPECT_EQ(e.getErrorCode(), 1);
  }
}

TEST(CDaemon, OutputOutsideARequest) {
  ProbeDaemon d;
  EXPECT_EQ(d.printString("x %d", 1), -1);
  EXPECT_EQ(d.printShortStatus(), -1);
}

TEST(CDaemon, OwnRequestsReachTheObject) {
  CTraceComponent* tst = CTraceManager::newComponent("TST", nullptr, 3);
  ProbeDaemon d;
  // Without an object the callbacks do nothing.
  ProbeDaemon::reach(nullptr);
  EXPECT_EQ(ProbeDaemon::other(1002, "x"), 0);
  EXPECT_EQ(d.lastDebug, "");

  ProbeDaemon::reach(&d);
  // Code 1001 carries a trace setting and 1002 goes to debugControl. The 999 row comes after the
  // valid 1001 row, so a wrongly applied level 9 would show in the reads below.
  struct {
    short code;
    const char* data;
    int result;
  } cases[] = {
      {1001, "TST:Info=5", 0},
      {1002, "dump", 42},
      {999, "TST:*=9", 0},
      {1001, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ProbeDaemon::other(c.code, c.data), c.result);
  }
  EXPECT_EQ(d.lastDebug, "dump");
  // Index 0 and 2 still at 1 show that Info=5 changed a single category, the one at index 1.
  EXPECT_EQ(tst->getDetailLevel(0), 1);
  EXPECT_EQ(tst->getDetailLevel(1), 5);  // 999 applied nothing
  EXPECT_EQ(tst->getDetailLevel(2), 1);
  EXPECT_EQ(ProbeDaemon::other(1001, "*:*=0"), 0);
  EXPECT_EQ(tst->getDetailLevel(1), 0);

  // A cancel stops the object and no callback reaches it afterwards.
  ProbeDaemon::cancel();
  EXPECT_EQ(d.isExiting(), 1);
  EXPECT_EQ(ProbeDaemon::reached(), nullptr);
  // The same code gave 42 above; now it takes the path without an object, and lastDebug keeps its
  // earlier text.
  EXPECT_EQ(ProbeDaemon::other(1002, "late"), 0);
  EXPECT_EQ(d.lastDebug, "dump");
  tr_set_trace_levels_1("TST:*=1");
  CTraceManager::deleteComponent(tst);
}

TEST(CDaemon, StopsSetTheExitFlagUnlessIgnored) {
  // Built with flags 0, so a stop raises a flag that the caller has to poll; with bit 0 set the
  // process would end instead.
  ProbeDaemon d;
  EXPECT_EQ(d.isExiting(), 0);
  d.setIgnoreStopFlag(1);
  d.stopNormal();
  d.stopForce();
  EXPECT_EQ(d.isExiting(), 0);
  d.setIgnoreStopFlag(0);
  d.stopForce();
  EXPECT_EQ(d.isExiting(), 1);
}

// Each stop runs in a child because it ends the process; the exit codes 1, 2 and 3 tell normal,
// force and cancel apart.
TEST(CDaemon, ExitAtOnceWithFlagOne) {
  EXPECT_EQ(exitCodeInChild([] { ProbeDaemon(1).stopNormal(); }, 100), 1);
  EXPECT_EQ(exitCodeInChild([] { ProbeDaemon(1).stopForce(); }, 100), 2);
  EXPECT_EQ(exitCodeInChild([] { ProbeDaemon(1).stopCancel(SIGTERM); }, 100), 3);
  // Other bits of the flags are ignored; without bit 0 the process goes on.
  EXPECT_EQ(exitCodeInChild([] {
              // 2 | 16 is 18, binary 10010: bit 0 is clear, so both stops return and the child
              // itself reports 0 if the exit flag is up, 5 if not.
              ProbeDaemon d(2 | 16);
              d.stopNormal();
              d.stopCancel(SIGTERM);
              _exit(d.isExiting() ? 0 : 5);
            }, 100),
            0);
  EXPECT_EQ(exitCodeInChild([] { ProbeDaemon().stopExecution(7); }, 100), 7);
}

TEST(CDaemon, DebugStopWaitsForSigcont) {
  pid_t pid = fork();
  if (pid == 0) {
    // Set in the child, so the parent's environment stays as it was. The wait happens in the
    // constructor, before _exit(7) can be reached.
    setenv("DAE_DEBUG", "stop", 1);
    ProbeDaemon d;
    _exit(7);
  }
  usleep(200000);
  int status = 0;
  // Without WUNTRACED a stopped child is not reported, so 0 means that it has not ended, whether
  // it sleeps or is stopped.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still waiting
  pid_t done = 0;
  // SIGCONT is sent again on each round because one that arrives before the child waits may be
  // lost. The limit is about 100 * 20 ms = 2 s.
  for (int i = 0; i < 100 && done == 0; ++i) {
    kill(pid, SIGCONT);
    usleep(20000);
    done = waitpid(pid, &status, WNOHANG);
  }
  ASSERT_EQ(done, pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

class CDaemonInit : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/daemoninit.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
};

TEST_F(CDaemonInit, MissingRunDirectory) {
  ProbeDaemon d;
  EXPECT_THROW(d.init((root_ + "/none").c_str(), root_.c_str(), 4096, 1 << 20, "", ""),
               CNoRuntimeDir);
}

// The trace path "<dir>/trace" must fit in 512 bytes: a directory name of
// 505 characters passes (and fails later, being absent), 506 do not.
TEST_F(CDaemonInit, TraceDirectoryLength) {
  const std::string root = root_;
  auto attempt = [root](size_t len) {
    return exitCodeInChild([&] {
      std::string dir = root + "/" + std::string(len - root.size() - 1, 't');
      ProbeDaemon d;
      // An exception cannot cross to the parent process, so its type is turned into an exit code;
      // 0 would mean that init succeeded.
      try {
        d.init(root.c_str(), dir.c_str(), 4096, 1 << 20, "", "");
      } catch (CPathTooLong&) {
        _exit(1);
      } catch (CBadOpenDir&) {
        _exit(2);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }, 100);
  };
  EXPECT_EQ(attempt(505), 2);
  EXPECT_EQ(attempt(506), 1);
}

TEST_F(CDaemonInit, SwitchDirectoriesRefusesBadDirectories) {
  ProbeDaemon d;
  std::string missing = root_ + "/none";
  EXPECT_THROW(d.switchDirectories(nullptr, root_.data()), CInvalidParameter);
  EXPECT_THROW(d.switchDirectories(missing.data(), root_.data()), CInvalidParameter);
  EXPECT_THROW(d.switchDirectories(root_.data(), missing.data()), CInvalidParameter);
  std::string deep = root_;
  // The path grows by 51 characters a level because one file name cannot be that long: from 22
  // characters, ten levels give 532. The directories must exist, so that length and not absence is
  // the reason for the refusal.
  while (deep.size() < 506) {
    deep += "/" + std::string(50, 'x');
    ASSERT_TRUE(fs::create_directory(deep));
  }
  EXPECT_THROW(d.switchDirectories(root_.data(), deep.data()), CPathTooLong);
}

}  // namespace
