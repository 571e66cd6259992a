// The launcher's program: trace component "_RCD", first-failure
// environment, message catalog, then the policy loader's main method.
#include <stdio.h>
#include <string.h>

#include <exception>

#include "CTraceComponent.h"
#include "CTraceManager.h"
#include "PubError.h"
#include "publisher_trace.h"
#include "qz_qvdr_init.h"
#include "tovapolicy.h"

extern "C" {
// Null until policyMain stores the component. C linkage and default visibility let other loaded
// modules refer to it by its plain name.
__attribute__((visibility("default"))) kelvo_base::CTraceComponent* pTrace = nullptr;
}

namespace tovapolicy {

namespace {

const char* theTraceFileName = kTraceFileName;
char cErrors[] = "Errors", cInfo[] = "Info", cExceptions[] = "Exceptions", cPublisher[] = "Publisher",
     cAudit[] = "Audit";
tr_category_description traceCategories[] = {
    {0, cErrors, 1, 1}, {1, cInfo, 2, 0}, {2, cExceptions, 2, 0}, {3, cPublisher, 2, 0}, {4, cAudit, 2, 0}};
// Must equal the number of rows in traceCategories, since it is passed beside the array.
const unsigned numberOfCategories = 5;

}  // namespace

int policyMain(int argc, char** argv) {
  int result = -1;
  try {
    if (publisher_trace_init(theTraceFileName) != 0) return 1;
    pTrace = kelvo_base::CTraceManager::newComponent("_RCD", traceCategories, numberOfCategories);
    if (pTrace == nullptr) return 1;
    int fc = fc_init_1(0);
    // Both 0 and 42 leave message logging on. Another code turns it off, but the launch goes on.
    if (fc != 0 && fc != 42) {
      doSysMsgLogging = false;
      publisher_trace("No Qvdr (First Failure Data Capture) execution environment.");
    }
    // -1 is what catopen gives on failure; this too costs only the message logging.
    if (publisher_open_catfile() == reinterpret_cast<nl_catd>(-1)) {
      doSysMsgLogging = false;
      publisher_trace("Message Catalog not found.");
    }
    // "Interix" selects main_int and is still passed on: startJVM drops only argv[0], so the Java
    // method sees it as its first argument.
    const char* method = argc > 1 && strcmp(argv[1], "Interix") == 0 ? "main_int" : "main";
    publisher_trace("pub_pol_main() start");
    result = startJVM(kPolicyMainClass, method, argc, argv);
    publisher_trace("pub_pol_main() end");
  } catch (const PubError& e) {
    fprintf(stderr, "Cannot start tovapolicy due to exception %s, see trace file\n", e.getDetails());
    // This handler alone also reports to the system log; all three end with 1.
    publisher_syslog(&e);
    return 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "Cannot start tovapolicy due to exception %s, see trace file\n", e.what());
    return 1;
  } catch (...) {
    fprintf(stderr, "Cannot start tovapolicy due to exception %s, see trace file\n", "(unknown)");
    return 1;
  }
  return result;
}

}  // namespace tovapolicy
