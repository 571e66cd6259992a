// The helper programs run as child processes over pipes, as the platform
// layer starts them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"

extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;

void putLe(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(uint32_t(v) >> (8 * i)));
}
int32_t getLe(const unsigned char* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

Bytes request(int32_t cmd, const Bytes& body) {
  Bytes b;
  putLe(b, int32_t(8 + body.size()));
  putLe(b, cmd);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

struct Reply {
  int32_t msglen, cmd, retcode, errnum;
  Bytes body;
};

using qel::testsupport::readFile;

// One helper process with its standard input, output and error on pipes and
// its trace in a private file.
class Helper {
 public:
  Helper(const char* exe, std::vector<std::string> args) {
    char tmpl[] = "/tmp/interix_frameXXXXXX";
    dir_ = mkdtemp(tmpl);
    trace_ = dir_ + "/trace";
    errPath_ = dir_ + "/err";
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv{const_cast<char*>(exe)};
    args_ = std::move(args);
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env = "PLAT_TRACE_FILE=" + trace_;
    std::vector<char*> envp{env.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, exe, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Helper() {
    if (toChild_ >= 0) close(toChild_);
    close(fromChild_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf " + dir_).c_str());
  }
  void send(const Bytes& b) { ASSERT_EQ(write(toChild_, b.data(), b.size()), ssize_t(b.size())); }
  // Writes b unless the program has ended already (a request it will not
  // read): the broken pipe's signal is taken here, not by the test.
  void offer(const Bytes& b) {
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    if (write(toChild_, b.data(), b.size()) < 0 && errno == EPIPE) {
      const timespec none{};
      sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  Reply read() {
    unsigned char h[16];
    Reply r{};
    if (!readFull(h, 16)) return Reply{-1, 0, 0, 0, {}};
    r.msglen = getLe(h);
    r.cmd = getLe(h + 4);
    r.retcode = getLe(h + 8);
    r.errnum = getLe(h + 12);
    r.body.resize(r.msglen > 16 ? size_t(r.msglen - 16) : 0);
    if (!r.body.empty() && !readFull(r.body.data(), r.body.size())) r.msglen = -1;
    return r;
  }
  // Closes standard input and returns the exit status.
  int finish() {
    close(toChild_);
    toChild_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool atEof() {
    unsigned char c;
    return ::read(fromChild_, &c, 1) == 0;
  }
  std::string trace() const { return readFile(trace_); }
  std::string err() const { return readFile(errPath_); }

 private:
  bool readFull(unsigned char* p, size_t n) {
    while (n > 0) {
      ssize_t r = ::read(fromChild_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  std::string dir_, trace_, errPath_;
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
  return b;
}

TEST(HelperFrame, UnknownRequestsAnsweredAndServerGoesOn) {
  {
    Helper h(WINNETCONF_EXE, {"-x", "-p", "42"});
    h.send(request(0x12345678, pattern(100)));
    h.send(request(0x7, pattern(10)));
    Reply a = h.read(), b = h.read();
    EXPECT_EQ(a.msglen, 96);
    EXPECT_EQ(a.cmd, 0x12345678);
    EXPECT_EQ(a.retcode, -1);
    EXPECT_EQ(a.errnum, 2);
    Bytes sent = pattern(100);
    EXPECT_EQ(a.body, Bytes(sent.begin(), sent.begin() + 80));
    // A short body comes back followed by zeros, never an earlier request's bytes.
    Bytes expect = pattern(10);
    expect.resize(80, 0);
    EXPECT_EQ(b.cmd, 7);
    EXPECT_EQ(b.body, expect);
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(h.trace(),
              "External winnetconf(start), server_mode=1\n"
              "BEGIN handle_ioctl_request cmd=0x12345678 begin\n"
              "handle_ioctl_request cmd=0x12345678 end, rc=96, retcode=-1, errnum=2\n"
              "BEGIN handle_ioctl_request cmd=0x7 begin\n"
              "handle_ioctl_request cmd=0x7 end, rc=96, retcode=-1, errnum=2\n"
              "External winnetconf(end) done.\n");
  }
  {
    Helper h(WINDISKHELPER_EXE, {"-x"});
    h.send(request(-2, pattern(30)));
    Reply a = h.read();
    EXPECT_EQ(a.msglen, 16);
    EXPECT_EQ(a.cmd, -2);
    EXPECT_EQ(a.retcode, 26);
    EXPECT_EQ(a.errnum, 0);
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(h.trace(),
              "External windiskhelper(start), server_mode=1\n"
              "handle_windiskhelper_request BEGIN cmd=0xfffffffe begin\n"
              "handle_windiskhelper_request END cmd=0xfffffffe end, rc=16, retcode=26, errnum=0\n"
              "External windiskhelper(end) done.\n");
  }
}

TEST(HelperFrame, LegacyBuildLacksTheIpv6AddressRequests) {
  struct Case {
    const char* exe;
    int32_t cmd;
    int32_t retcode, errnum, bodylen;
  } cases[] = {
      {WINNETCONF_LEGACY_EXE, int32_t(0x80946929u), -1, 2, 80},
      {WINNETCONF_LEGACY_EXE, int32_t(0x805C6928u), -1, 2, 80},
      // No adapter list on this machine: the add fails with 22.
      {WINNETCONF_EXE, int32_t(0x80946929u), -1, 22, 148},
  };
  for (auto& c : cases) {
    Helper h(c.exe, {"-x"});
    h.send(request(c.cmd, pattern(148)));
    Reply r = h.read();
    EXPECT_EQ(r.retcode, c.retcode);
    EXPECT_EQ(r.errnum, c.errnum);
    EXPECT_EQ(int32_t(r.body.size()), c.bodylen);
    EXPECT_EQ(h.finish(), 0);
  }
}

TEST(HelperFrame, CommandLines) {
  const std::string diskUsage =
      " usage: Do not start this program manually.        This program starts automatically if needed.";
  const std::string netUsage = std::string(WINNETCONF_EXE) +
                               " [-h] [-x] [-p pid] [interface]\n  -h  shows this help message\n"
                               "  -x  server mode for ioctl()\n";
  struct Case {
    const char* exe;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string trace;
  } cases[] = {
      {WINDISKHELPER_EXE, {}, 0, "",
       "External windiskhelper(start), server_mode=0\nExternal windiskhelper(end) done.\n"},
      {WINDISKHELPER_EXE, {"-h"}, 1, diskUsage, ""},
      {WINDISKHELPER_EXE, {"-z"}, 1, diskUsage, ""},
      {WINDISKHELPER_EXE, {"-l", "-x"}, 0, "",
       "External windiskhelper(start), server_mode=1\nExternal windiskhelper(end) done.\n"},
      {WINNETCONF_EXE, {"-p", "7"}, 0, "",
       "External winnetconf(start), server_mode=0\nExternal winnetconf(end) done.\n"},
      {WINNETCONF_EXE, {"-h"}, 1, netUsage, ""},
      {WINNETCONF_EXE, {"-x"}, 0, "", "External winnetconf(start), server_mode=1\nExternal winnetconf(end) done.\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    Helper h(c.exe, c.args);
    // Without -x nothing is read: a request stays unanswered (the program
    // may be gone before it is written).
    bool server = false;
    for (auto& a : c.args) server = server || a == "-x";
    if (!server) h.offer(request(1, {}));
    EXPECT_EQ(h.finish(), c.status);
    EXPECT_EQ(h.err(), c.err);
    EXPECT_EQ(h.trace(), c.trace);
  }
}

TEST(HelperFrame, MalformedPacketsEndTheServer) {
  Bytes tooLong = request(1, pattern(1025));
  Bytes shortLen;
  putLe(shortLen, 4);
  putLe(shortLen, 1);
  Bytes truncated = request(1, pattern(50));
  truncated.resize(30);
  for (const Bytes& bad : {tooLong, shortLen, truncated}) {
    Helper h(WINNETCONF_EXE, {"-x"});
    h.send(request(3, {}));
    h.send(bad);
    EXPECT_EQ(h.read().cmd, 3);
    EXPECT_EQ(h.finish(), 0);
    EXPECT_TRUE(h.atEof());
  }
}

}  // namespace
