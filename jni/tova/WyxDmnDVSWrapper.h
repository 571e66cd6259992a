// The decoding session of WyxDmnDVSWrapper: one data vector copied into a
// codec stream, its decoded form, the cursor of the last query and the event
// row of the last entry read. Java holds the session's address as a long.
#pragma once

#include <jni.h>
#include <stdint.h>

#include "tova/tova_table.h"

namespace tovajava {

// Identifier of the events table.
constexpr int32_t kEventsTableId = static_cast<int32_t>(0x80000105u);

class DecodingSession {
 public:
  DecodingSession() = default;
  ~DecodingSession();
  DecodingSession(const DecodingSession&) = delete;
  DecodingSession& operator=(const DecodingSession&) = delete;

  // Copies and decodes the vector; a vector that does not decode leaves the
  // session empty.
  void prepareForDecoding(const char* bytes, int32_t len);
  void setEnv(JNIEnv* env) { iv_env = env; }

  int32_t numberOfTables() const { return tableCount(iv_cs); }
  // Identifier of table index (as unsigned 32 bits), -1 when there is none.
  int64_t tableId(int32_t index) const;
  // Row count of the last table with the identifier, 0 when none.
  int32_t entriesInTable(int32_t id) const;
  // Puts a cursor on row `entry` of the first table with the identifier;
  // false (and no cursor) when there is no such table or row.
  bool setCursorToTable(int32_t id, int32_t entry);
  Cursor* cursor() const { return iv_cursor; }
  CompleteStream* stream() const { return iv_cs; }
  // Moves the cursor to variable repeat `repeat`; false (and no cursor) when
  // the row has fewer repeats.
  bool moveToRepeat(int32_t repeat);
  void dropCursor();
  // The event row of entry `entry` of the events table (held until another
  // entry is asked for); null without a table.
  qel_evt_table_row_t* eventTableRow(int32_t entry);

 private:
  JNIEnv* iv_env = nullptr;
  InputStream* iv_input = nullptr;
  CompleteStream* iv_cs = nullptr;
  Cursor* iv_cursor = nullptr;
  qel_trace_handler* iv_trace = nullptr;
  qel_evt_table_row_t* iv_eventRow = nullptr;
  int32_t iv_eventEntry = -1;
};

}  // namespace tovajava
