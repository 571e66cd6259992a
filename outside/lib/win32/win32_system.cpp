#include "win32_system.h"

#include "win32_handle.h"
#include "win32_svc.h"

#include <strings.h>
#include <sys/time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

std::atomic<DWORD> g_acp{1252};
std::atomic<DWORD> g_oemcp{437};
std::mutex g_env_lock;  // setenv and getenv of this layer

// Windows always has a system folder; where the environment names none the
// layer gives its own, so that paths below %SYSTEMROOT% stay absolute.
const char kDefaultSystemRoot[] = "/var/lib/win32/SystemRoot";

// A variable's value; for SYSTEMROOT (any case, as Windows spells names)
// the layer's folder when it is unset or empty. With g_env_lock held.
const char* value_of(const char* name) {
  const char* v = std::getenv(name);
  if (strcasecmp(name, "SYSTEMROOT") != 0) return v;
  return v != nullptr && *v != '\0' ? v : kDefaultSystemRoot;
}

const char* error_text(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough storage is available to process this command.";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.";
    case ERROR_FILE_EXISTS: return "The file exists.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_ENVVAR_NOT_FOUND: return "The system could not find the environment option that was entered.";
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD size) {
  std::lock_guard<std::mutex> g(g_env_lock);
  const char* v = name != nullptr ? value_of(name) : nullptr;
  if (v == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  size_t len = std::strlen(v);
  if (buf == nullptr || len + 1 > size) return static_cast<DWORD>(len + 1);
  std::memcpy(buf, v, len + 1);
  return static_cast<DWORD>(len);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(g_env_lock);
  int rc = value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  return rc == 0 ? TRUE : FALSE;
}

DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size) {
  if (src == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  {
    std::lock_guard<std::mutex> g(g_env_lock);
    for (const char* p = src; *p != '\0';) {
      const char* end = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
      if (end != nullptr && end > p + 1) {
        std::string name(p + 1, end);
        if (const char* v = value_of(name.c_str())) {
          out += v;
          p = end + 1;
          continue;
        }
      }
      out += *p++;
    }
  }
  DWORD need = static_cast<DWORD>(out.size() + 1);
  if (dst != nullptr && need <= size) std::memcpy(dst, out.c_str(), need);
  return need;
}

DWORD GetACP(void) { return g_acp; }
DWORD GetOEMCP(void) { return g_oemcp; }

void Win32SetCodePages(DWORD ansi, DWORD oem) {
  g_acp = ansi;
  g_oemcp = oem;
}

void GetLocalTime(SYSTEMTIME* out) {
  if (out == nullptr) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm tm;
  localtime_r(&secs, &tm);
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = static_cast<WORD>(tv.tv_usec / 1000);
}

DWORD FormatMessageA(DWORD flags, const void*, DWORD code, DWORD, LPSTR buf, DWORD size, void*) {
  const char* text = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? error_text(code) : nullptr;
  if (text == nullptr || buf == nullptr || size == 0) return 0;
  std::string line = std::string(text) + "\r\n";
  size_t n = line.size() < size ? line.size() : size - 1;
  std::memcpy(buf, line.data(), n);
  buf[n] = '\0';
  return static_cast<DWORD>(n);
}

int WideCharToMultiByte(DWORD codePage, DWORD, const uint16_t* wide, int wideLen, LPSTR out, int outLen, LPCSTR,
                        BOOL* usedDefault) {
  if (usedDefault) *usedDefault = FALSE;
  if (DWORD e = win32::injected_failure("WideCharToMultiByte")) {
    SetLastError(e);
    return 0;
  }
  if (codePage != CP_UTF8 || wide == nullptr || outLen < 0 || (outLen > 0 && out == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = 0;
  if (wideLen < 0) {
    while (wide[n] != 0) ++n;
    ++n;
  } else {
    n = size_t(wideLen);
  }
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      text += char(c);
    } else if (c < 0x800) {
      text += char(0xC0 | (c >> 6));
      text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += char(0xE0 | (c >> 12));
      text += char(0x80 | ((c >> 6) & 0x3F));
      text += char(0x80 | (c & 0x3F));
    } else {
      text += char(0xF0 | (c >> 18));
      text += char(0x80 | ((c >> 12) & 0x3F));
      text += char(0x80 | ((c >> 6) & 0x3F));
      text += char(0x80 | (c & 0x3F));
    }
  }
  if (outLen == 0) return int(text.size());
  if (text.size() > size_t(outLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.data(), text.size());
  return int(text.size());
}

}  // extern "C"
