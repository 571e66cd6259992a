// Sequential writing and reading of a memory file, side by side with a
// standard memory stream and a plain growing buffer.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/IFile.h"

namespace {

// The chunk sizes registered below (16, 256 and 4096) each divide this exactly, so the loops that
// step by chunk end right at kTotal. A size that does not divide it would make the writers
// overshoot and BM_MemcpyRead copy from beyond its source.
constexpr size_t kTotal = 1 << 20;  // bytes written per iteration

std::vector<char> chunkOf(size_t n) { return std::vector<char>(n, 'x'); }

void BM_IFileMemoryWrite(benchmark::State& state) {
  const auto chunk = chunkOf(static_cast<size_t>(state.range(0)));
  // One object serves all iterations, so from the second pass on the open for writing meets blocks
  // left by the pass before. The memory stream and the string start from nothing each time.
  IFile f;
  for (auto _ : state) {
    IFile::fopen("", "wb", &f);
    for (size_t done = 0; done < kTotal; done += chunk.size())
      IFile::fwrite(chunk.data(), 1, static_cast<unsigned>(chunk.size()), &f);
    IFile::fclose(&f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_OpenMemstreamWrite(benchmark::State& state) {
  const auto chunk = chunkOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    for (size_t done = 0; done < kTotal; done += chunk.size())
      fwrite(chunk.data(), 1, chunk.size(), f);
    // The stream settles buf and len when it is flushed or closed, and the buffer belongs to the
    // caller, so the close comes first and free after it.
    fclose(f);
    free(buf);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_StringAppend(benchmark::State& state) {
  const auto chunk = chunkOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string s;
    for (size_t done = 0; done < kTotal; done += chunk.size()) s.append(chunk.data(), chunk.size());
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_IFileMemoryRead(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> out(n);
  IFile f;
  // The file is filled once, outside the timed loop; its content outlasts fclose, and each
  // iteration only reopens it for reading.
  IFile::fopen("", "wb", &f);
  const auto data = chunkOf(kTotal);
  IFile::fwrite(data.data(), 1, kTotal, &f);
  IFile::fclose(&f);
  for (auto _ : state) {
    IFile::fopen("", "rb", &f);
    // A short read ends the loop. With n = 4096 there are 256 full reads and then one that returns
    // 0, so that last empty call is timed as well.
    while (IFile::fread(out.data(), 1, static_cast<unsigned>(n), &f) == n) {
    }
    IFile::fclose(&f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_MemcpyRead(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<char> out(n);
  const auto data = chunkOf(kTotal);
  for (auto _ : state) {
    for (size_t done = 0; done < kTotal; done += n) memcpy(out.data(), data.data() + done, n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

}  // namespace

BENCHMARK(BM_IFileMemoryWrite)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_OpenMemstreamWrite)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_StringAppend)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_IFileMemoryRead)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_MemcpyRead)->Arg(16)->Arg(256)->Arg(4096);

BENCHMARK_MAIN();
