// Aggregate classes: the constituent enumeration, critical-resource counts
// and reports, the target node of class requests, nodes leaving the group,
// and the offline of an aggregate's local constituents.
#include "rmag_fixture.h"

namespace {

using namespace agtest;

// Both attributes are in the default definition, so the class finds an id for each. The report
// helper hands back what was reported since it was last called, so the single 0 is what
// construction itself sent.
TEST_F(AgBed, ConstructionReportsNoActiveCriticalResourceOnceWhenBothAttributesExist) {
  TestRccp* c = makeClass();
  EXPECT_EQ(c->getOpStateId(), kOpStateId);
  EXPECT_EQ(c->getCritRsrcId(), 2);
  EXPECT_EQ(critReports(), std::vector<int>{0});
  // Without "ProtectionMode": no id and no report.
  delete cls;
  // The definition is overwritten in place while a class keeps its address, so the class built on
  // it has to be deleted first.
  def = classDef(2);
  cls = new TestRccp(&def, rmcp);
  EXPECT_EQ(cls->getCritRsrcId(), -1);
  EXPECT_EQ(cls->getOpStateId(), kOpStateId);
  EXPECT_TRUE(critReports().empty());
}

TEST_F(AgBed, AClassOfAKnownIdNeedsNoRMApi) {
  def = classDef();
  // The class id comes in as 9 rather than through a resource manager. The object lives on the
  // stack and ends before the fixture is torn down.
  RMAgRccp c(rmcp, &def, 9);
  EXPECT_EQ(c.getResourceClassId(), 9);
  EXPECT_EQ(c.getClassDef(), &def);
  EXPECT_EQ(c.getOpStateId(), kOpStateId);
  EXPECT_EQ(critReports(), std::vector<int>{0});
}

TEST_F(AgBed, ConstructionSurvivesAFailedFirstReport) {
  // The failure is armed before the class exists because the constructor sends the first report
  // itself. It has to absorb the refusal, since a throw here would leave no class at all.
  mc_test_fail_next(MC_OP_INVOKE_CLASS_ACTION, 7, "refused");
  TestRccp* c = makeClass();
  EXPECT_EQ(c->getAgData()->bFirstNotification, 0);
}

TEST_F(AgBed, CriticalCountsAndReportsFollowStateChanges) {
  TestRccp* c = makeClass();
  // Construction has already reported a 0. It is drained here so that the first step can expect an
  // empty list.
  critReports();
  struct Step {
    rmc_opstate_t from, to;
    int count;
    std::vector<int> reports;
  };
  // The rows run on one class and each count builds on the row before: 0, 1, 2, 2, 1, 0, 0.
  // Pending online and stuck online count as active. Only the moves from 0 to 1 and from 1 to 0
  // produce a report, 2 and 0 in turn; a change between two active states moves nothing.
  const Step steps[] = {
      {RMC_OPSTATE_FAILED_OFFLINE, RMC_OPSTATE_OFFLINE, 0, {}},
      {RMC_OPSTATE_OFFLINE, RMC_OPSTATE_PENDING_ONLINE, 1, {2}},
      {RMC_OPSTATE_FAILED_OFFLINE, RMC_OPSTATE_ONLINE, 2, {}},  // one report for two
      {RMC_OPSTATE_ONLINE, RMC_OPSTATE_STUCK_ONLINE, 2, {}},
      {RMC_OPSTATE_ONLINE, RMC_OPSTATE_OFFLINE, 1, {}},
      {RMC_OPSTATE_PENDING_ONLINE, RMC_OPSTATE_FAILED_OFFLINE, 0, {0}},
      {RMC_OPSTATE_ONLINE, RMC_OPSTATE_OFFLINE, 0, {}},  // never below 0
  };
  for (const Step& s : steps) {
    c->critRsrcChangedState(s.from, s.to);
    EXPECT_EQ(c->getAgData()->itsCritRsrcCount, s.count) << s.from << "->" << s.to;
    EXPECT_EQ(critReports(), s.reports) << s.from << "->" << s.to;
  }
  // A start request asks once; once granted it is not asked again.
  mc_test_crit_rsrc_answer(1, 0);
  // The peer domain's answer to the start request is the return value, here 0 for granted. The
  // second call returns 0 from what is remembered, without a new report.
  EXPECT_EQ(c->reqStartCritRsrc(), 0u);
  EXPECT_EQ(critReports(), std::vector<int>{1});
  EXPECT_EQ(c->reqStartCritRsrc(), 0u);
  EXPECT_TRUE(critReports().empty());
}

TEST_F(AgBed, AFailedActiveReportIsThrownAndTriedAgain) {
  TestRccp* c = makeClass();
  critReports();
  // One refusal is armed for the report that the change from 0 to 1 sends. The exception must
  // leave the class unnotified, or the active resource would never be reported.
  mc_test_fail_next(MC_OP_INVOKE_CLASS_ACTION, 7, "refused");
  EXPECT_THROW(c->critRsrcChangedState(RMC_OPSTATE_OFFLINE, RMC_OPSTATE_ONLINE), kelvo_base::CErrorException);
  EXPECT_EQ(c->getAgData()->itsCritRsrcNotified, 0);
  critReports();
  // Both states are the same, so the count has no reason to move. The report goes out because the
  // earlier one was not accepted; once notified, such a change sends nothing.
  c->critRsrcChangedState(RMC_OPSTATE_ONLINE, RMC_OPSTATE_ONLINE);
  EXPECT_EQ(critReports(), std::vector<int>{2});
  // A refused start request passes its answer on and stays unnotified.
  c->critRsrcChangedState(RMC_OPSTATE_ONLINE, RMC_OPSTATE_OFFLINE);
  // Going back to no active resource sends its own report, which is dropped so that only the start
  // requests are compared below.
  critReports();
  mc_test_crit_rsrc_answer(1, 5);
  // A refusal is not remembered: each of the two calls asks the peer domain again and returns its
  // 5, hence two reports of 1.
  EXPECT_EQ(c->reqStartCritRsrc(), 5u);
  EXPECT_EQ(c->reqStartCritRsrc(), 5u);
  EXPECT_EQ(critReports(), (std::vector<int>{1, 1}));
}

// Aggregate 1 with constituents on this node, node 2 and node 3; aggregate 2
// with one on node 2.
class AgEnum : public AgBed {
 protected:
  void SetUp() override {
    AgBed::SetUp();
    // A skip or fatal failure in the base only leaves the base's own SetUp, so it has to be
    // checked here before the class is built on an incomplete bed.
    if (IsSkipped() || HasFatalFailure()) return;
    makeClass();
    ag1 = handle(1, 0, true);
    ag2 = handle(2, 0, true);
    a = add(ag1, 0, nullptr, RMAG_AGGREGATE_ONE, "ag1");
    b = add(ag2, 0, nullptr, RMAG_AGGREGATE_MANY, "ag2");
    c2 = add(handle(12, kNode2), kNode2, &ag1, RMAG_CONSTITUENT, "c2");
    c1 = add(handle(11, kSelf), kSelf, &ag1, RMAG_CONSTITUENT, "c1");
    c3 = add(handle(13, kNode3), kNode3, &ag1, RMAG_CONSTITUENT, "c3");
    d2 = add(handle(22, kNode2), kNode2, &ag2, RMAG_CONSTITUENT, "d2");
  }
  // Takes ownership of the list and frees it, so the caller's pointer is dead afterwards. A null
  // list gives an empty set. The set drops the order, which the callers do not depend on. The cast
  // holds because the resources in the table are made by add(), which creates TestRcp objects.
  std::set<std::string> names(RcpList* l) {
    std::set<std::string> out;
    for (uint16_t i = 0; l != nullptr && i < l->numRcps; ++i) out.insert(static_cast<TestRcp*>(l->pRcps[i])->name);
    free(l);
    return out;
  }
  qz_resource_handle_t ag1, ag2;
  TestRcp *a, *b, *c1, *c2, *c3, *d2;
};

TEST_F(AgEnum, EnumerationOperations) {
  EXPECT_TRUE(c1->isLocal());
  EXPECT_FALSE(c2->isLocal());
  EXPECT_EQ(c1->getAggregateRcp(), a);
  EXPECT_EQ(a->getAggregateRcp(), nullptr);

  enumConsParms p{};
  p.pAggregateRH = &ag1;
  p.op = RMAG_ENUM_ALL;
  cls->enumerateCons(&p);
  EXPECT_EQ(names(p.u.allRcps.pRcpList), (std::set<std::string>{"c1", "c2", "c3"}));

  // Zeroing the parameters before the next operation also removes the result pointer that names()
  // has just freed.
  p = {};
  p.pAggregateRH = &ag1;
  p.op = RMAG_ENUM_ALL_BY_NODE;
  p.u.allRcpsByNodeId.nodeId = kNode2;
  cls->enumerateCons(&p);
  EXPECT_EQ(names(p.u.allRcpsByNodeId.pRcpList), std::set<std::string>{"c2"});

  p = {};
  p.pAggregateRH = &ag1;
  p.op = RMAG_ENUM_FIND_BY_NODE;
  p.u.findByNodeId.nodeId = kNode3;
  // This operation answers with one resource pointer instead of a list, so there is nothing to
  // free.
  cls->enumerateCons(&p);
  EXPECT_EQ(p.u.findByNodeId.pResultRcp, c3);

  uint64_t ids[] = {kNode2, kNode3};
  p = {};
  p.pAggregateRH = &ag1;
  p.op = RMAG_ENUM_MATCHING_RHS;
  p.u.matchingRHs.numberOfIds = 2;
  p.u.matchingRHs.pNodeIds = ids;
  cls->enumerateCons(&p);
  ASSERT_NE(p.u.matchingRHs.pRHList, nullptr);
  // The result holds handles, not resources. The last word of a handle's id is the number given to
  // handle(), so c2 and c3 appear as 12 and 13.
  std::set<uint32_t> rh;
  for (uint16_t i = 0; i < p.u.matchingRHs.pRHList->numRHs; ++i)
    rh.insert(p.u.matchingRHs.pRHList->rhs[i].ptr_rsrc_handle->qz_id.qz_id[3]);
  EXPECT_EQ(rh, (std::set<uint32_t>{12, 13}));
  free(p.u.matchingRHs.pRHList);

  // Supporters fixed to node 3 pick its constituent.
  qz_resource_handle_t s3 = handle(99, kNode3), sAg = handle(98, 0, true);
  // The first supporter is an aggregate's handle with node 0 and matches no constituent, so the
  // search has to go on to the second one.
  qz_value_t sup[2];
  sup[0].ptr_rsrc_handle = &sAg;
  sup[1].ptr_rsrc_handle = &s3;
  p = {};
  p.pAggregateRH = &ag1;
  p.op = RMAG_ENUM_FIND_BY_SUPPORTER;
  p.u.findBySupporter.pSupporters = sup;
  p.u.findBySupporter.numSupporters = 2;
  cls->enumerateCons(&p);
  EXPECT_EQ(p.u.findBySupporter.pResultRcp, c3);

  // Active constituents other than the excluded one.
  EXPECT_EQ(cls->isAnyConsOnline(&ag1, nullptr), 0);
  c2->setOpState(RMC_OPSTATE_STUCK_ONLINE);
  EXPECT_EQ(cls->isAnyConsOnline(&ag1, nullptr), 1);
  EXPECT_EQ(cls->isAnyConsOnline(&ag1, c2->getResourceHandle()), 0);
  c2->setOpState(RMC_OPSTATE_OFFLINE);
  // d2 is online but belongs to the other aggregate, so it must not count for ag1.
  d2->setOpState(RMC_OPSTATE_ONLINE);
  EXPECT_EQ(cls->isAnyConsOnline(&ag1, nullptr), 0);

  // Event states: cleared, counted, and those still missing on members.
  p = {};
  p.pAggregateRH = &ag1;
  p.op = RMAG_ENUM_CLEAR_EVENT_STATE;
  cls->enumerateCons(&p);
  // Only ag1's constituents are cleared; d2 under ag2 keeps its initial 0.
  EXPECT_EQ(c1->getEventOpState(), rmc_opstate_t(RMAG_NO_EVENT_STATE));
  EXPECT_EQ(d2->getEventOpState(), rmc_opstate_t(0));
  c2->setEventOpState(RMC_OPSTATE_ONLINE);
  p = {};
  p.pAggregateRH = &ag1;
  p.op = RMAG_ENUM_CHECK_DONE;
  p.u.checkAgDone.pRmcp = rmcp;
  p.u.checkAgDone.pAgVerUpd = group;
  cls->enumerateCons(&p);
  EXPECT_EQ(p.u.checkAgDone.numRemaining, 1u);  // c1; c3's node is no member
  c3->setEventOpState(RMC_OPSTATE_ONLINE);
  p = {};
  p.pAggregateRH = &ag1;
  p.op = RMAG_ENUM_ACCUM_STATE;
  cls->enumerateCons(&p);
  // c2 and c3 were given an online event. c1 was cleared and not set since, and it must not be
  // counted under state 0 either.
  EXPECT_EQ(p.u.accumState.opStateCounts[RMC_OPSTATE_ONLINE], 2);
  EXPECT_EQ(p.u.accumState.opStateCounts[0], 0);
}

TEST_F(AgEnum, ListsGrowPastTheirFirstRoom) {
  std::vector<qz_resource_handle_t> hs;
  // The 20 new constituents join d2, which makes 21 entries in a list whose room has grown to 32.
  for (uint32_t i = 0; i < 20; ++i) add(handle(100 + i, 0x4000 + i), 0x4000 + i, &ag2, RMAG_CONSTITUENT, "x");
  enumConsParms p{};
  p.pAggregateRH = &ag2;
  p.op = RMAG_ENUM_ALL;
  cls->enumerateCons(&p);
  ASSERT_NE(p.u.allRcps.pRcpList, nullptr);
  EXPECT_EQ(p.u.allRcps.pRcpList->numRcps, 21);
  EXPECT_EQ(p.u.allRcps.pRcpList->maxRcps, 32);
  free(p.u.allRcps.pRcpList);
}

TEST_F(AgEnum, ClassChangesGoToTheLeader) {
  struct Case {
    RMClassOps op;
    bool toLeader;
  };
  const Case cases[] = {{RM_CLSOPS_DEFINE_RESOURCE, true},      {RM_CLSOPS_UNDEFINE_RESOURCES, true},
                        {RM_CLSOPS_SET_ATTRIBUTE_VALUES, true}, {RM_CLSOPS_SET_ACL, true},
                        {RM_CLSOPS_SET_NEW_RES_ACL, true},      {RM_CLSOPS_GET_ATTRIBUTE_VALUES, false},
                        {RM_CLSOPS_ENUMERATE_RESOURCES, false}, {RM_CLSOPS_INVOKE_ACTION, false}};
  for (const Case& c : cases) {
    // With this node as leader the target is 0 for each operation, meaning no other node. With
    // node 2 as leader only the changes are sent there, while reads and actions stay here.
    group->leader = kSelf;
    EXPECT_EQ(cls->getTargetNodeId(c.op), 0u) << c.op;
    group->leader = kNode2;
    EXPECT_EQ(cls->getTargetNodeId(c.op), c.toLeader ? kNode2 : 0u) << c.op;
  }
}

TEST_F(AgEnum, NodesThatLeftMarkTheirConstituentsFailedAndTheAggregateFollows) {
  // The call takes node numbers, not node ids: 2 stands for kNode2 and 1 for this node.
  int nums[] = {2};
  cls->updNonLocalResourceState(nums, 1);
  EXPECT_EQ(c2->getOpState(), RMC_OPSTATE_FAILED_OFFLINE);
  EXPECT_EQ(d2->getOpState(), RMC_OPSTATE_FAILED_OFFLINE);
  EXPECT_EQ(c3->getOpState(), RMC_OPSTATE_UNKNOWN);
  EXPECT_EQ(c1->getOpState(), RMC_OPSTATE_UNKNOWN);
  // The aggregates hear of it through their event queues.
  EXPECT_TRUE(eventually([&] { return d2->getEventOpState() == RMC_OPSTATE_FAILED_OFFLINE; }));
  // d2 is the only constituent of ag2, so its failure alone decides the aggregate's state. It
  // arrives through a queue, hence the wait.
  EXPECT_TRUE(eventually([&] { return b->getOpState() == RMC_OPSTATE_FAILED_OFFLINE; }));
  // This node's own constituents are never touched.
  int self[] = {1};
  cls->updNonLocalResourceState(self, 1);
  EXPECT_EQ(c1->getOpState(), RMC_OPSTATE_UNKNOWN);
}

TEST_F(AgEnum, OfflineAllConsQueuesOnLocalConstituentsOnly) {
  kelvo_rmf::RMErrorList errors;
  cls->offlineAllCons(&ag2, RMAG_OP_OFFLINE, &errors, 1);  // none here
  EXPECT_EQ(errors.getNumErrors(), 0u);
  EXPECT_TRUE(log.take().empty());
  // The log is read right after the call with no wait, so the operation must have run by the time
  // it returns.
  cls->offlineAllCons(&ag1, RMAG_OP_OFFLINE_FAILED, &errors, 1);
  EXPECT_EQ(log.take(), std::vector<std::string>{"offline c1"});
  // The failed flag shows as failed offline only over an offline state. This constituent is still
  // unknown, so its state stays as it was while the flag is set.
  EXPECT_EQ(c1->getOpState(), RMC_OPSTATE_UNKNOWN);
  EXPECT_EQ(c1->getOfflineFlag(), 1);
  cls->resetAllCons(&ag1, &errors, 1);
  EXPECT_EQ(log.take(), std::vector<std::string>{"reset c1"});
  EXPECT_EQ(c1->getOfflineFlag(), 0);
  EXPECT_EQ(errors.getNumErrors(), 0u);
}

}  // namespace
