/*
 * Checks process lookup and command matching against a process file system built by hand, then
 * against the live one. The fixture points the library at a temporary directory, and its helpers
 * fill that with stat, status and cmdline files in the kernel's format. Tests then read single
 * records by process id or let the command check scan the whole tree. The root is global state, so
 * it is put back after each test; the live test depends on that.
 */
#include "files.h"
#include "util/qel_process.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A process file system tree of its own in a temporary directory.
class FakeProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/qel_proc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    qel_set_proc_root(root_.c_str());
  }
  void TearDown() override {
    // The root goes back first, so nothing looks into the tree while it is being removed.
    qel_set_proc_root(nullptr);
    // Paths are removed in reverse order of creation: files go before the directory that holds
    // them, because remove fails on a directory that is not empty.
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) remove(it->c_str());
    rmdir(root_.c_str());
  }
  // The directory part of rel must exist already, so dir() comes first for each process.
  void write(const std::string& rel, const std::string& data) {
    std::string path = root_ + "/" + rel;
    qel::testsupport::writeFile(path, data);
    paths_.push_back(path);
  }
  // Returns the name relative to the root, not the full path, so that the result can be used to
  // build the argument of write().
  std::string dir(const std::string& name) {
    std::string path = root_ + "/" + name;
    mkdir(path.c_str(), 0755);
    paths_.push_back(path);
    return name;
  }
  // A process with the given files; an empty stat or status leaves it out.
  void process(int pid, const std::string& comm, int tty, unsigned uid, const std::string& cmdline,
               int ppid = 1) {
    std::string d = dir(std::to_string(pid));
    // After the name come state, parent, process group 77, session 66, terminal, the terminal's
    // foreground group 55 and the flags 4194560. The distinct numbers make a field read from the
    // wrong position show up.
    write(d + "/stat", std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " 77 66 " +
                           std::to_string(tty) + " 55 4194560 120 0 0 0 3 1 0 0 20 0 1 0 999\n");
    // The four Uid columns are real, effective, saved and file system id. The effective one is set
    // to uid + 1, so reading the wrong column fails the tests.
    write(d + "/status", "Name:\t" + comm + "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" +
                             std::to_string(uid) + "\t" + std::to_string(uid + 1) + "\t0\t0\n");
    write(d + "/cmdline", cmdline);
  }
  std::string root_;
  std::vector<std::string> paths_;
};

TEST_F(FakeProcTest, RecordFieldsComeFromStatStatusAndCmdline) {
  // The name holds a space and parentheses, so the fields can only be found by looking for the
  // last closing parenthesis. The length 12 is given because the arguments are separated by zero
  // bytes, at which a plain C string would end.
  process(123, "my (cmd) x", 34817, 500, std::string("prog\0-a\0x y\0", 12), 42);
  psinfo_t ps;
  EXPECT_EQ(qel_read_proc_psinfo(123, &ps, nullptr), static_cast<int32_t>(sizeof(psinfo_t)));
  EXPECT_EQ(sizeof(psinfo_t), 720u);
  EXPECT_EQ(ps.pr_pid, 123u);
  EXPECT_EQ(ps.pr_ppid, 42u);
  EXPECT_EQ(ps.pr_pgid, 77u);
  EXPECT_EQ(ps.pr_sid, 66u);
  EXPECT_EQ(ps.pr_uid, 500u);  // the real user id
  EXPECT_EQ(ps.pr_ttydev, 34817u);
  EXPECT_EQ(ps.pr_flag, 4194560);
  EXPECT_STREQ(ps.pr_fname, "my (cmd) x");
  // Zero bytes between arguments become blanks, and the one at the end leaves no trailing blank.
  EXPECT_STREQ(ps.pr_psargs, "prog -a x y");

  os_proc_info info;
  // The fill pattern tells untouched fields from written ones: pi_suid still shows it further
  // down.
  memset(&info, 0xAB, sizeof info);
  char cmd[QEL_CMDLINE_SIZE];
  memset(cmd, 'z', sizeof cmd);
  // Success returns the real user id, so 0 is a valid result for root and only -1 means failure.
  EXPECT_EQ(qel_os_get_proc_info2(123, &info, cmd), 500);
  EXPECT_EQ(info.pi_pid, 123u);
  EXPECT_EQ(info.pi_ppid, 42u);
  EXPECT_EQ(info.pi_pgrp, 77u);
  EXPECT_EQ(info.pi_sid, 66u);
  EXPECT_EQ(info.pi_uid, 500u);
  EXPECT_EQ(info.pi_flags, 4194560u);
  EXPECT_EQ(info.pi_ttyp, 34817u);
  EXPECT_STREQ(info.pi_comm, "my (cmd) x");
  EXPECT_EQ(info.pi_suid, 0xABABABABu);  // not set
  EXPECT_STREQ(cmd, "prog -a x y");
  // The whole buffer behind the text must be zero, not just the terminator; the 'z' fill would
  // show any byte left alone.
  for (size_t i = strlen(cmd); i < sizeof cmd; ++i) ASSERT_EQ(cmd[i], 0) << i;
}

TEST_F(FakeProcTest, TerminalNameAndArgumentEdges) {
  process(7, "a-name-longer-than-fifteen", 0, 0, "");
  process(8, "k", 0, 3, std::string(200, 'q'));
  os_proc_info info;
  char cmd[QEL_CMDLINE_SIZE];
  EXPECT_EQ(qel_os_get_proc_info2(7, &info, cmd), 0);
  EXPECT_EQ(info.pi_ttyp, 0u);              // no terminal
  EXPECT_STREQ(cmd, "a-name-longer-t");     // empty arguments: the name
  EXPECT_EQ(qel_os_get_proc_info2(8, &info, nullptr), 3);
  psinfo_t ps;
  qel_read_proc_psinfo(8, &ps, nullptr);
  // 200 characters exceed the field, so the text is cut to leave room for the terminating zero.
  EXPECT_EQ(std::string(ps.pr_psargs), std::string(PRARGSZ - 1, 'q'));
}

TEST_F(FakeProcTest, MissingOrMalformedRecords) {
  dir("30");
  write("30/stat", "30 no parenthesis S 1 2 3 0 0 0\n");
  write("30/status", "Uid:\t1\t1\t1\t1\n");
  dir("31");
  write("31/stat", "31 (x) S 1 2 3 0 0 0\n");  // no status file
  dir("32");
  write("32/stat", "32 (x) S 1 2");             // cut short
  dir("33");
  write("33/stat", "33 (x) S 1 2 3 0 0 0\n");
  write("33/status", "Name:\tx\n");              // no Uid line
  psinfo_t ps;
  os_proc_info info;
  // Process 29 has no directory at all; the others each lack one piece that both readers need.
  for (int pid : {29, 30, 31, 32, 33}) {
    EXPECT_EQ(qel_read_proc_psinfo(pid, &ps, nullptr), -1) << pid;
    EXPECT_EQ(qel_os_get_proc_info2(pid, &info, nullptr), -1) << pid;
  }
}

TEST_F(FakeProcTest, CheckCommand) {
  process(100, "daemon", 0, 500, std::string("/usr/bin/daemon\0-f\0conf\0", 24));
  process(200, "daemon", 0, 501, std::string("/usr/bin/daemon\0", 16));
  // These names are not process ids, yet a scan of the root comes across them.
  dir("self");
  dir("0");
  struct Case {
    const char* pattern;
    // Process id 0 means any process of the user. The result is 1 for a match and 2 for none. For
    // user 500 the command line is "/usr/bin/daemon -f conf", which the bare path matches only
    // with " *" added; "/usr/bin/daemo" matches neither way.
    int32_t uid, pid;
    int want;
  } cases[] = {
      {"/usr/bin/daemon", 500, 0, 1},   // matches with " *" after it
      {"/usr/bin/daemon", 501, 0, 1},   // matches as it is
      {"*daemon*", 501, 200, 1},
      {"/usr/bin/daemon", 502, 0, 2},   // no process of that user
      {"/usr/bin/daemon", 500, 200, 2}, // that process has another user
      {"/usr/bin/other", 500, 0, 2},
      {"/usr/bin/daemon -f", 500, 0, 1},
      {"/usr/bin/daemo", 500, 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qel_checkcommand(c.pattern, c.uid, c.pid, 0), c.want) << c.pattern << " " << c.uid;
  }
  testing::internal::CaptureStderr();
  // A last argument of 2 reports the process found on standard error; with 1 the result is the
  // same but nothing is written.
  EXPECT_EQ(qel_checkcommand("*", 501, 0, 2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Found process with pid 200");
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_checkcommand("*", 501, 0, 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FakeProcTest, CheckCommandPatternLength) {
  process(100, "daemon", 0, 500, "x");
  std::string longest(QEL_CHECKCOMMAND_MAX, '*');
  EXPECT_EQ(qel_checkcommand(longest.c_str(), 500, 0, 0), 1);
  std::string tooLong(QEL_CHECKCOMMAND_MAX + 1, '*');  // would match anything
  EXPECT_EQ(qel_checkcommand(tooLong.c_str(), 500, 0, 0), 2);
  EXPECT_EQ(qel_checkcommand(nullptr, 500, 0, 0), 2);
}

TEST_F(FakeProcTest, CheckCommandWithoutProcessFileSystem) {
  // An unreadable root counts as "not found", the same 2 as a scan without a match.
  qel_set_proc_root((root_ + "/missing").c_str());
  EXPECT_EQ(qel_checkcommand("*", 0, 0, 0), 2);
}

TEST(LiveProcTest, OwnProcess) {
  os_proc_info info;
  char cmd[QEL_CMDLINE_SIZE];
  ASSERT_EQ(qel_os_get_proc_info2(getpid(), &info, cmd), static_cast<int32_t>(getuid()));
  EXPECT_EQ(info.pi_pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(info.pi_ppid, static_cast<uint32_t>(getppid()));
  EXPECT_EQ(info.pi_pgrp, static_cast<uint32_t>(getpgrp()));
  EXPECT_EQ(info.pi_sid, static_cast<uint32_t>(getsid(0)));
  // This relies on the test program's file name containing qel_process_test.
  EXPECT_NE(strstr(cmd, "qel_process_test"), nullptr) << cmd;
  EXPECT_EQ(qel_checkcommand("*qel_process_test*", static_cast<int32_t>(getuid()), getpid(), 0), 1);
  EXPECT_EQ(qel_checkcommand("*qel_process_test*", static_cast<int32_t>(getuid()) + 1, getpid(), 0), 2);
  // Whole scans of the live process file system.
  EXPECT_EQ(qel_checkcommand("*qel_process_test*", static_cast<int32_t>(getuid()), 0, 0), 1);
  EXPECT_EQ(qel_checkcommand("no such command [0-9]", static_cast<int32_t>(getuid()), 0, 0), 2);
}

}  // namespace
