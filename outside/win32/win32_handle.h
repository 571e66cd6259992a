// Private to the stand-in: the objects behind HANDLEs. Every live object is in
// one table, so a stale or made-up handle resolves to nothing.
#ifndef OUTSIDE_WIN32_WIN32_HANDLE_H
#define OUTSIDE_WIN32_WIN32_HANDLE_H

#include <memory>

#include "win32_types.h"

namespace win32 {

struct Object {
  enum Kind { kFile, kMutex, kEvent, kThread, kDevice };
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
// Maps errno to a Windows error code and sets it as the last error.
void set_error_from_errno(int err);

}  // namespace win32

#endif
