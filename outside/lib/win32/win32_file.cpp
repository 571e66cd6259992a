/*
 * Implements file HANDLEs as POSIX descriptors and enforces share modes between openers in this
 * process. CreateFileA first offers the name to the storage machine, the volume mapping and the
 * device opener; what remains is opened as a host file, recorded in g_openers and registered as a
 * FileObject. Calls on a handle hold a shared pointer to that object while they use its
 * descriptor, so a concurrent CloseHandle cannot close it under them. The destructor closes the
 * descriptor and removes the record. Access to g_openers needs g_share_lock.
 */
#include "win32_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "win32_handle.h"

namespace win32 {
namespace {

using FileId = std::pair<dev_t, ino_t>;

struct Opener {
  DWORD access;
  DWORD share;
};

// The access and share modes of the open handles of each file.
std::mutex g_share_lock;
// A multimap, since one file can be open several times, even with equal modes. The key is device
// and inode, so hard links and other paths to a file meet in the same records.
std::multimap<FileId, Opener> g_openers;

struct FileObject : Object {
  FileObject() : Object(kFile) {}
  ~FileObject() override {
    if (fd >= 0) ::close(fd);
    std::lock_guard<std::mutex> g(g_share_lock);
    auto range = g_openers.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
      // Records with equal modes are interchangeable, so removing one match is enough; going on
      // would drop those of handles still open.
      if (it->second.access == access && it->second.share == share) {
        g_openers.erase(it);
        break;
      }
    }
  }
  int fd = -1;
  FileId id{};
  DWORD access = 0;
  DWORD share = 0;
};

// True when an opener with these modes may join the existing ones.
bool share_allows(const FileId& id, DWORD access, DWORD share) {
  // The caller holds g_share_lock. Both directions count: the new access must be shared by each
  // earlier opener, and the new share must cover the access each of them has. For example, an
  // existing writer with share 0 refuses a reader at the first test, whatever that reader shares.
  // A file without records passes.
  auto range = g_openers.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    const Opener& o = it->second;
    if ((access & GENERIC_READ) && !(o.share & FILE_SHARE_READ)) return false;
    if ((access & GENERIC_WRITE) && !(o.share & FILE_SHARE_WRITE)) return false;
    if ((o.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
    if ((o.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
  }
  return true;
}

std::shared_ptr<FileObject> file_of(HANDLE h) {
  auto f = lookup_as<FileObject>(h, Object::kFile);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" {

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa, DWORD disposition,
                   DWORD attributes, HANDLE) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE storage;
  if (win32::open_storage(name, access, &storage)) return storage;
  std::string host;
  DWORD hostError = 0;
  if (win32::map_volume_path(name, &host, &hostError)) {
    if (hostError != 0) {
      SetLastError(hostError);
      return INVALID_HANDLE_VALUE;
    }
    // name now points into host, which has to stay alive until the open below.
    name = host.c_str();
  }
  if (std::strncmp(name, "\\\\.\\", 4) == 0) return win32::open_device(name + 4);
  int flags = 0;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
    flags = O_RDWR;
  else if (access & GENERIC_WRITE)
    flags = O_WRONLY;
  else
    flags = O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // POSIX descriptors survive exec by default, so the flag is needed unless the caller asks for
  // inheritance.
  if (sa == nullptr || !sa->bInheritHandle) flags |= O_CLOEXEC;
  if (attributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;
  // A FIFO without a peer or a device must not hold the open; a terminal
  // does not become the controlling one.
  flags |= O_NONBLOCK | O_NOCTTY;
  // The share check comes before any truncation, so take the lock over both.
  std::lock_guard<std::mutex> g(g_share_lock);
  // Windows calls leave errno alone.
  int savedErrno = errno;
  struct stat st;
  // A file that does not exist yet has no openers to clash with; a failure here is left for the
  // open below to report.
  if (::stat(name, &st) != 0) {
    errno = savedErrno;
  } else {
    if (S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (!share_allows({st.st_dev, st.st_ino}, access, share)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
  }
  int fd = ::open(name, flags, 0600);
  if (fd < 0) {
    set_error_from_errno(errno);
    errno = savedErrno;
    return INVALID_HANDLE_VALUE;
  }
  int fl = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK was meant for the open alone; clearing it makes later reads and writes wait as
  // usual. fstat takes the identity from the descriptor, which also covers a file just created.
  if (::fstat(fd, &st) != 0 || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    set_error_from_errno(errno);
    ::close(fd);
    errno = savedErrno;
    return INVALID_HANDLE_VALUE;
  }
  auto obj = std::make_shared<FileObject>();
  obj->fd = fd;
  obj->id = {st.st_dev, st.st_ino};
  obj->access = access;
  obj->share = share;
  // Recorded under the lock held since the check, so two conflicting opens cannot both pass it.
  // The destructor later looks for these same access and share values.
  g_openers.emplace(obj->id, Opener{access, share});
  SetLastError(ERROR_SUCCESS);
  return register_object(std::move(obj));
}

BOOL ReadFile(HANDLE h, void* buf, DWORD toRead, DWORD* read, void*) {
  auto f = file_of(h);
  if (read != nullptr) *read = 0;
  if (!f) return FALSE;
  if (DWORD e = win32::injected_failure("ReadFile")) {
    SetLastError(e);
    return FALSE;
  }
  // A pipe can deliver less than asked, so the loop goes on until the buffer is full or read
  // returns 0. End of file is success with a smaller count: 16 asked with 5 left gives TRUE and 5.
  size_t done = 0;
  while (done < toRead) {
    ssize_t n = ::read(f->fd, static_cast<char*>(buf) + done, toRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error_from_errno(errno);
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (read != nullptr) *read = static_cast<DWORD>(done);
  return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buf, DWORD toWrite, DWORD* written, void*) {
  auto f = file_of(h);
  if (written != nullptr) *written = 0;
  if (!f) return FALSE;
  if (DWORD e = win32::injected_failure("WriteFile")) {
    SetLastError(e);
    return FALSE;
  }
  size_t done = 0;
  while (done < toWrite) {
    ssize_t n = ::write(f->fd, static_cast<const char*>(buf) + done, toWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_error_from_errno(errno);
      if (written != nullptr) *written = static_cast<DWORD>(done);
      return FALSE;
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = static_cast<DWORD>(done);
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distance, LONG* high, DWORD method) {
  auto f = file_of(h);
  if (!f) return INVALID_SET_FILE_POINTER;
  // With high given, the two halves form one 64-bit offset; the uint32_t cast keeps a negative low
  // half from sign-extending over the high one. High 1 and distance 0 give 4294967296. Without
  // high, distance is signed, so -1 from FILE_END lands on the last byte.
  int64_t off = high != nullptr ? (static_cast<int64_t>(*high) << 32) | static_cast<uint32_t>(distance)
                                : distance;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(f->fd, off, whence);
  if (pos < 0) {
    set_error_from_errno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (high != nullptr) *high = static_cast<LONG>(pos >> 32);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE h) {
  auto f = file_of(h);
  if (!f) return FALSE;
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd, pos) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
  // A result of -1 means this is no storage handle, and only then is it looked up as a file.
  int storage = win32::storage_flush(h);
  if (storage >= 0) return storage;
  auto f = file_of(h);
  if (!f) return FALSE;
  if (::fsync(f->fd) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileSize(HANDLE h, DWORD* high) {
  auto f = file_of(h);
  struct stat st;
  if (!f || ::fstat(f->fd, &st) != 0) return INVALID_FILE_SIZE;
  if (high != nullptr) *high = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  return static_cast<DWORD>(st.st_size);
}

DWORD GetFileType(HANDLE h) {
  // Looks up directly instead of through file_of, so an unknown handle leaves the last error
  // alone.
  auto f = lookup_as<FileObject>(h, Object::kFile);
  struct stat st;
  if (!f || ::fstat(f->fd, &st) != 0) return FILE_TYPE_UNKNOWN;
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

DWORD GetFileAttributesA(LPCSTR name) {
  struct stat st;
  if (name == nullptr || ::stat(name, &st) != 0) {
    set_error_from_errno(name == nullptr ? ENOENT : errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileA(LPCSTR name) {
  std::string host;
  DWORD hostError = 0;
  if (name != nullptr && win32::map_volume_path(name, &host, &hostError)) {
    if (hostError != 0) {
      SetLastError(hostError);
      return FALSE;
    }
    name = host.c_str();
  }
  if (name == nullptr || ::unlink(name) != 0) {
    set_error_from_errno(name == nullptr ? ENOENT : errno);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  if (from == nullptr || to == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  // rename replaces an existing file silently, so the refusal has to come first. lstat makes a
  // dangling link count as existing too.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && ::lstat(to, &st) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (::rename(from, to) != 0) {
    set_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) { return MoveFileExA(from, to, 0); }

BOOL CreateDirectoryA(LPCSTR name, SECURITY_ATTRIBUTES*) {
  if (name == nullptr || ::mkdir(name, 0755) != 0) {
    // set_error_from_errno would turn EEXIST into ERROR_FILE_EXISTS, while this call reports
    // ERROR_ALREADY_EXISTS.
    if (name != nullptr && errno == EEXIST)
      SetLastError(ERROR_ALREADY_EXISTS);
    else
      set_error_from_errno(name == nullptr ? ENOENT : errno);
    return FALSE;
  }
  return TRUE;
}

// The FileObject still owns the descriptor, so the caller must not close it.
int Win32FileDescriptor(HANDLE h) {
  auto f = lookup_as<FileObject>(h, Object::kFile);
  return f ? f->fd : -1;
}

}  // extern "C"
