/*
 * Drives agent proxies through a whole work item: orders, events and messages gather on a proxy
 * and its link instances, and the structure's harvest turns them into output. Harvested orders go
 * to the global agent queue and, when a context is current, into a table of the work item's
 * response. Events and messages become ProxyOutMsg objects hanging on the context, encoded for the
 * agent they are meant for. The tests therefore act first, then call harvestAgentProxies, then
 * read the queue, response or messages back through the reader helpers. The last tests cover links
 * that survive a re-created resource and a restart from a storage image.
 */
#include "agent/QelAgentProxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dvect/qeldvect_inpmsg.h"
#include "interface/AgentOrder.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_context.h"
#include "persistent/QelPersistentStorage.h"
#include "support/model_env.h"
#include "support/outmsg_reader.h"

namespace {

using modeltest::ModelTest;
using modeltest::Res;
using outmsg_test::ReadTable;
using outmsg_test::ReadVector;
using outmsg_test::readBack;
typedef QelAgent::Role Role;
typedef QelAgent::Order Order;
typedef QelAgentProxy::LinkInstance LinkInstance;
typedef QelAgentProxy::OutMsg ProxyOutMsg;

// A model with a work item running: a request partition, its input message
// and a context that the structure names as current; the cluster is
// "VORLA", and the structure's dictionary tracks usage.
class ProxyTest : public ModelTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the lines after it already work on structure().
    ModelTest::SetUp();
    // As the engine runs it: the response's entries hold uses of their texts.
    structure().enableUsageTracking(1);
    // The queue is global and outlives a test, so an order left by an earlier one would be counted
    // by takeOrders here.
    gv_pAgentQueue->cleanup();
    structure().setClusterName("VORLA");
    requestPart = std::make_unique<QelPart::Request>();
    inpMsg = std::make_unique<QelDataVector::InpMsg>(requestPart.get(), QelStructure::current, nullptr);
    context.setInpMsg(inpMsg.get());
    // Tests that need the case without a work item set this back to nullptr. The input message
    // stays, so they can still ask it whether a response was made.
    structure().setCurrentContext(&context);
  }
  void TearDown() override {
    // The order matters: the messages go while the context and structure still exist, then the
    // model objects, then the input message, and only then the structure. The request partition
    // goes last because the input message was built on it.
    dropOutMsgs();
    owner.reset();  // deletes proxies and resources
    factory.reset();
    inpMsg.reset();  // its response holds texts of the structure
    QelStructure::destroyInstance();
    gv_pAgentQueue->cleanup();
    requestPart.reset();
  }

  // A failed creation is recorded here but does not stop the test; the null pointer is still
  // returned.
  QelAgentProxy* proxy(const char* name) {
    QelAgentProxy* p = QelAgentProxy::create(name);
    EXPECT_NE(nullptr, p) << name;
    return p;
  }
  // With the default disconnect order id of 0 the role sends no order when a linked resource goes
  // away.
  Role* role(const char* id, int fShared, uint32_t uDisconnectOrderId = 0) {
    return structure().createRole(str(id).getHandle(), fShared, uDisconnectOrderId);
  }
  // The structure's policy message of the id, with the text.
  QelResource::Message* message(const char* id, const char* text) {
    return structure().createMessage(str(id).getHandle(), str(text).getHandle());
  }
  // Sending an order changes a link's pending set to (pending & uMask) | uId. The default mask
  // keeps all earlier bits, so such an order only adds its own.
  static Order* order(Role* pRole, uint32_t uId, uint32_t uMask = ~0u) {
    return pRole->createOrder(uId, uMask, "order", nullptr);
  }
  // Meant for use after linkToAgent with the same three objects, so that it yields the instance
  // that sendOrder changes.
  static LinkInstance* linkOf(QelAgentProxy* p, Role* pRole, QelResource* r) {
    return static_cast<LinkInstance*>(p->locateOrAddLink(pRole, r, 1));
  }
  // Empties the queue until takeOrder gives null and takes ownership of the orders. A second call
  // returns only what was queued in between, which is how tests show that a harvest added nothing.
  static std::vector<std::unique_ptr<AgentOrder>> takeOrders() {
    std::vector<std::unique_ptr<AgentOrder>> v;
    while (AgentOrder* p = gv_pAgentQueue->takeOrder()) v.emplace_back(p);
    return v;
  }
  // The response of the work item as a reader sees it.
  ReadVector response() {
    QelDataVector::OutMsg* o = inpMsg->getOutMsg(0);
    // The size comes in bytes while the buffer holds 32-bit words, hence the division here and the
    // multiplication by 4 for the reader.
    std::vector<uint32_t> buffer(o->getExternalizedSize(0) / 4);
    o->externalize(buffer.data(), 0, 0, 0);
    return readBack(buffer.data(), buffer.size() * 4);
  }
  // Gives the first table with the id, or null if there is none. The pointer leads into v, so v
  // must stay alive and unchanged while the table is used.
  static const ReadTable* table(const ReadVector& v, uint32_t uId) {
    for (const ReadTable& t : v.tables)
      if (t.id == uId) return &t;
    return nullptr;
  }
  // The value of a fixed column of a row.
  static uint32_t at(const ReadTable& t, size_t row, uint32_t column) {
    // A column's position in t.fixed is also its cell's position in the row. The row index is not
    // checked, so tests assert the number of rows first. For a text column the result is an index
    // into v.texts, not the text itself.
    for (size_t i = 0; i < t.fixed.size(); ++i)
      if (t.fixed[i].first == column) return t.rows[row][i];
    ADD_FAILURE() << "no column " << column;
    return 0;
  }
  // The same lookup for the repeating part of a row: the block index picks the repetition, the
  // column's position in t.block the cell. The caller asserts the number of blocks first.
  static uint32_t blockAt(const ReadTable& t, size_t row, size_t block, uint32_t column) {
    for (size_t i = 0; i < t.block.size(); ++i)
      if (t.block[i] == column) return t.blocks[row][block][i];
    ADD_FAILURE() << "no block column " << column;
    return 0;
  }
  // Copies the pointers out of the context's collection; the messages still belong there. Deleting
  // a message takes it off the collection, so dropOutMsgs needs this copy to loop over while it
  // deletes.
  std::vector<ProxyOutMsg*> outMsgs() const {
    std::vector<ProxyOutMsg*> v;
    QelPCode::Interpreter::Context::CollOfAgentProxyOutMsgs::Cursor c(context.getAgentProxyOutMsgs());
    for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(static_cast<ProxyOutMsg*>(c.element()));
    return v;
  }
  void dropOutMsgs() {
    for (ProxyOutMsg* p : outMsgs()) delete p;
  }
  static ReadVector read(const ProxyOutMsg* p) { return readBack(p->getData(), p->getDataLen()); }
  // The address is the text of the variable; the number 0 beside it plays no part. A proxy whose
  // variable has no text gets no messages sent.
  void setComms(QelResource* r, const char* szAddress) { r->setVar("comms/address", 0, szAddress); }
  void setHostEncoding(QelResource* r) {
    r->setVarInt("comms/encoding/word", 2);
    r->setVarInt("comms/encoding/char", 0x2100);
  }

  std::unique_ptr<QelPart::Request> requestPart;
  std::unique_ptr<QelDataVector::InpMsg> inpMsg;
  QelPCode::Interpreter::Context context;
};

// Orders.

TEST_F(ProxyTest, ACounterMaskClearsAnEarlierOrderAndARepeatedOrderIsHarvestedOnce) {
  QelAgentProxy* p = proxy("agent1");
  Role* pRole = role("Automation", 0);
  Order* o4 = order(pRole, 0x4);
  // The mask ~0x4 clears the bit that o4 sets: (0x4 & ~0x4) | 0x2 leaves 0x2.
  Order* o2 = order(pRole, 0x2, ~0x4u);
  Order* o8 = order(pRole, 0x8);
  Res* r = make("res1");
  r->linkToAgent(pRole, p);
  LinkInstance* l = linkOf(p, pRole, r);
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(p, l->getAgentProxy());
  EXPECT_FALSE(structure().isOnOrdersHarvesting(p));

  r->sendOrder(o4);
  EXPECT_TRUE(structure().isOnOrdersHarvesting(p));
  r->sendOrder(o2);
  EXPECT_EQ(0x2u, l->getPendingOrderIds());
  r->sendOrder(o8);
  // Sending it twice sets the same bit again: 0x2 | 0x8 | 0x8 is 0xA. The link is also on the
  // proxy's pending list just once.
  r->sendOrder(o8);
  EXPECT_EQ(0xAu, l->getPendingOrderIds());
  EXPECT_EQ(1u, p->getPendingLinks().numberOfElements());

  structure().harvestAgentProxies();
  EXPECT_FALSE(structure().isOnOrdersHarvesting(p));
  EXPECT_EQ(0u, l->getPendingOrderIds());
  EXPECT_TRUE(p->getPendingLinks().isEmpty());
  auto orders = takeOrders();
  // One queued order for each bit of 0xA, the lower bit first: 0x2, then 0x8. The response rows
  // below follow the same order.
  ASSERT_EQ(2u, orders.size());
  EXPECT_EQ(0x2u, orders[0]->orderId);
  EXPECT_EQ(0x8u, orders[1]->orderId);
  EXPECT_EQ("res1", orders[0]->resourceName);
  EXPECT_EQ("Automation", orders[0]->role);

  ReadVector v = response();
  const ReadTable* t = table(v, QelDataVector::tidOrders);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(2u, t->rows.size());
  // Name columns hold text indexes and are looked up in v.texts, while the order id column holds
  // the number itself.
  EXPECT_EQ("agent1", v.texts[at(*t, 0, 0x6021)]);
  EXPECT_EQ("res1", v.texts[at(*t, 0, 0x1011)]);
  EXPECT_EQ("Automation", v.texts[at(*t, 0, 0x6011)]);
  EXPECT_EQ(0x2u, at(*t, 0, 0x7010));
  EXPECT_EQ(0x8u, at(*t, 1, 0x7010));

  // Nothing pending: a second harvest adds nothing.
  structure().harvestAgentProxies();
  EXPECT_TRUE(takeOrders().empty());
}

TEST_F(ProxyTest, APendingSetBackToZeroLeavesThePendingListAndTheProxyTheHarvest) {
  QelAgentProxy* p = proxy("agent1");
  Role* pRole = role("Automation", 1);
  Order* o1 = order(pRole, 0x1);
  Order* cancel = order(pRole, 0x0, 0x0);  // clears everything, adds nothing
  Res* a = make("a");
  Res* b = make("b");
  a->linkToAgent(pRole, p);
  b->linkToAgent(pRole, p);
  a->sendOrder(o1);
  b->sendOrder(o1);
  EXPECT_EQ(2u, p->getPendingLinks().numberOfElements());
  // (0x1 & 0x0) | 0x0 is 0, so the link of a leaves the pending list at once. The proxy stays on
  // the harvest because the link of b is still pending.
  a->sendOrder(cancel);
  EXPECT_EQ(1u, p->getPendingLinks().numberOfElements());
  EXPECT_TRUE(structure().isOnOrdersHarvesting(p));
  b->sendOrder(cancel);
  EXPECT_TRUE(p->getPendingLinks().isEmpty());
  EXPECT_FALSE(structure().isOnOrdersHarvesting(p));
  structure().harvestAgentProxies();
  EXPECT_TRUE(takeOrders().empty());
  // With nothing to harvest no response is created either, so the work item does not end up with
  // an empty orders table.
  EXPECT_EQ(nullptr, inpMsg->getOutMsg(1));
}

TEST_F(ProxyTest, TwoProxiesHarvestIntoOneOrdersTable) {
  QelAgentProxy* p1 = proxy("agent1");
  QelAgentProxy* p2 = proxy("agent2");
  Role* pRole = role("Automation", 1);
  Order* o = order(pRole, 0x1);
  Res* r = make("res1");
  r->linkToAgent(pRole, p1);
  // The role is shared, so one resource can have two agents in it, and a single sendOrder reaches
  // both proxies.
  r->linkToAgent(pRole, p2);
  r->sendOrder(o);
  structure().harvestAgentProxies();
  EXPECT_EQ(2u, takeOrders().size());
  ReadVector v = response();
  const ReadTable* t = table(v, QelDataVector::tidOrders);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(2u, t->rows.size());
  EXPECT_EQ("agent1", v.texts[at(*t, 0, 0x6021)]);
  EXPECT_EQ("agent2", v.texts[at(*t, 1, 0x6021)]);
  // The second proxy adds its row to the table the first one started. A table for each proxy would
  // make this 2.
  EXPECT_EQ(1u, inpMsg->getOutMsg(1)->numberOfTables());
}

TEST_F(ProxyTest, WithoutAWorkItemOrdersStillReachTheQueue) {
  // The harvest finds the response through the structure's current context. Without one it has
  // nowhere to write rows, but the queue does not depend on it.
  structure().setCurrentContext(nullptr);
  QelAgentProxy* p = proxy("agent1");
  Role* pRole = role("Automation", 0);
  Res* r = make("res1");
  r->linkToAgent(pRole, p);
  r->sendOrder(order(pRole, 0x1));
  structure().harvestAgentProxies();
  EXPECT_EQ(1u, takeOrders().size());
  EXPECT_EQ(nullptr, inpMsg->getOutMsg(1));
}

// Disconnect orders.

TEST_F(ProxyTest, ADeletedResourceLeavesOneDisconnectOrderWithItsConfigPointer) {
  QelAgentProxy* p = proxy("agent1");
  Role* pRole = role("Automation", 0, 0x1000);
  Res* r = make("res1");
  // Set before the resource is deleted, because the disconnect order has to carry this variable's
  // number and text after the resource itself is gone.
  r->setVar("config/pointer", 7, "obj");
  r->linkToAgent(pRole, p);
  r->sendOrder(order(pRole, 0x1));  // dropped by the disconnect
  // The link is fetched while r still exists. It stays valid after the deletion because it waits
  // for the harvest with its disconnect order, but it must not be used after that harvest.
  LinkInstance* l = linkOf(p, pRole, r);
  factory->deleteResource(r);

  EXPECT_TRUE(l->isDisconnected());
  // The pending 0x1 is dropped, yet the link stays on the pending list: being disconnected is
  // reason enough to be harvested, even with no order bits set.
  EXPECT_EQ(0u, l->getPendingOrderIds());
  EXPECT_EQ("res1", text(l->getDisconnectedResourceHandle()));
  EXPECT_EQ(7u, l->getDisconnectVariable().getNumber());
  EXPECT_EQ(1u, p->getPendingLinks().numberOfElements());
  EXPECT_TRUE(structure().isOnOrdersHarvesting(p));

  structure().harvestAgentProxies();
  auto orders = takeOrders();
  ASSERT_EQ(1u, orders.size());
  EXPECT_EQ(0x1000u, orders[0]->orderId);
  EXPECT_EQ("res1", orders[0]->resourceName);
  EXPECT_EQ("config/pointer", orders[0]->strParmIds[0]);
  EXPECT_EQ(7u, orders[0]->intParms[0]);
  EXPECT_EQ("obj", orders[0]->strParms[0].value_or("<unset>"));
  EXPECT_EQ(0u, p->getNumOfRoleLinks());  // the link instance went with its role links

  ReadVector v = response();
  const ReadTable* t = table(v, QelDataVector::tidOrders);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(1u, t->rows.size());
  EXPECT_EQ("res1", v.texts[at(*t, 0, 0x1011)]);
  ASSERT_EQ(1u, t->blocks[0].size());
  // The saved variable travels as one block of the order's row: its name, the number 7 and the
  // text "obj".
  EXPECT_EQ("config/pointer", v.texts[blockAt(*t, 0, 0, 0x2011)]);
  EXPECT_EQ(7u, blockAt(*t, 0, 0, 0x2020));
  EXPECT_EQ("obj", v.texts[blockAt(*t, 0, 0, 0x2031)]);
}

TEST_F(ProxyTest, TheDisconnectedNameIsHeldUntilTheHarvest) {
  structure().setCurrentContext(nullptr);  // no response to hold the name too
  QelAgentProxy* p = proxy("agent1");
  Role* pRole = role("Automation", 0, 0x1000);
  Res* r = make("gone");
  r->linkToAgent(pRole, p);
  // Only the handle is remembered, as r and its id are gone after the next line.
  QelImmStr::Handle* hName = r->getId().getHandle();
  factory->deleteResource(r);
  // The link's use keeps the name alive.
  QelImmStr keep(hName);
  const uint32_t uHeld = QelImmStr::getUsage(hName);
  structure().harvestAgentProxies();
  EXPECT_EQ(uHeld - 1, QelImmStr::getUsage(hName));
  EXPECT_EQ(1u, takeOrders().size());
}

TEST_F(ProxyTest, NoDisconnectOrderWhenTheRoleHasNoneOrTheyAreSuppressed) {
  QelAgentProxy* p = proxy("agent1");
  Role* none = role("None", 0, 0);
  Role* some = role("Some", 0, 0x1000);
  Res* a = make("a");
  Res* b = make("b");
  a->linkToAgent(none, p);
  b->linkToAgent(some, p);
  factory->deleteResource(a);
  // Suppression is a switch on the structure and is read when the resource is deleted, so it has
  // to surround that call and be set back afterwards.
  structure().setAgentDisconnectOrdersSuppressed(1);
  factory->deleteResource(b);
  structure().setAgentDisconnectOrdersSuppressed(0);
  EXPECT_TRUE(p->getPendingLinks().isEmpty());
  // With no order to wait for, the links are gone right after the deletion, before any harvest
  // runs.
  EXPECT_EQ(0u, p->getNumOfRoleLinks());
  structure().harvestAgentProxies();
  EXPECT_TRUE(takeOrders().empty());
}

// The proxy's own life.

TEST_F(ProxyTest, DeletingAProxyMarksItsNonSharedResourcesDeletedWhereUnset) {
  QelAgentProxy* p = proxy("agent1");
  Role* unique = role("Unique", 0);
  Role* shared = role("Shared", 1);
  Res* fresh = make("fresh");
  Res* marked = make("marked");
  Res* other = make("other");
  fresh->linkToAgent(unique, p);
  marked->linkToAgent(unique, p);
  other->linkToAgent(shared, p);
  // Set before the proxy is deleted, to show that an existing value is kept: this stays 5 and
  // "EARLIER", while the unset variable of fresh becomes 1 and "DELETED".
  marked->setVar("agent/Unique/disconnected", 5, "EARLIER");
  p->getConfigObjectFactory()->deleteConfigObject(p);
  EXPECT_EQ(1u, num(fresh, "agent/Unique/disconnected"));
  EXPECT_EQ("DELETED", txt(fresh, "agent/Unique/disconnected"));
  EXPECT_EQ(5u, num(marked, "agent/Unique/disconnected"));
  EXPECT_EQ("EARLIER", txt(marked, "agent/Unique/disconnected"));
  // The role of other is shared, so losing one agent writes nothing on the resource.
  EXPECT_EQ(0u, num(other, "agent/Shared/disconnected"));
  EXPECT_FALSE(fresh->isLinkedWithAgent(unique, p));
  EXPECT_EQ(0u, unique->getNumOfAgents());
}

TEST_F(ProxyTest, ADeletedProxyLeavesEveryHarvestingList) {
  QelAgentProxy* p = proxy("agent1");
  Role* pRole = role("Automation", 0);
  Res* r = make("res1");
  r->linkToAgent(pRole, p);
  r->sendOrder(order(pRole, 0x1));
  // Asking for the event table is enough to put the proxy on the events harvest; no event data has
  // to be set.
  p->getEventTable(1, 2);
  p->sendMessage("user", message("M1", "text"), nullptr, nullptr);
  EXPECT_TRUE(structure().isOnOrdersHarvesting(p));
  EXPECT_TRUE(structure().isOnEventsHarvesting(p));
  EXPECT_TRUE(structure().isOnMessageHarvesting(p));
  p->getConfigObjectFactory()->deleteConfigObject(p);
  // The harvest must not meet the deleted proxy on any of the three lists. Empty results show that
  // its pending work went with it.
  structure().harvestAgentProxies();
  EXPECT_TRUE(takeOrders().empty());
  EXPECT_TRUE(outMsgs().empty());
}

TEST_F(ProxyTest, TheVorlaAgentIsMadeOnlyByTheHostAndAlwaysHasADestination) {
  EXPECT_FALSE(QelAgentProxy::mayCreate("VORLA_Agent/AGT"));
  // The rule applies to the exact name: one more character makes it an ordinary one.
  EXPECT_TRUE(QelAgentProxy::mayCreate("VORLA_Agent/AGT2"));
  EXPECT_EQ(nullptr, QelAgentProxy::create("VORLA_Agent/AGT"));
  EXPECT_EQ(nullptr, structure().locateResource("VORLA_Agent/AGT"));
  EXPECT_EQ(nullptr, g_pVorlaAgent);

  QelAgentProxy* p;
  {
    // Creation of the reserved name is allowed while this object lives. The inner block ends that
    // permission right after the create call.
    QelAgentProxy::HostCreation host;
    p = QelAgentProxy::create("VORLA_Agent/AGT");
  }
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(p, g_pVorlaAgent);
  EXPECT_EQ(0u, num(p, "comms/address"));
  // The address text defaults to the variable's own name. As it is not missing, the proxy's events
  // are sent even though no address was ever set.
  EXPECT_EQ("comms/address", txt(p, "comms/address"));
  EXPECT_EQ("XAgent", text(p->getTypeId()));
  EXPECT_EQ("ExternalAgents", text(p->getConfigSource()->getId().getHandle()));

  p->getEventTable(0x10, 0x20);
  structure().harvestAgentProxies();
  ASSERT_EQ(1u, outMsgs().size());
  EXPECT_EQ("comms/address", outMsgs()[0]->getCommsAddress());
  EXPECT_EQ(ProxyOutMsg::EVENTS, outMsgs()[0]->getContentsType());

  p->getConfigObjectFactory()->deleteConfigObject(p);
  // The global pointer is cleared with the proxy, so it does not point to a deleted object.
  EXPECT_EQ(nullptr, g_pVorlaAgent);
}

TEST_F(ProxyTest, CreatingAnExistingNameGivesTheProxyOrNothing) {
  QelAgentProxy* p = proxy("agent1");
  EXPECT_EQ(p, QelAgentProxy::create("agent1"));
  make("plain");
  // The name is taken by a resource that is not a proxy, so the result is null instead of a
  // wrongly typed object.
  EXPECT_EQ(nullptr, QelAgentProxy::create("plain"));
  EXPECT_EQ(nullptr, QelAgentProxy::create(nullptr));
}

// Events and messages.

TEST_F(ProxyTest, EventsBecomeOneEventsVectorForTheCommsAddressWithTheirSubscribers) {
  QelAgentProxy* p = proxy("agent1");
  setComms(p, "host:1234");
  // The getter only looks and does not create a table; getEventTable does.
  EXPECT_EQ(nullptr, p->getEventsTable());
  p->saveEventSubscriber("nobody");  // no events table: nothing
  EXPECT_FALSE(structure().isOnEventsHarvesting(p));

  QelDataVector::OutMsg::Table* t = p->getEventTable(0x1, 0x2);
  ASSERT_NE(nullptr, t);
  EXPECT_TRUE(structure().isOnEventsHarvesting(p));
  t->addBlock(0, nullptr);
  t->setData(0x16040, nullptr, 1u);
  t->setData(0x16071, nullptr, "res1");
  p->saveEventSubscriber("sub1");
  p->saveEventSubscriber("sub2");
  // The same table comes back with a new row for the second event. Subscribers saved from here on
  // belong to that row.
  EXPECT_EQ(t, p->getEventTable(0x3, 0x4));
  p->saveEventSubscriber("sub3");

  structure().harvestAgentProxies();
  EXPECT_FALSE(structure().isOnEventsHarvesting(p));
  EXPECT_EQ(nullptr, p->getEventsTable());
  EXPECT_EQ(nullptr, p->getEventSubscriptionsTable());
  ASSERT_EQ(1u, outMsgs().size());
  const ProxyOutMsg* m = outMsgs()[0];
  EXPECT_EQ("host:1234", m->getCommsAddress());
  EXPECT_EQ(ProxyOutMsg::EVENTS, m->getContentsType());
  EXPECT_EQ(&context, m->getContext());
  ReadVector v = read(m);
  const ReadTable* events = table(v, QelDataVector::tidEvents);
  const ReadTable* subs = table(v, QelDataVector::tidEventSubscriptions);
  ASSERT_NE(nullptr, events);
  ASSERT_NE(nullptr, subs);
  EXPECT_EQ("VORLA", v.texts[events->clusterIndex]);
  ASSERT_EQ(2u, events->rows.size());
  EXPECT_EQ(0x1u, at(*events, 0, 0x16010));
  EXPECT_EQ(0x2u, at(*events, 0, 0x16020));
  EXPECT_EQ(0x3u, at(*events, 1, 0x16010));
  ASSERT_EQ(1u, events->blocks[0].size());
  EXPECT_EQ("res1", v.texts[blockAt(*events, 0, 0, 0x16071)]);
  // One subscription row for each event, in the same order, and one block for each subscriber:
  // sub1 and sub2 in row 0, sub3 in row 1.
  ASSERT_EQ(2u, subs->rows.size());
  ASSERT_EQ(2u, subs->blocks[0].size());
  EXPECT_EQ("sub1", v.texts[blockAt(*subs, 0, 0, 0x16081)]);
  EXPECT_EQ("sub2", v.texts[blockAt(*subs, 0, 1, 0x16081)]);
  ASSERT_EQ(1u, subs->blocks[1].size());
  EXPECT_EQ("sub3", v.texts[blockAt(*subs, 1, 0, 0x16081)]);

  // Deleting a message also takes it off the context, so TearDown does not meet it again.
  delete m;
  EXPECT_TRUE(outMsgs().empty());
}

TEST_F(ProxyTest, WithoutCommsAddressTextEventsAndMessagesAreDropped) {
  QelAgentProxy* p = proxy("agent1");
  p->setVarInt("comms/address", 5);  // a number, no text
  p->getEventTable(1, 2);
  p->sendMessage("user", message("M1", "text"), nullptr, nullptr);
  structure().harvestAgentProxies();
  EXPECT_TRUE(outMsgs().empty());
  // Dropped means cleared, not kept for later: the tables are gone and the proxy leaves both
  // harvesting lists.
  EXPECT_EQ(nullptr, p->getEventsTable());
  EXPECT_EQ(nullptr, p->getMessagesTable());
  EXPECT_FALSE(structure().isOnEventsHarvesting(p));
  EXPECT_FALSE(structure().isOnMessageHarvesting(p));
}

TEST_F(ProxyTest, MessagesBecomeAMessagesVectorInTheAgentsEncoding) {
  struct Case {
    bool fHostEncoding;
    bool fOtherOrder;
  };
  // Without the encoding variables the data reads back with otherOrder set; with them it does not.
  // The texts and rows must be the same in both runs.
  for (Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.fHostEncoding);
    // The messages of the first run would still hang on the context and spoil the count of one
    // below. Each run also uses its own proxy name, since both proxies live in one structure.
    dropOutMsgs();
    QelAgentProxy* p = proxy(c.fHostEncoding ? "hostEnc" : "defaultEnc");
    setComms(p, "dest");
    if (c.fHostEncoding) setHostEncoding(p);
    p->sendMessage("user1", message("MSG1", "hello"), str("res1").getHandle(), nullptr);
    p->sendMessage("user2", message("MSG2", "bye"), nullptr, nullptr);
    EXPECT_TRUE(structure().isOnMessageHarvesting(p));
    structure().harvestAgentProxies();
    ASSERT_EQ(1u, outMsgs().size());
    const ProxyOutMsg* m = outMsgs()[0];
    EXPECT_EQ(ProxyOutMsg::MESSAGES, m->getContentsType());
    ReadVector v = read(m);
    EXPECT_EQ(c.fOtherOrder, v.otherOrder);
    const ReadTable* t = table(v, QelDataVector::tidMessages);
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(2u, t->rows.size());
    EXPECT_EQ("user1", v.texts[at(*t, 0, 0xa011)]);
    EXPECT_EQ("MSG1", v.texts[at(*t, 0, 0xa021)]);
    EXPECT_EQ("hello", v.texts[at(*t, 0, 0xa031)]);
    // The resource is passed on as a block: the first message names res1 and has one, the second
    // was sent with a null handle and has none.
    ASSERT_EQ(1u, t->blocks[0].size());
    EXPECT_EQ("res1", v.texts[blockAt(*t, 0, 0, 0xa041)]);
    EXPECT_TRUE(t->blocks[1].empty());
  }
}

// Links of a re-created resource.

TEST_F(ProxyTest, SeventeenSavedLinksComeBackOnTheNewResource) {
  QelAgentProxy* p = proxy("agent1");
  QelAgentProxy* gone = proxy("agent2");
  std::vector<Role*> roles;
  Res* r = make("res1");
  for (int i = 0; i < 17; ++i) {
    roles.push_back(role(("Role" + std::to_string(i)).c_str(), 1));
    r->linkToAgent(roles.back(), p);
  }
  r->linkToAgent(roles[0], gone);

  // Starts the recording, so it must come before the deletion, which is what unlinks the resource.
  // The 17 links to p and the one to gone make 18.
  FIX_GROUP_NATURE_CHANGE_SaveAgentLinksInfo();
  factory->deleteResource(r);
  EXPECT_EQ(18u, FIX_GROUP_NATURE_CHANGE_NumOfSavedAgentLinks());
  gone->getConfigObjectFactory()->deleteConfigObject(gone);  // its saved link names nothing now
  Res* again = make("res1");
  FIX_GROUP_NATURE_CHANGE_RestoreAgentLinksInfo(again);
  // The list is emptied as a whole, including the entry whose proxy no longer exists. That entry
  // is skipped, so 17 links come back, not 18.
  EXPECT_EQ(0u, FIX_GROUP_NATURE_CHANGE_NumOfSavedAgentLinks());
  for (Role* pRole : roles) EXPECT_TRUE(again->isLinkedWithAgent(pRole, p)) << text(pRole->getId().getHandle());
  EXPECT_EQ(17u, p->getNumOfRoleLinks());

  // Saving is off again: further links go unrecorded.
  again->unlinkFromAgent(roles[0], p);
  EXPECT_EQ(0u, FIX_GROUP_NATURE_CHANGE_NumOfSavedAgentLinks());
}

// Persistence.

TEST(ProxyPersistence, ProxiesAndTheirConnectedLinksComeBack) {
  using QelPersistent::Storage;
  modeltest::registerStores();
  Storage::registerStore(QelPersistent::SLOT_AGENT_ROLE, &QelPersistentStore<Role>::create);
  Storage::registerStore(QelPersistent::SLOT_AGENT_ORDER, &QelPersistentStore<Order>::create);
  Storage::registerStore(QelPersistent::SLOT_AGENT_PROXY, &QelPersistentStore<QelAgentProxy>::create);
  Storage::registerStore(QelPersistent::SLOT_AGENT_PROXY_LINK_INSTANCE, &QelPersistentStore<LinkInstance>::create);
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      // Factory and owner sit in an inner block so that they end before destroyInstance. The
      // owner, declared last, goes first, the same order as in TearDown.
      Res::Factory factory(QelStructure::current);
      QelConfigFor<QelPart::Structure>::Owner owner;
      QelImmStr id("Automation", QelStructure::current);
      Role* pRole = QelStructure::current->createRole(id.getHandle(), 0, 0x1000);
      QelAgentProxy* p = QelAgentProxy::create("agent1");
      ASSERT_NE(nullptr, p);
      p->setVariable(p->getCommsAddressVariable(), 0, "host:1", 1, nullptr);
      Res* r = new Res(owner.locateOrAddConfigSource("src"));
      QelStructure::current->addResource(r, "res1");
      r->setup();
      r->linkToAgent(pRole, p);
      // The stores are brought up to date before the image is taken, while the objects are still
      // alive.
      storage.updateStores();
      storage.recordImage(image);
    }
    QelStructure::destroyInstance();
  }
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    Res::Factory factory(QelStructure::current);
    QelConfigFor<QelPart::Structure>::Owner owner;
    ASSERT_TRUE(storage.loadImage(image));
    storage.restore();
    // Everything is looked up again by name, as the pointers from the first structure are no
    // longer valid. Only what the image carried can be found.
    QelResource* pAgent = QelStructure::current->locateResource("agent1");
    ASSERT_NE(nullptr, pAgent);
    ASSERT_NE(nullptr, pAgent->castToAgent());
    QelAgentProxy* p = pAgent->castToAgent()->castToProxy();
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("host:1", p->getVarStr("comms/address"));
    Role* pRole = QelStructure::current->locateRole(QelStructure::current->locateHandle("Automation"));
    ASSERT_NE(nullptr, pRole);
    QelResource* r = QelStructure::current->locateResource("res1");
    ASSERT_NE(nullptr, r);
    EXPECT_TRUE(r->isLinkedWithAgent(pRole, p));
    EXPECT_EQ(1u, p->getNumOfRoleLinks());
  }
  QelStructure::destroyInstance();
}

}  // namespace
