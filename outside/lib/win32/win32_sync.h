// Windows API stand-in: named and unnamed mutexes (a mutex whose owning thread
// ended unreleased is handed to the next waiter as abandoned), auto- and
// manual-reset events, threads, waits and sleeps, over C++ threads.
#pragma once

#ifdef _WIN32
// The Windows build uses the system's own declarations.
#include <windows.h>
#else

#include "win32_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

typedef DWORD (*LPTHREAD_START_ROUTINE)(void* arg);

// A mutex, owned by the caller when initialOwner; a name that exists already
// opens the same mutex (last error ERROR_ALREADY_EXISTS). Recursive.
WIN32_EXPORT HANDLE CreateMutexA(SECURITY_ATTRIBUTES* sa, BOOL initialOwner, LPCSTR name);
// Releases one level of ownership; FALSE when the caller does not own it.
WIN32_EXPORT BOOL ReleaseMutex(HANDLE mutex);
// An event, signalled when initialState; manualReset events stay signalled.
WIN32_EXPORT HANDLE CreateEventA(SECURITY_ATTRIBUTES* sa, BOOL manualReset, BOOL initialState, LPCSTR name);
WIN32_EXPORT BOOL SetEvent(HANDLE event);
WIN32_EXPORT BOOL ResetEvent(HANDLE event);
// Starts a thread running start(arg); its handle is signalled when it ends.
WIN32_EXPORT HANDLE CreateThread(SECURITY_ATTRIBUTES* sa, uint64_t stackSize, LPTHREAD_START_ROUTINE start,
                                 void* arg, DWORD flags, DWORD* threadId);
WIN32_EXPORT BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
WIN32_EXPORT DWORD GetCurrentThreadId(void);
// Waits for a mutex (acquires it), an event (consumes an auto-reset signal) or
// a thread (its end). WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
WIN32_EXPORT DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
WIN32_EXPORT void Sleep(DWORD milliseconds);

#define STILL_ACTIVE 259u

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
