// Instruction substreams: the first pass (header lines, skip by length) and
// the walk that prints every parameter, nested substreams included.
#include <stdio.h>
#include <string.h>

#include <string>

#include "util/qel_catalog.h"
#include "decoder/qel_dec.h"
#include "decoder/qel_dec_internal.h"
#include "util/qel_memory.h"
#include "decoder/qel_simple_dec.h"

namespace {

// Nesting of substream parameters on this thread.
thread_local int t_depth = 0;

int64_t left(const InputStream* is) { return qel::streamLeft(is); }

struct Walk {
  CompleteStream* cs;
  OutputStream* ps;
  bool on;    // trace bit QEL_DEC_WALK
  int terse;  // 200 or 0

  const char* fmt(int num, const char* dflt) const { return qel::catfmt(2, num + terse, dflt); }
  const char* text(uint32_t index) const { return qel::dictText(cs, index); }
  static const char* name(int32_t number, int32_t kind) {
    return number != 0 ? qel::tableVarName(static_cast<uint32_t>(number), kind) : "";
  }
  // True when n tuples of t words fit before the end of the instruction.
  bool fits(int32_t n, int t) const { return n >= 0 && 4ll * t * n <= left(cs->os); }
};

#define WLINE(w, num, dflt, ...) \
  do {                           \
    if ((w).on) qel::dumpLine((w).cs, (w).ps, (w).fmt(num, dflt), ##__VA_ARGS__); \
  } while (0)
// A line without conversions.
#define WPLAIN(w, num, dflt)                                                   \
  do {                                                                         \
    if ((w).on) qel::dumpLine((w).cs, (w).ps, "%s", (w).fmt(num, dflt));       \
  } while (0)

void nested(Walk& w) {
  InputStream* is = w.cs->os;
  if (left(is) < 8) return;
  char* at = is->input;
  InputStream probe = *is;
  int32_t n = qel_decInt(&probe);
  if (n < 8 || n > left(is)) return;
  WLINE(w, 2014, "<Sub len=\"%x\">\n", static_cast<unsigned>(n));
  if (t_depth < QEL_DEC_MAX_DEPTH) {
    ++t_depth;
    CompleteStream* sub = qel_createCStream(0, w.cs->trace_handler);
    sub->os->start = sub->os->input = at;
    sub->os->eof = at + n;
    sub->os->status = is->status;
    qel_decInt(sub->os);
    qel_decInt(sub->os);
    while (sub->os->input < at + n)
      if (qel_decSubStream(sub, w.ps, QEL_DEC_WALK) != 0) break;
    qel_walk_throughI(sub, w.ps);
    qel_deleteCStream(sub);
    --t_depth;
  }
  WPLAIN(w, 2015, "</Substream>\n");
  is->input = at + n;
}

void intervals(Walk& w, int32_t n) {
  WLINE(w, 2075, "<Schedules: %2d <\n", static_cast<int>(n));
  for (int32_t k = 0; k < n; ++k) {
    qel_SVP svp;
    qel_decInterval(w.cs->os, &svp);
    const int32_t* a = svp.arr;
    bool day = a[0] <= 7;
    if (day) WLINE(w, 2076, "  <Day: %d", static_cast<int>(a[0]));
    else WLINE(w, 2076, "  <Date: %8X", static_cast<unsigned>(a[0]));
    WLINE(w, 2077, " %08X-%08X,%08X,%08X,%08X,%08X\n", a[1], a[2], a[3], a[4], a[5], a[6]);
    if (day) WLINE(w, 2078, "          %08X-%08X,%08X,%08X,%08X,%08X>\n", a[7], a[8], a[9], a[10], a[11], a[12]);
    else WLINE(w, 2078, "                  %08X-%08X,%08X,%08X,%08X,%08X>\n", a[7], a[8], a[9], a[10], a[11], a[12]);
  }
  WPLAIN(w, 2079, "               >>\n");
}

// Walks the parameters of one instruction; stops quietly where a count or a
// length would run past the instruction's end.
void walkParameters(Walk& w, const char* parms) {
  InputStream* is = w.cs->os;
  int32_t queryRows = 0;
  for (size_t i = 0; parms[i] != 0; ++i) {
    unsigned char code = static_cast<unsigned char>(parms[i]);
    if ((code & 0x80) != 0 && queryRows == 0) return;
    int type = code & 0x7F;
    int32_t n = 0;
    bool counted = type == 2 || type == 4 || type == 9 || type == 11 || type == 13 || type == 14 ||
                   (type >= 16 && type <= 20);
    if (counted) {
      if (left(is) < 4) return;
      n = qel_decInt(is);
    }
    switch (type) {
      case 1: WLINE(w, 2004, "<Int: %x>\n", static_cast<unsigned>(qel_decInt(is))); break;
      case 2:
        if (!w.fits(n, 1)) return;
        WLINE(w, 2005, "<Array: %x <\n", static_cast<unsigned>(n));
        for (int32_t k = 0; k < n; ++k) WLINE(w, 2004, " %x\n", static_cast<unsigned>(qel_decInt(is)));
        WPLAIN(w, 2007, ">>\n");
        break;
      case 3: WLINE(w, 2008, "<Str: '%s'>\n", w.text(static_cast<uint32_t>(qel_decInt(is)))); break;
      case 4:
        if (!w.fits(n, 1)) return;
        WLINE(w, 2009, "StringArray: %x \n", static_cast<unsigned>(n));
        for (int32_t k = 0; k < n; ++k) WLINE(w, 2008, "'%s'\n", w.text(static_cast<uint32_t>(qel_decInt(is))));
        WPLAIN(w, 2011, "\n");
        break;
      case 5: {
        char bytes[10] = {0};
        memcpy(bytes, is->input, static_cast<size_t>(left(is) < 9 ? left(is) : 9));
        qel::dumpLine(w.cs, w.ps, w.fmt(2012, "abort at %s\n"), bytes);
        break;
      }
      case 6: {
        if (left(is) < 4) return;
        int32_t len = qel_decInt(is);
        if (len < 0 || len > left(is)) return;
        std::string t(is->input, static_cast<size_t>(len));
        WLINE(w, 2013, "<InlineString <%s>>\n", qel_e2aCStream(w.cs, t.c_str()));
        is->input += (len + 3) / 4 * 4 <= left(is) ? (len + 3) / 4 * 4 : left(is);
        break;
      }
      case 7: nested(w); break;
      case 8: {
        int32_t nameIx = qel_decInt(is), num = qel_decInt(is), qual = qel_decInt(is);
        std::string first = w.text(static_cast<uint32_t>(nameIx));
        WLINE(w, 2016, "<Var: %s=(%x,%s)>\n", first.c_str(), static_cast<unsigned>(num),
              w.text(static_cast<uint32_t>(qual)));
        break;
      }
      case 9:
        if (!w.fits(n, 3)) return;
        WLINE(w, 2017, "<VarArray: %x>\n", static_cast<unsigned>(n));
        for (int32_t k = 0; k < n; ++k) {
          int32_t nameIx = qel_decInt(is), num = qel_decInt(is), qual = qel_decInt(is);
          std::string first = w.text(static_cast<uint32_t>(nameIx));
          WLINE(w, 2016, "<Var: %s=(%x,%s)>\n", first.c_str(), static_cast<unsigned>(num),
                w.text(static_cast<uint32_t>(qual)));
        }
        WPLAIN(w, 2018, "</VarArray>\n");
        break;
      case 10: {
        int32_t nameIx = qel_decInt(is), num = qel_decInt(is);
        WLINE(w, 2019, "<IntVar: %s=%x>\n", w.text(static_cast<uint32_t>(nameIx)), static_cast<unsigned>(num));
        break;
      }
      case 11:
        if (!w.fits(n, 2)) return;
        WLINE(w, 2020, "<IntVarArray: %x>\n", static_cast<unsigned>(n));
        for (int32_t k = 0; k < n; ++k) {
          int32_t nameIx = qel_decInt(is), num = qel_decInt(is);
          WLINE(w, 2019, "<IntVar: %s=%x>\n", w.text(static_cast<uint32_t>(nameIx)), static_cast<unsigned>(num));
        }
        WPLAIN(w, 2021, "</IntVarArray>\n");
        break;
      case 12:
      case 13: {
        int32_t count = type == 12 ? 1 : n;
        if (type == 13) {
          if (!w.fits(n, 2)) return;
          WLINE(w, 2023, "<StringVarArray: %x>\n", static_cast<unsigned>(n));
        }
        for (int32_t k = 0; k < count; ++k) {
          int32_t nameIx = qel_decInt(is), qual = qel_decInt(is);
          std::string first = w.text(static_cast<uint32_t>(nameIx));
          WLINE(w, 2022, "<Var: %s=%s>\n", first.c_str(), w.text(static_cast<uint32_t>(qual)));
        }
        if (type == 13) WPLAIN(w, 2024, "\n");
        break;
      }
      case 14:
        if (!w.fits(n, 4)) return;
        WLINE(w, 2025, "<ComparitorArray: %x>\n", static_cast<unsigned>(n));
        for (int32_t k = 0; k < n; ++k) {
          int32_t rel = qel_decInt(is), l = qel_decInt(is), r = qel_decInt(is), v = qel_decInt(is);
          std::string first = w.text(static_cast<uint32_t>(l));
          WLINE(w, 2026, "<Rel: %x,%s,%s,%x>\n", static_cast<unsigned>(rel), first.c_str(),
                w.text(static_cast<uint32_t>(r)), static_cast<unsigned>(v));
        }
        WPLAIN(w, 2027, "\n");
        break;
      case 15: {
        if (left(is) < 20) return;
        int32_t len, table, scope, rows;
        qel_dec4Ints(is, &len, &table, &scope, &rows);
        WLINE(w, 2028, "<Query: %x,%s,%x (%x)>\n", static_cast<unsigned>(table), Walk::name(scope, 0x10),
              static_cast<unsigned>(rows), static_cast<unsigned>(scope));
        if (w.on) queryRows = rows;
        int32_t f = qel_decInt(is);
        if (!w.fits(f, 2)) return;
        WLINE(w, 2030, "<Fixed: %x>\n", static_cast<unsigned>(f));
        for (int32_t k = 0; k < f; ++k) {
          int32_t col = qel_decInt(is), qual = qel_decInt(is);
          std::string first = Walk::name(col, 0x11);
          WLINE(w, 2032, "'%s,%s'\n", first.c_str(), w.text(static_cast<uint32_t>(qual)));
        }
        WPLAIN(w, 2031, "\n");
        if (left(is) < 4) return;
        int32_t v = qel_decInt(is);
        if (!w.fits(v, 1)) return;
        WLINE(w, 2033, "Variable: %x>\n", static_cast<unsigned>(v));
        for (int32_t k = 0; k < v; ++k) WLINE(w, 2035, "'%s'\n", Walk::name(qel_decInt(is), 0x11));
        WPLAIN(w, 2034, "\n");
        break;
      }
      case 16:
      case 17:
      case 19:
      case 20: {
        if (!w.fits(n, 2)) return;
        static const int head[] = {2036, 2039, 0, 2042, 2072};
        static const int elem[] = {2038, 2041, 0, 2044, 2074};
        static const char* headText[] = {"Rel: %x>\n", "C: %x>\n", "", "V: %x>\n", "V: %x>\n"};
        int at = type - 16;
        WLINE(w, head[at], headText[at], static_cast<unsigned>(n));
        for (int32_t k = 0; k < n; ++k) {
          int32_t a = qel_decInt(is), b = qel_decInt(is);
          if (type == 16) WLINE(w, elem[at], "'%s,%x'\n", w.text(static_cast<uint32_t>(a)), static_cast<unsigned>(b));
          else if (type == 17) {
            std::string first = w.text(static_cast<uint32_t>(a));
            WLINE(w, elem[at], "'%s,%s'\n", first.c_str(), w.text(static_cast<uint32_t>(b)));
          } else WLINE(w, elem[at], "'%x,%s'\n", static_cast<unsigned>(a), w.text(static_cast<uint32_t>(b)));
        }
        WPLAIN(w, head[at] + 1, "\n");
        break;
      }
      case 18:
        if (!w.fits(n, 13)) return;
        intervals(w, n);
        break;
      default:
        qel::dumpLine(w.cs, w.ps, qel::catfmt(2, 2045, "Unsupported Parameter of type %x at %p\n"),
                      static_cast<unsigned>(code), static_cast<void*>(is->input));
        break;
    }
  }
}

}  // namespace

extern "C" {

int32_t qel_decInstructionSubstream(CompleteStream* cs, OutputStream* printStream, int32_t offset, int32_t trace) {
  if (cs == nullptr || cs->os == nullptr || cs->os->start == nullptr) return 1;
  InputStream* is = cs->os;
  qel_trace_handler* h = cs->trace_handler;
  qel_trace_entering(h, "qel_decInstructionSubstream");
  int terse = h != nullptr && (h->terse & 2) != 0 ? 200 : 0;
  char* entry = is->input;
  if (offset > 0) {
    if (offset > is->eof - is->start) {
      qel_trace_exiting(h, "qel_decInstructionSubstream");
      return 1;
    }
    is->input = is->start + offset;
  }
  char* at = is->input;
  int32_t length = qel_decInt(is);
  if (length == 0 || length < 8 || length > is->eof - at) {
    if (offset > 0) is->input = entry;
    qel_trace_exiting(h, "qel_decInstructionSubstream");
    return 1;
  }
  int32_t number = qel_decInt(is) / 65536;
  qel::TraceLevel level = offset >= 0 ? qel::kFiner : qel::kFinest;
  qel::traceLine(cs, level, "qel_decInstructionSubstream", qel::catfmt(2, 2001, "%x(%x)\n"),
                 static_cast<unsigned>(number), static_cast<unsigned>(length));
  char* parms = nullptr;
  int32_t version = 0;
  char* name = nullptr;
  if (qel_retrieve_instv != nullptr && &inst_htab != nullptr && &inst_htab_l != nullptr)
    name = qel_retrieve_instv(inst_htab, inst_htab_l, number, &parms, &version);
  if (name == nullptr) {
    name = qel::strdupOrDie("UNKNOWN INSTRUCTION");
    parms = nullptr;
  }
  const char* types = parms != nullptr ? parms : "";
  unsigned count = static_cast<unsigned>(strlen(types));
  qel::traceLine(cs, level, "qel_decInstructionSubstream", qel::catfmt(2, 2002, "%s(%x)\n"), name, count);
  bool on = (trace & QEL_DEC_WALK) != 0;
  if (offset >= 0 && on && h != nullptr) {
    int32_t seq = (h->terse & 1) != 0 ? -1 : cs->instnr;
    qel::dumpLine(cs, printStream, qel::catfmt(2, 2003 + terse, "<%3x: Instruction <%s> %x parms>\n"),
                  static_cast<unsigned>(seq), name, count);
    cs->instnr += 1;
  }
  if (offset > 0) {
    char* saved = is->eof;
    is->eof = at + length;
    Walk w{cs, printStream, on, terse};
    walkParameters(w, types);
    is->eof = saved;
  }
  qel_free(name);
  is->input = offset > 0 ? entry : at + length;
  qel_trace_exiting(h, "qel_decInstructionSubstream");
  return 0;
}

int32_t qel_walk_throughI(CompleteStream* cs, OutputStream* printStream) {
  if (cs == nullptr || cs->dict_okay == 0) return 1;
  for (uint32_t i = 0; i < cs->procedure_keyword->used; ++i)
    qel_decInstructionSubstream(cs, printStream, static_cast<int32_t>(cs->procedure_keyword->entries[i].num),
                                QEL_DEC_WALK);
  return 0;
}

}  // extern "C"
