// The resource manager's session against the monitoring stand-in: dispatch
// threads, listeners, reconnection on the test clock, class names and
// "InformCritRsrc".
#include "RMSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RMACExceptions.h"
#include "errors/RMExceptions.h"
#include "os_platform.h"
#include "qz_mc_rmac.h"

using namespace kelvo_rmf;

namespace {

// Atomic because a session's dispatch threads run beside the test thread that reads these totals.
std::atomic<long long> g_slept{0};
std::atomic<int> g_sleeps{0};
// Adds up the request and returns at once with 0, usleep's success value, so a reconnect that
// waits a second between attempts costs no real time.
int fakeSleep(useconds_t us) {
  g_slept += us;
  ++g_sleeps;
  return 0;
}

// Polls 500 times, 10 ms apart, about 5 seconds in all, and asks once more so that a change during
// the last pause still counts. The real clock is used here, so g_sleeps counts nothing from this
// loop.
template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

// Several recorders share one log, which shows the order of calls across listeners. The entry is
// written before the throw, so it proves the call even for a throwing listener. The log is not
// owned and must outlive the recorder.
struct Recorder : RMSessionNotify {
  Recorder(std::vector<std::string>* log, std::string name, bool throws = false)
      : log(log), name(std::move(name)), throws(throws) {}
  void sessionEstablished(RMSession*) override {
    log->push_back(name + "+");
    if (throws) throw std::runtime_error("listener");
  }
  void sessionLost(RMSession*) override {
    log->push_back(name + "-");
    if (throws) throw std::runtime_error("listener");
  }
  std::vector<std::string>* log;
  std::string name;
  bool throws;
};

class RMSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    mc_test_reset();
    g_slept = 0;
    g_sleeps = 0;
    os_set_usleep(&fakeSleep);
  }
  void TearDown() override {
    os_set_usleep(nullptr);
    mc_test_reset();
    // The sessions are locals of the test bodies and already destroyed here, so a response still
    // counted was never released.
    EXPECT_EQ(mc_test_live_responses(), 0);
  }
};

TEST_F(RMSessionTest, ThreadCountIsCutTo16AndEachStaysInDispatch) {
  RMSession s(nullptr, MC_SESSION_OPTS_SR_SCOPE, 20, 657);
  EXPECT_EQ(s.getNumThreads(), 16u);
  EXPECT_EQ(s.getNumRunnables(), 16u);
  mc_sess_hndl_t h = 0;
  ASSERT_TRUE(s.getHandle(&h));
  // The threads reach dispatch in their own time after the constructor returns, so the count is
  // polled.
  EXPECT_TRUE(eventually([&] { return mc_test_staying_dispatchers(h) == 16; }));
  // All 16 slots hold running threads, so one more is refused by exception.
  EXPECT_THROW(s.startCallbackThread(nullptr, nullptr), RMTooManyThreads);
  EXPECT_NE(std::string(mc_test_last_contacts()).find("options 2"), std::string::npos);
}

TEST_F(RMSessionTest, FinishedSlotsAreReapedAndReconnectRestoresTheThreads) {
  std::vector<std::string> log;
  // Listener a throws on each call; the c entries logged after it show that its exception stops
  // neither the session nor the later listeners.
  Recorder a(&log, "a", true), b(&log, "b"), c(&log, "c");
  RMSession s(nullptr, MC_SESSION_OPTS_SR_SCOPE, 3, 657);
  s.regSessionChanges(&a);
  s.regSessionChanges(&b);
  s.regSessionChanges(&c);
  s.unregSessionChanges(&b);  // the middle one: the others keep their order
  s.unregSessionChanges(&b);  // unknown now: ignored

  s.disconnect();
  EXPECT_FALSE(s.isSessionConnected());
  EXPECT_EQ(s.getNumRunnables(), 0u);
  s.disconnect();  // already disconnected: listeners still told
  EXPECT_EQ(log, (std::vector<std::string>{"a-", "c-", "a-", "c-"}));

  log.clear();
  s.reconnect(0);  // no attempt, yet listeners hear of it
  EXPECT_FALSE(s.isSessionConnected());
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "c+"}));

  log.clear();
  // The next two starts fail with code 2 and the third succeeds: two waits of 1000000
  // microseconds, 2000000 together.
  mc_test_fail_starts(2, 2);
  s.reconnect(10);
  EXPECT_TRUE(s.isSessionConnected());
  EXPECT_EQ(g_sleeps.load(), 2);
  EXPECT_EQ(g_slept.load(), 2000000);
  EXPECT_EQ(s.getNumRunnables(), 3u);
  mc_sess_hndl_t h = 0;
  s.getHandle(&h);
  EXPECT_TRUE(eventually([&] { return mc_test_staying_dispatchers(h) == 3; }));
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "c+"}));

  // Connected: no start, no new threads, listeners told.
  log.clear();
  s.reconnect(10);
  EXPECT_EQ(s.getNumRunnables(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "c+"}));

  // The daemon drops the session: the threads end and reconnecting (the
  // session still counts as connected) reaps and restarts them.
  mc_test_drop_session(h);
  EXPECT_TRUE(eventually([&] { return s.getNumLiveRunnables() == 0; }));
  pthread_t id = 0;
  // The three ended threads still hold their slots. Starting one reaps them first, so the count
  // becomes 1 and not 4.
  s.startCallbackThread(&id, nullptr);
  EXPECT_NE(id, pthread_t{});
  EXPECT_EQ(s.getNumRunnables(), 1u);
}

TEST_F(RMSessionTest, ReconnectGivesUpOnOtherCodesAndOnTheLastAttempt) {
  RMSession s(nullptr, MC_SESSION_OPTS_SR_SCOPE, 1, 657);
  s.disconnect();
  // Code 4 is not retried: the first attempt throws and no sleep is taken.
  mc_test_fail_starts(4, 1);
  EXPECT_THROW(s.reconnect(10), RMACOperErrorV1);
  EXPECT_EQ(g_sleeps.load(), 0);
  // Three failures against a limit of three: a wait after the first and the second attempt, none
  // after the last.
  mc_test_fail_starts(2, 3);
  EXPECT_THROW(s.reconnect(3), RMACOperErrorV1);
  EXPECT_EQ(g_sleeps.load(), 2);
  EXPECT_FALSE(s.isSessionConnected());
  // The three scripted failures are used up, so a single attempt is enough.
  s.reconnect(1);
  EXPECT_TRUE(s.isSessionConnected());
}

TEST_F(RMSessionTest, ClassNamesComeFromTheCachedDefinitions) {
  mc_test_add_class("Vantor.Extra", 0x40);
  RMSession s(nullptr, MC_SESSION_OPTS_SR_SCOPE, 0, 657);
  char* name = s.getClassNameById(0x40);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Vantor.Extra");
  // The name is the caller's own heap copy, to be released with free.
  free(name);
  mc_test_add_class("Vantor.Late", 0x41);
  EXPECT_EQ(s.getClassNameById(0x41), nullptr);  // the cache is not refreshed
  s.reloadClassInfo();
  name = s.getClassNameById(0x41);
  EXPECT_STREQ(name, "Vantor.Late");
  free(name);
  std::string calls = mc_test_rmac_calls();
  size_t first = calls.find("mc_qdef_resource_class_bp_1 1");
  ASSERT_NE(first, std::string::npos) << calls;
  // The search restarts one past the first hit, so a second query, the one of reloadClassInfo, has
  // to be in the log.
  EXPECT_NE(calls.find("mc_qdef_resource_class_bp_1", first + 1), std::string::npos);
}

TEST_F(RMSessionTest, InformCritRsrcAnswersTheValueOneOrAnError) {
  // Runs once without dispatch threads and once with two, since the answer must arrive either way.
  for (uint32_t threads : {0u, 2u}) {
    RMSession s(nullptr, MC_SESSION_OPTS_SR_SCOPE, threads, 657);
    mc_test_crit_rsrc_answer(1, 7);
    EXPECT_EQ(s.informCritRsrcChange("Vantor.Agg", 3), 7);
    // An answer without a value gives 1, where the one before handed its value 7 through.
    mc_test_crit_rsrc_answer(0, 0);
    EXPECT_EQ(s.informCritRsrcChange(nullptr, 1), 1);
    mc_test_next_response_error(0x40011, "2610-999 refused", 0);
    EXPECT_THROW(s.informCritRsrcChange("Vantor.Agg", 2), CErrorException);
    // A request the client refuses brings no answer: no wait for one.
    mc_test_fail_next(MC_OP_INVOKE_CLASS_ACTION, 7, "refused");
    EXPECT_THROW(s.informCritRsrcChange("Vantor.Agg", 2), CErrorException);
  }
  std::string calls = mc_test_rmac_calls();
  EXPECT_NE(calls.find("\"Vantor.PeerDomain\" \"InformCritRsrc\""), std::string::npos) << calls;
}

}  // namespace
