// Data layouts of the symmetric key objects (private to the library). Both
// end with the object's option list: a heap array of pairs and its count.
#pragma once

#include "FyraObject.h"

namespace fyra {

// Fyra_T_AES_KEY: block length, round-key words per schedule, then the
// encryption schedule followed by the decryption schedule.
struct AesKeyData {
  uint32_t blockLen;
  uint32_t wordCount;
  uint32_t schedule[240];
  Fyra_option* options;
  int32_t optionCount;
};

// Fyra_T_DES_KEY: one to three DES keys, 16 rounds of two words each.
struct DesKeyData {
  uint32_t keyCount;
  uint32_t schedule[3][32];
  Fyra_option* options;
  int32_t optionCount;
};

// Dispose hook of objects with an option list: frees the list.
void freeOptionList(void* data, int32_t type);

}  // namespace fyra
