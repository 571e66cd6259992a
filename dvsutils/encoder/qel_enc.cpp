#include "encoder/qel_enc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "util/qel_catalog.h"
#include "encoder/qel_enc_scratch.h"
#include "encoder/qel_encpool.h"
#include "util/qel_memory.h"

namespace {

constexpr int32_t kFirstBuffer = 1000;
constexpr uint32_t kBranchValue = 0x0106;
constexpr uint32_t kLabelValue = 0x0107;
// Byte offsets of the target words in a Branch instruction.
constexpr uint32_t kBranchOffsetWord = 16;
constexpr uint32_t kBranchNumberWord = 20;
constexpr int kOptionalBit = 0x80;

uint32_t pad4(uint32_t n) { return (n + 3u) & ~3u; }

uint32_t wordAt(const OutputStream* os, uint32_t off) {
  uint32_t w;
  memcpy(&w, os->start + off, 4);
  return w;
}

void putWordAt(OutputStream* os, uint32_t off, uint32_t w) { memcpy(os->start + off, &w, 4); }

void bytes(OutputStream* os, const void* p, uint32_t n) {
  if (n == 0) return;
  qel::ensureRoom(os, n);
  memcpy(os->input, p, n);
  os->input += n;
}

void zeros(OutputStream* os, uint32_t n) {
  if (n == 0) return;
  qel::ensureRoom(os, n);
  memset(os->input, 0, n);
  os->input += n;
}

enum Level { kFiner, kFinest, kSevere, kWarning };

// A writer trace: to the handler at its level, or to standard output.
void trace(qel_trace_handler* h, Level level, const char* origin, const char* text) {
  if (h == nullptr) {
    fputs(text, stdout);
    return;
  }
  switch (level) {
    case kFiner: qel_trace_finer(h, origin, text); break;
    case kFinest: qel_trace_finest(h, origin, text); break;
    case kSevere: qel_trace_severe(h, origin, text); break;
    case kWarning: qel_trace_warning(h, origin, text); break;
  }
}

template <typename... A>
void tracef(qel_trace_handler* h, Level level, const char* origin, int number, const char* dflt, A... args) {
  char text[QEL_TRACE_MESSAGE_SIZE];
  snprintf(text, sizeof text, qel::catfmt(3, number, dflt), args...);
  trace(h, level, origin, text);
}

int32_t ref(CompleteStream* cs, const char* text) { return qel_encStringInDictionary(cs, text); }

void traceStringParm(const CompleteStream* cs, const char* text) {
  if (cs->trace_handler != nullptr && (cs->trace_handler->debug & 0x40) != 0)
    fprintf(stderr, qel::catfmt(3, 3003, "parm str %s\n"), text != nullptr ? text : "(nil)");
}

template <typename Array, typename F>
void each(CompleteStream* cs, const Array* a, F f) {
  uint32_t n = a != nullptr ? a->len : 0;
  qel_encInt(cs->os, static_cast<int32_t>(n));
  for (uint32_t i = 0; i < n; ++i) f(a->content[i]);
}

void encQuery(CompleteStream* cs, const qel_table_desc* q) {
  OutputStream* os = cs->os;
  qel_table_desc none{};
  if (q == nullptr) q = &none;
  uint32_t f = q->fixcolentrymap.len, v = q->varcolentrymap.len;
  qel_encInt(os, static_cast<int32_t>(4u * (6u + 2u * f + v)));
  uint32_t table = q->tableid != 0 ? q->tableid : static_cast<uint32_t>(++cs->table_id);
  qel_encInt(os, static_cast<int32_t>(table));
  qel_encInt(os, static_cast<int32_t>(q->scope));
  qel_encInt(os, static_cast<int32_t>(q->nr_rows));
  qel_encInt(os, static_cast<int32_t>(f));
  for (uint32_t i = 0; i < f; ++i) {
    qel_encInt(os, q->fixcolentrymap.column_id[i]);
    qel_encInt(os, ref(cs, q->fixcolentrymap.qualifier != nullptr ? q->fixcolentrymap.qualifier[i] : nullptr));
  }
  qel_encInt(os, static_cast<int32_t>(v));
  for (uint32_t i = 0; i < v; ++i) qel_encInt(os, q->varcolentrymap.column_id[i]);
}

void encSubstream(CompleteStream* cs, CompleteStream* sub) {
  if (sub == nullptr) return;
  qel_close_instruction_stream(sub, nullptr);
  uint32_t l = qel::written(sub->os) - sub->first_WI_offset;
  qel_encInt(cs->os, static_cast<int32_t>(l + 8));
  qel_encInt(cs->os, static_cast<int32_t>(QEL_ENC_KIND_INSTRUCTIONS));
  bytes(cs->os, sub->os->start + sub->first_WI_offset, l);
}

// The position of the label entry named target, or -1.
int64_t findLabel(const CompleteStream* cs, const char* target) {
  for (uint32_t j = 0; target != nullptr && j + 1 < cs->label->used; j += 2) {
    const char* name = static_cast<const char*>(cs->label->entries[j].string);
    if (name != nullptr && strcmp(name, target) == 0) return j;
  }
  return -1;
}

void resolveBranches(CompleteStream* cs, const qel::BranchPlace& place) {
  for (uint32_t b = 0; b < cs->branch->used; ++b) {
    const DictEntry& br = cs->branch->entries[b];
    const char* target = static_cast<const char*>(br.string);
    bool found = false;
    for (uint32_t j = 0; target != nullptr && j + 1 < cs->label->used; j += 2) {
      const char* name = static_cast<const char*>(cs->label->entries[j].string);
      if (name == nullptr || strcmp(name, target) != 0) continue;
      if (br.offset + kBranchNumberWord + 4 <= qel::written(cs->os)) {
        putWordAt(cs->os, br.offset + kBranchNumberWord, cs->label->entries[j].offset);
        putWordAt(cs->os, br.offset + kBranchOffsetWord, cs->label->entries[j + 1].offset);
      }
      found = true;
      break;
    }
    if (!found) {
      // The place of the branch, when the caller knows it, comes first.
      char text[QEL_TRACE_MESSAGE_SIZE];
      snprintf(text, sizeof text, qel::catfmt(3, 3007, "Cannot find label %s\n"), target != nullptr ? target : "");
      std::string line = (place ? place(b) : std::string()) + text;
      trace(cs->trace_handler, kWarning, "qel_close_instruction_stream", line.c_str());
    }
  }
}

}  // namespace

namespace qel {
uint32_t unresolvedBranches(const CompleteStream* cs) {
  uint32_t n = 0;
  for (uint32_t b = 0; b < cs->branch->used; ++b)
    n += findLabel(cs, static_cast<const char*>(cs->branch->entries[b].string)) < 0 ? 1 : 0;
  return n;
}

namespace {
// qel_encStringInDictionary for a scratch text, by its key.
int32_t scratchRef(CompleteStream* cs, const char* text) {
  if (text[0] == '\0') return 0;
  uint32_t index = searchText(cs->dictlookup, cs->dict, text, TextScratch::keyOf(text), _ENTER);
  if (index == cs->dict->used) cs->dict = qel_add_entry(cs->dict, text);
  return static_cast<int32_t>(index + 1);
}
}  // namespace

void encScratchString(CompleteStream* cs, const char* text) {
  traceStringParm(cs, text);
  encWord(cs->os, scratchRef(cs, text));
}

int32_t keyedRef(CompleteStream* cs, TextRefMemo& memo, const char* text, const TextKey& key) {
  if (text[0] == '\0') return 0;
  if (int32_t r = memo.find(cs, text, key); r != 0) return r;
  uint32_t index = searchText(cs->dictlookup, cs->dict, text, &key, _ENTER);
  const auto r = static_cast<int32_t>(index + 1);
  if (index == cs->dict->used) cs->dict = qel_add_entry(cs->dict, text);
  memo.remember(cs, key, r);
  return r;
}

void encKeyedString(CompleteStream* cs, TextRefMemo& memo, const char* text, const TextKey& key) {
  traceStringParm(cs, text);
  encWord(cs->os, keyedRef(cs, memo, text, key));
}

void encBorrowingArray(CompleteStream* cs, const TextScratch& scratch, uint32_t type, const void* array) {
  auto refer = [&](const char* t) { return t != nullptr && scratch.holds(t) ? scratchRef(cs, t) : ref(cs, t); };
  if (type == QEL_CODE_STRING_ARRAY) {
    each(cs, static_cast<const qel_string_array*>(array), [&](const char* t) { encWord(cs->os, refer(t)); });
  } else if (type == QEL_CODE_INT_VARIABLE_ARRAY) {
    each(cs, static_cast<const qel_int_var_array*>(array), [&](const qel_int_var& v) {
      encWord(cs->os, refer(v.key));
      encWord(cs->os, v.num_value);
    });
  } else {
    qel_encParm(cs, static_cast<int>(type), reinterpret_cast<intptr_t>(array));
  }
}

void ensureRoom(OutputStream* os, uint32_t n) {
  int64_t used = os->input - os->start;
  if (used + n <= os->maxSize) return;
  // Ask for at least the present capacity, so the buffer at least doubles.
  int64_t ask = n > static_cast<uint32_t>(os->maxSize) ? n : os->maxSize;
  if (ask > INT32_MAX - used) memory_problem(QEL_MP_NO_MEMORY);
  if (qel_testStream(os, static_cast<int32_t>(ask)) < 0) memory_problem(QEL_MP_NO_MEMORY);
}
}  // namespace qel

extern "C" {

void qel_encInt(OutputStream* os, int32_t value) { bytes(os, &value, 4); }

void qel_encInta(void* address, int32_t value) { memcpy(address, &value, 4); }

void qel_encInterval(OutputStream* os, const qel_SVP* svp) {
  qel_SVP none{};
  bytes(os, svp != nullptr ? svp : &none, sizeof(qel_SVP));
}

void qel_encConst(OutputStream* os, const char* text, int) {
  if (text == nullptr) return;
  uint32_t n = static_cast<uint32_t>(strlen(text));
  bytes(os, text, n);
  zeros(os, pad4(n) - n);
}

void qel_encString(OutputStream* os, const char* text) {
  if (text != nullptr) bytes(os, text, static_cast<uint32_t>(strlen(text)) + 1);
}

void qel_encByteString(OutputStream* os, const void* p, int32_t len) {
  if (p != nullptr && len > 0) bytes(os, p, static_cast<uint32_t>(len));
}

int32_t qel_encStringInDictionary(CompleteStream* cs, const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  uint32_t index = qel_hash_searchd(cs->dictlookup, cs->dict, text, _ENTER);
  if (index == cs->dict->used) cs->dict = qel_add_entry(cs->dict, text);
  return static_cast<int32_t>(index + 1);
}

void qel_encMajVector(OutputStream* os, const char* signature) {
  const char* sig = signature != nullptr ? signature : QEL_ENC_DEFAULT_SIGNATURE;
  uint32_t sigLen = pad4(static_cast<uint32_t>(strlen(sig)));
  time_t now = time(nullptr);
  struct tm t{};
  localtime_r(&now, &t);
  qel_encInt(os, QEL_ENC_HEADER_LEN);
  bytes(os, "QELDVECT", 8);
  qel_encInt(os, 0);  // check word
  qel_encInt(os, 1);
  qel_encInt(os, 0);
  bytes(os, "ENUS", 4);
  for (int i = 0; i < 3; ++i) qel_encInt(os, 0);
  qel_encInt(os, static_cast<int32_t>(sigLen));
  qel_encInt(os, 0);
  qel_encInt(os, (t.tm_year + 1900) * 0x10000 + (t.tm_mon + 1) * 0x100 + t.tm_mday);
  qel_encInt(os, t.tm_hour * 0x1000000 + t.tm_min * 0x10000 + t.tm_sec);
  for (int i = 0; i < 4; ++i) qel_encInt(os, 0);
  qel_encConst(os, sig, 0);
}

void qel_encInstWorkItem(OutputStream* os, const char* signature) {
  qel_encInt(os, static_cast<int32_t>(QEL_ENC_BYTE_ORDER));
  qel_encInt(os, static_cast<int32_t>(QEL_ENC_ASCII));
  qel_encInt(os, 0);  // total length
  qel_encInt(os, static_cast<int32_t>(QEL_ENC_KIND_INSTRUCTIONS));
  qel_encMajVector(os, signature);
}

CompleteStream* qel_new_instruction_stream(const char* signature, qel_trace_handler* handler) {
  CompleteStream* cs = qel_createCStream(kFirstBuffer, handler);
  cs->dict->compute_offset = 1;
  cs->dict = qel_add_entry(cs->dict, "");
  qel_encInstWorkItem(cs->os, signature);
  cs->first_WI_offset = qel::written(cs->os);
  cs->WI_in_work_offset = cs->first_WI_offset;
  return cs;
}

void qel_encSubstreamHeader(CompleteStream* cs) {
  qel_encInt(cs->os, 0);
  qel_encInt(cs->os, static_cast<int32_t>(QEL_ENC_KIND_INSTRUCTIONS));
  cs->procedure_keyword = qel_add_numentry(cs->procedure_keyword, qel::written(cs->os));
  tracef(cs->trace_handler, kFiner, "qel_encSubStreamHeader", 3002, "proc %p\n", static_cast<void*>(cs->os->input));
  qel_encInt(cs->os, 0);
}

void qel_encEventSubstreamHeader(CompleteStream* cs, const char* cluster) {
  qel_encInt(cs->os, 0);
  qel_encInt(cs->os, static_cast<int32_t>(QEL_ENC_KIND_EVENTS));
  qel_encInt(cs->os, ref(cs, cluster));
  qel_encInt(cs->os, 0);
}

void qel_encParm(CompleteStream* cs, int code, intptr_t parm) {
  OutputStream* os = cs->os;
  const void* p = reinterpret_cast<const void*>(parm);
  auto text = [](intptr_t v) { return reinterpret_cast<const char*>(v); };
  switch (code) {
    case QEL_CODE_INT: qel_encInt(os, static_cast<int32_t>(parm)); break;
    case QEL_CODE_INT_ARRAY:
      each(cs, static_cast<const qel_int_array*>(p), [&](int32_t v) { qel_encInt(os, v); });
      break;
    case QEL_CODE_STRING:
      traceStringParm(cs, text(parm));
      qel_encInt(os, ref(cs, text(parm)));
      break;
    case QEL_CODE_STRING_ARRAY:
      each(cs, static_cast<const qel_string_array*>(p), [&](const char* t) { qel_encInt(os, ref(cs, t)); });
      break;
    case QEL_CODE_CHARACTER_CONSTANT: qel_encConst(os, text(parm), 0); break;
    case QEL_CODE_INLINE_STRING: {
      const char* t = text(parm);
      qel_encInt(os, t != nullptr ? static_cast<int32_t>(pad4(static_cast<uint32_t>(strlen(t)))) : 0);
      qel_encConst(os, t, 0);
      break;
    }
    case QEL_CODE_SUBSTREAM: encSubstream(cs, reinterpret_cast<CompleteStream*>(parm)); break;
    case QEL_CODE_VARIABLE: {
      const qel_var* v = static_cast<const qel_var*>(p);
      qel_encInt(os, ref(cs, v != nullptr ? v->key : nullptr));
      qel_encInt(os, v != nullptr ? v->num_value : 0);
      qel_encInt(os, ref(cs, v != nullptr ? v->qualifier : nullptr));
      break;
    }
    case QEL_CODE_VARIABLE_ARRAY:
      each(cs, static_cast<const qel_var_array*>(p), [&](const qel_var& v) {
        qel_encInt(os, ref(cs, v.key));
        qel_encInt(os, v.num_value);
        qel_encInt(os, ref(cs, v.qualifier));
      });
      break;
    case QEL_CODE_INT_VARIABLE: {
      const qel_int_var* v = static_cast<const qel_int_var*>(p);
      qel_encInt(os, ref(cs, v != nullptr ? v->key : nullptr));
      qel_encInt(os, v != nullptr ? v->num_value : 0);
      break;
    }
    case QEL_CODE_INT_VARIABLE_ARRAY:
      each(cs, static_cast<const qel_int_var_array*>(p), [&](const qel_int_var& v) {
        qel_encInt(os, ref(cs, v.key));
        qel_encInt(os, v.num_value);
      });
      break;
    case QEL_CODE_STRING_VARIABLE: {
      const qel_string_var* v = static_cast<const qel_string_var*>(p);
      qel_encInt(os, ref(cs, v != nullptr ? v->key : nullptr));
      qel_encInt(os, ref(cs, v != nullptr ? v->qualifier : nullptr));
      break;
    }
    case QEL_CODE_STRING_VARIABLE_ARRAY:
      each(cs, static_cast<const qel_string_var_array*>(p), [&](const qel_string_var& v) {
        qel_encInt(os, ref(cs, v.key));
        qel_encInt(os, ref(cs, v.qualifier));
      });
      break;
    case QEL_CODE_COMPARITOR_ARRAY:
      each(cs, static_cast<const qel_comparitor_array*>(p), [&](const qel_comparitor& c) {
        qel_encInt(os, c.relation);
        qel_encInt(os, ref(cs, c.left));
        qel_encInt(os, ref(cs, c.right));
        qel_encInt(os, c.value);
      });
      break;
    case QEL_CODE_QUERY: encQuery(cs, static_cast<const qel_table_desc*>(p)); break;
    case QEL_CODE_RELSPEC_ARRAY:
      each(cs, static_cast<const qel_relspec_array*>(p), [&](const qel_relspec& r) {
        qel_encInt(os, ref(cs, r.rel));
        qel_encInt(os, r.dir);
      });
      break;
    case QEL_CODE_COPYSPEC_ARRAY:
      each(cs, static_cast<const qel_copyspec_array*>(p), [&](const qel_copyspec& c) {
        qel_encInt(os, ref(cs, c.source));
        qel_encInt(os, ref(cs, c.dest));
      });
      break;
    case QEL_CODE_INTERVAL_ARRAY:
      each(cs, static_cast<const qel_interval*>(p), [&](const qel_SVP& s) { qel_encInterval(os, &s); });
      break;
    case QEL_CODE_VARMAP_ARRAY:
      each(cs, static_cast<const qel_varmap_array*>(p), [&](const qel_varmap& m) {
        qel_encInt(os, m.value);
        qel_encInt(os, ref(cs, m.map));
      });
      break;
    case QEL_CODE_EVENTDESC_ARRAY:
      each(cs, static_cast<const qel_eventdesc_array*>(p), [&](const qel_eventdesc& e) {
        qel_encInt(os, e.type);
        qel_encInt(os, ref(cs, e.qualifier));
      });
      break;
    default:
      break;  // optional codes, tables, superstrings and unknown codes write nothing
  }
}

void qel_gen_instv(CompleteStream* cs, const char* name, va_list args) {
  if (cs->write_header != 0) qel_encSubstreamHeader(cs);
  char buf[QEL_ENTRY_NAME_LEN + 2];
  snprintf(buf, sizeof buf, "%s", name != nullptr ? name : "");
  char* parms = nullptr;
  int32_t version = 1;
  int32_t value = qel_retrieve_inst(inst_htab, buf, &parms, nullptr, &version);
  if (value == 0) abort();
  if (value == static_cast<int32_t>(kBranchValue) || value == static_cast<int32_t>(kLabelValue)) {
    trace(cs->trace_handler, kSevere, "_qel_gen_inst",
          qel_catgets(qel_catalog, 3, 3004, "Branch Label are not supported in call mode\n"));
    abort();
  }
  uint32_t start = qel::written(cs->os);
  qel_encInt(cs->os, 0);
  qel_encInt(cs->os, static_cast<int32_t>((static_cast<uint32_t>(value) << 16) + static_cast<uint32_t>(version)));
  for (const char* c = parms; c != nullptr && *c != '\0'; ++c) {
    intptr_t parm = va_arg(args, intptr_t);
    int code = static_cast<unsigned char>(*c);
    if ((code & kOptionalBit) != 0 && code != 255) continue;
    qel_encParm(cs, code, parm);
  }
  uint32_t end = qel::written(cs->os);
  putWordAt(cs->os, start, end - start);
  putWordAt(cs->os, cs->first_WI_offset, end - cs->first_WI_offset);
  if (cs->write_header != 0) {
    cs->WI_in_work_offset = end;
    cs->write_header = 0;
  }
  ++cs->instnr;
}

void _qel_gen_inst(CompleteStream* cs, const char* name, ...) {
  va_list args;
  va_start(args, name);
  qel_gen_instv(cs, name, args);
  va_end(args);
}

void qel_enc_set_variable(CompleteStream* cs, const char* key, int32_t value, const char* qualifier) {
  qel_var_array* a = qel_createQelVarArray(1);
  a->len = 1;
  a->content[0] = qel_var{const_cast<char*>(key), value, const_cast<char*>(qualifier)};
  _qel_gen_inst(cs, "SetVariable", reinterpret_cast<intptr_t>(a));
  qel_free(a);
}

void qel_enc_add_by_name(CompleteStream* cs, const char* name) {
  qel_string_array* a = qel_createQelStringArray(1);
  a->len = 1;
  a->content[0] = const_cast<char*>(name);
  _qel_gen_inst(cs, "AddByName", reinterpret_cast<intptr_t>(a));
  qel_free(a);
}

void qel_enc_copy_variable(CompleteStream* cs, const char* source, const char* dest) {
  qel_copyspec_array* a = qel_createQelCopySpecArray(1);
  a->len = 1;
  a->content[0] = qel_copyspec{const_cast<char*>(source), const_cast<char*>(dest)};
  _qel_gen_inst(cs, "CopyVariable", reinterpret_cast<intptr_t>(a));
  qel_free(a);
}

void qel_encDict(OutputStream* os, Dictionary* dict, qel_trace_handler* handler) {
  uint32_t n = dict->used;
  uint32_t s = 0;
  if (n > 0) {
    const DictEntry& last = dict->entries[n - 1];
    s = last.offset + (last.string != nullptr ? static_cast<uint32_t>(strlen(static_cast<char*>(last.string))) : 0) + 1;
  }
  uint32_t raw = 20 + 8 * n + s;
  uint32_t l = pad4(raw);
  tracef(handler, kFinest, "qel_encDict", 3001, "Dict str %d, off/len %d,%d, clen %x, pad %x\n", static_cast<int>(n),
         static_cast<int>(8 * n + 20), static_cast<int>(s), l, l - raw);
  qel::ensureRoom(os, l);
  qel_encInt(os, static_cast<int32_t>(l));
  qel_encInt(os, static_cast<int32_t>(QEL_ENC_KIND_DICTIONARY));
  qel_encInt(os, static_cast<int32_t>(n + 1));
  auto pair = [&](uint32_t i) {
    const DictEntry& e = dict->entries[i];
    qel_encInt(os, static_cast<int32_t>(e.offset));
    qel_encInt(os, e.string != nullptr ? static_cast<int32_t>(strlen(static_cast<char*>(e.string))) : 0);
  };
  if (n > 0) pair(0);
  else zeros(os, 8);
  for (uint32_t i = 0; i < n; ++i) pair(i);
  for (uint32_t i = 0; i < n; ++i) {
    const char* t = static_cast<const char*>(dict->entries[i].string);
    qel_encString(os, t != nullptr ? t : "");
  }
  zeros(os, pad4(qel::written(os)) - qel::written(os));
}

void qel_endWorkItem(OutputStream* os, qel_fileDesc* fd) {
  uint32_t len = qel::written(os);
  putWordAt(os, QEL_ENC_OFF_LENGTH, len);
  putWordAt(os, QEL_ENC_OFF_CHECK, 0);
  uint32_t x = 0;
  for (uint32_t off = 0; off + 4 <= len; off += 4) x ^= wordAt(os, off);
  putWordAt(os, QEL_ENC_OFF_CHECK, x);
  if (fd != nullptr) qel_sendStream(os, fd);
}

void qel_close_instruction_stream(CompleteStream* cs, qel_fileDesc* fd) { qel::closeInstructionStream(cs, fd, nullptr); }

}  // extern "C"

namespace qel {

void closeInstructionStream(CompleteStream* cs, qel_fileDesc* fd, const BranchPlace& place) {
  cs->dict = qel_add_entry(cs->dict, cs->procedure_name != nullptr ? cs->procedure_name : "MAIN");
  uint32_t r = cs->dict->used;  // index + 1
  tracef(cs->trace_handler, kFiner, "qel_close_instruction_stream", 3005, "Proc name %s at %d (subs %d times)\n",
         cs->procedure_name, static_cast<int>(r), static_cast<int>(cs->procedure_keyword->used));
  for (uint32_t i = 0; i < cs->procedure_keyword->used; ++i) {
    uint32_t off = static_cast<uint32_t>(cs->procedure_keyword->entries[i].num);
    tracef(cs->trace_handler, kFinest, "qel_close_instruction_stream", 3006, "substitute at %p with %d\n",
           static_cast<void*>(cs->os->start + off), static_cast<int>(r));
    putWordAt(cs->os, off, r);
  }
  resolveBranches(cs, place);
  qel_encDict(cs->os, cs->dict, cs->trace_handler);
  qel_endWorkItem(cs->os, fd);
}

}  // namespace qel
