// Cell values for the registry tests.
#pragma once

#include <stdint.h>

#include "qz_sr.h"

namespace srtest {

inline qz_value_t str(const char* s) {
  qz_value_t v{};
  v.ptr_char = const_cast<char*>(s);
  return v;
}
inline qz_value_t i32(int32_t i) {
  qz_value_t v{};
  v.val_int32 = i;
  return v;
}

}  // namespace srtest
