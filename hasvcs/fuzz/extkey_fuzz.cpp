// Fuzz target of the extended cluster key file: the input is the file. The
// entries read are compared by version, unmarshalled into typed keys, written
// to a second file and read back, which must give the same entries.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "qz_hasvcs.h"

namespace {

std::string g_dir;

void removeDir() {
  unlink((g_dir + "/in.kf").c_str());
  unlink((g_dir + "/out.kf").c_str());
  unlink((g_dir + "/out.kf.tmp").c_str());
  rmdir(g_dir.c_str());
}

const std::string& dir() {
  if (g_dir.empty()) {
    char t[] = "/tmp/extkey_fuzz_XXXXXX";
    if (mkdtemp(t) == nullptr) abort();
    g_dir = t;
    atexit(removeDir);
  }
  return g_dir;
}

void release(cu_ext_key_t* keys, int n) {
  for (int i = 0; i < n; ++i) cu_free_ext_key_1(&keys[i]);
  free(keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = dir() + "/in.kf", out = dir() + "/out.kf";
  FILE* f = fopen(in.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  cu_ext_key_t* keys = nullptr;
  int n = 0;
  if (cu_read_ext_key_file_1(in.c_str(), &keys, &n) != CU_EXTKEY_OK) return 0;
  if (n < 0 || (n > 0 && keys == nullptr)) abort();
  // Written back before the keys are unmarshalled: the file holds the forms.
  if (n > 0 && cu_write_ext_key_file_1(out.c_str(), keys, n) == CU_EXTKEY_OK) {
    cu_ext_key_t* again = nullptr;
    int m = 0;
    if (cu_read_ext_key_file_1(out.c_str(), &again, &m) != CU_EXTKEY_OK || m != n) abort();
    for (int i = 0; i < n; ++i) {
      if (cu_cmp_ext_key_ver_1(keys[i].ext_ver, again[i].ext_ver) != 0 ||
          keys[i].marsh_buf.length != again[i].marsh_buf.length ||
          (keys[i].marsh_buf.length > 0 &&
           memcmp(keys[i].marsh_buf.value, again[i].marsh_buf.value, keys[i].marsh_buf.length) != 0))
        abort();
    }
    release(again, m);
  }
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (cu_cmp_ext_key_ver_1(keys[i - 1].ext_ver, keys[i].ext_ver) == 0) !=
                     (cu_cmp_ext_key_ver_1(keys[i].ext_ver, keys[i - 1].ext_ver) == 0))
      abort();
    (void)cu_unmarshal_ext_key_1(&keys[i]);
  }
  release(keys, n);
  return 0;
}
