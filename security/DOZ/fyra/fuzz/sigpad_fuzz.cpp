// Fuzz target: signature paddings through the verify path. The first octet
// picks the key (512 or 1024 bits), the mode (raw, PKCS#1 v1.5 with each
// digest index, ISO/IEC 9796-1) and whether the data is hashed first; the
// second gives the data's length; the rest, zero-extended to k octets with
// its top octet cleared, is the block that the public operation of the
// signature must give back: the harness signs it with the raw private
// operation, so every padding the fuzzer writes reaches the padding checks.
// A signature that the library makes over the same data must verify.
#include <stdint.h>
#include <stdlib.h>

#include <cctype>
#include <string>
#include <vector>

#include "hex.h"
#include "FyraObject.h"
#include "FyraRsa.h"

namespace {

struct KeyHex {
  const char* parts[Fyra_RSA_PARTS];
};

const KeyHex kKey512 = {{
    "c7d88102b2718b1f8dfc5598bad0c777860df01435b77de481404de57a1921455c5f5f12b6873959d9bef6509416"
    "15c7c4d9cc98ea346207f563004b3d724abd",
    "010001",
    "5592f8d34dd3deedf91fa70b8a5b623e6511ccceea9d92f3e900bf1a5769315c3f56be121a01b479b8b31ef9ea4e"
    "198d8d0e9fe97cfd496c31a04318beb545e5",
    "e2f3f5a819b5dcdec4d0a5359a0ed4d2e4b36cfae9826d6cef7322de07178adb",
    "e16c6256c5529ecbd7153c530a3abdd12ca142be75fba6ab49b188da78e6d847",
    "472ae742c2653410ab391e4573bce8e205137abe27d15d8d067d5d56b074a277",
    "875d082846d1781dbb883af33a7f4fa09e06300822dcfc967ae82adfd61df8dd",
    "3de47ddb30300d1586aa451d6293fef1385219faaca08b4c423b42ce96d85306",
}};

const KeyHex kKey1024 = {{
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
}};

// Key objects live for one run, so that every run releases what it made.
struct Pair {
  Fyra_obj priv = 0, pub = 0;
  int32_t k = 0;
  Pair(Fyra_obj ctx, const std::vector<std::vector<uint8_t>>& bytes) {
    Fyra_RsaParts parts[Fyra_RSA_PARTS] = {};
    for (int i = 0; i < Fyra_RSA_PARTS; ++i)
      parts[i] = {bytes[i].data(), static_cast<int32_t>(bytes[i].size())};
    if (Fyra__rsaNewKey(&priv, ctx, parts) != 0) abort();
    for (int i = Fyra_RSA_D; i < Fyra_RSA_PARTS; ++i) parts[i] = {nullptr, 0};
    if (Fyra__rsaNewKey(&pub, ctx, parts) != 0) abort();
    k = Fyra_getSize(pub);
  }
  ~Pair() {
    Fyra_dispose(&priv);
    Fyra_dispose(&pub);
  }
};

struct Components {
  std::vector<std::vector<uint8_t>> of[2];
  Components() {
    const KeyHex* keys[2] = {&kKey512, &kKey1024};
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < Fyra_RSA_PARTS; ++i) of[j].push_back(qel::testsupport::fromHex(keys[j]->parts[i]));
  }
};

const int32_t kModes[3] = {Fyra_RSA_RAW, Fyra_RSA_PKCS1, Fyra_RSA_ISO9796};

void run(const Pair& p, const uint8_t* data, size_t size) {
  const int32_t mode = kModes[(data[0] >> 1 & 3) % 3];
  const int32_t flags = mode | (data[0] >> 3 & 7) | (data[0] & 0x40 ? Fyra_RSA_HASH : 0);
  const size_t dataLen = data[1] <= size - 2 ? data[1] : size - 2;
  // Exact-size copies, so reads past either are caught.
  const std::vector<uint8_t> msg(data + 2, data + 2 + dataLen);
  std::vector<uint8_t> block(static_cast<size_t>(p.k), 0);
  const size_t rest = size - 2 - dataLen;
  const size_t take = rest < block.size() ? rest : block.size();
  for (size_t i = 0; i < take; ++i) block[block.size() - take + i] = data[2 + dataLen + i];
  block[0] = 0;
  std::vector<uint8_t> sig(static_cast<size_t>(p.k));
  _Fyra_rsa(p.priv, 0x01, sig.data(), block.data());
  const int32_t n = static_cast<int32_t>(dataLen);
  const uint8_t* m = msg.empty() ? nullptr : msg.data();
  const int32_t v = Fyra_rsaVerify(p.pub, flags, 0, m, n, sig.data(), p.k);
  if (v != 0 && v != 1 && v >= 0) abort();
  // The rest of the input as a signature itself, at its own length.
  std::vector<uint8_t> raw(data + 2 + dataLen, data + size);
  Fyra_rsaVerify(p.pub, flags, 0, m, n, raw.empty() ? nullptr : raw.data(),
                 static_cast<int32_t>(raw.size()));
  // What the library signs, it verifies.
  if (Fyra_rsaSign(p.priv, flags, 0, m, n, sig.data()) == p.k &&
      Fyra_rsaVerify(p.pub, flags, 0, m, n, sig.data(), p.k) != 1)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Components components;
  if (size < 2 || size > 512) return 0;
  Fyra_obj ctx = 0;
  if (Fyra_getUnseededSwContext(&ctx) != 0) return 0;
  run(Pair(ctx, components.of[data[0] & 1]), data, size);
  Fyra_dispose(&ctx);
  return 0;
}
