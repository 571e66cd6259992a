/*
 * Checks the packet header both as wire bytes and as fields. Packet wraps a zeroed buffer in a
 * one-element message vector, and encoding and decoding change that buffer in place. The type
 * travels high byte first, while the other seven fields keep the sender's byte order, which is
 * marked by bits in the type. Decoding therefore swaps those fields only when the marker is not
 * little-endian. The remaining tests cover the type bits, sequence comparison and length limits.
 */
#include "qzrm_hdr.h"

#include <gtest/gtest.h>
#include <string.h>

#include "qzrm_errno.h"

namespace {

// The vector points into the object itself, so a copied Packet would still refer to the bytes of
// the first one.
struct Packet {
  unsigned char bytes[PRM_HDR_SIZE];
  struct iovec iov{bytes, sizeof bytes};
  struct msghdr msg{};
  Packet() {
    memset(bytes, 0, sizeof bytes);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
  }
  PrmHdr_t* hdr() { return reinterpret_cast<PrmHdr_t*>(bytes); }
};

// Most fields have two different bytes, so a missing or extra swap shows up in the comparison.
PrmHdr_t sample() {
  PrmHdr_t h{};
  h.MsgType = PRM_DATA | PRM_OOB_MSG | PRM_NOACK_MSG;
  h.Length = 0x0123;
  h.SrcNode = 3;
  h.DestNode = PRM_MCAST_NODE;
  h.ConnNbr = -2;
  h.PresumedNxt = 0xfffe;
  h.SeqNbr1 = 0xabcd;
  h.SeqNbr2 = 0x0102;
  return h;
}

TEST(PrmHdr, EncodedBytesAreTypeBigEndianAndFieldsLittleEndian) {
  Packet p;
  *p.hdr() = sample();
  ASSERT_EQ(EncodeEndianToMsgTransfer(&p.msg), 0);
  // MsgType 0xc001 | 0x0800, high byte first.
  const unsigned char want[16] = {0xc8, 0x01, 0x23, 0x01, 0x03, 0x00, 0xff, 0x7f,
                                  0xfe, 0xff, 0xfe, 0xff, 0xcd, 0xab, 0x02, 0x01};
  EXPECT_EQ(memcmp(p.bytes, want, 16), 0);
  int endian = -1;
  ASSERT_EQ(DecodeEndianFromMsgTransfer(&p.msg, &endian), 0);
  EXPECT_EQ(endian, PRM_ENDIAN_LITTLE);
  PrmHdr_t h = sample();
  // Decoding leaves the little-endian mark in the type, so the expected header needs it as well.
  h.MsgType |= PRM_ENDIAN_LITTLE;
  EXPECT_EQ(memcmp(p.hdr(), &h, 16), 0);
  EXPECT_EQ(p.hdr()->MsgType & 0x8000, 0x8000);
  EXPECT_EQ(p.hdr()->MsgType & PRM_TYPE_MASK, PRM_DATA);
}

// A big-endian sender (or any marker but 0x0800) has its seven fields swapped.
TEST(PrmHdr, DecodeByEndianBits) {
  struct Case {
    uint16_t marker;
    bool swapped;
  } cases[] = {{0x0800, false}, {0x0400, true}, {0x0000, true}, {0x0c00, true}};
  for (const Case& c : cases) {
    Packet p;
    const unsigned char wire[16] = {static_cast<unsigned char>(0x00 | (c.marker >> 8)), 0x04,
                                    0x00, 0x10, 0x00, 0x05, 0x00, 0x07,
                                    0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};
    memcpy(p.bytes, wire, 16);
    int endian = -1;
    ASSERT_EQ(DecodeEndianFromMsgTransfer(&p.msg, &endian), 0);
    // The caller gets the sender's marker as it arrived, while the type in the header is rewritten
    // to little-endian. Bytes 00 10 give Length 16 when swapped and 0x1000 when not.
    EXPECT_EQ(endian, c.marker);
    const PrmHdr_t* h = p.hdr();
    EXPECT_EQ(h->MsgType, PRM_SYN | PRM_ENDIAN_LITTLE) << c.marker;
    if (c.swapped) {
      EXPECT_EQ(h->Length, 16);
      EXPECT_EQ(h->SrcNode, 5);
      EXPECT_EQ(h->DestNode, 7);
      EXPECT_EQ(h->SeqNbr1, 0x1234);
      EXPECT_EQ(h->SeqNbr2, 0x5678);
    } else {
      EXPECT_EQ(h->Length, 0x1000);
      EXPECT_EQ(h->SrcNode, 0x0500);
      EXPECT_EQ(h->SeqNbr1, 0x3412);
    }
  }
}

TEST(PrmHdr, RoundTripBothOrders) {
  // A header as a big-endian sender would put it on the wire decodes to the
  // same values as our own encoding.
  PrmHdr_t h = sample();
  Packet own;
  *own.hdr() = h;
  ASSERT_EQ(EncodeEndianToMsgTransfer(&own.msg), 0);
  Packet big;
  memcpy(big.bytes, own.bytes, 16);
  // Turns the first byte from 0xc8 into 0xc4, the big-endian mark. The loop then swaps the seven
  // fields from offset 2 on and leaves the type alone, since its order is fixed.
  big.bytes[0] = static_cast<unsigned char>((big.bytes[0] & ~0x0c) | 0x04);
  for (int off = 2; off < 16; off += 2) std::swap(big.bytes[off], big.bytes[off + 1]);
  ASSERT_EQ(DecodeEndianFromMsgTransfer(&own.msg, nullptr), 0);
  ASSERT_EQ(DecodeEndianFromMsgTransfer(&big.msg, nullptr), 0);
  EXPECT_EQ(memcmp(own.bytes, big.bytes, 16), 0);
  h.MsgType |= PRM_ENDIAN_LITTLE;
  EXPECT_EQ(memcmp(own.bytes, &h, 16), 0);
}

TEST(PrmHdr, BadVectorsRefused) {
  struct msghdr none{};
  EXPECT_EQ(EncodeEndianToMsgTransfer(&none), PRM_EBADMSG);
  EXPECT_EQ(DecodeEndianFromMsgTransfer(&none, nullptr), PRM_EBADMSG);
  EXPECT_EQ(EncodeEndianToMsgTransfer(nullptr), PRM_EBADMSG);
  struct iovec iov{nullptr, 16};
  struct msghdr nullFirst{};
  nullFirst.msg_iov = &iov;
  nullFirst.msg_iovlen = 1;
  EXPECT_EQ(DecodeEndianFromMsgTransfer(&nullFirst, nullptr), PRM_EBADMSG);
  // One byte less than the 16 the header needs.
  unsigned char small[15] = {};
  struct iovec shortIov{small, sizeof small};
  nullFirst.msg_iov = &shortIov;
  EXPECT_EQ(DecodeEndianFromMsgTransfer(&nullFirst, nullptr), PRM_EBADMSG);
}

TEST(PrmHdr, TypeBitHelpers) {
  // The two endian bits are cleared before the new mark goes in: 0xffff becomes 0xf3ff, then
  // 0xf7ff with 0x0400.
  EXPECT_EQ(SET_ENDIAN_TO_MSGTYPE(0xffff, 0x0400), 0xf7ff);
  EXPECT_EQ(GET_ENDIAN_FROM_MSGTYPE(0x2c01), 0x0c00);
  EXPECT_EQ(RESET_ENDIAN_OF_MSGTYPE(0x0401), 0x0801);
  PrmHdr_t h{};
  SetPrmSecExtendedMsg(&h);
  SetPrmDRCExtendedMsg(&h);
  EXPECT_TRUE(IsPrmSecExtendedMsg(&h));
  EXPECT_EQ(h.MsgType, 0x0300);
  ClearPrmSecExtendedMsg(&h);
  EXPECT_FALSE(IsPrmSecExtendedMsg(&h));
  EXPECT_TRUE(IsPrmDRCExtendedMsg(&h));
  ClearPrmDRCExtendedMsg(&h);
  EXPECT_EQ(h.MsgType, 0);
  EXPECT_EQ(PrmMaxTrailerSize(), 460);
}

TEST(PrmHdr, SequenceWrap) {
  // Order is judged by the 16-bit difference, so 0 comes after 0xffff. A distance up to 0x7fff
  // counts as after, and 0x8000 no longer does.
  EXPECT_TRUE(PrmSeqAfter(0x0000, 0xffff));
  EXPECT_FALSE(PrmSeqAfter(0xffff, 0x0000));
  EXPECT_FALSE(PrmSeqAfter(5, 5));
  EXPECT_TRUE(PrmSeqAfter(0x7fff, 0));
  EXPECT_FALSE(PrmSeqAfter(0x8000, 0));
}

TEST(PrmHdr, LengthNeverWrapsNegative) {
  PrmHdr_t h{};
  EXPECT_EQ(PrmHdrSetLength(&h, 16), 0);
  EXPECT_EQ(h.Length, 16);
  EXPECT_EQ(PrmHdrSetLength(&h, 32767), 0);
  EXPECT_EQ(h.Length, 32767);
  // 32768 would turn negative in the signed 16-bit field, so it is refused and the old length
  // stays.
  EXPECT_EQ(PrmHdrSetLength(&h, 32768), -1);
  EXPECT_EQ(h.Length, 32767);
  // The largest packet with the largest trailer just reaches the limit.
  EXPECT_EQ(PRM_MAX_PACKET_LENGTH + PRM_MAX_TRAILER_SIZE, 32767);
}

// Length must be at least the 16 header bytes and at most what arrived. Extra bytes are accepted,
// such as 600 received for a Length of 100.
TEST(PrmHdr, CheckAgainstReceived) {
  PrmHdr_t h{};
  h.Length = 16;
  EXPECT_EQ(PrmHdrCheck(&h, 16), 0);
  EXPECT_EQ(PrmHdrCheck(&h, 15), PRM_EBADMSG);
  h.Length = 100;
  EXPECT_EQ(PrmHdrCheck(&h, 99), PRM_EBADMSG);
  EXPECT_EQ(PrmHdrCheck(&h, 600), 0);
  h.Length = 15;
  EXPECT_EQ(PrmHdrCheck(&h, 600), PRM_EBADMSG);
  h.Length = -16;
  EXPECT_EQ(PrmHdrCheck(&h, 600), PRM_EBADMSG);
}

}  // namespace
