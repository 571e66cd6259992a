// Daemon requests (record bytes, reply mapping, continuation), the
// distinguished-daemon marker, and the messages with the diagnostic log.
#include <nl_types.h>

#include "cfg_test_support.h"

namespace cfgtest {
namespace {

// Scripts the answers to daemon requests, runs the library calls against them, and compares return
// codes, recorded request bytes, log text and the marker file with fixed expectations. Each test
// starts from the fixture's fresh /var/qz and scratch directory, so neither a marker nor a di_log
// is left from another test. A script has to be set before the calls it answers; the requests are
// then read back by index, and both index and call count restart with each new script.
class DaemonRequest : public CfgTest {};

const char kMarker[] = "/var/qz/cfg/qzrmc.isdd";

TEST_F(DaemonRequest, RecordBytes) {
  script({{0, nullptr, 0}, {0, nullptr, 0}});
  EXPECT_EQ(dil_send_request_to_daemon(8, 0, std::string(120, 'x').c_str()), 0);
  EXPECT_EQ(dil_send_request_to_daemon(5, 0, nullptr), 0);
  int len = 0, replen = 0, cont = 0;
  const char* rq = svk_test_srqt_request(0, &len, &replen, &cont);
  ASSERT_NE(rq, nullptr);
  // 8 bytes of leading fields, a name field up to offset 38, 100 data bytes and a terminating NUL
  // make 139: the 120 characters passed in are cut to 100.
  EXPECT_EQ(len, 139);
  EXPECT_EQ(replen, 470);
  EXPECT_EQ(cont, SVK_NEWREQUEST);
  uint16_t head[4];
  // Copied out because a char buffer need not be aligned for 16-bit reads. The third field carries
  // the request code, the first argument of the send call.
  memcpy(head, rq, 8);
  EXPECT_EQ(head[0], 0x11);
  EXPECT_EQ(head[1], 0x105);
  EXPECT_EQ(head[2], 8);
  EXPECT_EQ(head[3], 0);
  EXPECT_STREQ(rq + 8, "qzrmc");
  EXPECT_EQ(std::string(rq + 38), std::string(100, 'x'));
  EXPECT_EQ(rq[138], '\0');
  rq = svk_test_srqt_request(1, &len, nullptr, nullptr);
  // Null data adds nothing after the name field, not even a NUL.
  EXPECT_EQ(len, 38);
  memcpy(head, rq, 8);
  EXPECT_EQ(head[2], 5);
}

TEST_F(DaemonRequest, ReplyMapping) {
  struct Case {
    svk_srqt_answer answer;
    int rc;
    const char* logged;  // in di_log, or null for nothing
  };
  // A plain result of 0 or above is success. With SVK_SUBMSG the reply text decides: "2" becomes
  // 21, "5" stays 5, and "7" falls to the general error 1 with a log line. The logged 0xffffdcd3
  // is -9005 as an unsigned 32-bit word.
  const std::vector<Case> cases = {
      {{0, nullptr, 0}, 0, nullptr},
      {{7, nullptr, 0}, 0, nullptr},
      {{SVK_SUBMSG, "2", 0}, 21, nullptr},
      {{SVK_SUBMSG, "5", 0}, 5, nullptr},
      {{SVK_SUBMSG, "7", 0}, 1, "0x00000007 0x00000000 qzrmc error response"},
      {{SVK_SRQT_NO_REPLY, nullptr, 0}, 22, nullptr},
      {{SVK_SRQT_NOT_ACTIVE, nullptr, 0}, -1, nullptr},
      {{-9005, nullptr, 0}, 1, "0xffffdcd3 0x00000000 svksrqt_r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.result);
    // Removed for each case, so that the log checks below see this case's lines alone.
    std::filesystem::remove(dir_ + "/di_log");
    script({c.answer});
    EXPECT_EQ(dil_send_request_to_daemon(0, 0, "1"), c.rc);
    if (c.logged != nullptr) {
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    } else {
      EXPECT_EQ(log(), "");
    }
    // Results 0 and -1 are left out: only positive codes are expected to be set as the current
    // error.
    if (c.rc > 0) {
      cu_error_t* err = nullptr;
      cu_get_error_1(&err);
      EXPECT_EQ(err->cu_error_id, c.rc);
      cu_rel_error_1(err);
    }
  }
}

TEST_F(DaemonRequest, PendingRepliesAreDrainedWithoutChangingTheResult) {
  // Two continued answers lead to a second and a third call, and SVK_END stops there. The fourth
  // answer stays unused, which the count of 3 proves, and the later zeros must not replace the 21
  // from the first reply.
  script({{SVK_SUBMSG, "2", SVK_CONTINUED}, {0, nullptr, SVK_CONTINUED}, {0, nullptr, SVK_END},
          {0, nullptr, SVK_END}});
  EXPECT_EQ(dil_send_request_to_daemon(1, 0, "9"), 21);
  EXPECT_EQ(svk_test_srqt_calls(), 3);
  int replen = 0, cont = 0;
  svk_test_srqt_request(1, nullptr, &replen, &cont);
  EXPECT_EQ(replen, 470);
  EXPECT_EQ(cont, SVK_CONTINUED);
  // An answer below -1 ends the drain at once.
  script({{SVK_SRQT_NO_REPLY, nullptr, SVK_CONTINUED}, {0, nullptr, SVK_END}});
  EXPECT_EQ(dil_send_request_to_daemon(1, 0, "9"), 22);
  EXPECT_EQ(svk_test_srqt_calls(), 1);
}

TEST_F(DaemonRequest, DistinguishedDaemonMarker) {
  // Three answers serve four calls, since the second set sends nothing. The first answer says that
  // the daemon is not running, which still counts as success and leaves the marker in place.
  script({{SVK_SRQT_NOT_ACTIVE, nullptr, 0}, {0, nullptr, 0}, {0, nullptr, 0}});
  EXPECT_EQ(di_set_dd_1(), 0);
  EXPECT_TRUE(std::filesystem::exists(kMarker));
  EXPECT_EQ(std::filesystem::status(kMarker).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(di_set_dd_1(), 0);  // present: nothing is sent
  EXPECT_EQ(svk_test_srqt_calls(), 1);
  EXPECT_EQ(di_unset_dd_1(), 0);
  EXPECT_FALSE(std::filesystem::exists(kMarker));
  EXPECT_EQ(di_unset_dd_1(), 0);  // missing: still sent
  EXPECT_EQ(svk_test_srqt_calls(), 3);
  uint16_t codes[3];
  // The request code is the 16-bit field at byte 4; expected are one set (4) and two unsets (5).
  for (int i = 0; i < 3; ++i) memcpy(&codes[i], svk_test_srqt_request(i, nullptr, nullptr, nullptr) + 4, 2);
  EXPECT_EQ(codes[0], 4);
  EXPECT_EQ(codes[1], 5);
  EXPECT_EQ(codes[2], 5);
  // The daemon's refusal is returned; the marker stays.
  script({{SVK_SUBMSG, "5", 0}});
  EXPECT_EQ(di_set_dd_1(), 5);
  EXPECT_TRUE(std::filesystem::exists(kMarker));
}

TEST_F(DaemonRequest, LogLinesAndCatalog) {
  // The line number is padded to five digits. Ids 37 and 0 lie just outside the messages 1 to 36
  // and give the fallback text, which has no newline, so those two entries run together in the
  // expected string.
  dil_log_error("mod", 42, "1.7", DIL_M_DAMAGED, "/x", 3);
  dil_log_error("mod", 7, "1.7", 37);
  dil_log_error("mod", 8, "1.7", 0);
  EXPECT_EQ(log(),
            "mod/00042/1.7  2610-020 Configuration file /x is damaged, rc = 3.\n"
            "mod/00007/1.7  Bad message id for message set di_set"
            "mod/00008/1.7  Bad message id for message set di_set");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/di_log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A symbolic link in place of the log is not followed.
  std::filesystem::remove(dir_ + "/di_log");
  std::filesystem::create_symlink(dir_ + "/target", dir_ + "/di_log");
  dil_log_error("mod", 1, "1.7", 2);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/target"));

  // The compiled catalog holds the default texts of set 5.
  nl_catd cat = catopen(QZ_RMC_CATALOG, 0);
  ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
  // Message ids start at 1 and index the built-in table directly. An id absent from the catalog
  // yields "missing" and so fails the comparison.
  for (int i = 1; i <= 36; ++i)
    EXPECT_STREQ(catgets(cat, 5, i, "missing"), cu_mesgtbl_di_set[i]) << i;
  catclose(cat);
}

}  // namespace
}  // namespace cfgtest
