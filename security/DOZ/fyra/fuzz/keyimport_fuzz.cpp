// Fuzz target: arbitrary bytes as an encoded key. The first octet picks the
// format (1 to 8), the rest is the encoding; a key that imports is exported
// again in every form, and everything is disposed.
#include <stdint.h>

#include <vector>

#include "FyraKeys.h"
#include "FyraObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  // Import draws no random bytes: an unseeded context serves.
  Fyra_obj ctx = 0;
  if (Fyra_getUnseededSwContext(&ctx) != 0) return 0;
  const int32_t format = 1 + data[0] % 8;
  std::vector<uint8_t> buf(data + 1, data + size);
  buf.push_back(0);
  Fyra_obj key = 0;
  if (Fyra_importKey(&key, ctx, format, buf.data(), static_cast<int32_t>(size - 1)) == 0) {
    std::vector<uint8_t> out(8192);
    for (int32_t f = 1; f <= 8; ++f) Fyra_exportKey(key, f, out.data(), static_cast<int32_t>(out.size()));
  }
  Fyra_dispose(&key);
  Fyra_dispose(&ctx);
  return 0;
}
