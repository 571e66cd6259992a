/*
 * Builds the descriptors of decoded tables and reads their cells through cursors. A descriptor
 * holds only column lists and byte offsets; a cell's word is fetched from the complete stream's
 * buffer at the moment of access. The navigation functions change just the cursor's row, repeat
 * and column, and qel_accessEntryByCursor turns these into an offset. A cursor therefore needs its
 * tds set first and must not be used once its table or stream is deleted.
 */
#include "decoder/qel_table.h"

#include "util/qel_catalog.h"
#include "decoder/qel_dec_internal.h"
#include "util/qel_memory.h"
#include "decoder/qel_simple_dec.h"

namespace {

uint32_t nFix(const Cursor* cr) { return cr->tds->td.fixcolentrymap.len; }
uint32_t nVar(const Cursor* cr) { return cr->tds->td.varcolentrymap.len; }
// A row past the end counts as having no repeats, so the validity test fails there instead of
// reading behind rows.
uint32_t rptOf(const Cursor* cr) {
  return cr->row_cnt < cr->tds->nr_rows ? cr->tds->rows[cr->row_cnt].rpt : 0;
}

}  // namespace

extern "C" {

TableDesc* qel_createTableDesc(int32_t rows, int32_t tab_id, uint32_t scope) {
  auto* t = static_cast<TableDesc*>(qel::mallocOrDie(sizeof(TableDesc)));
  uint32_t n = rows > 0 ? static_cast<uint32_t>(rows) : 0;
  t->table_id = tab_id;
  t->td.scope = scope;
  t->nr_rows = n;
  // At least one byte is requested, so rows is a block to free even for a table without rows; a
  // negative row count is treated as zero.
  t->rows = static_cast<RowDesc*>(qel::mallocOrDie(n != 0 ? n * sizeof(RowDesc) : 1));
  return t;
}

// The lists are adopted only when tds is not null; otherwise the caller still has to free them.
// Lists set before are overwritten and not freed, so call this once per descriptor.
void qel_addTableDescEntryMaps(TableDesc* tds, uint32_t fixcollen, int32_t* fixCol_id, char** fixCol_qualifier,
                               uint32_t varcollen, int32_t* varCol_id) {
  if (tds == nullptr) return;
  tds->td.fixcolentrymap = ColEntryMap{fixcollen, fixCol_id, fixCol_qualifier};
  tds->td.varcolentrymap = ColEntryMap{varcollen, varCol_id, nullptr};
}

void qel_setTableDescRowDesc(TableDesc* tds, uint32_t rowcnt, uint32_t fix_start, uint32_t rpt,
                             uint32_t var_start) {
  if (tds == nullptr || rowcnt >= tds->nr_rows) return;
  tds->rows[rowcnt] = RowDesc{fix_start, rpt, var_start};
}

void qel_deleteTableDesc(TableDesc* tds) {
  if (tds == nullptr) return;
  qel_deleteFixColEntryMap(&tds->td);
  qel_deleteVarColEntryMap(&tds->td);
  qel_free(tds->rows);
  qel_free(tds);
}

void qel_deleteAllTableDesc(CompleteStream* cs) {
  if (cs == nullptr || cs->tables == nullptr) return;
  // The dictionary serves as a plain list here: its string field holds a TableDesc pointer. The
  // entries keep their old pointers afterwards, so qel_getTableDesc must not be asked again.
  for (uint32_t i = 0; i < cs->tables->used; ++i) qel_deleteTableDesc(static_cast<TableDesc*>(cs->tables->entries[i].string));
}

int32_t qel_getTableNumber(const CompleteStream* cs) {
  if (cs == nullptr || cs->tables == nullptr) return -1;
  return static_cast<int32_t>(cs->tables->used);
}

TableDesc* qel_getTableDesc(const CompleteStream* cs, int32_t tc) {
  if (cs == nullptr || cs->tables == nullptr || tc < 0 || static_cast<uint32_t>(tc) >= cs->tables->used)
    return nullptr;
  return static_cast<TableDesc*>(cs->tables->entries[tc].string);
}

int32_t qel_getTableRowNumber(const CompleteStream* cs, int32_t tc) {
  const TableDesc* t = qel_getTableDesc(cs, tc);
  return t != nullptr ? static_cast<int32_t>(t->nr_rows) : 0;
}

int32_t qel_getTableFixColNumber(const Cursor* cr) {
  return cr != nullptr && cr->tds != nullptr ? static_cast<int32_t>(nFix(cr)) : 0;
}
int32_t qel_getTableVarColNumber(const Cursor* cr) {
  return cr != nullptr && cr->tds != nullptr ? static_cast<int32_t>(nVar(cr)) : 0;
}

Cursor* qel_createCursor(CompleteStream* cs) {
  auto* cr = static_cast<Cursor*>(qel::mallocOrDie(sizeof(Cursor)));
  cr->cs = cs;
  // -1 puts the new cursor in the fixed part; the caller binds a table by setting tds.
  cr->num_blk = -1;
  return cr;
}

void qel_deleteCursor(Cursor* cr) { qel_free(cr); }

// Navigation: a cursor without a table answers 0 and does not move.
int32_t qel_cursorValidRow(const Cursor* cr) {
  return cr != nullptr && cr->tds != nullptr && cr->row_cnt < cr->tds->nr_rows ? 1 : 0;
}

// row_cnt is not held at the end: in a table of 2 rows, stepping from row 1 leaves 2 and answers
// 0, and qel_cursorPrevRow then leads back to row 1.
int32_t qel_cursorNextRow(Cursor* cr) {
  if (cr == nullptr || cr->tds == nullptr) return 0;
  cr->num_blk = -1;
  cr->col_cnt = 0;
  cr->row_cnt += 1;
  return qel_cursorValidRow(cr);
}

// Answers -1, not 1, after a move and 0 at row 0, so test for nonzero. Repeat and column are reset
// even when the row stays.
int32_t qel_cursorPrevRow(Cursor* cr) {
  if (cr == nullptr || cr->tds == nullptr) return 0;
  cr->num_blk = -1;
  cr->col_cnt = 0;
  if (cr->row_cnt == 0) return 0;
  cr->row_cnt -= 1;
  return -1;
}

int32_t qel_cursorValidFixCol(const Cursor* cr) {
  return cr != nullptr && cr->tds != nullptr && cr->col_cnt < nFix(cr) ? 1 : 0;
}

int32_t qel_cursorNextFixCol(Cursor* cr) {
  if (cr == nullptr || cr->tds == nullptr) return 0;
  cr->num_blk = -1;
  cr->col_cnt += 1;
  return qel_cursorValidFixCol(cr);
}

int32_t qel_cursorPrevFixCol(Cursor* cr) {
  if (cr == nullptr || cr->tds == nullptr) return 0;
  cr->num_blk = -1;
  if (cr->col_cnt == 0) return 0;
  cr->col_cnt -= 1;
  return -1;
}

// Does not look at the row, which may have no repeats: ask qel_cursorValidVarRpt before reading.
void qel_cursorFirstVarRpt(Cursor* cr) {
  if (cr == nullptr) return;
  cr->num_blk = 0;
  cr->col_cnt = 0;
}

int32_t qel_cursorValidVarRpt(const Cursor* cr) {
  // The cast turns the fixed part's -1 into 4294967295, which is never below rpt, so one
  // comparison rejects both ends.
  return cr != nullptr && cr->tds != nullptr && static_cast<uint32_t>(cr->num_blk) < rptOf(cr) ? 1 : 0;
}

int32_t qel_cursorNextVarRpt(Cursor* cr) {
  if (cr == nullptr || cr->tds == nullptr) return 0;
  cr->num_blk += 1;
  cr->col_cnt = 0;
  return qel_cursorValidVarRpt(cr);
}

// Stepping back from repeat 0 gives -1, which is the fixed part at column 0, and answers 0.
int32_t qel_cursorPrevVarRpt(Cursor* cr) {
  if (cr == nullptr || cr->tds == nullptr) return 0;
  cr->col_cnt = 0;
  cr->num_blk -= 1;
  return cr->num_blk >= 0 ? 1 : 0;
}

int32_t qel_cursorValidVarCol(const Cursor* cr) {
  return cr != nullptr && cr->tds != nullptr && cr->col_cnt < nVar(cr) ? 1 : 0;
}

int32_t qel_cursorNextVarCol(Cursor* cr) {
  if (cr == nullptr || cr->tds == nullptr) return 0;
  cr->col_cnt += 1;
  return qel_cursorValidVarCol(cr);
}

int32_t qel_cursorPrevVarCol(Cursor* cr) {
  if (cr == nullptr || cr->tds == nullptr) return 0;
  if (cr->col_cnt == 0) return 0;
  cr->col_cnt -= 1;
  return -1;
}

void qel_accessEntryByCursor(const Cursor* cr, CellEntry* cle) {
  if (cle == nullptr) return;
  *cle = CellEntry{};
  if (cr == nullptr || cr->tds == nullptr || cr->cs == nullptr || cr->row_cnt >= cr->tds->nr_rows) return;
  const RowDesc& row = cr->tds->rows[cr->row_cnt];
  const qel_table_desc& td = cr->tds->td;
  int64_t offset;
  if (cr->num_blk < 0) {
    if (cr->col_cnt >= td.fixcolentrymap.len) return;
    cle->col_id = td.fixcolentrymap.column_id[cr->col_cnt];
    cle->qualifier = td.fixcolentrymap.qualifier[cr->col_cnt];
    offset = row.fix_start + 4ll * cr->col_cnt;
  } else {
    uint32_t n = td.varcolentrymap.len;
    if (cr->col_cnt >= n || static_cast<uint32_t>(cr->num_blk) >= row.rpt) return;
    cle->col_id = td.varcolentrymap.column_id[cr->col_cnt];
    // Repeats lie back to back, n words each: with var_start 200, n 3, repeat 2 and column 1 the
    // offset is 200 + 4 * (3 * 2 + 1) = 228. The 64-bit arithmetic keeps large counts from
    // wrapping before the range test.
    offset = row.var_start + 4ll * (static_cast<int64_t>(n) * cr->num_blk + cr->col_cnt);
  }
  // An offset beyond 32 signed bits gives the value 0, while col_id stays filled.
  cle->act_entry = offset <= INT32_MAX ? qel_decIntA(cr->cs->os, static_cast<int32_t>(offset)) : 0;
  // The low bit of the column id marks a string column: 0x15 gives 1, 0x12 gives 0.
  cle->is_string = cle->col_id & 1;
}

void qel_printTableDescByCursor(const Cursor* cr, CompleteStream* cs, OutputStream* os) {
  if (cr == nullptr || cr->tds == nullptr) return;
  const TableDesc* t = cr->tds;
  const ColEntryMap& fix = t->td.fixcolentrymap;
  const ColEntryMap& var = t->td.varcolentrymap;
  qel::dumpLine(cs, os, qel::catfmt(4, 4001, "<TableDesc id=\"%x\" scope=\"%s\""), static_cast<unsigned>(t->table_id),
                qel::tableVarName(t->td.scope, 0x10));
  qel::dumpLine(cs, os, qel::catfmt(4, 4002, " rows=\"%d\" fixcol=\"%x\" varcol=\"%x\">\n"),
                static_cast<int>(t->nr_rows), fix.len, var.len);
  // Texts without arguments pass through %s so that a percent sign in the catalog text is not read
  // as a format.
  qel::dumpLine(cs, os, "%s", qel::catfmt(4, 4003, "<RowDescFixed>\n"));
  const char* entry = qel::catfmt(4, 4004, "<RowDescEntry nr=\"%d\" name=\"%s\"/>\n");
  for (uint32_t i = 0; i < fix.len; ++i)
    qel::dumpLine(cs, os, entry, static_cast<int>(i), qel::tableVarName(static_cast<uint32_t>(fix.column_id[i]), 0x11));
  qel::dumpLine(cs, os, "%s", qel::catfmt(4, 4005, "</RowDescFixed>\n"));
  qel::dumpLine(cs, os, "%s", qel::catfmt(4, 4006, "<RowDescVar>\n"));
  for (uint32_t i = 0; i < var.len; ++i)
    qel::dumpLine(cs, os, entry, static_cast<int>(i), qel::tableVarName(static_cast<uint32_t>(var.column_id[i]), 0x11));
  qel::dumpLine(cs, os, "%s", qel::catfmt(4, 4007, "</RowDescVar>\n"));
}

void qel_printRowDescByCursor(const Cursor* cr, CompleteStream* cs, OutputStream* os) {
  if (cr == nullptr || cr->tds == nullptr || cr->row_cnt >= cr->tds->nr_rows) return;
  const RowDesc& r = cr->tds->rows[cr->row_cnt];
  qel::dumpLine(cs, os, qel::catfmt(4, 4008, "<RowOffset fix=\"%x\" repeat=\"%d\"/ var=\"%x\"/>\n"), r.fix_start,
                static_cast<int>(r.rpt), r.var_start);
}

}  // extern "C"
