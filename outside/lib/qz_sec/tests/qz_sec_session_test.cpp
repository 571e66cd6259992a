// Signing and encryption under session keys, and cluster membership.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qz_sec.h"

namespace {

// Releases the key when the test body ends, also when an ASSERT returns early.
struct Key {
  sec_key_desc k{};
  explicit Key(uint32_t type) { EXPECT_EQ(sec_generate_sym_key2(type, &k), 0); }
  ~Key() { sec_release_typed_key(&k); }
};

// The result points into s, so s must outlive it unresized; later changes to its bytes show
// through the view.
sec_buffer_desc view(std::string& s) {
  return sec_buffer_desc{static_cast<int32_t>(s.size()), reinterpret_cast<unsigned char*>(s.data())};
}

TEST(QzSecSession, SignaturesOverOneBufferAndAVector) {
  Key key(SEC_C_KEYTYPE_AES256_MD5);
  // Lengths around the digest's block so the carried part block is used.
  for (size_t n : {0u, 1u, 63u, 64u, 65u, 200u}) {
    std::string data(n, 'x');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 7);
    sec_buffer_desc d = view(data), sig{};
    ASSERT_EQ(sec_sign_message(&key.k, &d, &sig), 0);
    EXPECT_EQ(sig.length, 32);
    // Signing and verifying compute the MAC in separate code, one block by block and one over a
    // joined copy, so this also checks that the two agree.
    EXPECT_EQ(sec_verify_message(&key.k, &d, &sig), 0);
    // The same bytes split in three verify the same signature.
    std::string a = data.substr(0, n / 3), b = data.substr(n / 3, n / 3), c = data.substr(2 * (n / 3));
    sec_buffer_desc parts[3] = {view(a), view(b), view(c)};
    EXPECT_EQ(sec_verify_message_v(&key.k, 3, parts, &sig), 0) << n;
    if (n > 0) {
      // d still points at data, so the flipped bit is what gets verified.
      data[n / 2] ^= 1;
      EXPECT_NE(sec_verify_message(&key.k, &d, &sig), 0);
    }
    sec_release_buffer(&sig);
  }
}

TEST(QzSecSession, EncryptionRoundTripAndTampering) {
  Key key(SEC_C_KEYTYPE_AES256_MD5);
  for (size_t n : {0u, 15u, 16u, 1000u}) {
    std::string data(n, 'q');
    sec_buffer_desc d = view(data), item{}, back{};
    ASSERT_EQ(sec_encrypt_message(&key.k, &d, &item), 0);
    // The IV, the padded data and the MAC: 0 bytes give 64, 15 give 64, 16 give 80 and 1000 give
    // 1056.
    EXPECT_EQ(item.length, static_cast<int32_t>(16 + (n / 16 + 1) * 16 + 32));
    ASSERT_EQ(sec_decrypt_message(&key.k, &back, &item), 0);
    ASSERT_EQ(back.length, static_cast<int32_t>(n));
    EXPECT_EQ(memcmp(back.value, data.data(), n), 0);
    sec_release_buffer(&back);
    // One byte each in the IV, the ciphertext and the MAC. Each flip is undone, so the next round
    // tests a single change.
    for (int32_t at : {0, 20, item.length - 1}) {
      item.value[at] ^= 0x80;
      EXPECT_EQ(sec_decrypt_message(&key.k, &back, &item), SEC_E_SIGNATURE_MISMATCH) << at;
      item.value[at] ^= 0x80;
    }
    // Cutting 17 bytes leaves a body that is not a whole number of blocks, so the form check
    // refuses it before any MAC is computed.
    sec_buffer_desc shortItem{item.length - 17, item.value};
    EXPECT_NE(sec_decrypt_message(&key.k, &back, &shortItem), 0);
    EXPECT_EQ(back.value, nullptr);
    sec_release_buffer(&item);
  }
  Key des(SEC_C_KEYTYPE_DES_MD5);
  std::string data = "abc";
  sec_buffer_desc d = view(data), item{};
  EXPECT_EQ(sec_check_typed_key(des.k.type), SEC_E_BADKEYTYPE);
  EXPECT_EQ(sec_check_typed_key(key.k.type), 0);
  EXPECT_EQ(sec_encrypt_message(&des.k, &d, &item), SEC_E_BADKEYTYPE);
}

TEST(QzSecSession, ClusterMembershipFromLists) {
  // The first list is the active cluster and the second adds nodes known only to the wider check.
  // Names match in any case.
  sec_set_cluster_members("nodea NodeB", "far");
  EXPECT_EQ(sec_is_in_active_cluster("NODEA"), 1);
  EXPECT_EQ(sec_is_in_active_cluster("far"), 0);
  EXPECT_EQ(sec_is_in_any_cluster("far"), 1);
  EXPECT_EQ(sec_is_in_any_cluster("nodeb"), 1);
  EXPECT_EQ(sec_is_in_any_cluster("other"), 0);
  // A set failure code is returned in place of an answer, so callers can be tested for more than 0
  // and 1.
  sec_test_fail_cluster(-3);
  EXPECT_EQ(sec_is_in_active_cluster("nodea"), -3);
  // Clears the failure and the lists, which would otherwise stay set for tests that run later in
  // this process.
  sec_test_fail_cluster(0);
  sec_set_cluster_members(nullptr, nullptr);
}

}  // namespace
