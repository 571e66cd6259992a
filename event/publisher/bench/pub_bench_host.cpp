// The benchmark host's trace component: the framework's category at a level
// below its records, so they cost one comparison each.
#include "CTraceComponent.h"
#include "CTraceManager.h"

extern "C" {
__attribute__((visibility("default"))) kelvo_base::CTraceComponent* pTrace = nullptr;
}

void pubBenchTraceQuiet() {
  static char errors[] = "Errors", info[] = "Info", exceptions[] = "Exceptions", publisher[] = "Publisher";
  static tr_category_description cats[] = {
      {0, errors, 1, 0}, {1, info, 1, 0}, {2, exceptions, 1, 0}, {3, publisher, 1, 0}};
  pTrace = kelvo_base::CTraceManager::newComponent("RMD", cats, 4);
}
