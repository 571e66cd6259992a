// The state directory of vorla-sim.
#include "sim_state.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "FyraDigest.h"

namespace vorlasim {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWorkPrefix = ".vorla-sim-work-";

// What a count file says of its snapshot.
struct Record {
  bool fRead = false;
  long resources = -1;
  unsigned long long bytes = 0;
  std::string digest;  // lower-case hexadecimal; empty in a record written without one
};

// The count file's record; fRead false when it is missing or malformed.
Record readRecord(const fs::path& file) {
  Record r;
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return r;
  char text[256];
  struct stat st;
  ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, text, sizeof text - 1) : -1;
  close(fd);
  if (n <= 0) return r;
  text[n] = '\0';
  char digest[65] = "";
  const int nFields = sscanf(text, "resources %ld bytes %llu sha256 %64[0-9a-f]", &r.resources, &r.bytes, digest);
  if (nFields < 2 || r.resources < 0) return Record{};
  if (nFields == 3 && strlen(digest) == 64) r.digest = digest;
  r.fRead = true;
  return r;
}

// The SHA-256 digest of a regular file in lower-case hexadecimal and its
// size; false when it cannot be read.
bool fileDigest(const fs::path& file, std::string* pHex, uint64_t* pBytes) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  Fyra_Digest_t d;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            Fyra_digestInit(&d, 0, Fyra_sha256Init, Fyra_sha256) == 0;
  const bool started = ok;
  uint64_t bytes = 0;
  std::vector<unsigned char> buffer(1 << 16);
  while (ok) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes += static_cast<uint64_t>(n);
    ok = Fyra_digestUpdate(&d, buffer.data(), static_cast<int32_t>(n)) == 0;
  }
  unsigned char md[32];
  const int32_t mdLen = ok ? Fyra_digestFinish(&d, md) : 0;
  ok = ok && mdLen == static_cast<int32_t>(sizeof md);
  if (started) Fyra_digestDispose(&d);
  close(fd);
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
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

}  // namespace

StateLock::~StateLock() {
  if (iv_fd >= 0) close(iv_fd);
}

bool prepareStateDir(const std::string& dir, StateLock* pLock, bool* pfCreated) {
  // The lock is on the directory itself, so that the run leaves no file of
  // its own there. A first run that fails removes the directory it made,
  // and a run that waited for it then holds the lock of a directory that is
  // gone: it starts again.
  bool fNoted = false;
  for (;;) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        fprintf(stderr, "vorla-sim: state directory %s is not a directory\n", dir.c_str());
        return false;
      }
    } else if (errno != ENOENT || mkdir(dir.c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;  // made by another run since
      fprintf(stderr, "vorla-sim: cannot create state directory %s: %s\n", dir.c_str(), strerror(errno));
      return false;
    } else {
      *pfCreated = true;
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int rc = fd < 0 ? -1 : flock(fd, LOCK_EX | LOCK_NB);
    if (rc != 0 && fd >= 0 && errno == EWOULDBLOCK) {
      if (!fNoted) fprintf(stderr, "vorla-sim: waiting for another run on %s to end\n", dir.c_str());
      fNoted = true;
      while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
    }
    if (rc != 0) {
      fprintf(stderr, "vorla-sim: cannot lock state directory %s: %s\n", dir.c_str(), strerror(errno));
      if (fd >= 0) close(fd);
      if (*pfCreated) rmdir(dir.c_str());
      return false;
    }
    struct stat held;
    if (fstat(fd, &held) == 0 && stat(dir.c_str(), &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino) {
      pLock->iv_fd = fd;
      break;
    }
    close(fd);
    *pfCreated = false;
  }
  // A probe file tells whether images can be written here (permissions
  // alone do not, for a privileged user or a read-only file system). One
  // left by a killed run is removed: under the lock it is no other's.
  const std::string probe = dir + "/.vorla-sim-probe";
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    unlink(probe.c_str());
    fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    fprintf(stderr, "vorla-sim: state directory %s is not writable: %s\n", dir.c_str(), strerror(errno));
    if (*pfCreated) rmdir(dir.c_str());
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

bool hasSavedState(const std::string& dir) { return fs::exists(fs::path(dir) / kSnapshot); }

bool checkSavedSnapshot(const fs::path& dir, long* pResources) {
  *pResources = -1;
  const fs::path snapshot = dir / kSnapshot;
  const Record count = readRecord(dir / kResourceCount);
  const Record pending = readRecord(dir / kPendingCount);
  struct stat st;
  if (stat(snapshot.c_str(), &st) != 0) return true;  // the restore reports it
  // A record written before the digest is trusted by its size, as it was,
  // and a state saved so is never refused here.
  if (count.fRead && count.digest.empty() && count.bytes == static_cast<unsigned long long>(st.st_size))
    *pResources = count.resources;
  if (count.digest.empty() && pending.digest.empty()) return true;
  std::string digest;
  uint64_t bytes = 0;
  const bool fRead = fileDigest(snapshot, &digest, &bytes);
  for (const Record* r : {&count, &pending})
    if (fRead && !r->digest.empty() && r->bytes == bytes && r->digest == digest) {
      *pResources = r->resources;
      return true;
    }
  if (count.digest.empty()) return true;
  fprintf(stderr,
          "vorla-sim: the saved snapshot in %s does not match the digest in %s (it is damaged); it is kept as "
          "it is (--fresh loads the policy again)\n",
          dir.c_str(), kResourceCount);
  return false;
}

bool commitSnapshot(const fs::path& dir, const fs::path& temp, size_t resources) {
  std::string digest;
  uint64_t bytes = 0;
  if (!fileDigest(temp, &digest, &bytes)) return false;
  // The record goes beside the snapshot first, under a name of its own: a
  // run cut short after the snapshot's rename leaves a record of it.
  const fs::path record = temp.parent_path() / "model.count.new";
  const fs::path pending = dir / kPendingCount;
  if (!writeRecord(record, resources, bytes, digest)) return false;
  if (rename(record.c_str(), pending.c_str()) != 0) {
    unlink(record.c_str());
    return false;
  }
  if (rename(temp.c_str(), (dir / kSnapshot).c_str()) != 0) {
    unlink(pending.c_str());
    return false;
  }
  // The snapshot is committed; should this rename fail, the pending record
  // still describes it.
  rename(pending.c_str(), (dir / kResourceCount).c_str());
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
  if (!iv_fSucceeded && iv_fCreatedState) fs::remove(iv_stateDir, ec);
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
