// Identity mapping library stand-in (libqz_idm): keeps the translators that
// mechanisms register and maps a network identity to a local user name
// through a rule table, asking the mechanism's translator to turn each rule
// line and the identity into records it then compares.
#pragma once

#include <stdint.h>
#include <time.h>

#include "qz_sec.h"

#define QZ_IDM_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sec_idm_native_entry_s {
  time_t time;
  uint32_t flags;
  char* lhmap;  // the network identity pattern of the line
  char* rhmap;  // the local user name of the line
  int32_t crindex;
} sec_idm_native_entry_s;

typedef struct sec_idm_native_rule_s {
  uint32_t state;
  char* rgy_type;
  char* rgy_name;
  int32_t count;
  char** tokens;
  sec_buffer_desc* mapping;  // the local user name
} sec_idm_native_rule_s;

typedef struct sec_idm_native_id_s {
  char* rgy_type;
  char* rgy_name;
  int32_t count;
  char** tokens;
} sec_idm_native_id_s;

typedef int (*sec_idm_translator_t)(sec_idm_native_entry_s* entry, const char* netid, sec_idm_native_rule_s* rule,
                                    sec_idm_native_id_s* id);
typedef void (*sec_idm_cleanup_t)(sec_idm_native_rule_s* rule, sec_idm_native_id_s* id);

// Keeps the pair for the mnemonic (a later registration replaces it).
QZ_IDM_EXPORT int sec_idm_register_translator(int kind, const char* mnemonic, sec_idm_translator_t translator,
                                              sec_idm_cleanup_t cleanup);

// Rule lines "<lhmap>=<rhmap>" in order; '#' lines and blank lines are
// skipped. The first rule whose records match the identity's gives the
// local name: its mapping, or the identity's user token for "*".
// Matching: same registry type, registry names equal ignoring case, the
// same token count, each rule token "*" or equal to the identity's.
QZ_IDM_EXPORT int sec_idm_set_rules(const char* text);

// 0 and a new local user name (length with its zero byte; free() the
// value), 38 when no rule maps it, 4 for missing arguments, or the
// translator's code for a bad rule line.
QZ_IDM_EXPORT int sec_idm_map_identity(const char* mnemonic, const char* netid, sec_buffer_t out);

// Tests: the translator registered for the mnemonic, or null.
QZ_IDM_EXPORT sec_idm_translator_t sec_idm_test_translator(const char* mnemonic);
QZ_IDM_EXPORT sec_idm_cleanup_t sec_idm_test_cleanup(const char* mnemonic);

#ifdef __cplusplus
}
#endif
