// Packet framing between the platform layer and its helper programs, the
// helpers' trace line writer and the interface-address slot of a listing.
// A packet is its header (beginning with the 32-bit little-endian total
// length `msglen`) followed by its body.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads one packet from fd: hdrsize bytes into hdr, the rest of msglen into
// body (at most bodycap bytes). Returns the packet's length, 0 at end of
// input before a header, -1 for a short or malformed packet (msglen below
// hdrsize or a body above bodycap) or a read error.
int plat_read_packet(int fd, void* hdr, int hdrsize, void* body, int bodycap);

// Writes hdr (its msglen filled in as hdrsize + bodysize) and body (may be
// null with size 0) to fd as one packet. Returns the bytes written or -1.
int plat_write_packet(int fd, void* hdr, int hdrsize, const void* body, int bodysize);

// Appends one formatted line to the file named by $PLAT_TRACE_FILE; nothing
// when it is unset.
void plat_trace(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// syslog priorities (as <syslog.h>).
#define PLAT_LOG_ERR 3
#define PLAT_LOG_INFO 6

// One line to the system log (syslog; standard error on Windows, which has
// none), or to the sink when one is set.
void plat_syslog(int priority, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
typedef void (*plat_syslog_sink)(int priority, const char* text);
void plat_set_syslog_sink(plat_syslog_sink sink);

// An interface-address slot of the listing (176 bytes): the seven 32-bit
// fields of the address record, then its name and three address areas.
#define PLAT_IFADDR_SLOT_SIZE 176
#define PLAT_IFADDR_NAME_OFF 28
#define PLAT_IFADDR_ADDR_OFF 92
#define PLAT_IFADDR_NETMASK_OFF 120
#define PLAT_IFADDR_BCAST_OFF 148
#define PLAT_IFADDR_AREA_SIZE 28

struct plat_ifa {
  uint32_t ifa_next;
  uint32_t ifa_name;
  uint32_t ifa_flags;
  uint32_t ifa_addr;
  uint32_t ifa_netmask;
  uint32_t ifa_ifu;
  uint32_t ifa_data;
};

// Zeroes the slot and aims its name, address, netmask and broadcast fields at
// the slot's own areas. The fields are 32-bit, so they hold each area's offset
// within the slot rather than an address. Returns the slot's address record.
struct plat_ifa* init_ifaddr_buf(void* slot);

// The disk inventory's records (little-endian, fixed offsets): one
// DEVICE_INFO per disk, a PARTITION_INFO array per disk. Text fields are
// NUL-ended.
typedef struct PARTITION_INFO {
  int32_t ok;
  int32_t errorCode;
  int32_t winErrorCode;
  int32_t partitionNumber;
  int64_t startingOffset;
  int64_t partitionLength;
  int32_t mbrPartitionType;
  uint8_t gptPartitionType[16];
  int32_t systemPartition;
  int32_t multiDiskVolume;
  char volumeName[261];
  char volumeDosName[261];
  char volumeLabel[261];
  uint32_t volumeSerialNumber;
  char fileSystemName[261];
  int32_t fileSystemFlags;
  int32_t fileSystemMounted;
  char driveLetter;
  char drivePath[261];
} PARTITION_INFO;

typedef struct DEVICE_INFO {
  int32_t ok;
  int32_t errorCode;
  int32_t winErrorCode;
  int32_t index;
  char deviceName[32];
  char deviceSerialNumber[261];
  char deviceUniqueId[261];
  int32_t deviceWriteCache;
  char interfaceName[256];
  char address[16];
  int32_t busType;
  uint8_t portNumber;
  uint8_t pathId;
  uint8_t targetId;
  uint8_t lun;
  int32_t devType;
  char vendorId[16];
  char productId[32];
  char productRev[8];
  int32_t dynamicDisk;
  int32_t partitionStyle;
  int32_t partitionCount;
  // The record is 932 bytes on every platform, so this 32-bit field names the
  // disk's PARTITION_INFO array (plat_partition_array) rather than holding its
  // address; 0 for none. In the packed buffer it is the array's byte offset.
  uint32_t partitionInfo;
} DEVICE_INFO;

// Partition arrays by identifier, zero-filled from the heap: a new array of
// count records (its identifier, 0 when allocation fails), the array of an
// identifier (null for an unknown one), an array grown or cut to count
// records (new records zeroed; null on failure, the array unchanged), and
// freeing one (0 and unknown identifiers are ignored).
uint32_t plat_partition_array_new(int count);
PARTITION_INFO* plat_partition_array(uint32_t id);
PARTITION_INFO* plat_partition_array_resize(uint32_t id, int count);
void plat_partition_array_free(uint32_t id);

// Packs the disks and their partitions into one heap buffer (*out, freed
// with free()): the count DEVICE_INFO records, then each disk's partitions in
// disk order, every partitionInfo being its array's offset in the buffer (0
// when the disk has none). The buffer's length, or -1 (allocation, size
// beyond int, an unknown array).
int mapDeviceInfoArrayIntoFlatArray(DEVICE_INFO* array, int count, void** out);
// Frees every disk's partition array and the device array.
void freeDeviceInfoArray(DEVICE_INFO* array, int count);
// Writes one disk and its partitions to standard output.
void printDeviceInfo(const DEVICE_INFO* device);

#ifdef __cplusplus
}
#endif
