/*
 * Checks RSA signing and verification in PKCS#1 v1.5, raw and ISO 9796 form. The first tests fix
 * block layout, length limits and error codes on two built-in keys, often opening a signature with
 * the public operation to inspect the block inside. The later ones replay the CAVP and Wycheproof
 * vectors, building a key for each record or group and counting the cases, so that a file that was
 * not read properly cannot pass unnoticed. Verification answers 1 or 0 for a judged signature, and
 * a negative code is kept for misuse.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "FyraDigest.h"
#include "FyraRsa.h"
#include "JsonLite.h"
#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

// A key object from hex components n, e, d, p, q, dp, dq, qinv (as many as given).
class Key {
 public:
  // Entries beyond the given list stay null with length 0. Two parts therefore make a public key
  // and three a private key without primes. A constructor cannot use ASSERT, so the result is left
  // in rc for the test to check.
  Key(Fyra_obj ctx, const std::vector<std::string>& hexParts) {
    for (const auto& h : hexParts) parts_.push_back(fromHex(h));
    Fyra_RsaParts p[Fyra_RSA_PARTS] = {};
    for (size_t i = 0; i < parts_.size() && i < Fyra_RSA_PARTS; ++i)
      p[i] = {parts_[i].data(), static_cast<int32_t>(parts_[i].size())};
    rc = Fyra__rsaNewKey(&obj, ctx, p);
  }
  ~Key() { Fyra_dispose(&obj); }
  // The destructor disposes the handle, so a copy would dispose it a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Length of the modulus in bytes, which is also the length of a signature. Use it only after rc
  // was found to be 0, because it reads the key record.
  int32_t k() const { return static_cast<const Fyra_RsaKey*>(Fyra_data(obj))->modBytes; }
  Fyra_obj obj = 0;
  int32_t rc;

 private:
  std::vector<Bytes> parts_;
};

const std::vector<std::string> kKey512 = {
    "c7d88102b2718b1f8dfc5598bad0c777860df01435b77de481404de57a1921455c5f5f12b6873959d9bef6509416"
    "15c7c4d9cc98ea346207f563004b3d724abd",
    "010001",
    "5592f8d34dd3deedf91fa70b8a5b623e6511ccceea9d92f3e900bf1a5769315c3f56be121a01b479b8b31ef9ea4e"
    "198d8d0e9fe97cfd496c31a04318beb545e5",
    "e2f3f5a819b5dcdec4d0a5359a0ed4d2e4b36cfae9826d6cef7322de07178adb",
    "e16c6256c5529ecbd7153c530a3abdd12ca142be75fba6ab49b188da78e6d847",
    "472ae742c2653410ab391e4573bce8e205137abe27d15d8d067d5d56b074a277",
    "875d082846d1781dbb883af33a7f4fa09e06300822dcfc967ae82adfd61df8dd",
    "3de47ddb30300d1586aa451d6293fef1385219faaca08b4c423b42ce96d85306",
};
const std::vector<std::string> kKey1024 = {
    "ca8d2749a0378bd5956e2846f9abd6709b7f22043f3eeacb01a2298de2cff793254bc4038e7273e69c383f0f02a3"
    "5ed13c054ed401ff918722d74634e9801c3d61a315e71d5892825f9d66aa618692be5a1b8729bada34322c7c793b"
    "76619f9f5ff7b4f5a24de450a035b692b729054f628587046db4f88628e27abe081fad73",
    "010001",
    "56402321abf2db3db8e2ee8dc29554bc20cad32e61cc25e90a2a066ddfce550b388f79c955e810c87b6f4c12d539"
    "c20f70f285adaba82b4d131dfe4c5bbdecc7c86aaaf24be8f6c8755885b19d8fc67894e0a99ad5eed7b4f0f17415"
    "5f344cc41c0015aba05ad5932f88dcb321f7d818648f562d4054ecfb5ecfebed07f332c1",
    "ed33eb88588e2861957c6a2c1053a219632bb69f04f1019caa8c57956bbb901bdbe69c281b970a3d895b44500597"
    "a8f5d28ef4b914ee6ff7a82960cd11c3f221",
    "da9a4483b604ecc2f455e37549cd3c2c9dd582a0d29243ea16be7c3339c1b7ec4e0fc7691b08963a7cd9e01c73fc"
    "cc5393495138f7cb22b3d713fbdf1cb81513",
    "3cc3140eb540952f8a2f78b318eb93969544d95f1ad0f1ecc3f3776c1b50ccb5963b18bd5d73ef779bfbf91fd68e"
    "e705318ed539a417002f9cb01ccfeb411a81",
    "9124c0bd1b0be610039f4b6942d94c4ceb772a4691c99fe23bbbba4760dfe8b8b393f2792d03e48b6cfe54b94fa1"
    "d820ddb85e7f8eb78791150b25bf1c187595",
    "9f237777cba5871cb1b397b36d928522508b1157f80c36664b73f12d38476f21979512224cc160d07eaf54a6cd60"
    "545491dd83d4c685de2915a0df5075e07824",
};

class RsaSign : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0;
  void SetUp() override { ASSERT_EQ(0, Fyra_getDefaultContext(&ctx)); }
  void TearDown() override { Fyra_dispose(&ctx); }
};

// Accepts both spellings because the CAVP files write SHA1 and the Wycheproof files SHA-1. Callers
// skip a group when they get -1.
int32_t digestIndex(const std::string& name) {
  if (name == "SHA1" || name == "SHA-1") return Fyra_DIGEST_SHA1;
  if (name == "SHA256" || name == "SHA-256") return Fyra_DIGEST_SHA256;
  if (name == "SHA384" || name == "SHA-384") return Fyra_DIGEST_SHA384;
  if (name == "SHA512" || name == "SHA-512") return Fyra_DIGEST_SHA512;
  return -1;  // SHA-224: not in the library
}

constexpr int32_t kPkcs1 = Fyra_RSA_PKCS1;
// With the hash flag the library digests the message itself; without it the caller passes the
// finished digest. The digest index is ORed into the same word.
constexpr int32_t kPkcs1Hash = kPkcs1 | Fyra_RSA_HASH;

TEST_F(RsaSign, Pkcs1BlockLayoutAndBothVerifyForms) {
  Key key(ctx, kKey1024);
  ASSERT_EQ(key.rc, 0);
  const int32_t k = key.k();
  const Bytes abc = {'a', 'b', 'c'};
  Bytes sig(k);
  ASSERT_EQ(Fyra_rsaSign(key.obj, kPkcs1Hash | Fyra_DIGEST_SHA1, 0, abc.data(), 3, sig.data()), k);
  Bytes block(k);
  // The raw public operation undoes the signature and exposes the padded block.
  ASSERT_EQ(Fyra_rsaEncrypt(key.obj, Fyra_RSA_RAW, 0, sig.data(), k, block.data()), k);
  const std::string digest = "a9993e364706816aba3e25717850c26c9cd0d89d";
  // With k = 128 the fixed 15-byte prefix and the 20-byte digest make 35 bytes, so 128 - 3 - 35 =
  // 90 bytes of FF fill the middle.
  EXPECT_EQ(toHex(block), "0001" + std::string(2 * (k - 3 - 35), 'f') + "00" +
                              "3021300906052b0e03021a05000414" + digest);
  EXPECT_EQ(Fyra_rsaVerify(key.obj, kPkcs1Hash | Fyra_DIGEST_SHA1, 0, abc.data(), 3, sig.data(), k),
            1);
  const Bytes d = fromHex(digest);
  // The same signature also verifies from the digest alone, since both forms build the same block.
  EXPECT_EQ(Fyra_rsaVerify(key.obj, kPkcs1 | Fyra_DIGEST_SHA1, 0, d.data(), 20, sig.data(),
                           k),
            1);
  // Short, flipped and differently hashed signatures are invalid, not errors.
  EXPECT_EQ(Fyra_rsaVerify(key.obj, kPkcs1Hash | 3, 0, abc.data(), 3, sig.data(), k - 1), 0);
  Bytes bad = sig;
  bad[k / 2] ^= 0x10;
  EXPECT_EQ(Fyra_rsaVerify(key.obj, kPkcs1Hash | 3, 0, abc.data(), 3, bad.data(), k), 0);
  // Only the digest index differs from the valid call, so the message is hashed differently and
  // the blocks cannot match.
  EXPECT_EQ(Fyra_rsaVerify(key.obj, kPkcs1Hash | 4, 0, abc.data(), 3, sig.data(), k), 0);
  EXPECT_EQ(Fyra_rsaVerify(key.obj, kPkcs1Hash | 3, 0, abc.data(), 2, sig.data(), k), 0);
}

TEST_F(RsaSign, Pkcs1ArgumentsAndLimits) {
  // The public key takes just n and e, the first two parts of the same key.
  Key key512(ctx, kKey512), pub(ctx, {kKey512[0], kKey512[1]});
  ASSERT_EQ(key512.rc, 0);
  ASSERT_EQ(pub.rc, 0);
  const int32_t k = key512.k();
  ASSERT_EQ(k, 64);
  // Larger than k, so that the case of 65 bytes still points at real data.
  Bytes data(80, 0x5a), sig(k);
  // Signing wants at least nine FF bytes: 00 01, nine FF and 00 take 12 of the 64 bytes, which
  // leaves 52. SHA-256 fits with 19 + 32 = 51 bytes, and SHA-512 does not with 19 + 64 = 83.
  const struct { int32_t flags; int32_t len; int32_t want; } cases[] = {
      {kPkcs1 | Fyra_DIGEST_MD5_SHA1, 36, k},  // no prefix
      {kPkcs1 | Fyra_DIGEST_MD5_SHA1, 35, Fyra_ERR_BAD_ARGUMENT},
      {Fyra_RSA_PKCS1 | 1, 20, Fyra_ERR_BAD_ARGUMENT},
      {kPkcs1Hash | 1, 20, Fyra_ERR_BAD_ARGUMENT},
      {kPkcs1Hash | 0, 20, Fyra_ERR_BAD_ARGUMENT},
      {kPkcs1Hash | Fyra_DIGEST_SHA512, 3, Fyra_ERR_KEY_SIZE},  // 83 bytes of T
      {kPkcs1Hash | Fyra_DIGEST_SHA256, 3, k},                  // 51 bytes of T
      {Fyra_RSA_PKCS1, 52, k},                                  // k - 12
      {Fyra_RSA_PKCS1, 53, Fyra_ERR_KEY_SIZE},                  // k - 11
      {Fyra_RSA_PKCS1, 65, Fyra_ERR_BAD_ARGUMENT},              // longer than k
      {0x80, 4, Fyra_ERR_BAD_ARGUMENT},
      {0x60, 4, Fyra_ERR_BAD_ARGUMENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fyra_rsaSign(key512.obj, c.flags, 0, data.data(), c.len, sig.data()), c.want)
        << std::hex << c.flags << " " << std::dec << c.len;
    if (c.want == k) {
      // What the private key signed is checked with the public key, which holds neither d nor the
      // primes.
      EXPECT_EQ(Fyra_rsaVerify(pub.obj, c.flags, 0, data.data(), c.len, sig.data(), k), 1);
    }
  }
  EXPECT_EQ(Fyra_rsaSign(pub.obj, Fyra_RSA_PKCS1, 0, data.data(), 4, sig.data()),
            Fyra_ERR_WRONG_TYPE);
  // Without an output buffer the call only reports the signature size.
  EXPECT_EQ(Fyra_rsaSign(key512.obj, Fyra_RSA_PKCS1, 0, data.data(), 4, nullptr), k);
  EXPECT_EQ(Fyra_rsaVerify(ctx, Fyra_RSA_PKCS1, 0, data.data(), 4, sig.data(), k),
            Fyra_ERR_WRONG_TYPE);
  // Only eight or more 0xFF bytes of padding are accepted: blocks made here
  // by the raw operation with seven and eight.
  for (int ff : {7, 8}) {
    // Zero filling also supplies the separator after the FF run, as the two memset calls leave
    // that byte alone.
    Bytes block(k, 0);
    block[1] = 1;
    std::memset(block.data() + 2, 0xff, ff);
    // Seven FF bytes leave 54 bytes of content and eight leave 53. The second is one more than
    // signing would produce, so verification is the more lenient of the two by one padding byte.
    const int32_t tLen = k - 3 - ff;
    std::memset(block.data() + 3 + ff, 0x33, tLen);
    _Fyra_rsa(key512.obj, 0x01, sig.data(), block.data());
    EXPECT_EQ(Fyra_rsaVerify(pub.obj, Fyra_RSA_PKCS1, 0, block.data() + 3 + ff, tLen, sig.data(), k),
              ff == 8 ? 1 : 0);
  }
  // A value above the modulus is not a signature.
  Bytes high(k, 0xff);
  // Message and signature are the same bytes here, yet the answer is 0: the range of the signature
  // is judged, and reported as invalid rather than as an error.
  EXPECT_EQ(Fyra_rsaVerify(pub.obj, Fyra_RSA_RAW, 0, high.data(), k, high.data(), k), 0);
}

TEST_F(RsaSign, RawAndIso9796) {
  Key key(ctx, kKey1024), key512(ctx, kKey512);
  ASSERT_EQ(key.rc, 0);
  const int32_t k = key.k();
  Bytes sig(k), block(k);
  const uint8_t two[2] = {0x00, 0x01};
  ASSERT_EQ(Fyra_rsaSign(key.obj, Fyra_RSA_RAW, 0, two, 2, sig.data()), k);
  Fyra_rsaEncrypt(key.obj, Fyra_RSA_RAW, 0, sig.data(), k, block.data());
  // The input is right-aligned as the number 1, and 1 raised to any power is 1, so the block comes
  // back as zeros ending in 01.
  EXPECT_EQ(toHex(block), std::string(2 * k - 4, '0') + "0001");
  EXPECT_EQ(Fyra_rsaVerify(key.obj, Fyra_RSA_RAW, 0, two, 2, sig.data(), k), 1);
  const uint8_t one = 1;
  // Raw verification compares numbers, so the single byte 01 matches the signed 00 01.
  EXPECT_EQ(Fyra_rsaVerify(key.obj, Fyra_RSA_RAW, 0, &one, 1, sig.data(), k), 1);
  const uint8_t other[2] = {0x01, 0x01};
  EXPECT_EQ(Fyra_rsaVerify(key.obj, Fyra_RSA_RAW, 0, other, 2, sig.data(), k), 0);
  Bytes high(k, 0xff);
  // Signing, unlike verifying, reports a value above the modulus as an error.
  EXPECT_EQ(Fyra_rsaSign(key.obj, Fyra_RSA_RAW, 0, high.data(), k, sig.data()), Fyra_ERR_BAD_DATA);

  Bytes msg(70);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 29 + 3);
  // The longest message is half the modulus length, because each message byte is accompanied by a
  // shadow byte: 64 of 128 and 32 of 64.
  const struct { Key* key; int32_t maxLen; } limits[] = {{&key, 64}, {&key512, 32}};
  for (const auto& l : limits) {
    const int32_t kb = l.key->k();
    Bytes s(kb);
    for (int32_t len : {1, 7, l.maxLen}) {
      ASSERT_EQ(Fyra_rsaSign(l.key->obj, Fyra_RSA_ISO9796, 0, msg.data(), len, s.data()), kb) << len;
      EXPECT_EQ(Fyra_rsaVerify(l.key->obj, Fyra_RSA_ISO9796, 0, msg.data(), len, s.data(), kb), 1);
      msg[0] ^= 1;
      EXPECT_EQ(Fyra_rsaVerify(l.key->obj, Fyra_RSA_ISO9796, 0, msg.data(), len, s.data(), kb), 0);
      // Restores the byte so that the next length starts from the same message.
      msg[0] ^= 1;
    }
    EXPECT_EQ(Fyra_rsaSign(l.key->obj, Fyra_RSA_ISO9796, 0, msg.data(), l.maxLen + 1, s.data()),
              Fyra_ERR_KEY_SIZE);
  }
  // The representative of the standard's construction: shadow bytes between
  // the message bytes, the marker on the first shadow byte, the top bit of
  // bitlen - 1 bits set and the last nibble 6. Recovered by the public
  // operation with the complement rule.
  const uint8_t m[2] = {0x12, 0x34};
  ASSERT_EQ(Fyra_rsaSign(key.obj, Fyra_RSA_ISO9796, 0, m, 2, sig.data()), k);
  // The flags select the public operation (0x02) together with the complement rule (0x40), so the
  // block appears as it was before signing.
  _Fyra_rsa(key.obj, 0x02 | 0x40, block.data(), sig.data());
  // From the end: 0x34, its shadow 0x89, 0x12, its shadow 0x35 with the
  // marker (0x34), repeated; the first byte 0x35 keeps 1023 bits with bit
  // 1022 set (0x75); the last byte is the low nibble of 0x34, then 6.
  EXPECT_EQ(toHex(block).substr(0, 4), "7512");
  EXPECT_EQ(toHex(block).substr(2 * (k - 4)), "34128946");
}

// CAVP: SigGen signatures verify; SigVer cases verify as marked, and with
// the private exponent our signature of a passing case equals theirs.
TEST_F(RsaSign, CavpPkcs1v15) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  const std::string dir = root + "/asymmetric/RSA/FIPS_186-2/";
  int gen = 0, ver = 0;
  // Declared outside the loop because a record may omit the key values, in which case those of an
  // earlier record still apply.
  std::string n, e;
  for (const auto& r : fyratest::readRsp(dir + "SigGen15_186-2.rsp")) {
    if (r.has("n")) n = r["n"];
    if (r.has("e")) e = r["e"];
    // Records without a signature only supply key values.
    if (!r.has("S")) continue;
    const int32_t index = digestIndex(r["SHAAlg"]);
    if (index < 0) continue;
    Key key(ctx, {n, e});
    ASSERT_EQ(key.rc, 0);
    Bytes msg = fromHex(r["Msg"]), sig = fromHex(r["S"]);
    const int32_t len = static_cast<int32_t>(msg.size());
    EXPECT_EQ(Fyra_rsaVerify(key.obj, kPkcs1Hash | index, 0, msg.data(), len, sig.data(),
                             static_cast<int32_t>(sig.size())),
              1)
        << r["SHAAlg"];
    // One flipped bit in the last byte must turn the same call from 1 to 0.
    sig.back() ^= 1;
    EXPECT_EQ(Fyra_rsaVerify(key.obj, kPkcs1Hash | index, 0, msg.data(), len, sig.data(),
                             static_cast<int32_t>(sig.size())),
              0);
    ++gen;
  }
  for (const auto& r : fyratest::readRsp(dir + "SigVer15_186-3.rsp")) {
    if (r.has("n")) n = r["n"];
    if (!r.has("S")) continue;
    const int32_t index = digestIndex(r["SHAAlg"]);
    if (index < 0) continue;
    Key key(ctx, {n, r["e"], r["d"]});
    ASSERT_EQ(key.rc, 0);
    const Bytes msg = fromHex(r["Msg"]), sig = fromHex(r["S"]);
    const int32_t len = static_cast<int32_t>(msg.size());
    // Matches only at the start of the text, so a P further along in a failure reason does not
    // count as a pass.
    const bool pass = r["Result"].rfind("P", 0) == 0;
    EXPECT_EQ(Fyra_rsaVerify(key.obj, kPkcs1Hash | index, 0, msg.data(), len, sig.data(),
                             static_cast<int32_t>(sig.size())),
              pass ? 1 : 0)
        << r["SHAAlg"] << " " << r["Result"];
    if (pass) {
      Bytes ours(static_cast<size_t>(key.k()));
      ASSERT_EQ(Fyra_rsaSign(key.obj, kPkcs1Hash | index, 0, msg.data(), len, ours.data()),
                key.k());
      // PKCS#1 v1.5 signing has no random part, so equal key and message must give equal bytes.
      EXPECT_EQ(ours, sig);
    }
    ++ver;
  }
  // Lower bounds on the cases handled: an empty or misread file would otherwise let both loops
  // succeed without checking anything.
  EXPECT_GT(gen, 150);
  EXPECT_GT(ver, 300);
}

fyratest::Json wycheproof(const char* file) {
  return fyratest::Json::parse(
      fyratest::readFile(fyratest::testDataDir() + "/wycheproof/" + file));
}

// Every case of the digests the library has (the SHA-224 groups aside).
TEST_F(RsaSign, WycheproofPkcs1v15) {
  int cases = 0;
  for (const char* file : {"rsa_pkcs1_1024_sig_gen_test.json", "rsa_pkcs1_2048_sig_gen_test.json"}) {
    const auto doc = wycheproof(file);
    for (const auto& g : doc["testGroups"].items) {
      const int32_t index = digestIndex(g["sha"].str());
      if (index < 0) continue;
      const auto& pk = g["privateKey"];
      // No primes are passed, so these signatures are made with the full private exponent.
      Key key(ctx, {pk["modulus"].str(), pk["publicExponent"].str(), pk["privateExponent"].str()});
      ASSERT_EQ(key.rc, 0) << file;
      for (const auto& t : g["tests"].items) {
        const Bytes msg = fromHex(t["msg"].str());
        Bytes sig(static_cast<size_t>(key.k()));
        ASSERT_EQ(Fyra_rsaSign(key.obj, kPkcs1Hash | index, 0, msg.data(),
                               static_cast<int32_t>(msg.size()), sig.data()),
                  key.k());
        EXPECT_EQ(toHex(sig), t["sig"].str()) << file << " tcId " << t["tcId"].str();
        ++cases;
      }
    }
  }
  const auto doc = wycheproof("rsa_signature_2048_sha256_test.json");
  for (const auto& g : doc["testGroups"].items) {
    Key key(ctx, {g["publicKey"]["modulus"].str(), g["publicKey"]["publicExponent"].str()});
    ASSERT_EQ(key.rc, 0);
    for (const auto& t : g["tests"].items) {
      const Bytes msg = fromHex(t["msg"].str()), sig = fromHex(t["sig"].str());
      const int32_t got =
          Fyra_rsaVerify(key.obj, kPkcs1Hash | Fyra_DIGEST_SHA256, 0, msg.data(),
                         static_cast<int32_t>(msg.size()), sig.data(),
                         static_cast<int32_t>(sig.size()));
      const std::string& result = t["result"].str();
      // Cases marked acceptable may go either way, so their answer is not checked, though they
      // still count.
      if (result != "acceptable") {
        EXPECT_EQ(got, result == "valid" ? 1 : 0) << "tcId " << t["tcId"].str();
      }
      ++cases;
    }
  }
  // Each of the two generation files loses 8 cases to SHA-224, so the sum is 25 + 35 + 259 = 319.
  // An exact count exposes a skipped group or a changed file.
  EXPECT_EQ(cases, (33 - 8) + (43 - 8) + 259);
}

}  // namespace
