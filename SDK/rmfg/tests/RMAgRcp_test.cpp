// Aggregate resources: the answers of online, offline and reset (2645-054
// to 2645-057, redirects, aggregate commands), the control operation queue,
// the failed-offline view and critical constituents.
#include "rmag_fixture.h"

namespace {

using namespace agtest;

// Aggregate A (one online at a time) with constituents on this node, node 2
// (a member) and node 3 (not a member); aggregate M (several online) with
// constituents on node 2 and node 3.
class AgRcp : public AgBed {
 protected:
  void SetUp() override {
    AgBed::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    makeClass();
    agA = handle(1, 0, true);
    agM = handle(2, 0, true);
    a = add(agA, 0, nullptr, RMAG_AGGREGATE_ONE, "A");
    m = add(agM, 0, nullptr, RMAG_AGGREGATE_MANY, "M");
    // a2 is added before a1, yet the table puts a1 first because 11 sorts before 12. The default
    // target of an online depends on that order, not on the order of adding.
    a2 = add(handle(12, kNode2), kNode2, &agA, RMAG_CONSTITUENT, "a2");
    a1 = add(handle(11, kSelf), kSelf, &agA, RMAG_CONSTITUENT, "a1");
    a3 = add(handle(13, kNode3), kNode3, &agA, RMAG_CONSTITUENT, "a3");
    m2 = add(handle(22, kNode2), kNode2, &agM, RMAG_CONSTITUENT, "m2");
    m3 = add(handle(23, kNode3), kNode3, &agM, RMAG_CONSTITUENT, "m3");
    lost = add(handle(14, kUnknown), kUnknown, &agA, RMAG_CONSTITUENT, "lost");
  }
  // The answer of one request, once it came.
  std::string answerOf(const std::function<void(SimpleRsp*)>& call) {
    // The wait is needed because a queued operation can answer from another thread. If no answer
    // comes in time the result is "none", which matches no expected text, instead of a read from
    // an empty vector.
    Log answers;
    call(new SimpleRsp(&answers));
    EXPECT_TRUE(eventually([&] { return answers.size() > 0; }));
    auto lines = answers.take();
    return lines.empty() ? "none" : lines[0];
  }
  // Returns the commands sent since the last call and forgets them, so each check sees only its
  // own request. In a line, the number after cmd is the operation, t marks a target handle, c a
  // supporter count and s a supporter. "cmd 1 t13 c1 s93" is an online of handle 13 with one
  // supporter, handle 93.
  std::string cmds() {
    std::string out;
    for (auto& c : group->cmds) out += (out.empty() ? "" : "; ") + c;
    group->cmds.clear();
    return out;
  }
  qz_resource_handle_t agA, agM;
  TestRcp *a, *m, *a1, *a2, *a3, *m2, *m3, *lost;
};

// An option structure: element 0 the form, then handle arrays and counts.
struct Opts {
  // Raw storage for a structure of variable length. form() has to come first, since it sizes the
  // block and the other setters write into it.
  std::vector<char> block;
  // The block points into these buffers. Growing the outer vector moves the inner ones but leaves
  // their storage in place, so earlier pointers stay valid. A copy of the whole object would still
  // point into the original's arrays.
  std::vector<std::vector<char>> arrays;
  qz_structured_data_t* sd() { return reinterpret_cast<qz_structured_data_t*>(block.data()); }
  Opts& form(uint32_t f, uint32_t elements) {
    // The block is zeroed and rebuilt, so elements set earlier are lost. With 0 elements there is
    // no element 0, and the form is not stored.
    block.assign(sizeof(qz_structured_data_t) + sizeof(qz_sd_element_t) * elements, 0);
    sd()->element_count = elements;
    if (elements > 0) {
      sd()->elements[0].data_type = QZ_UINT32;
      sd()->elements[0].value.val_uint32 = f;
    }
    return *this;
  }
  qz_array_t* array(size_t n) {
    arrays.emplace_back(sizeof(qz_array_t) + sizeof(qz_value_t) * n, 0);
    auto* a = reinterpret_cast<qz_array_t*>(arrays.back().data());
    a->element_count = uint32_t(n);
    return a;
  }
  // The index must be below the element count given to form(). A null handle is allowed and is
  // stored as null.
  Opts& handles(uint32_t i, std::vector<const qz_resource_handle_t*> hs) {
    qz_array_t* a = array(hs.size());
    for (size_t k = 0; k < hs.size(); ++k) a->elements[k].ptr_rsrc_handle = const_cast<qz_resource_handle_t*>(hs[k]);
    sd()->elements[i].data_type = QZ_RSRC_HANDLE_PTR_ARRAY;
    sd()->elements[i].value.ptr_array = a;
    return *this;
  }
  // One count for each target, in the order of the targets. Together they must equal the number of
  // supporters in element 3.
  Opts& counts(uint32_t i, std::vector<uint32_t> cs) {
    qz_array_t* a = array(cs.size());
    for (size_t k = 0; k < cs.size(); ++k) a->elements[k].val_uint32 = cs[k];
    sd()->elements[i].data_type = QZ_UINT32_ARRAY;
    sd()->elements[i].value.ptr_array = a;
    return *this;
  }
};

TEST_F(AgRcp, ConstituentOnlineAnswers) {
  // A constituent accepts a node list only when it holds exactly its own node. Two nodes are
  // refused even though one of them is this node.
  unsigned long long self[] = {kSelf}, other[] = {kNode2}, two[] = {kSelf, kNode2};
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, self, 1, nullptr); }), "ok");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, other, 1, nullptr); }), "error 2645-054");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, two, 2, nullptr); }), "error 2645-054");
  // Elsewhere: redirected to a member's node, refused for others.
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a2->online(r, nullptr, 0, nullptr); }), "redirect 2222");
  // Three cases for a constituent elsewhere: a2's node is a member and gets a redirect, a3's node
  // is known but no member and gives 055, and the last one's node is not in the node table and
  // gives 054.
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a3->online(r, nullptr, 0, nullptr); }), "error 2645-055");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { lost->online(r, nullptr, 0, nullptr); }), "error 2645-054");
  // Only the first request reached the constituent; the refused and redirected ones left no trace.
  // The 0 is the number of supporters handed over.
  EXPECT_EQ(log.take(), std::vector<std::string>{"online a1 0"});

  // Supporters: form 1 hands them over; form 2 only for itself with
  // matching counts; form 0 and other forms are no options.
  qz_resource_handle_t s1 = handle(91, kSelf), s2 = handle(92, kNode2);
  Opts f1;
  // The null in the middle is skipped, so the constituent receives 2 supporters, 91 and 92.
  f1.form(1, 2).handles(1, {&s1, nullptr, &s2});
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, nullptr, 0, f1.sd()); }), "ok");
  Opts f2;
  // The target is the constituent itself and the count of 2 matches the two supporters, which
  // arrive in the order given, 92 before 91.
  f2.form(2, 4).handles(1, {a1->getResourceHandle()}).counts(2, {2}).handles(3, {&s2, &s1});
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, nullptr, 0, f2.sd()); }), "ok");
  Opts f2bad;
  f2bad.form(2, 4).handles(1, {a1->getResourceHandle()}).counts(2, {1}).handles(3, {&s2, &s1});
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, nullptr, 0, f2bad.sd()); }), "error 2645-056");
  Opts f2other;
  // The counts agree here, 0 for no supporters. The refusal comes from the target, which is a2 and
  // not the constituent that was asked.
  f2other.form(2, 4).handles(1, {a2->getResourceHandle()}).counts(2, {0}).handles(3, {});
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, nullptr, 0, f2other.sd()); }), "error 2645-056");
  Opts f1bad;
  // Form 1 needs element 1 for its supporters, and this structure ends after element 0.
  f1bad.form(1, 1);
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, nullptr, 0, f1bad.sd()); }), "error 2645-056");
  Opts f0;
  f0.form(0, 1);
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, nullptr, 0, f0.sd()); }), "ok");
  EXPECT_EQ(log.take(), (std::vector<std::string>{"online a1 2 91 92", "online a1 2 92 91", "online a1 0"}));
}

TEST_F(AgRcp, OfflineAndResetAnswers) {
  Opts none, one;
  // A structure without elements passes as no options at all. For offline and reset a single
  // element is already refused, even with form 0.
  none.form(0, 0);
  one.form(0, 1);
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->offline(r, 0, none.sd()); }), "ok");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->offline(r, 0, one.sd()); }), "error 2645-056");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->reset(r, one.sd()); }), "error 2645-056");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a2->offline(r, 0, nullptr); }), "redirect 2222");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a3->reset(r, nullptr); }), "error 2645-055");
  // A node the table does not know is not refused: the request goes there.
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { lost->offline(r, 0, nullptr); }), "redirect 9999");
  EXPECT_EQ(log.take(), std::vector<std::string>{"offline a1"});
  // Aggregates send one command with their own handle.
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->offline(r, RM_OFFLINE_FAILED, nullptr); }), "ok");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { m->reset(r, nullptr); }), "ok");
  // An aggregate does not act on its constituents directly here: operation 3 is the offline with
  // the failed flag and 4 the reset, with targets 1 and 2 being the aggregates' own handles.
  EXPECT_EQ(cmds(), "cmd 3 t1; cmd 4 t2");
}

TEST_F(AgRcp, OneOnlineAggregateChoosesItsTarget) {
  unsigned long long n2[] = {kNode2}, n3[] = {kNode3}, unknown[] = {kUnknown}, two[] = {kSelf, kNode2};
  // No node, no options: the first in list order that is local or a member.
  // (The table lists by the handles' last words: a1, a2, a3, lost.)
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->online(r, nullptr, 0, nullptr); }), "ok");
  EXPECT_EQ(cmds(), "cmd 1 t11");
  // Node 3 is not a member, yet its constituent is chosen: membership only matters when no node is
  // named.
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->online(r, n3, 1, nullptr); }), "ok");
  EXPECT_EQ(cmds(), "cmd 1 t13");
  // A constituent does exist on that node. It is refused because the node itself is not known.
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->online(r, unknown, 1, nullptr); }), "error 2645-054");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->online(r, two, 2, nullptr); }), "error 2645-054");
  // Supporters pick the constituent on a supporter's node.
  qz_resource_handle_t s3 = handle(93, kNode3);
  Opts f1;
  f1.form(1, 2).handles(1, {&s3});
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->online(r, nullptr, 0, f1.sd()); }), "ok");
  EXPECT_EQ(cmds(), "cmd 1 t13 c1 s93");
  // Form 2 names the target; a node beside it is refused.
  Opts f2;
  // The supporter sits on node 3, but the named target wins, so the command goes to 11 and not to
  // 13.
  f2.form(2, 4).handles(1, {a1->getResourceHandle()}).counts(2, {1}).handles(3, {&s3});
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->online(r, nullptr, 0, f2.sd()); }), "ok");
  EXPECT_EQ(cmds(), "cmd 1 t11 c1 s93");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->online(r, n2, 1, f2.sd()); }), "error 2645-054");
  // The handle is on this node but no such resource was added, so the options are refused instead
  // of falling back to another constituent.
  qz_resource_handle_t stranger = handle(77, kSelf);
  Opts f2unknown;
  f2unknown.form(2, 4).handles(1, {&stranger}).counts(2, {0}).handles(3, {});
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->online(r, nullptr, 0, f2unknown.sd()); }), "error 2645-056");
  // Without the local one a member's is taken, never one of another node.
  a1->deleteRcp();
  a1 = nullptr;
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->online(r, nullptr, 0, nullptr); }), "ok");
  EXPECT_EQ(cmds(), "cmd 1 t12");
  // Members are listed by node number. With this node alone, a2, a3 and the one on the unknown
  // node are all ruled out, so the request fails and no command may be sent.
  group->members = {1};
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a->online(r, nullptr, 0, nullptr); }), "error 2645-057");
  EXPECT_EQ(cmds(), "");
}

TEST_F(AgRcp, SeveralOnlineAggregateSendsToTheConstituentsOfTheNodes) {
  unsigned long long n3[] = {kNode3}, self[] = {kSelf};
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { m->online(r, nullptr, 0, nullptr); }), "ok");
  // The order of the two targets is not fixed when the table supplies them, so both are accepted.
  // With form 2 it follows the options.
  std::string all = cmds();
  EXPECT_TRUE(all == "cmd 1 t22 t23" || all == "cmd 1 t23 t22") << all;
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { m->online(r, n3, 1, nullptr); }), "ok");
  EXPECT_EQ(cmds(), "cmd 1 t23");
  // Nodes that own none: success and no command.
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { m->online(r, self, 1, nullptr); }), "ok");
  EXPECT_EQ(cmds(), "");
  // Form 0 is read as form 1; supporters need exactly one constituent.
  qz_resource_handle_t s = handle(95, kNode3);
  Opts f0;
  f0.form(0, 2).handles(1, {&s});
  // Naming node 3 leaves one constituent, so the supporters have a clear owner. Without a node
  // both m2 and m3 remain, and the same options are refused.
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { m->online(r, n3, 1, f0.sd()); }), "ok");
  EXPECT_EQ(cmds(), "cmd 1 t23 c1 s95");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { m->online(r, nullptr, 0, f0.sd()); }), "error 2645-056");
  Opts f0bad;
  // Read as form 1, this lacks the supporters in element 1 and is refused. A constituent takes the
  // same structure as no options.
  f0bad.form(0, 1);
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { m->online(r, nullptr, 0, f0bad.sd()); }), "error 2645-056");
  // Form 2: targets with their supporters.
  qz_resource_handle_t s2 = handle(96, kNode2);
  Opts f2;
  f2.form(2, 4).handles(1, {m2->getResourceHandle(), m3->getResourceHandle()}).counts(2, {1, 1}).handles(3, {&s2, &s});
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { m->online(r, nullptr, 0, f2.sd()); }), "ok");
  EXPECT_EQ(cmds(), "cmd 1 t22 t23 c1 c1 s96 s95");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { m->online(r, n3, 1, f2.sd()); }), "error 2645-054");
  Opts f2sum;
  // The counts add up to 1 but two supporters are given, so one would belong to no target.
  f2sum.form(2, 4).handles(1, {m2->getResourceHandle(), m3->getResourceHandle()}).counts(2, {1, 0}).handles(3, {&s2, &s});
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { m->online(r, nullptr, 0, f2sum.sd()); }), "error 2645-056");
}

TEST_F(AgRcp, AnUnknownResourceTypeAnswersSuccess) {
  // Type 3 is neither an aggregate nor a constituent. The requester still has to get an answer,
  // though nothing is run.
  TestRcp* odd = add(handle(40, kSelf), kSelf, nullptr, 3, "odd");
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { odd->online(r, nullptr, 0, nullptr); }), "ok");
  EXPECT_TRUE(log.take().empty());
}

TEST_F(AgRcp, QueuedOperationsRunOneAtATime) {
  // Without automatic completion a started operation stays open until opComplete() is called,
  // which lets the test hold the queue.
  a1->autoComplete = false;
  Log answers;
  a1->offline(new SimpleRsp(&answers), 0, nullptr);
  a1->online(new SimpleRsp(&answers), nullptr, 0, nullptr);
  ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
  // That something does not happen can only be seen by letting time pass: a queue that ran
  // operations side by side would log the online in this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(log.size(), 1u);  // the online waits for the offline's end
  EXPECT_EQ(answers.size(), 0u);
  // Ending the offline does two things: its requester is answered with success and the waiting
  // online is started.
  a1->opComplete(nullptr);
  ASSERT_TRUE(eventually([&] { return log.size() == 2; }));
  EXPECT_EQ(answers.take(), std::vector<std::string>{"ok"});
  cu_error_t* e = nullptr;
  kelvo_rmf::RMPkgError(0x1802d, 58, nullptr, "test", __LINE__, __FILE__, &e);
  a1->opComplete(e);
  // The error is released right after the completion call and the answer is read without a wait,
  // so the requester has to be answered before opComplete() returns.
  cu_rel_error_1(e);
  EXPECT_EQ(answers.take(), std::vector<std::string>{"error 2645-057"});
  EXPECT_EQ(log.take(), (std::vector<std::string>{"offline a1", "online a1 0"}));
}

TEST_F(AgRcp, ADeletedResourceAnswersItsQueuedRequestsWithSuccess) {
  a1->autoComplete = false;
  Log answers;
  a1->offline(new SimpleRsp(&answers), 0, nullptr);
  a1->reset(new SimpleRsp(&answers), nullptr);
  // The offline must have started before the delete, or the log could be empty. So one request is
  // running and one still waiting when the resource goes; both are answered, and the reset is not
  // run.
  ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
  a1->deleteRcp();  // the last reservation: gone now
  a1 = nullptr;
  EXPECT_EQ(answers.take(), (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(log.take(), std::vector<std::string>{"offline a1"});
}

TEST_F(AgRcp, AWaitingCallerGetsTheCompletionError) {
  a1->autoComplete = false;
  // The third argument of queueOp() makes the caller wait, so this thread is blocked until the
  // operation ends. The completion has to come from a second thread, which first waits until the
  // reset has started.
  std::thread done([&] {
    ASSERT_TRUE(eventually([&] { return log.size() == 1; }));
    cu_error_t* e = nullptr;
    kelvo_rmf::RMPkgError(0x1802d, 58, nullptr, "test", __LINE__, __FILE__, &e);
    a1->opComplete(e);
    cu_rel_error_1(e);
  });
  EXPECT_THROW(a1->queueOp(RMAG_OP_RESET, nullptr, 1, nullptr, 0), kelvo_base::CErrorException);
  // The helper uses locals of this test and the constituent, so it has to end before they do.
  done.join();
  EXPECT_EQ(log.take(), std::vector<std::string>{"reset a1"});
}

TEST_F(AgRcp, FailedOfflineViewAndReset) {
  // The failure is a mark over the real state: the constituent remains offline underneath, and the
  // mark makes it read as failed offline.
  a1->setOpState(RMC_OPSTATE_OFFLINE);
  a1->queueOp(RMAG_OP_OFFLINE_FAILED, nullptr, 1, nullptr, 0);
  EXPECT_EQ(a1->getOpState(), RMC_OPSTATE_FAILED_OFFLINE);
  a1->resetFails = true;
  // A reset that fails must keep the mark, so the state still reads as failed. Only the successful
  // one below brings the plain offline back.
  a1->queueOp(RMAG_OP_RESET, nullptr, 1, nullptr, 0);
  EXPECT_EQ(a1->getOpState(), RMC_OPSTATE_FAILED_OFFLINE);
  a1->resetFails = false;
  a1->queueOp(RMAG_OP_RESET, nullptr, 1, nullptr, 0);
  EXPECT_EQ(a1->getOpState(), RMC_OPSTATE_OFFLINE);
  a1->queueOp(RMAG_OP_OFFLINE_FAILED, nullptr, 1, nullptr, 0);
  a1->setOpState(RMC_OPSTATE_PENDING_ONLINE);  // clears the failure
  // Pending online has removed the mark, so the same offline state that read as failed before now
  // reads as offline.
  a1->setOpState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(a1->getOpState(), RMC_OPSTATE_OFFLINE);
}

TEST_F(AgRcp, TheStateIsReportedOnChangeAndPendingStatesEveryTime) {
  a1->setMonitoringFlag(kOpStateId);
  a1->setOpState(RMC_OPSTATE_ONLINE);
  a1->setOpState(RMC_OPSTATE_ONLINE);
  a1->setOpState(RMC_OPSTATE_PENDING_OFFLINE);
  a1->setOpState(RMC_OPSTATE_PENDING_OFFLINE);
  // The first online is one report and its repeat none; both pending offlines are reported, which
  // makes three.
  EXPECT_EQ(a1->reported.size(), 3u);
}

TEST_F(AgRcp, ACriticalConstituentStaysPendingWhileThePeerDomainRefuses) {
  critReports();
  a1->setProtectionMode(1);
  EXPECT_TRUE(a1->isCritical());
  EXPECT_TRUE(critReports().empty());  // offline: nothing to report
  // Here the refusal does not reach the caller as an exception. The constituent keeps reading as
  // pending online, so it does not appear online before the peer domain has accepted it.
  mc_test_fail_next(MC_OP_INVOKE_CLASS_ACTION, 7, "refused");
  a1->setOpState(RMC_OPSTATE_ONLINE);
  EXPECT_EQ(a1->getOpState(), RMC_OPSTATE_PENDING_ONLINE);
  critReports();
  // Setting the same state again is what repeats the report, so a refused constituent needs
  // another state update to become online.
  a1->setOpState(RMC_OPSTATE_ONLINE);  // tried again
  EXPECT_EQ(a1->getOpState(), RMC_OPSTATE_ONLINE);
  EXPECT_EQ(critReports(), std::vector<int>{2});
  // An online refused by the peer domain is answered with 2645-059.
  a1->setOpState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(critReports(), std::vector<int>{0});
  // The first argument is the reported value, 1 for a start request, and the second the answer to
  // it. A nonzero answer stops the online before the constituent's own code runs, as the empty log
  // shows.
  mc_test_crit_rsrc_answer(1, 1);
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, nullptr, 0, nullptr); }), "error 2645-059");
  EXPECT_TRUE(log.take().empty());
  mc_test_crit_rsrc_answer(1, 0);
  EXPECT_EQ(answerOf([&](SimpleRsp* r) { a1->online(r, nullptr, 0, nullptr); }), "ok");
  EXPECT_EQ(log.take(), std::vector<std::string>{"online a1 0"});
  a1->setProtectionMode(0);
  EXPECT_FALSE(a1->isCritical());
}

TEST_F(AgRcp, TargetNodesOfResourceRequests) {
  group->leader = kNode2;
  // Attribute changes go to the leader even for a constituent of this node, while its online stays
  // here.
  EXPECT_EQ(a1->getTargetNodeId(RM_RESOPS_SET_ATTRIBUTE_VALUES), kNode2);
  EXPECT_EQ(a1->getTargetNodeId(RM_RESOPS_ONLINE), 0u);
  EXPECT_EQ(a2->getTargetNodeId(RM_RESOPS_OFFLINE), kNode2);
  EXPECT_EQ(a3->getTargetNodeId(RM_RESOPS_RESET), 0u);                      // no member
  EXPECT_EQ(a3->getTargetNodeId(RM_RESOPS_START_MONITORING), kNode3);       // in host membership
  EXPECT_EQ(lost->getTargetNodeId(RM_RESOPS_ONLINE), 0u);
  // An aggregate has no node of its own, so its online goes to the leader, but reading its
  // attributes stays here. Once this node leads, the target is 0.
  EXPECT_EQ(a->getTargetNodeId(RM_RESOPS_ONLINE), kNode2);
  EXPECT_EQ(a->getTargetNodeId(RM_RESOPS_GET_ATTRIBUTE_VALUES), 0u);
  group->leader = kSelf;
  EXPECT_EQ(a->getTargetNodeId(RM_RESOPS_ONLINE), 0u);
}

}  // namespace
