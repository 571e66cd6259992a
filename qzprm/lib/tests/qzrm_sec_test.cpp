// Signed cluster packets: sealing and verifying with the keys the topology
// daemon publishes, in both signature styles, refusals with -3, key changes
// followed, and two processes exchanging signed messages.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "prm_testnet.h"
#include "qzrm_errno.h"
#include "qzrm_sec.h"

namespace {

constexpr uint16_t kPort = 7100;

void ignoreResult(PrmResult_t) {}

bool writeKeys(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream f(path);
  for (const auto& l : lines) f << l << "\n";
  return static_cast<bool>(f);
}

// A packet from node 2 to node 1 as it leaves node 2: sealed with this
// process's keys (sealed false: plain), then put in wire form.
std::vector<unsigned char> packetFrom2(uint16_t type, bool sealed, uint16_t seq = 0) {
  PrmHdr_t h{};
  h.MsgType = type;
  h.Length = 16;
  h.SrcNode = 2;
  h.DestNode = 1;
  h.SeqNbr1 = seq;
  struct iovec v[2] = {{&h, 16}, {nullptr, 0}};
  unsigned char trailer[PRM_SEC_TRAILER_MAX];
  struct msghdr mh{};
  mh.msg_iov = v;
  mh.msg_iovlen = 1;
  (void)prmsec_fetch_key_from_nemb();
  if (sealed && prmsec_seal_message_NEMB(&mh, trailer) != 0) return {};
  EncodeEndianToMsgTransfer(&mh);
  std::vector<unsigned char> out(reinterpret_cast<unsigned char*>(&h), reinterpret_cast<unsigned char*>(&h) + 16);
  if (mh.msg_iovlen == 2) out.insert(out.end(), trailer, trailer + v[1].iov_len);
  return out;
}

// Node 1 receives one datagram: PrmRecvMsg's result, PrmErrno in *err.
int deliver(prmtest::Peer& peer, int sock, std::vector<unsigned char> bytes, int* err) {
  struct iovec v{bytes.data(), bytes.size()};
  peer.sendRaw(&v, 1);
  struct pollfd f{sock, POLLIN, 0};
  if (poll(&f, 1, 1000) <= 0) return 99;
  char buf[1024];
  struct iovec in{buf, 512};
  int node = -1, len = 0;
  unsigned long flags = 0;
  PrmErrno = 0;
  int rc = PrmRecvMsg(&node, &in, 1, &len, &flags);
  *err = PrmErrno;
  return rc;
}

// One node (1) in its own network; the test plays node 2.
int sealAndVerify(const std::string& dir) {
  topsvcs::TopoDaemon d;
  if (!prmtest::startDaemon(d, dir + "/sock", 1, {2})) return 90;
  const std::string keys = dir + "/keys";
  if (!writeKeys(keys, {"# current, then previous", "10202 0123456789abcdef"}) || !d.loadSecurityKeys(keys, true))
    return 91;
  int rs = prmtest::boundSocket(1, kPort);
  if (rs < 0 || PrmInit("node=7100", ignoreResult, &rs, nullptr) != 0) return 92;
  prmtest::Peer peer(2, kPort);
  if (!peer.ok() || !prmsec_am_i_secure()) return 93;
  // One key held: the current key's wire version is 2.
  long version = 0;
  if (PrmSecStatus(&version) != 1 || version != 2) return 94;
  int err = 0;

  // Kesh style: 20 bytes after the header, counted in Length; 18 bytes signed.
  std::vector<unsigned char> syn = packetFrom2(PRM_SYN, true);
  if (syn.size() != 36) return 10;
  if (deliver(peer, rs, syn, &err) == -3) return 11;
  struct {
    size_t at;
    int want;
  } changes[] = {
      {1, PRM_ECORRUPT},         // MsgType (big-endian on the wire)
      {4, PRM_ECORRUPT},         // SrcNode
      {16 + 2, PRM_ENOTSECURE},  // MsgFlag's secure bit
      {16 + 3, PRM_ECORRUPT},    // MsgFlag
      {16 + 8, PRM_ECORRUPT},    // SecMsgTime
      {16 + 12, PRM_ECORRUPT},   // the signature
  };
  for (const auto& c : changes) {
    std::vector<unsigned char> bad = syn;
    bad[c.at] ^= 0x01;
    int rc = deliver(peer, rs, bad, &err);
    if (rc != -3 || err != c.want) {
      fprintf(stderr, "byte %zu: rc %d errno %d\n", c.at, rc, err);
      return 12;
    }
  }
  // Outside the 18 bytes the Kesh signature does not reach.
  std::vector<unsigned char> seqChanged = syn;
  seqChanged[12] ^= 0x01;
  if (deliver(peer, rs, seqChanged, &err) == -3) return 13;
  if (deliver(peer, rs, packetFrom2(PRM_SYN, false), &err) != -3 || err != PRM_ENOTSECURE) return 14;
  // Stamped by the sender's clock: 120 seconds off is accepted, 121 not.
  for (int32_t off : {120, -120, 121, -121}) {
    PrmSecTestClockOffset = off;
    std::vector<unsigned char> p = packetFrom2(PRM_SYN, true);
    PrmSecTestClockOffset = 0;
    int rc = deliver(peer, rs, p, &err);
    const bool tooOld = off == 121 || off == -121;
    if (tooOld ? (rc != -3 || err != PRM_ETOOOLD) : rc == -3) return 16;
  }
  const uint32_t failedSoFar = PrmCb.N_SecRecvFailed;
  if (failedSoFar != 9) return 15;
  // A packet already extended is not sealed again.
  {
    PrmHdr_t h{};
    h.MsgType = PRM_SYN | PRM_SEC_EXTENDED;
    h.Length = 16;
    struct iovec v[2] = {{&h, 16}, {nullptr, 0}};
    unsigned char trailer[PRM_SEC_TRAILER_MAX];
    struct msghdr mh{};
    mh.msg_iov = v;
    mh.msg_iovlen = 1;
    if (prmsec_seal_message_NEMB(&mh, trailer) != PRM_EBADMSG || mh.msg_iovlen != 1 || h.Length != 16) return 17;
  }

  // A packet sealed before a key change is stale afterwards; new packets
  // carry the new key.
  std::vector<unsigned char> stale = packetFrom2(PRM_SYN, true);
  if (!writeKeys(keys, {"10202 fedcba9876543210"}) || !d.loadSecurityKeys(keys, true)) return 20;
  if (deliver(peer, rs, stale, &err) != -3 || err != PRM_ECORRUPT) return 21;
  if (deliver(peer, rs, packetFrom2(PRM_SYN, true), &err) == -3) return 22;

  // Cluster style: the signature covers every byte and follows Length.
  if (!writeKeys(keys, {"30204 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
                        "10202 fedcba9876543210"}) ||
      !d.loadSecurityKeys(keys, false))
    return 30;
  // The status query fetches the new keys itself: two held, version 3.
  if (PrmSecStatus(&version) != 1 || version != 3) return 35;
  std::vector<unsigned char> cl = packetFrom2(PRM_SYN, true, 7);
  if (cl.size() != 16u + 16u + 32u || cl[3] != 0 || cl[2] != 16) return 31;
  if (deliver(peer, rs, cl, &err) == -3) return 32;
  for (size_t at : {12u, 16u + 4u, 16u + 20u}) {
    std::vector<unsigned char> bad = cl;
    bad[at] ^= 0x01;
    if (deliver(peer, rs, bad, &err) != -3 || err != PRM_ECORRUPT) {
      fprintf(stderr, "cluster byte %zu: errno %d\n", at, err);
      return 33;
    }
  }
  // A key version naming a sender with no keys.
  std::vector<unsigned char> noKeys = cl;
  noKeys[16 + 4] = 1;
  if (deliver(peer, rs, noKeys, &err) != -3 || err != PRM_ENOKEY) return 34;

  // Security off: a signed packet is taken, its trailer unread.
  d.securityOff();
  if (PrmSecStatus(nullptr) != 0) return 41;
  if (deliver(peer, rs, cl, &err) == -3 || PrmCb.N_SecRecvFailed != failedSoFar + 5) return 40;
  d.stop();
  return 0;
}

TEST(PrmSec, SignedPacketsVerifyAndChangedOnesAreRefused) {
  qel::testsupport::TempDir tmp("prmsec");
  const std::string& dir = tmp.path;
  EXPECT_EQ(prmtest::inOwnNetwork([&] { return sealAndVerify(dir); }), 0);
}

// Two processes: node 1 sends to node 2 while both daemons change keys
// half-way (the old key kept as the previous one).
constexpr int kMessages = 200;
struct Shared {
  std::atomic<int> done[3];
  std::atomic<uint32_t> sealedSent, sealedGood;
};
int completedCount = 0;
void countResult(PrmResult_t r) {
  if (r.RC == 0) ++completedCount;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int runNode(const std::string& dir, int self, int other, Shared* shared) {
  topsvcs::TopoDaemon d;
  if (!prmtest::startDaemon(d, dir + "/sock" + std::to_string(self), self, {other})) return 90;
  const std::string keys = dir + "/keys" + std::to_string(self);
  if (!writeKeys(keys, {"20203 0123456789abcdeffedcba98765432100011223344556677"}) || !d.loadSecurityKeys(keys, true))
    return 91;
  int rs = prmtest::boundSocket(self, kPort);
  if (rs < 0 || PrmInit("node=7100", countResult, &rs, nullptr) != 0) return 92;
  if (PrmSet(1, 1000000, 0, 1) != 0) return 95;
  static uint32_t payload[kMessages];
  if (self == 1)
    for (int i = 0; i < kMessages; ++i) {
      payload[i] = static_cast<uint32_t>(i);
      if (PrmSendTo(other, &payload[i], sizeof payload[i], i + 1, 0) != 0) return 93;
    }
  int received = 0, refused = 0, lastRefusal = 0;
  bool changed = false;
  const double deadline = now() + 60;
  while (now() < deadline) {
    const int progress = self == 1 ? completedCount : received;
    if (!changed && progress >= kMessages / 2) {
      if (!writeKeys(keys, {"20203 aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbcccccccccccccccc",
                            "20203 0123456789abcdeffedcba98765432100011223344556677"}) ||
          !d.loadSecurityKeys(keys, true))
        return 94;
      changed = true;
    }
    struct pollfd f{rs, POLLIN, 0};
    if (poll(&f, 1, 1) > 0) {
      uint32_t buf[4 + PRM_MAX_TRAILER_SIZE / 4];
      int node = -1, len = sizeof(uint32_t);
      unsigned long flags = 0;
      int rc = PrmRecvFrom(&node, buf, &len, &flags);
      if (rc == 0) {
        if (node != other || len != 4 || buf[0] != static_cast<uint32_t>(received)) return 2;
        ++received;
      } else if (rc == -3) {
        ++refused;
        lastRefusal = PrmErrno;
      } else if (rc != -2) {
        return 3;
      }
    } else if (PrmWorkQ.head != nullptr && prmtest::fastForward() != 0) {
      return 4;
    }
    const bool finished = self == 1 ? completedCount == kMessages : received == kMessages;
    if (finished && shared->done[self].load() == 0) shared->done[self].store(1);
    if (finished && shared->done[other].load() == 1) break;
  }
  if (shared->done[self].load() != 1) {
    fprintf(stderr, "node %d: completed %d received %d refused %d (last %d)\n", self, completedCount, received,
            refused, lastRefusal);
    return 6;
  }
  PrmNodeCB_t* cb = PrmGetNodeCB(other);
  if (self == 1) shared->sealedSent = cb->N_SecXmitted;
  if (self == 2) shared->sealedGood = cb->N_SecRecvGood;
  d.stop();
  return 0;
}

TEST(PrmSec, TwoProcessesExchangeSignedMessagesAcrossAKeyChange) {
  qel::testsupport::TempDir tmp("prmsec");
  const std::string& dir = tmp.path;
  void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* shared = new (mem) Shared{};
  int code = prmtest::inOwnNetwork([&] {
    pid_t a = fork();
    if (a == 0) _exit(runNode(dir, 1, 2, shared));
    int rcB = runNode(dir, 2, 1, shared);
    int status = 0;
    if (waitpid(a, &status, 0) != a || !WIFEXITED(status)) return 60;
    int rcA = WEXITSTATUS(status);
    return rcA != 0 ? 10 + rcA : rcB;
  });
  EXPECT_EQ(code, 0);
  EXPECT_GE(shared->sealedSent.load(), static_cast<uint32_t>(kMessages));
  EXPECT_GE(shared->sealedGood.load(), static_cast<uint32_t>(kMessages));
  munmap(mem, sizeof(Shared));
}

}  // namespace
