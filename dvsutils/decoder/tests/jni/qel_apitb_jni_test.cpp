// The function table as the Java bridge uses it: a Java virtual machine
// started in this process with the option text "-D<name>=<address>", whose
// Java code parses the address and calls the codec through natives that
// use nothing but the table's slots.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

#include "dvs_vector_builder.h"
#include "decoder/qel_apitb.h"
#include "decoder/qel_dec.h"
#include "decoder/qel_event.h"
#include "decoder/qel_state.h"

namespace {

using Slot = void (*)(void);
Slot* slots(jlong table) { return reinterpret_cast<Slot*>(static_cast<intptr_t>(table)); }
// F must be the exact type of the function in slot k: the cast is not checked, and a wrong type
// would only show when the call runs.
template <typename F>
F fn(jlong table, int k) {
  return reinterpret_cast<F>(slots(table)[k]);
}

// The private copy the bridge decodes, kept with the complete stream.
struct Decoded {
  InputStream* copy;
  CompleteStream* cs;
};

jlong JNICALL decode(JNIEnv* env, jclass, jlong table, jbyteArray vector) {
  jsize n = env->GetArrayLength(vector);
  std::vector<char> bytes(static_cast<size_t>(n));
  env->GetByteArrayRegion(vector, 0, n, reinterpret_cast<jbyte*>(bytes.data()));
  // bytes dies when this function returns, while the complete stream goes on reading its buffer in
  // place; decoding therefore works on a copy that outlives the call.
  auto* copy = fn<InputStream* (*)(const char*, int32_t)>(table, 23)(bytes.data(), n);
  auto* cs = fn<CompleteStream* (*)(char*, int32_t, qel_trace_handler*)>(table, 24)(copy->start, n, nullptr);
  if (cs == nullptr) {
    fn<void (*)(InputStream*)>(table, 27)(copy);
    return 0;
  }
  // The pointer travels through Java as a long and stays allocated until release; 0 stands for a
  // failed decode and must not reach the natives that take a stream.
  return reinterpret_cast<jlong>(new Decoded{copy, cs});
}

CompleteStream* streamOf(jlong stream) { return reinterpret_cast<Decoded*>(stream)->cs; }

// A cursor on row r of table t, stepped as the bridge does (each step must answer 1).
Cursor* cursorAt(jlong table, CompleteStream* cs, jint t, jint r) {
  Cursor* cr = fn<Cursor* (*)(CompleteStream*)>(table, 3)(cs);
  cr->tds = fn<TableDesc* (*)(const CompleteStream*, int32_t)>(table, 6)(cs, t);
  for (jint i = 0; i < r; ++i)
    if (fn<int32_t (*)(Cursor*)>(table, 4)(cr) != 1) {
      // With 2 rows, r = 2 fails on the second step; the cursor is freed here, so a null answer
      // leaves nothing to release.
      fn<void (*)(Cursor*)>(table, 5)(cr);
      return nullptr;
    }
  return cr;
}

jint JNICALL rowCount(JNIEnv*, jclass, jlong table, jlong stream, jint t) {
  TableDesc* td = fn<TableDesc* (*)(const CompleteStream*, int32_t)>(table, 6)(streamOf(stream), t);
  return td != nullptr ? static_cast<jint>(td->nr_rows) : -1;
}

jstring JNICALL cell(JNIEnv* env, jclass, jlong table, jlong stream, jint t, jint r, jint c) {
  Cursor* cr = cursorAt(table, streamOf(stream), t, r);
  if (cr == nullptr) return nullptr;
  int32_t n = 0;
  char** cols = fn<char** (*)(Cursor*, int32_t*, int32_t)>(table, 1)(cr, &n, 0);
  // NewStringUTF copies the text, so it must run before slot 2 frees the columns. An index at or
  // past n gives a Java null.
  jstring s = c < n && cols[c] != nullptr ? env->NewStringUTF(cols[c]) : nullptr;
  fn<void (*)(char**, int32_t)>(table, 2)(cols, n);
  fn<void (*)(Cursor*)>(table, 5)(cr);
  return s;
}

jstring JNICALL eventAttribute(JNIEnv* env, jclass, jlong table, jlong stream, jint r, jint position) {
  auto* row = fn<qel_evt_table_row_t* (*)(int32_t)>(table, 16)(QEL_EVT_ATTR_NUM);
  fn<void (*)(CompleteStream*, qel_evt_table_row_t*, int32_t, int32_t)>(table, 18)(streamOf(stream), row, 0, r);
  const char* v = fn<const char* (*)(qel_evt_table_row_t*, int32_t)>(table, 20)(row, position);
  jstring s = v != nullptr ? env->NewStringUTF(v) : nullptr;
  fn<void (*)(qel_evt_table_row_t*)>(table, 15)(row);
  return s;
}

jstring JNICALL commonOperational(JNIEnv* env, jclass, jlong table, jint o, jint d, jint a, jint c, jint ctl) {
  qel_state_status_t obs{}, op{};
  using F = int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t, qel_state_status_t*, qel_state_status_t*);
  if (fn<F>(table, 31)(o, d, a, c, ctl, &obs, &op) != 0) return nullptr;
  return env->NewStringUTF(op.string);
}

jstring JNICALL nextEvent(JNIEnv* env, jclass, jlong table) {
  const char* e = fn<const char* (*)(void)>(table, 34)();
  return e != nullptr ? env->NewStringUTF(e) : nullptr;
}

// Ends the handle: call it once per successful decode and do not use the value again.
void JNICALL release(JNIEnv*, jclass, jlong table, jlong stream) {
  auto* d = reinterpret_cast<Decoded*>(stream);
  fn<void (*)(CompleteStream*)>(table, 26)(d->cs);  // the complete stream first, then the copy
  fn<void (*)(InputStream*)>(table, 27)(d->copy);
  delete d;
}

// Has the signature under which nextEvent calls slot 34; the text is a literal, so nobody frees
// it.
const char* oneEvent() { return "event-1"; }

std::vector<char> vector() {
  DvsBuilder b;
  b.header();
  b.dictionary({"cluster1", "hello"});
  DvsBuilder::Table t;
  t.id = 7;
  t.fixedCols = {{0x10, 0}, {0x15, 0}, {0x12, 0}};
  // Column 0x15 has its low bit set, so its words are dictionary indexes: row 0 holds entry 2,
  // "hello", and row 1 entry 0, the empty string. Without variable columns no repeat count is
  // written; the vector takes 228 bytes, with the rows at 204 and 216.
  t.rows = {{{10, 2, 255}, {}}, {{11, 0, 3}, {}}};
  b.eventTable(t, 1, 42);
  return b.bytes();
}

TEST(ApiTableJniTest, JavaCallsTheCodecThroughTheTable) {
  char option[QEL_API_OPTION_SIZE(sizeof "com.vantor.tova.qelapi.ptr")];
  ASSERT_NE(getQELFunctionTablePtrOption("com.vantor.tova.qelapi.ptr", option, oneEvent), nullptr);
  std::string classPath = std::string("-Djava.class.path=") + QEL_JNI_CLASS_DIR;
  // The options hold bare pointers, so option and classPath must live until the machine is
  // created. -Xrs keeps it from taking over signals such as SIGINT from the test process.
  JavaVMOption options[] = {{const_cast<char*>(classPath.c_str()), nullptr}, {option, nullptr},
                            {const_cast<char*>("-Xrs"), nullptr}};
  // Zeroing leaves ignoreUnrecognized false, so an option the machine does not know makes creation
  // fail.
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = 3;
  args.options = options;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  ASSERT_EQ(JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args), JNI_OK);
  jclass cls = env->FindClass("QelApiBridge");
  ASSERT_NE(cls, nullptr);
  JNINativeMethod natives[] = {
      {const_cast<char*>("decode"), const_cast<char*>("(J[B)J"), reinterpret_cast<void*>(decode)},
      {const_cast<char*>("rowCount"), const_cast<char*>("(JJI)I"), reinterpret_cast<void*>(rowCount)},
      {const_cast<char*>("cell"), const_cast<char*>("(JJIII)Ljava/lang/String;"), reinterpret_cast<void*>(cell)},
      {const_cast<char*>("eventAttribute"), const_cast<char*>("(JJII)Ljava/lang/String;"),
       reinterpret_cast<void*>(eventAttribute)},
      {const_cast<char*>("commonOperational"), const_cast<char*>("(JIIIII)Ljava/lang/String;"),
       reinterpret_cast<void*>(commonOperational)},
      {const_cast<char*>("nextEvent"), const_cast<char*>("(J)Ljava/lang/String;"), reinterpret_cast<void*>(nextEvent)},
      {const_cast<char*>("release"), const_cast<char*>("(JJ)V"), reinterpret_cast<void*>(release)}};
  // Must come before run: the natives have internal linkage and cannot be found by name.
  ASSERT_EQ(env->RegisterNatives(cls, natives, sizeof natives / sizeof natives[0]), 0);
  std::vector<char> v = vector();
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(v.size()));
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(v.size()), reinterpret_cast<const jbyte*>(v.data()));
  jmethodID run = env->GetStaticMethodID(cls, "run", "([B)I");
  ASSERT_NE(run, nullptr);
  jint result = env->CallStaticIntMethod(cls, run, bytes);
  // Prints the Java stack trace and clears the exception, so a failure inside run can be traced
  // from the test output.
  if (env->ExceptionCheck()) env->ExceptionDescribe();
  EXPECT_EQ(result, 0);
  // The virtual machine stays up: it cannot be created twice in a process.
}

}  // namespace
