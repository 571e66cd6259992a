#include "qz2prm_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint32_t> segmentLengths(const QZRM_MessageFrame* f) {
  std::vector<uint32_t> v;
  for (unsigned s = 1; s <= f->segmentTotal(); ++s) v.push_back(f->getSegment(s)->getSegmentLength());
  return v;
}

TEST(Qz2PrmModel, SplitsVectorsIntoFrames) {
  std::string a(2000, 'a'), b(1500, 'b');
  struct Case {
    std::vector<size_t> lengths;
    uint32_t mtu;
    std::vector<std::vector<uint32_t>> frames;
  } cases[] = {
      {{2000}, 968, {{968}, {968}, {64}}},
      {{500, 1500}, 968, {{500, 468}, {968}, {64}}},
      {{968}, 0, {{968}}},
      {{969}, 0, {{968}, {1}}},
      {{0, 0}, 968, {{}}},  // all empty: one frame without segments
      {{}, 968, {}},        // no vectors: no frame
      {{0, 3, 0, 2}, 2, {{2}, {1, 1}, {1}}},
  };
  for (const Case& c : cases) {
    std::vector<iovec> v;
    for (size_t i = 0; i < c.lengths.size(); ++i)
      v.push_back({const_cast<char*>(i % 2 == 0 ? a.data() : b.data()), c.lengths[i]});
    QZRM_Message m(100, v.data(), static_cast<unsigned>(v.size()), true, c.mtu, false);
    ASSERT_EQ(m.frameTotal(), c.frames.size());
    for (size_t k = 0; k < c.frames.size(); ++k) {
      ASSERT_NE(m.getFrame(static_cast<uint32_t>(k + 1)), nullptr);
      EXPECT_EQ(segmentLengths(m.getFrame(static_cast<uint32_t>(k + 1))), c.frames[k]);
    }
  }
}

TEST(Qz2PrmModel, CopiesOrRefersAndCopiesOutInOrder) {
  std::string text = "the quick brown fox jumps over the lazy dog";
  iovec in[2] = {{text.data(), 10}, {text.data() + 10, text.size() - 10}};
  QZRM_Message copied(1, in, 2, true, 7, false);
  QZRM_Message referring(1, in, 2, false, 7, false);
  iovec v;
  referring.getFrame(2)->getSegment(1)->fillIOvector(&v);
  EXPECT_EQ(v.iov_base, text.data() + 7);
  copied.getFrame(2)->getSegment(1)->fillIOvector(&v);
  EXPECT_NE(v.iov_base, text.data() + 7);
  std::string original = text;
  text.assign(text.size(), '#');
  // Out into uneven vectors, and stopping when they are full.
  char o1[5], o2[30], o3[100];
  iovec out[3] = {{o1, 5}, {o2, 30}, {o3, 100}};
  EXPECT_EQ(copied.copyIOvec(out, 3), original.size());
  EXPECT_EQ(std::string(o1, 5) + std::string(o2, 30) + std::string(o3, original.size() - 35), original);
  EXPECT_EQ(copied.copyIOvec(out, 2), 35u);
}

TEST(Qz2PrmModel, AssemblyByFrameNumber) {
  QZRM_Message m(7, nullptr, 0, false, 0, false);
  EXPECT_EQ(m.frameTotal(), 0u);
  char* p = static_cast<char*>(malloc(3));
  memcpy(p, "ccc", 3);
  QZRM_MessageFrame::SegmentList segs;
  segs.emplace_back(new QZRM_MessageSegment(p, 3, 0, true));
  EXPECT_EQ(m.addFrame(std::make_unique<QZRM_MessageFrame>(3, std::move(segs)), 3), 3u);
  EXPECT_EQ(m.addFrame(nullptr, 1), 0u);
  EXPECT_EQ(m.lastFrameID(), 3u);
  EXPECT_EQ(m.frameTotal(), 1u);
  EXPECT_EQ(m.getFrame(1), nullptr);
  EXPECT_EQ(m.getFrame(2), nullptr);
  EXPECT_EQ(m.getFrame(0), nullptr);
  EXPECT_EQ(m.getMessageLength(), 3u);
  EXPECT_EQ(m.addFrame(std::make_unique<QZRM_MessageFrame>(0, QZRM_MessageFrame::SegmentList{}), 0), 4u);
  EXPECT_EQ(m.frameTotal(), 2u);
}

TEST(Qz2PrmModel, IdsRegistryAndAcknowledgements) {
  std::string data(2000, 'x');
  iovec v{data.data(), data.size()};
  uint32_t first = QZRM_Message::generateMessageID(0);
  EXPECT_GE(first, 1u);
  EXPECT_LE(first, 1024u);
  {
    QZRM_Message m(first, &v, 1, true, 968, true);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(QZRM_Message::findMessageRecord(first + k), &m);
    EXPECT_EQ(QZRM_Message::findMessageRecord(first + 3), nullptr);
    uint32_t next = QZRM_Message::generateMessageID(0);
    EXPECT_GT(next, first + 2);

    QZRM_logicalAddress a(KELVO_LOGICAL_NODE_ID, 2);
    for (uint32_t f = 1; f <= 3; ++f) {
      m.notePendingAcknowledgement(f, a);
      m.notePendingAcknowledgement(f, a);
    }
    EXPECT_EQ(m.acknowledgeLogicalFrameID(first - 1, a), -1);
    EXPECT_EQ(m.getPendingAcknowledgementCount(1, a), 2);
    EXPECT_EQ(m.acknowledgeLogicalFrameID(first + 3, a), -1);
    EXPECT_EQ(m.acknowledgeLogicalFrameID(first, a), 1);
    EXPECT_EQ(m.acknowledgeLogicalFrameID(first, a), 2);  // frame 3 still expects two
    EXPECT_EQ(m.acknowledgeLogicalFrameID(first + 2, a), 1);
    EXPECT_EQ(m.acknowledgeLogicalFrameID(first + 2, a), 2);  // frame 2 still expects two
    EXPECT_EQ(m.acknowledgeLogicalFrameID(first + 1, a), 1);
    EXPECT_EQ(m.acknowledgeLogicalFrameID(first + 1, a), 0);
  }
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(QZRM_Message::findMessageRecord(first + k), nullptr);
  EXPECT_EQ(QZRM_Message::unregisterMessageRecord(first), -1);
}

TEST(Qz2PrmModel, DefaultsAndDeleteTime) {
  QZRM_Message::setDefaultMTU(100);
  EXPECT_EQ(QZRM_Message::getDefaultMTU(), 100u);
  QZRM_Message::setDefaultMTU(0);
  EXPECT_EQ(QZRM_Message::getDefaultMTU(), 968u);
  QZRM_Message m(1, nullptr, 0, false, 0, false);
  m.setDeleteAfterTime(1000, 5);
  EXPECT_EQ(m.getDeleteTime(), 1005u);
  QZRM_Message::setDefaultAssemblyLifetime(0);
  uint32_t before = static_cast<uint32_t>(time(nullptr));
  m.setDeleteAfterTime(1, -1);
  EXPECT_GE(m.getDeleteTime(), before);
  EXPECT_LE(m.getDeleteTime(), before + 1);
  QZRM_Message::setDefaultAssemblyLifetime(300);
}

TEST(Qz2PrmModel, AddressOrder) {
  QZRM_logicalAddress n1(KELVO_LOGICAL_NODE_ID, 1), n2(KELVO_LOGICAL_NODE_ID, 0x80000000u);
  QZRM_logicalAddress v4(IPV4_ADDRESS, 1), u1, u2;
  QZRM_logicalAddress v6a, v6b;
  v6a.addressType = v6b.addressType = IPV6_ADDRESS;
  v6b.address.ip6Addr[15] = 0xff;
  EXPECT_TRUE(n1 < n2);  // unsigned values
  EXPECT_TRUE(n1 != v4 && n1 < v4 && v4 < v6a);
  EXPECT_TRUE(u1 == u2 && u1 <= u2 && u1 >= u2);
  EXPECT_TRUE(v6a < v6b && v6b >= v6a && !(v6b <= v6a));
  QZRM_logicalAddress copy(v6b);
  EXPECT_TRUE(copy == v6b);
  ReceivedMessageID k1{5, n2}, k2{6, n1};
  EXPECT_TRUE(k1 < k2);
}

}  // namespace
