/*
 * Checks MD5, SHA-1 and the two joined against published vectors, and the ways of calling them. An
 * update function given state 0 digests a message in one call; given an object, it takes whole
 * blocks while the output is null and finishes once an output is passed. The Fyra_Digest_t record
 * sits on top and accepts pieces of any size tried here. The one-call form is tested against the
 * vectors and then serves as the reference for the record and for the objects.
 */
#include "FyraDigest.h"

#include <gtest/gtest.h>

#include <cstring>

#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

// One row per algorithm lets the record test run the same steps on all three. digestLen is the
// expected size; the joined digest has 16 + 20 = 36 bytes.
struct Algo {
  const char* name;
  Fyra_digestInitFn init;
  Fyra_digestUpdateFn update;
  int32_t digestLen;
};
const Algo kAlgos[] = {
    {"md5", Fyra_md5Init, Fyra_md5, 16},
    {"sha1", Fyra_shaInit, Fyra_sha, 20},
    {"md5sha1", Fyra_md5shaInit, Fyra_md5sha, 36},
};

// The buffer fits the longest digest and is cut to the returned length. An error code is negative,
// so it is turned into an empty result before it could become a huge size.
Bytes oneCall(Fyra_digestUpdateFn f, const Bytes& m, size_t len) {
  Bytes out(36);
  int32_t n = f(0, m.data(), static_cast<int32_t>(len), out.data());
  EXPECT_GT(n, 0);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

TEST(FyraDigest, Sha1CavpShortAndLong) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  int checked = 0;
  for (const char* f : {"SHA1ShortMsg.rsp", "SHA1LongMsg.rsp"})
    for (const auto& r : fyratest::readRsp(root + "/hashes/SHA1/" + f)) {
      if (!r.has("Len")) continue;
      Bytes m = fromHex(r["Msg"]);
      // Len counts bits. The length comes from here and not from the size of Msg, so a record with
      // Len 0 hashes nothing, whatever octets Msg holds.
      size_t len = std::stoul(r["Len"]) / 8;
      EXPECT_EQ(toHex(oneCall(Fyra_sha, m, len)), r["MD"]) << f << " " << r["Len"];
      ++checked;
    }
  EXPECT_GT(checked, 100);
}

TEST(FyraDigest, Sha1CavpMonte) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  auto records = fyratest::readRsp(root + "/hashes/SHA1/SHA1Monte.rsp");
  ASSERT_TRUE(!records.empty() && records[0].has("Seed"));
  Bytes seed = fromHex(records[0]["Seed"]);
  int checked = 0;
  // Record 0 holds only the starting seed, so the checks begin at 1. Each one covers 1000 rounds,
  // and its last digest seeds the next, so one wrong round spoils every later result.
  for (size_t j = 1; j < records.size(); ++j) {
    Bytes md[3] = {seed, seed, seed};
    for (int i = 0; i < 1000; ++i) {
      Bytes m;
      // The message is the last three digests, oldest first: 3 * 20 = 60 bytes. The window then
      // moves on by one.
      for (auto& x : md) m.insert(m.end(), x.begin(), x.end());
      Bytes next(20);
      Fyra_sha(0, m.data(), 60, next.data());
      md[0] = md[1];
      md[1] = md[2];
      md[2] = next;
    }
    seed = md[2];
    EXPECT_EQ(toHex(seed), records[j]["MD"]) << records[j]["COUNT"];
    ++checked;
  }
  EXPECT_EQ(checked, 100);
}

TEST(FyraDigest, Md5Rfc1321) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  int checked = 0;
  for (const auto& r : fyratest::readRsp(root + "/hashes/MD5/rfc-1321.txt")) {
    size_t len = std::stoul(r["Len"]) / 8;
    EXPECT_EQ(toHex(oneCall(Fyra_md5, fromHex(r["Msg"]), len)), r["MD"]) << r["Len"];
    ++checked;
  }
  EXPECT_EQ(checked, 7);
}

// Padding boundaries: 55 bytes take one final block, 56 to 63 two.
TEST(FyraDigest, PaddingBoundariesAndCombined) {
  // The padding adds a marker byte and an 8-byte length. 55 + 9 = 64 fills one block exactly, 56 +
  // 9 = 65 spills into a second, and 64 bytes need a further block for padding alone.
  const struct { size_t len; const char* md5; const char* sha1; } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {56, "3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {64, "014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
  };
  for (const auto& c : cases) {
    Bytes m(c.len, 'a');
    EXPECT_EQ(toHex(oneCall(Fyra_md5, m, c.len)), c.md5) << c.len;
    EXPECT_EQ(toHex(oneCall(Fyra_sha, m, c.len)), c.sha1) << c.len;
    EXPECT_EQ(toHex(oneCall(Fyra_md5sha, m, c.len)), std::string(c.md5) + c.sha1);
  }
  // Digesting in place: out over data.
  Bytes m(40, 'a');
  // Taken first, because the next call overwrites the message. Its 40 bytes leave room for the 36
  // of the digest.
  Bytes want = oneCall(Fyra_md5sha, m, 40);
  EXPECT_EQ(Fyra_md5sha(0, m.data(), 40, m.data()), 36);
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 36), want);
}

// Pieces of assorted sizes through the record equal the one-call digest;
// finishing is repeatable and the stream continues after it.
TEST(FyraDigest, RecordInPiecesFinishAndContinue) {
  Bytes msg(1000);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 31 + 7);
  // Chosen around the block size: 1 + 63 completes a buffered block, 64 arrives with nothing
  // buffered, 65 leaves one byte over, which 127 then completes. The sum is 652, so finishing
  // happens with 12 bytes pending and 348 of the message still to come.
  const size_t pieces[] = {1, 63, 64, 65, 127, 129, 0, 3, 200};
  for (const auto& a : kAlgos) {
    Fyra_Digest_t d;
    ASSERT_EQ(Fyra_digestInit(&d, 0, a.init, a.update), 0) << a.name;
    EXPECT_EQ(d.blockSize, 64);
    EXPECT_EQ(d.digestSize, a.digestLen);
    size_t off = 0;
    for (size_t p : pieces) {
      ASSERT_EQ(Fyra_digestUpdate(&d, msg.data() + off, static_cast<int32_t>(p)), 0);
      off += p;
    }
    Bytes out1(36), out2(36);
    EXPECT_EQ(Fyra_digestFinish(&d, out1.data()), a.digestLen);
    EXPECT_EQ(Fyra_digestFinish(&d, out2.data()), a.digestLen);
    out1.resize(a.digestLen);
    out2.resize(a.digestLen);
    EXPECT_EQ(out1, oneCall(a.update, msg, off)) << a.name;
    EXPECT_EQ(out1, out2);
    // Works only if finishing leaves the running state and the pending bytes untouched; the result
    // must be the digest of all 1000 bytes.
    ASSERT_EQ(Fyra_digestUpdate(&d, msg.data() + off, static_cast<int32_t>(msg.size() - off)), 0);
    Bytes out3(36);
    Fyra_digestFinish(&d, out3.data());
    out3.resize(a.digestLen);
    EXPECT_EQ(out3, oneCall(a.update, msg, msg.size())) << a.name;

    // A reset keeps the state object and restarts it, so the handle stays the same and finishing
    // at once gives the digest of the empty message.
    Fyra_obj before = d.state;
    EXPECT_EQ(Fyra_digestReset(&d), a.digestLen);
    EXPECT_EQ(d.state, before);
    Bytes empty(36);
    Fyra_digestFinish(&d, empty.data());
    empty.resize(a.digestLen);
    EXPECT_EQ(empty, oneCall(a.update, msg, 0));
    Fyra_digestDispose(&d);
    EXPECT_EQ(d.state, 0u);
  }
}

TEST(FyraDigest, ObjectsRefuseWrongUseAndCopyContinues) {
  Fyra_obj sha = 0, md5 = 0;
  ASSERT_EQ(Fyra_shaInit(&sha, 0), 20);
  ASSERT_EQ(Fyra_md5Init(&md5, 0), 16);
  // One full block and a tail of 3 bytes.
  uint8_t block[67];
  for (int i = 0; i < 67; ++i) block[i] = static_cast<uint8_t>(i);
  uint32_t before[7] = {};
  std::memcpy(before, Fyra_data(sha), 28);
  // Without an output the length must be a multiple of 64. A refused call must leave all 28 bytes
  // of the state as they were.
  EXPECT_EQ(Fyra_sha(sha, block, 10, nullptr), Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(std::memcmp(before, Fyra_data(sha), 28), 0);
  EXPECT_EQ(Fyra_sha(md5, block, 64, nullptr), Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Fyra_md5(md5, block, 0, nullptr), 64);

  ASSERT_EQ(Fyra_sha(sha, block, 64, nullptr), 64);
  // Words 0 to 4 are the SHA-1 chaining value, so the count follows at index 5.
  EXPECT_EQ(static_cast<uint32_t*>(Fyra_data(sha))[5], 64u);  // byte count
  Fyra_obj copy = 0;
  ASSERT_EQ(Fyra_copy(&copy, sha), 0);
  uint8_t a[20], b[20], whole[20];
  Fyra_sha(0, block, 67, whole);
  // The copy is finished first, so a state shared between the two would show up as a wrong digest
  // from sha afterwards.
  EXPECT_EQ(Fyra_sha(copy, block + 64, 3, a), 20);
  EXPECT_EQ(Fyra_sha(sha, block + 64, 3, b), 20);
  EXPECT_EQ(std::memcmp(a, whole, 20), 0);
  EXPECT_EQ(std::memcmp(b, whole, 20), 0);

  // An init on the same slot reuses and resets the object.
  Fyra_obj h = sha;
  EXPECT_EQ(Fyra_shaInit(&sha, 0), 20);
  EXPECT_EQ(sha, h);
  EXPECT_EQ(static_cast<uint32_t*>(Fyra_data(sha))[5], 0u);

  // The unconstructed type codes 89 and 90 are accepted.
  Fyra_obj odd = 0;
  // The sizes match the real objects: 28 bytes for SHA-1, 24 for MD5, whose chaining value is one
  // word shorter. The copied states are freshly started ones, ready to take a block.
  std::memcpy(Fyra_new(&odd, 0, 89, 28), Fyra_data(sha), 28);
  EXPECT_EQ(Fyra_sha(odd, block, 64, nullptr), 64);
  Fyra_new(&odd, 0, 90, 24);
  std::memcpy(Fyra_data(odd), Fyra_data(md5), 24);
  EXPECT_EQ(Fyra_md5(odd, block, 64, nullptr), 64);

  Fyra_obj pair = 0;
  ASSERT_EQ(Fyra_md5shaInit(&pair, 0), 36);
  Fyra_obj p0 = pair;
  ASSERT_EQ(Fyra_md5sha(pair, block, 64, nullptr), 64);
  // The pair has already taken a block, so the digest of 3 bytes below comes out right only if
  // this init restarts both halves.
  ASSERT_EQ(Fyra_md5shaInit(&pair, 0), 36);
  EXPECT_EQ(pair, p0);
  uint8_t out[36], want[36];
  Fyra_md5sha(pair, block, 3, out);
  Fyra_md5sha(0, block, 3, want);
  EXPECT_EQ(std::memcmp(out, want, 36), 0);
  // Unlike a single digest object, the joined one cannot be copied.
  EXPECT_EQ(Fyra_copy(&copy, pair), Fyra_ERR_WRONG_TYPE);
  EXPECT_EQ(Fyra_md5sha(sha, block, 64, nullptr), Fyra_ERR_BAD_ARGUMENT);

  for (Fyra_obj* s : {&sha, &md5, &copy, &odd, &pair}) Fyra_dispose(s);
}

}  // namespace
