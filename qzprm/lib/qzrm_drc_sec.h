// Packet security of the management-domain mode: per-peer session keys
// taken from the session key cache, wrapped for the peer and attached to
// packets, and the signing and checking of packets under each peer's policy.
//
// SecFlags of a peer: the policy (0x1, 0x2, 0x4), 0x10000 sign toward the
// peer, 0x20000 attach the current key, 0x40000 the peer uses the current
// key, 0x80000 alternation while support is unknown, 0x10000000 support
// unknown, 0x20000000 the peer supports security.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include "qzrm_drc.h"

extern "C" {

enum {
  PRM_DRCS_SIGN = 0x10000,
  PRM_DRCS_ATTACH = 0x20000,
  PRM_DRCS_ACKED = 0x40000,
  PRM_DRCS_ALT = 0x80000,
  PRM_DRCS_UNKNOWN = 0x10000000,
  PRM_DRCS_SUPPORTED = 0x20000000
};

// Security trailer flags of this mode (beside the byte-order mark and the secure bit).
enum { PRM_SECF_KEY = 0x10, PRM_SECF_KEYV1 = 0x20, PRM_SECF_PRIVATE = 0x40, PRM_SECF_SESSION = 0x80 };

enum { PRM_PROTO_KEY_SIZE = 280, PRM_PROTO_KEY_MAX = 264, PRM_PROTO_PUBLIC = 0x1000, PRM_PROTO_PREVIOUS = 0x2000 };

typedef struct _PrmDRCSecTuning {
  uint32_t key_expiration;
  uint32_t key_overlap;
  uint32_t key_type;
  uint32_t reserved;
} PrmDRCSecTuning_t;

QZ_PRM_EXPORT void prmsec_drc_init_security(PrmDRCNodeCB_t* pN, int policy, sec_key_t publicKey);
QZ_PRM_EXPORT int PrmDRCChangePublicKey(PrmDRCNodeToken_t token, sec_key_t newKey);
QZ_PRM_EXPORT int PrmDRCChangePrivateKey(void* newContext, sec_key_t newKey);
QZ_PRM_EXPORT int PrmDRCTuneSecurity(PrmDRCSecTuning_t* pTuning);
QZ_PRM_EXPORT void PrmDRCNodeSecFailure(PrmDRCNodeCB_t* pN, int rc, int err);
QZ_PRM_EXPORT int prmsec_drc_validate_nodeIDs(PrmDRCNodeCB_t** ppN, PrmDRCNodeToken_t* pToken,
                                              PrmDRCNodeID_t srcID, const PrmDRCNodeID_t* pDstID);

// Session keys.
QZ_PRM_EXPORT int prmsec_drc_valid_key(const PrmDRCNodeCB_t* pN, int index);
QZ_PRM_EXPORT int prmsec_drc_gen_sesskey(PrmDRCNodeCB_t* pN);
QZ_PRM_EXPORT int prmsec_drc_gen_protocol_sesskey(PrmDRCNodeCB_t* pN);
QZ_PRM_EXPORT void prmsec_drc_release_sesskey(PrmDRCNodeCB_t* pN, int index);
QZ_PRM_EXPORT void prmsec_drc_release_sesskeys(PrmDRCNodeCB_t* pN);
QZ_PRM_EXPORT void prmsec_drc_release_protocol_sesskey(PrmDRCNodeCB_t* pN);
QZ_PRM_EXPORT int prmsec_drc_decrypt_sesskey(PrmDRCNodeCB_t* pN, sec_key_t decryptKey, sec_buffer_t in,
                                             sec_key_t out);
// Takes over a key the peer attached; 0, 1023 or the unwrapping error.
QZ_PRM_EXPORT int prmsec_drc_detach_sesskey(PrmDRCNodeCB_t* pN, PrmProtocolSecKey_t* pKey,
                                            const struct timeval* now, int sameOrder);

// Seals a packet for the peer: header in host order with the DRC trailer
// appended; pMsg must have room for two more entries. Appends the attached
// key (when due) and the security trailer; 0 (also when this packet goes
// unsigned) or the PRM error number.
QZ_PRM_EXPORT int prmsec_seal_message_DRC(PrmDRCNodeCB_t* pN, struct msghdr* pMsg,
                                          unsigned char trailer[140]);
// Checks a received packet whose header is in host order (senderEndian: the
// byte-order mark it came with); the trailers lie in the last entry behind
// Length. 0 with the sender's token, -1 (PrmErrno 1005) or -3 with PrmErrno.
// On success bit 0x100 is clear and Length no longer counts an attached key
// record; the DRC trailer stays in the sender's order.
QZ_PRM_EXPORT int prmsec_unseal_message_DRC(struct msghdr* pMsg, int senderEndian, PrmDRCMsgTrailer_t* pTrailer,
                                            PrmDRCNodeToken_t* pToken);

}  // extern "C"
