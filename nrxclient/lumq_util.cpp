#include "lumq_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace lumq {

void out_of_memory() {
  std::fputs("Memory allocation failure, exiting...\n", stderr);
  std::exit(1);
}

void current_time(int64_t& seconds, int64_t& micros) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  seconds = tv.tv_sec;
  micros = (tv.tv_usec / 1000) * 1000;
}

int open_regular_file(const char* path, uint64_t max_size) {
  if (path == nullptr || *path == '\0') return -1;
  int flags = O_RDONLY;
#ifdef O_BINARY
  flags |= O_BINARY;
#endif
#ifdef O_NONBLOCK
  // A FIFO without a writer would hold the open; a tty must not become
  // the controlling one.
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif
  int fd;
  do fd = ::open(path, flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > max_size) {
    ::close(fd);
    return -1;
  }
#ifdef O_NONBLOCK
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
#endif
  return fd;
}

int open_append_regular_file(const char* path, bool truncate) {
  if (path == nullptr || *path == '\0') return -1;
  int flags = O_WRONLY | O_APPEND | O_CREAT;
#ifdef O_BINARY
  flags |= O_BINARY;
#endif
#ifdef O_NOFOLLOW
  flags |= O_NOFOLLOW;
#endif
#ifdef O_NONBLOCK
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif
  int fd;
  do fd = ::open(path, flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#ifdef _WIN32
  if (ok && truncate) ok = _chsize(fd, 0) == 0;
#else
  if (ok && truncate) ok = ::ftruncate(fd, 0) == 0;
#endif
#ifdef O_NONBLOCK
  int fl = ok ? ::fcntl(fd, F_GETFL) : -1;
  ok = ok && fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
#endif
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_regular_file(const char* path, uint64_t max_size, std::vector<uint8_t>& out) {
  out.clear();
  int fd = open_regular_file(path, max_size);
  if (fd < 0) return false;
  uint8_t buf[4096];
  bool ok = true;
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (out.size() + static_cast<size_t>(n) > max_size) {
      ok = false;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

#ifdef _WIN32

bool is_absolute_dir(const std::string& dir) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' && sep(dir[2]))
    return true;
  return dir.size() >= 2 && sep(dir[0]) && sep(dir[1]);
}

std::string program_dir() {
  char exe[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  if (n == 0 || n >= sizeof exe) return "";
  std::string p(exe, n);
  size_t sep = p.find_last_of("\\/");
  return sep == std::string::npos ? "" : p.substr(0, sep);
}

std::string library_error() {
  DWORD code = GetLastError();
  char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}

int set_env(const char* name, const char* value) { return _putenv_s(name, value) == 0 ? 0 : -1; }

#else

bool is_absolute_dir(const std::string& dir) { return !dir.empty() && dir[0] == '/'; }

std::string program_dir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string p(exe, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string library_error() {
  const char* e = dlerror();
  return e ? e : "cannot be loaded";
}

int set_env(const char* name, const char* value) { return setenv(name, value, 1); }

#endif

}  // namespace lumq

#include <string>

namespace lumq {

std::string hex_dump(const char* data, size_t len) {
  constexpr size_t kRow = 20;
  std::string out;
  char buf[64];
  std::snprintf(buf, sizeof buf, "Dumping [%ld] bytes.\n", static_cast<long>(len));
  out += buf;
  out += "      ";
  for (size_t i = 1; i <= kRow; ++i) {
    std::snprintf(buf, sizeof buf, "%02d ", static_cast<int>(i));
    out += buf;
  }
  out += "\n";
  for (size_t row = 0; row < len; row += kRow) {
    std::snprintf(buf, sizeof buf, "%05d ", static_cast<int>(row));
    out += buf;
    for (size_t i = row; i < row + kRow; ++i) {
      if (i < len) {
        std::snprintf(buf, sizeof buf, "%2x ", static_cast<unsigned char>(data[i]));
        out += buf;
      } else {
        out += "   ";
      }
    }
    out += " | ";
    for (size_t i = row; i < row + kRow && i < len; ++i) {
      unsigned char c = static_cast<unsigned char>(data[i]);
      out += (c >= '!' && c <= '~') ? static_cast<char>(c) : '.';
    }
    out += "\n";
  }
  return out;
}

}  // namespace lumq
