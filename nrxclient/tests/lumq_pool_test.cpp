#include "lumq_pool.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "nrx_test_support.h"

namespace {

using namespace lumq;

TEST(PoolTest, SafetyLevelsAndClamps) {
  struct Case {
    int max, safety, level, clamped;
  } cases[] = {{128, 80, 102, 80}, {128, 95, 121, 95}, {10, 150, 9, 99}, {10, 0, 1, 1}, {1, 10, 1, 10}};
  for (const Case& c : cases) {
    Pool p(52, c.max, c.safety);
    EXPECT_EQ(p.safety_level(), c.level) << c.max << "/" << c.safety;
    EXPECT_EQ(p.safety(), c.clamped);
  }
}

TEST(PoolTest, RemovingDuringAWalkSkipsNothing) {
  Pool p(52, 0, 80);
  std::vector<void*> e;
  for (int i = 0; i < 5; ++i) e.push_back(p.add());
  PoolIterator* it = p.new_iterator();
  std::vector<void*> seen;
  while (void* x = p.next(it)) {
    seen.push_back(x);
    if (x == e[1] || x == e[2]) p.remove(x);  // the walk's own element
  }
  EXPECT_EQ(seen, e);
  EXPECT_EQ(p.size(), 3u);
  // A removal behind another walk's position keeps that walk on its element.
  PoolIterator* a = p.new_iterator();
  EXPECT_EQ(p.next(a), e[0]);
  EXPECT_EQ(p.next(a), e[3]);
  p.remove(e[0]);
  EXPECT_EQ(p.next(a), e[4]);
  EXPECT_EQ(p.next(a), nullptr);
  p.end_iterator(a);
  p.end_iterator(it);
  EXPECT_FALSE(p.remove(e[0]));
}

TEST(PoolTest, AFullPoolWaitsUntilItShrinksToTheSafetyLevel) {
  Pool p(52, 128, 80);
  std::vector<void*> e;
  for (int i = 0; i < 128; ++i) e.push_back(p.add());
  std::mutex list_lock;  // stands for the transport's pool lock
  std::atomic<bool> passed{false};
  std::thread acceptor([&] {
    p.wait_while_full();
    passed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the acceptor waits on a full pool
  for (int i = 0; i < 25; ++i) {
    std::lock_guard<std::mutex> g(list_lock);
    p.remove(e[static_cast<size_t>(i)]);
    p.safety_signal();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(passed);  // 103 channels are still above 102
  {
    std::lock_guard<std::mutex> g(list_lock);
    p.remove(e[25]);
    p.safety_signal();
  }
  acceptor.join();
  EXPECT_TRUE(passed);
  EXPECT_EQ(p.size(), 102u);
}

// Whether wait_while_full returns without another thread's help; a wait that
// blocks is released after a long grace, so the test fails instead of hanging.
bool waitReturnsByItself(Pool& p) {
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    p.wait_while_full();
    done = true;
  });
  for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool byItself = done;
  if (!byItself) p.release_waiters();
  waiter.join();
  return byItself;
}

TEST(PoolTest, NoLimitNeverWaitsAndASignalIsKept) {
  Pool unlimited(52, 0, 80);
  for (int i = 0; i < 1000; ++i) unlimited.add();
  EXPECT_EQ(unlimited.size(), 1000u);
  EXPECT_FALSE(unlimited.full());
  EXPECT_TRUE(waitReturnsByItself(unlimited));

  Pool p(52, 2, 50);
  void* a = p.add();
  p.add();
  p.remove(a);
  p.safety_signal();  // nobody waits: the signal stays set
  p.add();
  ASSERT_TRUE(p.full());
  EXPECT_TRUE(waitReturnsByItself(p));  // passes on the kept signal
}

TEST(PoolTest, ReleasedWaitersGoOnAtOnceUntilRearmed) {
  Pool p(52, 2, 50);
  p.add();
  p.add();
  std::atomic<int> passed{0};
  std::thread first([&] {
    p.wait_while_full();
    ++passed;
  });
  std::thread second([&] {
    p.wait_while_full();
    ++passed;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(passed, 0);
  p.release_waiters();  // both go, with the pool still full
  first.join();
  second.join();
  EXPECT_EQ(passed, 2);
  p.wait_while_full();  // still released
  p.rearm_waiters();
  std::thread third([&] {
    p.wait_while_full();
    ++passed;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(passed, 2);
  PoolIterator* it = p.new_iterator();
  p.remove(p.next(it));
  p.end_iterator(it);
  p.safety_signal();
  third.join();
  EXPECT_EQ(passed, 3);
}

}  // namespace
