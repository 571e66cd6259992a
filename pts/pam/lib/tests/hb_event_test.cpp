/*
 * Drives hb_get_event_message with packets that the in-process daemon sends, and checks what each
 * kind of event writes to the caller's variables and to the client's own state. The fixture keeps
 * one group, name, event mask and sequence number for a whole test, so the result of one event is
 * the starting point of the next and leftovers become visible. Heartbeat data and the
 * configuration are kept by the client and read back through separate queries. The last test sends
 * malformed packets and requires that none of them changes anything.
 */
#include <string.h>

#include <memory>
#include <vector>

#include "hb_daemon_fixture.h"
#include "hb_test_data.h"

using topsvcs::adapterEvent;
using topsvcs::nodeEvent;

namespace {

class EventTest : public DaemonTest {
 protected:
  // Reads one event into the shared members. The five-second default is only an upper bound,
  // because the tests normally send the packet first; pass a zero timeval to poll.
  Hb_Rc next(const timeval* t = &wait_) {
    return hb_get_event_message(t, &events_, name_, group_.get(), &seq_);
  }
  Hb_Adapter_Membership_Grp& adapters() {
    return group_->Hb_membership_grp_union.Hb_adapter_membership_grp;
  }
  Hb_Node_Membership_Grp& nodes() { return group_->Hb_membership_grp_union.Hb_node_membership_grp; }

  static constexpr timeval wait_{5, 0};
  std::unique_ptr<Hb_Group> group_ = std::make_unique<Hb_Group>();
  Hb_Events events_ = 0;
  char name_[32] = {};
  Hb_Seq_Num seq_ = 0;
};

TEST_F(EventTest, AdapterEvents) {
  // Pairs are {adapter number, incarnation}. The decoded list is indexed by adapter number and has
  // 8 nodes * 4 adapters = 32 entries, so index 31 is the last one; 0xFFFFFFFF marks an adapter
  // that is not a member.
  daemon_.sendToClients(adapterEvent(HB_ADAPTER_NEW_GROUP, "grp", {{8, 5}, {0, 0x08000007}}, 41,
                                     8, 77, Hb_Group_Unstable));
  ASSERT_EQ(next(), Hb_Success) << hb_get_errno();
  EXPECT_EQ(events_, 0x004);
  EXPECT_EQ(group_->Hb_events, 0x004);
  EXPECT_STREQ(name_, "grp");
  EXPECT_EQ(seq_, 41u);
  EXPECT_EQ(group_->Hb_group_type, Hb_Adapter_Group);
  EXPECT_EQ(group_->Hb_group_status, Hb_Group_Unstable);
  EXPECT_EQ(adapters().Hb_num_adapters, 2);
  EXPECT_EQ(adapters().Hb_group_leader, 8u);
  EXPECT_EQ(adapters().Hb_group_incarnation, 77u);
  EXPECT_EQ(adapters().Hb_adapter_list[8], 5u);
  // Bit 27 stays in the stored incarnation; the decoder does not split it off.
  EXPECT_EQ(adapters().Hb_adapter_list[0], 0x08000007u);
  EXPECT_EQ(adapters().Hb_adapter_list[1], 0xFFFFFFFFu);
  EXPECT_EQ(adapters().Hb_adapter_list[31], 0xFFFFFFFFu);
  EXPECT_EQ(group_->Hb_qvdr_id[0], 0);

  // A join with last_id 0: exactly one member; a 31-character name is kept whole.
  const std::string longName(31, 'n');
  // With its terminator the name fills the 32 bytes of name_ exactly.
  daemon_.sendToClients(adapterEvent(HB_ADAPTER_JOIN, longName, {{12, 3}}, 42));
  ASSERT_EQ(next(), Hb_Success);
  EXPECT_EQ(events_, 0x002);
  EXPECT_EQ(std::string(name_), longName);
  EXPECT_EQ(adapters().Hb_num_adapters, 1);
  // Adapter 8 was a member after the previous event, so this shows that the list is rebuilt for
  // each adapter event and not merged.
  EXPECT_EQ(adapters().Hb_adapter_list[8], 0xFFFFFFFFu);
  EXPECT_EQ(adapters().Hb_adapter_list[12], 3u);
  // A join names no leader, and the 8 left by the new group must not survive.
  EXPECT_EQ(adapters().Hb_group_leader, 0xFFFFFFFFu);
  EXPECT_EQ(group_->Hb_group_status, Hb_Group_Unstable);

  daemon_.sendToClients(adapterEvent(HB_ADAPTER_DEATH, "grp", {}, 43));
  ASSERT_EQ(next(), Hb_Success);
  EXPECT_EQ(events_, 0x001);
  EXPECT_EQ(adapters().Hb_num_adapters, 0);
  EXPECT_EQ(adapters().Hb_adapter_list[12], 0xFFFFFFFFu);
}

TEST_F(EventTest, NodeEventsAndHeartbeat) {
  // Before the first heartbeat the query succeeds and reports zeros.
  Hb_client_hb_info_t none{};
  ASSERT_EQ(hb_get_client_hb_info(&none), Hb_Success);
  EXPECT_EQ(none.client_hb_thresh.tv_sec, 0);
  EXPECT_EQ(none.client_hb_daemon_pid, 0);

  // The position of a flag is the node number: nodes 0, 2 and 7 are set, which gives three
  // members.
  daemon_.sendToClients(nodeEvent(HB_NODE_DEATH, "nodes", {1, 0, 1, 0, 0, 0, 0, 1}, 7, "QV-1"));
  ASSERT_EQ(next(), Hb_Success) << hb_get_errno();
  EXPECT_EQ(events_, 0x001);
  EXPECT_EQ(group_->Hb_group_type, Hb_Node_Group);
  EXPECT_EQ(nodes().Hb_num_nodes, 3);
  EXPECT_EQ(nodes().Hb_node_list[7], Hb_True);
  EXPECT_EQ(nodes().Hb_node_list[1], Hb_False);
  EXPECT_STREQ(group_->Hb_qvdr_id, "QV-1");

  // A new group carries no identifier; a flag other than 1 is no member.
  daemon_.sendToClients(nodeEvent(HB_NODE_NEW_GROUP, "nodes", {1, 2, 0, 0, 0, 0, 0, 0}, 8, "QV-2"));
  ASSERT_EQ(next(), Hb_Success);
  EXPECT_EQ(events_, 0x004);
  EXPECT_EQ(group_->Hb_group_status, Hb_Group_Stable);
  EXPECT_EQ(nodes().Hb_num_nodes, 1);
  EXPECT_EQ(nodes().Hb_node_list[1], Hb_False);
  EXPECT_EQ(group_->Hb_qvdr_id[0], 0);

  // A heartbeat leaves the lists as they were.
  Hb_client_hb_info_t hb{{12, 500}, Hb_True, 4321};
  daemon_.sendToClients(topsvcs::heartbeatEvent("nodes", hb, 9));
  ASSERT_EQ(next(), Hb_Success);
  EXPECT_EQ(events_, 0x200);
  EXPECT_EQ(group_->Hb_events, 0x200);
  EXPECT_EQ(group_->Hb_group_type, Hb_Node_Group);
  EXPECT_EQ(nodes().Hb_num_nodes, 1);
  EXPECT_EQ(nodes().Hb_node_list[0], Hb_True);
  // The heartbeat's contents do not go into the group; they are fetched from the client with this
  // call.
  Hb_client_hb_info_t got{};
  ASSERT_EQ(hb_get_client_hb_info(&got), Hb_Success);
  EXPECT_EQ(memcmp(&got, &hb, sizeof hb), 0);
}

TEST_F(EventTest, IdentifierInstanceAndConfigurationEvents) {
  daemon_.sendToClients(topsvcs::qvdrEvent("QV-first-failure", 3));
  ASSERT_EQ(next(), Hb_Success);
  EXPECT_EQ(events_, 0x008);
  EXPECT_STREQ(name_, "Hb_QVDR_Group");
  EXPECT_STREQ(group_->Hb_qvdr_id, "QV-first-failure");

  Hb_Diff_Instance_Info info{topsvcs::v4Mapped(0x0A000009), 17};
  daemon_.sendToClients(topsvcs::diffInstanceEvent("inst", info, 4));
  ASSERT_EQ(next(), Hb_Success);
  EXPECT_EQ(events_, 0x100);
  EXPECT_STREQ(name_, "inst");
  EXPECT_EQ(group_->Hb_group_type, Hb_Diff_Instance_Type);
  EXPECT_EQ(memcmp(&group_->Hb_membership_grp_union.diff_instance_info, &info, sizeof info), 0);

  // A configuration update adding an adapter to the empty node 5.
  topsvcs::Script s = daemonScript();
  // An adapter's node is its number divided by the four adapters per node: 21 / 4 = 5. Nodes 0, 2
  // and 3 already have adapters, so the count of configured nodes becomes 4.
  s.adapters.push_back(topsvcs::makeAdapter(21, 0x0A000006, 0, "ether"));
  Hb_Group before = *group_;
  daemon_.sendToClients(topsvcs::configurationPacket(s, HB_CONFIGURATION_UPDATE));
  ASSERT_EQ(next(), Hb_Success) << hb_get_errno();
  EXPECT_EQ(events_, 0x080);
  EXPECT_STREQ(name_, "Hb_Config_Group");
  // The comparison stops at Hb_qvdr_id: the fields placed before it must be untouched by a
  // configuration update, and those from there on are not checked here.
  EXPECT_EQ(memcmp(&before, group_.get(), offsetof(Hb_Group, Hb_qvdr_id)), 0);
  int n = 0;
  ASSERT_EQ(hb_get_number_of_configured_nodes(&n), Hb_Success);
  EXPECT_EQ(n, 4);
  std::vector<int> found;
  Hb_Node_Number node = 0;
  Hb_Cursor c = 0;
  for (Hb_Rc rc = hb_get_first_configured_node_number(&node, &c); rc == Hb_Success;
       rc = hb_get_next_configured_node_number(&node, &c))
    found.push_back(node);
  EXPECT_EQ(found, (std::vector<int>{0, 2, 3, 5}));
}

TEST_F(EventTest, WaitsAndUnexpectedKinds) {
  // A zero wait polls: with nothing pending the call fails at once with 2.
  const timeval none{0, 0};
  EXPECT_EQ(next(&none), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 2);
  // A route reply is no event: refused and consumed.
  daemon_.sendToClients(topsvcs::statusReply(HB_ROUTE, 1));
  daemon_.sendToClients(topsvcs::qvdrEvent("after", 1));
  EXPECT_EQ(next(), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 10);
  ASSERT_EQ(next(), Hb_Success);
  EXPECT_STREQ(group_->Hb_qvdr_id, "after");
  // Nothing is pending and the wait is zero, so code 4 instead of 2 shows that the missing name is
  // refused before any waiting.
  EXPECT_EQ(hb_get_event_message(&none, &events_, nullptr, group_.get(), &seq_), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 4);
  daemon_.dropClients();
  EXPECT_EQ(next(), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), 16);
}

// Frames too short for what they announce are refused with 10, leave the
// group, the sequence number and the configuration as they were, and keep
// the stream in step.
TEST_F(EventTest, BadFramesAreRefused) {
  auto truncated = [](std::vector<char> p, size_t cut) {
    p.resize(p.size() - cut);
    return p;
  };
  // The word after the reply header is the index of the last pair, one less than the pair count: 0
  // means one pair. Here it is overwritten while the packet still carries a single pair.
  auto withLastId = [](int32_t lastId) {
    auto p = adapterEvent(HB_ADAPTER_JOIN, "g", {{0, 1}});
    memcpy(p.data() + HB_REPLY_HEADER, &lastId, 4);
    return p;
  };
  // The first word of a packet is its kind, so replacing it turns a configuration reply into an
  // update with the same body.
  auto asUpdate = [](std::vector<char> p) {
    const int32_t kind = HB_CONFIGURATION_UPDATE;
    memcpy(p.data(), &kind, 4);
    return p;
  };
  topsvcs::Script s = daemonScript();
  // A sixth adapter makes a wrongly applied update visible: the configured count checked at the
  // end must still be 5.
  s.adapters.push_back(topsvcs::makeAdapter(21, 0x0A000006, 0, "ether"));
  // The announced last index 5 claims six pairs where one was sent, 1800 claims 1801, and -2 would
  // give a count of -1. Adapter 32 is the first number beyond the 32 entries of eight nodes with
  // four adapters.
  struct { const char* what; std::vector<char> packet; } bad[] = {
      {"shorter than a header", std::vector<char>(HB_REPLY_HEADER - 1, 0)},
      {"adapter event without its count", truncated(adapterEvent(HB_ADAPTER_JOIN, "g", {}), 4)},
      {"adapter pair cut", truncated(adapterEvent(HB_ADAPTER_JOIN, "g", {{0, 1}, {1, 1}}), 1)},
      {"more pairs than sent", withLastId(5)},
      {"pair count beyond 1800", withLastId(1800)},
      {"negative pair count", withLastId(-2)},
      {"adapter beyond the nodes", adapterEvent(HB_ADAPTER_JOIN, "g", {{32, 1}})},
      {"node flags cut", truncated(nodeEvent(HB_NODE_JOIN, "n", std::vector<int32_t>(8, 1)), 4)},
      {"heartbeat cut", truncated(topsvcs::heartbeatEvent("n", Hb_client_hb_info_t{}), 1)},
      {"instance info cut",
       truncated(topsvcs::diffInstanceEvent("n", Hb_Diff_Instance_Info{}), 1)},
      {"configuration cut",
       truncated(topsvcs::configurationPacket(s, HB_CONFIGURATION_UPDATE), 1)},
      {"configuration whose adapter count wraps", asUpdate(wrappingConfigReply())},
  };
  // These two events give the group recognisable contents first: a member list, the identifier
  // "kept" and sequence number 7. Against an empty group, an unwanted reset would go unnoticed.
  daemon_.sendToClients(adapterEvent(HB_ADAPTER_JOIN, "good", {{8, 9}}));
  ASSERT_EQ(next(), Hb_Success);
  daemon_.sendToClients(topsvcs::qvdrEvent("kept", 7));
  ASSERT_EQ(next(), Hb_Success);
  const Hb_Group before = *group_;
  for (auto& b : bad) {
    daemon_.sendToClients(b.packet);
    // Cleared so that a 10 left by the previous case cannot pass for this one.
    set_hb_errno(0);
    EXPECT_EQ(next(), Hb_Failure) << b.what;
    EXPECT_EQ(hb_get_errno(), 10) << b.what;
    EXPECT_EQ(memcmp(&before.Hb_membership_grp_union, &group_->Hb_membership_grp_union,
                     sizeof before.Hb_membership_grp_union), 0) << b.what;
    EXPECT_EQ(group_->Hb_group_type, before.Hb_group_type) << b.what;
    EXPECT_STREQ(group_->Hb_qvdr_id, "kept") << b.what;
    EXPECT_EQ(seq_, 7u) << b.what;
  }
  int n = 0;
  ASSERT_EQ(hb_get_number_of_configured_adapters(&n), Hb_Success);
  EXPECT_EQ(n, 5);
  // If a refused frame had left bytes unread, this event would be decoded from the wrong position.
  daemon_.sendToClients(topsvcs::qvdrEvent("in-step", 1));
  ASSERT_EQ(next(), Hb_Success);
  EXPECT_STREQ(group_->Hb_qvdr_id, "in-step");
}

}  // namespace
