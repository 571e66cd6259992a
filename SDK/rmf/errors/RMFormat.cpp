#include "errors/RMFormat.h"

#include <cctype>
#include <cstring>

namespace kelvo_rmf {

RMFormatInfo RMScanFormat(const char* text) {
  RMFormatInfo info;
  if (text == nullptr) {
    info.valid = true;
    return info;
  }
  bool anyPlain = false, anyPositional = false;
  unsigned plainIndex = 0;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    if (text[j] == '%') {
      i = j;
      continue;
    }
    unsigned index = 0;
    size_t k = j;
    while (isdigit(static_cast<unsigned char>(text[k])) && index < 100000)
      index = index * 10 + unsigned(text[k++] - '0');
    if (k > j && text[k] == '$') {
      if (index == 0) return info;
      anyPositional = true;
      j = k + 1;
    } else {
      anyPlain = true;
      index = ++plainIndex;
    }
    while (text[j] != '\0' && strchr("-+ #0'", text[j])) ++j;
    if (text[j] == '*') return info;  // widths from values are not supported
    while (isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (text[j] == '.') {
      ++j;
      if (text[j] == '*') return info;
      while (isdigit(static_cast<unsigned char>(text[j]))) ++j;
    }
    int longs = 0;
    bool shortLen = false;
    for (;; ++j) {
      char c = text[j];
      if (c == 'l') ++longs;
      else if (c == 'h') shortLen = true;
      else if (c == 'j' || c == 'z' || c == 't' || c == 'q') longs = 2;
      else break;
    }
    (void)shortLen;
    RMValueKind kind;
    char conv = text[j];
    if (conv == '\0') return info;
    if (strchr("diouxXc", conv)) {
      kind = longs == 0 ? RMValueKind::Int : longs == 1 ? RMValueKind::Long : RMValueKind::LongLong;
    } else if (strchr("eEfFgGaA", conv)) {
      kind = RMValueKind::Double;
    } else if (conv == 's') {
      if (longs != 0) return info;
      kind = RMValueKind::String;
    } else if (conv == 'p') {
      kind = RMValueKind::Pointer;
    } else {
      return info;
    }
    auto [it, added] = info.kinds.emplace(index, kind);
    if (!added && it->second != kind) return info;
    ++info.count;
    i = j;
  }
  if (anyPlain && anyPositional) return info;
  info.positional = anyPositional;
  info.valid = true;
  return info;
}

bool RMSameConversions(const char* candidate, const char* reference) {
  RMFormatInfo a = RMScanFormat(candidate), b = RMScanFormat(reference);
  return a.valid && b.valid && a.kinds == b.kinds;
}

bool RMArgKind(cu_arg_type_t type, RMValueKind& kind) {
  switch (type) {
    case CU_ARG_INT32:
    case CU_ARG_UINT32:
    case CU_ARG_CHAR:
      kind = RMValueKind::Int;
      return true;
    case CU_ARG_INT64:
    case CU_ARG_UINT64:
      kind = RMValueKind::LongLong;
      return true;
    case CU_ARG_DOUBLE:
      kind = RMValueKind::Double;
      return true;
    case CU_ARG_CHAR_STR:
      kind = RMValueKind::String;
      return true;
    case CU_ARG_PTR:
      kind = RMValueKind::Pointer;
      return true;
  }
  return false;
}

}  // namespace kelvo_rmf
