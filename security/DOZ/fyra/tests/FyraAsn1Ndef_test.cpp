/*
 * Checks the conversion between indefinite and definite length encodings, the structure dump and
 * two small length helpers. Conversions run in two passes, one that measures and one that writes,
 * and the tests require both to agree on the size. The definite() helper wraps the two passes for
 * one direction and returns hex text or the word error, so that tables can list good and bad
 * inputs side by side. Malformed inputs go through both the size pass and the dump, which must
 * refuse them alike.
 */
#include "FyraAsn1Ndef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

int32_t len(const Bytes& b) { return static_cast<int32_t>(b.size()); }

std::string definite(const Bytes& in) {
  const int32_t n = Fyra_definiteSize(in.data(), len(in));
  if (n < 0) return "error";
  // One octet more than the measured size; it must still be 0xEE after the write, which shows that
  // the second pass kept to the size of the first.
  Bytes out(static_cast<size_t>(n) + 1, 0xEE);
  EXPECT_EQ(Fyra_expandIndefinite(in.data(), len(in), out.data()), n);
  EXPECT_EQ(out.back(), 0xEE);
  out.pop_back();
  return toHex(out);
}

TEST(FyraNdef, DefiniteRewrite) {
  const struct { const char* in; int32_t indefinite; const char* out; } cases[] = {
      {"308002010500 00", 1, "3003020105"},
      {"3003020105", 0, "3003020105"},
      {"04810541424344 45", 0, "04054142434445"},  // a long length comes out short
      // Nested indefinite elements and a run of two.
      {"3080 3180 0400 0000 0000 0500", 1, "3004310204000500"},
      {"3080 0481 80" "00", -1, "error"},
  };
  for (const auto& c : cases) {
    std::string s(c.in);
    // The spaces in the table are there for reading and must go before the hex is decoded.
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    Bytes in = fromHex(s);
    // -1 marks an input for which the indefinite-length query is not made.
    if (c.indefinite >= 0) {
      EXPECT_EQ(Fyra_isIndefiniteEnc(in.data(), len(in)), c.indefinite) << c.in;
    }
    EXPECT_EQ(definite(in), c.out) << c.in;
  }
  // Long contents keep a long length field.
  Bytes big = fromHex("30800481c8");
  big.insert(big.end(), 200, 7);
  big.push_back(0);
  big.push_back(0);
  // The inner element takes 3 + 200 = 203 octets (0xcb). That is above 127, so the outer length
  // needs the 81 form too.
  EXPECT_EQ(definite(big).substr(0, 12), "3081cb0481c8");
}

TEST(FyraNdef, MalformedRunsAreRefused) {
  const char* bad[] = {
      "0480",          // primitive and indefinite
      "3080020105",    // no end-of-contents
      "0000",          // end-of-contents at the top
      "3005020105",    // contents past the end
      "02",            // header cut short
      "3003020205",    // inner element past its parent
      "0485ffffffffff",
  };
  for (const char* b : bad) {
    Bytes in = fromHex(b);
    EXPECT_EQ(Fyra_definiteSize(in.data(), len(in)), Fyra_ERR_BAD_ENCODING) << b;
    char text[64];
    int32_t size = 64;
    EXPECT_EQ(Fyra_asn1_structure(in.data(), len(in), text, &size, 1), Fyra_ERR_BAD_ENCODING) << b;
    // Even when refused, the dump leaves terminated text in the buffer, with '!' in it.
    EXPECT_NE(std::string(text).find('!'), std::string::npos) << b << " " << text;
  }
  EXPECT_EQ(Fyra_definiteSize(nullptr, 2), Fyra_ERR_BAD_DATA);
  // Nesting without end is refused before the stack runs out.
  Bytes deep;
  for (int i = 0; i < 10000; ++i) {
    deep.push_back(0x30);
    deep.push_back(0x80);
  }
  EXPECT_EQ(Fyra_definiteSize(deep.data(), len(deep)), Fyra_ERR_BAD_ENCODING);
}

TEST(FyraNdef, IndefiniteRewrite) {
  const Bytes in = fromHex("3003020105" "3000");
  int32_t pos = 0;
  // A null output measures: pos goes from 0 to 11, as 5 octets grow to 7 and 2 grow to 4. The
  // return value is the input consumed, 7 here.
  ASSERT_EQ(def2ndef(in.data(), len(in), nullptr, &pos, 0), len(in));
  Bytes out(static_cast<size_t>(pos));
  int32_t at = 0;
  ASSERT_EQ(def2ndef(in.data(), len(in), out.data(), &at, 0), len(in));
  EXPECT_EQ(at, pos);
  EXPECT_EQ(toHex(out), "30800201050000" "30800000");
  EXPECT_EQ(definite(out), toHex(in));
  Bytes prim = fromHex("0480");
  pos = 0;
  // An octet string with an indefinite length has to be constructed, so 04 80 is refused.
  EXPECT_EQ(def2ndef(prim.data(), 2, nullptr, &pos, 0), Fyra_ERR_BAD_ENCODING);
}

TEST(FyraNdef, StructureDumpIsBoundedByItsBuffer) {
  const struct { const char* in; int32_t flags; const char* text; } cases[] = {
      {"3006020105020107", 1, "30(02[1]02[1])"},
      {"3006020105020107", 0, "30(02[]02[])"},
      {"3080020105 0000", 1, "30#(02[1])"},
      {"9f00 1900", 1, "9f[0]19[0]"},
  };
  for (const auto& c : cases) {
    std::string s(c.in);
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    Bytes in = fromHex(s);
    int32_t size = 0;
    // Returns the size with the terminator: 14 characters of "30(02[1]02[1])" give 15. Flag 1 puts
    // the lengths between the brackets.
    const int32_t need = Fyra_asn1_structure(in.data(), len(in), nullptr, &size, c.flags);
    EXPECT_EQ(need, static_cast<int32_t>(std::strlen(c.text)) + 1);
    EXPECT_EQ(size, need);
    std::string text(static_cast<size_t>(need), '?');
    size = need;
    EXPECT_EQ(Fyra_asn1_structure(in.data(), len(in), text.data(), &size, c.flags), need);
    EXPECT_STREQ(text.c_str(), c.text);
    // A short buffer gets the text cut and terminated, and the full size.
    char small[6];
    std::memset(small, '?', sizeof small);
    // Claims 5 of the 6 octets: four characters and the terminator fit, and small[5] must keep its
    // '?'.
    size = 5;
    EXPECT_EQ(Fyra_asn1_structure(in.data(), len(in), small, &size, c.flags), need);
    EXPECT_EQ(std::string(small), std::string(c.text).substr(0, 4));
    EXPECT_EQ(small[5], '?');
    EXPECT_EQ(size, need);
  }
  Bytes eoc = fromHex("0000");
  char text[8];
  int32_t size = 8;
  EXPECT_EQ(Fyra_asn1_structure(eoc.data(), 2, text, &size, 0), Fyra_ERR_BAD_ENCODING);
  EXPECT_STREQ(text, "00!");
  // Three characters and the terminator, reported through size although the call failed.
  EXPECT_EQ(size, 4);
}

TEST(FyraNdef, Helpers) {
  EXPECT_EQ(lenbytes(0), 1);
  EXPECT_EQ(lenbytes(127), 1);
  // From 128 on a length takes a count octet and then its value: 81 80 is two octets, 82 01 00 is
  // three.
  EXPECT_EQ(lenbytes(128), 2);
  EXPECT_EQ(lenbytes(256), 3);
  // The field is a run of terminated strings closed by an empty one, and the closing zero counts:
  // 3 + 3 + 1 = 7. Without that zero inside the given size the field is refused.
  EXPECT_EQ(ndefFieldLen("ab\0cd\0\0", 7), 7);
  EXPECT_EQ(ndefFieldLen("\0", 1), 1);
  EXPECT_EQ(ndefFieldLen("ab\0cd", 5), Fyra_ERR_BAD_DATA);
  EXPECT_EQ(ndefFieldLen(nullptr, 5), Fyra_ERR_BAD_DATA);
}

}  // namespace
