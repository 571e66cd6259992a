// Heap exhaustion while partitions and the engine object are built: every
// allocation of a construction is made to fail in turn, and each time the
// construction raises std::bad_alloc, leaves no partition registered and no
// table published, and leaks nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "structure/QelAdmStructure.h"
#include "memory/QelPart.h"
#include "structure/QelStructure.h"
#include "interface/Qel_ZANDU.h"
#include "failing_new.h"

namespace {

using qel::testsupport::failEachAllocation;

void expectNothingRegistered() {
  EXPECT_EQ(QelGlobPartFor<QelPart::Structure>::current, nullptr);
  EXPECT_EQ(QelGlobPartFor<QelPart::Admin>::current, nullptr);
  EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
  EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), nullptr);
  EXPECT_EQ(QelStructure::current, nullptr);
  EXPECT_EQ(QelAdmStructure::current, nullptr);
}

TEST(PartFailureTest, GlobalPartitionFailsCleanly) {
  int n = failEachAllocation([] { QelPart::Structure structure; }, expectNothingRegistered);
  EXPECT_GT(n, 0);
  expectNothingRegistered();
}

TEST(PartFailureTest, RequestPartitionWithdrawsItsTable) {
  int n = failEachAllocation([] { QelPart::Request request; }, expectNothingRegistered);
  EXPECT_GT(n, 1) << "failures in the allocator and in the dictionary";
  expectNothingRegistered();
}

TEST(PartFailureTest, EngineObjectFailsCleanly) {
  int n = failEachAllocation([] { Qel_ZANDU engine; }, expectNothingRegistered);
  EXPECT_GT(n, 3);
  expectNothingRegistered();
}

}  // namespace
