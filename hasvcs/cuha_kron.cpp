// Probes for a Kron console and a Qvo manager: by the console's command files.
#include <sys/stat.h>

#include "qz_hasvcs.h"

namespace {

// Present whatever its permissions.
bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

const char kConsoleCmd[] = "/opt/qhd/bin/lsqhd";
const char kManagerCmd[] = "/usr/zvs/lqx/bin/lsqvo";

}  // namespace

extern "C" {

uint32_t cu_is_running_on_an_kron_1(void) { return 0; }

uint32_t cu_is_running_on_an_qvo_1(void) { return exists(kConsoleCmd) && exists(kManagerCmd) ? 1 : 0; }

uint32_t cu_is_running_on_an_kron_or_qvo_1(void) { return exists(kConsoleCmd) ? 1 : 0; }

}  // extern "C"
