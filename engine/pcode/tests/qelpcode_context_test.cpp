/*
 * Checks the parts of the interpreter's context that come out as plain numbers: the table of
 * reasons, the return code with its reason and problem count, and the recorded start. The table is
 * indexed by the rsn constants, and the context turns such an index into the row's uReason. A new
 * context has zero stamp words, and it keeps the worst code reported so far, so the order of the
 * setRetCode calls matters. The clock is replaced through the global hook qel::g_timeOfDay, which
 * has to be put back afterwards.
 */
#include "pcode/qelpcode_context.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include "util/qel_time.h"

namespace {

using QelPCode::Interpreter;
using namespace QelDataVector;

TEST(ContextReasonTable, NumbersLeaveTwoGaps) {
  const Interpreter::Context::RetCodeReason* t = Interpreter::Context::cv_retCodeReason;
  for (unsigned int i = 0; i <= 49; ++i) EXPECT_EQ(t[i].uReason, 0x1004u + 4 * i) << i;
  EXPECT_EQ(t[rsnInvalidConfigLocation].uReason, 0x10d0u);
  EXPECT_EQ(t[rsnConfigSetReadError].uReason, 0x10f8u);
  EXPECT_EQ(t[rsnConfigPartDuplicateSkip].uReason, 0x1104u);
  EXPECT_EQ(t[rsnConfigSetNoConfigLevelDefined].uReason, 0x1138u);
  EXPECT_EQ(t[rsnPersistentStateImagePartWriteError].uReason, 0x1174u);
  EXPECT_STREQ(t[rsnPersistentStateImagePartIsNotValid].szDescription, "Persistent state image part is not valid");
  EXPECT_EQ(t[rsnInvalidStateModel].uReason, 0x11a8u);
  // The event reason has a row of its own, numbered after the others; the
  // end row follows it.
  EXPECT_EQ(t[rsnEventNotFound].uReason, 0x11acu);
  EXPECT_STREQ(t[rsnEventNotFound].szDescription, "Event not found");
  EXPECT_EQ(t[rsn_TOTAL_].uReason, 0u);
  EXPECT_EQ(t[rsn_TOTAL_].szDescription, nullptr);
  for (unsigned int i = 1; i <= rsnEventNotFound; ++i) {
    EXPECT_GT(t[i].uReason, t[i - 1].uReason) << i;
    EXPECT_NE(t[i].szDescription, nullptr);
  }
}

TEST(ContextRetCode, KeepsTheWorstAndCountsProblems) {
  Interpreter::Context ctx;
  ctx.setRetCode(rcInformation, rsnNoMatches, nullptr, nullptr, nullptr, 0, 0, nullptr);
  EXPECT_EQ(ctx.getRetCode(), 2u);
  EXPECT_EQ(ctx.getNumberOfReportedProblems(), 0u);
  ctx.setRetCode(rcWarning, rsnColumnIsNotSupported, "x", nullptr, nullptr, 0, 0, nullptr);
  // An equally severe warning is counted, but the reason of the first one stays.
  ctx.setRetCode(rcWarning, rsnQualifierIsNotSupported, "y", nullptr, nullptr, 0, 0, nullptr);
  EXPECT_EQ(ctx.getRetCode(), 4u);
  EXPECT_EQ(ctx.getRetCodeReason(), Interpreter::Context::cv_retCodeReason[rsnColumnIsNotSupported].uReason);
  EXPECT_EQ(ctx.getNumberOfReportedProblems(), 2u);
  // 8 is worse than the 4 held so far and brings its own reason; the 4 that follows changes
  // neither.
  ctx.setRetCode(8u, 0x1004u);
  ctx.setRetCode(4u, 0x1150u);
  EXPECT_EQ(ctx.getRetCode(), 8u);
  EXPECT_EQ(ctx.getRetCodeReason(), 0x1004u);
  EXPECT_EQ(ctx.getNumberOfReportedProblems(), 2u) << "the two-word form counts nothing";
}

int lastSecondOf2007(struct timeval* tv) {
  tv->tv_sec = 13878L * 86400 + 86399;  // 31 December 2007, 23:59:59 UTC
  // Had the fraction been kept, the stamp would hold 59,999 ms; the expected 59,000 shows that the
  // microseconds are dropped.
  tv->tv_usec = 999999;
  return 0;
}

// The start is a stamp's two words: the year counts from 1900, the time is
// whole seconds.
TEST(ContextStartTime, IsTheClockAsStampWords) {
  Interpreter::Context ctx;
  EXPECT_EQ(ctx.getStartDate(), 0u);
  EXPECT_EQ(ctx.getStartTime(), 0u);
  qel::TimeOfDayFn before = qel::g_timeOfDay;
  qel::g_timeOfDay = lastSecondOf2007;
  ctx.recordStartTime();
  qel::g_timeOfDay = before;
  EXPECT_EQ(ctx.getStartDate(), 0x006B0C1Fu);  // year 107, December, 31
  EXPECT_EQ(ctx.getStartTime(), 0x173BE678u);  // 23:59, 59,000 ms
}

}  // namespace
