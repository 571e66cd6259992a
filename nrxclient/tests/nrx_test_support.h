// Test support: a temporary directory per test, file helpers, and a reset of
// the client's process-wide state.
#ifndef NRXCLIENT_TESTS_NRX_TEST_SUPPORT_H
#define NRXCLIENT_TESTS_NRX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

namespace nrxtest {

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// A fresh directory, removed at the end; the client's process state is reset
// around each test and diagnostics route every component to "diag.log".
class NrxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes a configuration file and returns its path.
  std::string config(const std::string& text, const std::string& name = "lumq.conf");
  // Routes the components to diag.log at trace2 (call before reading config).
  void enable_diag(const std::string& components = "");
  std::string diag_log() const { return read_file(path("diag.log")); }

  std::string dir_;
  std::string old_cwd_;
};

}  // namespace nrxtest

#endif
