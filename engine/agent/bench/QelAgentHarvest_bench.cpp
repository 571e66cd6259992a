// Harvesting the pending orders of 10,000 resources linked to 100 agents
// (each link one order pending, one order variable each), side by side with
// building the same records in a std::vector.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/QelAgent.h"
#include "interface/AgentOrder.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"

namespace {

constexpr int kResources = 10000;
// Spread evenly, so each agent ends up with 10,000 / 100 = 100 links.
constexpr int kAgents = 100;

class Res : public QelResource {
 public:
  class Factory : public QelResource::Factory {
   public:
    // The base is handed the address of the same static that getConfigObjectFactory returns, so
    // resources find their factory through it.
    explicit Factory(QelImmStr::Dictionary* pDictionary) : QelResource::Factory("Resource", pDictionary, &cv_pFactory) {}
    void deleteResource(QelResource* pResource) override { delete pResource; }
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;
  explicit Res(QelConfig::Source* pSource) : QelResource(pSource) {}
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override {}
};

class BenchLink : public QelAgent::Link {
 public:
  class Factory : public QelAgent::Link::Factory {
   public:
    QelAgent::Link* newLink(QelAgent::RoleLinks* pRl, QelResource* pRes) override { return new BenchLink(pRl, pRes); }
    void deleteLink(QelAgent::Link* pLink) override { delete pLink; }
  };
  static inline Factory cv_factory;
  using QelAgent::Link::Link;
  Factory* getFactory() const override { return &cv_factory; }
  // Collects order ids as bits, so sending the same order twice leaves the mask as it was.
  // BM_HarvestOrders passes this mask on as the orders to harvest.
  void processOrder(QelAgent::Order* pOrder) override { pending |= pOrder->getId(); }
  uint32_t pending = 0;
};

class Agent : public Res, public QelAgent {
 public:
  explicit Agent(QelConfig::Source* pSource) : Res(pSource) {}
  // The vector only remembers the links so that the benchmarks can walk them; deleting a link goes
  // through BenchLink::Factory::deleteLink.
  QelAgent::Link* createLink(QelAgent::RoleLinks* pRl, QelResource* pRes) override {
    BenchLink* l = new BenchLink(pRl, pRes);
    links.push_back(l);
    return l;
  }
  QelImmStr::Handle* getTypeId() const override { return nullptr; }
  QelResource* castToResource() override { return this; }
  std::vector<BenchLink*> links;
};

// The model: a role with orders 0x1 and 0x2, 100 agents, 10,000 resources,
// each linked to one agent with order 0x1 pending.
struct Model {
  Model() {
    QelStructure::createInstance();
    factory = std::make_unique<Res::Factory>(QelStructure::current);
    owner = std::make_unique<QelConfigFor<QelPart::Structure>::Owner>();
    source = owner->locateOrAddConfigSource("bench");
    QelImmStr roleId("Automation", QelStructure::current);
    role = QelStructure::current->createRole(roleId.getHandle(), 1, 0);
    QelAgent::Order* o = role->createOrder(0x1, ~0u, "start", nullptr);
    role->createOrder(0x2, ~0u, "stop", nullptr);
    o->addOrderVariable("x");
    for (int i = 0; i < kAgents; ++i) {
      Agent* a = new Agent(source);
      QelStructure::current->addResource(a, ("agent" + std::to_string(i)).c_str());
      agents.push_back(a);
    }
    QelImmStr x("x", QelStructure::current);
    // Resource i goes to agent i % 100, so res205 is linked to agent5. Its variable x is i + 1,
    // which gives each resource a different, nonzero value.
    for (int i = 0; i < kResources; ++i) {
      Res* r = new Res(source);
      QelStructure::current->addResource(r, ("res" + std::to_string(i)).c_str());
      r->setVariable(x.getHandle(), static_cast<uint32_t>(i + 1), static_cast<const char*>(nullptr), 0, nullptr);
      // The link has to exist before the order is sent, since it is the link's processOrder that
      // records the order as pending.
      r->linkToAgent(role, agents[i % kAgents]);
      r->sendOrder(o);
    }
  }
  // The agent queue is emptied while the structure still exists. The owner and the factory, both
  // made after the structure, go before it does.
  ~Model() {
    gv_pAgentQueue->cleanup();
    owner.reset();
    factory.reset();
    QelStructure::destroyInstance();
  }
  std::unique_ptr<Res::Factory> factory;
  std::unique_ptr<QelConfigFor<QelPart::Structure>::Owner> owner;
  QelConfig::Source* source = nullptr;
  QelAgent::Role* role = nullptr;
  std::vector<Agent*> agents;
};

// The loop leaves the pending masks alone, so each pass harvests the same 10,000 links with order
// 0x1.
void BM_HarvestOrders(benchmark::State& state) {
  Model m;
  for (auto _ : state) {
    for (Agent* a : m.agents)
      for (BenchLink* l : a->links) m.role->harvestOrders(a->getId().getHandle(), l->pending, nullptr, l->getResource());
    // Cleaning up is kept out of the measured time. Without it the harvested orders of one pass
    // would still be queued when the next begins.
    state.PauseTiming();
    gv_pAgentQueue->cleanup();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_HarvestOrders)->Unit(benchmark::kMillisecond);

// The same records, their texts copied the same way, in a std::vector.
struct Record {
  std::string role;
  uint32_t orderId;
  std::string resourceName;
  uint32_t intParm;
  std::string strParmId;
};

// Role, order id and variable name are constants here; the resource name and the value of x are
// read from the model for each link. The vector starts empty in each pass, so its growth is part
// of the measured time.
void BM_VectorOfRecords(benchmark::State& state) {
  Model m;
  for (auto _ : state) {
    std::vector<Record> records;
    for (Agent* a : m.agents)
      for (BenchLink* l : a->links) {
        QelResource* r = l->getResource();
        records.push_back({"Automation", 0x1, static_cast<const char*>(r->getId().getText()), r->getVariable("x"),
                           "x"});
      }
    // Keeps the compiler from dropping the vector, which nothing else reads.
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kResources);
}
BENCHMARK(BM_VectorOfRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
