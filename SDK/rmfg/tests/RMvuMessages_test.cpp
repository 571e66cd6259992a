// The update group's wire messages against an independent struct codec
// (rmvu_codec.py), and the receivers' refusals of malformed input.
#include "RMvuMessages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RMAgCmdMsg.h"
#include "errors/RMExceptions.h"

using namespace kelvo_rmf3v;
using Bytes = std::vector<unsigned char>;

namespace {

// The limit of 0 makes the builders fall back to 2048-byte pieces, as the sizing tests check. The
// node id has eight different bytes, so a swap that misplaces one shows up in the comparison.
const RMvuSender kSelf{0x0102030405060708ull, 3, 2, 0};

Bytes bytesOf(const void* p, size_t n) {
  auto* c = static_cast<const unsigned char*>(p);
  return Bytes(c, c + n);
}

// Takes the size from the message's own header, so it fits only a message in native byte order, as
// the builders leave it.
Bytes msgBytes(const RMVuMsgBuffer& b) { return bytesOf(b.msgU.pV2, b.msgU.pV2->length); }

// A malloc'd copy, as group services hands a message over.
struct Copy {
  void* p;
  uint32_t len;
  // The block has exactly the message's size, so a memory checker can catch a read past it. An
  // empty message still gets one byte, since malloc(0) may return null.
  explicit Copy(const Bytes& b) : p(malloc(b.size() ? b.size() : 1)), len(uint32_t(b.size())) {
    memcpy(p, b.data(), b.size());
  }
  ~Copy() { free(p); }
  Bytes bytes() const { return bytesOf(p, len); }
};

struct Buffer : RMVuMsgBuffer {
  // Starts with no storage and length 0; the build functions allocate on first use and keep the
  // block for later messages, so one Buffer can serve a whole test.
  Buffer() : RMVuMsgBuffer{0, {nullptr}} {}
  ~Buffer() { RMvuFreeBuffer(*this); }
};

struct Area : RMvuRecvArea {
  ~Area() { RMvuFreeRecvArea(*this); }
};

// The pattern runs 3, 10, 17 and repeats after 256 bytes. A full piece carries 2008 bytes, no
// multiple of 256, so pieces put together in the wrong order do not compare equal. The codec has
// to produce the same bytes.
Bytes data5000() {
  Bytes d(5000);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
  return d;
}

class RMvuWire : public ::testing::Test {
 protected:
  static std::string dir;
  static void SetUpTestSuite() {
    char t[] = "/tmp/rmvu_codec.XXXXXX";
    // mkdtemp fills in the X's in place, so the template has to be a writable array and not a
    // literal.
    dir = mkdtemp(t);
    std::string cmd = std::string("python3 ") + RMVU_CODEC + " " + dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running. On a big-endian host the .be files would
    // already be native and every comparison with a .le file would be wrong.
    if (RMvuHostIsBigEndian()) GTEST_SKIP() << "the golden native form is little-endian";
  }
  // A file the codec did not write fails the test but still yields empty bytes, so the caller goes
  // on and its comparison fails as well.
  static Bytes load(const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};
std::string RMvuWire::dir;

// Sends the 5000 bytes in pieces as the sender loop does; every piece
// matches the codec's and reassembles to the data.
void sendAndCompare(const std::string& prefix, uint32_t firstFlags, int count,
                    Bytes (*load)(const std::string&)) {
  Bytes data = data5000();
  Buffer buf;
  Area area;
  // Only this first call carries the flags. The calls in the loop pass 0, which makes the builder
  // go on after the piece that buf still holds, so buf must not be touched in between.
  RMvuBuildSendMsg(kSelf, kRMvuReqData, buf, firstFlags, data.data(), uint32_t(data.size()), "en_US");
  int i = 0;
  // A message of length 0 is the sender's sign that everything has gone out; the call after the
  // last piece produces it.
  for (; buf.msgU.pV2->length != 0; ++i) {
    // Stops a sender that never reaches its end, and keeps load from asking for a piece the codec
    // did not write.
    ASSERT_LT(i, count);
    EXPECT_EQ(msgBytes(buf), load(prefix + std::to_string(i) + ".le")) << "piece " << i;
    EXPECT_LE(buf.bufferLength, 2048u);
    // The receiver answers 0 while bytes are missing and 1 for the piece that completes the whole,
    // so 1 may come only with the last of count pieces.
    EXPECT_EQ(RMvuAccumulateMsg(area, buf.msgU.pV2, buf.msgU.pV2->length), i + 1 == count ? 1 : 0);
    RMvuBuildSendMsg(kSelf, kRMvuReqData, buf, 0, data.data(), uint32_t(data.size()), "en_US");
  }
  EXPECT_EQ(i, count);
  ASSERT_EQ(area.itsRecvdMsgLength, 5000u);
  EXPECT_EQ(bytesOf(area.pItsRecvdMsgBlob, 5000), data);
  EXPECT_EQ(area.itsRecvdMsgProvider, 3u);
  EXPECT_STREQ(area.itsRecvdLCMessage, "en_US");
}

}  // namespace

TEST_F(RMvuWire, PiecesAtTheUnknownLimitAndWithASmallFirstPiece) {
  // With a 40-byte header a 2048-byte piece holds 2008 data bytes, so 5000 go out as 2008 + 2008 +
  // 984. The small first piece in the next call leaves too much for two more pieces and makes it
  // four.
  sendAndCompare("p2048_", kRMvuFirstPiece, 3, &RMvuWire::load);
  sendAndCompare("p3_", kRMvuFirstPiece | kRMvuSmallFirstPiece, 4, &RMvuWire::load);
}

TEST_F(RMvuWire, BigEndianMessagesBecomeNative) {
  // Pieces of request code 1 and 64, error messages: every field swapped,
  // the locale, data and texts untouched, bit 0 of sourceEnv cleared.
  for (const char* name : {"p2048_0", "p3_3", "cmdpiece", "err56", "err94", "err107", "errall"}) {
    Copy m(load(std::string(name) + ".be"));
    // The conversion is done in place, so m itself is compared afterwards; the returned pointer
    // only tells an accepted message from a refused one.
    ASSERT_NE(RMvuReadMessage(m.p, m.len), nullptr) << name;
    EXPECT_EQ(m.bytes(), load(std::string(name) + ".le")) << name;
    // Native already: nothing more happens.
    RMvuByteSwapMsg(m.p, m.len);
    EXPECT_EQ(m.bytes(), load(std::string(name) + ".le")) << name;
  }
  // Layout 1 is never swapped.
  Copy v1(load("v1piece.be"));
  RMvuByteSwapMsg(v1.p, v1.len);
  EXPECT_EQ(v1.bytes(), load("v1piece.be"));
}

TEST_F(RMvuWire, ShortOrDisagreeingMessagesAreSwappedOnlyAsFarAsTheyReach) {
  // Argument slots past the message's length stay unswapped.
  Bytes be = load("err94.be");
  // The length is big-endian in bytes 4 to 7, so byte 7 is its low byte: 94 becomes 60. The
  // argument slots begin at byte 56, and 60 leaves room for none of the two 16-byte slots.
  be[7] = 60;  // length 60 < 56 + 16 * 2
  Copy m(be);
  EXPECT_EQ(RMvuReadMessage(m.p, m.len), nullptr);  // disagrees with the 94 bytes given
  Bytes got = m.bytes();
  EXPECT_EQ(got[0], 0);
  // Everything from the first slot on is still as it was sent, although argcnt speaks of two
  // slots.
  EXPECT_EQ(Bytes(got.begin() + 56, got.end()), Bytes(be.begin() + 56, be.end()));
  // A header that claims more than was received swaps only what is there.
  Bytes p = load("p2048_0.be");
  // 36 bytes end inside the 40-byte fixed part of a data piece, while the length field still names
  // the full piece. The last four bytes, 32 to 35, must come back unswapped.
  Copy cut(Bytes(p.begin(), p.begin() + 36));
  EXPECT_EQ(RMvuReadMessage(cut.p, cut.len), nullptr);
  Bytes after = cut.bytes();
  EXPECT_EQ(Bytes(after.begin() + 32, after.end()), Bytes(p.begin() + 32, p.begin() + 36));
}

TEST_F(RMvuWire, ErrorMessagesOfTheExample) {
  cu_arg_t args[2] = {};
  args[0].cu_arg_type = CU_ARG_INT32;
  args[0].cu_arg_value.cu_int32 = 12;
  args[1].cu_arg_type = CU_ARG_CHAR_STR;
  args[1].cu_arg_value.cu_str = const_cast<char*>("fopen");
  Buffer buf;
  // No texts, no arguments: the message ends at its fixed part.
  cu_error_t bare{0x18031, nullptr, nullptr, 1, 2, nullptr, 0, nullptr};
  RMvuBuildErrorMsg(kSelf, 1, buf, "en_US", &bare);
  EXPECT_EQ(msgBytes(buf), load("err56.le"));
  cu_error_t e{0x18027, nullptr, nullptr, 1, 1, nullptr, 2, args};
  // 56 bytes of fixed part, two slots of 16 and "fopen" with its NUL make 56 + 32 + 6 = 94. The
  // integer 12 sits in its slot and adds no text.
  RMvuBuildErrorMsg(kSelf, 2, buf, "en_US", &e);
  EXPECT_EQ(msgBytes(buf), load("err94.le"));
  // The catalog name adds 8 bytes and the default text 5, each with its NUL, which takes the
  // message from 94 to 107.
  e.cu_msg_cat = const_cast<char*>("qzr.cat");
  e.cu_msg_default = const_cast<char*>("%2$s");
  RMvuBuildErrorMsg(kSelf, 2, buf, "en_US", &e);  // the buffer is reused
  EXPECT_EQ(msgBytes(buf), load("err107.le"));

  cu_error_t* back = nullptr;
  // Turns the message just built back into an error. The texts that were given return, and the
  // identifier that was null stays null instead of becoming an empty string.
  RMvuConvertMsgToError(buf.msgU.pV2, buf.msgU.pV2->length, &back);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->cu_error_id, 0x18027);
  EXPECT_STREQ(back->cu_msg_cat, "qzr.cat");
  EXPECT_STREQ(back->cu_msg_default, "%2$s");
  EXPECT_EQ(back->cu_qvdr_id, nullptr);
  ASSERT_EQ(back->cu_arg_cnt, 2u);
  EXPECT_EQ(back->cu_args[0].cu_arg_value.cu_int32, 12);
  EXPECT_STREQ(back->cu_args[1].cu_arg_value.cu_str, "fopen");
  // The converted error belongs to the caller, who has to release it.
  cu_rel_error_1(back);
}

TEST_F(RMvuWire, EveryArgumentTypeDecodes) {
  // Starts from the big-endian file, so each value below has gone through the byte swap as well as
  // the decoding.
  Copy m(load("errall.be"));
  ASSERT_NE(RMvuReadMessage(m.p, m.len), nullptr);
  cu_error_t* e = nullptr;
  RMvuConvertMsgToError(m.p, m.len, &e);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->cu_error_id, 7);
  EXPECT_EQ(e->cu_msg_set, 2);
  EXPECT_EQ(e->cu_msg_num, 9);
  EXPECT_STREQ(e->cu_qvdr_id, "ffdc");
  ASSERT_EQ(e->cu_arg_cnt, 8u);
  const cu_arg_t* a = e->cu_args;
  EXPECT_EQ(a[0].cu_arg_type, CU_ARG_INT32);
  // Negative values show that the sign survives the swap at both widths.
  EXPECT_EQ(a[0].cu_arg_value.cu_int32, -5);
  EXPECT_EQ(a[1].cu_arg_type, CU_ARG_INT64);
  EXPECT_EQ(a[1].cu_arg_value.cu_int64, -6);
  EXPECT_EQ(a[2].cu_arg_value.cu_int64, 0x1122334455667788);
  EXPECT_EQ(a[3].cu_arg_type, CU_ARG_DOUBLE);
  EXPECT_EQ(a[3].cu_arg_value.cu_double, 2.5);
  EXPECT_EQ(a[4].cu_arg_type, CU_ARG_INT32);  // reserved carries nothing
  EXPECT_STREQ(a[5].cu_arg_value.cu_str, "str");
  EXPECT_EQ(a[6].cu_arg_type, CU_ARG_PTR);
  // The pointer travels as a plain number; it is compared and not followed.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a[6].cu_arg_value.cu_ptr), 0x1000u);
  EXPECT_EQ(a[7].cu_arg_value.cu_int32, 0);  // unknown type
  cu_rel_error_1(e);
}

TEST_F(RMvuWire, StateValues) {
  // The value a vote carries.
  RMvuGrpState s{};
  // The fill makes a field that RMvuCompleteState forgets show up as 0xAB in the 16 bytes compared
  // below. The version is set after the fill because it is the caller's part of the value.
  memset(&s, 0xAB, sizeof s);
  s.version = 0x0102030405060708ull;
  RMvuCompleteState(s, 2);
  EXPECT_EQ(bytesOf(&s, 16), load("state.le"));
  // The second argument is the protocol version: with 1 the state is marked as the older layout,
  // stateVers 0, and its length remains 16.
  RMvuCompleteState(s, 1);
  EXPECT_EQ(s.stateVers, 0);
  EXPECT_EQ(s.length, 16);

  Copy be(load("state.be"));
  ASSERT_NE(RMvuReadState(be.p, 16), nullptr);
  EXPECT_EQ(be.bytes(), load("state.le"));
  Copy old(load("state0.be"));  // the older layout is not swapped
  ASSERT_NE(RMvuReadState(old.p, 16), nullptr);
  EXPECT_EQ(old.bytes(), load("state0.be"));
  // One byte less than the 16 of a state is refused, whatever the content.
  EXPECT_EQ(RMvuReadState(be.p, 15), nullptr);
  // The state was made native by the first read, so a native 2 can be stored directly; it stands
  // for a layout the receiver does not know.
  static_cast<RMvuGrpState*>(be.p)->stateVers = 2;
  EXPECT_EQ(RMvuReadState(be.p, 16), nullptr);
}

TEST_F(RMvuWire, CommandMessages) {
  // Handles as the codec writes them in little-endian order.
  auto rh = [](uint32_t n) {
    qz_resource_handle_t h;
    // The header packs two 16-bit halves: for n = 1 they are 0x0021 and 0x8001, giving 0x80010021.
    // Every word depends on n, so handles that change places are noticed.
    h.qz_header = (0x20 + n) | ((0x8000u | n) << 16);
    h.qz_id.qz_id[0] = 0x11110000 + n;
    h.qz_id.qz_id[1] = 0x22220000 + n;
    h.qz_id.qz_id[2] = 0x33330000 + n;
    h.qz_id.qz_id[3] = 0x40000000 + n;
    return h;
  };
  qz_resource_handle_t h[5] = {rh(0), rh(1), rh(2), rh(3), rh(4)};
  // The supporters of all targets stand in one list, and counts says how many belong to each
  // target in turn. Sizes follow from 8 bytes of op and target count, 24 per target and 20 per
  // supporter: 8 + 24 = 32, 8 + 24 + 2 * 20 = 72 and 8 + 2 * 24 + 3 * 20 = 116.
  struct Case {
    const char* name;
    uint32_t op, numTargets;
    std::vector<const qz_resource_handle_t*> targets;
    std::vector<uint32_t> counts;
    std::vector<const qz_resource_handle_t*> supporters;
  } cases[] = {
      {"cmd32", 2, 1, {&h[0]}, {}, {}},
      {"cmd72", 1, 1, {&h[0]}, {3}, {&h[1], nullptr, &h[2]}},  // a null supporter is left out
      {"cmd116", 1, 2, {&h[0], &h[1]}, {2, 1}, {&h[2], &h[3], &h[4]}},
  };
  for (const Case& c : cases) {
    uint32_t len = 0;
    // Without counts a null pointer is passed, as for a command that carries no supporters. The
    // result is one malloc'd block that the caller frees.
    CmdMsg* cmd = RMAgBuildCmd(c.op, c.numTargets, c.targets.data(), c.counts.empty() ? nullptr : c.counts.data(),
                               c.supporters.data(), &len);
    EXPECT_EQ(bytesOf(cmd, len), load(std::string(c.name) + ".le")) << c.name;
    free(cmd);
    Copy be(load(std::string(c.name) + ".be"));
    // The check accepts the message while it is still big-endian and must leave it so, since the
    // swap that follows starts from the same bytes.
    EXPECT_TRUE(RMAgCheckCmd(be.p, be.len));
    ASSERT_TRUE(RMAgByteSwapCmd(be.p, be.len)) << c.name;
    EXPECT_EQ(be.bytes(), load(std::string(c.name) + ".le")) << c.name;
    ASSERT_TRUE(RMAgByteSwapCmd(be.p, be.len));  // native: unchanged
    EXPECT_EQ(be.bytes(), load(std::string(c.name) + ".le")) << c.name;
  }
  // Each target sees exactly its own run of supporters.
  Copy m(load("cmd116.le"));
  std::vector<std::vector<uint32_t>> seen;
  // The callback is a plain function pointer, so the lambda captures nothing and reaches seen
  // through the token.
  ASSERT_TRUE(RMAgForEachTarget(
      m.p, m.len,
      [](void* tok, uint32_t, const CmdMsgTarget*, const qz_resource_handle_t* s, uint32_t n) {
        auto& out = *static_cast<std::vector<std::vector<uint32_t>>*>(tok);
        out.emplace_back();
        // The low byte of the last id word is the n given to rh, which turns each handle back into
        // its number.
        for (uint32_t k = 0; k < n; ++k) out.back().push_back(s[k].qz_id.qz_id[3] & 0xFF);
      },
      &seen));
  // The counts are 2 and 1, so the first target gets handles 2 and 3 and the second gets handle 4.
  EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{2, 3}, {4}}));
}

TEST_F(RMvuWire, CommandCountsAreCheckedBeforeAnySwap) {
  Bytes be = load("cmd116.be");
  // Each case overwrites bytes at position at and passes len as the received length. Five targets
  // would need 8 + 5 * 24 = 128 bytes. 0x0AAAAAAB targets of 24 bytes come to 2^32 + 8, which in
  // 32 bits looks like 8. Byte 28 starts the first target's supporter count: 3 there plus the
  // second target's 1 need 136 bytes, and 0xFFFFFFFF plus 1 wraps to 0.
  struct Case {
    const char* what;
    size_t at;
    std::vector<unsigned char> set;
    uint32_t len;
  } cases[] = {
      {"one byte short", 0, {}, 115},
      {"shorter than op and count", 0, {}, 7},
      {"targets past the end", 4, {0, 0, 0, 5}, 116},
      {"target count that wraps", 4, {0x0A, 0xAA, 0xAA, 0xAB}, 116},
      {"supporters past the end", 8 + 20, {0, 0, 0, 3}, 116},
      {"supporter count that wraps", 8 + 20, {0xFF, 0xFF, 0xFF, 0xFF}, 116},
  };
  for (const Case& c : cases) {
    Bytes b = be;
    for (size_t k = 0; k < c.set.size(); ++k) b[c.at + k] = c.set[k];
    Copy m(b);
    EXPECT_FALSE(RMAgCheckCmd(m.p, c.len)) << c.what;
    EXPECT_FALSE(RMAgByteSwapCmd(m.p, c.len)) << c.what;
    // A refusal has to come before the first field is changed, otherwise the message would be left
    // half in each byte order.
    EXPECT_EQ(m.bytes(), b) << c.what << ": nothing swapped";
    EXPECT_FALSE(RMAgForEachTarget(m.p, c.len, [](void*, uint32_t, const CmdMsgTarget*, const qz_resource_handle_t*,
                                                   uint32_t) { ADD_FAILURE(); },
                                   nullptr))
        << c.what;
  }
  // op 0: nothing is done.
  Bytes zero = be;
  // The op is the first four bytes, and zero reads the same in both byte orders. The call succeeds
  // and leaves the rest big-endian.
  memset(zero.data(), 0, 4);
  Copy z(zero);
  EXPECT_TRUE(RMAgByteSwapCmd(z.p, z.len));
  EXPECT_EQ(z.bytes(), zero);
}

TEST(RMvuPieces, EmptyDataAndBufferSizing) {
  Buffer buf;
  RMvuSender self = kSelf;
  // Null data is allowed with length 0. The very first message is then already the end mark, yet
  // the buffer has been allocated.
  RMvuBuildSendMsg(self, kRMvuReqData, buf, kRMvuFirstPiece, nullptr, 0, nullptr);
  EXPECT_EQ(buf.msgU.pV2->length, 0u);  // nothing to send
  EXPECT_EQ(buf.bufferLength, 2048u);
  // A larger limit: the buffer is the data plus the header rounded up to 4096.
  Buffer big;
  self.limit = 64 * 1024;
  std::vector<char> d(5000, 'x');
  RMvuBuildSendMsg(self, kRMvuReqCommand, big, kRMvuFirstPiece, d.data(), 5000, "C");
  // 5000 + 40 = 5040 bytes, rounded up to the next multiple of 4096, is 8192, well below the 64
  // KiB limit; all the data fits into one piece.
  EXPECT_EQ(big.bufferLength, 8192u);
  EXPECT_EQ(big.msgU.pV2->length, 5040u);
  EXPECT_EQ(big.msgU.pV2->reqCode, kRMvuReqCommand);
  RMvuBuildSendMsg(self, kRMvuReqCommand, big, 0, d.data(), 5000, "C");
  EXPECT_EQ(big.msgU.pV2->length, 0u);
  // Smaller data later: the buffer does not shrink.
  RMvuBuildSendMsg(self, kRMvuReqData, big, kRMvuFirstPiece, d.data(), 10, "C");
  EXPECT_EQ(big.bufferLength, 8192u);
}

TEST(RMvuPieces, HeaderLayouts) {
  RMvuSender v1 = kSelf;
  v1.protocolVersion = 1;
  RMvuMsgHdr h;
  // The fill shows up in any field the initializer leaves alone; unused and pad are therefore
  // checked for zero.
  memset(&h, 0xEE, sizeof h);
  RMvuInitMsgHdr(v1, &h, 2, 72, "de_DE.UTF-8");
  // Both layouts are written into the same storage, and the sender's protocol version decides
  // which one it is.
  const auto* h1 = reinterpret_cast<const RMvuMsgHdrV1*>(&h);
  EXPECT_EQ(h1->version, 1);
  EXPECT_EQ(memcmp(h1->lcMessage, "de_DE.U\0", 8), 0);  // cut to 7 characters
  EXPECT_STREQ(RMvuMsgLocale(&h), "de_DE.U");
  EXPECT_EQ(h1->unused, 0u);
  // A null locale becomes an empty string, so a receiver can read the field without a special
  // case.
  RMvuInitMsgHdr(kSelf, &h, 2, 72, nullptr);
  EXPECT_EQ(h.version, 2);
  EXPECT_EQ(h.pad, 0u);
  EXPECT_EQ(h.lcMessage[0], 0);
  EXPECT_EQ(h.nodeId, kSelf.nodeId);
  EXPECT_EQ(h.provider, 3u);
}

TEST(RMvuPieces, OnePieceDeliveryRefusesLongerData) {
  Buffer buf;
  std::vector<char> d(2009);
  // 2009 + 40 is one byte more than the 2048 of the unknown limit. A single piece cannot be
  // continued, so the builder throws instead of cutting; the same buffer then takes 2008 bytes.
  EXPECT_THROW(RMvuBuildSinglePiece(kSelf, kRMvuReqData, buf, d.data(), 2009, nullptr), kelvo_rmf::RMOperError);
  RMvuBuildSinglePiece(kSelf, kRMvuReqData, buf, d.data(), 2008, nullptr);
  EXPECT_EQ(buf.msgU.pV2->length, 2048u);
}

TEST(RMvuReassembly, EveryPieceIsChecked) {
  // A whole of 100 bytes from node 3 in pieces of 40 data bytes.
  std::vector<char> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i);
  // Builds a valid piece of the 100-byte whole, ready to be spoiled. offset + n must not exceed
  // 100, because the data is copied from the source vector.
  auto make = [&](uint32_t offset, uint32_t n) {
    std::vector<char> m(40 + n);
    auto* p = reinterpret_cast<RMvuSendMsg*>(m.data());
    RMvuInitMsgHdr(kSelf, &p->hdr, kRMvuReqData, 40 + n, "C");
    p->totalLength = 100;
    p->offset = offset;
    memcpy(m.data() + 40, data.data() + offset, n);
    return m;
  };
  // spoil damages one property of an otherwise valid piece just before it is handed over, so each
  // refusal has a single cause.
  struct Case {
    const char* what;
    void (*spoil)(RMvuSendMsg*);
    uint32_t offset, n;
  } cases[] = {
      {"another sender", [](RMvuSendMsg* p) { p->hdr.provider = 4; }, 40, 40},
      {"another request code", [](RMvuSendMsg* p) { p->hdr.reqCode = kRMvuReqCommand; }, 40, 40},
      {"another whole", [](RMvuSendMsg* p) { p->totalLength = 200; }, 40, 40},
      {"past the whole", [](RMvuSendMsg*) {}, 80, 40},
      {"a hole before it", [](RMvuSendMsg*) {}, 60, 40},
      {"bytes that came already", [](RMvuSendMsg*) {}, 20, 40},
      {"offset past the whole", [](RMvuSendMsg*) {}, 0xFFFFFFF0u, 0},
      {"length below the header", [](RMvuSendMsg* p) { p->hdr.length = 39; }, 40, 40},
      {"length above what came", [](RMvuSendMsg* p) { p->hdr.length = 81; }, 40, 40},
  };
  Area area;
  // A continuation before any first piece.
  std::vector<char> early = make(40, 40);
  // Offset 40 with nothing collected has no whole to belong to, so the answer is -1 and the area
  // stays ready for a first piece.
  EXPECT_EQ(RMvuAccumulateMsg(area, early.data(), uint32_t(early.size())), -1);
  std::vector<char> first = make(0, 40);
  ASSERT_EQ(RMvuAccumulateMsg(area, first.data(), uint32_t(first.size())), 0);
  for (const Case& c : cases) {
    // Offsets above 60 cannot go through make, which would read past the 100 source bytes. Those
    // cases start from an empty piece and get their size, offset and length by hand, as for offset
    // 80 with 40 bytes, which would end at 120.
    std::vector<char> m = make(c.offset <= 60 ? c.offset : 0, c.offset <= 60 ? c.n : 0);
    if (c.offset > 60) {
      m.resize(40 + c.n);
      reinterpret_cast<RMvuSendMsg*>(m.data())->offset = c.offset;
      reinterpret_cast<RMvuSendMsg*>(m.data())->hdr.length = 40 + c.n;
    }
    c.spoil(reinterpret_cast<RMvuSendMsg*>(m.data()));
    EXPECT_EQ(RMvuAccumulateMsg(area, m.data(), uint32_t(m.size())), -1) << c.what;
  }
  // The refused pieces left the whole as it was.
  std::vector<char> second = make(40, 40), last = make(80, 20);
  // Bytes 40 to 79 and then 80 to 99 complete the whole. Had a refused piece moved the expected
  // offset, this one would be taken for a hole or a repeat.
  EXPECT_EQ(RMvuAccumulateMsg(area, second.data(), uint32_t(second.size())), 0);
  EXPECT_EQ(RMvuAccumulateMsg(area, last.data(), uint32_t(last.size())), 1);
  EXPECT_EQ(std::vector<char>(area.pItsRecvdMsgBlob, area.pItsRecvdMsgBlob + 100), data);
  // A complete whole takes no further continuation; a first piece longer
  // than its whole is refused.
  EXPECT_EQ(RMvuAccumulateMsg(area, last.data(), uint32_t(last.size())), -1);
  std::vector<char> over = make(0, 40);
  reinterpret_cast<RMvuSendMsg*>(over.data())->totalLength = 30;
  EXPECT_EQ(RMvuAccumulateMsg(area, over.data(), uint32_t(over.size())), -1);
}

TEST(RMvuReassembly, AWholeAboveTheBoundIsRefusedByItsFirstPiece) {
  // A first piece of 40 header bytes and 8 data bytes that announces total bytes for the whole.
  auto first = [](uint32_t total) {
    std::vector<char> m(48);
    auto* p = reinterpret_cast<RMvuSendMsg*>(m.data());
    RMvuInitMsgHdr(kSelf, &p->hdr, kRMvuReqData, 48, "C");
    p->totalLength = total;
    p->offset = 0;
    return m;
  };
  unsetenv("RMFG_MAX_UPDATE_LENGTH");
  EXPECT_EQ(RMvuMaxMessageLength(), kRMvuDefaultMaxMessage);
  Area area;
  std::vector<char> small = first(100);
  ASSERT_EQ(RMvuAccumulateMsg(area, small.data(), 48), 0);
  // The address is kept to show that a refused first piece neither frees nor replaces the storage
  // of the whole in progress.
  char* kept = area.pItsRecvdMsgBlob;
  // 4 GiB announced: refused before any allocation, the whole in progress kept.
  for (uint32_t total : {0xFFFFFFFFu, kRMvuDefaultMaxMessage + 1}) {
    std::vector<char> huge = first(total);
    EXPECT_EQ(RMvuAccumulateMsg(area, huge.data(), 48), -1) << total;
    EXPECT_EQ(area.pItsRecvdMsgBlob, kept);
    EXPECT_EQ(area.itsRecvdMsgLength, 100u);
  }
  // The bound is a setting; values that are no positive 32-bit number leave the default.
  struct Case {
    const char* setting;
    uint32_t bound;
  } cases[] = {{"64", 64}, {"4294967295", 0xFFFFFFFFu}, {"0", kRMvuDefaultMaxMessage},
               {"-5", kRMvuDefaultMaxMessage}, {"4294967296", kRMvuDefaultMaxMessage},
               {"12k", kRMvuDefaultMaxMessage}, {"", kRMvuDefaultMaxMessage}};
  for (const Case& c : cases) {
    // The setting is read at each call, so a change takes effect without a restart.
    setenv("RMFG_MAX_UPDATE_LENGTH", c.setting, 1);
    EXPECT_EQ(RMvuMaxMessageLength(), c.bound) << c.setting;
  }
  setenv("RMFG_MAX_UPDATE_LENGTH", "64", 1);
  std::vector<char> atBound = first(64), above = first(65);
  // The bound itself is still allowed: 65 is refused and 64 accepted. The accepted first piece
  // also replaces the unfinished whole of 100 bytes.
  EXPECT_EQ(RMvuAccumulateMsg(area, above.data(), 48), -1);
  EXPECT_EQ(RMvuAccumulateMsg(area, atBound.data(), 48), 0);
  EXPECT_EQ(area.itsRecvdMsgLength, 64u);
  // The environment belongs to the process, so a setting left behind would change the bound for
  // later tests.
  unsetenv("RMFG_MAX_UPDATE_LENGTH");
}

TEST(RMvuErrorMessages, LongTextsAreCutToTheBuffer) {
  std::string longText(10000, 'q');
  std::vector<cu_arg_t> args(300);
  for (auto& a : args) {
    a.cu_arg_type = CU_ARG_CHAR_STR;
    a.cu_arg_value.cu_str = const_cast<char*>("argument");
  }
  // limit is what the sender is told and cap the buffer expected from it: 0 gives 2048, 64 KiB
  // gives 4096 for an error message, and 1024 is taken as it is.
  struct Case {
    uint32_t limit, cap;
    uint32_t nargs;
  } cases[] = {{0, 2048, 2}, {64 * 1024, 4096, 2}, {1024, 1024, 300}};
  for (const Case& c : cases) {
    RMvuSender self = kSelf;
    self.limit = c.limit;
    cu_error_t e{5, const_cast<char*>("id"), const_cast<char*>("c.cat"), 1, 2, const_cast<char*>(longText.c_str()),
                 c.nargs, args.data()};
    Buffer buf;
    RMvuBuildErrorMsg(self, 1, buf, nullptr, &e);
    ASSERT_EQ(buf.bufferLength, c.cap);
    const auto* m = reinterpret_cast<const RMvuErrorMsg*>(buf.msgU.pV2);
    EXPECT_LE(m->hdr.length, c.cap);
    cu_error_t* back = nullptr;
    RMvuConvertMsgToError(m, m->hdr.length, &back);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->cu_qvdr_id, "id");
    if (c.nargs == 2) {
      // The default text takes what is left but room for nothing after it.
      EXPECT_EQ(m->hdr.length, c.cap);
      // After the fixed part come two slots (32), "id" (3) and "c.cat" (6), and one byte goes to
      // the text's own NUL, so 2048 leaves 1950 characters and 4096 leaves 3998. The string
      // arguments follow the text and come back empty.
      EXPECT_EQ(strlen(back->cu_msg_default), c.cap - 56 - 32 - 3 - 6 - 1);
      EXPECT_STREQ(back->cu_args[0].cu_arg_value.cu_str, "");
    } else {
      // The slots that fit, the catalog cut to the last bytes.
      EXPECT_EQ(back->cu_arg_cnt, (1024u - 56) / 16);
      EXPECT_STREQ(back->cu_msg_cat, "c.ca");
      EXPECT_EQ(back->cu_msg_default, nullptr);
    }
    cu_rel_error_1(back);
  }
}

TEST(RMvuErrorMessages, MalformedMessagesAreRefused) {
  cu_arg_t arg{};
  arg.cu_arg_type = CU_ARG_CHAR_STR;
  arg.cu_arg_value.cu_str = const_cast<char*>("node");
  cu_error_t e{5, const_cast<char*>("id"), nullptr, 1, 2, const_cast<char*>("text %1$s"), 1, &arg};
  Buffer buf;
  RMvuBuildErrorMsg(kSelf, 1, buf, nullptr, &e);
  // The slot fills bytes 56 to 71, "id" 72 to 74, the default text 75 to 84 and "node" 85 to 89. A
  // length of 84 therefore cuts off just the NUL of the default text, and byte 89 is the NUL of
  // the argument.
  const uint32_t len = buf.msgU.pV2->length;  // 56 + 16 + 3 + 10 + 5 = 90
  ASSERT_EQ(len, 90u);
  std::vector<char> good(reinterpret_cast<char*>(buf.msgU.pV2), reinterpret_cast<char*>(buf.msgU.pV2) + len);
  struct Case {
    const char* what;
    void (*spoil)(RMvuErrorMsg*);
    uint32_t given;
  } cases[] = {
      {"shorter than the fixed part", [](RMvuErrorMsg* m) { m->hdr.length = 55; }, 90},
      {"longer than what came", [](RMvuErrorMsg*) {}, 89},
      {"slots past the end", [](RMvuErrorMsg* m) { m->argcnt = 3; }, 90},
      {"identifier past the end", [](RMvuErrorMsg* m) { m->qvdr_ofs = 90; }, 90},
      {"default without its NUL", [](RMvuErrorMsg* m) { m->hdr.length = 84; }, 90},
      {"string argument past the end", [](RMvuErrorMsg* m) { m->args[0].arg_value.arg_str_ofs = 0x10000; }, 90},
      {"string argument without its NUL", [](RMvuErrorMsg* m) { reinterpret_cast<char*>(m)[89] = 'x'; }, 90},
  };
  for (const Case& c : cases) {
    std::vector<char> m = good;
    c.spoil(reinterpret_cast<RMvuErrorMsg*>(m.data()));
    cu_error_t* out = nullptr;
    EXPECT_THROW(RMvuConvertMsgToError(m.data(), c.given, &out), kelvo_rmf::RMInternalError) << c.what;
    // out stays null when the conversion throws, so the caller has nothing to release.
    EXPECT_EQ(out, nullptr) << c.what;
  }
  cu_error_t* out = nullptr;
  RMvuConvertMsgToError(good.data(), len, &out);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out->cu_args[0].cu_arg_value.cu_str, "node");
  cu_rel_error_1(out);
  // An error id of -1 is an error like any other.
  reinterpret_cast<RMvuErrorMsg*>(good.data())->error_id = 0xFFFFFFFF;
  out = nullptr;
  RMvuConvertMsgToError(good.data(), len, &out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->cu_error_id, -1);
  cu_rel_error_1(out);
}
