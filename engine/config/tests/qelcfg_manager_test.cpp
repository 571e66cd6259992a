// The configuration manager on sets written by the tests: read, apply,
// cancel and re-read, every kind of bad set, and saving and restoring the
// applied parts with the storage.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/qelcfg_env.h"

namespace {

using namespace cfgtest;
using namespace QelDataVector;
using Names = std::vector<std::string>;
// Runs the configuration manager inside a test engine, on sets and part files written to a
// temporary directory. A read registers new parts in the updated list beside the current ones; an
// apply then runs them, deletes the obsolete ones and makes the new state current, while a cancel,
// a discard, a failed read or another read throws the pending state away. The test work item
// records what the manager reports and processes, and the tests compare these records with the
// manager's lists, the sources and the stored descriptor.
typedef WorkItem::Row Row;
// An expected table lists the level, the location, and then 1 or 0 for new parts, obsolete parts
// and a change outside the parts.
typedef WorkItem::Table Table;

std::string s(const IString& str) { return str.empty() ? std::string() : std::string(str.c_str()); }

class ConfigManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kStoresRegistered);
    // The counter is static and would otherwise carry deletions over from an earlier test in the
    // same process.
    Thing::cv_nDeleted = 0;
  }

  QelConfig::Manager& manager() { return engine->manager; }
  std::string loc() const { return dir.location(); }
  // The id under which a part is registered: location, member name, type in upper case and
  // signature. Since the signature belongs to the id, a part with a changed signature is a
  // different part to the manager, and old and new can be registered side by side.
  std::string id(const std::string& name, const char* szType = "STRUCTURE", const char* szSig = "S1") const {
    return loc() + name + "." + szType + "." + szSig;
  }
  QelConfig::Part* part(const std::string& partId) { return manager().locatePart(partId.c_str()); }

  // A fresh work item per call keeps the rows and tables of one read apart from those of the next.
  // Callers that ignore the result destroy the item at once; the pending state lives in the
  // manager.
  std::unique_ptr<WorkItem> read(const char* szId = "CFG1", const std::string* pLocation = nullptr) {
    auto item = std::make_unique<WorkItem>(*engine);
    manager().readConfig(item.get(), szId, pLocation != nullptr ? pLocation->c_str() : loc().c_str());
    return item;
  }
  std::unique_ptr<WorkItem> apply() {
    auto item = std::make_unique<WorkItem>(*engine);
    manager().updateConfig(item.get());
    return item;
  }
  // True when no read is pending: no updated parts, neither flag set, and no new level or set
  // name. A read that finds nothing to apply keeps its texts, so this does not hold after reading
  // an unchanged set.
  bool idle() {
    return manager().updatedParts().isEmpty() && !manager().obsoletePartsFound() &&
           !manager().nonPartsConfigChange() && manager().getNewConfigLevel().empty() &&
           manager().getNewConfigSet().empty();
  }
  // The first set: a structure part with source SRC1 and a schedule part.
  void writeFirstSet() {
    dir.write("P1", partFile("SRC1:C:A,B"));
    dir.write("P2", partFile(""));
    dir.writeSet("* the first set\nCFGLEVEL = L1\nVERSION=V1\nP1 STRUCTURE S1\nP2 schedule S1\n");
  }
  void applyFirstSet() {
    writeFirstSet();
    read();
    apply();
  }
  QelConfig::Source* source(const char* szId) { return engine->strucOwner.locateConfigSource(szId); }

  // Declared before the engine, which is built on its image directory; members are destroyed in
  // reverse order, so the engine is gone before the directory is.
  ConfigDir dir;
  std::unique_ptr<Engine> engine = std::make_unique<Engine>(dir.images());
};

TEST_F(ConfigManagerTest, ReadChangesNothingUntilTheApply) {
  writeFirstSet();
  auto r = read();
  EXPECT_TRUE(r->rows.empty());
  EXPECT_EQ(r->tables, (std::vector<Table>{{"L1", loc(), 1, 0, 1}}));
  EXPECT_EQ(r->preprocessed, (Names{id("P1"), id("P2", "SCHEDULE")}));
  typedef std::pair<QelConfig::WorkItem::DiagRecordType, uint32_t> Recorded;
  // The recorded length covers prefix and padded payload: the 10 characters of SRC1:C:A,B count as
  // 12 behind the 16-byte prefix, and the empty payload of P2 leaves 16.
  EXPECT_EQ(r->recorded, (std::vector<Recorded>{{QelConfig::WorkItem::RECORD_CONFIG_PART_STRUC, 16 + 12},
                                                {QelConfig::WorkItem::RECORD_CONFIG_PART_SCHED, 16}}));
  EXPECT_EQ(manager().updatedParts().numberOfElements(), 2u);
  // Pending parts can already be located by id; isNew tells them from applied ones.
  ASSERT_NE(part(id("P1")), nullptr);
  EXPECT_TRUE(part(id("P1"))->isNew());
  EXPECT_EQ(part(id("P2", "SCHEDULE"))->getType(), QelConfig::Part::Schedule);
  // The part has been preprocessed but not run, so its source does not exist yet.
  EXPECT_EQ(source("SRC1"), nullptr);
  EXPECT_TRUE(manager().getConfigLevel().empty());
  EXPECT_EQ(s(manager().getNewConfigLevel()), "L1");
  EXPECT_EQ(s(manager().getNewConfigVersion()), "V1");

  auto a = apply();
  EXPECT_EQ(a->rows, (std::vector<Row>{{rcInformation, rsnProcessingConfigPart, id("P1")},
                                       {rcInformation, rsnProcessingConfigPart, id("P2", "SCHEDULE")}}));
  EXPECT_EQ(a->processed, (Names{"SRC1:C:A,B", ""}));
  EXPECT_EQ(a->types, (std::vector<int>{QelConfig::Part::Structure, QelConfig::Part::Schedule}));
  ASSERT_NE(source("SRC1"), nullptr);
  // The payload SRC1:C:A,B declares source SRC1 with the objects A and B.
  EXPECT_EQ(names(source("SRC1")->currentObjects()), (Names{"A", "B"}));
  EXPECT_EQ(source("SRC1")->getConfigPart(), part(id("P1")));
  EXPECT_FALSE(part(id("P1"))->isNew());
  EXPECT_EQ(manager().currentParts().numberOfElements(), 2u);
  EXPECT_TRUE(idle());
  EXPECT_EQ(s(manager().getConfigSet()), loc() + "SET1");
  EXPECT_EQ(s(manager().getConfigLevel()), "L1");
  EXPECT_EQ(s(manager().getConfigVersion()), "V1");
  EXPECT_EQ(s(manager().getConfigLocation()), loc());
  // The apply also hands the four texts to the storage, from which a restart takes them.
  const Storage::Descriptor& d = engine->storage->currentDescriptor();
  EXPECT_EQ(std::string(d.szConfigSet), loc() + "SET1");
  EXPECT_EQ(std::string(d.szConfigLevel), "L1");
  EXPECT_EQ(std::string(d.szConfigVersion), "V1");
  EXPECT_EQ(std::string(d.szConfigLocation), loc());
}

TEST_F(ConfigManagerTest, UnchangedSetIsSkippedAndLeavesNothingToApply) {
  applyFirstSet();
  auto r = read();
  EXPECT_EQ(r->rows, (std::vector<Row>{{rcInformation, rsnConfigPartNoUpdateSkip, "P1: " + id("P1")},
                                       {rcInformation, rsnConfigPartNoUpdateSkip, "P2: " + id("P2", "SCHEDULE")}}));
  EXPECT_EQ(r->tables, (std::vector<Table>{{"L1", loc(), 0, 0, 0}}));
  EXPECT_TRUE(r->preprocessed.empty()) << "no part file is read again";
  // An unchanged part moves to the updated list during the read. With nothing left to apply, the
  // read itself makes that list current again instead of waiting for an apply, which would be
  // refused as below.
  EXPECT_EQ(manager().currentParts().numberOfElements(), 2u) << "lists toggled at once";
  EXPECT_TRUE(manager().updatedParts().isEmpty());
  auto a = apply();
  EXPECT_EQ(a->rows, (std::vector<Row>{{rcInstructionError, rsnNoConfigPartsFoundForUpdate, ""}}));
}

TEST_F(ConfigManagerTest, LevelChangeAloneWaitsForAnApply) {
  applyFirstSet();
  // Both part lines keep their ids, so the level is the sole difference. It still has to wait,
  // because the new level counts as a change outside the parts.
  dir.writeSet("cfglevel=L2\nVERSION=V1\nP1 STRUCTURE S1\nP2 SCHEDULE S1\n");
  auto r = read();
  EXPECT_EQ(r->tables, (std::vector<Table>{{"L2", loc(), 0, 0, 1}}));
  EXPECT_EQ(s(manager().getConfigLevel()), "L1");
  auto a = apply();
  EXPECT_TRUE(a->rows.empty());
  EXPECT_TRUE(a->processed.empty());
  EXPECT_EQ(s(manager().getConfigLevel()), "L2");
  EXPECT_EQ(std::string(engine->storage->currentDescriptor().szConfigLevel), "L2");
  EXPECT_TRUE(idle());
}

TEST_F(ConfigManagerTest, ChangedSignatureReplacesThePartNewBeforeOld) {
  applyFirstSet();
  // Valid until the apply deletes the part; after that the test looks the old id up instead of
  // using this pointer.
  QelConfig::Part* old = part(id("P1"));
  dir.write("P1", partFile("SRC1:C:A SRC2:C:X"));
  dir.writeSet("CFGLEVEL = L1\nVERSION=V1\nP1 STRUCTURE S2\nP2 SCHEDULE S1\n");
  auto r = read();
  // Both flags are set for one changed line: S2 is a new part and S1 an obsolete one.
  EXPECT_EQ(r->tables, (std::vector<Table>{{"L1", loc(), 1, 1, 0}}));
  EXPECT_TRUE(manager().currentParts().contains(old)) << "obsolete";

  auto a = apply();
  EXPECT_EQ(a->rows, (std::vector<Row>{{rcInformation, rsnProcessingConfigPart, id("P1", "STRUCTURE", "S2")},
                                       {rcInformation, rsnDeletingConfigPart, id("P1")}}));
  EXPECT_EQ(part(id("P1")), nullptr);
  QelConfig::Part* fresh = part(id("P1", "STRUCTURE", "S2"));
  ASSERT_NE(fresh, nullptr);
  // SRC1 declared again by the new part moved to it; only B went.
  EXPECT_EQ(source("SRC1")->getConfigPart(), fresh);
  EXPECT_EQ(names(source("SRC1")->currentObjects()), (Names{"A"}));
  EXPECT_EQ(source("SRC2")->getConfigPart(), fresh);
  // The new part runs before the old one is deleted, so SRC1 passes over with object A intact. In
  // the reverse order A would have been deleted and made again, and the count would be 2 instead
  // of 1.
  EXPECT_EQ(Thing::cv_nDeleted, 1);
  EXPECT_EQ(a->evaluations, 0) << "the old part had no source left";
  EXPECT_EQ(manager().currentParts().numberOfElements(), 2u);
  EXPECT_TRUE(idle());

  // A set without the part deletes its sources, evaluating after each.
  dir.writeSet("CFGLEVEL = L1\nVERSION=V1\nP2 SCHEDULE S1\n");
  read();
  auto b = apply();
  EXPECT_EQ(b->rows, (std::vector<Row>{{rcInformation, rsnDeletingConfigPart, id("P1", "STRUCTURE", "S2")}}));
  // One evaluation for SRC1 and one for SRC2. Their objects A and X bring the deletions from 1 to
  // 3.
  EXPECT_EQ(b->evaluations, 2);
  EXPECT_EQ(source("SRC1"), nullptr);
  EXPECT_EQ(source("SRC2"), nullptr);
  EXPECT_EQ(Thing::cv_nDeleted, 3);
}

TEST_F(ConfigManagerTest, RepeatedLineIsADuplicateAndRunsOnce) {
  dir.write("P1", partFile("SRC1:C:A"));
  // The second line differs in blanks, in the case of the type and in trailing words, none of
  // which enter the id.
  dir.writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\n  P1   structure   S1  extra words\n");
  auto r = read();
  EXPECT_EQ(r->rows, (std::vector<Row>{{rcInformation, rsnConfigPartDuplicateSkip, "P1: " + id("P1")}}));
  EXPECT_EQ(r->preprocessed.size(), 1u);
  auto a = apply();
  EXPECT_EQ(a->processed, (Names{"SRC1:C:A"}));
}

TEST_F(ConfigManagerTest, ErrorInTheLastPartUndoesTheWholeRead) {
  applyFirstSet();
  dir.write("P3", partFile("SRC3:C:Q"));
  dir.write("P4", partFile("BAD"));
  // P1 is unchanged, P3 is new and good, P4 is rejected, and P2 is absent. By the time P4 fails,
  // P1 has moved to the updated list and P3 is registered, so both steps have to be undone.
  dir.writeSet("CFGLEVEL=L2\nP1 STRUCTURE S1\nP3 STRUCTURE S1\nP4 STRUCTURE S1\n");
  auto r = read();
  EXPECT_EQ(r->rows, (std::vector<Row>{{rcInformation, rsnConfigPartNoUpdateSkip, "P1: " + id("P1")},
                                       {rcWorkItemError, rsnUnknownInstruction, id("P4")},
                                       {rcInstructionError, rsnConfigPartIsNotValid, id("P4")}}))
      << "no warning of the cancel";
  EXPECT_TRUE(r->tables.empty());
  // Back to P1 and P2: the good new part P3 is removed together with the bad one.
  EXPECT_EQ(manager().numberOfParts(), 2u);
  EXPECT_EQ(part(id("P3")), nullptr);
  EXPECT_EQ(manager().currentParts().numberOfElements(), 2u) << "P1 back, P2 never left";
  EXPECT_TRUE(idle());
  EXPECT_EQ(s(manager().getConfigLevel()), "L1");
}

TEST_F(ConfigManagerTest, CancelThrowsTheReadAway) {
  auto c0 = std::make_unique<WorkItem>(*engine);
  EXPECT_EQ(manager().cancelConfigUpdate(c0.get()), 0);
  EXPECT_EQ(c0->rows, (std::vector<Row>{{rcWarning, rsnNoConfigPartsFoundForUpdate, ""}}));

  applyFirstSet();
  dir.write("P3", partFile("SRC3:C:Q"));
  // P2 is left out on purpose, which makes it obsolete and sets the flag checked below.
  dir.writeSet("CFGLEVEL=L9\nP1 STRUCTURE S1\nP3 STRUCTURE S1\n");
  read();
  EXPECT_TRUE(manager().obsoletePartsFound());
  auto c = std::make_unique<WorkItem>(*engine);
  // The result tells whether there was something to cancel: 0 with a warning above, 1 without any
  // row here.
  EXPECT_EQ(manager().cancelConfigUpdate(c.get()), 1);
  EXPECT_TRUE(c->rows.empty());
  EXPECT_TRUE(idle());
  EXPECT_EQ(part(id("P3")), nullptr);
  EXPECT_EQ(manager().currentParts().numberOfElements(), 2u);
  EXPECT_EQ(s(manager().getConfigLevel()), "L1");
  EXPECT_EQ(apply()->rows, (std::vector<Row>{{rcInstructionError, rsnNoConfigPartsFoundForUpdate, ""}}));
}

// The engine's teardown throws a pending read away as a cancel does.
TEST_F(ConfigManagerTest, DiscardThrowsTheReadAwayWithoutSaving) {
  EXPECT_FALSE(manager().discardConfigUpdate());
  applyFirstSet();
  dir.write("P3", partFile("SRC3:C:Q"));
  dir.writeSet("CFGLEVEL=L9\nP1 STRUCTURE S1\nP3 STRUCTURE S1\n");
  read();
  // Unlike the cancel, the discard takes no work item; its result alone says whether a read was
  // pending. The second call at the end finds nothing left and returns false.
  EXPECT_TRUE(manager().discardConfigUpdate());
  EXPECT_TRUE(idle());
  EXPECT_EQ(part(id("P3")), nullptr);
  EXPECT_EQ(manager().currentParts().numberOfElements(), 2u);
  EXPECT_EQ(s(manager().getConfigLevel()), "L1");
  EXPECT_FALSE(manager().discardConfigUpdate());
}

// A second read while one is pending starts from the applied state: the
// first read's parts are neither left in the updated list nor made current
// while still unapplied.
TEST_F(ConfigManagerTest, SecondReadWhilePendingCancelsThePendingRead) {
  dir.write("P1", partFile("SRC1:C:A"));
  dir.write("P2", partFile("SRC2:C:B"));
  dir.writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\n");
  read();
  auto again = read();
  // Without the cancel, the id of P1 would still be in the updated list and its line would be
  // skipped as a duplicate.
  EXPECT_TRUE(again->rows.empty()) << "read afresh, not duplicates";
  EXPECT_EQ(again->preprocessed, (Names{id("P1")}));
  EXPECT_EQ(again->tables, (std::vector<Table>{{"L1", loc(), 1, 0, 1}}));
  ASSERT_EQ(manager().updatedParts().numberOfElements(), 1u);
  EXPECT_TRUE(manager().updatedParts().getFirstElement()->isNew());

  dir.writeSet("CFGLEVEL=L1\nP2 STRUCTURE S1\n");
  read();
  // P1 came from the pending read and was never applied, so the new read deletes it instead of
  // treating it as obsolete.
  EXPECT_EQ(part(id("P1")), nullptr);
  EXPECT_EQ(manager().numberOfParts(), 1u);
  auto a = apply();
  EXPECT_EQ(a->processed, (Names{"SRC2:C:B"}));
  QelConfig::Manager::PartList::Cursor cur(manager().currentParts());
  for (bool f = cur.setToFirst(); f; f = cur.setToNext()) EXPECT_FALSE(cur.element()->isNew());
}

TEST_F(ConfigManagerTest, EveryKindOfBadSet) {
  struct Case {
    std::string set;             // the set file's lines
    RetCodeReason nReason;
    std::string details;         // after the location
  };
  dir.write("P1", partFile("SRC1:C:A"));
  dir.write("PBAD", partFile("BAD"));
  // Cut to 8 bytes, half of the 16-byte prefix.
  dir.write("PSHORT", partFile("x").substr(0, 8));
  const std::string set = loc() + "SET1";
  // 16 + 300 = 316 characters, more than the 255 one read takes. The type in it is valid, yet the
  // line is refused with the reason for a bad type, and the details hold its first 255 characters.
  const std::string longLine = "P1 STRUCTURE S1 " + std::string(300, 'x');
  // The case with a zero byte passes its length of 29, since a plain literal would end at the
  // zero. The name P1, zero, x must not be taken for the existing P1; the details show it just up
  // to the zero.
  const Case cases[] = {
      {"CFGLEVEL=1\nP1 SCHED S1\n", rsnConfigSetInvalidPartType, set + ": P1 SCHED S1"},
      {"CFGLEVEL=1\n P1\n", rsnConfigSetMissingPartType, set + ": P1"},
      {"CFGLEVEL=1\nP1 STRUCTURE\r\n", rsnConfigSetMissingPartSignature, set + ": P1 STRUCTURE"},
      {"P1 STRUCTURE S1\nVERSION=2\n", rsnConfigSetNoConfigLevelDefined, set},
      {"CFGLEVEL=1\n" + longLine + "\n", rsnConfigSetInvalidPartType, set + ": " + longLine.substr(0, 255)},
      {"CFGLEVEL=1\n../P1 STRUCTURE S1\n", rsnConfigPartIsNotValid, loc() + "../P1"},
      {std::string("CFGLEVEL=1\nP1\0x STRUCTURE S1\n", 29), rsnConfigPartIsNotValid, loc() + "P1"},
      {"CFGLEVEL=1\nPNONE STRUCTURE S1\n", rsnConfigPartCouldNotBeOpened,
       loc() + "PNONE: ERROR " + std::to_string(ENOENT) + ": " + strerror(ENOENT)},
      {"CFGLEVEL=1\nPSHORT STRUCTURE S1\n", rsnConfigPartIsNotValid, loc() + "PSHORT"},
      {"CFGLEVEL=1\nP1 STRUCTURE S1\nPBAD STRUCTURE S1\n", rsnConfigPartIsNotValid, id("PBAD")},
  };
  for (const Case& c : cases) {
    dir.writeSet(c.set);
    auto r = read();
    ASSERT_FALSE(r->rows.empty()) << c.set;
    // The read's own error comes last. For PBAD a row from preprocessing the part stands before
    // it, which the check of the first row below relies on.
    EXPECT_EQ(r->rows.back(), (Row{rcInstructionError, c.nReason, c.details})) << c.set;
    // 8, or the 12 of a rejected part's own preprocessing report.
    const bool fRejected = r->rows.front().uRetCode == rcWorkItemError;
    EXPECT_EQ(r->retCode, static_cast<unsigned>(fRejected ? rcWorkItemError : rcInstructionError)) << c.set;
    EXPECT_TRUE(r->tables.empty());
    EXPECT_TRUE(idle()) << c.set;
    // No set was applied in this test, so a part left over here would stem from the failed read,
    // such as the good P1 read before PBAD.
    EXPECT_EQ(manager().numberOfParts(), 0u) << c.set;
  }
  // The parts of a set without level were all read before the error.
  dir.writeSet("P1 STRUCTURE S1\n");
  EXPECT_EQ(read()->preprocessed, (Names{id("P1")}));

  // Errors of the location and the map.
  const std::string bad = "A.B(";
  EXPECT_EQ(read("CFG1", &bad)->rows, (std::vector<Row>{{rcInstructionError, rsnInvalidConfigLocation, bad}}));
  EXPECT_EQ(read("OTHER")->rows,
            (std::vector<Row>{{rcInstructionError, rsnConfigIdNotFound, loc() + "QJRBNDMP: OTHER"}}));
  // The map is intact and the id is found, but the set file it names does not exist.
  dir.write("QJRBNDMP", "cfg1 x MISSING\n");
  EXPECT_EQ(read()->rows,
            (std::vector<Row>{{rcInstructionError, rsnConfigSetCouldNotBeOpened,
                               loc() + "MISSING: ERROR " + std::to_string(ENOENT) + ": " + strerror(ENOENT)}}));
  const std::string nowhere = loc() + "sub/";
  EXPECT_EQ(read("CFG1", &nowhere)->rows.back().nReason, rsnConfigMapCouldNotBeOpened);
  EXPECT_TRUE(idle());
}

TEST_F(ConfigManagerTest, SetFileGrammar) {
  // The name contains an equals sign, yet its line has to be read as a part line and not as a
  // setting.
  dir.write("X=1", partFile("SRC1:C:A"));
  dir.write("P2", partFile("", true));  // the other byte order
  dir.writeSet(std::string("* a zero \0 byte\n", 16) + "   * indented comment\n*" + std::string(300, '*') +
               "\n\nVERSION = 1 = 2\ncfglevel=L2\n" + "X=1 STRUCTURE S1\n\tP2 Schedule sig-2 more\n");
  auto r = read();
  EXPECT_TRUE(r->rows.empty());
  // The value runs from the first equals sign to the end of the line, without the blanks around
  // it.
  EXPECT_EQ(s(manager().getNewConfigVersion()), "1 = 2");
  // The lines before this one hold comments with a zero byte and with over 300 characters; neither
  // limit applies to a comment.
  EXPECT_EQ(s(manager().getNewConfigLevel()), "L2");
  EXPECT_NE(part(id("X=1")), nullptr);
  // The type is matched in any case and put into the id in upper case, while the signature stays
  // as written.
  EXPECT_NE(part(id("P2", "SCHEDULE", "sig-2")), nullptr);

  // A set without part lines warns and goes on.
  dir.writeSet("CFGLEVEL=L3\n");
  auto empty = read();
  EXPECT_EQ(empty->rows, (std::vector<Row>{{rcWarning, rsnConfigSetNoPartsFound, loc() + "SET1"}}));
  EXPECT_EQ(empty->tables, (std::vector<Table>{{"L3", loc(), 0, 0, 1}}));
  EXPECT_EQ(part(id("X=1")), nullptr) << "the earlier pending read was cancelled";
  apply();
  EXPECT_EQ(s(manager().getConfigLevel()), "L3");

  // A line of exactly the characters one read takes is whole.
  const std::string level(255 - 9, 'L');
  dir.writeSet("CFGLEVEL=" + level + "\n");
  read();
  EXPECT_EQ(s(manager().getNewConfigLevel()), level);
}

// Names of the data-set form are relative: the test runs in its directory.
TEST_F(ConfigManagerTest, QuotedDataSetLocation) {
  // The quoted names lie in the configured directory itself.
  QelConfinedPath::Scope in(QelConfinedPath::ConfigLocation, (dir.root() + loc()).c_str());
  // The whole file name includes quotes and parentheses. The location names the map, and the set
  // and part names are built from its prefix 'A.B( with the closing characters added.
  dir.write("'A.B(MAPX)'", "cfg1 x SETX\n");
  dir.write("'A.B(SETX)'", "CFGLEVEL=1\nP1 STRUCTURE S1\n");
  dir.write("'A.B(P1)'", partFile("SRC1:C:A"));
  const std::string location = "  'A.B(MAPX)'  ";
  auto r = read("CFG1", &location);
  EXPECT_TRUE(r->rows.empty());
  // The response shows the location without the map member and with its quote closed, not the bare
  // prefix.
  EXPECT_EQ(r->tables, (std::vector<Table>{{"1", "'A.B'", 1, 0, 1}}));
  EXPECT_EQ(r->preprocessed, (Names{"'A.B(P1)'.STRUCTURE.S1"}));
  EXPECT_EQ(s(manager().getNewConfigSet()), "'A.B(SETX)'");
}

TEST_F(ConfigManagerTest, FailingPartShowsAsWarningAndTheApplyCompletes) {
  // The failing part stands first, so two processed payloads prove that the apply went on after
  // it.
  dir.write("P1", partFile("RC8"));
  dir.write("P2", partFile("SRC2:C:B"));
  dir.writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\nP2 STRUCTURE S1\n");
  read();
  auto a = apply();
  EXPECT_EQ(a->retCode, static_cast<unsigned>(rcWarning));
  EXPECT_EQ(a->processed.size(), 2u);
  EXPECT_EQ(s(manager().getConfigLevel()), "L1");
}

// The bytes of an applied part stay while anything refers to them and go
// with the last reference.
TEST_F(ConfigManagerTest, AppliedPartDataIsReleasedWithItsLastReference) {
  writeFirstSet();
  read();
  // A bare pointer that adds no reference. It may be used below just as long as the part, its
  // message or the procedure holds the data.
  QelConfig::PartData* pData = part(id("P1"))->getData();
  EXPECT_EQ(pData->getRefs(), 2u) << "the part and its message";
  {
    auto a = std::make_unique<WorkItem>(*engine);
    // Makes the work item keep a procedure that refers to the part's data, the third reference
    // counted below.
    a->holdData = true;
    manager().updateConfig(a.get());
    EXPECT_EQ(pData->getRefs(), 3u) << "part, message and a procedure";
    dir.writeSet("CFGLEVEL = L1\nVERSION=V1\nP2 SCHEDULE S1\n");
    read();
    apply();
    EXPECT_EQ(part(id("P1")), nullptr);
    // Deleting the part dropped its reference. The message and the procedure, both kept by the
    // first work item, still hold theirs until the block ends.
    EXPECT_EQ(pData->getRefs(), 2u);
    EXPECT_EQ(memcmp(static_cast<char*>(pData->getData()) + 16, "SRC1", 4), 0) << "still readable";
  }
  // The work item's end released the rest (the sanitizer reports a leak
  // otherwise).
}

// Each apply saves; a restart loads the parts, sources and objects back from
// the image files.
TEST_F(ConfigManagerTest, AppliedSetIsSavedAndRestoredWithTheStorage) {
  // Keeps the last text reported while loading, to be printed if a load step fails; a null text
  // becomes an empty one.
  struct Report : QelPersistent::LoadReport {
    void setRetCode(RetCode, RetCodeReason, const char* pszDetails) override { details = pszDetails ? pszDetails : ""; }
    std::string details;
  };
  applyFirstSet();
  EXPECT_FALSE(engine->storage->isUpdateRequired()) << "the apply saved";
  // Writing switched off, then on again with every image written anew.
  engine->storage->disableUpdates();
  // A full save also switches updates on again, as the next check shows.
  manager().saveConfig(QelPersistent::MEDIA_FILES);
  EXPECT_FALSE(engine->storage->areUpdatesDisabled());
  engine->storage->disableUpdates();  // the images outlive the engine
  // The old engine has to go before a new one opens the same images. With updates disabled, the
  // deletion of A and B during its teardown is not written to them.
  engine.reset();
  EXPECT_EQ(Thing::cv_nDeleted, 2);

  engine = std::make_unique<Engine>(dir.images());
  Report report;
  IString set, level, version, location;
  // The order of a restart: initLoad returns the four saved texts, load reads the images, and
  // restore then brings the parts and sources back into the new engine.
  ASSERT_TRUE(engine->storage->initLoad(&report, set, level, version, location, nullptr, nullptr)) << report.details;
  EXPECT_EQ(s(set), loc() + "SET1");
  EXPECT_EQ(s(level), "L1");
  EXPECT_EQ(s(version), "V1");
  EXPECT_EQ(s(location), loc());
  ASSERT_TRUE(engine->storage->load(&report)) << report.details;
  engine->storage->restore(0);
  EXPECT_EQ(manager().numberOfParts(), 2u);
  EXPECT_EQ(manager().currentParts().numberOfElements(), 2u);
  ASSERT_NE(part(id("P1")), nullptr);
  EXPECT_FALSE(part(id("P1"))->isNew());
  EXPECT_EQ(part(id("P2", "SCHEDULE"))->getType(), QelConfig::Part::Schedule);
  ASSERT_NE(source("SRC1"), nullptr);
  EXPECT_EQ(source("SRC1")->getConfigPart(), part(id("P1")));
  EXPECT_EQ(names(source("SRC1")->currentObjects()), (Names{"A", "B"}));
  EXPECT_TRUE(manager().getConfigSet().empty()) << "the texts go back to the host, not the manager";

  // The same set after the restart: unchanged parts, a non-parts change.
  auto r = read();
  // The parts match by id and are not read again. The manager starts without a level or set name
  // after a restart, so the same texts count as a change, and the apply below puts them back.
  EXPECT_EQ(r->tables, (std::vector<Table>{{"L1", loc(), 0, 0, 1}}));
  EXPECT_TRUE(r->preprocessed.empty());
  auto a = apply();
  EXPECT_TRUE(a->processed.empty());
  EXPECT_EQ(s(manager().getConfigLevel()), "L1");

  // A restored part is replaced by one of the same id.
  QelConfig::Part* p1 = part(id("P1"));
  // Built from the handle of p1's id, so it has to be made before the replacement deletes p1. It
  // has no data; the manager owns it from the next call on.
  QelConfig::Part* twin = new QelConfig::Part(p1->getId().getHandle(), QelConfig::Part::Structure, nullptr);
  manager().addOrReplaceConfigPart(twin);
  EXPECT_EQ(part(id("P1")), twin);
  EXPECT_EQ(source("SRC1"), nullptr) << "went with the replaced part";
  EXPECT_EQ(manager().numberOfParts(), 2u);
}

// Random set and part files (fixed seed): every read either fails and
// leaves the manager idle or leaves what an apply or a cancel settles; every
// registered part stays in exactly one list.
TEST_F(ConfigManagerTest, RandomSetsNeverBreakTheBookkeeping) {
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // the remainder is taken.
    return (seed >> 8) % n;
  };
  const char* tokens[] = {"P1", "P2", "P3", "STRUCTURE", "schedule", "SCHED", "S1", "S2", "CFGLEVEL", "VERSION",
                          "=", " ", "\t", "\n", "\r\n", "*", "../x", "a/b", "..", "'", "("};
  // The rounds share one engine, so a read meets whatever parts earlier rounds applied.
  for (int round = 0; round < 80; ++round) {
    std::string set;
    for (uint32_t n = rnd(40); n > 0; --n) {
      if (rnd(50) == 0)
        set += std::string(200 + rnd(100), 'z');
      else if (rnd(60) == 0)
        set += '\0';
      else
        set += tokens[rnd(sizeof tokens / sizeof *tokens)];
    }
    // Half of the rounds get a level for certain; without one a read fails, and the apply would
    // seldom be reached.
    if (rnd(2)) set += "\nCFGLEVEL=L" + std::to_string(rnd(3)) + "\n";
    dir.writeSet(set);
    for (const char* name : {"P1", "P2", "P3"}) {
      switch (rnd(4)) {
        case 0: dir.write(name, partFile("SRC" + std::to_string(rnd(3)) + ":C:A,B")); break;
        case 1: dir.write(name, partFile("BAD")); break;
        // Shifts the stated length by -32 to 31 bytes, in either byte order, so it can fall short
        // of the prefix, fit, or run past the end of the file.
        case 2: dir.write(name, partFile("X", rnd(2) != 0, static_cast<int>(rnd(64)) - 32)); break;
        default: {
          std::string junk;
          for (uint32_t n = rnd(40); n > 0; --n) junk += static_cast<char>(rnd(256));
          dir.write(name, junk);
        }
      }
    }
    auto r = read();
    // A failed read ends with an instruction error. Skipped parts and an empty set also leave
    // rows, but with lower codes.
    const bool fFailed = !r->rows.empty() && r->rows.back().uRetCode == rcInstructionError;
    if (fFailed) {
      EXPECT_TRUE(idle()) << round;
    }
    unsigned int uInLists =
        manager().currentParts().numberOfElements() + manager().updatedParts().numberOfElements();
    // Holds after a failed read as well: a part in neither list or in both would make the sums
    // differ.
    EXPECT_EQ(uInLists, manager().numberOfParts()) << round;
    if (rnd(2))
      apply();
    else
      manager().cancelConfigUpdate(nullptr);
    // Nothing pending (a read with nothing to apply keeps its texts until
    // the next read).
    EXPECT_FALSE(manager().obsoletePartsFound() || manager().nonPartsConfigChange()) << round;
    EXPECT_TRUE(manager().updatedParts().isEmpty());
    EXPECT_EQ(manager().currentParts().numberOfElements(), manager().numberOfParts()) << round;
    QelConfig::Manager::PartList::Cursor cur(manager().currentParts());
    // Whether applied or cancelled, no part that still counts as new may remain among the current
    // ones.
    for (bool f = cur.setToFirst(); f; f = cur.setToNext()) EXPECT_FALSE(cur.element()->isNew()) << round;
  }
}

}  // namespace
