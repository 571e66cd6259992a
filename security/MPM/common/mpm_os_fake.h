// Control of the fake identity calls (library mpm_os_fake): a table of
// users, the ids the process is said to run with, refusals, and a log of
// the calls that change ids or ask for host-equivalence trust.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mpm::osfake {

struct User {
  std::string name;
  uid_t uid;
};

// Back to: users root (0) and nobody (65534), real and effective id 0,
// every change allowed, ruserok refusing everything, an empty log.
void reset();
void addUser(const std::string& name, uid_t uid);
void setIds(uid_t real, uid_t effective);
uid_t realId();
uid_t effectiveId();
void refuseSetuid(bool refuse);
void refuseSeteuid(bool refuse);
// ruserok answers 0 for this (rhost, ruser, luser), -1 for anything else.
void allowRuser(const std::string& rhost, const std::string& ruser, const std::string& luser);
// Entries like "setuid 5", "seteuid 0", "ruserok host 1 ruser luser".
const std::vector<std::string>& log();

}  // namespace mpm::osfake
