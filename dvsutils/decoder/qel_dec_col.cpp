// Column access: the cells of a cursor's row as new texts.
#include <stdio.h>
#include <string.h>

#include "decoder/qel_dec.h"
#include "decoder/qel_dec_internal.h"
#include "util/qel_memory.h"

extern "C" {

char** qel_dec_allocate_col(Cursor* cursor, int32_t* colNum, int32_t isVarRow) {
  int32_t count = 0;
  if (cursor != nullptr) count = isVarRow == 1 ? qel_getTableVarColNumber(cursor) : qel_getTableFixColNumber(cursor);
  if (colNum != nullptr) *colNum = count;
  if (cursor == nullptr || cursor->cs == nullptr || count <= 0) return nullptr;
  auto** cols = static_cast<char**>(qel::mallocOrDie(static_cast<size_t>(count) * sizeof(char*)));
  bool var = isVarRow == 1;
  for (int32_t k = 0; k < count && (var ? qel_cursorValidVarCol(cursor) : qel_cursorValidFixCol(cursor)) != 0; ++k) {
    CellEntry cell;
    qel_accessEntryByCursor(cursor, &cell);
    char number[100];
    const char* text;
    if (cell.is_string == 0) {
      snprintf(number, sizeof number, "%x", static_cast<unsigned>(cell.act_entry));
      text = number;
    } else {
      text = qel::dictText(cursor->cs, static_cast<uint32_t>(cell.act_entry));
    }
    cols[k] = qel::strdupOrDie(text);
    if ((var ? qel_cursorNextVarCol(cursor) : qel_cursorNextFixCol(cursor)) == 0) break;
  }
  return cols;
}

void qel_dec_delete_col(char** colArray, int32_t colNum) {
  if (colArray == nullptr) return;
  for (int32_t k = 0; k < colNum; ++k) qel_free(colArray[k]);
  qel_free(colArray);
}

}  // extern "C"
