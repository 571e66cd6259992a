// The fragmenting layer on node 1 (its own 127.0.0.3) against a peer socket
// for node 2 driven by hand; node 0 has no route, node 3 goes through the
// daemon.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "prm_testnet.h"
#include "qz2prm.h"
#include "qz2prm_int.h"
#include "qz_cu_net.h"
#include "qzrm_errno.h"

#define CHECK(c)                                              \
  do {                                                        \
    if (!(c)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c); \
      return 1;                                               \
    }                                                         \
  } while (0)

namespace {

using prmtest::Packet;
using prmtest::Peer;

constexpr uint16_t kPort = 7000;
std::vector<PrmResult_t> results;
std::function<void(const PrmResult_t&)> inCallback;
void onResult(PrmResult_t r) {
  results.push_back(r);
  if (inCallback) inCallback(r);
}

class Qz2PrmLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qz2prmXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  void run(const std::function<int(Peer&)>& body) {
    int code = prmtest::inOwnNetwork([&] {
      topsvcs::TopoDaemon d;
      if (!prmtest::startDaemon(d, dir_ + "/sock", 1, {2}, {3})) return 90;
      int rs = prmtest::boundSocket(1, kPort);
      int icmp = -1;
      if (rs < 0 || qz2PrmInit("node=7000", onResult, &rs, &icmp, 0) != 0) return 91;
      if (qz2PrmSet(1, 3, 0, 4) != 0) return 92;
      Peer peer(2, kPort);
      if (!peer.ok()) return 93;
      int rc = body(peer);
      d.stop();
      return rc;
    });
    EXPECT_EQ(code, 0);
  }
  std::string dir_;
};

// One pass of the layer's receive path; the message, if one came.
int layerRecv(std::string* out, unsigned long* flags = nullptr, int* node = nullptr) {
  static char buf[65536 + PRM_MAX_TRAILER_SIZE];
  struct iovec v{buf, 65536};
  int n = 0, len = 0;
  unsigned long f = 0;
  int rc = qz2PrmRecvMsg(node != nullptr ? node : &n, &v, 1, &len, flags != nullptr ? flags : &f);
  if (rc == 0 && out != nullptr) out->assign(buf, static_cast<size_t>(len));
  return rc;
}

uint32_t wordAt(const std::string& s, size_t off) {
  uint32_t w;
  memcpy(&w, s.data() + off, 4);
  return ntohl(w);
}

// Answers node 1's SYN and acknowledges each DATA until none comes; the
// DATA packets seen.
bool handshakeAndAck(Peer& peer, std::vector<Packet>* seen) {
  Packet p;
  if (!peer.recv(&p, 300) || (p.hdr.MsgType & PRM_TYPE_MASK) != PRM_SYN) return false;
  peer.send(PRM_SYNACK, 1, 500, 7);
  for (;;) {
    if (layerRecv(nullptr) != -2) return false;
    if (!peer.recv(&p, 100)) return true;
    if ((p.hdr.MsgType & PRM_TYPE_MASK) != PRM_DATA) return false;
    seen->push_back(p);
    peer.send(PRM_DATAACK, 1, 0, static_cast<uint16_t>(p.hdr.SeqNbr1 + 1));
  }
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

TEST_F(Qz2PrmLayer, FramesCutToTheMtuWithTrailers) {
  run([](Peer& peer) {
    const std::string msg = pattern(2000);
    CHECK(qz2PrmSendTo(2, msg.data(), 2000, 41, 0) == 0);
    std::vector<Packet> seen;
    CHECK(handshakeAndAck(peer, &seen));
    CHECK(seen.size() == 3);
    const size_t userLengths[3] = {968, 968, 64};
    uint32_t id = 0;
    std::string joined;
    for (size_t k = 0; k < 3; ++k) {
      const Packet& p = seen[k];
      CHECK((p.hdr.MsgType & PRM_FRAGMENTED_MSG) != 0);
      CHECK(p.data.size() == userLengths[k] + 28);
      CHECK(static_cast<size_t>(p.hdr.Length) == 16 + userLengths[k] + 28);
      const size_t t = userLengths[k];
      CHECK(wordAt(p.data, t) == 0 && wordAt(p.data, t + 4) == 8);
      CHECK(wordAt(p.data, t + 8) == 1);
      if (k == 0) id = wordAt(p.data, t + 12);
      CHECK(wordAt(p.data, t + 12) == id && id >= 1);
      CHECK(wordAt(p.data, t + 16) == k + 1 && wordAt(p.data, t + 20) == 3);
      CHECK(wordAt(p.data, t + 24) == 20);
      joined += p.data.substr(0, t);
    }
    CHECK(joined == msg);
    CHECK(results.size() == 1 && results[0].ApplHandle == 41 && results[0].RC == 0 && results[0].Node == 2);
    CHECK(qz2PrmWaiting() == 0 && PrmMessages() == 0);

    // One frame, no trailers, no fragment bit.
    results.clear();
    CHECK(qz2PrmSendTo(2, msg.data(), 968, 42, 0) == 0);
    Packet p;
    CHECK(peer.recv(&p, 300) && (p.hdr.MsgType & PRM_TYPE_MASK) == PRM_DATA);
    CHECK((p.hdr.MsgType & PRM_FRAGMENTED_MSG) == 0 && p.data == msg.substr(0, 968));
    peer.send(PRM_DATAACK, 1, 0, static_cast<uint16_t>(p.hdr.SeqNbr1 + 1));
    CHECK(layerRecv(nullptr) == -2);
    CHECK(results.size() == 1 && results[0].ApplHandle == 42);

    // Per-host MTU of 1: one byte of data a frame; then back to the default.
    results.clear();
    qz2PrmSetPerHostMTU(2, 1);
    CHECK(qz2PrmSendTo(2, "xyz", 3, 43, 0) == 0);
    CHECK(peer.recv(&p, 300) && p.data.size() == 29 && p.data[0] == 'x' && wordAt(p.data, 17) == 1);
    qz2PrmSetPerHostMTU(2, 0);
    CHECK(qz2PrmPurge(43) == 0 && PrmMessages() == 0 && results.empty());
    CHECK(qz2PrmPurge(43) == -1 && PrmErrno == PRM_ENOMSG);
    return 0;
  });
}

TEST_F(Qz2PrmLayer, SendsWithoutFrameOrRefused) {
  run([](Peer& peer) {
    const uint32_t calls = qz2PrmGetStatistic("PRMsendmsgCalls");
    struct iovec none{};
    CHECK(qz2PrmSendMsg(2, &none, 0, 1, 0) == -2);
    CHECK(qz2PrmSendMsg(2, nullptr, 0, 1, 0) == -2);
    CHECK(qz2PrmWaiting() == 0 && PrmMessages() == 0 && qz2PrmGetStatistic("PRMsendmsgCalls") == calls);
    CHECK(qz2PrmPurge(1) == -1);

    // Vectors that are all empty: one empty frame without trailers.
    struct iovec empties[2] = {{nullptr, 0}, {nullptr, 0}};
    CHECK(qz2PrmSendMsg(2, empties, 2, 2, 0) == 0);
    std::vector<Packet> seen;
    CHECK(handshakeAndAck(peer, &seen));
    CHECK(seen.size() == 1 && seen[0].data.empty() && seen[0].hdr.Length == 16);
    CHECK(results.size() == 1 && results[0].ApplHandle == 2);

    // Refused at once: a single frame, and a second frame of more pieces than
    // the core takes next to the trailers. Nothing waits, no completion comes.
    results.clear();
    CHECK(qz2PrmSendTo(129, "x", 1, 3, 0) == -1 && PrmErrno == PRM_EDESTNOTINCONFIG);
    CHECK(qz2PrmSendTo(2, "x", 1, 3, 0x1) == -1 && PrmErrno == EINVAL);
    char bytes[20] = {};
    struct iovec pieces[11];
    pieces[0] = {bytes, 10};
    for (int i = 1; i < 11; ++i) pieces[i] = {bytes + 9 + i, 1};
    qz2PrmSetPerHostMTU(2, 10);
    CHECK(qz2PrmSendMsg(2, pieces, 11, 3, 0) == -1 && PrmErrno == EINVAL);
    qz2PrmSetPerHostMTU(2, 0);
    CHECK(qz2PrmWaiting() == 0 && PrmMessages() == 0);
    CHECK(qz2PrmPurge(3) == -1 && PrmErrno == PRM_ENOMSG);
    // Frame 1 went out before frame 2 was refused; it is not sent again.
    Packet p;
    CHECK(peer.recv(&p, 100) && p.data.size() == 10 + 28 && wordAt(p.data, 10 + 16) == 1);
    CHECK(qz2PrmRetry() == 0 && !peer.recv(&p, 50));
    CHECK(results.empty());

    // More frames than a receiver takes.
    static char big[QZ2PRM_MAX_FRAGMENTS + 1];
    qz2PrmSetPerHostMTU(2, 1);
    CHECK(qz2PrmSendTo(2, big, sizeof big, 4, 0) == -1 && PrmErrno == EMSGSIZE);
    return 0;
  });
}

// The handle reports its worst message; give-up from the callback reaches
// the failed frame's destination.
TEST_F(Qz2PrmLayer, OneCompletionPerHandleWithWorstResult) {
  run([](Peer& peer) {
    CHECK(qz2PrmSet(-1000, 3, 0, 1) == 0);
    // Handle 0 never reports.
    CHECK(qz2PrmSendTo(2, "zero", 4, 0, 0) == 0);
    CHECK(qz2PrmSendTo(0, "lost", 4, 7, PRM_NODEDOWN) == 0);
    CHECK(qz2PrmSendTo(2, "kept", 4, 7, 0) == 0);
    // Node 0's timer only: node 2's SYN must not time out meanwhile.
    usleep(2000);
    PrmNodeData[0].NodeCB.PrmSendWindow.NextTime = timeval{0, 1};
    CHECK(qz2PrmRetry() == 0);
    CHECK(PrmNodeData[0].NodeCB.PrmSendWindow.Count == 1);
    CHECK(results.empty());
    int gaveUp = 99;
    inCallback = [&](const PrmResult_t& r) { gaveUp = qz2PrmGiveUp(r, 0); };
    std::vector<Packet> seen;
    CHECK(handshakeAndAck(peer, &seen));
    CHECK(seen.size() == 2);
    inCallback = nullptr;
    CHECK(results.size() == 1);
    CHECK(results[0].ApplHandle == 7 && results[0].RC == -1 && results[0].Errno == EHOSTUNREACH);
    CHECK(results[0].Node == 0 && gaveUp == 0);
    CHECK(qz2PrmWaiting() == 0 && PrmMessages() == 0);
    CHECK(qz2PrmGiveUp(results[0], 0) == -1);  // outside a callback

    // Two sends under one handle: one completion, after the second.
    results.clear();
    CHECK(qz2PrmSendTo(2, "one", 3, 8, 0) == 0);
    CHECK(qz2PrmSendTo(2, "two", 3, 8, 0) == 0);
    int active[4] = {-1, -1, -1, -1};
    int size = 4;
    CHECK(qz2PrmQueryActiveDestinations(8, &size, active) == 2 && size == 1 && active[0] == 2);
    CHECK(qz2PrmQueryActiveDestinations(8, nullptr, nullptr) == 2);
    Packet p;
    for (int k = 0; k < 2; ++k) {
      CHECK(peer.recv(&p, 300) && (p.hdr.MsgType & PRM_TYPE_MASK) == PRM_DATA);
      CHECK(results.empty());
      peer.send(PRM_DATAACK, 1, 0, static_cast<uint16_t>(p.hdr.SeqNbr1 + 1));
      CHECK(layerRecv(nullptr) == -2);
    }
    CHECK(results.size() == 1 && results[0].ApplHandle == 8 && results[0].RC == 0);
    return 0;
  });
}

// A failed frame finishes its three-frame message at once; the frames the
// core still holds stay valid and go out once the caller gives up the
// failed one.
TEST_F(Qz2PrmLayer, FailedFrameFinishesMessage) {
  run([](Peer& peer) {
    CHECK(qz2PrmSet(-1000, 2, 0, 1) == 0);
    const std::string msg = pattern(2000);
    CHECK(qz2PrmSendTo(2, msg.data(), 2000, 21, 0) == 0);
    int gaveUp = 99;
    inCallback = [&](const PrmResult_t& r) { gaveUp = qz2PrmGiveUp(r, 0); };
    Packet p;
    for (int round = 0; round < 10 && results.empty(); ++round) {
      while (peer.recv(&p, 5)) CHECK((p.hdr.MsgType & PRM_TYPE_MASK) == PRM_SYN);
      usleep(2000);
      PrmNodeData[2].NodeCB.PrmSendWindow.NextTime = timeval{0, 1};
      CHECK(qz2PrmRetry() == 0);
    }
    inCallback = nullptr;
    CHECK(results.size() == 1 && gaveUp == 0);
    CHECK(results[0].ApplHandle == 21 && results[0].RC == -1 && results[0].Errno == ETIMEDOUT);
    CHECK(qz2PrmPurge(21) == -1);
    // Frames 2 and 3 are the core's alone now; they arrive intact.
    std::vector<Packet> seen;
    CHECK(handshakeAndAck(peer, &seen));
    CHECK(seen.size() == 2 && seen[0].data.substr(0, 968) == msg.substr(968, 968));
    CHECK(seen[1].data.substr(0, 64) == msg.substr(1936));
    CHECK(results.size() == 1 && PrmMessages() == 0);
    return 0;
  });
}

// Multicast groups by MTU: one message a group, one completion for all.
TEST_F(Qz2PrmLayer, MulticastByMtuGroup) {
  run([](Peer& peer) {
    qz2PrmSetPerHostMTU(3, 1400);
    int nodes[3] = {2, 3, 2};
    const std::string msg = pattern(1000);
    CHECK(qz2PrmMcastTo(nodes, 3, msg.data(), 1000, 12, 0) == 0);
    // Group 968 {2}: two frames queued; group 1400 {3}: one frame, handed
    // to the daemon.
    int ids = 0;
    for (const PrmMsg_t* m = PrmMsgList.head; m != nullptr; m = m->next) ++ids;
    CHECK(ids == 3);
    std::vector<Packet> seen;
    CHECK(handshakeAndAck(peer, &seen));
    CHECK(seen.size() == 2 && (seen[0].hdr.MsgType & PRM_FRAGMENTED_MSG) != 0);
    CHECK(wordAt(seen[0].data, 968 + 20) == 2);
    CHECK(results.empty());  // node 3's frame waits for its daemon-routed answer
    int dest = 3;
    CHECK(qz2PrmPurgeDestinations(1, &dest, 1) == 0);
    CHECK(results.size() == 1 && results[0].ApplHandle == 12 && results[0].Errno == EHOSTUNREACH);
    CHECK(PrmMessages() == 0);
    // A refused group stops the call: the groups already handed over go too.
    results.clear();
    int bad[2] = {2, 129};
    qz2PrmSetPerHostMTU(129, 2000);
    CHECK(qz2PrmMcastTo(bad, 2, "ab", 2, 13, 0) == -1 && PrmErrno == PRM_EDESTNOTINCONFIG);
    CHECK(PrmMessages() == 0 && qz2PrmWaiting() == 0 && results.empty());
    CHECK(qz2PrmPurge(13) == -1);
    return 0;
  });
}

// Sends a fragmented out-of-band frame from the peer (no sequencing).
void sendFragment(Peer& peer, const std::string& data, const std::vector<uint32_t>& trailerWords) {
  std::string payload = data;
  for (uint32_t w : trailerWords) {
    uint32_t be = htonl(w);
    payload.append(reinterpret_cast<const char*>(&be), 4);
  }
  peer.send(PRM_DATA | PRM_OOB_MSG | PRM_FRAGMENTED_MSG, 1, 0, 0, payload);
}

std::vector<uint32_t> trailers(uint32_t id, uint32_t k, uint32_t total) { return {0, 8, 1, id, k, total, 20}; }

TEST_F(Qz2PrmLayer, ReassemblyTable) {
  run([](Peer& peer) {
    struct Frag {
      std::string data;
      std::vector<uint32_t> words;
      int rc;
    };
    struct Case {
      const char* name;
      std::vector<Frag> frags;
      std::string message;  // of the last rc 0
    } cases[] = {
        {"in order", {{"ab", trailers(10, 1, 3), -2}, {"cd", trailers(10, 2, 3), -2}, {"e", trailers(10, 3, 3), 0}},
         "abcde"},
        {"reversed with a duplicate",
         {{"e", trailers(11, 3, 3), -2}, {"cd", trailers(11, 2, 3), -2}, {"cd", trailers(11, 2, 3), -2},
          {"ab", trailers(11, 1, 3), 0}, {"ab", trailers(11, 1, 3), -2}},
         "abcde"},
        {"one of one", {{"whole", trailers(12, 1, 1), 0}}, "whole"},
        {"hole never completes", {{"a", trailers(13, 1, 3), -2}, {"c", trailers(13, 3, 3), -2}}, ""},
        {"ids out of range",
         {{"a", trailers(14, 0, 2), -2}, {"a", trailers(14, 3, 2), -2},
          {"a", trailers(14, 1, QZ2PRM_MAX_FRAGMENTS + 1), -2}, {"a", trailers(14, 1, 0), -2}},
         ""},
        {"total changes",
         {{"a", trailers(15, 1, 2), -2}, {"b", trailers(15, 2, 3), -2}, {"c", trailers(15, 3, 3), -2},
          {"b", trailers(15, 2, 2), 0}},
         "ab"},
        {"unreadable trailers",
         {{"a", {0, 8, 1, 16, 1, 1, 0}, -2},
          {"a", {0, 8, 1, 16, 1, 1, 200}, -2},
          {"a", {1, 16, 1, 1, 20}, -2},      // no start trailer
          {"a", {0, 8, 1, 16, 1, 1, 2, 24}, -2},  // fragment record of the wrong size
          {"", {}, -2}},
         ""},
        {"unknown record skipped",
         {{"xy", {0, 8, 9, 0, 12, 1, 17, 1, 2, 20}, -2}, {"z", trailers(17, 2, 2), 0}},
         "xyz"},
    };
    for (const Case& c : cases) {
      std::string got;
      int last = 99;
      for (const Frag& f : c.frags) {
        sendFragment(peer, f.data, f.words);
        int node = -1;
        unsigned long flags = 0;
        last = layerRecv(&got, &flags, &node);
        if (last != f.rc) {
          fprintf(stderr, "%s: rc %d\n", c.name, last);
          return 1;
        }
        if (last == 0) CHECK(node == 2 && flags == (0x80000000u | 0x40000000u));
      }
      if (!c.message.empty() && got != c.message) {
        fprintf(stderr, "%s: got '%s'\n", c.name, got.c_str());
        return 1;
      }
    }
    return 0;
  });
}

size_t allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A delivered message's assembly waits for the sweep only to refuse its
// duplicates: its bytes are freed at delivery, not held until then.
TEST_F(Qz2PrmLayer, DeliveredAssembliesHoldNoBytes) {
  run([](Peer& peer) {
    const std::string msg = pattern(3 * 1400);
    auto deliver = [&](uint32_t id, std::string* got) {
      for (uint32_t k = 1; k <= 3; ++k) {
        sendFragment(peer, msg.substr((k - 1) * 1400, 1400), trailers(id, k, 3));
        if (layerRecv(got) != (k == 3 ? 0 : -2)) return false;
      }
      return true;
    };
    std::string got;
    CHECK(deliver(100, &got) && got == msg);
    const size_t before = allocatedBytes();
    constexpr int kMessages = 40;
    for (int i = 1; i <= kMessages; ++i) CHECK(deliver(100 + 10 * i, &got) && got == msg);
    const size_t after = allocatedBytes();
    CHECK(after < before + kMessages * msg.size() / 4);
    // Still refused as duplicates.
    sendFragment(peer, msg.substr(0, 1400), trailers(110, 1, 3));
    CHECK(layerRecv(&got) == -2);
    return 0;
  });
}

// An incomplete assembly goes at the first sweep after its lifetime, which
// runs from its first fragment (a later one does not prolong it); a late
// fragment then starts a new one.
TEST_F(Qz2PrmLayer, ObsoleteAssembliesSwept) {
  run([](Peer& peer) {
    struct Case {
      int64_t middle;  // seconds of a fragment between, -1 none
      int64_t seconds;
      int rc;
    } cases[] = {{-1, 299, 0}, {-1, 301, -2}, {200, 301, -2}, {200, 299, 0}};
    uint32_t id = 60;
    for (const Case& c : cases) {
      cu_test_set_time_offset(0);
      std::string got;
      sendFragment(peer, "a", trailers(id, 1, 3));
      CHECK(layerRecv(&got) == -2);
      if (c.middle >= 0) {
        cu_test_set_time_offset(c.middle * 1000000);
        sendFragment(peer, "b", trailers(id, 2, 3));
        CHECK(layerRecv(&got) == -2);
      }
      cu_test_set_time_offset(c.seconds * 1000000);
      sendFragment(peer, "x", trailers(id + 1, 1, 2));  // a receive that sweeps
      CHECK(layerRecv(&got) == -2);
      if (c.middle < 0) {
        sendFragment(peer, "b", trailers(id, 2, 3));
        CHECK(layerRecv(&got) == -2);
      }
      sendFragment(peer, "c", trailers(id, 3, 3));
      CHECK(layerRecv(&got) == c.rc);
      if (c.rc == 0) CHECK(got == "abc");
      id += 10;
    }
    cu_test_set_time_offset(0);
    return 0;
  });
}

// Bounds of what assemblies hold: past a sender's count or bytes one of the
// sender's goes, one holding its first fragment only before one that
// advances, else the one that advanced least recently, and the one still
// advancing is delivered; an assembly that alone exceeds a sender's bytes
// goes too.
TEST_F(Qz2PrmLayer, IncompleteAssembliesBoundedPerSender) {
  run([](Peer& peer) {
    const std::string part = pattern(1400);
    auto frag = [&](uint32_t id, uint32_t k, uint32_t total, std::string* got = nullptr) {
      sendFragment(peer, part, trailers(id, k, total));
      return layerRecv(got);
    };
    const uint32_t evicted = qz2prm::assemblyHold().evicted;
    CHECK(qz2PrmSetParameter("maxAssembliesPerSender", 3) == qz2prm::kDefaultAssembliesPerSender);
    CHECK(frag(100, 1, 3) == -2 && frag(110, 1, 3) == -2 && frag(120, 1, 3) == -2);
    CHECK(frag(100, 2, 3) == -2);  // 100 advanced: 110 is the least recent now
    CHECK(frag(130, 1, 3) == -2);
    qz2prm::AssemblyHold h = qz2prm::assemblyHold();
    CHECK(h.assemblies == 3 && h.senders == 1 && h.evicted == evicted + 1);
    // 110 starts over (and 120 goes); 100 and 130 are delivered.
    CHECK(frag(110, 2, 3) == -2 && frag(110, 3, 3) == -2);
    std::string got;
    CHECK(frag(100, 3, 3, &got) == 0 && got == part + part + part);
    CHECK(frag(120, 2, 3) == -2);  // room again: 120 starts over
    CHECK(frag(140, 1, 3) == -2);  // 130 is the least recent: it goes
    CHECK(frag(130, 2, 3) == -2 && frag(130, 3, 3) == -2);
    CHECK(qz2prm::assemblyHold().evicted == evicted + 4);
    // 110 advanced least recently, but 140 holds its first fragment only: 140
    // goes. The delivered 100 and 110 do not count: 160 joins 150 and 130,
    // and both are still refused.
    CHECK(frag(150, 1, 3) == -2);
    CHECK(frag(110, 1, 3, &got) == 0 && got == part + part + part);
    CHECK(qz2prm::assemblyHold().evicted == evicted + 5);
    const uint32_t dropped = qz2prm::assemblyHold().deliveredDropped;
    CHECK(frag(160, 1, 3) == -2);
    h = qz2prm::assemblyHold();
    CHECK(h.evicted == evicted + 5 && h.deliveredDropped == dropped && h.assemblies == 5 && h.delivered == 2);
    CHECK(frag(100, 1, 3) == -2 && frag(110, 2, 3) == -2);
    CHECK(frag(130, 1, 3, &got) == 0 && got == part + part + part);
    CHECK(qz2PrmSetParameter("maxAssembliesPerSender", 0) == 3);

    // Bytes: 20,000 hold a message of three frames, not one of twenty.
    CHECK(qz2PrmSetParameter("maxAssemblyBytesPerSender", 20000) == qz2prm::kDefaultAssemblyBytesPerSender);
    size_t most = 0;
    CHECK(frag(200, 1, 3) == -2);
    for (uint32_t k = 1; k <= 20; ++k) {
      CHECK(frag(210, k, 20) == -2);
      most = std::max(most, qz2prm::assemblyHold().largestSenderBytes);
    }
    CHECK(most <= 20000 && most > 15000);
    CHECK(qz2prm::assemblyHold().largestSenderBytes < 20000 - 1400);  // 210 went once it alone exceeded the bound
    CHECK(frag(200, 2, 3) == -2 && frag(200, 3, 3) == -2);  // 200 went first, to make room
    CHECK(frag(220, 1, 3) == -2 && frag(220, 2, 3) == -2 && frag(220, 3, 3, &got) == 0);
    CHECK(got == part + part + part);
    return 0;
  });
}

// The bound in all takes from the sender that holds the most: another
// sender's assemblies stay while one floods.
TEST_F(Qz2PrmLayer, IncompleteAssembliesBoundedInAll) {
  run([](Peer& peer) {
    Peer other(3, kPort);
    CHECK(other.ok());
    const std::string part = pattern(1400);
    auto frag = [&](Peer& from, uint32_t id, uint32_t k, std::string* got = nullptr) {
      sendFragment(from, part, trailers(id, k, 2));
      return layerRecv(got);
    };
    CHECK(qz2PrmSetParameter("maxAssemblies", 4) == qz2prm::kDefaultAssembliesInAll);
    CHECK(frag(other, 500, 1) == -2);
    for (uint32_t id = 100; id < 130; id += 10) CHECK(frag(peer, id, 1) == -2);
    CHECK(frag(other, 510, 1) == -2);  // node 2's 100 goes
    for (uint32_t id = 130; id < 200; id += 10) CHECK(frag(peer, id, 1) == -2);
    qz2prm::AssemblyHold h = qz2prm::assemblyHold();
    CHECK(h.assemblies == 4 && h.senders == 2);
    std::string got;
    CHECK(frag(other, 500, 2, &got) == 0 && got == part + part);
    CHECK(frag(other, 510, 2, &got) == 0 && got == part + part);
    CHECK(frag(peer, 100, 2) == -2);
    // Of node 2 the three most recent are left (170, 180, 190), then 100.
    CHECK(frag(peer, 190, 2, &got) == 0);
    // The bytes in all likewise.
    CHECK(qz2PrmSetParameter("maxAssemblies", 0) == 4);
    CHECK(qz2PrmSetParameter("maxAssemblyBytes", 12000) == qz2prm::kDefaultAssemblyBytesInAll);
    CHECK(frag(other, 520, 1) == -2);
    for (uint32_t id = 200; id < 300; id += 10) CHECK(frag(peer, id, 1) == -2);
    CHECK(qz2prm::assemblyHold().bytes <= 12000);
    CHECK(frag(other, 520, 2, &got) == 0 && got == part + part);
    return 0;
  });
}

// The bound in all is shared among the senders holding assemblies: first
// fragments of many identities take from those beyond their share, never
// the message in progress of a sender within its share, though that sender
// holds the most bytes.
TEST_F(Qz2PrmLayer, BoundInAllSharedAmongSenders) {
  run([](Peer& peer) {
    std::vector<std::unique_ptr<Peer>> flood;
    for (int node = 3; node <= 20; ++node) {
      flood.push_back(std::make_unique<Peer>(node, kPort));
      CHECK(flood.back()->ok());
    }
    const std::string part = pattern(1400);
    // Nineteen senders, two assemblies' share each.
    CHECK(qz2PrmSetParameter("maxAssemblies", 40) == qz2prm::kDefaultAssembliesInAll);
    sendFragment(peer, part, trailers(900, 1, 3));
    CHECK(layerRecv(nullptr) == -2);
    sendFragment(peer, part, trailers(900, 2, 3));
    CHECK(layerRecv(nullptr) == -2);
    size_t most = 0;
    for (uint32_t round = 0; round < 3; ++round)
      for (size_t f = 0; f < flood.size(); ++f) {
        sendFragment(*flood[f], "j", trailers(1000 + 10 * static_cast<uint32_t>(f * 3 + round), 1, 2));
        CHECK(layerRecv(nullptr) == -2);
        most = std::max(most, qz2prm::assemblyHold().assemblies);
      }
    CHECK(most <= 40);
    std::string got;
    sendFragment(peer, part, trailers(900, 3, 3));
    CHECK(layerRecv(&got) == 0 && got == part + part + part);
    // The bytes in all: node 2's message within its share stays while the
    // others, beyond theirs, give up their oldest.
    CHECK(qz2PrmSetParameter("maxAssemblies", 0) == 40);
    CHECK(qz2PrmSetParameter("maxAssemblyBytes", 60000) == qz2prm::kDefaultAssemblyBytesInAll);
    for (uint32_t k = 1; k <= 4; ++k) {
      sendFragment(peer, part, trailers(910, k, 5));
      CHECK(layerRecv(nullptr) == -2);
    }
    for (uint32_t round = 0; round < 4; ++round)
      for (size_t f = 0; f < 4; ++f) {
        sendFragment(*flood[f], part + part, trailers(2000 + 10 * static_cast<uint32_t>(f * 4 + round), 1, 2));
        CHECK(layerRecv(nullptr) == -2);
        CHECK(qz2prm::assemblyHold().bytes <= 60000);
      }
    sendFragment(peer, part, trailers(910, 5, 5));
    CHECK(layerRecv(&got) == 0 && got.size() == 5 * part.size());
    return 0;
  });
}

// Out of band anyone may send under a sender's number while packets are not
// signed: a flood of first fragments so sent takes its own, never the
// message node 2's session delivers in sequence, even while that one holds
// only its first fragment.
TEST_F(Qz2PrmLayer, InSequenceAssembliesOutlastOutOfBandOnes) {
  run([](Peer& peer) {
    peer.send(PRM_SYN, 1, 0, 0);
    CHECK(layerRecv(nullptr) == -2);
    Packet p;
    CHECK(peer.recv(&p, 300) && (p.hdr.MsgType & PRM_TYPE_MASK) == PRM_SYNACK);
    uint16_t seq = p.hdr.SeqNbr2;
    const std::string part = pattern(900);
    auto inSequence = [&](uint32_t k, std::string* got) {
      std::string payload = part;
      for (uint32_t w : trailers(800, k, 3)) {
        const uint32_t be = htonl(w);
        payload.append(reinterpret_cast<const char*>(&be), 4);
      }
      peer.send(PRM_DATA | PRM_FRAGMENTED_MSG, 1, seq++, 0, payload);
      return layerRecv(got);
    };
    std::string got;
    CHECK(inSequence(1, nullptr) == -2);
    for (uint32_t id = 0x80000000u; id < 0x80000000u + 2 * 200; id += 2) {
      sendFragment(peer, "j", trailers(id, 1, 2));
      CHECK(layerRecv(nullptr) == -2);
    }
    CHECK(inSequence(2, nullptr) == -2);
    for (uint32_t id = 0x90000000u; id < 0x90000000u + 2 * 200; id += 2) {
      sendFragment(peer, "j", trailers(id, 1, 2));
      CHECK(layerRecv(nullptr) == -2);
    }
    CHECK(inSequence(3, &got) == 0 && got == part + part + part);
    CHECK(qz2prm::assemblyHold().largestSenderAssemblies <= qz2prm::kDefaultAssembliesPerSender);
    return 0;
  });
}

// Delivered assemblies, kept until the sweep to refuse duplicates, count
// with the rest: a stream of whole messages holds no more than the bounds,
// goes before a message in progress, and the latest are still refused.
TEST_F(Qz2PrmLayer, DeliveredAssembliesCountedWithTheRest) {
  run([](Peer& peer) {
    const std::string part = pattern(100);
    auto frag = [&](uint32_t id, uint32_t k, uint32_t total, std::string* got = nullptr) {
      sendFragment(peer, part, trailers(id, k, total));
      return layerRecv(got);
    };
    CHECK(frag(50, 1, 3) == -2 && frag(50, 2, 3) == -2);
    std::string got;
    CHECK(frag(60, 1, 2) == -2 && frag(60, 2, 2, &got) == 0);
    const size_t before = allocatedBytes();
    constexpr uint32_t kMessages = 3000;
    size_t most = 0, mostBytes = 0;
    for (uint32_t i = 1; i <= kMessages; ++i) {
      CHECK(frag(100 + 4 * i, 1, 2) == -2 && frag(100 + 4 * i, 2, 2, &got) == 0);
      most = std::max(most, qz2prm::assemblyHold().assemblies);
      mostBytes = std::max(mostBytes, allocatedBytes());
    }
    fprintf(stderr, "%u delivered: at most %zu assemblies held, allocated grew by at most %zu bytes\n", kMessages,
            most, mostBytes > before ? mostBytes - before : 0);
    CHECK(most <= 2 + qz2prm::kDeliveredPerSender);
    CHECK(mostBytes < before + 64 * 1024);
    for (uint32_t i = kMessages - 8; i <= kMessages; ++i) CHECK(frag(100 + 4 * i, 2, 2) == -2);
    CHECK(frag(50, 3, 3, &got) == 0 && got == part + part + part);
    return 0;
  });
}

// The largest message a sender takes is the largest a receiver with the same
// bounds holds: one byte more is refused at once (EMSGSIZE); the largest,
// played back to the sender's own node, arrives whole, and a peer's message
// of one byte more can never be put together.
TEST_F(Qz2PrmLayer, LargestMessageHeldWhole) {
  run([](Peer& peer) {
    constexpr uint32_t kBound = 40000;
    CHECK(qz2PrmSetParameter("maxAssemblyBytesPerSender", kBound) == qz2prm::kDefaultAssemblyBytesPerSender);
    bool first = true;
    for (uint32_t mtu : {968u, 1400u, 100u}) {
      qz2PrmSetPerHostMTU(2, mtu);
      size_t largest = 0;
      for (size_t n = mtu + 1; qz2prm::assemblyCharge(n, mtu) <= kBound; ++n) largest = n;
      CHECK(largest > mtu);
      const std::string msg = pattern(largest + 1);
      CHECK(qz2PrmSendTo(2, msg.data(), static_cast<int>(largest + 1), 70, 0) == -1 && PrmErrno == EMSGSIZE);
      CHECK(qz2PrmWaiting() == 0);
      CHECK(qz2PrmSendTo(2, msg.data(), static_cast<int>(largest), 71, 0) == 0);
      std::vector<Packet> seen;
      if (first) {
        CHECK(handshakeAndAck(peer, &seen));
        first = false;
      } else {
        Packet p;
        while (peer.recv(&p, 100)) {
          seen.push_back(p);
          peer.send(PRM_DATAACK, 1, 0, static_cast<uint16_t>(p.hdr.SeqNbr1 + 1));
          CHECK(layerRecv(nullptr) == -2);
        }
      }
      CHECK(seen.size() == (largest + mtu - 1) / mtu);
      // Back to node 1, into the layer's own storage, under node 2's number.
      int rc = -2;
      struct iovec v{nullptr, 0};
      for (const Packet& p : seen) {
        peer.send(PRM_DATA | PRM_OOB_MSG | PRM_FRAGMENTED_MSG, 1, 0, 0, p.data);
        int node = 0, len = 0;
        unsigned long flags = 0;
        rc = qz2PrmRecvMsg(&node, &v, 1, &len, &flags);
        CHECK(rc == (&p == &seen.back() ? 0 : -2));
        if (rc == 0) CHECK(static_cast<size_t>(len) == largest && std::string(static_cast<char*>(v.iov_base), largest) ==
                                                                   msg.substr(0, largest));
      }
      qz2PrmMsgFree(v.iov_base);
      // One byte more from the peer, in frames of the same MTU.
      const uint32_t frames = static_cast<uint32_t>((largest + mtu) / mtu);
      for (uint32_t k = 1; k <= frames; ++k) {
        const size_t at = (k - 1) * mtu;
        sendFragment(peer, msg.substr(at, std::min<size_t>(mtu, largest + 1 - at)), trailers(5000 + mtu, k, frames));
        CHECK(layerRecv(nullptr) == -2);
      }
    }
    qz2PrmSetPerHostMTU(2, 0);
    results.clear();
    return 0;
  });
}

// What an assembly is charged covers what it allocates, however the caller's
// vectors cut the fragment and whatever trailers ride behind the data.
TEST_F(Qz2PrmLayer, ChargeCoversWhatIsHeld) {
  run([](Peer& peer) {
    struct Case {
      const char* name;
      std::vector<size_t> vectors;  // the caller's, 0 for the layer's own storage
      size_t data;
      bool longTrailer;
    } cases[] = {
        {"own storage", {0}, 1400, false},
        {"own storage, long trailer", {0}, 1, true},
        {"caller's head, then own storage", {100, 0}, 1400, false},
        {"seven of the caller's", {200, 200, 200, 200, 200, 200, 5000}, 1300, false},
    };
    // Nothing goes: what is held only grows.
    CHECK(qz2PrmSetParameter("maxAssembliesPerSender", 1000) == qz2prm::kDefaultAssembliesPerSender);
    // The layer's own storage is allocated once, at its first use.
    peer.send(PRM_DATA | PRM_OOB_MSG, 1, 0, 0, "plain");
    void* plain = nullptr;
    int plainLength = 0;
    CHECK(qz2PrmRecvFrom(nullptr, &plain, &plainLength, nullptr) == 0);
    qz2PrmMsgFree(plain);
    uint32_t id = 100;
    for (const Case& c : cases) {
      std::vector<std::vector<char>> storage;
      std::vector<struct iovec> vecs;
      for (size_t n : c.vectors) {
        storage.emplace_back(n + PRM_MAX_TRAILER_SIZE);
        vecs.push_back(iovec{n != 0 ? storage.back().data() : nullptr, n});
      }
      const std::string data = pattern(c.data);
      auto receive = [&](std::vector<struct iovec>& v, std::string* got) {
        v = vecs;
        int node = 0, len = 0;
        unsigned long flags = 0;
        const int rc = qz2PrmRecvMsg(&node, v.data(), static_cast<int>(v.size()), &len, &flags);
        if (rc == 0 && got != nullptr) {
          got->clear();
          for (const struct iovec& e : v) got->append(static_cast<char*>(e.iov_base), e.iov_len);
          got->resize(static_cast<size_t>(len));
        }
        if (v.back().iov_base != nullptr && vecs.back().iov_len == 0) qz2PrmMsgFree(v.back().iov_base);
        return rc;
      };
      // The packets are made first: only the layer allocates while they go.
      std::vector<std::string> packets;
      for (int k = 0; k < 60; ++k) {
        std::vector<uint32_t> words = trailers(id + 10 * static_cast<uint32_t>(k), 1, 2);
        if (c.longTrailer) {
          // A record of 20,000 bytes of an unknown type between the two.
          words.insert(words.begin() + 2, 9);
          words.insert(words.begin() + 3, 4998, 0);
          words.insert(words.begin() + 5001, 20000);
        }
        packets.push_back(data);
        for (uint32_t w : words) {
          const uint32_t be = htonl(w);
          packets.back().append(reinterpret_cast<const char*>(&be), 4);
        }
      }
      std::vector<struct iovec> v(vecs.size());
      const size_t before = allocatedBytes();
      const size_t heldBefore = qz2prm::assemblyHold().bytes;
      for (const std::string& packet : packets) {
        peer.send(PRM_DATA | PRM_OOB_MSG | PRM_FRAGMENTED_MSG, 1, 0, 0, packet);
        CHECK(receive(v, nullptr) == -2);
      }
      id += 10 * static_cast<uint32_t>(packets.size());
      const size_t grew = allocatedBytes() - before, charged = qz2prm::assemblyHold().bytes - heldBefore;
      if (grew > charged) {
        fprintf(stderr, "%s: %zu bytes allocated, %zu charged\n", c.name, grew, charged);
        return 1;
      }
      sendFragment(peer, data, trailers(id - 10, 2, 2));
      std::string got;
      CHECK(receive(v, &got) == 0 && got == data + data);
    }
    return 0;
  });
}

// Storage of the layer's own, vectors of the caller's, and too little room.
TEST_F(Qz2PrmLayer, ReceiveStorage) {
  run([](Peer& peer) {
    const std::string msg = pattern(3000);
    auto sendAll = [&](uint32_t id) {
      sendFragment(peer, msg.substr(0, 1400), trailers(id, 1, 3));
      sendFragment(peer, msg.substr(1400, 1400), trailers(id, 2, 3));
      sendFragment(peer, msg.substr(2800), trailers(id, 3, 3));
    };
    int node = 0, len = 0;
    unsigned long flags = 0;
    // One zero-length vector: a buffer of exactly the message.
    sendAll(30);
    struct iovec v{nullptr, 0};
    int rc = -2;
    for (int i = 0; i < 3; ++i) {
      rc = qz2PrmRecvMsg(&node, &v, 1, &len, &flags);
      CHECK(rc == (i < 2 ? -2 : 0));
      if (i < 2) CHECK(v.iov_base == nullptr && v.iov_len == 0);
    }
    CHECK(len == 3000 && v.iov_len == 3000 && std::string(static_cast<char*>(v.iov_base), 3000) == msg);
    qz2PrmMsgFree(v.iov_base);
    // A caller's vector first, the rest in the layer's buffer.
    sendAll(31);
    char head[1000];
    struct iovec two[2] = {{head, 1000}, {nullptr, 0}};
    for (int i = 0; i < 3; ++i) rc = qz2PrmRecvMsg(&node, two, 2, &len, &flags);
    CHECK(rc == 0 && len == 3000 && two[1].iov_len == 2000);
    CHECK(std::string(head, 1000) + std::string(static_cast<char*>(two[1].iov_base), 2000) == msg);
    qz2PrmMsgFree(two[1].iov_base);
    // Room enough: nothing allocated.
    sendAll(32);
    static char room[4000 + PRM_MAX_TRAILER_SIZE];
    struct iovec enough[2] = {{room, 4000}, {nullptr, 0}};
    for (int i = 0; i < 3; ++i) rc = qz2PrmRecvMsg(&node, enough, 2, &len, &flags);
    CHECK(rc == 0 && len == 3000 && enough[1].iov_base == nullptr && std::string(room, 3000) == msg);
    // Too little room and no vector to grow.
    sendAll(33);
    static char small[2000 + PRM_MAX_TRAILER_SIZE];
    struct iovec tight{small, 2000};
    for (int i = 0; i < 3; ++i) rc = qz2PrmRecvMsg(&node, &tight, 1, &len, &flags);
    CHECK(rc == -1 && PrmErrno == PRM_ENOMEM);
    // An unfragmented message into the layer's buffer, and the receive form.
    peer.send(PRM_DATA | PRM_OOB_MSG, 1, 0, 0, "plain");
    void* got = nullptr;
    len = 0;
    CHECK(qz2PrmRecvFrom(&node, &got, &len, &flags) == 0 && len == 5 && memcmp(got, "plain", 5) == 0);
    qz2PrmMsgFree(got);
    CHECK(qz2PrmRecvMsg(&node, &v, 0, &len, &flags) == 22);
    return 0;
  });
}

}  // namespace
