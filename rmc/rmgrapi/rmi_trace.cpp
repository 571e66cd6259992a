// The trace component "_RMA" and the record helpers of the library.
#include "rmi_trace.h"

#include <stdarg.h>

#include <cstdio>
#include <cstring>

#include "qz_tr_ext.h"

unsigned char rmi_trace_detail_levels[RMI_TC_COUNT];

namespace {

const char* baseName(const char* path) {
  const char* slash = path != nullptr ? strrchr(path, '/') : nullptr;
  return slash != nullptr ? slash + 1 : (path != nullptr ? path : "");
}

}  // namespace

void rmi_trace_register_component(void) {
  static const char* const names[RMI_TC_COUNT] = {"Errors",  "Info",     "API",  "Thread",  "Method",
                                                  "Object",  "Protocol", "Work", "CommPath"};
  tr_category_description_t cats[RMI_TC_COUNT];
  for (uint32_t i = 0; i < RMI_TC_COUNT; ++i)
    cats[i] = tr_category_description_t{i, const_cast<char*>(names[i]), 0, 0};
  tr_register_component_1(RMI_TRACE_COMPONENT, rmi_trace_detail_levels, cats, RMI_TC_COUNT);
}

void rmi_trace_api(uint32_t id, size_t count, const uint64_t* pValues) {
  unsigned level = rmi_trace_detail_levels[RMI_TC_API];
  if (level == 1 || (level == 4 && count == 0) || (level == 8 && count == 0))
    tr_record_id_1(RMI_TRACE_COMPONENT, id);
  else if (level == 4 || level == 8)
    tr_record_data_1(RMI_TRACE_COMPONENT, id, 1, pValues, uint32_t(count * sizeof(uint64_t)));
}

void rmi_trace_location(int category, uint32_t id, const char* pFile, int line, int64_t value,
                        bool withValue) {
  if (!rmi_trace_on(category)) return;
  const char* base = baseName(pFile);
  int32_t l = line;
  if (withValue)
    tr_record_data_1(RMI_TRACE_COMPONENT, id, 4, base, uint32_t(strlen(base) + 1), RMI_VERSION,
                     uint32_t(sizeof RMI_VERSION), &l, uint32_t(sizeof l), &value, uint32_t(sizeof value));
  else
    tr_record_data_1(RMI_TRACE_COMPONENT, id, 3, base, uint32_t(strlen(base) + 1), RMI_VERSION,
                     uint32_t(sizeof RMI_VERSION), &l, uint32_t(sizeof l));
}

void rmi_trace_values(int category, uint32_t id, size_t count, const int32_t* pValues) {
  if (!rmi_trace_on(category)) return;
  tr_record_data_1(RMI_TRACE_COMPONENT, id, 1, pValues, uint32_t(count * sizeof(int32_t)));
}

void rmi_trace_string(int category, uint32_t id, const char* pText) {
  if (!rmi_trace_on(category)) return;
  tr_record_strings_1(RMI_TRACE_COMPONENT, id, 1, pText);
}

int rmi_api_return(uint32_t exitId, int rc, const char* pFile, int line) {
  if (rmi_trace_detail_levels[RMI_TC_API] != 0) {
    uint64_t v = uint64_t(int64_t(rc));
    rmi_trace_api(exitId, 1, &v);
  }
  if (rc == 0) {
    cu_set_no_error_1();
    rmi_trace_location(RMI_TC_INFO, RMI_TR_SUCCESS, pFile, line, 0, false);
  }
  return rc;
}

extern "C" void rmi_db_trace(const char* pFile, int line, const char* pFormat, ...) {
  if (!rmi_trace_on(RMI_TC_INFO)) return;
  char text[261];
  int n = snprintf(text, sizeof text, "[%s:%d] ", baseName(pFile), line);
  if (n < 0) return;
  if (size_t(n) < sizeof text && pFormat != nullptr) {
    va_list ap;
    va_start(ap, pFormat);
    vsnprintf(text + n, sizeof text - size_t(n), pFormat, ap);
    va_end(ap);
  }
  tr_record_strings_1(RMI_TRACE_COMPONENT, RMI_TR_DEBUG, 1, text);
}
