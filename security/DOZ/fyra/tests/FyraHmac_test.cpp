/*
 * Checks the HMAC functions against RFC and Wycheproof vectors and against an HMAC assembled by
 * hand from the one-call digests. The helper mac() takes a message through the calls in their
 * required order: set the key in a slot, absorb the whole blocks, then finish with the remainder.
 * The caller owns that slot, and whether it is disposed between messages decides if the next one
 * starts fresh or re-keys an existing object. The last test calls the functions directly to cover
 * refusals, repeated finishing and re-keying.
 */
#include "FyraHmac.h"

#include <gtest/gtest.h>

#include <cstring>

#include "JsonLite.h"
#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

struct Algo {
  int32_t index;
  Fyra_digestUpdateFn update;
  int32_t block, macLen;
};
// ContractAndRekeying picks SHA-1 as entry 1 and SHA-256 as entry 2, so the order of the entries
// matters.
const Algo kAlgos[] = {
    {Fyra_DIGEST_MD5, Fyra_md5, 64, 16},       {Fyra_DIGEST_SHA1, Fyra_sha, 64, 20},
    {Fyra_DIGEST_SHA256, Fyra_sha256, 64, 32}, {Fyra_DIGEST_SHA384, Fyra_sha384, 128, 48},
    {Fyra_DIGEST_SHA512, Fyra_sha512, 128, 64},
};

// HMAC of one message: whole blocks absorbed in one call, the rest finished.
Bytes mac(Fyra_obj* slot, int32_t index, const Bytes& key, const Bytes& msg) {
  int32_t n = Fyra_hmacInit(slot, 0, index, key.data(), static_cast<int32_t>(key.size()));
  EXPECT_GT(n, 0);
  if (n <= 0) return {};
  // Zero bytes and no output absorb nothing; the call then just returns the digest's block length.
  const int32_t block = Fyra_hmac(*slot, msg.data(), 0, nullptr);
  // Rounds down to whole blocks: 300 bytes with a block of 64 give 256, and 44 are left for the
  // finishing call.
  const int32_t whole = static_cast<int32_t>(msg.size()) / block * block;
  if (whole > 0) {
    EXPECT_EQ(Fyra_hmac(*slot, msg.data(), whole, nullptr), block);
  }
  // Room for the longest MAC, 64 bytes for SHA-512, cut to the real length afterwards.
  Bytes out(64);
  // This call is needed even if no bytes remain, because passing an output buffer is what finishes
  // the MAC.
  EXPECT_EQ(Fyra_hmac(*slot, msg.data() + whole, static_cast<int32_t>(msg.size()) - whole,
                      out.data()),
            n);
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(FyraHmac, Rfc2202And4231) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  const struct { const char* file; int32_t index; size_t count; } files[] = {
      {"rfc-2202-md5.txt", Fyra_DIGEST_MD5, 7},
      {"rfc-2202-sha1.txt", Fyra_DIGEST_SHA1, 7},
      {"rfc-4231-sha256.txt", Fyra_DIGEST_SHA256, 6},
      {"rfc-4231-sha384.txt", Fyra_DIGEST_SHA384, 6},
      {"rfc-4231-sha512.txt", Fyra_DIGEST_SHA512, 6},
  };
  Fyra_obj slot = 0;
  for (const auto& f : files) {
    size_t checked = 0;
    // Comments split the cases in these files: fields gather until "MD".
    std::map<std::string, std::string> r;
    for (const auto& rec : fyratest::readRsp(root + "/HMAC/" + f.file)) {
      for (const auto& kv : rec.fields) r[kv.first] = kv.second;
      if (!rec.has("MD")) continue;
      EXPECT_EQ(toHex(mac(&slot, f.index, fromHex(r["Key"]), fromHex(r["Msg"]))), r["MD"])
          << f.file << " key " << r["Key"].size() / 2;
      Fyra_dispose(&slot);
      // Keeps one case's key or message from leaking into the next.
      r.clear();
      ++checked;
    }
    EXPECT_EQ(checked, f.count) << f.file;
  }
}

// Every case: a valid tag matches (tags are truncated to the group's
// tagSize), an invalid one does not.
TEST(FyraHmac, Wycheproof) {
  const struct { const char* file; int32_t index; } files[] = {
      {"hmac_sha1_test.json", Fyra_DIGEST_SHA1},
      {"hmac_sha256_test.json", Fyra_DIGEST_SHA256},
      {"hmac_sha512_test.json", Fyra_DIGEST_SHA512},
  };
  Fyra_obj slot = 0;
  for (const auto& f : files) {
    auto doc = fyratest::Json::parse(
        fyratest::readFile(fyratest::testDataDir() + "/wycheproof/" + f.file));
    ASSERT_TRUE(doc.has("testGroups")) << f.file;
    size_t checked = 0;
    for (const auto& g : doc["testGroups"].items) {
      // The tag size is given in bits, so 128 becomes 16 bytes.
      const size_t tagBytes = std::stoul(g["tagSize"].str()) / 8;
      for (const auto& t : g["tests"].items) {
        // The slot is not disposed between cases, so from the second case on the key is set in a
        // slot already in use.
        Bytes got = mac(&slot, f.index, fromHex(t["key"].str()), fromHex(t["msg"].str()));
        got.resize(std::min(got.size(), tagBytes));
        const bool match = toHex(got) == t["tag"].str();
        EXPECT_EQ(match, t["result"].str() == "valid") << f.file << " tcId " << t["tcId"].str();
        ++checked;
      }
    }
    // Comparing with the file's own total shows that no group or test was passed over.
    EXPECT_EQ(std::to_string(checked), doc["numberOfTests"].str()) << f.file;
  }
  Fyra_dispose(&slot);
}

// RFC 2104 straight from the one-call digests, for keys on both sides of the
// block length.
Bytes reference(const Algo& a, Bytes key, const Bytes& msg) {
  uint8_t d[64];
  // A key of exactly one block is used as it is. With SHA-1 a 64-byte key stays whole, while a
  // 65-byte key becomes its 20-byte digest followed by 44 zeros.
  if (key.size() > static_cast<size_t>(a.block)) {
    int32_t n = a.update(0, key.data(), static_cast<int32_t>(key.size()), d);
    key.assign(d, d + n);
  }
  key.resize(static_cast<size_t>(a.block), 0);
  Bytes in(key), out(key);
  for (auto& b : in) b ^= 0x36;
  for (auto& b : out) b ^= 0x5c;
  in.insert(in.end(), msg.begin(), msg.end());
  a.update(0, in.data(), static_cast<int32_t>(in.size()), d);
  // The inner digest must be copied out of d before the outer call writes its result to the same
  // buffer.
  out.insert(out.end(), d, d + a.macLen);
  a.update(0, out.data(), static_cast<int32_t>(out.size()), d);
  return Bytes(d, d + a.macLen);
}

TEST(FyraHmac, KeyLengthsAroundTheBlock) {
  Bytes msg(300), key(200);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 13 + 5);
  Fyra_obj slot = 0;
  for (const auto& a : kAlgos)
    for (size_t kl : {0, 5, 20, 64, 65, 128, 129, 200}) {
      Bytes k(key.begin(), key.begin() + kl);
      EXPECT_EQ(mac(&slot, a.index, k, msg), reference(a, k, msg))
          << "digest " << a.index << " key " << kl;
      EXPECT_EQ(Fyra_getType(slot), Fyra_T_HMAC + a.index);
      // Re-keying can keep an object's old type code, so the type check above needs a fresh object
      // for each digest.
      Fyra_dispose(&slot);
    }
}

TEST(FyraHmac, ContractAndRekeying) {
  const Bytes key = {'k', 'e', 'y'}, msg(100, 'm');
  Fyra_obj slot = 0;
  for (int32_t bad : {0, 1, 7, 8, -1})
    EXPECT_EQ(Fyra_hmacInit(&slot, 0, bad, key.data(), 3), Fyra_ERR_UNKNOWN_DIGEST) << bad;
  EXPECT_EQ(slot, 0u);

  ASSERT_EQ(Fyra_hmacInit(&slot, 0, Fyra_DIGEST_SHA256, key.data(), 3), 32);
  // Without an output buffer the length must be a multiple of the block, and 10 is not a multiple
  // of 64.
  EXPECT_EQ(Fyra_hmac(slot, msg.data(), 10, nullptr), Fyra_ERR_BAD_ARGUMENT);
  ASSERT_EQ(Fyra_hmac(slot, msg.data(), 64, nullptr), 64);
  uint8_t a[32], b[32];
  EXPECT_EQ(Fyra_hmac(slot, msg.data() + 64, 36, a), 32);
  // Finishing leaves the state after the absorbed block unchanged, so the same 36-byte tail gives
  // the same MAC again.
  EXPECT_EQ(Fyra_hmac(slot, msg.data() + 64, 36, b), 32);
  EXPECT_EQ(std::memcmp(a, b, 32), 0);
  EXPECT_EQ(Bytes(a, a + 32), reference(kAlgos[2], key, msg));

  // Not an HMAC object, or none at all.
  Fyra_obj sha = 0;
  ASSERT_EQ(Fyra_shaInit(&sha, 0), 20);
  EXPECT_EQ(Fyra_hmac(sha, msg.data(), 0, a), Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Fyra_hmac(0, msg.data(), 0, a), Fyra_ERR_BAD_ARGUMENT);
  Fyra_dispose(&sha);

  // Re-keying an HMAC-MD5 object for SHA-1 computes HMAC-SHA-1 in the same
  // object, whose type code stays.
  Fyra_obj m = 0;
  ASSERT_EQ(Fyra_hmacInit(&m, 0, Fyra_DIGEST_MD5, key.data(), 3), 16);
  const Fyra_obj before = m;
  // The returned length follows the new digest, 20 bytes instead of 16, although the handle and
  // its type code stay those of the first.
  ASSERT_EQ(Fyra_hmacInit(&m, 0, Fyra_DIGEST_SHA1, key.data(), 3), 20);
  EXPECT_EQ(m, before);
  EXPECT_EQ(Fyra_getType(m), 40);
  uint8_t s[20];
  EXPECT_EQ(Fyra_hmac(m, msg.data(), 100, s), 20);
  EXPECT_EQ(Bytes(s, s + 20), reference(kAlgos[1], key, msg));
  Fyra_dispose(&m);
  Fyra_dispose(&slot);
}

}  // namespace
