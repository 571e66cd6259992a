/*
 * Runs both ends of the link between the host and a publisher program. The reader tests feed byte
 * streams of markers and raw row records to PubExternal, from a file or through a pipe in small
 * pieces, and compare the messages that come out. The writer tests start real shell scripts and
 * check the bytes, arguments, exit codes and restarts. The last tests put a file on standard input
 * and let processStream pass its rows to a queue or to the entry defined here. Scripts are child
 * processes, so tests wait for them before reading what they wrote.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PubData.h"
#include "PubExternal.h"
#include "PubMQ.h"
#include "PubModule.h"
#include "files.h"
#include "pub_test_host.h"
#include "temp_dir.h"

// The program side publishes through the program's own entry when it has no queue.
namespace {
// Messages received by the entry below, in order of arrival; a test that uses it clears it first.
std::vector<std::string> gDirect;
}
extern "C" int pub_plugin_publish(void*, void* event) {
  const char* r = qel_evt_getTableRowStrVal(static_cast<qel_evt_table_row_t*>(event), PUB_COL_MESSAGE);
  // The text is copied, since the row may not outlive the call; a row without a message is kept as
  // an empty text so that it still counts.
  gDirect.push_back(r != nullptr ? r : "");
  return 0;
}

namespace {

using Bytes = std::string;

// Builds the record as it travels in the stream: the plain memory image of a row, PUB_RECORD_SIZE
// bytes long. The bytes are copied out before the row is deleted.
Bytes rowBytes(const char* message, int category = 21) {
  qel_evt_table_row_t* r = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
  PubData::setColumn(r, PUB_COL_CATEGORY, category, nullptr);
  PubData::setColumn(r, PUB_COL_MESSAGE, 0, message);
  Bytes b(reinterpret_cast<const char*>(r), PUB_RECORD_SIZE);
  PubData::deleteDVSTableRow(r);
  return b;
}

// The marker is the ten characters "alivealive"; it stands before each record and may also come
// alone.
const Bytes kMarker = PUB_ALIVE;

// The messages of the rows read from a stream of bytes.
std::vector<std::string> readAll(const std::string& dir, const Bytes& stream) {
  std::string path = dir + "/stream";
  qel::testsupport::writeFile(path, stream);
  int fd = open(path.c_str(), O_RDONLY);
  // buf and held carry bytes read but not yet used from one call to the next, so they must live as
  // long as the loop. rd is the separate buffer for each read.
  std::vector<char> buf(PUB_STREAM_BUFFER), rd(PUB_READ_BUFFER);
  size_t held = 0;
  std::vector<std::string> out;
  qel_evt_table_row_t* row = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
  while (PubExternal::getEventFromStream(row, buf.data(), buf.size(), &held, rd.data(), rd.size(), fd)) {
    const char* m = qel_evt_getTableRowStrVal(row, PUB_COL_MESSAGE);
    out.push_back(m != nullptr ? m : "<none>");
  }
  PubData::deleteDVSTableRow(row);
  close(fd);
  return out;
}

// The same through a pipe fed in pieces of the given size, so that reads end
// anywhere inside markers and records.
std::vector<std::string> readAllInPieces(const Bytes& stream, size_t piece) {
  int fds[2];
  if (pipe(fds) != 0) return {"<pipe>"};
  // The writer needs its own thread: a pipe holds only a limited number of bytes, so writing a
  // long stream before reading it would block for good.
  std::thread writer([&] {
    for (size_t at = 0; at < stream.size(); at += piece) {
      size_t n = std::min(piece, stream.size() - at);
      if (write(fds[1], stream.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    // Closing the write end gives the reader its end of file; without it the reading loop would
    // wait forever.
    close(fds[1]);
  });
  std::vector<char> buf(PUB_STREAM_BUFFER), rd(PUB_READ_BUFFER);
  size_t held = 0;
  std::vector<std::string> out;
  qel_evt_table_row_t* row = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
  while (PubExternal::getEventFromStream(row, buf.data(), buf.size(), &held, rd.data(), rd.size(), fds[0])) {
    const char* m = qel_evt_getTableRowStrVal(row, PUB_COL_MESSAGE);
    out.push_back(m != nullptr ? m : "<none>");
  }
  PubData::deleteDVSTableRow(row);
  // The writer is joined before the read end is closed, so it cannot write into a pipe without a
  // reader, and before the stream it refers to goes away.
  writer.join();
  close(fds[0]);
  return out;
}

class PubExternalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pubTestTraceOn();
    dir_ = tmp_.path;
    // Programs that outlive their intermediate process become our children.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  void TearDown() override {
    // Collects only children that have already ended and does not wait, so a script still running
    // cannot hold up the teardown.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  // A shell script program in the test directory.
  std::string program(const char* name, const std::string& body) {
    std::string p = dir_ + "/" + name;
    qel::testsupport::writeFile(p, "#!/bin/sh\n" + body + "\n");
    chmod(p.c_str(), 0755);
    return p;
  }
  // Waits for every program started so far to end.
  void waitPrograms() {
    // Blocks until no child is left. A program still waiting for input would hang the test here,
    // so it must end by itself or be stopped with stopExternProcess first.
    while (waitpid(-1, nullptr, 0) > 0) {
    }
  }
  qel::testsupport::TempDir tmp_{"pubtest"};
  std::string dir_;
  PubTraceCapture capture_;
};

TEST_F(PubExternalTest, ReaderTakesRecordsOnlyAtTheirBoundary) {
  Bytes inText = rowBytes("text with alivealive inside and " PUB_ALIVE);
  Bytes r1 = rowBytes("one"), r2 = rowBytes("two"), r3 = rowBytes("three");
  // A stream and the messages expected from it. In "cut record" 50000 bytes of the first row are
  // followed by a new marker: that row is dropped, and the next two must still be found. In
  // "marker in a text" the marker inside the message must not split the record.
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<std::string> want;
  } cases[] = {
      {"double marker", kMarker + kMarker + r1, {"one"}},
      {"leading junk", "xxalive" + kMarker + r1 + kMarker + r2, {"one", "two"}},
      {"marker in a text", kMarker + kMarker + inText + kMarker + r2,
       {"text with alivealive inside and alivealive", "two"}},
      {"cut record", kMarker + r1.substr(0, 50000) + kMarker + r2 + kMarker + r3, {"two", "three"}},
      {"short record", kMarker + r1.substr(0, PUB_RECORD_SIZE - 1), {}},
      {"junk between records", kMarker + r1 + "garbage" + kMarker + r2, {"one", "two"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readAll(dir_, c.stream), c.want) << c.what;
    // Pieces of 7 are shorter than the ten-character marker, so no marker arrives whole. A piece
    // three bytes longer than a record shifts the end of each read through the stream.
    for (size_t piece : {size_t{7}, size_t{4099}, size_t{PUB_RECORD_SIZE + 3}})
      EXPECT_EQ(readAllInPieces(c.stream, piece), c.want) << c.what << " in pieces of " << piece;
  }

  // One byte short of a record is not a record yet.
  Bytes s = kMarker + r1;
  // The starting value 99 shows that findEvent writes the position even when it finds nothing. It
  // must be 0 then, as the marker at the front has to be kept until the missing byte arrives.
  size_t at = 99;
  EXPECT_EQ(PubExternal::findEvent(s.data(), s.size() - 1, &at), 0);
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(PubExternal::findEvent(s.data(), s.size(), &at), 1);
  EXPECT_EQ(at, 0u);
}

TEST_F(PubExternalTest, RowsReadAreClampedAndTerminated) {
  Bytes r = rowBytes("m");
  auto* row = reinterpret_cast<qel_evt_table_row_t*>(r.data());
  // Counts that no real row can have: 5000 must come down to 83 and -3 up to 0, or later loops
  // over the columns would leave the table.
  row->colNum = 5000;
  row->colUsed = -3;
  // Fills the field to its last byte, leaving no terminator. The reader must put one in the last
  // place, which leaves one character less than the field size.
  memset(row->colTable[PUB_COL_MESSAGE].strVal, 'x', QEL_EVT_STRVAL_SIZE);
  memset(row->colTable[10].name, 'n', QEL_EVT_NAME_SIZE);
  std::vector<std::string> got = readAll(dir_, kMarker + r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::string(QEL_EVT_STRVAL_SIZE - 1, 'x'));
  qel_evt_table_row_t copy;
  // r still holds the raw values, since the reader worked on its own row, so sanitizeRow is
  // checked here on unchanged input.
  memcpy(&copy, r.data(), sizeof copy);
  PubExternal::sanitizeRow(&copy);
  EXPECT_EQ(copy.colNum, 83);
  EXPECT_EQ(copy.colUsed, 0);
  EXPECT_EQ(strlen(copy.colTable[10].name), QEL_EVT_NAME_SIZE - 1u);
}

TEST_F(PubExternalTest, ProgramGetsTheMarkerAndOneRecordPerEvent) {
  std::string out = dir_ + "/out";
  // The first argument is the configuration name, so passing the output path in its place makes
  // cat append all of its input to that file.
  std::string prog = program("rec", "exec cat >> \"$1\"");
  PubExternal ext("P1", out.c_str(), prog.c_str());
  EXPECT_EQ(ext.checkExternProcess(), 0);
  Bytes r1 = rowBytes("one"), r2 = rowBytes("two");
  EXPECT_EQ(ext.writeToExternProcess(r1.data()), 0);
  EXPECT_EQ(ext.writeToExternProcess(r2.data()), 0);
  // Stopping ends the program's input, which lets cat finish; the file is read only after the
  // wait, when it is complete.
  ext.stopExternProcess();
  waitPrograms();
  // The start itself sends one marker and each write sends another before its record, which
  // explains the two in front of the first row.
  EXPECT_EQ(qel::testsupport::readFile(out), kMarker + kMarker + r1 + kMarker + r2);
  EXPECT_TRUE(capture_.has("PubExternal::startExternProcess(end) publisher started."));
}

TEST_F(PubExternalTest, ArgumentsAndTestMode) {
  std::string args = dir_ + "/args";
  // Records the arguments, which are the configuration name, the publisher name and the test mode,
  // then exits with 3. In test mode the exit code is the result: 3 gives -1 and 0 gives 0.
  std::string prog = program("args", "echo \"$0|$1|$2|$3\" > " + args + "; exit 3");
  PubExternal fails("P1", "cfg.conf", prog.c_str());
  fails.setTestMode("true");
  EXPECT_EQ(fails.checkExternProcess(), -1);
  EXPECT_TRUE(capture_.has("PubExternal::startExternProcess(end) child exited with rc != 0"));
  EXPECT_EQ(qel::testsupport::readFile(args), prog + "|cfg.conf|P1|true\n");
  fails.stopExternProcess();
  std::string ok = program("ok", "exit 0");
  PubExternal passes("P1", "cfg.conf", ok.c_str());
  passes.setTestMode("true");
  EXPECT_EQ(passes.checkExternProcess(), 0);
  EXPECT_TRUE(capture_.has("PubExternal::checkExternProcess(end) publisher test done."));
  passes.stopExternProcess();
  // The shell kills itself, so it ends by a signal and has no exit code; this must count as a
  // failure too.
  std::string killed = program("killed", "kill -9 $$");
  PubExternal signalled("P1", "cfg.conf", killed.c_str());
  signalled.setTestMode("true");
  EXPECT_EQ(signalled.checkExternProcess(), -1);
  EXPECT_TRUE(capture_.has("PubExternal::startExternProcess(end) child failed"));
  signalled.stopExternProcess();
}

TEST_F(PubExternalTest, ADeadProgramIsRestartedOnceThenTheWriteFails) {
  std::string count = dir_ + "/starts";
  // Takes the first marker only, then ends.
  std::string prog = program("once", "echo x >> " + count + "; head -c 10 > /dev/null");
  PubExternal ext("P1", "cfg", prog.c_str());
  ASSERT_EQ(ext.checkExternProcess(), 0);
  // The program must be gone before the write, or the result would depend on which of the two is
  // faster.
  waitPrograms();
  capture_.clear();
  Bytes r = rowBytes("lost");
  // The write finds the program dead and starts it once more; the second one also ends after its
  // marker, so the write fails without a third start. That gives the two lines counted below.
  EXPECT_EQ(ext.writeToExternProcess(r.data()), -1);
  waitPrograms();
  EXPECT_TRUE(capture_.has("PubExternal::checkExternProcess() publisher restarted"));
  EXPECT_TRUE(capture_.has("PubExternal::writeToExternProcess(error) write error pipe"));
  EXPECT_EQ(qel::testsupport::readFile(count), "x\nx\n");
  // A program that cannot run: one restart attempt, and the write fails.
  std::string gone = dir_ + "/gone";
  PubExternal missing("P1", "cfg", gone.c_str());
  capture_.clear();
  int rc = missing.checkExternProcess();
  waitPrograms();
  // The start of a missing program may or may not report the failure; only when it returned 0 does
  // the write have to fail.
  if (rc == 0) {
    EXPECT_EQ(missing.writeToExternProcess(r.data()), -1);
  }
  missing.stopExternProcess();
  ext.stopExternProcess();
}

TEST_F(PubExternalTest, ChildPathIsSetInTheChildOnly) {
  std::string bin = dir_ + "/bin";
  mkdir(bin.c_str(), 0755);
  std::string seen = dir_ + "/seen";
  qel::testsupport::writeFile(bin + "/FindMe", "#!/bin/sh\necho \"$PATH\" > " + seen + "\n");
  chmod((bin + "/FindMe").c_str(), 0755);
  std::string before = getenv("PATH");
  // The program is a bare name, so it can be found only along the child's path, whose last
  // directory holds it.
  PubExternal ext("P1", "cfg", "FindMe");
  ext.setChildPath(("/bin:/usr/bin:" + bin).c_str());
  // Test mode makes the check wait for the program's end, so the file with its path is complete
  // when it is read.
  ext.setTestMode("true");
  EXPECT_EQ(ext.checkExternProcess(), 0);
  EXPECT_EQ(qel::testsupport::readFile(seen), "/bin:/usr/bin:" + bin + "\n");
  EXPECT_EQ(std::string(getenv("PATH")), before);
  ext.stopExternProcess();
}

// Collects the reasons and messages of the rows it publishes.
class Collector : public PubPublisher {
 public:
  // Called on the thread that runs the queue. It owns the row, so it copies the reason before
  // deleting it; rows without a reason show up as "-".
  void publish(void* event) override {
    auto* row = static_cast<qel_evt_table_row_t*>(event);
    const char* reason = qel_evt_getTableRowStrVal(row, PUB_COL_REASON);
    std::lock_guard<std::mutex> g(lock);
    got.push_back(reason != nullptr ? reason : "-");
    PubData::deleteDVSTableRow(row);
  }
  std::mutex lock;
  std::vector<std::string> got;
};

Bytes amRow(int which, const char* domain) {
  qel_evt_table_row_t* r = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
  // Mode 1 keeps AutomationDisabled out of the reason, so these rows can be told from those the
  // test's PubExternal makes with mode 0.
  PubData::setColumn(r, PUB_COL_MODE, 1, nullptr);
  PubData::createAutomationManagerEventAttributes(r, which, domain);
  Bytes b(reinterpret_cast<const char*>(r), PUB_RECORD_SIZE);
  PubData::deleteDVSTableRow(r);
  return b;
}

TEST_F(PubExternalTest, ProcessStreamAddsStartAndStopAndDrainsTheQueue) {
  // The host's own start event is dropped (ours was sent); its stop ends the stream.
  Bytes stream = kMarker + kMarker + amRow(0, "dom1") + kMarker + rowBytes("e1") + kMarker + rowBytes("e2") +
                 kMarker + amRow(1, "dom1") + kMarker + rowBytes("after stop");
  std::string path = dir_ + "/stream";
  qel::testsupport::writeFile(path, stream);
  // processStream reads descriptor 0, so the file takes its place. The old descriptor is kept and
  // put back afterwards for the tests that follow.
  int saved = dup(0);
  int fd = open(path.c_str(), O_RDONLY);
  dup2(fd, 0);
  close(fd);
  PubMQ q;
  Collector c;
  // The queue runs on its own thread while the stream is read; the join below returns only once
  // startQueue has ended, so got is complete when it is compared.
  std::thread publisher([&] { q.startQueue(&c); });
  PubModule m;
  PubExternal ext("P1", "cfg", "none");
  ext.setDomainName("dom1");
  ext.setAutomationMode(0);
  EXPECT_EQ(ext.processStream(&m, &q), 0);
  publisher.join();
  dup2(saved, 0);
  close(saved);
  // The first entry is the start event made here, then e1 and e2. The stop also carries
  // AutomationDisabled, so it is not the row from the stream, which has mode 1; the row after the
  // stop is missing.
  EXPECT_EQ(c.got, (std::vector<std::string>{"[StartedAutomationManager,AutomationDisabled]", "-", "-",
                                             "[StoppedAutomationManager,AutomationDisabled]"}));
  EXPECT_TRUE(capture_.has("PubExternal::processStream() ignore start event"));
}

TEST_F(PubExternalTest, ProcessStreamWithoutAQueuePublishesDirectly) {
  gDirect.clear();
  std::string path = dir_ + "/stream";
  qel::testsupport::writeFile(path, kMarker + kMarker + rowBytes("e1") + kMarker + rowBytes("e2"));
  int saved = dup(0);
  int fd = open(path.c_str(), O_RDONLY);
  dup2(fd, 0);
  close(fd);
  PubModule m;
  PubExternal ext("P1", "cfg", "none");
  // Without a queue each row goes straight to the pub_plugin_publish defined above, so e1 and e2
  // arrive in stream order and no second thread is needed.
  EXPECT_EQ(ext.processStream(&m, nullptr), 0);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(gDirect, (std::vector<std::string>{"e1", "e2"}));
}

}  // namespace
