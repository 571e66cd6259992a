// Access control comparisons of network identities (user@host).
#include <string.h>
#include <strings.h>

#include "mpm_bytes.h"
#include "unix_idm.h"
#include "unix_module.h"

using namespace unixmpm;

namespace {

// User parts of the same length, equal ignoring case.
bool sameUser(const char* a, const char* aAt, const char* b, const char* bAt) {
  return aAt - a == bAt - b && strncasecmp(a, b, static_cast<size_t>(aAt - a)) == 0;
}

// A host, with "LOCALHOST" standing for this node's id text.
int hostOf(const char* host, char node[19], const char** out) {
  if (strcasecmp(host, "LOCALHOST") != 0) {
    *out = host;
    return 0;
  }
  const int rc = nodeIdText(node);
  if (rc == 0) *out = node;
  return rc;
}

}  // namespace

extern "C" int mpm__acl_id_expander(const char* identity, const char* entry) {
  static const char kWho[] = "mpm__acl_id_expander";
  if (identity == nullptr) return paramError(kWho, 1, identity);
  if (entry == nullptr) return paramError(kWho, 2, entry);
  const char* at = strchr(identity, '@');
  if (at == nullptr || at == identity || at[1] == '\0') return mpm::setError(SEC_S_ARGS_ERR, MPM_M_067, identity, kWho);
  const char* eat = strchr(entry, '@');
  const char* host = entry;
  if (eat == nullptr) {
    if (strcmp(entry, "*") == 0) return 0;
  } else {
    if (!sameUser(identity, at, entry, eat)) return mpm::setError(MPM_S_NO_MATCH, MPM_M_068, identity, entry, kWho);
    host = eat + 1;
  }
  char node[19];
  const char* want;
  const int rc = hostOf(host, node, &want);
  if (rc != 0) return rc;
  if (strcasecmp(at + 1, want) == 0) return 0;
  return mpm::setError(MPM_S_NO_MATCH, MPM_M_068, identity, entry, kWho);
}

extern "C" int mpm__acl_id_matcher(const char* first, const char* second) {
  static const char kWho[] = "mpm__acl_id_matcher";
  if (first == nullptr) return paramError(kWho, 1, first);
  if (second == nullptr) return paramError(kWho, 2, second);
  const char* a = mpm::netidAt(first, false);
  if (a == nullptr) return mpm::setError(SEC_S_ARGS_ERR, MPM_M_067, first, kWho);
  const char* b = mpm::netidAt(second, false);
  if (b == nullptr) return mpm::setError(SEC_S_ARGS_ERR, MPM_M_067, second, kWho);
  if (strncasecmp(a + 1, "0x", 2) == 0) {
    if (!sameUser(first, a, second, b)) return mpm::setError(MPM_S_NO_MATCH, MPM_M_068, first, second, kWho);
    char node[19];
    const char* want;
    const int rc = hostOf(b + 1, node, &want);
    if (rc != 0) return rc;
    if (strcasecmp(a + 1, want) == 0) return 0;
    return mpm::setError(MPM_S_NO_MATCH, MPM_M_068, first, second, kWho);
  }
  return strcasecmp(first, second);
}
