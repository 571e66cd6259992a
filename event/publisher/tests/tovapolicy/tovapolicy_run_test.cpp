// tovapolicy run as a program with the real virtual machine. Each run is a
// child in a private mount namespace whose /var/qz and /etc/opt/Vantor come
// from a temporary directory (the trace file and the publisher configuration);
// WINDIR points at a temporary Interix root holding the test main class and
// the bridges.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "private_mounts.h"

namespace {

namespace fs = std::filesystem;

// The parent builds the tree and reads the trace directly from dir after the child has ended,
// because the child's mounts are visible only in its own namespace.
class PolicyRun : public testing::Test {
 protected:
  void SetUp() override {
    // The skip returns before dir is set, so TearDown finds it empty and removes nothing.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    char tmpl[] = "/tmp/tovapolicyXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir + "/var/qz/IW/log/mc/Vantor.ZovazodiRU");
    fs::create_directories(dir + "/etcopt/Vantor/tovr/tova/cfg");
    std::string root = dir + "/win/SUA";
    fs::create_directories(root + "/usr/sbin/kelvo");
    fs::create_directories(root + "/opt/Vantor/tovr/tova/lib");
    // The classes and bridges are linked, not copied; remove_all later deletes the links and
    // leaves their targets alone.
    fs::create_directory_symlink(TOVA_CLASS_DIR, root + "/usr/sbin/kelvo/codebase");
    for (const char* lib : {"libtovajava.so", "libutiljava.so", "libmcjava.so"})
      fs::create_symlink(std::string(TOVA_BRIDGE_DIR) + "/" + lib, root + "/opt/Vantor/tovr/tova/lib/" + lib);
    // The default configuration names a real Java home; a test that wants the fallback overwrites
    // it.
    setConfig(std::string("java-home=") + TOVA_JAVA_HOME + "\n");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  void setConfig(const std::string& text) {
    qel::testsupport::writeFile(dir + "/etcopt/Vantor/tovr/tova/cfg/WyxPublisher.conf", text);
  }
  // Runs the program with the arguments; the exit status, or -1.
  int run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    pid_t pid = fork();
    // The child must leave through execve or _exit, otherwise it would go on running the remaining
    // tests as a second copy of this program.
    if (pid == 0) {
      using namespace qel::testsupport;
      // The private namespace has to come first, so that the shadowing of /var and /etc/opt does
      // not reach the host. Status 120 marks a failed setup and 121 a failed execve, apart from
      // the results the tests expect.
      if (!enterPrivateMounts() || !shadowEntries("/var", {"qz"}, dir + "/var") ||
          !shadowEntries("/etc/opt", {"Vantor"}, dir + "/etcopt"))
        _exit(120);
      // The child gets only these variables plus the caller's. The sanitizer settings leave
      // SIGSEGV to the Java machine, which handles it for its own purposes, and keep a leak report
      // from changing the exit status.
      std::vector<std::string> envText = {"WINDIR=" + dir + "/win", "PATH=/usr/bin:/bin",
                                          "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0"};
      envText.insert(envText.end(), env.begin(), env.end());
      std::vector<char*> argv = {const_cast<char*>(TOVAPOLICY_EXE)}, envp;
      // argv and envp only borrow the characters of args and envText, so neither may change
      // between here and execve.
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      for (std::string& e : envText) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(TOVAPOLICY_EXE, argv.data(), envp.data());
      _exit(121);
    }
    int status = 0;
    // A child killed by a signal also gives -1, so a crash cannot pass for an exit status.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  std::string trace() {
    // If the program wrote no trace file, the text is empty and traced() answers false.
    std::ifstream in(dir + "/var/qz/IW/log/mc/Vantor.ZovazodiRU/tovapolicywin.trace", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool traced(const std::string& text) { return trace().find(text) != std::string::npos; }
  std::string dir;
};

TEST_F(PolicyRun, WithoutArgumentsMainRunsAndTheStatusIs0) {
  EXPECT_EQ(run({}), 0);
  EXPECT_TRUE(traced("pub_pol_main() start"));
  EXPECT_TRUE(traced(std::string("Read JAVA-HOME: ") + TOVA_JAVA_HOME));
  EXPECT_TRUE(traced("Loaded JVM successfully"));
  EXPECT_TRUE(traced("startJVM() call JVM with main"));
  EXPECT_TRUE(traced("pub_pol_main() end"));
}

TEST_F(PolicyRun, InterixRunsMainIntWithEveryArgumentAndExitsWithItsResult) {
  // The catalog found, the first-failure environment answering 42.
  EXPECT_EQ(run({"Interix", "a", "b"}, {std::string("NLSPATH=") + RMD_CATALOG_DIR + "/%N", "FC_TEST_INIT_RESULT=42"}),
            43);
  EXPECT_TRUE(traced("startJVM() call JVM with main_int"));
  EXPECT_FALSE(traced("Message Catalog not found."));
  EXPECT_FALSE(traced("No Qvdr"));
}

TEST_F(PolicyRun, AMissingCatalogAndFirstFailureEnvironmentDoNotStopTheLaunch) {
  // The result 5 stands for a failed first-failure setup here, while 42 above counts as success;
  // the launch goes on either way and still returns main_int's 41.
  EXPECT_EQ(run({"Interix"}, {"NLSPATH=/nonexistent/%N", "FC_TEST_INIT_RESULT=5"}), 41);
  EXPECT_TRUE(traced("No Qvdr (First Failure Data Capture) execution environment."));
  EXPECT_TRUE(traced("Message Catalog not found."));
}

TEST_F(PolicyRun, AJavaExceptionGivesStatus1) {
  // An exit status of 1 together with the end trace shows that the launcher returned normally
  // after the exception.
  EXPECT_EQ(run({"Interix", "throw"}), 1);
  EXPECT_TRUE(traced("startJVM(end)"));
}

TEST_F(PolicyRun, WithoutJavaHomeTheDefaultIsTriedAndTheRunEnds) {
  // The expected failure relies on the default Java home holding no machine library on the
  // computer that runs the test.
  setConfig("# java-home missing\n");
  EXPECT_EQ(run({}), 1);
  EXPECT_TRUE(traced("SEVERE: JAVA-HOME not read from WyxPublisher.conf"));
  EXPECT_TRUE(traced("Cannot find pointer to function JNI_CreateJavaVM - exit"));
}

TEST_F(PolicyRun, WithoutItsTraceDirectoryTheProgramEndsWith1) {
  // Only the directory tree is removed, after SetUp built it; a status of 1 and not 120 shows that
  // the program itself started and gave up.
  fs::remove_all(dir + "/var/qz");
  EXPECT_EQ(run({}), 1);
}

}  // namespace
