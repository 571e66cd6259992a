#include "util/qel_trace.h"

#include <stdio.h>
#include <string.h>

#include "util/qel_memory.h"

const char* qel_dvsClassName = "dvsutils";

namespace {

// Buffer room of a new handler and its growth step.
constexpr uint32_t kLogRoom = 100;
constexpr uint32_t kLogGrowth = 20;

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

void releaseRecord(void* p) { qel_trace_delete_entry(static_cast<TraceEntry*>(p)); }

// Appends a record to the handler's buffer when it has one and the level word
// does not ask to write at once; true when it did.
bool buffer(qel_trace_handler* h, uint32_t type, const char* methodName, const char* msg) {
  if (h->log == nullptr || (h->debug & QEL_TRACE_WRITE_AT_ONCE) != 0) return false;
  DictEntry e{};
  e.string = qel_trace_create_entry(type, methodName, msg);
  e._free_entry = releaseRecord;
  h->log = qel::dictAppend(h->log, e);
  return true;
}

// A message level: buffer, else the logger's callback, else standard error.
void traceMessage(qel_trace_handler* h, uint32_t type, uint32_t onBits, qel_trace_msg_fn qel_trace_handler::*cb,
                  const char* methodName, const char* msg) {
  if (h == nullptr) return;
  if (type != QEL_TRACE_SEVERE && (static_cast<uint32_t>(h->debug) & onBits) == 0) return;
  if (buffer(h, type, methodName, msg)) return;
  if (h->iv_logger != nullptr) {
    if (h->*cb != nullptr) (h->*cb)(h->env, h->iv_logger, qel_dvsClassName, methodName, msg);
    return;
  }
  fprintf(stderr, "Class: %s, Method (%s): %s\n", qel_dvsClassName, orEmpty(methodName), orEmpty(msg));
}

// Method entry or exit, switched on by the exit bit.
void traceMethod(qel_trace_handler* h, uint32_t type, qel_trace_method_fn qel_trace_handler::*cb,
                 const char* methodName, const char* what) {
  if (h == nullptr) return;
  if ((static_cast<uint32_t>(h->debug) & QEL_TRACE_EXITING) == 0) return;
  if (buffer(h, type, methodName, nullptr)) return;
  if (h->iv_logger != nullptr) {
    if (h->*cb != nullptr) (h->*cb)(h->env, h->iv_logger, qel_dvsClassName, methodName);
    return;
  }
  fprintf(stderr, "Class: %s, %s Method %s\n", qel_dvsClassName, what, orEmpty(methodName));
}

}  // namespace

extern "C" {

qel_trace_handler* qel_createTraceHandler(void* logger, void* env, int32_t debug, int32_t terse) {
  auto* h = static_cast<qel_trace_handler*>(qel::mallocOrDie(sizeof(qel_trace_handler)));
  h->iv_logger = logger;
  h->env = env;
  h->debug = debug;
  h->terse = terse;
  h->sigact_set = 0;
  h->log = qel_create_dicti(kLogRoom);
  h->log->size_inc = kLogGrowth;
  qel_setupCrashHandler(h);
  return h;
}

void qel_deleteTraceHandler(qel_trace_handler* handler) {
  if (handler == nullptr) return;
  qel_restoreCrashHandler(handler);
  qel_free_dict(handler->log);
  qel_free(handler);
}

void qel_trace_entering(qel_trace_handler* h, const char* methodName) {
  traceMethod(h, QEL_TRACE_ENTERING, &qel_trace_handler::WyxLog_entering, methodName, "Entering");
}

void qel_trace_exiting(qel_trace_handler* h, const char* methodName) {
  traceMethod(h, QEL_TRACE_EXITING, &qel_trace_handler::WyxLog_exiting, methodName, "Exiting");
}

void qel_trace_fine(qel_trace_handler* h, const char* methodName, const char* msg) {
  traceMessage(h, QEL_TRACE_FINE, QEL_TRACE_FINE | QEL_TRACE_FINER | QEL_TRACE_FINEST,
               &qel_trace_handler::WyxLog_fine, methodName, msg);
}

void qel_trace_finer(qel_trace_handler* h, const char* methodName, const char* msg) {
  traceMessage(h, QEL_TRACE_FINER, QEL_TRACE_FINER | QEL_TRACE_FINEST, &qel_trace_handler::WyxLog_finer,
               methodName, msg);
}

void qel_trace_finest(qel_trace_handler* h, const char* methodName, const char* msg) {
  traceMessage(h, QEL_TRACE_FINEST, QEL_TRACE_FINEST, &qel_trace_handler::WyxLog_finest, methodName, msg);
}

void qel_trace_config(qel_trace_handler* h, const char* methodName, const char* msg) {
  traceMessage(h, QEL_TRACE_CONFIG, QEL_TRACE_CONFIG, &qel_trace_handler::WyxLog_config, methodName, msg);
}

void qel_trace_severe(qel_trace_handler* h, const char* methodName, const char* msg) {
  traceMessage(h, QEL_TRACE_SEVERE, 0, &qel_trace_handler::WyxLog_severe, methodName, msg);
}

void qel_trace_warning(qel_trace_handler* h, const char* methodName, const char* msg) {
  traceMessage(h, QEL_TRACE_WARNING, QEL_TRACE_WARNING | QEL_TRACE_INFO, &qel_trace_handler::WyxLog_warning,
               methodName, msg);
}

void qel_trace_info(qel_trace_handler* h, const char* methodName, const char* msg) {
  traceMessage(h, QEL_TRACE_INFO, QEL_TRACE_INFO, &qel_trace_handler::WyxLog_info, methodName, msg);
}

void qel_TraceHandlerShow(const qel_trace_handler* handler) {
  if (handler == nullptr || handler->log == nullptr) return;
  for (uint32_t i = 0; i < handler->log->used; ++i) {
    const auto* r = static_cast<const TraceEntry*>(handler->log->entries[i].string);
    if (r == nullptr) continue;
    if (r->msg != nullptr)
      printf("type %x, method %s, msg %s\n", r->type, r->methodName, r->msg);
    else
      printf("type %x, method %s\n", r->type, r->methodName);
  }
}

TraceEntry* qel_trace_create_entry(uint32_t type, const char* methodName, const char* msg) {
  auto* r = static_cast<TraceEntry*>(qel::mallocOrDie(sizeof(TraceEntry)));
  r->type = type;
  if (methodName != nullptr) strncpy(r->methodName, methodName, QEL_TRACE_METHOD_SIZE - 1);
  r->methodName[QEL_TRACE_METHOD_SIZE - 1] = '\0';
  r->msg = msg != nullptr ? qel::strdupOrDie(msg) : nullptr;
  return r;
}

void qel_trace_delete_entry(TraceEntry* entry) {
  if (entry == nullptr) return;
  qel_free(entry->msg);
  qel_free(entry);
}

void qel_setupCrashHandler(qel_trace_handler*) {}
void qel_restoreCrashHandler(qel_trace_handler*) {}

}  // extern "C"
