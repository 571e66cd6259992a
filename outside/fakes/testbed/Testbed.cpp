#include "Testbed.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace qel::testbed {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("testbed: " + what + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

bool onPath(const char* name) {
  for (const char* d : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (::access((std::string(d) + name).c_str(), X_OK) == 0) return true;
  return false;
}

// Waits for pid up to ms; true when it was reaped.
bool reap(pid_t pid, int ms) {
  for (int waited = 0;; waited += 10) {
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool available(std::string* why) {
  if (::geteuid() != 0) {
    if (why) *why = "needs root (network and mount namespaces)";
    return false;
  }
  for (const char* tool : {"corosync", "corosync-quorumtool", "ip", "nsenter"})
    if (!onPath(tool)) {
      if (why) *why = std::string("missing ") + tool;
      return false;
    }
  return true;
}

Testbed::Testbed(int nodes) {
  if (nodes < 1 || nodes > 32) throw std::invalid_argument("testbed: 1 to 32 nodes");
  std::string tmpl = (std::filesystem::temp_directory_path() /
                      ("qtb-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
  dir_ = tmpl;
  try {
    bridge_ = makeHolder(false);
    mustExec(bridge_, {"ip", "link", "set", "lo", "up"});
    mustExec(bridge_, {"ip", "link", "add", "br0", "type", "bridge"});
    mustExec(bridge_, {"ip", "link", "set", "br0", "up"});
    nodes_.resize(nodes);
    for (int i = 1; i <= nodes; ++i) {
      Node& n = nodes_[i - 1];
      n.holder = makeHolder(true);
      std::string port = "p" + std::to_string(i);
      mustExec(bridge_, {"ip", "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns",
                         std::to_string(n.holder)});
      mustExec(bridge_, {"ip", "link", "set", port, "master", "br0", "up"});
      mustExec(n.holder, {"ip", "link", "set", "lo", "up"});
      mustExec(n.holder, {"ip", "addr", "add", address(i) + "/24", "dev", "eth0"});
      mustExec(n.holder, {"ip", "link", "set", "eth0", "up"});
      std::filesystem::create_directories(nodeDir(i));
      writeConfig(i);
    }
    for (int i = 1; i <= nodes; ++i) startCorosync(i);
  } catch (...) {
    teardown();
    throw;
  }
}

Testbed::~Testbed() { teardown(); }

std::string Testbed::nodeDir(int node) const { return dir_ + "/node" + std::to_string(node); }

std::string Testbed::address(int node) const { return "10.239.0." + std::to_string(node); }

void Testbed::writeConfig(int node) {
  std::ofstream f(nodeDir(node) + "/corosync.conf");
  f << "totem {\n  version: 2\n  cluster_name: qtb" << ::getpid()
    << "\n  transport: knet\n  token: 1000\n  crypto_cipher: none\n  crypto_hash: none\n}\n";
  f << "nodelist {\n";
  for (int i = 1; i <= size(); ++i)
    f << "  node {\n    nodeid: " << i << "\n    name: n" << i << "\n    ring0_addr: " << address(i)
      << "\n  }\n";
  f << "}\nquorum {\n  provider: corosync_votequorum\n}\n";
  f << "system {\n  state_dir: " << nodeDir(node) << "\n}\n";
  f << "logging {\n  to_logfile: yes\n  logfile: " << nodeDir(node)
    << "/corosync.log\n  to_stderr: no\n  to_syslog: no\n  timestamp: on\n}\n";
  if (!f.flush()) fail("writing corosync.conf");
}

pid_t Testbed::makeHolder(bool privateMounts) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) fail("pipe");
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int flags = CLONE_NEWNET | (privateMounts ? CLONE_NEWNS : 0);
    char ok = 1;
    if (::unshare(flags) != 0) ok = 0;
    if (ok && privateMounts) {
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
          ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        ok = 0;
    }
    (void)!::write(ready[1], &ok, 1);
    if (!ok) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  procs_.push_back(pid);
  char ok = 0;
  ssize_t r = ::read(ready[0], &ok, 1);
  ::close(ready[0]);
  if (r != 1 || !ok) fail("namespace holder did not start");
  return pid;
}

pid_t Testbed::spawn(pid_t holder, const std::vector<std::string>& argv, int inFd, int outFd) {
  if (argv.empty()) throw std::invalid_argument("testbed: empty command");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string netPath = "/proc/" + std::to_string(holder) + "/ns/net";
  std::string mntPath = "/proc/" + std::to_string(holder) + "/ns/mnt";
  // setns into a mount namespace needs a single-threaded caller; a sanitizer
  // runtime may have started a thread in the child, so nsenter stands in.
  std::string netOpt = "--net=" + netPath, mntOpt = "--mount=" + mntPath;
  std::vector<char*> viaNsenter{const_cast<char*>("nsenter"), netOpt.data(), mntOpt.data(),
                                const_cast<char*>("--")};
  viaNsenter.insert(viaNsenter.end(), args.begin(), args.end());
  int netFd = ::open(netPath.c_str(), O_RDONLY | O_CLOEXEC);
  int mntFd = ::open(mntPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (netFd < 0 || mntFd < 0) {
    if (netFd >= 0) ::close(netFd);
    if (mntFd >= 0) ::close(mntFd);
    fail("opening namespaces of " + std::to_string(holder));
  }
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    bool entered = ::setns(netFd, CLONE_NEWNET) == 0 && ::setns(mntFd, CLONE_NEWNS) == 0;
    if (inFd >= 0) ::dup2(inFd, 0);
    else {
      int nul = ::open("/dev/null", O_RDONLY);
      if (nul >= 0) ::dup2(nul, 0);
    }
    if (outFd >= 0) {
      ::dup2(outFd, 1);
      ::dup2(outFd, 2);
    }
    if (entered) ::execvp(args[0], args.data());
    else ::execvp(viaNsenter[0], viaNsenter.data());
    ::_exit(127);
  }
  ::close(netFd);
  ::close(mntFd);
  return pid;
}

int Testbed::execIn(pid_t holder, const std::vector<std::string>& argv, std::string* out) {
  std::string path = dir_ + "/exec-" + std::to_string(::getpid()) + ".out";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  pid_t pid = spawn(holder, argv, -1, fd);
  ::close(fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out) {
    std::ifstream f(path);
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  ::unlink(path.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Testbed::mustExec(pid_t holder, const std::vector<std::string>& argv) {
  std::string out;
  if (execIn(holder, argv, &out) != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    errno = 0;
    fail("'" + cmd + "' failed: " + out);
  }
}

int Testbed::exec(int node, const std::vector<std::string>& argv, std::string* out) {
  return execIn(nodes_.at(node - 1).holder, argv, out);
}

pid_t Testbed::run(int node, const std::vector<std::string>& argv, const std::string& outFile,
                   int* stdinFd) {
  int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) fail("opening " + outFile);
  int in[2] = {-1, -1};
  if (stdinFd && ::pipe2(in, O_CLOEXEC) != 0) {
    ::close(fd);
    fail("pipe");
  }
  pid_t pid;
  try {
    pid = spawn(nodes_.at(node - 1).holder, argv, in[0], fd);
  } catch (...) {
    ::close(fd);
    if (in[0] >= 0) ::close(in[0]), ::close(in[1]);
    throw;
  }
  ::close(fd);
  if (stdinFd) {
    ::close(in[0]);
    *stdinFd = in[1];
  }
  procs_.push_back(pid);
  return pid;
}

int Testbed::members(int node) {
  std::string out;
  if (exec(node, {"corosync-quorumtool", "-s"}, &out) < 0) return -1;
  auto at = out.find("\nNodes:");
  if (at == std::string::npos) return -1;
  return std::atoi(out.c_str() + at + 7);
}

bool Testbed::waitMembers(int node, int n, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (members(node) == n) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool Testbed::waitRing(int n, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (int i = 1; i <= size(); ++i) {
    if (nodes_[i - 1].corosync < 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (!waitMembers(i, n, std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return true;
}

void Testbed::stop(pid_t pid, int graceMs) {
  auto it = std::find(procs_.begin(), procs_.end(), pid);
  if (it == procs_.end() || pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!reap(pid, graceMs)) {
    ::kill(pid, SIGKILL);
    reap(pid, 5000);
  }
  procs_.erase(it);
  for (auto& n : nodes_)
    if (n.corosync == pid) n.corosync = -1;
}

void Testbed::killCorosync(int node) {
  pid_t pid = nodes_.at(node - 1).corosync;
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  stop(pid, 0);
}

void Testbed::startCorosync(int node) {
  Node& n = nodes_.at(node - 1);
  if (n.corosync > 0) return;
  n.corosync = run(node, {"corosync", "-f", "-c", nodeDir(node) + "/corosync.conf"}, nodeDir(node) + "/corosync.out");
}

void Testbed::teardown() {
  // Newest first: clients, then Corosyncs, then the namespace holders.
  for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) ::kill(*it, SIGTERM);
  for (auto it = procs_.rbegin(); it != procs_.rend(); ++it)
    if (!reap(*it, 2000)) {
      ::kill(*it, SIGKILL);
      reap(*it, 5000);
    }
  procs_.clear();
  nodes_.clear();
  bridge_ = -1;
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

}  // namespace qel::testbed
