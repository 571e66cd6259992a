// The key cache context: allocation, attributes, handing out keys, and the
// wrapping of key buffers for peers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "SkcTestUtil.h"
#include "qz_cu.h"
#include "qz_tr.h"
#include "sec_skc.h"
#include "skc_int.h"

using namespace skctest;

namespace {

class SkcContext : public ::testing::Test {
 protected:
  sec_token_t tok = nullptr;
  void SetUp() override { ASSERT_EQ(sec_skc_alloc_context(&tok), 0); }
  void TearDown() override { EXPECT_EQ(sec_skc_end_context(tok), 0); }
  int set32(int32_t id, int32_t v) { return sec_skc_set_ctx_attribute(tok, id, &v); }
  int32_t get32(int32_t id) {
    int32_t v = -1;
    EXPECT_EQ(sec_skc_get_ctx_attribute(tok, id, &v), 0);
    return v;
  }
};

TEST_F(SkcContext, SecondAllocationRefusedAndEndRestoresDefaults) {
  sec_token_t again = nullptr;
  EXPECT_EQ(sec_skc_alloc_context(&again), SEC_S_TOKEN_ERR);
  EXPECT_EQ(recorded().number, 498);
  EXPECT_EQ(again, nullptr);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_KEYLIMIT, 5), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_MAXTHREADS, 0), 0);
  ASSERT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, "/tmp/x"), 0);
  ASSERT_EQ(sec_skc_end_context(tok), 0);
  EXPECT_EQ(sec_skc_end_context(nullptr), 0);
  int32_t v = 0;
  EXPECT_EQ(sec_skc_get_ctx_attribute(tok, SEC_C_SKC_ATTR_KEYLIMIT, &v), SEC_S_TOKEN_ERR);
  EXPECT_EQ(recorded().number, 501);
  ASSERT_EQ(sec_skc_alloc_context(&tok), 0);
  EXPECT_EQ(tok, static_cast<sec_token_t>(skc_ctxp));
  struct {
    int32_t id, value;
  } defaults[] = {{SEC_C_SKC_ATTR_AUTOSYNC, 0}, {SEC_C_SKC_ATTR_KEYTYPE, 0x10202}, {SEC_C_SKC_ATTR_KEYLIMIT, 32},
                  {SEC_C_SKC_ATTR_MAXTHREADS, 4}, {SEC_C_SKC_ATTR_PRIORITY, 0}, {SEC_C_SKC_ATTR_QUOTA, 2},
                  {SEC_C_SKC_ATTR_SPINS, 4}, {SEC_C_SKC_ATTR_THRESHOLD, 8}, {SEC_C_SKC_ATTR_KEYCOUNT, 0}};
  for (auto& d : defaults) EXPECT_EQ(get32(d.id), d.value) << d.id;
  char name[513] = "junk";
  ASSERT_EQ(sec_skc_get_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, name), 0);
  EXPECT_STREQ(name, "");
}

TEST_F(SkcContext, TokenAndArgumentChecks) {
  int32_t v = 1;
  int dummy;
  EXPECT_EQ(sec_skc_set_ctx_attribute(&dummy, SEC_C_SKC_ATTR_KEYLIMIT, &v), SEC_S_TOKEN_ERR);
  EXPECT_EQ(recorded().number, 487);
  for (int32_t id : {0, 11, 13}) {
    EXPECT_EQ(sec_skc_set_ctx_attribute(tok, id, &v), SEC_S_ARGS_ERR) << id;
    EXPECT_EQ(recorded().number, 478);
  }
  EXPECT_EQ(sec_skc_get_ctx_attribute(tok, SEC_C_SKC_ATTR_SYSSCOPE, &v), SEC_S_ARGS_ERR);
  EXPECT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_KEYLIMIT, nullptr), SEC_S_ARGS_ERR);
  EXPECT_EQ(recorded().number, 490);
  EXPECT_EQ(sec_skc_alloc_context(nullptr), SEC_S_ARGS_ERR);
  // Keys only from a started context.
  int32_t count = 1;
  sec_buffer_desc out{};
  sec_skc_key_t keys = nullptr;
  EXPECT_EQ(sec_skc_get_keys(tok, &count, &out, &keys), SEC_S_TOKEN_ERR);
  EXPECT_EQ(recorded().number, 513);
  count = 0;
  EXPECT_EQ(sec_skc_get_keys(tok, &count, &out, &keys), SEC_S_ARGS_ERR);
  EXPECT_EQ(recorded().number, 509);
  EXPECT_EQ(sec_skc_sync_context(tok, 0), SEC_S_TOKEN_ERR);
  EXPECT_EQ(recorded().number, 537);
}

TEST_F(SkcContext, AttributeLimits) {
  struct Case {
    int32_t id, value, rc, number;
  } cases[] = {
      {SEC_C_SKC_ATTR_KEYTYPE, 0x60207, 4, 493}, {SEC_C_SKC_ATTR_KEYTYPE, 0x30204, 0, 0},
      {SEC_C_SKC_ATTR_KEYLIMIT, 0, 4, 492},      {SEC_C_SKC_ATTR_KEYLIMIT, 1, 0, 0},
      {SEC_C_SKC_ATTR_MAXTHREADS, 9, 4, 494},    {SEC_C_SKC_ATTR_MAXTHREADS, 8, 0, 0},
      {SEC_C_SKC_ATTR_PRIORITY, 11, 4, 496},     {SEC_C_SKC_ATTR_PRIORITY, 10, 0, 0},
      {SEC_C_SKC_ATTR_QUOTA, 0, 4, 495},         {SEC_C_SKC_ATTR_QUOTA, 11, 4, 495},
      {SEC_C_SKC_ATTR_SPINS, 0, 4, 514},         {SEC_C_SKC_ATTR_SPINS, 10, 0, 0},
      {SEC_C_SKC_ATTR_THRESHOLD, 11, 4, 497},    {SEC_C_SKC_ATTR_THRESHOLD, 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set32(c.id, c.value), c.rc) << c.id << " " << c.value;
    if (c.rc != 0) {
      EXPECT_EQ(recorded().number, c.number);
    } else {
      EXPECT_EQ(get32(c.id), c.value);
    }
  }
}

TEST_F(SkcContext, FileNames) {
  EXPECT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, ""), SEC_S_ARGS_ERR);
  EXPECT_EQ(recorded().number, 490);
  std::string longName(513, 'a');
  EXPECT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, longName.c_str()), SEC_S_ARGS_ERR);
  EXPECT_EQ(recorded().number, 491);
  char was[1024];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, "a"), 0);
  char name[513];
  ASSERT_EQ(sec_skc_get_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, name), 0);
  EXPECT_STREQ(name, "/a");
  // Relative to a deep directory the whole path must still fit.
  ASSERT_EQ(chdir("/tmp"), 0);
  std::string rel(508, 'r');  // "/tmp/" + 508 > 512
  EXPECT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, rel.c_str()), SEC_S_ARGS_ERR);
  EXPECT_EQ(recorded().number, 491);
  rel.resize(507);
  EXPECT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, rel.c_str()), 0);
  ASSERT_EQ(sec_skc_get_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, name), 0);
  EXPECT_EQ(std::string(name), "/tmp/" + rel);
  ASSERT_EQ(chdir(was), 0);
}

TEST_F(SkcContext, StartTwiceAndAttributesFixedAfterStart) {
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_MAXTHREADS, 0), 0);
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  pthread_mutex_lock(&skc__ctx.mutex);
  skc_thread_record* master = skc__ctx.master;
  pthread_mutex_unlock(&skc__ctx.mutex);
  ASSERT_NE(master, nullptr);
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  pthread_mutex_lock(&skc__ctx.mutex);
  EXPECT_EQ(skc__ctx.master, master);
  pthread_mutex_unlock(&skc__ctx.mutex);
  for (int32_t id : {SEC_C_SKC_ATTR_KEYTYPE, SEC_C_SKC_ATTR_PREKEY, SEC_C_SKC_ATTR_PRIORITY, SEC_C_SKC_ATTR_SYSSCOPE}) {
    int32_t v = 0x10202;
    EXPECT_EQ(sec_skc_set_ctx_attribute(tok, id, &v), SEC_S_TOKEN_ERR) << id;
    EXPECT_EQ(recorded().number, 489);
  }
  EXPECT_EQ(set32(SEC_C_SKC_ATTR_QUOTA, 3), 0);
}

TEST_F(SkcContext, KeysBufferTooSmallAndPartialDelivery) {
  // One worker making one key a spin, two spins: exactly two keys.
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_KEYLIMIT, 2), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_MAXTHREADS, 1), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_QUOTA, 1), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_SPINS, 2), 0);
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  ASSERT_EQ(sec__skc_fullcache_wait(tok), 0);
  EXPECT_EQ(get32(SEC_C_SKC_ATTR_KEYCOUNT), 2);

  sec_skc_key_desc buf[5];
  int32_t len = 2 * kSkcDoubletSize, count = 3;
  sec_skc_key_t keys = nullptr;
  EXPECT_EQ(sec_skc_get_keys2(tok, buf, &len, &count, &keys), SEC_S_MEMORY_ERR);
  EXPECT_EQ(recorded().number, 505);
  EXPECT_EQ(len, 3 * kSkcDoubletSize);
  EXPECT_EQ(get32(SEC_C_SKC_ATTR_KEYCOUNT), 2);

  len = sizeof buf;
  count = 5;
  EXPECT_EQ(sec_skc_get_keys2(tok, buf, &len, &count, &keys), SEC_S_PARTIAL);
  EXPECT_EQ(recorded().number, 479);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(keys, buf);
  EXPECT_EQ(len, static_cast<int32_t>(sizeof buf));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(buf[i].key.type, 0x10202u);
    EXPECT_EQ(buf[i].key.length, 8);
    // Without a pre-encryption key the key buffer is the marshalled key.
    sec_key_desc back{};
    ASSERT_EQ(sec_unmarshal_typed_key(&buf[i].enckey, &back), 0);
    EXPECT_EQ(bytesOf(back), bytesOf(buf[i].key));
    sec_release_typed_key(&back);
    releaseDoublet(buf[i]);
  }
}

TEST_F(SkcContext, EmptyCacheBlocksUntilTheMasterMakesAKey) {
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_MAXTHREADS, 0), 0);
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  EXPECT_EQ(get32(SEC_C_SKC_ATTR_KEYCOUNT), 0);
  int32_t count = 1;
  sec_buffer_desc out{};
  sec_skc_key_t keys = nullptr;
  ASSERT_EQ(sec_skc_get_keys(tok, &count, &out, &keys), 0);
  ASSERT_EQ(out.length, kSkcDoubletSize);
  EXPECT_EQ(keys, reinterpret_cast<sec_skc_key_t>(out.value));
  EXPECT_EQ(keys[0].key.length, 8);
  releaseDoublet(keys[0]);
  sec_release_buffer(&out);
  // The master made only the key that was asked for.
  usleep(100 * 1000);
  EXPECT_EQ(get32(SEC_C_SKC_ATTR_KEYCOUNT), 0);
}

TEST_F(SkcContext, WrappedKeysUnwrapUnderPeerAndPreEncryptionKeys) {
  FreshKey pre(SEC_C_KEYTYPE_AES256_MD5);
  ASSERT_EQ(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_PREKEY, &pre.k), 0);
  sec_key_desc copy{};
  ASSERT_EQ(sec_skc_get_ctx_attribute(tok, SEC_C_SKC_ATTR_PREKEY, &copy), 0);
  EXPECT_EQ(bytesOf(copy), bytesOf(pre.k));
  sec_release_typed_key(&copy);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_KEYTYPE, SEC_C_KEYTYPE_3DES_MD5), 0);
  ASSERT_EQ(set32(SEC_C_SKC_ATTR_MAXTHREADS, 0), 0);
  ASSERT_EQ(sec_skc_start_context(tok), 0);
  sec_skc_key_desc d{};
  int32_t len = sizeof d, count = 1;
  sec_skc_key_t keys = nullptr;
  ASSERT_EQ(sec_skc_get_keys2(tok, &d, &len, &count, &keys), 0);
  EXPECT_EQ(d.key.type, 0x20203u);
  // The key buffer is encrypted, not the plain marshalled key.
  sec_key_desc plain{};
  EXPECT_NE(sec_unmarshal_typed_key(&d.enckey, &plain), 0);
  sec_key_desc back{};
  ASSERT_EQ(sec_skc_process_key(nullptr, &pre.k, &d.enckey, &back), 0);
  EXPECT_EQ(bytesOf(back), bytesOf(d.key));
  sec_release_typed_key(&back);

  for (uint32_t peerType : {SEC_C_KEYTYPE_DES_MD5, SEC_C_KEYTYPE_AES128_MD5}) {
    FreshKey peer(peerType);
    sec_buffer_desc wire{};
    ASSERT_EQ(sec_skc_prepare_key(&peer.k, &d, &wire), 0) << peerType;
    EXPECT_EQ(wire.value[0], 1);  // envelope form 1
    ASSERT_EQ(sec_skc_process_key(&peer.k, &pre.k, &wire, &back), 0);
    EXPECT_EQ(bytesOf(back), bytesOf(d.key));
    EXPECT_EQ(back.type, d.key.type);
    sec_release_typed_key(&back);
    sec_release_buffer(&wire);
  }
  releaseDoublet(d);
}

TEST(SkcKeys, PrepareAndProcessChecks) {
  sec_key_desc none{};
  FreshKey k(SEC_C_KEYTYPE_DES_MD5);
  sec_skc_key_desc d{};
  ASSERT_EQ(sec_marshal_typed_key(&k.k, &d.enckey), 0);
  sec_buffer_desc out{};
  EXPECT_EQ(sec_skc_prepare_key(&none, &d, &out), SEC_S_KEY_ERR);
  EXPECT_EQ(recorded().number, 516);
  EXPECT_EQ(sec_skc_prepare_key(nullptr, &d, &out), SEC_S_ARGS_ERR);
  EXPECT_EQ(recorded().number, 478);
  sec_skc_key_desc empty{};
  EXPECT_EQ(sec_skc_prepare_key(&k.k, &empty, &out), SEC_S_KEY_ERR);
  EXPECT_EQ(recorded().number, 504);
  // With neither key the buffer itself is the marshalled key.
  sec_key_desc back{};
  ASSERT_EQ(sec_skc_process_key(nullptr, nullptr, &d.enckey, &back), 0);
  EXPECT_EQ(bytesOf(back), bytesOf(k.k));
  sec_release_typed_key(&back);
  EXPECT_EQ(sec_skc_process_key(&none, nullptr, &d.enckey, &back), SEC_S_KEY_ERR);
  EXPECT_EQ(sec_skc_process_key(nullptr, nullptr, nullptr, &back), SEC_S_ARGS_ERR);
  // A wrapped buffer opened under the wrong key does not come back as a key.
  FreshKey peer(SEC_C_KEYTYPE_AES256_MD5), other(SEC_C_KEYTYPE_AES256_MD5);
  ASSERT_EQ(sec_skc_prepare_key(&peer.k, &d, &out), 0);
  EXPECT_NE(sec_skc_process_key(&other.k, nullptr, &out, &back), 0);
  sec_release_buffer(&out);
  sec_release_buffer(&d.enckey);
}

}  // namespace

namespace {

// A trace library that records an error of its own while it registers.
void failingRegistration(const char* name, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(name);
  cu_set_error_1(35, nullptr, "qztr.cat", 1, 9, "trace library failure");
}

// Registering the component leaves the caller's error object as it was.
TEST(SkcTrace, RegistrationKeepsTheCallersError) {
  cu_set_error_1(SEC_S_TOKEN_ERR, nullptr, "qzseclib.cat", 1, 498, "caller's error");
  std::vector<std::string> seen;
  tr_test_set_register_hook(failingRegistration, &seen);
  skc__trace_register_component();
  tr_test_set_register_hook(nullptr, nullptr);
  EXPECT_EQ(seen, std::vector<std::string>{"_SEK"});
  EXPECT_EQ(recorded().number, 498);
  EXPECT_EQ(recorded().code, SEC_S_TOKEN_ERR);
}

}  // namespace
