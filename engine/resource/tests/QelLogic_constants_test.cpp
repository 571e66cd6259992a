// The encoder's compiled-in constants against the values the engine uses:
// the vocabulary's numbers (QelLogic), the data vectors' scope codes, table
// ids and column ids, the reason numbers and the history messages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agent/QelAgentProxy.h"
#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_context.h"
#include "encoder/qel_encpool.h"
#include "util/qel_hash.h"
#include "resource/QelLogic.h"

namespace {

using L = QelLogic;
using namespace QelDataVector;

// A constant of the encoder's pool: class, value and qualifier.
struct Constant {
  bool found = false;
  uint32_t cls = 0;
  uint32_t value = 0;
  std::string qual;
};

class EncoderConstants : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }

  static Constant get(const char* name) {
    Constant c;
    VarEntry* e = qel_hash_searchv(var_htab, name, nullptr, 0, 0, _FIND, nullptr);
    if (e == nullptr) return c;
    c.found = true;
    c.cls = static_cast<uint32_t>(e->type) >> 16;
    c.value = e->value;
    c.qual = e->qual != nullptr ? e->qual->value : "";
    return c;
  }

  // Every constant of the pool whose name begins with prefix.
  static std::vector<const VarEntry*> family(const std::string& prefix) {
    std::vector<const VarEntry*> out;
    for (uint32_t b = 0; b < var_htab->size; ++b) {
      const ::Dictionary* bucket = var_htab->buckets[b];
      for (uint32_t i = 0; bucket != nullptr && i < bucket->used; ++i) {
        const auto* e = static_cast<const VarEntry*>(bucket->entries[i].string);
        if (e != nullptr && std::string(e->name).compare(0, prefix.size(), prefix) == 0) out.push_back(e);
      }
    }
    return out;
  }
};

struct Row {
  const char* name;
  uint32_t engine;
  const char* text;  // the engine's display text, when the qualifier must equal it
};

void expectRows(const std::vector<Row>& rows, Constant (*get)(const char*)) {
  for (const Row& r : rows) {
    Constant c = get(r.name);
    ASSERT_TRUE(c.found) << r.name;
    EXPECT_EQ(c.value, r.engine) << r.name;
    if (r.text != nullptr) {
      EXPECT_EQ(c.qual, r.text) << r.name;
    }
  }
}

TEST_F(EncoderConstants, StatusValuesAreTheEnginesBitsAndTexts) {
  using O = L::ObservedStatus;
  using B = L::BindingStatus;
  const char* const* ot = O::cv_szText;
  const char* const* bt = B::cv_szText;
  expectRows(
      {
          {"status.0des.0null", L::DesiredStatus::Bit::Null, nullptr},
          {"status.0des.0online", L::DesiredStatus::Bit::Available, nullptr},
          {"status.0des.0offline", L::DesiredStatus::Bit::Unavailable, nullptr},
          {"status.0obs.0null", O::Bit::Null, ot[O::Num::Null]},
          {"status.0obs.0unknown", O::Bit::Unknown, ot[O::Num::Unknown]},
          {"status.0obs.0sysgone", O::Bit::SysGone, ot[O::Num::SysGone]},
          {"status.0obs.0softdown", O::Bit::SoftDown, ot[O::Num::SoftDown]},
          {"status.0obs.0harddown", O::Bit::HardDown, ot[O::Num::HardDown]},
          {"status.0obs.0starting", O::Bit::Starting, ot[O::Num::Starting]},
          {"status.0obs.0available", O::Bit::Available, ot[O::Num::Available]},
          {"status.0obs.0degraded", O::Bit::Degraded, ot[O::Num::Degraded]},
          {"status.0obs.0problem", O::Bit::Problem, ot[O::Num::Problem]},
          {"status.0obs.0stopping", O::Bit::Stopping, ot[O::Num::Stopping]},
          {"status.0obs.0wasavailable", O::Bit::WasAvailable, ot[O::Num::WasAvailable]},
          {"status.0obs.0standby", O::Bit::StandBy, ot[O::Num::StandBy]},
          {"status.0obs.0inhibited", O::Bit::Inhibited, ot[O::Num::Inhibited]},
          {"status.0obs.0intstopping", O::Bit::IntStopping, nullptr},
          {"status.0obs.0intsoftdown", O::Bit::IntSoftDown, nullptr},
          {"status.0bnd.0none", B::Bit::None, bt[B::Num::None]},
          {"status.0bnd.0unbound", B::Bit::Unbound, bt[B::Num::Unbound]},
          {"status.0bnd.0bound", B::Bit::Bound, bt[B::Num::Bound]},
          {"status.0bnd.0unwanted", B::Bit::Unwanted, bt[B::Num::Unwanted]},
          {"status.0bnd.0unbindable", B::Bit::Unbindable, bt[B::Num::Unbindable]},
          {"status.0bnd.0sacrificed", B::Bit::Sacrificed, bt[B::Num::Sacrificed]},
          {"status.0bnd.0sacrifical", B::Bit::Sacrifical, bt[B::Num::Sacrifical]},
          {"status.0bnd.0waiting", B::Bit::Waiting, bt[B::Num::Waiting]},
          {"status.0bnd.0excluded", B::Bit::Excluded, bt[B::Num::Excluded]},
          {"status.0sta.0null", L::StartableStatus::Bit::Null, nullptr},
          {"status.0sta.0yes", L::StartableStatus::Bit::Yes, nullptr},
          {"status.0sta.0no", L::StartableStatus::Bit::No, nullptr},
          {"status.0sta.0inhibited", L::StartableStatus::Bit::Inhibited, nullptr},
          {"status.0gsf.0yes", L::StartableGroupFlag::Bit::Yes, nullptr},
          {"status.0gsf.0inhibited", L::StartableGroupFlag::Bit::Inhibited, nullptr},
          {"status.0gsf.0broken", L::StartableGroupFlag::Bit::Broken, nullptr},
          {"status.0gmode.0normal", L::Group::Mode::Bit::Normal, nullptr},
          {"status.0gmode.0recovery", L::Group::Mode::Bit::Recovery, nullptr},
      },
      get);
  // Every status constant is of the status class.
  for (const VarEntry* e : family("status.")) EXPECT_EQ(static_cast<uint32_t>(e->type) >> 16, 39u) << e->name;
}

TEST_F(EncoderConstants, NaturesOrdersAndGlobalTableConstants) {
  using N = L::ResourceNature::Nature;
  using DS = L::AgentRequest::DesiredStatus::OrderId;
  using GA = L::AgentRole::GroupAutomater::OrderId;
  expectRows(
      {
          {"vorlart.0fixed", N::Fixed, nullptr},
          {"vorlart.0floating", N::Floating, nullptr},
          {"vorlart.0concurrent", N::Concurrent, nullptr},
          {"vorlart.0rg", N::VorlaGroup, nullptr},
          {"vorlart.0equivalency", N::Equivalency, nullptr},
          {"vorlart.0node", N::Node, nullptr},
          {"vorlart.0cluster", N::Cluster, nullptr},
          {"vorlart.0moveanchor", N::MoveAnchor, nullptr},
          {"order.0ds.0null", DS::Null, nullptr},
          {"order.0ds.0MUSO", DS::MakeUnavailableSO, nullptr},
          {"order.0ds.0MU", DS::MakeUnavailable, nullptr},
          {"order.0ds.0MA", DS::MakeAvailable, nullptr},
          {"order.0ds.0MASA", DS::MakeAvailableSA, nullptr},
          {"order.0ga.0MA", GA::MakeAvailable, nullptr},
          {"order.0ga.0MU", GA::MakeUnavailable, nullptr},
          {"order.0ga.0bind", GA::TriggerBind, nullptr},
          {"order.0go.0update", L::AgentRole::GroupObserver::OrderId::StatusUpdate, nullptr},
          // The request kinds the command encoder writes for the desired status.
          {"request.0ds.0MU", DS::MakeUnavailable, nullptr},
          {"request.0ds.0MA", DS::MakeAvailable, nullptr},
          {"request.0ds.0MASA", DS::MakeAvailableSA, nullptr},
          // Relationship directions and the include-sub-relationships bit of a relSpec.
          {"rel.0fwd", 0, nullptr},
          {"rel.0bck", 1, nullptr},
          // Operator words: the relation bits and, above bit 8, the set operation.
          {"comp.0and", ArrayOfOperators::Operator::relAnd, "Comparitor"},
          {"comp.0NOTor", ArrayOfOperators::Operator::relNot, "Comparitor"},
          {"comp.0close", ArrayOfOperators::Operator::uAttrCloseGroup, "Comparitor"},
          {"comp.0opSet", ArrayOfOperators::Operator::uOperationSet << 8, "Comparitor"},
          {"op.0Set", ArrayOfOperators::Operator::uOperationSet << 8, nullptr},
      },
      get);
}

// Scope and column constants are held against the engine's catalogue in the
// encoder's own engine test; here the names the engine's tables give them.
TEST_F(EncoderConstants, ScopeAndColumnNamesOfTheEnginesTables) {
  expectRows(
      {
          {"scope.0ResHistory", scopeCodeOf(tsHistoryResource), "History"},
          {"scope.0WIHistory", scopeCodeOf(tsHistoryWorkitem), "History"},
          {"scope.0WiSequence", scopeCodeOf(tsHistorySequence), "History"},
          {"scope.0GlbProcInst", tidProcedureDump, "Global"},
          {"scope.0RcRsn", tidRetCodes, nullptr},
          {"tableid.0Messages", tidMessages, "Table"},
          {"tableid.0Orders", tidOrders, "Table"},
          {"tableid.0Events", tidEvents, "Table"},
          {"cols.0AgentRole", 0x6011, "Agent"},
          {"cols.0TrigUsage", 0xD030, "Trigger"},
          {"cols.0RC", 0xB010, "Return"},
          {"cols.0ErrText", 0xB071, "Description"},
          {"cols.ClusterName", 0x17011, nullptr},
      },
      get);
  // The columns of the agent proxies' tables are named too.
  for (const unsigned int* data : {QelAgentProxy::cv_messageTableDescriptorData, QelAgentProxy::cv_ordersTableDescriptorData,
                                   QelAgentProxy::cv_eventsTableDescriptorData}) {
    const auto* d = reinterpret_cast<const TableDescriptor*>(data);
    for (unsigned int i = 0; i < d->fixedColumns.uNumOfColumns; ++i) {
      unsigned int id = d->fixedColumns.columns()[i].uColumnId;
      EXPECT_NE(qel_getTableVar(var_htab_l, id, 17), nullptr) << std::hex << id;
    }
  }
}

TEST_F(EncoderConstants, ReasonsAreTheNumbersResponsesCarry) {
  using C = QelPCode::Interpreter::Context;
  std::set<unsigned int> numbers;
  for (const C::RetCodeReason& r : C::cv_retCodeReason) numbers.insert(r.uReason);
  std::vector<const VarEntry*> reasons = family("reason.");
  EXPECT_EQ(reasons.size(), static_cast<size_t>(rsn_TOTAL_));
  for (const VarEntry* e : reasons) EXPECT_EQ(numbers.count(e->value), 1u) << e->name;
  expectRows({{"reason.0NoResourcesSelected", C::cv_retCodeReason[rsnNoResourcesSelected].uReason, nullptr},
              {"reason.0ConfigSetMissingPartSignature", C::cv_retCodeReason[rsnConfigSetMissingPartSignature].uReason,
               nullptr},
              {"reason.0MessageNotFound", C::cv_retCodeReason[rsnMessageNotFound].uReason, nullptr},
              {"reason.0EventNotFound", C::cv_retCodeReason[rsnEventNotFound].uReason, nullptr}},
             get);
}

TEST_F(EncoderConstants, MessagesAreTheEnginesHistoryTexts) {
  for (const char* text : {L::History::ResourceDeleted::cv_szMessage, L::History::TakeoverProcess::cv_szMessage,
                           L::History::TimerExpired::cv_szMessage}) {
    std::string t = text;
    std::string id = t.substr(0, t.find(' '));
    std::string n = id.substr(4, 4);
    EXPECT_EQ(get(("msg." + n).c_str()).qual, t);
    EXPECT_EQ(get(("msgId." + n).c_str()).qual, id);
    EXPECT_EQ(get(("msgText." + n).c_str()).qual, t.substr(t.find(' ') + 1));
    EXPECT_EQ(get(("msgId." + n).c_str()).cls, 1u);
  }
}

}  // namespace
