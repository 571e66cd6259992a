// Request and reply round trips through winnetconf -x over pipes (an
// unknown request: 108 bytes in, 96 back), beside a bare child that reads
// and writes the same bytes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const int kRequest = 108, kReply = 96;

struct Child {
  pid_t pid = -1;
  int to = -1, from = -1;
};

bool readAll(int fd, char* buf, int n) {
  while (n > 0) {
    ssize_t r = read(fd, buf, size_t(n));
    if (r <= 0) return false;
    buf += r;
    n -= int(r);
  }
  return true;
}

bool writeAll(int fd, const char* buf, int n) {
  while (n > 0) {
    ssize_t w = write(fd, buf, size_t(n));
    if (w <= 0) return false;
    buf += w;
    n -= int(w);
  }
  return true;
}

// Starts the helper (exe) or, without one, the bare echo.
Child start(const char* exe) {
  int in[2], out[2];
  Child c;
  if (pipe(in) != 0 || pipe(out) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (exe != nullptr) {
      execl(exe, exe, "-x", static_cast<char*>(nullptr));
      _exit(127);
    }
    char buf[kRequest];
    while (readAll(0, buf, kRequest) && writeAll(1, buf, kReply)) {
    }
    _exit(0);
  }
  close(in[0]);
  close(out[1]);
  c.to = in[1];
  c.from = out[0];
  return c;
}

void stop(Child& c) {
  close(c.to);
  close(c.from);
  int st;
  waitpid(c.pid, &st, 0);
}

void roundTrips(benchmark::State& state, const char* exe) {
  Child c = start(exe);
  char req[kRequest], reply[kReply];
  std::memset(req, 0x5a, sizeof req);
  int32_t head[2] = {kRequest, 0x12345678};
  std::memcpy(req, head, sizeof head);
  for (auto _ : state) {
    if (!writeAll(c.to, req, kRequest) || !readAll(c.from, reply, kReply)) {
      state.SkipWithError("helper stopped");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  stop(c);
  state.SetItemsProcessed(state.iterations());
}

void BM_HelperRoundTrip(benchmark::State& state) { roundTrips(state, WINNETCONF_EXE); }
void BM_BarePipeEcho(benchmark::State& state) { roundTrips(state, nullptr); }

BENCHMARK(BM_HelperRoundTrip);
BENCHMARK(BM_BarePipeEcho);

}  // namespace

BENCHMARK_MAIN();
