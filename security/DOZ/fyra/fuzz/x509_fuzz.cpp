// Fuzz target: arbitrary bytes as a certificate, a CRL or a PKCS#7
// ContentInfo (first octet modulo 3). A decoded certificate is read through
// every accessor and checked against itself; PKCS#7 content is extracted in
// every mode; everything is disposed.
#include <stdint.h>

#include <vector>

#include "FyraObject.h"
#include "FyraP7.h"
#include "FyraX509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  Fyra_obj ctx = 0;
  if (Fyra_getUnseededSwContext(&ctx) != 0) return 0;
  // An exact-size copy, so reads past the encoding are caught.
  std::vector<uint8_t> buf(data + 1, data + size);
  const int32_t len = static_cast<int32_t>(buf.size());
  Fyra_obj obj = 0;
  if (data[0] % 3 == 1) {
    Fyra_crl(&obj, ctx, buf.data(), len);
  } else if (data[0] % 3 == 2) {
    Fyra_p7(&obj, ctx, buf.data(), len);
    uint8_t out[64];
    for (int32_t flags : {0, 2, 0x12, 5}) {
      uint8_t* p = nullptr;
      Fyra_p7_extract(buf.data(), len, &p, 0, flags, 0);
      p = out;
      Fyra_p7_extract(buf.data(), len, &p, sizeof out, flags, 0);
    }
  } else if (Fyra_cert(&obj, ctx, buf.data(), len) == 0) {
    int32_t critical = 0, a = 0, b = 0;
    uint8_t out[256];
    Fyra_cert_extnSubjectKeyIdentifier(obj, &critical, nullptr);
    Fyra_cert_extnAuthKeyIdentifier(obj, &critical, nullptr);
    Fyra_cert_extnBasicConstraints(obj, &critical, &a, &b);
    Fyra_cert_extnKeyUsage(obj, &critical, &a);
    Fyra_cert_fingerprint(obj, 3, out);
    Fyra_cert_isSignerOf(obj, obj);
  }
  Fyra_dispose(&obj);
  Fyra_dispose(&ctx);
  return 0;
}
