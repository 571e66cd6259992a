#include "files.h"
#include "qz_tr.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qel::testsupport::readFile;

char kErrors[] = "Errors", kInfo[] = "Info", kAudit[] = "Audit";
const tr_category_description_t kCats[] = {{0, kErrors, 1, 0}, {1, kInfo, 3, 0}, {2, kAudit, 0, 2}};

struct QzTrFile : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qz_tr." + std::to_string(getpid()) + "." +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST(QzTrLevels, RegistrationWritesDefaultsAndSettingsChangeThem) {
  unsigned char a[3] = {9, 9, 9}, b[3] = {9, 9, 9};
  void* ha = nullptr;
  void* hb = nullptr;
  ASSERT_EQ(tr_ms_register_component_1("AAA", a, kCats, 3, &ha), 0);
  ASSERT_EQ(tr_ms_register_component_1("BBB", b, kCats, 3, &hb), 0);
  EXPECT_NE(ha, nullptr);
  // Defaults, raised to the minimum.
  EXPECT_EQ(std::vector<int>(a, a + 3), (std::vector<int>{1, 3, 2}));

  struct Case {
    const char* setting;
    int rc;
    std::vector<int> a, b;
  };
  const Case cases[] = {
      {"*:*=0", 0, {0, 0, 2}, {0, 0, 2}},
      {"AAA:Info=7", 0, {0, 7, 2}, {0, 0, 2}},
      {" *:Errors = 255 , BBB:*=4", 0, {255, 7, 2}, {4, 4, 4}},
      {"CCC:*=9,AAA:Nope=9", 0, {255, 7, 2}, {4, 4, 4}},
      {"AAA:Audit=5,junk,BBB:Info=256,BBB:Info=-1,BBB:Errors=x", TR_EINVAL, {255, 7, 5}, {4, 4, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tr_set_trace_levels_1(c.setting), c.rc) << c.setting;
    EXPECT_EQ(std::vector<int>(a, a + 3), c.a) << c.setting;
    EXPECT_EQ(std::vector<int>(b, b + 3), c.b) << c.setting;
  }
  EXPECT_EQ(tr_unregister_component_1("AAA"), 0);
  EXPECT_EQ(tr_set_trace_levels_1("*:*=1"), 0);
  EXPECT_EQ(a[0], 255);  // no longer touched
  EXPECT_EQ(tr_test_is_registered("AAA"), 0);
  EXPECT_EQ(tr_unregister_component_1("BBB"), 0);
}

TEST_F(QzTrFile, RecordsCarryThePidAndTheQueryReadsIt) {
  fs::path file = dir / "trace";
  ASSERT_EQ(tr_set_filename_1(file.c_str()), 0);
  char name[512];
  ASSERT_EQ(tr_get_filename_1(name), 0);
  EXPECT_EQ(file.string(), name);
  unsigned char d[3];
  void* h = nullptr;
  ASSERT_EQ(tr_ms_register_component_1("REC", d, kCats, 3, &h), 0);
  void** handles = static_cast<void**>(h);
  std::vector<std::string> seen;
  tr_test_set_record_hook([](const tr_test_record_t* r, void* u) {
    static_cast<std::vector<std::string>*>(u)->push_back(std::to_string(r->category) + "/" +
                                                         std::to_string(r->trace_id) + " " + r->text);
  }, &seen);
  tr_ms_record_strings_v_1("REC", 4, handles[1], 2, "one", "two");
  tr_ms_record_values_32_v_1("REC", 5, handles[0], 2, uint32_t(-1), 7u);
  unsigned char bytes[] = {0xde, 0xad};
  tr_ms_record_data_v_1("REC", 6, handles[2], 1, bytes, 2u);
  tr_test_set_record_hook(nullptr, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"1/4 one two", "0/5 -1 7", "2/6 dead"}));

  std::string text = readFile(file);
  std::string pid = std::to_string(getpid());
  EXPECT_EQ(text.rfind("#qz_tr pid=" + pid + "\n", 0), 0u) << text;
  EXPECT_NE(text.find(pid + " "), std::string::npos);
  EXPECT_NE(text.find(" REC 1 4: one two\n"), std::string::npos) << text;

  tr_query_t q = nullptr;
  ASSERT_EQ(tr_open_query_1(file.c_str(), &q), 0);
  int who = 0;
  EXPECT_EQ(tr_query_pid_1(q, &who), 0);
  EXPECT_EQ(who, getpid());
  tr_close_query_1(q);
  std::ofstream(dir / "other") << "not a trace file\n";
  EXPECT_NE(tr_open_query_1((dir / "other").c_str(), &q), 0);
  EXPECT_NE(tr_open_query_1((dir / "missing").c_str(), &q), 0);
  tr_unregister_component_1("REC");
}

TEST_F(QzTrFile, SpoolCopiesAndWithFlagOneTakesTheFile) {
  tr_test_set_spool_dir(nullptr);
  EXPECT_EQ(tr_get_spool_dir_1("x"), nullptr);
  fs::create_directories(dir / "spool");
  tr_test_set_spool_dir((dir / "spool").c_str());
  ASSERT_STREQ(tr_get_spool_dir_1("x"), (dir / "spool").c_str());
  std::ofstream(dir / "core.3") << "core";
  EXPECT_EQ(tr_copy_file_1((dir / "spool").c_str(), (dir / "core.3").c_str(), 0), 0);
  EXPECT_TRUE(fs::exists(dir / "core.3"));
  EXPECT_EQ(tr_copy_file_1((dir / "spool").c_str(), (dir / "core.3").c_str(), 1), 0);
  EXPECT_FALSE(fs::exists(dir / "core.3"));
  EXPECT_EQ(readFile(dir / "spool" / "core.3.0.sp"), "core");
  EXPECT_EQ(readFile(dir / "spool" / "core.3.1.sp"), "core");
  EXPECT_NE(tr_copy_file_1((dir / "spool").c_str(), (dir / "gone").c_str(), 1), 0);
  tr_test_set_spool_dir(nullptr);
}

}  // namespace

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Buffered records reach the file however the process goes on or ends; a
// child writes only its own records.
TEST_F(QzTrFile, BufferedRecordsReachTheFileAtEveryWayOut) {
  fs::path file = dir / "trace";
  ASSERT_EQ(tr_set_filename_1(file.c_str()), 0);
  unsigned char d[3];
  void* h = nullptr;
  ASSERT_EQ(tr_ms_register_component_1("BUF", d, kCats, 3, &h), 0);
  void** handles = static_cast<void**>(h);

  // Without any call, the writer thread brings a record of an idle process out.
  tr_ms_record_strings_1("BUF", 1, handles[1], 1, "idle");
  for (int i = 0; i < 200 && count(readFile(file), "idle") == 0; ++i) usleep(5000);
  EXPECT_EQ(count(readFile(file), "idle"), 1u);

  tr_ms_record_strings_1("BUF", 2, handles[1], 1, "before-error");
  tr_ms_record_strings_1("BUF", 3, handles[0], 1, "error");
  std::string text = readFile(file);
  EXPECT_EQ(count(text, "before-error"), 1u) << "an error record takes the buffer with it";
  EXPECT_EQ(count(text, "error"), 2u);

  enum How { kExit, kAbort, kFlushRequest };
  struct Case {
    How how;
    const char* text;
  } cases[] = {{kExit, "child-exit"}, {kAbort, "child-abort"}, {kFlushRequest, "child-flush"}};
  for (const Case& c : cases) {
    tr_ms_record_strings_1("BUF", 4, handles[1], 1, "parent-pending");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      tr_ms_record_strings_1("BUF", 5, handles[1], 1, c.text);
      if (c.how == kAbort) abort();
      if (c.how == kFlushRequest) {
        tr_flush_1();
        _exit(0);
      }
      exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(c.how == kAbort, WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << c.text;
    text = readFile(file);
    EXPECT_EQ(count(text, c.text), 1u) << c.text << "\n" << text;
    tr_flush_1();
    EXPECT_EQ(count(readFile(file), "parent-pending"), 1u) << "the child does not write the parent's records";
    ASSERT_EQ(tr_set_filename_1(file.c_str()), 0);  // starts the file over
  }

  // A change of file writes what was pending into the old one.
  tr_ms_record_strings_1("BUF", 6, handles[1], 1, "to-old");
  ASSERT_EQ(tr_set_filename_1((dir / "other").c_str()), 0);
  EXPECT_EQ(count(readFile(file), "to-old"), 1u);
  EXPECT_EQ(tr_unregister_component_1("BUF"), 0);
}

}  // namespace
