// The library slots of the default tables: class lookups, the dispatch
// descriptor and the dispatch entry's checks, each with its code and the
// calling thread's error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "rm_test_support.h"
#include "rmi_api.h"

namespace {

// Lets a test compare the thread's error with the return code. A successful call is expected to
// leave id 0, so -1 stands apart as "no error object at all".
int32_t threadErrorId() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  int32_t id = e != nullptr ? e->cu_error_id : -1;
  cu_rel_error_1(e);
  return id;
}

// Classes 2 "Kv.A" and 5 "Kv.Bee"; slot 3 has no class.
class RmDefaults : public ::testing::Test {
 protected:
  // The method table is filled before rm_init, which takes it. The highest id is 5, so slots 3 and
  // 4 exist without a class. The id 0x50021 matches the database key 0x21 in its low 16 bits.
  void SetUp() override {
    if (!rmtest::kEntered) GTEST_SKIP() << "needs root for a private mount namespace";
    rmtest::ClassSpec a = rmtest::classSpec(2, "Kv.A"), b = rmtest::classSpec(5, "Kv.Bee");
    rmtest::freshRM({a, b});
    cu_assume_utf8_1();
    ASSERT_EQ(rm_get_default_RMCP_methods(&m), 0);
    ASSERT_EQ(rm_init("RMT", 0x50021, &handle, &m, RM_INIT_OWN_SERVER, &token), 0);
  }
  // The token is null when SetUp skipped or failed, and then there is nothing to end. Only the
  // result of rm_term is checked, because a test may already have quiesced the RM itself.
  void TearDown() override {
    if (token == nullptr) return;
    std::vector<std::thread> none;
    EXPECT_EQ(rmtest::quiesceAndTerm(token, m, none).term, 0);
  }
  int handle = 0;
  rm_RMCP_methods_t m{};
  rm_lib_token_t token = nullptr;
};

TEST_F(RmDefaults, ClassLookups) {
  struct IdCase {
    const char* name;
    int want;
    uint16_t id;
  } ids[] = {
      {"Kv.A", 0, 2}, {"Kv.Bee", 0, 5}, {"kv.a", 0x10009, 0}, {"Kv", 0x10009, 0}, {nullptr, RM_E_INVALID_PARAMETER, 0},
  };
  // The lookup needs the whole name in the exact case: "kv.a" and "Kv" both miss. The preset
  // 0xEEEE shows that a failed lookup leaves the output alone.
  for (const IdCase& c : ids) {
    uint16_t id = 0xEEEE;
    EXPECT_EQ(m.GetResourceClassId(token, c.name, &id), c.want) << (c.name ? c.name : "null");
    EXPECT_EQ(id, c.want == 0 ? c.id : 0xEEEE);
    EXPECT_EQ(threadErrorId(), c.want);
  }
  struct NameCase {
    uint16_t id;
    uint32_t length;
    int want;
  } names[] = {
      {2, 5, 0}, {5, 7, 0}, {2, 4, RM_E_CLASS_NAME_TOO_LONG}, {3, 64, RM_E_INVALID_CLASS_ID},
      {99, 64, RM_E_INVALID_CLASS_ID},
  };
  // The length counts the NUL: "Kv.A" fits in 5 and is refused with 4. Id 3 is an empty slot
  // inside the table and 99 lies beyond it, yet both give the same code.
  for (const NameCase& c : names) {
    char buf[64];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(m.GetResourceClassName(token, c.id, buf, c.length), c.want) << c.id << " " << c.length;
    if (c.want == 0) {
      EXPECT_EQ(strlen(buf) + 1, c.length);
    } else {
      // The '#' fill would be gone if a refused call had written even a truncated name.
      EXPECT_EQ(buf[0], '#');
    }
    EXPECT_EQ(threadErrorId(), c.want);
  }
  uint16_t id = 0;
  // The address of a local member is not null but is no token of the library either.
  EXPECT_EQ(m.GetResourceClassId(&handle, "Kv.A", &id), RM_E_INVALID_TOKEN);
}

TEST_F(RmDefaults, DescriptorAndDispatchChecks) {
  int fd = 12345;
  // No thread is inside the dispatcher yet, so there is no service to describe and fd keeps its
  // preset value.
  EXPECT_EQ(m.GetDescriptor(token, &fd), RM_E_SERVICE_NOT_AVAILABLE);
  EXPECT_EQ(fd, 12345);
  EXPECT_EQ(m.GetDescriptor(token, nullptr), RM_E_INVALID_PARAMETER);
  EXPECT_EQ(m.GetDescriptor(&handle, &fd), RM_E_INVALID_TOKEN);
  EXPECT_EQ(m.FreeDescriptor(token, -1), RM_E_QUIESCE_NOT_COMPLETE);
  EXPECT_EQ(m.DispatchRequests(token, 2), RM_E_INVALID_PARAMETER);
  EXPECT_EQ(m.DispatchRequests(nullptr, 2), RM_E_INVALID_PARAMETER);  // before the token
  EXPECT_EQ(m.DispatchRequests(token, RM_DISPATCH_WAIT), 0);          // nothing queued
  EXPECT_EQ(threadErrorId(), 0);

  // With a thread inside the dispatcher the answer is 0 and the output the
  // descriptor (none: -1).
  std::atomic<int> rc{-1};
  // This dispatch call stays inside the library until the quiesce, so the test has to run it on a
  // thread of its own.
  std::thread t([&] { rc = m.DispatchRequests(token, RM_DISPATCH_ASSIGN_THREAD); });
  // Waits up to 500 times 10 ms for the thread to be counted as a dispatcher, reading the count
  // under the library's mutex. Asking for the descriptor earlier could still get the "not
  // available" answer.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500; ++i) {
      pthread_mutex_lock(&rmi_API.mutex);
      int n = rmi_API.dispatcher_count;
      pthread_mutex_unlock(&rmi_API.mutex);
      if (n > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }());
  EXPECT_EQ(m.GetDescriptor(token, &fd), 0);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(threadErrorId(), 0);
  // The quiesce has to come before the join, as it is what makes the waiting dispatch return.
  EXPECT_EQ(rm_quiesce(token), 0);
  t.join();
  EXPECT_EQ(rc, RM_E_QUIESCED);
  EXPECT_EQ(m.GetDescriptor(token, &fd), RM_E_QUIESCED);
  // Quiesced is not yet terminated: rm_term runs only in TearDown, so the descriptor still cannot
  // be freed.
  EXPECT_EQ(m.FreeDescriptor(token, -1), RM_E_QUIESCE_NOT_COMPLETE);
}

}  // namespace
