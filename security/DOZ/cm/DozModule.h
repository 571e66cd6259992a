// The entry points shared by the cipher modules: check that the typed key
// belongs to the module's cipher and is usable, pass the call to one routine
// of the message encryption layer and trace entry and exit under "_SEM".
#pragma once

#include <pthread.h>

#include "doz_crypt.h"
#include "qz_cu.h"
#include "qz_tr_ext.h"

#define DOZ_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace doz_module {

typedef int (*Routine)(sec_key_t, sec_buffer_t, sec_buffer_t);

struct TraceIds {
  uint32_t entry, entryData, exit, exitData;
};

// Key objects are named by handles of the library copy that made them, so a
// schedule made outside this module means nothing here: the call runs on a
// key object built by this module's copy from the key value, on a copy of the
// key descriptor, and disposed afterwards.
inline int withOwnSchedule(sec_key_t key, sec_buffer_t in, sec_buffer_t out, Routine routine) {
  sec_key_desc own = *key;
  own.schedule = nullptr;
  const uint32_t cipher = (key->type >> 16) & 0xFF;
  int rc = cipher == 3 || cipher == 6 ? doz__compute_aes_schedule(&own) : doz__compute_des_schedule(&own);
  if (rc != DOZ_S_OK) return rc;
  rc = routine(&own, in, out);
  doz__release_schedule(&own);
  return rc;
}

inline int call(uint32_t cipher, const char* name, const TraceIds& ids, Routine routine,
                sec_key_t key, sec_buffer_t in, sec_buffer_t out) {
  doz__trace_register();
  const unsigned char level = doz__trace_detail_levels[DOZ_TR_API];
  if (level == 1) {
    tr_record_id_1("_SEM", ids.entry);
  } else if (level == 8) {
    int32_t keyLen = key != nullptr ? key->length : 0;
    int32_t inLen = in != nullptr ? in->length : 0;
    tr_record_data_1("_SEM", ids.entryData, 2, &keyLen, 4u, &inLen, 4u);
  }
  int rc;
  if (key == nullptr) {
    rc = DOZ_ERROR(DOZ_E_ARGS, 179, name, 1, 0u);
  } else if (((key->type >> 16) & 0xFF) != cipher) {
    rc = cu_set_error_1(DOZ_E_KEY, nullptr, "qzseclib.cat", 1, 193, cu_mesgtbl_qzseclib_msg[193],
                        key->type, name);
  } else if (!doz__key_valid(key)) {
    rc = cu_set_error_1(DOZ_E_KEY, nullptr, "qzseclib.cat", 1, 189, cu_mesgtbl_qzseclib_msg[189],
                        key->type);
  } else if (doz__sym_key_type_valid(key->type)) {
    rc = withOwnSchedule(key, in, out, routine);
  } else {
    rc = routine(key, in, out);
  }
  doz__trace_register();
  if (doz__trace_detail_levels[DOZ_TR_API] == 1) {
    tr_record_id_1("_SEM", ids.exit);
  } else if (doz__trace_detail_levels[DOZ_TR_API] == 8) {
    int32_t result = rc;
    int32_t outLen = out != nullptr ? out->length : 0;
    tr_record_data_1("_SEM", ids.exitData, 2, &result, 4u, &outLen, 4u);
  }
  return rc;
}

}  // namespace doz_module

#define DOZ_IDS(entry, entryData, exit, exitData) \
  doz_module::TraceIds { entry, entryData, exit, exitData }

// One module: its cipher number, name, routines and trace identifiers.
#define DOZ_MODULE(cipher, name, encrypt, decrypt, encIds, decIds)                                 \
  DOZ_MODULE_EXPORT void dummy_ep(void) {}                                                         \
  DOZ_MODULE_EXPORT int doz__encrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {   \
    static const doz_module::TraceIds ids = encIds;                                                \
    return doz_module::call(cipher, name, ids, encrypt, key, in, out);                             \
  }                                                                                                \
  DOZ_MODULE_EXPORT int doz__decrypt_message(sec_key_t key, sec_buffer_t in, sec_buffer_t out) {   \
    static const doz_module::TraceIds ids = decIds;                                                \
    return doz_module::call(cipher, name, ids, decrypt, key, in, out);                             \
  }
