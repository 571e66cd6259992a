#include "interface/AgentOrder.h"

namespace {

std::string text(QelImmStr::Handle* h) {
  return h != nullptr ? std::string(static_cast<const char*>(QelImmStr::getText(h))) : std::string();
}

AgentQueue s_agentQueue;

}  // namespace

AgentQueue* gv_pAgentQueue = &s_agentQueue;
AgentOrder* gv_pAgentOrder = nullptr;

AgentOrder::AgentOrder(QelImmStr::Handle* hResourceName, QelImmStr::Handle* hRoleId, uint32_t uOrderId)
    : role(text(hRoleId)), orderId(uOrderId), resourceName(text(hResourceName)) {}

void AgentOrder::setParm(unsigned uIndex, const char* szId, uint32_t uNumber, const char* szText) {
  if (uIndex >= kNumOfParms) return;
  strParmIds[uIndex] = szId != nullptr ? szId : "";
  intParms[uIndex] = uNumber;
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
  if (iv_pFirst == nullptr) iv_pLast = nullptr;
  pOrder->pNext = nullptr;
  --iv_uNumOfOrders;
  if (pOrder == gv_pAgentOrder) gv_pAgentOrder = nullptr;
  return pOrder;
}

void AgentQueue::cleanup() {
  while (AgentOrder* pOrder = takeOrder()) delete pOrder;
}
