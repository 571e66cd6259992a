// Typed keys for the message layer tests: symmetric keys with their key
// objects, and the RSA test keys in DER and in the legacy forms.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files.h"
#include "FyraKeys.h"
#include "doz_crypt.h"
#include "qz_cu.h"

namespace doztest {

using Bytes = std::vector<unsigned char>;

// The layer's test data; programs of other folders name it with DOZ_TEST_DATA.
inline std::string dataPath(const std::string& name) {
#ifdef DOZ_TEST_DATA
  return std::string(DOZ_TEST_DATA) + "/" + name;
#endif
  const char* dir = getenv("QEL_TEST_SRCDIR");
  return std::string(dir != nullptr ? dir : ".") + "/data/" + name;
}

using qel::testsupport::readBytes;

// A typed key owning its value (and, for a symmetric key, its key object).
struct Key {
  Bytes value;
  sec_key_desc desc{};
  Key(uint32_t type, Bytes v) : value(std::move(v)) {
    desc.type = type;
    desc.version = 1;
    desc.length = static_cast<int32_t>(value.size());
    desc.value = value.data();
    if (type == 0x30204 || type == 0x60207) doz__compute_aes_schedule(&desc);
    if (type == 0x10101 || type == 0x10202 || type == 0x20203) doz__compute_des_schedule(&desc);
  }
  Key(const Key&) = delete;
  ~Key() { doz__release_schedule(&desc); }
  sec_key_t get() { return &desc; }
};

inline Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed * 31 + i * 7 + (i >> 3));
  return b;
}

// Big-endian value of exactly width bytes.
inline Bytes fit(const Fyra_key_material& m, size_t width) {
  Bytes v(m.bytes, m.bytes + m.length);
  while (v.size() > width && v.front() == 0) v.erase(v.begin());
  while (v.size() < width) v.insert(v.begin(), 0);
  return v;
}

struct RsaKeys {
  Bytes pkcs8, spki, legacyPrivate, legacyPublic;
};

// The stored key pair of `bits` and its legacy forms.
inline RsaKeys rsaKeys(int bits) {
  RsaKeys r;
  r.pkcs8 = readBytes(dataPath("rsa" + std::to_string(bits) + "_pkcs8.der"));
  r.spki = readBytes(dataPath("rsa" + std::to_string(bits) + "_spki.der"));
  Fyra_key_material m[9] = {};
  if (Fyra_key_decodeMaterial(r.pkcs8.data(), static_cast<int32_t>(r.pkcs8.size()), m) != 0) return r;
  const size_t k = static_cast<size_t>(bits / 8);
  Bytes p = fit(m[3], k / 2), q = fit(m[4], k / 2);
  if (p < q) std::swap(p, q);
  const unsigned char head[3] = {0, static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  r.legacyPrivate.assign(head, head + 3);
  r.legacyPrivate[0] = 0x11;
  for (const Bytes& part : {p, q, fit(m[2], k)}) r.legacyPrivate.insert(r.legacyPrivate.end(), part.begin(), part.end());
  r.legacyPublic.assign(head, head + 3);
  r.legacyPublic[0] = 0x12;
  Bytes n = fit(m[0], k);
  r.legacyPublic.insert(r.legacyPublic.end(), n.begin(), n.end());
  r.legacyPublic.push_back(0);  // exponent 65537
  r.legacyPublic.push_back(0);
  return r;
}

// The calling thread's error: its id and message number.
struct Error {
  int id;
  int number;
};

inline Error lastError() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  Error r{e->cu_error_id, e->cu_msg_num};
  cu_rel_error_1(e);
  return r;
}

}  // namespace doztest
