// windiskhelper: the disk inventory (disks, partitions, volumes and their
// mount paths) over the SetupDi, storage control and volume calls.
#include "disk_win.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const GUID kDiskInterfaceClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kLdmDataPartition = {0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};

const DWORD kPropertyBuffer = 10000;
// Upper bounds of the buffers grown on an insufficient-buffer answer.
const DWORD kMaxLayoutEntries = 1u << 16;
const DWORD kMaxExtents = 1u << 16;

// Copies at most size - 1 bytes of text and ends it.
void copyText(char* dst, size_t size, const char* src, size_t srcLen) {
  size_t n = 0;
  while (n < srcLen && n + 1 < size && src[n] != '\0') ++n;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void trimTrailingBlanks(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}

// An inquiry field: its bytes up to a NUL, trailing blanks dropped.
void inquiryText(char* dst, size_t size, const unsigned char* src, size_t width) {
  copyText(dst, size, reinterpret_cast<const char*>(src), width);
  trimTrailingBlanks(dst);
}

void closeDevice(HANDLE h) {
  if (!CloseHandle(h)) plat_trace("Failed to close device.\n");
}

HANDLE openShared(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// The device path of an interface of the set; 0 or the helper code.
int interfacePath(HDEVINFO set, int index, std::string* path) {
  SP_DEVICE_INTERFACE_DATA data;
  std::memset(&data, 0, sizeof data);
  data.cbSize = sizeof data;
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterfaceClass, DWORD(index), &data)) {
    DWORD e = GetLastError();
    plat_trace("SetupDiEnumDeviceInterfaces failed with error: %d\n", int(e));
    disk_trace_error(e);
    return DISK_ERR_ENUM;
  }
  DWORD required = 0;
  if (!SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    DWORD e = GetLastError();
    plat_trace("SetupDiGetDeviceInterfaceDetail failed with error: %d\n", int(e));
    disk_trace_error(e);
    return DISK_ERR_DETAIL;
  }
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) required = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::calloc(1, required + 1));
  if (detail == nullptr) {
    plat_trace("Error: malloc failed.\n");
    return DISK_ERR_ALLOC;
  }
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) {
    DWORD e = GetLastError();
    plat_trace("SetupDiGetDeviceInterfaceDetail failed with error: %d\n", int(e));
    disk_trace_error(e);
    std::free(detail);
    return DISK_ERR_DETAIL;
  }
  size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  path->assign(detail->DevicePath, strnlen(detail->DevicePath, room));
  std::free(detail);
  return 0;
}

bool deviceNumber(HANDLE h, DWORD* number) {
  STORAGE_DEVICE_NUMBER n;
  DWORD got = 0;
  std::memset(&n, 0, sizeof n);
  if (!DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &got, nullptr)) return false;
  *number = n.DeviceNumber;
  return true;
}

// The disk number behind an interface, or false.
bool interfaceDiskNumber(HDEVINFO set, int index, DWORD* number) {
  std::string path;
  if (interfacePath(set, index, &path) != 0) return false;
  HANDLE h = openShared(path.c_str());
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = deviceNumber(h, number);
  closeDevice(h);
  return ok;
}

// Two lower-case hex digits per byte, "-" before every fourth byte but the
// last, cut to the field.
void hexIdentifier(char* dst, size_t size, const unsigned char* id, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    char piece[3];
    size_t len = 0;
    if (i > 0 && i % 4 == 0 && i != n - 1) piece[len++] = '-';
    if (at + len + 2 >= size) break;
    std::memcpy(dst + at, piece, len);
    at += len;
    dst[at++] = kHex[id[i] >> 4];
    dst[at++] = kHex[id[i] & 0xF];
  }
  dst[at] = '\0';
}

struct InquiryRequest {
  SCSI_PASS_THROUGH spt;
  UCHAR sense[24];
  UCHAR data[192];
};

}  // namespace

void disk_trace_error(DWORD error) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text, nullptr);
  if (n == 0)
    plat_trace("Format message failed.  Error: %d\n", int(GetLastError()));
  else
    plat_trace("%s", text);
}

void windiskhelper_free(DEVICE_INFO* array) { std::free(array); }

int getStorageDeviceProperty(DEVICE_INFO* d) {
  HANDLE h = openShared(d->deviceName);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    plat_trace("CreateFile failed with error: %d\n", int(e));
    disk_trace_error(e);
    return DISK_ERR_OPEN;
  }
  auto* buf = static_cast<unsigned char*>(std::calloc(1, kPropertyBuffer));
  if (buf == nullptr) {
    closeDevice(h);
    return DISK_ERR_ALLOC;
  }
  int rc = 0;
  STORAGE_PROPERTY_QUERY q;
  DWORD got = 0;
  std::memset(&q, 0, sizeof q);
  q.PropertyId = StorageDeviceIdProperty;
  q.QueryType = PropertyStandardQuery;
  if (!DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, buf, kPropertyBuffer, &got, nullptr)) {
    DWORD e = GetLastError();
    plat_trace("IOCTL_STORAGE_QUERY_PROPERTY Device failed: error %d \n", int(e));
    disk_trace_error(e);
    rc = DISK_ERR_PROPERTY;
  } else if (got >= offsetof(STORAGE_DEVICE_ID_DESCRIPTOR, Identifiers) && got <= kPropertyBuffer) {
    STORAGE_DEVICE_ID_DESCRIPTOR head;
    std::memcpy(&head, buf, offsetof(STORAGE_DEVICE_ID_DESCRIPTOR, Identifiers));
    size_t at = offsetof(STORAGE_DEVICE_ID_DESCRIPTOR, Identifiers);
    const size_t idHead = offsetof(STORAGE_IDENTIFIER, Identifier);
    // Each identifier is read only where the answer holds it whole.
    for (ULONG i = 0; i < head.NumberOfIdentifiers && at + idHead <= got; ++i) {
      STORAGE_IDENTIFIER id;
      std::memcpy(&id, buf + at, idHead);
      if (at + idHead + id.IdentifierSize > got) break;
      hexIdentifier(d->deviceUniqueId, sizeof d->deviceUniqueId, buf + at + idHead, id.IdentifierSize);
      int type = int(id.Type);
      bool unique = int(id.Association) == 0 && (type == 1 || type == 2 || type == 3 || type == 8);
      plat_trace(
          "getStorageDeviceProperty Page83 Identifier Type=%d Association=%d Size=%d Unique=%s Ids=%i Id='%s'\n",
          type, int(id.Association), int(id.IdentifierSize), unique ? "TRUE" : "FALSE",
          int(head.NumberOfIdentifiers), d->deviceUniqueId);
      if (unique || id.NextOffset == 0) break;
      at += id.NextOffset;
    }
  }
  if (rc == 0) {
    std::memset(buf, 0, kPropertyBuffer);
    q.PropertyId = StorageDeviceProperty;
    got = 0;
    if (!DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, buf, kPropertyBuffer, &got, nullptr)) {
      DWORD e = GetLastError();
      plat_trace("IOCTL_STORAGE_QUERY_PROPERTY Device failed: error %d \n", int(e));
      disk_trace_error(e);
      rc = DISK_ERR_PROPERTY;
    } else if (got >= sizeof(STORAGE_DEVICE_DESCRIPTOR) && got <= kPropertyBuffer) {
      STORAGE_DEVICE_DESCRIPTOR dd;
      std::memcpy(&dd, buf, sizeof dd);
      if (dd.SerialNumberOffset == 0xFFFFFFFFu) {
        plat_trace("getStorageDeviceProperty SerialNumberOffset=-1\n");
      } else if (dd.SerialNumberOffset != 0 && dd.SerialNumberOffset < got) {
        copyText(d->deviceSerialNumber, sizeof d->deviceSerialNumber,
                 reinterpret_cast<const char*>(buf) + dd.SerialNumberOffset, got - dd.SerialNumberOffset);
        trimTrailingBlanks(d->deviceSerialNumber);
        plat_trace("getStorageDeviceProperty SerialNumber='%s'\n", d->deviceSerialNumber);
      }
    }
  }
  std::free(buf);
  closeDevice(h);
  return rc;
}

int getDeviceInfo(HDEVINFO set, int index, DEVICE_INFO* array, int count) {
  std::string path;
  int rc = interfacePath(set, index, &path);
  if (rc != 0) return rc;
  plat_trace("interfaceDetailData->DevicePath=%s\n", path.c_str());
  HANDLE h = openShared(path.c_str());
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    plat_trace("CreateFile failed with error: %d\n", int(e));
    disk_trace_error(e);
    return DISK_ERR_OPEN;
  }
  DWORD number = 0;
  if (!deviceNumber(h, &number) || number >= DWORD(count)) {
    closeDevice(h);
    return DISK_ERR_NUMBER;
  }
  DEVICE_INFO* d = &array[number];
  // A second interface with the same number replaces the first.
  plat_partition_array_free(d->partitionInfo);
  std::memset(d, 0, sizeof *d);
  d->index = int32_t(number);
  d->dynamicDisk = 2;
  copyText(d->interfaceName, sizeof d->interfaceName, path.c_str(), path.size());

  InquiryRequest iq;
  std::memset(&iq, 0, sizeof iq);
  iq.spt.Length = sizeof(SCSI_PASS_THROUGH);
  iq.spt.CdbLength = 6;
  iq.spt.SenseInfoLength = sizeof iq.sense;
  iq.spt.DataIn = SCSI_IOCTL_DATA_IN;
  iq.spt.DataTransferLength = sizeof iq.data;
  iq.spt.TimeOutValue = 2;
  iq.spt.DataBufferOffset = offsetof(InquiryRequest, data);
  iq.spt.SenseInfoOffset = offsetof(InquiryRequest, sense);
  iq.spt.Cdb[0] = 0x12;
  iq.spt.Cdb[4] = 0xC0;
  DWORD got = 0;
  // A bad SCSI status is no Windows error: none stays recorded.
  SetLastError(ERROR_SUCCESS);
  if (!DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, &iq, sizeof(SCSI_PASS_THROUGH), &iq, sizeof iq, &got, nullptr) ||
      iq.spt.ScsiStatus != 0) {
    DWORD e = GetLastError();
    if (iq.spt.ScsiStatus != 0)
      plat_trace("Error: %d ", int(e));
    else
      plat_trace("SCSIOP_INQUIRY failed: error %d \n", int(e));
    disk_trace_error(e);
    d->winErrorCode = int32_t(e);
    d->errorCode = DISK_ERR_INQUIRY;
    closeDevice(h);
    return DISK_ERR_INQUIRY;
  }

  unsigned char adapterBuf[512];
  std::memset(adapterBuf, 0, sizeof adapterBuf);
  STORAGE_PROPERTY_QUERY q;
  std::memset(&q, 0, sizeof q);
  q.PropertyId = StorageAdapterProperty;
  q.QueryType = PropertyStandardQuery;
  if (!DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, adapterBuf, sizeof adapterBuf, &got,
                       nullptr)) {
    DWORD e = GetLastError();
    plat_trace("IOCTL_STORAGE_QUERY_PROPERTY Adapter failed: error %d \n", int(e));
    disk_trace_error(e);
    d->winErrorCode = int32_t(e);
    d->errorCode = DISK_ERR_PROPERTY;
    closeDevice(h);
    return DISK_ERR_PROPERTY;
  }
  STORAGE_ADAPTER_DESCRIPTOR adapter;
  std::memcpy(&adapter, adapterBuf, sizeof adapter);

  DISK_CACHE_INFORMATION cache;
  std::memset(&cache, 0, sizeof cache);
  if (DeviceIoControl(h, IOCTL_DISK_GET_CACHE_INFORMATION, nullptr, 0, &cache, sizeof cache, &got, nullptr)) {
    d->deviceWriteCache = cache.WriteCacheEnabled ? 1 : 0;
  } else {
    DWORD e = GetLastError();
    plat_trace("IOCTL_DISK_GET_CACHE_INFORMATION failed: error %d \n", int(e));
    disk_trace_error(e);
    d->deviceWriteCache = -1;
  }

  SCSI_ADDRESS sa;
  std::memset(&sa, 0, sizeof sa);
  got = 0;
  if (!DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &sa, sizeof sa, &got, nullptr) || got != 8) {
    DWORD e = GetLastError();
    plat_trace("IOCTL_SCSI_GET_ADDRESS failed: error %d returned %d \n", int(e), int(got));
    disk_trace_error(e);
    d->winErrorCode = int32_t(e);
    d->errorCode = DISK_ERR_ADDRESS;
    closeDevice(h);
    return DISK_ERR_ADDRESS;
  }

  // The drive layout, its buffer doubled while too small.
  DRIVE_LAYOUT_INFORMATION_EX* layout = nullptr;
  DWORD layoutBytes = 0;
  for (DWORD entries = 4;; entries *= 2) {
    DWORD size = DWORD(sizeof(DRIVE_LAYOUT_INFORMATION_EX) + entries * sizeof(PARTITION_INFORMATION_EX));
    layout = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(std::calloc(1, size));
    if (layout == nullptr) {
      plat_trace("Error: malloc failed.\n");
      closeDevice(h);
      return DISK_ERR_ALLOC;
    }
    if (DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout, size, &layoutBytes, nullptr)) break;
    DWORD e = GetLastError();
    std::free(layout);
    layout = nullptr;
    if (e != ERROR_INSUFFICIENT_BUFFER || entries >= kMaxLayoutEntries) {
      plat_trace("IOCTL_DISK_GET_DRIVE_LAYOUT_EX failed: error %d \n", int(e));
      disk_trace_error(e);
      d->errorCode = int32_t(e);
      break;
    }
  }

  d->ok = 1;
  if (layout != nullptr) {
    // Only entries that the answer holds whole.
    size_t head = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    size_t held = layoutBytes > head ? (layoutBytes - head) / sizeof(PARTITION_INFORMATION_EX) : 0;
    size_t n = layout->PartitionCount < held ? layout->PartitionCount : held;
    d->dynamicDisk = 0;
    d->partitionStyle = layout->PartitionStyle == PARTITION_STYLE_MBR   ? 0
                        : layout->PartitionStyle == PARTITION_STYLE_GPT ? 1
                                                                        : 2;
    if (n > 0) {
      d->partitionInfo = plat_partition_array_new(int(n));
      if (d->partitionInfo == 0) {
        plat_trace("Error: malloc failed.\n");
        std::free(layout);
        closeDevice(h);
        return DISK_ERR_ALLOC;
      }
      d->partitionCount = int32_t(n);
      PARTITION_INFO* parts = plat_partition_array(d->partitionInfo);
      for (size_t i = 0; i < n; ++i) {
        const PARTITION_INFORMATION_EX& e = layout->PartitionEntry[i];
        PARTITION_INFO& p = parts[i];
        p.partitionNumber = int32_t(e.PartitionNumber);
        p.startingOffset = e.StartingOffset.QuadPart;
        p.partitionLength = e.PartitionLength.QuadPart;
        if (e.PartitionStyle == PARTITION_STYLE_MBR) {
          d->partitionStyle = 0;
          p.mbrPartitionType = e.Mbr.PartitionType;
          p.systemPartition = e.Mbr.BootIndicator ? 1 : 0;
          if (e.Mbr.PartitionType == 0x42) d->dynamicDisk = 1;
        } else if (e.PartitionStyle == PARTITION_STYLE_GPT) {
          d->partitionStyle = 1;
          std::memcpy(p.gptPartitionType, &e.Gpt.PartitionType, sizeof p.gptPartitionType);
          p.systemPartition = (e.Gpt.Attributes & 1) ? 1 : 0;
          if (std::memcmp(&e.Gpt.PartitionType, &kLdmDataPartition, sizeof(GUID)) == 0) d->dynamicDisk = 1;
        } else {
          d->partitionStyle = 2;
        }
      }
    }
    std::free(layout);
  }

  std::snprintf(d->deviceName, sizeof d->deviceName, "\\\\.\\PhysicalDrive%d", int(number));
  // Cut to the field when the four numbers are long.
  char address[32];
  std::snprintf(address, sizeof address, "SCSI%i:%i:%i:%i", sa.PortNumber, sa.PathId, sa.TargetId, sa.Lun);
  copyText(d->address, sizeof d->address, address, sizeof address);
  d->busType = int32_t(adapter.BusType);
  d->portNumber = sa.PortNumber;
  d->pathId = sa.PathId;
  d->targetId = sa.TargetId;
  d->lun = sa.Lun;
  d->devType = iq.data[0] & 0x1F;
  if (d->devType > 15) d->devType = 15;
  inquiryText(d->vendorId, sizeof d->vendorId, iq.data + 8, 8);
  inquiryText(d->productId, sizeof d->productId, iq.data + 16, 16);
  inquiryText(d->productRev, sizeof d->productRev, iq.data + 32, 4);

  closeDevice(h);
  getStorageDeviceProperty(d);
  plat_trace("getDeviceInfo END name:%s\n", d->deviceName);
  return 0;
}

int queryDriveLetters(const char* volumeName, char* drivePath, char* driveLetter, int32_t* mounted) {
  std::string name = volumeName;
  if (name.empty() || name.back() != '\\') name += '\\';
  DWORD size = 1024;
  char* list = nullptr;
  for (;;) {
    list = static_cast<char*>(std::calloc(1, size + 2));
    if (list == nullptr) return DISK_ERR_PATHS;
    DWORD needed = 0;
    if (GetVolumePathNamesForVolumeNameA(name.c_str(), list, size, &needed)) break;
    DWORD e = GetLastError();
    std::free(list);
    list = nullptr;
    if (e != ERROR_MORE_DATA || needed <= size || needed > (1u << 20)) {
      plat_trace("queryDriveLetters failed with error: %d\n", int(e));
      disk_trace_error(e);
      return DISK_ERR_PATHS;
    }
    size = needed;
  }
  if (drivePath) drivePath[0] = '\0';
  bool full = false;
  bool first = true;
  // The list ends with an empty text; the buffer has two spare NULs.
  for (const char* p = list; p < list + size && *p != '\0'; p += std::strlen(p) + 1) {
    size_t len = std::strlen(p);
    plat_trace("queryDriveLetters found path: '%s'\n", p);
    if (first && mounted) *mounted = 1;
    if (len == 3 && driveLetter && *driveLetter == ' ') *driveLetter = p[0];
    if (drivePath && !full) {
      size_t cur = std::strlen(drivePath);
      size_t sep = cur > 0 ? 3 : 0;
      if (cur + sep + len + 1 > DISK_NAME_SIZE) {
        plat_trace("queryDriveLetters ERROR: No space left for path '%s'\n", p);
        full = true;
      } else {
        if (sep) std::memcpy(drivePath + cur, " | ", 3);
        std::memcpy(drivePath + cur + sep, p, len + 1);
      }
    }
    first = false;
  }
  std::free(list);
  plat_trace("queryDriveLetters drivePath: '%s'\n", drivePath ? drivePath : "");
  return 0;
}

PARTITION_INFO* findPartitionInfo(DEVICE_INFO* array, int count, int disk, int64_t start, int64_t length) {
  if (disk < 0 || disk >= count || array[disk].deviceName[0] == '\0') {
    plat_trace("ERROR disk %i not found\n", disk);
    return nullptr;
  }
  DEVICE_INFO& d = array[disk];
  PARTITION_INFO* parts = d.partitionCount > 0 ? plat_partition_array(d.partitionInfo) : nullptr;
  for (int i = 0; parts != nullptr && i < d.partitionCount; ++i)
    if (parts[i].startingOffset == start && parts[i].partitionLength == length) return &parts[i];
  for (int i = 0; parts != nullptr && i < d.partitionCount; ++i) {
    const PARTITION_INFO& p = parts[i];
    if (start >= p.startingOffset && length <= p.partitionLength &&
        start - p.startingOffset <= p.partitionLength - length) {
      int32_t number = p.partitionNumber;
      PARTITION_INFO* grown = plat_partition_array_resize(d.partitionInfo, d.partitionCount + 1);
      if (grown == nullptr) return nullptr;
      PARTITION_INFO* added = &grown[d.partitionCount++];
      added->partitionNumber = number;
      added->startingOffset = start;
      added->partitionLength = length;
      return added;
    }
  }
  plat_trace("ERROR partition starting offset 0x%llx End 0x%llx not found\n", (unsigned long long)start,
             (unsigned long long)(start + length));
  return nullptr;
}

int setPartitionInfo(DEVICE_INFO* array, int count, const char* volumeName) {
  std::string bare = volumeName;
  if (!bare.empty() && bare.back() == '\\') bare.pop_back();
  plat_trace("volumeName: %s\n", bare.c_str());
  HANDLE h = openShared(bare.c_str());
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    plat_trace("CreateFile failed with error: %d\n", int(e));
    disk_trace_error(e);
    return DISK_ERR_OPEN;
  }
  VOLUME_DISK_EXTENTS* ext = nullptr;
  DWORD got = 0;
  for (DWORD room = 1;; room *= 2) {
    DWORD size = DWORD(32 + 24 * room);
    ext = static_cast<VOLUME_DISK_EXTENTS*>(std::calloc(1, size));
    if (ext == nullptr) {
      closeDevice(h);
      return DISK_ERR_ALLOC;
    }
    got = 0;
    if (DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, ext, size, &got, nullptr)) break;
    DWORD e = GetLastError();
    if (e == ERROR_MORE_DATA) {
      plat_trace("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS more data: %d extents\n", int(ext->NumberOfDiskExtents));
      break;
    }
    std::free(ext);
    ext = nullptr;
    if (e == ERROR_INSUFFICIENT_BUFFER && room < kMaxExtents) continue;
    closeDevice(h);
    if (e == ERROR_INVALID_FUNCTION) {
      plat_trace("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: volume without disk extents\n");
      return 0;
    }
    plat_trace("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS failed: error %d \n", int(e));
    disk_trace_error(e);
    return DISK_ERR_EXTENTS;
  }
  closeDevice(h);
  if (ext->NumberOfDiskExtents == 0 || got < offsetof(VOLUME_DISK_EXTENTS, Extents) + sizeof(DISK_EXTENT)) {
    std::free(ext);
    return 0;
  }
  DISK_EXTENT first = ext->Extents[0];
  DWORD extents = ext->NumberOfDiskExtents;
  std::free(ext);
  PARTITION_INFO* p = findPartitionInfo(array, count, int(first.DiskNumber), first.StartingOffset.QuadPart,
                                        first.ExtentLength.QuadPart);
  if (p == nullptr) return 0;

  std::string withSlash = bare + "\\";
  copyText(p->volumeName, sizeof p->volumeName, withSlash.c_str(), withSlash.size());
  p->multiDiskVolume = int32_t(extents);
  p->volumeDosName[0] = '\0';
  if (bare.compare(0, 4, "\\\\?\\") == 0) {
    char target[DISK_NAME_SIZE + 1];
    std::memset(target, 0, sizeof target);
    if (QueryDosDeviceA(bare.c_str() + 4, target, DISK_NAME_SIZE) != 0)
      copyText(p->volumeDosName, sizeof p->volumeDosName, target, sizeof target);
  }
  p->fileSystemMounted = 0;
  p->driveLetter = ' ';
  p->drivePath[0] = '\0';
  queryDriveLetters(withSlash.c_str(), p->drivePath, &p->driveLetter, &p->fileSystemMounted);

  DWORD serial = 0, maxComponent = 0, flags = 0;
  if (GetVolumeInformationA(withSlash.c_str(), p->volumeLabel, sizeof p->volumeLabel, &serial, &maxComponent,
                            &flags, p->fileSystemName, sizeof p->fileSystemName)) {
    p->volumeSerialNumber = serial;
    p->ok = 1;
  } else if (GetLastError() == ERROR_INVALID_PARAMETER) {
    std::snprintf(p->volumeLabel, sizeof p->volumeLabel, "RAW_PARTITION_%i", int(p->partitionNumber));
    std::snprintf(p->fileSystemName, sizeof p->fileSystemName, "RAW");
    p->ok = 1;
  } else {
    DWORD e = GetLastError();
    plat_trace("GetPartitionInformation() failed: error %d \n", int(e));
    disk_trace_error(e);
  }
  plat_trace("volumeLabel %s fileSystemName %s \n", p->volumeLabel, p->fileSystemName);
  return 0;
}

int iterateVolumes(DEVICE_INFO* array, int count) {
  char name[DISK_NAME_SIZE + 1];
  std::memset(name, 0, sizeof name);
  HANDLE find = FindFirstVolumeA(name, DISK_NAME_SIZE);
  if (find == INVALID_HANDLE_VALUE) {
    plat_trace("iterateVolumes error INVALID_HANDLE_VALUE\n");
    return DISK_ERR_NO_VOLUME;
  }
  for (;;) {
    int rc = setPartitionInfo(array, count, name);
    if (rc != 0) plat_trace("ERROR: volume %s windiskhelper error %i\n", name, rc);
    std::memset(name, 0, sizeof name);
    if (!FindNextVolumeA(find, name, DISK_NAME_SIZE)) {
      DWORD e = GetLastError();
      if (e == ERROR_NO_MORE_FILES) {
        plat_trace("FindNextVolume no more volumes found.\n");
      } else {
        plat_trace("FindNextVolume failed with error: %d\n", int(e));
        disk_trace_error(e);
      }
      break;
    }
  }
  FindVolumeClose(find);
  return 0;
}

int createDeviceInfoArray(DEVICE_INFO** out) {
  *out = nullptr;
  HDEVINFO set = SetupDiGetClassDevsA(&kDiskInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    plat_trace("SetupDiGetClassDevs failed with error: %d\n", int(GetLastError()));
    return -DISK_ERR_DEVICE_SET;
  }
  int interfaces = 0;
  for (;; ++interfaces) {
    SP_DEVICE_INTERFACE_DATA data;
    std::memset(&data, 0, sizeof data);
    data.cbSize = sizeof data;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &kDiskInterfaceClass, DWORD(interfaces), &data)) continue;
    DWORD e = GetLastError();
    if (e == ERROR_NO_MORE_ITEMS) break;
    plat_trace("SetupDiEnumDeviceInterfaces failed with error: %d\n", int(e));
    disk_trace_error(e);
    SetupDiDestroyDeviceInfoList(set);
    return -DISK_ERR_ENUM;
  }
  if (interfaces <= 0) {
    SetupDiDestroyDeviceInfoList(set);
    return interfaces;
  }
  // The array is indexed by disk number: its length is above the highest
  // number any disk reports, so no disk is left out for a gap below it.
  DWORD slots = DWORD(interfaces);
  for (int i = 0; i < interfaces; ++i) {
    DWORD number = 0;
    if (interfaceDiskNumber(set, i, &number) && number < DWORD(INT32_MAX / int(sizeof(DEVICE_INFO))) &&
        number >= slots)
      slots = number + 1;
  }
  auto* array = static_cast<DEVICE_INFO*>(std::calloc(slots, sizeof(DEVICE_INFO)));
  if (array == nullptr) {
    plat_trace("Error: malloc failed.\n");
    SetupDiDestroyDeviceInfoList(set);
    return -DISK_ERR_ALLOC;
  }
  for (int i = 0; i < interfaces; ++i) {
    int rc = getDeviceInfo(set, i, array, int(slots));
    if (rc != 0) plat_trace("ERROR: device %i windiskhelper error %i\n", i, rc);
  }
  SetupDiDestroyDeviceInfoList(set);
  int rc = iterateVolumes(array, int(slots));
  if (rc != 0) plat_trace("ERROR: volume windiskhelper error %i\n", rc);
  *out = array;
  return int(slots);
}
