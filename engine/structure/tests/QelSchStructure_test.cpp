// The schedule interpreter on the engine's schedule structure: its
// configuration update instructions, the schedule instructions' checks, and
// the answers without a schedule structure.
#include "structure/QelSchStructure.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dvect/qeldvect_inpmsg.h"
#include "dvect/qeldvect_outmsg.h"
#include "interface/Qel_ZANDU.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_procedure.h"
#include "structure/QelAdmStructure.h"
#include "support/inpmsg_vectors.h"
#include "support/outmsg_reader.h"
#include "support/traced_problems.h"
#include "vorla_host.h"

namespace {

using namespace QelPCode;
typedef std::vector<std::string> Lines;
typedef std::vector<uint32_t> W;
typedef QelSchStructure::ScheduleInterpreter ScheduleInterpreter;

// The answer of every instruction that needs an open update when there is none.
const char* const kNotSet = "8:4204:Configuration update mode is not set";

// The operands of a valid SetSchedule. The text is added to b itself, since the operand refers to
// a text of the vector that carries the instruction; operands made with one builder do not fit
// another.
W setSchedule(WorkItemBuilder& b) {
  return {1, b.text("week"), 1, 0x20261226u, 1, 0x08001200u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
          2, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
}

// Runs instructions on the schedule interpreter directly, without a configuration part. Each test
// has an engine of its own, but all runs within a test share its schedule structure, so sources
// and an open update remain from one run to the next.
class ScheduleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Released here and not left to the members' destructors: these run in reverse order, so
    // vector would go before the message that was preprocessed on it.
    msg.reset();
    context.reset();
  }
  static QelSchStructure* schedule() { return QelSchStructure::psCurrent; }

  // Runs "MAIN" of b on a schedule context, with a response table of each
  // (id, scope) in place; the problems reported.
  Lines run(WorkItemBuilder& b, std::vector<std::pair<uint32_t, uint32_t>> tables = {}) {
    // The old message goes before the words and the context it was made with are replaced.
    msg.reset();
    vector = b.build();
    context = std::make_unique<ScheduleInterpreter::Context>(&interpreter);
    context->setRunningLocalProcedure();
    // The message needs a dictionary for its texts. Without a schedule structure the engine's main
    // structure supplies it, so that a run is possible in that state too.
    QelImmStr::Dictionary* pDictionary = QelGlobPartFor<QelPart::Schedule>::current != nullptr
                                             ? QelGlobPartFor<QelPart::Schedule>::current
                                             : QelGlobPartFor<QelPart::Structure>::current;
    msg = std::make_unique<QelDataVector::InpMsg>(&engine.getRequestPart(), pDictionary, nullptr);
    if (msg->preprocess(context.get(), vector.data(), static_cast<unsigned int>(vector.size() * 4), "SCHED") != 1)
      return {"not preprocessed"};
    context->setInpMsg(msg.get());
    // The tables are added before the procedure runs, since a query looks for its table in the
    // response. Id and scope are the second and third word of the descriptor.
    for (const auto& t : tables) {
      const uint32_t desc[6] = {24, t.first, t.second, 0, 0, 0};
      msg->getOutMsg(0)->addTable(reinterpret_cast<const QelDataVector::TableDescriptor*>(desc), context.get(), 0);
    }
    qel_host_trace_clear();
    context->runProcedure(static_cast<QelPCode::Procedure*>(msg->locateProcedure("MAIN")));
    return tracedProblems();
  }

  // The rows of the response's table of the id (-1: no such table).
  long rowsOf(uint32_t uTableId) {
    // Writes the whole response of the last run() into a buffer of the size it asks for and reads
    // it back. An existing table without rows gives 0, which is not the same as the -1 for a
    // missing one.
    QelDataVector::OutMsg* out = msg->getOutMsg(1);
    std::vector<uint32_t> buffer(out->getExternalizedSize(0) / 4);
    out->externalize(buffer.data(), context->getRetCode(), context->getRetCodeReason(), 0);
    outmsg_test::ReadVector r = outmsg_test::readBack(buffer.data(), buffer.size() * 4);
    for (const auto& t : r.tables)
      if (t.id == uTableId) return static_cast<long>(t.rows.size());
    return -1;
  }

  // Declared first, so it is built before the interpreter and destroyed after all the other
  // members.
  Qel_ZANDU engine;
  ScheduleInterpreter interpreter;
  std::unique_ptr<ScheduleInterpreter::Context> context;
  std::unique_ptr<QelDataVector::InpMsg> msg;
  std::vector<uint32_t> vector;
};

TEST_F(ScheduleTest, ConfigurationUpdateOfTheScheduleSources) {
  ASSERT_NE(schedule(), nullptr) << "made with the administration structure";
  struct Case {
    const char* name;
    std::function<void(WorkItemBuilder&)> build;
    Lines expected;
    const char* openSource;  // after the run; null: none
    std::vector<const char*> sources;
  } cases[] = {
      {"update, set schedule, complete",
       [](WorkItemBuilder& b) {
         b.instr(instUpdateConfiguration, {QelConfig::CompleteUpdate, b.text("A")});
         b.instr(instSetSchedule, setSchedule(b));
         b.instr(instCompleteConfiguration);
       },
       {}, nullptr, {"A"}},
      {"a second update while one is open",
       [](WorkItemBuilder& b) {
         b.instr(instUpdateConfiguration, {QelConfig::PartialUpdate, b.text("A")});
         // The refused update leaves the first one open and does not create a source B.
         b.instr(instUpdateConfiguration, {QelConfig::PartialUpdate, b.text("B")});
       },
       {"8:4248:Configuration update mode is still set"}, "A", {"A"}},
      {"complete without an update",
       [](WorkItemBuilder& b) { b.instr(instCompleteConfiguration); }, {kNotSet}, nullptr, {}},
      {"set schedule without an update",
       [](WorkItemBuilder& b) { b.instr(instSetSchedule, setSchedule(b)); }, {kNotSet}, nullptr, {}},
      {"delete an unknown source",
       [](WorkItemBuilder& b) { b.instr(instDeleteConfiguration, {b.text("X")}); },
       {"4:4252:Configuration source not found (X)"}, nullptr, {}},
      {"delete the source being updated",
       [](WorkItemBuilder& b) {
         b.instr(instUpdateConfiguration, {QelConfig::CompleteUpdate, b.text("A")});
         b.instr(instUpdateConfiguration, {QelConfig::CompleteUpdate, b.text("B")});  // refused
         // The refused update of B shows that A was still open. Deleting A then removes the source
         // and ends its update, so neither is left.
         b.instr(instDeleteConfiguration, {b.text("A")});
       },
       {"8:4248:Configuration update mode is still set"}, nullptr, {}},
      {"schedules and overrides are not kept",
       [](WorkItemBuilder& b) {
         // Neither a schedule nor an override named "week" exists here; destroying them is
         // accepted without a message.
         b.instr(instDestroySchedule, {b.text("week")});
         b.instr(instDestroyOverride, {1, b.text("week"), 1, 0x20261226u});
       },
       {}, nullptr, {}},
      {"other instructions keep the base default",
       [](WorkItemBuilder& b) { b.instr(instCreateResource, {b.text("r")}); },
       {"8:4264:Unsupported instruction"}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one structure, and one of them ends with the update of A still open. Without
    // this clean-up the next case would find A among the sources, and its own update would be
    // refused with 4248.
    schedule()->deleteConfiguration();
    if (schedule()->getUpdateConfigSource() != nullptr) schedule()->completeConfigUpdate();
    WorkItemBuilder b(false, false);
    c.build(b);
    EXPECT_EQ(run(b), c.expected);
    QelConfig::Source* pOpen = schedule()->getUpdateConfigSource();
    // The name and the word "none" are compared as text, so that a failure shows which source was
    // left open.
    EXPECT_EQ(pOpen != nullptr ? std::string(pOpen->getId().getText().c_str()) : std::string("none"),
              c.openSource != nullptr ? c.openSource : "none");
    std::vector<std::string> names;
    QelSchStructure::SourceColl::Cursor cursor(schedule()->configSources());
    for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) names.push_back(cursor.element()->getId().getText().c_str());
    EXPECT_EQ(names, std::vector<std::string>(c.sources.begin(), c.sources.end()));
  }
}

TEST_F(ScheduleTest, QueriesCheckTheirTable) {
  const uint32_t uScope = ScheduleInterpreter::kScheduleTableScope;
  auto query = [](WorkItemBuilder& b) { b.instr(instQuerySchedule, {13, b.text("week")}); };
  auto queryOverride = [](WorkItemBuilder& b) { b.instr(instQueryOverride, {13, 1, b.text("week"), 0x20261226u, 31}); };
  for (const auto& build : {std::function<void(WorkItemBuilder&)>(query), std::function<void(WorkItemBuilder&)>(queryOverride)}) {
    // One builder for each run: no table, a table with the scope the query wants, and one with
    // another scope.
    WorkItemBuilder none(false, false), right(false, false), other(false, false);
    build(none);
    build(right);
    build(other);
    EXPECT_EQ(run(none), Lines{"8:4136:Table not found (13)"});
    EXPECT_EQ(run(right, {{13, uScope}}), Lines{});
    // The query is accepted and its table is in the response, but without rows.
    EXPECT_EQ(rowsOf(13), 0);
    // The message shows the scope in decimal: 0x80000001 is 2147483649.
    EXPECT_EQ(run(other, {{13, 0x80000001u}}), Lines{"8:4276:Invalid table scope (2147483649)"});
  }
}

// Without a schedule structure no update can be open: the instructions that
// need its owner answer so instead of reaching for it.
TEST_F(ScheduleTest, WithoutAScheduleStructure) {
  // The schedule structure goes together with the administration structure; the engine's main
  // structure stays, and run() takes its dictionary.
  QelAdmStructure::destroyInstance();
  ASSERT_EQ(schedule(), nullptr);
  WorkItemBuilder b(false, false);
  b.instr(instUpdateConfiguration, {QelConfig::CompleteUpdate, b.text("A")});
  b.instr(instSetSchedule, setSchedule(b));
  b.instr(instCompleteConfiguration);
  b.instr(instDeleteConfiguration, {b.text("A")});
  // Each instruction answers for itself and the procedure goes on after a failure, hence four
  // rows. Even the deletion reports the missing update mode and not an unknown source.
  EXPECT_EQ(run(b), (Lines{kNotSet, kNotSet, kNotSet, kNotSet}));
  msg.reset();
  // The engine's end destroys an administration structure, so one has to exist again by then.
  QelAdmStructure::createInstance();
}

}  // namespace
