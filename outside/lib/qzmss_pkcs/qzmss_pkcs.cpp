// Legacy RSA key forms to SubjectPublicKeyInfo and PKCS#8, through a key
// object of the cryptographic library and its export.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "FyraBignum.h"
#include "FyraBnPrime.h"
#include "FyraKeys.h"
#include "FyraRsa.h"
#include "qzmss_pkcs.h"

namespace {

// Turns a legacy public or private RSA key into a standard encoding in a malloc'ed buffer. Both
// entry points check marker and exact length, point a table of big-endian parts at the key's
// numbers and pass it to build, which makes a key object and exports it. The private form holds
// just p, q and d, so the other numbers are computed first. The parts are plain pointers, so their
// bytes must outlive build.
enum { kOk = 0, kArgs = 4, kMemory = 6, kKey = 27 };

const uint8_t kF4[3] = {0x01, 0x00, 0x01};

template <typename T>
void wipe(std::vector<T>& v) {
  // The volatile pointer keeps these stores from being dropped as writes to memory that is never
  // read again.
  volatile T* p = v.data();
  for (size_t i = 0; i < v.size(); ++i) p[i] = 0;
}

// Modulus bytes of a legacy form: 0 when the bit count is unusable.
int32_t modulusBytes(const unsigned char* v) { return ((v[1] << 8 | v[2]) + 7) / 8; }

// Exports the key object into a new buffer.
int exportInto(Fyra_obj key, int32_t format, sec_buffer_t out) {
  int32_t need = Fyra_exportKey(key, format, nullptr, 0);
  // Without a buffer the export answers with the needed size negated; a value below
  // Fyra_SHORTFALL_LIMIT is an error code instead.
  if (need >= 0 || need < Fyra_SHORTFALL_LIMIT) return kKey;
  need = -need;
  auto* buf = static_cast<unsigned char*>(malloc(static_cast<size_t>(need)));
  if (buf == nullptr) return kMemory;
  const int32_t got = Fyra_exportKey(key, format, buf, need);
  if (got != need) {
    memset(buf, 0, static_cast<size_t>(need));
    free(buf);
    return kKey;
  }
  // out is written only here, so a failed call leaves the caller's buffer descriptor as it was.
  out->value = buf;
  out->length = got;
  return kOk;
}

int build(const Fyra_RsaParts* parts, int32_t format, sec_buffer_t out) {
  Fyra_obj ctx = 0, key = 0;
  if (Fyra_getUnseededSwContext(&ctx) < 0) return kMemory;
  int32_t rc = Fyra__rsaNewKey(&key, ctx, parts);
  int result = rc == 0 ? exportInto(key, format, out) : rc == Fyra_ERR_NO_MEMORY ? kMemory : kKey;
  // The key was made in ctx, so it is disposed of before it.
  Fyra_dispose(&key);
  Fyra_dispose(&ctx);
  return result;
}

}  // namespace

extern "C" {

int sec__generate_pub_spki(const unsigned char* legacy, int32_t length, sec_buffer_t out) {
  if (legacy == nullptr || out == nullptr) return kArgs;
  if (length < 3 || legacy[0] != 0x12) return kKey;
  const int32_t k = modulusBytes(legacy);
  // For bit count 0x0400 (1024), k is 128 and the length must be exactly 5 + 128 = 133.
  if (k == 0 || length != 5 + k) return kKey;
  const unsigned char* e = legacy + 3 + k;
  Fyra_RsaParts parts[Fyra_RSA_PARTS] = {};
  parts[Fyra_RSA_N] = {legacy + 3, k};
  parts[Fyra_RSA_E] = (e[0] | e[1]) == 0 ? Fyra_RsaParts{kF4, 3} : Fyra_RsaParts{e, 2};
  return build(parts, Fyra_KEYFMT_SPKI, out);
}

int sec__generate_prv_crpld(const unsigned char* legacy, int32_t length, sec_buffer_t out) {
  if (legacy == nullptr || out == nullptr) return kArgs;
  if (length < 3 || legacy[0] != 0x11) return kKey;
  const int32_t k = modulusBytes(legacy);
  if (k == 0 || k % 2 != 0 || length != 3 + 2 * k) return kKey;
  const int32_t half = k / 2;
  // Digits are four bytes wide and the count rounds up: 64 bytes take 16 digits, 65 take 17.
  const int32_t h = (half + 3) / 4;
  const unsigned char* pb = legacy + 3;
  const unsigned char* qb = pb + half;
  const unsigned char* db = qb + half;
  std::vector<bn_digit> P(h), Q(h), pm1(h), qm1(h), D(2 * h), dp(h), dq(h), qi(h), N(2 * h);
  bn_readData(P.data(), h, pb, half);
  bn_readData(Q.data(), h, qb, half);
  if (bn_readData(D.data(), 2 * h, db, k) < 0) return kKey;
  // An odd number is at least 1, so the subtractions below cannot borrow. A p or q of 1 leaves
  // zero, which the pl and ql test stops before it becomes a divisor.
  if ((P[0] & 1) == 0 || (Q[0] & 1) == 0) return kKey;
  bn_sub_1(pm1.data(), P.data(), h, 1);
  bn_sub_1(qm1.data(), Q.data(), h, 1);
  const int32_t pl = bn_trimDigits(pm1.data(), h), ql = bn_trimDigits(qm1.data(), h);
  if (pl == 0 || ql == 0) return kKey;
  bn_mul_n(N.data(), P.data(), Q.data(), h);
  // The CRT exponents are d mod (p - 1) and d mod (q - 1); the divisors are passed without their
  // leading zero digits.
  bn_div_qr(nullptr, dp.data(), D.data(), 2 * h, pm1.data(), pl);
  bn_div_qr(nullptr, dq.data(), D.data(), 2 * h, qm1.data(), ql);
  // The CRT coefficient is the inverse of q modulo p; a result of 0 means that none exists.
  if (bn_modinv(qi.data(), Q.data(), h, P.data(), h) == 0) return kKey;
  std::vector<uint8_t> b[7];
  const std::pair<const bn_digit*, int32_t> src[7] = {{N.data(), 2 * h}, {D.data(), 2 * h},
                                                      {P.data(), h},     {Q.data(), h},
                                                      {dp.data(), h},    {dq.data(), h},
                                                      {qi.data(), h}};
  for (int i = 0; i < 7; ++i) {
    b[i].resize(static_cast<size_t>(4 * src[i].second));
    bn_writeData(b[i].data(), 4 * src[i].second, src[i].first, src[i].second);
  }
  Fyra_RsaParts parts[Fyra_RSA_PARTS] = {};
  const int slot[7] = {Fyra_RSA_N, Fyra_RSA_D, Fyra_RSA_P, Fyra_RSA_Q, Fyra_RSA_DP, Fyra_RSA_DQ,
                       Fyra_RSA_QINV};
  for (int i = 0; i < 7; ++i) parts[slot[i]] = {b[i].data(), static_cast<int32_t>(b[i].size())};
  parts[Fyra_RSA_E] = {kF4, 3};
  int rc = build(parts, Fyra_KEYFMT_PKCS8, out);
  for (auto& v : b) wipe(v);
  for (auto* v : {&P, &Q, &pm1, &qm1, &D, &dp, &dq, &qi}) wipe(*v);
  return rc;
}

}  // extern "C"
