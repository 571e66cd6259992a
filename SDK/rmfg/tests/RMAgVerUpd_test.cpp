// The aggregate command protocol on one node: the command's decisions on a
// member (known and unknown targets, the phase-1 check of a one-online
// aggregate, supporters per target, composite errors), its byte order and
// count checks, an "IW" node running whole commands itself, and membership
// changes reaching the classes.
#include <atomic>

#include "RMAgCmdMsg.h"
#include "RMAgVerUpd.h"
#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "runtime/RMSchedule.h"
#include "runtime/RMTime.h"
#include "rmag_fixture.h"

namespace {

using namespace agtest;

// Aggregate A (one online at a time): constituents here and on node 2;
// aggregate M (several online): constituents here, on node 2 and a second
// local one.
class AgCmd : public AgBed {
 protected:
  void SetUp() override {
    AgBed::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    def = classDef();
    cls = new TestRccp(&def, rmcp);
    objects[0] = {1, 1, gGroupFile};
    objects[1] = {0xFF, 2, &def};
    vu = new RMAgVerUpd(objects, 2, rmcp, "IW", nullptr, "RMT.ag", 1, "ag");
    cls->setVerUpd(vu);
    agA = handle(1, 0, true);
    agM = handle(2, 0, true);
    a = add(agA, 0, nullptr, RMAG_AGGREGATE_ONE, "A");
    m = add(agM, 0, nullptr, RMAG_AGGREGATE_MANY, "M");
    a1 = add(handle(11, kSelf), kSelf, &agA, RMAG_CONSTITUENT, "a1");
    a2 = add(handle(12, kNode2), kNode2, &agA, RMAG_CONSTITUENT, "a2");
    m1 = add(handle(21, kSelf), kSelf, &agM, RMAG_CONSTITUENT, "m1");
    m2 = add(handle(22, kNode2), kNode2, &agM, RMAG_CONSTITUENT, "m2");
    m4 = add(handle(24, kSelf), kSelf, &agM, RMAG_CONSTITUENT, "m4");
  }
  void TearDown() override {
    delete cls;
    cls = nullptr;
    delete vu;
    vu = nullptr;
    AgBed::TearDown();
  }
  // A command in host order.
  std::vector<char> cmd(uint32_t op, std::vector<const qz_resource_handle_t*> targets, std::vector<uint32_t> counts,
                        std::vector<const qz_resource_handle_t*> sup) {
    uint32_t len = 0;
    CmdMsg* c = RMAgBuildCmd(op, uint32_t(targets.size()), targets.data(), counts.empty() ? nullptr : counts.data(),
                             sup.empty() ? nullptr : sup.data(), &len);
    std::vector<char> out(reinterpret_cast<char*>(c), reinterpret_cast<char*>(c) + len);
    free(c);
    return out;
  }
  // Runs apply in phases as the protocol would: the error text, "" when
  // approved.
  std::string apply(std::vector<char> c, int* phases = nullptr) {
    int phase = 1;
    try {
      while (vu->applyMessage(phase, RMAG_CMD_REQCODE, 1, c.data(), uint32_t(c.size())) != 0) ++phase;
    } catch (kelvo_base::CErrorException& e) {
      if (phases != nullptr) *phases = phase;
      cu_error_t* err = e.getError();  // a copy
      std::string text = std::to_string(err->cu_error_id) + ": " + (err->cu_msg_default ? err->cu_msg_default : "");
      cu_rel_error_1(err);
      return text;
    }
    if (phases != nullptr) *phases = phase;
    return "";
  }
  RMVuObject objects[2];
  RMAgVerUpd* vu = nullptr;
  qz_resource_handle_t agA, agM;
  TestRcp *a, *m, *a1, *a2, *m1, *m2, *m4;
};

TEST_F(AgCmd, TargetsThisNodeDoesNotOwnOrKnowAreApproved) {
  qz_resource_handle_t stranger = handle(99, kSelf);
  EXPECT_EQ(apply(cmd(kRMAgCmdOnline, {m2->getResourceHandle(), &stranger}, {}, {})), "");
  EXPECT_EQ(apply(cmd(kRMAgCmdOffline, {a2->getResourceHandle()}, {}, {})), "");
  EXPECT_TRUE(log.take().empty());
  // Other request codes are not commands.
  std::vector<char> junk(5, 'x');
  EXPECT_EQ(vu->applyMessage(1, 1, 1, junk.data(), 5), 0);
}

TEST_F(AgCmd, OneOnlineAggregateIsCheckedInPhaseOneAndBroughtOnlineInPhaseTwo) {
  int phases = 0;
  // The target itself active, no other: passes.
  a1->setOpState(RMC_OPSTATE_ONLINE);
  EXPECT_EQ(apply(cmd(kRMAgCmdOnline, {a1->getResourceHandle()}, {}, {}), &phases), "");
  EXPECT_EQ(phases, 2);
  EXPECT_EQ(log.take(), std::vector<std::string>{"online a1 0"});
  // Another constituent active in this member's view: refused in phase 1.
  a1->setOpState(RMC_OPSTATE_OFFLINE);
  a2->setOpState(RMC_OPSTATE_PENDING_ONLINE);
  std::string err = apply(cmd(kRMAgCmdOnline, {a1->getResourceHandle()}, {}, {}), &phases);
  EXPECT_EQ(phases, 1);
  EXPECT_NE(err.find(std::to_string(0x1802d) + ": "), std::string::npos) << err;
  EXPECT_NE(err.find("2645-058"), std::string::npos) << err;
  EXPECT_TRUE(log.take().empty());
  // A constituent elsewhere is checked here but run on its own node.
  a2->setOpState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(apply(cmd(kRMAgCmdOnline, {a2->getResourceHandle()}, {}, {}), &phases), "");
  EXPECT_EQ(phases, 2);
  EXPECT_TRUE(log.take().empty());
}

TEST_F(AgCmd, EachTargetGetsItsOwnSupporters) {
  qz_resource_handle_t s1 = handle(91, kSelf), s2 = handle(92, kSelf), s3 = handle(93, kNode2);
  int phases = 0;
  EXPECT_EQ(apply(cmd(kRMAgCmdOnline, {m1->getResourceHandle(), m2->getResourceHandle(), m4->getResourceHandle()},
                      {1, 1, 2}, {&s1, &s3, nullptr, &s2, &s1}),
                  &phases),
            "");
  EXPECT_EQ(phases, 1);
  // Null supporters are left out of their target's run.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"online m1 1 91", "online m4 1 92"}));
}

TEST_F(AgCmd, AFailedOfflineOfSeveralConstituentsIsOneCompositeError) {
  struct Failing : TestRcp {
    using TestRcp::TestRcp;
    void doOffline() override { throw kelvo_rmf::RMOperError("doOffline", __LINE__, __FILE__, "stop", 3); }
  };
  qz_resource_handle_t f1h = handle(31, kSelf), f2h = handle(32, kSelf), agF = handle(3, 0, true);
  add(agF, 0, nullptr, RMAG_AGGREGATE_MANY, "F");
  new Failing(f1h, cls, kSelf, &agF, RMAG_CONSTITUENT, &log, "f1");
  new Failing(f2h, cls, kSelf, &agF, RMAG_CONSTITUENT, &log, "f2");
  std::string err = apply(cmd(kRMAgCmdOffline, {&agF}, {}, {}));
  EXPECT_EQ(err.rfind(std::to_string(0x1802e) + ": ", 0), 0u) << err;
  size_t first = err.find("2645-000"), second = err.find("2645-000", first + 1);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_NE(second, std::string::npos) << err;  // one line per failure
  // Reset of an aggregate's local constituents; a fixed target directly.
  EXPECT_EQ(apply(cmd(kRMAgCmdReset, {&agM}, {}, {})), "");
  EXPECT_EQ(apply(cmd(kRMAgCmdOfflineFailed, {a1->getResourceHandle()}, {}, {})), "");
  std::vector<std::string> lines = log.take();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"offline a1", "reset m1", "reset m4"}));
  EXPECT_EQ(a1->getOfflineFlag(), 1);
}

TEST_F(AgCmd, ACommandOfTheOtherByteOrderIsSwappedWhole) {
  qz_resource_handle_t s1 = handle(91, kSelf);
  std::vector<char> c = cmd(kRMAgCmdOnline, {m1->getResourceHandle()}, {1}, {&s1});
  // Turn it into the other byte order, field by field.
  auto* w = reinterpret_cast<uint32_t*>(c.data());
  w[0] = __builtin_bswap32(w[0]);
  w[1] = __builtin_bswap32(w[1]);
  RMAgSwapRH(c.data() + 8);
  auto* n = reinterpret_cast<uint32_t*>(c.data() + 28);
  *n = __builtin_bswap32(*n);
  RMAgSwapRH(c.data() + 32);
  EXPECT_EQ(apply(c), "");
  EXPECT_EQ(log.take(), std::vector<std::string>{"online m1 1 91"});
}

TEST_F(AgCmd, ACommandShorterThanItsCountsIsRefusedUntouched) {
  std::vector<char> c = cmd(kRMAgCmdOnline, {m1->getResourceHandle()}, {}, {});
  reinterpret_cast<uint32_t*>(c.data())[1] = 2;  // two targets in room for one
  std::vector<char> before = c;
  EXPECT_THROW(vu->applyMessage(1, RMAG_CMD_REQCODE, 1, c.data(), uint32_t(c.size())), kelvo_base::CErrorException);
  EXPECT_EQ(c, before);
  EXPECT_TRUE(log.take().empty());
}

TEST_F(AgCmd, AnIWNodeRunsAggregateRequestsItself) {
  Log answers;
  a->online(new SimpleRsp(&answers), nullptr, 0, nullptr);
  EXPECT_EQ(answers.take(), std::vector<std::string>{"ok"});
  EXPECT_EQ(log.take(), std::vector<std::string>{"online a1 0"});
  a1->setOpState(RMC_OPSTATE_ONLINE);
  a2->setOpState(RMC_OPSTATE_ONLINE);  // as this node sees it
  unsigned long long self[] = {kSelf};
  a->online(new SimpleRsp(&answers), self, 1, nullptr);
  EXPECT_EQ(answers.take(), std::vector<std::string>{"error 2645-058"});
  EXPECT_TRUE(log.take().empty());
  m->offline(new SimpleRsp(&answers), 0, nullptr);
  EXPECT_EQ(answers.take(), std::vector<std::string>{"ok"});
  std::vector<std::string> lines = log.take();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"offline m1", "offline m4"}));
}

// The control point's scheduler may be busy with a "CleanupNodes" that
// waits for a group protocol; the group services thread's wait for a local
// online must not depend on it.
TEST_F(AgCmd, ACommandDoesNotWaitForTheControlPointsScheduler) {
  std::atomic<bool> release{false}, running{false}, done{false};
  struct Hold {
    std::atomic<bool>* release;
    std::atomic<bool>* running;
    std::atomic<bool>* done;
  } hold{&release, &running, &done};
  timespec now;
  kelvo_rmf::RMGetFutureTime(&now, 0, 0);
  rmcp->getScheduler()->addOperation(
      "CleanupNodes",
      [](void* p) {
        auto* h = static_cast<Hold*>(p);
        *h->running = true;
        while (!*h->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        *h->done = true;
      },
      &hold, &now);
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  EXPECT_EQ(apply(cmd(kRMAgCmdOnline, {m1->getResourceHandle()}, {}, {})), "");
  EXPECT_EQ(log.take(), std::vector<std::string>{"online m1 0"});
  release = true;
  EXPECT_TRUE(eventually([&] { return done.load(); }));
}

TEST_F(AgCmd, NodesLeavingTheGroupReachTheClass) {
  m1->setEventOpState(RMC_OPSTATE_OFFLINE);
  m4->setEventOpState(RMC_OPSTATE_OFFLINE);
  int left[] = {2};
  vu->membershipChanged(nullptr, 0, left, 1);  // no host membership on an "IW" node
  EXPECT_EQ(a2->getOpState(), RMC_OPSTATE_FAILED_OFFLINE);
  EXPECT_EQ(m2->getOpState(), RMC_OPSTATE_FAILED_OFFLINE);
  EXPECT_EQ(a1->getOpState(), RMC_OPSTATE_UNKNOWN);
  EXPECT_TRUE(eventually([&] { return m2->getEventOpState() == RMC_OPSTATE_FAILED_OFFLINE; }));
  EXPECT_TRUE(eventually([&] { return m->getOpState() == RMC_OPSTATE_OFFLINE; }));
  // Joins without removals move nothing here (no resource is monitored).
  int joined[] = {2};
  vu->membershipChanged(joined, 1, nullptr, 0);
  EXPECT_EQ(a2->getOpState(), RMC_OPSTATE_FAILED_OFFLINE);
}

}  // namespace
