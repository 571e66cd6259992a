// The query tables through hand-built work items run by an updater context
// (which keeps every query operation): each scope's producer and columns,
// the table's filters, QueryMoreData appending rows, the special queries and
// every failure with its code, reason and text. Responses are externalized
// and read back apart from the engine's own reader.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_instructions.h"
#include "resource/QelResourceMessages.h"
#include "resource/QelResourceTriggers.h"
#include "support/outmsg_reader.h"
#include "settable_clock.h"
#include "support/updater_fixture.h"

namespace {

using namespace modeltest;
using namespace QelPCode;
using outmsg_test::ReadTable;
using outmsg_test::ReadVector;
// Holds either rendered rows or the problem lines of a run, so both can be compared with one
// literal list.
typedef std::vector<std::string> Lines;
// Raw operand words as they go into an instruction.
typedef std::vector<uint32_t> W;

// A fixed column of a descriptor: its id and qualifier text (none: null).
struct Col {
  uint32_t id;
  const char* qualifier = nullptr;
};

// Renders table rows as text: the fixed cells joined by "|", then each
// block's cells in braces; a text cell shows its text, a number its decimal
// value, an empty cell nothing.
Lines render(const ReadVector& v, const ReadTable& t) {
  auto cell = [&](uint32_t column, uint32_t value) -> std::string {
    // Zero renders as nothing for numbers and texts alike, so an expected empty cell may be a real
    // 0 as well as a value that was not written.
    if (value == 0) return "";
    // The lowest hex digit of a column id tells its kind: 1 is a text index, as in 0x1011, while
    // 0x2020 is a plain number. An index beyond the texts shows "?" and fails the comparison.
    if ((column & 0xFu) == 1) return value < v.texts.size() ? v.texts[value] : "?";
    return std::to_string(value);
  };
  Lines out;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    std::string line;
    // The separator stands between cells only, so seven empty cells give six bars.
    for (size_t i = 0; i < t.rows[r].size(); ++i) line += (i ? "|" : "") + cell(t.fixed[i].first, t.rows[r][i]);
    // A table may have fewer block lists than rows, so the index is checked first.
    if (r < t.blocks.size())
      for (const auto& b : t.blocks[r]) {
        line += " {";
        for (size_t i = 0; i < b.size(); ++i) line += (i ? "|" : "") + cell(t.block[i], b[i]);
        line += "}";
      }
    out.push_back(line);
  }
  return out;
}

// Code and reason are passed as 0 because only the tables matter here; the problems are checked
// through the trace instead.
ReadVector externalize(QelDataVector::OutMsg* o) {
  std::vector<unsigned int> out(o->getExternalizedSize(0) / 4);
  o->externalize(out.data(), 0, 0, 0);
  return outmsg_test::readBack(out.data(), out.size() * 4);
}

// Returns a pointer into v, or null without such a table, so v has to be kept in a variable while
// the result is used.
const ReadTable* find(const ReadVector& v, uint32_t id) {
  for (const ReadTable& t : v.tables)
    if (t.id == id) return &t;
  return nullptr;
}

// Every column a scope offers, from the engine's catalogue: its fixed
// columns (unqualified) and block columns.
void scopeColumns(QelDataVector::TableScopeId scope, std::vector<Col>& fixed, W& block) {
  // The catalogue keeps one id array per scope, fixed columns first and block columns behind them,
  // hence the offset in the second loop. Both loops append, so callers pass empty vectors.
  const QelDataVector::TableScopeColumns& s = QelDataVector::cv_tableScopeColumns[scope];
  for (unsigned i = 0; i < s.uNumOfFixedColumns; ++i) fixed.push_back({s.uArrayOfColumnIds[i]});
  for (unsigned i = 0; i < s.uNumOfBlockColumns; ++i) block.push_back(s.uArrayOfColumnIds[s.uNumOfFixedColumns + i]);
}

// A test describes a table with descriptor(), puts it into a query instruction and runs the work
// item; run() returns the problems and rows() then renders the table from the response. The
// context and its selections last from one work item to the next, so helpers and loops clear them
// first.
class QueryTablesTest : public UpdaterFixture {
 protected:
  // A table descriptor operand; filters follow when withFilters.
  static W descriptor(WorkItemBuilder& b, uint32_t id, uint32_t scope, const std::vector<Col>& fixed, const W& block,
                      const std::vector<std::string>& filters = {}, bool withFilters = false) {
    // The first word is the descriptor's length in bytes: six fixed words make 24, a fixed column
    // adds 8 (id and qualifier), a block column 4. One fixed and two block columns give 24 + 8 + 8
    // = 40. The filters come after that length and are not counted in it.
    W w{24 + 8 * static_cast<uint32_t>(fixed.size()) + 4 * static_cast<uint32_t>(block.size()), id, scope,
        withFilters ? QelDataVector::TableDescriptor::uFiltersFollow : 0u, static_cast<uint32_t>(fixed.size())};
    for (const Col& c : fixed) {
      w.push_back(c.id);
      // Zero in the qualifier's place marks an unqualified column.
      w.push_back(c.qualifier != nullptr ? b.text(c.qualifier) : 0u);
    }
    w.push_back(static_cast<uint32_t>(block.size()));
    w.insert(w.end(), block.begin(), block.end());
    if (withFilters) {
      // The filter list is a count followed by text references and is written even when empty,
      // because the flag above promises it.
      w.push_back(static_cast<uint32_t>(filters.size()));
      for (const std::string& f : filters) w.push_back(b.text(f));
    }
    return w;
  }
  static W names(WorkItemBuilder& b, std::initializer_list<const char*> list) {
    // An array of strings as an operand: the count first, then one text reference per name.
    W w{static_cast<uint32_t>(list.size())};
    for (const char* n : list) w.push_back(b.text(n));
    return w;
  }
  // The response of the last work item, or an empty one.
  ReadVector response() {
    // Both the message and its response may be null, for instance when no table was created, and
    // both cases end as an empty result.
    QelDataVector::OutMsg* o = msg != nullptr ? msg->getOutMsg(1) : nullptr;
    return o != nullptr ? externalize(o) : ReadVector{};
  }
  // The rendered rows of the response's table id ("no table" without one).
  Lines rows(uint32_t id) {
    ReadVector v = response();
    const ReadTable* t = find(v, id);
    // An absent table and a table without rows must stay distinguishable: the first gives "no
    // table", the second an empty list.
    return t != nullptr ? render(v, *t) : Lines{"no table"};
  }
  // Selects only the named resources (AddByName) and runs QueryData for a
  // table.
  Lines queryData(std::initializer_list<const char*> select, uint32_t scope, const std::vector<Col>& fixed,
                  const W& block) {
    // The selection outlives a work item, so names left from an earlier call would otherwise add
    // rows.
    context->clearResourceSelection();
    WorkItemBuilder b(false, false);
    // With no names AddByName is left out altogether, which leaves the selection empty for tests
    // of that case.
    if (select.size() != 0) b.instr(instAddByName, names(b, select));
    // The table id is 1 throughout, so callers fetch the result with rows(1). What is returned
    // here are the problems, not the rows.
    b.instr(instQueryData, descriptor(b, 1, scope, fixed, block));
    return run(b);
  }

  // A small model: resources "a" and "b" with variables, "a" linked to "b"
  // by "rel", an agent "ag" serving "a" in the role "R" (orders 1 and 2),
  // a trigger "T" on "a", a message, a time reference.
  void model() {
    // The model is built between opening and completing a configuration update. The values are
    // chosen to be recognizable in later cells, such as 7 in the roles table and 3600 in the time
    // references.
    openUpdate();
    Agent* ag = makeAgent("ag");
    Res* a = make("a");
    Res* b = make("b");
    a->setVar("v/one", 1, "first");
    a->setVar("w/two", 2, nullptr);
    b->setVar("v/one", 3, nullptr);
    // A failing ASSERT leaves only model(), not the calling test, which would go on with half a
    // model.
    ASSERT_EQ(1, a->addRelationship("rel", str("b").getHandle(), b));
    QelAgent::Role* r = role("R", 0, 7);
    r->createOrder(1, 0, "start", nullptr);
    r->createOrder(2, 0, "stop", nullptr);
    a->linkToAgent(r, ag);
    QelResource::Trigger* t = structure().createTrigger(str("T").getHandle(), str("the trigger").getHandle());
    a->linkToTrigger(t, t->getId().getHandle(), source);
    structure().createMessage(str("M1").getHandle(), str("hello").getHandle());
    structure().addOrReplaceTimeRef(new QelTime::Ref(str("zone").getHandle(), str("east").getHandle(), 3600));
    owner->completeConfigUpdate();
  }
};

// Problem lines read as code, reason in decimal and text; 4 is a warning and 8 an instruction
// error.
const char* const kNoResources = "4:4100:No resources selected";
const char* const kNoAgents = "4:4112:No agents selected";
const char* const kOverride = "4:4132:Table override";
const char* const kNoHistories = "4:4272:No histories found";

// ---------------------------------------------------------------------------
// Scopes and their producers.

// Each resource scope's table, asked for with every column its scope offers,
// warns about none and holds what the scope's producer writes for each
// selected resource, in selection order.
TEST_F(QueryTablesTest, ResourceScopesCallTheirProducerOnEverySelectedResource) {
  model();
  // Pointers to member functions let the loop call each producer directly and compare its table
  // with the one QueryData made.
  typedef void (QelResource::*Producer)(QelDataVector::OutMsg::Table*) const;
  struct Case {
    uint32_t scope;
    QelDataVector::TableScopeId id;
    Producer producer;
  };
  // Scopes 0x8000000A and 0x8000000C are not listed, since QueryData rejects both; the failure
  // test below covers them.
  const Case cases[] = {
      {0x80000001, QelDataVector::tsResourceVariables, &QelResource::queryVariables},
      {0x80000002, QelDataVector::tsResourceRelationships, &QelResource::queryRelationships},
      {0x80000003, QelDataVector::tsResourceConditions, &QelResource::queryConditions},
      {0x80000004, QelDataVector::tsResourceDependencies, &QelResource::queryDependencies},
      {0x80000005, QelDataVector::tsResourceVotes, static_cast<Producer>(&QelResource::queryVotes)},
      {0x80000006, QelDataVector::tsResourceVoteDetails, &QelResource::queryVoteDetails},
      {0x80000007, QelDataVector::tsResourceRequests, &QelResource::queryRequests},
      {0x80000008, QelDataVector::tsResourceAgents, &QelResource::queryAgents},
      {0x80000009, QelDataVector::tsResourceTriggers, &QelResource::queryTriggers},
      {0x8000000B, QelDataVector::tsResourceCorrelationStatus, &QelResource::queryCorrelationStatus},
      {0x8000000D, QelDataVector::tsResourceNature, &QelResource::queryNature},
      {0x8000000E, QelDataVector::tsResourceTimers, &QelResource::queryTimers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    std::vector<Col> fixed;
    W block;
    scopeColumns(c.id, fixed, block);
    // An empty problem list shows that each column of the catalogue is accepted by its scope, as
    // an unsupported one would give a warning.
    EXPECT_EQ(Lines{}, queryData({"a", "b"}, c.scope, fixed, block));
    Lines got = rows(1);
    // The same producer called directly, in the selection's order.
    WorkItemBuilder wb(false, false);
    // A second descriptor is built for the direct call. Its columns are unqualified and it has no
    // filters, so it holds no text references and can be used outside a work item.
    W desc = descriptor(wb, 1, c.scope, fixed, block);
    // A response of its own, apart from the work item's, so that the two tables cannot mix.
    QelDataVector::OutMsg direct(nullptr, &request, QelStructure::current, nullptr, 0, 0);
    QelDataVector::OutMsg::Table* t =
        direct.addTable(reinterpret_cast<const QelDataVector::TableDescriptor*>(desc.data()), nullptr, 1);
    UpdaterContext::CollOfResources::Cursor cur(context->getResourceSelection());
    // The work item has left its selection in the context, so the cursor meets the same resources
    // in the same order as QueryData did.
    for (bool f = cur.setToFirst(); f; f = cur.setToNext()) (cur.element()->*c.producer)(t);
    ReadVector v = externalize(&direct);
    EXPECT_EQ(render(v, *find(v, 1)), got);
    context->clearResourceSelection();
  }
}

TEST_F(QueryTablesTest, VariablesNatureAndRelationshipCellsOfTheSelectedResources) {
  model();
  EXPECT_EQ(Lines{}, queryData({"a"}, 0x80000001, {{0x1011}}, {0x2011, 0x2020, 0x2031, 0x2040}));
  // The model gave "w/two" no third argument, so its text cell is empty between the bars while the
  // last cell still holds 1.
  EXPECT_EQ(Lines{"a {v/one|1|first|1} {w/two|2||1}"}, rows(1));
  EXPECT_EQ(Lines{}, queryData({"a", "b"}, 0x8000000D, {{0x1011}, {0x11051}, {0x11011}}, {}));
  Lines nature = rows(1);
  ASSERT_EQ(2u, nature.size());
  // The comma expression sorts the rows in place before the comparison, so their order does not
  // matter.
  EXPECT_EQ((Lines{"a|Resource|src", "b|Resource|src"}), (std::sort(nature.begin(), nature.end()), nature));
  EXPECT_EQ(Lines{}, queryData({"a"}, 0x80000002, {{0x1011}}, {0x3011, 0x3020, 0x3061}));
  // Column 0x3020 holds 0 here, rendered as nothing; the partners test below shows 1 for the
  // opposite direction.
  EXPECT_EQ(Lines{"a {rel||b}"}, rows(1));
}

// The table's regular-expression filters choose the variables listed.
TEST_F(QueryTablesTest, FiltersOfTheDescriptorChooseTheListedVariables) {
  model();
  WorkItemBuilder b(false, false);
  b.instr(instAddByName, names(b, {"a"}))
      .instr(instQueryData, descriptor(b, 1, 0x80000001, {{0x1011}}, {0x2011, 0x2020}, {"^w/", "^x"}, true));
  EXPECT_EQ(Lines{}, run(b));
  EXPECT_EQ(Lines{"a {w/two|2}"}, rows(1));
}

// A qualified table takes the qualified producer: one value per qualified
// column; its block columns are dropped with a warning.
TEST_F(QueryTablesTest, QualifiedTableTakesTheQualifiedProducerAndDropsBlockColumns) {
  model();
  WorkItemBuilder b(false, false);
  // The same column id may occur more than once with different qualifiers; 0x2020 is asked for
  // "v/one" and for "w/two" and gives two separate cells.
  b.instr(instAddByName, names(b, {"a", "b"}))
      .instr(instQueryData,
             descriptor(b, 5, 0x80000001, {{0x1011}, {0x2020, "v/one"}, {0x2031, "v/one"}, {0x2020, "w/two"}},
                        {0x2011}));
  Lines problems = run(b);
  ASSERT_EQ(1u, problems.size());
  // Only the start of the line is fixed here; the next check looks for the table's id and scope,
  // written in hexadecimal, somewhere in the rest.
  EXPECT_EQ(0u, problems[0].find("4:4448:Ignoring block column(s) due to qualified fixed column(s)"))
      << problems[0];
  EXPECT_NE(std::string::npos, problems[0].find("TABLE-00000005:80000001")) << problems[0];
  Lines got = rows(5);
  std::sort(got.begin(), got.end());
  // Resource "b" has "v/one" with value 3 and no text, and no "w/two" at all, so its last two
  // cells are empty. The dropped block column leaves no braces.
  EXPECT_EQ((Lines{"a|1|first|2", "b|3||"}), got);
}

TEST_F(QueryTablesTest, AgentScopeListsTheResourcesOfEachSelectedAgent) {
  model();
  WorkItemBuilder b(false, false);
  b.instr(instQueryData, descriptor(b, 1, 0x80000301, {{0x6021}, {0x6041}}, {0x1011, 0x6011}));
  EXPECT_EQ(Lines{kNoAgents}, run(b));
  // The warning does not prevent the table: it exists without rows, or this would be "no table".
  EXPECT_EQ(Lines{}, rows(1));

  WorkItemBuilder c(false, false);
  // Agents have a selection of their own; AddByName, used for the resource scopes, plays no part
  // here.
  c.instr(instSelectAgentByName, {c.text("ag")})
      .instr(instQueryData, descriptor(c, 1, 0x80000301, {{0x6021}, {0x6041}}, {0x1011, 0x6011}));
  EXPECT_EQ(Lines{}, run(c));
  EXPECT_EQ(Lines{"ag|XAgent {a|R}"}, rows(1));
}

TEST_F(QueryTablesTest, GroupPolicyScopeSkipsAgentsThatAreNoGroupWithAWarning) {
  openUpdate();
  // A resource made by the "Basic" group factory can be selected as an agent too, which lets the
  // query meet a group and an ordinary agent side by side.
  QelResourceGroup::Factory* basic = structure().locateResourceGroupFactory(str("Basic").getHandle());
  ASSERT_NE(nullptr, basic);
  ASSERT_NE(nullptr, structure().createResource(str("grp").getHandle(), 0, basic));
  makeAgent("plain");
  owner->completeConfigUpdate();
  WorkItemBuilder b(false, false);
  b.instr(instSelectAgentByName, {b.text("grp")})
      .instr(instSelectAgentByName, {b.text("plain")})
      .instr(instQueryData, descriptor(b, 1, 0x80000501, {{0xC011}, {0xC021}, {0xC040}}, {0xC031}));
  // The ordinary agent is reported once and skipped, and the group is still written, as the rows
  // below show.
  EXPECT_EQ(Lines{"4:4184:Non-group agent selected (plain)"}, run(b));
  Lines got = rows(1);
  ASSERT_FALSE(got.empty());
  for (const std::string& row : got) EXPECT_EQ(0u, row.find("grp")) << row;
}

// Each global scope, asked with every column it offers, warns about none
// and holds what the structure's producer writes; the selections play no
// part.
TEST_F(QueryTablesTest, GlobalScopesCallTheStructuresProducerOnce) {
  model();
  typedef void (QelStructure::*Producer)(QelDataVector::OutMsg::Table*) const;
  struct Case {
    uint32_t scope;
    QelDataVector::TableScopeId id;
    Producer producer;
  };
  using S = QelStructure;
  // The table runs without a gap from 0x80000201 to 0x80000219; the next number, 0x8000021A, is
  // used below as out of range.
  const Case cases[] = {
      {0x80000201, QelDataVector::tsGlobalRequests, &S::queryRequests},
      {0x80000202, QelDataVector::tsGlobalRequestPropagation, &S::queryRequestPropagation},
      {0x80000203, QelDataVector::tsGlobalRoles, &S::queryRoles},
      {0x80000204, QelDataVector::tsGlobalRolesAndOrders, &S::queryRolesAndOrders},
      {0x80000205, QelDataVector::tsGlobalRolesAndOrderDetails, &S::queryRolesAndOrderDetails},
      {0x80000206, QelDataVector::tsGlobalRolesAndResources, &S::queryRolesAndResources},
      {0x80000207, QelDataVector::tsGlobalRequestPropagationDescriptors, &S::queryRequestPropagationDescriptors},
      {0x80000208, QelDataVector::tsGlobalTriggersAndCorrelations, &S::queryTriggersAndCorrelations},
      {0x80000209, QelDataVector::tsGlobalRelationshipConditions, &S::queryRelationshipConditions},
      {0x8000020A, QelDataVector::tsGlobalTriggerUsage, &S::queryTriggerUsage},
      {0x8000020B, QelDataVector::tsGlobalProcedureUsage, &S::queryGlobalProcedureUsage},
      {0x8000020C, QelDataVector::tsGlobalProcedureDump, &S::queryGlobalProcedureDump},
      {0x8000020D, QelDataVector::tsGlobalConfigSources, &S::queryConfigSources},
      {0x8000020E, QelDataVector::tsGlobalConfigObjects, &S::queryConfigObjects},
      {0x8000020F, QelDataVector::tsGlobalTriggers, &S::queryTriggers},
      {0x80000210, QelDataVector::tsGlobalTriggerLinks, &S::queryTriggerLinks},
      {0x80000211, QelDataVector::tsGlobalVariableHistoryMaps, &S::queryVariableHistoryMaps},
      {0x80000212, QelDataVector::tsGlobalMessages, &S::queryMessages},
      {0x80000213, QelDataVector::tsGlobalConfigInfo, &S::queryConfigInfo},
      {0x80000214, QelDataVector::tsGlobalTimers, &S::queryTimers},
      {0x80000215, QelDataVector::tsGlobalRelationshipClasses, &S::queryRelationshipClasses},
      {0x80000216, QelDataVector::tsGlobalStats, &S::queryStats},
      {0x80000217, QelDataVector::tsGlobalTimeRefs, &S::queryTimeRefs},
      {0x80000218, QelDataVector::tsGlobalEvents, &S::queryEvents},
      {0x80000219, QelDataVector::tsGlobalClusterName, &S::queryClusterName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    std::vector<Col> fixed;
    W block;
    scopeColumns(c.id, fixed, block);
    // The empty selection gives no "No resources selected" warning, which sets the global scopes
    // apart from the resource scopes.
    EXPECT_EQ(Lines{}, queryData({}, c.scope, fixed, block));
    Lines got = rows(1);
    WorkItemBuilder wb(false, false);
    W desc = descriptor(wb, 1, c.scope, fixed, block);
    // The producer is called once on the structure, with no cursor over a selection, and must give
    // the same rows.
    QelDataVector::OutMsg direct(nullptr, &request, QelStructure::current, nullptr, 0, 0);
    QelDataVector::OutMsg::Table* t =
        direct.addTable(reinterpret_cast<const QelDataVector::TableDescriptor*>(desc.data()), nullptr, 1);
    (structure().*c.producer)(t);
    ReadVector v = externalize(&direct);
    EXPECT_EQ(render(v, *find(v, 1)), got);
  }
}

TEST_F(QueryTablesTest, GlobalCellsOfRolesMessagesTriggersAndTimeReferences) {
  model();
  // A second update adds a role without orders, so that both kinds of role appear in one table.
  openUpdate();
  role("S", 1, 0);
  owner->completeConfigUpdate();
  EXPECT_EQ(Lines{}, queryData({}, 0x80000203, {{0x6011}, {0x6030}, {0x6050}}, {}));
  Lines roles = rows(1);
  std::sort(roles.begin(), roles.end());
  // A shared role without disconnect order shows only its id.
  EXPECT_EQ((Lines{"R|1|7", "S||"}), roles);
  EXPECT_EQ(Lines{}, queryData({}, 0x80000204, {{0x6011}}, {0x7010, 0x7031}));
  roles = rows(1);
  std::sort(roles.begin(), roles.end());
  // "S" has no orders and still gets its row, only without blocks.
  EXPECT_EQ((Lines{"R {1|start} {2|stop}", "S"}), roles);
  EXPECT_EQ(Lines{}, queryData({}, 0x80000212, {{0xA021}, {0xA031}}, {}));
  EXPECT_EQ(Lines{"M1|hello"}, rows(1));
  EXPECT_EQ(Lines{}, queryData({}, 0x8000020F, {{0xD011}, {0xD021}}, {}));
  EXPECT_EQ(Lines{"T|the trigger"}, rows(1));
  EXPECT_EQ(Lines{}, queryData({}, 0x8000020A, {{0xD011}}, {0x1011}));
  EXPECT_EQ(Lines{"T {a}"}, rows(1));
  EXPECT_EQ(Lines{}, queryData({}, 0x80000217, {{0x15011}, {0x15021}, {0x15030}, {0x15040}}, {}));
  // The third cell is empty between "east" and the offset 3600 that the model set.
  EXPECT_EQ(Lines{"zone|east||3600"}, rows(1));
}

// An action owner named as queries name it.
struct Owner : QelTrigger::Action::Owner {
  // The id is made in the current structure's dictionary, so a structure must exist before an
  // Owner is created.
  explicit Owner(const char* id) : strId(id, QelStructure::current) {}
  const QelImmStr& getActionOwnerId() const override { return strId; }
  QelImmStr strId;
};

// A global procedure added by a configuration update: its usage row names
// its source and its owners (slot 1 first, type = slot + 1); its dump row
// carries the same id and source with a block per instruction.
TEST_F(QueryTablesTest, GlobalProcedureUsageAndDumpRows) {
  // The name given to the update returns as the source "cfg" in column 0x11011 of both tables.
  openUpdate("cfg");
  WorkItemBuilder g(false, false);
  g.instr(instSetClusterName, {g.text("P")});
  const std::vector<unsigned char> area = g.area("P");
  WorkItemBuilder b(false, false);
  b.instrWithRaw(instAddGlobalProcedure, {b.text("P"), 0, static_cast<uint32_t>(8 + area.size()), 0}, area);
  // Running the item only adds the procedure; SetClusterName inside it is not carried out by this.
  ASSERT_EQ(Lines{}, run(b));
  owner->completeConfigUpdate();
  QelStructure::Procedure* p = structure().locateProcedure("P");
  ASSERT_NE(nullptr, p);
  Owner cleanup("cleaner"), setup("setter");
  // The cleanup is set first and yet comes second in the row: slot 0 gives type 1 and slot 1 gives
  // type 2, listed from the higher slot down.
  cleanup.setAction(0, p, p->getId().getHandle());
  setup.setAction(1, p, p->getId().getHandle());

  EXPECT_EQ(Lines{}, queryData({}, 0x8000020B, {{0x12011}, {0x11011}}, {0x12021, 0x12030}));
  EXPECT_EQ(Lines{"P|cfg {setter|2} {cleaner|1}"}, rows(1));
  EXPECT_EQ(Lines{}, queryData({}, 0x8000020C, {{0x12011}, {0x11011}}, {0x12041}));
  Lines dump = rows(1);
  ASSERT_EQ(1u, dump.size());
  // Only the start of the row and the mnemonic are checked, so the test does not depend on how the
  // operand is written.
  EXPECT_EQ(0u, dump[0].find("P|cfg {")) << dump[0];
  EXPECT_NE(std::string::npos, dump[0].find("SetClusterName")) << dump[0];
}

TEST_F(QueryTablesTest, StatsCountResourcesAndClusterNameRowsComeEvenWhenEmpty) {
  std::vector<Col> stats{{0x14010}, {0x14020}, {0x14030}, {0x14040}, {0x14051}, {0x14060}, {0x14070}};
  // No resources, no recording: the counts stay empty.
  EXPECT_EQ(Lines{}, queryData({}, 0x80000216, stats, {}));
  EXPECT_EQ(Lines{"||||||"}, rows(1));
  make("a");
  make("b");
  EXPECT_EQ(Lines{}, queryData({}, 0x80000216, stats, {}));
  // Seven columns, of which only the second, 0x14020, is filled with the two resources just made.
  EXPECT_EQ(Lines{"|2|||||"}, rows(1));

  EXPECT_EQ(Lines{}, queryData({}, 0x80000219, {{0x17011}}, {}));
  // One row with an empty cell, which is not the same as no rows: the list holds one empty string.
  EXPECT_EQ(Lines{""}, rows(1));
  structure().setClusterName("VORLA");
  EXPECT_EQ(Lines{}, queryData({}, 0x80000219, {{0x17011}}, {}));
  EXPECT_EQ(Lines{"VORLA"}, rows(1));
}

TEST_F(QueryTablesTest, RelationshipClassScopeAcceptsItsColumnsWithoutWarning) {
  EXPECT_EQ(Lines{}, queryData({}, 0x80000215, {{0x3081}, {0x11011}}, {0x3011, 0x3020, 0x3090}));
  // The table exists but has no rows, since no relationship classes were set up; the point is that
  // no column gave a warning.
  EXPECT_EQ(Lines{}, rows(1));
}

// ---------------------------------------------------------------------------
// Tables across instructions.

TEST_F(QueryTablesTest, QueryDataTwiceWithOneIdKeepsOnlyTheSecondTable) {
  model();
  WorkItemBuilder b(false, false);
  b.instr(instAddByName, names(b, {"a"}))
      .instr(instQueryData, descriptor(b, 3, 0x80000001, {{0x1011}}, {}))
      .instr(instQueryData, descriptor(b, 3, 0x8000000D, {{0x1011}, {0x11051}}, {}));
  // The second descriptor takes over id 3 and only a warning is given, so the run goes on. Scope
  // and cells below show that nothing of the first table is left.
  EXPECT_EQ(Lines{kOverride}, run(b));
  ReadVector v = response();
  ASSERT_NE(nullptr, find(v, 3));
  EXPECT_EQ(0x8000000Du, find(v, 3)->scope);
  EXPECT_EQ(Lines{"a|Resource"}, render(v, *find(v, 3)));
}

TEST_F(QueryTablesTest, DefinedTableCollectsTheRowsOfEveryLaterQueryMoreData) {
  model();
  WorkItemBuilder b(false, false);
  // Defining the table needs no selection and gives no warning although nothing is selected yet;
  // the rows come only with QueryMoreData.
  b.instr(instDefineQuery, descriptor(b, 9, 0x8000000D, {{0x1011}}, {}))
      .instr(instAddByName, names(b, {"a"}))
      .instr(instQueryMoreData, {9})
      .instr(instClearResourceSelection)
      .instr(instAddByName, names(b, {"b"}))
      .instr(instQueryMoreData, {9});
  EXPECT_EQ(Lines{}, run(b));
  // The selection is cleared between the two instructions, otherwise "a" would be written a second
  // time.
  EXPECT_EQ((Lines{"a", "b"}), rows(9));

  // Defined only: the table is there without rows.
  WorkItemBuilder c(false, false);
  c.instr(instDefineQuery, descriptor(c, 9, 0x8000000D, {{0x1011}}, {}));
  EXPECT_EQ(Lines{}, run(c));
  EXPECT_EQ(Lines{}, rows(9));
}

// ---------------------------------------------------------------------------
// Failures.

TEST_F(QueryTablesTest, FailuresOfTheQueryInstructions) {
  model();
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas must not capture anything. Each fills the builder
    // passed in; the returned vector is empty and the loop ignores it.
    W (*build)(WorkItemBuilder&);
    Lines problems;
  };
  const Case cases[] = {
      {"more data for a table never declared",
       [](WorkItemBuilder& b) {
         b.instr(instQueryMoreData, {42});
         return W{};
       },
       {"8:4136:Table not found (42)"}},
      {"partners table missing",
       [](WorkItemBuilder& b) {
         // The table is looked up before the entries, so even an empty entry list reports the
         // unknown id.
         b.instr(instQueryRelationshipPartners, {77, 0, 0});
         return W{};
       },
       {"8:4136:Table not found (77)"}},
      {"relationship partners through QueryData",
       [](WorkItemBuilder& b) {
         // A resource is selected so that only the scope can fail. Relationship partners have to
         // go through DefineQuery and QueryRelationshipPartners; the text gives 0x8000000C in
         // decimal.
         b.instr(instAddByName, names(b, {"a"}))
             .instr(instQueryData, descriptor(b, 1, 0x8000000C, {{0x1011}}, {}));
         return W{};
       },
       {"8:4140:Unknown table scope (2147483660)"}},
      {"scope 0x8000000A",
       [](WorkItemBuilder& b) {
         b.instr(instAddByName, names(b, {"a"}))
             .instr(instQueryData, descriptor(b, 1, 0x8000000A, {{0x1011}}, {}));
         return W{};
       },
       {"8:4140:Unknown table scope (2147483658)"}},
      {"scope without bit 31",
       [](WorkItemBuilder& b) {
         // The number 0x201 is that of a valid global scope; without the top bit it is still
         // refused.
         b.instr(instQueryData, descriptor(b, 1, 0x00000201, {}, {}));
         return W{};
       },
       {"8:4140:Unknown table scope (513)"}},
      {"global number out of range",
       [](WorkItemBuilder& b) {
         b.instr(instQueryData, descriptor(b, 1, 0x8000021A, {}, {}));
         return W{};
       },
       {"8:4140:Unknown table scope (2147484186)"}},
      {"partners on a variables table",
       [](WorkItemBuilder& b) {
         // The definition itself succeeds. The second instruction finds the table but cannot fill
         // this scope, which gives reason 4276 and not 4140 for an unknown scope.
         b.instr(instDefineQuery, descriptor(b, 4, 0x80000001, {{0x1011}}, {}))
             .instr(instQueryRelationshipPartners, {4, 0, 0});
         return W{};
       },
       {"8:4276:Invalid table scope (2147483649)"}},
      {"history on a variables table",
       [](WorkItemBuilder& b) {
         b.instr(instDefineQuery, descriptor(b, 4, 0x80000001, {{0x1011}}, {}))
             .instr(instQueryHistory, {4, 0, 0, 0, 0, 0, 0});
         return W{};
       },
       {"8:4276:Invalid table scope (2147483649)"}},
      {"trigger usage on a triggers table",
       [](WorkItemBuilder& b) {
         // The trigger "T" exists in the model, so the error can only come from the table's scope,
         // 0x8000020F in place of 0x8000020A.
         b.instr(instDefineQuery, descriptor(b, 4, 0x8000020F, {{0xD011}}, {}))
             .instr(instQueryTriggerUsage, {4, 1, b.text("T")});
         return W{};
       },
       {"8:4276:Invalid table scope (2147484175)"}},
      {"resource scope, empty selection: columns checked first",
       [](WorkItemBuilder& b) {
         // Column 0x6011 belongs to the agents and is refused while the table is set up; only then
         // is the empty selection noticed, hence the order of the two warnings.
         b.instr(instQueryData, descriptor(b, 1, 0x80000001, {{0x1011}, {0x6011}}, {}));
         return W{};
       },
       {"4:4416:Column is not supported (FIXEDCOLUMN( 00006011 24593 ))",
        kNoResources}},
      {"resource history with an empty selection",
       [](WorkItemBuilder& b) {
         b.instr(instQueryData, descriptor(b, 1, 0x80000601, {{0x1011}}, {}));
         return W{};
       },
       {kNoResources}},
      {"sequence history needs no selection",
       [](WorkItemBuilder& b) {
         // Unlike the case before, the empty selection is no obstacle, and the query gets as far
         // as finding that the model recorded no history.
         b.instr(instQueryData, descriptor(b, 1, 0x80000603, {{0x8010}}, {}));
         return W{};
       },
       {kNoHistories}},
      {"history query of the selected resources with none selected",
       [](WorkItemBuilder& b) {
         // The last operand is the selection mode: 1 limits the records to the selected resources
         // and so needs some, while 2 in the next case asks for global records and does not.
         b.instr(instDefineQuery, descriptor(b, 4, 0x80000602, {{0x8010}}, {0x1011}))
             .instr(instQueryHistory, {4, 0, 0, 0, 0, 0, 1});
         return W{};
       },
       {kNoResources}},
      {"history query of global records: nothing found is not reported",
       [](WorkItemBuilder& b) {
         // QueryHistory stays silent when nothing is found, whereas QueryData on a history scope
         // warns with 4272.
         b.instr(instDefineQuery, descriptor(b, 4, 0x80000602, {{0x8010}}, {0x1011}))
             .instr(instQueryHistory, {4, 0xFFFFFFFFu, 0, 0, 0, 0, 2});
         return W{};
       },
       {}},
      {"partners with an empty selection",
       [](WorkItemBuilder& b) {
         b.instr(instDefineQuery, descriptor(b, 4, 0x8000000C, {{0x1011}}, {}))
             .instr(instQueryRelationshipPartners, {4, 0, 1, b.text("rel"), 0});
         return W{};
       },
       {kNoResources}},
      {"unknown triggers are skipped",
       [](WorkItemBuilder& b) {
         // The unknown name costs a warning and the loop goes on to "T", which raises none.
         b.instr(instDefineQuery, descriptor(b, 4, 0x80000208, {{0xD011}}, {}))
             .instr(instQueryTriggerCorrelations, {4, 2, b.text("nope"), b.text("T")});
         return W{};
       },
       {"4:4172:Trigger not found (nope)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The context is shared by the cases, so both selections are emptied; several cases depend on
    // nothing being selected.
    context->clearResourceSelection();
    context->clearAgentSelection();
    WorkItemBuilder b(false, false);
    c.build(b);
    EXPECT_EQ(c.problems, run(b));
  }
  // A table that is never declared leaves no response behind.
  WorkItemBuilder b(false, false);
  b.instr(instQueryMoreData, {42});
  run(b);
  // Either no response at all or a response without table 42 is accepted.
  EXPECT_EQ(nullptr, msg->getOutMsg(1) != nullptr ? msg->getOutMsg(1)->locateTable(42) : nullptr);
}

// ---------------------------------------------------------------------------
// History tables.

// Three histories of 1 January 2009: the closed ones of two work items
// begun at 00:00:10 (footprint "wi1": a1, a global g1, b1) and 00:00:20
// ("wi2": b2), and the open one begun at 00:00:30 (g3, no footprint).
class HistoryTablesTest : public QueryTablesTest {
 protected:
  static constexpr uint32_t kDate = (109u << 16) | (1u << 8) | 1u;  // years count from 1900
  void SetUp() override {
    QueryTablesTest::SetUp();
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char sz[] = "/tmp/q16hist-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(sz));
    dir = sz;
    // The directory is set before the first record, so it is in place when the first history is
    // closed.
    structure().setHistoryFileDirectory(dir.c_str());
    make("a");
    make("b");
    workItem({{"a", "a1"}, {nullptr, "g1"}, {"b", "b1"}}, "wi1");
    // Closing ends the current history; the next record then starts a new one with the clock's
    // time as its begin.
    structure().closeCurrentHistory();
    // Ten seconds on, from 00:00:10 to 00:00:20, which the tables show as 20000 milliseconds of
    // the day.
    clock.advance(10);
    workItem({{"b", "b2"}}, "wi2");
    structure().closeCurrentHistory();
    clock.advance(10);
    workItem({{nullptr, "g3"}}, nullptr);
  }
  void TearDown() override {
    QueryTablesTest::TearDown();
    // The directory goes only after the base fixture is torn down, so that nothing there still
    // works with the files.
    std::filesystem::remove_all(dir);
  }
  void workItem(std::initializer_list<std::pair<const char*, const char*>> messages, const char* szFootprint) {
    // A null name records a global message, one that belongs to no resource; it later shows an
    // empty first cell in its block.
    for (const auto& m : messages) structure().recordHistory(m.first ? str(m.first).getHandle() : nullptr, m.second);
    structure().setHistoryFootprint(szFootprint);
  }
  // QueryHistory on a work-item table (token, begin and end time of day,
  // selection mode) with the named resources selected: the problems, then
  // the rows.
  Lines queryHistory(std::initializer_list<const char*> select, uint32_t uToken, uint32_t uBegTime,
                     uint32_t uEndTime, uint32_t uMode) {
    context->clearResourceSelection();
    WorkItemBuilder b(false, false);
    if (select.size() != 0) b.instr(instAddByName, names(b, select));
    b.instr(instDefineQuery, descriptor(b, 5, 0x80000602, {{0x8010}, {0x8030}, {0x8061}}, {0x1011, 0x8071}))
        .instr(instQueryHistory, {5, uToken, uBegTime ? kDate : 0, uBegTime, uEndTime ? kDate : 0, uEndTime, uMode});
    Lines out = run(b);
    // The rows follow the problems in one list, so an unexpected warning shows up as an extra line
    // in front.
    for (const std::string& row : rows(5)) out.push_back(row);
    return out;
  }

  // As a member it is constructed before SetUp runs, so the first history begins at 00:00:10.
  qel::testsupport::SettableClock clock{qel::testsupport::SettableClock::at(2009, 1, 1, 0, 0, 10)};
  std::string dir;
};

// QueryData lists every history, its records limited to the selected
// resources: the work-item layout writes no row for a history without a
// selected resource's message, the sequence layout needs no selection.
TEST_F(HistoryTablesTest, QueryDataListsEveryHistoryForTheResourceSelection) {
  const std::vector<Col> workitem{{0x8010}, {0x8030}, {0x8061}};
  EXPECT_EQ(Lines{}, queryData({"a"}, 0x80000602, workitem, {0x1011, 0x8071}));
  // Only "wi1" holds a message of "a"; the other two histories give no row.
  EXPECT_EQ(Lines{"1|10000|wi1 {a|a1}"}, rows(1));
  EXPECT_EQ(Lines{}, queryData({"a", "b"}, 0x80000602, workitem, {0x1011, 0x8071}));
  // The global message "g1" is left out between "a1" and "b1", because the records are limited to
  // selected resources.
  EXPECT_EQ((Lines{"1|10000|wi1 {a|a1} {b|b1}", "1|20000|wi2 {b|b2}"}), rows(1));
  EXPECT_EQ(Lines{}, queryData({"b"}, 0x80000601, {{0x8010}, {0x8030}, {0x8061}, {0x1011}}, {0x8071}));
  // In this layout the resource is a fixed column, so a row stands for one resource within one
  // history and its messages are the blocks.
  EXPECT_EQ((Lines{"1|10000|wi1|b {b1}", "1|20000|wi2|b {b2}"}), rows(1));
  EXPECT_EQ(Lines{}, queryData({}, 0x80000603, {{0x8010}, {0x8020}, {0x8030}, {0x8040}, {0x8061}}, {}));
  // The open history is listed as well. Its end date and footprint are empty, since it has neither
  // yet.
  EXPECT_EQ((Lines{"1|" + std::to_string(kDate) + "|10000|" + std::to_string(kDate) + "|wi1",
                   "1|" + std::to_string(kDate) + "|20000|" + std::to_string(kDate) + "|wi2",
                   "1|" + std::to_string(kDate) + "|30000||"}),
            rows(1));
}

// QueryHistory chooses by token and begin range and limits the records by
// its selection mode; finding nothing is not reported.
TEST_F(HistoryTablesTest, QueryHistoryChoosesByTokenRangeAndSelectionMode) {
  struct Case {
    const char* what;
    std::initializer_list<const char*> select;
    uint32_t uToken, uBegTime, uEndTime, uMode;
    Lines expected;
  };
  // The begin of the range is inclusive and its end exclusive: 20000 as begin keeps "wi2", 20000
  // as end drops it, and both together leave nothing. With a token the begin time is part of the
  // key. Mode 2 keeps "wi2" as a row without blocks, whereas mode 1 omits a history without a
  // matching record.
  const Case cases[] = {
      {"every history, every record", {}, 0, 0, 0, 0,
       {"1|10000|wi1 {a|a1} {|g1} {b|b1}", "1|20000|wi2 {b|b2}", "1|30000| {|g3}"}},
      {"global records only", {}, 0, 0, 0, 2, {"1|10000|wi1 {|g1}", "1|20000|wi2", "1|30000| {|g3}"}},
      {"the selected resources' records", {"b"}, 0, 0, 0, 1, {"1|10000|wi1 {b|b1}", "1|20000|wi2 {b|b2}"}},
      {"from the second on", {}, 0, 20000, 0, 0, {"1|20000|wi2 {b|b2}", "1|30000| {|g3}"}},
      {"up to the second", {}, 0, 0, 20000, 0, {"1|10000|wi1 {a|a1} {|g1} {b|b1}"}},
      {"an empty range", {}, 0, 20000, 20000, 0, {}},
      {"one history by its key", {"a"}, 1, 10000, 0, 1, {"1|10000|wi1 {a|a1}"}},
      {"no history of that key", {}, 2, 10000, 0, 0, {}},
      {"the open history", {}, QelStructure::History::kOpenHistoryToken, 0, 0, 0, {"1|30000| {|g3}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result holds problems and rows, so the empty expectations also prove that finding
    // nothing is not reported.
    EXPECT_EQ(c.expected, queryHistory(c.select, c.uToken, c.uBegTime, c.uEndTime, c.uMode));
  }
}

// ---------------------------------------------------------------------------
// The special queries.

TEST_F(QueryTablesTest, RelationshipPartnersOfEachSelectedResourceAndEntry) {
  model();
  WorkItemBuilder b(false, false);
  // The operand 2 before the first name counts the entries; each entry is a relationship name and
  // a direction, here "rel" with 0 and with 1.
  b.instr(instAddByName, names(b, {"a", "b"}))
      .instr(instDefineQuery, descriptor(b, 2, 0x8000000C, {{0x1011}, {0x3011}, {0x3020}}, {0x3061}))
      .instr(instQueryRelationshipPartners, {2, 0, 2, b.text("rel"), 0, b.text("rel"), 1});
  EXPECT_EQ(Lines{}, run(b));
  Lines got = rows(2);
  std::sort(got.begin(), got.end());
  // Two resources times two entries make four rows, even without a partner. The model links "a" to
  // "b", so direction 0 finds "b" from "a" and direction 1 finds "a" from "b".
  EXPECT_EQ((Lines{"a|rel| {b}", "a|rel|1", "b|rel|", "b|rel|1 {a}"}), got);
}

TEST_F(QueryTablesTest, TriggerUsageAndCorrelationsOfTheNamedTriggers) {
  model();
  WorkItemBuilder b(false, false);
  // Only the two named triggers are looked up, and the unknown one is skipped with a warning while
  // the row of "T" is still written.
  b.instr(instDefineQuery, descriptor(b, 6, 0x8000020A, {{0xD011}, {0xD021}}, {0x1011}))
      .instr(instQueryTriggerUsage, {6, 2, b.text("T"), b.text("missing")});
  EXPECT_EQ(Lines{"4:4172:Trigger not found (missing)"}, run(b));
  EXPECT_EQ(Lines{"T|the trigger {a}"}, rows(6));
}

// A global procedure's operands carry their handles: its tables, partner
// relationship ids and trigger names are read by handle.
TEST_F(QueryTablesTest, AGlobalProcedureQueriesByTheHandlesItsOperandsCarry) {
  model();
  WorkItemBuilder g(false, false);
  // Three special cases of references inside operands are covered: relationship entries, a list of
  // trigger names and a column's qualifier.
  g.instr(instAddByName, names(g, {"a"}))
      .instr(instDefineQuery, descriptor(g, 2, 0x8000000C, {{0x1011}, {0x3011}}, {0x3061}))
      .instr(instQueryRelationshipPartners, {2, 0, 1, g.text("rel"), 0})
      .instr(instDefineQuery, descriptor(g, 3, 0x8000020A, {{0xD011}}, {0x1011}))
      .instr(instQueryTriggerUsage, {3, 2, g.text("T"), g.text("absent")})
      .instr(instQueryData, descriptor(g, 4, 0x80000001, {{0x1011}, {0x2020, "v/one"}}, {}));
  const std::vector<unsigned char> area = g.area("GQ");
  openUpdate("cfg");
  WorkItemBuilder b(false, false);
  b.instrWithRaw(instAddGlobalProcedure, {b.text("GQ"), 0, static_cast<uint32_t>(8 + area.size()), 0}, area);
  // No warning about "absent" here, because adding the procedure does not run it; the warning
  // comes with the later run.
  ASSERT_EQ(Lines{}, run(b));
  owner->completeConfigUpdate();
  QelStructure::Procedure* gq = structure().locateProcedure("GQ");
  ASSERT_NE(nullptr, gq);

  // Run by a later work item, whose response takes the tables.
  WorkItemBuilder w(false, false);
  // The later item needs no queries of its own; it only supplies the message whose response takes
  // the tables.
  w.footprint(instFootprint, "wi");
  ASSERT_EQ(1, preprocess(w));
  // The trace is cleared so that problems() below sees only what the procedure itself reports.
  qel_host_trace_clear();
  context->clearResourceSelection();
  // The procedure does not belong to this message, so the context must be told which message's
  // response is to receive its tables, the one rows() reads.
  context->setInpMsg(msg.get());
  context->runProcedure(gq);
  EXPECT_EQ(Lines{"4:4172:Trigger not found (absent)"}, problems());
  EXPECT_EQ(Lines{"a|rel {b}"}, rows(2));
  EXPECT_EQ(Lines{"T {a}"}, rows(3));
  EXPECT_EQ(Lines{"a|1"}, rows(4));
}

}  // namespace
