// The template scanner and formatter, the element and INTEGER helpers, the
// object identifier hash and the time parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FyraAsn1.h"
#include "FyraBignum.h"
#include "VectorFiles.h"

namespace {

using fyratest::Bytes;
using fyratest::fromHex;

// Template indexes such as [3] select v[3], so a template used with this type must stay below 8.
// The zeroed start gives unused items a null data pointer.
struct Items {
  Fyra_asn1_item v[8] = {};
  Fyra_asn1_item& operator[](int i) { return v[i]; }
};

// For matched items only: an optional element that was left out has len -1 and null data, which do
// not form a range.
Bytes valueOf(const Fyra_asn1_item& it) { return Bytes(it.data, it.data + it.len); }

TEST(Asn1Scan, SequenceOfTwoIntegers) {
  Bytes d = fromHex("3006020105020107");
  Items it;
  EXPECT_EQ(8, Fyra_asn1_scan("30(02[0]02[1])", d.data(), 8, it.v));
  EXPECT_EQ(fromHex("05"), valueOf(it[0]));
  EXPECT_EQ(fromHex("07"), valueOf(it[1]));
  EXPECT_EQ(0x02, it[1].tag);
  // With -1 as the length, the outermost element's own header says where the data ends.
  EXPECT_EQ(8, Fyra_asn1_scan("30(02[0]02[1])", d.data(), -1, it.v));
  Bytes extra = fromHex("300602010502010700");
  EXPECT_EQ(Fyra_ERR_BAD_ENCODING, Fyra_asn1_scan("30(02[0]02[1])", extra.data(), 9, it.v));
  // After a failure item 0 no longer holds a match. It carries the negated message number in len
  // and the place of the failure in data, here the ninth octet.
  EXPECT_EQ(-2, it[0].len);
  EXPECT_EQ(extra.data() + 8, it[0].data);
  const char* fmt = nullptr;
  uint8_t* at = nullptr;
  const char* msg = nullptr;
  // This variant returns the negated message number itself, where the plain scan returns an error
  // code for its class.
  EXPECT_EQ(-2, Fyra_asn1_scan_diags("30(02[0]02[1])", extra.data(), 9, it.v, &fmt, &at, &msg));
  EXPECT_STREQ("Extra data beyond format string", msg);
}

TEST(Asn1Scan, AlgorithmIdentifierAndWholeElements) {
  Bytes d = fromHex("300d06092a864886f70d0101010500");
  Items it;
  // X takes an element of any tag, and '+' makes the item cover the header as well, so the NULL
  // parameters come out as 05 00 and not as an empty value.
  EXPECT_EQ(15, Fyra_asn1_scan("30(06[0]X[1+])", d.data(), 15, it.v));
  EXPECT_EQ(fromHex("2a864886f70d010101"), valueOf(it[0]));
  EXPECT_EQ(fromHex("0500"), valueOf(it[1]));
  // A SubjectPublicKeyInfo: the key bits after the unused-bits octet.
  Bytes spki = fromHex("3016300d06092a864886f70d010101050003050030020105");
  // The literal 00 uses up the unused-bits octet and '*' takes the rest of the BIT STRING.
  EXPECT_EQ(24, Fyra_asn1_scan("30(30(06[0]X[1+])03(00*[2]))", spki.data(), 24, it.v));
  EXPECT_EQ(fromHex("30020105"), valueOf(it[2]));
}

TEST(Asn1Scan, OptionalSkipAndCatchAll) {
  Bytes d = fromHex("3005040100" "0500");
  Items it;
  // A value other than -1, so the check below shows that the scan itself marks the skipped item.
  it[3].tag = 9;
  // The data has no A0 element, so the whole group is passed over, item 4 included, and matching
  // goes on at the 04 element.
  EXPECT_EQ(7, Fyra_asn1_scan("30(A0?[3](02[4])04[5]0500)", d.data(), 7, it.v));
  EXPECT_EQ(-1, it[3].tag);
  EXPECT_EQ(-1, it[3].len);
  EXPECT_EQ(nullptr, it[3].data);
  EXPECT_EQ(fromHex("00"), valueOf(it[5]));
  Bytes two = fromHex("040100" "0500");
  // X: steps over one element without storing it, and '*' takes what follows.
  EXPECT_EQ(5, Fyra_asn1_scan("X:*[2]", two.data(), 5, it.v));
  EXPECT_EQ(fromHex("0500"), valueOf(it[2]));
  // '*' leaves nothing for a later part of the template, so the template is at fault (message 5)
  // whatever the data holds.
  EXPECT_EQ(Fyra_ERR_SYNTAX, Fyra_asn1_scan("*X:", two.data(), 5, it.v));
  EXPECT_EQ(-5, it[0].len);
}

TEST(Asn1Scan, FailuresGiveTheirMessages) {
  struct Case {
    const char* format;
    const char* data;
    int32_t len;  // -2: the hex length
    int message;
  } cases[] = {
      {"30(02[0]", "3003020105", -2, 1},           // group not closed
      {"30(02[0]))", "3003020105", -2, 1},         // ')' at the top level
      {"3g", "30", -2, 3},                          // not a hex tag
      {"30[1", "3000", -2, 4},                      // index not closed
      {"30[]", "3000", -2, 4},                      // no index digits
      {"30(02[0])", "30", -2, 6},                   // no length octet
      {"30(02[0])", "3084000000", -2, 6},           // length octets cut
      {"30(02[0])", "", 0, 6},                      // nothing at all
      {"31(02[0])", "3003020105", -2, 7},           // other tag
      {"A0?[1](02[0]", "0400", -2, 8},              // optional group unbalanced
      {"30(02[0])", "3080020105" "0000", -2, 9},    // indefinite without '@'
      {"30(02[0])", "3005020105", -2, 10},          // value runs past the data
      {"30(02[0])", "300302057f", -2, 10},          // inner value runs past its group
      {"30(02[0])", "3084ffffffff02", -2, 10},      // a huge length
  };
  for (const auto& c : cases) {
    Bytes d = fromHex(c.data);
    d.push_back(0xEE);  // an octet past the end that must not be read as data
    // Leaves out the 0xEE octet: for 3003020105 the vector holds 6 octets and len is 5.
    const int32_t len = c.len == -2 ? static_cast<int32_t>(d.size() - 1) : c.len;
    Items it;
    const char* msg = nullptr;
    EXPECT_EQ(-c.message, Fyra_asn1_scan_diags(c.format, d.data(), len, it.v, nullptr, nullptr, &msg))
        << c.format << " " << c.data;
    EXPECT_EQ(-c.message, it[0].len);
    // On a tag mismatch item 0 also names the tag that the template wanted: 0x31, while the data
    // starts with 0x30.
    if (c.message == 7) {
      EXPECT_EQ(0x31, it[0].tag);
    }
    // Messages 1, 3, 4, 5 and 8 blame the template and map to the syntax error; the other numbers
    // in the table blame the data.
    EXPECT_EQ(c.message == 1 || c.message == 3 || c.message == 4 || c.message == 5 || c.message == 8
                  ? Fyra_ERR_SYNTAX
                  : Fyra_ERR_BAD_ENCODING,
              Fyra_asn1_scan(c.format, d.data(), len, it.v))
        << c.format;
  }
  Bytes indefinite = fromHex("3080020105" "0000");
  Items it;
  // A length of -1 relies on the outer header, and an indefinite header gives no size. The '@' in
  // the template does not help with that.
  EXPECT_EQ(Fyra_ERR_STRUCTURE, Fyra_asn1_scan("30@(02[0])", indefinite.data(), -1, it.v));
}

TEST(Asn1Scan, IndefiniteLengthsWithTheAtSign) {
  // Skipped whole, with '+' covering it.
  Bytes d = fromHex("3080" "020105" "0000" "0500");
  Items it;
  EXPECT_EQ(9, Fyra_asn1_scan("30@[0+]05:", d.data(), 9, it.v));
  // 2 octets of header, 3 of content and 2 of end-of-contents; the NULL after them brings the
  // return value to 9.
  EXPECT_EQ(7, it[0].len);
  // Joined: a constructed OCTET STRING of two pieces becomes one value.
  Bytes c = fromHex("2480" "04026162" "2480" "040163" "0000" "0000");
  Items j;
  EXPECT_EQ(static_cast<int32_t>(c.size()), Fyra_asn1_scan("24@[0](*[1])", c.data(), c.size(), j.v));
  // The value is "abc" without the headers of the pieces, one of which is itself constructed,
  // while the return value still counts all 15 octets of the encoding.
  EXPECT_EQ(Bytes({'a', 'b', 'c'}), valueOf(j[0]));
  // A piece that runs past the end.
  Bytes bad = fromHex("2480" "04056162");
  EXPECT_EQ(-6, Fyra_asn1_scan_diags("24@[0](*[1])", bad.data(), bad.size(), j.v, nullptr, nullptr,
                                     nullptr));
  // Deep nesting is refused, not followed.
  Bytes deep;
  for (int i = 0; i < 200; ++i) deep.insert(deep.end(), {0x24, 0x80});
  // Closes the 200 levels opened above, so the input is well formed and its depth is the sole
  // ground for refusal.
  for (int i = 0; i < 200; ++i) deep.insert(deep.end(), {0x00, 0x00});
  EXPECT_EQ(-6, Fyra_asn1_scan_diags("24@[0]", deep.data(), deep.size(), j.v, nullptr, nullptr,
                                     nullptr));
}

TEST(Asn1Format, SequenceOfTwoIntegersAndShortBuffers) {
  Bytes five = fromHex("05"), seven = fromHex("07");
  Items it;
  it[0].data = five.data();
  it[0].len = 1;
  it[1].data = seven.data();
  it[1].len = 1;
  uint8_t buf[8] = {};
  // The encoding is written from the end of the buffer towards its start, and the result is the
  // buffer size minus the encoding's size: 8 - 8 = 0 here, 0 - 8 = -8 for the null buffer and 5 -
  // 8 = -3 for the short one.
  EXPECT_EQ(0, Fyra_asn1_format("30(02[0]02[1])", buf, 8, it.v));
  EXPECT_EQ(fromHex("3006020105020107"), Bytes(buf, buf + 8));
  EXPECT_EQ(-8, Fyra_asn1_format("30(02[0]02[1])", nullptr, 0, it.v));
  uint8_t small[5];
  std::memset(small, 0xEE, 5);
  EXPECT_EQ(-3, Fyra_asn1_format("30(02[0]02[1])", small, 5, it.v));
  // The part that fits is the tail of the encoding, not its beginning.
  EXPECT_EQ(fromHex("0105020107"), Bytes(small, small + 5));
  // Literal octets, left-out optionals, X, '+' and '*'.
  Bytes nul = fromHex("0500"), raw = fromHex("aabb");
  Items o;
  o[0].data = five.data();
  o[0].len = 1;
  o[1].data = nul.data();
  // len stays 0, yet both octets come out under X[1+]: the element's own header gives its size.
  o[2].data = raw.data();
  o[2].len = 2;
  // A bare X takes its tag from the item, so 04 has to be set here.
  o[3].tag = 0x04;
  o[3].data = seven.data();
  o[3].len = 1;
  uint8_t out[32];
  // Item 5 has null data, so the A0 group is left out and item 6 is not needed. The contents add
  // up to 3 + 3 + 2 + 3 + 2 = 13 octets, hence 30 0d.
  const int32_t start = Fyra_asn1_format("30(020100 02[0] A0?[5](02[6]) X[1+] X[3] *[2])", out, 32, o.v);
  EXPECT_EQ(fromHex("300d" "020100" "020105" "0500" "040107" "aabb"), Bytes(out + start, out + 32));
  for (const char* bad : {"30(02[0]", "3g", "X", "*", "30[0", "02[0]]"})
    EXPECT_EQ(Fyra_ERR_SYNTAX, Fyra_asn1_format(bad, out, 32, o.v)) << bad;
}

TEST(Asn1Format, LongLengthsAndIntegerCallbacks) {
  for (int32_t n : {200, 300}) {
    Bytes v(n, 0x41);
    Items it;
    it[0].data = v.data();
    it[0].len = n;
    std::vector<uint8_t> out(n + 8);
    const int32_t start = Fyra_asn1_format("04[0]", out.data(), n + 8, it.v);
    // 200 needs the header 04 81 c8, 3 octets, and 300 needs 04 82 01 2c, 4 octets.
    const Bytes header(out.begin() + start, out.begin() + start + (n < 256 ? 3 : 4));
    EXPECT_EQ(n < 256 ? fromHex("0481c8") : fromHex("0482012c"), header);
  }
  struct Int {
    bn_digit value;
    const char* der;
  } ints[] = {{0x80, "02020080"}, {0, "020100"}, {0x7F, "02017f"}, {0x12345678, "020412345678"}};
  for (const auto& c : ints) {
    Items it;
    bn_digit digits[2] = {c.value, 0};
    it[0].data = reinterpret_cast<uint8_t*>(digits);
    // Counts digits, not octets, because the callback reads a number stored with its lowest digit
    // first. The zero top digit must not show in the encoding, and 0x80 gains a 00 octet so that
    // it does not read as negative.
    it[0].len = 2;
    it[0].encode = asn1_encodeInt;
    uint8_t out[16];
    const int32_t start = Fyra_asn1_format("02[0&]", out, 16, it.v);
    EXPECT_EQ(fromHex(c.der), Bytes(out + start, out + 16));
  }
  Bytes bytes = fromHex("00007f");
  Items b;
  b[0].data = bytes.data();
  // This callback takes big-endian octets, so len counts octets; 00 00 7f loses both leading
  // zeros.
  b[0].len = 3;
  b[0].encode = asn1_encodeIntFromBytes;
  uint8_t out[8];
  EXPECT_EQ(5, Fyra_asn1_format("02[0&]", out, 8, b.v));
  EXPECT_EQ(fromHex("02017f"), Bytes(out + 5, out + 8));
  uint8_t tagged[8] = {};
  // Writes the header so that it ends at position 8 and returns where it starts: 04 81 c8 takes 3
  // octets, giving 5.
  EXPECT_EQ(5, asn1_prependTag(tagged, 8, 200, 0x04));
  EXPECT_EQ(fromHex("0481c8"), Bytes(tagged + 5, tagged + 8));
  // A negative position is handed back as it is, so a chain of these calls can be checked once at
  // the end.
  EXPECT_EQ(Fyra_ERR_SYNTAX, asn1_prependTag(tagged, Fyra_ERR_SYNTAX, 1, 4));
}

TEST(Asn1Helpers, ElementsIntegersAndHashes) {
  Bytes rsa = fromHex("06092a864886f70d010101");
  EXPECT_EQ(0xCC82FEE3u, asn1_oidcrc(rsa.data()));
  EXPECT_EQ(11, Fyra_asn1_size(rsa.data()));
  Bytes indef = fromHex("3080");
  EXPECT_EQ(Fyra_ERR_STRUCTURE, Fyra_asn1_size(indef.data()));
  Bytes seq = fromHex("3003020105" "0500");
  const uint8_t* p = seq.data();
  EXPECT_EQ(3, asn1_rdLen(&p, seq.data() + seq.size()));
  // On success the pointer moves past the header to the value.
  EXPECT_EQ(seq.data() + 2, p);
  p = seq.data();
  // The value needs three octets and one lies before the end, so the call fails and must leave p
  // at the header.
  EXPECT_EQ(Fyra_ERR_BAD_ENCODING, asn1_rdLen(&p, seq.data() + 3));
  EXPECT_EQ(seq.data(), p);
  EXPECT_EQ(2, asn1_cntElements(seq.data(), seq.data() + seq.size()));
  // The end cuts the second element after its tag, which makes the whole count -1 and not 1.
  EXPECT_EQ(-1, asn1_cntElements(seq.data(), seq.data() + 6));
  struct IntCase {
    const char* der;
    int32_t value;
  } ints[] = {{"020105", 5}, {"0201ff", -1}, {"02020080", 128}, {"0202ff7f", -129}};
  // Contents are two's complement: 00 80 is 128, while ff 7f is 0xff7f - 0x10000 = -129.
  for (const auto& c : ints) EXPECT_EQ(c.value, asn1_rdInt(fromHex(c.der).data())) << c.der;
  Bytes mag = fromHex("0000018000");
  Fyra_asn1_item it{};
  it.data = mag.data();
  it.len = 5;
  // Strips leading zeros by changing the item: 00 00 01 80 00 is left with 3 octets. The result
  // counts the 32-bit digits needed, 1 for these 3 octets and 2 for the 5 that remain of the next
  // value.
  EXPECT_EQ(1, asn1_ckInt(&it));
  EXPECT_EQ(3, it.len);
  Bytes wide = fromHex("00ffffffff01");
  it.data = wide.data();
  it.len = 6;
  EXPECT_EQ(2, asn1_ckInt(&it));
  Fyra_asn1_item cmp{0x06, 9, rsa.data() + 2, nullptr, nullptr};
  // Compares an item with an encoded element: 1 when equal, 0 when the tag differs at the same
  // length, -1 when the length differs. The last check has a wrong tag too and still gives -1.
  EXPECT_EQ(1, asn1_cmp(&cmp, rsa.data()));
  cmp.tag = 0x04;
  EXPECT_EQ(0, asn1_cmp(&cmp, rsa.data()));
  cmp.len = 8;
  EXPECT_EQ(-1, asn1_cmp(&cmp, rsa.data()));
}

TEST(Asn1Helpers, AttributeLookup) {
  // SET { Attribute { 1.2.3, SET { INTEGER 5 } }, Attribute { 1.2.4, SET { 1, 2 } } }
  Bytes attrs = fromHex("3119" "3009" "06022a03" "3103020105" "300c" "06022a04" "3106020101020102");
  Bytes oid3 = fromHex("06022a03"), oid4 = fromHex("06022a04"), oid5 = fromHex("06022a05");
  uint8_t* out = nullptr;
  // Index -1 asks for the whole Attribute: header 30 09 and 9 octets, starting right after the SET
  // header.
  EXPECT_EQ(11, Fyra_asn1_findAttribute(attrs.data(), oid3.data(), -1, &out));
  EXPECT_EQ(attrs.data() + 2, out);
  // From 0 on the index selects a value of the attribute, so 1 is the second one, INTEGER 2.
  EXPECT_EQ(3, Fyra_asn1_findAttribute(attrs.data(), oid4.data(), 1, &out));
  EXPECT_EQ(fromHex("020102"), Bytes(out, out + 3));
  // -1 says that the attribute is there but has no value at this index; -2 says that its type is
  // absent.
  EXPECT_EQ(-1, Fyra_asn1_findAttribute(attrs.data(), oid3.data(), 1, &out));
  EXPECT_EQ(-2, Fyra_asn1_findAttribute(attrs.data(), oid5.data(), 0, &out));
}

TEST(Asn1Time, UtcAndGeneralizedTimes) {
  // Writes a one-octet length, so text must stay below 128 characters.
  auto element = [](uint8_t tag, const std::string& text) {
    Bytes e = {tag, static_cast<uint8_t>(text.size())};
    e.insert(e.end(), text.begin(), text.end());
    return e;
  };
  struct Case {
    uint8_t tag;
    const char* text;
    // Two-digit years from 50 belong to 19xx and lower ones to 20xx, as 49 and 50 show. An offset
    // is taken off to reach UTC: 00:30 at +0100 is 23:30 of the day before, across the new year,
    // and 23:30 at -0100 on 28 February 2008 is 00:30 on the 29th.
    int y, mo, d, h, mi, s, ms;
  } cases[] = {
      {0x17, "491231235959Z", 2049, 12, 31, 23, 59, 59, 0},
      {0x17, "500101000000Z", 1950, 1, 1, 0, 0, 0, 0},
      {0x18, "20070102030405.5Z", 2007, 1, 2, 3, 4, 5, 500},
      {0x17, "0701020304Z", 2007, 1, 2, 3, 4, 0, 0},
      {0x18, "20070101003000+0100", 2006, 12, 31, 23, 30, 0, 0},
      {0x18, "20080228233000-0100", 2008, 2, 29, 0, 30, 0, 0},
      {0x18, "20070102030405,123Z", 2007, 1, 2, 3, 4, 5, 123},
      {0x17, "4912312359", 2049, 12, 31, 23, 59, 0, 0},
  };
  for (const auto& c : cases) {
    Bytes e = element(c.tag, c.text);
    Fyra_time t{};
    ASSERT_EQ(0, asn1_parseTime(e.data(), &t)) << c.text;
    EXPECT_EQ(c.y, t.year) << c.text;
    EXPECT_EQ(c.mo, t.month);
    EXPECT_EQ(c.d, t.day);
    EXPECT_EQ(c.h, t.hour);
    EXPECT_EQ(c.mi, t.minute);
    EXPECT_EQ(c.s, t.second);
    EXPECT_EQ(c.ms, t.millisecond);
  }
  // Fourteen digits and the terminator.
  char text[15];
  Bytes e = element(0x17, "491231235959Z");
  ASSERT_EQ(0, asn1_normalizeTime(e.data(), text));
  EXPECT_STREQ("20491231235959", text);
  struct Bad {
    uint8_t tag;
    const char* text;
    int32_t code;
  } bad[] = {
      {0x04, "491231235959Z", Fyra_ERR_BAD_ENCODING},   // not a time
      {0x17, "491231235", Fyra_ERR_BAD_ENCODING},       // too short
      {0x17, "49123123595Z", Fyra_ERR_BAD_ENCODING},    // a field cut in the middle
      {0x17, "49123123a9Z0", Fyra_ERR_BAD_ENCODING},    // a letter among the first ten
      {0x18, "20071301000000+0100", Fyra_ERR_RANGE},    // month 13 with an offset
      {0x18, "20070101000000+", Fyra_ERR_BAD_ENCODING}, // no offset hours
  };
  // A time whose form is right but whose month is 13 gives the range error; a wrong form gives the
  // encoding error.
  for (const auto& b : bad) {
    Bytes be = element(b.tag, b.text);
    Fyra_time t{};
    EXPECT_EQ(b.code, asn1_parseTime(be.data(), &t)) << b.text;
  }
}

}  // namespace
