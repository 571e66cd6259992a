// Reading an instruction's parameters from the command text onto the
// parameter stack, one entry per parameter code.
#include <stdlib.h>
#include <string.h>

#include "encoder/qel_enc_scratch.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "util/qel_hash_index.h"
#include "util/qel_memory.h"
#include "encoder/qel_operand.h"

namespace {

constexpr int kOptionalBit = QEL_CODE_OPTIONAL;
constexpr int kDebugParms = 0x40;

// One parameter being read: the readers share the stream and the handle.
struct Reader {
  InputStream* is;
  InstructionHandle* ih;

  qel_varstring* next() { return qel_NextToken(is, ih, QEL_CODE_STRING, 0); }
  // Literals are read in place; variables, stems and faults take the
  // general readers, which report.
  bool integer(qel_varstring* tok, int32_t& out) {
    qel::Literal lit;
    if (tok != nullptr && tok->value[0] != '\0' && qel::literal(tok, &lit) == QEL_VS_NUMBER) {
      out = lit.number;
      return true;
    }
    qel_int v = qel_getIntVar(ih, is, tok);
    out = static_cast<int32_t>(v.value);
    return v.valid == 1;
  }
  bool integer(int32_t& out) { return integer(next(), out); }
  // A private copy of a string value, or null when it cannot be read.
  char* string(qel_varstring* tok) {
    qel::Literal lit;
    if (tok != nullptr && tok->value[0] != '\0' && qel::literal(tok, &lit) == QEL_VS_STRING) {
      // Filled at once: plain malloc, which its later qel_free matches.
      auto* s = static_cast<char*>(malloc(lit.len + 1));
      if (s == nullptr) memory_problem(QEL_MP_NO_MEMORY);
      memcpy(s, lit.text, lit.len);
      s[lit.len] = '\0';
      // The text is most likely looked up in the vector's dictionary when the
      // instruction is written: start fetching its index slot now.
      if (ih->cs != nullptr) qel::prefetchText(ih->cs->dictlookup, s);
      return s;
    }
    qel_anyvar* v = qel_getStrVar(ih, is, tok);
    if (v == nullptr) return nullptr;
    char* s = qel_getString(ih, v);
    qel_deleteAnyVar(v);
    return s;
  }
  bool string(char*& out) { return (out = string(next())) != nullptr; }
  // string(), but a literal's text is borrowed from the scratch (for an
  // array that releaseBorrowingArray releases).
  char* text(qel_varstring* tok) {
    qel::Literal lit;
    if (tok != nullptr && tok == ih->token && tok->value[0] != '\0' &&
        qel::literal(tok, ih->token_len, &lit) == QEL_VS_STRING) {
      char* s = qel::scratchOf(ih).add(lit.text, lit.len);
      if (ih->cs != nullptr) qel::prefetchText(ih->cs->dictlookup, qel::TextScratch::keyOf(s));
      return s;
    }
    return string(tok);
  }
  bool text(char*& out) { return (out = text(next())) != nullptr; }
  // A count no larger than the values the rest of the text (and the
  // pending tokens) could still give: each value takes at least one byte.
  bool count(qel_varstring* tok, int32_t& n) {
    qel::Literal lit;
    if (tok != nullptr && tok->value[0] != '\0' && qel::literal(tok, &lit) == QEL_VS_NUMBER) {
      n = lit.number;
      qel::encReport(ih, qel::kEncFiner, "qel_getArrayCounterVar", 5, 5204, "Array Counter is %d\n", n);
    } else {
      n = qel_getArrayCounterVar(ih, tok);
    }
    return bounded(n);
  }
  // n items, each taking at least one byte, fit into what is left to read.
  bool bounded(int64_t n) {
    if (n < 0) return false;
    int64_t left = ih->varheap != nullptr ? ih->varheap->used : 0;
    for (InputStream* s = is; s != nullptr; s = s->extIs) left += s->eof - s->input;
    if (n > left) {
      qel::abortVariableOperation(ih, -1);
      return false;
    }
    return true;
  }
  void debug(int number, const char* dflt, int n) {
    qel::encDebug(ih, kDebugParms, "qel_encode_tvs_parms", 6, number, dflt, n);
  }
};

// Reads n elements with read(element) into a new array of room n; null when
// one cannot be read (the array built so far released with del).
template <typename A, typename E, typename F, typename D>
A* readArray(A* (*create)(uint32_t), D del, int32_t n, F read) {
  A* a = create(static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    E e{};
    bool ok = read(e);
    a->content[i] = e;
    ++a->len;  // a half-read element is released with the array
    if (!ok) {
      del(a);
      return nullptr;
    }
  }
  return a;
}

void deleteIntArray(qel_int_array* a) { qel_free(a); }
// Releases an array of code read with Reader::text.
auto releaseBorrowing(InstructionHandle* ih, int code) {
  return [ih, code](void* a) { qel::releaseBorrowingArray(ih, static_cast<uint32_t>(code), a); };
}
void deleteInterval(qel_interval* a) { qel_free(a); }

bool readQuery(Reader& r, qel_varstring* tok, qel_table_desc*& out) {
  qel_table_desc* q = qel_createQelTableDesc();
  out = q;
  int32_t v;
  if (!r.integer(tok, v)) return false;
  q->tableid = static_cast<uint32_t>(v);
  r.debug(6016, "Query id=%x\n", v);
  if (!r.integer(v)) return false;
  q->scope = static_cast<uint32_t>(v);
  r.debug(6017, "Query scope=%x\n", v);
  if (!r.integer(v)) return false;
  q->nr_rows = static_cast<uint32_t>(v);
  int32_t f;
  if (!r.count(r.next(), f)) return false;
  r.debug(6018, "Query %d fixed cols\n", f);
  qel_addFixColEntryMap(q, static_cast<uint32_t>(f));
  q->fixcolentrymap.len = 0;
  for (int32_t i = 0; i < f; ++i) {
    int32_t id;
    if (!r.integer(id)) return false;
    char* qual;
    if (!r.string(qual)) return false;
    if (qual[0] == '\0') {
      qel_free(qual);
      qual = nullptr;
    }
    q->fixcolentrymap.column_id[i] = id;
    q->fixcolentrymap.qualifier[i] = qual;
    q->fixcolentrymap.len = static_cast<uint32_t>(i + 1);
  }
  int32_t vc;
  if (!r.count(r.next(), vc)) return false;
  qel_addVarColEntryMap(q, static_cast<uint32_t>(vc));
  q->varcolentrymap.len = 0;
  for (int32_t i = 0; i < vc; ++i) {
    int32_t id;
    if (!r.integer(id)) return false;
    q->varcolentrymap.column_id[i] = id;
    q->varcolentrymap.len = static_cast<uint32_t>(i + 1);
  }
  return true;
}

// One cell per column into a new record; the first value from *first.
qel_int_var_array* readCells(Reader& r, const ColEntryMap& cols, qel_varstring** first) {
  return readArray<qel_int_var_array, qel_int_var>(
      qel_createQelIntVarArray, qel_deleteQelIntVarArray, static_cast<int32_t>(cols.len),
      [&, i = 0u](qel_int_var& cell) mutable {
        qel_varstring* tok = *first != nullptr ? *first : r.next();
        *first = nullptr;
        bool text = (cols.column_id[i++] & 1) != 0;
        if (text) return (cell.key = r.string(tok)) != nullptr;
        return r.integer(tok, cell.num_value);
      });
}

// The rows of the query on top of the stack.
bool readTable(Reader& r, qel_varstring* tok) {
  if (qel_stack_gettopi(r.ih) != 15) return false;
  const auto* q = static_cast<const qel_table_desc*>(qel_stack_gettop(r.ih));
  // Every row takes at least its group count: a row count beyond the text
  // left is refused before anything is read.
  int64_t pending = tok != nullptr ? 1 : 0;  // the first row's token, already read
  if (q->nr_rows > pending && !r.bounded(static_cast<int64_t>(q->nr_rows) - pending)) return false;
  qel_varstring* first = tok;
  for (uint32_t row = 0; row < q->nr_rows; ++row) {
    qel_int_var_array* fixed = readCells(r, q->fixcolentrymap, &first);
    if (fixed == nullptr) return false;
    qel_stack_store(r.ih, fixed, QEL_CODE_INT_VARIABLE_ARRAY);
    int32_t groups;
    qel_varstring* g = first != nullptr ? first : r.next();
    first = nullptr;
    if (!r.integer(g, groups)) return false;
    // Groups without variable columns read nothing: the text left bounds
    // their count all the same, so memory stays in proportion to the text.
    if (groups > 0 && !r.bounded(groups)) return false;
    for (int32_t k = 0; k < groups; ++k) {
      qel_int_var_array* cells = readCells(r, q->varcolentrymap, &first);
      if (cells == nullptr) return false;
      qel_stack_store(r.ih, cells, QEL_CODE_INT_VARIABLE_ARRAY);
    }
    qel_stack_store(r.ih, reinterpret_cast<void*>(static_cast<intptr_t>(groups)), QEL_CODE_INT);
  }
  return true;
}

// Reads one parameter of code from its first token; false when it fails.
bool readParameter(Reader& r, int code, qel_varstring* tok) {
  InstructionHandle* ih = r.ih;
  int32_t n = 0;
  auto push = [&](void* data) {
    qel_stack_store(ih, data, static_cast<uint32_t>(code));
    return true;
  };
  // An array whose texts may be borrowed from the scratch.
  auto pushBorrowing = [&](void* data) {
    qel::stackBorrowingArray(ih, data, static_cast<uint32_t>(code));
    return true;
  };
  switch (code) {
    case QEL_CODE_INT: {
      int32_t v;
      return r.integer(tok, v) && push(reinterpret_cast<void*>(static_cast<intptr_t>(v)));
    }
    case QEL_CODE_INT_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6010, "Int Array %d\n", n);
      auto* a = readArray<qel_int_array, int32_t>(qel_createQelIntArray, deleteIntArray, n,
                                                  [&](int32_t& e) { return r.integer(e); });
      return a != nullptr && push(a);
    }
    case QEL_CODE_STRING:
    case QEL_CODE_INLINE_STRING: {
      // The token was just read: its length is known.
      qel::Literal lit;
      if (tok != nullptr && tok == ih->token && tok->value[0] != '\0' &&
          qel::literal(tok, ih->token_len, &lit) == QEL_VS_STRING) {
        // The stack borrows a literal's text until the instruction is written.
        const char* s = qel::stackText(ih, lit.text, lit.len, static_cast<uint32_t>(code), code == QEL_CODE_STRING);
        if (code == QEL_CODE_INLINE_STRING)
          qel::encDebug(ih, kDebugParms, "qel_encode_tvs_parms", 6, 6012, "Inline String %s\n", s);
        return true;
      }
      char* s = r.string(tok);
      if (s == nullptr) return false;
      if (code == QEL_CODE_INLINE_STRING)
        qel::encDebug(ih, kDebugParms, "qel_encode_tvs_parms", 6, 6012, "Inline String %s\n", s);
      return push(s);
    }
    case QEL_CODE_STRING_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6011, "Str Array %d\n", n);
      auto* a = readArray<qel_string_array, char*>(qel_createQelStringArray, releaseBorrowing(ih, code), n,
                                                   [&](char*& e) { return r.text(e); });
      return a != nullptr && pushBorrowing(a);
    }
    case QEL_CODE_SUBSTREAM:
      return true;  // the token names the procedure read by AddGlobalProcedure's own statement
    case QEL_CODE_VARIABLE_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6013, "Var Array %d\n", n);
      auto* a = readArray<qel_var_array, qel_var>(qel_createQelVarArray, qel_deleteQelVarArray, n, [&](qel_var& e) {
        return r.string(e.key) && r.integer(e.num_value) && r.string(e.qualifier);
      });
      return a != nullptr && push(a);
    }
    case QEL_CODE_INT_VARIABLE_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6014, "IntVar Array %d\n", n);
      auto* a = readArray<qel_int_var_array, qel_int_var>(qel_createQelIntVarArray, releaseBorrowing(ih, code), n,
                                                          [&](qel_int_var& e) { return r.text(e.key) && r.integer(e.num_value); });
      return a != nullptr && pushBorrowing(a);
    }
    case QEL_CODE_STRING_VARIABLE_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6015, "StrngVar Array %d\n", n);
      auto* a = readArray<qel_string_var_array, qel_string_var>(
          qel_createQelStringVarArray, qel_deleteQelStringVarArray, n,
          [&](qel_string_var& e) { return r.string(e.key) && r.string(e.qualifier); });
      return a != nullptr && push(a);
    }
    case QEL_CODE_COMPARITOR_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6030, "Comparitors %d\n", n);
      qel_comparitor_array* a = qel_createQelComparitorArray(static_cast<uint32_t>(n));
      a->len = 0;
      for (int32_t i = 0; i < n; ++i) {
        qel_comparitor& c = a->content[i];
        ++a->len;
        if (!(r.integer(c.relation) && r.string(c.left) && r.string(c.right) && r.integer(c.value))) {
          qel_deleteQelComparitorArray(a);
          return false;
        }
      }
      return push(a);
    }
    case QEL_CODE_QUERY: {
      qel_table_desc* q = nullptr;
      if (tok == nullptr || !readQuery(r, tok, q)) {
        qel::deleteQuery(q);
        return false;
      }
      return push(q);
    }
    case QEL_CODE_RELSPEC_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6021, "RelSpecArray %d\n", n);
      auto* a = readArray<qel_relspec_array, qel_relspec>(qel_createQelRelSpecArray, qel_deleteQelRelSpecArray, n,
                                                          [&](qel_relspec& e) { return r.string(e.rel) && r.integer(e.dir); });
      return a != nullptr && push(a);
    }
    case QEL_CODE_COPYSPEC_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6022, "CopySpecArray %d\n", n);
      auto* a = readArray<qel_copyspec_array, qel_copyspec>(
          qel_createQelCopySpecArray, qel_deleteQelCopySpecArray, n,
          [&](qel_copyspec& e) { return r.string(e.source) && r.string(e.dest); });
      return a != nullptr && push(a);
    }
    case QEL_CODE_INTERVAL_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6032, "Intervals %d\n", n);
      auto* a = readArray<qel_interval, qel_SVP>(qel_createQelInterval, deleteInterval, n, [&](qel_SVP& e) {
        for (int32_t& w : e.arr)
          if (!r.integer(w)) return false;
        return true;
      });
      return a != nullptr && push(a);
    }
    case QEL_CODE_VARMAP_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6023, "VarMapArray %d\n", n);
      auto* a = readArray<qel_varmap_array, qel_varmap>(qel_createQelVarMapArray, qel_deleteQelVarMapArray, n,
                                                        [&](qel_varmap& e) { return r.integer(e.value) && r.string(e.map); });
      return a != nullptr && push(a);
    }
    case QEL_CODE_EVENTDESC_ARRAY: {
      if (!r.count(tok, n)) return false;
      r.debug(6031, "EventDescArray %d\n", n);
      auto* a = readArray<qel_eventdesc_array, qel_eventdesc>(
          qel_createQelEventDescArray, qel_deleteQelEventDescArray, n,
          [&](qel_eventdesc& e) { return r.integer(e.type) && r.string(e.qualifier); });
      return a != nullptr && push(a);
    }
    case QEL_CODE_TABLE:
      return readTable(r, tok);
    case QEL_CODE_SUPERSTRING: {
      if (tok == nullptr) return false;
      qel::encDebug(ih, kDebugParms, "qel_encode_tvs_parms", 6, 6031, "Superstring %s\n", tok->value);
      ++tok->ref;  // shared with the token buffer
      return push(tok);
    }
    default:
      qel::encReportAt(ih, qel::kEncSevere, "qel_encode_tvs_parms", qel::tokenPlace(ih), 6, 6025, "Unknown parm %x\n",
                       static_cast<unsigned>(code));
      return true;
  }
}

}  // namespace

extern "C" {

int qel_encode_tvs_parms(InputStream* is, InstructionHandle* ih, uint32_t inst, const char* parms) {
  return qel::encodeParmsFrom(is, ih, inst, parms, 0, false, nullptr);
}

}  // extern "C"

namespace qel {
int encodeParmsFrom(InputStream* is, InstructionHandle* ih, uint32_t inst, const char* parms, int pos, bool fFirstRead,
                    qel_varstring* first) {
  Reader r{is, ih};
  for (const char* p = parms != nullptr ? parms + pos : nullptr; p != nullptr && *p != '\0'; ++p, ++pos) {
    int code = static_cast<unsigned char>(*p);
    if (code != QEL_CODE_UNKNOWN && (code & kOptionalBit) != 0) {
      code &= ~kOptionalBit;
      if (qel_global_test_optional_parm(inst, pos, ih->stack) != 0) return 0;
    }
    qel_varstring* tok = fFirstRead ? first : qel_NextToken(is, ih, code, 0);
    fFirstRead = false;
    qel::encDebug(ih, kDebugParms, "qel_encode_tvs_parms", 6, 6009, "Next Parm %d = %s\n", pos,
                  tok != nullptr ? tok->value : "");
    if (!readParameter(r, code, tok)) return -1;
  }
  return 0;
}
}  // namespace qel
