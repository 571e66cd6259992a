#include <sys/uio.h>

#include "mpm_types.h"
#include "unix_fixture.h"

namespace {

class UdsProtect : public UdsPair {
 protected:
  void SetUp() override {
    UdsPair::SetUp();
    connectPair();
    establish(SEC_F_MUTUAL_AUTH);
    for (int i = 0; i < 100; ++i) data_[i] = static_cast<unsigned char>(i * 7 + 1);
  }
  sec_buffer_desc dataBuf() { return sec_buffer_desc{100, data_}; }
  unsigned char data_[100];
};

TEST_F(UdsProtect, IntegrityCarriesTheFirstSixteenBytes) {
  sec_buffer_desc in = dataBuf(), pkt{};
  ASSERT_EQ(mpm_prepare_data(&min_, clientCtx_, SEC_C_PROT_INTEGRITY, &in, &pkt), 0);
  ASSERT_EQ(pkt.length, 36);
  std::vector<unsigned char> head{0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0x10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
  head.insert(head.end(), data_, data_ + 16);
  EXPECT_EQ(bytes(pkt), head);

  struct Case {
    const char* name;
    int at;  // byte of the caller's data changed, -1 none
    int rc;
  } const cases[] = {{"same data", -1, 0}, {"byte 3 changed", 3, SEC_S_SIGN_ERR}, {"byte 20 changed", 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char copy[100];
    memcpy(copy, data_, sizeof copy);
    if (c.at >= 0) copy[c.at] ^= 0xFF;
    sec_buffer_desc mine{100, copy};
    EXPECT_EQ(mpm_process_data(&min_, serverCtx_, &pkt, &mine), c.rc);
  }
  sec_buffer_desc shortData{8, data_};  // shorter than the item
  EXPECT_EQ(mpm_process_data(&min_, serverCtx_, &pkt, &shortData), SEC_S_SIGN_ERR);

  // A zero length word, and the item cut short.
  std::vector<unsigned char> v = bytes(pkt);
  v[19] = 0;
  sec_buffer_desc bad{static_cast<int32_t>(v.size()), v.data()}, mine = dataBuf();
  EXPECT_EQ(mpm_process_data(&min_, serverCtx_, &bad, &mine), SEC_S_BUFFER_ERR);
  bad.length = 30;
  v[19] = 16;
  EXPECT_EQ(mpm_process_data(&min_, serverCtx_, &bad, &mine), SEC_S_BUFFER_ERR);
  mpm_release_buffer(&min_, &pkt);
}

TEST_F(UdsProtect, PrivacyPassesTheDataThrough) {
  sec_buffer_desc in = dataBuf(), pkt{}, out{};
  ASSERT_EQ(mpm_prepare_data(&min_, clientCtx_, SEC_C_PROT_PRIVACY, &in, &pkt), 0);
  EXPECT_EQ(pkt.length, 120);
  ASSERT_EQ(mpm_process_data(&min_, serverCtx_, &pkt, &out), 0);
  EXPECT_EQ(bytes(out), std::vector<unsigned char>(data_, data_ + 100));
  mpm_release_buffer(&min_, &out);
  mpm_release_buffer(&min_, &pkt);
  EXPECT_EQ(mpm_prepare_data(&min_, clientCtx_, 0x400000, &in, &pkt), SEC_S_ARGS_ERR);
  sec_buffer_desc empty{0, data_};
  EXPECT_EQ(mpm_prepare_data(&min_, clientCtx_, SEC_C_PROT_PRIVACY, &empty, &pkt), SEC_S_ARGS_ERR);
}

TEST_F(UdsProtect, VectorSignatures) {
  unsigned char tail[4] = {1, 2, 3, 4};
  struct iovec v[2] = {{data_, 10}, {tail, 4}};
  sec_buffer_desc sig{};
  ASSERT_EQ(mpm_sign_data_v(&min_, clientCtx_, 2, v, &sig), 0);
  EXPECT_EQ(sig.length, 30);  // the first element is shorter than 16 bytes
  EXPECT_EQ(mpm_verify_data_v(&min_, serverCtx_, &sig, 2, v), 0);
  data_[9] ^= 1;
  EXPECT_EQ(mpm_verify_data_v(&min_, serverCtx_, &sig, 2, v), SEC_S_SIGN_ERR);
  v[0].iov_len = 5;
  EXPECT_EQ(mpm_verify_data_v(&min_, serverCtx_, &sig, 2, v), SEC_S_SIGN_ERR);
  mpm_release_buffer(&min_, &sig);
  EXPECT_EQ(mpm_sign_data_v(&min_, clientCtx_, 0, v, &sig), SEC_S_ARGS_ERR);
  EXPECT_EQ(mpm_sign_data_v(&min_, clientCtx_, 1, nullptr, &sig), SEC_S_ARGS_ERR);
}

TEST_F(UdsPair, ProtectionNeedsAnEstablishedContext) {
  connectPair();
  unsigned char d[4] = {1, 2, 3, 4};
  sec_buffer_desc in{4, d}, pkt{};
  EXPECT_EQ(mpm_prepare_data(&min_, clientCtx_, SEC_C_PROT_INTEGRITY, &in, &pkt), SEC_S_TOKEN_ERR);
  std::vector<unsigned char> p{0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0x10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 1, 2, 3, 4};
  sec_buffer_desc pk{static_cast<int32_t>(p.size()), p.data()};
  EXPECT_EQ(mpm_process_data(&min_, serverCtx_, &pk, &in), SEC_S_TOKEN_ERR);
  EXPECT_EQ(mpm_prepare_data(&min_, nullptr, SEC_C_PROT_INTEGRITY, &in, &pkt), SEC_S_ARGS_ERR);
  EXPECT_EQ(mpm_prepare_data(&min_, clientSvc_, SEC_C_PROT_INTEGRITY, &in, &pkt), SEC_S_TOKEN_ERR);
}

}  // namespace
