/*
 * Keeps one process-wide table of identity calls that starts with the system's functions;
 * setIdentityCalls replaces it by copying, so the caller's table need not outlive the call.
 */
#include "unix_syscalls.h"

#include <netdb.h>
#include <unistd.h>

namespace unixmpm {
namespace {

uid_t sysGeteuid() { return ::geteuid(); }
int sysSetuid(uid_t uid) { return ::setuid(uid); }
int sysRuserok(const char* rhost, int superuser, const char* ruser, const char* luser) {
  return ::ruserok(rhost, superuser, ruser, luser);
}

const IdentityCalls kSystem = {::getpwuid_r, sysSetuid, sysGeteuid, sysRuserok};
IdentityCalls g_calls = kSystem;

}  // namespace

const IdentityCalls& identityCalls() { return g_calls; }

void setIdentityCalls(const IdentityCalls* calls) { g_calls = calls != nullptr ? *calls : kSystem; }

}  // namespace unixmpm
