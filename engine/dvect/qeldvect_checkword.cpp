// The check word of a data vector: the XOR of all its 32-bit words is 0.
//
// XOR works on each byte position apart, so the result does not depend on
// the order in which the bytes of a word are read: the reader checks before
// it converts anything, and the check word itself is never swapped.
#include <string.h>

#include "dvect/qeldvect.h"

namespace QelDataVector {

// The XOR loop widens to 32-byte registers where the processor has them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
unsigned int computeCheckWord(const void* vector, unsigned int length) {
  const unsigned char* p = static_cast<const unsigned char*>(vector);
  size_t words = length / 4;
  // Eight bytes at a time: the two halves of the 64-bit XOR are the XORs of
  // the even and the odd words. Loads go through memcpy, so any alignment
  // is fine.
  uint64_t wide = 0;
  size_t i = 0;
  for (; i + 2 <= words; i += 2) {
    uint64_t w;
    memcpy(&w, p + 4 * i, sizeof(w));
    wide ^= w;
  }
  uint32_t x = static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
  if (i < words) {
    uint32_t w;
    memcpy(&w, p + 4 * i, sizeof(w));
    x ^= w;
  }
  return x;
}

void setCheckWord(void* vector, unsigned int length) {
  Header* header = reinterpret_cast<Header*>(static_cast<unsigned char*>(vector) + sizeof(Prefix));
  header->uCRC = 0;
  header->uCRC = computeCheckWord(vector, length);
}

}  // namespace QelDataVector
