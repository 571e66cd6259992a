/*
 * Checks the lock, condition and per-thread wrappers by using them from the test thread and from
 * short-lived helper threads. A helper is needed because a lock's owner cannot learn from its own
 * attempt whether others are kept out. Helpers write their results into captured locals, and the
 * test reads these after join, or under the lock while the helper still runs. Waiting tests change
 * and test their condition with the lock held, so that no signal is lost.
 */
#include "Qel_Mutex.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "errors/RMExceptions.h"

namespace {

// The result of m.trylock() from another thread (released again on success).
int trylockElsewhere(Qel_Mutex& m) {
  // Starts at a value that is neither 0 nor EBUSY, so it cannot pass for a real result.
  int rc = -1;
  std::thread t([&] {
    rc = m.trylock();
    if (rc == 0) m.unlock();
  });
  // The thread uses rc and m by reference, so it must end before rc is read.
  t.join();
  return rc;
}

// Three locks need three unlocks: after two of them the count is one and another thread still gets
// EBUSY. The last unlock also resets the recorded owner to pthread_t{}.
TEST(DaemonMutex, RecursiveNestsAndFrees) {
  Qel_Mutex m(Qel_Mutex::recursive);
  ASSERT_EQ(m.lock(), 0);
  ASSERT_EQ(m.lock(), 0);
  ASSERT_EQ(m.lock(), 0);
  EXPECT_TRUE(pthread_equal(m.getThreadId(), pthread_self()));
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(trylockElsewhere(m), EBUSY);  // still held once
  EXPECT_EQ(m.unlock(), 0);
  EXPECT_EQ(m.getThreadId(), pthread_t{});
  EXPECT_EQ(trylockElsewhere(m), 0);

  // Lock, unlock, then nest twice: the count ends at zero and the mutex free.
  m.lock();
  m.unlock();
  m.lock();
  m.lock();
  m.unlock();
  m.unlock();
  EXPECT_EQ(trylockElsewhere(m), 0);
}

// A refused attempt from another thread must leave the owner's count alone: two locks, a foreign
// EBUSY and one unlock still leave the mutex held.
TEST(DaemonMutex, OwnerStillNeedsAllUnlocksAfterForeignTrylock) {
  Qel_Mutex m(Qel_Mutex::recursive);
  m.lock();
  m.lock();
  EXPECT_EQ(trylockElsewhere(m), EBUSY);
  m.unlock();
  EXPECT_EQ(trylockElsewhere(m), EBUSY);
  m.unlock();
  EXPECT_EQ(trylockElsewhere(m), 0);
  // trylock does not re-enter a recursive mutex its caller holds.
  m.lock();
  EXPECT_EQ(m.trylock(), EBUSY);
  m.unlock();
}

TEST(DaemonMutex, ErrorcheckRefusesRelock) {
  Qel_Mutex m(Qel_Mutex::errorcheck);
  ASSERT_EQ(m.lock(), 0);
  // The refused relock returns 1 and is not counted, so a single unlock frees the mutex.
  EXPECT_EQ(m.lock(), 1);
  EXPECT_EQ(m.unlock(), 0);  // held once only
  EXPECT_EQ(trylockElsewhere(m), 0);
}

// Four threads add 2000 each, so the total is 8000 unless an unprotected increment is lost. The
// recursive kind also nests, which shows that the inner unlock does not let another thread in
// early.
TEST(DaemonMutex, ContendedCounter) {
  for (Qel_Mutex::Type type : {Qel_Mutex::fast, Qel_Mutex::recursive, Qel_Mutex::errorcheck}) {
    Qel_Mutex m(type);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        for (int n = 0; n < 2000; ++n) {
          m.lock();
          if (type == Qel_Mutex::recursive) m.lock();
          ++counter;
          if (type == Qel_Mutex::recursive) m.unlock();
          m.unlock();
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000) << type;
  }
}

TEST(DaemonRWLock, SharedAndExclusive) {
  Qel_RWLock l;
  ASSERT_EQ(l.lock(Qel_RWLock::_SHARED), 0);
  int shared = -1, exclusive = -1;
  std::thread t([&] {
    shared = l.trylock(Qel_RWLock::_SHARED);
    // The helper gives its shared lock back first, so that the exclusive attempt can be refused
    // only because of the test thread's shared lock.
    if (shared == 0) l.unlock();
    exclusive = l.trylock(Qel_RWLock::_EXCLUSIVE);
  });
  t.join();
  EXPECT_EQ(shared, 0);
  EXPECT_EQ(exclusive, EBUSY);
  EXPECT_EQ(l.unlock(), 0);
  EXPECT_EQ(l.getThreadId(), pthread_t{});
  ASSERT_EQ(l.lock(Qel_RWLock::_EXCLUSIVE), 0);
  EXPECT_TRUE(pthread_equal(l.getThreadId(), pthread_self()));
  // The destructor releases a lock still held.
}

TEST(DaemonSynchronize, SignalWakesWaiter) {
  Qel_Synchronize s;
  bool ready = false;
  std::thread t([&] {
    // The flag changes under the lock, and the waiter tests it under the same lock. If this thread
    // runs first, the waiter finds ready set and does not wait at all.
    s.lock();
    ready = true;
    s.signal();
    s.unlock();
  });
  s.lock();
  while (!ready) ASSERT_EQ(s.wait(), 0);
  s.unlock();
  t.join();
}

TEST(DaemonSynchronize, InvalidDeadlineThrows) {
  Qel_Synchronize s;
  s.lock();
  // A nanosecond field of -1 lies outside the valid 0 to 999999999, so the wait fails with an
  // error that is not a timeout and surfaces as an exception.
  struct timespec bad = {0, -1};
  EXPECT_THROW(s.timedwait(&bad), kelvo_rmf::RMOperError);
  // The owner record survives the failed wait.
  EXPECT_TRUE(pthread_equal(s.getThreadId(), pthread_self()));
  s.unlock();

  // One second after the epoch is a valid deadline long past, so it gives ETIMEDOUT as a return
  // value and no exception.
  struct timespec past = {1, 0};
  s.lock();
  EXPECT_EQ(s.timedwait(&past), ETIMEDOUT);
  s.unlock();
}

TEST(DaemonSharedSynchronize, TimeoutCountsHundredths) {
  Qel_SharedSynchronize c;
  Qel_Mutex m;
  m.lock();
  const auto start = std::chrono::steady_clock::now();
  int rc;
  // Ten hundredths are 100 ms. Each spurious wake-up starts a new full wait, which can only
  // lengthen the elapsed time; the lower bound of 90 ms leaves 10 ms of slack.
  do rc = c.timedwait(m, 10);
  while (rc == 0);  // a spurious wake-up
  const auto elapsed = std::chrono::steady_clock::now() - start;
  m.unlock();
  EXPECT_EQ(rc, ETIMEDOUT);
  EXPECT_GE(elapsed, std::chrono::milliseconds(90));
}

// Long waits: 215 hundredths and more no longer overflow into a deadline in
// the past, so the wait lasts until it is signalled.
TEST(DaemonSharedSynchronize, LongWaitsAreSignalled) {
  // 215 hundredths are 2150000000 ns, just above the signed 32-bit limit of 2147483647, while 214
  // would still fit. The last value lies close to the top of a 32-bit unsigned.
  for (unsigned hundredths : {215u, 21500u, 4000000000u}) {
    Qel_SharedSynchronize c;
    Qel_Mutex m(Qel_Mutex::recursive);
    bool waiting = false, done = false;
    std::thread t([&] {
      for (;;) {
        m.lock();
        // The test thread sets waiting while it holds the mutex twice, so this thread can see it
        // only after the wait has released both levels. Were only one released, the helper would
        // never get in to signal.
        if (waiting) {
          done = true;
          c.signal();
          m.unlock();
          return;
        }
        m.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    m.lock();
    m.lock();  // nested: the wait keeps the nesting
    waiting = true;
    int rc = 0;
    while (!done && rc == 0) rc = c.timedwait(m, hundredths);
    EXPECT_EQ(rc, 0) << hundredths;
    EXPECT_TRUE(pthread_equal(m.getThreadId(), pthread_self()));
    // The wait took both levels back, so two unlocks are needed before another thread can lock.
    m.unlock();
    m.unlock();
    t.join();
    EXPECT_EQ(trylockElsewhere(m), 0);
  }
}

TEST(DaemonTSD, PerThreadValues) {
  TSD_Bool flag;
  TSD_List list;
  EXPECT_FALSE(static_cast<bool>(flag));
  EXPECT_EQ(static_cast<unsigned int>(flag), 0u);
  EXPECT_TRUE(list->empty());
  flag = true;
  int x = 0;
  list->push_back(&x);
  // These start at values opposite to the expected false and 0, so a helper that stored nothing
  // would fail the test.
  bool otherFlag = true;
  size_t otherSize = 99;
  std::thread t([&] {
    otherFlag = flag;
    otherSize = list->size();
    // The helper's own flag and list change here; the checks after join show that the test thread
    // still has true and one entry.
    flag = true;
    list->push_back(nullptr);
    list->push_back(nullptr);
  });
  t.join();
  EXPECT_FALSE(otherFlag);
  EXPECT_EQ(otherSize, 0u);
  EXPECT_TRUE(static_cast<bool>(flag));
  EXPECT_EQ(static_cast<unsigned int>(flag), 1u);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front(), &x);
}

TEST(DaemonRcpList, EraseAndIndex) {
  RMRcpList_MT l;
  // The made-up addresses serve only as identities and are not dereferenced by the test.
  auto* p = reinterpret_cast<kelvo_rmf2v::RMRcp*>(0x1000);
  auto* q = reinterpret_cast<kelvo_rmf2v::RMRcp*>(0x2000);
  l.push_back(p);
  l.push_back(q);
  l.push_back(p);
  // With false, erase reports that p is present but removes nothing, so the size stays 3. With
  // true it removes the first match, turning p, q, p into q, p.
  EXPECT_TRUE(l.erase(p, false));
  EXPECT_EQ(l.size(), 3u);
  EXPECT_TRUE(l.erase(p, true));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], q);
  EXPECT_EQ(l[1], p);
  // An index past the end yields null.
  EXPECT_EQ(l[2], nullptr);
  EXPECT_FALSE(l.erase(reinterpret_cast<kelvo_rmf2v::RMRcp*>(0x3000), true));

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // Each round adds one q and removes one q. The one removed may be another thread's or the
      // original, but the size still ends at 2.
      for (int n = 0; n < 500; ++n) {
        l.push_back(q);
        l.erase(q, true);
        (void)l[0];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(l.size(), 2u);
}

}  // namespace
