// libtovajava's reach into the codec: the address of qel_api_tb that Java
// set, and typed calls of its slots. The bridge links nothing of the codec;
// its headers give only the record layouts and slot signatures.
#pragma once

#include <stdint.h>

#include "decoder/qel_apitb.h"
#include "decoder/qel_dec.h"
#include "decoder/qel_event.h"
#include "decoder/qel_state.h"
#include "decoder/qel_stream.h"
#include "decoder/qel_table.h"
#include "util/qel_trace.h"

namespace tovajava {

// Slot numbers of qel_api_tb.
enum Slot {
  kInit = 0,
  kDecAllocateCol = 1,
  kDecDeleteCol = 2,
  kCreateCursor = 3,
  kCursorNextRow = 4,
  kDeleteCursor = 5,
  kGetTableDesc = 6,
  kCursorValidFixCol = 8,
  kCursorFirstVarRpt = 9,
  kCursorValidVarRpt = 10,
  kCursorNextVarRpt = 11,
  kGetEntry = 12,
  kAccessEntryByCursor = 13,
  kEvtDeleteTableRow = 15,
  kEvtCreateTableRow = 16,
  kEvtResetTableRow = 17,
  kEvtGetEventTableRow = 18,
  kEvtGetTableRowIntVal = 19,
  kEvtGetTableRowStrVal = 20,
  kCreateTraceHandler = 21,
  kDeleteTraceHandler = 22,
  kAllocateStreamFromBuffer = 23,
  kPreprocessStream = 24,
  kE2aCStream = 25,
  kDeleteCStream = 26,
  kDeleteStream = 27,
  kNewInstructionStream = 28,
  kEncodeBuffer = 30,
  kStateObservedOperational = 31,
  kStateCompound = 32,
  kStateDesired = 33,
  kEventCallback = 34
};

// The table Java handed over; 0 until set.
extern intptr_t g_qelTable;

inline qel_api_tb* table() { return reinterpret_cast<qel_api_tb*>(g_qelTable); }

// The function of slot k as type F (null without a table).
template <typename F>
F slot(Slot k) {
  qel_api_tb* t = table();
  return t != nullptr ? reinterpret_cast<F>(t->slot[k]) : nullptr;
}

// Runs qel_init through slot 0 once per process; false without a table.
bool ensureCodec();

// Typed slots.
inline int32_t tableCount(const CompleteStream* cs) {
  return cs != nullptr && cs->tables != nullptr ? static_cast<int32_t>(cs->tables->used) : -1;
}
inline TableDesc* tableDesc(const CompleteStream* cs, int32_t tc) {
  return slot<TableDesc* (*)(const CompleteStream*, int32_t)>(kGetTableDesc)(cs, tc);
}
inline qel_trace_handler* createTraceHandler() {
  return slot<qel_trace_handler* (*)(void*, void*, int32_t, int32_t)>(kCreateTraceHandler)(nullptr, nullptr, 0, 0);
}
inline void deleteTraceHandler(qel_trace_handler* h) { slot<void (*)(qel_trace_handler*)>(kDeleteTraceHandler)(h); }
inline InputStream* allocateStream(const char* bytes, int32_t len) {
  return slot<InputStream* (*)(const char*, int32_t)>(kAllocateStreamFromBuffer)(bytes, len);
}
inline void deleteStream(InputStream* s) { slot<void (*)(InputStream*)>(kDeleteStream)(s); }
inline void deleteCStream(CompleteStream* cs) { slot<void (*)(CompleteStream*)>(kDeleteCStream)(cs); }

}  // namespace tovajava
