// PubPlugin: one loaded publisher plug-in library and its four C entry
// points, each looked up by name on first use (found or not, the lookup is
// kept). The library is loaded with lazy binding and finds its unresolved
// names in the loading process. The texts are borrowed from the module,
// which must outlive the plug-in.
#pragma once

#include <cstdint>

extern "C" {
typedef int (*PubEntryInit)(void*);
typedef void (*PubEntryDestroy)(void*);
typedef int (*PubEntryPublish)(void*, void*);
typedef int (*PubEntryTest)(void*);
}

class PubPlugin {
 public:
  // Loads the library; throws PubError 131 when it cannot be loaded.
  PubPlugin(const char* libraryPath, const char* name);
  // Unloads the library.
  ~PubPlugin();
  PubPlugin(const PubPlugin&) = delete;
  PubPlugin& operator=(const PubPlugin&) = delete;

  // The entry's result (1 without a library); a missing entry throws PubError 131.
  int pub_plugin_init(void* p);
  // The entry's result (1 without a library); a missing entry passes (0).
  int pub_plugin_test(void* p);
  int pub_plugin_publish(void* p, void* event);
  void pub_plugin_destroy(void* p);

 private:
  void* lookup(const char* entry, int16_t& done, void* found);
  [[noreturn]] void missing(const char* method);

  void* iv_handle;
  const char* iv_pub_name;
  const char* iv_dll_file_name;
  PubEntryInit iv_pub_plugin_init;
  int16_t iv_ispub_plugin_init;
  PubEntryDestroy iv_pub_plugin_destroy;
  int16_t iv_ispub_plugin_destroy;
  PubEntryPublish iv_pub_plugin_publish;
  int16_t iv_ispub_plugin_publish;
  PubEntryTest iv_pub_plugin_test;
  int16_t iv_ispub_plugin_test;
};
