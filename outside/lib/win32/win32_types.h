// Windows API stand-in: the basic types, handles and error codes shared by the
// stand-in's calls. A HANDLE names one object of the stand-in (file, mutex,
// event or thread); CloseHandle releases it.
#pragma once

#ifdef _WIN32
// The Windows build uses the system's own declarations.
#include <windows.h>
#else

#include <stdint.h>

#ifndef WIN32_EXPORT
#define WIN32_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef void* HANDLE;
typedef const char* LPCSTR;
typedef char* LPSTR;

#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFu

// Error codes of GetLastError.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_ENVVAR_NOT_FOUND 203u

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES;

WIN32_EXPORT DWORD GetLastError(void);
WIN32_EXPORT void SetLastError(DWORD code);
// Releases the object; FALSE for an unknown handle.
WIN32_EXPORT BOOL CloseHandle(HANDLE h);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
