// The encoding of TVS text for vorla-sim.
#include "sim_encode.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>

#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "decoder/qel_stream.h"
#include "util/qel_memory.h"
#include "util/qel_trace.h"

namespace vorlasim {

namespace {

// The encoder's debug bit that reports each statement as it starts ("Parm-Prep").
constexpr int32_t kDebugStatement = 0x40;

// The encoder's messages, collected by a trace handler's logger callbacks,
// and the line of each statement as it starts.
struct EncoderMessages {
  struct Message {
    bool fSevere;
    std::string text;
    uint32_t line;  // where the encoder was reading, 0 when not known
  };
  std::vector<Message> lines;
  std::vector<std::string> infos;
  const CompleteStream* cs = nullptr;
  const InputStream* is = nullptr;
  Encoded* pEncoded = nullptr;
  // Lines counted up to an offset of the text, so that counting stays linear.
  size_t countedTo = 0;
  uint32_t line = 1;

  static std::string trimmed(const char* msg) {
    std::string s(msg != nullptr ? msg : "");
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  static void severe(void* env, void*, const char*, const char*, const char* msg) {
    static_cast<EncoderMessages*>(env)->add(true, msg);
  }
  static void warning(void* env, void*, const char*, const char*, const char* msg) {
    static_cast<EncoderMessages*>(env)->add(false, msg);
  }
  static void info(void* env, void*, const char*, const char*, const char* msg) {
    auto* self = static_cast<EncoderMessages*>(env);
    std::string s = trimmed(msg);
    if (s.rfind("Parm-Prep", 0) == 0) self->statementStarts();
    else if (!s.empty()) self->infos.push_back(s);
  }
  static void ignore(void*, void*, const char*, const char*, const char*) {}
  static void ignoreMethod(void*, void*, const char*, const char*) {}

  void add(bool fSevere, const char* msg) {
    std::string s = trimmed(msg);
    if (s.empty()) return;
    lines.push_back({fSevere, s, readingLine()});
    if (pEncoded != nullptr) ++(fSevere ? pEncoded->severe : pEncoded->warnings);
  }
  // A statement's first word was just read from the text: its line, and the
  // instructions written before it.
  void statementStarts() {
    const uint32_t at = readingLine();
    if (at != 0 && cs != nullptr && pEncoded != nullptr) pEncoded->statementLines[cs->instnr] = at;
  }
  // The line of the text the encoder reads at; 0 when not known.
  uint32_t readingLine() {
    if (is == nullptr || is->start == nullptr || is->input < is->start || is->input > is->eof) return 0;
    const size_t at = static_cast<size_t>(is->input - is->start);
    if (at < countedTo) countedTo = 0, line = 1;
    for (; countedTo < at; ++countedTo)
      if (is->start[countedTo] == '\n') ++line;
    return line;
  }
};

}  // namespace


// "line L, column C: text" becomes "FILE:L:C: MARK text" ("INCLUDED, line
// L, ..." names the included file instead); a message without a place is
// given the file and the line the encoder was reading (when known).
std::string placed(const std::string& file, const std::string& msg, const std::string& mark, uint32_t reading) {
  size_t at = msg.find("line ");
  unsigned line = 0, column = 0;
  int used = 0;
  if (at == std::string::npos ||
      sscanf(msg.c_str() + at, "line %u, column %u: %n", &line, &column, &used) != 2 || used == 0)
    return file + (reading != 0 ? ":" + std::to_string(reading) : std::string()) + ": " + mark + msg;
  std::string where = file, before = msg.substr(0, at);
  if (before.size() > 2 && before.compare(before.size() - 2, 2, ", ") == 0)
    where = before.substr(0, before.size() - 2), before.clear();
  return where + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + mark + before +
         msg.substr(at + used);
}

void WorkItem::clear() {
  qel_free(iv_p);
  iv_p = nullptr;
  iv_n = 0;
}

void WorkItem::adopt(char* p, size_t n) {
  clear();
  iv_p = p;
  iv_n = n;
}

// Some of the encoder's messages bypass its trace handler; they are kept
// while it runs.
CapturedOutput::CapturedOutput() {
  fflush(stdout);
  fflush(stderr);
  iv_pFile = tmpfile();
  if (iv_pFile == nullptr) return;
  iv_nOut = dup(1);
  iv_nErr = dup(2);
  dup2(fileno(iv_pFile), 1);
  dup2(fileno(iv_pFile), 2);
}

std::vector<std::string> CapturedOutput::release() {
  std::vector<std::string> lines;
  if (iv_pFile == nullptr) return lines;
  fflush(stdout);
  fflush(stderr);
  dup2(iv_nOut, 1);
  dup2(iv_nErr, 2);
  close(iv_nOut);
  close(iv_nErr);
  rewind(iv_pFile);
  char sz[1024];
  while (fgets(sz, sizeof sz, iv_pFile) != nullptr) {
    std::string s(sz);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) lines.push_back(s);
  }
  fclose(iv_pFile);
  iv_pFile = nullptr;
  return lines;
}

namespace {

// The output stream's buffer, taken out of the stream: its written bytes in
// *pItem.
void takeOutput(OutputStream* os, WorkItem* pItem) {
  const size_t n = static_cast<size_t>(os->input - os->start);
  char* p = os->start;
  if (os->maxSize <= 0 || n == 0) {
    // A buffer the stream does not own, or nothing written: copied.
    char* copy = static_cast<char*>(qel_malloc(n != 0 ? n : 1));
    if (copy == nullptr) throw std::bad_alloc();
    if (n != 0) memcpy(copy, p, n);
    pItem->adopt(copy, n);
    return;
  }
  os->start = os->input = os->eof = nullptr;
  os->maxSize = 0;
  pItem->adopt(p, n);
}

// One run of the encoder over the text: its messages, what it printed, and
// its work item when it encoded (*pfEncoded). With fStatements the
// encoder's statement reports give the line of every statement (they are
// debug reports, which bring prints of their own: this run is for the lines
// only).
void encodeRun(const std::string& text, const std::string& path, bool fStatements, EncoderMessages* pMessages,
               std::vector<std::string>* pPrinted, WorkItem* pItem, bool* pfEncoded) {
  qel_trace_handler* h = qel_createTraceHandler(pMessages, pMessages,
                                                QEL_TRACE_SEVERE | QEL_TRACE_WARNING | QEL_TRACE_INFO, 0);
  h->WyxLog_entering = h->WyxLog_exiting = &EncoderMessages::ignoreMethod;
  h->WyxLog_fine = h->WyxLog_finer = h->WyxLog_finest = h->WyxLog_config = &EncoderMessages::ignore;
  h->WyxLog_severe = &EncoderMessages::severe;
  h->WyxLog_warning = &EncoderMessages::warning;
  h->WyxLog_info = &EncoderMessages::info;
  h->debug |= QEL_TRACE_WRITE_AT_ONCE | (fStatements ? kDebugStatement : 0);
  CompleteStream* cs = qel_new_instruction_stream(nullptr, h);
  // The encoder reads the text where it is (a stream that does not own
  // its buffer).
  InputStream* is = qel_createStream(0);
  qel_setStreamFromBuffer(is, const_cast<char*>(text.data()), static_cast<int32_t>(text.size()));
  is->maxSize = 0;
  pMessages->cs = cs;
  pMessages->is = is;
  // Include files are found beside the policy.
  const std::string file = path[0] == '(' ? std::string(" ") : std::filesystem::absolute(path).string();
  CapturedOutput output;
  const int r = qel_encodeBuffer(cs, is, 1, file.c_str());
  *pPrinted = output.release();
  *pfEncoded = r == 1 && cs->os != nullptr;
  if (*pfEncoded && pItem != nullptr) takeOutput(cs->os, pItem);
  pMessages->cs = nullptr;
  pMessages->is = nullptr;
  qel_deleteStream(is);
  qel_deleteCStream(cs);
  qel_deleteTraceHandler(h);
}

}  // namespace

// Encodes TVS text into a work item; false when it did not encode or a
// severe message was reported. Every warning and severe message is shown,
// placed in the named file.
bool encodeText(const std::string& text, const std::string& path, WorkItem* pItem, bool fTrace,
                Encoded* pEncoded) {
  if (qel_init() != 0) {
    fprintf(stderr, "vorla-sim: the encoder could not start\n");
    return false;
  }
  Encoded unused;
  EncoderMessages messages;
  messages.pEncoded = pEncoded != nullptr ? pEncoded : &unused;
  if (&messages.pEncoded->text != &text) messages.pEncoded->text = text;
  messages.pEncoded->path = path;
  std::vector<std::string> printed;
  bool fEncoded = false;
  WorkItem item;
  encodeRun(text, path, false, &messages, &printed, &item, &fEncoded);
  const bool ok = fEncoded && messages.pEncoded->severe == 0;
  if (ok) *pItem = std::move(item);
  // What the libraries printed explains a text that does not encode.
  if (!fEncoded || fTrace) {
    for (const std::string& m : printed)
      fprintf(stderr, "%s\n", fEncoded ? ("encoder: " + m).c_str() : placed(path, m, "", 0).c_str());
  }
  if (fTrace)
    for (const std::string& m : messages.infos) fprintf(stderr, "encoder: %s\n", m.c_str());
  for (const EncoderMessages::Message& m : messages.lines)
    fprintf(stderr, "%s\n", placed(path, m.text, m.fSevere ? "" : "warning: ", m.line).c_str());
  if (!fEncoded && printed.empty() && messages.lines.empty())
    fprintf(stderr, "%s: the policy could not be encoded\n", path.c_str());
  return ok;
}

namespace {

// Readies a large buffer that is about to be written whole: huge pages for
// the 2 MiB spans inside it, and its pages made in one call rather than one
// fault each (several times dearer). Advice the kernel does not take changes
// nothing.
void prepareToWrite(char* p, size_t n) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  static const uintptr_t kPage = [] {
    const long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<uintptr_t>(v) : uintptr_t{4096};
  }();
  if (n < kHuge) return;
  const int nErrno = errno;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p), end = begin + n;
#ifdef MADV_HUGEPAGE
  const uintptr_t hugeBegin = (begin + kHuge - 1) & ~(kHuge - 1), hugeEnd = end & ~(kHuge - 1);
  if (hugeBegin < hugeEnd) madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
#endif
  const uintptr_t pageBegin = (begin + kPage - 1) & ~(kPage - 1), pageEnd = end & ~(kPage - 1);
  if (pageBegin < pageEnd) madvise(reinterpret_cast<void*>(pageBegin), pageEnd - pageBegin, MADV_POPULATE_WRITE);
  errno = nErrno;
#else
  (void)p;
  (void)n;
#endif
}

int64_t timeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The whole file into *pText (read in pieces up to the end or an error, in
// room sized by the file); *pSt is its status when it could be taken.
bool readWhole(const std::string& path, std::string* pText, struct stat* pSt, bool* pfStat) {
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::string& text = *pText;
  text.clear();
  *pfStat = fstat(fileno(in), pSt) == 0;
  if (*pfStat && S_ISREG(pSt->st_mode) && pSt->st_size > 0) {
    text.reserve(static_cast<size_t>(pSt->st_size) + 1);
    prepareToWrite(text.data(), text.capacity());
  }
  for (;;) {
    const size_t had = text.size();
    const size_t room = std::max<size_t>(text.capacity() - had, 1 << 16);
    text.resize(had + room);
    const size_t got = fread(text.data() + had, 1, room, in);
    text.resize(had + got);
    if (got < room) break;
  }
  fclose(in);
  return true;
}

}  // namespace

void Encoded::dropText() {
  if (!fFileKnown || fStatementsKnown) return;
  std::string().swap(text);
  fTextDropped = true;
}

uint32_t Encoded::lineOf(uint32_t n) {
  if (n == 0) return 0;
  if (!fStatementsKnown && fTextDropped) {
    struct stat st {};
    bool fStat = false;
    fTextDropped = false;
    if (!readWhole(filePath, &text, &st, &fStat) || !fStat || st.st_size != fileSize || timeNs(st) != fileTimeNs) {
      // Not the text that was encoded: no line is known.
      std::string().swap(text);
      fStatementsKnown = true;
    }
  }
  if (!fStatementsKnown) {
    // A second, silent run of the encoder over the same text, with its
    // statement reports.
    fStatementsKnown = true;
    EncoderMessages messages;
    Encoded counts;
    messages.pEncoded = &counts;
    std::vector<std::string> printed;
    bool fEncoded = false;
    encodeRun(text, path, true, &messages, &printed, nullptr, &fEncoded);
    statementLines.swap(counts.statementLines);
  }
  auto it = statementLines.upper_bound(static_cast<int32_t>(n - 1));
  return it == statementLines.begin() ? 0 : std::prev(it)->second;
}

// Encodes the policy file into a work item; false after reporting why not.
bool encodePolicy(const std::string& path, WorkItem* pItem, bool fTrace, bool fAllowWarnings,
                  Encoded* pEncoded) {
  std::string text;
  struct stat st {};
  bool fStat = false;
  if (!readWhole(path, &text, &st, &fStat)) {
    fprintf(stderr, "vorla-sim: cannot read %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (fStat && S_ISREG(st.st_mode) && !ec) {
    pEncoded->fFileKnown = true;
    pEncoded->filePath = absolute.string();
    pEncoded->fileSize = st.st_size;
    pEncoded->fileTimeNs = timeNs(st);
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    fprintf(stderr, "%s: the policy is empty\n", path.c_str());
    return false;
  }
  // The text is kept with the encoding (for the statements' lines).
  pEncoded->text = std::move(text);
  if (!encodeText(pEncoded->text, path, pItem, fTrace, pEncoded)) {
    if (pEncoded->severe != 0)
      fprintf(stderr, "vorla-sim: %s: the policy has errors; nothing is loaded\n", path.c_str());
    return false;
  }
  if (pEncoded->warnings != 0 && !fAllowWarnings) {
    fprintf(stderr, "vorla-sim: %s: the policy has warnings; nothing is loaded (--allow-warnings loads it)\n",
            path.c_str());
    return false;
  }
  return true;
}

}  // namespace vorlasim
