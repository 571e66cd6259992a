// AES-128-CBC and triple DES over 16 KiB, SHA-1 and MD5, and the RSA-1024
// private (Chinese remainder) and public block operations, side by side with
// OpenSSL's libcrypto (the anchor, linked into this benchmark only).
//
// The run is like-for-like: unless OPENSSL_ia32cap is already set, the
// program re-executes itself with AES-NI and SHA-NI masked, so OpenSSL runs
// its table and integer code paths as this library does.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "FyraAes.h"
#include "FyraDes.h"
#include "FyraDigest.h"
#include "FyraObject.h"
#include "FyraRsa.h"
#include "VectorFiles.h"

namespace {

// At 16384 bytes the message is a whole number of blocks for both ciphers (1024 of AES's 16 bytes,
// 2048 of DES's 8), so the CBC runs never meet a partial block. A new length should stay a
// multiple of 16.
constexpr int kLen = 16 * 1024;

// The pattern is fixed, so every run and both libraries work on identical input: bytes 0, 1 and 2
// are 7, 138 and 13 (269 mod 256). As 131 is odd, the sequence goes through all 256 byte values
// before it repeats.
std::vector<uint8_t> buffer() {
  std::vector<uint8_t> b(kLen);
  for (int i = 0; i < kLen; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

// AES-128 uses the first 16 bytes and triple DES all 24. The OpenSSL runs read the same array,
// taking as many bytes as the chosen cipher's key length.
const uint8_t kKey[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// The product is formed in 64 bits because a 32-bit int would overflow at 131072 iterations of
// 16384 bytes.
void setBytes(benchmark::State& s) { s.SetBytesProcessed(int64_t(s.iterations()) * kLen); }

// The key object is made once before the loop and disposed after it, so key setup stays out of the
// measured time.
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

// The digest function is a template argument, so one body serves SHA-1 and MD5. Each iteration
// hashes the whole buffer in a single call.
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

// The context is keyed once and never reset, so each iteration continues the CBC chain from the
// last block of the one before. That changes the data but not the amount of work. The 16-byte iv
// covers both ciphers; DES reads just 8 bytes of it.
void cipherOpenssl(benchmark::State& s, const EVP_CIPHER* c) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t iv[16] = {};
  EVP_EncryptInit_ex(ctx, c, nullptr, kKey, iv);
  // With padding off and whole blocks going in, each update gives out exactly kLen bytes and no
  // final call is needed.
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

// RSA-1024 in raw mode on one block, as the message layer uses it.
const char* const kRsa1024[Fyra_RSA_PARTS] = {
    "ca8d2749a0378bd5956e2846f9abd6709b7f22043f3eeacb01a2298de2cff793254bc4038e7273e69c383f0f02a3"
    "5ed13c054ed401ff918722d74634e9801c3d61a315e71d5892825f9d66aa618692be5a1b8729bada34322c7c793b"
    "76619f9f5ff7b4f5a24de450a035b692b729054f628587046db4f88628e27abe081fad73",
    "010001",
    "56402321abf2db3db8e2ee8dc29554bc20cad32e61cc25e90a2a066ddfce550b388f79c955e810c87b6f4c12d539"
    "c20f70f285adaba82b4d131dfe4c5bbdecc7c86aaaf24be8f6c8755885b19d8fc67894e0a99ad5eed7b4f0f17415"
    "5f344cc41c0015aba05ad5932f88dcb321f7d818648f562d4054ecfb5ecfebed07f332c1",
    "ed33eb88588e2861957c6a2c1053a219632bb69f04f1019caa8c57956bbb901bdbe69c281b970a3d895b44500597"
    "a8f5d28ef4b914ee6ff7a82960cd11c3f221",
    "da9a4483b604ecc2f455e37549cd3c2c9dd582a0d29243ea16be7c3339c1b7ec4e0fc7691b08963a7cd9e01c73fc"
    "cc5393495138f7cb22b3d713fbdf1cb81513",
    "3cc3140eb540952f8a2f78b318eb93969544d95f1ad0f1ecc3f3776c1b50ccb5963b18bd5d73ef779bfbf91fd68e"
    "e705318ed539a417002f9cb01ccfeb411a81",
    "9124c0bd1b0be610039f4b6942d94c4ceb772a4691c99fe23bbbba4760dfe8b8b393f2792d03e48b6cfe54b94fa1"
    "d820ddb85e7f8eb78791150b25bf1c187595",
    "9f237777cba5871cb1b397b36d928522508b1157f80c36664b73f12d38476f21979512224cc160d07eaf54a6cd60"
    "545491dd83d4c685de2915a0df5075e07824",
};

// A raw RSA input must be as long as the modulus (128 bytes for 1024 bits) and numerically below
// it. The zero first byte guarantees the second condition, since the modulus starts with 0xca.
std::vector<uint8_t> rsaBlock() {
  std::vector<uint8_t> b(128);
  for (int i = 0; i < 128; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  b[0] = 0;
  return b;
}

// Runs one RSA direction: decrypt is the private operation, encrypt the public one. The entries of
// p point into parts, so parts has to stay alive and unchanged while the key is built.
void fyraRsa(benchmark::State& s, bool priv) {
  Fyra_obj ctx = 0, key = 0;
  Fyra_getDefaultContext(&ctx);
  std::vector<fyratest::Bytes> parts;
  Fyra_RsaParts p[Fyra_RSA_PARTS];
  for (const char* h : kRsa1024) parts.push_back(fyratest::fromHex(h));
  for (int i = 0; i < Fyra_RSA_PARTS; ++i)
    p[i] = {parts[i].data(), static_cast<int32_t>(parts[i].size())};
  // After SkipWithError the loop below runs no iterations, and control still reaches the two
  // dispose calls.
  if (Fyra__rsaNewKey(&key, ctx, p) != 0) s.SkipWithError("key");
  auto in = rsaBlock();
  std::vector<uint8_t> out(128);
  for (auto _ : s) {
    if (priv)
      Fyra_rsaDecrypt(key, Fyra_RSA_RAW, 0, in.data(), 128, out.data());
    else
      Fyra_rsaEncrypt(key, Fyra_RSA_RAW, 0, in.data(), 128, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  Fyra_dispose(&key);
  Fyra_dispose(&ctx);
}

void BM_Fyra_Rsa1024Private(benchmark::State& s) { fyraRsa(s, true); }
void BM_Fyra_Rsa1024Public(benchmark::State& s) { fyraRsa(s, false); }

// Builds the OpenSSL key from the same hex table, the prime factors and CRT values included, so
// both private operations can take the Chinese remainder path. The caller owns the returned key.
EVP_PKEY* opensslRsaKey() {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // The order must match kRsa1024 entry by entry, because the loop pairs them by index.
  const char* names[Fyra_RSA_PARTS] = {
      OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
      OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
      OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  std::vector<BIGNUM*> nums;
  for (int i = 0; i < Fyra_RSA_PARTS; ++i) {
    // BN_hex2bn allocates a number only when the pointer is null, hence a fresh null on each pass.
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, kRsa1024[i]);
    nums.push_back(b);
    OSSL_PARAM_BLD_push_BN(bld, names[i], b);
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(pctx);
  EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // The builder keeps references to the pushed numbers until OSSL_PARAM_BLD_to_param has run, so
  // they are collected in nums and freed only here.
  for (BIGNUM* b : nums) BN_free(b);
  return pkey;
}

void opensslRsa(benchmark::State& s, bool priv) {
  EVP_PKEY* pkey = opensslRsaKey();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  if (priv)
    EVP_PKEY_decrypt_init(ctx);
  else
    EVP_PKEY_encrypt_init(ctx);
  // Padding can be set only once the context has been initialised for an operation, so this
  // follows the init calls.
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  auto in = rsaBlock();
  std::vector<uint8_t> out(128);
  for (auto _ : s) {
    // len goes in as the buffer's capacity and comes back as the bytes written, so it is set again
    // for every call.
    size_t len = out.size();
    if (priv)
      EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size());
    else
      EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
}

void BM_OpenSSL_Rsa1024Private(benchmark::State& s) { opensslRsa(s, true); }
void BM_OpenSSL_Rsa1024Public(benchmark::State& s) { opensslRsa(s, false); }

// Benchmarks run in the order registered, which puts each Fyra result directly above its OpenSSL
// counterpart.
BENCHMARK(BM_Fyra_Aes128Cbc);
BENCHMARK(BM_OpenSSL_Aes128Cbc);
BENCHMARK(BM_Fyra_TripleDesCbc);
BENCHMARK(BM_OpenSSL_TripleDesCbc);
BENCHMARK_TEMPLATE(BM_Fyra_Digest, Fyra_sha)->Name("BM_Fyra_Sha1");
BENCHMARK(BM_OpenSSL_Sha1);
BENCHMARK_TEMPLATE(BM_Fyra_Digest, Fyra_md5)->Name("BM_Fyra_Md5");
BENCHMARK(BM_OpenSSL_Md5);
BENCHMARK(BM_Fyra_Rsa1024Private);
BENCHMARK(BM_OpenSSL_Rsa1024Private);
BENCHMARK(BM_Fyra_Rsa1024Public);
BENCHMARK(BM_OpenSSL_Rsa1024Public);

}  // namespace

int main(int argc, char** argv) {
  // OpenSSL reads this variable while it initialises, so the process has to start again for the
  // mask to count. The new process finds the variable set and skips this branch, which prevents an
  // endless restart; argv is passed on, so benchmark flags survive. execv returns only on failure,
  // and the benchmarks then run in the current process.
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
