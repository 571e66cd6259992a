// The encoder's constants against the numbers the engine uses for them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "agent/QelAgentProxy.h"
#include "dvect/qeldvect.h"
#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_preprocessor.h"
#include "encoder/qel_encpool.h"
#include "util/qel_hash.h"

namespace {

using namespace QelDataVector;
using P = QelPCode::Preprocessor;

class EncoderConstants : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(qel_init(), 0); }
  static void TearDownTestSuite() { qel_destroy(); }

  // Every constant of a class, with its value.
  static std::set<std::pair<std::string, uint32_t>> ofClass(int cls) {
    std::set<std::pair<std::string, uint32_t>> out;
    for (uint32_t b = 0; b < var_htab->size; ++b) {
      const ::Dictionary* d = var_htab->buckets[b];
      for (uint32_t i = 0; i < d->used; ++i) {
        auto* e = static_cast<VarEntry*>(d->entries[i].string);
        if (e != nullptr && (e->type >> 16) == cls) out.insert({e->name, e->value});
      }
    }
    return out;
  }
};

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

TEST_F(EncoderConstants, ScopesAreTheEnginesScopeCodes) {
  std::set<uint32_t> engine;
  for (int s = 0; s < static_cast<int>(ts_TOTAL_); ++s) engine.insert(scopeCodeOf(static_cast<TableScopeId>(s)));
  std::set<uint32_t> encoder;
  for (const auto& [name, value] : ofClass(16)) {
    encoder.insert(value);
    EXPECT_TRUE(engine.count(value) || kBuiltInTables.count(value)) << name;  // no other
  }
  for (uint32_t code : engine) EXPECT_TRUE(encoder.count(code)) << std::hex << code;  // one for every scope
}

// The column ids of a built-in descriptor.
void addColumns(const TableDescriptor* d, std::set<uint32_t>& ids) {
  for (unsigned int i = 0; i < d->fixedColumns.uNumOfColumns; ++i) ids.insert(d->fixedColumns.columns()[i].uColumnId);
  for (unsigned int i = 0; i < d->blockColumns()->uNumOfColumns; ++i) ids.insert(d->blockColumns()->columns()[i].uColumnId);
}

TEST_F(EncoderConstants, ColumnsAreColumnsOfTheEnginesScopes) {
  std::set<uint32_t> engine;
  for (const TableScopeColumns& t : cv_tableScopeColumns)
    for (unsigned int i = 0; i < t.uNumOfFixedColumns + t.uNumOfBlockColumns; ++i) engine.insert(t.uArrayOfColumnIds[i]);
  addColumns(OutMsg::retCodeTableDescriptor(), engine);
  addColumns(OutMsg::dumpTableDescriptor(), engine);
  for (const unsigned int* d : {QelAgentProxy::cv_messageTableDescriptorData, QelAgentProxy::cv_ordersTableDescriptorData,
                                QelAgentProxy::cv_eventsTableDescriptorData,
                                QelAgentProxy::cv_eventSubscriptionsTableDescriptorData})
    addColumns(reinterpret_cast<const TableDescriptor*>(d), engine);
  auto cols = ofClass(17);
  EXPECT_FALSE(cols.empty());
  for (const auto& [name, value] : cols) {
    EXPECT_TRUE(engine.count(value)) << name;
    EXPECT_STREQ(qel_getTableVar(var_htab_l, value, 17), name.c_str());  // the decoder's name for it
  }
}

TEST_F(EncoderConstants, TableIdsAreTheEnginesBuiltInTables) {
  for (const auto& [name, value] : ofClass(44)) EXPECT_TRUE(kBuiltInTables.count(value)) << name;
}

}  // namespace
