// Legacy RSA key forms become the standard encodings openssl writes for the
// same key; malformed forms are refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files.h"
#include "FyraKeys.h"
#include "qzmss_pkcs.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds legacy keys out of a stored 1024-bit PKCS#8 key and checks that converting them gives
// back the stored encodings byte for byte. legacyOf1024 does the assembling for both tests, and
// the second one damages copies of its result, one defect a case. Data files are looked up under
// QEL_TEST_SRCDIR, or the current directory when it is unset.
Bytes readData(const std::string& name) {
  const char* dir = getenv("QEL_TEST_SRCDIR");
  return qel::testsupport::readBytes(std::string(dir != nullptr ? dir : ".") + "/data/" + name);
}

// Brings a number to exactly width bytes when its value fits: extra leading zeros, such as a DER
// sign byte, are dropped and missing ones are added. A value that needs more bytes stays longer.
Bytes fit(const Fyra_key_material& m, size_t width) {
  Bytes v(m.bytes, m.bytes + m.length);
  while (v.size() > width && v.front() == 0) v.erase(v.begin());
  while (v.size() < width) v.insert(v.begin(), 0);
  return v;
}

struct Legacy {
  Bytes pkcs8, spki, prv, pub;
};

Legacy legacyOf1024() {
  Legacy l{readData("rsa1024_pkcs8.der"), readData("rsa1024_spki.der"), {}, {}};
  Fyra_key_material m[9] = {};
  EXPECT_EQ(Fyra_key_decodeMaterial(l.pkcs8.data(), static_cast<int32_t>(l.pkcs8.size()), m), 0);
  l.prv = {0x11, 0x04, 0x00};
  // The legacy order is p, q, d, whereas the decoded material has d at index 2, before p and q.
  for (const Bytes& b : {fit(m[3], 64), fit(m[4], 64), fit(m[2], 128)}) l.prv.insert(l.prv.end(), b.begin(), b.end());
  l.pub = {0x12, 0x04, 0x00};
  Bytes n = fit(m[0], 128);
  l.pub.insert(l.pub.end(), n.begin(), n.end());
  // Two zero bytes as the exponent select 65537.
  l.pub.push_back(0);
  l.pub.push_back(0);
  return l;
}

// Copies the result and frees it, then resets the descriptor so that the same one can serve the
// next call.
Bytes take(sec_buffer_desc& b) {
  Bytes v(b.value, b.value + b.length);
  free(b.value);
  b = {0, nullptr};
  return v;
}

TEST(QzmssPkcs, LegacyFormsGiveTheStandardEncodings) {
  Legacy l = legacyOf1024();
  // 3 + 64 + 64 + 128 bytes for the private form, 3 + 128 + 2 for the public one.
  ASSERT_EQ(l.prv.size(), 259u);
  ASSERT_EQ(l.pub.size(), 133u);
  sec_buffer_desc out{0, nullptr};
  ASSERT_EQ(sec__generate_pub_spki(l.pub.data(), static_cast<int32_t>(l.pub.size()), &out), 0);
  EXPECT_EQ(take(out), l.spki);
  ASSERT_EQ(sec__generate_prv_crpld(l.prv.data(), static_cast<int32_t>(l.prv.size()), &out), 0);
  EXPECT_EQ(take(out), l.pkcs8);
  // A written exponent is used as it stands.
  Bytes e3 = l.pub;
  e3[e3.size() - 1] = 3;
  ASSERT_EQ(sec__generate_pub_spki(e3.data(), static_cast<int32_t>(e3.size()), &out), 0);
  EXPECT_NE(take(out), l.spki);
}

TEST(QzmssPkcs, MalformedFormsAreRefused) {
  Legacy l = legacyOf1024();
  Bytes evenP = l.prv;
  // Offset 3 + 63 is the last byte of the 64-byte p, so clearing its low bit makes p even.
  evenP[3 + 63] &= 0xFE;
  Bytes wrongBits = l.pub;
  // (1032 + 7) / 8 is 129, so a length of 134 is expected and the 133 bytes are refused.
  wrongBits[2] = 0x08;  // 1032 bits: 130 modulus bytes
  struct Case {
    const char* name;
    Bytes v;
    bool pub;
  } cases[] = {
      {"private, one byte short", Bytes(l.prv.begin(), l.prv.end() - 1), false},
      {"private, public marker", [&] { Bytes v = l.prv; v[0] = 0x12; return v; }(), false},
      {"private, even p", evenP, false},
      {"public, one byte long", [&] { Bytes v = l.pub; v.push_back(0); return v; }(), true},
      {"public, bit count against length", wrongBits, true},
      {"public, head only", Bytes{0x12, 0x00}, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    sec_buffer_desc out{0, nullptr};
    const int32_t n = static_cast<int32_t>(c.v.size());
    EXPECT_EQ(c.pub ? sec__generate_pub_spki(c.v.data(), n, &out) : sec__generate_prv_crpld(c.v.data(), n, &out), 27);
    EXPECT_EQ(out.value, nullptr);
  }
  sec_buffer_desc out{0, nullptr};
  EXPECT_EQ(sec__generate_pub_spki(nullptr, 0, &out), 4);
}

}  // namespace
