// The identity calls of the mechanism modules, behind a link seam: the
// modules link mpm_os_real (the system's calls); tests link mpm_os_fake,
// which answers from a table of users and records what was asked, so they
// run without changing the user of the process.
#pragma once

#include <pwd.h>
#include <sys/types.h>

namespace mpm::os {

uid_t getuid();
uid_t geteuid();
int setuid(uid_t uid);
int seteuid(uid_t uid);
pid_t getpid();
int getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t len, struct passwd** result);
int getpwnam_r(const char* name, struct passwd* pw, char* buf, size_t len, struct passwd** result);
int ruserok(const char* rhost, int superuser, const char* ruser, const char* luser);

}  // namespace mpm::os
