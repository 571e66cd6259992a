// Identity mapping and access control of the host-based module: the mapped
// name of a context's peer, the translator the mapping library calls, and
// the two access control identity handlers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hba2_int.h"
#include "mpm_bytes.h"
#include "qz_cu_ext.h"
#include "qz_idm.h"

using namespace hba2;

namespace {

// The node id text of this host, "0x%016llx".
int nodeIdText(std::string* out) {
  uint64_t id = 0;
  const int rc = cu_get_node_id_1(&id);
  if (rc != 0) return err(MPM_S_CONFIG_ERR, MPM_M_033, kName, rc);
  char text[32];
  snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(id));
  *out = text;
  return 0;
}

char** oneToken(const std::string& s) {
  auto** t = static_cast<char**>(calloc(1, sizeof(char*)));
  if (t == nullptr) return nullptr;
  t[0] = strdup(s.c_str());
  if (t[0] == nullptr) {
    free(t);
    return nullptr;
  }
  return t;
}

void freeTokens(char**& tokens, int32_t count) {
  if (tokens == nullptr) return;
  for (int32_t i = 0; i < count; ++i) free(tokens[i]);
  free(tokens);
  tokens = nullptr;
}

bool sameUser(const char* a, size_t alen, const char* b, size_t blen) {
  return alen == blen && strncasecmp(a, b, alen) == 0;
}

// hba2_mpm__get_mapid_from_idm.
int mapFromIdm(mpm_ctx_token_s* c, sec_buffer_desc* out) {
  char id[256];
  int32_t len = sizeof id;
  uint32_t min = 0;
  if (mpm_get_client_name(&min, c, &len, id) != 0) return MPM_S_NO_MAPPING;
  if (sec_idm_map_identity("hba2", id, out) != 0) {
    mpm::traceCurrentError(&trace, "sec_idm_map_identity");
    return MPM_S_NO_MAPPING;
  }
  return 0;
}

}  // namespace

MPM_EXPORT int mpm_get_mapped_name(uint32_t* min, mpm_token_t ctx, int32_t* length, char* buffer) {
  static const char* const routine = "mpm_get_mapped_name";
  if (min == nullptr) return argError(routine, 1, min);
  *min = 0;
  if (ctx == nullptr) return argError(routine, 2, ctx);
  if (length == nullptr || *length <= 0) return argError(routine, 3, length);
  if (buffer == nullptr) return argError(routine, 4, buffer);
  mpm_ctx_token_s* c = asContext(ctx);
  if (c != nullptr) {
    if (c->mct_state == 0) return tokenError();
    if (int rc = checkExpiry(c)) return rc;
  } else if ((c = asIdContext(ctx)) == nullptr) {
    return tokenError();
  }
  if ((c->mct_state & HBA2_CTX_MAPPED) == 0 && c->mct_mapname.value == nullptr) {
    c->mct_state |= HBA2_CTX_MAPPED;
    const int rc = mapFromIdm(c, &c->mct_mapname);
    if (rc != 0) {
      *length = 0;
      return rc;
    }
  }
  const int32_t stored = c->mct_mapname.value != nullptr ? c->mct_mapname.length : 0;
  if (stored > *length) {
    const int given = *length;
    *length = stored;
    return err(SEC_S_MEMORY_ERR, MPM_M_082, kName, routine, given, stored);
  }
  if (stored > 0) {
    memset(buffer, 0, static_cast<size_t>(stored));
    memcpy(buffer, c->mct_mapname.value, static_cast<size_t>(stored));
  }
  *length = stored;
  return 0;
}

int hba2_mpm__idm_native_translator(sec_idm_native_entry_s* entry, const char* netid, sec_idm_native_rule_s* rule,
                                    sec_idm_native_id_s* id) {
  static const char* const routine = "hba2_mpm__idm_native_translator";
  if (netid == nullptr) return argError(routine, 2, netid);
  if (rule == nullptr) return argError(routine, 3, rule);
  if (id == nullptr) return argError(routine, 4, id);
  memset(id, 0, sizeof *id);
  auto nomem = [&](size_t n) { return memError(routine, n); };
  if (entry != nullptr) {
    memset(rule, 0, sizeof *rule);
    if (entry->lhmap == nullptr) return argError(routine, 1, entry->lhmap);
    if ((rule->rgy_type = strdup("hba2")) == nullptr) return nomem(5);
    const char* at = strrchr(entry->lhmap, '@');
    if (at == nullptr) return err(MPM_S_BAD_MAP_ENTRY, MPM_M_030, kName, entry->lhmap);
    if ((rule->rgy_name = strdup(at + 1)) == nullptr) return nomem(strlen(at + 1) + 1);
    rule->count = 1;
    if ((rule->tokens = oneToken(std::string(entry->lhmap, static_cast<size_t>(at - entry->lhmap)))) == nullptr)
      return nomem(sizeof(char*));
    if (entry->rhmap != nullptr) {
      rule->mapping = static_cast<sec_buffer_desc*>(calloc(1, sizeof(sec_buffer_desc)));
      if (rule->mapping == nullptr) return nomem(sizeof(sec_buffer_desc));
      const size_t n = strlen(entry->rhmap) + 1;
      rule->mapping->value = static_cast<unsigned char*>(malloc(n));
      if (rule->mapping->value == nullptr) return nomem(n);
      memcpy(rule->mapping->value, entry->rhmap, n);
      rule->mapping->length = static_cast<int32_t>(n);
    }
  }
  if ((id->rgy_type = strdup("hba2")) == nullptr) return nomem(5);
  const char* at = strrchr(netid, '@');
  if (at == nullptr || at[1] == '\0') return err(MPM_S_NO_MATCH, MPM_M_031, kName, netid);
  const std::string host(at + 1);
  id->count = 1;
  if ((id->tokens = oneToken(std::string(netid, static_cast<size_t>(at - netid)))) == nullptr)
    return nomem(sizeof(char*));
  const char* rname = rule->rgy_name != nullptr ? rule->rgy_name : "";
  int member = 0;
  bool special = false;
  if (strcasecmpPosix(rname, "<cluster>") == 0) {
    special = true;
    member = sec_is_in_active_cluster(host.c_str());
  } else if (strcasecmpPosix(rname, "<any_cluster>") == 0) {
    special = true;
    member = sec_is_in_any_cluster(host.c_str());
  } else if (strcasecmpPosix(rname, "<IW>") == 0) {
    special = true;
    std::string node;
    if (int rc = nodeIdText(&node)) return rc;
    member = node == host ? 1 : 0;
  }
  if (special) {
    if (member < 0) return MPM_S_NO_MAPPING;
    if (member == 0) return err(MPM_S_NO_MAPPING, MPM_M_032, kName, netid);
    if ((id->rgy_name = strdup(rname)) == nullptr) return nomem(strlen(rname) + 1);
  } else if ((id->rgy_name = strdup(host.c_str())) == nullptr) {
    return nomem(host.size() + 1);
  }
  if (rule->count != id->count) return err(MPM_S_NO_MAPPING, MPM_M_052);
  return 0;
}

void hba2_mpm__idm_native_cleanup(sec_idm_native_rule_s* rule, sec_idm_native_id_s* id) {
  if (rule != nullptr) {
    freeTokens(rule->tokens, rule->count);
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
    freeTokens(id->tokens, id->count);
    free(id->rgy_type);
    free(id->rgy_name);
    id->rgy_type = id->rgy_name = nullptr;
  }
}

int hba2_mpm__acl_id_expander(const char* netid, const char* entry) {
  static const char* const routine = "hba2_mpm__acl_id_expander";
  if (netid == nullptr) return argError(routine, 1, netid);
  if (entry == nullptr) return argError(routine, 2, entry);
  const char* at = mpm::netidAt(netid, false);
  if (at == nullptr) return err(SEC_S_ARGS_ERR, MPM_M_079, kName, netid, routine);
  std::string host(at + 1);
  if (strcasecmpPosix(host.c_str(), "LOCALHOST") == 0)
    if (int rc = nodeIdText(&host)) return rc;
  const char* eat = strchr(entry, '@');
  bool match;
  if (eat != nullptr) {
    match = sameUser(netid, static_cast<size_t>(at - netid), entry, static_cast<size_t>(eat - entry)) &&
            strcasecmpPosix(eat + 1, host.c_str()) == 0;
  } else {
    match = strcmp(entry, "*") == 0 || strcasecmpPosix(entry, host.c_str()) == 0;
  }
  if (match) return 0;
  return err(MPM_S_NO_MATCH, MPM_M_080, kName, netid, entry, routine);
}

int hba2_mpm__acl_id_matcher(const char* first, const char* second) {
  static const char* const routine = "hba2_mpm__acl_id_matcher";
  if (first == nullptr) return argError(routine, 1, first);
  if (second == nullptr) return argError(routine, 2, second);
  const char* a1 = mpm::netidAt(first, false);
  const char* a2 = mpm::netidAt(second, false);
  if (a1 == nullptr) return err(SEC_S_ARGS_ERR, MPM_M_079, kName, first, routine);
  if (a2 == nullptr) return err(SEC_S_ARGS_ERR, MPM_M_079, kName, second, routine);
  if (strncasecmp(a1 + 1, "0x", 2) == 0) {
    if (sameUser(first, static_cast<size_t>(a1 - first), second, static_cast<size_t>(a2 - second)) &&
        strcasecmpPosix(a1 + 1, a2 + 1) == 0)
      return 0;
    return err(MPM_S_NO_MATCH, MPM_M_080, kName, first, second, routine);
  }
  const int cmp = strcasecmpPosix(first, second);
  if (cmp == 0) return 0;
  if (cmp > 0) (void)err(MPM_S_NO_MATCH, MPM_M_080, kName, first, second, routine);
  return -1;
}
