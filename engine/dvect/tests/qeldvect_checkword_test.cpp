// The check word: the XOR of all words of an intact vector is 0 in either
// byte order, and any changed byte breaks it.
#include <gtest/gtest.h>
#include <string.h>

#include "dvect/qeldvect.h"
#include "support/test_vector_writer.h"

namespace {

using namespace QelDataVector;

std::vector<uint32_t> sampleVector(bool otherOrder, bool ebcdic) {
  TestVectorWriter w(otherOrder, ebcdic);
  w.prefixAndHeader(72, "SIGNATUR");
  w.dictionary({"MAIN", "RESOURCE-1", "x"});
  w.openSubVector(svInstructions);
  w.word(1);
  w.word(8);
  w.word(0x01010001u);
  w.closeSubVector();
  return w.finish();
}

TEST(DataVectorCheckWord, IntactVectorsXorToZero) {
  for (bool other : {false, true}) {
    for (bool ebcdic : {false, true}) {
      std::vector<uint32_t> v = sampleVector(other, ebcdic);
      EXPECT_EQ(computeCheckWord(v.data(), v.size() * 4), 0u) << other << ebcdic;
      EXPECT_NE(reinterpret_cast<Header*>(v.data() + 4)->uCRC, 0u);
    }
  }
}

TEST(DataVectorCheckWord, AnyChangedByteRejects) {
  std::vector<uint32_t> v = sampleVector(false, false);
  unsigned char* b = reinterpret_cast<unsigned char*>(v.data());
  const size_t n = v.size() * 4;
  for (size_t i = 0; i < n; ++i) {  // the check word's own bytes included
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      b[i] ^= flip;
      EXPECT_NE(computeCheckWord(b, n), 0u) << "byte " << i;
      b[i] ^= flip;
    }
  }
  EXPECT_EQ(computeCheckWord(b, n), 0u);
}

TEST(DataVectorCheckWord, SwappingEveryWordKeepsItZero) {
  std::vector<uint32_t> v = sampleVector(false, true);
  translate(v.data(), static_cast<unsigned int>(v.size()));
  EXPECT_EQ(computeCheckWord(v.data(), v.size() * 4), 0u);
}

TEST(DataVectorCheckWord, CoversExactlyLengthOverFourWords) {
  // Odd and even word counts, at any alignment, with the bytes past the
  // length ignored.
  alignas(8) unsigned char buf[1100];
  for (size_t i = 0; i < sizeof(buf); ++i) buf[i] = static_cast<unsigned char>(i * 37 + 1);
  for (size_t shift : {0, 1, 3, 4}) {
    for (unsigned length : {0u, 3u, 4u, 7u, 8u, 12u, 40u, 44u, 58u, 1024u, 1028u, 1039u}) {
      uint32_t expected = 0;
      for (unsigned k = 0; k < length / 4; ++k) {
        uint32_t w;
        memcpy(&w, buf + shift + 4 * k, 4);
        expected ^= w;
      }
      EXPECT_EQ(computeCheckWord(buf + shift, length), expected) << shift << " " << length;
    }
  }
}

}  // namespace
