// The publisher_* reporting functions.
#include "publisher_trace.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "CTraceComponent.h"
#include "CTraceManager.h"

// The value -1 is also what catopen returns on failure, so publisher_catmsg treats "not opened
// yet" and "could not open" alike and uses the default texts.
nl_catd cv_pub_catd = reinterpret_cast<nl_catd>(-1);
const char* pPublisherName = "Vantor.ZovazodiRU";
const char* pDir = "IW";
const char* pTraceDir = "/var/qz/%s/log/mc/%s";

namespace {

// The conversions of a printf format in order ("%%" skipped), each as its
// flags, width, precision, length and letter.
std::string conversions(const char* f) {
  // Example: "%s of %-5d%%" gives "%s|%-5d|". The bar keeps neighbouring conversions apart.
  std::string out;
  for (const char* p = f; *p != 0; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    const char* q = p + 1;
    while (*q != 0 && strchr("0123456789$#-+ .'*hlLqjzt", *q) != nullptr) ++q;
    // A percent sign whose letter is missing ends the result with "?", so such a text cannot match
    // a default whose conversions are complete.
    if (*q == 0) return out + "?";
    out.append(p, static_cast<size_t>(q - p + 1));
    out += '|';
    p = q;
  }
  return out;
}

void tracePiece(const char* text) {
  // The text is passed as a value of %s and not as the format, so percent signs in it are printed
  // as they are.
  pTrace->recordFmtString(PUB_TRACE_CATEGORY, PUB_TRACE_LEVEL, 0, "Publisher: %s", text);
}

}  // namespace

nl_catd publisher_open_catfile() {
  cv_pub_catd = open_catfile();
  return cv_pub_catd;
}

const char* publisher_msg(int n) {
  // The number is the table index itself; 0, negative numbers and numbers above 192 get the
  // bad-number text instead of reading outside the table.
  if (n >= 1 && n <= RMD_MSG_COUNT - 1) return cu_mesgtbl_ZovazodiRU_set[n];
  return cu_badid_ZovazodiRU_set;
}

const char* publisher_catmsg(int n) {
  const char* dflt = publisher_msg(n);
  if (cv_pub_catd == reinterpret_cast<nl_catd>(-1) || cv_pub_catd == nullptr) return dflt;
  // catgets returns the default pointer itself when it finds no message, so comparing pointers is
  // enough to detect that.
  const char* t = catgets(cv_pub_catd, RMD_MSG_SET, n, dflt);
  if (t == nullptr || t == dflt) return dflt;
  // Callers use the text as a printf format with values chosen for the default. A catalog text
  // with %d where the default has %s would read the wrong kind of argument, so it is refused.
  return conversions(t) == conversions(dflt) ? t : dflt;
}

int publisher_convSysToUtf8(cu_iconv_t* conv, const char* text, char** out) {
  if (conv == nullptr) return CU_EINVAL_ARG + 1;  // 17: no converter
  if (out == nullptr || text == nullptr) return CU_EINVAL_ARG;
  *out = nullptr;
  return static_cast<int>(cu_iconv_str_1(conv, 0, text, 0, out, nullptr));
}

void publisher_trace(const char* text) {
  if (text == nullptr) text = "";
  if (pTrace == nullptr) {
    printf("Publisher trace: %s\n", text);
    return;
  }
  size_t len = strlen(text);
  // Up to 949 characters go out in one line; longer texts are cut into pieces, so 2000 characters
  // give lines of 950, 950 and 100.
  if (len < PUB_TRACE_PIECE) {
    tracePiece(text);
    return;
  }
  char piece[PUB_TRACE_PIECE + 1];
  for (size_t at = 0; at < len; at += PUB_TRACE_PIECE) {
    size_t n = len - at < PUB_TRACE_PIECE ? len - at : PUB_TRACE_PIECE;
    memcpy(piece, text + at, n);
    piece[n] = 0;
    tracePiece(piece);
  }
}

void publisher_syslog(const PubError* error) {
  if (error == nullptr) return;
  if (pTrace != nullptr) {
    pTrace->recordFmtString(PUB_TRACE_CATEGORY, PUB_TRACE_LEVEL, 0, "Publisher Error: %i %s",
                            error->getRetCodeReason(), error->getDetails());
  } else {
    printf("Publisher syslog: %i %s\n", error->getRetCodeReason(), error->getDetails());
  }
}

void publisher_sysmsg(int err_idx, const char* file, int line, const char* vers, int log_event,
                      const char* detail_data, int detail_data_len, const char* detail_data_file) {
  if (!doSysMsgLogging) {
    printf("Publisher sysmsg: %i %s\n", err_idx, detail_data != nullptr ? detail_data : "");
    publisher_trace(detail_data);
    return;
  }
  // detail_data_len only switches the details on or off; the length used is that of the text, so
  // the 256 passed by PUB_SYSMSG does not cut a longer one.
  size_t len = (detail_data != nullptr && detail_data_len > 0) ? strlen(detail_data) : 0;
  if (len < PUB_TRACE_PIECE) {
    log_sysmsg(err_idx, file, line, vers, log_event, const_cast<char*>(detail_data),
               static_cast<int>(len), detail_data_file);
    return;
  }
  // Long details become several records with the same number, file and line: 1000 characters give
  // one of 950 and one of 50.
  char piece[PUB_TRACE_PIECE + 1];
  for (size_t at = 0; at < len; at += PUB_TRACE_PIECE) {
    size_t n = len - at < PUB_TRACE_PIECE ? len - at : PUB_TRACE_PIECE;
    memcpy(piece, detail_data + at, n);
    piece[n] = 0;
    log_sysmsg(err_idx, file, line, vers, log_event, piece, static_cast<int>(n), detail_data_file);
  }
}

cu_error_t* publisher_pkgError(int errorId, int msgId, const char* pFuncName, int line,
                               const char* file, const char* qvdrId, ...) {
  cu_error_t* error = nullptr;
  va_list ap;
  va_start(ap, qvdrId);
  // The values after qvdrId are read by the conversions of the message text, so their number,
  // order and types must match it.
  cu_vpkg_error_1(&error, errorId, qvdrId, RMD_CATALOG, RMD_MSG_SET, msgId, publisher_msg(msgId), ap);
  va_end(ap);
  if (error != nullptr && pTrace != nullptr)
    pTrace->recordError(PUB_TRACE_CATEGORY, 1, 0xFFFFFFFFu, pFuncName, static_cast<unsigned>(line),
                        file, &error);
  return error;
}

int publisher_trace_init(const char* theTraceFileName) {
  try {
    char dir[513];
    int n = snprintf(dir, sizeof dir, pTraceDir, pDir, pPublisherName);
    // snprintf returns the length it needed, so a value above 512 means the directory was cut off.
    if (n < 0 || n > 512 || theTraceFileName == nullptr) return -1;
    // The file of an earlier run is removed before the name is handed to the trace.
    publisher_deleteFile(dir, theTraceFileName);
    size_t dlen = strlen(dir);
    bool slash = dlen > 0 && dir[dlen - 1] == '/';
    if (dlen + (slash ? 0 : 1) + strlen(theTraceFileName) > 512) return -1;
    std::string path = std::string(dir) + (slash ? "" : "/") + theTraceFileName;
    int rc = tr_set_filename_1(path.c_str());
    // TR_ALREADY is accepted here and for the size, so a setting made earlier does not make the
    // call fail.
    if (rc != TR_OK && rc != TR_ALREADY) return -1;
    rc = tr_set_size_1(262144);
    if (rc != TR_OK && rc != TR_ALREADY) return -1;
    tr_set_trace_levels_1("*:Errors=255,*:Info=2,*:Audit=2,*:Publisher=2");
    return 0;
  } catch (...) {
    publisher_trace_destroy();
    return -1;
  }
}

void publisher_trace_destroy() {
  if (pTrace == nullptr) return;
  kelvo_base::CTraceComponent* c = pTrace;
  // Nothing may trace into the component once it is given back.
  pTrace = nullptr;
  kelvo_base::CTraceManager::deleteComponent(c);
}

void publisher_deleteFile(const char* theDirName, const char* pName) {
  if (theDirName == nullptr || pName == nullptr) return;
  size_t dlen = strlen(theDirName);
  if (dlen > 511) return;
  bool slash = dlen > 0 && theDirName[dlen - 1] == '/';
  // The slash added between the parts counts too: "/tmp" and "a" need 4 + 1 + 1 = 6 characters. A
  // path above 511 is left alone without a report.
  if (dlen + (slash ? 0 : 1) + strlen(pName) > 511) return;
  std::string path = std::string(theDirName) + (slash ? "" : "/") + pName;
  unlink(path.c_str());
}
