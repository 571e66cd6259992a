// CDaemon under the Svk: testdaemon started through svkctl, with
// every request it answers, its stops and exit codes, and the working space
// it manages at start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"

namespace fs = std::filesystem;

namespace {

using qel::testsupport::readFile;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Execs argv in a child with stdout into outFile; returns the child's pid.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outFile) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  return pid;
}

int waitStatus(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

struct Ctl {
  int status;
  std::string out;
  // The code of the final reply, or a value no reply has.
  int finalCode() const {
    std::stringstream ss(out);
    for (std::string l; std::getline(ss, l);) {
      int cont = 0, code = 0;
      if (sscanf(l.c_str(), "reply cont=%d code=%d", &cont, &code) == 2 && cont == 0) return code;
    }
    return 12345;
  }
};

// One testdaemon, its run and trace directories and its Svk socket.
class Daemon {
 public:
  Daemon(const std::string& root, const std::string& name)
      : root_(root), name_(name), run_(root + "/" + name + ".run"),
        trace_(root + "/" + name + ".trace") {
    fs::create_directories(run_);
    fs::create_directories(trace_);
  }
  ~Daemon() {
    if (ctl_ > 0) {
      if (readPid()) kill(pid_, SIGKILL);
      waitpid(ctl_, nullptr, 0);
    }
  }
  const std::string& run() const { return run_; }
  const std::string& trace() const { return trace_; }
  pid_t pid() const { return pid_; }
  std::string sock() const { return root_ + "/" + name_ + ".sock"; }

  // Starts it and waits until init is done and svkctl has named the pid
  // (the daemon may be ready before svkctl writes its line); false when
  // svkctl ended first or after five seconds.
  bool start(const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {SVKCTL, "-s", sock(), "-n", name_, "start", "-w", "--",
                                     TESTDAEMON, run_, trace_};
    argv.insert(argv.end(), options.begin(), options.end());
    out_ = root_ + "/" + name_ + ".svkctl";
    ctl_ = spawn(argv, out_);
    for (int i = 0; i < 500 && !(exists(run_ + "/ready") && readPid()); ++i) {
      if (ended(0)) return exists(run_ + "/ready") && readPid();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exists(run_ + "/ready") && readPid();
  }

  Ctl ctl(const std::vector<std::string>& words) const {
    std::vector<std::string> argv = {SVKCTL, "-s", sock(), "-t", "5000"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::string out = root_ + "/" + name_ + ".ctl";
    int st = waitStatus(spawn(argv, out));
    return {st, readFile(out)};
  }

  // The daemon's exit status, through svkctl; a daemon still running after
  // ten seconds is killed.
  int finish() {
    for (int i = 0; i < 1000; ++i) {
      if (ended(0)) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (readPid()) kill(pid_, SIGKILL);
    ended(1);
    return status_;
  }
  bool alive() const { return kill(pid_, 0) == 0; }

 private:
  // svkctl's first line names the daemon's pid.
  bool readPid() {
    return pid_ > 0 || sscanf(readFile(out_).c_str(), "pid %d", &pid_) == 1;
  }
  // Whether svkctl has ended (waiting for it when block is set).
  bool ended(int block) {
    if (ctl_ <= 0) return true;
    int st = 0;
    if (waitpid(ctl_, &st, block ? 0 : WNOHANG) != ctl_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    ctl_ = -1;
    return true;
  }

  std::string root_, name_, run_, trace_, out_;
  pid_t ctl_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
};

class CDaemonSvk : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cdaemonsvk.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("SVK_DIR", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
};

// Each request in turn; long status shows the levels the earlier ones set.
TEST_F(CDaemonSvk, EveryRequestAndItsReply) {
  Daemon d(root_, "dut");
  ASSERT_TRUE(d.start());
  struct {
    std::vector<std::string> words;
    int code;
    const char* text;  // in svkctl's output
  } steps[] = {
      {{"status"}, 0, "levels TST=1,1,1 _SDK=1,1,1"},
      // Signals 1 to 31 (glibc keeps 32 for itself), SIGHUP as it was
      // before dae_init ignored it.
      {{"status"}, 0, "signals 31 first 1 hup 0"},
      {{"trace", "on", "-l"}, 0, ""},
      {{"status"}, 0, "levels TST=7,7,7 _SDK=7,7,7"},
      {{"trace", "on"}, 0, ""},
      {{"status"}, 0, "levels TST=1,1,1 _SDK=7,7,7"},
      {{"trace", "off"}, 0, ""},
      {{"status"}, 0, "levels TST=1,1,1 _SDK=0,0,0"},
      {{"req", "1001", "TST:Info=5,_SDK:Errors=2"}, 0, ""},
      {{"status"}, 0, "levels TST=1,5,1 _SDK=2,0,0"},
      {{"req", "1001", "*:*=0"}, 0, ""},
      {{"status"}, 0, "levels TST=0,0,0 _SDK=0,0,0"},
      {{"req", "1002", "dump"}, 0, "msg=\"debug [dump]\""},
      {{"req", "1002"}, 0, "msg=\"debug []\""},
      {{"req", "1002", "fail"}, -9129, ""},
      {{"req", "999", "x"}, 0, ""},
      {{"refresh"}, 0, "msg=\"refreshed\""},
      {{"short"}, -9129, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.words[0] + (s.words.size() > 1 ? " " + s.words[1] : ""));
    Ctl c = d.ctl(s.words);
    EXPECT_EQ(c.finalCode(), s.code) << c.out;
    EXPECT_NE(c.out.find(s.text), std::string::npos) << c.out;
  }
  // The long status also carries the Svk's short status of the daemon.
  Ctl c = d.ctl({"status"});
  EXPECT_NE(c.out.find("entry "), std::string::npos) << c.out;
  EXPECT_EQ(d.ctl({"stop"}).finalCode(), 0);
  EXPECT_EQ(d.finish(), 10);
  // handleSVK returned 0, in the run directory again.
  EXPECT_EQ(readFile(d.run() + "/result"), "0 0 " + fs::canonical(d.run()).string() + "\n");
}

// The stop is answered before the stop callback runs.
TEST_F(CDaemonSvk, StopReplyComesBeforeTheCallback) {
  Daemon d(root_, "dut");
  ASSERT_TRUE(d.start({"hold"}));
  Ctl c = d.ctl({"stop"});
  EXPECT_EQ(c.finalCode(), 0) << c.out;
  EXPECT_TRUE(d.alive());
  EXPECT_FALSE(exists(d.run() + "/result"));
  std::ofstream(d.run() + "/go") << "";
  EXPECT_EQ(d.finish(), 10);
}

// Exit statuses: with flag 1 the stop ends the process (1 normal, 2
// forced, 3 cancel); without it handleSVK returns 0 (status 10 + 0).
TEST_F(CDaemonSvk, ExitCodes) {
  struct {
    const char* flags;
    const char* how;
    int status;
    const char* traced;  // a record of "_SDK" in the trace file
  } cases[] = {
      {"flags=1", "stop", 1, " _SDK 0 88: "},
      {"flags=1", "force", 2, " _SDK 0 90: "},
      {"flags=1", "term", 3, " _SDK 0 89: "},
      {"flags=0", "stop", 10, " _SDK 1 9: "},
      {"flags=0", "force", 10, " _SDK 1 10: "},
      {"flags=0", "term", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " " + c.how);
    Daemon d(root_, "dut");
    ASSERT_TRUE(d.start({c.flags}));
    if (std::string(c.how) == "term") {
      kill(d.pid(), SIGTERM);
    } else {
      Ctl r = d.ctl(std::string(c.how) == "stop" ? std::vector<std::string>{"stop"}
                                                 : std::vector<std::string>{"stop", "-f"});
      EXPECT_EQ(r.finalCode(), 0) << r.out;
    }
    EXPECT_EQ(d.finish(), c.status);
    std::string trace = readFile(d.trace() + "/trace");
    EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
    if (c.status < 10) {
      EXPECT_NE(trace.find(" _SDK 0 92: "), std::string::npos) << trace;
    }
    fs::remove_all(d.run());
    fs::remove_all(d.trace());
  }
}

// Ignored stops leave handleSVK waiting; its timeout then returns -1 with
// ETIMEDOUT.
TEST_F(CDaemonSvk, IgnoredStopsAndTimeout) {
  Daemon d(root_, "dut");
  ASSERT_TRUE(d.start({"ignore", "timeout=400000"}));
  EXPECT_EQ(d.ctl({"stop"}).finalCode(), 0);
  EXPECT_EQ(d.ctl({"refresh"}).finalCode(), 0);
  EXPECT_EQ(d.finish(), 9);
  EXPECT_EQ(readFile(d.run() + "/result").substr(0, 7), "-1 " + std::to_string(ETIMEDOUT) + " ");
  std::string trace = readFile(d.trace() + "/trace");
  EXPECT_NE(trace.find(" _SDK 1 9: "), std::string::npos) << trace;
}

// stopSvk stops another subsystem; one that is not running counts as
// stopped.
TEST_F(CDaemonSvk, StopSvk) {
  Daemon a(root_, "dua"), b(root_, "dub");
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  Ctl c = a.ctl({"req", "1003", "dub"});
  EXPECT_NE(c.out.find("msg=\"stopSvk 0\""), std::string::npos) << c.out;
  EXPECT_EQ(b.finish(), 10);
  c = a.ctl({"req", "1003", "dub"});
  EXPECT_NE(c.out.find("msg=\"stopSvk 0\""), std::string::npos) << c.out;
  EXPECT_EQ(a.ctl({"stop"}).finalCode(), 0);
  EXPECT_EQ(a.finish(), 10);
}

// init saves the last run's pair as generation 0 (the core goes to the
// trace library's spool directory when it names one) and starts a new trace.
TEST_F(CDaemonSvk, InitSavesTheLastRun) {
  for (bool spool : {false, true}) {
    SCOPED_TRACE(spool ? "spool" : "no spool");
    const std::string spoolDir = root_ + "/spool";
    fs::create_directories(spoolDir);
    if (spool) setenv("QZ_TR_SPOOL_DIR", spoolDir.c_str(), 1);
    Daemon d(root_, "dut");
    std::ofstream(d.trace() + "/trace") << "#qz_tr pid=4711\nold\n";
    std::ofstream(d.run() + "/core.4711") << "crash";
    ASSERT_TRUE(d.start());
    unsetenv("QZ_TR_SPOOL_DIR");
    EXPECT_EQ(readFile(d.trace() + "/trace.0"), "#qz_tr pid=4711\nold\n");
    EXPECT_EQ(readFile(d.run() + "/core.0"), spool ? "" : "crash");
    EXPECT_EQ(readFile(spoolDir + "/core.4711.0.sp"), spool ? "crash" : "");
    EXPECT_EQ(readFile(d.trace() + "/trace").rfind("#qz_tr pid=" + std::to_string(d.pid()) + "\n", 0),
              0u);
    EXPECT_EQ(d.ctl({"stop"}).finalCode(), 0);
    EXPECT_EQ(d.finish(), 10);
    fs::remove_all(d.run());
    fs::remove_all(d.trace());
    fs::remove_all(spoolDir);
  }
}

// A second init in the process throws the code of dae_init (1).
TEST_F(CDaemonSvk, SecondInitThrowsTheDaeInitCode) {
  Daemon d(root_, "dut");
  EXPECT_FALSE(d.start({"again"}));  // it never becomes ready
  EXPECT_EQ(d.finish(), 4);
  EXPECT_EQ(readFile(d.run() + "/again"), "1\n");
}

// A timeout that has passed when the loop starts still makes one wait.
TEST_F(CDaemonSvk, TimeoutAlreadyPassed) {
  Daemon d(root_, "dut");
  ASSERT_TRUE(d.start({"timeout=1"}));
  EXPECT_EQ(d.finish(), 9);
  EXPECT_EQ(readFile(d.run() + "/result").substr(0, 7), "-1 " + std::to_string(ETIMEDOUT) + " ");
}

// switchDirectories manages the new directories, moves the trace file and
// the working directory there.
TEST_F(CDaemonSvk, SwitchDirectories) {
  Daemon d(root_, "dut");
  const std::string run2 = root_ + "/run2", trace2 = root_ + "/trace2/";
  fs::create_directories(run2);
  fs::create_directories(trace2);
  std::ofstream(trace2 + "trace") << "#qz_tr pid=4711\nold\n";
  std::ofstream(run2 + "/core") << "crash";
  ASSERT_TRUE(d.start({"switch=" + run2 + "," + trace2}));
  EXPECT_EQ(d.ctl({"refresh"}).finalCode(), 0);
  EXPECT_EQ(readFile(trace2 + "trace.0"), "#qz_tr pid=4711\nold\n");
  EXPECT_EQ(readFile(run2 + "/core.0"), "crash");
  // The daemon's trace records reach its file a few milliseconds later.
  bool traced = false;
  for (int i = 0; i < 200 && !traced; ++i) {
    traced = readFile(trace2 + "trace").find(" _SDK 1 15: ") != std::string::npos;
    if (!traced) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(traced) << readFile(trace2 + "trace");
  EXPECT_EQ(d.ctl({"stop"}).finalCode(), 0);
  EXPECT_EQ(d.finish(), 10);
  EXPECT_EQ(readFile(run2 + "/result"), "0 0 " + fs::canonical(run2).string() + "\n");
}

}  // namespace
