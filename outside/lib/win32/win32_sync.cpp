#include "win32_sync.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32_handle.h"

namespace win32 {
namespace {

std::atomic<DWORD> g_next_tid{1};
thread_local DWORD t_tid = 0;

DWORD current_tid() {
  if (t_tid == 0) t_tid = g_next_tid++;
  return t_tid;
}

struct MutexState {
  std::mutex m;
  std::condition_variable cv;
  DWORD owner = 0;
  int depth = 0;
  bool abandoned = false;
};

// Mutexes still owned by this thread; marked abandoned when the thread ends.
struct Owned {
  std::vector<std::shared_ptr<MutexState>> list;
  ~Owned() {
    for (auto& s : list) {
      std::lock_guard<std::mutex> g(s->m);
      if (s->owner == t_tid && s->depth > 0) {
        s->owner = 0;
        s->depth = 0;
        s->abandoned = true;
        s->cv.notify_one();
      }
    }
  }
};
thread_local Owned t_owned;

struct MutexObject : Object {
  MutexObject() : Object(kMutex) {}
  std::shared_ptr<MutexState> state;
};

std::mutex g_names_lock;
std::map<std::string, std::weak_ptr<MutexState>> g_mutex_names;

struct EventObject : Object {
  EventObject() : Object(kEvent) {}
  std::mutex m;
  std::condition_variable cv;
  bool manual = false;
  bool signalled = false;
};

struct ThreadState {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  DWORD code = STILL_ACTIVE;
};

struct ThreadObject : Object {
  ThreadObject() : Object(kThread) {}
  std::shared_ptr<ThreadState> state;
};

template <typename Pred>
bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, DWORD ms, Pred pred) {
  if (ms == INFINITE) {
    cv.wait(lk, pred);
    return true;
  }
  return cv.wait_for(lk, std::chrono::milliseconds(ms), pred);
}

DWORD take_mutex(const std::shared_ptr<MutexState>& s, DWORD ms) {
  DWORD me = current_tid();
  std::unique_lock<std::mutex> lk(s->m);
  if (s->owner == me && s->depth > 0) {
    ++s->depth;
    return WAIT_OBJECT_0;
  }
  if (!wait_until(s->cv, lk, ms, [&] { return s->depth == 0; })) return WAIT_TIMEOUT;
  s->owner = me;
  s->depth = 1;
  bool abandoned = s->abandoned;
  s->abandoned = false;
  lk.unlock();
  t_owned.list.push_back(s);
  return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

}  // namespace
}  // namespace win32

using namespace win32;

extern "C" {

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
  auto obj = std::make_shared<MutexObject>();
  bool existed = false;
  if (name != nullptr && *name != '\0') {
    std::lock_guard<std::mutex> g(g_names_lock);
    auto& slot = g_mutex_names[name];
    obj->state = slot.lock();
    existed = obj->state != nullptr;
    if (!existed) {
      obj->state = std::make_shared<MutexState>();
      slot = obj->state;
    }
  } else {
    obj->state = std::make_shared<MutexState>();
  }
  auto state = obj->state;
  HANDLE h = register_object(std::move(obj));
  if (initialOwner && !existed) take_mutex(state, INFINITE);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto obj = lookup_as<MutexObject>(mutex, Object::kMutex);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto& s = obj->state;
  std::lock_guard<std::mutex> g(s->m);
  if (s->depth == 0 || s->owner != current_tid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (--s->depth == 0) {
    s->owner = 0;
    s->cv.notify_one();
    auto& list = t_owned.list;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == s) {
        list.erase(it);
        break;
      }
    }
  }
  return TRUE;
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR) {
  auto obj = std::make_shared<EventObject>();
  obj->manual = manualReset != 0;
  obj->signalled = initialState != 0;
  return register_object(std::move(obj));
}

BOOL SetEvent(HANDLE event) {
  auto obj = lookup_as<EventObject>(event, Object::kEvent);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(obj->m);
  obj->signalled = true;
  if (obj->manual)
    obj->cv.notify_all();
  else
    obj->cv.notify_one();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto obj = lookup_as<EventObject>(event, Object::kEvent);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(obj->m);
  obj->signalled = false;
  return TRUE;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, uint64_t, LPTHREAD_START_ROUTINE start, void* arg, DWORD,
                    DWORD* threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto obj = std::make_shared<ThreadObject>();
  obj->state = std::make_shared<ThreadState>();
  auto state = obj->state;
  DWORD tid = g_next_tid++;
  try {
    std::thread([state, start, arg, tid] {
      t_tid = tid;
      DWORD code = start(arg);
      std::lock_guard<std::mutex> g(state->m);
      state->code = code;
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = tid;
  return register_object(std::move(obj));
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* code) {
  auto obj = lookup_as<ThreadObject>(thread, Object::kThread);
  if (!obj || code == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(obj->state->m);
  *code = obj->state->code;
  return TRUE;
}

DWORD GetCurrentThreadId(void) { return current_tid(); }

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  auto o = lookup(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  switch (o->kind) {
    case Object::kMutex:
      return take_mutex(std::static_pointer_cast<MutexObject>(o)->state, ms);
    case Object::kEvent: {
      auto e = std::static_pointer_cast<EventObject>(o);
      std::unique_lock<std::mutex> lk(e->m);
      if (!wait_until(e->cv, lk, ms, [&] { return e->signalled; })) return WAIT_TIMEOUT;
      if (!e->manual) e->signalled = false;
      return WAIT_OBJECT_0;
    }
    case Object::kThread: {
      auto s = std::static_pointer_cast<ThreadObject>(o)->state;
      std::unique_lock<std::mutex> lk(s->m);
      return wait_until(s->cv, lk, ms, [&] { return s->done; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
  }
}

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // extern "C"
