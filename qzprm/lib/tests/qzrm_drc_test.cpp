// Management-domain mode inside one process: tables, trailers, addresses,
// sessions and heartbeat scheduling. Heartbeats leave through a loopback
// socket towards ports nobody listens on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qzrm_drc.h"
#include "qzrm_errno.h"
#include "qzrm_prm.h"

namespace {

// M and S choose the table a token belongs to and the low bits give the slot, so M | 1 and S | 1
// are two different peers. A token with neither bit is refused.
constexpr int32_t M = PRM_DRC_MANAGED_BIT;
constexpr int32_t S = PRM_DRC_SERVER_BIT;

// The library gets plain function pointers, so the callbacks have no object to write to and append
// to these globals instead. start() empties both lists.
std::vector<PrmResult_t> events;
std::vector<PrmIPStatus_t> ipEvents;
void onResult(PrmResult_t r) { events.push_back(r); }
void onIP(PrmIPStatus_t s) { ipEvents.push_back(s); }
int refresh(PrmDRCNodeToken_t, _PrmDRCSecKeyRefreshStatus* s) {
  *s = PRM_DRC_SECKEY_NO_CHANGE;
  return 0;
}
// Node ids: the token is the id with the table bit taken from bit 40.
int tokenOf(PrmDRCNodeID_t* id, PrmDRCNodeToken_t* token) {
  // Id 999 stands for a peer the application does not know: the non-zero return reports failure
  // and the token is left unset. No ordinary test peer may use this id.
  if (*id == 999) return 1;
  *token = static_cast<int32_t>(*id & 0xffff) | ((*id >> 40) ? S : M);
  return 0;
}
// Inverse of tokenOf for the slots used here: S | 2 becomes (1 << 40) | 2, which tokenOf maps back
// to S | 2. M | 5 becomes plain 5.
PrmDRCNodeID_t idOf(int32_t token) {
  return static_cast<PrmDRCNodeID_t>(token & 0xffff) | ((token & S) ? (1ull << 40) : 0);
}

// Builds the IPv4-mapped form ::ffff:a.b.c.d. The two 0xff bytes matter, because an address
// without that prefix counts as native IPv6 and is refused in this mode.
in6_addr v4(const char* text) {
  in6_addr a{};
  a.s6_addr[10] = a.s6_addr[11] = 0xff;
  inet_pton(AF_INET, text, a.s6_addr + 12);
  return a;
}

// Passed to init by address. The refusal test puts a null pointer in its place and expects EINVAL.
sec_key_desc dummyKey{};

class PrmDrc : public ::testing::Test {
 protected:
  void SetUp() override { start(0); }
  void TearDown() override { PrmDRCReset(); }
  // One socket for the whole program: the base step keeps the caller's.
  void start(int flags) {
    // A test may call start() again to change the flags or to begin afresh. The reset has to come
    // first, since a second init on a running domain fails with EINVAL.
    PrmDRCReset();
    PrmClusterMode = 0;
    if (sock_ < 0) {
      sock_ = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      // The port stays zero, so the kernel picks a free one and the bind cannot clash with a fixed
      // port already in use.
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    PrmDRCNodeID_t me = 77;
    // Init takes a pointer to the socket. Handing it a local copy keeps sock_ unchanged whatever
    // is written there.
    int rs = sock_;
    ASSERT_EQ(PrmDRCInit("x=7399", onResult, &rs, nullptr, &me, tokenOf, 5, nullptr, refresh, &dummyKey, flags,
                         onIP),
              0);
    // Cleared last, so anything reported during reset or init does not count in a test's
    // expectations.
    events.clear();
    ipEvents.clear();
  }
  // Adds a peer whose id matches its token and returns its control block, or null if the add is
  // refused. The library owns the block: the pointer must not be used once the peer is removed or
  // the domain reset.
  PrmDRCNodeCB_t* add(int32_t token, std::vector<in6_addr> addrs = {v4("127.0.0.9")},
                      PrmDRCSecPolicy_t policy = PRM_SECPOLICY_DISABLED) {
    PrmDRCNodeID_t id = idOf(token);
    if (PrmDRCAddNode(token, &id, addrs.data(), static_cast<int>(addrs.size()), policy, nullptr) != 0) return nullptr;
    return PrmGetDRCNodeCB(token);
  }
  static int sock_;
};
int PrmDrc::sock_ = -1;

TEST_F(PrmDrc, TablesGrowByTheirUnitsAndRefuseBadAdds) {
  ASSERT_NE(add(M | 5), nullptr);
  // Size is the table's capacity, not the number of peers: one peer in slot 5 gives 64 managed
  // entries, and one in slot 2 gives 4 server entries.
  EXPECT_EQ(PrmDRCManagedNodes.Size, 64u);
  ASSERT_NE(add(S | 2), nullptr);
  EXPECT_EQ(PrmDRCServerNodes.Size, 4u);
  PrmDRCNodeCB_t* five = PrmGetDRCNodeCB(M | 5);
  // Same slot again, an id the application maps elsewhere, no table bit, a bad policy.
  PrmDRCNodeID_t id = idOf(M | 5), other = idOf(M | 6), unknown = 999;
  struct Case {
    int32_t token;
    PrmDRCNodeID_t* id;
    int policy;
  } cases[] = {{M | 5, &id, 1}, {M | 5, &other, 1}, {M | 7, &unknown, 1}, {5, &id, 1}, {M | 5, &id, 3}};
  for (const Case& c : cases) {
    // Reset for each row, so that an EINVAL left by the row before cannot satisfy the check.
    PrmErrno = 0;
    EXPECT_EQ(PrmDRCAddNode(c.token, c.id, nullptr, 0, static_cast<PrmDRCSecPolicy_t>(c.policy), nullptr), -1);
    EXPECT_EQ(PrmErrno, EINVAL);
  }
  // The same pointer shows that the refused adds neither replaced nor moved the existing peer's
  // block.
  EXPECT_EQ(PrmGetDRCNodeCB(M | 5), five);
  int servers = 0, managed = 0;
  PrmDRCCountNodes(&servers, &managed);
  EXPECT_EQ(servers, 1);
  EXPECT_EQ(managed, 1);
  // The global policy replaces the peer's: required needs a key.
  PrmDRC.SecGlobalPolicy = PRM_SECPOLICY_REQUIRED;
  id = idOf(M | 8);
  // Slot 8 is free and the id matches, so the refusal comes from the policy alone: the caller asks
  // for disabled, the global setting demands security, and the key argument is null.
  EXPECT_EQ(PrmDRCAddNode(M | 8, &id, nullptr, 0, PRM_SECPOLICY_DISABLED, nullptr), -1);
  EXPECT_EQ(PrmErrno, EINVAL);
  // Removal checks the id; a removed peer is reported.
  PrmDRCNodeID_t wrong = 1234;
  // The mismatched id must leave the peer in place, otherwise the correct removal below could not
  // succeed.
  EXPECT_EQ(PrmDRCRemNode(M | 5, &wrong), -1);
  id = idOf(M | 5);
  events.clear();
  EXPECT_EQ(PrmDRCRemNode(M | 5, &id), 0);
  EXPECT_EQ(PrmGetDRCNodeCB(M | 5), nullptr);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().Errno, PRM_EDRCNODEREMOVED);
  // Zero also shows that the refused add of M | 8 left no entry counted.
  EXPECT_EQ(PrmDRCManagedNodes.Count, 0u);
}

TEST_F(PrmDrc, InitRefusalsAndModeChecks) {
  PrmDRCNodeID_t me = 1;
  int rs = sock_;
  EXPECT_EQ(PrmDRCInit("x=7399", onResult, &rs, nullptr, &me, tokenOf, 5, nullptr, refresh, &dummyKey, 0, nullptr), -1);
  EXPECT_EQ(PrmErrno, EINVAL);  // already started
  // Dropping the mode bit gets the next call past the already-started check, so that its EINVAL
  // comes from a later one.
  PrmClusterMode &= ~PRM_DRC_MODE;
  EXPECT_EQ(PrmDRCInit("x=7399", onResult, &rs, nullptr, &me, tokenOf, 5, nullptr, refresh, nullptr, 0, nullptr), -1);
  EXPECT_EQ(PrmErrno, EINVAL);
  // start() had set 77, so a 1 here can only come from the call that failed. A refused init is
  // therefore not free of side effects.
  EXPECT_EQ(PrmCb.NodeID, 1u);  // stored before the failing check
  PrmDRCReset();
  PrmDRCNodeID_t id = 1;
  EXPECT_EQ(PrmDRCAddNode(M | 1, &id, nullptr, 0, PRM_SECPOLICY_DISABLED, nullptr), -1);
  EXPECT_EQ(PrmErrno, PRM_ENOCLUSTERTYPE);
  // The result is a timeval, so failure shows as tv_sec -1 with the reason in PrmErrno.
  EXPECT_EQ(PrmDRCNextHBTime().tv_sec, -1);
  EXPECT_EQ(PrmErrno, PRM_ENOCLUSTERTYPE);
}

TEST_F(PrmDrc, TrailerSizesLocationAndByteSwap) {
  PrmDRCNodeCB_t* n = add(M | 1);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->ProtocolVer, 1);
  for (int flags : {static_cast<int>(PRM_DRCT_HB), 0}) {
    PrmHdr_t hdr{};
    hdr.Length = 16;
    // The second vector is spare room: the call fills it with the trailer, although msg_iovlen
    // says 1 on entry. A caller's array needs that extra element.
    struct iovec v[2] = {{&hdr, 16}, {}};
    struct msghdr mh{};
    mh.msg_iov = v;
    mh.msg_iovlen = 1;
    PrmDRCTrailer_t t;
    ASSERT_EQ(PrmDRCAddTrailer(n, &t, &mh, flags), 0);
    // A heartbeat carries the 40-byte trailer even to a version-1 peer, while data gets 32 bytes.
    // The header length grows to match, 16 + 40 = 56 or 16 + 32 = 48.
    EXPECT_EQ(v[1].iov_len, flags ? 40u : 32u);
    EXPECT_EQ(hdr.Length, 16 + static_cast<int>(v[1].iov_len));
    EXPECT_TRUE(IsPrmDRCExtendedMsg(&hdr));
    // This error comes back as the return value itself, not as -1 with PrmErrno.
    EXPECT_EQ(PrmDRCAddTrailer(n, &t, &mh, flags), PRM_EBADMSG);  // already extended
  }
  // A version-2 trailer needs 40 bytes in the last vector.
  unsigned char buf[64] = {};
  PrmHdr_t hdr{};
  hdr.Length = 16 + 36;
  // The version-1 part is the last 32 bytes of the message, so in a 36-byte vector it starts at
  // offset 4, with the version as its first byte. Version 2 would need 40 bytes and does not fit;
  // version 1 does.
  buf[36 - 32] = 2;
  struct iovec v[2] = {{&hdr, 16}, {buf, 36}};
  struct msghdr mh{};
  mh.msg_iov = v;
  mh.msg_iovlen = 2;
  PrmDRCMsgTrailer_t mt{};
  EXPECT_EQ(PrmDRCLocateTrailer(&mh, &mt, 1, 0), 1);
  buf[36 - 32] = 1;
  EXPECT_EQ(PrmDRCLocateTrailer(&mh, &mt, 1, 0), 0);
  EXPECT_EQ(mt.pV2, nullptr);
  // Swapping twice restores.
  PrmDRCTrailerV2_t t2{};
  t2.DstNodeID = 0x0102030405060708ull;
  t2.V1.Version = 2;
  t2.V1.Flags = 0x1234;
  t2.V1.SrcNodeID = 0x1112131415161718ull;
  t2.V1.SrcSessId.Parts[0] = 0xaabbccdd;
  PrmDRCTrailerV2_t copy = t2;
  // Both pointers lead into the same storage, so the shared V1 fields must be swapped once only.
  // Swapping them through each pointer would turn Flags back into 0x1234.
  PrmDRCMsgTrailer_t s{&t2.V1, &t2};
  prmsec_byte_swap_drc_trailer(&s);
  EXPECT_EQ(t2.V1.Flags, 0x3412);
  EXPECT_EQ(t2.DstNodeID, 0x0807060504030201ull);
  // Each half of the session id is swapped as its own 32-bit word. A single 64-bit swap would have
  // moved these bytes to the other half.
  EXPECT_EQ(t2.V1.SrcSessId.Parts[0], 0xddccbbaau);
  prmsec_byte_swap_drc_trailer(&s);
  EXPECT_EQ(memcmp(&t2, &copy, sizeof t2), 0);
}

// Removing a peer that still holds messages leaves nothing behind that points
// at its block (the retry queue, the window slot, the pre-transmit queue).
TEST_F(PrmDrc, RemovingAPeerReleasesItsMessages) {
  PrmSet(1, 5, 0, 1);
  ASSERT_NE(add(M | 1), nullptr);
  char a[] = "one", b[] = "two";
  // The first message takes the peer's send window and the second waits in its pre-transmit queue,
  // so the removal has both places to empty.
  ASSERT_EQ(PrmSendTo(M | 1, a, 3, 1, 0), 0);
  ASSERT_EQ(PrmSendTo(M | 1, b, 3, 2, 0), 0);
  ASSERT_NE(PrmWorkQ.head, nullptr);
  EXPECT_EQ(PrmDataMessages(), 2);
  PrmDRCNodeID_t id = idOf(M | 1);
  ASSERT_EQ(PrmDRCRemNode(M | 1, &id), 0);
  EXPECT_EQ(PrmWorkQ.head, nullptr);
  EXPECT_EQ(PrmMsgList.head, nullptr);
  EXPECT_EQ(PrmDRC.HbQ.pHead, nullptr);
  // The engine runs on without touching the freed block.
  EXPECT_EQ(PrmRetry(), 0);
  // With no message left there is no retry to wait for, which is reported as tv_sec -1.
  EXPECT_EQ(PrmNextTime().tv_sec, -1);
}

// Purging a message reaches the peers' queues and windows too.
TEST_F(PrmDrc, PurgeReachesPeers) {
  PrmSet(1, 5, 0, 1);
  PrmDRCNodeCB_t* n = add(M | 1);
  ASSERT_NE(add(M | 2), nullptr);
  char a[] = "one", b[] = "two";
  ASSERT_EQ(PrmSendTo(M | 1, a, 3, 1, 0), 0);
  ASSERT_EQ(PrmSendTo(M | 1, b, 3, 2, 0), 0);
  ASSERT_EQ(PrmSendTo(M | 2, b, 3, 3, 0), 0);
  // Message 2 is purged while message 1 still holds the window, so the purge has to find it in the
  // peer's own queue.
  EXPECT_EQ(PrmPurge(2), 0);  // queued
  EXPECT_EQ(n->Base.PrmPreTxQ.qhead, nullptr);
  EXPECT_EQ(PrmPurge(1), 0);  // in the window
  EXPECT_EQ(n->PrmSendWindowMsg, nullptr);
  EXPECT_EQ(PrmPurge(3), 0);
  EXPECT_EQ(PrmMsgList.head, nullptr);
  // Removing the peers afterwards checks that their queues and windows hold no link to a purged
  // message.
  for (int32_t t : {M | 1, M | 2}) {
    PrmDRCNodeID_t id = idOf(t);
    EXPECT_EQ(PrmDRCRemNode(t, &id), 0);
  }
  EXPECT_EQ(PrmRetry(), 0);
}

// Under reverse heartbeats a server going down is queued for heartbeats;
// removing it must still take it off the queue.
TEST_F(PrmDrc, RemovingAnUpServerUnderReverseHeartbeats) {
  start(PRM_INIT_ENABLE_REVERSE_HB);
  PrmDRCNodeCB_t* s = add(S | 0);
  ASSERT_NE(s, nullptr);
  PrmDRCNodeUp(s, 1, PRM_DRCT_RHB);
  PrmDRCNodeID_t id = idOf(S | 0);
  ASSERT_EQ(PrmDRCRemNode(S | 0, &id), 0);
  // Both the link and the count must be right, since a head left behind would point at the removed
  // server's block.
  EXPECT_EQ(::PrmDRC.HbQ.pHead, nullptr);
  EXPECT_EQ(::PrmDRC.HbQ.Size, 0);
  ASSERT_NE(add(M | 1), nullptr);
  // Redrive needs a schedule, so one is made first. Its time is then moved to one second past the
  // epoch, long gone, which makes the beat due without sleeping. The pass walks the queue and
  // would meet the removed server if it were still linked.
  PrmDRCNextHBTime();
  ::PrmDRC.HbQ.NextHbTime = timeval{1, 0};
  EXPECT_EQ(PrmDRCRedriveHB(), 0);
}

TEST_F(PrmDrc, AddressesConfiguredDiscoveredAndBounded) {
  PrmDRCNodeCB_t* n = add(M | 1, {v4("127.0.0.9")});
  ASSERT_NE(n, nullptr);
  in6_addr a = v4("127.0.0.9"), b = v4("127.0.0.10");
  EXPECT_EQ(PrmDRCAddIPAddr(M | 1, &a, nullptr), 0);
  // Learning an address that is already configured neither adds a second entry nor takes away its
  // configured flag.
  EXPECT_EQ(PrmDRCAddIP(M | 1, &a, nullptr, 1, 0), 0);
  EXPECT_EQ(n->IPCount, 1);
  EXPECT_EQ(n->IPTable[0].Flags & PRM_IP_CONFIGURED, PRM_IP_CONFIGURED);
  in6_addr native{};
  native.s6_addr[15] = 1;
  EXPECT_EQ(PrmDRCAddIP(M | 1, &native, nullptr, 1, 0), -1);
  EXPECT_EQ(PrmErrno, PRM_EIPV6DRC);
  // With a null output pointer the query only returns the count. It is still 1, so the refused
  // IPv6 address was not stored.
  EXPECT_EQ(PrmDRCQueryIP(M | 1, nullptr), 1);
  // Spoofed sources cannot grow the table without end; configured ones stay.
  for (int i = 0; i < 40; ++i) {
    in6_addr d = v4(("10.1.0." + std::to_string(i)).c_str());
    // Each add succeeds even when the table is full of discovered addresses, because the oldest of
    // them makes room. The loop must run more often than PRM_DRC_MAX_DISCOVERED, or the check for
    // the oldest address below would fail.
    ASSERT_EQ(PrmDRCAddIP(M | 1, &d, nullptr, 1, 0), 0);
  }
  EXPECT_EQ(PrmDRCAddIPAddr(M | 1, &b, nullptr), 0);
  PrmIPInfo_t* info = nullptr;
  int count = PrmDRCQueryIP(M | 1, &info);
  // The two configured addresses come on top of the limit on discovered ones.
  ASSERT_EQ(count, 2 + PRM_DRC_MAX_DISCOVERED);
  EXPECT_EQ(info[0].flags, 1);
  EXPECT_EQ(memcmp(&info[0].Ip, &a, 16), 0);
  // The address configured last is still last, so eviction keeps the order of the remaining
  // entries.
  EXPECT_EQ(info[count - 1].flags, 1);
  in6_addr newest = v4("10.1.0.39"), oldest = v4("10.1.0.0");
  bool sawNewest = false, sawOldest = false;
  for (int i = 0; i < count; ++i) {
    sawNewest |= memcmp(&info[i].Ip, &newest, 16) == 0;
    sawOldest |= memcmp(&info[i].Ip, &oldest, 16) == 0;
  }
  // The query allocates the array and the caller frees it.
  free(info);
  EXPECT_TRUE(sawNewest);
  EXPECT_FALSE(sawOldest);
  PrmDRCPurgeDiscoveredIP(n);
  ASSERT_EQ(n->IPCount, 2);
  // The purge closes the gaps: the second configured address moves down to index 1.
  EXPECT_EQ(memcmp(&n->IPTable[1].IPAddr, &b, 16), 0);
  EXPECT_EQ(PrmDRCRemIPAddr(M | 1, &a), 0);
  EXPECT_EQ(n->IPCount, 1);
  EXPECT_EQ(PrmDRCRemIPAddr(M | 3, &a), -1);
}

TEST_F(PrmDrc, DataMovesToTheNextAddressAfterThreeTries) {
  PrmDRCNodeCB_t* n = add(S | 1, {v4("127.0.0.9"), v4("127.0.0.10")});
  ASSERT_NE(n, nullptr);
  // Fixes the starting point, so the expected indexes do not depend on where the add left it.
  n->IPCurrent = 0;
  std::vector<int> picked;
  for (int retry = 0; retry < 4; ++retry) {
    in6_addr ip;
    int idx = -1;
    ASSERT_EQ(PrmDRCSelectIP(n, &ip, &idx, retry, 0, 0), 0);
    picked.push_back(idx);
  }
  // Tries 0, 1 and 2 stay on address 0, and retry 3 moves on to address 1.
  EXPECT_EQ(picked, (std::vector<int>{0, 0, 0, 1}));
  PrmDRCNodeCB_t* none = add(S | 3, {});
  in6_addr ip;
  EXPECT_EQ(PrmDRCSelectIP(none, &ip, nullptr, 0, 0, 0), -1);
}

TEST_F(PrmDrc, AddressStateFromHeartbeatAnswers) {
  start(PRM_INIT_RR_IP_XMIT);
  PrmDRCNodeCB_t* n = add(M | 1, {v4("127.0.0.9"), v4("127.0.0.10")});
  ASSERT_NE(n, nullptr);
  PrmSetIPState(n, 0, PRM_IP_UP);
  PrmSetIPState(n, 1, PRM_IP_UP);
  // Drops the events from raising both addresses by hand, so that only those from the check are
  // counted.
  ipEvents.clear();
  n->IPTable[0].HbXmit = 3;
  n->IPTable[0].HbAckd = 0;
  n->IPTable[1].HbXmit = 3;
  n->IPTable[1].HbAckd = 1;
  // Address 0 had 3 heartbeats sent and none answered, so it goes down. Address 1 had 3 sent and 1
  // answered, and a single answer is enough to stay up without an event.
  PrmDRCCheckIPStatus(n, 0);
  ASSERT_EQ(ipEvents.size(), 1u);
  EXPECT_EQ(ipEvents[0].State, PRM_IP_DN);
  EXPECT_EQ(ipEvents[0].Node, M | 1);
  EXPECT_EQ(n->IPTable[1].State, PRM_IP_UP);
  // The check opens a new counting period, which starts at 1 rather than 0.
  EXPECT_EQ(n->IPTable[1].HbXmit, 1);
  // A down address with answers comes back.
  n->IPTable[0].HbXmit = 2;
  n->IPTable[0].HbAckd = 1;
  PrmDRCCheckIPStatus(n, 0);
  EXPECT_EQ(n->IPTable[0].State, PRM_IP_UP);
}

struct SessCase {
  const char* what;
  PrmSessionState_t peer;
  // Numbered as on the wire: 0 is Up, 1 is Recovered and 2 is Down.
  int trailerState;
  bool trailerSrcNew;     // the trailer's SrcSessId differs from the learned one
  bool trailerDstMine;    // the trailer's DstSessId is this node's id (else 0)
  bool learned;           // the peer's id was learned before
  // Expected outcome after the check. In each row they are opposites: a dropped message leaves the
  // peer not up.
  bool up, drop;
};

TEST_F(PrmDrc, SessionCheckTable) {
  // In the first row the trailer names this node's session id, so the peer comes up and 0x2222 is
  // learned. In the second it names 0, so the message is dropped. An up peer that shows a new id
  // has restarted and is taken down.
  const SessCase cases[] = {
      {"fresh peer, Up naming me", PrmSessionRecovered, 0, true, true, false, true, false},
      {"fresh peer, Up naming someone else", PrmSessionRecovered, 0, true, false, true, false, true},
      {"up peer, known id, Recovered with no dst", PrmSessionUp, 1, false, false, true, true, false},
      {"up peer, new id, Recovered with no dst", PrmSessionUp, 1, true, false, true, false, true},
      {"up peer, new id, Up", PrmSessionUp, 0, true, true, true, false, true},
      {"up peer, matching", PrmSessionUp, 0, false, true, true, true, false},
      {"up peer, Down", PrmSessionUp, 2, false, true, true, false, true},
      {"down peer, Up", PrmSessionDown, 0, false, true, true, false, true},
      {"down peer, Recovered", PrmSessionDown, 1, true, false, true, false, true},
  };
  for (const SessCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh domain for each row lets M | 1 be added again and keeps session state from leaking
    // between rows.
    start(0);
    PrmDRCNodeCB_t* n = add(M | 1);
    ASSERT_NE(n, nullptr);
    const uint64_t old = 0x1111;
    if (c.learned) n->DstSessId.Complete = old;
    if (c.peer == PrmSessionUp) {
      n->SessionState = PrmSessionUp;
      // State and flag are set together because the peer is put up by hand, without PrmDRCNodeUp
      // and its event.
      n->Flags |= PRM_DRCN_UP;
    } else {
      n->SessionState = c.peer;
    }
    PrmDRCTrailerV1_t t{};
    t.Version = 2;
    t.SessionState = static_cast<uint8_t>(c.trailerState);
    t.Flags = PRM_DRCT_HBACK;
    t.SrcSessId.Complete = c.trailerSrcNew ? 0x2222 : old;
    t.DstSessId.Complete = c.trailerDstMine ? n->SrcSessId.Complete : 0;
    events.clear();
    int drop = 0;
    PrmCheckSessionState(n, &t, &drop);
    EXPECT_EQ(drop, c.drop ? 1 : 0);
    EXPECT_EQ((n->Flags & PRM_DRCN_UP) != 0, c.up);
    // Only a row where the check itself raised the peer must have learned the sender's id and
    // reported the change.
    if (c.up && c.peer != PrmSessionUp) {
      EXPECT_EQ(n->DstSessId.Complete, t.SrcSessId.Complete);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().Errno, PRM_EDRCNODEUP);
    }
  }
}

TEST_F(PrmDrc, BounceLimitRecoverAndSuspend) {
  PrmDRCNodeCB_t* n = add(M | 1);
  ASSERT_NE(n, nullptr);
  // Two downs within the interval are tolerated. The third exceeds the limit and is reported as
  // PRM_EDRCTOOOFTEN instead of an ordinary down.
  PrmDRC.DRCNodeResyncLimit = 2;
  PrmDRC.DRCNodeResyncInterval = 5;
  std::vector<int> errnos;
  for (int i = 0; i < 3; ++i) {
    PrmDRCNodeUp(n, 9, 0);
    // Removes the event of going up, so exactly one, for the down, must follow.
    events.clear();
    PrmDRCNodeDown(n, 0);
    ASSERT_EQ(events.size(), 1u);
    errnos.push_back(events[0].Errno);
  }
  EXPECT_EQ(errnos, (std::vector<int>{PRM_EDRCNODEDOWN, PRM_EDRCNODEDOWN, PRM_EDRCTOOOFTEN}));
  EXPECT_EQ(n->SessionState, PrmSessionDown);
  EXPECT_EQ(n->DstSessId.Complete, 0u);
  // Only a down peer recovers; only a recovered one is suspended.
  EXPECT_EQ(PrmDRCSuspendNode(M | 1), -1);
  EXPECT_EQ(PrmDRCNodeRecovered(M | 1), 0);
  EXPECT_EQ(PrmDRCNodeRecovered(M | 1), -1);
  EXPECT_EQ(PrmErrno, EINVAL);
  // Recovery queues the peer for heartbeats. Suspending takes it off the queue and unsuspending
  // puts it back, each only once.
  ASSERT_TRUE(n->Flags & PRM_DRCN_HBQUEUED);
  EXPECT_EQ(PrmDRCSuspendNode(M | 1), 0);
  EXPECT_FALSE(n->Flags & PRM_DRCN_HBQUEUED);
  EXPECT_EQ(PrmDRC.HbQ.Size, 0);
  EXPECT_EQ(PrmDRCUnsuspendNode(M | 1), 0);
  EXPECT_TRUE(n->Flags & PRM_DRCN_HBQUEUED);
  EXPECT_EQ(PrmDRCUnsuspendNode(M | 1), -1);
  PrmDRCNodeUp(n, 9, 0);
  EXPECT_EQ(PrmDRCSuspendNode(M | 1), -1);
  EXPECT_EQ(PrmDRCNodeRecovered(M | 1), -1);
}

TEST_F(PrmDrc, HeartbeatGroupsAndIntervals) {
  // 100 peers in groups of at most 64 make 2 groups of 50, so a 12-second period gives a beat
  // every 6 seconds. 20 peers in pairs would need a beat every 0.1 seconds, but the interval stops
  // at 0.25. A period of 1000 is cut to 900, and sensitivities 0 and 1 are raised to 2 misses.
  struct Case {
    int peers, maxGrp, freq, sens;
    long sec, usec;
    int groupSize, maxMissed;
  } cases[] = {
      {100, 64, 12, 8, 6, 0, 50, 8}, {3, 2, 1, 8, 0, 500000, 2, 8}, {20, 2, 1, 0, 0, 250000, 2, 2},
      {1, 64, 1000, 1, 900, 0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peers);
    start(0);
    // 100 peers also take the managed table beyond its first 64 entries.
    for (int i = 0; i < c.peers; ++i) ASSERT_NE(add(M | i), nullptr);
    PrmDRC.HbQ.MaxGrpSz = static_cast<uint16_t>(c.maxGrp);
    PrmHBTuning_t t{static_cast<uint16_t>(c.freq), static_cast<uint16_t>(c.sens), 0, 0};
    ASSERT_EQ(PrmDRCTuneHeartbeat(&t), 0);
    timeval iv = PrmDRCNextHBTime();
    EXPECT_EQ(iv.tv_sec, c.sec);
    EXPECT_EQ(iv.tv_usec, c.usec);
    EXPECT_EQ(PrmDRC.HbQ.GroupSize, c.groupSize);
    EXPECT_EQ(PrmDRC.HbQ.MaxMissed, c.maxMissed);
  }
}

TEST_F(PrmDrc, RedriveNeedsItsTimeAndTakesSilentPeersDown) {
  EXPECT_EQ(PrmDRCNextHBTime().tv_sec, -1);
  EXPECT_EQ(PrmErrno, PRM_ENODRCNODES);
  PrmDRCNodeCB_t* n = add(M | 1);
  ASSERT_NE(n, nullptr);
  PrmDRCNodeUp(n, 9, 0);
  // One-second period, down after 2 missed heartbeats, which is why the loop below takes two
  // turns.
  PrmHBTuning_t t{1, 2, 0, 0};
  PrmDRCTuneHeartbeat(&t);
  PrmDRCNextHBTime();
  EXPECT_EQ(PrmDRCRedriveHB(), -1);  // too early
  EXPECT_EQ(PrmErrno, PRM_ENOHBSCHED);
  events.clear();
  for (int turn = 0; turn < 2; ++turn) {
    // Each redrive uses up its schedule, so every turn has to ask for a new one.
    PrmDRCNextHBTime();
    PrmDRC.HbQ.NextHbTime = timeval{1, 0};  // due
    EXPECT_EQ(PrmDRCRedriveHB(), 0);
    EXPECT_EQ(PrmDRCRedriveHB(), -1);  // one call per schedule
  }
  // One event over both turns: the first miss is silent and the second takes the peer down.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Errno, PRM_EDRCNODEDOWN);
  EXPECT_EQ(events[0].Node, M | 1);
  EXPECT_FALSE(n->Flags & PRM_DRCN_UP);
}

// Reverse heartbeats: the server beats a managed node only with a reason and
// counts the node's own heartbeats as its sign of life.
TEST_F(PrmDrc, ReverseHeartbeatsNeedAReason) {
  start(PRM_INIT_ENABLE_REVERSE_HB);
  PrmDRCNodeCB_t* n = add(M | 1);
  ASSERT_NE(n, nullptr);
  PrmDRCNodeUp(n, 9, PRM_DRCT_RHB);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().Flags, 0x1);
  EXPECT_TRUE(n->Flags & PRM_DRCN_RHB);
  PrmHBTuning_t t{1, 3, 0, 0};
  PrmDRCTuneHeartbeat(&t);
  // Runs one due beat and returns how many messages it sent, taken as the difference of the global
  // send counter.
  auto turn = [] {
    uint32_t before = PRM_statistics.PRMsendmsgCalls;
    PrmDRCNextHBTime();
    ::PrmDRC.HbQ.NextHbTime = timeval{1, 0};
    EXPECT_EQ(PrmDRCRedriveHB(), 0);
    return PRM_statistics.PRMsendmsgCalls - before;
  };
  // Set by hand in place of a received heartbeat. The beat consumes it, so the later turns count
  // as silence unless it is set again.
  n->Flags |= PRM_DRCN_REQRECV;  // the node heartbeated us
  EXPECT_EQ(turn(), 0u);
  EXPECT_EQ(n->HbMissed, 0);
  PrmDRCSetReason(n, PRM_DRCN_FORCE_DATA);
  EXPECT_EQ(turn(), 1u);  // unanswered: missed 1
  PrmDRCClearReason(n, PRM_DRCN_FORCE_DATA);
  EXPECT_EQ(turn(), 0u);  // no heartbeat from the node: missed 2
  // Two misses are still below the sensitivity of 3 set above.
  EXPECT_TRUE(n->Flags & PRM_DRCN_UP);
  events.clear();
  EXPECT_EQ(turn(), 1u);  // missed 3: down, with one heartbeat after it
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Errno, PRM_EDRCNODEDOWN);
}

// A managed node whose server falls silent starts heartbeating it.
TEST_F(PrmDrc, SilentServerIsQueued) {
  PrmDRCNodeCB_t* s = add(S | 0);
  ASSERT_NE(s, nullptr);
  // In the plain mode a managed node does not heartbeat its servers from the start; it waits to be
  // beaten.
  EXPECT_FALSE(s->Flags & PRM_DRCN_HBQUEUED);
  PrmHBTuning_t t{1, 3, 0, 0};
  PrmDRCTuneHeartbeat(&t);
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_FALSE(s->Flags & PRM_DRCN_HBQUEUED) << turn;
    PrmDRCNextHBTime();
    PrmDRC.HbQ.NextHbTime = timeval{1, 0};
    // The beat runs although this peer is not queued, because that is where a server's silence is
    // counted. The third turn reaches the sensitivity of 3.
    ASSERT_EQ(PrmDRCRedriveHB(), 0);
  }
  EXPECT_TRUE(s->Flags & PRM_DRCN_HBQUEUED);
}

}  // namespace
