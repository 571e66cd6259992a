// Test support: a temporary directory per test and a reset of
// the client's process-wide state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "files.h"

namespace nrxtest {

using qel::testsupport::readFile;
using qel::testsupport::writeFile;

// A fresh directory, removed at the end; the client's process state is reset
// around each test and diagnostics route every component to "diag.log".
// SYSTEMROOT names a folder inside the directory, so a default cache file
// lands there and never in the machine's own system folder.
class NrxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The test's SYSTEMROOT (to set it back after changing it).
  std::string system_root() const { return path("SystemRoot"); }
  // Writes a configuration file and returns its path.
  std::string config(const std::string& text, const std::string& name = "lumq.conf");
  // Routes the components to diag.log at trace2 (call before reading config).
  void enable_diag(const std::string& components = "");
  std::string diag_log() const { return readFile(path("diag.log")); }

  std::string dir_;
  std::string old_cwd_;
  bool had_root_ = false;
  std::string old_root_;
};

}  // namespace nrxtest

#include <vector>

namespace nrxtest {

// A transport for tests, installed in the SOCKET type's slot as the socket
// transport would be: a send answers the message length (0 while its channel
// is down) and records the message and the channel.
struct ScriptedTransport {
  struct Sent {
    std::string channel;
    std::string data;
  };
  static void install();
  static void uninstall();
  static void reset();
  // A channel that refuses every send (0) until cleared.
  static void set_down(const std::string& channel, bool down);
  // Copies taken under the transport's lock (the cache thread sends meanwhile).
  static std::vector<Sent> sent();
  static std::vector<std::string> calls();  // "create ch", "close ch", ...
};

}  // namespace nrxtest
