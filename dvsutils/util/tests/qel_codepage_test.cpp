#include "util/qel_codepage.h"

#include <iconv.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace {

std::string e2e(std::string in, int32_t flag) {
  in.push_back('#');  // room for the zero byte, overwritten
  qel_e2e(in.data(), in.size() - 1, flag);
  EXPECT_EQ(in.back(), '\0');
  in.pop_back();
  return in;
}

TEST(CodePageTest, EbcdicExamples) {
  EXPECT_EQ(e2e("\xC1\xC2\xC3\x40\xF1", QEL_CP_EBCDIC), "ABC 1");
  EXPECT_EQ(e2e("\x4A", QEL_CP_EBCDIC), " ");
  EXPECT_EQ(e2e("\x06", QEL_CP_EBCDIC), ".");
  EXPECT_EQ(e2e(std::string("\x00\x81", 2), QEL_CP_EBCDIC), std::string("\0a", 2));
}

// The printable characters follow glibc's IBM037, apart from the bytes
// listed; nothing else is translated.
TEST(CodePageTest, MatchesIconvIbm037) {
  iconv_t cd = iconv_open("ASCII", "IBM037");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 1; b < 256; ++b) {
    char in = static_cast<char>(b), out = 0;
    char* ip = &in;
    char* op = &out;
    size_t il = 1, ol = 1;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 0;
    int want = ok && out >= 0x20 && out <= 0x7E ? out : '.';
    switch (b) {
      case 0x4A: want = ' '; break;
      case 0x5F: want = '^'; break;
      case 0x80: want = '_'; break;
      case 0xB9: want = '`'; break;
      case 0x79: case 0xA1: case 0xB0: case 0xBA: case 0xBB: case 0xC0: case 0xD0: case 0xE0:
        want = '.';
        break;
    }
    char buf[2] = {static_cast<char>(b), 1};
    qel_e2e(buf, 1, QEL_CP_EBCDIC);
    EXPECT_EQ(buf[0], static_cast<char>(want)) << std::hex << b;
  }
  iconv_close(cd);
  // The characters that a conversion never gives.
  for (int b = 1; b < 256; ++b) {
    char buf[2] = {static_cast<char>(b), 0};
    qel_e2e(buf, 1, QEL_CP_EBCDIC);
    EXPECT_EQ(strchr("~[]{}\\", buf[0]), nullptr) << std::hex << b;
  }
}

TEST(CodePageTest, AsciiFilter) {
  // qel_e2e keeps the length: every filtered byte becomes a zero byte, with
  // the ASCII flag as with no flag; '.' is the EBCDIC conversion's mark only.
  const std::string filtered("a?b\0~\0\0 ", 8);
  EXPECT_EQ(e2e("a_b\x01~\x7F\x80 ", QEL_CP_ASCII), filtered);
  EXPECT_EQ(e2e("a_b\x01~\x7F\x80 ", 0), filtered);
  EXPECT_EQ(e2e("\x1F\x20\x7E\xFF", QEL_CP_ASCII), std::string("\0 ~\0", 4));
  EXPECT_EQ(e2e("\x06", QEL_CP_EBCDIC | QEL_CP_ASCII), ".");  // bit 4 converts
  char buf[QEL_E2A_BUFFER_SIZE];
  EXPECT_STREQ(e2a("a_b\x01" "cd", buf, QEL_CP_ASCII), "a?b");
  EXPECT_STREQ(e2a("\xC1\x79\xC2", buf, QEL_CP_EBCDIC), "A");  // untranslated ends it
  EXPECT_STREQ(e2a("\xC1\xC2", buf, QEL_CP_EBCDIC | QEL_CP_ASCII), "AB");
}

TEST(CodePageTest, E2aCopiesBoundedAndHandlesNull) {
  char buf[QEL_E2A_BUFFER_SIZE];
  memset(buf, 'x', sizeof buf);
  EXPECT_STREQ(e2a(nullptr, buf, QEL_CP_EBCDIC), "");
  EXPECT_STREQ(e2a("a_\x01z", buf, 0), "a_\x01z");  // no bits: unchanged
  std::string longText(400, 'k');
  EXPECT_EQ(strlen(e2a(longText.c_str(), buf, 0)), 299u);
  EXPECT_EQ(strlen(e2a(longText.c_str(), buf, QEL_CP_ASCII)), 299u);
  std::string longEbcdic(400, '\x92');  // 'k'
  EXPECT_EQ(std::string(e2a(longEbcdic.c_str(), buf, QEL_CP_EBCDIC)), std::string(299, 'k'));
}

TEST(CodePageTest, A2eLengthIgnoresLengthArgument) {
  EXPECT_EQ(_a2e_l("abc", 99), 3u);
  EXPECT_EQ(_a2e_l(nullptr, 5), 0u);
}

}  // namespace
