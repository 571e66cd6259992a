// The owner lock through its exported functions: recursion, busy answers,
// waiting threads, and the failure paths (a record, then abort) through the
// primitives seam. Run under ThreadSanitizer by tools/tsan_lock.sh.
#include "interface/Qel_Lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <thread>
#include <vector>

#include "interface/qel_zandu.h"
#include "vorla_host.h"

namespace {

struct Record {
  unsigned int category, level, uTemplate, uValue;
  bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << r.category << "/" << r.level << " " << r.uTemplate << " " << r.uValue;
}

std::vector<Record> records() {
  std::vector<Record> v;
  Record r;
  for (unsigned int i = 0; qel_host_temp_record(i, &r.category, &r.level, &r.uTemplate, &r.uValue) != 0; ++i)
    v.push_back(r);
  return v;
}

Record rec(unsigned int uTemplate, unsigned int uValue) { return {1, 2, uTemplate, uValue}; }

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_host_temp_clear(); }
  void TearDown() override {
    delete_Qel_Lock(lock);
    qel_host_temp_clear();
  }
  // The initialiser runs while the fixture is constructed, before SetUp, so whatever creating the
  // lock traces is cleared and a test's records start with its first call.
  Qel_Lock* lock = new_Qel_Lock();
};

TEST_F(LockTest, TheOwnerNestsAndTheLastReleaseFreesTheLock) {
  EXPECT_EQ(0, QelLockObtain(lock, 0));
  EXPECT_EQ(0, QelLockObtain(lock, 1));
  EXPECT_EQ(0, QelLockObtain(lock, 0));
  EXPECT_EQ(0, QelLockRelease(lock));
  EXPECT_EQ(0, QelLockRelease(lock));
  EXPECT_EQ(0, QelLockRelease(lock));
  EXPECT_EQ(0, QelLockObtain(lock, 1)) << "free again";
  EXPECT_EQ(0, QelLockRelease(lock));
  // Obtains trace the count after the call and releases the count before it: nesting gives 2 and
  // 3, the inner releases 3 and 2, the outermost obtain and the last release 0. The argument
  // selects the template: 1482 (0) or 1481 (1) on a free lock, 1477 (0) or 1476 (1) when nesting.
  EXPECT_EQ((std::vector<Record>{rec(1482, 0), rec(1476, 2), rec(1477, 3), rec(1486, 3), rec(1486, 2),
                                 rec(1485, 0), rec(1481, 0), rec(1485, 0)}),
            records());
  delete_Qel_Lock(nullptr);
}

TEST_F(LockTest, AnotherThreadIsBusyOrWaitsForTheLastRelease) {
  ASSERT_EQ(0, QelLockObtain(lock, 1));
  ASSERT_EQ(0, QelLockObtain(lock, 1));
  Qel_Int nBusy = -1;
  // Argument 0 asks without waiting. The owner still holds two levels, so a call that slept here
  // would never return and the join would hang; the join also makes the plain nBusy readable
  // afterwards.
  std::thread([&] { nBusy = QelLockObtain(lock, 0); }).join();
  EXPECT_EQ(4, nBusy);
  EXPECT_EQ(rec(1480, 0), records().back());

  std::atomic<bool> fObtained{false};
  std::thread waiter([&] {
    EXPECT_EQ(0, QelLockObtain(lock, 1));
    fObtained = true;
    EXPECT_EQ(0, QelLockRelease(lock));
  });
  // The waiter announces its wait (1478 with the count) before it sleeps.
  while (records().back() != rec(1478, 2)) std::this_thread::yield();
  EXPECT_EQ(0, QelLockRelease(lock));
  EXPECT_FALSE(fObtained) << "one level is still held";
  EXPECT_EQ(0, QelLockRelease(lock));
  waiter.join();
  EXPECT_TRUE(fObtained);
  const std::vector<Record> v = records();
  ASSERT_GE(v.size(), 3u);
  // The main thread's last release (1485) comes first, then the waiter waking with the lock
  // (1479), then the waiter's own release; the 1486 of the inner release lies before these three.
  EXPECT_EQ((std::vector<Record>{rec(1485, 0), rec(1479, 0), rec(1485, 0)}),
            std::vector<Record>(v.end() - 3, v.end()));
}

// Several host threads bracket their engine calls with the lock: each sees
// the guarded count unchanged while it holds the lock, nested or not.
TEST_F(LockTest, ThreadsAreSerialised) {
  // A plain long, not an atomic: the lock alone orders the accesses, so two holders at once could
  // lose an increment and miss the total of 4 * 500 = 2000.
  long nShared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        while (QelLockObtain(lock, t % 2) != 0) std::this_thread::yield();
        // The thread owns the lock already, so this nests instead of blocking and needs its own
        // release below.
        QelLockObtain(lock, 1);
        const long n = nShared;
        nShared = n + 1;
        EXPECT_EQ(n + 1, nShared);
        QelLockRelease(lock);
        QelLockRelease(lock);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(2000, nShared);
}

// ---------------------------------------------------------------------------
// Failures end the process after their record (category 0, level 1); the
// record is written to standard error for the death test to see.

void printRecord(unsigned int category, unsigned int level, unsigned int uTemplate, unsigned int uValue) {
  fprintf(stderr, "record %u/%u %u %u\n", category, level, uTemplate, uValue);
}

int failEinval(pthread_mutex_t*) { return EINVAL; }
int failMutexInit(pthread_mutex_t*, const pthread_mutexattr_t*) { return ENOMEM; }
int failCondInit(pthread_cond_t*, const pthread_condattr_t*) { return EAGAIN; }
int failWait(pthread_cond_t*, pthread_mutex_t*) { return EINVAL; }
int failSignal(pthread_cond_t*) { return EINVAL; }

struct FailCase {
  const char* szName;
  Qel_Lock::Primitives primitives;
  void (*run)(Qel_Lock*);  // on a lock made before the seam was set
  const char* szExpected;
};

class LockDeathTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(LockDeathTest, TracesThenAborts) {
  const FailCase& c = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child process, so the hook and the failing primitives do not reach other
  // tests. The lock is made before setPrimitives, otherwise a failing init would abort before run
  // is called. The $ that ends each pattern refuses output after the last record, "survived"
  // included.
  EXPECT_EXIT(
      {
        qel_host_set_temp_hook(&printRecord);
        Qel_Lock* pLock = new_Qel_Lock();
        Qel_Lock::setPrimitives(&c.primitives);
        c.run(pLock);
        fprintf(stderr, "survived\n");
        exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), c.szExpected);
}

// Starts from the working table and replaces what change assigns, so the primitives before the
// failing one behave normally. kFailCases calls this before main.
Qel_Lock::Primitives with(void (*change)(Qel_Lock::Primitives&)) {
  Qel_Lock::Primitives p = Qel_Lock::cv_defaultPrimitives;
  change(p);
  return p;
}

// A 1/2 record in a pattern shows how far the call got before the primitive failed: 1481 and 1485
// are traced ahead of the mutex unlock, 1478 ahead of the wait.
const FailCase kFailCases[] = {
    {"MutexInit", with([](Qel_Lock::Primitives& p) { p.mutexInit = &failMutexInit; }),
     [](Qel_Lock*) { new_Qel_Lock(); }, "record 0/1 1474 12\n$"},
    {"CondInit", with([](Qel_Lock::Primitives& p) { p.condInit = &failCondInit; }),
     [](Qel_Lock*) { new_Qel_Lock(); }, "record 0/1 1474 11\n$"},
    {"ObtainMutexLock", with([](Qel_Lock::Primitives& p) { p.mutexLock = &failEinval; }),
     [](Qel_Lock* l) { QelLockObtain(l, 1); }, "record 0/1 1475 22\n$"},
    {"ObtainMutexUnlock", with([](Qel_Lock::Primitives& p) { p.mutexUnlock = &failEinval; }),
     [](Qel_Lock* l) { QelLockObtain(l, 1); }, "record 1/2 1481 0\nrecord 0/1 1475 22\n$"},
    {"ObtainWait", with([](Qel_Lock::Primitives& p) { p.condWait = &failWait; }),
     [](Qel_Lock* l) {
       QelLockObtain(l, 1);
       // The first obtain found the lock free and did not wait; this thread meets a count of 1 and
       // reaches condWait. The abort takes the whole process, so join does not return.
       std::thread([l] { QelLockObtain(l, 1); }).join();
     },
     "record 1/2 1478 1\nrecord 0/1 1475 22\n$"},
    {"ReleaseMutexLock", with([](Qel_Lock::Primitives&) {}),
     [](Qel_Lock* l) {
       // Obtained while the mutex still works; with the failing table already set, this call would
       // abort with 1475 before the release is reached.
       QelLockObtain(l, 1);
       // Static because setPrimitives receives its address, which must stay valid after the lambda
       // returns.
       static const Qel_Lock::Primitives p = with([](Qel_Lock::Primitives& q) { q.mutexLock = &failEinval; });
       Qel_Lock::setPrimitives(&p);
       QelLockRelease(l);
     },
     "record 0/1 1483 22\n$"},
    {"ReleaseMutexUnlock", with([](Qel_Lock::Primitives&) {}),
     [](Qel_Lock* l) {
       QelLockObtain(l, 1);
       static const Qel_Lock::Primitives p = with([](Qel_Lock::Primitives& q) { q.mutexUnlock = &failEinval; });
       Qel_Lock::setPrimitives(&p);
       QelLockRelease(l);
     },
     "record 1/2 1485 0\nrecord 0/1 1483 22\n$"},
    {"Signal", with([](Qel_Lock::Primitives& p) { p.condSignal = &failSignal; }),
     [](Qel_Lock* l) {
       QelLockObtain(l, 1);
       QelLockRelease(l);
     },
     "record 1/2 1485 0\nrecord 0/1 1487 22\n$"},
    {"ReleaseFree", with([](Qel_Lock::Primitives&) {}), [](Qel_Lock* l) { QelLockRelease(l); },
     "record 0/1 1484 0\n$"},
    {"ReleaseByAnotherThread", with([](Qel_Lock::Primitives&) {}),
     [](Qel_Lock* l) {
       QelLockObtain(l, 1);
       // Ownership goes by thread: a release from here is answered with the same 1484 as a release
       // of a free lock.
       std::thread([l] { QelLockRelease(l); }).join();
     },
     "record 0/1 1484 0\n$"},
};

INSTANTIATE_TEST_SUITE_P(Failures, LockDeathTest, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase>& info) { return info.param.szName; });

}  // namespace
