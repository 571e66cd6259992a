// Heap exhaustion while partitions and the engine object are built: every
// allocation of a construction is made to fail in turn, and each time the
// construction raises std::bad_alloc, leaves no partition registered and no
// table published, and leaks nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "QelAdmStructure.h"
#include "QelPart.h"
#include "QelStructure.h"
#include "Qel_ZANDU.h"

namespace {

// Allocations left before the failing one; negative when none fails.
long s_allocationsBeforeFailure = -1;

}  // namespace

// The replacements below pair malloc with free; the compiler only sees a
// delete matched to an operator new it does not know is replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t uSize) {
  if (s_allocationsBeforeFailure >= 0 && s_allocationsBeforeFailure-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(uSize == 0 ? 1 : uSize)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t uSize) { return operator new(uSize); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Runs op with the k-th allocation failing, k = 0, 1, ... until op succeeds;
// check runs after every failure. Returns the number of failures seen.
template <class Op, class Check>
int failEachAllocation(Op op, Check check) {
  for (long k = 0;; ++k) {
    s_allocationsBeforeFailure = k;
    bool failed = false;
    try {
      op();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    s_allocationsBeforeFailure = -1;
    if (!failed) return int(k);
    check();
  }
}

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
