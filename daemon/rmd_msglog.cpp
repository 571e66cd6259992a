// Opening the daemon's catalog and recording error templates.
#include "rmd_msglog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
// catopen reports failure with this same value, so the handle looks alike before open_catfile has
// run and after an open that failed.
nl_catd rmd_catd = reinterpret_cast<nl_catd>(-1);
bool doSysMsgLogging = true;
}

namespace {

const char kComponent[] = "ZovazodiRU";
const char kProduct[] = "KELVO";

// Both ends are checked because err_idx is signed: rows 0 to 35 pass, while -1 and 36 are refused
// before they can index the table.
bool validRow(int err_idx) { return err_idx >= 0 && err_idx < RMD_ERR_TBL_SIZE; }

// The table is indexed here without a check, so a caller must have passed err_idx through validRow
// first.
void record(int err_idx, const char* file, int line, const char* vers, int log_event,
            const void* detail, int detail_len, const char* detail_file, const char* text) {
  fc_eid_t eid;
  fc_log_error_1(eid, 0, kComponent, kProduct, file, vers, line, 0, log_event,
                 ZovazodiRU_err_tbl[err_idx].fc_err_id, detail, detail_len, detail_file, text);
}

// Appends n bytes at *at when they fit in the detail buffer.
bool put(unsigned char* buf, size_t& at, const void* p, size_t n) {
  // Subtracting from the buffer size, instead of adding n to at, cannot overflow as long as at
  // stays within the buffer. With at = 1010 two bytes remain, so a 4-byte integer is refused and
  // at does not move.
  if (n > RMD_DETAIL_BUFFER - at) return false;
  memcpy(buf + at, p, n);
  at += n;
  return true;
}

// A text and its terminator; a text that does not fit is cut so that its
// terminator still lies inside the buffer.
void putText(unsigned char* buf, size_t& at, const char* s) {
  // With at = 1012 the room below would be 1012 - 1012 - 1, which wraps to a huge unsigned number.
  if (at >= RMD_DETAIL_BUFFER) return;
  size_t room = RMD_DETAIL_BUFFER - at - 1;
  // The scan stops at room, so an overlong text is not read to its end, and a null text becomes a
  // lone terminator. With at = 4 the room is 1007: a text of 3000 characters is cut to 1007 and
  // its terminator takes byte 1011, the last one.
  size_t n = s != nullptr ? strnlen(s, room) : 0;
  if (n > 0) memcpy(buf + at, s, n);
  at += n;
  buf[at++] = 0;
}

}  // namespace

extern "C" {

nl_catd open_catfile(void) {
  rmd_catd = catopen(RMD_CATALOG, NL_CAT_LOCALE);
  return rmd_catd;
}

void log_message(int err_idx, const char* file, int line, const char* vers, int log_event,
                 void* detail_data, int detail_data_len, const char* detail_data_file,
                 const char* fmt, ...) {
  if (!doSysMsgLogging || !validRow(err_idx)) return;
  char text[RMD_MSG_BUFFER];
  text[0] = 0;
  // A null fmt still records the row, with an empty text.
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
  }
  record(err_idx, file, line, vers, log_event, detail_data, detail_data_len, detail_data_file, text);
}

void log_sysmsg(int err_idx, const char* file, int line, const char* vers, int log_event,
                void* detail_data, int detail_data_len, const char* detail_data_file) {
  if (!doSysMsgLogging || !validRow(err_idx)) return;
  char text[RMD_MSG_BUFFER];
  // The text is built from the row's template and the detail data, and the same data then goes
  // into the record itself.
  fc_mk_syslog_msg_1(&ZovazodiRU_err_tbl[err_idx], detail_data, detail_data_len, text, sizeof text,
                     rmd_catd);
  record(err_idx, file, line, vers, log_event, detail_data, detail_data_len, detail_data_file, text);
}

void log_sysmsg2(int err_idx, const char* file, int line, const char* vers, int log_event, ...) {
  if (!doSysMsgLogging || !validRow(err_idx)) return;
  // The whole buffer is cleared: the logger reads all of it.
  unsigned char detail[RMD_DETAIL_BUFFER];
  memset(detail, 0, sizeof detail);
  size_t at = 0;
  va_list ap;
  va_start(ap, log_event);
  for (int pairs = 0; pairs < RMD_DETAIL_PAIRS; ++pairs) {
    int type = va_arg(ap, int);
    if (type == -1) break;
    switch (type) {
      case RMD_DETAIL_INT: {
        int32_t v = va_arg(ap, int);
        put(detail, at, &v, 4);
        break;
      }
      case RMD_DETAIL_LONG: {
        // The record keeps the designed 4-byte field.
        int32_t v = static_cast<int32_t>(va_arg(ap, long));
        put(detail, at, &v, 4);
        break;
      }
      case RMD_DETAIL_DOUBLE: {
        // The longest float prints as a sign, 39 digits, a point and six decimals, which is 48
        // characters with the terminator.
        char tmp[64];
        // The value is rounded to float before it is printed, so 16777217.0 appears as
        // 16777216.000000.
        snprintf(tmp, sizeof tmp, "%f", static_cast<double>(static_cast<float>(va_arg(ap, double))));
        putText(detail, at, tmp);
        break;
      }
      case RMD_DETAIL_TEXT:
        putText(detail, at, va_arg(ap, const char*));
        break;
      default:
        // The width of an unknown type's value is not known, so the argument list cannot be walked
        // further and the whole record is dropped.
        va_end(ap);
        return;
    }
  }
  va_end(ap);
  char text[RMD_MSG_BUFFER];
  fc_mk_syslog_msg_1(&ZovazodiRU_err_tbl[err_idx], detail, RMD_DETAIL_BUFFER, text, sizeof text,
                     rmd_catd);
  record(err_idx, file, line, vers, log_event, detail, RMD_DETAIL_BUFFER, nullptr, text);
}

}  // extern "C"
