// windiskhelper: the disk inventory and the disk and volume operations over
// the Windows storage calls.
#pragma once

#include <stdint.h>

#include "plat_packet.h"
#include "win32_storage.h"

// Helper codes of the inventory and the operations.
enum {
  DISK_ERR_ALLOC = 1,
  DISK_ERR_OPEN = 2,
  DISK_ERR_NO_VOLUME = 3,
  DISK_ERR_DEVICE_SET = 5,
  DISK_ERR_ENUM = 6,
  DISK_ERR_DETAIL = 7,
  DISK_ERR_NUMBER = 8,
  DISK_ERR_PROPERTY = 9,
  DISK_ERR_EXTENTS = 10,
  DISK_ERR_INQUIRY = 11,
  DISK_ERR_ADDRESS = 12,
  DISK_HAS_LETTER = 14,
  DISK_NOT_THAT_LETTER = 15,
  DISK_ERR_DOS_DEVICE = 16,
  DISK_ERR_SET_MOUNT = 17,
  DISK_ERR_DELETE_MOUNT = 18,
  DISK_ERR_PATHS = 19,
  DISK_NOT_A_DISK = 24,
  DISK_DYNAMIC = 25,
  DISK_UNSUPPORTED = 26,
  DISK_NO_ADDRESS = 28,
  DISK_NO_DISK = 29,
  DISK_ERR_FLUSH = 30,
  DISK_ERR_RESERVE = 31,
  DISK_ERR_RELEASE = 32,
  DISK_ERR_BREAK = 33,
  DISK_ERR_LOCK = 34,
  DISK_ERR_UNLOCK = 35,
  DISK_ERR_ONLINE = 36,
  DISK_ERR_OFFLINE = 37,
  DISK_ERR_MOUNTED = 38,
  DISK_ERR_DISMOUNT = 39,
  DISK_ERR_WRITE = 40,
  DISK_ERR_TEST_FILE = 41
};

// The request body of every disk command (548 bytes).
#define DISK_INPUT_SIZE 548
#define DISK_INPUT_VOLUME_OFF 0
#define DISK_INPUT_ADDRESS_OFF 261
#define DISK_INPUT_SERIAL_OFF 280
#define DISK_INPUT_DRIVEPATH_OFF 284
#define DISK_NAME_SIZE 261
#define DISK_ADDRESS_SIZE 16

// The inventory: the device array indexed by disk number (its length
// returned: above the highest disk number, at least the interface count), 0
// for no disk, or -1 (allocation), -5 (device set), -6 (enumeration).
int createDeviceInfoArray(DEVICE_INFO** out);
int getDeviceInfo(HDEVINFO set, int index, DEVICE_INFO* array, int count);
int getStorageDeviceProperty(DEVICE_INFO* device);
int iterateVolumes(DEVICE_INFO* array, int count);
int setPartitionInfo(DEVICE_INFO* array, int count, const char* volumeName);
PARTITION_INFO* findPartitionInfo(DEVICE_INFO* array, int count, int disk, int64_t start, int64_t length);
// The volume's mount paths: joined into drivePath (261 bytes), the first
// drive root's letter into *driveLetter while it is a blank, *mounted set by
// any path; each out may be null. 0, or 19 when the paths cannot be read.
int queryDriveLetters(const char* volumeName, char* drivePath, char* driveLetter, int32_t* mounted);
// Frees the device array alone.
void windiskhelper_free(DEVICE_INFO* array);
// Traces the system's text of a Windows error.
void disk_trace_error(DWORD error);

// Operations (result codes as the requests answer them).
int volume_command(int cmd, const char* path, const char* text, HANDLE* slot);
int scsi_send_command(int cmd, const char* address);
int scsi_reserve_release(int cmd, const DEVICE_INFO* device);
int assignDriveLetter(const char* volumeName, const char* letter);
int removeDriveLetter(const char* volumeName, const char* letter);
int checkDriveLetter(const char* volumeName, const char* letter);
int bring_online_command(const char* volumeName, const char* letter);
int bring_offline_command(const char* volumeName);

// The file-system check that bringing a volume online runs: the program and
// its log (tests aim these elsewhere).
void disk_set_check_program(const char* program, const char* log);
