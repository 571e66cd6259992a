#include "interface/Qel_ZANDU.h"

#include <gtest/gtest.h>

#include <memory>

#include "structure/QelAdmStructure.h"
#include "memory/QelClassPool.h"
#include "memory/QelDynamicPtrColl.h"
#include "containers/QelImmStr.h"
#include "persistent/QelPersistentStorage.h"
#include "structure/QelSchStructure.h"
#include "structure/QelStructure.h"

namespace {

QelImmStr::Dictionary* structureDictionary() { return QelGlobPartFor<QelPart::Structure>::current; }
QelImmStr::Dictionary* adminDictionary() { return QelGlobPartFor<QelPart::Admin>::current; }

struct Transient : QelThrdClassPool<QelPart::Request, Transient, 8>::Element {
  QelImmStr name;
};

void expectNothingLive() {
  EXPECT_EQ(QelStructure::current, nullptr);
  EXPECT_EQ(QelAdmStructure::current, nullptr);
  EXPECT_EQ(structureDictionary(), nullptr);
  EXPECT_EQ(adminDictionary(), nullptr);
  EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
  EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), nullptr);
}

TEST(StructureTest, CreateInstanceReplacesTheLiveStructure) {
  QelStructure::destroyInstance();  // none: nothing happens
  QelStructure::createInstance();
  QelStructure* first = QelStructure::current;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(structureDictionary(), first);
  EXPECT_FALSE(first->isTrackingUsage());
  QelImmStr name("resource", structureDictionary());
  name.setToNull();

  QelStructure::createInstance();
  ASSERT_NE(QelStructure::current, nullptr);
  EXPECT_EQ(structureDictionary(), QelStructure::current);
  EXPECT_EQ(QelStructure::current->locateHandle("resource"), nullptr);
  QelStructure::destroyInstance();
  EXPECT_EQ(QelStructure::current, nullptr);
  EXPECT_EQ(structureDictionary(), nullptr);
}

TEST(StructureTest, AdministrationAndScheduleStructures) {
  QelAdmStructure::createInstance();
  QelAdmStructure::createInstance();
  ASSERT_NE(QelAdmStructure::current, nullptr);
  EXPECT_EQ(adminDictionary(), QelAdmStructure::current);
  EXPECT_TRUE(QelAdmStructure::current->isTrackingUsage());
  // It owns the one storage of the process and the configuration manager.
  QelPersistent::Storage* storage = QelAdmStructure::current->getPersistentStorage();
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(QelPersistent::CurrentStorage::current, storage);
  EXPECT_EQ(storage->getSegmentSize(), QelAdmStructure::kSegmentSize);
  ASSERT_NE(QelAdmStructure::current->getConfigManager(), nullptr);
  EXPECT_EQ(QelConfig::Manager::current, QelAdmStructure::current->getConfigManager());
  QelAdmStructure::destroyInstance();
  EXPECT_EQ(adminDictionary(), nullptr);
  EXPECT_EQ(QelPersistent::CurrentStorage::current, nullptr);
  EXPECT_EQ(QelConfig::Manager::current, nullptr);

  EXPECT_EQ(QelGlobPartFor<QelPart::Schedule>::current, nullptr);
  {
    QelSchStructure schedule;
    EXPECT_EQ(QelSchStructure::current, &schedule);
    EXPECT_EQ(QelGlobPartFor<QelPart::Schedule>::current, &schedule);
    EXPECT_TRUE(schedule.isTrackingUsage());
  }
  EXPECT_EQ(QelSchStructure::current, nullptr);
  EXPECT_EQ(QelGlobPartFor<QelPart::Schedule>::current, nullptr);
}

TEST(EngineTest, BuildsTheStructuresThenTheRequestPartition) {
  expectNothingLive();
  {
    Qel_ZANDU engine;
    ASSERT_NE(QelStructure::current, nullptr);
    ASSERT_NE(QelAdmStructure::current, nullptr);
    EXPECT_EQ(structureDictionary(), QelStructure::current);
    EXPECT_TRUE(structureDictionary()->isTrackingUsage()) << "switched on by the engine";
    EXPECT_EQ(QelPart::Request::getCurrent(), &engine.getRequestPart());
    EXPECT_EQ(QelPart::Request::getThrdAllocInfo(), engine.getRequestPart().getThrdAllocInfo());
  }
  expectNothingLive();
}

TEST(EngineTest, ReinitRecreatesTheStructuresWithUsageTracking) {
  Qel_ZANDU engine;
  QelPart::Request* pRequest = QelPart::Request::getCurrent();
  QelImmStr name("resource", structureDictionary());
  name.setToNull();
  QelImmStr::Handle* hAdmin = adminDictionary()->acquireHandle("config");
  engine.reinit();
  ASSERT_NE(QelStructure::current, nullptr);
  ASSERT_NE(QelAdmStructure::current, nullptr);
  EXPECT_EQ(structureDictionary(), QelStructure::current);
  EXPECT_EQ(adminDictionary(), QelAdmStructure::current);
  EXPECT_TRUE(structureDictionary()->isTrackingUsage());
  EXPECT_EQ(adminDictionary()->locateHandle("config"), nullptr) << "the old entry went with its partition";
  (void)hAdmin;
  EXPECT_EQ(QelPart::Request::getCurrent(), pRequest) << "the request partition lives on";
}

TEST(EngineTest, WorkItemDataGoesBackToTheRequestPartition) {
  // Objects of a work item in every partition the engine holds, given back
  // by their owners; the engine's end then frees every segment (leak check).
  Qel_ZANDU engine;
  QelPart::Request& request = engine.getRequestPart();
  const unsigned uRequestSegments = request.numberOfPoolSegments();
  const unsigned uStructureSegments = QelStructure::current->numberOfPoolSegments();
  for (int item = 0; item < 3; ++item) {
    std::vector<std::unique_ptr<Transient> > transients;
    for (int i = 0; i < 20; ++i) {
      transients.emplace_back(new Transient);
      transients.back()->name.setText(("text" + std::to_string(i)).c_str(), &request);
    }
    EXPECT_GT(request.numberOfPoolSegments(), uRequestSegments);
    transients.clear();
    EXPECT_EQ(request.numberOfPoolSegments(), uRequestSegments);
  }
  struct Dependent {};
  Dependent d[3];
  QelDynamicPtrColl<QelPart::Structure, Dependent> dependents;
  for (Dependent& x : d) dependents.add(&x);
  for (Dependent& x : d) dependents.remove(&x);
  EXPECT_EQ(QelStructure::current->numberOfPoolSegments(), uStructureSegments);
  // Texts left in the structures' dictionaries go with their partitions.
  structureDictionary()->acquireHandle("kept");
  adminDictionary()->acquireHandle("kept");
}

}  // namespace
