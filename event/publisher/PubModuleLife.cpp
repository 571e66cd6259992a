// PubModule life cycle: loading, initialising, testing, publishing to and
// destroying its plug-in. Every failure is reported three ways: a system-log
// record, a packaged error in the trace and the PubError thrown.
#include <cstdio>
#include <string>

#include "PubData.h"
#include "PubError.h"
#include "PubModule.h"
#include "PubPlugin.h"
#include "publisher_trace.h"

namespace {

// Takes a configured module to a working plug-in and back. checkAndLoad vets the parameters and
// loads the library, initDLL then runs the init entry and sets iv_enabled, and publish hands
// events on only while that flag is set. testDLL shares the loading step but leaves the flag
// clear, so a later initDLL reuses the loaded plug-in. destroyDLL sends a last event through
// publish, calls the destroy entry and unloads.
std::string text(const char* s) { return s != nullptr ? s : ""; }

// Packs one insert when v2 is null, else all three, so v3 counts only together with v2. __LINE__
// and __FILE__ point into this function, which leaves method to tell the callers apart.
[[noreturn]] void fail(int row, const std::string& detail, int msg, const char* method, const std::string& details,
                       const char* v1, const char* v2 = nullptr, const char* v3 = nullptr) {
  PUB_SYSMSG(row, detail.c_str());
  cu_error_t* e = v2 == nullptr
                      ? publisher_pkgError(PUB_ERROR_ID, msg, method, __LINE__, __FILE__, nullptr, v1)
                      : publisher_pkgError(PUB_ERROR_ID, msg, method, __LINE__, __FILE__, nullptr, v1, v2, v3);
  throw PubError(msg, details, e);
}

[[noreturn]] void notInitialized(const char* method, const std::string& name) {
  fail(24, "'" PUB_CONF_FILE "' 'Publisher=" + name + "'", 131, method,
       "Publisher: '" + name + "' could not be initialized.", (" 'Publisher=" + name + "'").c_str());
}

}  // namespace

void PubModule::checkAndLoad(const char* method) {
  const char* lib = getParam("LIBRARYPATH");
  const char* cfg = getParam("CONFIGPATH");
  std::string name = text(iv_publisherName);
  if (lib == nullptr)
    fail(21, "'" PUB_CONF_FILE "' 'Publisher=" + name + "', 'LibraryPath='", 128, method,
         "Parameter: LibraryPath= not found in config file.", "LibraryPath", PUB_CONF_FILE, name.c_str());
  if (name != "RMC") {
    if (cfg == nullptr)
      fail(21, "'" PUB_CONF_FILE "' 'Publisher=" + name + "', 'ConfigPath='", 128, method,
           "Parameter: ConfigPath= not found in config file.", "ConfigPath", PUB_CONF_FILE, name.c_str());
    // Opened only to prove that the file can be read, before any library is loaded.
    FILE* f = fopen(cfg, "r");
    if (f == nullptr)
      fail(25, "'" PUB_CONF_FILE "' 'Publisher=" + name + "', 'ConfigPath=" + cfg + "'", 127, method,
           std::string("Can't open file: ") + cfg, cfg, PUB_CONF_FILE, name.c_str());
    fclose(f);
  }
  // The plug-in borrows both pointers, so neither the LIBRARYPATH entry nor the publisher name may
  // be replaced while it is loaded.
  if (iv_pubPlugin == nullptr) iv_pubPlugin = new PubPlugin(lib, iv_publisherName);
}

void PubModule::initDLL() {
  if (iv_enabled) return;
  checkAndLoad("PubModule::initDLL");
  // On a non-zero result the plug-in stays loaded but the module stays disabled, so another
  // initDLL calls the init entry again without reloading.
  if (iv_pubPlugin->pub_plugin_init(this) != 0) notInitialized("PubModule::initDLL", text(iv_publisherName));
  enable(1);
}

void PubModule::testDLL() {
  if (iv_enabled) return;
  checkAndLoad("PubModule::testDLL");
  int rc = iv_pubPlugin->pub_plugin_test(this);
  std::string name = text(iv_publisherName);
  if (rc != 0) notInitialized("PubModule::testDLL", name);
  publisher_trace(("PubModule::testDLL() pub_plugin_test Publisher: '" + name + "' returned rc: " +
                   std::to_string(rc)).c_str());
}

void PubModule::publish(void* event) {
  publisher_trace("PubModule::publish(start)");
  // A disabled module drops the event without an error.
  if (iv_enabled) {
    std::string name = text(iv_publisherName);
    publisher_trace(("PubModule::publish() dll_name: " + text(getParam("LIBRARYPATH")) + " pub_name: " + name).c_str());
    if (iv_pubPlugin == nullptr || iv_pubPlugin->pub_plugin_publish(this, event) != 0)
      fail(24, "'" PUB_CONF_FILE "' 'Publisher=" + name + "'", 131, "PubModule::publish",
           "Publisher: '" + name + "' failed.", (" 'Publisher=" + name + "'").c_str());
  }
  publisher_trace("PubModule::publish(end)");
}

void PubModule::destroyDLL() {
  // The plug-in is destroyed, the module disabled and the library unloaded
  // whatever fails on the way; the first failure is thrown afterwards.
  bool failed = false;
  PubError first(0, "");
  if (iv_enabled) {
    // Without CLUSTER_NAME no last event is sent and only the destroy entry runs.
    const char* domain = getParam("CLUSTER_NAME");
    if (domain != nullptr) {
      qel_evt_table_row_t* row = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
      PubData::resetDVSTableRow(row);
      PubData::createAutomationManagerEventAttributes(row, 1, domain);
      try {
        publish(row);
      } catch (const PubError& e) {
        // Kept and not rethrown, so that the row is still released and the destroy entry still
        // called.
        failed = true;
        first = e;
      }
      PubData::deleteDVSTableRow(row);
    }
    try {
      if (iv_pubPlugin != nullptr) iv_pubPlugin->pub_plugin_destroy(this);
    } catch (const PubError& e) {
      if (!failed) first = e;
      failed = true;
    }
  }
  enable(0);
  // Unloading comes last because the destroy entry's code lives in the library.
  delete iv_pubPlugin;
  iv_pubPlugin = nullptr;
  if (failed) throw first;
}
