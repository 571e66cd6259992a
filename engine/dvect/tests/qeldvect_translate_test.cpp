// Translation of data vectors between byte orders and between ASCII and
// EBCDIC, with glibc's iconv as the reference for the printable characters.
#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>

#include <string>
#include <vector>

#include "dvect/qeldvect.h"

namespace {

using namespace QelDataVector;

TEST(DataVectorTranslate, WordsSwapInPlaceAndBack) {
  unsigned int w[5] = {0x12345678u, 0, 0xFF000001u, 0x00002100u, 0xA1B2C3D4u};
  translate(w, 5);
  EXPECT_EQ(w[0], 0x78563412u);
  EXPECT_EQ(w[1], 0u);
  EXPECT_EQ(w[2], 0x010000FFu);
  EXPECT_EQ(w[3], 0x00210000u);
  translate(w, 0);  // a count of 0 touches nothing
  EXPECT_EQ(w[0], 0x78563412u);
  translate(w, 5);
  EXPECT_EQ(w[4], 0xA1B2C3D4u);
  unsigned int one = 0x1100u;
  translate(one);
  EXPECT_EQ(one, 0x00110000u);
}

TEST(DataVectorTranslate, LongRunsSwapEveryWordOnce) {
  // Lengths around the widths of the wide paths, at offsets that leave the
  // first word unaligned to them.
  std::vector<unsigned int> base(80);
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<unsigned int>(0x01020304u * (i + 1));
  for (unsigned start : {0u, 1u, 3u}) {
    for (unsigned count : {7u, 8u, 9u, 16u, 31u, 33u, 64u}) {
      std::vector<unsigned int> w = base;
      translate(w.data() + start, count);
      for (size_t i = 0; i < w.size(); ++i) {
        bool inside = i >= start && i < start + count;
        ASSERT_EQ(w[i], inside ? __builtin_bswap32(base[i]) : base[i]) << start << " " << count << " " << i;
      }
    }
  }
}

TEST(DataVectorTranslate, EveryByteSurvivesBothRoundTrips) {
  char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  std::string text(all, 256);
  translate(&text[0], 256, ceEBCDIC);  // EBCDIC to ASCII
  translate(&text[0], 256, ceASCII);   // and back
  EXPECT_EQ(text, std::string(all, 256));
  translate(&text[0], 256, ceASCII);
  translate(&text[0], 256, ceEBCDIC);
  EXPECT_EQ(text, std::string(all, 256));
  // A NUL stays a NUL, so converted texts keep their ends.
  EXPECT_EQ(cv_e2a[0], 0);
  EXPECT_EQ(cv_a2e[0], 0);
}

TEST(DataVectorTranslate, PrintableCharactersMapAsCodePage1047) {
  iconv_t cd = iconv_open("IBM1047", "ISO-8859-1");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv lacks IBM1047";
  for (int c = 0x20; c <= 0x7E; ++c) {
    char in = static_cast<char>(c), out = 0;
    char* pin = &in;
    char* pout = &out;
    size_t nin = 1, nout = 1;
    ASSERT_NE(iconv(cd, &pin, &nin, &pout, &nout), static_cast<size_t>(-1)) << c;
    EXPECT_EQ(cv_a2e[c], static_cast<unsigned char>(out)) << "ASCII " << c;
    EXPECT_EQ(cv_e2a[static_cast<unsigned char>(out)], c);
  }
  iconv_close(cd);
  // Where code page 037 differs (brackets, caret), 1047 holds.
  EXPECT_EQ(cv_a2e[static_cast<unsigned char>('[')], 0xAD);
  EXPECT_EQ(cv_a2e[static_cast<unsigned char>(']')], 0xBD);
  EXPECT_EQ(cv_a2e[static_cast<unsigned char>('^')], 0x5F);
}

TEST(DataVectorTranslate, TextConvertsOnlyItsLength) {
  char text[] = "QELDVECT!";
  translate(text, 8, ceASCII);
  EXPECT_EQ(memcmp(text, "\xD8\xC5\xD3\xC4\xE5\xC5\xC3\xE3", 8), 0);
  EXPECT_EQ(text[8], '!');
  translate(text, 8, ceEBCDIC);
  EXPECT_STREQ(text, "QELDVECT!");
  translate(text, 0, ceASCII);
  EXPECT_STREQ(text, "QELDVECT!");
}

// A header followed by an 8-byte signature, as in a vector.
struct HeaderAndSignature {
  Header header;
  char signature[8];
};

HeaderAndSignature sampleHeader() {
  HeaderAndSignature h{};
  h.header.uLength = 72;
  memcpy(h.header.chEyeCatcher, "QELDVECT", 8);
  h.header.uCRC = 0x01020304u;
  h.header.uResponseVersion = 1;
  h.header.uResponseCorrelator = 2;
  memcpy(h.header.chResponseLanguage, "ENUS", 4);
  h.header.uBitFlags = 3;
  h.header.uRetCode = 4;
  h.header.uRetCodeReason = 5;
  h.header.uSignatureLength = 8;
  h.header.uExpiredDate = 6;
  h.header.uExpiredTime = 7;
  h.header.uCreatedDate = 8;
  h.header.uCreatedTime = 9;
  memcpy(h.signature, "SIG-TEXT", 8);
  return h;
}

TEST(DataVectorTranslate, HeaderWordsButTheCheckWordSwap) {
  HeaderAndSignature h = sampleHeader();
  translate(&h.header, 1, 0, ceASCII);
  EXPECT_EQ(h.header.uLength, 72u << 24);
  EXPECT_EQ(h.header.uCRC, 0x01020304u);
  const unsigned int* words[] = {&h.header.uResponseVersion, &h.header.uResponseCorrelator,
                                 &h.header.uBitFlags,        &h.header.uRetCode,
                                 &h.header.uRetCodeReason,   &h.header.uSignatureLength,
                                 &h.header.uExpiredDate,     &h.header.uExpiredTime,
                                 &h.header.uCreatedDate,     &h.header.uCreatedTime};
  const unsigned int expected[] = {1, 2, 3, 4, 5, 8, 6, 7, 8, 9};
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(*words[i], expected[i] << 24) << i;
  EXPECT_EQ(memcmp(h.header.chEyeCatcher, "QELDVECT", 8), 0);  // characters untouched
  EXPECT_EQ(memcmp(h.signature, "SIG-TEXT", 8), 0);
  for (char c : h.header.chReserved) EXPECT_EQ(c, 0);
}

TEST(DataVectorTranslate, HeaderCharactersAndSignatureConvert) {
  HeaderAndSignature h = sampleHeader();
  translate(&h.header, 0, 1, ceASCII);
  EXPECT_EQ(h.header.uLength, 72u);
  EXPECT_EQ(static_cast<unsigned char>(h.header.chEyeCatcher[0]), 0xD8);  // 'Q'
  EXPECT_EQ(static_cast<unsigned char>(h.header.chResponseLanguage[0]), 0xC5);  // 'E'
  EXPECT_EQ(static_cast<unsigned char>(h.signature[3]), 0x60);  // '-'
  translate(&h.header, 0, 1, ceEBCDIC);
  EXPECT_EQ(memcmp(h.header.chEyeCatcher, "QELDVECT", 8), 0);
  EXPECT_EQ(memcmp(h.header.chResponseLanguage, "ENUS", 4), 0);
  EXPECT_EQ(memcmp(h.signature, "SIG-TEXT", 8), 0);

  // Without a signature nothing behind the header changes.
  h.header.uSignatureLength = 0;
  translate(&h.header, 0, 1, ceASCII);
  EXPECT_EQ(memcmp(h.signature, "SIG-TEXT", 8), 0);
}

TEST(DataVectorTranslate, ReaderSwapsWordsBeforeItFindsTheSignature) {
  // A foreign header: the signature is found with the length already in the
  // reader's order.
  HeaderAndSignature h = sampleHeader();
  translate(&h.header, 0, 1, ceASCII);
  translate(&h.header.uLength, 1);
  translate(&h.header.uSignatureLength, 1);
  translate(&h.header, 1, 1, ceEBCDIC);
  EXPECT_EQ(h.header.uLength, 72u);
  EXPECT_EQ(memcmp(h.signature, "SIG-TEXT", 8), 0);
  EXPECT_EQ(memcmp(h.header.chEyeCatcher, "QELDVECT", 8), 0);
}

TEST(DataVectorTranslate, WriterFindsTheSignatureBeforeTheSwap) {
  // A writer converting its own header for a foreign reader: the lengths are
  // its own until the swap, and the signature is where they say.
  HeaderAndSignature h = sampleHeader();
  translate(&h.header, 1, 1, ceASCII);
  EXPECT_EQ(h.header.uLength, 72u << 24);
  EXPECT_EQ(h.header.uSignatureLength, 8u << 24);
  EXPECT_EQ(static_cast<unsigned char>(h.signature[0]), 0xE2);  // 'S'
  // And the foreign reader gets it all back.
  translate(&h.header, 1, 1, ceEBCDIC);
  EXPECT_EQ(h.header.uLength, 72u);
  EXPECT_EQ(memcmp(h.signature, "SIG-TEXT", 8), 0);
  EXPECT_EQ(memcmp(h.header.chEyeCatcher, "QELDVECT", 8), 0);
}

}  // namespace
