// DSA-1024/160 signing and Diffie-Hellman agreement over the 1024-bit fixed
// group, side by side with OpenSSL's libcrypto on the same keys; the signing
// time split by the leading zero bits of the nonce, and the agreement time of
// imported keys by the leading zero bits of their private value, both of
// which a constant-time implementation keeps flat.
//
// The split runs are meant to be pinned to one core
// (taskset -c N fyra_FyraDsaDh_bench --benchmark_filter=By); each reports
// medians, the slope of the median per leading zero bit and Welch's t of the
// short values against the full-length ones.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "FyraBnPrime.h"
#include "FyraDh.h"
#include "FyraDsa.h"
#include "FyraKeys.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bnBytes(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) std::abort();
  Bytes out(size_t(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

Bytes digits(const bn_digit* d, int32_t n) {
  Bytes out(size_t(4 * n));
  bn_writeData(out.data(), 4 * n, d, n);
  return out;
}

const Fyra_DsaKey* record(Fyra_obj key) { return static_cast<const Fyra_DsaKey*>(Fyra_data(key)); }

// A DSA key made by OpenSSL and handed to both libraries.
struct DsaKeys {
  EVP_PKEY* ossl = nullptr;
  Fyra_obj ctx = 0, fyra = 0;
  Bytes digest = Bytes(20, 0x5a);

  DsaKeys() {
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* params = nullptr;
    if (pc == nullptr || EVP_PKEY_paramgen_init(pc) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_bits(pc, 1024) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pc, 160) != 1 || EVP_PKEY_paramgen(pc, &params) != 1)
      std::abort();
    EVP_PKEY_CTX_free(pc);
    EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new(params, nullptr);
    if (kc == nullptr || EVP_PKEY_keygen_init(kc) != 1 || EVP_PKEY_keygen(kc, &ossl) != 1) std::abort();
    EVP_PKEY_CTX_free(kc);
    EVP_PKEY_free(params);
    if (Fyra_getDefaultContext(&ctx) != 0) std::abort();
    const char* names[Fyra_DSA_PARTS] = {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q,
                                         OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY,
                                         OSSL_PKEY_PARAM_PRIV_KEY};
    std::vector<Bytes> bytes;
    Fyra_DsaParts parts[Fyra_DSA_PARTS];
    for (const char* n : names) bytes.push_back(bnBytes(ossl, n));
    for (int i = 0; i < Fyra_DSA_PARTS; ++i) parts[i] = {bytes[i].data(), int32_t(bytes[i].size())};
    if (Fyra__dsaNewKey(&fyra, ctx, Fyra_T_DSA_PRIVATE_KEY, parts) != 0) std::abort();
  }
  ~DsaKeys() {
    Fyra_dispose(&fyra);
    Fyra_dispose(&ctx);
    EVP_PKEY_free(ossl);
  }
};

DsaKeys& dsa() {
  static DsaKeys k;
  return k;
}

void BM_Fyra_Dsa1024Sign(benchmark::State& s) {
  uint8_t sig[40];
  for (auto _ : s) {
    if (Fyra_dsaSign(dsa().fyra, 0, 0, dsa().digest.data(), 20, sig) != 40) std::abort();
    benchmark::DoNotOptimize(sig);
  }
}

void BM_OpenSSL_Dsa1024Sign(benchmark::State& s) {
  uint8_t sig[64];
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(dsa().ossl, nullptr);
  if (c == nullptr || EVP_PKEY_sign_init(c) != 1) std::abort();
  for (auto _ : s) {
    size_t n = sizeof sig;
    if (EVP_PKEY_sign(c, sig, &n, dsa().digest.data(), 20) != 1) std::abort();
    benchmark::DoNotOptimize(sig);
  }
  EVP_PKEY_CTX_free(c);
}

// The nonce of a signature, from the private key: k = s^-1 (H + x r) mod q.
int32_t nonceBits(const Fyra_DsaKey* k, const uint8_t digest[20], const uint8_t sig[40]) {
  bn_digit H[5], r[5], s[5], w[5], xr[11] = {}, t[5], kk[5];
  bn_readData(H, 5, digest, 20);
  bn_readData(r, 5, sig, 20);
  bn_readData(s, 5, sig + 20, 20);
  bn_modinv(w, s, 5, k->q, 5);
  bn_mul_n(xr, k->x, r, 5);
  xr[10] = bn_add_nm(xr, xr, 10, H, 5);
  bn_div_qr(nullptr, t, xr, 11, k->q, 5);
  bn_mulmod(kk, w, 5, t, 5, k->q, 5);
  return bn_bitLen(kk, 5);
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Welch's t of the means of a and b, each without its slowest 5 % (the
// interruptions of a shared machine).
double welchT(std::vector<double> a, std::vector<double> b) {
  auto trimmedStats = [](std::vector<double>& v, double* mean, double* var) {
    std::sort(v.begin(), v.end());
    v.resize(v.size() - v.size() / 20);
    double s = 0, ss = 0;
    for (double x : v) s += x;
    *mean = s / double(v.size());
    for (double x : v) ss += (x - *mean) * (x - *mean);
    *var = ss / double(v.size() - 1);
  };
  if (a.size() < 10 || b.size() < 10) return 0;
  double ma, va, mb, vb;
  trimmedStats(a, &ma, &va);
  trimmedStats(b, &mb, &vb);
  return (ma - mb) / std::sqrt(va / double(a.size()) + vb / double(b.size()));
}

// Least squares of 100 ln(median) against x, each point weighted by its
// samples: the change of the median in percent per unit of x.
double slopePercent(const std::vector<std::pair<double, std::vector<double>>>& points) {
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, samples] : points) {
    const double w = double(samples.size()), y = 100.0 * std::log(median(samples));
    sw += w;
    sx += w * x;
    sy += w * y;
    sxx += w * x * x;
    sxy += w * x * y;
  }
  return (sw * sxy - sx * sy) / (sw * sxx - sx * sx);
}

// One signature an iteration, each timed on its own and filed under the
// nonce's leading zero bits (below q's length). Counters: the median time
// (ns) for 0 to 5 leading zeros, the slope of the median per leading zero
// bit in percent over every count with 100 samples or more, and Welch's t of
// the nonces with 3 or more leading zeros against those with none.
template <typename Sign>
void signByNonceLength(benchmark::State& s, Sign sign) {
  const Fyra_DsaKey* k = record(dsa().fyra);
  const int32_t qBits = bn_bitLen(k->q, 5);
  std::vector<std::vector<double>> byZeros(24);
  uint8_t sig[40];
  Bytes digest = dsa().digest;
  for (auto _ : s) {
    const auto t0 = std::chrono::steady_clock::now();
    sign(digest.data(), sig);
    const auto t1 = std::chrono::steady_clock::now();
    const size_t zeros = size_t(qBits - nonceBits(k, digest.data(), sig));
    if (zeros < byZeros.size())
      byZeros[zeros].push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    ++digest[0];
  }
  std::vector<std::pair<double, std::vector<double>>> points;
  std::vector<double> short3;
  for (size_t z = 0; z < byZeros.size(); ++z) {
    if (byZeros[z].empty()) continue;
    if (z <= 5) s.counters["lz" + std::to_string(z) + "_ns"] = median(byZeros[z]);
    if (z >= 3) short3.insert(short3.end(), byZeros[z].begin(), byZeros[z].end());
    if (byZeros[z].size() >= 100) points.emplace_back(double(z), byZeros[z]);
  }
  if (points.size() >= 2) s.counters["pct_per_zero_bit"] = slopePercent(points);
  s.counters["welch_t_lz3plus"] = welchT(short3, byZeros[0]);
}

void BM_Fyra_Dsa1024SignByNonceLength(benchmark::State& s) {
  signByNonceLength(s, [](const uint8_t* digest, uint8_t sig[40]) {
    if (Fyra_dsaSign(dsa().fyra, 0, 0, digest, 20, sig) != 40) std::abort();
  });
}

// OpenSSL's signatures of the same key, r and s taken out of their DER form.
void BM_OpenSSL_Dsa1024SignByNonceLength(benchmark::State& s) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(dsa().ossl, nullptr);
  if (c == nullptr || EVP_PKEY_sign_init(c) != 1) std::abort();
  signByNonceLength(s, [c](const uint8_t* digest, uint8_t sig[40]) {
    uint8_t der[64];
    size_t n = sizeof der;
    if (EVP_PKEY_sign(c, der, &n, digest, 20) != 1) std::abort();
    const uint8_t* at = der;
    DSA_SIG* ds = d2i_DSA_SIG(nullptr, &at, long(n));
    const BIGNUM *r = nullptr, *sv = nullptr;
    DSA_SIG_get0(ds, &r, &sv);
    if (ds == nullptr || BN_bn2binpad(r, sig, 20) != 20 || BN_bn2binpad(sv, sig + 20, 20) != 20)
      std::abort();
    DSA_SIG_free(ds);
  });
  EVP_PKEY_CTX_free(c);
}

// DER of a tag and its content.
Bytes der(uint8_t tag, const Bytes& c) {
  Bytes out = {tag};
  if (c.size() >= 256) {
    out.push_back(0x82);
    out.push_back(uint8_t(c.size() >> 8));
  } else if (c.size() >= 128) {
    out.push_back(0x81);
  }
  out.push_back(uint8_t(c.size()));
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

Bytes integer(Bytes v) {
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  return der(0x02, v);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A Diffie-Hellman private key of p and g = 7 imported from PKCS#8; its
// private value keeps the width of p.
Fyra_obj importDh(Fyra_obj ctx, const Bytes& p, const Bytes& x) {
  const Bytes oid = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01};
  Bytes pkcs8 = der(0x30, cat({{0x02, 0x01, 0x00}, der(0x30, cat({oid, der(0x30, cat({integer(p), integer({7})}))})),
                               der(0x04, integer(x))}));
  Fyra_obj key = 0;
  if (Fyra_importKey(&key, ctx, Fyra_KEYFMT_PKCS8, pkcs8.data(), int32_t(pkcs8.size())) != 0) std::abort();
  return key;
}

// Two key pairs of the 1024-bit fixed group; B's private value also as an
// imported key (PKCS#8), whose private value keeps the width of p.
struct DhKeys {
  Fyra_obj ctx = 0, a = 0, b = 0, imported = 0;
  EVP_PKEY *osslA = nullptr, *osslB = nullptr;
  Bytes yA, yB;

  static Bytes own(Fyra_obj key) {
    Bytes out(size_t(record(key)->pBytes));
    if (Fyra_dh(key, nullptr, 0, out.data()) != int32_t(out.size())) std::abort();
    return out;
  }
  static EVP_PKEY* ossl(Fyra_obj key, bool withPrivate) {
    const Fyra_DsaKey* k = record(key);
    Bytes p = digits(k->p, k->pDigits), g = digits(k->g, k->pDigits), y = own(key),
          x = digits(k->x, dhPrivateDigits(key));
    BIGNUM *P = BN_bin2bn(p.data(), int(p.size()), nullptr), *G = BN_bin2bn(g.data(), int(g.size()), nullptr),
           *Y = BN_bin2bn(y.data(), int(y.size()), nullptr), *X = BN_bin2bn(x.data(), int(x.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, P);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, G);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, Y);
    if (withPrivate) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, X);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY* out = nullptr;
    if (c == nullptr || EVP_PKEY_fromdata_init(c) != 1 ||
        EVP_PKEY_fromdata(c, &out, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1)
      std::abort();
    EVP_PKEY_CTX_free(c);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* v : {P, G, Y, X}) BN_clear_free(v);
    return out;
  }

  DhKeys() {
    if (Fyra_getDefaultContext(&ctx) != 0 || Fyra_dhKeyGen(&a, ctx, 0, Fyra_DH_GROUP_1024) != 0 ||
        Fyra_dhKeyGen(&b, ctx, 0, Fyra_DH_GROUP_1024) != 0)
      std::abort();
    yA = own(a);
    yB = own(b);
    // B's 20-byte private value in PKCS#8.
    const Fyra_DsaKey* k = record(b);
    imported = importDh(ctx, digits(k->p, k->pDigits), digits(k->x, 5));
    if (own(imported) != yB) std::abort();
    osslA = ossl(a, false);
    osslB = ossl(b, true);
  }
  ~DhKeys() {
    EVP_PKEY_free(osslA);
    EVP_PKEY_free(osslB);
    for (Fyra_obj* o : {&a, &b, &imported, &ctx}) Fyra_dispose(o);
  }
};

DhKeys& dh() {
  static DhKeys k;
  return k;
}

void agreeWith(benchmark::State& s, Fyra_obj key) {
  Bytes z(128);
  const Bytes& peer = dh().yA;
  for (auto _ : s) {
    if (Fyra_dh(key, peer.data(), int32_t(peer.size()), z.data()) != 128) std::abort();
    benchmark::DoNotOptimize(z.data());
  }
}

void BM_Fyra_Dh1024Agree(benchmark::State& s) { agreeWith(s, dh().b); }

// The same private value as an imported key, exponentiated over all of p's width.
void BM_Fyra_Dh1024AgreeImportedKey(benchmark::State& s) { agreeWith(s, dh().imported); }

void BM_OpenSSL_Dh1024Agree(benchmark::State& s) {
  Bytes z(128), want(128);
  if (Fyra_dh(dh().b, dh().yA.data(), 128, want.data()) != 128) std::abort();
  for (auto _ : s) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(dh().osslB, nullptr);
    size_t n = z.size();
    if (c == nullptr || EVP_PKEY_derive_init(c) != 1 || EVP_PKEY_derive_set_peer_ex(c, dh().osslA, 0) != 1 ||
        EVP_PKEY_CTX_set_dh_pad(c, 1) != 1 || EVP_PKEY_derive(c, z.data(), &n) != 1 || n != 128)
      std::abort();
    EVP_PKEY_CTX_free(c);
    benchmark::DoNotOptimize(z.data());
  }
  if (z != want) std::abort();  // both libraries agree on the value
}

// Imported keys whose private values have 1023 down to 16 bits (the rest
// of each drawn from a seeded generator), for both libraries.
struct DhLengths {
  static constexpr int kBits[] = {1023, 1008, 768, 512, 256, 16};
  std::vector<Fyra_obj> fyra;
  std::vector<EVP_PKEY*> ossl;
  DhLengths() {
    std::mt19937 gen(74);
    const Fyra_DsaKey* k = record(dh().b);
    const Bytes p = digits(k->p, k->pDigits);
    for (int bits : kBits) {
      Bytes x(size_t((bits + 7) / 8));
      for (auto& b : x) b = uint8_t(gen());
      x[0] &= uint8_t(0xFF >> (8 * x.size() - size_t(bits)));
      x[0] |= uint8_t(0x80 >> (8 * x.size() - size_t(bits)));
      fyra.push_back(importDh(dh().ctx, p, x));
      ossl.push_back(DhKeys::ossl(fyra.back(), true));
    }
  }
  ~DhLengths() {
    for (auto& o : fyra) Fyra_dispose(&o);
    for (EVP_PKEY* o : ossl) EVP_PKEY_free(o);
  }
};

DhLengths& dhLengths() {
  static DhLengths k;
  return k;
}

// Each iteration times one agreement with every key, in an order that turns
// by one key an iteration. Counters: the median (ns) per length of x, the
// slope of the median per leading zero bit of x in percent, and for each
// shorter x the change of its median against the 1023-bit one (percent) and
// Welch's t of the two.
template <typename Agree>
void agreeByPrivateLength(benchmark::State& s, Agree agree) {
  constexpr size_t kKeys = std::size(DhLengths::kBits);
  dhLengths();
  std::vector<std::vector<double>> times(kKeys);
  size_t turn = 0;
  for (auto _ : s) {
    for (size_t j = 0; j < kKeys; ++j) {
      const size_t i = (turn + j) % kKeys;
      const auto t0 = std::chrono::steady_clock::now();
      agree(i);
      const auto t1 = std::chrono::steady_clock::now();
      times[i].push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    ++turn;
  }
  std::vector<std::pair<double, std::vector<double>>> points;
  const double full = median(times[0]);
  for (size_t i = 0; i < kKeys; ++i) {
    const std::string b = std::to_string(DhLengths::kBits[i]);
    const double m = median(times[i]);
    s.counters["x" + b + "_ns"] = m;
    if (i > 0) {
      s.counters["pct_x" + b] = 100.0 * (m / full - 1.0);
      s.counters["welch_t_x" + b] = welchT(times[i], times[0]);
    }
    points.emplace_back(double(1024 - DhLengths::kBits[i]), times[i]);
  }
  s.counters["pct_per_zero_bit"] = slopePercent(points);
}

void BM_Fyra_Dh1024AgreeByPrivateLength(benchmark::State& s) {
  Bytes z(128);
  agreeByPrivateLength(s, [&](size_t i) {
    if (Fyra_dh(dhLengths().fyra[i], dh().yA.data(), 128, z.data()) != 128) std::abort();
    benchmark::DoNotOptimize(z.data());
  });
}

void BM_OpenSSL_Dh1024AgreeByPrivateLength(benchmark::State& s) {
  Bytes z(128);
  agreeByPrivateLength(s, [&](size_t i) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(dhLengths().ossl[i], nullptr);
    size_t n = z.size();
    if (c == nullptr || EVP_PKEY_derive_init(c) != 1 || EVP_PKEY_derive_set_peer_ex(c, dh().osslA, 0) != 1 ||
        EVP_PKEY_CTX_set_dh_pad(c, 1) != 1 || EVP_PKEY_derive(c, z.data(), &n) != 1 || n != 128)
      std::abort();
    EVP_PKEY_CTX_free(c);
    benchmark::DoNotOptimize(z.data());
  });
}

}  // namespace

BENCHMARK(BM_Fyra_Dsa1024Sign);
BENCHMARK(BM_OpenSSL_Dsa1024Sign);
BENCHMARK(BM_Fyra_Dsa1024SignByNonceLength)->Iterations(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSL_Dsa1024SignByNonceLength)->Iterations(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fyra_Dh1024Agree);
BENCHMARK(BM_Fyra_Dh1024AgreeImportedKey);
BENCHMARK(BM_OpenSSL_Dh1024Agree);
BENCHMARK(BM_Fyra_Dh1024AgreeByPrivateLength)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSL_Dh1024AgreeByPrivateLength)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
