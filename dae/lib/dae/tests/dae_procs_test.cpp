// dae_getprocs over a process file system of the test's own making.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dae.h"
#include "dae_harness.h"
#include "qel_psinfo.h"

using namespace daetest;

namespace {

class DaeProcs : public ::testing::Test {
 protected:
  void SetUp() override { qel_set_proc_root(dir.path.c_str()); }
  // The root directory is a setting of the whole process, so it is reset before the next test.
  void TearDown() override { qel_set_proc_root(nullptr); }
  // Writes the two files that dae_getprocs reads. After the name and state, stat continues with
  // the parent 77, the group 88, the session 99, the terminal 1025, one field that is not checked,
  // and the flags.
  void process(int pid, const std::string& comm, char state, const char* uid = "0\t0\t0\t0") {
    std::string d = dir / std::to_string(pid);
    mkdir(d.c_str(), 0755);
    writeFile(d + "/stat", std::to_string(pid) + " (" + comm + ") " + state +
                               " 77 88 99 1025 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 123456 0 0\n");
    writeFile(d + "/status", std::string("Name:\tx\nUid:\t") + uid + "\nGid:\t0\t0\t0\t0\n");
  }
  TempDir dir;
};

TEST_F(DaeProcs, StatesAndFields) {
  struct Row {
    char state;
    int expect;
  } rows[] = {{'R', 4}, {'S', 3}, {'D', 3}, {'T', 3}, {'t', 3}, {'Z', 2}, {'X', 0}};
  int pid = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    // The name contains parentheses and blanks, so it has to end at the last closing parenthesis.
    // The differing ids show that the first one, the real user 501, is reported.
    process(++pid, "a (b) c", row.state, "501\t0\t502\t0");
    dae_procentry_t e;
    ASSERT_EQ(dae_getprocs(pid, &e), 1);
    EXPECT_EQ(e.dae_state, row.expect);
    EXPECT_EQ(e.dae_pid, pid);
    EXPECT_EQ(e.dae_ppid, 77);
    EXPECT_EQ(e.dae_pgrp, 88);
    EXPECT_EQ(e.dae_sid, 99);
    EXPECT_EQ(e.dae_ttyp, 1025);
    EXPECT_EQ(e.dae_flags, 4194560);
    EXPECT_EQ(e.dae_uid, 501);
    EXPECT_STREQ(e.dae_comm, "a (b) c");
  }
}

// Process 299 has no directory, 300 has no closing parenthesis after its name, and 301 breaks off
// after two numbers. Each gives -1 and leaves errno as it was.
TEST_F(DaeProcs, MissingOrMalformedProcess) {
  std::string d = dir / "300";
  mkdir(d.c_str(), 0755);
  writeFile(d + "/stat", "300 (no end S 1 2 3\n");
  writeFile(d + "/status", "Uid:\t0\t0\t0\t0\n");
  process(301, "short", 'S');
  writeFile(dir / "301/stat", "301 (short) S 1 2\n");
  dae_procentry_t e;
  for (int pid : {299, 300, 301}) {
    SCOPED_TRACE(pid);
    errno = 12;
    EXPECT_EQ(dae_getprocs(pid, &e), -1);
    EXPECT_EQ(errno, 12);
  }
}

}  // namespace
