#include "unix_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "mpm_types.h"

using namespace unixmpm;

namespace {

std::vector<unsigned char> bytesOf(sec_buffer_desc* b) {
  std::vector<unsigned char> v(b->value, b->value + b->length);
  releaseBuffer(b);
  return v;
}

sec_buffer_desc viewBuf(std::vector<unsigned char>& v) {
  return sec_buffer_desc{static_cast<int32_t>(v.size()), v.data()};
}

TEST(UnixCcd, ClientAndServerBuffers) {
  sec_buffer_desc b{};
  ASSERT_EQ(buildUdsClientCcd(true, "/tmp/ab", &b), 0);
  EXPECT_EQ(bytesOf(&b), (std::vector<unsigned char>{0x20, 0x0C, '/', 't', 'm', 'p', '/', 'a', 'b', 0}));
  ASSERT_EQ(buildUdsClientCcd(false, "/x", &b), 0);
  EXPECT_EQ(bytesOf(&b), (std::vector<unsigned char>{0x20, 0x08, '/', 'x', 0}));

  std::vector<unsigned char> creds(40);
  for (size_t i = 0; i < creds.size(); ++i) creds[i] = static_cast<unsigned char>(i + 1);
  ASSERT_EQ(buildInetClientCcd(true, creds.data(), creds.size(), &b), 0);
  std::vector<unsigned char> ccd = bytesOf(&b);
  ASSERT_EQ(ccd.size(), 43u);
  EXPECT_EQ(ccd[1], 0x14);
  EXPECT_EQ(ccd[42], 0);
  sec_buffer_desc in = viewBuf(ccd);
  const unsigned char* got;
  size_t n;
  ASSERT_EQ(ccdInetCreds(&in, &got, &n), 0);
  EXPECT_EQ(std::vector<unsigned char>(got, got + n), creds);

  ASSERT_EQ(buildUdsResponse(&b), 0);
  EXPECT_EQ(bytesOf(&b), (std::vector<unsigned char>{0x20, 0x0C, 0x00}));
  ASSERT_EQ(buildInetResponse(creds.data(), 2, &b), 0);
  EXPECT_EQ(bytesOf(&b), (std::vector<unsigned char>{0x20, 0x14, 1, 2, 0}));
  ASSERT_EQ(buildNoMutualResponse(&b), 0);
  EXPECT_EQ(bytesOf(&b), (std::vector<unsigned char>{0x50}));
}

TEST(UnixCcd, MalformedReceivedBuffers) {
  uint8_t opt;
  const char* path;
  const unsigned char* creds;
  size_t n;
  sec_buffer_desc none{5, nullptr};
  EXPECT_EQ(ccdOptions(&none, &opt), SEC_S_BUFFER_ERR);
  std::vector<unsigned char> one{0x20};
  sec_buffer_desc b1 = viewBuf(one);
  EXPECT_EQ(ccdOptions(&b1, &opt), SEC_S_BUFFER_ERR);
  std::vector<unsigned char> two{0x20, 0x10};
  sec_buffer_desc b2 = viewBuf(two);
  ASSERT_EQ(ccdOptions(&b2, &opt), 0);
  EXPECT_EQ(opt, 0x10);
  EXPECT_EQ(ccdInetCreds(&b2, &creds, &n), SEC_S_BUFFER_ERR);  // below 3 bytes
  std::vector<unsigned char> three{0x20, 0x10, 0};
  sec_buffer_desc b3 = viewBuf(three);
  ASSERT_EQ(ccdInetCreds(&b3, &creds, &n), 0);
  EXPECT_EQ(n, 0u);
  std::vector<unsigned char> open{0x20, 0x08, '/', 'a'};  // no zero byte
  sec_buffer_desc b4 = viewBuf(open);
  EXPECT_EQ(ccdUdsPath(&b4, &path), SEC_S_BUFFER_ERR);
  sec_buffer_desc neg{-1, two.data()};
  EXPECT_EQ(ccdOptions(&neg, &opt), SEC_S_BUFFER_ERR);
}

TEST(UnixPacket, PackAndUnpack) {
  std::vector<unsigned char> item{9, 8, 7};
  sec_buffer_desc b{};
  ASSERT_EQ(packData(item.data(), item.size(), 0x200000, &b), 0);
  std::vector<unsigned char> pkt = bytesOf(&b);
  EXPECT_EQ(pkt, (std::vector<unsigned char>{0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0x20, 0, 0,  //
                                             0, 0, 0, 1, 0, 0, 0, 3, 9, 8, 7}));
  sec_buffer_desc in = viewBuf(pkt), out{};
  uint32_t type = 0;
  ASSERT_EQ(unpackData(&in, &out, &type), 0);
  EXPECT_EQ(type, 0x200000u);
  EXPECT_EQ(bytesOf(&out), item);

  struct Bad {
    const char* name;
    size_t at;
    unsigned char value;
  } const bad[] = {{"magic", 3, 0x11},      {"version", 7, 2},        {"count", 15, 0},
                   {"zero length", 19, 0}, {"length beyond", 19, 4}};
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> v = pkt;
    v[c.at] = c.value;
    sec_buffer_desc bi = viewBuf(v);
    EXPECT_EQ(unpackData(&bi, &out, &type), SEC_S_BUFFER_ERR);
    EXPECT_EQ(out.value, nullptr);
  }
  std::vector<unsigned char> shortPkt(pkt.begin(), pkt.begin() + 18);
  sec_buffer_desc bs = viewBuf(shortPkt);
  EXPECT_EQ(unpackData(&bs, &out, &type), SEC_S_BUFFER_ERR);
}

}  // namespace
