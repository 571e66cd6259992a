#include <string>
#include <vector>

#include "agent/QelAgent.h"
#include "interface/AgentOrder.h"
#include "resource/QelLogic.h"
#include "resource/QelResource.h"
#include "resource/QelResourceTriggers.h"
#include "structure/QelStructure.h"

typedef QelAgent::Role Role;
typedef QelAgent::Order Order;

namespace {

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

// The update source claims the object again without resetting it: what the
// object keeps (an order's variables, a role's links and triggers) stays
// until a reload resets it.
void claimForUpdate(QelConfig::Object* pObject) {
  QelConfig::Source* pSource = updateSource();
  if (pSource == pObject->getConfigSource()) {
    if (pSource != nullptr) pSource->add(pObject);
  } else {
    pObject->setConfigSource(pSource);
  }
  pObject->handlePersistentUpdate();
}

const char* text(QelImmStr::Handle* h) { return static_cast<const char*>(QelImmStr::getText(h)); }

// Required triggers are resource triggers: linked implicitly (no source) to
// every resource the role's agents are linked to, and told of the role by
// its id.
QelTrigger* locateTrigger(QelImmStr::Handle* hId) { return QelStructure::current->locateTrigger(hId); }
void linkTriggerToResource(QelTrigger* pTrigger, QelResource* pResource) { pTrigger->linkToResource(pResource, nullptr); }
void unlinkTriggerFromResource(QelTrigger* pTrigger, QelResource* pResource) {
  pTrigger->unlinkFromResource(pResource, nullptr);
}
void registerWithTrigger(QelTrigger* pTrigger, QelImmStr::Handle* hRoleId, Role* pRole) {
  pTrigger->addTriggerDependent(hRoleId, pRole);
}
void deregisterFromTrigger(QelTrigger* pTrigger, QelImmStr::Handle* hRoleId, Role* pRole) {
  pTrigger->removeTriggerDependent(hRoleId, pRole);
}
QelImmStr::Handle* triggerId(QelTrigger* pTrigger) { return pTrigger->getId().getHandle(); }

// One block of a variable: id, number when nonzero, text when there is one.
void addVariableBlock(QelAgent::Table* pTable, QelImmStr::Handle* hId, uint32_t uNumber, QelImmStr::Handle* hText) {
  pTable->addBlock(0, nullptr);
  pTable->setData(0x2011, nullptr, hId);
  if (uNumber != 0) pTable->setData(0x2020, nullptr, uNumber);
  if (hText != nullptr) pTable->setData(0x2031, nullptr, hText);
}

}  // namespace

// Roles.

Role::Role(QelImmStr::Handle* hRoleId, int fShared, uint32_t uDisconnectOrderId)
    : QelConfigFor<QelPart::Structure>::Object(updateSource()),
      iv_strId(hRoleId),
      iv_fShared(fShared != 0),
      iv_uDisconnectOrderId(uDisconnectOrderId),
      iv_hVarDisconnect(nullptr),
      iv_uNumOfBrokenTriDependencies(0),
      iv_fCleaning(false) {
  setupDisconnectVariable();
}

Role::Role(const PersistentDescriptor* pDescriptor)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor),
      iv_strId(dictionary()->locateHandle(pDescriptor->hId)),
      iv_fShared(pDescriptor->fShared != 0),
      iv_uDisconnectOrderId(pDescriptor->uDisconnectOrderId),
      iv_hVarDisconnect(nullptr),
      iv_uNumOfBrokenTriDependencies(0),
      iv_fCleaning(false) {
  iv_hVarDisconnect = QelVariable::acquireHandle(pDescriptor->hVarDisconnectId);
  if (iv_hVarDisconnect == nullptr) setupDisconnectVariable();  // a damaged record: made from the id
  QelPersistentRecord::TextsSection::RestoreCursor c(pDescriptor->requiredTriggersSection);
  for (; c.isValid(); c.setToNext())
    if (QelImmStr::Handle* hId = dictionary()->locateHandle(*c.element())) addRequiredTrigger(hId);
}

void Role::setupDisconnectVariable() {
  std::string s = "agent/";
  s += text(iv_strId.getHandle());
  s += "/disconnected";
  iv_hVarDisconnect = QelVariable::acquireHandle(s.c_str());
}

Role::~Role() {
  iv_roleDependencies.breakAll(this);
  iv_fCleaning = true;
  CollOfOrders::Cursor c(iv_collOfOrders);
  while (c.setToFirst()) {
    Order* pOrder = c.element();
    iv_collOfOrders.removeAt(c);
    pOrder->iv_pRole = nullptr;
    pOrder->getConfigObjectFactory()->deleteConfigObject(pOrder);
  }
  CollOfAgents::Cursor ca(iv_collOfAgents);
  while (ca.setToFirst()) {
    QelAgent* pAgent = ca.element();
    pAgent->unlink(this);
    iv_collOfAgents.remove(pAgent);  // in case the agent held no role links
  }
  cleanupRequiredTriggers();
  QelVariable::releaseHandle(iv_hVarDisconnect);
  iv_hVarDisconnect = nullptr;
  if (QelStructure::current != nullptr) QelStructure::current->removeRole(this);
}

QelImmStr::Handle* Role::getDisconnectOrderVarId() { return QelLogic::VorlaConfigPointer::cv_hVariableId; }

Role* Role::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  if (dictionary()->locateHandle(pDescriptor->hId) == nullptr) return nullptr;  // no id: nothing to restore
  Role* pRole = new Role(pDescriptor);
  QelStructure::current->addOrReplaceRole(pRole);
  return pRole;
}

void Role::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  pDescriptor->hId = iv_strId.getPersistentHandle();
  pDescriptor->fShared = iv_fShared ? 1u : 0u;
  pDescriptor->hVarDisconnectId = QelImmStr::getPersistentHandle(iv_hVarDisconnect);
  pDescriptor->uDisconnectOrderId = iv_uDisconnectOrderId;
  QelPersistentRecord::TextsSection::SetupCursor sc(pDescriptor->requiredTriggersSection);
  CollOfRequiredTriggerIds::Cursor c(iv_collOfRequiredTriggerIds);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) *sc.addElement() = QelImmStr::getPersistentHandle(c.element());
}

// Orders of the role.

Order* Role::locateOrder(uint32_t uOrderId) const {
  CollOfOrders::Cursor c(iv_collOfOrders);
  return iv_collOfOrders.locateElementWithKey(uOrderId, c) ? c.element() : nullptr;
}

Order* Role::createOrder(uint32_t uOrderId, uint32_t uCounterMask, QelImmStr::Handle* hDescription,
                         QelImmStr::Handle* hLockRequestId) {
  CollOfOrders::Cursor c(iv_collOfOrders);
  if (iv_collOfOrders.locateElementWithKey(uOrderId, c)) {
    Order* pOrder = c.element();
    claimForUpdate(pOrder);
    pOrder->setCounterMask(uCounterMask);
    pOrder->setDescription(hDescription);
    pOrder->setLockRequestId(hLockRequestId);
    return pOrder;
  }
  Order* pOrder = new Order(this, uOrderId, uCounterMask, hDescription, hLockRequestId);
  iv_collOfOrders.addAt(pOrder, c);
  pOrder->handlePersistentUpdate();
  return pOrder;
}

Order* Role::createOrder(uint32_t uOrderId, uint32_t uCounterMask, const char* szDescription,
                         const char* szLockRequestId) {
  QelImmStr strDescription(szDescription, dictionary());
  QelImmStr strLockRequestId(szLockRequestId, dictionary());
  return createOrder(uOrderId, uCounterMask, strDescription.getHandle(), strLockRequestId.getHandle());
}

void Role::addOrReplaceOrder(Order* pOrder) {
  CollOfOrders::Cursor c(iv_collOfOrders);
  if (iv_collOfOrders.locateElementWithKey(pOrder->getId(), c)) {
    Order* pOld = c.element();
    if (pOld == pOrder) return;
    iv_collOfOrders.removeAt(c);
    pOld->iv_pRole = nullptr;
    pOld->getConfigObjectFactory()->deleteConfigObject(pOld);
  }
  pOrder->iv_pRole = this;
  iv_collOfOrders.add(pOrder);
}

void Role::removeOrder(Order* pOrder) {
  if (iv_fCleaning) return;
  CollOfOrders::Cursor c(iv_collOfOrders);
  if (iv_collOfOrders.locateElementWithKey(pOrder->getId(), c) && c.element() == pOrder) iv_collOfOrders.removeAt(c);
}

// Required triggers.

void Role::addRequiredTrigger(QelImmStr::Handle* hTriggerId) {
  if (hTriggerId == nullptr || iv_collOfRequiredTriggerIds.contains(hTriggerId)) return;
  QelImmStr::incUsage(hTriggerId);
  iv_collOfRequiredTriggerIds.add(hTriggerId);
  QelTrigger* pTrigger = locateTrigger(hTriggerId);
  if (pTrigger != nullptr) {
    if (iv_collOfRequiredTriggers.contains(pTrigger)) return;
    linkTrigger(pTrigger);
    registerWithTrigger(pTrigger, iv_strId.getHandle(), this);
    iv_collOfRequiredTriggers.add(pTrigger);
  } else if (QelStructure::current != nullptr) {
    QelStructure::current->addBrokenDependency(hTriggerId, static_cast<QelDependentOn<QelTrigger>*>(this));
    ++iv_uNumOfBrokenTriDependencies;
  }
}

void Role::addRequiredTrigger(const char* szTriggerId) {
  QelImmStr strId(szTriggerId, dictionary());
  addRequiredTrigger(strId.getHandle());
}

void Role::linkRequiredTriggers(QelResource* pResource) {
  CollOfRequiredTriggers::Cursor c(iv_collOfRequiredTriggers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) linkTriggerToResource(c.element(), pResource);
}

void Role::unlinkRequiredTriggers(QelResource* pResource) {
  CollOfRequiredTriggers::Cursor c(iv_collOfRequiredTriggers);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) unlinkTriggerFromResource(c.element(), pResource);
}

void Role::linkTrigger(QelTrigger* pTrigger) {
  CollOfAgents::Cursor c(iv_collOfAgents);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->linkTrigger(this, pTrigger);
}

void Role::unlinkTrigger(QelTrigger* pTrigger) {
  CollOfAgents::Cursor c(iv_collOfAgents);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->unlinkTrigger(this, pTrigger);
}

void Role::breakDependency(QelTrigger* pTrigger) {
  if (!iv_collOfRequiredTriggers.remove(pTrigger)) return;
  ++iv_uNumOfBrokenTriDependencies;
  unlinkTrigger(pTrigger);
  deregisterFromTrigger(pTrigger, iv_strId.getHandle(), this);
  if (QelStructure::current != nullptr)
    QelStructure::current->addBrokenDependency(triggerId(pTrigger), static_cast<QelDependentOn<QelTrigger>*>(this));
}

void Role::restoreDependency(QelTrigger* pTrigger) {
  if (iv_collOfRequiredTriggers.contains(pTrigger)) return;
  iv_collOfRequiredTriggers.add(pTrigger);
  registerWithTrigger(pTrigger, iv_strId.getHandle(), this);
  linkTrigger(pTrigger);
  if (QelStructure::current != nullptr)
    QelStructure::current->removeBrokenDependency(triggerId(pTrigger), static_cast<QelDependentOn<QelTrigger>*>(this));
  if (iv_uNumOfBrokenTriDependencies != 0) --iv_uNumOfBrokenTriDependencies;
}

void Role::cleanupRequiredTriggers() {
  CollOfRequiredTriggers::Cursor c(iv_collOfRequiredTriggers);
  while (c.setToFirst()) {
    QelTrigger* pTrigger = c.element();
    iv_collOfRequiredTriggers.removeAt(c);
    unlinkTrigger(pTrigger);
    deregisterFromTrigger(pTrigger, iv_strId.getHandle(), this);
  }
  if (iv_uNumOfBrokenTriDependencies != 0) {
    if (QelStructure::current != nullptr)
      QelStructure::current->removeBrokenDependencies(static_cast<QelDependentOn<QelTrigger>*>(this));
    iv_uNumOfBrokenTriDependencies = 0;
  }
  CollOfRequiredTriggerIds::Cursor ci(iv_collOfRequiredTriggerIds);
  while (ci.setToFirst()) {
    QelImmStr::Handle* hId = ci.element();
    iv_collOfRequiredTriggerIds.removeAt(ci);
    QelImmStr::decUsage(hId);
  }
}

// Harvesting.

void Role::harvestOrders(QelImmStr::Handle* hAgentId, uint32_t uOrders, Table* pOrdersTable, QelResource* pResource) {
  if (uOrders == 0 || pResource == nullptr) return;
  // Locking a winning request may change the resource, never the role's
  // orders: the walk is stable.
  CollOfOrders::Cursor c(iv_collOfOrders);
  for (bool f = c.setToFirst(); f && uOrders != 0; f = c.setToNext()) {
    const Order* pOrder = c.element();
    if ((pOrder->getId() & uOrders) == 0) continue;
    harvestOrder(pOrdersTable, pOrder->getId(), hAgentId, pResource->getId().getHandle(), nullptr);
    pOrder->addOrderVariables(pOrdersTable, pResource);
    pOrder->resetVariables(pResource);
    if (pOrder->isLockable()) pResource->lockWinningRequest(text(pOrder->getLockRequestId().getHandle()));
    uOrders &= ~pOrder->getId();
  }
}

void Role::harvestOrder(Table* pOrdersTable, uint32_t uOrderId, QelImmStr::Handle* hAgentId,
                        QelImmStr::Handle* hResourceId, const QelVariable* pDisconnectVar) {
  gv_pAgentOrder = new AgentOrder(hResourceId, iv_strId.getHandle(), uOrderId);
  gv_pAgentQueue->enqueueOrder(gv_pAgentOrder);
  if (pOrdersTable != nullptr) {
    pOrdersTable->addRow();
    pOrdersTable->setData(0x6021, nullptr, hAgentId);
    pOrdersTable->setData(0x1011, nullptr, hResourceId);
    pOrdersTable->setData(0x6011, nullptr, iv_strId.getHandle());
    pOrdersTable->setData(0x7010, nullptr, uOrderId);
  }
  if (pDisconnectVar == nullptr) return;
  QelImmStr::Handle* hText = pDisconnectVar->getText().getHandle();
  gv_pAgentOrder->setParm(0, text(pDisconnectVar->getId().getHandle()), pDisconnectVar->getNumber(),
                          hText != nullptr ? text(hText) : "");
  if (pOrdersTable != nullptr)
    addVariableBlock(pOrdersTable, pDisconnectVar->getId().getHandle(), pDisconnectVar->getNumber(), hText);
}

// Queries.

void Role::queryRoleColumns(Table* pTable) const {
  pTable->setData(0x6011, nullptr, iv_strId.getHandle());
  if (iv_fShared) pTable->setData(0x6030, nullptr, 1u);
  if (iv_uDisconnectOrderId != 0) pTable->setData(0x6050, nullptr, iv_uDisconnectOrderId);
}

void Role::queryOrders(Table* pTable) const {
  CollOfOrders::Cursor c(iv_collOfOrders);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const Order* pOrder = c.element();
    pTable->addBlock(0, nullptr);
    pTable->setData(0x7010, nullptr, pOrder->getId());
    pTable->setData(0x7020, nullptr, pOrder->getCounterMask());
    pTable->setData(0x7031, nullptr, pOrder->getDescription().getHandle());
  }
}

void Role::queryDetails(Table* pTable) const {
  CollOfOrders::Cursor c(iv_collOfOrders);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const Order* pOrder = c.element();
    pTable->addRow();
    queryRoleColumns(pTable);
    pTable->setData(0x7010, nullptr, pOrder->getId());
    pTable->setData(0x7020, nullptr, pOrder->getCounterMask());
    pTable->setData(0x7031, nullptr, pOrder->getDescription().getHandle());
    pOrder->queryOrderVariables(pTable);
    pOrder->queryResetVariables(pTable);
  }
}

void Role::queryGlobalResources(Table* pTable) const {
  CollOfAgents::Cursor c(iv_collOfAgents);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addRow();
    queryRoleColumns(pTable);
    c.element()->queryGlobalResources(pTable);
  }
}

// Orders.

Order::Order(Role* pRole, uint32_t uOrderId, uint32_t uCounterMask, QelImmStr::Handle* hDescription,
             QelImmStr::Handle* hLockRequestId)
    : QelConfigFor<QelPart::Structure>::Object(updateSource()),
      iv_uId(uOrderId),
      iv_pRole(pRole),
      iv_uCounterMask(uCounterMask),
      iv_strDescription(hDescription),
      iv_strLockRequestId(hLockRequestId) {}

Order::Order(const PersistentDescriptor* pDescriptor, Role* pRole)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor),
      iv_uId(pDescriptor->uId),
      iv_pRole(pRole),
      iv_uCounterMask(pDescriptor->uCounterMask),
      iv_strDescription(dictionary()->locateHandle(pDescriptor->hDescription)),
      iv_strLockRequestId(dictionary()->locateHandle(pDescriptor->hLockRequestId)) {
  QelPersistentRecord::TextsSection::RestoreCursor c(pDescriptor->orderVarSection);
  for (; c.isValid(); c.setToNext()) addOrderVariable(dictionary()->locateHandle(*c.element()));
  QelPersistentRecord::TextsSection::RestoreCursor r(pDescriptor->resetVarSection);
  for (; r.isValid(); r.setToNext()) addResetVariable(dictionary()->locateHandle(*r.element()));
}

Order::~Order() {
  cleanupOrderVariables();
  cleanupResetVariables();
  if (iv_pRole != nullptr) iv_pRole->removeOrder(this);
}

Order* Order::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  QelPersistentStore<Role>* pRoles = QelPersistentStore<Role>::current;
  Role* pRole = pRoles != nullptr ? pRoles->locateObject(pDescriptor->hRole) : nullptr;
  if (pRole == nullptr) return nullptr;  // its role was not restored
  Order* pOrder = new Order(pDescriptor, pRole);
  pOrder->iv_pRole = nullptr;
  pRole->addOrReplaceOrder(pOrder);
  return pOrder;
}

void Order::getConfigObjectId(IString& strId) const {
  std::string s = iv_pRole != nullptr ? text(iv_pRole->getId().getHandle()) : "";
  s += "::";
  s += std::to_string(iv_uId);
  strId = s.c_str();
}

void Order::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  pDescriptor->uId = iv_uId;
  pDescriptor->hRole = iv_pRole != nullptr ? iv_pRole->getPersistentHandle() : 0;
  pDescriptor->uCounterMask = iv_uCounterMask;
  pDescriptor->hDescription = iv_strDescription.getPersistentHandle();
  pDescriptor->hLockRequestId = iv_strLockRequestId.getPersistentHandle();
  QelPersistentRecord::TextsSection::SetupCursor so(pDescriptor->orderVarSection);
  CollOfVariableIds::Cursor c(iv_collOfOrderVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) *so.addElement() = QelImmStr::getPersistentHandle(c.element());
  QelPersistentRecord::TextsSection::SetupCursor sr(pDescriptor->resetVarSection);
  CollOfVariableIds::Cursor r(iv_collOfResetVariables);
  for (bool f = r.setToFirst(); f; f = r.setToNext()) *sr.addElement() = QelImmStr::getPersistentHandle(r.element());
}

void Order::addVariable(CollOfVariableIds& coll, QelImmStr::Handle* hVarId) {
  if (hVarId == nullptr || coll.contains(hVarId)) return;
  QelVariable::incUsage(hVarId);
  coll.add(hVarId);
}

void Order::cleanupVariables(CollOfVariableIds& coll) {
  CollOfVariableIds::Cursor c(coll);
  while (c.setToFirst()) {
    QelImmStr::Handle* hId = c.element();
    coll.removeAt(c);
    QelVariable::releaseHandle(hId);
  }
}

void Order::addOrderVariable(QelImmStr::Handle* hVarId) { addVariable(iv_collOfOrderVariables, hVarId); }
void Order::addResetVariable(QelImmStr::Handle* hVarId) { addVariable(iv_collOfResetVariables, hVarId); }

void Order::addOrderVariable(const char* szVarId) {
  QelImmStr strId(szVarId, dictionary());
  addOrderVariable(strId.getHandle());
}

void Order::addResetVariable(const char* szVarId) {
  QelImmStr strId(szVarId, dictionary());
  addResetVariable(strId.getHandle());
}

void Order::cleanupOrderVariables() { cleanupVariables(iv_collOfOrderVariables); }
void Order::cleanupResetVariables() { cleanupVariables(iv_collOfResetVariables); }

void Order::addOrderVariables(Table* pOrdersTable, QelResource* pResource) const {
  if (iv_collOfOrderVariables.isEmpty()) return;
  unsigned uIndex = 0;
  CollOfVariableIds::Cursor c(iv_collOfOrderVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    QelImmStr::Handle* hId = c.element();
    QelImmStr::Handle* hText = nullptr;
    const uint32_t uNumber = pResource->getVariable(hId, hText);
    // The agent order has room for fifteen; the row takes every variable.
    if (uIndex < AgentOrder::kNumOfParms && gv_pAgentOrder != nullptr) {
      gv_pAgentOrder->setParm(uIndex, text(hId), uNumber, hText != nullptr ? text(hText) : nullptr);
      ++uIndex;
    }
    if (pOrdersTable != nullptr) addVariableBlock(pOrdersTable, hId, uNumber, hText);
  }
}

void Order::resetVariables(QelResource* pResource) const {
  CollOfVariableIds::Cursor c(iv_collOfResetVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) pResource->resetVariable(c.element(), QelResource::quietMarker());
}

void Order::queryOrderVariables(Table* pTable) const {
  CollOfVariableIds::Cursor c(iv_collOfOrderVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addBlock(0, nullptr);
    pTable->setData(0x2011, nullptr, c.element());
  }
}

void Order::queryResetVariables(Table* pTable) const {
  CollOfVariableIds::Cursor c(iv_collOfResetVariables);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    pTable->addBlock(0, nullptr);
    pTable->setData(0x2011, nullptr, c.element());
  }
}
