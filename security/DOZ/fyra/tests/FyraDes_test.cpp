/*
 * Checks DES and triple DES against published vectors, then the accepted key forms, CBC chaining
 * across calls and the refusal of bad arguments. DesKey holds a key object for the length of a
 * scope, and run() passes data through Fyra_des and checks its result code. A null IV selects ECB;
 * a given IV selects CBC and is overwritten with the chaining value, so tests that start again
 * from the same IV work on copies.
 */
#include "FyraDes.h"

#include <gtest/gtest.h>

#include "FyraAes.h"
#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

// Owns one key handle. Use it as a local and pass on obj, since a copy of the struct would dispose
// the same handle again.
struct DesKey {
  Fyra_obj obj = 0;
  explicit DesKey(const Bytes& key) {
    EXPECT_EQ(Fyra_desKey(&obj, 0, 0, key.data(), static_cast<int32_t>(key.size())), 0);
  }
  ~DesKey() { Fyra_dispose(&obj); }
};

// The expected 8 is the same for every length, so it is no byte count. The input must be a
// multiple of 8 bytes.
Bytes run(Fyra_obj key, bool decrypt, Bytes* iv, const Bytes& in) {
  Bytes out(in.size());
  EXPECT_EQ(Fyra_des(key, decrypt, iv ? iv->data() : nullptr, in.data(), out.data(),
                     static_cast<int32_t>(in.size())),
            8);
  return out;
}

// The CAVP triple-DES files (ECB and CBC): single-key known answers with
// KEYs (one key used three times) and the two- and three-key multi-block sets.
TEST(FyraDes, CavpTripleDes) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  int checked = 0;
  for (const char* mode : {"ECB", "CBC"})
    for (const char* kind : {"invperm", "permop", "subtab", "varkey", "vartext", "MMT1", "MMT2", "MMT3"}) {
      std::string path = root + "/ciphers/3DES/" + mode + "/T" + mode + kind + ".rsp";
      auto records = fyratest::readRsp(path);
      ASSERT_FALSE(records.empty()) << path;
      for (const auto& r : records) {
        // Either way the key has 24 bytes; a KEYs record repeats its 8 bytes three times.
        Bytes key = r.has("KEYs") ? fromHex(r["KEYs"] + r["KEYs"] + r["KEYs"])
                                  : fromHex(r["KEY1"] + r["KEY2"] + r["KEY3"]);
        DesKey k(key);
        // Read afresh for each record, because a CBC call changes it. In ECB mode ivp stays null
        // and the IV is not used.
        Bytes iv = fromHex(r["IV"]);
        Bytes* ivp = std::string(mode) == "CBC" ? &iv : nullptr;
        const bool dec = r.section == "DECRYPT";
        Bytes got = run(k.obj, dec, ivp, fromHex(dec ? r["CIPHERTEXT"] : r["PLAINTEXT"]));
        EXPECT_EQ(toHex(got), r[dec ? "PLAINTEXT" : "CIPHERTEXT"]) << path << " " << r["COUNT"];
        ++checked;
      }
    }
  // A floor on the count, so that files which yield few records cannot pass unnoticed.
  EXPECT_GT(checked, 500);
}

TEST(FyraDes, SingleDesKnownAnswerAndKeyForms) {
  // The classic FIPS 81 example: "Now is the time for all " under 0123456789abcdef.
  const Bytes k1 = fromHex("0123456789abcdef");
  const Bytes pt = fromHex("4e6f772069732074"), ct = fromHex("3fa40e8a984d4815");
  DesKey single(k1);
  EXPECT_EQ(run(single.obj, false, nullptr, pt), ct);
  EXPECT_EQ(run(single.obj, true, nullptr, ct), pt);

  // Parity bits are not read.
  Bytes flipped = k1;
  // Flips the lowest bit of each byte, so 01 becomes 00 and 23 becomes 22; the ciphertext must not
  // change.
  for (auto& b : flipped) b ^= 1;
  DesKey noParity(flipped);
  EXPECT_EQ(run(noParity.obj, false, nullptr, pt), ct);

  // Three equal keys are single DES; K1||K2 is K1||K2||K1.
  DesKey triple(fromHex("0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(run(triple.obj, false, nullptr, pt), ct);
  const Bytes k12 = fromHex("0123456789abcdeffedcba9876543210");
  Bytes k121 = k12;
  k121.insert(k121.end(), k1.begin(), k1.end());
  DesKey two(k12), three(k121);
  Bytes data = fromHex("00112233445566778899aabbccddeeff"), iv = fromHex("0102030405060708"), iv2 = iv;
  // Each call gets its own copy of the IV, since the first one to run would otherwise alter the
  // start of the other.
  EXPECT_EQ(run(two.obj, false, &iv, data), run(three.obj, false, &iv2, data));
}

TEST(FyraDes, CbcChainAcrossCallsAndEdges) {
  DesKey key(fromHex("0123456789abcdeffedcba987654321089abcdef01234567"));
  const Bytes iv0 = fromHex("1234567890abcdef");
  const Bytes pt = fromHex("4e6f77206973207468652074696d6520666f7220616c6c20");
  Bytes iv = iv0, iv2 = iv0;
  Bytes whole = run(key.obj, false, &iv, pt);
  EXPECT_EQ(Bytes(whole.end() - 8, whole.end()), iv);
  Bytes pieces;
  // Three calls at offsets 0, 8 and 16. Only iv2 carries the chain from one to the next.
  for (size_t off = 0; off < pt.size(); off += 8) {
    Bytes part = run(key.obj, false, &iv2, Bytes(pt.begin() + off, pt.begin() + off + 8));
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(pieces, whole);
  Bytes buf = whole, ivd = iv0;
  // In place, each ciphertext block is overwritten by its plaintext but is still needed to decrypt
  // the block after it.
  Fyra_des(key.obj, 1, ivd.data(), buf.data(), buf.data(), static_cast<int32_t>(buf.size()));
  EXPECT_EQ(buf, pt);
  Bytes mac = iv0;
  // Without an output buffer only the chain advances, which leaves the CBC-MAC in the IV: the last
  // ciphertext block.
  EXPECT_EQ(Fyra_des(key.obj, 0, mac.data(), pt.data(), nullptr, 24), 8);
  EXPECT_EQ(mac, iv);
  Bytes ivz = iv0;
  EXPECT_EQ(Fyra_des(key.obj, 0, ivz.data(), pt.data(), nullptr, 0), 8);
  EXPECT_EQ(ivz, iv0);
}

TEST(FyraDes, RefusesBadArguments) {
  // 32 bytes, so the longest length tried below stays within the buffer.
  const Bytes k(32, 3);
  Fyra_obj slot = 0;
  for (int32_t len : {0, 12, 32, -8})
    EXPECT_EQ(Fyra_desKey(&slot, 0, 0, k.data(), len), Fyra_ERR_BAD_ARGUMENT) << len;
  EXPECT_EQ(slot, 0u);
  DesKey key(Bytes(8, 4));
  uint8_t buf[16] = {};
  EXPECT_EQ(Fyra_des(key.obj, 0, nullptr, buf, buf, 12), Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Fyra_getSize(key.obj), Fyra_ERR_BAD_ARGUMENT);
  Fyra_obj aes = 0;
  ASSERT_EQ(Fyra_aesKey(&aes, 0, 0, k.data(), 16, 16), 0);
  EXPECT_EQ(Fyra_des(aes, 0, nullptr, buf, buf, 8), Fyra_ERR_BAD_ARGUMENT);
  Fyra_dispose(&aes);
}

}  // namespace
