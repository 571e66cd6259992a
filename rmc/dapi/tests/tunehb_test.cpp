// The heartbeat tuning file: merging, the two keys kept for the reader,
// malformed input that leaves the file untouched, and the daemon request.
#include "cfg_test_support.h"

namespace cfgtest {
namespace {

// Calls the heartbeat tuning function against prepared files and checks its result, the rewritten
// file, the log and the requests sent to the daemon. The function reads the old file, merges in
// the two arguments, puts a new file in place through a temporary name, and then sends the
// request. Malformed input stops it before the file is replaced, so there is neither a change nor
// a request; a refusal by the daemon comes too late to undo the new file.
class TuneHb : public CfgTest {};

const char kFile[] = "/var/qz/cfg/mc.tunehb";

TEST_F(TuneHb, Cases) {
  struct Case {
    const char* what;
    const char* before;  // null: no file
    int32_t freq, sens;
    int rc;
    const char* after;  // null: as before
    const char* step;   // logged on failure
  };
  // The output follows a fixed row order whatever the input order, with the two reader keys last;
  // comments and unrecognised lines are dropped. The arguments win over the file: FREQUENCY=9 with
  // argument 1 becomes 1. A value of -1 means absent, and 4294967295 has the same 32 bits, so that
  // row vanishes, while -5 is written as it is.
  const std::vector<Case> cases = {
      {"no file", nullptr, 12, 8, 0, "FREQUENCY=12\nSENSITIVITY=8\n", nullptr},
      {"merge in row order", "MS_RCVBUF=65536\n# comment\nGLOBAL_SECPOLICY=2\nGROUPSIZE=8 \n", 3, 4, 0,
       "GROUPSIZE=8\nFREQUENCY=3\nSENSITIVITY=4\nMS_RCVBUF=65536\nGLOBAL_SECPOLICY=2\n", nullptr},
      {"both reader keys kept", "RHB_RETRY_HB_DELAY_COUNT=5\nGLOBAL_SECPOLICY=1\nFREQUENCY=9\n", 1, 2, 0,
       "FREQUENCY=1\nSENSITIVITY=2\nGLOBAL_SECPOLICY=1\nRHB_RETRY_HB_DELAY_COUNT=5\n", nullptr},
      {"all nine rows", "NODE_RESYNC_LIMIT=9\nNODE_RESYNC_INTERVAL=8\nSESSKEY_OVERLAP=7\nSESSKEY_EXP=6\n"
       "MS_RCVBUF=5\nIP_RETRIES=4\nSENSITIVITY=3\nFREQUENCY=2\nGROUPSIZE=1\n", 20, 30, 0,
       "GROUPSIZE=1\nFREQUENCY=20\nSENSITIVITY=30\nIP_RETRIES=4\nMS_RCVBUF=5\nSESSKEY_EXP=6\n"
       "SESSKEY_OVERLAP=7\nNODE_RESYNC_INTERVAL=8\nNODE_RESYNC_LIMIT=9\n", nullptr},
      {"tab after value", "IP_RETRIES=3\t\n", 1, 1, 0, "FREQUENCY=1\nSENSITIVITY=1\nIP_RETRIES=3\n", nullptr},
      {"leading blanks are not a keyword", "  IP_RETRIES=3\n", 1, 1, 0, "FREQUENCY=1\nSENSITIVITY=1\n", nullptr},
      {"lower case is not a keyword", "ip_retries=3\n", 1, 1, 0, "FREQUENCY=1\nSENSITIVITY=1\n", nullptr},
      {"all ones reads as absent", "IP_RETRIES=4294967295\n", 1, 1, 0, "FREQUENCY=1\nSENSITIVITY=1\n", nullptr},
      {"frequency -1 is absent", nullptr, -1, -5, 0, "SENSITIVITY=-5\n", nullptr},
      {"value with a letter", "GROUPSIZE=8x\n", 1, 1, 1, nullptr, "fgets(value)"},
      {"no digits", "GROUPSIZE=\n", 1, 1, 1, nullptr, "fgets(value)"},
      {"last line without newline", "MS_RCVBUF=1\nIP_RETRIES=3", 1, 1, 1, nullptr, "fgets(value)"},
      {"repeated keyword", "SESSKEY_EXP=10\nSESSKEY_EXP=20\n", 1, 1, 1, nullptr, "fgets(duplicate)"},
      {"repeated reader key", "GLOBAL_SECPOLICY=1\nGLOBAL_SECPOLICY=1\n", 1, 1, 1, nullptr, "fgets(duplicate)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kFile);
    // The log is cleared for each row, so a step found below was logged by this row.
    std::filesystem::remove(dir_ + "/di_log");
    if (c.before != nullptr) writeFile(kFile, c.before);
    // With the daemon inactive the call still succeeds, as the new file is already in place.
    script({{SVK_SRQT_NOT_ACTIVE, nullptr, 0}});
    EXPECT_EQ(di_tune_heartbeat_1(c.freq, c.sens), c.rc);
    if (c.before == nullptr && c.after == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(kFile));
    } else {
      // For a refused file the old text must come back unchanged, including the malformed line.
      EXPECT_EQ(readFile(kFile), c.after != nullptr ? c.after : c.before);
    }
    EXPECT_FALSE(std::filesystem::exists(std::string(kFile) + "." + std::to_string(getpid())));
    if (c.step != nullptr) {
      // Malformed content is reported as a failed system call with error 22, EINVAL; the step name
      // tells a bad value from a repeated keyword.
      EXPECT_NE(log().find(std::string("System call \"") + c.step + "\" is unsuccessful, error is 22 - "),
                std::string::npos)
          << log();
      EXPECT_EQ(svk_test_srqt_calls(), 0);
    } else {
      EXPECT_EQ(svk_test_srqt_calls(), 1);
    }
  }
}

// A link planted under the temporary name is replaced, never written through.
TEST_F(TuneHb, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  const std::string victim = "/var/qz/victim", tmp = std::string(kFile) + "." + std::to_string(getpid());
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic" : "hard");
    std::filesystem::remove(kFile);
    writeFile(victim, "victim");
    ASSERT_EQ(symbolic ? symlink(victim.c_str(), tmp.c_str()) : link(victim.c_str(), tmp.c_str()), 0);
    script({{SVK_SRQT_NOT_ACTIVE, nullptr, 0}});
    EXPECT_EQ(di_tune_heartbeat_1(5, 6), 0);
    EXPECT_EQ(readFile(victim), "victim");
    // A count of 1 shows that the hard link was removed. Had it been reused and renamed, the
    // tuning file would share the victim's data and the count would be 2.
    EXPECT_EQ(std::filesystem::hard_link_count(victim), 1u);
    // Renaming a symbolic link moves the link itself, so a reused one would turn up here.
    EXPECT_FALSE(std::filesystem::is_symlink(kFile));
    EXPECT_EQ(readFile(kFile), "FREQUENCY=5\nSENSITIVITY=6\n");
  }
}

TEST_F(TuneHb, RequestAndDaemonErrors) {
  script({{0, nullptr, 0}});
  EXPECT_EQ(di_tune_heartbeat_1(12, -3), 0);
  int len = 0;
  const char* rq = svk_test_srqt_request(0, &len, nullptr, nullptr);
  ASSERT_NE(rq, nullptr);
  uint16_t code;
  // The code is two bytes at offset 4 of a character buffer; memcpy avoids any alignment
  // assumption.
  memcpy(&code, rq + 4, 2);
  EXPECT_EQ(code, 8);
  EXPECT_STREQ(rq + 38, "12:-3");
  // The text follows a 38-byte head, and the length includes the terminator: "12:-3" is 5
  // characters plus 1.
  EXPECT_EQ(len, 38 + 6);
  EXPECT_EQ(num_hb_parms, 9);
  // The parameter table is global and keeps the merged values after the call; row 0 is GROUPSIZE,
  // so row 1 holds the frequency.
  EXPECT_EQ(hb_parms[1].value, 12);
  // An error of the request comes after the file was replaced.
  script({{SVK_SUBMSG, "2", 0}});
  // A caller that gets 21 must not assume the old settings are still on disk.
  EXPECT_EQ(di_tune_heartbeat_1(5, 6), 21);
  EXPECT_EQ(readFile(kFile), "FREQUENCY=5\nSENSITIVITY=6\n");
}

}  // namespace
}  // namespace cfgtest
