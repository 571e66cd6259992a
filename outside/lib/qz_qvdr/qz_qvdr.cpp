// The first-failure stand-in. One mutex guards the log file setting.
#include "qz_qvdr.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Held from the choice of destination until the file is closed, so that records from concurrent
// calls do not mix and the path cannot change during a write.
std::mutex gLock;
std::string gLogFile;
// Both counters are atomic because fc_log_error_1 raises them before it takes gLock.
std::atomic<unsigned> gCalls{0};
std::atomic<unsigned> gSequence{0};

// The catalog's text for (set, num), else the default.
const char* catalogText(nl_catd catd, int set, int num, const char* dflt) {
  // Callers run strlen on the result, so a null default has to become an empty string here.
  if (dflt == nullptr) dflt = "";
  // A catalog that catopen failed to open, or a null one, must not reach catgets.
  if (catd == reinterpret_cast<nl_catd>(-1) || catd == nullptr) return dflt;
  return catgets(catd, set, num, dflt);
}

// Appends at most what fits, keeping the terminator.
void append(char* buf, size_t size, size_t& used, const char* text, size_t n) {
  // One byte stays reserved for the terminator: a buffer of 10 takes 9 characters, after which
  // further appends return here.
  if (used + 1 >= size) return;
  size_t room = size - 1 - used;
  if (n > room) n = room;
  memcpy(buf + used, text, n);
  used += n;
  buf[used] = 0;
}

void append(char* buf, size_t size, size_t& used, const std::string& s) {
  append(buf, size, used, s.data(), s.size());
}

std::string detailValue(const fc_err_detail_t& d, const unsigned char* p, size_t n) {
  char tmp[32];
  switch (d.fc_detail_type) {
    case FC_ERROR_DETAIL_DEC: {
      // A number cut below four bytes prints empty instead of a partial value. The copy reads it
      // in host byte order, whatever its alignment.
      if (n < 4) return "";
      int32_t v;
      memcpy(&v, p, 4);
      snprintf(tmp, sizeof tmp, "%d", v);
      return tmp;
    }
    case FC_ERROR_DETAIL_ALPHA: {
      // Text that fills its field has no terminator, so the search for one stops at n.
      size_t len = strnlen(reinterpret_cast<const char*>(p), n);
      return std::string(reinterpret_cast<const char*>(p), len);
    }
    default: {
      std::string out;
      // Two digits a byte: ab 01 prints as "ab01", and no bytes print as nothing. Unknown types
      // are printed this way too.
      for (size_t i = 0; i < n; ++i) {
        snprintf(tmp, sizeof tmp, "%02x", p[i]);
        out += tmp;
      }
      return out;
    }
  }
}

}  // namespace

int fc_mk_syslog_msg_1(const fc_err_tbl_t* t, const void* pDetail, int detailLength, char* buf,
                       int bufferSize, nl_catd catd) {
  if (t == nullptr || buf == nullptr || bufferSize <= 0) return -1;
  size_t size = static_cast<size_t>(bufferSize);
  size_t used = 0;
  // Needed for bufferSize 1, where append returns before it writes a terminator.
  buf[0] = 0;
  const char* desc = catalogText(catd, t->fc_desc_set, t->fc_desc_msg, t->fc_desc_default);
  append(buf, size, used, desc, strlen(desc));
  const auto* data = static_cast<const unsigned char*>(pDetail);
  // Null data or a length of zero or less counts as no bytes; labels still print, with empty
  // values.
  size_t have = (data != nullptr && detailLength > 0) ? static_cast<size_t>(detailLength) : 0;
  size_t at = 0;
  for (int i = 0; i < t->fc_detail_count && t->fc_details != nullptr; ++i) {
    const fc_err_detail_t& d = t->fc_details[i];
    size_t n = d.fc_detail_len;
    // With 6 bytes for details of 4, 8 and 2, the values get 4, 2 and 0 bytes, so at never passes
    // have.
    if (at >= have) n = 0;
    else if (n > have - at) n = have - at;
    const char* label = catalogText(catd, d.fc_detail_set, d.fc_detail_msg, d.fc_detail_label);
    append(buf, size, used, " ", 1);
    append(buf, size, used, label, strlen(label));
    append(buf, size, used, detailValue(d, data + at, n));
    at += n;
  }
  return 0;
}

int fc_log_error_1(char* pEid, int, const char* pComponent, const char* pProduct, const char* pFile,
                   const char* pVersion, int line, int, int logEvent, uint32_t errorId,
                   const void* pDetail, int detailLength, const char* pDetailFile,
                   const char* pMessage) {
  gCalls.fetch_add(1);
  unsigned seq = gSequence.fetch_add(1) + 1;
  if (pEid != nullptr)
    snprintf(pEid, sizeof(fc_eid_t), "%08x.%08x.%08x", static_cast<unsigned>(getpid()), seq, errorId);
  auto s = [](const char* p) { return p != nullptr ? p : ""; };
  char head[512];
  // Only this head is limited, to 511 characters; message and detail file name are added to the
  // string in full.
  snprintf(head, sizeof head, "%s %s %s:%d v%s event=%d err=0x%x", s(pProduct), s(pComponent),
           s(pFile), line, s(pVersion), logEvent, errorId);
  std::string record = std::string(head) + " " + s(pMessage);
  if (pDetailFile != nullptr && *pDetailFile != 0) record += std::string(" file=") + pDetailFile;
  (void)pDetail;
  (void)detailLength;
  std::lock_guard<std::mutex> g(gLock);
  if (gLogFile.empty()) {
    syslog(LOG_ERR, "%s", record.c_str());
    return 0;
  }
  FILE* f = fopen(gLogFile.c_str(), "a");
  if (f == nullptr) return -1;
  record += '\n';
  size_t n = fwrite(record.data(), 1, record.size(), f);
  // fclose comes first in the test so that it also runs after a short write, and its result counts
  // because buffered data may fail only then.
  return (fclose(f) == 0 && n == record.size()) ? 0 : -1;
}

void fc_test_set_log_file(const char* pPath) {
  std::lock_guard<std::mutex> g(gLock);
  gLogFile = pPath != nullptr ? pPath : "";
}

unsigned fc_test_log_calls(void) { return gCalls.load(); }
