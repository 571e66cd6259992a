/*
 * Follows requests on resources from placing to deletion: voting, suspension by test requests,
 * locks, timeouts, host notifications and persistence. Placing or deleting a request queues votes;
 * evaluate() decides them, and the outcome stands in the resource's variables below request/ and
 * the request id, which is where the tests read it. Requests of one id and one source share a key,
 * so a later one replaces the earlier or, as a test request, suspends it. Global ids and request
 * counters live outside the fixtures, so tests reset them or count from a base.
 */
#include <gtest/gtest.h>

#include "persistent/QelPersistentStorage.h"
#include "support/model_env.h"

namespace {

using namespace modeltest;
typedef QelAgent::Request Request;
typedef QelAgent::Request::Vote Vote;

class ResourceRequestTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // Global ids and recorded notifications outlast a test, so both start afresh; ties between
    // votes depend on the ids.
    Request::resetGIds();
    qel_host_notify_clear();
  }
  // Creates and adds in one step. The request belongs to the resource from then on, and the
  // pointer is good until the request is replaced or deleted.
  QelResource::Request* place(QelResource* r, const char* id, const char* src, uint32_t order, uint32_t prio,
                              uint32_t mods = 0) {
    QelResource::Request* q = r->createRequest(id, src, order, prio, mods);
    EXPECT_TRUE(r->addRequest(q));
    return q;
  }
  // Despite the name nothing is added when the second argument is 1: an id without a source yields
  // null, which the tests use to see a source go.
  static QelAgent::Request::Source* src(const char* id) { return structure().locateOrAddRequestSource(id, 1); }
  // Placing and deleting leave the decision open, so a test calls this before it reads a winner.
  static void evaluate() {
    structure().evaluateVotes();
    structure().evaluateRequests();
  }
  static std::string descriptor(const QelResource* r) { return txt(r, "request/desiredStatus"); }
};

TEST_F(ResourceRequestTest, AWinnerIsRecordedInTheResourcesVariables) {
  Res* r = make("r");
  QelResource::Request* q = place(r, "desiredStatus", "op", 8, 10);
  // The variable belongs to the request; it shows among the resource's variables while the request
  // wins and goes when the request goes.
  q->addVariable("request/desiredStatus/restart", 3, "again");
  EXPECT_EQ(1u, num(r, "request/desiredStatus/counter"));
  EXPECT_EQ(0u, num(r, "request/desiredStatus")) << "nothing is decided before the evaluation";
  EXPECT_TRUE(structure().areVotesPending());
  evaluate();
  EXPECT_FALSE(structure().areVotesPending());
  Vote* v = q->getExistingVote(8);
  // Two levels in one value: the vote wins among those of its order, and its order wins for the
  // request id.
  EXPECT_EQ(Vote::WINNING | Vote::WINNING_REQUEST, v->getStatusOn(r));
  EXPECT_EQ(v->getIdentity(), num(r, "request/desiredStatus/8"));
  // The order with the high bit set: 8 gives 0x80000008, and an order of 4 would give 0x80000004.
  EXPECT_EQ(0x80000008u, num(r, "request/desiredStatus"));
  // The text names the request by its identity, while the variable of the order holds the identity
  // of the vote.
  EXPECT_EQ(std::to_string(q->getIdentity()) + " op r 8 A", descriptor(r));
  EXPECT_EQ(10u, num(r, "request/desiredStatus/priority"));
  EXPECT_EQ(1u, num(r, "request/desiredStatus/changed"));
  EXPECT_EQ(3u, num(r, "request/desiredStatus/restart"));
  EXPECT_EQ(Request::stsWinning, q->getStatus() & Request::stsWinning);
  Request::WinningVoteDescriptor wvd("desiredStatus");
  EXPECT_EQ(v, wvd.getWinningVote(r));
  r->recordWinningVoteHistory(&wvd);
  QelResource::History* hist = structure().locateResourceHistory(h("r"));
  ASSERT_NE(nullptr, hist);
  EXPECT_EQ(0u, text(hist->getFirstRecord()->getMessage()).find("QELL6182I Winning vote for desiredStatus changed"));

  // The winner goes: its variables go, the changed flag stays 1, and with
  // nobody left the history says so.
  delete q;
  evaluate();
  EXPECT_EQ(0u, num(r, "request/desiredStatus"));
  EXPECT_EQ(0u, num(r, "request/desiredStatus/8"));
  EXPECT_EQ(0u, num(r, "request/desiredStatus/priority"));
  EXPECT_EQ(0u, num(r, "request/desiredStatus/restart"));
  EXPECT_EQ(0u, num(r, "request/desiredStatus/counter"));
  EXPECT_EQ(1u, num(r, "request/desiredStatus/changed"));
  EXPECT_EQ(nullptr, wvd.getWinningVote(r));
  r->recordWinningVoteHistory(&wvd);
  EXPECT_EQ("QELL6183I No votes present for desiredStatus",
            text(structure().locateResourceHistory(h("r"))->getFirstRecord()->getNext()->getMessage()));
}

TEST_F(ResourceRequestTest, AnIdentityThatNamesNothingNamesNoWinner) {
  Res* r = make("r");
  // Writes a winner by hand as a stale record would look: neither 12345 nor 777 belongs to
  // something that exists.
  r->setVar("request/desiredStatus", 8, "12345 op r 8 A");
  r->setVarInt("request/desiredStatus/8", 777);
  Request::WinningVoteDescriptor wvd("desiredStatus");
  EXPECT_EQ(nullptr, wvd.getWinningVote(r));
  r->setVar("request/desiredStatus", 8, "not-a-number");
  EXPECT_EQ(nullptr, wvd.getWinningVote(r));
  // An evaluation replaces the stale order-level winner.
  QelResource::Request* q = place(r, "desiredStatus", "op", 8, 10);
  evaluate();
  EXPECT_EQ(q->getExistingVote(8)->getIdentity(), num(r, "request/desiredStatus/8"));
  // A vote's identity is not a request's.
  r->setVar("request/desiredStatus", 8, (std::to_string(q->getExistingVote(8)->getIdentity()) + " op r 8 A").c_str());
  EXPECT_EQ(nullptr, wvd.getWinningVote(r));
}

TEST_F(ResourceRequestTest, TheBestVoteWinsAndTheOrderLevelFollowsEachOrder) {
  Res* r = make("r");
  QelResource::Request* low = place(r, "desiredStatus", "a", 8, 10);
  QelResource::Request* high = place(r, "desiredStatus", "b", 4, 20);
  QelResource::Request* tie = place(r, "desiredStatus", "c", 8, 10);
  evaluate();
  EXPECT_EQ(0x80000004u, num(r, "request/desiredStatus"));
  EXPECT_EQ(high->getExistingVote(4)->getIdentity(), num(r, "request/desiredStatus/4"));
  EXPECT_EQ(low->getExistingVote(8)->getIdentity(), num(r, "request/desiredStatus/8")) << "older global id wins a tie";
  // Winning its order without WINNING_REQUEST: low is the best at 8, but 4 decides the request.
  EXPECT_EQ(Vote::WINNING, low->getExistingVote(8)->getStatusOn(r));
  EXPECT_EQ(Vote::PENDING, tie->getExistingVote(8)->getStatusOn(r));
  EXPECT_EQ(3u, num(r, "request/desiredStatus/counter"));
  EXPECT_EQ(Request::stsWinning, high->getStatus());
  // Beaten at the request level, the winner's status turns to lost.
  QelResource::Request* top = place(r, "desiredStatus", "d", 4, 30);
  // top shares order 4 with high and has priority 30 against 20, so high loses the order and with
  // it the request.
  evaluate();
  EXPECT_EQ(Request::stsLost, high->getStatus());
  EXPECT_EQ(Request::stsWinning, top->getStatus());
  delete top;
  delete high;
  evaluate();
  EXPECT_EQ(0x80000008u, num(r, "request/desiredStatus"));
  delete low;
  delete tie;
}

TEST_F(ResourceRequestTest, ReplacingAndSuspending) {
  Res* r = make("r");
  QelResource::Request* q1 = place(r, "desiredStatus", "op", 8, 10);
  evaluate();
  // The key is id and source; the order is no part of it, so 4 replaces 8.
  QelResource::Request* q2 = place(r, "desiredStatus", "op", 4, 10);  // same key: replaces
  EXPECT_EQ(1u, r->getNumOfRequests());
  EXPECT_EQ(1u, num(r, "request/desiredStatus/counter"));
  evaluate();
  EXPECT_EQ(0x80000004u, num(r, "request/desiredStatus"));
  (void)q1;
  // A test request of the same key suspends the placed one.
  QelResource::Request* t = place(r, "desiredStatus", "op", 8, 5, Request::modTest);
  EXPECT_EQ(1u, QelResource::cv_uNumOfTestRequests);
  // The link runs both ways: the test request knows the one it holds, and that one knows its
  // holder. A deletion at either end has to clear the other.
  EXPECT_EQ(q2, t->getPendingRequest());
  EXPECT_EQ(t, q2->getPendOwnerRequest());
  EXPECT_EQ(nullptr, q2->getExistingVote(4)) << "the suspended request's votes are gone";
  evaluate();
  EXPECT_EQ(0x80000008u, num(r, "request/desiredStatus"));
  delete t;  // the suspended request comes back and votes anew
  EXPECT_EQ(0u, QelResource::cv_uNumOfTestRequests);
  EXPECT_EQ(nullptr, q2->getPendOwnerRequest());
  // The request itself comes back, not a copy, and its votes are made again with its own order 4.
  EXPECT_EQ(q2, r->locateRequest(h("desiredStatus"), src("op")));
  evaluate();
  EXPECT_EQ(0x80000004u, num(r, "request/desiredStatus"));
  // A suspended request destroyed while suspended: the test request forgets it.
  QelResource::Request* t2 = place(r, "desiredStatus", "op", 8, 5, Request::modTest);
  delete q2;
  EXPECT_EQ(nullptr, t2->getPendingRequest());
  delete t2;
  EXPECT_EQ(0u, r->getNumOfRequests());
}

// x placed, t1 a test request over x, t2 a test request over t1: the chain
// x <- t1 <- t2 under one key, t2 placed.
class StackedTestRequests : public ResourceRequestTest {
 protected:
  void SetUp() override {
    ResourceRequestTest::SetUp();
    r = make("r");
    // Taken before the chain is placed, so uBase + 1 later means that one request is left and two
    // were destroyed.
    uBase = Request::getNumOfRequests();
    // Orders 8, 4 and 2 differ so that the variable tells which request is placed: 0x80000004, for
    // example, means t1.
    x = place(r, "desiredStatus", "op", 8, 10);
    t1 = place(r, "desiredStatus", "op", 4, 5, Request::modTest | t1Modifiers, t1Timeout);
    t2 = place(r, "desiredStatus", "op", 2, 5, Request::modTest);
    ASSERT_EQ(t2, r->locateRequest(h("desiredStatus"), src("op")));
    ASSERT_EQ(t1, t2->getPendingRequest());
    ASSERT_EQ(x, t1->getPendingRequest());
    evaluate();
  }
  // Only x is left, placed, voting and winning; the evaluation after it
  // finds every vote of the set alive.
  void expectOnlyXPlaced() {
    EXPECT_EQ(x, r->locateRequest(h("desiredStatus"), src("op")));
    EXPECT_EQ(nullptr, x->getPendOwnerRequest());
    EXPECT_EQ(1u, r->getNumOfRequests());
    EXPECT_EQ(1u, num(r, "request/desiredStatus/counter"));
    EXPECT_EQ(1u, r->getNumOfVotes());
    EXPECT_EQ(uBase + 1, Request::getNumOfRequests());
    EXPECT_EQ(0u, QelResource::cv_uNumOfTestRequests);
    evaluate();
    EXPECT_EQ(x->getExistingVote(8), r->findRequestWinningVote(h("desiredStatus"), nullptr));
    EXPECT_EQ(0x80000008u, num(r, "request/desiredStatus"));
    EXPECT_EQ(Request::stsWinning, x->getStatus() & Request::stsWinning);
  }
  // Hides the inherited place in this class and its tests, and takes a timeout date on top.
  // Without one the date is 0 and no timeout is armed.
  QelResource::Request* place(QelResource* pRes, const char* id, const char* s, uint32_t order, uint32_t prio,
                              uint32_t mods = 0, uint32_t uTimeoutDate = 0) {
    QelResource::Request* q = pRes->createRequest(id, s, order, prio, mods, uTimeoutDate, 0, 0, 0, nullptr);
    EXPECT_TRUE(pRes->addRequest(q));
    return q;
  }

  // Read by SetUp when it places t1, so a derived fixture has to set the modifiers and the timeout
  // before calling it.
  uint32_t t1Modifiers = 0;
  uint32_t t1Timeout = 0;
  Res* r = nullptr;
  uint32_t uBase = 0;
  QelResource::Request *x = nullptr, *t1 = nullptr, *t2 = nullptr;
};

TEST_F(StackedTestRequests, TheTopGoesAndTheMiddleComesBackStillHoldingTheBottom) {
  delete t2;
  EXPECT_EQ(t1, r->locateRequest(h("desiredStatus"), src("op")));
  EXPECT_EQ(x, t1->getPendingRequest());
  EXPECT_EQ(1u, num(r, "request/desiredStatus/counter"));
  evaluate();
  // 4 is t1's order: the middle request is placed and votes again while x stays suspended below
  // it.
  EXPECT_EQ(0x80000004u, num(r, "request/desiredStatus"));
  delete t1;
  expectOnlyXPlaced();
}

// Deleting t1 gives x back to the resource. x is a plain request, so placing it replaces t2 under
// the same key instead of suspending it; t1 and t2 are both gone afterwards.
TEST_F(StackedTestRequests, TheMiddleGoesAndTheBottomReplacesTheTop) {
  delete t1;
  expectOnlyXPlaced();
}

TEST_F(StackedTestRequests, TheBottomGoesAndTheChainForgetsIt) {
  // x is deleted while suspended, so nothing is placed again; t1 just drops its reference and the
  // two test requests go on as a shorter chain.
  delete x;
  EXPECT_EQ(nullptr, t1->getPendingRequest());
  delete t2;
  EXPECT_EQ(t1, r->locateRequest(h("desiredStatus"), src("op")));
  delete t1;
  EXPECT_EQ(0u, r->getNumOfRequests());
  EXPECT_EQ(0u, r->getNumOfVotes());
  EXPECT_EQ(uBase, Request::getNumOfRequests());
  evaluate();
  EXPECT_EQ(0u, num(r, "request/desiredStatus"));
}

TEST_F(StackedTestRequests, ATestRequestGivenBackWhileHoldingOneKeepsItBeneath) {
  // t3 over t2: x <- t1 <- t2 <- t3. When t2 goes, t1 comes back holding x
  // and suspends t3, which takes x beneath it: x <- t3 <- t1.
  QelResource::Request* t3 = place(r, "desiredStatus", "op", 1, 5, Request::modTest);
  delete t2;
  EXPECT_EQ(t1, r->locateRequest(h("desiredStatus"), src("op")));
  EXPECT_EQ(t3, t1->getPendingRequest());
  EXPECT_EQ(t1, t3->getPendOwnerRequest());
  EXPECT_EQ(x, t3->getPendingRequest());
  EXPECT_EQ(t3, x->getPendOwnerRequest());
  EXPECT_EQ(1u, r->getNumOfVotes());
  evaluate();
  // From here the chain unwinds from the top: t1 gives t3 back, and t3 gives x back.
  delete t1;
  EXPECT_EQ(t3, r->locateRequest(h("desiredStatus"), src("op")));
  delete t3;
  expectOnlyXPlaced();
}

class StackedTestRequestTimingOut : public StackedTestRequests {
 protected:
  void SetUp() override {
    t1Modifiers = Request::modTimeoutCancel;
    t1Timeout = 0x00640101;  // 2000-01-01: long past
    StackedTestRequests::SetUp();
  }
};

TEST_F(StackedTestRequestTimingOut, TheSuspendedMiddleTimesOutAndTheBottomReplacesTheTop) {
  ASSERT_EQ(t1, structure().getEarliestTimeout()) << "a suspended request keeps its timeout";
  // Handling the timeout cancels t1 although it is not placed, with the same outcome as deleting
  // it by hand.
  structure().evaluateTimeouts();
  EXPECT_EQ(nullptr, structure().getEarliestTimeout());
  expectOnlyXPlaced();
}

TEST_F(StackedTestRequests, APlainRequestOverTheChainReplacesAllOfIt) {
  // Without modTest the new request suspends nothing: t2 is replaced, and with it t1 and x, which
  // it held directly or through t1.
  QelResource::Request* q = place(r, "desiredStatus", "op", 1, 7);
  EXPECT_EQ(q, r->locateRequest(h("desiredStatus"), src("op")));
  EXPECT_EQ(1u, r->getNumOfRequests());
  EXPECT_EQ(1u, num(r, "request/desiredStatus/counter"));
  EXPECT_EQ(1u, r->getNumOfVotes());
  EXPECT_EQ(uBase + 1, Request::getNumOfRequests());
  evaluate();
  EXPECT_EQ(0x80000001u, num(r, "request/desiredStatus"));
  delete r;
  EXPECT_EQ(uBase, Request::getNumOfRequests()) << "nothing is left on the deleted resource";
  EXPECT_EQ(nullptr, src("op"));
}

TEST_F(ResourceRequestTest, APlainRequestOverATestRequestIsPlaced) {
  int hostObject = 0;
  qel_host_register_object(&hostObject);
  Res* r = make("r");
  char sz[32];
  // The resource is tied to its host object through the printed address in config/pointer, so the
  // variable has to name an object that is registered.
  std::snprintf(sz, sizeof sz, "%p", static_cast<void*>(&hostObject));
  r->setVar("config/pointer", 0, sz);
  uint32_t uBase = Request::getNumOfRequests();
  const uint32_t uNotify = Request::modNotifyVorlaAdd | Request::modNotifyVorlaDel;
  // The add and delete flags are set on p and t alike, so placing p again by mistake would raise
  // an add notification and show in the count.
  QelResource::Request* p = place(r, "desiredStatus", "op", 8, 10, uNotify);
  QelResource::Request* t = place(r, "desiredStatus", "op", 4, 5, uNotify | Request::modTest);
  ASSERT_EQ(p, t->getPendingRequest());
  evaluate();
  // Drops the notifications of the set-up, so the count below covers just the placing of q.
  qel_host_notify_clear();
  QelResource::Request* q = place(r, "desiredStatus", "op", 2, 7);
  EXPECT_EQ(1u, qel_host_notify_count()) << "only the test request's removal: the one it held is not placed again";
  EXPECT_EQ(q, r->locateRequest(h("desiredStatus"), src("op")));
  EXPECT_EQ(1u, r->getNumOfRequests());
  EXPECT_EQ(1u, num(r, "request/desiredStatus/counter"));
  EXPECT_EQ(1u, r->getNumOfVotes());
  EXPECT_EQ(uBase + 1, Request::getNumOfRequests()) << "the test request and the one it held are replaced";
  EXPECT_EQ(0u, QelResource::cv_uNumOfTestRequests);
  evaluate();
  EXPECT_EQ(0x80000002u, num(r, "request/desiredStatus"));
  EXPECT_EQ(Request::stsWinning, q->getStatus() & Request::stsWinning);
  // The resource goes with q on it; the source goes with its last request.
  delete r;
  EXPECT_EQ(uBase, Request::getNumOfRequests());
  EXPECT_EQ(nullptr, src("op"));
  // hostObject is a local, so its address is withdrawn before it goes out of scope.
  qel_host_unregister_object(&hostObject);
}

TEST_F(ResourceRequestTest, DeletingASourceTakesItsRequestsOffTheirResources) {
  Res* r = make("r");
  place(r, "desiredStatus", "op", 8, 10);
  place(r, "other", "op", 8, 10);
  place(r, "desiredStatus", "keep", 4, 10);
  // Takes the two requests of op off r. The third has the same id desiredStatus but another
  // source, so that counter falls from 2 to 1.
  delete src("op");
  EXPECT_EQ(nullptr, src("op"));
  EXPECT_EQ(1u, r->getNumOfRequests());
  EXPECT_EQ(1u, num(r, "request/desiredStatus/counter"));
  EXPECT_EQ(0u, num(r, "request/other/counter"));
}

TEST_F(ResourceRequestTest, VoidRequestsAreCountedButDoNotVote) {
  Res* r = make("r");
  place(r, "desiredStatus", "op", 8, 10, Request::modVoid);
  EXPECT_EQ(1u, num(r, "request/desiredStatus/counter"));
  EXPECT_EQ(0u, r->getNumOfVotes());
  EXPECT_EQ(1, r->removeRequest("desiredStatus", src("op")));
  EXPECT_EQ(0, r->removeRequest("desiredStatus", src("op")));
}

TEST_F(ResourceRequestTest, FilterByVariableMaskAndPattern) {
  Res* r = make("r");
  QelResource::Request* a = place(r, "x", "a", 8, 1);
  QelResource::Request* b = place(r, "x", "b", 8, 1);
  QelResource::Request* c = place(r, "x", "c", 8, 1);
  a->addVariable("k", 0x3, "alpha");
  b->addVariable("k", 0x4, nullptr);
  (void)c;  // no variable: number 0
  QelImmStr k = str("k");
  uint32_t zero = 0;
  // A mask of 0 picks requests whose number is 0. a has 3 and b has 4, so c, which lacks the
  // variable, is the one that goes.
  EXPECT_EQ(1, r->filterRequests(nullptr, nullptr, k.getHandle(), &zero));
  EXPECT_EQ(nullptr, r->locateRequest(h("x"), src("c")));
  regex_t re;
  // REG_NOSUB asks for a plain yes or no without match positions. What regcomp builds is given
  // back with regfree once the last filter that uses it has run.
  ASSERT_EQ(0, regcomp(&re, "^al", REG_NOSUB));
  EXPECT_EQ(0, r->filterRequests(nullptr, &re, nullptr, nullptr)) << "without a variable every request is rejected";
  uint32_t mask = 0x1;
  // a meets both conditions: alpha begins with al, and 3 & 1 is 1. b has no text, and 4 & 1 is 0,
  // so it stays.
  EXPECT_EQ(1, r->filterRequests(nullptr, &re, k.getHandle(), &mask));
  regfree(&re);
  EXPECT_EQ(nullptr, r->locateRequest(h("x"), src("a")));
  EXPECT_EQ(b, r->locateRequest(h("x"), src("b")));
  EXPECT_EQ(0, r->filterRequests(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ResourceRequestTest, LocksKeepTheWinnerAndCount) {
  Res* r = make("r");
  EXPECT_EQ(0, r->unlockWinningRequest("desiredStatus"));
  r->lockWinningRequest("desiredStatus");
  EXPECT_EQ(1u, num(r, "request/desiredStatus/lock"));
  EXPECT_EQ("Default", txt(r, "request/desiredStatus/lock")) << "no winner when locked";
  // Locks nest: the number of the variable counts them, so after two locks the first unlock leaves
  // 1 and the second 0.
  r->lockWinningRequest("desiredStatus");
  EXPECT_EQ(1, r->unlockWinningRequest("desiredStatus"));
  EXPECT_EQ(1u, num(r, "request/desiredStatus/lock"));
  EXPECT_EQ(1, r->unlockWinningRequest("desiredStatus"));
  EXPECT_EQ(0u, num(r, "request/desiredStatus/lock"));

  QelResource::Request* q = place(r, "desiredStatus", "a", 8, 10);
  evaluate();
  r->lockWinningRequest("desiredStatus");
  EXPECT_EQ("", txt(r, "request/desiredStatus/lock"));
  EXPECT_TRUE(r->locateVariable(h("request/desiredStatus/lock"))->isPersistent());
  // A better request does not displace the locked winner: a lock request of
  // the old winner's order takes over.
  QelResource::Request* better = place(r, "desiredStatus", "b", 4, 50);
  // The first evaluation meets the better request and creates the lock request of source LOCK-a;
  // the second, further down, lets that request win.
  evaluate();
  Request* lock = r->locateRequest(h("desiredStatus"), src("LOCK-a"));
  ASSERT_NE(nullptr, lock);
  EXPECT_TRUE(lock->isLock());
  evaluate();
  EXPECT_EQ(0x80000008u, num(r, "request/desiredStatus"));
  // The descriptor starts with the identity of the winning request, so the text up to the first
  // blank is compared with the lock's.
  EXPECT_EQ(std::to_string(lock->getIdentity()), descriptor(r).substr(0, descriptor(r).find(' ')));
  // Unlocking deletes the lock request; the better request wins.
  EXPECT_EQ(1, r->unlockWinningRequest("desiredStatus"));
  EXPECT_EQ(nullptr, r->locateRequest(h("desiredStatus"), src("LOCK-a")));
  evaluate();
  EXPECT_EQ(0x80000004u, num(r, "request/desiredStatus"));
  delete q;
  delete better;
}

TEST_F(ResourceRequestTest, SatisfyRemoveAndTheHost) {
  int hostObject = 0;
  qel_host_register_object(&hostObject);
  Res* r = make("r");
  char sz[32];
  std::snprintf(sz, sizeof sz, "%p", static_cast<void*>(&hostObject));
  r->setVar("config/pointer", 0, sz);
  EXPECT_EQ(0, r->satisfyWinningRequest("desiredStatus"));
  QelResource::Request* q = place(r, "desiredStatus", "op", 2, 10, Request::modNotifyVorlaAdd);
  EXPECT_EQ(1u, qel_host_notify_count());
  evaluate();
  uint32_t uResets = structure().getBindLoopResets();
  // Satisfying twice returns 1 and notifies the host both times: one notification from placing
  // plus two make the 3 below.
  EXPECT_EQ(1, r->satisfyWinningRequest("desiredStatus"));
  EXPECT_EQ(1, r->satisfyWinningRequest("desiredStatus"));
  EXPECT_EQ(Request::stsSatisfied, q->getStatus() & Request::stsSatisfied);
  EXPECT_EQ(3u, qel_host_notify_count());
  EXPECT_EQ(uResets + 2, structure().getBindLoopResets()) << "MakeUnavailableSO satisfied resets the bind loop";
  unsigned uKind = 9;
  qel_host_last_notify(nullptr, nullptr, nullptr, nullptr, &uKind);
  EXPECT_EQ(0u, uKind);
  evaluate();
  EXPECT_EQ(1, r->removeWinningRequest("desiredStatus"));
  EXPECT_EQ(0u, r->getNumOfRequests());
  EXPECT_EQ(0, r->removeWinningRequest("desiredStatus"));
  qel_host_unregister_object(&hostObject);
}

TEST_F(ResourceRequestTest, AnExpiryIsArmed) {
  Res* r = make("r");
  // The sixth argument is the date of a plain timeout, the eighth that of the expiry; here just
  // the expiry is set.
  QelResource::Request* q = r->createRequest("desiredStatus", "op", 8, 10, 0, 0, 0, 0x07E00101, 0);
  ASSERT_TRUE(r->addRequest(q));
  EXPECT_TRUE(q->hasExpirationTimeout());
  EXPECT_EQ(q, structure().getEarliestTimeout());
  EXPECT_EQ(0x07E00101u, q->getTimeoutDate());
  // Expiry deletes the request.
  structure().removeTimeout(q);
  // Called directly, so the test does not depend on the clock; the request was taken out of the
  // queue first. The call deletes q, which must not be used afterwards.
  q->processTimeout();
  EXPECT_EQ(0u, r->getNumOfRequests());
  EXPECT_EQ(nullptr, structure().getEarliestTimeout());
  // A plain timeout that notifies keeps the request and then arms the expiry.
  QelResource::Request* t =
      r->createRequest("desiredStatus", "op", 8, 10, Request::modTimeoutNotify, 0x07E00101, 0, 0x07E00201, 0);
  ASSERT_TRUE(r->addRequest(t));
  // With both dates set the plain timeout is armed first and the expiry waits until that has been
  // handled.
  EXPECT_FALSE(t->hasExpirationTimeout());
  EXPECT_EQ(t, structure().getEarliestTimeout());
  structure().removeTimeout(t);
  t->processTimeout();
  EXPECT_EQ(Request::stsTimedout, t->getStatus() & Request::stsTimedout);
  EXPECT_TRUE(t->hasExpirationTimeout());
  EXPECT_EQ(0x07E00201u, t->getTimeoutDate());
  delete t;
  EXPECT_EQ(nullptr, structure().getEarliestTimeout());
}

TEST_F(ResourceRequestTest, DeletingTheResourceDeletesItsRequestsQuietlyAndWithdrawsVotes) {
  int hostObject = 0;
  qel_host_register_object(&hostObject);
  Res* r = make("r");
  Res* other = make("other");
  char sz[32];
  std::snprintf(sz, sizeof sz, "%p", static_cast<void*>(&hostObject));
  r->setVar("config/pointer", 0, sz);
  place(r, "desiredStatus", "op", 8, 10, Request::modNotifyVorlaDel);
  QelResource::Request* elsewhere = place(other, "desiredStatus", "op", 8, 20);
  // A vote can be added to a resource other than the one its request is on. With priority 20
  // against 10 it wins on r too.
  r->addVote(elsewhere->getExistingVote(8), 0);
  evaluate();
  EXPECT_EQ(Vote::WINNING | Vote::WINNING_REQUEST, elsewhere->getExistingVote(8)->getStatusOn(r));
  uint32_t n = Request::getNumOfRequests();
  delete r;
  EXPECT_EQ(0u, qel_host_notify_count());
  // One less, not two: elsewhere belongs to other and survives, with just its vote on r withdrawn.
  EXPECT_EQ(n - 1, Request::getNumOfRequests());
  EXPECT_EQ(Vote::MISSING, elsewhere->getExistingVote(8)->getStatusOn(r));
  evaluate();  // what the withdrawals queued no longer names the resource
  EXPECT_FALSE(structure().areVotesPending());
  EXPECT_EQ(Vote::WINNING | Vote::WINNING_REQUEST, elsewhere->getExistingVote(8)->getStatusOn(other));
  qel_host_unregister_object(&hostObject);
}

TEST_F(ResourceRequestTest, DeletingTheResourceDeletesSuspendedRequestsQuietlyToo) {
  int hostObject = 0;
  qel_host_register_object(&hostObject);
  Res* r = make("r");
  char sz[32];
  std::snprintf(sz, sizeof sz, "%p", static_cast<void*>(&hostObject));
  r->setVar("config/pointer", 0, sz);
  uint32_t uBase = Request::getNumOfRequests();
  const uint32_t uNotify = Request::modNotifyVorlaAdd | Request::modNotifyVorlaDel;
  place(r, "desiredStatus", "op", 8, 10, uNotify);
  // The two test requests stack over the first one, so two of the three are suspended when r is
  // deleted.
  place(r, "desiredStatus", "op", 4, 10, uNotify | Request::modTest);
  place(r, "desiredStatus", "op", 2, 10, uNotify | Request::modTest);
  evaluate();
  qel_host_notify_clear();
  delete r;
  EXPECT_EQ(0u, qel_host_notify_count()) << "nothing suspended is placed again on the resource going";
  EXPECT_EQ(uBase, Request::getNumOfRequests());
  EXPECT_EQ(nullptr, src("op"));
  qel_host_unregister_object(&hostObject);
}

// Restores every saved resource but "gone", as if it had been deleted.
struct Picky : QelPersistent::Object {
  // The same descriptor type as Res, because Picky stands in for it on records that Res saved.
  typedef Res::PersistentDescriptor PersistentDescriptor;
  struct Factory {
    static Picky* restoreObject(const PersistentDescriptor* d) {
      QelImmStr::Handle* hName = QelStructure::current->locateHandle(d->hId);
      if (std::string("gone") != static_cast<const char*>(QelImmStr::getText(hName))) Res::Factory::restoreObject(d);
      // A wanted resource was made by Res::Factory above; no Picky object exists to hand back.
      return nullptr;
    }
    static constexpr void (*completeRestoreMethod)(Picky*) = nullptr;
  };
  void setupPersistentDescriptor(PersistentDescriptor*) const {}
};

TEST(ResourceRequestPersistence, RequestsComeBackOnTheirResourcesAndOrphansAreDropped) {
  using QelPersistent::Storage;
  registerStores();
  Request::resetGIds();
  Storage::MemoryImage image;
  {
    Storage storage{QelPersistent::MEDIA_FILES, 4000};
    QelStructure::createInstance();
    {
      Res::Factory factory(QelStructure::current);
      QelConfigFor<QelPart::Structure>::Owner owner;
      QelConfig::Source* s = owner.locateOrAddConfigSource("src");
      Res* kept = new Res(s);
      QelStructure::current->addResource(kept, "kept");
      Res* gone = new Res(s);
      QelStructure::current->addResource(gone, "gone");
      // Deleted without being placed, yet the ids 1 to 40 are used up, so q below gets 41.
      for (int i = 0; i < 40; ++i) delete kept->createRequest("x", "op", 8, 1, 0);  // global ids up to 40
      QelResource::Request* q = kept->createRequest("desiredStatus", "op", 8, 10, Request::modShadow);
      q->addVariable("v", 5, "five");
      kept->addRequest(q);
      // Placed on the resource that will not come back, so this request, with global id 42, is the
      // orphan of the restore.
      gone->addRequest(gone->createRequest("desiredStatus", "op", 4, 10, 0));
      kept->addRequest(kept->createRequest("expiring", "op", 8, 1, 0, 0, 0, 0x07E00101, 0));
      EXPECT_EQ(41u, q->getGIdLO());
      storage.updateStores();
      storage.recordImage(image);
    }
    QelStructure::destroyInstance();
  }
  // Starts the ids over, so that 44 for the next request can come from the restored ones alone.
  Request::resetGIds();
  // Puts Picky in the slot for resources; the usual stores are registered again after the restore,
  // so later tests do not get Picky.
  QelPersistent::Storage::registerStore(QelPersistent::SLOT_RESOURCE_INSTANCE, &QelPersistentStore<Picky>::create);
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  {
    Res::Factory factory(QelStructure::current);
    QelConfigFor<QelPart::Structure>::Owner owner;
    ASSERT_TRUE(storage.loadImage(image));
    qel_host_trace_clear();
    storage.restore();
    registerStores();
    EXPECT_EQ(nullptr, QelStructure::current->locateResource("gone"));
    ASSERT_EQ(1u, qel_host_trace_count());
    EXPECT_STREQ("Restored request desiredStatus of source op dropped: its resource is gone",
                 qel_host_trace_line(0, nullptr, nullptr));
    QelResource* kept = QelStructure::current->locateResource("kept");
    ASSERT_NE(nullptr, kept);
    Request* q = kept->locateRequest(QelStructure::current->locateHandle("desiredStatus"),
                                     QelStructure::current->locateOrAddRequestSource("op", 1));
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(41u, q->getGIdLO());
    EXPECT_EQ(Request::modShadow, q->getModifiers());
    QelImmStr::Handle* hText = nullptr;
    EXPECT_EQ(5u, q->getVariable(QelStructure::current->locateHandle("v"), &hText));
    EXPECT_STREQ("five", QelImmStr::getText(hText));
    QelResource::Request* next = kept->createRequest("y", "op", 8, 1, 0);
    Request* expiring = kept->locateRequest(QelStructure::current->locateHandle("expiring"),
                                            QelStructure::current->locateOrAddRequestSource("op", 1));
    ASSERT_NE(nullptr, expiring);
    EXPECT_TRUE(expiring->hasExpirationTimeout());
    EXPECT_EQ(expiring, QelStructure::current->getEarliestTimeout()) << "a restored expiry is armed again";
    // The dropped request had 42, the expiring one 43: new global ids follow
    // every restored one.
    EXPECT_EQ(44u, next->getGIdLO());
    // next was created but not placed on the resource, so the test deletes it itself, before the
    // structure goes.
    delete next;
  }
  QelStructure::destroyInstance();
}

}  // namespace
