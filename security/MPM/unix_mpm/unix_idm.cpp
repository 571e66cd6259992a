// Identity mapping of the unix module: the translator the mapping library
// calls for each rule line, its cleanup, and the mapping of a context's peer.
#include "unix_idm.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "qz_acl.h"
#include "qz_idm.h"
#include "unix_module.h"
#include "unix_records.h"

extern "C" int mpm_get_client_name(uint32_t*, mpm_token_t, int32_t*, char*);

namespace unixmpm {
namespace {

const char kWho[] = "mpm__idm_native_translator";

int noMemory(size_t n) { return mpm::setError(SEC_S_MEMORY_ERR, MPM_M_050, kWho, static_cast<int>(n)); }

char* copyPart(const char* b, size_t n) {
  char* s = static_cast<char*>(malloc(n + 1));
  if (s == nullptr) return nullptr;
  memcpy(s, b, n);
  s[n] = '\0';
  return s;
}

// One token array holding a copy of [b, b + n).
int oneToken(const char* b, size_t n, int32_t* count, char*** tokens) {
  char** t = static_cast<char**>(calloc(1, sizeof(char*)));
  if (t == nullptr) return noMemory(sizeof(char*));
  t[0] = copyPart(b, n);
  if (t[0] == nullptr) {
    free(t);
    return noMemory(n + 1);
  }
  *tokens = t;
  *count = 1;
  return 0;
}

void freeTokens(int32_t count, char** tokens) {
  if (tokens == nullptr) return;
  for (int32_t i = 0; i < count; ++i) free(tokens[i]);
  free(tokens);
}

// A registry name that stands for membership of this host's clusters.
int clusterMember(int answer, const char* rule, const char* netid, char** out) {
  if (answer < 0) return MPM_S_NO_MAPPING;
  if (answer == 0) return mpm::setError(MPM_S_NO_MAPPING, MPM_M_054, netid);
  *out = strdup(rule);
  return *out != nullptr ? 0 : noMemory(strlen(rule) + 1);
}

}  // namespace

extern "C" int mpm__idm_native_translator(sec_idm_native_entry_s* entry, const char* netid,
                                          sec_idm_native_rule_s* rule, sec_idm_native_id_s* id) {
  static const char kArgs[] = "mpm_idm_native_translator";
  if (netid == nullptr) return paramError(kArgs, 2, netid);
  if (rule == nullptr) return paramError(kArgs, 3, rule);
  if (id == nullptr) return paramError(kArgs, 4, id);
  memset(id, 0, sizeof *id);
  int rc;
  if (entry != nullptr) {
    if (entry->lhmap == nullptr) return paramError(kArgs, 1, entry->lhmap);
    memset(rule, 0, sizeof *rule);
    if ((rule->rgy_type = strdup("unix")) == nullptr) return noMemory(5);
    const char* at = strrchr(entry->lhmap, '@');
    if (at == nullptr) return mpm::setError(MPM_S_BAD_MAP_ENTRY, MPM_M_051);
    if ((rule->rgy_name = strdup(at + 1)) == nullptr) return noMemory(strlen(at + 1) + 1);
    rc = oneToken(entry->lhmap, static_cast<size_t>(at - entry->lhmap), &rule->count, &rule->tokens);
    if (rc != 0) return rc;
    if (entry->rhmap != nullptr) {
      const size_t n = strlen(entry->rhmap) + 1;
      rule->mapping = static_cast<sec_buffer_desc*>(calloc(1, sizeof(sec_buffer_desc)));
      if (rule->mapping == nullptr) return noMemory(sizeof(sec_buffer_desc));
      rule->mapping->value = static_cast<unsigned char*>(malloc(n));
      if (rule->mapping->value == nullptr) return noMemory(n);
      memcpy(rule->mapping->value, entry->rhmap, n);
      rule->mapping->length = static_cast<int32_t>(n);
    }
  }
  if ((id->rgy_type = strdup("unix")) == nullptr) return noMemory(5);
  const char* at = strrchr(netid, '@');
  if (at == nullptr || at[1] == '\0') return mpm::setError(MPM_S_NO_MATCH, MPM_M_053, netid);
  rc = oneToken(netid, static_cast<size_t>(at - netid), &id->count, &id->tokens);
  if (rc != 0) return rc;
  const char* host = at + 1;
  const char* rgy = rule->rgy_name != nullptr ? rule->rgy_name : "";
  if (strcasecmp(rgy, "<cluster>") == 0) {
    rc = clusterMember(sec_is_in_active_cluster(host), rgy, netid, &id->rgy_name);
  } else if (strcasecmp(rgy, "<any_cluster>") == 0) {
    rc = clusterMember(sec_is_in_any_cluster(host), rgy, netid, &id->rgy_name);
  } else if (strcasecmp(rgy, "<IW>") == 0) {
    char node[19];
    rc = nodeIdText(node);
    if (rc == 0 && strcmp(node, host) != 0) rc = mpm::setError(MPM_S_NO_MAPPING, MPM_M_054, netid);
    if (rc == 0 && (id->rgy_name = strdup(rgy)) == nullptr) rc = noMemory(strlen(rgy) + 1);
  } else if ((id->rgy_name = strdup(host)) == nullptr) {
    rc = noMemory(strlen(host) + 1);
  }
  if (rc != 0) return rc;
  if (rule->count != id->count) return mpm::setError(MPM_S_NO_MAPPING, MPM_M_052);
  return 0;
}

extern "C" void mpm__idm_native_cleanup(sec_idm_native_rule_s* rule, sec_idm_native_id_s* id) {
  if (rule != nullptr) {
    freeTokens(rule->count, rule->tokens);
    rule->tokens = nullptr;
    rule->count = 0;
    if (rule->mapping != nullptr) {
      free(rule->mapping->value);
      free(rule->mapping);
      rule->mapping = nullptr;
    }
    free(rule->rgy_type);
    free(rule->rgy_name);
    rule->rgy_type = rule->rgy_name = nullptr;
  }
  if (id != nullptr) {
    freeTokens(id->count, id->tokens);
    id->tokens = nullptr;
    id->count = 0;
    free(id->rgy_type);
    free(id->rgy_name);
    id->rgy_type = id->rgy_name = nullptr;
  }
}

void registerCallbacks() {
  (void)sec_idm_register_translator(1, "unix", mpm__idm_native_translator, mpm__idm_native_cleanup);
  (void)sec__register_id_handler(SEC_ACL_EXPANDER, "unix", mpm__acl_id_expander);
  (void)sec__register_id_handler(SEC_ACL_MATCHER, "unix", mpm__acl_id_matcher);
}

int mpm__get_mapid_from_idm(CtxToken* ctx, sec_buffer_desc* out) {
  char id[100];
  int32_t length = sizeof id;
  uint32_t min = 0;
  if (mpm_get_client_name(&min, ctx, &length, id) != 0)
    return mpm::setError(MPM_S_NO_MAPPING, MPM_M_049, "mpm_get_client_name");
  sec_buffer_desc mapped{0, nullptr};
  const int rc = sec_idm_map_identity("unix", id, &mapped);
  ctx->state |= kCtxMapTried;
  // The stored name carries its zero byte inside its length.
  if (rc != 0 || mapped.value == nullptr || mapped.length <= 0 || mapped.value[mapped.length - 1] != '\0') {
    releaseBuffer(&mapped);
    return mpm::setError(MPM_S_NO_MAPPING, MPM_M_049, "sec_idm_map_identity");
  }
  *out = mapped;
  return 0;
}

}  // namespace unixmpm
