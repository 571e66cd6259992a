#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "prm_testnet.h"
#include "qzrm_errno.h"
#include "qzrm_topo.h"

// Checks inside the forked child: report the line and fail the child.
#define CHECK(c)                                            \
  do {                                                      \
    if (!(c)) {                                             \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c); \
      return 1;                                             \
    }                                                       \
  } while (0)

namespace {

using prmtest::Packet;
using prmtest::Peer;

constexpr uint16_t kPort = 7000;
std::vector<PrmResult_t> results;
void onResult(PrmResult_t r) { results.push_back(r); }

class PrmProto : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/prmprotoXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  // Node 1 started on its own 127.0.0.3 with routes to node 2 (a peer
  // socket) and node 3 (not over IP); then the body runs.
  void run(const std::function<int(Peer&)>& body) {
    int code = prmtest::inOwnNetwork([&] {
      topsvcs::TopoDaemon d;
      if (!prmtest::startDaemon(d, dir_ + "/sock", 1, {2}, {3})) return 90;
      int rs = prmtest::boundSocket(1, kPort);
      int icmp = -1;
      if (rs < 0 || PrmInit("node=7000", onResult, &rs, &icmp) != 0) return 91;
      Peer peer(2, kPort);
      if (!peer.ok()) return 92;
      results.clear();
      int rc = body(peer);
      d.stop();
      return rc;
    });
    EXPECT_EQ(code, 0);
  }
  std::string dir_;
};

// Drives the library until the peer sees a packet.
bool next(Peer& peer, Packet* p) { return peer.recv(p, 200); }

int recvOne(std::string* out, unsigned long* flags, int* node = nullptr) {
  char buf[2048 + PRM_MAX_TRAILER_SIZE];
  int n = 0, len = 2048;
  int rc = PrmRecvFrom(node ? node : &n, buf, &len, flags);
  if (rc == 0) out->assign(buf, static_cast<size_t>(len));
  return rc;
}

TEST_F(PrmProto, SetTable) {
  struct Case {
    int a, b, c, d, rc, interval, limit, timeout;
  } cases[] = {
      {2, 3, 0, 0, 0, 2000000, 3, 6},
      {-500000, 1, 0, 5, 0, 500000, 1, 1},
      {0, 4, 0, 0, 0, 0, 4, 1},
      {1, 0, 0, 0, -1, 1000000, -1, -1},
      {1, 2, -1, 0, -1, 1000000, 2, 2},
      {1, 2, 0, -1, -1, 1000000, 2, 2},
  };
  for (const Case& c : cases) {
    PrmCb.Intervals = -1;
    PrmCb.TimeoutSec = static_cast<uint32_t>(-1);
    PrmCb.SendWindow = 9;
    EXPECT_EQ(PrmSet(c.a, c.b, c.c, c.d), c.rc) << c.a << "," << c.b;
    if (c.rc != 0) {
      EXPECT_EQ(PrmErrno, EINVAL);
    }
    EXPECT_EQ(PrmCb.IntervalSecs, c.interval);
    EXPECT_EQ(PrmCb.Intervals, c.limit);
    EXPECT_EQ(static_cast<int>(PrmCb.TimeoutSec), c.timeout);
    EXPECT_EQ(PrmCb.SendWindow, c.rc == 0 ? 1 : 9);
  }
  PrmWorkQ = PrmWorkQ_t{};
  timeval t = PrmNextTime();
  EXPECT_EQ(t.tv_sec, -1);
  EXPECT_EQ(t.tv_usec, -1);
  EXPECT_EQ(PrmRetry(), 0);
}

// Three SYNs reach a peer that never answers, then the message fails with
// ETIMEDOUT and stays until it is given up.
TEST_F(PrmProto, SilentPeerTimesOut) {
  run([](Peer& peer) {
    CHECK(PrmSet(1, 3, 0, 1) == 0);
    CHECK(PrmSendTo(2, "hi", 2, 77, 0) == 0);
    int syns = 0;
    Packet p;
    for (int round = 0; round < 10 && results.empty(); ++round) {
      while (peer.recv(&p, 20)) {
        CHECK((p.hdr.MsgType & PRM_TYPE_MASK) == PRM_SYN);
        CHECK(p.hdr.Length == 16 && p.hdr.SrcNode == 1 && p.hdr.DestNode == 2);
        ++syns;
      }
      timeval t = PrmNextTime();
      CHECK(t.tv_sec >= 1 && t.tv_sec <= 3);
      CHECK(prmtest::fastForward() == 0);
    }
    while (peer.recv(&p, 100)) syns += (p.hdr.MsgType & PRM_TYPE_MASK) == PRM_SYN ? 1 : 100;
    CHECK(syns == 3);
    CHECK(results.size() == 1);
    CHECK(results[0].Node == 2 && results[0].ApplHandle == 77 && results[0].RC == -1);
    CHECK(results[0].Errno == ETIMEDOUT && results[0].UseCnt == 1);
    CHECK(PrmWorkQ.head == nullptr && PrmWaiting() == 1);
    PrmResult_t other = results[0];
    other.ApplHandle = 78;
    CHECK(PrmGiveUp(other, 0) == -1 && PrmErrno == PRM_ENOHANDLE);
    CHECK(PrmGiveUp(results[0], 0) == 0);
    CHECK(PrmWaiting() == 0 && PrmMessages() == 0);
    CHECK(PrmGiveUp(results[0], 0) == -1 && PrmErrno == PRM_EWINDOWEMPTY);
    return 0;
  });
}

// Handshake, then the queue in urgent order, each DATA acknowledged once.
TEST_F(PrmProto, HandshakeAndUrgentOrder) {
  run([](Peer& peer) {
    CHECK(PrmSet(1, 5, 0, 1) == 0);
    CHECK(PrmSendTo(2, "A", 1, 1, 0) == 0);
    CHECK(PrmSendTo(2, "B", 1, 2, 0) == 0);
    CHECK(PrmSendTo(2, "C", 1, 3, PRM_EXPEDITE) == 0);
    CHECK(PrmSendTo(2, "D", 1, 4, PRM_EXPEDITE) == 0);
    Packet p;
    CHECK(next(peer, &p) && p.hdr.MsgType == (PRM_SYN | PRM_ENDIAN_LITTLE));
    peer.send(PRM_SYNACK, 1, 500, 7);
    std::string seen;
    unsigned long flags = 0;
    std::string data;
    for (uint16_t seq = 7; seq < 11; ++seq) {
      CHECK(recvOne(&data, &flags) == -2);
      CHECK(next(peer, &p) && (p.hdr.MsgType & PRM_TYPE_MASK) == PRM_DATA);
      CHECK(p.hdr.SeqNbr1 == seq && p.hdr.Length == 17);
      seen += p.data;
      peer.send(PRM_DATAACK, 1, 0, static_cast<uint16_t>(seq + 1));
    }
    CHECK(recvOne(&data, &flags) == -2);
    CHECK(seen == "ACDB");
    CHECK(results.size() == 4);
    std::vector<int> handles;
    for (const PrmResult_t& r : results) {
      CHECK(r.RC == 0 && r.UseCnt == 0 && r.Node == 2);
      handles.push_back(r.ApplHandle);
    }
    CHECK((handles == std::vector<int>{1, 3, 4, 2}));
    CHECK(PrmWaiting() == 0 && PrmMessages() == 0 && PrmWorkQ.head == nullptr);
    return 0;
  });
}

// After an acknowledgement the same call takes what already waits and no
// more: an acknowledgement and a DATA give the DATA; a lone acknowledgement
// gives -2, and finding nothing more waiting counts no read.
TEST_F(PrmProto, AckLoopTakesOnlyWhatWaits) {
  run([](Peer& peer) {
    CHECK(PrmSet(1, 5, 0, 1) == 0);
    CHECK(PrmSendTo(2, "A", 1, 1, 0) == 0);
    CHECK(PrmSendTo(2, "B", 1, 2, 0) == 0);
    Packet p;
    CHECK(next(peer, &p) && (p.hdr.MsgType & PRM_TYPE_MASK) == PRM_SYN);
    peer.send(PRM_SYNACK, 1, 500, 7);
    std::string data;
    unsigned long flags = 0;
    CHECK(recvOne(&data, &flags) == -2);
    CHECK(next(peer, &p) && (p.hdr.MsgType & PRM_TYPE_MASK) == PRM_DATA && p.data == "A");
    const uint32_t calls = PRM_statistics.PRMrecvmsgCalls;
    peer.send(PRM_DATAACK, 1, 0, 8);
    peer.send(PRM_DATA, 1, 500, 0, "xyz");
    CHECK(recvOne(&data, &flags) == 0 && data == "xyz");
    CHECK(results.size() == 1 && results[0].ApplHandle == 1 && results[0].RC == 0);
    CHECK(PRM_statistics.PRMrecvmsgCalls == calls + 2);
    int types = 0;
    while (peer.recv(&p, 100)) types |= p.hdr.MsgType & PRM_TYPE_MASK;
    CHECK(types == (PRM_DATA | PRM_DATAACK));
    peer.send(PRM_DATAACK, 1, 0, 9);
    CHECK(recvOne(&data, &flags) == -2);
    CHECK(results.size() == 2 && results[1].ApplHandle == 2);
    CHECK(PRM_statistics.PRMrecvmsgCalls == calls + 3);
    return 0;
  });
}

// What the receive path makes of each datagram once in sync.
TEST_F(PrmProto, ReceiveTable) {
  run([](Peer& peer) {
    Packet p;
    peer.send(PRM_SYN, 1, 0, 0);
    std::string data;
    unsigned long flags = 0;
    CHECK(recvOne(&data, &flags) == -2);
    CHECK(next(peer, &p) && (p.hdr.MsgType & PRM_TYPE_MASK) == PRM_SYNACK);
    const uint16_t rcv = p.hdr.SeqNbr2;
    struct Case {
      uint16_t type;
      int dest;
      int seqOffset;  // from the expected RcvNxt
      int rc, err;
      int answer;  // DATAACK SeqNbr2 offset from rcv, or -1 for no answer
      unsigned long flags;
    } cases[] = {
        {PRM_DATA, 1, 0, 0, 0, 1, 0},                                   // in order
        {PRM_DATA, 1, 0, -2, 0, 1, 0},                                  // duplicate: ack again
        {PRM_DATA | PRM_NOACK_MSG, 1, 0, -2, 0, -1, 0},                 // duplicate, no ack wanted
        {PRM_DATA, 3, 1, -1, PRM_EBADMSG, -1, 0},                       // not for this node
        {PRM_DATA | PRM_FRAGMENTED_MSG, PRM_MCAST_NODE, 1, 0, 0, 2, 0x10000000},
        {PRM_DATA, 1, 5, -1, PRM_EBADSEQ, -1, 0},                       // a gap
        {PRM_DATA | PRM_OOB_MSG, 1, 40, 0, 0, -1, 0xC0000000},          // out-of-band
        {PRM_DATA | PRM_NOACK_MSG, 1, 2, 0, 0, -1, 0x80000000},
        {PRM_DATAACK, 1, 0, -2, 0, -1, 0},                              // nothing in flight
        {PRM_SYNACK, 1, 0, -2, 0, -1, 0},                               // not expected
        {0x0003, 1, 0, -1, PRM_EBADMSG, -1, 0},
    };
    for (const Case& c : cases) {
      peer.send(c.type, c.dest, static_cast<uint16_t>(rcv + c.seqOffset), 0, "xyz");
      flags = 7;
      data.clear();
      int rc = recvOne(&data, &flags);
      CHECK(rc == c.rc);
      if (rc == -1) CHECK(PrmErrno == c.err);
      if (rc == 0) CHECK(data == "xyz" && flags == c.flags);
      if (c.answer < 0) {
        CHECK(!peer.recv(&p, 30));
      } else {
        CHECK(next(peer, &p) && (p.hdr.MsgType & PRM_TYPE_MASK) == PRM_DATAACK);
        CHECK(p.hdr.SeqNbr2 == static_cast<uint16_t>(rcv + c.answer));
      }
    }
    // A short datagram, and one whose Length claims more than arrived.
    char shortBuf[10] = {};
    struct iovec v{shortBuf, sizeof shortBuf};
    peer.sendRaw(&v, 1);
    CHECK(recvOne(&data, &flags) == -1 && PrmErrno == PRM_EBADMSG);
    PrmHdr_t h{};
    h.MsgType = SET_ENDIAN_TO_MSGTYPE(PRM_DATA, PRM_ENDIAN_LITTLE);
    h.Length = 40;
    h.SrcNode = 2;
    h.DestNode = 1;
    struct iovec hv{&h, 16};
    struct msghdr mh{};
    mh.msg_iov = &hv;
    mh.msg_iovlen = 1;
    EncodeEndianToMsgTransfer(&mh);
    peer.sendRaw(&hv, 1);
    CHECK(recvOne(&data, &flags) == -1 && PrmErrno == PRM_EBADMSG);
    // A sender node outside the table.
    h.Length = 16;
    h.SrcNode = 300;
    h.MsgType = SET_ENDIAN_TO_MSGTYPE(PRM_SYN, PRM_ENDIAN_LITTLE);
    EncodeEndianToMsgTransfer(&mh);
    peer.sendRaw(&hv, 1);
    CHECK(recvOne(&data, &flags) == -1 && PrmErrno == PRM_EBADMSG);
    CHECK(!peer.recv(&p, 30));
    return 0;
  });
}

// Calls refused before anything is queued.
TEST_F(PrmProto, SendArguments) {
  run([](Peer&) {
    static char big[PRM_MAX_DATA_LENGTH + 1];
    struct iovec zero[2] = {{big, 1}, {big, 0}};
    struct Case {
      int node;
      const struct iovec* iov;
      int cnt, flags, err;
    } cases[] = {
        {2, zero, 1, 1, EINVAL},
        {1, zero, 1, 0, PRM_ESENDSELF},
        {129, zero, 1, 0, PRM_EDESTNOTINCONFIG},
        {0x10000001, zero, 1, 0, PRM_ENOCLUSTERTYPE},
        {2, zero, 2, 0, EINVAL},
        {2, zero, 7, 0, EINVAL},
        {2, nullptr, 0, 0, EINVAL},
    };
    for (const Case& c : cases) {
      CHECK(PrmSendMsg(c.node, c.iov, c.cnt, 5, c.flags) == -1);
      CHECK(PrmErrno == c.err);
    }
    CHECK(PrmSendTo(2, big, sizeof big, 5, 0) == -1 && PrmErrno == EMSGSIZE);
    int twice[2] = {2, 2};
    int mixed[2] = {2, 0x20000005};
    CHECK(PrmMcastTo(mixed, 2, big, 4, 6, 0) == -1 && PrmErrno == PRM_ENOCLUSTERTYPE);
    CHECK(PrmWaiting() == 0 && PrmMessages() == 0);
    CHECK(PrmMcastTo(twice, 2, big, 4, 6, 0) == 0);
    CHECK(PrmMessages() == 2 && PrmWaiting() == 2);
    int list[4] = {-1, -1, -1, -1};
    int cap = 0;
    CHECK(PrmQueryActiveDestinations(6, &cap, list) == 1 && list[0] == -1 && cap == 0);
    cap = 4;
    CHECK(PrmQueryActiveDestinations(6, &cap, list) == 1 && list[0] == 2 && cap == 1);
    // Purged without callback: success all the same, and nothing is left.
    int dest = 2;
    CHECK(PrmPurgeDestinations(1, &dest, 0) == 0);
    CHECK(PrmWaiting() == 0 && PrmMessages() == 0 && results.empty());
    CHECK(PrmPurgeDestinations(1, &dest, 1) == -1 && PrmErrno == PRM_ENOMSG);
    CHECK(PrmSendTo(2, big, PRM_MAX_DATA_LENGTH, 8, 0) == 0);
    CHECK(PrmPurge(8) == 0 && PrmMessages() == 0);
    CHECK(PrmPurge(8) == -1 && PrmErrno == PRM_ENOMSG);
    return 0;
  });
}

// A send to a closed port comes back as ICMP and completes the message.
TEST_F(PrmProto, PortUnreachableReachesCaller) {
  run([](Peer& peer) {
    CHECK(PrmSet(1, 5, 0, 1) == 0);
    peer.closeSocket();
    CHECK(PrmSendTo(2, "x", 1, 42, 0) == 0);
    CHECK(PrmCb.ICMPSock >= 0);
    struct pollfd f{PrmCb.ICMPSock, POLLIN, 0};
    for (int i = 0; i < 5 && results.empty() && poll(&f, 1, 200) > 0; ++i) CHECK(PrmRecvICMP() == 0);
    CHECK(results.size() == 1);
    CHECK(results[0].Node == 2 && results[0].ApplHandle == 42 && results[0].RC == -1);
    CHECK(results[0].Errno == ECONNREFUSED && PrmNodeData[2].NodeCB.Count[PRM_COUNT_REFUSED] == 1);
    CHECK(PrmWorkQ.head == nullptr);
    CHECK(PrmGiveUp(results[0], 1) == 0 && PrmMessages() == 0);
    return 0;
  });
}

// Out-of-band multicast: one datagram through the daemon for the node
// without an IP route, one over UDP, a single completion.
TEST_F(PrmProto, OutOfBandMulticast) {
  run([](Peer& peer) {
    int nodes[2] = {3, 2};
    CHECK(PrmMcastTo(nodes, 2, "oob", 3, 9, PRM_NOACKS | PRM_EXPEDITE) == 0);
    Packet p;
    CHECK(next(peer, &p) && p.hdr.MsgType == (PRM_DATA | PRM_OOB_MSG | PRM_ENDIAN_LITTLE));
    CHECK(p.hdr.SeqNbr1 == 0 && p.data == "oob");
    CHECK(results.size() == 1 && results[0].Node == -1 && results[0].UseCnt == 0 && results[0].RC == 0);
    CHECK(PrmMessages() == 0 && PrmNodeData[3].NodeCB.Count[PRM_COUNT_SENT] == 1);
    return 0;
  });
}


// A node without a route: with PRM_NODEDOWN the message fails with
// EHOSTUNREACH at the first expiry, and TryAgain restarts it; without, it
// is retried up to the limit.
TEST_F(PrmProto, NoRoute) {
  run([](Peer&) {
    CHECK(PrmSet(-1000, 3, 0, 1) == 0);
    CHECK(PrmSendTo(0, "x", 1, 11, PRM_NODEDOWN) == 0);
    PrmNodeCB_t* cb = PrmGetNodeCB(0);
    CHECK(PrmErrno == EHOSTUNREACH && cb->Unreachable == 1 && cb->Count[PRM_COUNT_UNREACHABLE] == 1);
    CHECK(PrmWorkQ.head == cb);
    CHECK(prmtest::fastForward() == 0);
    CHECK(results.size() == 1 && results[0].Errno == EHOSTUNREACH && results[0].RC == -1);
    CHECK(PrmWorkQ.head == nullptr);
    CHECK(PrmTryAgain(results[0]) == 0 && cb->Count[PRM_COUNT_UNREACHABLE] == 2 && PrmWorkQ.head == cb);
    CHECK(PrmGiveUp(results[0], 1) == 0 && PrmMessages() == 0 && PrmWorkQ.head == nullptr);
    results.clear();
    CHECK(PrmSendTo(0, "y", 1, 12, 0) == 0);
    for (int i = 0; i < 5 && results.empty(); ++i) CHECK(prmtest::fastForward() == 0);
    CHECK(results.size() == 1 && results[0].Errno == ETIMEDOUT && cb->Count[PRM_COUNT_UNREACHABLE] == 5);
    CHECK(PrmGiveUp(results[0], 0) == 0);
    return 0;
  });
}

// A route of three hops becomes a loose source route on the socket the
// packet leaves by (the caller's socket here); a direct route removes it.
TEST_F(PrmProto, SourceRoute) {
  run([](Peer&) {
    CHECK(PrmCb.IPv4SRWriteSock == -1);
    PrmNodeCB_t* cb = PrmGetNodeCB(2);
    // Routes of any shape, through a table entry of the test's own.
    static Hb_Source_Route route;
    static uint16_t hops;
    pPrmHb->ReadIpRoute = [](int, Hb_Source_Route* r, uint16_t* n) {
      *r = route;
      *n = hops;
      return Hb_Success;
    };
    const uint32_t addrs[3] = {0x0A000001, 0x0A000002, prmtest::nodeAddr(2)};
    for (int i = 0; i < 3; ++i) route.hops[i] = topsvcs::v4Mapped(addrs[i]);
    hops = 3;
    CHECK(PrmXmit(PRM_SYN, cb, nullptr) == 0);
    CHECK(cb->IPSrcRtLen == 16);
    const unsigned char head[4] = {1, 0x83, 15, 4};
    CHECK(memcmp(cb->IPSrcRt, head, 4) == 0);
    for (int i = 0; i < 3; ++i) {
      uint32_t a = htonl(addrs[i]);
      CHECK(memcmp(cb->IPSrcRt + 4 + 4 * i, &a, 4) == 0);
    }
    CHECK(cb->Sinaddr.u.sin.sin_addr.s_addr == htonl(prmtest::nodeAddr(2)));
    unsigned char opt[40];
    socklen_t len = sizeof opt;
    CHECK(getsockopt(PrmCb.ReadSock, IPPROTO_IP, IP_OPTIONS, opt, &len) == 0 && len == 16);
    hops = 1;
    route.hops[0] = topsvcs::v4Mapped(prmtest::nodeAddr(2));
    CHECK(PrmXmit(PRM_SYN, cb, nullptr) == 0 && cb->IPSrcRtLen == 0);
    len = sizeof opt;
    CHECK(getsockopt(PrmCb.ReadSock, IPPROTO_IP, IP_OPTIONS, opt, &len) == 0 && len == 0);
    // A hop count beyond what a route holds is no route.
    hops = 12;
    CHECK(PrmXmit(PRM_SYN, cb, nullptr) == 0 && PrmErrno == EHOSTUNREACH);
    hops = 0;
    CHECK(PrmXmit(PRM_SYN, cb, nullptr) == 0 && PrmErrno == EHOSTUNREACH);
    return 0;
  });
}

}  // namespace
