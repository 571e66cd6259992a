// The access client face of the stand-in: timed starts, the pipe
// descriptor, both dispatch modes, command groups, the node fixture with its
// events, and the class action "InformCritRsrc".
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "files.h"
#include "qz_mc_rmac.h"

namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

class McRmacFace : public testing::Test {
 protected:
  void SetUp() override {
    mc_test_reset();
    char tmpl[] = "/tmp/mcnodesXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    file = tmpl;
    write("a 1 0x1111 1 alpha alpha.lan\nb 2 0x2222 0 beta\n");
    mc_test_set_node_file(file.c_str());
    ASSERT_EQ(mc_timed_start_session_2(nullptr, 0, 2, 5, 6, &session), 0);
  }
  void TearDown() override {
    mc_test_reset();
    EXPECT_EQ(mc_test_live_responses(), 0);
    unlink(file.c_str());
  }
  void write(const std::string& text) { qel::testsupport::writeFile(file, text); }

  std::string file;
  mc_sess_hndl_t session = 0;
};

TEST_F(McRmacFace, StartAnswersScriptedCodesThenSucceeds) {
  mc_test_fail_starts(2, 2);
  qz_contact_t c{QZ_CONTACT_IP, 657, const_cast<char*>("h1")};
  mc_sess_hndl_t s = 0;
  EXPECT_EQ(mc_timed_start_session_2(&c, 1, 1, 0, 0, &s), 2);
  EXPECT_EQ(mc_timed_start_session_2(&c, 1, 1, 0, 0, &s), 2);
  EXPECT_EQ(mc_timed_start_session_2(&c, 1, 1, 0, 0, &s), 0);
  EXPECT_STREQ(mc_test_last_contacts(), "0:657:h1 options 1 timeouts 0/0");
  EXPECT_EQ(mc_end_session_1(s), 0);
  EXPECT_EQ(mc_end_session_1(s), MC_ESESSION);
}

void onReg(mc_sess_hndl_t, mc_reg_rsp_t* r, void* cookie) {
  *static_cast<int*>(cookie) = r->mc_reg_id;
  mc_free_response_1(r);
}

struct Events {
  std::vector<uint32_t> flags;
  std::vector<uint32_t> attrCounts;
  std::vector<int32_t> errnums;
};

void onEvent(mc_sess_hndl_t, mc_event_2_t* e, void* cookie) {
  auto* ev = static_cast<Events*>(cookie);
  ev->flags.push_back(e->mc_event_flags);
  ev->attrCounts.push_back(e->mc_attr_count);
  ev->errnums.push_back(e->mc_error.mc_errnum);
  mc_free_response_1(e);
}

TEST_F(McRmacFace, DescriptorIsReadableWhileCallbacksWaitAndWaitDispatchRunsThem) {
  int fd = -1;
  ASSERT_EQ(mc_get_descriptor_1(session, &fd), 0);
  EXPECT_FALSE(readable(fd));
  int id = 0;
  Events ev;
  const char* attrs[] = {"NodeList", "NodeNames"};
  ASSERT_EQ(mc_reg_event_select_bc_2(session, onReg, &id, MC_REG_OPTS_IMMED_EVAL, "Vantor.PeerNode", nullptr,
                                     const_cast<char**>(attrs), 2, "ConfigChanged != 0", nullptr, onEvent, &ev),
            0);
  EXPECT_TRUE(readable(fd));
  EXPECT_EQ(mc_dispatch_1(session, MC_DISPATCH_OPTS_WAIT), 0);
  EXPECT_FALSE(readable(fd));
  EXPECT_NE(id, 0);
  EXPECT_TRUE(ev.flags.empty());  // the expression is false while nothing changes
  EXPECT_EQ(mc_dispatch_1(session, MC_DISPATCH_OPTS_WAIT), 0);  // nothing pending is no failure

  // Edits of the fixture raise events: a change, a new node, a removed node.
  mc_test_next_response_error(0x40004, "stale", 0);
  write("a 1 0x1111 1 alpha alpha.lan\nb 7 0x2222 0 beta\nc 3 - 1 - gamma\n");
  mc_test_nodes_changed();
  write("b 7 0x2222 0 beta\nc 3 - 1 - gamma\n");
  EXPECT_EQ(mc_dispatch_1(session, MC_DISPATCH_OPTS_WAIT), 0);
  ASSERT_EQ(ev.flags.size(), 3u);
  EXPECT_EQ(ev.flags[0], 0u);
  EXPECT_EQ(ev.errnums[0], 0x40004);
  EXPECT_EQ(ev.flags[1], static_cast<uint32_t>(MC_EVENT_ASSIGN_NEW_RESOURCE));
  EXPECT_EQ(ev.attrCounts[1], 2u);
  EXPECT_EQ(ev.flags[2], static_cast<uint32_t>(MC_EVENT_UNASSIGN_UNDEF));
  EXPECT_EQ(mc_free_descriptor_1(session, fd + 1), MC_EINVAL);
  EXPECT_EQ(mc_free_descriptor_1(session, fd), 0);
}

TEST_F(McRmacFace, SelectQueryReadsTheFixtureWithNullNames) {
  write("a 1 0x1111 1 alpha - alpha.lan\n");
  mc_query_rsp_t* q = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(mc_query_p_select_bp_1(session, &q, &n, "Vantor.PeerNode", nullptr, nullptr, 0), 0);
  ASSERT_EQ(n, 1u);
  ASSERT_EQ(q[0].mc_attr_count, 4u);
  EXPECT_STREQ(q[0].mc_attrs[0].mc_at_name, "NodeList");
  EXPECT_EQ(q[0].mc_attrs[0].mc_at_value.ptr_array->elements[0].val_uint32, 1u);
  EXPECT_EQ(q[0].mc_attrs[1].mc_at_value.ptr_array->elements[0].val_uint64, 0x1111u);
  ct_array_t* names = q[0].mc_attrs[2].mc_at_value.ptr_array;
  ASSERT_EQ(names->element_count, 3u);
  EXPECT_EQ(names->elements[1].ptr_char, nullptr);
  EXPECT_EQ(q[0].mc_attrs[3].mc_at_value.val_uint32, 1u);
  mc_free_response_1(q);
  EXPECT_EQ(mc_test_frees(q), 1u);
}

void onCompletion(mc_sess_hndl_t, int rc, void* cookie) { *static_cast<int*>(cookie) = rc + 100; }

TEST_F(McRmacFace, GroupsRunTheirOperationsWhenSentAndCancelDropsThem) {
  mc_cmdgrp_hndl_t g = 0;
  ASSERT_EQ(mc_start_cmd_grp_1(session, MC_CMD_GRP_OPTS_ORDERED, &g), 0);
  mc_class_action_rsp_2_t* a = nullptr;
  uint32_t n = 0;
  mc_test_crit_rsrc_answer(1, 5);
  ASSERT_EQ(mc_invoke_class_action_ap_2(g, &a, &n, "Vantor.PeerDomain", "InformCritRsrc", nullptr, 0, nullptr), 0);
  EXPECT_EQ(a, nullptr);  // nothing before the group is sent
  int done = 0;
  ASSERT_EQ(mc_send_cmd_grp_1(g, onCompletion, &done), 0);
  ASSERT_EQ(n, 1u);
  ASSERT_EQ(a[0].mc_data->element_count, 1u);
  EXPECT_EQ(a[0].mc_data->elements[0].value.val_uint32, 5u);
  mc_free_response_1(a);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(mc_dispatch_1(session, MC_DISPATCH_OPTS_WAIT), 0);
  EXPECT_EQ(done, 100);
  EXPECT_EQ(mc_send_cmd_grp_wait_1(g), MC_ENOGROUP);  // a sent group is gone

  ASSERT_EQ(mc_start_cmd_grp_1(session, 0, &g), 0);
  ASSERT_EQ(mc_reset_ap_2(g, nullptr, qz_resource_handle_t{}, nullptr), MC_EINVAL);
  mc_rsrc_hndl_rsp_t* r = nullptr;
  ASSERT_EQ(mc_reset_ap_2(g, &r, qz_resource_handle_t{}, nullptr), 0);
  EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(mc_cancel_cmd_grp_1(g), MC_ENOGROUP);
}

TEST_F(McRmacFace, StayingDispatchEndsWithTheSessionOrFailsWhenItIsLost) {
  std::atomic<int> rc{-1};
  std::thread t([&] { rc = mc_dispatch_1(session, MC_DISPATCH_OPTS_ASSIGN); });
  while (mc_test_staying_dispatchers(session) == 0) std::this_thread::yield();
  EXPECT_EQ(mc_end_session_1(session), 0);
  t.join();
  EXPECT_EQ(rc, 4);

  ASSERT_EQ(mc_timed_start_session_2(nullptr, 0, 2, 0, 0, &session), 0);
  std::thread u([&] { rc = mc_dispatch_1(session, MC_DISPATCH_OPTS_ASSIGN); });
  while (mc_test_staying_dispatchers(session) == 0) std::this_thread::yield();
  mc_test_drop_session(session);
  u.join();
  EXPECT_EQ(rc, MC_ESESSION);
  mc_rsrc_hndl_rsp_t* r = nullptr;
  EXPECT_EQ(mc_reset_bp_2(session, &r, qz_resource_handle_t{}, nullptr), MC_ESESSION);
  EXPECT_EQ(mc_end_session_1(session), MC_ESESSION);
}

TEST_F(McRmacFace, DefinitionsOfTheKnownClasses) {
  mc_test_add_class("Vantor.Extra", 0x40);
  mc_qdef_rsrc_class_rsp_t* c = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(mc_qdef_resource_class_bp_1(session, &c, &n, 1, nullptr), 0);
  EXPECT_EQ(n, 3u);
  mc_free_response_1(c);
  const char* names[] = {"IsQuorumNode", "Nope"};
  mc_qdef_pattr_rsp_t* p = nullptr;
  ASSERT_EQ(mc_qdef_p_attribute_bp_1(session, &p, &n, 0, "Vantor.PeerNode", 0, names, 2), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(p[0].mc_at_dtype, QZ_UINT32);
  EXPECT_EQ(p[1].mc_error.mc_errnum, 1);
  mc_free_response_1(p);
  EXPECT_NE(std::string(mc_test_rmac_calls()).find("mc_qdef_p_attribute_bp_1 0 \"Vantor.PeerNode\" 0"),
            std::string::npos);
}

struct OpEvents {
  std::vector<uint32_t> flags;
  std::vector<uint32_t> ids;  // fourth id word of the resource
  std::vector<int32_t> states;
};

void onOpEvent(mc_sess_hndl_t, mc_event_2_t* e, void* cookie) {
  auto* ev = static_cast<OpEvents*>(cookie);
  ev->flags.push_back(e->mc_event_flags);
  ev->ids.push_back(e->mc_rsrc_hndl.ct_rsrc_id.ct_id[3]);
  EXPECT_EQ(e->mc_attr_count, 1u);
  EXPECT_STREQ(e->mc_attrs[0].mc_at_name, "OpState");
  ev->states.push_back(e->mc_attrs[0].mc_at_value.val_int32);
  mc_free_response_1(e);
}

qz_resource_handle_t rh(uint16_t cls, uint32_t id0, uint32_t id3) {
  qz_resource_handle_t h{};
  h.qz_header = cls;
  h.qz_id.qz_id[0] = id0;
  h.qz_id.qz_id[3] = id3;
  return h;
}

// Constituents of one aggregate report their "OpState" at an immediate
// registration and then on each change; others and unchanged states do not.
TEST_F(McRmacFace, OpStateEventsFollowTheConstituentsOfTheSelectedAggregate) {
  qz_resource_handle_t ag = rh(0x30, 0x10000000u, 1), other = rh(0x30, 0x10000000u, 2);
  qz_resource_handle_t c1 = rh(0x30, 0, 11), c2 = rh(0x30, 0, 12), c3 = rh(0x30, 0, 13);
  EXPECT_EQ(mc_test_set_op_state("Kv.Ag", &c1, &ag, 1), 0);
  EXPECT_EQ(mc_test_set_op_state("Kv.Ag", &c2, &ag, 2), 0);
  EXPECT_EQ(mc_test_set_op_state("Kv.Ag", &c3, &other, 1), 0);
  const char* sel = "AggregateResource == \"0x30 0x0 0x10000000 0x0 0x0 0x1\"";
  int id = 0;
  OpEvents ev;
  ASSERT_EQ(mc_reg_event_select_bc_2(session, onReg, &id, MC_REG_OPTS_IMMED_EVAL, "Kv.Ag", sel, nullptr, 0,
                                     "OpState != OpState@P", nullptr, onOpEvent, &ev),
            0);
  EXPECT_EQ(mc_dispatch_1(session, MC_DISPATCH_OPTS_WAIT), 0);
  ASSERT_NE(id, 0);
  ASSERT_EQ(ev.ids, (std::vector<uint32_t>{11, 12}));
  EXPECT_EQ(ev.states, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(ev.flags[0], static_cast<uint32_t>(MC_EVENT_IMMED_EVAL));

  EXPECT_EQ(mc_test_set_op_state("Kv.Ag", &c2, &ag, 2), 0);  // unchanged
  EXPECT_EQ(mc_test_set_op_state("Kv.Ag", &c3, &other, 3), 0);  // another aggregate
  EXPECT_EQ(mc_test_set_op_state("Kv.Ag", &c2, nullptr, 5), 1);
  qz_resource_handle_t c4 = rh(0x30, 0, 14);
  EXPECT_EQ(mc_test_set_op_state("Kv.Ag", &c4, &ag, 6), 1);  // a new constituent
  EXPECT_EQ(mc_dispatch_1(session, MC_DISPATCH_OPTS_WAIT), 0);
  EXPECT_EQ(ev.ids, (std::vector<uint32_t>{11, 12, 12, 14}));
  EXPECT_EQ(ev.states, (std::vector<int32_t>{1, 2, 5, 6}));
  EXPECT_EQ(ev.flags[2], 0u);

  // Other expressions and other classes see nothing; after unregistering
  // neither does this one.
  int other_id = 0;
  OpEvents none;
  ASSERT_EQ(mc_reg_event_select_bc_2(session, onReg, &other_id, MC_REG_OPTS_IMMED_EVAL, "Kv.Other", "", nullptr,
                                     0, "OpState != OpState@P", nullptr, onOpEvent, &none),
            0);
  mc_unreg_rsp_t* u = nullptr;
  ASSERT_EQ(mc_unreg_event_bp_1(session, &u, id), 0);
  mc_free_response_1(u);
  EXPECT_EQ(mc_test_set_op_state("Kv.Ag", &c1, &ag, 2), 0);
  EXPECT_EQ(mc_dispatch_1(session, MC_DISPATCH_OPTS_WAIT), 0);
  EXPECT_TRUE(none.ids.empty());
  EXPECT_EQ(ev.ids.size(), 4u);
}

}  // namespace
