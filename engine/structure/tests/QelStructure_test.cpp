// The structure's part in the restore of the persistent state, the rename
// that fails, the scheduling partner, whether a global procedure runs, and
// the execution context as the storage's load report.
#include "structure/QelStructure.h"

#include <gtest/gtest.h>

#include <string>

#include "persistent/QelPersistentStorage.h"
#include "support/model_env.h"

namespace {

using namespace modeltest;

// The storage calls the live structure between its two groups of stores:
// the internal sources come back even when the first group replaced them.
TEST_F(ModelTest, TheRestoreHookMakesSureOfTheInternalSources) {
  ASSERT_NE(nullptr, QelPersistent::Storage::cv_pfnBetweenRestoreGroups);
  QelConfig::Source* pCurrent = owner->locateOrAddConfigSource("CurrentDynamicBinderRels");
  pCurrent->getConfigSourceFactory()->deleteConfigSource(pCurrent);
  EXPECT_EQ(nullptr, owner->locateConfigSource("CurrentDynamicBinderRels"));
  QelPersistent::Storage::cv_pfnBetweenRestoreGroups();
  EXPECT_NE(nullptr, owner->locateConfigSource("CurrentDynamicBinderRels"));
  EXPECT_NE(nullptr, owner->locateConfigSource("UnboundDynamicBinderRels"));
  EXPECT_EQ(owner->locateConfigSource("CurrentDynamicBinderRels"), QelStructure::currentBinderRelsSource());
}

TEST(StructureLifeTest, TheRestoreHookGoesWithTheStructure) {
  QelStructure::createInstance();
  EXPECT_NE(nullptr, QelPersistent::Storage::cv_pfnBetweenRestoreGroups);
  QelStructure::destroyInstance();
  EXPECT_EQ(nullptr, QelPersistent::Storage::cv_pfnBetweenRestoreGroups);
}

// The structure owns its partition's configuration sources: it is the
// owner until another stands in front of it, and again after that one goes;
// its teardown deletes what its sources hold.
TEST(StructureLifeTest, TheStructureIsItsOwnConfigurationOwner) {
  typedef QelConfigFor<QelPart::Structure>::Owner Owner;
  QelStructure::createInstance();
  QelStructure* pStructure = QelStructure::current;
  EXPECT_EQ(static_cast<Owner*>(pStructure), Owner::current);
  EXPECT_NE(nullptr, pStructure->locateConfigSource("CurrentDynamicBinderRels"));
  EXPECT_NE(nullptr, pStructure->locateConfigSource("UnboundDynamicBinderRels"));
  {
    Owner other;
    EXPECT_EQ(&other, Owner::current);
    // A source of the structure that goes meanwhile still leaves it.
    QelConfig::Source* pSource = pStructure->locateOrAddConfigSource("gone");
    pSource->getConfigSourceFactory()->deleteConfigSource(pSource);
    EXPECT_EQ(nullptr, pStructure->locateConfigSource("gone"));
  }
  EXPECT_EQ(static_cast<Owner*>(pStructure), Owner::current);
  pStructure->prepareConfigUpdate("cfg", QelConfig::CompleteUpdate);
  QelResource* pResource = pStructure->createResource("a/b", 0, nullptr);
  ASSERT_NE(nullptr, pResource);
  EXPECT_EQ(pStructure->locateConfigSource("cfg"), pResource->getConfigSource());
  pStructure->completeConfigUpdate();
  QelStructure::destroyInstance();
  EXPECT_EQ(nullptr, Owner::current);
  EXPECT_EQ(nullptr, gv_pCfgSourceForCurrentDynamicBinderRels);
}

// A rename to a path the name space refuses leaves the resource under its
// old path.
TEST_F(ModelTest, AFailedRenameKeepsTheOldPath) {
  Res* r = make("a/b");
  make("taken");
  EXPECT_EQ(0, structure().renameResource(r, "taken"));
  EXPECT_EQ(0, structure().renameResource(r, "/absolute"));
  EXPECT_EQ(r, structure().locateResource("a/b"));
  EXPECT_EQ("a/b", text(r->getId().getHandle()));
  EXPECT_EQ(1, structure().renameResource(r, "c/d"));
  EXPECT_EQ(r, structure().locateResource("c/d"));
  EXPECT_EQ(nullptr, structure().locateResource("a/b"));
}

// The scheduling partner of a resource: the partner of its backward
// relationship "IsScheduling", else of "IsScheduling/Disabled".
TEST_F(ModelTest, TheScheduleIsThePartnerOfTheBackwardSchedulingRelationship) {
  Res* app = make("app");
  Res* active = make("sched/active");
  Res* off = make("sched/off");
  make("plain");
  IString partner("unchanged");
  auto partnerOf = [&](const char* name) {
    return structure().locateSchedule(name, partner) ? std::string(static_cast<const char*>(partner)) : "-";
  };
  EXPECT_EQ("-", partnerOf("never interned"));
  EXPECT_EQ(nullptr, h("never interned")) << "a lookup interns nothing";
  EXPECT_EQ("-", partnerOf("plain"));
  EXPECT_EQ("-", partnerOf(nullptr));
  ASSERT_EQ(1, off->addRelationship("IsScheduling/Disabled", app->getId().getHandle(), app));
  EXPECT_EQ("-", partnerOf("IsScheduling/Disabled")) << "interned, but no resource";
  EXPECT_EQ("unchanged", std::string(static_cast<const char*>(partner)));
  EXPECT_EQ("sched/off", partnerOf("app")) << "only the disabled one";
  EXPECT_EQ("-", partnerOf("sched/off")) << "the forward side schedules nothing";
  ASSERT_EQ(1, active->addRelationship("IsScheduling", app->getId().getHandle(), app));
  EXPECT_EQ("sched/active", partnerOf("app"));
}

// Whether a global procedure runs is the current context's answer.
TEST_F(ModelTest, AGlobalProcedureRunsWhenTheCurrentContextRunsOne) {
  QelPCode::Interpreter::Context context;
  EXPECT_EQ(0, QelStructure::isRunningGlobalProcedure()) << "no current context";
  structure().setCurrentContext(&context);
  EXPECT_EQ(1, QelStructure::isRunningGlobalProcedure()) << "a new context";
  context.setRunningLocalProcedure();
  EXPECT_EQ(0, QelStructure::isRunningGlobalProcedure());
  structure().setCurrentContext(nullptr);
}

// A load error reported on the execution context becomes its return code.
TEST(LoadReportTest, TheContextTakesTheStoragesReports) {
  QelPCode::Interpreter::Context context;
  QelPersistent::LoadReport* pReport = &context;
  pReport->setRetCode(QelDataVector::rcWorkItemError, QelDataVector::rsnPersistentStateImagePartIsNotValid,
                      "SEGMENT 00001000");
  EXPECT_EQ(12u, context.getRetCode());
  EXPECT_EQ(QelPCode::Interpreter::Context::reasonNumber(QelDataVector::rsnPersistentStateImagePartIsNotValid),
            context.getRetCodeReason());
}

}  // namespace
