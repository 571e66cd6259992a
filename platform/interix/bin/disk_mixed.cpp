// windiskhelper: the disk and volume operations (volume control calls, test
// files, SCSI reservations, drive letters, volumes brought online and
// offline) and the file-system check they run as a POSIX child.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk_win.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const char kTestPattern[] =
    "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890";
const char kTestFile[] = ":\\.tmpTOVAMPtestfile";

std::string g_checkProgram = "/usr/contrib/win32/bin/chkdsk";
std::string g_checkLog = "/tmp/chkdsk.log";

// One 512-byte block on a 512-byte boundary, as unbuffered writes need.
alignas(512) char g_block[512];
alignas(512) char g_readBlock[512];

void closeTraced(HANDLE h) {
  if (!CloseHandle(h)) plat_trace("Failed to close device.\n");
}

std::string withoutSlash(const char* name) {
  std::string s = name;
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

std::string withSlash(const char* name) { return withoutSlash(name) + "\\"; }

// The drive letter of a request's letter text: A to Z only.
bool driveLetter(const char* text, char* letter) {
  if (text == nullptr || text[0] < 'A' || text[0] > 'Z') return false;
  *letter = text[0];
  return true;
}

// The DOS device target of a volume name (without \\?\ and the trailing
// backslash); empty when the query fails.
std::string dosTarget(const char* volumeName) {
  std::string bare = withoutSlash(volumeName);
  if (bare.compare(0, 4, "\\\\?\\") == 0) bare = bare.substr(4);
  char target[DISK_NAME_SIZE + 1];
  std::memset(target, 0, sizeof target);
  if (QueryDosDeviceA(bare.c_str(), target, DISK_NAME_SIZE) == 0) return "";
  return target;
}

HANDLE openVolume(int cmd, const char* path, DWORD disposition) {
  DWORD access = cmd == 13 ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD flags = (cmd == 15 || cmd == 16) ? FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING : 0;
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, flags, nullptr);
}

// Command 16 on an open, new file: write the pattern block, read it back
// through a second handle, delete the file.
int fileTest(HANDLE h, const std::string& path) {
  std::memset(g_block, ' ', sizeof g_block);
  std::memcpy(g_block, kTestPattern, sizeof kTestPattern - 1);
  DWORD written = 0;
  if (!WriteFile(h, g_block, sizeof g_block, &written, nullptr)) {
    DWORD e = GetLastError();
    plat_trace("WriteFile failed: error %d \n", int(e));
    disk_trace_error(e);
    closeTraced(h);
    DeleteFileA(path.c_str());
    return DISK_ERR_TEST_FILE;
  }
  if (written < sizeof g_block) {
    plat_trace("WriteFile failed: bytesWritten %d \n", int(written));
    closeTraced(h);
    return DISK_ERR_TEST_FILE;
  }
  closeTraced(h);
  h = openVolume(16, path.c_str(), OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    plat_trace("CreateFile failed with error: %d\n", int(e));
    disk_trace_error(e);
    return DISK_ERR_TEST_FILE;
  }
  std::memset(g_readBlock, 0, sizeof g_readBlock);
  DWORD got = 0;
  if (!ReadFile(h, g_readBlock, sizeof g_readBlock, &got, nullptr)) {
    DWORD e = GetLastError();
    plat_trace("ReadFile failed: error %d \n", int(e));
    disk_trace_error(e);
    closeTraced(h);
    return DISK_ERR_TEST_FILE;
  }
  closeTraced(h);
  if (got != sizeof g_readBlock) {
    plat_trace("ReadFile failed: bytesRead %d \n", int(got));
    return DISK_ERR_TEST_FILE;
  }
  if (std::memcmp(g_readBlock, kTestPattern, sizeof kTestPattern - 1) != 0) {
    char shown[sizeof g_readBlock + 1];
    std::memcpy(shown, g_readBlock, sizeof g_readBlock);
    shown[sizeof g_readBlock] = '\0';
    plat_trace("check test string failed: read string %s \n", shown);
    return DISK_ERR_TEST_FILE;
  }
  if (!DeleteFileA(path.c_str())) {
    DWORD e = GetLastError();
    plat_trace("DeleteFile failed: error %d \n", int(e));
    disk_trace_error(e);
    return DISK_ERR_TEST_FILE;
  }
  return 0;
}

struct VolumeControl {
  DWORD code;
  int failure;
};

bool controlOf(int cmd, VolumeControl* out) {
  switch (cmd) {
    case 9: *out = {FSCTL_LOCK_VOLUME, DISK_ERR_LOCK}; return true;
    case 10: *out = {FSCTL_UNLOCK_VOLUME, DISK_ERR_UNLOCK}; return true;
    case 11: *out = {IOCTL_VOLUME_ONLINE, DISK_ERR_ONLINE}; return true;
    case 12: *out = {IOCTL_VOLUME_OFFLINE, DISK_ERR_OFFLINE}; return true;
    case 13: *out = {FSCTL_IS_VOLUME_MOUNTED, DISK_ERR_MOUNTED}; return true;
    case 14: *out = {FSCTL_DISMOUNT_VOLUME, DISK_ERR_DISMOUNT}; return true;
    default: return false;
  }
}

// Runs the check program with its arguments, no shell between, its output
// and errors into a new log that only this user can read. The exit status,
// or -1 with errno set.
int runCheck(const char* const* argv) {
  const char* log = g_checkLog.c_str();
#ifdef _WIN32
  _unlink(log);
  int fd = _open(log, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return -1;
  int savedOut = _dup(1), savedErr = _dup(2);
  _dup2(fd, 1);
  _dup2(fd, 2);
  intptr_t rc = _spawnv(_P_WAIT, argv[0], argv);
  int err = errno;
  _dup2(savedOut, 1);
  _dup2(savedErr, 2);
  _close(savedOut);
  _close(savedErr);
  _close(fd);
  errno = err;
  return int(rc);
#else
  // A name left there (a link above all) is removed, and the log is created
  // anew: it can be neither followed nor someone else's file.
  int before = errno;
  if (::unlink(log) != 0) {
    if (errno != ENOENT) return -1;
    errno = before;
  }
  int fd = ::open(log, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  pid_t pid = 0;
  int e = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fd);
  if (e != 0) {
    errno = e;
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  errno = EINTR;
  return -1;
#endif
}

}  // namespace

void disk_set_check_program(const char* program, const char* log) {
  g_checkProgram = program;
  g_checkLog = log;
}

int volume_command(int cmd, const char* cpath, const char* text, HANDLE* slot) {
  std::string path = withoutSlash(cpath);
  plat_trace("volume_command START cmd=%i device='%s'\n", cmd, path.c_str());
  HANDLE h = (slot != nullptr && *slot != nullptr) ? *slot : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    h = openVolume(cmd, path.c_str(), (cmd == 15 || cmd == 16) ? CREATE_ALWAYS : OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      plat_trace("CreateFile failed with error: %d\n", int(e));
      disk_trace_error(e);
      if (slot) *slot = nullptr;
      return DISK_ERR_OPEN;
    }
  }
  // A failed step closes the handle and empties the slot.
  auto failed = [&](int rc) {
    closeTraced(h);
    if (slot) *slot = nullptr;
    return rc;
  };
  VolumeControl vc;
  if (cmd == 8) {
    if (!FlushFileBuffers(h)) {
      DWORD e = GetLastError();
      plat_trace("FlushFileBuffers failed: error %d \n", int(e));
      disk_trace_error(e);
      return failed(DISK_ERR_FLUSH);
    }
  } else if (cmd == 15) {
    std::memset(g_block, ' ', sizeof g_block);
    size_t n = text ? std::strlen(text) : 0;
    if (n > sizeof g_block) n = sizeof g_block;
    if (n) std::memcpy(g_block, text, n);
    plat_trace("WriteFile string: '%s'\n", text ? text : "");
    DWORD written = 0;
    if (!WriteFile(h, g_block, sizeof g_block, &written, nullptr)) {
      DWORD e = GetLastError();
      plat_trace("WriteFile failed: error %d \n", int(e));
      disk_trace_error(e);
      return failed(DISK_ERR_WRITE);
    }
  } else if (cmd == 16) {
    // The test closes its handles itself.
    if (slot) *slot = nullptr;
    int rc = fileTest(h, path);
    plat_trace("volume_command END\n");
    return rc;
  } else if (controlOf(cmd, &vc)) {
    DWORD got = 0;
    if (!DeviceIoControl(h, vc.code, nullptr, 0, nullptr, 0, &got, nullptr)) {
      DWORD e = GetLastError();
      plat_trace("volume_command %i failed: error %d \n", cmd, int(e));
      disk_trace_error(e);
      return failed(vc.failure);
    }
    plat_trace("volume_command %i returned: %d \n", cmd, int(got));
  }
  if (slot) {
    *slot = h;
  } else {
    closeTraced(h);
  }
  plat_trace("volume_command END\n");
  return 0;
}

int scsi_reserve_release(int cmd, const DEVICE_INFO* d) {
  char path[DISK_NAME_SIZE];
  if (cmd == 7)
    std::snprintf(path, sizeof path, "\\\\.\\Scsi%i:", int(d->portNumber));
  else
    std::snprintf(path, sizeof path, "%s", d->interfaceName);
  plat_trace("scsi_reserve_release command: %i device: '%s'\n", cmd, path);
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    plat_trace("CreateFile for '%s' failed with error: %d\n", path, int(e));
    disk_trace_error(e);
    return DISK_ERR_OPEN;
  }
  int rc = 0;
  DWORD got = 0;
  if (cmd == 5) {
    if (!DeviceIoControl(h, IOCTL_STORAGE_RESERVE, nullptr, 0, nullptr, 0, &got, nullptr)) {
      DWORD e = GetLastError();
      plat_trace("SCSI RESERVE_UNIT failed: error %d \n", int(e));
      disk_trace_error(e);
      rc = DISK_ERR_RESERVE;
    }
  } else if (cmd == 6) {
    if (!DeviceIoControl(h, IOCTL_STORAGE_RELEASE, nullptr, 0, nullptr, 0, &got, nullptr)) {
      DWORD e = GetLastError();
      plat_trace("SCSI RELEASE_UNIT failed: error %d \n", int(e));
      disk_trace_error(e);
      rc = DISK_ERR_RELEASE;
    }
  } else {
    STORAGE_BREAK_RESERVATION_REQUEST r;
    std::memset(&r, 0, sizeof r);
    r.Length = sizeof r;
    r.PathId = d->pathId;
    r.TargetId = d->targetId;
    r.Lun = d->lun;
    if (!DeviceIoControl(h, IOCTL_STORAGE_BREAK_RESERVATION, &r, sizeof r, nullptr, 0, &got, nullptr)) {
      DWORD e = GetLastError();
      plat_trace("SCSI BREAK_RESERVATION failed: error %d \n", int(e));
      disk_trace_error(e);
      rc = DISK_ERR_BREAK;
    }
  }
  closeTraced(h);
  plat_trace("scsi_reserve_release command: %i return code: %i\n", cmd, rc);
  return rc;
}

int scsi_send_command(int cmd, const char* address) {
  plat_trace("scsi_send_command START command=%d address=%s\n", cmd, address);
  DEVICE_INFO* array = nullptr;
  int n = createDeviceInfoArray(&array);
  if (n == 0) {
    plat_trace("Error: No SCSI Devices found.\n");
    plat_trace("scsi_send_command END (rc=%i)\n", DISK_NO_DISK);
    return DISK_NO_DISK;
  }
  if (n < 0) {
    plat_trace("Error: Error code: %i\n", n);
    plat_trace("scsi_send_command END (rc=%i)\n", -n);
    return -n;
  }
  int rc = 0;
  const DEVICE_INFO* d = nullptr;
  // Slots that no disk filled have no device name.
  for (int i = 0; i < n && d == nullptr; ++i)
    if (array[i].deviceName[0] != '\0' && std::strcmp(array[i].address, address) == 0) d = &array[i];
  if (d == nullptr) {
    plat_trace("Error: Address '%s' not found.\n", address);
    rc = DISK_NO_ADDRESS;
  } else {
    if (d->dynamicDisk == 1) {
      plat_trace("ERROR: Command %i for Dynamic Disks not supported.\n", cmd);
      rc = DISK_DYNAMIC;
    }
    if (d->devType != 0) {
      plat_trace("ERROR: Command %i for non Disk Devices not supported.\n", cmd);
      rc = DISK_NOT_A_DISK;
    }
    if (rc == 0) rc = scsi_reserve_release(cmd, d);
  }
  freeDeviceInfoArray(array, n);
  plat_trace("scsi_send_command END (rc=%i)\n", rc);
  return rc;
}

int assignDriveLetter(const char* volumeName, const char* text) {
  plat_trace("assignDriveLetter START driveLetter=%s\n", text);
  char x = 0;
  if (!driveLetter(text, &x)) {
    plat_trace("ERROR drive letter '%s' is not A to Z\n", text);
    return DISK_ERR_SET_MOUNT;
  }
  const char device[3] = {x, ':', '\0'};
  const char mountPoint[4] = {x, ':', '\\', '\0'};
  char current = ' ';
  queryDriveLetters(volumeName, nullptr, &current, nullptr);
  if (current != ' ') {
    plat_trace("ERROR volume %s has the drive letter %c:\n", volumeName, current);
    return DISK_HAS_LETTER;
  }
  std::string target = dosTarget(volumeName);
  if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH, device, target.c_str())) {
    DWORD e = GetLastError();
    plat_trace("DefineDosDevice failed: error %d \n", int(e));
    disk_trace_error(e);
    return DISK_ERR_DOS_DEVICE;
  }
  char guidPath[DISK_NAME_SIZE + 1];
  std::memset(guidPath, 0, sizeof guidPath);
  if (!GetVolumeNameForVolumeMountPointA(mountPoint, guidPath, DISK_NAME_SIZE)) guidPath[0] = '\0';
  if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device,
                        target.c_str())) {
    DWORD e = GetLastError();
    plat_trace("DefineDosDevice failed: error %d \n", int(e));
    disk_trace_error(e);
    return DISK_ERR_DOS_DEVICE;
  }
  if (!SetVolumeMountPointA(mountPoint, guidPath)) {
    DWORD e = GetLastError();
    plat_trace("SetVolumeMountPoint failed: error %d \n", int(e));
    disk_trace_error(e);
    return DISK_ERR_SET_MOUNT;
  }
  plat_trace("assignDriveLetter END driveLetter=%s\n", text);
  return 0;
}

int removeDriveLetter(const char* volumeName, const char* text) {
  char x = 0;
  char current = ' ';
  if (driveLetter(text, &x)) queryDriveLetters(volumeName, nullptr, &current, nullptr);
  if (x == 0 || current != x) {
    plat_trace("ERROR volume %s has not the drive letter %c:\n", volumeName, text[0] ? text[0] : ' ');
    return DISK_NOT_THAT_LETTER;
  }
  const char mountPoint[4] = {x, ':', '\\', '\0'};
  if (!DeleteVolumeMountPointA(mountPoint)) {
    DWORD e = GetLastError();
    plat_trace("ERROR could not remove drive letter %c: \n", x);
    disk_trace_error(e);
    return DISK_ERR_DELETE_MOUNT;
  }
  return 0;
}

int checkDriveLetter(const char* volumeName, const char* text) {
  plat_trace("checkDriveLetter START driveLetter=%s\n", text);
  char x = 0;
  char guidPath[DISK_NAME_SIZE + 1];
  std::memset(guidPath, 0, sizeof guidPath);
  bool resolved = false;
  // A text that is no drive letter resolves to no volume.
  if (driveLetter(text, &x)) {
    const char mountPoint[4] = {x, ':', '\\', '\0'};
    resolved = GetVolumeNameForVolumeMountPointA(mountPoint, guidPath, DISK_NAME_SIZE) && guidPath[0] != '\0';
  }
  int rc;
  if (!resolved) {
    int32_t mounted = 0;
    queryDriveLetters(volumeName, nullptr, nullptr, &mounted);
    rc = mounted ? -2 : -1;
  } else if (withoutSlash(guidPath) != withoutSlash(volumeName)) {
    plat_trace("checkDriveLetter volumeName=%s deviceName=%s\n", volumeName, guidPath);
    rc = -2;
  } else {
    rc = 0;
  }
  plat_trace("checkDriveLetter END mounted=%i\n", rc);
  return rc;
}

int bring_online_command(const char* volumeName, const char* text) {
  int rc = volume_command(11, volumeName, nullptr, nullptr);
  if (rc != 0) return rc;
  char x = 0;
  if (!driveLetter(text, &x)) {
    plat_trace("ERROR no drive letter A to Z given: '%s'\n", text);
    return DISK_ERR_SET_MOUNT;
  }
  const char mountPoint[4] = {x, ':', '\\', '\0'};
  if (!SetVolumeMountPointA(mountPoint, withSlash(volumeName).c_str())) {
    DWORD e = GetLastError();
    plat_trace("SetVolumeMountPoint failed: error %d \n", int(e));
    disk_trace_error(e);
    return DISK_ERR_SET_MOUNT;
  }
  const char letterArg[3] = {x, ':', '\0'};
  const char* argv[] = {g_checkProgram.c_str(), "/x", "/f", letterArg, nullptr};
  std::string shown = g_checkProgram + " /x /f " + letterArg + " 1> " + g_checkLog + " 2>&1";
  plat_trace("Running %s\n", shown.c_str());
  int check = runCheck(argv);
  if (check != 0) {
    int err = errno;
    DWORD e = GetLastError();
    plat_trace("%s failed: rc: %i error %d \n", shown.c_str(), check, int(e));
    disk_trace_error(e);
    if (check == -1) plat_trace("Errno %i: %s\n", err, std::strerror(err));
  }
  std::string testFile = std::string(1, x) + kTestFile;
  return volume_command(16, testFile.c_str(), nullptr, nullptr);
}

int bring_offline_command(const char* volumeName) {
  int rc = volume_command(8, volumeName, nullptr, nullptr);
  if (rc != 0) return rc;
  char current = ' ';
  // A volume without a drive letter has none to remove.
  if (queryDriveLetters(volumeName, nullptr, &current, nullptr) == 0 && current != ' ') {
    const char mountPoint[4] = {current, ':', '\\', '\0'};
    if (!DeleteVolumeMountPointA(mountPoint)) {
      DWORD e = GetLastError();
      plat_trace("ERROR could not remove drive letter %c: \n", current);
      disk_trace_error(e);
      return DISK_ERR_DELETE_MOUNT;
    }
  }
  HANDLE slot = nullptr;
  if (volume_command(9, volumeName, nullptr, &slot) == DISK_ERR_LOCK) volume_command(14, volumeName, nullptr, &slot);
  if (slot != nullptr) closeTraced(slot);
  slot = nullptr;
  rc = volume_command(9, volumeName, nullptr, &slot);
  if (rc != 0) return rc;
  rc = volume_command(12, volumeName, nullptr, &slot);
  if (rc != 0) return rc;
  volume_command(10, volumeName, nullptr, &slot);
  if (slot != nullptr) closeTraced(slot);
  return 0;
}
