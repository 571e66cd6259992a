// Child commands: exit codes, signals, user accounts, captured output and
// the end of an object whose command is still running.
#include "CCommand.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CException.h"
#include "trace_capture.h"

using namespace kelvo_base;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kCapture = CCMD_CAPTURE_STDOUT | CCMD_CAPTURE_STDERR;

// Collects the captured pieces; the callbacks run on the run's thread.
class Recorder final : public CCommand {
 public:
  explicit Recorder(unsigned maxBuf = 4096) : CCommand(maxBuf) {}
  ~Recorder() {
    killCommand();
    waitCompletion(nullptr);
  }
  struct Piece {
    std::string out, err;
  };
  std::vector<Piece> pieces() {
    std::lock_guard<std::mutex> g(lock_);
    return pieces_;
  }
  std::string out() {
    std::string s;
    for (const Piece& p : pieces()) s += p.out;
    return s;
  }
  std::string err() {
    std::string s;
    for (const Piece& p : pieces()) s += p.err;
    return s;
  }
  std::atomic<int> completed{-1};
  std::atomic<int> errors{0};

 protected:
  void outputCapture(char* o, int ol, char* e, int el) override {
    EXPECT_TRUE(ol > 0 || el > 0);
    std::lock_guard<std::mutex> g(lock_);
    pieces_.push_back({ol > 0 ? std::string(o, size_t(ol)) : "", el > 0 ? std::string(e, size_t(el)) : ""});
    if (ol > 0) {
      EXPECT_EQ(o[ol], '\0');
    }
    if (el > 0) {
      EXPECT_EQ(e[el], '\0');
    }
  }
  void commandComplete(int code) override { completed = code; }
  void commandError(const std::exception&) override { ++errors; }

 private:
  std::mutex lock_;
  std::vector<Piece> pieces_;
};

int runWait(CCommand& c, const std::string& line, unsigned flags = 0,
            std::vector<std::string> env = {}) {
  std::string l = line;
  std::vector<char*> e;
  for (std::string& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  int code = -1;
  c.runCommandWait(l.data(), env.empty() ? nullptr : e.data(), &code, flags);
  return code;
}

// The rendered message of a caught CErrorException.
std::string messageOf(CErrorException& e) {
  cu_error_t* err = e.getError();
  char* text = nullptr;
  std::string s;
  if (err != nullptr && cu_get_error_message_1(err, &text) == 0) s = text;
  free(text);
  cu_rel_error_1(err);
  return s;
}

template <typename Pred>
bool eventually(Pred p, int ms = 5000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (p()) return true;
    usleep(5000);
  }
  return p();
}

bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, comm, state;
  if (!(stat >> pidField >> comm >> state)) return true;
  return state == "Z";
}


// The exit code of a run that a signal ends. The run may be over before the
// wait begins, which then finds none in progress (-1): the code is then the
// one the run reported as it ended.
int codeOfEndedRun(Recorder& c) {
  int code = -1;
  if (c.waitCompletion(&code) == 0) return code;
  EXPECT_EQ(c.isComplete(), 1);
  return c.completed.load();
}

TEST(CCommand, ExitCodes) {
  struct Case {
    const char* line;
    unsigned flags;
    int code;
  };
  const Case cases[] = {
      {"true", 0, 0},
      {"sh -c 'exit 3'", 0, 3},
      {"sh -c \"exit 255\"", 0, 255},
      {"sh -c 'kill -KILL $$'", 0, 265},
      {"sh -c 'kill -TERM $$'", 0, 256 + SIGTERM},
      {"no-such-program-qz", 0, 255},
      {"/no/such/program", 0, 255},
      {" \t ", 0, 253},
      {"true", CCMD_ROOT, 255},  // run without a search along PATH
      {"/bin/sh -c 'exit 7'", CCMD_ROOT, 7},
      {"sh -c 'exit 4'", kCapture, 4},
      {"sh -c 'exit 5'", CCMD_KILL_AT_CLEANUP, 5},
  };
  CCommand c(256);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    EXPECT_EQ(runWait(c, k.line, k.flags), k.code);
    EXPECT_EQ(convert_exit_status_to_code(c.getExitStatus()), k.code);
    EXPECT_EQ(c.isComplete(), 1);
  }
}

TEST(CCommand, ExitStatusConversion) {
  EXPECT_EQ(convert_exit_status_to_code(0), 0);
  EXPECT_EQ(convert_exit_status_to_code(3 << 8), 3);
  EXPECT_EQ(convert_exit_status_to_code(SIGKILL), 265);
  EXPECT_EQ(convert_exit_status_to_code(SIGSEGV | 0x80), 256 + SIGSEGV);  // core dumped
  EXPECT_EQ(convert_exit_status_to_code((SIGSTOP << 8) | 0x7F), SIGSTOP);  // stopped
}

TEST(CCommand, InvalidRequestsChangeNothing) {
  CCommand c(64);
  char empty[] = "";
  char line[] = "true";
  EXPECT_THROW(c.runCommandWait(nullptr, nullptr, nullptr, 0), CCommandInvalid);
  EXPECT_THROW(c.runCommand(empty, nullptr, 0), CCommandInvalid);
  EXPECT_THROW(c.runUserCommandWait(line, nullptr, nullptr, nullptr, 0), CCommandNoUserName);
  EXPECT_THROW(c.runUserCommand(line, nullptr, empty, 0), CCommandNoUserName);
  EXPECT_STREQ(CCommandNoUserName().what(), "CCommandNoUser");
  EXPECT_EQ(c.isComplete(), 1);
  EXPECT_EQ(c.waitCompletion(nullptr), -1);
  EXPECT_EQ(c.killCommand(), 1);  // nothing runs: nothing is sent
  EXPECT_EQ(c.getCommandPID(), -1);
}

TEST(CCommand, BusyObjectRefusesASecondRun) {
  Recorder c;
  char sleeper[] = "sleep 30";
  c.runCommand(sleeper, nullptr, 0);
  ASSERT_TRUE(eventually([&] { return c.getCommandPID() > 0; }));
  pid_t pid = c.getCommandPID();
  char other[] = "true";
  EXPECT_THROW(c.runCommandWait(other, nullptr, nullptr, 0), CCommandRunning);
  EXPECT_THROW(c.runCommand(nullptr, nullptr, 0), CCommandInvalid);
  EXPECT_EQ(c.isComplete(), 0);
  EXPECT_EQ(c.getCommandPID(), pid);
  // A private command leads a process group of its own.
  EXPECT_TRUE(eventually([&] { return getpgid(pid) == pid; }));
  EXPECT_EQ(c.killCommand(), 0);
  EXPECT_EQ(codeOfEndedRun(c), 265);
  EXPECT_EQ(c.completed.load(), 265);
  EXPECT_EQ(c.errors.load(), 0);
  // The object runs the next command.
  EXPECT_EQ(runWait(c, "sh -c 'exit 9'"), 9);
}

TEST(CCommand, SignalsReachTheCommand) {
  // A shell that starts the tests in the background leaves SIGINT ignored, and
  // an ignored signal stays ignored across exec: let the command take it.
  signal(SIGINT, SIG_DFL);
  Recorder c;
  char sleeper[] = "sleep 30";
  c.runCommand(sleeper, nullptr, 0);
  ASSERT_TRUE(eventually([&] { return c.getCommandPID() > 0; }));
  pid_t pid = c.getCommandPID();
  auto state = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string a, b, s;
    stat >> a >> b >> s;
    return s;
  };
  EXPECT_EQ(c.stopCommand(), 0);
  EXPECT_TRUE(eventually([&] { return state() == "T"; }));
  EXPECT_EQ(c.continueCommand(), 0);
  EXPECT_TRUE(eventually([&] { return state() == "S"; }));
  EXPECT_EQ(c.interruptCommand(), 0);
  EXPECT_EQ(codeOfEndedRun(c), 256 + SIGINT);
  EXPECT_EQ(c.interruptCommand(), 1);
}

TEST(CCommand, SignalledObjectStartsNoMore) {
  Recorder c;
  char sleeper[] = "sleep 30";
  c.runCommand(sleeper, nullptr, 0);
  ASSERT_TRUE(eventually([&] { return c.getCommandPID() > 0; }));
  EXPECT_EQ(c.signalCommand(SIGTERM), 0);
  EXPECT_EQ(codeOfEndedRun(c), 256 + SIGTERM);
  try {
    runWait(c, "true");
    FAIL() << "the run was started";
  } catch (CErrorException& e) {
    EXPECT_NE(messageOf(e).find("CCommandSignalled"), std::string::npos) << messageOf(e);
  }
  EXPECT_EQ(c.isComplete(), 1);
}

TEST(CCommand, RunIsTraced) {
  TraceCapture trace;
  CCommand c(64);
  runWait(c, "true");
  std::vector<unsigned> ids = trace.ids("_SDK");
  std::vector<unsigned> wanted = {40, 94, 97, 95, 41};
  std::vector<unsigned> seen;
  for (unsigned id : ids)
    if (std::find(wanted.begin(), wanted.end(), id) != wanted.end()) seen.push_back(id);
  EXPECT_EQ(seen, wanted);
}

TEST(CCommand, EnvironmentOfAPrivateCommand) {
  Recorder c;
  int code = runWait(c, "sh -c 'echo \"$QZ_A|$QZ_B\"'", kCapture, {"QZ_A=one two", "QZ_B=3"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(c.out(), "one two|3\n");
  EXPECT_EQ(getenv("QZ_A"), nullptr);  // only the child's environment
}

TEST(CCommand, MissingAccountGivesItsMessage) {
  CCommand c(64);
  char line[] = "true";
  char user[] = "no-such-user-qz";
  int code = -1;
  try {
    c.runUserCommandWait(line, nullptr, user, &code, 0);
    FAIL() << "the run was started";
  } catch (CErrorException& e) {
    cu_error_t* err = e.getError();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->cu_error_id, 0x18100);
    EXPECT_EQ(err->cu_msg_num, 3);
    cu_rel_error_1(err);
    EXPECT_EQ(messageOf(e),
              "2645-202 The user name \"no-such-user-qz\" that was specified for running the "
              "command does not exist.\n");
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(c.isComplete(), 1);
}

// User commands switch identity: root only.
class CCommandUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
  }
  int runUser(Recorder& c, const std::string& line, const char* user, unsigned flags,
              std::vector<std::string> env = {}) {
    std::string l = line, u = user;
    std::vector<char*> e;
    for (std::string& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    int code = -1;
    c.runUserCommandWait(l.data(), env.empty() ? nullptr : e.data(), u.data(), &code, flags);
    return code;
  }
};

TEST_F(CCommandUser, RunsAsNobody) {
  struct passwd* pw = getpwnam("nobody");
  if (pw == nullptr) GTEST_SKIP() << "no account nobody";
  Recorder c;
  struct stat st;
  std::string home = pw->pw_dir != nullptr ? pw->pw_dir : "";
  if (stat(home.c_str(), &st) != 0) {
    // Its home directory cannot be reached.
    EXPECT_EQ(runUser(c, "/usr/bin/id -u", "nobody", kCapture | CCMD_ROOT), 254);
    EXPECT_EQ(c.out(), "");
  } else {
    EXPECT_EQ(runUser(c, "/usr/bin/id -u", "nobody", kCapture | CCMD_ROOT), 0);
    EXPECT_EQ(c.out(), std::to_string(pw->pw_uid) + "\n");
  }
}

TEST_F(CCommandUser, AccountIdentityAndEnvironment) {
  struct passwd* pw = getpwnam("daemon");
  struct stat st;
  if (pw == nullptr || stat(pw->pw_dir, &st) != 0) GTEST_SKIP() << "no account daemon with a home";
  const unsigned uid = pw->pw_uid;
  const std::string home = pw->pw_dir;
  Recorder c;
  EXPECT_EQ(runUser(c, "/usr/bin/id -u -n", "daemon", kCapture | CCMD_ROOT), 0);
  EXPECT_EQ(c.out(), "daemon\n");
  Recorder e;
  EXPECT_EQ(runUser(e, "/usr/bin/env", "daemon", kCapture | CCMD_ROOT, {"QZ_X=1", "USER=caller"}), 0);
  std::string env = "\n" + e.out();
  for (std::string want :
       {"HOME=" + home, std::string("LOGNAME=daemon"), std::string("LOGIN=daemon"),
        std::string("USER=caller"), std::string("QZ_X=1"),
        std::string("PATH=:/bin:/usr/bin:/usr/contrib/win32/bin:/dev/fs/C/WINDOWS/system32:"
                    "/dev/fs/C/WINDOWS/SUA/common")})
    EXPECT_NE(env.find("\n" + want + "\n"), std::string::npos) << want << " in" << env;
  EXPECT_NE(env.find("\nPATH_WINDOWS=/dev/fs/C/WINDOWS/system32/.com,.exe,.ksh,.bat,.cmd" +
                     std::string(46, ' ') + ":/dev/fs/C/WINDOWS/SUA/.com"),
            std::string::npos);
  Recorder w;
  EXPECT_EQ(runUser(w, "/bin/pwd", "daemon", kCapture | CCMD_ROOT), 0);
  EXPECT_EQ(w.out(), home + "\n");
  (void)uid;
}

TEST_F(CCommandUser, SuperUserRunsThroughTheLoginShell) {
  struct passwd* pw = getpwuid(0);
  ASSERT_NE(pw, nullptr);
  std::string name = pw->pw_name;
  std::string shell = pw->pw_shell != nullptr && pw->pw_shell[0] ? pw->pw_shell : "/bin/sh";
  std::string base = shell.substr(shell.rfind('/') + 1);
  Recorder c;
  EXPECT_EQ(runUser(c, "id -u; echo $0", name.c_str(), kCapture), 0);
  EXPECT_EQ(c.out(), "0\n" + base + "\n");
  Recorder l;
  EXPECT_EQ(runUser(l, "echo $0", name.c_str(), kCapture | CCMD_LOGIN), 0);
  EXPECT_EQ(l.out(), "-" + base + "\n");
  Recorder b;
  EXPECT_EQ(runUser(b, "   ", name.c_str(), CCMD_ROOT), 253);
}

TEST(CCommandCapture, LargeOutputArrivesInOrderedPieces) {
  Recorder c(4096);
  EXPECT_EQ(runWait(c, "sh -c 'yes 0123456789abcdefghi | head -c 10000'", kCapture), 0);
  std::string expected;
  while (expected.size() < 10000) expected += "0123456789abcdefghi\n";
  expected.resize(10000);
  EXPECT_EQ(c.out(), expected);
  EXPECT_GE(c.pieces().size(), 3u);
  for (const Recorder::Piece& p : c.pieces()) EXPECT_LE(p.out.size(), 4095u);
}

TEST(CCommandCapture, SidesAndClosedStreams) {
  Recorder c(64);
  EXPECT_EQ(runWait(c, "sh -c 'echo only >&2'", kCapture), 0);
  ASSERT_FALSE(c.pieces().empty());
  for (const Recorder::Piece& p : c.pieces()) EXPECT_EQ(p.out, "");
  EXPECT_EQ(c.err(), "only\n");

  Recorder s(64);  // only standard error captured
  EXPECT_EQ(runWait(s, "sh -c 'echo out; echo err >&2'", CCMD_CAPTURE_STDERR), 0);
  EXPECT_EQ(s.out(), "");
  EXPECT_EQ(s.err(), "err\n");

  Recorder q(64);  // both streams closed at once: no call
  EXPECT_EQ(runWait(q, "sh -c 'exec >&- 2>&-; sleep 0.1'", kCapture), 0);
  EXPECT_TRUE(q.pieces().empty());
}

TEST(CCommandCapture, SmallestBuffers) {
  // Below 2 bytes there is no room to read: the capture ends at once,
  // nothing is overrun, and the command's next write meets a closed pipe.
  struct Case {
    unsigned maxBuf;
    int code;
    std::string out;
    size_t pieces;
  };
  const Case cases[] = {{0, 256 + SIGPIPE, "", 0}, {1, 256 + SIGPIPE, "", 0}, {2, 0, "hello-world\n", 12}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.maxBuf);
    Recorder c(k.maxBuf);
    EXPECT_EQ(runWait(c, "sh -c 'printf hello-world; sleep 0.05; echo'", kCapture), k.code);
    EXPECT_EQ(c.out(), k.out);
    EXPECT_GE(c.pieces().size(), k.pieces);
  }
}

TEST(CCommandCapture, InvalidTextEndsTheCapture) {
  Recorder c(64);  // the C locale's code set has no byte 0xFF
  // The shell's later write meets the closed pipe.
  EXPECT_EQ(runWait(c, "sh -c 'printf \"\\377\"; sleep 0.2; echo later'", kCapture, {"LC_ALL=C"}),
            256 + SIGPIPE);
  EXPECT_EQ(c.out(), "");
}

TEST(CCommandCapture, OutputAfterKillIsDropped) {
  Recorder c(64);
  // The late writer leaves the command's group and keeps the pipe.
  char line[] = "sh -c 'echo first; setsid sh -c \"sleep 0.5; echo late\" & sleep 30'";
  c.runCommand(line, nullptr, kCapture);
  ASSERT_TRUE(eventually([&] { return c.out() == "first\n"; }));
  EXPECT_EQ(c.signalCommand(SIGKILL), 0);
  EXPECT_EQ(codeOfEndedRun(c), 265);
  EXPECT_EQ(c.out(), "first\n");
}

// Converts the whole of `in` with iconv.
std::string reference(const std::string& in, const char* from) {
  iconv_t cd = iconv_open("UTF-8", from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 4, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

bool validUtf8(const std::string& s) {
  iconv_t cd = iconv_open("UTF-8", "UTF-8");
  std::string out(s.size() + 4, '\0');
  char* ip = const_cast<char*>(s.data());
  size_t il = s.size();
  char* op = out.data();
  size_t ol = out.size();
  bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0;
  iconv_close(cd);
  return ok;
}

// printf's octal escapes for the bytes of s.
std::string octal(const std::string& s) {
  std::string out;
  char buf[8];
  for (unsigned char ch : s) {
    snprintf(buf, sizeof buf, "\\%03o", ch);
    out += buf;
  }
  return out;
}

TEST(CCommandCapture, CharacterSplitAcrossReadsUtf8) {
  // Reads of at most four bytes cut the four-byte characters.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "a\xF0\x9D\x84\x9E\xC3\xA9\xE2\x82\xAC";
  Recorder c(5);
  EXPECT_EQ(runWait(c, "printf " + octal(text), kCapture, {"LC_ALL=C.UTF-8"}), 0);
  EXPECT_EQ(c.out(), reference(text, "UTF-8"));
  EXPECT_GT(c.pieces().size(), 40u);
  for (const Recorder::Piece& p : c.pieces()) EXPECT_TRUE(validUtf8(p.out)) << octal(p.out);
}

TEST(CCommandCapture, CharacterSplitAcrossReadsEucJp) {
  char tmpl[] = "/tmp/qz_locale_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string make = "localedef -i C -f EUC-JP " + dir + "/C.EUC-JP >/dev/null 2>&1";
  if (system(make.c_str()) != 0 || !fs::exists(dir + "/C.EUC-JP")) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no EUC-JP locale can be built";
  }
  // Two- and three-byte characters (kana, JIS X 0212) between single bytes.
  std::string text;
  for (int i = 0; i < 30; ++i) text += "x\xA4\xA2\x8F\xB0\xA1y\xA5\xAB";
  Recorder c(4);
  EXPECT_EQ(runWait(c, "printf " + octal(text), kCapture, {"LOCPATH=" + dir, "LC_ALL=C.EUC-JP"}),
            0);
  fs::remove_all(dir);
  std::string expected = reference(text, "EUC-JP");
  EXPECT_EQ(c.out(), expected);
  EXPECT_NE(expected, text);
  for (const Recorder::Piece& p : c.pieces()) EXPECT_TRUE(validUtf8(p.out));
}

// A capture callback that fails.
class Refuser final : public CCommand {
 public:
  Refuser() : CCommand(64) {}

 protected:
  void outputCapture(char*, int, char*, int) override { throw std::runtime_error("refused"); }
};

TEST(CCommand, FailedCaptureKillsTheChildAtCleanUp) {
  Refuser c;
  char line[] = "sh -c 'echo x; sleep 30'";
  int code = -1;
  auto begin = std::chrono::steady_clock::now();
  try {
    c.runCommandWait(line, nullptr, &code, kCapture | CCMD_KILL_AT_CLEANUP);
    FAIL() << "no failure reported";
  } catch (CErrorException& e) {
    EXPECT_NE(messageOf(e).find("refused"), std::string::npos) << messageOf(e);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ(code, 265);
  EXPECT_EQ(c.isComplete(), 1);
}

TEST(CCommand, DetachedRunEndsAtOnce) {
  // Orphaned processes come to this process, which reaps the grandchild.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  CCommand c(64);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(runWait(c, "sleep 30", CCMD_DETACHED | kCapture), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  pid_t pid = c.getCommandPID();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(gone(pid));
  EXPECT_TRUE(eventually([&] {
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    cmd >> name;
    return name == "sleep";
  }));
  kill(pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(CCommand, DebugChildWaitsForADebugger) {
  setenv("DEBUG_CHILD", "1", 1);
  Recorder c;
  char line[] = "true";
  c.runCommand(line, nullptr, 0);
  usleep(300000);
  EXPECT_EQ(c.isComplete(), 0);
  c.killCommand();
  const int code = codeOfEndedRun(c);
  unsetenv("DEBUG_CHILD");
  EXPECT_EQ(code, 265);
}

TEST(CCommand, CommandOutlivingItsObjectIsEnded) {
  struct Case {
    const char* line;
    unsigned flags;
  };
  // A plain command, and one whose background child keeps the pipes open.
  const Case cases[] = {{"sleep 30", 0}, {"sh -c 'sleep 30 & echo $!; wait'", kCapture}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    pid_t pid = -1;
    pid_t background = -1;
    auto begin = std::chrono::steady_clock::now();
    {
      auto* c = new Recorder(64);
      std::string line = k.line;
      c->runCommand(line.data(), nullptr, k.flags);
      ASSERT_TRUE(eventually([&] { return c->getCommandPID() > 0; }));
      pid = c->getCommandPID();
      if (k.flags != 0) {
        ASSERT_TRUE(eventually([&] { return !c->out().empty(); }));
        background = std::stoi(c->out());
      }
      delete c;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_TRUE(gone(pid));
    if (background > 0) {
      EXPECT_TRUE(eventually([&] { return gone(background); }));
    }
  }
}

TEST(CCommand, KillEndsASynchronousRunOnAnotherThread) {
  std::optional<CCommand> c;
  c.emplace(64);
  std::atomic<int> code{-1};
  std::thread t([&] {
    char line[] = "sleep 30";
    int rc = -1;
    c->runCommandWait(line, nullptr, &rc, 0);
    code = rc;
  });
  ASSERT_TRUE(eventually([&] { return c->getCommandPID() > 0; }));
  c->killCommand();
  t.join();
  EXPECT_EQ(code.load(), 265);
  c.reset();
}

}  // namespace
