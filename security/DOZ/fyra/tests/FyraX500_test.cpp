/*
 * Builds small DER names from nested helpers and checks how they are turned into text, how single
 * components are picked out, and how object identifiers convert in both directions. The helpers
 * stack up: tlv makes an element, pair joins an identifier with a value, rdn wraps pairs in a SET
 * and name wraps RDNs in a SEQUENCE. Name and component calls return the size with the NUL and
 * give the full size even when the output is cut, while the identifier text is counted without it.
 */
#include "FyraX500.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

// Writes the one-octet length form only, so the content has to stay below 128 octets.
Bytes tlv(uint8_t tag, const Bytes& c) {
  Bytes out = {tag, static_cast<uint8_t>(c.size())};
  out.insert(out.end(), c.begin(), c.end());
  return out;
}
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
// One pair: type (hex content of the identifier) and value element.
Bytes pair(const char* oidHex, const Bytes& value) {
  // The identifier is given as bare content octets; its tag and length are added here.
  return tlv(0x30, join({tlv(0x06, fromHex(oidHex)), value}));
}
Bytes rdn(std::initializer_list<Bytes> pairs) { return tlv(0x31, join(pairs)); }
Bytes name(std::initializer_list<Bytes> rdns) { return tlv(0x30, join(rdns)); }

std::string text(const Bytes& n) {
  char out[256];
  const int32_t size = Fyra_x500name_utf8(n.data(), out, sizeof out);
  // The returned size counts the NUL. The buffer of 256 must hold the whole text, otherwise the
  // two numbers differ and the check fails.
  EXPECT_EQ(size, static_cast<int32_t>(std::strlen(out)) + 1);
  return out;
}

TEST(FyraX500, NamesAsText) {
  const Bytes cn = tlv(0x13, str("Host"));
  const Bytes host = name({rdn({pair("550406", tlv(0x13, str("US")))}),
                           rdn({pair("55040a", tlv(0x0c, str("Example")))}),
                           rdn({pair("550403", cn)})});
  // RDNs come out in reverse, the last one encoded first.
  EXPECT_EQ(text(host), "CN=Host,O=Example,C=US");
  // Special characters get a backslash, "#" when it leads and spaces at the ends; a control
  // character becomes a backslash and two hex digits. The string types 1e (two octets a
  // character), 0c (UTF-8) and 14 (one octet a character) lead to the same UTF-8. A type that is
  // not a string is shown as "#" and the hex of the whole element.
  const struct { Bytes value; const char* want; } values[] = {
      {tlv(0x13, str("a,b")), "CN=a\\,b"},
      {tlv(0x13, str("#x")), "CN=\\#x"},
      {tlv(0x13, str(" x ")), "CN=\\ x\\ "},
      {tlv(0x13, str("a\nb")), "CN=a\\0Ab"},
      {tlv(0x13, str("a+b;c\"d\\")), "CN=a\\+b\\;c\\\"d\\\\"},
      {tlv(0x1e, fromHex("00e9")), "CN=\xc3\xa9"},
      {tlv(0x0c, fromHex("c3a9")), "CN=\xc3\xa9"},
      {tlv(0x14, fromHex("e9")), "CN=\xc3\xa9"},
      {tlv(0x04, str("ABC")), "CN=#0403414243"},
      {tlv(0x0c, fromHex("41e282")), "CN=A"},  // a sequence cut short ends the value
  };
  for (const auto& v : values) EXPECT_EQ(text(name({rdn({pair("550403", v.value)})})), v.want);
  // Pairs inside one RDN keep their encoded order and are joined by "+"; the reversal applies to
  // RDNs only.
  EXPECT_EQ(text(name({rdn({pair("55040b", tlv(0x13, str("a"))),
                            pair("55040b", tlv(0x13, str("b")))})})),
            "OU=a+OU=b");
  EXPECT_EQ(text(name({rdn({pair("55040d", tlv(0x13, str("x")))}),
                       rdn({pair("2a864886f70d010901", tlv(0x16, str("a@b")))}),
                       rdn({pair("0992268993f22c640119", tlv(0x16, str("org")))})})),
            "dc=org,EMAIL=a@b,2.5.4.13=x");
  // Cut output is terminated and the full size returned.
  char one[1] = {'?'};
  // The text has 22 characters, and 23 with its NUL. Room for one octet takes the NUL alone.
  EXPECT_EQ(Fyra_x500name_utf8(host.data(), one, 1), 23);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(Fyra_x500name_utf8(nullptr, one, 1), 0);
  // Malformed: an RDN past its sequence, a pair without identifier.
  char out[32] = "junk";
  const Bytes bad1 = fromHex("3005310330");
  const Bytes bad2 = join({fromHex("3007"), rdn({tlv(0x30, tlv(0x13, str("x")))})});
  for (const Bytes* b : {&bad1, &bad2}) {
    EXPECT_EQ(Fyra_x500name_utf8(b->data(), out, 32), Fyra_ERR_BAD_ENCODING);
    // Text already in the buffer must not survive an error, which is why out starts as "junk".
    EXPECT_EQ(out[0], '\0');
  }
}

TEST(FyraX500, Components) {
  const Bytes n = name({rdn({pair("55040b", tlv(0x13, str("first")))}),
                        rdn({pair("550403", tlv(0x1e, fromHex("00e90041")))}),
                        rdn({pair("55040b", tlv(0x13, str("se,cond")))})});
  char out[32];
  EXPECT_EQ(Fyra_x500name_component_utf8(n.data(), "2.5.4.11", 0, out, 32), 6);
  EXPECT_STREQ(out, "first");
  // The index counts matches in encoded order from 0. A component is returned without escapes, so
  // the comma stands alone: seven characters and the NUL.
  EXPECT_EQ(Fyra_x500name_component_utf8(n.data(), "2.5.4.11", 1, out, 32), 8);
  EXPECT_STREQ(out, "se,cond");
  EXPECT_EQ(Fyra_x500name_component_utf8(n.data(), "2.5.4.11", 2, out, 32), Fyra_ERR_NOT_FOUND);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(Fyra_x500name_component_utf8(n.data(), "2.5.4.3", 0, out, 32), 4);
  // The literal is split because the hex escape would otherwise take the A as a further digit.
  EXPECT_STREQ(out, "\xc3\xa9" "A");
  EXPECT_EQ(Fyra_x500name_component_utf8(n.data(), "2.5.4.3", 0, out, 2), 4);
  EXPECT_STREQ(out, "");  // the two-octet character does not fit with its NUL
  EXPECT_EQ(Fyra_x500name_component_utf8(n.data(), "2.5.4.3", -1, out, 32),
            Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Fyra_x500name_component_utf8(n.data(), "2.5.4.3", 0, out, 0), Fyra_ERR_BAD_ARGUMENT);
  // Each 300 needs two octets in base 128, so the identifier grows to 141 octets and exceeds what
  // the call accepts.
  std::string longOid = "1.2";
  for (int i = 0; i < 70; ++i) longOid += ".300";
  EXPECT_EQ(Fyra_x500name_component_utf8(n.data(), longOid.c_str(), 0, out, 32), Fyra_ERR_RANGE);
}

TEST(FyraX500, ObjectIdentifierText) {
  // The first two numbers share one value, 40 times the first plus the second: 2.999 gives 1079,
  // which in base 128 is 88 37.
  const struct { const char* text; const char* content; } cases[] = {
      {"1.2.840.113549", "2a864886f70d"},
      {"2.999.3", "883703"},
      {"1.3.6.1.4.1.0", "2b0601040100"},
      {"2.5.4.3", "550403"},
      {"0.9.2342.19200300.100.1.25", "0992268993f22c640119"},
  };
  for (const auto& c : cases) {
    uint8_t buf[32];
    Fyra_asn1_item item = {};
    // The length of the item stays 0, so the text is read up to its NUL. The cast only satisfies
    // the type of the field.
    item.data = reinterpret_cast<uint8_t*>(const_cast<char*>(c.text));
    // The content is written backwards from offset 32, and the returned offset is where it begins.
    const int32_t start = Fyra_asn1_encodeOID(buf, 32, &item, 0);
    ASSERT_GE(start, 0) << c.text;
    EXPECT_EQ(toHex(buf + start, 32 - start), c.content);
    // Measuring: the same count before offset 0, nothing written.
    EXPECT_EQ(Fyra_asn1_encodeOID(buf, 0, &item, 0), start - 32);
    Bytes el = tlv(0x06, fromHex(c.content));
    char text[64];
    EXPECT_EQ(asn1_oid2str(el.data(), text, 64), static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
  const Bytes cn = fromHex("0603550403");
  char small[4];
  // The full length 7 is returned without the NUL, while the buffer keeps the three characters
  // that fit.
  EXPECT_EQ(asn1_oid2str(cn.data(), small, 4), 7);
  EXPECT_STREQ(small, "2.5");
  // The first number may be 0 to 2, and the second must be below 40 when the first is 0 or 1. A
  // single number, an empty part and a trailing dot are refused as well.
  for (const char* bad : {"", "1", "1..2", "a.b", "3.1", "1.40", "1.2."}) {
    Fyra_asn1_item item = {};
    item.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bad));
    uint8_t buf[8];
    EXPECT_EQ(Fyra_asn1_encodeOID(buf, 8, &item, 0), Fyra_ERR_SYNTAX) << bad;
  }
}

}  // namespace
