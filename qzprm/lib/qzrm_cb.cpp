// Control blocks, the message list and the retry work queue.
#include "qzrm_cb.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "qzrm_drc.h"
#include "qzrm_errno.h"
#include "qzrm_queue.h"

extern "C" {

PrmCb_t PrmCb;
PrmCb_t* pPrmCb = &PrmCb;
PrmNodeData_t PrmNodeData[PRM_NUM_NODES];
PrmMsgList_t PrmMsgList;
PrmWorkQ_t PrmWorkQ;
// PrmInitData leaves the variables from here down untouched, so the counters, mode bits and
// tunables keep their values across a re-initialisation.
PRM_statistics_t PRM_statistics;
int32_t PrmClusterMode = 0;
struct timeval PrmNowTime;
int32_t PRM_onlyOneCallbackPerMulticast = 1;
int32_t PRM_resetSessionsOnPurge = 1;
int32_t PRM_maximumSendsWithoutPause = 5000;
int32_t PRM_bufferSpaceDelay = 10000;

}  // extern "C"

namespace {

// Either mask bit is enough. Callers test this before inTable, because a token lies far above the
// table's range.
bool isToken(int32_t node) { return (node & PRM_DRC_TOKEN_MASK) != 0; }
bool inTable(int32_t node) { return node >= 0 && node < PRM_NUM_NODES; }

// Earlier expiry first; a block without a timer (0.0) sorts last.
bool dueBefore(const struct timeval& a, const struct timeval& b) {
  bool aSet = a.tv_sec != 0 || a.tv_usec != 0;
  bool bSet = b.tv_sec != 0 || b.tv_usec != 0;
  // Two unset times fall through to the comparisons and count as equal, so neither is due before
  // the other.
  if (aSet != bSet) return aSet;
  if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec;
  return a.tv_usec < b.tv_usec;
}

}  // namespace

extern "C" {

int PrmInitData(void) {
  // Live messages and queue entries are dropped with the tables.
  for (PrmNodeData_t& d : PrmNodeData) {
    PrmMsg_t* m = nullptr;
    // Entries point at messages, so the queues are emptied before the messages are freed. Both
    // loops must run before the memsets below, which wipe the only heads leading to that memory.
    while (d.NodeCB.PrmPreTxQ.qhead != nullptr && DeqMsg(&m, &d.NodeCB.PrmPreTxQ) == 0) {
    }
  }
  while (PrmMsgList.head != nullptr) PrmDeallocMsg(PrmMsgList.head);
  memset(&PrmCb, 0, sizeof PrmCb);
  PrmErrno = 0;
  pPrmCb = &PrmCb;
  PrmCb.NumNodes = PRM_NUM_NODES;
  PrmMsgList = PrmMsgList_t{};
  PrmWorkQ = PrmWorkQ_t{};
  memset(PrmNodeData, 0, sizeof PrmNodeData);
  for (int32_t i = 0; i < PRM_NUM_NODES; ++i) {
    PrmNodeCB_t& cb = PrmNodeData[i].NodeCB;
    cb.Node = i;
    InitQ(&cb.PrmPreTxQ);
    // The window holds one message, kept in the Slot beside the block. A larger MaxCount would
    // need a larger array behind PrmMsg.
    cb.PrmSendWindow.MaxCount = 1;
    cb.PrmSendWindow.PrmMsg = &PrmNodeData[i].Slot;
  }
  return 0;
}

PrmNodeCB_t* PrmGetNodeCB(int32_t node) {
  if (isToken(node)) {
    PrmDRCNodeCB_t* n = PrmGetDRCNodeCB(node);
    return n != nullptr ? &n->Base : nullptr;
  }
  // Table nodes have a block only while cluster mode is on; the queue and window getters below
  // skip that check for them.
  if (!inTable(node) || (PrmClusterMode & PRM_CLUSTER_MODE) == 0) return nullptr;
  return &PrmNodeData[node].NodeCB;
}

PrmPreTxQ_t* PrmGetPreTxQ(int32_t node) {
  if (isToken(node)) {
    PrmNodeCB_t* cb = PrmGetNodeCB(node);
    return cb != nullptr ? &cb->PrmPreTxQ : nullptr;
  }
  return inTable(node) ? &PrmNodeData[node].NodeCB.PrmPreTxQ : nullptr;
}

PrmSendWindow_t* PrmGetSendWindow(int32_t node) {
  if (isToken(node)) {
    PrmNodeCB_t* cb = PrmGetNodeCB(node);
    return cb != nullptr ? &cb->PrmSendWindow : nullptr;
  }
  return inTable(node) ? &PrmNodeData[node].NodeCB.PrmSendWindow : nullptr;
}

PrmMsg_t* PrmAllocMsg(void) {
  auto* m = static_cast<PrmMsg_t*>(calloc(1, sizeof(PrmMsg_t)));
  if (m == nullptr) {
    PrmErrno = ENOMEM;
    return nullptr;
  }
  // calloc has left next null and UseCnt 0, so only the tail side needs linking.
  m->anchor = &PrmMsgList;
  m->prev = PrmMsgList.tail;
  if (PrmMsgList.tail != nullptr) PrmMsgList.tail->next = m; else PrmMsgList.head = m;
  PrmMsgList.tail = m;
  return m;
}

int PrmDeallocMsg(PrmMsg_t* pMsg) {
  if (pMsg == nullptr) return 0;
  // The message is freed whatever its UseCnt. Queue entries or window slots still pointing at it
  // are not cleared here.
  if (pMsg->anchor != nullptr) {
    PrmMsgList_t* l = pMsg->anchor;
    if (pMsg->prev != nullptr) pMsg->prev->next = pMsg->next; else l->head = pMsg->next;
    if (pMsg->next != nullptr) pMsg->next->prev = pMsg->prev; else l->tail = pMsg->prev;
  }
  free(pMsg);
  return 0;
}

int PrmInaddrToNode(struct in_addr addr) {
  if ((PrmClusterMode & PRM_CLUSTER_MODE) == 0) return -1;
  for (int32_t i = 0; i < PRM_NUM_NODES; ++i) {
    const PrmIPAddr_t& a = PrmNodeData[i].NodeCB.Sinaddr;
    // A zeroed entry already has type PRM_IPV4, which is 0; the family test keeps it from matching
    // address 0.0.0.0.
    if (a.type == PRM_IPV4 && a.u.sin.sin_family == AF_INET && a.u.sin.sin_addr.s_addr == addr.s_addr)
      return i;
  }
  return -1;
}

int PrmRemoveNodeFromWorkQ(PrmNodeCB_t* pNode) {
  PrmWorkQ_t* q = pNode->anchor;
  if (q == nullptr) return 0;
  if (pNode->prev != nullptr) pNode->prev->next = pNode->next; else q->head = pNode->next;
  if (pNode->next != nullptr) pNode->next->prev = pNode->prev; else q->tail = pNode->prev;
  // A null anchor marks the block as off any queue, which makes a second removal harmless.
  pNode->anchor = nullptr;
  pNode->next = pNode->prev = nullptr;
  return 0;
}

int PrmPutNodeOnWorkQ(PrmNodeCB_t* pNode, PrmWorkQ_t* pQ) {
  PrmRemoveNodeFromWorkQ(pNode);
  // Walk back from the tail past every block due later than this one.
  PrmNodeCB_t* after = pQ->tail;
  // With times 3, 5, 5 and none queued, a new 5 passes the unset one and stops at the second 5,
  // landing between them. NextTime must be set before the call, since a later change does not move
  // the block.
  while (after != nullptr && dueBefore(pNode->PrmSendWindow.NextTime, after->PrmSendWindow.NextTime))
    after = after->prev;
  pNode->anchor = pQ;
  pNode->prev = after;
  pNode->next = after != nullptr ? after->next : pQ->head;
  if (pNode->next != nullptr) pNode->next->prev = pNode; else pQ->tail = pNode;
  if (after != nullptr) after->next = pNode; else pQ->head = pNode;
  return 0;
}

int PrmDataPurge(int32_t applHandle) {
  if ((PrmClusterMode & PRM_CLUSTER_MODE) == 0) return 0;
  // Covers table nodes only, and the first failure leaves the later nodes' queues unpurged.
  for (PrmNodeData_t& d : PrmNodeData)
    if (PurgeMsgFromQ(&d.NodeCB.PrmPreTxQ, applHandle) != 0) return -1;
  return 0;
}

int PrmDataMessages(void) {
  int n = 0;
  // Sums uses rather than list entries: two messages with UseCnt 3 and 1 give 4.
  for (const PrmMsg_t* m = PrmMsgList.head; m != nullptr; m = m->next) n += m->UseCnt;
  return n;
}

int PrmMessages(void) { return PrmDataMessages(); }

}  // extern "C"
