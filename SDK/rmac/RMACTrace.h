// RMACTrace: the access client's trace component "_RCA", its five
// categories and four detail levels, and the run-time level changes.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "CTraceComponent.h"
#include "RMACMessages.h"
#include "qz_tr.h"

class QZ_RMAC_EXPORT RMACTrace {
 public:
  static const char* const theRMACTraceComponentName;
  enum : unsigned {
    RMAC_TRACE_CATEGORY_SESSION = 0,
    RMAC_TRACE_CATEGORY_COMMANDGROUP = 1,
    RMAC_TRACE_CATEGORY_REQUEST = 2,
    RMAC_TRACE_CATEGORY_RESPONSE = 3,
    RMAC_TRACE_CATEGORY_CALLBACK = 4
  };
  static const unsigned theRMACTraceNumberOfCategories = 5;
  enum : unsigned {
    RMAC_TRACE_LEVEL_ERROR = 0,
    RMAC_TRACE_LEVEL_FYI = 1,
    RMAC_TRACE_LEVEL_EXCESSIVE_DETAIL = 2,
    RMAC_TRACE_LEVEL_INCREDIBLY_EXCRUCIATING_AMOUNT_OF_DETAIL = 3
  };
  static const char* const theRMACTraceCategoryNames[theRMACTraceNumberOfCategories];
  static tr_category_description theRMACTraceCategoryTable[theRMACTraceNumberOfCategories];
  static kelvo_base::CTraceComponent* theRMACTraceComponent;
  static const int theRMACTraceIsInitted;
  static int theRMACTraceStatus;
  static pthread_mutex_t theRMACTraceLock;

  // Creates the component once; always 0. A failure to create it is told
  // on standard output and its exception passes on.
  static int initializeRMACTrace();
  static bool isRMACTraceInitialized();
  static void activateRMACTrace();
  static void deactivateRMACTrace();
  // The level before the change; 0 before the component exists or for a
  // category above 4 or a level above 3, which change nothing.
  static uint8_t setRMACTraceCategoryDetailLevel(uint32_t category, uint8_t level);
  static void setAllRMACTraceCategoryDetailLevels(uint8_t level);
  static uint8_t getRMACTraceCategoryDetailLevels(uint32_t category);
  static void lock();
  static void unlock();
};

// Record helpers: nothing happens while the component does not exist. The
// data forms take (address, length) pairs.
namespace rmac_trace {
inline kelvo_base::CTraceComponent* component() { return RMACTrace::theRMACTraceComponent; }
inline void id(unsigned category, unsigned level, unsigned traceId) {
  if (kelvo_base::CTraceComponent* c = component()) c->recordId(category, level, traceId);
}
inline void data(unsigned category, unsigned level, unsigned traceId, const void* p1, size_t l1) {
  if (kelvo_base::CTraceComponent* c = component())
    c->recordData(category, level, traceId, 1u, p1, unsigned(l1));
}
inline void data(unsigned category, unsigned level, unsigned traceId, const void* p1, size_t l1,
                 const void* p2, size_t l2) {
  if (kelvo_base::CTraceComponent* c = component())
    c->recordData(category, level, traceId, 2u, p1, unsigned(l1), p2, unsigned(l2));
}
inline void data(unsigned category, unsigned level, unsigned traceId, const void* p1, size_t l1,
                 const void* p2, size_t l2, const void* p3, size_t l3) {
  if (kelvo_base::CTraceComponent* c = component())
    c->recordData(category, level, traceId, 3u, p1, unsigned(l1), p2, unsigned(l2), p3, unsigned(l3));
}
inline void data(unsigned category, unsigned level, unsigned traceId, const void* p1, size_t l1,
                 const void* p2, size_t l2, const void* p3, size_t l3, const void* p4, size_t l4) {
  if (kelvo_base::CTraceComponent* c = component())
    c->recordData(category, level, traceId, 4u, p1, unsigned(l1), p2, unsigned(l2), p3, unsigned(l3), p4,
                  unsigned(l4));
}
inline void data(unsigned category, unsigned level, unsigned traceId, const void* p1, size_t l1,
                 const void* p2, size_t l2, const void* p3, size_t l3, const void* p4, size_t l4,
                 const void* p5, size_t l5) {
  if (kelvo_base::CTraceComponent* c = component())
    c->recordData(category, level, traceId, 5u, p1, unsigned(l1), p2, unsigned(l2), p3, unsigned(l3), p4,
                  unsigned(l4), p5, unsigned(l5));
}
// A text with its terminating zero byte; a null text as an empty one.
inline const char* text(const char* s) { return s ? s : ""; }
}  // namespace rmac_trace
