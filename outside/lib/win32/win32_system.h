// Windows API stand-in: environment variables, the locale's code pages (which
// tests may set), local time, and system error texts.
#pragma once

#ifdef _WIN32
// The Windows build uses the system's own declarations.
#include <windows.h>
#else

#include "win32_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;

#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u

// The variable's value and its length; 0 (ERROR_ENVVAR_NOT_FOUND) when unset;
// the needed size, terminator included, when the buffer is too small.
// SYSTEMROOT, when unset or empty, is the layer's own absolute folder
// "/var/lib/win32/SystemRoot" (here and in the expansion below).
WIN32_EXPORT DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD size);
// Sets the variable; a null value removes it.
WIN32_EXPORT BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
// Replaces each %NAME% of a set variable by its value (unset ones stay as
// written); the length with the terminator, which is more than size when the
// result did not fit (the buffer then holds nothing usable).
WIN32_EXPORT DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size);
// The ANSI and OEM code pages of the user's locale (1252 and 437 unless set).
WIN32_EXPORT DWORD GetACP(void);
WIN32_EXPORT DWORD GetOEMCP(void);
WIN32_EXPORT void Win32SetCodePages(DWORD ansi, DWORD oem);
WIN32_EXPORT void GetLocalTime(SYSTEMTIME* out);

#define CP_UTF8 65001u
// UTF-16 to UTF-8 (CP_UTF8 only; an unpaired surrogate becomes U+FFFD).
// wideLen -1 converts up to and with the terminator. With outLen 0 the bytes
// needed; else the bytes written, or 0 (ERROR_INSUFFICIENT_BUFFER when they
// do not fit, ERROR_INVALID_PARAMETER for another code page).
WIN32_EXPORT int WideCharToMultiByte(DWORD codePage, DWORD flags, const uint16_t* wide, int wideLen, LPSTR out,
                                     int outLen, LPCSTR defaultChar, BOOL* usedDefault);
// The system's text of an error code (FORMAT_MESSAGE_FROM_SYSTEM) with a line
// end, cut to the buffer; its length, 0 for an unknown code.
WIN32_EXPORT DWORD FormatMessageA(DWORD flags, const void* source, DWORD code, DWORD lang, LPSTR buf,
                                  DWORD size, void* args);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
