// The system's identity calls.
#include <netdb.h>
#include <unistd.h>

#include "mpm_os.h"

namespace mpm::os {

// The leading :: picks the system's function. Without it the name would find the wrapper itself in
// this namespace and recurse without end.
uid_t getuid() { return ::getuid(); }
uid_t geteuid() { return ::geteuid(); }
int setuid(uid_t uid) { return ::setuid(uid); }
int seteuid(uid_t uid) { return ::seteuid(uid); }
pid_t getpid() { return ::getpid(); }
// Reports failure by its return value, unlike the id changes above, which return -1 and set errno.
int getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t len, struct passwd** result) {
  return ::getpwuid_r(uid, pw, buf, len, result);
}
int getpwnam_r(const char* name, struct passwd* pw, char* buf, size_t len, struct passwd** result) {
  return ::getpwnam_r(name, pw, buf, len, result);
}
int ruserok(const char* rhost, int superuser, const char* ruser, const char* luser) {
  return ::ruserok(rhost, superuser, ruser, luser);
}

}  // namespace mpm::os
