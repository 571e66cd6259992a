/*
 * Splits a printf-like message text into its conversions and works out which type each numbered
 * value must have. parseConversions walks the text once and records, per conversion, its byte
 * range, value number, type and a directive with any "n$" removed. valueTypes then folds that list
 * into one type per value number, so it relies on the indexes from 1 up that the parser assigns.
 * Both report text they cannot accept by returning false, and their output may then be partly
 * filled.
 */
#include "qz_cu_format.h"

#include <cstring>

namespace qz_cu {

namespace {

// A run of digits at text[j] (a width or a precision), appended to out;
// false when its value exceeds kMaxFieldWidth.
bool boundedDigits(const char* text, size_t& j, std::string& out) {
  // The limit is tested after every digit, so v stays small and cannot overflow however long the
  // run is. No digits at all is valid and appends nothing.
  unsigned v = 0;
  while (text[j] >= '0' && text[j] <= '9') {
    v = v * 10 + unsigned(text[j] - '0');
    if (v > kMaxFieldWidth) return false;
    out += text[j++];
  }
  return true;
}

}  // namespace

bool parseConversions(const char* text, std::vector<Conversion>& out) {
  out.clear();
  if (text == nullptr) return true;
  unsigned next = 1;
  int positional = -1;  // unknown, 0 plain, 1 positional
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] != '%') continue;
    Conversion c;
    c.begin = i;
    size_t j = i + 1;
    if (text[j] == '%') {
      i = j;
      continue;
    }
    // Optional "n$".
    size_t k = j;
    // These digits may be a value number or a width, so k looks ahead while j stays put. In "%12d"
    // no '$' follows, and 12 is read again below as the width.
    unsigned n = 0;
    while (text[k] >= '0' && text[k] <= '9' && n < 1000) n = n * 10 + unsigned(text[k++] - '0');
    bool pos = k > j && text[k] == '$';
    if (pos) {
      if (n == 0 || n > 99) return false;
      j = k + 1;
    }
    if (positional == -1) positional = pos ? 1 : 0;
    if (positional != (pos ? 1 : 0)) return false;
    c.index = pos ? n : next++;
    // For "%2$-5ld" the index is 2 and the directive becomes "%-5ld".
    c.directive = "%";
    // Flags, width, precision; '*' would take values of its own: refused.
    while (text[j] != '\0' && std::strchr("-+ #0'", text[j])) c.directive += text[j++];
    if (!boundedDigits(text, j, c.directive)) return false;
    if (text[j] == '.') {
      c.directive += text[j++];
      if (!boundedDigits(text, j, c.directive)) return false;
    }
    std::string len;
    while (text[j] != '\0' && std::strchr("hlzjtL", text[j])) len += text[j++];
    if (len.size() > 2) return false;
    char conv = text[j];
    if (conv == '\0') return false;
    c.directive += len;
    c.directive += conv;
    bool wide = len == "l" || len == "ll" || len == "z" || len == "j" || len == "t";
    switch (conv) {
      case 'd': case 'i': c.type = wide ? CU_ARG_INT64 : CU_ARG_INT32; break;
      case 'u': case 'x': case 'X': case 'o': c.type = wide ? CU_ARG_UINT64 : CU_ARG_UINT32; break;
      case 'c': if (!len.empty()) return false; c.type = CU_ARG_CHAR; break;
      case 's': if (!len.empty()) return false; c.type = CU_ARG_CHAR_STR; break;
      case 'p': if (!len.empty()) return false; c.type = CU_ARG_PTR; break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
        // "l" changes nothing for a double, while "L" would need a long double and is refused.
        if (!len.empty() && len != "l") return false;
        c.type = CU_ARG_DOUBLE;
        break;
      default: return false;
    }
    c.end = j + 1;
    out.push_back(c);
    i = j;
  }
  return true;
}

bool valueTypes(const std::vector<Conversion>& convs, std::vector<cu_arg_type_t>& types) {
  unsigned max = 0;
  for (const Conversion& c : convs) max = c.index > max ? c.index : max;
  // Type 0 marks a number not seen yet. "%1$d %3$s" leaves entry 2 at 0 and fails, whereas "%2$s
  // %1$d" gives a 32-bit integer, then a string.
  types.assign(max, cu_arg_type_t(0));
  for (const Conversion& c : convs) {
    cu_arg_type_t& t = types[c.index - 1];
    if (t != 0 && t != c.type) return false;
    t = c.type;
  }
  for (cu_arg_type_t t : types)
    if (t == 0) return false;
  return true;
}

}  // namespace qz_cu
