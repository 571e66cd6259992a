// Fuzz target: arbitrary bytes as a data vector for the decoder.
//
// The bytes are copied into a block of exactly their size (so a read past
// them trips the sanitizer), decoded, and everything decoded is read back:
// every cell of every table through a cursor, the column texts, an event row
// per table row, the walk-through printer and the instruction walk. The
// instruction table gives each instruction number one of a few parameter
// lists, so that the parameter walk meets every parameter type.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "decoder/qel_dec.h"
#include "decoder/qel_event.h"
#include "util/qel_hash.h"

extern "C" {
qel_hash_data* inst_htab = nullptr;
qel_hash_data* inst_htab_l = nullptr;
char* qel_retrieve_instv(qel_hash_data*, qel_hash_data*, int32_t number, char** parms, int32_t* version) {
  static char lists[][8] = {{1, 2, 3, 4, 5, 6, 0},
                            {7, 1, 0},
                            {8, 9, 10, 11, 12, 13, 0},
                            {14, 15, static_cast<char>(0x81), 16, 17, 0},
                            {18, 19, 20, 27, 30, 0},
                            {6, 7, 6, 7, 0}};
  if (number < 0) return nullptr;
  *parms = lists[number % 6];
  *version = 1;
  return strdup("FUZZ");
}
}

namespace {

void readBack(CompleteStream* cs, qel_evt_table_row_t* row, OutputStream* out) {
  Cursor* cr = qel_createCursor(cs);
  for (int32_t t = 0; t < qel_getTableNumber(cs); ++t) {
    cr->tds = qel_getTableDesc(cs, t);
    cr->row_cnt = 0;
    int32_t r = 0;
    while (qel_cursorValidRow(cr) == 1) {
      int32_t n = 0;
      qel_dec_delete_col(qel_dec_allocate_col(cr, &n, 0), n);
      qel_cursorFirstVarRpt(cr);
      while (qel_cursorValidVarRpt(cr) == 1) {
        qel_dec_delete_col(qel_dec_allocate_col(cr, &n, 1), n);
        qel_cursorNextVarRpt(cr);
      }
      if (r < 8) {
        qel_evt_resetTableRow(row);
        qel_evt_getEventTableRow(cs, row, t, r);
        char text[QEL_EVT_PRINTABLE_SIZE];
        char* p = text;
        qel_evt_getPrintableTableRow(row, &p);
      }
      ++r;
      qel_cursorNextRow(cr);
    }
  }
  qel_deleteCursor(cr);
  qel_walk_through(cs, out, 1);
  qel_walk_throughI(cs, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  char* copy = static_cast<char*>(malloc(size != 0 ? size : 1));
  memcpy(copy, data, size);
  // Even sizes tolerate unknown substream kinds; the walk's lines land in a stream.
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, (size & 1) != 0 ? 0 : QEL_DEC_TOLERATE_UNKNOWN, 0);
  CompleteStream* cs = qel_preprocessStream(copy, static_cast<int32_t>(size), h);
  if (cs != nullptr) {
    h->debug = 0;
    qel_evt_table_row_t* row = qel_evt_createTableRow(QEL_EVT_ATTR_NUM);
    OutputStream* out = qel_createStream(0);
    readBack(cs, row, out);
    qel_deleteStream(out);
    qel_evt_deleteTableRow(row);
    qel_deleteCStream(cs);
  }
  qel_deleteTraceHandler(h);
  free(copy);
  return 0;
}
