// The cipher modules as a host uses them: opened by file name, entry points
// found by name, each module's key types round-tripped, foreign and unusable
// keys refused, the export lists and the entry and exit trace records.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "DozTestKeys.h"
#include "qz_cu_ext.h"
#include "qz_tr.h"

using doztest::Bytes;
using doztest::Key;
using doztest::pattern;

namespace {

typedef int (*Entry)(sec_key_t, sec_buffer_t, sec_buffer_t);

std::string modulePath(const std::string& cipher) {
  return std::string(DOZ_MODULE_DIR) + "/qzmss_" + cipher + ".so";
}

// Keeps one module open for as long as its entry pointers are in use. A failed open leaves the
// four pointers null, and encrypt2 and decrypt2 also stay null for a module without the random-IV
// pair, so tests check before calling.
struct Module {
  void* handle = nullptr;
  Entry encrypt = nullptr, decrypt = nullptr, encrypt2 = nullptr, decrypt2 = nullptr;
  explicit Module(const std::string& cipher) {
    // The modules export the same names, so RTLD_LOCAL keeps them out of the global scope and each
    // lookup goes through its own handle. RTLD_NOW makes an unresolved function fail here rather
    // than at its first call.
    handle = dlopen(modulePath(cipher).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    encrypt = reinterpret_cast<Entry>(dlsym(handle, "doz__encrypt_message"));
    decrypt = reinterpret_cast<Entry>(dlsym(handle, "doz__decrypt_message"));
    encrypt2 = reinterpret_cast<Entry>(dlsym(handle, "doz__encrypt_message2"));
    decrypt2 = reinterpret_cast<Entry>(dlsym(handle, "doz__decrypt_message2"));
  }
  ~Module() {
    if (handle != nullptr) dlclose(handle);
  }
};

// A length of -7 marks a buffer no routine has written. The destructor frees only when the length
// has become zero or more, so a refused call leaves nothing to release.
struct Out {
  sec_buffer_desc b{-7, nullptr};
  ~Out() {
    if (b.length >= 0) free(b.value);
  }
  Bytes bytes() const { return Bytes(b.value, b.value + b.length); }
};

// Borrows the vector's storage: the vector must outlive the descriptor and must not be resized
// meanwhile.
sec_buffer_desc view(Bytes& v) { return {static_cast<int32_t>(v.size()), v.data()}; }

// Sealing with one key and opening with the other gives the plaintext back.
void roundTrip(Entry enc, Entry dec, sec_key_t sealer, sec_key_t opener, size_t len) {
  Bytes plain = pattern(len, static_cast<unsigned>(len));
  sec_buffer_desc in = view(plain);
  Out env, back;
  // A failed ASSERT returns from this helper only; the calling test goes on with its next round
  // trip.
  ASSERT_EQ(enc(sealer, &in, &env.b), 0);
  ASSERT_EQ(dec(opener, &env.b, &back.b), 0);
  EXPECT_EQ(back.bytes(), plain);
}

TEST(CipherModule, EachModuleRoundTripsItsKeyTypes) {
  struct Sym {
    const char* module;
    uint32_t type;
    size_t keyLen;
  } syms[] = {{"des", 0x10101, 8}, {"des", 0x10202, 8}, {"3des", 0x20203, 24},
              {"aes128", 0x60207, 16}, {"aes256", 0x30204, 32}};
  for (const Sym& s : syms) {
    SCOPED_TRACE(s.module);
    Module m(s.module);
    ASSERT_NE(m.handle, nullptr) << dlerror();
    ASSERT_NE(m.encrypt, nullptr);
    ASSERT_NE(m.decrypt, nullptr);
    Key key(s.type, pattern(s.keyLen, s.type));
    // For AES, the lengths are less than one 16-byte block, exactly one, and several with a
    // partial tail.
    for (size_t len : {size_t{1}, size_t{16}, size_t{77}}) roundTrip(m.encrypt, m.decrypt, key.get(), key.get(), len);
  }
  for (int bits : {512, 1024}) {
    SCOPED_TRACE(bits);
    Module m("rsa" + std::to_string(bits));
    ASSERT_NE(m.handle, nullptr) << dlerror();
    const uint32_t type = bits == 512 ? 0x40305 : 0x50306;
    doztest::RsaKeys k = doztest::rsaKeys(bits);
    Key pkcs8(type, k.pkcs8), spki(type, k.spki), prv(type, k.legacyPrivate), pub(type, k.legacyPublic);
    // 100 bytes need two blocks with RSA512, which carries 62 bytes per block, and one with
    // RSA1024, which carries 126.
    roundTrip(m.encrypt, m.decrypt, spki.get(), pkcs8.get(), 100);
    roundTrip(m.encrypt, m.decrypt, pub.get(), prv.get(), 100);
    // The reverse direction: the private key seals and the public key opens. 30 bytes fit one
    // block at either size.
    roundTrip(m.encrypt, m.decrypt, prv.get(), spki.get(), 30);
  }
}

TEST(CipherModule, RandomIvPairOfAes128) {
  Module m("aes128");
  ASSERT_NE(m.encrypt2, nullptr);
  ASSERT_NE(m.decrypt2, nullptr);
  Key key(0x60207, pattern(16, 4));
  roundTrip(m.encrypt2, m.decrypt2, key.get(), key.get(), 33);
  Bytes plain = pattern(33, 1);
  sec_buffer_desc in = view(plain);
  Out a, b;
  ASSERT_EQ(m.encrypt2(key.get(), &in, &a.b), 0);
  ASSERT_EQ(m.encrypt2(key.get(), &in, &b.b), 0);
  EXPECT_EQ(a.b.length, 64);
  // Key and plaintext are the same in both calls, so equal envelopes would mean that the IV was
  // repeated.
  EXPECT_NE(a.bytes(), b.bytes());
  Module des("des");
  EXPECT_EQ(dlsym(des.handle, "doz__encrypt_message2"), nullptr);
}

TEST(CipherModule, ForeignAndUnusableKeysGive27) {
  Module m("aes128");
  ASSERT_NE(m.handle, nullptr);
  Key aes256(0x30204, pattern(32, 1)), aes128(0x60207, pattern(16, 2)), des(0x10101, pattern(8, 3));
  // These are descriptor copies that still point at the key bytes of aes128, so only the
  // descriptor fields are changed and aes128 must outlive them.
  sec_key_desc longKey = aes128.desc, noValue = aes128.desc, strayType = aes128.desc;
  longKey.length = 32;
  noValue.value = nullptr;
  // The cipher number is still 6, so this key passes the module check and fails only at the
  // validity check: message 189, not 193.
  strayType.type = 0x60208;
  struct Case {
    const char* name;
    sec_key_t key;
    int number;
    const char* text;
  } cases[] = {
      {"AES-256 key", aes256.get(), 193, "(0x30204) is not\n\tsupported by the DOZ crypto module: AES128."},
      {"DES key", des.get(), 193, "(0x10101)"},
      {"type outside the table", &strayType, 189, "(0x00060208)"},
      {"32-byte AES-128 key", &longKey, 189, "(0x00060207)"},
      {"AES-128 key without value", &noValue, 189, "(0x00060207)"},
  };
  Bytes plain = pattern(10, 1);
  sec_buffer_desc in = view(plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Entry e : {m.encrypt, m.decrypt, m.encrypt2}) {
      Out out;
      // Clears the thread's error so that the one read below comes from this call.
      cu_set_no_error_1();
      EXPECT_EQ(e(c.key, &in, &out.b), 27);
      // Refused keys stop before the routine runs, so the output buffer still holds its initial
      // -7.
      EXPECT_EQ(out.b.length, -7);
      cu_error_t* err = nullptr;
      cu_get_error_1(&err);
      EXPECT_EQ(err->cu_error_id, 27);
      EXPECT_EQ(err->cu_msg_num, c.number);
      char* text = nullptr;
      ASSERT_EQ(cu_get_error_message_1(err, &text), 0);
      EXPECT_NE(strstr(text, c.text), nullptr) << text;
      free(text);
      cu_rel_error_1(err);
    }
  }
}

// Collects the third column of nm's output, the symbol name. If nm cannot be run or prints
// nothing, the set is empty and the comparison with the expected names fails instead of passing
// unnoticed.
std::set<std::string> exportsOf(const std::string& path) {
  std::set<std::string> names;
  FILE* p = popen(("nm -D --defined-only '" + path + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    char addr[64], kind[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3) names.insert(name);
  }
  pclose(p);
  return names;
}

TEST(CipherModule, ExportOnlyTheEntryPoints) {
  if (system("nm --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no nm";
  const std::set<std::string> base = {"dummy_ep", "doz__encrypt_message", "doz__decrypt_message"};
  for (const char* c : {"des", "3des", "aes256", "rsa512", "rsa1024"}) {
    SCOPED_TRACE(c);
    // Sets are compared for equality, so an extra exported helper fails the test just as a lost
    // entry point does.
    EXPECT_EQ(exportsOf(modulePath(c)), base);
  }
  std::set<std::string> aes = base;
  aes.insert({"doz__encrypt_message2", "doz__decrypt_message2"});
  EXPECT_EQ(exportsOf(modulePath("aes128")), aes);
}

struct Seen {
  int ids = 0, data = 0, other = 0;
};

// Sorts the encrypt entry's records: 0xF2 and 0xF4 are the plain entry and exit, 0xF3 and 0xF5 the
// ones with data. Records of other components are ignored.
void countRecord(const tr_test_record_t* r, void* user) {
  auto* s = static_cast<Seen*>(user);
  if (std::string(r->component) != "_SEM") return;
  if (r->trace_id == 0xF2 || r->trace_id == 0xF4) ++s->ids;
  else if (r->trace_id == 0xF3 || r->trace_id == 0xF5) ++s->data;
  else ++s->other;
}

TEST(CipherModule, ApiLevelDecidesTheTraceRecords) {
  Module m("aes128");
  ASSERT_NE(m.handle, nullptr);
  Key key(0x60207, pattern(16, 5));
  Bytes plain = pattern(8, 1);
  sec_buffer_desc in = view(plain);
  { Out warm; ASSERT_EQ(m.encrypt(key.get(), &in, &warm.b), 0); }  // registers "_SEM"
  // The module compares the level for equality with 1 and 8, not as a threshold, so level 4
  // records nothing. Each recording level gives two records, one at entry and one at exit.
  struct Case {
    int level, ids, data;
  } cases[] = {{1, 2, 0}, {8, 0, 2}, {0, 0, 0}, {4, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ASSERT_EQ(tr_set_trace_levels_1(("_SEM:API=" + std::to_string(c.level)).c_str()), 0);
    Seen seen;
    tr_test_set_record_hook(countRecord, &seen);
    Out out;
    EXPECT_EQ(m.encrypt(key.get(), &in, &out.b), 0);
    // The hook holds a pointer to seen, so it is removed before seen goes out of scope.
    tr_test_set_record_hook(nullptr, nullptr);
    EXPECT_EQ(seen.ids, c.ids);
    EXPECT_EQ(seen.data, c.data);
  }
  tr_set_trace_levels_1("_SEM:API=0");
}

}  // namespace
