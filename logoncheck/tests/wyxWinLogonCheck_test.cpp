// Runs the logon checker as a child process over the wyxwinauth stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

using qel::testsupport::readFile;

class LogonCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/logonchk.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Outcome run(const std::vector<std::string>& args, const char* result) {
    std::string out = dir_ + "/out", err = dir_ + "/err";
    pid_t pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      setenv("WYXWINAUTH_RECORD", (dir_ + "/calls").c_str(), 1);
      if (result != nullptr)
        setenv("WYXWINAUTH_RESULT", result, 1);
      else
        unsetenv("WYXWINAUTH_RESULT");
      setenv("LC_ALL", "C.UTF-8", 1);
      std::vector<char*> argv{const_cast<char*>(LOGONCHECK_EXE)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(LOGONCHECK_EXE, argv.data());
      _exit(127);
    }
    Outcome r;
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
  }
  std::string calls() { return readFile(dir_ + "/calls"); }
  std::string dir_;
};

TEST_F(LogonCheckTest, TooFewArgumentsNeverCallTheLibrary) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"user"}}) {
    Outcome r = run(args, "0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "false\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(calls(), "");
}

TEST_F(LogonCheckTest, ArgumentsPassUnchangedAndInOrder) {
  Outcome r = run({"usér", "DOMAIN"}, nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "true\n");
  r = run({"u", "d", "pw", "extra"}, "0");
  EXPECT_EQ(r.out, "true\n");
  EXPECT_EQ(calls(), "usér\tDOMAIN\t(null)\nu\td\tpw\n");
}

TEST_F(LogonCheckTest, RefusalsExitWithTheResultAndNeverWithZero) {
  struct Case {
    const char* result;
    int status;
  } cases[] = {{"1", 1}, {"5", 5}, {"1326", 1326 & 0xFF}, {"256", 1}, {"0x10000", 1}, {"-1", 255}};
  for (const Case& c : cases) {
    Outcome r = run({"u", "d", "p"}, c.result);
    EXPECT_EQ(r.out, "false\n") << c.result;
    EXPECT_EQ(r.status, c.status) << c.result;
  }
}

}  // namespace
