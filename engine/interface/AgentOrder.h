// AgentOrder: one order for the host, built by the harvest of an agent's
// pending orders at the end of a work item: the role and the resource it is
// for, its order id and up to fifteen parameters (variable id, number and,
// when the variable has one, text). AgentQueue is the engine's first-in
// first-out queue of such orders; the host takes them off after the work
// item and owns them from then on.
//
// gv_pAgentOrder names the order the harvest created last, through which its
// parameters are filled; it is valid only until the next order is created or
// the queue lets its orders go.
//
// Layering: the agents' harvest (agent/) builds the orders and queues them,
// so agent code includes this header from below.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

#include "containers/QelImmStr.h"

class AgentOrder {
 public:
  static constexpr unsigned kNumOfParms = 15;

  // An order of the role for the resource with empty parameters.
  AgentOrder(QelImmStr::Handle* hResourceName, QelImmStr::Handle* hRoleId, uint32_t uOrderId);
  AgentOrder(const AgentOrder&) = delete;
  AgentOrder& operator=(const AgentOrder&) = delete;

  // Parameter uIndex (below kNumOfParms; others are ignored) gets the
  // variable id text and number, and the text when given.
  void setParm(unsigned uIndex, const char* szId, uint32_t uNumber, const char* szText);

  std::string role;
  uint32_t orderId;
  std::string resourceName;
  uint32_t intParms[kNumOfParms] = {};
  std::optional<std::string> strParms[kNumOfParms];  // unset: the variable had no text
  std::string strParmIds[kNumOfParms];
  AgentOrder* pNext = nullptr;
};

class AgentQueue {
 public:
  AgentQueue() = default;
  // Deletes the orders nobody took.
  ~AgentQueue();
  AgentQueue(const AgentQueue&) = delete;
  AgentQueue& operator=(const AgentQueue&) = delete;

  // Appends the order; the queue owns it until it is taken off.
  void enqueueOrder(AgentOrder* pOrder);
  // The first order, off the queue and owned by the caller; null when empty.
  AgentOrder* takeOrder();
  AgentOrder* dequeueOrder() { return takeOrder(); }
  bool isEmpty() const { return iv_pFirst == nullptr; }
  bool hasMoreOrders() const { return iv_pFirst != nullptr; }
  uint32_t getNumOfOrders() const { return iv_uNumOfOrders; }
  // Deletes every order still queued.
  void cleanup();

 private:
  AgentOrder* iv_pFirst = nullptr;
  AgentOrder* iv_pLast = nullptr;
  uint32_t iv_uNumOfOrders = 0;
};

// The engine object's agent order queue while one exists; otherwise a
// stand-by queue of the process, so that harvesting without an engine object
// (the model's own tests) has somewhere to put its orders. Never null.
extern AgentQueue* gv_pAgentQueue;
// The stand-by queue.
AgentQueue* standbyAgentQueue();
// The order created last by the harvest, or null.
extern AgentOrder* gv_pAgentOrder;
