// Work-item histories: keys and ids, recording and its trace, the limit and
// the discarded marks, the three query layouts, ranges, clearing, the walk
// over a resource's messages, the history file, and saving and restoring.
#include "structure/QelStructureHistory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "binder/qelbind_memory.h"
#include "failing_new.h"
#include "files.h"
#include "persistent/QelPersistentStorage.h"
#include "structure/QelStructure.h"
#include "support/model_env.h"
#include "support/outmsg_reader.h"
#include "support/query_table.h"
#include "settable_clock.h"
#include "support/table_rows.h"
#include "temp_dir.h"

namespace {

using namespace modeltest;
typedef QelStructure::History History;
using qel::testsupport::SettableClock;

class HistoryTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    char sz[] = "/tmp/hist108-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(sz));
    dir = sz;
    structure().setHistoryFileDirectory(dir.c_str());
    request = std::make_unique<QelPart::Request>();
  }
  void TearDown() override {
    ModelTest::TearDown();
    request.reset();
    system(("rm -rf '" + dir + "'").c_str());
  }

  void record(const char* szResource, const char* szMessage) {
    structure().recordHistory(szResource ? str(szResource).getHandle() : nullptr, szMessage);
  }
  // The chosen histories in a layout: token, then the footprint, then the
  // blocks of resource name and message (or the fixed name in the resource
  // layout).
  std::vector<std::string> query(uint32_t uScope, const History::Selection& sel, uint32_t uToken,
                                 uint32_t uFromDate = 0, uint32_t uFromTime = 0, uint32_t uToDate = 0,
                                 uint32_t uToTime = 0, int* pnFound = nullptr) {
    QueryTable q(uScope == History::scopeResource ? std::initializer_list<unsigned>{0x8010, 0x8061, 0x1011}
                                                   : std::initializer_list<unsigned>{0x8010, 0x8061},
                 uScope == History::scopeWorkitem ? std::initializer_list<unsigned>{0x1011, 0x8071}
                 : uScope == History::scopeResource ? std::initializer_list<unsigned>{0x8071}
                                                    : std::initializer_list<unsigned>{},
                 uScope);
    const int n = structure().queryHistory(q.table, sel, uToken, uFromDate, uFromTime, uToDate, uToTime);
    if (pnFound != nullptr) *pnFound = n;
    return tableRows(q.read(), 1);
  }
  std::vector<std::string> all(uint32_t uScope = History::scopeWorkitem,
                               const History::Selection& sel = History::Selection::all()) {
    return query(uScope, sel, 0);
  }
  std::string readFile(const std::string& name = QelStructure::kHistoryFileName) {
    return qel::testsupport::readFile(dir + "/" + name);
  }

  static void close() { structure().closeCurrentHistory(); }

  std::string dir;
  // The partition of resource sets and of the history file's out message.
  std::unique_ptr<QelPart::Request> request;
};

TEST_F(HistoryTest, KeysOrderAndIds) {
  std::string s;
  History h1(History::Key((2009u << 16) | (10 << 8) | 28, (14u << 24) | (47 << 16) | 10000, 5), nullptr);
  h1.buildId(s);
  EXPECT_EQ("507d90a1c0e2f2710", s);
  History h2(History::Key((2009u << 16) | (1 << 8) | 1, 0, 26), nullptr);
  h2.buildId(s);
  EXPECT_EQ("1a07d9010100000000", s);
  History::Key k(1, 2, 1);
  EXPECT_TRUE(k < History::Key(1, 2, 2));
  EXPECT_TRUE(History::Key(1, 3, 0) >= History::Key(1, 2, 0xFFFFFFFFu));
  EXPECT_EQ(-1, History::Key(0, 0xFFFFFFFFu, 9) - History::Key(1, 0, 0));
  EXPECT_EQ(2u, (++k).getToken());
}

// Two work items begun in the same second get tokens 1 and 2; the footprint
// comes from the current context, and the last Footprint wins.
TEST_F(HistoryTest, HistoriesOfOneSecondTakeRisingTokens) {
  SettableClock clock(SettableClock::at(2009, 10, 28, 14, 47, 10));
  QelPCode::Interpreter::Context context(nullptr);
  context.setFootprint("fp one");
  structure().setCurrentContext(&context);
  record("r", "first");
  structure().setHistoryFootprint("fp two");
  close();
  structure().setCurrentContext(nullptr);
  record(nullptr, "second");
  EXPECT_EQ((std::vector<std::string>{"1|fp two {r|first}", "2| {|second}"}), all());
  EXPECT_EQ(0x6d0a1cu, structure().getCurrentHistory()->getBegDate());
  EXPECT_EQ(0u, structure().getCurrentHistory()->getEndDate());
  EXPECT_EQ(2u, structure().getNumOfHistoryRecords());
}

// Every message is traced, a count every 1024 records; trace level 0 stops
// recording and tracing.
TEST_F(HistoryTest, MessagesAreTracedAndLevelZeroRecordsNothing) {
  QelImmStr msg = str("m");
  structure().recordHistory(str("r").getHandle(), msg.getHandle(), 1, 2, 0);
  structure().recordHistory(str("r").getHandle(), msg.getHandle(), 3, 4, 77);
  structure().recordHistory(nullptr, msg.getHandle(), 1, 2, 77);
  structure().recordHistory(nullptr, msg.getHandle(), 1, 2, 0);
  std::vector<std::string> lines;
  for (unsigned i = 0; i < qel_host_history_trace_count(); ++i) {
    unsigned c = 0, l = 0;
    const char* sz = qel_host_history_trace_line(i, &c, &l);
    lines.push_back(std::to_string(c) + "/" + std::to_string(l) + " " + sz);
  }
  EXPECT_EQ((std::vector<std::string>{"1/2 1489=0", "1/2 1488|r|m", "3/4 77|r|m", "1/2 77|m|(none)", "1/2 1488||m"}),
            lines);

  close();
  qel_host_trace_clear();
  structure().setTraceLevel(0);
  record("r", "ignored");
  EXPECT_EQ(nullptr, structure().getCurrentHistory());
  EXPECT_EQ(0u, qel_host_history_trace_count());
  EXPECT_EQ(4u, structure().getNumOfHistoryRecords());
}

// Above the limit the oldest closed history goes, one per message; each
// existing resource that had messages in it is marked, and the open history
// is never discarded.
TEST_F(HistoryTest, TheLimitDiscardsTheOldestClosedHistoryAndMarksItsResources) {
  SettableClock clock(SettableClock::at(2009, 1, 1));
  Res* a = make("a");
  Res* gone = make("gone");
  structure().setMaxNumOfHistoryRecordsForTest(3);
  QelPCode::Interpreter::Context context(nullptr);
  context.setFootprint("F");
  structure().setCurrentContext(&context);
  record("a", "1");
  record("gone", "2");
  record(nullptr, "3");
  close();
  structure().setCurrentContext(nullptr);
  gone->getResourceFactory()->deleteResource(gone);  // records its deletion in a new history
  EXPECT_EQ(2u, structure().getNumOfHistories());
  EXPECT_EQ(4u, structure().getNumOfHistoryRecords()) << "above the limit: the next message discards";
  record("a", "4");
  ASSERT_EQ(1u, structure().getNumOfHistories());
  EXPECT_EQ(2u, structure().getNumOfHistoryRecords());
  EXPECT_EQ(1u, num(a, "history/discarded"));
  EXPECT_EQ("1006d010100000000 F", txt(a, "history/discarded"));
  // Only the open history is left: it keeps growing.
  for (const char* m : {"5", "6", "7", "8"}) record("a", m);
  EXPECT_EQ(1u, structure().getNumOfHistories());
  EXPECT_EQ(6u, structure().getNumOfHistoryRecords());
}

// A history begun in the second of a discarded one takes the token after the
// newest, so it sorts last, and the limit then discards the closed history
// before it; the clock going back leaves the open history first, and the
// limit still takes the closed one.
TEST_F(HistoryTest, ANewHistorySortsLastAndTheLimitTakesTheClosedOnes) {
  SettableClock clock(SettableClock::at(2009, 1, 1, 12));
  structure().setMaxNumOfHistoryRecordsForTest(3);
  record("a", "1");
  close();
  for (const char* m : {"2", "3", "4", "5"}) record("a", m);  // the fifth discards the first history
  close();
  ASSERT_EQ(1u, structure().getNumOfHistories());
  record("a", "6");
  EXPECT_EQ(3u, structure().getCurrentHistory()->getToken());
  EXPECT_EQ(1u, structure().getNumOfHistories());
  EXPECT_EQ(1u, structure().getNumOfHistoryRecords());
  close();

  for (const char* m : {"7", "8", "9"}) record("a", m);
  close();
  clock.advance(-60);
  record("a", "10");  // discards the history of "6"
  EXPECT_EQ(2u, structure().getNumOfHistories());
  EXPECT_EQ(4u, structure().getNumOfHistoryRecords());
  record("a", "11");  // and then the one of "7" to "9"
  EXPECT_EQ(1u, structure().getNumOfHistories());
  EXPECT_EQ(2u, structure().getNumOfHistoryRecords());
}

// A discarded history of many messages gives each of its uses back once: a
// text only it held leaves the dictionary, one repeated in it goes with its
// last record, one also held elsewhere stays with that use alone.
TEST_F(HistoryTest, DiscardingALongHistoryReleasesEachUseOnce) {
  structure().setMaxNumOfHistoryRecordsForTest(10);
  QelImmStr held = str("held elsewhere");
  std::vector<std::string> unique;
  for (int i = 0; i < 300; ++i) {
    switch (i % 4) {
      case 0:
        unique.push_back("line " + std::to_string(i));
        record(i % 8 == 0 ? "r" : nullptr, unique.back().c_str());
        break;
      case 1:
        record(nullptr, "repeated");
        break;
      case 2:
        structure().recordHistory(nullptr, held.getHandle(), 1, 2, 0);
        break;
      default:
        structure().recordHistory(str("r").getHandle(), nullptr, 1, 2, 0);
        break;
    }
  }
  close();
  EXPECT_EQ(76u, QelImmStr::getUsage(held.getHandle()));
  record(nullptr, "next");
  ASSERT_EQ(1u, structure().getNumOfHistories());
  EXPECT_EQ(1u, QelImmStr::getUsage(held.getHandle()));
  EXPECT_EQ(nullptr, structure().locateHandle("repeated"));
  for (const std::string& text : unique) EXPECT_EQ(nullptr, structure().locateHandle(text.c_str())) << text;
  EXPECT_EQ(1u, structure().getNumOfHistoryRecords());
}

// While a bind runs, a bind line waits for the next before it is interned
// and recorded; every reader of the dictionary or the histories, and every
// release that would destroy a handle of the same text, sees it as if it
// had gone in at once.
TEST_F(HistoryTest, WaitingBindLinesGoInBeforeAnyoneLooks) {
  structure().letBindLinesWait(true);
  structure().recordBindLine(1, "bind a");
  EXPECT_NE(nullptr, structure().locateHandle("bind a"));
  structure().recordBindLine(1, "bind b");
  ASSERT_EQ(1u, all().size());
  EXPECT_NE(std::string::npos, all()[0].find("|bind b}"));
  structure().recordBindLine(4, "bind c");
  record("r", "resource message");
  structure().recordBindLine(1, "bind d");

  // A text held elsewhere and released while a line of it waits: the line
  // takes the same handle, which stays.
  QelImmStr held = str("shared text");
  QelImmStr::Handle* hShared = held.getHandle();
  structure().recordBindLine(1, "shared text");
  held.setToNull();
  EXPECT_EQ(hShared, structure().locateHandle("shared text"));
  EXPECT_EQ(1u, QelImmStr::getUsage(hShared));

  structure().recordBindLine(1, "bind e");
  structure().letBindLinesWait(false);
  const std::vector<std::string> rows = all();
  ASSERT_EQ(1u, rows.size());
  size_t at = 0;
  for (const char* text : {"|bind a}", "|bind b}", "|bind c}", "r|resource message}", "|bind d}", "|shared text}",
                           "|bind e}"}) {
    const size_t next = rows[0].find(text, at);
    ASSERT_NE(std::string::npos, next) << text << " in " << rows[0];
    at = next;
  }
  EXPECT_EQ(7u, structure().getNumOfHistoryRecords());
  // Outside a bind a line goes in at once.
  structure().recordBindLine(1, "bind f");
  EXPECT_EQ(8u, structure().getNumOfHistoryRecords());
}

// Many more lines than wait at a time, repeated near and far, among other
// records, past the record limit (the line that passes it discards the
// older history while younger ones would wait): waiting or not, the same
// trace, the same records, the same history file (its texts laid out by
// the handles' issue order) and the same discarded mark.
TEST_F(HistoryTest, ManyWaitingBindLinesGoInAsTheyWouldAtOnce) {
  SettableClock clock(SettableClock::at(2009, 10, 28, 14, 47, 10));
  Res* a = make("a");
  structure().setMaxNumOfHistoryRecordsForTest(40);
  struct Outcome {
    std::vector<std::string> trace;
    std::vector<uint32_t> histories;  // after each line
    std::vector<std::string> rows;
    std::string file;
    std::string discarded;
    uint32_t uRecords = 0;
  };
  const auto run = [&](bool fWait) {
    qel_host_history_trace_clear();
    for (const char* m : {"1", "2", "3", "4", "5"}) record("a", m);
    close();
    record(nullptr, "opens");
    Outcome o;
    structure().letBindLinesWait(fWait);
    for (int i = 0; i < 90; ++i) {
      const std::string line = "line " + std::to_string(i % 37 < 20 ? i : i % 7);
      structure().recordBindLine(i % 3 + 1, line.c_str());
      if (i == 30) record("a", "among the lines");
      o.histories.push_back(structure().getNumOfHistories());
    }
    structure().letBindLinesWait(false);
    o.rows = all();
    o.uRecords = structure().getNumOfHistoryRecords();
    close();
    o.file = readFile();
    o.discarded = txt(a, "history/discarded");
    for (unsigned i = 0; i < qel_host_history_trace_count(); ++i)
      o.trace.push_back(qel_host_history_trace_line(i, nullptr, nullptr));
    structure().cleanupHistories();
    return o;
  };
  const Outcome atOnce = run(false);
  const Outcome waiting = run(true);
  ASSERT_EQ(1u, atOnce.rows.size()) << "the older history was discarded";
  EXPECT_EQ(92u, atOnce.uRecords);
  EXPECT_EQ(atOnce.trace, waiting.trace);
  EXPECT_EQ(atOnce.histories, waiting.histories);
  EXPECT_EQ(atOnce.rows, waiting.rows);
  EXPECT_EQ(atOnce.uRecords, waiting.uRecords);
  EXPECT_EQ(atOnce.file, waiting.file);
  EXPECT_FALSE(atOnce.discarded.empty());
  EXPECT_EQ(atOnce.discarded, waiting.discarded);
  EXPECT_EQ(nullptr, structure().locateHandle("line 5")) << "every use went with the histories";
}

// Lines kept aside through a whole bind: the closing writes them where
// they are, a text made between them (the footprint) and one held before
// them keep their places in the file's issue order, a lookup of a kept text
// finds its entry, and the history goes with its lines unrecorded when the
// limit discards it. Kept or not: the same trace, file, counts and rows.
TEST_F(HistoryTest, KeptBindLinesAreReadWhereTheyAreAndGoWithTheirHistory) {
  SettableClock clock(SettableClock::at(2009, 10, 28, 14, 47, 10));
  struct Outcome {
    std::vector<std::string> trace;
    std::string file;
    std::vector<uint32_t> records;  // after each step
    std::vector<std::string> rows;
    unsigned uEntriesAdded = 0;
    unsigned uHeldUsage = 0;
  };
  const auto run = [&](bool fKeep) {
    qel_host_history_trace_clear();
    structure().setMaxNumOfHistoryRecordsForTest(30);
    Outcome o;
    QelImmStr held = str("held text");
    record("a", "before");
    close();
    record(nullptr, "opens");
    const unsigned uEntries = structure().numberOfEntries();
    structure().letBindLinesWait(fKeep);
    for (int i = 0; i < 50; ++i) {
      const std::string line = "line " + std::to_string(i % 11 < 6 ? i : i % 4);
      structure().recordBindLine(1, i == 17 ? "held text" : line.c_str());
      if (i == 20) structure().setHistoryFootprint("made between the lines");
      o.records.push_back(structure().getNumOfHistoryRecords());
    }
    structure().letBindLinesWait(false);
    close();
    o.file = readFile();
    o.uHeldUsage = QelImmStr::getUsage(held.getHandle());
    EXPECT_NE(nullptr, structure().locateHandle("line 3"));
    o.uEntriesAdded = structure().numberOfEntries() - uEntries;
    record(nullptr, "next");  // discards the first history
    record(nullptr, "again");  // and the one of the lines
    o.records.push_back(structure().getNumOfHistoryRecords());
    o.rows = all();
    EXPECT_EQ(nullptr, structure().locateHandle("line 3"));
    for (unsigned i = 0; i < qel_host_history_trace_count(); ++i)
      o.trace.push_back(qel_host_history_trace_line(i, nullptr, nullptr));
    structure().cleanupHistories();
    return o;
  };
  const Outcome atOnce = run(false);
  const Outcome kept = run(true);
  EXPECT_EQ(2u, atOnce.records.back()) << "both older histories discarded";
  EXPECT_EQ(2u, atOnce.uHeldUsage);
  EXPECT_EQ(atOnce.trace, kept.trace);
  EXPECT_EQ(atOnce.file, kept.file);
  EXPECT_EQ(atOnce.records, kept.records);
  EXPECT_EQ(atOnce.rows, kept.rows);
  EXPECT_EQ(atOnce.uEntriesAdded, kept.uEntriesAdded);
  EXPECT_EQ(atOnce.uHeldUsage, kept.uHeldUsage);
}

// Kept texts of every size: empty, around the string classes, longer than
// a chunk of records, and enough of them to fill several chunks, each used
// again later, in more lines than a block of kept lines holds; the file and
// rows are those of lines recorded at once.
TEST_F(HistoryTest, KeptBindLinesOfEverySizeAreWrittenAsAtOnce) {
  SettableClock clock(SettableClock::at(2009, 10, 28, 14, 47, 10));
  std::vector<std::string> lines;
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{43}, size_t{44}, size_t{511}, size_t{512},
                   size_t{513}, size_t{3} << 20})
    lines.push_back(std::string(n, static_cast<char>('a' + n % 26)));
  for (int i = 0; i < 70000; ++i)
    lines.push_back("line " + std::to_string(i % 5 < 2 && i > 100 ? i - 97 : i) + std::string(i % 61, 'x'));
  lines.push_back(lines[9]);
  lines.push_back(lines[0]);
  // A text the dictionary holds throughout: its lines are its entry's.
  const QelImmStr held(lines[20].c_str(), &structure());
  // Given whole, or (fPieces) as the binder gives its lines: in pieces of
  // known length, here up to three, the first and last at times empty.
  const auto run = [&](bool fKeep, bool fPieces = false) {
    record(nullptr, "opens");
    structure().letBindLinesWait(fKeep);
    for (size_t k = 0; k < lines.size(); ++k) {
      const std::string& line = lines[k];
      if (!fPieces) {
        structure().recordBindLine(1, line.c_str());
        continue;
      }
      const size_t a = std::min(line.size(), k % 3 == 0 ? 0 : k % 11);
      const size_t b = std::max(a, line.size() - std::min(line.size() - a, k % 5 == 0 ? 0 : k % 19));
      const QelTextPiece pieces[] = {{line.data(), a}, {line.data() + a, b - a}, {line.data() + b, line.size() - b}};
      structure().recordBindLine(pieces, 3, line.size());
    }
    structure().letBindLinesWait(false);
    const uint32_t uRecords = structure().getNumOfHistoryRecords();
    close();
    std::pair<std::string, std::vector<std::string>> o{readFile(), all()};
    EXPECT_EQ(uRecords, structure().getNumOfHistoryRecords());
    structure().cleanupHistories();
    return o;
  };
  const auto atOnce = run(false);
  const auto kept = run(true);
  EXPECT_GT(atOnce.first.size(), size_t{3} << 20);
  EXPECT_TRUE(atOnce.first == kept.first);
  EXPECT_TRUE(atOnce.second == kept.second);
  for (bool fKeep : {false, true}) {
    const auto inPieces = run(fKeep, true);
    EXPECT_TRUE(atOnce.first == inPieces.first) << fKeep;
    EXPECT_TRUE(atOnce.second == inPieces.second) << fKeep;
  }
}

// The layouts: the work-item layout writes one row per history (a history
// without a selected message none, unless nothing is selected); the
// resource layout a row per resource; the sequence layout attributes only.
TEST_F(HistoryTest, QueryLayoutsAndSelections) {
  SettableClock clock(SettableClock::at(2009, 1, 1));
  Res* a = make("a");
  Res* b = make("b");
  record("b", "b1");
  record("a", "a1");
  record(nullptr, "g1");
  record("b", "b2");
  close();
  record("b", "b3");
  close();
  structure().addOrReplaceHistory(new History(History::Key(1, 0, 1), nullptr));  // oldest, no messages
  QelResource::ResourceSet selA;
  selA.add(a);

  EXPECT_EQ((std::vector<std::string>{"1|", "1| {b|b1} {a|a1} {|g1} {b|b2}", "2| {b|b3}"}), all());
  EXPECT_EQ((std::vector<std::string>{"1| {a|a1}"}), all(History::scopeWorkitem, History::Selection::of(&selA)));
  EXPECT_EQ((std::vector<std::string>{"1|", "1| {|g1}", "2|"}),
            all(History::scopeWorkitem, History::Selection::global()));
  std::vector<std::string> byResource = all(History::scopeResource);
  std::sort(byResource.begin() + 0, byResource.end());
  EXPECT_EQ((std::vector<std::string>{"1|| {g1}", "1||a {a1}", "1||b {b1} {b2}", "2||b {b3}"}), byResource);
  EXPECT_EQ((std::vector<std::string>{"1||a {a1}"}), all(History::scopeResource, History::Selection::of(&selA)));
  EXPECT_EQ((std::vector<std::string>{"1|", "1|", "2|"}), all(History::scopeSequence));
  (void)b;
}

// Messages that follow one another to one resource history share a record
// of the recording order: every layout, selection, count and the history
// file still see each message in its place.
TEST_F(HistoryTest, RunsOfMessagesKeepTheirPlacesInEveryWalk) {
  SettableClock clock(SettableClock::at(2009, 1, 1));
  Res* a = make("a");
  make("b");
  const uint32_t uBefore = structure().getNumOfHistoryRecords();
  for (const char* m : {"g1", "g2", "g3"}) record(nullptr, m);
  for (const char* m : {"a1", "a2"}) record("a", m);
  record(nullptr, "g4");
  for (const char* m : {"b1", "b2", "b3"}) record("b", m);
  record("a", "a3");
  EXPECT_EQ(structure().getNumOfHistoryRecords(), uBefore + 10);
  EXPECT_EQ(structure().getCurrentHistory()->numberOfRecords(), 10u);
  EXPECT_EQ((std::vector<std::string>{"1| {|g1} {|g2} {|g3} {a|a1} {a|a2} {|g4} {b|b1} {b|b2} {b|b3} {a|a3}"}), all());
  QelResource::ResourceSet selA;
  selA.add(a);
  EXPECT_EQ((std::vector<std::string>{"1| {a|a1} {a|a2} {a|a3}"}),
            all(History::scopeWorkitem, History::Selection::of(&selA)));
  EXPECT_EQ((std::vector<std::string>{"1| {|g1} {|g2} {|g3} {|g4}"}),
            all(History::scopeWorkitem, History::Selection::global()));
  close();
  const std::string file = readFile();
  EXPECT_LT(file.find("g3"), file.find("a1"));
  EXPECT_LT(file.find("b3"), file.find("a3"));
  // A cleared history takes all its messages out of the count.
  EXPECT_EQ(1, structure().clearHistory(History::Selection::all(), 0, 0, 0, 0, 0));
  EXPECT_EQ(structure().getNumOfHistoryRecords(), uBefore);
}

// The image of a structure whose histories record() made, the current one
// ended at a fixed stamp.
template <class Record>
QelPersistent::Storage::MemoryImage savedHistories(Record record) {
  using QelPersistent::Storage;
  Storage::MemoryImage image;
  Storage::registerStore(QelPersistent::SLOT_STRUCTURE_HISTORY, &QelPersistentStore<History>::create);
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  QelStructure* s = QelStructure::current;
  s->setHistoryFileDirectory("/nonexistent-hist108");
  record(s);
  s->getCurrentHistory()->recordEnd(QelTime::Stamp(7, 8));
  storage.updateStores();
  storage.recordImage(image);
  QelStructure::destroyInstance();
  return image;
}

// Saved runs come back as the messages in their order.
TEST(HistoryPersistence, RunsOfMessagesAreSavedAndRestoredInOrder) {
  using QelPersistent::Storage;
  const Storage::MemoryImage image = savedHistories([](QelStructure* s) {
    for (const char* m : {"g1", "g2"}) s->recordHistory(nullptr, m);
    for (const char* m : {"b1", "b2", "b3"}) s->recordHistory(QelImmStr("b", s).getHandle(), m);
    s->recordHistory(nullptr, "g3");
  });
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  QelStructure* s = QelStructure::current;
  ASSERT_TRUE(storage.loadImage(image));
  storage.restore();
  EXPECT_EQ(6u, s->getNumOfHistoryRecords());
  QueryTable q({0x8010}, {0x1011, 0x8071}, History::scopeWorkitem);
  EXPECT_EQ(1, s->queryHistory(q.table, History::Selection::all(), 0, 0, 0, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"1 {|g1} {|g2} {b|b1} {b|b2} {b|b3} {|g3}"}), tableRows(q.read(), 1));
  QelStructure::destroyInstance();
}

// Kept bind lines are saved as if they had gone in at once: their texts
// among the entries in the order they came, before an entry made after
// them (the footprint), and the history with its records in order.
TEST(HistoryPersistence, KeptBindLinesAreSavedAsRecordedAtOnce) {
  using QelPersistent::Storage;
  // Both images stamp their records from one fixed second.
  SettableClock clock(SettableClock::at(2009, 10, 28, 14, 47, 10));
  const auto image = [](bool fKeep) {
    return savedHistories([fKeep](QelStructure* s) {
      s->recordHistory(nullptr, "opens");
      s->letBindLinesWait(fKeep);
      for (const char* m : {"k1", "k2", "opens", "k1", "k3"}) s->recordBindLine(1, m);
      s->setHistoryFootprint("made after the lines");
      s->letBindLinesWait(false);
    });
  };
  const Storage::MemoryImage atOnce = image(false);
  const Storage::MemoryImage kept = image(true);
  EXPECT_EQ(atOnce.images, kept.images);
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  QelStructure* s = QelStructure::current;
  ASSERT_TRUE(storage.loadImage(kept));
  storage.restore();
  QueryTable q({0x8010, 0x8061}, {0x1011, 0x8071}, History::scopeWorkitem);
  EXPECT_EQ(1, s->queryHistory(q.table, History::Selection::all(), 0, 0, 0, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"1|made after the lines {|opens} {|k1} {|k2} {|opens} {|k1} {|k3}"}),
            tableRows(q.read(), 1));
  QelStructure::destroyInstance();
}

// Token 0xFFFFFFFF the open history, another token one history by its key,
// token 0 a range by begin stamp: from inclusive, to exclusive.
TEST_F(HistoryTest, TokensAndRangesChooseHistories) {
  SettableClock clock(SettableClock::at(2009, 1, 1, 0, 0, 10));
  const uint32_t uDate = (109u << 16) | (1 << 8) | 1;  // clock years count from 1900
  const uint32_t t10 = 10000, t20 = 20000;
  record(nullptr, "x");
  close();
  record(nullptr, "y");
  close();
  clock.advance(10);
  record(nullptr, "z");
  const History::Selection all = History::Selection::all();
  int n = -1;
  EXPECT_EQ((std::vector<std::string>{"1| {|z}"}), query(History::scopeWorkitem, all, 0xFFFFFFFFu, 0, 0, 0, 0, &n));
  EXPECT_EQ(1, n);
  EXPECT_EQ((std::vector<std::string>{"2| {|y}"}), query(History::scopeWorkitem, all, 2, uDate, t10, 0, 0, &n));
  EXPECT_EQ((std::vector<std::string>{}), query(History::scopeWorkitem, all, 3, uDate, t10, 0, 0, &n));
  EXPECT_EQ(0, n);
  struct Case {
    uint32_t fromDate, fromTime, toDate, toTime;
    std::vector<std::string> rows;
  } cases[] = {
      {0, 0, 0, 0, {"1|", "2|", "1|"}},
      {uDate, t10, uDate, t10, {}},
      {uDate, t10, uDate, t20, {"1|", "2|"}},
      {uDate, t20, 0, 0, {"1|"}},
      {0, 0, uDate, t20, {"1|", "2|"}},
      {uDate, t20 + 1, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fromTime) + " to " + std::to_string(c.toTime));
    EXPECT_EQ(c.rows, query(History::scopeSequence, all, 0, c.fromDate, c.fromTime, c.toDate, c.toTime, &n));
    EXPECT_EQ(c.rows.empty() ? 0 : 1, n);
  }
}

// Clearing with a selection deletes every history that names a selected
// resource, with all its messages, and keeps the others; the count follows.
TEST_F(HistoryTest, ClearingDeletesWholeHistoriesThatNameASelectedResource) {
  Res* a = make("a");
  make("b");
  record("a", "a1");
  record("b", "b1");
  close();
  record("b", "b2");
  close();
  record("a", "a2");  // the open one
  QelResource::ResourceSet selA;
  selA.add(a);
  EXPECT_EQ(1, structure().clearHistory(History::Selection::of(&selA), 0, 0, 0, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"2| {b|b2}"}), all()) << "tokens differ only within one second";
  EXPECT_EQ(nullptr, structure().getCurrentHistory());
  EXPECT_EQ(1u, structure().getNumOfHistoryRecords());
  EXPECT_EQ(0, structure().clearHistory(History::Selection::of(&selA), 0, 0, 0, 0, 0));
  EXPECT_EQ(0, structure().clearHistory(History::Selection::all(), 0xFFFFFFFFu, 0, 0, 0, 0));
  EXPECT_EQ(1, structure().clearHistory(History::Selection::all(), 0, 0, 0, 0, 0));
  EXPECT_EQ(0u, structure().getNumOfHistories());
  EXPECT_EQ(0u, structure().getNumOfHistoryRecords());
}

// The walk for a resource gives its messages, oldest history first; without
// a resource the global messages and those of deleted resources.
TEST_F(HistoryTest, TheWalkGivesAResourcesMessagesOrTheGlobalOnes) {
  Res* a = make("a");
  Res* gone = make("gone");
  record("a", "a1");
  record("gone", "x1");
  record(nullptr, "g1");
  close();
  structure().setHistoryFootprint("ignored: none open");
  record("a", "a2");
  gone->getResourceFactory()->deleteResource(gone);
  struct Walk {
    std::vector<std::string> seen;
    size_t stopAfter = 100;
  };
  auto collect = [](uint32_t uToken, uint32_t, uint32_t, uint32_t uEndDate, uint32_t, const char* szFootprint,
                    const char* szMessage, void* p) {
    Walk* w = static_cast<Walk*>(p);
    w->seen.push_back(std::to_string(uToken) + (uEndDate != 0 ? " closed " : " open ") +
                      (szFootprint ? szFootprint : "-") + " " + szMessage);
    return w->seen.size() < w->stopAfter ? 1 : 0;
  };
  Walk w;
  EXPECT_EQ(1, structure().forEachResourceHistoryMsg(a, collect, &w));
  std::vector<std::string> forA = w.seen;
  ASSERT_EQ(2u, forA.size());
  EXPECT_NE(std::string::npos, forA[0].find(" closed - a1"));
  EXPECT_NE(std::string::npos, forA[1].find(" open - a2"));
  Walk g;
  EXPECT_EQ(1, structure().forEachResourceHistoryMsg(nullptr, collect, &g));
  ASSERT_EQ(3u, g.seen.size());
  EXPECT_NE(std::string::npos, g.seen[2].find("QELL6287I Resource deleted"));
  Walk stop;
  stop.stopAfter = 1;
  EXPECT_EQ(0, structure().forEachResourceHistoryMsg(nullptr, collect, &stop));
  EXPECT_EQ(1u, stop.seen.size());
}

// The file holds the closed history alone, as the work-item layout of a
// response; a work item without messages leaves it as it was; a symbolic
// link in its place is replaced, not followed.
TEST_F(HistoryTest, TheHistoryFileHoldsTheLastClosedHistory) {
  SettableClock clock(SettableClock::at(2009, 10, 28, 14, 47, 10));
  close();
  EXPECT_EQ("", readFile());
  record("r", "one");
  record(nullptr, "two");
  structure().setHistoryFootprint("fp");
  clock.advance(5);
  close();
  const std::string bytes = readFile();
  ASSERT_FALSE(bytes.empty());
  outmsg_test::ReadVector v = outmsg_test::readBack(bytes.data(), bytes.size());
  EXPECT_EQ(0u, v.retCode);
  EXPECT_EQ(0u, v.reason);
  ASSERT_EQ(1u, v.tables.size());
  EXPECT_EQ(0x80000602u, v.tables[0].id);
  EXPECT_EQ(0x80000602u, v.tables[0].scope);
  EXPECT_EQ((std::vector<std::string>{"1|" + std::to_string(0x6d0a1cu) + "|" + std::to_string(0x0e2f2710u) + "|" +
                                      std::to_string(0x6d0a1cu) + "|" + std::to_string(0x0e2f3a98u) +
                                      "|fp {r|one} {|two}"}),
            tableRows(v, 0x80000602u));
  EXPECT_EQ(nullptr, structure().getCurrentHistory());

  close();
  EXPECT_EQ(bytes, readFile()) << "nothing recorded: the file stays";

  // A link where the file goes is replaced; its target stays untouched.
  const std::string target = dir + "/target";
  { std::ofstream(target) << "keep"; }
  unlink((dir + "/" + QelStructure::kHistoryFileName).c_str());
  ASSERT_EQ(0, symlink(target.c_str(), (dir + "/" + QelStructure::kHistoryFileName).c_str()));
  record(nullptr, "three");
  close();
  EXPECT_EQ("keep", readFile("target"));
  struct stat st = {};
  ASSERT_EQ(0, lstat((dir + "/" + QelStructure::kHistoryFileName).c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ("", readFile("target").substr(4));
}

// A harvesting evaluation cycle closes the history and writes the file; one
// without harvesting leaves it open.
// The history file holds the bytes of the same vector handed to a sink piece
// by piece, its check word included: for a file smaller than one of the
// writes it is gathered into, and for one far larger.
TEST_F(HistoryTest, TheHistoryFileHoldsTheVectorByteForByte) {
  struct MemorySink : QelDataVector::OutMsg::Sink {
    std::string bytes;
    bool write(const void* pData, size_t uBytes) override {
      bytes.append(static_cast<const char*>(pData), uBytes);
      return true;
    }
    bool patch(size_t uOffset, const void* pData, size_t uBytes) override {
      if (uOffset + uBytes > bytes.size()) return false;
      bytes.replace(uOffset, uBytes, static_cast<const char*>(pData), uBytes);
      return true;
    }
  };
  SettableClock clock(SettableClock::at(2011, 3, 4, 5, 6, 7));
  for (const int nRecords : {3, 6000}) {
    SCOPED_TRACE(nRecords);
    for (int i = 0; i < nRecords; ++i) {
      const std::string text = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x');
      record(i % 3 == 0 ? "r" : nullptr, i % 5 == 1 ? "again" : text.c_str());
    }
    close();
    const std::string bytes = readFile();
    if (nRecords > 1000) {
      EXPECT_GT(bytes.size(), 4u * 64 * 1024);
    }

    // The closed history, the only one, queried into a vector of the file's
    // table.
    MemorySink sink;
    QelDataVector::OutMsg response(nullptr, request.get(), &structure(), nullptr, 0, 0);
    QelDataVector::OutMsg::Table* pTable = response.addTable(
        reinterpret_cast<const QelDataVector::TableDescriptor*>(QelStructure::cv_historyTableDescriptorData),
        nullptr, 0);
    ASSERT_EQ(1, structure().queryHistory(pTable, History::Selection::all(), 0, 0, 0, 0, 0));
    ASSERT_TRUE(response.externalizeTo(sink, 0, 0, 0));
    EXPECT_TRUE(sink.bytes == bytes) << sink.bytes.size() << " / " << bytes.size();

    outmsg_test::ReadVector v = outmsg_test::readBack(bytes.data(), bytes.size());
    const std::vector<std::string> rows = tableRows(v, 0x80000602u);
    ASSERT_EQ(1u, rows.size());
    size_t uBlocks = 0;
    for (size_t at = rows[0].find(" {"); at != std::string::npos; at = rows[0].find(" {", at + 1)) ++uBlocks;
    EXPECT_EQ(static_cast<size_t>(nRecords), uBlocks);
    const int iLast = nRecords - 1;
    EXPECT_NE(std::string::npos, rows[0].find("|line " + std::to_string(iLast) + std::string(iLast % 97, 'x') + "}"));
    ASSERT_EQ(1, structure().clearHistory(History::Selection::all(), 0, 0, 0, 0, 0));
  }
}

TEST_F(HistoryTest, TheHarvestingCycleClosesTheHistory) {
  QelPCode::Interpreter::Context context(nullptr);
  record(nullptr, "m");
  structure().evaluate(&context, 0);
  EXPECT_NE(nullptr, structure().getCurrentHistory());
  EXPECT_EQ("", readFile());
  structure().evaluate(&context, 1);
  EXPECT_EQ(nullptr, structure().getCurrentHistory());
  EXPECT_NE("", readFile());
  EXPECT_EQ(nullptr, structure().locateResourceHistory(nullptr)) << "no history is open";
}

// A directory that cannot take the file: the history still closes, and the
// failure is traced once.
TEST_F(HistoryTest, AFailedOpenIsTracedOnce) {
  structure().setHistoryFileDirectory((dir + "/missing").c_str());
  for (int i = 0; i < 3; ++i) {
    record(nullptr, "m");
    close();
    EXPECT_EQ(nullptr, structure().getCurrentHistory());
  }
  unsigned int uTraced = 0;
  for (unsigned i = 0; i < qel_host_trace_count(); ++i)
    if (std::string(qel_host_trace_line(i, nullptr, nullptr)).find("history file") != std::string::npos) ++uTraced;
  EXPECT_EQ(1u, uTraced);
}

// An allocation failing anywhere in closing a history, the file's
// temporary open or not yet made, reaches the caller and leaves the last
// file as it was, no temporary and no open descriptor.
TEST_F(HistoryTest, AFailedWriteLeavesTheLastFileAndNoTemporaryOrDescriptor) {
  using qel::testsupport::TempDir;
  record(nullptr, "old");
  close();
  const std::string old = readFile();
  ASSERT_FALSE(old.empty());
  const size_t uDescriptors = TempDir::list("/proc/self/fd").size();
  const int nFailures = qel::testsupport::failEachAllocation(
      [&] {
        record(nullptr, "new");
        close();
      },
      [&] {
        EXPECT_EQ(std::vector<std::string>{QelStructure::kHistoryFileName}, TempDir::list(dir));
        EXPECT_EQ(uDescriptors, TempDir::list("/proc/self/fd").size());
        EXPECT_EQ(old, readFile());
      });
  EXPECT_GT(nFailures, 0);
  EXPECT_EQ(std::vector<std::string>{QelStructure::kHistoryFileName}, TempDir::list(dir));
  EXPECT_EQ(uDescriptors, TempDir::list("/proc/self/fd").size());
  EXPECT_NE(std::string::npos, readFile().find("new"));
}

// Saved with records in recording order, footprint and stamps; a restored
// history replaces one of its key, and its records count.
TEST(HistoryPersistence, RestoredHistoriesKeepTheirRecordsAndReplaceNamesakes) {
  using QelPersistent::Storage;
  History::Key key;
  const Storage::MemoryImage image = savedHistories([&key](QelStructure* s) {
    s->recordHistory(QelImmStr("b", s).getHandle(), "b1");
    s->recordHistory(nullptr, "g1");
    s->recordHistory(QelImmStr("a", s).getHandle(), "a1");
    s->recordHistory(QelImmStr("b", s).getHandle(), "b2");
    s->setHistoryFootprint("saved");
    key = s->getCurrentHistory()->getKey();
  });
  Storage storage{QelPersistent::MEDIA_FILES, 4000};
  QelStructure::createInstance();
  QelStructure* s = QelStructure::current;
  s->addOrReplaceHistory(new History(key, nullptr));
  ASSERT_TRUE(storage.loadImage(image));
  storage.restore();
  EXPECT_EQ(1u, s->getNumOfHistories());
  EXPECT_EQ(4u, s->getNumOfHistoryRecords());
  {
    QueryTable q({0x8010, 0x8040, 0x8050, 0x8061}, {0x1011, 0x8071}, History::scopeWorkitem);
    EXPECT_EQ(1, s->queryHistory(q.table, History::Selection::all(), 0, 0, 0, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"1|7|8|saved {b|b1} {|g1} {a|a1} {b|b2}"}), tableRows(q.read(), 1));
  }
  QelStructure::destroyInstance();
}

}  // namespace
