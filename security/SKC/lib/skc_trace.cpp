// The "_SEK" trace component and the key cache's error recording.
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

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

}  // namespace

extern "C" {

unsigned char skc__trace_detail_levels[5];

// Registration never alters the caller's error object: it is saved before
// the trace library is called and put back after.
void skc__trace_register_component(void) {
  cu_error_t* saved = nullptr;
  (void)cu_get_error_1(&saved);
  (void)tr_register_component_1("_SEK", skc__trace_detail_levels, skc__trace_categories,
                                sizeof(skc__trace_categories) / sizeof(skc__trace_categories[0]));
  if (saved != nullptr) {
    (void)cu_pset_error_1(saved);
    cu_rel_error_1(saved);
  }
}

void skc__trace_register(void) { pthread_once(&skc__trace_register_once, skc__trace_register_component); }

void skc__trace_unregister_component(void) { (void)tr_unregister_component_1("_SEK"); }

void skc__trace_failure(const char* call, int code) {
  skc__trace_register();
  if (skc__trace_detail_levels[SKC_TR_ERRORS] == 0) return;
  cu_error_t* err = nullptr;
  char* text = nullptr;
  if (cu_get_error_1(&err) == 0 && err != nullptr) (void)cu_get_error_message_1(err, &text);
  int32_t c = code;
  const char* msg = text != nullptr ? text : "";
  tr_record_data_1("_SEK", 1, 3, call, static_cast<uint32_t>(strlen(call) + 1), &c,
                   static_cast<uint32_t>(sizeof c), msg, static_cast<uint32_t>(strlen(msg) + 1));
  free(text);
  cu_rel_error_1(err);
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

}  // extern "C"
