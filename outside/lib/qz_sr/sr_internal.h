// Inner records of the registry stand-in: trees, table handles and the
// column definitions kept with each table.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qz_sr.h"
#include "sr_value.h"

namespace qz_sr {

struct ColumnDef {
  std::string name;
  qz_data_type_t type = QZ_UNKNOWN;
  sr_qualifier_t qualifier = SR_STANDARD;
  int32_t properties = 0;
  std::vector<std::pair<qz_data_type_t, std::string>> sdFields;  // structured-data columns
  bool hasSdDef = false;
  Cell defaultValue;
};

struct Row {
  int64_t rowid = 0;
  std::vector<Cell> cells;  // one per column of the table
};

struct Tree;

struct Table {
  Tree* tree = nullptr;
  std::mutex mu;
  std::string name;  // within its part, with the leading "/"
  std::vector<ColumnDef> cols;
  int keyCol = -1;
  uint32_t mode = 0;
  int32_t properties = 0;
  // A stored table:
  std::string file;
  sqlite3* db = nullptr;
  // Where the last read by row index stopped, so that reading the rows in
  // order reads each once. It holds while the rows the handle sees are
  // unchanged: no change through the handle since (each resets it), and
  // SQLite's count of other connections' commits (data_version) the same.
  // A read below the cursor's index (a walk backwards, or two walks
  // interleaved) reads every rowid once into rowids, kept with the cursor,
  // and finds later rows by rowid.
  struct RowCursor {
    bool valid = false;
    uint32_t index = 0;
    int64_t rowid = 0;
    int64_t dataVersion = 0;
    std::shared_ptr<const std::vector<int64_t>> rowids;  // in rowid order
  } cursor;
  // A handle read through an immutable connection (its file system cannot
  // be written): the file as it was when the connection was opened. Each
  // read first checks that the file is still so, its log empty and its file
  // system read-only, and else opens the connection again.
  bool frozen = false;
  // A read-only handle opened on a read-only mount, its connection opened
  // read-only: opened again once the mount is writable (SQLite shares one
  // shared-memory file among a process's connections to a file, and one
  // mapped read-only would keep this process's writers from writing).
  bool readOnlyMount = false;
  struct FileState {
    dev_t dev;
    ino_t ino;
    off_t size;
    int64_t mtimeNs, ctimeNs;
    bool operator==(const FileState&) const = default;
  } frozenAt{};
  // The file the connection opened; a write fails once the table's name
  // names another (a move replaced the table), as the write would be lost.
  dev_t fileDev = 0;
  ino_t fileIno = 0;
  std::chrono::steady_clock::time_point waitingSince;  // of the lock wait under way
  bool inTxn = false;
  // SQLite discarded the open transaction (a full disk, an I/O error): every
  // write and the commit fail until the transaction is aborted.
  bool txnLost = false;
  int64_t pendingChanges = 0;  // changing calls of the open transaction, counted at commit
  std::unordered_map<std::string, sqlite3_stmt*> stmts;  // prepared once per handle
  // A selection result:
  bool snapshot = false;
  std::vector<Row> rows;
};

struct Tree {
  std::mutex mu;
  std::string localDir;
  std::map<std::string, std::string> mounts;  // mount point -> directory
  std::set<Table*> tables;
};

// Records the error for the calling thread and returns its code.
int fail(int code, const char* what, const char* detail = "");

// Live handles, checked before use.
bool liveTree(Tree* t);
bool liveTable(Table* t);
void addLiveTable(Table* t);
void removeLiveTable(Table* t);

// Opens the stored table in file; mode as given to the open call.
int openTableFile(Tree* tree, const std::string& file, const std::string& name, uint32_t mode, Table** ppOut);
// Builds a table file (SR_TABLE_EXISTS when it exists).
int createTableFile(const std::string& file, const sr_column_struct_t* pCols, uint32_t count);
void closeTable(Table* t);
// Drops the handle's prepared statements and reads its column definitions
// again (after a change of the table's columns); false when they are malformed.
bool refreshColumns(Table* t);
// Before a read through a stored table's handle: 0 when its connection shows
// what the file holds (a frozen handle's connection is opened again once the
// file or its file system changed), else the failure, recorded.
int currentView(Table* t);
// The files SQLite keeps beside a table file, which go with it when it moves
// or is deleted.
extern const char* const kSideFiles[3];
// How long a write waits for another connection's lock.
constexpr std::chrono::seconds kLockWait{30};
// Hook for tests: called between the steps of a table move (1: the
// target's side files removed, 2: the file renamed).
extern void (*g_moveStepHook)(int step);

// The name of the VFS that table connections open through (null: the
// default one).
const char* tableVfs();

// The file name a table name is kept in, and back (false for a file that
// holds no table name).
std::string tableFileName(const std::string& name);
bool tableNameOfFile(const std::string& file, std::string& name);

}  // namespace qz_sr
