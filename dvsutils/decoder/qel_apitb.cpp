/*
 * Keeps one process-wide table of the library's functions and hands it out as a pointer or as a -D
 * option holding its address. The first request allocates the table, stores it in the global and
 * fills it; later requests return the same table. Nothing here frees it.
 */
#include "decoder/qel_apitb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "decoder/qel_dec.h"
#include "encoder/qel_enc.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "decoder/qel_event.h"
#include "util/qel_memory.h"
#include "decoder/qel_state.h"

qel_api_tb* cvQELFunctionTablePtr = nullptr;

namespace {
template <typename F>
qel_api_fn slotOf(F* f) {
  // The cast drops the signature, so whoever calls through a slot must cast back to the function's
  // real type first.
  return reinterpret_cast<qel_api_fn>(f);
}
}  // namespace

extern "C" {

void initQELFunctionTable(qel_event_callback getEvent) {
  qel_api_tb* t = cvQELFunctionTablePtr;
  if (t == nullptr) return;
  // The position in this list is the contract with the table's users: qel_init is slot 0 and
  // getEvent is slot 34. Inserting or reordering entries would make existing callers reach the
  // wrong function.
  qel_api_fn s[QEL_API_TB_SLOTS] = {
      slotOf(qel_init),
      slotOf(qel_dec_allocate_col),
      slotOf(qel_dec_delete_col),
      slotOf(qel_createCursor),
      slotOf(qel_cursorNextRow),
      slotOf(qel_deleteCursor),
      slotOf(qel_getTableDesc),
      slotOf(qel_getTableFixColNumber),
      slotOf(qel_cursorValidFixCol),
      slotOf(qel_cursorFirstVarRpt),
      slotOf(qel_cursorValidVarRpt),
      slotOf(qel_cursorNextVarRpt),
      slotOf(qel_get_entry),
      slotOf(qel_accessEntryByCursor),
      slotOf(qel_getTableVarColNumber),
      slotOf(qel_evt_deleteTableRow),
      slotOf(qel_evt_createTableRow),
      slotOf(qel_evt_resetTableRow),
      slotOf(qel_evt_getEventTableRow),
      slotOf(qel_evt_getTableRowIntVal),
      slotOf(qel_evt_getTableRowStrVal),
      slotOf(qel_createTraceHandler),
      slotOf(qel_deleteTraceHandler),
      slotOf(qel_allocateStreamFromBuffer),
      slotOf(qel_preprocessStream),
      slotOf(qel_e2aCStream),
      slotOf(qel_deleteCStream),
      slotOf(qel_deleteStream),
      slotOf(qel_new_instruction_stream),
      slotOf(qel_close_instruction_stream),
      slotOf(qel_encodeBuffer),
      slotOf(qel_state_getCommonObservedOperationalStates),
      slotOf(qel_state_getCommonCompoundState),
      slotOf(qel_state_getCommonDesiredState),
      slotOf(getEvent)};
  memcpy(t->slot, s, sizeof s);
}

qel_api_tb* getQELFunctionTablePtr(qel_event_callback getEvent) {
  // An existing table is returned as it is and getEvent is ignored, so the first callback stays
  // until initQELFunctionTable is called directly.
  if (cvQELFunctionTablePtr != nullptr) return cvQELFunctionTablePtr;
  auto* t = static_cast<qel_api_tb*>(qel_malloc(sizeof(qel_api_tb)));
  if (t == nullptr) return nullptr;
  // The global must be set before the fill, because initQELFunctionTable finds the table through
  // it and returns at once on null.
  cvQELFunctionTablePtr = t;
  initQELFunctionTable(getEvent);
  return t;
}

char* getQELFunctionTablePtrOption(const char* optionName, char* arOptionBuffer, qel_event_callback getEvent) {
  qel_api_tb* t = getQELFunctionTablePtr(getEvent);
  // The table is requested before the arguments are checked, so a call with a null name or buffer
  // still creates it.
  if (t == nullptr || optionName == nullptr || arOptionBuffer == nullptr) return nullptr;
  // The caller's buffer must hold QEL_API_OPTION_SIZE of the name's length. The address is written
  // in decimal: a table at 0x1000 and the name tb give -Dtb=4096.
  snprintf(arOptionBuffer, QEL_API_OPTION_SIZE(strlen(optionName)), "-D%s=%li", optionName,
           static_cast<long>(reinterpret_cast<intptr_t>(t)));
  return arOptionBuffer;
}

}  // extern "C"
