// Reassembly on node 1 beside hand-driven peers: what the core delivered in
// sequence against fragments out of band under the same sender's number
// (packets not signed), and duplicates of delivered messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "prm_testnet.h"
#include "qz2prm.h"
#include "qz2prm_int.h"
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
void onResult(PrmResult_t) {}

class Qz2PrmAssembly : public ::testing::Test {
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
int layerRecv(std::string* out) {
  static char buf[65536 + PRM_MAX_TRAILER_SIZE];
  struct iovec v{buf, 65536};
  int n = 0, len = 0;
  unsigned long f = 0;
  int rc = qz2PrmRecvMsg(&n, &v, 1, &len, &f);
  if (rc == 0 && out != nullptr) out->assign(buf, static_cast<size_t>(len));
  return rc;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

constexpr uint16_t kOutOfBand = PRM_DATA | PRM_OOB_MSG | PRM_FRAGMENTED_MSG;
constexpr uint16_t kInSequence = PRM_DATA | PRM_FRAGMENTED_MSG;

void sendFragment(Peer& peer, const std::string& data, const std::vector<uint32_t>& trailerWords,
                  uint16_t type = kOutOfBand, uint16_t seq = 0) {
  std::string payload = data;
  for (uint32_t w : trailerWords) {
    uint32_t be = htonl(w);
    payload.append(reinterpret_cast<const char*>(&be), 4);
  }
  peer.send(type, 1, seq, 0, payload);
}
std::vector<uint32_t> trailers(uint32_t id, uint32_t k, uint32_t total) { return {0, 8, 1, id, k, total, 20}; }

// Opens node 2's session; the next in-sequence number.
uint16_t openSession(Peer& peer) {
  peer.send(PRM_SYN, 1, 0, 0);
  if (layerRecv(nullptr) != -2) return 0;
  Packet p;
  if (!peer.recv(&p, 300) || (p.hdr.MsgType & PRM_TYPE_MASK) != PRM_SYNACK) return 0;
  return p.hdr.SeqNbr2;
}

// Node 2's message of three frames in sequence after what came out of band
// under its number for the same id: the in-sequence frames replace it, and
// nothing out of band joins them. The sender's fast way (frames out of band,
// the last in sequence) still joins.
TEST_F(Qz2PrmAssembly, InSequenceFramesWinOverWhatCameOutOfBand) {
  run([](Peer& peer) {
    uint16_t seq = openSession(peer);
    const std::string part = pattern(900), other(900, 'X');
    struct Fragment {
      uint32_t k, total;
    };
    struct Case {
      const char* name;
      std::vector<Fragment> before;  // out of band, ahead of the message
      std::vector<Fragment> after1;  // out of band, after its first frame
    } cases[] = {
        {"nothing else", {}, {}},
        {"other total", {{2, 5}}, {}},
        {"largest total", {{1, 65536}}, {}},
        {"same total, other bytes", {{2, 3}}, {}},
        {"its last position", {{3, 3}}, {}},
        {"whole message out of band", {{1, 3}, {2, 3}, {3, 3}}, {}},
        {"other bytes after its first frame", {}, {{2, 3}, {3, 3}}},
    };
    uint32_t id = 800;
    for (const Case& c : cases) {
      for (const Fragment& f : c.before) {
        sendFragment(peer, other, trailers(id, f.k, f.total));
        layerRecv(nullptr);
      }
      std::string got;
      int rc = -9;
      for (uint32_t k = 1; k <= 3 && rc != 0; ++k) {
        sendFragment(peer, part, trailers(id, k, 3), kInSequence, seq++);
        rc = layerRecv(&got);
        if (k == 1)
          for (const Fragment& f : c.after1) {
            sendFragment(peer, other, trailers(id, f.k, f.total));
            CHECK(layerRecv(nullptr) == -2);
          }
      }
      fprintf(stderr, "%s: rc %d\n", c.name, rc);
      CHECK(rc == 0 && got == part + part + part);
      // Its duplicates, in either way, are refused.
      sendFragment(peer, part, trailers(id, 1, 3));
      CHECK(layerRecv(nullptr) == -2);
      id += 10;
    }
    // Out of band, the last frame in sequence.
    std::string got;
    sendFragment(peer, part, trailers(id, 1, 3));
    CHECK(layerRecv(nullptr) == -2);
    sendFragment(peer, part, trailers(id, 2, 3));
    CHECK(layerRecv(nullptr) == -2);
    sendFragment(peer, part, trailers(id, 3, 3), kInSequence, seq++);
    CHECK(layerRecv(&got) == 0 && got == part + part + part);
    return 0;
  });
}

// A duplicate of a whole message, a little later (well within the sweep),
// after more whole messages than a sender's count bound, or after first
// fragments under the same number that fill it.
TEST_F(Qz2PrmAssembly, DuplicatesRefusedAfterManyMessagesAndFirstFragments) {
  run([](Peer& peer) {
    const std::string part = pattern(100);
    auto whole = [&](uint32_t id, std::string* got) {
      sendFragment(peer, part, trailers(id, 1, 2));
      if (layerRecv(got) != -2) return -1;
      sendFragment(peer, part, trailers(id, 2, 2));
      return layerRecv(got);
    };
    std::string got;
    for (uint32_t n : {10u, 63u, 64u, 65u, 200u}) {
      const uint32_t base = 100000 * n;
      for (uint32_t i = 0; i < n; ++i) CHECK(whole(base + 4 * i, &got) == 0);
      fprintf(stderr, "after %u whole messages the first again\n", n);
      CHECK(whole(base, &got) == -2);
    }
    for (int n : {10, 63, 64, 65}) {
      const uint32_t id = 5000000 + 1000 * static_cast<uint32_t>(n);
      CHECK(whole(id, &got) == 0);
      for (int j = 0; j < n; ++j) {
        sendFragment(peer, "j", trailers(id + 2 + 2 * static_cast<uint32_t>(j), 1, 2));
        CHECK(layerRecv(nullptr) == -2);
      }
      fprintf(stderr, "one whole message, %d first fragments, the message again\n", n);
      CHECK(whole(id, &got) == -2);
    }
    return 0;
  });
}

// Floods out of band under node 2's own number between the in-sequence
// frames of its message, of each kind of fragment and down to one assembly a
// sender: the flood goes, never the message.
TEST_F(Qz2PrmAssembly, OwnNumberFloodBesideAnInSequenceMessage) {
  run([](Peer& peer) {
    uint16_t seq = openSession(peer);
    const std::string part = pattern(900);
    struct Case {
      const char* name;
      uint32_t k, total;  // of the flood's fragments
      size_t count;       // assemblies a sender, 0 the default
    } cases[] = {
        {"first", 1, 2, 0},          {"middle", 2, 3, 0},          {"last", 2, 2, 0},
        {"first, count 2", 1, 2, 2}, {"middle, count 2", 2, 3, 2}, {"first, count 1", 1, 2, 1},
        {"last, count 1", 2, 2, 1},
    };
    uint32_t id = 800, flood = 0x80000000u;
    for (const Case& c : cases) {
      qz2PrmSetParameter("maxAssembliesPerSender", static_cast<unsigned>(c.count));
      std::string got;
      int rc = -9;
      for (uint32_t k = 1; k <= 3; ++k) {
        sendFragment(peer, part, trailers(id, k, 3), kInSequence, seq++);
        rc = layerRecv(&got);
        if (k == 3) break;
        for (int n = 0; n < 200; ++n, flood += 2) {
          sendFragment(peer, "j", trailers(flood, c.k, c.total));
          layerRecv(nullptr);
        }
      }
      fprintf(stderr, "flood of %s: rc %d\n", c.name, rc);
      CHECK(rc == 0 && got == part + part + part);
      id += 10;
    }
    qz2PrmSetParameter("maxAssembliesPerSender", 0);
    return 0;
  });
}

// Into the layer's own storage; the length, the return code when none came.
long ownRecv(std::string* got) {
  struct iovec v{nullptr, 0};
  int node = 0, len = 0;
  unsigned long flags = 0;
  const int rc = qz2PrmRecvMsg(&node, &v, 1, &len, &flags);
  if (rc != 0) return rc;
  if (got != nullptr) got->assign(static_cast<char*>(v.iov_base), static_cast<size_t>(len));
  qz2PrmMsgFree(v.iov_base);
  return len;
}

// Out-of-band fragments of a full frame under node 2's own number, over 40
// advancing assemblies, between the in-sequence frames of node 2's largest
// messages: they fill the sender's bytes, and what does not fit beside the
// message goes.
TEST_F(Qz2PrmAssembly, LargestMessagesBesideAnOwnNumberBytesFlood) {
  run([](Peer& peer) {
    uint16_t seq = openSession(peer);
    const std::string part = pattern(968);
    uint32_t id = 800, flood = 0x80000000u;
    for (int floodPer : {1, 3})
      for (size_t size : {size_t(8000000), size_t(8572436 - 968), size_t(8572436)}) {
        const uint32_t frames = static_cast<uint32_t>((size + 967) / 968);
        long rc = -9;
        std::string got;
        for (uint32_t k = 1; k <= frames; ++k) {
          const size_t len = k == frames ? size - (frames - 1) * 968 : 968;
          sendFragment(peer, part.substr(0, len), trailers(id, k, frames), kInSequence, seq++);
          rc = ownRecv(&got);
          Packet p;
          while (peer.recv(&p, 0)) {
          }
          if (k == frames) break;
          for (int n = 0; n < floodPer; ++n) {
            sendFragment(peer, part, trailers(flood + 2 * (k % 40), 1 + (k * 3 + n) % 60000, 60000));
            layerRecv(nullptr);
          }
        }
        fprintf(stderr, "%zu bytes, %d flood fragments a frame: rc %ld\n", size, floodPer, rc);
        CHECK(rc == static_cast<long>(size));
        CHECK(qz2prm::assemblyHold().largestSenderBytes <= qz2prm::kDefaultAssemblyBytesPerSender);
        id += 10;
        flood += 0x1000;
      }
    return 0;
  });
}

}  // namespace
