// windiskhelper: the disk helper's command line and request dispatch.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

#include <cstring>

#include "disk_win.h"
#include "helper_frame.h"
#include "plat_packet.h"

namespace {

const int kUnknownRequest = 26;

void usage() {
  std::fputs(" usage: Do not start this program manually.", stderr);
  std::fputs("        This program starts automatically if needed.", stderr);
}

// A text field of the request body, always ended.
void field(char* dst, size_t size, const char* body, size_t off, size_t width) {
  size_t n = width < size - 1 ? width : size - 1;
  std::memcpy(dst, body + off, n);
  dst[n] = '\0';
}

// Request 4: the packed inventory as the body, or the code of its failure.
int deviceList(int32_t cmd) {
  DEVICE_INFO* array = nullptr;
  int n = createDeviceInfoArray(&array);
  int32_t retcode = n < 0 ? -n : 0;
  void* packed = nullptr;
  int len = 0;
  if (n > 0) {
    len = mapDeviceInfoArrayIntoFlatArray(array, n, &packed);
    freeDeviceInfoArray(array, n);
    if (len < 0) {
      retcode = DISK_ERR_ALLOC;
      len = 0;
    }
  }
  int32_t errnum = errno;
  int rc = helper_reply(cmd, retcode, errnum, packed, len);
  std::free(packed);
  plat_trace("handle_windiskhelper_request END cmd=0x%x end, rc=%d, retcode=%d, errnum=%d\n", unsigned(cmd), rc,
             retcode, errnum);
  return rc;
}

void listDevices() {
  DEVICE_INFO* array = nullptr;
  int n = createDeviceInfoArray(&array);
  for (int i = 0; i < n; ++i)
    if (array[i].deviceName[0] != '\0') printDeviceInfo(&array[i]);
  if (n > 0) freeDeviceInfoArray(array, n);
  std::fflush(stdout);
}

}  // namespace

int handle_windiskhelper_request(siocg_reqhdr* hdr, char* body, int bodylen) {
  (void)bodylen;
  errno = 0;
  int32_t cmd = hdr->cmd;
  plat_trace("handle_windiskhelper_request BEGIN cmd=0x%x begin\n", unsigned(cmd));
  if (cmd == 4) return deviceList(cmd);
  // The body buffer holds SIOCG_BODY_MAX bytes, beyond the 548 of the input.
  char volume[DISK_NAME_SIZE + 1], address[DISK_ADDRESS_SIZE + 1], drivePath[DISK_NAME_SIZE + 1];
  field(volume, sizeof volume, body, DISK_INPUT_VOLUME_OFF, DISK_NAME_SIZE);
  field(address, sizeof address, body, DISK_INPUT_ADDRESS_OFF, DISK_ADDRESS_SIZE);
  field(drivePath, sizeof drivePath, body, DISK_INPUT_DRIVEPATH_OFF, DISK_NAME_SIZE);
  int32_t retcode;
  const void* reply = nullptr;
  int replylen = 0;
  switch (cmd) {
    case 1: retcode = assignDriveLetter(volume, drivePath); break;
    case 2: retcode = removeDriveLetter(volume, drivePath); break;
    case 3: retcode = checkDriveLetter(volume, drivePath); break;
    case 5:
    case 6:
    case 7: retcode = scsi_send_command(cmd, address); break;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 14:
    case 16: retcode = volume_command(cmd, volume, nullptr, nullptr); break;
    case 15: retcode = volume_command(cmd, volume, drivePath, nullptr); break;
    case 17: retcode = bring_online_command(volume, drivePath); break;
    case 18: retcode = bring_offline_command(volume); break;
    default:
      retcode = kUnknownRequest;
      errno = 0;
      break;
  }
  int32_t errnum = errno;
  int rc = helper_reply(cmd, retcode, errnum, reply, replylen);
  plat_trace("handle_windiskhelper_request END cmd=0x%x end, rc=%d, retcode=%d, errnum=%d\n", unsigned(cmd),
             rc, retcode, errnum);
  return rc;
}

int windiskhelper_main(int argc, char** argv) {
  int server_mode = 0;
  long pid = 0;
  int c;
  opterr = 0;
  while ((c = getopt(argc, argv, "p:hxl")) != -1) {
    switch (c) {
      case 'x':
        server_mode = 1;
        break;
      case 'p':
        pid = std::strtol(optarg, nullptr, 10);
        break;
      case 'l':
        listDevices();
        break;
      default:
        usage();
        return 1;
    }
  }
  (void)pid;
  plat_trace("External windiskhelper(start), server_mode=%d\n", server_mode);
  if (server_mode) {
    helper_binary_stdio();
    helper_serve(handle_windiskhelper_request);
  }
  plat_trace("External windiskhelper(end) done.\n");
  return 0;
}
