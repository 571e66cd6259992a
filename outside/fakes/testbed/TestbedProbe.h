// A scripted process on one node of a test bed: command lines go in through
// a pipe to its standard input, its lines come out through a file in the
// node's directory, where tests wait for them.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Testbed.h"

namespace qel::testbed {

class Probe {
 public:
  // Starts argv inside the node; its output goes to "<nodeDir>/<name>.out".
  Probe(Testbed& bed, int node, const std::string& name, const std::vector<std::string>& argv);
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe();

  // Sends one command line; throws std::runtime_error when the pipe is gone.
  void cmd(const std::string& line);
  // The next complete line after the last one found that holds every part; "" when
  // none comes within the limit.
  std::string await(const std::vector<std::string>& parts,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Everything the process has written so far.
  std::string output() const;
  pid_t pid() const { return pid_; }

 private:
  std::string out_;
  pid_t pid_ = -1;
  int in_ = -1;
  size_t seen_ = 0;
};

}  // namespace qel::testbed

// Fails the test (with the probe's whole output) unless a line holding every
// part comes within the default limit.
#define TESTBED_AWAIT(probe, ...)                                        \
  do {                                                                   \
    std::string l_ = (probe).await({__VA_ARGS__});                       \
    ASSERT_FALSE(l_.empty()) << #probe " output:\n" << (probe).output(); \
  } while (0)

// Skips the test, visibly, when the bed cannot run here; as root, where the
// test command installs every tool the bed needs, that is a failure instead.
#define TESTBED_SKIP_UNLESS_AVAILABLE()                                          \
  do {                                                                           \
    std::string why_;                                                            \
    if (!qel::testbed::available(&why_)) {                                       \
      if (::geteuid() == 0) FAIL() << "the test bed cannot run as root: " << why_; \
      GTEST_SKIP() << why_;                                                      \
    }                                                                            \
  } while (0)
