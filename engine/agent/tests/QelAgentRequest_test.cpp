#include "agent/QelAgent.h"

#include <gtest/gtest.h>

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
    Request::resetGIds();
    qel_host_notify_clear();
  }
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
  EXPECT_EQ(nullptr, structure().locateOrAddRequestSource("op", 1)) << "the source went with its last request";
}

TEST_F(RequestTest, LockRequestsBelongToTheLockSourceWithPriorityZero) {
  Res* r = make("r");
  QelResource::Request* q = r->createRequest("desiredStatus", "X", 8, 50, 0);
  q->addVariable("request/desiredStatus/override", 1, "yes");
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
  EXPECT_EQ(0x207u, v->getPriority());
  EXPECT_EQ(0x1FFu, v->getEffectiveRequestPriority());
  delete q;
}

TEST_F(RequestTest, HistoryTextOfAWinningVote) {
  Res* r = make("r");
  QelResource::Request* q = r->createRequest("desiredStatus", "op", 8, 10, 0);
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
  std::snprintf(sz, sizeof sz, "%p", static_cast<void*>(&hostObject));
  // Without "config/pointer": nothing.
  QelResource::Request* q = place(r, "desiredStatus", "op", 8, 10, Request::modNotifyVorlaAdd | Request::modNotifyVorlaDel);
  EXPECT_EQ(0u, qel_host_notify_count());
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
  qel_host_unregister_object(&hostObject);
}

}  // namespace
