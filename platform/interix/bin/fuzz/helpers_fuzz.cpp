// libFuzzer target: a stream of request packets fed to a helper's server
// loop on the fake machine (two adapters, an empty service manager). The
// first byte picks the helper: even winnetconf, odd windiskhelper. Replies
// go to /dev/null, system log lines nowhere.
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "helper_frame.h"
#include "plat_packet.h"
#include "win32_iphlp.h"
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
  }
  machine();
  if (ftruncate(g_input, 0) != 0) return 0;
  if (pwrite(g_input, data + 1, size - 1, 0) != ssize_t(size - 1)) return 0;
  lseek(g_input, 0, SEEK_SET);
  dup2(g_input, 0);
  helper_serve((data[0] & 1) ? handle_windiskhelper_request : handle_ioctl_request);
  close(0);
  return 0;
}
