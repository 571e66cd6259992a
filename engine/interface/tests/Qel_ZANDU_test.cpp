/*
 * Checks the lifetime of the engine and of the process-wide objects it sets up: structures,
 * dictionaries, storage, request partition and p-code services. The first tests create and destroy
 * the structures directly, the next ones through the engine's constructor, reinit() and
 * destructor, with checks that pool segments are given back. The last ones save time references in
 * one engine and load them in the next, and end or re-initialise an engine while a configuration
 * read is in different states. Since the current pointers are global, each test has to leave none
 * behind, which expectNothingLive() verifies where it is called.
 */
#include "interface/Qel_ZANDU.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "files.h"
#include "temp_dir.h"
#include "config/qelcfg_path.h"
#include "config/qelcfg_workitem.h"
#include "containers/QelImmStr.h"
#include "dvect/qeldvect_inpmsg.h"
#include "memory/QelClassPool.h"
#include "memory/QelDynamicPtrColl.h"
#include "pcode/qelpcode_dumper.h"
#include "pcode/qelpcode_executive.h"
#include "pcode/qelpcode_preprocessor.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStoreSlots.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelSchStructure.h"
#include "structure/QelStructure.h"
#include "structure/QelTimeRef.h"
#include "support/config_part_vectors.h"

namespace {

QelImmStr::Dictionary* structureDictionary() { return QelGlobPartFor<QelPart::Structure>::current; }
QelImmStr::Dictionary* adminDictionary() { return QelGlobPartFor<QelPart::Admin>::current; }

// Takes its memory from the pool of the request partition; its name may hold text there too, so
// deleting an instance has to give back both.
struct Transient : QelThrdClassPool<QelPart::Request, Transient, 8>::Element {
  QelImmStr name;
};

// Holds only while no engine exists, so it is called before one is built or after its destructor
// has run.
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
  // Tracking is off in a structure created directly; the engine is what switches it on, as the
  // engine tests check.
  EXPECT_FALSE(first->isTrackingUsage());
  QelImmStr name("resource", structureDictionary());
  // Lets go of the text before its dictionary is destroyed by the next createInstance(), so that
  // the name's destructor does not reach into freed memory.
  name.setToNull();

  QelStructure::createInstance();
  ASSERT_NE(QelStructure::current, nullptr);
  EXPECT_EQ(structureDictionary(), QelStructure::current);
  // Looking up does not add the text, so null shows that the new dictionary took nothing over from
  // the old one.
  EXPECT_EQ(QelStructure::current->locateHandle("resource"), nullptr);
  QelStructure::destroyInstance();
  EXPECT_EQ(QelStructure::current, nullptr);
  EXPECT_EQ(structureDictionary(), nullptr);
}

TEST(StructureTest, AdministrationAndScheduleStructures) {
  QelAdmStructure::createInstance();
  // The second call replaces the first instance, as with the structure above.
  QelAdmStructure::createInstance();
  ASSERT_NE(QelAdmStructure::current, nullptr);
  EXPECT_EQ(adminDictionary(), QelAdmStructure::current);
  // Unlike the main structure, this one tracks usage from its creation, without an engine.
  EXPECT_TRUE(QelAdmStructure::current->isTrackingUsage());
  // It owns the one storage of the process and the configuration manager.
  QelPersistent::Storage* storage = QelAdmStructure::current->getPersistentStorage();
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(QelPersistent::CurrentStorage::current, storage);
  EXPECT_EQ(storage->getSegmentSize(), QelAdmStructure::kSegmentSize);
  ASSERT_NE(QelAdmStructure::current->getConfigManager(), nullptr);
  // The schedule structure comes with it and goes with it.
  QelSchStructure* schedule = QelAdmStructure::current->getScheduleStructure();
  ASSERT_NE(schedule, nullptr);
  EXPECT_EQ(QelSchStructure::psCurrent, schedule);
  EXPECT_EQ(QelGlobPartFor<QelPart::Schedule>::current, schedule);
  EXPECT_EQ(QelConfigFor<QelPart::Schedule>::Owner::current, schedule);
  EXPECT_TRUE(schedule->isTrackingUsage());
  QelAdmStructure::destroyInstance();
  EXPECT_EQ(adminDictionary(), nullptr);
  EXPECT_EQ(QelPersistent::CurrentStorage::current, nullptr);
  EXPECT_EQ(QelSchStructure::psCurrent, nullptr);
  EXPECT_EQ(QelGlobPartFor<QelPart::Schedule>::current, nullptr);
  EXPECT_EQ(QelConfigFor<QelPart::Schedule>::Owner::current, nullptr);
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
    EXPECT_NE(QelPCode::cv_pPreprocessor, nullptr);
    EXPECT_NE(QelPCode::cv_pExecutive, nullptr);
    // The pointer has a more general type, so the cast checks that the installed object really is
    // a Dumper and not just non-null.
    EXPECT_NE(dynamic_cast<QelPCode::Dumper*>(QelPCode::cv_pDumper), nullptr);
  }
  EXPECT_EQ(QelPCode::cv_pPreprocessor, nullptr);
  EXPECT_EQ(QelPCode::cv_pExecutive, nullptr);
  EXPECT_EQ(QelPCode::cv_pDumper, nullptr);
  expectNothingLive();
}

TEST(EngineTest, ReinitRecreatesTheStructuresWithUsageTracking) {
  Qel_ZANDU engine;
  // Remembered to show below that reinit() replaces the two structures but keeps the same request
  // partition.
  QelPart::Request* pRequest = QelPart::Request::getCurrent();
  QelImmStr name("resource", structureDictionary());
  name.setToNull();
  // Never released: the entry disappears with its partition in reinit(), after which the pointer
  // must not be used. The later cast to void only marks it as used.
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
  // Taken after the engine is built, so the segments it needs itself are part of the baseline.
  const unsigned uRequestSegments = request.numberOfPoolSegments();
  const unsigned uStructureSegments = QelStructure::current->numberOfPoolSegments();
  for (int item = 0; item < 3; ++item) {
    std::vector<std::unique_ptr<Transient> > transients;
    for (int i = 0; i < 20; ++i) {
      transients.emplace_back(new Transient);
      // The text is interned in the request partition, so each round fills pools both for the
      // objects and for their names.
      transients.back()->name.setText(("text" + std::to_string(i)).c_str(), &request);
    }
    EXPECT_GT(request.numberOfPoolSegments(), uRequestSegments);
    transients.clear();
    // Back to the baseline in each of the three rounds, so repeated work items do not make the
    // partition grow.
    EXPECT_EQ(request.numberOfPoolSegments(), uRequestSegments);
  }
  struct Dependent {};
  Dependent d[3];
  // Declared after the engine and so destroyed before it, while the Structure partition that
  // supplies its memory still exists.
  QelDynamicPtrColl<QelPart::Structure, Dependent> dependents;
  for (Dependent& x : d) dependents.add(&x);
  for (Dependent& x : d) dependents.remove(&x);
  EXPECT_EQ(QelStructure::current->numberOfPoolSegments(), uStructureSegments);
  // Texts left in the structures' dictionaries go with their partitions.
  structureDictionary()->acquireHandle("kept");
  adminDictionary()->acquireHandle("kept");
}

// A temporary directory holding the storage's image files, configured as
// the directory of configuration locations; the location is the directory
// itself.
class ConfigDir {
 public:
  // The path is built from the directory, which is possible because iv_dir is declared, and so
  // initialised, first.
  ConfigDir() : iv_dir("qeleng", std::filesystem::temp_directory_path()), iv_path(iv_dir.path + "/") {
    std::filesystem::create_directory(images());
    QelConfinedPath::setDirectory(QelConfinedPath::ConfigLocation, iv_path.c_str());
  }
  // The setting is static and would outlive this object, so it is taken back before the directory
  // goes.
  ~ConfigDir() { QelConfinedPath::setDirectory(QelConfinedPath::ConfigLocation, nullptr); }
  // A copy would reset the shared setting a second time, possibly while the other object still
  // relies on it.
  ConfigDir(const ConfigDir&) = delete;
  ConfigDir& operator=(const ConfigDir&) = delete;
  // Relative to the configured directory. It also becomes the start of the part ids: P1 with
  // structure S1 is found as "./P1.STRUCTURE.S1".
  std::string location() const { return "./"; }
  std::string images() const { return iv_path + "images/"; }
  void write(const std::string& member, const std::string& bytes) const {
    qel::testsupport::writeFile(iv_path + member, bytes);
  }

 private:
  qel::testsupport::TempDir iv_dir;
  std::string iv_path;
};

// An administration work item whose parts' procedures are not run: the
// apply only hands each part's message to the work item.
class AdoptingWorkItem : public QelConfig::ContextWorkItem {
 public:
  using ContextWorkItem::ContextWorkItem;
  // Hands the message over to the work item, so it lives until that item's input message goes, and
  // answers 0 for success without running any procedure.
  unsigned int processPart(int, QelConfig::PartMessage* pMessage) override {
    adoptPartMessage(pMessage);
    return 0;
  }
  void evaluateStructure() override {}
};

// The engine's storage keeps time references: saved by one engine, they
// come back into the structure of the next one from the image files.
TEST(EngineTest, TimeReferencesAreSavedAndRestoredByTheEngine) {
  // Keeps the details of a failed load so that the assertions below can print them; the codes are
  // ignored.
  struct Report : QelPersistent::LoadReport {
    void setRetCode(QelDataVector::RetCode, QelDataVector::RetCodeReason, const char* pszDetails) override {
      details = pszDetails != nullptr ? pszDetails : "";
    }
    std::string details;
  };
  ConfigDir dir;
  // 18000000 + 1800000 = 19800000, five and a half times 3600000.
  const uint32_t uEast = 5 * 3600000u + 1800000u;
  {
    Qel_ZANDU engine;
    QelPersistent::Storage* storage = QelAdmStructure::current->getPersistentStorage();
    storage->setMediaDirectory(dir.images().c_str());
    ASSERT_NE(storage->getStore(QelPersistent::SLOT_TIME_REF), nullptr);
    QelStructure::current->addOrReplaceTimeRef(new QelTime::Ref(QelImmStr("east", structureDictionary()).getHandle(),
                                                                QelImmStr("India", structureDictionary()).getHandle(),
                                                                uEast));
    // The second reference covers the other case: the special offset that makes isLocal() true,
    // and no description, which has to come back as a null text and not as some other value.
    QelStructure::current->addOrReplaceTimeRef(
        new QelTime::Ref(QelImmStr("local", structureDictionary()).getHandle(), nullptr, QelTime::kLocalOffset));
    // The update is only finished by completeUpdate(), which takes the result of update(); the
    // check after it confirms that nothing is left to write.
    storage->completeUpdate(storage->update(0));
    ASSERT_FALSE(storage->isUpdateRequired());
    storage->disableUpdates();  // the images outlive the engine
  }
  // The first engine ended with the block above, so the global pointers are free for this one, and
  // its storage has to be pointed at the same image directory again.
  Qel_ZANDU engine;
  QelPersistent::Storage* storage = QelAdmStructure::current->getPersistentStorage();
  storage->setMediaDirectory(dir.images().c_str());
  Report report;
  IString set, level, version, location;
  ASSERT_TRUE(storage->initLoad(&report, set, level, version, location, nullptr, nullptr)) << report.details;
  ASSERT_TRUE(storage->load(&report)) << report.details;
  storage->restore(0);
  // Fetched from the new engine, since the dictionary used for saving no longer exists. The names
  // are found only because the restore interned them here.
  QelImmStr::Dictionary* dict = structureDictionary();
  const QelTime::Ref* east = QelStructure::current->locateTimeRef(dict->locateHandle("east"));
  ASSERT_NE(east, nullptr);
  EXPECT_EQ(east->getOffsetFromGMT(), uEast);
  EXPECT_FALSE(east->isLocal());
  EXPECT_STREQ(east->getDescription().getText().c_str(), "India");
  const QelTime::Ref* local = QelStructure::current->locateTimeRef(dict->locateHandle("local"));
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->isLocal());
  EXPECT_TRUE(local->getDescription().isNull());
  storage->disableUpdates();
}

// ---------------------------------------------------------------------------
// Configuration reads across the engine's end and re-initialisation.

enum class ReadState { Pending, Applied, Cancelled, PendingThenReinit };

// Supplies the readable suffix of each test name. The return after the switch is reached only by a
// value outside the enumeration.
std::string stateName(const ::testing::TestParamInfo<ReadState>& info) {
  switch (info.param) {
    case ReadState::Pending: return "Pending";
    case ReadState::Applied: return "Applied";
    case ReadState::Cancelled: return "Cancelled";
    case ReadState::PendingThenReinit: return "PendingThenReinit";
  }
  return "";
}

class EngineConfigReadTest : public ::testing::TestWithParam<ReadState> {
 protected:
  // A member of the fixture, so the files and the directory setting last longer than the engine
  // created in the test body.
  ConfigDir dir;
};

INSTANTIATE_TEST_SUITE_P(States, EngineConfigReadTest,
                         ::testing::Values(ReadState::Pending, ReadState::Applied, ReadState::Cancelled,
                                           ReadState::PendingThenReinit),
                         stateName);

// A read whose structure part adds a global procedure leaves the part's
// message holding texts of the request partition (its procedures' ids) and
// of the Structure partition (the global procedure's). Ending the engine,
// or re-initialising it, in any state of the read touches no freed memory
// (the sanitizers check) and leaves nothing live.
TEST_P(EngineConfigReadTest, EngineEndsInEveryStateOfARead) {
  dir.write("P1", cfgparts::partAddingGlobalProcedure("GP1", "var/x"));
  // The files lead from one to the next: the map sends cfg1 to SET1, and SET1 lists P1 as a
  // structure part named S1. The read below asks for CFG1 in upper case and still succeeds.
  dir.write(QelConfig::Manager::kMapMember, "cfg1 x SET1\n");
  dir.write("SET1", "CFGLEVEL=L1\nP1 STRUCTURE S1\n");

  auto engine = std::make_unique<Qel_ZANDU>();
  QelAdmStructure::current->getPersistentStorage()->setMediaDirectory(dir.images().c_str());
  QelConfig::Manager* manager = QelAdmStructure::current->getConfigManager();
  const std::string partId = dir.location() + "P1.STRUCTURE.S1";
  {
    // Declared first in the block and so destroyed last, after the work item and the context that
    // use it.
    QelDataVector::InpMsg workItem(&engine->getRequestPart(), structureDictionary(), nullptr);
    QelPCode::Interpreter::Context context;
    context.setInpMsg(&workItem);
    AdoptingWorkItem item(&context);
    manager->readConfig(&item, "CFG1", dir.location().c_str());
    ASSERT_EQ(context.getRetCode(), 0u);
    QelConfig::Part* part = manager->locatePart(partId.c_str());
    ASSERT_NE(part, nullptr);
    // The read leaves the part new: it is known to the manager but stays unapplied until
    // updateConfig() or cancelConfigUpdate() settles it.
    ASSERT_TRUE(part->isNew());
    EXPECT_NE(structureDictionary()->locateHandle("GP1"), nullptr) << "interned by the pending read";
    switch (GetParam()) {
      case ReadState::Applied:
        manager->updateConfig(&item);
        EXPECT_FALSE(part->isNew());
        break;
      case ReadState::Cancelled:
        // Cancelling removes the new part altogether, so the part pointer must not be used after
        // this call.
        EXPECT_EQ(manager->cancelConfigUpdate(&item), 1);
        EXPECT_EQ(manager->locatePart(partId.c_str()), nullptr);
        break;
      // Both pending states leave the read open here, so the part still holds its message when the
      // engine ends or is re-initialised.
      default:
        break;
    }
    // Detaches the input message from the context before the block ends and destroys it.
    context.setInpMsg(nullptr);
  }  // the work item ends: what it adopted goes with its input message

  if (GetParam() == ReadState::PendingThenReinit) {
    engine->reinit();
    // Fetched again because reinit() replaced the administration structure that owned the previous
    // manager.
    manager = QelAdmStructure::current->getConfigManager();
    EXPECT_EQ(manager->numberOfParts(), 0u);
    EXPECT_EQ(structureDictionary()->locateHandle("GP1"), nullptr);
    // The request partition survives reinit(), so its entries would stay behind unless the part
    // gave its texts back while being destroyed.
    EXPECT_EQ(engine->getRequestPart().numberOfEntries(), 0u) << "the part's texts are back";
  }
  // Ends the engine explicitly, so that the check below runs after its destructor and not before.
  engine.reset();
  expectNothingLive();
}

}  // namespace
