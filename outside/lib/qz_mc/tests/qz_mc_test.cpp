#include "qz_mc.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

namespace {

class McStandIn : public testing::Test {
 protected:
  void SetUp() override {
    mc_test_reset();
    mc_contact_t c{0, 12347, const_cast<char*>("localhost")};
    ASSERT_EQ(mc_start_session_1(&c, 1, 3, &session), MC_OK);
  }
  void TearDown() override { EXPECT_EQ(mc_test_live_responses(), 0); }
  mc_sess_hndl_t session = 0;
  ct_resource_handle_t disk{0x25, {{1, 2, 3, 4}}};
};

TEST_F(McStandIn, QueriesAnswerFromTheStoreAndResponsesAreFreedWhole) {
  EXPECT_STREQ(mc_test_last_contacts(), "0:12347:localhost options 3");
  mc_test_add_resource("Disk", disk, "sda", 1);
  mc_query_rsp_t* q = nullptr;
  ASSERT_EQ(mc_query_p_handle_bp_1(session, &q, disk, nullptr, 0), MC_OK);
  ASSERT_EQ(q->mc_attr_count, 1u);
  EXPECT_STREQ(q->mc_attrs[0].mc_at_value.ptr_char, "sda");
  mc_free_response_1(q);
  mc_free_response_1(q);  // a second free of the same response is ignored
  uint32_t n = 9;
  mc_enumerate_rsp_t* e = nullptr;
  ASSERT_EQ(mc_enumerate_resources_bp_1(session, &e, &n, "Nothing", nullptr), MC_OK);
  EXPECT_EQ(n, 0u);
  mc_free_response_1(e);
  EXPECT_EQ(mc_test_calls(MC_SLOT_FREE_RESPONSE), 3u);
}

void onEvent(mc_sess_hndl_t, const mc_event_t* e, void* arg) {
  auto* seen = static_cast<std::pair<std::thread::id, int32_t>*>(arg);
  *seen = {std::this_thread::get_id(), e->mc_attrs[0].mc_at_value.val_int32};
  mc_free_response_1(const_cast<mc_event_t*>(e));
}

TEST_F(McStandIn, EventsArriveOnTheDispatchingThread) {
  std::pair<std::thread::id, int32_t> seen{};
  mc_reg_rsp_t* r = nullptr;
  ASSERT_EQ(mc_reg_event_select_bp_1(session, &r, 0, "Disk", "", nullptr, 0, "", "", 0, onEvent, &seen), MC_OK);
  mc_reg_id_t id = r->mc_reg_id;
  mc_free_response_1(r);
  EXPECT_EQ(mc_dispatch_1(session, 0), MC_ENOEVENT);
  ASSERT_EQ(mc_test_queue_event(id, disk, 2), 1);
  std::thread t([&] { EXPECT_EQ(mc_dispatch_1(session, 0), MC_OK); });
  std::thread::id tid = t.get_id();
  t.join();
  EXPECT_EQ(seen.first, tid);
  EXPECT_EQ(seen.second, 2);
  EXPECT_EQ(mc_test_queue_event(id + 100, disk, 2), 0);
}

TEST_F(McStandIn, AScriptedFailureSetsTheThreadsError) {
  mc_test_fail_next(MC_SLOT_SESSION_STATUS, 27, "status lost");
  int32_t status = 0;
  EXPECT_EQ(mc_session_status_1(session, &status), 27);
  cu_error_t* err = nullptr;
  ASSERT_EQ(cu_get_error_1(&err), CU_OK);
  EXPECT_EQ(err->cu_error_id, 27);
  cu_rel_error_1(err);
  EXPECT_EQ(mc_session_status_1(session, &status), MC_OK);
  EXPECT_EQ(status, 1);
  char buffer[64];
  ASSERT_NE(getMCFunctionTablePtrOption("com.vantor.kelvo.mcapi.ptr", buffer), nullptr);
  EXPECT_EQ(std::string(buffer).rfind("-Dcom.vantor.kelvo.mcapi.ptr=", 0), 0u);
  EXPECT_EQ(getMCFunctionTablePtr()->slot[MC_SLOT_DISPATCH], reinterpret_cast<mc_api_fn>(mc_dispatch_1));
}

TEST_F(McStandIn, ActionResultsAreDeepCopiesOfTheirInput) {
  mc_test_add_resource("Disk", disk, "sda", 1);
  const char* names[] = {"Sample9",  "Sample11", "Sample12", "Sample13", "Sample14", "Sample15", "Sample16",
                         "Sample17", "Sample18", "Sample19", "Sample20", "Sample21", "Sample22", "Samples"};
  mc_query_rsp_t* q = nullptr;
  ASSERT_EQ(mc_query_p_handle_bp_1(session, &q, disk, names, 14), MC_OK);
  ASSERT_EQ(q->mc_attr_count, 13u);  // "Samples" is no sample
  ct_sd_element_t elements[13];
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(q->mc_attrs[i].mc_at_dtype, i == 0 ? CT_BINARY_PTR : 10 + i);
    elements[i] = ct_sd_element_t{q->mc_attrs[i].mc_at_dtype, q->mc_attrs[i].mc_at_value};
  }
  ct_structured_data_t input{13, elements};
  mc_action_rsp_t* a = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(mc_invoke_action_bp_1(session, &a, &n, disk, "Probe", &input), MC_OK);
  mc_free_response_1(q);  // the copy outlives what it was made from
  ASSERT_EQ(n, 1u);
  ASSERT_EQ(a->mc_data_count, 2u);
  const ct_sd_element_t* e = a->mc_data[0].elements;
  ASSERT_EQ(a->mc_data[0].element_count, 13u);
  EXPECT_EQ(e[0].value.ptr_binary->data[2], 0xFF);
  EXPECT_STREQ(e[1].value.ptr_sd->elements[0].value.ptr_char, "sd");
  EXPECT_EQ(memcmp(e[2].value.ptr_sbs->fields[1].data, "ab", 2), 0);
  EXPECT_EQ(e[3].value.ptr_array->elements[0].val_int32, -1);
  EXPECT_STREQ(e[9].value.ptr_array->elements[1].ptr_char, "bc");
  EXPECT_EQ(e[11].value.ptr_array->elements[0].ptr_rsrc_handle->ct_rsrc_id.ct_id[3], 4u);
  EXPECT_EQ(e[12].value.ptr_array->elements[0].ptr_sd->elements[0].value.val_int32, 1);
  mc_free_response_1(a);
}

}  // namespace
