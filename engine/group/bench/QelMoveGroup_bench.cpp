// One evaluation of a move group of 1,000 members (each with a member
// policy, mixed statuses, the group request's votes in place), side by side
// with std::partial_sort of the same members by the selection key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "group/QelMoveGroup.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

namespace {

constexpr int kMembers = 1000;

// A plain resource whose persistent update does nothing, so saving takes no part in the timings.
class Res : public QelResource {
 public:
  class Factory : public QelResource::Factory {
   public:
    explicit Factory(QelImmStr::Dictionary* pDictionary) : QelResource::Factory("Resource", pDictionary, &cv_pFactory) {}
    void deleteResource(QelResource* pResource) override { delete pResource; }
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;
  explicit Res(QelConfig::Source* pSource) : QelResource(pSource) {}
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override {}
};

class Group : public QelMoveGroup {
 public:
  class Factory : public QelResourceGroup::Factory {
   public:
    Factory() : QelResourceGroup::Factory("Move", 2, &cv_pFactory) {}
    void deleteResource(QelResource* pResource) override { delete pResource; }
    QelResourceGroup* createResourceGroup() override { return new Group; }
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;
  QelResourceGroup::Factory* getResourceGroupFactory() const override {
    return static_cast<QelResourceGroup::Factory*>(cv_pFactory);
  }
  void handlePersistentUpdate() override {}
};

// Members take these in turn by index modulo 8: 0x4 comes three times, so it goes to 375 of the
// 1,000 members, and each other value to 125.
const uint32_t kStatuses[] = {0x4, 0x200, 0x8, 0x100, 0x4, 0x2000, 0x1000, 0x4};

// Builds the setup in dependency order, from the structure to factories, roles, group and members.
// One evaluation comes last, so the timed runs start with the request and its votes already made.
struct Model {
  Model() {
    QelStructure::createInstance();
    factory = std::make_unique<Res::Factory>(QelStructure::current);
    // The bench's own move group takes the place of the structure's.
    delete QelStructure::current->locateResourceGroupFactory(QelImmStr("Move", QelStructure::current).getHandle());
    groupFactory = std::make_unique<Group::Factory>();
    owner = std::make_unique<QelConfigFor<QelPart::Structure>::Owner>();
    source = owner->locateOrAddConfigSource("bench");
    observer = QelStructure::current->createRole(QelImmStr("GroupObserver", QelStructure::current).getHandle(), 1, 0);
    QelStructure::current->createRole(QelImmStr("GroupAutomater", QelStructure::current).getHandle(), 1, 0);
    group = static_cast<Group*>(groupFactory->createResourceGroup());
    QelStructure::current->addResource(group, "G");
    group->setup();
    for (int i = 0; i < kMembers; ++i) {
      std::string name = "m" + std::to_string(i);
      Res* r = new Res(source);
      QelStructure::current->addResource(r, name.c_str());
      r->setup();
      r->setVariable(QelStructure::current->locateHandle("status/observed"), kStatuses[i % 8],
                     static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
      r->setVarInt("status/startable", 1);
      // The remainders by 3, 7 and 5 mix the values independently of the status, which repeats
      // every 8 members.
      r->setVarInt("correlation/isViable", i % 3 == 0 ? 1 : 0);
      r->setVarInt("expected/free/msus", i % 7);
      r->setVarInt("correlation/footprint", i % 5);
      group->addGroupMember(r, r->getId().getHandle());
      // 37 shares no factor with 2400, so the 1,000 preferences all differ, between 200 and 2599.
      // Member 64 gets 2568 and member 65 wraps round to 205.
      group->setGroupMemberPolicy(name.c_str(), ("PREF=" + std::to_string(200 + (i * 37) % 2400)).c_str());
      members.push_back(r);
    }
    QelStructure::current->evaluateGroups();  // the group request and its votes
    QelStructure::current->evaluateVotes();
  }
  // Resets by hand because the unique_ptr members would otherwise be destroyed after this body,
  // when destroyInstance had already removed the structure. The owner goes before the factories.
  ~Model() {
    owner.reset();
    groupFactory.reset();
    factory.reset();
    QelStructure::destroyInstance();
  }
  std::unique_ptr<Res::Factory> factory;
  std::unique_ptr<Group::Factory> groupFactory;
  std::unique_ptr<QelConfigFor<QelPart::Structure>::Owner> owner;
  QelConfig::Source* source = nullptr;
  QelAgent::Role* observer = nullptr;
  Group* group = nullptr;
  std::vector<Res*> members;
};

void BM_MoveGroupEvaluation(benchmark::State& state) {
  Model m;
  for (auto _ : state) {
    // Called directly, so the group is evaluated in each pass whether or not it is queued.
    m.group->evaluate();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_MoveGroupEvaluation)->Unit(benchmark::kMicrosecond);

// The selection key of each member, as the selection orders it.
struct Key {
  int32_t nAdjPref;
  uint32_t uFree;
  uint32_t uFootprint;
  const QelResource* pMember;
};

void BM_PartialSortBySelectionKey(benchmark::State& state) {
  Model m;
  // The adjusted preferences of an evaluation.
  m.group->evaluate();
  std::vector<Key> keys;
  // The callback is a plain function pointer, so the lambda captures nothing and reaches the
  // vector through the void pointer. The cast relies on links of the observer role in a move group
  // being MoveGroupObserverLink objects.
  m.group->locateRoleLinks(m.observer)
      ->iterateLinks(
          [](QelAgent::Link* l, QelAgent*, void* p) {
            auto* link = static_cast<QelMoveGroup::MoveGroupObserverLink*>(l);
            QelResource* r = l->getResource();
            static_cast<std::vector<Key>*>(p)->push_back({link->getAdjPref(), r->getVariable("expected/free/msus"),
                                                          r->getVariable("correlation/footprint"), r});
            return 1;
          },
          &keys);
  // Higher preference first, then more free, then the smaller footprint: at equal preference 6
  // free beats 5, and at equal free a footprint of 0 beats 4.
  auto higher = [](const Key& a, const Key& b) {
    if (a.nAdjPref != b.nAdjPref) return a.nAdjPref > b.nAdjPref;
    if (a.uFree != b.uFree) return a.uFree > b.uFree;
    return a.uFootprint < b.uFootprint;
  };
  for (auto _ : state) {
    // The sort reorders its input, so each pass needs a fresh copy; copying is part of the
    // measured time.
    std::vector<Key> v = keys;
    // A middle of begin + 1 settles the first place alone; the rest stays in unspecified order.
    std::partial_sort(v.begin(), v.begin() + 1, v.end(), higher);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_PartialSortBySelectionKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
