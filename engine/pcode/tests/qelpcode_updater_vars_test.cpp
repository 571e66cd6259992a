// The updater's variable, history, timer, time-reference, event and message
// instructions through preprocessed work items: what each leaves in the
// model and what it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "pcode/qelpcode_instructions.h"
#include "resource/QelResourceMessages.h"
#include "resource/QelResourceTimers.h"
#include "resource/QelVariable.h"
#include "structure/QelStructureProcedure.h"
#include "support/outmsg_reader.h"
#include "support/query_table.h"
#include "settable_clock.h"
#include "support/table_rows.h"
#include "support/updater_fixture.h"

namespace {

using namespace modeltest;
using namespace QelPCode;
typedef std::vector<std::string> Lines;
typedef std::vector<uint32_t> W;

const char* const kNoResources4 = "4:4100:No resources selected";
const char* const kNoResources8 = "8:4100:No resources selected";
const char* const kNoConfig = "8:4204:Configuration update mode is not set";

class VarOpsTest : public UpdaterFixture {
 protected:
  Lines go(uint32_t code, const std::function<W(WorkItemBuilder&)>& operands) {
    WorkItemBuilder b(false, false);
    b.instr(code, operands(b));
    return run(b);
  }
  void select(std::initializer_list<QelResource*> rs) {
    context->clearResourceSelection();
    for (QelResource* r : rs) context->addToResourceSelection(r);
  }
  static void setVar(QelResource* r, const char* id, uint32_t u, const char* t) {
    r->setVariable(QelVariable::acquireHandle(id), u, t, 0, nullptr);
    QelImmStr::decUsage(QelVariable::locateHandle(id));
  }
  // "number:text" of a variable, "-" when the resource lacks it; "*" marks
  // a persistent one.
  static std::string var(QelResource* r, const char* id) {
    QelImmStr::Handle* hId = QelVariable::locateHandle(id);
    QelResource::Variable* v = hId != nullptr ? r->locateVariable(hId) : nullptr;
    if (v == nullptr) return "-";
    QelImmStr::Handle* hText = nullptr;
    const uint32_t u = r->getVariable(hId, hText);
    return std::to_string(u) + ":" + (hText != nullptr ? text(hText) : "") + (v->isPersistent() ? "*" : "");
  }
  // Each message of the open history as "resource:message".
  static Lines openHistory() {
    QueryTable q({}, {0x1011, 0x8071}, QelStructure::History::scopeWorkitem);
    structure().queryHistory(q.table, QelStructure::History::Selection::all(), 0xFFFFFFFFu, 0, 0, 0, 0);
    Lines v;
    const Lines rows = tableRows(q.read(), 1);
    for (const std::string& row : rows) {
      for (size_t p = row.find('{'); p != std::string::npos; p = row.find('{', p + 1)) {
        std::string b = row.substr(p + 1, row.find('}', p) - p - 1);
        b[b.find('|')] = ':';
        v.push_back(b);
      }
    }
    return v;
  }
};

// ---------------------------------------------------------------------------
// Variables.

TEST_F(VarOpsTest, VariableWritesOnEverySelectedResource) {
  struct Case {
    const char* name;
    uint32_t code;
    std::function<W(WorkItemBuilder&)> operands;
    const char* var;
    std::string r1, r2;
  } cases[] = {
      {"SetVariable writes persistently", instSetVariable,
       [](WorkItemBuilder& b) -> W { return {1, b.text("v"), 5, b.text("five")}; }, "v", "5:five*", "5:five*"},
      {"SetNumVariable 0 removes a variable without text", instSetNumVariable,
       [](WorkItemBuilder& b) -> W { return {1, b.text("n"), 0}; }, "n", "-", "-"},
      {"SetTxtVariable keeps the number", instSetTxtVariable,
       [](WorkItemBuilder& b) -> W { return {1, b.text("k"), b.text("new")}; }, "k", "7:new*", "0:new*"},
      {"SetTransientVariable writes transiently", instSetTransientVariable,
       [](WorkItemBuilder& b) -> W { return {0, 1, b.text("t"), 3, 0}; }, "t", "3:", "3:"},
      {"CopyVariable copies number and text", instCopyVariable,
       [](WorkItemBuilder& b) -> W { return {1, b.text("k"), b.text("copy")}; }, "copy", "7:old*", "-"},
      {"CopyVariable from a missing variable removes the destination", instCopyVariable,
       [](WorkItemBuilder& b) -> W { return {1, b.text("missing"), b.text("k")}; }, "k", "-", "-"},
      {"ClearVariable removes what each pattern matches", instClearVariable,
       [](WorkItemBuilder& b) -> W { return {2, b.text("^k$"), b.text("^[n]")}; }, "k", "-", "-"},
      {"ClearVariable leaves what no pattern matches", instClearVariable,
       [](WorkItemBuilder& b) -> W { return {1, b.text("^x")}; }, "n", "4:", "4:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Res* r1 = make("r1");
    Res* r2 = make("r2");
    setVar(r1, "n", 4, nullptr);
    setVar(r2, "n", 4, nullptr);
    setVar(r1, "k", 7, "old");
    select({r1, r2});
    EXPECT_EQ(Lines{}, go(c.code, c.operands));
    EXPECT_EQ(c.r1, var(r1, c.var));
    EXPECT_EQ(c.r2, var(r2, c.var));
    context->clearResourceSelection();
    EXPECT_EQ(Lines{kNoResources4}, go(c.code, c.operands));
    for (Res* r : {r1, r2}) r->getResourceFactory()->deleteResource(r);
  }
}

// With the silent flag the change wakes no dependent; without it, it does.
TEST_F(VarOpsTest, SetTransientVariableWithTheSilentFlagWakesNoDependent) {
  Res* r = make("r");
  Watcher w(r, "t");
  select({r});
  EXPECT_EQ(Lines{}, go(instSetTransientVariable, [](WorkItemBuilder& b) -> W { return {1, 1, b.text("t"), 3, 0}; }));
  EXPECT_EQ("3:", var(r, "t"));
  EXPECT_TRUE(w.notices.empty());
  EXPECT_EQ(Lines{}, go(instSetTransientVariable, [](WorkItemBuilder& b) -> W { return {0, 1, b.text("t"), 4, 0}; }));
  ASSERT_EQ(1u, w.notices.size());
  EXPECT_EQ(4u, w.notices[0].uNumber);
}

// The work item's timestamp id: one text for the whole work item, counted
// on each resource.
TEST_F(VarOpsTest, WriteTimestampWritesOneIdPerWorkItem) {
  Res* r = make("r");
  EXPECT_EQ(Lines{kNoResources8}, go(instWriteTimestamp, [](WorkItemBuilder& b) -> W { return {b.text("ts")}; }));
  select({r});
  WorkItemBuilder b(false, false);
  b.instr(instWriteTimestamp, {b.text("ts")});
  b.instr(instWriteTimestamp, {b.text("ts")});
  EXPECT_EQ(Lines{}, run(b));
  const std::string v = var(r, "ts");
  EXPECT_EQ("2:", v.substr(0, 2));
  EXPECT_EQ(2 + 24 + 1u, v.size()) << v;
}

// The id is taken at the first WriteTimestamp from the work item's start
// and held until the harvest: a later work item of the same cycle writes
// the same id. After the harvest a work item of the same second takes the
// next counter, since the resource still holds the old text.
TEST_F(VarOpsTest, WriteTimestampHoldsTheIdUntilTheHarvest) {
  qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2009, 1, 1, 0, 0, 10));
  Res* r = make("r");
  select({r});
  auto write = [&]() { return go(instWriteTimestamp, [](WorkItemBuilder& b) -> W { return {b.text("ts")}; }); };
  // Date and time words of 1 January 2009, 00:00:10 (years count from 1900).
  const std::string stamp = "006D010100002710";
  EXPECT_EQ(Lines{}, write());
  EXPECT_EQ("1:" + stamp + "00000000", var(r, "ts").substr(0, 2 + 24));
  clock.advance(5);
  EXPECT_EQ(Lines{}, write());
  EXPECT_EQ("2:" + stamp + "00000000", var(r, "ts").substr(0, 2 + 24));

  structure().evaluate(context.get(), 1);
  clock.advance(-5);
  EXPECT_EQ(Lines{}, write());
  EXPECT_EQ("3:" + stamp + "00000001", var(r, "ts").substr(0, 2 + 24));
}

// ---------------------------------------------------------------------------
// Histories.

TEST_F(VarOpsTest, RecordInstructionsAddMessagesToTheOpenHistory) {
  Res* a = make("a");
  Res* b2 = make("b");
  setVar(a, "v", 8, "x");
  EXPECT_EQ(Lines{kNoResources8},
            go(instRecordResourceHistory, [](WorkItemBuilder& b) -> W { return {b.text("m")}; }));
  EXPECT_EQ(Lines{}, go(instRecordHistory, [](WorkItemBuilder& b) -> W { return {b.text("global")}; }));
  select({a, b2});
  EXPECT_EQ(Lines{}, go(instRecordResourceHistory, [](WorkItemBuilder& b) -> W { return {b.text("m")}; }));
  select({a});
  EXPECT_EQ(Lines{}, go(instRecordVariableHistory, [](WorkItemBuilder& b) -> W { return {b.text("v")}; }));
  EXPECT_EQ(Lines{}, go(instRecordWinningVoteHistory, [](WorkItemBuilder& b) -> W { return {b.text("req")}; }));
  Lines got = openHistory();
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ(":global", got[0]);
  EXPECT_TRUE((got[1] == "a:m" && got[2] == "b:m") || (got[1] == "b:m" && got[2] == "a:m")) << got[1] << got[2];
  EXPECT_EQ("a:QELL6181I Variable v set to 00000008; x", got[3]);
  EXPECT_EQ("a:QELL6183I No votes present for req", got[4]);

  // Footprint names the open history too; the last one stays.
  WorkItemBuilder b(false, false);
  b.footprint(instFootprint, "first").footprint(instFootprint, "second");
  EXPECT_EQ(Lines{}, run(b));
  EXPECT_EQ("second", text(structure().getCurrentHistory()->getFootprint().getHandle()));
}

TEST_F(VarOpsTest, ClearHistoryLogDataReportsWhenNothingWent) {
  Res* a = make("a");
  Res* b2 = make("b");
  auto clear = [](uint32_t uToken, uint32_t fSel) {
    return [=](WorkItemBuilder&) -> W { return {uToken, 0, 0, 0, 0, fSel}; };
  };
  EXPECT_EQ(Lines{kNoResources4}, go(instClearHistoryLogData, clear(0, 1)));
  EXPECT_EQ(Lines{"4:4272:No histories found"}, go(instClearHistoryLogData, clear(0, 0)));
  structure().recordHistory(b2->getId().getHandle(), "about b");
  select({a});
  EXPECT_EQ(Lines{"4:4272:No histories found"}, go(instClearHistoryLogData, clear(0xFFFFFFFFu, 1)));
  EXPECT_EQ(1u, structure().getNumOfHistories());
  EXPECT_EQ(Lines{}, go(instClearHistoryLogData, clear(0xFFFFFFFFu, 0)));
  EXPECT_EQ(0u, structure().getNumOfHistories());
}

TEST_F(VarOpsTest, VariableHistoryMapsAreAddedAndRemoved) {
  auto add = [](WorkItemBuilder& b) -> W { return {b.text("v"), 2, 1, b.text("one"), 2, b.text("two")}; };
  EXPECT_EQ(Lines{kNoConfig}, go(instAddVariableHistory, add));
  openUpdate();
  EXPECT_EQ(Lines{}, go(instAddVariableHistory, add));
  owner->completeConfigUpdate();
  ASSERT_NE(nullptr, structure().locateVariableHistoryMap(QelVariable::locateHandle("v")));
  EXPECT_EQ(Lines{"4:4280:Variable history not found (v: 3)"},
            go(instRemoveVariableHistory, [](WorkItemBuilder& b) -> W { return {b.text("v"), 2, 3, 1}; }));
  ASSERT_NE(nullptr, structure().locateVariableHistoryMap(QelVariable::locateHandle("v")));
  EXPECT_EQ(Lines{}, go(instRemoveVariableHistory, [](WorkItemBuilder& b) -> W { return {b.text("v"), 1, 2}; }));
  EXPECT_EQ(nullptr, structure().locateVariableHistoryMap(QelVariable::locateHandle("v"))) << "the last number went";
  EXPECT_EQ(Lines{"4:4280:Variable history not found (v)"},
            go(instRemoveVariableHistory, [](WorkItemBuilder& b) -> W { return {b.text("v"), 0}; }));
  openUpdate();
  EXPECT_EQ(Lines{}, go(instAddVariableHistory, add));
  owner->completeConfigUpdate();
  EXPECT_EQ(Lines{}, go(instRemoveVariableHistory, [](WorkItemBuilder& b) -> W { return {b.text("v"), 0}; }));
  EXPECT_EQ(nullptr, structure().locateVariableHistoryMap(QelVariable::locateHandle("v"))) << "an empty array";
}

// ---------------------------------------------------------------------------
// Timers and time references.

TEST_F(VarOpsTest, TimersAreCreatedStartedStoppedAndDestroyed) {
  qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2024, 3, 5, 10));
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  auto create = [](const char* action, const char* res, uint32_t mods) {
    return [=](WorkItemBuilder& b) -> W {
      return {b.text("t"), b.text("desc"), action ? b.text(action) : 0u, b.text("delay"), 0, 0, 0,
              res ? b.text(res) : 0u, mods};
    };
  };
  auto start = [](const char* timer, uint32_t first, uint32_t second, const char* ref) {
    return [=](WorkItemBuilder& b) -> W { return {b.text(timer), first, second, ref ? b.text(ref) : 0u}; };
  };
  auto stop = [](WorkItemBuilder& b) -> W { return {b.text("t")}; };
  EXPECT_EQ(Lines{kNoConfig}, go(instCreateTimer, create("GP1", nullptr, 0)));
  openUpdate();
  EXPECT_EQ((Lines{"4:4144:Procedure not found (GP1)",
                   "4:4444:Timer resource not found (nowhere)"}),
            go(instCreateTimer, create("GP1", "nowhere", 0)));
  owner->completeConfigUpdate();
  QelResource::Timer* t = structure().locateTimer(h("t"));
  ASSERT_NE(nullptr, t);
  EXPECT_EQ("GP1", text(t->getActionId().getHandle()));

  struct Case {
    const char* name;
    uint32_t code;
    std::function<W(WorkItemBuilder&)> operands;
    std::vector<QelResource*> selection;
    Lines problems;
    uint32_t uRunning;
  } cases[] = {
      {"unknown timer", instStartTimer, start("none", 2, 5000, nullptr), {r1}, {"8:4432:Timer not found (none)"}, 0},
      {"unknown time reference", instStartTimer, start("t", 2, 5000, "zone"), {r1}, {"8:4504:Time-ref not found (zone)"}, 0},
      {"nothing selected", instStartTimer, start("t", 2, 5000, nullptr), {}, {kNoResources8}, 0},
      {"broken for a start that reads variables", instStartTimer, start("t", 0, 0, nullptr), {r1}, {"8:4444:Timer resource not found (t(nowhere))"}, 0},
      {"a fixed delay is no read", instStartTimer, start("t", 2, 5000, nullptr), {r1, r2}, {}, 2},
      {"running again without override", instStartTimer, start("t", 2, 5000, nullptr), {r1}, {"8:4440:Timer override (t(r1))"}, 2},
      {"stopped on one", instStopTimer, stop, {r1}, {}, 1},
      {"not running there", instStopTimer, stop, {r1, r2}, {"4:4436:Timer is not running (t(r1))"}, 0},
      {"stop with nothing selected", instStopTimer, stop, {}, {kNoResources8}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context->clearResourceSelection();
    for (QelResource* r : c.selection) context->addToResourceSelection(r);
    EXPECT_EQ(c.problems, go(c.code, c.operands));
    EXPECT_EQ(c.uRunning, t->getNumberOfTimeouts());
    if (c.uRunning == 2 && c.problems.empty()) {
      const QelResource::Timer::Timeout* pTimeout = t->locateTimeout(r2);
      ASSERT_NE(nullptr, pTimeout);
      EXPECT_EQ(5000u, pTimeout->getEnd().getTime() - pTimeout->getBeg().getTime()) << "a 5-second timeout";
    }
  }
  EXPECT_EQ(Lines{"4:4432:Timer not found (none)"},
            go(instDestroyTimer, [](WorkItemBuilder& b) -> W { return {b.text("none")}; }));
  EXPECT_EQ(Lines{}, go(instDestroyTimer, stop));
  EXPECT_EQ(nullptr, structure().locateTimer(h("t")));
}

TEST_F(VarOpsTest, TimeReferencesAreSetAndRemoved) {
  auto set = [](uint32_t offset) {
    return [=](WorkItemBuilder& b) -> W { return {b.text("zone"), b.text("a zone"), offset}; };
  };
  EXPECT_EQ(Lines{}, go(instSetTimeRef, set(3600000)));
  QelTime::Ref* ref = structure().locateTimeRef(h("zone"));
  ASSERT_NE(nullptr, ref);
  EXPECT_EQ(3600000u, ref->getOffsetFromGMT());
  EXPECT_EQ(Lines{}, go(instSetTimeRef, set(7200000)));
  EXPECT_EQ(ref, structure().locateTimeRef(h("zone"))) << "the reference is kept";
  EXPECT_EQ(7200000u, ref->getOffsetFromGMT());
  EXPECT_EQ(Lines{}, go(instRemoveTimeRef, [](WorkItemBuilder& b) -> W { return {b.text("zone")}; }));
  EXPECT_EQ(nullptr, structure().locateTimeRef(h("zone")));
  EXPECT_EQ(Lines{"4:4504:Time-ref not found (zone)"},
            go(instRemoveTimeRef, [](WorkItemBuilder& b) -> W { return {b.text("zone")}; }));
}

// ---------------------------------------------------------------------------
// Events.

TEST_F(VarOpsTest, EventsAreDefinedGeneratedIntoTheProxiesTablesAndUndefined) {
  QelAgentProxy* pVorla;
  {
    QelAgentProxy::HostCreation host;
    pVorla = QelAgentProxy::create(QelAgentProxy::kVorlaAgentName);
  }
  ASSERT_NE(nullptr, pVorla);
  Res* s = make("subscriber");
  Res* r = make("res1");
  ASSERT_EQ(1, s->addRelationship("SubscribeEvent/s/4", r->getId().getHandle(), r));
  setVar(r, "v", 9, "nine");
  auto key = [](WorkItemBuilder&) -> W { return {7, 1}; };
  EXPECT_EQ(Lines{"4:4524:Event not found (7:1)"}, go(instUndefineEvent, key));
  select({r});
  EXPECT_EQ(Lines{"8:4524:Event not found (7:1)"}, go(instGenerateEvent, key));
  EXPECT_EQ(nullptr, pVorla->getEventsTable());

  auto define = [](WorkItemBuilder& b) -> W { return {7, 1, 3, 1, 0, 4, b.text("v"), 2, b.text("missing")}; };
  EXPECT_EQ(Lines{}, go(instDefineEvent, define));
  EXPECT_EQ(Lines{}, go(instDefineEvent, define)) << "a redefinition";
  ASSERT_NE(nullptr, structure().locateEvent(7, 1));
  EXPECT_EQ(3u, structure().locateEvent(7, 1)->getParams().numberOfElements());
  EXPECT_EQ(Lines{}, go(instGenerateEvent, key));
  ASSERT_NE(nullptr, pVorla->getEventsTable());
  QelDataVector::OutMsg* pOut = pVorla->getEventsTable()->getOutMsg();
  std::vector<uint32_t> words(pOut->getExternalizedSize(0) / 4);
  pOut->externalize(words.data(), 0, 0, 0);
  const outmsg_test::ReadVector v = outmsg_test::readBack(words.data(), words.size() * 4);
  EXPECT_EQ((Lines{"7|1 {1||0|res1} {4|v|9|nine} {2|missing|0|}"}), tableRows(v, QelDataVector::tidEvents));

  context->clearResourceSelection();
  EXPECT_EQ(Lines{kNoResources4}, go(instGenerateEvent, key));
  EXPECT_EQ(Lines{kNoResources4}, go(instGenerateRequestEvent, [](WorkItemBuilder& b) -> W { return {b.text("q")}; }));
  EXPECT_EQ(Lines{}, go(instUndefineEvent, key));
  EXPECT_EQ(nullptr, structure().locateEvent(7, 1));
  pVorla->getResourceFactory()->deleteResource(pVorla);
}

// ---------------------------------------------------------------------------
// Policy messages.

TEST_F(VarOpsTest, MessagesAreAddedRemovedAndSent) {
  auto add = [](uint32_t nClasses) {
    return [=](WorkItemBuilder& b) -> W {
      W w{b.text("M1"), b.text("text"), nClasses};
      for (uint32_t i = 0; i < nClasses; ++i) w.push_back(b.text("class" + std::to_string(i)));
      return w;
    };
  };
  EXPECT_EQ(Lines{kNoConfig}, go(instAddMessage, add(1)));
  EXPECT_EQ(Lines{kNoConfig}, go(instLoadMessage, [](WorkItemBuilder&) -> W { return {1, 5}; }));
  openUpdate();
  EXPECT_EQ(Lines{"4:4396:No message classes defined (M1)"}, go(instAddMessage, add(0)));
  ASSERT_NE(nullptr, structure().locateMessage(h("M1")));
  EXPECT_EQ(Lines{}, go(instAddMessage, add(2)));
  EXPECT_EQ(2u, structure().locateMessage(h("M1"))->getNumOfClasses());
  EXPECT_EQ(Lines{}, go(instLoadMessage, [](WorkItemBuilder&) -> W { return {1, 5}; }));
  owner->completeConfigUpdate();

  // No "QelGlobals": SendMessage does nothing and says nothing.
  EXPECT_EQ(Lines{}, go(instSendMessage, [](WorkItemBuilder& b) -> W { return {b.text("M1"), 0}; }));
  EXPECT_EQ(Lines{"8:4392:Message not found (M2)"},
            go(instSendMessage, [](WorkItemBuilder& b) -> W { return {b.text("M2"), 0}; }));
  EXPECT_EQ(Lines{kNoResources4},
            go(instSendResourceMessage, [](WorkItemBuilder& b) -> W { return {b.text("M1"), 0}; }));

  // With "QelGlobals": SendMessage sends from it; SendResourceMessage sends
  // from each selected resource and from the globals resource, which,
  // itself selected, sends once.
  QelAgentProxy* p = QelAgentProxy::create("agent");
  ASSERT_NE(nullptr, p);
  p->setVar("comms/address", 0, "addr");
  Res* g = make("QelGlobals");
  Res* r = make("r");
  ASSERT_EQ(1, p->addRelationship("Subscribe/user/class0", g->getId().getHandle(), g));
  ASSERT_EQ(1, p->addRelationship("Subscribe/user/class1", r->getId().getHandle(), r));
  auto rows = [p]() {
    Lines v;
    if (p->getMessagesTable() == nullptr) return v;
    QelDataVector::OutMsg* pOut = p->getMessagesTable()->getOutMsg();
    std::vector<uint32_t> words(pOut->getExternalizedSize(0) / 4);
    pOut->externalize(words.data(), 0, 0, 0);
    v = tableRows(outmsg_test::readBack(words.data(), words.size() * 4), QelDataVector::tidMessages);
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(Lines{}, go(instSendMessage, [](WorkItemBuilder& b) -> W { return {b.text("M1"), 0}; }));
  EXPECT_EQ((Lines{"user|M1|text"}), rows());
  select({g, r});
  EXPECT_EQ(Lines{}, go(instSendResourceMessage, [](WorkItemBuilder& b) -> W { return {b.text("M1"), 0}; }));
  EXPECT_EQ((Lines{"user|M1|text", "user|M1|text {QelGlobals}", "user|M1|text {r}", "user|M1|text {r}"}), rows());

  EXPECT_EQ((Lines{"4:4392:Message not found (M2)"}),
            go(instRemoveMessage, [](WorkItemBuilder& b) -> W { return {2, b.text("M2"), b.text("M1")}; }));
  EXPECT_EQ(nullptr, structure().locateMessage(h("M1"))) << "the loop went on";
  p->getResourceFactory()->deleteResource(p);
}

}  // namespace
