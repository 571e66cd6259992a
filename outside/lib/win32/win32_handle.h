// Private to the stand-in: the objects behind HANDLEs. Every live object is in
// one table, so a stale or made-up handle resolves to nothing.
#pragma once

#include <memory>
#include <string>

#include "win32_types.h"

namespace win32 {

struct Object {
  enum Kind { kFile, kMutex, kEvent, kThread, kDevice, kStorage, kVolumeFind, kDeviceSet };
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
};

// Registers the object and returns its handle.
HANDLE register_object(std::shared_ptr<Object> obj);
// The live object of the handle (of the kind when one is asked), or null.
std::shared_ptr<Object> lookup(HANDLE h);
template <typename T>
std::shared_ptr<T> lookup_as(HANDLE h, Object::Kind kind) {
  auto o = lookup(h);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}
// Opens the fake machine's device of that name (the part after \\.\).
HANDLE open_device(const char* name);
// The fake storage machine's part of CreateFileA: true when the name is a
// disk, SCSI port or volume name (the handle or INVALID_HANDLE_VALUE with the
// error set is in *out).
bool open_storage(const char* name, DWORD access, HANDLE* out);
// A path below a volume's drive letter ("E:\dir\file"): true, with the host
// path or the error (non-zero) when the letter is no volume's.
bool map_volume_path(const char* name, std::string* host, DWORD* error);
// DeviceIoControl and FlushFileBuffers on a storage handle: -1 when the
// handle is not one, else the call's BOOL with the last error set.
int storage_control(HANDLE h, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen, DWORD* returned);
int storage_flush(HANDLE h);
// Counts the call; the error it is to fail with (fake_svc::failCall), or 0.
DWORD injected_failure(const char* call);
// Maps errno to a Windows error code and sets it as the last error.
void set_error_from_errno(int err);

}  // namespace win32
