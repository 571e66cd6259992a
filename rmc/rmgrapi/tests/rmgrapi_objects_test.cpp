// Control point objects, method tables, the matched-pair rule, request rules
// and resource tokens.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rmi_api.h"
#include "rmi_objects.h"

namespace {

// A class definition block built in memory: class ids 0..2, class 1 with
// two dynamic and one persistent class attribute.
struct FakeCdb {
  // These raw zeroed bytes stand in for the class record and its attribute arrays. The 8-byte
  // alignment lets the constructor address section as an rsrc_class_t, which holds pointers.
  alignas(8) unsigned char section[224] = {};
  unsigned char dattrs[2 * RMI_DATTR_SIZE] = {};
  unsigned char pattrs[RMI_PATTR_SIZE] = {};
  // Only slot 1 gets a class. Id 0 is therefore in range but empty, and id 3 is the first one past
  // the table; the tests use both as bad ids.
  rsrc_class_t* table[3] = {};
  rmi_cdb_t cdb{};
  // The records filled in here point at other members of the same object, so a copied FakeCdb
  // would still refer to the original. The fixture keeps it as a member and hands out its address.
  FakeCdb() {
    auto* c = reinterpret_cast<rsrc_class_t*>(section);
    c->u_rc_name = "Kv.Fake";
    c->rc_num_dattrsC = 2;
    c->u_rc_dattrsC = dattrs;
    c->rc_num_pattrsC = 1;
    c->u_rc_pattrsC = pattrs;
    c->rc_class_id = 1;
    // The second dynamic attribute gets 6 at byte 104 and 2 at byte 108 of its record, which
    // RMControlPoint expects back as data_type and var_type of dattrs[1]. The first record stays
    // zero.
    uint32_t v = 6;
    memcpy(dattrs + RMI_DATTR_SIZE + 104, &v, 4);
    v = 2;
    memcpy(dattrs + RMI_DATTR_SIZE + 108, &v, 4);
    // A persistent record keeps its data type at byte 36, not at 104 as a dynamic one does, so the
    // two layouts cannot share an offset.
    v = 9;
    memcpy(pattrs + 36, &v, 4);
    table[1] = c;
    cdb.kind = RMI_CDB_KIND;
    cdb.rm_name = "RMF";
    cdb.class_table = table;
    cdb.class_table_size = 3;
  }
};

// The bodies of these six stubs are empty because the tests need only entries that differ from the
// default tables; that difference is what the matched-pair rule looks at.
void myBind(rm_object_handle_t, rm_bind_RCCP_response_t*, rm_bind_RCCP_data_t*, uint32_t) {}
void myUnbind(rm_object_handle_t, rm_unbind_RCCP_response_t*, rm_object_handle_t*, uint32_t) {}
void myStartClass(rm_object_handle_t, rm_attribute_value_response_t*, rm_monitoring_data_t*, uint32_t) {}
void myStopClass(rm_object_handle_t, rm_attribute_id_response_t*, int32_t*, uint32_t) {}
void myDefine(rm_object_handle_t, rm_define_resource_response_t*, qz_structured_data_t*, rm_attribute_value_t*,
              uint32_t) {}
void myEnableRsrc(rm_object_handle_t, rm_attribute_value_response_t*, int32_t*, uint32_t) {}

// Each test gets a fresh class block and at most one live control point in rmcp, which TearDown
// destroys. A test that creates none leaves rmcp null, and that null is what TearDown passes on.
class RmObjects : public ::testing::Test {
 protected:
  void SetUp() override { rmi_api_once(); }
  void TearDown() override { rmi_destroy_rmcp(rmcp); }
  // Hands back the library's code instead of asserting, so that RMTableMatchedPair can check
  // refusals. 0x1234 is a bare pointer value with no object behind it, and 0x70007 must come back
  // as rm_id.
  int makeRm(const rm_RMCP_methods_t* m) {
    rmi_error_context_t ctx = RMI_API_CONTEXT;
    return rmi_create_rmcp(&rmcp, reinterpret_cast<void*>(0x1234), m, &fake.cdb, 0x70007, &ctx);
  }
  // Works only after makeRm has filled rmcp. The check is an EXPECT because a fatal gtest
  // assertion returns without a value and cannot stand in a function that returns one.
  rmi_rccp_t* makeClass() {
    rmi_error_context_t ctx = RMI_API_CONTEXT;
    rmi_rccp_t* c = nullptr;
    EXPECT_EQ(rmi_create_rccp(&c, rmcp, &fake.cdb, 1, &ctx), 0);
    return c;
  }
  FakeCdb fake;
  rmi_rmcp_t* rmcp = nullptr;
};

TEST_F(RmObjects, DefaultTablesAreCopiedWhole) {
  EXPECT_EQ(rm_get_default_RCCP_methods(RM_OBJECT_BASIC, nullptr), RM_E_INVALID_PARAMETER);
  EXPECT_EQ(rm_get_default_RCP_methods(RM_OBJECT_BASIC, nullptr), RM_E_INVALID_PARAMETER);
  EXPECT_EQ(rm_get_default_RMCP_methods(nullptr), RM_E_INVALID_PARAMETER);
  rm_RCCP_methods_t c;
  // Filling the table with 0x5a first lets the memcmp below catch any byte the getter leaves
  // unwritten.
  memset(&c, 0x5a, sizeof c);
  ASSERT_EQ(rm_get_default_RCCP_methods(RM_OBJECT_BASIC, &c), 0);
  EXPECT_EQ(memcmp(&c, &rmi_default_RCCP_methods, sizeof c), 0);
  EXPECT_NE(c.BatchSetResourceAttributeValues, nullptr);
  EXPECT_EQ(c.BatchSetRsrcAttributeValuesFlags, 0u);
  EXPECT_EQ(c.BatchDefineResourcesFlags, 0u);
  rm_RCP_methods_t r;
  ASSERT_EQ(rm_get_default_RCP_methods(RM_OBJECT_BASIC, &r), 0);
  EXPECT_EQ(memcmp(&r, &rmi_default_RCP_methods, sizeof r), 0);
  rm_RMCP_methods_t m;
  ASSERT_EQ(rm_get_default_RMCP_methods(&m), 0);
  EXPECT_EQ(memcmp(&m, &rmi_default_RMCP_methods, sizeof m), 0);
  // The shared ConnectionChanged default serves both tables.
  EXPECT_EQ(reinterpret_cast<void*>(m.ConnectionChanged), reinterpret_cast<void*>(c.ConnectionChanged));
}

// Starting from a copy of the default table, each round replaces bind, unbind, both or neither.
// Replacing just one of the two must make the creation fail.
TEST_F(RmObjects, RMTableMatchedPair) {
  struct Case {
    bool bind, unbind;
    int rc;
  } cases[] = {{false, false, 0}, {true, true, 0}, {true, false, RM_E_PAIR_NOT_MATCHED},
               {false, true, RM_E_PAIR_NOT_MATCHED}};
  for (const Case& c : cases) {
    rm_RMCP_methods_t m = rmi_default_RMCP_methods;
    if (c.bind) m.BindRCCP = myBind;
    if (c.unbind) m.UnbindRCCP = myUnbind;
    EXPECT_EQ(makeRm(&m), c.rc) << c.bind << c.unbind;
    rmi_destroy_rmcp(rmcp);
    // Without the reset, TearDown would destroy the last round's control point a second time.
    rmcp = nullptr;
  }
}

TEST_F(RmObjects, RMControlPoint) {
  rm_RMCP_methods_t m = rmi_default_RMCP_methods;
  // Flags in the method table must turn up as RMI_RULE_NO_INTERLEAVE in the rules array, which is
  // indexed by request kind.
  m.BindRCCPFlags = rm_no_interleave;
  m.ConnectionChangedFlags = 0;
  m.AsyncErrorFlags = rm_no_interleave;
  ASSERT_EQ(makeRm(&m), 0);
  EXPECT_EQ(rmcp->base.kind, RMI_KIND_RMCP);
  // A new RM control point starts with its low eight session bits all set, unlike the class in
  // BindingKeepsSessionBits, whose bits are gained one session at a time.
  EXPECT_EQ(rmcp->base.bound_sessions, 0xff);
  EXPECT_EQ(rmcp->rm_id, 0x70007u);
  EXPECT_EQ(rmcp->class_table_size, 3u);
  EXPECT_EQ(rmcp->rules[RMI_REQ_BIND_RCCP], RMI_RULE_ALLOWED | RMI_RULE_NO_INTERLEAVE);
  EXPECT_EQ(rmcp->rules[RMI_REQ_ASYNC_ERROR], RMI_RULE_ALLOWED | RMI_RULE_NO_INTERLEAVE);
  // A rule of 0 lacks RMI_RULE_ALLOWED: reading attributes is not a request for the RM control
  // point itself.
  EXPECT_EQ(rmcp->rules[RMI_REQ_GET_ATTRS], 0);
  // Index 37 is the request kind that packet code 0x1007 yields in CodesToRequestKinds.
  EXPECT_EQ(rmcp->rules[37], RMI_RULE_ALLOWED | RMI_RULE_NO_INTERLEAVE);
  // An unknown class id and an id without a class are 2610-807.
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  rmi_rccp_t* c = nullptr;
  EXPECT_EQ(rmi_create_rccp(&c, rmcp, &fake.cdb, 0, &ctx), RM_E_INVALID_CLASS_ID);
  EXPECT_EQ(rmi_create_rccp(&c, rmcp, &fake.cdb, 3, &ctx), RM_E_INVALID_CLASS_ID);
  c = makeClass();
  EXPECT_EQ(makeClass(), c);  // created once
  EXPECT_EQ(c->base.dattr_count, 2);
  EXPECT_EQ(c->base.dattrs[1].data_type, 6);
  EXPECT_EQ(c->base.dattrs[1].var_type, 2);
  EXPECT_EQ(c->base.pattr_count, 1);
  EXPECT_EQ(c->base.pattrs[0].data_type, 9);
}

TEST_F(RmObjects, TargetLookups) {
  ASSERT_EQ(makeRm(nullptr), 0);
  rmi_rccp_t* c = makeClass();
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  rmi_rcp_t* r = nullptr;
  ASSERT_EQ(rmi_create_rcp(&r, 0, c, &ctx), 0);
  unsigned char t[16] = {};
  // Builds a 16-byte target: the type in bytes 0 and 1, one word at 8 and one at 12. Clearing t
  // first keeps the previous case's words out. For type 3 the word at 8 carries the token and the
  // upper half of the word at 12 the class id, so 1 << 16 names class 1.
  auto target = [&](uint16_t type, uint32_t w8, uint32_t w12) {
    memset(t, 0, sizeof t);
    memcpy(t, &type, 2);
    memcpy(t + 8, &w8, 4);
    memcpy(t + 12, &w12, 4);
  };
  // All lookups share nf. Expecting 0 again after a miss has set it to 1 shows that a successful
  // lookup writes the flag too.
  int nf = 0;
  target(1, 0, 0);
  EXPECT_EQ(rmi_find_obj_from_target(rmcp, t, &nf), rmcp);
  target(2, 1, 0);
  EXPECT_EQ(rmi_find_obj_from_target(rmcp, t, &nf), c);
  EXPECT_EQ(nf, 0);
  target(2, 3, 0);  // equal to the class table size
  EXPECT_EQ(rmi_find_obj_from_target(rmcp, t, &nf), nullptr);
  EXPECT_EQ(nf, 1);
  // As the first resource of its class, r has token 0, so the word is 0xAB000000. The lookup must
  // drop the top byte and find token 0, which is a valid token.
  target(3, 0xAB000000u | r->token, 1u << 16);  // only the low 24 bits are the token
  EXPECT_EQ(rmi_find_obj_from_target(rmcp, t, &nf), r);
  EXPECT_EQ(nf, 0);
  // Token 77 was not handed out: the class has a single resource.
  target(3, 77, 1u << 16);
  EXPECT_EQ(rmi_find_obj_from_target(rmcp, t, &nf), nullptr);
  EXPECT_EQ(nf, 1);
  target(9, 0, 0);
  EXPECT_EQ(rmi_find_obj_from_target(rmcp, t, &nf), nullptr);
  EXPECT_EQ(nf, 1);
  // Type 0 means that no object is named. The answer is null as for type 9, but nf stays 0, so
  // callers must read nf to tell "no target" from "target not found".
  target(0, 0, 0);
  EXPECT_EQ(rmi_find_obj_from_target(rmcp, t, &nf), nullptr);
  EXPECT_EQ(nf, 0);
}

TEST_F(RmObjects, ClassTablesPairRuleAndFlags) {
  ASSERT_EQ(makeRm(nullptr), 0);
  rmi_rccp_t* c = makeClass();
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  rm_RCCP_methods_t m = rmi_default_RCCP_methods;
  // A start method without its stop method breaks the pair, and the refusal must come before the
  // class's table is touched.
  m.StartMonitoringClassAttrs = myStartClass;
  EXPECT_EQ(rmi_copy_methods_to_rccp(c, &m, nullptr, &ctx), RM_E_PAIR_NOT_MATCHED);
  EXPECT_EQ(memcmp(&c->methods, &m, sizeof m) == 0, false);  // nothing copied
  rm_RCP_methods_t r = rmi_default_RCP_methods;
  // The resource table is held to the same rule: enabling notification without the matching
  // disable is refused. Passing null for the class table leaves that one out of the check.
  r.EnablePersResourceAttrsNotification = myEnableRsrc;
  EXPECT_EQ(rmi_copy_methods_to_rccp(c, nullptr, &r, &ctx), RM_E_PAIR_NOT_MATCHED);

  // m still holds myStartClass from the refused attempt, so adding the stop method completes the
  // pair.
  m.StopMonitoringClassAttrs = myStopClass;
  m.DefineResource = myDefine;
  m.DefineResourceFlags = rm_no_interleave;
  // The flag alone does not decide the rule. InvokeClassAction keeps its default method and its
  // rule below stays plain ALLOWED, while DefineResource, with a method of its own, gets
  // no-interleave. Online also keeps its default method, yet its flag does take effect.
  m.InvokeClassActionFlags = rm_no_interleave;
  r = rmi_default_RCP_methods;
  r.OnlineFlags = rm_no_interleave;
  ASSERT_EQ(rmi_copy_methods_to_rccp(c, &m, &r, &ctx), 0);
  EXPECT_EQ(memcmp(&c->methods, &m, sizeof m), 0);
  EXPECT_EQ(c->rules[RMI_REQ_DEFINE_RSRC], RMI_RULE_ALLOWED | RMI_RULE_NO_INTERLEAVE);
  EXPECT_EQ(c->rules[RMI_REQ_INVOKE_ACTION], RMI_RULE_ALLOWED);
  EXPECT_EQ(c->rsrc_rules[RMI_REQ_ONLINE], RMI_RULE_ALLOWED | RMI_RULE_NO_INTERLEAVE);
  EXPECT_EQ(c->rsrc_rules[RMI_REQ_OFFLINE], RMI_RULE_ALLOWED);
  // Binding resources is no-interleave although the test sets no flag for it.
  EXPECT_EQ(c->rules[RMI_REQ_BIND_RCP], RMI_RULE_ALLOWED | RMI_RULE_NO_INTERLEAVE);
}

TEST_F(RmObjects, ResourceTableGrowsAndReusesTokens) {
  ASSERT_EQ(makeRm(nullptr), 0);
  rmi_rccp_t* c = makeClass();
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  std::vector<rmi_rcp_t*> rs;
  // One more than 128 resources, so the capacity of 256 checked below shows the table growing past
  // 128 slots with earlier resources still in place.
  for (int i = 0; i < 129; ++i) {
    rmi_rcp_t* r = nullptr;
    ASSERT_EQ(rmi_create_rcp(&r, 0, c, &ctx), 0);
    // Tokens count up from 0 in order of creation as long as no slot has been freed.
    EXPECT_EQ(r->token, uint32_t(i));
    rs.push_back(r);
  }
  EXPECT_EQ(c->rsrc_capacity, 256u);
  EXPECT_EQ(c->rsrc_count, 129u);
  EXPECT_EQ(rs[0]->base.kind, RMI_KIND_RCP);
  // A resource points at its class's resource method table and holds no copy, so the class has to
  // outlive it and a change to that table reaches the resource at once.
  EXPECT_EQ(rs[0]->methods, &c->rsrc_methods);
  // Destroying the resource empties slot 5. The next creation fills that hole instead of taking
  // 129, so a token kept past the destroy would name the new resource.
  rmi_destroy_rcp(rs[5]);
  EXPECT_EQ(rmi_find_rcp_by_token(0, c, 5), nullptr);
  rmi_rcp_t* again = nullptr;
  ASSERT_EQ(rmi_create_rcp(&again, 0, c, &ctx), 0);
  EXPECT_EQ(again->token, 5u);
  EXPECT_EQ(rmi_find_rcp_by_token(0, c, 5), again);
  // 256 equals the capacity, the first index outside the table.
  EXPECT_EQ(rmi_find_rcp_by_token(0, c, 256), nullptr);
}

TEST_F(RmObjects, TokensNeverPassTwentyFourBits) {
  // 16777216 is 1 << 24, so the highest token is 0xFFFFFF, which just fits the 24 bits that a
  // target lookup keeps.
  EXPECT_EQ(RMI_TOKEN_LIMIT, 16777216u);
  EXPECT_EQ(rmi_token_limit, RMI_TOKEN_LIMIT);
  ASSERT_EQ(makeRm(nullptr), 0);
  rmi_rccp_t* c = makeClass();
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  // The same rule at a small scale: a full token space refuses the next one.
  rmi_token_limit = 200;
  // Tokens 0 to 199 use up the lowered limit exactly.
  for (int i = 0; i < 200; ++i) {
    rmi_rcp_t* r = nullptr;
    ASSERT_EQ(rmi_create_rcp(&r, 0, c, &ctx), 0);
  }
  // Growth is cut off at the limit: the capacity ends at 200, not at 256 as in the test above.
  EXPECT_EQ(c->rsrc_capacity, 200u);
  rmi_rcp_t* r = nullptr;
  EXPECT_EQ(rmi_create_rcp(&r, 0, c, &ctx), RM_E_TOO_MANY_RESOURCES);
  EXPECT_EQ(r, nullptr);
  // The refused call also left an error for the thread. The test fetches it and has to release it.
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  EXPECT_EQ(e->cu_msg_num, 5);
  cu_rel_error_1(e);
  // Freeing one token makes room in a full space, and the next resource gets that very token.
  rmi_destroy_rcp(rmi_find_rcp_by_token(0, c, 17));
  ASSERT_EQ(rmi_create_rcp(&r, 0, c, &ctx), 0);
  EXPECT_EQ(r->token, 17u);
  // The limit is a global that outlives the fixture, so later tests need the full value back.
  rmi_token_limit = RMI_TOKEN_LIMIT;
}

TEST_F(RmObjects, ConnectionChangesBecomeInternalWork) {
  ASSERT_EQ(makeRm(nullptr), 0);
  rmi_error_context_t ctx = RMI_API_CONTEXT;
  int session = 0;
  // Takes one item, or null when there is none. new_work belongs to the global rmi_API, so it is
  // popped under the scheduler mutex.
  auto queued = [] {
    pthread_mutex_lock(&rmi_API.sched_mutex);
    rmi_work_item_t* w = rmi_queue_pop(&rmi_API.new_work);
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    return w;
  };
  // A fresh control point already counts as disconnected, so this call changes nothing and must
  // queue nothing.
  EXPECT_EQ(rmi_update_rmcp_conn_status(rmcp, &session, RM_RMC_DISCONNECTED, &ctx), 0);
  EXPECT_EQ(queued(), nullptr);  // no change, no report
  ASSERT_EQ(rmi_update_rmcp_conn_status(rmcp, &session, RM_RMC_CONNECTED, &ctx), 0);
  EXPECT_EQ(rmcp->conn_status, uint32_t(RM_RMC_CONNECTED));
  EXPECT_EQ(rmcp->base.bound_session, &session);
  rmi_work_item_t* w = queued();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->request_kind, uint32_t(RMI_REQ_CONNECTION_CHANGED));
  EXPECT_EQ(w->target_object, rmcp);
  // The new status travels as an integer inside the pointer field, so it must not be followed as
  // an address.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w->u.arg_c.ptr), uintptr_t(RM_RMC_CONNECTED));
  // A popped item belongs to whoever popped it and has to go back to the work pool.
  EXPECT_EQ(rmi_free_work_item(w, &ctx), 0);
  ASSERT_EQ(rmi_update_rmcp_conn_status(rmcp, &session, RM_RMC_DISCONNECTED, &ctx), 0);
  // Disconnecting also drops the session pointer that connecting had set.
  EXPECT_EQ(rmcp->base.bound_session, nullptr);
  w = queued();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(rmi_free_work_item(w, &ctx), 0);
}

TEST_F(RmObjects, BindingKeepsSessionBits) {
  ASSERT_EQ(makeRm(nullptr), 0);
  rmi_rccp_t* c = makeClass();
  int s1 = 0, s2 = 0;
  // Two sessions wait to be bound, one bit each. Every bind moves its bit from pending to bound:
  // pending goes 0x3, 0x2, 0 while bound goes 0, 0x1, 0x3.
  c->base.pending_sessions = 0x3;
  rmi_bind_object_to_session(&c->base, &s1, 0x1);
  rmi_bind_object_to_session(&c->base, &s2, 0x2);
  EXPECT_EQ(c->base.bound_sessions, 0x3);
  EXPECT_EQ(c->base.pending_sessions, 0);
  // The object has room for one session pointer, and the latest bind wins.
  EXPECT_EQ(c->base.bound_session, &s2);
  // Unbinding s1 must leave the pointer alone, since it names s2. Only when s2 itself goes is it
  // cleared.
  rmi_unbind_object_from_session(&c->base, &s1, 0x1);
  EXPECT_EQ(c->base.bound_session, &s2);
  rmi_unbind_object_from_session(&c->base, &s2, 0x2);
  EXPECT_EQ(c->base.bound_session, nullptr);
  EXPECT_EQ(c->base.bound_sessions, 0);
}

}  // namespace
