// Process-wide state of reliable messaging: the global control block, one
// control block per cluster node with its send window and pre-transmit
// queue, the list of live messages and the retry work queue.
//
// The layouts are in-memory only and take native sizes. No function here
// locks: the caller serialises every call.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/uio.h>

#include "qzrm_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PRM_NUM_NODES = 129, PRM_MAX_IOVEC = 8, PRM_SRCRT_SIZE = 2000, PRM_NUM_COUNTS = 8 };
// What each of a node's statistics counters (Count) counts. A timeout counts
// by the retry number of the transmission that timed out: retry 0 in
// PRM_COUNT_SENT, 1 to 3 in PRM_COUNT_TIMEOUT_1 to _3, above in _4.
enum {
  PRM_COUNT_SENT = 0,         // DATA packets sent for the first time
  PRM_COUNT_TIMEOUT_1 = 1,
  PRM_COUNT_TIMEOUT_2 = 2,
  PRM_COUNT_TIMEOUT_3 = 3,
  PRM_COUNT_TIMEOUT_4 = 4,
  PRM_COUNT_RETRY_LIMIT = 5,  // retry limit reached or messages given up
  PRM_COUNT_REFUSED = 6,      // ICMP port unreachable
  PRM_COUNT_UNREACHABLE = 7   // no route
};
enum { PRM_DRC_TOKEN_MASK = 0x30000000 };
enum { PRM_IPV4 = 0, PRM_IPV6 = 1 };
enum PrmNodeState { NotInSync = 0, SYNSent = 1, InSync = 2 };
// Bits of PrmClusterMode.
enum { PRM_CLUSTER_MODE = 1, PRM_DRC_MODE = 2, PRM_SOCKETS_OPEN = 4 };
// Init flags.
enum { PRM_INIT_ENABLE_SECERR_CB = 1, PRM_INIT_ENABLE_EAGAIN = 2, PRM_INIT_USE_AF_INET6_SOCK = 8 };

struct _PrmMsg;
struct _PrmNodeCB;

typedef struct queue_item {
  int Expedited;
  struct _PrmMsg* pM;
  struct queue_item* next;
  struct queue_item* prev;
} queue_item;

typedef struct PrmPreTxQ {
  queue_item* qhead;
  queue_item* qtail;
} PrmPreTxQ_t;

typedef struct _PrmMsgVec {
  int32_t VecLen;
  struct iovec IoVec[PRM_MAX_IOVEC];
} PrmMsgVec_t;

typedef struct _PrmMsgList {
  struct _PrmMsg* head;
  struct _PrmMsg* tail;
} PrmMsgList_t;

typedef struct _PrmMsg {
  PrmMsgList_t* anchor;
  struct _PrmMsg* next;
  struct _PrmMsg* prev;
  int32_t ApplHandle;
  int32_t ApiUsed;
  int32_t UseCnt;
  int32_t HostDown;
  int32_t Purged;
  uint16_t MsgTypeMask;
  PrmMsgVec_t Message;
} PrmMsg_t;

typedef struct _PrmSendWindow {
  int32_t MaxCount;
  int32_t Count;
  int32_t Retries;
  int32_t Timeouts;
  struct timeval NextTime;
  PrmMsg_t** PrmMsg;
} PrmSendWindow_t;

typedef struct _PrmWorkQ {
  struct _PrmNodeCB* head;
  struct _PrmNodeCB* tail;
} PrmWorkQ_t;

typedef struct PrmIPAddr {
  int32_t type;
  union {
    struct sockaddr_in sin;
    struct sockaddr_in6 sin6;
  } u;
} PrmIPAddr_t;

typedef struct _PrmNodeCB {
  PrmWorkQ_t* anchor;
  struct _PrmNodeCB* next;
  struct _PrmNodeCB* prev;
  int32_t Node;
  int32_t State;
  int32_t ConnNbr;
  uint16_t SndNxt;
  uint16_t RcvNxt;
  uint16_t SndUna;
  uint16_t PresumedNxt;
  int32_t Unreachable;
  PrmIPAddr_t Sinaddr;
  int32_t IPSrcRtLen;
  unsigned char IPSrcRt[PRM_SRCRT_SIZE];
  uint32_t Count[PRM_NUM_COUNTS];
  PrmPreTxQ_t PrmPreTxQ;
  PrmSendWindow_t PrmSendWindow;
  uint32_t N_SecXmitted;
  uint32_t N_SecRecvGood;
  uint32_t BadStateCnt;
  uint32_t BadSeqCnt;
  uint32_t BadConnCnt;
  uint32_t BadDATACnt;
  uint32_t BadDATAACKCnt;
  uint32_t BadSYNCnt;
  uint32_t BadSYNACKCnt;
} PrmNodeCB_t;

// One entry of the cluster node table: the block and its window's slot.
typedef struct _PrmNodeData {
  PrmNodeCB_t NodeCB;
  PrmMsg_t* Slot;
} PrmNodeData_t;

typedef struct _PrmResult {
  int32_t Node;
  int32_t ApplHandle;
  int32_t RC;
  int32_t Errno;
  int32_t UseCnt;
  int32_t Flags;
} PrmResult_t;

typedef void (*PrmCbFn_t)(PrmResult_t);

// Global control block; the management-domain and security settings are
// added with that mode.
typedef struct _PrmCb {
  int32_t ThisNode;
  int32_t NumNodes;
  int32_t Port;
  int32_t ListenPort;
  PrmCbFn_t CbFn[2];
  int32_t ReadSock;
  int32_t ICMPSock;
  int32_t IntervalSecs;
  int32_t Intervals;
  int32_t TotalSecs;
  int32_t SendWindow;
  uint32_t TimeoutSec;
  uint32_t N_SecRecvFailed;
  uint64_t NodeID;
  int32_t InitFlags;
  int32_t SvkInitFlags;
  int32_t DRCInitFlags;
  int32_t IPv4SRWriteSock;
} PrmCb_t;

typedef struct _PRM_statistics {
  uint32_t PRMsendmsgCalls;
  uint32_t PRMsendmsgErrors;
  uint32_t PRMsendmsgBytes;
  uint32_t PRMrecvmsgCalls;
  uint32_t PRMrecvmsgErrors;
  uint32_t PRMrecvmsgBytes;
  uint32_t PRMretriedSyn;
  uint32_t PRMretriedData;
} PRM_statistics_t;

QZ_PRM_EXPORT extern PrmCb_t PrmCb;
QZ_PRM_EXPORT extern PrmCb_t* pPrmCb;
QZ_PRM_EXPORT extern PrmNodeData_t PrmNodeData[PRM_NUM_NODES];
QZ_PRM_EXPORT extern PrmMsgList_t PrmMsgList;
QZ_PRM_EXPORT extern PrmWorkQ_t PrmWorkQ;
QZ_PRM_EXPORT extern PRM_statistics_t PRM_statistics;
QZ_PRM_EXPORT extern int32_t PrmClusterMode;
QZ_PRM_EXPORT extern struct timeval PrmNowTime;
QZ_PRM_EXPORT extern int32_t PRM_onlyOneCallbackPerMulticast;
QZ_PRM_EXPORT extern int32_t PRM_resetSessionsOnPurge;
QZ_PRM_EXPORT extern int32_t PRM_maximumSendsWithoutPause;
QZ_PRM_EXPORT extern int32_t PRM_bufferSpaceDelay;

QZ_PRM_EXPORT int PrmInitData(void);
QZ_PRM_EXPORT PrmNodeCB_t* PrmGetNodeCB(int32_t node);
QZ_PRM_EXPORT PrmPreTxQ_t* PrmGetPreTxQ(int32_t node);
QZ_PRM_EXPORT PrmSendWindow_t* PrmGetSendWindow(int32_t node);
QZ_PRM_EXPORT PrmMsg_t* PrmAllocMsg(void);
QZ_PRM_EXPORT int PrmDeallocMsg(PrmMsg_t* pMsg);
// The first node in node order whose address is this IPv4 address (network
// order), or -1.
QZ_PRM_EXPORT int PrmInaddrToNode(struct in_addr addr);
// Puts the block on the queue, kept in order of NextTime (earliest first;
// equal times in the order they were put), taking it off any queue first.
QZ_PRM_EXPORT int PrmPutNodeOnWorkQ(PrmNodeCB_t* pNode, PrmWorkQ_t* pQ);
QZ_PRM_EXPORT int PrmRemoveNodeFromWorkQ(PrmNodeCB_t* pNode);
QZ_PRM_EXPORT int PrmDataPurge(int32_t applHandle);
QZ_PRM_EXPORT int PrmDataMessages(void);
QZ_PRM_EXPORT int PrmMessages(void);

#ifdef __cplusplus
}
#endif
