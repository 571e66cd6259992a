// libFuzzer target: a stream of request packets fed to a helper's server
// loop on the fake machine (two adapters, an empty service manager, two
// disks with three volumes). The first byte picks the helper: even
// winnetconf, odd windiskhelper. Replies go to /dev/null, system log lines
// nowhere. Files the disk requests write stay in a scratch folder.
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk_win.h"
#include "helper_frame.h"
#include "plat_packet.h"
#include "win32_iphlp.h"
#include "win32_storage.h"
#include "win32_svc.h"

namespace {

void machine() {
  fake_net::Adapter a;
  a.name = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
  a.friendlyName = u"Ethernet 1";
  a.addresses = {{"10.1.2.3", "255.255.0.0", 16}, {"172.16.0.5", "255.240.0.0", 12, IFF_UP | IFF_POINTTOPOINT}};
  fake_net::Adapter lo;
  lo.name = "{Loopback Pseudo}";
  lo.addresses = {{"127.0.0.1", "255.0.0.0", 8, IFF_UP | IFF_BROADCAST | IFF_LOOPBACK}};
  fake_net::setAdapters({a, lo});
  fake_svc::reset();
}

std::string g_scratch;

void disks() {
  fake_disk::reset();
  const int64_t MiB = 1 << 20;
  fake_disk::Disk a;
  a.interfacePath = "\\\\?\\scsi#disk&ven_acme#1{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  a.number = 2;
  a.inquiry = fake_disk::inquiry(0, "ACME", "Virtual Disk", "1.0");
  a.port = 2, a.target = 1;
  a.partitions = {{1, 1 * MiB, 100 * MiB, 0x07, true, {}, 0}, {2, 101 * MiB, 500 * MiB, 0x0F, false, {}, 0}};
  a.serial = "SER1  ";
  a.ids = {{1, 2, 0, {1, 2, 3, 4, 5, 6, 7, 8}}};
  fake_disk::Disk b = a;
  b.interfacePath = "\\\\?\\scsi#disk&ven_dyn#2{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  b.number = 0;
  b.port = 3;
  b.style = PARTITION_STYLE_GPT;
  b.partitions = {{1, 17408, 64 * MiB, 0, false, {0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}}, 1}};
  fake_disk::addDisk(a);
  fake_disk::addDisk(b);
  fake_disk::Volume e;
  e.guid = "{11111111-0000-0000-0000-000000000001}";
  e.deviceName = "\\Device\\HarddiskVolume1";
  e.extents = {{2, 1 * MiB, 100 * MiB}};
  e.label = "DATA";
  e.mountPaths = {"E:\\", "C:\\mnt\\data\\"};
  e.hostDir = g_scratch;
  fake_disk::Volume raw;
  raw.guid = "{22222222-0000-0000-0000-000000000002}";
  raw.deviceName = "\\Device\\HarddiskVolume2";
  raw.extents = {{2, 102 * MiB, 50 * MiB}, {0, 17408, 64 * MiB}};
  raw.infoError = ERROR_INVALID_PARAMETER;
  raw.hostDir = g_scratch;
  fake_disk::Volume none;
  none.guid = "{33333333-0000-0000-0000-000000000003}";
  none.deviceName = "\\Device\\CdRom0";
  for (auto* v : {&e, &raw, &none}) fake_disk::addVolume(*v);
}

// The file commands (15, 16) name any file: their names are turned into
// plain names below drive E, the scratch folder.
void confineFiles(std::vector<uint8_t>& stream) {
  size_t at = 0;
  while (at + 8 <= stream.size()) {
    int32_t len, cmd;
    std::memcpy(&len, &stream[at], 4);
    std::memcpy(&cmd, &stream[at + 4], 4);
    if (len < 8 || size_t(len) > stream.size() - at) break;
    if ((cmd == 15 || cmd == 16) && len > 8) {
      uint8_t* name = &stream[at + 8];
      size_t n = std::min<size_t>(size_t(len) - 8, DISK_NAME_SIZE);
      const char prefix[] = "E:\\";
      for (size_t i = 0; i < n; ++i) {
        if (i < 3) {
          name[i] = uint8_t(prefix[i]);
        } else if (name[i] == '/' || name[i] == '\\' || name[i] == '.' || name[i] == ':') {
          name[i] = '_';
        }
      }
    }
    at += size_t(len);
  }
}

// Empties the scratch folder.
void sweep() {
  DIR* d = opendir(g_scratch.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      unlink((g_scratch + "/" + e->d_name).c_str());
  closedir(d);
}

int g_input = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (g_input < 0) {
    g_input = memfd_create("requests", 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    plat_set_syslog_sink([](int, const char*) {});
    char tmpl[] = "/tmp/helpers_fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    g_scratch = tmpl;
    if (chdir(tmpl) != 0) abort();
    disk_set_check_program((g_scratch + "/no-check").c_str(), (g_scratch + "/chkdsk.log").c_str());
  }
  machine();
  disks();
  std::vector<uint8_t> stream(data + 1, data + size);
  confineFiles(stream);
  if (ftruncate(g_input, 0) != 0) return 0;
  if (pwrite(g_input, stream.data(), stream.size(), 0) != ssize_t(stream.size())) return 0;
  lseek(g_input, 0, SEEK_SET);
  dup2(g_input, 0);
  helper_serve((data[0] & 1) ? handle_windiskhelper_request : handle_ioctl_request);
  close(0);
  sweep();
  return 0;
}
