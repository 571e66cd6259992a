// The identity calls of the unix module (user database, user id change,
// host equivalence). They go through this table so that tests can observe
// what was asked and answer without changing the process's user.
#ifndef UNIX_SYSCALLS_H
#define UNIX_SYSCALLS_H

#include <pwd.h>
#include <sys/types.h>

namespace unixmpm {

struct IdentityCalls {
  int (*getpwuid_r)(uid_t, struct passwd*, char*, size_t, struct passwd**);
  int (*setuid)(uid_t);
  uid_t (*geteuid)();
  int (*ruserok)(const char* rhost, int superuser, const char* ruser, const char* luser);
};

// The calls in use; the system's by default.
const IdentityCalls& identityCalls();
// Tests: replaces the calls (null restores the system's).
void setIdentityCalls(const IdentityCalls* calls);

}  // namespace unixmpm

#endif
