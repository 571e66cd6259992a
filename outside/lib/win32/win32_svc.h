// Windows API stand-in: the fake machine's service manager, registry,
// native processor architecture and devices ("\\.\name", opened with
// CreateFileA and driven by DeviceIoControl). Every call can be made to fail
// with a chosen error.
#pragma once

#ifdef _WIN32
// The Windows build uses the system's own declarations.
#include <windows.h>
#else

#include <stddef.h>

#include "win32_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* SC_HANDLE;
typedef struct _HKEY_opaque* HKEY;
typedef uintptr_t DWORD_PTR;

#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define REG_OPTION_NON_VOLATILE 0u
#define REG_EXPAND_SZ 2u
#define REG_DWORD 4u

#define SC_MANAGER_ALL_ACCESS 0xF003Fu
#define SERVICE_ALL_ACCESS 0xF01FFu
#define SERVICE_KERNEL_DRIVER 0x1u
#define SERVICE_DEMAND_START 0x3u
#define SERVICE_ERROR_NORMAL 0x1u
#define SERVICE_CONTROL_STOP 0x1u
#define SERVICE_STOPPED 0x1u
#define SERVICE_RUNNING 0x4u

#define ERROR_INVALID_FUNCTION 1u
#define ERROR_GEN_FAILURE 31u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_SERVICE_ALREADY_RUNNING 1056u
#define ERROR_SERVICE_DOES_NOT_EXIST 1060u
#define ERROR_SERVICE_NOT_ACTIVE 1062u
#define ERROR_SERVICE_EXISTS 1073u

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS;

typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    } s;
  } u;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO;

WIN32_EXPORT SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
WIN32_EXPORT SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);
WIN32_EXPORT SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display, DWORD access, DWORD type,
                                      DWORD start, DWORD errorControl, LPCSTR binaryPath, LPCSTR group,
                                      DWORD* tag, LPCSTR dependencies, LPCSTR account, LPCSTR password);
// Runs the driver set for the service (fake_svc::setDriver) when there is one.
WIN32_EXPORT BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv);
WIN32_EXPORT BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
WIN32_EXPORT BOOL CloseServiceHandle(SC_HANDLE h);

WIN32_EXPORT LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD reserved, LPSTR cls, DWORD options, DWORD sam,
                                  SECURITY_ATTRIBUTES* sa, HKEY* out, DWORD* disposition);
WIN32_EXPORT LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD len);
WIN32_EXPORT LONG RegCloseKey(HKEY key);

WIN32_EXPORT void GetNativeSystemInfo(SYSTEM_INFO* out);

// A control request to a device handle (CreateFileA of "\\.\name").
WIN32_EXPORT BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inLen, void* out, DWORD outLen,
                                  DWORD* returned, void* overlapped);

#ifdef __cplusplus
}

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake_svc {

struct Service {
  std::string name, display, binaryPath;
  DWORD type = 0, start = 0, errorControl = 0;
  bool hasGroup = false, hasTag = false, hasDependencies = false, hasAccount = false;
  bool running = false;
};

struct RegValue {
  DWORD type;
  std::vector<BYTE> data;
};

// What a service's driver does when started or stopped: a Windows error (0
// for success).
struct Driver {
  std::function<DWORD()> start;
  std::function<DWORD()> stop;
};

// A device's control handler: TRUE, or FALSE with *error set.
using DeviceControl = std::function<BOOL(DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen,
                                         DWORD* returned, DWORD* error)>;

// An empty machine: no services, keys, devices or injected errors; x64.
void reset();
void addService(const Service& s);
bool service(const std::string& name, Service* out);
void setDriver(const std::string& service, Driver d);
// Key paths below HKEY_LOCAL_MACHINE, as created.
std::map<std::string, std::map<std::string, RegValue>> registry();
// Calls of the function (by its name, e.g. "StartServiceA", "CreateFileA";
// also the storage calls of win32_storage.h and ReadFile/WriteFile)
// fail with the error: `times` of them, after `skip` that go through.
void failCall(const std::string& call, DWORD error, int times = 1, int skip = 0);
// The function's calls so far.
int calls(const std::string& call);
void addDevice(const std::string& name, DeviceControl control);
void removeDevice(const std::string& name);
// The native processor architecture GetNativeSystemInfo reports.
void setArchitecture(int arch);
int architecture();

}  // namespace fake_svc
#endif

#endif  // _WIN32
