// The administration structure in a running engine: administration
// procedures that read and apply a configuration set from disk (each part's
// "MAIN" run by its interpreter), diagnostic recordings and snapshots with
// the bytes they write, and the failures of each instruction.
#include "structure/QelAdmStructure.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/IFile.h"
#include "config/qelcfg_path.h"
#include "dvect/qeldvect_inpmsg.h"
#include "files.h"
#include "interface/Qel_ZANDU.h"
#include "pcode/qelpcode_instructions.h"
#include "pcode/qelpcode_procedure.h"
#include "persistent/QelPersistentStorage.h"
#include "structure/QelSchStructure.h"
#include "structure/QelStructure.h"
#include "structure/QelStructureProcedure.h"
#include "support/inpmsg_vectors.h"
#include "support/query_table.h"
#include "settable_clock.h"
#include "support/traced_problems.h"
#include "vorla_host.h"

namespace {

using namespace QelPCode;
// The traced problems of one work item in the order they were reported, one row each; tests
// compare the whole list, so an extra or missing problem fails too.
typedef std::vector<std::string> Lines;
typedef std::vector<uint32_t> W;

// Builds the vector with procedureId as its procedure and returns its 32-bit words as raw bytes in
// the host's byte order, four for each word. That is the content of a part's file on disk, and the
// recording test compares these same bytes with what the recording holds.
std::string bytesOf(WorkItemBuilder& b, const std::string& procedureId = "MAIN") {
  std::vector<uint32_t> v = b.build(procedureId);
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// A structure part whose "MAIN" opens a complete update of source S1, adds
// the global procedure GP1 and completes the update.
std::string structurePart() {
  // GP1's body comes from a builder of its own: its texts are numbered in that builder, not in the
  // one that carries the instruction. Only the finished area is put into the outer instruction.
  WorkItemBuilder inner(false, false);
  inner.instr(instSetVariable, {1, inner.text("var/x"), 3, inner.text("value")});
  std::vector<unsigned char> area = inner.area("GP1");
  WorkItemBuilder b(false, false);
  b.instr(instUpdateConfiguration, {QelConfig::CompleteUpdate, b.text("S1")});
  // The third operand is the length of the raw area in bytes plus 8, so it has to follow the
  // area's size whenever the inner procedure changes.
  b.instrWithRaw(instAddGlobalProcedure, {b.text("GP1"), 1, static_cast<uint32_t>(8 + area.size()), 0}, area);
  b.instr(instCompleteConfiguration);
  return bytesOf(b);
}

// A schedule part whose "MAIN" declares a schedule in an update of source
// SCHED1; fBroken leaves the update out, so SetSchedule fails.
std::string schedulePart(bool fBroken = false) {
  // One word, then two groups of six: a number (1, then 2) and five words, filled up with
  // 0xFFFFFFFF. With the three words of set in front, the instruction has 16 operands.
  const W interval = {0x20261226u, 1, 0x08001200u, 0x13001700u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                      2,           0x12001300u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  WorkItemBuilder b(false, false);
  if (!fBroken) b.instr(instUpdateConfiguration, {QelConfig::CompleteUpdate, b.text("SCHED1")});
  W set = {1, b.text("week"), 1};
  set.insert(set.end(), interval.begin(), interval.end());
  b.instr(instSetSchedule, set);
  // CompleteConfiguration without an open update reports 4204 as well. It is left out together
  // with the update, so that the broken part gives that message once, from SetSchedule alone.
  if (!fBroken) b.instr(instCompleteConfiguration);
  return bytesOf(b);
}

using qel::testsupport::readFile;

// Copies the word out, as the offset need not be aligned for a uint32_t. If the four bytes do not
// all lie within the string the result is 0, so a test that expects 0 has to check the file's size
// first.
uint32_t wordAt(const std::string& bytes, size_t offset) {
  uint32_t w = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&w, bytes.data() + offset, 4);
  return w;
}

// Tests the half-open range from..to; an empty range counts as zero. There is no bounds check
// here: to must not exceed the string's size.
bool allZero(const std::string& bytes, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (bytes[i] != '\0') return false;
  return true;
}

// The next multiple of 80 at or after n, but at least 80: 0 gives 80, 80 stays 80, 81 gives 160.
// This is the place of the first record behind a snapshot. The padding after a record differs when
// the record ends on a multiple, see the recording tests.
size_t roundUp80(size_t n) { return n == 0 ? 80 : (n + 79) / 80 * 80; }

// Gives each test a temporary directory and an engine of its own, and runs instructions as work
// items on the administration interpreter. At most one work item is alive at a time; its message
// and context stay after run() so that a test can ask for the return code. Tests that replace the
// engine or destroy the structure call endWorkItem() first, because the message holds pointers
// into both.
class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so tmpl holds the real directory name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qeladmXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl + "/";
    for (const char* d : {"cfg", "images", "rec", "snap"}) std::filesystem::create_directory(root + d);
    // Names in instructions are relative to these directories: "cfg/" in a read means root/cfg/, a
    // recording "r1" is root/rec/r1 and a snapshot "s1" is root/snap/s1.
    scopes.push_back(std::make_unique<QelConfinedPath::Scope>(QelConfinedPath::ConfigLocation, root.c_str()));
    scopes.push_back(std::make_unique<QelConfinedPath::Scope>(QelConfinedPath::DiagRecording, (root + "rec").c_str()));
    scopes.push_back(std::make_unique<QelConfinedPath::Scope>(QelConfinedPath::DiagSnapshot, (root + "snap").c_str()));
    // The engine's constructor makes the structures that the current pointers lead to, so admin()
    // and QelStructure::current can be used only from here on.
    engine = std::make_unique<Qel_ZANDU>();
    admin()->getPersistentStorage()->setMediaDirectory((root + "images/").c_str());
    QelStructure::current->setHistoryFileDirectory(root.c_str());
  }
  void TearDown() override {
    // The order matters: the message points to the engine's request part and the structure's
    // dictionary, so it goes before the engine. The engine's end can still write to a running
    // recording, so the path scopes and the directory go after it.
    endWorkItem();
    engine.reset();
    scopes.clear();
    std::filesystem::remove_all(root);
  }

  static QelAdmStructure* admin() { return QelAdmStructure::current; }
  static QelConfig::Manager* manager() { return admin()->getConfigManager(); }

  void write(const std::string& member, const std::string& bytes) const {
    qel::testsupport::writeFile(root + "cfg/" + member, bytes);
  }
  // The set CFG1 in location "cfg/" of the lines.
  void writeSet(const std::string& lines) const {
    // The map's single line leads from the configuration name to the member SET1, which holds the
    // set's lines. The name is in lower case here while read() asks for CFG1. A later call
    // replaces the set that the next read finds.
    write(QelConfig::Manager::kMapMember, "cfg1 x SET1\n");
    write("SET1", lines);
  }

  // Runs the administration procedure "MAIN" of b as a new work item; the
  // problems it reported. The work item lives until the next run.
  Lines run(WorkItemBuilder& b) {
    // The previous message was preprocessed on the memory of vector, so it has to be gone before
    // vector gets new content.
    endWorkItem();
    vector = b.build();
    context = std::make_unique<QelAdmStructure::AdminInterpreter::Context>(&interpreter);
    context->setRunningLocalProcedure();
    msg = std::make_unique<QelDataVector::InpMsg>(&engine->getRequestPart(), QelStructure::current, nullptr);
    // The length is in bytes, hence the four for each word. A vector that is refused comes back as
    // a row of its own, which matches no expected list, instead of running a procedure that was
    // not set up.
    if (msg->preprocess(context.get(), vector.data(), static_cast<unsigned int>(vector.size() * 4), "ADM") != 1)
      return {"not preprocessed"};
    // Cleared after preprocessing, so the rows returned are those of the procedure's run alone.
    qel_host_trace_clear();
    context->setInpMsg(msg.get());
    context->runProcedure(static_cast<QelPCode::Procedure*>(msg->locateProcedure("MAIN")));
    return tracedProblems();
  }
  Lines run(uint32_t code, W operands = {}) {
    WorkItemBuilder b(false, false);
    b.instr(code, operands);
    return run(b);
  }
  // Reads CFG1 from "cfg/". The tests use action 0 for a plain read, 1 for reading the set again
  // and 2 for recovery.
  Lines read(uint32_t uAction = 0, uint32_t uArgs = 'M') {
    WorkItemBuilder b(false, false);
    b.instr(instReadConfiguration, {b.text("cfg/"), b.text("CFG1"), uAction, uArgs});
    return run(b);
  }
  // Action 1 applies the set read before; action 2 cancels it.
  Lines apply(uint32_t uAction) { return run(instApplyConfiguration, {uAction}); }
  Lines withText(uint32_t code, const std::string& text) {
    WorkItemBuilder b(false, false);
    b.instr(code, {b.text(text)});
    return run(b);
  }
  // The message was preprocessed with the context and goes first. With no work item alive this
  // does nothing, so it may be called at any time and repeatedly.
  void endWorkItem() {
    msg.reset();
    context.reset();
  }
  // Needs the context of a finished run(); after endWorkItem() there is none to ask.
  unsigned int retCode() const { return context->getRetCode(); }

  std::string root;
  std::vector<std::unique_ptr<QelConfinedPath::Scope>> scopes;
  // Held by pointer so that a test can end one engine and start the next within the same
  // directory.
  std::unique_ptr<Qel_ZANDU> engine;
  QelAdmStructure::AdminInterpreter interpreter;
  std::unique_ptr<QelAdmStructure::AdminInterpreter::Context> context;
  std::unique_ptr<QelDataVector::InpMsg> msg;
  // The words of the current message, which refers to them; they change only after endWorkItem().
  std::vector<uint32_t> vector;
};

// Rows of the work item's problems, as the trace shows them.
std::string processing(const std::string& part) { return "2:4384:Processing config part (" + part + ")"; }
// A row starts with the problem's severity and message number. A work item whose rows are all of
// severity 2 ends with return code 2.
std::string deleting(const std::string& part) { return "2:4388:Deleting config part (" + part + ")"; }
// The argument names the set's member and then the part, as in "P1: cfg/P1.STRUCTURE.S1".
std::string notUpdated(const std::string& line) {
  return "2:4360:Config part skipped due to: not updated (" + line + ")";
}
std::string recordingFailure(const std::string& text) {
  return "8:4492:DiagInfo recording failure (" + text + ")";
}

// A part's id is the location, the member, and the type and third word of its line in the set:
// "cfg/" and "P1 STRUCTURE S1" give cfg/P1.STRUCTURE.S1. The last word is not the configuration
// source that the part's MAIN opens: P2 is listed with S1 but configures SCHED1.
const std::string kP1 = "cfg/P1.STRUCTURE.S1";
const std::string kP2 = "cfg/P2.SCHEDULE.S1";

// ---------------------------------------------------------------------------
// Reading and applying.

TEST_F(AdminTest, ReadsASetAndAppliesItByRunningEachPartsMain) {
  write("P1", structurePart());
  write("P2", schedulePart());
  writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\nP2 SCHEDULE S1\n");

  EXPECT_EQ(read(), Lines{});
  EXPECT_EQ(retCode(), 0u);
  // The read has put the parts into the manager, marked as new; only the apply below runs them and
  // clears the mark.
  ASSERT_NE(manager()->locatePart(kP1.c_str()), nullptr);
  EXPECT_TRUE(manager()->locatePart(kP2.c_str())->isNew());
  EXPECT_EQ(QelStructure::current->locateProcedure("GP1"), nullptr) << "a read runs nothing";

  EXPECT_EQ(apply(1), (Lines{processing(kP1),
                             processing(kP2)}));
  EXPECT_EQ(retCode(), 2u);
  QelConfig::Part* p1 = manager()->locatePart(kP1.c_str());
  QelConfig::Part* p2 = manager()->locatePart(kP2.c_str());
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  EXPECT_FALSE(p1->isNew());
  // The structure part's MAIN ran on the updater: its source and procedure.
  ASSERT_NE(QelStructure::current->locateProcedure("GP1"), nullptr);
  // S1 is the source named in the part's own UpdateConfiguration. It is tied to the part that was
  // running, which is how a later set can find what a dropped part configured.
  QelConfig::Source* s1 = QelStructure::current->locateConfigSource("S1");
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->getConfigPart(), p1);
  // The schedule part's MAIN ran on the schedule interpreter.
  QelConfig::Source* sched = QelSchStructure::psCurrent->locateConfigSource("SCHED1");
  ASSERT_NE(sched, nullptr);
  EXPECT_EQ(sched->getConfigPart(), p2);
  // The part's CompleteConfiguration has closed the update, so the next part could open one of its
  // own.
  EXPECT_EQ(QelSchStructure::psCurrent->getUpdateConfigSource(), nullptr);
  EXPECT_EQ(manager()->getConfigLevel(), IString("L1"));

  // The set read again changes nothing: nothing to apply.
  EXPECT_EQ(read(1), (Lines{notUpdated("P1: " + kP1),
                            notUpdated("P2: " + kP2)}));
  // Both parts were skipped as unchanged, so the apply has nothing to work on. That is severity 8
  // here; a cancel with nothing to cancel gives the same message with severity 4.
  EXPECT_EQ(apply(1), Lines{"8:4380:No config parts found for update"});
}

TEST_F(AdminTest, AFailingPartShowsAsAWarningAndACancelThrowsTheReadAway) {
  write("P1", structurePart());
  write("P2", schedulePart(true));
  writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\nP2 SCHEDULE S1\n");
  EXPECT_EQ(read(), Lines{});
  // The failure of P2's MAIN stands right behind the row that announces P2, so the list shows
  // which part it belongs to.
  EXPECT_EQ(apply(1), (Lines{processing(kP1),
                             processing(kP2),
                             "8:4204:Configuration update mode is not set"}));
  EXPECT_EQ(retCode(), 4u) << "the part's own 8 is the work item's warning";

  // P1's file is unchanged and P2 is no longer listed. Applied, this set would drop P2 and raise
  // the level to L2; the cancel must prevent both.
  writeSet("CFGLEVEL=L2\nP1 STRUCTURE S1\n");
  EXPECT_EQ(read(), Lines{notUpdated("P1: " + kP1)});
  EXPECT_EQ(apply(2), Lines{});
  EXPECT_NE(manager()->locatePart(kP2.c_str()), nullptr) << "the cancel keeps the applied set";
  EXPECT_EQ(manager()->getConfigLevel(), IString("L1"));
  // The first cancel has thrown the read away, so the second one finds none.
  EXPECT_EQ(apply(2), Lines{"4:4380:No config parts found for update"});
}

// Parts the new set no longer names go with what their MAIN configured
// (the structure evaluated after each source); a part without "MAIN"
// applies as the takeover processing.
TEST_F(AdminTest, AnAppliedSetDeletesWhatItsDroppedPartsConfigured) {
  write("P1", structurePart());
  write("P2", schedulePart());
  WorkItemBuilder other(false, false);
  // P3 holds only a procedure named OTHER. It has no MAIN to run, yet its processing row is
  // expected like that of the other parts.
  other.instr(instEvaluate);
  write("P3", bytesOf(other, "OTHER"));
  writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\nP2 SCHEDULE S1\n");
  EXPECT_EQ(read(), Lines{});
  apply(1);
  ASSERT_NE(QelStructure::current->locateProcedure("GP1"), nullptr);

  writeSet("CFGLEVEL=L2\nP3 STRUCTURE S1\n");
  const std::string kP3 = "cfg/P3.STRUCTURE.S1";
  EXPECT_EQ(read(), Lines{});
  // The new set's parts are processed first, then the dropped ones are deleted in the order of the
  // old set.
  EXPECT_EQ(apply(1), (Lines{processing(kP3), deleting(kP1), deleting(kP2)}));
  EXPECT_EQ(retCode(), 2u);
  EXPECT_EQ(QelStructure::current->locateProcedure("GP1"), nullptr);
  // P3 is listed with S1 as well, but the source S1 was configured by P1's MAIN and goes with P1,
  // taking GP1 along.
  EXPECT_EQ(QelStructure::current->locateConfigSource("S1"), nullptr);
  EXPECT_EQ(QelSchStructure::psCurrent->locateConfigSource("SCHED1"), nullptr);
  EXPECT_EQ(manager()->numberOfParts(), 1u);
  EXPECT_EQ(manager()->getConfigLevel(), IString("L2"));
}

// The applied set is saved with the engine's storage and comes back into
// the next engine: parts in the manager, their sources in the structure
// and the schedule structure, each with its part.
TEST_F(AdminTest, AnAppliedSetIsRestoredByTheNextEngine) {
  write("P1", structurePart());
  write("P2", schedulePart());
  writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\nP2 SCHEDULE S1\n");
  EXPECT_EQ(read(), Lines{});
  apply(1);
  manager()->saveConfig(QelPersistent::MEDIA_FILES);
  admin()->getPersistentStorage()->disableUpdates();  // the images outlive the engine
  // The message points to the engine's request part, so it must not outlive the engine.
  endWorkItem();
  engine.reset();  // one engine at a time
  engine = std::make_unique<Qel_ZANDU>();
  QelPersistent::Storage* storage = admin()->getPersistentStorage();
  // These settings belong to the engine that has ended; the new one must be pointed to the same
  // images before it loads them.
  storage->setMediaDirectory((root + "images/").c_str());
  QelStructure::current->setHistoryFileDirectory(root.c_str());
  QelPCode::Interpreter::Context report;
  IString set, level, version, location;
  // Loading takes three steps in this order: initLoad, load and restore. The first two tell by
  // their result whether they worked; after restore the report's return code is checked.
  ASSERT_TRUE(storage->initLoad(&report, set, level, version, location, nullptr, nullptr));
  ASSERT_TRUE(storage->load(&report));
  storage->restore(0);
  EXPECT_EQ(report.getRetCode(), 0u);
  QelConfig::Part* p2 = manager()->locatePart(kP2.c_str());
  ASSERT_NE(p2, nullptr);
  QelConfig::Source* sched = QelSchStructure::psCurrent->locateConfigSource("SCHED1");
  ASSERT_NE(sched, nullptr);
  EXPECT_EQ(sched->getConfigPart(), p2);
  QelConfig::Source* s1 = QelStructure::current->locateConfigSource("S1");
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->getConfigPart(), manager()->locatePart(kP1.c_str()));
  storage->disableUpdates();
}

// No set is written in this test, so there is nothing on disk to read. Action 2 reports no problem
// all the same, with either argument, and leaves the manager without parts.
TEST_F(AdminTest, RecoveryAndTheProcessingSwitchesChangeNothing) {
  for (uint32_t uArgs : {uint32_t{'F'}, uint32_t{'M'}}) {
    EXPECT_EQ(read(2, uArgs), Lines{}) << uArgs;
    EXPECT_EQ(retCode(), 0u);
  }
  EXPECT_EQ(manager()->numberOfParts(), 0u);
  WorkItemBuilder b(false, false);
  b.instr(instReset).instr(instStartProcessing).instr(instStopProcessing);
  b.instr(instEnableQueueProcessing, {0}).instr(instDisableQueueProcessing, {1});
  EXPECT_EQ(run(b), Lines{});
  EXPECT_EQ(retCode(), 0u);
  EXPECT_FALSE(admin()->isRecordingDiagInfo());
}

// ---------------------------------------------------------------------------
// Diagnostic recording.

TEST_F(AdminTest, ARecordingHoldsTheSnapshotThePartsReadAndTheEndRecord) {
  const std::string p1 = structurePart(), p2 = schedulePart();
  write("P1", p1);
  write("P2", p2);
  writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\nP2 SCHEDULE S1\n");

  EXPECT_EQ(withText(instStartDiagInfoRecording, "r1"), Lines{});
  ASSERT_TRUE(admin()->isRecordingDiagInfo());
  EXPECT_EQ(admin()->getDiagInfoRecordDest(), IString("r1"));
  EXPECT_NE(admin()->getDiagInfoRecordStart().getDate(), 0u);
  // Measured before anything else is recorded, so this is the length of the snapshot that the
  // start writes at the head of the file.
  const size_t uSnapshot = std::filesystem::file_size(root + "rec/r1");
  EXPECT_GT(uSnapshot, 0u);

  EXPECT_EQ(read(), Lines{});
  EXPECT_EQ(run(instStopDiagInfoRecording), Lines{});
  EXPECT_FALSE(admin()->isRecordingDiagInfo());
  EXPECT_TRUE(admin()->getDiagInfoRecordDest().empty());
  EXPECT_EQ(admin()->getDiagInfoRecordStart().getDate(), 0u);
  EXPECT_EQ(admin()->getDiagInfoRecordingFile(), nullptr);

  const std::string bytes = readFile(root + "rec/r1");
  // The records expected behind the snapshot, in the order of the set's lines. The set is only
  // read, not applied: reading alone records the parts.
  struct Expected {
    uint32_t uType;
    std::string data;
  } records[] = {{QelAdmStructure::RECORD_CONFIG_PART_STRUC, p1},
                 {QelAdmStructure::RECORD_CONFIG_PART_SCHED, p2},
                 {QelAdmStructure::RECORD_END, ""}};
  // The snapshot is filled up with zeros to a multiple of 80, and the first record starts there.
  size_t at = roundUp80(uSnapshot);
  EXPECT_TRUE(allZero(bytes, uSnapshot, at));
  for (const Expected& r : records) {
    SCOPED_TRACE(r.uType);
    ASSERT_LE(at + 12 + r.data.size(), bytes.size());
    // A record starts with three words: its type, a number given by the caller (0 for
    // configuration parts) and the length of the data, which follows at byte 12.
    EXPECT_EQ(wordAt(bytes, at), r.uType);
    EXPECT_EQ(wordAt(bytes, at + 4), 0u);
    EXPECT_EQ(wordAt(bytes, at + 8), r.data.size());
    EXPECT_EQ(bytes.substr(at + 12, r.data.size()), r.data);
    const size_t end = at + 12 + r.data.size();
    // A record that ends on a multiple of 80 is followed by 80 more zeros. With 68 bytes of data
    // it ends at 80 and the next one starts at 160; with 67 bytes it ends at 79 and the next one
    // starts at 80.
    const size_t next = end % 80 == 0 ? end + 80 : roundUp80(end);
    ASSERT_LE(next, bytes.size());
    EXPECT_TRUE(allZero(bytes, end, next));
    at = next;
  }
  EXPECT_EQ(at, bytes.size()) << "the end record closes the file: 12 bytes and 68 zeros";
}

TEST_F(AdminTest, RecordsArePaddedToTheNextMultipleOf80) {
  QelPCode::Interpreter::Context report;
  // With 1 as the last argument the file stays open as the running recording, so the two records
  // below are appended to it.
  admin()->recordDiagInfoSnapshot(&report, "r2", 1);
  ASSERT_TRUE(admin()->isRecordingDiagInfo());
  const size_t uSnapshot = std::filesystem::file_size(root + "rec/r2");
  const std::string d68(68, 'x'), d67(67, 'y');
  EXPECT_TRUE(admin()->recordDiagInfo(QelAdmStructure::RECORD_SEND, 5, d68.data(), 68));
  EXPECT_TRUE(admin()->recordDiagInfo(QelAdmStructure::RECORD_HANDLE_REQUEST, 6, d67.data(), 67));
  // With a snapshot of 200 bytes, for example, the records start at 240 and 400 and the file ends
  // at 480.
  const size_t first = roundUp80(uSnapshot);
  const size_t second = first + 80 + 80;  // 12 + 68 end on a multiple: 80 zeros follow
  EXPECT_EQ(std::filesystem::file_size(root + "rec/r2"), second + 80) << "12 + 67 + one zero byte";
  const std::string bytes = readFile(root + "rec/r2");
  EXPECT_EQ(wordAt(bytes, first), QelAdmStructure::RECORD_SEND);
  EXPECT_EQ(wordAt(bytes, first + 4), 5u);
  EXPECT_EQ(wordAt(bytes, first + 8), 68u);
  EXPECT_TRUE(allZero(bytes, first + 80, second));
  EXPECT_EQ(wordAt(bytes, second), QelAdmStructure::RECORD_HANDLE_REQUEST);
  EXPECT_EQ(bytes.substr(second + 12, 67), d67);
  EXPECT_EQ(bytes[second + 79], '\0');

  // A new recording file ends the running recording in order first.
  admin()->enableDiagInfoRecording("r3", IFile::fopen((root + "rec/r3").c_str(), "wb+", nullptr));
  EXPECT_EQ(admin()->getDiagInfoRecordDest(), IString("r3"));
  // The end record stands where the next record would have been, directly behind the second
  // record's padding.
  EXPECT_EQ(wordAt(readFile(root + "rec/r2"), second + 80), QelAdmStructure::RECORD_END);
  admin()->disableDiagInfoRecording();
}

TEST_F(AdminTest, RecordingFailuresAndStates) {
  // Nothing to stop.
  EXPECT_EQ(run(instStopDiagInfoRecording), Lines{"4:4500:Not in DiagInfo recording mode"});
  // Destinations that cannot be opened, or that leave the directory.
  const std::pair<std::string, std::string> refused[] = {
      {"nodir/r", "2: No such file or directory"},
      {"/tmp/r", "13: Permission denied"},
      {"../r", "13: Permission denied"},
  };
  // Both instructions are tried with each name; they give the same text although their directories
  // differ. The error number comes from opening the file: 2 for a missing directory, 13 for a name
  // outside the permitted one.
  for (const auto& r : refused) {
    EXPECT_EQ(withText(instStartDiagInfoRecording, r.first),
              Lines{recordingFailure(r.first + ": OPEN ERROR " + r.second)});
    EXPECT_EQ(withText(instRecordDiagInfoSnapshot, r.first),
              Lines{recordingFailure(r.first + ": OPEN ERROR " + r.second)});
    EXPECT_FALSE(admin()->isRecordingDiagInfo());
  }
  // Seen from rec as well as from snap, "../r" would be this file.
  EXPECT_FALSE(std::filesystem::exists(root + "r"));

  // A second start leaves the first recording running into its file.
  EXPECT_EQ(withText(instStartDiagInfoRecording, "r1"), Lines{});
  // Kept to show below that neither the refused start nor a separate snapshot replaces the open
  // file.
  IFile* pFile = admin()->getDiagInfoRecordingFile();
  EXPECT_EQ(withText(instStartDiagInfoRecording, "r2"), Lines{"8:4496:Already in DiagInfo recording mode"});
  EXPECT_EQ(admin()->getDiagInfoRecordingFile(), pFile);
  EXPECT_EQ(admin()->getDiagInfoRecordDest(), IString("r1"));
  // The refusal comes before the file is opened, so not even an empty r2 is left behind.
  EXPECT_FALSE(std::filesystem::exists(root + "rec/r2"));

  // A snapshot meanwhile is a file of its own, under the snapshots' directory.
  EXPECT_EQ(withText(instRecordDiagInfoSnapshot, "s1"), Lines{});
  // The file holds the snapshot alone, with neither padding nor an end record.
  EXPECT_EQ(std::filesystem::file_size(root + "snap/s1"), admin()->getPersistentStorage()->getSnapshotSize());
  EXPECT_FALSE(std::filesystem::exists(root + "rec/s1"));
  EXPECT_EQ(admin()->getDiagInfoRecordingFile(), pFile);
  // Reading and writing for the owner only, with no rights for group or others.
  EXPECT_EQ((std::filesystem::status(root + "snap/s1").permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(run(instStopDiagInfoRecording), Lines{});
}

// The statistics row shows the recording's destination and start only
// while a recording runs.
TEST_F(AdminTest, StatisticsShowARunningRecording) {
  // Asks for four columns of the statistics and returns them as text. The first is only checked
  // for not being 0, as its value varies. The second is an index into the response's texts, where
  // 0 means no text; an index out of range shows as "?" so that the comparison fails instead of
  // the access.
  auto stats = []() {
    modeltest::QueryTable t({0x14010, 0x14051, 0x14060, 0x14070}, {}, 0x80000216);
    QelStructure::current->queryStats(t.table);
    const outmsg_test::ReadVector v = t.read();
    std::vector<std::string> cells;
    const std::vector<uint32_t>& row = v.tables.at(0).rows.at(0);
    cells.push_back(row[0] != 0 ? "size" : "");
    cells.push_back(row[1] == 0 ? "" : row[1] < v.texts.size() ? v.texts[row[1]] : "?");
    cells.push_back(std::to_string(row[2]));
    cells.push_back(std::to_string(row[3]));
    return cells;
  };
  // The clock is set by the test, so the start time of the recording is known exactly.
  qel::testsupport::SettableClock clock(qel::testsupport::SettableClock::at(2026, 12, 27, 6, 30, 15));
  EXPECT_EQ(stats(), (Lines{"size", "", "0", "0"}));
  EXPECT_EQ(withText(instStartDiagInfoRecording, "r1"), Lines{});
  const uint32_t uDate = (126u << 16) | (12u << 8) | 27u;  // years count from 1900
  // Hours and minutes take one byte each, and the low 16 bits hold the milliseconds within the
  // minute: 15 seconds are 15000. The largest value, 59999, still fits.
  const uint32_t uTime = (6u << 24) | (30u << 16) | 15000u;
  EXPECT_EQ(stats(), (Lines{"size", "r1", std::to_string(uDate), std::to_string(uTime)}));
  EXPECT_EQ(run(instStopDiagInfoRecording), Lines{});
  EXPECT_EQ(stats(), (Lines{"size", "", "0", "0"}));
}

// A failed append stops the recording without an end record and is
// reported: into the work item that caused it, or as a trace line.
TEST_F(AdminTest, AFailedAppendIsReportedAndStopsTheRecording) {
  // /dev/full can be opened, but what is written to it fails with "No space left on device" once
  // it is flushed. The test opens it itself, as an instruction could not name a file outside the
  // recording directory.
  admin()->enableDiagInfoRecording("full", IFile::fopen("/dev/full", "wb+", nullptr));
  ASSERT_TRUE(admin()->isRecordingDiagInfo());
  qel_host_trace_clear();
  EXPECT_FALSE(admin()->recordDiagInfo(QelAdmStructure::RECORD_SEND, 0, "abc", 3));
  EXPECT_FALSE(admin()->isRecordingDiagInfo());
  ASSERT_EQ(qel_host_trace_count(), 1u);
  // No work item is given to this call, so the failure becomes a plain trace line without severity
  // and number.
  EXPECT_STREQ(qel_host_trace_line(0, nullptr, nullptr),
               "DiagInfo recording failure: full: FLUSH ERROR 28: No space left on device");
  EXPECT_FALSE(admin()->recordDiagInfo(QelAdmStructure::RECORD_SEND, 0, "abc", 3)) << "not recording";

  write("P1", structurePart());
  writeSet("CFGLEVEL=L1\nP1 STRUCTURE S1\n");
  admin()->enableDiagInfoRecording("full", IFile::fopen("/dev/full", "wb+", nullptr));
  // Here the record of P1, written while the set is read, is what fails, so the problem belongs to
  // the reading work item.
  EXPECT_EQ(read(), Lines{recordingFailure("full: FLUSH ERROR 28: No space left on device")});
  EXPECT_FALSE(admin()->isRecordingDiagInfo());
  EXPECT_NE(manager()->locatePart(kP1.c_str()), nullptr) << "the read goes on";
}

// The structure's end closes a running recording in order.
TEST_F(AdminTest, DestructionEndsARunningRecording) {
  EXPECT_EQ(withText(instStartDiagInfoRecording, "r3"), Lines{});
  const size_t uSnapshot = std::filesystem::file_size(root + "rec/r3");
  // The context and the message go before the structure they ran on.
  endWorkItem();
  QelAdmStructure::destroyInstance();
  const std::string bytes = readFile(root + "rec/r3");
  const size_t at = roundUp80(uSnapshot);
  // One block behind the padded snapshot: the end record's 12 bytes and its zeros.
  ASSERT_EQ(bytes.size(), at + 80);
  EXPECT_EQ(wordAt(bytes, at), QelAdmStructure::RECORD_END);
  EXPECT_EQ(wordAt(bytes, at + 8), 0u);
  EXPECT_TRUE(allZero(bytes, at + 12, at + 80));
  QelAdmStructure::createInstance();  // the engine's end destroys one
}

}  // namespace
