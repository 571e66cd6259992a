// Testbed: a small cluster inside the test. Each node is a network namespace
// with a private mount namespace (tmpfs on /run and /dev/shm) running its own
// Corosync (knet, nodeid = node number, token 1000 ms); the nodes are joined
// by veth pairs to a bridge in a namespace of its own. Addresses exist only
// inside those namespaces and there is no default route.
//
// Every process the bed starts is recorded by pid; the destructor ends them
// by pid (TERM, then KILL) and removes the bed's directory. Children also get
// SIGKILL if the thread that made the bed dies. Needs root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qel::testbed {

// True when the bed can run here; otherwise *why says what is missing.
bool available(std::string* why);

class Testbed {
 public:
  // Builds the namespaces and starts Corosync on nodes 1..nodes; throws
  // std::runtime_error on failure. Does not wait for the ring.
  explicit Testbed(int nodes);
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  int size() const { return static_cast<int>(nodes_.size()); }
  // The bed's directory (its name carries the test's pid).
  const std::string& dir() const { return dir_; }
  std::string nodeDir(int node) const;
  std::string address(int node) const;

  // Members that node's Corosync counts ("Nodes:" of corosync-quorumtool),
  // -1 when it does not answer.
  int members(int node);
  // Polls members(node) until it equals n or the limit passes.
  bool waitMembers(int node, int n, std::chrono::milliseconds limit);
  // waitMembers on every node whose Corosync runs.
  bool waitRing(int n, std::chrono::milliseconds limit);

  // Starts argv inside the node; stdout and stderr go to outFile (appended).
  // When stdinFd is given it receives the write end of a pipe to the
  // process's stdin (the caller closes it). Returns the pid.
  pid_t run(int node, const std::vector<std::string>& argv, const std::string& outFile,
            int* stdinFd = nullptr);
  // Runs argv inside the node to completion; returns its exit status
  // (-1 when it could not run) and its output in *out.
  int exec(int node, const std::vector<std::string>& argv, std::string* out = nullptr);
  // Ends one recorded process (TERM, then KILL after graceMs) and reaps it.
  void stop(pid_t pid, int graceMs = 2000);
  // SIGKILLs the node's Corosync at once.
  void killCorosync(int node);
  // Starts the node's Corosync again after a kill (same configuration).
  void startCorosync(int node);
  pid_t corosyncPid(int node) const { return nodes_.at(node - 1).corosync; }

 private:
  struct Node {
    pid_t holder = -1;    // keeps the namespaces alive
    pid_t corosync = -1;
  };
  pid_t makeHolder(bool privateMounts);
  pid_t spawn(pid_t holder, const std::vector<std::string>& argv, int inFd, int outFd);
  void mustExec(pid_t holder, const std::vector<std::string>& argv);
  int execIn(pid_t holder, const std::vector<std::string>& argv, std::string* out);
  void writeConfig(int node);
  void teardown();

  std::string dir_;
  pid_t bridge_ = -1;
  std::vector<Node> nodes_;
  std::vector<pid_t> procs_;  // every pid started, in start order
};

}  // namespace qel::testbed
