// The state directory of vorla-sim.
#include "sim_state.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace vorlasim {

namespace fs = std::filesystem;

bool prepareStateDir(const std::string& dir, bool* pfCreated) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      fprintf(stderr, "vorla-sim: state directory %s is not a directory\n", dir.c_str());
      return false;
    }
  } else if (errno != ENOENT || mkdir(dir.c_str(), 0755) != 0) {
    fprintf(stderr, "vorla-sim: cannot create state directory %s: %s\n", dir.c_str(), strerror(errno));
    return false;
  } else {
    *pfCreated = true;
  }
  // A probe file tells whether images can be written here (permissions
  // alone do not, for a privileged user or a read-only file system).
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

long savedResourceCount(const std::string& countFile, const std::string& snapshot) {
  FILE* f = fopen(countFile.c_str(), "r");
  if (f == nullptr) return -1;
  long resources = -1;
  unsigned long long bytes = 0;
  const bool fRead = fscanf(f, "resources %ld bytes %llu", &resources, &bytes) == 2;
  fclose(f);
  struct stat st;
  if (!fRead || resources < 0 || stat(snapshot.c_str(), &st) != 0 ||
      static_cast<unsigned long long>(st.st_size) != bytes)
    return -1;
  return resources;
}

bool writeResourceCount(const std::string& file, uint64_t snapshotBytes, size_t resources) {
  FILE* f = fopen(file.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fprintf(f, "resources %zu bytes %llu\n", resources, static_cast<unsigned long long>(snapshotBytes)) > 0;
  ok = fflush(f) == 0 && fsync(fileno(f)) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok) unlink(file.c_str());
  return ok;
}

bool hasSavedState(const std::string& dir) { return fs::exists(fs::path(dir) / kSnapshot); }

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
  std::string tmpl = (iv_stateDir / ".vorla-sim-work-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr || chdir(tmpl.c_str()) != 0) {
    fprintf(stderr, "vorla-sim: cannot work in %s: %s\n", iv_stateDir.c_str(), strerror(errno));
    return false;
  }
  iv_path = tmpl;
  return true;
}

}  // namespace vorlasim
