/*
 * Tests the queries that read a decoded Hb_Group: identifiers, status, membership and iteration.
 * Groups are not built by hand; the daemon sends a packet and hb_get_event_message decodes it, so
 * the queries see what a real client would. Which queries succeed depends on both the group's type
 * and the kind of event that filled it, and the last test goes through the mismatches and their
 * error codes. Those codes are read with hb_get_errno, because the queries themselves return only
 * success or failure, or a boolean.
 */
#include <string.h>

#include <functional>
#include <memory>
#include <vector>

#include "hb_daemon_fixture.h"

using topsvcs::adapterEvent;
using topsvcs::nodeEvent;

namespace {

class GroupTest : public DaemonTest {
 protected:
  // Decodes the packet sent by the daemon into a fresh group.
  std::unique_ptr<Hb_Group> decode(const std::vector<char>& packet) {
    auto g = std::make_unique<Hb_Group>();
    // Gives the fields that an event does not fill a known value of zero.
    memset(g.get(), 0, sizeof *g);
    daemon_.sendToClients(packet);
    const timeval wait{5, 0};
    Hb_Events ev = 0;
    char name[32];
    Hb_Seq_Num seq = 0;
    EXPECT_EQ(hb_get_event_message(&wait, &ev, name, g.get(), &seq), Hb_Success) << hb_get_errno();
    return g;
  }
};

TEST_F(GroupTest, AdapterGroupMembers) {
  // The pairs are sent in the order 12, 8, 0, but the iteration below yields 0, 8, 12, since it
  // walks the list by adapter number.
  auto g = decode(adapterEvent(HB_ADAPTER_NEW_GROUP, "a", {{12, 7}, {8, 0x08000005}, {0, 3}}, 1,
                               8, 77, Hb_Group_Unstable));
  // The group identifier pairs the leader's adapter number with the incarnation of the group (77);
  // the leader identifier pairs the same number with the adapter's own incarnation from the member
  // list.
  Hb_Group_Identifier gid{};
  ASSERT_EQ(hb_get_group_id(g.get(), &gid), Hb_Success);
  EXPECT_EQ(gid.Hb_adapter_number, 8u);
  EXPECT_EQ(gid.Hb_incarnation, 77u);
  Hb_Adapter_Identifier id{};
  ASSERT_EQ(hb_get_group_leader_id(g.get(), &id), Hb_Success);
  EXPECT_EQ(id.Hb_adapter_number, 8u);
  EXPECT_EQ(id.Hb_incarnation, 0x08000005u);
  Hb_Group_Status st = Hb_Group_Stable;
  ASSERT_EQ(hb_get_group_status(g.get(), &st), Hb_Success);
  EXPECT_EQ(st, Hb_Group_Unstable);

  // The iteration splits bit 27 off; the direct lookup keeps it.
  struct Seen { uint32_t a, inc; Hb_Boolean removed; };
  // For adapter 8 the stored 0x08000005 is bit 27 plus 5, so the iteration reports incarnation 5
  // and removed true, while hb_get_adapter_id further down returns 0x08000005 whole.
  std::vector<Seen> seen;
  for (Hb_Rc rc = hb_get_first_adapter(g.get(), &id); rc == Hb_Success;
       rc = hb_get_next_adapter(g.get(), &id))
    seen.push_back({id.Hb_adapter_number, id.Hb_incarnation, id.Hb_died_because_removed});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].a, 0u);
  EXPECT_EQ(seen[1].a, 8u);
  EXPECT_EQ(seen[1].inc, 5u);
  EXPECT_EQ(seen[1].removed, Hb_True);
  EXPECT_EQ(seen[2].a, 12u);
  EXPECT_EQ(seen[2].removed, Hb_False);
  // Code 1 marks the normal end of an iteration. It arrives as a failure, so a caller has to look
  // at the code to tell the end from an error.
  EXPECT_EQ(hb_get_errno(), 1);
  EXPECT_EQ(id.Hb_adapter_number, 12u);  // unchanged at the end
  Hb_Adapter_Identifier removed{8, 5, Hb_True}, kept{12, 7, Hb_False};
  EXPECT_EQ(static_cast<int>(hb_has_adapter_died_because_removed(&removed)), 1);
  EXPECT_EQ(static_cast<int>(hb_has_adapter_died_because_removed(&kept)), 0);
  EXPECT_EQ(hb_adapter_incarnation(&kept), 7u);
  ASSERT_EQ(hb_get_adapter_id(g.get(), 8, &id), Hb_Success);
  EXPECT_EQ(id.Hb_incarnation, 0x08000005u);
  EXPECT_EQ(hb_is_adapter_in_group(g.get(), 12), Hb_True);
  EXPECT_EQ(hb_is_adapter_in_group(g.get(), 1), Hb_False);

  // The cursor lives in the group: two iterations interleave.
  Hb_Adapter_Identifier x{}, y{};
  // Calls through x and y advance one shared position: x gets 0, y gets 8, then x gets 12. Nested
  // loops over the same group would therefore skip members.
  ASSERT_EQ(hb_get_first_adapter(g.get(), &x), Hb_Success);
  ASSERT_EQ(hb_get_next_adapter(g.get(), &y), Hb_Success);
  ASSERT_EQ(hb_get_next_adapter(g.get(), &x), Hb_Success);
  EXPECT_EQ(y.Hb_adapter_number, 8u);
  EXPECT_EQ(x.Hb_adapter_number, 12u);
}

TEST_F(GroupTest, NodeGroupMembersAndIdentifiers) {
  auto g = decode(nodeEvent(HB_NODE_DEATH, "n", {1, 0, 0, 0, 0, 0, 0, 1}, 1, "QV-9"));
  std::vector<int> seen;
  Hb_Node_Number n = 0;
  for (Hb_Rc rc = hb_get_first_node(g.get(), &n); rc == Hb_Success; rc = hb_get_next_node(g.get(), &n))
    seen.push_back(n);
  EXPECT_EQ(seen, (std::vector<int>{0, 7}));
  // At its end the node iteration overwrites the result with -1, whereas the adapter iteration
  // leaves the last identifier in place.
  EXPECT_EQ(n, -1);
  EXPECT_EQ(hb_get_errno(), 1);
  EXPECT_EQ(hb_is_node_in_group(g.get(), 7), Hb_True);
  EXPECT_EQ(hb_is_node_in_group(g.get(), 1), Hb_False);
  Hb_QVDR_Id q{};
  ASSERT_EQ(hb_get_QVDR_id(g.get(), &q), Hb_Success);
  EXPECT_STREQ(q, "QV-9");

  Hb_Diff_Instance_Info info{topsvcs::v4Mapped(0x0A000009), 17}, got{};
  auto d = decode(topsvcs::diffInstanceEvent("i", info));
  ASSERT_EQ(hb_get_different_instance_sender(d.get(), &got), Hb_Success);
  EXPECT_EQ(memcmp(&got, &info, sizeof info), 0);
}

TEST_F(GroupTest, QueriesThatDoNotFitTheGroup) {
  // One group for each situation: a join, which carries neither group identifier nor status; a new
  // adapter group, which carries both; and a new node group, which has a status but no QVDR
  // identifier despite the "QV" in its packet.
  auto join = decode(adapterEvent(HB_ADAPTER_JOIN, "a", {{8, 1}}));
  auto fresh = decode(adapterEvent(HB_ADAPTER_NEW_GROUP, "a", {{8, 1}}, 0, 8, 2));
  auto nodes = decode(nodeEvent(HB_NODE_NEW_GROUP, "n", std::vector<int32_t>(8, 1), 0, "QV"));
  Hb_Group_Identifier id{};
  Hb_Group_Status st;
  Hb_Node_Number n;
  Hb_QVDR_Id q;
  Hb_Diff_Instance_Info info;
  // In these cases 3 means that the event did not supply the item, 5 that the group has the wrong
  // type, 4 a missing argument or a number out of range, and 7 an adapter that is in range but not
  // a member. Number 32 is the first past 8 nodes * 4 adapters.
  struct { const char* what; std::function<Hb_Rc()> call; int err; } cases[] = {
      {"group id after a join", [&] { return hb_get_group_id(join.get(), &id); }, 3},
      {"group status after a join", [&] { return hb_get_group_status(join.get(), &st); }, 3},
      {"group id of a node group", [&] { return hb_get_group_id(nodes.get(), &id); }, 5},
      {"leader of a node group", [&] { return hb_get_group_leader_id(nodes.get(), &id); }, 5},
      {"nodes of an adapter group", [&] { return hb_get_first_node(fresh.get(), &n); }, 5},
      {"adapters of a node group", [&] { return hb_get_first_adapter(nodes.get(), &id); }, 5},
      {"adapter beyond the nodes", [&] { return hb_get_adapter_id(fresh.get(), 32, &id); }, 4},
      {"adapter of a node group", [&] { return hb_get_adapter_id(nodes.get(), 8, &id); }, 5},
      {"adapter not a member", [&] { return hb_get_adapter_id(fresh.get(), 0, &id); }, 7},
      {"identifier after a new group", [&] { return hb_get_QVDR_id(fresh.get(), &q); }, 3},
      {"identifier of a new node group", [&] { return hb_get_QVDR_id(nodes.get(), &q); }, 3},
      {"sender of an adapter group",
       [&] { return hb_get_different_instance_sender(fresh.get(), &info); }, 3},
      {"sender without a result",
       [&] { return hb_get_different_instance_sender(fresh.get(), nullptr); }, 4},
      {"group id without a group", [&] { return hb_get_group_id(nullptr, &id); }, 4},
  };
  for (auto& c : cases) {
    set_hb_errno(0);
    EXPECT_EQ(c.call(), Hb_Failure) << c.what;
    EXPECT_EQ(hb_get_errno(), c.err) << c.what;
  }
  ASSERT_EQ(hb_get_group_status(nodes.get(), &st), Hb_Success);
  // Hb_False is returned both for a non-member and for a query that cannot be answered, so only
  // the error code tells them apart; this is why it is cleared before each call.
  struct { const char* what; std::function<Hb_Boolean()> call; int err; } flags[] = {
      {"node of an adapter group", [&] { return hb_is_node_in_group(fresh.get(), 0); }, 5},
      {"node beyond the nodes", [&] { return hb_is_node_in_group(nodes.get(), 8); }, 4},
      {"adapter of a node group", [&] { return hb_is_adapter_in_group(nodes.get(), 8); }, 5},
      {"adapter beyond the nodes", [&] { return hb_is_adapter_in_group(fresh.get(), 32); }, 4},
  };
  for (auto& f : flags) {
    set_hb_errno(0);
    EXPECT_EQ(f.call(), Hb_False) << f.what;
    EXPECT_EQ(hb_get_errno(), f.err) << f.what;
  }
}

}  // namespace
