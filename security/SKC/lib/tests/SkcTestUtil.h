// Helpers for the key cache tests: the thread's recorded message and
// typed keys that own their bytes.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qz_cu.h"
#include "qz_sec.h"
#include "sec_skc.h"

namespace skctest {

// Message number and error id of the calling thread's current error.
struct Recorded {
  int32_t number;
  int32_t code;
};

inline Recorded recorded() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  Recorded r{e->cu_msg_num, e->cu_error_id};
  cu_rel_error_1(e);
  return r;
}

inline std::vector<unsigned char> bytesOf(const sec_key_desc& k) {
  return std::vector<unsigned char>(k.value, k.value + k.length);
}

// A fresh key of a type, released at the end of the scope.
struct FreshKey {
  sec_key_desc k{};
  explicit FreshKey(uint32_t type) { sec_generate_sym_key2(type, &k); }
  FreshKey(const FreshKey&) = delete;
  ~FreshKey() { sec_release_typed_key(&k); }
};

inline void releaseDoublet(sec_skc_key_desc& d) {
  sec_release_typed_key(&d.key);
  sec_release_buffer(&d.enckey);
}

}  // namespace skctest
