// The encoder's constants against the numbers the engine uses for them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dvect/qeldvect.h"
#include "dvect/qeldvect_outmsg.h"
#include "pcode/qelpcode_preprocessor.h"
#include "qel_encpool.h"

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

TEST_F(EncoderConstants, ScopesAreTheEnginesScopeCodes) {
  std::set<uint32_t> engine;
  for (int s = 0; s < ts_TOTAL_; ++s) engine.insert(scopeCodeOf(static_cast<TableScopeId>(s)));
  std::set<uint32_t> encoder;
  for (const auto& [name, value] : ofClass(16)) encoder.insert(value);
  EXPECT_EQ(encoder, engine);  // one constant for every scope, and no other
}

TEST_F(EncoderConstants, ColumnsAreColumnsOfTheEnginesScopes) {
  std::set<uint32_t> engine;
  for (const TableScopeColumns& t : cv_tableScopeColumns)
    for (unsigned int i = 0; i < t.uNumOfFixedColumns + t.uNumOfBlockColumns; ++i) engine.insert(t.uArrayOfColumnIds[i]);
  auto cols = ofClass(17);
  EXPECT_FALSE(cols.empty());
  for (const auto& [name, value] : cols) EXPECT_TRUE(engine.count(value)) << name;
}

TEST_F(EncoderConstants, TableIdsAreTheEnginesBuiltInTables) {
  const std::set<uint32_t> engine = {tidReadConfigResponse, tidMessages, tidOrders, tidEvents,
                                     tidEventSubscriptions, tidProcedureDump, tidRetCodes};
  for (const auto& [name, value] : ofClass(44)) EXPECT_TRUE(engine.count(value)) << name;
}

}  // namespace
