// Session keys and packet signing of the management-domain mode.
#include "qzrm_drc_sec.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "byte_order.h"
#include "qzrm_debug.h"
#include "qzrm_defs.h"
#include "qzrm_errno.h"
#include "qzrm_proto_int.h"
#include "qzrm_sec.h"

namespace {

// Signs outgoing packets, checks incoming ones and manages the session keys that take over from
// the private and public keys. prmsec_seal_message_DRC picks a key, may create and attach a new
// session key, and appends a signed trailer; prmsec_unseal_message_DRC finds the sender, verifies
// the signature and then installs an attached key. Each block has two key slots, with SecCurrKey
// naming the one in use and the other holding the previous key. PRM_DRCS_ATTACH and PRM_DRCS_ACKED
// track whether the peer has shown that it holds the current key.
constexpr uint32_t kPolicyMask = PRM_SECPOLICY_DISABLED | PRM_SECPOLICY_ENABLED | PRM_SECPOLICY_REQUIRED;
// Signed part of the security trailer: version, mark, key version and time stamp, 2 + 2 + 4 + 4
// bytes. The signature length at offset 12 and the signature at 16 lie outside it.
constexpr size_t kTrailerHead = 12;

using plat::swap16;
using plat::swap32;

bool usable(const sec_key_desc* k) { return k != nullptr && k->length > 0 && k->value != nullptr; }

// Compares whole seconds; a key still counts as good during its expiry second.
bool expired(const struct timeval& exp, const struct timeval& now) { return exp.tv_sec < now.tv_sec; }

int policyOf(const PrmDRCNodeCB_t* n) {
  if (PrmDRC.SecGlobalPolicy != 0) return PrmDRC.SecGlobalPolicy;
  return static_cast<int>(n->SecFlags & kPolicyMask);
}

bool reverseManaged(const PrmDRCNodeCB_t* n) {
  return (PrmCb.DRCInitFlags & PRM_DRC_REVERSE_HB) && !PrmIsDRCServer(n);
}

// The header as signed: in host order, without its byte-order mark, which
// the transmit path sets only after sealing.
void signedHeader(const void* hdr, unsigned char out[PRM_HDR_SIZE]) {
  PrmHdr_t h;
  memcpy(&h, hdr, PRM_HDR_SIZE);
  h.MsgType = static_cast<uint16_t>(h.MsgType & ~PRM_ENDIAN_MASK);
  memcpy(out, &h, PRM_HDR_SIZE);
}

// Signs the buffers and the trailer head; the signature follows at trailer+16.
int signInto(const sec_key_desc* key, const struct msghdr* m, unsigned char* trailer, size_t* size) {
  // The buffers are signed in the order header, body, trailer head, the order verifyBytes uses, so
  // a change must be made on both sides. An attached session key counts as body because it is
  // already in the list.
  unsigned char h[PRM_HDR_SIZE];
  signedHeader(m->msg_iov[0].iov_base, h);
  std::vector<sec_buffer_desc> bufs;
  bufs.push_back({PRM_HDR_SIZE, h});
  for (size_t i = 0; i < m->msg_iovlen; ++i) {
    auto* b = static_cast<unsigned char*>(m->msg_iov[i].iov_base);
    size_t len = m->msg_iov[i].iov_len;
    if (i == 0) {
      b += PRM_HDR_SIZE;
      len -= PRM_HDR_SIZE;
    }
    if (len > 0) bufs.push_back({static_cast<int32_t>(len), b});
  }
  bufs.push_back({static_cast<int32_t>(kTrailerHead), trailer});
  int32_t len = PRM_SEC_SIGNATURE_MAX;
  int rc = sec_sign_message2_v(key, static_cast<int>(bufs.size()), bufs.data(), trailer + 16, &len);
  if (rc != 0 || len <= 0 || len > PRM_SEC_SIGNATURE_MAX) return rc != 0 ? rc : -1;
  const uint32_t l = static_cast<uint32_t>(len);
  memcpy(trailer + 12, &l, 4);
  *size = 16 + static_cast<size_t>(len);
  return 0;
}

int verifyBytes(const sec_key_desc* key, const unsigned char* hdr, const unsigned char* body, size_t bodyLen,
                const unsigned char* head, const unsigned char* sig, int32_t sigLen) {
  sec_buffer_desc bufs[3] = {{PRM_HDR_SIZE, const_cast<unsigned char*>(hdr)},
                             {static_cast<int32_t>(bodyLen), const_cast<unsigned char*>(body)},
                             {static_cast<int32_t>(kTrailerHead), const_cast<unsigned char*>(head)}};
  sec_buffer_desc s{sigLen, const_cast<unsigned char*>(sig)};
  return sec_verify_message_v(key, 3, bufs, &s);
}

}  // namespace

extern "C" {

// Starts the peer as unknown; see prmsec_seal_message_DRC for how that alternates signed and
// unsigned packets. The public key is kept by pointer and must stay alive while the block uses it.
// The key slots are cleared without release, so a block that already holds session keys needs
// prmsec_drc_release_sesskeys first.
void prmsec_drc_init_security(PrmDRCNodeCB_t* n, int policy, sec_key_t publicKey) {
  n->SecFlags = static_cast<uint32_t>(policy) | PRM_DRCS_UNKNOWN | PRM_DRCS_ALT;
  if (policy != PRM_SECPOLICY_DISABLED) n->SecFlags |= PRM_DRCS_SIGN;
  n->SecPublicKey = publicKey;
  n->SecNextKeyVer = 1;
  n->SecCurrKey = 0;
  memset(n->SecSessKeys, 0, sizeof n->SecSessKeys);
  memset(n->SecKeyExp, 0, sizeof n->SecKeyExp);
  memset(&n->SecProtoKey, 0, sizeof n->SecProtoKey);
}

int PrmDRCChangePublicKey(PrmDRCNodeToken_t token, sec_key_t newKey) {
  PrmDRCNodeCB_t* n = (PrmClusterMode & PRM_DRC_MODE) && newKey != nullptr && PrmIsDRCToken(token)
                          ? PrmGetDRCNodeCB(token)
                          : nullptr;
  if (n == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  // Only the pointer is replaced: the old key is not freed and existing session keys stay in use.
  n->SecPublicKey = newKey;
  return 0;
}

int PrmDRCChangePrivateKey(void* newContext, sec_key_t newKey) {
  if (!(PrmClusterMode & PRM_DRC_MODE) || newKey == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  PrmDRC.SecPrivateKey = newKey;
  if (newContext != nullptr) PrmDRC.SecContext = newContext;
  return 0;
}

int PrmDRCTuneSecurity(PrmDRCSecTuning_t* pTuning) {
  if (!(PrmClusterMode & PRM_DRC_MODE) || pTuning == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  return 0;
}

void PrmDRCNodeSecFailure(PrmDRCNodeCB_t* n, int rc, int err) {
  prm_dbgf(1, "PrmDRCNodeSecFailure: Node(0x%x) rc=%d errno=%d.\n", n->Base.Node, rc, err);
  // Code -3 takes the peer down; other codes are only logged, such as -6 when sealing cannot
  // attach a key.
  if (rc == -3) PrmDRCNodeDown(n, 1);
}

// Maps the sender's ID to its block through GetTokenFn and checks that the block carries the same
// ID, so a stale token cannot select another peer. pDstID is null for a version-1 trailer, which
// names no destination. The outputs are written only on success.
int prmsec_drc_validate_nodeIDs(PrmDRCNodeCB_t** ppN, PrmDRCNodeToken_t* pToken, PrmDRCNodeID_t srcID,
                                const PrmDRCNodeID_t* pDstID) {
  if (pDstID != nullptr && *pDstID != PrmCb.NodeID) {
    prm_dbgf(1, "validate_nodeIDs: Bad dest Node ID=0x%016llx. Ignore.\n", static_cast<unsigned long long>(*pDstID));
    return -1;
  }
  PrmDRCNodeID_t id = srcID;
  PrmDRCNodeToken_t token = 0;
  if (PrmDRC.GetTokenFn == nullptr || PrmDRC.GetTokenFn(&id, &token) != 0) {
    prm_dbgf(1, "validate_nodeIDs: Bad source Node ID=0x%016llx. Ignore.\n", static_cast<unsigned long long>(srcID));
    return -1;
  }
  PrmDRCNodeCB_t* n = PrmIsDRCToken(token) ? PrmGetDRCNodeCB(token) : nullptr;
  if (n == nullptr || n->ID != srcID) {
    prm_dbgf(1, "validate_nodeIDs: Bad token(%d) returned for source nodeID=0x%016llx. Ignore.\n", token,
             static_cast<unsigned long long>(srcID));
    return -1;
  }
  *ppN = n;
  *pToken = token;
  return 0;
}

// ---- session keys ----

int prmsec_drc_valid_key(const PrmDRCNodeCB_t* n, int i) {
  // Versions start at 1, so a zeroed slot counts as empty. Expiry is not looked at here.
  return n->SecSessKeys[i].key.version >= 1 && n->SecSessKeys[i].key.value != nullptr;
}

void prmsec_drc_release_protocol_sesskey(PrmDRCNodeCB_t* n) { memset(&n->SecProtoKey, 0, sizeof n->SecProtoKey); }

void prmsec_drc_release_sesskey(PrmDRCNodeCB_t* n, int index) {
  if (index != 0 && index != 1) {
    prm_dbgf(1, "prmsec_drc_release_sesskey: bad index %d.\n", index);
    return;
  }
  if (prmsec_drc_valid_key(n, index)) {
    sec_release_typed_key(&n->SecSessKeys[index].key);
    sec_release_buffer(&n->SecSessKeys[index].enckey);
  }
  memset(&n->SecSessKeys[index], 0, sizeof n->SecSessKeys[index]);
  n->SecKeyExp[index] = timeval{0, 0};
  // The wrapped copy and the attach state describe the current key, so they go with it; dropping
  // the previous key leaves them alone.
  if (static_cast<uint32_t>(index) == n->SecCurrKey) {
    prmsec_drc_release_protocol_sesskey(n);
    n->SecFlags &= ~static_cast<uint32_t>(PRM_DRCS_ATTACH | PRM_DRCS_ACKED);
    if (reverseManaged(n)) PrmDRCClearReason(n, PRM_DRCN_FORCE_KEY);
  }
}

void prmsec_drc_release_sesskeys(PrmDRCNodeCB_t* n) {
  prmsec_drc_release_sesskey(n, 0);
  prmsec_drc_release_sesskey(n, 1);
}

// Wraps the current session key for the peer, under the previous session key if there is one and
// otherwise under the peer's public key. Returns 0 with an empty record when there is no current
// key.
int prmsec_drc_gen_protocol_sesskey(PrmDRCNodeCB_t* n) {
  prmsec_drc_release_protocol_sesskey(n);
  const int curr = static_cast<int>(n->SecCurrKey & 1), prev = 1 - curr;
  if (!prmsec_drc_valid_key(n, curr)) return 0;
  sec_key_t enc;
  if (prmsec_drc_valid_key(n, prev)) {
    enc = &n->SecSessKeys[prev].key;
    n->SecProtoKey.flags = PRM_PROTO_PREVIOUS;
  } else {
    enc = n->SecPublicKey;
    n->SecProtoKey.flags = PRM_PROTO_PUBLIC;
  }
  if (!usable(enc)) return 1;
  sec_buffer_desc out{};
  int rc = sec_skc_prepare_key(enc, &n->SecSessKeys[curr], &out);
  if (rc != 0) {
    n->SecProtoKey.flags = 0;
    return rc;
  }
  if (out.length < 0 || out.length > PRM_PROTO_KEY_MAX || (out.length > 0 && out.value == nullptr)) {
    prm_dbgf(1, "prmsec_drc_gen_protokey() encrypted key too big for buffer, len=%d max=%d\n", out.length,
             PRM_PROTO_KEY_MAX);
    sec_release_buffer(&out);
    n->SecProtoKey.flags = 0;
    return 1;
  }
  // Filled in last, so a failed attempt leaves version 0 and the sealer can tell that the record
  // does not match the key.
  n->SecProtoKey.version = n->SecSessKeys[curr].key.version;
  n->SecProtoKey.encrypt_key_version = enc->version;
  n->SecProtoKey.length = static_cast<uint16_t>(out.length);
  if (out.length > 0) memcpy(n->SecProtoKey.encrypted_key, out.value, static_cast<size_t>(out.length));
  sec_release_buffer(&out);
  return 0;
}

// Creates a new session key. An acknowledged current key becomes the previous one and the new key
// takes the other slot; an unacknowledged one is dropped and its slot reused. For example, with
// acknowledged version 3 in slot 0, version 4 goes into slot 1 and is wrapped under version 3.
int prmsec_drc_gen_sesskey(PrmDRCNodeCB_t* n) {
  const uint32_t curr = n->SecCurrKey & 1, prev = 1 - curr;
  uint32_t target = curr;
  if (prmsec_drc_valid_key(n, static_cast<int>(curr))) {
    prmsec_drc_release_sesskey(n, static_cast<int>(prev));
    if (!(n->SecFlags & PRM_DRCS_ACKED)) {
      prmsec_drc_release_sesskey(n, static_cast<int>(curr));
    } else {
      target = prev;
      n->SecCurrKey = prev;
      prmsec_drc_release_protocol_sesskey(n);
    }
  }
  sec_skc_key_desc* slot = &n->SecSessKeys[target];
  memset(slot, 0, sizeof *slot);
  // The doublet is sizeof(sec_skc_key_desc) bytes on this platform.
  int32_t length = static_cast<int32_t>(sizeof *slot), count = 1;
  sec_skc_key_t got = nullptr;
  int rc = sec_skc_get_keys2(PrmDRC.SecContext, slot, &length, &count, &got);
  if (rc != 0) {
    prm_dbgf(1, "prmsec_drc_gen_sesskey() get keys2 rc=%d.\n", rc);
    memset(slot, 0, sizeof *slot);
    return rc;
  }
  if (count < 1 || got != slot) {
    memset(slot, 0, sizeof *slot);
    return 1;
  }
  slot->key.version = n->SecNextKeyVer++;
  PrmRefreshTime();
  n->SecKeyExp[target] = PrmNowTime;
  n->SecKeyExp[target].tv_sec += PrmDRC.SecSessKeyExp;
  // The peer has not seen this key yet, so it is attached to packets until one signed with it
  // comes back.
  n->SecFlags &= ~static_cast<uint32_t>(PRM_DRCS_ACKED);
  n->SecFlags |= PRM_DRCS_ATTACH;
  int prc = prmsec_drc_gen_protocol_sesskey(n);
  // Not fatal: prmsec_seal_message_DRC tries the wrapping again before it attaches the key.
  if (prc != 0) prm_dbgf(1, "prmsec_drc_gen_sesskey: protocol key not prepared (%d).\n", prc);
  return 0;
}

int prmsec_drc_decrypt_sesskey(PrmDRCNodeCB_t* n, sec_key_t decryptKey, sec_buffer_t in, sec_key_t out) {
  return sec_skc_process_key(decryptKey, n->SecPublicKey, in, out);
}

// Unwraps an attached session key and makes it current. The record is swapped in place, so the
// caller passes a copy; the encrypted bytes are not swapped. Returns 0 also when the key is
// already held.
int prmsec_drc_detach_sesskey(PrmDRCNodeCB_t* n, PrmProtocolSecKey_t* k, const struct timeval* now, int sameOrder) {
  if (!sameOrder) {
    k->version = static_cast<int32_t>(swap32(static_cast<uint32_t>(k->version)));
    k->encrypt_key_version = static_cast<int32_t>(swap32(static_cast<uint32_t>(k->encrypt_key_version)));
    k->length = swap16(k->length);
    k->flags = swap16(k->flags);
  }
  if (k->length > PRM_PROTO_KEY_MAX) return PRM_EBADMSG;
  sec_key_t dec = nullptr;
  if (k->flags & PRM_PROTO_PUBLIC) {
    dec = PrmDRC.SecPrivateKey;
  } else {
    // A wrapping session key is found by version and must not have expired.
    for (int i = 0; i < 2; ++i)
      if (prmsec_drc_valid_key(n, i) && n->SecSessKeys[i].key.version == k->encrypt_key_version &&
          !expired(n->SecKeyExp[i], *now))
        dec = &n->SecSessKeys[i].key;
  }
  if (dec == nullptr) {
    prm_dbgf(1, "Key ver %d not found.\n", k->encrypt_key_version);
    return PRM_ENOKEY;
  }
  sec_buffer_desc in{k->length, k->encrypted_key};
  sec_key_desc key{};
  int rc = prmsec_drc_decrypt_sesskey(n, dec, &in, &key);
  // Either side's long-term key may have changed, so the refresh callback gets one chance and the
  // unwrapping is repeated only if it reports new keys.
  if (rc != 0 && PrmDRC.SecRefreshKeysFn != nullptr) {
    _PrmDRCSecKeyRefreshStatus st = PRM_DRC_SECKEY_NO_CHANGE;
    int r = PrmDRC.SecRefreshKeysFn(n->Base.Node, &st);
    prm_dbgf(1, "prmsec_drc_detach_sesskey: key refresh rc=%d status=%d.\n", r, st);
    if (st & (PRM_DRC_SECKEY_NEW_LOC | PRM_DRC_SECKEY_NEW_REM)) {
      if ((st & PRM_DRC_SECKEY_NEW_LOC) && (k->flags & PRM_PROTO_PUBLIC)) dec = PrmDRC.SecPrivateKey;
      rc = prmsec_drc_decrypt_sesskey(n, dec, &in, &key);
    }
  }
  if (rc != 0) return rc;
  // The sender attaches its key until it sees it used, so the same key can arrive many times. A
  // repeat is freed and changes neither slot.
  for (int i = 0; i < 2; ++i) {
    const sec_key_desc& s = n->SecSessKeys[i].key;
    if (prmsec_drc_valid_key(n, i) && s.version == k->version && s.type == key.type && s.length == key.length &&
        memcmp(s.value, key.value, static_cast<size_t>(key.length)) == 0) {
      sec_release_typed_key(&key);
      return 0;
    }
  }
  const int curr = static_cast<int>(n->SecCurrKey & 1), other = 1 - curr;
  // Releasing the non-current slot leaves the current key's state alone.
  if (prmsec_drc_valid_key(n, other)) {
    sec_release_typed_key(&n->SecSessKeys[other].key);
    sec_release_buffer(&n->SecSessKeys[other].enckey);
  }
  memset(&n->SecSessKeys[other], 0, sizeof n->SecSessKeys[other]);
  if (prmsec_drc_valid_key(n, curr)) {
    // The replaced key stays valid for the overlap, so packets already signed with it still
    // verify.
    n->SecKeyExp[curr] = *now;
    n->SecKeyExp[curr].tv_sec += PrmDRC.SecSessKeyOverlap;
  }
  // Copies the pointer too, so the slot now owns the key and it must not be released here.
  n->SecSessKeys[other].key = key;
  n->SecSessKeys[other].key.version = k->version;
  // The side that made the key decides when to replace it, so the received one is given a far-off
  // expiry.
  n->SecKeyExp[other] = timeval{0x7FFFFFFF, 0};
  n->SecCurrKey = static_cast<uint32_t>(other);
  return 0;
}

// ---- sealing and unsealing ----

int prmsec_seal_message_DRC(PrmDRCNodeCB_t* n, struct msghdr* m, unsigned char trailer[140]) {
  // The caller's entry list needs room for two more entries, the attached key and the trailer.
  // Both are added by pointer, so trailer and SecProtoKey must stay unchanged until the packet is
  // sent.
  if (m == nullptr || m->msg_iovlen == 0 || m->msg_iov[0].iov_base == nullptr ||
      m->msg_iov[0].iov_len < PRM_HDR_SIZE)
    return PRM_EBADMSG;
  auto* hdr = static_cast<PrmHdr_t*>(m->msg_iov[0].iov_base);
  if (hdr->MsgType & PRM_SEC_EXTENDED) return PRM_EBADMSG;
  const bool server = PrmIsDRCServer(n);
  const int policy = policyOf(n);
  if ((n->SecFlags & PRM_DRCS_UNKNOWN) && !server && policy != PRM_SECPOLICY_REQUIRED) {
    // Until the peer's support is known, signed and unsigned packets alternate, beginning with a
    // signed one. An unsigned packet returns 0 with PRM_SEC_EXTENDED clear.
    if (n->SecFlags & PRM_DRCS_ALT) {
      n->SecFlags &= ~static_cast<uint32_t>(PRM_DRCS_ALT);
    } else {
      n->SecFlags |= PRM_DRCS_ALT;
      return 0;
    }
  }
  PrmRefreshTime();
  const struct timeval now = PrmNowTime;
  const int curr = static_cast<int>(n->SecCurrKey & 1), prev = 1 - curr;
  const sec_key_desc* key = nullptr;
  uint16_t flags = 0;
  auto privateKey = [&]() {
    key = PrmDRC.SecPrivateKey;
    flags = PRM_SECF_PRIVATE;
  };
  auto sessionKey = [&](int i) {
    key = &n->SecSessKeys[i].key;
    flags = PRM_SECF_SESSION;
  };
  auto nearing = [&](int i) {
    struct timeval t = n->SecKeyExp[i];
    t.tv_sec -= PrmDRC.SecSessKeyOverlap;
    // True during the last overlap period: with expiry at second 1000 and an overlap of 100, from
    // second 901 on.
    return expired(t, now);
  };
  // Only packets to managed peers make session keys here; a server's key arrives attached to its
  // packets. Without a good key the private key signs while a new one is made.
  if (!server) {
    if (!prmsec_drc_valid_key(n, curr) || expired(n->SecKeyExp[curr], now)) {
      prmsec_drc_release_sesskeys(n);
      privateKey();
      prmsec_drc_gen_sesskey(n);
    } else if (!(n->SecFlags & PRM_DRCS_ACKED)) {
      if (nearing(curr)) {
        privateKey();
        prmsec_drc_gen_sesskey(n);
      } else if (!prmsec_drc_valid_key(n, prev) || expired(n->SecKeyExp[prev], now)) {
        privateKey();
        prmsec_drc_release_sesskey(n, prev);
      } else {
        sessionKey(prev);
      }
    } else {
      // The pointer stays good through a key change, because an acknowledged key keeps its slot
      // and the new one takes the other.
      sessionKey(curr);
      // The new key is made now; this packet stays signed with the old one.
      if (nearing(curr)) prmsec_drc_gen_sesskey(n);  // the old slot stays as previous
    }
  } else {
    if (prmsec_drc_valid_key(n, curr) && !expired(n->SecKeyExp[curr], now))
      sessionKey(curr);
    else
      privateKey();
  }
  if (!usable(key)) return PRM_ENOKEY;
  // Kept so a failed signing can undo the attachment.
  size_t iovBefore = m->msg_iovlen;
  const int16_t lenBefore = hdr->Length;
  // SecCurrKey is read again, because making a key above may have switched slots.
  if ((n->SecFlags & PRM_DRCS_ATTACH) && prmsec_drc_valid_key(n, static_cast<int>(n->SecCurrKey & 1))) {
    const int c = static_cast<int>(n->SecCurrKey & 1);
    int rc = 0;
    if (n->SecProtoKey.version != n->SecSessKeys[c].key.version) rc = prmsec_drc_gen_protocol_sesskey(n);
    if (rc != 0 || n->SecProtoKey.version != n->SecSessKeys[c].key.version) {
      PrmDRCNodeSecFailure(n, -6, PRM_ESESSKEYSEND);
    } else {
      m->msg_iov[m->msg_iovlen++] = iovec{&n->SecProtoKey, PRM_PROTO_KEY_SIZE};
      // The key counts in Length; the security trailer does not, and that is how the receiver
      // finds it.
      hdr->Length = static_cast<int16_t>(hdr->Length + PRM_PROTO_KEY_SIZE);
      flags |= PRM_SECF_KEY | PRM_SECF_KEYV1;
    }
  }
  const uint16_t mark = static_cast<uint16_t>(PrmHostEndian() | PRM_SEC_FLAG_SECURE | flags);
  const uint16_t ver = 2;
  const int32_t keyVer = key->version;
  const int32_t stamp = static_cast<int32_t>(now.tv_sec);
  memset(trailer, 0, 140);
  memcpy(trailer, &ver, 2);
  memcpy(trailer + 2, &mark, 2);
  memcpy(trailer + 4, &keyVer, 4);
  memcpy(trailer + 8, &stamp, 4);
  // Set before signing, because the signature covers the header.
  hdr->MsgType |= PRM_SEC_EXTENDED;
  size_t size = 0;
  int rc = signInto(key, m, trailer, &size);
  if (rc != 0) {
    hdr->MsgType &= static_cast<uint16_t>(~PRM_SEC_EXTENDED);
    hdr->Length = lenBefore;
    m->msg_iovlen = iovBefore;
    prm_dbgf(1, "prmsec_seal_message_DRC: signing failed, rc %d.\n", rc);
    return PRM_ENOSECSVC;
  }
  m->msg_iov[m->msg_iovlen++] = iovec{trailer, size};
  return 0;
}

namespace {

int drop(int rc, int err) {
  PrmErrno = err;
  return rc;
}

}  // namespace

// Checks a received packet and names its sender, going from bounds to sender, key and signature,
// and only then to the attached key. Returns 0, -1 with PRM_EBADMSG, or -3 for a failed security
// check, with PrmErrno set on either failure. *pToken is written only on success.
int prmsec_unseal_message_DRC(struct msghdr* m, int senderEndian, PrmDRCMsgTrailer_t* pT, PrmDRCNodeToken_t* pToken) {
  if (m == nullptr || m->msg_iovlen < 1 || m->msg_iov[0].iov_base == nullptr ||
      m->msg_iov[0].iov_len < PRM_HDR_SIZE)
    return drop(-1, PRM_EBADMSG);
  auto* hdr = static_cast<PrmHdr_t*>(m->msg_iov[0].iov_base);
  const bool same = senderEndian == PrmHostEndian();
  PrmRefreshTime();
  const struct timeval now = PrmNowTime;
  PrmDRCNodeCB_t* n = nullptr;
  PrmDRCNodeToken_t token = 0;

  if (!(hdr->MsgType & PRM_SEC_EXTENDED)) {
    if (PrmDRCLocateTrailer(m, pT, 1, 0) != 0) return drop(-1, PRM_EBADMSG);
    PrmDRCMsgTrailer_t t = *pT;
    // Swapping is done on copies, since the packet's trailer must stay in the sender's order. With
    // version 2 the inner part is taken from the same copy, so both pointers see one swapped
    // trailer.
    PrmDRCTrailerV1_t v1 = *t.pV1;
    PrmDRCTrailerV2_t v2{};
    if (t.pV2 != nullptr) v2 = *t.pV2;
    PrmDRCMsgTrailer_t c{&v1, t.pV2 != nullptr ? &v2 : nullptr};
    if (c.pV2 != nullptr) c.pV1 = &v2.V1;
    if (!same) prmsec_byte_swap_drc_trailer(&c);
    if (prmsec_drc_validate_nodeIDs(&n, &token, c.pV1->SrcNodeID, c.pV2 != nullptr ? &c.pV2->DstNodeID : nullptr) != 0)
      return drop(-1, PRM_EBADMSG);
    if (n->SecFlags & PRM_DRCS_UNKNOWN) {
      if (c.pV1->Flags & PRM_DRCT_SEC) n->SecFlags |= PRM_DRCS_SUPPORTED;
      n->SecFlags &= ~static_cast<uint32_t>(PRM_DRCS_UNKNOWN);
    }
    const int policy = policyOf(n);
    // Under the enabled policy, unsigned packets are refused from a peer known to support signing
    // and accepted from others.
    if (policy == PRM_SECPOLICY_REQUIRED || (policy == PRM_SECPOLICY_ENABLED && (n->SecFlags & PRM_DRCS_SUPPORTED)))
      return drop(-3, PRM_ENOTSECURE);
    n->SecFlags &= ~static_cast<uint32_t>(PRM_DRCS_SIGN | PRM_DRCS_ATTACH);
    *pToken = token;
    return 0;
  }

  // The security trailer lies in the last entry at Length.
  const struct iovec& last = m->msg_iov[m->msg_iovlen - 1];
  // Locates the security trailer within the last entry: with entries of 100 and 500 bytes and a
  // Length of 340, it starts at offset 240.
  size_t before = 0;
  for (size_t i = 0; i + 1 < m->msg_iovlen; ++i) before += m->msg_iov[i].iov_len;
  const long length = hdr->Length;
  const long at = length - static_cast<long>(before);
  if (m->msg_iovlen < 2 || at < 0 || static_cast<size_t>(at) + 16 > last.iov_len) return drop(-3, PRM_ECORRUPT);
  auto* base = static_cast<unsigned char*>(last.iov_base);
  unsigned char* st = base + at;
  uint16_t ver, mark;
  int32_t keyVer;
  uint32_t sigLen;
  memcpy(&ver, st, 2);
  memcpy(&mark, st + 2, 2);
  memcpy(&keyVer, st + 4, 4);
  memcpy(&sigLen, st + 12, 4);
  if (!same) {
    ver = swap16(ver);
    mark = swap16(mark);
    keyVer = static_cast<int32_t>(swap32(static_cast<uint32_t>(keyVer)));
    sigLen = swap32(sigLen);
  }
  if ((mark & PRM_ENDIAN_MASK) != senderEndian) {
    prm_dbgf(1,
             "prmsec_unseal_message_DRC: The msg from Node(0x%x) endian(0x%x) does not match the sec trailer "
             "endian(0x%x) - drop.\n",
             hdr->SrcNode, senderEndian, mark & PRM_ENDIAN_MASK);
    return drop(-3, PRM_ECORRUPT);
  }
  if (ver != 2 || sigLen < 8 || sigLen > PRM_SEC_SIGNATURE_MAX || static_cast<size_t>(at) + 16 + sigLen > last.iov_len)
    return drop(-3, PRM_ECORRUPT);
  if (!(mark & PRM_SEC_FLAG_SECURE)) return drop(-3, PRM_ENOTSECURE);
  int setBack = 0;
  // An attached key sits between the message trailer and the security trailer, so the search has
  // to step back over it.
  if (mark & PRM_SECF_KEY) {
    if (!(mark & PRM_SECF_KEYV1)) {
      prm_dbgf(1, "prmsec_unseal_message_DRC: The msg from Node(0x%x) attached sess key is up level - drop.\n",
               hdr->SrcNode);
      return drop(-1, PRM_EBADMSG);
    }
    setBack = PRM_PROTO_KEY_SIZE;
  }
  if (PrmDRCLocateTrailer(m, pT, 1, setBack) != 0) return drop(-1, PRM_EBADMSG);
  {
    PrmDRCNodeID_t src, dst;
    memcpy(&src, &pT->pV1->SrcNodeID, 8);
    if (!same) src = plat::swap64(src);
    if (pT->pV2 != nullptr) {
      memcpy(&dst, &pT->pV2->DstNodeID, 8);
      if (!same) dst = plat::swap64(dst);
    }
    if (prmsec_drc_validate_nodeIDs(&n, &token, src, pT->pV2 != nullptr ? &dst : nullptr) != 0)
      return drop(-1, PRM_EBADMSG);
  }
  const sec_key_desc* key = nullptr;
  bool acknowledges = false;
  const bool isPublic = (mark & PRM_SECF_PRIVATE) != 0;
  if (isPublic) {
    key = n->SecPublicKey;
  } else {
    // The version picks the slot. A packet signed with the current key while that key is still
    // being attached shows that the peer has it.
    for (int i = 0; i < 2; ++i)
      if (prmsec_drc_valid_key(n, i) && n->SecSessKeys[i].key.version == keyVer && !expired(n->SecKeyExp[i], now)) {
        key = &n->SecSessKeys[i].key;
        acknowledges = static_cast<uint32_t>(i) == (n->SecCurrKey & 1) && (n->SecFlags & PRM_DRCS_ATTACH);
      }
    const int c = static_cast<int>(n->SecCurrKey & 1);
    // A reverse-mode managed peer is sent heartbeats only for a reason, so a key in its overlap
    // period sets one to get its replacement delivered.
    if (key != nullptr && reverseManaged(n) && prmsec_drc_valid_key(n, c)) {
      struct timeval t = n->SecKeyExp[c];
      t.tv_sec -= PrmDRC.SecSessKeyOverlap;
      if (expired(t, now)) {
        PrmDRCSetReason(n, PRM_DRCN_FORCE_KEY);
        n->IPCheckCount = 0;
      }
    }
  }
  if (!usable(key)) return drop(-3, PRM_ENOKEY);

  // The signed form: the header as sent (bit 0x100 set), everything up to
  // Length, and the trailer head.
  unsigned char h[PRM_HDR_SIZE];
  signedHeader(hdr, h);
  std::vector<unsigned char> body;
  for (size_t i = 0; i < m->msg_iovlen; ++i) {
    auto* p = static_cast<unsigned char*>(m->msg_iov[i].iov_base);
    size_t len = m->msg_iov[i].iov_len;
    size_t from = i == 0 ? PRM_HDR_SIZE : 0;
    if (i + 1 == m->msg_iovlen) len = static_cast<size_t>(at);
    if (i == 0 && m->msg_iovlen == 1) len = static_cast<size_t>(at);
    if (len > from) body.insert(body.end(), p + from, p + len);
  }
  int rc = verifyBytes(key, h, body.data(), body.size(), st, st + 16, static_cast<int32_t>(sigLen));
  // The peer may have changed its key pair, so a failed public-key check is repeated once after a
  // refresh that reports a new remote key.
  if (rc != 0 && isPublic && PrmDRC.SecRefreshKeysFn != nullptr) {
    _PrmDRCSecKeyRefreshStatus status = PRM_DRC_SECKEY_NO_CHANGE;
    int r = PrmDRC.SecRefreshKeysFn(token, &status);
    prm_dbgf(1, "prmsec_unseal_message_DRC: key refresh rc=%d status=%d.\n", r, status);
    if ((status & PRM_DRC_SECKEY_NEW_REM) && usable(n->SecPublicKey)) {
      rc = verifyBytes(n->SecPublicKey, h, body.data(), body.size(), st, st + 16, static_cast<int32_t>(sigLen));
      // An unacknowledged session key may be wrapped under the peer's old public key, so a new one
      // is made.
      if (rc == 0 && !(n->SecFlags & PRM_DRCS_ACKED) && !PrmIsDRCServer(n)) {
        prm_dbgf(1, "prmsec_unseal_message_DRC: remote key chaanged - generating new sesskey to xmit.\n");
        prmsec_drc_gen_sesskey(n);
      }
    }
  }
  if (rc != 0) return drop(-3, PRM_ECORRUPT);
  // Done only now that the signature has proved the peer holds the key.
  if (acknowledges) {
    n->SecFlags |= PRM_DRCS_ACKED;
    n->SecFlags &= ~static_cast<uint32_t>(PRM_DRCS_ATTACH);
    if (reverseManaged(n)) PrmDRCClearReason(n, PRM_DRCN_FORCE_KEY);
  }
  // The packet without its security trailer; the trailer itself stays in
  // the sender's order for the trailer handler.
  hdr->MsgType &= static_cast<uint16_t>(~PRM_SEC_EXTENDED);
  const uint16_t drcFlags = same ? pT->pV1->Flags : swap16(pT->pV1->Flags);
  if (!(drcFlags & PRM_DRCT_SEC)) return drop(-1, PRM_EBADMSG);
  // When support is first learnt from a signed packet, addresses discovered before it are dropped;
  // configured ones stay.
  if (!(n->SecFlags & PRM_DRCS_SUPPORTED)) PrmDRCPurgeDiscoveredIP(n);
  n->SecFlags |= PRM_DRCS_SUPPORTED;
  n->SecFlags &= ~static_cast<uint32_t>(PRM_DRCS_UNKNOWN);
  if (policyOf(n) != PRM_SECPOLICY_DISABLED) n->SecFlags |= PRM_DRCS_SIGN;
  if (mark & PRM_SECF_KEY) {
    auto* rec = reinterpret_cast<PrmProtocolSecKey_t*>(base + at - PRM_PROTO_KEY_SIZE);
    PrmProtocolSecKey_t copy;
    memcpy(&copy, rec, sizeof copy);
    int drc = prmsec_drc_detach_sesskey(n, &copy, &now, same);
    if (drc != 0) {
      prm_dbgf(0,
               "prmsec_unseal_message_DRC: msg from Node(0x%x) - unable to detach or save session key (rc=%d), "
               "forcing node down.\n",
               n->Base.Node, drc);
      PrmDRCNodeSecFailure(n, -3, PRM_ESESSKEYRECV);
      return drop(-3, PRM_ESESSKEYRECV);
    }
    hdr->Length = static_cast<int16_t>(hdr->Length - PRM_PROTO_KEY_SIZE);
  }
  *pToken = token;
  return 0;
}

}  // extern "C"
