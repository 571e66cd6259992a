/*
 * Runs CRunnable threads with small function bodies and checks their life from construction to
 * destruction: stack and guard sizes, signal masks, start, join, stop, and a body that throws.
 * Body supplies the overrides, and CRunnableAccess reaches the object's data and its signal
 * routine. Where timing matters, the body sets began and the test waits for it; the body then
 * parks until the test sets release or cancels the thread. Captured trace ids show which internal
 * steps ran and in what order.
 */
#include "CRunnable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CException.h"
#include "CRunnableData.h"
#include "CTraceManager.h"
#include "files.h"
#include "trace_capture.h"

namespace kelvo_base {
struct CRunnableAccess {
  static CRunnableData& data(CRunnable& r) { return *r.pItsData; }
  // Calls the routine as a plain function, so no real signal is raised; the two nulls take the
  // place of the signal details and context.
  static void syncSignal(int sig) { CRunnable::stubSignalHandler(sig, nullptr, nullptr); }
};
}  // namespace kelvo_base

using namespace kelvo_base;

namespace {

// A thread object whose body is a function.
class Body : public CRunnable {
 public:
  // With the defaults a thread gets the default stack size, no private stack, one guard page and
  // no blocked signals.
  Body(std::function<void*(void*)> fn, unsigned stack = 0, char priv = 0, unsigned red = 1,
       int block = 0)
      : CRunnable(stack, priv, red, block), fn_(std::move(fn)) {}
  // The thread has to end here, while fn_ and the overrides still exist. By the time the base
  // destructor runs, the members of Body are gone and a running body would still be using them.
  ~Body() { syncStop(); }
  CRunnableData& data() { return CRunnableAccess::data(*this); }
  std::function<void()> onException;
  // Written on the thread and read by the test, hence atomic.
  std::atomic<int> syncSignal{0};

 protected:
  void* run(void* p) override { return fn_(p); }
  void handleSyncSignals(int theSignal) override { syncSignal = theSignal; }
  void* handleException() override {
    if (onException) onException();
    return nullptr;
  }

 private:
  std::function<void*(void*)> fn_;
};

// Polls for at least 5000 * 1 ms = 5 s before giving up. A failed ASSERT leaves just this helper;
// the calling test goes on and is marked as failed.
void waitFor(const std::atomic<bool>& flag) {
  for (int i = 0; i < 5000 && !flag; ++i) usleep(1000);
  ASSERT_TRUE(flag.load());
}

// A body that stays in a cancellation point until released.
void* parkUntil(std::atomic<bool>& release) {
  while (!release) usleep(1000);
  return nullptr;
}

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));
// Private stacks large enough for the sanitizers' per-thread areas, which
// glibc places at the top of a stack given to a thread.
constexpr unsigned kPrivateStack = 1u << 20;

TEST(CRunnable, StackAndGuardSizes) {
  struct Case {
    unsigned stack, red;
    size_t asked, redBytes;
  };
  // Stack 0 asks for 0x18000 bytes rounded up to whole pages: with 4096-byte pages (4096 + 98303)
  // / 4096 = 24 pages, or 98304. The explicit 200000 is passed on unrounded. A red value of 1024
  // counts pages, while 1025 is taken as bytes.
  const Case cases[] = {
      {0, 1, (kPage + 0x17FFF) / kPage * kPage, kPage},
      {200000, 1024, 200000, 1024 * kPage},
      {0, 1025, (kPage + 0x17FFF) / kPage * kPage, 1025},
      {0, 0, (kPage + 0x17FFF) / kPage * kPage, 0},
  };
  if (kPage == 4096) {
    EXPECT_EQ(cases[0].asked, 98304u);
  }
  for (const Case& c : cases) {
    Body b([](void*) -> void* { return nullptr; }, c.stack, 0, c.red);
    // The thread is never started, so these sizes come from the constructor. The last request is
    // read first because the next line calls cu_pick_thread_stacksize_1 itself.
    EXPECT_EQ(cu_test_last_stacksize_request(), c.asked) << c.stack;
    EXPECT_EQ(b.data().itsStackSize, cu_pick_thread_stacksize_1(c.asked));
    EXPECT_EQ(b.data().itsRedZoneSize, c.redBytes) << c.red;
    EXPECT_EQ(b.data().itsThreadId, kNoThread);
  }
}

TEST(CRunnable, PrivateStackLiesAboveAnInaccessibleGuard) {
  // In this style the death test's child runs the test again from the start instead of going on
  // from a fork of a process that has used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::atomic<char*> where{nullptr};
  Body b([&](void*) -> void* {
    char local = 0;
    where = &local;
    return nullptr;
  }, kPrivateStack, 1, 2);
  b.start(nullptr);
  b.join(nullptr);
  CRunnableData& d = b.data();
  // From low to high addresses the area holds the guard, then the stack. itsStackTop is the low
  // end, here two pages above itsRedZonePtr, and itsStackBase is the high end where a
  // downward-growing stack begins, so an overflow runs into the guard.
  ASSERT_NE(d.itsRedZonePtr, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d.itsRedZonePtr) % kPage, 0u);
  EXPECT_EQ(d.itsStackTop, d.itsRedZonePtr + 2 * kPage);
  EXPECT_EQ(d.itsStackBase, d.itsStackTop + d.itsStackSize);
  EXPECT_GT(where.load(), d.itsStackTop);
  EXPECT_LT(where.load(), d.itsStackBase);
  // The same area serves the next thread.
  char* ws = d.itsWorkSpace;
  b.start(nullptr);
  b.join(nullptr);
  EXPECT_EQ(d.itsWorkSpace, ws);
  // This is the start of the second guard page, so the test shows that the protection covers more
  // than the first page.
  char* guard = d.itsRedZonePtr + kPage;
  EXPECT_DEATH(*reinterpret_cast<volatile char*>(guard) = 1, "");
}

TEST(CRunnable, SignalMaskFollowsTheFlag) {
  // The starting thread blocks SIGUSR2; a thread without the flag does not.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  // A new thread inherits the mask of the one that creates it. If CRunnable did not set the mask
  // itself, SIGUSR2 would look blocked even with flag 0.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  for (int flag : {0, 1}) {
    sigset_t seen;
    Body b([&](void*) -> void* {
      pthread_sigmask(SIG_BLOCK, nullptr, &seen);
      return nullptr;
    }, 0, 0, 1, flag);
    b.start(nullptr);
    b.join(nullptr);
    for (int sig : {SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGIO, SIGHUP})
      EXPECT_EQ(sigismember(&seen, sig), flag) << sig << " flag " << flag;
    // SIGSEGV must stay deliverable with either flag, as it is one of the signals that go to
    // handleSyncSignals.
    EXPECT_EQ(sigismember(&seen, SIGSEGV), 0);
  }
  // Without this, threads started by later tests from this thread would inherit the blocked
  // SIGUSR2.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(CRunnable, StartWhileRunningThrowsAndJoinRules) {
  std::atomic<bool> release{false}, began{false};
  static int token;
  Body b([&](void* p) -> void* {
    began = true;
    parkUntil(release);
    return p;
  });
  // The variable's own address serves as a marker that the bodies do not return, so a changed
  // value proves that join wrote to it.
  void* status = &status;
  b.join(&status);  // never started
  EXPECT_EQ(status, nullptr);
  EXPECT_EQ(b.getThreadId(), pthread_t(0));

  pthread_t id = b.start(&token);
  waitFor(began);
  EXPECT_TRUE(pthread_equal(b.getThreadId(), id));
  EXPECT_TRUE(b.getRunning());
  try {
    b.start(nullptr);
    ADD_FAILURE() << "second start";
  } catch (const CException& e) {
    EXPECT_STREQ(e.what(), "CException");
    EXPECT_EQ(e.getErrorCode(), 1);
  }
  // The refused start must not overwrite the id of the running thread, which the join below needs.
  EXPECT_TRUE(pthread_equal(b.data().itsThreadId, id));
  release = true;
  b.join(&status);
  EXPECT_EQ(status, &token);
  EXPECT_FALSE(b.getRunning());
  EXPECT_EQ(b.getThreadId(), pthread_t(0));
  // getThreadId answers 0 once the thread has ended, but the stored id stays. A later join leaves
  // status alone, unlike the join before the first start, which set it to null.
  EXPECT_TRUE(pthread_equal(b.data().itsThreadId, id));
  status = &status;
  b.join(&status);  // joined already: untouched
  EXPECT_EQ(status, &status);
}

TEST(CRunnable, TheFailedStartNamesTheCall) {
  TraceCapture capture;
  // The body stays until the second start has been refused.
  std::atomic<bool> release{false};
  Body b([&](void*) -> void* { return parkUntil(release); });
  b.start(nullptr);
  EXPECT_THROW(b.start(nullptr), CException);
  release = true;
  b.join(nullptr);
  bool named = false;
  // what() is just "CException", so the name of the call can be found only in the trace. Only the
  // start of the text is compared; the rest may vary.
  for (const TraceEntry& e : capture.entries())
    if (e.component == "_SDK" && e.id == 0 && e.category == 2 &&
        e.text.rfind("CRunnable::start: thread already started ", 0) == 0)
      named = true;
  EXPECT_TRUE(named);
}

TEST(CRunnable, SyncStopTraces) {
  auto stopIds = [](TraceCapture& c) {
    std::vector<unsigned> out;
    for (unsigned id : c.ids("_SDK"))
      if (id >= 33 && id <= 36) out.push_back(id);
    return out;
  };
  TraceCapture capture;
  {
    Body never([](void*) -> void* { return nullptr; });
    never.syncStop();
    EXPECT_EQ(stopIds(capture), std::vector<unsigned>{36});
    capture.clear();
    Body* self = nullptr;
    Body own([&](void*) -> void* {
      // A thread that stops itself must not wait for its own end, and the trace shows 36 alone, as
      // for a thread that never started.
      self->syncStop();
      return nullptr;
    });
    // The body reads self through a reference, so it has to be set before start.
    self = &own;
    own.start(nullptr);
    own.join(nullptr);
    EXPECT_EQ(stopIds(capture), std::vector<unsigned>{36});
    capture.clear();
    std::atomic<bool> release{false};
    Body parked([&](void*) -> void* { return parkUntil(release); });
    parked.start(nullptr);
    parked.syncStop();
    EXPECT_FALSE(parked.getRunning());
    EXPECT_EQ(stopIds(capture), (std::vector<unsigned>{34, 35, 36}));
    capture.clear();
  }
  // Destruction, newest first: Body's own syncStop, then 33 and, for a
  // started thread, the stop sequence again.
  const std::vector<unsigned> started = {34, 35, 36, 33, 34, 35, 36};
  // parked is destroyed first, then own, then never, which gives 7 + 7 + 3 = 17 ids. own was
  // joined by hand and still traces 34 and 35; never gives 36 alone on both sides of 33.
  std::vector<unsigned> expected = started;
  expected.insert(expected.end(), started.begin(), started.end());
  expected.insert(expected.end(), {36, 33, 36});
  EXPECT_EQ(stopIds(capture), expected);
}

TEST(CRunnable, EnumerateNewestFirst) {
  std::atomic<bool> release{false}, began{false};
  Body a([](void*) -> void* { return nullptr; });
  Body b([&](void*) -> void* {
    began = true;
    return parkUntil(release);
  });
  Body c([](void*) -> void* { return nullptr; });
  pthread_t id = b.start(nullptr);
  waitFor(began);
  std::vector<pthread_t> seen;
  // The callback is a plain function pointer and cannot capture, so the vector travels through the
  // untyped argument.
  CRunnable::enumerateThreads(&seen, [](pthread_t t, void* p) {
    static_cast<std::vector<pthread_t>*>(p)->push_back(t);
  });
  // Objects without a running thread are listed too, with id 0. Exactly three entries also means
  // that objects from earlier tests have left the list.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], pthread_t(0));
  EXPECT_TRUE(pthread_equal(seen[1], id));
  EXPECT_EQ(seen[2], pthread_t(0));
  EXPECT_EQ(c.getNext(), &b);
  EXPECT_EQ(b.getPrev(), &c);
  release = true;
  b.join(nullptr);
}

// The synchronous-signal routine finds the object of the thread it runs on.
TEST(CRunnable, SyncSignalReachesTheThreadsObject) {
  TraceCapture capture;
  Body other([](void*) -> void* { return nullptr; });
  Body hit([](void*) -> void* {
    CRunnableAccess::syncSignal(SIGILL);
    CRunnableAccess::syncSignal(SIGSEGV);
    return nullptr;
  });
  hit.start(nullptr);
  hit.join(nullptr);
  // The second signal has overwritten SIGILL. other is alive at the same time and must stay at 0.
  EXPECT_EQ(hit.syncSignal.load(), SIGSEGV);
  EXPECT_EQ(other.syncSignal.load(), 0);
  std::vector<unsigned> ids;
  for (unsigned id : capture.ids("_SDK"))
    if (id == 28 || id == 30) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<unsigned>{28, 30, 28}));  // 30 only for SIGILL
}

// Cancellation unwinds the body like an exception; the process goes on.
TEST(CRunnable, StopCancelsWithoutEndingTheProcess) {
  std::atomic<bool> began{false}, unwound{false}, release{false};
  struct Mark {
    std::atomic<bool>& flag;
    // Cancellation with glibc unwinds the stack and runs destructors, so this flag is raised even
    // though the body never returns.
    ~Mark() { flag = true; }
  };
  Body b([&](void*) -> void* {
    Mark m{unwound};
    began = true;
    return parkUntil(release);
  });
  b.start(nullptr);
  waitFor(began);
  // release is never set, so cancellation at the usleep is the body's way out. stop leaves the
  // status to be collected, and the join below still gets PTHREAD_CANCELED.
  b.stop();
  EXPECT_FALSE(b.getRunning());
  void* status = nullptr;
  b.join(&status);
  EXPECT_EQ(status, PTHREAD_CANCELED);
  EXPECT_TRUE(unwound.load());
  b.stop();  // joined: nothing
}

// A restart after stop waits for the cancelled thread: two threads never
// run on the object's stacks at once.
TEST(CRunnable, StartAfterStopJoinsTheEarlierThread) {
  std::atomic<int> active{0}, maxActive{0};
  std::atomic<bool> began{false}, release{false};
  struct Active {
    std::atomic<int>& n;
    ~Active() {
      // The delay keeps active at 1 well after the cancel. A start that did not wait would count
      // to 2 in the new body, while one that joins first finds 0 and counts to 1.
      usleep(50000);  // a slow unwind
      --n;
    }
  };
  Body b([&](void*) -> void* {
    int now = ++active;
    if (now > maxActive) maxActive = now;
    Active a{active};
    began = true;
    return parkUntil(release);
  }, kPrivateStack, 1, 1);
  b.start(nullptr);
  waitFor(began);
  b.stop();
  // The first thread set this flag already; clearing it after the stop makes the next wait depend
  // on the second thread.
  began = false;
  b.start(nullptr);
  waitFor(began);
  EXPECT_EQ(maxActive.load(), 1);
  release = true;
  b.join(nullptr);
}

TEST(CRunnable, ThrowingBodyEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::function<void()> thrower;
    const char* text;
  };
  // An exception that is no std::exception, such as the int, has no text to look for, so its row
  // holds null.
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "2645-201 An unexpected exception boom was caught."},
      {[] { throw CBadCd(4); }, "2645-200 An unexpected exception CBadCd was caught with error code 4."},
      {[] { throw 5; }, nullptr},
  };
  // Named alike in the parent and the re-run child: in the build folder.
  auto file = std::filesystem::current_path() / "CRunnable_abort.trace";
  for (const Case& c : cases) {
    // Removes the trace of the previous case, so that the text found below was written by this
    // one.
    std::filesystem::remove(file);
    EXPECT_EXIT(
        {
          tr_set_filename_1(file.c_str());
          Body b([&](void*) -> void* {
            c.thrower();
            return nullptr;
          });
          b.onException = [] {
            // This entry shows that handleException ran on the failing thread before the abort.
            // The child's memory is lost when it dies, so the file is what carries the evidence to
            // the parent.
            CTraceComponent* t = CTraceManager::newComponent("TST", nullptr, 0);
            t->recordString(1, 1, 1, "handled");
          };
          b.start(nullptr);
          b.join(nullptr);
          _exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    std::string trace = qel::testsupport::readFile(file);
    EXPECT_NE(trace.find(" TST 1 1: handled\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" _SDK 0 23: "), std::string::npos) << trace;
    if (c.text != nullptr) {
      EXPECT_NE(trace.find(c.text), std::string::npos) << trace;
      EXPECT_NE(trace.find(" _SDK 0 4294967295: CRunnable::threadMain "), std::string::npos) << trace;
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
