#include "nrx_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lumq_config.h"
#include "lumq_diag.h"

namespace nrxtest {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void NrxTest::SetUp() {
  char tmpl[] = "/tmp/nrxtest.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  old_cwd_ = cwd;
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  lumq::diag::reset();
  lumq::reset_config_state();
  lumq::set_default_config_path(path("default.conf"));
}

void NrxTest::TearDown() {
  lumq::diag::reset();
  lumq::reset_config_state();
  if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string NrxTest::config(const std::string& text, const std::string& name) {
  write_file(path(name), text);
  return path(name);
}

void NrxTest::enable_diag(const std::string& components) {
  static const char* const all[] = {"ed_agent_comm", "ed_agent_util", "ed_agent_utf8",
                                    "ed_agent_filter", "ed_sc", "ed_tc", "ed_cache_controller",
                                    "ed_cache", "ed_buffer", "ed_file_t", "ed_console_t"};
  std::string text = "Highest_level trace2\n";
  if (components.empty()) {
    for (const char* c : all) text += std::string("lumq_ed ") + c + " trace2 " + path("diag.log") + "\n";
  } else {
    text += components;
  }
  write_file(path("diag.conf"), text);
  lumq::diag::set_config_path(path("diag.conf"));
  lumq::diag::start();
}

}  // namespace nrxtest
