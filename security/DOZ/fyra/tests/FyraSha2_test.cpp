/*
 * Checks three SHA-2 digests against published NIST vectors and against each other through three
 * interfaces: a one-shot call, an incremental record and a reusable object. A shared table
 * supplies the functions and sizes, so the same test bodies run for each algorithm, and the
 * one-shot helper gives the reference result once the vectors have tested it. The vector tests
 * repeat for each compression build, chosen through process-wide state that is set before a test
 * and put back after it. They skip when the vector files are not installed, while the remaining
 * tests need no external data.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "FyraDigest.h"
#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

// The name is also part of the vector file names, so it must match their spelling.
struct Algo {
  const char* name;
  Fyra_digestInitFn init;
  Fyra_digestUpdateFn update;
  int32_t block, digestLen;
  int32_t type;
};
const Algo kAlgos[] = {
    {"SHA256", Fyra_sha256Init, Fyra_sha256, 64, 32, Fyra_T_SHA256},
    {"SHA384", Fyra_sha384Init, Fyra_sha384, 128, 48, Fyra_T_SHA384},
    {"SHA512", Fyra_sha512Init, Fyra_sha512, 128, 64, Fyra_T_SHA512},
};

// Object 0 means no stored state: the whole message is hashed and finished in this call. The
// buffer has room for the largest digest, 64 bytes, and is then cut to the algorithm's own length
// so that results compare by size as well as content.
Bytes oneCall(const Algo& a, const uint8_t* m, size_t len) {
  Bytes out(64);
  EXPECT_EQ(a.update(0, m, static_cast<int32_t>(len), out.data()), a.digestLen);
  out.resize(static_cast<size_t>(a.digestLen));
  return out;
}

// Every compression build: the base one, BMI2, and SHA-256 with the SHA
// extensions (each where the processor has it).
class Sha2Paths : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    // The selector returns the build actually in effect, so a different number back means the
    // requested one cannot run here.
    if (Fyra__sha2Bmi2(GetParam()) != GetParam()) GTEST_SKIP() << "the processor lacks this build's instructions";
  }
  void TearDown() override { Fyra__sha2Bmi2(2); }
};
INSTANTIATE_TEST_SUITE_P(FyraSha2, Sha2Paths, ::testing::Values(0, 1, 2));

TEST_P(Sha2Paths, CavpShortAndLong) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  for (const auto& a : kAlgos) {
    int checked = 0;
    for (const char* kind : {"ShortMsg", "LongMsg"})
      for (const auto& r :
           fyratest::readRsp(root + "/hashes/SHA2/" + a.name + kind + ".rsp")) {
        if (!r.has("Len")) continue;
        Bytes m = fromHex(r["Msg"]);
        // Len counts bits, so 24 becomes 3 bytes. The length passed on comes from this field and
        // not from the size of the decoded Msg.
        size_t len = std::stoul(r["Len"]) / 8;
        ASSERT_LE(len, m.size() + (len == 0));
        EXPECT_EQ(toHex(oneCall(a, m.data(), len)), r["MD"]) << a.name << " " << r["Len"];
        ++checked;
      }
    EXPECT_GT(checked, 100) << a.name;
  }
}

// The Monte Carlo chain: each MD is the digest of the three before it.
TEST_P(Sha2Paths, CavpMonte) {
  const std::string root = fyratest::cavpRoot();
  if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  for (const auto& a : kAlgos) {
    auto records = fyratest::readRsp(root + "/hashes/SHA2/" + a.name + "Monte.rsp");
    ASSERT_TRUE(!records.empty() && records[0].has("Seed")) << a.name;
    Bytes seed = fromHex(records[0]["Seed"]);
    const size_t n = static_cast<size_t>(a.digestLen);
    int checked = 0;
    // Record 0 holds only the starting seed, so the expected digests begin at record 1.
    for (size_t j = 1; j < records.size(); ++j) {
      Bytes m(3 * n);
      for (int k = 0; k < 3; ++k) std::memcpy(m.data() + k * n, seed.data(), n);
      // The buffer holds the last three digests, oldest first. For SHA-256 it is 96 bytes: bytes
      // 32 to 95 move to the front, then the new digest fills bytes 64 to 95. Source and
      // destination overlap, hence memmove.
      for (int i = 0; i < 1000; ++i) {
        Bytes next = oneCall(a, m.data(), 3 * n);
        std::memmove(m.data(), m.data() + n, 2 * n);
        std::memcpy(m.data() + 2 * n, next.data(), n);
      }
      // The newest digest is both this record's answer and the seed of the next round, so one
      // wrong round spoils all later ones.
      seed.assign(m.begin() + 2 * n, m.end());
      EXPECT_EQ(toHex(seed), records[j]["MD"]) << a.name << " " << records[j]["COUNT"];
      ++checked;
    }
    EXPECT_EQ(checked, 100) << a.name;
  }
}

// Padding boundaries: for 64-byte blocks 55 bytes take one final block and
// 56 two; for 128-byte blocks the same at 111 and 112. Each length is also
// fed through the record in uneven pieces and through an object.
TEST(FyraSha2, BoundariesRecordAndObjectAgree) {
  const struct { size_t len; const char* sha256; } known[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {3, "9834876dcfb05cb167a5c24953eba58c4ac89b1adf57f28f2f9d09af107ee8f0"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const auto& k : known) {
    Bytes m(k.len, 'a');
    EXPECT_EQ(toHex(oneCall(kAlgos[0], m.data(), k.len)), k.sha256) << k.len;
  }
  Bytes msg(1000);
  // The pattern repeats only after 256 bytes, so neighbouring blocks differ and a swapped or
  // repeated block changes the digest.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 37 + 11);
  // Padding adds one byte plus a length field of 8 or 16 bytes: 55 + 1 + 8 = 64 and 111 + 1 + 16 =
  // 128 just fit.
  const size_t lens[] = {0, 3, 55, 56, 63, 64, 111, 112, 119, 127, 128, 200, 1000};
  const size_t pieces[] = {1, 63, 64, 65, 127, 129, 0, 3};
  for (const auto& a : kAlgos)
    for (size_t len : lens) {
      const Bytes want = oneCall(a, msg.data(), len);
      Fyra_Digest_t d;
      ASSERT_EQ(Fyra_digestInit(&d, 0, a.init, a.update), 0);
      EXPECT_EQ(d.blockSize, a.block);
      EXPECT_EQ(d.digestSize, a.digestLen);
      size_t off = 0;
      // A length of 200 is fed as 1, 63, 64, 65 and a last piece cut to 7. The index advances even
      // on the zero-length piece, so that piece cannot stall the loop; only the 1000-byte message
      // gets far enough to use it.
      for (size_t p = 0; off < len; ++p) {
        size_t n = std::min(pieces[p % 8], len - off);
        ASSERT_EQ(Fyra_digestUpdate(&d, msg.data() + off, static_cast<int32_t>(n)), 0);
        off += n;
      }
      Bytes got(64);
      EXPECT_EQ(Fyra_digestFinish(&d, got.data()), a.digestLen);
      got.resize(want.size());
      EXPECT_EQ(got, want) << a.name << " " << len;
      EXPECT_EQ(Fyra_digestReset(&d), a.digestLen);
      Fyra_digestDispose(&d);
    }
}

TEST(FyraSha2, ObjectsFinishRepeatablyAndRefuseWrongUse) {
  Bytes msg(300);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
  for (const auto& a : kAlgos) {
    Fyra_obj o = 0;
    ASSERT_EQ(a.init(&o, 0), a.digestLen);
    EXPECT_EQ(Fyra_getType(o), a.type);
    // With a null output the call only absorbs whole blocks and returns the block size, even for
    // zero bytes.
    EXPECT_EQ(a.update(o, msg.data(), 0, nullptr), a.block);
    ASSERT_EQ(a.update(o, msg.data(), a.block, nullptr), a.block);
    Bytes before(static_cast<const uint8_t*>(Fyra_data(o)),
                 static_cast<const uint8_t*>(Fyra_data(o)) + Fyra_getCapacity(o));
    // A partial block or half a 128-byte block is refused with nothing changed.
    EXPECT_EQ(a.update(o, msg.data(), 10, nullptr), Fyra_ERR_BAD_ARGUMENT);
    if (a.block == 64) {
      ASSERT_EQ(a.update(o, msg.data() + 64, 128, nullptr), 64);
    } else {
      EXPECT_EQ(a.update(o, msg.data() + 128, 64, nullptr), Fyra_ERR_BAD_ARGUMENT);
      EXPECT_EQ(std::memcmp(before.data(), Fyra_data(o), before.size()), 0);
    }
    // The 64-byte case has taken 64 + 128 bytes, the other a single 128-byte block.
    const size_t absorbed = a.block == 64 ? 192 : 128;
    // The byte count sits after the chaining words, low word first.
    const uint32_t* words = static_cast<const uint32_t*>(Fyra_data(o));
    // Eight chaining words fill 8 uint32 slots for SHA-256, but 16 for the algorithms with 64-bit
    // words.
    EXPECT_EQ(words[a.block == 64 ? 8 : 16], absorbed);
    Bytes f1(64), f2(64);
    EXPECT_EQ(a.update(o, msg.data() + absorbed, 3, f1.data()), a.digestLen);
    // Finishing must leave the object untouched, so the same tail gives the same digest twice.
    EXPECT_EQ(a.update(o, msg.data() + absorbed, 3, f2.data()), a.digestLen);
    f1.resize(a.digestLen);
    f2.resize(a.digestLen);
    EXPECT_EQ(f1, oneCall(a, msg.data(), absorbed + 3)) << a.name;
    EXPECT_EQ(f1, f2);
    // Copies continue the same message; init on the slot resets in place.
    Fyra_obj copy = 0;
    ASSERT_EQ(Fyra_copy(&copy, o), 0);
    Bytes c(64);
    a.update(copy, msg.data() + absorbed, 3, c.data());
    c.resize(a.digestLen);
    EXPECT_EQ(c, f1);
    Fyra_obj h = o;
    EXPECT_EQ(a.init(&o, 0), a.digestLen);
    // Init on a slot that already holds an object keeps the handle; the empty digest below shows
    // that the earlier blocks are gone.
    EXPECT_EQ(o, h);
    a.update(o, nullptr, 0, c.data());
    c.resize(a.digestLen);
    EXPECT_EQ(c, oneCall(a, msg.data(), 0));
    Fyra_dispose(&copy);
    Fyra_dispose(&o);
  }
  Fyra_obj sha1 = 0, s512 = 0;
  ASSERT_EQ(Fyra_shaInit(&sha1, 0), 20);
  ASSERT_EQ(Fyra_sha512Init(&s512, 0), 64);
  EXPECT_EQ(Fyra_sha256(sha1, msg.data(), 64, nullptr), Fyra_ERR_BAD_ARGUMENT);
  // SHA-384 and SHA-512 share a block size, so the refusal has to come from the object's type.
  EXPECT_EQ(Fyra_sha384(s512, msg.data(), 128, nullptr), Fyra_ERR_BAD_ARGUMENT);
  // With neither an object nor an output buffer, the result would have nowhere to go.
  EXPECT_EQ(Fyra_sha384(0, msg.data(), 128, nullptr), Fyra_ERR_BAD_ARGUMENT);
  EXPECT_EQ(Fyra_getSize(s512), 128);
  // In place: the digest may overwrite its own input.
  Bytes m(msg.begin(), msg.begin() + 200);
  // The reference is taken first because the next call overwrites the start of the message.
  Bytes want = oneCall(kAlgos[2], m.data(), 200);
  EXPECT_EQ(Fyra_sha512(0, m.data(), 200, m.data()), 64);
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 64), want);
  Fyra_dispose(&sha1);
  Fyra_dispose(&s512);
}

}  // namespace
