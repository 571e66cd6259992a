/*
 * Keeps the table that turns HANDLE values into live objects, and the last error of each thread.
 * register_object puts a shared pointer in the table, lookup copies it out and CloseHandle removes
 * it, so an object closed during a call lives until that call drops its copy.
 */
#include "win32_handle.h"

#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace win32 {
namespace {

thread_local DWORD t_last_error = 0;

struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> live;
  // Numbers go up by 4 (0x100, 0x104, and so on) and closing does not recycle them, so a stale
  // handle does not come to mean a newer object.
  uintptr_t next = 0x100;
};

Table& table() {
  static Table* t = new Table();  // lives for the process
  return *t;
}

}  // namespace

HANDLE register_object(std::shared_ptr<Object> obj) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t id = t.next;
  t.next += 4;
  t.live.emplace(id, std::move(obj));
  return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<Object> lookup(HANDLE h) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.live.find(reinterpret_cast<uintptr_t>(h));
  return it == t.live.end() ? nullptr : it->second;
}

void set_error_from_errno(int err) {
  DWORD code;
  switch (err) {
    case 0: code = ERROR_SUCCESS; break;
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case EISDIR: code = ERROR_ACCESS_DENIED; break;
    case EBADF: code = ERROR_INVALID_HANDLE; break;
    case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case EEXIST: code = ERROR_FILE_EXISTS; break;
    default: code = ERROR_INVALID_PARAMETER; break;
  }
  t_last_error = code;
}

}  // namespace win32

extern "C" {

DWORD GetLastError(void) { return win32::t_last_error; }
void SetLastError(DWORD code) { win32::t_last_error = code; }

BOOL CloseHandle(HANDLE h) {
  win32::Table& t = win32::table();
  std::shared_ptr<win32::Object> victim;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.live.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.live.end()) {
      win32::t_last_error = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    victim = std::move(it->second);
    t.live.erase(it);
  }
  // A file's destructor takes the share lock, and CreateFileA takes the table lock while holding
  // that one; destroying under the table lock could deadlock the two.
  victim.reset();  // the object's own clean-up runs outside the table lock
  return TRUE;
}

}  // extern "C"
