// winnetconf's dead-man switch request over the service manager, the
// registry and the driver's device.
#include "devov_ctrl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_packet.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "win32_file.h"
#include "win32_svc.h"
#endif

namespace {

const char kServiceName[] = "hadeadman";
const char kDisplayName[] = "Vantor Kelvo dead-man-switch";
const char kDevicePath[] = "\\\\.\\hadeadman";
const char kEventSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\hadeadman";
const char kEventMessageFile[] =
    "%SystemRoot%\\System32\\iologmsg.dll;%SystemRoot%\\System32\\Drivers\\hadeadman.sys";
const int kAnswerSize = 100;

// Creates or opens the key below HKEY_LOCAL_MACHINE and sets one value.
LONG devovRegSet(const char* keyPath, const char* name, DWORD type, const BYTE* data, DWORD len) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                            nullptr, &key, nullptr);
  if (rc != 0) return rc;
  rc = RegSetValueExA(key, name, 0, type, data, len);
  RegCloseKey(key);
  return rc;
}

LONG devovRegSetDword(const char* keyPath, const char* name, DWORD value) {
  return devovRegSet(keyPath, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG devovRegSetSz(const char* keyPath, const char* name, const char* text) {
  return devovRegSet(keyPath, name, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text),
                     DWORD(std::strlen(text) + 1));
}

bool installDriver(SC_HANDLE manager, const char* name, const char* display, const char* path) {
  SC_HANDLE service = CreateServiceA(manager, name, display, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
  if (service == nullptr) {
    if (GetLastError() == ERROR_SERVICE_EXISTS) return true;
    plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to create service for devov driver.\n");
    return false;
  }
  CloseServiceHandle(service);
  if (devovRegSetDword(kEventSourceKey, "TypesSupported", 7) != 0) {
    plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to update registry for devov driver (1).\n");
    return false;
  }
  if (devovRegSetSz(kEventSourceKey, "EventMessageFile", kEventMessageFile) != 0) {
    plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to update registry for devov driver (2).\n");
    return false;
  }
  return true;
}

}  // namespace

int system64(void) {
  SYSTEM_INFO info;
  std::memset(&info, 0, sizeof info);
#ifdef _WIN32
  typedef void(WINAPI * NativeInfo)(SYSTEM_INFO*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  NativeInfo probe = kernel ? reinterpret_cast<NativeInfo>(
                                  reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
                            : nullptr;
  if (probe == nullptr) return -2;
  probe(&info);
  WORD arch = info.wProcessorArchitecture;
#else
  GetNativeSystemInfo(&info);
  WORD arch = info.u.s.wProcessorArchitecture;
#endif
  if (arch == PROCESSOR_ARCHITECTURE_AMD64) return 1;
  if (arch == PROCESSOR_ARCHITECTURE_INTEL) return 0;
  return -1;
}

int valueFromResponse(const char* key, const char* answer) {
  const char* at = std::strstr(answer, key);
  if (at == nullptr) return -1;
  const char* eq = std::strchr(at, '=');
  if (eq == nullptr) return -1;
  const char* begin = eq + 1;
  size_t len = 0;
  while (begin[len] != '\0' && begin[len] != ' ' && len < 100) ++len;
  if (len == 0) return -1;
  std::string text(begin, len);
  return int(std::strtol(text.c_str(), nullptr, 10));
}

int devovCommand(uint32_t code, int32_t param, char* out, int outLen, int* outUsed) {
  HANDLE device = CreateFileA(kDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to contact devov driver errno=%d.\n", 2);
      errno = 2;
      return -1;
    }
    device = CreateFileA(kDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
      plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to contact devov driver errno=%d.\n", 9);
      errno = 9;
      return -1;
    }
  }
  char input[16] = "";
  if (param != 0) std::snprintf(input, sizeof input, "%d", int(param));
  char answer[kAnswerSize + 1];  // a NUL always follows what the driver wrote
  std::memset(answer, 0, sizeof answer);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(device, code, input, DWORD(std::strlen(input) + 1), answer, DWORD(kAnswerSize),
                            &returned, nullptr);
  if (!ok) {
    plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to contact devov driver errno=%d.\n", 5);
    CloseHandle(device);
    errno = 5;
    return -1;
  }
  if (code == DEVOV_IOCTL_QUERY_STATE && out != nullptr && outLen > 0) {
    size_t n = returned < DWORD(kAnswerSize) ? size_t(returned) + 1 : size_t(kAnswerSize) + 1;
    if (n > size_t(outLen)) n = size_t(outLen);
    std::memcpy(out, answer, n);
    out[n - 1] = '\0';
    if (outUsed) *outUsed = int(returned);
  }
  CloseHandle(device);
  return 0;
}

int loadDEVOVDriver(void) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to load DMS (1).\n");
    return -1;
  }
  int rc = 0;
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    std::string path = std::string("system32\\DRIVERS\\") + kServiceName + (system64() == 1 ? "64.sys" : ".sys");
    plat_syslog(PLAT_LOG_INFO, "DEVOV - Now completing installation of %s\n", path.c_str());
    if (!installDriver(manager, kServiceName, kDisplayName, path.c_str())) {
      plat_syslog(PLAT_LOG_ERR, "DEVOV - Installation process could not be completed.\n");
      rc = -2;
    } else if ((service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS)) == nullptr) {
      plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to load driver.\n");
      rc = -3;
    }
  }
  if (rc == 0 && !StartServiceA(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to start driver.\n");
    rc = -4;
  }
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return rc;
}

int unloadDEVOVDriver(void) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to unload DMS (1).\n");
    return -1;
  }
  int rc = 0;
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to unload DMS (2).\n");
    rc = -2;
  } else {
    SERVICE_STATUS status;
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      plat_syslog(PLAT_LOG_ERR, "DEVOV - Unable to unload DMS (3).\n");
      rc = -3;
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return rc;
}

int ioctl_SIOHADMSCTRL(struct hadmsreq* req) {
  plat_trace("ioctl_SIOHADMSCTRL request=%d start param=%d\n", req->request, req->param);
  int rc;
  int err = 0;
  errno = 0;
  switch (req->request) {
    case HADMS_LOAD:
      rc = loadDEVOVDriver();
      break;
    case HADMS_UNLOAD:
      rc = unloadDEVOVDriver();
      break;
    case HADMS_QUERY: {
      char answer[kAnswerSize] = "";
      int used = 0;
      rc = devovCommand(DEVOV_IOCTL_QUERY_STATE, req->param, answer, int(sizeof answer), &used);
      err = errno;
      req->status.expiration_msec = valueFromResponse("EXPIRATION_MSEC", answer);
      req->status.suspended = valueFromResponse("IS_SUSPENDED", answer);
      plat_trace("ioctl_SIOHADMSCTRL expirationTimems=%d isSuspended=%d\n", req->status.expiration_msec,
                 req->status.suspended);
      break;
    }
    case HADMS_REARM:
    case HADMS_SUSPEND:
    case HADMS_SHUTDOWN: {
      static const uint32_t codes[] = {DEVOV_IOCTL_REARM_DMS, DEVOV_IOCTL_SUSPEND_DMS, DEVOV_IOCTL_SHUTDOWN};
      rc = devovCommand(codes[req->request - HADMS_REARM], req->param, nullptr, 0, nullptr);
      err = errno;
      break;
    }
    default:
      plat_trace("ioctl_SIOHADMSCTRL FAILURE Unknown control command: %d\n", req->request);
      rc = -1;
      err = 22;
      break;
  }
  plat_trace("ioctl_SIOHADMSCTRL end(rc=%d)\n", rc);
  errno = err;
  return rc;
}
