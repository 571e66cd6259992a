// RSA-1024 PKCS#1 v1.5 signing and verifying (SHA-256 of 64 bytes, digest
// included), side by side with OpenSSL's libcrypto on the same key.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <vector>

#include "FyraDigest.h"
#include "FyraRsa.h"

namespace {

// Sign and verify are given this same value. With the hash bit set, the 64 bytes passed are the
// message itself, not a finished digest.
constexpr int32_t kFlags = int32_t(Fyra_RSA_PKCS1) | int32_t(Fyra_RSA_HASH) | int32_t(Fyra_DIGEST_SHA256);

// One key for both libraries: made by OpenSSL, its components handed over.
struct Keys {
  EVP_PKEY* ossl = nullptr;
  Fyra_obj ctx = 0;
  Fyra_obj fyra = 0;
  std::vector<uint8_t> data = std::vector<uint8_t>(64, 0x5a);

  // Any failure aborts, so no benchmark runs with a half-built key. The order of the names is the
  // order in which Fyra__rsaNewKey reads the parts: modulus, public exponent, private exponent,
  // then the CRT values.
  Keys() {
    ossl = EVP_RSA_gen(1024);
    if (ossl == nullptr || Fyra_getDefaultContext(&ctx) != 0) std::abort();
    const char* names[Fyra_RSA_PARTS] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                                         OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                                         OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    // Owns the octets that the parts point into, so it has to live until Fyra__rsaNewKey has
    // returned.
    std::vector<std::vector<uint8_t>> bytes(Fyra_RSA_PARTS);
    Fyra_RsaParts parts[Fyra_RSA_PARTS] = {};
    for (int i = 0; i < Fyra_RSA_PARTS; ++i) {
      // Starting from null makes OpenSSL allocate the number, which is then ours to free.
      BIGNUM* bn = nullptr;
      if (EVP_PKEY_get_bn_param(ossl, names[i], &bn) != 1) std::abort();
      // The shortest big-endian form, without leading zeros: an exponent of 65537 takes 3 octets,
      // 01 00 01.
      bytes[i].resize(size_t(BN_num_bytes(bn)));
      BN_bn2bin(bn, bytes[i].data());
      BN_free(bn);
      parts[i] = {bytes[i].data(), int32_t(bytes[i].size())};
    }
    if (Fyra__rsaNewKey(&fyra, ctx, parts) != 0) std::abort();
  }
  ~Keys() {
    Fyra_dispose(&fyra);
    Fyra_dispose(&ctx);
    EVP_PKEY_free(ossl);
  }
};

// Built on the first call and shared by all four benchmarks; destroyed at program exit.
Keys& keys() {
  static Keys k;
  return k;
}

// A 1024-bit modulus gives 1024 / 8 = 128 octets, and signing returns that length on success.
std::vector<uint8_t> fyraSignature() {
  std::vector<uint8_t> sig(128);
  if (Fyra_rsaSign(keys().fyra, kFlags, 0, keys().data.data(), 64, sig.data()) != 128) std::abort();
  return sig;
}

void BM_Fyra_Rsa1024Sign(benchmark::State& s) {
  std::vector<uint8_t> sig(128);
  for (auto _ : s) {
    benchmark::DoNotOptimize(Fyra_rsaSign(keys().fyra, kFlags, 0, keys().data.data(), 64, sig.data()));
  }
}

void BM_OpenSSL_Rsa1024Sign(benchmark::State& s) {
  std::vector<uint8_t> sig(128);
  for (auto _ : s) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Reset in each round, since EVP_DigestSign reads it as the buffer's capacity and overwrites
    // it with the length written.
    size_t n = sig.size();
    if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, keys().ossl) != 1 ||
        EVP_DigestSign(md, sig.data(), &n, keys().data.data(), 64) != 1)
      std::abort();
    EVP_MD_CTX_free(md);
    benchmark::DoNotOptimize(sig.data());
  }
}

void BM_Fyra_Rsa1024Verify(benchmark::State& s) {
  // Made ahead of the loop, so signing stays out of the measured time.
  auto sig = fyraSignature();
  for (auto _ : s) {
    if (Fyra_rsaVerify(keys().fyra, kFlags, 0, keys().data.data(), 64, sig.data(), 128) != 1) std::abort();
  }
}

void BM_OpenSSL_Rsa1024Verify(benchmark::State& s) {
  auto sig = fyraSignature();  // also shows that OpenSSL accepts ours
  for (auto _ : s) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Compared with 1 because a failure can be 0 or negative.
    if (EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, keys().ossl) != 1 ||
        EVP_DigestVerify(md, sig.data(), sig.size(), keys().data.data(), 64) != 1)
      std::abort();
    EVP_MD_CTX_free(md);
  }
}

}  // namespace

BENCHMARK(BM_Fyra_Rsa1024Sign);
BENCHMARK(BM_OpenSSL_Rsa1024Sign);
BENCHMARK(BM_Fyra_Rsa1024Verify);
BENCHMARK(BM_OpenSSL_Rsa1024Verify);
BENCHMARK_MAIN();
