// Aggregate commands through a real update group of one member, over the
// group services stand-in's in-process transport: the send-message protocol
// with request code 64 carries the command, the member applies it in its
// phases on the group services thread and the requester gets the outcome.
#include <atomic>

#include "GSDebug.h"
#include "RMAgVerUpd.h"
#include "RMController.h"
#include "ha_gs_testhooks.h"
#include "rmag_fixture.h"

namespace {

using namespace agtest;

class AgGroup : public AgBed {
 protected:
  void SetUp() override {
    AgBed::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories("/var/qz/N1/registry/local_tree");
    gsx_reset();
    gsx_use_inprocess(1, 1);
    const unsigned hosts[] = {1};
    gsx_set_hosts(hosts, 1);
    ha_gs_limits limits{2048, 256, 128};
    gsx_set_limits(&limits);
    GSSetDebugLevel(0);
    ctl = std::make_unique<RMController>();
    def = classDef();
    cls = new TestRccp(&def, rmcp);
    objects[0] = {1, 1, gGroupFile};
    objects[1] = {0xFF, 2, &def};
    vu = new RMAgVerUpd(objects, 2, rmcp, "N1", ctl.get(), "RMT.ag", 1, "ag", RMVU_GBL_ALWAYS_QUORUM);
    cls->setVerUpd(vu);
    agA = handle(1, 0, true);
    a = add(agA, 0, nullptr, RMAG_AGGREGATE_ONE, "A");
    a1 = add(handle(11, kSelf), kSelf, &agA, RMAG_CONSTITUENT, "a1");
    a2 = add(handle(12, kNode2), kNode2, &agA, RMAG_CONSTITUENT, "a2");
  }
  void TearDown() override {
    delete cls;
    cls = nullptr;
    delete vu;
    vu = nullptr;
    ctl.reset();
    AgBed::TearDown();
  }
  std::unique_ptr<RMController> ctl;
  RMVuObject objects[2];
  RMAgVerUpd* vu = nullptr;
  qz_resource_handle_t agA;
  TestRcp *a, *a1, *a2;
};

TEST_F(AgGroup, AnAggregateOnlineAndOfflineRunThroughTheGroup) {
  ASSERT_EQ(vu->getMemberCount(), 1);
  Log answers;
  a->online(new SimpleRsp(&answers), nullptr, 0, nullptr);
  EXPECT_EQ(answers.take(), std::vector<std::string>{"ok"});
  EXPECT_EQ(log.take(), std::vector<std::string>{"online a1 0"});
  a->offline(new SimpleRsp(&answers), 0, nullptr);
  EXPECT_EQ(answers.take(), std::vector<std::string>{"ok"});
  EXPECT_EQ(log.take(), std::vector<std::string>{"offline a1"});
}

// The whole error of an answer: "<id in hex> <default message>".
struct FullRsp : SimpleRsp {
  using SimpleRsp::SimpleRsp;
  int simpleResponse(cu_error_t* e) override {
    char id[16];
    snprintf(id, sizeof id, "%x", e != nullptr ? unsigned(e->cu_error_id) : 0u);
    log->add(e == nullptr ? "ok" : std::string(id) + " " + (e->cu_msg_default ? e->cu_msg_default : ""));
    delete this;
    return 0;
  }
};

// The member's apply fails in phase 1: the protocol is rejected and the
// requester gets the member's error tagged with its node.
TEST_F(AgGroup, ACommandWhoseApplyFailsReachesTheRequesterAsAnError) {
  a1->setOpState(RMC_OPSTATE_ONLINE);
  a2->setOpState(RMC_OPSTATE_ONLINE);  // as this node sees it
  Log answers;
  unsigned long long self[] = {kSelf};
  const int votes = gsx_call_count("ha_gs_vote");
  a->online(new FullRsp(&answers), self, 1, nullptr);
  std::vector<std::string> got = answers.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("18027 ", 0), 0u) << got[0];
  EXPECT_NE(got[0].find("alpha"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("2645-058"), std::string::npos) << got[0];
  EXPECT_TRUE(log.take().empty());
  // The command, its error message, the phase that rejects.
  EXPECT_EQ(gsx_call_count("ha_gs_vote") - votes, 3);
  // The group is free for the next command.
  a2->setOpState(RMC_OPSTATE_OFFLINE);
  a->offline(new SimpleRsp(&answers), 0, nullptr);
  EXPECT_EQ(answers.take(), std::vector<std::string>{"ok"});
}

}  // namespace
