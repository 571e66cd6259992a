// Trees, mounts and table paths of the registry stand-in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "sr_internal.h"

namespace qz_sr {

namespace {

// g_liveMu guards both sets, which hold the addresses of the trees and tables that callers may
// still use. The exported calls look a handle up here before following it. The helpers below hold
// the lock just for the lookup or change, so it is not held while a tree's own mu is taken.
std::mutex g_liveMu;
std::set<Tree*> g_trees;
std::set<Table*> g_tables;

// "/a/b" -> "a%2Fb.srt": every byte outside [A-Za-z0-9_-] and a leading "."
// are percent-encoded, so a name never leaves its directory.
std::string fileName(const std::string& name) {
  std::string out;
  // The loop starts at 1 because name[0] is the slash that resolve leaves in front, and
  // tableNameOfFile puts it back.
  for (size_t k = 1; k < name.size(); ++k) {
    // Without the unsigned type a byte above 0x7F could be sign-extended and print as eight hex
    // digits, which hex cannot hold. As it is, 0xE9 gives "%E9", three characters and the
    // terminator.
    unsigned char c = static_cast<unsigned char>(name[k]);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '-' || (c == '.' && k > 1);
    if (plain) {
      out.push_back(char(c));
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out + ".srt";
}

// The directory and name of a path; false for a path that names no table.
bool resolve(Tree* tree, const char* pPath, std::string& dir, std::string& name) {
  // A relative path is refused here, before the tree is locked.
  if (pPath == nullptr || pPath[0] != '/') return false;
  std::string path = pPath;
  // The mount table is read under the tree's mutex, and dir and name are copies, so a later
  // unmount does not affect a caller that already has them.
  std::lock_guard<std::mutex> g(tree->mu);
  size_t best = 0;
  // With no matching mount the table belongs to the tree's own temporary directory, under its full
  // path.
  dir = tree->localDir;
  name = path;
  for (const auto& [mp, d] : tree->mounts) {
    // The slash test makes a mount match whole components: "/m" takes "/m/x" but not "/mx/y". The
    // size test wants at least one character after that slash, so "/m/" stays a local name.
    if (path.size() > mp.size() + 1 && path.compare(0, mp.size(), mp) == 0 && path[mp.size()] == '/' &&
        mp.size() > best) {
      best = mp.size();
      dir = d;
      // The rest keeps its leading slash. With "/m" mounted on "/data", "/m/x/y" gives dir "/data"
      // and name "/x/y", hence the file "/data/x%2Fy.srt".
      name = path.substr(mp.size());
    }
  }
  return name.size() > 1;
}

std::string filePath(const std::string& dir, const std::string& name) { return dir + "/" + fileName(name); }

}  // namespace

std::string tableFileName(const std::string& name) { return fileName(name); }

// Inverse of fileName: "a%2Fb.srt" gives "/a/b". On false, name may already hold part of a decoded
// name, so callers use it just on true.
bool tableNameOfFile(const std::string& file, std::string& name) {
  static const std::string kSuffix = ".srt";
  if (file.size() <= kSuffix.size() || file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  name = "/";
  const size_t end = file.size() - kSuffix.size();
  for (size_t k = 0; k < end; ++k) {
    if (file[k] != '%') {
      name.push_back(file[k]);
      continue;
    }
    // An escape needs three characters before the suffix, so a cut one such as "a%2.srt" is
    // refused. The digit checks also keep std::stoi from throwing.
    if (end - k < 3 || !isxdigit(static_cast<unsigned char>(file[k + 1])) ||
        !isxdigit(static_cast<unsigned char>(file[k + 2])))
      return false;
    name.push_back(char(std::stoi(file.substr(k + 1, 2), nullptr, 16)));
    k += 2;
  }
  // Encoding the result again rejects other spellings of the same name. "a%2fb.srt" decodes to
  // "/a/b" but encodes with a capital F, and "%41.srt" encodes to "A.srt", so each table has one
  // file name.
  return fileName(name) == file;  // only names this library writes
}

// Suffixes SQLite adds to a database's file name for its write-ahead log, that log's shared index
// and the rollback journal. Delete and move must treat them together with the main file.
const char* const kSideFiles[3] = {"-wal", "-shm", "-journal"};

// When set, sr_move_table_by_name_1 calls it with 1 just before the main file's rename and with 2
// after it, while the source's side files still have their old names.
void (*g_moveStepHook)(int step) = nullptr;

namespace {

bool exists(const std::string& f) {
  struct stat st {};
  return stat(f.c_str(), &st) == 0;
}

// Folds a table file's log into it and empties the log (a hot rollback
// journal is rolled back first), waiting for other connections up to
// kLockWait, so that the file alone holds the table. SQLITE_OK, or what
// failed (SQLITE_NOTADB for a file that holds no table).
int foldLog(const std::string& file) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error here and is not created empty.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, tableVfs());
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, int(std::chrono::milliseconds(kLockWait).count()));
    // Opening reads nothing from the file yet. This query makes SQLite read the header and schema,
    // which rolls back a hot journal and brings out SQLITE_NOTADB.
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // TRUNCATE also cuts the log to zero bytes once its frames are in the main file. For a file
    // not in WAL mode the row reports no blocking, so the result is SQLITE_OK.
    rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      // A blocked checkpoint still steps to a row, so success has to be read from the first column
      // and not from the return code.
      rc = sqlite3_step(st);
      // One row: whether it was blocked, the log's frames, those folded.
      rc = rc != SQLITE_ROW ? rc : sqlite3_column_int(st, 0) != 0 ? SQLITE_BUSY : SQLITE_OK;
    }
    // The statement has to be finalized before sqlite3_close, which refuses a connection with open
    // statements and would leave it open.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rc;
}

// The move's name change; with noReplace it fails with EEXIST on an
// existing target, where the file system allows in one step.
int renameFile(const std::string& from, const std::string& to, bool noReplace) {
  if (!noReplace) return rename(from.c_str(), to.c_str());
  // The kernel tests for the target and renames in one step, so a target that appears after the
  // caller's own check is still not overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the file system or kernel lacks the flag. Others, EEXIST among
  // them, go to the caller in errno.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // link() refuses an existing target too.
  if (link(from.c_str(), to.c_str()) != 0) return -1;
  // The file has both names between link and unlink, so at no moment is it without a name.
  unlink(from.c_str());
  return 0;
}

}  // namespace

// The two strings are joined with nothing between them, so a what that is followed by a detail
// ends in its own ": ".
int fail(int code, const char* what, const char* detail) {
  return cu_set_error_1(code, nullptr, "qz_sr.cat", 1, code, "The system registry failed: %1$s%2$s.\n", what,
                        detail);
}

// Compares the address without following it, so a handle that was already closed can be tested.
bool liveTree(Tree* t) {
  std::lock_guard<std::mutex> g(g_liveMu);
  return t != nullptr && g_trees.count(t) != 0;
}
bool liveTable(Table* t) {
  std::lock_guard<std::mutex> g(g_liveMu);
  return t != nullptr && g_tables.count(t) != 0;
}
void addLiveTable(Table* t) {
  std::lock_guard<std::mutex> g(g_liveMu);
  g_tables.insert(t);
}
void removeLiveTable(Table* t) {
  std::lock_guard<std::mutex> g(g_liveMu);
  g_tables.erase(t);
}

}  // namespace qz_sr

using namespace qz_sr;

extern "C" {

int sr_open_tree_1(sr_opaque_handle_t* pTree, const char* pPath, int, int) {
  if (pTree == nullptr) return fail(SR_BAD_ARGUMENT, "no place for the tree");
  *pTree = nullptr;
  if (pPath != nullptr) return fail(SR_BAD_ARGUMENT, "a tree has no path");
  // An unset and an empty TMPDIR both fall back to /tmp.
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qz_sr_local.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminator. The same buffer then supplies localDir.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return fail(SR_STORAGE, "cannot make the local part: ", strerror(errno));
  // The nothrow form returns null instead of throwing, which leaves the chance to remove the
  // directory just made.
  Tree* t = new (std::nothrow) Tree;
  if (t == nullptr) {
    rmdir(buf.data());
    return fail(SR_STORAGE, "out of memory");
  }
  t->localDir = buf.data();
  {
    std::lock_guard<std::mutex> g(g_liveMu);
    g_trees.insert(t);
  }
  *pTree = t;
  return 0;
}

int sr_close_tree_1(sr_opaque_handle_t tree) {
  Tree* t = static_cast<Tree*>(tree);
  if (!liveTree(t)) return fail(SR_BAD_ARGUMENT, "not a tree");
  {
    // The tree leaves the live set first, so later calls with this handle are refused while its
    // tables are being closed.
    std::lock_guard<std::mutex> g(g_liveMu);
    g_trees.erase(t);
  }
  std::set<Table*> open;
  {
    std::lock_guard<std::mutex> g(t->mu);
    // Swapping takes the whole set under the lock and lets the loop below run without holding
    // t->mu.
    open.swap(t->tables);
  }
  for (Table* tab : open) {
    // Each table handle goes dead with its tree, and a later sr_close_table_1 on it reports "not a
    // table" instead of closing it twice.
    removeLiveTable(tab);
    closeTable(tab);
  }
  std::error_code ec;
  // Local tables last as long as their tree. Mounted directories are not touched, and the
  // error_code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(t->localDir, ec);
  delete t;
  return 0;
}

int sr_mount_local_tree_1(sr_opaque_handle_t tree, const char* pMountPoint, const char* pDirectory, int) {
  Tree* t = static_cast<Tree*>(tree);
  if (!liveTree(t)) return fail(SR_BAD_ARGUMENT, "not a tree");
  // A mount point is one component: "/m" passes, while "/", "/m/" and "/m/n" are refused.
  if (pMountPoint == nullptr || pMountPoint[0] != '/' || pMountPoint[1] == '\0' || strchr(pMountPoint + 1, '/') ||
      pDirectory == nullptr || pDirectory[0] == '\0')
    return fail(SR_BAD_ARGUMENT, "bad mount point or directory");
  std::error_code ec;
  // The result in ec is not looked at, since the is_directory test below decides for both new and
  // existing directories.
  std::filesystem::create_directories(pDirectory, ec);
  if (!std::filesystem::is_directory(pDirectory, ec))
    return fail(SR_STORAGE, "not a directory: ", pDirectory);
  std::lock_guard<std::mutex> g(t->mu);
  if (t->mounts.count(pMountPoint) != 0) return fail(SR_ALREADY_MOUNTED, "already mounted: ", pMountPoint);
  t->mounts[pMountPoint] = pDirectory;
  return 0;
}

int sr_unmount_local_tree_1(sr_opaque_handle_t tree, const char* pMountPoint) {
  Tree* t = static_cast<Tree*>(tree);
  if (!liveTree(t)) return fail(SR_BAD_ARGUMENT, "not a tree");
  std::lock_guard<std::mutex> g(t->mu);
  // Just the mapping goes. The directory and its files stay, and tables already open are not
  // closed here.
  if (pMountPoint == nullptr || t->mounts.erase(pMountPoint) == 0)
    return fail(SR_NOT_MOUNTED, "not mounted: ", pMountPoint != nullptr ? pMountPoint : "");
  return 0;
}

int sr_create_table_1(sr_opaque_handle_t tree, const char* pPath, const sr_column_struct_t* pColumns,
                      uint32_t count, uint32_t mode, sr_opaque_handle_t* pTable) {
  Tree* t = static_cast<Tree*>(tree);
  // Cleared before the other checks, so that a failed call leaves a null handle.
  if (pTable != nullptr) *pTable = nullptr;
  if (!liveTree(t) || pTable == nullptr) return fail(SR_BAD_ARGUMENT, "not a tree");
  std::string dir, name;
  if (!resolve(t, pPath, dir, name)) return fail(SR_BAD_ARGUMENT, "not a table path: ", pPath ? pPath : "");
  std::string file = filePath(dir, name);
  // An error from here or from openTableFile is passed on as it is, without another fail() on top.
  int rc = createTableFile(file, pColumns, count);
  if (rc != 0) return rc;
  Table* tab = nullptr;
  if ((rc = openTableFile(t, file, name, mode, &tab)) != 0) return rc;
  *pTable = tab;
  return 0;
}

int sr_open_table_1(sr_opaque_handle_t tree, const char* pPath, uint32_t mode, sr_opaque_handle_t* pTable) {
  Tree* t = static_cast<Tree*>(tree);
  if (pTable != nullptr) *pTable = nullptr;
  if (!liveTree(t) || pTable == nullptr) return fail(SR_BAD_ARGUMENT, "not a tree");
  std::string dir, name;
  if (!resolve(t, pPath, dir, name)) return fail(SR_BAD_ARGUMENT, "not a table path: ", pPath ? pPath : "");
  std::string file = filePath(dir, name);
  // Tested before the open, so that an absent table is reported as SR_NO_TABLE.
  if (!exists(file)) return fail(SR_NO_TABLE, "no such table: ", pPath);
  Table* tab = nullptr;
  int rc = openTableFile(t, file, name, mode, &tab);
  if (rc != 0) return rc;
  *pTable = tab;
  return 0;
}

int sr_close_table_1(sr_opaque_handle_t table) {
  Table* tab = static_cast<Table*>(table);
  if (!liveTable(tab)) return fail(SR_BAD_ARGUMENT, "not a table");
  // The handle is taken out of the live set and then out of its tree's set before the table is
  // closed, so neither set leads to it afterwards.
  removeLiveTable(tab);
  if (Tree* t = tab->tree) {
    std::lock_guard<std::mutex> g(t->mu);
    t->tables.erase(tab);
  }
  closeTable(tab);
  return 0;
}

int sr_delete_table_1(sr_opaque_handle_t tree, const char* pPath) {
  Tree* t = static_cast<Tree*>(tree);
  if (!liveTree(t)) return fail(SR_BAD_ARGUMENT, "not a tree");
  std::string dir, name;
  if (!resolve(t, pPath, dir, name)) return fail(SR_BAD_ARGUMENT, "not a table path: ", pPath ? pPath : "");
  std::string file = filePath(dir, name);
  // The main file decides whether there was a table: ENOENT here means none.
  if (unlink(file.c_str()) != 0) {
    if (errno == ENOENT) return fail(SR_NO_TABLE, "no such table: ", pPath);
    return fail(SR_STORAGE, "cannot delete: ", strerror(errno));
  }
  // A log or journal left behind could be taken for that of a new table with the same name. Those
  // that do not exist are passed over.
  for (const char* side : kSideFiles) unlink((file + side).c_str());
  return 0;
}

int sr_move_table_by_name_1(sr_opaque_handle_t tree, const char* pFrom, const char* pTo, int replace) {
  Tree* t = static_cast<Tree*>(tree);
  if (!liveTree(t)) return fail(SR_BAD_ARGUMENT, "not a tree");
  std::string fromDir, fromName, toDir, toName;
  if (!resolve(t, pFrom, fromDir, fromName) || !resolve(t, pTo, toDir, toName))
    return fail(SR_BAD_ARGUMENT, "not a table path");
  // Both paths must resolve to the same directory, be it the local part or one mount, so the move
  // stays a rename.
  if (fromDir != toDir) return fail(SR_BAD_ARGUMENT, "a table moves only within its part");
  std::string from = filePath(fromDir, fromName), to = filePath(toDir, toName);
  if (!exists(from)) return fail(SR_NO_TABLE, "no such table: ", pFrom);
  // Comes after the existence test, so moving a missing table onto itself still reports
  // SR_NO_TABLE.
  if (from == to) return 0;
  // An early answer before any file is touched. renameFile makes the same demand again at the
  // moment of the rename.
  if (replace == 0 && exists(to)) return fail(SR_TABLE_EXISTS, "the target exists: ", pTo);
  // Whole or not at all: both files first hold their tables alone, so that
  // the target's side files can go before the name changes, and nothing of
  // the source is left in its log when it does. A damaged source never
  // replaces the target; a damaged target may be replaced.
  int frc = foldLog(from);
  if (frc == SQLITE_NOTADB || frc == SQLITE_CORRUPT)
    return fail(SR_STORAGE, "cannot move, the table is damaged: ", sqlite3_errstr(frc));
  if (frc != SQLITE_OK)
    return fail(SR_STORAGE, "cannot move, the table's log cannot be folded: ", sqlite3_errstr(frc));
  // A file SQLite reads but that holds no table (empty, or without the
  // table's schema) is refused as an open refuses it.
  {
    Table* check = nullptr;
    if (openTableFile(t, from, fromName, SR_MODE_READ, &check) != 0)
      return fail(SR_STORAGE, "cannot move, not a table file: ", from.c_str());
    removeLiveTable(check);
    {
      std::lock_guard<std::mutex> g(t->mu);
      t->tables.erase(check);
    }
    closeTable(check);
  }
  if (exists(to) && (frc = foldLog(to)) != SQLITE_OK && frc != SQLITE_NOTADB && frc != SQLITE_CORRUPT)
    return fail(SR_STORAGE, "cannot move, the target's log cannot be folded: ", sqlite3_errstr(frc));
  // SQLite finds side files by name, so an old log or journal left here would be applied to the
  // file that is about to take this name.
  for (const char* side : kSideFiles) unlink((to + side).c_str());
  if (g_moveStepHook != nullptr) g_moveStepHook(1);
  if (renameFile(from, to, replace == 0) != 0)
    return errno == EEXIST ? fail(SR_TABLE_EXISTS, "the target exists: ", pTo)
                           : fail(SR_STORAGE, "cannot move: ", strerror(errno));
  if (g_moveStepHook != nullptr) g_moveStepHook(2);
  // What handles still open share with the file moves with it.
  for (const char* side : kSideFiles) rename((from + side).c_str(), (to + side).c_str());
  return 0;
}

// Gives the path of the file a table would have, whether or not it exists, and returns codes
// without setting an error message.
int sr_test_table_file(sr_opaque_handle_t tree, const char* pPath, char* pBuffer, uint32_t size) {
  Tree* t = static_cast<Tree*>(tree);
  if (!liveTree(t) || pBuffer == nullptr || size == 0) return SR_BAD_ARGUMENT;
  std::string dir, name;
  pBuffer[0] = '\0';
  if (!resolve(t, pPath, dir, name)) return SR_BAD_ARGUMENT;
  std::string f = filePath(dir, name);
  // The terminator counts: a 20-character path needs a size of 21. When it does not fit, the
  // buffer holds an empty string.
  if (f.size() + 1 > size) return SR_BAD_ARGUMENT;
  memcpy(pBuffer, f.c_str(), f.size() + 1);
  return 0;
}

}  // extern "C"
