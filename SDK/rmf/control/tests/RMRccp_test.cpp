// RMRccp: class names to table paths, the flag sets, and class control
// points built on a fresh and on an existing registry tree with the RM API
// and its fake daemon (construction failures release what they took).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "errors/RMExceptions.h"
#include "runtime/RMMonitor.h"
#include "registry/RMUtilsTable.h"
#include "rccp_fixture.h"

namespace {

using namespace rccptest;

TEST(RMRccp, ClassNamesGiveTablePathsOrAreRefused) {
  const std::string n116 = "A." + std::string(114, 'b');  // "/A/" + 114 + "/Resources" + NUL: 128 bytes
  struct {
    std::string name;
    int rc;
    const char* cls;
    const char* res;
  } cases[] = {
      {"Foo.Bar", 0, "/Foo/Bar/Class", "/Foo/Bar/Resources"},
      {"A.B.C", 0, "/A/B.C/Class", "/A/B.C/Resources"},
      {"FooBar", -1, nullptr, nullptr},
      {".Bar", -1, nullptr, nullptr},
      {"Foo.", -1, nullptr, nullptr},
      {"", -1, nullptr, nullptr},
      {n116, 0, nullptr, nullptr},
      {n116 + "c", -2, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    char cls[RMRCCP_PATH_SIZE], res[RMRCCP_PATH_SIZE];
    ASSERT_EQ(RMClassTablePaths(c.name.c_str(), cls, res), c.rc);
    if (c.cls != nullptr) {
      EXPECT_STREQ(cls, c.cls);
      EXPECT_STREQ(res, c.res);
    }
    if (c.rc == 0) {
      EXPECT_EQ(strlen(res), 1 + c.name.size() + strlen("/Resources"));
    }
  }
  EXPECT_EQ(RMClassTablePaths(nullptr, nullptr, nullptr), -1);
}

// Grows into a block of 12 bytes: 64 monitoring bits, 32 notification bits.
TEST(RMRccp, FlagSetsGrowByDoublingOnlyTheSetThatOverflows) {
  RMRccp rccp;
  RMRccpData* d = rccp.getData();
  EXPECT_EQ(d->itsDynFlagsNum, 0);
  EXPECT_EQ(d->pItsFlags, nullptr);
  EXPECT_EQ(rccp.testMonitoringFlag(3), 0);
  EXPECT_EQ(rccp.isMonitored(), 0);
  EXPECT_EQ(rccp.isNotificationEnabled(), 0);
  rccp.setMonitoringFlag(40);
  EXPECT_EQ(d->itsDynFlagsNum, 64);
  EXPECT_EQ(d->itsPersFlagsNum, 32);
  EXPECT_EQ(rccp.testMonitoringFlag(40), 1);
  EXPECT_EQ(rccp.testMonitoringFlag(64), 0);
  EXPECT_EQ(rccp.isMonitored(), 1);
  EXPECT_EQ(rccp.isNotificationEnabled(), 0);
  rccp.setNotificationFlag(5);
  EXPECT_EQ(d->pItsFlags[8], 1u << 5);  // byte 8 is the notification set's first
  EXPECT_EQ(d->pItsFlags[5], 1u);       // bit 40 of the monitoring set
  // The notification set grows alone and keeps its bits.
  rccp.setNotificationFlag(100);
  EXPECT_EQ(d->itsDynFlagsNum, 64);
  EXPECT_EQ(d->itsPersFlagsNum, 128);
  EXPECT_EQ(rccp.testNotificationFlag(5), 1);
  EXPECT_EQ(rccp.testNotificationFlag(100), 1);
  EXPECT_EQ(rccp.testMonitoringFlag(40), 1);
  rccp.clearMonitoringFlag(40);
  rccp.clearMonitoringFlag(1000);  // beyond the set: nothing
  EXPECT_EQ(rccp.isMonitored(), 0);
  EXPECT_EQ(rccp.testMonitoringFlag(-1), 0);
  // An id the 16-bit size cannot count is refused, the set left as it was.
  EXPECT_THROW(rccp.setMonitoringFlag(40000), kelvo_rmf::RMOperError);
  EXPECT_EQ(d->itsDynFlagsNum, 64);
  EXPECT_EQ(rccp.testNotificationFlag(100), 1);
}

TEST(RMRccp, ThresholdAndTokenOfAClassWithoutDefinition) {
  RMRccp rccp(nullptr, "Kv.A", 2);
  EXPECT_STREQ(rccp.getResourceClassName(), "Kv.A");
  EXPECT_EQ(rccp.getResourceClassId(), 2);
  EXPECT_EQ(rccp.getSendEnumThreshold(), 0u);
  rccp.setSendEnumThreshold(5);
  rccp.setSendEnumThreshold(0);
  EXPECT_EQ(rccp.getSendEnumThreshold(), 5u);
  EXPECT_EQ(rccp.isBoundTo(), 0);
  int token = 0;
  rccp.setLibraryToken(&token);
  EXPECT_EQ(rccp.isBoundTo(), 1);
  // The tables handed to the RM API carry the stubs; the defaults do not.
  EXPECT_NE(rccp.getRccpMethods()->EnumerateResources, rccp.getData()->itsRccpMethods.EnumerateResources);
  EXPECT_NE(rccp.getRcpMethods()->Online, rccp.getData()->itsRcpMethods.Online);
  EXPECT_EQ(rccp.getRcpMethods()->NotifyPersistentResourceAttrsModified,
            rccp.getData()->itsRcpMethods.NotifyPersistentResourceAttrsModified);
}

int errorIdOf(const std::function<void()>& f) {
  try {
    f();
  } catch (kelvo_base::CErrorException& e) {
    cu_error_t* err = e.getError();
    int id = errorId(err);
    cu_rel_error_1(err);
    return id;
  }
  return 0;
}

TEST(RMRccp, MissingArgumentsAreRefused) {
  EXPECT_EQ(errorIdOf([] { RMRccp r(static_cast<RMClassDef*>(nullptr), nullptr, 0); }), 0x18023);
  EXPECT_EQ(errorIdOf([] { RMRccp r("", RM_OBJECT_BASIC, nullptr); }), 0x1800a);
  EXPECT_EQ(errorIdOf([] { RMRccp r("Kv.A", RM_OBJECT_BASIC, nullptr); }), 0x1801e);
  RMClassDef d = classDef();
  EXPECT_EQ(errorIdOf([&] { RMRccp r(&d, nullptr, 0); }), 0x1801e);
}

TEST_F(Live, AClassOnAFreshTreeCreatesItsUpdateObjectTablesAndMonitor) {
  RMRmcp* rmcp = start();
  RMClassDef d = classDef();
  {
    RMRccp rccp(&d, rmcp, 0);
    RMRccpData* data = rccp.getData();
    EXPECT_EQ(rccp.getResourceClassId(), 7);
    EXPECT_EQ(rmcp->findRccpById(7), &rccp);
    ASSERT_NE(rccp.getVerUpd(), nullptr);
    EXPECT_EQ(rmcp->findVerObjByClass("Kv.Res", "IW"), rccp.getVerUpd());
    EXPECT_EQ(rccp.getObjectId(), 1u);
    ASSERT_NE(rccp.getClassTable(), nullptr);
    ASSERT_NE(rccp.getResourceTable(), nullptr);
    EXPECT_STREQ(rccp.getClassTable()->getTableName(), "/Kv/Res/Class");
    EXPECT_STREQ(rccp.getResourceTable()->getTableName(), "/Kv/Res/Resources");
    EXPECT_EQ(data->itsTableFlags, 3u);
    EXPECT_NE(rccp.getResourceTable()->getMode() & 4u, 0u);  // applied and committed explicitly
    EXPECT_NE(rccp.getMonitor(), nullptr);                   // "Hits" is a counter
    EXPECT_EQ(rccp.getSendEnumThreshold(), 0xFFFFFFFFu);
    EXPECT_EQ(data->itsRHId, 0);
    EXPECT_EQ(data->itsNameId, 1);
    EXPECT_EQ(data->itsVarietyId, 2);
    EXPECT_EQ(data->itsNodeIDsId, -1);
    EXPECT_EQ(data->itsAggregateId, -1);
    kelvo_rmf::RMTableMetadata* m = rccp.getClassTable()->getMetadata(0);
    EXPECT_EQ(m->number_of_rows, 1);  // the class's own row
    rccp.getClassTable()->freeMetadata(m);
    addResource(rccp.getResourceTable(), handle(1), "one", 4, 10);
  }
  EXPECT_EQ(rmcp->findRccpById(7), nullptr);
  EXPECT_NE(rmcp->findVerObjByClass("Kv.Res", "IW"), nullptr);  // the RM control point keeps it
}

TEST_F(Live, AClassOnAnExistingTreeMigratesItsResourceTableAndKeepsTheRows) {
  RMClassDef d = classDef();
  {
    RMRccp rccp(&d, start(), 0);
    addResource(rccp.getResourceTable(), handle(1), "one", 4, 10);
  }
  // The next start knows a fifth attribute: the row stays, the new column
  // takes its default.
  static const uint32_t kFive = 5;
  RMPersAttrDefs more[5] = {gResAttrs[0], gResAttrs[1], gResAttrs[2], gResAttrs[3],
                            {"Extra", QZ_UINT32, nullptr, &kFive, 0, 0, {}}};
  d.pPersResAttrs = more;
  d.persResAttrCount = 5;
  RMRccp rccp(&d, start(), 0);
  kelvo_rmf::RMBaseTable* t = rccp.getResourceTable();
  ASSERT_NE(t, nullptr);
  kelvo_rmf::RMTableMetadata* m = t->getMetadata(0);
  EXPECT_EQ(m->number_of_rows, 1);
  t->freeMetadata(m);
  qz_value_t name{}, extra{};
  t->getFieldsByIndexV(0, 2u, "Name", &name, "Extra", &extra);
  EXPECT_STREQ(name.ptr_char, "one");
  EXPECT_EQ(extra.val_uint32, 5u);
  free(name.ptr_char);
}

TEST_F(Live, OptionsLeaveOutTheUpdateObjectTablesOrAddAMonitor) {
  RMRmcp* rmcp = start();
  RMClassDef d = classDef();
  d.pPersResAttrs = nullptr;  // no resource attributes: the class table alone
  d.persResAttrCount = 0;
  RMDynAttrDefs states[] = {{"State", QZ_INT32, nullptr, 2, 0, {}}, {"Q", QZ_INT32, nullptr, 3, 0, {}}};
  d.pDynResAttrs = states;
  {
    RMRccp rccp(&d, rmcp, RMRCCP_NO_VERUPD);
    EXPECT_EQ(rccp.getVerUpd(), nullptr);
    EXPECT_EQ(rccp.getObjectId(), 0u);
    ASSERT_NE(rccp.getClassTable(), nullptr);
    EXPECT_EQ(rccp.getClassTable()->getMode() & 4u, 0u);
    EXPECT_EQ(rccp.getResourceTable(), nullptr);
    EXPECT_EQ(rccp.getData()->itsTableFlags, 1u);
    EXPECT_EQ(rccp.getMonitor(), nullptr);  // states and quanta are not polled
  }
  RMClassDef bad = classDef("FooBar");
  {
    RMRccp rccp(&bad, rmcp, RMRCCP_NO_VERUPD | RMRCCP_NO_TABLES | RMRCCP_WITH_MONITOR);
    EXPECT_EQ(rccp.getClassTable(), nullptr);
    EXPECT_NE(rccp.getMonitor(), nullptr);
  }
  // With tables asked for, the name is refused and nothing stays registered.
  EXPECT_EQ(errorIdOf([&] { RMRccp r(&bad, rmcp, RMRCCP_NO_VERUPD); }), 0x18023);
  EXPECT_EQ(rmcp->findRccpByName("FooBar"), nullptr);
  // A name too long for the path buffers is refused, never cut, and the
  // update object made for it goes again.
  RMClassDef longer = classDef(kLongName.c_str());
  EXPECT_EQ(errorIdOf([&] { RMRccp r(&longer, rmcp, 0); }), 0x18023);
  EXPECT_EQ(rmcp->findVerObjByClass(kLongName.c_str(), "IW"), nullptr);
  EXPECT_EQ(rmcp->findRccpById(8), nullptr);
}

}  // namespace
