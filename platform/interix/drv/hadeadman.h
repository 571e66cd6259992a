// The dead-man switch driver: device state, control codes and event ids.
#pragma once

#include "ntkernel.h"

#define DMS_NORETURN __attribute__((noreturn))

#define DMS_DEVICE_TYPE 0x9C40
#define IOCTL_SHUTDOWN CTL_CODE(DMS_DEVICE_TYPE, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_REARM_DMS CTL_CODE(DMS_DEVICE_TYPE, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_SUSPEND_DMS CTL_CODE(DMS_DEVICE_TYPE, 0x902, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_QUERY_STATE CTL_CODE(DMS_DEVICE_TYPE, 0x905, METHOD_BUFFERED, FILE_ANY_ACCESS)

#define DMS_MIN_EXPIRATION_MS 8000
#define DMS_BUGCHECK_CODE 0xDEADDEAD
#define DMS_STATE_TEXT_MAX 43

#define MSG_DMS_LOADED ((NTSTATUS)0x40000001L)
#define MSG_DMS_UNLOADED ((NTSTATUS)0x40000002L)
#define MSG_DMS_REARMED_NEW_VALUE ((NTSTATUS)0x40000003L)
#define MSG_DMS_REARMED_AFTER_SUSPEND ((NTSTATUS)0x40000004L)
#define MSG_DMS_SUSPENDED ((NTSTATUS)0x40000005L)
#define MSG_DMS_TIMED_OUT ((NTSTATUS)0x80000100L)
#define MSG_DMS_FORCED_SHUTDOWN ((NTSTATUS)0x80000101L)
#define MSG_DMS_TOO_LOW ((NTSTATUS)0x80000102L)
#define MSG_DMS_ERROR ((NTSTATUS)0xC0000110L)

typedef struct _devovDeviceExtension {
  volatile UCHAR threadShouldStop;
  volatile UCHAR suspended;
  PVOID timerThread;
  KEVENT wakeEvent;
  LARGE_INTEGER relativeTimeout;
  LONG armExpiration;
  FAST_MUTEX stateMutex;
} devovDeviceExtension;

#ifdef __cplusplus
extern "C" {
#endif

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

// Writes one event-log entry for the device; the insertion text (ASCII, may
// be null) becomes its one UTF-16 string. False when no entry could be had.
BOOLEAN logEntry(PDEVICE_OBJECT device, const char* insertion, NTSTATUS finalStatus, NTSTATUS eventId);

#ifdef __cplusplus
}
#endif
