// Windows API stand-in: the library-loading calls of the Windows-side
// programs, over the dynamic loader.
#pragma once

#ifdef _WIN32
// The Windows build uses the system's own declarations.
#include <windows.h>
#else

#include "win32_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HMODULE;
typedef void (*FARPROC)(void);

// Loads the library at the path (all its symbols bound now); null when it
// does not load. Libraries stay loaded.
WIN32_EXPORT HMODULE LoadLibraryA(const char* lpLibFileName);
// The export's address, or null when the module lacks it.
WIN32_EXPORT FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName);
// Drops one load of the library; FALSE for a null or unknown module.
WIN32_EXPORT BOOL FreeLibrary(HMODULE hModule);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
