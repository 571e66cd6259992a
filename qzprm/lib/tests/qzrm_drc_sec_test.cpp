// Session keys and signed packets of the management-domain mode. A server
// and a managed node share this process: each keeps its own mode state,
// swapped in before it acts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qz_sec_pair.h"
#include "qzrm_drc.h"
#include "qzrm_drc_sec.h"
#include "qzrm_errno.h"
#include "qzrm_prm.h"
#include "sec_skc.h"

namespace {

constexpr int32_t kServer = PRM_DRC_SERVER_BIT | 1;  // the server as the managed node names it
constexpr int32_t kManaged = PRM_DRC_MANAGED_BIT | 2;
constexpr PrmDRCNodeID_t kServerId = (1ull << 40) | 1;
constexpr PrmDRCNodeID_t kManagedId = 2;

int tokenOf(PrmDRCNodeID_t* id, PrmDRCNodeToken_t* token) {
  if (*id != kServerId && *id != kManagedId) return 1;
  *token = *id == kServerId ? kServer : kManaged;
  return 0;
}

int refreshCalls = 0;
_PrmDRCSecKeyRefreshStatus refreshStatus = PRM_DRC_SECKEY_NO_CHANGE;
sec_key_t refreshPublic = nullptr;  // installed as the peer's key by the refresh
int refresh(PrmDRCNodeToken_t token, _PrmDRCSecKeyRefreshStatus* s) {
  ++refreshCalls;
  *s = refreshStatus;
  if (refreshPublic != nullptr) PrmDRCChangePublicKey(token, refreshPublic);
  return 0;
}
void onResult(PrmResult_t) {}

struct Pair {
  sec_key_desc priv{}, pub{};
  void load(const std::string& path) {
    sec_release_typed_key(&priv);
    sec_release_typed_key(&pub);
    ASSERT_EQ(sec_test_node_keypair(path.c_str(), &priv, &pub), 0);
  }
  ~Pair() {
    sec_release_typed_key(&priv);
    sec_release_typed_key(&pub);
  }
};

// The mode state of one side.
struct World {
  PrmDRCCb_t drc{};
  PrmDRCNodeTable_t managed{}, servers{};
  PrmDRCNodeID_t id = 0;
};

// A packet as it leaves: header, data, the trailers.
struct Packet {
  std::vector<unsigned char> bytes;
};

class DrcSec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/drcsecXXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    ASSERT_EQ(sec_skc_alloc_context(&ctx_), 0);
    uint32_t type = SEC_C_KEYTYPE_AES256_MD5;
    int32_t limit = 8;
    ASSERT_EQ(sec_skc_set_ctx_attribute(ctx_, SEC_C_SKC_ATTR_KEYTYPE, &type), 0);
    ASSERT_EQ(sec_skc_set_ctx_attribute(ctx_, SEC_C_SKC_ATTR_KEYLIMIT, &limit), 0);
  }
  static void TearDownTestSuite() {
    sec_skc_end_context(ctx_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE();
  }

  void SetUp() override {
    serverKeys_.load(dir_ + "/server.key");
    managedKeys_.load(dir_ + "/managed.key");
    foreignKeys_.load(dir_ + "/foreign.key");
    if (!started_) {
      // The server's key cache wraps its keys under the server's private key.
      ASSERT_EQ(sec_skc_set_ctx_attribute(ctx_, SEC_C_SKC_ATTR_PREKEY, &serverKeys_.priv), 0);
      ASSERT_EQ(sec_skc_start_context(ctx_), 0);
      started_ = true;
    }
    refreshCalls = 0;
    refreshStatus = PRM_DRC_SECKEY_NO_CHANGE;
    refreshPublic = nullptr;
    init(server_, kServerId, &serverKeys_.priv, kManaged, kManagedId, &managedKeys_.pub, PRM_SECPOLICY_ENABLED);
    init(managed_, kManagedId, &managedKeys_.priv, kServer, kServerId, &serverKeys_.pub, PRM_SECPOLICY_ENABLED);
  }
  void TearDown() override {
    drain();
    for (World* w : {&server_, &managed_}) {
      load(*w);
      PrmDRCReset();
    }
    PrmClusterMode = 0;
    current_ = nullptr;
  }

  void init(World& w, PrmDRCNodeID_t me, sec_key_t priv, int32_t peer, PrmDRCNodeID_t peerId, sec_key_t peerPub,
            PrmDRCSecPolicy_t policy) {
    if (current_ != nullptr) save();
    PrmDRCManagedNodes = PrmDRCNodeTable_t{};
    PrmDRCServerNodes = PrmDRCNodeTable_t{};
    PrmDRCReset();
    PrmClusterMode = 0;
    if (sock_ < 0) {
      sock_ = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      socklen_t al = sizeof a;
      ASSERT_EQ(getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &al), 0);
      service_ = "x=" + std::to_string(ntohs(a.sin_port));
    }
    int rs = sock_;
    ASSERT_EQ(PrmDRCInit(service_.c_str(), onResult, &rs, nullptr, &me, tokenOf, 5, ctx_, refresh, priv, 0, nullptr), 0);
    in6_addr addr{};
    addr.s6_addr[10] = addr.s6_addr[11] = 0xff;
    // Both sides share one socket, so each sends to it.
    inet_pton(AF_INET, "127.0.0.1", addr.s6_addr + 12);
    ASSERT_EQ(PrmDRCAddNode(peer, &peerId, &addr, 1, policy, peerPub), 0);
    // Adding the peer sent its first heartbeat: start from a peer never sent to.
    PrmDRCNodeCB_t* n = PrmGetDRCNodeCB(peer);
    prmsec_drc_release_sesskeys(n);
    prmsec_drc_init_security(n, policy, peerPub);
    current_ = &w;
    save();
  }
  void save() {
    current_->drc = PrmDRC;
    current_->managed = PrmDRCManagedNodes;
    current_->servers = PrmDRCServerNodes;
    current_->id = PrmCb.NodeID;
  }
  void load(World& w) {
    if (current_ != nullptr) save();
    PrmDRC = w.drc;
    PrmDRCManagedNodes = w.managed;
    PrmDRCServerNodes = w.servers;
    PrmCb.NodeID = w.id;
    PrmClusterMode |= PRM_DRC_MODE;
    current_ = &w;
  }
  PrmDRCNodeCB_t* atServer() {
    load(server_);
    return PrmGetDRCNodeCB(kManaged);
  }
  PrmDRCNodeCB_t* atManaged() {
    load(managed_);
    return PrmGetDRCNodeCB(kServer);
  }

  // Builds a packet toward the peer of the side in force, sealed when the
  // peer's flags ask for it (as transmission does).
  Packet send(PrmDRCNodeCB_t* n, const char* data = "hello", int* sealRc = nullptr) {
    unsigned char hdrBytes[PRM_HDR_SIZE] = {};
    auto* hdr = reinterpret_cast<PrmHdr_t*>(hdrBytes);
    hdr->Length = static_cast<int16_t>(PRM_HDR_SIZE + strlen(data));
    PrmDRCTrailer_t trailer{};
    unsigned char sec[140];
    iovec iov[5] = {{hdrBytes, PRM_HDR_SIZE}, {const_cast<char*>(data), strlen(data)}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    EXPECT_EQ(PrmDRCAddTrailer(n, &trailer, &m, 0), 0);
    int rc = 0;
    if (n->SecFlags & PRM_DRCS_SIGN) rc = prmsec_seal_message_DRC(n, &m, sec);
    if (sealRc != nullptr) *sealRc = rc;
    Packet p;
    for (size_t i = 0; i < m.msg_iovlen; ++i) {
      auto* b = static_cast<unsigned char*>(iov[i].iov_base);
      p.bytes.insert(p.bytes.end(), b, b + iov[i].iov_len);
    }
    return p;
  }
  // Hands the packet to the side in force: 0, -1 or -3 (PrmErrno in *err).
  int receive(Packet p, int* err = nullptr, PrmDRCNodeToken_t* from = nullptr) {
    iovec iov[2] = {{p.bytes.data(), PRM_HDR_SIZE}, {p.bytes.data() + PRM_HDR_SIZE, p.bytes.size() - PRM_HDR_SIZE}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    PrmDRCMsgTrailer_t t{};
    PrmDRCNodeToken_t token = 0;
    PrmErrno = 0;
    int rc = prmsec_unseal_message_DRC(&m, PrmHostEndian(), &t, &token);
    if (err != nullptr) *err = PrmErrno;
    if (from != nullptr) *from = token;
    return rc;
  }
  // Datagrams left on the shared socket.
  static void drain() {
    char sink[2048];
    while (recv(sock_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  // One datagram through the core's receiver: its result and the sender.
  static int coreReceive(int* node) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return -100;
    char buf[256 + PRM_MAX_TRAILER_SIZE];
    iovec v{buf, 256};
    int length = 0;
    unsigned long flags = 0;
    return PrmRecvMsg(node, &v, 1, &length, &flags);
  }
  static bool signedPacket(const Packet& p) {
    uint16_t type;
    memcpy(&type, p.bytes.data(), 2);
    return (type & PRM_SEC_EXTENDED) != 0;
  }
  static uint16_t secFlags(const Packet& p) {
    int16_t len;
    memcpy(&len, p.bytes.data() + 2, 2);
    uint16_t mark;
    memcpy(&mark, p.bytes.data() + len + 2, 2);
    return mark;
  }

  static std::string dir_;
  static sec_token_t ctx_;
  static bool started_;
  static int sock_;
  static std::string service_;
  Pair serverKeys_, managedKeys_, foreignKeys_;
  World server_, managed_;
  World* current_ = nullptr;
};
std::string DrcSec::dir_;
sec_token_t DrcSec::ctx_ = nullptr;
bool DrcSec::started_ = false;
int DrcSec::sock_ = -1;
std::string DrcSec::service_;

TEST_F(DrcSec, KeyPairFileIsKeptAndPairsDiffer) {
  Pair again;
  again.load(dir_ + "/server.key");
  ASSERT_EQ(again.priv.length, serverKeys_.priv.length);
  EXPECT_EQ(memcmp(again.priv.value, serverKeys_.pub.value, static_cast<size_t>(again.priv.length)), 0);
  EXPECT_NE(memcmp(serverKeys_.priv.value, managedKeys_.priv.value, static_cast<size_t>(again.priv.length)), 0);
  std::string bad = dir_ + "/bad.key";
  FILE* f = fopen(bad.c_str(), "w");
  fputs("zz\n", f);
  fclose(f);
  sec_key_desc a{}, b{};
  EXPECT_EQ(sec_test_node_keypair(bad.c_str(), &a, &b), SEC_E_BADFORM);
  std::string link = dir_ + "/link.key";
  ASSERT_EQ(symlink((dir_ + "/server.key").c_str(), link.c_str()), 0);
  EXPECT_EQ(sec_test_node_keypair(link.c_str(), &a, &b), SEC_E_BADFORM);
}

TEST_F(DrcSec, MakingKeysFillsSlotsByVersion) {
  PrmDRCNodeCB_t* n = atServer();
  ASSERT_EQ(prmsec_drc_gen_sesskey(n), 0);
  EXPECT_EQ(n->SecCurrKey, 0u);
  EXPECT_EQ(n->SecSessKeys[0].key.version, 1);
  EXPECT_TRUE(n->SecFlags & PRM_DRCS_ATTACH);
  EXPECT_EQ(n->SecProtoKey.version, 1);
  EXPECT_EQ(n->SecProtoKey.flags, PRM_PROTO_PUBLIC);
  EXPECT_GT(n->SecProtoKey.length, 0);
  // Not acknowledged: replaced in place.
  ASSERT_EQ(prmsec_drc_gen_sesskey(n), 0);
  EXPECT_EQ(n->SecCurrKey, 0u);
  EXPECT_EQ(n->SecSessKeys[0].key.version, 2);
  EXPECT_FALSE(prmsec_drc_valid_key(n, 1));
  // Acknowledged: the new key goes to the other slot, the old one stays.
  n->SecFlags |= PRM_DRCS_ACKED;
  ASSERT_EQ(prmsec_drc_gen_sesskey(n), 0);
  EXPECT_EQ(n->SecCurrKey, 1u);
  EXPECT_EQ(n->SecSessKeys[1].key.version, 3);
  EXPECT_EQ(n->SecSessKeys[0].key.version, 2);
  EXPECT_EQ(n->SecProtoKey.flags, PRM_PROTO_PREVIOUS);
  EXPECT_EQ(n->SecProtoKey.encrypt_key_version, 2);
  EXPECT_FALSE(n->SecFlags & PRM_DRCS_ACKED);
  // Taking the peer down releases both; a packet the down handling sends
  // starts over with a new key under the peer's public key.
  PrmDRCNodeDown(n, 1);
  for (int i = 0; i < 2; ++i) {
    if (prmsec_drc_valid_key(n, i)) {
      EXPECT_GE(n->SecSessKeys[i].key.version, 4) << i;
    }
  }
  EXPECT_TRUE(n->SecProtoKey.version == 0 || n->SecProtoKey.flags == PRM_PROTO_PUBLIC);
  prmsec_drc_release_sesskeys(n);
  EXPECT_FALSE(prmsec_drc_valid_key(n, 0));
  EXPECT_FALSE(prmsec_drc_valid_key(n, 1));
  EXPECT_EQ(n->SecProtoKey.version, 0);
}

TEST_F(DrcSec, KeysTravelAndAreTakenOver) {
  PrmDRCNodeCB_t* s = atServer();
  // First packet: signed with the private key, the new key attached.
  Packet p1 = send(s);
  ASSERT_TRUE(signedPacket(p1));
  EXPECT_EQ(secFlags(p1) & (PRM_SECF_PRIVATE | PRM_SECF_KEY | PRM_SECF_KEYV1),
            PRM_SECF_PRIVATE | PRM_SECF_KEY | PRM_SECF_KEYV1);
  PrmDRCNodeCB_t* m = atManaged();
  PrmDRCNodeToken_t from = 0;
  int err = 0;
  ASSERT_EQ(receive(p1, &err, &from), 0) << err;
  EXPECT_EQ(from, kServer);
  ASSERT_TRUE(prmsec_drc_valid_key(m, static_cast<int>(m->SecCurrKey)));
  EXPECT_EQ(m->SecSessKeys[m->SecCurrKey].key.version, 1);
  EXPECT_EQ(m->SecKeyExp[m->SecCurrKey].tv_sec, 0x7FFFFFFF);
  EXPECT_TRUE(m->SecFlags & PRM_DRCS_SUPPORTED);

  // The managed node answers under the session key: the server takes it as
  // the acknowledgement and stops attaching.
  Packet a1 = send(m);
  EXPECT_EQ(secFlags(a1) & (PRM_SECF_SESSION | PRM_SECF_KEY), PRM_SECF_SESSION);
  s = atServer();
  ASSERT_EQ(receive(a1, &err), 0) << err;
  EXPECT_TRUE(s->SecFlags & PRM_DRCS_ACKED);
  EXPECT_FALSE(s->SecFlags & PRM_DRCS_ATTACH);
  Packet p2 = send(s);
  EXPECT_EQ(secFlags(p2) & (PRM_SECF_SESSION | PRM_SECF_PRIVATE | PRM_SECF_KEY), PRM_SECF_SESSION);

  // Near expiry the server makes key 2 and wraps it under key 1.
  s->SecKeyExp[s->SecCurrKey].tv_sec = time(nullptr) + 10;
  Packet p3 = send(s);
  EXPECT_EQ(s->SecSessKeys[s->SecCurrKey].key.version, 2);
  Packet p4 = send(s);
  EXPECT_EQ(secFlags(p4) & (PRM_SECF_SESSION | PRM_SECF_KEY), PRM_SECF_SESSION | PRM_SECF_KEY);
  m = atManaged();
  ASSERT_EQ(receive(p3, &err), 0) << err;
  ASSERT_EQ(receive(p4, &err), 0) << err;
  const uint32_t c = m->SecCurrKey;
  EXPECT_EQ(m->SecSessKeys[c].key.version, 2);
  EXPECT_EQ(m->SecSessKeys[1 - c].key.version, 1);
  // The older key now lasts for the overlap only.
  EXPECT_LE(m->SecKeyExp[1 - c].tv_sec, time(nullptr) + 150);
  // The same key again is stored once.
  ASSERT_EQ(receive(p4, &err), 0);
  EXPECT_EQ(m->SecCurrKey, c);
  EXPECT_EQ(m->SecSessKeys[1 - c].key.version, 1);
}

TEST_F(DrcSec, UnknownSupportAlternatesSignedAndPlain) {
  PrmDRCNodeCB_t* s = atServer();
  EXPECT_TRUE(signedPacket(send(s)));
  EXPECT_FALSE(signedPacket(send(s)));
  EXPECT_TRUE(signedPacket(send(s)));
  // Under "required" every packet is signed.
  s->SecFlags = (s->SecFlags & ~7u) | PRM_SECPOLICY_REQUIRED;
  EXPECT_TRUE(signedPacket(send(s)));
  EXPECT_TRUE(signedPacket(send(s)));
}

// What the managed node does with packets from the server under each policy.
TEST_F(DrcSec, PolicyTable) {
  struct Case {
    int policy;
    const char* what;
    int rc, err;
  };
  const Case cases[] = {
      {PRM_SECPOLICY_DISABLED, "signed", 0, 0},
      {PRM_SECPOLICY_ENABLED, "signed", 0, 0},
      {PRM_SECPOLICY_REQUIRED, "signed", 0, 0},
      {PRM_SECPOLICY_DISABLED, "changed", -3, PRM_ECORRUPT},
      {PRM_SECPOLICY_ENABLED, "changed", -3, PRM_ECORRUPT},
      {PRM_SECPOLICY_REQUIRED, "changed", -3, PRM_ECORRUPT},
      {PRM_SECPOLICY_DISABLED, "foreign", -3, PRM_ECORRUPT},
      {PRM_SECPOLICY_ENABLED, "foreign", -3, PRM_ECORRUPT},
      {PRM_SECPOLICY_REQUIRED, "foreign", -3, PRM_ECORRUPT},
      {PRM_SECPOLICY_DISABLED, "plain", 0, 0},
      {PRM_SECPOLICY_ENABLED, "plain", -3, PRM_ENOTSECURE},
      {PRM_SECPOLICY_REQUIRED, "plain", -3, PRM_ENOTSECURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " policy " + std::to_string(c.policy));
    TearDown();
    SetUp();
    PrmDRCNodeCB_t* s = atServer();
    const std::string what = c.what;
    if (what == "foreign") PrmDRC.SecPrivateKey = &foreignKeys_.priv;
    if (what == "plain") s->SecFlags &= ~static_cast<uint32_t>(PRM_DRCS_SIGN);
    Packet p = send(s);
    ASSERT_EQ(signedPacket(p), what != "plain");
    if (what == "changed") p.bytes[PRM_HDR_SIZE + 1] ^= 0x20;
    PrmDRCNodeCB_t* m = atManaged();
    m->SecFlags = (m->SecFlags & ~7u) | static_cast<uint32_t>(c.policy);
    // The server's support is already known from an earlier packet.
    m->SecFlags = (m->SecFlags & ~static_cast<uint32_t>(PRM_DRCS_UNKNOWN)) | PRM_DRCS_SUPPORTED;
    int err = 0;
    EXPECT_EQ(receive(p, &err), c.rc);
    EXPECT_EQ(err, c.err);
    if (what == "foreign") {
      EXPECT_EQ(refreshCalls, 1);
    }
  }
}

TEST_F(DrcSec, PlainPacketFromPeerWithoutSupportStopsSigning) {
  PrmDRCNodeCB_t* s = atServer();
  s->SecFlags &= ~static_cast<uint32_t>(PRM_DRCS_SIGN);
  Packet p = send(s);
  // A sender without security support leaves trailer flag 0x4 clear.
  const size_t flagsAt = p.bytes.size() - PRM_DRC_TRAILER_V2 + 8 + 4;
  uint16_t f;
  memcpy(&f, p.bytes.data() + flagsAt, 2);
  f = static_cast<uint16_t>(f & ~PRM_DRCT_SEC);
  memcpy(p.bytes.data() + flagsAt, &f, 2);
  PrmDRCNodeCB_t* m = atManaged();
  ASSERT_TRUE(m->SecFlags & PRM_DRCS_SIGN);
  EXPECT_EQ(receive(p), 0);
  EXPECT_FALSE(m->SecFlags & PRM_DRCS_SIGN);
  EXPECT_FALSE(m->SecFlags & PRM_DRCS_SUPPORTED);
}

TEST_F(DrcSec, RefusedPackets) {
  PrmDRCNodeCB_t* s = atServer();
  s->ProtocolVer = 2;
  s->SecFlags &= ~static_cast<uint32_t>(PRM_DRCS_UNKNOWN);
  Packet good = send(s);
  // Meant for another node.
  s->ID = 12345;
  Packet other = send(s);
  s->ID = kManagedId;
  PrmDRCNodeCB_t* m = atManaged();
  int err = 0;
  EXPECT_EQ(receive(other, &err), -1);
  EXPECT_EQ(err, PRM_EBADMSG);
  ASSERT_EQ(receive(good, &err), 0);
  // A session key version this node does not hold.
  Packet a = send(m);
  ASSERT_EQ(secFlags(a) & PRM_SECF_SESSION, PRM_SECF_SESSION);
  int16_t len;
  memcpy(&len, a.bytes.data() + 2, 2);
  int32_t ver = 9;
  memcpy(a.bytes.data() + len + 4, &ver, 4);
  s = atServer();
  EXPECT_EQ(receive(a, &err), -3);
  EXPECT_EQ(err, PRM_ENOKEY);
  // The security trailer cut short.
  Packet cut = send(s);
  cut.bytes.resize(cut.bytes.size() - 30);
  m = atManaged();
  EXPECT_EQ(receive(cut, &err), -3);
  EXPECT_EQ(err, PRM_ECORRUPT);
}

TEST_F(DrcSec, BadSignatureRefreshesOnceAndRetries) {
  // The managed node signs with a key the server does not know yet.
  PrmDRCNodeCB_t* m = atManaged();
  PrmDRC.SecPrivateKey = &foreignKeys_.priv;
  Packet p = send(m);
  ASSERT_EQ(secFlags(p) & PRM_SECF_PRIVATE, PRM_SECF_PRIVATE);
  PrmDRCNodeCB_t* s = atServer();
  int err = 0;
  EXPECT_EQ(receive(p, &err), -3);
  EXPECT_EQ(err, PRM_ECORRUPT);
  EXPECT_EQ(refreshCalls, 1);
  // The refresh installs the key that does verify; a new session key follows.
  refreshCalls = 0;
  refreshStatus = PRM_DRC_SECKEY_NEW_REM;
  refreshPublic = &foreignKeys_.pub;
  EXPECT_EQ(receive(p, &err), 0) << err;
  EXPECT_EQ(refreshCalls, 1);
  EXPECT_EQ(s->SecPublicKey, &foreignKeys_.pub);
  EXPECT_TRUE(prmsec_drc_valid_key(s, static_cast<int>(s->SecCurrKey)));
}

TEST_F(DrcSec, UnwrapFailureTakesPeerDown) {
  PrmDRCNodeCB_t* s = atServer();
  Packet p = send(s);
  ASSERT_TRUE(signedPacket(p)) << p.bytes.size() << " " << s->SecFlags;
  ASSERT_TRUE(secFlags(p) & PRM_SECF_KEY);
  PrmDRCNodeCB_t* m = atManaged();
  // The managed node holds a private key that cannot unwrap the key.
  PrmDRC.SecPrivateKey = &foreignKeys_.priv;
  m->Flags |= PRM_DRCN_UP;
  int err = 0;
  EXPECT_EQ(receive(p, &err), -3);
  EXPECT_EQ(err, PRM_ESESSKEYRECV);
  EXPECT_FALSE(m->Flags & PRM_DRCN_UP);
}

// Through the core's send and receive paths: the server's heartbeat goes out
// signed with its key attached, the managed node takes the key over and
// answers under it, and the server sees the key acknowledged.
TEST_F(DrcSec, HeartbeatsThroughTheCore) {
  drain();
  PrmDRCNodeCB_t* s = atServer();
  PrmSendHeartbeat(s);
  EXPECT_TRUE(s->SecFlags & PRM_DRCS_ATTACH);
  const int32_t version = s->SecSessKeys[s->SecCurrKey].key.version;
  ASSERT_GE(version, 1);
  PrmDRCNodeCB_t* m = atManaged();
  int node = 0;
  int rc = coreReceive(&node);
  EXPECT_NE(rc, -1) << PrmErrno;
  EXPECT_NE(rc, -3) << PrmErrno;
  EXPECT_EQ(node, kServer);
  ASSERT_TRUE(prmsec_drc_valid_key(m, static_cast<int>(m->SecCurrKey)));
  EXPECT_EQ(m->SecSessKeys[m->SecCurrKey].key.version, version);
  // The answer, signed with the session key.
  s = atServer();
  rc = coreReceive(&node);
  EXPECT_NE(rc, -1) << PrmErrno;
  EXPECT_NE(rc, -3) << PrmErrno;
  EXPECT_EQ(node, kManaged);
  EXPECT_TRUE(s->SecFlags & PRM_DRCS_ACKED);
  EXPECT_FALSE(s->SecFlags & PRM_DRCS_ATTACH);
  // A signed packet changed in flight is refused by the core.
  PrmSendHeartbeat(s);
  atManaged();
  char buf[1024];
  ssize_t n = recv(sock_, buf, sizeof buf, 0);
  ASSERT_GT(n, 60);
  buf[42] ^= 0x10;  // inside the trailer's session id
  sockaddr_in self{};
  socklen_t sl = sizeof self;
  getsockname(sock_, reinterpret_cast<sockaddr*>(&self), &sl);
  ASSERT_EQ(sendto(sock_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&self), sl), n);
  rc = coreReceive(&node);
  EXPECT_EQ(rc, -3);
  EXPECT_EQ(PrmErrno, PRM_ECORRUPT);
}

TEST(DrcSecApi, ChangeKeysNeedTheMode) {
  sec_key_desc k{};
  PrmErrno = 0;
  EXPECT_EQ(PrmDRCChangePrivateKey(nullptr, &k), -1);
  EXPECT_EQ(PrmErrno, EINVAL);
  EXPECT_EQ(PrmDRCChangePublicKey(PRM_DRC_MANAGED_BIT | 1, &k), -1);
  PrmDRCSecTuning_t t{};
  EXPECT_EQ(PrmDRCTuneSecurity(&t), -1);
}

}  // namespace
