/*
 * Runs the logging functions against the library's test hooks and compares what reaches the log
 * file with the expected lines. The fixture points the hook at a file in a fresh temporary
 * directory, and lines() reads it back. The logging flag and the catalog handle are globals shared
 * by the tests, so the fixture restores the flag and tests set the handle themselves. The last
 * test checks the built-in tables against the real catalog.
 */
#include "rmd_msglog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class MsgLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so the template must be a writable
    // array.
    char tmpl[] = "/tmp/rmdlogXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = dir_ + "/fc.log";
    fc_test_set_log_file(log_.c_str());
    doSysMsgLogging = true;
  }
  void TearDown() override {
    // The hook lets go of the file before it is deleted, and the file goes before the directory
    // because rmdir removes only an empty one.
    fc_test_set_log_file(nullptr);
    doSysMsgLogging = true;
    unlink(log_.c_str());
    rmdir(dir_.c_str());
  }
  std::vector<std::string> lines() {
    // A file that was never created reads as no lines, which is the result expected when nothing
    // was logged.
    std::ifstream in(log_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string dir_, log_;
};

TEST_F(MsgLogTest, OffSwitchKeepsEveryFunctionAwayFromTheLibrary) {
  doSysMsgLogging = false;
  // The counter is compared with its earlier value because other tests may already have logged in
  // this process.
  unsigned before = fc_test_log_calls();
  // Rows 21, 3 and 0 are all valid, so only the flag can keep these calls from recording.
  log_sysmsg(21, "f.cpp", 1, "1.0", 1, const_cast<char*>("x"), 1, nullptr);
  log_sysmsg2(3, "f.cpp", 1, "1.0", 1, RMD_DETAIL_INT, 4, -1);
  log_message(0, "f.cpp", 1, "1.0", 1, nullptr, 0, nullptr, "%d", 1);
  EXPECT_EQ(fc_test_log_calls(), before);
  EXPECT_TRUE(lines().empty());
}

TEST_F(MsgLogTest, SysmsgRecordsTheTemplateTextWithItsDetail) {
  // With no catalog open, the expected text has to come from the defaults in the template table.
  rmd_catd = reinterpret_cast<nl_catd>(-1);
  const char detail[] = "'/etc/x.conf' 'Publisher=P1'";
  log_sysmsg(21, "PubModule.cpp", 42, "1.0", 1, const_cast<char*>(detail), 256, nullptr);
  log_message(0, "d.cpp", 7, "1.0", 1, nullptr, 0, nullptr, "started %d", 3);
  // A row outside the table records nothing.
  log_sysmsg(36, "f.cpp", 1, "1.0", 1, nullptr, 0, nullptr);
  // 36 and -1 are the nearest values outside the valid rows 0 to 35, one on each side.
  log_sysmsg(-1, "f.cpp", 1, "1.0", 1, nullptr, 0, nullptr);
  std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0],
            "KELVO ZovazodiRU PubModule.cpp:42 v1.0 event=1 err=0x0 2621-500 Vantor.ZovazodiRU "
            "publisher configuration file syntax error. Publisher configuration file name: "
            "'/etc/x.conf' 'Publisher=P1'");
  EXPECT_EQ(l[1], "KELVO ZovazodiRU d.cpp:7 v1.0 event=1 err=0x0 started 3");
}

TEST_F(MsgLogTest, TypedDetailsArePackedInOrderAndBounded) {
  rmd_catd = reinterpret_cast<nl_catd>(-1);
  // Row 7: two decimal details; a long is kept as its 4-byte field.
  log_sysmsg2(7, "f.cpp", 1, "1.0", 1, RMD_DETAIL_INT, 5, RMD_DETAIL_LONG, 7L, -1);
  // First type -1: the all-zero prefix.
  log_sysmsg2(3, "f.cpp", 2, "1.0", 1, -1);
  // An unknown type records nothing.
  log_sysmsg2(3, "f.cpp", 3, "1.0", 1, RMD_DETAIL_INT, 1, 9, 0, -1);
  // Fifteen pairs are taken, the sixteenth (a bad type) never read.
  log_sysmsg2(3, "f.cpp", 4, "1.0", 1, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 99, 0);
  // Texts longer than the buffer are cut inside it; a double prints with %f.
  std::string big(3000, 'z');
  // The text abc and its terminator take 4 bytes, and the long text is cut to 1007 characters plus
  // a terminator. That fills all 1012 bytes, so the third text adds nothing.
  log_sysmsg2(16, "f.cpp", 5, "1.0", 1, RMD_DETAIL_TEXT, "abc", RMD_DETAIL_TEXT, big.c_str(),
              RMD_DETAIL_TEXT, "never", -1);
  log_sysmsg2(16, "f.cpp", 6, "1.0", 1, RMD_DETAIL_DOUBLE, 1.5, -1);
  std::vector<std::string> l = lines();
  // Six calls leave five lines because the unknown type records none. From there on the index lags
  // by one: l[2] is the call made with line number 4.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_NE(l[0].find("group. My node number = 5 ; Master node number = 7"), std::string::npos) << l[0];
  EXPECT_NE(l[1].find("A new member has joined. Node number = 0"), std::string::npos) << l[1];
  EXPECT_NE(l[2].find("f.cpp:4 ") , std::string::npos);
  EXPECT_NE(l[2].find("Node number = 11"), std::string::npos) << l[2];
  EXPECT_NE(l[3].find("Internal error message was: abc"), std::string::npos);
  EXPECT_NE(l[4].find("Internal error message was: 1.500000"), std::string::npos) << l[4];
}

TEST(MsgTablesTest, SetOneAndTheTemplatesMatchTheCatalog) {
  EXPECT_STREQ(cu_mesgtbl_ZovazodiRU_set[0], "Reserved: DO NOT USE!");
  EXPECT_STREQ(cu_badid_ZovazodiRU_set, "Bad message id for message set ZovazodiRU_set");
  EXPECT_STREQ(cu_mesgtbl_ZovazodiRU_set[138],
               "2621-753 Tova automation manager started successfully in domain \"%s\".");
  // Only the 36 characters of this literal are compared, not the rest of the message.
  EXPECT_EQ(strncmp(cu_mesgtbl_ZovazodiRU_set[131], "2621-322 The command \"tovactrl -e|-d", 36), 0);
  // This compares pointers: rows 7 and 8 must share one detail array, not merely have equal ones.
  EXPECT_EQ(ZovazodiRU_err_tbl[7].fc_details, ZovazodiRU_err_tbl[8].fc_details);
  EXPECT_STREQ(ZovazodiRU_err_tbl[7].fc_desc_default, ZovazodiRU_err_tbl[8].fc_desc_default);
  for (int i = 0; i < RMD_ERR_TBL_SIZE; ++i) {
    EXPECT_EQ(ZovazodiRU_err_tbl[i].fc_desc_set, 2);
    EXPECT_EQ(ZovazodiRU_err_tbl[i].fc_err_id, 0u);
  }
  // catopen replaces %N with the catalog name, so the lookup goes to the given directory. The
  // variable is removed again before the assertion, so a failed open does not leave it set for
  // other tests.
  setenv("NLSPATH", RMD_CATALOG_DIR "/%N", 1);
  nl_catd cat = open_catfile();
  unsetenv("NLSPATH");
  ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
  EXPECT_EQ(rmd_catd, cat);
  // Number 0 is reserved, so the loop starts at 1. catgets returns the fallback for an absent
  // message, which then differs from the table's text and names the number.
  for (int n = 1; n < RMD_MSG_COUNT; ++n)
    EXPECT_STREQ(catgets(cat, 1, n, "missing"), cu_mesgtbl_ZovazodiRU_set[n]) << n;
  for (const fc_err_tbl_t& t : ZovazodiRU_err_tbl) {
    EXPECT_STREQ(catgets(cat, 2, t.fc_desc_msg, "missing"), t.fc_desc_default);
    for (int d = 0; d < t.fc_detail_count; ++d)
      EXPECT_STREQ(catgets(cat, 2, t.fc_details[d].fc_detail_msg, "missing"), t.fc_details[d].fc_detail_label);
  }
  catclose(cat);
  // The closed handle must not stay in the global, where a later log call would use it.
  rmd_catd = reinterpret_cast<nl_catd>(-1);
}

}  // namespace
