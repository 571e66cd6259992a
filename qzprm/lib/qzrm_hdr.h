// The 16-byte packet header of reliable messaging, its type bits and the
// encoding of its byte order.
//
// MsgType always travels big-endian; the other seven fields travel in the
// sender's order, named by bits 10-11 of MsgType (0x0800 little-endian).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "qzrm_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _PrmHdr {
  uint16_t MsgType;
  int16_t Length;
  int16_t SrcNode;
  int16_t DestNode;
  int16_t ConnNbr;
  uint16_t PresumedNxt;
  uint16_t SeqNbr1;
  uint16_t SeqNbr2;
} PrmHdr_t;

enum {
  PRM_HDR_SIZE = 16,
  PRM_MAX_TRAILER_SIZE = 460,  // 40 + 280 + 140
  // Length is signed 16-bit: a packet, header and data, leaves room for the
  // largest trailers within 32,767 bytes.
  PRM_MAX_PACKET_LENGTH = 32767 - PRM_MAX_TRAILER_SIZE,
  PRM_MAX_DATA_LENGTH = PRM_MAX_PACKET_LENGTH - PRM_HDR_SIZE
};

// Packet types (bits 0-3) and flag bits of MsgType.
enum {
  PRM_HB = 0x0000,
  PRM_DATA = 0x0001,
  PRM_DATAACK = 0x0002,
  PRM_SYN = 0x0004,
  PRM_SYNACK = 0x0008,
  PRM_TYPE_MASK = 0x000f,
  PRM_RETRANSMIT = 0x0010,    // sender-side only
  PRM_WANT_HB = 0x0040,       // sender-side only
  PRM_WANT_HBACK = 0x0080,    // sender-side only
  PRM_SEC_EXTENDED = 0x0100,
  PRM_DRC_EXTENDED = 0x0200,
  PRM_ENDIAN_MASK = 0x0c00,
  PRM_ENDIAN_LITTLE = 0x0800,
  PRM_ENDIAN_BIG = 0x0400,
  PRM_FRAGMENTED_MSG = 0x2000,
  PRM_NOACK_MSG = 0x4000,
  PRM_OOB_MSG = 0x8000
};

// Node numbers carried by special packets.
enum { PRM_DRC_NODE = (int16_t)0xfff0, PRM_MCAST_NODE = 0x7fff };

#ifdef __cplusplus
static_assert(sizeof(PrmHdr_t) == PRM_HDR_SIZE, "header is 16 bytes");
static_assert(offsetof(PrmHdr_t, Length) == 2 && offsetof(PrmHdr_t, SrcNode) == 4 &&
                  offsetof(PrmHdr_t, DestNode) == 6 && offsetof(PrmHdr_t, ConnNbr) == 8 &&
                  offsetof(PrmHdr_t, PresumedNxt) == 10 && offsetof(PrmHdr_t, SeqNbr1) == 12 &&
                  offsetof(PrmHdr_t, SeqNbr2) == 14,
              "header layout");
#endif

// The byte-order marker of this host.
QZ_PRM_EXPORT uint16_t PrmHostEndian(void);

QZ_PRM_EXPORT uint16_t SET_ENDIAN_TO_MSGTYPE(uint16_t type, uint16_t endian);
QZ_PRM_EXPORT uint16_t GET_ENDIAN_FROM_MSGTYPE(uint16_t type);
QZ_PRM_EXPORT uint16_t RESET_ENDIAN_OF_MSGTYPE(uint16_t type);

QZ_PRM_EXPORT int IsPrmSecExtendedMsg(const PrmHdr_t* pHdr);
QZ_PRM_EXPORT void SetPrmSecExtendedMsg(PrmHdr_t* pHdr);
QZ_PRM_EXPORT void ClearPrmSecExtendedMsg(PrmHdr_t* pHdr);
QZ_PRM_EXPORT int IsPrmDRCExtendedMsg(const PrmHdr_t* pHdr);
QZ_PRM_EXPORT void SetPrmDRCExtendedMsg(PrmHdr_t* pHdr);
QZ_PRM_EXPORT void ClearPrmDRCExtendedMsg(PrmHdr_t* pHdr);

// Converts the header in the first entry of the vector to its wire form,
// marking this host's byte order. 0, or PRM_EBADMSG (1005) for a vector
// without entries, a null first entry or one shorter than a header.
QZ_PRM_EXPORT int EncodeEndianToMsgTransfer(struct msghdr* pMsg);
// Restores the header of the first entry to host order; the byte-order bits
// found are stored through pEndian when it is not null. 0 or PRM_EBADMSG.
QZ_PRM_EXPORT int DecodeEndianFromMsgTransfer(struct msghdr* pMsg, int* pEndian);

QZ_PRM_EXPORT int PrmMaxTrailerSize(void);

// Sets Length to the given byte count; -1 (Length unchanged) when the
// count does not fit a signed 16-bit field.
QZ_PRM_EXPORT int PrmHdrSetLength(PrmHdr_t* pHdr, size_t length);
// Checks a decoded header against the received byte count: Length at least
// a header and within what arrived. 0 or PRM_EBADMSG.
QZ_PRM_EXPORT int PrmHdrCheck(const PrmHdr_t* pHdr, size_t received);

// True when sequence number a comes after b (16-bit wrapping order).
static inline int PrmSeqAfter(uint16_t a, uint16_t b) { return (int16_t)(uint16_t)(a - b) > 0; }

#ifdef __cplusplus
}
#endif
