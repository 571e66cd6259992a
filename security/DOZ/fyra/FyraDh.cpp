// Diffie-Hellman. The width of x is the room the record gives it: generated
// keys hold 5 digits (y follows x), imported ones as many as p (x comes
// last), and every exponentiation by x runs over all of that width with the
// fixed window, so that its time says nothing of x's value.
#include "FyraDh.h"

#include <cstring>
#include <vector>

#include "FyraBnPrime.h"
#include "FyraRng.h"

namespace {

constexpr int32_t kXDigits = 5;
constexpr uint8_t kGroupTails[9] = {0xFF, 0x6B, 0x1B, 0xEF, 0x51, 0x27, 0xE2, 0x5C, 0xEF};

Fyra_DsaKey* dhRecord(Fyra_obj key) {
  const int32_t t = Fyra_getType(key);
  if (t != Fyra_T_DH_PUBLIC_KEY && t != Fyra_T_DH_PRIVATE_KEY) return nullptr;
  return static_cast<Fyra_DsaKey*>(Fyra_data(key));
}

}  // namespace

int32_t dhPrivateDigits(Fyra_obj key) {
  const Fyra_DsaKey* k = dhRecord(key);
  if (k == nullptr || k->x == nullptr) return 0;
  const bn_digit* end = reinterpret_cast<const bn_digit*>(
      static_cast<const uint8_t*>(Fyra_data(key)) + Fyra_getCapacity(key));
  for (const bn_digit* f : {k->p, k->q, k->g, k->y, k->pMont})
    if (f != nullptr && f > k->x && f < end) end = f;
  const int32_t room = static_cast<int32_t>(end - k->x);
  return room < k->pDigits ? room : k->pDigits;
}

namespace {

// Re-types the object in the slot in place, its data kept.
int32_t retype(Fyra_obj* slot, Fyra_obj context, int32_t type) {
  if (Fyra_new(slot, context, type, Fyra_getCapacity(*slot)) == nullptr) {
    Fyra_dispose(slot);
    return Fyra_ERR_NO_MEMORY;
  }
  return 0;
}

}  // namespace

int32_t dhFixedGroup(Fyra_obj* slot, Fyra_obj context, int32_t type, int32_t selector) {
  if (selector > -1 || selector < -3 || slot == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  const bool pair = type == Fyra_T_DH_PRIVATE_KEY;
  if (pair && Fyra_getType(context) != Fyra_T_SW_CONTEXT) return Fyra_ERR_BAD_ARGUMENT;
  const int32_t L = 512 << (-selector - 1);
  const int32_t n = L / 32;
  const int32_t digits = n + n + (2 * n + 1) + (pair ? kXDigits + n : 0);
  const uint32_t size = static_cast<uint32_t>(sizeof(Fyra_DsaKey) + sizeof(bn_digit) * digits);
  auto* k = static_cast<Fyra_DsaKey*>(Fyra_new(slot, context, type, size));
  if (k == nullptr) return Fyra_ERR_NO_MEMORY;
  std::memset(k, 0, size);
  bn_digit* at = reinterpret_cast<bn_digit*>(k + 1);
  k->pBytes = L / 8;
  k->pDigits = n;
  k->p = k->q = at;
  k->g = at + n;
  k->pMont = k->g + n;
  std::vector<uint8_t> pb(static_cast<size_t>(L / 8), 0xFF);
  std::memcpy(pb.data() + pb.size() - 3, kGroupTails + 3 * (-selector - 1), 3);
  bn_readData(k->p, n, pb.data(), L / 8);
  k->g[0] = 7;
  bn_montgomeryParams(k->pMont, k->p, n, 2);
  if (!pair) return 0;
  k->x = k->pMont + 2 * n + 1;
  k->y = k->x + kXDigits;
  uint8_t xb[20];
  const int32_t r = Fyra_rng(context, xb, 20);
  if (r < 0) {
    Fyra_dispose(slot);
    return r;
  }
  bn_readData(k->x, kXDigits, xb, 20);
  std::memset(xb, 0, sizeof xb);
  bn_montgomeryExpFixed(k->y, k->g, k->x, kXDigits, k->p, n, k->pMont);
  return 0;
}

extern "C" {

int32_t Fyra_dh(Fyra_obj key, const uint8_t* peer, int32_t peerLen, uint8_t* out) {
  Fyra_DsaKey* k = dhRecord(key);
  if (k == nullptr || (peer != nullptr && Fyra_getType(key) != Fyra_T_DH_PRIVATE_KEY))
    return Fyra_ERR_WRONG_TYPE;
  if (out == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  const int32_t n = k->pDigits;
  if (peer == nullptr) {
    if (k->y == nullptr) {
      if (k->x == nullptr) return Fyra_ERR_WRONG_TYPE;
      // Cache y right after x, where the record has room for it.
      const int32_t xw = dhPrivateDigits(key);
      bn_digit* y = k->x + xw;
      const auto* end = static_cast<const uint8_t*>(Fyra_data(key)) + Fyra_getCapacity(key);
      if (reinterpret_cast<const uint8_t*>(y + n) > end) return Fyra_ERR_BAD_DATA;
      bn_montgomeryExpFixed(y, k->g, k->x, xw, k->p, n, k->pMont);
      k->y = y;
    }
    bn_writeData(out, k->pBytes, k->y, n);
    return k->pBytes;
  }
  if (peerLen < 0 || peerLen > k->pBytes) return Fyra_ERR_BAD_ARGUMENT;
  if (k->x == nullptr) return Fyra_ERR_WRONG_TYPE;
  std::vector<bn_digit> v(static_cast<size_t>(n)), pm1(static_cast<size_t>(n));
  bn_readData(v.data(), n, peer, peerLen);
  // 0, 1 and p - 1 give a value known to anyone; p and above are no value.
  bn_sub_1(pm1.data(), k->p, n, 1);
  if (bn_trimDigits(v.data(), n) <= 1 && v[0] <= 1) return Fyra_ERR_BAD_DATA;
  if (bn_cmp(v.data(), pm1.data(), n) >= 0) return Fyra_ERR_BAD_DATA;
  bn_montgomeryExpFixed(v.data(), v.data(), k->x, dhPrivateDigits(key), k->p, n, k->pMont);
  bn_writeData(out, k->pBytes, v.data(), n);
  std::fill(v.begin(), v.end(), 0);
  return k->pBytes;
}

int32_t Fyra_dhParamGen(Fyra_obj* slot, Fyra_obj context, int32_t bits) {
  if (bits < 0) return dhFixedGroup(slot, context, Fyra_T_DH_PARAMS, bits);
  const int32_t r = Fyra_dsaParamGen(slot, context, bits, nullptr, nullptr);
  return r < 0 ? r : retype(slot, context, Fyra_T_DH_PARAMS);
}

int32_t Fyra_dhKeyGen(Fyra_obj* slot, Fyra_obj context, Fyra_obj params, int32_t bits) {
  if (params == 0 && bits < 0) return dhFixedGroup(slot, context, Fyra_T_DH_PRIVATE_KEY, bits);
  const int32_t r = Fyra_dsaKeyGen(slot, context, params, bits);
  return r < 0 ? r : retype(slot, context, Fyra_T_DH_PRIVATE_KEY);
}

}  // extern "C"
