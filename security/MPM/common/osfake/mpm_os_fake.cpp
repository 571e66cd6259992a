/*
 * Simulates the identity calls from one State in memory, so a test can play any user. The osfake
 * functions set up users, ids, refusals and trust entries; the os functions answer from them and
 * log id changes and trust questions. The state lives as long as the process, so a test that needs
 * a known start calls reset first.
 */
#include <errno.h>
#include <unistd.h>
#include <string.h>

#include <mutex>
#include <tuple>

#include "mpm_os.h"
#include "mpm_os_fake.h"

namespace {

struct State {
  std::vector<mpm::osfake::User> users;
  uid_t real = 0, effective = 0;
  bool refuseSetuid = false, refuseSeteuid = false;
  std::vector<std::tuple<std::string, std::string, std::string>> rusers;
  std::vector<std::string> log;
  State() { reset(); }
  // Takes no lock itself: the constructor uses it too, and osfake::reset calls it with g_lock
  // already held.
  void reset() {
    users = {{"root", 0}, {"nobody", 65534}};
    real = effective = 0;
    refuseSetuid = refuseSeteuid = false;
    rusers.clear();
    log.clear();
  }
};

std::mutex g_lock;
// Built on first use, so it is ready even when called from another file's static initializer.
State& state() {
  static State s;
  return s;
}

// The name is copied into the caller's buffer and pw_name points there, so the buffer must outlive
// the entry. "root" needs 5 bytes with its zero; a len of 4 gives ERANGE. Fields not set here,
// such as the home directory, stay null or zero.
int fill(const mpm::osfake::User& u, struct passwd* pw, char* buf, size_t len, struct passwd** result) {
  if (u.name.size() + 1 > len) return ERANGE;
  memcpy(buf, u.name.c_str(), u.name.size() + 1);
  memset(pw, 0, sizeof *pw);
  pw->pw_name = buf;
  pw->pw_uid = u.uid;
  pw->pw_gid = u.uid;
  *result = pw;
  return 0;
}

}  // namespace

namespace mpm::osfake {

void reset() {
  std::lock_guard<std::mutex> g(g_lock);
  state().reset();
}
void addUser(const std::string& name, uid_t uid) {
  std::lock_guard<std::mutex> g(g_lock);
  // Duplicates are kept and lookups take the first match: after adding a second name with uid 0, a
  // lookup of uid 0 still gives root.
  state().users.push_back({name, uid});
}
void setIds(uid_t real, uid_t effective) {
  std::lock_guard<std::mutex> g(g_lock);
  state().real = real;
  state().effective = effective;
}
uid_t realId() { return state().real; }
uid_t effectiveId() { return state().effective; }
void refuseSetuid(bool refuse) { state().refuseSetuid = refuse; }
void refuseSeteuid(bool refuse) { state().refuseSeteuid = refuse; }
void allowRuser(const std::string& rhost, const std::string& ruser, const std::string& luser) {
  std::lock_guard<std::mutex> g(g_lock);
  state().rusers.emplace_back(rhost, ruser, luser);
}
// Refers to the live log, so later calls and reset change what the caller sees.
const std::vector<std::string>& log() { return state().log; }

}  // namespace mpm::osfake

namespace mpm::os {

uid_t getuid() { return state().real; }
uid_t geteuid() { return state().effective; }
int setuid(uid_t uid) {
  std::lock_guard<std::mutex> g(g_lock);
  // Logged before the refusal is checked, so refused attempts appear as well.
  state().log.push_back("setuid " + std::to_string(uid));
  if (state().refuseSetuid) {
    errno = EPERM;
    return -1;
  }
  // Sets both ids whatever the current ones are: with ids 5 and 5, setuid(0) succeeds unless
  // refusal is switched on.
  state().real = state().effective = uid;
  return 0;
}
int seteuid(uid_t uid) {
  std::lock_guard<std::mutex> g(g_lock);
  state().log.push_back("seteuid " + std::to_string(uid));
  if (state().refuseSeteuid) {
    errno = EPERM;
    return -1;
  }
  // The real id stays, so a later getuid still gives the old user.
  state().effective = uid;
  return 0;
}
pid_t getpid() { return ::getpid(); }
int getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t len, struct passwd** result) {
  std::lock_guard<std::mutex> g(g_lock);
  *result = nullptr;
  for (const auto& u : state().users)
    if (u.uid == uid) return fill(u, pw, buf, len, result);
  // An unknown user is no error: the return is 0 and *result stays null, so callers must check
  // both.
  return 0;
}
int getpwnam_r(const char* name, struct passwd* pw, char* buf, size_t len, struct passwd** result) {
  std::lock_guard<std::mutex> g(g_lock);
  *result = nullptr;
  for (const auto& u : state().users)
    if (name != nullptr && u.name == name) return fill(u, pw, buf, len, result);
  return 0;
}
int ruserok(const char* rhost, int superuser, const char* ruser, const char* luser) {
  std::lock_guard<std::mutex> g(g_lock);
  state().log.push_back(std::string("ruserok ") + rhost + " " + std::to_string(superuser) + " " + ruser + " " + luser);
  // All three names must match exactly; superuser is logged but has no part in the answer.
  for (const auto& [h, r, l] : state().rusers)
    if (h == rhost && r == ruser && l == luser) return 0;
  return -1;
}

}  // namespace mpm::os
