// The exported routines over the in-process transport, and the test hooks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ha_gs.h"
#include "ha_gs_testhooks.h"

namespace {

// Checks the library with no cluster behind it: the callbacks turn notifications into text lines
// in gLines, and the tests compare those lines with what they expect. The HaGsApi fixture clears
// gLines, resets the hooks and picks the in-process transport before ha_gs_setup runs. Nothing is
// delivered until a test calls ha_gs_dispatch, so a test first causes notifications, then
// dispatches, then looks at gLines. The layout, export and Corosync tests stand outside the
// fixture.
std::vector<std::string> gLines;
void onAnnounce(const ha_gs_announcement_notification_t* n) {
  gLines.push_back("announce " + std::to_string(n->gs_provider_token) + " " + std::to_string(n->gs_summary_code));
}
void onApproved(const ha_gs_approved_notification_t* n) {
  gLines.push_back("approved " + std::to_string(n->gs_protocol_type));
}
void onDelayed(const ha_gs_delayed_error_notification_t* n) {
  gLines.push_back("delayed " + std::to_string(n->gs_request_token) + " " +
                   std::to_string(n->gs_delayed_return_code));
}
void onDomain(const ha_gs_domain_control_notification_t*) {}
void onSub(const ha_gs_subscription_notification_t* n) {
  // A notification without a full membership is written with count 0, so the pointer is tested
  // before it is followed.
  gLines.push_back("sub " + std::to_string(n->gs_subscription_type) + " " +
                   std::to_string(n->gs_full_membership ? n->gs_full_membership->gs_count : 0));
}
ha_gs_callback_rc_t onResp(const ha_gs_responsiveness_notification_t*) { return HA_GS_CALLBACK_OK; }

class HaGsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    gsx_reset();
    // The 7 is the node number that ha_gs_get_node_number later reports. The transport has to be
    // chosen before setup, which is why it happens here and not in the tests.
    gsx_use_inprocess(1, 7);
  }
  void TearDown() override {
    // The result is ignored because a test may have quit already or not have set up at all, and
    // then the answer is HA_GS_NO_INIT.
    ha_gs_quit();
    gsx_reset();
  }
  // count tells the variadic ha_gs_setup how many arguments follow it. Eight are passed here
  // whatever count says: with 7 the last one, onDomain, is left out of the count, and with 6 the
  // call is refused.
  ha_gs_rc_t setup(int count, ha_gs_descriptor_t* fd) {
    ha_gs_responsiveness_t r{};
    return ha_gs_setup(0x16, count, fd, HA_GS_SOCKET_NO_SIGNAL, &r, "", onResp, onDelayed, nullptr, onDomain);
  }
  ha_gs_rc_t join(const char* group, ha_gs_token_t* tok) {
    ha_gs_group_attributes_t a{};
    a.gs_sizeof_group_attributes = sizeof a;
    // With one phase there is no voting round, so a join by a lone provider leads straight to the
    // approved callback.
    a.gs_num_phases = HA_GS_1_PHASE;
    a.gs_group_name = const_cast<char*>(group);
    // Zeroing the whole record leaves the callbacks that are not set below, such as the n-phase
    // and rejected ones, null.
    ha_gs_proposal_info_t pi{};
    auto& j = pi._gs_protocol_info._gs_join_request;
    j.gs_group_attributes = &a;
    j.gs_provider_instance = 2;
    j.gs_protocol_approved_callback = onApproved;
    j.gs_announcement_callback = onAnnounce;
    return ha_gs_join(tok, &pi);
  }
};

TEST(HaGsLayout, PointerFreeRecordsKeepTheirSizesAndProviderHalves) {
  EXPECT_EQ(sizeof(ha_gs_provider_t), 4u);
  EXPECT_EQ(sizeof(ha_gs_phase_info_t), 4u);
  EXPECT_EQ(sizeof(ha_gs_kelvo_version_t), 12u);
  EXPECT_EQ(sizeof(ha_gs_ip_addr), 16u);
  EXPECT_EQ(sizeof(ha_gs_domain_spec_t), 12u);
  EXPECT_EQ(sizeof(ha_gs_limits), 12u);
  EXPECT_EQ(sizeof(ha_gs_rc_t), 4u);
  // The group attributes carry their own size, which must fit the field.
  ha_gs_group_attributes_t a{};
  a.gs_sizeof_group_attributes = sizeof a;
  // Widening the field back to size_t shows a lost high part: if the field were too narrow for the
  // size, the two sides would differ.
  EXPECT_EQ(static_cast<size_t>(a.gs_sizeof_group_attributes), sizeof(ha_gs_group_attributes_t));
  ha_gs_provider_t p;
  // The id is 0x00050003: the node number 5 is read from the upper half and the instance 3 from
  // the lower half of the same four bytes.
  p.gs_provider_id = (5 << 16) | 3;
  EXPECT_EQ(p._gs_provider_info._gs_node_number, 5);
  EXPECT_EQ(p._gs_provider_info._gs_instance_number, 3);
}

TEST(HaGsLibrary, ExportsTheTwentyFourRoutinesByName) {
  // RTLD_NOW resolves the library's undefined functions at load, so an unresolved one fails here
  // and not at a later call.
  void* h = dlopen(HA_GS_LIB, RTLD_NOW | RTLD_LOCAL);
  // This must stop the test: on Linux a null handle means RTLD_DEFAULT to dlsym, which would
  // search the whole process instead of this library.
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name :
       {"ha_gs_setup", "ha_gs_get_node_number", "ha_gs_get_limits", "ha_gs_get_adapter_info",
        "ha_gs_get_adapter_info_by_addr", "ha_gs_get_adapter_info_by_id", "ha_gs_get_ipaddr_by_id", "ha_gs_dispatch",
        "ha_gs_join", "ha_gs_change_state_value", "ha_gs_send_message", "ha_gs_leave", "ha_gs_expel",
        "ha_gs_change_attributes", "ha_gs_goodbye", "ha_gs_vote", "ha_gs_quit", "ha_gs_subscribe",
        "ha_gs_unsubscribe", "ha_gs_get_qvdr_id", "ha_gs_change_responsiveness", "ha_gs_dissolve_domain",
        "ha_gs_get_kelvo_active_version", "ha_gs_get_kelvo_installed_version"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  dlclose(h);
}

TEST_F(HaGsApi, SetupTakesSevenOrEightArgumentsOnce) {
  int node = 0;
  EXPECT_EQ(ha_gs_get_node_number(&node), HA_GS_NO_INIT);
  EXPECT_EQ(ha_gs_dispatch(HA_GS_NON_BLOCKING), HA_GS_NO_INIT);
  ha_gs_descriptor_t fd = -1;
  // A refused count leaves the library uninitialised, as the next setup succeeds instead of
  // answering HA_GS_EXISTS.
  EXPECT_EQ(setup(6, &fd), HA_GS_BAD_PARAMETER);
  ASSERT_EQ(setup(7, &fd), HA_GS_OK);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(setup(8, &fd), HA_GS_EXISTS);
  EXPECT_EQ(ha_gs_get_node_number(&node), HA_GS_OK);
  EXPECT_EQ(node, 7);
  EXPECT_EQ(ha_gs_quit(), HA_GS_OK);
  EXPECT_EQ(ha_gs_quit(), HA_GS_NO_INIT);
  // Quitting clears the state fully enough for a second setup in the same process.
  ASSERT_EQ(setup(8, &fd), HA_GS_OK);
}

TEST_F(HaGsApi, FailuresLimitsAndVersionsAreSettable) {
  ha_gs_descriptor_t fd = -1;
  ASSERT_EQ(setup(8, &fd), HA_GS_OK);
  // The last argument is how many calls fail: 1 fails the next call only, -1 fails calls until the
  // setting is replaced, and HA_GS_OK with 0 clears it.
  gsx_set_failure("ha_gs_get_limits", HA_GS_NOT_OK, 1);
  ha_gs_limits l{};
  EXPECT_EQ(ha_gs_get_limits(&l), HA_GS_NOT_OK);
  EXPECT_EQ(ha_gs_get_limits(&l), HA_GS_OK);
  ha_gs_limits small{16, 16, 4};
  gsx_set_limits(&small);
  EXPECT_EQ(ha_gs_get_limits(&l), HA_GS_OK);
  EXPECT_EQ(l.max_group_name_length, 4);
  ha_gs_token_t tok = -1;
  // "Longer" has 6 characters against the limit of 4 set above, so the limits hook governs the
  // check in join as well as the reported values.
  EXPECT_EQ(join("Longer", &tok), HA_GS_NAME_TOO_LONG);
  gsx_set_failure("ha_gs_join", HA_GS_NO_MEMORY, -1);
  EXPECT_EQ(join("G", &tok), HA_GS_NO_MEMORY);
  EXPECT_EQ(join("G", &tok), HA_GS_NO_MEMORY);
  gsx_set_failure("ha_gs_join", HA_GS_OK, 0);
  EXPECT_EQ(join("G", &tok), HA_GS_OK);

  // The two versions differ in fix level, 9 and 10, so that a mix-up of active and installed would
  // show.
  ha_gs_kelvo_version_t act{{2, 3, 0, 9}, 1}, inst{{2, 3, 0, 10}, 2}, got{};
  gsx_set_versions(&act, &inst);
  EXPECT_EQ(ha_gs_get_kelvo_active_version(&got), HA_GS_OK);
  EXPECT_EQ(got.vrmf.fixlevel, 9);
  EXPECT_EQ(ha_gs_get_kelvo_installed_version(&got), HA_GS_OK);
  EXPECT_EQ(got.vrmf.fixlevel, 10);
  // The buffer starts out filled, so the empty string found afterwards proves that the call wrote
  // to it even though it is not supported.
  char qvdr[4] = "xyz";
  EXPECT_EQ(ha_gs_get_qvdr_id(qvdr), HA_GS_NOT_SUPPORTED);
  EXPECT_STREQ(qvdr, "");
}

TEST_F(HaGsApi, InjectedNotificationsRunThroughDispatchAndCallsAreRecorded) {
  ha_gs_descriptor_t fd = -1;
  ASSERT_EQ(setup(8, &fd), HA_GS_OK);
  ha_gs_token_t tok = -1;
  ASSERT_EQ(join("G", &tok), HA_GS_OK);
  // The descriptor from setup is readable while notifications wait and no longer once dispatch has
  // drained them. The zero timeout makes poll a pure test.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1);  // the join's approval waits
  EXPECT_EQ(ha_gs_dispatch(HA_GS_NON_BLOCKING), HA_GS_OK);
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_TRUE(gsx_inject_announcement(tok, HA_GS_GROUP_DISSOLVED));
  // An unknown token is refused and queues nothing, which is why gLines holds a single
  // announcement below.
  EXPECT_FALSE(gsx_inject_announcement(tok + 100, HA_GS_GROUP_DISSOLVED));
  EXPECT_TRUE(gsx_inject_delayed_error(tok, HA_GS_STATE_VALUE_CHANGE, HA_GS_COLLIDE));
  // Blocking dispatch returns here because two notifications are already queued, and the one call
  // delivers both in the order they were injected.
  EXPECT_EQ(ha_gs_dispatch(HA_GS_BLOCKING), HA_GS_OK);
  // 256 is the value of HA_GS_GROUP_DISSOLVED and 16 that of HA_GS_COLLIDE.
  EXPECT_EQ(gLines, (std::vector<std::string>{"approved 1", "announce " + std::to_string(tok) + " 256",
                                              "delayed " + std::to_string(tok) + " 16"}));
  EXPECT_EQ(ha_gs_goodbye(tok), HA_GS_OK);
  EXPECT_EQ(ha_gs_goodbye(tok), HA_GS_BAD_MEMBER_TOKEN);
  EXPECT_EQ(gsx_call_count("ha_gs_dispatch"), 2);
  // Failed calls count too: the second goodbye was refused but is recorded.
  EXPECT_EQ(gsx_call_count("ha_gs_goodbye"), 2);
  // Names are matched whole, so a prefix of ha_gs_goodbye finds nothing.
  EXPECT_EQ(gsx_call_count("ha_gs_go"), 0);
  char log[512];
  size_t need = gsx_call_log(log, sizeof log);
  EXPECT_EQ(need, std::strlen(log));
  EXPECT_NE(std::string(log).find("ha_gs_goodbye " + std::to_string(tok) + "\n"), std::string::npos);
  char tiny[4];
  // As with snprintf, the result is the full length without the terminator, however small the
  // buffer. Four bytes receive three characters and the zero.
  EXPECT_EQ(gsx_call_log(tiny, sizeof tiny), need);
  EXPECT_EQ(std::strlen(tiny), 3u);
}

TEST_F(HaGsApi, HostMembershipFromTheHostList) {
  unsigned hosts[] = {7, 8};
  gsx_set_hosts(hosts, 2);
  ha_gs_descriptor_t fd = -1;
  ASSERT_EQ(setup(8, &fd), HA_GS_OK);
  ha_gs_proposal_info_t pi{};
  auto& s = pi._gs_protocol_info._gs_subscribe_request;
  s.gs_subscription_control = HA_GS_SUBSCRIBE_ALL_MEMBERSHIP;
  s.gs_subscription_group = const_cast<char*>("HostMembership");
  s.gs_subscription_callback = onSub;
  ha_gs_token_t tok = -1;
  ASSERT_EQ(ha_gs_subscribe(&tok, &pi), HA_GS_OK);
  // The list shrinks to host 7 before anything is dispatched, so two notifications are waiting:
  // the first membership with 2 hosts, then the change with 1.
  gsx_set_hosts(hosts, 1);
  EXPECT_EQ(ha_gs_dispatch(HA_GS_NON_BLOCKING), HA_GS_OK);
  EXPECT_EQ(gLines, (std::vector<std::string>{"sub 8 2", "sub 4 1"}));
  EXPECT_EQ(ha_gs_unsubscribe(tok), HA_GS_OK);
  EXPECT_EQ(ha_gs_unsubscribe(tok), HA_GS_BAD_MEMBER_TOKEN);
}

}  // namespace

namespace {

// Without a reachable Corosync (a fresh network namespace has none), setup
// fails rather than pretending.
TEST(HaGsSetup, FailsWithoutCorosync) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  // The child takes the new network namespace and the library state with it when it ends, so
  // neither reaches the other tests.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Status 100 tells a failed unshare apart from status 1, a wrong answer from setup.
    if (unshare(CLONE_NEWNET) != 0) _exit(100);
    gsx_use_inprocess(0, 0);
    ha_gs_descriptor_t fd = -1;
    ha_gs_responsiveness_t r{};
    ha_gs_rc_t rc = ha_gs_setup(0x16, 7, &fd, HA_GS_SOCKET_NO_SIGNAL, &r, "", onResp, onDelayed, nullptr);
    // _exit leaves without running the exit handlers and stream flushes the child inherited from
    // the test program.
    _exit(rc == HA_GS_CONNECT_FAILED && fd == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
