/*
 * Keeps one event as a fixed-size row in which an attribute's position in the name table is also
 * its column number. A name is turned into a position through a hash index, the column is then
 * written there, and its index field marks it as set. To fill a row from a decoded vector, a
 * cursor is placed on a table row, and the cluster name, the fixed columns and the repeated
 * variable groups are added in that order. Filling does not clear old columns, so a reused row
 * needs a reset first.
 */
#include "decoder/qel_event.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "decoder/qel_dec_internal.h"
#include "util/qel_hash.h"
#include "util/qel_memory.h"
#include "decoder/qel_simple_dec.h"

// The two texts take 128 + 1024 bytes, which puts intVal at 1152 and index at 1156, 1160 bytes in
// all. Two 4-byte counters and 83 such columns make 96,288. A changed field would alter the record
// that passes through pipes, so the build stops instead.
static_assert(sizeof(qel_evt_table_col_t) == 1160, "event column layout");
static_assert(offsetof(qel_evt_table_col_t, intVal) == 1152 && offsetof(qel_evt_table_col_t, index) == 1156,
              "event column layout");
static_assert(sizeof(qel_evt_table_row_t) == 96288, "event row layout");
static_assert(offsetof(qel_evt_table_row_t, colTable) == 8, "event row layout");

// The order matters: qel_evt_addClusterName relies on position 3, and typePosition on 8, 14, 53 to
// 57 and 58 to 63. Moving or inserting a name means changing those numbers too.
const char* const QEL_EVT_ATTR_TABLE[QEL_EVT_ATTR_NUM] = {
    "cols.EventFamily", "cols.EventType", "status/publish", "pub.DomainName", "pub.EventCategory",
    "pub.EventReason", "pub.Severity", "pub.Message", "1", "resource/nature", "group/priority/toStart",
    "old_pub/group/priority/toStart", "correlation/node/excluded", "old_pub/node/excluded", "10001", "flag/quorum",
    "old_pub/flag/quorum", "flag/mode", "old_pub/flag/mode", "flag/session", "old_pub/flag/session",
    "correlation/send/clusterEmpty", "old_pub/send/clusterEmpty", "config/pointer", "status/compound",
    "old_pub/status/compound", "status/observed", "old_pub/status/observed", "status/desired",
    "old_pub/status/desired", "status/binding", "old_pub/status/binding", "status/automation",
    "old_pub/status/automation", "status/startable", "old_pub/status/startable", "status/health",
    "old_pub/status/health", "%bd:nodeEmpty", "status/common_observed", "old/status/common_observed",
    "status/common_desired", "old/status/common_desired", "status/common_operational",
    "old/status/common_operational", "group/quorum", "old_pub/group/quorum", "status/desired/default",
    "old_pub/status/desired/default", "resource/controllable", "old_pub/resource/controllable", "group/constraint",
    "old_pub/group/constraint", "10011", "10012", "10013", "10014", "10015", "10021", "10022", "10023", "10024",
    "10025", "10026", "request/desiredStatus/comment", "request/desiredStatus/operator",
    "request/desiredStatus/timestamp", "pub.SystemName", "status/common_compound", "old/status/common_compound",
    "flag/isManagedResource", "correlation/status/control", "old_pub/status/control", "status/common_control",
    "old/status/common_control", "group/preferred/member", "old_pub/group/preferred/member",
    "resource/initial/event", "flag/chosen", "request/desiredStatus", "correlation/resource/orphaned",
    "resource/clusterSets", "correlation/send/bcAppFaultEvent"};

namespace {

// Groups whose qualifier names the attribute.
constexpr int32_t kQualifiedType = 4;
constexpr int32_t kOldQualifiedType = 0x10027;

// Built on the first lookup and kept for the life of the program; the static initializer runs once
// even when threads race to it. Each name is entered with its position as value.
qel_hash_data* nameIndex() {
  static qel_hash_data* cv_name_htab = [] {
    qel_hash_data* t = qel_hash_create(QEL_EVT_ATTR_NUM, 1);
    for (int32_t i = 0; i < QEL_EVT_ATTR_NUM; ++i)
      qel_hash_searchv(t, QEL_EVT_ATTR_TABLE[i], nullptr, i, 1, _ENTER, nullptr);
    return t;
  }();
  return cv_name_htab;
}

// Bounds every loop and subscript over colTable, whatever the record holds: a colNum of 200 counts
// as 83, and -5 as 0.
int32_t considered(const qel_evt_table_row_t* row) {
  return row->colNum < 0 ? 0 : (row->colNum > QEL_EVT_ATTR_NUM ? QEL_EVT_ATTR_NUM : row->colNum);
}

// Copies at most size - 1 characters of src and a terminating zero.
void copyText(char* dst, size_t size, const char* src) {
  // Stopping at size - 1 leaves room for the zero, so a 128-byte name field holds up to 127
  // characters. A null src gives an empty text.
  size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
  memcpy(dst, src != nullptr ? src : "", n);
  dst[n] = 0;
}

// Ends both texts of a column inside their fields (rows may come from a pipe).
qel_evt_table_col_t& column(qel_evt_table_row_t* row, int32_t i) {
  // This writes into the row, which is why even the functions that just read texts take a
  // non-const row.
  qel_evt_table_col_t& c = row->colTable[i];
  c.name[QEL_EVT_NAME_SIZE - 1] = 0;
  c.strVal[QEL_EVT_STRVAL_SIZE - 1] = 0;
  return c;
}

// "%x" of v (lower case, no leading zeros) into text (at least 9 bytes).
void hexText(char* text, uint32_t v) {
  char digits[8];
  int n = 0;
  // Digits come out lowest first and are reversed below. The loop body runs at least once, so 0
  // gives "0"; eight digits and the zero explain the 9 bytes.
  do {
    digits[n++] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
}

bool isSet(qel_evt_table_row_t* row, int32_t index) {
  // The order protects the access: null is ruled out before colNum is read, and the bounds are
  // checked before the subscript.
  return row != nullptr && index >= 0 && index < considered(row) && row->colTable[index].index != -1;
}

}  // namespace

extern "C" {

const char* qel_evt_getTableAttributeName(int32_t index) {
  return index >= 0 && index < QEL_EVT_ATTR_NUM ? QEL_EVT_ATTR_TABLE[index] : nullptr;
}

int32_t qel_evt_getTableAttributeIndex(const char* name) {
  if (name == nullptr) return -1;
  const VarEntry* e = qel_hash_searchv(nameIndex(), name, nullptr, 0, 0, _FIND, nullptr);
  // The value is checked before it is used as a subscript in the comparison below.
  if (e == nullptr || e->value >= QEL_EVT_ATTR_NUM) return -1;
  // The index keeps 39 characters of a name: a longer one is compared whole.
  if (strnlen(name, QEL_ENTRY_NAME_LEN) >= QEL_ENTRY_NAME_LEN - 1 && strcmp(QEL_EVT_ATTR_TABLE[e->value], name) != 0)
    return -1;
  return static_cast<int32_t>(e->value);
}

qel_evt_table_row_t* qel_evt_createTableRow(int32_t numCol) {
  auto* row = static_cast<qel_evt_table_row_t*>(qel::mallocOrDie(sizeof(qel_evt_table_row_t)));
  // colNum must be stored before the reset, which reads it to decide how many columns to clear.
  row->colNum = numCol < 0 ? 0 : (numCol > QEL_EVT_ATTR_NUM ? QEL_EVT_ATTR_NUM : numCol);
  qel_evt_resetTableRow(row);
  return row;
}

void qel_evt_deleteTableRow(qel_evt_table_row_t* row) { qel_free(row); }

void qel_evt_resetTableRow(qel_evt_table_row_t* row) {
  if (row == nullptr) return;
  for (int32_t i = 0, n = considered(row); i < n; ++i) {
    qel_evt_table_col_t& c = row->colTable[i];
    c.index = -1;
    c.name[0] = 0;
    c.strVal[0] = 0;
    c.intVal = 0;
  }
  row->colUsed = 0;
}

}  // extern "C"

namespace {

// Sets column i (an attribute position) of a row with room.
void setColumn(qel_evt_table_row_t* row, int32_t i, const char* name, int32_t intVal, const char* strVal) {
  qel_evt_table_col_t& c = row->colTable[i];
  copyText(c.name, sizeof c.name, name);
  copyText(c.strVal, sizeof c.strVal, strVal);
  c.intVal = intVal;
  // The index doubles as the set mark, so writing the same position again replaces its values
  // without raising colUsed a second time.
  if (c.index != i) {
    c.index = i;
    row->colUsed += 1;
  }
}

// The attribute position of a variable group named by its type in
// hexadecimal ("1", "10001", "10011".."10015", "10021".."10026"), or -1:
// the same answer as looking up the type's text, without the text.
int32_t typePosition(int32_t type) {
  switch (type) {
    case 0x1: return 8;
    case 0x10001: return 14;
    default: break;
  }
  // Each range maps onto consecutive table positions: type 0x10013 gives 53 + 2 = 55, where the
  // table holds "10013".
  if (type >= 0x10011 && type <= 0x10015) return 53 + (type - 0x10011);
  if (type >= 0x10021 && type <= 0x10026) return 58 + (type - 0x10021);
  return -1;
}

}  // namespace

extern "C" {

int32_t qel_evt_addTableCol(qel_evt_table_row_t* row, const char* name, int32_t intVal, const char* strVal) {
  // Room is tested before the name is looked up, so a full row answers -2 even for a column that
  // is already set.
  if (row == nullptr || row->colUsed >= considered(row) || name == nullptr) return -2;
  int32_t i = qel_evt_getTableAttributeIndex(name);
  if (i < 0) return -1;
  setColumn(row, i, name, intVal, strVal);
  return 0;
}

int32_t qel_evt_setTableRowStrVal(qel_evt_table_row_t* row, int32_t index, const char* strVal) {
  // Replaces the text of a column that is already set; its name and integer stay as they are.
  if (!isSet(row, index) || strVal == nullptr) return -1;
  copyText(row->colTable[index].strVal, QEL_EVT_STRVAL_SIZE, strVal);
  return 0;
}

int32_t qel_evt_getTableRowIntVal(qel_evt_table_row_t* row, int32_t index) {
  // A stored integer of -1 looks the same as an unset column to the caller.
  return isSet(row, index) ? row->colTable[index].intVal : -1;
}

const char* qel_evt_getTableRowStrVal(qel_evt_table_row_t* row, int32_t index) {
  // The result points into the row itself, so it lasts no longer than the row and shows later
  // changes to that column.
  return isSet(row, index) ? column(row, index).strVal : nullptr;
}

const char* qel_evt_getTableRowStrValByName(qel_evt_table_row_t* row, const char* name) {
  if (row == nullptr || name == nullptr) return nullptr;
  for (int32_t i = 0, n = considered(row); i < n; ++i) {
    // Unset columns are skipped before their texts are touched; among the set ones the first
    // matching stored name wins.
    if (row->colTable[i].index == -1) continue;
    qel_evt_table_col_t& c = column(row, i);
    if (strcmp(c.name, name) == 0) return c.strVal;
  }
  return nullptr;
}

void qel_evt_getPrintableTableRow(qel_evt_table_row_t* row, char** text) {
  if (text == nullptr || *text == nullptr || row == nullptr) return;
  char* out = *text;
  size_t len = 0;
  out[0] = 0;
  size_t estimate = 0;
  auto append = [&](const char* s) {
    // Clips to the space left in the buffer, keeping one byte for the zero.
    size_t n = strnlen(s, QEL_EVT_PRINTABLE_SIZE - 1 - len);
    memcpy(out + len, s, n);
    len += n;
    out[len] = 0;
  };
  for (int32_t i = 0, n = considered(row); i < n; ++i) {
    if (row->colTable[i].index == -1) continue;
    qel_evt_table_col_t& c = column(row, i);
    char number[16];
    snprintf(number, sizeof number, "%i", static_cast<int>(c.intVal));
    // The fixed labels take 21 characters, so 32 overestimates each column. A 10-character name, a
    // 20-character text and the number 5 count as 63 but write 52, which keeps the estimate at or
    // above the real length.
    size_t need = strlen(c.name) + strlen(c.strVal) + strlen(number) + 32;
    // The first column that does not fit ends the output, even if a later, shorter one would.
    if (estimate + need > QEL_EVT_PRINTABLE_SIZE - 2) break;
    estimate += need;
    append("name: ");
    append(c.name);
    append(" str: ");
    append(c.strVal);
    append(" int: ");
    append(number);
    append(" | ");
  }
}

void qel_evt_getEventTableRow(CompleteStream* cs, qel_evt_table_row_t* row, int32_t tableNumber, int32_t rowNumber) {
  if (row == nullptr || cs == nullptr) return;
  Cursor* cr = qel_createCursor(cs);
  cr->tds = qel_getTableDesc(cs, tableNumber);
  if (cr->tds != nullptr && rowNumber > 0) {
    // Stepping row by row reaches the same place as one jump.
    cr->row_cnt = static_cast<uint32_t>(rowNumber);
  }
  // The cluster name goes in first, so a fixed cell named pub.DomainName replaces it while the row
  // still has room. If the test fails, the row stays untouched.
  if (qel_cursorValidRow(cr) == 1) {
    qel_evt_addClusterName(cr, row);
    qel_evt_addAllColmuns(cr, row);
  }
  qel_deleteCursor(cr);
}

void qel_evt_addClusterName(Cursor* cursor, qel_evt_table_row_t* row) {
  if (cursor == nullptr || row == nullptr || cursor->tds == nullptr || cursor->cs == nullptr) return;
  int32_t entry = qel_decIntA(cursor->cs->os, static_cast<int32_t>(cursor->tds->event_data));
  qel_evt_addTableCol(row, QEL_EVT_ATTR_TABLE[3], 0, qel::dictText(cursor->cs, static_cast<uint32_t>(entry)));
}

void qel_evt_addAllColmuns(Cursor* cursor, qel_evt_table_row_t* row) {
  if (row == nullptr || cursor == nullptr || cursor->cs == nullptr || qel_cursorValidRow(cursor) != 1) return;
  CompleteStream* cs = cursor->cs;
  CellEntry cell;
  char strVal[QEL_EVT_STRVAL_SIZE];
  while (qel_cursorValidFixCol(cursor) == 1) {
    qel_accessEntryByCursor(cursor, &cell);
    const char* name = qel::tableVarName(static_cast<uint32_t>(cell.col_id), 17);
    // An empty name means the variable table is not loaded or lacks this id, and the cell is
    // skipped. The variable groups below do not depend on that table.
    if (*name != 0) {
      // A string cell is stored as text with integer 0, a numeric one as integer with empty text.
      // Names that are not attributes are dropped, since the result is ignored.
      if (cell.is_string != 0) qel_evt_addTableCol(row, name, 0, qel::dictText(cs, static_cast<uint32_t>(cell.act_entry)));
      else qel_evt_addTableCol(row, name, cell.act_entry, "");
    }
    if (qel_cursorNextFixCol(cursor) == 0) break;
  }
  // The variable groups, read straight from the row's repeats (the same
  // cells a cursor walk from the first repeat meets, without its calls).
  qel_cursorFirstVarRpt(cursor);
  const TableDesc* t = cursor->tds;
  const RowDesc& rd = t->rows[cursor->row_cnt];
  const uint32_t nVar = t->td.varcolentrymap.len;
  const int32_t* ids = t->td.varcolentrymap.column_id;
  // At most four words of a group are used: type, qualifier, integer and text. With fewer columns
  // the missing parts keep their zero or empty defaults.
  const uint32_t used = nVar < 4 ? nVar : 4;
  for (uint32_t k = 0; k < rd.rpt; ++k) {
    int32_t type = 0, intVal = 0;
    char typeText[16] = "";
    char qualifier[QEL_EVT_NAME_SIZE] = "";
    strVal[0] = 0;
    // The stride counts all nVar columns, including those past the fourth. With var_start 100,
    // five columns and k = 2, the group starts at 100 + 4 * 5 * 2 = 140. The 64-bit arithmetic
    // keeps large products from wrapping, and an offset above INT32_MAX reads as 0 below.
    int64_t base = rd.var_start + 4ll * nVar * k;
    for (uint32_t c = 0; c < used; ++c) {
      int64_t at = base + 4ll * c;
      int32_t word = at <= INT32_MAX ? qel_decIntA(cs->os, static_cast<int32_t>(at)) : 0;
      // The lowest bit of the column id marks a string column, whose word is a dictionary index;
      // without it, the qualifier or text stays empty.
      bool isString = (ids[c] & 1) != 0;
      switch (c) {
        case 0:
          type = word;
          hexText(typeText, static_cast<uint32_t>(type));
          break;
        case 1:
          if (isString) copyText(qualifier, sizeof qualifier, qel::dictText(cs, static_cast<uint32_t>(word)));
          break;
        case 2: intVal = word; break;
        default:
          if (isString) copyText(strVal, sizeof strVal, qel::dictText(cs, static_cast<uint32_t>(word)));
          break;
      }
    }
    if (type == kQualifiedType || type == kOldQualifiedType) {
      qel_evt_addTableCol(row, qualifier, intVal, strVal);
    } else {
      int32_t at = typePosition(type);
      // setColumn does no room check of its own, so it is made here. When a type occurs in several
      // groups, the later one overwrites the earlier while the row has room.
      if (at >= 0 && row->colUsed < considered(row)) setColumn(row, at, typeText, intVal, strVal);
    }
  }
  // Where a cursor walk of every repeat leaves the cursor.
  cursor->num_blk = static_cast<int32_t>(rd.rpt);
  cursor->col_cnt = 0;
}

}  // extern "C"
