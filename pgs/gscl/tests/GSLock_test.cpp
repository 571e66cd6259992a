// Lock primitives: writer preference beside glibc's writer-preferring
// rwlock, nesting, time-outs and the owner checks of GSMutexLock.
#include "GSLock.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GSRWLockImpl.h"

using namespace kelvo_gscl_V1;

namespace {

timespec past() { return timespec{1, 0}; }

// One reader/writer lock under test: ours or glibc's writer-preferring one.
struct RW {
  virtual ~RW() = default;
  virtual void rd() = 0;
  virtual void wr() = 0;
  virtual void rdUnlock() = 0;
  virtual void wrUnlock() = 0;
  // Blocks until a writer is known to wait (or a short grace for glibc,
  // whose waiters cannot be observed).
  virtual void awaitWriterWaiting() = 0;
};

struct OurRW : RW {
  GSRWLock l;
  void rd() override { ASSERT_EQ(0, l.ReadLock()); }
  void wr() override { ASSERT_EQ(0, l.WriteLock()); }
  void rdUnlock() override { ASSERT_EQ(0, l.ReadUnlock()); }
  void wrUnlock() override { ASSERT_EQ(0, l.WriteUnlock()); }
  void awaitWriterWaiting() override {
    GSRWLockImpl* impl = GSRWLockTestPeer::impl(l);
    for (;;) {
      impl->_mutex.lock();
      int n = impl->_nwriters_waiting;
      impl->_mutex.unlock();
      if (n > 0) return;
      std::this_thread::yield();
    }
  }
};

struct GlibcRW : RW {
  pthread_rwlock_t l;
  GlibcRW() {
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&l, &a);
    pthread_rwlockattr_destroy(&a);
  }
  ~GlibcRW() override { pthread_rwlock_destroy(&l); }
  void rd() override { ASSERT_EQ(0, pthread_rwlock_rdlock(&l)); }
  void wr() override { ASSERT_EQ(0, pthread_rwlock_wrlock(&l)); }
  void rdUnlock() override { ASSERT_EQ(0, pthread_rwlock_unlock(&l)); }
  void wrUnlock() override { ASSERT_EQ(0, pthread_rwlock_unlock(&l)); }
  void awaitWriterWaiting() override { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
};

// Reader A holds; writer W waits; reader B arrives. Both locks must let W
// in before B: the order of events is the same for ours and glibc's.
void writerPreference(RW& rw) {
  std::vector<std::string> order;
  std::mutex om;
  auto note = [&](const char* s) {
    std::lock_guard<std::mutex> g(om);
    order.emplace_back(s);
  };
  rw.rd();
  std::thread w([&] {
    rw.wr();
    note("W");
    rw.wrUnlock();
  });
  rw.awaitWriterWaiting();
  std::atomic<bool> bStarted{false};
  std::thread b([&] {
    bStarted = true;
    rw.rd();
    note("B");
    rw.rdUnlock();
  });
  while (!bStarted) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> g(om);
    EXPECT_TRUE(order.empty()) << "a reader or the writer got in past the held read";
  }
  rw.rdUnlock();
  w.join();
  b.join();
  ASSERT_EQ(2u, order.size());
  EXPECT_EQ("W", order[0]);
  EXPECT_EQ("B", order[1]);
}

}  // namespace

TEST(GSRWLockTest, WriterPreferenceLikeGlibcWriterPreferringLock) {
  OurRW ours;
  writerPreference(ours);
  GlibcRW glibc;
  writerPreference(glibc);
}

TEST(GSRWLockTest, ReleaseOfFreeLockAndNestedWriteHold) {
  GSRWLock l;
  EXPECT_EQ(0, l.ReadUnlock());
  EXPECT_EQ(0, l.WriteUnlock());
  timespec t = past();
  ASSERT_EQ(0, l.WriteLock(&t));  // a past time-out still waits and succeeds
  ASSERT_EQ(0, l.WriteLock(&t));
  ASSERT_EQ(0, l.ReadLock());  // the writer may read: one more level
  std::atomic<bool> got{false};
  std::thread other([&] {
    l.WriteLock();
    got = true;
    l.WriteUnlock();
  });
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got) << "other writer got in with " << 3 - i << " levels held";
    l.WriteUnlock();
  }
  other.join();
  EXPECT_TRUE(got);
}

TEST(GSRWLockTest, OwnReadHoldDoesNotDeadlock) {
  GSRWLock l;
  ASSERT_EQ(0, l.ReadLock());
  EXPECT_EQ(EDEADLK, l.WriteLock());  // refused instead of waiting for itself
  // A second read of the same thread passes a waiting writer.
  std::thread w([&] {
    l.WriteLock();
    l.WriteUnlock();
  });
  GSRWLockImpl* impl = GSRWLockTestPeer::impl(l);
  for (;;) {
    impl->_mutex.lock();
    int n = impl->_nwriters_waiting;
    impl->_mutex.unlock();
    if (n > 0) break;
    std::this_thread::yield();
  }
  ASSERT_EQ(0, l.ReadLock());
  l.ReadUnlock();
  l.ReadUnlock();
  w.join();
}

TEST(GSRWLockTest, WriterReleaseWakesWriterNotReaders) {
  GSRWLock l;
  ASSERT_EQ(0, l.WriteLock());
  std::vector<std::string> order;
  std::mutex om;
  auto note = [&](const char* s) {
    std::lock_guard<std::mutex> g(om);
    order.emplace_back(s);
  };
  GSRWLockImpl* impl = GSRWLockTestPeer::impl(l);
  auto waitFor = [&](int readers, int writers) {
    for (;;) {
      impl->_mutex.lock();
      bool ok = impl->_nreaders_waiting == readers && impl->_nwriters_waiting == writers;
      impl->_mutex.unlock();
      if (ok) return;
      std::this_thread::yield();
    }
  };
  std::thread r([&] {
    l.ReadLock();
    note("R");
    l.ReadUnlock();
  });
  waitFor(1, 0);
  std::thread w([&] {
    l.WriteLock();
    note("W");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    l.WriteUnlock();
  });
  waitFor(1, 1);
  l.WriteUnlock();
  r.join();
  w.join();
  ASSERT_EQ(2u, order.size());
  EXPECT_EQ("W", order[0]);
}

// Brief read holds (the routing lookup's), taken and given back on their
// waiting paths too and by the writer itself, leave no read hold of their
// thread behind: its later write waits for another thread's read instead of
// being refused as a wait for itself.
TEST(GSRWLockTest, BriefReadHoldsLeaveNoReadHoldBehind) {
  GSRWLock l;
  GSRWLockImpl* impl = GSRWLockTestPeer::impl(l);
  auto waiting = [&](int readers, int writers) {
    impl->_mutex.lock();
    bool ok = impl->_nreaders_waiting >= readers && impl->_nwriters_waiting >= writers;
    impl->_mutex.unlock();
    return ok;
  };
  ASSERT_EQ(0, impl->readLockBrief());
  ASSERT_EQ(0, impl->releaseBrief());
  // Given back while a writer waits.
  ASSERT_EQ(0, impl->readLockBrief());
  std::thread w([&] {
    l.WriteLock();
    l.WriteUnlock();
  });
  while (!waiting(0, 1)) std::this_thread::yield();
  ASSERT_EQ(0, impl->releaseBrief());
  w.join();
  // Taken after waiting for a writer.
  std::atomic<bool> held{false};
  std::thread w2([&] {
    l.WriteLock();
    held = true;
    while (!waiting(1, 0)) std::this_thread::yield();
    l.WriteUnlock();
  });
  while (!held) std::this_thread::yield();
  ASSERT_EQ(0, impl->readLockBrief());
  w2.join();
  ASSERT_EQ(0, impl->releaseBrief());
  // The writer's own: one more level of its hold.
  ASSERT_EQ(0, l.WriteLock());
  ASSERT_EQ(0, impl->readLockBrief());
  EXPECT_EQ(-2, GSRWLockImpl::countOf(impl->_state.load()));
  ASSERT_EQ(0, impl->releaseBrief());
  EXPECT_EQ(-1, GSRWLockImpl::countOf(impl->_state.load()));
  ASSERT_EQ(0, l.WriteUnlock());
  EXPECT_EQ(0, impl->_state.load());
  // Another thread reads; this one's write waits for it.
  std::atomic<bool> reading{false}, done{false};
  std::thread r([&] {
    l.ReadLock();
    reading = true;
    while (!done && !waiting(0, 1)) std::this_thread::yield();
    l.ReadUnlock();
  });
  while (!reading) std::this_thread::yield();
  EXPECT_EQ(0, l.WriteLock());
  done = true;
  r.join();
  EXPECT_EQ(0, l.WriteUnlock());
}

TEST(GSRWLockTest, CopyIsFree) {
  GSRWLock a;
  ASSERT_EQ(0, a.WriteLock());
  GSRWLock b(a);
  std::thread t([&] {
    EXPECT_EQ(0, b.WriteLock());
    b.WriteUnlock();
  });
  t.join();
  a.WriteUnlock();
}

TEST(GSMutexLockTest, TimeoutRecursionAndOwnerChecks) {
  GSMutexLock m;
  EXPECT_EQ(EPERM, m.unlock()) << "a free lock is not released";
  timespec t = past();
  ASSERT_EQ(0, m.lock(&t));
  ASSERT_EQ(0, m.lock(&t));  // the holder takes it again at once
  std::thread other([&] {
    timespec tp = past();
    EXPECT_EQ(ETIMEDOUT, m.lock(&tp));
  });
  other.join();
  EXPECT_EQ(0, m.unlock());
  EXPECT_EQ(0, m.unlock());
  EXPECT_EQ(EPERM, m.unlock());
}

TEST(GSMutexLockDeathTest, ReleaseByOtherThreadIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int holds : {1, 2}) {
    EXPECT_DEATH(
        {
          GSMutexLock m;
          for (int i = 0; i < holds; ++i) m.lock(nullptr);
          std::thread t([&] { m.unlock(); });
          t.join();
        },
        "GSMutexLock::unlock holder\\(.*\\) <> self\\(.*\\)\n.*asserted: rc=-1 in ")
        << holds << " holds";
  }
}

TEST(GSConditionTest, SignalWithoutWaiterIsLost) {
  GSCondition c;
  EXPECT_EQ(0, c.signal());
  EXPECT_EQ(0, c.broadcast());
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_nsec += 20 * 1000 * 1000;
  if (now.tv_nsec >= 1000000000) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000;
  }
  EXPECT_EQ(ETIMEDOUT, c.wait(&now));
}

TEST(GSAssertDeathTest, MessageNamesCodeFileAndLine) {
  EXPECT_DEATH(kelvo_gscl::do_assert_rc(22, "GSFile.cpp", 77), "asserted: rc=22 in GSFile.cpp \\(line=77\\)\n");
}
