/*
 * Checks that a CSignalHandler thread takes process signals and hands them to handleSignal. The
 * fixture blocks eight signals in the test thread before a handler starts, because a new thread
 * inherits the mask of its creator. Each test then sends signals with kill and polls for the
 * outcome, either in Recorder's locked list or in the trace records of the default handler.
 */
#include "CSignalHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "trace_capture.h"

using namespace kelvo_base;

namespace {

class Recorder : public CSignalHandler {
 public:
  Recorder() : CSignalHandler(0, 0, 1, 1) {}
  // The thread must end while lock_ and seen_ still exist; in the base destructor they are gone
  // and handleSignal no longer reaches this class.
  ~Recorder() { syncStop(); }
  std::vector<int> seen() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }
  bool waitFor(int sig) {
    // 5000 tries with a sleep of 1000 microseconds wait about five seconds before giving up.
    for (int i = 0; i < 5000; ++i) {
      std::vector<int> s = seen();
      if (std::find(s.begin(), s.end(), sig) != s.end()) return true;
      usleep(1000);
    }
    return false;
  }

 protected:
  void handleSignal(int theSignal) override {
    std::lock_guard<std::mutex> g(lock_);
    seen_.push_back(theSignal);
  }

 private:
  std::mutex lock_;
  std::vector<int> seen_;
};

// The test's own thread blocks the asynchronous signals, as every thread of a
// daemon does, so process signals reach only the waiting thread.
struct SignalTest : ::testing::Test {
  void SetUp() override {
    sigset_t all;
    sigemptyset(&all);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGCHLD})
      sigaddset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &old);
  }
  void TearDown() override {
    // Take back what is still pending for the process.
    sigset_t pending;
    sigpending(&pending);
    timespec zero = {0, 0};
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGCHLD}) {
      if (sigismember(&pending, sig)) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        // A signal left pending would be delivered as soon as the old mask is restored, and a
        // default SIGTERM would end the test program. The zero timeout keeps the call from
        // blocking.
        sigtimedwait(&one, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  sigset_t old;
};

TEST_F(SignalTest, SignalsArriveOneAfterTheOther) {
  Recorder r;
  r.start(nullptr);
  kill(getpid(), SIGUSR2);
  kill(getpid(), SIGUSR1);
  ASSERT_TRUE(r.waitFor(SIGUSR1));
  ASSERT_TRUE(r.waitFor(SIGUSR2));
  std::vector<int> s = r.seen();
  // The order in which two pending signals are taken need not be the order of the kill calls, so
  // only the set is compared.
  std::sort(s.begin(), s.end());
  EXPECT_EQ(s, (std::vector<int>{SIGUSR1, SIGUSR2}));
  r.syncStop();
  EXPECT_FALSE(r.getRunning());
  void* status = nullptr;
  r.join(&status);  // joined by syncStop already
  EXPECT_EQ(status, nullptr);
}

TEST_F(SignalTest, SigtermIsNotWaitedFor) {
  Recorder r;
  r.start(nullptr);
  kill(getpid(), SIGTERM);
  kill(getpid(), SIGHUP);  // a marker behind it
  ASSERT_TRUE(r.waitFor(SIGHUP));
  EXPECT_EQ(r.seen(), std::vector<int>{SIGHUP});
  // SIGTERM still pending shows that no thread has consumed it; TearDown removes it.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGTERM));
}

TEST_F(SignalTest, DefaultHandlerTraces) {
  TraceCapture capture;
  {
    CSignalHandler h(0, 0, 1, 1);
    h.start(nullptr);
    kill(getpid(), SIGALRM);
    bool got = false;
    for (int i = 0; i < 5000 && !got; ++i) {
      for (const TraceEntry& e : capture.entries())
        if (e.component == "_SDK" && e.id == 31 && e.text == std::to_string(SIGALRM)) got = true;
      if (!got) usleep(1000);
    }
    EXPECT_TRUE(got);
  }
}

}  // namespace
