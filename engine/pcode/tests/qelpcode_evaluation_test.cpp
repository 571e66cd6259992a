// The evaluation cycle at the end of a work item, through an updater context:
// the order in which it drains the structure's queues, its phases, the
// bound on its passes, the loop check's report and the harvest.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "binder/qelbind_memory.h"
#include "dvect/qeldvect_inpmsg.h"
#include "group/QelBasicGroup.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_updater.h"
#include "relationship/QelRelationshipClass.h"
#include "resource/QelResourceTriggers.h"
#include "structure/QelStructureProcedure.h"
#include "support/agent_env.h"
#include "support/inpmsg_vectors.h"
#include "support/outmsg_reader.h"
#include "settable_clock.h"
#include "support/traced_problems.h"

namespace {

using namespace modeltest;
using namespace QelPCode;
typedef QelStructure::UpdaterInterpreter::Context UpdaterContext;
typedef std::vector<std::string> Lines;

// What the scenario's objects did, in order.
Lines gLog;

std::string name(const QelResource* r) { return static_cast<const char*>(r->getId().getText()); }

// Global procedures log their run with the resources selected for it.
struct Interpreter : QelStructure::UpdaterInterpreter {
  void setClusterName(BaseContext* pContext, const String& str) override {
    std::string line = std::string("procedure ") + str.getText();
    UpdaterContext::CollOfResources::Cursor c(static_cast<UpdaterContext*>(pContext)->getResourceSelection());
    for (bool f = c.setToFirst(); f; f = c.setToNext()) line += " " + name(c.element());
    gLog.push_back(line);
  }
};

// A group that logs its evaluation.
class LoggedGroup : public QelBasicGroup {
 public:
  class Factory : public QelResourceGroup::Factory {
   public:
    Factory() : QelResourceGroup::Factory("Logged", 1, &cv_pFactory) {}
    void deleteResource(QelResource* pResource) override { delete pResource; }
    QelResourceGroup* createResourceGroup() override { return new LoggedGroup; }
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;
  QelResourceGroup::Factory* getResourceGroupFactory() const override {
    return static_cast<QelResourceGroup::Factory*>(cv_pFactory);
  }
  void handlePersistentUpdate() override {}
  void evaluate() override {
    removeFromEvaluation();
    gLog.push_back("group " + name(this));
  }
};

// A timeout that logs its expiry.
class LoggedTimeout : public QelTimeout {
 public:
  LoggedTimeout(uint32_t uDate, const char* szName) : QelTimeout(uDate, 0, uDate, 0, QelImmStr()), iv_szName(szName) {}
  void processTimeout() override { gLog.push_back(std::string("timeout ") + iv_szName); }

 private:
  const char* iv_szName;
};

// Logs every change of a resource variable.
class LoggedVariable : public Watcher {
 public:
  LoggedVariable(QelResource* r, const char* szVariable, const char* szWhat)
      : Watcher(r, szVariable), iv_szWhat(szWhat) {}
  void variableChanged(QelVariable::ChangeDescriptor* d) override {
    gLog.push_back(std::string(iv_szWhat) + " " + name(d->iv_pResource) + " " +
                   std::to_string(d->iv_pResource->getVariable(d->iv_hVariable)));
  }

 private:
  const char* iv_szWhat;
};

// Date words count years from 1900.
constexpr uint32_t kPast = 100u << 16 | 1u << 8 | 1u;     // 2000-01-01
constexpr uint32_t kFuture = 1099u << 16 | 1u << 8 | 1u;  // 2999-01-01

class EvaluationTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    setupPreprocessor();
    setupExecutive();
    context = std::make_unique<UpdaterContext>(&interpreter);
    context->setRunningLocalProcedure();
    gLog.clear();
  }
  void TearDown() override {
    msg.reset();
    context.reset();
    // Groups go before their nature's factory.
    for (LoggedGroup* g : groups) delete g;
    groupFactory.reset();
    cleanupExecutive();
    cleanupPreprocessor();
    AgentTest::TearDown();
    gLog.clear();
  }
  // Preprocesses and runs a work item's MAIN as the engine does, then its
  // final cycle; the problems reported, as the trace shows them.
  Lines workItem(WorkItemBuilder& b) {
    msg.reset();
    vector = b.build();
    msg = std::make_unique<QelDataVector::InpMsg>(&request, QelStructure::current,
                                                  QelStructure::Procedure::getFactory());
    if (msg->preprocess(context.get(), vector.data(), static_cast<unsigned int>(vector.size() * 4), "WI") != 1)
      return {"not preprocessed"};
    qel_host_trace_clear();
    context->setInpMsg(msg.get());
    context->runMainProcedure(static_cast<Procedure*>(msg->locateProcedure("MAIN")));
    structure().evaluate(context.get(), 1);
    return problems();
  }
  Lines workItem() {
    WorkItemBuilder b(false, false);
    b.footprint(instFootprint, "wi");
    return workItem(b);
  }
  static Lines problems() { return tracedProblems(); }
  // Global procedures whose code sets the cluster name to their id, added
  // by a work item of a configuration update (ranks as given).
  void addGlobalProcedures(std::initializer_list<std::pair<const char*, uint32_t>> procedures) {
    owner->prepareConfigUpdate("cfg", QelConfig::PartialUpdate);
    WorkItemBuilder b(false, false);
    for (const auto& [id, rank] : procedures) {
      WorkItemBuilder g(false, false);
      g.instr(instSetClusterName, {g.text(id)});
      const std::vector<unsigned char> area = g.area(id);
      b.instrWithRaw(instAddGlobalProcedure, {b.text(id), rank, static_cast<uint32_t>(8 + area.size()), 0}, area);
    }
    ASSERT_EQ(Lines{}, workItem(b));
    msg.reset();
    gLog.clear();
  }
  static QelStructure::Procedure* procedure(const char* id) { return structure().locateProcedure(id); }
  LoggedGroup* group(const char* szName) {
    if (!groupFactory) groupFactory = std::make_unique<LoggedGroup::Factory>();
    auto* g = static_cast<LoggedGroup*>(groupFactory->createResourceGroup());
    EXPECT_EQ(g, structure().addResource(g, szName));
    g->setup();
    groups.push_back(g);
    return g;
  }

  QelPart::Request request;
  Interpreter interpreter;
  std::unique_ptr<UpdaterContext> context;
  std::unique_ptr<QelDataVector::InpMsg> msg;
  std::vector<uint32_t> vector;
  std::unique_ptr<LoggedGroup::Factory> groupFactory;
  std::vector<LoggedGroup*> groups;
};

// One scenario through every queue: a variable change of a resource linked
// to a trigger queues its correlation; a request queues a vote; a group is
// queued; a timeout is due; a global procedure of rank 1 waits. The final
// cycle runs procedures, groups, votes, correlations, timeouts in this order
// within a pass, and passes until nothing is left: the satisfied correlation
// queues its action, which the next pass runs for that resource alone.
TEST_F(EvaluationTest, AWorkItemsEndDrainsTheQueuesInPassOrderUntilNothingIsLeft) {
  addGlobalProcedures({{"GP0", 0}, {"GP1", 1}});
  Res* r = make("r");
  Res* s = make("s");
  LoggedGroup* g = group("g");
  gLog.clear();  // what the group's set-up queued is part of the scenario

  QelResource::Trigger* t = structure().createTrigger(str("t").getHandle(), nullptr);
  QelTrigger::Correlation* c = t->createCorrelation("c", QelTrigger::Correlation::twoStateCorrelation, 0);
  c->addOperator(QelTrigger::Correlation::Operator::opEquals << 8, "x", nullptr, 4, nullptr);
  c->setAction(1, procedure("GP0"), str("GP0").getHandle());
  r->linkToTrigger(t, t->getId().getHandle(), source);
  structure().evaluate(context.get(), 0);  // the link's first evaluation
  LoggedVariable corr(r, "correlation/c", "correlation");
  LoggedVariable vote(s, "request/desiredStatus", "vote");
  gLog.clear();

  r->setVarInt("x", 4);  // queues the correlation
  QelResource::Request* q = s->createRequest("desiredStatus", "op", 8, 10, 0);
  ASSERT_TRUE(s->addRequest(q));  // queues the vote
  structure().addForGroupEvaluation(g);
  LoggedTimeout due(kPast, "due"), later(kFuture, "later");
  structure().addTimeout(&due);
  structure().addTimeout(&later);
  procedure("GP1")->addForEvaluation(s);
  ASSERT_TRUE(structure().isEvaluationPending());

  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ((Lines{"procedure GP1 s", "group g", "vote s 2147483656", "correlation r 1", "timeout due",
                   "procedure GP0 r"}),
            gLog);
  EXPECT_FALSE(structure().isEvaluationPending());
  EXPECT_EQ(nullptr, structure().getFirstQueuedProcedure(0));
  EXPECT_EQ(nullptr, structure().getFirstQueuedProcedure(1));
  EXPECT_EQ(&later, structure().getEarliestTimeout()) << "the one not due stays";
  EXPECT_EQ(nullptr, structure().getCurrentContext());
  structure().removeTimeout(&later);
}

// Procedures run rank 1 before rank 0, once per waiting resource with it
// alone selected; a rank-1 procedure queued by a rank-0 run runs before the
// groups of the same pass.
TEST_F(EvaluationTest, ProceduresRunRankByRankOncePerResource) {
  addGlobalProcedures({{"A0", 0}, {"B1", 1}});
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  Res* r3 = make("r3");
  LoggedGroup* g = group("g");
  structure().evaluate(context.get(), 0);
  gLog.clear();

  procedure("A0")->addForEvaluation(r1);
  procedure("A0")->addForEvaluation(r2);
  procedure("A0")->addForEvaluation(r1);  // once
  procedure("B1")->addForEvaluation(r3);
  structure().addForGroupEvaluation(g);
  // A0's first run queues r1 for B1: a watcher on the cluster name would be
  // one more object; the interpreter stands in.
  struct Requeue : Interpreter {
    void setClusterName(BaseContext* pContext, const String& str) override {
      Interpreter::setClusterName(pContext, str);
      if (std::string(str.getText()) == "A0" && !fDone) {
        fDone = true;
        QelStructure::current->locateProcedure("B1")->addForEvaluation(QelStructure::current->locateResource("r2"));
      }
    }
    bool fDone = false;
  } requeue;
  UpdaterContext other(&requeue);
  other.setRunningLocalProcedure();
  structure().evaluate(&other, 0);
  const Lines expected = {"procedure B1 r3", "procedure A0 r1", "procedure A0 r2", "procedure B1 r2", "group g"};
  // Resources run in the identity order of their set.
  Lines sorted = gLog;
  if (r2 < r1) std::swap(sorted[1], sorted[2]);
  EXPECT_EQ(expected, sorted);
  EXPECT_EQ(0u, procedure("A0")->getNumberOfPendingResources());
}

// Correlations drain one rank a pass, lowest first: one of rank 3 that a
// rank-5 evaluation queues runs in the next pass, before rank 6.
TEST_F(EvaluationTest, ACorrelationQueuedAtALowerRankRunsInTheNextPass) {
  Res* r = make("r");
  QelResource::Trigger* t = structure().createTrigger(str("t").getHandle(), nullptr);
  typedef QelTrigger::Correlation Correlation;
  auto correlation = [&](const char* id, uint32_t rank, const char* var, int32_t value) {
    Correlation* c = t->createCorrelation(id, Correlation::twoStateCorrelation, rank);
    c->addOperator(Correlation::Operator::opEquals << 8, var, nullptr, value, nullptr);
  };
  correlation("c5", 5, "x", 4);
  correlation("c6", 6, "x", 4);
  correlation("c3", 3, "correlation/c5", 1);
  r->linkToTrigger(t, t->getId().getHandle(), source);
  structure().evaluate(context.get(), 0);
  LoggedVariable c3(r, "correlation/c3", "c3"), c5(r, "correlation/c5", "c5"), c6(r, "correlation/c6", "c6");
  gLog.clear();
  r->setVarInt("x", 4);
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ((Lines{"c5 r 1", "c3 r 1", "c6 r 1"}), gLog);
}

// The cycle ends although a permanent timer's timeout re-arms due at once
// and a correlation stays listed; the phase loop ends at a last phase of
// 0xFFFFFFFF instead of wrapping.
TEST_F(EvaluationTest, CyclesAreBounded) {
  struct Rearming : QelTimeout {
    Rearming() : QelTimeout(kPast, 0, kPast, 0, QelImmStr()) {}
    void processTimeout() override {
      ++nFired;
      QelStructure::current->addTimeout(this);  // due again at once
    }
    int nFired = 0;
  } rearming;
  structure().addTimeout(&rearming);
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ(1, rearming.nFired);
  EXPECT_FALSE(structure().areTimeoutsMarkedForEvaluation());
  // The next marked cycle fires it again, once.
  structure().processTimeouts();
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ(2, rearming.nFired);
  structure().removeTimeout(&rearming);

  Res* cluster = make("Cluster");
  cluster->setVar("actual/eval/phase", static_cast<int32_t>(0xFFFFFFFEu), nullptr);
  cluster->setVar("maximal/eval/phase", static_cast<int32_t>(0xFFFFFFFFu), nullptr);
  LoggedVariable phase(cluster, "actual/eval/phase", "phase");
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ(1, std::count(gLog.begin(), gLog.end(), "phase Cluster 4294967295"));
  ASSERT_FALSE(gLog.empty());
  EXPECT_EQ("phase Cluster 0", gLog.back());
}

// Phases: "Cluster"'s actual phase runs from its value to the maximal one,
// each phase draining the queues, and is cleared at the end; work queued by
// the clearing waits for the next cycle.
TEST_F(EvaluationTest, EveryPhaseDrainsTheQueuesAndThePhaseIsClearedAtTheEnd) {
  addGlobalProcedures({{"GP", 0}});
  Res* cluster = make("Cluster");
  cluster->setVarInt("maximal/eval/phase", 2);
  struct PhaseQueues : LoggedVariable {
    using LoggedVariable::LoggedVariable;
    void variableChanged(QelVariable::ChangeDescriptor* d) override {
      LoggedVariable::variableChanged(d);
      // Each phase brings work of its own.
      QelStructure::current->locateProcedure("GP")->addForEvaluation(d->iv_pResource);
    }
  } phase(cluster, "actual/eval/phase", "phase");
  procedure("GP")->addForEvaluation(cluster);  // phase 0's work
  gLog.clear();
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ((Lines{"procedure GP Cluster", "phase Cluster 1", "procedure GP Cluster", "phase Cluster 2",
                   "procedure GP Cluster", "phase Cluster 0"}),
            gLog);
  EXPECT_EQ(0u, cluster->getVarInt("actual/eval/phase"));
  EXPECT_EQ(procedure("GP"), structure().getFirstQueuedProcedure(0));
}

// A loop created by the work item is broken by the final cycle's check and
// reported in that work item's response: 12, "Relationship loop detected".
TEST_F(EvaluationTest, TheLoopCheckReportsIntoTheWorkItemsResponse) {
  Res* a = make("a");
  Res* b = make("b");
  QelRelationshipClass* k = structure().createRelationshipClass("DependsOnClass");
  k->addRelationship("DependsOn", QelRelationship::FORWARD, 0);
  ASSERT_EQ(1, a->addRelationship("DependsOn", b->getId().getHandle(), b));
  ASSERT_EQ(1, b->addRelationship("DependsOn", a->getId().getHandle(), a));
  ASSERT_TRUE(structure().isCheckForRelationshipLoopsPending());
  const Lines reported = workItem();
  ASSERT_EQ(1u, reported.size());
  EXPECT_EQ(0u, reported[0].find("12:4488:Relationship loop detected")) << reported[0];
  EXPECT_NE(std::string::npos, reported[0].find("REL-CLASS: DependsOnClass")) << reported[0];
  EXPECT_EQ(12u, context->getRetCode());
  EXPECT_FALSE(structure().isCheckForRelationshipLoopsPending());
  // Checked once: the next work item reports nothing.
  context->resetRetCode();
  EXPECT_EQ(Lines{}, workItem());
}

// The binder's bookkeeping: a bound resource's participation flag is 1
// until the next cycle resets it; a suspended reset skips one cycle; a
// resource that goes leaves the bind-loop list.
TEST_F(EvaluationTest, BindParticipationIsResetByTheNextCycleUnlessSuspended) {
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  structure().addForBinding(r1);
  structure().addForBinding(r2);
  structure().addForBinding(r1);  // once
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ(1u, r1->getVarInt("flag/bind/participation"));
  EXPECT_EQ((std::vector<QelResource*>{r1, r2}), structure().getBindLoopProtectionData());
  structure().setSuspendResetBindLoopProtection(true);
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ(1u, r2->getVarInt("flag/bind/participation")) << "suspended for one cycle";
  delete r1;
  EXPECT_EQ((std::vector<QelResource*>{r2}), structure().getBindLoopProtectionData());
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ(0u, r2->getVarInt("flag/bind/participation"));
  EXPECT_TRUE(structure().getBindLoopProtectionData().empty());
}

// Nothing marks a timeout that falls due between two work items: the next
// harvesting cycle compares the earliest timeout with the clock and fires
// it; a cycle of the Evaluate instruction does not.
TEST_F(EvaluationTest, ATimeoutDueBetweenWorkItemsFiresAtTheNextHarvestingCycle) {
  qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2020, 1, 1));
  constexpr uint32_t kJan2 = 120u << 16 | 1u << 8 | 2u;  // 2020-01-02
  LoggedTimeout tomorrow(kJan2, "tomorrow");
  structure().addTimeout(&tomorrow);
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ(Lines{}, gLog) << "not due yet";
  EXPECT_FALSE(structure().areTimeoutsMarkedForEvaluation());
  clock.advance(2 * 86400);
  structure().evaluate(context.get(), 0);
  EXPECT_EQ(Lines{}, gLog) << "only harvesting cycles look at the clock";
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ(Lines{"timeout tomorrow"}, gLog);
  EXPECT_EQ(nullptr, structure().getEarliestTimeout());
}

// The timestamp id: the start stamp's words and a counter in 24 upper-case
// hexadecimal digits; one id for the whole work item, released by its
// harvesting cycle; a text still held elsewhere moves the counter on.
TEST_F(EvaluationTest, TheWorkItemTimestampIdLastsUntilTheHarvest) {
  EXPECT_EQ(nullptr, structure().getWorkitemTimestampIdHandle()) << "no context";
  qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2020, 1, 1, 12, 34, 56));
  context->recordStartTime();
  structure().setCurrentContext(context.get());
  QelImmStr::Handle* h = structure().getWorkitemTimestampIdHandle();
  ASSERT_NE(nullptr, h);
  EXPECT_STREQ("007801010C22DAC000000000", static_cast<const char*>(QelImmStr::getText(h)));
  EXPECT_EQ(h, structure().getWorkitemTimestampIdHandle()) << "one id a work item";
  structure().evaluate(context.get(), 0);
  EXPECT_EQ(h, structure().getWorkitemTimestampIdHandle()) << "kept without harvest";
  QelImmStr::incUsage(h);  // a variable holds the text
  structure().evaluate(context.get(), 1);
  EXPECT_EQ(1u, QelImmStr::getUsage(h)) << "released by the harvest";
  QelImmStr::Handle* next = structure().getWorkitemTimestampIdHandle();
  EXPECT_STREQ("007801010C22DAC000000001", static_cast<const char*>(QelImmStr::getText(next)));
  structure().releaseWorkitemTimestampId();
  QelImmStr::decUsage(h);
  structure().setCurrentContext(nullptr);
}

// Exceptions: one raised in a global procedure's run is caught by that run,
// recorded as 12 on the cycle's context, and the other waiting resources
// still run; one raised by another step leaves the cycle with the context
// current before put back and the rest still queued.
TEST_F(EvaluationTest, ExceptionsInTheCycle) {
  addGlobalProcedures({{"GP", 0}});
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  struct Throwing : Interpreter {
    void setClusterName(BaseContext* pContext, const String& str) override {
      Interpreter::setClusterName(pContext, str);
      if (gLog.size() == 1) throw std::runtime_error("boom");
    }
  } throwing;
  UpdaterContext c(&throwing);
  c.setRunningLocalProcedure();
  procedure("GP")->addForEvaluation(r1);
  procedure("GP")->addForEvaluation(r2);
  qel_host_trace_clear();
  structure().evaluate(&c, 1);
  EXPECT_EQ(2u, gLog.size()) << "both resources ran";
  EXPECT_EQ(12u, c.getRetCode());
  const Lines reported = problems();
  ASSERT_EQ(1u, reported.size());
  EXPECT_NE(std::string::npos, reported[0].find("EXCEPTION DURING INSTRUCTION: boom")) << reported[0];
  EXPECT_EQ(nullptr, structure().getCurrentContext());

  struct ThrowingGroup : LoggedGroup {
    void evaluate() override { throw std::runtime_error("group"); }
  };
  ThrowingGroup* g = new ThrowingGroup;
  if (!groupFactory) groupFactory = std::make_unique<LoggedGroup::Factory>();
  ASSERT_EQ(g, structure().addResource(g, "g"));
  g->setup();
  groups.push_back(g);
  LoggedGroup* later = group("later");
  structure().addForGroupEvaluation(g);
  structure().addForGroupEvaluation(later);
  EXPECT_THROW(structure().evaluate(context.get(), 1), std::runtime_error);
  EXPECT_EQ(nullptr, structure().getCurrentContext());
  EXPECT_TRUE(structure().isQueuedForGroupEvaluation(later));
  structure().removeFromGroupEvaluation(g);
}

// DstSwitched: local time references take the platform's offset now, and
// the timeouts bound to them move; the operand is not used.
TEST_F(EvaluationTest, DstSwitchedRefreshesTheLocalTimeReferences) {
  QelTime::Ref* local =
      new QelTime::Ref(QelImmStr("local", QelStructure::current).getHandle(), nullptr, QelTime::kLocalOffset);
  structure().addOrReplaceTimeRef(local);
  constexpr uint32_t kNoon = 12u << 24;
  QelTimeout timeout(kFuture, kNoon, kFuture, kNoon, local);
  structure().addTimeout(&timeout);
  WorkItemBuilder b(false, false);
  b.instr(instDstSwitched, {0});
  QelTime::setLocalOffsetFromGMTForTest(3600u * 1000u);  // one hour ahead of GMT
  const Lines reported = workItem(b);
  QelTime::setLocalOffsetFromGMTForTest(0);
  EXPECT_EQ(Lines{}, reported);
  EXPECT_EQ(3600u * 1000u, local->getOffsetFromGMT());
  EXPECT_EQ(11u << 24, timeout.getTimeoutTime()) << "local noon is 11:00 GMT now";
  structure().removeTimeout(&timeout);
}

// A global procedure's usage row: its id, its configuration source, then
// its owners as an action, those of slot 1 (type 2) before those of slot 0
// (type 1).
TEST_F(EvaluationTest, AGlobalProceduresUsageListsItsOwnersBySlot) {
  addGlobalProcedures({{"GP", 0}});
  QelResource::Trigger* t = structure().createTrigger(str("t").getHandle(), nullptr);
  t->setAction(1, procedure("GP"), str("GP").getHandle());
  QelTrigger::Correlation* c = t->createCorrelation("c", QelTrigger::Correlation::twoStateCorrelation, 0);
  c->setAction(0, procedure("GP"), str("GP").getHandle());
  // The table's descriptor: two fixed columns, two block columns (on the
  // fixture's request partition).
  const std::vector<unsigned int> words = {24 + 8 * 2 + 4 * 2,
                                           1,
                                           0x80000001u,
                                           0,
                                           2,
                                           QelStructure::Procedure::ProcedureId,
                                           0,
                                           QelStructure::Procedure::ConfigName,
                                           0,
                                           2,
                                           QelTrigger::Action::ActionOwnerName,
                                           QelTrigger::Action::ActionOwnerType};
  QelDataVector::OutMsg out(nullptr, nullptr, QelStructure::current, nullptr, 0, 0);
  QelDataVector::OutMsg::Table* pTable =
      out.addTable(reinterpret_cast<const QelDataVector::TableDescriptor*>(words.data()), nullptr, 1);
  procedure("GP")->queryUsage(pTable);
  std::vector<unsigned int> externalized(out.getExternalizedSize(0) / 4);
  out.externalize(externalized.data(), 0, 0, 0);
  outmsg_test::ReadVector v = outmsg_test::readBack(externalized.data(), externalized.size() * 4);
  ASSERT_EQ(1u, v.tables.size());
  const auto& table = v.tables[0];
  ASSERT_EQ(1u, table.rows.size());
  EXPECT_EQ("GP", v.texts.at(table.rows[0][0]));
  EXPECT_EQ("cfg", v.texts.at(table.rows[0][1]));
  ASSERT_EQ(2u, table.blocks[0].size());
  EXPECT_EQ("t", v.texts.at(table.blocks[0][0][0]));
  EXPECT_EQ(2u, table.blocks[0][0][1]);
  EXPECT_EQ("c", v.texts.at(table.blocks[0][1][0]));
  EXPECT_EQ(1u, table.blocks[0][1][1]);
}

// A result change queues the action of the new state for the resource,
// unless the other state's action is still pending for it, which is
// withdrawn instead; the cycle runs what is left.
TEST_F(EvaluationTest, CorrelationResultsQueueTheirStatesActions) {
  addGlobalProcedures({{"SAT", 0}, {"UNSAT", 0}});
  Res* r = make("r");
  QelResource::Trigger* t = structure().createTrigger(str("t").getHandle(), nullptr);
  QelTrigger::Correlation* c = t->createCorrelation("c", QelTrigger::Correlation::twoStateCorrelation, 0);
  c->addOperator(QelTrigger::Correlation::Operator::opEquals << 8, "x", nullptr, 4, nullptr);
  c->setAction(1, procedure("SAT"), str("SAT").getHandle());
  c->setAction(0, procedure("UNSAT"), str("UNSAT").getHandle());
  r->linkToTrigger(t, t->getId().getHandle(), source);
  structure().evaluateCorrelations();
  EXPECT_FALSE(procedure("UNSAT")->isEvaluationPending(r)) << "0 on no variable is no change";
  r->setVarInt("x", 4);
  structure().evaluateCorrelations();
  EXPECT_TRUE(procedure("SAT")->isEvaluationPending(r));
  r->setVarInt("x", 5);
  structure().evaluateCorrelations();
  EXPECT_FALSE(procedure("SAT")->isEvaluationPending(r)) << "withdrawn";
  EXPECT_FALSE(procedure("UNSAT")->isEvaluationPending(r)) << "and nothing queued";
  r->setVarInt("x", 4);
  EXPECT_EQ(Lines{}, workItem());
  r->setVarInt("x", 5);
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ((Lines{"procedure SAT r", "procedure UNSAT r"}), gLog);
}

// Every cycle's bind-loop reset is a bind history line: the names of the
// resources reset, each followed by a blank, in list order; or that the
// reset was suppressed.
TEST_F(EvaluationTest, TheBindLoopResetIsRecordedInTheBindHistory) {
  // The structure's own binder memory, which its bind steps make current.
  QelBinderMemory& memory = *structure().getBinderMemory();
  QelBinderMemory::current = &memory;
  Lines history;
  // Only the reset lines: the bind cycles between them write their own.
  memory.setHistorySink(
      [](void* ctx, uint32_t, const char* text) {
        if (strncmp(text, " Reset Resources bind flag", 26) == 0) static_cast<Lines*>(ctx)->push_back(text);
      },
      &history);
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  EXPECT_EQ(Lines{}, workItem());
  structure().addForBinding(r1);
  structure().addForBinding(r2);
  EXPECT_EQ(Lines{}, workItem());
  structure().setSuspendResetBindLoopProtection(true);
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ(Lines{}, workItem());
  EXPECT_EQ((Lines{" Reset Resources bind flag ", " Reset Resources bind flag ",
                   " Reset Resources bind flag suppressed", " Reset Resources bind flag r1 r2 "}),
            history);
}

}  // namespace
