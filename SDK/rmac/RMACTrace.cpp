#include "RMACTrace.h"

#include <cstdio>
#include <cstring>

#include "CTraceManager.h"

const char* const RMACTrace::theRMACTraceComponentName = "_RCA";
const char* const RMACTrace::theRMACTraceCategoryNames[theRMACTraceNumberOfCategories] = {
    "RMAC_SESSION", "RMAC_COMMANDGROUP", "RMAC_REQUEST", "RMAC_RESPONSE", "RMAC_CALLBACK"};
tr_category_description RMACTrace::theRMACTraceCategoryTable[theRMACTraceNumberOfCategories] = {
    {0, const_cast<char*>("RMAC_SESSION"), 1, 0},
    {1, const_cast<char*>("RMAC_COMMANDGROUP"), 1, 0},
    {2, const_cast<char*>("RMAC_REQUEST"), 1, 0},
    {3, const_cast<char*>("RMAC_RESPONSE"), 1, 0},
    {4, const_cast<char*>("RMAC_CALLBACK"), 1, 0}};
kelvo_base::CTraceComponent* RMACTrace::theRMACTraceComponent = nullptr;
const int RMACTrace::theRMACTraceIsInitted = 1;
int RMACTrace::theRMACTraceStatus = 0;
pthread_mutex_t RMACTrace::theRMACTraceLock = PTHREAD_MUTEX_INITIALIZER;

namespace {

struct Guard {
  Guard() { RMACTrace::lock(); }
  ~Guard() { RMACTrace::unlock(); }
};

void sendLevels(const char* levels) {
  int rc = tr_set_trace_levels_1(levels);
  if (rc != 0) printf("Error tr_set_trace_levels(%s) code[%d]\n", levels, rc);
}

void setAllLocked(uint8_t level) {
  char levels[256];
  memset(levels, 0, sizeof levels);
  snprintf(levels, sizeof levels, "%s:*=%d", RMACTrace::theRMACTraceComponentName, level);
  sendLevels(levels);
}

}  // namespace

void RMACTrace::lock() { pthread_mutex_lock(&theRMACTraceLock); }
void RMACTrace::unlock() { pthread_mutex_unlock(&theRMACTraceLock); }

int RMACTrace::initializeRMACTrace() {
  Guard g;
  if (theRMACTraceIsInitted && theRMACTraceStatus) return 0;
  try {
    theRMACTraceComponent = kelvo_base::CTraceManager::newComponent(
        theRMACTraceComponentName, theRMACTraceCategoryTable, theRMACTraceNumberOfCategories);
  } catch (...) {
    printf("RMACTrace::initializeRMACTrace: Could not establish CTraceComponent.\n");
    fflush(stdout);
    throw;
  }
  theRMACTraceStatus = theRMACTraceIsInitted;
  return 0;
}

bool RMACTrace::isRMACTraceInitialized() {
  Guard g;
  return theRMACTraceIsInitted && theRMACTraceStatus;
}

void RMACTrace::activateRMACTrace() {
  Guard g;
  if (theRMACTraceComponent) setAllLocked(RMAC_TRACE_LEVEL_FYI);
}

void RMACTrace::deactivateRMACTrace() {
  Guard g;
  if (theRMACTraceComponent) setAllLocked(RMAC_TRACE_LEVEL_ERROR);
}

uint8_t RMACTrace::setRMACTraceCategoryDetailLevel(uint32_t category, uint8_t level) {
  Guard g;
  if (!theRMACTraceComponent) return 0;
  if (category >= theRMACTraceNumberOfCategories ||
      level > RMAC_TRACE_LEVEL_INCREDIBLY_EXCRUCIATING_AMOUNT_OF_DETAIL)
    return 0;
  uint8_t old = theRMACTraceComponent->getDetailLevel(int(category));
  char levels[256];
  memset(levels, 0, sizeof levels);
  snprintf(levels, sizeof levels, "%s:%s=%d", theRMACTraceComponentName, theRMACTraceCategoryNames[category], level);
  sendLevels(levels);
  return old;
}

void RMACTrace::setAllRMACTraceCategoryDetailLevels(uint8_t level) {
  Guard g;
  if (!theRMACTraceComponent || level > RMAC_TRACE_LEVEL_INCREDIBLY_EXCRUCIATING_AMOUNT_OF_DETAIL) return;
  setAllLocked(level);
}

uint8_t RMACTrace::getRMACTraceCategoryDetailLevels(uint32_t category) {
  Guard g;
  if (!theRMACTraceComponent || category >= theRMACTraceNumberOfCategories) return 0;
  return theRMACTraceComponent->getDetailLevel(int(category));
}
