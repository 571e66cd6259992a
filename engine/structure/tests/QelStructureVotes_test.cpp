/*
 * Checks how queued votes are evaluated, propagated and locked, and how propagation rules and
 * request sources come and go. Placing a request on a resource queues its vote under a key of
 * request id and order id, and nothing is decided until evaluateVotes() drains the queue. Watchers
 * on the resources' variables append to one shared log, which turns the order of evaluations into
 * a list of strings that can be compared. Watchers have to be in place before the drain and gone
 * before the resources are.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/QelAgent.h"
#include "relationship/QelRelationship.h"
#include "support/model_env.h"

namespace {

using namespace modeltest;
typedef QelAgent::Request Request;
typedef QelAgent::Request::Vote Vote;
typedef QelRelationship R;

// Records "resource:variable" into a log shared by several watchers, so
// that the order of the evaluations shows across resources and keys.
class LogWatcher : public QelVariable::Dependent {
 public:
  LogWatcher(QelResource* pResource, const char* szVariable, std::vector<std::string>* pLog)
      : iv_strVariable(szVariable, QelStructure::current), iv_pResource(pResource), iv_pLog(pLog) {
    // The registration uses the handle of the watcher's own string and a raw pointer to the
    // watcher, so the destructor has to undo it with the same pair while the resource still
    // exists.
    pResource->addDependency(iv_strVariable.getHandle(), this);
  }
  ~LogWatcher() { iv_pResource->removeDependency(iv_strVariable.getHandle(), this); }
  void breakDependency(QelResource*) override {}
  void restoreDependency(QelResource*) override {}
  void variableChanged(QelVariable::ChangeDescriptor* d) override {
    // Gives entries such as "r:request/x/5", or "r:request/x" for a change at the request level.
    iv_pLog->push_back(std::string(static_cast<const char*>(d->iv_pResource->getId().getText())) + ":" +
                       static_cast<const char*>(QelImmStr::getText(d->iv_hVariable)));
  }

 private:
  QelImmStr iv_strVariable;
  QelResource* iv_pResource;
  std::vector<std::string>* iv_pLog;
};

class StructureVotesTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    Request::resetGIds();
  }
  void TearDown() override {
    // The watchers' destructors call into their resources, so they are destroyed before the base
    // class takes the model down.
    watchers.clear();
    ModelTest::TearDown();
  }
  QelResource::Request* place(QelResource* r, const char* id, const char* src, uint32_t order, uint32_t prio = 10) {
    // A request belongs to one source and carries a vote under its order id; with order 5 the vote
    // is found by getExistingVote(5). The caller keeps the pointer and some tests delete it
    // themselves.
    QelResource::Request* q = r->createRequest(id, src, order, prio, 0);
    EXPECT_TRUE(r->addRequest(q));
    return q;
  }
  void watch(QelResource* r, std::initializer_list<const char*> vars) {
    for (const char* v : vars) watchers.push_back(std::make_unique<LogWatcher>(r, v, &log));
  }
  // The log's entries up to the first request-level descriptor change.
  std::vector<std::string> orderLevel() const {
    std::vector<std::string> v;
    for (const std::string& s : log) {
      // An order-level entry has two slashes and a request-level one has a single slash. In
      // "r:request/x" the first and last slash are the same, so the loop stops; in "r:request/x/5"
      // they differ and the entry is kept.
      if (s.find_last_of('/') == s.find('/')) break;  // "r:request/x"
      v.push_back(s);
    }
    return v;
  }
  std::vector<std::string> log;
  std::vector<std::unique_ptr<LogWatcher>> watchers;
};

TEST_F(StructureVotesTest, EvaluationsRunByOrderIdThenRequestIdAndTheRequestLevelLast) {
  Res* r = make("r");
  watch(r, {"request/x/2", "request/x/5", "request/y/1", "request/x", "request/y"});
  // Placed with orders 5, 2 and 1, the opposite of the expected evaluation order, so plain
  // first-in, first-out handling would fail the test.
  QelResource::Request* x5 = place(r, "x", "a", 5);
  QelResource::Request* x2 = place(r, "x", "b", 2);
  QelResource::Request* y1 = place(r, "y", "a", 1);
  // The same resource under one key once more changes nothing.
  structure().addForEvaluation(x5->getExistingVote(5), r);
  EXPECT_TRUE(log.empty()) << "nothing runs before the cycle";
  structure().evaluateVotes();
  EXPECT_FALSE(structure().areVotesPending());
  EXPECT_EQ((std::vector<std::string>{"r:request/y/1", "r:request/x/2", "r:request/x/5"}), orderLevel());
  ASSERT_EQ(5u, log.size()) << "then the two request-level evaluations, each once";
  // The two request-level entries may come in either order; they only have to differ, which shows
  // that neither x nor y was evaluated twice.
  EXPECT_NE(log[3], log[4]);
  EXPECT_TRUE(x5->getExistingVote(5)->isWinningOn(r));
  EXPECT_TRUE(x2->getExistingVote(2)->isWinningOn(r));
  EXPECT_TRUE(y1->getExistingVote(1)->isWinningOn(r));
}

TEST_F(StructureVotesTest, APropagatedVoteOfALowerKeyRunsBeforeTheHigherKeysStillQueued) {
  Res* a = make("a");
  Res* b = make("b");
  Res* c = make("c");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("b"), b));
  ASSERT_EQ(1, b->addRelationship("DependsOn", h("c"), c));
  // The first rule turns a vote of order 5 into one of order 1 on the related resource. The second
  // maps order 1 to itself, which lets the vote travel on from b to c.
  ASSERT_NE(nullptr, structure().createPropagation("x", 5, "DependsOn", R::FORWARD, 0, 1));
  ASSERT_NE(nullptr, structure().createPropagation("x", 1, "DependsOn", R::FORWARD, 0, 1));
  watch(a, {"request/x/5", "request/x/7"});
  watch(b, {"request/x/1"});
  watch(c, {"request/x/1"});
  QelResource::Request* q = place(a, "x", "a", 5);
  place(a, "x", "b", 7);
  // One drain carries the vote down the whole chain.
  structure().evaluateVotes();
  EXPECT_FALSE(structure().areVotesPending());
  // Keys 5 and 7 are queued on a. Evaluating 5 adds key 1 on b, which runs ahead of the waiting 7
  // and adds key 1 on c, which does so too. Only then does 7 get its turn.
  EXPECT_EQ((std::vector<std::string>{"a:request/x/5", "b:request/x/1", "c:request/x/1", "a:request/x/7"}), log);
  ASSERT_NE(nullptr, q->getExistingVote(1));
  // The same vote object of q, the one for order 1, wins on both b and c.
  EXPECT_TRUE(q->getExistingVote(1)->isWinningOn(b));
  EXPECT_TRUE(q->getExistingVote(1)->isWinningOn(c));
}

TEST_F(StructureVotesTest, ALockRequestMadeForTheRunningKeyIsEvaluatedInTheSameDrain) {
  Res* r = make("r");
  QelResource::Request* q = place(r, "x", "a", 8, 10);
  // The first request has to be the evaluated winner before lockWinningRequest() is called, as the
  // lock applies to the winner of that moment.
  structure().evaluateVotes();
  structure().evaluateRequests();
  r->lockWinningRequest("x");
  // A better vote of the same order: the old winner's lock request takes
  // its place under the key being evaluated.
  QelResource::Request* better = place(r, "x", "b", 8, 50);
  structure().evaluateVotes();
  EXPECT_FALSE(structure().areVotesPending());
  // The lock request has a source of its own, named "LOCK-" plus the source of the locked winner,
  // here "a".
  Request* lock = r->locateRequest(h("x"), structure().locateOrAddRequestSource("LOCK-a", 1));
  ASSERT_NE(nullptr, lock);
  ASSERT_NE(nullptr, lock->getExistingVote(8));
  EXPECT_TRUE(lock->getExistingVote(8)->isWinningOn(r));
  // Priority 50 would beat the old winner's 10, but the lock request holds the place for order 8.
  EXPECT_FALSE(better->getExistingVote(8)->isWinningOn(r));
  // The variable for the key publishes the identity of the winning vote, so it must agree with
  // isWinningOn().
  EXPECT_EQ(lock->getExistingVote(8)->getIdentity(), num(r, "request/x/8"));
  delete better;
  delete q;
}

TEST_F(StructureVotesTest, PropagationsByTextKeepOneRulePerKeyAndGoWithTheirLastRule) {
  Res* a = make("a");
  Res* b = make("b");
  ASSERT_EQ(1, a->addRelationship("DependsOn", h("b"), b));
  ASSERT_NE(nullptr, structure().createPropagation("x", 5, "DependsOn", R::FORWARD, 0, 3));
  // Same request id, order, relationship and direction as the rule before, so target 4 replaces 3
  // and no second descriptor appears.
  ASSERT_NE(nullptr, structure().createPropagation("x", 5, "DependsOn", R::FORWARD, 0, 4));
  ASSERT_EQ(1u, structure().getNumOfPropagations());
  Request::Propagation* p = structure().locatePropagation(h("x"), 5);
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(1u, p->getNumOfDescriptors());
  EXPECT_EQ(4u, p->locateDescriptor(h("DependsOn"), R::FORWARD, 0)->getTargetOrderId()) << "the later target";

  // Each of these calls misses in one part of the key: relationship, request id, order, then
  // direction. A miss returns 0 and leaves the rule alone, so the exact call after them still
  // returns 1.
  EXPECT_EQ(0, structure().destroyPropagation("x", 5, "NeverSeen", R::FORWARD, 0));
  EXPECT_EQ(nullptr, h("NeverSeen")) << "a lookup interns nothing";
  EXPECT_EQ(0, structure().destroyPropagation("nobody", 5, "DependsOn", R::FORWARD, 0));
  EXPECT_EQ(nullptr, h("nobody"));
  EXPECT_EQ(0, structure().destroyPropagation("x", 6, "DependsOn", R::FORWARD, 0));
  EXPECT_EQ(0, structure().destroyPropagation("x", 5, "DependsOn", R::BACKWARD, 0));
  EXPECT_EQ(1, structure().destroyPropagation("x", 5, "DependsOn", R::FORWARD, 0));
  EXPECT_EQ(0u, structure().getNumOfPropagations()) << "the last rule took its propagation";
  EXPECT_EQ(0, structure().destroyPropagation("x", 5, "DependsOn", R::FORWARD, 0));

  QelResource::Request* q = place(a, "x", "a", 5);
  structure().evaluateVotes();
  EXPECT_FALSE(structure().areVotesPending());
  EXPECT_TRUE(q->getExistingVote(5)->isWinningOn(a));
  // With the rule gone the vote stays on a: no vote for the former target order 4 is made and b
  // receives none.
  EXPECT_EQ(nullptr, q->getExistingVote(4));
  EXPECT_EQ(0u, b->getNumOfVotes());
}

TEST_F(StructureVotesTest, ASourceIsHeldWhileItHasRequestsAndALookupAddsNothing) {
  Res* r = make("r");
  EXPECT_EQ(nullptr, structure().locateOrAddRequestSource("ghost", 1));
  EXPECT_EQ(nullptr, h("ghost")) << "interned only for the call";
  // Asking again gives null as well, so the first failed lookup left no source behind.
  EXPECT_EQ(nullptr, structure().locateOrAddRequestSource("ghost", 1));

  QelResource::Request* q1 = place(r, "x", "op", 5);
  QelResource::Request* q2 = place(r, "y", "op", 5);
  Request::Source* pSource = structure().locateOrAddRequestSource("op", 1);
  ASSERT_NE(nullptr, pSource);
  EXPECT_EQ(pSource, structure().locateOrAddRequestSource(h("op"), 0)) << "one source per id";
  structure().evaluateVotes();
  structure().evaluateRequests();
  // Deleting a request gives up its hold on the source. The source has two holders here, so it
  // outlives q1 and goes with q2.
  delete q1;
  EXPECT_EQ(pSource, structure().locateOrAddRequestSource("op", 1)) << "held by its other request";
  delete q2;
  EXPECT_EQ(nullptr, structure().locateOrAddRequestSource("op", 1)) << "gone with its last request";
}

}  // namespace
