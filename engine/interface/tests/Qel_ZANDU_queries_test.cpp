/*
 * Drives the exported queries on resources, variables, relationships, requests, votes and history
 * against a small model and checks many answers against the objects' own methods. The walks share
 * one callback rule: nonzero continues, 0 ends the walk, and a void pointer carries the collector,
 * since the callbacks capture nothing. SetUp builds the same three resources for each test, and
 * the tests add variables, requests or history on top. Requests and votes are handed out as
 * pointers into the model, so they are read while the model lives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "agent/QelAgent.h"
#include "interface/Qel_ZANDU.h"
#include "relationship/QelRelationship.h"
#include "support/model_env.h"

namespace {

using namespace modeltest;
typedef QelAgent::Request Request;
typedef QelAgent::Request::Vote Vote;
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// A small model: "app" depends on "db" and on "gone" (not defined, so the
// link is broken) and starts after "db"; "db" runs on "node".
class QueriesTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    Request::resetGIds();
    app = make("app");
    db = make("db");
    node = make("node");
    ASSERT_EQ(1, app->addRelationship("DependsOn", h("db"), db));
    // The null partner leaves this link unresolved; it is the one the forward walk has to skip.
    // The other links are asserted because the expected counts rest on them.
    app->addRelationship("DependsOn", str("gone").getHandle(), nullptr);
    ASSERT_EQ(1, app->addRelationship("StartsAfter", h("db"), db));
    ASSERT_EQ(1, db->addRelationship("RunsOn", h("node"), node));
  }
  QelResource::Request* place(QelResource* r, const char* id, const char* src, uint32_t order, uint32_t prio) {
    QelResource::Request* q = r->createRequest(id, src, order, prio, 0);
    EXPECT_TRUE(r->addRequest(q));
    return q;
  }
  // Collects relationship and partner names as copies. nStopAfter is compared after the push, when
  // the size is at least 1, so the default 0 never matches and the walk runs to its end. With 1
  // the first step already answers 0.
  static Pairs partners(QelResource* r, long direction, int nStopAfter = 0) {
    struct Walk {
      Pairs seen;
      int nStopAfter;
      static int step(const char* szRel, const char* szPartner, void* p) {
        auto* w = static_cast<Walk*>(p);
        w->seen.emplace_back(szRel, szPartner);
        return static_cast<int>(w->seen.size()) != w->nStopAfter;
      }
    } walk = {{}, nStopAfter};
    QELResourceForEachRelationshipPartner(r, direction, &Walk::step, &walk);
    return walk.seen;
  }

  Res* app = nullptr;
  Res* db = nullptr;
  Res* node = nullptr;
};

TEST_F(QueriesTest, FindResourceByName) {
  EXPECT_EQ(QELfindResource(nullptr, "db"), db) << "the engine object is not consulted";
  EXPECT_EQ(QELfindResource(nullptr, "nothing"), nullptr);
  EXPECT_STREQ(QelResourceGetName(app), "app");
}

TEST_F(QueriesTest, VariablesSetReadAndReset) {
  QELResourceSetVar(app, "var/x", 7, "seven");
  EXPECT_EQ(QELResourceGetVarInt(app, "var/x"), 7);
  EXPECT_STREQ(QELResourceGetVarStr(app, "var/x"), "seven");
  EXPECT_EQ(app->getVariable("var/x"), 7u);

  QELResourceSetVarInt(app, "var/x", 9);
  EXPECT_EQ(QELResourceGetVarInt(app, "var/x"), 9);
  EXPECT_EQ(QELResourceGetVarStr(app, "var/x"), nullptr) << "the number alone clears the text";

  QELResourceSetVar(app, "var/e", 0, "");
  EXPECT_STREQ(QELResourceGetVarStr(app, "var/e"), "") << "an empty text is a text";

  // Number 0 with a null text removes the variable, unlike 0 with "" above, which leaves a
  // variable whose text is empty.
  QELResourceSetVar(app, "var/x", 0, nullptr);
  EXPECT_EQ(QELResourceGetVarInt(app, "var/x"), 0);
  EXPECT_EQ(QELResourceGetVarStr(app, "var/x"), nullptr);
  EXPECT_EQ(app->locateVariable(h("var/x")), nullptr) << "0 without a text resets";

  // A 32-bit word comes back as the signed number it was set from.
  QELResourceSetVarInt(app, "var/neg", -5);
  // -5 is held as 2^32 - 5 = 4294967291. Widening that word without its sign would give the large
  // number here, not -5.
  EXPECT_EQ(QELResourceGetVarInt(app, "var/neg"), -5L);
  EXPECT_EQ(app->getVariable("var/neg"), 0xFFFFFFFBu);
}

TEST_F(QueriesTest, ReadingAMissingVariableCreatesNothing) {
  auto count = [](QelResource* r) {
    int n = 0;
    QELResourceForEachVariable(
        r, [](const char*, uint32_t, const char*, void* p) { return ++*static_cast<int*>(p), 1; }, &n);
    return n;
  };
  // Compared with a count taken beforehand, so the test does not rely on db starting without
  // variables.
  const int nBefore = count(db);
  EXPECT_EQ(QELResourceGetVarInt(db, "never/set"), 0);
  EXPECT_EQ(QELResourceGetVarStr(db, "never/set"), nullptr);
  EXPECT_EQ(count(db), nBefore);
  EXPECT_EQ(db->locateVariable(h("never/set")), nullptr);
}

TEST_F(QueriesTest, SettingAVariableNotifiesItsDependents) {
  // The watcher has to exist before the first set in order to see it. Going to 3 gives one notice;
  // the second set of 3 gives none.
  Watcher watcher(app, "var/w");
  QELResourceSetVarInt(app, "var/w", 3);
  QELResourceSetVarInt(app, "var/w", 3);
  ASSERT_EQ(watcher.notices.size(), 1u) << "an unchanged value changes nothing";
  EXPECT_EQ(watcher.notices[0].uNumber, 3u);
}

TEST_F(QueriesTest, VariableWalkPassesNumberAndTextAndStopsAtZero) {
  QELResourceSetVar(node, "a/one", 1, "first");
  QELResourceSetVarInt(node, "a/two", 2);
  struct Seen {
    std::vector<std::string> lines;
    size_t nStopAfter;
    static int step(const char* szName, uint32_t u, const char* szText, void* p) {
      auto* s = static_cast<Seen*>(p);
      s->lines.push_back(std::string(szName) + "=" + std::to_string(u) + ":" + (szText ? szText : "(null)"));
      // Same stop rule as in partners: 0 never equals the size after a push, while 1 ends the walk
      // at the first variable.
      return s->lines.size() != s->nStopAfter;
    }
  };
  Seen all = {{}, 0};
  QELResourceForEachVariable(node, &Seen::step, &all);
  std::vector<std::string> sorted = all.lines;
  std::sort(sorted.begin(), sorted.end());
  // Searched for rather than compared as a whole list, so further variables on the node and the
  // order of the walk do not matter. A variable without a text arrives as a null pointer, shown as
  // (null).
  EXPECT_NE(std::find(sorted.begin(), sorted.end(), "a/one=1:first"), sorted.end());
  EXPECT_NE(std::find(sorted.begin(), sorted.end(), "a/two=2:(null)"), sorted.end());
  Seen first = {{}, 1};
  QELResourceForEachVariable(node, &Seen::step, &first);
  EXPECT_EQ(first.lines.size(), 1u);
}

TEST_F(QueriesTest, PartnerWalksByDirectionSkipBrokenLinks) {
  // app has three links; without the one to "gone" two remain, and db is passed once per
  // relationship, not once per partner.
  const Pairs forward = partners(app, 0);
  EXPECT_EQ(forward.size(), 2u) << "the link to the undefined partner is skipped";
  EXPECT_NE(std::find(forward.begin(), forward.end(), std::make_pair(std::string("DependsOn"), std::string("db"))),
            forward.end());
  EXPECT_NE(std::find(forward.begin(), forward.end(), std::make_pair(std::string("StartsAfter"), std::string("db"))),
            forward.end());
  const Pairs backward = partners(db, 1);
  EXPECT_EQ(backward.size(), 2u);
  for (const auto& p : backward) EXPECT_EQ(p.second, "app");
  EXPECT_EQ(partners(db, 5), backward) << "any other direction than 0 is backward";
  EXPECT_EQ(partners(db, 0), (Pairs{{"RunsOn", "node"}}));
  EXPECT_EQ(partners(app, 0, 1).size(), 1u) << "the first 0 ends the walk";
  EXPECT_TRUE(partners(node, 0).empty());
}

TEST_F(QueriesTest, RequestAndVoteGettersAndWalks) {
  QelResource::Request* q = place(db, "start", "op", 5, 40);
  structure().evaluateVotes();
  structure().evaluateRequests();

  std::vector<QelRequest> requests;
  EXPECT_EQ(1, QELforEachRequest(
                   db, [](QelRequest r, void* p) { return static_cast<std::vector<QelRequest>*>(p)->push_back(r), 1; },
                   &requests));
  ASSERT_EQ(requests.size(), 1u);
  QelRequest r = requests[0];
  // The handle is the QelAgent::Request base of the resource's request, so q is converted to that
  // base before the addresses are compared.
  EXPECT_EQ(r, static_cast<QelAgent::Request*>(q));
  EXPECT_STREQ(QELRequestGetType(r), "start");
  EXPECT_STREQ(QELRequestGetSource(r), "op");
  EXPECT_EQ(QELRequestGetOrderId(r), 5);
  EXPECT_EQ(QELRequestGetPriority(r), 40);
  EXPECT_FALSE(QELRequestIsLocked(r));
  db->lockWinningRequest("start");
  // Checks that the getter follows the object, without assuming that the lock takes effect here.
  EXPECT_EQ(QELRequestIsLocked(r), q->isLock());

  std::vector<QelVote> votes;
  EXPECT_EQ(1, QELforEachVote(
                   db, [](QelVote v, void* p) { return static_cast<std::vector<QelVote>*>(p)->push_back(v), 1; },
                   &votes));
  ASSERT_FALSE(votes.empty());
  Vote* v = static_cast<Vote*>(votes[0]);
  EXPECT_STREQ(QELVoteGetType(v), "start");
  EXPECT_STREQ(QELVoteGetSource(v), "op");
  EXPECT_STREQ(QELVoteGetOwnerResource(v), "db");
  // The getter gives the low eight bits of the order id: an unmasked 0x105 would read as 5.
  EXPECT_EQ(QELVoteGetOrderId(v), static_cast<Qel_Int>(v->getUnmaskedOrderId() & 0xFF));
  EXPECT_EQ(QELVoteGetPriority(v), static_cast<Qel_Int>(v->getPriority()));
  // The flag is read from the vote's status on the resource passed in, so one vote can answer
  // differently for db and for node.
  EXPECT_EQ(QELVoteIsWinning(v, db), (v->getStatusOn(db) & Vote::WINNING_REQUEST) != 0);
  EXPECT_FALSE(QELVoteIsWinning(v, node)) << "no status on that resource";
}

TEST_F(QueriesTest, VoteIsWinningTestsTheRequestFlagOnly) {
  QelResource::Request* q = place(node, "x", "op", 3, 10);
  Vote* v = q->getExistingVote(3);
  ASSERT_NE(v, nullptr);
  // The mixed case shows a bit test rather than an equality: both flags together still count as
  // winning, while WINNING alone does not.
  struct Case {
    uint32_t uStatus;
    bool fWinning;
  } cases[] = {{Vote::PENDING, false}, {Vote::WINNING, false}, {Vote::WINNING_REQUEST, true},
               {Vote::WINNING | Vote::WINNING_REQUEST, true}};
  for (const Case& c : cases) {
    v->getUsageDescriptor(node)->setVoteStatus(c.uStatus);
    EXPECT_EQ(QELVoteIsWinning(v, node), c.fWinning) << c.uStatus;
  }
  // Leaves the vote pending, so the last case's winning flags do not reach the teardown.
  v->getUsageDescriptor(node)->setVoteStatus(Vote::PENDING);
}

TEST_F(QueriesTest, RequestWalkAnswersOneWhetherOrNotStopped) {
  int nCalls = 0;
  auto count = [](QelRequest, void* p) { return ++*static_cast<int*>(p), 0; };
  EXPECT_EQ(1, QELforEachRequest(app, count, &nCalls));
  EXPECT_EQ(nCalls, 0) << "no requests: never called";
  // Two requests, so a walk that ignored the 0 would count 2.
  place(app, "a", "op", 1, 10);
  place(app, "b", "op", 2, 10);
  EXPECT_EQ(1, QELforEachRequest(app, count, &nCalls));
  EXPECT_EQ(nCalls, 1) << "stopped by the first 0";
  int nVotes = 0;
  EXPECT_EQ(1, QELforEachVote(app, [](QelVote, void* p) { return ++*static_cast<int*>(p), 0; }, &nVotes));
  EXPECT_EQ(nVotes, 1);
}

// The history walk of a resource: its records of the recorded histories,
// the first 0 ends it, and the answer is 1 in every case.
TEST_F(QueriesTest, ResourceHistoryWalk) {
  QELResourceSetVar(db, "var/h", 4, "four");
  QELResourceRecordVariableHistory(db, "var/h");
  structure().recordHistory(db->getId().getHandle(), "second");
  structure().recordHistory(app->getId().getHandle(), "of app");
  // Set after the records were made, yet each of them must show it: the footprint belongs to the
  // history, not to the single record.
  structure().setHistoryFootprint("fp");
  struct Seen {
    std::vector<std::string> messages;
    size_t nStopAfter;
    std::vector<std::vector<uint32_t>> stamps;
    std::vector<std::string> footprints;
    static int step(uint32_t uToken, uint32_t uBegDate, uint32_t uBegTime, uint32_t uEndDate, uint32_t uEndTime,
                    const char* szFootprint, const char* szMessage, void* p) {
      auto* s = static_cast<Seen*>(p);
      s->messages.emplace_back(szMessage);
      s->stamps.push_back({uToken, uBegDate, uBegTime, uEndDate, uEndTime});
      // A std::string must not be built from a null pointer, so an absent footprint is kept as
      // text.
      s->footprints.emplace_back(szFootprint != nullptr ? szFootprint : "(null)");
      return s->messages.size() != s->nStopAfter;
    }
  };
  Seen all = {{}, 0};
  EXPECT_EQ(1, QELResourceForEachHistoryMsg(db, &Seen::step, &all));
  // Every record carries its history's token, stamps and footprint.
  const QelStructure::History* pHistory = structure().getCurrentHistory();
  ASSERT_NE(pHistory, nullptr);
  const std::vector<uint32_t> stamps = {pHistory->getToken(), pHistory->getBegDate(), pHistory->getBegTime(),
                                        pHistory->getEndDate(), pHistory->getEndTime()};
  for (const auto& v : all.stamps) EXPECT_EQ(v, stamps);
  for (const auto& f : all.footprints) EXPECT_EQ(f, "fp");
  // The loops above would also pass on an empty list; this count closes that gap. The record of
  // app is left out, and the two of db keep the order in which they were recorded.
  ASSERT_EQ(all.messages.size(), 2u);
  EXPECT_NE(all.messages[0].find("var/h"), std::string::npos) << all.messages[0];
  EXPECT_NE(all.messages[0].find("four"), std::string::npos) << all.messages[0];
  EXPECT_EQ(all.messages[1], "second");
  Seen first = {{}, 1};
  EXPECT_EQ(1, QELforEachResourceHistoryMsg(db, &Seen::step, &first));
  EXPECT_EQ(first.messages, std::vector<std::string>{all.messages[0]});
  Seen none = {{}, 0};
  EXPECT_EQ(1, QELResourceForEachHistoryMsg(node, &Seen::step, &none));
  EXPECT_TRUE(none.messages.empty());
}

}  // namespace
