// The updater's request operations through preprocessed work items: requests
// added, generated, removed, winning requests satisfied, locked and
// unlocked, requests filtered, orders sent and request propagations.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "agent/QelAgentRole.h"
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_updater.h"
#include "resource/QelVariable.h"
#include "structure/QelStructureProcedure.h"
#include "support/agent_env.h"
#include "support/updater_fixture.h"
#include "support/inpmsg_vectors.h"

namespace {

using namespace modeltest;
using namespace QelPCode;
typedef QelStructure::UpdaterInterpreter::Context UpdaterContext;
typedef std::vector<std::string> Lines;
typedef std::vector<uint32_t> W;

// Whole expected report lines. The tests compare the complete list that run() returns, so a
// changed prefix, code or wording in the updater shows up as a failure here.
const char* const kNoResources4 = "4:4100:No resources selected";
const char* const kNoConfig = "8:4204:Configuration update mode is not set";

// The helpers share the fixture's context and structure. A selection made by select() therefore
// stays in force over later go() calls until select() replaces it, and requests left by one go()
// are seen by the next.
class RequestOpsTest : public UpdaterFixture {
 protected:
  // Runs one instruction in a work item of its own. The operands come from a callback because text
  // operands are made by the same builder that takes the instruction. An empty result means that
  // nothing was reported.
  Lines go(uint32_t code, const std::function<W(WorkItemBuilder&)>& operands) {
    WorkItemBuilder b(false, false);
    b.instr(code, operands(b));
    return run(b);
  }
  // Clearing first makes the selection exactly the given resources, whatever an earlier step
  // selected.
  void select(std::initializer_list<QelResource*> rs) {
    context->clearResourceSelection();
    for (QelResource* r : rs) context->addToResourceSelection(r);
  }
  static void setVar(QelResource* r, const char* id, uint32_t u, const char* t) {
    r->setVariable(QelVariable::acquireHandle(id), u, t, 0, nullptr);
  }
  // Null can mean three things: the id has no handle, the source is not known, or the resource
  // holds no such request. Tests that expect null accept any of them.
  static QelAgent::Request* req(QelResource* r, const char* id, const char* src) {
    QelImmStr::Handle* hId = h(id);
    QelAgent::Request::Source* s = structure().locateOrAddRequestSource(src, 1);
    return hId != nullptr && s != nullptr ? r->locateRequest(hId, s) : nullptr;
  }
};


// AddRequest: the operands of a request, one request per selected resource
// with its own variables, and nothing at all for an unknown time reference.
TEST_F(RequestOpsTest, AddRequestPlacesARequestOnEachSelectedResource) {
  // The outer lambda binds the time reference, and the inner one builds the operands. Operand 0 in
  // its place means no reference. The 2 after it counts the variables that follow, each as name,
  // number and text, where text 0 means none: "why" gets 3 with "because", "n" gets 7 without
  // text.
  auto add = [](const char* ref) {
    return [ref](WorkItemBuilder& b) -> W {
      return {b.text("desiredStatus"), b.text("op"), 8, 10, 0x40, 0, 0, 0, 0, ref ? b.text(ref) : 0u,
              2, b.text("request/desiredStatus/why"), 3, b.text("because"), b.text("request/desiredStatus/n"), 7, 0};
    };
  };
  EXPECT_EQ(Lines{kNoResources4}, go(instAddRequest, add(nullptr)));
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  Res* r3 = make("r3");
  select({r1, r2, r3});
  // The bad reference is reported once for the whole instruction, not once for each of the three
  // selected resources.
  EXPECT_EQ(Lines{"8:4504:Time-ref not found (nowhere)"}, go(instAddRequest, add("nowhere")));
  for (Res* r : {r1, r2, r3}) EXPECT_EQ(nullptr, req(r, "desiredStatus", "op"));

  EXPECT_EQ(Lines{}, go(instAddRequest, add(nullptr)));
  std::vector<QelAgent::Request*> seen;
  for (Res* r : {r1, r2, r3}) {
    SCOPED_TRACE(text(r->getId().getHandle()));
    QelAgent::Request* q = req(r, "desiredStatus", "op");
    ASSERT_NE(nullptr, q);
    // The third operand, 8, arrives as the order id.
    EXPECT_EQ(8u, q->getOrderId());
    EXPECT_EQ(r, q->getResource());
    QelImmStr::Handle* hText = nullptr;
    // getVariable returns the number and hands back the text through its second argument, so both
    // halves of the operand triple are checked.
    EXPECT_EQ(3u, q->getVariable(QelVariable::locateHandle("request/desiredStatus/why"), &hText));
    EXPECT_EQ("because", text(hText));
    EXPECT_EQ(7u, q->getVariable(QelVariable::locateHandle("request/desiredStatus/n"), &hText));
    EXPECT_EQ(nullptr, hText);
    // The counter is a variable of the resource, not of the request.
    EXPECT_EQ(1u, num(r, "request/desiredStatus/counter"));
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), q) == seen.end()) << "each resource has its own request";
    seen.push_back(q);
  }
  // The same key again replaces the request.
  EXPECT_EQ(Lines{}, go(instAddRequest, add(nullptr)));
  EXPECT_NE(seen[0], req(r1, "desiredStatus", "op"));
  // The counter stays at 1 after the second add, so the replacement is not counted as a further
  // request.
  EXPECT_EQ(1u, num(r1, "request/desiredStatus/counter"));
}

// GenerateRequest reads the request's values from each resource's variables
// and stops at the first resource that lacks the request id.
TEST_F(RequestOpsTest, GenerateRequestStopsAtTheFirstResourceWithoutTheRequestId) {
  Res* a = make("a");
  Res* b2 = make("b");
  // These variables supply the request: the text of "rid" is its id, the text of "src" its source,
  // the number of "act" its order id. Resource b gets none of them and so is the one that fails.
  setVar(a, "rid", 0, "desiredStatus");
  setVar(a, "src", 0, "gen");
  setVar(a, "act", 4, nullptr);
  setVar(a, "because", 9, "text");
  // The operands name variables of the resource instead of giving values: "act" holds 4, so the
  // request gets order id 4. The zeros leave priority and modifiers at 0. The last pair copies
  // "because", number 9 and "text", into the request under the name "request/desiredStatus/why".
  auto gen = [](WorkItemBuilder& b) -> W {
    return {b.text("rid"), b.text("src"), b.text("act"), 0, 0, 0, 0, 0, 0, 0,
            1, b.text("request/desiredStatus/why"), b.text("because")};
  };
  select({a, b2});
  // The selection's order decides which resource comes first.
  std::vector<QelResource*> order;
  // The cursor gives the order of the selection itself, which need not be the order in which
  // select() added the resources.
  UpdaterContext::CollOfResources::Cursor c(context->getResourceSelection());
  for (bool f = c.setToFirst(); f; f = c.setToNext()) order.push_back(c.element());
  Lines got = go(instGenerateRequest, gen);
  QelAgent::Request* q = req(a, "desiredStatus", "gen");
  // The report is the same either way, since b fails in both orders. What differs is a: if it came
  // first, its request stays in place although the instruction then stopped at b.
  if (order[0] == a) {
    EXPECT_EQ(Lines{"8:4156:Request not found (rid)"}, got);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(4u, q->getOrderId());
    EXPECT_EQ(0u, q->getPriority());
    EXPECT_EQ(0u, q->getModifiers());
    QelImmStr::Handle* hText = nullptr;
    EXPECT_EQ(9u, q->getVariable(QelVariable::locateHandle("request/desiredStatus/why"), &hText));
    EXPECT_EQ("text", text(hText));
  } else {
    EXPECT_EQ(Lines{"8:4156:Request not found (rid)"}, got);
    EXPECT_EQ(nullptr, q) << "resources after the failing one are not processed";
  }
  // A source id variable without text.
  select({a});
  // This overwrites the text "gen" with none. The request id is still found, so the source is the
  // first thing missing, and the report names the variable, not a source.
  setVar(a, "src", 1, nullptr);
  EXPECT_EQ(Lines{"8:4152:Request source not found (src)"}, go(instGenerateRequest, gen));
}

TEST_F(RequestOpsTest, RemoveRequestNeedsAKnownSourceAndReportsEachResourceWithoutTheRequest) {
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  ASSERT_TRUE(r1->addRequest(r1->createRequest("desiredStatus", "op", 8, 10, 0)));
  select({r1, r2});
  auto rm = [](const char* src) {
    return [src](WorkItemBuilder& b) -> W { return {b.text("desiredStatus"), b.text(src)}; };
  };
  // An unknown source is reported once, before any resource is looked at, so r1 keeps its request
  // for the next step.
  EXPECT_EQ(Lines{"4:4152:Request source not found (never)"}, go(instRemoveRequest, rm("never")));
  EXPECT_EQ(nullptr, structure().locateOrAddRequestSource("never", 1)) << "the source is not created";
  // The missing request on r2 does not stop the work on r1, whose request is gone afterwards.
  EXPECT_EQ(Lines{"4:4156:Request not found (r2( desiredStatus ))"}, go(instRemoveRequest, rm("op")));
  EXPECT_EQ(nullptr, req(r1, "desiredStatus", "op"));
}

TEST_F(RequestOpsTest, WinningRequestsAreRemovedSatisfiedLockedAndUnlocked) {
  Res* r = make("r");
  Res* none = make("none");
  QelResource::Request* q = r->createRequest("desiredStatus", "op", 8, 10, 0);
  ASSERT_TRUE(r->addRequest(q));
  // The evaluation has to come before the instructions, because they act on the request that has
  // won on the resource, not on one named by source.
  structure().evaluateVotes();
  structure().evaluateRequests();
  select({none});
  auto id = [](WorkItemBuilder& b) -> W { return {b.text("desiredStatus")}; };
  EXPECT_EQ(Lines{"4:4156:Request not found (none( desiredStatus ))"}, go(instSatisfyWinningRequest, id));
  EXPECT_EQ(Lines{"4:4156:Request not found (none( desiredStatus ))"}, go(instRemoveWinningRequest, id));
  select({r});
  EXPECT_EQ(Lines{}, go(instSatisfyWinningRequest, id));
  // Satisfying only marks the request. It stays on the resource, so the lock and remove steps
  // below still find it.
  EXPECT_NE(0u, q->getStatus() & QelAgent::Request::stsSatisfied);

  // Two locks, two unlocks: reset; a third unlock is reported.
  EXPECT_EQ(Lines{}, go(instLockWinningRequest, id));
  EXPECT_EQ(Lines{}, go(instLockWinningRequest, id));
  // Locks are counted in a variable of the resource, so each lock needs an unlock of its own: 2,
  // then 1, then 0.
  EXPECT_EQ(2u, num(r, "request/desiredStatus/lock"));
  EXPECT_EQ(Lines{}, go(instUnlockWinningRequest, id));
  EXPECT_EQ(1u, num(r, "request/desiredStatus/lock"));
  EXPECT_EQ(Lines{}, go(instUnlockWinningRequest, id));
  EXPECT_EQ(0u, num(r, "request/desiredStatus/lock"));
  EXPECT_EQ(Lines{"4:4512:Request not locked (r( desiredStatus ))"}, go(instUnlockWinningRequest, id));

  EXPECT_EQ(Lines{}, go(instRemoveWinningRequest, id));
  EXPECT_EQ(nullptr, req(r, "desiredStatus", "op"));
}

// The filters delete only requests of the id that passed every test made.
TEST_F(RequestOpsTest, FilterRequestsDeletesTheRequestsOfTheIdThatPass) {
  Res* r = make("r");
  // A number of ~0u means that the request gets no variable at all, which differs from a variable
  // with the value 0.
  auto place = [r](const char* id, const char* src, uint32_t n, const char* t) {
    QelResource::Request* q = r->createRequest(id, src, 8, 10, 0);
    if (n != ~0u) q->addVariable("request/x/v", n, t);
    ASSERT_TRUE(r->addRequest(q));
  };
  // Each case deletes requests, so the full set is rebuilt before the next one. Leftovers are
  // removed first.
  auto reset = [&]() {
    for (const char* s : {"s0", "s4", "s5", "none", "txt"}) {
      for (const char* id : {"x", "other"}) {
        if (QelAgent::Request::Source* p = structure().locateOrAddRequestSource(s, 1))
          r->removeRequest(id, p);
      }
    }
    place("x", "s0", 0, nullptr);
    place("x", "s4", 4, "alpha");
    place("x", "s5", 5, "beta");
    place("x", "none", ~0u, nullptr);
    place("other", "s0", 0, nullptr);
  };
  // The survivors are listed in a fixed order, s0, s4, s5, none, other, and the expected lists
  // must keep to it.
  auto remaining = [&]() {
    Lines v;
    for (const char* s : {"s0", "s4", "s5", "none"})
      if (req(r, "x", s) != nullptr) v.push_back(s);
    if (req(r, "other", "s0") != nullptr) v.push_back("other");
    return v;
  };
  select({r});
  // Mask 4 takes both s4 (binary 100) and s5 (101). Mask 1 with "et" takes only s5: 5 has bit 0
  // set and "beta" contains "et", while 4 fails the mask. Mask 0 takes s0 and also "none", which
  // lacks the variable, yet a variable id never interned deletes nothing.
  struct Case {
    const char* name;
    uint32_t code;
    std::function<W(WorkItemBuilder&)> operands;
    Lines left;
  } cases[] = {
      {"num mask 0: 0 or missing", instFilterRequestsByNumVariable,
       [](WorkItemBuilder& b) -> W { return {b.text("x"), 1, b.text("request/x/v"), 0}; },
       {"s4", "s5", "other"}},
      {"num mask 4: bit 2", instFilterRequestsByNumVariable,
       [](WorkItemBuilder& b) -> W { return {b.text("x"), 1, b.text("request/x/v"), 4}; },
       {"s0", "none", "other"}},
      {"txt pattern", instFilterRequestsByTxtVariable,
       [](WorkItemBuilder& b) -> W { return {b.text("x"), 1, b.text("request/x/v"), b.text("^al")}; },
       {"s0", "s5", "none", "other"}},
      {"both: mask and pattern", instFilterRequestsByVariable,
       [](WorkItemBuilder& b) -> W { return {b.text("x"), 1, b.text("request/x/v"), 1, b.text("et")}; },
       {"s0", "s4", "none", "other"}},
      {"variable id never interned", instFilterRequestsByNumVariable,
       [](WorkItemBuilder& b) -> W { return {b.text("x"), 1, b.text("request/x/unknown-id"), 0}; },
       {"s0", "s4", "s5", "none", "other"}},
      {"request id unknown", instFilterRequestsByNumVariable,
       [](WorkItemBuilder& b) -> W { return {b.text("no-such-request"), 1, b.text("request/x/v"), 0}; },
       {"s0", "s4", "s5", "none", "other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // A filter reports nothing, even when the request id is unknown or nothing passes.
    EXPECT_EQ(Lines{}, go(c.code, c.operands));
    EXPECT_EQ(c.left, remaining());
  }
}

TEST_F(RequestOpsTest, SendOrderGoesToTheLinkedResourcesAndReportsTheOthers) {
  QelAgent::Role* pRole = role("Automation", 0);
  pRole->createOrder(0x1, ~0u, "start", nullptr);
  Agent* a = makeAgent("agt");
  Res* linked = make("linked");
  Res* alone = make("alone");
  // Only this resource gets an agent in the role, so "alone" has nobody to take the order.
  linked->linkToAgent(pRole, a);

  auto send = [](const char* role, uint32_t order) {
    return [role, order](WorkItemBuilder& b) -> W { return {b.text(role), order}; };
  };
  EXPECT_EQ(Lines{kNoResources4}, go(instSendOrder, send("Automation", 1)));
  select({linked, alone});
  // Role and order are looked up before the resources, so each failure gives one line although two
  // resources are selected.
  EXPECT_EQ(Lines{"8:4116:Role not found (Nobody)"}, go(instSendOrder, send("Nobody", 1)));
  EXPECT_EQ(Lines{"8:4212:Order not found (Automation(2))"}, go(instSendOrder, send("Automation", 2)));
  // Only "alone" is reported. The absence of a line for "linked" is the sign that its order was
  // accepted.
  EXPECT_EQ(Lines{"4:4160:Order is not supported (alone( Automation: 1 ))"}, go(instSendOrder, send("Automation", 1)));
  EXPECT_TRUE(linked->isOrderSupported(pRole->locateOrder(1)));
}

TEST_F(RequestOpsTest, RequestPropagationsAreAddedInAnUpdateAndRemoved) {
  // Both instructions name the propagation by the same first five operands. Adding takes one more,
  // 2, which removal does not need.
  auto add = [](WorkItemBuilder& b) -> W { return {b.text("desiredStatus"), 1, b.text("DependsOn"), 1, 0, 2}; };
  auto rm = [](WorkItemBuilder& b) -> W { return {b.text("desiredStatus"), 1, b.text("DependsOn"), 1, 0}; };
  // Outside a configuration update the add is refused, and the count of 0 shows that nothing was
  // left behind.
  EXPECT_EQ(Lines{kNoConfig}, go(instAddRequestPropagation, add));
  EXPECT_EQ(0u, structure().getNumOfPropagations());
  openUpdate();
  EXPECT_EQ(Lines{}, go(instAddRequestPropagation, add));
  EXPECT_EQ(1u, structure().getNumOfPropagations());
  owner->completeConfigUpdate();
  // The removal runs after the update was completed, with no new openUpdate(), and is not refused.
  // The second attempt finds nothing, which proves that the first one took effect.
  EXPECT_EQ(Lines{}, go(instRemoveRequestPropagation, rm));
  EXPECT_EQ(Lines{"4:4216:Propagation not found"}, go(instRemoveRequestPropagation, rm));
}

}  // namespace
