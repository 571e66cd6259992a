// Queues, event queues, thread objects and the market: ordering, growth,
// wake-ups, time-outs, stop/resume and shutdown of running threads.
#include "GSThread.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GSDebug.h"
#include "qz_cu.h"

using namespace kelvo_gscl_V1;

namespace {

// Trace text can come from a started thread as well as from the test's own, so each access to
// g_lines in this file holds this mutex.
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;
void collect(int, const char* text) {
  std::lock_guard<std::mutex> g(g_lines_mutex);
  g_lines.emplace_back(text);
}
// Matches a substring in any collected line. Lines pile up until the next TraceCapture clears
// them, so a hit tells that the text was traced, not when or how often.
bool saw(const std::string& s) {
  std::lock_guard<std::mutex> g(g_lines_mutex);
  for (auto& l : g_lines)
    if (l.find(s) != std::string::npos) return true;
  return false;
}

// Declare it before the thread or market under test: locals are destroyed in reverse order, so
// what that object's destructor traces still reaches collect.
struct TraceCapture {
  TraceCapture() {
    { std::lock_guard<std::mutex> g(g_lines_mutex); g_lines.clear(); }
    GSSetDebugLevel(GSCL_DBG_GENERAL | GSCL_DBG_DETAIL);
    oldT = GSSetTraceRtn(collect);
    oldD = GSSetDebugRtn(collect);
  }
  ~TraceCapture() {
    GSSetTraceRtn(oldT);
    GSSetDebugRtn(oldD);
    // Drops the level set by the constructor too, so later tests do not inherit it.
    kelvo_gscl::gscl_debug_reset();
  }
  GSDebugRtn oldT, oldD;
};

TEST(GSQueueTest, GrowsBy16KeepingOrderAcrossWrap) {
  GSQueue<int> q(0);
  // The odd start value shows that dequeue on an empty queue returns 0 and leaves the output
  // untouched.
  int out = -7;
  EXPECT_EQ(0, q.dequeue(&out));
  EXPECT_EQ(-7, out);
  // Wrap the ring before it grows: head moves past the start.
  for (int i = 0; i < 10; ++i) q.enqueue(100 + i);
  // With a ring of 16 slots, the next 40 items start at slot 10: 0 to 5 fill slots 10 to 15 and 6
  // continues at slot 0. Growing must therefore unroll a wrapped ring, not just extend it.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(1, q.dequeue(&out));
  int next = 0;
  // enqueue returns the count after adding, so the first result of 1 also shows that the ten
  // earlier items are gone.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(i + 1, q.enqueue(i));
  EXPECT_EQ(40, q.count());
  ASSERT_EQ(1, q.dequeue(nullptr));  // drops 0
  for (int i = 1; i < 40; ++i) {
    ASSERT_EQ(1, q.dequeue(&out));
    EXPECT_EQ(i, out);
    ++next;
  }
  EXPECT_EQ(39, next);
  EXPECT_EQ(0, q.count());
}

TEST(GSQueueTest, PointerItemsAreNotOwned) {
  GSObject a, b;
  {
    GSQueue<GSObject*> q(4);
    // Even i enqueues &b, so &b comes out first. Twenty items outgrow the initial 4, and both
    // objects live on the stack, where a queue that deleted its items would corrupt memory.
    for (int i = 0; i < 20; ++i) q.enqueue(i % 2 ? &a : &b);
    GSObject* o = nullptr;
    ASSERT_EQ(1, q.dequeue(&o));
    EXPECT_EQ(&b, o);
  }  // the queue goes with 19 items; a and b stay ours
}

TEST(GSEventQueueTest, TimeOutsAndPushWithoutWake) {
  GSIntegerEventQueue q;
  int ev = -1;
  // The last two arguments are seconds and microseconds: 0, 0 only polls, while 0, 20000 waits 20
  // ms. Neither writes to ev on time-out.
  EXPECT_EQ(ETIMEDOUT, q.wait_event(&ev, 0, 0));
  EXPECT_EQ(ETIMEDOUT, q.wait_event(&ev, 0, 20000));
  EXPECT_EQ(-1, ev);
  // push_event returns the new count and post_event returns 0, yet both items land in the same
  // queue and leave it in order.
  EXPECT_EQ(1, q.push_event(5));
  EXPECT_EQ(0, q.post_event(6));
  EXPECT_EQ(2, q.count());
  EXPECT_EQ(0, q.wait_event(&ev, 0, 0));
  EXPECT_EQ(5, ev);
  EXPECT_EQ(1, q.pop_event(&ev));
  EXPECT_EQ(6, ev);
  EXPECT_EQ(0, q.pop_event(&ev));
}

// A lost wake-up hangs the unbounded waiter (and the test times out).
TEST(GSEventQueueTest, UnboundedWaitersGetEveryPostedEventInOrder) {
  GSIntegerEventQueue q;
  constexpr int kN = 2000;
  std::vector<int> got;
  std::thread waiter([&] {
    for (int i = 0; i < kN; ++i) {
      int ev = -1;
      // A failed ASSERT in a thread's lambda leaves only that lambda; the size check after the
      // join then stops the test.
      ASSERT_EQ(0, q.wait_event(&ev, -1, 0));
      got.push_back(ev);
    }
  });
  for (int i = 0; i < kN; ++i) q.post_event(i);
  waiter.join();
  ASSERT_EQ(static_cast<size_t>(kN), got.size());
  for (int i = 0; i < kN; ++i) ASSERT_EQ(i, got[i]);
}

TEST(GSEventQueueTest, ManyWaitersSharePostsWithoutLossOrDuplicate) {
  GSIntegerEventQueue q;
  constexpr int kThreads = 4, kPer = 500;
  // One counter per event value. The waiters take 4 * 500 = 2000 events in total, as many as are
  // posted, so a duplicate shows up as a count of 2 and a lost event leaves a waiter blocked.
  std::vector<std::atomic<int>> seen(kThreads * kPer);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < kPer; ++i) {
        int ev = -1;
        ASSERT_EQ(0, q.wait_event(&ev, -1, 0));
        seen[ev].fetch_add(1);
      }
    });
  std::thread poster([&] {
    for (int i = 0; i < kThreads * kPer; ++i) q.post_event(i);
  });
  poster.join();
  for (auto& t : ts) t.join();
  for (auto& s : seen) EXPECT_EQ(1, s.load());
}

TEST(GSEventQueueTest, WaiterMayDestroyQueueOnceItTookThePost) {
  // The poster is done with the queue when the waiter gets the item, even
  // when the waiter found it without waiting; the sanitizers see any touch.
  for (int i = 0; i < 300; ++i) {
    auto* q = new GSIntegerEventQueue;
    std::atomic<bool> posting{false};
    std::thread poster([q, &posting] {
      posting = true;
      q->post_event(7);
    });
    while (!posting) std::this_thread::yield();
    int ev = 0;
    ASSERT_EQ(0, q->wait_event(&ev, -1, 0));
    EXPECT_EQ(7, ev);
    // Deleted before the join on purpose: the poster may still be on its way out of post_event
    // here. Its lambda holds its own copy of the pointer, and posting outlives the join.
    delete q;
    poster.join();
  }
}

// --- thread objects ----------------------------------------------------

// Collects sync events until 0 arrives; returns how many it got.
class Collector : public kelvo_gscl_V2::GSThread {
 public:
  using kelvo_gscl_V2::GSThread::GSThread;
  void* run(void* args) override {
    arg = args;
    for (;;) {
      int ev = -1;
      if (waitSyncEvent(&ev, -1) != 0) return nullptr;
      // The count travels as the thread's result and comes back through join. A failed wait
      // returns null, which reads as a count of 0.
      if (ev == 0) return reinterpret_cast<void*>(static_cast<intptr_t>(got.size()));
      got.push_back(ev);
    }
  }
  void* arg = nullptr;
  // Filled by the running thread without a lock, so read it only after join.
  std::vector<int> got;
};

TEST(GSThreadTest, RunsWithArgumentAndReceivesEventsInOrder) {
  Collector c;
  EXPECT_EQ(GS_THREAD_IDLE, c.getThreadState());
  EXPECT_EQ(GS_NO_THREAD, c.getThreadId());
  int token = 0;
  pthread_t t = c.start(&token);
  ASSERT_NE(GS_NO_THREAD, t);
  EXPECT_EQ(GS_THREAD_RUNNING, c.getThreadState());
  EXPECT_TRUE(pthread_equal(t, c.getThreadId()));
  // Events may be posted before the new thread first waits; they stay queued. The closing 0 ends
  // run and is not counted, hence the result of 50.
  for (int i = 1; i <= 50; ++i) EXPECT_EQ(0, c.postSyncEvent(i));
  c.postSyncEvent(0);
  void* res = nullptr;
  ASSERT_EQ(0, c.join(&res));
  EXPECT_EQ(50, static_cast<int>(reinterpret_cast<intptr_t>(res)));
  EXPECT_EQ(&token, c.arg);
  ASSERT_EQ(50u, c.got.size());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(i + 1, c.got[i]);
  EXPECT_EQ(GS_THREAD_IDLE, c.getThreadState());
  // A joined thread is not joined again, here or by the destructor.
  EXPECT_EQ(ESRCH, c.join(nullptr));
}

TEST(GSThreadTest, SyncEventsWithoutWaitingAndShortTimeOuts) {
  // Never started: the sync events work without a running thread, and here the test's own thread
  // waits for them.
  Collector c;
  int ev = -1;
  EXPECT_EQ(ETIMEDOUT, c.waitSyncEvent(&ev, 0, 0));
  EXPECT_EQ(ETIMEDOUT, c.waitSyncEvent(&ev, 0, 10000));
  EXPECT_EQ(1, c.pushSyncEvent(7));
  EXPECT_EQ(2, c.pushSyncEvent(8));
  EXPECT_EQ(2, c.SyncEventCount());
  EXPECT_EQ(1, c.popSyncEvent(&ev));
  EXPECT_EQ(7, ev);
  // A zero time-out still delivers an event that is already queued; it matters only when the queue
  // is empty.
  EXPECT_EQ(0, c.waitSyncEvent(&ev, 0));
  EXPECT_EQ(8, ev);
  EXPECT_EQ(0, c.popSyncEvent(&ev));
}

TEST(GSThreadTest, StopWhenNotRunningAndTraces) {
  TraceCapture cap;
  Collector c;
  EXPECT_EQ(-1, c.stop());
  EXPECT_TRUE(saw("is not running"));
  c.setDetachState(PTHREAD_CREATE_JOINABLE);
  EXPECT_TRUE(saw("GSThread::setDetachState("));
  // An idle object prints GS_NO_THREAD as an unsigned 64-bit number, which is 2^64 - 1.
  EXPECT_STREQ("Thread[T=18446744073709551615]", static_cast<const char*>(getTraceIdStr(&c)));
}

// Cancelling a thread under glibc unwinds its stack and runs destructors, so this local records
// that the body was really left. It points at the test's atomic, which outlives the thread object.
struct Flag {
  std::atomic<bool>* f;
  ~Flag() { f->store(true); }
};

class Blocker : public kelvo_gscl_V1::GSThread {
 public:
  explicit Blocker(std::atomic<bool>* f, unsigned stack = 0) : GSThread(stack), unwound(f) {}
  // After the start event the body touches only locals and the base part:
  // the base destructor cancels it after this class's members are gone.
  void* run(void*) override {
    // Set up before the start event is posted: whoever has received that event can rely on unwound
    // being set once the thread ends.
    Flag fl{unwound};
    started.post_event(1);
    int ev;
    // The qualified name calls the base method without virtual dispatch, which matters while the
    // object is being destroyed. No test posts a sync event here, so the wait ends only by
    // cancellation.
    GSThread::waitSyncEvent(&ev, -1);  // cancelled here
    return nullptr;
  }
  std::atomic<bool>* unwound;
  GSIntegerEventQueue started;
};

TEST(GSThreadTest, DestroyingRunningThreadCancelsAndJoinsIt) {
  TraceCapture cap;
  std::atomic<bool> unwound{false};
  auto* b = new Blocker(&unwound, 100000);
  ASSERT_NE(GS_NO_THREAD, b->start(nullptr));
  EXPECT_EQ(100000u, cu_test_last_stacksize_request());
  int ev;
  // Without this wait the thread could be cancelled before it reaches the body, and unwound would
  // stay false.
  ASSERT_EQ(0, b->started.wait_event(&ev, -1, 0));
  char want[64];
  snprintf(want, sizeof want, "Thread[T=%lu]", static_cast<unsigned long>(b->getThreadId()));
  EXPECT_STREQ(want, static_cast<const char*>(getTraceIdStr(b)));
  delete b;
  EXPECT_TRUE(unwound.load());
  EXPECT_TRUE(saw("join done"));
}

TEST(GSThreadTest, StopRightAfterStartCancelsAndJoins) {
  // Stopped before the new thread can have stored its own identifier: the
  // one from thread creation is used, and the thread has ended on return.
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> unwound{false};
    Blocker b(&unwound);
    ASSERT_NE(GS_NO_THREAD, b.start(nullptr));
    EXPECT_EQ(0, b.stop());
    EXPECT_EQ(GS_THREAD_IDLE, b.getThreadState());
    EXPECT_EQ(GS_NO_THREAD, b.getThreadId());
    EXPECT_EQ(-1, b.stop());
    // Cancelled before or inside the body: either way nothing runs on.
    if (b.started.count() > 0) {
      EXPECT_TRUE(unwound.load());
    }
  }
}

TEST(GSThreadTest, StopOfRunningThreadUnwindsItBeforeReturning) {
  std::atomic<bool> unwound{false};
  Blocker b(&unwound);
  ASSERT_NE(GS_NO_THREAD, b.start(nullptr));
  int ev;
  ASSERT_EQ(0, b.started.wait_event(&ev, -1, 0));
  EXPECT_EQ(0, b.stop());
  EXPECT_TRUE(unwound.load());
  EXPECT_EQ(ESRCH, b.join(nullptr));
}

// A thread stopping itself is refused.
class SelfStopper : public kelvo_gscl_V1::GSThread {
 public:
  void* run(void*) override {
    // Stopping means cancelling and joining, and a thread cannot wait for its own end. The call
    // returns -1 and the body runs on, so the join below succeeds.
    rc = stop();
    return nullptr;
  }
  std::atomic<int> rc{0};
};

TEST(GSThreadTest, StopOnOwnThreadIsRefused) {
  SelfStopper s;
  ASSERT_NE(GS_NO_THREAD, s.start(nullptr));
  ASSERT_EQ(0, s.join(nullptr));
  EXPECT_EQ(-1, s.rc.load());
}

// --- market ------------------------------------------------------------

struct PeekCond : GSCondition {
  int waiters() {
    // Reads the count under the condition's own mutex.
    _mutex.lock();
    int n = _nwaiters;
    _mutex.unlock();
    return n;
  }
};

// A market whose waiting consumers can be counted.
struct TestMarket : GSMarket {
  // Saves the market's own condition, then points the market at peek. Do this before any thread
  // uses the market, or waiters would be split over two conditions.
  explicit TestMarket(int n = 0) : GSMarket(n), orig(_cond) { _cond = &peek; }
  // Puts the original back first, because peek is destroyed before the base destructor runs.
  ~TestMarket() override { _cond = orig; }
  void awaitWaiters(int n) {
    while (peek.waiters() < n) std::this_thread::yield();
  }
  PeekCond peek;
  GSCondition* orig;
};

timespec inMs(int ms) {
  timespec ts;
  // The result is an absolute time, so compute it right before each wait. Microseconds are an int,
  // which limits ms to 2147483.
  kelvo_gscl::GSGetAbsTime(&ts, 0, ms * 1000);
  return ts;
}

TEST(GSMarketTest, ProduceConsumeInOrderAndTimeOut) {
  TestMarket m;
  GSObject a, b;
  EXPECT_EQ(1, m.IsRunning());
  EXPECT_EQ(1, m.produce(&a));
  EXPECT_EQ(2, m.produce(&b));
  EXPECT_EQ(2, m.QueueCount());
  timespec ts = inMs(0);
  // The deadline has already been reached, yet the queued object is handed out; the limit counts
  // only for an empty market.
  EXPECT_EQ(&a, m.consume(&ts));
  EXPECT_EQ(&b, m.consume(nullptr));
  ts = inMs(20);
  EXPECT_EQ(nullptr, m.consume(&ts));
}

TEST(GSMarketTest, WaitingConsumerWokenByProduce) {
  TestMarket m;
  GSObject a;
  GSObject* got = nullptr;
  std::thread c([&] { got = m.consume(nullptr); });
  // Makes sure the consumer is really waiting, so that produce has to wake it rather than leave
  // the object for it to find.
  m.awaitWaiters(1);
  m.produce(&a);
  c.join();
  EXPECT_EQ(&a, got);
}

TEST(GSMarketTest, StoppedMarketHandsOutQueuedObjectsThenNull) {
  TraceCapture cap;
  TestMarket m;
  GSObject a;
  m.stopMarket();
  EXPECT_TRUE(saw("GSMarket::stopMarket"));
  EXPECT_EQ(0, m.IsRunning());
  EXPECT_EQ(nullptr, m.consume(nullptr));  // stopped and empty: at once
  m.produce(&a);
  EXPECT_EQ(&a, m.consume(nullptr));
  m.resumeMarket();
  EXPECT_TRUE(saw("GSMarket::resumeMarket"));
  EXPECT_EQ(1, m.IsRunning());
}

TEST(GSMarketTest, StopReleasesAllWaitersWithNullEvenWithQueuedObjects) {
  TestMarket m;
  constexpr int kN = 3;
  std::atomic<int> nulls{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kN; ++i)
    ts.emplace_back([&] {
      if (m.consume(nullptr) == nullptr) nulls.fetch_add(1);
    });
  m.awaitWaiters(kN);
  // A null pointer wakes them but is no object: they wait again.
  m.produce(nullptr);
  m.awaitWaiters(kN);
  GSObject a;
  // One stop has to release all three waiters, or the joins below hang.
  m.stopMarket();
  for (auto& t : ts) t.join();
  EXPECT_EQ(kN, nulls.load());
  // A stopped market still accepts objects, and this one is there after resuming.
  m.produce(&a);
  m.resumeMarket();
  EXPECT_EQ(&a, m.consume(nullptr));
}

}  // namespace
