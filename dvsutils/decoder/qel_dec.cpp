#include "decoder/qel_dec.h"

#include <stdio.h>
#include <string.h>

#include "util/qel_catalog.h"
#include "decoder/qel_dec_internal.h"
#include "decoder/qel_dvs_buffer.h"
#include "util/qel_memory.h"
#include "decoder/qel_simple_dec.h"

namespace {

// The shortest header; a longer one (a multiple of 4) is skipped by its
// length word.
constexpr int32_t kHeaderLength = 72;
// Rows a table without columns may declare (each takes a descriptor, no input).
constexpr int32_t kMaxEmptyRows = 1 << 16;

// Substream kinds.
enum { kInstructions = 1, kDictionary = 2, kTable = 3, kResponse = 4, kEventTable = 5 };

int64_t left(const InputStream* is, const char* end) {
  return end > is->input ? static_cast<int64_t>(end - is->input) : 0;
}

uint32_t offsetOf(const InputStream* is, const char* p) { return static_cast<uint32_t>(p - is->start); }

// Reads from the position to at most end (a bound inside [start, eof]).
struct Bounded {
  InputStream* is;
  char* saved;
  Bounded(InputStream* s, char* end) : is(s), saved(s->eof) { s->eof = end; }
  ~Bounded() { is->eof = saved; }
};

int32_t decodeSubStream(CompleteStream* cs, OutputStream* ps, int32_t debug, char* end);

int32_t decodeInstructions(CompleteStream* cs, OutputStream* ps, int32_t debug, char* bodyEnd) {
  InputStream* is = cs->os;
  int32_t proc = qel_decInt(is);
  qel::traceLine(cs, qel::kFinest, "qel_decSubStream", qel::catfmt(2, 2052, " stream %d proc %x\n"), kInstructions,
                 static_cast<unsigned>(proc));
  cs->instnr = 0;
  while (is->input < bodyEnd) {
    cs->procedure_keyword = qel_add_numentry(cs->procedure_keyword, offsetOf(is, is->input));
    Bounded b(is, bodyEnd);
    if (qel_decInstructionSubstream(cs, ps, -1, debug) != 0) return 1;
  }
  return 0;
}

int32_t decodeDictionary(CompleteStream* cs, char* bodyEnd) {
  InputStream* is = cs->os;
  char* body = is->input;
  int32_t *offsets = nullptr, *lengths = nullptr;
  int32_t n;
  {
    Bounded b(is, bodyEnd);
    n = qel_dec2IntArray(is, &offsets, &lengths);
  }
  qel::traceLine(cs, qel::kFinest, "qel_decDictionary", qel::catfmt(2, 2051, " dict %p %d\n"),
                 reinterpret_cast<void*>(static_cast<uintptr_t>(offsetOf(is, body))), static_cast<int>(n));
  char* area = is->input;
  int32_t rc = n < 0 ? 1 : 0;
  for (int32_t k = 0; k < n && rc == 0; ++k) {
    int64_t off = offsets[k], len = lengths[k];
    // The string and its terminating zero lie inside the substream.
    if (off < 0 || len < 0 || off + len >= bodyEnd - area || area[off + len] != 0) {
      rc = 1;
      break;
    }
    cs->dict = qel_add_refentry(cs->dict, len > 0 ? area + off : nullptr);
  }
  qel_free(offsets);
  qel_free(lengths);
  if (rc == 0) is->input = bodyEnd;
  return rc;
}

int32_t decodeTable(CompleteStream* cs, int32_t event, char* bodyEnd) {
  InputStream* is = cs->os;
  Bounded b(is, bodyEnd);
  qel_trace_entering(cs->trace_handler, "qel_decTableSubstream");
  uint32_t eventOffset = 0;
  if (event != 0) {
    eventOffset = offsetOf(is, is->input);
    qel_decInt(is);
    qel_decInt(is);
  }
  int32_t descLength, tableId, scope, rows;
  qel_dec4Ints(is, &descLength, &tableId, &scope, &rows);
  qel::traceLine(cs, qel::kFinest, "qel_decTableSubstream", qel::catfmt(2, 2046, " %x, %x, %x, %x\n"),
                 static_cast<unsigned>(descLength), static_cast<unsigned>(tableId), static_cast<unsigned>(scope),
                 static_cast<unsigned>(rows));
  int32_t *fixIds = nullptr, *fixQuals = nullptr, *varIds = nullptr;
  int32_t nFix = qel_dec2IntArray(is, &fixIds, &fixQuals);
  int32_t nVar = nFix >= 0 ? qel_decIntArray(is, &varIds) : -1;
  qel::traceLine(cs, qel::kFinest, "qel_decTableSubstream", qel::catfmt(2, 2047, " %x,%x\n"),
                 static_cast<unsigned>(nFix), static_cast<unsigned>(nVar));
  // A row takes its fixed words and, with variable columns, its repeat count.
  // A table without columns has rows of no bytes at all: the input does not
  // bound their number, so a fixed cap keeps the row descriptors small.
  int64_t rowMin = 4ll * nFix + (nVar > 0 ? 4 : 0);
  bool ok = nFix >= 0 && nVar >= 0 && rows >= 0 &&
            (rowMin > 0 ? static_cast<int64_t>(rows) * rowMin <= left(is, bodyEnd) : rows <= kMaxEmptyRows);
  if (!ok) {
    qel_free(fixIds);
    qel_free(fixQuals);
    qel_free(varIds);
    qel_trace_exiting(cs->trace_handler, "qel_decTableSubstream");
    return 1;
  }
  auto** quals = static_cast<char**>(qel::mallocOrDie(nFix > 0 ? static_cast<size_t>(nFix) * sizeof(char*) : 1));
  for (int32_t k = 0; k < nFix; ++k) quals[k] = reinterpret_cast<char*>(static_cast<uintptr_t>(static_cast<uint32_t>(fixQuals[k])));
  qel_free(fixQuals);
  TableDesc* t = qel_createTableDesc(rows, tableId, static_cast<uint32_t>(scope));
  t->event_data = eventOffset;
  qel_addTableDescEntryMaps(t, static_cast<uint32_t>(nFix), fixIds, quals, static_cast<uint32_t>(nVar), varIds);
  bool tracing = cs->trace_handler == nullptr || (cs->trace_handler->debug & QEL_TRACE_FINEST) != 0;
  for (int32_t r = 0; r < rows && ok; ++r) {
    if (tracing)
      qel::traceLine(cs, qel::kFinest, "qel_decTableSubstream", qel::catfmt(2, 2048, " %x\n"),
                     static_cast<unsigned>(r + 1));
    if (4ll * nFix > left(is, bodyEnd)) {
      ok = false;
      break;
    }
    uint32_t fixStart = offsetOf(is, is->input);
    is->input += 4 * nFix;
    int32_t rpt = 0;
    uint32_t varStart = fixStart;
    if (nVar > 0) {
      if (left(is, bodyEnd) < 4) {
        ok = false;
        break;
      }
      rpt = qel_decInt(is);
      varStart = offsetOf(is, is->input);
      if (rpt < 0 || 4ll * nVar * rpt > left(is, bodyEnd)) {
        ok = false;
        break;
      }
    }
    if (tracing)
      qel::traceLine(cs, qel::kFinest, "qel_decTableSubstream", qel::catfmt(2, 2049, " %x,%x\n"),
                     static_cast<unsigned>(r + 1), static_cast<unsigned>(rpt));
    t->rows[r] = RowDesc{fixStart, static_cast<uint32_t>(rpt), varStart};
    is->input += 4ll * nVar * rpt;
  }
  if (!ok) {
    qel_deleteTableDesc(t);
    qel_trace_exiting(cs->trace_handler, "qel_decTableSubstream");
    return 1;
  }
  cs->tables = qel_add_refentry(cs->tables, t);
  if (is->input != bodyEnd)
    qel::traceLine(cs, qel::kFinest, "qel_decTableSubstream", qel::catfmt(2, 2050, " cmp %p vs. %p\n"),
                   static_cast<void*>(is->input), static_cast<void*>(bodyEnd));
  is->input = bodyEnd;
  qel_trace_exiting(cs->trace_handler, "qel_decTableSubstream");
  return 0;
}

int32_t decodeSubStream(CompleteStream* cs, OutputStream* ps, int32_t debug, char* end) {
  InputStream* is = cs->os;
  qel_trace_entering(cs->trace_handler, "qel_decSubStream");
  char* at = is->input;
  int32_t rc = 0;
  Bounded b(is, end);
  int32_t length = qel_decInt(is);
  if (length == 0 && at + 4 <= end) {
    qel_trace_exiting(cs->trace_handler, "qel_decSubStream");
    return 0;
  }
  if (length < 8 || length > end - at) {
    qel_trace_exiting(cs->trace_handler, "qel_decSubStream");
    return 1;
  }
  int32_t kindWord = qel_decInt(is);
  int32_t kind = kindWord >= 0 ? kindWord >> 16 : -1;
  int32_t body = length - 8;
  char* bodyEnd = at + length;
  qel::traceLine(cs, qel::kFinest, "qel_decSubStream", qel::catfmt(2, 2101, " sub (%x,%x - %x at %p)\n"),
                 static_cast<unsigned>(kind), static_cast<unsigned>(kindWord & 0xFFFF), static_cast<unsigned>(body),
                 static_cast<void*>(is->input));
  switch (kind) {
    case kInstructions: rc = decodeInstructions(cs, ps, debug, bodyEnd); break;
    case kDictionary:
      qel::traceLine(cs, qel::kFinest, "qel_decSubStream", qel::catfmt(2, 2053, " dic %d\n"), kind);
      rc = decodeDictionary(cs, bodyEnd);
      if (rc == 0) cs->dict_okay = -1;
      break;
    case kTable:
      qel::traceLine(cs, qel::kFinest, "qel_decSubStream", qel::catfmt(2, 2054, " table %d\n"), kind);
      rc = decodeTable(cs, 0, bodyEnd);
      break;
    case kResponse: {
      Bounded bb(is, bodyEnd);
      int32_t retCode = qel_decInt(is);
      int32_t reason = qel_decInt(is);
      qel::traceLine(cs, qel::kFinest, "qel_decSubStream", qel::catfmt(2, 2055, " Resp %d rc %d rsn %d\n"), kind,
                     static_cast<int>(retCode), static_cast<int>(reason));
      is->input = bodyEnd;
      break;
    }
    case kEventTable:
      qel::traceLine(cs, qel::kFinest, "qel_decSubStream", qel::catfmt(2, 2056, " Event %d\n"), kind);
      qel::traceLine(cs, qel::kFinest, "qel_decDictionary", qel::catfmt(2, 2100, " event %p\n"),
                     static_cast<void*>(is->input));
      rc = decodeTable(cs, 1, bodyEnd);
      break;
    default:
      qel::traceLine(cs, qel::kFinest, "qel_decSubStream", qel::catfmt(2, 2057, " Unknown %d at %p\n"), kind,
                     static_cast<void*>(at));
      if ((debug & QEL_DEC_TOLERATE_UNKNOWN) != 0) is->input = bodyEnd;
      else rc = 1;
      break;
  }
  qel_trace_exiting(cs->trace_handler, "qel_decSubStream");
  return rc;
}

// The end of the data the vector's total length allows.
char* vectorEnd(const InputStream* is, uint32_t total) {
  return static_cast<int64_t>(total) < is->eof - is->start ? is->start + total : is->eof;
}

}  // namespace

extern "C" {

void qel_decByteOrder(InputStream* stream, int32_t /*debug*/) {
  if (stream == nullptr) return;
  stream->status &= ~(QEL_STREAM_SWAP | QEL_STREAM_BIG_ENDIAN);
  uint32_t mark = static_cast<uint32_t>(qel_decInt(stream));
  if (mark != QEL_DVS_BYTE_ORDER_MARK) stream->status |= QEL_STREAM_SWAP;
  if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) stream->status |= QEL_STREAM_BIG_ENDIAN;
  qel_decInt(stream);  // character encoding: the header's language decides
}

int32_t qel_decMajVectHeader(CompleteStream* cs, OutputStream* /*printStream*/, int32_t /*debug*/) {
  InputStream* is = cs->os;
  if (left(is, is->eof) < kHeaderLength) return 1;
  char* header = is->input;
  int32_t headerLength = qel_decInt(is);
  if (headerLength < kHeaderLength || headerLength % 4 != 0 || headerLength > left(is, is->eof) + 4) return 1;
  is->input += 8;  // eyecatcher
  int32_t crc = qel_decInt(is);
  qel::traceLine(cs, qel::kFinest, "qel_decMajVectHeader", qel::catfmt(2, 2058, " CRC is %x\n"),
                 static_cast<unsigned>(crc));
  is->input += 8;  // version, correlator
  int32_t lang = qel_decInt(is);
  is->status &= ~(QEL_STREAM_EBCDIC | QEL_STREAM_E2E_OTHER);
  if (memcmp(&lang, "ENUS", 4) != 0 && memcmp(&lang, "####", 4) != 0 && memcmp(&lang, "SUNE", 4) != 0)
    is->status |= QEL_STREAM_EBCDIC;
  is->input += 12;  // flags, return code, reason
  int32_t sigLength = qel_decInt(is);
  is->input += 4;
  uint32_t date = static_cast<uint32_t>(qel_decInt(is));
  uint32_t time = static_cast<uint32_t>(qel_decInt(is));
  is->input = header + headerLength;
  int terse = cs->trace_handler != nullptr && (cs->trace_handler->terse & 2) != 0 ? 200 : 0;
  qel::traceLine(cs, qel::kFine, "qel_decMajVectHeader",
                 qel::catfmt(2, 2075 + terse, "<Date year=\"%d\" month=\"%d\" day=\"%d\">\n"),
                 static_cast<int>(date >> 16), static_cast<int>((date >> 8) & 0xFF), static_cast<int>(date & 0xFF));
  qel::traceLine(cs, qel::kFine, "qel_decMajVectHeader",
                 qel::catfmt(2, 2076 + terse, "<Time hour=\"%d\" min=\"%d\" sec=\"%d\">\n"),
                 static_cast<int>(time >> 24), static_cast<int>((time >> 16) & 0xFF),
                 static_cast<int>((time & 0xFFFF) / 1000));
  if (sigLength < 0) return 1;
  if (sigLength > 0) {
    char* sig = qel_decCharConstant(is, sigLength);
    if (sig == nullptr) return 1;
    qel::traceLine(cs, qel::kFinest, "qel_decMajVectHeader", qel::catfmt(2, 2059, " Sign %s\n"), sig);
    qel_free(sig);
  }
  return 0;
}

int32_t qel_decMajVector(CompleteStream* cs, OutputStream* printStream, int32_t debug) {
  if (cs == nullptr || cs->os == nullptr) return 1;
  InputStream* is = cs->os;
  qel_trace_entering(cs->trace_handler, "qel_decMajVector");
  char* at = is->input;
  uint32_t total = static_cast<uint32_t>(qel_decInt(is));
  int32_t kindWord = qel_decInt(is);
  qel::traceLine(cs, qel::kFinest, "qel_decMajVector", qel::catfmt(2, 2061, "sub (%x,%x -- %x at %p)\n"),
                 static_cast<unsigned>(kindWord & 0xFFFF), static_cast<unsigned>(kindWord) >> 16, total,
                 static_cast<void*>(at));
  char* end = vectorEnd(is, total);
  int32_t rc;
  {
    Bounded b(is, end);  // the header and its signature lie inside the vector
    rc = qel_decMajVectHeader(cs, printStream, debug);
  }
  while (rc == 0 && is->input < end) rc = decodeSubStream(cs, printStream, debug, end) != 0 ? 1 : 0;
  qel_trace_exiting(cs->trace_handler, "qel_decMajVector");
  return rc;
}

int32_t qel_decSubStream(CompleteStream* cs, OutputStream* printStream, int32_t debug) {
  if (cs == nullptr || cs->os == nullptr) return 1;
  return decodeSubStream(cs, printStream, debug, cs->os->eof);
}

int32_t qel_decTableSubstream(CompleteStream* cs, OutputStream* /*printStream*/, int32_t bodyLength, int32_t event,
                              int32_t /*debug*/) {
  if (cs == nullptr || cs->os == nullptr || bodyLength < 0 || bodyLength > left(cs->os, cs->os->eof)) return 1;
  return decodeTable(cs, event, cs->os->input + bodyLength);
}

int32_t qel_decDictionary(CompleteStream* cs, OutputStream* /*printStream*/, int32_t bodyLength, int32_t /*debug*/) {
  if (cs == nullptr || cs->os == nullptr || bodyLength < 0 || bodyLength > left(cs->os, cs->os->eof)) return 1;
  int32_t rc = decodeDictionary(cs, cs->os->input + bodyLength);
  if (rc == 0) cs->dict_okay = -1;
  return rc;
}

int32_t qel_decEvent(CompleteStream* cs, OutputStream* printStream, int32_t bodyLength, int32_t debug) {
  if (cs != nullptr && cs->os != nullptr)
    qel::traceLine(cs, qel::kFinest, "qel_decDictionary", qel::catfmt(2, 2100, " event %p\n"),
                   static_cast<void*>(cs->os->input));
  return qel_decTableSubstream(cs, printStream, bodyLength, 1, debug);
}

CompleteStream* qel_preprocessStream(char* buffer, int32_t len, qel_trace_handler* trace_handler) {
  if (buffer == nullptr || len < 0) return nullptr;
  CompleteStream* cs = qel_createCStream(0, trace_handler);
  qel_trace_entering(trace_handler, "qel_preprocessStream");
  InputStream* is = cs->os;
  is->start = is->input = buffer;
  is->eof = buffer + len;
  is->status = 0;
  int32_t debug = trace_handler != nullptr ? trace_handler->debug : 0;
  qel_decByteOrder(is, debug);
  if (debug != 0) {
    uint32_t total = static_cast<uint32_t>(qel_decIntA(is, 8));
    fprintf(stderr, "wordsLeft %x vs. %x\n", total / 4, static_cast<unsigned>(len) / 4);
    uint32_t words = static_cast<uint32_t>(vectorEnd(is, total) - buffer) / 4, x = 0;
    for (uint32_t i = 0; i < words; ++i) {
      uint32_t w;
      memcpy(&w, buffer + 4 * i, 4);
      x ^= w;
    }
    fprintf(stderr, "CRC is %x\n", x);
  }
  int32_t rc = qel_decMajVector(cs, nullptr, debug);
  qel_trace_exiting(trace_handler, "qel_preprocessStream");
  if (rc != 0) {
    qel_deleteCStream(cs);
    return nullptr;
  }
  return cs;
}

}  // extern "C"
