#include "resource/QelDependencies.h"

#include <gtest/gtest.h>

#include <vector>

#include "structure/QelStructure.h"

namespace {

struct Target {};
class Dep;
typedef QelDependencies<QelPart::Structure, Target, Dep> Deps;

// A dependent that, when told, leaves the registry it is walked from (or,
// when asked to misbehave, stays).
class Dep : public QelDependentOn<Target> {
 public:
  Dep(Deps* pDeps, QelImmStr::Handle* hName, bool fLeave = true) : iv_pDeps(pDeps), iv_hName(hName), iv_fLeave(fLeave) {}
  void breakDependency(Target* p) override { told(p, nBroken); }
  void restoreDependency(Target* p) override { told(p, nRestored); }
  int nBroken = 0;
  int nRestored = 0;
  Target* pLast = nullptr;

 private:
  void told(Target* p, int& n) {
    ++n;
    pLast = p;
    if (iv_fLeave) iv_pDeps->remove(iv_hName, this);
  }
  Deps* iv_pDeps;
  QelImmStr::Handle* iv_hName;
  bool iv_fLeave;
};

class DependenciesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QelStructure::createInstance();
    a = QelImmStr("a", QelStructure::current);
    b = QelImmStr("b", QelStructure::current);
  }
  void TearDown() override {
    deps.cleanupDeps();
    a.setToNull();
    b.setToNull();
    QelStructure::destroyInstance();
  }
  static int collect(QelImmStr::Handle* h, void* p) {
    static_cast<std::vector<QelImmStr::Handle*>*>(p)->push_back(h);
    return 1;
  }
  QelImmStr a, b;
  Deps deps;
  Target target;
};

TEST_F(DependenciesTest, AddIsIdempotentAndRemoveEmptiesTheRegistry) {
  Dep d(&deps, a.getHandle());
  EXPECT_TRUE(deps.isEmpty());
  deps.add(a.getHandle(), &d);
  deps.add(a.getHandle(), &d);
  EXPECT_EQ(2u, QelImmStr::getUsage(a.getHandle())) << "the entry holds one use of the name";
  EXPECT_EQ(0, deps.remove(b.getHandle(), &d));
  EXPECT_EQ(1, deps.remove(a.getHandle(), &d));
  EXPECT_TRUE(deps.isEmpty());
  EXPECT_EQ(1u, QelImmStr::getUsage(a.getHandle()));
  EXPECT_EQ(0, deps.remove(a.getHandle(), &d));
}

TEST_F(DependenciesTest, RemoveFromAllNamesAndIterate) {
  Dep d(&deps, nullptr), other(&deps, nullptr);
  deps.add(a.getHandle(), &d);
  deps.add(b.getHandle(), &d);
  deps.add(b.getHandle(), &other);
  std::vector<QelImmStr::Handle*> names;
  EXPECT_EQ(1, deps.iterateDependencies(&collect, &d, &names));
  EXPECT_EQ(2u, names.size());
  deps.remove(&d);
  EXPECT_EQ(nullptr, deps.locate(a.getHandle()));
  ASSERT_NE(nullptr, deps.locate(b.getHandle()));
  EXPECT_TRUE(deps.locate(b.getHandle())->contains(&other));
  deps.remove(&other);
  EXPECT_TRUE(deps.isEmpty());
  names.clear();
  EXPECT_EQ(1, deps.iterateDependencies(&collect, &d, &names));
  EXPECT_TRUE(names.empty());
}

TEST_F(DependenciesTest, RestoreTellsEachWaitingDependentOnceWhileTheyLeave) {
  std::vector<std::unique_ptr<Dep>> ds;
  for (int i = 0; i < 3; ++i) {
    ds.push_back(std::make_unique<Dep>(&deps, a.getHandle()));
    deps.add(a.getHandle(), ds.back().get());
  }
  Dep onB(&deps, b.getHandle());
  deps.add(b.getHandle(), &onB);
  deps.restore(&target, a.getHandle());
  for (auto& d : ds) {
    EXPECT_EQ(1, d->nRestored);
    EXPECT_EQ(&target, d->pLast);
  }
  EXPECT_EQ(0, onB.nRestored);
  EXPECT_EQ(nullptr, deps.locate(a.getHandle()));
  deps.restore(&target, a.getHandle());  // nobody waits: nothing
  // The last dependent of the last name leaves during the walk.
  deps.restore(&target, b.getHandle());
  EXPECT_EQ(1, onB.nRestored);
  EXPECT_TRUE(deps.isEmpty());
}

TEST_F(DependenciesTest, BreakAllTellsEveryNameAndEndsEmpty) {
  Dep d1(&deps, a.getHandle()), d2(&deps, a.getHandle()), d3(&deps, b.getHandle());
  deps.add(a.getHandle(), &d1);
  deps.add(a.getHandle(), &d2);
  deps.add(b.getHandle(), &d3);
  deps.breakAll(&target);
  EXPECT_EQ(1, d1.nBroken);
  EXPECT_EQ(1, d2.nBroken);
  EXPECT_EQ(1, d3.nBroken);
  EXPECT_TRUE(deps.isEmpty());
}

TEST_F(DependenciesTest, ADependentThatStaysIsToldOnce) {
  Dep stays(&deps, a.getHandle(), false), leaves(&deps, a.getHandle());
  deps.add(a.getHandle(), &stays);
  deps.add(a.getHandle(), &leaves);
  deps.breakAll(&target);
  EXPECT_EQ(1, stays.nBroken);
  EXPECT_EQ(1, leaves.nBroken);
  EXPECT_TRUE(deps.isEmpty());
}

}  // namespace

namespace {

// A dependent waiting for a trigger and a role by name in the structure.
class Waiter : public QelDependentOn<QelTrigger>, public QelDependentOn<QelAgent::Role> {
 public:
  void breakDependency(QelTrigger*) override {}
  void restoreDependency(QelTrigger* p) override {
    pTrigger = p;
    QelStructure::current->removeBrokenDependency(hName, static_cast<QelDependentOn<QelTrigger>*>(this));
  }
  void breakDependency(QelAgent::Role*) override {}
  void restoreDependency(QelAgent::Role* p) override { pRole = p; }
  QelImmStr::Handle* hName = nullptr;
  QelTrigger* pTrigger = nullptr;
  QelAgent::Role* pRole = nullptr;
};

TEST_F(DependenciesTest, TheStructureKeepsWaitersForTriggersAndRolesApart) {
  Waiter w;
  w.hName = a.getHandle();
  QelStructure& s = *QelStructure::current;
  s.addBrokenDependency(a.getHandle(), static_cast<QelDependentOn<QelTrigger>*>(&w));
  s.addBrokenDependency(a.getHandle(), static_cast<QelDependentOn<QelAgent::Role>*>(&w));
  // Only addresses are handed on; these stand for objects of the names.
  int trigger = 0;
  s.getBrokenTriggerDependencies().restore(reinterpret_cast<QelTrigger*>(&trigger), a.getHandle());
  EXPECT_EQ(reinterpret_cast<QelTrigger*>(&trigger), w.pTrigger);
  EXPECT_EQ(nullptr, w.pRole);
  EXPECT_TRUE(s.getBrokenTriggerDependencies().isEmpty());
  EXPECT_FALSE(s.getBrokenRoleDependencies().isEmpty());
  s.removeBrokenDependencies(static_cast<QelDependentOn<QelAgent::Role>*>(&w));
  EXPECT_TRUE(s.getBrokenRoleDependencies().isEmpty());
}

}  // namespace
