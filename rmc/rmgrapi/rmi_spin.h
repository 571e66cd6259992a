// A short spin before a thread blocks on a condition. A hand-off between
// the library's threads that comes within the spin costs the waiter no
// sleep and the waker no futex call; the waiter always re-tests its
// predicate under the mutex afterwards, so a change that moves no hint
// only costs the spin.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdint>

// How long a waiter spins (nanoseconds): longer than one request's round
// trip through the daemon, so a steady exchange never sleeps.
constexpr int64_t kRmiSpinNs = 50000;

inline void rmi_cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// With m held: releases m, waits until hint moves or the spin ends, and
// takes m again. True when the hint moved.
inline bool rmi_spin_unlocked(pthread_mutex_t* m, const std::atomic<uint32_t>& hint) {
  const uint32_t seen = hint.load(std::memory_order_relaxed);
  pthread_mutex_unlock(m);
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  bool moved = false;
  for (unsigned i = 1;; ++i) {
    if (hint.load(std::memory_order_acquire) != seen) {
      moved = true;
      break;
    }
    rmi_cpu_relax();
    if ((i & 63) == 0) {
      // Gives the processor to a thread woken onto this one meanwhile.
      sched_yield();
      timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      if ((t.tv_sec - t0.tv_sec) * 1000000000LL + (t.tv_nsec - t0.tv_nsec) >= kRmiSpinNs) break;
    }
  }
  pthread_mutex_lock(m);
  return moved;
}
