#include "runtime/RMIdentity.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "errors/RMExceptions.h"
#include "runtime/RMTime.h"
#include "qz_cu_ext.h"

using namespace kelvo_rmf;

namespace {

std::string secLog() {
  char* p = sec_test_identity_log();
  std::string s(p);
  free(p);
  return s;
}

sec_buffer_desc cidb(const char* text) {
  sec_buffer_desc b{};
  b.length = static_cast<int32_t>(strlen(text));
  b.value = reinterpret_cast<unsigned char*>(const_cast<char*>(text));
  return b;
}

struct Identity {
  char* mech = nullptr;
  char* net = nullptr;
  char* mapped = nullptr;
  ~Identity() {
    free(mech);
    free(net);
    free(mapped);
  }
};

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { sec_test_identity_reset(); }
  void TearDown() override { EXPECT_EQ(sec_test_live_objects(), 0u) << secLog(); }
};

TEST_F(IdentityTest, NothingRequestedCallsNothing) {
  sec_buffer_desc b = cidb("unix:joe@n1:joe");
  RMGetClientIdentity(&b, nullptr, nullptr, nullptr);
  EXPECT_EQ(secLog(), "");
}

TEST_F(IdentityTest, RequestedStringsByContext) {
  struct Case {
    const char* cidb;
    bool mech, net, mapped;
    const char* wantMech;
    const char* wantNet;
    const char* wantMapped;
    const char* wantLog;
  } cases[] = {
      {"unix:joe@n1:joe", true, true, true, "unix", "joe@n1", "joe",
       "sec_start 0x60\nsec_create_id_context 0x52\nsec_get_ctx_attribute\nsec_get_client_identity 0x0\n"
       "sec_release_name\nsec_release_name\nsec_end_context 0x0\nsec_end 0x0\n"},
      // Only the mechanism: no identity call.
      {"hba2:host/n2:", true, false, false, "hba2", nullptr, nullptr,
       "sec_start 0x60\nsec_create_id_context 0x62\nsec_get_ctx_attribute\nsec_end_context 0x0\nsec_end 0x0\n"},
      // Authenticated without a mapped identity.
      {"unix:ann@n3:", false, true, true, nullptr, "ann@n3", "",
       "sec_start 0x60\nsec_create_id_context 0x52\nsec_get_client_identity 0x0\nsec_release_name\n"
       "sec_end_context 0x0\nsec_end 0x0\n"},
      // Not authenticated.
      {"unauthenticated", true, true, true, "none", "UNAUTHENT", "",
       "sec_start 0x60\nsec_create_id_context 0x52\nsec_get_ctx_attribute\nsec_get_client_identity 0x0\n"
       "sec_end_context 0x0\nsec_end 0x0\n"},
      {"", false, false, true, nullptr, nullptr, "", nullptr},
      // A mechanism name longer than 16 characters is cut by the library.
      {"abcdefghijklmnopqrstu:x:y", true, false, false, "abcdefghijklmnop", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cidb);
    sec_test_identity_reset();
    sec_buffer_desc b = cidb(c.cidb);
    Identity id;
    RMGetClientIdentity(&b, c.mech ? &id.mech : nullptr, c.net ? &id.net : nullptr,
                        c.mapped ? &id.mapped : nullptr);
    auto check = [](const char* got, const char* want) {
      if (want == nullptr) {
        EXPECT_EQ(got, nullptr);
      } else {
        EXPECT_STREQ(got, want);
      }
    };
    check(id.mech, c.wantMech);
    check(id.net, c.wantNet);
    check(id.mapped, c.wantMapped);
    if (c.wantLog != nullptr) {
      EXPECT_EQ(secLog(), c.wantLog);
    }
    EXPECT_EQ(sec_test_live_objects(), 0u);
  }
}

TEST_F(IdentityTest, FailuresReleaseEverythingAndLeaveOutputs) {
  struct Case {
    const char* call;
    const char* wantLogTail;
  } cases[] = {
      {"sec_start", "sec_start 0x60\n"},
      {"sec_create_id_context", "sec_create_id_context 0x52\nsec_end 0x0\n"},
      {"sec_get_ctx_attribute", "sec_get_ctx_attribute\nsec_end_context 0x0\nsec_end 0x0\n"},
      {"sec_get_client_identity", "sec_get_client_identity 0x0\nsec_end_context 0x0\nsec_end 0x0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    sec_test_identity_reset();
    sec_test_fail_next(c.call, 9);
    sec_buffer_desc b = cidb("unix:joe@n1:joe");
    char sentinel[] = "keep";
    char* mech = sentinel;
    char* net = sentinel;
    char* mapped = sentinel;
    try {
      RMGetClientIdentity(&b, &mech, &net, &mapped);
      ADD_FAILURE() << "no exception";
    } catch (RMOperError& e) {
      std::unique_ptr<cu_error_t, void (*)(cu_error_t*)> err(e.getError(),
                                                             [](cu_error_t* p) { cu_rel_error_1(p); });
      ASSERT_EQ(err->cu_arg_cnt, 2u);
      EXPECT_EQ(err->cu_args[0].cu_arg_value.cu_int32, 9);
      EXPECT_STREQ(err->cu_args[1].cu_arg_value.cu_str, c.call);
    }
    EXPECT_EQ(mech, sentinel);
    EXPECT_EQ(net, sentinel);
    EXPECT_EQ(mapped, sentinel);
    std::string log = secLog();
    EXPECT_TRUE(log.size() >= strlen(c.wantLogTail) &&
                log.compare(log.size() - strlen(c.wantLogTail), std::string::npos, c.wantLogTail) == 0)
        << log;
    EXPECT_EQ(sec_test_live_objects(), 0u);
  }
}

// A clock standing at a set time.
struct FixedClock : RMClock {
  timespec t{};
  FixedClock() { RMSetClock(this); }
  ~FixedClock() override { RMSetClock(nullptr); }
  void set(time_t s, long ns) { t.tv_sec = s, t.tv_nsec = ns; }
  void now(timespec* p) override { *p = t; }
  int timedWait(pthread_cond_t*, pthread_mutex_t*, const timespec*) override { return ETIMEDOUT; }
};

TEST(FutureTime, CarriesMicrosecondsIntoSeconds) {
  FixedClock clock;
  struct Case {
    time_t sec;
    long nsec;
    int dSec, dUsec;
    time_t wantSec;
    long wantNsec;
  } cases[] = {
      {10, 999500000, 2, 600, 13, 100000},
      {10, 999500000, 0, 0, 10, 999500000},
      {10, 500, -3, 0, 7, 500},
      // Out-of-range microseconds are normalised too.
      {10, 0, 0, -1, 9, 999999000},
      {10, 1000, 1, -2500000, 8, 500001000},
      {10, 999999999, 0, 3000001, 14, 999},
  };
  for (const Case& c : cases) {
    clock.set(c.sec, c.nsec);
    timespec t{};
    RMGetFutureTime(&t, c.dSec, c.dUsec);
    EXPECT_EQ(t.tv_sec, c.wantSec) << c.dSec << " " << c.dUsec;
    EXPECT_EQ(t.tv_nsec, c.wantNsec) << c.dSec << " " << c.dUsec;
  }
}

}  // namespace
