// Agent roles and their orders (included by agent/QelAgent.h).
//
// A role names the orders that agents in it understand, the order sent when
// an agent of the role is disconnected from a resource, and the triggers that
// every resource linked in the role must evaluate. A shared role lets several
// agents serve one resource; a non-shared role allows one.
//
// Order ids are bit values: the pending orders of a link are a bit set, and
// a harvest walks the role's orders once in ascending id, taking each order
// whose id shares a bit with the set.
//
// Both are configuration objects of the structure partition, saved through
// their typed stores; a role is owned by the structure, an order by its role.
// Every interned handle a role or order keeps holds one use of its own.
#pragma once

#include "memory/QelPoolPtrSet.h"
#include "resource/QelDependencies.h"

class QelAgent::Role : public QelGlobClassPool<QelPart::Structure, QelAgent::Role, 64>::Element,
                       public QelDependentOn<QelTrigger>,
                       public QelPersistentInstance<QelAgent::Role>,
                       public QelConfigFor<QelPart::Structure>::Object {
 public:
  typedef QelPersistentRecord::AgentRole PersistentDescriptor;

  class Factory : public QelConfig::Object::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary)
        : QelConfig::Object::Factory("Role", pDictionary, &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* pObject) override {
      if (pObject != nullptr) delete static_cast<Role*>(pObject);
    }
    // A role from the record, handed to the structure.
    static Role* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(Role*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // Orders by id, ascending.
  class OrderCollKeyOps {
   public:
    typedef uint32_t Key;
    typedef Order* Elem;
    static Key const& getKey(Elem const& e);
    static int compare(Key const& k, Elem const& e);
  };
  typedef QelGlobPoolPtrKeySet<OrderCollKeyOps, QelPart::Structure, 8, 4, 8, 4> CollOfOrders;
  typedef QelGlobPoolPtrSet<QelAgent*, QelPart::Structure, 64, 32, 64, 32> CollOfAgents;
  typedef QelGlobPoolPtrSet<QelTrigger*, QelPart::Structure, 8, 4, 8, 4> CollOfRequiredTriggers;
  typedef QelGlobPoolPtrSet<QelImmStr::Handle*, QelPart::Structure, 8, 4, 8, 4> CollOfRequiredTriggerIds;
  typedef QelDependencies<QelPart::Structure, Role, QelDependentOn<Role> > RoleDependencies;

  // A role of the update configuration source; acquires the handle of its
  // disconnect variable "agent/" + id + "/disconnected".
  Role(QelImmStr::Handle* hRoleId, int fShared, uint32_t uDisconnectOrderId);
  // A saved role with its required triggers.
  explicit Role(const PersistentDescriptor* pDescriptor);
  // Tells its dependents, deletes its orders and every agent's links in the
  // role, drops its required triggers and leaves the structure.
  ~Role() override;

  const QelImmStr& getId() const { return iv_strId; }
  bool isShared() const { return iv_fShared; }
  void setShared(int fShared) { iv_fShared = fShared != 0; }
  uint32_t getDisconnectOrderId() const { return iv_uDisconnectOrderId; }
  void setDisconnectOrderId(uint32_t u) { iv_uDisconnectOrderId = u; }
  QelImmStr::Handle* getDisconnectVariable() const { return iv_hVarDisconnect; }
  // The id of the variable a disconnect order passes: "config/pointer".
  static QelImmStr::Handle* getDisconnectOrderVarId();

  // Orders.
  //
  // The order of the id, updated (mask, description, lock request id) and
  // claimed by the update source; a new one when there is none.
  Order* createOrder(uint32_t uOrderId, uint32_t uCounterMask, QelImmStr::Handle* hDescription,
                     QelImmStr::Handle* hLockRequestId);
  Order* createOrder(uint32_t uOrderId, uint32_t uCounterMask, const char* szDescription,
                     const char* szLockRequestId);
  // A restored order: one of the same id is deleted through its factory first.
  void addOrReplaceOrder(Order* pOrder);
  Order* locateOrder(uint32_t uOrderId) const;
  // Forgets the order (its destructor calls this).
  void removeOrder(Order* pOrder);
  uint32_t getNumOfOrders() const { return iv_collOfOrders.numberOfElements(); }

  // Agents that hold role links of this role.
  void addAgent(QelAgent* pAgent) { iv_collOfAgents.add(pAgent); }
  void removeAgent(QelAgent* pAgent) { iv_collOfAgents.remove(pAgent); }
  uint32_t getNumOfAgents() const { return iv_collOfAgents.numberOfElements(); }
  bool hasAgent(QelAgent* pAgent) const { return iv_collOfAgents.contains(pAgent); }

  // Required triggers.
  //
  // Adds the id (once, with a use of its own); the trigger is linked to every
  // resource of the role when it exists, else awaited by name.
  void addRequiredTrigger(QelImmStr::Handle* hTriggerId);
  void addRequiredTrigger(const char* szTriggerId);
  // Every existing required trigger to (from) the resource.
  void linkRequiredTriggers(QelResource* pResource);
  void unlinkRequiredTriggers(QelResource* pResource);
  // The trigger to (from) every resource any agent links in this role.
  void linkTrigger(QelTrigger* pTrigger);
  void unlinkTrigger(QelTrigger* pTrigger);
  // Drops every required trigger and id, and the waits for missing ones.
  void cleanupRequiredTriggers();
  uint32_t getNumOfRequiredTriggerIds() const { return iv_collOfRequiredTriggerIds.numberOfElements(); }
  uint32_t getNumOfBrokenTriDependencies() const { return iv_uNumOfBrokenTriDependencies; }
  const CollOfRequiredTriggerIds& getRequiredTriggerIds() const { return iv_collOfRequiredTriggerIds; }
  void breakDependency(QelTrigger* pTrigger) override;
  void restoreDependency(QelTrigger* pTrigger) override;

  // Objects that refer to this role by its id.
  void addDependency(QelImmStr::Handle* hId, QelDependentOn<Role>* pDep) { iv_roleDependencies.add(hId, pDep); }
  int removeDependency(QelImmStr::Handle* hId, QelDependentOn<Role>* pDep) {
    return iv_roleDependencies.remove(hId, pDep);
  }

  // Harvesting.
  //
  // One agent order and order row for each order of the role whose id
  // shares a bit with uOrders, in ascending id; bits of no order are dropped.
  void harvestOrders(QelImmStr::Handle* hAgentId, uint32_t uOrders, Table* pOrdersTable, QelResource* pResource);
  // Creates the agent order (the current one, queued at once) and its row;
  // a disconnect order carries the variable as parameter 0 and a block.
  void harvestOrder(Table* pOrdersTable, uint32_t uOrderId, QelImmStr::Handle* hAgentId,
                    QelImmStr::Handle* hResourceId, const QelVariable* pDisconnectVar);

  // Queries.
  //
  // A block per order: id, mask, description.
  void queryOrders(Table* pTable) const;
  // A row per order with the role's columns, the order's, and a block per
  // order and reset variable.
  void queryDetails(Table* pTable) const;
  // A row per agent with the role's columns and the agent's linked resources.
  void queryGlobalResources(Table* pTable) const;
  // The role's columns of a row: id, shared flag (1 when shared), disconnect
  // order id when nonzero.
  void queryRoleColumns(Table* pTable) const;

  // Configuration and persistence.
  void getConfigObjectId(IString& strId) const override { strId = iv_strId.getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void setDefaultConfigState() override { cleanupRequiredTriggers(); }
  void handlePersistentUpdate() override { QelPersistentInstance<Role>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  void setupDisconnectVariable();

  // Identity and settings.
  QelImmStr iv_strId;
  bool iv_fShared;
  uint32_t iv_uDisconnectOrderId;
  QelImmStr::Handle* iv_hVarDisconnect;
  // Orders, agents and dependents by id.
  CollOfOrders iv_collOfOrders;
  CollOfAgents iv_collOfAgents;
  RoleDependencies iv_roleDependencies;
  // Required triggers: those that exist, the ids of all of them (each with a
  // use), and how many ids name no trigger.
  CollOfRequiredTriggers iv_collOfRequiredTriggers;
  CollOfRequiredTriggerIds iv_collOfRequiredTriggerIds;
  uint32_t iv_uNumOfBrokenTriDependencies;
  // Set while the destructor deletes the orders.
  bool iv_fCleaning;
};

class QelAgent::Order : public QelGlobClassPool<QelPart::Structure, QelAgent::Order, 64>::Element,
                        public QelPersistentInstance<QelAgent::Order>,
                        public QelConfigFor<QelPart::Structure>::Object {
 public:
  typedef QelPersistentRecord::AgentOrder PersistentDescriptor;

  class Factory : public QelConfig::Object::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary)
        : QelConfig::Object::Factory("Order", pDictionary, &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* pObject) override {
      if (pObject != nullptr) delete static_cast<Order*>(pObject);
    }
    // An order from the record, handed to its restored role; null when the
    // record names no restored role.
    static Order* restoreObject(const PersistentDescriptor* pDescriptor);
    static constexpr void (*completeRestoreMethod)(Order*) = nullptr;
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  // Variable ids, each holding a use.
  typedef QelGlobPoolPtrSet<QelImmStr::Handle*, QelPart::Structure, 64, 8, 16, 4> CollOfVariableIds;

  // An order of the update configuration source (not yet in its role).
  Order(Role* pRole, uint32_t uOrderId, uint32_t uCounterMask, QelImmStr::Handle* hDescription,
        QelImmStr::Handle* hLockRequestId);
  // A saved order of the role (not yet in it).
  Order(const PersistentDescriptor* pDescriptor, Role* pRole);
  // Releases its variable ids and leaves its role.
  ~Order() override;

  uint32_t getId() const { return iv_uId; }
  const uint32_t& idKey() const { return iv_uId; }
  Role* getRole() const { return iv_pRole; }
  uint32_t getCounterMask() const { return iv_uCounterMask; }
  void setCounterMask(uint32_t u) { iv_uCounterMask = u; }
  const QelImmStr& getDescription() const { return iv_strDescription; }
  void setDescription(QelImmStr::Handle* h) { iv_strDescription.setHandle(h); }
  const QelImmStr& getLockRequestId() const { return iv_strLockRequestId; }
  void setLockRequestId(QelImmStr::Handle* h) { iv_strLockRequestId.setHandle(h); }
  bool isLockable() const { return !iv_strLockRequestId.isNull(); }

  // Variables passed with the order, and reset when it is issued.
  void addOrderVariable(QelImmStr::Handle* hVarId);
  void addOrderVariable(const char* szVarId);
  void addResetVariable(QelImmStr::Handle* hVarId);
  void addResetVariable(const char* szVarId);
  void cleanupOrderVariables();
  void cleanupResetVariables();
  uint32_t getNumOfOrderVariables() const { return iv_collOfOrderVariables.numberOfElements(); }
  uint32_t getNumOfResetVariables() const { return iv_collOfResetVariables.numberOfElements(); }

  // The order variables' values on the resource: parameters of the current
  // agent order (the first fifteen) and a block each in the current row.
  void addOrderVariables(Table* pOrdersTable, QelResource* pResource) const;
  // Resets the reset variables on the resource without change notices.
  void resetVariables(QelResource* pResource) const;
  // A block per variable id.
  void queryOrderVariables(Table* pTable) const;
  void queryResetVariables(Table* pTable) const;

  // Configuration and persistence.
  void getConfigObjectId(IString& strId) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void setDefaultConfigState() override {
    cleanupOrderVariables();
    cleanupResetVariables();
  }
  void handlePersistentUpdate() override { QelPersistentInstance<Order>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const;

 private:
  friend class Role;
  static void addVariable(CollOfVariableIds& coll, QelImmStr::Handle* hVarId);
  static void cleanupVariables(CollOfVariableIds& coll);

  uint32_t iv_uId;
  Role* iv_pRole;
  uint32_t iv_uCounterMask;
  QelImmStr iv_strDescription;
  QelImmStr iv_strLockRequestId;
  CollOfVariableIds iv_collOfOrderVariables;
  CollOfVariableIds iv_collOfResetVariables;
};

inline uint32_t const& QelAgent::Role::OrderCollKeyOps::getKey(Elem const& e) { return e->idKey(); }
inline int QelAgent::Role::OrderCollKeyOps::compare(Key const& k, Elem const& e) {
  return qelCompareKeys(k, e->getId());
}
