// Test support: programs run with their output
// captured, and a test daemon started under svkctl.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "temp_dir.h"

namespace daetest {

using qel::testsupport::readFile;
using qel::testsupport::TempDir;
using qel::testsupport::writeFile;

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
};

// Forks; the child optionally drops to uid (and its group) first, then
// execs argv with stdout into a file.
inline Result run(const std::vector<std::string>& argv, const std::string& outFile, uid_t uid = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(120);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  Result r;
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = readFile(outFile);
  return r;
}

// A test daemon started through "svkctl start -w" with its log, registered
// under the name "svkt" in the directory's registry.
class Daemon {
 public:
  explicit Daemon(const TempDir& dir) : dir_(dir) {}
  ~Daemon() {
    if (ctl_ > 0) {
      if (pid_ > 0) kill(pid_, SIGKILL);
      waitpid(ctl_, nullptr, 0);
    }
  }

  std::string sock() const { return dir_ / "sock"; }
  std::string log() const { return dir_ / "log"; }

  // Starts it and waits for its first log line and, when the test daemon's
  // set-up succeeded ("init rc=0 mask=..."), for the line it logs before it
  // serves, so that a test's count of log lines never takes that one in
  // later; false on a timeout.
  bool start(const std::vector<std::string>& args) {
    setenv("SVK_DIR", dir_.path.c_str(), 1);
    std::vector<std::string> argv = {SVKCTL, "-s", sock(), "-n", "svkt", "start", "-w", "--",
                                     DAE_TESTD, "-l", log()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = dir_ / "svkctl.out";
    ctl_ = fork();
    if (ctl_ == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    if (!waitLog("init ")) return false;
    // svkctl prints the pid once its start request is answered, which may
    // come after the daemon's first log line.
    for (int i = 0; i < 500; ++i) {
      auto l = lines(readFile(out));
      if (!l.empty() && sscanf(l[0].c_str(), "pid %d", &pid_) == 1)
        return readFile(log()).find("init rc=0 mask=") == std::string::npos || waitLog("serving");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  pid_t pid() const { return pid_; }

  // Waits until the log holds text; false after five seconds.
  bool waitLog(const std::string& text) const {
    for (int i = 0; i < 500; ++i) {
      if (readFile(log()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // svkctl with the daemon's socket and the given words.
  Result ctl(const std::vector<std::string>& words, uid_t uid = 0, int timeoutMs = 5000) const {
    // Another user runs a copy in the test's directory: the build tree may lie
    // where only root can read (a home directory of mode 0700).
    std::string prog = SVKCTL;
    if (uid != 0) {
      prog = dir_ / "svkctl";
      std::filesystem::copy_file(SVKCTL, prog, std::filesystem::copy_options::overwrite_existing);
      chmod(prog.c_str(), 0755);
    }
    std::vector<std::string> argv = {prog, "-s", sock(), "-t", std::to_string(timeoutMs)};
    if (uid != 0) {
      argv.push_back("-r");
      argv.push_back(dir_ / "open");
    }
    argv.insert(argv.end(), words.begin(), words.end());
    return run(argv, dir_ / "ctl.out", uid);
  }

  // Log lines written after the first skip lines.
  std::vector<std::string> logLines(size_t skip = 0) const {
    auto l = lines(readFile(log()));
    return std::vector<std::string>(l.begin() + static_cast<long>(std::min(skip, l.size())), l.end());
  }

  // Waits for svkctl, which exits with the daemon's status.
  int finish() {
    int st = 0;
    waitpid(ctl_, &st, 0);
    ctl_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

 private:
  const TempDir& dir_;
  pid_t ctl_ = -1;
  pid_t pid_ = -1;
};

}  // namespace daetest
