// Work-item paths confined to their configured directories.
#include "config/qelcfg_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string& directory(QelConfinedPath::Kind kind) {
  static std::string dirs[QelConfinedPath::kNumOfKinds];
  return dirs[static_cast<int>(kind) % QelConfinedPath::kNumOfKinds];
}

// The parts of a path between its "/" (empty ones and "." dropped).
std::vector<std::string> parts(const char* szPath) {
  std::vector<std::string> v;
  std::string part;
  for (const char* p = szPath;; ++p) {
    if (*p == '/' || *p == '\0') {
      if (!part.empty() && part != ".") v.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  return v;
}

// The open flags of a stdio mode; -1 for a mode stdio would refuse.
int flagsOf(const char* szMode) {
  if (szMode == nullptr) return -1;
  const bool fPlus = strchr(szMode, '+') != nullptr;
  switch (szMode[0]) {
    case 'r':
      return fPlus ? O_RDWR : O_RDONLY;
    case 'w':
      return (fPlus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (fPlus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return -1;
  }
}

// Closes the descriptor it holds unless released.
class Fd {
 public:
  explicit Fd(int fd) : iv_fd(fd) {}
  ~Fd() {
    if (iv_fd >= 0) {
      int nErrno = errno;
      close(iv_fd);
      errno = nErrno;
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return iv_fd; }
  int release() {
    int fd = iv_fd;
    iv_fd = -1;
    return fd;
  }
  void reset(int fd) {
    Fd old(iv_fd);
    iv_fd = fd;
  }

 private:
  int iv_fd;
};

}  // namespace

void QelConfinedPath::setDirectory(Kind kind, const char* szDirectory) {
  directory(kind) = szDirectory != nullptr ? szDirectory : "";
}

const std::string& QelConfinedPath::getDirectory(Kind kind) { return directory(kind); }

bool QelConfinedPath::isConfined(const char* szPath) {
  if (szPath == nullptr || szPath[0] == '\0' || szPath[0] == '/') return false;
  for (const std::string& part : parts(szPath))
    if (part == "..") return false;
  return true;
}

FILE* QelConfinedPath::open(Kind kind, const char* szPath, const char* szMode) {
  const int nFlags = flagsOf(szMode);
  if (nFlags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (!isConfined(szPath)) {
    errno = EACCES;
    return nullptr;
  }
  // A trailing "/" names a directory; the parts say nothing of it.
  const bool fDirectory = szPath[strlen(szPath) - 1] == '/';
  std::vector<std::string> v = parts(szPath);
  // The configured directory itself is the administrator's and may be a
  // link; nothing below it is followed.
  const std::string& dir = directory(kind);
  Fd cur(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return nullptr;
  // A path of "." parts only names the directory itself: no parts at all.
  const size_t nDirs = fDirectory || v.empty() ? v.size() : v.size() - 1;
  for (size_t i = 0; i < nDirs; ++i) {
    int fd = openat(cur.get(), v[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    cur.reset(fd);
  }
  Fd file(-1);
  if (fDirectory || v.empty()) {
    if ((nFlags & O_ACCMODE) != O_RDONLY) {
      errno = EISDIR;
      return nullptr;
    }
    file.reset(dup(cur.get()));
  } else {
    // Non-blocking while opening: a pipe must not hold the engine.
    file.reset(openat(cur.get(), v.back().c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  }
  if (file.get() < 0) return nullptr;
  struct stat st;
  if (fstat(file.get(), &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  int nFdFlags = fcntl(file.get(), F_GETFL);
  if (nFdFlags < 0 || fcntl(file.get(), F_SETFL, nFdFlags & ~O_NONBLOCK) != 0) return nullptr;
  FILE* pFile = fdopen(file.get(), szMode);
  if (pFile != nullptr) file.release();
  return pFile;
}
