// Agents for model tests: an agent that is also a plain resource, and its
// links, which collect the orders sent over them as a pending bit set (an
// order's counter mask first, then its bit) and, for an agent that keeps
// disconnected links, leave a disconnect order behind when their resource
// goes. Harvest hands every link's pending orders to its role.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/QelAgent.h"
#include "interface/AgentOrder.h"
#include "support/model_env.h"

namespace modeltest {

class TestAgent;

class TestLink : public QelAgent::Link {
 public:
  class Factory : public QelAgent::Link::Factory {
   public:
    QelAgent::Link* newLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) override {
      return new TestLink(pRoleLinks, pResource);
    }
    void deleteLink(QelAgent::Link* pLink) override {
      ++nDeleted;
      delete pLink;
    }
  };
  static inline int nDeleted = 0;
  static Factory cv_factory;

  TestLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) : Link(pRoleLinks, pResource) {}
  Factory* getFactory() const override { return &cv_factory; }
  void processOrder(QelAgent::Order* pOrder) override {
    received.push_back(pOrder->getId());
    pending = (pending & pOrder->getCounterMask()) | pOrder->getId();
  }
  int disconnect() override;

  uint32_t pending = 0;
  std::vector<uint32_t> received;
  // Set once disconnected: the resource's name and its "config/pointer".
  QelImmStr disconnectedName;
  std::unique_ptr<QelVariable> disconnectVar;
};

class TestAgent : public Res, public QelAgent {
 public:
  TestAgent(QelConfig::Source* pSource, bool fKeepDisconnected)
      : Res(pSource), fKeepDisconnected(fKeepDisconnected) {}
  QelAgent::Link* createLink(QelAgent::RoleLinks* pRoleLinks, QelResource* pResource) override {
    return TestLink::cv_factory.newLink(pRoleLinks, pResource);
  }
  QelImmStr::Handle* getTypeId() const override { return getNatureId().getHandle(); }
  QelResource* castToResource() override { return this; }
  QelAgent* castToAgent() override { return this; }
  // Both sides unlink: the agent by role, the resource by link.
  using QelAgent::unlink;
  using QelResource::unlink;

  // Every link of the role links, connected ones first.
  std::vector<TestLink*> links(QelAgent::Role* pRole) const {
    std::vector<TestLink*> v;
    for (TestLink* p : all)
      if (p->getRole() == pRole) v.push_back(p);
    return v;
  }
  // The orders of every link with pending orders or a disconnect order,
  // into the table; disconnected links are deleted as harvested.
  void harvest(QelAgent::Table* pTable) {
    std::vector<TestLink*> connected, disconnected;
    CollOfRoleLinks::Cursor c(getRoleLinks());
    for (bool f = c.setToFirst(); f; f = c.setToNext()) {
      QelAgent::RoleLinks* pRl = c.element();
      pRl->iterateLinks(
          [](QelAgent::Link* l, QelAgent*, void* v) {
            static_cast<std::vector<TestLink*>*>(v)->push_back(static_cast<TestLink*>(l));
            return 1;
          },
          &connected);
    }
    for (TestLink* l : connected) {
      l->getRole()->harvestOrders(getId().getHandle(), l->pending, pTable, l->getResource());
      l->pending = 0;
    }
    for (TestLink* l : kept) {
      if (l->getRole()->getDisconnectOrderId() != 0)
        l->getRole()->harvestOrder(pTable, l->getRole()->getDisconnectOrderId(), getId().getHandle(),
                                   l->disconnectedName.getHandle(), l->disconnectVar.get());
      disconnected.push_back(l);
    }
    kept.clear();
    for (TestLink* l : disconnected) l->getFactory()->deleteLink(l);
  }

  bool fKeepDisconnected;
  std::vector<TestLink*> all;   // not kept up to date: for links() only while none went
  std::vector<TestLink*> kept;  // disconnected links waiting for their harvest
};

inline TestLink::Factory TestLink::cv_factory;

inline int TestLink::disconnect() {
  TestAgent* pAgent = static_cast<TestAgent*>(getAgent());
  if (pAgent == nullptr || !pAgent->fKeepDisconnected) return 0;
  QelResource* pResource = getResource();
  disconnectedName = pResource->getId();
  QelImmStr::Handle* hText = nullptr;
  QelImmStr::Handle* hVar = QelAgent::Role::getDisconnectOrderVarId();
  uint32_t u = pResource->getVariable(hVar, hText);
  disconnectVar = std::make_unique<QelVariable>(hVar, u, hText);
  pending = 0;
  pAgent->kept.push_back(this);
  disconnectFromResource();
  return 1;
}

// The model test with a "XAgent" nature factory and the agent order queue
// emptied around each test.
class AgentTest : public ModelTest {
 protected:
  class AgentFactory : public QelResource::Factory {
   public:
    explicit AgentFactory(QelImmStr::Dictionary* pDictionary)
        : QelResource::Factory("XAgent", pDictionary, &cv_pFactory) {}
    void deleteResource(QelResource* pResource) override { delete pResource; }
    static inline QelConfig::Object::Factory* cv_pFactory = nullptr;
  };
  class Agent : public TestAgent {
   public:
    using TestAgent::TestAgent;
    QelConfig::Object::Factory* getConfigObjectFactory() const override { return AgentFactory::cv_pFactory; }
  };

  void SetUp() override {
    ModelTest::SetUp();
    agentFactory = std::make_unique<AgentFactory>(QelStructure::current);
    gv_pAgentQueue->cleanup();
  }
  void TearDown() override {
    gv_pAgentQueue->cleanup();
    owner.reset();
    factory.reset();
    agentFactory.reset();
    QelStructure::destroyInstance();
  }
  Agent* makeAgent(const char* name, bool fKeepDisconnected = false) {
    Agent* a = new Agent(source, fKeepDisconnected);
    EXPECT_EQ(a, structure().addResource(a, name)) << name;
    a->setup();
    return a;
  }
  // A new link of the agent in the role to the resource, recorded.
  TestLink* link(TestAgent* a, QelAgent::Role* pRole, QelResource* r) {
    TestLink* l = static_cast<TestLink*>(a->locateOrAddLink(pRole, r, 0));
    if (l != nullptr) a->all.push_back(l);
    return l;
  }
  QelAgent::Role* role(const char* id, int fShared, uint32_t uDisconnectOrderId = 0) {
    return structure().createRole(str(id).getHandle(), fShared, uDisconnectOrderId);
  }
  // The queued agent orders, taken off the queue.
  static std::vector<std::unique_ptr<AgentOrder>> takeOrders() {
    std::vector<std::unique_ptr<AgentOrder>> v;
    while (AgentOrder* p = gv_pAgentQueue->takeOrder()) v.emplace_back(p);
    return v;
  }

  std::unique_ptr<AgentFactory> agentFactory;
};

}  // namespace modeltest
