#include "lumq_util.h"

#include <sys/time.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cctype>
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
