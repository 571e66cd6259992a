// Test helpers: a child process with a network namespace of its own
// (loopback up) and, when asked, a private mount namespace with its own
// /var/qz; a capture of the library's diagnostic lines.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "forked_child.h"
#include "netmon.h"
#include "private_mounts.h"

namespace nmtest {

inline bool setUp(const char* ifname, bool up) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct ifreq r{};
  strncpy(r.ifr_name, ifname, IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &r) == 0;
  if (up)
    r.ifr_flags |= IFF_UP;
  else
    r.ifr_flags &= ~IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &r) == 0;
  close(s);
  return ok;
}

inline bool sh(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The body runs in the child; its result is the child's exit code (-1 when
// the child died, 100 when the namespaces could not be made). A body using
// gtest assertions returns testing::Test::HasFailure().
inline int isolated(const std::function<int()>& body, bool mounts = false) {
  return qel::testsupport::exitCodeInChild([&] {
    int flags = CLONE_NEWNET | (mounts ? CLONE_NEWNS : 0);
    if (unshare(flags) != 0 || !setUp("lo", true)) return 100;
    // /var/qz and a scratch /var/hosts are the child's own.
    if (mounts && (!qel::testsupport::makeMountsPrivate() ||
                   !qel::testsupport::shadowEntries("/var", {"qz", "hosts"})))
      return 100;
    int rc = body();
    fflush(stdout);
    return rc;
  });
}

inline int failed() { return ::testing::Test::HasFailure() ? 1 : 0; }

using qel::testsupport::writeFile;

// Collects the diagnostic lines through the log routine.
inline std::vector<std::string>& lines() {
  static std::vector<std::string> v;
  return v;
}
inline void collect(char* line) { lines().push_back(line); }
inline void capture() {
  lines().clear();
  nmSetLogFunction(collect);
}
inline bool logged(const std::string& s) {
  for (const std::string& l : lines())
    if (l.find(s) != std::string::npos) return true;
  return false;
}
inline int countLogged(const std::string& s) {
  int n = 0;
  for (const std::string& l : lines())
    if (l.find(s) != std::string::npos) ++n;
  return n;
}

// An interface-list entry of one address.
inline ifs_info_t entry(const char* name, const char* addr, const char* base = nullptr, const char* bcast = nullptr) {
  ifs_info_t e{};
  strncpy(e.ifs_name, name, CU_IFS_NAMELEN - 1);
  auto put = [](cu_ifs_addr_t* a, const char* text) {
    if (text == nullptr) return;
    if (inet_pton(AF_INET, text, &a->sin.sin_addr) == 1) {
      a->sin.sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, text, &a->sin6.sin6_addr) == 1) {
      a->sin6.sin6_family = AF_INET6;
    }
  };
  put(&e.ifs_addr, addr);
  put(&e.ifs_base_addr, base != nullptr ? base : addr);
  put(&e.ifs_broadaddr, bcast);
  return e;
}

inline nmIPaddress6 ip(const char* text) {
  nmIPaddress6 a{};
  EXPECT_EQ(string2nmIP(text, &a), 1) << text;
  return a;
}

}  // namespace nmtest
