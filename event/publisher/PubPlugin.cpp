// Loading a plug-in library and calling its entry points.
#include "PubPlugin.h"

#include <dlfcn.h>

#include <string>

#include "PubError.h"
#include "publisher_trace.h"

namespace {

// Wraps dlopen, dlsym and dlclose for one plug-in. The constructor either gets a handle or throws,
// and the destructor closes that handle. The entry methods go through lookup, which asks dlsym
// once and lets the caller store the answer; an absent entry ends in missing, except for the test
// entry. Reading dlerror also clears it, so loaderError gives the text of a failure only once.
std::string loaderError() {
  const char* e = dlerror();
  return e != nullptr ? e : "";
}

std::string text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

PubPlugin::PubPlugin(const char* libraryPath, const char* name)
    : iv_handle(nullptr),
      iv_pub_name(name),
      iv_dll_file_name(libraryPath),
      iv_pub_plugin_init(nullptr),
      iv_ispub_plugin_init(0),
      iv_pub_plugin_destroy(nullptr),
      iv_ispub_plugin_destroy(0),
      iv_pub_plugin_publish(nullptr),
      iv_ispub_plugin_publish(0),
      iv_pub_plugin_test(nullptr),
      iv_ispub_plugin_test(0) {
  // A null path is kept from dlopen, which would return a handle for the main program instead of
  // failing.
  if (libraryPath != nullptr) iv_handle = dlopen(libraryPath, RTLD_LAZY);
  if (iv_handle != nullptr) return;
  std::string detail = "'" PUB_CONF_FILE "' 'Publisher=" + text(name) + "', 'LibraryPath=" + text(libraryPath) +
                       "', 'dlerror()=" + loaderError() + "'";
  PUB_SYSMSG(23, detail.c_str());
  std::string value = " 'Publisher=" + text(name) + "', 'LibraryPath=" + text(libraryPath) + "'";
  cu_error_t* e = publisher_pkgError(PUB_ERROR_ID, 131, "PubPlugin::PubPlugin", __LINE__, __FILE__, nullptr,
                                     value.c_str());
  throw PubError(131, "DLL not initialized.", e);
}

PubPlugin::~PubPlugin() {
  // The entry pointers may be invalid after this, so pub_plugin_destroy has to be called before.
  if (iv_handle != nullptr) dlclose(iv_handle);
}

void* PubPlugin::lookup(const char* entry, int16_t& done, void* found) {
  // The flag tells "not looked up yet" from "looked up and absent", which a null pointer alone
  // could not.
  if (done) return found;
  // Clears any older error, so that the text read after a failed dlsym belongs to this lookup.
  dlerror();
  found = dlsym(iv_handle, entry);
  done = 1;
  return found;
}

// The loader's text goes to the system log only; the packaged error carries just the publisher and
// the library path.
void PubPlugin::missing(const char* method) {
  std::string detail = "'" PUB_CONF_FILE "' 'Publisher=" + text(iv_pub_name) + "', 'LibraryPath=" +
                       text(iv_dll_file_name) + "', 'dlerror()=" + loaderError() + "'";
  PUB_SYSMSG(23, detail.c_str());
  std::string value = " 'Publisher=" + text(iv_pub_name) + "', 'LibraryPath=" + text(iv_dll_file_name) + "'";
  cu_error_t* e = publisher_pkgError(PUB_ERROR_ID, 131, method, __LINE__, __FILE__, nullptr, value.c_str());
  throw PubError(131, "Function not found in DLL.", e);
}

int PubPlugin::pub_plugin_init(void* p) {
  if (iv_handle == nullptr) return 1;
  iv_pub_plugin_init = reinterpret_cast<PubEntryInit>(
      lookup("pub_plugin_init", iv_ispub_plugin_init, reinterpret_cast<void*>(iv_pub_plugin_init)));
  // missing does not return, so the pointer called below is not null.
  if (iv_pub_plugin_init == nullptr) missing("pub_plugin_init");
  return iv_pub_plugin_init(p);
}

int PubPlugin::pub_plugin_publish(void* p, void* event) {
  if (iv_handle == nullptr) return 1;
  iv_pub_plugin_publish = reinterpret_cast<PubEntryPublish>(
      lookup("pub_plugin_publish", iv_ispub_plugin_publish, reinterpret_cast<void*>(iv_pub_plugin_publish)));
  if (iv_pub_plugin_publish == nullptr) missing("pub_plugin_publish");
  return iv_pub_plugin_publish(p, event);
}

void PubPlugin::pub_plugin_destroy(void* p) {
  if (iv_handle == nullptr) return;
  iv_pub_plugin_destroy = reinterpret_cast<PubEntryDestroy>(
      lookup("pub_plugin_destroy", iv_ispub_plugin_destroy, reinterpret_cast<void*>(iv_pub_plugin_destroy)));
  if (iv_pub_plugin_destroy == nullptr) missing("pub_plugin_destroy");
  iv_pub_plugin_destroy(p);
}

int PubPlugin::pub_plugin_test(void* p) {
  if (iv_handle == nullptr) return 1;
  iv_pub_plugin_test = reinterpret_cast<PubEntryTest>(
      lookup("pub_plugin_test", iv_ispub_plugin_test, reinterpret_cast<void*>(iv_pub_plugin_test)));
  // The test entry is optional, so a plug-in without one counts as passed in PubModule::testDLL.
  if (iv_pub_plugin_test == nullptr) return 0;
  return iv_pub_plugin_test(p);
}
