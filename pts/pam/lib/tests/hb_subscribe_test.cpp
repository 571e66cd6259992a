/*
 * Builds subscription groups through the client calls and checks them in memory, on the wire and
 * in the events that come back. The first two tests look at type, count, bitmap and error number
 * after adds, removes and walks. The last two subscribe through the fixture, read the captured
 * requests with sent(), then let daemon_ send events that hb_get_event_message picks up. The
 * expected numbers depend on the fixture's configuration: adapters 0, 1, 8, 10 and 12, and nodes
 * 0, 2 and 3.
 */
#include <string.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "hb_daemon_fixture.h"

namespace {

using SubscribeTest = DaemonTest;

// Reads through the adapter member of the union whatever the group's type. The tests also pass
// node and network groups, so they rely on the count and bitmap lying at the same place in those.
const unsigned char* bits(const Hb_Subscription_Group& g) {
  return g.Hb_subscription_grp_union.Hb_adapter_subscription_grp.Hb_adapter_list;
}
int count(const Hb_Subscription_Group& g) {
  return g.Hb_subscription_grp_union.Hb_adapter_subscription_grp.Hb_num_adapters;
}
// The numbers whose bits are set, most significant bit of byte 0 first.
std::vector<int> setBits(const Hb_Subscription_Group& g) {
  std::vector<int> out;
  // Number 10 is byte 10 / 8 = 1 with mask 0x80 >> 2 = 0x20. The result is ascending, so expected
  // vectors must be written in that order.
  for (int k = 0; k < HB_SUBSCRIPTION_BITMAP * 8; ++k)
    if (bits(g)[k / 8] & (0x80 >> (k % 8))) out.push_back(k);
  return out;
}

TEST_F(SubscribeTest, AdapterBitmap) {
  Hb_Subscription_Group g;
  memset(&g, 0xA5, sizeof g);  // whatever the caller's memory held
  ASSERT_EQ(hb_empty_subscription_group(&g), Hb_Success);
  // Removing from an empty group makes it an empty adapter subscription.
  ASSERT_EQ(hb_remove_adapter_from_subscription_group(&g, 10), Hb_Success);
  EXPECT_EQ(g.Hb_subscription_type, Hb_Adapter_Subscription);
  EXPECT_EQ(count(g), 0);
  EXPECT_TRUE(setBits(g).empty());
  ASSERT_EQ(hb_add_adapter_to_subscription_group(&g, 10), Hb_Success);
  EXPECT_EQ(count(g), 1);
  EXPECT_EQ(bits(g)[1], 0x20);
  ASSERT_EQ(hb_add_adapter_to_subscription_group(&g, 8), Hb_Success);
  // Adding 8 again and removing 1, which is not in the group, both succeed without touching the
  // count. It has to stay equal to the number of set bits, here 2.
  ASSERT_EQ(hb_add_adapter_to_subscription_group(&g, 8), Hb_Success);
  ASSERT_EQ(hb_remove_adapter_from_subscription_group(&g, 1), Hb_Success);
  EXPECT_EQ(count(g), 2);
  // 0x80 for adapter 8 plus 0x20 for adapter 10.
  EXPECT_EQ(bits(g)[1], 0xA0);
  EXPECT_EQ(setBits(g), (std::vector<int>{8, 10}));
  std::vector<uint32_t> seen;
  Hb_Adapter_Number a = 0;
  // The walk ends with a failure return: the number is then all ones and the error number 1, which
  // marks the end of the list.
  for (Hb_Rc rc = hb_get_first_subscription_adapter(&g, &a); rc == Hb_Success;
       rc = hb_get_next_subscription_adapter(&g, &a))
    seen.push_back(a);
  EXPECT_EQ(seen, (std::vector<uint32_t>{8, 10}));
  EXPECT_EQ(a, 0xFFFFFFFFu);
  EXPECT_EQ(hb_get_errno(), 1);
  ASSERT_EQ(hb_remove_adapter_from_subscription_group(&g, 10), Hb_Success);
  EXPECT_EQ(setBits(g), (std::vector<int>{8}));
  EXPECT_EQ(count(g), 1);

  // Every configured adapter.
  ASSERT_EQ(hb_add_all_adapters_to_subscription_group(&g), Hb_Success);
  // Adapter 10, removed just above, comes back, and 8 is not counted twice.
  EXPECT_EQ(setBits(g), (std::vector<int>{0, 1, 8, 10, 12}));
  EXPECT_EQ(count(g), 5);
}

TEST_F(SubscribeTest, NetworkAndNodeBitmaps) {
  Hb_Subscription_Group g;
  memset(&g, 0xFF, sizeof g);
  ASSERT_EQ(hb_empty_subscription_group(&g), Hb_Success);
  ASSERT_EQ(hb_add_network_to_subscription_group(&g, 2), Hb_Success);
  EXPECT_EQ(g.Hb_subscription_type, Hb_Network_Subscription);
  // A network is stored as the numbers of its adapters, here 1 and 10 for network 2.
  EXPECT_EQ(setBits(g), (std::vector<int>{1, 10}));
  // A second network is refused, yet a single adapter may still join the group and raises the
  // count from 2 to 3.
  EXPECT_EQ(hb_add_network_to_subscription_group(&g, 0), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 11);
  ASSERT_EQ(hb_add_adapter_to_subscription_group(&g, 8), Hb_Success);
  EXPECT_EQ(count(g), 3);
  Hb_Node_Number n = 0;
  EXPECT_EQ(hb_get_first_subscription_node(&g, &n), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 11);

  Hb_Subscription_Group nodes;
  // No emptying call follows this fill, so adding all nodes has to set type, count and the whole
  // bitmap itself. A byte it left alone would still read 0xFF in the loop below.
  memset(&nodes, 0xFF, sizeof nodes);
  ASSERT_EQ(hb_add_all_nodes_to_subscription_group(&nodes), Hb_Success);
  EXPECT_EQ(nodes.Hb_subscription_type, Hb_Node_Subscription);
  EXPECT_EQ(count(nodes), 3);
  EXPECT_EQ(bits(nodes)[0], 0xB0);  // nodes 0, 2 and 3
  for (int b = 1; b < HB_SUBSCRIPTION_NODE_BYTES; ++b) EXPECT_EQ(bits(nodes)[b], 0) << b;
  ASSERT_EQ(hb_remove_node_from_subscription_group(&nodes, 2), Hb_Success);
  // 0xB0 without node 2's bit, 0x20.
  EXPECT_EQ(bits(nodes)[0], 0x90);
  EXPECT_EQ(count(nodes), 2);
  std::vector<int> seen;
  for (Hb_Rc rc = hb_get_first_subscription_node(&nodes, &n); rc == Hb_Success;
       rc = hb_get_next_subscription_node(&nodes, &n))
    seen.push_back(n);
  EXPECT_EQ(seen, (std::vector<int>{0, 3}));
  EXPECT_EQ(n, -1);
  EXPECT_EQ(hb_get_errno(), 1);

  Hb_Subscription_Group empty;
  hb_empty_subscription_group(&empty);
  Hb_Adapter_Number a;
  // Each call is wrapped in a lambda so that it runs in the loop, after the error number is reset.
  // By then g is a network group, nodes holds 0 and 3, and empty is still empty. Numbers out of
  // range give 4, a wrong group type gives 11, and unconfigured items have their own codes.
  struct { const char* what; std::function<Hb_Rc()> call; int err; } bad[] = {
      {"adapter beyond the nodes", [&] { return hb_add_adapter_to_subscription_group(&g, 32); }, 4},
      {"adapter not configured", [&] { return hb_add_adapter_to_subscription_group(&g, 2); }, 7},
      {"network beyond A", [&] { return hb_add_network_to_subscription_group(&g, 4); }, 4},
      {"network without a name", [&] { return hb_add_network_to_subscription_group(&empty, 1); }, 8},
      {"node beyond the nodes", [&] { return hb_add_node_to_subscription_group(&nodes, 8); }, 4},
      {"node not configured", [&] { return hb_add_node_to_subscription_group(&nodes, 1); }, 9},
      {"adapter into a node group", [&] { return hb_add_adapter_to_subscription_group(&nodes, 8); }, 11},
      {"network into a node group", [&] { return hb_add_network_to_subscription_group(&nodes, 0); }, 11},
      {"adapters of a node group", [&] { return hb_get_first_subscription_adapter(&nodes, &a); }, 11},
      {"adapters of a network group", [&] { return hb_get_first_subscription_adapter(&g, &a); }, 11},
  };
  for (auto& b : bad) {
    // Several rows in a row expect 11, so without this reset an error left by one row could pass
    // for the next one's.
    set_hb_errno(0);
    EXPECT_EQ(b.call(), Hb_Failure) << b.what;
    EXPECT_EQ(hb_get_errno(), b.err) << b.what;
  }
  // The refused network must not have given the empty group a type.
  EXPECT_EQ(empty.Hb_subscription_type, Hb_Empty_Subscription);
}

TEST_F(SubscribeTest, SubscribingSendsTheWholeGroup) {
  Hb_Subscription_Group all;
  ASSERT_EQ(hb_add_all_adapters_to_subscription_group(&all), Hb_Success);
  const std::string longName(40, 'x');
  ASSERT_EQ(hb_subscribe(longName.c_str(), &all, 0x003), Hb_Success) << hb_get_errno();
  // The caller's group keeps its plain adapter type, although the request sent for it carries
  // Hb_All_Adapters_Subscription, as checked below.
  EXPECT_EQ(all.Hb_subscription_type, Hb_Adapter_Subscription);
  Hb_Subscription_Group nodes;
  ASSERT_EQ(hb_add_all_nodes_to_subscription_group(&nodes), Hb_Success);
  // With one node gone the group no longer covers every node, so its type must go out unchanged.
  ASSERT_EQ(hb_remove_node_from_subscription_group(&nodes, 3), Hb_Success);
  ASSERT_EQ(hb_subscribe("some", &nodes, 0x307), Hb_Success);
  Hb_Subscription_Group inst;
  hb_empty_subscription_group(&inst);
  // An empty group is refused for event 0x001 but accepted for 0x100, and that success changes the
  // type in the caller's own group.
  EXPECT_EQ(hb_subscribe("inst", &inst, 0x001), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 11);
  ASSERT_EQ(hb_subscribe("inst", &inst, 0x100), Hb_Success);
  EXPECT_EQ(inst.Hb_subscription_type, Hb_Diff_Inst_Num_Subscription);
  // The group is one that was accepted above, so the event mask alone causes these refusals.
  for (Hb_Events bad : {0x080, 0, 0x400, 0x008}) {
    EXPECT_EQ(hb_subscribe("x", &all, bad), Hb_Failure) << bad;
    EXPECT_EQ(hb_get_errno(), 4) << bad;
  }

  // The requests stand in the order of the successful calls; the refused ones must not show up
  // among them.
  auto reqs = sent(3);
  ASSERT_EQ(reqs.size(), 3u);
  for (auto& r : reqs) {
    EXPECT_EQ(r.kind, HB_SUBSCRIBE);
    EXPECT_EQ(r.frameLength, 900);
  }
  Hb_Subscription_Group wire;
  memcpy(&wire, reqs[0].body.data(), sizeof wire);
  EXPECT_EQ(wire.Hb_subscription_type, Hb_All_Adapters_Subscription);
  EXPECT_EQ(wire.Hb_events, 0x003);
  // The 40 characters are cut to 31, which leaves byte 31 for the terminating zero tested next.
  EXPECT_EQ(std::string(wire.Hb_name), longName.substr(0, 31));
  EXPECT_EQ(memcmp(wire.Hb_name + 31, "", 1), 0);
  EXPECT_EQ(setBits(wire), (std::vector<int>{0, 1, 8, 10, 12}));
  EXPECT_EQ(count(wire), 5);
  memcpy(&wire, reqs[1].body.data(), sizeof wire);
  EXPECT_EQ(wire.Hb_subscription_type, Hb_Node_Subscription);  // not every node
  EXPECT_STREQ(wire.Hb_name, "some");
  // The test never cleared this group, so the bytes after the name show whether stale memory is
  // sent along.
  for (size_t i = 4; i < sizeof wire.Hb_name; ++i) EXPECT_EQ(wire.Hb_name[i], 0) << i;
  memcpy(&wire, reqs[2].body.data(), sizeof wire);
  EXPECT_EQ(wire.Hb_subscription_type, Hb_Diff_Inst_Num_Subscription);

  // The daemon sends events under the name subscribed; unsubscribing ends them.
  EXPECT_EQ(daemon_.subscriptions().size(), 3u);
  EXPECT_EQ(daemon_.sendEvent("inst", topsvcs::qvdrEvent("QV")), 1);
  Hb_Group* g = new Hb_Group;
  Hb_Events ev;
  char name[32];
  Hb_Seq_Num seq;
  const timeval wait{5, 0};
  EXPECT_EQ(hb_get_event_message(&wait, &ev, name, g, &seq), Hb_Success);
  delete g;
  ASSERT_EQ(hb_unsubscribe("inst"), Hb_Success);
  ASSERT_EQ(hb_unsubscribe(longName.c_str()), Hb_Success);
  reqs = sent(5);
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[3].kind, HB_UNSUBSCRIBE);
  // Four letters and the terminating zero, which the two-argument string constructor below keeps
  // in the comparison.
  EXPECT_EQ(reqs[3].len, 5);
  EXPECT_EQ(std::string(reqs[3].body.data(), reqs[3].body.size()), std::string("inst", 5));
  // 31 characters and the zero: the long name is cut as it was when subscribing, so the daemon
  // finds the same name. Only "some" is left afterwards.
  EXPECT_EQ(reqs[4].len, 32);
  EXPECT_EQ(daemon_.subscriptions().size(), 1u);
  EXPECT_EQ(daemon_.sendEvent("inst", topsvcs::qvdrEvent("QV")), 0);
  daemon_.dropClients();
  // The daemon notices the closed connection in its own time, so this polls for about a second at
  // most (200 times 5 ms) and stops early once the list is empty.
  for (int i = 0; i < 200 && !daemon_.subscriptions().empty(); ++i) usleep(5000);
  EXPECT_TRUE(daemon_.subscriptions().empty());
}

// The daemon publishes node membership changes to the node subscriptions
// that ask for them.
TEST_F(SubscribeTest, NodeEventsReachTheirSubscribers) {
  Hb_Subscription_Group nodes, adapters;
  ASSERT_EQ(hb_add_all_nodes_to_subscription_group(&nodes), Hb_Success);
  ASSERT_EQ(hb_subscribe("deaths", &nodes, Hb_Death_Event), Hb_Success);
  ASSERT_EQ(hb_subscribe("joins", &nodes, Hb_Join_Event), Hb_Success);
  ASSERT_EQ(hb_add_all_adapters_to_subscription_group(&adapters), Hb_Success);
  ASSERT_EQ(hb_subscribe("adapters", &adapters, Hb_Death_Event), Hb_Success);
  ASSERT_EQ(sent(3).size(), 3u);
  // One subscription matches: "joins" asks for another event and "adapters" is not a node group,
  // though it asks for deaths.
  EXPECT_EQ(daemon_.publishNodeEvent(HB_NODE_DEATH, {0, 3, 99}), 1);
  Hb_Group* g = new Hb_Group;
  Hb_Events ev = 0;
  char name[32];
  Hb_Seq_Num seq = 0;
  const timeval wait{5, 0};
  ASSERT_EQ(hb_get_event_message(&wait, &ev, name, g, &seq), Hb_Success) << hb_get_errno();
  EXPECT_EQ(ev, Hb_Death_Event);
  EXPECT_STREQ(name, "deaths");
  // Node 99 is left out of the delivered group, so two of the three numbers remain.
  EXPECT_EQ(g->Hb_membership_grp_union.Hb_node_membership_grp.Hb_num_nodes, 2);
  EXPECT_EQ(hb_is_node_in_group(g, 3), Hb_True);
  // A zero wait returns at once, which shows that no second event was queued for the other names.
  const timeval none{0, 0};
  EXPECT_EQ(hb_get_event_message(&none, &ev, name, g, &seq), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 2);
  delete g;
}

}  // namespace
