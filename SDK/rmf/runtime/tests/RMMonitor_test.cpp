// The attribute monitor on a clock moved by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "trace/RMFTrace.h"
#include "runtime/RMMonitor.h"
#include "fake_clock.h"
#include "trace_capture.h"

using namespace kelvo_rmf3v;

namespace {

// Records each report's ids; can block a report until released.
struct Reports {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<int32_t>> calls;
  bool block = false;
  bool throwIt = false;
  std::atomic<int> blocked{0};
  void report(const int32_t* ids, uint32_t n) {
    std::unique_lock<std::mutex> g(m);
    if (throwIt) throw std::runtime_error("report failed");
    if (block) {
      ++blocked;
      cv.wait(g, [&] { return !block; });
    }
    calls.emplace_back(ids, ids + n);  // read after the wait
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    block = false;
    cv.notify_all();
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m);
    return calls.size();
  }
  std::vector<std::vector<int32_t>> all() {
    std::lock_guard<std::mutex> g(m);
    return calls;
  }
};

struct TestRcp : RMRcp {
  Reports r;
  void reportDynAttributeValues(const int32_t* ids, uint32_t n, RMAttributeValueResponse*) override {
    r.report(ids, n);
  }
  void markDeleted() { getData()->itsProperties |= RMRCP_IS_DELETED; }
};
struct TestRccp : RMRccp {
  Reports r;
  void reportDynAttributeValues(const int32_t* ids, uint32_t n, RMAttributeValueResponse*) override {
    r.report(ids, n);
  }
};

using Ids = std::vector<int32_t>;

}  // namespace

TEST(RMMonitor, EntriesPerObjectAndIntervalFirstReportOneIntervalLater) {
  FakeClock clock;
  TestRcp rcp, other;
  RMMonitor mon;
  mon.addRcpAttribute(&rcp, 10, 5, 0);
  mon.addRcpAttribute(&rcp, 10, 6, 0);
  mon.addRcpAttribute(&rcp, 20, 7, 0);
  clock.advanceMs(9000);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rcp.r.size(), 0u);
  clock.advanceMs(1000);
  ASSERT_TRUE(eventually([&] { return rcp.r.size() == 1; }));
  EXPECT_EQ(rcp.r.all()[0], (Ids{5, 6}));
  ASSERT_TRUE(advanceUntil(clock, 1000, [&] { return rcp.r.size() == 3; }));
  auto calls = rcp.r.all();
  EXPECT_TRUE((calls[1] == Ids{7} && calls[2] == Ids{5, 6}) ||
              (calls[1] == Ids{5, 6} && calls[2] == Ids{7}));
  // Removing what another object or no entry holds changes nothing.
  mon.removeRcpAttribute(&other, 5);
  mon.removeRcpAttribute(&rcp, 99);
  mon.removeRcpAttribute(&rcp, 7);  // its entry goes
  mon.removeRcpAttribute(&rcp, 5);
  ASSERT_TRUE(advanceUntil(clock, 1000, [&] { return rcp.r.size() == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rcp.r.all()[3], (Ids{6}));
  EXPECT_EQ(rcp.r.size(), 4u);
}

TEST(RMMonitor, EntryGrowsKeepingOrderAndDuplicates) {
  FakeClock clock;
  TestRccp rccp;
  RMMonitor mon;
  for (int id = 1; id <= 9; ++id) mon.addRccpAttribute(&rccp, 1, id, 0);
  mon.addRccpAttribute(&rccp, 1, 4, 0);
  clock.advanceMs(1000);
  ASSERT_TRUE(eventually([&] { return rccp.r.size() == 1; }));
  EXPECT_EQ(rccp.r.all()[0], (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 4}));
  mon.removeRccpAttribute(&rccp, 4);
  ASSERT_TRUE(advanceUntil(clock, 100, [&] { return rccp.r.size() == 2; }));
  EXPECT_EQ(rccp.r.all()[1], (Ids{1, 2, 3, 5, 6, 7, 8, 9, 4}));
}

TEST(RMMonitor, DeletedResourceSkippedAndFailuresTraced) {
  FakeClock clock;
  kelvo_rmf::RMTraceAcquire();
  TraceCapture cap;
  TestRcp gone, failing, fine;
  gone.markDeleted();
  failing.r.throwIt = true;
  RMMonitor mon;
  mon.addRcpAttribute(&fine, 2, 1, 0);
  mon.addRcpAttribute(&failing, 2, 1, 0);
  mon.addRcpAttribute(&gone, 2, 1, 0);
  for (int pass = 1; pass <= 2; ++pass)
    ASSERT_TRUE(advanceUntil(clock, 500, [&] { return fine.r.size() >= size_t(pass); }));
  EXPECT_EQ(gone.r.size(), 0u);
  size_t errors = 0;
  for (const TraceEntry& e : cap.entries()) errors += e.component == "_RMF" && e.category == 0;
  EXPECT_GE(errors, 2u);
  kelvo_rmf::RMTraceRelease();
}

TEST(RMMonitor, AsyncReportWorksOnItsOwnCopyAndSkipsWhileRunning) {
  FakeClock clock;
  TestRcp rcp;
  rcp.r.block = true;
  RMMonitor mon;
  mon.addRcpAttribute(&rcp, 1, 10, 1);
  mon.addRcpAttribute(&rcp, 1, 11, 1);
  clock.advanceMs(1000);
  ASSERT_TRUE(eventually([&] { return rcp.r.blocked == 1; }));
  // Grow the entry (moving it) and shift its ids while the report runs.
  for (int id = 12; id < 30; ++id) mon.addRcpAttribute(&rcp, 1, id, 1);
  mon.removeRcpAttribute(&rcp, 10);
  clock.advanceMs(1000);  // due again while the report still runs: skipped
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rcp.r.blocked, 1);
  rcp.r.release();
  ASSERT_TRUE(eventually([&] { return rcp.r.size() == 1; }));
  EXPECT_EQ(rcp.r.all()[0], (Ids{10, 11}));
  ASSERT_TRUE(advanceUntil(clock, 500, [&] { return rcp.r.size() == 2; }));
  EXPECT_EQ(rcp.r.all()[1].size(), 19u);
  EXPECT_EQ(rcp.r.all()[1].front(), 11);
}

TEST(RMMonitor, RemovingTheLastAttributeStopsABlockedUpdateThread) {
  FakeClock clock;
  TestRcp rcp;
  rcp.r.block = true;
  auto* mon = new RMMonitor;
  mon->addRcpAttribute(&rcp, 1, 3, 1);
  clock.advanceMs(1000);
  ASSERT_TRUE(eventually([&] { return rcp.r.blocked == 1; }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rcp.r.release();
  });
  mon->removeRcpAttribute(&rcp, 3);  // joins the update thread
  releaser.join();
  delete mon;
  SUCCEED();
}
