// The output channels of a request being answered: status (a margin and a
// text column, sent as status packets), inform (informational replies) and
// error (the text of the final reply). Text is cut into lines of each
// channel's width; a finished line goes to the channel's line function.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include "dae_internal.h"

namespace {

constexpr int kFormatSize = 4096;
constexpr int kMaxMargin = SVK_NAMESZ - 1;  // 29
constexpr int kStatusWidth = SVK_TEXTSZ - 1;  // 64
constexpr int kInformWidth = 141;
constexpr int kErrorWidth = 140;
constexpr int kShortSize = SVK_HDRSZ + 2 * SVK_STATCODESZ;  // 314

struct Channel {
  int maxMargin;
  int margin;
  int width;
  bool doublePercent;
  void (*line)(const char* text, int n);
  void (*end)();
  char* buf;
  int size;
  int len;
  bool open;
};

void statusLine(const char* text, int n);
void statusEnd();
void informLine(const char* text, int n);
void informEnd();
void errorLine(const char* text, int n);
void errorEnd() {}

Channel g_status = {kMaxMargin, 0, kStatusWidth, true, statusLine, statusEnd, nullptr, 0, 0, false};
Channel g_inform = {0, 0, kInformWidth, false, informLine, informEnd, nullptr, 0, 0, false};
Channel g_error = {0, 0, kErrorWidth, true, errorLine, errorEnd, nullptr, 0, 0, false};

char* g_format = nullptr;
struct svkrep* g_informRep = nullptr;
int g_informLen = 0;  // characters in the reply's rtnmsg, newlines included
char* g_errorText = nullptr;
int g_errorLen = 0;
struct statrep* g_packet = nullptr;
int g_entry = 0;  // the current entry of the packet
char* g_short = nullptr;
struct svkhdr* g_handle = nullptr;        // inform and error channels
struct svkhdr* g_statusHandle = nullptr;  // status channel

// errno is the caller's across every public function.
struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

/* ---- status packets ---- */

struct statcode& current() { return g_packet->statcode[g_entry]; }

bool holdsText(const struct statcode& e) { return e.objname[0] != '\0' || e.objtext[0] != '\0'; }

void sendEntries(int count) {
  if (count > 0 && g_statusHandle != nullptr)
    svksrpy(g_statusHandle, reinterpret_cast<char*>(g_packet), SVK_HDRSZ + SVK_STATCODESZ * count,
            SVK_STATCONTINUED);
}

void nextEntry() {
  struct statcode& left = current();
  size_t tl = strnlen(left.objtext, sizeof left.objtext);
  if (left.objname[0] == '\0' && tl > 0 && left.objtext[0] == '\n' && left.objtext[tl - 1] == '\n')
    left.objtext[tl - 1] = '\0';
  if (++g_entry == SVK_STATENTRIES) {
    sendEntries(SVK_STATENTRIES);
    g_entry = 0;
  }
  memset(&current(), 0, sizeof(struct statcode));
}

void statusLine(const char* text, int n) {
  int m = g_status.margin;
  if (n == 0) {
    if (strnlen(current().objtext, sizeof current().objtext) > SVK_TEXTSZ - 2) nextEntry();
    struct statcode& e = current();
    size_t tl = strnlen(e.objtext, sizeof e.objtext);
    e.objtext[tl] = '\n';
    return;
  }
  if (holdsText(current())) nextEntry();
  struct statcode& e = current();
  int name = n < m ? n : m;
  if (name > kMaxMargin) name = kMaxMargin;
  memcpy(e.objname, text, static_cast<size_t>(name));
  if (n > m) {
    int t = n - m;
    if (t > kStatusWidth) t = kStatusWidth;
    memcpy(e.objtext, text + m, static_cast<size_t>(t));
  }
}

void statusEnd() {
  if (holdsText(current())) nextEntry();
  sendEntries(g_entry);
  g_entry = 0;
  memset(&current(), 0, sizeof(struct statcode));
}

/* ---- inform replies ---- */

void informSend() {
  if (g_informLen == 0) return;
  g_informRep->svrreply.rtnmsg[g_informLen - 1] = '\0';
  if (g_handle != nullptr)
    svksrpy(g_handle, reinterpret_cast<char*>(g_informRep), SVK_REPLEN(g_informLen - 1),
            SVK_CONTINUED);
  memset(g_informRep->svrreply.rtnmsg, 0, sizeof g_informRep->svrreply.rtnmsg);
  g_informLen = 0;
}

void informLine(const char* text, int n) {
  if (g_informLen > 0 && g_informLen + n > kInformWidth) informSend();
  if (n > kInformWidth) n = kInformWidth;
  memcpy(g_informRep->svrreply.rtnmsg + g_informLen, text, static_cast<size_t>(n));
  g_informLen += n;
  g_informRep->svrreply.rtnmsg[g_informLen++] = '\n';
}

void informEnd() { informSend(); }

/* ---- error text ---- */

void errorLine(const char* text, int n) {
  if (g_errorLen > kErrorWidth) return;
  int take = kErrorWidth - g_errorLen;
  if (take > n) take = n;
  memcpy(g_errorText + g_errorLen, text, static_cast<size_t>(take));
  g_errorLen += take;
  g_errorText[g_errorLen++] = '\n';
  g_errorText[g_errorLen] = '\0';
}

/* ---- the channel writer ---- */

void emit(Channel& ch) {
  ch.line(ch.buf, ch.len);
  ch.len = 0;
}

// The longest prefix of s (at most cut bytes) that ends on a character
// boundary; -1 when s holds an invalid character before the cut.
int characterCut(const char* s, int cut) {
  if (MB_CUR_MAX == 1) return cut;
  mbstate_t st{};
  int at = 0;
  while (at < cut) {
    size_t k = mbrlen(s + at, MB_CUR_MAX, &st);
    if (k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2)) return -1;
    if (k == 0) k = 1;
    if (at + static_cast<int>(k) > cut) break;
    at += static_cast<int>(k);
  }
  return at;
}

int write(Channel& ch, const char* text, bool margin, int column, bool flush) {
  if (!ch.open || text == nullptr) return -1;
  int total = static_cast<int>(strnlen(text, INT_MAX));
  if (margin) {
    if (strchr(text, '%') != nullptr) return -1;
    if (column < 0) column = ch.margin;
    if (column > ch.maxMargin) column = ch.maxMargin;
    if (column != ch.margin) {
      if (ch.len > 0) emit(ch);
      ch.margin = column;
    }
    if (ch.margin == 0 && text[strspn(text, "\n")] != '\0') return -1;
  }
  const char* p = text;
  while (*p != '\0') {
    // One piece: up to the next newline, or up to and including a "%".
    int piece = static_cast<int>(strcspn(p, ch.doublePercent ? "\n%" : "\n"));
    bool endsPercent = ch.doublePercent && p[piece] == '%';
    if (endsPercent) ++piece;
    int areaEnd = margin ? ch.margin : ch.margin + ch.width;
    if (!margin && piece > 0 && ch.len < ch.margin) {
      memset(ch.buf + ch.len, ' ', static_cast<size_t>(ch.margin - ch.len));
      ch.len = ch.margin;
    }
    int lineStart = margin ? 0 : ch.margin;
    int room = areaEnd - ch.len;
    if (room < 0) room = 0;
    bool cut = false;
    int take = piece;
    if (endsPercent && piece == room) {
      take = piece - 1;  // "%%" would not fit: the "%" starts the next line
      cut = true;
      endsPercent = false;
    } else if (piece + (endsPercent ? 1 : 0) > room) {
      take = characterCut(p, room);
      if (take < 0) return -1;
      if (take == 0 && ch.len <= lineStart) return -1;  // a character wider than the line
      cut = true;
      endsPercent = false;
    }
    memcpy(ch.buf + ch.len, p, static_cast<size_t>(take));
    ch.len += take;
    if (endsPercent) ch.buf[ch.len++] = '%';
    p += take;
    bool newline = !cut && *p == '\n';
    if (newline) ++p;
    if (newline || cut) emit(ch);
  }
  if (flush) {
    if (ch.len > 0) emit(ch);
    ch.end();
  }
  return total;
}

int vformat(Channel& ch, bool margin, int column, const char* fmt, va_list ap) {
  if (!ch.open || g_format == nullptr || fmt == nullptr) return -1;
  int n = vsnprintf(g_format, kFormatSize, fmt, ap);
  if (n < 0) return -1;
  // Longer text is cut at the buffer's end.
  return write(ch, g_format, margin, column, false);
}

// Ends a channel: the pending line, then the channel's end function.
void finish(Channel& ch) {
  if (!ch.open) return;
  if (ch.len > 0) emit(ch);
  ch.end();
  ch.open = false;
  ch.len = 0;
}

void openChannel(Channel& ch) {
  ch.open = true;
  ch.margin = 0;
  ch.len = 0;
}

// Asks the Svk for this process's short status; each entry goes to take.
template <typename F>
void shortStatus(F take) {
  int cont = SVK_NEWREQUEST;
  do {
    short len = kShortSize;
    char host[1] = "";
    char name[1] = "";
    if (svkstat(host, name, getpid(), &len, reinterpret_cast<struct statrep*>(g_short), &cont) != 0)
      return;
    int count = len < SVK_HDRSZ ? 0 : (len - SVK_HDRSZ) / SVK_STATCODESZ;
    if (count > 2) count = 2;
    for (int i = 0; i < count; ++i) {
      struct statcode e;
      memcpy(&e, g_short + SVK_HDRSZ + i * SVK_STATCODESZ, sizeof e);
      if (!take(e)) return;
    }
  } while (cont != 0);
}

}  // namespace

extern "C" {

int dae_output_init__INTERNAL__(void) {
  g_format = static_cast<char*>(malloc(kFormatSize));
  g_inform.buf = static_cast<char*>(malloc(kInformWidth));
  g_inform.size = kInformWidth;
  g_error.buf = static_cast<char*>(malloc(kErrorWidth));
  g_error.size = kErrorWidth;
  g_informRep = static_cast<struct svkrep*>(calloc(1, sizeof(struct svkrep)));
  g_errorText = static_cast<char*>(calloc(1, kErrorWidth + 2));
  bool ok = g_format && g_inform.buf && g_error.buf && g_informRep && g_errorText;
  if (ok && dae_prof__INTERNAL__.dae_long_status != nullptr) {
    g_status.buf = static_cast<char*>(malloc(kMaxMargin + kStatusWidth));
    g_status.size = kMaxMargin + kStatusWidth;
    g_packet = static_cast<struct statrep*>(calloc(1, sizeof(struct statrep)));
    if (g_short == nullptr) g_short = static_cast<char*>(calloc(1, kShortSize));
    ok = g_status.buf && g_packet && g_short;
  }
  if (!ok) {
    DAE_ERRNO("malloc", ENOMEM);
    return 11;
  }
  return 0;
}

void dae_output_open__INTERNAL__(struct svkhdr* handle, int long_status) {
  if (g_format == nullptr) return;
  g_handle = handle;
  openChannel(g_inform);
  openChannel(g_error);
  g_informLen = 0;
  g_errorLen = 0;
  g_errorText[0] = '\0';
  if (long_status && g_packet != nullptr) {
    g_statusHandle = handle;
    openChannel(g_status);
    g_entry = 0;
    memset(&current(), 0, sizeof(struct statcode));
  }
}

void dae_output_close__INTERNAL__(char** error_text) {
  finish(g_status);
  g_statusHandle = nullptr;
  finish(g_inform);
  finish(g_error);
  g_handle = nullptr;
  if (error_text != nullptr) *error_text = g_errorLen > 0 ? g_errorText : nullptr;
}

int dae_margin_vprintf(int column, const char* fmt, va_list ap) {
  KeepErrno k;
  return vformat(g_status, true, column, fmt, ap);
}

int dae_margin_printf(int column, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = dae_margin_vprintf(column, fmt, ap);
  va_end(ap);
  return n;
}

int dae_margin_puts(int column, const char* text) {
  KeepErrno k;
  return write(g_status, text, true, column, false);
}

#define DAE_CHANNEL_FUNCTIONS(name, channel)                          \
  int dae_##name##_vprintf(const char* fmt, va_list ap) {             \
    KeepErrno k;                                                      \
    return vformat(channel, false, 0, fmt, ap);                       \
  }                                                                   \
  int dae_##name##_printf(const char* fmt, ...) {                     \
    va_list ap;                                                       \
    va_start(ap, fmt);                                                \
    int n = dae_##name##_vprintf(fmt, ap);                            \
    va_end(ap);                                                       \
    return n;                                                         \
  }                                                                   \
  int dae_##name##_puts(const char* text) {                           \
    KeepErrno k;                                                      \
    return write(channel, text, false, 0, false);                     \
  }

DAE_CHANNEL_FUNCTIONS(status, g_status)
DAE_CHANNEL_FUNCTIONS(inform, g_inform)
DAE_CHANNEL_FUNCTIONS(error, g_error)

int dae_status_flush(void) {
  KeepErrno k;
  return write(g_status, "", false, 0, true) < 0 ? -1 : 0;
}

int dae_inform_flush(void) {
  KeepErrno k;
  return write(g_inform, "", false, 0, true) < 0 ? -1 : 0;
}

int dae_status_short(void) {
  KeepErrno k;
  if (!g_status.open || g_packet == nullptr) return -1;
  if (holdsText(current())) nextEntry();
  shortStatus([](const struct statcode& e) {
    if (holdsText(current())) nextEntry();
    current() = e;
    return true;
  });
  return 0;
}

char* dae_subsysname(void) {
  KeepErrno k;
  if (!dae_process_is_the_daemon()) return nullptr;
  if (g_short == nullptr) g_short = static_cast<char*>(calloc(1, kShortSize));
  if (g_short == nullptr) return nullptr;
  char name[SVK_NAMESZ] = "";
  int seen = 0;
  bool found = false;
  shortStatus([&](const struct statcode& e) {
    if (++seen < 2) return true;
    size_t n = strnlen(e.objname, sizeof e.objname);
    size_t lead = 0;
    while (lead < n && e.objname[lead] == ' ') ++lead;
    size_t w = lead;
    while (w < n && e.objname[w] != ' ') ++w;
    if (w - lead > SVK_NAMESZ - 1) w = lead + SVK_NAMESZ - 1;
    memcpy(name, e.objname + lead, w - lead);
    name[w - lead] = '\0';
    found = true;
    return false;
  });
  if (!found) return nullptr;
  char* out = static_cast<char*>(calloc(1, SVK_NAMESZ));
  if (out != nullptr) memcpy(out, name, SVK_NAMESZ);
  return out;
}

}  // extern "C"
