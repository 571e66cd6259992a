// 1 MiB of update data split into pieces, each piece turned to the other
// byte order, swapped back by the receiver and reassembled; at the
// unknown limit (2048) and at 64 KiB, side by side with a memcpy of 1 MiB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "RMvuMessages.h"

using namespace kelvo_rmf3v;

namespace {

constexpr uint32_t kData = 1u << 20;

// A native piece in the other byte order, as that sender writes it.
void toForeign(RMvuSendMsg* m) {
  m->hdr.sourceEnv ^= kRMvuBigEndian;
  m->hdr.reqCode = __builtin_bswap16(m->hdr.reqCode);
  m->hdr.length = __builtin_bswap32(m->hdr.length);
  m->hdr.nodeId = __builtin_bswap64(m->hdr.nodeId);
  m->hdr.provider = __builtin_bswap32(m->hdr.provider);
  m->totalLength = __builtin_bswap32(m->totalLength);
  m->offset = __builtin_bswap32(m->offset);
}

std::vector<char> payload() {
  std::vector<char> d(kData);
  for (uint32_t i = 0; i < kData; ++i) d[i] = char(i * 31);
  return d;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<char> src = payload(), dst(kData);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), kData);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kData);
}
BENCHMARK(BM_Memcpy);

// The sender's side only.
void BM_Split(benchmark::State& state) {
  const RMvuSender self{1, 1, 2, uint32_t(state.range(0))};
  std::vector<char> src = payload();
  RMVuMsgBuffer buf{0, {nullptr}};
  for (auto _ : state) {
    RMvuBuildSendMsg(self, kRMvuReqData, buf, kRMvuFirstPiece, src.data(), kData, "C");
    while (buf.msgU.pV2->length != 0) RMvuBuildSendMsg(self, kRMvuReqData, buf, 0, src.data(), kData, "C");
    benchmark::ClobberMemory();
  }
  RMvuFreeBuffer(buf);
  state.SetBytesProcessed(int64_t(state.iterations()) * kData);
}
BENCHMARK(BM_Split)->Arg(2048)->Arg(64 * 1024);

void BM_SplitSwapReassemble(benchmark::State& state) {
  const RMvuSender self{1, 1, 2, uint32_t(state.range(0))};
  std::vector<char> src = payload();
  RMVuMsgBuffer buf{0, {nullptr}};
  RMvuRecvArea area;
  for (auto _ : state) {
    RMvuBuildSendMsg(self, kRMvuReqData, buf, kRMvuFirstPiece, src.data(), kData, "C");
    while (buf.msgU.pV2->length != 0) {
      RMvuMsgHdr* m = buf.msgU.pV2;
      const uint32_t len = m->length;
      toForeign(reinterpret_cast<RMvuSendMsg*>(m));
      if (RMvuReadMessage(m, len) == nullptr) state.SkipWithError("length");
      if (RMvuAccumulateMsg(area, m, len) < 0) state.SkipWithError("refused");
      RMvuBuildSendMsg(self, kRMvuReqData, buf, 0, src.data(), kData, "C");
    }
    benchmark::DoNotOptimize(area.pItsRecvdMsgBlob);
  }
  if (memcmp(area.pItsRecvdMsgBlob, src.data(), kData) != 0) state.SkipWithError("data differs");
  RMvuFreeBuffer(buf);
  RMvuFreeRecvArea(area);
  state.SetBytesProcessed(int64_t(state.iterations()) * kData);
}
BENCHMARK(BM_SplitSwapReassemble)->Arg(2048)->Arg(64 * 1024);

}  // namespace

BENCHMARK_MAIN();
