// 64 KB messages through the fragmenting layer (frames of 968 bytes of data
// and 28 of trailers: 996-byte payloads) against a raw UDP stop-and-wait
// transfer of the same bytes in 996-byte frames, each answered by a 16-byte
// acknowledgement. The far end is a second process; both run in a network
// namespace of their own.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>

#include <string>

#include "bench_ratio.h"
#include "prm_testnet.h"
#include "qz2prm.h"

namespace {

// Times how long one 64 KB message takes to be delivered and confirmed, once through the layer and
// once through a bare send-and-wait loop. main enters the namespace and then forks, so both
// processes share one loopback; the child stays in serve while the parent sets up its sockets and
// the layer before any benchmark runs. The benchmarks reach that setup through the file's globals,
// and onResult turns the layer's completions into counts that the send loop watches.
constexpr size_t kMessage = 65536;
constexpr size_t kFrame = 996;
constexpr uint16_t kPrmPort = 7000;
constexpr uint16_t kRawPort = 7100;

int prmSock = -1;
int rawSock = -1;
int completed = 0;
int failed = 0;
void onResult(PrmResult_t r) {
  if (r.RC == 0)
    ++completed;
  else
    ++failed;
}

// The far end: takes whole messages in through the layer and answers raw
// frames with a 16-byte acknowledgement.
[[noreturn]] void serve(const std::string& dir) {
  topsvcs::TopoDaemon d;
  if (!prmtest::startDaemon(d, dir + "/sock2", 2, {1})) _exit(90);
  int rs = prmtest::boundSocket(2, kPrmPort);
  int icmp = -1;
  if (rs < 0 || qz2PrmInit("far=7000", onResult, &rs, &icmp, 0) != 0 || qz2PrmSet(1, 1000, 0, 1) != 0) _exit(91);
  int raw = prmtest::boundSocket(2, kRawPort);
  for (;;) {
    struct pollfd f[2] = {{rs, POLLIN, 0}, {raw, POLLIN, 0}};
    if (poll(f, 2, -1) <= 0) continue;
    if (f[0].revents & POLLIN) {
      struct iovec v{nullptr, 0};
      int node = -1, len = 0;
      // The zero-length vector makes the layer hand over a buffer of its own, which has to be
      // released here. Fragments that do not yet complete a message return nonzero and leave
      // nothing to free.
      unsigned long flags = 0;
      if (qz2PrmRecvMsg(&node, &v, 1, &len, &flags) == 0 && v.iov_base != nullptr) qz2PrmMsgFree(v.iov_base);
    }
    if (f[1].revents & POLLIN) {
      char buf[kFrame];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(raw, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) sendto(raw, buf, 16, 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }
}

void BM_Qz2PrmMessage64K(benchmark::State& state) {
  static char out[kMessage];
  memset(out, 'M', sizeof out);
  // The vector announces 2048 bytes; the extra room is where the layer may put trailers beyond
  // that length.
  static char in[2048 + PRM_MAX_TRAILER_SIZE];
  ApplicationHandle_t handle = 0;
  completed = failed = 0;
  for (auto _ : state) {
    // One message is in flight at a time: an iteration ends when the count has grown by one, on a
    // failure, or after a second without a packet.
    const int want = completed + 1;
    if (qz2PrmSendTo(2, out, static_cast<int>(kMessage), ++handle, 0) != 0) {
      state.SkipWithError("send failed");
      break;
    }
    while (completed < want && failed == 0) {
      struct pollfd f{prmSock, POLLIN, 0};
      if (poll(&f, 1, 1000) <= 0) break;
      struct iovec v{in, 2048};
      int node = -1, len = 0;
      unsigned long flags = 0;
      // The result is ignored because this call is made to process acknowledgements; progress
      // shows in completed and failed, which onResult updates.
      qz2PrmRecvMsg(&node, &v, 1, &len, &flags);
    }
    if (completed < want) {
      state.SkipWithError("message not completed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMessage));
}

void BM_RawStopAndWait64K(benchmark::State& state) {
  static char out[kMessage];
  memset(out, 'S', sizeof out);
  char ack[kFrame];
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kRawPort);
  to.sin_addr.s_addr = htonl(prmtest::nodeAddr(2));
  for (auto _ : state) {
    // 65536 bytes make 65 full frames of 996 and a last one of 796, so 66 round trips; the layer,
    // with 968 data bytes a frame, needs 68.
    for (size_t at = 0; at < kMessage; at += kFrame) {
      const size_t n = kMessage - at < kFrame ? kMessage - at : kFrame;
      sendto(rawSock, out + at, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      struct pollfd f{rawSock, POLLIN, 0};
      if (poll(&f, 1, 1000) <= 0 || recv(rawSock, ack, sizeof ack, 0) <= 0) {
        state.SkipWithError("raw exchange failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMessage));
}

// Wall time counts because much of the work happens in the other process. It also adds the
// /real_time suffix that main uses to look up the results.
BENCHMARK(BM_Qz2PrmMessage64K)->UseRealTime();
BENCHMARK(BM_RawStopAndWait64K)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // This must come before the fork, or the child would stay in the old namespace, out of reach.
  if (unshare(CLONE_NEWNET) != 0 || !prmtest::loopbackUp()) {
    fprintf(stderr, "needs a network namespace of its own (root)\n");
    return 1;
  }
  char tmpl[] = "/tmp/qz2benchXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string dir = tmpl;
  pid_t far = fork();
  if (far == 0) serve(dir);
  topsvcs::TopoDaemon d;
  if (!prmtest::startDaemon(d, dir + "/sock1", 1, {2})) return 1;
  prmSock = prmtest::boundSocket(1, kPrmPort);
  rawSock = prmtest::boundSocket(1, kRawPort);
  int icmp = -1;
  if (prmSock < 0 || rawSock < 0 || qz2PrmInit("near=7000", onResult, &prmSock, &icmp, 0) != 0 ||
      qz2PrmSet(1, 1000, 0, 1) != 0)
    return 1;
  usleep(100000);  // the far end starts
  benchmark::Initialize(&argc, argv);
  BaselineReporter report;
  benchmark::RunSpecifiedBenchmarks(&report);
  report.printBeside("64 KB message (raw UDP the baseline)", "BM_Qz2PrmMessage64K/real_time", "BM_RawStopAndWait64K/real_time", "ns");
  benchmark::Shutdown();
  // The far end loops without end, so it has to be signalled before waitpid can return.
  kill(far, SIGTERM);
  waitpid(far, nullptr, 0);
  d.stop();
  std::string rm = "rm -rf " + dir;
  return system(rm.c_str()) == 0 ? 0 : 1;
}
