// The updater's relationship and trigger operations through preprocessed
// work items: relationships of the selected resources, relationship classes,
// trigger links, triggers and their actions, correlations with their
// operators, actions and history messages, and relationship dependencies and
// conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pcode/qelpcode_instructions.h"
#include "relationship/QelRelationshipClass.h"
#include "relationship/QelRelationshipTrigger.h"
#include "resource/QelResourceTriggers.h"
#include "support/updater_fixture.h"

namespace {

using namespace modeltest;
using namespace QelPCode;
// The lines of problems a work item reported, and below it the operand words of one instruction.
typedef std::vector<std::string> Lines;
typedef std::vector<uint32_t> W;

// Problems without a text have no bracketed part, so they are written out whole; those with one
// are built by problem().
const char* const kNoConfig = "8:4204:Configuration update mode is not set";
const char* const kNoResources4 = "4:4100:No resources selected";

// A traced problem with its text.
std::string problem(int rc, int reason, const char* description, const std::string& text) {
  return std::to_string(rc) + ":" + std::to_string(reason) + ":" + description + " (" + text + ")";
}

class RelationOpsTest : public UpdaterFixture {
 protected:
  // Runs one instruction as a work item of its own and returns its problems. The callback gets the
  // builder because a text operand must be stored there before its word can be passed.
  Lines go(uint32_t code, const std::function<W(WorkItemBuilder&)>& operands) {
    WorkItemBuilder b(false, false);
    b.instr(code, operands(b));
    return run(b);
  }
  void select(std::initializer_list<QelResource*> rs) {
    context->clearResourceSelection();
    for (QelResource* r : rs) context->addToResourceSelection(r);
  }
  // Direction 0 looks from the dependent resource to its partner. h() gives null for a text that
  // is not known, so a name nobody has used yet counts as not linked instead of being passed on as
  // null.
  static bool linked(QelResource* r, const char* rel, const char* partner) {
    return h(rel) != nullptr && h(partner) != nullptr && r->hasRelationshipTo(0, h(rel), h(partner)) != 0;
  }
  // The members of a class as "relationship:direction:flag", in key order.
  static Lines members(const QelRelationshipClass* c) {
    Lines v;
    QelRelationshipClass::Map::Cursor m(c->getMap());
    for (bool f = m.setToFirst(); f; f = m.setToNext())
      v.push_back(text(m.element()->getRelationshipId()) + ":" + std::to_string(m.element()->getRelationshipDir()) +
                  ":" + std::to_string(m.element()->isIncludingSubRels()));
    // Sorting as text frees the expectations from the order in which the map is walked.
    std::sort(v.begin(), v.end());
    return v;
  }
  static std::string expression(QelTrigger::Correlation* p) {
    IString s;
    p->buildExpression(s);
    return static_cast<const char*>(s);
  }
  // A global procedure "GP" of the structure, made in an update of "cfg".
  QelStructure::Procedure* addGlobalProcedure(const std::function<void(WorkItemBuilder&)>& body) {
    // The procedure is built in a builder of its own and then carried as raw bytes inside the
    // instruction of a second one. The third operand is 8 more than the size of that area, so an
    // area of 40 bytes is announced as 48.
    WorkItemBuilder g(false, false);
    body(g);
    const std::vector<unsigned char> area = g.area("GP");
    WorkItemBuilder b(false, false);
    b.instrWithRaw(instAddGlobalProcedure, {b.text("GP"), 1, static_cast<uint32_t>(8 + area.size()), 0}, area);
    // Needs an open configuration update, which the callers start first. If the procedure was not
    // made the lookup gives null, so callers assert on the result before using it.
    EXPECT_EQ(Lines{}, run(b));
    return structure().locateProcedure("GP");
  }
  QelResource::Trigger* trigger(const char* id) { return structure().locateTrigger(id); }
};

TEST_F(RelationOpsTest, AddRelationshipLinksEverySelectedResourceAlsoToAMissingSupporter) {
  auto add = [](const char* rel, const char* sup) {
    return [rel, sup](WorkItemBuilder& b) -> W { return {b.text(rel), b.text(sup)}; };
  };
  // The config gate comes first, also with nothing selected.
  EXPECT_EQ(Lines{kNoConfig}, go(instAddRelationship, add("DependsOn", "sup")));
  openUpdate();
  EXPECT_EQ(Lines{kNoResources4}, go(instAddRelationship, add("DependsOn", "sup")));

  Res* r1 = make("r1");
  Res* r2 = make("r2");
  select({r1, r2});
  // The report concerns the supporter, not the link: it appears once although two resources are
  // selected, and both links are made.
  const std::string missing = problem(4, 4244, "Supporting resource not found", "sup");
  EXPECT_EQ(Lines{missing}, go(instAddRelationship, add("DependsOn", "sup")));
  EXPECT_TRUE(linked(r1, "DependsOn", "sup"));
  EXPECT_TRUE(linked(r2, "DependsOn", "sup"));
  // The supporter comes: the links by name find it.
  Res* sup = make("sup");
  // Direction 1 asks from the supporter's side. The links exist there as soon as the resource is
  // made, without another instruction.
  EXPECT_TRUE(sup->hasRelationshipTo(1, h("DependsOn"), h("r1")));
  EXPECT_TRUE(sup->hasRelationshipTo(1, h("DependsOn"), h("r2")));
  // The same again adds nothing and reports nothing.
  EXPECT_EQ(Lines{}, go(instAddRelationship, add("DependsOn", "sup")));
  // The link carries the source of the update that was open when it was made. Looking in direction
  // 0 yields a forward link, which the cast relies on.
  EXPECT_EQ(owner->locateConfigSource("cfg"),
            static_cast<QelRelationshipForwardLink*>(r1->locateRelationship(0, h("DependsOn"))->locateLink(h("sup")))
                ->getConfigSource());

  // A relationship name the name space refuses stops at the first resource.
  EXPECT_EQ(Lines{problem(8, 4164, "Relationship could not be added", "/abs")},
            go(instAddRelationship, add("/abs", "sup")));
}

TEST_F(RelationOpsTest, RemoveRelationshipReportsEachResourceWithoutALinkAndFollowsSubRelationships) {
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  make("sup");
  openUpdate();
  // Only r1 gets relationships, so r2 is the resource that is reported in each of the calls below.
  // X itself has no link, only X/a and X/b.
  for (const char* rel : {"DependsOn", "DependsOn/Hard", "X/a", "X/b"})
    ASSERT_EQ(1, r1->addRelationship(rel, h("sup"), structure().locateResource("sup"))) << rel;
  select({r1, r2});
  auto rm = [](const char* rel, const char* sup, uint32_t f) {
    return [rel, sup, f](WorkItemBuilder& b) -> W { return {b.text(rel), b.text(sup), f}; };
  };
  // With flag 0 exactly the named relationship goes: DependsOn/Hard is removed from r1, while
  // DependsOn above it stays.
  EXPECT_EQ(Lines{problem(4, 4168, "Relationship not found", "r2 -> DependsOn/Hard -> sup")},
            go(instRemoveRelationship, rm("DependsOn/Hard", "sup", 0)));
  EXPECT_FALSE(linked(r1, "DependsOn/Hard", "sup"));
  EXPECT_TRUE(linked(r1, "DependsOn", "sup"));
  // With the flag, the relationships below the id go though the id has no
  // link itself.
  EXPECT_EQ(Lines{problem(4, 4168, "Relationship not found", "r2 -> X -> sup")},
            go(instRemoveRelationship, rm("X", "sup", 1)));
  EXPECT_FALSE(linked(r1, "X/a", "sup"));
  EXPECT_FALSE(linked(r1, "X/b", "sup"));
  // An unknown supporter is looked up, not made.
  EXPECT_EQ((Lines{problem(4, 4168, "Relationship not found", "r1 -> DependsOn -> never"),
                   problem(4, 4168, "Relationship not found", "r2 -> DependsOn -> never")}),
            [&] {
              Lines got = go(instRemoveRelationship, rm("DependsOn", "never", 0));
              std::sort(got.begin(), got.end());
              return got;
            }());
  // The operation must not leave a trace of the unknown name behind: h() still gives null for it
  // after the two reports.
  EXPECT_EQ(nullptr, h("never"));
  EXPECT_TRUE(linked(r1, "DependsOn", "sup"));
  select({});
  EXPECT_EQ(Lines{kNoResources4}, go(instRemoveRelationship, rm("DependsOn", "sup", 0)));
}

TEST_F(RelationOpsTest, RelationshipClassesTakeTheirMembersAndLoseThemOrGoWhole) {
  auto relEntries = [](const char* id, std::vector<std::pair<const char*, uint32_t>> v) {
    // The words are the class id, the number of entries and then a name and a direction word for
    // each. The count is the number of pairs, not of words.
    return [id, v](WorkItemBuilder& b) -> W {
      W w{b.text(id), static_cast<uint32_t>(v.size())};
      for (auto& [rel, dir] : v) {
        w.push_back(b.text(rel));
        w.push_back(dir);
      }
      return w;
    };
  };
  EXPECT_EQ(Lines{kNoConfig}, go(instAddRelationshipClass, relEntries("cls", {{"A", 0}})));
  // The refused instruction must not leave an empty class behind.
  EXPECT_EQ(nullptr, structure().locateRelationshipClass("cls"));
  openUpdate();
  // Bit 1 of the direction word is the flag; a member named again only gets
  // its flag replaced.
  EXPECT_EQ(Lines{}, go(instAddRelationshipClass, relEntries("cls", {{"A", 0}, {"B", 3}, {"A", 2}})));
  QelRelationshipClass* c = structure().locateRelationshipClass("cls");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ((Lines{"A:0:1", "B:1:1"}), members(c));
  EXPECT_EQ(owner->locateConfigSource("cfg"), c->getConfigSource());

  EXPECT_EQ(Lines{problem(4, 4480, "Relationship class not found", "nope")},
            go(instRemoveRelationshipClass, relEntries("nope", {})));
  // The entry A with 3 asks for direction 1, where A is not held. B with 1 is removed although it
  // was stored with the flag, so the flag plays no part in finding a member. B with 0 then finds
  // nothing in the other direction.
  EXPECT_EQ((Lines{problem(4, 4168, "Relationship not found", "cls -> A:BACKWARD"),
                   problem(4, 4168, "Relationship not found", "cls -> B:FORWARD")}),
            go(instRemoveRelationshipClass, relEntries("cls", {{"A", 3}, {"B", 1}, {"B", 0}})));
  EXPECT_EQ(Lines{"A:0:1"}, members(c));
  // An entry count of 0 means the whole class, here with A still in it. The pointer c is not used
  // after this.
  EXPECT_EQ(Lines{}, go(instRemoveRelationshipClass, relEntries("cls", {})));
  EXPECT_EQ(nullptr, structure().locateRelationshipClass("cls"));
}

TEST_F(RelationOpsTest, TriggerLinksAreMadeByNameAndRemovedPerSource) {
  Res* r1 = make("r1");
  Res* r2 = make("r2");
  auto ids = [](std::vector<const char*> v) {
    return [v](WorkItemBuilder& b) -> W {
      W w{static_cast<uint32_t>(v.size())};
      for (const char* s : v) w.push_back(b.text(s));
      return w;
    };
  };
  select({r1, r2});
  // Resources are already selected, so it is the configuration gate that stops both operations.
  // Unlinking is gated too, unlike the destroying operations tested below.
  EXPECT_EQ(Lines{kNoConfig}, go(instLinkToTrigger, ids({"trg"})));
  EXPECT_EQ(Lines{kNoConfig}, go(instUnlinkFromTrigger, ids({"trg"})));
  openUpdate();
  QelConfig::Source* cfg = owner->locateConfigSource("cfg");
  // Two resources get the link but the missing trigger is reported once.
  EXPECT_EQ(Lines{problem(4, 4172, "Trigger not found", "trg")}, go(instLinkToTrigger, ids({"trg"})));
  for (Res* r : {r1, r2}) {
    QelResource::TriggerLinks* l = r->locateTriggerLinks(h("trg"));
    ASSERT_NE(nullptr, l);
    // A link to a trigger that does not exist is kept as broken, with an entry for the source that
    // asked for it. That entry is what the unlinking below looks for.
    EXPECT_TRUE(l->isBroken());
    EXPECT_NE(nullptr, l->locateExplicitLink(cfg));
  }
  // The trigger comes and finds its links.
  EXPECT_EQ(Lines{}, go(instCreateTrigger, [](WorkItemBuilder& b) -> W {
              return {b.text("trg"), b.text("a trigger")};
            }));
  QelResource::Trigger* t = trigger("trg");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ("a trigger", text(t->getDescription().getHandle()));
  // Creating the trigger connects the waiting links of both resources; no second link instruction
  // is needed.
  EXPECT_TRUE(t->hasResource(r1));
  EXPECT_TRUE(t->hasResource(r2));

  // Another source has no link to take away.
  owner->completeConfigUpdate();
  // Links are held per configuration source. While "other" is being updated, the links made under
  // "cfg" cannot be found, so each resource is reported and keeps its link.
  openUpdate("other");
  Lines got = go(instUnlinkFromTrigger, ids({"trg"}));
  std::sort(got.begin(), got.end());
  EXPECT_EQ((Lines{problem(4, 4176, "Trigger link not found", "r1 -> trg"),
                   problem(4, 4176, "Trigger link not found", "r2 -> trg")}),
            got);
  owner->completeConfigUpdate();
  openUpdate("cfg");
  EXPECT_EQ(Lines{}, go(instUnlinkFromTrigger, ids({"trg"})));
  // Cfg was the only source with an entry, so the resource's whole record for this trigger goes
  // with it, and the trigger no longer knows the resource.
  EXPECT_EQ(nullptr, r1->locateTriggerLinks(h("trg")));
  EXPECT_FALSE(t->hasResource(r2));
  // The update is still open, so the configuration gate is passed and the empty selection is what
  // gets reported.
  select({});
  EXPECT_EQ(Lines{kNoResources4}, go(instLinkToTrigger, ids({"trg"})));
}

TEST_F(RelationOpsTest, TriggersAreDestroyedAndTheirActionsAssignedByNameOrProcedure) {
  openUpdate();
  QelStructure::Procedure* gp = addGlobalProcedure([](WorkItemBuilder& g) { g.instr(instEvaluate); });
  ASSERT_NE(nullptr, gp);
  auto assign = [](const char* trg, const char* setup, const char* cleanup) {
    return [=](WorkItemBuilder& b) -> W {
      // A word of 0 stands for no procedure, and the operation takes it as an order to empty that
      // slot.
      return {b.text(trg), setup ? b.text(setup) : 0u, cleanup ? b.text(cleanup) : 0u};
    };
  };
  EXPECT_EQ(Lines{problem(8, 4172, "Trigger not found", "trg")},
            go(instAssignTriggerAction, assign("trg", "GP", nullptr)));
  // The second word is the description; 0 leaves it null instead of making an empty text.
  ASSERT_EQ(Lines{}, go(instCreateTrigger, [](WorkItemBuilder& b) -> W { return {b.text("trg"), 0}; }));
  QelResource::Trigger* t = trigger("trg");
  ASSERT_NE(nullptr, t);
  EXPECT_TRUE(t->getDescription().isNull());

  // Slot 1 the setup, slot 0 the cleanup; an unknown procedure is named and
  // awaited.
  EXPECT_EQ(Lines{problem(4, 4144, "Procedure not found", "later")},
            go(instAssignTriggerAction, assign("trg", "GP", "later")));
  EXPECT_EQ(static_cast<QelTrigger::Action*>(gp), t->getAction(1));
  // The awaited procedure leaves three marks in slot 0: no action yet, its id and the broken flag.
  // Slot 1 is filled in the same call, so one unknown name does not hold up the other.
  EXPECT_EQ(nullptr, t->getAction(0));
  EXPECT_EQ("later", text(t->getActionId(0).getHandle()));
  EXPECT_TRUE(t->hasBrokenAction(0));
  // Null operands empty both slots.
  EXPECT_EQ(Lines{}, go(instAssignTriggerAction, assign("trg", nullptr, nullptr)));
  EXPECT_TRUE(t->getActionId(1).isNull());
  EXPECT_TRUE(t->getActionId(0).isNull());
  EXPECT_FALSE(t->hasBrokenActions());

  owner->completeConfigUpdate();
  EXPECT_EQ(Lines{kNoConfig}, go(instCreateTrigger, [](WorkItemBuilder& b) -> W { return {b.text("t2"), 0}; }));
  // Outside an update creating is refused but destroying is allowed, and an unknown trigger is
  // then only a warning. The pointer t is not used after the trigger is destroyed.
  EXPECT_EQ(Lines{problem(4, 4172, "Trigger not found", "t2")},
            go(instDestroyTrigger, [](WorkItemBuilder& b) -> W { return {b.text("t2")}; }));
  EXPECT_EQ(Lines{}, go(instDestroyTrigger, [](WorkItemBuilder& b) -> W { return {b.text("trg")}; }));
  EXPECT_EQ(nullptr, trigger("trg"));
}

TEST_F(RelationOpsTest, CorrelationsAreCreatedWithRequiredTriggersAndDestroyed) {
  openUpdate();
  // The triggers are made directly on the structure, as only the correlation instructions are
  // under test.
  structure().createTrigger(str("trg").getHandle(), nullptr);
  structure().createTrigger(str("other").getHandle(), nullptr);
  auto create = [](const char* trg, const char* cor, uint32_t model, uint32_t rank, std::vector<const char*> req) {
    return [=](WorkItemBuilder& b) -> W {
      // The words are the owning trigger, the correlation, its state model, its rank, and then the
      // counted required triggers.
      W w{b.text(trg), b.text(cor), model, rank, static_cast<uint32_t>(req.size())};
      for (const char* s : req) w.push_back(b.text(s));
      return w;
    };
  };
  // The same description stands for two cases: a missing owner is the error 4172 and nothing is
  // made, while a missing required trigger is the warning 4220 and the correlation is made all the
  // same.
  EXPECT_EQ(Lines{problem(8, 4172, "Trigger not found", "nope")},
            go(instCreateCorrelation, create("nope", "c", 0, 0, {})));
  EXPECT_EQ(Lines{problem(4, 4220, "Trigger not found", "missing")},
            go(instCreateCorrelation, create("trg", "cor", 1, 3, {"missing", "other"})));
  QelTrigger::Correlation* c = trigger("trg")->locateCorrelation("cor");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(QelTrigger::Correlation::threeStateCorrelation, c->getStateModel());
  EXPECT_EQ(3u, c->getEvaluationRank());
  EXPECT_EQ(1u, c->getNumberOfRequiredTriggers()) << "the trigger that exists";
  EXPECT_EQ(1u, c->getNumOfBrokenTriDependencies()) << "the one awaited";
  // The trigger comes: the correlation has both.
  structure().createTrigger(str("missing").getHandle(), nullptr);
  // The trigger that arrives moves from the awaited ones to the required ones: from 1 and 1 to 2
  // and 0.
  EXPECT_EQ(2u, c->getNumberOfRequiredTriggers());
  EXPECT_EQ(0u, c->getNumOfBrokenTriDependencies());

  auto destroy = [](const char* trg, const char* cor) {
    return [=](WorkItemBuilder& b) -> W { return {b.text(trg), b.text(cor)}; };
  };
  owner->completeConfigUpdate();
  // Destroying needs no open update and treats both a missing trigger and a missing correlation as
  // warnings. The same missing owner was an error for the create.
  EXPECT_EQ(Lines{problem(4, 4172, "Trigger not found", "nope")}, go(instDestroyCorrelation, destroy("nope", "cor")));
  EXPECT_EQ(Lines{problem(4, 4236, "Correlation not found", "none")},
            go(instDestroyCorrelation, destroy("trg", "none")));
  EXPECT_EQ(Lines{}, go(instDestroyCorrelation, destroy("trg", "cor")));
  EXPECT_EQ(nullptr, trigger("trg")->locateCorrelation("cor"));
}

TEST_F(RelationOpsTest, CorrelationOperatorsNestAsTheEntriesOpenAndCloseCompoundOperators) {
  openUpdate();
  QelResource::Trigger* t = structure().createTrigger(str("trg").getHandle(), nullptr);
  // The correlation is made directly, without any operator, so the expression below comes from the
  // instruction alone.
  t->createCorrelation("cor", QelTrigger::Correlation::twoStateCorrelation, 0);
  auto ops = [](const char* cor, W entries) {
    return [=](WorkItemBuilder& b) -> W {
      // The entries are a flat list of four words each, so the count is a quarter of its size: 20
      // words make 5 entries. The small numbers for the variables are replaced by text operands
      // only here, because texts need the builder.
      W w{b.text("trg"), b.text(cor), static_cast<uint32_t>(entries.size() / 4)};
      for (size_t i = 0; i < entries.size(); i += 4) {
        w.push_back(entries[i]);
        w.push_back(entries[i + 1] != 0 ? b.text(entries[i + 1] == 1 ? "var/a" : "var/b") : 0u);
        w.push_back(entries[i + 2] != 0 ? b.text("var/c") : 0u);
        w.push_back(entries[i + 3]);
      }
      return w;
    };
  };
  // Entries: attribute, left variable (1 var/a, 2 var/b), right variable
  // (var/c), constant. An entry without variables opens a compound
  // operator; 0xFFFFFFFF closes it.
  const W entries = {
      0x000,       0, 0, 0,  // open, at the top
      0x300,       1, 0, 5,  // var/a == 5
      0x501,       2, 1, 0,  // AND var/b > var/c
      0xFFFFFFFFu, 0, 0, 0,  // close
      0x100,       1, 0, 7,  // OR var/a < 7
  };
  EXPECT_EQ(Lines{problem(8, 4236, "Correlation not found", "none")},
            go(instAddCorrelationOperator, ops("none", entries)));
  EXPECT_EQ(Lines{}, go(instAddCorrelationOperator, ops("cor", entries)));
  // One compound of two operands, then an operand at the top again.
  EXPECT_EQ("( ( var/a == { 0x5 } AND var/b > { var/c } ) OR var/a < { 0x7 } )",
            expression(t->locateCorrelation("cor")));
  owner->completeConfigUpdate();
  // Repeating the entries would be possible only inside an update; the gate refuses the
  // instruction as a whole.
  EXPECT_EQ(Lines{kNoConfig}, go(instAddCorrelationOperator, ops("cor", entries)));
}

TEST_F(RelationOpsTest, CorrelationActionsAndHistoriesFollowTheStateModel) {
  openUpdate();
  QelStructure::Procedure* gp = addGlobalProcedure([](WorkItemBuilder& g) { g.instr(instEvaluate); });
  QelResource::Trigger* t = structure().createTrigger(str("trg").getHandle(), nullptr);
  // One correlation of each state model, as the model decides whether actions are allowed and
  // which slot a message goes to.
  QelTrigger::Correlation* two = t->createCorrelation("two", QelTrigger::Correlation::twoStateCorrelation, 0);
  QelTrigger::Correlation* three = t->createCorrelation("three", QelTrigger::Correlation::threeStateCorrelation, 0);
  QelTrigger::Correlation* num = t->createCorrelation("num", QelTrigger::Correlation::numericCorrelation, 0);
  auto action = [](const char* cor, const char* sat, const char* none) {
    return [=](WorkItemBuilder& b) -> W {
      return {b.text("trg"), b.text(cor), sat ? b.text(sat) : 0u, none ? b.text(none) : 0u};
    };
  };
  EXPECT_EQ(Lines{problem(8, 4236, "Correlation not found", "nope")},
            go(instAssignCorrelationAction, action("nope", "GP", 0)));
  // A numeric correlation has no place for these actions: the instruction is refused as a whole,
  // and the slot checked next stays empty though the procedure exists.
  EXPECT_EQ(Lines{problem(8, 4520, "Invalid state-model", "num")},
            go(instAssignCorrelationAction, action("num", "GP", "GP")));
  EXPECT_TRUE(num->getActionId(1).isNull());
  EXPECT_EQ(Lines{problem(4, 4144, "Procedure not found", "later")},
            go(instAssignCorrelationAction, action("two", "GP", "later")));
  // The satisfied action is in slot 1 and the other in slot 0. As for triggers, an unknown
  // procedure is kept by its name and two null words empty both slots.
  EXPECT_EQ(static_cast<QelTrigger::Action*>(gp), two->getAction(1));
  EXPECT_EQ("later", text(two->getActionId(0).getHandle()));
  EXPECT_EQ(Lines{}, go(instAssignCorrelationAction, action("two", nullptr, nullptr)));
  EXPECT_TRUE(two->getActionId(1).isNull());
  EXPECT_TRUE(two->getActionId(0).isNull());

  auto history = [](const char* cor) {
    return [=](WorkItemBuilder& b) -> W {
      return {b.text("trg"), b.text(cor), b.text("sat"), b.text("none"), b.text("unev")};
    };
  };
  EXPECT_EQ(Lines{problem(8, 4172, "Trigger not found", "x")},
            go(instAssignCorrelationHistory, [](WorkItemBuilder& b) -> W {
              return {b.text("x"), b.text("two"), 0, 0, 0};
            }));
  // A two-state correlation has no unevaluated message.
  EXPECT_EQ(Lines{}, go(instAssignCorrelationHistory, history("two")));
  EXPECT_EQ("none", text(two->getHistoryMsg(0)));
  EXPECT_EQ("sat", text(two->getHistoryMsg(1)));
  EXPECT_EQ(nullptr, two->getHistoryMsg(2));
  EXPECT_EQ(Lines{}, go(instAssignCorrelationHistory, history("three")));
  // With three states the slots move up by one: unevaluated takes 0, not satisfied 1 and satisfied
  // 2. In the two-state correlation the same two messages were in 0 and 1, so a slot number means
  // nothing without the state model.
  EXPECT_EQ("unev", text(three->getHistoryMsg(0)));
  EXPECT_EQ("none", text(three->getHistoryMsg(1)));
  EXPECT_EQ("sat", text(three->getHistoryMsg(2)));
}

TEST_F(RelationOpsTest, RelationshipDependenciesAndConditionsAreKeyedByConditionRelationshipAndDirection) {
  auto dep = [](const char* id, uint32_t dir) {
    // The last two words are the state model and the evaluation rank; they are read back below as
    // the three-state model and 2.
    return [=](WorkItemBuilder& b) -> W { return {b.text(id), dir, 0, 1, 2}; };
  };
  auto cond = [](const char* id, const char* rel, uint32_t dir, std::vector<const char*> req) {
    return [=](WorkItemBuilder& b) -> W {
      // The words up to the count have fixed places: condition id, relationship, direction and two
      // more. The required triggers follow behind their count, as for correlations.
      W w{b.text(id), b.text(rel), dir, 0, 1, static_cast<uint32_t>(req.size())};
      for (const char* s : req) w.push_back(b.text(s));
      return w;
    };
  };
  auto key = [](const char* id, const char* rel, uint32_t dir) {
    return [=](WorkItemBuilder& b) -> W { return {b.text(id), b.text(rel), dir}; };
  };
  EXPECT_EQ(Lines{kNoConfig}, go(instAddRelationshipDependency, dep("c1", 0)));
  openUpdate();
  QelRelationshipDependencyTrigger* deps = structure().getRelDepTrigger();
  QelRelationshipConditionTrigger* cons = structure().getRelConTrigger();
  // The condition needs its dependency first.
  EXPECT_EQ(Lines{problem(8, 4516, "Dependency not found", "%fd:c1")},
            go(instAddRelationshipCondition, cond("c1", "HasMember", 0, {})));
  EXPECT_EQ(Lines{}, go(instAddRelationshipDependency, dep("c1", 0)));
  QelRelationshipDependency* d = deps->locateDependency("c1", 0);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ("%fd:c1", text(d->getId().getHandle()));
  EXPECT_EQ(QelTrigger::Correlation::threeStateCorrelation, d->getStateModel());
  EXPECT_EQ(2u, d->getEvaluationRank());
  // Direction is part of the key, so the dependency made for 0 is not found under 1.
  EXPECT_EQ(nullptr, deps->locateDependency("c1", 1));

  // A missing required trigger is only a warning: the condition is made and counts one dependency
  // as broken.
  EXPECT_EQ(Lines{problem(4, 4220, "Trigger not found", "req")},
            go(instAddRelationshipCondition, cond("c1", "HasMember", 0, {"req"})));
  QelRelationshipCondition* c = cons->locateCondition("c1", "HasMember", 0);
  ASSERT_NE(nullptr, c);
  // A condition's id has c in place of the d and the relationship behind the condition id, so one
  // dependency can have a condition for each relationship.
  EXPECT_EQ("%fc:c1/HasMember", text(c->getId().getHandle()));
  EXPECT_EQ(1u, c->getNumOfBrokenTriDependencies());
  // A path with an empty part cannot be attached.
  EXPECT_EQ(Lines{problem(8, 4256, "Condition could not be added", "%fc:c1/a//b")},
            go(instAddRelationshipCondition, cond("c1", "a//b", 0, {})));

  auto ops = [](const char* id, const char* rel, uint32_t dir) {
    // Three words of key, then the number 1 and a single entry of four words, in the layout that
    // correlations use.
    return [=](WorkItemBuilder& b) -> W { return {b.text(id), b.text(rel), dir, 1, 0x300, b.text("var/a"), 0, 1}; };
  };
  // Only the direction differs from the condition made above, which is enough for it not to be
  // found; its id would begin with "%bc".
  EXPECT_EQ(Lines{problem(8, 4260, "Condition not found", "%bc:c1/HasMember")},
            go(instAddRelationshipConditionOperator, ops("c1", "HasMember", 1)));
  EXPECT_EQ(Lines{}, go(instAddRelationshipConditionOperator, ops("c1", "HasMember", 0)));
  EXPECT_NE(std::string::npos, expression(c).find("var/a")) << expression(c);

  owner->completeConfigUpdate();
  // Removing works without an open update, and what is missing gives a warning where adding an
  // operator gave an error.
  EXPECT_EQ(Lines{problem(4, 4260, "Condition not found", "%fc:c1/Other")},
            go(instRemoveRelationshipCondition, key("c1", "Other", 0)));
  EXPECT_EQ(Lines{}, go(instRemoveRelationshipCondition, key("c1", "HasMember", 0)));
  EXPECT_EQ(nullptr, cons->locateCondition("c1", "HasMember", 0));
  auto rmDep = [](const char* id, uint32_t dir) { return [=](WorkItemBuilder& b) -> W { return {b.text(id), dir}; }; };
  // The wrong direction is tried first to show that it leaves the dependency for 0 alone; the next
  // call still finds and removes that one.
  EXPECT_EQ(Lines{problem(4, 4516, "Dependency not found", "%bd:c1")},
            go(instRemoveRelationshipDependency, rmDep("c1", 1)));
  EXPECT_EQ(Lines{}, go(instRemoveRelationshipDependency, rmDep("c1", 0)));
  EXPECT_EQ(nullptr, deps->locateDependency("c1", 0));
}

// In a global procedure the operands carry their interned handles; the
// operations behave the same.
TEST_F(RelationOpsTest, AGlobalProcedureLinksByItsOwnHandles) {
  Res* r = make("r");
  openUpdate();
  QelStructure::Procedure* gp = addGlobalProcedure([](WorkItemBuilder& g) {
    // The order matters for the expected problems: the trigger is linked before it is created, so
    // the link is first reported as missing and then connected by the third instruction.
    g.instr(instAddRelationship, {g.text("DependsOn"), g.text("gp/sup")});
    g.instr(instLinkToTrigger, {1, g.text("gp/trg")});
    g.instr(instCreateTrigger, {g.text("gp/trg"), g.text("made in GP")});
  });
  ASSERT_NE(nullptr, gp);
  select({r});
  // Clears what adding the procedure traced, so that problems() holds only what the procedure
  // itself reports.
  qel_host_trace_clear();
  // The procedure is run directly, not from a work item's code. The update opened above must still
  // be open, because the instructions in it pass the same configuration gate.
  context->runMainProcedure(gp);
  EXPECT_EQ((Lines{problem(4, 4244, "Supporting resource not found", "gp/sup"),
                   problem(4, 4172, "Trigger not found", "gp/trg")}),
            problems());
  // Both names occur only inside the global procedure, so finding the link and the trigger by them
  // shows that its own handles lead to the same entries as a lookup from outside.
  EXPECT_TRUE(linked(r, "DependsOn", "gp/sup"));
  ASSERT_NE(nullptr, trigger("gp/trg"));
  EXPECT_TRUE(trigger("gp/trg")->hasResource(r));
  EXPECT_EQ("made in GP", text(trigger("gp/trg")->getDescription().getHandle()));
}

}  // namespace
