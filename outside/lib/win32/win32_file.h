// Windows API stand-in: files over POSIX descriptors. Share modes are kept
// per file (device and inode) within the process: an open that the share
// modes of the openers before it deny fails with ERROR_SHARING_VIOLATION.
// Handles are not inherited by child processes unless the security attributes
// ask for it.
#pragma once

#ifdef _WIN32
// The Windows build uses the system's own declarations.
#include <windows.h>
#else

#include "win32_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
// Opens a link itself rather than what it names; here the open of a link
// then fails, as POSIX's O_NOFOLLOW does.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define MOVEFILE_REPLACE_EXISTING 0x1u

// Opens or creates a file. As on Windows the open never waits on a FIFO or
// device of that name; a file it creates is its owner's alone (0600, as a
// creator's default access list without inherited entries leaves it).
WIN32_EXPORT HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa,
                                DWORD disposition, DWORD flags, HANDLE templ);
// FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR for a character device,
// FILE_TYPE_PIPE for a FIFO or socket, FILE_TYPE_UNKNOWN otherwise (and for
// handles that are no files).
WIN32_EXPORT DWORD GetFileType(HANDLE f);
WIN32_EXPORT BOOL ReadFile(HANDLE f, void* buf, DWORD toRead, DWORD* read, void* overlapped);
WIN32_EXPORT BOOL WriteFile(HANDLE f, const void* buf, DWORD toWrite, DWORD* written, void* overlapped);
// Moves the file position; the new position, or INVALID_SET_FILE_POINTER.
WIN32_EXPORT DWORD SetFilePointer(HANDLE f, LONG distance, LONG* high, DWORD method);
// Cuts or extends the file at the current position.
WIN32_EXPORT BOOL SetEndOfFile(HANDLE f);
WIN32_EXPORT BOOL FlushFileBuffers(HANDLE f);
WIN32_EXPORT DWORD GetFileSize(HANDLE f, DWORD* high);
WIN32_EXPORT DWORD GetFileAttributesA(LPCSTR name);
WIN32_EXPORT BOOL DeleteFileA(LPCSTR name);
WIN32_EXPORT BOOL MoveFileA(LPCSTR from, LPCSTR to);
WIN32_EXPORT BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
WIN32_EXPORT BOOL CreateDirectoryA(LPCSTR name, SECURITY_ATTRIBUTES* sa);
// The descriptor behind a file handle (-1 for others); for tests.
WIN32_EXPORT int Win32FileDescriptor(HANDLE f);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
