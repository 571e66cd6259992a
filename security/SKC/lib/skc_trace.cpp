// The "_SEK" trace component and the key cache's error recording.
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "doz_crypt.h"
#include "qz_cu_ext.h"
#include "qz_tr_ext.h"
#include "skc_int.h"

namespace {

pthread_once_t skc__trace_register_once = PTHREAD_ONCE_INIT;

tr_category_description_t skc__trace_categories[] = {
    {SKC_TR_ERRORS, const_cast<char*>("Errors"), 0, 0},
    {SKC_TR_INFO, const_cast<char*>("Info"), 0, 0},
    {SKC_TR_API, const_cast<char*>("API"), 0, 0},
    {SKC_TR_PERF, const_cast<char*>("Perf"), 0, 0},
    {SKC_TR_MEMORY, const_cast<char*>("Memory"), 0, 0},
};

// Names of the routines traced under API, by SKC_API_*.
const char* const kApiNames[] = {
    "sec_skc_alloc_context", "sec_skc_start_context",     "sec_skc_sync_context",
    "sec_skc_end_context",   "sec_skc_set_ctx_attribute", "sec_skc_get_ctx_attribute",
    "sec_skc_get_keys",      "sec_skc_get_keys2",         "sec_skc_prepare_key",
    "sec_skc_process_key",   "sec__skc_fullcache_wait",   "sec__skc_read_keycache_header",
};

}  // namespace

extern "C" {

unsigned char skc__trace_detail_levels[5];
cu_timeinfo_t skc__timeinfo;

// Registration never alters the caller's error object (nor errno): it is
// saved before the trace library is called and put back after. It also reads
// the counter's speed and, at the Perf levels that time anything, records
// entry 0 with the level.
void skc__trace_register_component(void) {
  const int savedErrno = errno;
  cu_error_t* saved = nullptr;
  (void)cu_get_error_1(&saved);
  (void)tr_register_component_1("_SEK", skc__trace_detail_levels, skc__trace_categories,
                                sizeof(skc__trace_categories) / sizeof(skc__trace_categories[0]));
  (void)cu_get_procspeed_1(&skc__timeinfo);
  const unsigned char perf = skc__trace_detail_levels[SKC_TR_PERF];
  if (perf == 1 || perf == 2 || perf == 3 || perf == 4 || perf == 7 || perf == 8) {
    int32_t level = perf;
    tr_record_data_1("_SEK", SKC_TR_ID_ERROR, 1, &level, static_cast<uint32_t>(sizeof level));
  }
  if (saved != nullptr) {
    (void)cu_pset_error_1(saved);
    cu_rel_error_1(saved);
  }
  errno = savedErrno;
}

void skc__trace_register(void) { pthread_once(&skc__trace_register_once, skc__trace_register_component); }

void skc__trace_unregister_component(void) { (void)tr_unregister_component_1("_SEK"); }

void skc__trace_failure_at(const char* file, int line, const char* call, int code) {
  skc__trace_register();
  if (skc__trace_detail_levels[SKC_TR_ERRORS] == 0) return;
  const int saved = errno;
  cu_error_t* err = nullptr;
  char* text = nullptr;
  if (cu_get_error_1(&err) == 0 && err != nullptr && err->cu_error_id != 0)
    (void)cu_get_error_message_1(err, &text);
  int32_t c = code;
  int32_t l = line;
  const char* msg = text != nullptr ? text : "";
  const char* src = skc__srcfilename(file);
  tr_record_data_1("_SEK", SKC_TR_ID_FAILURE, 5, call, static_cast<uint32_t>(strlen(call) + 1), &c,
                   static_cast<uint32_t>(sizeof c), msg, static_cast<uint32_t>(strlen(msg) + 1), src,
                   static_cast<uint32_t>(strlen(src) + 1), &l, static_cast<uint32_t>(sizeof l));
  free(text);
  cu_rel_error_1(err);
  errno = saved;
}

const char* skc__srcfilename(const char* path) {
  if (path == nullptr) return path;
  const char* top = strstr(path, "security/SKC/");
  return top != nullptr ? top : path;
}

int skc__error(const char* file, int line, int objCode, int number, ...) {
  const char* text = (number >= 0 && number < DOZ_MSG_COUNT) ? cu_mesgtbl_qzseclib_msg[number] : nullptr;
  if (text == nullptr) text = cu_badid_qzseclib_msg;
  va_list ap;
  va_start(ap, number);
  cu_vset_error_1(objCode, nullptr, "qzseclib.cat", 1, number, text, ap);
  va_end(ap);
  skc__trace_register();
  if (skc__trace_detail_levels[SKC_TR_ERRORS] != 0)
    tr_record_error_1("_SEK", 0, nullptr, static_cast<uint32_t>(line), skc__srcfilename(file), nullptr);
  return objCode;
}

int skc__tracing(int category, int level) {
  skc__trace_register();
  return skc__trace_detail_levels[category] >= level && skc__trace_detail_levels[category] != 0;
}

void skc__trace_values(uint32_t id, const char* name, int n, const int64_t* values) {
  const int saved = errno;
  const char* s = name != nullptr ? name : "";
  tr_record_data_1("_SEK", id, 2, s, static_cast<uint32_t>(strlen(s) + 1), values,
                   static_cast<uint32_t>(sizeof(int64_t) * static_cast<size_t>(n)));
  errno = saved;
}

void skc__trace_counters(const char* where, const skc_ctx* c) {
  if (!skc__tracing(SKC_TR_INFO, 1)) return;
  const int64_t v[] = {c->state, c->cached, c->handedOut, c->workerCount, c->waiting};
  skc__trace_values(SKC_TR_ID_COUNTERS, where, 5, v);
}

void skc__trace_locked(const char* routine) {
  if (!skc__tracing(SKC_TR_INFO, 5)) return;
  const int64_t v[] = {static_cast<int64_t>(gettid())};
  skc__trace_values(SKC_TR_ID_LOCKED, routine, 1, v);
}

void skc__trace_signal(const char* routine, int cond, int broadcast) {
  if (!skc__tracing(SKC_TR_INFO, 5)) return;
  const int64_t v[] = {cond, broadcast};
  skc__trace_values(SKC_TR_ID_SIGNAL, routine, 2, v);
}

void skc__trace_wait(const char* routine, int cond, int64_t seconds) {
  if (!skc__tracing(SKC_TR_INFO, 5)) return;
  const int64_t v[] = {cond, seconds};
  skc__trace_values(SKC_TR_ID_WAIT, routine, 2, v);
}

void skc__perf_begin(skc_perf* p, int level) {
  p->on = skc__tracing(SKC_TR_PERF, level);
  p->start = 0;
  if (p->on) cu_get_ctr_1(&p->start);
}

void skc__perf_end(skc_perf* p, uint32_t id, const char* name) {
  if (!p->on) return;
  const int saved = errno;
  uint64_t end = 0;
  cu_get_ctr_1(&end);
  int64_t sec = 0, nsec = 0;
  if (skc__elapsed(&skc__timeinfo, p->start, end, &sec, &nsec) == 0) {
    const int64_t v[] = {static_cast<int64_t>(end - p->start), sec, nsec};
    skc__trace_values(id, name, 3, v);
  }
  errno = saved;
}

int skc__elapsed(const cu_timeinfo_t* info, uint64_t start, uint64_t end, int64_t* sec, int64_t* nsec) {
  struct timespec a {}, b {};
  int rc = cu_cvt_time_1(start, info, &a);
  if (rc == 0) rc = cu_cvt_time_1(end, info, &b);
  if (rc != 0) return rc;
  *sec = static_cast<int64_t>(b.tv_sec) - a.tv_sec;
  *nsec = static_cast<int64_t>(b.tv_nsec) - a.tv_nsec;
  if (*nsec < 0) {
    *nsec += 1000000000;
    *sec -= 1;
  }
  return 0;
}

void skc__trace_entry(int routine, int n, const int64_t* args) {
  skc__trace_register();
  const unsigned char level = skc__trace_detail_levels[SKC_TR_API];
  const uint32_t id = SKC_TR_ID_API + 2 * static_cast<uint32_t>(routine);
  const int saved = errno;
  if (level == 1)
    tr_record_id_1("_SEK", id);
  else if (level == 8)
    skc__trace_values(id, kApiNames[routine], n, args);
  errno = saved;
}

void skc__trace_exit(int routine, int result, int n, const int64_t* outs) {
  skc__trace_register();
  const unsigned char level = skc__trace_detail_levels[SKC_TR_API];
  const uint32_t id = SKC_TR_ID_API + 2 * static_cast<uint32_t>(routine) + 1;
  const int saved = errno;
  if (level == 1) {
    tr_record_id_1("_SEK", id);
  } else if (level == 8) {
    int64_t v[4] = {result};
    for (int i = 0; i < n && i < 3; ++i) v[i + 1] = outs[i];
    skc__trace_values(id, kApiNames[routine], 1 + (n < 3 ? n : 3), v);
  }
  errno = saved;
}

}  // extern "C"
