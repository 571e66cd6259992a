// 10,000 one-shot operations at random due times within one second, through
// RMSchedule and through a std::priority_queue timer loop on a condition
// variable, side by side. Counters: process CPU time per operation and the
// 99th percentile of lateness (firing time minus due time).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "runtime/RMSchedule.h"
#include "runtime/RMTime.h"

namespace {

constexpr int kOps = 10000;
constexpr long kWindowNs = 1000000000L;

long long nanos(const timespec& t) { return (long long)t.tv_sec * 1000000000LL + t.tv_nsec; }
long long realNow() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return nanos(t);
}
long long cpuNow() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return nanos(t);
}
// Expects a non-negative count, as epoch times are; a negative one would give a tv_nsec out of
// range.
timespec fromNanos(long long n) {
  timespec t;
  t.tv_sec = time_t(n / 1000000000LL);
  t.tv_nsec = long(n % 1000000000LL);
  return t;
}

struct Run {
  std::vector<long long> due, fired;
  std::atomic<int> done{0};
  explicit Run(long long start) : due(kOps), fired(kOps) {
    // The fixed seed gives each run, with either timer, the same sequence of offsets, so the two
    // benchmarks face the same load.
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<long> d(0, kWindowNs);
    for (int i = 0; i < kOps; ++i) due[i] = start + d(rng);
  }
  void fire(int i) {
    fired[i] = realNow();
    // The release increment comes after the write to fired, so once waitAll has read the full
    // count with acquire, all firing times are visible.
    done.fetch_add(1, std::memory_order_release);
  }
  // Valid only after waitAll. With 10,000 sorted values it takes index 9900 and converts
  // nanoseconds to microseconds.
  double p99LatenessUs() {
    std::vector<long long> late(kOps);
    for (int i = 0; i < kOps; ++i) late[i] = fired[i] - due[i];
    std::sort(late.begin(), late.end());
    return double(late[size_t(kOps * 0.99)]) / 1000.0;
  }
};

struct Token {
  Run* run;
  int index;
};
void fireOp(void* p) {
  auto* t = static_cast<Token*>(p);
  t->run->fire(t->index);
}

// Must finish before the run and its tokens go out of scope, since the callbacks write through
// pointers to them. The polling costs a little CPU time, equally in both benchmarks.
void waitAll(Run& r) {
  while (r.done.load(std::memory_order_acquire) < kOps)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void report(benchmark::State& state, double cpuNs, double p99) {
  state.counters["cpu_us_per_op"] = cpuNs / 1000.0 / kOps;
  state.counters["p99_late_us"] = p99;
}

void BM_RMSchedule(benchmark::State& state) {
  kelvo_rmf3v::RMSchedule s;
  for (auto _ : state) {
    // The window opens 20 ms ahead, giving the adding loop a head start on the first due time.
    Run r(realNow() + 20000000LL);
    // Sized once and never grown, so the token addresses handed to the timer stay valid.
    std::vector<Token> tokens(kOps);
    long long cpu0 = cpuNow();
    for (int i = 0; i < kOps; ++i) {
      tokens[i] = {&r, i};
      timespec when = fromNanos(r.due[i]);
      s.addOperation("op", fireOp, &tokens[i], &when);
    }
    waitAll(r);
    // Covers adding, firing and polling on all threads of the process. Each iteration overwrites
    // the counters, so the figures shown are from the last one.
    report(state, double(cpuNow() - cpu0), r.p99LatenessUs());
  }
}

// The anchor: one thread, a min-heap of due times, a condition variable.
class PqTimer {
 public:
  PqTimer() : thread_([this] { loop(); }) {}
  ~PqTimer() {
    {
      std::lock_guard<std::mutex> g(m_);
      // Set under the lock, so the loop cannot miss it between testing stop_ and starting to wait.
      // Items still queued are dropped.
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void add(long long due, Token* t) {
    {
      std::lock_guard<std::mutex> g(m_);
      q_.push({due, t});
    }
    cv_.notify_one();
  }

 private:
  using Item = std::pair<long long, Token*>;
  void loop() {
    std::unique_lock<std::mutex> g(m_);
    while (!stop_) {
      if (q_.empty()) {
        cv_.wait(g);
        continue;
      }
      long long due = q_.top().first;
      if (due > realNow()) {
        timespec ts = fromNanos(due);
        auto tp = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
        // An add may wake this early with a nearer due time; going round again rereads the top of
        // the heap instead of trusting the old one.
        cv_.wait_until(g, tp);
        continue;
      }
      Token* t = q_.top().second;
      q_.pop();
      // The operation runs without the lock, so add() is not held up by it; its item has already
      // been popped.
      g.unlock();
      fireOp(t);
      g.lock();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q_;
  bool stop_ = false;
  // Declared last so that the mutex, condition variable, queue and stop flag exist before the
  // thread starts to use them.
  std::thread thread_;
};

void BM_PriorityQueueTimer(benchmark::State& state) {
  PqTimer timer;
  for (auto _ : state) {
    Run r(realNow() + 20000000LL);
    std::vector<Token> tokens(kOps);
    long long cpu0 = cpuNow();
    for (int i = 0; i < kOps; ++i) {
      tokens[i] = {&r, i};
      timer.add(r.due[i], &tokens[i]);
    }
    waitAll(r);
    report(state, double(cpuNow() - cpu0), r.p99LatenessUs());
  }
}

}  // namespace

// Measured in real time, because the benchmark thread mostly sleeps while other threads do the
// work.
BENCHMARK(BM_RMSchedule)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PriorityQueueTimer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
