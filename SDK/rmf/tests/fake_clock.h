// A clock that tests move by hand. Waits on it are real waits of at most a
// millisecond that report an interruption while the deadline has not come
// on the fake clock, so waiting threads look at the time again.
#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/RMTime.h"

class FakeClock : public kelvo_rmf::RMClock {
 public:
  FakeClock() {
    t_.tv_sec = 1000000;
    t_.tv_nsec = 0;
    kelvo_rmf::RMSetClock(this);
  }
  ~FakeClock() override { kelvo_rmf::RMSetClock(nullptr); }
  void now(timespec* p) override {
    std::lock_guard<std::mutex> g(m_);
    *p = t_;
  }
  timespec get() {
    timespec t;
    now(&t);
    return t;
  }
  void advanceNanos(long ns) {
    std::lock_guard<std::mutex> g(m_);
    t_.tv_nsec += ns;
    while (t_.tv_nsec >= 1000000000L) {
      t_.tv_nsec -= 1000000000L;
      ++t_.tv_sec;
    }
  }
  void advanceMs(long ms) { advanceNanos(ms * 1000000L); }
  // Milliseconds since the start.
  long elapsedMs() {
    timespec t = get();
    return long((t.tv_sec - 1000000) * 1000 + t.tv_nsec / 1000000);
  }
  int timedWait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* deadline) override {
    timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    real = kelvo_rmf::RMAddMillis(real, 1);
    int rc = pthread_cond_timedwait(c, m, &real);
    if (rc != ETIMEDOUT) return rc;
    return kelvo_rmf::RMTimeBefore(get(), *deadline) ? EINTR : ETIMEDOUT;
  }

 private:
  std::mutex m_;
  timespec t_;
};

// Polls until pred holds or 5 seconds have passed.
inline bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// Moves the clock by stepMs at each poll until pred holds (5 s real at
// most), for periodic work that re-times itself from the clock after it ran.
inline bool advanceUntil(FakeClock& clock, long stepMs, const std::function<bool()>& pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    clock.advanceMs(stepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}
