// Windows API stand-in: the fake machine's disks, partitions, volumes, DOS
// device names and mount points. Disk device interfaces are listed through
// the SetupDi calls; disks ("\\?\..." interface paths, "\\.\PhysicalDriveN"),
// SCSI ports ("\\.\ScsiN:") and volumes ("\\?\Volume{...}") open with
// CreateFileA and answer DeviceIoControl; files below a volume's drive letter
// live in a host folder of the volume. The records have the layouts of the
// Windows x64 headers. The Windows build uses the system's own declarations.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <ntddstor.h>
#include <setupapi.h>
#else

#include <stddef.h>

#include "win32_file.h"
#include "win32_svc.h"
#include "win32_system.h"
#include "win32_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t UCHAR;
typedef uint8_t BOOLEAN;
typedef uint16_t USHORT;
typedef uint16_t WCHAR;
typedef uint32_t ULONG;
typedef uintptr_t ULONG_PTR;
typedef int64_t LONGLONG;
typedef uint64_t DWORD64;
typedef char CHAR;
typedef void* HWND;
typedef void* HDEVINFO;

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;

#define ERROR_NO_MORE_FILES 18u
#define ERROR_NOT_READY 21u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_NAME 123u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_NOT_LOCKED 158u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_IO_DEVICE 1117u
#define ERROR_INVALID_USER_BUFFER 1784u

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u

// Device interface sets.
#define DIGCF_PRESENT 0x2u
#define DIGCF_DEVICEINTERFACE 0x10u

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;
  CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

WIN32_EXPORT HDEVINFO SetupDiGetClassDevsA(const GUID* cls, LPCSTR enumerator, HWND parent, DWORD flags);
WIN32_EXPORT BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* cls, DWORD index,
                                              PSP_DEVICE_INTERFACE_DATA data);
WIN32_EXPORT BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                   PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                                   DWORD* required, PSP_DEVINFO_DATA info);
WIN32_EXPORT BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Control codes.
#define IOCTL_STORAGE_GET_DEVICE_NUMBER 0x2D1080u
#define IOCTL_STORAGE_QUERY_PROPERTY 0x2D1400u
#define IOCTL_STORAGE_RESERVE 0x2D4810u
#define IOCTL_STORAGE_RELEASE 0x2D4814u
#define IOCTL_STORAGE_BREAK_RESERVATION 0x2D5014u
#define IOCTL_SCSI_PASS_THROUGH 0x4D004u
#define IOCTL_SCSI_GET_ADDRESS 0x41018u
#define IOCTL_DISK_GET_CACHE_INFORMATION 0x740D4u
#define IOCTL_DISK_GET_DRIVE_LAYOUT_EX 0x70050u
#define IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS 0x560000u
#define IOCTL_VOLUME_ONLINE 0x56C008u
#define IOCTL_VOLUME_OFFLINE 0x56C00Cu
#define FSCTL_LOCK_VOLUME 0x90018u
#define FSCTL_UNLOCK_VOLUME 0x9001Cu
#define FSCTL_DISMOUNT_VOLUME 0x90020u
#define FSCTL_IS_VOLUME_MOUNTED 0x90028u

#define FILE_DEVICE_DISK 0x7u

typedef struct _STORAGE_DEVICE_NUMBER {
  DWORD DeviceType;
  DWORD DeviceNumber;
  DWORD PartitionNumber;
} STORAGE_DEVICE_NUMBER;

#define SCSI_IOCTL_DATA_IN 1
typedef struct _SCSI_PASS_THROUGH {
  USHORT Length;
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  ULONG_PTR DataBufferOffset;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
} SCSI_PASS_THROUGH;

typedef struct _SCSI_ADDRESS {
  ULONG Length;
  UCHAR PortNumber;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
} SCSI_ADDRESS;

typedef enum _STORAGE_PROPERTY_ID {
  StorageDeviceProperty = 0,
  StorageAdapterProperty = 1,
  StorageDeviceIdProperty = 2
} STORAGE_PROPERTY_ID;
typedef enum _STORAGE_QUERY_TYPE { PropertyStandardQuery = 0, PropertyExistsQuery = 1 } STORAGE_QUERY_TYPE;

typedef struct _STORAGE_PROPERTY_QUERY {
  STORAGE_PROPERTY_ID PropertyId;
  STORAGE_QUERY_TYPE QueryType;
  UCHAR AdditionalParameters[1];
} STORAGE_PROPERTY_QUERY;

typedef struct _STORAGE_ADAPTER_DESCRIPTOR {
  ULONG Version;
  ULONG Size;
  ULONG MaximumTransferLength;
  ULONG MaximumPhysicalPages;
  ULONG AlignmentMask;
  BOOLEAN AdapterUsesPio;
  BOOLEAN AdapterScansDown;
  BOOLEAN CommandQueueing;
  BOOLEAN AcceleratedTransfer;
  BYTE BusType;
  USHORT BusMajorVersion;
  USHORT BusMinorVersion;
} STORAGE_ADAPTER_DESCRIPTOR;

typedef struct _STORAGE_DEVICE_DESCRIPTOR {
  ULONG Version;
  ULONG Size;
  UCHAR DeviceType;
  UCHAR DeviceTypeModifier;
  BOOLEAN RemovableMedia;
  BOOLEAN CommandQueueing;
  ULONG VendorIdOffset;
  ULONG ProductIdOffset;
  ULONG ProductRevisionOffset;
  ULONG SerialNumberOffset;
  DWORD BusType;
  ULONG RawPropertiesLength;
  UCHAR RawDeviceProperties[1];
} STORAGE_DEVICE_DESCRIPTOR;

typedef enum _STORAGE_IDENTIFIER_CODE_SET { StorageIdCodeSetBinary = 1, StorageIdCodeSetAscii = 2 } STORAGE_IDENTIFIER_CODE_SET;
typedef enum _STORAGE_IDENTIFIER_TYPE {
  StorageIdTypeVendorSpecific = 0,
  StorageIdTypeVendorId = 1,
  StorageIdTypeEUI64 = 2,
  StorageIdTypeFCPHName = 3,
  StorageIdTypePortRelative = 4,
  StorageIdTypeScsiNameString = 8
} STORAGE_IDENTIFIER_TYPE;
typedef enum _STORAGE_ASSOCIATION_TYPE {
  StorageIdAssocDevice = 0,
  StorageIdAssocPort = 1,
  StorageIdAssocTarget = 2
} STORAGE_ASSOCIATION_TYPE;

typedef struct _STORAGE_IDENTIFIER {
  STORAGE_IDENTIFIER_CODE_SET CodeSet;
  STORAGE_IDENTIFIER_TYPE Type;
  USHORT IdentifierSize;
  USHORT NextOffset;
  STORAGE_ASSOCIATION_TYPE Association;
  UCHAR Identifier[1];
} STORAGE_IDENTIFIER;

typedef struct _STORAGE_DEVICE_ID_DESCRIPTOR {
  ULONG Version;
  ULONG Size;
  ULONG NumberOfIdentifiers;
  UCHAR Identifiers[1];
} STORAGE_DEVICE_ID_DESCRIPTOR;

typedef struct _DISK_CACHE_INFORMATION {
  BOOLEAN ParametersSavable;
  BOOLEAN ReadCacheEnabled;
  BOOLEAN WriteCacheEnabled;
  int ReadRetentionPriority;
  int WriteRetentionPriority;
  WORD DisablePrefetchTransferLength;
  BOOLEAN PrefetchScalar;
  union {
    struct {
      WORD Minimum;
      WORD Maximum;
      WORD MaximumBlocks;
    } ScalarPrefetch;
    struct {
      WORD Minimum;
      WORD Maximum;
    } BlockPrefetch;
  } u;
} DISK_CACHE_INFORMATION;

typedef enum _PARTITION_STYLE { PARTITION_STYLE_MBR = 0, PARTITION_STYLE_GPT = 1, PARTITION_STYLE_RAW = 2 } PARTITION_STYLE;

typedef struct _PARTITION_INFORMATION_MBR {
  BYTE PartitionType;
  BOOLEAN BootIndicator;
  BOOLEAN RecognizedPartition;
  DWORD HiddenSectors;
} PARTITION_INFORMATION_MBR;

typedef struct _PARTITION_INFORMATION_GPT {
  GUID PartitionType;
  GUID PartitionId;
  DWORD64 Attributes;
  WCHAR Name[36];
} PARTITION_INFORMATION_GPT;

typedef struct _PARTITION_INFORMATION_EX {
  PARTITION_STYLE PartitionStyle;
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER PartitionLength;
  DWORD PartitionNumber;
  BOOLEAN RewritePartition;
  union {
    PARTITION_INFORMATION_MBR Mbr;
    PARTITION_INFORMATION_GPT Gpt;
  };
} PARTITION_INFORMATION_EX;

typedef struct _DRIVE_LAYOUT_INFORMATION_MBR {
  DWORD Signature;
} DRIVE_LAYOUT_INFORMATION_MBR;

typedef struct _DRIVE_LAYOUT_INFORMATION_GPT {
  GUID DiskId;
  LARGE_INTEGER StartingUsableOffset;
  LARGE_INTEGER UsableLength;
  DWORD MaxPartitionCount;
} DRIVE_LAYOUT_INFORMATION_GPT;

typedef struct _DRIVE_LAYOUT_INFORMATION_EX {
  DWORD PartitionStyle;
  DWORD PartitionCount;
  union {
    DRIVE_LAYOUT_INFORMATION_MBR Mbr;
    DRIVE_LAYOUT_INFORMATION_GPT Gpt;
  };
  PARTITION_INFORMATION_EX PartitionEntry[1];
} DRIVE_LAYOUT_INFORMATION_EX;

typedef struct _DISK_EXTENT {
  DWORD DiskNumber;
  LARGE_INTEGER StartingOffset;
  LARGE_INTEGER ExtentLength;
} DISK_EXTENT;

typedef struct _VOLUME_DISK_EXTENTS {
  DWORD NumberOfDiskExtents;
  DISK_EXTENT Extents[1];
} VOLUME_DISK_EXTENTS;

typedef struct _STORAGE_BREAK_RESERVATION_REQUEST {
  DWORD Length;
  BYTE _unused;
  BYTE PathId;
  BYTE TargetId;
  BYTE Lun;
} STORAGE_BREAK_RESERVATION_REQUEST;

// Volumes, DOS device names and mount points.
#define DDD_RAW_TARGET_PATH 0x1u
#define DDD_REMOVE_DEFINITION 0x2u
#define DDD_EXACT_MATCH_ON_REMOVE 0x4u

WIN32_EXPORT HANDLE FindFirstVolumeA(LPSTR name, DWORD size);
WIN32_EXPORT BOOL FindNextVolumeA(HANDLE find, LPSTR name, DWORD size);
WIN32_EXPORT BOOL FindVolumeClose(HANDLE find);
// The targets of a DOS device name ("Volume{...}", "E:"), each NUL-ended,
// then a second NUL; the characters stored, 0 on failure.
WIN32_EXPORT DWORD QueryDosDeviceA(LPCSTR device, LPSTR target, DWORD size);
WIN32_EXPORT BOOL DefineDosDeviceA(DWORD flags, LPCSTR device, LPCSTR target);
WIN32_EXPORT BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, DWORD* serial,
                                        DWORD* maxComponent, DWORD* fsFlags, LPSTR fsName, DWORD fsNameSize);
WIN32_EXPORT BOOL GetVolumePathNamesForVolumeNameA(LPCSTR volume, LPSTR names, DWORD size, DWORD* needed);
WIN32_EXPORT BOOL GetVolumeNameForVolumeMountPointA(LPCSTR mountPoint, LPSTR volume, DWORD size);
WIN32_EXPORT BOOL SetVolumeMountPointA(LPCSTR mountPoint, LPCSTR volume);
WIN32_EXPORT BOOL DeleteVolumeMountPointA(LPCSTR mountPoint);

#ifdef __cplusplus
}

#include <map>
#include <string>
#include <vector>

namespace fake_disk {

struct Partition {
  DWORD number = 0;
  int64_t offset = 0, length = 0;
  BYTE mbrType = 0;
  bool boot = false;
  GUID gptType{};
  DWORD64 gptAttributes = 0;
};

struct Identifier {
  int codeSet = StorageIdCodeSetBinary;
  int type = StorageIdTypeVendorId;
  int association = StorageIdAssocDevice;
  std::vector<BYTE> bytes;
};

// A control code's injected failure (a Windows error) on one disk or volume;
// kFlush stands for FlushFileBuffers.
const DWORD kFlush = 0xFFFFFFFFu;

struct Disk {
  std::string interfacePath;  // "\\?\scsi#disk&...#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"
  DWORD number = 0;
  // Standard inquiry data (at least 36 bytes) and the status it ends with.
  std::vector<BYTE> inquiry;
  BYTE scsiStatus = 0;
  BYTE port = 0, path = 0, target = 0, lun = 0;
  DWORD addressLength = 8;  // the bytes the SCSI address query returns
  BYTE busType = 1;
  int writeCache = 1;  // 1, 0, or -1 when the cache query fails
  int style = PARTITION_STYLE_MBR;
  std::vector<Partition> partitions;
  std::string serial;          // the device property's serial text
  bool serialMissing = false;  // offset 0 (no serial)
  bool serialUnknown = false;  // offset -1
  std::vector<Identifier> ids;
  std::map<DWORD, DWORD> failures;  // control code -> error
  // Reservation state.
  bool reserved = false;
  int breaks = 0;
};

struct Extent {
  DWORD disk = 0;
  int64_t offset = 0, length = 0;
};

struct Volume {
  std::string guid;        // "{...}": the name is \\?\Volume{...}\ .
  std::string deviceName;  // "\Device\HarddiskVolumeN"
  std::vector<Extent> extents;
  std::string label, fileSystem = "NTFS";
  DWORD serial = 0;
  DWORD infoError = 0;  // GetVolumeInformationA's error (87 for a raw volume)
  std::vector<std::string> mountPaths;  // "E:\", "C:\mnt\data\"
  std::string hostDir;  // where files below the volume's drive letter live
  std::map<DWORD, DWORD> failures;
  // State the requests change.
  bool online = true;
  bool mounted = true;
  bool inUse = false;  // other openers: a lock fails until dismounted
  bool locked = false;
  int flushes = 0, dismounts = 0, locks = 0;
};

// An empty storage machine (no disks, volumes or DOS device definitions).
void reset();
void addDisk(const Disk& d);
void addVolume(const Volume& v);
Disk* disk(DWORD number);
Volume* volume(const std::string& guid);
// "\\?\Volume{...}\" of a volume.
std::string volumeName(const Volume& v);
// Standard inquiry data: device type byte, vendor (8), product (16) and
// revision (4) as given (padded with blanks).
std::vector<BYTE> inquiry(BYTE devType, const std::string& vendor, const std::string& product,
                          const std::string& rev);
// The temporary DOS device definitions (name -> targets).
std::map<std::string, std::vector<std::string>> dosDevices();
// Open storage handles (disks, ports, volumes).
int openHandles();

}  // namespace fake_disk
#endif

#endif  // _WIN32
