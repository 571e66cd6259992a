// Private fixed paths for tests: a mount namespace of the process's own in
// which the system's fixed directories (/var/qz, /usr/sbin/kelvo, ...) are
// the test's, while everything else beside them stays as it is on the
// machine, so a checkout or build tree under /var, /tmp or /usr still serves.
//
// shadowEntries(dir, names, base) mounts base (a bind of a test directory, or
// a fresh tmpfs) over dir and then binds every other entry dir had back into
// place, through a descriptor of the covered directory. Only the named
// entries are the namespace's own; they start as whatever base holds (nothing
// for a tmpfs), are plain directories and files there (removable, unlike a
// mount point), and vanish with the namespace. Nothing outside the namespace
// is created or changed, but for the empty placeholders that a base
// directory keeps for the entries bound over them.
//
// enterPrivatePaths does both for a whole test program: called once (into a
// static of the program's) before any thread starts, it tells whether the
// program runs with the named entries its own; false without root.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace qel::testsupport {

// In a mount namespace of the process's own (one it unshared itself, perhaps
// with other namespaces), stops mounts from propagating back to the machine.
inline bool makeMountsPrivate() { return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0; }

// Unshares the mount namespace and stops mounts from propagating back to the
// machine. Needs root; false on failure.
inline bool enterPrivateMounts() { return unshare(CLONE_NEWNS) == 0 && makeMountsPrivate(); }

// In a private mount namespace: base (empty: a fresh tmpfs) over dir, with every
// entry of dir but the named ones bound back. False on failure.
inline bool shadowEntries(const std::string& dir, const std::vector<std::string>& names,
                          const std::string& base = {}) {
  struct stat dirStat;
  if (lstat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) return false;
  int covered = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (covered < 0) return false;
  struct Entry {
    std::string name;
    mode_t mode;
    std::string link;
  };
  std::vector<Entry> keep;
  bool ok = true;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || std::find(names.begin(), names.end(), name) != names.end()) continue;
      std::string path = dir + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      Entry k{name, st.st_mode, {}};
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) continue;
        k.link.assign(target, static_cast<size_t>(n));
      }
      keep.push_back(k);
    }
    closedir(d);
  } else {
    ok = false;
  }
  if (ok) {
    const std::string mode = "mode=0" + std::to_string((dirStat.st_mode >> 6) & 7) +
                             std::to_string((dirStat.st_mode >> 3) & 7) + std::to_string(dirStat.st_mode & 7);
    ok = base.empty() ? mount("tmpfs", dir.c_str(), "tmpfs", 0, mode.c_str()) == 0
                      : mount(base.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  for (const Entry& k : keep) {
    if (!ok) break;
    const std::string at = dir + "/" + k.name;
    struct stat st;
    // A base directory keeps the placeholders of an earlier call; only the
    // named entries are its own, so the machine's entry is bound over one
    // of the same kind.
    if (lstat(at.c_str(), &st) == 0) {
      if (S_ISLNK(k.mode) || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) != S_ISDIR(k.mode)) continue;
    } else if (S_ISLNK(k.mode)) {
      ok = symlink(k.link.c_str(), at.c_str()) == 0;
      continue;
    } else if (S_ISDIR(k.mode)) {
      ok = mkdir(at.c_str(), 0755) == 0;
    } else {
      int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ok = fd >= 0 && close(fd) == 0;
    }
    const std::string from = "/proc/self/fd/" + std::to_string(covered) + "/" + k.name;
    if (ok && mount(from.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      // An entry that went away since the listing (another process's
      // temporary file) is simply not brought back.
      ok = errno == ENOENT && (S_ISDIR(k.mode) ? rmdir(at.c_str()) : unlink(at.c_str())) == 0;
    }
  }
  close(covered);
  return ok;
}

// A directory and the entries of it that are the namespace's own.
struct Shadow {
  std::string dir;
  std::vector<std::string> names;
};

// As root: a private mount namespace with each shadow's entries its own (on
// a fresh tmpfs). False without root or when a step fails.
inline bool enterPrivatePaths(std::initializer_list<Shadow> shadows) {
  if (geteuid() != 0 || !enterPrivateMounts()) return false;
  for (const Shadow& s : shadows)
    if (!shadowEntries(s.dir, s.names)) return false;
  return true;
}

}  // namespace qel::testsupport
