#include "FyraCipher.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FyraAes.h"
#include "FyraDes.h"
#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

Fyra_obj aesKey(const Bytes& k, int32_t block = 16) {
  Fyra_obj o = 0;
  EXPECT_EQ(Fyra_aesKey(&o, 0, 0, k.data(), static_cast<int32_t>(k.size()), block), 0);
  return o;
}

// A whole message through a record in pieces of the given sizes (cycled);
// the error, if any, replaces the output.
struct Streamed {
  Bytes out;
  int32_t error = 0;
  std::vector<int32_t> updates;
};
Streamed stream(Fyra_Cipher_t* c, int32_t mode, const Bytes& iv, const Bytes& in,
           std::initializer_list<size_t> pieces) {
  Fyra_cipherReset(c, mode, iv.data());
  Streamed r;
  r.out.resize(in.size() + 32);
  size_t off = 0, at = 0;
  std::vector<size_t> sizes(pieces);
  for (size_t i = 0; off < in.size(); ++i) {
    const size_t n = std::min(sizes[i % sizes.size()], in.size() - off);
    const int32_t w = Fyra_cipherUpdate(c, in.data() + off, static_cast<int32_t>(n), r.out.data() + at);
    if (w < 0) {
      r.error = w;
      return r;
    }
    r.updates.push_back(w);
    at += static_cast<size_t>(w);
    off += n;
  }
  const int32_t w = Fyra_cipherFinish(c, r.out.data() + at);
  if (w < 0) r.error = w;
  r.out.resize(at + static_cast<size_t>(w < 0 ? 0 : w));
  return r;
}

// Every case, in one piece and byte by byte: valid ones encrypt to the
// ciphertext and decrypt back, invalid ones are refused.
TEST(FyraCipher, WycheproofAesCbcPkcs5) {
  auto tests = fyratest::readWycheproofTests(fyratest::testDataDir() +
                                             "/wycheproof/aes_cbc_pkcs5_test.json");
  ASSERT_EQ(tests.size(), 216u);
  for (const auto& t : tests) {
    Fyra_Cipher_t c;
    ASSERT_EQ(Fyra_cipherInit(&c, aesKey(fromHex(t.at("key"))), Fyra_aes), 0);
    const Bytes msg = fromHex(t.at("msg")), ct = fromHex(t.at("ct")), iv = fromHex(t.at("iv"));
    for (size_t piece : {size_t(4096), size_t(1), size_t(17)}) {
      const Streamed dec = stream(&c, Fyra_CIPHER_DECRYPT | Fyra_CIPHER_PADDED, iv, ct, {piece});
      if (t.at("result") == "valid") {
        EXPECT_EQ(dec.error, 0) << t.at("tcId");
        EXPECT_EQ(dec.out, msg) << t.at("tcId");
        EXPECT_EQ(toHex(stream(&c, Fyra_CIPHER_PADDED, iv, msg, {piece}).out), t.at("ct"));
      } else {
        EXPECT_TRUE(dec.error == Fyra_ERR_BAD_DATA || dec.error == Fyra_ERR_RANGE)
            << t.at("tcId") << " " << dec.error;
      }
    }
    Fyra_cipherDispose(&c);
    EXPECT_EQ(c.key, 0u);
  }
}

TEST(FyraCipher, BlockBoundariesHoldBackAndPadding) {
  Fyra_Cipher_t c;
  ASSERT_EQ(Fyra_cipherInit(&c, aesKey(Bytes(16, 0x2b)), Fyra_aes), 0);
  EXPECT_EQ(c.blockSize, 16);
  EXPECT_EQ(c.mode, 0x10);
  Bytes zero(16, 0), msg(48);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);

  // Right after init: padded CBC under a zero IV. Nothing in: one block of 16s.
  Bytes out(16);
  EXPECT_EQ(Fyra_cipherUpdate(&c, msg.data(), 0, out.data()), 0);
  EXPECT_EQ(Fyra_cipherFinish(&c, out.data()), 16);
  Bytes want(16, 0x10), ivc = zero;
  Fyra_aes(c.key, 0, ivc.data(), want.data(), want.data(), 16);
  EXPECT_EQ(out, want);

  // One block in: two out; byte by byte equals one piece, and each update
  // writes only when a block completes.
  const Streamed one = stream(&c, Fyra_CIPHER_PADDED, zero, Bytes(msg.begin(), msg.begin() + 16), {16});
  EXPECT_EQ(one.updates, std::vector<int32_t>{16});
  EXPECT_EQ(one.out.size(), 32u);
  const Streamed whole = stream(&c, Fyra_CIPHER_PADDED, zero, msg, {48});
  const Streamed bytes = stream(&c, Fyra_CIPHER_PADDED, zero, msg, {1});
  EXPECT_EQ(bytes.out, whole.out);
  for (size_t i = 0; i < bytes.updates.size(); ++i)
    EXPECT_EQ(bytes.updates[i], i % 16 == 15 ? 16 : 0) << i;

  // Decrypting k = 4 blocks one byte at a time: the block that completes is
  // held until more input comes; the updates give 3 blocks, finish the rest.
  const Streamed dec = stream(&c, Fyra_CIPHER_DECRYPT | Fyra_CIPHER_PADDED, zero, whole.out, {1});
  EXPECT_EQ(dec.out, msg);
  int32_t total = 0;
  for (size_t i = 0; i < dec.updates.size(); ++i) {
    EXPECT_EQ(dec.updates[i], i % 16 == 0 && i > 0 ? 16 : 0) << i;
    total += dec.updates[i];
  }
  EXPECT_EQ(total, 48);  // the fourth block is the padding: finish gives 0

  // Unpadded: whole blocks pass, a tail is Fyra_ERR_RANGE.
  const Streamed raw = stream(&c, 0, zero, msg, {5});
  EXPECT_EQ(raw.error, 0);
  EXPECT_EQ(stream(&c, Fyra_CIPHER_DECRYPT, zero, raw.out, {7}).out, msg);
  EXPECT_EQ(stream(&c, 0, zero, Bytes(msg.begin(), msg.begin() + 31), {31}).error,
            Fyra_ERR_RANGE);
  // Padded decryption of a partial block is Fyra_ERR_RANGE too.
  EXPECT_EQ(stream(&c, 0x11, zero, Bytes(whole.out.begin(), whole.out.begin() + 20), {20}).error,
            Fyra_ERR_RANGE);
  Fyra_cipherDispose(&c);
}

// Last blocks whose padding is wrong: 0, above the block length, or bytes
// that differ; nothing is written.
TEST(FyraCipher, BadPaddingIsRefused) {
  Fyra_obj key = aesKey(Bytes(16, 7));
  Fyra_Cipher_t c;
  ASSERT_EQ(Fyra_cipherInit(&c, key, Fyra_aes), 0);
  const Bytes zero(16, 0);
  const struct { const char* last; int32_t want; } cases[] = {
      {"000102030405060708090a0b0c0d0e00", Fyra_ERR_BAD_DATA},
      {"000102030405060708090a0b0c0d0e11", Fyra_ERR_BAD_DATA},
      {"000102030405060708090a0b0c040303", Fyra_ERR_BAD_DATA},
      {"000102030405060708090a0b0c030303", 13},
      {"10101010101010101010101010101010", 0},
  };
  for (const auto& cs : cases) {
    Bytes block = fromHex(cs.last), iv = zero;
    Fyra_aes(key, 0, iv.data(), block.data(), block.data(), 16);
    Fyra_cipherReset(&c, 0x11, zero.data());
    Bytes out(16, 0xee);
    EXPECT_EQ(Fyra_cipherUpdate(&c, block.data(), 16, out.data()), 0);
    EXPECT_EQ(Fyra_cipherFinish(&c, out.data()), cs.want) << cs.last;
    if (cs.want < 0) {
      EXPECT_EQ(out, Bytes(16, 0xee));
    }
  }
  Fyra_cipherDispose(&c);
}

TEST(FyraCipher, DesKeysAndKeysTheFunctionRefuses) {
  Fyra_obj des = 0;
  const Bytes k = fromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
  ASSERT_EQ(Fyra_desKey(&des, 0, 0, k.data(), 24), 0);
  Fyra_Cipher_t c;
  ASSERT_EQ(Fyra_cipherInit(&c, des, Fyra_des), 0);
  EXPECT_EQ(c.blockSize, 8);
  Bytes msg(21, 'x'), iv(8, 3);
  const Streamed enc = stream(&c, Fyra_CIPHER_PADDED, iv, msg, {3});
  EXPECT_EQ(enc.out.size(), 24u);
  EXPECT_EQ(stream(&c, 0x11, iv, enc.out, {5}).out, msg);
  Fyra_cipherDispose(&c);

  // An AES key under the DES function: the block size query fails, and the
  // record says so instead of 0, then refuses work.
  Fyra_Cipher_t bad;
  Fyra_obj aes = aesKey(Bytes(16, 1));
  EXPECT_EQ(Fyra_cipherInit(&bad, aes, Fyra_des), Fyra_ERR_BAD_ARGUMENT);
  Bytes out(16);
  EXPECT_EQ(Fyra_cipherUpdate(&bad, msg.data(), 16, out.data()), Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Fyra_cipherFinish(&bad, out.data()), Fyra_ERR_BAD_ARGUMENT);
  Fyra_cipherDispose(&bad);
  EXPECT_EQ(bad.key, 0u);

  // 32-byte AES blocks use the whole buffers.
  Fyra_Cipher_t wide;
  ASSERT_EQ(Fyra_cipherInit(&wide, aesKey(Bytes(32, 9), 32), Fyra_aes), 0);
  EXPECT_EQ(wide.blockSize, 32);
  Bytes m(70, 'w'), iv32(32, 1);
  const Streamed e = stream(&wide, Fyra_CIPHER_PADDED, iv32, m, {9});
  EXPECT_EQ(e.out.size(), 96u);
  EXPECT_EQ(stream(&wide, 0x11, iv32, e.out, {33}).out, m);
  Fyra_cipherDispose(&wide);
}

}  // namespace
