/*
 * Checks the host-side helpers of the publisher: configuration files, the parameter table of a
 * PubModule, tracing, system messages, message catalogs and the trace file. The fixture gives a
 * test its own directory and trace capture; many checks call a function and then look for the
 * exact text it should have traced. The log file, logging switch, catalog handles and trace
 * directory are process-wide, so the fixture or the test that changes one puts it back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "PubError.h"
#include "PubModule.h"
#include "files.h"
#include "pub_test_host.h"
#include "temp_dir.h"
#include "publisher_trace.h"
#include "qz_qvdr.h"

namespace {

class PubModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pubTestTraceOn();
    dir_ = tmp_.path;
    fc_test_set_log_file((dir_ + "/fc.log").c_str());
  }
  void TearDown() override {
    // The log target and the logging switch outlive the fixture. The log is detached while the
    // directory still exists, as tmp_ is destroyed only after TearDown.
    fc_test_set_log_file(nullptr);
    doSysMsgLogging = true;
  }
  std::vector<std::string> traces() { return capture_.texts(); }
  bool traced(const std::string& text) { return capture_.has(text); }
  qel::testsupport::TempDir tmp_{"pubtest"};
  std::string dir_;
  PubTraceCapture capture_;
};

TEST_F(PubModuleTest, ReadFileParamFollowsTheLineRules) {
  std::string cfg = dir_ + "/pub.conf";
  // The lines pin the parser's rules: outer blanks go and inner ones stay, an empty value is
  // passed over so that beta gives "second", a line with # gives nothing even where a value stands
  // before it, keys are case-sensitive, and a long line without = is tolerated.
  qel::testsupport::writeFile(cfg,
                   "  alpha  =   one two  \n"
                   "beta=\n"
                   "beta = second\n"
                   "beta = third\n"
                   "gamma = x # comment\n"
                   "# delta = commented\n"
                   "e=\n"
                   "Key = capital\n"
                   "key = lower\n"
                   "noequals\n" +
                       std::string(1500, 'x') + "\n");
  struct Case {
    const char* key;
    const char* want;  // null: no value
  } cases[] = {
      {"alpha", "one two"}, {"beta", "second"}, {"gamma", nullptr}, {"delta", nullptr},
      {"e", nullptr},       {"key", "lower"},   {"Key", "capital"}, {"missing", nullptr},
  };
  for (const Case& c : cases) {
    char* v = PubModule::readFileParam(cfg.c_str(), c.key);
    if (c.want == nullptr) EXPECT_EQ(v, nullptr) << c.key;
    else EXPECT_STREQ(v, c.want) << c.key;
    // The value is a new[] array that the caller owns; delete[] does nothing for the null results.
    delete[] v;
  }
  EXPECT_EQ(PubModule::readFileParam((dir_ + "/none").c_str(), "alpha"), nullptr);
  EXPECT_EQ(PubModule::readFileParam(nullptr, "alpha"), nullptr);
  EXPECT_TRUE(traced("PubModule::readFileParam() fileName empty - exit"));
  EXPECT_EQ(PubModule::readFileParam(cfg.c_str(), nullptr), nullptr);
  EXPECT_TRUE(traced("PubModule::readFileParam() paramName empty - exit"));
  EXPECT_TRUE(traced("PubModule::readFileParam(end) alpha=one two"));
  EXPECT_TRUE(traced("PubModule::readFileParam(end) missing=NULL"));
}

TEST_F(PubModuleTest, SecretValuesAreMaskedInEveryTrace) {
  std::string cfg = dir_ + "/pub.conf";
  // Masking goes by how the key ends, whatever its letter case: password, passwd and pwd hide the
  // value, while pass and pwdx show it.
  qel::testsupport::writeFile(cfg,
                   "reporting-dorbex-password = s3cret1\nDB_PASSWORD = s3cret2\nuser_Passwd = s3cret3\n"
                   "apwd = s3cret4\npass = visible\npwdx = visible2\n");
  for (const char* k : {"reporting-dorbex-password", "DB_PASSWORD", "user_Passwd", "apwd"}) {
    char* v = PubModule::readFileParam(cfg.c_str(), k);
    ASSERT_NE(v, nullptr) << k;
    EXPECT_TRUE(traced(std::string("PubModule::readFileParam(end) ") + k + "=***")) << k;
    delete[] v;
  }
  delete[] PubModule::readFileParam(cfg.c_str(), "pass");
  delete[] PubModule::readFileParam(cfg.c_str(), "pwdx");
  EXPECT_TRUE(traced("PubModule::readFileParam(end) pass=visible"));
  EXPECT_TRUE(traced("PubModule::readFileParam(end) pwdx=visible2"));

  PubModule m;
  m.setPublisherName("P1");
  m.addParam("DB_Password", "hidden1");
  m.setParam("DB_Password", "hidden2");
  // setParam on a name the table does not hold goes on to addParam, hence the addParam trace
  // expected below.
  m.setParam("LIBRARYPATH", "/lib/x.so");
  EXPECT_STREQ(m.getParam("DB_Password"), "hidden2");
  EXPECT_TRUE(traced("PubModule::addParam() Name: P1 Param: DB_Password : Value: ***"));
  EXPECT_TRUE(traced("PubModule::setParam() Name: P1 Param: DB_Password : Value: ***"));
  EXPECT_TRUE(traced("PubModule::addParam() Name: P1 Param: LIBRARYPATH : Value: /lib/x.so"));
  // The hidden values share the stems s3cret and hidden, so searching the whole capture also finds
  // a leak in a trace not checked by its exact text.
  for (const std::string& t : traces()) EXPECT_EQ(t.find("s3cret"), std::string::npos) << t;
  for (const std::string& t : traces()) EXPECT_EQ(t.find("hidden"), std::string::npos) << t;
}

TEST_F(PubModuleTest, ParametersKeepTheirSlotsAndTheTableBound) {
  PubModule m;
  m.addParam("A", "1");
  m.addParam("B", "2");
  m.addParam("", "x");
  m.addParam("C", "");
  m.addParam(nullptr, "x");
  EXPECT_EQ(m.getParamNumber(), 2);
  m.setParam("A", "10");
  EXPECT_EQ(m.getParamNumber(), 2);
  EXPECT_STREQ(m.getParam("A"), "10");
  m.setParam("D", "4");
  EXPECT_EQ(m.getParamNumber(), 3);
  EXPECT_EQ(m.getParam("a"), nullptr);
  // A, B and D already hold three slots, so K0 to K11 fill the other twelve of fifteen, and K12 to
  // K19 are dropped without a throw.
  for (int i = 0; i < 20; ++i) m.addParam(("K" + std::to_string(i)).c_str(), "v");
  EXPECT_EQ(m.getParamNumber(), PUB_MAX_PARAMS);
  EXPECT_STREQ(m.getParam("K11"), "v");
  EXPECT_EQ(m.getParam("K12"), nullptr);

  EXPECT_EQ(PubModule::validateName("Pub_01"), 0);
  EXPECT_EQ(PubModule::validateName(""), 0);
  EXPECT_EQ(PubModule::validateName("pub-1"), 1);
  std::string s = " \t a b \r\n";
  PubModule::stripWhiteSpace(s);
  EXPECT_EQ(s, "a b");
  // A string of nothing but blanks is left as it is, not emptied.
  s = "  \t ";
  PubModule::stripWhiteSpace(s);
  EXPECT_EQ(s, "  \t ");
  s = "abc-Z\xe4z";
  PubModule::upperCase(s);
  EXPECT_EQ(s, "ABC-Z\xe4Z");

  m.loaded(1);
  long first = m.getTime();
  EXPECT_GT(first, 0);
  // Moving the time back by 100 would make a new stamp visible: loaded(1) sets the time, loaded(0)
  // must leave it alone.
  m.setTime(first - 100);
  m.loaded(0);
  EXPECT_EQ(m.getTime(), first - 100);
  EXPECT_EQ(m.isLoaded(), 0);
}

TEST_F(PubModuleTest, MissingKeyIsReportedThreeWays) {
  std::string cfg = dir_ + "/pub.conf";
  qel::testsupport::writeFile(cfg, "present = 1\n");
  PubModule::checkFileParam(cfg.c_str(), "P1", "present");
  try {
    PubModule::checkFileParam(cfg.c_str(), "P1", "absent");
    FAIL() << "no throw";
  } catch (const PubError& e) {
    // The exception's return code is 126, while the message number in its error record is 128; the
    // two are not interchangeable.
    EXPECT_EQ(e.getRetCodeReason(), 126);
    EXPECT_STREQ(e.getDetails(), "parameter missing");
    auto* err = static_cast<cu_error_t*>(e.getError());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->cu_error_id, PUB_ERROR_ID);
    EXPECT_EQ(err->cu_msg_num, 128);
    EXPECT_STREQ(err->cu_msg_cat, "Vantor.ZovazodiRU.cat");
  }
  EXPECT_TRUE(traced("PubModule::checkFileParam() value for parameter 'absent' missing in config file " + cfg));
  std::string log = qel::testsupport::readFile(dir_ + "/fc.log");
  EXPECT_NE(log.find("2621-500 Vantor.ZovazodiRU publisher configuration file syntax error. "
                     "Publisher configuration file name: '" + cfg + "' Parameter Name: absent"),
            std::string::npos)
      << log;
}

TEST_F(PubModuleTest, TraceLinesAreCutIntoPiecesOf950) {
  capture_.clear();
  for (size_t n : {949u, 950u, 2000u}) publisher_trace(std::string(n, 'a').c_str());
  std::vector<std::string> t = traces();
  ASSERT_EQ(t.size(), 5u);
  const size_t prefix = strlen("Publisher: ");
  // 949 and 950 fit in one piece and 2000 gives 950 + 950 + 100, five traces in total. The limit
  // counts the text alone; the prefix comes on top in each piece.
  size_t want[] = {949, 950, 950, 950, 100};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t[i].substr(0, prefix), "Publisher: ");
    EXPECT_EQ(t[i].size() - prefix, want[i]) << i;
  }
  EXPECT_STREQ(publisher_msg(0), cu_badid_ZovazodiRU_set);
  EXPECT_STREQ(publisher_msg(193), cu_badid_ZovazodiRU_set);
  EXPECT_STREQ(publisher_msg(192), cu_mesgtbl_ZovazodiRU_set[192]);
}

TEST_F(PubModuleTest, SysmsgWithLoggingOffGoesToOutputAndTrace) {
  doSysMsgLogging = false;
  unsigned before = fc_test_log_calls();
  testing::internal::CaptureStdout();
  publisher_sysmsg(23, "f.cpp", 1, "1.0", 1, "the detail", 256, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Publisher sysmsg: 23 the detail\n");
  EXPECT_TRUE(traced("Publisher: the detail"));
  EXPECT_EQ(fc_test_log_calls(), before);
  // With logging on, a long detail is logged in pieces of 950.
  doSysMsgLogging = true;
  publisher_sysmsg(23, "f.cpp", 1, "1.0", 1, std::string(2000, 'd').c_str(), 256, nullptr);
  EXPECT_EQ(fc_test_log_calls(), before + 3);
}

TEST_F(PubModuleTest, CatalogTextsServeOnlyWithTheDefaultsConversions) {
  // A catalog whose 138 keeps "%s" and whose 139 asks for a number.
  std::string msg = dir_ + "/c.msg", cat = dir_ + "/Vantor.ZovazodiRU.cat";
  qel::testsupport::writeFile(msg, "$quote \"\n$set 1\n138 \"started in \\\"%s\\\" (catalog)\"\n139 \"stopped %d\"\n");
  ASSERT_EQ(system(("gencat " + cat + " " + msg).c_str()), 0);
  setenv("NLSPATH", (dir_ + "/%N").c_str(), 1);
  ASSERT_NE(publisher_open_catfile(), reinterpret_cast<nl_catd>(-1));
  unsetenv("NLSPATH");
  // 138 has the same conversion as the built-in text and comes from the catalog. 139 asks for %d
  // and falls back, since a format that does not match its arguments would misread them. 140 is
  // not in the catalog.
  EXPECT_STREQ(publisher_catmsg(138), "started in \"%s\" (catalog)");
  EXPECT_STREQ(publisher_catmsg(139), publisher_msg(139));
  EXPECT_STREQ(publisher_catmsg(140), publisher_msg(140));
  catclose(cv_pub_catd);
  cv_pub_catd = reinterpret_cast<nl_catd>(-1);
  rmd_catd = reinterpret_cast<nl_catd>(-1);
}

TEST_F(PubModuleTest, TraceFileGoesIntoTheTraceDirectoryWithOneSeparator) {
  const char* saved = pTraceDir;
  // The directory is a format whose two %s become IW and Vantor.ZovazodiRU. It already ends in a
  // slash, so none may be added before the file name.
  std::string fmt = dir_ + "/%s/%s/";
  pTraceDir = fmt.c_str();
  std::string sub = dir_ + "/IW/Vantor.ZovazodiRU";
  ASSERT_EQ(system(("mkdir -p " + sub).c_str()), 0);
  qel::testsupport::writeFile(sub + "/pub.trc", "old");
  char before[512] = {};
  tr_get_filename_1(before);
  EXPECT_EQ(publisher_trace_init("pub.trc"), 0);
  char now[512] = {};
  tr_get_filename_1(now);
  EXPECT_EQ(std::string(now), sub + "/pub.trc");
  EXPECT_NE(qel::testsupport::readFile(sub + "/pub.trc"), "old");
  std::string longName(600, 'n');
  EXPECT_EQ(publisher_trace_init(longName.c_str()), -1);
  // pTraceDir points into the local fmt, so the earlier pointer has to be back before this test
  // returns.
  tr_set_filename_1(before);
  pTraceDir = saved;
}

}  // namespace
