/*
 * Checks key generation, the marshalled form of keys, and signatures of chosen length through the
 * public calls. Generated keys are compared by type, length and value, then marshalled and read
 * back, with damaged forms refused. The signature test signs one message whole and in pieces, then
 * changes the message, the signature, the key and the lengths one at a time. Each change is undone
 * before the next check that relies on the original bytes.
 */
#include "qz_sec.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

// A len of 0 marks a type that must be refused, either because it is not symmetric or because it
// is unknown.
TEST(QzSec, SymmetricKeysByType) {
  struct Case {
    uint32_t type;
    int32_t len;
  } cases[] = {{SEC_C_KEYTYPE_DES_CBC, 8},     {SEC_C_KEYTYPE_DES_MD5, 8},
               {SEC_C_KEYTYPE_3DES_MD5, 24},   {SEC_C_KEYTYPE_AES128_MD5, 16},
               {SEC_C_KEYTYPE_AES256_MD5, 32}, {SEC_C_KEYTYPE_RSA512_SHA, 0},
               {0x99, 0}};
  for (const Case& c : cases) {
    sec_key_desc k{};
    int rc = sec_generate_sym_key2(c.type, &k);
    if (c.len == 0) {
      EXPECT_EQ(rc, SEC_E_BADKEYTYPE);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(k.type, c.type);
    EXPECT_EQ(k.length, c.len);
    EXPECT_NE(k.schedule, nullptr);
    sec_key_desc k2{};
    ASSERT_EQ(sec_generate_sym_key2(c.type, &k2), 0);
    // Two keys of one type must differ, which a constant or repeating generator would fail.
    EXPECT_NE(memcmp(k.value, k2.value, static_cast<size_t>(c.len)), 0);
    sec_release_typed_key(&k);
    sec_release_typed_key(&k2);
    EXPECT_EQ(k.value, nullptr);
  }
}

TEST(QzSec, MarshalRoundTripAndExactForm) {
  sec_key_desc k{};
  ASSERT_EQ(sec_generate_sym_key2(SEC_C_KEYTYPE_AES128_MD5, &k), 0);
  sec_buffer_desc b{};
  ASSERT_EQ(sec_marshal_typed_key(&k, &b), 0);
  ASSERT_EQ(b.length, 12 + 16);
  // The header is compared byte by byte, since a round trip alone would not notice a changed
  // layout. Its last four bytes are the key length, 16, high byte first.
  const unsigned char head[12] = {0, 6, 2, 7, 0, 0, 0, 1, 0, 0, 0, 16};
  EXPECT_EQ(memcmp(b.value, head, 12), 0);
  sec_key_desc back{};
  ASSERT_EQ(sec_unmarshal_typed_key(&b, &back), 0);
  EXPECT_EQ(back.type, k.type);
  EXPECT_EQ(back.version, 1);
  ASSERT_EQ(back.length, 16);
  EXPECT_EQ(memcmp(back.value, k.value, 16), 0);
  // The 28 marshalled bytes have no room for the schedule, so unmarshalling has to rebuild it from
  // the key's value.
  EXPECT_EQ(memcmp(back.schedule, k.schedule, 32), 0);

  // Short, over-long and lying forms are refused.
  sec_key_desc bad{};
  // No bytes at all, a cut header, one key byte missing and one byte too many; the right length is
  // 28.
  for (int32_t len : {0, 11, 27, 29}) {
    sec_buffer_desc cut{len, b.value};
    unsigned char bigger[64] = {};
    // The 29-byte form needs a larger copy, because reading it from b would run past its
    // allocation.
    if (len > b.length) {
      memcpy(bigger, b.value, static_cast<size_t>(b.length));
      cut.value = bigger;
    }
    EXPECT_EQ(sec_unmarshal_typed_key(&cut, &bad), SEC_E_BADFORM) << len;
  }
  // Sets the top bit of the length word's high byte. This spoils b, so it comes after the checks
  // that need the good form.
  b.value[8] = 0x80;  // length word negative
  EXPECT_EQ(sec_unmarshal_typed_key(&b, &bad), SEC_E_BADFORM);
  sec_buffer_desc neg{-1, b.value};
  EXPECT_EQ(sec_unmarshal_typed_key(&neg, &bad), SEC_E_BADARG);

  // The empty key.
  sec_key_desc empty{SEC_C_KEYTYPE_DES_CBC, 0, 0, nullptr, nullptr};
  sec_buffer_desc eb{};
  ASSERT_EQ(sec_marshal_typed_key(&empty, &eb), 0);
  ASSERT_EQ(sec_unmarshal_typed_key(&eb, &bad), 0);
  // A key of length 0 survives the round trip with a null value rather than an empty allocation.
  EXPECT_EQ(bad.length, 0);
  EXPECT_EQ(bad.value, nullptr);
  sec_release_buffer(&eb);
  sec_release_buffer(&b);
  sec_release_typed_key(&k);
  sec_release_typed_key(&back);
  EXPECT_EQ(sec_doz_seed_prng(), 0);
  EXPECT_GE(sec_test_seed_calls(), 1u);
}

}  // namespace

namespace {

// Signatures: the Kesh form of 8 bytes over one buffer and the form over
// several buffers, refused when a byte, the key or the length changes.
TEST(QzSec, SignAndVerify) {
  sec_key_desc k{}, other{};
  ASSERT_EQ(sec_generate_sym_key2(SEC_C_KEYTYPE_DES_MD5, &k), 0);
  ASSERT_EQ(sec_generate_sym_key2(SEC_C_KEYTYPE_DES_MD5, &other), 0);
  unsigned char msg[18];
  for (int i = 0; i < 18; ++i) msg[i] = static_cast<unsigned char>(i * 7);
  sec_buffer_desc m{18, msg};
  unsigned char sig[8];
  // Eight bytes is the shortest signature that signing and verifying accept.
  int32_t len = 8;
  ASSERT_EQ(sec_sign_message2(&k, &m, sig, &len), 0);
  EXPECT_EQ(len, 8);
  sec_buffer_desc s{8, sig};
  EXPECT_EQ(sec_verify_message(&k, &m, &s), 0);
  EXPECT_EQ(sec_verify_message(&other, &m, &s), SEC_E_SIGNATURE);
  msg[17] ^= 1;
  EXPECT_EQ(sec_verify_message(&k, &m, &s), SEC_E_SIGNATURE);
  msg[17] ^= 1;
  sig[0] ^= 0x80;
  EXPECT_EQ(sec_verify_message(&k, &m, &s), SEC_E_SIGNATURE);
  // Restored because the signature over several buffers is compared with it below.
  sig[0] ^= 0x80;

  // Over several buffers: the same as over their concatenation.
  unsigned char big[124];
  // Offers more room than the MAC has, so signing lowers len to the 32 bytes it wrote.
  len = sizeof big;
  // The empty buffer in the middle has a null pointer, which is allowed at length 0 and adds
  // nothing to the MAC.
  sec_buffer_desc parts[3] = {{5, msg}, {0, nullptr}, {13, msg + 5}};
  ASSERT_EQ(sec_sign_message2_v(&k, 3, parts, big, &len), 0);
  EXPECT_GE(len, 8);
  EXPECT_LE(len, 124);
  // A short signature is the start of the full one, so the 8 bytes made from the single buffer
  // must match.
  EXPECT_EQ(memcmp(big, sig, 8), 0);
  sec_buffer_desc sv{len, big};
  EXPECT_EQ(sec_verify_message_v(&k, 3, parts, &sv), 0);
  sec_buffer_desc shortSig{7, big};
  EXPECT_NE(sec_verify_message_v(&k, 3, parts, &shortSig), 0);
  len = 7;
  EXPECT_EQ(sec_sign_message2(&k, &m, sig, &len), SEC_E_BADARG);
  sec_key_desc empty{};
  // Back to a valid length, so that the empty key is the only reason left for the refusal.
  len = 8;
  EXPECT_EQ(sec_sign_message2(&empty, &m, sig, &len), SEC_E_BADARG);
  sec_release_typed_key(&k);
  sec_release_typed_key(&other);
}

}  // namespace
