// Fuzz target of the dead-man switch driver's control requests over the
// kernel shim: the first byte picks the request code, the second the output
// length, the rest is the input buffer. A query follows every request, so
// whatever a request stored is read back. The driver is reloaded now and
// then, so the shim's records stay small.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "hadeadman.h"
#include "ntk_test.h"

namespace {

DRIVER_OBJECT g_driver;
bool g_loaded = false;
unsigned g_runs = 0;

void unloadAtExit() {
  if (g_loaded) ntk::unload(&g_driver);
  g_loaded = false;
}

void reload() {
  // The timer thread must be gone before the shim's statics are.
  if (!g_loaded) atexit(unloadAtExit);
  if (g_loaded) ntk::unload(&g_driver);
  ntk::reset();
  memset(&g_driver, 0, sizeof g_driver);
  if (ntk::load(&g_driver, DriverEntry) != STATUS_SUCCESS) abort();
  g_loaded = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  if (!g_loaded || ++g_runs % 256 == 0) reload();
  static const ULONG codes[] = {IOCTL_REARM_DMS, IOCTL_SUSPEND_DMS, IOCTL_QUERY_STATE};
  ULONG code;
  std::vector<char> in(data + 2, data + size);
  if (data[0] < 0xF0) {
    code = codes[data[0] % 3];
  } else {
    // Any other code, taken from the input (the forced shutdown halts and is left out).
    code = 0;
    if (in.size() >= 4) memcpy(&code, in.data(), 4);
    if (code == IOCTL_SHUTDOWN) code = 0;
  }
  const ULONG outLen = data[1];
  ntk::IoResult r = ntk::ioctl(&g_driver, code, in, static_cast<ULONG>(in.size()), outLen);
  if (r.halted || !r.completed) abort();
  if (r.information > r.buffer.size()) abort();
  r = ntk::ioctl(&g_driver, IOCTL_QUERY_STATE, {}, 4, 100);
  if (r.status != STATUS_SUCCESS || r.information >= 100 || r.buffer[r.information] != '\0') abort();
  return 0;
}
