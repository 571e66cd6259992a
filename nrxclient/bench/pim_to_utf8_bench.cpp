// pim_to_utf8 of a single-byte table (CP1252) on 1 MiB of text, beside
// iconv's CP1252 to UTF-8 on the same bytes.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "lumq_codeset.h"
#include "nrx_converters.h"

namespace {

struct Fixture {
  std::string dir;
  lumq::Converter* cv = nullptr;
  std::string text;  // 1 MiB of CP1252
  Fixture() {
    char tmpl[] = "/tmp/nrxbench.XXXXXX";
    dir = mkdtemp(tmpl);
    std::string file = dir + "/1252";
    nrxtest::make_converter_file("CP1252", 1, file);
    cv = lumq::load_converter(file.c_str());
    std::mt19937 rng(1);
    text.resize(1 << 20);
    // Mostly ASCII with one accented or symbol byte in eight, as event texts are.
    static const unsigned char high[] = {0xE9, 0xE8, 0xFC, 0xF6, 0xE4, 0x80, 0xA9, 0xDF};
    for (char& c : text) c = (rng() % 8 == 0) ? char(high[rng() % 8]) : char('a' + rng() % 26);
  }
  ~Fixture() {
    lumq::free_converter(cv);
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_pim_to_utf8_cp1252(benchmark::State& state) {
  Fixture& f = fixture();
  std::string out(3 * f.text.size() + 1, '\0');
  for (auto _ : state) {
    int n = lumq::pim_to_utf8(f.cv, f.text.data(), static_cast<long>(f.text.size()), out.data(), out.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_pim_to_utf8_cp1252);

void BM_iconv_cp1252_to_utf8(benchmark::State& state) {
  Fixture& f = fixture();
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  std::string out(3 * f.text.size() + 1, '\0');
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = f.text.data();
    size_t il = f.text.size();
    char* op = out.data();
    size_t ol = out.size();
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    benchmark::DoNotOptimize(rc);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_iconv_cp1252_to_utf8);

}  // namespace

BENCHMARK_MAIN();
