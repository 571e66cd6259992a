// The dead-man switch driver: device, control requests and the timer thread
// that halts the machine when an armed switch is not re-armed in time.
#include "hadeadman.h"

#ifdef _WIN32
// Declared by the file-system kit, exported by the kernel.
NTSYSAPI NTSTATUS NTAPI ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);
#endif

static const WCHAR kDeviceName[] = NTK_W("\\Device\\hadeadman");
static const WCHAR kLinkName[] = NTK_W("\\DosDevices\\hadeadman");

// Only SYSTEM and the Administrators may open the device: a DACL of those
// two, set on the device object before its link exists.
static NTSTATUS restrictDevice(PDEVICE_OBJECT device) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ULONG systemSid[4], adminsSid[4];  // 12 and 16 bytes, aligned
  RtlInitializeSid((PSID)systemSid, &nt, 1);
  *RtlSubAuthoritySid((PSID)systemSid, 0) = SECURITY_LOCAL_SYSTEM_RID;
  RtlInitializeSid((PSID)adminsSid, &nt, 2);
  *RtlSubAuthoritySid((PSID)adminsSid, 0) = SECURITY_BUILTIN_DOMAIN_RID;
  *RtlSubAuthoritySid((PSID)adminsSid, 1) = DOMAIN_ALIAS_RID_ADMINS;
  ULONG aclBuffer[32];  // ACL header and two allowed entries of 8 bytes plus their SIDs
  PACL acl = (PACL)aclBuffer;
  NTSTATUS s = RtlCreateAcl(acl, sizeof aclBuffer, ACL_REVISION);
  if (NT_SUCCESS(s)) s = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, (PSID)systemSid);
  if (NT_SUCCESS(s)) s = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, (PSID)adminsSid);
  SECURITY_DESCRIPTOR sd;
  if (NT_SUCCESS(s)) s = RtlCreateSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  if (NT_SUCCESS(s)) s = RtlSetDaclSecurityDescriptor(&sd, TRUE, acl, FALSE);
  HANDLE handle = NULL;
  if (NT_SUCCESS(s)) s = ObOpenObjectByPointer(device, OBJ_KERNEL_HANDLE, NULL, WRITE_DAC, NULL, KernelMode, &handle);
  if (!NT_SUCCESS(s)) return s;
  s = ZwSetSecurityObject(handle, DACL_SECURITY_INFORMATION, &sd);
  ZwClose(handle);
  return s;
}

static devovDeviceExtension* extensionOf(PDEVICE_OBJECT device) {
  return (devovDeviceExtension*)device->DeviceExtension;
}

// The decimal form of v into buf (at least 12 bytes); its length.
static ULONG formatLong(char* buf, LONG v) {
  char digits[12];
  ULONG n = 0;
  unsigned long long u = v < 0 ? 0ULL - (unsigned long long)(long long)v : (unsigned long long)v;
  do {
    digits[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  ULONG len = 0;
  if (v < 0) buf[len++] = '-';
  while (n > 0) buf[len++] = digits[--n];
  buf[len] = '\0';
  return len;
}

// Leading-integer parse of at most len bytes (stops at a NUL): white space,
// an optional sign, digits; 0 when there is no number, saturated at the
// 32-bit range.
static LONG parseLeadingInt(const char* text, ULONG len) {
  ULONG i = 0;
  while (i < len && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  BOOLEAN negative = FALSE;
  if (i < len && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value <= 0x80000000LL) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > 0x7fffffffLL) value = 0x7fffffffLL;
  if (value < -0x80000000LL) value = -0x80000000LL;
  return (LONG)value;
}

// Whether the first len bytes hold a non-empty text.
static BOOLEAN hasText(const char* text, ULONG len) { return len > 0 && text[0] != '\0'; }

static void setExpiration(devovDeviceExtension* ext, LONG ms) {
  ExAcquireFastMutex(&ext->stateMutex);
  ext->armExpiration = ms;
  ext->relativeTimeout.QuadPart = -(long long)ms * 10000;
  ExReleaseFastMutex(&ext->stateMutex);
}

static LARGE_INTEGER getExpiration(devovDeviceExtension* ext) {
  ExAcquireFastMutex(&ext->stateMutex);
  ext->relativeTimeout.QuadPart = -(long long)ext->armExpiration * 10000;
  LARGE_INTEGER copy = ext->relativeTimeout;
  ExReleaseFastMutex(&ext->stateMutex);
  return copy;
}

static void appendText(char* buf, ULONG* len, const char* src) {
  for (ULONG i = 0; i < 100 && src[i] != '\0'; ++i) buf[(*len)++] = src[i];
  buf[*len] = '\0';
}

// The state text into buf (DMS_STATE_TEXT_MAX bytes); its length without NUL.
static ULONG queryState(devovDeviceExtension* ext, char* buf) {
  ULONG len = 0;
  buf[0] = '\0';
  appendText(buf, &len, "EXPIRATION_MSEC");
  appendText(buf, &len, "=");
  len += formatLong(buf + len, ext->armExpiration);
  appendText(buf, &len, " ");
  appendText(buf, &len, "IS_SUSPENDED");
  appendText(buf, &len, "=");
  appendText(buf, &len, ext->suspended ? "1 " : "0 ");
  DbgPrint("queryState generated result: '%s'\n", buf);
  return len;
}

static DMS_NORETURN void doBSOD(devovDeviceExtension* ext, LONG elapsedMs) {
  LONG expiration = ext->armExpiration;
  DbgPrint("doBSOD shutdown the system with BSOD code:%x (%x, %x, %x, %x)\n", (unsigned)DMS_BUGCHECK_CODE, 0xDEAD,
           0xDEAD, (unsigned)elapsedMs, (unsigned)expiration);
  KeBugCheckEx(DMS_BUGCHECK_CODE, 0xDEAD, 0xDEAD, (ULONG_PTR)(long long)elapsedMs, (ULONG_PTR)(long long)expiration);
}

static void logValue(PDEVICE_OBJECT device, LONG value, NTSTATUS eventId) {
  char text[12];
  formatLong(text, value);
  logEntry(device, text, STATUS_SUCCESS, eventId);
}

static void timerThread(PVOID context) {
  PDEVICE_OBJECT device = (PDEVICE_OBJECT)context;
  devovDeviceExtension* ext = extensionOf(device);
  DbgPrint("timerThread started\n");
  for (;;) {
    if (ext->threadShouldStop) break;
    BOOLEAN suspended = ext->suspended != 0;
    LARGE_INTEGER timeout;
    timeout.QuadPart = 0;
    if (!suspended) timeout = getExpiration(ext);
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    NTSTATUS s = KeWaitForSingleObject(&ext->wakeEvent, Executive, KernelMode, FALSE, suspended ? NULL : &timeout);
    if (s == STATUS_TIMEOUT) {
      if (ext->suspended) {
        DbgPrint("timerThread STATUS_TIMEOUT - ERROR: timeout not expected when suspended!\n");
      } else {
        DbgPrint("timerThread STATUS_TIMEOUT - timed out for BSOD!\n");
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        long long elapsed = now.QuadPart - start.QuadPart;
        if (elapsed > 0x7fffffffLL) elapsed = 0x7fffffffLL;
        if (elapsed > 0) DbgPrint("timerThread woke up after:%d msec\n", (int)(elapsed / 10000));
        logEntry(device, NULL, STATUS_TIMEOUT, MSG_DMS_TIMED_OUT);
        doBSOD(ext, (LONG)(elapsed / 10000));
      }
    }
    KeClearEvent(&ext->wakeEvent);
  }
  DbgPrint("timerThread detected ThreadShoudStop?=%d, leave timer loop!\n", (int)ext->threadShouldStop);
  DbgPrint("timerThread about to terminate itself...\n");
  PsTerminateSystemThread(STATUS_SUCCESS);
}

static NTSTATUS devovCompleteRequest(PDEVICE_OBJECT, PIRP irp) {
  DbgPrint("\n");
  DbgPrint("devovCompleteRequest called\n");
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

static void rearm(PDEVICE_OBJECT device, devovDeviceExtension* ext, const char* text, ULONG len) {
  DbgPrint("\n");
  DbgPrint("devovDeviceControl Called IOCTL_REARM_DMS\n");
  BOOLEAN changed = FALSE;
  if (hasText(text, len)) {
    LONG value = parseLeadingInt(text, len);
    if (value < DMS_MIN_EXPIRATION_MS) {
      DbgPrint("devovDeviceControl WARNING: armExpiration: %d ms < minimum: %d ms, corrected to %d\n", (int)value,
               DMS_MIN_EXPIRATION_MS, DMS_MIN_EXPIRATION_MS);
      logValue(device, value, MSG_DMS_TOO_LOW);
      value = DMS_MIN_EXPIRATION_MS;
      changed = TRUE;
    } else if (value != ext->armExpiration) {
      DbgPrint("devovDeviceControl rearmed with new value: %d ms\n", (int)value);
      logValue(device, value, MSG_DMS_REARMED_NEW_VALUE);
      changed = TRUE;
    }
    if (changed) {
      DbgPrint("devovDeviceControl change armExpiration: %d ms to %d ms\n", (int)ext->armExpiration, (int)value);
      setExpiration(ext, value);
    }
  }
  if (!changed && ext->suspended) {
    DbgPrint("devovDeviceControl rearmed after suspended\n");
    if (hasText(text, len)) {
      logValue(device, parseLeadingInt(text, len), MSG_DMS_REARMED_AFTER_SUSPEND);
    } else {
      logEntry(device, NULL, STATUS_SUCCESS, MSG_DMS_REARMED_AFTER_SUSPEND);
    }
  }
  ext->suspended = 0;
  KeSetEvent(&ext->wakeEvent, 0, FALSE);
}

static NTSTATUS devovDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  devovDeviceExtension* ext = extensionOf(device);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG inLen = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLen = stack->Parameters.DeviceIoControl.OutputBufferLength;
  char* buffer = (char*)irp->AssociatedIrp.SystemBuffer;
  NTSTATUS status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  DbgPrint("devovDeviceControl IoControlCode: %x\n", (unsigned)code);
  if (inLen == 0 || outLen == 0 || buffer == NULL) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    switch (code) {
      case IOCTL_SHUTDOWN:
        DbgPrint("devovDeviceControl Called IOCTL_SHUTDOWN\n");
        logEntry(device, NULL, STATUS_SUCCESS, MSG_DMS_FORCED_SHUTDOWN);
        doBSOD(ext, 0);
      case IOCTL_REARM_DMS:
        rearm(device, ext, buffer, inLen);
        break;
      case IOCTL_SUSPEND_DMS:
        DbgPrint("devovDeviceControl Called IOCTL_SUSPEND_DMS\n");
        ext->suspended = 1;
        if (hasText(buffer, inLen)) {
          logValue(device, parseLeadingInt(buffer, inLen), MSG_DMS_SUSPENDED);
        } else {
          logEntry(device, NULL, STATUS_SUCCESS, MSG_DMS_SUSPENDED);
        }
        KeSetEvent(&ext->wakeEvent, 0, FALSE);
        break;
      case IOCTL_QUERY_STATE: {
        DbgPrint("devovDeviceControl Called IOCTL_QUERY_STATE\n");
        char text[DMS_STATE_TEXT_MAX];
        ULONG len = queryState(ext, text);
        if (outLen < len + 1) {
          status = STATUS_BUFFER_TOO_SMALL;
        } else {
          for (ULONG i = 0; i <= len; ++i) buffer[i] = text[i];
          irp->IoStatus.Information = len;
        }
        break;
      }
      default:
        DbgPrint("devovDeviceControl ERROR: unrecognized IOCTL %x\n", (unsigned)code);
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static void stopThread(devovDeviceExtension* ext) {
  ext->threadShouldStop = 1;
  KeSetEvent(&ext->wakeEvent, 0, FALSE);
}

static void devovUnloadDriver(PDRIVER_OBJECT driver) {
  DbgPrint("\n");
  DbgPrint("devovUnloadDriver called\n");
  PDEVICE_OBJECT device = driver->DeviceObject;
  if (device == NULL) {
    DbgPrint("devovUnloadDriver ERROR: No deviceObject in Driver object\n");
    return;
  }
  devovDeviceExtension* ext = extensionOf(device);
  logEntry(device, NULL, STATUS_SUCCESS, MSG_DMS_UNLOADED);
  DbgPrint("devovUnloadDriver stopping timerThread...\n");
  stopThread(ext);
  DbgPrint("devovUnloadDriver wait for timerThread to terminate...\n");
  KeWaitForSingleObject(ext->timerThread, Executive, KernelMode, FALSE, NULL);
  ObDereferenceObject(ext->timerThread);
  DbgPrint("devovUnloadDriver ...timerThread terminated\n");
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  IoDeleteDevice(device);
  IoDeleteSymbolicLink(&link);
  DbgPrint("devovUnloadDriver done\n");
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  DbgPrint("DriverEntry -----new log-----------------------------\n");
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, kDeviceName);
  RtlInitUnicodeString(&link, kLinkName);
  PDEVICE_OBJECT device = NULL;
  NTSTATUS s = IoCreateDevice(driver, sizeof(devovDeviceExtension), &name, FILE_DEVICE_UNKNOWN,
                              FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(s)) {
    DbgPrint("DriverEntry ERROR: Could not create device: %s\n", "\\Device\\hadeadman");
    return s;
  }
  s = restrictDevice(device);
  if (!NT_SUCCESS(s)) {
    DbgPrint("DriverEntry ERROR: Could not secure device: %s\n", "\\Device\\hadeadman");
    IoDeleteDevice(device);
    return s;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = devovCompleteRequest;
  driver->MajorFunction[IRP_MJ_CLOSE] = devovCompleteRequest;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = devovDeviceControl;
  driver->DriverUnload = devovUnloadDriver;
  s = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(s)) {
    DbgPrint("DriverEntry ERROR: Could not create symbolic link\n");
    IoDeleteDevice(device);
    return s;
  }
  DbgPrint("DriverEntry Symbolic link created\n");
  devovDeviceExtension* ext = extensionOf(device);
  ext->threadShouldStop = 0;
  ext->suspended = 1;
  ExInitializeFastMutex(&ext->stateMutex);
  setExpiration(ext, DMS_MIN_EXPIRATION_MS);
  KeInitializeEvent(&ext->wakeEvent, NotificationEvent, FALSE);
  DbgPrint("DriverEntry Creating timerThread...\n");
  OBJECT_ATTRIBUTES attrs;
  InitializeObjectAttributes(&attrs, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
  HANDLE thread = NULL;
  s = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, &attrs, NULL, NULL, timerThread, device);
  if (!NT_SUCCESS(s)) {
    DbgPrint("DriverEntry ERROR: Creating timerThread failed.\n");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(device);
    return s;
  }
  DbgPrint("DriverEntry ...timerThread created\n");
  s = ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &ext->timerThread, NULL);
  if (!NT_SUCCESS(s)) {
    DbgPrint("DriverEntry ERROR: Could not get Object Reference for timerThread\n");
    // The thread runs on this device: stop it and wait for it by its handle
    // before the device goes.
    stopThread(ext);
    ZwWaitForSingleObject(thread, FALSE, NULL);
    ZwClose(thread);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(device);
    return s;
  }
  ZwClose(thread);
  logEntry(device, NULL, s, MSG_DMS_LOADED);
  DbgPrint("DriverEntry done\n");
  return STATUS_SUCCESS;
}
