// The engine library as the host drives it: the engine object, data-vector
// and direct-instruction work items, responses and the context between work
// items, all through the exported functions.
#include "interface/qel_zandu.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "group/QelServerGroup.h"
#include "interface/AgentOrder.h"
#include "interface/Qel_ZANDU.h"
#include "pcode/qelpcode_instructions.h"
#include "structure/QelStructure.h"
#include "support/inpmsg_vectors.h"
#include "support/outmsg_reader.h"
#include "support/traced_problems.h"
#include "temp_dir.h"
#include "vorla_host.h"

namespace {

using namespace QelPCode;
using outmsg_test::ReadTable;
using outmsg_test::ReadVector;
typedef std::vector<std::string> Lines;

// A response buffer as the host holds it: preset, filled by the engine,
// released with delete[].
struct Response {
  // The engine replaces p when it writes a response, and only that buffer came from new[]. An
  // untouched p still points into this object and must not be deleted. For the same reason a
  // Response must not be copied: two objects would free one buffer, or the copy would take the
  // other's preset for a buffer.
  ~Response() {
    if (p != &preset) delete[] p;
  }
  char preset = 0;
  char* p = &preset;
  // A value to recognise: a test that finds 77 afterwards knows that the engine did not write the
  // length.
  uint32_t n = 77;
  bool given() const { return p != &preset; }
  ReadVector read() const { return outmsg_test::readBack(p, n); }
};

// The result points into v and lives only as long as v does, so keep the ReadVector in a variable.
// Null means that no table has the id; with duplicates the first one counts.
const ReadTable* table(const ReadVector& v, uint32_t uId) {
  for (const ReadTable& t : v.tables)
    if (t.id == uId) return &t;
  return nullptr;
}

// The position of a column in t.fixed is also its position in each row, so the id is looked up
// there first. An unknown column marks the test as failed but returns 0 and lets it run on.
uint32_t at(const ReadTable& t, size_t row, uint32_t column) {
  for (size_t i = 0; i < t.fixed.size(); ++i)
    if (t.fixed[i].first == column) return t.rows[row][i];
  ADD_FAILURE() << "no column " << column;
  return 0;
}

// A host name list.
struct Names {
  // Member order matters: v is built first, then array takes the address of v's storage. Growing
  // v, or copying the object, would leave array pointing at the wrong storage. The texts
  // themselves are not copied, so they must outlive the list.
  Names(std::initializer_list<const char*> names) : v(names) { array = {static_cast<Qel_Int>(v.size()), v.data()}; }
  std::vector<Qel_String> v;
  Qel_String_Array_Structure array;
  // Lets a test write &Names{"a"} in a call, where the built-in operator would refuse a temporary.
  // The temporary lives until the full call expression ends, so the pointer holds for the call and
  // no longer.
  const Qel_String_Array_Structure* operator&() const { return &array; }
};

// "code:reason" of each problem traced since the last clear.
Lines codes() {
  Lines v;
  // Cuts before the second colon. In "4:4144:Procedure not found" the inner find gives 1, the
  // outer search starts at 2 and gives 6, and the first 6 characters are "4:4144".
  for (const std::string& s : tracedProblems()) v.push_back(s.substr(0, s.find(':', s.find(':') + 1)));
  return v;
}
// Both numbers come out in decimal, as in the trace: code(8, 0x106C) is "8:4204".
std::string code(unsigned int uCode, unsigned int uReason) {
  return std::to_string(uCode) + ":" + std::to_string(uReason);
}

// Each test gets an engine of its own. The engine works through the globals QelStructure::current
// and gv_pAgentQueue, so a test of this fixture must not create a second one beside it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e = new_Qel_ZANDU();
    // QelStructure::current is set up by new_Qel_ZANDU, so the directory can only be given after
    // that. The trace is cleared last, which leaves codes() with nothing but what the test itself
    // causes.
    QelStructure::current->setHistoryFileDirectory(dir.path.c_str());
    qel_host_trace_clear();
  }
  void TearDown() override {
    // The engine goes while its history directory still exists: dir is a fixture member and
    // outlives TearDown.
    delete_Qel_ZANDU(e);
    qel_host_trace_clear();
  }

  // Runs the work item; the response is kept in r.
  Qel_Int run(WorkItemBuilder& b, Response& r, const std::string& procedure = "MAIN") {
    vector = b.build(procedure);
    // The length is in bytes, four for each word of the vector. The words stay in the fixture
    // member, so they remain valid after the call as well.
    return QELinsExecuteWorkitem(e, vector.data(), static_cast<uint32_t>(vector.size() * 4), &r.p, &r.n);
  }
  // A configuration update that creates the resources.
  void createResources(std::initializer_list<const char*> names) {
    // Needs that no update is open, or this call answers 8. Give at least one name: creating a
    // resource selects it, and the final clear answers 4, failing the assertion, when there is
    // nothing to clear. On return the update is closed and the resource selection is empty.
    ASSERT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
    for (const char* n : names) ASSERT_EQ(0, QELinsCreateResource(e, n)) << n;
    ASSERT_EQ(0, QELinsCompleteConfiguration(e));
    ASSERT_EQ(0, QELinsClearResourceSelection(e));
  }
  Lines selected() {
    Lines v;
    Qel_ZANDU::Context::CollOfResources::Cursor c(e->getContext()->getResourceSelection());
    for (bool f = c.setToFirst(); f; f = c.setToNext())
      v.push_back(static_cast<const char*>(QelImmStr::getText(c.element()->getId().getHandle())));
    // Sorted by name, so that expectations do not depend on the order in which the selection is
    // walked.
    std::sort(v.begin(), v.end());
    return v;
  }
  // Between work items the context holds nothing of the last one.
  void expectIdle() {
    // Holds after failed work items too: tests call this after return codes 8 and 12, so an error
    // must not leak into the next work item.
    Qel_ZANDU::Context* c = e->getContext();
    EXPECT_EQ(nullptr, c->getInpMsg());
    EXPECT_EQ(0u, c->getRetCode());
    EXPECT_EQ(0u, c->getRetCodeReason());
    EXPECT_TRUE(c->isResourceSelectionEmpty());
    EXPECT_TRUE(c->isAgentSelectionEmpty());
    EXPECT_EQ(0, c->isRunningGlobalProcedure());
  }

  qel::testsupport::TempDir dir{"qeleng"};
  Qel_ZANDU* e = nullptr;
  std::vector<uint32_t> vector;
};

// ---------------------------------------------------------------------------
// The engine object.

TEST(EngineObjectTest, CreatedOnceAndDeletedWithItsStructuresAndQueue) {
  // Read before the engine exists, because new_Qel_ZANDU puts its own queue into the global and
  // delete_Qel_ZANDU must put this one back. The last check compares against it.
  AgentQueue* pStandby = gv_pAgentQueue;
  delete_Qel_ZANDU(nullptr);
  Qel_ZANDU* e = new_Qel_ZANDU();
  ASSERT_NE(nullptr, e);
  ASSERT_NE(nullptr, QelStructure::current);
  EXPECT_EQ(QELgetAgentQueue(e), gv_pAgentQueue) << "harvests go to the engine's queue";
  EXPECT_NE(pStandby, gv_pAgentQueue);
  EXPECT_STREQ("VORLA", static_cast<const char*>(QelStructure::current->getClusterName().getText()));
  EXPECT_EQ(0, QELinsStartWorkitem(e));
  delete_Qel_ZANDU(e);
  EXPECT_EQ(nullptr, QelStructure::current);
  EXPECT_EQ(pStandby, gv_pAgentQueue);
}

TEST_F(EngineTest, EndingAWorkItemOfAnEmptyModelWritesNoResponse) {
  Response r;
  // With nothing to report, both outputs stay as the caller set them: p still points at the preset
  // and n is still 77. A host must therefore preset its pointer to tell whether there is a buffer
  // to free.
  EXPECT_EQ(0, QELinsEndWorkitem(e, &r.p, &r.n));
  EXPECT_FALSE(r.given());
  EXPECT_EQ(77u, r.n);
  EXPECT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
  expectIdle();
}

TEST_F(EngineTest, ReinitGivesAnEmptyModelWithTheStructuresDefaultClusterName) {
  createResources({"node1"});
  e->reinit();
  EXPECT_EQ(nullptr, e->findResource("node1"));
  // "VORLA" is the name an engine has after new_Qel_ZANDU; reinit does not bring it back, so a
  // host that needs a certain name has to set it again. The queue, by contrast, is still the
  // engine's.
  EXPECT_STRNE("VORLA", static_cast<const char*>(QelStructure::current->getClusterName().getText()));
  EXPECT_EQ(0, QELinsSetClusterName(e, "C2"));
  EXPECT_STREQ("C2", static_cast<const char*>(QelStructure::current->getClusterName().getText()));
  EXPECT_EQ(QELgetAgentQueue(e), gv_pAgentQueue);
}

// ---------------------------------------------------------------------------
// Data-vector work items.

TEST_F(EngineTest, ATooShortVectorIsRejectedWithItsRowInTheResponse) {
  uint32_t data[3] = {};
  Response r;
  // The length counts bytes: 10 of the array's 12, so not even three whole words.
  EXPECT_EQ(12, QELinsExecuteWorkitem(e, data, 10, &r.p, &r.n));
  ASSERT_TRUE(r.given());
  ReadVector v = r.read();
  EXPECT_EQ(r.n, v.total);
  EXPECT_EQ(12u, v.retCode);
  EXPECT_EQ(0x8000u, v.reason);
  // The major value tells the two kinds of response apart: 0x80001 when there was no input header,
  // as for direct instructions too, and 0x70001 for an answer to a header.
  EXPECT_EQ(0x80001u, v.major) << "no header was read";
  const ReadTable* t = table(v, QelDataVector::tidRetCodes);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(1u, t->rows.size());
  EXPECT_EQ(12u, at(*t, 0, 0xB010));
  EXPECT_EQ(0x8000u, at(*t, 0, 0xB020));
  // This column holds an index into the vector's texts, not the text itself.
  EXPECT_EQ("BIN-WORKITEM: INVALID WORKITEM DATA LENGTH", v.texts[at(*t, 0, 0xB071)]);
  expectIdle();
}

TEST_F(EngineTest, NoDataOrNoMainIsAWorkItemError) {
  Response r;
  // Unlike the short vector above, null data fails before any response is begun, so the return
  // code is all the caller gets.
  EXPECT_EQ(12, QELinsExecuteWorkitem(e, nullptr, 0, &r.p, &r.n));
  EXPECT_FALSE(r.given()) << "nothing started a response";
  WorkItemBuilder b(false, false);
  b.instr(instClearResourceSelection);
  Response r2;
  EXPECT_EQ(12, run(b, r2, "OTHER"));
  // The reading is guarded because, without a response, p still points at the one-byte preset,
  // which is no vector to parse.
  if (r2.given()) {
    EXPECT_EQ(12u, r2.read().retCode);
    EXPECT_EQ(0x1030u, r2.read().reason);
  }
  expectIdle();
}

TEST_F(EngineTest, AWorkItemBuildsTheModelAndItsErrorsComeBackWithTheDump) {
  WorkItemBuilder b(false, false);
  b.instr(instUpdateConfiguration, {1, b.text("cfg")});
  b.instr(instCreateResource, {b.text("node1")});
  b.instr(instCreateResource, {b.text("node2")});
  b.instr(instCompleteConfiguration);
  Response r;
  EXPECT_EQ(0, run(b, r));
  EXPECT_NE(nullptr, e->findResource("node1"));
  EXPECT_NE(nullptr, e->findResource("node2"));
  expectIdle();

  WorkItemBuilder bad(false, false);
  // No UpdateConfiguration comes first, and the work item above has completed its own, so the
  // creation meets a closed model: return code 8 with reason 0x106C, the same pair the direct
  // instruction gives.
  bad.instr(instCreateResource, {bad.text("node3")});
  Response r2;
  EXPECT_EQ(8, run(bad, r2));
  EXPECT_EQ(nullptr, e->findResource("node3"));
  ASSERT_TRUE(r2.given());
  ReadVector v = r2.read();
  EXPECT_EQ(r2.n, v.total);
  EXPECT_EQ(0x70001u, v.major) << "an answer to the input header";
  EXPECT_EQ(0xC0FFEEu, v.correlator);
  EXPECT_EQ(8u, v.retCode);
  EXPECT_EQ(0x106Cu, v.reason);
  const ReadTable* t = table(v, QelDataVector::tidRetCodes);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(1u, t->rows.size());
  EXPECT_EQ(0x106Cu, at(*t, 0, 0xB020));
  EXPECT_NE(nullptr, table(v, QelDataVector::tidProcedureDump)) << "the failing procedure is dumped";
  expectIdle();
}

TEST_F(EngineTest, AVectorAtAnUnalignedAddressIsReadFromACopy) {
  WorkItemBuilder b(false, false);
  b.instr(instUpdateConfiguration, {1, b.text("cfg")});
  b.instr(instCreateResource, {b.text("node1")});
  b.instr(instCompleteConfiguration);
  std::vector<uint32_t> words = b.build();
  std::vector<char> bytes(words.size() * 4 + 1);
  // The buffer itself is suitably aligned for words, so one byte further on is certain not to be.
  // It is one byte longer than the words, which makes the copy end exactly at its end.
  memcpy(bytes.data() + 1, words.data(), words.size() * 4);
  EXPECT_EQ(0, QELinsExecuteWorkitem(e, bytes.data() + 1, static_cast<uint32_t>(words.size() * 4), nullptr, nullptr));
  EXPECT_NE(nullptr, e->findResource("node1"));
}

// ---------------------------------------------------------------------------
// Direct instructions.

TEST_F(EngineTest, CreatingAResourceNeedsAnOpenUpdateAndMakesItTheSelection) {
  EXPECT_EQ(8, QELinsCreateResource(e, "node1"));
  EXPECT_EQ(Lines{code(8, 0x106C)}, codes());
  EXPECT_EQ(nullptr, e->findResource("node1"));
  // The code reaches the caller as the return value alone; the context is back at 0, so the next
  // instruction does not start with an old error.
  EXPECT_EQ(0, e->getContext()->getRetCode()) << "each instruction clears its code";

  EXPECT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
  // The refused second call leaves the first update open: the creations below still succeed, and a
  // single completion closes it.
  EXPECT_EQ(8, QELinsUpdateConfiguration(e, "cfg", 1)) << "still open";
  EXPECT_EQ(0, QELinsCreateResource(e, "node1"));
  EXPECT_EQ(0, QELinsCreateResource(e, "node2"));
  EXPECT_EQ(Lines{"node2"}, selected()) << "the new resource alone";
  EXPECT_EQ(0, QELinsCompleteConfiguration(e));
  EXPECT_EQ(8, QELinsCompleteConfiguration(e));
  EXPECT_NE(nullptr, e->findResource("node1"));
}

TEST_F(EngineTest, SelectionsByNameGoOnPastANameThatMatchesNothing) {
  createResources({"a", "b", "c"});
  qel_host_trace_clear();
  // The unknown name costs a 4 with reason 0x1008 (4104 in the trace), yet "c" behind it is still
  // selected. A 4 therefore does not mean that nothing was done.
  EXPECT_EQ(4, QELinsAddByName(e, &Names{"a", "zz", "c"}));
  EXPECT_EQ((Lines{"a", "c"}), selected());
  EXPECT_EQ(Lines{code(4, 0x1008)}, codes());

  Qel_String none[1] = {"b"};
  // A count of zero or below is an empty list, answered with 0. The entry "b" behind it must not
  // be read: the selection stays at a and c.
  Qel_String_Array_Structure empty = {0, none}, negative = {-3, none};
  EXPECT_EQ(0, QELinsAddByName(e, &empty));
  EXPECT_EQ(0, QELinsAddByName(e, &negative));
  EXPECT_EQ((Lines{"a", "c"}), selected());

  EXPECT_EQ(0, QELinsRemoveByName(e, &Names{"a"}));
  EXPECT_EQ(Lines{"c"}, selected());
  EXPECT_EQ(0, QELinsClearResourceSelection(e));
  // With nothing selected, clearing and removing answer 4, not 0. Code that expects 0 from a clear
  // must know that something is selected.
  EXPECT_EQ(4, QELinsClearResourceSelection(e));
  EXPECT_EQ(4, QELinsRemoveByName(e, &Names{"a"}));
}

// A number filter is a bit mask.
TEST_F(EngineTest, FilteringByNumbersKeepsTheMatchingResources) {
  createResources({"a", "b"});
  e->findResource("a")->setVarInt("x", 1);
  e->findResource("b")->setVarInt("x", 2);
  Qel_Num_Variable_Structure one[] = {{"x", 1}};
  // Traced with mask 1: a has x = 1, and 1 & 1 is not zero, so it stays; b has x = 2, and 2 & 1 is
  // 0, so it drops out. Mask 4 below shares no bit with a's 1, which empties the selection and
  // gives 4.
  Qel_Num_Variable_Array_Structure filter = {1, one};
  EXPECT_EQ(4, QELinsFilterByVariableValues(e, &filter)) << "nothing selected";
  EXPECT_EQ(0, QELinsAddByName(e, &Names{"a", "b"}));
  EXPECT_EQ(0, QELinsFilterByVariableValues(e, &filter));
  EXPECT_EQ(Lines{"a"}, selected());
  Qel_Num_Variable_Structure four[] = {{"x", 4}};
  Qel_Num_Variable_Array_Structure none = {1, four};
  EXPECT_EQ(4, QELinsFilterByVariableValues(e, &none));
  EXPECT_TRUE(selected().empty());
}

TEST_F(EngineTest, DeletingTheSelectedResources) {
  createResources({"a", "b"});
  // Deletion works on the selection, which createResources left empty, hence the 4. Once a is
  // selected it succeeds without an open update, unlike creation, and leaves b alone.
  EXPECT_EQ(4, QELinsDeleteResource(e));
  EXPECT_EQ(0, QELinsAddByName(e, &Names{"a"}));
  EXPECT_EQ(0, QELinsDeleteResource(e));
  EXPECT_EQ(nullptr, e->findResource("a"));
  EXPECT_NE(nullptr, e->findResource("b"));
}

// The variables of the request of the id on the resource, as "name=number/text".
Lines requestVars(QelResource* r, const char* szId) {
  // The callback gets a function pointer and a void*, so its lambda cannot capture; the wanted id
  // and the results travel in this struct. found tells "no such request" apart from a request
  // whose variables are unset.
  struct Walk {
    const char* szId;
    Lines vars;
    int found = 0;
  } w{szId, {}};
  r->forEachRequest(
      [](QelAgent::Request* p, void* d) {
        Walk* w = static_cast<Walk*>(d);
        // Returning 1 asks for the next request. The callback does so after a match as well, so
        // two requests with the same id would give four lines, not two.
        if (strcmp(static_cast<const char*>(p->getId().getText()), w->szId) != 0) return 1;
        ++w->found;
        for (const char* n : {"v1", "v2"}) {
          QelImmStr::Handle* hText = nullptr;
          QelImmStr name(n, QelStructure::current);
          // hText stays null for a variable without a text, and the line then ends at the slash. A
          // variable that was not set reads as number 0: "v1=0/".
          uint32_t u = p->getVariable(name.getHandle(), &hText);
          w->vars.push_back(std::string(n) + "=" + std::to_string(u) + "/" +
                            (hText != nullptr ? static_cast<const char*>(QelImmStr::getText(hText)) : ""));
        }
        return 1;
      },
      &w);
  if (w.found == 0) return {"none"};
  return w.vars;
}

TEST_F(EngineTest, RequestsGoToEverySelectedResourceWithTheHostsVariables) {
  createResources({"a", "b"});
  EXPECT_EQ(4, QELinsAddRequest(e, "req", "origin", "desc", 1, 5, 0, 0, 0, nullptr));
  EXPECT_EQ(0, QELinsAddByName(e, &Names{"a", "b"}));
  // The number is signed on the host's side and read back unsigned, so -1 comes back as
  // 4294967295. A null text reads back as an empty one.
  Qel_Variable_Structure vars[] = {{"v1", 7, "seven"}, {"v2", -1, nullptr}};
  Qel_Variable_Array_Structure parms = {2, vars};
  EXPECT_EQ(0, QELinsAddRequest(e, "req", "origin", "desc", 1, 5, 0, 0, 0, &parms));
  const Lines expected = {"v1=7/seven", "v2=4294967295/"};
  EXPECT_EQ(expected, requestVars(e->findResource("a"), "req"));
  EXPECT_EQ(expected, requestVars(e->findResource("b"), "req"));
  EXPECT_EQ(0, QELinsAddRequest(e, "bare", "origin", "desc", 1, 5, 0, 0, 0, nullptr));
  EXPECT_EQ((Lines{"v1=0/", "v2=0/"}), requestVars(e->findResource("a"), "bare"));

  // The request is named by its id and its origin together, and goes from both selected resources.
  // Like adding, this needs a selection: after the clear below it answers 4, although "bare" is
  // still there.
  EXPECT_EQ(0, QELinsRemoveRequest(e, "req", "origin"));
  EXPECT_EQ(Lines{"none"}, requestVars(e->findResource("a"), "req"));
  EXPECT_EQ(Lines{"none"}, requestVars(e->findResource("b"), "req"));
  EXPECT_EQ(0, QELinsClearResourceSelection(e));
  EXPECT_EQ(4, QELinsRemoveRequest(e, "bare", "origin"));
}

TEST_F(EngineTest, EvaluatingKeepsOperandsAsTextsAndTheEndEmptiesTheSelections) {
  createResources({"a"});
  EXPECT_EQ(0, QELinsAddByName(e, &Names{"a"}));
  // Evaluation runs in the middle of the work item. It leaves no procedure marked as running and
  // keeps the selection, so further instructions can build on it; QELinsEndWorkitem then empties
  // it, and the last clear answers 4.
  EXPECT_EQ(0, QELinsEvaluate(e));
  EXPECT_EQ(0, e->getContext()->isRunningGlobalProcedure());
  EXPECT_EQ(Lines{"a"}, selected()) << "selections stay within the work item";
  EXPECT_EQ(0, QELinsRemoveByName(e, &Names{"a"}));
  EXPECT_EQ(0, QELinsAddByName(e, &Names{"a"}));
  EXPECT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
  expectIdle();
  EXPECT_EQ(4, QELinsClearResourceSelection(e));
}

// Members without a flat function of their own.
TEST_F(EngineTest, DeletingAConfigurationSourceTakesItsResourcesAlong) {
  createResources({"a"});
  EXPECT_EQ(4, e->Qel_Ins_Delete_Configuration("nope"));
  EXPECT_EQ(Lines{code(4, 0x109C)}, codes());
  ASSERT_EQ(0, QELinsAddByName(e, &Names{"a"}));
  // Drops the problem traced for "nope", so that a count above zero can only come from the dump.
  qel_host_trace_clear();
  EXPECT_EQ(0, e->Qel_Debug_Dump_Selection());
  EXPECT_GT(qel_host_trace_count(), 0u);
  EXPECT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
  // The deletion closes the update opened just before, so the caller must not complete it again:
  // the completion below answers 8. The resources of the source go, and with them their place in
  // the selection.
  EXPECT_EQ(0, e->Qel_Ins_Delete_Configuration("cfg")) << "its open update is completed first";
  EXPECT_EQ(nullptr, e->findResource("a"));
  EXPECT_TRUE(selected().empty());
  EXPECT_EQ(8, QELinsCompleteConfiguration(e)) << "no update left open";
  EXPECT_EQ(nullptr, e->findResource(nullptr));
}

TEST_F(EngineTest, TheFootprintIsTheEnginesCopy) {
  std::string text = "footprint of the host";
  EXPECT_EQ(0, e->Qel_Ins_Footprint(text.c_str()));
  // Same length, so the caller's characters are overwritten in place. If the engine had kept the
  // pointer, its footprint would now read as a row of x.
  text.assign(text.size(), 'x');
  EXPECT_STREQ("footprint of the host", e->getContext()->getFootprint());
}

// The gates of the model-building instructions, answered before their
// operations run.
TEST_F(EngineTest, ModelInstructionsCheckUpdateAndSelectionsFirst) {
  createResources({"a"});
  struct Case {
    const char* szName;
    // What to prepare before op: fUpdate opens a configuration update, fSelect selects "a".
    bool fUpdate, fSelect;
    Qel_Int (*op)(Qel_ZANDU*);
    std::string expected;
  };
  // A case must satisfy the gates in front of the one it tests. "member without agents" opens an
  // update, or it would get 0x106C instead of 0x1010. "removal without selection" opens none and
  // still gets 0x1004, so removal does not ask for an update first. The two SelectAgent cases
  // differ in the name: "nobody" does not exist, while "a" exists but is no agent.
  const Case cases[] = {
      {"group without update", false, false, [](Qel_ZANDU* e) { return QELinsCreateGroup(e, "Server", "g"); },
       code(8, 0x106C)},
      {"member without update", false, false, [](Qel_ZANDU* e) { return QELinsAddGroupMember(e, "a"); },
       code(8, 0x106C)},
      {"member without agents", true, true, [](Qel_ZANDU* e) { return QELinsAddGroupMember(e, "a"); },
       code(8, 0x1010)},
      {"relationship without update", false, true,
       [](Qel_ZANDU* e) { return QELinsAddRelationship(e, "DependsOn", "a"); }, code(8, 0x106C)},
      {"relationship without selection", true, false,
       [](Qel_ZANDU* e) { return QELinsAddRelationship(e, "DependsOn", "a"); }, code(4, 0x1004)},
      {"removal without selection", false, false,
       [](Qel_ZANDU* e) { return QELinsRemoveRelationship(e, "DependsOn", "a", 5); }, code(4, 0x1004)},
      {"trigger without update", false, true,
       [](Qel_ZANDU* e) { return QELinsLinkToTrigger(e, &Names{"t"}); }, code(8, 0x106C)},
      {"agent link without agents", false, true, [](Qel_ZANDU* e) { return QELinsLinkToAgent(e, &Names{"role"}); },
       code(4, 0x1010)},
      {"partners without selection", false, false,
       [](Qel_ZANDU* e) {
         Qel_RelSpec_Structure rel[] = {{"DependsOn", 0}};
         Qel_RelSpec_Array_Structure rels = {1, rel};
         return QELinsAddByRelationship(e, 0, 1, &rels);
       },
       code(4, 0x1004)},
      {"unknown agent", false, false, [](Qel_ZANDU* e) { return QELinsSelectAgent(e, "nobody"); }, code(8, 0x1018)},
      {"no agent", false, false, [](Qel_ZANDU* e) { return QELinsSelectAgent(e, "a"); }, code(8, 0x101C)},
      {"agents cleared twice", false, false, [](Qel_ZANDU* e) { return QELinsClearAgentSelection(e); },
       code(4, 0x1010)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    if (c.fUpdate) {
      ASSERT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
    }
    if (c.fSelect) {
      ASSERT_EQ(0, QELinsAddByName(e, &Names{"a"}));
    }
    // Cleared after the preparation, so codes() holds the problems of op alone.
    qel_host_trace_clear();
    const Qel_Int n = c.op(e);
    EXPECT_EQ(Lines{c.expected}, codes());
    // stoi stops at the colon: "8:4204" gives 8, so the expected text also yields the expected
    // return value.
    EXPECT_EQ(std::stoi(c.expected), n);
    if (c.fUpdate) {
      ASSERT_EQ(0, QELinsCompleteConfiguration(e));
    }
    // The result is ignored on purpose: after a case without a selection it is 4. What counts is
    // that the next case starts with nothing selected.
    QELinsClearResourceSelection(e);
  }
}

// A model of nodes, resources, a group and relationships built by direct
// instructions.
TEST_F(EngineTest, DirectInstructionsBuildTheModel) {
  ASSERT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
  for (const char* n : {"node1", "node2", "db"}) ASSERT_EQ(0, QELinsCreateResource(e, n));
  // Created last and apart from the loop, because a creation replaces the selection and
  // AddRelationship works on what is selected. The relationships that follow are therefore app's.
  ASSERT_EQ(0, QELinsCreateResource(e, "app"));
  qel_host_trace_clear();
  // Not "Unsupported instruction" (8, 0x10A8): the updater adds relationships.
  EXPECT_EQ(0, QELinsAddRelationship(e, "DependsOn", "db"));
  EXPECT_EQ(Lines{}, codes());
  qel_host_trace_clear();
  // The 4 is a warning, not a refusal: app keeps a link to the missing partner, which the walk
  // from app meets further down.
  EXPECT_EQ(4, QELinsAddRelationship(e, "DependsOn", "nowhere"));
  EXPECT_EQ(Lines{code(4, 0x1094)}, codes());
  ASSERT_EQ(0, QELinsCreateResource(e, "web"));
  ASSERT_EQ(0, QELinsAddRelationship(e, "DependsOn", "db"));

  // The new group becomes both the selected resource and the selected agent, so AddGroupMember can
  // follow without a SelectAgent.
  EXPECT_EQ(0, QELinsCreateGroup(e, "Server", "grp"));
  EXPECT_EQ(Lines{"grp"}, selected());
  EXPECT_FALSE(e->getContext()->isAgentSelectionEmpty());
  EXPECT_EQ(0, QELinsAddGroupMember(e, "app"));
  qel_host_trace_clear();
  EXPECT_EQ(8, QELinsCreateGroup(e, "NoSuchKind", "g2"));
  EXPECT_EQ(Lines{code(8, 0x1090)}, codes());
  ASSERT_EQ(0, QELinsCompleteConfiguration(e));
  EXPECT_NE(nullptr, e->findResource("grp")->castToResourceGroup());

  Qel_RelSpec_Structure dependsOn[] = {{"DependsOn", 0}};
  Qel_RelSpec_Array_Structure rels = {1, dependsOn};
  ASSERT_EQ(0, QELinsClearResourceSelection(e));
  ASSERT_EQ(0, QELinsAddByName(e, &Names{"web"}));
  // Partners join the selection and do not replace it: web stays and db is added. web has no
  // broken link, so the answer is 0, unlike app's below.
  EXPECT_EQ(0, QELinsAddByRelationship(e, 0, 1, &rels));
  EXPECT_EQ((Lines{"db", "web"}), selected());
  ASSERT_EQ(0, QELinsRemoveByName(e, &Names{"web"}));
  ASSERT_EQ(0, QELinsAddByName(e, &Names{"app"}));
  qel_host_trace_clear();
  EXPECT_EQ(4, QELinsAddByRelationship(e, 0, 1, &rels)) << "the link to the missing partner is broken";
  EXPECT_EQ(Lines{code(4, 0x100C)}, codes());
  EXPECT_EQ((Lines{"app", "db"}), selected());
  // Leaves app alone in the selection, so that only app's relationships are removed; web keeps its
  // link to db.
  ASSERT_EQ(0, QELinsRemoveByName(e, &Names{"db"}));
  EXPECT_EQ(0, QELinsRemoveRelationship(e, "DependsOn", "db", 5));
  EXPECT_EQ(0, QELinsRemoveRelationship(e, "DependsOn", "nowhere", 1));
  EXPECT_EQ(4, QELinsAddByRelationship(e, 0, 1, &rels)) << "no partner left";

  EXPECT_EQ(0, QELdefineSoftwareAgent(e, "agent1")) << "no update needed";
  EXPECT_EQ(Lines{"agent1"}, selected());
  EXPECT_FALSE(e->getContext()->isAgentSelectionEmpty());
  EXPECT_EQ(0, QELinsClearAgentSelection(e));
  EXPECT_EQ(0, QELinsSelectAgent(e, "agent1"));
  EXPECT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
  expectIdle();
}

// Host threads drive one engine object, each work item under the lock.
TEST(EngineThreadsTest, HostThreadsTakeTurnsWithTheEngine) {
  // Ends with keep(1), because the tests that use codes() depend on problems being kept.
  qel_host_trace_keep(0);
  qel::testsupport::TempDir dir("qeleng");
  Qel_ZANDU* e = new_Qel_ZANDU();
  QelStructure::current->setHistoryFileDirectory(dir.path.c_str());
  Qel_Lock* lock = new_Qel_Lock();
  std::vector<std::thread> threads;
  // t is captured by value: the loop goes on changing its variable while the threads already run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The lock must span the whole work item, not single calls. The open update and the
        // selection belong to the one engine, so a thread coming in between would get 8 for a
        // second update, or work on another thread's selection.
        ASSERT_EQ(0, QelLockObtain(lock, 1));
        const std::string name = "r" + std::to_string(t) + "_" + std::to_string(i);
        const Qel_String names[] = {name.c_str()};
        const Qel_String_Array_Structure array = {1, names};
        EXPECT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
        EXPECT_EQ(0, QELinsCreateResource(e, name.c_str()));
        EXPECT_EQ(0, QELinsCompleteConfiguration(e));
        EXPECT_EQ(0, QELinsClearResourceSelection(e));
        EXPECT_EQ(0, QELinsAddByName(e, &array));
        // Ends the work item before the lock is released, so the next thread finds empty
        // selections.
        EXPECT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
        EXPECT_EQ(0, QelLockRelease(lock));
      }
    });
  // Joining first makes it correct to read the model without the lock. All 40 names, r0_0 to r3_9,
  // must then be there.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 10; ++i)
      EXPECT_NE(nullptr, e->findResource(("r" + std::to_string(t) + "_" + std::to_string(i)).c_str()));
  delete_Qel_Lock(lock);
  delete_Qel_ZANDU(e);
  qel_host_trace_keep(1);
}

// ---------------------------------------------------------------------------
// Agent orders: harvested at the end of the work item onto the queue and
// into the response, drained by the host.

class OrderTest : public EngineTest {
 protected:
  // A resource linked to a proxy in the role, with an order sent to it.
  void sendOrder(const char* szResource, uint32_t uOrderId) {
    QelStructure* s = QelStructure::current;
    // The agent and its role are made once per test, by the first call, in an update of their own.
    // Later calls reuse them, so a second order goes to the same agent.
    if (pProxy == nullptr) {
      ASSERT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
      pProxy = QelAgentProxy::create("agent1");
      pRole = s->createRole(QelImmStr("Automation", s).getHandle(), 1, 0);
      ASSERT_EQ(0, QELinsCompleteConfiguration(e));
    }
    ASSERT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
    ASSERT_EQ(0, QELinsCreateResource(e, szResource));
    QelAgent::Order* pOrder = pRole->createOrder(uOrderId, ~0u, "order", nullptr);
    ASSERT_EQ(0, QELinsCompleteConfiguration(e));
    QelResource* r = e->findResource(szResource);
    // Link before sending: the order reaches its agent through the link in this role. It is not on
    // the host's queue yet; that takes a QELinsEndWorkitem.
    r->linkToAgent(pRole, pProxy);
    r->sendOrder(pOrder);
  }
  QelAgentProxy* pProxy = nullptr;
  QelAgent::Role* pRole = nullptr;
};

TEST_F(OrderTest, OrdersReachTheQueueAndTheResponseAndTheHostDrainsThem) {
  AgentQueue* q = QELgetAgentQueue(e);
  EXPECT_FALSE(AgentQueueHasMoreOrders(q));
  EXPECT_EQ(nullptr, AgentQueueDequeue(q));
  sendOrder("res1", 0x1);
  sendOrder("res2", 0x2);
  Response r;
  EXPECT_EQ(0, QELinsEndWorkitem(e, &r.p, &r.n));
  ASSERT_TRUE(r.given());
  ReadVector v = r.read();
  EXPECT_EQ(r.n, v.total);
  EXPECT_EQ(0x80001u, v.major) << "direct instructions have no input header";
  const ReadTable* t = table(v, QelDataVector::tidOrders);
  ASSERT_NE(nullptr, t);
  // The response lists the orders as well, but reading it takes nothing off the queue: both are
  // still there to be drained below.
  EXPECT_EQ(2u, t->rows.size());

  std::vector<std::string> drained;
  while (AgentQueueHasMoreOrders(q)) {
    // A dequeued order belongs to the caller. Its texts are copied into a string before
    // delete_AgentOrder, as they may go with it.
    AgentOrder* o = AgentQueueDequeue(q);
    drained.push_back(std::string(getOrderRole(o)) + " " + getOrderName(o) + " " + std::to_string(getOrderId(o)));
    delete_AgentOrder(o);
  }
  std::sort(drained.begin(), drained.end());
  EXPECT_EQ((Lines{"Automation res1 1", "Automation res2 2"}), drained);
  EXPECT_EQ(nullptr, AgentQueueDequeue(q));
  expectIdle();
}

TEST_F(OrderTest, DeletingTheEnginesQueueDrainsItAndTheEngineFreesWhatIsLeft) {
  sendOrder("res1", 0x1);
  ASSERT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
  AgentQueue* q = QELgetAgentQueue(e);
  ASSERT_TRUE(AgentQueueHasMoreOrders(q));
  // Only the orders are freed. The queue object stays with the engine, so q may still be used, and
  // later work items put their orders on it.
  delete_AgentQueue(q);
  EXPECT_FALSE(AgentQueueHasMoreOrders(q));
  EXPECT_EQ(q, QELgetAgentQueue(e)) << "the queue lives on";
  delete_AgentQueue(nullptr);
  sendOrder("res2", 0x1);
  ASSERT_EQ(0, QELinsEndWorkitem(e, nullptr, nullptr));
  EXPECT_TRUE(AgentQueueHasMoreOrders(q)) << "left for delete_Qel_ZANDU (the leak check)";
}

// ---------------------------------------------------------------------------
// Group policies set by the host.

class GroupPolicyTest : public EngineTest {
 protected:
  QelResource* group(const char* szNature, const char* szName) {
    QelStructure* s = QelStructure::current;
    // EXPECT, not ASSERT, because ASSERT needs a function that returns void. After a failure the
    // caller may therefore get null.
    EXPECT_EQ(0, QELinsUpdateConfiguration(e, "cfg", 1));
    QelResource* g = s->createResource(szName, 0, s->locateResourceGroupFactory(QelImmStr(szNature, s).getHandle()));
    EXPECT_EQ(0, QELinsCompleteConfiguration(e));
    EXPECT_NE(nullptr, g) << szName;
    return g;
  }
  // An unchecked downcast: pass only a group made with the nature "Server". The tests for other
  // natures must not go through here.
  static QelServerGroup* server(QelResource* g) { return static_cast<QelServerGroup*>(g->castToResourceGroup()); }
  static QelMoveGroup::GroupMemberPolicy* policy(QelResource* g, const char* szMember) {
    return server(g)->locateGroupMemberPolicy(QelStructure::current->locateHandle(szMember));
  }
};

TEST_F(GroupPolicyTest, TargetsAreSetOneItemPerCallAndReadWithinTheSignedRange) {
  QelResource* g = group("Server", "G");
  QelServerGroup* s = server(g);
  QELsetGroupPolicy(g, 1, 1);
  EXPECT_EQ(1, s->getAvailTarget());
  EXPECT_EQ(1, s->getSatisTarget());
  // 4294967295 is above the signed limit of 2147483647 and is held there; a plain conversion would
  // give -1.
  QELsetGroupPolicy(g, 0, 4294967295u);
  EXPECT_EQ(0, s->getAvailTarget());
  EXPECT_EQ(INT32_MAX, s->getSatisTarget()) << "held at the limit";

  // The adjusted target (target plus adjustment) stays as it was.
  ASSERT_EQ(1, s->setGroupPolicy("AVTGT=2"));
  ASSERT_EQ(1, s->setGroupPolicy("AVTGTADJ=3"));
  QELsetGroupPolicy(g, 4, 0);
  EXPECT_EQ(4, s->getAvailTarget());
  EXPECT_EQ(1, s->getAvailTargetAdj());

  // ... within the signed range: worked out in 64 bits, then held.
  QELsetGroupPolicy(g, 4294967295u, 0);
  ASSERT_EQ(1, s->setGroupPolicy("AVTGTADJ=2147483647"));
  QELsetGroupPolicy(g, 0, 0);
  EXPECT_EQ(0, s->getAvailTarget());
  EXPECT_EQ(INT32_MAX, s->getAvailTargetAdj());
}

TEST_F(GroupPolicyTest, MemberPreferencesKeepTheAdjustedPreference) {
  QelResource* g = group("Server", "G");
  QELsetGroupMemberPolicy(e, g, "notAMember", 3200, 500);
  QelMoveGroup::GroupMemberPolicy* p = policy(g, "notAMember");
  ASSERT_NE(nullptr, p) << "recorded under the name all the same";
  EXPECT_EQ(3200, p->getPref());
  EXPECT_EQ(500, p->getPrefAdj());
  // 3200 + 500 = 3700 is the adjusted preference. Setting PREF to 1 keeps it, so the adjustment
  // becomes 3699. Setting PREFADJ to 0 instead changes the sum itself: 1 + 0 = 1. p sees each
  // change, as the record is updated in place.
  ASSERT_EQ(1, server(g)->setGroupMemberPolicy("notAMember", "PREF=1"));
  EXPECT_EQ(3699, p->getPrefAdj());
  EXPECT_EQ(3700, p->getAdjPref());
  ASSERT_EQ(1, server(g)->setGroupMemberPolicy("notAMember", "PREFADJ=0"));
  EXPECT_EQ(1, p->getAdjPref());

  QELsetGroupMemberPolicy(e, g, "big", 4294967295u, 4294967295u);
  p = policy(g, "big");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(INT32_MAX, p->getPref());
  EXPECT_EQ(INT32_MAX, p->getPrefAdj());
  EXPECT_EQ(INT32_MAX, p->getAdjPref()) << "no wrap to a negative preference";
}

TEST_F(GroupPolicyTest, GroupsWithoutTheKeysAndPlainResourcesAreLeftAlone) {
  QelResource* basic = group("Basic", "B");
  // These calls have no expectation of their own: they have to return without a crash for a group
  // without such policies, a resource that is no group, and null.
  QELsetGroupPolicy(basic, 3, 3);
  QELsetGroupMemberPolicy(e, basic, "m", 1, 1);
  createResources({"plain"});
  QELsetGroupPolicy(e->findResource("plain"), 3, 3);
  QELsetGroupMemberPolicy(e, e->findResource("plain"), "m", 1, 1);
  QELsetGroupPolicy(nullptr, 1, 1);
  QelResource* move = group("Move", "M");
  QELsetGroupPolicy(move, 3, 3);  // a move group has no targets
  // Member preferences do work for a move group, though it has no targets. The group is cast to
  // QelMoveGroup here, since server() would be the wrong type for it.
  QELsetGroupMemberPolicy(e, move, "m", 7, 0);
  auto* mg = static_cast<QelMoveGroup*>(move->castToResourceGroup());
  ASSERT_NE(nullptr, mg->locateGroupMemberPolicy(QelStructure::current->locateHandle("m")));
  EXPECT_EQ(7, mg->locateGroupMemberPolicy(QelStructure::current->locateHandle("m"))->getPref());
}

}  // namespace
