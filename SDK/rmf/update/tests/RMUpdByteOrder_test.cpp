// Byte order: buffers and versions messages written big-endian by an
// independent struct codec (tests/upd_codec.py) are converted here and
// compared with the same bytes written little-endian and with records
// written locally, then converted back; bad and protocol-1 buffers of the
// other order are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"

#include "errors/RMExceptions.h"
#include "update/RMUpdByteOrder.h"
#include "update/RMUpdRecords.h"
#include "update/RMVerUpd.h"

namespace {

using namespace kelvo_rmf3v;
using Bytes = std::vector<unsigned char>;

int msgOf(const kelvo_base::CErrorException& e) {
  cu_error_t* err = const_cast<kelvo_base::CErrorException&>(e).getError();
  int n = err != nullptr ? err->cu_msg_num : -1;
  cu_rel_error_1(err);
  return n;
}

// Bytes in an allocation of exactly their size.
struct Buf {
  char* p = nullptr;
  uint32_t len = 0;
  explicit Buf(const Bytes& b) : len(uint32_t(b.size())) {
    p = static_cast<char*>(malloc(len == 0 ? 1 : len));
    if (len != 0) memcpy(p, b.data(), len);
  }
  ~Buf() { free(p); }
  Bytes bytes() const { return Bytes(p, p + len); }
};

class ByteOrder : public ::testing::Test {
 protected:
  static std::string dir;
  static void SetUpTestSuite() {
    char t[] = "/tmp/rmupd_codec.XXXXXX";
    dir = mkdtemp(t);
    std::string cmd = std::string("python3 ") + UPD_CODEC + " " + dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  void SetUp() override {
    if (!kelvo_rmf::RMIsLittleEndian()) GTEST_SKIP() << "the codec's foreign order is big-endian";
  }
  static Bytes load(const std::string& name) { return qel::testsupport::readBytes(dir + "/" + name); }
};
std::string ByteOrder::dir;

TEST_F(ByteOrder, EveryKindConvertsToTheLocalFormAndBack) {
  Bytes be = load("all.be"), le = load("all.le");
  ASSERT_GT(be.size(), 16u);
  Buf b(be);
  EXPECT_EQ(swapUpdByteOrder(nullptr, b.p, b.len), 0);
  EXPECT_EQ(b.bytes(), le);
  EXPECT_EQ(uint8_t(b.p[4]), 0x80);
  // The converted buffer reads, and converting it again changes nothing.
  EXPECT_NO_THROW(checkUpdBuffer(b.p, b.len));
  EXPECT_NO_THROW(unpackBuffer(nullptr, b.p, b.len));
  EXPECT_EQ(swapUpdByteOrder(nullptr, b.p, b.len), 0);
  EXPECT_EQ(b.bytes(), le);
  // And back to the codec's big-endian bytes.
  EXPECT_EQ(swapUpdToOtherOrder(b.p, b.len), 0);
  EXPECT_EQ(b.bytes(), be);
}

TEST_F(ByteOrder, AConvertedAddRowRecordReadsLikeALocalOne) {
  Buf b(load("addrow.be"));
  EXPECT_EQ(swapUpdByteOrder(nullptr, b.p, b.len), 0);
  RMVuObjectInt table{};
  table.type = 2;
  table.object_id = 1;
  RMVerData d{};
  d.pItsObjects = &table;
  d.itsNumObjects = 1;
  d.itsUpdBuf.update_v = 3;
  char a[] = "a", bb[] = "bb";
  char* names[2] = {a, bb};
  qz_value_t v0, v1;
  v0.val_uint64 = 0;
  v0.val_uint32 = 5;
  v1.ptr_char = const_cast<char*>("xy");
  qz_value_t* vals[2] = {&v0, &v1};
  qz_data_type_t types[2] = {QZ_UINT32, QZ_CHAR_PTR};
  buildRowReqV1(&d, 3, 1, names, vals, types, 2, nullptr);
  ASSERT_EQ(d.itsUpdBuf.update_o, 76u);
  EXPECT_EQ(Bytes(b.p + 16, b.p + 76), Bytes(d.itsUpdBuf.update_p + 16, d.itsUpdBuf.update_p + 76));
  EXPECT_EQ(b.p[4] & 0x80, 0x80);
  uint32_t len, len2;
  memcpy(&len, b.p, 4);
  memcpy(&len2, b.p + 8, 4);
  EXPECT_EQ(len, 76u);
  EXPECT_EQ(len2, 76u);
  free(d.itsUpdBuf.update_p);
}

TEST_F(ByteOrder, ARecordWithNextZeroStopsTheConversionAtItsOffset) {
  Buf b(load("zero.be"));
  EXPECT_EQ(swapUpdByteOrder(nullptr, b.p, b.len), 76);
  EXPECT_EQ(b.bytes(), load("zero.le"));  // the first record and the bad header converted, marked local
  // A local buffer with such a record is reported the same way, unchanged.
  Bytes local = b.bytes();
  EXPECT_EQ(swapUpdByteOrder(nullptr, b.p, b.len), 76);
  EXPECT_EQ(b.bytes(), local);
}

TEST_F(ByteOrder, AProtocolOneBufferOfTheOtherOrderIsRefused) {
  Bytes be = load("v1.be");
  Buf b(be);
  try {
    swapUpdByteOrder(nullptr, b.p, b.len);
    ADD_FAILURE() << "accepted";
  } catch (const kelvo_base::CErrorException& e) {
    EXPECT_EQ(msgOf(e), 65);
  }
  EXPECT_EQ(b.bytes(), be);
  EXPECT_THROW(unpackBuffer(nullptr, b.p, b.len), kelvo_base::CErrorException);
  Bytes le = load("v1.le");
  Buf l(le);
  EXPECT_EQ(swapUpdByteOrder(nullptr, l.p, l.len), 0);
  EXPECT_EQ(l.bytes(), le);
  EXPECT_NO_THROW(unpackBuffer(nullptr, l.p, l.len));
}

TEST_F(ByteOrder, AVersionsMessageWithThreeEntriesConverts) {
  Bytes be = load("vermsg.be"), le = load("vermsg.le");
  Buf b(be);
  auto* m = reinterpret_cast<kelvo_rmf::RMVersionInfo*>(b.p);
  swapVerMsgByteOrder(m, b.len);
  EXPECT_EQ(b.bytes(), le);
  EXPECT_EQ(m->num_objects, 3u);
  EXPECT_EQ(m->length, m->len_v2);
  EXPECT_EQ(m->length, 80u);
  EXPECT_EQ(m->gbl_version, 0x0000000900000001ull);
  EXPECT_EQ(m->objects[2].id, 0x10003u);
  EXPECT_EQ(m->objects[2].version, 0x0102030405060708ull);
  swapVerMsgByteOrder(m, b.len);  // marked local now
  EXPECT_EQ(b.bytes(), le);
  // A count or length past the message is refused.
  Bytes bad = be;
  bad[31] = 9;
  Buf c(bad);
  EXPECT_THROW(swapVerMsgByteOrder(reinterpret_cast<kelvo_rmf::RMVersionInfo*>(c.p), c.len),
               kelvo_base::CErrorException);
  Buf shortMsg(Bytes(be.begin(), be.end() - 16));
  EXPECT_THROW(swapVerMsgByteOrder(reinterpret_cast<kelvo_rmf::RMVersionInfo*>(shortMsg.p), shortMsg.len),
               kelvo_base::CErrorException);
}

TEST_F(ByteOrder, HandlesAndPackedValuesConvertFieldByField) {
  unsigned char h[20] = {0x00, 0x02, 0x00, 0x05, 0x10, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x7f, 0xff, 0, 4};
  swapRH(reinterpret_cast<qz_resource_handle_t*>(h));
  unsigned char want[20] = {0x02, 0x00, 0x05, 0x00, 1, 0, 0, 0x10, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0xff, 0x7f};
  EXPECT_EQ(memcmp(h, want, 20), 0);
  // A string length past the end is refused, not followed.
  alignas(4) unsigned char vals[8] = {0, 0, 0, 100, 'a', 'b', 0, 0};
  char* p = reinterpret_cast<char*>(vals);
  qz_data_type_t t[1] = {QZ_CHAR_PTR};
  EXPECT_THROW(swapPackedValues(&p, p + 8, t, 1), kelvo_base::CErrorException);
  unsigned char ok[8] = {0, 0, 0, 2, 'a', 'b', 0, 0};
  memcpy(vals, ok, 8);
  p = reinterpret_cast<char*>(vals);
  swapPackedValues(&p, p + 8, t, 1);
  EXPECT_EQ(p, reinterpret_cast<char*>(vals) + 8);
  EXPECT_EQ(vals[0], 2);
}

// Truncated and damaged big-endian buffers: converted within their bounds
// or refused, never read outside (the sanitizer watches the allocation).
TEST_F(ByteOrder, TruncatedAndDamagedForeignBuffersStayInBounds) {
  Bytes be = load("all.be");
  auto attempt = [](const Bytes& img) {
    Buf b(img);
    try {
      int rc = swapUpdByteOrder(nullptr, b.p, b.len);
      if (rc == 0) unpackBuffer(nullptr, b.p, b.len);
    } catch (const kelvo_base::CErrorException& e) {
      EXPECT_EQ(msgOf(e), 65);
    }
  };
  for (size_t len = 0; len < be.size(); ++len) attempt(Bytes(be.begin(), be.begin() + long(len)));
  for (size_t len = 16; len < be.size(); len += 4) {
    Bytes b(be.begin(), be.begin() + long(len));
    uint32_t l = __builtin_bswap32(uint32_t(len));
    memcpy(&b[0], &l, 4);
    memcpy(&b[8], &l, 4);
    attempt(b);
  }
  for (size_t i = 0; i < be.size(); ++i)
    for (unsigned char x : {0x01, 0x40, 0xff}) {
      Bytes b = be;
      b[i] ^= x;
      attempt(b);
    }
}

}  // namespace
