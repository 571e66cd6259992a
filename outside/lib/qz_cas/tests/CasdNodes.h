// Test support: authentication daemon stand-ins, one per simulated node,
// each in a directory of its own under a fresh temporary directory, ended by
// pid when the object goes. Host key pairs are made once per test program.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace casd_test {

inline bool run(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Key pairs by slot, generated on first use into a directory kept for the
// program's life.
inline std::string keyDir(int slot) {
  static std::string root;
  static std::map<int, std::string> made;
  if (root.empty()) {
    char tmpl[] = "/tmp/casd_keys_XXXXXX";
    root = mkdtemp(tmpl);
    atexit([] { (void)!system(("rm -rf '" + root + "'").c_str()); });
  }
  auto it = made.find(slot);
  if (it != made.end()) return it->second;
  const std::string dir = root + "/k" + std::to_string(slot);
  mkdir(dir.c_str(), 0700);
  if (!run({QZCASD_PATH, "--genkey", dir})) return {};
  return made[slot] = dir;
}

struct Node {
  std::string name, dir, socket;
  int keySlot = 0;
  pid_t pid = -1;
};

class Nodes {
 public:
  Nodes() {
    char tmpl[] = "/tmp/casd_nodes_XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  ~Nodes() {
    for (auto& [name, n] : nodes_) stop(name);
    (void)!system(("rm -rf '" + root_ + "'").c_str());
  }
  Nodes(const Nodes&) = delete;
  Nodes& operator=(const Nodes&) = delete;

  // A node with a key pair (keySlot picks one; two nodes with one slot share
  // keys), a lifetime and a clock offset. trust lists the nodes (by name)
  // whose keys it holds; it always trusts itself.
  Node& add(const std::string& name, int keySlot, int lifetime = 3600, long offset = 0) {
    Node& n = nodes_[name];
    n.name = name;
    n.keySlot = keySlot;
    n.dir = root_ + "/" + name;
    n.socket = n.dir + "/qzcasd.sock";
    mkdir(n.dir.c_str(), 0700);
    const std::string keys = keyDir(keySlot);
    (void)!system(("cp '" + keys + "/host.key' '" + keys + "/host.pub' '" + n.dir + "/'").c_str());
    std::ofstream(n.dir + "/qzcasd.conf") << "host " << name << "\nlifetime " << lifetime << "\noffset " << offset
                                          << "\n";
    std::ofstream(n.dir + "/trusted") << name << " " << n.dir << "/host.pub\n";
    return n;
  }

  // name trusts other's key (optionally under another host name).
  void trust(const std::string& name, const std::string& other, const std::string& as = {}) {
    std::ofstream(nodes_[name].dir + "/trusted", std::ios::app)
        << (as.empty() ? other : as) << " " << nodes_[other].dir << "/host.pub\n";
  }

  void refuse(const std::string& name, const std::string& what) {
    std::ofstream(nodes_[name].dir + "/refuse") << what << "\n";
  }

  bool start(const std::string& name) {
    Node& n = nodes_[name];
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execl(QZCASD_PATH, QZCASD_PATH, n.dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return false;
    n.pid = pid;
    for (int i = 0; i < 500; ++i) {
      struct stat st;
      if (stat(n.socket.c_str(), &st) == 0) return true;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        n.pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void stop(const std::string& name) {
    Node& n = nodes_[name];
    if (n.pid <= 0) return;
    kill(n.pid, SIGTERM);
    int st = 0;
    waitpid(n.pid, &st, 0);
    n.pid = -1;
  }

  Node& operator[](const std::string& name) { return nodes_[name]; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::map<std::string, Node> nodes_;
};

}  // namespace casd_test
