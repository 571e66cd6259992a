// Fuzz target: arbitrary bytes as a PKCS#7 signedData to verify (first octet
// even) or a PKCS#12 PFX to import (odd). The PFX's MAC is recomputed with
// the harness's password first, so the bags behind it are reached; inputs
// with iteration counts above 2048 are skipped to keep runs short.
#include <stdint.h>

#include <vector>

#include "FyraAsn1.h"
#include "FyraObject.h"
#include "FyraP12.h"
#include "FyraP7.h"
#include "FyraToken.h"
#include "FyraX509.h"

namespace {

const uint8_t kPassword[] = {0, 'p', 0, 'w', 0, 0};

// An INTEGER right behind an OCTET STRING (a salt) of more than 2048.
bool slowIterations(const std::vector<uint8_t>& b) {
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] != 0x04 || b[i + 1] >= 0x80) continue;
    const size_t j = i + 2 + b[i + 1];
    if (j + 1 >= b.size() || b[j] != 0x02) continue;
    const size_t n = b[j + 1];
    if (n > 2 || j + 2 + n > b.size()) return true;
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k) v = v << 8 | b[j + 2 + k];
    if (v > 2048) return true;
  }
  return false;
}

// Replaces the MAC of a PFX by the one of the harness's password; false for
// a MAC of more than 2048 iterations.
bool fixMac(std::vector<uint8_t>& b) {
  Fyra_asn1_item f[8] = {};
  if (Fyra_asn1_scan("30(02:30(06:A0(04[2]))30(30(30:04[4])04[5]02?[6+]))", b.data(),
                     static_cast<int32_t>(b.size()), f) < 0 ||
      f[4].len != 20)
    return true;
  int32_t iterations = 1;
  if (f[6].data != nullptr) {
    const uint8_t* v = f[6].data;
    const int32_t n = asn1_rdLen(&v, f[6].data + f[6].len);
    if (n < 1 || n > 2) return false;
    iterations = n == 1 ? v[0] : v[0] << 8 | v[1];
    if (iterations > 2048) return false;
  }
  p12_deriveKey(f[4].data, 20, iterations, Fyra_P12_MAC, kPassword, sizeof kPassword, f[5].data,
                f[5].len, f[2].data, f[2].len);
  return true;
}

void readMembers(Fyra_obj token) {
  Fyra_obj m[8] = {};
  const int32_t n = Fyra_token_certs(token, m, 8);
  for (int32_t i = 0; i < n && i < 8; ++i) {
    Fyra_label_utf8(m[i]);
    Fyra_cert_trust(m[i]);
  }
  const int32_t k = Fyra_token_keys(token, m, 8);
  for (int32_t i = 0; i < k && i < 8; ++i) Fyra_label_utf8(m[i]);
  const int32_t s = Fyra_token_signerInfos(token, m, 8);
  for (int32_t i = 0; i < s && i < 8; ++i) Fyra_signerInfo_status(m[i]);
  const int32_t b = Fyra_token_blobs(token, m, 8);
  for (int32_t i = 0; i < b && i < 8; ++i) {
    const uint8_t* p = nullptr;
    Fyra_blob_type(m[i], &p);
    Fyra_blob_data(m[i], &p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  Fyra_obj ctx = 0;
  if (Fyra_getUnseededSwContext(&ctx) != 0) return 0;
  // An exact-size copy, so reads past the encoding are caught.
  std::vector<uint8_t> buf(data + 1, data + size);
  const int32_t len = static_cast<int32_t>(buf.size());
  Fyra_obj token = 0;
  if (data[0] % 2 == 0) {
    if (len > 0 && Fyra_p7_verify(ctx, buf.data(), len, 0, &token) >= 0) readMembers(token);
  } else if (!slowIterations(buf) && fixMac(buf)) {
    if (Fyra_p12(&token, ctx, buf.data(), len, kPassword, sizeof kPassword) == 0) {
      readMembers(token);
      Fyra_p12_info(token, nullptr, nullptr, nullptr);
    }
  }
  Fyra_dispose(&token);
  Fyra_dispose(&ctx);
  return 0;
}
