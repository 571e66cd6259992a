/*
 * Formats printf-style arguments into trace or dump lines and looks up the names those lines show.
 * Both line routines print straight to standard output when the stream or its handler is null.
 * Otherwise they share the handler's one message buffer, so each line overwrites the one before
 * and a text longer than the buffer is cut.
 */
#include <stdarg.h>
#include <stdio.h>

#include "decoder/qel_dec_internal.h"
#include "decoder/qel_simple_dec.h"
#include "util/qel_trace.h"

namespace {

// Levels nest, so a finer bit also turns on the coarser ones: with just QEL_TRACE_FINER set, kFine
// and kFiner pass and kFinest does not.
bool levelOn(const qel_trace_handler* h, qel::TraceLevel level) {
  uint32_t bits = static_cast<uint32_t>(h->debug);
  switch (level) {
    case qel::kFine: return (bits & (QEL_TRACE_FINE | QEL_TRACE_FINER | QEL_TRACE_FINEST)) != 0;
    case qel::kFiner: return (bits & (QEL_TRACE_FINER | QEL_TRACE_FINEST)) != 0;
    case qel::kFinest: return (bits & QEL_TRACE_FINEST) != 0;
  }
  return false;
}

}  // namespace

namespace qel {

void traceLine(CompleteStream* cs, TraceLevel level, const char* routine, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  qel_trace_handler* h = cs != nullptr ? cs->trace_handler : nullptr;
  if (h == nullptr) {
    vprintf(fmt, ap);
  } else if (levelOn(h, level)) {
    vsnprintf(h->message, sizeof h->message, fmt, ap);
    switch (level) {
      case kFine: qel_trace_fine(h, routine, h->message); break;
      case kFiner: qel_trace_finer(h, routine, h->message); break;
      case kFinest: qel_trace_finest(h, routine, h->message); break;
    }
  }
  va_end(ap);
}

void dumpLine(CompleteStream* cs, OutputStream* os, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  qel_trace_handler* h = cs != nullptr ? cs->trace_handler : nullptr;
  if (h == nullptr) {
    vprintf(fmt, ap);
  } else {
    vsnprintf(h->message, sizeof h->message, fmt, ap);
    qel_encTraceString(h, os, h->message);
  }
  va_end(ap);
}

const char* tableVarName(uint32_t number, int32_t kind) {
  // The address is tested first: an unresolved weak symbol has address null, and reading its value
  // would crash.
  if (&var_htab_l == nullptr || var_htab_l == nullptr) return "";
  const char* name = qel_getTableVar(var_htab_l, number, kind);
  return name != nullptr ? name : "";
}

const char* dictText(CompleteStream* cs, uint32_t index) {
  DictEntry e = qel_get_entry(cs->dict, index);
  const char* t = e.string != nullptr ? qel_e2aCStream(cs, static_cast<const char*>(e.string)) : nullptr;
  return t != nullptr ? t : "";
}

}  // namespace qel
