// The message encryption layer: symmetric envelopes against the openssl
// command, their malformed forms, RSA envelopes with DER and legacy keys, the
// typed-key checks and the messages recorded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "hex.h"
#include "temp_dir.h"
#include "DozTestKeys.h"
#include "FyraRsa.h"
#include "qz_cu_ext.h"
#include "qz_tr.h"

using doztest::Bytes;
using doztest::Key;
using doztest::lastError;
using doztest::pattern;

namespace {

// Owns the output buffer of one call. It starts with a length and pointer that differ from both a
// real result and an emptied buffer, so a test can tell "never written" from "set to empty".
struct Out {
  sec_buffer_desc b{-7, reinterpret_cast<unsigned char*>(0x1)};  // untouched marker
  ~Out() { release(); }
  void release() {
    // The marker pointer 0x1 must not reach free, and the negative length is what identifies it.
    // An emptied buffer passes, as freeing null does nothing.
    if (b.length >= 0) free(b.value);
    // Going back to the marker lets a test reuse the object and keeps the destructor from freeing
    // the same memory twice.
    b = {-7, reinterpret_cast<unsigned char*>(0x1)};
  }
  bool untouched() const { return b.length == -7; }
  // Call it only after a routine has filled the buffer: with the marker's length of -7 the range
  // would run backwards.
  Bytes bytes() const { return Bytes(b.value, b.value + b.length); }
};

// The descriptor borrows the vector's storage, so the vector must outlive it and must not be
// resized meanwhile. The non-const reference also keeps temporaries out.
sec_buffer_desc view(Bytes& v) { return {static_cast<int32_t>(v.size()), v.data()}; }

using qel::testsupport::toHex;

// Runs openssl over a file; the output file's bytes, or nothing on failure.
bool openssl(const std::string& args, const Bytes& in, Bytes* out) {
  qel::testsupport::TempDir dir("dozssl");
  const std::string& d = dir.path;
  qel::testsupport::writeFile(d + "/in", in);
  // The change of directory makes the relative names in, out and log land in the temporary
  // directory. A file named in args therefore needs an absolute path.
  const bool ok = system(("cd " + d + " && openssl " + args + " -in in -out out >log 2>&1").c_str()) == 0;
  *out = qel::testsupport::readBytes(d + "/out");
  return ok;
}

bool haveOpenssl() { return system("openssl version >/dev/null 2>&1") == 0; }

// Sizes are in bytes. The block size is also the length of the IV.
struct Sym {
  uint32_t type;
  size_t keyLen;
  size_t block;
  const char* cipher;  // openssl name
};

// Single DES sits in OpenSSL's legacy provider. Naming a provider explicitly stops the default one
// from loading by itself, so both are given.
const Sym kSyms[] = {
    {0x10101, 8, 8, "des-cbc -provider legacy -provider default"},
    {0x10202, 8, 8, "des-cbc -provider legacy -provider default"},
    {0x20203, 24, 8, "des-ede3-cbc"},
    {0x60207, 16, 16, "aes-128-cbc"},
    {0x30204, 32, 16, "aes-256-cbc"},
};

// The part above the low 16 bits picks the family: 0x60207 gives 6 and 0x30204 gives 3, which go
// to AES, while the 0x1.... and 0x2.... types go to DES. The three helpers below split the same
// way.
int encrypt(uint32_t type, sec_key_t k, sec_buffer_t in, sec_buffer_t out) {
  return (type >> 16) == 3 || (type >> 16) == 6 ? doz_aes_encrypt_message(k, in, out)
                                                : doz_des_encrypt_message(k, in, out);
}
int decrypt(uint32_t type, sec_key_t k, sec_buffer_t in, sec_buffer_t out) {
  return (type >> 16) == 3 || (type >> 16) == 6 ? doz_aes_decrypt_message(k, in, out)
                                                : doz_des_decrypt_message(k, in, out);
}
int rivEncrypt(uint32_t type, sec_key_t k, sec_buffer_t in, sec_buffer_t out) {
  return (type >> 16) == 3 || (type >> 16) == 6 ? doz_aes_riv_encrypt_message2(k, in, out)
                                                : doz_des_riv_encrypt_message2(k, in, out);
}
int rivDecrypt(uint32_t type, sec_key_t k, sec_buffer_t in, sec_buffer_t out) {
  return (type >> 16) == 3 || (type >> 16) == 6 ? doz_aes_riv_decrypt_message2(k, in, out)
                                                : doz_des_riv_decrypt_message2(k, in, out);
}

// Form 1 bodies are openssl's CBC of the zero-padded input with the key's
// first block as IV; random-IV bodies decrypt under their first block to the
// input and the padding 1, 2, ..., n, n. Both forms decrypt back.
TEST(DozSymmetric, EnvelopesMatchOpensslAndRoundTrip) {
  if (!haveOpenssl()) GTEST_SKIP() << "no openssl command";
  for (const Sym& s : kSyms) {
    // The lengths sit around the block boundary, where padding changes: 1, 7, 8, 9 and 100 for an
    // 8-byte block. 100 adds a longer input that ends inside a block.
    for (size_t len : {size_t{1}, s.block - 1, s.block, s.block + 1, size_t{100}}) {
      SCOPED_TRACE(std::to_string(s.type) + " length " + std::to_string(len));
      Key key(s.type, pattern(s.keyLen, s.type));
      Bytes plain = pattern(len, static_cast<unsigned>(len));
      sec_buffer_desc in = view(plain);
      Out env;
      ASSERT_EQ(encrypt(s.type, key.get(), &in, &env.b), 0);
      // Rounds up to whole blocks and adds nothing to an exact fit. With 8-byte blocks, 9 bytes
      // become 16 and the envelope 21, while 8 bytes stay 8 and the envelope is 13.
      const size_t padded = (len + s.block - 1) / s.block * s.block;
      ASSERT_EQ(env.b.length, static_cast<int32_t>(padded + 5));
      EXPECT_EQ(env.b.value[0], 1);
      // After the version byte comes the unpadded length as four bytes, high byte first. The
      // lengths used here are at most 100, so two zero bytes and the low 16 bits describe it in
      // full.
      EXPECT_EQ(toHex(env.b.value + 1, 4), toHex(Bytes{0, 0, static_cast<unsigned char>(len >> 8),
                                                   static_cast<unsigned char>(len)}.data(), 4));
      // The padding is done here and openssl runs with -nopad, since its own padding would add
      // other bytes than zeros.
      Bytes zeroPadded = plain;
      zeroPadded.resize(padded, 0);
      Bytes expect;
      const std::string kiv = " -K " + toHex(key.value.data(), s.keyLen) + " -iv " +
                              toHex(key.value.data(), s.block);
      ASSERT_TRUE(openssl(std::string("enc -") + s.cipher + " -nopad" + kiv, zeroPadded, &expect));
      EXPECT_EQ(Bytes(env.b.value + 5, env.b.value + env.b.length), expect);
      Out back;
      ASSERT_EQ(decrypt(s.type, key.get(), &env.b, &back.b), 0);
      EXPECT_EQ(back.bytes(), plain);

      Out riv;
      ASSERT_EQ(rivEncrypt(s.type, key.get(), &in, &riv.b), 0);
      // There is at least one padding byte, so an exact fit gains a whole block, and the IV adds
      // one more. For 16 bytes under AES this is (1 + 1) * 16 + 16 = 48.
      ASSERT_EQ(riv.b.length, static_cast<int32_t>((len / s.block + 1) * s.block + s.block));
      // The first block is the IV and goes to openssl as an argument, so only the blocks after it
      // are deciphered.
      Bytes body(riv.b.value + s.block, riv.b.value + riv.b.length), opened;
      ASSERT_TRUE(openssl(std::string("enc -d -") + s.cipher + " -nopad -K " +
                              toHex(key.value.data(), s.keyLen) + " -iv " + toHex(riv.b.value, s.block),
                          body, &opened));
      Bytes withPad = plain;
      // Counts the padding bytes before the closing count byte. With 8-byte blocks, 9 bytes give 8
      // - 1 - 1 = 6, so 1 to 6 and another 6 fill 16 bytes; 7 bytes give 0, and a single zero byte
      // closes the block.
      const size_t pad = s.block - len % s.block - 1;
      for (size_t i = 1; i <= pad; ++i) withPad.push_back(static_cast<unsigned char>(i));
      withPad.push_back(static_cast<unsigned char>(pad));
      EXPECT_EQ(opened, withPad);
      Out rivBack;
      ASSERT_EQ(rivDecrypt(s.type, key.get(), &riv.b, &rivBack.b), 0);
      EXPECT_EQ(rivBack.bytes(), plain);
    }
  }
}

// Pins sizes by hand-worked numbers: 5 bytes under DES give a 5-byte header and one block of 8, so
// 13, and 16 bytes under AES give 5 + 16 = 21.
TEST(DozSymmetric, SizesAndRepeatability) {
  Key des(0x10202, pattern(8, 1)), aes(0x60207, pattern(16, 2));
  Bytes five = pattern(5, 3), sixteen = pattern(16, 4);
  sec_buffer_desc in5 = view(five), in16 = view(sixteen);
  Out a, b, r1, r2, back;
  ASSERT_EQ(doz_des_encrypt_message(des.get(), &in5, &a.b), 0);
  EXPECT_EQ(a.b.length, 13);
  ASSERT_EQ(doz_des_decrypt_message(des.get(), &a.b, &back.b), 0);
  EXPECT_EQ(back.bytes(), five);
  // The buffer is used again below, and a second encryption into it would lose the first
  // allocation.
  a.release();
  ASSERT_EQ(doz_aes_encrypt_message(aes.get(), &in16, &a.b), 0);
  ASSERT_EQ(doz_aes_encrypt_message(aes.get(), &in16, &b.b), 0);
  EXPECT_EQ(a.b.length, 21);
  // Form 1 takes its IV from the key, so the same key and input give the same envelope.
  EXPECT_EQ(a.bytes(), b.bytes());
  ASSERT_EQ(doz_aes_riv_encrypt_message2(aes.get(), &in16, &r1.b), 0);
  ASSERT_EQ(doz_aes_riv_encrypt_message2(aes.get(), &in16, &r2.b), 0);
  EXPECT_EQ(r1.b.length, 48);
  // Each call draws a new IV, so equal inputs must give different envelopes. Both are 48 bytes
  // long, so the difference lies in the content.
  EXPECT_NE(r1.bytes(), r2.bytes());
}

// Buffers no encryption produces: 7 with 2650-604, the output untouched.
TEST(DozSymmetric, MalformedEnvelopesAreRefused) {
  Key des(0x10101, pattern(8, 5)), aes(0x30204, pattern(32, 6));
  Bytes plain = pattern(20, 7);
  sec_buffer_desc in = view(plain);
  Out desEnv, aesRiv;
  ASSERT_EQ(doz_des_encrypt_message(des.get(), &in, &desEnv.b), 0);  // 3 blocks, length 20
  ASSERT_EQ(doz_aes_riv_encrypt_message2(aes.get(), &in, &aesRiv.b), 0);  // IV + 2 blocks
  // Rewrites just the four length bytes of a good envelope, high byte first, so the version and
  // the enciphered blocks stay valid and the length alone decides the outcome.
  auto withLength = [&](uint32_t n) {
    Bytes v = desEnv.bytes();
    v[1] = static_cast<unsigned char>(n >> 24);
    v[2] = static_cast<unsigned char>(n >> 16);
    v[3] = static_cast<unsigned char>(n >> 8);
    v[4] = static_cast<unsigned char>(n);
    return v;
  };
  // The last plaintext byte becomes 0x10 by flipping the block before it.
  Bytes badPad = aesRiv.bytes();
  // In CBC a change to a ciphertext byte changes the byte one block later in the plaintext by the
  // same bits. The buffer has 48 bytes, so index 31 steers the last byte, 47: 11 ^ (11 ^ 0x10) is
  // 0x10, one more than the 15 a 16-byte block can hold.
  badPad[badPad.size() - 17] ^= static_cast<unsigned char>(11 ^ 0x10);  // 20 % 16 = 4: pad byte 11
  // The flag picks the decrypting routine. For form 1 the body is 24 bytes: 25 would need a fourth
  // block, and 16 would leave the third unused, so both are refused. The random-IV cases cover an
  // IV with no body and a body that ends inside a block.
  struct Case {
    const char* name;
    bool riv;
    Bytes buffer;
  } cases[] = {
      {"five bytes", false, Bytes(desEnv.b.value, desEnv.b.value + 5)},
      {"version 2", false, [&] { Bytes v = desEnv.bytes(); v[0] = 2; return v; }()},
      {"partial block", false, Bytes(desEnv.b.value, desEnv.b.value + desEnv.b.length - 1)},
      {"length beyond the blocks", false, withLength(25)},
      {"length short of the blocks", false, withLength(16)},
      {"negative length", false, withLength(0x80000000u)},
      {"random-IV one block", true, Bytes(aesRiv.b.value, aesRiv.b.value + 16)},
      {"random-IV partial block", true, Bytes(aesRiv.b.value, aesRiv.b.value + 40)},
      {"random-IV pad byte beyond its block", true, badPad},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    sec_buffer_desc b = view(c.buffer);
    Out out;
    // Clears what the case before recorded, so that the 7 and 245 checked below must come from
    // this call.
    cu_set_no_error_1();
    const int rc = c.riv ? doz_aes_riv_decrypt_message2(aes.get(), &b, &out.b)
                         : doz_des_decrypt_message(des.get(), &b, &out.b);
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(lastError().id, 7);
    EXPECT_EQ(lastError().number, 245);
    // Form 1 must leave the output alone when it refuses. The random-IV form may also have set it
    // to empty, but must not leave an allocation.
    if (rc == 7 && !c.riv) {
      EXPECT_TRUE(out.untouched());
    } else if (rc == 7) {
      EXPECT_TRUE(out.untouched() || (out.b.length == 0 && out.b.value == nullptr));
    }
  }
  // The shortest lengths that still need every block decrypt.
  Bytes shortest = withLength(17);
  sec_buffer_desc b = view(shortest);
  Out out;
  ASSERT_EQ(doz_des_decrypt_message(des.get(), &b, &out.b), 0);
  EXPECT_EQ(out.bytes(), Bytes(plain.begin(), plain.begin() + 17));
}

TEST(DozChecks, ArgumentsAndKeyTypes) {
  Key des(0x10202, pattern(8, 8)), aes(0x60207, pattern(16, 9));
  Bytes plain = pattern(4, 1), empty;
  sec_buffer_desc in = view(plain), none = view(empty);
  // These variants copy the descriptor and share the key's bytes. This one claims 32 bytes while
  // 16 exist, so it has to be refused on its length before the value is read. 32 bytes fit type
  // 0x30204, not 0x60207.
  sec_key_desc longAes = aes.desc;
  longAes.length = 32;
  sec_key_desc nullValue = aes.desc;
  nullValue.value = nullptr;
  // This type is missing from the table of seven that the next test lists.
  sec_key_desc unknown = aes.desc;
  unknown.type = 0x60208;
  sec_key_desc rsaTyped = aes.desc;
  rsaTyped.type = 0x40305;
  // One output serves all the cases, since none of them may write to it.
  Out out;
  // rc is both the return value and the id of the recorded error; number is its message number.
  // Missing or empty arguments give 179 and a key that does not suit the routine gives 189. The
  // random-IV routine reports an RSA type with 27 rather than 4.
  struct Case {
    const char* name;
    int (*fn)(sec_key_t, sec_buffer_t, sec_buffer_t);
    sec_key_t key;
    sec_buffer_t in;
    sec_buffer_t out;
    int rc, number;
  } cases[] = {
      {"no key", doz_aes_encrypt_message, nullptr, &in, &out.b, 4, 179},
      {"no input", doz_aes_encrypt_message, aes.get(), nullptr, &out.b, 4, 179},
      {"empty input", doz_aes_encrypt_message, aes.get(), &none, &out.b, 4, 179},
      {"no output", doz_aes_encrypt_message, aes.get(), &in, nullptr, 4, 179},
      {"DES key to AES", doz_aes_encrypt_message, des.get(), &in, &out.b, 4, 189},
      {"AES key to DES", doz_des_decrypt_message, aes.get(), &in, &out.b, 4, 189},
      {"AES key of 32 bytes", doz_aes_encrypt_message, &longAes, &in, &out.b, 4, 189},
      {"AES key without value", doz_aes_encrypt_message, &nullValue, &in, &out.b, 4, 189},
      {"unknown type", doz_aes_encrypt_message, &unknown, &in, &out.b, 4, 189},
      {"RSA routine, AES key", doz_rsa_encrypt_message, aes.get(), &in, &out.b, 4, 189},
      {"random-IV, RSA type", doz_des_riv_encrypt_message2, &rsaTyped, &in, &out.b, 27, 189},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fn(c.key, c.in, c.out), c.rc);
    EXPECT_EQ(lastError().id, c.rc);
    EXPECT_EQ(lastError().number, c.number);
    EXPECT_TRUE(out.untouched());
  }
}

TEST(DozChecks, KeyTypeTablesAndMessages) {
  sec_buffer_desc buf{0, nullptr};
  int32_t count = 0;
  uint32_t* types = nullptr;
  ASSERT_EQ(doz__get_key_types(&buf, &count, &types), 0);
  ASSERT_EQ(count, 7);
  const uint32_t expect[7] = {0x10101, 0x10202, 0x20203, 0x30204, 0x40305, 0x50306, 0x60207};
  // The order counts as well as the content, because callers may index the table, as the fuzz
  // target does with doz__key_types.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(types[i], expect[i]);
  // Freed only after types has been read. The list is released through the buffer, and types
  // itself is not freed.
  free(buf.value);
  // A recorded message renders with its arguments.
  DOZ_ERROR(4, 189, 0x60208u);
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  char* text = nullptr;
  ASSERT_EQ(cu_get_error_message_1(e, &text), 0);
  EXPECT_NE(strstr(text, "2650-510"), nullptr);
  // The argument is rendered as eight hexadecimal digits, so 0x60208 gains leading zeros.
  EXPECT_NE(strstr(text, "(0x00060208)"), nullptr);
  free(text);
  cu_rel_error_1(e);
  EXPECT_STREQ(srcfilename("/x/y/security/DOZ/crypto/doz_sym.cpp"), "security/DOZ/crypto/doz_sym.cpp");
  EXPECT_STREQ(srcfilename("elsewhere.cpp"), "elsewhere.cpp");
}

// ---------------------------------------------------------------- RSA

struct RsaCase {
  int bits;
  uint32_t type;
};
// Each modulus size has its own key type, and a key is refused under the other size's type.
const RsaCase kRsa[] = {{512, 0x40305}, {1024, 0x50306}};

// Every pairing of a private and a public form opens what the other sealed,
// in envelope forms 1 and 2.
TEST(DozRsa, RoundTripsWithDerAndLegacyKeys) {
  for (const RsaCase& rc : kRsa) {
    doztest::RsaKeys keys = doztest::rsaKeys(rc.bits);
    ASSERT_FALSE(keys.pkcs8.empty());
    // With the modulus size in bits, a legacy private value is 3 bytes plus two modulus lengths,
    // 131 for RSA-512, and a legacy public one is 5 bytes plus one, 69.
    ASSERT_EQ(keys.legacyPrivate.size(), static_cast<size_t>(3 + rc.bits / 4));
    ASSERT_EQ(keys.legacyPublic.size(), static_cast<size_t>(5 + rc.bits / 8));
    const Bytes* privs[] = {&keys.pkcs8, &keys.legacyPrivate};
    const Bytes* pubs[] = {&keys.spki, &keys.legacyPublic};
    for (const Bytes* pv : privs) {
      for (const Bytes* pb : pubs) {
        Key priv(rc.type, *pv), pub(rc.type, *pb);
        // A block carries two bytes less than the modulus: 62 for RSA-512 and 126 for RSA-1024.
        // The lengths thus give one short block, one exactly full block, and several blocks: 200
        // bytes need four or two.
        for (size_t len : {size_t{1}, size_t(rc.bits / 8 - 2), size_t{200}}) {
          SCOPED_TRACE(std::to_string(rc.bits) + " " + std::to_string(pv->size()) + "/" +
                       std::to_string(pb->size()) + " length " + std::to_string(len));
          Bytes plain = pattern(len, 3);
          sec_buffer_desc in = view(plain);
          // Runs both directions, public seals and private opens, then the reverse, as either half
          // may seal but only the other half opens the result.
          for (auto [sealer, opener] : {std::pair{&pub, &priv}, std::pair{&priv, &pub}}) {
            Out env, back, env2, back2;
            ASSERT_EQ(doz_rsa_encrypt_message(sealer->get(), &in, &env.b), 0);
            ASSERT_EQ(doz_rsa_decrypt_message(opener->get(), &env.b, &back.b), 0);
            EXPECT_EQ(back.bytes(), plain);
            ASSERT_EQ(doz_rsa_encrypt_message3(sealer->get(), &in, &env2.b), 0);
            ASSERT_EQ(doz_rsa_decrypt_message3(opener->get(), &env2.b, &back2.b), 0);
            EXPECT_EQ(back2.bytes(), plain);
          }
        }
      }
    }
  }
}

// Form 1 bodies are the raw RSA of the framed blocks (openssl pkeyutl
// without padding); 62 bytes under RSA-512 give 69 and 129 bytes.
TEST(DozRsa, BlocksMatchOpensslAndSizes) {
  doztest::RsaKeys keys = doztest::rsaKeys(512);
  Key pub(0x40305, keys.spki);
  Bytes plain = pattern(62, 5);
  sec_buffer_desc in = view(plain);
  Out env, env2;
  ASSERT_EQ(doz_rsa_encrypt_message(pub.get(), &in, &env.b), 0);
  ASSERT_EQ(doz_rsa_encrypt_message3(pub.get(), &in, &env2.b), 0);
  // Form 1 keeps the length in its header, so 62 bytes fill one block: 5 + 64 = 69. Form 2 carries
  // the length inside the blocks, so the same text spills into a second one: 1 + 2 * 64 = 129.
  EXPECT_EQ(env.b.length, 69);
  EXPECT_EQ(env2.b.length, 129);
  // The size checks come first, so they still run where the command is missing.
  if (!haveOpenssl()) GTEST_SKIP() << "no openssl command";
  // mkdtemp writes the final name over the X characters, so this must be a writable array. The key
  // lives apart from the directory that openssl() makes for itself, hence the absolute path.
  char dir[] = "/tmp/dozkeyXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string keyFile = std::string(dir) + "/pub.der";
  FILE* f = fopen(keyFile.c_str(), "wb");
  fwrite(keys.spki.data(), 1, keys.spki.size(), f);
  fclose(f);
  // Builds the framed block by hand: a zero byte, the 62 bytes of text, then 0xFF, 64 in all. The
  // leading zero keeps the number below the modulus, which RSA without padding requires.
  Bytes block(64, 0);
  memcpy(block.data() + 1, plain.data(), 62);
  block[63] = 0xFF;
  Bytes expect;
  ASSERT_TRUE(openssl("pkeyutl -encrypt -pubin -keyform DER -inkey " + keyFile +
                          " -pkeyopt rsa_padding_mode:none",
                      block, &expect));
  system(("rm -rf " + std::string(dir)).c_str());
  EXPECT_EQ(Bytes(env.b.value + 5, env.b.value + env.b.length), expect);
}

TEST(DozRsa, MalformedEnvelopesAndBlocks) {
  doztest::RsaKeys keys = doztest::rsaKeys(512);
  Key priv(0x40305, keys.pkcs8), pub(0x40305, keys.spki);
  Bytes plain = pattern(100, 6);  // two blocks of 62
  sec_buffer_desc in = view(plain);
  Out env;
  ASSERT_EQ(doz_rsa_encrypt_message(pub.get(), &in, &env.b), 0);
  // Only the low two length bytes are rewritten; the upper two are already zero, as the envelope
  // was made for 100 bytes. The two blocks hold up to 124, so 125 is too long, while 62 would fit
  // in one block and leave the other over.
  auto withLength = [&](uint32_t n) {
    Bytes v = env.bytes();
    v[3] = static_cast<unsigned char>(n >> 8);
    v[4] = static_cast<unsigned char>(n);
    return v;
  };
  // A block of the right size whose frame is wrong: 0x00 ... 0x00.
  Bytes badFrame(5 + 64, 0);
  badFrame[0] = 1;
  badFrame[4] = 10;
  {
    // Enciphers the block directly with the RSA library, because the layer's own routine would
    // frame it correctly. The decryption then succeeds and yields a block that ends in 0x00 where
    // 0xFF belongs.
    Fyra_obj ctx = 0, k = 0;
    ASSERT_EQ(Fyra_getUnseededSwContext(&ctx), 0);
    ASSERT_EQ(Fyra_importKey(&k, ctx, Fyra_KEYFMT_SPKI, keys.spki.data(),
                             static_cast<int32_t>(keys.spki.size())), 0);
    Bytes block(64, 0);
    block[5] = 0x42;
    ASSERT_EQ(Fyra_rsaEncrypt(k, 0, 0, block.data(), 64, badFrame.data() + 5), 64);
    // The key was imported into the context, so it is disposed of first.
    Fyra_dispose(&k);
    Fyra_dispose(&ctx);
  }
  struct Case {
    const char* name;
    Bytes buffer;
    int rc, number;
  } cases[] = {
      {"length beyond the blocks", withLength(125), 7, 245},
      {"length short of the blocks", withLength(62), 7, 245},
      {"partial block", Bytes(env.b.value, env.b.value + env.b.length - 1), 7, 245},
      {"version 2", [&] { Bytes v = env.bytes(); v[0] = 2; return v; }(), 7, 245},
      {"bad frame", badFrame, 29, 570},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    sec_buffer_desc b = view(c.buffer);
    Out out;
    EXPECT_EQ(doz_rsa_decrypt_message(priv.get(), &b, &out.b), c.rc);
    EXPECT_EQ(lastError().number, c.number);
    // Some blocks may have been processed before the refusal, so an emptied output is accepted as
    // well as an untouched one.
    EXPECT_TRUE(out.untouched() || (out.b.length == 0 && out.b.value == nullptr));
  }
  // Form 2 refuses a length inside that its blocks cannot hold.
  Out env2;
  ASSERT_EQ(doz_rsa_encrypt_message3(pub.get(), &in, &env2.b), 0);
  Bytes two = env2.bytes();
  sec_buffer_desc b2 = view(two);
  // 65 bytes are a version byte and one whole block, so the size alone looks right. The fault
  // shows only once the block is opened and its length of 100 exceeds what one block holds.
  b2.length = 1 + 64;  // first block alone: the length says 100
  Out out2;
  EXPECT_EQ(doz_rsa_decrypt_message3(priv.get(), &b2, &out2.b), 7);
  EXPECT_EQ(lastError().number, 245);
}

TEST(DozRsa, KeyTypesAndValidity) {
  doztest::RsaKeys k1024 = doztest::rsaKeys(1024), k512 = doztest::rsaKeys(512);
  // The type counts only where rc is 0 and the number only where it is not. The last two rows are
  // values too short to be a key; they fail with different codes depending on how they begin.
  struct Case {
    Bytes value;
    int rc;
    uint32_t type;
    int number;
  } cases[] = {
      {k1024.legacyPrivate, 0, 0x50306, 0},
      {k1024.legacyPublic, 0, 0x50306, 0},
      {k512.pkcs8, 0, 0x40305, 0},
      {k512.spki, 0, 0x40305, 0},
      {Bytes{0x11, 0x08, 0x00, 1, 2, 3}, 27, 0, 569},
      {Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, 29, 0, 574},
  };
  for (Case& c : cases) {
    sec_buffer_desc v = view(c.value);
    uint32_t type = 0;
    EXPECT_EQ(doz__rsa_key_type(&v, &type), c.rc);
    if (c.rc == 0) EXPECT_EQ(type, c.type);
    else EXPECT_EQ(lastError().number, c.number);
  }
  // The descriptor points into the vector's bytes, so k1024 must stay unchanged while key is used.
  sec_key_desc key{0x50306, 1, static_cast<int32_t>(k1024.legacyPrivate.size()),
                   k1024.legacyPrivate.data(), nullptr};
  EXPECT_TRUE(doz__key_valid(&key));
  EXPECT_TRUE(doz__key_valid2(&key));
  // Only the type changes, from the 1024-bit one to the 512-bit one. The value is the same, so
  // both checks have to compare the type with the key inside and not just accept a known type.
  key.type = 0x40305;
  EXPECT_FALSE(doz__key_valid(&key));
  EXPECT_FALSE(doz__key_valid2(&key));
}

}  // namespace

namespace {

// Holds its own copy of the text, so the records can be compared after the hook has been removed.
struct Record {
  uint32_t id;
  std::string text;
};

// The hook sees records of other components too. Just the four ids for entry and exit are kept, so
// other "_SEM" records do not upset the counts in the tests.
void collectSem(const tr_test_record_t* r, void* user) {
  if (std::string(r->component) != "_SEM" || r->trace_id < 1 || r->trace_id > 4) return;
  static_cast<std::vector<Record>*>(user)->push_back({r->trace_id, r->text});
}

// One byte more than the size, as the trace records the name with its terminating zero.
std::string hexOf(const std::string& s) { return toHex(s.c_str(), s.size() + 1); }
// Uses the machine's own byte order, just as the trace records the integer from memory.
std::string hexOf(int32_t v) { return toHex(&v, sizeof v); }

// Each public routine records its entry and its exit: the name at API level
// 1; at level 8 the key's type and length and the input's length on entry,
// the result and the output's length on exit; nothing at other levels.
TEST(DozTrace, RoutinesRecordEntryAndExitByApiLevel) {
  Key des(0x10202, pattern(8, 1));
  Bytes plain = pattern(3, 1);
  sec_buffer_desc in = view(plain);
  // Registers up front, so the component is already known when the level string below names it.
  doz__trace_register();
  const std::string name = "doz_des_encrypt_message";
  const std::vector<Record> none;
  // Level 8 gives id 4 on entry and id 3 on exit. Three bytes under DES make an envelope of 5 + 8
  // = 13. Without a key the type reads 0 and its length -1, while the input's length is still
  // recorded.
  struct Case {
    int level;
    bool goodKey;
    std::vector<Record> want;
  } cases[] = {
      {1, true, {{1, name}, {2, name}}},
      {8, true,
       {{4, hexOf(name) + " " + hexOf(0x10202) + " " + hexOf(8) + " " + hexOf(3)},
        {3, hexOf(name) + " " + hexOf(0) + " " + hexOf(13)}}},
      // A refused call: the exit carries the result and an empty output.
      {8, false,
       {{4, hexOf(name) + " " + hexOf(0) + " " + hexOf(-1) + " " + hexOf(3)},
        {3, hexOf(name) + " " + hexOf(DOZ_E_ARGS) + " " + hexOf(0)}}},
      {0, true, none},
      {3, true, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ASSERT_EQ(tr_set_trace_levels_1(("_SEM:API=" + std::to_string(c.level)).c_str()), 0);
    std::vector<Record> seen;
    tr_test_set_record_hook(collectSem, &seen);
    Out out;
    EXPECT_EQ(doz_des_encrypt_message(c.goodKey ? des.get() : nullptr, &in, &out.b),
              c.goodKey ? 0 : DOZ_E_ARGS);
    // Removed before the assertions, because a failed ASSERT leaves the test and the hook would
    // still point at the destroyed vector.
    tr_test_set_record_hook(nullptr, nullptr);
    ASSERT_EQ(seen.size(), c.want.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].id, c.want[i].id) << i;
      EXPECT_EQ(seen[i].text, c.want[i].text) << i;
    }
  }
  // Levels outlast the test, so tracing is switched off again for the tests that follow.
  tr_set_trace_levels_1("_SEM:API=0");
}

// All the public routines share this signature, which lets one table drive them.
typedef int (*Routine)(sec_key_t, sec_buffer_t, sec_buffer_t);

// Every public routine, the message2, random-IV and message3 forms as much
// as the plain ones, records its own entry and exit at both API levels.
TEST(DozTrace, EveryPublicRoutineRecordsItsEntryAndExit) {
  Key des(0x10202, pattern(8, 1)), aes(0x60207, pattern(16, 2));
  doztest::RsaKeys keys = doztest::rsaKeys(512);
  Key priv(0x40305, keys.pkcs8), pub(0x40305, keys.spki);
  Bytes plain = pattern(21, 3);
  sec_buffer_desc in = view(plain);
  doz__trace_register();
// The name is made from the same token as the function pointer, so the expected text cannot drift
// from the routine called. The last two arguments are the sealing and opening keys: for RSA the
// private half seals and the public half opens.
#define DOZ_PAIR(enc, dec, seal, open) {#enc, enc, #dec, dec, seal.get(), open.get()}
  struct Pair {
    const char* encName;
    Routine enc;
    const char* decName;
    Routine dec;
    sec_key_t seal, open;
  } pairs[] = {
      DOZ_PAIR(doz_des_encrypt_message, doz_des_decrypt_message, des, des),
      DOZ_PAIR(doz_des_encrypt_message2, doz_des_decrypt_message2, des, des),
      DOZ_PAIR(doz_des_riv_encrypt_message2, doz_des_riv_decrypt_message2, des, des),
      DOZ_PAIR(doz_aes_encrypt_message, doz_aes_decrypt_message, aes, aes),
      DOZ_PAIR(doz_aes_encrypt_message2, doz_aes_decrypt_message2, aes, aes),
      DOZ_PAIR(doz_aes_riv_encrypt_message2, doz_aes_riv_decrypt_message2, aes, aes),
      DOZ_PAIR(doz_rsa_encrypt_message, doz_rsa_decrypt_message, priv, pub),
      DOZ_PAIR(doz_rsa_encrypt_message2, doz_rsa_decrypt_message2, priv, pub),
      DOZ_PAIR(doz_rsa_encrypt_message3, doz_rsa_decrypt_message3, priv, pub),
  };
#undef DOZ_PAIR
  for (int level : {1, 8}) {
    ASSERT_EQ(tr_set_trace_levels_1(("_SEM:API=" + std::to_string(level)).c_str()), 0);
    for (const Pair& p : pairs) {
      SCOPED_TRACE(std::string(p.encName) + " at level " + std::to_string(level));
      std::vector<Record> seen;
      tr_test_set_record_hook(collectSem, &seen);
      Out sealed, opened;
      const int encRc = p.enc(p.seal, &in, &sealed.b);
      // Without a sealed buffer there is nothing to open, and the marker in sealed must not be
      // passed on. The -1 then makes the check on decRc fail too.
      const int decRc = encRc == 0 ? p.dec(p.open, &sealed.b, &opened.b) : -1;
      tr_test_set_record_hook(nullptr, nullptr);
      EXPECT_EQ(encRc, 0);
      EXPECT_EQ(decRc, 0);
      if (decRc == 0) {
        EXPECT_EQ(opened.bytes(), plain);
      }
      // The ids do not run in parallel: entry and exit are 1 and 2 at level 1, but 4 and 3 at
      // level 8.
      const uint32_t entry = level == 1 ? 1 : 4, exit = level == 1 ? 2 : 3;
      // In the hexadecimal form the terminating zero is part of the text, so at level 8 a name
      // cannot match a longer one that starts with it.
      const std::string enc = level == 1 ? p.encName : hexOf(p.encName);
      const std::string dec = level == 1 ? p.decName : hexOf(p.decName);
      // Exactly four records in this order: a routine that reached its work through another public
      // routine would add a pair of its own and fail the count.
      const std::vector<std::pair<uint32_t, std::string>> want = {
          {entry, enc}, {exit, enc}, {entry, dec}, {exit, dec}};
      ASSERT_EQ(seen.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].id, want[i].first) << i;
        // At level 8 the name's bytes lead the record, the values follow.
        EXPECT_EQ(seen[i].text.substr(0, want[i].second.size()), want[i].second) << i;
      }
    }
  }
  tr_set_trace_levels_1("_SEM:API=0");
}

struct RegisterSeen {
  std::vector<std::string> names;
};

// A trace library that records an error of its own while it registers.
void failingRegistration(const char* name, void* user) {
  static_cast<RegisterSeen*>(user)->names.push_back(name);
  // Replaces the current error with id 35, which differs from the one the test records, so a
  // missing restore would show.
  cu_set_error_1(35, nullptr, "qztr.cat", 1, 9, "trace library failure");
}

// Registering the component leaves the caller's error object as it was,
// whatever the trace library does with it meanwhile.
TEST(DozTrace, RegistrationKeepsTheCallersError) {
  DOZ_ERROR(DOZ_E_BUFFER, 245, "caller", 3);
  RegisterSeen seen;
  tr_test_set_register_hook(failingRegistration, &seen);
  // Called directly and not through doz__trace_register, whose once control may already be spent
  // by an earlier test; registration would then not run at all.
  doz__trace_register_qzmss();
  tr_test_set_register_hook(nullptr, nullptr);
  // Shows that the hook ran, and so that the error really was replaced. Without this, the two
  // checks below would pass even if nothing had been registered.
  EXPECT_EQ(seen.names, std::vector<std::string>{"_SEM"});
  EXPECT_EQ(lastError().id, DOZ_E_BUFFER);
  EXPECT_EQ(lastError().number, 245);
}

}  // namespace
