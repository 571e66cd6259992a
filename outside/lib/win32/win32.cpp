/*
 * Maps library loading onto dlopen, dlsym and dlclose.
 */
#include "win32.h"

#include <dlfcn.h>

extern "C" {

HMODULE LoadLibraryA(const char* lpLibFileName) {
  // Needed because dlopen takes null as a request for the main program and would return a handle.
  if (lpLibFileName == nullptr) return nullptr;
  return dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
}

FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName) {
  if (hModule == nullptr || lpProcName == nullptr) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(hModule, lpProcName));
}

BOOL FreeLibrary(HMODULE hModule) { return hModule != nullptr && dlclose(hModule) == 0 ? TRUE : FALSE; }

}  // extern "C"
