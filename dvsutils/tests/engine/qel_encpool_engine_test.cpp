// The encoder's constants against the numbers the engine uses for them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "agent/QelAgentProxy.h"
#include "dvect/qeldvect.h"
#include "dvect/qeldvect_outmsg.h"
#include "group/QelGroupInstances.h"
#include "resource/QelLogic.h"
#include "resource/QelResourceTimers.h"
#include "structure/QelStructureEvent.h"
#include "structure/QelTrigger.h"
#include "pcode/qelpcode_preprocessor.h"
#include "encoder/qel_encpool.h"
#include "util/qel_hash.h"

namespace {

using namespace QelDataVector;
using P = QelPCode::Preprocessor;

// The fixture holds no per-test state: each test reads the encoder's global tables through the two
// static helpers, which copy names and qualifiers into standard containers. The tests alter
// nothing in those tables, so they can run in any order.
class EncoderConstants : public testing::Test {
 protected:
  // The tables are filled once for the whole suite, and a result of 0 from qel_init counts as
  // success. Nothing may look into var_htab, var_htab_l or inst_htab before this has run.
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }

  // Every constant whose name starts with prefix: name to (value, qualifier).
  static std::map<std::string, std::pair<uint32_t, std::string>> named(const std::string& prefix) {
    // Keyed by name, so a name met twice keeps the value and qualifier met last. A constant
    // without a qualifier gets an empty string, which makes it look the same as one whose
    // qualifier is empty.
    std::map<std::string, std::pair<uint32_t, std::string>> out;
    for (uint32_t b = 0; b < var_htab->size; ++b) {
      const ::Dictionary* d = var_htab->buckets[b];
      // The bound is the number of used slots in this bucket, yet a slot within it may still hold
      // a null string pointer, hence the test before the name is read.
      for (uint32_t i = 0; i < d->used; ++i) {
        auto* e = static_cast<VarEntry*>(d->entries[i].string);
        // Searching backwards from position 0 can match at the very start or not at all, so this
        // is a starts-with test that never scans the rest of the name. Passing a complete name
        // also returns longer names that begin with it, so callers after one constant must look up
        // the exact key in the result.
        if (e != nullptr && std::string(e->name).rfind(prefix, 0) == 0)
          out[e->name] = {e->value, e->qual != nullptr ? e->qual->value : ""};
      }
    }
    return out;
  }
  // Every constant of a class, with its value.
  static std::set<std::pair<std::string, uint32_t>> ofClass(int cls) {
    // Holds pairs rather than a map, so one name present with two different values stays visible
    // as two elements, and both get checked.
    std::set<std::pair<std::string, uint32_t>> out;
    for (uint32_t b = 0; b < var_htab->size; ++b) {
      const ::Dictionary* d = var_htab->buckets[b];
      for (uint32_t i = 0; i < d->used; ++i) {
        auto* e = static_cast<VarEntry*>(d->entries[i].string);
        // The class is the upper half of the type word and the lower half is ignored: class 17
        // takes in every type from 0x110000 to 0x11FFFF.
        if (e != nullptr && (e->type >> 16) == cls) out.insert({e->name, e->value});
      }
    }
    return out;
  }
};

// Pairs the encoder's instruction names with the preprocessor's codes. The two vocabularies differ
// in places, as with Label and icBranchLabel or CreateComparitor and icAddCorrelationOperator, so
// the pairing has to be written out by hand.
TEST_F(EncoderConstants, InstructionWordsAreThePreprocessors) {
  struct Case {
    const char* name;
    unsigned int code;
  } cases[] = {
      {"Footprint", P::icFootprint},
      {"AddGlobalProcedure", P::icAddGlobalProcedure},
      {"Evaluate", P::icEvaluate},
      {"Branch", P::icBranch},
      {"Label", P::icBranchLabel},
      {"AddByName", P::icAddByName},
      {"AddByRelationship", P::icAddByRelationship},
      {"FilterByVariables", P::icFilterByVariable},
      {"SetVariable", P::icSetVariable},
      {"SetNumericVariable", P::icSetNumVariable},
      {"SetStringVariable", P::icSetTxtVariable},
      {"AddRequest", P::icAddRequest},
      {"CopyVariable", P::icCopyVariable},
      {"QueryData", P::icQueryData},
      {"CreateComparitor", P::icAddCorrelationOperator},
      {"AddVariableHistory", P::icAddVariableHistory},
      {"DefineEvent", P::icDefineEvent},
      {"SetSchedule", P::icSetSchedule},
  };
  for (const Case& c : cases) {
    // A writable copy of the name for the lookup. The longest names in the table have 18
    // characters, so 64 bytes leave ample room; snprintf would cut off a longer name instead of
    // overrunning the array.
    char name[64];
    snprintf(name, sizeof name, "%s", c.name);
    // Instruction word: value x 0x10000 + version 1.
    EXPECT_EQ((static_cast<unsigned int>(qel_retrieve_inst(inst_htab, name, nullptr, nullptr, nullptr)) << 16) | 1u,
              c.code)
        << c.name;
  }
}

// The tables the engine writes unasked, whose ids are their scope codes too.
const std::set<uint32_t> kBuiltInTables = {tidReadConfigResponse, tidMessages, tidOrders, tidEvents,
                                           tidEventSubscriptions, tidProcedureDump, tidRetCodes};

// Compares in both directions, but not symmetrically: a class 16 constant may be a scope code or a
// built-in table id, while the reverse check demands a constant just for the scope codes.
TEST_F(EncoderConstants, ScopesAreTheEnginesScopeCodes) {
  std::set<uint32_t> engine;
  // Relies on the scope ids running without gaps from 0 up to ts_TOTAL_, since every number in
  // between is passed to scopeCodeOf.
  for (int s = 0; s < static_cast<int>(ts_TOTAL_); ++s) engine.insert(scopeCodeOf(static_cast<TableScopeId>(s)));
  std::set<uint32_t> encoder;
  for (const auto& [name, value] : ofClass(16)) {
    encoder.insert(value);
    EXPECT_TRUE(engine.count(value) || kBuiltInTables.count(value)) << name;  // no other
  }
  // The failing code is printed in hexadecimal because there is no encoder name to show for it.
  for (uint32_t code : engine) EXPECT_TRUE(encoder.count(code)) << std::hex << code;  // one for every scope
}

// The column ids of a built-in descriptor.
void addColumns(const TableDescriptor* d, std::set<uint32_t>& ids) {
  // A descriptor keeps its fixed columns and its block columns in two separate lists, and both
  // must be read to get all its ids. The ids are added to the caller's set without clearing it, so
  // repeated calls build the union over several tables.
  for (unsigned int i = 0; i < d->fixedColumns.uNumOfColumns; ++i) ids.insert(d->fixedColumns.columns()[i].uColumnId);
  for (unsigned int i = 0; i < d->blockColumns()->uNumOfColumns; ++i) ids.insert(d->blockColumns()->columns()[i].uColumnId);
}

// Gathers the engine's column ids from the scope table and the built-in descriptors, then requires
// each class 17 constant to be among them. An engine column without a constant is not reported
// here; for the events table the next test does that.
TEST_F(EncoderConstants, ColumnsAreColumnsOfTheEnginesScopes) {
  std::set<uint32_t> engine;
  // One array holds the ids of both kinds of column, so the sum of the two counts is its length.
  for (const TableScopeColumns& t : cv_tableScopeColumns)
    for (unsigned int i = 0; i < t.uNumOfFixedColumns + t.uNumOfBlockColumns; ++i) engine.insert(t.uArrayOfColumnIds[i]);
  addColumns(OutMsg::retCodeTableDescriptor(), engine);
  addColumns(OutMsg::dumpTableDescriptor(), engine);
  // These four descriptors are stored as plain arrays of unsigned int laid out like a
  // TableDescriptor, so they are cast before their columns can be walked.
  for (const unsigned int* d : {QelAgentProxy::cv_messageTableDescriptorData, QelAgentProxy::cv_ordersTableDescriptorData,
                                QelAgentProxy::cv_eventsTableDescriptorData,
                                QelAgentProxy::cv_eventSubscriptionsTableDescriptorData})
    addColumns(reinterpret_cast<const TableDescriptor*>(d), engine);
  auto cols = ofClass(17);
  // Without this, an empty class 17 would let the loop below pass without checking a thing.
  EXPECT_FALSE(cols.empty());
  for (const auto& [name, value] : cols) {
    EXPECT_TRUE(engine.count(value)) << name;
    // The lookup back from id to name yields a single name, so two differently named constants
    // with the same id cannot both pass. A null result is reported as a failed comparison, not
    // dereferenced.
    EXPECT_STREQ(qel_getTableVar(var_htab_l, value, 17), name.c_str());  // the decoder's name for it
  }
}

// Every column of the engine's events table has its name, the parameter
// values as much as the family, type and parameter description.
TEST_F(EncoderConstants, EventTableColumnsAreNamed) {
  // The ids come from the engine's descriptor and the names from the table below, so a column
  // added to the engine fails here until it is given a name.
  std::set<uint32_t> ids;
  addColumns(reinterpret_cast<const TableDescriptor*>(QelAgentProxy::cv_eventsTableDescriptorData), ids);
  const std::map<uint32_t, std::string> want = {
      {0x16010, "cols.EventFamily"},     {0x16020, "cols.EventType"},
      {0x16040, "cols.EventParaType"},   {0x16051, "cols.EventParaQual"},
      {0x16060, "cols.EventParmIntVal"}, {0x16071, "cols.EventParmStringVal"}};
  // Equal sizes together with the membership check in the loop prove that both sets of ids are the
  // same; either check alone would miss a difference on one side.
  EXPECT_EQ(ids.size(), want.size());
  for (uint32_t id : ids) {
    SCOPED_TRACE(std::to_string(id));
    // Has to stop the test, because want.at(id) below throws for an unknown id. The null check on
    // the name is fatal for a like reason: the name is compared with a std::string, which must not
    // be done with a null pointer.
    ASSERT_EQ(want.count(id), 1u);
    const char* name = qel_getTableVar(var_htab_l, id, 17);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name, want.at(id));
  }
}

TEST_F(EncoderConstants, TableIdsAreTheEnginesBuiltInTables) {
  // Runs from encoder to engine, so a built-in table need not have a constant in class 44.
  for (const auto& [name, value] : ofClass(44)) EXPECT_TRUE(kBuiltInTables.count(value)) << name;
}

// The named values of the engine's vocabulary: each constant of these
// families equals the engine's value, and none goes unchecked.
TEST_F(EncoderConstants, NamedValuesAreTheEnginesValues) {
  typedef QelLogic L;
  typedef L::ObservedStatus::Bit Obs;
  typedef L::BindingStatus::Bit Bnd;
  typedef L::ResourceNature::Nature Nat;
  typedef L::AgentRequest::DesiredStatus::OrderId::Id Ds;
  typedef L::AgentRole::GroupAutomater::OrderId::Id Ga;
  typedef QelAgent::Request Rq;
  typedef QelResource::Timer Tmr;
  // The left side is the encoder's name, the right side the engine's enumerator, or a literal
  // where the engine has none to refer to. Several names may share one value: the status.0rpt
  // names reuse observed status bits, for instance. A new constant in any family searched below
  // needs a row here, and a row without a constant fails as well.
  const std::map<std::string, uint32_t> engine = {
      {"status.0des.0null", L::DesiredStatus::Bit::Null},
      {"status.0des.0online", L::DesiredStatus::Bit::Available},
      {"status.0des.0offline", L::DesiredStatus::Bit::Unavailable},
      {"status.0obs.0null", Obs::Null},
      {"status.0obs.0unknown", Obs::Unknown},
      {"status.0obs.0sysgone", Obs::SysGone},
      {"status.0obs.0softdown", Obs::SoftDown},
      {"status.0obs.0harddown", Obs::HardDown},
      {"status.0obs.0starting", Obs::Starting},
      {"status.0obs.0available", Obs::Available},
      {"status.0obs.0degraded", Obs::Degraded},
      {"status.0obs.0problem", Obs::Problem},
      {"status.0obs.0stopping", Obs::Stopping},
      {"status.0obs.0wasavailable", Obs::WasAvailable},
      {"status.0obs.0standby", Obs::StandBy},
      {"status.0obs.0inhibited", Obs::Inhibited},
      {"status.0obs.0intstopping", Obs::IntStopping},
      {"status.0obs.0intsoftdown", Obs::IntSoftDown},
      {"status.0rpt.0unknown", Obs::Unknown},
      {"status.0rpt.0offline", Obs::SoftDown},
      {"status.0rpt.0online", Obs::Available},
      {"status.0bnd.0none", Bnd::None},
      {"status.0bnd.0unbound", Bnd::Unbound},
      {"status.0bnd.0bound", Bnd::Bound},
      {"status.0bnd.0unwanted", Bnd::Unwanted},
      {"status.0bnd.0unbindable", Bnd::Unbindable},
      {"status.0bnd.0sacrificed", Bnd::Sacrificed},
      {"status.0bnd.0sacrifical", Bnd::Sacrifical},
      {"status.0bnd.0waiting", Bnd::Waiting},
      {"status.0bnd.0excluded", Bnd::Excluded},
      {"status.0sta.0null", L::StartableStatus::Bit::Null},
      {"status.0sta.0yes", L::StartableStatus::Bit::Yes},
      {"status.0sta.0no", L::StartableStatus::Bit::No},
      {"status.0sta.0inhibited", L::StartableStatus::Bit::Inhibited},
      {"status.0gsf.0yes", L::StartableGroupFlag::Bit::Yes},
      {"status.0gsf.0inhibited", L::StartableGroupFlag::Bit::Inhibited},
      {"status.0gsf.0broken", L::StartableGroupFlag::Bit::Broken},
      {"status.0gmode.0normal", L::Group::Mode::Bit::Normal},
      {"status.0gmode.0recovery", L::Group::Mode::Bit::Recovery},
      {"status.0op.0degraded", 4},  // the operational status the policy writes; the engine only carries it
      {"order.0ds.0null", Ds::Null},
      {"order.0ds.0MUSO", Ds::MakeUnavailableSO},
      {"order.0ds.0MU", Ds::MakeUnavailable},
      {"order.0ds.0MA", Ds::MakeAvailable},
      {"order.0ds.0MASA", Ds::MakeAvailableSA},
      {"order.0ga.0MA", Ga::MakeAvailable},
      {"order.0ga.0MU", Ga::MakeUnavailable},
      {"order.0ga.0bind", Ga::TriggerBind},
      {"order.0go.0update", L::AgentRole::GroupObserver::OrderId::StatusUpdate},
      {"order.0aut.0none", 0},  // no order outstanding
      {"vorlart.0fixed", Nat::Fixed},
      {"vorlart.0floating", Nat::Floating},
      {"vorlart.0concurrent", Nat::Concurrent},
      {"vorlart.0rg", Nat::VorlaGroup},
      {"vorlart.0equivalency", Nat::Equivalency},
      {"vorlart.0node", Nat::Node},
      {"vorlart.0cluster", Nat::Cluster},
      {"vorlart.0moveanchor", Nat::MoveAnchor},
      {"gnature.0basic", QelBasicGroupInstance::kNatureId},
      {"gnature.0move", QelMoveGroupInstance::kNatureId},
      {"gnature.0server", QelServerGroupInstance::kNatureId},
      {"gnature.0vorla", QelVorlaGroupInstance::kNatureId},
      // The request kinds of the automation manager: MUSC has no order of
      // the engine; the lock request's action is 1.
      {"request.0ds.0MUSC", 1},
      {"request.0ds.0MU", Ds::MakeUnavailable},
      {"request.0ds.0MA", Ds::MakeAvailable},
      {"request.0ds.0MASA", Ds::MakeAvailableSA},
      {"request.0lk.0lock", 1},
      {"request.0mod.0test", Rq::modTest},
      {"request.0mod.0timeoutNotify", Rq::modTimeoutNotify},
      {"request.0mod.0timeoutCancel", Rq::modTimeoutCancel},
      {"request.0mod.0satisfyNotify", Rq::modSatisfyNotify},
      {"request.0mod.0void", Rq::modVoid},
      {"request.0mod.0voidLocally", Rq::modVoidLocally},
      {"request.0mod.0noEvents", Rq::modNoEvents},
      {"request.0mod.0shadow", Rq::modShadow},
      {"request.0mod.0eventAfterEval", Rq::modEventAfterEval},
      {"request.0mod.0noSubWinPropag", Rq::modNoSubWinPropag},
      {"request.0mod.0local", Rq::modLocal},
      {"request.0mod.0notifyVorlaAdd", Rq::modNotifyVorlaAdd},
      {"request.0mod.0notifyVorlaDel", Rq::modNotifyVorlaDel},
      {"reqstat.0pending", Rq::stsPending},
      {"reqstat.0lost", Rq::stsLost},
      {"reqstat.0winning", Rq::stsWinning},
      {"reqstat.0lock", Rq::stsLock},
      {"reqstat.0satisfied", Rq::stsSatisfied},
      {"reqstat.0timedout", Rq::stsTimedout},
      {"reqstat.0expirationTimeout", Rq::stsExpirationTimeout},
      {"tmr.0mod.0permanent", Tmr::modPermanent},
      {"tmr.0mod.0overrideEnabled", Tmr::modOverrideEnabled},
      {"tmr.0mod.0all", Tmr::modALL},
      {"tmr.0start.0delayVariable", Tmr::startDelayVariable},
      {"tmr.0start.0stopVariables", Tmr::startStopVariables},
      {"tmr.0start.0delay", Tmr::startDelay},
      {"eventp.0resourceName", QelStructureEvent::ptResourceName},
      {"eventp.0variableNumber", QelStructureEvent::ptVariableNumber},
      {"eventp.0variableText", QelStructureEvent::ptVariableText},
      {"eventp.0variableBoth", QelStructureEvent::ptVariableBoth},
      {"states.0two", QelCorrelation::twoStateCorrelation},
      {"states.0three", QelCorrelation::threeStateCorrelation},
      {"states.0numeric", QelCorrelation::numericCorrelation},
      // Read by the binder driver as numbers: "group/constraint" 1, 2, 4, 8
      // and 16 select collocated, affinity, anti-affinity, anti-collocated and
      // server members; "correlation/resource/mandatory" is a flag;
      // "policy/selection" bit 0x1 is ordered selection; the bits 0x400 and
      // 0x800 of "resource/nature" are left aside.
      {"grconstraint.0collocated", 1},
      {"grconstraint.0affinity", 2},
      {"grconstraint.0antiAffinity", 4},
      {"grconstraint.0antiCollocated", 8},
      {"grconstraint.0server", 16},
      {"resMand.0no", 0},
      {"resMand.0yes", 1},
      {"selection.0ordered", 1},
      {"e2ert.0choicegroup", 0x400},
  };
  // The trailing dot belongs to the prefix and keeps a family from taking in another whose name
  // merely starts alike. The op., comp. and message families are left to the tests further down.
  for (const char* family : {"status.", "order.", "vorlart.", "gnature.", "states.", "grconstraint.", "resMand.",
                             "selection.", "e2ert.", "request.", "reqstat.", "tmr.", "eventp."}) {
    for (const auto& [name, vq] : named(family)) {
      SCOPED_TRACE(name);
      auto it = engine.find(name);
      // Fatal because the iterator is dereferenced next. It leaves the whole test, so the first
      // constant without a row hides whatever would have been found after it.
      ASSERT_NE(it, engine.end()) << "no engine value to compare with";
      EXPECT_EQ(vq.first, it->second);
    }
  }
  // The reverse direction: every row must have its constant. The exact name is counted because the
  // search goes by prefix: "request.0mod.0void" also brings back "request.0mod.0voidLocally".
  for (const auto& [name, value] : engine) EXPECT_EQ(named(name).count(name), 1u) << name;

  // Every status bit of the engine has its constant, with the engine's text.
  auto family = [](const char* prefix) {
    // Turns a family round, from value to qualifier text, so that it can be searched by the
    // engine's bit. If two names share a value, the one later in name order supplies the text.
    std::map<uint32_t, std::string> byValue;
    for (const auto& [name, vq] : named(prefix)) byValue[vq.first] = vq.second;
    return byValue;
  };
  const auto obs = family("status.0obs.");
  for (uint32_t n = 0; n < L::ObservedStatus::Num::_TOTAL_; ++n) {
    // The engine numbers its statuses consecutively and keeps a separate bit for each; the
    // encoder's constants hold the bit, so the number is translated first.
    const uint32_t bit = L::ObservedStatus::cv_xlatNum2Bit[n];
    ASSERT_EQ(obs.count(bit), 1u) << std::hex << bit;
    // Some observed statuses may have no text in the engine; for those the presence of the
    // constant is enough.
    if (L::ObservedStatus::cv_szText[n] != nullptr) {
      EXPECT_EQ(obs.at(bit), L::ObservedStatus::cv_szText[n]);
    }
  }
  const auto bnd = family("status.0bnd.");
  for (uint32_t n = 0; n < L::BindingStatus::Num::_TOTAL_; ++n) {
    const uint32_t bit = L::BindingStatus::cv_xlatNum2Bit[n];
    ASSERT_EQ(bnd.count(bit), 1u) << std::hex << bit;
    EXPECT_EQ(bnd.at(bit), L::BindingStatus::cv_szText[n]);
  }
  // For the desired statuses just the presence of a constant is checked, not its text.
  for (uint32_t n = 0; n < L::DesiredStatus::Num::_TOTAL_; ++n)
    EXPECT_EQ(family("status.0des.").count(L::DesiredStatus::cv_xlatNum2Bit[n]), 1u) << n;
}

// Operators and comparator words: the correlation operator's operation in
// the upper byte, its relation in the lower.
TEST_F(EncoderConstants, OperatorsAreTheCorrelationOperators) {
  typedef QelCorrelation::Operator O;
  // A relation can be negated by adding the relNOT bit, which gives four variants for every
  // comparison.
  const std::pair<const char*, uint32_t> logic[] = {
      {"Or", O::relOR}, {"And", O::relAND}, {"NotOr", O::relNOT | O::relOR}, {"NotAnd", O::relNOT | O::relAND}};
  const std::pair<const char*, uint32_t> comparisons[] = {
      {"Element", O::opElement},   {"LessThan", O::opLesser},       {"LessEquals", O::opLesserEquals},
      {"Equals", O::opEquals},     {"GreaterEquals", O::opGreaterEquals}, {"GreaterThan", O::opGreater}};
  const std::pair<const char*, uint32_t> arithmetic[] = {
      {"Plus", O::opPlus}, {"Minus", O::opMinus}, {"Times", O::opTimes}, {"Divide", O::opDivide},
      {"Max", O::opMax},   {"Min", O::opMin},     {"Union", O::opUnion}, {"Intersect", O::opIntersect},
      {"Set", O::opSet}};
  const auto op = named("op.");
  // Counts the names that were found, for the completeness check at the end.
  size_t checked = 0;
  // A fatal assertion inside a lambda returns from the lambda alone, so a missing operator is
  // reported and the remaining ones are still checked. It is then not counted either.
  auto expect = [&](const std::string& name, uint32_t value) {
    SCOPED_TRACE(name);
    ASSERT_EQ(op.count(name), 1u);
    EXPECT_EQ(op.at(name).first, value);
    ++checked;
  };
  // Each comparison exists once per relation, the relation coming first in the name: "op.0" +
  // "NotOr" + "Equals" gives op.0NotOrEquals, with opEquals shifted into the upper byte and relNOT
  // | relOR in the lower. Six comparisons by four relations make 24 names.
  for (const auto& [c, cv] : comparisons)
    for (const auto& [l, lv] : logic) expect(std::string("op.0") + l + c, cv << 8 | lv);
  // Arithmetic and set operators have no relation, so their lower byte stays 0.
  for (const auto& [a, av] : arithmetic) expect(std::string("op.0") + a, av << 8);
  // The 24 comparisons and 9 arithmetic names are all distinct, so an equal count of 33 means that
  // the encoder has no op. constant left unchecked.
  EXPECT_EQ(checked, op.size());

  const auto comp = named("comp.0");
  // Comparator words carry one half of an operator: an operation with an empty lower byte, or, for
  // andNOT, a relation with no operation. A missing name makes at() throw, which ends the test as
  // failed.
  EXPECT_EQ(comp.at("comp.0opLess").first, static_cast<uint32_t>(O::opLesser) << 8);
  EXPECT_EQ(comp.at("comp.0opGreater").first, static_cast<uint32_t>(O::opGreater) << 8);
  EXPECT_EQ(comp.at("comp.0opSet").first, static_cast<uint32_t>(O::opSet) << 8);
  EXPECT_EQ(comp.at("comp.0andNOT").first, static_cast<uint32_t>(O::relNOT | O::relAND));
}

// The message constants the engine writes itself carry its texts, and the
// identifiers it sends or begins its history texts with are named; every
// message holds the value of its text's hexadecimal prefix, 0 for these.
TEST_F(EncoderConstants, MessagesAreTheEnginesMessages) {
  typedef QelLogic::Message M;
  const std::pair<const char*, const char*> ids[] = {
      {"6181", "QELL6181I"},
      {"6182", "QELL6182I"},
      {"6183", "QELL6183I"},
      {"6284", M::RequestTimeout::cv_szId},
      {"6285", M::RequestTimeoutCancel::cv_szId},
      {"6286", M::RequestSatisfy::cv_szId},
      {"6288", M::RequestExpired::cv_szId}};
  // The identifier text is held in the qualifier of the msgId constant, so that is what gets
  // compared, not the value. For msg and msgText it is enough here that the constant exists.
  for (const auto& [number, id] : ids) {
    SCOPED_TRACE(number);
    const auto found = named(std::string("msgId.") + number);
    ASSERT_EQ(found.count(std::string("msgId.") + number), 1u);
    EXPECT_EQ(found.at(std::string("msgId.") + number).second, id);
    EXPECT_EQ(named(std::string("msg.") + number).count(std::string("msg.") + number), 1u);
    EXPECT_EQ(named(std::string("msgText.") + number).count(std::string("msgText.") + number), 1u);
  }
  // Goes over all constants of these three classes, not just the numbers listed above.
  for (int cls : {0, 1, 2})
    for (const auto& [name, value] : ofClass(cls)) EXPECT_EQ(value, 0u) << name;
  typedef QelLogic::History H;
  for (const char* text : {H::ResourceDeleted::cv_szMessage, H::TakeoverProcess::cv_szMessage,
                           H::TimerExpired::cv_szMessage}) {
    SCOPED_TRACE(text);
    // Takes the number from the fifth to eighth characters of the text: one starting with
    // "QELL6181I " would give "6181". That holds as long as the identifier begins with exactly
    // four characters before its digits.
    const std::string t(text), number = t.substr(4, 4);
    const auto msg = named("msg." + number), id = named("msgId." + number), txt = named("msgText." + number);
    ASSERT_EQ(msg.count("msg." + number), 1u);
    EXPECT_EQ(msg.at("msg." + number).second, t);
    // The first space divides the text: what stands before it must be the msgId qualifier and what
    // follows it the msgText qualifier, while msg holds the whole. With no space in the text, both
    // parts would be the entire text.
    EXPECT_EQ(id.at("msgId." + number).second, t.substr(0, t.find(' ')));
    EXPECT_EQ(txt.at("msgText." + number).second, t.substr(t.find(' ') + 1));
  }
}

}  // namespace
