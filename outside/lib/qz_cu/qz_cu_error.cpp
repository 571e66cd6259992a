// Error objects, the per-thread current error and message rendering.
#include <nl_types.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qz_cu.h"
#include "qz_cu_ext.h"
#include "qz_cu_format.h"

namespace {

// Raised by newError and lowered by freeError, so it returns to its earlier value once the errors
// made since have been released.
std::atomic<long> g_liveErrors{0};

// A null text stays null and is no failure. ok is only ever set to false, so a caller can copy
// several texts and test it once.
char* dupText(const char* s, bool& ok) {
  if (s == nullptr) return nullptr;
  char* d = strdup(s);
  if (d == nullptr) ok = false;
  return d;
}

// The zeroed memory matters: freeError can take the object at once, with null texts and no values.
cu_error_t* newError() {
  auto* e = static_cast<cu_error_t*>(calloc(1, sizeof(cu_error_t)));
  if (e != nullptr) ++g_liveErrors;
  return e;
}

void freeError(cu_error_t* e) {
  if (e == nullptr) return;
  // Only text values own memory. cu_arg_cnt must not run ahead of the entries filled in, or this
  // loop would free pointers the error does not own.
  for (uint32_t i = 0; i < e->cu_arg_cnt; ++i)
    if (e->cu_args[i].cu_arg_type == CU_ARG_CHAR_STR) free(e->cu_args[i].cu_arg_value.cu_str);
  free(e->cu_args);
  free(e->cu_qvdr_id);
  free(e->cu_msg_cat);
  free(e->cu_msg_default);
  free(e);
  --g_liveErrors;
}

// The thread's current error; null stands for "no error".
struct CurrentError {
  cu_error_t* err = nullptr;
  // Runs at thread exit, so a thread need not reset its error before it ends.
  ~CurrentError() { freeError(err); }
};
thread_local CurrentError t_current;

// Text between conversions, where "%%" stands for one "%".
void appendLiteral(std::string& out, const char* s, size_t n) {
  // Stops once the message is one byte over the limit, which is the byte capMessage needs to look
  // at. "50%%" comes out as "50%".
  for (size_t i = 0; i < n && out.size() <= CU_MAX_MESSAGE_BYTES; ++i) {
    out += s[i];
    if (s[i] == '%' && i + 1 < n && s[i + 1] == '%') ++i;
  }
}

// Cuts a message to CU_MAX_MESSAGE_BYTES, never inside a UTF-8 sequence.
void capMessage(std::string& out) {
  if (out.size() <= CU_MAX_MESSAGE_BYTES) return;
  // out[n] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // lies inside a character, so n steps back to the lead byte, which is then dropped too.
  size_t n = CU_MAX_MESSAGE_BYTES;
  while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
  out.resize(n);
}

}  // namespace

extern "C" {

int cu_dup_error_1(const cu_error_t* pError, cu_error_t** ppDup) {
  if (ppDup == nullptr) return CU_EINVAL_ARG;
  *ppDup = nullptr;
  if (pError == nullptr) return CU_EINVAL_ARG;
  cu_error_t* d = newError();
  if (d == nullptr) return CU_ENOMEM;
  bool ok = true;
  d->cu_error_id = pError->cu_error_id;
  d->cu_msg_set = pError->cu_msg_set;
  d->cu_msg_num = pError->cu_msg_num;
  d->cu_qvdr_id = dupText(pError->cu_qvdr_id, ok);
  d->cu_msg_cat = dupText(pError->cu_msg_cat, ok);
  d->cu_msg_default = dupText(pError->cu_msg_default, ok);
  if (ok && pError->cu_arg_cnt > 0) {
    d->cu_args = static_cast<cu_arg_t*>(calloc(pError->cu_arg_cnt, sizeof(cu_arg_t)));
    if (d->cu_args == nullptr) {
      ok = false;
    } else {
      for (uint32_t i = 0; i < pError->cu_arg_cnt; ++i) {
        // The plain copy still shares the source's text pointer. A text value gets its own copy
        // before the count takes the entry in, because freeError would otherwise free the source's
        // text.
        d->cu_args[i] = pError->cu_args[i];
        if (d->cu_args[i].cu_arg_type == CU_ARG_CHAR_STR)
          d->cu_args[i].cu_arg_value.cu_str = dupText(pError->cu_args[i].cu_arg_value.cu_str, ok);
        d->cu_arg_cnt = i + 1;
      }
    }
  }
  if (!ok) {
    freeError(d);
    return CU_ENOMEM;
  }
  *ppDup = d;
  return CU_OK;
}

void cu_rel_error_1(cu_error_t* pError) { freeError(pError); }

int cu_vpkg_error_1(cu_error_t** ppError, int32_t error_id, const char* qvdr_id, const char* msg_cat,
                    int32_t msg_set, int32_t msg_num, const char* msg_default, va_list pArg) {
  if (ppError == nullptr) return CU_EINVAL_ARG;
  *ppError = nullptr;
  std::vector<qz_cu::Conversion> convs;
  std::vector<cu_arg_type_t> types;
  // Parsed first, because the types found in the text are the only guide to what the caller passed
  // in pArg.
  if (!qz_cu::parseConversions(msg_default, convs) || !qz_cu::valueTypes(convs, types))
    return CU_EINVAL_ARG;
  cu_error_t* e = newError();
  if (e == nullptr) return CU_ENOMEM;
  bool ok = true;
  e->cu_error_id = error_id;
  e->cu_msg_set = msg_set;
  e->cu_msg_num = msg_num;
  e->cu_qvdr_id = dupText(qvdr_id, ok);
  e->cu_msg_cat = dupText(msg_cat, ok);
  e->cu_msg_default = dupText(msg_default, ok);
  if (ok && !types.empty()) {
    e->cu_args = static_cast<cu_arg_t*>(calloc(types.size(), sizeof(cu_arg_t)));
    if (e->cu_args == nullptr) ok = false;
  }
  va_list ap;
  // Reads from a copy, as va_arg on pArg itself could move the caller's list on platforms where
  // va_list is an array type.
  va_copy(ap, pArg);
  // Stops after the first text that cannot be copied. That entry is still counted, and freeing its
  // null pointer does nothing.
  for (size_t i = 0; ok && i < types.size(); ++i) {
    cu_arg_t& a = e->cu_args[i];
    a.cu_arg_type = types[i];
    switch (types[i]) {
      case CU_ARG_INT32: a.cu_arg_value.cu_int32 = va_arg(ap, int32_t); break;
      case CU_ARG_UINT32: a.cu_arg_value.cu_uint32 = va_arg(ap, uint32_t); break;
      case CU_ARG_INT64: a.cu_arg_value.cu_int64 = va_arg(ap, int64_t); break;
      case CU_ARG_UINT64: a.cu_arg_value.cu_uint64 = va_arg(ap, uint64_t); break;
      case CU_ARG_DOUBLE: a.cu_arg_value.cu_double = va_arg(ap, double); break;
      // A char passed through "..." arrives promoted to int.
      case CU_ARG_CHAR: a.cu_arg_value.cu_int32 = va_arg(ap, int); break;
      case CU_ARG_CHAR_STR: {
        const char* s = va_arg(ap, const char*);
        a.cu_arg_value.cu_str = dupText(s == nullptr ? "(null)" : s, ok);
        break;
      }
      case CU_ARG_PTR: a.cu_arg_value.cu_ptr = va_arg(ap, const void*); break;
    }
    e->cu_arg_cnt = uint32_t(i + 1);
  }
  va_end(ap);
  if (!ok) {
    freeError(e);
    return CU_ENOMEM;
  }
  *ppError = e;
  return CU_OK;
}

int cu_pkg_error_1(cu_error_t** ppError, int32_t error_id, const char* qvdr_id, const char* msg_cat,
                   int32_t msg_set, int32_t msg_num, const char* msg_default, ...) {
  va_list ap;
  va_start(ap, msg_default);
  int rc = cu_vpkg_error_1(ppError, error_id, qvdr_id, msg_cat, msg_set, msg_num, msg_default, ap);
  va_end(ap);
  return rc;
}

int cu_get_error_1(cu_error_t** ppError) {
  if (ppError == nullptr) return CU_EINVAL_ARG;
  // The caller gets a copy to release with cu_rel_error_1, not the thread's own object. With no
  // error set, it gets an empty one with id 0.
  if (t_current.err != nullptr) return cu_dup_error_1(t_current.err, ppError);
  return cu_pkg_error_1(ppError, 0, nullptr, nullptr, 0, 0, "");
}

int cu_vset_error_1(int32_t error_id, const char* qvdr_id, const char* msg_cat, int32_t msg_set,
                    int32_t msg_num, const char* msg_default, va_list pArg) {
  cu_error_t* e = nullptr;
  int rc = cu_vpkg_error_1(&e, error_id, qvdr_id, msg_cat, msg_set, msg_num, msg_default, pArg);
  freeError(t_current.err);
  // e is null when packaging failed, so the thread is then left with no current error.
  t_current.err = e;
  // Handing error_id back lets a caller set the error and return its code in one statement; -1
  // stands for lack of memory.
  return rc == CU_ENOMEM ? -1 : error_id;
}

int cu_set_error_1(int32_t error_id, const char* qvdr_id, const char* msg_cat, int32_t msg_set,
                   int32_t msg_num, const char* msg_default, ...) {
  va_list ap;
  va_start(ap, msg_default);
  int rc = cu_vset_error_1(error_id, qvdr_id, msg_cat, msg_set, msg_num, msg_default, ap);
  va_end(ap);
  return rc;
}

int cu_pset_error_1(const cu_error_t* pError) {
  if (pError == nullptr) return CU_EINVAL_ARG;
  cu_error_t* e = nullptr;
  const int rc = cu_dup_error_1(pError, &e);
  if (rc != CU_OK) return rc;
  // The old error goes only once the copy exists, so a failed copy leaves it in place.
  freeError(t_current.err);
  t_current.err = e;
  return CU_OK;
}

void cu_reset_error_1(void) {
  freeError(t_current.err);
  t_current.err = nullptr;
}

int cu_get_error_message_1(const cu_error_t* pError, char** ppText) {
  if (ppText == nullptr) return CU_EINVAL_ARG;
  *ppText = nullptr;
  if (pError == nullptr) return CU_EINVAL_ARG;
  const char* text = pError->cu_msg_default != nullptr ? pError->cu_msg_default : "";
  std::vector<qz_cu::Conversion> convs;
  // The default text must parse even when a catalog text replaces it below, since its value types
  // decide whether that text is accepted.
  if (!qz_cu::parseConversions(text, convs)) return CU_EINVAL_ARG;
  std::string fromCatalog;
  if (pError->cu_msg_cat != nullptr && pError->cu_msg_cat[0] != '\0') {
    nl_catd cat = catopen(pError->cu_msg_cat, NL_CAT_LOCALE);
    if (cat != reinterpret_cast<nl_catd>(-1)) {
      const char* t = catgets(cat, pError->cu_msg_set, pError->cu_msg_num, nullptr);
      // Copied because the text belongs to the catalog and may not outlive catclose.
      if (t != nullptr) fromCatalog = t;
      catclose(cat);
    }
  }
  // A catalog text is used only when its conversions match the default's.
  if (!fromCatalog.empty()) {
    std::vector<qz_cu::Conversion> catConvs;
    std::vector<cu_arg_type_t> a, b;
    if (qz_cu::parseConversions(fromCatalog.c_str(), catConvs) && qz_cu::valueTypes(catConvs, a) &&
        qz_cu::valueTypes(convs, b) && a == b) {
      text = fromCatalog.c_str();
      // text and convs must change together: begin and end are offsets into the text they were
      // parsed from.
      convs = catConvs;
    }
  }
  std::string out;
  size_t at = 0;
  char buf[512];
  for (const qz_cu::Conversion& c : convs) {
    if (out.size() > CU_MAX_MESSAGE_BYTES) break;
    // For "id %d." the conversion spans offsets 3 to 5: "id " is added here, the value below, and
    // "." by the call after the loop.
    appendLiteral(out, text + at, c.begin - at);
    at = c.end;
    // index counts from 1. A conversion whose value is missing or of another type adds nothing,
    // since formatting it would read the wrong union member.
    if (c.index > pError->cu_arg_cnt || pError->cu_args[c.index - 1].cu_arg_type != c.type) continue;
    const cu_arg_t& v = pError->cu_args[c.index - 1];
    const char* f = c.directive.c_str();
    switch (c.type) {
      // The numeric cases share buf, so a number padded past 511 characters is cut there.
      case CU_ARG_INT32: case CU_ARG_CHAR: snprintf(buf, sizeof buf, f, v.cu_arg_value.cu_int32); break;
      case CU_ARG_UINT32: snprintf(buf, sizeof buf, f, v.cu_arg_value.cu_uint32); break;
      case CU_ARG_INT64: snprintf(buf, sizeof buf, f, v.cu_arg_value.cu_int64); break;
      case CU_ARG_UINT64: snprintf(buf, sizeof buf, f, v.cu_arg_value.cu_uint64); break;
      case CU_ARG_DOUBLE: snprintf(buf, sizeof buf, f, v.cu_arg_value.cu_double); break;
      case CU_ARG_PTR: snprintf(buf, sizeof buf, f, v.cu_arg_value.cu_ptr); break;
      case CU_ARG_CHAR_STR: {
        // Only what still fits the message is formatted (one byte more, so
        // that the cut can tell a whole character).
        int n = snprintf(nullptr, 0, f, v.cu_arg_value.cu_str);
        if (n > 0) {
          // Cannot wrap: the loop stops above the limit and appendLiteral goes at most one byte
          // over it, so room is 0 or more. The extra byte of s is for snprintf's terminator, which
          // resize drops.
          size_t room = CU_MAX_MESSAGE_BYTES + 1 - out.size();
          std::string s((size_t(n) < room ? size_t(n) : room) + 1, '\0');
          snprintf(s.data(), s.size(), f, v.cu_arg_value.cu_str);
          s.resize(s.size() - 1);
          out += s;
        }
        continue;
      }
    }
    out += buf;
  }
  if (out.size() <= CU_MAX_MESSAGE_BYTES) appendLiteral(out, text + at, strlen(text + at));
  capMessage(out);
  *ppText = strdup(out.c_str());
  return *ppText != nullptr ? CU_OK : CU_ENOMEM;
}

long cu_test_live_errors(void) { return g_liveErrors.load(); }

}  // extern "C"
