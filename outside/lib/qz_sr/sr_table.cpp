// Table files, rows, selections and transactions of the registry stand-in.
//
// A table file holds three SQL tables: sr_info (change counter, version),
// sr_columns (the column definitions) and sr_rows, whose columns are named
// c0, c1, ... by position, so no caller's name is ever part of SQL text;
// values are always bound.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "qz_cu_expr.h"
#include "sr_internal.h"

namespace qz_sr {

namespace {

std::string colId(size_t k) { return "c" + std::to_string(k); }

// A statement of its own (finalized at the end), or one of the handle's
// prepared statements (reset and unbound at the end).
struct Stmt {
  sqlite3_stmt* st = nullptr;
  bool owned = true;
  Stmt(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK) st = nullptr;
  }
  Stmt(Table* t, const std::string& sql) : owned(false) {
    auto it = t->stmts.find(sql);
    if (it != t->stmts.end()) {
      st = it->second;
      return;
    }
    if (sqlite3_prepare_v2(t->db, sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
      st = nullptr;
      return;
    }
    t->stmts.emplace(sql, st);
  }
  ~Stmt() {
    if (owned) {
      sqlite3_finalize(st);
    } else if (st != nullptr) {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
};

// Runs a statement without results through the handle's prepared statements.
bool run(Table* t, const char* sql) {
  Stmt s(t, sql);
  return s.st != nullptr && sqlite3_step(s.st) == SQLITE_DONE;
}

// Another connection holds the lock the call needs: waits in short sleeps
// of varying length, as often for a long waiter as for a new one, so that
// competing writers take turns, up to kLockWait in all.
int waitForLock(void* pTable, int count) {
  auto* t = static_cast<Table*>(pTable);
  auto now = std::chrono::steady_clock::now();
  if (count == 0) t->waitingSince = now;
  if (now - t->waitingSince >= kLockWait) return 0;
  thread_local std::minstd_rand rng(std::random_device{}());
  std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 1800));
  return 1;
}

int dbFail(sqlite3* db, const char* what) { return fail(SR_STORAGE, what, db != nullptr ? sqlite3_errmsg(db) : ""); }

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Write-ahead log, so that readers never wait on a writer and a crash
// leaves only committed transactions; the journal mode stays with the file
// (a file that cannot be written stays as it is). Commits reach the disk
// before the call returns.
void prepareConnection(sqlite3* db) {
  exec(db, "PRAGMA journal_mode = WAL");
  exec(db, "PRAGMA synchronous = FULL");
}

// sd definitions as bytes: count, then per field its type, name length and name.
std::string packSd(const ColumnDef& c) {
  std::string out;
  auto put = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  put(uint32_t(c.sdFields.size()));
  for (const auto& [t, n] : c.sdFields) {
    put(uint32_t(t));
    put(uint32_t(n.size()));
    out += n;
  }
  return out;
}

bool unpackSd(const std::string& in, ColumnDef& c) {
  size_t pos = 0;
  auto get = [&](uint32_t& v) {
    if (in.size() - pos < 4) return false;
    memcpy(&v, in.data() + pos, 4);
    pos += 4;
    return true;
  };
  uint32_t n = 0;
  if (!get(n) || n > in.size() / 8) return false;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t t = 0, len = 0;
    if (!get(t) || !get(len) || in.size() - pos < len || t >= QZ_DATA_TYPE_COUNT) return false;
    c.sdFields.emplace_back(qz_data_type_t(t), in.substr(pos, len));
    pos += len;
  }
  c.hasSdDef = true;
  return pos == in.size();
}

// A stored qualifier: the values of sr_qualifier_t and their combinations.
bool isQualifier(int q) { return q >= 0 && q < 2 * SR_SET_TO_DEFAULT_WHEN_UNSPECIFIED; }

bool loadColumns(Table* t) {
  Stmt s(t, "SELECT name, type, qualifier, properties, sd, def FROM sr_columns ORDER BY pos");
  if (s.st == nullptr) return false;
  int rc;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    ColumnDef c;
    Cell name = readCell(s.st, 0);
    const int type = sqlite3_column_int(s.st, 1), qualifier = sqlite3_column_int(s.st, 2);
    if (!isColumnType(type) || !isQualifier(qualifier) || name.kind != SQLITE_TEXT) return false;
    c.name = name.bytes;
    c.type = qz_data_type_t(type);
    c.qualifier = sr_qualifier_t(qualifier);
    c.properties = sqlite3_column_int(s.st, 3);
    if (sqlite3_column_type(s.st, 4) == SQLITE_BLOB && !unpackSd(readCell(s.st, 4).bytes, c)) return false;
    c.defaultValue = readCell(s.st, 5);
    if ((c.qualifier == SR_PRIMARY_KEY || c.qualifier == SR_PRIMARY_KEY_NOCHECK) && t->keyCol < 0)
      t->keyCol = int(t->cols.size());
    t->cols.push_back(std::move(c));
  }
  return rc == SQLITE_DONE && !t->cols.empty();
}

int columnIndex(const Table* t, const char* name) {
  if (name == nullptr) return -1;
  for (size_t k = 0; k < t->cols.size(); ++k)
    if (t->cols[k].name == name) return int(k);
  return -1;
}

// Column positions of a name list: 104 for an unknown name, 105 for one named twice.
int mapNames(const Table* t, const char** names, uint32_t count, std::vector<int>& out) {
  out.clear();
  if (count != 0 && names == nullptr) return fail(SR_BAD_ARGUMENT, "no names");
  for (uint32_t k = 0; k < count; ++k) {
    int c = columnIndex(t, names[k]);
    if (c < 0) return fail(SR_UNKNOWN_COLUMN, "no such column: ", names[k] != nullptr ? names[k] : "(null)");
    out.push_back(c);
  }
  for (size_t a = 0; a < out.size(); ++a)
    for (size_t b = a + 1; b < out.size(); ++b)
      if (out[a] == out[b]) return fail(SR_DUPLICATE_COLUMN, "column named twice: ", names[a]);
  return 0;
}

int encodeAll(const Table* t, const std::vector<int>& cols, const qz_value_t* const* values, std::vector<Cell>& out) {
  out.resize(cols.size());
  if (!cols.empty() && values == nullptr) return fail(SR_BAD_ARGUMENT, "no values");
  for (size_t k = 0; k < cols.size(); ++k)
    if (values[k] == nullptr || !encodeValue(t->cols[size_t(cols[k])].type, *values[k], out[k]))
      return fail(SR_BAD_VALUE, "absent or malformed value for column ", t->cols[size_t(cols[k])].name.c_str());
  return 0;
}

// Decodes cells into the caller's places; on failure frees what it made.
int decodeInto(const Table* t, const std::vector<int>& cols, const std::vector<Cell>& cells, qz_value_t* const* out) {
  for (size_t k = 0; k < cols.size(); ++k)
    if (out[k] == nullptr) return fail(SR_BAD_ARGUMENT, "no place for a value");
  for (size_t k = 0; k < cols.size(); ++k) {
    if (!decodeValue(t->cols[size_t(cols[k])].type, cells[k], *out[k])) {
      for (size_t j = 0; j < k; ++j) freeValue(t->cols[size_t(cols[j])].type, *out[j]);
      return fail(SR_STORAGE, "malformed value in column ", t->cols[size_t(cols[k])].name.c_str());
    }
  }
  return 0;
}

// Notes a transaction that SQLite ended by itself: after a failure of the
// storage it may roll back the whole transaction, not only the statement.
void noteTxnState(Table* t) {
  if (t->inTxn && sqlite3_get_autocommit(t->db) != 0) {
    t->txnLost = true;
    t->pendingChanges = 0;
  }
}

// Whether the table's name names another file than the connection's.
bool replaced(const Table* t) {
  struct stat st {};
  return stat(t->file.c_str(), &st) == 0 && (st.st_dev != t->fileDev || st.st_ino != t->fileIno);
}

int replacedFail() { return fail(SR_STORAGE, "the table was replaced under the handle; open it again", ""); }

int lostTxn() { return fail(SR_STORAGE, "the transaction was lost to a storage failure; abort it", ""); }

// A write. Without a transaction: one SQLite transaction with the change
// counter. In a transaction: a call of one statement needs nothing more
// (SQLite backs out a failed statement by itself); a call of several runs
// in a savepoint, so that a failure takes back only that call. Where SQLite
// rolled back the whole transaction instead, the handle holds it as lost.
class WriteScope {
 public:
  WriteScope(Table* t, bool severalStatements = false) : t_(t), several_(severalStatements) {}
  int begin() {
    if ((t_->mode & SR_MODE_WRITE) == 0) return fail(SR_READ_ONLY, "the table is open for reading only");
    t_->cursor = {};
    if (t_->mode & SR_MODE_TRANSACTION) {
      noteTxnState(t_);
      if (t_->txnLost) return lostTxn();
      if (!t_->inTxn) {
        if (!run(t_, "BEGIN IMMEDIATE")) return dbFail(t_->db, "cannot begin: ");
        t_->inTxn = true;
      }
      if (several_ && !run(t_, "SAVEPOINT sr_op")) {
        int rc = dbFail(t_->db, "cannot begin: ");
        noteTxnState(t_);
        return rc;
      }
    } else if (!run(t_, "BEGIN IMMEDIATE")) {
      return dbFail(t_->db, "cannot begin: ");
    }
    open_ = true;
    return replaced(t_) ? replacedFail() : 0;
  }
  int commit() {
    if (t_->mode & SR_MODE_TRANSACTION) {
      if (several_ && !run(t_, "RELEASE sr_op")) return dbFail(t_->db, "cannot commit: ");
      ++t_->pendingChanges;
    } else if (!run(t_, "UPDATE sr_info SET v = v + 1 WHERE k = 'change_counter'")) {
      return dbFail(t_->db, "cannot commit: ");
    } else if (replaced(t_)) {
      return replacedFail();
    } else if (!run(t_, "COMMIT")) {
      return dbFail(t_->db, "cannot commit: ");
    }
    open_ = false;
    return 0;
  }
  ~WriteScope() {
    if (!open_) return;
    if (t_->mode & SR_MODE_TRANSACTION) {
      if (several_ && sqlite3_get_autocommit(t_->db) == 0) {
        run(t_, "ROLLBACK TO sr_op");
        run(t_, "RELEASE sr_op");
      }
      noteTxnState(t_);
    } else if (sqlite3_get_autocommit(t_->db) == 0) {
      run(t_, "ROLLBACK");
    }
  }

 private:
  Table* t_;
  bool several_;
  bool open_ = false;
};

// One read transaction for the statements of a call, unless the handle's
// transaction is open already.
class ReadScope {
 public:
  explicit ReadScope(Table* t) : t_(t) {}
  bool begin() {
    if (sqlite3_get_autocommit(t_->db) == 0) return true;
    return open_ = run(t_, "BEGIN");
  }
  ~ReadScope() {
    if (open_ && !run(t_, "COMMIT")) run(t_, "ROLLBACK");
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  Table* t_;
  bool open_ = false;
};

// Counts the transaction's changing calls into the table, inside it.
bool flushChanges(Table* t) {
  if (t->pendingChanges == 0) return true;
  Stmt s(t, "UPDATE sr_info SET v = v + ?1 WHERE k = 'change_counter'");
  if (s.st == nullptr) return false;
  sqlite3_bind_int64(s.st, 1, t->pendingChanges);
  if (sqlite3_step(s.st) != SQLITE_DONE) return false;
  t->pendingChanges = 0;
  return true;
}

// Rows of a table with all cells, in row order.
int loadRows(Table* t, std::vector<Row>& rows) {
  if (t->snapshot) {
    rows = t->rows;
    return 0;
  }
  std::string sql = "SELECT rowid";
  for (size_t k = 0; k < t->cols.size(); ++k) sql += ", " + colId(k);
  sql += " FROM sr_rows ORDER BY rowid";
  Stmt s(t, sql);
  if (s.st == nullptr) return dbFail(t->db, "cannot read: ");
  int rc;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    Row r;
    r.rowid = sqlite3_column_int64(s.st, 0);
    for (size_t k = 0; k < t->cols.size(); ++k) r.cells.push_back(readCell(s.st, int(k + 1)));
    rows.push_back(std::move(r));
  }
  return rc == SQLITE_DONE ? 0 : dbFail(t->db, "cannot read: ");
}

struct Resolver {
  const Table* t;
  std::vector<bool> used;
  static int cb(void* token, const char* name, size_t len, int32_t parent, cu_expr_name_t* out) {
    auto* r = static_cast<Resolver*>(token);
    std::string n(name, len);
    if (parent == -1) {
      for (size_t k = 0; k < r->t->cols.size(); ++k)
        if (r->t->cols[k].name == n) {
          *out = {r->t->cols[k].type, int32_t(k)};
          r->used[k] = true;
          return 0;
        }
      return -1;
    }
    if (parent < 0 || size_t(parent) >= r->t->cols.size()) return -1;
    const ColumnDef& c = r->t->cols[size_t(parent)];
    for (size_t k = 0; k < c.sdFields.size(); ++k)
      if (c.sdFields[k].second == n) {
        *out = {c.sdFields[k].first, int32_t(k)};
        return 0;
      }
    return -1;
  }
};

// The rows that a selection matches.
int matchRows(Table* t, const char* selection, std::vector<Row>& all, std::vector<size_t>& hits) {
  int rc = loadRows(t, all);
  if (rc != 0) return rc;
  hits.clear();
  if (selection == nullptr || selection[strspn(selection, " \t\r\n")] == '\0') {
    for (size_t k = 0; k < all.size(); ++k) hits.push_back(k);
    return 0;
  }
  Resolver res{t, std::vector<bool>(t->cols.size(), false)};
  cu_expr_t* expr = nullptr;
  if (cu_comp_expr_1(selection, int(sizeof(qz_value_t)), Resolver::cb, &res, &expr) != 0) {
    cu_error_t* e = nullptr;
    cu_get_error_1(&e);
    char* text = nullptr;
    cu_get_error_message_1(e, &text);
    rc = fail(SR_BAD_SELECTION, "the selection is not valid: ", text != nullptr ? text : "");
    free(text);
    cu_rel_error_1(e);
    return rc;
  }
  std::unique_ptr<cu_expr_t, void (*)(cu_expr_t*)> guard(expr, [](cu_expr_t* x) { cu_free_expr_1(x, 0); });
  std::vector<qz_value_t> vals(t->cols.size());
  for (size_t r = 0; r < all.size(); ++r) {
    for (auto& v : vals) v.val_uint64 = 0;
    bool ok = true;
    for (size_t k = 0; k < t->cols.size() && ok; ++k)
      if (res.used[k]) ok = decodeValue(t->cols[k].type, all[r].cells[k], vals[k]);
    int m = 0;
    int erc = ok ? cu_exec_expr_1(expr, int(sizeof(qz_value_t)), vals.data(), uint32_t(vals.size()), &m) : -1;
    for (size_t k = 0; k < t->cols.size(); ++k)
      if (res.used[k]) freeValue(t->cols[k].type, vals[k]);
    if (!ok) return fail(SR_STORAGE, "malformed stored value");
    if (erc != 0) return fail(SR_BAD_SELECTION, "the selection cannot be evaluated");
    if (m != 0) hits.push_back(r);
  }
  return 0;
}

// The rowid of row index, or SR_NO_ROW.
int rowidAt(Table* t, uint32_t index, int64_t& rowid) {
  Stmt s(t, "SELECT rowid FROM sr_rows ORDER BY rowid LIMIT 1 OFFSET ?1");
  if (s.st == nullptr) return dbFail(t->db, "cannot read: ");
  sqlite3_bind_int64(s.st, 1, index);
  int rc = sqlite3_step(s.st);
  if (rc == SQLITE_ROW) {
    rowid = sqlite3_column_int64(s.st, 0);
    return 0;
  }
  return rc == SQLITE_DONE ? fail(SR_NO_ROW, "no such row") : dbFail(t->db, "cannot read: ");
}

Table* checkTable(sr_opaque_handle_t h) {
  Table* t = static_cast<Table*>(h);
  return liveTable(t) ? t : nullptr;
}

int update(Table* t, const std::string& where, const Cell* whereValue, int64_t rowid, const std::vector<int>& cols,
           const std::vector<Cell>& cells) {
  if (cols.empty()) return 0;
  std::string sql = "UPDATE sr_rows SET ";
  for (size_t k = 0; k < cols.size(); ++k) sql += (k ? ", " : "") + colId(size_t(cols[k])) + " = ?" + std::to_string(k + 1);
  sql += " WHERE " + where + " = ?" + std::to_string(cols.size() + 1);
  Stmt s(t, sql);
  if (s.st == nullptr) return dbFail(t->db, "cannot write: ");
  for (size_t k = 0; k < cells.size(); ++k) bindCell(s.st, int(k + 1), cells[k]);
  if (whereValue != nullptr) bindCell(s.st, int(cols.size() + 1), *whereValue);
  else sqlite3_bind_int64(s.st, int(cols.size() + 1), rowid);
  int rc = sqlite3_step(s.st);
  if (rc == SQLITE_CONSTRAINT) return fail(SR_DUPLICATE_KEY, "the key is in another row");
  if (rc != SQLITE_DONE) return dbFail(t->db, "cannot write: ");
  if (sqlite3_changes(t->db) == 0) return fail(SR_NO_ROW, "no row of that key");
  return 0;
}

// A byte beyond every one SQLite locks, write-locked (an open file
// description's lock) on a temporary table file while its create builds it,
// so that a temporary file without the lock is one whose create is gone.
bool lockBuild(int fd) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = off_t(1) << 40;
  l.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &l) == 0;
}

// Removes the temporary files that creates of file which were cut short
// (killed) left: those of mkstemp's form that no live create holds, and
// side files of temporaries that are gone.
void removeStaleBuilds(const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
  const std::string prefix = file.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> temps, sides;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() < prefix.size() + 6 || n.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = n.substr(prefix.size() + 6);
    if (!std::all_of(n.begin() + long(prefix.size()), n.begin() + long(prefix.size()) + 6,
                     [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    if (rest.empty()) temps.push_back(dir + "/" + n);
    else if (std::find_if(std::begin(kSideFiles), std::end(kSideFiles), [&](const char* x) { return rest == x; }) !=
             std::end(kSideFiles))
      sides.push_back(dir + "/" + n);
  }
  closedir(d);
  for (const std::string& tmp : temps) {
    int fd = open(tmp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockBuild(fd)) {
      unlink(tmp.c_str());
      for (const char* side : kSideFiles) unlink((tmp + side).c_str());
    }
    close(fd);
  }
  for (const std::string& side : sides) {
    const std::string tmp = side.substr(0, side.rfind('-'));
    if (access(tmp.c_str(), F_OK) != 0 && errno == ENOENT) unlink(side.c_str());
  }
}

}  // namespace

int createTableFile(const std::string& file, const sr_column_struct_t* pCols, uint32_t count) {
  if (pCols == nullptr || count == 0) return fail(SR_BAD_ARGUMENT, "a table needs columns");
  std::vector<ColumnDef> cols;
  int keys = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const sr_column_struct_t& c = pCols[k];
    if (c.name == nullptr || c.name[0] == '\0' || !isColumnType(c.type))
      return fail(SR_BAD_ARGUMENT, "bad column definition");
    for (const ColumnDef& o : cols)
      if (o.name == c.name) return fail(SR_DUPLICATE_COLUMN, "column defined twice: ", c.name);
    ColumnDef d;
    d.name = c.name;
    d.type = c.type;
    d.qualifier = c.qualifier;
    d.properties = c.properties;
    if (c.qualifier == SR_PRIMARY_KEY || c.qualifier == SR_PRIMARY_KEY_NOCHECK) ++keys;
    if (c.sd_defn != nullptr) {
      d.hasSdDef = true;
      for (uint32_t f = 0; f < c.sd_defn->number_of_fields; ++f) {
        const sr_sd_field_t& fd = c.sd_defn->fields[f];
        if (fd.name == nullptr || !isColumnType(fd.data_type)) return fail(SR_BAD_ARGUMENT, "bad field definition");
        d.sdFields.emplace_back(fd.data_type, fd.name);
      }
    }
    // A default that cannot be stored (an absent pointer) leaves the column without one.
    if (!encodeValue(c.type, c.default_value, d.defaultValue)) d.defaultValue = Cell{};
    cols.push_back(std::move(d));
  }
  if (keys > 1) return fail(SR_BAD_ARGUMENT, "more than one key column");

  // Built under a temporary name and linked into place, which fails when the
  // table exists: a table file is either complete or absent.
  // The temporary file is locked while it is built; one that lost its name
  // to a removal of stale ones before it was locked is made again.
  removeStaleBuilds(file);
  std::string tmpName;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    std::string tmp = file + ".XXXXXX";
    std::vector<char> buf(tmp.begin(), tmp.end());
    buf.push_back('\0');
    fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return fail(SR_STORAGE, "cannot create: ", strerror(errno));
    struct stat mine {}, named {};
    if (!lockBuild(fd) || fstat(fd, &mine) != 0 || stat(buf.data(), &named) != 0 || mine.st_ino != named.st_ino ||
        mine.st_dev != named.st_dev) {
      close(fd);
      fd = -1;
      continue;
    }
    tmpName = buf.data();
  }
  if (fd < 0) return fail(SR_STORAGE, "cannot create: ", "no temporary file could be locked");
  sqlite3* db = nullptr;
  int rc = 0;
  if (sqlite3_open_v2(tmpName.c_str(), &db, SQLITE_OPEN_READWRITE, tableVfs()) != SQLITE_OK) {
    rc = dbFail(db, "cannot create: ");
  } else {
    std::string rows = "CREATE TABLE sr_rows(";
    for (size_t k = 0; k < cols.size(); ++k) rows += (k ? ", " : "") + colId(k);
    rows += ")";
    // No other connection opens the file before it is whole: the log's
    // index is kept in this connection's memory, not in a shared-memory file.
    exec(db, "PRAGMA locking_mode = EXCLUSIVE");
    prepareConnection(db);
    bool ok = exec(db, "BEGIN") &&
              exec(db, "CREATE TABLE sr_info(k TEXT PRIMARY KEY, v)") &&
              exec(db, "INSERT INTO sr_info VALUES('change_counter', 0), ('version', 0), ('properties', 0)") &&
              exec(db, "CREATE TABLE sr_columns(pos INTEGER PRIMARY KEY, name TEXT, type INTEGER, "
                       "qualifier INTEGER, properties INTEGER, sd BLOB, def)") &&
              exec(db, rows.c_str());
    for (size_t k = 0; ok && k < cols.size(); ++k) {
      if (cols[k].qualifier == SR_PRIMARY_KEY)
        ok = exec(db, ("CREATE UNIQUE INDEX sr_key ON sr_rows(" + colId(k) + ")").c_str());
      else if (cols[k].qualifier == SR_PRIMARY_KEY_NOCHECK)
        ok = exec(db, ("CREATE INDEX sr_key ON sr_rows(" + colId(k) + ")").c_str());
      if (!ok) break;
      Stmt s(db, "INSERT INTO sr_columns VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      ok = s.st != nullptr;
      if (!ok) break;
      sqlite3_bind_int64(s.st, 1, int64_t(k));
      sqlite3_bind_text(s.st, 2, cols[k].name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s.st, 3, cols[k].type);
      sqlite3_bind_int(s.st, 4, cols[k].qualifier);
      sqlite3_bind_int(s.st, 5, cols[k].properties);
      std::string sd = packSd(cols[k]);
      if (cols[k].hasSdDef) sqlite3_bind_blob(s.st, 6, sd.data(), int(sd.size()), SQLITE_TRANSIENT);
      else sqlite3_bind_null(s.st, 6);
      bindCell(s.st, 7, cols[k].defaultValue);
      ok = sqlite3_step(s.st) == SQLITE_DONE;
    }
    ok = ok && exec(db, "COMMIT");
    if (!ok) rc = dbFail(db, "cannot create: ");
    // The table is in the log yet: folded into the file, and the log
    // emptied, before the file takes the table's name. Where the fold fails
    // (a full disk), the file is not whole and the create fails.
    int logFrames = -1, folded = -1;
    if (rc == 0 &&
        (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &folded) != SQLITE_OK ||
         logFrames != folded))
      rc = dbFail(db, "cannot create, the table's log cannot be folded: ");
  }
  if (sqlite3_close(db) != SQLITE_OK && rc == 0) rc = fail(SR_STORAGE, "cannot create: ", "the file cannot be closed");
  // Closing the only connection removes the emptied log; one that is left
  // still holds part of the table.
  struct stat log {};
  if (rc == 0 && stat((tmpName + "-wal").c_str(), &log) == 0 && log.st_size != 0)
    rc = fail(SR_STORAGE, "cannot create: ", "the table's log is left beside it");
  // Side files of an earlier table of this name (a delete cut short) would
  // be taken as the new table's.
  if (rc == 0 && access(file.c_str(), F_OK) != 0 && errno == ENOENT)
    for (const char* side : kSideFiles) unlink((file + side).c_str());
  if (rc == 0 && link(tmpName.c_str(), file.c_str()) != 0)
    rc = errno == EEXIST ? fail(SR_TABLE_EXISTS, "the table exists") : fail(SR_STORAGE, "cannot create: ", strerror(errno));
  unlink(tmpName.c_str());
  for (const char* side : kSideFiles) unlink((tmpName + side).c_str());
  close(fd);  // SQLite's connection is closed: its locks cannot go with this descriptor
  return rc;
}

namespace {

bool onReadOnlyFileSystem(const std::string& file) {
  struct statvfs fs {};
  return statvfs(file.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// A file name as an SQLite URI.
std::string fileUri(const std::string& file) {
  std::string out = "file:";
  for (unsigned char c : file) {
    if (isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      out.push_back(char(c));
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

namespace {

bool logEmpty(const std::string& file) {
  struct stat log {};
  return stat((file + "-wal").c_str(), &log) != 0 ? errno == ENOENT : log.st_size == 0;
}

bool fileState(const std::string& file, Table::FileState& out) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  out = {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
         int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  return true;
}

// Whether the file system that holds file is read-only itself, not only
// through the mount it is reached by, so that nothing writes to the file
// until it is mounted writable again: the super options in mountinfo of the
// file's device.
bool fileSystemReadOnly(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device;
    if (!(fields >> id >> parent >> device)) continue;
    unsigned major = 0, minor = 0;
    char colon = 0;
    std::istringstream dev(device);
    if (!(dev >> major >> colon >> minor) || colon != ':' || makedev(major, minor) != st.st_dev) continue;
    const size_t sep = line.find(" - ");
    if (sep == std::string::npos) return false;
    std::istringstream rest(line.substr(sep + 3));
    std::string type, source, options;
    if (!(rest >> type >> source >> options)) return false;
    return options == "ro" || options.compare(0, 3, "ro,") == 0;
  }
  return false;
}

// Opens t's connection to t->file for t's mode (t->db, t->frozen).
int openConnection(Table* t) {
  // Every handle's connection is opened for writing where the file allows
  // it, so that any opener recovers what a crashed writer left and turns a
  // rollback-journal file into WAL; the handle's mode decides what its calls
  // change, and the connection of a read-only handle is made query-only.
  std::string target = t->file;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  Table::FileState at{};
  bool frozen = false;
  if (onReadOnlyFileSystem(t->file)) {
    if (t->mode & SR_MODE_WRITE) return fail(SR_STORAGE, "the file system is read-only: ", t->file.c_str());
    // SQLite reads the table with its log through the shared-memory file
    // that the table's writers keep beside it, and cannot make one here.
    // Where there is none and the file system itself is read-only, the file
    // alone holds the table and stays so until the file system can be
    // written: read as immutable, and checked before every read. Where other
    // mounts can write to the file, such a read could see a table changing
    // under it: without a shared-memory file the open fails.
    flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    struct stat shm {};
    if (fileSystemReadOnly(t->file) && logEmpty(t->file) && fileState(t->file, at)) {
      target = fileUri(t->file) + "?immutable=1";
      flags |= SQLITE_OPEN_URI;
      frozen = true;
    } else if (stat((t->file + "-shm").c_str(), &shm) != 0) {
      return fail(SR_STORAGE, "the table cannot be read on a read-only mount while no writer has it open: ",
                  t->file.c_str());
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(target.c_str(), &db, flags, tableVfs()) != SQLITE_OK) {
    int rc = dbFail(db, "cannot open: ");
    sqlite3_close(db);
    return rc;
  }
  sqlite3_busy_handler(db, waitForLock, t);
  struct stat opened {};
  if (stat(t->file.c_str(), &opened) != 0) {
    int rc = fail(SR_STORAGE, "cannot open: ", strerror(errno));
    sqlite3_close(db);
    return rc;
  }
  prepareConnection(db);
  if (t->mode & SR_MODE_WRITE) {
    // A connection that cannot write says so now, not at every write: a file
    // SQLite could open for reading only, or one whose shared-memory file
    // this process maps read-only for a reader on a read-only mount. The
    // write lock is not waited for: another writer holding it means the
    // table can be written.
    int probe = SQLITE_READONLY;
    if (sqlite3_db_readonly(db, "main") != 1) {
      sqlite3_busy_handler(db, nullptr, nullptr);
      probe = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (probe == SQLITE_OK) exec(db, "ROLLBACK");
      sqlite3_busy_handler(db, waitForLock, t);
    }
    if ((probe & 0xff) == SQLITE_READONLY) {
      sqlite3_close(db);
      return fail(SR_STORAGE, "the table cannot be written here: ", t->file.c_str());
    }
  }
  if ((t->mode & SR_MODE_WRITE) == 0) exec(db, "PRAGMA query_only = 1");
  t->db = db;
  t->fileDev = opened.st_dev;
  t->fileIno = opened.st_ino;
  t->frozen = frozen;
  t->frozenAt = at;
  t->readOnlyMount = (flags & SQLITE_OPEN_READONLY) != 0 && !frozen;
  return 0;
}

}  // namespace

int openTableFile(Tree* tree, const std::string& file, const std::string& name, uint32_t mode, Table** ppOut) {
  auto t = std::make_unique<Table>();
  t->tree = tree;
  t->name = name;
  t->file = file;
  t->mode = mode & (SR_MODE_WRITE | SR_MODE_TRANSACTION | SR_MODE_READ);
  if (int rc = openConnection(t.get()); rc != 0) return rc;
  if (!loadColumns(t.get())) {
    int rc = fail(SR_STORAGE, "not a table file: ", file.c_str());
    closeTable(t.release());
    return rc;
  }
  Table* raw = t.release();
  {
    std::lock_guard<std::mutex> g(tree->mu);
    tree->tables.insert(raw);
  }
  addLiveTable(raw);
  *ppOut = raw;
  return 0;
}

int currentView(Table* t) {
  if (t->snapshot) return 0;
  if (t->db != nullptr) {
    if (t->frozen) {
      Table::FileState now{};
      if (onReadOnlyFileSystem(t->file) && logEmpty(t->file) && fileState(t->file, now) && now == t->frozenAt)
        return 0;
    } else if (!t->readOnlyMount || onReadOnlyFileSystem(t->file)) {
      return 0;
    }
  }
  // The connection may show a table that is no longer the file's, or keep
  // the process's writers from writing: it goes before a new one opens.
  // Until one opens and reads the table's columns, every read fails.
  for (auto& [sql, st] : t->stmts) sqlite3_finalize(st);
  t->stmts.clear();
  sqlite3_close(t->db);
  t->db = nullptr;
  if (int rc = openConnection(t); rc != 0) return rc;
  if (!refreshColumns(t)) {
    for (auto& [sql, st] : t->stmts) sqlite3_finalize(st);
    t->stmts.clear();
    sqlite3_close(t->db);
    t->db = nullptr;
    return fail(SR_STORAGE, "not a table file: ", t->file.c_str());
  }
  return 0;
}

bool refreshColumns(Table* t) {
  t->cursor = {};
  for (auto& [sql, st] : t->stmts) sqlite3_finalize(st);
  t->stmts.clear();
  t->cols.clear();
  t->keyCol = -1;
  return loadColumns(t);
}

void closeTable(Table* t) {
  for (auto& [sql, st] : t->stmts) sqlite3_finalize(st);
  t->stmts.clear();
  if (t->db != nullptr) {
    if (t->inTxn) exec(t->db, "ROLLBACK");
    sqlite3_close(t->db);
  }
  delete t;
}

}  // namespace qz_sr

using namespace qz_sr;

namespace {

std::mutex g_mdMu;
struct MetadataBlock {
  sr_table_metadata_t md{};
  std::string name;
  std::vector<sr_column_struct_t> cols;
  std::vector<std::string> colNames;
  std::vector<void*> blocks;
  ~MetadataBlock() {
    for (void* b : blocks) free(b);
  }
};
std::unordered_map<sr_table_metadata_t*, MetadataBlock*> g_metadata;

}  // namespace

extern "C" {

int sr_get_table_metadata_1(sr_opaque_handle_t table, int withColumns, sr_table_metadata_t** ppMetadata) {
  Table* t = checkTable(table);
  if (t == nullptr || ppMetadata == nullptr) return fail(SR_BAD_ARGUMENT, "not a table");
  *ppMetadata = nullptr;
  std::lock_guard<std::mutex> g(t->mu);
  if (int rc = currentView(t); rc != 0) return rc;
  auto m = std::make_unique<MetadataBlock>();
  m->name = t->name;
  int64_t rows = 0, counter = 0;
  if (t->snapshot) {
    rows = int64_t(t->rows.size());
  } else {
    Stmt s(t, "SELECT (SELECT count(*) FROM sr_rows), (SELECT v FROM sr_info WHERE k = 'change_counter')");
    if (s.st == nullptr || sqlite3_step(s.st) != SQLITE_ROW) return dbFail(t->db, "cannot read: ");
    rows = sqlite3_column_int64(s.st, 0);
    counter = sqlite3_column_int64(s.st, 1) + t->pendingChanges;
  }
  m->md.number_of_rows = int32_t(rows);
  m->md.number_of_columns = int32_t(t->cols.size());
  m->md.table_change_counter = counter;
  m->md.properties = t->properties;
  if (withColumns) {
    m->colNames.reserve(t->cols.size());
    for (const ColumnDef& c : t->cols) {
      m->colNames.push_back(c.name);
      sr_column_struct_t out{};
      out.type = c.type;
      out.qualifier = c.qualifier;
      out.properties = c.properties;
      if (c.defaultValue.kind != SQLITE_NULL && decodeValue(c.type, c.defaultValue, out.default_value) &&
          isIndirect(c.type))
        m->blocks.push_back(out.default_value.ptr_char);
      if (c.hasSdDef) {
        size_t size = sizeof(sr_sd_def_t) + c.sdFields.size() * sizeof(sr_sd_field_t);
        for (const auto& f : c.sdFields) size += f.second.size() + 1;
        auto* sd = static_cast<sr_sd_def_t*>(calloc(1, size));
        if (sd == nullptr) return fail(SR_STORAGE, "out of memory");
        m->blocks.push_back(sd);
        sd->number_of_fields = uint32_t(c.sdFields.size());
        char* names = reinterpret_cast<char*>(sd->fields + (c.sdFields.empty() ? 1 : c.sdFields.size()));
        for (size_t k = 0; k < c.sdFields.size(); ++k) {
          sd->fields[k].data_type = c.sdFields[k].first;
          memcpy(names, c.sdFields[k].second.c_str(), c.sdFields[k].second.size() + 1);
          sd->fields[k].name = names;
          names += c.sdFields[k].second.size() + 1;
        }
        out.sd_defn = sd;
      }
      m->cols.push_back(out);
    }
    for (size_t k = 0; k < m->cols.size(); ++k) m->cols[k].name = m->colNames[k].data();
    m->md.column_definitions = m->cols.data();
  }
  m->md.name = m->name.data();
  sr_table_metadata_t* md = &m->md;
  {
    std::lock_guard<std::mutex> g2(g_mdMu);
    g_metadata[md] = m.release();
  }
  *ppMetadata = md;
  return 0;
}

void sr_free_table_metadata_1(sr_table_metadata_t* pMetadata) {
  MetadataBlock* m = nullptr;
  {
    std::lock_guard<std::mutex> g(g_mdMu);
    auto it = g_metadata.find(pMetadata);
    if (it == g_metadata.end()) return;
    m = it->second;
    g_metadata.erase(it);
  }
  delete m;
}

int sr_select_1(sr_opaque_handle_t table, const char** pNames, uint32_t count, sr_opaque_handle_t* pResult,
                const char* pSelection) {
  Table* t = checkTable(table);
  if (pResult != nullptr) *pResult = nullptr;
  if (t == nullptr || pResult == nullptr) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  if (int rc = currentView(t); rc != 0) return rc;
  std::vector<int> cols;
  int rc = mapNames(t, pNames, count, cols);
  if (rc != 0) return rc;
  if (count == 0)
    for (size_t k = 0; k < t->cols.size(); ++k) cols.push_back(int(k));
  std::vector<Row> all;
  std::vector<size_t> hits;
  if ((rc = matchRows(t, pSelection, all, hits)) != 0) return rc;
  auto r = std::make_unique<Table>();
  r->snapshot = true;
  r->mode = SR_MODE_READ;
  r->properties = t->properties;
  r->keyCol = -1;
  for (size_t k = 0; k < cols.size(); ++k) {
    r->cols.push_back(t->cols[size_t(cols[k])]);
    if (cols[k] == t->keyCol) r->keyCol = int(k);
  }
  for (size_t h : hits) {
    Row row;
    row.rowid = all[h].rowid;
    for (int c : cols) row.cells.push_back(std::move(all[h].cells[size_t(c)]));
    r->rows.push_back(std::move(row));
  }
  Table* raw = r.release();
  if (Tree* tree = t->tree) {
    raw->tree = tree;
    std::lock_guard<std::mutex> g2(tree->mu);
    tree->tables.insert(raw);
  }
  addLiveTable(raw);
  *pResult = raw;
  return 0;
}

int sr_get_fields_by_index_1(sr_opaque_handle_t table, uint32_t index, const char** pNames,
                             qz_value_t* const* pValues, uint32_t count) {
  Table* t = checkTable(table);
  if (t == nullptr || (count != 0 && pValues == nullptr)) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  if (int rc = currentView(t); rc != 0) return rc;
  std::vector<int> cols;
  int rc = mapNames(t, pNames, count, cols);
  if (rc != 0) return rc;
  std::vector<Cell> cells;
  if (t->snapshot) {
    if (index >= t->rows.size()) return fail(SR_NO_ROW, "no such row");
    for (int c : cols) cells.push_back(t->rows[index].cells[size_t(c)]);
  } else {
    // Row index i is the row at offset i in rowid order. Where the cursor
    // still holds, the row is found from the cursor's row on, so that a walk
    // through the rows reads each once. The check and the read see one state
    // of the table.
    ReadScope r(t);
    if (!r.begin()) return dbFail(t->db, "cannot read: ");
    int64_t version = 0;
    {
      Stmt v(t, "PRAGMA data_version");
      if (v.st == nullptr || sqlite3_step(v.st) != SQLITE_ROW) return dbFail(t->db, "cannot read: ");
      version = sqlite3_column_int64(v.st, 0);
    }
    Table::RowCursor c = std::move(t->cursor);
    t->cursor = {};
    const bool holds = c.valid && c.dataVersion == version;
    const bool resume = holds && index >= c.index;
    std::shared_ptr<const std::vector<int64_t>> rowids = holds ? c.rowids : nullptr;
    if (holds && rowids == nullptr && index < c.index) {
      auto all = std::make_shared<std::vector<int64_t>>();
      Stmt ids(t, "SELECT rowid FROM sr_rows ORDER BY rowid");
      if (ids.st == nullptr) return dbFail(t->db, "cannot read: ");
      while ((rc = sqlite3_step(ids.st)) == SQLITE_ROW) all->push_back(sqlite3_column_int64(ids.st, 0));
      if (rc != SQLITE_DONE) return dbFail(t->db, "cannot read: ");
      rowids = std::move(all);
    }
    // The next row from the cursor's on, else by rowid where they are read.
    const bool byRowid = rowids != nullptr && !(resume && index - c.index <= 1);
    if (byRowid && index >= rowids->size()) return fail(SR_NO_ROW, "no such row");
    std::string sql = "SELECT rowid";
    for (int k : cols) sql += ", " + colId(size_t(k));
    sql += byRowid ? " FROM sr_rows WHERE rowid = ?1" : " FROM sr_rows WHERE rowid >= ?1 ORDER BY rowid LIMIT 1 OFFSET ?2";
    Stmt s(t, sql);
    if (s.st == nullptr) return dbFail(t->db, "cannot read: ");
    if (byRowid) {
      sqlite3_bind_int64(s.st, 1, (*rowids)[index]);
    } else {
      sqlite3_bind_int64(s.st, 1, resume ? c.rowid : INT64_MIN);
      sqlite3_bind_int64(s.st, 2, resume ? index - c.index : index);
    }
    rc = sqlite3_step(s.st);
    if (rc == SQLITE_DONE) return byRowid ? fail(SR_STORAGE, "a row went missing") : fail(SR_NO_ROW, "no such row");
    if (rc != SQLITE_ROW) return dbFail(t->db, "cannot read: ");
    t->cursor = {true, index, sqlite3_column_int64(s.st, 0), version, std::move(rowids)};
    for (size_t k = 0; k < cols.size(); ++k) cells.push_back(readCell(s.st, int(k + 1)));
  }
  return decodeInto(t, cols, cells, pValues);
}

int sr_get_fields_by_key_1(sr_opaque_handle_t table, qz_value_t key, const char** pNames,
                           qz_value_t* const* pValues, uint32_t count) {
  Table* t = checkTable(table);
  if (t == nullptr || (count != 0 && pValues == nullptr)) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  if (int rc = currentView(t); rc != 0) return rc;
  if (t->keyCol < 0) return fail(SR_NO_KEY, "the table has no key column");
  std::vector<int> cols;
  int rc = mapNames(t, pNames, count, cols);
  if (rc != 0) return rc;
  Cell k;
  if (!encodeValue(t->cols[size_t(t->keyCol)].type, key, k)) return fail(SR_BAD_VALUE, "absent key");
  std::vector<Cell> cells;
  if (t->snapshot) {
    const Row* hit = nullptr;
    for (const Row& r : t->rows)
      if (r.cells[size_t(t->keyCol)] == k) {
        hit = &r;
        break;
      }
    if (hit == nullptr) return fail(SR_NO_ROW, "no row of that key");
    for (int c : cols) cells.push_back(hit->cells[size_t(c)]);
  } else {
    std::string sql = "SELECT rowid";
    for (int c : cols) sql += ", " + colId(size_t(c));
    sql += " FROM sr_rows WHERE " + colId(size_t(t->keyCol)) + " = ?1 ORDER BY rowid LIMIT 1";
    Stmt s(t, sql);
    if (s.st == nullptr) return dbFail(t->db, "cannot read: ");
    bindCell(s.st, 1, k);
    rc = sqlite3_step(s.st);
    if (rc == SQLITE_DONE) return fail(SR_NO_ROW, "no row of that key");
    if (rc != SQLITE_ROW) return dbFail(t->db, "cannot read: ");
    for (size_t j = 0; j < cols.size(); ++j) cells.push_back(readCell(s.st, int(j + 1)));
  }
  return decodeInto(t, cols, cells, pValues);
}

int sr_set_fields_by_key_1(sr_opaque_handle_t table, qz_value_t key, const char** pNames,
                           const qz_value_t* const* pValues, uint32_t count) {
  Table* t = checkTable(table);
  if (t == nullptr) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  if (t->snapshot) return fail(SR_READ_ONLY, "a selection result is read-only");
  if (t->keyCol < 0) return fail(SR_NO_KEY, "the table has no key column");
  std::vector<int> cols;
  std::vector<Cell> cells;
  int rc = mapNames(t, pNames, count, cols);
  if (rc == 0) rc = encodeAll(t, cols, pValues, cells);
  if (rc != 0) return rc;
  Cell k;
  if (!encodeValue(t->cols[size_t(t->keyCol)].type, key, k)) return fail(SR_BAD_VALUE, "absent key");
  WriteScope w(t);
  if ((rc = w.begin()) != 0) return rc;
  if ((rc = update(t, colId(size_t(t->keyCol)), &k, 0, cols, cells)) != 0) return rc;
  return w.commit();
}

int sr_set_fields_by_index_1(sr_opaque_handle_t table, uint32_t index, const char** pNames,
                             const qz_value_t* const* pValues, uint32_t count) {
  Table* t = checkTable(table);
  if (t == nullptr) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  if (t->snapshot) return fail(SR_READ_ONLY, "a selection result is read-only");
  std::vector<int> cols;
  std::vector<Cell> cells;
  int rc = mapNames(t, pNames, count, cols);
  if (rc == 0) rc = encodeAll(t, cols, pValues, cells);
  if (rc != 0) return rc;
  WriteScope w(t);
  if ((rc = w.begin()) != 0) return rc;
  int64_t rowid = 0;
  if ((rc = rowidAt(t, index, rowid)) != 0) return rc;
  if ((rc = update(t, "rowid", nullptr, rowid, cols, cells)) != 0) return rc;
  return w.commit();
}

int sr_add_row_1(sr_opaque_handle_t table, const char** pNames, const qz_value_t* const* pValues, uint32_t count) {
  Table* t = checkTable(table);
  if (t == nullptr) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  if (t->snapshot) return fail(SR_READ_ONLY, "a selection result is read-only");
  std::vector<int> cols;
  std::vector<Cell> given;
  int rc = mapNames(t, pNames, count, cols);
  if (rc == 0) rc = encodeAll(t, cols, pValues, given);
  if (rc != 0) return rc;
  std::vector<Cell> row(t->cols.size());
  std::vector<bool> set(t->cols.size(), false);
  for (size_t k = 0; k < cols.size(); ++k) {
    row[size_t(cols[k])] = std::move(given[k]);
    set[size_t(cols[k])] = true;
  }
  for (size_t k = 0; k < row.size(); ++k) {
    if (set[k]) continue;
    if (int(k) == t->keyCol || t->cols[k].defaultValue.kind == SQLITE_NULL)
      return fail(SR_BAD_VALUE, "no value for column ", t->cols[k].name.c_str());
    row[k] = t->cols[k].defaultValue;
  }
  WriteScope w(t);
  if ((rc = w.begin()) != 0) return rc;
  std::string sql = "INSERT INTO sr_rows VALUES(";
  for (size_t k = 0; k < row.size(); ++k) sql += (k ? ", ?" : "?") + std::to_string(k + 1);
  sql += ")";
  Stmt s(t, sql);
  if (s.st == nullptr) return dbFail(t->db, "cannot write: ");
  for (size_t k = 0; k < row.size(); ++k) bindCell(s.st, int(k + 1), row[k]);
  rc = sqlite3_step(s.st);
  if (rc == SQLITE_CONSTRAINT) return fail(SR_DUPLICATE_KEY, "the key is in another row");
  if (rc != SQLITE_DONE) return dbFail(t->db, "cannot write: ");
  return w.commit();
}

int sr_delete_rows_1(sr_opaque_handle_t table, const char* pSelection) {
  Table* t = checkTable(table);
  if (t == nullptr) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  if (t->snapshot) return fail(SR_READ_ONLY, "a selection result is read-only");
  WriteScope w(t, true);
  int rc = w.begin();
  if (rc != 0) return rc;
  std::vector<Row> all;
  std::vector<size_t> hits;
  if ((rc = matchRows(t, pSelection, all, hits)) != 0) return rc;
  if (hits.empty()) return fail(SR_NO_MATCH, "no row matched");
  Stmt s(t, "DELETE FROM sr_rows WHERE rowid = ?1");
  if (s.st == nullptr) return dbFail(t->db, "cannot delete: ");
  for (size_t h : hits) {
    sqlite3_reset(s.st);
    sqlite3_bind_int64(s.st, 1, all[h].rowid);
    if (sqlite3_step(s.st) != SQLITE_DONE) return dbFail(t->db, "cannot delete: ");
  }
  return w.commit();
}

int sr_apply_1(sr_opaque_handle_t table, uint64_t version) {
  Table* t = checkTable(table);
  if (t == nullptr) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  if (t->snapshot || (t->mode & SR_MODE_TRANSACTION) == 0) return 0;
  WriteScope w(t, true);
  int rc = w.begin();
  if (rc != 0) return rc;
  {
    Stmt s(t, "UPDATE sr_info SET v = ?1 WHERE k = 'version'");
    if (s.st == nullptr) return dbFail(t->db, "cannot apply: ");
    sqlite3_bind_int64(s.st, 1, int64_t(version));
    if (sqlite3_step(s.st) != SQLITE_DONE) return dbFail(t->db, "cannot apply: ");
  }
  if ((rc = w.commit()) != 0) return rc;
  if (flushChanges(t)) return 0;
  rc = dbFail(t->db, "cannot apply: ");
  noteTxnState(t);
  return rc;
}

int sr_commit_1(sr_opaque_handle_t table) {
  Table* t = checkTable(table);
  if (t == nullptr) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  noteTxnState(t);
  if (t->txnLost) return lostTxn();
  if (!t->inTxn) return 0;
  t->cursor = {};
  if (replaced(t)) return replacedFail();
  if (!flushChanges(t) || !exec(t->db, "COMMIT")) {
    // Either the transaction is still open (the caller may commit again or
    // abort), or SQLite rolled it back and it stays lost until aborted.
    int rc = dbFail(t->db, "cannot commit: ");
    noteTxnState(t);
    return rc;
  }
  t->inTxn = false;
  return 0;
}

int sr_abort_1(sr_opaque_handle_t table) {
  Table* t = checkTable(table);
  if (t == nullptr) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  if (!t->inTxn) return 0;
  t->cursor = {};
  t->pendingChanges = 0;
  noteTxnState(t);
  if (t->txnLost) {  // SQLite has rolled it back already
    t->inTxn = t->txnLost = false;
    return 0;
  }
  if (!exec(t->db, "ROLLBACK")) {
    int rc = dbFail(t->db, "cannot abort: ");
    t->inTxn = sqlite3_get_autocommit(t->db) == 0;
    return rc;
  }
  t->inTxn = false;
  return 0;
}

int sr_get_table_version_1(sr_opaque_handle_t table, uint64_t* pVersion) {
  Table* t = checkTable(table);
  if (t == nullptr || pVersion == nullptr) return fail(SR_BAD_ARGUMENT, "not a table");
  std::lock_guard<std::mutex> g(t->mu);
  if (int rc = currentView(t); rc != 0) return rc;
  if (t->snapshot) return fail(SR_BAD_ARGUMENT, "a selection result has no version");
  Stmt s(t, "SELECT v FROM sr_info WHERE k = 'version'");
  if (s.st == nullptr || sqlite3_step(s.st) != SQLITE_ROW) return dbFail(t->db, "cannot read: ");
  *pVersion = uint64_t(sqlite3_column_int64(s.st, 0));
  return 0;
}

}  // extern "C"
