/*
 * Makes a catalogue message the calling thread's current error and, if wanted, writes its text to
 * the trace. recordError only wraps its arguments for vrecordError, which does both steps;
 * setError does the first alone, and traceCurrentError reads back an error that is already set.
 */
#include "mpm_error.h"

#include <stdio.h>
#include <stdlib.h>

#include "qz_cu_ext.h"

namespace mpm {

int vrecordError(TraceComponent* trace, int code, int32_t msgnum, va_list ap) {
  const char* text = mpm_msg_text(msgnum);
  va_list forText;
  // Setting the error uses up ap, so the trace text needs its own copy, taken beforehand.
  va_copy(forText, ap);
  (void)cu_vset_error_1(code, nullptr, MPM_MSG_CATALOG, MPM_MSG_SET, msgnum, text, ap);
  if (trace != nullptr && trace->level(0) > 0) {
    char* out = static_cast<char*>(malloc(kMaxErrorText));
    // Without memory only the trace text is lost; the error is already set.
    if (out != nullptr) {
      vsnprintf(out, kMaxErrorText, text, forText);
      // The finished text goes through "%s", so a percent sign in it is not taken as a format.
      trace->text(0, 1, "%s", out);
      free(out);
    }
  }
  va_end(forText);
  return code;
}

int recordError(TraceComponent* trace, int code, int32_t msgnum, ...) {
  va_list ap;
  va_start(ap, msgnum);
  const int rc = vrecordError(trace, code, msgnum, ap);
  va_end(ap);
  return rc;
}

int setError(int code, int32_t msgnum, ...) {
  va_list ap;
  va_start(ap, msgnum);
  const int rc = cu_vset_error_1(code, nullptr, MPM_MSG_CATALOG, MPM_MSG_SET, msgnum, mpm_msg_text(msgnum), ap);
  va_end(ap);
  return rc;
}

void traceCurrentError(TraceComponent* trace, const char* where) {
  if (trace == nullptr || trace->level(0) == 0) return;
  cu_error_t* err = nullptr;
  if (cu_get_error_1(&err) != 0 || err == nullptr) return;
  char* msg = nullptr;
  (void)cu_get_error_message_1(err, &msg);
  trace->text(0, 1, "%s: error %d: %s", where != nullptr ? where : "", err->cu_error_id, msg != nullptr ? msg : "");
  free(msg);
  cu_rel_error_1(err);
}

}  // namespace mpm
