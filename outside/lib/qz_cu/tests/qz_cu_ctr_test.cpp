// The cycle counter: monotonic counts, the speed, and conversion into times.
#include <gtest/gtest.h>

#include "qz_cu_ext.h"

namespace {

TEST(QzCuCtr, CountsMoveOnAtTheReportedSpeed) {
  cu_timeinfo_t ti{};
  ASSERT_EQ(cu_get_procspeed_1(&ti), CU_OK);
  EXPECT_EQ(ti.cu_procspeed, 1000000000u);
  EXPECT_EQ(cu_get_procspeed_1(nullptr), CU_EINVAL_ARG);
  uint64_t a = 0, b = 0;
  cu_get_ctr_1(&a);
  struct timespec pause {0, 2000000};
  nanosleep(&pause, nullptr);
  cu_get_ctr_1(&b);
  EXPECT_GE(b - a, 2000000u);
  cu_get_ctr_1(nullptr);

  cu_test_set_procspeed(3);
  const unsigned calls = cu_test_procspeed_calls();
  ASSERT_EQ(cu_get_procspeed_1(&ti), CU_OK);
  EXPECT_EQ(ti.cu_procspeed, 3u);
  EXPECT_EQ(cu_test_procspeed_calls(), calls + 1);
  cu_test_set_procspeed(0);
  ASSERT_EQ(cu_get_procspeed_1(&ti), CU_OK);
  EXPECT_EQ(ti.cu_procspeed, 1000000000u);
}

TEST(QzCuCtr, ConversionIntoSecondsAndNanoseconds) {
  struct {
    uint64_t speed, ctr;
    time_t sec;
    long nsec;
  } cases[] = {
      {1000000000u, 0, 0, 0},
      {1000000000u, 2100000000u, 2, 100000000},
      {3, 4, 1, 333333333},
      {2400000000u, 3600000000u, 1, 500000000},
      // The remainder times 10^9 overflows 64 bits.
      {UINT64_MAX, UINT64_MAX - 1, 0, 999999999},
      {1, 7, 7, 0},
  };
  for (const auto& c : cases) {
    cu_timeinfo_t ti{c.speed};
    struct timespec t {};
    ASSERT_EQ(cu_cvt_time_1(c.ctr, &ti, &t), CU_OK) << c.speed << " " << c.ctr;
    EXPECT_EQ(t.tv_sec, c.sec) << c.speed << " " << c.ctr;
    EXPECT_EQ(t.tv_nsec, c.nsec) << c.speed << " " << c.ctr;
  }
  cu_timeinfo_t zero{0};
  struct timespec t {};
  EXPECT_EQ(cu_cvt_time_1(5, &zero, &t), CU_EINVAL_ARG);
  EXPECT_EQ(cu_cvt_time_1(5, nullptr, &t), CU_EINVAL_ARG);
  cu_timeinfo_t ti{1};
  EXPECT_EQ(cu_cvt_time_1(5, &ti, nullptr), CU_EINVAL_ARG);
}

}  // namespace
