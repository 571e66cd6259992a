// Kernel services a driver uses. The Windows build takes the DDK's own
// declarations; on Linux a user-space shim stands in (threads, events, a fast
// mutex, requests, a settable clock, the error log and the bug check recorded).
#pragma once

#ifdef _WIN32
#include <ntifs.h>
#define NTK_W(s) L##s
#else

#include <stddef.h>
#include <stdint.h>

// Wide texts are UTF-16 in both builds.
#define NTK_W(s) u##s

typedef int32_t NTSTATUS;
typedef uint8_t UCHAR;
typedef uint8_t BOOLEAN;
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef char CHAR;
#ifdef __cplusplus
typedef char16_t WCHAR;
#else
typedef uint16_t WCHAR;
#endif
typedef void* PVOID;
typedef void* HANDLE;
typedef uintptr_t ULONG_PTR;
typedef uint32_t ACCESS_MASK;
typedef uint32_t DEVICE_TYPE;
typedef CHAR* PCHAR;
typedef WCHAR* PWCHAR;

typedef union _LARGE_INTEGER {
  struct {
    uint32_t LowPart;
    int32_t HighPart;
  } u;
  int64_t QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

#define TRUE 1
#define FALSE 0
#define NT_SUCCESS(s) ((NTSTATUS)(s) >= 0)
#define STATUS_SUCCESS ((NTSTATUS)0)
#define STATUS_TIMEOUT ((NTSTATUS)0x102)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)

#define FILE_DEVICE_UNKNOWN 0x22
#define FILE_DEVICE_SECURE_OPEN 0x100
#define METHOD_BUFFERED 0
#define FILE_ANY_ACCESS 0
#define CTL_CODE(t, f, m, a) ((ULONG)(((ULONG)(t) << 16) | ((ULONG)(a) << 14) | ((ULONG)(f) << 2) | (ULONG)(m)))
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b
#define IO_NO_INCREMENT 0
#define THREAD_ALL_ACCESS 0x1fffff
#define OBJ_KERNEL_HANDLE 0x200
#define ERROR_LOG_MAXIMUM_SIZE 240
#define PAGED_CODE()
#define FIELD_OFFSET(t, f) ((LONG)offsetof(t, f))

typedef enum { KernelMode, UserMode } KPROCESSOR_MODE;
typedef enum { Executive } KWAIT_REASON;
typedef enum { NotificationEvent, SynchronizationEvent } EVENT_TYPE;

typedef struct _UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  const WCHAR* Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

typedef struct _OBJECT_ATTRIBUTES {
  ULONG Attributes;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
#define InitializeObjectAttributes(p, n, a, r, s) ((p)->Attributes = (a))

// Every waitable object begins with its kind.
typedef struct _KEVENT {
  int ntk_kind;
  volatile int signaled;
} KEVENT, *PKEVENT;

typedef struct _FAST_MUTEX {
  volatile int owned;
} FAST_MUTEX, *PFAST_MUTEX;

typedef struct _IO_STATUS_BLOCK {
  NTSTATUS Status;
  ULONG_PTR Information;
} IO_STATUS_BLOCK;

typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  union {
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
    } DeviceIoControl;
  } Parameters;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _IRP {
  IO_STATUS_BLOCK IoStatus;
  union {
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STACK_LOCATION ntk_stack;
  int ntk_completed;
} IRP, *PIRP;

struct _DRIVER_OBJECT;
typedef struct _DEVICE_OBJECT {
  PVOID DeviceExtension;
  struct _DRIVER_OBJECT* DriverObject;
  DEVICE_TYPE DeviceType;
  ULONG Characteristics;
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef NTSTATUS (*PDRIVER_DISPATCH)(PDEVICE_OBJECT, PIRP);
typedef void (*PDRIVER_UNLOAD)(struct _DRIVER_OBJECT*);
typedef void (*PKSTART_ROUTINE)(PVOID);

typedef struct _DRIVER_OBJECT {
  PDEVICE_OBJECT DeviceObject;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
  PDRIVER_UNLOAD DriverUnload;
} DRIVER_OBJECT, *PDRIVER_OBJECT;

// The error-log packet, laid out as the system's (48 bytes, dump data at 40).
typedef struct _IO_ERROR_LOG_PACKET {
  UCHAR MajorFunctionCode;
  UCHAR RetryCount;
  USHORT DumpDataSize;
  USHORT NumberOfStrings;
  USHORT StringOffset;
  USHORT EventCategory;
  NTSTATUS ErrorCode;
  ULONG UniqueErrorValue;
  NTSTATUS FinalStatus;
  ULONG SequenceNumber;
  ULONG IoControlCode;
  LARGE_INTEGER DeviceOffset;
  ULONG DumpData[1];
} IO_ERROR_LOG_PACKET, *PIO_ERROR_LOG_PACKET;

// Security identifiers, access-control lists and descriptors, laid out as
// the system's.
typedef struct _SID_IDENTIFIER_AUTHORITY {
  UCHAR Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;
typedef PVOID PSID;
typedef struct _ACL {
  UCHAR AclRevision;
  UCHAR Sbz1;
  USHORT AclSize;
  USHORT AceCount;
  USHORT Sbz2;
} ACL, *PACL;
typedef struct _SECURITY_DESCRIPTOR {
  UCHAR Revision;
  UCHAR Sbz1;
  USHORT Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
} SECURITY_DESCRIPTOR;
typedef PVOID PSECURITY_DESCRIPTOR;
typedef ULONG SECURITY_INFORMATION;
typedef HANDLE* PHANDLE;
typedef ULONG* PULONG;
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_LOCAL_SYSTEM_RID 18
#define SECURITY_BUILTIN_DOMAIN_RID 32
#define DOMAIN_ALIAS_RID_ADMINS 544
#define ACL_REVISION 2
#define SECURITY_DESCRIPTOR_REVISION 1
#define DACL_SECURITY_INFORMATION 0x4
#define GENERIC_ALL 0x10000000u
#define WRITE_DAC 0x40000u
#define ACCESS_ALLOWED_ACE_TYPE 0
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)

typedef struct _OBJECT_TYPE* POBJECT_TYPE;
extern POBJECT_TYPE* PsThreadType;

#ifdef __cplusplus
extern "C" {
#endif

void RtlInitUnicodeString(PUNICODE_STRING s, const WCHAR* text);
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extSize, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* out);
void IoDeleteDevice(PDEVICE_OBJECT dev);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link);
PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp);
void IoCompleteRequest(PIRP irp, int boost);
PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR size);
void IoWriteErrorLogEntry(PVOID entry);

void KeInitializeEvent(PKEVENT ev, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT ev, LONG increment, BOOLEAN wait);
void KeClearEvent(PKEVENT ev);
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
void KeQuerySystemTime(PLARGE_INTEGER t);
__attribute__((noreturn)) void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);

void ExInitializeFastMutex(PFAST_MUTEX m);
void ExAcquireFastMutex(PFAST_MUTEX m);
void ExReleaseFastMutex(PFAST_MUTEX m);

NTSTATUS PsCreateSystemThread(HANDLE* handle, ULONG access, POBJECT_ATTRIBUTES attrs, HANDLE process, PVOID clientId,
                              PKSTART_ROUTINE start, PVOID context);
__attribute__((noreturn)) NTSTATUS PsTerminateSystemThread(NTSTATUS status);
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                   PVOID* object, PVOID info);
void ObDereferenceObject(PVOID object);
NTSTATUS ZwClose(HANDLE handle);
NTSTATUS ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);

ULONG RtlLengthRequiredSid(ULONG subAuthorities);
NTSTATUS RtlInitializeSid(PSID sid, PSID_IDENTIFIER_AUTHORITY authority, UCHAR subAuthorities);
PULONG RtlSubAuthoritySid(PSID sid, ULONG index);
ULONG RtlLengthSid(PSID sid);
NTSTATUS RtlCreateAcl(PACL acl, ULONG length, ULONG revision);
NTSTATUS RtlAddAccessAllowedAce(PACL acl, ULONG revision, ACCESS_MASK mask, PSID sid);
NTSTATUS RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR sd, ULONG revision);
NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN present, PACL dacl, BOOLEAN defaulted);
NTSTATUS ObOpenObjectByPointer(PVOID object, ULONG attributes, PVOID accessState, ACCESS_MASK access,
                               POBJECT_TYPE type, KPROCESSOR_MODE mode, PHANDLE handle);
NTSTATUS ZwSetSecurityObject(HANDLE handle, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd);

ULONG DbgPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
