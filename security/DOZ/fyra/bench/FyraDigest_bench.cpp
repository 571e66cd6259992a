// SHA-256 and SHA-512 over 16 KiB and HMAC-SHA-256 over 16 KiB and 64 bytes
// (keying included in every MAC), side by side with OpenSSL's libcrypto; the
// digests also with the base compression build.
// Unless OPENSSL_ia32cap is already set, the program re-executes itself with
// SHA-NI masked, so OpenSSL runs its integer code paths as this library does.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "FyraHmac.h"

namespace {

std::vector<uint8_t> buffer(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

template <Fyra_digestUpdateFn F>
void BM_Fyra_Digest(benchmark::State& s) {
  auto in = buffer(16384);
  uint8_t out[64];
  for (auto _ : s) {
    F(0, in.data(), 16384, out);
    benchmark::DoNotOptimize(out);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * 16384);
}

// The same with the base compression build (no BMI), where BMI is chosen.
template <Fyra_digestUpdateFn F>
void BM_Fyra_DigestBase(benchmark::State& s) {
  Fyra__sha2Bmi2(0);
  BM_Fyra_Digest<F>(s);
  Fyra__sha2Bmi2(2);
}

void digestOpenssl(benchmark::State& s, const EVP_MD* md) {
  auto in = buffer(16384);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  for (auto _ : s) {
    EVP_Digest(in.data(), in.size(), out, &n, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  s.SetBytesProcessed(int64_t(s.iterations()) * 16384);
}
void BM_OpenSSL_Sha256(benchmark::State& s) { digestOpenssl(s, EVP_sha256()); }
void BM_OpenSSL_Sha512(benchmark::State& s) { digestOpenssl(s, EVP_sha512()); }

void BM_Fyra_HmacSha256(benchmark::State& s) {
  const int32_t len = static_cast<int32_t>(s.range(0));
  auto in = buffer(static_cast<size_t>(len));
  Fyra_obj h = 0;
  uint8_t out[32];
  for (auto _ : s) {
    Fyra_hmacInit(&h, 0, Fyra_DIGEST_SHA256, kKey, 32);
    const int32_t whole = len / 64 * 64;
    if (whole > 0) Fyra_hmac(h, in.data(), whole, nullptr);
    Fyra_hmac(h, in.data() + whole, len - whole, out);
    benchmark::DoNotOptimize(out);
  }
  Fyra_dispose(&h);
  s.SetBytesProcessed(int64_t(s.iterations()) * len);
}

void BM_OpenSSL_HmacSha256(benchmark::State& s) {
  const size_t len = static_cast<size_t>(s.range(0));
  auto in = buffer(len);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  uint8_t out[32];
  size_t n = 0;
  for (auto _ : s) {
    EVP_MAC_init(ctx, kKey, sizeof kKey, params);
    EVP_MAC_update(ctx, in.data(), len);
    EVP_MAC_final(ctx, out, &n, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(len));
}

BENCHMARK_TEMPLATE(BM_Fyra_Digest, Fyra_sha256)->Name("BM_Fyra_Sha256");
BENCHMARK_TEMPLATE(BM_Fyra_DigestBase, Fyra_sha256)->Name("BM_Fyra_Sha256_base");
BENCHMARK(BM_OpenSSL_Sha256);
BENCHMARK_TEMPLATE(BM_Fyra_Digest, Fyra_sha512)->Name("BM_Fyra_Sha512");
BENCHMARK_TEMPLATE(BM_Fyra_DigestBase, Fyra_sha512)->Name("BM_Fyra_Sha512_base");
BENCHMARK(BM_OpenSSL_Sha512);
BENCHMARK(BM_Fyra_HmacSha256)->Arg(16384)->Arg(64);
BENCHMARK(BM_OpenSSL_HmacSha256)->Arg(16384)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("OPENSSL_ia32cap") == nullptr) {
    // SHA extensions (word 1 bit 29) off.
    setenv("OPENSSL_ia32cap", ":~0x20000000", 1);
    execv("/proc/self/exe", argv);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
