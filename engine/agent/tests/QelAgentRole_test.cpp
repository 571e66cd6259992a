/*
 * Exercises roles and their orders on agents and resources built by the shared test environment.
 * Harvesting an order has two results, a row in a query table and a queued AgentOrder, so the
 * harvest tests compare QueryTable::read() with takeOrders(). Other tests follow the links between
 * agent, role and resource, the disconnect variable, the role queries, and what happens to orders,
 * links and waiting dependents when a role is deleted and made again. The last test uses no
 * fixture: it records roles in a memory image, destroys the structure and restores them into a new
 * one.
 */
#include <gtest/gtest.h>

#include <string>

#include "persistent/QelPersistentStorage.h"
#include "resource/QelLogic.h"
#include "support/agent_env.h"
#include "support/query_table.h"

namespace {

using namespace modeltest;
typedef QelAgent::Role Role;
typedef QelAgent::Order Order;


// The first list gives the row columns, read below as row[0] agent, row[1] resource, row[2] role
// and row[3] order id. The second gives the columns of each block: variable id, number and text.
// Reordering either list shifts the indexes the tests use.
QueryTable ordersTable() { return QueryTable({0x6021, 0x1011, 0x6011, 0x7010}, {0x2011, 0x2020, 0x2031}); }

class RoleTest : public AgentTest {
 protected:
  // The text of a dictionary index of an answer.
  static std::string at(const outmsg_test::ReadVector& v, uint32_t u) { return u < v.texts.size() ? v.texts[u] : "?"; }
};

TEST_F(RoleTest, HarvestTakesTheOrdersWhoseIdSharesABitInAscendingIdAndQueuesOneAgentOrderEach) {
  Role* pRole = role("Automation", 0);
  // Created as 4, 1, 2, so the ascending order checked below cannot come from the order of
  // creation.
  pRole->createOrder(0x4, ~0u, "stop", nullptr);
  pRole->createOrder(0x1, ~0u, "start", nullptr);
  pRole->createOrder(0x2, ~0u, "reset", nullptr);
  Agent* a = makeAgent("agt");
  Res* r = make("res");
  TestLink* l = link(a, pRole, r);
  ASSERT_NE(nullptr, l);

  QueryTable t = ordersTable();
  // The mask is 0xA, which shares a bit with order 0x2 but not with 0x1 or 0x4, so one order is
  // queued. The mask 0 in the next call adds nothing, and the table must still hold a single row.
  pRole->harvestOrders(a->getId().getHandle(), 0x2 | 0x8, t.table, r);  // 0x8 names no order
  pRole->harvestOrders(a->getId().getHandle(), 0, t.table, r);
  auto orders = takeOrders();
  ASSERT_EQ(1u, orders.size());
  EXPECT_EQ("Automation", orders[0]->role);
  EXPECT_EQ("res", orders[0]->resourceName);
  EXPECT_EQ(0x2u, orders[0]->orderId);
  EXPECT_EQ("", orders[0]->strParmIds[0]) << "an order without variables has empty parameters";
  auto v = t.read();
  ASSERT_EQ(1u, v.tables[0].rows.size());
  const auto& row = v.tables[0].rows[0];
  EXPECT_EQ("agt", at(v, row[0]));
  EXPECT_EQ("res", at(v, row[1]));
  EXPECT_EQ("Automation", at(v, row[2]));
  EXPECT_EQ(0x2u, row[3]);
  EXPECT_TRUE(v.tables[0].blocks[0].empty());

  // All three, in ascending id, each queued in turn.
  pRole->harvestOrders(a->getId().getHandle(), 0x7, nullptr, r);
  // The harvest was given a null table, which does not stop the queueing: 0x7 covers 0x1, 0x2 and
  // 0x4, so three orders wait here.
  orders = takeOrders();
  ASSERT_EQ(3u, orders.size());
  EXPECT_EQ(0x1u, orders[0]->orderId);
  EXPECT_EQ(0x2u, orders[1]->orderId);
  EXPECT_EQ(0x4u, orders[2]->orderId);
  EXPECT_EQ(nullptr, gv_pAgentOrder) << "the current order goes with the queue";
}

TEST_F(RoleTest, SeventeenOrderVariablesFillFifteenParametersAndSeventeenBlocks) {
  Role* pRole = role("Automation", 0);
  Order* o = pRole->createOrder(0x1, ~0u, "start", nullptr);
  Res* r = make("res");
  // v00 .. v16; v03 is number 0 without text, v05 has text only.
  for (int i = 0; i < 17; ++i) {
    char sz[8];
    std::snprintf(sz, sizeof sz, "v%02d", i);
    o->addOrderVariable(sz);
    // The order names v03 but r never gets it. v05 is set with number 0 and a text, so the two
    // zero numbers can be told apart by their text.
    if (i == 3) continue;
    // Odd numbers get the text and even ones a null text: v04 is 104 without text, v07 is 107 with
    // "t".
    r->setVariable(str(sz).getHandle(), i == 5 ? 0 : 100 + i, i % 2 == 1 ? "t" : nullptr, 0, nullptr);
  }
  o->addOrderVariable("v00");  // once only
  ASSERT_EQ(17u, o->getNumOfOrderVariables());
  Agent* a = makeAgent("agt");

  QueryTable t = ordersTable();
  pRole->harvestOrders(a->getId().getHandle(), 0x1, t.table, r);
  auto orders = takeOrders();
  ASSERT_EQ(1u, orders.size());
  const AgentOrder& ao = *orders[0];
  // Parameters follow the set order; map each back by its id.
  int nFilled = 0;
  // An AgentOrder has 15 parameters for the 17 variables, so two are left out, and which two
  // depends on the set order. The table has no such limit and must hold all 17 as blocks.
  for (unsigned i = 0; i < AgentOrder::kNumOfParms; ++i) {
    // Must stay an ASSERT: for an unfilled slot the id would be empty and substr(1) below would
    // throw.
    ASSERT_EQ(3u, ao.strParmIds[i].size()) << i;
    ++nFilled;
    const int n = std::stoi(ao.strParmIds[i].substr(1));
    if (n == 3) {
      EXPECT_EQ(0u, ao.intParms[i]);
      EXPECT_FALSE(ao.strParms[i].has_value());
    } else {
      EXPECT_EQ(n == 5 ? 0u : 100u + n, ao.intParms[i]) << n;
      EXPECT_EQ(n % 2 == 1, ao.strParms[i].has_value()) << n;
    }
  }
  EXPECT_EQ(15, nFilled);
  auto v = t.read();
  ASSERT_EQ(1u, v.tables[0].rows.size());
  const auto& blocks = v.tables[0].blocks[0];
  ASSERT_EQ(17u, blocks.size());
  // v03 may be one of the two variables without a parameter, so its presence is counted in the
  // blocks, where it must appear exactly once.
  int nOnlyName = 0;
  for (const auto& b : blocks) {
    const std::string id = at(v, b[0]);
    if (id == "v03") {
      EXPECT_EQ(0u, b[1]);
      EXPECT_EQ(0u, b[2]);
      ++nOnlyName;
    }
    if (id == "v05") {
      EXPECT_EQ(0u, b[1]);
      EXPECT_EQ("t", at(v, b[2]));
    }
  }
  EXPECT_EQ(1, nOnlyName);
}

TEST_F(RoleTest, AnIssuedOrderResetsItsResetVariablesQuietly) {
  Role* pRole = role("Automation", 0);
  Order* o = pRole->createOrder(0x1, ~0u, "start", nullptr);
  o->addResetVariable("pending/start");
  Res* r = make("res");
  r->setVariable(str("pending/start").getHandle(), 7, static_cast<const char*>(nullptr), 0, nullptr);
  // Created after the variable is set to 7, so that change cannot fill the notices and the empty
  // list below speaks for the reset alone.
  Watcher w(r, "pending/start");
  // No agent is made or linked here; the harvest takes the handle of an agent id, not an agent.
  pRole->harvestOrders(str("agt").getHandle(), 0x1, nullptr, r);
  EXPECT_EQ(0u, num(r, "pending/start"));
  EXPECT_TRUE(w.notices.empty());
}

TEST_F(RoleTest, ADisconnectOrderCarriesConfigPointerAsParameterZero) {
  // The third argument is the role's disconnect order id. harvestOrder() is called with it below
  // although no createOrder() made such an order.
  Role* pRole = role("Automation", 0, 0x1000);
  EXPECT_STREQ("config/pointer", static_cast<const char*>(QelImmStr::getText(Role::getDisconnectOrderVarId())));
  struct Case {
    uint32_t uNumber;
    const char* szText;
  } cases[] = {{5, nullptr}, {0, "host"}};
  QelImmStr agent = str("agt"), gone = str("gone");
  for (const Case& c : cases) {
    QelImmStr text(c.szText, QelStructure::current);
    QelVariable var(Role::getDisconnectOrderVarId(), c.uNumber, text.getHandle());
    QueryTable t = ordersTable();
    // Works from id handles, so no resource named gone has to exist. The number and text of the
    // variable become parameter 0 of the order and the single block of the row.
    pRole->harvestOrder(t.table, 0x1000, agent.getHandle(), gone.getHandle(), &var);
    auto orders = takeOrders();
    ASSERT_EQ(1u, orders.size());
    EXPECT_EQ("gone", orders[0]->resourceName);
    EXPECT_EQ("config/pointer", orders[0]->strParmIds[0]);
    EXPECT_EQ(c.uNumber, orders[0]->intParms[0]);
    // Differs from harvested order variables, where a variable without text leaves strParms
    // without a value.
    ASSERT_TRUE(orders[0]->strParms[0].has_value()) << "the empty text when the variable has none";
    EXPECT_EQ(c.szText != nullptr ? c.szText : "", *orders[0]->strParms[0]);
    auto v = t.read();
    ASSERT_EQ(1u, v.tables[0].blocks[0].size());
    const auto& b = v.tables[0].blocks[0][0];
    EXPECT_EQ("config/pointer", at(v, b[0]));
    EXPECT_EQ(c.uNumber, b[1]);
    // b[2] is a dictionary index and 0 stands for no text, so it is compared as an empty string
    // without a lookup.
    EXPECT_EQ(c.szText != nullptr ? std::string(c.szText) : "", b[2] != 0 ? at(v, b[2]) : "");
  }
}

TEST_F(RoleTest, CreatingAnExistingOrderKeepsItsVariablesAndReplacesItsSettings) {
  Role* pRole = role("Automation", 0);
  Order* o = pRole->createOrder(0x2, 0xF, "old", "lockit");
  EXPECT_TRUE(o->isLockable());
  o->addOrderVariable("a");
  o->addResetVariable("b");
  // An order is identified by its id within the role, so this returns the existing object. The
  // mask goes from 0xF to 0x3, the description is replaced, and the null lock id makes the order
  // no longer lockable, while both variable lists keep their entry.
  EXPECT_EQ(o, pRole->createOrder(0x2, 0x3, "new", nullptr));
  EXPECT_EQ(1u, pRole->getNumOfOrders());
  EXPECT_EQ(0x3u, o->getCounterMask());
  EXPECT_STREQ("new", static_cast<const char*>(o->getDescription().getText()));
  EXPECT_FALSE(o->isLockable());
  EXPECT_EQ(1u, o->getNumOfOrderVariables());
  EXPECT_EQ(1u, o->getNumOfResetVariables());
  IString id;
  o->getConfigObjectId(id);
  EXPECT_STREQ("Automation::2", static_cast<const char*>(id));
  // A reload resets them.
  o->setDefaultConfigState();
  EXPECT_EQ(0u, o->getNumOfOrderVariables());
  EXPECT_EQ(0u, o->getNumOfResetVariables());
  EXPECT_EQ(nullptr, pRole->locateOrder(0x4));
}

TEST_F(RoleTest, LinksComeAndGoWithTheirRoleLinks) {
  Role* pRole = role("Automation", 0);
  Agent* a = makeAgent("agt");
  Res* r = make("res");
  Res* s = make("res2");
  // Set before the link is made, so that the 0 read afterwards can only come from a reset and not
  // from a variable that was never set.
  r->setVariable(pRole->getDisconnectVariable(), 1, "DELETED", 1, nullptr);
  // With 1 as the last argument a missing link is not added: the result is null and neither role
  // links nor the agent's entry in the role appear as a side effect.
  EXPECT_EQ(nullptr, a->locateOrAddLink(pRole, r, 1));
  EXPECT_EQ(0u, a->getNumOfRoleLinks());
  EXPECT_FALSE(pRole->hasAgent(a));

  TestLink* l = link(a, pRole, r);
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(0u, num(r, "agent/Automation/disconnected")) << "a new link resets the disconnect variable";
  EXPECT_EQ(l, a->locateOrAddLink(pRole, r, 0));
  // The agent holds links for this role by now, but none to s, so the lookup still gives null.
  EXPECT_EQ(nullptr, a->locateOrAddLink(pRole, s, 1));
  TestLink* l2 = link(a, pRole, s);
  QelAgent::RoleLinks* pRl = a->locateRoleLinks(pRole);
  ASSERT_NE(nullptr, pRl);
  EXPECT_EQ(2u, pRl->getNumberOfLinks());
  EXPECT_EQ(pRole, l->getRole());
  EXPECT_EQ(a, l->getAgent());
  EXPECT_TRUE(pRole->hasAgent(a));

  // nDeleted is a static count, so the test compares its growth instead of a fixed value.
  const int nDeleted = TestLink::nDeleted;
  TestLink::cv_factory.deleteLink(l);
  EXPECT_EQ(1u, pRl->getNumberOfLinks());
  // The role links go with this link, so pRl must not be used after it.
  TestLink::cv_factory.deleteLink(l2);
  EXPECT_EQ(nDeleted + 2, TestLink::nDeleted);
  EXPECT_EQ(0u, a->getNumOfRoleLinks()) << "the last link takes its role links along";
  EXPECT_FALSE(pRole->hasAgent(a));
}

TEST_F(RoleTest, DisconnectStateIsSetOnlyForANonSharedRoleAndWithIfNotSetOnlyWhereUnset) {
  Role* unique = role("Unique", 0);
  Role* shared = role("Shared", 1);
  Agent* a = makeAgent("agt");
  Res* r = make("r");
  Res* s = make("s");
  link(a, unique, r);
  link(a, unique, s);
  link(a, shared, r);
  // Has to follow the link() calls, because making a link resets the role's disconnect variable
  // and would wipe the 7.
  s->setVariable(unique->getDisconnectVariable(), 7, "EARLIER", 1, nullptr);
  QelImmStr reason("DELETED", QelStructure::current);
  a->locateRoleLinks(shared)->setDisconnectState(1, reason.getHandle(), 0);
  EXPECT_EQ(0u, num(r, "agent/Shared/disconnected"));
  // With 1 as the last argument only unset variables are written: r goes from 0 to 1 and s keeps
  // its 7. The later call with 0 overwrites, so s goes from 7 to 2.
  a->locateRoleLinks(unique)->setDisconnectState(1, reason.getHandle(), 1);
  EXPECT_EQ(1u, num(r, "agent/Unique/disconnected"));
  EXPECT_EQ("DELETED", txt(r, "agent/Unique/disconnected"));
  EXPECT_EQ(7u, num(s, "agent/Unique/disconnected"));
  a->locateRoleLinks(unique)->setDisconnectState(2, reason.getHandle(), 0);
  EXPECT_EQ(2u, num(s, "agent/Unique/disconnected"));
}

TEST_F(RoleTest, QueriesMarkUniquenessTheirOwnWay) {
  Role* unique = role("Unique", 0, 0x1000);
  Role* shared = role("Shared", 1);
  Order* o = unique->createOrder(0x1, 0xFE, "start", nullptr);
  o->addOrderVariable("x");
  o->addResetVariable("y");
  shared->createOrder(0x2, ~0u, "stop", nullptr);
  shared->createOrder(0x4, ~0u, "kill", nullptr);
  Agent* a = makeAgent("agt");
  Res* r = make("r");
  link(a, unique, r);
  link(a, shared, r);

  {  // roles and orders: 0x6030 = 1 for the role that is NOT shared
    QueryTable t({0x6011, 0x6030, 0x6050}, {0x7010, 0x7020, 0x7031});
    structure().queryRolesAndOrders(t.table);
    auto v = t.read();
    ASSERT_EQ(2u, v.tables[0].rows.size());
    // The order of the rows is not assumed; the role name in row[0] selects the expected values.
    for (size_t i = 0; i < 2; ++i) {
      const auto& row = v.tables[0].rows[i];
      const bool fUnique = at(v, row[0]) == "Unique";
      EXPECT_EQ(fUnique ? 1u : 0u, row[1]);
      EXPECT_EQ(fUnique ? 0x1000u : 0u, row[2]);
      ASSERT_EQ(fUnique ? 1u : 2u, v.tables[0].blocks[i].size());
      // The third element is taken from the answer itself, so this checks the order id 0x1 and the
      // counter mask 0xFE but not the description index.
      if (fUnique) EXPECT_EQ((std::vector<uint32_t>{0x1, 0xFE, v.tables[0].blocks[i][0][2]}), v.tables[0].blocks[i][0]);
      else EXPECT_EQ(0x2u, v.tables[0].blocks[i][0][0]) << "ascending id";
    }
  }
  {  // order details: 0x6030 = 1 for the role that IS shared
    QueryTable t({0x6011, 0x6030, 0x6050, 0x7010, 0x7020, 0x7031}, {0x2011});
    structure().queryRolesAndOrderDetails(t.table);
    auto v = t.read();
    // One row per order: start of Unique, stop and kill of Shared. Only start has variables, x and
    // y, which gives it two blocks and the others none.
    ASSERT_EQ(3u, v.tables[0].rows.size());
    for (size_t i = 0; i < 3; ++i) {
      const auto& row = v.tables[0].rows[i];
      const bool fUnique = at(v, row[0]) == "Unique";
      EXPECT_EQ(fUnique ? 0u : 1u, row[1]);
      EXPECT_EQ(fUnique ? 2u : 0u, v.tables[0].blocks[i].size()) << "order then reset variables";
    }
  }
  {  // roles and resources: a row per agent, its links of every role
    QueryTable t({0x6011, 0x6030, 0x6050}, {0x6021, 0x1011});
    structure().queryRolesAndResources(t.table);
    auto v = t.read();
    // Two roles held by one agent give two rows, and the block of the first row already lists both
    // of the agent's links, the one of Unique and the one of Shared.
    ASSERT_EQ(2u, v.tables[0].rows.size());
    ASSERT_EQ(2u, v.tables[0].blocks[0].size());
    EXPECT_EQ("agt", at(v, v.tables[0].blocks[0][0][0]));
    EXPECT_EQ("r", at(v, v.tables[0].blocks[0][0][1]));
  }
  {  // agent resources
    QueryTable t({0x6021, 0x6041}, {0x1011, 0x6011});
    a->queryResources(t.table);
    auto v = t.read();
    ASSERT_EQ(1u, v.tables[0].rows.size());
    EXPECT_EQ("agt", at(v, v.tables[0].rows[0][0]));
    EXPECT_EQ("XAgent", at(v, v.tables[0].rows[0][1]));
    // r is the agent's only resource but is listed once for each role that links it.
    EXPECT_EQ(2u, v.tables[0].blocks[0].size());
  }
}

// A dependent that follows a role by its id.
class RoleWaiter : public QelDependentOn<Role> {
 public:
  // Registers in one of two places: with the role if it exists, otherwise as a broken dependency
  // under the id. pRole tells which, null meaning that it waits.
  explicit RoleWaiter(const char* id) : strId(id, QelStructure::current) {
    if ((pRole = QelStructure::current->locateRole(strId.getHandle())) != nullptr)
      pRole->addDependency(strId.getHandle(), this);
    else
      QelStructure::current->addBrokenDependency(strId.getHandle(), this);
  }
  // Covers both states, so that neither the role nor the structure keeps a pointer to a destroyed
  // waiter.
  ~RoleWaiter() {
    if (pRole != nullptr) pRole->removeDependency(strId.getHandle(), this);
    QelStructure::current->removeBrokenDependencies(this);
  }
  // Moves the registration from the role to the structure's broken dependencies. pRole must be
  // cleared, or the destructor would call into the deleted role.
  void breakDependency(Role* p) override {
    ++nBroken;
    p->removeDependency(strId.getHandle(), this);
    QelStructure::current->addBrokenDependency(strId.getHandle(), this);
    pRole = nullptr;
  }
  // The reverse move: the waiting record is dropped before the waiter joins the new role, which
  // leaves it registered in one place again.
  void restoreDependency(Role* p) override {
    ++nRestored;
    QelStructure::current->removeBrokenDependency(strId.getHandle(), this);
    p->addDependency(strId.getHandle(), this);
    pRole = p;
  }
  QelImmStr strId;
  Role* pRole = nullptr;
  int nBroken = 0, nRestored = 0;
};

TEST_F(RoleTest, ADeletedRoleTakesItsOrdersAndLinksAndIsAwaitedByNameUntilMadeAgain) {
  Role* pRole = role("Automation", 0, 0x1000);
  pRole->createOrder(0x1, ~0u, "start", nullptr);
  Agent* a = makeAgent("agt");
  Res* r = make("r");
  link(a, pRole, r);
  // Waits for a role that has never existed, whereas w loses one that did; both must end up
  // attached by id.
  RoleWaiter early("Later");
  RoleWaiter w("Automation");
  EXPECT_EQ(pRole, w.pRole);
  EXPECT_EQ(1u, structure().getNumOfRoles());

  // Made again under the same id: the same role with new settings.
  EXPECT_EQ(pRole, role("Automation", 1, 0));
  EXPECT_TRUE(pRole->isShared());
  // Only the settings were replaced; the order and the agent's link stay with the role.
  EXPECT_EQ(1u, pRole->getNumOfOrders());
  EXPECT_EQ(1u, a->getNumOfRoleLinks());

  const int nDeleted = TestLink::nDeleted;
  Role::cv_pFactory->deleteConfigObject(pRole);
  EXPECT_EQ(1, w.nBroken);
  EXPECT_EQ(nullptr, w.pRole);
  EXPECT_EQ(0u, a->getNumOfRoleLinks());
  EXPECT_EQ(nDeleted + 1, TestLink::nDeleted);
  EXPECT_EQ(nullptr, structure().locateRole(h("Automation")));

  // A new role under the old id: the waiter is attached to it, but the order start is not carried
  // over. pRole refers to the deleted role and must not be used any more.
  Role* pAgain = role("Automation", 0);
  EXPECT_EQ(1, w.nRestored);
  EXPECT_EQ(pAgain, w.pRole);
  EXPECT_EQ(0u, pAgain->getNumOfOrders());
  Role* pLater = role("Later", 1);
  EXPECT_EQ(pLater, early.pRole);
}

TEST_F(RoleTest, RequiredTriggerIdsAreAwaitedAndHoldAUseOfTheirOwn) {
  Role* pRole = role("Automation", 0);
  QelImmStr id("MyTrigger", QelStructure::current);
  // Read while id holds its own use, so the checks below can count the uses added on top of it.
  const unsigned uUsage = QelImmStr::getUsage(id.getHandle());
  pRole->addRequiredTrigger(id.getHandle());
  // The same id given as text must add neither a second entry nor another use, so three calls
  // leave 2 ids.
  pRole->addRequiredTrigger("MyTrigger");
  pRole->addRequiredTrigger("Other");
  EXPECT_EQ(2u, pRole->getNumOfRequiredTriggerIds());
  EXPECT_EQ(2u, pRole->getNumOfBrokenTriDependencies()) << "no trigger of either id exists";
  EXPECT_NE(nullptr, structure().getBrokenTriggerDependencies().locate(id.getHandle()));
  // The role's own use and the broken-dependency record's.
  EXPECT_EQ(uUsage + 2, QelImmStr::getUsage(id.getHandle()));
  pRole->cleanupRequiredTriggers();
  EXPECT_EQ(0u, pRole->getNumOfRequiredTriggerIds());
  EXPECT_EQ(0u, pRole->getNumOfBrokenTriDependencies());
  EXPECT_EQ(nullptr, structure().getBrokenTriggerDependencies().locate(id.getHandle()));
  // The cleanup has to give back both uses, the role's and that of the waiting record.
  EXPECT_EQ(uUsage, QelImmStr::getUsage(id.getHandle()));
}

TEST(RolePersistence, RolesAndOrdersComeBackWithTheirSettingsVariablesAndRequiredTriggers) {
  using QelPersistent::Storage;
  registerStores();
  Storage::registerStore(QelPersistent::SLOT_AGENT_ROLE, &QelPersistentStore<Role>::create);
  Storage::registerStore(QelPersistent::SLOT_AGENT_ORDER, &QelPersistentStore<Order>::create);
  // Declared outside the block because it must outlive the storage and structure it is taken from;
  // the second half restores from it.
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      // The inner block ends the owner and the id strings before destroyInstance() removes the
      // structure they were made with.
      QelConfigFor<QelPart::Structure>::Owner owner;
      owner.prepareConfigUpdate("src", QelConfig::PartialUpdate);
      QelImmStr id("Automation", QelStructure::current);
      Role* pRole = QelStructure::current->createRole(id.getHandle(), 0, 0x1000);
      pRole->addRequiredTrigger("T1");
      Order* o = pRole->createOrder(0x2, 0xF0, "start", "desiredStatus");
      o->addOrderVariable("x");
      o->addOrderVariable("y");
      o->addResetVariable("z");
      pRole->createOrder(0x8, ~0u, "stop", nullptr);
      QelImmStr shared("Shared", QelStructure::current);
      QelStructure::current->createRole(shared.getHandle(), 1, 0);
      // The order matters: the update is completed, then the stores are brought up to date, and
      // the image is recorded last so that it holds the result.
      owner.completeConfigUpdate();
      storage.updateStores();
      storage.recordImage(image);
    }
    QelStructure::destroyInstance();
  }
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    QelConfigFor<QelPart::Structure>::Owner owner;
    ASSERT_TRUE(storage.loadImage(image));
    storage.restore();
    ASSERT_EQ(2u, QelStructure::current->getNumOfRoles());
    Role* pRole = QelStructure::current->locateRole(QelStructure::current->locateHandle("Automation"));
    ASSERT_NE(nullptr, pRole);
    EXPECT_FALSE(pRole->isShared());
    EXPECT_EQ(0x1000u, pRole->getDisconnectOrderId());
    EXPECT_STREQ("agent/Automation/disconnected",
                 static_cast<const char*>(QelImmStr::getText(pRole->getDisconnectVariable())));
    EXPECT_EQ(1u, pRole->getNumOfRequiredTriggerIds());
    // No trigger T1 exists in the new structure, so the restored role must wait for it again: one
    // id, one broken dependency.
    EXPECT_EQ(1u, pRole->getNumOfBrokenTriDependencies());
    EXPECT_NE(nullptr, pRole->getConfigSource());
    ASSERT_EQ(2u, pRole->getNumOfOrders());
    Order* o = pRole->locateOrder(0x2);
    ASSERT_NE(nullptr, o);
    // The pointer back to the role has to be set anew on restoring and name the role of this
    // structure.
    EXPECT_EQ(pRole, o->getRole());
    EXPECT_EQ(0xF0u, o->getCounterMask());
    EXPECT_STREQ("start", static_cast<const char*>(o->getDescription().getText()));
    EXPECT_STREQ("desiredStatus", static_cast<const char*>(o->getLockRequestId().getText()));
    EXPECT_EQ(2u, o->getNumOfOrderVariables());
    EXPECT_EQ(1u, o->getNumOfResetVariables());
    ASSERT_NE(nullptr, pRole->locateOrder(0x8));
    // Order 0x8 was created with a null lock id, and that absence must survive the round trip too.
    EXPECT_FALSE(pRole->locateOrder(0x8)->isLockable());
    Role* pShared = QelStructure::current->locateRole(QelStructure::current->locateHandle("Shared"));
    ASSERT_NE(nullptr, pShared);
    EXPECT_TRUE(pShared->isShared());
  }
  QelStructure::destroyInstance();
}

}  // namespace
