// Management-domain mode of reliable messaging: servers and managed nodes
// named by tokens, their trailers, addresses, sessions and heartbeats.
//
// A token has bit 0x10000000 (managed node) or 0x20000000 (server); the
// token AND 0xCFFFFFFF indexes the table. Every peer block begins with the
// cluster-mode block, so the protocol routines work on it unchanged. Like
// the core, nothing here locks: the caller serialises every call.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "qz_sec.h"
#include "sec_skc.h"
#include "qzrm_cb.h"
#include "qzrm_hdr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PrmDRCNodeToken_t;
typedef uint64_t PrmDRCNodeID_t;
typedef uint16_t PrmDRCUserToken_t;

enum {
  PRM_DRC_MANAGED_BIT = 0x10000000,
  PRM_DRC_SERVER_BIT = 0x20000000,
  PRM_DRC_INDEX_MASK = (int32_t)0xCFFFFFFF,
  PRM_DRC_MANAGED_AU = 64,
  PRM_DRC_SERVER_AU = 2,
  // Discovered addresses kept per peer; configured ones are not counted.
  PRM_DRC_MAX_DISCOVERED = 8
};

// DRCInitFlags.
enum { PRM_DRC_SECERR_CB = 0x1, PRM_DRC_RR_IP = 0x4, PRM_DRC_REVERSE_HB = 0x10 };

// Node flag bits.
enum {
  PRM_DRCN_HBQUEUED = 0x1,
  PRM_DRCN_HBSEND = 0x2,
  PRM_DRCN_DATADN = 0x4,
  PRM_DRCN_HBACKED = 0x8,
  PRM_DRCN_UP = 0x10,
  PRM_DRCN_SUSPENDED = 0x20,
  PRM_DRCN_HBACKIP = 0x40,
  PRM_DRCN_NOHBDOWN = 0x80,
  PRM_DRCN_REQSENT = 0x100,
  PRM_DRCN_ANSSENT = 0x200,
  PRM_DRCN_REQRECV = 0x400,
  PRM_DRCN_ANSRECV = 0x800,
  PRM_DRCN_ACTIVITY = 0xF00,
  PRM_DRCN_FORCE_DATA = 0x10000,
  PRM_DRCN_FORCE_SESS = 0x20000,
  PRM_DRCN_FORCE_KEY = 0x40000,
  PRM_DRCN_FORCE_MASK = 0xF0000,
  PRM_DRCN_RHB = 0x100000
};

// Trailer flags.
enum { PRM_DRCT_HB = 0x1, PRM_DRCT_HBACK = 0x2, PRM_DRCT_SEC = 0x4, PRM_DRCT_WANTACK = 0x8, PRM_DRCT_RHB = 0x10 };

enum { PRM_DRC_TRAILER_V1 = 32, PRM_DRC_TRAILER_V2 = 40 };

typedef enum _PrmSessionState { PrmSessionUp = 0, PrmSessionRecovered = 1, PrmSessionDown = 2 } PrmSessionState_t;
typedef enum _PrmIPState { PRM_IP_DN = 0, PRM_IP_UP = 1 } PrmIPState_t;
typedef enum _PrmHbOrder { PRM_HB_FWRD = 0, PRM_HB_BACK = 1 } PrmHbOrder_t;
typedef enum _PrmDRCSecPolicy {
  PRM_SECPOLICY_DISABLED = 1,
  PRM_SECPOLICY_ENABLED = 2,
  PRM_SECPOLICY_REQUIRED = 4
} PrmDRCSecPolicy_t;
enum { PRM_DRC_SECKEY_NO_CHANGE = 0, PRM_DRC_SECKEY_NEW_LOC = 1, PRM_DRC_SECKEY_NEW_REM = 2, PRM_DRC_SECKEY_NEW_LOCREM = 3 };
typedef int32_t _PrmDRCSecKeyRefreshStatus;

typedef union _PrmDRCSessionId {
  uint64_t Complete;
  uint32_t Parts[2];
} PrmDRCSessionId_t;

#pragma pack(push, 1)
typedef struct _PrmDRCTrailerV1 {
  uint8_t Version;
  uint8_t SessionState;
  uint16_t Spare;
  uint16_t Flags;
  uint16_t ClientToken;
  uint64_t SrcNodeID;
  PrmDRCSessionId_t SrcSessId;
  PrmDRCSessionId_t DstSessId;
} PrmDRCTrailerV1_t;

typedef struct _PrmDRCTrailerV2 {
  uint64_t DstNodeID;
  PrmDRCTrailerV1_t V1;
} PrmDRCTrailerV2_t;
#pragma pack(pop)

typedef union _PrmDRCTrailer {
  PrmDRCTrailerV1_t V1;
  PrmDRCTrailerV2_t V2;
} PrmDRCTrailer_t;

// Pointers into a received packet; pV2 is null for a version-1 trailer.
typedef struct _PrmDRCMsgTrailer {
  PrmDRCTrailerV1_t* pV1;
  PrmDRCTrailerV2_t* pV2;
} PrmDRCMsgTrailer_t;

typedef struct PrmDRCIPInfo {
  PrmIPState_t State;
  struct in6_addr IPAddr;
  uint16_t Flags;  // 0x1 configured
  uint16_t HbXmit;
  uint16_t HbRecv;
  uint16_t HbAckd;
  uint16_t TotalXmit;
  uint16_t TotalNoAckXmit;
  uint16_t TotalRecv;
  uint16_t CurrRetry;
  uint32_t Seen;  // order of discovery, for the bound on discovered addresses
} PrmDRCIPInfo_t;
enum { PRM_IP_CONFIGURED = 0x1 };

typedef struct _PrmIPInfo {
  int32_t flags;
  struct in6_addr Ip;
} PrmIPInfo_t;

typedef struct _PrmIPStatus {
  int32_t Node;
  struct in6_addr Ip;
  PrmIPState_t State;
} PrmIPStatus_t;

typedef void (*PrmIPStatusCb_t)(PrmIPStatus_t);
typedef int (*PrmDRCGetNodeTokenCB_t)(PrmDRCNodeID_t* pNodeID, PrmDRCNodeToken_t* pToken);
typedef int (*PrmDRCRefreshSecKeysCB_t)(PrmDRCNodeToken_t token, _PrmDRCSecKeyRefreshStatus* pStatus);

// A session key wrapped for the peer, attached behind the trailer (280
// bytes, fields in the sender's byte order).
#pragma pack(push, 1)
typedef struct _PrmProtocolSecKey {
  int32_t version;
  int32_t encrypt_key_version;
  uint16_t length;
  uint16_t flags;  // 0x1000 under the receiver's public key, 0x2000 under the previous session key
  uint16_t spare[2];
  unsigned char encrypted_key[264];
} PrmProtocolSecKey_t;
#pragma pack(pop)

typedef struct _PrmDRCNodeCB {
  PrmNodeCB_t Base;
  PrmDRCNodeID_t ID;
  uint32_t Flags;
  PrmDRCUserToken_t ClientToken;
  struct _PrmDRCNodeCB* HbNext;
  struct _PrmDRCNodeCB* HbPrev;
  PrmDRCSessionId_t SrcSessId;
  PrmDRCSessionId_t DstSessId;
  PrmSessionState_t SessionState;
  PrmDRCIPInfo_t* IPTable;
  uint16_t IPCount;
  uint16_t IPSize;
  uint8_t ProtocolVer;
  uint8_t Spare;
  uint16_t HbMissed;
  uint16_t IPCurrent;
  uint16_t HbIPCurrent;
  PrmIPState_t HbLastIpState;
  uint16_t IPCheckCount;
  uint16_t IPLast;
  int16_t HbAckIPIndex;
  // The single slot of the send window (the window points at it).
  PrmMsg_t* PrmSendWindowMsg;
  uint32_t TotalHbIntervals;
  uint32_t DataHbIntervals;
  struct timeval NodeDownTS;
  uint32_t NodeDownCount;
  uint32_t SecFlags;
  int32_t SecPolicy;
  sec_key_t SecPublicKey;
  uint32_t DiscoverSeq;
  // Session keys: the current slot and the previous one.
  sec_skc_key_desc SecSessKeys[2];
  uint32_t SecCurrKey;
  struct timeval SecKeyExp[2];
  int32_t SecNextKeyVer;
  PrmProtocolSecKey_t SecProtoKey;
} PrmDRCNodeCB_t;

typedef struct _PrmDRCNodeTable {
  uint32_t Size;
  uint32_t Count;
  PrmDRCNodeCB_t** Nodes;
  uint16_t NodeAU;
} PrmDRCNodeTable_t;

typedef struct _PrmHBTuning {
  uint16_t Frequency;
  uint16_t Sensitivity;
  uint16_t Reserved1;
  uint16_t Reserved2;
} PrmHBTuning_t;

typedef struct _PrmDRCHbQueue {
  PrmDRCNodeCB_t* pHead;
  PrmDRCNodeCB_t* pTail;
  PrmDRCNodeCB_t* pGroup;
  PrmHbOrder_t Order;
  uint16_t Size;
  uint16_t LastSize;
  uint32_t MS_RcvBufSz;
  PrmHBTuning_t Tuning;
  uint16_t Flags;  // 0x1 recompute, 0x2 a heartbeat time is scheduled
  uint16_t MaxGrpSz;
  uint16_t GroupSize;
  uint16_t MaxMissed;
  uint16_t MaxIPRetries;
  struct timeval Interval;
  struct timeval NextHbTime;
} PrmDRCHbQueue_t;

// Mode-wide state of the management-domain mode.
typedef struct _PrmDRCCb {
  PrmDRCGetNodeTokenCB_t GetTokenFn;
  uint32_t DRCFlags;  // 0x1 receive buffer enlarged
  PrmDRCUserToken_t DRCClientToken;
  PrmDRCHbQueue_t HbQ;
  PrmIPStatusCb_t IPStatusCb;
  uint32_t DRCNodeResyncLimit;
  uint32_t DRCNodeResyncInterval;
  uint32_t DRCRHBHbDelayCount;
  void* SecContext;
  sec_key_t SecPrivateKey;
  PrmDRCRefreshSecKeysCB_t SecRefreshKeysFn;
  uint32_t SecSessKeyExp;
  uint32_t SecSessKeyOverlap;
  int32_t SecGlobalPolicy;
} PrmDRCCb_t;

QZ_PRM_EXPORT extern PrmDRCCb_t PrmDRC;
QZ_PRM_EXPORT extern PrmDRCNodeTable_t PrmDRCManagedNodes;
QZ_PRM_EXPORT extern PrmDRCNodeTable_t PrmDRCServerNodes;
QZ_PRM_EXPORT extern PrmDRCNodeTable_t* pPrmDRCManagedNodes;
QZ_PRM_EXPORT extern PrmDRCNodeTable_t* pPrmDRCServerNodes;

// ---- mode, tables and trailers ----
QZ_PRM_EXPORT int PrmDRCInit(const char* serviceName, PrmCbFn_t callbackFn, int* readSock, int* icmpSock,
                             PrmDRCNodeID_t* pNodeID, PrmDRCGetNodeTokenCB_t getTokenFn,
                             PrmDRCUserToken_t clientToken, void* secContext,
                             PrmDRCRefreshSecKeysCB_t refreshKeysFn, sec_key_t privateKey, int initFlags,
                             PrmIPStatusCb_t ipStatusCb);
QZ_PRM_EXPORT int PrmDRCAddNode(PrmDRCNodeToken_t token, PrmDRCNodeID_t* pNodeID, struct in6_addr* pIPAddr,
                                int numAddrs, PrmDRCSecPolicy_t secPolicy, sec_key_t publicKey);
QZ_PRM_EXPORT int PrmDRCRemNode(PrmDRCNodeToken_t token, PrmDRCNodeID_t* pNodeID);
QZ_PRM_EXPORT int PrmDRCGetRemoteToken(PrmDRCNodeToken_t token, PrmDRCUserToken_t* pClientToken);
QZ_PRM_EXPORT int PrmDRCCountNodes(int* pServers, int* pManaged);
QZ_PRM_EXPORT int PrmLookupDRCNodeToken(PrmDRCNodeToken_t token, PrmDRCNodeTable_t** ppTable, uint32_t* pIndex);
QZ_PRM_EXPORT PrmDRCNodeCB_t* PrmGetDRCNodeCB(PrmDRCNodeToken_t token);
QZ_PRM_EXPORT int PrmDRCAddTrailer(PrmDRCNodeCB_t* pN, PrmDRCTrailer_t* pTrailer, struct msghdr* pMsg, int flags);
QZ_PRM_EXPORT int PrmDRCLocateTrailer(struct msghdr* pMsg, PrmDRCMsgTrailer_t* pMsgTrailer, int endianCompat,
                                      int setBackAmount);
QZ_PRM_EXPORT void prmsec_byte_swap_drc_trailer(PrmDRCMsgTrailer_t* pT);
// The blocks of every peer, servers first; fills at most max, returns the count.
QZ_PRM_EXPORT int PrmDRCAllNodes(PrmNodeCB_t** out, int max);
// Tests: forgets every peer and the mode (the sockets stay with the core).
QZ_PRM_EXPORT void PrmDRCReset(void);

// ---- addresses ----
QZ_PRM_EXPORT int PrmDRCAddIPAddr(PrmDRCNodeToken_t token, const struct in6_addr* pIPAddr, PrmIPState_t* pIPState);
QZ_PRM_EXPORT int PrmDRCAddIP(PrmDRCNodeToken_t token, const struct in6_addr* pIPAddr, PrmIPState_t* pIPState,
                              int fromMsg, int fromHb);
QZ_PRM_EXPORT int PrmDRCRemIPAddr(PrmDRCNodeToken_t token, const struct in6_addr* pIPAddr);
QZ_PRM_EXPORT int PrmDRCQueryIP(PrmDRCNodeToken_t token, PrmIPInfo_t** ppInfo);
QZ_PRM_EXPORT void PrmDRCPurgeDiscoveredIP(PrmDRCNodeCB_t* pN);
QZ_PRM_EXPORT int PrmDRCSelectIP(PrmDRCNodeCB_t* pN, struct in6_addr* pIP, int* pIPIndex, int retry, int norsp,
                                 int hbFlag);
QZ_PRM_EXPORT void PrmSetIPState(PrmDRCNodeCB_t* pN, int ipIndex, PrmIPState_t state);
QZ_PRM_EXPORT void PrmDRCCheckIPStatus(PrmDRCNodeCB_t* pN, int forceUp);

// ---- liveness and sessions ----
QZ_PRM_EXPORT void PrmGenSessionId(PrmDRCSessionId_t* pId);
QZ_PRM_EXPORT void PrmCheckSessionState(PrmDRCNodeCB_t* pN, const PrmDRCTrailerV1_t* pTrailer, int* pDropMsg);
QZ_PRM_EXPORT void PrmDRCNodeUp(PrmDRCNodeCB_t* pN, PrmDRCUserToken_t clientToken, uint16_t trailerFlags);
QZ_PRM_EXPORT void PrmDRCNodeDown(PrmDRCNodeCB_t* pN, int flags);
QZ_PRM_EXPORT void PrmDRCNodeRemoved(PrmDRCNodeCB_t* pN);
QZ_PRM_EXPORT int PrmDRCNodeRecovered(PrmDRCNodeToken_t token);
QZ_PRM_EXPORT int PrmDRCSuspendNode(PrmDRCNodeToken_t token);
QZ_PRM_EXPORT int PrmDRCUnsuspendNode(PrmDRCNodeToken_t token);
// Sets a forced-heartbeat reason (queues the peer) or clears one.
QZ_PRM_EXPORT void PrmDRCSetReason(PrmDRCNodeCB_t* pN, uint32_t reason);
QZ_PRM_EXPORT void PrmDRCClearReason(PrmDRCNodeCB_t* pN, uint32_t reason);

// ---- tuning file ----
// Keywords of the tuning file, in the order they are matched.
typedef enum _PrmHbOverride {
  HB_OVERRIDE_MAX_GRPSZ = 0,
  HB_OVERRIDE_FREQUENCY,
  HB_OVERRIDE_SENSITIVITY,
  HB_OVERRIDE_IP_RETRIES,
  HB_OVERRIDE_MS_RCVBUF,
  HB_OVERRIDE_GLOBAL_SECPOLICY,
  HB_OVERRIDE_SESSKEY_EXP,
  HB_OVERRIDE_SESSKEY_OVERLAP,
  HB_OVERRIDE_NODE_RESYNC_INT,
  HB_OVERRIDE_NODE_RESYNC_LIM,
  HB_OVERRIDE_RHB_HB_DELAY_COUNT,
  HB_OVERRIDE_LAST
} PrmHbOverride;
// Applies "/var/qz/cfg/mc.tunehb" over the defaults; PrmDRCInit calls it.
QZ_PRM_EXPORT void PrmHbTuningOverride(void);

// ---- heartbeats ----
QZ_PRM_EXPORT int PrmDRCTuneHeartbeat(const PrmHBTuning_t* pTuning);
QZ_PRM_EXPORT struct timeval PrmDRCNextHBTime(void);
QZ_PRM_EXPORT int PrmDRCRedriveHB(void);
QZ_PRM_EXPORT void PrmConfigHeartbeat(void);
QZ_PRM_EXPORT void PrmStartHeartbeat(PrmDRCNodeCB_t* pN);
QZ_PRM_EXPORT void PrmStopHeartbeat(PrmDRCNodeCB_t* pN);
QZ_PRM_EXPORT void PrmSendHeartbeat(PrmDRCNodeCB_t* pN);
QZ_PRM_EXPORT void PrmDRCCheckDataTimeout(PrmDRCNodeCB_t* pN);
// Data timer of the protocol engine.
QZ_PRM_EXPORT void PrmDRCStartDataTimer(PrmDRCNodeCB_t* pN);
QZ_PRM_EXPORT void PrmDRCStopDataTimer(PrmDRCNodeCB_t* pN);

// Hooks of the core's send and receive paths for management-domain peers.
// Chooses the destination for the packet of the given type; -1 when the peer
// has no address. Sets the per-interval activity flags.
int PrmDRCXmitPrepare(PrmDRCNodeCB_t* pN, uint16_t msgType, PrmHdr_t* pHdr, PrmIPAddr_t* pAddr);
// Handles the trailer of a received management-domain packet whose header
// is in host order: finds the sender and checks its session. Returns the
// block (null: refused, PrmErrno set), the trailer length to strip, whether
// the data is dropped and the trailer flags.
PrmDRCNodeCB_t* PrmDRCRecvTrailer(struct msghdr* pMsg, PrmHdr_t* pHdr, int senderEndian, const void* from,
                                  int* pTrailerLen, int* pDrop, uint16_t* pFlags);

static inline int PrmIsDRCToken(int32_t node) { return (node & (PRM_DRC_MANAGED_BIT | PRM_DRC_SERVER_BIT)) != 0; }
static inline int PrmIsDRCServer(const PrmDRCNodeCB_t* pN) { return (pN->Base.Node & PRM_DRC_SERVER_BIT) != 0; }

#ifdef __cplusplus
}
#endif
