// The fake machine's service manager, registry and devices.
#include "win32_svc.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "win32_handle.h"

namespace {

// What a service handle value refers to: the service manager when manager is true (service is then
// empty), otherwise one service. The service is kept by name and looked up again on use, so a
// handle never holds a pointer into the services map.
struct Handle {
  bool manager;
  std::string service;
};

struct Key {
  std::string path;
};

// All state of the fake machine. The one lock guards every member and isn't recursive, so the
// helpers that take a Machine& expect the caller to hold it, and callbacks must run after it is
// released.
struct Machine {
  std::mutex lock;
  std::map<std::string, fake_svc::Service> services;
  std::map<std::string, fake_svc::Driver> drivers;
  std::map<std::string, std::map<std::string, fake_svc::RegValue>> registry;
  // An injected failure: the first skip calls pass, the next times calls fail with error, then the
  // entry is gone.
  struct Failure {
    DWORD error;
    int skip, times;
  };
  std::map<std::string, Failure> failures;
  std::map<std::string, int> calls;
  std::map<std::string, fake_svc::DeviceControl> devices;
  // Keyed by the address of the owned object, which serves as the handle value; erasing the entry
  // closes the handle and frees the object.
  std::map<SC_HANDLE, std::unique_ptr<Handle>> handles;
  std::map<HKEY, std::unique_ptr<Key>> keys;
  int arch = PROCESSOR_ARCHITECTURE_AMD64;
};

Machine& machine() {
  static Machine m;
  return m;
}

// Counts the call; the injected error when it is to fail (0 otherwise).
DWORD injected(Machine& m, const char* call) {
  // Counted before the outcome is decided, so failed calls count too.
  ++m.calls[call];
  auto it = m.failures.find(call);
  if (it == m.failures.end()) return 0;
  // With skip 1 and times 2, call 1 passes and lowers skip to 0, calls 2 and 3 fail, and call 4
  // finds no entry and passes.
  if (it->second.skip > 0) {
    --it->second.skip;
    return 0;
  }
  // Copied first because the erase below invalidates the iterator.
  DWORD e = it->second.error;
  if (--it->second.times <= 0) m.failures.erase(it);
  return e;
}

// Null for an unknown or closed handle. The pointer stays valid only until the handle is closed,
// so use it under the lock.
Handle* handleOf(Machine& m, SC_HANDLE h) {
  auto it = m.handles.find(h);
  return it == m.handles.end() ? nullptr : it->second.get();
}

SC_HANDLE newHandle(Machine& m, bool manager, const std::string& service) {
  auto h = std::make_unique<Handle>(Handle{manager, service});
  // Read the address before the move empties h; moving the unique_ptr leaves the object where it
  // is, so id stays right.
  SC_HANDLE id = h.get();
  m.handles[id] = std::move(h);
  return id;
}

// An open device handle. It keeps only the name; DeviceIoControl looks up the handler on each
// request, so replacing or removing a device affects handles that are already open.
struct DeviceObject : win32::Object {
  explicit DeviceObject(std::string n) : Object(kDevice), name(std::move(n)) {}
  std::string name;
};

}  // namespace

namespace win32 {

// Takes the lock itself, so a caller already holding it would deadlock; code inside this file's
// locked sections calls injected directly.
DWORD injected_failure(const char* call) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  return injected(m, call);
}

// The injected failure is tested before the name, so it wins even for a device that doesn't exist.
// The lock is dropped before the object is registered.
HANDLE open_device(const char* name) {
  Machine& m = machine();
  {
    std::lock_guard<std::mutex> g(m.lock);
    if (DWORD e = injected(m, "CreateFileA")) {
      SetLastError(e);
      return INVALID_HANDLE_VALUE;
    }
    if (m.devices.count(name) == 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  }
  return register_object(std::make_shared<DeviceObject>(name));
}

}  // namespace win32

extern "C" {

SC_HANDLE OpenSCManagerA(LPCSTR, LPCSTR, DWORD) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  if (DWORD e = injected(m, "OpenSCManagerA")) {
    SetLastError(e);
    return nullptr;
  }
  return newHandle(m, true, "");
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  Handle* h = handleOf(m, manager);
  // Handle and argument checks come before injected, so a call rejected here is neither counted
  // nor uses up a pending failure.
  if (h == nullptr || !h->manager || name == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (DWORD e = injected(m, "OpenServiceA")) {
    SetLastError(e);
    return nullptr;
  }
  if (m.services.count(name) == 0) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return newHandle(m, false, name);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display, DWORD, DWORD type, DWORD start,
                         DWORD errorControl, LPCSTR binaryPath, LPCSTR group, DWORD* tag, LPCSTR dependencies,
                         LPCSTR account, LPCSTR) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  Handle* h = handleOf(m, manager);
  if (h == nullptr || !h->manager || name == nullptr || binaryPath == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (DWORD e = injected(m, "CreateServiceA")) {
    SetLastError(e);
    return nullptr;
  }
  if (m.services.count(name) != 0) {
    SetLastError(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  fake_svc::Service s;
  s.name = name;
  s.display = display ? display : "";
  s.binaryPath = binaryPath;
  s.type = type;
  s.start = start;
  s.errorControl = errorControl;
  // For these optional arguments only their presence is recorded, not their contents.
  s.hasGroup = group != nullptr;
  s.hasTag = tag != nullptr;
  s.hasDependencies = dependencies != nullptr;
  s.hasAccount = account != nullptr;
  m.services[name] = s;
  return newHandle(m, false, name);
}

BOOL StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) {
  Machine& m = machine();
  // Filled under the lock and called after it: the copy stays valid even if the driver entry is
  // replaced meanwhile.
  std::function<DWORD()> start;
  std::string name;
  {
    std::lock_guard<std::mutex> g(m.lock);
    Handle* h = handleOf(m, service);
    if (h == nullptr || h->manager) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (DWORD e = injected(m, "StartServiceA")) {
      SetLastError(e);
      return FALSE;
    }
    name = h->service;
    if (m.services[name].running) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    auto d = m.drivers.find(name);
    if (d != m.drivers.end()) start = d->second.start;
  }
  // The driver runs outside the machine's lock: it may open devices.
  DWORD e = start ? start() : 0;
  // A driver's nonzero result becomes the last error and the service stays not running. A service
  // without a driver gives 0 and starts.
  if (e != 0) {
    SetLastError(e);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(m.lock);
  m.services[name].running = true;
  return TRUE;
}

// Mirrors StartServiceA: check and copy the stop callback under the lock, run it unlocked, then
// lock again to record the result. status is written only on success.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  Machine& m = machine();
  std::function<DWORD()> stop;
  std::string name;
  {
    std::lock_guard<std::mutex> g(m.lock);
    Handle* h = handleOf(m, service);
    if (h == nullptr || h->manager || status == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (DWORD e = injected(m, "ControlService")) {
      SetLastError(e);
      return FALSE;
    }
    if (control != SERVICE_CONTROL_STOP) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    name = h->service;
    if (!m.services[name].running) {
      SetLastError(ERROR_SERVICE_NOT_ACTIVE);
      return FALSE;
    }
    auto d = m.drivers.find(name);
    if (d != m.drivers.end()) stop = d->second.stop;
  }
  DWORD e = stop ? stop() : 0;
  if (e != 0) {
    SetLastError(e);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(m.lock);
  m.services[name].running = false;
  std::memset(status, 0, sizeof *status);
  status->dwServiceType = m.services[name].type;
  status->dwCurrentState = SERVICE_STOPPED;
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE h) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  if (m.handles.erase(h) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Registry calls return their error code instead of setting the last error. The whole subkey path
// is one map key, so creating a nested path adds no parent entries.
LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD, LPSTR, DWORD, DWORD, SECURITY_ATTRIBUTES*, HKEY* out,
                     DWORD* disposition) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  if (root != HKEY_LOCAL_MACHINE || subKey == nullptr || out == nullptr) return LONG(ERROR_INVALID_PARAMETER);
  if (DWORD e = injected(m, "RegCreateKeyExA")) return LONG(e);
  // Must be read before the next line, which creates the key if it is absent.
  bool existed = m.registry.count(subKey) != 0;
  m.registry[subKey];
  auto k = std::make_unique<Key>(Key{subKey});
  HKEY id = reinterpret_cast<HKEY>(k.get());
  m.keys[id] = std::move(k);
  *out = id;
  // The Windows disposition values: 2 for an existing key opened, 1 for a new key created.
  if (disposition) *disposition = existed ? 2 : 1;
  return 0;
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD len) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.keys.find(key);
  if (it == m.keys.end()) return LONG(ERROR_INVALID_HANDLE);
  if (DWORD e = injected(m, "RegSetValueExA")) return LONG(e);
  fake_svc::RegValue v{type, {}};
  // Null data stores an empty value whatever len says. A null name below selects the unnamed
  // value, and an earlier value of the same name is replaced.
  if (data != nullptr) v.data.assign(data, data + len);
  m.registry[it->second->path][name ? name : ""] = v;
  return 0;
}

LONG RegCloseKey(HKEY key) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  return m.keys.erase(key) ? 0 : LONG(ERROR_INVALID_HANDLE);
}

void GetNativeSystemInfo(SYSTEM_INFO* out) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  std::memset(out, 0, sizeof *out);
  out->u.s.wProcessorArchitecture = WORD(m.arch);
  out->dwPageSize = 4096;
  out->dwNumberOfProcessors = 1;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen, DWORD* returned,
                     void*) {
  int storage = win32::storage_control(device, code, in, inLen, out, outLen, returned);
  // A negative result passes the request on to the devices here; 0 or more is the final BOOL.
  if (storage >= 0) return storage;
  auto d = win32::lookup_as<DeviceObject>(device, win32::Object::kDevice);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  fake_svc::DeviceControl control;
  {
    Machine& m = machine();
    std::lock_guard<std::mutex> g(m.lock);
    if (DWORD e = injected(m, "DeviceIoControl")) {
      SetLastError(e);
      return FALSE;
    }
    auto it = m.devices.find(d->name);
    if (it == m.devices.end()) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    // Copied so the handler runs without the lock and may itself call functions that take it.
    control = it->second;
  }
  DWORD got = 0, error = 0;
  BOOL ok = control(code, in, inLen, out, outLen, &got, &error);
  // Stored on failure as well, whereas the last error is set only on failure.
  if (returned) *returned = got;
  if (!ok) SetLastError(error);
  return ok;
}

}  // extern "C"

namespace fake_svc {

// Handles and registry keys that are still open stay in their tables, so they can be closed after
// a reset.
void reset() {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  m.services.clear();
  m.drivers.clear();
  m.registry.clear();
  m.failures.clear();
  m.calls.clear();
  m.devices.clear();
  m.arch = PROCESSOR_ARCHITECTURE_AMD64;
}

void addService(const Service& s) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  m.services[s.name] = s;
}

// Hands out a copy, so later changes don't show in it. out may be null to test existence, and is
// untouched when the service is unknown.
bool service(const std::string& name, Service* out) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.services.find(name);
  if (it == m.services.end()) return false;
  if (out) *out = it->second;
  return true;
}

// The service need not exist yet; the driver is found by name at start or stop.
void setDriver(const std::string& service, Driver d) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  m.drivers[service] = std::move(d);
}

std::map<std::string, std::map<std::string, RegValue>> registry() {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  return m.registry;
}

void failCall(const std::string& call, DWORD error, int times, int skip) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  // A new failure replaces a pending one for the same call, while times of 0 or less changes
  // nothing. The initializer follows the struct's order (error, skip, times), not the parameters'.
  if (times > 0) m.failures[call] = {error, skip, times};
}

int calls(const std::string& call) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.calls.find(call);
  return it == m.calls.end() ? 0 : it->second;
}

void addDevice(const std::string& name, DeviceControl control) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  m.devices[name] = std::move(control);
}

void removeDevice(const std::string& name) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  m.devices.erase(name);
}

void setArchitecture(int arch) {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  m.arch = arch;
}

int architecture() {
  Machine& m = machine();
  std::lock_guard<std::mutex> g(m.lock);
  return m.arch;
}

}  // namespace fake_svc
