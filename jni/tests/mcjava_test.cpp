// libmcjava in a Java virtual machine over the client stand-in: sessions,
// events dispatched to McCallback on the dispatching thread, response
// objects and arrays, failures as McERmc, command groups.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "jvm_fixture.h"
#include "qz_cu_api.h"
#include "qz_mc.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class McBridge : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char mc[64], cu[64];
    ASSERT_NE(getMCFunctionTablePtrOption("com.vantor.kelvo.mcapi.ptr", mc), nullptr);
    ASSERT_NE(getCUFunctionTablePtrOption("com.vantor.kelvo.cuapi.ptr", cu), nullptr);
    env = jnitest::jvm({mc, cu});
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(run("setup", "()Ljava/lang/String;"), "");
  }
  void SetUp() override {
    mc_test_reset();
    const char* names[] = {"sda", "sdb", "sdc"};
    for (uint32_t i = 0; i < 3; ++i)
      mc_test_add_resource("Disk", disks[i], names[i], static_cast<int32_t>(10 * (i + 1)));
    ASSERT_EQ(run("startSession", "()Ljava/lang/String;"), "");
    EXPECT_STREQ(mc_test_last_contacts(), "0:12347:localhost,1:0: options 3");
    EXPECT_GE(cu_test_utf8_calls(), 1u);
    EXPECT_GE(cu_test_bmp_calls(), 1u);
  }
  void TearDown() override {
    EXPECT_EQ(run("endSession", "()Ljava/lang/String;"), "");
    EXPECT_EQ(mc_test_live_responses(), 0);  // every response and event was freed
  }
  template <typename... A>
  static std::string run(const char* method, const char* sig, A... args) {
    return jnitest::check(env, "bridgetest/McChecks", method, sig, args...);
  }
  static JNIEnv* env;
  ct_resource_handle_t disks[3] = {{0x25, {{1, 2, 3, 4}}}, {0x25, {{1, 2, 3, 5}}}, {0x25, {{1, 2, 3, 6}}}};
};
JNIEnv* McBridge::env = nullptr;

TEST_F(McBridge, EventsReachJavaOnTheDispatchingThread) {
  std::string id = run("register", "()Ljava/lang/String;");
  mc_reg_id_t reg = static_cast<mc_reg_id_t>(std::stol(id));
  ASSERT_EQ(mc_test_queue_event(reg, disks[1], 2), 1);
  ASSERT_EQ(mc_test_queue_event(reg, disks[1], 2), 1);
  EXPECT_EQ(run("dispatch", "(II)Ljava/lang/String;", 2, 0), "");
  EXPECT_EQ(run("dispatch", "(II)Ljava/lang/String;", 0, 0), "");  // nothing left: code 4 is no failure
  EXPECT_EQ(run("registrationQueries", "(J)Ljava/lang/String;", static_cast<jlong>(reg)), "");
}

TEST_F(McBridge, AnEventOnAThreadOutsideDispatchIsDropped) {
  mc_reg_id_t reg = static_cast<mc_reg_id_t>(std::stol(run("register", "()Ljava/lang/String;")));
  ASSERT_EQ(mc_test_queue_event(reg, disks[0], 1), 1);
  auto session = static_cast<mc_sess_hndl_t>(std::stol(run("sessionText", "()Ljava/lang/String;")));
  CaptureStdout();
  EXPECT_EQ(mc_dispatch_1(session, 0), MC_OK);
  fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "Cannot find the java environment variable\n");
}

TEST_F(McBridge, ResponsesAndResponseArrays) {
  unsigned frees = mc_test_calls(MC_SLOT_FREE_RESPONSE);
  EXPECT_EQ(run("queries", "()Ljava/lang/String;"), "");
  EXPECT_EQ(mc_test_calls(MC_SLOT_FREE_RESPONSE) - frees, 5u);  // the empty array is freed too
  mc_test_next_response_error(5, "bad disk", 0x123456789ABCDEFLL);
  EXPECT_EQ(run("responseError", "(J)Ljava/lang/String;", static_cast<jlong>(0x123456789ABCDEFLL)), "");
}

TEST_F(McBridge, ResponseObjectArraysFreeTheClientsArrayEvenWhenEmpty) {
  unsigned frees = mc_test_calls(MC_SLOT_FREE_RESPONSE);
  EXPECT_EQ(run("responseArrays", "()Ljava/lang/String;"), "");
  EXPECT_EQ(mc_test_calls(MC_SLOT_FREE_RESPONSE) - frees, 3u);
  EXPECT_EQ(mc_test_calls(MC_SLOT_REFRESH_CONFIG), 2u);  // not for the asynchronous form
}

TEST_F(McBridge, AsynchronousFormsCallNoSlot) {
  EXPECT_EQ(run("asynchronousForms", "()Ljava/lang/String;"), "");
  EXPECT_EQ(mc_test_calls(MC_SLOT_QUERY_P_HANDLE), 0u);
  EXPECT_EQ(mc_test_calls(MC_SLOT_ENUMERATE_RESOURCES), 0u);
  EXPECT_EQ(mc_test_calls(MC_SLOT_REG_EVENT_SELECT), 0u);
}

TEST_F(McBridge, AFailedCallThrowsWithTheThreadsError) {
  long live = cu_test_live_errors();
  mc_test_fail_next(MC_SLOT_SESSION_STATUS, 27, "status lost");
  EXPECT_EQ(run("failure", "()Ljava/lang/String;"), "");
  cu_reset_error_1();
  EXPECT_LE(cu_test_live_errors(), live);
}

TEST_F(McBridge, CommandGroupsCompleteThroughTheDispatcher) {
  EXPECT_EQ(run("commandGroups", "()Ljava/lang/String;"), "");
  EXPECT_EQ(run("dispatch", "(II)Ljava/lang/String;", 0, 1), "");
  EXPECT_EQ(mc_test_calls(MC_SLOT_CANCEL_CMDGRP), 1u);
  EXPECT_EQ(mc_test_calls(MC_SLOT_SEND_CMDGRP_WAIT), 1u);
}

TEST_F(McBridge, CleanupWithoutEntriesSaysSo) {
  CaptureStdout();
  EXPECT_EQ(run("endSession", "()Ljava/lang/String;"), "");
  fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "Cannot find the session\n");
  EXPECT_EQ(run("startSession", "()Ljava/lang/String;"), "");  // for TearDown
}

}  // namespace
