// The resource manager's group services controller over the in-process
// transport of the group services stand-in: construction and its failures,
// the version registry, the dispatch thread slots and "HostMembership".
#include "RMController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "GSDebug.h"
#include "errors/RMExceptions.h"
#include "ha_gs_testhooks.h"
#include "os_platform.h"
#include "qz_cu_ext.h"

using namespace kelvo_rmf3v;

// Opens the controller's record. (A test subclass would race with the
// dispatch thread that the constructor starts.)
namespace kelvo_rmf3v {
struct RMControllerTestPeer {
  static RMControllerData& data(RMController& c) { return *c.pItsData; }
};
}  // namespace kelvo_rmf3v

namespace {

// An update group as the registry sees it.
struct VersionDouble : RMActiveVersionTarget {
  std::vector<uint32_t> told;
  void setKELVOActiveVersion(uint32_t v) override { told.push_back(v); }
};

RMControllerData& dataOf(RMController& c) { return RMControllerTestPeer::data(c); }
int liveSlots(RMController& c) {
  int n = 0;
  for (GSRunnable* r : dataOf(c).pItsRunnables) n += r != nullptr;
  return n;
}

// A thread body that ends at once.
struct QuickRunnable : GSRunnable {
  QuickRunnable() : GSRunnable(0, 0, 1, 1) {}
  ~QuickRunnable() override { syncStop(); }
  void* run(void*) override {
    markFinished();
    return nullptr;
  }
};

ha_gs_kelvo_version_t version(unsigned quick) {
  ha_gs_kelvo_version_t v{};
  v.quick_version = quick;
  return v;
}

// The test clock behind __wrap_usleep.
std::atomic<long long> g_slept{0};
std::atomic<int> g_sleeps{0};
int fakeSleep(useconds_t us) {
  g_slept += us;
  ++g_sleeps;
  return 0;
}

ha_gs_domain_control_notification_t versionNote(unsigned quick, ha_gs_domain_event_type_t type = HA_GS_DOMAIN_VERSION) {
  ha_gs_domain_control_notification_t n{};
  n.notification_type = HA_GS_DOMAIN_NOTIFICATION;
  n.domain_event_type = type;
  n.info.vers.quick_version = quick;
  return n;
}

template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class RMControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gsx_reset();
    gsx_use_inprocess(1, 2);
    const unsigned hosts[] = {1, 2, 3};
    gsx_set_hosts(hosts, 3);
    cu_test_set_version(nullptr);
    GSSetDebugLevel(0);
    g_slept = 0;
    g_sleeps = 0;
    os_set_usleep(&fakeSleep);
  }
  void TearDown() override { os_set_usleep(nullptr); }
};

TEST_F(RMControllerTest, ActiveVersionFallsBackToInstalled) {
  struct Case {
    const char* name;
    int activeFailures;
    unsigned want;
  };
  const Case cases[] = {{"active", 0, 0x2030009}, {"installed", 1, 0x2030008}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gsx_reset();
    gsx_use_inprocess(1, 2);
    ha_gs_kelvo_version_t a = version(0x2030009), i = version(0x2030008);
    gsx_set_versions(&a, &i);
    if (c.activeFailures) gsx_set_failure("ha_gs_get_kelvo_active_version", HA_GS_NOT_OK, 1);
    RMController ctl;
    EXPECT_EQ(c.want, ctl.getKELVOActiveVersion());
    // The first dispatch thread runs from the end of construction.
    EXPECT_EQ(1, liveSlots(ctl));
    EXPECT_NE(pthread_t(0), dataOf(ctl).itsCBThreadId);
    EXPECT_TRUE(pthread_equal(dataOf(ctl).itsCBThreadId, dataOf(ctl).pItsRunnables[0]->getThreadId()));
  }
}

TEST_F(RMControllerTest, FailedInitialisationThrowsAndLeavesNothing) {
  gsx_set_failure("ha_gs_setup", HA_GS_NOT_OK, 1);
  try {
    RMController ctl;
    FAIL() << "no exception";
  } catch (kelvo_rmf::RMOperError& e) {
    EXPECT_NE(nullptr, e.what());
  }
  // The client was not left registered: a new controller comes up.
  RMController ctl;
  EXPECT_EQ(1, liveSlots(ctl));
}

TEST_F(RMControllerTest, RegistryKeepsOneEntryPerGroupAndReusesFreedOnes) {
  ha_gs_kelvo_version_t a = version(0x2030009);
  gsx_set_versions(&a, &a);
  RMController ctl;
  VersionDouble g[6];
  uint32_t v = 0;
  ctl.registerForKELVOActiveVersionChange(&g[0], &v);
  EXPECT_EQ(0x2030009u, v);
  ctl.registerForKELVOActiveVersionChange(&g[0], &v);
  EXPECT_EQ(1u, dataOf(ctl).itsVuCount);
  EXPECT_EQ(4u, dataOf(ctl).itsVuSize);
  for (int i = 1; i < 4; ++i) ctl.registerForKELVOActiveVersionChange(&g[i], &v);
  EXPECT_EQ(4u, dataOf(ctl).itsVuSize);
  // A freed entry is reused before the array grows.
  ctl.unregisterForKELVOActiveVersionChange(&g[1]);
  ctl.unregisterForKELVOActiveVersionChange(&g[5]);  // unknown: nothing
  EXPECT_EQ(3u, dataOf(ctl).itsVuCount);
  ctl.registerForKELVOActiveVersionChange(&g[4], &v);
  EXPECT_EQ(&g[4], dataOf(ctl).itsVuObjects[1]);
  EXPECT_EQ(4u, dataOf(ctl).itsVuSize);
  // The fifth group of a full array grows it to eight.
  ctl.registerForKELVOActiveVersionChange(&g[5], &v);
  EXPECT_EQ(8u, dataOf(ctl).itsVuSize);
  EXPECT_EQ(5u, dataOf(ctl).itsVuCount);
  EXPECT_EQ(&g[5], dataOf(ctl).itsVuObjects[4]);

  // Only registered groups hear of a version change; other domain events
  // change nothing.
  ctl.unregisterForKELVOActiveVersionChange(&g[2]);
  auto other = versionNote(0x2040000, HA_GS_DOMAIN_NODE_CONFIG);
  ctl.domainControlCb(&other);
  EXPECT_EQ(0x2030009u, ctl.getKELVOActiveVersion());
  auto change = versionNote(0x2040000);
  ctl.domainControlCb(&change);
  EXPECT_EQ(0x2040000u, ctl.getKELVOActiveVersion());
  for (int i : {0, 3, 4, 5}) EXPECT_EQ(std::vector<uint32_t>{0x2040000u}, g[i].told) << i;
  EXPECT_TRUE(g[1].told.empty());
  EXPECT_TRUE(g[2].told.empty());
  ctl.registerForKELVOActiveVersionChange(&g[2], &v);
  EXPECT_EQ(0x2040000u, v);
}

TEST_F(RMControllerTest, SixteenSlotsThenTooManyThreadsAndFinishedSlotsAreReaped) {
  RMController ctl;
  // Fifteen more runnables that are not started hold their slots.
  std::vector<GSRunnable*> idle;
  for (int i = 1; i < kRMControllerMaxThreads; ++i) {
    auto* r = new QuickRunnable;
    ctl.startCallbackThread(nullptr, r);
    idle.push_back(r);
  }
  EXPECT_EQ(16, liveSlots(ctl));
  EXPECT_THROW(ctl.startCallbackThread(nullptr, nullptr), kelvo_rmf::RMTooManyThreads);
  auto* extra = new QuickRunnable;
  EXPECT_THROW(ctl.startCallbackThread(nullptr, extra), kelvo_rmf::RMTooManyThreads);
  delete extra;

  // Once their threads have ended, the slots are reaped and the first free
  // one is reused for a new dispatch thread; the live one stays.
  for (GSRunnable* r : idle) r->start(nullptr);
  ASSERT_TRUE(eventually([&] {
    for (GSRunnable* r : idle)
      if (!r->isFinished()) return false;
    return true;
  }));
  GSRunnable* first = dataOf(ctl).pItsRunnables[0];
  pthread_t id = 0;
  ctl.startCallbackThread(&id, nullptr);
  EXPECT_EQ(2, liveSlots(ctl));
  EXPECT_EQ(first, dataOf(ctl).pItsRunnables[0]);
  ASSERT_NE(nullptr, dataOf(ctl).pItsRunnables[1]);
  EXPECT_TRUE(pthread_equal(id, dataOf(ctl).pItsRunnables[1]->getThreadId()));
  EXPECT_NE(pthread_t(0), id);
}

TEST_F(RMControllerTest, HostMembershipFollowsTheHostsAndSubscribesOnce) {
  RMController ctl;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(0, ctl.subscribeHostMembership());
  // The notification the subscription waits for is not held up by it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
  ASSERT_TRUE(eventually([&] { return ctl.isInHostMembership(3); }));
  EXPECT_TRUE(ctl.isInHostMembership(1));
  EXPECT_TRUE(ctl.isInHostMembership(2));
  EXPECT_FALSE(ctl.isInHostMembership(4));
  EXPECT_FALSE(ctl.isInHostMembership(-1));
  EXPECT_FALSE(ctl.isInHostMembership(0x10001));  // would alias node 1 in 16 bits
  // Subscribed already: no second request.
  EXPECT_EQ(0, ctl.subscribeHostMembership());
  EXPECT_EQ(1, gsx_call_count("ha_gs_subscribe"));
  // A node leaves and one joins.
  const unsigned hosts[] = {1, 2, 5};
  gsx_set_hosts(hosts, 3);
  EXPECT_TRUE(eventually([&] { return !ctl.isInHostMembership(3) && ctl.isInHostMembership(5); }));
  EXPECT_EQ(0, g_sleeps.load());
}

TEST_F(RMControllerTest, SubscribeRetriesOnTheTestClock) {
  {
    // Three refusals, then success: three waits of 100 ms.
    gsx_set_failure("ha_gs_subscribe", HA_GS_NOT_OK, 3);
    RMController ctl;
    EXPECT_EQ(0, ctl.subscribeHostMembership());
    EXPECT_EQ(4, gsx_call_count("ha_gs_subscribe"));
    EXPECT_EQ(3, g_sleeps.load());
    EXPECT_EQ(300000, g_slept.load());
  }
  gsx_reset();
  gsx_use_inprocess(1, 2);
  g_slept = 0;
  g_sleeps = 0;
  {
    // Refused throughout: 3600 calls over the 360 s budget, no wait after
    // the last, and the group services code comes back.
    gsx_set_failure("ha_gs_subscribe", HA_GS_EXISTS, -1);
    RMController ctl;
    EXPECT_EQ(HA_GS_EXISTS, ctl.subscribeHostMembership());
    EXPECT_EQ(3600, gsx_call_count("ha_gs_subscribe"));
    EXPECT_EQ(3599, g_sleeps.load());
    EXPECT_EQ(359900000LL, g_slept.load());
    EXPECT_FALSE(ctl.isInHostMembership(2));
  }
}

}  // namespace

namespace {

// A controller class of its own whose dispatch the thread must reach: built
// whole before the thread starts, so no type change races with the call.
struct OwnDispatchController : kelvo_gscl_V3::GSController {
  OwnDispatchController() : GSController(0x30016) {}
  std::atomic<int> calls{0};
  ha_gs_rc_t dispatch(ha_gs_dispatch_flag_t) override {
    return ++calls < 3 ? HA_GS_OK : HA_GS_NOT_OK;
  }
};

}  // namespace

TEST_F(RMControllerTest, DispatchThreadCallsTheControllersOwnDispatch) {
  OwnDispatchController ctl;
  {
    GSRunnable r(0, 0, 1, 1);
    r.start(&ctl);
    ASSERT_TRUE(eventually([&] { return r.isFinished(); }));
  }
  // Two dispatches that succeed, then the failing one ends the thread.
  EXPECT_EQ(3, ctl.calls.load());
}
