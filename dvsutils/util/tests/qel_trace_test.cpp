/*
 * Checks how a trace handler filters calls by its level word and where the calls that pass end up.
 * With the write-at-once bit they go straight to the logger's callbacks, or to standard error if
 * there is no logger; without it they are kept as entries in a growing buffer that can be printed
 * later. Most tests send the same series of nine calls, one per level, and look at what arrives.
 */
#include "util/qel_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// An outside logger that records every call it receives.
struct Call {
  // The texts are copied because the callback's pointers need not outlive the call, while env and
  // logger are kept as addresses for comparing identity.
  std::string level;
  void* env;
  void* logger;
  std::string className;
  std::string method;
  std::string msg;
};

struct RecordingLogger {
  std::vector<Call> calls;
};

// One function is generated per level, so a record names the callback that was reached, whatever
// the handler passed to it.
template <const char* Level>
void onMethod(void* env, void* logger, const char* cls, const char* method) {
  // The handler carries the logger as an untyped pointer, so these callbacks work only with a
  // handler created on a RecordingLogger.
  static_cast<RecordingLogger*>(logger)->calls.push_back({Level, env, logger, cls, method, ""});
}

template <const char* Level>
void onMessage(void* env, void* logger, const char* cls, const char* method, const char* msg) {
  static_cast<RecordingLogger*>(logger)->calls.push_back({Level, env, logger, cls, method, msg});
}

// A string literal cannot be a template argument, but a named array with static storage can.
constexpr char kEntering[] = "entering", kExiting[] = "exiting", kFine[] = "fine", kFiner[] = "finer",
               kFinest[] = "finest", kConfig[] = "config", kSevere[] = "severe", kWarning[] = "warning",
               kInfo[] = "info";

// Must run after creation and before the first trace call, as a new handler starts without
// callbacks.
void installCallbacks(qel_trace_handler* h) {
  h->WyxLog_entering = onMethod<kEntering>;
  h->WyxLog_exiting = onMethod<kExiting>;
  h->WyxLog_fine = onMessage<kFine>;
  h->WyxLog_finer = onMessage<kFiner>;
  h->WyxLog_finest = onMessage<kFinest>;
  h->WyxLog_config = onMessage<kConfig>;
  h->WyxLog_severe = onMessage<kSevere>;
  h->WyxLog_warning = onMessage<kWarning>;
  h->WyxLog_info = onMessage<kInfo>;
}

// Calls every level once, with the level's name as method name.
void traceAll(qel_trace_handler* h) {
  // The order here is the order in which the expected level lists must be written: severe comes
  // before warning and info.
  qel_trace_entering(h, "entering");
  qel_trace_exiting(h, "exiting");
  qel_trace_fine(h, "fine", "m");
  qel_trace_finer(h, "finer", "m");
  qel_trace_finest(h, "finest", "m");
  qel_trace_config(h, "config", "m");
  qel_trace_severe(h, "severe", "m");
  qel_trace_warning(h, "warning", "m");
  qel_trace_info(h, "info", "m");
}

// The levels that reach the logger for each level word (always written at once).
TEST(TraceHandler, LevelWordSwitchesLevels) {
  // Severe passes with every word, even 0. The finer levels include the coarser ones, as FINEST
  // also lets fine and finer through, while config stands alone. The exit bit switches on both
  // entering and exiting.
  struct Case {
    int32_t debug;
    std::vector<std::string> levels;
  } cases[] = {
      {0, {"severe"}},
      {QEL_TRACE_FINE, {"fine", "severe"}},
      {QEL_TRACE_FINER, {"fine", "finer", "severe"}},
      {QEL_TRACE_FINEST, {"fine", "finer", "finest", "severe"}},
      {QEL_TRACE_CONFIG, {"config", "severe"}},
      {QEL_TRACE_WARNING, {"severe", "warning"}},
      {QEL_TRACE_INFO, {"severe", "warning", "info"}},
      {QEL_TRACE_ENTERING, {"severe"}},  // the entry bit alone switches nothing on
      {QEL_TRACE_EXITING, {"entering", "exiting", "severe"}},
  };
  for (const Case& c : cases) {
    RecordingLogger logger;
    int env = 0;
    qel_trace_handler* h = qel_createTraceHandler(&logger, &env, c.debug | QEL_TRACE_WRITE_AT_ONCE, 0);
    installCallbacks(h);
    traceAll(h);
    std::vector<std::string> got;
    for (const Call& call : logger.calls) {
      got.push_back(call.level);
      // traceAll passes the level's name as method name, so a callback wired to the wrong level
      // shows as a mismatch.
      EXPECT_EQ(call.method, call.level);  // each call reached its own callback
      EXPECT_EQ(call.env, &env);
      EXPECT_EQ(call.logger, &logger);
      EXPECT_EQ(call.className, "dvsutils");
      if (call.level != "entering" && call.level != "exiting") {
        EXPECT_EQ(call.msg, "m");
      }
    }
    EXPECT_EQ(got, c.levels) << "level word " << std::hex << c.debug;
    // Calls written at once leave nothing in the buffer.
    EXPECT_EQ(h->log->used, 0u);
    qel_deleteTraceHandler(h);
  }
}

TEST(TraceHandler, CreateSetsFieldsAndEmptyBuffer) {
  // Plain integers will do as logger and environment, because only their addresses are compared
  // and nothing is traced.
  int logger = 0, env = 0;
  qel_trace_handler* h = qel_createTraceHandler(&logger, &env, 0x8000, 7);
  EXPECT_EQ(h->iv_logger, &logger);
  EXPECT_EQ(h->env, &env);
  EXPECT_EQ(h->debug, 0x8000);
  EXPECT_EQ(h->terse, 7);
  EXPECT_EQ(h->sigact_set, 0);
  ASSERT_NE(h->log, nullptr);
  // The buffer starts with room for 100 entries before anything is traced.
  EXPECT_EQ(h->log->len, 100u);
  EXPECT_EQ(h->log->size_inc, 20u);
  EXPECT_EQ(h->log->used, 0u);
  EXPECT_EQ(h->WyxLog_severe, nullptr);
  qel_deleteTraceHandler(h);
}

// The system's own creators: no logger, level word 0, so only severe is kept.
TEST(TraceHandler, BuffersUntilWriteAtOnceAndShows) {
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, 0, 0);
  CaptureStderr();
  traceAll(h);
  EXPECT_EQ(GetCapturedStderr(), "");
  // Of the nine calls only severe passes level word 0, and it is kept silently because the
  // write-at-once bit is not set.
  ASSERT_EQ(h->log->used, 1u);
  auto* r = static_cast<TraceEntry*>(h->log->entries[0].string);
  EXPECT_EQ(r->type, static_cast<uint32_t>(QEL_TRACE_SEVERE));
  EXPECT_STREQ(r->methodName, "severe");
  EXPECT_STREQ(r->msg, "m");

  // The level word is looked at on each call, so changing it in a live handler takes effect with
  // the next one.
  h->debug = QEL_TRACE_EXITING;
  qel_trace_entering(h, "m1");
  qel_trace_exiting(h, "m2");
  ASSERT_EQ(h->log->used, 3u);
  // The entry records the kind of the call, not the level word: the exit bit let it through, yet
  // its type is the one for entering.
  EXPECT_EQ(static_cast<TraceEntry*>(h->log->entries[1].string)->type, 0x80000u);
  EXPECT_EQ(static_cast<TraceEntry*>(h->log->entries[2].string)->type, 0x100000u);
  // Entering and exiting carry no message, and the printout below leaves out that part for them.
  EXPECT_EQ(static_cast<TraceEntry*>(h->log->entries[2].string)->msg, nullptr);

  CaptureStdout();
  qel_TraceHandlerShow(h);
  EXPECT_EQ(GetCapturedStdout(),
            "type 10000, method severe, msg m\n"
            "type 80000, method m1\n"
            "type 100000, method m2\n");
  qel_deleteTraceHandler(h);
}

TEST(TraceHandler, BufferGrowsPastItsRoom) {
  qel_trace_handler* h = qel_createTraceHandler(nullptr, nullptr, QEL_TRACE_INFO, 0);
  // The temporary string is gone after each statement, so the buffered entry has to hold its own
  // copy of the text.
  for (int i = 0; i < 250; ++i) qel_trace_info(h, "grow", std::to_string(i).c_str());
  ASSERT_EQ(h->log->used, 250u);
  // Entry 101 takes the room from 100 to 200, and entry 201 takes it to 400, which is enough for
  // 250.
  EXPECT_EQ(h->log->len, 400u);  // 100, then doubling (steps of at least 20)
  EXPECT_STREQ(static_cast<TraceEntry*>(h->log->entries[249].string)->msg, "249");
  qel_deleteTraceHandler(h);
}

TEST(TraceHandler, WithoutLoggerWritesToStandardError) {
  qel_trace_handler* h =
      qel_createTraceHandler(nullptr, nullptr, QEL_TRACE_FINEST | QEL_TRACE_WRITE_AT_ONCE, 0);
  CaptureStderr();
  traceAll(h);
  // The severe line appears although only FINEST was requested, while config, warning and info
  // stay silent.
  EXPECT_EQ(GetCapturedStderr(),
            "Class: dvsutils, Method (fine): m\n"
            "Class: dvsutils, Method (finer): m\n"
            "Class: dvsutils, Method (finest): m\n"
            "Class: dvsutils, Method (severe): m\n");
  h->debug = QEL_TRACE_EXITING | QEL_TRACE_WRITE_AT_ONCE;
  CaptureStderr();
  qel_trace_entering(h, "open");
  qel_trace_exiting(h, "open");
  EXPECT_EQ(GetCapturedStderr(),
            "Class: dvsutils, Entering Method open\n"
            "Class: dvsutils, Exiting Method open\n");
  EXPECT_EQ(h->log->used, 0u);
  qel_deleteTraceHandler(h);
}

TEST(TraceHandler, NullHandlerIsIgnored) {
  CaptureStderr();
  // Tracing, showing and deleting all accept a null handler and write nothing to standard error.
  traceAll(nullptr);
  qel_TraceHandlerShow(nullptr);
  qel_deleteTraceHandler(nullptr);
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(TraceEntry, CutsMethodNameAndCopiesMessage) {
  const std::string fifty(50, 'x');
  std::string msg = "hello";
  TraceEntry* r = qel_trace_create_entry(QEL_TRACE_CONFIG, fifty.c_str(), msg.c_str());
  // The name field keeps 39 characters; the other 11 of the 50 are dropped without an error.
  EXPECT_EQ(std::string(r->methodName), fifty.substr(0, 39));
  // Changing the source afterwards proves that the entry does not point into it.
  msg[0] = 'j';
  EXPECT_STREQ(r->msg, "hello");
  qel_trace_delete_entry(r);

  r = qel_trace_create_entry(QEL_TRACE_FINE, "m", nullptr);
  // A missing message stays null instead of becoming an empty string, and deleting such an entry,
  // or a null one, must work too.
  EXPECT_EQ(r->msg, nullptr);
  qel_trace_delete_entry(r);
  qel_trace_delete_entry(nullptr);
}

}  // namespace
