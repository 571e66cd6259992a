// The state directory of vorla-sim.
#include "sim_state.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include "FyraDigest.h"

namespace vorlasim {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWorkPrefix = ".vorla-sim-work-";
constexpr const char* kProbe = ".vorla-sim-probe";

// What a file that is not a regular one is, for a message.
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// What a file that openRegular found no regular file is, for a message.
const char* openedKind(mode_t mode) { return S_ISLNK(mode) ? "a symbolic link to nothing" : kindOf(mode); }

// Opens FILE for reading without blocking on a FIFO or device; -1 (errno
// set) when it cannot be opened, or ENODEV with *pMode its type when it is
// not a regular file.
int openRegular(const fs::path& file, mode_t* pMode) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (fd < 0) {
    // A socket cannot be opened at all; a symbolic link that leads nowhere
    // is no missing file.
    const int err = errno;
    const bool fOther = err != ENOENT ? stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)
                                      : lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (fOther) *pMode = st.st_mode;
    errno = fOther ? ENODEV : err;
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    *pMode = st.st_mode;
    close(fd);
    errno = S_ISREG(st.st_mode) ? err : ENODEV;
    return -1;
  }
  return fd;
}

// What a record file says of its snapshot.
struct Record {
  enum Form { kMissing, kUnreadable, kDamaged, kOld, kDigest } form = kMissing;
  long resources = -1;
  unsigned long long bytes = 0;
  std::string digest;  // lower-case hexadecimal, in a record of kDigest
  std::string why;     // what is wrong with a record of kUnreadable
  bool fNotRegular = false;
};

// Reads a decimal number as written by %zu or %llu (no sign, no leading
// zero) of at most MAX from *pp, moving past it.
bool readNumber(const char** pp, const char* end, unsigned long long max, unsigned long long* pValue) {
  const char* p = *pp;
  if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9'))
    return false;
  unsigned long long v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *pp = p;
  *pValue = v;
  return true;
}

// Whether *pp starts with WORD, moving past it.
bool readWord(const char** pp, const char* end, const char* word) {
  const size_t n = strlen(word);
  if (static_cast<size_t>(end - *pp) < n || memcmp(*pp, word, n) != 0) return false;
  *pp += n;
  return true;
}

// The record in the N bytes of TEXT: one of the two forms this program
// writes, to the last byte, or a damaged one.
Record parseRecord(const char* text, size_t n) {
  Record r;
  r.form = Record::kDamaged;
  const char* p = text;
  const char* const end = text + n;
  unsigned long long resources = 0, bytes = 0;
  if (!readWord(&p, end, "resources ") || !readNumber(&p, end, LONG_MAX, &resources) ||
      !readWord(&p, end, " bytes ") || !readNumber(&p, end, ULLONG_MAX, &bytes))
    return r;
  r.resources = static_cast<long>(resources);
  r.bytes = bytes;
  if (end - p == 1 && *p == '\n') {
    r.form = Record::kOld;
    return r;
  }
  if (!readWord(&p, end, " sha256 ") || end - p != 65 || end[-1] != '\n') return r;
  for (const char* h = p; h < end - 1; ++h)
    if ((*h < '0' || *h > '9') && (*h < 'a' || *h > 'f')) return r;
  r.digest.assign(p, 64);
  r.form = Record::kDigest;
  return r;
}

// The record file FILE (missing, unreadable, damaged or one of the forms).
Record readRecord(const fs::path& file) {
  Record r;
  mode_t mode = 0;
  const int fd = openRegular(file, &mode);
  if (fd < 0) {
    if (errno == ENOENT) return r;
    r.form = Record::kUnreadable;
    r.fNotRegular = errno == ENODEV;
    r.why = errno == ENODEV ? std::string("is ") + openedKind(mode) + ", not a regular file"
                            : std::string("cannot be read: ") + strerror(errno);
    return r;
  }
  // A record is one short line: more than fits here is damage.
  char text[256];
  size_t n = 0;
  ssize_t got = 1;
  while (n < sizeof text && (got = read(fd, text + n, sizeof text - n)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    n += static_cast<size_t>(got);
  }
  const int err = errno;
  close(fd);
  if (got < 0) {
    r.form = Record::kUnreadable;
    r.why = std::string("cannot be read: ") + strerror(err);
    return r;
  }
  if (n == sizeof text) {
    r.form = Record::kDamaged;
    return r;
  }
  return parseRecord(text, n);
}

// The SHA-256 digest in lower-case hexadecimal of what FD reads from its
// start, and the number of bytes; false when it cannot be read (errno set
// for a read error, 0 otherwise).
bool fdDigest(int fd, std::string* pHex, uint64_t* pBytes) {
  Fyra_Digest_t d;
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  errno = 0;
  bool ok = Fyra_digestInit(&d, 0, Fyra_sha256Init, Fyra_sha256) == 0;
  if (!ok) return false;
  uint64_t bytes = 0;
  std::vector<unsigned char> buffer(1 << 16);
  int err = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = errno, ok = false;
      break;
    }
    bytes += static_cast<uint64_t>(n);
    if (Fyra_digestUpdate(&d, buffer.data(), static_cast<int32_t>(n)) != 0) {
      ok = false;
      break;
    }
  }
  unsigned char md[32];
  const int32_t mdLen = ok ? Fyra_digestFinish(&d, md) : 0;
  ok = ok && mdLen == static_cast<int32_t>(sizeof md);
  Fyra_digestDispose(&d);
  errno = err;
  if (!ok) return false;
  static const char kHex[] = "0123456789abcdef";
  pHex->clear();
  for (int32_t i = 0; i < mdLen; ++i) *pHex += kHex[md[i] >> 4], *pHex += kHex[md[i] & 15];
  *pBytes = bytes;
  return true;
}

// Writes a new record file (it must not exist), synced to disk; false when
// it cannot be written (nothing is left then).
bool writeRecord(const fs::path& file, size_t resources, uint64_t bytes, const std::string& digest) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char text[160];
  const int n = snprintf(text, sizeof text, "resources %zu bytes %llu sha256 %s\n", resources,
                         static_cast<unsigned long long>(bytes), digest.c_str());
  bool ok = n > 0 && n < static_cast<int>(sizeof text) && write(fd, text, static_cast<size_t>(n)) == n;
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(file.c_str());
  return ok;
}

// What a name of DIR is when it is not a regular file ("a directory"...),
// or null when it is one or is missing.
const char* notRegular(int dirFd, const char* name) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) return nullptr;
  return kindOf(st.st_mode);
}

// Who holds the flock of FD, as /proc/locks tells: "process N (NAME) of
// user U", or empty when it does not tell.
std::string lockHolder(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "";
  const int locks = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (locks < 0) return "";
  std::string text;
  char buffer[4096];
  for (ssize_t n; text.size() < (1u << 20) && (n = read(locks, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(locks);
  long pid = 0;
  for (size_t at = 0; at < text.size() && pid <= 0;) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    char type[16], access[16];
    long p = 0;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters' lines
    // have "->" after the number.
    if (sscanf(line.c_str(), "%*d: %15s %*15s %15s %ld %x:%x:%llu", type, access, &p, &maj, &min, &ino) ==
            6 &&
        strcmp(type, "FLOCK") == 0 && ino == st.st_ino && maj == major(st.st_dev) && min == minor(st.st_dev))
      pid = p;
  }
  if (pid <= 0) return "";
  std::string who = "process " + std::to_string(pid);
  const std::string proc = "/proc/" + std::to_string(pid);
  char comm[64] = "";
  const int fdComm = open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fdComm >= 0) {
    const ssize_t n = read(fdComm, comm, sizeof comm - 1);
    close(fdComm);
    comm[n > 0 ? n : 0] = '\0';
    comm[strcspn(comm, "\n")] = '\0';
    if (comm[0] != '\0') who += std::string(" (") + comm + ")";
  }
  struct stat ps;
  if (stat(proc.c_str(), &ps) == 0) {
    const struct passwd* pw = getpwuid(ps.st_uid);
    who += " of user " + (pw != nullptr ? std::string(pw->pw_name) : std::to_string(ps.st_uid));
  }
  return who;
}

// Whether DIR holds nothing but what runs of this program leave there.
bool holdsOnlyState(int dirFd) {
  const int fd = dup(dirFd);
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (d == nullptr) {
    if (fd >= 0) close(fd);
    return false;
  }
  bool only = true;
  static const char* const kNames[] = {".",       "..",   kSnapshot,    kResourceCount,   kPendingCount,
                                       kLockFile, kProbe, "wihist.dvs", "model.count.new"};
  while (const dirent* e = readdir(d)) {
    bool known = strncmp(e->d_name, kWorkPrefix, strlen(kWorkPrefix)) == 0;
    for (const char* n : kNames) known = known || strcmp(e->d_name, n) == 0;
    if (!known) {
      only = false;
      break;
    }
  }
  closedir(d);
  return only;
}

// Whether the directory open as DIRFD at DIR is one only this account can
// write; one that others can only read is made 0700 when it holds nothing
// but a state's files (as a directory an older version made 0755 does).
// False after reporting why it cannot be used.
bool ownDirectory(const std::string& dir, int dirFd) {
  struct stat st;
  if (fstat(dirFd, &st) != 0) {
    fprintf(stderr, "vorla-sim: cannot use state directory %s: %s\n", dir.c_str(), strerror(errno));
    return false;
  }
  if (st.st_uid != geteuid()) {
    if (faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      fprintf(stderr, "vorla-sim: state directory %s is not writable: %s\n", dir.c_str(), strerror(errno));
    } else {
      const struct passwd* pw = getpwuid(st.st_uid);
      fprintf(stderr,
              "vorla-sim: state directory %s belongs to another account (%s); a state directory must be its "
              "owner's alone\n",
              dir.c_str(), pw != nullptr ? pw->pw_name : std::to_string(st.st_uid).c_str());
    }
    return false;
  }
  const mode_t mode = st.st_mode & 07777;
  if (mode & (S_IWGRP | S_IWOTH)) {
    fprintf(
        stderr,
        "vorla-sim: state directory %s can be written by other accounts (mode %04o); a state directory must "
        "be its owner's alone (chmod 700 it)\n",
        dir.c_str(), static_cast<unsigned>(mode));
    return false;
  }
  if ((mode & 077) != 0 && holdsOnlyState(dirFd)) {
    if (fchmod(dirFd, mode & ~static_cast<mode_t>(077)) != 0) {
      fprintf(stderr, "vorla-sim: state directory %s is not writable: %s\n", dir.c_str(), strerror(errno));
      return false;
    }
    fprintf(stderr, "vorla-sim: state directory %s was open to other accounts (mode %04o); it is now %04o\n",
            dir.c_str(), static_cast<unsigned>(mode),
            static_cast<unsigned>(mode & ~static_cast<mode_t>(077)));
  }
  return true;
}

// Opens the lock file of the directory open as DIRFD, creating it (mode
// 0600); -1 after reporting why not.
int openLockFile(const std::string& dir, int dirFd) {
  const int fd =
      openat(dirFd, kLockFile, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    // Only its owner may open it: another account could hold its lock.
    if ((st.st_mode & 077) == 0 || fchmod(fd, 0600) == 0) return fd;
  }
  const int err = errno;
  const char* kind = notRegular(dirFd, kLockFile);
  if (fd >= 0) close(fd);
  if (kind != nullptr)
    fprintf(stderr, "vorla-sim: cannot lock state directory %s: %s there is in the way (%s)\n", dir.c_str(),
            kLockFile, kind);
  else if (fd >= 0 && st.st_uid != geteuid())
    fprintf(stderr, "vorla-sim: cannot lock state directory %s: %s there belongs to another account\n",
            dir.c_str(), kLockFile);
  else if (fd < 0 && (err == EACCES || err == EROFS || err == EPERM))
    fprintf(stderr, "vorla-sim: state directory %s is not writable: %s\n", dir.c_str(), strerror(err));
  else
    fprintf(stderr, "vorla-sim: cannot lock state directory %s: %s\n", dir.c_str(), strerror(err));
  return -1;
}

// Whether the directory at DIR is still the one open as DIRFD, and NAME
// in it still the file open as FD.
bool stillThere(const std::string& dir, int dirFd, const char* name, int fd) {
  struct stat a, b;
  if (stat(dir.c_str(), &a) != 0 || fstat(dirFd, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
    return false;
  return fstatat(dirFd, name, &a, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

StateLock::~StateLock() {
  if (iv_fd >= 0) close(iv_fd);
}

void removeCreatedStateDir(const std::string& dir) {
  unlink((fs::path(dir) / kLockFile).c_str());
  rmdir(dir.c_str());
}

bool prepareStateDir(const std::string& dir, StateLock* pLock, bool* pfCreated) {
  // The lock is on a file that only this account can open, in a directory
  // that only it can write: no other account can take it. A first run that
  // fails removes the directory it made, and a run that waited for it then
  // holds the lock of a file that is gone: it starts again.
  bool fNoted = false;
  int dirFd = -1;
  auto failed = [&] {
    if (dirFd >= 0) close(dirFd);
    if (*pfCreated) removeCreatedStateDir(dir);
    return false;
  };
  for (;;) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        fprintf(stderr, "vorla-sim: state directory %s is not a directory\n", dir.c_str());
        return false;
      }
    } else if (errno != ENOENT || mkdir(dir.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made by another run since
      fprintf(stderr, "vorla-sim: cannot create state directory %s: %s\n", dir.c_str(), strerror(errno));
      return false;
    } else {
      *pfCreated = true;
    }
    dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      if (errno == ENOENT) continue;  // removed by a first run that failed
      fprintf(stderr, "vorla-sim: cannot use state directory %s: %s\n", dir.c_str(), strerror(errno));
      return failed();
    }
    if (!ownDirectory(dir, dirFd)) return failed();
    const int fd = openLockFile(dir, dirFd);
    if (fd < 0) return failed();
    int rc = flock(fd, LOCK_EX | LOCK_NB);
    if (rc != 0 && errno == EWOULDBLOCK) {
      if (!fNoted) {
        const std::string who = lockHolder(fd);
        fprintf(stderr, "vorla-sim: waiting for another run on %s to end%s%s%s\n", dir.c_str(),
                who.empty() ? "" : " (its lock is held by ", who.c_str(), who.empty() ? "" : ")");
      }
      fNoted = true;
      while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
    }
    if (rc != 0) {
      fprintf(stderr, "vorla-sim: cannot lock state directory %s: %s\n", dir.c_str(), strerror(errno));
      close(fd);
      return failed();
    }
    if (stillThere(dir, dirFd, kLockFile, fd)) {
      pLock->iv_fd = fd;
      break;
    }
    close(fd);
    close(dirFd);
    dirFd = -1;
    *pfCreated = false;
  }
  // A probe file tells whether images can be written here (permissions
  // alone do not, for a privileged user or a read-only file system). One
  // left by a killed run is removed: under the lock it is no other's.
  int fd = openat(dirFd, kProbe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST && unlinkat(dirFd, kProbe, 0) == 0)
    fd = openat(dirFd, kProbe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const char* kind = errno == EEXIST || errno == EISDIR ? notRegular(dirFd, kProbe) : nullptr;
    if (kind != nullptr)
      fprintf(stderr, "vorla-sim: state directory %s is not writable: %s there is in the way (%s)\n",
              dir.c_str(), kProbe, kind);
    else
      fprintf(stderr, "vorla-sim: state directory %s is not writable: %s\n", dir.c_str(), strerror(errno));
    return failed();
  }
  close(fd);
  unlinkat(dirFd, kProbe, 0);
  close(dirFd);
  return true;
}
bool hasSavedState(const std::string& dir) {
  // The record of a committed snapshot is only ever renamed in after it:
  // one with no snapshot beside it (or a link to nothing) is a saved state
  // that is damaged, not none.
  struct stat st;
  return lstat((fs::path(dir) / kSnapshot).c_str(), &st) == 0 ||
         lstat((fs::path(dir) / kResourceCount).c_str(), &st) == 0;
}

int openSavedSnapshot(const fs::path& dir, long* pResources, const char** pRecord) {
  *pResources = -1;
  if (pRecord != nullptr) *pRecord = nullptr;
  const fs::path snapshot = dir / kSnapshot;
  // Whatever the records say, only a regular file is read.
  mode_t mode = 0;
  const int fd = openRegular(snapshot, &mode);
  if (fd < 0) {
    if (errno == ENODEV)
      fprintf(
          stderr,
          "vorla-sim: the saved snapshot %s is %s, not a regular file; it is not read, and kept as it is\n",
          snapshot.c_str(), openedKind(mode));
    else if (errno == ENOENT)
      fprintf(stderr,
              "vorla-sim: the saved snapshot %s is missing, though its record %s is there (the state is "
              "damaged); the record is kept as it is (--fresh would load the policy again and replace it)\n",
              snapshot.c_str(), (dir / kResourceCount).c_str());
    else
      fprintf(stderr, "vorla-sim: cannot read the saved snapshot %s: %s\n", snapshot.c_str(),
              strerror(errno));
    return -1;
  }
  auto refused = [fd] {
    close(fd);
    return -1;
  };
  auto damaged = [&](const char* name, const Record& r) {
    fprintf(
        stderr,
        "vorla-sim: the record %s %s, so the saved snapshot %s beside it cannot be checked; both are kept as "
        "they are (--fresh would load the policy again and replace the snapshot, which may be intact)\n",
        (dir / name).c_str(),
        r.form == Record::kUnreadable ? r.why.c_str() : "is damaged (not a record this program writes)",
        kSnapshot);
    return refused();
  };
  auto accepted = [&](const Record& r, const char* name) {
    *pResources = r.resources;
    if (pRecord != nullptr) *pRecord = name;
    return fd;
  };
  Record count = readRecord(dir / kResourceCount);
  Record pending = readRecord(dir / kPendingCount);
  // What is not a regular file under the pending record's name is no
  // record (a commit replaces it, or names a directory in its way); the
  // count file tells. A record that is in neither form is damaged (a
  // pending one is only ever written with its digest). A damaged pending
  // record is passed over only when the count file's digest matches the
  // snapshot (the next commit replaces it); where it is the only record
  // that could vouch for the snapshot, the snapshot is not restored.
  if (pending.form == Record::kUnreadable && pending.fNotRegular) pending = Record{};
  if (count.form == Record::kDamaged || count.form == Record::kUnreadable) return damaged(kResourceCount, count);
  const bool fPendingDamaged = pending.form == Record::kDamaged || pending.form == Record::kOld ||
                               pending.form == Record::kUnreadable;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    fprintf(stderr, "vorla-sim: cannot read the saved snapshot %s: %s\n", snapshot.c_str(), strerror(errno));
    return refused();
  }
  if (count.form == Record::kDigest || pending.form == Record::kDigest) {
    std::string digest;
    uint64_t bytes = 0;
    if (!fdDigest(fd, &digest, &bytes) || lseek(fd, 0, SEEK_SET) != 0) {
      fprintf(stderr, "vorla-sim: cannot read the saved snapshot %s: %s\n", snapshot.c_str(),
              errno != 0 ? strerror(errno) : "its digest failed");
      return refused();
    }
    for (const auto& [r, name] : {std::pair{&count, kResourceCount}, std::pair{&pending, kPendingCount}})
      if (r->form == Record::kDigest && r->bytes == bytes && r->digest == digest) return accepted(*r, name);
  }
  if (fPendingDamaged) return damaged(kPendingCount, pending);
  // A record written before the digest is checked by the snapshot's size,
  // also beside a pending record of a snapshot that a commit cut short did
  // not put in place.
  if (count.form == Record::kOld) {
    if (count.bytes == static_cast<unsigned long long>(st.st_size)) return accepted(count, kResourceCount);
    fprintf(stderr,
            "vorla-sim: the saved snapshot %s is %llu bytes, not the %llu recorded in %s (the snapshot or its "
            "record is damaged); both are kept as they are (--fresh would load the policy again and replace "
            "the snapshot)\n",
            snapshot.c_str(), static_cast<unsigned long long>(st.st_size), count.bytes,
            (dir / kResourceCount).c_str());
    return refused();
  }
  if (count.form == Record::kMissing && pending.form == Record::kMissing)
    fprintf(stderr,
            "vorla-sim: the saved snapshot %s has no record beside it (%s is missing), so it cannot be "
            "checked; it "
            "is kept as it is (--fresh would load the policy again and replace the snapshot, which may be "
            "intact)\n",
            snapshot.c_str(), kResourceCount);
  else
    fprintf(stderr,
            "vorla-sim: the saved snapshot %s does not match the digest in %s (the snapshot or its record is "
            "damaged); both are kept as they are (--fresh would load the policy again and replace the "
            "snapshot)\n",
            snapshot.c_str(),
            count.form == Record::kMissing
                ? (std::string(kPendingCount) + ", and " + kResourceCount + " is missing").c_str()
            : pending.form == Record::kDigest
                ? (std::string(kResourceCount) + " nor in " + kPendingCount).c_str()
                : kResourceCount);
  return refused();
}

SnapshotDigest digestSnapshot(const fs::path& temp) {
  SnapshotDigest d;
  mode_t mode = 0;
  const int fd = openRegular(temp, &mode);
  d.ok = fd >= 0 && fdDigest(fd, &d.hex, &d.bytes);
  d.err = errno;
  if (fd >= 0) close(fd);
  return d;
}

bool commitSnapshot(const fs::path& dir, const fs::path& temp, size_t resources) {
  return commitSnapshot(dir, temp, resources, digestSnapshot(temp));
}

bool commitSnapshot(const fs::path& dir, const fs::path& temp, size_t resources, const SnapshotDigest& snapshot) {
  // A directory under one of the names that the commit renames over stops
  // it before it starts.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    fprintf(stderr, "vorla-sim: cannot commit the snapshot in %s: %s\n", dir.c_str(), strerror(errno));
    return false;
  }
  for (const char* name : {kPendingCount, kSnapshot, kResourceCount}) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      fprintf(stderr, "vorla-sim: cannot commit the snapshot in %s: %s there is in the way (a directory)\n",
              dir.c_str(), name);
      close(dirFd);
      return false;
    }
  }
  const std::string& digest = snapshot.hex;
  const uint64_t bytes = snapshot.bytes;
  if (!snapshot.ok) {
    fprintf(stderr, "vorla-sim: cannot commit the snapshot in %s: cannot read %s: %s\n", dir.c_str(),
            temp.c_str(), snapshot.err != 0 ? strerror(snapshot.err) : "its digest failed");
    close(dirFd);
    return false;
  }
  // The record goes beside the snapshot first, under a name of its own: a
  // run cut short after the snapshot's rename leaves a record of it.
  const fs::path record = temp.parent_path() / "model.count.new";
  const fs::path pending = dir / kPendingCount;
  if (!writeRecord(record, resources, bytes, digest)) {
    fprintf(stderr, "vorla-sim: cannot commit the snapshot in %s: cannot write its record %s: %s\n",
            dir.c_str(), record.c_str(), strerror(errno));
    close(dirFd);
    return false;
  }
  if (rename(record.c_str(), pending.c_str()) != 0) {
    fprintf(stderr, "vorla-sim: cannot commit the snapshot in %s: cannot rename its record to %s: %s\n",
            dir.c_str(), kPendingCount, strerror(errno));
    unlink(record.c_str());
    close(dirFd);
    return false;
  }
  if (rename(temp.c_str(), (dir / kSnapshot).c_str()) != 0) {
    fprintf(stderr, "vorla-sim: cannot commit the snapshot in %s: cannot rename it to %s: %s\n", dir.c_str(),
            kSnapshot, strerror(errno));
    unlink(pending.c_str());
    close(dirFd);
    return false;
  }
  // The snapshot is committed; should this rename fail, the pending record
  // still describes it.
  if (rename(pending.c_str(), (dir / kResourceCount).c_str()) != 0)
    fprintf(stderr,
            "vorla-sim: note: the record of the snapshot stays in %s of %s: it cannot be renamed to %s: %s\n",
            kPendingCount, dir.c_str(), kResourceCount, strerror(errno));
  // The renames reach the disk with the directory.
  if (fsync(dirFd) != 0)
    fprintf(stderr, "vorla-sim: note: the state directory %s cannot be synced: %s\n", dir.c_str(),
            strerror(errno));
  close(dirFd);
  return true;
}

WorkDir::~WorkDir() {
  if (iv_path.empty()) return;
  std::error_code ec;
  if (chdir(iv_stateDir.c_str()) != 0) {
    // Removing by absolute paths below needs no current directory.
  }
  if (iv_fSucceeded && fs::exists(iv_path / "wihist.dvs", ec))
    fs::rename(iv_path / "wihist.dvs", iv_stateDir / "wihist.dvs", ec);
  fs::remove_all(iv_path, ec);
  if (!iv_fSucceeded && iv_fCreatedState) removeCreatedStateDir(iv_stateDir.string());
}

bool WorkDir::enter() {
  // Work folders left by runs that were killed: under the lock none is in
  // use.
  std::error_code ec;
  std::vector<fs::path> left;
  for (fs::directory_iterator it(iv_stateDir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(kWorkPrefix, 0) == 0) left.push_back(it->path());
  for (const fs::path& p : left) fs::remove_all(p, ec);
  std::string tmpl = (iv_stateDir / (std::string(kWorkPrefix) + "XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr || chdir(tmpl.c_str()) != 0) {
    fprintf(stderr, "vorla-sim: cannot work in %s: %s\n", iv_stateDir.c_str(), strerror(errno));
    return false;
  }
  iv_path = tmpl;
  return true;
}

}  // namespace vorlasim
