// The structure's part in the restore of the persistent state, the rename
// that fails, and the execution context as the storage's load report.
#include "structure/QelStructure.h"

#include <gtest/gtest.h>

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
