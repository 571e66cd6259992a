/*
 * Moves whole files through fixed buffers or straight from the caller's memory: one template loop
 * over a raw descriptor serves both path readers, and the writer repeats until no bytes remain.
 */
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace qel::testsupport {

namespace {

template <typename Out>
Out readAll(const std::string& path) {
  Out out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any byte arrives; without the retry the result would
    // be cut short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  close(fd);
  return out;
}

}  // namespace

std::string readFile(const std::string& path) { return readAll<std::string>(path); }

std::vector<unsigned char> readBytes(const std::string& path) { return readAll<std::vector<unsigned char>>(path); }

std::string readAndClose(FILE* f) {
  std::string s;
  if (f == nullptr) return s;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  fclose(f);
  return s;
}

bool writeFile(const std::string& path, const void* data, size_t size, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  bool ok = true;
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A write may take fewer bytes than asked: with 10 left and 4 taken, 6 remain for the next
    // pass.
    p += n;
    size -= static_cast<size_t>(n);
  }
  // Closing comes first in the expression, so the descriptor is released even after a failed
  // write.
  return close(fd) == 0 && ok;
}

}  // namespace qel::testsupport
