// Loads fuzzed key cache files. The first input byte picks the context:
// bit 0 a fixed DES pre-encryption key, bit 1 the triple-DES key type; the
// rest is the file. Without a pre-encryption key whatever loads is saved and
// loaded again and must come back (all of it unless the records differed in
// length, which saves only those before the first odd one).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "skc_int.h"

namespace {

const std::string& dir() {
  static const std::string d = [] {
    char tmpl[] = "/tmp/skc_fuzz_XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) abort();
    return std::string(made);
  }();
  return d;
}

void releaseAll(skc_ctx* c) {
  for (skc_key_doublet* d = c->head; d != nullptr;) {
    skc_key_doublet* n = d->next;
    skc__release_doublet(d);
    d = n;
  }
  c->head = c->tail = nullptr;
  c->cached = 0;
}

void setup(skc_ctx* c, uint8_t options, char* name, sec_key_desc* prekey) {
  memset(c, 0, sizeof *c);
  skc__ctx_defaults(c);
  c->fileName = name;
  if (options & 2) c->keyType = SEC_C_KEYTYPE_3DES_MD5;
  if (options & 1) {
    c->prekey = *prekey;
    c->state |= SKC_ST_PREKEY;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static unsigned char preValue[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
  static sec_key_desc prekey{SEC_C_KEYTYPE_DES_MD5, 1, 8, preValue, nullptr};
  const std::string path = dir() + "/cache";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1) abort();
  fclose(f);
  char* name = strdup(path.c_str());
  skc_ctx c;
  setup(&c, data[0], name, &prekey);
  (void)skc__read_keycache_file(&c);
  const int32_t loaded = c.cached;
  if (loaded > 0 && !(data[0] & 1)) {
    const int rc = skc__write_keycache_file(&c, data[0] & 4);
    if (rc != 0 && rc != SEC_S_PARTIAL) abort();
    skc_ctx again;
    setup(&again, data[0], name, &prekey);
    if (skc__read_keycache_file(&again) != 0 || again.cached < 1 || again.cached > loaded ||
        (rc == 0 && again.cached != loaded))
      abort();
    releaseAll(&again);
  }
  releaseAll(&c);
  free(name);
  return 0;
}
