// The tuning file read when the management-domain mode starts: keywords,
// value rules, limits, bad lines, pieces of long lines, the debug lines,
// and a file written by the configuration table library. The fixed path
// is a private /var/qz of a mount namespace of the test's own (needs root).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "di_table.h"
#include "files.h"
#include "private_mounts.h"
#include "qzrm_debug.h"
#include "qzrm_drc.h"
#include "qzrm_prm.h"
#include "svk.h"

namespace {

// Entered once before any test runs.
const bool kEntered = qel::testsupport::enterPrivatePaths({{"/var", {"qz"}}});

// SetUp recreates the directory but not the file, so each test starts without a tuning file and
// writes its own.
const char kFile[] = "/var/qz/cfg/mc.tunehb";

// Filled by capture() and cleared by start() just before the library starts, so the comparisons
// after a start see only the lines of that start.
std::vector<std::string> lines;
// Debug routine given to the library. Each call becomes one entry, cut at 511 characters, with its
// newline kept, which is why the expected texts end in \n.
void capture(const char* format, va_list args) {
  char buf[512];
  vsnprintf(buf, sizeof buf, format, args);
  lines.emplace_back(buf);
}

void onResult(PrmResult_t) {}
int refresh(PrmDRCNodeToken_t, _PrmDRCSecKeyRefreshStatus* s) {
  *s = PRM_DRC_SECKEY_NO_CHANGE;
  return 0;
}
// Builds the token from the low 16 bits of the node ID plus the managed bit, so ID 77 used by
// start() gives 77 | PRM_DRC_MANAGED_BIT.
int tokenOf(PrmDRCNodeID_t* id, PrmDRCNodeToken_t* token) {
  *token = static_cast<int32_t>(*id & 0xffff) | PRM_DRC_MANAGED_BIT;
  return 0;
}
sec_key_desc dummyKey{};

// Every setting the file can change.
struct Settings {
  // The initial values are the ones expected from the library without a file: the "no file" case
  // compares an untouched Settings with current(). A changed library default has to be changed
  // here too.
  uint32_t grpSz = 64, freq = 12, sens = 8, ipRetries = 3, rcvBuf = 262144;
  int32_t policy = 0;
  uint32_t exp = 86400, overlap = 150, resyncInt = 5, resyncLim = 200, delay = 2;
  // Compares all eleven fields. A new setting must be added here, in the stream operator and in
  // current(), or a wrong value would pass unnoticed.
  bool operator==(const Settings& o) const {
    return grpSz == o.grpSz && freq == o.freq && sens == o.sens && ipRetries == o.ipRetries && rcvBuf == o.rcvBuf &&
           policy == o.policy && exp == o.exp && overlap == o.overlap && resyncInt == o.resyncInt &&
           resyncLim == o.resyncLim && delay == o.delay;
  }
};
// Lets a failed EXPECT_EQ print the settings by name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << "grp=" << s.grpSz << " freq=" << s.freq << " sens=" << s.sens << " ipr=" << s.ipRetries
            << " rcvbuf=" << s.rcvBuf << " policy=" << s.policy << " exp=" << s.exp << " overlap=" << s.overlap
            << " rint=" << s.resyncInt << " rlim=" << s.resyncLim << " delay=" << s.delay;
}

// Takes a snapshot of the library's global PrmDRC. The first five values live in its heartbeat
// queue, the other six directly in PrmDRC.
Settings current() {
  const PrmDRCHbQueue_t& q = PrmDRC.HbQ;
  Settings s;
  s.grpSz = q.MaxGrpSz;
  s.freq = q.Tuning.Frequency;
  s.sens = q.Tuning.Sensitivity;
  s.ipRetries = q.MaxIPRetries;
  s.rcvBuf = q.MS_RcvBufSz;
  s.policy = PrmDRC.SecGlobalPolicy;
  s.exp = PrmDRC.SecSessKeyExp;
  s.overlap = PrmDRC.SecSessKeyOverlap;
  s.resyncInt = PrmDRC.DRCNodeResyncInterval;
  s.resyncLim = PrmDRC.DRCNodeResyncLimit;
  s.delay = PrmDRC.DRCRHBHbDelayCount;
  return s;
}

// The number counts pieces as read, not lines ended by a newline, so a long line moves the numbers
// of everything after it.
std::string unknown(int line) { return "PrmHbTuningOverride: unknown input on line " + std::to_string(line) + ".\n"; }
const char kBadPolicy3[] =
    "PrmHbTuningOverride: Invalid sec policy=3. Must be 1(disabled),2(enabled) or 4(required).\n";

class PrmDrcTune : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp before remove_all, so without the private mounts the machine's real
    // /var/qz is not touched.
    if (!kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    std::filesystem::remove_all("/var/qz");
    std::filesystem::create_directories("/var/qz/cfg");
    PrmSetDebugRoutine(capture);
  }
  void TearDown() override {
    // The debug routine, trace level and mode are process-wide, so they are put back here even
    // when a test stopped at a failed assertion.
    PrmSetDebugRoutine(nullptr);
    prm_trace_level = 0;
    PrmDRCReset();
  }
  // Starts the mode with debug lines up to the given level captured.
  void start(int level) {
    // Resetting first lets one test start the mode many times, each time from the defaults.
    PrmDRCReset();
    // Cleared so that PRM_DRC_MODE found afterwards was set by this start and not by an earlier
    // one.
    PrmClusterMode = 0;
    // The socket is made once and shared by all later starts. Its port stays 0, so the kernel
    // picks a free one.
    if (sock_ < 0) {
      sock_ = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    PrmDRCNodeID_t me = 77;
    // The library gets the address of a copy, so sock_ keeps its value whatever is written through
    // the pointer.
    int rs = sock_;
    lines.clear();
    // The level is raised only around the start. It is back at 0 when FileCases reads the file a
    // second time.
    prm_trace_level = level;
    ASSERT_EQ(PrmDRCInit("x=7399", onResult, &rs, nullptr, &me, tokenOf, 5, nullptr, refresh, &dummyKey, 0, nullptr),
              0);
    prm_trace_level = 0;
  }
  static int sock_;
};
int PrmDrcTune::sock_ = -1;

TEST_F(PrmDrcTune, FileCases) {
  // One file and its expected effect. The change function edits a default Settings, so a case
  // names only what differs from the defaults.
  struct Case {
    const char* what;
    const char* file;  // null: no file
    std::function<void(Settings&)> change;
    std::vector<std::string> reported;  // level-1 lines
    // True when reading the file sets bit 0x1 of the queue's Flags. In the cases this goes with
    // the five settings kept in the heartbeat queue, not with security or resync settings.
    bool hbMarked;
  };
  // Exactly one piece: after 255 characters the rest of the line is read as if it were a new line.
  // In longLine, GROUPSIZE=100 is therefore piece 2 and is applied, FREQUENCY is piece 3 and junk
  // is piece 4.
  const std::string x255(255, 'x');
  const std::string longLine = x255 + "GROUPSIZE=100\nFREQUENCY=7\njunk\n";
  // 250 filler characters leave room for five more, so the pieces are "...GROUP" and "SIZE=100".
  // Neither starts with a keyword, and both are reported.
  const std::string splitKeyword = std::string(250, 'x') + "GROUPSIZE=100\n";
  // The cases hold plain pointers into longLine and splitKeyword, so those strings must outlive
  // the table. Numbers are read as signed 32-bit values: 99999999999 becomes 2147483647, and -1
  // becomes 0xFFFFFFFF, which passes the minimum of 60 because the limit is compared unsigned.
  const std::vector<Case> cases = {
      {"no file", nullptr, [](Settings&) {}, {}, false},
      {"empty file", "", [](Settings&) {}, {}, false},
      {"GROUPSIZE", "GROUPSIZE=10\n", [](Settings& s) { s.grpSz = 10; }, {}, true},
      {"FREQUENCY", "FREQUENCY=20\n", [](Settings& s) { s.freq = 20; }, {}, true},
      {"SENSITIVITY", "SENSITIVITY=5\n", [](Settings& s) { s.sens = 5; }, {}, true},
      {"IP_RETRIES", "IP_RETRIES=7\n", [](Settings& s) { s.ipRetries = 7; }, {}, true},
      {"MS_RCVBUF", "MS_RCVBUF=65536\n", [](Settings& s) { s.rcvBuf = 65536; }, {}, true},
      {"GLOBAL_SECPOLICY 4", "GLOBAL_SECPOLICY=4\n", [](Settings& s) { s.policy = 4; }, {}, false},
      {"GLOBAL_SECPOLICY 1", "GLOBAL_SECPOLICY=1\n", [](Settings& s) { s.policy = 1; }, {}, false},
      {"SESSKEY_EXP", "SESSKEY_EXP=3600\n", [](Settings& s) { s.exp = 3600; }, {}, false},
      {"SESSKEY_OVERLAP", "SESSKEY_OVERLAP=30\n", [](Settings& s) { s.overlap = 30; }, {}, false},
      {"NODE_RESYNC_INTERVAL", "NODE_RESYNC_INTERVAL=9\n", [](Settings& s) { s.resyncInt = 9; }, {}, false},
      {"NODE_RESYNC_LIMIT", "NODE_RESYNC_LIMIT=50\n", [](Settings& s) { s.resyncLim = 50; }, {}, false},
      {"RHB_RETRY_HB_DELAY_COUNT", "RHB_RETRY_HB_DELAY_COUNT=3\n", [](Settings& s) { s.delay = 3; }, {}, false},
      // Limits.
      {"invalid policy stores 2", "GLOBAL_SECPOLICY=3\n", [](Settings& s) { s.policy = 2; }, {kBadPolicy3}, false},
      {"policy 0 stores 2", "GLOBAL_SECPOLICY=0\n", [](Settings& s) { s.policy = 2; },
       {"PrmHbTuningOverride: Invalid sec policy=0. Must be 1(disabled),2(enabled) or 4(required).\n"}, false},
      {"key lifetime below 60", "SESSKEY_EXP=10\n", [](Settings& s) { s.exp = 60; }, {}, false},
      {"key lifetime 60", "SESSKEY_EXP=60\n", [](Settings& s) { s.exp = 60; }, {}, false},
      {"key lifetime compared unsigned", "SESSKEY_EXP=-1\n", [](Settings& s) { s.exp = 0xFFFFFFFFu; }, {}, false},
      {"overlap 0 gives 5", "SESSKEY_OVERLAP=0\n", [](Settings& s) { s.overlap = 5; }, {}, false},
      {"overlap 4 gives 5", "SESSKEY_OVERLAP=4\n", [](Settings& s) { s.overlap = 5; }, {}, false},
      {"zero counts ignored", "NODE_RESYNC_LIMIT=0\nNODE_RESYNC_INTERVAL=0\nRHB_RETRY_HB_DELAY_COUNT=0\n",
       [](Settings&) {}, {}, false},
      {"large group size stored", "GROUPSIZE=1000\n", [](Settings& s) { s.grpSz = 1000; }, {}, true},
      // Matching and values.
      {"lower case", "groupsize=10\n", [](Settings&) {}, {unknown(1)}, false},
      {"leading blank", " GROUPSIZE=10\n", [](Settings&) {}, {unknown(1)}, false},
      {"keyword twice takes the last", "FREQUENCY=5\nFREQUENCY=30\n", [](Settings& s) { s.freq = 30; }, {}, true},
      {"blanks, sign and trailing text", "SENSITIVITY=  +15 missed\n", [](Settings& s) { s.sens = 15; }, {}, true},
      {"no number gives 0", "IP_RETRIES=none\n", [](Settings& s) { s.ipRetries = 0; }, {}, true},
      {"beyond 32 bits saturates", "MS_RCVBUF=99999999999\n", [](Settings& s) { s.rcvBuf = 2147483647u; }, {},
       true},
      {"last line without newline", "SESSKEY_OVERLAP=40", [](Settings& s) { s.overlap = 40; }, {}, false},
      {"bad lines skipped, others applied", "# tuning\nGROUPSIZE=10\n\nbogus=1\nSESSKEY_EXP=120\n",
       [](Settings& s) {
         s.grpSz = 10;
         s.exp = 120;
       },
       {unknown(1), unknown(3), unknown(4)}, true},
      {"long line in pieces", longLine.c_str(),
       [](Settings& s) {
         s.grpSz = 100;
         s.freq = 7;
       },
       {unknown(1), unknown(4)}, true},
      {"keyword split between pieces", splitKeyword.c_str(), [](Settings&) {}, {unknown(1), unknown(2)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this a case with no file would read the one left by the case before it.
    std::filesystem::remove(kFile);
    if (c.file != nullptr) qel::testsupport::writeFile(kFile, c.file);
    start(1);
    Settings want;
    c.change(want);
    EXPECT_EQ(current(), want);
    EXPECT_EQ(lines, c.reported);
    EXPECT_NE(PrmClusterMode & PRM_DRC_MODE, 0);
    // The start itself asks for a group computation; read again with the
    // mark cleared to see whether the file asks for one.
    PrmDRC.HbQ.Flags = 0;
    // Reads the same file over settings it has already changed. The result must stay the same, so
    // a second read has to be harmless.
    PrmHbTuningOverride();
    EXPECT_EQ((PrmDRC.HbQ.Flags & 0x1) != 0, c.hbMarked);
    EXPECT_EQ(current(), want);
  }
}

TEST_F(PrmDrcTune, DebugLinesByLevel) {
  // No file: only the level-2 line, even at level 4.
  start(4);
  // errno 2 is ENOENT, the plain case of a missing file.
  EXPECT_EQ(lines, std::vector<std::string>{"PrmHbTuningOverride: stat(/var/qz/cfg/mc.tunehb) failed errno=2\n"});
  start(1);
  EXPECT_TRUE(lines.empty());

  // Gives one heartbeat change and two security changes. The summaries show the stored values, so
  // 10 appears as 60 and policy 3 as 2. NODE_RESYNC_LIMIT is shown in the heartbeat line but not
  // counted there.
  qel::testsupport::writeFile(kFile, "GROUPSIZE=10\nSESSKEY_EXP=10\nGLOBAL_SECPOLICY=3\nNODE_RESYNC_LIMIT=9\n");
  start(4);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       kBadPolicy3,
                       "PrmHbTuningOverride: 1 Hb changes: MaxGrpSz=10 Freq=12 Sens=8 MaxIPRetry: 3 RcvBufSz: 262144 "
                       "ResyncLim: 9 ResyncInt: 5 RHBDelayCount=2\n",
                       "PrmHbTuningOverride: 2 Sec changes: SecPolicy=2 SessKeyExp=60 SessKeyOverlap=150\n"}));
  // One level lower both summaries are gone and only the error remains.
  start(3);
  EXPECT_EQ(lines, std::vector<std::string>{kBadPolicy3});

  // No security change: no security summary.
  qel::testsupport::writeFile(kFile, "NODE_RESYNC_INTERVAL=8\n");
  start(4);
  // The heartbeat summary is written even with a count of 0, and it shows the new resync interval.
  EXPECT_EQ(lines, std::vector<std::string>{"PrmHbTuningOverride: 0 Hb changes: MaxGrpSz=64 Freq=12 Sens=8 "
                                            "MaxIPRetry: 3 RcvBufSz: 262144 ResyncLim: 200 ResyncInt: 8 "
                                            "RHBDelayCount=2\n"});
}

TEST_F(PrmDrcTune, ReadsWhatTheTableLibraryWrites) {
  qel::testsupport::writeFile(kFile, "GLOBAL_SECPOLICY=4\nRHB_RETRY_HB_DELAY_COUNT=6\nGROUPSIZE=16\nSESSKEY_EXP=7200\n");
  // Scripted answer for the status query, so the table library sees an inactive subsystem and the
  // test needs no running one.
  svk_srqt_answer notRunning{SVK_SRQT_NOT_ACTIVE, nullptr, 0};
  svk_test_srqt_script(&notRunning, 1);
  // Sets frequency 30 and sensitivity 4 in the existing file. The four settings written above must
  // survive, as the expected values below show.
  ASSERT_EQ(di_tune_heartbeat_1(30, 4), 0);
  svk_test_srqt_script(nullptr, 0);
  start(1);
  Settings want;
  want.grpSz = 16;
  want.freq = 30;
  want.sens = 4;
  want.policy = 4;
  want.delay = 6;
  want.exp = 7200;
  EXPECT_EQ(current(), want);
  // Unknown input is reported at level 1, so an empty list means that every line the table library
  // left in the file was recognized.
  EXPECT_TRUE(lines.empty());
}

}  // namespace
