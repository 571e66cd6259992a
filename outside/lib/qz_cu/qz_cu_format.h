// Conversions of a message text: "%n$..." or plain "%...", numbered from 1.
#pragma once

#include <string>
#include <vector>

#include "qz_cu.h"

namespace qz_cu {

struct Conversion {
  size_t begin = 0, end = 0;  // the conversion's bytes in the text
  unsigned index = 0;         // 1-based value number
  std::string directive;      // the conversion without its "n$"
  cu_arg_type_t type = CU_ARG_INT32;
};

// Widest field width or precision a conversion may ask for; '*' (a width
// taken from the values) is not understood at all.
constexpr unsigned kMaxFieldWidth = 64;

// The text's conversions in text order; false when a conversion is not
// understood, asks for a width or precision above kMaxFieldWidth, or
// positional and plain ones are mixed.
bool parseConversions(const char* text, std::vector<Conversion>& out);

// Value types by index (1..N); false when an index is missing or has two types.
bool valueTypes(const std::vector<Conversion>& convs, std::vector<cu_arg_type_t>& types);

}  // namespace qz_cu
