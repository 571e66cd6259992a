// RSA key generation: two primes of bits/2 bits with their top two bits set
// (so N has exactly `bits` bits), each with gcd(e, prime - 1) = 1, then the
// private exponent modulo (p - 1)(q - 1) and the Chinese-remainder parts.
#include <cstring>
#include <vector>

#include "FyraBnPrime.h"
#include "FyraRng.h"
#include "FyraRsa.h"

namespace {

int32_t contextByte(uint32_t ctx) { return Fyra_rngByte(ctx); }

// Big-endian bytes of a digits long.
std::vector<uint8_t> bytesOf(const bn_digit* a, int32_t digits) {
  std::vector<uint8_t> out(static_cast<size_t>(4 * digits));
  bn_writeData(out.data(), 4 * digits, a, digits);
  return out;
}

// A prime of pbits bits over h digits with gcd(e, prime - 1) = 1, written to
// p (and prime - 1 to pm1), distinct from `other` when given.
void drawPrime(bn_digit* p, bn_digit* pm1, int32_t h, int32_t pbits, const bn_digit* e,
               int32_t eLen, const bn_digit* other, Fyra_obj ctx) {
  const int32_t t = pbits >= 512 ? -12 : -80;
  for (;;) {
    bn_random(p, h, pbits, contextByte, ctx);
    bn_putBit(p, pbits - 1, 1);
    bn_putBit(p, pbits - 2, 1);
    if (!bn_findPrime(p, h, pbits, t, 0, contextByte, ctx)) continue;
    if (other != nullptr && bn_cmp(p, other, h) == 0) continue;  // p = q: draw again
    bn_copy(pm1, p, h);
    bn_putBit(pm1, 0, 0);
    if (bn_gcdEq1(e, eLen, pm1, h)) return;
  }
}

}  // namespace

extern "C" {

const uint8_t Fyra_RSA_PUB_EXP_3[3] = {0x02, 0x01, 0x03};
const uint8_t Fyra_RSA_PUB_EXP_FERMAT4[5] = {0x02, 0x03, 0x01, 0x00, 0x01};

int32_t Fyra_rsaKeyGen(Fyra_obj* slot, Fyra_obj context, int32_t bits, const uint8_t* exponentDer) {
  if (slot == nullptr || exponentDer == nullptr || Fyra_getType(context) != Fyra_T_SW_CONTEXT ||
      bits <= 32 || bits % 2 != 0 || bits > 16384)
    return Fyra_ERR_BAD_ARGUMENT;
  const int32_t L = exponentDer[1];
  if (L == 0 || L >= 128) return Fyra_ERR_BAD_ARGUMENT;
  const uint8_t* eBytes = exponentDer + 2;
  const int32_t pbits = bits / 2;
  const int32_t h = (pbits + 31) / 32;
  std::vector<bn_digit> e(static_cast<size_t>((L + 3) / 4));
  bn_readData(e.data(), static_cast<int32_t>(e.size()), eBytes, L);
  const int32_t eLen = bn_trimDigits(e.data(), static_cast<int32_t>(e.size()));
  // An even exponent is never prime to p - 1 (the search would not end);
  // e = 1 makes the public operation the identity; one wider than a prime
  // cannot be reduced against it.
  if (eLen == 0 || (e[0] & 1) == 0 || (eLen == 1 && e[0] < 3) || eLen > h)
    return Fyra_ERR_BAD_ARGUMENT;
  // Every candidate comes from the context's generator: a generator that
  // fails would give the same candidates for ever.
  if (int32_t r = Fyra_rngByte(context); r < 0) return r;

  std::vector<bn_digit> p(h), q(h), pm1(h), qm1(h), phi(2 * h), d(2 * h), dp(h), dq(h),
      qinv(h), n(2 * h);
  drawPrime(p.data(), pm1.data(), h, pbits, e.data(), eLen, nullptr, context);
  drawPrime(q.data(), qm1.data(), h, pbits, e.data(), eLen, p.data(), context);
  if (bn_cmp(p.data(), q.data(), h) < 0) {
    std::swap(p, q);
    std::swap(pm1, qm1);
  }
  bn_mul_n(phi.data(), pm1.data(), qm1.data(), h);
  const int32_t phiLen = bn_trimDigits(phi.data(), 2 * h);
  if (bn_modinv(d.data(), e.data(), eLen, phi.data(), phiLen) == 0) return Fyra_ERR_BAD_DATA;
  bn_div_qr(nullptr, dp.data(), d.data(), phiLen, pm1.data(), h);
  bn_div_qr(nullptr, dq.data(), d.data(), phiLen, qm1.data(), h);
  if (bn_modinv(qinv.data(), q.data(), h, p.data(), h) == 0) return Fyra_ERR_BAD_DATA;
  bn_mul_n(n.data(), p.data(), q.data(), h);

  const std::vector<uint8_t> parts[Fyra_RSA_PARTS] = {
      bytesOf(n.data(), 2 * h), std::vector<uint8_t>(eBytes, eBytes + L),
      bytesOf(d.data(), 2 * h), bytesOf(p.data(), h), bytesOf(q.data(), h),
      bytesOf(dp.data(), h),   bytesOf(dq.data(), h), bytesOf(qinv.data(), h)};
  Fyra_RsaParts in[Fyra_RSA_PARTS];
  for (int i = 0; i < Fyra_RSA_PARTS; ++i)
    in[i] = {parts[i].data(), static_cast<int32_t>(parts[i].size())};
  const int32_t rc = Fyra__rsaNewKey(slot, context, in);
  for (bn_digit* secret : {d.data(), dp.data(), dq.data(), p.data(), q.data()})
    std::memset(secret, 0, sizeof(bn_digit) * static_cast<size_t>(h));
  std::memset(d.data(), 0, sizeof(bn_digit) * d.size());
  return rc;
}

}  // extern "C"
