// PKCS#12 key derivation against OpenSSL's, the MAC key's HMAC, and
// decryption of the triple-DES schemes with their padding checks.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/pkcs12.h>

#include <string>
#include <vector>

#include "FyraDes.h"
#include "FyraObject.h"
#include "FyraP12.h"
#include "VectorFiles.h"

namespace {

using fyratest::Bytes;

// The password goes in as raw bytes, since the _uni variant takes UTF-16 that is already
// big-endian and zero-terminated. The id selects the purpose as PKCS#12 defines it: 1 for a cipher
// key, 2 for an IV, 3 for a MAC key.
Bytes openssl(const Bytes& pass, const Bytes& salt, int id, int iter, int n) {
  Bytes out(static_cast<size_t>(n));
  EXPECT_EQ(1, PKCS12_key_gen_uni(const_cast<uint8_t*>(pass.data()), static_cast<int>(pass.size()),
                                  const_cast<uint8_t*>(salt.data()), static_cast<int>(salt.size()),
                                  id, iter, n, out.data(), EVP_sha1()));
  return out;
}

// "smeg" and "queeg" as big-endian UTF-16 with the terminating zero.
const Bytes kSmeg = fyratest::fromHex("0073006d006500670000");
const Bytes kQueeg = fyratest::fromHex("007100750065006500670000");

TEST(P12Derive, MatchesOpenssl) {
  // PKCS#12 repeats salt and password to fill whole 64-byte SHA-1 blocks, so 70 bytes of salt grow
  // to 128 and 130 bytes of password to 192, while an empty input adds no block. The output
  // lengths matter as well: 61 bytes take four 20-byte digests, the last cut to one byte.
  const Bytes salt8 = fyratest::fromHex("0a58cf64530d823f"), salt70(70, 0x5a), empty;
  const Bytes long130(130, 0x41);
  struct Case {
    const Bytes* pass;
    const Bytes* salt;
    int id, iter, n;
  } cases[] = {
      {&kSmeg, &salt8, 1, 1, 24},    {&kSmeg, &salt8, 2, 1, 8},    {&kQueeg, &salt8, 1, 1000, 24},
      {&kQueeg, &salt8, 2, 1000, 8}, {&kSmeg, &salt8, 3, 1, 20},   {&kSmeg, &salt70, 1, 3, 61},
      {&long130, &salt8, 1, 2, 40},  {&kSmeg, &empty, 1, 1, 24},   {&empty, &salt8, 1, 1, 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.id) + "/" + std::to_string(k.iter) + "/" + std::to_string(k.n) +
                 "/" + std::to_string(k.pass->size()) + "/" + std::to_string(k.salt->size()));
    if (k.id == 3) continue;  // MAC keys are checked through their HMAC below
    Bytes ours(static_cast<size_t>(k.n));
    p12_deriveKey(ours.data(), k.n, k.iter, k.id, k.pass->data(), static_cast<int32_t>(k.pass->size()),
                  k.salt->data(), static_cast<int32_t>(k.salt->size()), nullptr, 0);
    EXPECT_EQ(fyratest::toHex(openssl(*k.pass, *k.salt, k.id, k.iter, k.n)), fyratest::toHex(ours));
  }
  // Iteration count 0 behaves like 1.
  Bytes zero(24), one(24);
  p12_deriveKey(zero.data(), 24, 0, 1, kSmeg.data(), 10, salt8.data(), 8, nullptr, 0);
  p12_deriveKey(one.data(), 24, 1, 1, kSmeg.data(), 10, salt8.data(), 8, nullptr, 0);
  EXPECT_EQ(one, zero);
  // The MAC: HMAC-SHA1 under the derived MAC key.
  const Bytes data = {'d', 'a', 't', 'a'};
  const Bytes macKey = openssl(kQueeg, salt8, 3, 2048, 20);
  uint8_t expect[20];
  unsigned expectLen = 0;
  HMAC(EVP_sha1(), macKey.data(), 20, data.data(), data.size(), expect, &expectLen);
  uint8_t mac[20];
  // For id 3 the call derives the key and returns the HMAC of the last two arguments in one step,
  // so the 20 bytes are the MAC and not the key. The other ids pass null and 0 there. 12 is the
  // size of kQueeg with its terminator.
  p12_deriveKey(mac, 20, 2048, 3, kQueeg.data(), 12, salt8.data(), 8, data.data(), 4);
  EXPECT_EQ(fyratest::toHex(expect, 20), fyratest::toHex(mac, 20));
}

TEST(P12Decrypt, TripleDesSchemesAndPadding) {
  Fyra_obj ctx = 0;
  ASSERT_EQ(0, Fyra_getDefaultContext(&ctx));
  const Bytes salt = fyratest::fromHex("0102030405060708");
  // Builds the whole DER identifier, tag and length included: 0a counts the nine fixed bytes plus
  // n.
  auto oid = [](uint8_t n) { return fyratest::fromHex("060a2a864886f70d010c01" + fyratest::toHex(&n, 1)); };
  // Encrypts plain under scheme n (3 or 4) the way the decryption undoes it.
  auto encrypt = [&](uint8_t n, Bytes plain) {
    const int32_t keyLen = n == 3 ? 24 : 16;
    uint8_t key[24], iv[8];
    // Key and IV come from the same password, salt and count, and differ only in the id. The count
    // 5 must equal the one given to p12_pbeDecrypt below, or the decryption yields noise.
    p12_deriveKey(key, keyLen, 5, 1, kSmeg.data(), 10, salt.data(), 8, nullptr, 0);
    p12_deriveKey(iv, 8, 5, 2, kSmeg.data(), 10, salt.data(), 8, nullptr, 0);
    Fyra_obj des = 0;
    EXPECT_EQ(0, Fyra_desKey(&des, ctx, 0, key, keyLen));
    // Works in place on the by-value copy and adds no padding, so each row must bring its own and
    // be a multiple of 8 bytes long.
    EXPECT_EQ(8, Fyra_des(des, 0, iv, plain.data(), plain.data(), static_cast<int32_t>(plain.size())));
    Fyra_dispose(&des);
    return plain;
  };
  // The result is the length without padding: 8 bytes ending in 03 03 03 give 5, and 16 bytes
  // ending in eight 08 give 8. A last byte of 09 exceeds the block size and 00 is no padding
  // length, so both are refused.
  const struct {
    uint8_t scheme;
    Bytes plain;
    int32_t result;
  } rows[] = {
      {3, fyratest::fromHex("4142434445030303"), 5},
      {4, fyratest::fromHex("41424344454647480808080808080808"), 8},
      {3, fyratest::fromHex("4142434445464709"), Fyra_ERR_INCONSISTENT},
      {4, fyratest::fromHex("4142434445464700"), Fyra_ERR_INCONSISTENT},
  };
  for (const auto& row : rows) {
    Bytes c = encrypt(row.scheme, row.plain);
    int32_t index = -5;
    EXPECT_EQ(row.result, p12_pbeDecrypt(ctx, &index, oid(row.scheme).data(), 5, c.data(),
                                         static_cast<int32_t>(c.size()), salt.data(), 8,
                                         kSmeg.data(), 10));
    // The index is the scheme number less one, so scheme 3 reports 2, and it is set even when the
    // padding is refused.
    EXPECT_EQ(row.scheme - 1, index);
    // Decryption happens in the caller's buffer and leaves the padding bytes there, also in the
    // rows that fail.
    EXPECT_EQ(row.plain, c);
  }
  int32_t index = -5;
  Bytes data(16, 0);
  // Scheme 5 is recognised, as index 4 shows, but not decrypted here; 9 is not recognised and
  // gives -1.
  EXPECT_EQ(Fyra_ERR_UNKNOWN_ALGORITHM, p12_pbeDecrypt(ctx, &index, oid(5).data(), 1, data.data(),
                                                       16, salt.data(), 8, kSmeg.data(), 10));
  EXPECT_EQ(4, index);
  EXPECT_EQ(Fyra_ERR_UNKNOWN_ALGORITHM, p12_pbeDecrypt(ctx, &index, oid(9).data(), 1, data.data(),
                                                       16, salt.data(), 8, kSmeg.data(), 10));
  EXPECT_EQ(-1, index);
  EXPECT_EQ(Fyra_ERR_BAD_ARGUMENT, p12_pbeDecrypt(ctx, &index, oid(3).data(), 1, data.data(), 12,
                                                  salt.data(), 8, kSmeg.data(), 10));
  // The 12-byte input is no multiple of the block size. None of the three refused calls may have
  // touched the buffer.
  EXPECT_EQ(Bytes(16, 0), data);
  Fyra_dispose(&ctx);
}

}  // namespace
