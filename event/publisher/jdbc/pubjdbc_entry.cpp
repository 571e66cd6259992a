// Entry points of libpubjdbc: in the host they start the database program
// and pass it the changed status events; with "EXTERNAL" set they make the
// in-process publisher.
#include "PubData.h"
#include "PubJDBC.h"
#include "PubPluginEntry.h"

using pubentry::text;

namespace {

std::string program() { return PubExternal::programRoot() + "/bin/JDBCPublisher"; }

// Starts (or test-starts) the program when the Java home is configured.
int startProgram(PubModule* m, const char* entry, bool test) {
  const char* cfg = m->getParam("CONFIGPATH");
  const char* name = m->getPublisherName();
  // The text comes back as a new[] array owned by this function, so it is released only after the
  // last trace that prints it.
  char* javaHome = PubModule::readFileParam(cfg, "reporting-java-home");
  // The Java home is checked before the old program is touched, so a missing key returns 1 and
  // leaves the publisher already set as it was.
  if (javaHome == nullptr) {
    publisher_trace((std::string(entry) + "(end) JAVA_HOME parameter not found in config file").c_str());
    return 1;
  }
  publisher_trace((std::string(entry) + "() JAVA_HOME: " + javaHome).c_str());
  publisher_trace((std::string(entry) + "() LD_LIBRARY_PATH/LIBPATH: " + PubJDBC::cv_tempStr).c_str());
  delete[] javaHome;
  // A repeated start replaces the program: the old one is stopped and deleted first, so the module
  // does not lose the only pointer to it.
  if (auto* old = static_cast<PubExternal*>(m->getPublisher())) {
    old->stopExternProcess();
    delete old;
  }
  auto* ext = new PubExternal(name, cfg, program().c_str());
  m->setPublisher(ext);
  // Test mode must be set before checkExternProcess, because that call starts the program and
  // hands it the mode as an argument.
  if (test) ext->setTestMode("true");
  return ext->checkExternProcess();
}

}  // namespace

ENTRY int pub_plugin_init(void* p) {
  auto* m = static_cast<PubModule*>(p);
  publisher_trace("pub_plugin_init(start)");
  int rc = 0;
  if (m->getParam("EXTERNAL") != nullptr) {
    m->setPublisher(static_cast<PubPublisher*>(new PubJDBC(m->getParam("CONFIGPATH"), m->getPublisherName())));
  } else {
    rc = startProgram(m, "pub_plugin_init", false);
    // Code 1 leaves at once, without the (end) trace; other codes, such as the -1 of a failed
    // start, are traced and then returned.
    if (rc == 1) return rc;
  }
  publisher_trace(("pub_plugin_init(end) name: " + text(m->getPublisherName())).c_str());
  return rc;
}

ENTRY int pub_plugin_publish(void* p, void* event) {
  auto* m = static_cast<PubModule*>(p);
  publisher_trace(("pub_plugin_publish() name: " + text(m->getPublisherName())).c_str());
  // With EXTERNAL set there is no program to write to, so the row is left untouched and 0 is
  // returned.
  if (m->getParam("EXTERNAL") != nullptr) return 0;
  auto* row = static_cast<qel_evt_table_row_t*>(event);
  int category = qel_evt_getTableRowIntVal(row, PUB_COL_CATEGORY);
  if (category != PUB_CAT_DOMAIN_STATUS && category != PUB_CAT_RESOURCE_STATUS) {
    publisher_trace("pub_plugin_publish() non status change event filtered.");
    return 0;
  }
  auto same = [&](int now, int before) {
    return qel_evt_getTableRowIntVal(row, now) == qel_evt_getTableRowIntVal(row, before);
  };
  // A resource status event goes out when at least one of the three states changed: observed 2 now
  // and 1 before passes even if desired and control are equal. Domain status events skip this
  // comparison.
  if (category == PUB_CAT_RESOURCE_STATUS && same(PUB_COL_COMMON_OBSERVED, PUB_COL_OLD_COMMON_OBSERVED) &&
      same(PUB_COL_COMMON_DESIRED, PUB_COL_OLD_COMMON_DESIRED) &&
      same(PUB_COL_COMMON_CONTROL, PUB_COL_OLD_COMMON_CONTROL)) {
    publisher_trace("pub_plugin_publish() event with same observed, desired and control state filtered.");
    return 0;
  }
  return pubentry::writeToProgram(m, row);
}

ENTRY int pub_plugin_test(void* p) {
  auto* m = static_cast<PubModule*>(p);
  publisher_trace("pub_plugin_test(start)");
  int rc = 0;
  if (m->getParam("EXTERNAL") == nullptr) {
    m->setParam("TEST_MODE", "true");
    const char* cfg = m->getParam("CONFIGPATH");
    // The keys are checked before the program starts; startProgram reads the Java home again and
    // returns 1 without it.
    for (const char* key : {"reporting-java-home", "reporting-dorbex-name", "reporting-dorbex-server",
                            "reporting-dorbex-port", "reporting-dorbex-user", "reporting-dorbex-password",
                            "reporting-dorbex-schema"})
      PubModule::checkFileParam(cfg, m->getPublisherName(), key);
    rc = startProgram(m, "pub_plugin_test", true);
    if (rc == 1) return rc;
  }
  publisher_trace(("pub_plugin_test(end) name: " + text(m->getPublisherName())).c_str());
  return rc;
}

ENTRY void pub_plugin_destroy(void* p) { pubentry::destroyPublisher(static_cast<PubModule*>(p)); }
