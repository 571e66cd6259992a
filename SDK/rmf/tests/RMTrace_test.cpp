// The framework trace's references, recording after its end, and the
// recursive mutexes and guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <thread>

#include "RMErrors.h"
#include "RMExceptions.h"
#include "RMParmTrace.h"
#include "RMTrace.h"
#include "trace_capture.h"

using namespace kelvo_rmf3v;

// The reference count is shared by the whole process, so the first assertion also needs earlier
// tests to have given back all they took. With two holders, recording must survive the first
// departure.
TEST(RMTrace, CountedPerHolderAndClearedWithTheLast) {
  ASSERT_EQ(kelvo_rmf::RMTraceRefs(), 0u);
  TraceCapture cap;
  RMTraceInit();  // the daemon
  RMTraceInit();  // an RM control point
  EXPECT_EQ(kelvo_rmf::RMTraceRefs(), 2u);
  RMTraceTerm();  // the daemon goes first
  EXPECT_EQ(rmf_debugf(0, "still %d", 1), 0);
  cu_error_t* e = nullptr;
  kelvo_rmf::RMPkgError(0x18001, 2, nullptr, "r", 1, "f", &e);
  cu_rel_error_1(e);
  EXPECT_EQ(cap.ids("_RMF").size(), 2u);
  RMTraceTerm();
  EXPECT_EQ(kelvo_rmf::RMTraceRefs(), 0u);
  // Recording through the ended component does nothing.
  cap.clear();
  // The return value tells the two states apart: 0 above while a component existed, -1 now.
  EXPECT_EQ(rmf_debugf(0, "gone"), -1);
  kelvo_rmf::RMPkgError(0x18001, 2, nullptr, "r", 1, "f", &e);
  cu_rel_error_1(e);
  kelvo_rmf::RMOperError x("r", 1, "f", "call", 1);
  EXPECT_TRUE(cap.ids("_RMF").empty());
  RMTraceTerm();  // an extra term is ignored
  EXPECT_EQ(kelvo_rmf::RMTraceRefs(), 0u);
}

// Each round takes the count from 0 to 1 and back, so the component is created and deleted 200
// times while the other thread records. That thread holds no reference and relies on the shared
// lock in RMTraceWith alone.
TEST(RMTrace, RecordingRacesWithTheLastTerm) {
  std::atomic<bool> stop{false};
  std::thread recorder([&] {
    while (!stop) {
      rmf_debugf(0, "tick");
      kelvo_rmf::RMNoTables t("r", 1, "f");
    }
  });
  for (int i = 0; i < 200; ++i) {
    RMTraceInit();
    RMTraceTerm();
  }
  stop = true;
  recorder.join();
  EXPECT_EQ(kelvo_rmf::RMTraceRefs(), 0u);
}

TEST(RMTrace, DebugRecordsFollowTheDebugLevel) {
  RMTraceInit();
  TraceCapture cap;
  rmf_debugf(0, "level %d", 0);
  rmf_debugf(3, "level %d", 3);  // Debug defaults to 0
  auto ids = cap.ids("_RMF");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], 0x3FDu);
  RMTraceTerm();
}

TEST(RMInitMutex, RecursiveAndGuarded) {
  pthread_mutex_t m;
  RMInitMutex(&m);
  {
    lockInt a(&m);
    lockInt b(&m);  // the same thread again
    EXPECT_EQ(pthread_mutex_trylock(&m), 0);
    pthread_mutex_unlock(&m);
  }
  // A trylock from the owning thread would succeed even with a lock left over, so another thread
  // has to show that both guards let go.
  std::thread other([&] {
    EXPECT_EQ(pthread_mutex_trylock(&m), 0);
    pthread_mutex_unlock(&m);
  });
  other.join();
  pthread_mutex_destroy(&m);

  pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
  {
    readLockInt r1(&rw);
    readLockInt r2(&rw);
    EXPECT_NE(pthread_rwlock_trywrlock(&rw), 0);
  }
  {
    writeLockInt w(&rw);
    std::thread t([&] { EXPECT_NE(pthread_rwlock_tryrdlock(&rw), 0); });
    t.join();
  }
  // Succeeds only if the two readers and the writer above have all unlocked.
  EXPECT_EQ(pthread_rwlock_trywrlock(&rw), 0);
  pthread_rwlock_unlock(&rw);
}

TEST(RMParmTrace, RecordsFollowTheInfoLevel) {
  RMTraceInit();
  // A second reference, taken to get the component pointer; it needs its own release besides
  // RMTraceTerm.
  kelvo_base::CTraceComponent* c = kelvo_rmf::RMTraceAcquire();
  // Index 1 is the Info category, whose level each case overwrites.
  unsigned char saved = c->getDetailArray()[1];
  qz_resource_handle_t handles[2] = {};
  handles[1].qz_header = 7;
  rm_monitoring_data_t mon[1] = {{4, 30}};
  int32_t ids[3] = {1, 2, 3};
  rm_bind_RCCP_data_t rccp[1] = {{12, nullptr}};
  rm_bind_RCP_data_t rcp[1] = {{nullptr, nullptr}};
  struct Case {
    unsigned char level;
    // Level 0 gives the two handles. Level 1 adds 1 monitoring entry, 3 attribute ids and 1 ACL,
    // making 7; level 2 adds one record for each bind call, making 9.
    size_t want;
  } cases[] = {{0, 2}, {1, 2 + 1 + 3 + 1}, {2, 2 + 1 + 3 + 1 + 1 + 1}};
  qz_binary_t acl{3, {1, 2, 3, 0}};
  qz_binary_t emptyAcl{0, {}};
  for (const Case& k : cases) {
    c->getDetailArray()[1] = k.level;
    TraceCapture cap;
    traceRHList(handles, 2);
    trace_start_mon_parms(mon, 1);
    traceAttrIds(0x99, ids, 3);
    trace_bind_RCCP_data(rccp, 1);
    trace_bind_RCP_data(rcp, 1);  // a null handle is recorded as zeros
    traceAclData(&acl);
    traceAclData(&emptyAcl);  // nothing for an empty or missing ACL
    traceAclData(nullptr);
    const std::vector<unsigned> got = cap.ids("_RMF");
    EXPECT_EQ(got.size(), k.want) << int(k.level);
    // 95 is the id of the ACL record: of the three ACL calls just the first may record, and not at
    // level 0.
    EXPECT_EQ(std::count(got.begin(), got.end(), 95u), k.level >= 1 ? 1 : 0) << int(k.level);
  }
  c->getDetailArray()[1] = saved;
  kelvo_rmf::RMTraceRelease();
  RMTraceTerm();
}
