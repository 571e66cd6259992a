// Windows API stand-in: the two library-loading calls of the Windows-side
// programs, over the dynamic loader.
#ifndef OUTSIDE_WIN32_WIN32_H
#define OUTSIDE_WIN32_WIN32_H

#define WIN32_EXPORT __attribute__((visibility("default")))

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

#ifdef __cplusplus
}
#endif

#endif
