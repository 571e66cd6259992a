// The "_SEM" trace component of the message encryption layer.
#include <assert.h>
#include <pthread.h>
#include <string.h>

#include "doz_crypt.h"
#include "qz_cu_ext.h"
#include "qz_tr_ext.h"

namespace {

// This once control belongs to the whole process, so threads that enter routines at the same time
// still register the component a single time.
pthread_once_t doz__trace_register_once = PTHREAD_ONCE_INIT;

tr_category_description_t doz__trace_categories[] = {
    {DOZ_TR_ERRORS, const_cast<char*>("Errors"), 0, 0},
    {DOZ_TR_INFO, const_cast<char*>("Info"), 0, 0},
    {DOZ_TR_API, const_cast<char*>("API"), 0, 0},
    {DOZ_TR_PERF, const_cast<char*>("Perf"), 0, 0},
    {DOZ_TR_CIPHER, const_cast<char*>("Cipher"), 0, 0},
};

}  // namespace

extern "C" {

// Holds one level byte per category, indexed by the DOZ_TR_ constants. The trace library gets this
// array at registration, and the routines below read their level from it.
unsigned char doz__trace_detail_levels[5];

// Registration never alters the caller's error object: it is saved before
// the trace library is called and put back after.
void doz__trace_register_qzmss(void) {
  const uint32_t no_cats = sizeof(doz__trace_categories) / sizeof(doz__trace_categories[0]);
  // One count describes both arrays to the trace library, so a new category needs a row in the
  // table and a byte here.
  assert(no_cats == sizeof(doz__trace_detail_levels)/ sizeof(doz__trace_detail_levels[0]));
  cu_error_t* saved = nullptr;
  (void)cu_get_error_1(&saved);
  (void)tr_register_component_1("_SEM", doz__trace_detail_levels, doz__trace_categories, no_cats);
  // The reference is released only after the object has been put back.
  if (saved != nullptr) {
    (void)cu_pset_error_1(saved);
    cu_rel_error_1(saved);
  }
}

void doz__trace_register(void) { pthread_once(&doz__trace_register_once, doz__trace_register_qzmss); }

void doz__trace_unregister_qzmss(void) { (void)tr_unregister_component_1("_SEM"); }

void doz__trace_routine_entry(const char* routine, sec_key_t key, sec_buffer_t in) {
  if (routine == nullptr) return;
  doz__trace_register();
  // Read after registration, so even the first traced call sees the level in force. Levels other
  // than 1 and 8 record nothing.
  const unsigned char level = doz__trace_detail_levels[DOZ_TR_API];
  if (level == 1) {
    tr_record_strings_1("_SEM", DOZ_TR_ID_ENTRY, 1, routine);
  } else if (level == 8) {
    // The key's type and length and the input's length; never their bytes.
    uint32_t type = key != nullptr ? key->type : 0u;
    // -1 marks a missing key or buffer, which keeps it apart from a length of 0.
    int32_t keyLength = key != nullptr ? key->length : -1;
    int32_t inLength = in != nullptr ? in->length : -1;
    // The 4 counts address and size pairs. The name's size includes its terminating zero byte.
    tr_record_data_1("_SEM", DOZ_TR_ID_ENTRY_ARGS, 4, routine,
                     static_cast<uint32_t>(strlen(routine) + 1), &type,
                     static_cast<uint32_t>(sizeof type), &keyLength,
                     static_cast<uint32_t>(sizeof keyLength), &inLength,
                     static_cast<uint32_t>(sizeof inLength));
  }
}

void doz__trace_routine_end(const char* routine, int result, sec_buffer_t out) {
  if (routine == nullptr) return;
  doz__trace_register();
  const unsigned char level = doz__trace_detail_levels[DOZ_TR_API];
  if (level == 1) {
    tr_record_strings_1("_SEM", DOZ_TR_ID_EXIT, 1, routine);
  } else if (level == 8) {
    // Copied to a fixed four-byte type, because the record takes its address and size.
    int32_t r = result;
    // A failed routine leaves no output.
    int32_t outLength = result == 0 && out != nullptr ? out->length : 0;
    tr_record_data_1("_SEM", DOZ_TR_ID_EXIT_RESULT, 3, routine,
                     static_cast<uint32_t>(strlen(routine) + 1), &r,
                     static_cast<uint32_t>(sizeof r), &outLength,
                     static_cast<uint32_t>(sizeof outLength));
  }
}

void doz__trace_cipher_header(sec_buffer_t) { doz__trace_register(); }

// Returns a pointer into path, not a copy, so it lives only as long as path does. A path without
// the directory, or a null one, comes back unchanged.
const char* srcfilename(const char* path) {
  if (path == nullptr) return path;
  const char* top = strstr(path, "security/DOZ/");
  return top != nullptr ? top : path;
}

}  // extern "C"
