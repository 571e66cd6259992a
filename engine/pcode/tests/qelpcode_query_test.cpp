// The query interpreter through preprocessed work items run in a query
// context over a structure of resources, relationships and agents:
// selection by name, relationship, role and agent, the filters, branches on
// the selections, and a global procedure whose operands carry handles.
#include "pcode/qelpcode_query.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dvect/qeldvect_inpmsg.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_preprocessor.h"
#include "pcode/qelpcode_procedure.h"
#include "support/agent_env.h"
#include "support/inpmsg_vectors.h"
#include "support/traced_problems.h"

namespace {

using namespace modeltest;
using namespace QelPCode;
typedef QelStructure::QueryInterpreter::Context QueryContext;
typedef std::vector<std::string> Lines;
// Direction word of a relationship entry. FWD goes from a resource to the partner its relationship
// names, BWD to the resources that name it: with a -> b and c -> a, walking from a gives b for FWD
// and c for BWD.
constexpr uint32_t FWD = 0, BWD = 1;

// Global procedures own the block the reader copied.
struct GlobalFactory : QelDataVector::InpMsg::Procedure::Factory {
  // newProcedure creates exactly this type, so the cast in deleteProcedure gets back the type that
  // was allocated. Keep the two in step if another subclass is added.
  struct Global : Procedure {
    Global(QelDataVector::InpMsg* m, QelDataVector::Code* c, QelDataVector::Dictionary* d) : Procedure(m, c, d) {}
  };
  QelDataVector::InpMsg::Procedure* newProcedure(QelDataVector::InpMsg* m, QelDataVector::Code* c,
                                                 QelDataVector::Dictionary* d) override {
    return new Global(m, c, d);
  }
  void deleteProcedure(QelDataVector::InpMsg::Procedure* p) override { delete static_cast<Global*>(p); }
};

// Runs work items against one context that lives for the whole test. Each run replaces the message
// but not the selections, so what one instruction selects is what the next one starts from, and
// tests rely on that.
class QueryTest : public AgentTest {
 protected:
  struct Interpreter : QelStructure::QueryInterpreter {};

  void SetUp() override {
    // The structure comes first, then the preprocessor and the executive, and the context last.
    // The context is marked as running a local procedure here once, before any test runs an
    // instruction.
    AgentTest::SetUp();
    setupPreprocessor();
    setupExecutive();
    context = std::make_unique<QueryContext>(&interpreter);
    context->setRunningLocalProcedure();
  }
  void TearDown() override {
    // The message goes before the context it was preprocessed with, and both go before the
    // executive, the preprocessor and the structure, the reverse of SetUp.
    msg.reset();
    context.reset();
    cleanupExecutive();
    cleanupPreprocessor();
    AgentTest::TearDown();
  }

  // Preprocesses the work item; 1 when accepted.
  int preprocess(WorkItemBuilder& b) {
    // The old message must go before vector is overwritten, because it was preprocessed from those
    // words.
    msg.reset();
    vector = b.build();
    msg = std::make_unique<QelDataVector::InpMsg>(&request, QelStructure::current, &globalFactory);
    // The length is passed in bytes, four for each word of the vector.
    return msg->preprocess(context.get(), vector.data(), static_cast<unsigned int>(vector.size() * 4), "WI");
  }
  // Preprocesses and runs its MAIN; the problems it reported, as
  // "code:reason:text".
  Lines run(WorkItemBuilder& b) {
    // A refused work item yields a line that no expectation contains, so it cannot pass for a run
    // without problems, which yields an empty list.
    if (preprocess(b) != 1) return {"not preprocessed"};
    return runMain();
  }
  Lines runMain() {
    // Cleared after preprocessing, so that the problems returned stem from the run alone.
    qel_host_trace_clear();
    // The context knows the message only while MAIN runs. Taking it out again keeps the context
    // from pointing at a message that the next preprocess call deletes.
    context->setInpMsg(msg.get());
    context->runProcedure(static_cast<Procedure*>(msg->locateProcedure("MAIN")));
    context->setInpMsg(nullptr);
    return problems();
  }
  // One instruction.
  Lines run(uint32_t code, std::vector<uint32_t> (*operands)(WorkItemBuilder&)) {
    // The operands come from a function given this builder, since a text has to be entered in the
    // same work item as the instruction that uses it. It is a plain function pointer, so the
    // lambdas passed here cannot capture anything.
    WorkItemBuilder b(false, false);
    b.instr(code, operands(b));
    return run(b);
  }
  Lines run(uint32_t code) {
    WorkItemBuilder b(false, false);
    b.instr(code);
    return run(b);
  }
  static Lines problems() { return tracedProblems(); }
  // Sorted by name, because the set's own order follows the addresses of the resources and differs
  // from run to run. Expected lists have to be written in sorted order too.
  Lines selected() const {
    Lines v;
    QueryContext::CollOfResources::Cursor c(context->getResourceSelection());
    for (bool f = c.setToFirst(); f; f = c.setToNext()) v.push_back(text(c.element()->getId().getHandle()));
    std::sort(v.begin(), v.end());
    return v;
  }
  Lines agents() const {
    Lines v;
    QueryContext::CollOfAgents::Cursor c(context->getAgentSelection());
    for (bool f = c.setToFirst(); f; f = c.setToNext())
      v.push_back(text(c.element()->castToResource()->getId().getHandle()));
    std::sort(v.begin(), v.end());
    return v;
  }
  // Replaces the resource selection directly, without an instruction and so without a reported
  // problem. A failed assertion leaves only this helper, so the test itself goes on with a partial
  // selection.
  void select(std::initializer_list<const char*> names) {
    context->clearResourceSelection();
    for (const char* n : names) {
      QelResource* r = structure().locateResource(n);
      ASSERT_NE(nullptr, r) << n;
      context->addToResourceSelection(r);
    }
  }
  // The partner is looked up at the time of linking. If no resource has that name, the
  // relationship is still added, with the name but no resource behind it; this is how the broken
  // link to "ghost" is made.
  void link(QelResource* from, const char* rel, const char* to) {
    ASSERT_EQ(1, from->addRelationship(rel, str(to).getHandle(), structure().locateResource(to)));
  }

  // Before the context's sets, gone after them.
  QelPart::Request request;
  Interpreter interpreter;
  // Handed to every message by address, so it has to outlive msg and any global procedure a test
  // deletes through it.
  GlobalFactory globalFactory;
  std::unique_ptr<QueryContext> context;
  std::unique_ptr<QelDataVector::InpMsg> msg;
  // The words msg was preprocessed from. Being declared last, it is destroyed first, which is why
  // TearDown has to drop msg before the members go.
  std::vector<uint32_t> vector;
};

// Expected lines in the form code:reason:text. instSelectAsAgent reports the same reason 4100 with
// code 8, so its test spells that line out instead of using this constant.
const char* const kNoResources = "4:4100:No resources selected";
const char* const kNoMatches = "4:4104:No matches";
const char* const kNoAgents = "4:4112:No agents selected";

TEST_F(QueryTest, NamesSelectByPathAndWildcardAndRemoveWhatTheyMatch) {
  for (const char* n : {"g/a", "g/b", "h/c", "d"}) make(n);
  EXPECT_EQ(Lines{}, run(instAddByName, [](WorkItemBuilder& b) -> std::vector<uint32_t> {
              return {1, b.text("g/*")};
            }));
  EXPECT_EQ((Lines{"g/a", "g/b"}), selected());
  EXPECT_EQ(Lines{kNoMatches}, run(instAddByName, [](WorkItemBuilder& b) -> std::vector<uint32_t> {
              return {2, b.text("nope"), b.text("g/nope")};
            }));
  // A resource that exists but is not selected still counts as matched.
  EXPECT_EQ(Lines{}, run(instRemoveByName, [](WorkItemBuilder& b) -> std::vector<uint32_t> {
              return {2, b.text("d"), b.text("g/a")};
            }));
  // g/b is still there, so the failed add before the removal left the earlier selection as it was.
  EXPECT_EQ((Lines{"g/b"}), selected());
  EXPECT_EQ(Lines{}, run(instClearResourceSelection));
  EXPECT_EQ(Lines{}, selected());
  EXPECT_EQ(Lines{kNoResources}, run(instClearResourceSelection));
  // With nothing selected the name is not what gets reported: the answer is kNoResources, not
  // kNoMatches.
  EXPECT_EQ(Lines{kNoResources}, run(instRemoveByName, [](WorkItemBuilder& b) -> std::vector<uint32_t> {
              return {1, b.text("nope")};
            }));
}

class RelationshipQueryTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // All resources exist before the first link, since link binds the partner it finds at that
    // moment. Only "ghost" is left without one.
    for (const char* n : {"a", "b", "c", "d", "e"}) make(n);
    // a -> b -> c -> a, d -> ghost, e -> b by a relationship below the id.
    link(structure().locateResource("a"), "DependsOn", "b");
    link(structure().locateResource("b"), "DependsOn", "c");
    link(structure().locateResource("c"), "DependsOn", "a");
    link(structure().locateResource("d"), "DependsOn", "ghost");
    link(structure().locateResource("e"), "DependsOn/Hard", "b");
  }
  // AddByRelationship or RemoveByRelationship with one relationship entry.
  Lines byRelationship(uint32_t code, uint32_t fSub, uint32_t nDepth, const char* rel, uint32_t nDir) {
    // Operand order: the flag for relationships below the id, the depth with 0 for no limit, the
    // number of entries, then a name and a direction for each entry.
    WorkItemBuilder b(false, false);
    b.instr(code, {fSub, nDepth, 1, b.text(rel), nDir});
    return run(b);
  }
};

// The cases also show that e stays out. Backward from b at depth 0 reaches a, then c, then b again
// and ends; e points at b too, but through DependsOn/Hard, which is not followed while the flag is
// 0.
TEST_F(RelationshipQueryTest, DepthZeroWalksTheCycleOnceDepthOneStopsAtDirectPartners) {
  struct Case {
    std::vector<const char*> start;
    uint32_t nDepth;
    uint32_t nDir;
    Lines expected;
  } cases[] = {
      {{"a"}, 0, FWD, {"a", "b", "c"}},
      {{"a"}, 1, FWD, {"a", "b"}},  // b, added here, is no starting point
      {{"a"}, 1, BWD, {"a", "c"}},
      {{"b"}, 0, BWD, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start[0] + std::string(" depth ") + std::to_string(c.nDepth) + " dir " + std::to_string(c.nDir));
    context->clearResourceSelection();
    for (const char* n : c.start) context->addToResourceSelection(structure().locateResource(n));
    EXPECT_EQ(Lines{}, byRelationship(instAddByRelationship, 0, c.nDepth, "DependsOn", c.nDir));
    EXPECT_EQ(c.expected, selected());
  }
}

// From a the walk reaches b, which is removed although it is a starting point itself. From b it
// reaches c, which was not selected. Nothing selected points at a, so a remains.
TEST_F(RelationshipQueryTest, RemovalTakesOutStartingResourcesThatArePartnersOfOthers) {
  select({"a", "b"});
  EXPECT_EQ(Lines{}, byRelationship(instRemoveByRelationship, 0, 1, "DependsOn", FWD));
  EXPECT_EQ((Lines{"a"}), selected());
}

TEST_F(RelationshipQueryTest, SpecsApplyInTurnEachWithAFreshVisitedSet) {
  // The first entry goes forward from b and adds c. The second has to start from b again to go
  // backward to a; if b still counted as visited from the first entry, a would be missed.
  select({"b"});
  WorkItemBuilder w(false, false);
  w.instr(instAddByRelationship, {0, 1, 2, w.text("DependsOn"), FWD, w.text("DependsOn"), BWD});
  EXPECT_EQ(Lines{}, run(w));
  EXPECT_EQ((Lines{"a", "b", "c"}), selected());
}

TEST_F(RelationshipQueryTest, SubRelationshipsAreFollowedOnlyWithTheFlag) {
  // The only relationship of e is DependsOn/Hard. Without the flag, asking for DependsOn finds
  // nothing; with it, b is added.
  select({"e"});
  EXPECT_EQ(Lines{kNoMatches}, byRelationship(instAddByRelationship, 0, 1, "DependsOn", FWD));
  EXPECT_EQ(Lines{}, byRelationship(instAddByRelationship, 1, 1, "DependsOn", FWD));
  EXPECT_EQ((Lines{"b", "e"}), selected());
}

TEST_F(RelationshipQueryTest, BrokenLinksWarnBeforeNoMatchesAndAnEmptySelectionOnlyRefuses) {
  // d has DependsOn, but its partner does not exist, so the warning 4108 comes first and then
  // kNoMatches. A relationship d does not have gives kNoMatches alone, as no link was broken.
  select({"d"});
  EXPECT_EQ((Lines{"4:4108:", kNoMatches}), byRelationship(instAddByRelationship, 0, 0, "DependsOn", FWD));
  EXPECT_EQ((Lines{kNoMatches}), byRelationship(instAddByRelationship, 0, 0, "NeverNamed", FWD));
  context->clearResourceSelection();
  EXPECT_EQ(Lines{kNoResources}, byRelationship(instAddByRelationship, 0, 0, "DependsOn", FWD));
  EXPECT_EQ(Lines{kNoResources}, byRelationship(instRemoveByRelationship, 0, 0, "DependsOn", FWD));
}

class AgentQueryTest : public QueryTest {
 protected:
  // ag1 serves r1 and r2 as Start, ag2 serves r3 as Stop. Each role thus belongs to one agent, and
  // a role name alone tells which resources to expect.
  void SetUp() override {
    QueryTest::SetUp();
    QelAgent::Role* pStart = role("Start", 1);
    QelAgent::Role* pStop = role("Stop", 1);
    Agent* ag1 = makeAgent("ag1");
    Agent* ag2 = makeAgent("ag2");
    make("r1")->linkToAgent(pStart, ag1);
    make("r2")->linkToAgent(pStart, ag1);
    make("r3")->linkToAgent(pStop, ag2);
  }
  Lines selectAgent(const char* name) {
    WorkItemBuilder b(false, false);
    b.instr(instSelectAgentByName, {b.text(name)});
    return run(b);
  }
  // A null role stands for every role. The reader refuses null role names,
  // so its entries are written into the checked code: an operand holds the
  // distance to its dictionary entry, and entry 0 is the null string.
  Lines byRole(uint32_t code, std::vector<const char*> roles) {
    WorkItemBuilder b(false, false);
    std::vector<uint32_t> words{static_cast<uint32_t>(roles.size())};
    // Each word is the index of a dictionary entry. A null role gets a placeholder text here, so
    // that the reader accepts the item before the operand is changed below.
    for (const char* r : roles) words.push_back(b.duplicateText(r != nullptr ? r : "null"));
    b.instr(code, words);
    if (preprocess(b) != 1) return {"not preprocessed"};
    auto* main = static_cast<Procedure*>(msg->locateProcedure("MAIN"));
    // In the checked code the operand count is at w[2] and the first role at w[3], while in words
    // they are at 0 and 1.
    auto* w = reinterpret_cast<uint32_t*>(main->getCode()->firstInstruction());
    // Taking the size of as many entries as the placeholder's index off the distance makes it
    // point at entry 0. For {"Nope", nullptr} only w[4] changes, by words[2] entries. This has to
    // happen between preprocess and runMain, hence no call of run.
    for (size_t i = 0; i < roles.size(); ++i)
      if (roles[i] == nullptr) w[3 + i] -= static_cast<uint32_t>(sizeof(QelDataVector::Dictionary::Entry) * words[1 + i]);
    return runMain();
  }
};

TEST_F(AgentQueryTest, AgentsSelectedByNameAccumulateAndServeTheirRoles) {
  EXPECT_EQ(Lines{kNoAgents}, byRole(instAddByRole, {"Start"}));
  EXPECT_EQ(Lines{}, selectAgent("ag1"));
  EXPECT_EQ(Lines{}, selectAgent("ag2"));
  EXPECT_EQ((Lines{"ag1", "ag2"}), agents());
  EXPECT_EQ(Lines{}, byRole(instAddByRole, {"Start"}));
  EXPECT_EQ((Lines{"r1", "r2"}), selected());
  // An unknown role is a warning, not the end of the instruction: the remaining entries are still
  // tried, and kNoMatches follows only if none of them finds a resource.
  EXPECT_EQ((Lines{"4:4116:Role not found (Nope)", kNoMatches}), byRole(instAddByRole, {"Nope"}));
  // A null entry stands for every role of every selected agent.
  EXPECT_EQ((Lines{"4:4116:Role not found (Nope)"}), byRole(instAddByRole, {"Nope", nullptr}));
  EXPECT_EQ((Lines{"r1", "r2", "r3"}), selected());
  // Stop is served by ag2 alone, so only r3 goes.
  EXPECT_EQ(Lines{}, byRole(instRemoveByRole, {"Stop"}));
  EXPECT_EQ((Lines{"r1", "r2"}), selected());
  EXPECT_EQ(Lines{}, run(instClearAgentSelection));
  EXPECT_EQ(Lines{kNoAgents}, run(instClearAgentSelection));
  EXPECT_EQ(Lines{kNoAgents}, byRole(instRemoveByRole, {nullptr}));
}

TEST_F(AgentQueryTest, UnknownNamesAndPlainResourcesAreNoAgents) {
  EXPECT_EQ((Lines{"8:4120:Agent not found (nope)"}), selectAgent("nope"));
  EXPECT_EQ((Lines{"8:4124:Not an agent (r1)"}), selectAgent("r1"));
  EXPECT_EQ(Lines{}, agents());
}

TEST_F(AgentQueryTest, SelectAsAgentReplacesTheAgentSelectionByTheSelectedAgents) {
  EXPECT_EQ(Lines{"8:4100:No resources selected"}, run(instSelectAsAgent));
  // ag2 is selected beforehand to show that the instruction replaces the agent selection:
  // afterwards only ag1 is in it. r1, selected along with ag1, is passed over without a problem.
  EXPECT_EQ(Lines{}, selectAgent("ag2"));
  select({"ag1", "r1"});
  EXPECT_EQ(Lines{}, run(instSelectAsAgent));
  EXPECT_EQ((Lines{"ag1"}), agents());
  select({"ag1", "ag2", "r1"});
  // Several agents bring a warning, yet all of them are taken.
  EXPECT_EQ(Lines{"4:4128:Multiple agents found"}, run(instSelectAsAgent));
  EXPECT_EQ((Lines{"ag1", "ag2"}), agents());
  EXPECT_EQ((Lines{"ag1", "ag2", "r1"}), selected()) << "the resource selection stays";
  select({"r1"});
  // Without any agent among the resources the instruction fails, and the agents selected before,
  // ag1 and ag2, are gone as well.
  EXPECT_EQ(Lines{"8:4124:Not an agent"}, run(instSelectAsAgent));
  EXPECT_EQ(Lines{}, agents());
}

class FilterQueryTest : public QueryTest {
 protected:
  void SetUp() override {
    // Each resource tells one condition apart: numbers 1, 6, 0 and 5 for the masks, x4 with a
    // number but no text, xy and ag without the variable at all.
    QueryTest::SetUp();
    make("x1")->setVariable(str("v").getHandle(), 1, "alpha", 0, nullptr);
    make("x2")->setVariable(str("v").getHandle(), 6, "beta", 0, nullptr);
    make("x3")->setVariable(str("v").getHandle(), 0, "zero", 0, nullptr);
    make("x4")->setVariable(str("v").getHandle(), 5, static_cast<const char*>(nullptr), 0, nullptr);
    make("xy");
    makeAgent("ag");
  }
  // The filter over every resource; the problems and what it kept.
  struct Result {
    Lines problems;
    Lines kept;
  };
  Result filter(WorkItemBuilder& b) {
    // Every call starts again from all six resources, since a filter leaves only what it kept.
    select({"x1", "x2", "x3", "x4", "xy", "ag"});
    Lines p = run(b);
    return {p, selected()};
  }
};

TEST_F(FilterQueryTest, EachFilterKeepsTheResourcesThatPassOneOfItsEntries) {
  // A mask passes when it shares a bit with the number: mask 6 keeps 6 (6 & 6 = 6) and 5 (5 & 6 =
  // 4) but not 1. Mask 4 also fits x4, which then fails "^b" for want of a text. In the case
  // without a text, operand 0 refers to the null string and leaves the mask alone to decide: 1 and
  // 5 pass mask 1.
  struct Case {
    const char* name;
    void (*build)(WorkItemBuilder&);
    Lines kept;
  } cases[] = {
      {"two names, one unanchored",
       [](WorkItemBuilder& b) { b.instr(instFilterByResourceName, {2, b.text("^x1$"), b.text("y")}); },
       {"x1", "xy"}},
      {"mask 0: zero or missing",
       [](WorkItemBuilder& b) { b.instr(instFilterByNumVariable, {1, b.text("v"), 0}); },
       {"ag", "x3", "xy"}},
      {"mask 6: bit 1 or 2", [](WorkItemBuilder& b) { b.instr(instFilterByNumVariable, {1, b.text("v"), 6}); },
       {"x2", "x4"}},
      {"text: the variable with a text",
       [](WorkItemBuilder& b) { b.instr(instFilterByTxtVariable, {1, b.text("v"), b.text(".*")}); },
       {"x1", "x2", "x3"}},
      {"text entries unite",
       [](WorkItemBuilder& b) {
         // Expressions search anywhere unless anchored: "^a" finds alpha and "ero" finds zero,
         // while beta fits neither. A resource needs to pass only one entry.
         b.instr(instFilterByTxtVariable, {2, b.text("v"), b.text("^a"), b.text("v"), b.text("ero")});
       },
       {"x1", "x3"}},
      {"mask and text", [](WorkItemBuilder& b) { b.instr(instFilterByVariable, {1, b.text("v"), 4, b.text("^b")}); },
       {"x2"}},
      {"mask, no text", [](WorkItemBuilder& b) { b.instr(instFilterByVariable, {1, b.text("v"), 1, 0}); },
       {"x1", "x4"}},
      {"natures",
       [](WorkItemBuilder& b) { b.instr(instFilterByResourceNature, {2, b.text("XAgent"), b.text("Nothing")}); },
       {"ag"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkItemBuilder b(false, false);
    c.build(b);
    Result r = filter(b);
    EXPECT_EQ(Lines{}, r.problems);
    EXPECT_EQ(c.kept, r.kept);
  }
}

TEST_F(FilterQueryTest, EntriesThatFindNothingEmptyTheSelectionWithNoMatches) {
  // The entry for nosuch has mask 0, which for v also accepts resources lacking the variable. A
  // name the structure does not know at all matches nothing, even with mask 0.
  struct Case {
    const char* name;
    void (*build)(WorkItemBuilder&);
  } cases[] = {
      {"unknown variables",
       [](WorkItemBuilder& b) { b.instr(instFilterByNumVariable, {2, b.text("nosuch"), 0, b.text("other"), 1}); }},
      {"unknown text variable",
       [](WorkItemBuilder& b) { b.instr(instFilterByTxtVariable, {1, b.text("nosuch"), b.text(".*")}); }},
      {"unknown nature", [](WorkItemBuilder& b) { b.instr(instFilterByResourceNature, {1, b.text("NoNature")}); }},
      {"no name matches", [](WorkItemBuilder& b) { b.instr(instFilterByResourceName, {1, b.text("^z")}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkItemBuilder b(false, false);
    c.build(b);
    Result r = filter(b);
    EXPECT_EQ(Lines{kNoMatches}, r.problems);
    EXPECT_EQ(Lines{}, r.kept);
  }
  // An empty selection is refused before any entry is looked at.
  WorkItemBuilder b(false, false);
  // The last case left the selection empty, so the same pattern that gave kNoMatches there gives
  // kNoResources here.
  b.instr(instFilterByResourceName, {1, b.text("^z")});
  EXPECT_EQ(Lines{kNoResources}, run(b));
  EXPECT_EQ(nullptr, h("nosuch")) << "filters intern nothing";
}

// A one-element string array as the reader leaves it: the operand holds
// the distance to its run-time entry, the entry the distance to its text.
class OneStringArray {
 public:
  // Four words of head, then the text with its terminator rounded up to whole words: "^a+$" needs
  // 5 bytes, (4 + 4) / 4 = 2 words.
  explicit OneStringArray(const std::string& text) : iv_words(4 + (text.size() + 4) / 4, 0) {
    iv_words[0] = 1;
    // Distances count from the word that holds them: 4 + 4 = 8 for the entry, 8 + 8 = 16 for the
    // text, which is where iv_words[4] starts.
    iv_words[1] = 4;  // operand at byte 4, entry at byte 8
    iv_words[2] = 8;  // text at byte 16
    memcpy(&iv_words[4], text.c_str(), text.size() + 1);
  }
  // Points into iv_words, so the object has to live as long as the array is used.
  const QelDataVector::ArrayOfStrings* get() const {
    return reinterpret_cast<const QelDataVector::ArrayOfStrings*>(iv_words.data());
  }

 private:
  std::vector<uint32_t> iv_words;
};

// Calls the filter itself instead of an instruction, to see the number of resources it leaves. The
// patterns strain the compiler in different ways: 40 nested groups, 2501 alternatives, and a short
// text whose nested repeats multiply to 100 * 100 * 100. The lone "(" is malformed and ends the
// same way.
TEST_F(QueryTest, AnExpressionBeyondTheCompilersBudgetMatchesNothing) {
  make("aaa");
  // Each would match "aaa" if it were compiled.
  const std::string deep = std::string(40, '(') + "a" + std::string(40, ')');
  std::string wide = "a";
  for (int i = 0; i < 2500; ++i) wide += "|a";
  struct Case {
    std::string pattern;
    uint32_t uLeft;
  } cases[] = {{"^a+$", 1}, {deep, 0}, {wide, 0}, {"a{1,100}{1,100}{1,100}", 0}, {"(", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 30));
    context->clearResourceSelection();
    // Put back for each case, because a pattern that does not compile empties the selection.
    context->addToResourceSelection(structure().locateResource("aaa"));
    OneStringArray array(c.pattern);
    EXPECT_EQ(c.uLeft, context->filterResourcesByResourceName(array.get()));
  }
}

TEST_F(QueryTest, BranchesTestTheSelections) {
  for (const char* n : {"a", "b", "c", "d"}) make(n);
  WorkItemBuilder b(false, false);
  // The first operand of a branch is the condition, the second the label. The first branch falls
  // through, so b is added; the second skips c; the third falls through and the fourth skips d.
  // The result a, b therefore proves all four outcomes.
  b.instr(instAddByName, {1, b.text("a")})
      .instr(instBranch, {1, b.text("L1"), 0, 0})  // resource selection empty: no
      .instr(instAddByName, {1, b.text("b")})
      .instr(instBranchLabel, {b.text("L1")})
      .instr(instBranch, {2, b.text("L2"), 0, 0})  // not empty: yes
      .instr(instAddByName, {1, b.text("c")})
      .instr(instBranchLabel, {b.text("L2")})
      .instr(instBranch, {4, b.text("L3"), 0, 0})  // agent selection not empty: no
      .instr(instBranch, {3, b.text("L3"), 0, 0})  // empty: yes
      .instr(instAddByName, {1, b.text("d")})
      .instr(instBranchLabel, {b.text("L3")});
  EXPECT_EQ(Lines{}, run(b));
  EXPECT_EQ((Lines{"a", "b"}), selected());
  EXPECT_EQ(1, context->isBranchConditionSupported(0x10000001u)) << "the base context's conditions stay";
  EXPECT_EQ(0, context->isBranchConditionSupported(5));
  WorkItemBuilder w(false, false);
  // The label exists, so the condition is all that can be refused, and that happens in
  // preprocessing, before anything runs.
  w.instr(instBranch, {5, w.text("L"), 0, 0}).instr(instBranchLabel, {w.text("L")});
  EXPECT_NE(1, preprocess(w)) << "a condition no context supports";
}

TEST_F(QueryTest, TheSelectionIsWalkedTracedAndResetWithTheContext) {
  // With an empty selection the callback is not called, or it would throw, and the walk reports 1.
  EXPECT_EQ(1, context->forEachSelectedResource([](QelResource*, void*) -> int { throw 1; }, nullptr));
  Res* a = make("a");
  Res* b = make("b");
  context->addToResourceSelection(a);
  context->addToResourceSelection(b);
  // Adding a twice leaves one entry; the walk below counts 2 resources, not 3.
  context->addToResourceSelection(a);
  int n = 0;
  // A callback result of 0 stops the walk: n becomes 1, 1 < 1 is false, and the walk returns 0
  // after one resource.
  EXPECT_EQ(0, context->forEachSelectedResource([](QelResource*, void* p) { return ++*static_cast<int*>(p) < 1 ? 1 : 0; }, &n));
  EXPECT_EQ(1, n);
  n = 0;
  // The callback returns 1 and then 2. Any nonzero value goes on, and a completed walk returns 1,
  // not the last callback result.
  EXPECT_EQ(1, context->forEachSelectedResource([](QelResource*, void* p) { return ++*static_cast<int*>(p); }, &n));
  EXPECT_EQ(2, n);
  qel_host_trace_clear();
  context->traceDumpSelectedResource();
  Lines lines;
  for (unsigned int i = 0; i < qel_host_trace_count(); ++i) lines.push_back(qel_host_trace_line(i, nullptr, nullptr));
  const std::string head = "ZANDU-PCODE resource selection dump: ";
  // std::less gives a total order even for pointers to unrelated objects, which a plain < does not
  // promise. The dump lists the resources in that order.
  const bool aFirst = std::less<const void*>()(a, b);
  EXPECT_EQ((Lines{head + "2", head + (aFirst ? "a" : "b"), head + (aFirst ? "b" : "a"), head + "END"}), lines);
  Agent* ag = makeAgent("ag");
  context->addToAgentSelection(ag);
  context->removeFromAgentSelection(ag);
  EXPECT_TRUE(context->isAgentSelectionEmpty());
  context->addToAgentSelection(ag);
  context->reset();
  EXPECT_TRUE(context->isResourceSelectionEmpty());
  EXPECT_TRUE(context->isAgentSelectionEmpty());
}

TEST_F(QueryTest, AGlobalProcedureSelectsByTheHandlesItsOperandsCarry) {
  for (const char* n : {"a", "b", "c"}) make(n);
  link(structure().locateResource("a"), "DependsOn", "b");
  link(structure().locateResource("b"), "DependsOn", "c");
  QelAgent::Role* pStart = role("Start", 1);
  Agent* ag = makeAgent("ag");
  Res* r1 = make("r1");
  r1->linkToAgent(pStart, ag);
  structure().locateResource("a")->setVariable(str("v").getHandle(), 1, static_cast<const char*>(nullptr), 0, nullptr);
  r1->setVariable(str("v").getHandle(), 3, static_cast<const char*>(nullptr), 0, nullptr);

  // Step by step: the name adds a, depth 1 adds b but not c, the role Start of ag adds r1. Mask 1
  // then keeps a (1) and r1 (3 & 1 = 1) and drops b, which has no v. Both remaining ones have the
  // nature Resource.
  WorkItemBuilder g(false, false);
  g.instr(instAddByName, {1, g.text("a")})
      .instr(instAddByRelationship, {0, 1, 1, g.text("DependsOn"), FWD})
      .instr(instSelectAgentByName, {g.text("ag")})
      .instr(instAddByRole, {1, g.text("Start")})
      .instr(instFilterByNumVariable, {1, g.text("v"), 1})
      .instr(instFilterByResourceNature, {1, g.text("Resource")});
  std::vector<unsigned char> area = g.area("GP1");
  WorkItemBuilder b(false, false);
  b.instrWithRaw(instAddGlobalProcedure, {b.text("GP1"), 0, static_cast<uint32_t>(8 + area.size()), 0}, area);
  ASSERT_EQ(1, preprocess(b));
  auto* gp = static_cast<Procedure*>(msg->locateProcedure("GP1"));
  ASSERT_NE(nullptr, gp);
  // Has to come while the message still exists: from here on the operands carry handles of the
  // structure.
  ASSERT_EQ(1, gp->setGlobal(QelStructure::current));
  // With the message gone and none set in the context, the run below can draw only on the
  // procedure itself and the structure.
  msg.reset();
  qel_host_trace_clear();
  context->runProcedure(gp);
  EXPECT_EQ(Lines{}, problems());
  EXPECT_EQ((Lines{"a", "r1"}), selected());
  EXPECT_EQ((Lines{"ag"}), agents());
  // The procedure has outlived its message, so the test itself hands it back to the factory that
  // created it.
  globalFactory.deleteProcedure(gp);
}

}  // namespace
