// Pre-transmit queues.
#include "qzrm_queue.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "qzrm_errno.h"

namespace {

queue_item* newItem(PrmMsg_t* pM, int expedited) {
  auto* it = static_cast<queue_item*>(calloc(1, sizeof(queue_item)));
  if (it == nullptr) {
    PrmErrno = ENOMEM;
    return nullptr;
  }
  it->pM = pM;
  it->Expedited = expedited;
  return it;
}

void unlink(PrmPreTxQ_t* pQ, queue_item* it) {
  if (it->prev != nullptr) it->prev->next = it->next; else pQ->qhead = it->next;
  if (it->next != nullptr) it->next->prev = it->prev; else pQ->qtail = it->prev;
  free(it);
}

}  // namespace

extern "C" {

int InitQ(PrmPreTxQ_t* pQ) {
  pQ->qhead = pQ->qtail = nullptr;
  return 0;
}

int EnqMsg(PrmMsg_t* pM, PrmPreTxQ_t* pQ) {
  queue_item* it = newItem(pM, 0);
  if (it == nullptr) return -1;
  it->prev = pQ->qtail;
  if (pQ->qtail != nullptr) pQ->qtail->next = it; else pQ->qhead = it;
  pQ->qtail = it;
  return 0;
}

int EnqUrgentMsg(PrmMsg_t* pM, PrmPreTxQ_t* pQ) {
  queue_item* normal = pQ->qhead;
  while (normal != nullptr && normal->Expedited) normal = normal->next;
  if (normal == nullptr) return EnqMsg(pM, pQ);
  queue_item* it = newItem(pM, 1);
  if (it == nullptr) return -1;
  it->next = normal;
  it->prev = normal->prev;
  if (normal->prev != nullptr) normal->prev->next = it; else pQ->qhead = it;
  normal->prev = it;
  return 0;
}

int DeqMsg(PrmMsg_t** ppM, PrmPreTxQ_t* pQ) {
  queue_item* it = pQ->qhead;
  if (it == nullptr) {
    PrmErrno = PRM_EQEMPTY;
    return -1;
  }
  *ppM = it->pM;
  unlink(pQ, it);
  return 0;
}

int PurgeMsgFromQ(PrmPreTxQ_t* pQ, int32_t applHandle) {
  for (queue_item* it = pQ->qhead; it != nullptr; it = it->next) {
    if (it->pM != nullptr && it->pM->ApplHandle == applHandle) {
      --it->pM->UseCnt;
      unlink(pQ, it);
      break;
    }
  }
  return 0;
}

int SizeQ(const PrmPreTxQ_t* pQ) {
  int n = 0;
  for (const queue_item* it = pQ->qhead; it != nullptr; it = it->next) ++n;
  return n;
}

int EmptyQ(const PrmPreTxQ_t* pQ) { return pQ->qhead == nullptr ? 1 : 0; }
int FullQ(const PrmPreTxQ_t*) { return 0; }

void DisplayQ(const PrmPreTxQ_t* pQ) {
  for (const queue_item* it = pQ->qhead; it != nullptr; it = it->next)
    printf("ApplHandle %d on PreTxQ\n", it->pM != nullptr ? it->pM->ApplHandle : 0);
}

}  // extern "C"
