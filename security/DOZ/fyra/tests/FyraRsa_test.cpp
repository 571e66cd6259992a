// RSA keys and block operations: the documented edge cases on 512- and
// 1024-bit keys, the p < q mend, and the published PKCS#1 v1.5, OAEP and
// signature vectors (NIST CAVP, the RSA Laboratories files and Wycheproof).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "FyraBnPrime.h"
#include "FyraDigest.h"
#include "FyraObject.h"
#include "FyraRsa.h"
#include "JsonLite.h"
#include "VectorFiles.h"

namespace {

using fyratest::Bytes;
using fyratest::fromHex;

// Components in the order n, e, d, p, q, dp, dq, qinv (hex).
struct KeyHex {
  // Every entry has to be filled, because partsOf decodes all of them whatever number a test goes
  // on to use.
  const char* parts[Fyra_RSA_PARTS];
};

// In all three keys p is the larger prime: the leading bytes are e2 against e1, ed against da, and
// c5 against c0. The reordering test depends on this when it swaps them.
const KeyHex kKey512 = {{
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
}};

const KeyHex kKey1024 = {{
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
}};

// Public exponent 3, which keeps the cube of a small number below the modulus and easy to check by
// hand.
const KeyHex kKey512e3 = {{
    "949cda7239e3f5daf5edd93cdefc11dcfd228e364ba2e6b30c3a4577a8c2c953b669248d23d8bd42f0d71d04b003"
    "57b6630d8fec9c1241fa72f346f9a9cf6b7f",
    "03",
    "63133c4c2697f93ca3f3e62894a80be8a8c1b424326c99ccb2d183a51b2c8636cad9eb9308ebf89e7a934495b625"
    "60397ceeaf4e222b63249bd8c0217cf1d38b",
    "c5911b72891961e87fb03b7275fea8c86e190a6f2c9afca6f5d73c452aca5879",
    "c09127be0d5d666cb949fab1a8cc9e97b98e7e883c36309c9356ea82439a55b7",
    "83b6124c5b664145aa757cf6f95470859ebb5c4a1dbca86f4e8f7d8371dc3afb",
    "8060c5295e3e44487b86a7211b331465265eff057d7975bdb78f47018266e3cf",
    "ad1ad20fb72fc61dfae2b79f46d41a1e312100422ca328e4d53dbe365e28930d",
}};

// A key object built from byte components; `count` of them are used
// (2: public, 3: private without the Chinese remainder, 8: full).
class Key {
 public:
  // The table points into the caller's vectors. Most callers pass a temporary that is gone once
  // the constructor returns, so the key cannot rely on these bytes later. On refusal rc holds the
  // error and obj stays 0.
  Key(Fyra_obj context, const std::vector<Bytes>& parts, int count) {
    Fyra_RsaParts p[Fyra_RSA_PARTS] = {};
    for (int i = 0; i < count && i < static_cast<int>(parts.size()); ++i)
      p[i] = {parts[i].data(), static_cast<int32_t>(parts[i].size())};
    rc = Fyra__rsaNewKey(&obj, context, p);
  }
  ~Key() { Fyra_dispose(&obj); }
  // Copying is ruled out because each copy would dispose the same handle.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Reads the key object's own data, so it needs a key whose rc was 0 and which is still alive.
  const Fyra_RsaKey* record() const { return static_cast<Fyra_RsaKey*>(Fyra_data(obj)); }
  Fyra_obj obj = 0;
  int32_t rc;
};

std::vector<Bytes> partsOf(const KeyHex& k) {
  std::vector<Bytes> out;
  for (const char* h : k.parts) out.push_back(fromHex(h));
  return out;
}

class RsaTest : public ::testing::Test {
 protected:
  Fyra_obj ctx = 0;
  void SetUp() override { ASSERT_EQ(0, Fyra_getDefaultContext(&ctx)); }
  void TearDown() override { Fyra_dispose(&ctx); }

  // The leading zero keeps the number below the modulus for any fill, since all three moduli start
  // with a nonzero byte.
  Bytes block(int32_t k, uint8_t fill) {
    Bytes b(k, fill);
    b[0] = 0;
    return b;
  }
  // Raw public operation. The input must be exactly as long as the modulus: its size is used for
  // the output buffer and as the expected return value.
  Bytes publicOp(const Key& key, const Bytes& in) {
    Bytes out(in.size());
    EXPECT_EQ(static_cast<int32_t>(in.size()),
              Fyra_rsaEncrypt(key.obj, Fyra_RSA_RAW, 0, in.data(), in.size(), out.data()));
    return out;
  }
};

TEST_F(RsaTest, RawRoundTripsAndSizeQueries) {
  for (const KeyHex* kh : {&kKey512, &kKey1024}) {
    // Three forms of one key: with primes, public only, and private without primes. They must
    // agree on every block below.
    Key priv(ctx, partsOf(*kh), 8), pub(ctx, partsOf(*kh), 2), plain(ctx, partsOf(*kh), 3);
    ASSERT_EQ(0, priv.rc);
    ASSERT_EQ(0, pub.rc);
    ASSERT_EQ(0, plain.rc);
    const int32_t k = priv.record()->modBytes;
    EXPECT_EQ(static_cast<int32_t>(fromHex(kh->parts[0]).size()), k);
    EXPECT_EQ(k, Fyra_getSize(priv.obj));
    // With no buffers at all, both calls only report the block size.
    EXPECT_EQ(k, Fyra_rsaEncrypt(pub.obj, 0, 0, nullptr, 0, nullptr));
    EXPECT_EQ(k, Fyra_rsaDecrypt(priv.obj, 0, 0, nullptr, 0, nullptr));
    // Zero prime digits is how a record shows that it has no primes, and this key is therefore the
    // one that exercises the plain exponent.
    EXPECT_EQ(0, plain.record()->primeDigits);
    for (uint8_t fill : {0x00, 0x01, 0x5A, 0xFF}) {
      Bytes m = block(k, fill);
      // Keeps the block nonzero for fill 0x00 too, where the number is just 0x42.
      m[k - 1] = 0x42;
      const Bytes c = publicOp(pub, m);
      Bytes crt(k), noCrt(k);
      EXPECT_EQ(k, Fyra_rsaDecrypt(priv.obj, 0, 0, c.data(), k, crt.data()));
      EXPECT_EQ(k, Fyra_rsaDecrypt(plain.obj, 0, 0, c.data(), k, noCrt.data()));
      EXPECT_EQ(m, crt);
      // Both private paths have to give the identical block, not merely one that looks plausible.
      EXPECT_EQ(crt, noCrt);
    }
    // A private key also does the public operation.
    Bytes m = block(k, 0x33), viaPriv(k);
    EXPECT_EQ(k, Fyra_rsaEncrypt(priv.obj, 0, 0, m.data(), k, viaPriv.data()));
    EXPECT_EQ(publicOp(pub, m), viaPriv);
    // Shorter raw input is the same number.
    Bytes shortIn = {0x12, 0x34}, padded(k, 0), o1(k), o2(k);
    padded[k - 2] = 0x12;
    padded[k - 1] = 0x34;
    EXPECT_EQ(k, Fyra_rsaEncrypt(pub.obj, 0, 0, shortIn.data(), 2, o1.data()));
    EXPECT_EQ(k, Fyra_rsaEncrypt(pub.obj, 0, 0, padded.data(), k, o2.data()));
    EXPECT_EQ(o1, o2);
  }
}

// Private operations are blinded with pairs each thread keeps per key and
// renews now and then: many operations, alternating between more keys than
// are kept and between the forms of one key, all give the exact inverse of
// the public operation, on this thread and on others at once.
TEST_F(RsaTest, BlindedPrivateOperationsStayExactAcrossKeysAndThreads) {
  std::vector<std::unique_ptr<Key>> privs, pubs;
  for (const KeyHex* kh : {&kKey512, &kKey1024, &kKey512e3}) {
    // Two private forms for each of three keys make six entries. Two public keys are pushed each
    // time as well, so that one index finds a matching pair in both vectors.
    for (int count : {8, 3}) privs.push_back(std::make_unique<Key>(ctx, partsOf(*kh), count));
    pubs.push_back(std::make_unique<Key>(ctx, partsOf(*kh), 2));
    pubs.push_back(std::make_unique<Key>(ctx, partsOf(*kh), 2));
  }
  for (const auto& k : privs) ASSERT_EQ(0, k->rc);
  // Returns the number of failed round trips instead of asserting, so that each thread can deliver
  // one result to be checked after joining.
  auto run = [&](int rounds, uint8_t seed) {
    int bad = 0;
    for (int i = 0; i < rounds; ++i) {
      // Stepping through the six keys in turn changes the key on every operation and meets both
      // forms of one key back to back.
      const size_t which = static_cast<size_t>(i) % privs.size();
      const int32_t k = privs[which]->record()->modBytes;
      Bytes m = block(k, static_cast<uint8_t>(seed + i)), c(k), back(k);
      // Together with the running fill this varies the block from round to round; byte 0 stays
      // zero to keep it in range.
      m[1] = static_cast<uint8_t>(i);
      Fyra_rsaEncrypt(pubs[which]->obj, Fyra_RSA_RAW, 0, m.data(), k, c.data());
      if (Fyra_rsaDecrypt(privs[which]->obj, 0, 0, c.data(), k, back.data()) != k || back != m)
        ++bad;
    }
    return bad;
  };
  // 420 rounds give each of the six keys 70 private operations on this thread, enough to reuse
  // blinding pairs many times.
  EXPECT_EQ(0, run(6 * 70, 1));
  int others[3] = {};
  std::vector<std::thread> threads;
  // Each thread captures its own t by value and writes only its own slot of others, so the results
  // need no lock. They are read after the joins.
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] { others[t] = run(6 * 40, static_cast<uint8_t>(50 * t)); });
  for (auto& t : threads) t.join();
  for (int b : others) EXPECT_EQ(0, b);
}

// An empty message may come without a pointer: every padding takes it, and
// so do signatures.
TEST_F(RsaTest, EmptyMessageWithoutAPointer) {
  Key priv(ctx, partsOf(kKey512), 8), pub(ctx, partsOf(kKey512), 2);
  const int32_t k = 64;
  for (int32_t mode : {Fyra_RSA_RAW, Fyra_RSA_PKCS1, Fyra_RSA_OAEP}) {
    SCOPED_TRACE(mode);
    // Filled with 0x77 so that an output left unwritten cannot pass for the expected zero block.
    Bytes c(k, 0x77), back(k);
    ASSERT_EQ(k, Fyra_rsaEncrypt(pub.obj, mode, 0, nullptr, 0, c.data()));
    if (mode == Fyra_RSA_RAW) {
      EXPECT_EQ(Bytes(k, 0), c);  // zero raised to e
      continue;
    }
    // The decrypted length is 0, since the message was empty.
    EXPECT_EQ(0, Fyra_rsaDecrypt(priv.obj, mode, 0, c.data(), k, back.data()));
  }
  // Signatures of empty data, made and checked without a pointer.
  for (int32_t mode : {Fyra_RSA_RAW, Fyra_RSA_PKCS1}) {
    SCOPED_TRACE(mode);
    Bytes sig(k);
    ASSERT_EQ(k, Fyra_rsaSign(priv.obj, mode, 0, nullptr, 0, sig.data()));
    EXPECT_EQ(1, Fyra_rsaVerify(pub.obj, mode, 0, nullptr, 0, sig.data(), k));
  }
}

TEST_F(RsaTest, CubeOfTwo) {
  Key pub(ctx, partsOf(kKey512e3), 2);
  ASSERT_EQ(0, pub.rc);
  const uint8_t two = 0x02;
  Bytes out(64, 0xEE), want(64, 0);
  // 2 cubed is 8, far below the modulus, so no reduction takes place. The output was prefilled
  // with 0xEE, so the 63 leading zeros must really have been written.
  want[63] = 0x08;
  EXPECT_EQ(64, Fyra_rsaEncrypt(pub.obj, 0, 0, &two, 1, out.data()));
  EXPECT_EQ(want, out);
}

TEST_F(RsaTest, RawInputOutsideTheModulusIsRefusedBeforeWriting) {
  Key priv(ctx, partsOf(kKey512), 8);
  const int32_t k = 64;
  // One byte longer than a block and filled with a pattern, so comparing it whole also reveals a
  // write just past the end.
  Bytes out(k + 1, 0xEE);
  const Bytes untouched = out;
  Bytes longer(k + 1, 0x01);
  EXPECT_EQ(Fyra_ERR_KEY_SIZE, Fyra_rsaEncrypt(priv.obj, 0, 0, longer.data(), k + 1, out.data()));
  EXPECT_EQ(untouched, out);
  Bytes n = fromHex(kKey512.parts[0]), above = n;
  // The modulus ends in bd, so adding one to the last byte gives be without a carry. The modulus
  // itself and the number after it are both outside the range 0 to n - 1.
  above[k - 1] += 1;
  for (const Bytes* v : {&n, &above}) {
    EXPECT_EQ(Fyra_ERR_BAD_DATA, Fyra_rsaEncrypt(priv.obj, 0, 0, v->data(), k, out.data()));
    EXPECT_EQ(Fyra_ERR_BAD_DATA, Fyra_rsaDecrypt(priv.obj, 0, 0, v->data(), k, out.data()));
    EXPECT_EQ(untouched, out);
  }
}

TEST_F(RsaTest, KeysWithTheSmallerPrimeFirstAreReordered) {
  for (const KeyHex* kh : {&kKey512, &kKey1024, &kKey512e3}) {
    std::vector<Bytes> parts = partsOf(*kh), swapped = parts;
    // The exponents belong to their primes and have to change places with them.
    std::swap(swapped[Fyra_RSA_P], swapped[Fyra_RSA_Q]);
    std::swap(swapped[Fyra_RSA_DP], swapped[Fyra_RSA_DQ]);
    // The coefficient such a key carries: the new q (old p) inverted mod the new p.
    const int32_t h = static_cast<int32_t>(parts[Fyra_RSA_P].size() + 3) / 4;
    std::vector<bn_digit> p(h), q(h), inv(h);
    bn_readData(p.data(), h, parts[Fyra_RSA_P].data(), parts[Fyra_RSA_P].size());
    bn_readData(q.data(), h, parts[Fyra_RSA_Q].data(), parts[Fyra_RSA_Q].size());
    // Inverts the old p modulo the old q, the right coefficient for the swapped order. Once the
    // larger prime is first again, the inverse the other way round is needed, so keeping this one
    // would spoil the decryption compared below.
    ASSERT_NE(0, bn_modinv(inv.data(), p.data(), h, q.data(), h));
    Bytes coef(4 * h);
    bn_writeData(coef.data(), 4 * h, inv.data(), h);
    swapped[Fyra_RSA_QINV] = coef;
    Key normal(ctx, parts, 8), reordered(ctx, swapped, 8);
    ASSERT_EQ(0, reordered.rc);
    const Fyra_RsaKey* r = reordered.record();
    // The record holds the larger prime first although the input had it second.
    EXPECT_EQ(1, bn_cmp(r->p, r->q, r->primeDigits));
    const int32_t k = r->modBytes;
    Bytes m = block(k, 0xA7), c = publicOp(normal, m), a(k), b(k);
    EXPECT_EQ(k, Fyra_rsaDecrypt(normal.obj, 0, 0, c.data(), k, a.data()));
    EXPECT_EQ(k, Fyra_rsaDecrypt(reordered.obj, 0, 0, c.data(), k, b.data()));
    // Checked against the original block as well as the normal key, so both keys cannot be wrong
    // in the same way.
    EXPECT_EQ(m, b);
    EXPECT_EQ(a, b);
  }
}

TEST_F(RsaTest, InconsistentComponentsAreRefused) {
  std::vector<Bytes> parts = partsOf(kKey512);
  // Each case replaces one component of an otherwise good key. The altered q ends in 46 instead of
  // 47, so p times q no longer equals the modulus.
  struct Case {
    int index;
    Bytes value;
  } cases[] = {
      {Fyra_RSA_N, Bytes{}},                                  // no modulus
      {Fyra_RSA_N, fromHex("c7d8810200")},                        // even modulus
      {Fyra_RSA_P, fromHex(kKey1024.parts[Fyra_RSA_P])},          // primes not of this modulus
      {Fyra_RSA_Q, fromHex("e16c6256c5529ecbd7153c530a3abdd12ca142be75fba6ab49b188da78e6d846")},
      {Fyra_RSA_D, Bytes(65, 0x11)},                          // longer than the modulus
      {Fyra_RSA_DP, Bytes(40, 0x11)},                         // longer than the primes
  };
  for (const auto& c : cases) {
    std::vector<Bytes> bad = parts;
    bad[c.index] = c.value;
    Key key(ctx, bad, 8);
    EXPECT_EQ(Fyra_ERR_BAD_DATA, key.rc) << c.index;
    // A refused key leaves no handle behind, and the destructor then disposes a slot that holds 0.
    EXPECT_EQ(0u, key.obj);
  }
}

TEST_F(RsaTest, Pkcs1BlockLimitsAndMalformedBlocks) {
  Key priv(ctx, partsOf(kKey512), 8), pub(ctx, partsOf(kKey512), 2);
  const int32_t k = 64;
  Bytes msg(k - 12, 0x61), out(k), back(k);
  // The largest message is 52 bytes: 00 02, at least nine padding bytes and the separator take up
  // the other 12. One byte more is refused below.
  EXPECT_EQ(k, Fyra_rsaEncrypt(pub.obj, Fyra_RSA_PKCS1, 0, msg.data(), k - 12, out.data()));
  EXPECT_EQ(k - 12, Fyra_rsaDecrypt(priv.obj, Fyra_RSA_PKCS1, 0, out.data(), k, back.data()));
  EXPECT_EQ(msg, Bytes(back.begin(), back.begin() + (k - 12)));
  Bytes tooLong(k - 11, 0x61);
  EXPECT_EQ(Fyra_ERR_KEY_SIZE,
            Fyra_rsaEncrypt(pub.obj, Fyra_RSA_PKCS1, 0, tooLong.data(), k - 11, out.data()));
  // Two encryptions of one message differ (random padding) and both decrypt.
  Bytes c1(k), c2(k);
  const uint8_t hello[] = {'h', 'i'};
  Fyra_rsaEncrypt(pub.obj, Fyra_RSA_PKCS1, 0, hello, 2, c1.data());
  Fyra_rsaEncrypt(pub.obj, Fyra_RSA_PKCS1, 0, hello, 2, c2.data());
  // Equal ciphertexts would mean that the padding was not random.
  EXPECT_NE(c1, c2);
  EXPECT_EQ(2, Fyra_rsaDecrypt(priv.obj, Fyra_RSA_PKCS1, 0, c2.data(), k, back.data()));
  EXPECT_EQ(0, std::memcmp(back.data(), hello, 2));

  // Blocks made by hand: type byte, padding length, separator.
  auto made = [&](uint8_t type, int padding, bool separator) {
    // The filler is nonzero, so the only zero after the type byte is the separator placed on
    // request.
    Bytes b(k, 0x4D);
    b[0] = 0;
    b[1] = type;
    for (int i = 0; i < padding; ++i) b[2 + i] = 0x99;
    // For 61 padding bytes this is index 63, the last byte of the block, which leaves no room for
    // a message.
    if (separator) b[2 + padding] = 0;
    return publicOp(pub, b);
  };
  // Decryption accepts eight padding bytes, one fewer than encryption uses at least, which gives a
  // message of 64 - 11 = 53 bytes. A malformed block answers 0, the same as a well-formed empty
  // message, so 0 alone does not tell the two apart.
  struct Case {
    uint8_t type;
    int padding;
    bool separator;
    int32_t result;
  } cases[] = {
      {0x02, 8, true, k - 11},   // exactly eight padding bytes
      {0x02, 7, true, 0},        // seven
      {0x01, 8, true, 0},        // block type 1
      {0x02, 61, false, 0},      // no separator
      {0x02, 61, true, 0},       // separator last: empty message
  };
  for (const auto& c : cases) {
    Bytes cipher = made(c.type, c.padding, c.separator);
    EXPECT_EQ(c.result, Fyra_rsaDecrypt(priv.obj, Fyra_RSA_PKCS1, 0, cipher.data(), k, back.data()))
        << c.padding << " " << int(c.type);
  }
}

TEST_F(RsaTest, OaepLimitsAndTampering) {
  Key priv(ctx, partsOf(kKey1024), 8), pub(ctx, partsOf(kKey1024), 2);
  const int32_t k = 128;
  // The limit is 86 bytes: two 20-byte hash-sized fields and two single bytes take 42 of the 128.
  Bytes msg(k - 42, 0x6F), out(k), back(k);
  EXPECT_EQ(k, Fyra_rsaEncrypt(pub.obj, Fyra_RSA_OAEP, 0, msg.data(), k - 42, out.data()));
  EXPECT_EQ(k - 42, Fyra_rsaDecrypt(priv.obj, Fyra_RSA_OAEP, 0, out.data(), k, back.data()));
  EXPECT_EQ(msg, Bytes(back.begin(), back.begin() + (k - 42)));
  // Too long a message gives a range error here, whereas PKCS#1 v1.5 padding reports the key size.
  EXPECT_EQ(Fyra_ERR_RANGE,
            Fyra_rsaEncrypt(pub.obj, Fyra_RSA_OAEP, 0, msg.data(), k - 41, out.data()));
  // In place, then one byte of the block altered.
  Bytes inPlace(k, 0);
  std::memcpy(inPlace.data(), "abc", 3);
  // Input and output are the same buffer, so the message has to be consumed before the block is
  // written over it.
  EXPECT_EQ(k, Fyra_rsaEncrypt(pub.obj, Fyra_RSA_OAEP, 0, inPlace.data(), 3, inPlace.data()));
  Bytes plain(k);
  // Raw decryption exposes the padded block. Changing one bit there and encrypting again tests the
  // padding check itself, whereas a changed ciphertext would scramble the whole block.
  EXPECT_EQ(k, Fyra_rsaDecrypt(priv.obj, Fyra_RSA_RAW, 0, inPlace.data(), k, plain.data()));
  plain[k - 1] ^= 0x01;
  Bytes altered = publicOp(pub, plain);
  EXPECT_EQ(Fyra_ERR_BAD_DATA,
            Fyra_rsaDecrypt(priv.obj, Fyra_RSA_OAEP, 0, altered.data(), k, back.data()));
  // The unaltered block still decrypts, so the failure above came from the changed bit alone.
  EXPECT_EQ(3, Fyra_rsaDecrypt(priv.obj, Fyra_RSA_OAEP, 0, inPlace.data(), k, back.data()));
  EXPECT_EQ(0, std::memcmp(back.data(), "abc", 3));
}

TEST_F(RsaTest, ArgumentAndTypeErrors) {
  Key priv(ctx, partsOf(kKey512), 8), pub(ctx, partsOf(kKey512), 2);
  Bytes in(64, 0), out(64);
  // The decrypt field selects which function a row calls. Decryption insists on a full block, so
  // 63 bytes are refused, while raw encryption takes shorter input and objects only to a negative
  // length. The ISO 9796 flag is for signatures and is refused here.
  struct Case {
    bool decrypt;
    Fyra_obj key;
    int32_t flags;
    int32_t inLen;
    int32_t result;
  } cases[] = {
      {true, pub.obj, 0, 64, Fyra_ERR_WRONG_TYPE},
      {true, ctx, 0, 64, Fyra_ERR_WRONG_TYPE},
      {false, ctx, 0, 64, Fyra_ERR_WRONG_TYPE},
      {true, priv.obj, 0, 63, Fyra_ERR_KEY_SIZE},
      {true, priv.obj, 0x10, 64, Fyra_ERR_BAD_ARGUMENT},
      {false, pub.obj, 0x10, 64, Fyra_ERR_BAD_ARGUMENT},
      {false, pub.obj, Fyra_RSA_ISO9796, 64, Fyra_ERR_BAD_ARGUMENT},
      {true, priv.obj, 0x80, 64, Fyra_ERR_BAD_ARGUMENT},
      {false, pub.obj, 0, -1, Fyra_ERR_BAD_ARGUMENT},
  };
  for (const auto& c : cases) {
    const int32_t r = c.decrypt ? Fyra_rsaDecrypt(c.key, c.flags, 0, in.data(), c.inLen, out.data())
                                : Fyra_rsaEncrypt(c.key, c.flags, 0, in.data(), c.inLen, out.data());
    EXPECT_EQ(c.result, r) << c.decrypt << " " << c.flags << " " << c.inLen;
  }
}

TEST_F(RsaTest, PaddingNeedsASoftwareContextWithRandomness) {
  Fyra_obj unseeded = 0, dkr = 0;
  ASSERT_EQ(0, Fyra_getUnseededSwContext(&unseeded));
  ASSERT_EQ(0, Fyra_getDkrContext(&dkr));
  {
    // These keys live in an inner block so that they are disposed before the contexts they were
    // made in.
    Key noRandom(unseeded, partsOf(kKey512), 2), hardware(dkr, partsOf(kKey512), 2);
    const uint8_t m[] = {1, 2, 3};
    Bytes out(64);
    for (int32_t mode : {Fyra_RSA_PKCS1, Fyra_RSA_OAEP}) {
      // Both paddings draw random bytes, so a context that cannot supply them fails the call with
      // its own error code.
      EXPECT_EQ(Fyra_ERR_NO_RANDOMNESS, Fyra_rsaEncrypt(noRandom.obj, mode, 0, m, 3, out.data()));
      EXPECT_EQ(Fyra_ERR_WRONG_TYPE, Fyra_rsaEncrypt(hardware.obj, mode, 0, m, 3, out.data()));
    }
    // Raw mode draws nothing and therefore works even without randomness.
    EXPECT_EQ(64, Fyra_rsaEncrypt(noRandom.obj, Fyra_RSA_RAW, 0, m, 3, out.data()));
  }
  Fyra_dispose(&unseeded);
  Fyra_dispose(&dkr);
}

TEST_F(RsaTest, Iso9796Rule) {
  Key priv(ctx, partsOf(kKey512), 8);
  const int32_t k = 64;
  const Bytes n = fromHex(kKey512.parts[0]);
  // 16 digits of 32 bits hold the 512-bit modulus.
  std::vector<bn_digit> N(16), half(16), x(16);
  bn_readData(N.data(), 16, n.data(), k);
  // Shifting right by one gives the modulus halved and rounded down.
  bn_rshift(half.data(), N.data(), 16, 1);
  for (uint8_t fill : {0x11, 0x66, 0x7F}) {
    Bytes b = block(k, fill), s(k), back(k);
    // The rule needs blocks whose last nibble is 6. This modulus ends in d, so modulus minus block
    // ends in 13 - 6 = 7, and the nibble shows which of the two the public operation has
    // recovered.
    b[k - 1] = static_cast<uint8_t>((fill & 0xF0) | 0x06);  // 6 mod 16
    _Fyra_rsa(priv.obj, 0x01 | Fyra_RSA_ISO9796, s.data(), b.data());
    bn_readData(x.data(), 16, s.data(), k);
    // Of s and modulus minus s the smaller one is the signature, so it cannot exceed half the
    // modulus.
    EXPECT_LE(bn_cmp(x.data(), half.data(), 16), 0);
    _Fyra_rsa(priv.obj, 0x02 | Fyra_RSA_ISO9796, back.data(), s.data());
    EXPECT_EQ(b, back);
  }
}

TEST(RsaMgf1, MatchesTheDefinitionForSeedsAcrossBlockBoundaries) {
  // The four counter bytes follow the seed, so 60 bytes fill one 64-byte SHA-1 block exactly and
  // 61 spill into the next. 0 and 130 cover no seed and one longer than two blocks.
  for (int32_t seedLen : {0, 20, 60, 61, 64, 107, 130}) {
    Bytes seed(seedLen);
    for (int32_t i = 0; i < seedLen; ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
    const int32_t len = 107;
    Bytes mask(len, 0), want;
    _Fyra_MGF1(mask.data(), len, seed.data(), seedLen);
    // Builds the reference mask independently: SHA-1 of the seed and a counter, joined until there
    // are enough bytes.
    for (uint32_t c = 0; want.size() < static_cast<size_t>(len); ++c) {
      Bytes in = seed;
      // Appends the counter as four bytes, the highest first.
      for (int s = 24; s >= 0; s -= 8) in.push_back(static_cast<uint8_t>(c >> s));
      uint8_t d[20];
      Fyra_sha(0, in.data(), static_cast<int32_t>(in.size()), d);
      want.insert(want.end(), d, d + 20);
    }
    // Six digests make 120 bytes, and the last 13 are cut off.
    want.resize(len);
    EXPECT_EQ(want, mask) << seedLen;
  }
}

// --- Published vectors -----------------------------------------------------

// The RSA Laboratories text files: keys as labelled hex blocks, then
// examples of a message and its encryption.
struct TextKey {
  // This order must match the part indexes, because the list goes to Key unchanged.
  std::vector<Bytes> parts;  // n, e, d, p, q, dp, dq, qinv
  std::vector<std::pair<Bytes, Bytes>> examples;  // message, encryption
};

// Reads line by line: a labelled heading opens a value, hex lines extend it, and a blank line or
// another comment closes it. The values map keeps the latest value of each label until the last
// label of a key or example arrives and the whole is assembled. A file that cannot be opened
// yields an empty list.
std::vector<TextKey> readTextVectors(const std::string& path) {
  std::vector<TextKey> keys;
  std::ifstream in(path);
  std::string line, label;
  std::map<std::string, Bytes> values;
  auto flush = [&] {
    // No value is open, as happens on several blank lines in a row, so there is nothing to store.
    if (label.empty()) return;
    // Stays valid while the lookups below may insert new labels, because a std::map does not move
    // its elements.
    const Bytes& v = values[label];
    // The coefficient is the last component of a key, so the others are in the map by now. In the
    // same way the encryption completes an example, which belongs to the key read most recently.
    if (label == "Coefficient") {
      keys.push_back(TextKey{{values["Modulus"], values["Public exponent"], values["Exponent"],
                              values["Prime 1"], values["Prime 2"], values["Prime exponent 1"],
                              values["Prime exponent 2"], v},
                             {}});
    } else if (label == "Encryption" && !keys.empty()) {
      keys.back().examples.emplace_back(values["Message"], v);
    }
    label.clear();
  };
  while (std::getline(in, line)) {
    // Without this, a blank line with a carriage return would not count as empty and the open
    // value would not be closed there.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("# ", 0) == 0 && line.find(':') != std::string::npos &&
        line.find("Example") == std::string::npos) {
      flush();
      // Takes the text between the leading "# " and the colon: in "# Modulus:" the colon is at
      // index 9, so 7 characters are copied.
      label = line.substr(2, line.find(':') - 2);
      // The labels recur for each key and example, and hex is appended, so the previous value has
      // to go first.
      values[label].clear();
    } else if (!line.empty() && line[0] != '#' && !label.empty()) {
      std::string digits;
      for (char ch : line)
        if (std::isxdigit(static_cast<unsigned char>(ch))) digits += ch;
      const Bytes b = fromHex(digits);
      values[label].insert(values[label].end(), b.begin(), b.end());
    } else if (line.empty() || line[0] == '#') {
      flush();
    }
  }
  // Stores the last value when the file ends without a blank line.
  flush();
  return keys;
}

class RsaVectors : public RsaTest {
 protected:
  void SetUp() override {
    // Runs first because it creates the context that the inherited TearDown disposes, also when
    // the test is then skipped.
    RsaTest::SetUp();
    root = fyratest::cavpRoot();
    if (root.empty()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
  }
  std::string root;

  // Decrypts every example of every key in the file with the given padding. The minimum count
  // makes a file that was parsed to nothing fail instead of passing.
  void decryptAll(const std::string& file, int32_t mode, size_t minExamples) {
    const auto keys = readTextVectors(root + "/asymmetric/RSA/" + file);
    size_t examples = 0;
    for (const auto& tk : keys) {
      Key key(ctx, tk.parts, 8);
      ASSERT_EQ(0, key.rc);
      const int32_t k = key.record()->modBytes;
      for (const auto& [msg, enc] : tk.examples) {
        ASSERT_EQ(static_cast<size_t>(k), enc.size());
        Bytes out(k);
        const int32_t len = Fyra_rsaDecrypt(key.obj, mode, 0, enc.data(), k, out.data());
        // Must stop the test on a mismatch: a negative length would make the range in the next
        // statement invalid.
        ASSERT_EQ(static_cast<int32_t>(msg.size()), len);
        EXPECT_EQ(msg, Bytes(out.begin(), out.begin() + len));
        ++examples;
      }
    }
    EXPECT_GE(examples, minExamples);
  }
};

TEST_F(RsaVectors, Pkcs1v15DecryptionExamples) {
  decryptAll("pkcs1v15crypt-vectors.txt", Fyra_RSA_PKCS1, 300);
}

TEST_F(RsaVectors, OaepDecryptionExamples) {
  decryptAll("pkcs-1v2-1d2-vec/oaep-vect.txt", Fyra_RSA_OAEP, 60);
}

// EMSA-PKCS1-v1_5 of a SHA-1 digest for a k-byte block.
Bytes pkcs1Sha1Encoding(const Bytes& msg, size_t k) {
  const Bytes prefix = fromHex("3021300906052b0e03021a05000414");
  uint8_t d[20];
  Fyra_sha(0, msg.data(), static_cast<int32_t>(msg.size()), d);
  Bytes em(k, 0xFF);
  em[0] = 0x00;
  em[1] = 0x01;
  const size_t t = prefix.size() + 20;
  // For a 128-byte block t is 15 + 20 = 35, so the separator sits at index 92 and indexes 2 to 91
  // keep their FF filling.
  em[k - t - 1] = 0x00;
  std::copy(prefix.begin(), prefix.end(), em.end() - t);
  std::copy(d, d + 20, em.end() - 20);
  return em;
}

TEST_F(RsaVectors, CavpSha1SignaturesThroughThePublicOperation) {
  const auto records =
      fyratest::readRsp(root + "/asymmetric/RSA/FIPS_186-2/SigGen15_186-2.rsp");
  std::string n, e;
  int checked = 0;
  for (const auto& r : records) {
    // The key values may be missing from a record, so the last ones seen carry over.
    if (r.has("n")) n = r["n"];
    if (r.has("e")) e = r["e"];
    if (r["SHAAlg"] != "SHA1") continue;
    Key key(ctx, {fromHex(n), fromHex(e)}, 2);
    ASSERT_EQ(0, key.rc);
    const int32_t k = key.record()->modBytes;
    const Bytes sig = fromHex(r["S"]);
    Bytes em(k);
    ASSERT_EQ(k, Fyra_rsaEncrypt(key.obj, Fyra_RSA_RAW, 0, sig.data(), k, em.data()));
    // Compares the whole padded block rather than a yes or no, so a difference in any padding byte
    // shows as well.
    EXPECT_EQ(pkcs1Sha1Encoding(fromHex(r["Msg"]), k), em);
    ++checked;
  }
  EXPECT_GE(checked, 50);
}

// --- Wycheproof --------------------------------------------------------------

std::vector<Bytes> wycheproofKey(const fyratest::Json& k) {
  std::vector<Bytes> parts;
  // The names are listed in the order of the part indexes, since Key goes by position alone.
  for (const char* name : {"modulus", "publicExponent", "privateExponent", "prime1", "prime2",
                           "exponent1", "exponent2", "coefficient"})
    parts.push_back(fromHex(k[name].str()));
  return parts;
}

fyratest::Json wycheproof(const std::string& file) {
  return fyratest::Json::parse(fyratest::readFile(fyratest::testDataDir() + "/wycheproof/" + file));
}

TEST_F(RsaTest, WycheproofPkcs1v15Decryption) {
  const auto doc = wycheproof("rsa_pkcs1_2048_test.json");
  int cases = 0;
  for (const auto& group : doc["testGroups"].items) {
    Key key(ctx, wycheproofKey(group["privateKey"]), 8);
    ASSERT_EQ(0, key.rc);
    const int32_t k = key.record()->modBytes;
    for (const auto& t : group["tests"].items) {
      SCOPED_TRACE(t["tcId"].str());
      const Bytes ct = fromHex(t["ct"].str()), msg = fromHex(t["msg"].str());
      Bytes out(k);
      const int32_t r = Fyra_rsaDecrypt(key.obj, Fyra_RSA_PKCS1, 0, ct.data(),
                                        static_cast<int32_t>(ct.size()), out.data());
      if (t["result"].str() == "valid") {
        // The length has to be confirmed before it is used to cut the output in the next
        // statement.
        ASSERT_EQ(static_cast<int32_t>(msg.size()), r);
        EXPECT_EQ(msg, Bytes(out.begin(), out.begin() + r));
      } else {
        EXPECT_LE(r, 0);  // refused: an error or the empty answer of a bad block
      }
      ++cases;
    }
  }
  // An exact count, so that a truncated or replaced vector file is noticed.
  EXPECT_EQ(67, cases);
}

TEST_F(RsaTest, WycheproofOaepDecryption) {
  const auto doc = wycheproof("rsa_oaep_2048_sha1_mgf1sha1_test.json");
  int cases = 0, labelled = 0;
  for (const auto& group : doc["testGroups"].items) {
    Key key(ctx, wycheproofKey(group["privateKey"]), 8);
    ASSERT_EQ(0, key.rc);
    const int32_t k = key.record()->modBytes;
    for (const auto& t : group["tests"].items) {
      SCOPED_TRACE(t["tcId"].str());
      const Bytes ct = fromHex(t["ct"].str()), msg = fromHex(t["msg"].str());
      Bytes out(k);
      const int32_t r = Fyra_rsaDecrypt(key.obj, Fyra_RSA_OAEP, 0, ct.data(),
                                        static_cast<int32_t>(ct.size()), out.data());
      ++cases;
      // Asked before the result field, because a labelled case can be marked valid for a decryptor
      // that is given the label. No label can be passed here, so a refusal is the right answer
      // either way.
      if (!t["label"].str().empty()) {
        // Only the empty label is supported: a labelled message is refused.
        EXPECT_EQ(Fyra_ERR_BAD_DATA, r);
        ++labelled;
      } else if (t["result"].str() == "valid") {
        ASSERT_EQ(static_cast<int32_t>(msg.size()), r);
        EXPECT_EQ(msg, Bytes(out.begin(), out.begin() + r));
      } else {
        // A bad OAEP block is a negative error and not 0, which would mean an empty message.
        EXPECT_LT(r, 0);
      }
    }
  }
  EXPECT_EQ(36, cases);
  EXPECT_EQ(7, labelled);
}

TEST_F(RsaTest, WycheproofSha1SignaturesThroughThePrivateOperation) {
  int checked = 0;
  for (const char* file : {"rsa_pkcs1_1024_sig_gen_test.json", "rsa_pkcs1_2048_sig_gen_test.json"}) {
    const auto doc = wycheproof(file);
    for (const auto& group : doc["testGroups"].items) {
      if (group["sha"].str() != "SHA-1") continue;  // the library digests with SHA-1 only
      const auto& pk = group["privateKey"];
      // Three components only, so the private operation runs on the full exponent without primes.
      Key key(ctx, {fromHex(pk["modulus"].str()), fromHex(pk["publicExponent"].str()),
                    fromHex(pk["privateExponent"].str())},
              3);
      ASSERT_EQ(0, key.rc);
      const int32_t k = key.record()->modBytes;
      for (const auto& t : group["tests"].items) {
        const Bytes em = pkcs1Sha1Encoding(fromHex(t["msg"].str()), k);
        Bytes sig(k);
        // Applies the private operation directly to a block padded by the test itself, so this
        // result does not depend on the library's own signature padding.
        _Fyra_rsa(key.obj, 0x01, sig.data(), em.data());
        EXPECT_EQ(t["sig"].str(), fyratest::toHex(sig)) << t["tcId"].str();
        ++checked;
      }
    }
  }
  EXPECT_EQ(16, checked);
}

}  // namespace
