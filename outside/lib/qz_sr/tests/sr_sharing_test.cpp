// One table shared by several handles and processes: a writer killed inside
// a transaction, a transaction larger than the page cache, writers competing
// for the lock, and table files that are refused.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sr_test_values.h"
#include "temp_dir.h"

#include "qz_sr.h"

namespace {

using qel::testsupport::TempDir;

using srtest::i32;
using srtest::str;

int addRow(sr_opaque_handle_t t, const char* name, int32_t count, const char* note) {
  const char* names[] = {"Name", "Count", "Note"};
  qz_value_t v[] = {str(name), i32(count), str(note)};
  qz_value_t* p[] = {&v[0], &v[1], &v[2]};
  return sr_add_row_1(t, names, p, 3);
}

// "name:count" of every row in order, or the failing code.
std::string rows(sr_opaque_handle_t t) {
  std::string out;
  const char* names[] = {"Name", "Count"};
  qz_value_t v[2];
  qz_value_t* p[] = {&v[0], &v[1]};
  uint32_t i = 0;
  int rc;
  for (; (rc = sr_get_fields_by_index_1(t, i, names, p, 2)) == 0; ++i) {
    out += std::string(out.empty() ? "" : " ") + v[0].ptr_char + ":" + std::to_string(v[1].val_int32);
    free(v[0].ptr_char);
  }
  return rc == SR_NO_ROW ? out : "rc " + std::to_string(rc);
}

int rowCount(sr_opaque_handle_t t) {
  sr_table_metadata_t* md = nullptr;
  if (sr_get_table_metadata_1(t, 0, &md) != 0) return -1;
  int n = md->number_of_rows;
  sr_free_table_metadata_1(md);
  return n;
}

size_t openDescriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// A tree with dir mounted at "/Server" and a table "/Server/T" of Name
// (string key), Count (int32) and Note (string) holding the row a:1.
struct SrSharing : ::testing::Test {
  TempDir dir;
  TempDir locals;  // the local parts of the children's trees, which a kill leaves behind
  sr_opaque_handle_t tree = nullptr;
  void SetUp() override {
    ASSERT_EQ(sr_open_tree_1(&tree, nullptr, 0, 0), 0);
    ASSERT_EQ(sr_mount_local_tree_1(tree, "/Server", dir.path.c_str(), 1), 0);
    sr_column_struct_t cols[3] = {};
    cols[0] = {const_cast<char*>("Name"), QZ_CHAR_PTR, SR_PRIMARY_KEY, 0, nullptr, {}};
    cols[1] = {const_cast<char*>("Count"), QZ_INT32, SR_STANDARD, 0, nullptr, i32(0)};
    cols[2] = {const_cast<char*>("Note"), QZ_CHAR_PTR, SR_STANDARD, 0, nullptr, {}};
    sr_opaque_handle_t t = nullptr;
    ASSERT_EQ(sr_create_table_1(tree, "/Server/T", cols, 3, SR_MODE_WRITE, &t), 0);
    ASSERT_EQ(addRow(t, "a", 1, ""), 0);
    ASSERT_EQ(sr_close_table_1(t), 0);
  }
  void TearDown() override { EXPECT_EQ(sr_close_tree_1(tree), 0); }

  // Runs body in a child process with a tree of its own on dir; the exit
  // status is what body returns.
  template <typename F>
  pid_t spawn(F body) {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // a child waiting to be killed goes with a failed test
      setenv("TMPDIR", locals.path.c_str(), 1);
      sr_opaque_handle_t own = nullptr;
      int rc = 100;
      if (sr_open_tree_1(&own, nullptr, 0, 0) == 0 && sr_mount_local_tree_1(own, "/Server", dir.path.c_str(), 1) == 0)
        rc = body(own);
      _exit(rc);
    }
    return pid;
  }
};

// A note of 64 KiB: 96 of them fill more than SQLite's default page cache.
const std::string kBigNote(64 * 1024, 'x');

TEST_F(SrSharing, AWriterKilledInATransactionLeavesTheCommittedStateToEveryOpener) {
  for (int pending : {1, 96}) {
    SCOPED_TRACE(pending);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = spawn([&](sr_opaque_handle_t own) {
      sr_opaque_handle_t t = nullptr;
      if (sr_open_table_1(own, "/Server/T", SR_MODE_WRITE | SR_MODE_TRANSACTION, &t) != 0) return 1;
      for (int k = 0; k < pending; ++k)
        if (addRow(t, ("p" + std::to_string(k)).c_str(), k, kBigNote.c_str()) != 0) return 2;
      if (sr_apply_1(t, 77) != 0) return 3;
      char c = 1;
      if (write(ready[1], &c, 1) != 1) return 4;
      pause();
      return 5;
    });
    ASSERT_GT(pid, 0);
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    // A read-only opener first, then a writer, each see the last commit.
    sr_opaque_handle_t ro = nullptr;
    ASSERT_EQ(sr_open_table_1(tree, "/Server/T", SR_MODE_READ, &ro), 0);
    EXPECT_EQ(rows(ro), "a:1");
    uint64_t version = 1;
    EXPECT_EQ(sr_get_table_version_1(ro, &version), 0);
    EXPECT_EQ(version, 0u);
    sr_opaque_handle_t rw = nullptr;
    ASSERT_EQ(sr_open_table_1(tree, "/Server/T", SR_MODE_WRITE, &rw), 0);
    ASSERT_EQ(addRow(rw, "b", 2, ""), 0);
    EXPECT_EQ(rows(ro), "a:1 b:2");
    const char* sel = "Name == \"b\"";
    EXPECT_EQ(sr_delete_rows_1(rw, sel), 0);
    EXPECT_EQ(sr_close_table_1(rw), 0);
    EXPECT_EQ(sr_close_table_1(ro), 0);
  }
}

// A writer killed after its commit leaves it in the log beside the file: the
// log moves with its table, and a log left by a delete cut short is not
// taken for a new table's.
TEST_F(SrSharing, ALogLeftByAKilledWriterMovesWithItsTableAndIsNotReused) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = spawn([&](sr_opaque_handle_t own) {
    sr_opaque_handle_t t = nullptr;
    if (sr_open_table_1(own, "/Server/T", SR_MODE_WRITE, &t) != 0 || addRow(t, "c", 3, "") != 0) return 1;
    char c = 1;
    if (write(ready[1], &c, 1) != 1) return 2;
    pause();
    return 3;
  });
  ASSERT_GT(pid, 0);
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  const std::string log = dir.path + "/T.srt-wal";
  ASSERT_TRUE(std::filesystem::exists(log));
  const std::string stale = dir.path + "/stale";
  std::filesystem::copy_file(log, stale);

  ASSERT_EQ(sr_move_table_by_name_1(tree, "/Server/T", "/Server/U", 0), 0);
  sr_opaque_handle_t t = nullptr;
  ASSERT_EQ(sr_open_table_1(tree, "/Server/U", SR_MODE_READ, &t), 0);
  EXPECT_EQ(rows(t), "a:1 c:3");
  EXPECT_EQ(sr_close_table_1(t), 0);

  std::filesystem::rename(stale, log);
  sr_column_struct_t col = {const_cast<char*>("Name"), QZ_CHAR_PTR, SR_PRIMARY_KEY, 0, nullptr, {}};
  ASSERT_EQ(sr_create_table_1(tree, "/Server/T", &col, 1, SR_MODE_READ, &t), 0);
  EXPECT_EQ(rowCount(t), 0);
  EXPECT_EQ(sr_close_table_1(t), 0);
  // Closed, a table is its file alone.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"T.srt", "U.srt"}));
}

// A table file of the rollback-journal kind, its writer killed with a hot
// journal: a read-only opener rolls it back and the file goes over to WAL.
TEST_F(SrSharing, ARollbackJournalFileIsRecoveredByAReadOnlyOpener) {
  char file[512];
  ASSERT_EQ(sr_test_table_file(tree, "/Server/T", file, sizeof file), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    sqlite3* db = nullptr;
    char c = 1;
    if (sqlite3_open(file, &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 10; BEGIN;"
                     "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 200) "
                     "INSERT INTO sr_rows SELECT 'p' || k, k, randomblob(4000) FROM n",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        write(ready[1], &c, 1) != 1)
      _exit(1);
    pause();
    _exit(2);
  }
  ASSERT_GT(pid, 0);
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  ASSERT_TRUE(std::filesystem::exists(std::string(file) + "-journal"));

  sr_opaque_handle_t t = nullptr;
  ASSERT_EQ(sr_open_table_1(tree, "/Server/T", SR_MODE_READ, &t), 0);
  EXPECT_EQ(rows(t), "a:1");
  EXPECT_EQ(addRow(t, "b", 2, ""), SR_READ_ONLY);
  EXPECT_EQ(sr_close_table_1(t), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST_F(SrSharing, ATransactionLargerThanThePageCacheLeavesOthersTheCommittedState) {
  sr_opaque_handle_t before = nullptr, tx = nullptr;
  ASSERT_EQ(sr_open_table_1(tree, "/Server/T", SR_MODE_READ, &before), 0);
  ASSERT_EQ(sr_open_table_1(tree, "/Server/T", SR_MODE_WRITE | SR_MODE_TRANSACTION, &tx), 0);
  for (int k = 0; k < 96; ++k) ASSERT_EQ(addRow(tx, ("p" + std::to_string(k)).c_str(), k, kBigNote.c_str()), 0);
  EXPECT_EQ(rowCount(tx), 97);

  // Handles open before and opened during the transaction, in this process
  // and in another, read the committed state.
  sr_opaque_handle_t during = nullptr;
  ASSERT_EQ(sr_open_table_1(tree, "/Server/T", SR_MODE_READ, &during), 0);
  for (sr_opaque_handle_t h : {before, during}) {
    EXPECT_EQ(rows(h), "a:1");
    sr_opaque_handle_t sel = nullptr;
    ASSERT_EQ(sr_select_1(h, nullptr, 0, &sel, "Count >= 0"), 0);
    EXPECT_EQ(rowCount(sel), 1);
    EXPECT_EQ(sr_close_table_1(sel), 0);
  }
  pid_t pid = spawn([](sr_opaque_handle_t own) {
    sr_opaque_handle_t t = nullptr;
    if (sr_open_table_1(own, "/Server/T", SR_MODE_READ, &t) != 0) return 1;
    return rows(t) == "a:1" ? 0 : 2;
  });
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  ASSERT_EQ(sr_commit_1(tx), 0);
  EXPECT_EQ(rowCount(before), 97);
  EXPECT_EQ(rowCount(during), 97);
  for (sr_opaque_handle_t h : {before, during, tx}) EXPECT_EQ(sr_close_table_1(h), 0);
}

// Six processes write rows as fast as they can until each has written its
// share; a writer that waits long for the lock waits no longer than one
// that has just begun waiting, so none starves into a failed write.
TEST_F(SrSharing, SixProcessesWritingOneTableAllGetTheirTurns) {
  constexpr int kWriters = 6, kShare = 60;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const std::string stop = dir.path + "/stop";
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pids.push_back(spawn([&, w](sr_opaque_handle_t own) {
      // Half the writers write each row durably, half in transactions of three.
      uint32_t mode = SR_MODE_WRITE | (w % 2 ? SR_MODE_TRANSACTION : 0u);
      auto tell = [&](char c) { return write(report[1], &c, 1) == 1; };
      sr_opaque_handle_t t = nullptr;
      if (sr_open_table_1(own, "/Server/T", mode, &t) != 0) return tell('F') ? 1 : 1;
      for (int k = 0; access(stop.c_str(), F_OK) != 0; ++k) {
        if (addRow(t, ("w" + std::to_string(w) + "-" + std::to_string(k)).c_str(), k, "") != 0 ||
            ((mode & SR_MODE_TRANSACTION) && k % 3 == 2 && sr_commit_1(t) != 0))
          return tell('F') ? 2 : 2;
        if (k + 1 == kShare && !tell('K')) return 3;
      }
      return sr_commit_1(t) == 0 && sr_close_table_1(t) == 0 ? 0 : 4;
    }));
    ASSERT_GT(pids.back(), 0);
  }
  close(report[1]);
  int done = 0;
  char c = 0;
  while (done < kWriters && read(report[0], &c, 1) == 1 && c == 'K') ++done;
  std::ofstream(stop).put('\n');
  close(report[0]);
  EXPECT_EQ(done, kWriters);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  sr_opaque_handle_t t = nullptr;
  ASSERT_EQ(sr_open_table_1(tree, "/Server/T", SR_MODE_READ, &t), 0);
  EXPECT_GE(rowCount(t), 1 + kWriters * kShare);
  EXPECT_EQ(sr_close_table_1(t), 0);
}

// Damaged table files are refused with 208 and leave no connection or
// descriptor behind: the reproducers, and the fixture's table with one
// stored column definition changed.
TEST_F(SrSharing, DamagedTableFilesAreRefusedAndReleased) {
  const char* srcdir = getenv("QEL_TEST_SRCDIR");
  ASSERT_NE(srcdir, nullptr);
  char good[512], file[512];
  ASSERT_EQ(sr_test_table_file(tree, "/Server/T", good, sizeof good), 0);
  ASSERT_EQ(sr_test_table_file(tree, "/Server/Bad", file, sizeof file), 0);
  struct Case {
    const char* reproducer;  // or the fixture's table changed by:
    const char* change;
  } cases[] = {
      {"registry-table-null-column-name.srt", nullptr},
      {"registry-table-column-type-109.srt", nullptr},
      {nullptr, "UPDATE sr_columns SET type = -1 WHERE pos = 1"},
      {nullptr, "UPDATE sr_columns SET type = 23 WHERE pos = 1"},
      {nullptr, "UPDATE sr_columns SET qualifier = 128 WHERE pos = 2"},
      {nullptr, "UPDATE sr_columns SET qualifier = -3 WHERE pos = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reproducer != nullptr ? c.reproducer : c.change);
    std::filesystem::copy_file(c.reproducer != nullptr ? std::string(srcdir) + "/data/" + c.reproducer : good, file,
                               std::filesystem::copy_options::overwrite_existing);
    if (c.change != nullptr) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(file, &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, c.change, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    size_t fds = openDescriptors();
    for (uint32_t mode : {SR_MODE_READ, SR_MODE_WRITE, SR_MODE_WRITE | SR_MODE_TRANSACTION}) {
      sr_opaque_handle_t t = reinterpret_cast<sr_opaque_handle_t>(1);
      EXPECT_EQ(sr_open_table_1(tree, "/Server/Bad", mode, &t), SR_STORAGE) << mode;
      EXPECT_EQ(t, nullptr);
    }
    EXPECT_EQ(openDescriptors(), fds);
    EXPECT_EQ(sr_delete_table_1(tree, "/Server/Bad"), 0);
  }
}

// A move whose source is damaged (a log whose schema cannot be read, left by
// a killed writer; a file that is not a database) is refused: the target keeps
// its table and the source stays as it was.
TEST_F(SrSharing, AMoveOfADamagedTableIsRefusedAndKeepsTheTarget) {
  char src[512];
  ASSERT_EQ(sr_test_table_file(tree, "/Server/Src", src, sizeof src), 0);
  for (const char* damage : {"log", "header"}) {
    SCOPED_TRACE(damage);
    sr_column_struct_t col = {const_cast<char*>("Name"), QZ_CHAR_PTR, SR_PRIMARY_KEY, 0, nullptr, {}};
    sr_opaque_handle_t t = nullptr;
    ASSERT_EQ(sr_create_table_1(tree, "/Server/Src", &col, 1, SR_MODE_WRITE, &t), 0);
    ASSERT_EQ(sr_close_table_1(t), 0);
    if (std::string(damage) == "log") {
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      pid_t pid = spawn([&](sr_opaque_handle_t) {
        sqlite3* db = nullptr;
        if (sqlite3_open(src, &db) != SQLITE_OK ||
            sqlite3_exec(db, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE sr_rows(' "
                             "WHERE name = 'sr_rows'", nullptr, nullptr, nullptr) != SQLITE_OK)
          return 1;
        char c = 1;
        if (write(ready[1], &c, 1) != 1) return 2;
        pause();
        return 3;
      });
      ASSERT_GT(pid, 0);
      close(ready[1]);
      char c = 0;
      ASSERT_EQ(read(ready[0], &c, 1), 1);
      close(ready[0]);
      kill(pid, SIGKILL);
      ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
      ASSERT_TRUE(std::filesystem::exists(std::string(src) + "-wal"));
    } else {
      std::fstream f(src, std::ios::in | std::ios::out | std::ios::binary);
      f.write("not a database!", 16);
    }
    EXPECT_EQ(sr_move_table_by_name_1(tree, "/Server/Src", "/Server/T", 1), SR_STORAGE);
    EXPECT_EQ(sr_move_table_by_name_1(tree, "/Server/Src", "/Server/New", 0), SR_STORAGE);
    ASSERT_EQ(sr_open_table_1(tree, "/Server/T", SR_MODE_READ, &t), 0);
    EXPECT_EQ(rows(t), "a:1");
    EXPECT_EQ(sr_close_table_1(t), 0);
    EXPECT_EQ(sr_open_table_1(tree, "/Server/New", SR_MODE_READ, &t), SR_NO_TABLE);
    EXPECT_TRUE(std::filesystem::exists(src));
    ASSERT_EQ(sr_delete_table_1(tree, "/Server/Src"), 0);
  }
}

}  // namespace
