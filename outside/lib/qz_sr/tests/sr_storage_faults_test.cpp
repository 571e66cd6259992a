// The registry where its storage fails: a full file system under a
// transaction (commit, cache spill, abort), a read-only file system, a move
// killed between its steps, and writers killed at random while the disk
// fills and empties. The program runs in a mount namespace of its own, so
// that each test can mount a small tmpfs or a read-only bind of its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "private_mounts.h"
#include "sr_internal.h"
#include "sr_test_values.h"
#include "temp_dir.h"

#include "qz_sr.h"

namespace {

using qel::testsupport::TempDir;

const bool kEntered = qel::testsupport::enterPrivateMounts();

#define NEED_PRIVATE_MOUNTS()                                                 \
  do {                                                                        \
    if (!kEntered) {                                                          \
      if (geteuid() == 0) FAIL() << "cannot enter a private mount namespace"; \
      GTEST_SKIP() << "needs root for a private mount namespace";             \
    }                                                                         \
  } while (0)

using srtest::i32;
using srtest::str;

int addRow(sr_opaque_handle_t t, const std::string& name, int32_t txn, const std::string& note) {
  const char* names[] = {"Name", "Txn", "Note"};
  qz_value_t v[] = {str(name.c_str()), i32(txn), str(note.c_str())};
  qz_value_t* p[] = {&v[0], &v[1], &v[2]};
  return sr_add_row_1(t, names, p, 3);
}

// "name" of every row in order, or the failing code.
std::string rows(sr_opaque_handle_t t) {
  std::string out;
  const char* names[] = {"Name"};
  qz_value_t v;
  qz_value_t* p[] = {&v};
  uint32_t i = 0;
  int rc;
  for (; (rc = sr_get_fields_by_index_1(t, i, names, p, 1)) == 0; ++i) {
    out += std::string(out.empty() ? "" : " ") + v.ptr_char;
    free(v.ptr_char);
  }
  return rc == SR_NO_ROW ? out : "rc " + std::to_string(rc);
}

// A tmpfs of the given size over a fresh temporary directory.
struct SmallDisk {
  TempDir dir{"qz_sr_disk."};
  bool mounted = false;
  explicit SmallDisk(const char* size) {
    mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
  }
  // Fills what is free with a file of its own; false when nothing filled it.
  bool fill() {
    int fd = open(dir.file("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    static const std::string block(4096, 'f');
    ssize_t n;
    while ((n = write(fd, block.data(), block.size())) > 0) {
    }
    int err = errno;
    close(fd);
    return n < 0 && err == ENOSPC;
  }
  void release() { unlink(dir.file("filler").c_str()); }
  // After fill: frees about bytes of it again.
  bool leave(off_t bytes) {
    struct stat st {};
    return stat(dir.file("filler").c_str(), &st) == 0 && st.st_size >= bytes &&
           truncate(dir.file("filler").c_str(), st.st_size - bytes) == 0;
  }
};

// A tree with dir at "/Server" and the table "/Server/T" of Name (string
// key), Txn (int32) and Note (string).
struct Registry {
  sr_opaque_handle_t tree = nullptr;
  explicit Registry(const std::string& dir) {
    if (sr_open_tree_1(&tree, nullptr, 0, 0) == 0) sr_mount_local_tree_1(tree, "/Server", dir.c_str(), 1);
  }
  ~Registry() {
    if (tree != nullptr) sr_close_tree_1(tree);
  }
  int create(const char* path = "/Server/T") {
    sr_column_struct_t cols[3] = {};
    cols[0] = {const_cast<char*>("Name"), QZ_CHAR_PTR, SR_PRIMARY_KEY, 0, nullptr, {}};
    cols[1] = {const_cast<char*>("Txn"), QZ_INT32, SR_STANDARD, 0, nullptr, i32(0)};
    cols[2] = {const_cast<char*>("Note"), QZ_CHAR_PTR, SR_STANDARD, 0, nullptr, {}};
    sr_opaque_handle_t t = nullptr;
    int rc = sr_create_table_1(tree, path, cols, 3, SR_MODE_WRITE, &t);
    if (rc == 0) sr_close_table_1(t);
    return rc;
  }
  sr_opaque_handle_t open(uint32_t mode, const char* path = "/Server/T") {
    sr_opaque_handle_t t = nullptr;
    return sr_open_table_1(tree, path, mode, &t) == 0 ? t : nullptr;
  }
  // The rows as a fresh handle reads them.
  std::string committed(const char* path = "/Server/T") {
    sr_opaque_handle_t t = open(SR_MODE_READ, path);
    if (t == nullptr) return "no table";
    std::string r = rows(t);
    sr_close_table_1(t);
    return r;
  }
};

const std::string kNote(16 * 1024, 'n');
constexpr uint32_t kTx = SR_MODE_WRITE | SR_MODE_TRANSACTION;

// A full disk under a transaction: the commit that cannot be written fails
// and leaves the transaction lost, so neither a second commit nor later
// calls report what was not stored, and an abort gives the handle back; a
// transaction whose page cache spills onto the full disk fails the same
// way. Once space is free again, transactions are whole or absent.
TEST(SrStorageFaults, AFullDiskFailsTheTransactionUntilAbortedAndLosesNothingCommitted) {
  NEED_PRIVATE_MOUNTS();
  SmallDisk disk("1m");
  ASSERT_TRUE(disk.mounted);
  Registry reg(disk.dir.path);
  ASSERT_EQ(reg.create(), 0);
  sr_opaque_handle_t tx = reg.open(kTx);
  ASSERT_NE(tx, nullptr);
  ASSERT_EQ(addRow(tx, "a", 0, ""), 0);
  ASSERT_EQ(sr_commit_1(tx), 0);

  // The commit meets the full disk.
  ASSERT_TRUE(disk.fill());
  ASSERT_EQ(addRow(tx, "b", 1, kNote), 0);
  EXPECT_EQ(sr_apply_1(tx, 5), 0);
  EXPECT_EQ(sr_commit_1(tx), SR_STORAGE);
  EXPECT_EQ(sr_commit_1(tx), SR_STORAGE);
  // With room again, the handle still does not write outside a transaction
  // that an abort could not take back.
  disk.release();
  EXPECT_EQ(addRow(tx, "c", 2, ""), SR_STORAGE);
  EXPECT_EQ(sr_commit_1(tx), SR_STORAGE);
  EXPECT_EQ(sr_abort_1(tx), 0);
  EXPECT_EQ(reg.committed(), "a");
  ASSERT_EQ(addRow(tx, "d", 3, ""), 0);
  EXPECT_EQ(sr_abort_1(tx), 0);
  EXPECT_EQ(reg.committed(), "a");

  // A transaction larger than the page cache spills onto the full disk.
  ASSERT_TRUE(disk.fill());
  int failedAt = -1, rc = 0;
  for (int k = 0; k < 400 && failedAt < 0; ++k)
    if ((rc = addRow(tx, "s" + std::to_string(k), 4, kNote)) != 0) failedAt = k;
  ASSERT_GT(failedAt, 0) << "the cache never spilled";
  EXPECT_EQ(rc, SR_STORAGE);
  disk.release();
  EXPECT_EQ(addRow(tx, "after", 4, ""), SR_STORAGE);
  EXPECT_EQ(sr_commit_1(tx), SR_STORAGE);
  EXPECT_EQ(sr_abort_1(tx), 0);
  EXPECT_EQ(reg.committed(), "a");

  // With space free, each transaction is whole or absent.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(addRow(tx, "x" + std::to_string(k), 5, kNote), 0);
  EXPECT_EQ(sr_commit_1(tx), 0);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(addRow(tx, "y" + std::to_string(k), 6, kNote), 0);
  EXPECT_EQ(sr_abort_1(tx), 0);
  EXPECT_EQ(sr_close_table_1(tx), 0);
  EXPECT_EQ(reg.committed(), "a x0 x1 x2");
  uint64_t version = 0;
  sr_opaque_handle_t ro = reg.open(SR_MODE_READ);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(sr_get_table_version_1(ro, &version), 0);
  EXPECT_EQ(version, 0u);  // the version of the commit that failed is not kept
  EXPECT_EQ(sr_close_table_1(ro), 0);
}

// A table created on a nearly full disk, at every level of free space from
// none to room enough: the create either succeeds with a whole table or
// leaves nothing under the name (a failure to fold the new table's log into
// its file is a failed create). With the space back, the table opens, or is
// created afresh.
TEST(SrStorageFaults, ATableCreatedOnANearlyFullDiskIsWholeOrAbsent) {
  NEED_PRIVATE_MOUNTS();
  SmallDisk disk("1m");
  ASSERT_TRUE(disk.mounted);
  Registry reg(disk.dir.path);
  int created = 0, refused = 0;
  for (off_t free = 0; free <= 200 * 1024; free += 4096) {
    SCOPED_TRACE(free);
    ASSERT_TRUE(disk.fill());
    ASSERT_TRUE(disk.leave(free));
    const int rc = reg.create();
    if (rc == 0) {
      ++created;
      EXPECT_EQ(reg.committed(), "");
    } else {
      ++refused;
      EXPECT_EQ(rc, SR_STORAGE);
    }
    disk.release();
    sr_opaque_handle_t t = nullptr;
    const int open = sr_open_table_1(reg.tree, "/Server/T", SR_MODE_READ, &t);
    if (open == SR_NO_TABLE) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(reg.create(), 0);
    } else {
      ASSERT_EQ(open, 0) << "the create left a file that is not a table";
      EXPECT_EQ(rows(t), "");
      EXPECT_EQ(sr_close_table_1(t), 0);
      EXPECT_EQ(reg.create(), SR_TABLE_EXISTS);
    }
    EXPECT_EQ(reg.committed(), "");
    ASSERT_EQ(sr_delete_table_1(reg.tree, "/Server/T"), 0);
    EXPECT_EQ(TempDir::list(disk.dir.path), std::vector<std::string>{}) << "files left by the create";
  }
  EXPECT_GT(created, 0);
  EXPECT_GT(refused, 0);
}

// A writer in a process of its own, on the table "/Server/T" of dir: each
// command byte is done and answered with the byte (0 on failure): 'a' adds
// ten rows, 'r' replaces every row by fifteen new ones, 'q' closes and ends.
struct Writer {
  pid_t pid = -1;
  int cmd[2] = {-1, -1}, ans[2] = {-1, -1};
  Writer(const std::string& dir, const std::string& locals) {
    if (pipe(cmd) != 0 || pipe(ans) != 0) return;
    fflush(stdout);
    pid = fork();
    if (pid != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("TMPDIR", locals.c_str(), 1);
    Registry reg(dir);
    sr_opaque_handle_t t = reg.open(SR_MODE_WRITE);
    int next = 1000;
    for (char c = 0; read(cmd[0], &c, 1) == 1;) {
      bool ok = t != nullptr;
      if (c == 'a') {
        for (int k = 0; k < 10 && ok; ++k, ++next) ok = addRow(t, "w" + std::to_string(next), 1, noteOf(next)) == 0;
      } else if (c == 'r') {
        ok = ok && sr_delete_rows_1(t, nullptr) == 0;
        for (int k = 0; k < 15 && ok; ++k, ++next) ok = addRow(t, "x" + std::to_string(next), 2, noteOf(next)) == 0;
      } else if (c == 'q') {
        ok = ok && sr_close_table_1(t) == 0;
        t = nullptr;
      }
      char r = ok ? c : 0;
      if (write(ans[1], &r, 1) != 1 || c == 'q') break;
    }
    _exit(0);
  }
  static std::string noteOf(int k) { return std::string(size_t(k % 7) * 500, 'w'); }
  char ask(char c) {
    char r = 0;
    return write(cmd[1], &c, 1) == 1 && read(ans[0], &r, 1) == 1 ? r : 0;
  }
  ~Writer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {cmd[0], cmd[1], ans[0], ans[1]}) close(fd);
  }
};

// Through a read-only bind mount beside a mount that writes, a table can
// change under a reader: a read-only handle reads what the file and its log
// hold (through its writers' shared-memory file), as a handle on the
// writable mount does, while rows are added and replaced and after the bind
// is remounted writable. A handle asked for writing is refused at its open,
// and so is a reader where no writer keeps the table open (nothing could
// show it the table's changes). A log left by a killed writer is read.
TEST(SrStorageFaults, AReaderThroughAReadOnlyBindMountBesideAWriterReadsWhatTheFileHolds) {
  NEED_PRIVATE_MOUNTS();
  TempDir src("qz_sr_src."), ro("qz_sr_ro."), locals("qz_sr_locals.");
  Registry writable(src.path);
  ASSERT_EQ(writable.create(), 0);
  ASSERT_EQ(writable.create("/Server/Log"), 0);
  {
    sr_opaque_handle_t t = writable.open(SR_MODE_WRITE);
    ASSERT_NE(t, nullptr);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(addRow(t, "r" + std::to_string(k), 0, ""), 0);
    ASSERT_EQ(sr_close_table_1(t), 0);
  }
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", locals.path.c_str(), 1);
    Registry reg(src.path);
    sr_opaque_handle_t t = reg.open(SR_MODE_WRITE, "/Server/Log");
    if (t != nullptr && addRow(t, "logged", 1, "") == 0) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(mount(src.path.c_str(), ro.path.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, ro.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  Registry reg(ro.path);
  EXPECT_EQ(reg.committed("/Server/Log"), "logged");
  EXPECT_EQ(reg.open(SR_MODE_READ), nullptr) << "no writer keeps the table open";

  Writer w(src.path, locals.path);
  ASSERT_GT(w.pid, 0);
  ASSERT_EQ(w.ask('-'), '-');  // the writer's handle is open, its log empty
  sr_opaque_handle_t t = reg.open(SR_MODE_READ);
  ASSERT_NE(t, nullptr);
  for (uint32_t mode : {uint32_t(SR_MODE_WRITE), kTx}) {
    sr_opaque_handle_t bad = reinterpret_cast<sr_opaque_handle_t>(1);
    EXPECT_EQ(sr_open_table_1(reg.tree, "/Server/T", mode, &bad), SR_STORAGE) << mode;
    EXPECT_EQ(bad, nullptr);
  }
  EXPECT_EQ(reg.create("/Server/New"), SR_STORAGE);
  for (char c : std::string("aaraaara")) {
    SCOPED_TRACE(c);
    ASSERT_EQ(w.ask(c), c);
    const std::string want = writable.committed();
    EXPECT_EQ(rows(t), want);
    sr_opaque_handle_t sel = nullptr;
    ASSERT_EQ(sr_select_1(t, nullptr, 0, &sel, nullptr), 0);
    EXPECT_EQ(rows(sel), want);
    EXPECT_EQ(sr_close_table_1(sel), 0);
  }

  // Writable again: the reader goes on, and a writer through the bind
  // writes. A writer of this process opened before the reader's next read is
  // refused at its open (the reader still maps the table's shared memory
  // read-only, which would keep it from writing).
  ASSERT_EQ(mount(nullptr, ro.path.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0);
  EXPECT_EQ(reg.open(SR_MODE_WRITE), nullptr);
  EXPECT_EQ(rows(t), writable.committed());
  sr_opaque_handle_t rw = reg.open(SR_MODE_WRITE);
  ASSERT_NE(rw, nullptr);
  ASSERT_EQ(addRow(rw, "through the bind", 3, ""), 0);
  ASSERT_EQ(w.ask('a'), 'a');
  EXPECT_EQ(rows(t), writable.committed());
  EXPECT_NE(rows(t).find("through the bind"), std::string::npos);
  EXPECT_EQ(sr_close_table_1(rw), 0);
  EXPECT_EQ(sr_close_table_1(t), 0);
  ASSERT_EQ(w.ask('q'), 'q');
  std::vector<std::string> files = TempDir::list(src.path);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Log.srt", "Log.srt-shm", "Log.srt-wal", "T.srt"}));
}

// On a file system that is read-only itself, a table without a log is read
// as the file holds it, in read-only handles; handles asked for writing are
// refused at their open. Once the file system is writable again and the
// table changes, such a handle reads the table as it is, also where the
// change came and the file system was read-only again between two reads.
TEST(SrStorageFaults, ATableOnAReadOnlyFileSystemIsReadAsTheFileHoldsItAcrossRemounts) {
  NEED_PRIVATE_MOUNTS();
  SmallDisk disk("4m");
  ASSERT_TRUE(disk.mounted);
  auto remount = [&](unsigned long flags) {
    return mount("tmpfs", disk.dir.path.c_str(), "tmpfs", MS_REMOUNT | flags, "size=4m") == 0;
  };
  Registry reg(disk.dir.path);
  ASSERT_EQ(reg.create(), 0);
  auto add = [&](const std::string& name) {
    sr_opaque_handle_t w = reg.open(SR_MODE_WRITE);
    int rc = w == nullptr ? -1 : addRow(w, name, 1, kNote);
    if (w != nullptr) sr_close_table_1(w);
    return rc;
  };
  ASSERT_EQ(add("a"), 0);
  ASSERT_EQ(add("b"), 0);
  ASSERT_TRUE(remount(MS_RDONLY));
  sr_opaque_handle_t t = reg.open(SR_MODE_READ);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(rows(t), "a b");
  sr_opaque_handle_t sel = nullptr;
  ASSERT_EQ(sr_select_1(t, nullptr, 0, &sel, "Name == \"b\""), 0);
  EXPECT_EQ(rows(sel), "b");
  EXPECT_EQ(sr_close_table_1(sel), 0);
  EXPECT_EQ(addRow(t, "c", 3, ""), SR_READ_ONLY);
  for (uint32_t mode : {uint32_t(SR_MODE_WRITE), kTx}) {
    sr_opaque_handle_t bad = reinterpret_cast<sr_opaque_handle_t>(1);
    EXPECT_EQ(sr_open_table_1(reg.tree, "/Server/T", mode, &bad), SR_STORAGE) << mode;
    EXPECT_EQ(bad, nullptr);
  }

  ASSERT_TRUE(remount(0));
  EXPECT_EQ(rows(t), "a b");
  ASSERT_EQ(add("c"), 0);
  EXPECT_EQ(rows(t), "a b c");
  EXPECT_EQ(sr_close_table_1(t), 0);

  ASSERT_TRUE(remount(MS_RDONLY));
  t = reg.open(SR_MODE_READ);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(rows(t), "a b c");
  ASSERT_TRUE(remount(0));
  ASSERT_EQ(add("d"), 0);
  ASSERT_TRUE(remount(MS_RDONLY));
  EXPECT_EQ(rows(t), "a b c d");
  sr_table_metadata_t* md = nullptr;
  ASSERT_EQ(sr_get_table_metadata_1(t, 0, &md), 0);
  EXPECT_EQ(md->number_of_rows, 4);
  sr_free_table_metadata_1(md);
  EXPECT_EQ(sr_close_table_1(t), 0);
  EXPECT_EQ(reg.committed(), "a b c d");
  ASSERT_TRUE(remount(0));
}

int gKillAtStep = 0;
void killAtStep(int step) {
  if (step == gKillAtStep) raise(SIGKILL);
}

// A replacing move killed between its steps, while both tables hold
// committed rows in their logs (their writer's handles still open): every
// opener then finds either both tables as they were or the moved one under
// the target's name, never one table's log applied to the other.
TEST(SrStorageFaults, AReplacingMoveKilledBetweenItsStepsIsWholeOrNotDone) {
  NEED_PRIVATE_MOUNTS();
  for (int step : {1, 2, 0}) {
    SCOPED_TRACE(step);
    TempDir dir("qz_sr_move."), locals("qz_sr_locals.");
    {
      Registry reg(dir.path);
      ASSERT_EQ(reg.create("/Server/From"), 0);
      ASSERT_EQ(reg.create("/Server/To"), 0);
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setenv("TMPDIR", locals.path.c_str(), 1);
      Registry reg(dir.path);
      sr_opaque_handle_t to = reg.open(SR_MODE_WRITE, "/Server/To");
      sr_opaque_handle_t from = reg.open(SR_MODE_WRITE, "/Server/From");
      if (to == nullptr || from == nullptr) _exit(1);
      for (int k = 0; k < 40; ++k)
        if (addRow(to, "old" + std::to_string(k), 1, kNote) != 0 ||
            addRow(from, "new" + std::to_string(k), 2, kNote) != 0)
          _exit(2);
      gKillAtStep = step;
      qz_sr::g_moveStepHook = killAtStep;
      _exit(sr_move_table_by_name_1(reg.tree, "/Server/From", "/Server/To", 1) == 0 ? 0 : 3);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (step == 0) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    std::string olds, news;
    for (int k = 0; k < 40; ++k) {
      olds += (k ? " old" : "old") + std::to_string(k);
      news += (k ? " new" : "new") + std::to_string(k);
    }
    Registry reg(dir.path);
    const std::string to = reg.committed("/Server/To"), from = reg.committed("/Server/From");
    if (step == 1) {
      EXPECT_EQ(to, olds);
      EXPECT_EQ(from, news);
    } else {
      EXPECT_EQ(to, news);
      EXPECT_EQ(from, "no table");
      // A new table under the moved one's name starts empty.
      ASSERT_EQ(reg.create("/Server/From"), 0);
      EXPECT_EQ(reg.committed("/Server/From"), "");
    }
  }
}

// The Txn values of the rows named "<slot>.<k>", per slot.
std::map<int, std::multiset<int32_t>> slotTxns(sr_opaque_handle_t t, int& rc) {
  std::map<int, std::multiset<int32_t>> out;
  const char* names[] = {"Name", "Txn"};
  qz_value_t v[2];
  qz_value_t* p[] = {&v[0], &v[1]};
  uint32_t i = 0;
  for (; (rc = sr_get_fields_by_index_1(t, i, names, p, 2)) == 0; ++i) {
    out[atoi(v[0].ptr_char)].insert(v[1].val_int32);
    free(v[0].ptr_char);
  }
  if (rc == SR_NO_ROW) rc = 0;
  return out;
}

// Writers run transactions one process after another, each killed at a
// random moment, while the small disk fills and empties. Transaction n
// writes the kRows rows of slot n % kSlots (updated, or added the first
// time). Each slot then holds the rows of the last transaction that a
// commit reported for it (or of the one a kill cut short after its commit),
// all of them and nothing of any other.
TEST(SrStorageFaults, WritersKilledAtRandomOnAFillingDiskLoseNoCommittedRow) {
  NEED_PRIVATE_MOUNTS();
  SmallDisk disk("8m");
  ASSERT_TRUE(disk.mounted);
  TempDir locals("qz_sr_locals.");
  Registry reg(disk.dir.path);
  ASSERT_EQ(reg.create(), 0);
  constexpr int kRows = 8, kSlots = 16;
  std::mt19937 rng(20260101);
  int nextTxn = 0, kills = 0, full = 0, refused = 0;
  long operations = 0, rowsLost = 0, aborted = 0, committed = 0;
  std::map<int, int32_t> lastOfSlot;  // the last reported commit of each slot
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    int report[2], opened[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(opened), 0);
    const int first = nextTxn;
    const unsigned seed = rng();
    // Now and then the disk fills before the writer starts, or while it runs.
    const int what = int(rng() % 4);
    if (what == 0) full += disk.fill();
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(report[0]);
      close(opened[0]);
      setenv("TMPDIR", locals.path.c_str(), 1);
      Registry own(disk.dir.path);
      sr_opaque_handle_t t = own.open(kTx);
      if (t == nullptr) _exit(1);
      if (write(opened[1], "", 1) != 1) _exit(3);
      std::mt19937 r(seed);
      const char* names[] = {"Txn", "Note"};
      for (int32_t txn = first;; ++txn) {
        bool ok = true;
        int32_t msg[2] = {txn, 0};
        for (int k = 0; k < kRows && ok; ++k, ++msg[1]) {
          const std::string name = std::to_string(txn % kSlots) + "." + std::to_string(k);
          const std::string note(r() % 8192, 'v');
          qz_value_t v[] = {i32(txn), str(note.c_str())};
          qz_value_t* p[] = {&v[0], &v[1]};
          int rc = sr_set_fields_by_key_1(t, str(name.c_str()), names, p, 2);
          if (rc == SR_NO_ROW) rc = addRow(t, name, txn, note);
          ok = rc == 0;
        }
        ok = ok && sr_apply_1(t, uint64_t(txn) + 1) == 0 && sr_commit_1(t) == 0;
        if (!ok) {
          if (sr_abort_1(t) != 0) _exit(2);
          msg[0] = -txn - 1;
        }
        if (write(report[1], msg, sizeof msg) != sizeof msg) _exit(3);
      }
    }
    ASSERT_GT(pid, 0);
    close(report[1]);
    close(opened[1]);
    // The disk fills while the writer runs only once it has the table open.
    char c = 0;
    const bool open = read(opened[0], &c, 1) == 1;
    close(opened[0]);
    if (open) usleep(useconds_t(2000 + rng() % 30000));
    if (what == 1) full += disk.fill();
    usleep(useconds_t(rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // On a full disk the writer may find the table cannot be opened.
    if (what == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1)
      ++refused;
    else
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed: " << status;
    ++kills;
    int32_t msg[2];
    int inFlight = first;
    for (ssize_t n; (n = read(report[0], msg, sizeof msg)) == sizeof msg;) {
      operations += msg[1] + 2;
      if (msg[0] >= 0) {
        lastOfSlot[msg[0] % kSlots] = msg[0];
        ++committed;
        inFlight = msg[0] + 1;
      } else {
        ++aborted;
        inFlight = -msg[0];
      }
    }
    close(report[0]);
    disk.release();
    nextTxn = inFlight + 1;

    int rc = 0;
    sr_opaque_handle_t ro = reg.open(SR_MODE_READ);
    ASSERT_NE(ro, nullptr);
    std::map<int, std::multiset<int32_t>> slots = slotTxns(ro, rc);
    ASSERT_EQ(sr_close_table_1(ro), 0);
    ASSERT_EQ(rc, 0);
    if (slots.count(inFlight % kSlots) != 0 && *slots[inFlight % kSlots].begin() == inFlight) {
      lastOfSlot[inFlight % kSlots] = inFlight;  // committed as it was killed
      ++committed;
    }
    for (int slot = 0; slot < kSlots; ++slot) {
      auto want = lastOfSlot.find(slot);
      const std::multiset<int32_t>& have = slots[slot];
      if (want == lastOfSlot.end()) {
        EXPECT_TRUE(have.empty()) << "slot " << slot << " holds rows of no commit";
        continue;
      }
      const long kept = long(have.count(want->second));
      rowsLost += kRows - kept;
      EXPECT_EQ(long(have.size()), kept) << "slot " << slot << " mixes transactions";
    }
  }
  printf(
      "registry kill test: %ld operations, %d kills, %d disk fills, %d opens refused, %ld committed and %ld "
      "aborted transactions, %ld rows lost\n",
      operations, kills, full, refused, committed, aborted, rowsLost);
  EXPECT_EQ(rowsLost, 0);
  EXPECT_GT(committed, 100);
  EXPECT_GT(aborted, 0);
}

// A file system of 1 KB blocks (ext4 on a loop device): SQLite's
// shared-memory file is mapped in 4 KB pages of which only one block is
// written when it grows, so a page touched later needs blocks the disk may
// not have. A create at every level of free space, and opens of a table
// at every level, fail or succeed: the process never dies of SIGBUS.
TEST(SrStorageFaults, ANearlyFullFileSystemOfSmallBlocksFailsCallsAndNeverKillsTheProcess) {
  NEED_PRIVATE_MOUNTS();
  TempDir mnt("qz_sr_ext4.");
  const std::string img = mnt.path + ".img";
  ASSERT_EQ(system(("truncate -s 8M " + img + " && mkfs.ext4 -q -F -m 0 -b 1024 " + img + " && mount -o loop " +
                    img + " " + mnt.path + " && rmdir " + mnt.path + "/lost+found").c_str()),
            0);
  const std::string filler = mnt.path + "/filler";
  auto fillLeaving = [&](off_t bytes) {
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    static const std::string block(1024, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    struct stat st {};
    const bool ok = fsync(fd) == 0 && fstat(fd, &st) == 0;
    close(fd);
    return ok && truncate(filler.c_str(), st.st_size > bytes ? st.st_size - bytes : 0) == 0;
  };
  // Each step in a child, so that a SIGBUS shows as such.
  auto inChild = [&](auto step) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      Registry reg(mnt.path);
      _exit(step(reg));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };
  for (off_t free = 0; free <= 64 * 1024; free += 1024) {
    SCOPED_TRACE(free);
    ASSERT_TRUE(fillLeaving(free));
    const int status = inChild([](Registry& reg) {
      const int rc = reg.create();
      return rc == 0 || rc == SR_STORAGE ? 0 : 100 + rc % 100;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "create: status " << status;
    unlink(filler.c_str());
    Registry reg(mnt.path);
    sr_delete_table_1(reg.tree, "/Server/T");
  }
  {
    Registry reg(mnt.path);
    ASSERT_EQ(reg.create(), 0);
    sr_opaque_handle_t t = reg.open(SR_MODE_WRITE);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(addRow(t, "a", 0, ""), 0);
    ASSERT_EQ(sr_close_table_1(t), 0);
  }
  for (off_t free = 0; free <= 40 * 1024; free += 1024) {
    for (uint32_t mode : {uint32_t(SR_MODE_READ), uint32_t(SR_MODE_WRITE)}) {
      SCOPED_TRACE(std::to_string(free) + " free, mode " + std::to_string(mode));
      ASSERT_TRUE(fillLeaving(free));
      const int status = inChild([mode](Registry& reg) {
        sr_opaque_handle_t t = nullptr;
        const int rc = sr_open_table_1(reg.tree, "/Server/T", mode, &t);
        if (rc == SR_STORAGE) return 0;
        return rc == 0 && rows(t) == "a" ? 0 : 1;
      });
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "open: status " << status;
    }
  }
  unlink(filler.c_str());
  umount2(mnt.path.c_str(), MNT_DETACH);
  unlink(img.c_str());
}

// Sources that SQLite opens without complaint but that are no table (a
// file of length zero, a database without the table's schema): the table
// layer cannot open them, so a move refuses them and keeps the target.
TEST(SrStorageFaults, AMoveRefusesASourceThatIsNoTableAndKeepsTheTarget) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    TempDir dir("qz_sr_move.");
    Registry reg(dir.path);
    ASSERT_EQ(reg.create(), 0);
    sr_opaque_handle_t t = reg.open(SR_MODE_WRITE);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(addRow(t, "target", 0, ""), 0);
    ASSERT_EQ(sr_close_table_1(t), 0);
    const std::string source = dir.file("S.srt");
    if (kind == 0) {
      ASSERT_EQ(close(open(source.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    ASSERT_EQ(reg.open(SR_MODE_READ, "/Server/S"), nullptr);
    EXPECT_EQ(sr_move_table_by_name_1(reg.tree, "/Server/S", "/Server/T", 1), SR_STORAGE);
    EXPECT_EQ(reg.committed(), "target");
  }
}

// Creates killed at random moments: no temporary file of theirs stays in
// the table's directory for good (the next create or open of the tree
// clears what a killed one left).
TEST(SrStorageFaults, CreatesKilledAtRandomLeaveNoFilesBehind) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TempDir dir("qz_sr_kill."), locals("qz_sr_locals.");
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", locals.path.c_str(), 1);
      Registry reg(dir.path);
      for (;;) {
        reg.create();
        sr_delete_table_1(reg.tree, "/Server/T");
      }
    }
    ASSERT_GT(pid, 0);
    usleep(useconds_t(2000 + rng() % 40000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    Registry reg(dir.path);
    const int rc = reg.create();
    EXPECT_TRUE(rc == 0 || rc == SR_TABLE_EXISTS) << rc;
    EXPECT_EQ(reg.committed(), "");
    ASSERT_EQ(sr_delete_table_1(reg.tree, "/Server/T"), 0);
    EXPECT_EQ(TempDir::list(dir.path), std::vector<std::string>{});
  }
}

// A handle open on the target of a replacing move holds the table the move
// replaced, which no name holds any more: its writes after the move fail,
// in a transaction too (and its commit, until aborted), and the moved table
// is as it was.
TEST(SrStorageFaults, AWriteThroughAHandleOnAReplacedTargetIsNotLostWithSuccess) {
  TempDir dir("qz_sr_move.");
  Registry reg(dir.path);
  ASSERT_EQ(reg.create(), 0);
  ASSERT_EQ(reg.create("/Server/S"), 0);
  sr_opaque_handle_t target = reg.open(SR_MODE_WRITE);
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(addRow(target, "old", 0, ""), 0);
  sr_opaque_handle_t tx = reg.open(kTx);
  ASSERT_NE(tx, nullptr);
  ASSERT_EQ(sr_move_table_by_name_1(reg.tree, "/Server/S", "/Server/T", 1), 0);
  EXPECT_EQ(addRow(target, "late", 1, ""), SR_STORAGE);
  EXPECT_EQ(addRow(tx, "late", 2, ""), SR_STORAGE);
  EXPECT_EQ(sr_commit_1(tx), SR_STORAGE);
  EXPECT_EQ(sr_abort_1(tx), 0);
  EXPECT_EQ(reg.committed(), "");
  for (sr_opaque_handle_t t : {target, tx}) EXPECT_EQ(sr_close_table_1(t), 0);
}

// The writer of the test below, run as a program of its own: a child only
// forked from a process with a read-only handle would share that process's
// SQLite state of the table, and with it the read-only shared memory.
TEST(SrStorageFaults, DISABLED_WriterProgram) {
  const char* dir = getenv("QZ_SR_TEST_WRITER_DIR");
  const char* row = getenv("QZ_SR_TEST_WRITER_ROW");
  if (dir == nullptr || row == nullptr) GTEST_SKIP();
  Registry reg(dir);
  sr_opaque_handle_t t = reg.open(SR_MODE_WRITE);
  if (t == nullptr) _exit(1);
  if (addRow(t, row, 0, "") != 0) _exit(2);
  _exit(sr_close_table_1(t) == 0 ? 0 : 3);
}

// A reader through a read-only bind, opened where the table's last writer
// was killed (its log and shared-memory file left beside the table): a
// writer of another program on the writable mount opens and writes while
// that reader is open, and the reader then reads what it wrote.
TEST(SrStorageFaults, AReaderThroughAReadOnlyBindAfterAKilledWriterDoesNotKeepWritersOut) {
  NEED_PRIVATE_MOUNTS();
  TempDir src("qz_sr_src."), ro("qz_sr_ro."), locals("qz_sr_locals.");
  {
    Registry reg(src.path);
    ASSERT_EQ(reg.create(), 0);
  }
  // The last writer, killed after its add.
  fflush(stdout);
  pid_t dead = fork();
  if (dead == 0) {
    setenv("TMPDIR", locals.path.c_str(), 1);
    Registry reg(src.path);
    sr_opaque_handle_t t = reg.open(SR_MODE_WRITE);
    if (t == nullptr || addRow(t, "dead", 0, "") != 0) _exit(1);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(dead, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // 0 when the writer opened and added.
  auto writerProgram = [&](const char* name) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", locals.path.c_str(), 1);
      setenv("QZ_SR_TEST_WRITER_DIR", src.path.c_str(), 1);
      setenv("QZ_SR_TEST_WRITER_ROW", name, 1);
      execl("/proc/self/exe", "sr_storage_faults_test", "--gtest_also_run_disabled_tests",
            "--gtest_filter=SrStorageFaults.DISABLED_WriterProgram", static_cast<char*>(nullptr));
      _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };
  ASSERT_EQ(mount(src.path.c_str(), ro.path.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, ro.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  Registry reg(ro.path);
  sr_opaque_handle_t t = reg.open(SR_MODE_READ);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(rows(t), "dead");
  EXPECT_EQ(writerProgram("live"), 0) << "the writer was kept out (256: refused at open)";
  EXPECT_EQ(rows(t), Registry(src.path).committed());
  EXPECT_EQ(sr_close_table_1(t), 0);
  umount2(ro.path.c_str(), MNT_DETACH);
}

}  // namespace
