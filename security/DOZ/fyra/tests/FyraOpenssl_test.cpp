// Keys and blocks exchanged with the openssl command both ways: its keys
// import and export to the same octets, and what one side encrypts or signs
// the other decrypts or verifies. Skipped when the command is absent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "FyraDigest.h"
#include "FyraBignum.h"
#include "FyraDh.h"
#include "FyraDsa.h"
#include "FyraKeys.h"
#include "FyraObject.h"
#include "FyraRsa.h"
#include "VectorFiles.h"

namespace {

using fyratest::Bytes;

// Gives each test its own temporary directory, a default context and a list of objects to release.
// Commands run inside the directory and use bare file names, while read and write go through
// path() to reach the same files.
class OpensslTest : public ::testing::Test {
 protected:
  // Stays empty until the directory exists, which is how TearDown knows whether there is anything
  // to remove.
  std::string dir;
  Fyra_obj ctx = 0;
  std::vector<Fyra_obj> owned;

  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs and then meets an
    // empty list, a zero context and an empty dir.
    if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/fyra_openssl_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    ASSERT_EQ(0, Fyra_getDefaultContext(&ctx));
  }
  void TearDown() override {
    // Keys are released before the context they were made in.
    for (auto& o : owned) Fyra_dispose(&o);
    Fyra_dispose(&ctx);
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Runs an openssl command line inside the directory; true on success.
  bool openssl(const std::string& args) const {
    // A status of 0 means that both the cd and the command succeeded. out.log is overwritten by
    // each call, so it holds the output of the latest command.
    return std::system(("cd '" + dir + "' && openssl " + args + " > out.log 2>&1").c_str()) == 0;
  }
  Bytes read(const std::string& name) const {
    const std::string s = fyratest::readFile(path(name));
    return Bytes(s.begin(), s.end());
  }
  void write(const std::string& name, const Bytes& b) const {
    qel::testsupport::writeFile(path(name), b);
  }
  // Takes the bytes by value, so the library works on a private copy and the caller can still
  // compare its own. A failed import is reported without ending the test.
  Fyra_obj import(int32_t format, Bytes der) {
    Fyra_obj o = 0;
    EXPECT_EQ(0, Fyra_importKey(&o, ctx, format, der.data(), static_cast<int32_t>(der.size())));
    owned.push_back(o);
    return o;
  }
  static Bytes exported(Fyra_obj key, int32_t format) {
    Bytes out(4096);
    const int32_t n = Fyra_exportKey(key, format, out.data(), static_cast<int32_t>(out.size()));
    EXPECT_GT(n, 0);
    // An error code is negative and would turn into a huge size, so it becomes an empty result
    // that fails the caller's comparison.
    out.resize(n > 0 ? n : 0);
    return out;
  }
};

TEST_F(OpensslTest, RsaKeysAndBlocks) {
  ASSERT_TRUE(openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out key.pem"));
  ASSERT_TRUE(openssl("pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.der"));
  ASSERT_TRUE(openssl("pkey -in key.der -inform DER -pubout -outform DER -out pub.der"));
  ASSERT_TRUE(openssl("rsa -in key.der -inform DER -traditional -outform DER -out pkcs1.der"));
  const Bytes pkcs8 = read("key.der");
  Fyra_obj priv = import(Fyra_KEYFMT_PKCS8, pkcs8);
  Fyra_obj pub = import(Fyra_KEYFMT_SPKI, read("pub.der"));
  // DER has one encoding for a given value, so whole files can be compared. The public form is
  // exported from the private key as well, which shows that the private record carries the public
  // parts.
  EXPECT_EQ(pkcs8, exported(priv, Fyra_KEYFMT_PKCS8));
  EXPECT_EQ(read("pub.der"), exported(priv, Fyra_KEYFMT_SPKI));
  EXPECT_EQ(read("pkcs1.der"), exported(priv, Fyra_KEYFMT_PKCS1));
  // Our exports read back by openssl.
  write("ours.der", exported(priv, Fyra_KEYFMT_PKCS1));
  // With -check openssl tests how the key's numbers relate to each other, not just whether the
  // file parses.
  EXPECT_TRUE(openssl("rsa -in ours.der -inform DER -check -noout"));

  const Bytes msg = {'f', 'y', 'r', 'a', ' ', 'm', 's', 'g'};
  write("msg", msg);
  // Both members of a pair must name the same padding. With no option pkeyutl falls back to PKCS#1
  // v1.5.
  struct Mode {
    int32_t flags;
    const char* opt;
  } modes[] = {{Fyra_RSA_PKCS1, ""}, {Fyra_RSA_OAEP, " -pkeyopt rsa_padding_mode:oaep"}};
  for (const auto& m : modes) {
    Bytes ct(128);
    // A block is as long as the modulus, 1024 / 8 = 128 octets. Both paddings are random, so two
    // encryptions of msg differ and only the decrypted text can be compared.
    ASSERT_EQ(128, Fyra_rsaEncrypt(pub, m.flags, 0, msg.data(), 8, ct.data()));
    write("ct", ct);
    ASSERT_TRUE(openssl(std::string("pkeyutl -decrypt -inkey key.der -keyform DER -in ct -out pt") + m.opt));
    EXPECT_EQ(msg, read("pt"));
    ASSERT_TRUE(openssl(std::string("pkeyutl -encrypt -pubin -inkey pub.der -keyform DER -in msg -out ct2") + m.opt));
    const Bytes ct2 = read("ct2");
    Bytes pt(128);
    // The answer is the length of the message, 8, while the output buffer has room for a whole
    // block. Only the first 8 octets are compared.
    ASSERT_EQ(8, Fyra_rsaDecrypt(priv, m.flags, 0, ct2.data(), 128, pt.data()));
    EXPECT_EQ(msg, Bytes(pt.begin(), pt.begin() + 8));
  }
}

// A key's bit size is the bit length of its modulus (RSA) or of p (DSA and
// DH), also where that is not a multiple of eight.
TEST_F(OpensslTest, KeyBitSizesAreThoseOfTheModulus) {
  // The sizes sit on both sides of an octet boundary: 1023 bits fill 128 octets with the top bit
  // clear, 1025 need a 129th octet for a single bit, and 514 take 65 octets.
  for (int bits : {1023, 1025, 514}) {
    SCOPED_TRACE(bits);
    const std::string b = std::to_string(bits);
    ASSERT_TRUE(openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + b + " -out rsa" + b + ".pem"));
    ASSERT_TRUE(openssl("pkcs8 -topk8 -nocrypt -in rsa" + b + ".pem -outform DER -out rsa" + b + ".der"));
    ASSERT_TRUE(openssl("pkey -in rsa" + b + ".pem -pubout -outform DER -out rsapub" + b + ".der"));
    Fyra_obj priv = import(Fyra_KEYFMT_PKCS8, read("rsa" + b + ".der"));
    Fyra_obj pub = import(Fyra_KEYFMT_SPKI, read("rsapub" + b + ".der"));
    EXPECT_EQ(bits, Fyra_getBitSize(priv));
    EXPECT_EQ(bits, Fyra_getBitSize(pub));
    EXPECT_EQ((bits + 7) / 8, Fyra_getSize(priv));

    // p = 2^(bits-1) + 1 for the DSA and DH records.
    Bytes p((bits + 7) / 8, 0), q(20, 0), g = {2}, x = {5}, y = {4};
    // Places the top bit within the first octet. For 1023 bits, 1022 % 8 = 6 gives 0x40 in front
    // of 127 octets; for 1025, 1024 % 8 = 0 gives 0x01 in front of 128.
    p[0] = static_cast<uint8_t>(1u << ((bits - 1) % 8));
    p.back() |= 1;
    q[0] = 0x80;
    q.back() = 1;
    // The order is p, q, g, y, x, with the public value before the private one. The same five
    // parts are handed over for all three record types.
    Fyra_DsaParts parts[Fyra_DSA_PARTS] = {{p.data(), int32_t(p.size())}, {q.data(), 20}, {g.data(), 1},
                                           {y.data(), 1}, {x.data(), 1}};
    for (int32_t type : {Fyra_T_DSA_PARAMS, Fyra_T_DSA_PUBLIC_KEY, Fyra_T_DSA_PRIVATE_KEY}) {
      Fyra_obj dsa = 0;
      ASSERT_EQ(0, Fyra__dsaNewKey(&dsa, ctx, type, parts));
      owned.push_back(dsa);
      EXPECT_EQ(bits, Fyra_getBitSize(dsa)) << type;
    }
    Bytes raw;
    // The raw form is p, g and y, each behind a two-octet length with the high octet first. At
    // 1025 bits p has 129 octets, so it starts with 00 81.
    for (const Bytes* v : {&p, &g, &y}) {
      raw.push_back(static_cast<uint8_t>(v->size() >> 8));
      raw.push_back(static_cast<uint8_t>(v->size()));
      raw.insert(raw.end(), v->begin(), v->end());
    }
    Fyra_obj dh = import(Fyra_KEYFMT_RAW, raw);
    EXPECT_EQ(Fyra_T_DH_PUBLIC_KEY, Fyra_getType(dh));
    EXPECT_EQ(bits, Fyra_getBitSize(dh));
  }
  // A key object whose record is not filled in yet answers eight times its size.
  Fyra_obj bare = 0;
  Fyra_new(&bare, 0, Fyra_T_RSA_PRIVATE_KEY, 4);
  const uint32_t bytes = 128;
  std::memcpy(Fyra_data(bare), &bytes, 4);
  EXPECT_EQ(1024, Fyra_getBitSize(bare));
  Fyra_dispose(&bare);
}

TEST_F(OpensslTest, DsaKeysAndSignatures) {
  // The parameters come first and the key is then drawn on them. A q of 160 bits matches the 20
  // octets of a SHA-1 digest.
  ASSERT_TRUE(openssl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
                      "-pkeyopt dsa_paramgen_q_bits:160 -out params.pem"));
  ASSERT_TRUE(openssl("genpkey -paramfile params.pem -out key.pem"));
  ASSERT_TRUE(openssl("pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.der"));
  ASSERT_TRUE(openssl("pkey -in key.der -inform DER -pubout -outform DER -out pub.der"));
  const Bytes pkcs8 = read("key.der");
  Fyra_obj priv = import(Fyra_KEYFMT_PKCS8, pkcs8);
  EXPECT_EQ(pkcs8, exported(priv, Fyra_KEYFMT_PKCS8));
  EXPECT_EQ(read("pub.der"), exported(priv, Fyra_KEYFMT_SPKI));
  Fyra_obj pub = import(Fyra_KEYFMT_SPKI, read("pub.der"));

  const Bytes msg = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  uint8_t digest[20];
  // pkeyutl signs and verifies the octets it is given without hashing them, so it needs the digest
  // as a file. Fyra_dsaSign gets the message and hashes it itself because of the SHA-1 flag, so
  // both sides work on the same 20 octets.
  Fyra_sha(0, msg.data(), static_cast<int32_t>(msg.size()), digest);
  write("digest", Bytes(digest, digest + 20));
  // Room for the longest DER form of two 160-bit numbers: each takes up to 21 octets plus a
  // 2-octet header, and the sequence header adds 2, so 2 * 23 + 2 = 48.
  uint8_t sig[48];
  const int32_t len = Fyra_dsaSign(priv, Fyra_DSA_DER | Fyra_DSA_SHA1, 0, msg.data(),
                                   static_cast<int32_t>(msg.size()), sig);
  ASSERT_GT(len, 0);
  write("sig", Bytes(sig, sig + len));
  EXPECT_TRUE(openssl("pkeyutl -verify -pubin -inkey pub.der -keyform DER -in digest -sigfile sig"));
  ASSERT_TRUE(openssl("pkeyutl -sign -inkey key.der -keyform DER -in digest -out sig2"));
  const Bytes sig2 = read("sig2");
  // Without the SHA-1 flag the 20 octets are taken as the digest itself. A DSA signature uses a
  // fresh random number each time, so sig and sig2 are each verified and never compared.
  EXPECT_EQ(1, Fyra_dsaVerify(pub, Fyra_DSA_DER, 0, digest, 20, sig2.data(),
                              static_cast<int32_t>(sig2.size())));
}

// Generated keys of the FIPS 186-2 example parameters (q is 0.78 * 2^160,
// so a 160-bit draw lands at or above q in a fifth of the keys): every x is
// in [1, q - 1], and openssl's check accepts each key as exported.
TEST_F(OpensslTest, GeneratedDsaKeysPassOpensslsCheck) {
  uint8_t seed[20];
  const Bytes s = fyratest::fromHex("d5014e4b60ef2ba8b6211b4062ba3224e0427dd3");
  std::memcpy(seed, s.data(), 20);
  int32_t counter = 105;
  Fyra_obj params = 0;
  ASSERT_EQ(0, Fyra_dsaParamGen(&params, ctx, 512, seed, &counter));
  owned.push_back(params);
  // A single draw stays below q with a chance of 0.78, so the chance that none of 60 keys meets a
  // draw at or above q is about one in three million.
  constexpr int kKeys = 60;
  std::string files;
  for (int i = 0; i < kKeys; ++i) {
    Fyra_obj key = 0;
    ASSERT_EQ(0, Fyra_dsaKeyGen(&key, ctx, params, 0));
    owned.push_back(key);
    const auto* k = static_cast<const Fyra_DsaKey*>(Fyra_data(key));
    // No significant digits left would mean x is 0. Five digits hold the 160 bits of x and q.
    EXPECT_NE(0, bn_trimDigits(k->x, 5)) << i;
    EXPECT_LT(bn_cmp(k->x, k->q, 5), 0) << i;
    const std::string name = "k" + std::to_string(i) + ".der";
    write(name, exported(key, Fyra_KEYFMT_PKCS8));
    files += " " + name;
  }
  // One shell checks all the files. The exit inside the loop matters: without it the loop would
  // report just the status of its last command and hide an earlier refusal.
  const std::string check = "cd '" + dir + "' && for f in" + files +
                            "; do openssl pkey -inform DER -in $f -check -noout || exit 1; done"
                            " > out.log 2>&1";
  EXPECT_EQ(0, std::system(check.c_str())) << fyratest::readFile(path("out.log"));
}

// Diffie-Hellman keys of openssl's ffdhe2048 group import and agree as
// openssl derives; private values outside [1, p - 2] and public values
// outside [2, p - 2] of the same group are refused on import.
TEST_F(OpensslTest, DhKeysAndTheirRanges) {
  for (const char* k : {"a", "b"}) {
    const std::string n = k;
    ASSERT_TRUE(openssl("genpkey -algorithm DH -pkeyopt group:ffdhe2048 -outform DER -out " + n +
                        ".der"));
    ASSERT_TRUE(openssl("pkey -inform DER -in " + n + ".der -pubout -outform DER -out " + n +
                        "pub.der"));
  }
  // dh_pad keeps leading zero octets in the shared secret. Without it z would be shorter than 256
  // octets in about one run out of 256, and the comparison below would fail.
  ASSERT_TRUE(openssl("pkeyutl -derive -keyform DER -inkey a.der -peerform DER -peerkey bpub.der "
                      "-pkeyopt dh_pad:1 -out z"));
  Fyra_obj a = import(Fyra_KEYFMT_PKCS8, read("a.der"));
  Fyra_obj bPub = import(Fyra_KEYFMT_SPKI, read("bpub.der"));
  Bytes yB(256), z(256);
  // Without a peer value the call gives the key's own public value; with one it gives the shared
  // secret. So b's public octets are fetched first and then fed to a's private key.
  ASSERT_EQ(256, Fyra_dh(bPub, nullptr, 0, yB.data()));
  ASSERT_EQ(256, Fyra_dh(a, yB.data(), 256, z.data()));
  EXPECT_EQ(read("z"), z);

  // The group's p and g, and values around the ends of the ranges.
  Fyra_key_material m[3];
  Bytes der = read("a.der");
  ASSERT_EQ(Fyra_KM_DH_PRIVATE, Fyra_key_decodeMaterial(der.data(), static_cast<int32_t>(der.size()), m));
  // The top bit of p is set, so its DER integer carries a leading zero octet to stay positive.
  // That octet is dropped to get the bare 256.
  const Bytes p(m[0].bytes + (m[0].bytes[0] == 0), m[0].bytes + m[0].length);
  const Bytes g(m[1].bytes, m[1].bytes + m[1].length);
  ASSERT_EQ(256u, p.size());
  auto plus = [&](int delta) {  // p + delta for small delta, as 256 octets
    Bytes v = p;
    int carry = delta;
    for (size_t i = v.size(); i-- > 0 && carry != 0;) {
      // Adds from the last octet upward. An octet FF with delta 1 gives 0x100, which stores 00 and
      // carries 1. A negative d stores its low eight bits and borrows 1 from the next octet.
      const int d = v[i] + carry;
      v[i] = static_cast<uint8_t>(d & 0xFF);
      carry = d < 0 ? -1 : d >> 8;
    }
    return v;
  };
  // The last value has as many octets as p but is larger, so its length alone cannot give it away.
  const Bytes zero = {0}, one = {1}, two = {2}, all(256, 0xFF);
  struct Case {
    int32_t kind;
    Bytes value;
    bool accepted;
  } cases[] = {
      {Fyra_KM_DH_PRIVATE, zero, false},      {Fyra_KM_DH_PRIVATE, one, true},
      {Fyra_KM_DH_PRIVATE, plus(-2), true},   {Fyra_KM_DH_PRIVATE, plus(-1), false},
      {Fyra_KM_DH_PRIVATE, p, false},         {Fyra_KM_DH_PRIVATE, plus(1), false},
      {Fyra_KM_DH_PRIVATE, all, false},       {Fyra_KM_DH_PUBLIC, zero, false},
      {Fyra_KM_DH_PUBLIC, one, false},        {Fyra_KM_DH_PUBLIC, two, true},
      {Fyra_KM_DH_PUBLIC, plus(-2), true},    {Fyra_KM_DH_PUBLIC, plus(-1), false},
      {Fyra_KM_DH_PUBLIC, p, false},          {Fyra_KM_DH_PUBLIC, all, false},
  };
  for (const Case& c : cases) {
    // The kind, length and last octet tell the cases apart in a failure message.
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.value.size()) + " " +
                 std::to_string(c.value.back()));
    const Fyra_key_material parts[3] = {{p.data(), 256}, {g.data(), static_cast<int32_t>(g.size())},
                                        {c.value.data(), static_cast<int32_t>(c.value.size())}};
    Bytes buf(1024);
    // The encoder fills the buffer from its end and answers the offset where the encoding starts,
    // so the key runs from start to the end of the 1024 octets.
    const int32_t start = Fyra_key_encodeMaterial(c.kind, buf.data(), 1024, parts);
    ASSERT_GE(start, 0);
    const int32_t format = c.kind == Fyra_KM_DH_PRIVATE ? Fyra_KEYFMT_PKCS8 : Fyra_KEYFMT_SPKI;
    Fyra_obj key = 0;
    EXPECT_EQ(c.accepted ? 0 : Fyra_ERR_BAD_DATA,
              Fyra_importKey(&key, ctx, format, buf.data() + start, 1024 - start));
    // A refused import must also leave the slot at 0.
    EXPECT_EQ(c.accepted, key != 0);
    Fyra_dispose(&key);
    if (c.kind == Fyra_KM_DH_PUBLIC) {  // the raw form of the same value
      // The first two octets are the length of p, 256, with the high octet first. Here the value's
      // own length is written out too, since it may be 1 or 256.
      Bytes raw = {1, 0};
      raw.insert(raw.end(), p.begin(), p.end());
      raw.insert(raw.end(), {0, static_cast<uint8_t>(g.size())});
      raw.insert(raw.end(), g.begin(), g.end());
      raw.insert(raw.end(), {static_cast<uint8_t>(c.value.size() >> 8), static_cast<uint8_t>(c.value.size())});
      raw.insert(raw.end(), c.value.begin(), c.value.end());
      EXPECT_EQ(c.accepted ? 0 : Fyra_ERR_BAD_DATA,
                Fyra_importKey(&key, ctx, Fyra_KEYFMT_RAW, raw.data(), static_cast<int32_t>(raw.size())));
      Fyra_dispose(&key);
    }
  }
}

}  // namespace
