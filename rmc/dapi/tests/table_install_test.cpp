// Installing tables: the daemon's answers and retries, apply and commit,
// the checks at apply time, the self-rename, and crashes at every step.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include "cfg_test_support.h"

namespace cfgtest {
namespace {

class TableInstall : public CfgTest {};

const MnNode kA{1, "tokA", {"nodeA"}, {"10.0.0.1"}};
const MnNode kB{2, "tokB", {"nodeB"}, {"10.0.0.2"}};

std::string tmpPath() { return std::string(kMnPath) + "." + std::to_string(getpid()); }

// Replace with A and B, answered by the script; the handle stays open.
int refreshAB(di_table_handle_t* h) {
  int rc = di_init_table_1(DI_MODE_REPLACE, h);
  if (rc == 0) rc = mnEntry(*h, kA);
  if (rc == 0) rc = mnEntry(*h, kB);
  if (rc == 0) rc = di_refresh_table_1(*h);
  return rc;
}

TEST_F(TableInstall, DaemonAnswers) {
  struct Case {
    const char* what;
    std::vector<svk_srqt_answer> answers;
    int rc;
    bool renamed;  // the library put the file in place itself
  };
  const std::vector<Case> cases = {
      {"daemon installs", {{0, nullptr, 0}}, 0, false},
      {"daemon down", {{SVK_SRQT_NOT_ACTIVE, nullptr, 0}}, 0, true},
      {"not distinguished", {{SVK_SUBMSG, "5", 0}}, 5, false},
      {"no response", {{SVK_SRQT_NO_REPLY, nullptr, 0}}, 22, false},
      {"busy five times", std::vector<svk_srqt_answer>(5, {SVK_SUBMSG, "2", 0}), 21, false},
      {"unknown reason", {{SVK_SUBMSG, "7", 0}}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kMnPath);
    svk_test_srqt_script(c.answers.data(), static_cast<int>(c.answers.size()));
    di_table_handle_t h;
    EXPECT_EQ(refreshAB(&h), c.rc);
    EXPECT_EQ(svk_test_srqt_calls(), static_cast<int>(c.answers.size()));
    // A failed install removes the temporary file and leaves the handle unusable.
    if (c.rc != 0) {
      EXPECT_FALSE(std::filesystem::exists(tmpPath()));
    }
    EXPECT_EQ(di_mn_null_table_1(h), c.rc == 0 ? 19 : 7);
    ASSERT_EQ(di_free_table_1(h), 0);
    EXPECT_FALSE(std::filesystem::exists(tmpPath()));
    EXPECT_EQ(std::filesystem::exists(kMnPath), c.renamed);
  }
  EXPECT_NE(log().find("0x00000007 0x00000000 qzrmc error response"), std::string::npos) << log();
}

// A link planted under the temporary name is replaced, never written through.
TEST_F(TableInstall, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  const std::string victim = "/var/qz/victim";
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic" : "hard");
    std::filesystem::remove(kMnPath);
    writeFile(victim, "victim");
    ASSERT_EQ(symbolic ? symlink(victim.c_str(), tmpPath().c_str()) : link(victim.c_str(), tmpPath().c_str()), 0);
    script({{SVK_SRQT_NOT_ACTIVE, nullptr, 0}});
    di_table_handle_t h;
    EXPECT_EQ(refreshAB(&h), 0);
    ASSERT_EQ(di_free_table_1(h), 0);
    EXPECT_EQ(readFile(victim), "victim");
    EXPECT_FALSE(std::filesystem::is_symlink(kMnPath));
    EXPECT_EQ(std::filesystem::hard_link_count(victim), 1u);
    EXPECT_EQ(std::filesystem::status(kMnPath).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_GT(std::filesystem::file_size(kMnPath), 0u);
  }
}

TEST_F(TableInstall, BusyDaemonIsRetriedAfterOneSecondSleeps) {
  std::vector<svk_srqt_answer> a(4, {SVK_SUBMSG, "2", 0});
  a.push_back({SVK_SRQT_NOT_ACTIVE, nullptr, 0});
  svk_test_srqt_script(a.data(), 5);
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  di_table_handle_t h;
  EXPECT_EQ(refreshAB(&h), 0);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  EXPECT_EQ(svk_test_srqt_calls(), 5);
  EXPECT_GE(t1.tv_sec - t0.tv_sec, 3);  // four sleeps of one second
  ASSERT_EQ(di_free_table_1(h), 0);
  EXPECT_EQ(word(readBytes(kMnPath), 28), 2u);
  // Each request carries the install code and the process id as data.
  int len = 0;
  const char* rq = svk_test_srqt_request(0, &len, nullptr, nullptr);
  std::string pid = std::to_string(getpid());
  ASSERT_EQ(len, static_cast<int>(39 + pid.size()));
  EXPECT_EQ(std::string(rq + 38), pid);
  uint16_t code;
  memcpy(&code, rq + 4, 2);
  EXPECT_EQ(code, 0);
}

TEST_F(TableInstall, ApplyAndCommit) {
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_ADD, &h), 0);
  EXPECT_EQ(di_mn_null_table_1(h), 0);
  EXPECT_EQ(di_refresh_table_1(h), 8);  // nothing to install; still usable
  EXPECT_EQ(di_commit_table_1(h), 26);
  ASSERT_EQ(mnEntry(h, kA), 0);
  ASSERT_EQ(di_apply_table_1(h), 0);
  EXPECT_TRUE(std::filesystem::exists(tmpPath()));
  EXPECT_FALSE(std::filesystem::exists(kMnPath) && std::filesystem::file_size(kMnPath) > 0);
  EXPECT_EQ(mnEntry(h, kB), 25);
  EXPECT_EQ(di_apply_table_1(h), 25);
  EXPECT_EQ(di_refresh_table_1(h), 25);
  ASSERT_EQ(di_commit_table_1(h), 0);
  EXPECT_EQ(di_commit_table_1(h), 19);
  ASSERT_EQ(di_free_table_1(h), 0);
  EXPECT_EQ(word(readBytes(kMnPath), 28), 1u);

  // Freed after apply without commit: the update is dropped.
  ASSERT_EQ(di_init_table_1(DI_MODE_ADD, &h), 0);
  ASSERT_EQ(mnEntry(h, kB), 0);
  ASSERT_EQ(di_apply_table_1(h), 0);
  ASSERT_EQ(di_free_table_1(h), 0);
  EXPECT_FALSE(std::filesystem::exists(tmpPath()));
  EXPECT_EQ(word(readBytes(kMnPath), 28), 1u);
}

TEST_F(TableInstall, ModifiedRecordTakingAnotherTokenFailsAtApply) {
  ASSERT_EQ(installMn(DI_MODE_REPLACE, {kA, kB}), 0);
  const Bytes before = readBytes(kMnPath);
  MnNode a = kA;
  a.token = kB.token;
  di_table_handle_t h;
  ASSERT_EQ(di_init_table_1(DI_MODE_MODIFY, &h), 0);
  ASSERT_EQ(mnEntry(h, a), 0);
  EXPECT_EQ(di_apply_table_1(h), 14);
  EXPECT_EQ(di_commit_table_1(h), 7);
  ASSERT_EQ(di_free_table_1(h), 0);
  EXPECT_EQ(readBytes(kMnPath), before);
}

TEST_F(TableInstall, FailedSelfRenameIsReported) {
  ASSERT_EQ(installMn(DI_MODE_REPLACE, {kA}), 0);
  const Bytes before = readBytes(kMnPath);
  // The temporary file vanishes just before the rename.
  dil_test_step_hook = [](int step) {
    if (step == 9) unlink((std::string(kMnPath) + "." + std::to_string(getpid())).c_str());
  };
  di_table_handle_t h;
  EXPECT_EQ(refreshAB(&h), 1);
  dil_test_step_hook = nullptr;
  EXPECT_NE(log().find("2610-005 System call \"rename\" is unsuccessful, error is 2 - "), std::string::npos)
      << log();
  EXPECT_EQ(di_mn_null_table_1(h), 7);
  ASSERT_EQ(di_free_table_1(h), 0);
  EXPECT_EQ(readBytes(kMnPath), before);
}

// While an install works the handle is busy: another call on it fails
// with 3 rather than waiting.
TEST_F(TableInstall, CallsDuringAnInstallFindTheHandleBusy) {
  static di_table_handle_t s_h;
  static int s_during;
  s_during = -1;
  dil_test_step_hook = [](int step) {
    if (step == 2) s_during = di_mn_null_table_1(s_h);
  };
  ASSERT_EQ(di_init_table_1(DI_MODE_REPLACE, &s_h), 0);
  ASSERT_EQ(mnEntry(s_h, kA), 0);
  EXPECT_EQ(di_refresh_table_1(s_h), 0);
  dil_test_step_hook = nullptr;
  EXPECT_EQ(s_during, 3);
  ASSERT_EQ(di_free_table_1(s_h), 0);
}

// A process killed at any step of an install leaves the old or the new
// table, each valid.
TEST_F(TableInstall, KilledAtAnyStepLeavesOldOrNewTable) {
  static int s_killAt;
  for (s_killAt = 1; s_killAt <= 10; ++s_killAt) {
    SCOPED_TRACE(s_killAt);
    ASSERT_EQ(installMn(DI_MODE_REPLACE, {kA}), 0);
    const std::string before = dumpMn();
    pid_t child = fork();
    if (child == 0) {
      dil_test_step_hook = [](int step) {
        if (step == s_killAt) raise(SIGKILL);
      };
      di_table_handle_t h;
      refreshAB(&h);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string after = dumpMn();  // fails unless the file is valid
    if (s_killAt < 10) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_NE(after.find("Key Token = tokB"), std::string::npos) << after;
    }
    std::filesystem::remove(std::string(kMnPath) + "." + std::to_string(child));
  }
}

}  // namespace
}  // namespace cfgtest
