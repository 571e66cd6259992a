// Replaces the global operator new of a test program so that the k-th
// allocation fails, and runs an operation with every allocation failing in
// turn. Include it in exactly one source of a test program.
#pragma once

#include <cstdlib>
#include <new>

namespace qel::testsupport {
// Allocations left before the failing one; negative when none fails.
inline long s_allocationsBeforeFailure = -1;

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
}  // namespace qel::testsupport

// The replacements below pair malloc with free; the compiler only sees a
// delete matched to an operator new it does not know is replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t uSize) {
  if (qel::testsupport::s_allocationsBeforeFailure >= 0 && qel::testsupport::s_allocationsBeforeFailure-- == 0)
    throw std::bad_alloc();
  if (void* p = std::malloc(uSize == 0 ? 1 : uSize)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t uSize) { return operator new(uSize); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
