// Fuzz target: arbitrary bytes as a PKCS#10 certification request. The
// request is decoded and its signature checked; a key that comes out is
// used: compared with itself, exported in every form and imported again,
// and put to its public operation (RSA encryption and verification, DSA
// verification); a subject is turned into text.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "FyraDsa.h"
#include "FyraKeys.h"
#include "FyraObject.h"
#include "FyraRsa.h"
#include "FyraX500.h"
#include "FyraX509.h"

namespace {

void useKey(Fyra_obj ctx, Fyra_obj key) {
  if (Fyra_equals(key, key) != 1 || Fyra_compare(key, key) != 3) abort();
  Fyra_getBitSize(key);
  std::vector<uint8_t> out(4096);
  for (int32_t f = 1; f <= 8; ++f) {
    const int32_t n = Fyra_exportKey(key, f, out.data(), static_cast<int32_t>(out.size()));
    if (n <= 0 || n > static_cast<int32_t>(out.size())) continue;
    std::vector<uint8_t> copy(out.begin(), out.begin() + n);
    Fyra_obj again = 0;
    if (Fyra_importKey(&again, ctx, f, copy.data(), n) == 0 && Fyra_getType(again) == Fyra_getType(key) &&
        Fyra_equals(again, key) != 1 && Fyra_getType(key) != Fyra_T_DSA_PARAMS &&
        Fyra_isA(key, Fyra_T_DH_KEY) < 0)
      abort();  // an export that imports is the same key
    Fyra_dispose(&again);
  }
  const uint8_t digest[20] = {1, 2, 3};
  const int32_t t = Fyra_getType(key);
  if (t == Fyra_T_RSA_PUBLIC_KEY) {
    const int32_t k = Fyra_getSize(key);
    if (k <= 0 || k > 2048) return;
    std::vector<uint8_t> block(static_cast<size_t>(k), 0x5A), sig(static_cast<size_t>(k), 0x33);
    block[0] = 0;
    Fyra_rsaEncrypt(key, Fyra_RSA_RAW, 0, block.data(), k, block.data());
    Fyra_rsaVerify(key, Fyra_RSA_PKCS1 | 3, 0, digest, 20, sig.data(), k);
  } else if (t == Fyra_T_DSA_PUBLIC_KEY) {
    const uint8_t sig[40] = {7};
    Fyra_dsaVerify(key, 0, 0, digest, 20, sig, 40);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  Fyra_obj ctx = 0;
  if (Fyra_getUnseededSwContext(&ctx) != 0) return 0;
  // An exact-size copy, so reads past the encoding are caught.
  std::vector<uint8_t> buf(data, data + size);
  Fyra_obj key = 0;
  const uint8_t *subject = nullptr, *attributes = nullptr;
  const int32_t r = Fyra_p10_decodeAndVerify(&key, ctx, &subject, &attributes,
                                             buf.empty() ? nullptr : buf.data(),
                                             static_cast<int32_t>(buf.size()));
  if (r == 1 && subject != nullptr) {
    char text[1024];
    Fyra_x500name_utf8(subject, text, sizeof text);
  }
  if (key != 0) useKey(ctx, key);
  Fyra_dispose(&key);
  // The same bytes through the key import's request form.
  Fyra_obj imported = 0;
  if (!buf.empty() && Fyra_importKey(&imported, ctx, Fyra_KEYFMT_PKCS10, buf.data(),
                                     static_cast<int32_t>(buf.size())) == 0)
    useKey(ctx, imported);
  Fyra_dispose(&imported);
  Fyra_dispose(&ctx);
  return 0;
}
