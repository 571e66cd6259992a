/*
 * Exercises base64, ASCII armour, the bounded text builder and the UTF-8 helpers with fixed
 * strings and round trips. The encoders and decoders are called twice where a size is needed,
 * first with a null output to learn it and then with a real buffer, and the tests hold the two
 * answers against each other. The armour tests build on the base64 ones, since an armour body is
 * base64 cut into lines. The builder tests share one idea: the count goes on growing after the
 * room is used up, so a caller can learn the full size from a cut result.
 */
#include "FyraText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FyraObject.h"

namespace {

// Measures with a null output, then encodes into a string of exactly that size. The second call
// must return the same count, so a wrong measurement fails here before the text is compared.
std::string encode(const std::string& s) {
  const auto* d = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  std::string out(static_cast<size_t>(Fyra_encodeBase64(d, n, nullptr)), '?');
  EXPECT_EQ(Fyra_encodeBase64(d, n, out.data()), static_cast<int32_t>(out.size()));
  return out;
}

// A len of -1 reads up to the terminating NUL, any other value is a count of characters. The null
// call gives an upper bound that may exceed the real count, so the string returned is cut to what
// the second call reports.
std::string decode(const std::string& t, int32_t len) {
  const int32_t bound = Fyra_decodeBase64(t.c_str(), len, nullptr);
  // The extra octet is a guard: it must still be 0xEE after decoding. It also keeps the vector
  // non-empty when the bound is 0, so that data() is not null and the second call is not taken for
  // a measuring one.
  std::vector<uint8_t> out(static_cast<size_t>(bound) + 1, 0xEE);
  const int32_t n = Fyra_decodeBase64(t.c_str(), len, out.data());
  EXPECT_LE(n, bound) << t;
  EXPECT_EQ(out[static_cast<size_t>(bound)], 0xEE) << t;
  return std::string(out.begin(), out.begin() + n);
}

TEST(FyraText, Base64Rfc4648AndSkipping) {
  const struct { const char* plain; const char* text; } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.plain), c.text);
    EXPECT_EQ(decode(c.text, static_cast<int32_t>(std::strlen(c.text))), c.plain);
    EXPECT_EQ(decode(c.text, -1), c.plain);
  }
  // Spaces and line breaks are skipped but count towards len: seven characters hold four symbols,
  // which give 24 bits or three octets.
  EXPECT_EQ(decode("YW Jj\r\n", 7), "abc");
  // Padding at the very end makes the bound exact: eight characters would give 6 octets, less one
  // for every "=", so 4 here and 5 in the next case.
  EXPECT_EQ(Fyra_decodeBase64("Zm9vYg==", 8, nullptr), 4);
  EXPECT_EQ(Fyra_decodeBase64("Zm9vYmE=", 8, nullptr), 5);
  // Short texts: the bound still covers what they decode to.
  EXPECT_EQ(decode("YWJ", 3), "ab");
  // Two symbols carry 12 bits: one whole octet, and the four bits left over are dropped.
  EXPECT_EQ(decode("YW", 2), "a");
  // A length of 0 means no text at all and is not a request to read up to the NUL.
  EXPECT_EQ(Fyra_decodeBase64("YWJj", 0, nullptr), 0);
  // A "=" before the end is skipped: the bound still covers the octets.
  EXPECT_EQ(decode("Q8=0", 4), std::string("C\xcd", 2));
  // Seven symbols remain once the "=" is skipped, which is 42 bits or five whole octets. Taking
  // off one for the padding sign would make the bound too small.
  EXPECT_EQ(decode("QUJDRA=A", 8).size(), 5u);
  EXPECT_EQ(decode("QUJDRA=A", -1).size(), 5u);
}

TEST(FyraText, ArmourSizesAndRoundTrip) {
  std::vector<uint8_t> data(200);
  // Since 7 is odd, the 200 values modulo 256 all differ, so a lost or shifted octet shows up in
  // the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  // 54 octets, label of three: one full line, T = 115.
  EXPECT_EQ(Fyra_encodeASCIIArmor(data.data(), 54, "KEY", nullptr, 0), -115);
  std::string out(115, '?');
  // One octet too little room gives the negative size again and leaves the buffer untouched. The
  // full size is 21 for the BEGIN line, 72 for the body and 22 for the rest.
  EXPECT_EQ(Fyra_encodeASCIIArmor(data.data(), 54, "KEY", out.data(), 114), -115);
  EXPECT_EQ(out, std::string(115, '?'));
  ASSERT_EQ(Fyra_encodeASCIIArmor(data.data(), 54, "KEY", out.data(), 115), 115);
  EXPECT_EQ(out.substr(0, 21), "-----BEGIN KEY-----\r\n");
  // The size includes the terminating NUL. It is appended as a separate string because a literal
  // would end before it.
  EXPECT_EQ(out.substr(out.size() - 22), "\r\n-----END KEY-----\r\n" + std::string(1, '\0'));
  // Empty data: BEGIN then END at once.
  std::string empty(2 * 3 + 35, '?');
  ASSERT_EQ(Fyra_encodeASCIIArmor(nullptr, 0, "KEY", empty.data(), 41), 41);
  EXPECT_EQ(std::string(empty.c_str()), "-----BEGIN KEY-----\r\n-----END KEY-----\r\n");

  // The lengths lie around multiples of 54, the octets that fill one line of 72 characters, so
  // that empty, short, full and just overflowing lines occur.
  for (int32_t len : {0, 1, 53, 54, 55, 107, 108, 200}) {
    const int32_t T = -Fyra_encodeASCIIArmor(data.data(), len, "CERTIFICATE", nullptr, 0);
    std::string text(static_cast<size_t>(T), '?');
    ASSERT_EQ(Fyra_encodeASCIIArmor(data.data(), len, "CERTIFICATE", text.data(), T), T);
    const char* label = nullptr;
    int32_t labelLen = 0;
    const char* next = nullptr;
    // More room than the 200 octets need, because the decoder asks for a bound that counts the
    // line breaks of the body too.
    std::vector<uint8_t> back(256);
    const int32_t n = Fyra_decodeASCIIArmor(text.c_str(), &label, &labelLen, &next, back.data(),
                                            256);
    ASSERT_EQ(n, len);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + n),
              std::vector<uint8_t>(data.begin(), data.begin() + len));
    EXPECT_EQ(std::string(label, static_cast<size_t>(labelLen)), "CERTIFICATE");
    EXPECT_EQ(*next, '\0');
    // Lines of 72 characters.
    for (size_t at = text.find("\r\n") + 2; text.compare(at, 5, "-----") != 0;) {
      // The walk starts behind the BEGIN line and ends at the first line opening with dashes,
      // which base64 never contains. With empty data that is the END line at once.
      const size_t e = text.find("\r\n", at);
      EXPECT_LE(e - at, 72u);
      at = e + 2;
    }
  }
}

TEST(FyraText, ArmourDecodingRefusesMalformedBlocks) {
  const std::string good = "-----BEGIN A-----\nYWJj\n-----END A-----\n";
  uint8_t out[16];
  EXPECT_EQ(Fyra_decodeASCIIArmor(good.c_str(), nullptr, nullptr, nullptr, out, 16), 3);
  // The room asked for is the body's bound, its line break counted.
  EXPECT_EQ(Fyra_decodeASCIIArmor(good.c_str(), nullptr, nullptr, nullptr, out, 5), -6);
  // Two blocks: next leads to the second.
  const std::string two = good + "-----BEGIN B-----\r\nZg==\r\n-----END B-----";
  const char* next = nullptr;
  EXPECT_EQ(Fyra_decodeASCIIArmor(two.c_str(), nullptr, nullptr, &next, out, 16), 3);
  // The second block has no line break after its END line; the end of the text serves as well.
  EXPECT_EQ(Fyra_decodeASCIIArmor(next, nullptr, nullptr, nullptr, out, 16), 1);
  // In order: no BEGIN line, a control character in the label, no break after BEGIN, no END line,
  // a stray character after END, and one closing dash too few.
  const char* bad[] = {
      "no armour here",
      "-----BEGIN A\x01-----\nYWJj\n-----END A-----\n",
      "-----BEGIN A-----YWJj\n-----END A-----\n",
      "-----BEGIN A-----\nYWJj\n",
      "-----BEGIN A-----\nYWJj\n-----END A-----x",
      "-----BEGIN A-----\nYWJj\n-----END A----",
  };
  for (const char* b : bad)
    EXPECT_EQ(Fyra_decodeASCIIArmor(b, nullptr, nullptr, nullptr, out, 16), Fyra_ERR_BAD_FORMAT)
        << b;
  // A different END label matters only when the label is asked for.
  const char* mismatch = "-----BEGIN A-----\nYWJj\n-----END B-----\n";
  const char* label;
  int32_t labelLen;
  EXPECT_EQ(Fyra_decodeASCIIArmor(mismatch, &label, &labelLen, nullptr, out, 16),
            Fyra_ERR_BAD_FORMAT);
  EXPECT_EQ(Fyra_decodeASCIIArmor(mismatch, nullptr, nullptr, nullptr, out, 16), 3);
}

TEST(FyraText, BuilderAndUtf8) {
  char small[4] = {'x', 'x', 'x', 'x'};
  textbuf b = {small, 0, 4};
  append_string(&b, "ab");
  append_utf8char(&b, 0xE9);  // two octets, one place left below the NUL
  EXPECT_EQ(b.used, 4);
  EXPECT_EQ(std::memcmp(small, "ab\xc3\xa9", 4), 0);
  append_utf8char(&b, 0x20AC);  // counted, not stored
  // The euro sign takes three octets, so the count goes from 4 to 7 although the buffer has been
  // full since 4.
  EXPECT_EQ(b.used, 7);
  append_utf8char(&b, 0x10000);  // beyond the builder's range
  EXPECT_EQ(b.used, 7);
  EXPECT_EQ(append_nul(&b), 8);
  // The NUL takes the last place when the text was cut, here that of the second octet of the
  // stored character.
  EXPECT_EQ(small[3], '\0');
  char one[4] = {};
  textbuf c = {one, 0, 4};
  append_string(&c, "abc");
  append_utf8char(&c, 0xE9);  // one byte left: nothing stored, two counted
  EXPECT_EQ(c.used, 5);
  EXPECT_EQ(std::string(one, 3), "abc");
  EXPECT_EQ(one[3], '\0');
  c = {one, 0, 4};
  append_string(&c, "xyz");
  buf_reverse(&c, 0);
  EXPECT_EQ(std::string(one, 3), "zyx");
  // A null buffer with no room makes the builder a pure counter: seven characters and the NUL.
  textbuf none = {nullptr, 0, 0};
  append_string(&none, "counted");
  EXPECT_EQ(append_nul(&none), 8);

  // Big-endian 16-bit units: A, U+00E9, U+20AC, a zero unit and B. The length passed below counts
  // octets, so 4 covers two characters; -1 stops at the zero unit and B must not appear.
  const uint8_t wide[] = {0x00, 0x41, 0x00, 0xE9, 0x20, 0xAC, 0x00, 0x00, 0x00, 0x42};
  char* s = wc2utf8(wide, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "A\xc3\xa9");
  std::free(s);
  s = wc2utf8(wide, -1);
  EXPECT_STREQ(s, "A\xc3\xa9\xe2\x82\xac");
  // The length is in octets and not in characters: 1 + 2 + 3.
  EXPECT_EQ(utf8len(s), 6);
  char* d = utf8dup(s);
  EXPECT_STREQ(d, s);
  std::free(d);
  std::free(s);
  // A NUL inside a sequence ends the count there.
  EXPECT_EQ(utf8len("a\xe2\x82"), 3);
  EXPECT_EQ(utf8len("\xe2"), 1);
  // The lead octet announces four octets and the "z" is counted as one of them without being
  // checked; the NUL then stops the count at 2.
  EXPECT_EQ(utf8len("\xf0z"), 2);
}

}  // namespace
