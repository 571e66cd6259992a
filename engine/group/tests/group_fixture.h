// Groups for the group tests: concrete basic, vorla, move and server groups
// with their nature factories, which count persistent updates and take the
// place of the structure's own instance factories, made directly in a model
// test's structure, with the two group roles and helpers
// that set a member's status and read a group's status variables.
#pragma once

#include <memory>
#include <string>

#include "group/QelBasicGroup.h"
#include "group/QelServerGroup.h"
#include "group/QelVorlaGroup.h"
#include "relationship/QelRelationship.h"
#include "support/agent_env.h"

namespace grouptest {

template <class Base, unsigned NatureId>
class Group : public Base {
 public:
  class Factory : public QelResourceGroup::Factory {
   public:
    explicit Factory(const char* szName) : QelResourceGroup::Factory(szName, NatureId, &cv_pFactory) {}
    void deleteResource(QelResource* pResource) override { delete pResource; }
    QelResourceGroup* createResourceGroup() override { return new Group; }
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  QelResourceGroup::Factory* getResourceGroupFactory() const override {
    return static_cast<QelResourceGroup::Factory*>(cv_pFactory);
  }
  void handlePersistentUpdate() override { ++nPersistentUpdates; }
  uint32_t getGroupRequestPrtyAdj() const override { return uPrtyAdj; }

  int nPersistentUpdates = 0;
  // The kind's own nesting step unless a test sets another.
  uint32_t uPrtyAdj = Base::getGroupRequestPrtyAdj();
};

typedef Group<QelBasicGroup, 1> BasicGroup;
typedef Group<QelVorlaGroup, 8> VorlaGroup;
typedef Group<QelMoveGroup, 2> MoveGroup;
typedef Group<QelServerGroup, 4> ServerGroup;

typedef QelLogic::ObservedStatus::Bit Status;

class GroupTest : public modeltest::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // The structure's own natures give way to the test's.
    for (const char* szNature : {"Basic", "Vorla", "Move", "Server"})
      delete structure().locateResourceGroupFactory(h(szNature));
    basicFactory = std::make_unique<BasicGroup::Factory>("Basic");
    vorlaFactory = std::make_unique<VorlaGroup::Factory>("Vorla");
    moveFactory = std::make_unique<MoveGroup::Factory>("Move");
    serverFactory = std::make_unique<ServerGroup::Factory>("Server");
  }
  void TearDown() override {
    // The groups outlive their factories: the structure deletes them plainly.
    basicFactory.reset();
    vorlaFactory.reset();
    moveFactory.reset();
    serverFactory.reset();
    AgentTest::TearDown();
  }

  // Both group roles, shared.
  void makeRoles() {
    observer = role(QelLogic::AgentRole::GroupObserver::cv_szId, 1);
    automater = role(QelLogic::AgentRole::GroupAutomater::cv_szId, 1);
  }
  template <class G>
  G* makeGroup(const char* name, QelResourceGroup::Factory* pFactory) {
    auto* g = static_cast<G*>(pFactory->createResourceGroup());
    EXPECT_EQ(g, structure().addResource(g, name)) << name;
    g->setup();
    return g;
  }
  BasicGroup* basic(const char* name) { return makeGroup<BasicGroup>(name, basicFactory.get()); }
  VorlaGroup* vorla(const char* name) { return makeGroup<VorlaGroup>(name, vorlaFactory.get()); }
  MoveGroup* move(const char* name) { return makeGroup<MoveGroup>(name, moveFactory.get()); }
  ServerGroup* server(const char* name) { return makeGroup<ServerGroup>(name, serverFactory.get()); }

  // A member of the status, startable unless told otherwise, added to the
  // group.
  modeltest::Res* member(QelResourceGroup* g, const char* name, uint32_t uStatus, bool fStartable = true) {
    modeltest::Res* r = make(name);
    setStatus(r, uStatus, fStartable);
    EXPECT_EQ(1, g->addGroupMember(r, r->getId().getHandle())) << name;
    return r;
  }
  static void setStatus(QelResource* r, uint32_t uStatus, bool fStartable = true) {
    r->setVariable(QelLogic::ObservedStatus::cv_hVariableId, uStatus, static_cast<QelImmStr::Handle*>(nullptr), 0,
                   nullptr);
    r->setVariable(QelLogic::StartableStatus::cv_hVariableId, fStartable ? 1u : 2u,
                   static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  }
  // The observed status of the resource as its text.
  static std::string status(const QelResource* r) {
    const char* sz =
        QelLogic::ObservedStatus::cv_szText[QelLogic::ObservedStatus::bit2num(num(r, "status/observed"))];
    return sz != nullptr ? sz : "?";
  }
  void evaluate() { structure().evaluateGroups(); }

  std::unique_ptr<BasicGroup::Factory> basicFactory;
  std::unique_ptr<VorlaGroup::Factory> vorlaFactory;
  std::unique_ptr<MoveGroup::Factory> moveFactory;
  std::unique_ptr<ServerGroup::Factory> serverFactory;
  QelAgent::Role* observer = nullptr;
  QelAgent::Role* automater = nullptr;
};

}  // namespace grouptest
