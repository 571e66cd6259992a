// WyxDmnDVSWrapper: decoding sessions over data vectors, their tables, rows
// and event rows, all through the codec's table.
#include "tova/WyxDmnDVSWrapper.h"

#include <stdio.h>

#include <new>

#include <vector>

#include "common/jni_table.h"

namespace tovajava {

DecodingSession::~DecodingSession() {
  dropCursor();
  if (iv_cs != nullptr) deleteCStream(iv_cs);
  if (iv_input != nullptr) deleteStream(iv_input);
  if (iv_eventRow != nullptr) slot<void (*)(qel_evt_table_row_t*)>(kEvtDeleteTableRow)(iv_eventRow);
  if (iv_trace != nullptr) deleteTraceHandler(iv_trace);
}

void DecodingSession::prepareForDecoding(const char* bytes, int32_t len) {
  iv_input = allocateStream(bytes, len);
  if (iv_input == nullptr) return;
  iv_trace = createTraceHandler();
  iv_cs = slot<CompleteStream* (*)(char*, int32_t, qel_trace_handler*)>(kPreprocessStream)(iv_input->start, len,
                                                                                          iv_trace);
  if (iv_cs == nullptr) {
    deleteStream(iv_input);
    iv_input = nullptr;
    deleteTraceHandler(iv_trace);
    iv_trace = nullptr;
  }
}

int64_t DecodingSession::tableId(int32_t index) const {
  if (index < 0 || index >= numberOfTables()) return -1;
  TableDesc* td = tableDesc(iv_cs, index);
  return td != nullptr ? static_cast<int64_t>(static_cast<uint32_t>(td->table_id)) : -1;
}

int32_t DecodingSession::entriesInTable(int32_t id) const {
  int32_t rows = 0;
  for (int32_t i = 0, n = numberOfTables(); i < n; ++i) {
    TableDesc* td = tableDesc(iv_cs, i);
    if (td != nullptr && td->table_id == id) rows = static_cast<int32_t>(td->nr_rows);
  }
  return rows;
}

void DecodingSession::dropCursor() {
  if (iv_cursor != nullptr) slot<void (*)(Cursor*)>(kDeleteCursor)(iv_cursor);
  iv_cursor = nullptr;
}

bool DecodingSession::setCursorToTable(int32_t id, int32_t entry) {
  dropCursor();
  if (iv_cs == nullptr) return false;
  iv_cursor = slot<Cursor* (*)(CompleteStream*)>(kCreateCursor)(iv_cs);
  if (iv_cursor == nullptr) return false;
  TableDesc* found = nullptr;
  for (int32_t i = 0, n = numberOfTables(); i < n && found == nullptr; ++i) {
    TableDesc* td = tableDesc(iv_cs, i);
    if (td != nullptr && td->table_id == id) found = td;
  }
  bool ok = found != nullptr && entry >= 0;
  if (ok) {
    iv_cursor->tds = found;
    auto nextRow = slot<int32_t (*)(Cursor*)>(kCursorNextRow);
    for (int32_t i = 0; i < entry && ok; ++i) ok = nextRow(iv_cursor) == 1;
    ok = ok && iv_cursor->row_cnt < found->nr_rows;
  }
  if (!ok) dropCursor();
  return ok;
}

bool DecodingSession::moveToRepeat(int32_t repeat) {
  if (iv_cursor == nullptr) return false;
  slot<void (*)(Cursor*)>(kCursorFirstVarRpt)(iv_cursor);
  auto valid = slot<int32_t (*)(const Cursor*)>(kCursorValidVarRpt);
  auto next = slot<int32_t (*)(Cursor*)>(kCursorNextVarRpt);
  for (int32_t i = 0; i < repeat; ++i) {
    if (valid(iv_cursor) == 0) {
      dropCursor();
      return false;
    }
    next(iv_cursor);
  }
  if (repeat < 0 || valid(iv_cursor) == 0) {
    dropCursor();
    return false;
  }
  return true;
}

qel_evt_table_row_t* DecodingSession::eventTableRow(int32_t entry) {
  if (iv_eventRow != nullptr && entry == iv_eventEntry) return iv_eventRow;
  if (table() == nullptr) return nullptr;
  if (iv_eventRow == nullptr) {
    iv_eventRow = slot<qel_evt_table_row_t* (*)(int32_t)>(kEvtCreateTableRow)(QEL_EVT_ATTR_NUM);
    if (iv_eventRow == nullptr) return nullptr;
  }
  slot<void (*)(qel_evt_table_row_t*)>(kEvtResetTableRow)(iv_eventRow);
  iv_eventEntry = -1;
  for (int32_t i = 0, n = numberOfTables(); i < n; ++i) {
    TableDesc* td = tableDesc(iv_cs, i);
    if (td != nullptr && td->table_id == kEventsTableId) {
      slot<void (*)(CompleteStream*, qel_evt_table_row_t*, int32_t, int32_t)>(kEvtGetEventTableRow)(iv_cs, iv_eventRow,
                                                                                                  i, entry);
      break;
    }
  }
  iv_eventEntry = entry;
  return iv_eventRow;
}

}  // namespace tovajava

using namespace tovajava;
using jnibridge::fromJava;
using jnibridge::newString;

namespace {

DecodingSession* sessionOf(JNIEnv* env, jlong h) {
  auto* s = fromJava<DecodingSession>(h);
  if (s != nullptr) s->setEnv(env);
  return s;
}

jclass stringClass(JNIEnv* env) { return env->FindClass("java/lang/String"); }

// A Java String array of the columns of the cursor's row (fixed columns, or
// the current variable repeat); empty without a cursor.
jobjectArray columnsAsArray(JNIEnv* env, DecodingSession* s, int32_t isVarRow) {
  jclass str = stringClass(env);
  if (str == nullptr) return nullptr;
  int32_t n = 0;
  char** cols = nullptr;
  if (s != nullptr && s->cursor() != nullptr)
    cols = slot<char** (*)(Cursor*, int32_t*, int32_t)>(kDecAllocateCol)(s->cursor(), &n, isVarRow);
  if (cols == nullptr) n = 0;
  jobjectArray out = env->NewObjectArray(n, str, nullptr);
  for (int32_t k = 0; out != nullptr && k < n; ++k) {
    if (cols[k] == nullptr) continue;
    jstring e = env->NewStringUTF(cols[k]);
    env->SetObjectArrayElement(out, k, e);
    env->DeleteLocalRef(e);
  }
  if (cols != nullptr) slot<void (*)(char**, int32_t)>(kDecDeleteCol)(cols, n);
  env->DeleteLocalRef(str);
  return out;
}

int32_t low32(jlong id) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(id))); }

}  // namespace

extern "C" {

#define DVS_FN(name) JNI_BRIDGE_EXPORT JNICALL Java_com_vantor_tova_rmcsv_dvs_WyxDmnDVSWrapper_##name

jlong DVS_FN(nativeStartDecoding)(JNIEnv* env, jobject, jbyteArray vector, jlong) {
  auto* s = new (std::nothrow) DecodingSession;
  if (s == nullptr) return 0;
  s->setEnv(env);
  if (ensureCodec() && vector != nullptr) {
    jsize n = env->GetArrayLength(vector);
    jbyte* bytes = env->GetByteArrayElements(vector, nullptr);
    if (bytes != nullptr) {
      s->prepareForDecoding(reinterpret_cast<const char*>(bytes), n);
      env->ReleaseByteArrayElements(vector, bytes, JNI_ABORT);
    }
  }
  return jnibridge::toJava(s);
}

void DVS_FN(nativeStopDecoding)(JNIEnv*, jobject, jlong h) { delete fromJava<DecodingSession>(h); }

jint DVS_FN(nativeGetNumberOfTables)(JNIEnv* env, jobject, jlong h) {
  DecodingSession* s = sessionOf(env, h);
  return s != nullptr ? s->numberOfTables() : -1;
}

jlong DVS_FN(nativeGetTableId)(JNIEnv* env, jobject, jlong h, jint index) {
  DecodingSession* s = sessionOf(env, h);
  return s != nullptr ? s->tableId(index) : -1;
}

jint DVS_FN(nativeGetNumberOfEntriesInTable)(JNIEnv* env, jobject, jlong h, jlong id) {
  DecodingSession* s = sessionOf(env, h);
  return s != nullptr ? s->entriesInTable(low32(id)) : 0;
}

jint DVS_FN(nativeGetNumberOfVariableRowsForEntry)(JNIEnv* env, jobject, jlong h, jlong id, jint entry) {
  DecodingSession* s = sessionOf(env, h);
  if (s == nullptr || !s->setCursorToTable(low32(id), entry)) return 0;
  Cursor* c = s->cursor();
  return static_cast<jint>(c->tds->rows[c->row_cnt].rpt);
}

jstring DVS_FN(nativeGetFixedRowForEntry)(JNIEnv* env, jobject, jlong h, jlong id, jint entry) {
  DecodingSession* s = sessionOf(env, h);
  if (s == nullptr || !s->setCursorToTable(low32(id), entry)) return nullptr;
  if (slot<int32_t (*)(const Cursor*)>(kCursorValidFixCol)(s->cursor()) == 0) return nullptr;
  CellEntry cell{};
  slot<void (*)(const Cursor*, CellEntry*)>(kAccessEntryByCursor)(s->cursor(), &cell);
  if (cell.is_string == 0) return nullptr;
  DictEntry e = slot<DictEntry (*)(const Dictionary*, uint32_t)>(kGetEntry)(s->stream()->dict,
                                                                           static_cast<uint32_t>(cell.act_entry));
  if (e.string == nullptr) return nullptr;
  const char* text = slot<char* (*)(CompleteStream*, const char*)>(kE2aCStream)(s->stream(),
                                                                              static_cast<const char*>(e.string));
  return newString(env, text);
}

jobjectArray DVS_FN(nativeGetFixedRowArrayForEntry)(JNIEnv* env, jobject, jlong h, jlong id, jint entry) {
  DecodingSession* s = sessionOf(env, h);
  if (s != nullptr) s->setCursorToTable(low32(id), entry);
  return columnsAsArray(env, s, 0);
}

jobjectArray DVS_FN(nativeGetVariableRowForEntry)(JNIEnv* env, jobject, jlong h, jlong id, jint entry, jint repeat) {
  DecodingSession* s = sessionOf(env, h);
  if (s != nullptr && s->setCursorToTable(low32(id), entry)) s->moveToRepeat(repeat);
  return columnsAsArray(env, s, 1);
}

jobjectArray DVS_FN(nativeGetEventTableRowForEntry)(JNIEnv* env, jobject, jlong h, jlong, jint entry) {
  DecodingSession* s = sessionOf(env, h);
  qel_evt_table_row_t* row = s != nullptr ? s->eventTableRow(entry) : nullptr;
  jclass str = stringClass(env);
  if (str == nullptr) return nullptr;
  jclass strArray = env->FindClass("[Ljava/lang/String;");
  if (strArray == nullptr) return nullptr;
  int32_t used = row != nullptr ? row->colUsed : 0;
  if (used < 0) used = 0;
  jobjectArray out = env->NewObjectArray(used, strArray, nullptr);
  int32_t k = 0;
  int32_t cols = row != nullptr && row->colNum < QEL_EVT_ATTR_NUM ? row->colNum : QEL_EVT_ATTR_NUM;
  for (int32_t c = 0; out != nullptr && row != nullptr && c < cols && k < used; ++c) {
    const qel_evt_table_col_t& col = row->colTable[c];
    if (col.index == -1) continue;
    char hex[16];
    snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(col.intVal));
    jobjectArray triple = env->NewObjectArray(3, str, nullptr);
    const char* texts[3] = {col.name, col.strVal, hex};
    for (int j = 0; triple != nullptr && j < 3; ++j) {
      jstring e = env->NewStringUTF(texts[j]);
      env->SetObjectArrayElement(triple, j, e);
      env->DeleteLocalRef(e);
    }
    env->SetObjectArrayElement(out, k++, triple);
    env->DeleteLocalRef(triple);
  }
  env->DeleteLocalRef(strArray);
  env->DeleteLocalRef(str);
  return out;
}

jstring DVS_FN(nativeGetEventTableRowStrVal)(JNIEnv* env, jobject, jlong h, jint entry, jint column) {
  DecodingSession* s = sessionOf(env, h);
  qel_evt_table_row_t* row = s != nullptr ? s->eventTableRow(entry) : nullptr;
  if (row == nullptr) return nullptr;
  return newString(env, slot<const char* (*)(qel_evt_table_row_t*, int32_t)>(kEvtGetTableRowStrVal)(row, column));
}

jint DVS_FN(nativeGetEventTableRowIntVal)(JNIEnv* env, jobject, jlong h, jint entry, jint column) {
  DecodingSession* s = sessionOf(env, h);
  qel_evt_table_row_t* row = s != nullptr ? s->eventTableRow(entry) : nullptr;
  if (row == nullptr) return -1;
  return slot<int32_t (*)(qel_evt_table_row_t*, int32_t)>(kEvtGetTableRowIntVal)(row, column);
}

}  // extern "C"
