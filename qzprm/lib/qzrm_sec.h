// Packet security of the cluster mode: the key state taken from the
// topology service, sealing a packet with a signed trailer and checking the
// trailer of a received one.
//
// The security trailer (12-byte head: MsgVer, MsgFlag, SecKeyVer,
// SecMsgTime, all in the sender's byte order) ends the packet. The Kesh
// style (MsgVer 1) is 20 bytes with an 8-byte signature over 18 bytes of
// header and trailer fields, counted in the header's Length; the Cluster
// style (MsgVer 2) has a signature length and a signature of at most 124
// bytes over the whole packet and the trailer head, after Length.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "hb_route.h"
#include "qzrm_defs.h"
#include "qzrm_hdr.h"

extern "C" {

enum {
  PRM_SEC_TRAILER_HDR = 12,
  PRM_SEC_KESH_TRAILER = 20,
  PRM_SEC_TRAILER_MAX = 140,
  PRM_SEC_SIGNATURE_MAX = PRM_SEC_TRAILER_MAX - 16,
  PRM_SEC_MAX_AGE = 120
};

// MsgFlag bits.
enum { PRM_SEC_FLAG_SECURE = 0x1 };

// The cluster-mode key state.
struct PrmSecState {
  Hb_Security_Status secNowInfo;
  Hb_Security_Status secPrevInfo;
  Hb_Key_Cache hb_secKeys;
  Hb_Sequence_Number secIncar;
  sec_key_desc* secHbSignKey;
  sec_key_desc* secHbAuthKey;
  int secHbLocalKeyCount;
  int secHbLocalAuthKeyCount;
  int secHbAcceptUnsigned;
  int prmsec_ever_inited;
  int prmsec_fetch_inited;
};
QZ_PRM_EXPORT extern PrmSecState PrmSec;
// Tests: seconds added to the clock that stamps sealed packets.
QZ_PRM_EXPORT extern int32_t PrmSecTestClockOffset;

QZ_PRM_EXPORT int prmsec_start(void);
QZ_PRM_EXPORT int prmsec_end(void);
// Refreshes the keys when the topology service's security sequence changed:
// 0, or PRM_ENOSECSVC (1022) when the service does not answer.
QZ_PRM_EXPORT int prmsec_fetch_key_from_nemb(void);
QZ_PRM_EXPORT int prmsec_am_i_secure(void);
// securityOn of the current status; the current key's version in *version.
QZ_PRM_EXPORT int prmsec_security_status(long* version);
QZ_PRM_EXPORT sec_key_desc* prmsec_find_key(int32_t version, sec_key_desc* keys, int count);

// Seals the packet of the vector (header in host order, no byte-order mark):
// appends one entry {trailer, size} to pMsg, which must have room for it.
// 0; 1005 for a missing or already extended header; 1023 without a signing
// key (nothing appended); 1022 when signing fails (the packet left plain).
QZ_PRM_EXPORT int prmsec_seal_message_NEMB(struct msghdr* pMsg, unsigned char trailer[PRM_SEC_TRAILER_MAX]);
// Checks a received cluster-mode packet whose header was decoded to host
// order (senderEndian: the byte-order mark it came with); the data follows in
// vec[1..count-1], received bytes in all. On success the trailer is cut off
// (Length lowered for the Kesh style) and the extended bit cleared. 0 or
// the PRM error number (1023, 1024, 1025, 1027).
QZ_PRM_EXPORT int prmsec_unseal_message_NEMB(int secure, PrmHdr_t* hdr, uint16_t senderEndian,
                                             const struct iovec* vec, int count, size_t received);

}  // extern "C"
