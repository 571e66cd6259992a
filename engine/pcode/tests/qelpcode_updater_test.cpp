// The updater interpreter through preprocessed work items run in an updater
// context over a structure with a configuration owner: the gates of the
// updating instructions, resource creation and destruction, global
// procedures, footprint, cluster name, configuration update modes, binding,
// and the out messages handed to the host at the end of a work item.
#include "pcode/qelpcode_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_preprocessor.h"
#include "resource/QelResourceInstance.h"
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

const char* const kNoResources4 = "4:4100:No resources selected";
const char* const kNoResources8 = "8:4100:No resources selected";
const char* const kNoAgents4 = "4:4112:No agents selected";
const char* const kNoAgents8 = "8:4112:No agents selected";
const char* const kNoConfig = "8:4204:Configuration update mode is not set";
const char* const kUnsupported = "8:4264:Unsupported instruction";

class UpdaterTest : public UpdaterFixture {};

// With no configuration update and empty selections, every gated
// instruction reports its first failing gate alone; instructions without a
// gate reach their operation (which reports what it misses, or, not built
// yet, "Unsupported instruction").
TEST_F(UpdaterTest, GatesReportTheFirstThatFailsAndNothingElse) {
  struct Case {
    const char* name;
    uint32_t code;
    W (*operands)(WorkItemBuilder&);
    const char* expected;
  } cases[] = {
      {"AddRelationship", instAddRelationship, [](WorkItemBuilder& b) -> W { return {b.text("rel"), b.text("r")}; },
       kNoConfig},
      {"CreateResource", instCreateResource, [](WorkItemBuilder& b) -> W { return {b.text("r")}; }, kNoConfig},
      {"AddGroupMember", instAddGroupMember, [](WorkItemBuilder& b) -> W { return {1, b.text("m")}; }, kNoConfig},
      {"LinkToAgent", instLinkToAgent, [](WorkItemBuilder& b) -> W { return {1, b.text("role")}; }, kNoResources4},
      {"SetVariable", instSetVariable, [](WorkItemBuilder& b) -> W { return {1, b.text("v"), 3, b.text("t")}; },
       kNoResources4},
      {"DestroyResource", instDestroyResource, [](WorkItemBuilder&) -> W { return {}; }, kNoResources4},
      {"RecordResourceHistory", instRecordResourceHistory, [](WorkItemBuilder& b) -> W { return {b.text("m")}; },
       kNoResources8},
      {"WriteTimestamp", instWriteTimestamp, [](WorkItemBuilder& b) -> W { return {b.text("v")}; }, kNoResources8},
      {"Bind", instBind, [](WorkItemBuilder&) -> W { return {}; }, kNoResources8},
      {"Unbind", instUnbind, [](WorkItemBuilder&) -> W { return {}; }, kNoResources8},
      {"SendResourceMessage", instSendResourceMessage,
       [](WorkItemBuilder& b) -> W { return {b.text("m"), 1, b.text("p")}; }, kNoResources4},
      {"SendMessage", instSendMessage, [](WorkItemBuilder& b) -> W { return {b.text("m"), 1, b.text("p")}; },
       "8:4392:Message not found (m)"},
      {"ClearHistoryLogData 0", instClearHistoryLogData,
       [](WorkItemBuilder&) -> W { return {0, 0, 0, 0x007E0C1Au, 0x05060000u, 0}; }, "4:4272:No histories found"},
      {"ClearHistoryLogData 1", instClearHistoryLogData,
       [](WorkItemBuilder&) -> W { return {0, 0, 0, 0x007E0C1Au, 0x05060000u, 1}; }, kNoResources4},
      {"SetGroupPolicy", instSetGroupPolicy, [](WorkItemBuilder& b) -> W { return {1, b.text("PASSIVE=YES")}; },
       kNoAgents8},
      {"RemoveGroupMember", instRemoveGroupMember, [](WorkItemBuilder& b) -> W { return {1, b.text("m")}; },
       kNoAgents8},
      {"RemoveTimeRef", instRemoveTimeRef, [](WorkItemBuilder& b) -> W { return {b.text("t")}; },
       "4:4504:Time-ref not found (t)"},
      {"CompleteConfiguration", instCompleteConfiguration, [](WorkItemBuilder&) -> W { return {}; }, kNoConfig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines{c.expected}, run(c.code, c.operands));
  }
  // With resources selected, the agent gate comes next.
  make("r");
  context->addToResourceSelection(structure().locateResource("r"));
  EXPECT_EQ(Lines{kNoAgents4}, run(instLinkToAgent, [](WorkItemBuilder& b) -> W { return {1, b.text("role")}; }));
  // With an update open, AddRelationship passes its gates.
  openUpdate();
  EXPECT_EQ(Lines{},
            run(instAddRelationship, [](WorkItemBuilder& b) -> W { return {b.text("rel"), b.text("r")}; }));
}

TEST_F(UpdaterTest, CreateResourceSelectsWhatItCreatesOrFindsAndDestroyResourceEmptiesTheSelections) {
  make("old");
  openUpdate();
  QelConfig::Source* cfg = owner->locateConfigSource("cfg");
  context->addToResourceSelection(structure().locateResource("old"));
  EXPECT_EQ(Lines{}, run(instCreateResource, [](WorkItemBuilder& b) -> W { return {b.text("new/one")}; }));
  EXPECT_EQ(Lines{"new/one"}, selected());
  QelResource* r = structure().locateResource("new/one");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(QelResourceInstance::cv_pFactory, r->getConfigObjectFactory());
  EXPECT_EQ(cfg, r->getConfigSource());

  // An existing plain resource is only re-declared in the update.
  Res* old = static_cast<Res*>(structure().locateResource("old"));
  EXPECT_EQ(Lines{}, run(instCreateResource, [](WorkItemBuilder& b) -> W { return {b.text("old")}; }));
  EXPECT_EQ(Lines{"old"}, selected());
  EXPECT_EQ(old, structure().locateResource("old"));
  EXPECT_EQ(cfg, old->getConfigSource());

  // A refused path.
  EXPECT_EQ(Lines{"8:4224:Resource could not be created (/abs)"},
            run(instCreateResource, [](WorkItemBuilder& b) -> W { return {b.text("/abs")}; }));
  EXPECT_EQ(Lines{"old"}, selected()) << "a failed creation leaves the selection";

  // Two agents and a resource destroyed: both selections end without them.
  Agent* a1 = makeAgent("a1");
  Agent* a2 = makeAgent("a2");
  for (QelResource* p : {static_cast<QelResource*>(a1), static_cast<QelResource*>(a2), r})
    context->addToResourceSelection(p);
  context->addToAgentSelection(a1);
  context->addToAgentSelection(a2);
  EXPECT_EQ(Lines{}, run(instDestroyResource));
  EXPECT_TRUE(context->isResourceSelectionEmpty());
  EXPECT_TRUE(context->isAgentSelectionEmpty());
  for (const char* n : {"a1", "a2", "old", "new/one"}) EXPECT_EQ(nullptr, structure().locateResource(n)) << n;
}

// A resource of the name but another nature (an agent proxy) is replaced by
// a plain resource; the proxy leaves the agent selection as it goes.
TEST_F(UpdaterTest, CreateResourceReplacesAnotherNatureAndForgetsItsSelection) {
  QelAgentProxy* pProxy = QelAgentProxy::create("px");
  ASSERT_NE(nullptr, pProxy);
  context->addToAgentSelection(pProxy);
  context->addToResourceSelection(pProxy);
  openUpdate();
  EXPECT_EQ(Lines{}, run(instCreateResource, [](WorkItemBuilder& b) -> W { return {b.text("px")}; }));
  QelResource* r = structure().locateResource("px");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(nullptr, r->castToAgent());
  EXPECT_TRUE(context->isAgentSelectionEmpty());
  EXPECT_EQ(Lines{"px"}, selected());
  // The structure's own form makes an agent proxy in "ExternalAgents" and
  // gives it back when asked again.
  QelResource* p = structure().createResource("agent/x", 1, nullptr);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(owner->locateConfigSource("ExternalAgents"), p->getConfigSource());
  EXPECT_EQ(p, structure().createResource("agent/x", 1, nullptr));
}

TEST_F(UpdaterTest, ConfigurationUpdateOpensOnceCompletesAndDeletesItsSource) {
  EXPECT_EQ(Lines{}, run(instUpdateConfiguration, [](WorkItemBuilder& b) -> W { return {1, b.text("A")}; }));
  QelConfig::Source* a = owner->locateConfigSource("A");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, owner->getUpdateConfigSource());
  EXPECT_EQ(Lines{"8:4248:Configuration update mode is still set"},
            run(instUpdateConfiguration, [](WorkItemBuilder& b) -> W { return {1, b.text("B")}; }));
  EXPECT_EQ(a, owner->getUpdateConfigSource());
  EXPECT_EQ(Lines{}, run(instCompleteConfiguration));
  EXPECT_EQ(nullptr, owner->getUpdateConfigSource());

  // Deleting the source in update closes the update first; its resources
  // leave the selection as they go; a following AddRelationship fails the
  // config gate.
  openUpdate("A");
  EXPECT_EQ(Lines{}, run(instCreateResource, [](WorkItemBuilder& b) -> W { return {b.text("ra")}; }));
  make("kept");
  context->addToResourceSelection(structure().locateResource("kept"));
  EXPECT_EQ(Lines{}, run(instDeleteConfiguration, [](WorkItemBuilder& b) -> W { return {b.text("A")}; }));
  EXPECT_EQ(nullptr, owner->locateConfigSource("A"));
  EXPECT_EQ(nullptr, structure().locateResource("ra"));
  EXPECT_EQ(Lines{"kept"}, selected());
  EXPECT_EQ(Lines{kNoConfig},
            run(instAddRelationship, [](WorkItemBuilder& b) -> W { return {b.text("rel"), b.text("kept")}; }));
  EXPECT_EQ(Lines{"4:4252:Configuration source not found (A)"},
            run(instDeleteConfiguration, [](WorkItemBuilder& b) -> W { return {b.text("A")}; }));
}

TEST_F(UpdaterTest, FootprintAndClusterNameAreSet) {
  WorkItemBuilder b(false, false);
  b.footprint(instFootprint, "first").footprint(instFootprint, "second");
  b.instr(instSetClusterName, {b.text("CL1")});
  EXPECT_EQ(Lines{}, run(b));
  EXPECT_STREQ("second", context->getFootprint());
  EXPECT_EQ("CL1", text(structure().getClusterName().getHandle()));
}

// A global procedure brought by a work item: refused without an update,
// added with one, run through the context's instruction loop after its
// vector is gone, and removed by id with unknown ids reported.
TEST_F(UpdaterTest, GlobalProceduresAreAddedRunAndRemoved) {
  auto addGlobal = [](WorkItemBuilder& b, const char* id, const std::vector<unsigned char>& area) {
    b.instrWithRaw(instAddGlobalProcedure, {b.text(id), 1, static_cast<uint32_t>(8 + area.size()), 0}, area);
  };
  WorkItemBuilder g(false, false);
  g.instr(instSetClusterName, {g.text("FROM-GP")});
  const std::vector<unsigned char> area1 = g.area("GP1"), area2 = g.area("GP2"), area3 = g.area("GP3");

  WorkItemBuilder refused(false, false);
  addGlobal(refused, "GP1", area1);
  EXPECT_EQ(Lines{kNoConfig}, run(refused));

  openUpdate();
  WorkItemBuilder b(false, false);
  addGlobal(b, "GP1", area1);
  addGlobal(b, "GP2", area2);
  addGlobal(b, "GP3", area3);
  EXPECT_EQ(Lines{}, run(b));
  msg.reset();
  QelStructure::Procedure* gp1 = structure().locateProcedure("GP1");
  ASSERT_NE(nullptr, gp1);
  EXPECT_TRUE(gp1->isGlobal());
  EXPECT_EQ(1u, gp1->getEvaluationRank());
  EXPECT_FALSE(structure().addProcedure(gp1, 0)) << "already global";
  // Configuration objects of the update's source, of the nature "Procedure".
  EXPECT_EQ(owner->locateConfigSource("cfg"), gp1->getConfigSource());
  EXPECT_EQ("Procedure", text(gp1->getNatureId().getHandle()));
  IString strId;
  gp1->getConfigObjectId(strId);
  EXPECT_STREQ("GP1", strId.c_str());

  context->runMainProcedure(gp1);
  EXPECT_EQ("FROM-GP", text(structure().getClusterName().getHandle()));
  EXPECT_EQ(nullptr, structure().getCurrentContext());

  EXPECT_EQ(Lines{"4:4144:Procedure not found (nope)"},
            run(instRemoveGlobalProcedure, [](WorkItemBuilder& b) -> W {
              return {3, b.text("GP1"), b.text("nope"), b.text("GP3")};
            }));
  EXPECT_EQ(nullptr, structure().locateProcedure("GP1"));
  EXPECT_NE(nullptr, structure().locateProcedure("GP2"));
  EXPECT_EQ(nullptr, structure().locateProcedure("GP3"));
  // The id names no procedure of the work item (the nested one is GPY).
  WorkItemBuilder other(false, false);
  addGlobal(other, "GPX", g.area("GPY"));
  EXPECT_EQ(Lines{"8:4144:Procedure not found (GPX)"}, run(other));
  // The source that made them global takes the rest with it.
  owner->completeConfigUpdate();
  QelConfig::Source* pSource = owner->locateConfigSource("cfg");
  pSource->getConfigSourceFactory()->deleteConfigSource(pSource);
  EXPECT_EQ(nullptr, structure().locateProcedure("GP2"));
}

TEST_F(UpdaterTest, BindQueuesTheSelectedResources) {
  Res* a = make("a");
  context->addToResourceSelection(a);
  EXPECT_EQ(Lines{}, run(instBind));
  EXPECT_EQ(Lines{kUnsupported}, run(instUnbind));
}

// Events out messages go to the host once each, in creation order; orders
// and messages out messages and empty ones are dropped; reset and the
// context's end drop what is left.
class OutMsgTest : public UpdaterTest {
 protected:
  typedef QelAgentProxy::OutMsg OutMsg;
  OutMsg* out(OutMsg::ContentsType type, uint32_t uTag, uint32_t uWords = 4) {
    std::unique_ptr<uint32_t[]> data;
    if (uWords != 0) {
      data.reset(new uint32_t[uWords]());
      data[0] = QelDataVector::boSameOrder;
      data[2] = uWords * 4;
      data[3] = uTag;
    }
    return new OutMsg("addr", std::move(data), uWords * 4, type, context.get());
  }
  static std::vector<uint32_t> published() {
    std::vector<uint32_t> v;
    for (unsigned int i = 0; i < qel_host_events_count(); ++i)
      v.push_back(static_cast<const uint32_t*>(qel_host_events_data(i, nullptr))[3]);
    return v;
  }
};

TEST_F(OutMsgTest, OnlyEventsWithDataArePublishedInOrder) {
  int nHooked = 0;
  qel_host_set_events_hook([](const void*, void* p) { ++*static_cast<int*>(p); }, &nHooked);
  out(OutMsg::EVENTS, 1);
  out(OutMsg::ORDERS, 2);
  out(OutMsg::EVENTS, 3, 0);
  out(OutMsg::MESSAGES, 4);
  out(OutMsg::EVENTS, 5);
  context->sendAgentProxyOutMsgs();
  qel_host_set_events_hook(nullptr, nullptr);
  EXPECT_EQ((std::vector<uint32_t>{1, 5}), published());
  EXPECT_EQ(2, nHooked);
  EXPECT_TRUE(context->getAgentProxyOutMsgs().isEmpty());
  context->sendAgentProxyOutMsgs();
  EXPECT_EQ(2u, qel_host_events_count());

  out(OutMsg::EVENTS, 6);
  context->reset();
  EXPECT_TRUE(context->getAgentProxyOutMsgs().isEmpty());
  out(OutMsg::EVENTS, 7);
  context.reset();  // frees the buffer (checked by the sanitizer)
  EXPECT_EQ(2u, qel_host_events_count());
}

// The harvest at the end of a work item turns a proxy's events into an out
// message of the context; Evaluate does not harvest.
TEST_F(OutMsgTest, TheEndOfTheWorkItemHarvestsEventsEvaluateDoesNot) {
  QelAgentProxy* pProxy = QelAgentProxy::create("px");
  ASSERT_NE(nullptr, pProxy);
  pProxy->setVariable(str("comms/address").getHandle(), 1, "node1", 0, nullptr);
  pProxy->getEventTable(7, 8);
  EXPECT_EQ(Lines{}, run(instEvaluate));
  EXPECT_TRUE(context->getAgentProxyOutMsgs().isEmpty());
  structure().evaluate(context.get(), 1);
  ASSERT_EQ(1u, context->getAgentProxyOutMsgs().numberOfElements());
  context->sendAgentProxyOutMsgs();
  EXPECT_EQ(1u, qel_host_events_count());
  EXPECT_EQ(nullptr, structure().getCurrentContext());
}

// An operation that throws: the outermost run reports it, and the structure
// has no current context afterwards; nothing reaches the caller.
TEST_F(UpdaterTest, AnExceptionInARunIsReportedAndTheCurrentContextCleared) {
  struct Throwing : QelStructure::UpdaterInterpreter {
    void evaluate(BaseContext*) override { throw std::runtime_error("boom"); }
  } throwing;
  UpdaterContext c(&throwing);
  c.setRunningLocalProcedure();
  WorkItemBuilder b(false, false);
  b.instr(instEvaluate);
  ASSERT_EQ(1, preprocess(b));
  qel_host_trace_clear();
  c.setInpMsg(msg.get());
  EXPECT_NO_THROW(c.runMainProcedure(static_cast<Procedure*>(msg->locateProcedure("MAIN"))));
  EXPECT_EQ(12u, c.getRetCode());
  EXPECT_EQ(nullptr, structure().getCurrentContext());
  EXPECT_EQ(nullptr, c.getProcedure());
}

}  // namespace
