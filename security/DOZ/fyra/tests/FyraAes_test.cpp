/*
 * Checks AES keys and the AES block function against published vectors, CBC chaining, larger
 * blocks and refused arguments. AesKey holds one key object for the length of a scope, and run()
 * passes it to a single library call that fills a new buffer. The chain value lives in the
 * caller's IV, which the call overwrites, so a test that continues a chain reuses the same IV and
 * one that starts afresh makes a new copy. Padding is done here, by pad() and unpad(), because the
 * block function takes whole blocks.
 */
#include "FyraAes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FyraDes.h"
#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

// Owns obj and disposes it at the end of the scope. Hand on key.obj or a reference: a copy of the
// struct would dispose the same handle a second time.
struct AesKey {
  Fyra_obj obj = 0;
  // gtest's ASSERT macros cannot be used in a constructor, so a failed creation is recorded and
  // the test carries on.
  AesKey(const Bytes& key, int32_t blockLen = 16) {
    EXPECT_EQ(Fyra_aesKey(&obj, 0, 0, key.data(), static_cast<int32_t>(key.size()), blockLen), 0);
  }
  ~AesKey() { Fyra_dispose(&obj); }
};

// A null iv selects ECB; otherwise iv must hold one block and comes back as the next chain value.
// The length of in must be a multiple of the key's block length.
Bytes run(Fyra_obj key, bool decrypt, Bytes* iv, const Bytes& in) {
  Bytes out(in.size());
  int32_t r = Fyra_aes(key, decrypt, iv ? iv->data() : nullptr, in.data(), out.data(),
                       static_cast<int32_t>(in.size()));
  // Success is a positive number, 16 for the 16-octet blocks checked below, and not 0 as it is for
  // key creation.
  EXPECT_GT(r, 0);
  return out;
}

// Every record of the CAVP AES known-answer and multi-block files, in the
// direction of its section.
TEST(FyraAes, CavpKnownAnswerAndMultiBlock) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  int checked = 0;
  for (const char* mode : {"ECB", "CBC"})
    for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"})
      for (const char* bits : {"128", "192", "256"}) {
        std::string path = root + "/ciphers/AES/" + mode + "/" + mode + kind + bits + ".rsp";
        auto records = fyratest::readRsp(path);
        ASSERT_FALSE(records.empty()) << path;
        for (const auto& r : records) {
          AesKey key(fromHex(r["KEY"]));
          Bytes iv = fromHex(r["IV"]);
          // The IV field is looked up in both modes, but the null pointer is what makes the call
          // run ECB.
          Bytes* ivp = std::string(mode) == "CBC" ? &iv : nullptr;
          const bool dec = r.section == "DECRYPT";
          Bytes got = run(key.obj, dec, ivp, fromHex(dec ? r["CIPHERTEXT"] : r["PLAINTEXT"]));
          EXPECT_EQ(toHex(got), r[dec ? "PLAINTEXT" : "CIPHERTEXT"]) << path << " " << r["COUNT"];
          ++checked;
        }
      }
  // Files that open but parse to a handful of records would otherwise let the test pass with
  // little checked.
  EXPECT_GT(checked, 1000);
}

// FIPS-197 appendix C: one plaintext under 128-, 192- and 256-bit keys.
TEST(FyraAes, Fips197Examples) {
  const Bytes pt = fromHex("00112233445566778899aabbccddeeff");
  const struct { const char* key; const char* ct; } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    AesKey key(fromHex(c.key));
    EXPECT_EQ(toHex(run(key.obj, false, nullptr, pt)), c.ct);
    EXPECT_EQ(toHex(run(key.obj, true, nullptr, fromHex(c.ct))), toHex(pt));
  }
}

TEST(FyraAes, CbcChainContinuesAcrossCallsAndInPlace) {
  AesKey key(fromHex("2b3f4c92420bce57e3989dce43c2c7c5"));
  const Bytes iv0 = fromHex("000102030405060708090a0b0c0d0e0f");
  Bytes pt(64);
  for (size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<uint8_t>(i * 7);
  Bytes iv = iv0;
  Bytes whole = run(key.obj, false, &iv, pt);
  EXPECT_EQ(Bytes(whole.end() - 16, whole.end()), iv);  // IV ends on the last block

  Bytes iv2 = iv0, pieces;
  // Four calls of 16 octets must equal one of 64, which holds because each call leaves its last
  // ciphertext block in iv2 for the next.
  for (size_t off = 0; off < pt.size(); off += 16) {
    Bytes part = run(key.obj, false, &iv2, Bytes(pt.begin() + off, pt.begin() + off + 16));
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(pieces, whole);

  // Output null: nothing written, the chain value is the CBC-MAC.
  Bytes mac = iv0;
  EXPECT_EQ(Fyra_aes(key.obj, 0, mac.data(), pt.data(), nullptr, 64), 16);
  EXPECT_EQ(mac, iv);

  // In place, both directions.
  Bytes buf = pt, ivc = iv0, ivd = iv0;
  Fyra_aes(key.obj, 0, ivc.data(), buf.data(), buf.data(), 64);
  EXPECT_EQ(buf, whole);
  // Each ciphertext block is also the chain value for the block after it, so it must be kept
  // before the plaintext overwrites it.
  Fyra_aes(key.obj, 1, ivd.data(), buf.data(), buf.data(), 64);
  EXPECT_EQ(buf, pt);
  EXPECT_EQ(ivd, iv);  // decryption leaves the last input block

  // Length 0: block length back, nothing touched.
  Bytes ivz = iv0;
  EXPECT_EQ(Fyra_aes(key.obj, 0, ivz.data(), pt.data(), nullptr, 0), 16);
  EXPECT_EQ(ivz, iv0);
}

// Standard AES has 16-octet blocks alone, so there is no vector to compare with here. The test
// shows that decryption undoes encryption, with and without a chain.
TEST(FyraAes, LargeBlocksRoundTripForEveryKeyLength) {
  for (int32_t bl : {24, 32})
    for (int32_t kl : {16, 24, 32}) {
      Bytes k(static_cast<size_t>(kl));
      for (int i = 0; i < kl; ++i) k[i] = static_cast<uint8_t>(i * 13 + bl);
      AesKey key(k, bl);
      EXPECT_EQ(Fyra_getSize(key.obj), bl);
      Bytes pt(static_cast<size_t>(bl) * 3);
      for (size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<uint8_t>(i);
      Bytes iv(static_cast<size_t>(bl), 0x5A), iv2 = iv;
      Bytes ct = run(key.obj, false, &iv, pt);
      EXPECT_NE(ct, pt);
      EXPECT_EQ(run(key.obj, true, &iv2, ct), pt) << bl << "/" << kl;
      // Both directions end with the last ciphertext block as the chain value.
      EXPECT_EQ(iv, iv2);
      EXPECT_EQ(run(key.obj, true, nullptr, run(key.obj, false, nullptr, pt)), pt);
    }
}

TEST(FyraAes, RefusesBadArguments) {
  const Bytes k(32, 1);
  Fyra_obj slot = 0;
  EXPECT_EQ(Fyra_aesKey(&slot, 0, 0, k.data(), 20, 16), Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Fyra_aesKey(&slot, 0, 0, k.data(), 16, 8), Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Fyra_aesKey(&slot, 0, 1, k.data(), 16, 16), Fyra_ERR_BAD_ARGUMENT);
  // A refused creation must leave the caller's slot as it was.
  EXPECT_EQ(slot, 0u);
  AesKey key(Bytes(16, 2));
  uint8_t buf[32] = {};
  EXPECT_EQ(Fyra_aes(key.obj, 0, nullptr, buf, buf, 15), Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Fyra_aes(key.obj, 0, nullptr, buf, buf, -16), Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Fyra_aes(0, 0, nullptr, buf, buf, 16), Fyra_ERR_BAD_ARGUMENT);
  Fyra_obj des = 0;
  ASSERT_EQ(Fyra_desKey(&des, 0, 0, k.data(), 8), 0);
  // The DES key is a live object of another kind, so a check that the handle exists is not enough.
  EXPECT_EQ(Fyra_aes(des, 0, nullptr, buf, buf, 16), Fyra_ERR_BAD_ARGUMENT);
  Fyra_dispose(&des);
}

// PKCS#5 padding on top of the block function, as the cipher object does it.
Bytes pad(Bytes m) {
  // Runs from 1 to 16: 5 octets get eleven of 0x0b, and 16 octets get a whole extra block of 0x10,
  // so there is padding to remove in either case.
  size_t n = 16 - m.size() % 16;
  m.insert(m.end(), n, static_cast<uint8_t>(n));
  return m;
}

// Shortens m on success and leaves it unchanged on failure.
bool unpad(Bytes& m) {
  if (m.empty() || m.size() % 16 != 0) return false;
  uint8_t n = m.back();
  // Must come before the loop: with n at most 16 and m at least 16 long, m.size() - n cannot wrap.
  if (n == 0 || n > 16) return false;
  for (size_t i = m.size() - n; i < m.size(); ++i)
    if (m[i] != n) return false;
  m.erase(m.end() - n, m.end());
  return true;
}

TEST(FyraAes, WycheproofCbcPkcs5) {
  auto tests = fyratest::readWycheproofTests(fyratest::testDataDir() +
                                             "/wycheproof/aes_cbc_pkcs5_test.json");
  ASSERT_EQ(tests.size(), 216u);
  for (const auto& t : tests) {
    AesKey key(fromHex(t.at("key")));
    const Bytes msg = fromHex(t.at("msg")), ct = fromHex(t.at("ct"));
    const std::string& result = t.at("result");
    Bytes iv = fromHex(t.at("iv"));
    Bytes plain;
    bool ok = false;
    // An empty or partial-block ciphertext is not passed to run(), which expects success; ok then
    // stays false.
    if (!ct.empty() && ct.size() % 16 == 0) {
      plain = run(key.obj, true, &iv, ct);
      ok = unpad(plain);
    }
    if (result == "valid") {
      Bytes iv2 = fromHex(t.at("iv"));
      EXPECT_EQ(toHex(run(key.obj, false, &iv2, pad(msg))), t.at("ct")) << t.at("tcId");
      EXPECT_TRUE(ok && plain == msg) << t.at("tcId");
    } else {
      // A bad case may still end in well-formed padding, so the demand is that it does not yield
      // msg.
      EXPECT_FALSE(ok && plain == msg) << t.at("tcId");
    }
  }
}

}  // namespace
