// Reliable messaging against a raw UDP stop-and-wait loop on loopback, with
// 996-byte frames: a ping-pong (a frame out, the same frame back) and a
// window-1 stream (a frame out, its acknowledgement back). A second raw
// ping-pong sends what reliable messaging puts on the wire for one (each
// frame answered by a 16-byte acknowledgement first), the floor of its
// exchange. The far end is a second process; both run in a network
// namespace of their own.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>

#include <string>

#include "bench_ratio.h"
#include "prm_testnet.h"

namespace {

constexpr size_t kFrame = 996;
constexpr uint16_t kPrmPort = 7000;
constexpr uint16_t kRawPort = 7100;

int prmSock = -1;
int rawSock = -1;
int completions = 0;
void onResult(PrmResult_t r) {
  if (r.RC == 0) ++completions;
}

// Receives until a message is delivered; false on error.
bool deliver(char* buf, int* len) {
  for (;;) {
    struct pollfd f{prmSock, POLLIN, 0};
    if (poll(&f, 1, 1000) <= 0) return false;
    int node = -1;
    unsigned long flags = 0;
    *len = static_cast<int>(kFrame);
    int rc = PrmRecvFrom(&node, buf, len, &flags);
    if (rc == 0) return true;
    if (rc != -2) return false;
  }
}

// Runs the protocol until the count of completions reaches n.
bool waitCompletions(int n) {
  char buf[kFrame + PRM_MAX_TRAILER_SIZE];
  while (completions < n) {
    struct pollfd f{prmSock, POLLIN, 0};
    if (poll(&f, 1, 1000) <= 0) return false;
    int node = -1, len = static_cast<int>(kFrame);
    unsigned long flags = 0;
    if (PrmRecvFrom(&node, buf, &len, &flags) == -1) return false;
  }
  return true;
}

// The far end: echoes 'P' frames through reliable messaging and answers raw
// frames with the frame ('P'), a 16-byte acknowledgement ('S'), or both, the
// acknowledgement first ('Q'); acknowledgements ('A') take no answer.
[[noreturn]] void serve(const std::string& dir) {
  topsvcs::TopoDaemon d;
  if (!prmtest::startDaemon(d, dir + "/sock2", 2, {1})) _exit(90);
  int rs = prmtest::boundSocket(2, kPrmPort);
  if (rs < 0 || PrmInit("far=7000", onResult, &rs, nullptr) != 0 || PrmSet(1, 1000, 0, 1) != 0) _exit(91);
  prmSock = rs;
  int raw = prmtest::boundSocket(2, kRawPort);
  static char frames[64][kFrame + PRM_MAX_TRAILER_SIZE];
  int next = 0;
  for (;;) {
    struct pollfd f[2] = {{rs, POLLIN, 0}, {raw, POLLIN, 0}};
    if (poll(f, 2, -1) <= 0) continue;
    if (f[0].revents & POLLIN) {
      char* buf = frames[next];
      int node = -1, len = static_cast<int>(kFrame);
      unsigned long flags = 0;
      if (PrmRecvFrom(&node, buf, &len, &flags) == 0 && buf[0] == 'P') {
        PrmSendTo(1, buf, len, next + 1, 0);
        next = (next + 1) % 64;
      }
    }
    if (f[1].revents & POLLIN) {
      char buf[kFrame];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(raw, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0 && buf[0] != 'A') {
        if (buf[0] == 'Q') sendto(raw, buf, 16, 0, reinterpret_cast<sockaddr*>(&from), fl);
        const size_t answer = buf[0] == 'S' ? 16 : static_cast<size_t>(n);
        sendto(raw, buf, answer, 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    }
  }
}

void BM_PrmPingPong(benchmark::State& state) {
  static char out[kFrame];
  memset(out, 'P', sizeof out);
  char in[kFrame + PRM_MAX_TRAILER_SIZE];
  int handle = 0;
  for (auto _ : state) {
    int len = 0;
    if (PrmSendTo(2, out, kFrame, ++handle, 0) != 0 || !deliver(in, &len) || len != kFrame) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  waitCompletions(handle);
  completions = 0;
  state.SetItemsProcessed(state.iterations());
}

void BM_PrmStream(benchmark::State& state) {
  static char out[kFrame];
  memset(out, 'S', sizeof out);
  int handle = 0;
  completions = 0;
  for (auto _ : state) {
    if (PrmSendTo(2, out, kFrame, ++handle, 0) != 0 || !waitCompletions(handle)) {
      state.SkipWithError("send failed");
      break;
    }
  }
  completions = 0;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrame));
}

// The raw socket's peer on node 2.
sockaddr_in rawPeer() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kRawPort);
  to.sin_addr.s_addr = htonl(prmtest::nodeAddr(2));
  return to;
}

void rawLoop(benchmark::State& state, char kind) {
  char out[kFrame];
  memset(out, kind, sizeof out);
  char in[kFrame];
  const sockaddr_in to = rawPeer();
  for (auto _ : state) {
    sendto(rawSock, out, sizeof out, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    struct pollfd f{rawSock, POLLIN, 0};
    if (poll(&f, 1, 1000) <= 0 || recv(rawSock, in, sizeof in, 0) <= 0) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (kind == 'S') state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrame));
}

void BM_RawPingPong(benchmark::State& state) { rawLoop(state, 'P'); }

// The frame out, its acknowledgement and the frame back, then the
// acknowledgement of that frame: four datagrams, as reliable messaging sends.
void BM_RawAckedPingPong(benchmark::State& state) {
  char out[kFrame];
  memset(out, 'Q', sizeof out);
  char ack[16];
  memset(ack, 'A', sizeof ack);
  char in[kFrame];
  const sockaddr_in to = rawPeer();
  for (auto _ : state) {
    sendto(rawSock, out, sizeof out, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ssize_t n = 0;
    while (n != static_cast<ssize_t>(kFrame)) {
      struct pollfd f{rawSock, POLLIN, 0};
      if (poll(&f, 1, 1000) <= 0 || (n = recv(rawSock, in, sizeof in, 0)) <= 0) {
        state.SkipWithError("raw exchange failed");
        return;
      }
    }
    sendto(rawSock, ack, sizeof ack, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_RawStream(benchmark::State& state) { rawLoop(state, 'S'); }

BENCHMARK(BM_PrmPingPong);
BENCHMARK(BM_RawPingPong);
BENCHMARK(BM_RawAckedPingPong);
BENCHMARK(BM_PrmStream);
BENCHMARK(BM_RawStream);

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWNET) != 0 || !prmtest::loopbackUp()) {
    fprintf(stderr, "needs a network namespace of its own (root)\n");
    return 1;
  }
  char tmpl[] = "/tmp/prmbenchXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string dir = tmpl;
  pid_t far = fork();
  if (far == 0) serve(dir);
  topsvcs::TopoDaemon d;
  if (!prmtest::startDaemon(d, dir + "/sock1", 1, {2})) return 1;
  prmSock = prmtest::boundSocket(1, kPrmPort);
  rawSock = prmtest::boundSocket(1, kRawPort);
  if (prmSock < 0 || rawSock < 0 || PrmInit("near=7000", onResult, &prmSock, nullptr) != 0 ||
      PrmSet(1, 1000, 0, 1) != 0)
    return 1;
  usleep(100000);  // the far end starts
  benchmark::Initialize(&argc, argv);
  BaselineReporter report;
  benchmark::RunSpecifiedBenchmarks(&report);
  report.printBeside("one-message ping-pong (raw UDP the baseline)", "BM_PrmPingPong", "BM_RawPingPong", "ns");
  report.printBeside("one-message ping-pong (raw UDP in its four datagrams the baseline)", "BM_PrmPingPong",
                     "BM_RawAckedPingPong", "ns");
  report.printBeside("window-1 stream (raw UDP the baseline)", "BM_PrmStream", "BM_RawStream", "ns");
  benchmark::Shutdown();
  kill(far, SIGTERM);
  waitpid(far, nullptr, 0);
  d.stop();
  std::string rm = "rm -rf " + dir;
  return system(rm.c_str()) == 0 ? 0 : 1;
}
