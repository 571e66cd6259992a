#include "CTraceComponent.h"

#include <cstring>
#include <new>

#include "CException.h"

namespace kelvo_base {

CTraceComponent::CTraceComponent(const char* theName, tr_category_description* theCategories,
                                 unsigned int theNumberOfCategories)
    : itsTraceDetail(nullptr), pItsData(nullptr) {
  std::strncpy(itsName, theName, sizeof itsName - 1);
  itsName[sizeof itsName - 1] = '\0';
  itsTraceDetail = new (std::nothrow) unsigned char[theNumberOfCategories > 0 ? theNumberOfCategories : 1]();
  if (itsTraceDetail == nullptr) throw CNoResources();
  int rc = tr_ms_register_component_1(itsName, itsTraceDetail, theCategories, theNumberOfCategories,
                                      &pItsData);
  if (rc != 0 && rc != 35) {
    delete[] itsTraceDetail;
    throw CTraceLibError(rc);
  }
}

CTraceComponent::~CTraceComponent() {
  tr_unregister_component_1(itsName);
  delete[] itsTraceDetail;
}

void CTraceComponent::fmtRecord(unsigned trace_id, unsigned category, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  tr_ms_record_vfmt_string_1(itsName, trace_id, handle(category), format, ap);
  va_end(ap);
}

}  // namespace kelvo_base
