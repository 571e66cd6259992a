/*
 * Holds orders in a singly linked first-in first-out list and gives the host plain functions to
 * drain it and read each order. An order is created, filled through setParm and appended; the
 * queue owns it until takeOrder unlinks it, after which the taker must delete it. The global
 * pointers name the queue in use and the order being filled, and nothing here locks them or the
 * list.
 */
#include "interface/AgentOrder.h"

#include <string.h>

#include "interface/qel_zandu.h"

namespace {

std::string text(QelImmStr::Handle* h) {
  return h != nullptr ? std::string(static_cast<const char*>(QelImmStr::getText(h))) : std::string();
}

AgentQueue s_agentQueue;

}  // namespace

AgentQueue* gv_pAgentQueue = &s_agentQueue;
AgentQueue* standbyAgentQueue() { return &s_agentQueue; }
AgentOrder* gv_pAgentOrder = nullptr;

AgentOrder::AgentOrder(QelImmStr::Handle* hResourceName, QelImmStr::Handle* hRoleId, uint32_t uOrderId)
    : role(text(hRoleId)), orderId(uOrderId), resourceName(text(hResourceName)) {}

void AgentOrder::setParm(unsigned uIndex, const char* szId, uint32_t uNumber, const char* szText) {
  if (uIndex >= kNumOfParms) return;
  strParmIds[uIndex] = szId != nullptr ? szId : "";
  intParms[uIndex] = uNumber;
  // Null and an empty text stay distinct in the slot, though find_inAgentOrder reports both as an
  // empty string.
  if (szText != nullptr)
    strParms[uIndex] = szText;
  else
    strParms[uIndex].reset();
}

AgentQueue::~AgentQueue() { cleanup(); }

void AgentQueue::enqueueOrder(AgentOrder* pOrder) {
  if (pOrder == nullptr) return;
  pOrder->pNext = nullptr;
  if (iv_pLast != nullptr)
    iv_pLast->pNext = pOrder;
  else
    iv_pFirst = pOrder;
  iv_pLast = pOrder;
  ++iv_uNumOfOrders;
}

AgentOrder* AgentQueue::takeOrder() {
  AgentOrder* pOrder = iv_pFirst;
  if (pOrder == nullptr) return nullptr;
  iv_pFirst = pOrder->pNext;
  // Without this, the next enqueueOrder would append to an order that has already left the queue.
  if (iv_pFirst == nullptr) iv_pLast = nullptr;
  pOrder->pNext = nullptr;
  --iv_uNumOfOrders;
  // The taker may delete the order at any time, so the global must not go on naming it.
  if (pOrder == gv_pAgentOrder) gv_pAgentOrder = nullptr;
  return pOrder;
}

// Going through takeOrder keeps the count, both ends and gv_pAgentOrder right while the orders are
// deleted.
void AgentQueue::cleanup() {
  while (AgentOrder* pOrder = takeOrder()) delete pOrder;
}

// Exported functions.

bool AgentQueueHasMoreOrders(AgentQueue* queue) { return queue->hasMoreOrders(); }

AgentOrder* AgentQueueDequeue(AgentQueue* queue) { return queue->dequeueOrder(); }

void delete_AgentOrder(AgentOrder* _order) { delete _order; }

// The engine's queue (or the stand-by one) is no heap object of its own: it
// is drained, never freed.
void delete_AgentQueue(AgentQueue* _queue) {
  if (_queue == nullptr) return;
  // Both tests are needed, because gv_pAgentQueue may name another queue while the static one
  // still must not be freed.
  if (_queue == gv_pAgentQueue || _queue == &s_agentQueue)
    _queue->cleanup();
  else
    delete _queue;
}

uint32_t getOrderId(AgentOrder* order) { return order->orderId; }

const char* getOrderRole(AgentOrder* order) { return order->role.c_str(); }

const char* getOrderName(AgentOrder* order) { return order->resourceName.c_str(); }

// The lowest slot whose id is varName; a null intVal takes no number.
bool find_inAgentOrder(AgentOrder* order, const char* varName, Qel_Int* intVal, const char** strVal) {
  if (varName == nullptr) return false;
  for (unsigned i = 0; i < AgentOrder::kNumOfParms; ++i) {
    if (strcmp(order->strParmIds[i].c_str(), varName) != 0) continue;
    if (intVal != nullptr) *intVal = static_cast<Qel_Int>(order->intParms[i]);
    // The text belongs to the order and is valid only until the order is deleted or the slot is
    // set again.
    if (strVal != nullptr) *strVal = order->strParms[i].has_value() ? order->strParms[i]->c_str() : "";
    return true;
  }
  return false;
}
