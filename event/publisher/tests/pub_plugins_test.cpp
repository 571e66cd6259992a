// The three plug-ins loaded by a test host, each starting its publisher
// program from a temporary installation tree and streaming rows to it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PubData.h"
#include "PubError.h"
#include "PubModule.h"
#include "PubPublisher.h"
#include "files.h"
#include "pub_test_host.h"
#include "temp_dir.h"
#include "qz_qvdr.h"

namespace {

// The processes whose parent is this one.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    // atoi gives 0 for entries of /proc that are not process numbers.
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold blanks or parentheses, so parsing
    // starts after the last one. From "77 (a b) S 12" the rest is "S 12": state S, parent 12. A
    // process that has gone meanwhile gives an empty line and is skipped.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // Zombies have ended and only wait to be reaped, so they do not count as running.
    if (ppid == getpid() && state != 'Z') out.push_back(pid);
  }
  closedir(d);
  return out;
}

qel_evt_table_row_t* event(int category, const char* resource, int observed, int oldObserved) {
  // The caller owns the row and frees it with deleteDVSTableRow. A column takes a number, a text
  // or both, which is why the unused argument is 0 or null.
  qel_evt_table_row_t* r = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
  PubData::setColumn(r, PUB_COL_CATEGORY, category, nullptr);
  PubData::setColumn(r, PUB_COL_DOMAIN, 0, "dom1");
  PubData::setColumn(r, PUB_COL_RESOURCE, 0, resource);
  PubData::setColumn(r, PUB_COL_SEVERITY, 20, nullptr);
  PubData::setColumn(r, PUB_COL_MESSAGE, 0, "a message with alivealive inside");
  PubData::setColumn(r, PUB_COL_COMMON_OBSERVED, observed, "Online");
  PubData::setColumn(r, PUB_COL_OLD_COMMON_OBSERVED, oldObserved, "Offline");
  if (category == 23) {
    PubData::setColumn(r, PUB_COL_MODE, 1, nullptr);
    PubData::setColumn(r, PUB_COL_QUORUM, 0, nullptr);
  }
  return r;
}

class PubPluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pubTestTraceOn();
    // Makes this process the new parent of descendants whose own parent exits. A publisher program
    // started through an intermediate process would otherwise pass to init, where neither
    // children() nor waitPrograms() could find it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    root_ = tmp_.path;
    mkdir((root_ + "/bin").c_str(), 0755);
    mkdir((root_ + "/lib").c_str(), 0755);
    symlink(PUB_PROGRAM_DIR "/JDBCPublisher", (root_ + "/bin/JDBCPublisher").c_str());
    symlink(PUB_PROGRAM_DIR "/TovaAdapter", (root_ + "/bin/TovaAdapter").c_str());
    symlink(PUB_PROGRAM_DIR "/LUMQPublisher", (root_ + "/lib/LUMQPublisher").c_str());
    setenv("QZ_PUBLISHER_ROOT", root_.c_str(), 1);
    fc_test_set_log_file((root_ + "/fc.log").c_str());
  }
  void TearDown() override {
    // Comes first because the programs may still be writing below root_; the tree must stay until
    // they have ended.
    waitPrograms();
    unsetenv("QZ_PUBLISHER_ROOT");
    fc_test_set_log_file(nullptr);
  }
  // Reaps the programs; unless told otherwise each must have exited with
  // status 0, so a sanitizer report inside one fails the test.
  void waitPrograms(bool clean = true) {
    int status = 0;
    // Blocks until no child is left, when waitpid returns -1. A program ends only when its input
    // does, so a module that is still enabled at this point would make the wait endless.
    for (pid_t pid; (pid = waitpid(-1, &status, 0)) > 0;) {
      if (clean) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "program " << pid << " status " << status;
      }
    }
  }
  // Runs a program on an empty input; its exit status, or -1 when it was
  // still running after 20 seconds.
  int runOnEmptyInput(const std::string& program, const std::string& cfg, const char* name) {
    pid_t pid = fork();
    // The child uses _exit so that it does not run the test program's exit handlers or flush its
    // copied buffers. 126 means the input could not be set up, 127 that the program could not be
    // started.
    if (pid == 0) {
      int null = open("/dev/null", O_RDONLY);
      if (null < 0 || dup2(null, 0) < 0) _exit(126);
      execl(program.c_str(), program.c_str(), cfg.c_str(), name, "false", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      // Polls every 10 ms, 2000 times, which makes the 20 seconds. Death by a signal is reported
      // as 128 plus its number, for example 139 for signal 11, and so cannot pass for exit status
      // 0.
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      usleep(10000);
    }
    kill(pid, SIGKILL);
    // Reaps the killed child, so that waitPrograms() does not meet it later and count it as a
    // failure.
    waitpid(pid, &status, 0);
    return -1;
  }
  std::string config(const char* name, const std::string& text) {
    std::string p = root_ + "/" + name;
    qel::testsupport::writeFile(p, text);
    return p;
  }
  void setUp(PubModule& m, const char* name, const char* lib, const std::string& cfg) {
    m.setPublisherName(name);
    m.addParam("LIBRARYPATH", (std::string(PUB_PLUGIN_BUILD_DIR) + "/" + lib).c_str());
    m.addParam("CONFIGPATH", cfg.c_str());
    // Makes destroyDLL publish a stop event, which the tests below count as one more row or line.
    m.addParam("CLUSTER_NAME", "dom1");
  }
  // Publishes resource status (changed and unchanged), configuration and domain events.
  void publishMix(PubModule& m) {
    // In order: observed state changed from 2 to 1, state unchanged at 3, a configuration change,
    // and a domain event. The JDBC plug-in lets the first and the last through; the other two
    // plug-ins pass on all four.
    for (qel_evt_table_row_t* r : {event(21, "res?1", 1, 2), event(21, "res2", 3, 3), event(22, "res3", -1, -1),
                                   event(23, "", -1, -1)}) {
      m.publish(r);
      PubData::deleteDVSTableRow(r);
    }
  }
  std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string jdbcConfig(bool withSchema) {
    // The database name is the path of an SQLite file. The schema line can be left out because
    // testDLL demands it and initDLL does not.
    return config("jdbc.conf", "reporting-java-home = /usr/lib/jvm\nreporting-dorbex-name = " + root_ +
                                   "/events.db\nreporting-dorbex-server = localhost\nreporting-dorbex-port = 1\n"
                                   "reporting-dorbex-user = u\nreporting-dorbex-password = secret\n" +
                                   (withSchema ? "reporting-dorbex-schema = s\n" : ""));
  }
  qel::testsupport::TempDir tmp_{"pubtest"};
  std::string root_;
  PubTraceCapture capture_;
};

TEST_F(PubPluginsTest, JdbcStatusEventsLandInSqlite) {
  std::string cfg = jdbcConfig(true);
  PubModule m;
  setUp(m, "JDBC", "libpubjdbc.so", cfg);
  m.testDLL();  // the program's test run opens the database
  m.initDLL();
  publishMix(m);
  m.destroyDLL();  // the stop event ends the program once it has stored everything
  waitPrograms();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root_ + "/events.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT category, resource, reason, message FROM tova_events ORDER BY id", -1,
                               &st, nullptr),
            SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string r = std::to_string(sqlite3_column_int(st, 0)) + "|" +
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "|" +
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    rows.push_back(r);
    // Only the first row comes from event() with a resource; its message must arrive whole.
    if (rows.size() == 1) {
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)), "a message with alivealive inside");
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  // Of the four events of publishMix the unchanged state and the configuration change are filtered
  // out; the third row is the stop event that destroyDLL adds. Neither domain row has a resource.
  EXPECT_EQ(rows, (std::vector<std::string>{"21|res?1|", "23||", "23||[StoppedAutomationManager]"}));
  EXPECT_TRUE(capture_.has("pub_plugin_publish() non status change event filtered."));
  EXPECT_TRUE(capture_.has("pub_plugin_publish() event with same observed, desired and control state filtered."));
  EXPECT_TRUE(capture_.has("PubModule::readFileParam(end) reporting-dorbex-password=***"));
  for (const std::string& t : capture_.texts()) EXPECT_EQ(t.find("secret"), std::string::npos);
}

// Two programs started at once on a new database both create its table:
// each stores every event it was given (waitPrograms checks that each exits
// 0); a program that cannot store them exits 1.
TEST_F(PubPluginsTest, TwoJdbcProgramsStartedTogetherOnANewDatabaseStoreEveryEvent) {
  constexpr int kEvents = 300;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string db = root_ + "/events.db";
    // SQLite keeps its journal, write-ahead log and shared memory beside the database. They go
    // with it, so that the next round really starts on a new database.
    for (const char* side : {"", "-journal", "-wal", "-shm"}) unlink((db + side).c_str());
    std::string cfg = jdbcConfig(true);
    PubModule a, b;
    setUp(a, "JDBC", "libpubjdbc.so", cfg);
    setUp(b, "JDBC2", "libpubjdbc.so", cfg);
    a.initDLL();
    b.initDLL();
    for (int i = 0; i < kEvents; ++i) {
      // Rows go to both programs in turn, so that they write during the same period and compete
      // for the database.
      for (PubModule* m : {&a, &b}) {
        qel_evt_table_row_t* r =
            event(21, (std::string(m == &a ? "a" : "b") + std::to_string(i)).c_str(), 1, 2);
        m->publish(r);
        PubData::deleteDVSTableRow(r);
      }
    }
    // Both modules must be destroyed before the wait, since their programs end only after the stop
    // event.
    a.destroyDLL();
    b.destroyDLL();
    waitPrograms();
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The stop events have an empty resource and are left out. The first letter of the resource
    // tells the writers apart: a0 to a299 and b0 to b299 give a count of 300 each.
    const char* sql =
        "SELECT substr(resource, 1, 1), count(*) FROM tova_events WHERE resource <> '' GROUP BY 1 ORDER BY 1";
    ASSERT_EQ(sqlite3_prepare_v2(h, sql, -1, &st, nullptr), SQLITE_OK);
    std::string counts;
    while (sqlite3_step(st) == SQLITE_ROW)
      counts += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "=" +
                std::to_string(sqlite3_column_int(st, 1)) + " ";
    sqlite3_finalize(st);
    sqlite3_close(h);
    EXPECT_EQ(counts, "a=300 b=300 ");
  }
  // A database that cannot be opened (a directory): the program fails.
  const std::string bad =
      config("bad.conf", "reporting-java-home = /usr/lib/jvm\nreporting-dorbex-name = " + root_ +
                             "\nreporting-dorbex-server = localhost\n");
  EXPECT_EQ(runOnEmptyInput(std::string(PUB_PROGRAM_DIR) + "/JDBCPublisher", bad, "JDBC"), 1);
}

TEST_F(PubPluginsTest, JdbcTestNeedsEveryKeyWhileInitOnlyTheJavaHome) {
  // Without the schema line testDLL fails with 126, yet the same module can then be initialized: a
  // failed test leaves it usable. Init insists on the Java home alone, as the second module shows.
  std::string cfg = jdbcConfig(false);
  PubModule m;
  setUp(m, "JDBC", "libpubjdbc.so", cfg);
  try {
    m.testDLL();
    FAIL() << "no throw";
  } catch (const PubError& e) {
    EXPECT_EQ(e.getRetCodeReason(), 126);
  }
  m.initDLL();
  EXPECT_TRUE(m.isEnabled());
  m.destroyDLL();
  PubModule noJava;
  setUp(noJava, "JDBC2", "libpubjdbc.so", config("nojava.conf", "x = 1\n"));
  EXPECT_THROW(noJava.initDLL(), PubError);
  EXPECT_TRUE(capture_.has("pub_plugin_init(end) JAVA_HOME parameter not found in config file"));
  noJava.destroyDLL();
}

TEST_F(PubPluginsTest, ConsoleAndAdapterGetEveryEventAsText) {
  // Copied into a string because the pointer from getenv may become invalid when the environment
  // changes.
  std::string before = getenv("PATH");
  std::string lumqOut = root_ + "/lumq.txt", wyxOut = root_ + "/wyx.txt";
  PubModule lumq, wyx;
  setUp(lumq, "LUMQ", "libpublumq.so", config("lumq.conf", "ServerLocation = " + lumqOut + "\nServerPort = 5529\n"));
  setUp(wyx, "WYX", "libpubwyx.so", config("wyx.conf", "event-file = " + wyxOut + "\n"));
  lumq.testDLL();  // both keys present; the program is not started
  wyx.testDLL();   // no test entry: passes
  // Unlike the JDBC plug-in, whose test runs its program, these two must not have started a
  // process yet.
  EXPECT_TRUE(children().empty());
  lumq.initDLL();
  wyx.initDLL();
  EXPECT_EQ(std::string(getenv("PATH")), before);  // the console's search path stays in its process
  publishMix(lumq);
  publishMix(wyx);
  lumq.destroyDLL();
  wyx.destroyDLL();
  waitPrograms();
  for (const std::string& out : {lumqOut, wyxOut}) {
    std::vector<std::string> l = lines(out);
    // Four events from publishMix plus the stop event, since nothing is filtered here. Index 0 is
    // the changed resource, 2 the configuration change and 4 the stop event.
    ASSERT_EQ(l.size(), 5u) << out;
    EXPECT_EQ(l[0].rfind("TovaAutomation_Resource_Status_Change;tova_event_category=ResourceEvent;", 0), 0u);
    EXPECT_NE(l[0].find(";tova_resource_name='res?1'"), std::string::npos) << l[0];
    EXPECT_NE(l[0].find(";source=TovaAutomation;"), std::string::npos);
    EXPECT_NE(l[0].find(";c_status_observed=Online"), std::string::npos);
    EXPECT_EQ(l[2].rfind("TovaAutomation_Resource_Configuration_Change", 0), 0u);
    EXPECT_EQ(l[4].rfind("TovaAutomation_Domain_Status_Change", 0), 0u);
    EXPECT_NE(l[4].find(";tova_event_reason=[StoppedAutomationManager]"), std::string::npos) << l[4];
    EXPECT_NE(l[4].find(";tova_resource_type=Cluster;tova_domain_name='dom1'"), std::string::npos);
    EXPECT_EQ(l[4].back(), ';');
  }
  // A missing key fails the console's test.
  PubModule noPort;
  setUp(noPort, "LUMQ2", "libpublumq.so", config("noport.conf", "ServerLocation = /x\n"));
  EXPECT_THROW(noPort.testDLL(), PubError);
  noPort.destroyDLL();
}

TEST_F(PubPluginsTest, AKilledProgramIsRestartedAndAMissingOneFails) {
  std::string wyxOut = root_ + "/wyx.txt";
  PubModule wyx;
  setUp(wyx, "WYX", "libpubwyx.so", config("wyx.conf", "event-file = " + wyxOut + "\n"));
  wyx.initDLL();
  std::vector<pid_t> running = children();
  ASSERT_EQ(running.size(), 1u);
  kill(running[0], SIGKILL);
  // The program was killed by a signal, so its status is not checked. Waiting for its end also
  // makes sure that the pipe has no reader left when the next row is written.
  waitPrograms(false);
  qel_evt_table_row_t* r = event(22, "after", -1, -1);
  wyx.publish(r);  // the broken pipe restarts the program once
  EXPECT_TRUE(capture_.has("PubExternal::checkExternProcess() publisher restarted"));
  wyx.destroyDLL();
  waitPrograms();
  std::vector<std::string> l = lines(wyxOut);
  // The row published after the kill and the stop event. The row that met the broken pipe was sent
  // again to the new program, not lost.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NE(l[0].find("'after'"), std::string::npos);

  // No program at its place: the publisher fails with 131 and the host goes on.
  unlink((root_ + "/bin/TovaAdapter").c_str());
  PubModule gone;
  setUp(gone, "WYX2", "libpubwyx.so", config("wyx2.conf", "event-file = " + wyxOut + "\n"));
  int rc = 0;
  try {
    // The missing program may show up in initDLL or only in publish, so both stand in the same try
    // and either may deliver the 131.
    gone.initDLL();
    waitPrograms(false);
    gone.publish(r);
  } catch (const PubError& e) {
    rc = e.getRetCodeReason();
  }
  waitPrograms(false);  // the child that found no program
  EXPECT_EQ(rc, 131);
  // Whether the closing event still fails depends on what the publisher thread has noticed by
  // then, so a throw is accepted but not required. The module must be disabled either way.
  try {
    gone.destroyDLL();
  } catch (const PubError&) {
  }
  // The publisher thread may have tried the missing program again after the
  // wait above; once it has stopped, reap those children too.
  waitPrograms(false);
  EXPECT_FALSE(gone.isEnabled());
  PubData::deleteDVSTableRow(r);
  // A missing plug-in library.
  PubModule noLib;
  setUp(noLib, "NOLIB", "libpubmissing.so", config("n.conf", "x=1\n"));
  EXPECT_THROW(noLib.initDLL(), PubError);
}

// An input that ends before any event: the program stops its publisher,
// waits for the publisher thread and exits 0, every time.
TEST_F(PubPluginsTest, ProgramsWhoseInputEndsAtOnceExitCleanly) {
  const std::string lumqCfg = config("lumq.conf", "ServerLocation = " + root_ + "/lumq.txt\nServerPort = 5529\n");
  const std::string wyxCfg = config("wyx.conf", "event-file = " + root_ + "/wyx.txt\n");
  const std::string jdbcCfg = jdbcConfig(true);
  // cfg is a reference, so the strings above must outlive the array.
  const struct {
    const char* program;
    const std::string& cfg;
    const char* name;
  } programs[] = {{"JDBCPublisher", jdbcCfg, "JDBC"}, {"LUMQPublisher", lumqCfg, "LUMQ"}, {"TovaAdapter", wyxCfg, "WYX"}};
  for (const auto& p : programs) {
    // The end of the input races with the start of the publisher thread, and a mistake in that
    // order would show only now and then, hence ten runs. A hang gives -1 and a crash 128 or more,
    // so neither matches 0.
    for (int run = 0; run < 10; ++run) {
      EXPECT_EQ(runOnEmptyInput(std::string(PUB_PROGRAM_DIR) + "/" + p.program, p.cfg, p.name), 0)
          << p.program << " run " << run;
    }
  }
}

TEST_F(PubPluginsTest, InProcessPublishersOfThePluginLibraries) {
  std::string cfg = config("ext.conf", "x = 1\n");
  // With "EXTERNAL" the entries make the in-process publisher and publish nothing themselves.
  for (const char* lib : {"libpubjdbc.so", "libpublumq.so", "libpubwyx.so"}) {
    PubModule m;
    setUp(m, "EXT", lib, cfg);
    m.addParam("EXTERNAL", "true");
    m.initDLL();
    EXPECT_NE(m.getPublisher(), nullptr) << lib;
    // The plug-in's own publish entry returns without touching the row, so null is allowed in this
    // mode only.
    m.publish(nullptr);  // not looked at
    if (std::string(lib) == "libpublumq.so") {
      // The library's event integration placeholders cannot open a connection.
      qel_evt_table_row_t* r = event(22, "res", -1, -1);
      try {
        // Goes straight to the in-process publisher, because m.publish would not reach it. The
        // cast relies on EXTERNAL having made getPublisher return a PubPublisher.
        static_cast<PubPublisher*>(m.getPublisher())->publish(r);
        FAIL() << "no throw";
      } catch (const PubError& e) {
        EXPECT_EQ(e.getRetCodeReason(), 24);
        EXPECT_STREQ(e.getDetails(), "Configuration file syntax error.\n");
      }
    }
    m.destroyDLL();
    EXPECT_EQ(m.getPublisher(), nullptr);
  }
  // The whole test stays inside this process: no plug-in may have started its program.
  EXPECT_TRUE(children().empty());
}

}  // namespace
