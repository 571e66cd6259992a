// The operation scheduler on a clock moved by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "errors/RMExceptions.h"
#include "runtime/RMSchedule.h"
#include "fake_clock.h"

using namespace kelvo_rmf3v;

namespace {

// What the operations did, in order.
struct Log {
  std::mutex m;
  std::vector<std::string> names;
  std::vector<long> times;
  FakeClock* clock = nullptr;
  void add(const std::string& n) {
    std::lock_guard<std::mutex> g(m);
    names.push_back(n);
    times.push_back(clock != nullptr ? clock->elapsedMs() : 0);
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m);
    return names.size();
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> g(m);
    return names;
  }
};

struct Op {
  Log* log;
  std::string name;
};
void record(void* p) {
  auto* op = static_cast<Op*>(p);
  op->log->add(op->name);
}

// An operation that blocks until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> entered{0};
  void pass() {
    ++entered;
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
};
void blockOn(void* p) { static_cast<Gate*>(p)->pass(); }

timespec after(FakeClock& c, long ns) {
  timespec t = c.get();
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
  return t;
}

}  // namespace

TEST(RMSchedule, SameTimeRunsNewestFirst) {
  FakeClock clock;
  Log log;
  Op a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
  RMSchedule s;
  timespec t = after(clock, 10000000);
  timespec later = after(clock, 20000000);
  s.addOperation("a", record, &a, &t);
  s.addOperation("b", record, &b, &t);
  s.addOperation("c", record, &c, &later);
  clock.advanceMs(10);
  ASSERT_TRUE(eventually([&] { return log.size() == 2; }));
  EXPECT_EQ(log.all(), (std::vector<std::string>{"b", "a"}));
  clock.advanceMs(10);
  ASSERT_TRUE(eventually([&] { return log.size() == 3; }));
}

TEST(RMSchedule, DueWindowOfTwentyMicroseconds) {
  FakeClock clock;
  Log log;
  Op near{&log, "near"}, far{&log, "far"};
  RMSchedule s;
  timespec t15 = after(clock, 15000), t25 = after(clock, 25000);
  s.addOperation("far", record, &far, &t25);
  s.addOperation("near", record, &near, &t15);
  ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(log.all(), std::vector<std::string>{"near"});
  clock.advanceNanos(10000);
  ASSERT_TRUE(eventually([&] { return log.size() == 2; }));
}

namespace {
struct Slow {
  FakeClock* clock;
  Log* log;
};
void slowRun(void* p) {
  auto* s = static_cast<Slow*>(p);
  s->log->add("slow");
  s->clock->advanceMs(300);
}
}  // namespace

TEST(RMSchedule, PeriodCountsFromTheEndOfTheRun) {
  FakeClock clock;
  Log log;
  log.clock = &clock;
  Slow slow{&clock, &log};
  RMSchedule s;
  s.addOperation("slow", slowRun, &slow, 1000u);
  for (long due : {1000L, 2300L, 3600L}) {
    size_t before = log.size();
    clock.advanceMs(due - clock.elapsedMs());
    ASSERT_TRUE(eventually([&] { return log.size() == before + 1; }));
  }
  EXPECT_EQ(log.times, (std::vector<long>{1000, 2300, 3600}));
}

TEST(RMSchedule, ArgumentChecks) {
  RMSchedule s;
  timespec t{};
  EXPECT_THROW(s.addOperation(nullptr, record, nullptr, 0u), kelvo_rmf::RMInvalidPeriod);
  EXPECT_THROW(s.addOperation(nullptr, record, nullptr, 5u), kelvo_rmf::RMNoOperationName);
  EXPECT_THROW(s.addOperation("p", RMScheduleFunc(nullptr), nullptr, 5u), kelvo_rmf::RMNoFunction);
  EXPECT_THROW(s.addOperation(nullptr, RMScheduleFunc(nullptr), nullptr, &t),
               kelvo_rmf::RMNoFunction);
  EXPECT_THROW(s.addOperation(nullptr, record, nullptr, &t), kelvo_rmf::RMNoOperationName);
  RMRemoveOpResult r = RM_OP_REMOVED;
  s.removeOperation(12345, &r);
  EXPECT_EQ(r, RM_OP_UNKNOWN);
}

TEST(RMSchedule, RemovingARunningPeriodicOperationStopsIt) {
  FakeClock clock;
  Gate gate;
  RMSchedule s;
  uint32_t id = s.addOperation("gate", blockOn, &gate, 10u);
  clock.advanceMs(10);
  ASSERT_TRUE(eventually([&] { return gate.entered == 1; }));
  RMRemoveOpResult r = RM_OP_UNKNOWN;
  s.removeOperation(id, &r);
  EXPECT_EQ(r, RM_OP_REMPEND);
  gate.release();
  clock.advanceMs(50);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(gate.entered, 1);
  s.removeOperation(id, &r);
  EXPECT_EQ(r, RM_OP_UNKNOWN);
}

TEST(RMSchedule, RemoveWaitWaitsForTheRunningOperation) {
  FakeClock clock;
  Gate gate;
  RMSchedule s;
  timespec now = clock.get();
  uint32_t id = s.addOperation("gate", blockOn, &gate, &now);
  ASSERT_TRUE(eventually([&] { return gate.entered == 1; }));
  std::atomic<bool> done{false};
  RMRemoveOpResult r = RM_OP_UNKNOWN;
  std::thread t([&] {
    s.removeOperationWait(id, 1, &r);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  gate.release();
  t.join();
  EXPECT_EQ(r, RM_OP_REMOVED);
}

namespace {
struct SelfRemove {
  RMSchedule* s;
  uint32_t id;
  RMRemoveOpResult result = RM_OP_REMOVED;
  std::atomic<int> runs{0};
};
void removeSelf(void* p) {
  auto* x = static_cast<SelfRemove*>(p);
  ++x->runs;
  x->s->removeOperationWait(x->id, 0, &x->result);
}
struct Thrower {
  std::atomic<int> runs{0};
};
void throwIt(void* p) {
  ++static_cast<Thrower*>(p)->runs;
  throw std::runtime_error("operation failed");
}
}  // namespace

TEST(RMSchedule, RemoveWaitFromInsideTheOperation) {
  FakeClock clock;
  RMSchedule s;
  SelfRemove x{&s, 0};
  x.id = s.addOperation("self", removeSelf, &x, 10u);
  clock.advanceMs(10);
  ASSERT_TRUE(eventually([&] { return x.runs == 1; }));
  clock.advanceMs(30);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(x.runs, 1);
  EXPECT_EQ(x.result, RM_OP_UNKNOWN);
}

TEST(RMSchedule, ThrowingOperationRunsAgain) {
  FakeClock clock;
  Thrower th;
  RMSchedule s;
  s.addOperation("throws", throwIt, &th, 10u);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(advanceUntil(clock, 1, [&] { return th.runs >= i; }));
}

TEST(RMSchedule, RemoveByTargetOnEverySchedulerAndCallbacks) {
  FakeClock clock;
  Log log;
  struct Cb : RMCallback {
    Log* log;
    void callback(void*) override { log->add("cb"); }
  } cb;
  cb.log = &log;
  Op keep{&log, "keep"}, drop{&log, "drop"};
  int targetA = 0, targetB = 0;
  RMSchedule s1, s2;
  timespec t = after(clock, 5000000);
  s1.addOperation("drop1", record, &drop, &t, 2u, &targetB, &targetA);
  s2.addOperation("drop2", &cb, nullptr, 5u, 1u, &targetA);
  s2.addOperation("keep", record, &keep, &t, 1u, &targetB);
  s2.addOperation("cb", &cb, nullptr, &t);
  RMSchedule::removeOpsFromAllSchedulers(&targetA, 1);
  clock.advanceMs(20);
  ASSERT_TRUE(eventually([&] { return log.size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log.all(), (std::vector<std::string>{"cb", "keep"}));
}

TEST(RMSchedule, CancelledWaiterReleasesTheMutex) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer of g++ 12 fails an internal check when a thread
  // cancelled in this wait unwinds (asan_thread.cpp:371); the optimised
  // build runs this test.
  GTEST_SKIP() << "cancellation inside a caller's wait under AddressSanitizer";
#endif
  Gate gate;
  Log log;
  Op after1{&log, "after"};
  RMSchedule s;
  timespec now;
  kelvo_rmf::RMGetCurrentTime(&now);
  uint32_t id = s.addOperation("gate", blockOn, &gate, &now);
  ASSERT_TRUE(eventually([&] { return gate.entered == 1; }));
  // A framework thread blocked in a wait, stopped by cancellation.
  struct Waiter : kelvo_base::CRunnable {
    RMSchedule* s;
    uint32_t id;
    std::atomic<bool> waiting{false};
    Waiter(RMSchedule* sched, uint32_t opId) : CRunnable(0, 0, 1, 1), s(sched), id(opId) {}
    ~Waiter() { syncStop(); }
    void* run(void*) override {
      waiting = true;
      s->waitOperationIds(1, id);
      return nullptr;
    }
  } waiter(&s, id);
  waiter.start(nullptr);
  ASSERT_TRUE(eventually([&] { return waiter.waiting.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  waiter.syncStop();
  EXPECT_FALSE(waiter.getRunning());
  gate.release();
  s.addOperation("after", record, &after1, &now);
  ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
}

TEST(RMSchedule, DestructionStopsAWaitingScheduler) {
  Log log;
  Op op{&log, "never"};
  auto* s = new RMSchedule;
  timespec t;
  kelvo_rmf::RMGetCurrentTime(&t);
  t.tv_sec += 3600;
  s->addOperation("never", record, &op, &t);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  delete s;
  EXPECT_EQ(log.size(), 0u);
}
