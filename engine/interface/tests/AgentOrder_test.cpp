// The agent order queue and the reading of orders through the exported
// functions the host uses.
#include "interface/AgentOrder.h"

#include <gtest/gtest.h>

#include <string>

#include "interface/qel_zandu.h"
#include "structure/QelStructure.h"

namespace {

// Each test gets an engine of its own, made before the body runs because order() interns its texts
// in QelStructure::current.
class AgentOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { e = new_Qel_ZANDU(); }
  void TearDown() override { delete_Qel_ZANDU(e); }

  // The two interned texts are locals that let go of their handles on return, so the order has to
  // keep the texts alive itself; the tests read "r" and "Automation" afterwards.
  AgentOrder* order(const char* szResource, uint32_t uId) {
    QelImmStr res(szResource, QelStructure::current), role("Automation", QelStructure::current);
    return new AgentOrder(res.getHandle(), role.getHandle(), uId);
  }

  Qel_ZANDU* e = nullptr;
};

TEST_F(AgentOrderTest, OrdersLeaveTheQueueInTheirOrder) {
  AgentQueue* q = new AgentQueue;
  EXPECT_FALSE(AgentQueueHasMoreOrders(q));
  EXPECT_EQ(nullptr, AgentQueueDequeue(q));
  for (uint32_t u : {1u, 2u, 3u}) q->enqueueOrder(order("r", u));
  for (uint32_t u : {1u, 2u, 3u}) {
    ASSERT_TRUE(AgentQueueHasMoreOrders(q));
    AgentOrder* o = AgentQueueDequeue(q);
    EXPECT_EQ(u, getOrderId(o));
    EXPECT_STREQ("r", getOrderName(o));
    EXPECT_STREQ("Automation", getOrderRole(o));
    delete_AgentOrder(o);
  }
  EXPECT_FALSE(AgentQueueHasMoreOrders(q));
  q->enqueueOrder(order("late", 4));  // head and tail again
  AgentOrder* o = AgentQueueDequeue(q);
  EXPECT_EQ(4u, getOrderId(o));
  EXPECT_EQ(nullptr, AgentQueueDequeue(q));
  delete_AgentOrder(o);
  delete_AgentOrder(nullptr);
  q->enqueueOrder(order("left", 5));
  delete_AgentQueue(q);  // with the order still in it (the leak check)
}

TEST_F(AgentOrderTest, ParametersAreFoundByIdInTheLowestSlot) {
  AgentOrder* o = order("r", 1);
  o->setParm(0, "a", 7, "seven");
  // The number is stored as a 32-bit word and read as a signed Qel_Int, so 0xFFFFFFFF comes back
  // as -1 below.
  o->setParm(1, "b", 0xFFFFFFFFu, nullptr);
  // The name of slot 0 again: the search must stop at the lower slot and answer 7 and "seven", not
  // 9 and "nine".
  o->setParm(2, "a", 9, "nine");
  Qel_Int n = 42;
  const char* sz = "unchanged";
  EXPECT_FALSE(find_inAgentOrder(o, "zz", &n, &sz));
  EXPECT_EQ(42, n);
  EXPECT_STREQ("unchanged", sz);
  EXPECT_FALSE(find_inAgentOrder(o, "A", &n, &sz)) << "case-sensitive";

  EXPECT_TRUE(find_inAgentOrder(o, "a", &n, &sz));
  EXPECT_EQ(7, n);
  EXPECT_STREQ("seven", sz);
  EXPECT_TRUE(find_inAgentOrder(o, "b", &n, &sz));
  EXPECT_EQ(-1, n);
  EXPECT_STREQ("", sz) << "a variable without text";
  // Slots 0 to 2 are taken, so the empty name matches a slot not yet set, which reads as 0 and an
  // empty text.
  EXPECT_TRUE(find_inAgentOrder(o, "", &n, &sz)) << "the first free slot";
  EXPECT_EQ(0, n);
  EXPECT_STREQ("", sz);

  sz = "kept";
  EXPECT_TRUE(find_inAgentOrder(o, "a", &n, nullptr));
  EXPECT_TRUE(find_inAgentOrder(o, "a", nullptr, &sz)) << "no number wanted";
  EXPECT_STREQ("seven", sz);
  EXPECT_FALSE(find_inAgentOrder(o, nullptr, &n, &sz));
  delete_AgentOrder(o);
}

TEST_F(AgentOrderTest, AFullOrderHasNoFreeSlot) {
  AgentOrder* o = order("r", 1);
  // Runs one index past the last slot: v0 to v14 fill the order, and setting v15 must leave no
  // trace. With no slot free, the empty name is not found either.
  for (unsigned i = 0; i < AgentOrder::kNumOfParms + 1; ++i)
    o->setParm(i, ("v" + std::to_string(i)).c_str(), i, nullptr);
  Qel_Int n = -5;
  EXPECT_TRUE(find_inAgentOrder(o, "v14", &n, nullptr));
  EXPECT_EQ(14, n);
  EXPECT_FALSE(find_inAgentOrder(o, "v15", &n, nullptr)) << "beyond the fifteenth slot";
  EXPECT_FALSE(find_inAgentOrder(o, "", &n, nullptr));
  delete_AgentOrder(o);
}

}  // namespace
