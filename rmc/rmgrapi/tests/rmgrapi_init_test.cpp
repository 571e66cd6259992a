// rm_init, rm_quiesce, rm_term and their states; the RM's lock file.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "rm_test_support.h"
#include "rmi_api.h"

namespace {

// The path contains the cluster id IW and ends in the RM name given to rm_init, so it has to
// change together with either.
const char kLockPath[] = "/var/qz/IW/lck/mc/RMRMT";

// A child process holding (or testing) the RM's lock.
struct OtherProcess {
  // Stays at -1 until the fork, which tells the destructor that there is no child to release.
  pid_t pid = -1;
  int toChild = -1, fromChild = -1;
  // Takes the lock and keeps it until told to go.
  bool holdLock() {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) return false;
    pid = fork();
    if (pid == 0) {
      int fd = open(kLockPath, O_WRONLY | O_CREAT, 0660);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      // Start and whence are zero, so the lock covers bytes 0 to 3 of the file.
      fl.l_len = 4;
      char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
      (void)!write(b[1], &ok, 1);
      char c;
      (void)!read(a[0], &c, 1);
      // _exit keeps the forked copy from running the test program's exit handlers; the lock ends
      // with the process.
      _exit(0);
    }
    toChild = a[1];
    fromChild = b[0];
    close(a[0]);
    close(b[1]);
    char ok = 0;
    return read(fromChild, &ok, 1) == 1 && ok == 'y';
  }
  ~OtherProcess() {
    if (pid <= 0) return;
    (void)!write(toChild, "x", 1);
    // The byte written above wakes the child. Waiting for its end also guarantees that the lock is
    // gone afterwards.
    waitpid(pid, nullptr, 0);
    close(toChild);
    close(fromChild);
  }
};

// The pid holding a lock on the RM's lock file as another process sees it, 0 when free.
pid_t lockHolder() {
  pid_t p = fork();
  if (p == 0) {
    int fd = open(kLockPath, O_WRONLY);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_len = 4;
    if (fd < 0 || fcntl(fd, F_GETLK, &fl) != 0) _exit(255);
    // F_GETLK changes the type to F_UNLCK when nothing stands in the way of the lock.
    _exit(fl.l_type == F_UNLCK ? 0 : 1);
  }
  int st = 0;
  waitpid(p, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 255;
}

// Returns the message number, not the error code: 25 stands for 2610-903, for example.
int32_t threadErrorMsg(std::string* text = nullptr) {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  int32_t n = e->cu_msg_num;
  if (text != nullptr) {
    char* t = nullptr;
    cu_get_error_message_1(e, &t);
    *text = t != nullptr ? t : "";
    free(t);
  }
  cu_rel_error_1(e);
  return n;
}

class RmInit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::ClassSpec a = rmtest::classSpec(2, "Kv.A");
    rmtest::ClassSpec b = rmtest::classSpec(4, "Kv.B");
    b.flags = 1;
    rmtest::freshRM({a, b});
    cu_assume_utf8_1();
    // Copied anew for each test, since a test may replace single methods.
    methods = rmi_default_RMCP_methods;
    unsetenv("RMGRAPI_SCHED_POLICY");
  }
  // The library's state is global to the process. An RM left active would make the next rm_init
  // answer RM_E_ALREADY_INITIALIZED. After a skipped SetUp the token is null and nothing is ended.
  void TearDown() override {
    if (token != nullptr) finish();
    unsetenv("RMGRAPI_SCHED_POLICY");
  }
  int init(uint32_t flags = 0) { return rm_init("RMT", 0x50021, &handle, &methods, flags, &token); }
  // Quiesces and repeats rm_term until the quiesce is complete.
  void finish() {
    std::vector<std::thread> none;
    rmtest::Ended e = rmtest::quiesceAndTerm(token, methods, none);
    EXPECT_EQ(e.quiesce, 0);
    EXPECT_EQ(e.term, 0);
    // Keeps TearDown from ending the same RM twice.
    token = nullptr;
  }

  int handle = 0;
  rm_RMCP_methods_t methods;
  rm_lib_token_t token = nullptr;
};

TEST_F(RmInit, StatesFromInitToTerm) {
  EXPECT_EQ(rm_quiesce(nullptr), RM_E_NOT_INITIALIZED);
  EXPECT_EQ(rm_term(nullptr), RM_E_NOT_INITIALIZED);
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(threadErrorMsg(), 0);
  ASSERT_EQ(token, rmi_API.rmcp);
  EXPECT_EQ(rmi_API.state, RMI_STATE_ACTIVE);
  EXPECT_EQ(rmi_API.rmcp->base.rm_handle, &handle);
  EXPECT_EQ(rmi_API.rmcp->class_count, 2u);
  EXPECT_NE(rmi_API.rmcp->class_table[2], nullptr);
  EXPECT_NE(rmi_API.rmcp->class_table[4], nullptr);
  EXPECT_STREQ(rmi_API.cluster.cu_cluster_ID, "IW");
  EXPECT_EQ(rmi_API.lock.held, 1);
  EXPECT_EQ(rmi_API.lock.index, 0);
  EXPECT_EQ(lockHolder(), 1);

  // A second rm_init loads, frees and answers 2610-900; the first is untouched.
  rm_lib_token_t second = nullptr;
  // The second call gets a token variable of its own, so the live token survives for the checks
  // and the shutdown below.
  EXPECT_EQ(rm_init("RMT", 0x21, &handle, &methods, 0, &second), RM_E_ALREADY_INITIALIZED);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(threadErrorMsg(), 22);
  EXPECT_EQ(rmi_API.rmcp, token);

  EXPECT_EQ(rm_term(token), RM_E_QUIESCE_NOT_COMPLETE);
  EXPECT_EQ(rm_quiesce(token), 0);
  // The quiesce completes in the background, so this call may still find it under way (0) or
  // already complete (RM_E_QUIESCED).
  int rc = rm_quiesce(token);
  EXPECT_TRUE(rc == 0 || rc == RM_E_QUIESCED) << rc;
  // Waits at most 500 times 10 ms, about five seconds.
  for (int i = 0; i < 500 && rmi_API.state != RMI_STATE_QUIESCED; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rm_quiesce(token), RM_E_QUIESCED);
  EXPECT_EQ(rm_term(token), 0);
  // rm_term was called directly here, so the token must be cleared by hand; the rm_init at the end
  // sets it again for TearDown.
  token = nullptr;
  EXPECT_EQ(rmi_API.state, RMI_STATE_UNINIT);
  EXPECT_EQ(rmi_API.rmcp, nullptr);
  EXPECT_EQ(rmi_API.cdb, nullptr);
  EXPECT_EQ(lockHolder(), 0);
  EXPECT_EQ(rm_term(nullptr), RM_E_NOT_INITIALIZED);

  // The library can serve again in the same process.
  ASSERT_EQ(init(), 0);
}

TEST_F(RmInit, LockHeldByAnotherProcess) {
  OtherProcess other;
  ASSERT_TRUE(other.holdLock());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(init(), RM_E_RM_LOCKED);
  auto waited = std::chrono::steady_clock::now() - t0;
  // rm_init keeps trying for about four seconds before it gives up on the lock; the bounds leave
  // room for timer slack and a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(3900));
  EXPECT_LE(waited, std::chrono::milliseconds(8000));
  std::string text;
  EXPECT_EQ(threadErrorMsg(&text), 25);
  EXPECT_EQ(text, "2610-903 Another process has initialized the Resource Manager Library for \nresource manager, RMT.\n");
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(rmi_API.state, RMI_STATE_UNINIT);
  EXPECT_EQ(rmi_API.rmcp, nullptr);
}

TEST_F(RmInit, ArgumentsAndEnvironment) {
  // The statement runs in a child process, so the lowered user id does not stick to the test. Exit
  // code 2 means seteuid failed, 1 a wrong result. As every argument is null or zero, the
  // authority check must come before the argument checks.
  EXPECT_EXIT(
      {
        if (seteuid(65534) != 0) _exit(2);
        _exit(rm_init(nullptr, 0, nullptr, nullptr, 0, nullptr) == RM_E_NO_AUTHORITY ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text;
  // A null name is reported as an empty one, hence the two commas in the text.
  EXPECT_EQ(rm_init(nullptr, 0x21, &handle, &methods, 0, &token), RM_E_RM_NOT_FOUND);
  EXPECT_EQ(threadErrorMsg(&text), 34);
  EXPECT_EQ(text, "2610-912 The resource manager name, , was not found in the local \nConfiguration Database.\n");
  EXPECT_EQ(rm_init("RMT", 0x21, &handle, nullptr, 0, &token), RM_E_INVALID_PARAMETER);
  EXPECT_EQ(rm_init("RMT", 0x21, &handle, &methods, 0, nullptr), RM_E_INVALID_PARAMETER);
  cu_test_set_utf8_assumed(0);
  EXPECT_EQ(init(), RM_E_INTERNAL);
  cu_assume_utf8_1();
  cu_test_fail_cluster_info(0x777);
  // The injected cluster error comes back unchanged as the result of rm_init.
  EXPECT_EQ(init(), 0x777);
  EXPECT_EQ(rm_init("RMT", 0x22, &handle, &methods, 0, &token), RM_E_RM_NOT_FOUND);
  // Replaces this one method and leaves the rest at their defaults, which rm_init rejects as an
  // incomplete pair.
  methods.BindRCCP = [](rm_object_handle_t, rm_bind_RCCP_response_t*, rm_bind_RCCP_data_t*, uint32_t) {};
  EXPECT_EQ(init(), RM_E_PAIR_NOT_MATCHED);
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(rmi_API.state, RMI_STATE_UNINIT);
  // Without the lock directory the open fails.
  methods = rmi_default_RMCP_methods;
  // The library does not create the directory; the open fails with ENOENT, the 2 in the message.
  std::filesystem::remove_all("/var/qz/IW/lck");
  EXPECT_EQ(init(), RM_E_SYSCALL);
  EXPECT_EQ(threadErrorMsg(&text), 39);
  EXPECT_EQ(text, "2610-917 The system call, open, returned the error: (2) \n");
  EXPECT_EQ(rmi_API.lock.held, 0);
}

TEST_F(RmInit, SchedulingPolicy) {
  struct Case {
    const char* env;
    uint32_t flags;
    int policy;
  } cases[] = {{nullptr, 0, 0}, {nullptr, 1, 1}, {"1", 0, 1}, {"0", 1, 0},
               {"abc", 1, 0},   {"7", 1, 1},     {"7", 0, 0}, {" 1", 2, 1}};
  // The environment overrides bit 0 of the flags when it reads as 0 or 1: "0" with flag 1 gives 0.
  // Text without a number counts as 0, a leading blank is accepted, and another number such as "7"
  // leaves the choice to the flag.
  for (const Case& c : cases) {
    if (c.env != nullptr) setenv("RMGRAPI_SCHED_POLICY", c.env, 1);
    else unsetenv("RMGRAPI_SCHED_POLICY");
    ASSERT_EQ(init(c.flags), 0);
    EXPECT_EQ(rmi_API.sched_policy, c.policy) << (c.env ? c.env : "(unset)") << " " << c.flags;
    EXPECT_EQ(rmi_API.init_flags, c.flags & 3);
    // Each round needs its own shutdown, because the policy is chosen in rm_init and only one RM
    // can be active.
    finish();
  }
}

TEST_F(RmInit, IdleTimerAndThreads) {
  EXPECT_EQ(rm_start_idle_timer(&handle), RM_E_INVALID_TOKEN);
  ASSERT_EQ(init(), 0);
  // The address of the RM's handle is not its token and is refused even while the RM is active.
  EXPECT_EQ(rm_start_idle_timer(&handle), RM_E_INVALID_TOKEN);
  EXPECT_EQ(rm_stop_idle_timer(token), 0);
  EXPECT_EQ(rmi_API.api_switches, 0);
  EXPECT_EQ(rm_start_idle_timer(token), 0);
  // Starting twice sets the same switch again and does not count, so a single stop clears it.
  EXPECT_EQ(rm_start_idle_timer(token), 0);
  EXPECT_EQ(rmi_API.api_switches, 1);
  EXPECT_EQ(rm_stop_idle_timer(token), 0);
  EXPECT_EQ(rmi_API.api_switches, 0);

  pthread_t ids[4];
  uint32_t n = 0;
  // The count is the array's capacity on entry and the number of ids filled in on return; a
  // capacity of 0 is refused.
  EXPECT_EQ(rm_query_threads(ids, &n), RM_E_INVALID_PARAMETER);
  EXPECT_EQ(rm_query_threads(nullptr, &n), RM_E_INVALID_PARAMETER);
  // The scheduler thread starts the server as it begins; starting it here as
  // well makes it run before the query, whichever thread gets there first.
  ASSERT_EQ(rm_start_server(token), 0);
  n = 4;
  ASSERT_EQ(rm_query_threads(ids, &n), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_TRUE(pthread_equal(ids[0], rmi_API.server_thread));
  EXPECT_TRUE(pthread_equal(ids[1], rmi_API.sched_thread));
  // A short array is no error: the server thread comes first and the scheduler's id is left out.
  n = 1;
  ASSERT_EQ(rm_query_threads(ids, &n), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_TRUE(pthread_equal(ids[0], rmi_API.server_thread));
}

}  // namespace
