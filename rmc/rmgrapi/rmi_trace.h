// The library's trace component "_RMA": nine categories, each with a byte of
// current detail level kept up to date by the trace library. Every record is
// made only when its category's level is high enough.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rmi_error.h"

enum {
  RMI_TC_ERRORS = 0,
  RMI_TC_INFO = 1,
  RMI_TC_API = 2,
  RMI_TC_THREAD = 3,
  RMI_TC_METHOD = 4,
  RMI_TC_OBJECT = 5,
  RMI_TC_PROTOCOL = 6,
  RMI_TC_WORK = 7,
  RMI_TC_COMMPATH = 8,
  RMI_TC_COUNT = 9
};

// Record ids shared by all sources.
enum {
  RMI_TR_SUCCESS = 2,     // successful return: file, version, line
  RMI_TR_NOMEM = 3,       // allocation failed: file, version, line, size
  RMI_TR_UNEXPECTED = 4,  // unexpected value: file, version, line, value
  RMI_TR_DEBUG = 5        // a debug text
};

#define RMI_TRACE_COMPONENT "_RMA"

extern unsigned char rmi_trace_detail_levels[RMI_TC_COUNT];

inline bool rmi_trace_on(int category, unsigned level = 1) {
  return rmi_trace_detail_levels[category] >= level;
}

void rmi_trace_register_component(void);

// The entry and exit records of an entry point: at level 1 the id only, at
// 4 or 8 with the values (each 8 bytes).
void rmi_trace_api(uint32_t id, size_t count, const uint64_t* pValues);
// Record 2, 3 or 4 with the source location (and a value).
void rmi_trace_location(int category, uint32_t id, const char* pFile, int line, int64_t value,
                        bool withValue);
// A record of 32-bit values.
void rmi_trace_values(int category, uint32_t id, size_t count, const int32_t* pValues);
void rmi_trace_string(int category, uint32_t id, const char* pText);

#define RMI_TRACE_NOMEM(size) rmi_trace_location(RMI_TC_ERRORS, RMI_TR_NOMEM, __FILE__, __LINE__, int64_t(size), true)
#define RMI_TRACE_UNEXPECTED(value) \
  rmi_trace_location(RMI_TC_ERRORS, RMI_TR_UNEXPECTED, __FILE__, __LINE__, int64_t(value), true)

// The convention of every entry point: after the work, the exit record and,
// on success, a cleared thread error and the Info record.
int rmi_api_return(uint32_t exitId, int rc, const char* pFile, int line);
#define RMI_API_RETURN(exitId, rc) rmi_api_return((exitId), (rc), __FILE__, __LINE__)
