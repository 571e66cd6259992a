// Fuzz target: arbitrary bytes through the text and structure readers, the
// first octet choosing: Base64, ASCII armour, the indefinite-length rewrite
// and structure dump, or X.500 name and object identifier text (with the
// UTF-16 conversion). Outputs are sized as the readers ask, plus a cut
// buffer where they take one.
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FyraAsn1.h"
#include "FyraAsn1Ndef.h"
#include "FyraText.h"
#include "FyraX500.h"

namespace {

void base64(const std::vector<uint8_t>& b) {
  const auto* text = reinterpret_cast<const char*>(b.data());
  const int32_t len = static_cast<int32_t>(b.size());
  if (len == 0) return;
  const int32_t bound = Fyra_decodeBase64(text, len, nullptr);
  if (bound < 0) return;
  std::vector<uint8_t> out(static_cast<size_t>(bound) + 1);
  const int32_t n = Fyra_decodeBase64(text, len, out.data());
  if (n < 0 || n > bound) __builtin_trap();
  std::vector<char> again(static_cast<size_t>(Fyra_encodeBase64(out.data(), n, nullptr)) + 1);
  Fyra_encodeBase64(out.data(), n, again.data());
}

void armour(const std::vector<uint8_t>& b) {
  const std::string text(b.begin(), b.end());
  const char* label = nullptr;
  const char* next = nullptr;
  int32_t labelLen = 0;
  const int32_t bound = Fyra_decodeASCIIArmor(text.c_str(), &label, &labelLen, &next, nullptr, 0);
  if (bound < 0) return;
  std::vector<uint8_t> out(static_cast<size_t>(bound) + 1);
  Fyra_decodeASCIIArmor(text.c_str(), &label, &labelLen, &next, out.data(), bound);
  uint8_t small[4];
  Fyra_decodeASCIIArmor(text.c_str(), nullptr, nullptr, nullptr, small, sizeof small);
}

void indefinite(const std::vector<uint8_t>& b) {
  const int32_t len = static_cast<int32_t>(b.size());
  Fyra_isIndefiniteEnc(b.data(), len);
  const int32_t size = Fyra_definiteSize(b.data(), len);
  if (size >= 0) {
    std::vector<uint8_t> out(static_cast<size_t>(size) + 1);
    if (Fyra_expandIndefinite(b.data(), len, out.data()) != size) __builtin_trap();
  }
  int32_t pos = 0;
  if (def2ndef(b.data(), len, nullptr, &pos, 0) >= 0 && pos >= 0) {
    std::vector<uint8_t> out(static_cast<size_t>(pos) + 1);
    int32_t at = 0;
    def2ndef(b.data(), len, out.data(), &at, 0);
  }
  for (int32_t flags : {0, 1}) {
    int32_t need = 0;
    if (Fyra_asn1_structure(b.data(), len, nullptr, &need, flags) > 0) {
      std::vector<char> text(static_cast<size_t>(need));
      int32_t textLen = need;
      Fyra_asn1_structure(b.data(), len, text.data(), &textLen, flags);
    }
    char cut[16];
    int32_t cutLen = sizeof cut;
    Fyra_asn1_structure(b.data(), len, cut, &cutLen, flags);
  }
}

void names(const std::vector<uint8_t>& b) {
  char* utf8 = wc2utf8(b.data(), static_cast<int32_t>(b.size()));
  if (utf8 != nullptr) utf8len(utf8);
  std::free(utf8);
  // The readers take an element by its own header: only one that fits.
  if (b.size() < 2) return;
  const uint8_t* v = b.data();
  const int32_t n = asn1_rdLen(&v, b.data() + b.size());
  if (n < 0 || n > b.data() + b.size() - v) return;
  const std::vector<uint8_t> element(b.begin(), b.begin() + (v - b.data()) + n);
  if (element[0] == 0x06) {
    char text[32];
    if (element[1] < 0x80) asn1_oid2str(element.data(), text, sizeof text);
    return;
  }
  const int32_t whole = Fyra_x500name_utf8(element.data(), nullptr, 0);
  if (whole > 0) {
    std::vector<char> out(static_cast<size_t>(whole));
    Fyra_x500name_utf8(element.data(), out.data(), whole);
  }
  char cut[8];
  Fyra_x500name_utf8(element.data(), cut, sizeof cut);
  char cn[64];
  Fyra_x500name_component_utf8(element.data(), "2.5.4.3", 0, cn, sizeof cn);
  Fyra_x500name_component_utf8(element.data(), "2.5.4.3", 1, cn, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  // An exact-size copy, so reads past the input are caught.
  const std::vector<uint8_t> buf(data + 1, data + size);
  switch (data[0] % 4) {
    case 0: base64(buf); break;
    case 1: armour(buf); break;
    case 2: indefinite(buf); break;
    default: names(buf); break;
  }
  return 0;
}
