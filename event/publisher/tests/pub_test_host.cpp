/*
 * Creates the RMD trace component on the first call and keeps it in the exported pTrace, so the
 * calls from later tests find it set and return at once.
 */
#include "pub_test_host.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CTraceComponent.h"
#include "CTraceManager.h"
#include "publisher_trace.h"

extern "C" {
__attribute__((visibility("default"))) kelvo_base::CTraceComponent* pTrace = nullptr;
}

void pubTestTraceOn() {
  if (pTrace != nullptr) return;
  // Static storage keeps the names and the table valid after the call returns.
  static char errors[] = "Errors", info[] = "Info", exceptions[] = "Exceptions", publisher[] = "Publisher";
  static tr_category_description cats[] = {
      {0, errors, 1, 0}, {1, info, 1, 0}, {2, exceptions, 1, 0}, {3, publisher, 2, 0}};
  pTrace = kelvo_base::CTraceManager::newComponent("RMD", cats, 4);
}

