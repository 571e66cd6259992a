// Global procedures that delete themselves while they run, written as TVS
// policy text, encoded by the codec's encoder and run by the engine: the
// removal takes effect at once, the rest of the procedure still runs, and
// the procedure is gone when its run ends.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interface/Qel_ZANDU.h"
#include "interface/qel_zandu.h"
#include "resource/QelResource.h"
#include "structure/QelStructure.h"
#include "structure/QelStructureProcedure.h"
#include "support/tvs_engine_fixture.h"
#include "vorla_host.h"

namespace {

typedef std::vector<std::string> Lines;

class ProcedureRemovalTest : public TvsEngineTest {
 protected:
  uint32_t num(const char* res, const char* var) {
    QelResource* r = e->findResource(res);
    if (r == nullptr) return ~0u;
    return r->getVariable(QelImmStr(var, QelStructure::current).getHandle());
  }
};

// Each policy installs its procedures in the source "cfg" and links the
// resource "r" to triggers whose setup actions they are, so the end of the
// work item runs them; the resource "m" of another source records that the
// code after the removal ran.
TEST_F(ProcedureRemovalTest, AProcedureDeletedWhileItRunsFinishesItsRunAndIsGone) {
  const std::string kMark = " AddByName 1 'm' SetNumericVariable 1 'user/after' 1";
  struct Case {
    const char* name;
    std::string procedures;  // AddGlobalProcedure statements
    const char* triggers;    // LinkToTrigger operands
    Lines problems;
    Lines gone, kept;  // procedures
    bool fResourceKept;
  } cases[] = {
      {"removes itself",
       "AddGlobalProcedure 'gp' 0 RemoveGlobalProcedure 1 'gp' RemoveGlobalProcedure 1 'gp'" + kMark + " END",
       "1 't1'",
       {"4:4144:Procedure not found (gp)"},  // the first removal took effect at once
       {"gp"},
       {},
       true},
      {"removes itself among others",
       "AddGlobalProcedure 'gp' 0 RemoveGlobalProcedure 2 'gp' 'other'" + kMark +
           " END AddGlobalProcedure 'other' 0 ClearResourceSelection END",
       "1 't1'",
       {},
       {"gp", "other"},
       {},
       true},
      {"deletes its own configuration source",
       "AddGlobalProcedure 'gp' 0 DeleteConfiguration 'cfg' RemoveGlobalProcedure 1 'gp'" + kMark + " END",
       "1 't1'",
       {"4:4144:Procedure not found (gp)"},
       {"gp"},
       {},
       false},
      {"is removed by the procedure its Evaluate runs",
       "AddGlobalProcedure 'gp' 1 Evaluate" + kMark +
           " END AddGlobalProcedure 'inner' 0 RemoveGlobalProcedure 1 'gp' END",
       "2 't1' 't2'",
       {},
       {"gp"},
       {"inner"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(0, tvs("UpdateConfiguration 1 'marks' CreateResource 'm' CompleteConfiguration"));
    const bool fInner = std::string(c.triggers).find("t2") != std::string::npos;
    const Qel_Int rc = tvs("UpdateConfiguration 1 'cfg' " + c.procedures +
                     " CreateTrigger 't1' 'runs gp' AssignTriggerAction 't1' 'gp' ''" +
                     (fInner ? " CreateTrigger 't2' 'runs inner' AssignTriggerAction 't2' 'inner' ''" : "") +
                     " CreateResource 'r' LinkToTrigger " + c.triggers + " CompleteConfiguration");
    EXPECT_EQ(c.problems, problems);
    EXPECT_EQ(c.problems.empty() ? 0 : 4, rc);
    EXPECT_EQ(1u, num("m", "user/after")) << "the code after the removal ran";
    for (const std::string& id : c.gone) EXPECT_EQ(nullptr, QelStructure::current->locateProcedure(id.c_str())) << id;
    for (const std::string& id : c.kept) EXPECT_NE(nullptr, QelStructure::current->locateProcedure(id.c_str())) << id;
    EXPECT_EQ(c.fResourceKept, e->findResource("r") != nullptr);
    EXPECT_EQ(nullptr, QelStructure::current->getFirstQueuedProcedure(0));
    EXPECT_EQ(nullptr, QelStructure::current->getFirstQueuedProcedure(1));

    // The id is free again: a new procedure of it serves the trigger.
    if (!c.fResourceKept) continue;
    ASSERT_EQ(0, tvs("UpdateConfiguration 1 'cfg' AddGlobalProcedure 'gp' 0 AddByName 1 'm' "
                     "SetNumericVariable 1 'user/again' 1 END "
                     "AddByName 1 'r' UnlinkFromTrigger 1 't1' LinkToTrigger 1 't1' CompleteConfiguration"))
        << ::testing::PrintToString(problems);
    EXPECT_EQ(1u, num("m", "user/again"));
  }
}

}  // namespace
