/*
 * Checks the life of a resource's requests: global ids and sources, lock requests, the ranking of
 * votes, history texts, host notifications and the query tables. A request is built by a resource,
 * takes part once it is added there, and yields votes by order word that are compared or
 * propagated to other resources. Ids and host notifications are counted globally, so the fixture
 * resets them before each test. The tests delete the requests they create, and several results
 * depend on that deletion.
 */
#include "agent/QelAgent.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/model_env.h"

namespace {

using namespace modeltest;
typedef QelAgent::Request Request;
typedef QelAgent::Request::Vote Vote;

class RequestTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // Ids decide between votes of equal priority and are checked by value, so each test has to
    // start counting anew.
    Request::resetGIds();
    qel_host_notify_clear();
  }
  // Creates and adds in one step. Adding is what triggers the host notification, so createRequest
  // alone would not do here. The caller deletes the request.
  QelResource::Request* place(QelResource* r, const char* id, const char* src, uint32_t order, uint32_t prio,
                              uint32_t mods = 0) {
    QelResource::Request* q = r->createRequest(id, src, order, prio, mods);
    EXPECT_TRUE(r->addRequest(q));
    return q;
  }
};

TEST_F(RequestTest, GlobalIdsStartAtOneAndSourcesGoWithTheirLastRequest) {
  Res* r = make("r");
  QelResource::Request* q = r->createRequest("desiredStatus", "op", 8, 10, 0);
  EXPECT_EQ(1u, q->getGIdLO());
  EXPECT_EQ(0u, q->getGIdHI());
  EXPECT_EQ(Request::stsPending, q->getStatus());
  delete q;
  // The argument 1 makes this a pure lookup: null shows that no source was found and none was
  // added.
  EXPECT_EQ(nullptr, structure().locateOrAddRequestSource("op", 1)) << "the source went with its last request";
}

TEST_F(RequestTest, LockRequestsBelongToTheLockSourceWithPriorityZero) {
  Res* r = make("r");
  QelResource::Request* q = r->createRequest("desiredStatus", "X", 8, 50, 0);
  q->addVariable("request/desiredStatus/override", 1, "yes");
  // Derived from q but with its own values: order 4 instead of 8, priority 0 instead of 50, and a
  // source named after that of q. The variables are taken over, as the override below shows.
  QelResource::Request lock(4, q, r);
  EXPECT_STREQ("LOCK-X", lock.getSource()->getId().getText());
  EXPECT_EQ(0u, lock.getPriority());
  EXPECT_TRUE(lock.isLock());
  EXPECT_TRUE(lock.isLocal());
  EXPECT_EQ(4u, lock.getOrderId());
  QelImmStr::Handle* hText = nullptr;
  EXPECT_EQ(1u, lock.getVariable(h("request/desiredStatus/override"), &hText));
  EXPECT_EQ("yes", text(hText));
  delete q;
}

TEST_F(RequestTest, VotesBeatByLockThenPriorityThenOlderGlobalId) {
  Res* r = make("r");
  Res* other = make("other");
  QelResource::Request* older = r->createRequest("d", "a", 8, 10, 0);
  QelResource::Request* newer = r->createRequest("d", "b", 8, 10, 0);
  QelResource::Request* higher = r->createRequest("d", "c", 8, 11, 0);
  QelResource::Request* locked = r->createRequest("d", "e", 8, 0, 0);
  QelResource::Request* voidLocally = r->createRequest("d", "f", 8, 99, Request::modVoidLocally);
  // The status, not the priority, makes this a lock: with priority 0 it still beats the vote with
  // 11.
  locked->setStatus(Request::stsLock);
  Vote* vOlder = older->getVote(8);
  Vote* vNewer = newer->getVote(8);
  Vote* vHigher = higher->getVote(8);
  Vote* vLock = locked->getVote(8);
  Vote* vVoid = voidLocally->getVote(8);
  struct Case {
    Vote* a;
    Vote* b;
    QelResource* res;
    int fRequestLevel;
    bool fBeats;
  };
  // At equal priority 10 the vote created first wins, and a vote does not beat itself, but a lock
  // beats even itself. The vote void locally has priority 99 and loses only at request level on
  // its own resource r; on another resource, or at level 0, it wins.
  const Case cases[] = {
      {vOlder, vNewer, r, 0, true},  {vNewer, vOlder, r, 0, false}, {vOlder, vOlder, r, 0, false},
      {vHigher, vOlder, r, 0, true}, {vOlder, vHigher, r, 0, false}, {vLock, vHigher, r, 0, true},
      {vHigher, vLock, r, 0, false}, {vLock, vLock, r, 0, true},     {vOlder, nullptr, r, 1, true},
      {vVoid, vOlder, r, 1, false},  {vOlder, vVoid, r, 1, true},   {vVoid, vOlder, other, 1, true},
      {vVoid, vOlder, r, 0, true},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].fBeats, cases[i].a->isBeating(cases[i].b, cases[i].res, cases[i].fRequestLevel)) << i;
  // The order word counts in the priority: a greater offset wins.
  Vote* vOffset = older->getVote(0x100 | 8);
  EXPECT_TRUE(vOffset->isBeating(vOlder, r, 1));
  EXPECT_EQ(8u, vOffset->getOrderId());
  EXPECT_EQ(10u + 0x100u, vOffset->getEffectiveRequestPriority());
  for (QelResource::Request* q : {older, newer, higher, locked, voidLocally}) delete q;
}

TEST_F(RequestTest, PriorityArithmeticWraps) {
  Res* r = make("r");
  QelResource::Request* q = r->createRequest("d", "a", 8, 0xFFFFFFFF, 0);
  Vote* v = q->getVote(0x200 | 8);
  // 0xFFFFFFFF + 0x208 wraps in 32 bits to 0x207. The effective priority leaves the order 8 out,
  // so 0xFFFFFFFF + 0x200 gives 0x1FF.
  EXPECT_EQ(0x207u, v->getPriority());
  EXPECT_EQ(0x1FFu, v->getEffectiveRequestPriority());
  delete q;
}

TEST_F(RequestTest, HistoryTextOfAWinningVote) {
  Res* r = make("r");
  QelResource::Request* q = r->createRequest("desiredStatus", "op", 8, 10, 0);
  // A null text shows up in the history as NO_TEXT, next to the number in eight hexadecimal
  // digits.
  q->addVariable("request/desiredStatus/restart", 2, nullptr);
  QelImmStr s = q->formatHistory(r, q->getVote(8));
  EXPECT_EQ(
      "QELL6182I Winning vote for desiredStatus changed\nPropagated action: 00000008\nRequest action: "
      "00000008\nRequest entry: r\nRequest priority: 0000000A\nRequest source: op\nRequest variable "
      "request/desiredStatus/restart set to 00000002; NO_TEXT",
      text(s.getHandle()));
  // A request without a resource names neither owner nor source.
  QelResource::Request lone(str("x").getHandle(), q->getSource(), 4, 1, nullptr, 0, 0, 0, 0, 0, nullptr);
  EXPECT_EQ(
      "QELL6182I Winning vote for x changed\nPropagated action: 00000004\nRequest action: 00000004\nRequest "
      "entry: UNKNOWN OWNER\nRequest priority: 00000001\nRequest source: UNKNOWN SOURCE",
      text(lone.formatHistory(r, lone.getVote(4)).getHandle()));
  delete q;
}

TEST_F(RequestTest, TheHostHearsOnlyOfObjectsItRegistered) {
  int hostObject = 0;
  qel_host_register_object(&hostObject);
  Res* r = make("r");
  char sz[32];
  // The variable holds the host object's address as text, so it is printed in the form that is
  // read back later.
  std::snprintf(sz, sizeof sz, "%p", static_cast<void*>(&hostObject));
  // Without "config/pointer": nothing.
  QelResource::Request* q = place(r, "desiredStatus", "op", 8, 10, Request::modNotifyVorlaAdd | Request::modNotifyVorlaDel);
  EXPECT_EQ(0u, qel_host_notify_count());
  // Deleting it is silent too, as there is still no pointer: the count is exactly 1 after the next
  // request.
  delete q;
  r->setVar("config/pointer", 0, sz);
  q = place(r, "desiredStatus", "op", 8, 10, Request::modNotifyVorlaAdd | Request::modNotifyVorlaDel);
  ASSERT_EQ(1u, qel_host_notify_count());
  void* pHost = nullptr;
  unsigned uPrio = 0, uOrder = 0, uKind = 0;
  const char* szSource = nullptr;
  qel_host_last_notify(&pHost, &uPrio, &uOrder, &szSource, &uKind);
  EXPECT_EQ(&hostObject, pHost);
  EXPECT_EQ(10u, uPrio);
  EXPECT_EQ(8u, uOrder);
  EXPECT_STREQ("op", szSource);
  EXPECT_EQ(Request::modNotifyVorlaAdd, uKind);
  delete q;
  // Both modifiers are set, so adding and deleting each notify once, which makes 2. The count
  // stays there for the rest of the test.
  EXPECT_EQ(2u, qel_host_notify_count());
  qel_host_last_notify(nullptr, nullptr, nullptr, nullptr, &uKind);
  EXPECT_EQ(Request::modNotifyVorlaDel, uKind);
  // A value the host never registered, or no number at all, is not passed as
  // an object: it is traced and ignored, or not passed at all.
  r->setVar("config/pointer", 0, "0x1234");
  qel_host_trace_clear();
  q = place(r, "desiredStatus", "op", 8, 10, Request::modNotifyVorlaAdd);
  EXPECT_EQ(2u, qel_host_notify_count());
  EXPECT_EQ(1u, qel_host_trace_count());
  delete q;
  r->setVar("config/pointer", 0, "(nil)");
  q = place(r, "desiredStatus", "op", 8, 10, Request::modNotifyVorlaAdd);
  EXPECT_EQ(2u, qel_host_notify_count());
  delete q;
  // The object is a local variable, so its registration must not outlive this test.
  qel_host_unregister_object(&hostObject);
}

}  // namespace

#include "support/query_table.h"

namespace {

using namespace modeltest;

TEST_F(RequestTest, RequestsVotesAndPropagationAnswer) {
  Res* r = make("r");
  Res* p = make("p");
  QelResource::Request* q = r->createRequest("desiredStatus", "op", 8, 10, Request::modNoEvents, 0x07E00101, 0x01000000);
  q->addVariable("v", 5, "five");
  ASSERT_TRUE(r->addRequest(q));
  // Puts the vote that r's request already has on p as well, as a group vote. Both resources then
  // answer for the same request once the votes are evaluated.
  p->addVote(q->getExistingVote(8), 1);
  structure().evaluateVotes();
  EXPECT_FALSE(structure().areVotesPending());
  outmsg_test::ReadVector v;
  {
    // The first list names the row's columns, the second those of its blocks, and cells come back
    // in that order. The table lives only in this block; v keeps the result.
    QueryTable t({0x4011, 0x4090, 0x4051, 0x4021, 0x4030, 0x4040, 0x4080, 0x40A0, 0x40B0, 0x40C0}, {0x2011, 0x2020, 0x2031});
    r->queryRequests(t.table);
    v = t.read();
  }
  ASSERT_EQ(1u, v.tables[0].rows.size());
  const auto& row = v.tables[0].rows[0];
  EXPECT_EQ("desiredStatus", v.texts.at(row[0]));
  EXPECT_EQ(0u, row[1]);
  EXPECT_EQ("r", v.texts.at(row[2]));
  EXPECT_EQ("op", v.texts.at(row[3]));
  EXPECT_EQ(10u, row[4]);
  EXPECT_EQ(8u, row[5]);
  EXPECT_EQ(uint32_t(Request::modNoEvents), row[6]);
  EXPECT_EQ(0x07E00101u, row[7]);
  EXPECT_EQ(0x01000000u, row[8]);
  EXPECT_EQ(0u, row[9]) << "no expiry";
  ASSERT_EQ(1u, v.tables[0].blocks[0].size());
  EXPECT_EQ("v", v.texts.at(v.tables[0].blocks[0][0][0]));
  EXPECT_EQ(5u, v.tables[0].blocks[0][0][1]);
  EXPECT_EQ("five", v.texts.at(v.tables[0].blocks[0][0][2]));
  {
    QueryTable t({0x4011}, {0x1011, 0x5010, 0x5030, 0x4060, 0x4070});
    structure().queryRequestPropagation(t.table);
    v = t.read();
  }
  ASSERT_EQ(1u, v.tables[0].rows.size());
  const auto& blocks = v.tables[0].blocks[0];
  ASSERT_EQ(2u, blocks.size());
  // Sorted by resource name so that the test does not depend on the order of the blocks. The name
  // cell is compared with itself below, so only the other four cells are really checked.
  std::map<std::string, std::vector<uint32_t>> byResource;
  for (const auto& b : blocks) byResource[v.texts.at(b[0])] = b;
  EXPECT_EQ((std::vector<uint32_t>{byResource["r"][0], 8, 8, Vote::WINNING | Vote::WINNING_REQUEST, 1}), byResource["r"]);
  EXPECT_EQ((std::vector<uint32_t>{byResource["p"][0], 8, 8, Vote::WINNING | Vote::WINNING_REQUEST, 1}), byResource["p"]);
  {
    QueryTable t({0x1011, 0x5010, 0x4060, 0x4070}, {});
    p->queryVoteDetails(t.table);
    v = t.read();
  }
  ASSERT_EQ(1u, v.tables[0].rows.size());
  EXPECT_EQ("p", v.texts.at(v.tables[0].rows[0][0]));
  EXPECT_EQ(8u, v.tables[0].rows[0][1]);
  // The same column as the flags in the propagation query, here given for p alone and as a plain
  // number.
  EXPECT_EQ(6u, v.tables[0].rows[0][2]);
  EXPECT_EQ(1u, v.tables[0].rows[0][3]);
  EXPECT_TRUE(q->getExistingVote(8)->isUsedAsGroupVoteOn(p));
  EXPECT_FALSE(q->getExistingVote(8)->isUsedAsGroupVoteOn(r));
}

}  // namespace
