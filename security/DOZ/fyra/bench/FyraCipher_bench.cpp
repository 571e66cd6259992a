// AES-128-CBC and triple DES over 16 KiB, SHA-1 and MD5, side by side with
// OpenSSL's libcrypto (the anchor, linked into this benchmark only).
//
// The run is like-for-like: unless OPENSSL_ia32cap is already set, the
// program re-executes itself with AES-NI and SHA-NI masked, so OpenSSL runs
// its table and integer code paths as this library does.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "FyraAes.h"
#include "FyraDes.h"
#include "FyraDigest.h"

namespace {

constexpr int kLen = 16 * 1024;

std::vector<uint8_t> buffer() {
  std::vector<uint8_t> b(kLen);
  for (int i = 0; i < kLen; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

const uint8_t kKey[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

void setBytes(benchmark::State& s) { s.SetBytesProcessed(int64_t(s.iterations()) * kLen); }

void BM_Fyra_Aes128Cbc(benchmark::State& s) {
  Fyra_obj key = 0;
  Fyra_aesKey(&key, 0, 0, kKey, 16, 16);
  auto in = buffer();
  std::vector<uint8_t> out(kLen);
  uint8_t iv[16] = {};
  for (auto _ : s) {
    Fyra_aes(key, 0, iv, in.data(), out.data(), kLen);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(s);
  Fyra_dispose(&key);
}

void BM_Fyra_TripleDesCbc(benchmark::State& s) {
  Fyra_obj key = 0;
  Fyra_desKey(&key, 0, 0, kKey, 24);
  auto in = buffer();
  std::vector<uint8_t> out(kLen);
  uint8_t iv[8] = {};
  for (auto _ : s) {
    Fyra_des(key, 0, iv, in.data(), out.data(), kLen);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(s);
  Fyra_dispose(&key);
}

template <Fyra_digestUpdateFn F>
void BM_Fyra_Digest(benchmark::State& s) {
  auto in = buffer();
  uint8_t out[36];
  for (auto _ : s) {
    F(0, in.data(), kLen, out);
    benchmark::DoNotOptimize(out);
  }
  setBytes(s);
}

void cipherOpenssl(benchmark::State& s, const EVP_CIPHER* c) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t iv[16] = {};
  EVP_EncryptInit_ex(ctx, c, nullptr, kKey, iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  auto in = buffer();
  std::vector<uint8_t> out(kLen + 32);
  int n = 0;
  for (auto _ : s) {
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), kLen);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(s);
  EVP_CIPHER_CTX_free(ctx);
}

void BM_OpenSSL_Aes128Cbc(benchmark::State& s) { cipherOpenssl(s, EVP_aes_128_cbc()); }
void BM_OpenSSL_TripleDesCbc(benchmark::State& s) { cipherOpenssl(s, EVP_des_ede3_cbc()); }

void digestOpenssl(benchmark::State& s, const EVP_MD* md) {
  auto in = buffer();
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  for (auto _ : s) {
    EVP_Digest(in.data(), kLen, out, &n, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  setBytes(s);
}

void BM_OpenSSL_Sha1(benchmark::State& s) { digestOpenssl(s, EVP_sha1()); }
void BM_OpenSSL_Md5(benchmark::State& s) { digestOpenssl(s, EVP_md5()); }

BENCHMARK(BM_Fyra_Aes128Cbc);
BENCHMARK(BM_OpenSSL_Aes128Cbc);
BENCHMARK(BM_Fyra_TripleDesCbc);
BENCHMARK(BM_OpenSSL_TripleDesCbc);
BENCHMARK_TEMPLATE(BM_Fyra_Digest, Fyra_sha)->Name("BM_Fyra_Sha1");
BENCHMARK(BM_OpenSSL_Sha1);
BENCHMARK_TEMPLATE(BM_Fyra_Digest, Fyra_md5)->Name("BM_Fyra_Md5");
BENCHMARK(BM_OpenSSL_Md5);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("OPENSSL_ia32cap") == nullptr) {
    // AES-NI (word 0 bit 57) and SHA extensions (word 1 bit 29) off.
    setenv("OPENSSL_ia32cap", "~0x200000000000000:~0x20000000", 1);
    execv("/proc/self/exe", argv);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
