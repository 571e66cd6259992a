// The controller, clients, providers and subscribers over the in-process
// transport of the group services stand-in.
#include "GSController.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GSDebug.h"
#include "GSProvider.h"
#include "GSUtil.h"
#include "ha_gs_testhooks.h"
#include "qz_cu_ext.h"

using namespace kelvo_gscl;
using namespace kelvo_gscl_V1;

namespace kelvo_gscl_V1 {
struct GSClientTestPeer {
  static void setToken(GSClient* c, ha_gs_token_t t) { c->setToken(t); }
  static void setState(GSClient* c, GSClientState st) { c->setClientState(st); }
};
}  // namespace kelvo_gscl_V1

namespace {

std::mutex g_mu;
std::vector<std::string> g_lines;
void capture(int, const char* text) {
  std::lock_guard<std::mutex> g(g_mu);
  g_lines.emplace_back(text);
}
bool traced(const std::string& line) {
  std::lock_guard<std::mutex> g(g_mu);
  for (auto& l : g_lines)
    if (l == line) return true;
  return false;
}

timespec inSeconds(int s) {
  timespec ts;
  GSGetAbsTime(&ts, s, 0);
  return ts;
}

// Records each callback by name.
class TestProvider : public GSProvider {
 public:
  using GSProvider::GSProvider;
  std::atomic<int> nphase{0}, approved{0}, rejected{0}, announced{0};
  bool voteInPhase = false;
  void nPhaseCb(const ha_gs_n_phase_notification_t* n) override {
    ++nphase;
    if (voteInPhase) vote(HA_GS_VOTE_APPROVE, HA_GS_VOTE_APPROVE, nullptr, nullptr);
  }
  void approvedCb(const ha_gs_approved_notification_t* n) override {
    GSProvider::approvedCb(n);
    ++approved;
  }
  void rejectedCb(const ha_gs_rejected_notification_t*) override { ++rejected; }
  void announcementCb(const ha_gs_announcement_notification_t*) override { ++announced; }
};

class GSControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gsx_reset();
    gsx_use_inprocess(1, 7);
    cu_test_set_version(nullptr);
    GSSetDebugLevel(GSCL_DBG_ERROR | GSCL_DBG_GENERAL);
    GSSetDebugRtn(capture);
    g_lines.clear();
  }
  void TearDown() override {
    ctl_.reset();
    gscl_test_install_routines(nullptr);
    gsx_reset();
    GSSetDebugRtn(nullptr);
  }
  void start() {
    ctl_ = std::make_unique<kelvo_gscl_V3::GSController>(0x30016);
    ASSERT_EQ(HA_GS_OK, ctl_->initialize());
    ASSERT_GE(ctl_->getGSDescriptor(), 0);
  }
  // Runs every notification pending now.
  void pump() {
    for (int i = 0; i < 100; ++i) {
      pollfd p{ctl_->getGSDescriptor(), POLLIN, 0};
      if (poll(&p, 1, i == 0 ? 50 : 10) != 1) return;
      ctl_->dispatch(HA_GS_NON_BLOCKING);
    }
  }
  void joinAndWait(GSProvider& p) {
    ASSERT_EQ(HA_GS_OK, p.joinGroup());
    pump();
    ha_gs_notification_type_t type;
    ha_gs_notification_summary_t sum;
    timespec t = inSeconds(5);
    ASSERT_EQ(GS_WAITFOR_RECEIVED, p.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &t, &type, &sum));
    ASSERT_EQ(HA_GS_APPROVED_NOTIFICATION, type);
    ASSERT_EQ(GS_IAM_JOINED, p.getClientState());
  }
  std::unique_ptr<kelvo_gscl_V3::GSController> ctl_;
};

// A recorded ha_gs_setup that forwards to the library's.
std::atomic<int> g_setup_count{-1};
decltype(&::ha_gs_setup) g_real_setup;
ha_gs_rc_t recording_setup(unsigned v, int count, ha_gs_descriptor_t* fd, ha_gs_socket_ctrl_t s,
                           const ha_gs_responsiveness_t* r, const char* path, ha_gs_responsiveness_callback_t a,
                           ha_gs_delayed_error_callback_t b, ha_gs_query_callback_t c,
                           ha_gs_domain_control_callback_t d) {
  g_setup_count = count;
  return g_real_setup(v, count, fd, s, r, path, a, b, c, d);
}
// Takes the arguments the way the library does: the eighth only with count 8.
ha_gs_rc_t recording_setup_va(unsigned v, int count, ...) {
  va_list ap;
  va_start(ap, count);
  auto* fd = va_arg(ap, ha_gs_descriptor_t*);
  auto s = static_cast<ha_gs_socket_ctrl_t>(va_arg(ap, int));
  auto* r = va_arg(ap, const ha_gs_responsiveness_t*);
  auto* path = va_arg(ap, const char*);
  auto a = va_arg(ap, ha_gs_responsiveness_callback_t);
  auto b = va_arg(ap, ha_gs_delayed_error_callback_t);
  auto c = va_arg(ap, ha_gs_query_callback_t);
  auto d = count == 8 ? va_arg(ap, ha_gs_domain_control_callback_t) : nullptr;
  va_end(ap);
  return recording_setup(v, count, fd, s, r, path, a, b, c, d);
}

}  // namespace

TEST(GSBindingTest, TwoThreadsBindOnceAndProceed) {
  gsx_reset();
  std::atomic<int> ready{0};
  ha_gs_rc_t rc[2];
  auto first = [&](int i) {
    ++ready;
    while (ready < 2) {
    }
    int node = 0;
    rc[i] = GSController::get_node_number(&node);
  };
  std::thread a(first, 0), b(first, 1);
  a.join();
  b.join();
  EXPECT_EQ(1u, gscl_test_load_count());
  EXPECT_EQ(HA_GS_NO_INIT, rc[0]);  // bound and called: no setup yet
  EXPECT_EQ(HA_GS_NO_INIT, rc[1]);
}

TEST(GSBindingTest, MissingRoutineFailsWithLoaderMessage) {
  void* libc = dlopen("libc.so.6", RTLD_NOW);
  ASSERT_NE(nullptr, libc);
  GSAPIRtnCollection table{};
  char err[512] = "";
  EXPECT_EQ(-1, gscl_bind_routines(libc, &table, err, sizeof err));
  EXPECT_EQ(0, strncmp(err, "dlsym ha_gs_setup: ", 19)) << err;
  EXPECT_NE(nullptr, strstr(err, "undefined symbol")) << err;
  for (void* p : table.rtn) EXPECT_EQ(nullptr, p);
  dlclose(libc);
  // The library itself has all of them.
  void* gs = dlopen("libha_gs_r.so", RTLD_NOW);
  ASSERT_NE(nullptr, gs) << dlerror();
  EXPECT_EQ(0, gscl_bind_routines(gs, &table, err, sizeof err)) << err;
  dlclose(gs);
}

TEST_F(GSControllerTest, SetupArgumentCountFollowsSoftwareLevel) {
  struct Case {
    cu_vrmf_t level;
    int count;
  };
  const Case cases[] = {{{2, 3, 0, 9}, 7}, {{2, 3, 0, 10}, 8}, {{2, 2, 9, 99}, 7}, {{3, 0, 0, 0}, 8}};
  GSAPIRtnCollection table = *gscl_bound_routines();
  g_real_setup = reinterpret_cast<decltype(&::ha_gs_setup)>(table.rtn[0]);
  table.rtn[0] = reinterpret_cast<void*>(&recording_setup_va);
  gscl_test_install_routines(&table);
  for (const Case& c : cases) {
    cu_test_set_version(&c.level);
    g_setup_count = -1;
    {
      kelvo_gscl_V3::GSController ctl(0x30016);
      EXPECT_EQ(0x30016u >> 16, gscl_compiled_version);
      EXPECT_EQ(0x16u, gsapi_compiled_version);
      EXPECT_EQ(HA_GS_OK, ctl.initialize());
      EXPECT_EQ(c.count, g_setup_count.load()) << kelvo_vrmf_version;
    }  // destroying a connected controller quits first
    EXPECT_EQ(1, gsx_call_count("ha_gs_quit"));
    gsx_reset();
    gsx_use_inprocess(1, 7);
  }
}

TEST_F(GSControllerTest, JoinWaitAndGoodbyeRules) {
  start();
  TestProvider idle("G", 1, nullptr);
  EXPECT_STREQ("G_1", idle.getLocalName());
  // Neither joined nor joining: refused without a library call.
  EXPECT_EQ(HA_GS_BAD_MEMBER_TOKEN, GSController::stub_goodbye_group(&idle));
  EXPECT_EQ(HA_GS_NOT_OK, idle.goodbyeGroup());
  EXPECT_EQ(0, gsx_call_count("ha_gs_goodbye"));

  TestProvider p("G", 2, "local");
  joinAndWait(p);
  EXPECT_EQ(1, p.getMemberCount());
  ha_gs_provider_t me;
  ASSERT_EQ(1, p.getMemberAt(0, &me));
  EXPECT_EQ(0, p.getMemberAt(1, &me));
  EXPECT_EQ(me.gs_provider_id, p.getId().gs_provider_id);
  EXPECT_EQ(7, p.getId()._gs_provider_info._gs_node_number);
  // The trigger was consumed: a second wait for the same request times out.
  timespec past{1, 0};
  EXPECT_EQ(GS_WAITFOR_PENDING, p.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &past, nullptr, nullptr));
  EXPECT_EQ(GS_WAITFOR_NOT_SUPPORTED,
            p.waitForNotification(GS_TRIGGER_BEFORE_AFTER_CALLBACK, &past, nullptr, nullptr));

  // The library answers the goodbye with HA_GS_BAD_MEMBER_TOKEN: still out.
  gsx_set_failure("ha_gs_goodbye", HA_GS_BAD_MEMBER_TOKEN, 1);
  EXPECT_EQ(HA_GS_BAD_MEMBER_TOKEN, p.goodbyeGroup());
  EXPECT_EQ(GS_IAM_IDLE, p.getClientState());
  EXPECT_EQ(-1, p.getToken());
  EXPECT_EQ(0, p.getMemberCount());
  EXPECT_EQ(1, gsx_call_count("ha_gs_goodbye"));
}

TEST_F(GSControllerTest, FailedJoinLeavesProviderIdleWithoutWaitBlock) {
  start();
  TestProvider p("G", 2, "local");
  gsx_set_failure("ha_gs_join", HA_GS_COLLIDE, 1);
  EXPECT_EQ(HA_GS_COLLIDE, p.joinGroup());
  EXPECT_EQ(GS_IAM_IDLE, p.getClientState());
  EXPECT_EQ(-1, p.getToken());
  timespec past{1, 0};
  EXPECT_EQ(GS_WAITFOR_ERROR, p.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &past, nullptr, nullptr));
}

TEST_F(GSControllerTest, RoutingPassesIdleClientsWithTheSameToken) {
  start();
  TestProvider before("A", 1, nullptr);
  TestProvider live("A", 2, nullptr);
  joinAndWait(live);
  TestProvider after("A", 3, nullptr);
  GSClientTestPeer::setToken(&before, live.getToken());
  GSClientTestPeer::setToken(&after, live.getToken());
  ASSERT_TRUE(gsx_inject_announcement(live.getToken(), HA_GS_RESPONSIVENESS_NO_RESPONSE));
  pump();
  EXPECT_EQ(1, live.announced.load());
  EXPECT_EQ(0, before.announced.load());
  EXPECT_EQ(0, after.announced.load());
  // A dissolving announcement makes the provider idle with token -1.
  ASSERT_TRUE(gsx_inject_announcement(live.getToken(), HA_GS_GROUP_DISSOLVED));
  pump();
  EXPECT_EQ(2, live.announced.load());
  EXPECT_EQ(GS_IAM_IDLE, live.getClientState());
  EXPECT_EQ(-1, live.getToken());
}

// Of several live clients with one token the oldest registered gets the
// notification (the last match of the newest-first list).
TEST_F(GSControllerTest, RoutingPicksTheOldestLiveClientWithTheToken) {
  start();
  TestProvider older("A", 1, nullptr);
  TestProvider live("A", 2, nullptr);
  joinAndWait(live);
  TestProvider newer("A", 3, nullptr);
  for (GSClient* c : {static_cast<GSClient*>(&older), static_cast<GSClient*>(&newer)}) {
    GSClientTestPeer::setToken(c, live.getToken());
    GSClientTestPeer::setState(c, GS_IAM_JOINED);
  }
  ASSERT_TRUE(gsx_inject_announcement(live.getToken(), HA_GS_RESPONSIVENESS_NO_RESPONSE));
  pump();
  EXPECT_EQ(1, older.announced.load());
  EXPECT_EQ(0, live.announced.load());
  EXPECT_EQ(0, newer.announced.load());
  GSClientTestPeer::setState(&older, GS_IAM_IDLE);
  ASSERT_TRUE(gsx_inject_announcement(live.getToken(), HA_GS_RESPONSIVENESS_NO_RESPONSE));
  pump();
  EXPECT_EQ(1, older.announced.load());
  EXPECT_EQ(1, live.announced.load());
  EXPECT_EQ(0, newer.announced.load());
  // Only the real member says goodbye at the end.
  GSClientTestPeer::setState(&newer, GS_IAM_IDLE);
}

TEST_F(GSControllerTest, UnknownTokensAreTracedAndDropped) {
  start();
  ha_gs_proposal_t prop{};
  ha_gs_n_phase_notification_t np{HA_GS_N_PHASE_NOTIFICATION, 9999, HA_GS_STATE_VALUE_CHANGE, ha_gs_summary_code_t(0), 0, &prop};
  ha_gs_approved_notification_t ap{HA_GS_APPROVED_NOTIFICATION, 9998, HA_GS_STATE_VALUE_CHANGE, ha_gs_summary_code_t(0), &prop};
  ha_gs_rejected_notification_t rp{HA_GS_REJECTED_NOTIFICATION, 9997, HA_GS_LEAVE, ha_gs_summary_code_t(0), &prop};
  ha_gs_announcement_notification_t an{HA_GS_ANNOUNCEMENT_NOTIFICATION, 9996, HA_GS_GROUP_DISSOLVED, nullptr};
  ha_gs_subscription_notification_t sn{};
  sn.gs_notification_type = HA_GS_SUBSCRIPTION_NOTIFICATION;
  sn.gs_subscriber_token = 9995;
  ha_gs_delayed_error_notification_t de{HA_GS_DELAYED_ERROR_NOTIFICATION, 9994, HA_GS_JOIN, HA_GS_COLLIDE,
                                        nullptr, nullptr};
  GSController::stub_nPhaseCb(&np);
  GSController::stub_approvedCb(&ap);
  GSController::stub_rejectedCb(&rp);
  GSController::stub_announcementCb(&an);
  GSController::stub_subscribeCb(&sn);
  GSController::stub_delayedErrorCb(&de);
  for (const char* line : {"stub_nPhaseCb token 9999 not found\n", "stub_approvedCb provider_token=9998 not found\n",
                           "stub_rejectedCb provider_token=9997 not found\n",
                           "stub_announcementCb provider_token=9996 not found\n",
                           "Subscriber 9995 is not found...ERROR\n",
                           "GSController::stub_delayedErrCb - unable to find a client(token=9994) for "
                           "protocol=HA_GS_JOIN\n"})
    EXPECT_TRUE(traced(line)) << line;
  // Through the library too: a delayed error for a token nobody holds.
  ASSERT_TRUE(gsx_inject_delayed_error(4242, HA_GS_STATE_VALUE_CHANGE, HA_GS_COLLIDE));
  pump();
  EXPECT_TRUE(traced("GSController::stub_delayedErrCb - unable to find a client(token=4242) for "
                     "protocol=HA_GS_STATE_VALUE_CHANGE\n"));
}

namespace {
// A state change whose library call lets the dispatch thread run the
// approval before the stub has recorded the request.
std::atomic<GSController*> g_ctl{nullptr};
decltype(&::ha_gs_change_state_value) g_real_change;
std::thread g_dispatcher;
ha_gs_rc_t racing_change(ha_gs_token_t tok, const ha_gs_proposal_info_t* pi) {
  ha_gs_rc_t rc = g_real_change(tok, pi);
  g_dispatcher = std::thread([] {
    GSController* c = g_ctl.load();
    pollfd p{c->getGSDescriptor(), POLLIN, 0};
    if (poll(&p, 1, 2000) == 1) c->dispatch(HA_GS_NON_BLOCKING);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return rc;
}
}  // namespace

TEST_F(GSControllerTest, NotificationOvertakingItsRequestWaitsForTheRecording) {
  start();
  TestProvider p("G", 2, nullptr);
  joinAndWait(p);
  GSAPIRtnCollection table = *gscl_bound_routines();
  g_real_change = reinterpret_cast<decltype(&::ha_gs_change_state_value)>(table.rtn[9]);
  table.rtn[9] = reinterpret_cast<void*>(&racing_change);
  gscl_test_install_routines(&table);
  g_ctl = ctl_.get();
  char text[] = "v1";
  ha_gs_state_value_t v{2, text};
  ASSERT_EQ(HA_GS_OK, p.changeStateValue(v, HA_GS_1_PHASE, 0));
  ha_gs_notification_type_t type;
  ha_gs_notification_summary_t sum;
  timespec t = inSeconds(5);
  EXPECT_EQ(GS_WAITFOR_RECEIVED, p.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &t, &type, &sum));
  g_dispatcher.join();
  EXPECT_EQ(HA_GS_APPROVED_NOTIFICATION, type);
  EXPECT_EQ(HA_GS_STATE_VALUE_CHANGE, sum.gs_protocol_type);
  GSStateValue cur;
  ASSERT_EQ(1, p.getCurrentStateValue(cur));
  ASSERT_NE(nullptr, cur.getValue());
  EXPECT_EQ(std::string("v1"), std::string(cur.getValue()->gs_state, 2));
}

TEST_F(GSControllerTest, VoteFromPhaseCallbackAndWaitEndsOnlyWithApproval) {
  start();
  TestProvider p("N", 2, nullptr);
  joinAndWait(p);
  p.voteInPhase = true;
  char text[] = "two";
  ha_gs_state_value_t v{3, text};
  ASSERT_EQ(HA_GS_OK, p.changeStateValue(v, HA_GS_N_PHASE, 10));
  pump();
  ha_gs_notification_type_t type;
  timespec t = inSeconds(5);
  EXPECT_EQ(GS_WAITFOR_RECEIVED, p.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &t, &type, nullptr));
  EXPECT_EQ(HA_GS_APPROVED_NOTIFICATION, type);
  EXPECT_GE(p.nphase.load(), 1);
}

TEST_F(GSControllerTest, OwnLeaveMakesWaiterNotAMember) {
  start();
  TestProvider p("L", 2, nullptr);
  joinAndWait(p);
  ASSERT_EQ(HA_GS_OK, p.leaveGroup(0u, HA_GS_N_PHASE, 10));
  pump();
  timespec t = inSeconds(5);
  EXPECT_EQ(GS_WAITFOR_NOT_A_MEMBER, p.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &t, nullptr, nullptr));
  EXPECT_EQ(GS_IAM_IDLE, p.getClientState());
}

namespace {
class TestSubscriber : public GSSubscriber {
 public:
  using GSSubscriber::GSSubscriber;
  std::atomic<int> calls{0};
  void subscribeCb(const ha_gs_subscription_notification_t* n) override { ++calls; }
};
}  // namespace

TEST_F(GSControllerTest, SubscriberSeesMembersAndUnsubscribesOnDestruction) {
  start();
  TestProvider p("S", 2, nullptr);
  joinAndWait(p);
  {
    TestSubscriber s("S", HA_GS_SUBSCRIBE_ALL_MEMBERSHIP);
    EXPECT_EQ(HA_GS_BAD_MEMBER_TOKEN, GSController::stub_unsubscribe_group(&s));
    ASSERT_EQ(HA_GS_OK, s.subscribeGroup());
    EXPECT_EQ(GS_IAM_SUBSCRIBING, s.getClientState());
    pump();
    timespec t = inSeconds(5);
    EXPECT_EQ(GS_WAITFOR_RECEIVED, s.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &t, nullptr, nullptr));
    EXPECT_EQ(GS_IAM_SUBSCRIBED, s.getClientState());
    EXPECT_GE(s.calls.load(), 1);
    EXPECT_EQ(1, s.getMemberCount());
    EXPECT_EQ(0, gsx_call_count("ha_gs_unsubscribe"));
  }
  EXPECT_EQ(1, gsx_call_count("ha_gs_unsubscribe"));
}

// The oldest live client with the token takes the notification only when
// it is of the stub's kind, else the notification is dropped: so on every
// round, whichever kind each stub met first.
TEST_F(GSControllerTest, RoutingDropsNotificationsForTheOtherKind) {
  start();
  TestSubscriber s("K", HA_GS_SUBSCRIBE_ALL_MEMBERSHIP);
  TestProvider p("K", 1, nullptr);
  GSClientTestPeer::setToken(&s, 500);
  GSClientTestPeer::setState(&s, GS_IAM_SUBSCRIBED);
  GSClientTestPeer::setToken(&p, 501);
  GSClientTestPeer::setState(&p, GS_IAM_JOINED);
  ha_gs_announcement_notification_t toS{HA_GS_ANNOUNCEMENT_NOTIFICATION, 500, HA_GS_RESPONSIVENESS_NO_RESPONSE,
                                        nullptr};
  ha_gs_announcement_notification_t toP{HA_GS_ANNOUNCEMENT_NOTIFICATION, 501, HA_GS_RESPONSIVENESS_NO_RESPONSE,
                                        nullptr};
  ha_gs_subscription_notification_t subS{}, subP{};
  for (auto* n : {&subS, &subP}) {
    n->gs_notification_type = HA_GS_SUBSCRIPTION_NOTIFICATION;
    n->gs_subscription_type = HA_GS_SUBSCRIPTION_STATE;
  }
  subS.gs_subscriber_token = 500;
  subP.gs_subscriber_token = 501;
  for (int round = 1; round <= 2; ++round) {
    g_lines.clear();
    if (round == 1) {
      GSController::stub_subscribeCb(&subP);
      GSController::stub_announcementCb(&toS);
    }
    GSController::stub_announcementCb(&toP);
    GSController::stub_subscribeCb(&subS);
    if (round == 2) {
      GSController::stub_subscribeCb(&subP);
      GSController::stub_announcementCb(&toS);
    }
    EXPECT_EQ(round, p.announced.load());
    EXPECT_EQ(round, s.calls.load());
    EXPECT_TRUE(traced("stub_announcementCb provider_token=500 not found\n")) << round;
    EXPECT_TRUE(traced("Subscriber 501 is not found...ERROR\n")) << round;
  }
  GSClientTestPeer::setState(&s, GS_IAM_IDLE);
  GSClientTestPeer::setState(&p, GS_IAM_IDLE);
}

// The cached copies each notification updates: the n-phase's proposed value
// (cleared by a first phase unless the proposal brings one), the current
// value of a join in progress, and the membership and both values of an
// approval or a rejection.
TEST_F(GSControllerTest, NotificationsUpdateTheCachedCopies) {
  start();
  TestProvider p("C", 1, nullptr);
  GSClientTestPeer::setToken(&p, 600);
  GSClientTestPeer::setState(&p, GS_IAM_JOINED);
  char a[] = "old", b[] = "new", c[] = "cur";
  ha_gs_state_value_t va{3, a}, vb{3, b}, vc{3, c};
  auto text = [](const GSStateValue& v) {
    return v.getValue() != nullptr ? std::string(v.getValue()->gs_state, v.getValue()->gs_length) : std::string();
  };
  auto proposedNow = [&] {
    GSStateValue v;
    p.getProposedStateValue(v);
    return text(v);
  };
  auto currentNow = [&] {
    GSStateValue v;
    p.getCurrentStateValue(v);
    return text(v);
  };
  auto nphase = [&](ha_gs_request_t protocol, ha_gs_num_phases_t phases, unsigned short phase,
                    ha_gs_state_value_t* proposed, ha_gs_state_value_t* current) {
    ha_gs_proposal_t prop{};
    prop.gs_phase_info.gs_num_phases = phases;
    prop.gs_phase_info.gs_phase_number = phase;
    prop.gs_whats_changed = static_cast<ha_gs_updates_t>(proposed != nullptr ? HA_GS_PROPOSED_STATE_VALUE : 0);
    prop.gs_proposed_state_value = proposed;
    prop.gs_current_state_value = current;
    ha_gs_n_phase_notification_t n{HA_GS_N_PHASE_NOTIFICATION, 600, protocol, ha_gs_summary_code_t(0), 0, &prop};
    GSController::stub_nPhaseCb(&n);
  };
  struct Case {
    ha_gs_num_phases_t phases;
    unsigned short phase;
    bool brings;
    const char* want;
  } cases[] = {
      {HA_GS_N_PHASE, 2, true, "new"}, {HA_GS_N_PHASE, 3, false, "old"}, {HA_GS_N_PHASE, 1, false, ""},
      {HA_GS_N_PHASE, 1, true, "new"}, {HA_GS_1_PHASE, 1, true, "new"},  {HA_GS_1_PHASE, 1, false, ""},
  };
  for (const Case& k : cases) {
    nphase(HA_GS_STATE_VALUE_CHANGE, HA_GS_N_PHASE, 2, &va, &vc);
    ASSERT_EQ("old", proposedNow());
    nphase(HA_GS_STATE_VALUE_CHANGE, k.phases, k.phase, k.brings ? &vb : nullptr, &vc);
    EXPECT_EQ(k.want, proposedNow()) << k.phases << "/" << k.phase << " brings " << k.brings;
    EXPECT_EQ("", currentNow()) << "only a join in progress takes the current value";
  }
  GSClientTestPeer::setState(&p, GS_IAM_JOINING);
  nphase(HA_GS_JOIN, HA_GS_N_PHASE, 2, nullptr, &vc);
  EXPECT_EQ("cur", currentNow());
  EXPECT_EQ("", proposedNow()) << "as the last case left it";
  GSClientTestPeer::setState(&p, GS_IAM_JOINED);

  ha_gs_provider_t ids[2] = {};
  ids[0].gs_provider_id = 11;
  ids[1].gs_provider_id = 12;
  ha_gs_membership_t members{2, ids};
  ha_gs_proposal_t prop{};
  prop.gs_whats_changed = HA_GS_UPDATED_MEMBERSHIP;
  prop.gs_current_providers = &members;
  prop.gs_current_state_value = &vb;
  ha_gs_approved_notification_t ap{HA_GS_APPROVED_NOTIFICATION, 600, HA_GS_STATE_VALUE_CHANGE,
                                   ha_gs_summary_code_t(0), &prop};
  GSController::stub_approvedCb(&ap);
  EXPECT_EQ(2, p.getMemberCount());
  EXPECT_EQ("new", currentNow());
  EXPECT_EQ("", proposedNow());
  prop.gs_whats_changed = static_cast<ha_gs_updates_t>(0);
  prop.gs_current_state_value = &va;
  prop.gs_proposed_state_value = &vc;
  ha_gs_rejected_notification_t rp{HA_GS_REJECTED_NOTIFICATION, 600, HA_GS_STATE_VALUE_CHANGE,
                                   ha_gs_summary_code_t(0), &prop};
  GSController::stub_rejectedCb(&rp);
  EXPECT_EQ(2, p.getMemberCount());
  EXPECT_EQ("old", currentNow());
  EXPECT_EQ("cur", proposedNow());
  EXPECT_EQ(13, p.nphase.load());
  EXPECT_EQ(1, p.approved.load());
  EXPECT_EQ(1, p.rejected.load());
  GSClientTestPeer::setState(&p, GS_IAM_IDLE);
}

TEST_F(GSControllerTest, JoinSendsStoredAttributesWithOwnGroupName) {
  start();
  GSProvider p("Grp", 3, nullptr);
  EXPECT_STREQ("Grp_3", p.getLocalName());
  ha_gs_group_attributes_t a;
  memset(&a, 0, sizeof a);
  char other[] = "Other";
  a.gs_group_name = other;
  a.gs_num_phases = HA_GS_N_PHASE;
  a.gs_merge_default_vote = HA_GS_VOTE_APPROVE;
  a.gs_sizeof_group_attributes = 44;
  p.setGroupAttributes(&a);
  ha_gs_group_attributes_t out;
  p.getGroupAttributes(&out);
  EXPECT_EQ(static_cast<short>(sizeof(ha_gs_group_attributes_t)), out.gs_sizeof_group_attributes);
  EXPECT_EQ(HA_GS_NULL_VOTE, out.gs_merge_default_vote);
  EXPECT_EQ(HA_GS_N_PHASE, out.gs_num_phases);
  EXPECT_STREQ("Other", out.gs_group_name);
  EXPECT_EQ(HA_GS_OK, p.joinGroup());  // accepted: the library checks the size by sizeof
  EXPECT_EQ(GS_IAM_JOINING, p.getClientState());
  // A long group name stays bounded in the local name.
  std::string longName(200, 'g');
  GSProvider q(longName.c_str(), 12345, nullptr);
  EXPECT_EQ(std::string(32, 'g') + "_12345", std::string(q.getLocalName()));
}
