// Typed-key type tables and the argument and key checks of the entry points.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "doz_crypt.h"
#include "FyraKeys.h"

extern "C" {

const uint32_t doz__key_types[7] = {0x10101, 0x10202, 0x20203, 0x30204, 0x40305, 0x50306, 0x60207};
const uint32_t doz__sym_key_types[5] = {0x10101, 0x10202, 0x20203, 0x60207, 0x30204};
const uint32_t doz__asym_key_types[2] = {0x40305, 0x50306};

namespace {

bool inTable(const uint32_t* table, size_t n, uint32_t type) {
  for (size_t i = 0; i < n; ++i)
    if (table[i] == type) return true;
  return false;
}

// Byte length of the symmetric key value; 0 for other types.
int32_t symLength(uint32_t type) {
  switch (type) {
    case 0x10101: case 0x10202: return 8;
    case 0x20203: return 24;
    case 0x30204: return 32;
    case 0x60207: return 16;
    default: return 0;
  }
}

// Legacy RSA lengths (public, private) of a type; 0 for other types.
void rsaLegacyLengths(uint32_t type, int32_t* pub, int32_t* prv) {
  *pub = *prv = 0;
  if (type == 0x40305) { *pub = 69; *prv = 131; }
  if (type == 0x50306) { *pub = 133; *prv = 259; }
}

}  // namespace

int doz__key_type_valid(uint32_t type) { return inTable(doz__key_types, 7, type); }
int doz__sym_key_type_valid(uint32_t type) { return inTable(doz__sym_key_types, 5, type); }
int doz__asym_key_type_valid(uint32_t type) { return inTable(doz__asym_key_types, 2, type); }

int doz__key_valid(sec_key_t key) {
  if (key == nullptr || !doz__key_type_valid(key->type) || key->value == nullptr || key->length <= 0)
    return 0;
  if (doz__sym_key_type_valid(key->type)) return key->length == symLength(key->type);
  int32_t pub, prv;
  rsaLegacyLengths(key->type, &pub, &prv);
  if (key->value[0] == 0x12 && key->length == pub) return 1;
  if (key->value[0] == 0x11 && key->length == prv) return 1;
  Fyra_key_material items[9] = {};
  int32_t kind = Fyra_key_decodeMaterial(key->value, key->length, items);
  return kind == Fyra_KM_RSA_PRIVATE || kind == Fyra_KM_RSA_PUBLIC;
}

int doz__key_valid2(sec_key_t key) {
  if (key == nullptr || !doz__key_type_valid(key->type)) return 0;
  if (doz__sym_key_type_valid(key->type)) return key->length == symLength(key->type);
  int32_t pub, prv;
  rsaLegacyLengths(key->type, &pub, &prv);
  return key->length == pub || key->length == prv;
}

int doz__get_key_types(sec_buffer_t buffer, int32_t* count, uint32_t** types) {
  auto* v = static_cast<unsigned char*>(malloc(sizeof doz__key_types));
  if (v == nullptr) return DOZ_ERROR(DOZ_E_MEMORY, 180, "doz__get_key_types", 28);
  memcpy(v, doz__key_types, sizeof doz__key_types);
  buffer->length = static_cast<int32_t>(sizeof doz__key_types);
  buffer->value = v;
  *count = 7;
  *types = reinterpret_cast<uint32_t*>(v);
  return DOZ_S_OK;
}

int doz__check_args(const char* routine, sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  if (key == nullptr) return DOZ_ERROR(DOZ_E_ARGS, 179, routine, 1, 0u);
  // The address shows its low 32 bits, as the message has room for.
  if (in == nullptr || in->length <= 0 || in->value == nullptr)
    return DOZ_ERROR(DOZ_E_ARGS, 179, routine, 2,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(in)));
  if (out == nullptr) return DOZ_ERROR(DOZ_E_ARGS, 179, routine, 3, 0u);
  if (!doz__key_valid(key)) return DOZ_ERROR(DOZ_E_ARGS, 189, key->type);
  return DOZ_S_OK;
}

}  // extern "C"
