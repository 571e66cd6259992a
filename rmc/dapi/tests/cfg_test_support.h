// Test support for libcfgtables: a private mount namespace with a fresh
// /var/qz for the fixed paths, a scratch working directory per test
// (where "di_log" is written), the Svk registry moved into it, and readers
// of table files laid out byte by byte.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "di_table.h"
#include "files.h"
#include "private_mounts.h"
#include "dil_internal.h"
#include "qz_cu.h"
#include "svk.h"

namespace cfgtest {

// Entered once per test program before any thread starts.
inline const bool kEntered = qel::testsupport::enterPrivatePaths({{"/var", {"qz"}}});

using Bytes = std::vector<unsigned char>;

using qel::testsupport::readBytes;
using qel::testsupport::readFile;
using qel::testsupport::writeFile;

inline uint32_t word(const Bytes& b, size_t at) {
  uint32_t w = 0;
  memcpy(&w, b.data() + at, 4);
  return w;
}

inline void putWord(Bytes& b, size_t at, uint32_t w) { memcpy(b.data() + at, &w, 4); }

// XOR of every word of a file, the check word included.
inline uint32_t xorAll(const Bytes& b) {
  uint32_t x = 0;
  for (size_t i = 0; i + 4 <= b.size(); i += 4) x ^= word(b, i);
  return x;
}

// Recomputes the check word of an image after a test changed it.
inline void reseal(Bytes& b) {
  putWord(b, 4, 0);
  uint32_t x = xorAll(b);
  uint32_t sig = word(b, 16);
  putWord(b, 4, sig == DIL_SIG_MN || sig == DIL_SIG_MCP ? ~x : x);
}

inline const char kMnPath[] = "/var/qz/cfg/qzrmc.mntbl";
inline const char kNgnPath[] = "/var/qz/cfg/qzrmc.ngntbl";
inline const char kMcpPath[] = "/var/qz/cfg/qzrmc.mcptbl";

inline void script(std::initializer_list<svk_srqt_answer> answers) {
  std::vector<svk_srqt_answer> v(answers);
  svk_test_srqt_script(v.data(), static_cast<int>(v.size()));
}

// One installed managed node per call: a replace of the whole table.
struct MnNode {
  uint64_t id;
  std::string token;
  std::vector<std::string> names;
  std::vector<std::string> ips;
};

inline int mnEntry(di_table_handle_t h, const MnNode& n) {
  std::vector<const char*> names, ips;
  for (auto& s : n.names) names.push_back(s.c_str());
  for (auto& s : n.ips) ips.push_back(s.c_str());
  return di_mn_table_entry_1(h, n.id, n.token.c_str(), names.data(), static_cast<uint32_t>(names.size()),
                             ips.data(), static_cast<uint32_t>(ips.size()));
}

// Runs one update of the managed-node table with the daemon not running.
inline int installMn(int mode, const std::vector<MnNode>& nodes) {
  script({});
  di_table_handle_t h = nullptr;
  int rc = di_init_table_1(mode, &h);
  if (rc != 0) return rc;
  if (nodes.empty()) rc = di_mn_null_table_1(h);
  for (const MnNode& n : nodes)
    if (rc == 0) rc = mnEntry(h, n);
  if (rc == 0) rc = di_refresh_table_1(h);
  di_free_table_1(h);
  return rc;
}

inline std::string dumpMn() {
  di_table_handle_t h = nullptr;
  if (di_init_table_1(DI_MODE_DUMP, &h) != 0) return "init failed";
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  int rc = di_mn_dump_table_1(h, f);
  fclose(f);
  std::string out(buf, len);
  free(buf);
  di_free_table_1(h);
  return rc == 0 ? out : "dump failed " + std::to_string(rc);
}

// Fresh fixed paths and a scratch working directory for each test.
class CfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    namespace fs = std::filesystem;
    fs::remove_all("/var/qz");
    fs::create_directories("/var/qz/cfg");
    fs::create_directories("/var/qz/IW/cfg");
    char tmpl[] = "/tmp/cfgtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    setenv("SVK_DIR", dir_.c_str(), 1);
    script({});
    dil_test_step_hook = nullptr;
  }
  void TearDown() override {
    if (dir_.empty()) return;
    svk_test_srqt_script(nullptr, 0);
    dil_test_step_hook = nullptr;
    if (chdir("/") != 0) ADD_FAILURE();
    std::filesystem::remove_all(dir_);
  }
  std::string log() const { return readFile(dir_ + "/di_log"); }
  std::string dir_;
};

}  // namespace cfgtest
