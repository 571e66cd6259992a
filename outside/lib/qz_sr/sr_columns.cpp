// Column changes of a stored table: adding columns (existing rows take the
// column's default), deleting columns and changing a column's default.
//
// Rows keep their columns by position (c0, c1, ...), so a deleted column's
// followers move down one place, in the rows and in the definitions.
#include <cstring>

#include "sr_internal.h"

namespace qz_sr {
namespace {

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string colId(size_t k) { return "c" + std::to_string(k); }

// Sets rc only when it returns null. liveTable comes first because the handle is just a cast
// pointer until then. Snapshots are refused here, and a handle in transaction mode is too, since
// SQLite refuses a BEGIN inside an open transaction and SchemaChange always issues its own.
Table* writableTable(sr_opaque_handle_t h, int& rc) {
  Table* t = static_cast<Table*>(h);
  if (!liveTable(t)) {
    rc = fail(SR_BAD_ARGUMENT, "not a table");
    return nullptr;
  }
  if (t->snapshot || (t->mode & SR_MODE_WRITE) == 0) {
    rc = fail(SR_READ_ONLY, "the table is open for reading only");
    return nullptr;
  }
  if (t->mode & SR_MODE_TRANSACTION) {
    rc = fail(SR_BAD_ARGUMENT, "columns change only outside transactions");
    return nullptr;
  }
  return t;
}

// One SQLite transaction with the change counter; rolled back unless done.
class SchemaChange {
 public:
  explicit SchemaChange(Table* t) : t_(t) {}
  int begin() {
    // IMMEDIATE takes the write lock at the start, so a competing writer is met here and not
    // halfway through the ALTER steps.
    if (!exec(t_->db, "BEGIN IMMEDIATE")) return fail(SR_STORAGE, "cannot begin: ", sqlite3_errmsg(t_->db));
    open_ = true;
    return 0;
  }
  int commit() {
    // The counter rises once per call, however many columns it names, even none. It commits
    // together with the change. If either statement fails, open_ stays true and the destructor
    // rolls back.
    if (!exec(t_->db, "UPDATE sr_info SET v = v + 1 WHERE k = 'change_counter'") || !exec(t_->db, "COMMIT"))
      return fail(SR_STORAGE, "cannot commit: ", sqlite3_errmsg(t_->db));
    open_ = false;
    return refreshColumns(t_) ? 0 : fail(SR_STORAGE, "malformed column definitions");
  }
  // Runs on every early return after begin(). The columns are read again because addColumn and
  // deleteColumn have already altered t_->cols or t_->keyCol for steps that are now undone.
  ~SchemaChange() {
    if (!open_) return;
    exec(t_->db, "ROLLBACK");
    refreshColumns(t_);
  }
  SchemaChange(const SchemaChange&) = delete;
  SchemaChange& operator=(const SchemaChange&) = delete;

 private:
  Table* t_;
  bool open_ = false;
};

// Must stay in step with unpackSd in sr_table.cpp: a count, then type, name length and name per
// field, numbers as four bytes in the machine's own order, names without a terminator. One field
// named "id" takes 4 + 4 + 4 + 2 = 14 bytes. Field names must be non-null, which addColumn checks
// beforehand.
std::string packFields(const sr_sd_def_t* sd) {
  std::string out;
  auto put = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  put(sd->number_of_fields);
  for (uint32_t f = 0; f < sd->number_of_fields; ++f) {
    put(uint32_t(sd->fields[f].data_type));
    put(uint32_t(strlen(sd->fields[f].name)));
    out += sd->fields[f].name;
  }
  return out;
}

int addColumn(Table* t, const sr_column_struct_t& c) {
  if (c.name == nullptr || c.name[0] == '\0' || !isColumnType(c.type))
    return fail(SR_BAD_ARGUMENT, "bad column definition");
  if (c.qualifier == SR_PRIMARY_KEY || c.qualifier == SR_PRIMARY_KEY_NOCHECK)
    return fail(SR_BAD_ARGUMENT, "a key column cannot be added");
  for (const ColumnDef& o : t->cols)
    if (o.name == c.name) return fail(SR_DUPLICATE_COLUMN, "column defined twice: ", c.name);
  if (c.sd_defn != nullptr)
    for (uint32_t f = 0; f < c.sd_defn->number_of_fields; ++f)
      if (c.sd_defn->fields[f].name == nullptr || !isColumnType(c.sd_defn->fields[f].data_type))
        return fail(SR_BAD_ARGUMENT, "bad field definition");
  // A default that cannot be encoded is stored as an empty cell, meaning the column has none.
  Cell def;
  if (!encodeValue(c.type, c.default_value, def)) def = Cell{};
  // The next free position: with three columns, a call adding two makes c3 and then c4, because
  // each success appends to t->cols.
  const size_t pos = t->cols.size();
  if (!exec(t->db, "ALTER TABLE sr_rows ADD COLUMN " + colId(pos)))
    return fail(SR_STORAGE, "cannot add a column: ", sqlite3_errmsg(t->db));
  sqlite3_stmt* st = nullptr;
  // Existing rows are filled by a bound UPDATE, which keeps the default's value out of the SQL
  // text.
  bool ok = sqlite3_prepare_v2(t->db, ("UPDATE sr_rows SET " + colId(pos) + " = ?1").c_str(), -1, &st, nullptr) ==
            SQLITE_OK;
  ok = ok && bindCell(st, 1, def) == SQLITE_OK && sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  // If the fill failed, the next prepare is skipped, and the second finalize must then see null
  // and not the statement already finalized.
  st = nullptr;
  ok = ok && sqlite3_prepare_v2(t->db, "INSERT INTO sr_columns VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &st,
                                nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_int64(st, 1, int64_t(pos));
    sqlite3_bind_text(st, 2, c.name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, c.type);
    sqlite3_bind_int(st, 4, c.qualifier);
    sqlite3_bind_int(st, 5, c.properties);
    std::string sd;
    if (c.sd_defn != nullptr) {
      sd = packFields(c.sd_defn);
      sqlite3_bind_blob(st, 6, sd.data(), int(sd.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(st, 6);
    }
    bindCell(st, 7, def);
    ok = sqlite3_step(st) == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  if (!ok) return fail(SR_STORAGE, "cannot add a column: ", sqlite3_errmsg(t->db));
  // Only name and type are filled in; commit() replaces this entry with the full definition read
  // back from sr_columns.
  ColumnDef d;
  d.name = c.name;
  d.type = c.type;
  t->cols.push_back(std::move(d));  // the names seen by the next definition of this call
  return 0;
}

// names is the call's working list, matching the table as changed so far while t->cols still shows
// the old layout. With a, b, c, d, deleting b lets a later d be found at 2, its new place. A name
// given twice fails the second time as unknown.
int deleteColumn(Table* t, const char* name, std::vector<std::string>& names) {
  size_t k = 0;
  while (k < names.size() && names[k] != name) ++k;
  if (k == names.size()) return fail(SR_UNKNOWN_COLUMN, "no such column: ", name);
  if (int(k) == t->keyCol) return fail(SR_BAD_ARGUMENT, "the key column cannot be deleted");
  if (names.size() == 1) return fail(SR_BAD_ARGUMENT, "a table needs columns");
  bool ok = exec(t->db, "ALTER TABLE sr_rows DROP COLUMN " + colId(k));
  // Ascending order matters: each rename takes the name just freed. After c1 of four is dropped,
  // c2 becomes c1, then c3 becomes c2.
  for (size_t j = k + 1; ok && j < names.size(); ++j)
    ok = exec(t->db, "ALTER TABLE sr_rows RENAME COLUMN " + colId(j) + " TO " + colId(j - 1));
  const std::string at = std::to_string(k);
  // Positions must stay dense from 0, as loadColumns takes the order of pos as the index. pos is a
  // primary key, so shifting in one step could collide with a row not yet moved; going through
  // negatives avoids that. With k = 1, 2 and 3 become -2 and -3, then 1 and 2.
  ok = ok && exec(t->db, "DELETE FROM sr_columns WHERE pos = " + at) &&
       exec(t->db, "UPDATE sr_columns SET pos = -pos WHERE pos > " + at) &&
       exec(t->db, "UPDATE sr_columns SET pos = -pos - 1 WHERE pos < 0");
  if (!ok) return fail(SR_STORAGE, "cannot delete a column: ", sqlite3_errmsg(t->db));
  // Keeps the key check right for the call's next name: a key at 3 is at 2 once column 1 is gone.
  // A table without a key has -1, which is left alone.
  if (t->keyCol > int(k)) --t->keyCol;
  names.erase(names.begin() + long(k));
  return 0;
}

}  // namespace
}  // namespace qz_sr

using namespace qz_sr;

extern "C" {

int sr_add_columns_1(sr_opaque_handle_t table, const sr_column_struct_t* pColumns, uint32_t count) {
  int rc = 0;
  Table* t = writableTable(table, rc);
  if (t == nullptr) return rc;
  if (count != 0 && pColumns == nullptr) return fail(SR_BAD_ARGUMENT, "no column definitions");
  std::lock_guard<std::mutex> g(t->mu);
  // Declared after the lock guard, so it is destroyed first and any rollback still runs under
  // t->mu. One bad definition undoes the columns added before it in the same call.
  SchemaChange change(t);
  if ((rc = change.begin()) != 0) return rc;
  for (uint32_t k = 0; k < count; ++k)
    if ((rc = addColumn(t, pColumns[k])) != 0) return rc;
  return change.commit();
}

int sr_delete_columns_1(sr_opaque_handle_t table, const char** pNames, uint32_t count) {
  int rc = 0;
  Table* t = writableTable(table, rc);
  if (t == nullptr) return rc;
  if (count != 0 && pNames == nullptr) return fail(SR_BAD_ARGUMENT, "no names");
  for (uint32_t k = 0; k < count; ++k)
    if (pNames[k] == nullptr) return fail(SR_BAD_ARGUMENT, "no name");
  std::lock_guard<std::mutex> g(t->mu);
  std::vector<std::string> names;
  for (const ColumnDef& c : t->cols) names.push_back(c.name);
  SchemaChange change(t);
  if ((rc = change.begin()) != 0) return rc;
  for (uint32_t k = 0; k < count; ++k)
    if ((rc = deleteColumn(t, pNames[k], names)) != 0) return rc;
  return change.commit();
}

// Touches only the definition: rows already stored keep their values, and sr_add_row_1 uses the
// new default when a row omits the column.
int sr_change_default_value_1(sr_opaque_handle_t table, const char* pColumn, qz_value_t value) {
  int rc = 0;
  Table* t = writableTable(table, rc);
  if (t == nullptr) return rc;
  std::lock_guard<std::mutex> g(t->mu);
  // A null pColumn matches nothing, so the search runs to the end and reports an unknown column.
  size_t k = 0;
  while (k < t->cols.size() && (pColumn == nullptr || t->cols[k].name != pColumn)) ++k;
  if (k == t->cols.size()) return fail(SR_UNKNOWN_COLUMN, "no such column: ", pColumn != nullptr ? pColumn : "(null)");
  Cell def;
  if (!encodeValue(t->cols[k].type, value, def)) def = Cell{};  // an absent pointer: no default
  SchemaChange change(t);
  if ((rc = change.begin()) != 0) return rc;
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(t->db, "UPDATE sr_columns SET def = ?1 WHERE pos = ?2", -1, &st, nullptr) == SQLITE_OK;
  ok = ok && bindCell(st, 1, def) == SQLITE_OK && sqlite3_bind_int64(st, 2, int64_t(k)) == SQLITE_OK &&
       sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  if (!ok) return fail(SR_STORAGE, "cannot change a default: ", sqlite3_errmsg(t->db));
  return change.commit();
}

}  // extern "C"
