/*
 * Drives one engine through its QEL calls and checks the return codes together with the state left
 * in the current structure, administration structure and storage. The fixture gives each test a
 * fresh engine writing into its own directory, plus a factory and a config source for test
 * resources. Resources enter the bind loop protection list through an evaluation cycle, and the
 * walk tests collect names or messages through callbacks that can stop the walk. The persistence
 * tests end one engine and start another over the same directory, so what comes back can only have
 * come from the files. Because the current structures are process-wide and replaced by reinit(),
 * the helpers look them up at each use.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/IFile.h"
#include "base/IString.h"
#include "binder/qelbind_memory.h"
#include "interface/Qel_ZANDU.h"
#include "persistent/QelPersistentStorage.h"
#include "structure/QelAdmStructure.h"
#include "structure/QelStructure.h"
#include "temp_dir.h"
#include "support/model_env.h"

namespace {

using modeltest::Res;

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }
QelPersistent::Storage* storage() { return QelAdmStructure::current->getPersistentStorage(); }

using qel::testsupport::TempDir;

// An engine object whose storage writes into its own directory, with a
// resource factory and a source for the resources the tests make.
class EngineStateTest : public ::testing::Test {
 protected:
  // Setup and teardown only forward, so a test can call stop() and start() itself to change
  // engines halfway through.
  void SetUp() override { start(); }
  void TearDown() override { stop(); }
  // The engine has to come first: its constructor creates the structures that storage() and
  // QelStructure::current refer to. The factory and the source belong to the structure current at
  // this moment, so they do not carry over to one made later by reinit().
  void start() {
    engine = new Qel_ZANDU;
    storage()->setMediaDirectory((dir.path + "/").c_str());
    QelStructure::current->setHistoryFileDirectory((dir.path + "/").c_str());
    factory = std::make_unique<Res::Factory>(QelStructure::current);
    source = QelStructure::current->locateOrAddConfigSource("src");
  }
  // The images stay behind for the next engine. The test's resources go
  // with their source while their factory lives, and the factory before
  // the structure whose dictionary holds its name.
  void stop() {
    // A null engine means that stop() has already run, so a second call, as from TearDown, does
    // nothing.
    if (engine == nullptr) return;
    // Comes before the deletions below, so that taking the engine apart does not alter the images
    // a following start() is to load.
    storage()->disableUpdates();
    // Looked up again instead of using the field: after a test has called reinit(), the field
    // still holds the source of the replaced structure, while the lookup asks the current one and
    // the branch is skipped if it has none.
    if (QelConfig::Source* pSource = QelStructure::current->locateConfigSource("src"))
      delete static_cast<QelConfigFor<QelPart::Structure>::Source*>(pSource);
    factory.reset();
    delete engine;
    engine = nullptr;
  }
  // The resource is attached to the fixture's source, so stop() removes it unless the test deletes
  // it through the factory first. The source must therefore belong to the current structure, which
  // no longer holds after a reinit().
  Res* make(const char* name) {
    Res* r = new Res(source);
    EXPECT_EQ(r, QelStructure::current->addResource(r, name)) << name;
    r->setup();
    return r;
  }
  // The resources under protection, by name.
  static std::vector<std::string> protectedNames() {
    // Copies the names in list order, so a result stays valid after the resources are gone and
    // comparisons also check the order.
    std::vector<std::string> v;
    for (QelResource* r : QelStructure::current->getBindLoopProtectionData())
      v.emplace_back(static_cast<const char*>(r->getId().getText()));
    return v;
  }
  // One evaluation cycle in which the resources take part in binding.
  void bindCycle(std::initializer_list<QelResource*> resources) {
    // All resources are added before the single evaluate(), so they share one cycle. Unless
    // suspended, a cycle drops the previous list: with {c} protected, a cycle over {e} leaves {e}.
    for (QelResource* r : resources) QelStructure::current->addForBinding(r);
    QelStructure::current->evaluate(engine->getContext(), 0);
  }

  // Belongs to the fixture and not to the engine, so the files outlast a stop() and start() within
  // one test.
  TempDir dir{"qelstate", std::filesystem::temp_directory_path()};
  Qel_ZANDU* engine = nullptr;
  std::unique_ptr<Res::Factory> factory;
  QelConfig::Source* source = nullptr;
};

// What a walk was handed, up to the call that answers 0 (none: every call
// continues).
struct Calls {
  std::vector<std::string> seen;
  // Compared after the append, when the size is at least 1, so 0 never matches. With 1, the first
  // call stores its entry, finds 1 != 1 false and returns 0, which ends the walk with that one
  // entry kept.
  size_t nStopAfter = 0;
  static int resource(QelResource* r, void* p) {
    auto* c = static_cast<Calls*>(p);
    c->seen.emplace_back(static_cast<const char*>(r->getId().getText()));
    return c->seen.size() != c->nStopAfter;
  }
  // Keeps the message text only; the numbers and the first string are ignored.
  static int message(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char* szMessage, void* p) {
    auto* c = static_cast<Calls*>(p);
    c->seen.emplace_back(szMessage);
    return c->seen.size() != c->nStopAfter;
  }
};

// ---------------------------------------------------------------------------
// Code level, trace level, binder results.

TEST_F(EngineStateTest, CodeLevelBitThreeMarksTheNewBinder) {
  EXPECT_EQ(QelStructure::current->getCodeLevel(), 8u);
  EXPECT_EQ(QELnewBinderImplementation(engine), 1);
  // Only the bit of value 8 decides. 0x18 is 16 + 8 and has it, 7 is 4 + 2 + 1 and lacks it, -1
  // has every bit set, and 0xFFFFFFF7 has every bit but this one.
  struct Case {
    Qel_Int nLevel;
    Qel_Int nNewBinder;
  } cases[] = {{0, 0}, {0x18, 1}, {7, 0}, {-1, 1}, {static_cast<Qel_Int>(0xFFFFFFF7u), 0}, {8, 1}};
  for (const Case& c : cases) {
    QELsetCodeLevel(engine, c.nLevel);
    // The level is stored whole, not reduced to the tested bit; -1 reads back as 0xFFFFFFFF.
    EXPECT_EQ(QelStructure::current->getCodeLevel(), static_cast<uint32_t>(c.nLevel));
    EXPECT_EQ(QELnewBinderImplementation(engine), c.nNewBinder) << c.nLevel;
  }
}

// Each setting is first moved away from its starting value, so the checks after reinit() can only
// pass if the new structure begins afresh.
TEST_F(EngineStateTest, LevelsStartAgainWithANewStructure) {
  QELsetCodeLevel(engine, 0);
  QELsetTraceLevel(engine, 0);
  QELsetSuspendResetLoopProtection(engine, 1);
  // The factory has to go while its structure still lives. After reinit() a new one is built, and
  // both directories are set again because they were settings of the replaced objects.
  factory.reset();
  engine->reinit();
  factory = std::make_unique<Res::Factory>(QelStructure::current);
  storage()->setMediaDirectory((dir.path + "/").c_str());
  QelStructure::current->setHistoryFileDirectory((dir.path + "/").c_str());
  EXPECT_EQ(QelStructure::current->getCodeLevel(), 8u);
  EXPECT_EQ(QelStructure::current->traceLevel(), 31u);
  EXPECT_FALSE(QelStructure::current->isResetBindLoopProtectionSuspended());
  EXPECT_TRUE(QelStructure::current->getBindLoopProtectionData().empty());
}

TEST_F(EngineStateTest, TraceLevelZeroRecordsNoHistory) {
  Res* r = make("r");
  QELsetTraceLevel(engine, 0);
  EXPECT_EQ(QelStructure::current->traceLevel(), 0u);
  QelStructure::current->recordHistory(r->getId().getHandle(), "not kept");
  int nCalls = 0;
  auto count = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*, void* p) {
    // The comma expression counts the call and then yields 1, so the walk continues through every
    // record.
    return ++*static_cast<int*>(p), 1;
  };
  // A walk that finds no record still answers 1. The count of 0 also shows that make(), run at the
  // starting trace level, left no record under this resource.
  EXPECT_EQ(1, QELResourceForEachHistoryMsg(r, count, &nCalls));
  EXPECT_EQ(nCalls, 0);
  QELsetTraceLevel(engine, 0x1f);
  QelStructure::current->recordHistory(r->getId().getHandle(), "kept");
  EXPECT_EQ(1, QELResourceForEachHistoryMsg(r, count, &nCalls));
  // The counter is not reset between the walks: 0 from the first plus 1 from the second, so the
  // earlier message was dropped when recorded and not merely hidden.
  EXPECT_EQ(nCalls, 1);
}

TEST_F(EngineStateTest, BinderResultsAndLogComeFromTheBinderMemory) {
  QelBinderMemory* memory = QelStructure::current->getBinderMemory();
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(QELgetLastBinderResults(engine), nullptr) << "before the first bind cycle";
  IString* log = QELgetLastBinderLog(engine);
  // The log is the binder memory's own object and not a copy, hence the comparison of addresses.
  ASSERT_EQ(log, &memory->bindLog());
  EXPECT_TRUE(log->empty());

  binding_problem_structure problem{};
  memory->iv_last_bp = &problem;
  EXPECT_EQ(QELgetLastBinderResults(engine), &problem);
  // Taken back before the test ends, because the structure is a local variable and the binder
  // memory would otherwise keep a pointer to it during teardown.
  memory->iv_last_bp = nullptr;

  QELsetTraceLevel(engine, 0);
  EXPECT_EQ(memory->traceLevel(), 0u) << "the binder is told the trace level";
  QELsetTraceLevel(engine, 5);
  EXPECT_EQ(memory->traceLevel(), 5u);
}

// ---------------------------------------------------------------------------
// Bind loop protection.

TEST_F(EngineStateTest, ResetEmptiesTheListOnlyForTheOldBinder) {
  Res* a = make("a");
  Res* b = make("b");
  bindCycle({a, b});
  ASSERT_EQ(protectedNames(), (std::vector<std::string>{"a", "b"}));
  QELresetLoopProtection(engine);
  EXPECT_EQ(protectedNames().size(), 2u) << "bit 3 set: nothing happens";
  // Level 0 clears bit 3, so the same call that changed nothing above now empties the list.
  QELsetCodeLevel(engine, 0);
  QELresetLoopProtection(engine);
  EXPECT_TRUE(protectedNames().empty());
  // This call touches the list only. The reset made by an evaluation cycle also puts the variable
  // back to 0, as the suspension test shows.
  EXPECT_EQ(a->getVariable(QelLogic::BindParticipationFlag::cv_hVariableId), 1u) << "the flags stay";
}

TEST_F(EngineStateTest, SuspensionSparesExactlyOneCycle) {
  Res* a = make("a");
  bindCycle({a});
  ASSERT_EQ(protectedNames(), std::vector<std::string>{"a"});
  QELsetSuspendResetLoopProtection(engine, 1);
  // The history is walked before and after the cycle; the larger count afterwards shows that the
  // last message was recorded by that cycle and was not there already.
  Calls before;
  QELforEachGlobalHistoryMsg(engine, &Calls::message, &before);
  // Nothing was added for binding, so the cycle puts nothing new on the list and what remains can
  // only be what was kept.
  QelStructure::current->evaluate(engine->getContext(), 0);
  EXPECT_EQ(protectedNames(), std::vector<std::string>{"a"}) << "kept by the suspended cycle";
  Calls lines;
  QELforEachGlobalHistoryMsg(engine, &Calls::message, &lines);
  ASSERT_GT(lines.seen.size(), before.seen.size());
  EXPECT_EQ(lines.seen.back(), " Reset Resources bind flag suppressed");
  EXPECT_EQ(a->getVariable(QelLogic::BindParticipationFlag::cv_hVariableId), 1u);
  // The cycle has used up the suspension, so the following evaluate() resets both list and
  // variable without another call.
  EXPECT_FALSE(QelStructure::current->isResetBindLoopProtectionSuspended());
  QelStructure::current->evaluate(engine->getContext(), 0);
  EXPECT_TRUE(protectedNames().empty()) << "the next cycle resets";
  EXPECT_EQ(a->getVariable(QelLogic::BindParticipationFlag::cv_hVariableId), 0u);

  QELsetSuspendResetLoopProtection(engine, 1);
  QELsetSuspendResetLoopProtection(engine, 0);
  bindCycle({a});
  QelStructure::current->evaluate(engine->getContext(), 0);
  EXPECT_TRUE(protectedNames().empty()) << "a cleared suspension spares nothing";
}

TEST_F(EngineStateTest, SavedListComesBackAsItWasAtTheSave) {
  Res* a = make("a");
  Res* b = make("b");
  Res* c = make("c");
  bindCycle({a, b});
  // The result is opaque to the caller, who has to pass it to the restore, which releases it.
  // Changes made to the live list afterwards do not reach it.
  void* saved = QELsaveBindLoopProtectionData(engine);
  ASSERT_NE(saved, nullptr);
  // Needed because the reset does nothing while bit 3 is set.
  QELsetCodeLevel(engine, 0);
  QELresetLoopProtection(engine);
  bindCycle({c});
  ASSERT_EQ(protectedNames(), std::vector<std::string>{"c"});
  QELrestoreBindLoopProtectionData(engine, saved);  // consumes it (leak check)
  // The saved list replaces the current one instead of being merged with it: {c} is gone and {a,
  // b} is back.
  EXPECT_EQ(protectedNames(), (std::vector<std::string>{"a", "b"}));
  QELrestoreBindLoopProtectionData(engine, nullptr);
  EXPECT_EQ(protectedNames().size(), 2u) << "no list: nothing happens";
}

TEST_F(EngineStateTest, RestoredListDropsResourcesDestroyedSinceTheSave) {
  Res* a = make("a");
  Res* b = make("b");
  Res* c = make("c");
  bindCycle({a, b, c});
  void* saved = QELsaveBindLoopProtectionData(engine);
  factory->deleteResource(b);
  // A new resource of another name may take the freed memory.
  make("d");
  // The saved list cannot be trusted by address alone. Should "d" occupy the memory that "b" had,
  // a restore matching addresses would bring "d" in; the expected result is "a" and "c" only.
  QELrestoreBindLoopProtectionData(engine, saved);
  EXPECT_EQ(protectedNames(), (std::vector<std::string>{"a", "c"}));
  // A resource destroyed after the restore, or after a cycle took it, leaves
  // the list; one never in it changes nothing.
  factory->deleteResource(a);
  EXPECT_EQ(protectedNames(), std::vector<std::string>{"c"});
  Res* e = make("e");
  // The cycle replaces the restored {c} by {e}, so the deletions below act on a list built by a
  // cycle and no longer on a restored one.
  bindCycle({e});
  ASSERT_EQ(protectedNames(), std::vector<std::string>{"e"});
  factory->deleteResource(QelStructure::current->locateResource("d"));
  EXPECT_EQ(protectedNames(), std::vector<std::string>{"e"});
  factory->deleteResource(e);
  EXPECT_TRUE(protectedNames().empty());
}

// ---------------------------------------------------------------------------
// Walks.


TEST_F(EngineStateTest, SelectionWalk) {
  Calls none;
  EXPECT_EQ(1, QELforEachSelectedResource(engine, &Calls::resource, &none));
  EXPECT_TRUE(none.seen.empty());

  Res* a = make("a");
  Res* b = make("b");
  Res* c = make("c");
  // Added in the order c, a, b, which shows that the order of insertion does not determine the
  // order of the walk.
  for (QelResource* r : {c, a, b}) engine->getContext()->addToResourceSelection(r);
  Calls all;
  EXPECT_EQ(1, QELforEachSelectedResource(engine, &Calls::resource, &all));
  // The selection's own order: by address.
  std::vector<std::pair<const void*, std::string>> byAddress = {{a, "a"}, {b, "b"}, {c, "c"}};
  // The addresses differ from run to run, so the expected order is computed here; pairs compare by
  // their first member, the address.
  std::sort(byAddress.begin(), byAddress.end());
  ASSERT_EQ(all.seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(all.seen[i], byAddress[i].second);

  Calls first;
  first.nStopAfter = 1;
  // The walk passes the callback's stop on as its own answer, 0, where a completed walk answers 1.
  EXPECT_EQ(0, QELforEachSelectedResource(engine, &Calls::resource, &first));
  EXPECT_EQ(first.seen, std::vector<std::string>{all.seen[0]});
  EXPECT_EQ(QELinsEndWorkitem(engine, nullptr, nullptr), 0);
  Calls after;
  EXPECT_EQ(1, QELforEachSelectedResource(engine, &Calls::resource, &after));
  EXPECT_TRUE(after.seen.empty()) << "an end of a work item empties the selection";

  // The selection the direct instructions build.
  const Qel_String names[] = {"b", "c"};
  const Qel_String_Array_Structure array = {2, names};
  EXPECT_EQ(QELinsAddByName(engine, &array), 0);
  Calls direct;
  EXPECT_EQ(1, QELforEachSelectedResource(engine, &Calls::resource, &direct));
  // Sorted by name because the walk goes by address, which says nothing about the names.
  std::sort(direct.seen.begin(), direct.seen.end());
  EXPECT_EQ(direct.seen, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(QELinsEndWorkitem(engine, nullptr, nullptr), 0);
}

TEST_F(EngineStateTest, GlobalHistoryWalk) {
  Calls none;
  EXPECT_EQ(1, QELforEachGlobalHistoryMsg(engine, &Calls::message, &none));
  EXPECT_TRUE(none.seen.empty());
  // A counterexample: its record belongs to an existing resource and must be absent from the
  // global walk checked below.
  Res* live = make("live");
  QelStructure::current->recordHistory(live->getId().getHandle(), "of a live resource");
  // Records of resources that no longer exist are global.
  Res* gone = make("gone");
  // Both records are made while the resource exists. Deleting it is what turns them into global
  // ones, and they keep the order in which they were recorded.
  QelStructure::current->recordHistory(gone->getId().getHandle(), "first");
  QelStructure::current->recordHistory(gone->getId().getHandle(), "second");
  factory->deleteResource(gone);
  Calls all;
  EXPECT_EQ(1, QELforEachGlobalHistoryMsg(engine, &Calls::message, &all));
  // Then what the deletion itself recorded.
  ASSERT_GE(all.seen.size(), 2u);
  EXPECT_EQ(all.seen[0], "first");
  EXPECT_EQ(all.seen[1], "second");
  for (const std::string& m : all.seen) EXPECT_NE(m, "of a live resource");
  Calls first;
  first.nStopAfter = 1;
  EXPECT_EQ(0, QELforEachGlobalHistoryMsg(engine, &Calls::message, &first));
  EXPECT_EQ(first.seen, std::vector<std::string>{"first"});
}

TEST_F(EngineStateTest, ConfigPointerIsTheAdministrationStructureAsWideAsAPointer) {
  // The operand of sizeof is not evaluated, so no call with a null engine takes place; only the
  // width of the return type is checked.
  static_assert(sizeof(QELgetConfigPointerValue(nullptr)) == sizeof(void*));
  EXPECT_EQ(QELgetConfigPointerValue(engine), reinterpret_cast<intptr_t>(QelAdmStructure::current));
  factory.reset();
  engine->reinit();
  factory = std::make_unique<Res::Factory>(QelStructure::current);
  storage()->setMediaDirectory((dir.path + "/").c_str());
  QelStructure::current->setHistoryFileDirectory((dir.path + "/").c_str());
  // Compared with the current structure and not with the earlier value, since a new structure may
  // happen to get the same address.
  EXPECT_EQ(QELgetConfigPointerValue(engine), reinterpret_cast<intptr_t>(QelAdmStructure::current));
}

// ---------------------------------------------------------------------------
// Persistent state.

void addTimeRef(const char* szName, uint32_t uOffset) {
  // The structure takes over the new object. The temporary name lives until the end of the whole
  // statement, so its handle is valid throughout the call.
  QelStructure::current->addOrReplaceTimeRef(
      new QelTime::Ref(QelImmStr(szName, dictionary()).getHandle(), nullptr, uOffset));
}

// Looks the name up without interning it. An unknown name leads to a null reference and the answer
// 0xFFFFFFFF, an offset none of the tests store.
uint32_t timeRefOffset(const char* szName) {
  const QelTime::Ref* p = QelStructure::current->locateTimeRef(dictionary()->locateHandle(szName));
  return p != nullptr ? p->getOffsetFromGMT() : 0xFFFFFFFFu;
}

TEST_F(EngineStateTest, StateWrittenByOneEngineComesBackIntoTheNext) {
  addTimeRef("east", 19800000u);
  storage()->saveConfigInfo("SET1", "L2", "V3", "/loc");
  // Completion writes the pending changes to the images; afterwards no update is required, so
  // stop() may disable updates without losing anything.
  EXPECT_EQ(QELsimulationPersistencyCompletion(engine), 0);
  EXPECT_FALSE(storage()->isUpdateRequired());
  stop();

  start();
  // The new engine starts without the reference, so finding it at the end proves that it was
  // loaded.
  EXPECT_EQ(timeRefOffset("east"), 0xFFFFFFFFu);
  IString set, level, version, location;
  // Starts at -1 so that the 0 expected below shows the call stored a value. The three steps must
  // run in this order: InitLoad fetches the configuration strings, then Load, then Restore, after
  // which the reference is in the structure.
  int fPlayback = -1;
  EXPECT_EQ(QELsimulationInitLoad(engine, set, level, version, location, nullptr, &fPlayback), 0);
  EXPECT_STREQ(set, "SET1");
  EXPECT_STREQ(level, "L2");
  EXPECT_STREQ(version, "V3");
  EXPECT_STREQ(location, "/loc");
  EXPECT_EQ(fPlayback, 0);
  EXPECT_EQ(QELsimulationLoad(engine), 0);
  EXPECT_EQ(QELsimulationRestore(engine), 0);
  EXPECT_EQ(timeRefOffset("east"), 19800000u);
}

TEST_F(EngineStateTest, SnapshotRecordedByOneEngineComesBackIntoTheNext) {
  addTimeRef("west", 3600000u);
  IFile snapshot;
  // Opened without a name. Reopening the same object without a name further down reads back what
  // was written, so the object has to outlive the first engine.
  ASSERT_NE(IFile::fopen(nullptr, "wb", &snapshot), nullptr);
  EXPECT_EQ(QELsimulationRecordSnapshot(engine, &snapshot), 0);
  IFile::fclose(&snapshot);
  stop();

  start();
  ASSERT_NE(IFile::fopen(nullptr, "rb", &snapshot), nullptr);
  IString set, level, version, location;
  int fPlayback = -1;
  EXPECT_EQ(QELsimulationInitLoad(engine, set, level, version, location, &snapshot, &fPlayback), 0);
  EXPECT_EQ(QELsimulationLoad(engine), 0);
  EXPECT_EQ(QELsimulationRestore(engine), 0);
  // Closed only after the restore, so the snapshot stays open through all three steps.
  IFile::fclose(&snapshot);
  EXPECT_EQ(timeRefOffset("west"), 3600000u);
}

TEST_F(EngineStateTest, AStateThatCannotBeReadLeavesTheStringsAndItsCode) {
  // The strings hold text beforehand, so a load that overwrote any of them before failing would be
  // noticed.
  IString set("keep-set"), level("keep-level"), version("keep-version"), location("keep-location");
  // No images in the directory.
  const Qel_Int nCode = QELsimulationInitLoad(engine, set, level, version, location, nullptr, nullptr);
  EXPECT_GE(nCode, 8);
  EXPECT_STREQ(set, "keep-set");
  EXPECT_STREQ(level, "keep-level");
  EXPECT_STREQ(version, "keep-version");
  EXPECT_STREQ(location, "keep-location");
  EXPECT_GE(engine->getContext()->getRetCode(), 8u) << "kept for the next end of a work item";
  // A later step answers the code still held, and so does the end of the
  // next work item, which clears it.
  EXPECT_GE(QELsimulationLoad(engine), 8);
  // The first end of a work item answers the held code and clears it, so the second one answers 0.
  EXPECT_GE(QELinsEndWorkitem(engine, nullptr, nullptr), 8);
  EXPECT_EQ(QELinsEndWorkitem(engine, nullptr, nullptr), 0);
}

TEST_F(EngineStateTest, AGarbledSnapshotIsRefused) {
  IFile snapshot;
  ASSERT_NE(IFile::fopen(nullptr, "wb", &snapshot), nullptr);
  const char garbage[] = "not a snapshot of any state";
  // The size includes the terminating null, so 28 bytes are written.
  IFile::fwrite(garbage, 1, sizeof garbage, &snapshot);
  IFile::fclose(&snapshot);
  ASSERT_NE(IFile::fopen(nullptr, "rb", &snapshot), nullptr);
  IString set("s"), level("l"), version("v"), location("x");
  int fPlayback = 7;
  EXPECT_GE(QELsimulationInitLoad(engine, set, level, version, location, &snapshot, &fPlayback), 8);
  EXPECT_STREQ(set, "s");
  EXPECT_EQ(fPlayback, 7);
  IFile::fclose(&snapshot);
}

TEST_F(EngineStateTest, AFailedCommitIsReported) {
  addTimeRef("east", 1000u);
  // The directory does not exist, so the image cannot be written there and the completion has to
  // fail.
  storage()->setMediaDirectory((dir.path + "/missing/dir/").c_str());
  EXPECT_EQ(QELsimulationPersistencyCompletion(engine), 8);
  EXPECT_EQ(engine->getContext()->getRetCodeReason(),
            QelPCode::Interpreter::Context::reasonNumber(QelDataVector::rsnPersistentStateImagePartWriteError));
  EXPECT_TRUE(storage()->areUpdatesDisabled());
  // Later changes are not written either, and say so.
  engine->getContext()->resetRetCode();
  // The code was cleared just above, so the 8 that follows comes from the second completion and is
  // not left over from the first.
  addTimeRef("west", 2000u);
  EXPECT_EQ(QELsimulationPersistencyCompletion(engine), 8);
  engine->getContext()->resetRetCode();
}

TEST_F(EngineStateTest, ASnapshotThatCannotBeWrittenIsReported) {
  // On Linux this device can be opened but refuses every write for lack of space, which gives a
  // write error without filling a disk. Systems without it skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  IFile* file = IFile::fopen("/dev/full", "wb", nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(QELsimulationRecordSnapshot(engine, file), 8);
  IFile::fclose(file);
  // With no object passed in, fopen allocated one; fclose only closes it, so the caller has to
  // delete it as well.
  delete file;
}

}  // namespace
