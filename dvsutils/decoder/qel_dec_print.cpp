// The walk-through printer: every table of a decoded vector as tagged lines.
#include <string>

#include "util/qel_catalog.h"
#include "decoder/qel_dec.h"
#include "decoder/qel_dec_internal.h"
#include "decoder/qel_simple_dec.h"

namespace {

// Completes the entry that the caller's line left open after "value=": first the value, as
// dictionary text or in hexadecimal, then the closing mark, with or without a qualifier.
void printValue(CompleteStream* cs, OutputStream* ps, const CellEntry& cell) {
  if (cell.is_string != 0)
    qel::dumpLine(cs, ps, qel::catfmt(2, 2065, "\"%s\""), qel::dictText(cs, static_cast<uint32_t>(cell.act_entry)));
  else
    qel::dumpLine(cs, ps, qel::catfmt(2, 2066, "\"%x\""), static_cast<unsigned>(cell.act_entry));
  // Index 0 stands for no qualifier, so dictionary entry 0 cannot be shown as one.
  if (QEL_QUALIFIER_INDEX(cell.qualifier) != 0)
    qel::dumpLine(cs, ps, qel::catfmt(2, 2067, " qualifier=\"%s\"/>\n"),
                  qel::dictText(cs, QEL_QUALIFIER_INDEX(cell.qualifier)));
  else
    qel::dumpLine(cs, ps, "%s", qel::catfmt(2, 2068, "/>\n"));
}

}  // namespace

extern "C" {

int32_t qel_walk_through(CompleteStream* cs, OutputStream* printStream, int32_t event) {
  // Leaves before the cursor exists, so there is nothing to release; past this point the single
  // exit at the end deletes it.
  if (cs == nullptr || cs->dict_okay == 0) return 1;
  Cursor* cr = qel_createCursor(cs);
  int32_t tables = qel_getTableNumber(cs);
  // The event line needs table 0; a stream without tables has none to show.
  if (event != 0 && tables > 0) {
    cr->tds = qel_getTableDesc(cs, 0);
    // event_data is an offset into the stream, where two 4-byte integers lie side by side: the
    // dictionary index of the cluster name, then the config number.
    int32_t at = static_cast<int32_t>(cr->tds->event_data);
    int32_t name = qel_decIntA(cs->os, at);
    int32_t config = qel_decIntA(cs->os, at + 4);
    qel::dumpLine(cs, printStream, qel::catfmt(2, 2071, "<Event clustername=\"%s\" config=\"%d\"/>\n"),
                  qel::dictText(cs, static_cast<uint32_t>(name)), static_cast<int>(config));
  }
  qel::dumpLine(cs, printStream, qel::catfmt(2, 2062, "<Tables len=\"%d\">\n"), static_cast<int>(tables));
  // Both formats are looked up once here because the loops below use them for each cell.
  const char* fixLine = qel::catfmt(2, 2064, "<ColumnEntry nr=\"%d\" name=\"%s\" value=\n");
  const char* varLine = qel::catfmt(2, 2069, "<ColumnEntry nr=\"%d\" rpt=\"%d\" name=\"%s\" value=\n");
  for (int32_t t = 0; t < tables; ++t) {
    cr->tds = qel_getTableDesc(cs, t);
    // One cursor serves all the tables, so the row count left by the previous table must go back
    // to 0.
    cr->row_cnt = 0;
    qel::dumpLine(cs, printStream, qel::catfmt(2, 2063, "<Table nr=\"%d\">\n"), static_cast<int>(t));
    qel_printTableDescByCursor(cr, cs, printStream);
    while (qel_cursorValidRow(cr) == 1) {
      qel_printRowDescByCursor(cr, cs, printStream);
      CellEntry cell;
      // The validity test lets a row without fixed columns print none, and the break below ends
      // the loop once there is no next column.
      while (qel_cursorValidFixCol(cr) == 1) {
        qel_accessEntryByCursor(cr, &cell);
        qel::dumpLine(cs, printStream, fixLine, static_cast<int>(cr->col_cnt),
                      qel::tableVarName(static_cast<uint32_t>(cell.col_id), 0x11));
        printValue(cs, printStream, cell);
        if (qel_cursorNextFixCol(cr) == 0) break;
      }
      // Moves the cursor from the fixed columns to the first repeat; the loops below then go
      // through the columns of each repeat in turn.
      qel_cursorFirstVarRpt(cr);
      while (qel_cursorValidVarRpt(cr) == 1) {
        while (qel_cursorValidVarCol(cr) == 1) {
          qel_accessEntryByCursor(cr, &cell);
          qel::dumpLine(cs, printStream, varLine, static_cast<int>(cr->num_blk), static_cast<int>(cr->col_cnt),
                        qel::tableVarName(static_cast<uint32_t>(cell.col_id), 0x11));
          printValue(cs, printStream, cell);
          if (qel_cursorNextVarCol(cr) == 0) break;
        }
        if (qel_cursorNextVarRpt(cr) == 0) break;
      }
      qel::dumpLine(cs, printStream, "%s", qel::catfmt(2, 2070, "</Row>\n"));
      if (qel_cursorNextRow(cr) == 0) break;
    }
  }
  qel_deleteCursor(cr);
  return 0;
}

}  // extern "C"
