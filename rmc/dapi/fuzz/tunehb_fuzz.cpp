// Fuzz target of the heartbeat tuning file "/var/qz/cfg/mc.tunehb", in a
// private mount namespace whose /var/qz is a fresh tmpfs (needs root; without
// it every input is skipped). The first 8 bytes are the frequency and the
// sensitivity, the rest is the file. The writer rewrites it; the reliable
// messaging library's reader then takes both the input and the rewrite. A
// rewrite of the rewrite with the same values must change nothing. Run it
// from a scratch directory: a directory "di_log" made there keeps the
// library's log lines from filling the disk.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "di_table.h"
#include "files.h"
#include "private_mounts.h"
#include "qzrm_drc.h"
#include "svk.h"

namespace {

const char kFile[] = "/var/qz/cfg/mc.tunehb";
bool g_ready = false;

int tune(int32_t freq, int32_t sens) {
  const svk_srqt_answer down{SVK_SRQT_NOT_ACTIVE, nullptr, 0};
  svk_test_srqt_script(&down, 1);
  return di_tune_heartbeat_1(freq, sens);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mkdir("di_log", 0700);
  g_ready = qel::testsupport::enterPrivatePaths({{"/var", {"qz"}}}) &&
            mkdir("/var/qz", 0755) == 0 && mkdir("/var/qz/cfg", 0755) == 0;
  if (!g_ready) fprintf(stderr, "tunehb_fuzz: no private /var/qz (needs root); inputs are skipped\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_ready || size < 8 || size > 1 << 16) return 0;
  int32_t freq, sens;
  memcpy(&freq, data, 4);
  memcpy(&sens, data + 4, 4);
  if (!qel::testsupport::writeFile(kFile, data + 8, size - 8)) abort();
  PrmHbTuningOverride();
  if (tune(freq, sens) != 0) {
    if (qel::testsupport::readFile(kFile) != std::string(reinterpret_cast<const char*>(data + 8), size - 8)) abort();
    return 0;
  }
  const std::string first = qel::testsupport::readFile(kFile);
  PrmHbTuningOverride();
  if (tune(freq, sens) != 0 || qel::testsupport::readFile(kFile) != first) abort();
  return 0;
}
